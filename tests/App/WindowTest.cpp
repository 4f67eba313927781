/*
 * Checks the main window and its parts, from the choice of screen and the session hooks to
 * banners, the connection dot, pairing, the welcome screen and the phone authorization card. Some
 * tests build one view or view model on a session of their own; others open a whole window through
 * ShownWindow. Input comes as clicks, keys, posted notifications or changes to the AppState, and
 * the checks then read the widgets. Where work is queued or timed, processEvents() or the fake
 * clock has to run first. Banners, loading counts and notifications go through shared objects, so
 * what one part posts there can reach another.
 */
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/MsgBannerView.h"
#include "App/NetworkStatusBar.h"
#include "App/PairingView.h"
#include "App/PhoneAuthWaitingView.h"
#include "App/SidebarV.h"
#include "App/WelcomeView.h"
#include "Passwords/Screens/PswdsV.h"
#include "Settings/SettingsView.h"

#include "AppTestSupport.h"
#include "Tabs/TabLook.h"
#include "WidgetChecks.h"
#include "Platform/KeyMap.h"
#include "Platform/LoadingMgr.h"
#include "Platform/MsgBannerCenter.h"
#include "Platform/NotificationHub.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace apptest;

namespace {

class WindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeMgr();
    }
};

// A whole window on its own session, shown.
struct ShownWindow {
    // The constructor's body runs after the members below are built, so the window exists here
    // although it is declared last.
    ShownWindow() { window.show(); }
    // The order of the members matters: the delegate takes the state and the clipboard, and the
    // window takes the state, the delegate and the indicator. The window is therefore built last
    // and destroyed first.
    AppState state;
    ClipboardMgr clipboard{Pasteboard::general()};
    AppDelegate delegate{state, clipboard};
    ConnectionIndicator indicator;
    MirvantaWindow window{state, delegate, indicator};
};

// The screen depends on two things, the session and the section. Signed out, notes, passwords and
// tags all lead to the welcome screen, while settings stays reachable; signed in, each section has
// a screen of its own.
TEST_F(WindowTest, ContentFollowsSessionAndSection)
{
    AppState state;
    MainWindowVM vm(state);
    EXPECT_EQ(vm.contentScreen(), ContentScreen::welcome);
    for (MenuItem m : {MenuItem::notes, MenuItem::passwords, MenuItem::tags}) {
        vm.selectSection(m);
        EXPECT_EQ(vm.contentScreen(), ContentScreen::welcome);
    }
    vm.selectSection(MenuItem::settings);
    EXPECT_EQ(vm.contentScreen(), ContentScreen::settings);
    state.setAuthenticated(true);
    const std::pair<MenuItem, ContentScreen> signedIn[] = {{MenuItem::notes, ContentScreen::notes},
                                                           {MenuItem::passwords, ContentScreen::passwords},
                                                           {MenuItem::tags, ContentScreen::tags},
                                                           {MenuItem::settings, ContentScreen::settings}};
    for (auto [item, screen] : signedIn) {
        vm.selectSection(item);
        EXPECT_EQ(vm.contentScreen(), screen);
    }
}

// Each hook adds a word to one list, so the checks cover the order of the calls as well as their
// presence.
TEST_F(WindowTest, SessionChangesRunTheWindowHooks)
{
    AppState state;
    MainWindowVM vm(state);
    QStringList calls;
    auto& h = vm.hooks();
    h.restoreEditDrafts = [&] { calls << "editDrafts"; };
    h.restoreNewDrafts = [&] { calls << "newDrafts"; };
    h.restoreTabState = [&] { calls << "tabs"; };
    h.openPendingDeeplink = [&] { calls << "link"; };
    h.clearClosedTabHistory = [&] { calls << "history"; };
    h.resetViewportStore = [&] { calls << "viewport"; };
    h.clearLinewiseClipboard = [&] { calls << "linewise"; };
    h.saveTabState = [&] { calls << "save"; };
    h.openNewPswdTab = [&](PaneId p) { calls << (p == PaneId::right ? "newPswd right" : "newPswd left"); };

    state.setAuthenticated(true);
    // Edit drafts come first and the waiting link last, after the stored tabs have been asked for.
    EXPECT_EQ(calls, (QStringList{"editDrafts", "newDrafts", "tabs", "link"}));
    calls.clear();
    vm.selectSection(MenuItem::tags);
    state.setAuthenticated(false);
    // The list covers both steps above, choosing the section and signing out. Together they save
    // once, and the save comes before the three clearing hooks.
    EXPECT_EQ(calls, (QStringList{"save", "history", "viewport", "linewise"}));
    EXPECT_FALSE(vm.hasSelectedMenuItem());
    EXPECT_EQ(vm.selectedMenuItem(), MenuItem::tags);  // kept

    // New Password: refused until signed in and unlocked, then opened in the focused pane.
    calls.clear();
    NotificationHub::shared().post(MainWindowVM::newPasswordRequested);
    EXPECT_EQ(banners.info, QStringList{QStringLiteral("Unlock Mirvanta before creating a password")});
    EXPECT_TRUE(calls.isEmpty());
    state.setAuthenticated(true);
    calls.clear();
    SessionStores::shared().isUnlocked = [] { return true; };
    NotificationHub::shared().post(MainWindowVM::paneFocusChanged, QStringLiteral("right"));  // not a pane: ignored
    NotificationHub::shared().post(MainWindowVM::paneFocusChanged, QVariant::fromValue(PaneId::right));
    NotificationHub::shared().post(MainWindowVM::newPasswordRequested);
    // The request also moves the section from tags to passwords, and the save runs before the new
    // tab is opened.
    EXPECT_EQ(calls, (QStringList{"save", "newPswd right"}));
    EXPECT_EQ(vm.selectedMenuItem(), MenuItem::passwords);
}

TEST_F(WindowTest, WindowOpensAtTheDesignedSizesAndDraws)
{
    ShownWindow shown;
    MirvantaWindow& window = shown.window;
    EXPECT_EQ(window.size(), QSize(1200, 800));
    EXPECT_EQ(window.contentView()->minimumSize(), QSize(900, 700));
    MainWindowView* main = window.contentView()->mainWindowView();
    EXPECT_EQ(main->sidebar()->width(), 180);
    // The new width applies at once; no event loop turn is needed before the check.
    main->viewModel().setSidebarCollapsed(true);
    EXPECT_EQ(main->sidebar()->width(), 50);
    EXPECT_EQ(main->currentScreen(), main->welcomeView());
    EXPECT_TRUE(draws(window));

    // The New Password command goes through the key map.
    int requests = 0;
    NotificationHub::shared().observe(MainWindowVM::newPasswordRequested, &window, [&](const Notification&) { ++requests; });
    auto* action = window.findChild<QAction*>(QStringLiteral("newPasswordAction"));
    ASSERT_TRUE(action);
    // Compared with the key map and not with a fixed key, so the test still holds when the mapping
    // changes.
    EXPECT_EQ(action->shortcut(), KeyMap::sequence("menu.newPassword"));
    action->trigger();
    EXPECT_EQ(requests, 1);
}

TEST_F(WindowTest, AScreenIsBuiltWhenItIsFirstShown)
{
    ShownWindow shown;
    MirvantaWindow& window = shown.window;
    AppState& state = shown.state;
    MainWindowView* main = window.contentView()->mainWindowView();
    // Signed out: the first window builds the welcome screen and none of the others.
    const auto built = [&](const char* name) { return main->findChild<QWidget*>(QString::fromLatin1(name)) != nullptr; };
    EXPECT_TRUE(built("welcomeView"));
    for (const char* other : {"notesScreen", "passwordsScreen", "settingsScreen"}) EXPECT_FALSE(built(other)) << other;

    // Settings from the menu: built then, shown, and kept for the next time.
    main->viewModel().selectSection(MenuItem::settings);
    // The pointer is kept to show further down that the same widget comes back and not a second
    // one.
    QWidget* settings = main->currentScreen();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->objectName(), QStringLiteral("settingsScreen"));
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(main->settingsView(), settings);
    main->viewModel().selectSection(MenuItem::notes);
    EXPECT_EQ(main->currentScreen(), main->welcomeView());
    main->viewModel().selectSection(MenuItem::settings);
    EXPECT_EQ(main->currentScreen(), settings);
    // Notes was selected above, but signed out that shows the welcome screen, so the notes screen
    // was still not needed.
    EXPECT_FALSE(built("notesScreen"));

    // Signing in shows the chosen section's screen, built on the way.
    main->viewModel().selectSection(MenuItem::passwords);
    // No section is chosen after this: the change of session alone replaces the welcome screen.
    state.setAuthenticated(true);
    ASSERT_TRUE(main->currentScreen());
    EXPECT_EQ(main->currentScreen(), main->passwordsScreen());
    EXPECT_TRUE(main->currentScreen()->isVisible());
    EXPECT_FALSE(built("notesScreen"));
    EXPECT_TRUE(draws(window));
}

TEST_F(WindowTest, BannersStackAtMostThreeAndDismissOnClick)
{
    MsgBannerCenter& center = MsgBannerCenter::shared();
    MsgBannerView view(center);
    view.show();
    // Four messages go in and three cards stay. "two" is among them, which is why it is the one
    // clicked below.
    for (const char* m : {"one", "two", "three", "four"}) center.show(QString::fromLatin1(m), MsgBannerStyle::info);
    center.show(QStringLiteral("four"), MsgBannerStyle::info);  // same text and style: dropped
    ASSERT_EQ(view.cards().size(), 3);
    EXPECT_TRUE(draws(*view.cards().first()));
    ToastCard* two = nullptr;
    for (ToastCard* c : view.cards())
        if (c->payload().message == QLatin1String("two")) two = c;
    ASSERT_TRUE(two);
    QTest::mouseClick(two, Qt::LeftButton);
    // The clicked card leaves the list once the event loop has run.
    mvtest::processEvents();
    EXPECT_EQ(view.cards().size(), 2);
    // Long enough for the two cards left to run out; with no card to show, the view hides itself.
    clock->advance(3'500);
    mvtest::processEvents();
    EXPECT_TRUE(view.cards().isEmpty());
    EXPECT_TRUE(view.isHidden());
}

TEST_F(WindowTest, ABannersTextAndToolTipShowATitleAsWritten)
{
    MsgBannerCenter& center = MsgBannerCenter::shared();
    MsgBannerView view(center);
    view.show();
    // Holds a tag, quotes and an ampersand, which Qt may read as rich text. The title would then
    // appear as an image or with characters missing.
    const QString hostile = QStringLiteral("<img src=\"/some/local.png\"> R&D");
    center.show(QStringLiteral("'%1' updated from server").arg(hostile), MsgBannerStyle::info);
    ASSERT_EQ(view.cards().size(), 1);
    // The helper returns the labels at fault. Joining them and comparing with an empty string
    // prints them when the test fails.
    EXPECT_EQ(mvtest::markupLabels(&view, hostile).join(u'\n').toStdString(), "");
}

TEST_F(WindowTest, StatusDotFollowsTheConnectionRules)
{
    struct Case {
        ConnectionFacts f;
        StatusColor want;
    };
    // Each row after the first clears the flag that decided the row before. The first flag gives
    // gray whatever the others say, then the second gives green, the third orange and the fourth
    // blue; with none set the dot is gray again.
    const Case cases[] = {
        {{true, true, false, true}, StatusColor::gray},      // offline wins over connected
        {{false, true, true, true}, StatusColor::green},
        {{false, false, true, true}, StatusColor::orange},   // channel down, poller running
        {{false, false, false, true}, StatusColor::blue},    // handshake done
        {{false, false, false, false}, StatusColor::gray},
    };
    for (const Case& c : cases) EXPECT_EQ(statusColor(c.f), c.want);

    // The manager is shared by the whole process, so the count is put back to 0 before it is
    // tested.
    LoadingMgr::shared().reset();
    ConnectionIndicator indicator;
    NetworkStatusBar bar(false, indicator);
    bar.show();
    EXPECT_TRUE(bar.loading()->isHidden());
    EXPECT_DOUBLE_EQ(bar.dot()->dotOpacity(), 1.0);
    LoadingMgr::shared().begin();
    LoadingMgr::shared().begin();
    // Two begins and one end leave a count of 1, so the loading sign stays and the dot stays
    // dimmed.
    LoadingMgr::shared().end();
    EXPECT_FALSE(bar.loading()->isHidden());
    EXPECT_DOUBLE_EQ(bar.dot()->dotOpacity(), 0.3);
    bar.setCollapsed(true);
    // One request is still running here; it is the collapsed form that hides the sign.
    EXPECT_TRUE(bar.loading()->isHidden());
    LoadingMgr::shared().end();
    LoadingMgr::shared().end();  // an extra end keeps the count at 0
    // At -1 the next begin() would only bring the count to 0, and a running request would not
    // show.
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    EXPECT_DOUBLE_EQ(bar.dot()->dotOpacity(), 1.0);
}

TEST_F(WindowTest, PairingScreenShowsAScannableCode)
{
    AppState state;
    bool dismissed = false;
    PairingView view(state, [&] { dismissed = true; });
    view.resize(900, 700);
    view.show();
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Pair with Mobile Device"));
    EXPECT_FALSE(view.deviceNameField()->text().isEmpty());
    view.deviceNameField()->clear();
    QTest::keyClick(view.deviceNameField(), Qt::Key_Backspace);
    // QLineEdit::clear() sends no textEdited, and Backspace in an empty field changes nothing, so
    // the name is also emptied in the view model itself.
    view.viewModel().setDeviceName(QString());
    EXPECT_FALSE(view.startButton()->isEnabled());
    view.viewModel().setDeviceName(QStringLiteral("   "));
    EXPECT_TRUE(view.startButton()->isEnabled());  // not trimmed

    // Set before the click, because the click starts the connection.
    net.connectGoesTo = WsState::connected;
    QTest::mouseClick(view.startButton(), Qt::LeftButton);
    mvtest::processEvents();
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Scan QR Code"));
    EXPECT_EQ(view.countdownLabel()->text(), QStringLiteral("QR code expires in 2:00"));
    clock->advance(91'000);
    // 2:00 is 120 seconds; after 91 of them 29 are left, and the label has turned red by then.
    EXPECT_EQ(view.countdownLabel()->text(), QStringLiteral("QR code expires in 0:29"));
    EXPECT_TRUE(view.countdownLabel()->styleSheet().contains(QStringLiteral("red")));
    EXPECT_TRUE(draws(view));

    // The QR code as drawn on screen reads back as the pairing text.
    const QString zbar = QStringLiteral("/usr/bin/zbarimg");
    // Where the reader is not installed this part is skipped and the rest of the test still runs.
    if (QFile::exists(zbar)) {
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("qr.png"));
        ASSERT_TRUE(view.qrLabel()->grab().save(png));
        QProcess p;
        p.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), png});
        ASSERT_TRUE(p.waitForFinished(20'000));
        // Trimmed because the tool ends its output with a line break.
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QStringLiteral("mirvanta://sso?tmp_id=4821"));
    }

    QTest::mouseClick(view.cancelPairingButton(), Qt::LeftButton);
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Pair with Mobile Device"));
    EXPECT_TRUE(view.errorLabel()->isHidden());
    // Cancelling a running pairing goes back to the form; it does not call the callback that
    // dismisses the screen.
    EXPECT_FALSE(dismissed);

    // A failure shows the reason and the red line; "Try Again" goes back to the form.
    net.handshakeOk = false;
    QTest::mouseClick(view.startButton(), Qt::LeftButton);
    mvtest::processEvents();
    EXPECT_EQ(view.reasonLabel()->text(), QStringLiteral("Failed to establish temporary connection"));
    EXPECT_FALSE(view.errorLabel()->isHidden());
    QTest::mouseClick(view.tryAgainButton(), Qt::LeftButton);
    EXPECT_TRUE(view.errorLabel()->isHidden());
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Pair with Mobile Device"));
    // 65 seconds are one minute and 5, with the seconds padded to two digits.
    EXPECT_EQ(PairingView::countdownText(65), QStringLiteral("1:05"));
}

TEST_F(WindowTest, WelcomeScreenOffersPairingOrTheStorageReset)
{
    AppState state;
    WelcomeView view(state);
    view.resize(900, 700);
    view.show();
    EXPECT_TRUE(view.storageWarning()->isHidden());
    QTest::mouseClick(view.pairButton(), Qt::LeftButton);
    EXPECT_TRUE(view.showsPairing());
    QTest::mouseClick(view.pairingView()->startButton(), Qt::LeftButton);  // handshake refused below
    net.handshakeOk = false;
    // Closes the pairing through the session state instead of a button; the welcome view follows
    // that flag.
    state.setShowPairingView(false);
    mvtest::processEvents();
    EXPECT_FALSE(view.showsPairing());
    EXPECT_EQ(view.makerLabel()->text(), QStringLiteral("Vemra"));

    state.lockOnSecureStorageFailure();
    EXPECT_FALSE(view.storageWarning()->isHidden());
    // Its warning sign is drawn, and the words hold no glyph a font may lack.
    EXPECT_TRUE(view.storageWarning()->findChild<SymbolView*>(QStringLiteral("storageWarningSign")));
    EXPECT_EQ(mvtest::glyphTexts(view.storageWarning()).join(u'\n').toStdString(), "");
    // While the secure storage is unavailable pairing is blocked, and deleting the local data is
    // the way on.
    EXPECT_FALSE(view.pairButton()->isEnabled());
    QTest::mouseClick(view.deleteLocalDataButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmation());
    view.confirmation()->reject();  // "Cancel"
    mvtest::processEvents();
    // Cancelling leaves the lock in place, so the question has to be asked again below.
    EXPECT_TRUE(state.secureStorageUnavailable());

    QTest::mouseClick(view.deleteLocalDataButton(), Qt::LeftButton);
    ASSERT_TRUE(view.confirmation());
    // Found by its text, since QMessageBox arranges its buttons by platform.
    for (QAbstractButton* b : view.confirmation()->buttons())
        if (b->text() == QLatin1String("Delete")) b->click();
    mvtest::processEvents();
    EXPECT_FALSE(state.secureStorageUnavailable());
    // Confirming does two things: it lifts the lock and goes straight on to pairing.
    EXPECT_TRUE(view.showsPairing());
}

// setConfig() replaces the whole set-up of the card, callbacks included. Each step below passes a
// different mix of state and callbacks to show which buttons result.
TEST_F(WindowTest, PhoneAuthCardFollowsItsCaller)
{
    PhoneAuthWaitingView card;
    card.show();
    int retries = 0, cancels = 0;
    using S = PhoneAuthWaitingView::State;
    using F = PhoneAuthWaitingView::Failure;
    card.setConfig({S::failed, F::timeout, std::nullopt, {}, {}});
    EXPECT_EQ(card.statusLabel()->text(), QStringLiteral("Timeout waiting for authorization"));
    // The card has failed, but it was given no callbacks, so neither button has anything to call
    // and both stay hidden.
    EXPECT_TRUE(card.retryButton()->isHidden());
    EXPECT_TRUE(card.cancelButton()->isHidden());
    EXPECT_FALSE(card.spinnerShown());
    card.setConfig({S::waiting, F::other, QStringLiteral("Note"), [&] { ++retries; }, [&] { ++cancels; }});
    // A retry callback is given this time, yet the button stays hidden while the card is waiting:
    // it needs the failed state as well.
    EXPECT_TRUE(card.retryButton()->isHidden());
    EXPECT_TRUE(card.spinnerShown());
    EXPECT_EQ(card.statusLabel()->text(), QStringLiteral("Requesting authorization from Safe device…"));
    // Qt delivers shortcuts to the active window, so the card is made active before the key is
    // sent.
    QApplication::setActiveWindow(&card);
    const QKeySequence cancel = KeyMap::sequence("authCard.cancel");
    QTest::keySequence(&card, cancel);
    EXPECT_EQ(cancels, 1);
    card.setConfig({S::failed, F::denied, std::nullopt, [&] { ++retries; }, {}});
    EXPECT_EQ(card.statusLabel()->text(), QStringLiteral("Authorization denied"));
    // Checks that the caption is really drawn on the button; the list of faces left undrawn must
    // be empty.
    EXPECT_EQ(mvtest::undrawnFaces({{card.retryButton(), QStringLiteral("Try Again")}}).join(u'\n').toStdString(), "");
    QTest::mouseClick(card.retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(draws(card));
}

}  // namespace
