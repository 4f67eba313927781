#include "App/AppState.h"
#include "App/MainWindowVM.h"
#include "App/WindowKeyRouter.h"

#include "AppTestSupport.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailSearchState.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace apptest;

namespace {

// The designed chords as this platform's key map makes them: Command is Ctrl on Linux, Control
// is Alt (Meta on macOS), so every case below goes through the same folding the user meets.
Qt::KeyboardModifiers mods(KeyMap::Mods designed)
{
    return KeyMap::platformModifiers(designed);
}

struct Case {
    const char* what;
    int key;
    KeyMap::Mods designed;
    const char* text;
    bool textFocus;
    bool consumed;
    QString call;  // "reopen", "tag N" (0-based) or "section <name>"
};

class KeyRoutingTest : public ShellTest {};

TEST_F(KeyRoutingTest, WindowChordsReachTheirActionsInTheDesignedOrder)
{
    using namespace KeyMap;
    const Case cases[] = {
        {"reopen", Qt::Key_T, Shift | Command, "T", false, true, "reopen"},
        {"reopen while typing", Qt::Key_T, Shift | Command, "T", true, true, "reopen"},
        {"new password is the menu's", Qt::Key_T, Command, "t", false, false, ""},
        {"find without a target passes", Qt::Key_F, Command, "f", false, false, ""},
        {"tag filter 3", Qt::Key_3, Control, "3", false, true, "tag 2"},
        {"tag filter 7 beyond the tags", Qt::Key_7, Control, "7", false, true, "tag 6"},
        {"tag filter while typing", Qt::Key_3, Control, "3", true, false, ""},
        {"control-0", Qt::Key_0, Control, "0", false, false, ""},
        {"control-letter", Qt::Key_A, Control, "a", false, false, ""},
        {"shift-control-digit", Qt::Key_3, Shift | Control, "#", false, false, ""},
        {"section while typing", Qt::Key_2, Control | Command, "", true, true, "section Passwords"},
        {"section 4", Qt::Key_4, Control | Command, "", false, true, "section Settings"},
        {"no section 5", Qt::Key_5, Control | Command, "", false, false, ""},
        {"no section 0", Qt::Key_0, Control | Command, "", false, false, ""},
        {"tab position is the pane's", Qt::Key_2, Command, "2", false, false, ""},
        {"escape without a search", Qt::Key_Escape, NoMod, "", false, false, ""},
    };
    for (const Case& c : cases) {
        AppState state;
        MainWindowVM vm(state);
        DetailSearchState search;
        QString call;
        vm.hooks().reopenClosedTab = [&] { call = QStringLiteral("reopen"); };
        vm.hooks().toggleTagFilter = [&](int i) { call = QStringLiteral("tag %1").arg(i); };
        QObject::connect(&vm, &MainWindowVM::changed, [&] {
            if (vm.hasSelectedMenuItem()) call = QStringLiteral("section ") + rawValue(vm.selectedMenuItem());
        });
        WindowKeyRouter router(vm, search);
        QKeyEvent ev(QEvent::KeyPress, c.key, mods(c.designed), QString::fromUtf8(c.text));
        // The question asked before the menu shortcuts see the key acts on nothing.
        EXPECT_EQ(router.handleKeyDown(ev, c.textFocus, false), c.consumed) << c.what;
        EXPECT_TRUE(call.isEmpty()) << c.what;
        EXPECT_EQ(router.handleKeyDown(ev, c.textFocus, true), c.consumed) << c.what;
        EXPECT_EQ(call, c.call) << c.what;
    }
}

TEST_F(KeyRoutingTest, SearchKeysActOnTheTabThatClaimedThem)
{
    using namespace KeyMap;
    AppState state;
    MainWindowVM vm(state);
    DetailSearchState search;
    WindowKeyRouter router(vm, search);
    const QString tab = QStringLiteral("note_1");
    const auto press = [&](int key, Mods m, const char* text, bool textFocus = false) {
        QKeyEvent ev(QEvent::KeyPress, key, mods(m), QString::fromUtf8(text));
        const bool asked = router.handleKeyDown(ev, textFocus, false);
        const bool done = router.handleKeyDown(ev, textFocus, true);
        EXPECT_EQ(asked, done);
        return done;
    };
    search.claimShortcut(QUuid::createUuid(), tab, PaneId::right);

    // Escape passes while the tab shows no search; Cmd+F opens it, also from a text field.
    EXPECT_FALSE(press(Qt::Key_Escape, NoMod, ""));
    EXPECT_TRUE(press(Qt::Key_F, Command, "f", true));
    EXPECT_TRUE(search.isTarget(tab, PaneId::right));

    // Next and previous match move the tab's content to the match (each asks it to act).
    search.setQuery(QStringLiteral("milk"));
    const quint64 asks = search.contentFocusRevision(tab);
    EXPECT_TRUE(press(Qt::Key_G, Command, "g"));
    EXPECT_TRUE(press(Qt::Key_G, Shift | Command, "G"));
    EXPECT_EQ(search.contentFocusRevision(tab), asks + 2);
    EXPECT_TRUE(search.hasQuery(tab));

    // Shift+Escape passes even while the search shows; Escape ends it.
    EXPECT_FALSE(press(Qt::Key_Escape, Shift, ""));
    EXPECT_TRUE(press(Qt::Key_Escape, NoMod, ""));
    EXPECT_FALSE(search.isTarget(tab, PaneId::right));
    EXPECT_TRUE(search.query().isEmpty());
}

TEST_F(KeyRoutingTest, KeypadAndOtherScriptDigitsCountAsDigits)
{
    AppState state;
    MainWindowVM vm(state);
    DetailSearchState search;
    QList<int> tags;
    vm.hooks().toggleTagFilter = [&](int i) { tags << i; };
    WindowKeyRouter router(vm, search);
    QKeyEvent keypad(QEvent::KeyPress, Qt::Key_1, mods(KeyMap::Control) | Qt::KeypadModifier, QStringLiteral("1"));
    QKeyEvent arabic(QEvent::KeyPress, 0x0663, mods(KeyMap::Control), QString(QChar(0x0663)));  // "٣"
    EXPECT_TRUE(router.handleKeyDown(keypad, false));
    EXPECT_TRUE(router.handleKeyDown(arabic, false));
    EXPECT_EQ(tags, (QList<int>{0, 2}));
}

TEST_F(KeyRoutingTest, AClickEndsEditingOnlyWhenItGivesTheFocusToAnotherControl)
{
    AppState state;
    MainWindowVM vm(state);
    DetailSearchState search;
    QWidget window;
    auto* col = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* other = new QLineEdit(&window);
    auto* quiet = new QPushButton(QStringLiteral("Bold"), &window);  // a toolbar button
    quiet->setFocusPolicy(Qt::NoFocus);
    auto* button = new QPushButton(QStringLiteral("Go"), &window);
    auto* empty = new QWidget(&window);
    empty->setMinimumHeight(40);
    auto* panel = new QWidget(&window);  // a control that takes the focus by clicks
    panel->setFocusPolicy(Qt::ClickFocus);
    auto* inPanel = new QLabel(QStringLiteral("row"), panel);
    for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(other), static_cast<QWidget*>(quiet),
                       static_cast<QWidget*>(button), empty, panel})
        col->addWidget(w);
    WindowKeyRouter router(vm, search);
    router.install(&window);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Clicks that give the focus to nothing leave the keyboard in the field; the click goes on.
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QSignalSpy quietClicks(quiet, &QPushButton::clicked);
    QTest::mouseClick(quiet, Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(quietClicks.count(), 1);
    QTest::mouseClick(empty, Qt::LeftButton);
    EXPECT_TRUE(field->hasFocus());

    // A click on a control that takes the focus ends the editing, and that control gets the click.
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(clicked.count(), 1);
    field->setFocus();
    QTest::mouseClick(other, Qt::LeftButton);
    EXPECT_TRUE(other->hasFocus());

    // The rule itself, as the router applies it at the press: the text control keeps the keyboard
    // unless the press lands in a control (or inside one) that takes it by clicks.
    field->setFocus();
    router.handleMouseDown(field, quiet);
    router.handleMouseDown(field, empty);
    router.handleMouseDown(field, field);
    EXPECT_TRUE(field->hasFocus());
    router.handleMouseDown(field, inPanel);
    EXPECT_FALSE(field->hasFocus());
}

}  // namespace
