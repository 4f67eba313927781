// The peripheral's power, publication, advertising, links and segments, over the fake radio.

#include "NearbyRig.h"

#include <gtest/gtest.h>

using namespace nearbytest;

namespace {

// A peripheral alone, with a recording sink.
struct Solo : NearbyPipeSink {
    FakeBle ble;
    // The peripheral reads this through the lambda below, so a test moves time by changing the
    // value and then calls tick to let timeouts act.
    quint64 now = 5'000;
    std::shared_ptr<NearbyGeneration> generation = std::make_shared<NearbyGeneration>();
    QObject life;
    // Members are initialized in the order they are declared, so the generation, the clock and the
    // radio must stand above the peripheral that uses them.
    NearbyPeripheral p{generation, [this] { return now; }, ble.factory()};
    QList<NearbyPipePtr> opened, closed;
    QList<QByteArray> received;
    bool closeOnOpen = false;

    Solo() { p.setSink(this, &life); }
    void pipeOpened(const NearbyPipePtr& pipe, quint64) override
    {
        opened << pipe;
        // Closing from inside the callback lets a test refuse a pipe while its admission is still
        // being decided.
        if (closeOnOpen) pipe->close();
    }
    void pipeReceived(const NearbyPipePtr&, const QByteArray& bytes) override { received << bytes; }
    void pipeClosed(const NearbyPipePtr& pipe) override { closed << pipe; }

    void serving(bool l2cap = true)
    {
        p.start(identifiers());
        ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
        ble.raise(NearbyBleEvent::ofServiceAdded(true));
        // An empty optional reports that no L2CAP channel could be published, which leaves the
        // peripheral with GATT alone.
        ble.raise(NearbyBleEvent::ofL2capPublished(l2cap ? std::optional<quint16>(0x0081) : std::nullopt));
    }
    NearbyBleReply subscribe(int who, int maxUpdate) { return ble.raise(NearbyBleEvent::ofSubscribed(peer(who), maxUpdate)); }
    NearbyBleReply openChannel(int ch) { return ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, ch)); }
};

TEST(NearbyPeripheral, StartKeepsAnEqualMapAndRebuildsForANewOne)
{
    Solo s;
    mvtest::LogCapture logs;
    s.p.start(identifiers());
    ASSERT_EQ(s.ble.adapters.size(), 1u);
    EXPECT_EQ(s.p.serial(), 1u);
    // An equal map must not disturb a running service, so no second adapter is made.
    s.p.start(identifiers());
    EXPECT_EQ(s.ble.adapters.size(), 1u);
    NearbyBleIdentifiers three = identifiers();
    // One missing label makes the map unusable. The start is refused with a log line and the
    // running adapter stays as it was.
    three.remove(NearbyBleLabel::gattS2a);
    s.p.start(three);
    EXPECT_EQ(logged(logs, "[Nearby] BLE 識別碼不完整，不發布服務"), 1);
    EXPECT_EQ(s.ble.adapters.size(), 1u);
    EXPECT_FALSE(s.ble.adapters[0]->shutDown);
    // A complete but different map shuts the old adapter down and raises the serial from 1 to 2.
    s.p.start(identifiers("b"));
    ASSERT_EQ(s.ble.adapters.size(), 2u);
    EXPECT_TRUE(s.ble.adapters[0]->shutDown);
    EXPECT_EQ(s.p.serial(), 2u);
    // Events of the first adapter are stale now.
    const auto old = s.ble.adapters[0];
    // The old handler is called with its own token, which still carries serial 1. The event is
    // refused and counted, and power stays unknown, so a late callback cannot change the new
    // adapter's state.
    EXPECT_EQ(old->handler(old->token.generation, old->token.serial, NearbyBleEvent::ofPower(NearbyBlePower::poweredOn)),
              NearbyBleReply::reject());
    EXPECT_EQ(s.p.droppedCallbacks(), 1);
    EXPECT_EQ(s.p.power(), NearbyBlePower::unknown);
    // The manager's generation moved on: the current adapter's next event stops the peripheral.
    ++s.generation->current;
    EXPECT_EQ(s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn)), NearbyBleReply::reject());
    EXPECT_FALSE(s.p.isRunning());
}

TEST(NearbyPeripheral, PublicationResultsAndThePsmRead)
{
    Solo s;
    s.p.start(identifiers());
    // A service result before anything was asked is ignored.
    s.ble.raise(NearbyBleEvent::ofServiceAdded(true));
    EXPECT_FALSE(s.p.serviceAdded());
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    EXPECT_EQ(s.ble.calls.filter("publish").size(), 1);
    EXPECT_EQ(s.p.psm().state, NearbyPeripheral::Psm::State::pending);
    // PSM 0 is no channel.
    s.ble.raise(NearbyBleEvent::ofL2capPublished(quint16(0)));
    EXPECT_EQ(s.p.psm().state, NearbyPeripheral::Psm::State::failed);
    // A late usable answer after the fallback is withdrawn.
    s.ble.raise(NearbyBleEvent::ofL2capPublished(quint16(0x0081)));
    EXPECT_TRUE(s.ble.calls.contains("withdrawL2cap"));

    Solo t;
    t.serving();
    struct Case {
        bool isPsm;
        int offset;
        NearbyBleReply reply;
    };
    // The PSM 0x0081 is read as two bytes, low byte first: 81 00. Offset 1 gives the remaining
    // byte, and offset 2, equal to the length, gives an empty value without an error. Offset 3 and
    // a negative offset are refused.
    const QList<Case> cases = {
        {true, 0, NearbyBleReply::ofValue(QByteArray("\x81\x00", 2))},
        {true, 1, NearbyBleReply::ofValue(QByteArray(1, '\0'))},
        {true, 2, NearbyBleReply::ofValue(QByteArray())},
        {true, 3, NearbyBleReply::ofError(NearbyBleAttError::invalidOffset)},
        {true, -1, NearbyBleReply::ofError(NearbyBleAttError::invalidOffset)},
        {false, 0, NearbyBleReply::ofError(NearbyBleAttError::readNotPermitted)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.ble.raise(NearbyBleEvent::ofRead(c.isPsm, c.offset)), c.reply) << c.isPsm << " " << c.offset;
    // Without a published channel the PSM reads as zero.
    EXPECT_EQ(s.ble.raise(NearbyBleEvent::ofRead(true, 0)), NearbyBleReply::ofValue(QByteArray(2, '\0')));
}

TEST(NearbyPeripheral, PowerAndServiceWaitsRebuildWithGrowingDelays)
{
    Solo s;
    mvtest::LogCapture logs;
    s.p.start(identifiers());
    // Resetting does not end the wait for a usable power state, so the limit of 10,000 ms keeps
    // running from the start. One millisecond short of it nothing happens.
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::resetting));
    s.now += 9'999;
    s.p.tick();
    EXPECT_TRUE(s.p.adapter());
    s.now += 1;
    s.p.tick();
    EXPECT_FALSE(s.p.adapter());
    // The first delay is 2,000 ms; scheduling it already doubles the next one to 4,000.
    EXPECT_EQ(s.p.rebuildAtMs(), s.now + 2'000);
    EXPECT_EQ(logged(logs, "[Nearby] 等不到藍牙狀態，稍後重建"), 1);
    EXPECT_EQ(s.p.phase(), NearbyPeripheralPhase::of(NearbyPeripheralPhase::Kind::rebuildScheduled));

    // Service failures: 4,000 (the power wait already doubled once), then doubling to 60,000.
    QList<qint64> delays;
    // Each round jumps to the planned rebuild, lets tick make a new adapter and then fails its
    // service. The wait doubles from 4,000 to 32,000, and the next step, 64,000, is capped at
    // 60,000.
    for (int i = 0; i < 6; ++i) {
        s.now = *s.p.rebuildAtMs();
        s.p.tick();
        ASSERT_TRUE(s.p.adapter());
        s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
        s.ble.raise(NearbyBleEvent::ofServiceAdded(false));
        delays << qint64(*s.p.rebuildAtMs() - s.now);
    }
    EXPECT_EQ(delays, (QList<qint64>{4'000, 8'000, 16'000, 32'000, 60'000, 60'000}));
    // A success resets the next delay; a silent service times out after 10 s.
    s.now = *s.p.rebuildAtMs();
    s.p.tick();
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    s.ble.raise(NearbyBleEvent::ofServiceAdded(true));
    EXPECT_EQ(s.p.publishBackoffMs(), 2'000);
    // Loss of power with a publication asked: rebuilt at once, delay untouched.
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOff));
    // Losing power is not a failed publication, so there is no wait and the next delay does not
    // grow.
    EXPECT_EQ(s.p.rebuildAtMs(), s.now);
    EXPECT_EQ(s.p.publishBackoffMs(), 2'000);
    s.p.tick();
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    // The rebuilt adapter asked for publication at power on and has had no answer, so the full
    // limit passes from that request.
    s.now += 10'000;
    s.p.tick();
    EXPECT_EQ(logged(logs, "[Nearby] 等不到服務加入的結果，稍後重建"), 1);
}

TEST(NearbyPeripheral, AdvertisingWaitsForReadinessAndRetries)
{
    Solo s;
    mvtest::LogCapture logs;
    s.p.start(identifiers());
    // The wish is given before the radio is ready and must be remembered until it can be carried
    // out.
    s.p.setAdvertising(true);
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    s.ble.raise(NearbyBleEvent::ofServiceAdded(true));
    EXPECT_TRUE(s.ble.calls.filter("startAdvertising").isEmpty()) << "the PSM is still pending";
    s.now += 10'000;  // counted from the publication request
    // Giving up on the PSM does not stop the service: the peripheral becomes ready without a
    // channel, and the advertising held back until now starts.
    s.p.tick();
    EXPECT_EQ(s.p.psm().state, NearbyPeripheral::Psm::State::failed);
    EXPECT_EQ(s.ble.calls.filter("startAdvertising").size(), 1);
    EXPECT_EQ(s.p.phase(), NearbyPeripheralPhase::of(NearbyPeripheralPhase::Kind::ready));
    // Started, but the platform does not report advertising yet: still starting.
    s.ble.raise(NearbyBleEvent::ofAdvertisingStarted(true));
    EXPECT_EQ(s.p.advertising().state, NearbyPeripheral::Advertising::State::starting);
    s.now += 10'000;
    s.p.tick();
    EXPECT_EQ(s.p.advertising().state, NearbyPeripheral::Advertising::State::failed);
    EXPECT_EQ(logged(logs, "[Nearby] 等不到廣播啟動的結果，稍後重試"), 1);
    // The retry comes 2,000 ms after the failure.
    s.now += 2'000;
    s.p.tick();
    EXPECT_EQ(s.ble.calls.filter("startAdvertising").size(), 2);
    s.ble.advertising = true;
    // Tick reads the platform's flag, and that is what turns the state to on. The delay is at its
    // base value after the earlier failure.
    s.p.tick();
    EXPECT_EQ(s.p.advertising().state, NearbyPeripheral::Advertising::State::on);
    EXPECT_EQ(s.p.advertiseBackoffMs(), 2'000);
    // Stopped behind our back: a retry after the back-off.
    s.ble.advertising = false;
    // No event announces the loss; tick finds it by reading the flag again.
    s.p.tick();
    EXPECT_EQ(s.p.advertising().state, NearbyPeripheral::Advertising::State::failed);
    EXPECT_EQ(logged(logs, "[Nearby] 廣播沒有在進行，稍後重試"), 1);
    // Switching off also clears a failed state, so no retry is left waiting.
    s.p.setAdvertising(false);
    EXPECT_EQ(s.p.advertising().state, NearbyPeripheral::Advertising::State::off);
}

TEST(NearbyPeripheral, AdmissionAndSegmentSizes)
{
    Solo s;
    EXPECT_EQ(s.subscribe(1, 185), NearbyBleReply::reject()) << "no service yet";
    s.serving();
    struct Case {
        int maxUpdate;
        int segment;
    };
    // The segment size is the central's limit held between 20 and 512 bytes: 18 is raised to 20,
    // 185 stays, and 600 is cut to 512.
    for (const auto& c : QList<Case>{{18, 20}, {185, 185}, {600, 512}}) {
        // A fresh peripheral for each size, since the same central may not subscribe twice.
        Solo g;
        g.serving();
        ASSERT_EQ(g.subscribe(1, c.maxUpdate), NearbyBleReply::accept());
        EXPECT_EQ(g.p.links().front()->segmentMax, c.segment) << c.maxUpdate;
        // 1,000 bytes exceed the largest segment, so the first notification must be a full one.
        g.opened.front()->send(QByteArray(1'000, 's'));
        const auto sent = g.ble.notified.value(peer(1).id);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.front().size(), c.segment);
    }
    ASSERT_EQ(s.subscribe(1, 185), NearbyBleReply::accept());
    EXPECT_EQ(s.subscribe(1, 185), NearbyBleReply::reject()) << "same central twice";
    ASSERT_EQ(s.openChannel(1), NearbyBleReply::accept());
    EXPECT_EQ(s.openChannel(2), NearbyBleReply::reject()) << "two links already";
    // With one of them closing, a newcomer evicts it.
    s.ble.notifyOk = false;
    s.opened[0]->send("pending");
    s.opened[0]->close();
    EXPECT_EQ(s.openChannel(2), NearbyBleReply::accept());
    EXPECT_TRUE(s.ble.calls.contains("forget 1"));
    // A sink that closes the pipe at once refuses the admission.
    Solo r;
    r.serving();
    r.closeOnOpen = true;
    // The pipe is already closed when the callback returns, so the channel must be refused rather
    // than kept as a dead link.
    EXPECT_EQ(r.openChannel(3), NearbyBleReply::reject());
}

TEST(NearbyPeripheral, L2capBacklogDrainsInLinkSizedSegments)
{
    Solo s;
    s.serving();
    ASSERT_EQ(s.openChannel(1), NearbyBleReply::accept());
    const NearbyPipePtr pipe = s.opened.front();
    // No room means nothing is written, and both blocks stay queued.
    s.ble.writeRoom = 0;
    pipe->send(QByteArray(10'000, 'a'));
    pipe->send(QByteArray(10'000, 'b'));
    EXPECT_EQ(pipe->buffered(), 20'000);
    s.ble.writeRoom = 4'096;
    // The writable event resumes the queue. Only 4,096 bytes of the first block fit, so the offset
    // marks where the next write continues and 15,904 bytes stay buffered.
    s.ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capWritable, 1));
    const auto& link = *s.p.links().front();
    EXPECT_EQ(link.headOffset, 4'096);
    EXPECT_EQ(pipe->buffered(), 20'000 - 4'096);
    s.ble.written.clear();
    s.ble.writeRoom.reset();
    // Back to a fresh backlog to see the segment boundaries.
    Solo t;
    t.serving();
    t.openChannel(1);
    t.ble.writeRoom = 0;
    t.opened.front()->send(QByteArray(10'000, 'a'));
    t.opened.front()->send(QByteArray(10'000, 'b'));
    t.ble.writeRoom.reset();
    // Tick drains the queue as well, without a writable event.
    t.p.tick();
    const auto segments = t.ble.written.value(1);
    ASSERT_EQ(segments.size(), 2);
    // Segments run across the borders of the queued blocks. The first takes all 10,000 bytes of a
    // and 6,408 of b, so a meets b at index 9,999, and the second takes the remaining 3,592.
    EXPECT_EQ(segments[0].size(), 16'408);
    EXPECT_EQ(segments[0].mid(9'999, 2), QByteArray("ab"));
    EXPECT_EQ(segments[1].size(), 3'592);
    EXPECT_EQ(t.opened.front()->buffered(), 0);
    // A write error breaks the link: nothing is queued or delivered any more.
    mvtest::LogCapture logs;
    t.ble.writeFails = true;
    t.opened.front()->send("x");
    EXPECT_EQ(logged(logs, "[Nearby] L2CAP 寫入出錯"), 1);
    EXPECT_TRUE(t.p.links().front()->broken);
    // Bytes are waiting to be read, yet a broken link must not hand them to the sink.
    t.ble.inbox[1] = "late";
    t.ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capReadable, 1));
    EXPECT_TRUE(t.received.isEmpty());
}

TEST(NearbyPeripheral, RefusedNotificationsWaitForReadyOrTheTick)
{
    Solo s;
    s.serving(false);
    s.subscribe(1, 100);
    s.ble.notifyOk = false;
    s.opened.front()->send(QByteArray(250, 'n'));
    EXPECT_EQ(s.opened.front()->buffered(), 250);
    s.ble.notifyOk = true;
    s.opened.front()->send(QByteArray(10, 'm'));  // a send pumps too
    EXPECT_EQ(s.opened.front()->buffered(), 0);
    // The 250 waiting bytes and the 10 new ones are sent as one stream: 100, 100 and 60. Sent
    // block by block they would take four notifications.
    EXPECT_EQ(s.ble.notified.value(peer(1).id).size(), 3);
    s.ble.notifyOk = false;
    s.opened.front()->send(QByteArray(50, 'o'));
    s.ble.notifyOk = true;
    // The ready event drains the queue without a further send or tick.
    s.ble.raise(NearbyBleEvent::readyToUpdateEvent());
    EXPECT_EQ(s.opened.front()->buffered(), 0);
}

TEST(NearbyPeripheral, GattWriteBatches)
{
    Solo s;
    s.serving(false);
    s.subscribe(1, 185);
    const NearbyBlePeer who = peer(1);
    struct Case {
        const char* what;
        QList<NearbyBleWrite> writes;
        NearbyBleReply reply;
        QList<QByteArray> delivered;
    };
    // A batch gets one reply, but its good writes are delivered even when another one fails. In
    // the first case the offset error is the one reported, although the wrong characteristic alone
    // gives writeNotPermitted. Values may be up to 512 bytes long; empty ones and those from a
    // central without a link are accepted and dropped.
    const QList<Case> cases = {
        {"good, wrong characteristic, offset",
         {{who, true, 0, "good"}, {who, false, 0, "x"}, {who, true, 1, "y"}},
         NearbyBleReply::ofError(NearbyBleAttError::invalidOffset),
         {"good"}},
        {"512 bytes", {{who, true, 0, QByteArray(512, 'v')}}, NearbyBleReply::accept(), {QByteArray(512, 'v')}},
        {"513 bytes", {{who, true, 0, QByteArray(513, 'v')}},
         NearbyBleReply::ofError(NearbyBleAttError::invalidAttributeValueLength), {}},
        {"empty, and a central without a link", {{who, true, 0, ""}, {peer(2), true, 0, "z"}}, NearbyBleReply::accept(), {}},
        {"another characteristic only", {{who, false, 0, "q"}}, NearbyBleReply::ofError(NearbyBleAttError::writeNotPermitted), {}},
    };
    for (const auto& c : cases) {
        // The cases share one peripheral, so earlier deliveries must not count for the next case.
        s.received.clear();
        EXPECT_EQ(s.ble.raise(NearbyBleEvent::ofWrites(c.writes)), c.reply) << c.what;
        EXPECT_EQ(s.received, c.delivered) << c.what;
    }
}

TEST(NearbyPeripheral, ClosingAndLosingLinks)
{
    Solo s;
    s.serving();
    s.subscribe(1, 100);
    s.openChannel(5);
    // Closed with nothing queued: gone at once, released, and the sink hears nothing.
    s.opened[0]->close();
    EXPECT_EQ(s.p.links().size(), 1u);
    EXPECT_TRUE(s.ble.calls.contains("forget 1"));
    EXPECT_TRUE(s.closed.isEmpty());
    // Its pipe is no longer live.
    s.opened[0]->send("x");
    EXPECT_EQ(s.opened[0]->buffered(), 0);
    // A closing link that cannot drain goes after 10 s, released without a report.
    s.ble.writeRoom = 0;
    s.opened[1]->send("stuck");
    s.opened[1]->close();
    EXPECT_EQ(s.p.links().size(), 1u);
    s.now += 9'999;
    s.p.tick();
    EXPECT_EQ(s.p.links().size(), 1u);
    s.now += 1;
    s.p.tick();
    EXPECT_TRUE(s.p.links().empty());
    EXPECT_TRUE(s.ble.calls.contains("closeChannel 5"));
    EXPECT_TRUE(s.closed.isEmpty());
    // An open link that unsubscribes is reported; an ended channel too.
    s.ble.writeRoom.reset();
    s.subscribe(2, 100);
    s.openChannel(6);
    s.ble.raise(NearbyBleEvent::ofUnsubscribed(peer(2)));
    // The fake only marks the channel as ended; the readable event makes the peripheral look and
    // find out.
    s.ble.ended.insert(6);
    s.ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capReadable, 6));
    EXPECT_EQ(s.closed.size(), 2);
    // Loss of power drops every link and reports the open ones.
    s.subscribe(3, 100);
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOff));
    // The two links lost above were already reported, so only central 3 adds to the count.
    EXPECT_EQ(s.closed.size(), 3);
    EXPECT_EQ(s.p.phase(), NearbyPeripheralPhase::of(NearbyPeripheralPhase::Kind::rebuildScheduled));
    // Pipes of an earlier adapter do nothing.
    s.p.tick();
    s.ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    s.opened[2]->send("old");
    EXPECT_EQ(s.opened[2]->buffered(), 0);
}

}  // namespace
