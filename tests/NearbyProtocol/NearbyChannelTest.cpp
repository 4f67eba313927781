/*
 * Drives the Mac and phone ends of a channel against each other and checks what messages,
 * refusals, timeouts and session ends turn into. Most tests send on one end, pump to carry the
 * bytes across, then take the results: a response becomes an outcome of the waiting request, while
 * a push or a request becomes an event. Taking empties the list, so earlier results must be taken
 * before a later check can be exact. Time moves only when a test advances it or passes another
 * value. Tests that need single chunks or an unfinished handshake work on a raw session pair
 * instead.
 */
#include "NearbyTestIds.h"
#include "NearbyProtocol/NearbyChannel.h"

#include "NearbyTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using nearbytest::id;

namespace {

using V = NearbyValue;
using M = NearbyAppMessage;
using Res = NearbyRequestResult;
using Ev = NearbyChannelEvent;


// The timestamp and body are fixed, so two calls with the same action give equal messages and a
// received request can be compared with a freshly built one.
QByteArray innerA2s(const QString& action = "app_get_data")
{
    return NearbyInner::encode(action, 1'700'000'000, V::mapOf({{"ids", V::array({V::str("x")})}}));
}

// Built by hand as a phone-to-Mac inner, whose header names the action under "from";
// NearbyInner::encode is used here for the Mac's direction.
QByteArray innerS2a(const QString& action = "app_get_data", V body = V::mapOf({{"ok", V::boolean(true)}}))
{
    return V::mapOf({{"header", V::mapOf({{"from", V::str(action)}, {"ts", V::uint(5)}})}, {"body", body}}).encode();
}

// The same letter gives the same request id, so sending req('a') twice is a duplicate.
M req(char c, const QString& action = "app_get_data") { return M::req(id(c), innerA2s(action), {}, false, nbtest::kBootId); }

struct Fixture {
    // Must stay declared before the channel pair: members are initialised in this order, and the
    // pair's initialiser already reads the clock through t().
    mvtest::VirtualClockScope clock;
    nbtest::ChannelPair c;
    explicit Fixture(quint64 idle = 30'000) : c(nbtest::channelPair(t(), idle))
    {
        EXPECT_EQ(c.mac->session().state(), NearbySessionState::established);
        // Draining the established event on both ends leaves later takeEvents calls with only what
        // the test caused. A default-constructed event equals the established one.
        EXPECT_EQ(c.mac->takeEvents(), QList<Ev>{Ev{}});  // established
        c.phone->takeEvents();
    }
    quint64 t() { return quint64(clock->nowMs()); }
    void pump() { c.pump(t()); }
};

TEST(NearbyChannel, RequestAndReplyAcrossTheWire)
{
    Fixture f;
    EXPECT_EQ(f.c.mac->rxDirection(), NearbyDirection::s2a);
    EXPECT_EQ(f.c.mac->txDirection(), NearbyDirection::a2s);
    EXPECT_EQ(f.c.mac->send(req('a'), f.t()), NearbySendResult::accepted);
    f.pump();
    const auto phoneEvents = f.c.phone->takeEvents();
    ASSERT_EQ(phoneEvents.size(), 1);
    EXPECT_EQ(phoneEvents[0].kind, Ev::Kind::message);
    EXPECT_EQ(*phoneEvents[0].message, req('a'));
    EXPECT_EQ(phoneEvents[0].inner->action, "app_get_data");

    const M resp = M::resp(id('a'), innerS2a(), {"attachment"});
    EXPECT_EQ(f.c.phone->send(resp, f.t()), NearbySendResult::accepted);
    f.pump();
    EXPECT_TRUE(f.c.mac->takeEvents().isEmpty());  // a response is an outcome, never an event
    const auto outcomes = f.c.mac->takeOutcomes();
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].reqId, id('a'));
    // The action comes from the request that was waiting under this id.
    EXPECT_EQ(outcomes[0].action, "app_get_data");
    EXPECT_EQ(outcomes[0].result, Res::response(resp, NearbyInner::decode(resp.inner, NearbyDirection::s2a)));

    // A push reaches the Mac as an event; a reply for nothing waiting is only counted.
    const M push = M::push(innerS2a("app_filekey_result"), {});
    EXPECT_EQ(f.c.phone->send(push, f.t()), NearbySendResult::accepted);
    // The phone's channel accepts a response to a request it never received; it is the Mac that
    // finds no match.
    EXPECT_EQ(f.c.phone->send(M::resp(id('q'), innerS2a(), {}), f.t()), NearbySendResult::accepted);
    f.pump();
    const auto macEvents = f.c.mac->takeEvents();
    ASSERT_EQ(macEvents.size(), 1);
    EXPECT_EQ(*macEvents[0].message, push);
    EXPECT_TRUE(f.c.mac->takeOutcomes().isEmpty());
    EXPECT_EQ(f.c.mac->requests().unmatchedResponses, 1);
}

TEST(NearbyChannel, SendRefusals)
{
    Fixture f;
    const auto queued = [&] { return f.c.mac->session().queuedItems(); };
    EXPECT_EQ(f.c.mac->send(req('a'), f.t()), NearbySendResult::accepted);
    // Taken after the accepted send, so the later comparisons show that refused messages leave
    // nothing in the session's queue.
    const auto before = queued();
    EXPECT_EQ(f.c.mac->send(req('a'), f.t()), NearbySendResult::rejected);  // still waiting
    EXPECT_EQ(queued(), before);
    EXPECT_EQ(f.c.mac->send(M::resp(id('b'), innerS2a(), {}), f.t()), NearbySendResult::rejected);  // wrong direction
    EXPECT_EQ(f.c.mac->send(M::req(id('b'), innerS2a(), {}, false, nbtest::kBootId), f.t()),
              NearbySendResult::rejected);  // inner of the wrong direction
    EXPECT_EQ(f.c.mac->send(M::req(QByteArray(15, 1), innerA2s(), {}, false, nbtest::kBootId), f.t()),
              NearbySendResult::rejected);
    // Uses the same id as the accepted list below. A refusal must not leave the id registered, or
    // that second send would be rejected as still waiting.
    EXPECT_EQ(f.c.mac->send(M::list(id('c'), innerA2s("file_list"), {{"\xff", id('v')}}), f.t()),
              NearbySendResult::rejected);  // does not encode
    EXPECT_EQ(queued(), before);
    EXPECT_EQ(f.c.mac->send(M::list(id('c'), innerA2s("file_list"), {{"n", id('v')}}), f.t()),
              NearbySendResult::accepted);

    // Answered but not yet taken: the id is still in use.
    f.c.mac->requests().recordResponse(id('a'), M::resp(id('a'), innerS2a(), {}),
                                       NearbyInner::decode(innerS2a(), NearbyDirection::s2a));
    EXPECT_EQ(f.c.mac->send(req('a'), f.t()), NearbySendResult::rejected);
    // Taking the outcome is what frees the id for the next send.
    f.c.mac->takeOutcomes();
    EXPECT_EQ(f.c.mac->send(req('a'), f.t()), NearbySendResult::accepted);

    // During the handshake nothing is registered.
    nbtest::Pair p = nbtest::makePair(0);
    // The handshake of this pair has not been pumped, so the session cannot carry data yet.
    NearbyChannel early(p.ap, 1000);
    EXPECT_EQ(early.send(req('z'), 0), NearbySendResult::notEstablished);
    EXPECT_TRUE(early.requests().waiting.isEmpty());
}

// Builds a request whose encoding has exactly `size` bytes.
M requestOfSize(qsizetype size)
{
    // The first attempt aims 200 bytes low to leave room for the other fields, then the attachment
    // grows by the measured gap: an encoding 48 bytes short gets 48 more. Callers assert the final
    // size, since a change in the width of a length field would break the sum.
    M m = M::req(id('L'), innerA2s(), {QByteArray(size - 200, 'r')}, false, nbtest::kBootId);
    m.raw[0].resize(m.raw[0].size() + (size - m.encode().size()), 'r');
    return m;
}

TEST(NearbyChannel, MessagesAtAndOverTheSizeLimit)
{
    Fixture f;
    // One byte over the limit of 4,456,448, which is 4.25 MiB.
    const M over = requestOfSize(4'456'449);
    ASSERT_EQ(over.encode().size(), 4'456'449);
    EXPECT_EQ(f.c.mac->send(over, f.t()), NearbySendResult::tooLarge);

    const M limit = requestOfSize(4'456'448);
    ASSERT_EQ(limit.encode().size(), 4'456'448);
    EXPECT_EQ(f.c.mac->send(limit, f.t()), NearbySendResult::accepted);
    // Taken by hand instead of pumped, so that the records can be counted. 275 of them means about
    // 16,200 message bytes each.
    const auto records = f.c.mac->session().takeOutgoing(f.t());
    EXPECT_EQ(records.size(), 275);
    for (const auto& r : records)
        f.c.phone->step(f.t(), r);
    const auto events = f.c.phone->takeEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(*events[0].message, limit);
}

TEST(NearbyChannel, ResumeIsAnsweredWithResumeGoneInTheSameStep)
{
    mvtest::VirtualClockScope clock;
    nbtest::Pair p = nbtest::establishedPair(0);
    // Clears the established event so that the final check can expect no events at all.
    p.ap->takePendingEvents();
    NearbyChannel mac(p.ap, 1000);
    // The phone side as raw session: it sends a resume as one chunked message.
    const QByteArray resume = M::resume(id('m'), 100, QByteArray(32, 'd')).encode();
    for (const auto& ch : NearbyReassembler::chunks(resume, id('x'), 0))
        ASSERT_EQ(p.safe->sendData(ch, 0), 0);
    for (const auto& u : p.safe->takeOutgoing(0))
        mac.step(0, u);
    // No further step runs before this, so the answer must have been queued by the step that
    // completed the resume.
    const auto out = p.ap->takeOutgoing(0);
    ASSERT_EQ(out.size(), 1);
    p.safe->takePendingEvents();
    p.safe->receive(out[0], 0);
    const auto events = p.safe->takePendingEvents();
    ASSERT_EQ(events.size(), 1);
    NearbyReassembler r;
    const auto whole = r.reassemble(events[0].data);
    ASSERT_TRUE(whole);
    EXPECT_EQ(M::decode(*whole, NearbyDirection::a2s).message, M::resumeGone(id('m')));
    // The channel handles a resume itself and does not pass it on as an event.
    EXPECT_TRUE(mac.takeEvents().isEmpty());
}

TEST(NearbyChannel, ResumeGoneForgetsAPartialMessage)
{
    nbtest::Pair p = nbtest::establishedPair(0);
    NearbyChannel mac(p.ap, 1000);
    const QByteArray big = M::push(innerS2a(), {QByteArray(20'000, 'p')}).encode();
    const auto chunks = NearbyReassembler::chunks(big, id('g'), 0);
    // Opens message g on the Mac and leaves it partial. The resumeGone travels under its own chunk
    // id h but names g, so it drops that partial. Had the partial survived, the next chunk would
    // continue it and the session would not fail.
    p.safe->sendData(chunks[0], 0);
    for (const auto& ch : NearbyReassembler::chunks(M::resumeGone(id('g')).encode(), id('h'), 0))
        p.safe->sendData(ch, 0);
    p.safe->sendData(chunks[1], 0);  // its first half is gone: an out-of-place chunk
    for (const auto& u : p.safe->takeOutgoing(0))
        mac.step(0, u);
    EXPECT_EQ(p.ap->endReason(), NearbyEndReason::failed(NearbyFailure::chunkViolation));
}

// With a 30 s limit, the push at 20 s restarts the wait of both requests. At 49.999 s nothing has
// expired; at 50 s both have, although they were sent at 0 s.
TEST(NearbyChannel, IdleTimeoutsOnVirtualTimeAndProgress)
{
    Fixture f(30'000);
    f.c.mac->send(req('a'), f.t());
    f.c.mac->send(req('b', "file_req_enc_data"), f.t());
    f.pump();
    f.clock->advance(20'000);
    f.c.phone->send(M::push(innerS2a("app_filekey_result"), {}), f.t());  // data keeps every request alive
    f.pump();
    f.clock->advance(29'999);
    f.c.mac->step(f.t());
    EXPECT_TRUE(f.c.mac->takeOutcomes().isEmpty());
    f.clock->advance(1);
    f.c.mac->step(f.t());
    const auto outcomes = f.c.mac->takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[0].result, Res::timedOut(std::nullopt));
    // A timed-out file request names a cancel action, while app_get_data above has none.
    EXPECT_EQ(outcomes[1].result, Res::timedOut(QString("file_req_enc_data_cancel")));
}

TEST(NearbyChannel, SessionEndsBecomeRequestResults)
{
    struct Case {
        const char* name;
        std::function<void(Fixture&)> end;
        Res expected;
        bool eventsKept;
        NearbyEndStrength strength;
    };
    const Case cases[] = {
        {"phone closes", [](Fixture& f) {
             f.c.phone->session().close(f.t());
             f.pump();
         },
         Res::of(Res::Kind::sessionEnded), true, NearbyEndStrength::normal},
        {"Mac closes", [](Fixture& f) { f.c.mac->session().close(f.t()); }, Res::of(Res::Kind::sessionEnded), true,
         NearbyEndStrength::normal},
        {"idle timeout", [](Fixture& f) {
             // The session's own idle limit ends it here; the request limit of 1,000 s is still
             // far off.
             f.clock->advance(120'000);
             f.c.mac->step(f.t());
         },
         Res::of(Res::Kind::sessionEnded), false, NearbyEndStrength::timeout},
        {"bad chunk", [](Fixture& f) {
             // Goes straight to the session and skips the chunking, so the Mac receives valid
             // session data that is not a chunk.
             f.c.phone->session().sendData(V::mapOf({{"x", V::null()}}).encode(), f.t());
             f.pump();
         },
         Res::failed(NearbyFailure::malformed), false, NearbyEndStrength::failure},
        {"turned off", [](Fixture& f) {
             // Moving the shared generation on makes the existing session outdated, which the Mac
             // notices at its next step.
             f.c.sessions.generation->current += 1;
             f.c.mac->step(f.t());
         },
         Res::of(Res::Kind::turnedOff), false, NearbyEndStrength::turnedOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A request timeout this long cannot produce the outcome before the session's end does.
        Fixture f(1'000'000);
        f.c.mac->send(req('a'), f.t());
        // Leaves an untaken event on the Mac, so the check on kept events has something to keep or
        // drop.
        f.c.phone->send(M::push(innerS2a("app_filekey_result"), {}), f.t());
        f.pump();
        c.end(f);
        // After "Mac closes" nothing steps the channel, so the end is applied here. In the other
        // cases a step has already run, and applying again must add no second outcome.
        f.c.mac->applyEndStrength();
        EXPECT_EQ(f.c.mac->appliedStrength(), c.strength);
        const auto outcomes = f.c.mac->takeOutcomes();
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].result, c.expected);
        EXPECT_EQ(!f.c.mac->takeEvents().isEmpty(), c.eventsKept);
        EXPECT_EQ(f.c.mac->send(req('n'), f.t()), NearbySendResult::notEstablished);
    }
}

TEST(NearbyChannel, StrongerEndsApplyOnTopAndOnlyOnce)
{
    Fixture f(1'000'000);
    f.c.mac->send(req('a'), f.t());
    f.pump();
    // The response is queued ahead of the close and both cross in one pump, so the request is
    // answered before the session ends.
    f.c.phone->send(M::resp(id('a'), innerS2a(), {}), f.t());
    f.c.phone->session().close(f.t());
    f.pump();
    EXPECT_EQ(f.c.mac->appliedStrength(), NearbyEndStrength::normal);
    const auto events = f.c.mac->takeEvents();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, Ev::Kind::closed);
    EXPECT_EQ(f.c.mac->requests().outcomes.value(0).result.kind, Res::Kind::response);  // kept by a normal end
    f.c.mac->applyEndStrength();
    EXPECT_EQ(f.c.mac->requests().outcomes.value(0).result.kind, Res::Kind::response);
    // A stronger end still applies after a normal one and replaces even the response that was
    // waiting to be taken.
    f.c.sessions.generation->current += 1;
    f.c.mac->step(f.t());
    EXPECT_EQ(f.c.mac->appliedStrength(), NearbyEndStrength::turnedOff);
    EXPECT_EQ(f.c.mac->takeOutcomes().value(0).result, Res::of(Res::Kind::turnedOff));
}

TEST(NearbyChannel, DroppingTheChannelDetachesItFromTheSession)
{
    nbtest::Pair p = nbtest::makePair(0);
    {
        // The channel dies at the closing brace while the pair keeps the session alive, so the
        // handshake below runs without a channel.
        NearbyChannel c(p.ap, 1000);
    }
    nbtest::pump(*p.ap, *p.safe, 0);  // would call a dead sink if it were still installed
    // With no channel attached, the event stays in the session's own pending list.
    EXPECT_EQ(p.ap->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::establishedEvent()});
}

}  // namespace
