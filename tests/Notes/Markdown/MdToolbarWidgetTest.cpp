// The formatting toolbar as a real widget on the offscreen platform: buttons, the repeat-last
// button and chord through the key map, tooltips on the injected clock and the colour pickers.

#include "MdTestUtil.h"

#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdToolbar.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "TestSupport.h"
#include "WidgetChecks.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace {

struct Posted {
    QString tab;
    MdInsert insert;
};

struct Recorder {
    Recorder()
    {
        NotificationHub::shared().observe(MdNotification::insertRequested, &owner, [this](const Notification& n) {
            inserts.push_back({n.object.toString(), n.userInfo.value(QStringLiteral("insert")).value<MdInsert>()});
        });
        NotificationHub::shared().observe(MdNotification::openSearch, &owner,
                                          [this](const Notification& n) { searches.append(n.object.toString()); });
    }
    QObject owner;
    std::vector<Posted> inserts;
    QStringList searches;
};

// Counts the presses of the chord's key (not its modifiers) that reach a widget.
class KeyCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(e)->key() == KeyMap::sequence("editor.repeatLast")[0].key()) {
            ++presses;
        }
        return false;
    }
};

// Two editors' toolbars side by side in one window, each above a focusable stand-in for its page.
struct Window {
    Window()
    {
        auto* layout = new QVBoxLayout(&window);
        left = new MdToolbar(QStringLiteral("note_a"), &window);
        right = new MdToolbar(QStringLiteral("note_b"), &window);
        field = new QLineEdit(&window);
        layout->addWidget(left);
        layout->addWidget(right);
        layout->addWidget(field);
        window.resize(900, 200);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        field->installEventFilter(&keys);
    }
    void pressRepeatChord(Qt::KeyboardModifiers extra = Qt::NoModifier)
    {
        const QKeySequence seq = KeyMap::sequence("editor.repeatLast");
        QTest::keyClick(field, Qt::Key(seq[0].key()), seq[0].keyboardModifiers() | extra);
    }
    QWidget window;
    MdToolbar* left;
    MdToolbar* right;
    QLineEdit* field;
    KeyCounter keys;
};

}  // namespace

TEST(MdToolbarWidget, ButtonsPostCommandsAndRememberTheLastTextAction)
{
    mvtest::DefaultsScope defaults;
    Recorder rec;
    Window w;
    EXPECT_EQ(w.left->repeatButton(), nullptr);
    QTest::mouseClick(w.left->button(QStringLiteral("bold")), Qt::LeftButton);
    ASSERT_EQ(rec.inserts.size(), 1u);
    EXPECT_EQ(rec.inserts[0].tab, QStringLiteral("note_a"));
    EXPECT_EQ(rec.inserts[0].insert.prefix, QStringLiteral("**"));
    // Every toolbar shows the repeat button now, with the action's face.
    ASSERT_NE(w.right->repeatButton(), nullptr);
    EXPECT_EQ(w.right->repeatButton()->id(), QStringLiteral("bold"));

    // Table and colour commands and search leave the last action alone.
    QTest::mouseClick(w.left->button(QStringLiteral("plus.rectangle.on.rectangle")), Qt::LeftButton);
    QTest::mouseClick(w.left->button(QStringLiteral("magnifyingglass")), Qt::LeftButton);
    EXPECT_TRUE(rec.inserts.back().insert.isTableRow);
    EXPECT_EQ(rec.searches, QStringList{QStringLiteral("note_a")});
    EXPECT_EQ(*UserDefaults::shared().string(kMdToolbarLastActionKey), QStringLiteral("bold"));

    QTest::mouseClick(w.left->button(QStringLiteral("H2")), Qt::LeftButton);
    ASSERT_NE(w.left->repeatButton(), nullptr);
    EXPECT_EQ(w.left->repeatButton()->text(), QStringLiteral("H2"));
    EXPECT_EQ(w.left->repeatButton()->tip(),
              QStringLiteral("Repeat Last (%1): H2").arg(KeyMap::hint("editor.repeatLast")));
    QTest::mouseClick(w.left->button(QStringLiteral("link")), Qt::LeftButton);
    EXPECT_EQ(w.left->repeatButton()->tip(), QStringLiteral("Repeat Last (%1)").arg(KeyMap::hint("editor.repeatLast")));

    // A shortcut typed in tab B's editor runs for tab B only and becomes the last action.
    rec.inserts.clear();
    postMdShortcutAction(QStringLiteral("italic"), QStringLiteral("note_b"));
    postMdShortcutAction(QStringLiteral("nonsense"), QStringLiteral("note_b"));
    ASSERT_EQ(rec.inserts.size(), 1u);
    EXPECT_EQ(rec.inserts[0].tab, QStringLiteral("note_b"));
    EXPECT_EQ(w.left->repeatButton()->id(), QStringLiteral("italic"));
    QTest::mouseClick(w.left->repeatButton(), Qt::LeftButton);
    EXPECT_EQ(rec.inserts.back().tab, QStringLiteral("note_a"));
    EXPECT_EQ(rec.inserts.back().insert.prefix, QStringLiteral("*"));
}

TEST(MdToolbarWidget, RepeatChordActsOnlyForTheFocusedPane)
{
    mvtest::DefaultsScope defaults;
    Recorder rec;
    Window w;
    storeLastMdToolbarAction(QStringLiteral("bold"));
    w.right->setPaneFocused(true);
    w.pressRepeatChord();
    ASSERT_EQ(rec.inserts.size(), 1u);
    EXPECT_EQ(rec.inserts[0].tab, QStringLiteral("note_b"));
    EXPECT_EQ(w.keys.presses, 0);  // swallowed

    // Extra modifiers, or no focused pane: the key goes on to the editor.
    w.pressRepeatChord(Qt::AltModifier);
    w.right->setPaneFocused(false);
    w.pressRepeatChord();
    EXPECT_EQ(rec.inserts.size(), 1u);
    EXPECT_EQ(w.keys.presses, 2);

    // Nothing stored: the chord is still swallowed and logged.
    UserDefaults::shared().remove(kMdToolbarLastActionKey);
    w.left->setPaneFocused(true);
    mvtest::LogCapture log;
    w.pressRepeatChord();
    EXPECT_EQ(rec.inserts.size(), 1u);
    EXPECT_EQ(w.keys.presses, 2);
    EXPECT_TRUE(log.lines().join(u'\n').contains(QStringLiteral("keyMonitor")));

    // On Linux the chord is not Ctrl+Y, which stays redo.
    if (KeyMap::current() == KeyMap::Platform::Linux) {
        EXPECT_NE(KeyMap::sequence("editor.repeatLast"), QKeySequence(Qt::CTRL | Qt::Key_Y));
    }
}

TEST(MdToolbarWidget, EveryButtonIsNamedByWhatItDoes)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    Window w;
    QList<QToolButton*> buttons = w.left->findChildren<QToolButton*>();
    buttons += w.left->colorPicker()->findChildren<QToolButton*>();
    buttons += w.left->backgroundPicker()->findChildren<QToolButton*>();
    ASSERT_GT(buttons.size(), 25);
    for (QToolButton* b : buttons) {
        const QString name = mvtest::accessibleNameOf(b);
        EXPECT_GE(name.size(), 3) << b->text().toStdString();
        EXPECT_NE(name, b->text()) << "named by its glyph: " << name.toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty()) << name.toStdString();
    }
    EXPECT_EQ(mvtest::accessibleNameOf(w.left->button(QStringLiteral("strikethrough"))), QStringLiteral("Strikethrough"));
    EXPECT_EQ(mvtest::accessibleNameOf(w.left->button(QStringLiteral("magnifyingglass"))), QStringLiteral("Find & Replace"));
    EXPECT_EQ(w.left->button(QStringLiteral("bold"))->toolTip(), QStringLiteral("Bold ") + KeyMap::hint("editor.bold"));
    // A swatch is named, aloud and in its tip, by its colour as the user reads it, not by the
    // colour's id in the commands.
    for (QWidget* picker : {w.left->colorPicker(), w.left->backgroundPicker()}) {
        for (const char* id : mdColorNames()) {
            auto* swatch = picker->findChild<QToolButton*>(QString::fromLatin1(id));
            ASSERT_TRUE(swatch) << id;
            EXPECT_NE(mvtest::accessibleNameOf(swatch), QString::fromLatin1(id));
            EXPECT_EQ(swatch->toolTip(), mvtest::accessibleNameOf(swatch)) << id;
        }
        EXPECT_EQ(mvtest::accessibleNameOf(picker->findChild<QToolButton*>(QStringLiteral("red"))), QStringLiteral("Red"));
        EXPECT_EQ(mvtest::accessibleNameOf(picker->findChild<QToolButton*>(QStringLiteral("gray"))), QStringLiteral("Gray"));
    }
    // The pickers' remove buttons and the bar's symbol faces are drawn rather than taken from a
    // font; plain letters and signs stay text.
    const auto remove = [](QWidget* picker) { return picker->findChild<QToolButton*>(QStringLiteral("remove")); };
    QList<std::pair<QAbstractButton*, QString>> drawn{{remove(w.left->colorPicker()), QStringLiteral("Remove Color")},
                                                      {remove(w.left->backgroundPicker()), QStringLiteral("Remove Background Color")}};
    const QList<std::pair<const char*, const char*>> symbols{
        {"strikethrough", "Strikethrough"}, {"underline", "Underline"}, {"list.bullet", "Bullet List"},
        {"checklist", "Checklist"}, {"tablecells", "Insert Table"}, {"plus.rectangle.on.rectangle", "Add Table Row"},
        {"rectangle.stack.badge.plus", "Add Table Column"}, {"minus.rectangle", "Delete Table Row"},
        {"rectangle.badge.minus", "Delete Table Column"}, {"quote.opening", "Quote"}, {"minus", "Horizontal Rule"},
        {"link", "Link"}, {"highlighter", "Highlight"}, {"key.fill", "Masked Password"},
        {"paintbrush.fill", "Background Color"}, {"magnifyingglass", "Find & Replace"}};
    for (const auto& [id, name] : symbols) drawn.append({w.left->button(QLatin1String(id)), QString::fromUtf8(name)});
    EXPECT_EQ(mvtest::undrawnFaces(drawn).join(u'\n').toStdString(), "");
    for (const char* id : {"bold", "italic", "H1", "list.number", "curlybraces", "number", "paintpalette"})
        EXPECT_FALSE(w.left->button(QLatin1String(id))->text().isEmpty()) << id;
    EXPECT_EQ(mvtest::glyphTexts(w.left).join(u'\n').toStdString(), "");
}

// In a narrow editor the buttons past the bar's edge come into view with the mouse wheel, not
// only with a sideways swipe.
TEST(MdToolbarWidget, TheWheelBringsTheButtonsPastANarrowBarsEdgeIntoView)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    Window w;
    w.window.resize(420, 200);
    mvtest::processEvents();
    QToolButton* last = w.left->button(QStringLiteral("magnifyingglass"));
    ASSERT_TRUE(last);
    const auto shown = [&] {
        const QRect inBar(last->mapTo(w.left, QPoint(0, 0)), last->size());
        return w.left->rect().contains(inBar);
    };
    ASSERT_FALSE(shown()) << "the window is not narrow enough for this case";
    // The wheel turned over a button reaches the strip's scroll area, as a button takes no wheel.
    auto* area = w.left->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    for (int i = 0; i < 40 && !shown(); ++i) {
        const QPoint at = area->viewport()->rect().center();
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area->viewport(), &wheel);
        mvtest::processEvents();
    }
    EXPECT_TRUE(shown()) << "the last button stays past the bar's edge";
}

// The bar is one Tab stop: Shift+Tab from the field below lands on the lower bar's first button;
// the arrows, Home and End move along the buttons in sight, never past an end; Escape and Tab hand
// the keyboard back to the text (the editor takes it); a command run by keys hands it back too,
// a click leaves the keyboard where it was.
TEST(MdToolbarWidget, TheKeyboardMovesAlongTheBarAndGoesBackToTheText)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    Recorder rec;
    Window w;
    // Narrow enough for the last buttons to fold into the More menu.
    w.window.resize(800, 200);
    mvtest::processEvents();
    int backToText = 0;
    QObject::connect(w.right, &MdToolbar::returnToText, [&] { ++backToText; });
    const auto press = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w.window.windowHandle(), k, mods);
        mvtest::processEvents();
    };
    const auto on = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName() : QString(); };

    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(w.right->isAncestorOf(QApplication::focusWidget())) << on().toStdString();
    EXPECT_EQ(on(), QStringLiteral("Bold"));
    const struct {
        Qt::Key key;
        const char* lands;
    } moves[] = {{Qt::Key_Left, "Bold"},   {Qt::Key_Right, "Italic"}, {Qt::Key_Right, "Strikethrough"},
                 {Qt::Key_Left, "Italic"}, {Qt::Key_End, "More"}, {Qt::Key_Right, "More"},
                 {Qt::Key_Home, "Bold"},   {Qt::Key_Right, "Italic"}};
    for (const auto& m : moves) {
        press(m.key);
        EXPECT_EQ(on(), QString::fromUtf8(m.lands)) << QKeySequence(m.key).toString().toStdString();
    }
    // The repeat button, made once something was run, is the bar's last stop, and a Tab stop in
    // the bar's place when the keyboard was on it last.
    storeLastMdToolbarAction(QStringLiteral("H2"));
    NotificationHub::shared().post(QStringLiteral("mdToolbarLastActionChanged"));
    ASSERT_TRUE(w.right->repeatButton());
    press(Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), w.right->repeatButton());
    w.field->setFocus();
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.right->repeatButton()) << on().toStdString();
    press(Qt::Key_Home);
    press(Qt::Key_Right);
    // Only the button the keyboard is on is a Tab stop: Tab leaves the bar at once.
    EXPECT_EQ(w.right->keyboardStop(), w.right->button(QStringLiteral("italic")));
    for (QToolButton* b : w.right->findChildren<QToolButton*>()) {
        if (b->window() != &w.window) continue;  // a picker's colours
        EXPECT_EQ(b->focusPolicy() == Qt::NoFocus, b != w.right->keyboardStop()) << b->accessibleName().toStdString();
    }
    press(Qt::Key_Escape);
    EXPECT_EQ(backToText, 1);
    w.right->keyboardStop()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(backToText, 2);
    EXPECT_TRUE(rec.inserts.empty()) << "leaving the bar ran a command";

    // Return and Space run the button the keyboard is on, for this bar's tab, and hand it back.
    for (const Qt::Key run : {Qt::Key_Return, Qt::Key_Space}) {
        w.right->keyboardStop()->setFocus(Qt::TabFocusReason);
        press(run);
        ASSERT_FALSE(rec.inserts.empty());
        EXPECT_EQ(rec.inserts.back().tab, QStringLiteral("note_b"));
        EXPECT_EQ(rec.inserts.back().insert.prefix, QStringLiteral("*"));
    }
    EXPECT_EQ(backToText, 4);
    // A click takes no keyboard and hands nothing back.
    w.field->setFocus();
    QTest::mouseClick(w.right->button(QStringLiteral("bold")), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), w.field);
    EXPECT_EQ(backToText, 4);
    EXPECT_EQ(rec.inserts.back().insert.prefix, QStringLiteral("**"));
}

// In a narrow bar the buttons not wholly in sight are folded away: hidden, to assistive
// technology too, and skipped by the arrows, which end on the More button; turned into sight by
// the wheel, a button shows again.
TEST(MdToolbarWidget, ButtonsOutOfSightAreFoldedUntilTheyComeIntoSight)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    Window w;
    w.window.resize(420, 200);
    mvtest::processEvents();
    MdToolbar* bar = w.left;
    ASSERT_TRUE(bar->moreButton()->isVisible());
    auto* area = bar->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    const auto wholly = [&](QWidget* b) {
        return area->viewport()->rect().contains(QRect(b->mapTo(area->viewport(), QPoint(0, 0)), b->size()));
    };
    const auto check = [&](const char* when) {
        int folded = 0;
        for (const char* id : {"bold", "H3", "checklist", "tablecells", "link", "highlighter", "magnifyingglass"}) {
            MdToolbarButton* b = bar->button(QLatin1String(id));
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            ASSERT_TRUE(a);
            EXPECT_EQ(a->state().invisible, !wholly(b)) << when << ": " << id;
            EXPECT_EQ(b->isVisible(), wholly(b)) << when << ": " << id;
            folded += !wholly(b);
        }
        EXPECT_GT(folded, 0) << when;
    };
    check("at the start");
    EXPECT_FALSE(bar->button(QStringLiteral("magnifyingglass"))->isVisible());

    bar->keyboardStop()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(w.window.windowHandle(), Qt::Key_End);
    EXPECT_EQ(QApplication::focusWidget(), bar->moreButton()) << "End goes to More, past every folded button";
    QTest::keyClick(w.window.windowHandle(), Qt::Key_Left);
    QWidget* lastShown = QApplication::focusWidget();
    ASSERT_TRUE(lastShown);
    EXPECT_TRUE(wholly(lastShown)) << lastShown->accessibleName().toStdString();

    for (int i = 0; i < 40 && !wholly(bar->button(QStringLiteral("magnifyingglass"))); ++i) {
        const QPoint at = area->viewport()->rect().center();
        QWheelEvent wheel(at, area->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area->viewport(), &wheel);
        mvtest::processEvents();
    }
    check("scrolled to the end");
    EXPECT_TRUE(bar->button(QStringLiteral("magnifyingglass"))->isVisible());
    EXPECT_FALSE(bar->button(QStringLiteral("bold"))->isVisible());
}

TEST(MdToolbarWidget, TooltipsAndColourPickers)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    Recorder rec;
    Window w;
    MdToolbarButton* bold = w.left->button(QStringLiteral("bold"));
    EXPECT_EQ(bold->tip(), QStringLiteral("Bold ") + KeyMap::hint("editor.bold"));

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bold, &enter);
    clock->advance(399);
    EXPECT_TRUE(!MdToolbarTips::tipWindow() || MdToolbarTips::tipWindow()->isHidden());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bold, &leave);
    clock->advance(1000);
    EXPECT_TRUE(!MdToolbarTips::tipWindow() || MdToolbarTips::tipWindow()->isHidden());
    QApplication::sendEvent(bold, &enter);
    clock->advance(400);
    ASSERT_TRUE(MdToolbarTips::tipWindow());
    EXPECT_TRUE(MdToolbarTips::tipWindow()->isVisible());
    EXPECT_EQ(MdToolbarTips::tipWindow()->text(), bold->tip());
    QApplication::sendEvent(bold, &leave);
    EXPECT_TRUE(MdToolbarTips::tipWindow()->isHidden());

    QTest::mouseClick(w.left->button(QStringLiteral("paintbrush.fill")), Qt::LeftButton);
    ASSERT_TRUE(w.left->backgroundPicker()->isVisible());
    QTest::mouseClick(w.left->backgroundPicker()->findChild<QToolButton*>(QStringLiteral("remove")), Qt::LeftButton);
    EXPECT_FALSE(w.left->backgroundPicker()->isVisible());
    ASSERT_EQ(rec.inserts.size(), 1u);
    EXPECT_TRUE(rec.inserts[0].insert.removeBgColor);
    EXPECT_FALSE(rec.inserts[0].insert.removeColor);

    QTest::mouseClick(w.left->button(QStringLiteral("paintpalette")), Qt::LeftButton);
    QTest::mouseClick(w.left->colorPicker()->findChild<QToolButton*>(QStringLiteral("purple")), Qt::LeftButton);
    ASSERT_EQ(rec.inserts.size(), 2u);
    EXPECT_EQ(rec.inserts[1].insert.prefix, QStringLiteral("[c:purple]"));
    EXPECT_FALSE(UserDefaults::shared().string(kMdToolbarLastActionKey).has_value());

    // The bar draws.
    const QImage image = w.window.grab().toImage();
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
}

// An open bar follows a switch of the application's appearance, both ways: its drawn faces and
// its letters take the button text colour of the new palette at once.
TEST(MdToolbarWidget, FacesFollowTheAppearanceSwitch)
{
    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    const QPalette before = QApplication::palette();
    struct Restore {
        QPalette palette;
        ~Restore() { QApplication::setPalette(palette); }
    } restore{before};
    Window w;
    QPalette dark = before;
    dark.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf7));
    dark.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf7));
    dark.setColor(QPalette::Window, QColor(0x1c, 0x1c, 0x1e));
    dark.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x2e));
    QPalette light = before;
    light.setColor(QPalette::ButtonText, QColor(0x10, 0x10, 0x20));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x20));
    for (const QPalette& pal : {dark, light, dark}) {
        QApplication::setPalette(pal);
        QCoreApplication::processEvents();
        const QColor ink = pal.color(QPalette::ButtonText);
        QToolButton* symbol = w.left->button(QStringLiteral("strikethrough"));
        const QColor drawn = mvtest::iconInk(symbol);
        // Within a step of rounding where the drawing blends its edges.
        EXPECT_LE(std::abs(drawn.red() - ink.red()) + std::abs(drawn.green() - ink.green()) + std::abs(drawn.blue() - ink.blue()), 3)
            << "drawn face keeps " << drawn.name().toStdString();
        QToolButton* letter = w.left->button(QStringLiteral("bold"));
        EXPECT_EQ(letter->palette().color(QPalette::ButtonText).rgb(), ink.rgb())
            << "letter keeps " << letter->palette().color(QPalette::ButtonText).name().toStdString();
    }
}
