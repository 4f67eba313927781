/*
 * Follows requests from registration to their single outcome: a response, a timeout, a cancel or
 * the end of the session. A request sits in `waiting` until one of these moves it to `outcomes`,
 * where it stays until takeOutcomes() collects it; its id cannot be used again before that. Time
 * is passed in as plain numbers, so the limits are tested to the millisecond. finishAll() ends
 * what is waiting and may also rewrite outcomes that nobody has taken yet.
 */
#include "NearbyTestIds.h"
#include "NearbyProtocol/NearbyRequestTable.h"

#include <gtest/gtest.h>

using nearbytest::id;

namespace {

using Res = NearbyRequestResult;
using K = Res::Kind;


NearbyAppMessage respFor(const QByteArray& reqId)
{
    const QByteArray inner =
        NearbyInner::encode("app_get_data", 1, NearbyValue::mapOf({}));  // shape only; the table never reads it
    return NearbyAppMessage::resp(reqId, inner, {});
}

NearbyInner someInner() { return NearbyInner{"app_get_data", NearbyValue::uint(1), NearbyValue::mapOf({})}; }

TEST(NearbyRequestTable, ExpiryAtTheBoundaryInIdOrderWithCancelActions)
{
    // The idle limit is 1,000. Both requests start at 100, so at 1,099 they have been idle for 999
    // and stay; at 1,100 the limit is reached and both end.
    NearbyRequestTable t(1000);
    // 'b' is registered before 'a' on purpose: the outcomes below come in id order, not in order
    // of registration.
    ASSERT_TRUE(t.registerRequest(id('b'), "file_req_enc_data", 100));
    ASSERT_TRUE(t.registerRequest(id('a'), "app_get_data", 100));
    t.expire(1099);
    EXPECT_TRUE(t.outcomes.isEmpty());
    t.expire(50);  // a clock behind the last progress counts as no idle time
    EXPECT_TRUE(t.outcomes.isEmpty());
    t.expire(1100);
    ASSERT_EQ(t.outcomes.size(), 2);
    // Of these two actions, only file_req_enc_data has a cancel action to go with its timeout.
    EXPECT_EQ(t.outcomes[0], (NearbyRequestOutcome{id('a'), "app_get_data", Res::timedOut(std::nullopt)}));
    EXPECT_EQ(t.outcomes[1],
              (NearbyRequestOutcome{id('b'), "file_req_enc_data", Res::timedOut(QString("file_req_enc_data_cancel"))}));
    EXPECT_TRUE(t.waiting.isEmpty());

    // With a limit of 0 a request ends at the very time it was registered.
    NearbyRequestTable zero(0);
    zero.registerRequest(id('x'), "a", 500);
    zero.expire(500);
    EXPECT_EQ(zero.outcomes.size(), 1);

    // A shorter id that is a prefix of another sorts first.
    NearbyRequestTable prefix(0);
    prefix.registerRequest("ab", "a", 0);
    prefix.registerRequest("a", "a", 0);
    prefix.expire(0);
    EXPECT_EQ(prefix.outcomes[0].reqId, QByteArray("a"));
}

TEST(NearbyRequestTable, ProgressKeepsEveryWaitingRequestAlive)
{
    NearbyRequestTable t(1000);
    t.registerRequest(id('a'), "x", 0);
    t.registerRequest(id('b'), "y", 0);
    // One call moves the start of idle time for both requests: 1,800 − 900 is still under the
    // limit, 1,900 − 900 reaches it.
    t.noteProgress(900);
    t.expire(1800);
    EXPECT_TRUE(t.outcomes.isEmpty());
    t.expire(1900);
    EXPECT_EQ(t.outcomes.size(), 2);
}

TEST(NearbyRequestTable, RegistrationResponsesAndCancel)
{
    NearbyRequestTable t(1000);
    EXPECT_TRUE(t.registerRequest(id('a'), "x", 0));
    EXPECT_FALSE(t.registerRequest(id('a'), "x", 0));  // still waiting
    EXPECT_TRUE(t.recordResponse(id('a'), respFor(id('a')), someInner()));
    EXPECT_FALSE(t.registerRequest(id('a'), "x", 0));  // outcome not yet taken
    // Taking the outcomes is what frees the id, as the registration after it shows.
    const auto taken = t.takeOutcomes();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].result, Res::response(respFor(id('a')), someInner()));
    EXPECT_EQ(taken[0].action, "x");
    EXPECT_TRUE(t.registerRequest(id('a'), "x", 0));

    EXPECT_TRUE(t.cancel(id('a')));
    EXPECT_FALSE(t.cancel(id('a')));
    // A cancel is recorded as an outcome like the others, so the request still ends exactly once.
    EXPECT_EQ(t.outcomes.last().result, Res::of(K::cancelled));

    // A response after the request ended only counts as unmatched.
    EXPECT_FALSE(t.recordResponse(id('a'), respFor(id('a')), someInner()));
    EXPECT_FALSE(t.recordResponse(id('z'), respFor(id('z')), someInner()));
    // One for the cancelled id and one for an id that was never registered. Neither adds an
    // outcome.
    EXPECT_EQ(t.unmatchedResponses, 2);
    EXPECT_EQ(t.outcomes.size(), 1);
}

TEST(NearbyRequestTable, FinishAllReRanksOutcomesNotYetTaken)
{
    // Differs from failedOther in its failure, so the results show whether an outcome was replaced
    // by `given` or kept.
    const Res given = Res::failed(NearbyFailure::recordAuth);
    const Res response = Res::response(respFor(id('r')), someInner());
    const Res timedOutWithCancel = Res::timedOut(QString("c"));
    const Res timedOutPlain = Res::timedOut(std::nullopt);
    const Res failedOther = Res::failed(NearbyFailure::malformed);
    const Res sessionEnded = Res::of(K::sessionEnded);
    const Res turnedOff = Res::of(K::turnedOff);
    const Res cancelled = Res::of(K::cancelled);
    struct Case {
        NearbyEndStrength strength;
        std::vector<Res> before, after;
    };
    const std::vector<Res> all = {response, timedOutWithCancel, failedOther, sessionEnded, turnedOff, cancelled};
    // The stronger the end, the more untaken outcomes it replaces with `given`. A timeout end
    // replaces responses and session ends, a failure also timeouts, and turnedOff also other
    // failures. Outcomes already turned off or cancelled stay in each case, and a timeout that is
    // kept loses its cancel action.
    const Case cases[] = {
        {NearbyEndStrength::normal, all, {response, timedOutPlain, failedOther, sessionEnded, turnedOff, cancelled}},
        {NearbyEndStrength::none, all, {response, timedOutPlain, failedOther, sessionEnded, turnedOff, cancelled}},
        {NearbyEndStrength::timeout, all, {given, timedOutPlain, failedOther, given, turnedOff, cancelled}},
        {NearbyEndStrength::failure, all, {given, given, failedOther, given, turnedOff, cancelled}},
        {NearbyEndStrength::turnedOff, all, {given, given, given, given, turnedOff, cancelled}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.strength));
        NearbyRequestTable t(1000);
        for (std::size_t i = 0; i < c.before.size(); ++i)
            t.outcomes.append({id(char('a' + i)), "act", c.before[i]});
        // Registered in reverse so that the id order checked below cannot come about by chance.
        t.registerRequest(id('z'), "w", 0);
        t.registerRequest(id('y'), "w", 0);
        t.finishAll(given, c.strength);
        // The six earlier outcomes keep their places, and the two waiting requests are added after
        // them.
        ASSERT_EQ(t.outcomes.size(), qsizetype(c.after.size() + 2));
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(t.outcomes[qsizetype(i)].result, c.after[i]) << i;
            EXPECT_EQ(t.outcomes[qsizetype(i)].reqId, id(char('a' + i)));
        }
        EXPECT_EQ(t.outcomes[qsizetype(c.after.size())].reqId, id('y'));  // waiting ones end in id order
        EXPECT_EQ(t.outcomes.last().result, given);
        EXPECT_TRUE(t.waiting.isEmpty());
    }
    EXPECT_EQ(nearbyEndStrengthFromRaw(4), NearbyEndStrength::turnedOff);
    // A raw value beyond the last strength gives nothing, not a cast to an unnamed one.
    EXPECT_FALSE(nearbyEndStrengthFromRaw(5));
}

}  // namespace
