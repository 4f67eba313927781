// The Nearby manager over the peripheral and a fake radio, with the phone's end of each session
// built from the real protocol.

#include "NearbyRig.h"

#include <gtest/gtest.h>

using namespace nearbytest;
using Kind = NearbyRequestResult::Kind;

namespace {

// Tests the manager's decisions step by step: when it counts the server as unreachable, which
// requests it takes over, which pipes get a session and how each request ends. Time is the rig's
// own counter and the phone's traffic moves when a test pumps it, so the order of steps in a test
// is the order of events. A request taken by trySendRequest yields an id and a generation, and
// wait turns that pair into an outcome, even if the request ended before the wait began. Tests
// about backlog or advertising replace the radio with a pipe and a transport that merely record
// calls.
PlainMap fileReq(const QString& id) { return PlainMap{{QStringLiteral("ids"), PlainArray{PlainValue(id)}}}; }

// A pipe whose backlog the test sets.
class CountingPipe final : public NearbyPipe {
public:
    // Counts bytes without touching the backlog, so the manager sees exactly the backlog a test
    // has set, whatever it sends.
    void send(const QByteArray& b) override { sent += b.size(); }
    qint64 buffered() const override { return backlog; }
    // Counts instead of setting a flag, so closing the same pipe twice would show up as 2.
    void close() override { ++closes; }
    qint64 backlog = 0;
    qint64 sent = 0;
    int closes = 0;
};

// A transport that only records what the manager asks of it.
class RecordingTransport final : public NearbyTransport {
public:
    void start(const NearbyBleIdentifiers&) override { active = true, ++starts; }
    void stop() override { active = false, ++stops; }
    bool isActive() const override { return active; }
    // Keeps every call in order, repeats included. Comparing the whole list therefore also proves
    // that the manager speaks to the transport on changes and not on each tick.
    void setAdvertising(bool on) override { advertising << on; }
    void tick() override { ++ticks; }
    bool active = false;
    int starts = 0, stops = 0, ticks = 0;
    QList<bool> advertising;
};

// A manager over a recording transport, seeking for the phone since `start`.
struct SeekingRig {
    Rig rig{false};
    RecordingTransport transport;
    // Must stay declared after rig, because members are initialised in declaration order and this
    // one reads rig.now. It keeps the window's origin while tests move the rig's clock.
    const quint64 start = rig.now;
    SeekingRig()
    {
        // The transport is attached first so that it is in place when going offline opens the
        // seeking window.
        rig.mgr->attachTransport(&transport);
        rig.mgr->setHttpOffline(true);
    }
};

// The streak is judged by the time since its first failure, not by the number of failures. With
// failures at 0, 29,999 and 30,000 the second is 1 ms short and the third trips it, although it
// came just 1 ms after the second.
TEST(NearbyMgr, FailureStreakTripsOnlyAcrossThirtySeconds)
{
    struct Case {
        const char* what;
        QList<quint64> failures;
        QList<bool> tripped;
    };
    const QList<Case> cases = {
        {"one failure never trips", {0}, {false}},
        {"second too soon, a later one at the mark", {0, 29'999, 30'000}, {false, false, true}},
        {"second at the mark", {0, 30'000}, {false, true}},
        {"second long after", {5'000, 900'000}, {false, true}},
    };
    for (const auto& c : cases) {
        Rig rig;
        mvtest::LogCapture logs;
        QList<bool> seen;
        for (quint64 t : c.failures) {
            // Shifts the table's times by a constant so that no failure falls at time 0; just the
            // differences matter.
            rig.now = 10'000 + t;
            rig.mgr->noteServerFailure();
            seen << rig.mgr->streakTripped();
        }
        EXPECT_EQ(seen, c.tripped) << c.what;
        EXPECT_EQ(logged(logs, "[Nearby] 伺服器連續網路失敗，視為連不上"), c.tripped.last() ? 1 : 0) << c.what;
    }
    // A good reply clears the streak; the next failure starts a new one with its own start.
    Rig rig;
    rig.mgr->noteServerFailure();
    rig.now += 30'000;
    rig.mgr->noteServerFailure();
    ASSERT_TRUE(rig.mgr->streakTripped());
    rig.mgr->resetFailureStreak();
    rig.now += 1'000;
    rig.mgr->noteServerFailure();
    // The start is the time of this failure, 1,000 ms after the reset; keeping the old start would
    // have tripped the streak at once.
    EXPECT_EQ(rig.mgr->failureStreakStartMs(), rig.now);
    rig.now += 29'999;
    rig.mgr->noteServerFailure();
    EXPECT_FALSE(rig.mgr->streakTripped());
    // The poller coming back online clears it too.
    rig.now += 1;
    // One more millisecond makes it exactly 30,000 since the new start, so this failure trips the
    // streak again and gives the poller's return something to clear.
    rig.mgr->noteServerFailure();
    ASSERT_TRUE(rig.mgr->streakTripped());
    rig.mgr->setHttpOffline(false);
    EXPECT_FALSE(rig.mgr->streakTripped());
    EXPECT_EQ(rig.mgr->failureStreak(), 0);
}

// A request is taken when four things hold: the mode is on, the caller allows it, the action is
// one of the five, and the server is unreachable by either the caller's offline flag or a tripped
// streak. Each refused row breaks one of these conditions.
TEST(NearbyMgr, RoutesOnlyTheFiveActionsWhileOnAndUnreachable)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    ASSERT_EQ(phone->state(), NearbySessionState::established);
    struct Case {
        const char* what;
        bool allowed, offline, tripped;
        QString action;
        bool taken;
    };
    const QList<Case> cases = {
        {"offline flag", true, true, false, "app_get_data", true},
        {"tripped streak without the offline flag", true, false, true, "app_req_filekey", true},
        {"reachable", true, false, false, "app_get_data", false},
        {"a resend", false, true, true, "app_get_data", false},
        {"outside the five", true, true, true, "file_list", false},
        {"cancel action", true, true, false, "file_req_enc_data_cancel", true},
    };
    for (const auto& c : cases) {
        // Without this reset, the streak tripped by the second row would carry over and the
        // "reachable" row would be taken.
        rig.mgr->resetFailureStreak();
        if (c.tripped) {
            rig.mgr->noteServerFailure();
            rig.now += 30'000;
            rig.mgr->noteServerFailure();
        }
        // The offline flag goes before the allowed flag in this call, while the table lists them
        // the other way round.
        const auto out = rig.mgr->trySendRequest(c.action, c.offline, c.allowed, fileReq("f1"), std::nullopt);
        EXPECT_EQ(out.kind == NearbyMgr::SendOutcome::Kind::pending, c.taken) << c.what;
        rig.pumpL2cap(*phone, 1);
    }
    // Three of the six rows are taken, and the phone received those three and nothing from the
    // refused ones.
    EXPECT_EQ(phone->requests.size(), 3);

    // A parameter Nearby cannot carry fails to pack.
    const auto packed = rig.mgr->trySendRequest("app_get_data", true, true,
                                                PlainMap{{"when", PlainValue(PlainOpaque{"Date"})}}, std::nullopt);
    // This differs from notTaken: the request passed the routing conditions, with the same action
    // and flags as a request that is taken, and failed when its parameters were encoded.
    EXPECT_EQ(packed.kind, NearbyMgr::SendOutcome::Kind::packFailed);
    // Switched off, nothing is taken.
    rig.mgr->setEnabled(false);
    EXPECT_EQ(rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt).kind,
              NearbyMgr::SendOutcome::Kind::notTaken);
}

// A slot with bytes still waiting in its pipe is passed over, so requests spread over the phones,
// and when both pipes are busy the request is refused instead of queued.
TEST(NearbyMgr, PicksTheFirstSlotWithNothingBuffered)
{
    Rig rig;
    rig.bringUp();
    auto first = rig.connectL2cap(1);
    auto second = rig.connectL2cap(2);
    ASSERT_EQ(rig.mgr->activeSlots().size(), 2u);
    rig.ble.writeRoom = 0;  // nothing leaves: each request stays buffered in its pipe
    QList<NearbyMgr::SendOutcome::Kind> kinds;
    for (int i = 0; i < 3; ++i)
        kinds << rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt).kind;
    using K = NearbyMgr::SendOutcome::Kind;
    // The first request fills slot one, the second finds it busy and goes to slot two, and the
    // third finds no free slot.
    EXPECT_EQ(kinds, (QList<K>{K::pending, K::pending, K::notTaken}));
    rig.ble.writeRoom.reset();
    // Lifting the limit sends nothing by itself here; the peripheral's tick gives it a chance to
    // write out what the pipes held back before the phones are pumped.
    rig.peripheral->tick();
    rig.pumpL2cap(*first, 1);
    rig.pumpL2cap(*second, 2);
    EXPECT_EQ(first->requests.size(), 1);
    EXPECT_EQ(second->requests.size(), 1);
}

// Runs the same exchange over both links, since they differ in how a phone connects, where the
// fake radio records outgoing bytes and how large one segment may be.
TEST(NearbyMgr, RequestsAreAnsweredOverL2capAndGatt)
{
    for (const bool gatt : {false, true}) {
        Rig rig;
        rig.bringUp(!gatt);
        std::unique_ptr<Phone> phone = rig.newPhone();
        const NearbyBlePeer who = peer(7);
        if (gatt) {
            // The 185 given with the subscription is the size limit that each notification to this
            // peer is checked against below.
            ASSERT_EQ(rig.ble.raise(NearbyBleEvent::ofSubscribed(who, 185)), NearbyBleReply::accept());
            rig.pumpGatt(*phone, who);
        } else {
            ASSERT_EQ(rig.ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1)),
                      NearbyBleReply::accept());
            rig.pumpL2cap(*phone, 1);
        }
        ASSERT_EQ(phone->state(), NearbySessionState::established) << gatt;
        // A large request: its segments are as big as the link allows.
        const QByteArray big(40'000, 'x');
        phone->answer = [](const NearbyInner& req, const QList<QByteArray>& raw) {
            EXPECT_EQ(req.action, "app_set_data");
            EXPECT_EQ(raw.value(0).size(), 40'000);
            return std::optional(std::pair{Phone::replyInner("app_set_data", okBody(4)), QList<QByteArray>{}});
        };
        const auto sent = rig.mgr->trySendRequest("app_set_data", true, true, PlainMap{{"data_enc__", 0}},
                                                  PlainArray{PlainValue(big)});
        // app_set_data is not one of the five: nothing is taken.
        EXPECT_EQ(sent.kind, NearbyMgr::SendOutcome::Kind::notTaken);
        // Replaces the earlier answer, which had no request to run for because app_set_data was
        // refused.
        phone->answer = [](const NearbyInner& req, const QList<QByteArray>&) {
            EXPECT_EQ(req.action, "app_get_data");
            return std::optional(std::pair{Phone::replyInner("app_get_data", okBody(3)), QList<QByteArray>{}});
        };
        // The padding is much longer than the 185 bytes a notification may hold here, so the GATT
        // pass exercises a request split over several segments.
        const auto out = rig.mgr->trySendRequest("app_get_data", true, true, PlainMap{{"pad", QString(3000, 'p')}},
                                                 std::nullopt);
        ASSERT_EQ(out.kind, NearbyMgr::SendOutcome::Kind::pending);
        const int sizeBefore = gatt ? 0 : int(rig.ble.written.value(1).size());
        // Notifications are recorded by peer id and L2CAP writes by channel number, so each link
        // is read from its own record.
        const QList<QByteArray> segments = gatt ? rig.ble.notified.value(who.id) : rig.ble.written.value(1);
        for (const auto& s : segments) EXPECT_LE(s.size(), gatt ? 185 : 16'408);
        EXPECT_GE(segments.size() + sizeBefore, 1);
        std::optional<NearbyRequestResult> result;
        // The wait is registered before the phone is pumped, so the reply finds a waiter already
        // there.
        auto waiting = store(rig.mgr->wait(out.reqId, out.generation), result);
        if (gatt)
            rig.pumpGatt(*phone, who);
        else
            rig.pumpL2cap(*phone, 1);
        mvtest::runUntil([&] { return result.has_value(); }, 2000);
        ASSERT_TRUE(result) << gatt;
        ASSERT_EQ(result->kind, Kind::response) << gatt;
        EXPECT_EQ(result->inner->body, okBody(3));
        // Once the response has been handed over, the manager must hold no trace of the request; a
        // leftover entry here would be a leak.
        EXPECT_EQ(rig.mgr->ownedCount(), 0);
    }
}

// Covers three states a request can be in when the switch goes off: a is being waited for, b has
// already been cancelled by its caller, and c has no waiter yet.
TEST(NearbyMgr, SwitchingOffEndsWaitsAsTurnedOffButKeepsCancellations)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    const auto a = rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt);
    const auto b = rig.mgr->trySendRequest("app_req_filekey", true, true, {}, std::nullopt);
    const auto c = rig.mgr->trySendRequest("app_req_account_key", true, true, {}, std::nullopt);
    ASSERT_EQ(c.kind, NearbyMgr::SendOutcome::Kind::pending);
    std::optional<NearbyRequestResult> ra, rb;
    CancelToken cancelB;
    auto wa = store(rig.mgr->wait(a.reqId, a.generation), ra);
    auto wb = store(rig.mgr->wait(b.reqId, b.generation, cancelB), rb);
    // The cancellation has to finish before the switch goes off, or b could end as turned off and
    // the test would not show that an earlier outcome is kept.
    cancelB.cancel();
    mvtest::runUntil([&] { return rb.has_value(); }, 2000);
    ASSERT_TRUE(rb);
    EXPECT_EQ(rb->kind, Kind::cancelled);
    // c ends before anyone waits: it is kept, then turned off with the switch.
    rig.mgr->setEnabled(false);
    mvtest::runUntil([&] { return ra.has_value(); }, 2000);
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->kind, Kind::turnedOff);
    EXPECT_EQ(rig.mgr->waiterCount(), 0);
    // This wait begins after the request has ended, with the generation it was sent under, and
    // still gets the stored outcome.
    EXPECT_EQ(run(rig.mgr->wait(c.reqId, c.generation))->kind, Kind::turnedOff);
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    // The phone heard the close of a switched-off Mac.
    rig.pumpL2cap(*phone, 1);
    EXPECT_EQ(phone->state(), NearbySessionState::closed);
    // Exactly one save, of the value off: bringing the rig up and ending the sessions must not
    // write the switch.
    EXPECT_EQ(rig.saved, QList<bool>{false});
}

TEST(NearbyMgr, ARequestStillOpenWhenItsSlotGoesEndsAsSessionEnded)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    const auto out = rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt);
    ASSERT_EQ(out.kind, NearbyMgr::SendOutcome::Kind::pending);
    // The fake radio's own state is changed before the event is raised, so that the channel
    // already counts as ended while the manager handles the event.
    rig.ble.ended.insert(1);
    rig.ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capEnded, 1));
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    // Nobody was waiting when the slot went, so the outcome must be kept for this later wait.
    EXPECT_EQ(run(rig.mgr->wait(out.reqId, out.generation))->kind, Kind::sessionEnded);
}

// When a file key request times out, the manager tells the phone to stop by sending a cancel with
// the same ids. That cancel is internal: it has no caller, its outcome is not stored, and its own
// timeout must not cause another cancel.
TEST(NearbyMgr, ATimedOutKeyRequestSendsOneCancelOfItsOwn)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    const auto out = rig.mgr->trySendRequest("file_req_enc_data", true, true, fileReq("file-9"), std::nullopt);
    ASSERT_EQ(out.kind, NearbyMgr::SendOutcome::Kind::pending);
    // Delivers the request before time moves, so the phone's list holds it at index 0 and the
    // cancel at index 1.
    rig.pumpL2cap(*phone, 1);
    // Exactly 60,000 ms is enough for the next tick to time the request out.
    rig.now += 60'000;
    rig.mgr->tick();
    rig.pumpL2cap(*phone, 1);
    ASSERT_EQ(phone->requests.size(), 2);
    EXPECT_EQ(phone->requests[1].action, "file_req_enc_data_cancel");
    EXPECT_EQ(phone->requests[1].body, NearbyValue::mapOf({{"ids", NearbyValue::array({NearbyValue::str("file-9")})}}));
    EXPECT_EQ(rig.mgr->internalCount(), 1);
    // The caller sees the timeout of its own request; the cancel sent on its behalf does not alter
    // that outcome.
    const auto result = run(rig.mgr->wait(out.reqId, out.generation));
    EXPECT_EQ(result->kind, Kind::timedOut);
    // The cancel's own answer reaches nobody.
    phone->answer = [](const NearbyInner& req, const QList<QByteArray>&) {
        return std::optional(std::pair{Phone::replyInner(req.action, okBody(1)), QList<QByteArray>{}});
    };
    phone->channel->step(rig.now);
    for (const auto& e : phone->channel->takeEvents()) Q_UNUSED(e);
    // Another 60,000 ms puts the cancel itself past its limit, so this tick has to remove it from
    // the internal requests.
    rig.now += 60'000;
    rig.mgr->tick();
    rig.pumpL2cap(*phone, 1);
    EXPECT_EQ(phone->requests.size(), 2);  // no second cancel for the cancel
    EXPECT_EQ(rig.mgr->internalCount(), 0);
    // Zero finished entries shows that the cancel left no outcome behind; with no one to collect
    // it, such an entry would stay.
    EXPECT_EQ(rig.mgr->finishedCount(), 0);
}

// When the server comes back, a session with an open request is allowed to finish it, and
// delivering the reply is what triggers the close.
TEST(NearbyMgr, ServerBackClosesTheSessionOnceItsRequestIsDelivered)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    const auto out = rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt);
    // The phone has no answer set at this point, so it receives the request and leaves it open.
    rig.pumpL2cap(*phone, 1);
    rig.mgr->setHttpOffline(false);
    ASSERT_EQ(rig.mgr->activeSlots().size(), 1u) << "open while its request waits";
    EXPECT_EQ(phone->state(), NearbySessionState::established);
    phone->answer = [](const NearbyInner& req, const QList<QByteArray>&) {
        return std::optional(std::pair{Phone::replyInner(req.action, okBody(3)), QList<QByteArray>{}});
    };
    phone->requests.clear();
    // The phone sees the earlier request again only if asked; answer it by hand.
    phone->channel->step(rig.now);
    const auto reply = Phone::replyInner("app_get_data", okBody(3));
    // The reply carries the id from trySendRequest, which is how the manager matches it to the
    // open request.
    phone->channel->send(NearbyAppMessage::resp(out.reqId, reply, {}), rig.now);
    rig.pumpL2cap(*phone, 1);
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    EXPECT_EQ(phone->state(), NearbySessionState::closed);
    ASSERT_TRUE(phone->channel->session().endReason());
    // Seen from the phone, the manager's side ended the session, and it did so with the ordinary
    // session-end code, not an error.
    EXPECT_EQ(phone->channel->session().endReason()->kind, NearbyEndReason::Kind::closedByPeer);
    EXPECT_EQ(phone->channel->session().endReason()->code, NearbyCloseCode::sessionEnd);
    // The response outlives the session it came through and can still be collected after the
    // close.
    EXPECT_EQ(run(rig.mgr->wait(out.reqId, out.generation))->kind, Kind::response);
    EXPECT_FALSE(rig.mgr->isServing());
}

// Logout ends the sessions without counting as a switch change: the mode stays on and the
// generation stays the same, unlike the pairing, whose loss stops the serving.
TEST(NearbyMgr, LogoutClosesEverySessionAndKeepsTheSwitch)
{
    Rig rig;
    rig.bringUp();
    auto first = rig.connectL2cap(1);
    auto second = rig.connectL2cap(2);
    const quint64 generation = rig.mgr->generation()->current;
    rig.mgr->endAllSessions();
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    EXPECT_FALSE(rig.mgr->isServing() && !rig.hasIdentifiers);
    rig.pumpL2cap(*first, 1);
    EXPECT_EQ(first->state(), NearbySessionState::closed);
    EXPECT_EQ(first->channel->session().endReason()->code, NearbyCloseCode::sessionEnd);
    EXPECT_TRUE(rig.mgr->isEnabled());
    EXPECT_EQ(rig.mgr->generation()->current, generation);
    EXPECT_TRUE(rig.ble.calls.contains("shutdown"));
    // After logout there is no pairing: nothing is served again.
    rig.hasIdentifiers = false;
    // There are no sessions left by now, so this second call shows the other half of the work:
    // looking at the identifiers again and, finding none, stopping the peripheral.
    rig.mgr->endAllSessions();
    EXPECT_FALSE(rig.mgr->isServing());
    EXPECT_FALSE(rig.peripheral->isRunning());
}

TEST(NearbyMgr, PipesBeyondTwoOrWhileReachableAreClosed)
{
    Rig rig;
    rig.bringUp();
    auto first = rig.connectL2cap(1);
    auto second = rig.connectL2cap(2);
    mvtest::LogCapture logs;
    auto extra = std::make_shared<CountingPipe>();
    // Passing the current generation leaves the two occupied slots as the reason for refusing this
    // pipe.
    rig.mgr->pipeOpened(extra, rig.mgr->generation()->current);
    EXPECT_EQ(extra->closes, 1) << "a pipe that gets no session is not left open";
    EXPECT_EQ(logged(logs, "[Nearby] 管道已達上限，忽略新管道"), 1);
    EXPECT_EQ(rig.mgr->activeSlots().size(), 2u);

    // While the server answers, a new pipe is closed at once and its admission refused.
    Rig online;
    online.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    online.mgr->setHttpOffline(true);
    online.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    online.ble.raise(NearbyBleEvent::ofServiceAdded(true));
    // The radio is up and the mode is on, so the server being reachable again is what makes the
    // manager turn the next pipe away.
    online.mgr->setHttpOffline(false);
    auto lateComer = std::make_shared<CountingPipe>();
    online.mgr->pipeOpened(lateComer, online.mgr->generation()->current);
    EXPECT_EQ(lateComer->closes, 1);
    // An older generation's pipe is closed as well.
    auto stale = std::make_shared<CountingPipe>();
    rig.mgr->pipeOpened(stale, rig.mgr->generation()->current + 1);
    EXPECT_EQ(stale->closes, 1);
}

// A repeated report of a known pipe must not be handled like a surplus one, which gets closed:
// closing it would cut the live session that uses the same pipe.
TEST(NearbyMgr, APipeReportedTwiceKeepsItsLiveSession)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    ASSERT_EQ(phone->state(), NearbySessionState::established);
    ASSERT_EQ(rig.mgr->activeSlots().size(), 1u);
    const NearbyMgr::SlotPtr slot = rig.mgr->activeSlots().front();
    // Checks the link from the radio's side: one link, not on its way to closing, and no close
    // call recorded for channel 1. The slot list alone would not reveal a closed pipe.
    const auto linkOpen = [&rig] {
        const auto& links = rig.peripheral->links();
        return links.size() == 1 && !links.front()->closing && !rig.ble.calls.contains("closeChannel 1");
    };
    const auto out = rig.mgr->trySendRequest("app_get_data", true, true, {}, std::nullopt);
    ASSERT_EQ(out.kind, NearbyMgr::SendOutcome::Kind::pending);
    rig.pumpL2cap(*phone, 1);

    // Again while seeking, and again once the server is back with the request still open: the
    // pipe stays open and keeps the one session it has.
    for (const bool offline : {true, false}) {
        // The offline pass comes first. In the second pass the server is back, and just the open
        // request keeps the slot alive, so the request must not be answered before the loop ends.
        rig.mgr->setHttpOffline(offline);
        mvtest::LogCapture logs;
        rig.mgr->pipeOpened(slot->pipe, rig.mgr->generation()->current);
        // The limit message is logged for a repeated pipe as well, even though one slot is in use.
        EXPECT_EQ(logged(logs, "[Nearby] 管道已達上限，忽略新管道"), 1) << offline;
        ASSERT_EQ(rig.mgr->activeSlots().size(), 1u) << offline;
        // Compares the slot pointer, so replacing the session with a new one on the same pipe
        // would fail here.
        EXPECT_EQ(rig.mgr->activeSlots().front(), slot) << offline;
        EXPECT_TRUE(linkOpen()) << offline;
    }
    // The session still carries its request to the end.
    phone->channel->step(rig.now);
    phone->channel->send(NearbyAppMessage::resp(out.reqId, Phone::replyInner("app_get_data", okBody(3)), {}), rig.now);
    rig.pumpL2cap(*phone, 1);
    EXPECT_EQ(run(rig.mgr->wait(out.reqId, out.generation))->kind, Kind::response);
}

// The seeking window runs from its start time, and a phone connecting neither moves that time nor
// switches advertising on. Losing the phone does both.
TEST(NearbyMgr, APhoneConnectingLeavesTheSeekingWindowWhereItIs)
{
    SeekingRig seeking;
    auto& [rig, transport, start] = seeking;
    // 700,000 ms lies between the spell that ends at 660,000 and the one that begins at 900,000,
    // so advertising is off after the tick.
    rig.now = start + 700'000;  // past the first window, between two advertising spells
    rig.mgr->tick();
    ASSERT_FALSE(rig.mgr->isAdvertising());
    auto pipe = std::make_shared<CountingPipe>();
    rig.mgr->pipeOpened(pipe, rig.mgr->generation()->current);
    ASSERT_EQ(rig.mgr->activeSlots().size(), 1u);
    EXPECT_EQ(rig.mgr->seekingSinceMs(), start);
    EXPECT_FALSE(rig.mgr->isAdvertising());
    // The list holds the initial on and the tick's off; the connection added no call of its own.
    EXPECT_EQ(transport.advertising, (QList<bool>{true, false}));
    // Losing the channel starts a new window, with advertising at once.
    rig.now += 5'000;
    rig.mgr->pipeClosed(pipe);
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    EXPECT_EQ(rig.mgr->seekingSinceMs(), rig.now);
    EXPECT_TRUE(rig.mgr->isAdvertising());
}

// The backlog is compared on refresh, and reaching the limit is enough to end the session: one
// byte less keeps it, the exact limit closes it.
TEST(NearbyMgr, APeerThatStopsReadingIsCutOffAtTheBacklogLimit)
{
    Rig rig(false);
    RecordingTransport transport;
    rig.mgr->attachTransport(&transport);
    rig.mgr->setHttpOffline(true);
    auto pipe = std::make_shared<CountingPipe>();
    rig.mgr->pipeOpened(pipe, rig.mgr->generation()->current);
    ASSERT_EQ(rig.mgr->activeSlots().size(), 1u);
    mvtest::LogCapture logs;
    pipe->backlog = NearbyMgr::pipeBacklogLimit - 1;
    rig.mgr->refresh();
    EXPECT_EQ(rig.mgr->activeSlots().size(), 1u);
    pipe->backlog = NearbyMgr::pipeBacklogLimit;
    rig.mgr->refresh();
    EXPECT_TRUE(rig.mgr->activeSlots().empty());
    EXPECT_EQ(pipe->closes, 1);
    EXPECT_EQ(logged(logs, "[Nearby] 對方未讀取，管道暫存超過上限，結束會話"), 1);
    // The slot is gone although the pipe still reports a full backlog, so a further refresh must
    // not log or close again.
    rig.mgr->refresh();
    EXPECT_EQ(logged(logs, "[Nearby] 對方未讀取，管道暫存超過上限，結束會話"), 1);
}

// The table fits a long first stretch of 600 s followed by 60 s of advertising at the start of
// each 300 s. For example, 899,999 is 299,999 into the spell that began at 600,000, so it is off,
// and 900,000 begins the next one.
TEST(NearbyMgr, AdvertisesByTheSeekingWindow)
{
    SeekingRig seeking;
    auto& [rig, transport, start] = seeking;
    ASSERT_EQ(rig.mgr->seekingSinceMs(), start);
    struct Case {
        quint64 elapsed;
        bool on;
    };
    const QList<Case> cases = {{0, true},          {599'999, true},    {659'999, true},  {660'000, false},
                               {899'999, false},   {900'000, true},    {959'999, true},  {960'000, false},
                               {1'199'999, false}, {1'200'000, true}};
    for (const auto& c : cases) {
        rig.now = start + c.elapsed;
        rig.mgr->tick();
        EXPECT_EQ(rig.mgr->isAdvertising(), c.on) << c.elapsed;
    }
    // Ten ticks lead to four changes after the initial on, so ticks that leave the state as it was
    // make no call.
    EXPECT_EQ(transport.advertising, (QList<bool>{true, false, true, false, true}));
    EXPECT_TRUE(rig.mgr->isTicking());
    // Probes every 30 s while unreachable.
    EXPECT_GE(rig.probes, 5);
    // Server back and no slots: torn down, not ticking.
    rig.mgr->setHttpOffline(false);
    EXPECT_EQ(transport.stops, 1);
    EXPECT_FALSE(rig.mgr->isTicking());
    // The rig's ticking callback must hear the stop too, or its timer would keep running after the
    // teardown.
    EXPECT_EQ(rig.ticking.last(), false);
}

TEST(NearbyMgr, PushesFromThePhoneAreDeliveredOrDropped)
{
    Rig rig;
    rig.bringUp();
    auto phone = rig.connectL2cap(1);
    mvtest::LogCapture logs;
    // The two pushes go out together, so the unwanted one must be dropped without disturbing the
    // one before it.
    phone->push("app_filekey_result", okBody(1), rig.now);
    phone->push("share_accepted", okBody(2), rig.now);
    rig.pumpL2cap(*phone, 1);
    ASSERT_EQ(rig.pushes.size(), 1);
    // Decodes the delivered bytes again, in the server-to-app direction, to make sure the right
    // push of the two got through.
    EXPECT_EQ(NearbyInner::decode(rig.pushes[0].first, NearbyDirection::s2a).action, "app_filekey_result");
    EXPECT_EQ(rig.mgr->droppedPushes(), 1);
    EXPECT_EQ(logged(logs, "[Nearby] 忽略不在附近範圍內的推送：share_accepted"), 1);
}

}  // namespace
