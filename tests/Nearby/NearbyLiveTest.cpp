// The live wiring: the switch, the poller and logout subscriptions, the tick on virtual time,
// the status snapshot and the intake of the phone's pushes.

#include "NearbyLiveFixture.h"

#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QSignalSpy>

using namespace nearbytest;

namespace {

using NearbyLive = LiveFixture;

// Drives the live manager through the things that surround it in the app and checks how it reacts.
// The fixture registers the environment but builds no manager, so a test gets one by switching the
// mode on or by calling shared(). From there the tests change the outside (the poller's offline
// flag, the stored switch, radio events, the logout notification, raw push bytes) and read back
// the manager's state, the logs or the notifications it posts. Time is virtual, so a test that
// needs a timeout advances the clock and then runs the event loop until the result arrives.
TEST_F(NearbyLive, TheSwitchBeforeAndAfterTheManagerExists)
{
    QSignalSpy changed(&NearbyMgr::modeChanged(), &NearbyModeSignal::changed);
    mvtest::LogCapture logs;
    NearbyMgr::setModeEnabled(false);
    EXPECT_FALSE(NearbyMgr::current()) << "turning off builds no manager";
    EXPECT_TRUE(UserDefaults::shared().contains("nearbyModeEnabled"));
    // The fallback passed here is true, so a false answer can only come from the stored value.
    EXPECT_FALSE(UserDefaults::shared().boolValue("nearbyModeEnabled", true));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(NearbyMgr::currentStatus(), NearbyStatus::off);

    NearbyMgr::setModeEnabled(true);
    ASSERT_TRUE(NearbyMgr::current());
    EXPECT_TRUE(NearbyMgr::current()->isEnabled());
    EXPECT_TRUE(UserDefaults::shared().boolValue("nearbyModeEnabled"));
    EXPECT_EQ(logged(logs, "[Nearby] 附近模式已開啟"), 1);
    NearbyMgr::setModeEnabled(true);
    EXPECT_EQ(logged(logs, "[Nearby] 附近模式已開啟"), 1) << "already on: nothing logged";
    // One signal per call: one from switching off, then two from switching on twice, although the
    // last call changed nothing.
    EXPECT_EQ(changed.count(), 3) << "but the change is signalled";
    EXPECT_EQ(NearbyMgr::currentStatus(), NearbyStatus::standby);
}

// With no stored switch the manager starts off, and an unreachable server alone must not start the
// radio: not even an adapter is built.
TEST_F(NearbyLive, FirstUseWithNothingStoredIsOffAndServesNothing)
{
    pair();
    NearbyMgr& mgr = NearbyMgr::shared();
    EXPECT_FALSE(mgr.isEnabled());
    poller.setOffline(true);
    EXPECT_TRUE(mgr.httpOffline());
    EXPECT_FALSE(mgr.isServing());
    EXPECT_TRUE(ble.adapters.empty());
    // Identifiers and sessions follow the stored switch, not the manager's copy.
    mgr.setEnabled(true);
    // The poller was already offline, so switching on is enough to start serving; no new poller
    // event is needed.
    EXPECT_TRUE(mgr.isServing());
    // Writing to the defaults directly leaves the manager's own switch on, which is what makes the
    // two disagree when the channel opens below.
    UserDefaults::shared().set("nearbyModeEnabled", false);
    ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    ble.raise(NearbyBleEvent::ofServiceAdded(true));
    EXPECT_EQ(ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1)), NearbyBleReply::reject());
    EXPECT_TRUE(mgr.activeSlots().empty());
}

TEST_F(NearbyLive, ThePollerAndTheStreak)
{
    NearbyMgr& mgr = NearbyMgr::shared();
    mgr.noteServerFailure();
    // Puts the second failure exactly 30,000 ms after the first, the shortest gap that trips the
    // streak.
    clock->advance(30'000);
    mgr.noteServerFailure();
    ASSERT_TRUE(mgr.streakTripped());
    poller.setOffline(true);
    EXPECT_TRUE(mgr.httpOffline());
    EXPECT_TRUE(mgr.streakTripped()) << "going offline only sets the flag";
    poller.setOffline(false);
    EXPECT_FALSE(mgr.httpOffline());
    EXPECT_FALSE(mgr.streakTripped());
    EXPECT_EQ(mgr.failureStreak(), 0);
}

TEST_F(NearbyLive, TicksOnVirtualTimeAndLogoutEndsSessions)
{
    pair();
    switchOnOffline();
    NearbyMgr& mgr = NearbyMgr::shared();
    ASSERT_TRUE(mgr.isTicking());
    ASSERT_EQ(ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1)), NearbyBleReply::accept());
    auto phone = newPhone();
    pumpL2cap(*phone, 1);
    ASSERT_EQ(phone->state(), NearbySessionState::established);
    EXPECT_EQ(NearbyMgr::currentStatus(), NearbyStatus::connected);
    // The phone goes silent; the request table times the request out on the ticks.
    const auto sent = mgr.trySendRequest("app_get_data", true, true, {}, std::nullopt);
    ASSERT_EQ(sent.kind, NearbyMgr::SendOutcome::Kind::pending);
    std::optional<NearbyRequestResult> result;
    // The qualifier is needed: the fixture has a member called store, which would hide the helper
    // function of the same name. The result lands in the optional once the wait ends.
    auto waiting = nearbytest::store(mgr.wait(sent.reqId, sent.generation), result);
    clock->advance(61'000);
    mvtest::runUntil([&] { return result.has_value(); }, 2000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, NearbyRequestResult::Kind::timedOut);
    EXPECT_GE(mgr.probesSent(), 1);

    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    EXPECT_TRUE(mgr.activeSlots().empty());
    // The manager has already dropped its slot; pumping carries the close over the link so that
    // the phone's end sees it too.
    pumpL2cap(*phone, 1);
    EXPECT_EQ(phone->state(), NearbySessionState::closed);
    EXPECT_TRUE(mgr.isEnabled());
}

TEST_F(NearbyLive, PushIntake)
{
    QStringList posted;
    QObject ctx;
    // Either notification counts as delivery, so the table below checks that a push got through
    // and not which of the two names it used.
    for (const char* name : {"WsMgr.decryptionResultReceived", "WsMgr.appFilekeyResult"})
        NotificationHub::shared().observe(QString::fromLatin1(name), &ctx,
                                          [&posted](const Notification& n) { posted << n.name; });
    const auto inner = [](const NearbyValue& header, const NearbyValue& body) {
        return NearbyValue::mapOf({{"header", header}, {"body", body}}).encode();
    };
    const auto from = [](const char* action) { return NearbyValue::mapOf({{"from", NearbyValue::str(action)}}); };
    const QString unreadable = "[Nearby] 推送內層無法解析，已丟棄";
    const QString withError = "[Nearby] 推送帶錯誤，已丟棄";
    // An empty warning means that the log is not checked for that case.
    struct Case {
        const char* what;
        QByteArray bytes;
        QString warning;
        bool delivered;
    };
    const QList<Case> cases = {
        {"plain", inner(from("file_req_enc_data"), NearbyValue::mapOf({{"status", NearbyValue::str("done")}})), "", true},
        {"status absent is ok, numeric too",
         inner(NearbyValue::mapOf({{"from", NearbyValue::str("app_filekey_result")}, {"status", NearbyValue::integer(3)}}),
               NearbyValue::mapOf({})),
         "", true},
        {"_res ok", inner(from("app_filekey_result"), NearbyValue::mapOf({{"_res", NearbyValue::str("ok")}})), "", true},
        {"numeric _res", inner(from("app_filekey_result"), NearbyValue::mapOf({{"_res", NearbyValue::integer(1)}})), "", true},
        {"status error",
         inner(NearbyValue::mapOf({{"from", NearbyValue::str("app_filekey_result")}, {"status", NearbyValue::str("error")}}),
               NearbyValue::mapOf({})),
         withError, false},
        {"_res err", inner(from("app_filekey_result"), NearbyValue::mapOf({{"_res", NearbyValue::str("err")}})), withError, false},
        {"no body", NearbyValue::mapOf({{"header", from("app_filekey_result")}}).encode(), unreadable, false},
        {"not a map", NearbyValue::array({}).encode(), unreadable, false},
        {"empty", QByteArray(), unreadable, false},
        {"too large", QByteArray(4'456'449, '\x80'), unreadable, false},
    };
    for (const auto& c : cases) {
        posted.clear();
        // Captured afresh for each case, so a count of 1 belongs to that case alone.
        mvtest::LogCapture logs;
        NearbyMgr::decodePush(c.bytes, {});
        EXPECT_EQ(!posted.isEmpty(), c.delivered) << c.what;
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(logged(logs, c.warning), 1) << c.what;
        }
    }
    // Attachments reach the push channel in order.
    QList<QByteArray> seen;
    NotificationHub::shared().observe("WsMgr.decryptionResultReceived", &ctx, [&seen](const Notification& n) {
        seen = n.object.value<WsMgr::DecResult>().raw;
    });
    // The empty attachment in the middle must keep its place; if it were dropped, "c" would move
    // from index 2 to index 1.
    NearbyMgr::decodePush(inner(from("file_req_enc_data"), NearbyValue::mapOf({})), {"a", "", "c"});
    EXPECT_EQ(seen, (QList<QByteArray>{"a", "", "c"}));
}

}  // namespace
