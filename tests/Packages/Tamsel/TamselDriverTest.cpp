// The driver's event table, its check timeout and guard on the injected clock, the user driver's
// replies and progress, and the check manager's schedule and mirrors.

#include "Packages/Tamsel/LocalUpdater.h"
#include "Packages/Tamsel/Tamsel.h"
#include "Packages/Tamsel/UpdateMgr.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using Kind = TamselStatus::Kind;

// A feed host that accepts connections and never answers: a check started against it stays open.
struct SilentHost {
    // The constructor fills these two in order: the server must be listening before anyone asks
    // for the address, because the port is known only then.
    QTcpServer server;
    QList<QTcpSocket*> sockets;
    SilentHost()
    {
        // Port 0 lets the system pick a free port, so tests running side by side don't collide.
        // Binding to the loopback address keeps the feed on this machine.
        server.listen(QHostAddress::LocalHost, 0);
        // The accepted sockets are taken and kept but never read or written, so the client sees an
        // open connection with no reply. They remain children of the server and go away with it.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* s = server.nextPendingConnection()) sockets.append(s);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server.serverPort()); }
};

// Member order matters here. The feed address is taken from the listening host, and the driver
// holds a pointer to the clock and a callback that reads the feed, so all of these are built
// before the driver and destroyed after it.
struct DriverFixture {
    mvtest::DefaultsScope defaults;
    // The feed fetch keeps its own time-outs on the shared clock: a shared clock that never moves
    // keeps a slow (loaded) run from ending the open check before the driver's own time-out,
    // which runs on `clock`.
    mvtest::VirtualClockScope sharedClock;
    VirtualClock clock;
    SilentHost host;
    std::optional<QString> feed;
    Tamsel tamsel;
    mvtest::LogCapture log;

    // Without a feed the address callback returns nothing. Tests that call the user driver's
    // methods directly use that form, as they need no open check.
    explicit DriverFixture(bool withFeed = true)
        : feed(withFeed ? std::optional<QString>(host.url()) : std::nullopt),
          tamsel(
              [](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
                  return std::make_unique<LocalUpdater>(
                      LocalUpdater::Config{QStringLiteral("1.0.0"), QByteArray(32, 'k'), QStringLiteral("/nonexistent/x"), {}},
                      user, delegate);
              },
              [this] { return feed; }, &clock)
    {
    }
    // Runs the queued main-thread tasks of the delegate events.
    void settle() { mvtest::processEvents(); }
};

// Each row starts from an open check on a fresh fixture, sends one event and compares three
// results: the status, whether the timeout is still armed, and whether the check date was set.
TEST(TamselDriver, EventTableSetsStatusCancelsTheTimeoutAndStampsTheCheck)
{
    // This has the same code as the no-update error below but another domain. The pair of them
    // shows that the code alone must not turn an abort into "up to date".
    const UpdateError otherDomain{QStringLiteral("elsewhere"), 1001, QStringLiteral("Elsewhere failed")};
    const UpdateError noUpdate{UpdateErrors::domain, 1001, QStringLiteral("none")};
    const UpdateError broken{UpdateErrors::domain, 7, QStringLiteral("Broken feed")};
    struct Row {
        const char* name;
        std::function<void(Tamsel&)> event;
        TamselStatus want;
        bool cancelsTimeout;
        bool stamps;
    };
    // The lambdas capture the errors above by reference, which is sound because the errors are
    // declared first and outlive the table.
    const Row rows[] = {
        {"onErr", [&](Tamsel& t) { t.userDriver().showUpdaterError(broken, [] {}); }, TamselStatus::error("Broken feed"), true, true},
        {"onUpToDate", [](Tamsel& t) { t.userDriver().showUpdateNotFound({}, [] {}); }, TamselStatus::upToDate(), true, true},
        {"onUpdateFound", [](Tamsel& t) { t.userDriver().showUpdateFound({"1.5.0", "150"}, [](UpdateChoice) {}); },
         TamselStatus::updateAvailable("1.5.0"), true, true},
        {"onDownloadProgress",
         [](Tamsel& t) {
             // One byte received out of four announced gives 1/4, the 0.25 expected below.
             // Progress leaves both the timeout and the check date alone.
             t.userDriver().showDownloadInitiated([] {});
             t.userDriver().showDownloadDidReceiveExpectedContentLength(4);
             t.userDriver().showDownloadDidReceiveData(1);
         },
         TamselStatus::downloading(0.25), false, false},
        {"onReadyToInstall", [](Tamsel& t) { t.userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {}); },
         TamselStatus::readyToInstall(), false, false},
        {"delegate found", [](Tamsel& t) { t.didFindValidUpdate({"2.0", "200"}); }, TamselStatus::updateAvailable("2.0"), true, true},
        {"delegate not found", [](Tamsel& t) { t.didNotFindUpdate(); }, TamselStatus::upToDate(), true, true},
        {"abort with no-update", [&](Tamsel& t) { t.didAbortWithError(noUpdate); }, TamselStatus::upToDate(), true, true},
        {"abort 1001 of another domain", [&](Tamsel& t) { t.didAbortWithError(otherDomain); },
         TamselStatus::error("Elsewhere failed"), true, true},
        {"abort with an error", [&](Tamsel& t) { t.didAbortWithError(broken); }, TamselStatus::error("Broken feed"), true, true},
        {"cycle finished", [](Tamsel& t) { t.didFinishUpdateCycle(true, std::nullopt); }, TamselStatus::upToDate(), true, true},
        {"cycle finished with error", [&](Tamsel& t) { t.didFinishUpdateCycle(true, broken); },
         TamselStatus::error("Broken feed"), true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DriverFixture f;
        // The status becomes checking within the call itself, which is why the two asserts below
        // need no settling first.
        f.tamsel.check(true);
        ASSERT_EQ(f.tamsel.status(), TamselStatus::checking());
        ASSERT_TRUE(f.tamsel.timeoutArmed());
        // One second is well inside the timeout, so the timer can't fire and be mistaken for the
        // row's event. The check date is later compared with this advanced time.
        f.clock.advance(1000);
        row.event(f.tamsel);
        // The delegate rows reach the status through queued tasks, so reading it before this point
        // would still show checking.
        f.settle();
        EXPECT_EQ(f.tamsel.status(), row.want);
        EXPECT_EQ(f.tamsel.timeoutArmed(), !row.cancelsTimeout);
        EXPECT_EQ(f.tamsel.lastUpdateCheckDate().has_value(), row.stamps);
        // The date is dereferenced only where the row expects one. The clock stands still between
        // the event and this line, so the two times must match exactly.
        if (row.stamps) {
            EXPECT_EQ(*f.tamsel.lastUpdateCheckDate(), f.clock.now());
        }
    }
}

TEST(TamselDriver, FoundVersionsAreKeptThroughLaterStatuses)
{
    DriverFixture f;
    f.tamsel.userDriver().showUpdateFound({"1.5.0", "150"}, [](UpdateChoice) {});
    EXPECT_EQ(f.tamsel.availableVersion(), QStringLiteral("1.5.0"));
    EXPECT_EQ(f.tamsel.availableBuildNumber(), QStringLiteral("150"));
    // Putting the update off clears the status but not the version or build, so both can still be
    // shown afterwards.
    f.tamsel.remindLater();
    EXPECT_EQ(f.tamsel.status(), TamselStatus::idle());
    EXPECT_EQ(f.tamsel.availableVersion(), QStringLiteral("1.5.0"));
}

// A finished cycle settles a status only when nothing has settled it yet. Up to date and ready to
// install survive even an error, while idle turns into that error, or stays idle when there is
// none.
TEST(TamselDriver, CycleFinishedKeepsSettledStatuses)
{
    struct Row {
        TamselStatus before;
        bool withError;
        TamselStatus want;
    };
    const Row rows[] = {
        {TamselStatus::idle(), false, TamselStatus::idle()},
        {TamselStatus::idle(), true, TamselStatus::error("E")},
        {TamselStatus::upToDate(), true, TamselStatus::upToDate()},
        {TamselStatus::readyToInstall(), true, TamselStatus::readyToInstall()},
    };
    for (const Row& row : rows) {
        DriverFixture f(false);
        // Idle is the starting status, so its rows need no preparation. The other two are reached
        // through the user driver, and the assert below confirms it.
        if (row.before.kind == Kind::upToDate) f.tamsel.userDriver().showUpdateNotFound({}, [] {});
        if (row.before.kind == Kind::readyToInstall) f.tamsel.userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {});
        ASSERT_EQ(f.tamsel.status(), row.before);
        f.tamsel.didFinishUpdateCycle(false, row.withError ? std::optional<UpdateError>(UpdateError{{}, 3, "E"}) : std::nullopt);
        f.settle();
        EXPECT_EQ(f.tamsel.status(), row.want);
    }
}

TEST(TamselDriver, CheckTimesOutAfterThirtySecondsOnlyWhileChecking)
{
    DriverFixture f;
    f.tamsel.check(true);
    // One millisecond short of the limit must leave the check open; the single millisecond added
    // below then reaches the limit exactly.
    f.clock.advance(Tamsel::checkTimeoutMs - 1);
    f.settle();
    EXPECT_EQ(f.tamsel.status(), TamselStatus::checking());
    f.clock.advance(1);
    // The timeout's status arrives as a queued task; on a loaded machine it can take more than
    // one turn of the event loop (the time that counts is the injected clock's, above).
    const TamselStatus timedOut = TamselStatus::error(QStringLiteral("檢查超時，請稍後再試"));
    EXPECT_TRUE(mvtest::runUntil([&] { return f.tamsel.status() == timedOut; }, 10'000));
    EXPECT_EQ(f.tamsel.status(), timedOut);
    EXPECT_TRUE(f.log.contains(QStringLiteral("[Tamsel] ❌ 檢查超時 (30s)")));

    // Progress does not cancel the timeout, but a timeout while downloading changes nothing.
    DriverFixture g;
    g.tamsel.check(true);
    g.tamsel.userDriver().showDownloadInitiated([] {});
    EXPECT_TRUE(g.tamsel.timeoutArmed());
    // The timer does fire here, but the status is already downloading, so it must stay at 0.0
    // instead of becoming the timeout error.
    g.clock.advance(Tamsel::checkTimeoutMs);
    g.settle();
    EXPECT_EQ(g.tamsel.status(), TamselStatus::downloading(0.0));
}

TEST(TamselDriver, ASecondCheckDuringASessionOnlyLogs)
{
    DriverFixture f;
    f.tamsel.check(true);
    f.clock.advance(10'000);
    f.tamsel.checkInBackground();
    EXPECT_TRUE(f.log.contains(QStringLiteral("[Tamsel] checkInBackground skipped: session already in progress")));
    // A skipped background check must not leave the auto-start flag behind. Otherwise the check
    // the user already has open would answer its found update with install, unasked.
    EXPECT_FALSE(f.tamsel.userDriver().autoStartDownload);
    f.tamsel.check(true);
    EXPECT_TRUE(f.log.contains(QStringLiteral("[Tamsel] check skipped: session already in progress")));
    // The timer armed by the first check still runs from its own start.
    f.clock.advance(Tamsel::checkTimeoutMs - 10'000);
    // The clock has now moved 10,000 ms plus the limit less 10,000 ms, exactly one limit since the
    // first check. Had a skipped check restarted the timer, 10,000 ms would still be left and the
    // status would still be checking.
    f.settle();
    EXPECT_EQ(f.tamsel.status().kind, Kind::error);
}

TEST(TamselDriver, FeedAddressIsReadOnEveryRequestWithTheLocalTime)
{
    DriverFixture f;
    // The date is built in local time and the driver formats it in local time, so the result is
    // the same in every time zone: 7 March 2024, 09:05 becomes 240307.0905.
    f.clock.setWallClockMs(QDateTime(QDate(2024, 3, 7), QTime(9, 5)).toMSecsSinceEpoch());
    EXPECT_EQ(f.tamsel.feedURLString(), f.host.url() + QStringLiteral("?t=240307.0905"));
    // The driver calls the feed callback for each request, so a changed address takes effect
    // without building a new driver. An address that already has a query gets the time joined with
    // an ampersand instead of a question mark.
    f.feed = f.host.url() + QStringLiteral("?channel=beta");
    EXPECT_EQ(f.tamsel.feedURLString(), f.host.url() + QStringLiteral("?channel=beta&t=240307.0905"));
    f.feed.reset();
    EXPECT_FALSE(f.tamsel.feedURLString().has_value());
}

TEST(TamselUserDriver, AutoStartAnswersOneFoundUpdateAndNeverOutlivesItsCheck)
{
    // A background check answers the update it finds with install, once.
    {
        DriverFixture f(false);
        TamselUserDriver& d = f.tamsel.userDriver();
        // The flag is set by hand, so the found update is answered inside the call below.
        // Answering uses up both the stored reply and the flag.
        d.autoStartDownload = true;
        QList<UpdateChoice> answers;
        d.showUpdateFound({"2.0", "200"}, [&](UpdateChoice c) { answers.append(c); });
        EXPECT_EQ(answers, QList<UpdateChoice>{UpdateChoice::install});
        EXPECT_FALSE(d.downloadReply);
        EXPECT_FALSE(d.autoStartDownload);
        EXPECT_EQ(f.tamsel.status(), TamselStatus::idle());  // learnt through the delegate instead
    }
    // "Install" with nothing pending asks for a download; when that check finds nothing, a
    // later check the user starts only to look must wait for the user's choice.
    {
        DriverFixture f;
        TamselUserDriver& d = f.tamsel.userDriver();
        // No reply is waiting, so the driver shows a download at zero and sets the flag, which
        // will answer the update once it is found.
        f.tamsel.downloadAndInstall();
        EXPECT_EQ(f.tamsel.status(), TamselStatus::downloading(0.0));
        EXPECT_TRUE(d.autoStartDownload);
        // The check ends with nothing found, and that has to clear the flag. If it stayed set, the
        // next found update would be installed without the user's choice.
        d.showUpdateNotFound({}, [] {});
        f.tamsel.didFinishUpdateCycle(true, std::nullopt);
        f.settle();
        QList<UpdateChoice> answers;
        d.showUpdateFound({"2.0", "200"}, [&](UpdateChoice c) { answers.append(c); });
        EXPECT_TRUE(answers.isEmpty());
        // The reply is now held until the user decides, and the status offers the version instead
        // of staying idle.
        EXPECT_TRUE(d.downloadReply);
        EXPECT_EQ(f.tamsel.status(), TamselStatus::updateAvailable("2.0"));
    }
    // The same after a failed check.
    {
        DriverFixture f;
        f.tamsel.downloadAndInstall();
        // The flag is read straight after the error without settling, so it must be cleared within
        // this call and not by a queued task.
        f.tamsel.userDriver().showUpdaterError({UpdateErrors::domain, 5, "x"}, [] {});
        EXPECT_FALSE(f.tamsel.userDriver().autoStartDownload);
    }
}

// A stored reply is called at most once. A newer one replaces it without calling it, and
// dismissing drops it, so a late button press has nothing to answer.
TEST(TamselUserDriver, RepliesAreAnsweredOnceAndReplacedUnanswered)
{
    DriverFixture f(false);
    TamselUserDriver& d = f.tamsel.userDriver();
    QStringList answers;
    d.showUpdateFound({"2.0", "200"}, [&](UpdateChoice) { answers << QStringLiteral("first"); });
    // This replaces the first reply, so the skip below reaches only this one and "first" never
    // appears in the answers.
    d.showUpdateFound({"2.1", "210"}, [&](UpdateChoice c) { answers << (c == UpdateChoice::skip ? "skip" : "other"); });
    f.tamsel.skipVersion(QStringLiteral("2.1"));
    EXPECT_EQ(answers, QStringList{QStringLiteral("skip")});
    EXPECT_EQ(f.tamsel.status(), TamselStatus::idle());
    d.startDownload();  // nothing pending: only logs
    EXPECT_EQ(answers.size(), 1);

    int installs = 0;
    d.showReadyToInstallAndRelaunch([&](UpdateChoice) { ++installs; });
    // Dismissing discards the install reply, so the install request that follows finds nothing to
    // call and the count stays at 0.
    d.dismissUpdateInstallation();
    f.tamsel.installAndRelaunch();
    EXPECT_EQ(installs, 0);
    d.showReadyToInstallAndRelaunch([&](UpdateChoice) { ++installs; });
    // Both calls may answer the same reply, but the first to do so uses it up. Two installs would
    // be counted if it were kept.
    f.tamsel.tryInstallOnDeactivate();
    f.tamsel.installAndRelaunch();
    EXPECT_EQ(installs, 1);
}

TEST(TamselUserDriver, ProgressStartsAtZeroForEachDownloadAndNeverPassesOne)
{
    DriverFixture f(false);
    TamselUserDriver& d = f.tamsel.userDriver();
    QList<double> seen;
    // Only downloading statuses are collected, in the order they are signalled, so both repeated
    // and missing reports show up in the list.
    QObject::connect(&f.tamsel, &Tamsel::statusChanged, [&](const TamselStatus& s) {
        if (s.kind == Kind::downloading) seen.append(s.progress);
    });
    // Starting reports 0.0, the announced length reports nothing, 60 of 100 gives 0.6, and 120 of
    // 100 is capped at 1.0. That makes three reports from four calls.
    d.showDownloadInitiated([] {});
    d.showDownloadDidReceiveExpectedContentLength(100);
    d.showDownloadDidReceiveData(60);
    d.showDownloadDidReceiveData(60);  // more than announced
    EXPECT_EQ(seen, (QList<double>{0.0, 0.6, 1.0}));
    // A second download without its own announced length reports no stale fraction.
    seen.clear();
    // Starting again must forget the earlier length of 100. If it were kept, these 50 bytes would
    // be reported as 0.5; with no length known, no fraction is reported at all.
    d.showDownloadInitiated([] {});
    d.showDownloadDidReceiveData(50);
    EXPECT_EQ(seen, (QList<double>{0.0}));
    EXPECT_EQ(f.tamsel.status(), TamselStatus::downloading(0.0));
}

// ---- the check manager

struct MgrFixture {
    mvtest::DefaultsScope defaults;
    VirtualClock clock;
    mvtest::LogCapture log;
    // The feed callback returns nothing, so no check here has an address to fetch from. The clock
    // is declared earlier because the driver keeps a pointer to it.
    Tamsel tamsel{[](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
                      return std::make_unique<LocalUpdater>(
                          LocalUpdater::Config{QStringLiteral("1.0.0"), {}, QStringLiteral("/nonexistent/x"), {}}, user,
                          delegate);
                  },
                  [] { return std::nullopt; }, &clock};
    // Checks are counted by their log text. If the driver's wording changes, the expectations of
    // zero would still pass without proving anything, so change these strings together with it.
    int backgroundChecks() const { return int(log.lines().count(QStringLiteral("[Tamsel] checkInBackground"))); }
    int userChecks() const { return int(log.lines().count(QStringLiteral("[Tamsel] check(userInitiated: 1)"))); }
};

TEST(UpdateMgr, BackgroundChecksEveryFourHoursUnlessSwitchedOff)
{
    MgrFixture f;
    // The setting has to be stored before the manager is built, because the manager decides at
    // construction whether to start its timer.
    f.defaults.defaults().set(UpdateMgr::disableAutoCheckKey, true);
    UpdateMgr mgr(&f.tamsel, &f.clock);
    EXPECT_FALSE(mgr.autoCheckTimerActive());
    f.clock.advance(UpdateMgr::checkItvMs * 2);
    EXPECT_EQ(f.backgroundChecks(), 0);

    mgr.setDisableAutoCheck(false);
    // The fallback is the opposite of the expected value, so this passes only if the setting was
    // really written. The read after switching off does the same with false.
    EXPECT_FALSE(f.defaults.defaults().boolValue(UpdateMgr::disableAutoCheckKey, true));
    // The period counts from the moment of switching on, not from construction: one millisecond
    // short gives no check, and the next one gives the first.
    f.clock.advance(UpdateMgr::checkItvMs - 1);
    EXPECT_EQ(f.backgroundChecks(), 0);
    f.clock.advance(1);
    mvtest::processEvents();
    EXPECT_EQ(f.backgroundChecks(), 1);
    EXPECT_EQ(f.userChecks(), 0);  // the timer never starts a user-initiated check

    // Setting it off again while off... and on while on restarts the period.
    f.clock.advance(UpdateMgr::checkItvMs - 100);
    // The running period has 100 ms left here. The restart discards it, so 200 ms later there is
    // still only one check.
    mgr.setDisableAutoCheck(false);
    f.clock.advance(200);
    mvtest::processEvents();
    EXPECT_EQ(f.backgroundChecks(), 1);
    // With the 200 ms already passed, this completes one full period since the restart and the
    // second check is due.
    f.clock.advance(UpdateMgr::checkItvMs - 200);
    mvtest::processEvents();
    EXPECT_EQ(f.backgroundChecks(), 2);

    mgr.setDisableAutoCheck(true);
    EXPECT_TRUE(f.defaults.defaults().boolValue(UpdateMgr::disableAutoCheckKey, false));
    EXPECT_FALSE(mgr.autoCheckTimerActive());
    f.clock.advance(UpdateMgr::checkItvMs * 3);
    EXPECT_EQ(f.backgroundChecks(), 2);

    // A check the user asks for runs even though automatic checks are off, and it is logged as
    // user initiated.
    mgr.checkNow();
    EXPECT_EQ(f.userChecks(), 1);
}

TEST(UpdateMgr, MirrorsTheDriverStatus)
{
    struct Row {
        const char* name;
        std::function<void(Tamsel&)> drive;
        TamselStatus want;
        // This stays true during a download as well as during the check itself, so the two
        // downloading rows expect it.
        bool checking;
        bool stamps;
    };
    const Row rows[] = {
        {"downloading", [](Tamsel& t) {
             // Four bytes of ten give the 0.4 expected below.
             t.userDriver().showDownloadInitiated([] {});
             t.userDriver().showDownloadDidReceiveExpectedContentLength(10);
             t.userDriver().showDownloadDidReceiveData(4);
         }, TamselStatus::downloading(0.4), true, false},
        {"error", [](Tamsel& t) { t.userDriver().showUpdaterError({{}, 1, "Nope"}, [] {}); }, TamselStatus::error("Nope"), false, true},
        {"ready", [](Tamsel& t) { t.userDriver().showReadyToInstallAndRelaunch([](UpdateChoice) {}); },
         TamselStatus::readyToInstall(), false, true},
        {"download starts", [](Tamsel& t) { t.userDriver().showDownloadInitiated([] {}); }, TamselStatus::downloading(0.0), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MgrFixture f;
        UpdateMgr mgr(&f.tamsel, &f.clock);
        // Anything queued while the manager was being built runs first, so it can't arrive after
        // the row's event and replace its status.
        mvtest::processEvents();
        row.drive(f.tamsel);
        mvtest::processEvents();
        EXPECT_EQ(mgr.checkStatus(), row.want);
        EXPECT_EQ(mgr.isChecking(), row.checking);
        // The manager keeps its own check date. Ready to install sets it here, though the same
        // event leaves the driver's date unset in the event table above.
        EXPECT_EQ(mgr.lastUpdateCheckDate().has_value(), row.stamps);
    }
}

TEST(UpdateMgr, FoundVersionsAreDebouncedAndLogged)
{
    MgrFixture f;
    // The running version is set on the class and not on one manager, so it outlasts this test. It
    // is needed for the comparison line logged at the end.
    UpdateMgr::setRunningVersion(QStringLiteral("1.0.0"), QStringLiteral("100"));
    UpdateMgr mgr(&f.tamsel, &f.clock);
    int changes = 0;
    QObject::connect(&mgr, &UpdateMgr::availableVerChanged, [&] { ++changes; });
    f.tamsel.userDriver().showUpdateFound({"1.1", "110"}, [](UpdateChoice) {});
    f.clock.advance(30);
    // This second find comes 30 ms after the first and restarts the wait. If it didn't, the first
    // wait would run out within the next advance and a change would be counted too early.
    f.tamsel.userDriver().showUpdateFound({"1.2", "120"}, [](UpdateChoice) {});
    f.clock.advance(UpdateMgr::versionDebounceMs - 1);
    EXPECT_EQ(changes, 0);
    f.clock.advance(1);
    // Two finds produce one signal, carrying only the later version and build; 1.1 is never
    // announced.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(mgr.availableVer(), QStringLiteral("1.2"));
    EXPECT_EQ(mgr.availableBuild(), QStringLiteral("120"));
    EXPECT_TRUE(f.log.contains(QStringLiteral("[UpdateMgr] 版本比對：目前=1.0.0(100)，可用=1.2(120)")));
}

}  // namespace
