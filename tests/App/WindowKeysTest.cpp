// The whole window from the keyboard, keys sent to the window so that the focus decides where they
// land: the tab-closing key never closes the window, the new-item command says what its key does
// in the section shown, Return in the pairing form starts pairing; and the dark appearance
// reaches the menu bar and the boxes of check boxes.

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/ColorHelpers.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/MenuItemRow.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/SidebarV.h"
#include "App/WelcomeView.h"
#include "Notes/NotesVM.h"
#include "Passwords/PswdsVM.h"
#include "Platform/KeyMap.h"

#include "AppTestSupport.h"
#include "WidgetChecks.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTest>

using namespace apptest;

namespace {

struct ActiveWindow {
    explicit ActiveWindow(bool signedIn)
    {
        state.setAuthenticated(signedIn);
        window.show();
        QApplication::setActiveWindow(&window);
        mvtest::processEvents();
    }
    MainWindowView* main() const { return window.contentView()->mainWindowView(); }
    void key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(window.windowHandle(), key, mods);
        mvtest::processEvents();
    }
    QAction* action(const char* name) const { return window.findChild<QAction*>(QString::fromLatin1(name)); }
    AppState state;
    ClipboardMgr clipboard{Pasteboard::general()};
    AppDelegate delegate{state, clipboard};
    ConnectionIndicator indicator;
    MirvantaWindow window{state, delegate, indicator};
};

using TabKind = DetailTabType::Kind;

int tabsOf(DetailTabLists& lists, TabKind kind)
{
    int n = 0;
    for (PaneId pane : {PaneId::left, PaneId::right})
        for (const DetailTabType& t : lists.tabs(pane)) n += t.kind() == kind ? 1 : 0;
    return n;
}

class WindowKeysTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeMgr();
    }
};

// The tab-closing key pressed with no tab left (one press too many) leaves the window, and with it
// the session, as it is; closing the window stays in the File menu.
TEST_F(WindowKeysTest, TheTabClosingKeyNeverClosesTheWindow)
{
    ActiveWindow shown(false);
    const QKeySequence closeTab = KeyMap::sequence("detail.closeTab");
    ASSERT_FALSE(closeTab.isEmpty());
    for (int i = 0; i < 2; ++i) shown.key(Qt::Key(closeTab[0].key()), closeTab[0].keyboardModifiers());
    EXPECT_TRUE(shown.window.isVisible()) << "the window closed";

    // No menu command shares the key, and the menu still closes the window.
    for (QAction* a : shown.window.findChildren<QAction*>()) EXPECT_NE(a->shortcut(), closeTab) << a->text().toStdString();
    QAction* close = shown.action("closeWindowAction");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->text(), QStringLiteral("Close Window"));
    close->trigger();
    mvtest::processEvents();
    EXPECT_FALSE(shown.window.isVisible());
}

// The File menu's new-item command reads as what its key makes in the section shown, and a click
// on it makes the same.
TEST_F(WindowKeysTest, TheNewItemCommandSaysWhatItsKeyDoesInTheSectionShown)
{
    SessionStores::shared().isUnlocked = [] { return true; };
    ActiveWindow shown(true);
    MainWindowView* main = shown.main();
    QAction* newItem = shown.action("newPasswordAction");
    ASSERT_TRUE(newItem);
    const QKeySequence key = newItem->shortcut();
    DetailTabLists& notes = main->notes().lists();
    DetailTabLists& pswds = main->pswds().lists();

    main->viewModel().selectSection(MenuItem::notes);
    mvtest::processEvents();
    EXPECT_EQ(newItem->text(), QStringLiteral("New Note"));
    shown.key(Qt::Key(key[0].key()), key[0].keyboardModifiers());
    EXPECT_EQ(tabsOf(notes, TabKind::newNote), 1) << "the key makes a note here";
    newItem->trigger();
    mvtest::processEvents();
    EXPECT_EQ(tabsOf(notes, TabKind::newNote), 2) << "and so does the command";
    EXPECT_EQ(tabsOf(pswds, TabKind::newPswd), 0);

    for (MenuItem section : {MenuItem::passwords, MenuItem::tags, MenuItem::settings}) {
        main->viewModel().selectSection(section);
        mvtest::processEvents();
        EXPECT_EQ(newItem->text(), QStringLiteral("New Password")) << rawValue(section).toStdString();
    }
    main->viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();
    shown.key(Qt::Key(key[0].key()), key[0].keyboardModifiers());
    EXPECT_EQ(tabsOf(pswds, TabKind::newPswd), 1);
    EXPECT_EQ(tabsOf(notes, TabKind::newNote), 2);
}

// Return in the device name starts pairing as the button does, and only when the button could.
TEST_F(WindowKeysTest, ReturnInTheDeviceNameStartsPairing)
{
    AppState state;
    PairingView view(state, [] {});
    view.resize(900, 700);
    view.show();
    QApplication::setActiveWindow(&view);
    view.deviceNameField()->setFocus(Qt::TabFocusReason);
    net.connectGoesTo = WsState::connected;
    view.deviceNameField()->selectAll();
    QTest::keyClick(view.windowHandle(), Qt::Key_Backspace);
    EXPECT_FALSE(view.startButton()->isEnabled());
    QTest::keyClick(view.windowHandle(), Qt::Key_Return);
    mvtest::processEvents();
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Pair with Mobile Device")) << "nothing to pair with";
    for (char c : QByteArrayLiteral("Desk")) QTest::keyClick(view.windowHandle(), c);
    QTest::keyClick(view.windowHandle(), Qt::Key_Return);
    mvtest::processEvents();
    EXPECT_EQ(net.handshakeNames, QStringList{QStringLiteral("Desk")});
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Scan QR Code"));
}

// Signed out at a start, and again after a section chosen from the sidebar by the keyboard, the
// keyboard is on the screen shown: Space on the welcome screen starts pairing, not a sidebar row.
TEST_F(WindowKeysTest, SignedOutTheKeyboardIsOnTheScreenShown)
{
    ActiveWindow shown(false);
    MainWindowView* main = shown.main();
    WelcomeView* welcome = main->welcomeView();
    ASSERT_EQ(main->currentScreen(), welcome);
    EXPECT_EQ(shown.window.focusWidget(), welcome->pairButton());

    // Settings from its sidebar row, and back to the welcome screen from the Notes row.
    for (const MenuItem item : {MenuItem::settings, MenuItem::notes}) {
        QWidget* row = main->sidebar()->row(item);
        for (int i = 0; i < 60 && shown.window.focusWidget() != row; ++i) shown.key(Qt::Key_Tab, Qt::ShiftModifier);
        ASSERT_EQ(shown.window.focusWidget(), row) << rawValue(item).toStdString();
        shown.key(Qt::Key_Space);
        QWidget* focus = shown.window.focusWidget();
        EXPECT_TRUE(focus && main->currentScreen()->isAncestorOf(focus)) << rawValue(item).toStdString();
    }
    ASSERT_EQ(main->currentScreen(), welcome);
    EXPECT_EQ(shown.window.focusWidget(), welcome->pairButton());
    shown.key(Qt::Key_Space);
    EXPECT_TRUE(welcome->pairingView() && welcome->pairingView()->isVisible()) << "Space did not start pairing";
}

// The welcome screen's warning and the question before deleting the local data speak of this
// computer, not of another system's.
TEST_F(WindowKeysTest, TheWelcomeTextsSpeakOfThisComputer)
{
    AppState state;
    WelcomeView view(state);
    view.show();
    state.lockOnSecureStorageFailure();
    QTest::mouseClick(view.deleteLocalDataButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmation());
    QStringList texts{view.confirmation()->text(), view.confirmation()->informativeText()};
    for (QLabel* l : view.findChildren<QLabel*>())
        if (l->isVisibleTo(&view)) texts << l->text();
    const QString all = texts.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("this computer"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Mac"))) << all.toStdString();
    view.confirmation()->reject();
}

class DarkLookTest : public WindowKeysTest {
protected:
    void SetUp() override
    {
        WindowKeysTest::SetUp();
        MirvantaApp::installStyle();
        MirvantaApp::installAppearance();
    }
    void TearDown() override
    {
        AppState::setAppearanceApplier({});
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(AppPalette::light());
        WindowKeysTest::TearDown();
    }
};

// The menu bar and its menus take the dark palette, also after a theme change of the desktop has
// given them the platform theme's colours of their own.
TEST_F(DarkLookTest, TheMenuBarTurnsDarkAndStaysDark)
{
    ActiveWindow shown(false);
    shown.state.setAppearanceMode(AppearanceMode::dark);
    mvtest::processEvents();
    QMenuBar* bar = shown.window.menuBar();
    EXPECT_TRUE(isDarkPalette(bar->palette()));
    // What a platform theme does on a change of the desktop's theme.
    QApplication::setPalette(AppPalette::light(), "QMenuBar");
    QApplication::setPalette(AppPalette::light(), "QMenu");
    QEvent change(QEvent::ThemeChange);
    QCoreApplication::sendEvent(&shown.window, &change);
    mvtest::processEvents();
    EXPECT_TRUE(isDarkPalette(bar->palette()));
    EXPECT_TRUE(isDarkPalette(bar->actions().first()->menu()->palette()));
    const QImage drawn = bar->grab().toImage();
    EXPECT_LT(drawn.pixelColor(drawn.width() - 4, drawn.height() / 2).lightness(), 80) << "the bar is drawn light";
}

// A window opened with the dark appearance already chosen (the start of a client that was left
// dark) draws its menu bar dark from the first frame on.
TEST_F(DarkLookTest, AWindowOpenedInTheDarkDrawsItsMenuBarDark)
{
    AppState earlier;
    earlier.setAppearanceMode(AppearanceMode::dark);
    ActiveWindow shown(false);
    QMenuBar* bar = shown.window.menuBar();
    EXPECT_TRUE(isDarkPalette(bar->palette()));
    // What the screen shows, not a fresh rendering: a bar left unpainted after a palette change
    // keeps its old colours there.
    const QImage drawn = shown.window.screen()->grabWindow(shown.window.winId()).toImage();
    const QPoint barEnd = bar->mapTo(&shown.window, QPoint(bar->width() - 4, bar->height() / 2));
    EXPECT_LT(drawn.pixelColor(barEnd).lightness(), 80) << "the bar is drawn light";
}

// A check box shows its box in the dark, not only its check mark.
TEST_F(DarkLookTest, CheckBoxesShowTheirBoxInTheDark)
{
    AppState state;
    for (AppearanceMode mode : {AppearanceMode::dark, AppearanceMode::light}) {
        state.setAppearanceMode(mode);
        QWidget holder;
        holder.setAutoFillBackground(true);
        auto* box = new QCheckBox(QStringLiteral("Automatic Updates"), &holder);
        holder.resize(200, 40);
        box->move(10, 10);
        box->resize(box->sizeHint());
        holder.show();
        mvtest::processEvents();
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        const QImage drawn = box->grab().toImage();
        EXPECT_GT(mvtest::inkContrast(drawn, indicator), 3.0) << (mode == AppearanceMode::dark ? "dark" : "light");
    }
}

}  // namespace
