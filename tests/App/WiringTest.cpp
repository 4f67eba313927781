// The libraries beside the shell, wired as the application wires them at start-up: each road
// runs through the real stores (tab state, cell positions, viewport memory, clipboard, tickets).

#include "Passwords/Screens/PswdsV.h"
#include "App/AppWiring.h"
#include "App/ClosedTabHistory.h"
#include "App/ConnectionIndicator.h"
#include "App/MainWindowView.h"
#include "App/SectionScreenV.h"
#include "App/WindowKeyRouter.h"

#include "ChromeFixture.h"
#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyOfflineHintBar.h"
#include "Net/HttpPollingMgr.h"
#include "Notes/Markdown/LinewiseClipboardRegistry.h"
#include "Notes/Markdown/MdLinks.h"
#include "Notes/Markdown/MdViewportStore.h"
#include "Packages/Tamsel/TamselConfig.h"
#include "Packages/Tamsel/TamselFeed.h"
#include "Platform/KeyMap.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"
#include "Sheets/SheetCellPosMgr.h"
#include "Support/SupportServices.h"
#include "Support/TixVM.h"
#include "Support/TixViews.h"
#include "Settings/SettingsView.h"
#include "Settings/VerMgr.h"
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailViewportStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

using namespace apptest;

namespace {

// Fixture that starts each test signed in and with AppWiring installed on the inherited `state`.
// The stores behind shared() belong to the process and not to the fixture, so what a test changes
// in them has to be undone in TearDown.
class WiringTest : public SignedInTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because install works on the `state` it leaves behind.
        SignedInTest::SetUp();
        AppWiring::install(state);
    }
    void TearDown() override
    {
        // These settings are process-wide. Without the resets, the offline flag raised by the
        // Nearby test or the hooks of this wiring would reach the next test. The base tears down
        // last, the reverse of SetUp.
        HttpPollingMgr::shared().setOffline(false);
        MdViewportStore::setShared(nullptr);
        MdHooks::setSensitiveCopy({});
        SupportServices::reset();
        SignedInTest::TearDown();
    }
    // Filters the keys of UserDefaults by prefix, so it sees only positions that were written out.
    // One that is still pending in SheetCellPosMgr is missing here, and a test has to flush before
    // it counts.
    QStringList cellPositionKeys() const
    {
        QStringList keys;
        for (const QString& k : UserDefaults::shared().keys())
            if (k.startsWith(SheetCellPosMgr::keyPrefix)) keys << k;
        return keys;
    }
};

TEST_F(WiringTest, LogoutEmptiesTheSavedTabsAndWithPurgeTheCellPositions)
{
    TabStateMgr::TabState s;
    s.safeId = QStringLiteral("55");
    s.noteTabs = {{QStringLiteral("1"), QStringLiteral("note"), false, std::nullopt}};
    TabStateMgr::shared().save(s);
    SheetCellPosMgr& cells = SheetCellPosMgr::shared();
    // Both Safes use the same sheet id, so only the Safe id keeps the two keys apart.
    cells.remember(QStringLiteral("55"), QStringLiteral("103"), 0, {4, 2});
    cells.remember(QStringLiteral("66"), QStringLiteral("103"), 0, {1, 1});
    cells.flushPendingWrites();
    ASSERT_EQ(cellPositionKeys().size(), 2);

    // The second argument asks for the purge. It covers the signed-in Safe 55 alone: of the two
    // stored keys, the one for 66 remains.
    ASSERT_TRUE(state.logout(0, true));
    EXPECT_FALSE(TabStateMgr::shared().load(QStringLiteral("55")));
    // The whole tab-state entry is gone from UserDefaults, which is more than a load that finds
    // nothing for Safe 55.
    EXPECT_FALSE(UserDefaults::shared().contains(TabStateMgr::stateKey));
    EXPECT_EQ(cellPositionKeys(), QStringList{SheetCellPosMgr::storeKey(QStringLiteral("66"), QStringLiteral("103"))});

    // Without purge the positions stay for the next pairing with that Safe.
    signIn(QStringLiteral("66"));
    // Safe 66 is now the signed-in one, so its position is the one a purge would have removed.
    ASSERT_TRUE(state.logout(0, false));
    EXPECT_EQ(cellPositionKeys().size(), 1);
}

TEST_F(WiringTest, QuittingWritesPendingCellPositionsBeforeTheTabs)
{
    SheetCellPosMgr::shared().remember(QStringLiteral("55"), QStringLiteral("103"), 1, {9, 3});
    const QString key = SheetCellPosMgr::storeKey(QStringLiteral("55"), QStringLiteral("103"));
    // Proves that the write is still waiting. If the key is stored later, willTerminate put it
    // there.
    ASSERT_TRUE(SheetCellPosMgr::shared().hasPendingWrite(key));
    QStringList order;
    // The hook looks at the store at the moment the tabs are saved. Had the cells not been flushed
    // yet, it would record "tabs" instead.
    window.hooks().saveTabState = [&] { order << (UserDefaults::shared().contains(key) ? "tabs after cells" : "tabs"); };
    window.willTerminate();
    EXPECT_FALSE(SheetCellPosMgr::shared().hasPendingWrite(key));
    // Comparing the whole list also shows that the tabs were saved exactly once.
    EXPECT_EQ(order, QStringList{"tabs after cells"});
}

// A release feed announces build numbers (its `version`) beside the version the user reads: the
// update check compares them with this build's number, so the release that is running is not
// offered again and the next build is.
TEST_F(WiringTest, TheUpdateCheckComparesTheFeedsBuildsWithThisBuild)
{
    const QString build = VerMgr::builtBuildNumber();
    EXPECT_EQ(TamselConfig::runningBuild(), build);
    // Builds a feed with a single item, so bestUpdate can return only that item or nothing.
    const auto feedOf = [](const QString& itemBuild, const QString& display) {
        TamselFeed feed;
        TamselFeedItem item;
        item.version = itemBuild;
        item.displayVersion = display;
        feed.items = {item};
        return feed;
    };
    EXPECT_FALSE(feedOf(build, VerMgr::builtShortVersion()).bestUpdate(TamselConfig::runningBuild()));
    // Needs a numeric build number: 41 would give 42, while text that does not parse counts as 0
    // and gives 1.
    const QString next = QString::number(build.toLongLong() + 1);
    const auto offered = feedOf(next, QStringLiteral("99.0.0")).bestUpdate(TamselConfig::runningBuild());
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->displayVersion, QStringLiteral("99.0.0"));
}

TEST_F(WiringTest, NearbyFollowsTheSessionAndTheHintShowsWhenTheServerIsOffline)
{
    NearbyModeVM& nearby = NearbyModeVM::shared();
    // The fixture signed in before this test body ran, so the shared view model must already know
    // of the session.
    EXPECT_TRUE(nearby.isLoggedIn());
    ConnectionIndicator indicator;
    MainWindowView view(state, indicator);
    view.resize(1200, 800);
    auto* bar = view.nearbyHintSlot()->findChild<NearbyOfflineHintBar*>();
    ASSERT_TRUE(bar);
    view.show();
    EXPECT_EQ(bar->shownHint(), NearbyOfflineHint::none());

    HttpPollingMgr::shared().setOffline(true);
    // Read before any events are processed: the hint has to change within setOffline itself. Only
    // the height and visibility below wait for the event loop.
    EXPECT_EQ(bar->shownHint(), NearbyOfflineHint::offerToggle());
    mvtest::processEvents();
    EXPECT_GT(bar->height(), 0);
    EXPECT_TRUE(bar->offerBar()->isVisible());

    // Logging out posts its notice and the hint goes with the session.
    int logouts = 0;
    // The view is passed as the observer, and the lambda counts into a local of this test.
    NotificationHub::shared().observe(AppState::userDidLogout, &view, [&](const Notification&) { ++logouts; });
    signOut();
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(nearby.isLoggedIn());
    // The test has not put the server back online, so the hint disappears because of the logout
    // and not because of a restored connection.
    EXPECT_EQ(bar->shownHint(), NearbyOfflineHint::none());
    signIn(QStringLiteral("55"));
    EXPECT_TRUE(nearby.isLoggedIn());
}

TEST_F(WiringTest, MarkdownCopiesAreConcealedAndItsViewportsLiveWithTheTabs)
{
    // Goes through the Markdown hook and not straight to ClipboardMgr, so it also shows that the
    // wiring connected the two.
    MdHooks::copySensitive(QStringLiteral("s3cret"));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), QStringLiteral("s3cret"));
    EXPECT_TRUE(data->hasFormat(ClipboardMgr::concealedType));
    // Keeps the copied text from staying on the clipboard after the test.
    ClipboardMgr::shared().clearSensitiveCopy();

    // A reading position stored through the Markdown store is the tab's, and goes with it.
    const MdViewportKey key{QStringLiteral("left"), QStringLiteral("note_1")};
    MdViewportStore& md = MdViewportStore::shared();
    // activate hands out the token that later writes must present. Once the tab is forgotten, this
    // token no longer counts, which is how a late write is told from a current one.
    const QUuid token = md.activate(key);
    md.storeAnchor({12, 0.25}, key, token);
    // Names the same pane and item as the Markdown key, so both keys must lead to one entry.
    const DetailViewportKey tabKey = DetailViewportKey::of(PaneId::left, QStringLiteral("note_1"));
    EXPECT_EQ(DetailViewportStore::shared().anchor(tabKey), (ScrollAnchor{12, 0.25}));
    DetailViewportStore::shared().forget(tabKey);
    md.storeAnchor({40, 0}, key, token);  // a view that outlived its tab writes nothing
    EXPECT_FALSE(md.anchor(key));
    // A write that brings no token at all is dropped as well once the tab is forgotten.
    md.storeSelection({1, 5}, key, std::nullopt);
    EXPECT_FALSE(md.selection(key));
}

TEST_F(WiringTest, SessionEndForgetsViewportsAndLinewiseCopiesTicketsFollowTheSignIn)
{
    ConnectionIndicator indicator;
    MainWindowView view(state, indicator);
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, QStringLiteral("note_1"));
    // Gives the tab a token first, otherwise the check after sign-out would pass without anything
    // being forgotten.
    DetailViewportStore::shared().activate(key);
    // The generation is a counter, so a higher value after sign-out shows the change without a
    // real linewise copy.
    const int linewise = LinewiseClipboardRegistry::shared().generation();
    TixVM::shared().setTitle(QStringLiteral("Draft ticket"));
    EXPECT_EQ(SupportServices::session().currSafeId, QStringLiteral("55"));

    signOut();
    EXPECT_FALSE(DetailViewportStore::shared().hasToken(key));
    EXPECT_GT(LinewiseClipboardRegistry::shared().generation(), linewise);
    EXPECT_TRUE(TixVM::shared().title().isEmpty());
    EXPECT_FALSE(SupportServices::session().isAuthenticated);
    // The version does not depend on the session and is still there after sign-out.
    EXPECT_EQ(SupportServices::versionNumber(), QStringLiteral(MV_APP_VERSION));
}

TEST_F(WiringTest, SignOutBringsTheFeedbackPageBackToItsList)
{
    ConnectionIndicator indicator;
    MainWindowView view(state, indicator);
    view.resize(1200, 800);
    view.show();
    view.viewModel().selectSection(MenuItem::settings);
    mvtest::processEvents();
    SettingsView* settings = view.settingsView();
    // Real clicks and key presses take the path a user takes, so the draft ends up in the form as
    // well as in the view.
    QTest::mouseClick(settings->menuButton(SettingsMenu::feedback), Qt::LeftButton);
    auto* tickets = settings->page(SettingsMenu::feedback)->findChild<TixInlineV*>();
    ASSERT_TRUE(tickets);
    QTest::mouseClick(tickets->newButton(), Qt::LeftButton);
    ASSERT_EQ(tickets->mode(), TixInlineV::Mode::newTicket);
    QTest::keyClicks(tickets->form()->titleField(), QStringLiteral("Crash on save"));

    // The next account to pair on this computer opens Feedback on the list, with nothing of the
    // previous account's draft.
    signOut();
    signIn(QStringLiteral("66"));
    // Leaving Settings and coming back makes the section appear anew for the second account.
    view.viewModel().selectSection(MenuItem::notes);
    mvtest::processEvents();
    view.viewModel().selectSection(MenuItem::settings);
    mvtest::processEvents();
    // `tickets` is the pointer found before sign-out, so the same widget has to return to its
    // list; a fresh one would not satisfy this.
    EXPECT_EQ(tickets->mode(), TixInlineV::Mode::list);
    EXPECT_FALSE(tickets->form());
    EXPECT_TRUE(TixVM::shared().title().isEmpty());
}

TEST_F(WiringTest, ATabClosedInAPaneCanBeReopenedByKey)
{
    ConnectionIndicator indicator;
    MainWindowView::Options o;
    // The options are passed to the constructor, so the list fetch has to be in place before the
    // view is built.
    o.listFetch = list.fetch();
    serveWindowList();
    MainWindowView view(state, indicator, o);
    view.resize(1200, 800);
    view.show();
    mvtest::processEvents();
    view.viewModel().selectSection(MenuItem::passwords);
    mvtest::processEvents();
    WindowSection& n = view.pswdsSection();
    // Stops here if the list has not arrived, since the items opened next come from it.
    ASSERT_TRUE(n.hasLoadedListOnce());
    n.openItem(QStringLiteral("7"));
    n.openItem(QStringLiteral("8"));
    DetailAreaV* area = view.passwordsScreen()->detailArea();
    // Tabs carry the kind in front of the item id: item 7 is closed as "password_7".
    area->paneVM(PaneId::left)->closeTab(QStringLiteral("password_7"));
    EXPECT_EQ(tabIds(n, PaneId::left), QStringList{"password_8"});
    ASSERT_EQ(view.closedTabs().entries().size(), 1);

    // platformModifiers turns the Shift and Command of the key map into the modifiers a Qt event
    // carries on this platform.
    QKeyEvent reopen(QEvent::KeyPress, Qt::Key_T, KeyMap::platformModifiers(KeyMap::Shift | KeyMap::Command),
                     QStringLiteral("T"));
    EXPECT_TRUE(view.keyRouter().handleKeyDown(reopen, false));
    // The tab returns to its old place and is not appended: 7, 8 became 8 and is 7, 8 again.
    EXPECT_EQ(tabIds(n, PaneId::left), (QStringList{"password_7", "password_8"}));
    // The layout is saved for this Safe as it changes.
    EXPECT_EQ(TabStateMgr::shared().load(QStringLiteral("55"))->pswdTabs.size(), 2);
}

}  // namespace
