/*
 * Checks the bridge that turns plain request values into NearbyValue and turns an encoded reply,
 * together with its list of raw attachments, into the message handed on. Replies are built by one
 * helper and passed through kpsMessage, then decoded again so that the tests compare values
 * instead of bytes. The violation helper separates a placeholder refusal from other errors. The
 * size test depends on exact MessagePack byte counts, so a change to the reply helper's header
 * also changes the padding it works out.
 */
#include "NearbyProtocol/NearbyKpsBridge.h"
#include "NearbyProtocol/NearbyMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using V = NearbyValue;
namespace B = NearbyKpsBridge;

QByteArray reply(const V& body, const QString& action = "file_req_enc_data", qint64 ts = 42)
{
    return V::mapOf({{"header", V::mapOf({{"from", V::str(action)}, {"ts", V::integer(ts)}})}, {"body", body}}).encode();
}

// Only RawPlaceholderViolation counts as a violation. Another exception type is not caught here
// and fails the calling test, so a true result can't come from an unrelated decoding error.
bool violates(const QByteArray& inner, const QList<QByteArray>& raw)
{
    try {
        B::kpsMessage(inner, raw);
        return false;
    } catch (const B::RawPlaceholderViolation&) {
        return true;
    }
}

// Wraps the integer 1 in the given number of arrays, so the integer itself sits exactly that many
// levels below the top value.
PlainValue nestedList(int levels)
{
    PlainValue v = 1;
    for (int i = 0; i < levels; ++i)
        v = PlainArray{v};
    return v;
}

TEST(NearbyKpsBridge, RequestValues)
{
    EXPECT_EQ(B::nearbyValue(PlainValue(-1)).kind(), V::Kind::NegInt);
    EXPECT_EQ(B::nearbyValue(PlainValue(0)).kind(), V::Kind::UInt);
    // 2^63 is one more than the largest signed 64-bit integer, so this fails if unsigned input is
    // ever routed through a signed type.
    EXPECT_EQ(B::nearbyValue(PlainValue(quint64(1) << 63)), V::uint(quint64(1) << 63));
    // 1.5 has an exact binary form in both float and double, so widening the float leaves nothing
    // to round and plain equality holds.
    EXPECT_EQ(B::nearbyValue(PlainValue(1.5f)), V::float64(1.5));
    EXPECT_EQ(B::nearbyValue(PlainValue("é")), V::str(QString::fromUtf8("é")));
    EXPECT_EQ(B::nearbyValue(PlainValue(QByteArray("b"))), V::bin("b"));
    EXPECT_EQ(B::nearbyValue(PlainValue(nullptr)), V::null());
    EXPECT_EQ(B::nearbyValue(PlainMap{{"k", true}}), V::mapOf({{"k", V::boolean(true)}}));
    for (const PlainValue& bad : {PlainValue(std::nan("")), PlainValue(std::numeric_limits<double>::infinity()),
                                  PlainValue(std::numeric_limits<float>::infinity()), PlainValue(PlainOpaque{"Date"})})
        EXPECT_THROW(B::nearbyValue(bad), B::UnsupportedValue);
    // The deepest value 32 levels below the top converts; one more does not.
    EXPECT_NO_THROW(B::nearbyValue(nestedList(32)));
    EXPECT_THROW(B::nearbyValue(nestedList(33)), B::UnsupportedValue);

    EXPECT_TRUE(B::rawList(std::nullopt).isEmpty());
    // The empty byte array stays in the list as an entry. Dropping it would shift the later
    // positions, and placeholders refer to attachments by position.
    EXPECT_EQ(B::rawList(PlainArray{QByteArray("a"), QByteArray()}), QList<QByteArray>({"a", ""}));
    EXPECT_THROW(B::rawList(PlainArray{QByteArray("a"), "text"}), B::UnsupportedValue);
}

TEST(NearbyKpsBridge, RepliesResolvePlaceholders)
{
    // The key data_enc__ with value 0 becomes data_enc holding attachment 0, "abc". The suffix is
    // what marks a placeholder, so the ordinary integer under n passes through unchanged.
    const QByteArray out = B::kpsMessage(reply(V::mapOf({{"data_enc__", V::uint(0)}, {"n", V::uint(3)}})), {"abc"});
    EXPECT_EQ(V::decode(out), V::mapOf({{"header", V::mapOf({{"from", V::str("file_req_enc_data")}, {"ts", V::uint(42)}})},
                                        {"body", V::mapOf({{"data_enc", V::bin("abc")}, {"n", V::uint(3)}})}}));
    // Nested placeholders, one attachment named twice, unnamed attachments ignored.
    const V nested = V::mapOf({{"items", V::array({V::mapOf({{"k__", V::uint(1)}}), V::mapOf({{"k__", V::uint(1)}})})}});
    // Both items name index 1, so each receives "one", while "zero" and "two" appear nowhere in
    // the result. The timestamp of -3 also covers a negative header value.
    const V resolved = V::decode(B::kpsMessage(reply(nested, "app_get_data", -3), {"zero", "one", "two"}));
    EXPECT_EQ(*resolved.find("body"),
              V::mapOf({{"items", V::array({V::mapOf({{"k", V::bin("one")}}), V::mapOf({{"k", V::bin("one")}})})}}));
    EXPECT_EQ(*resolved.find("header")->find("ts"), V::negInt(-3));
    // Without placeholders the body comes back as it was.
    const V plain = V::mapOf({{"a", V::str("x")}, {"b", V::array({V::uint(1)})}});
    EXPECT_EQ(*V::decode(B::kpsMessage(reply(plain), {})).find("body"), plain);
}

TEST(NearbyKpsBridge, PlaceholderViolations)
{
    struct Case {
        const char* name;
        V body;
        QList<QByteArray> raw;
    };
    // Each body breaks a single rule. With one attachment the only valid index is 0, so index 1 is
    // already out of range. In the last case, resolving the placeholder would produce a second
    // data_enc next to the existing one.
    const Case cases[] = {
        {"no attachments", V::mapOf({{"data_enc__", V::uint(0)}}), {}},
        {"index out of range", V::mapOf({{"data_enc__", V::uint(1)}}), {"a"}},
        {"text index", V::mapOf({{"data_enc__", V::str("0")}}), {"a"}},
        {"negative index", V::mapOf({{"data_enc__", V::negInt(-1)}}), {"a"}},
        {"key of only the suffix", V::mapOf({{"__", V::uint(0)}}), {"a"}},
        {"field beside its placeholder", V::mapOf({{"data_enc", V::bin("x")}, {"data_enc__", V::uint(0)}}), {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(violates(reply(c.body), c.raw));
    }
    EXPECT_THROW(B::kpsMessage(reply(V::array({})), {}), NearbyError);  // body not a map
    EXPECT_THROW(B::kpsMessage(NearbyInner::encode("a", 1, V::mapOf({})), {}), NearbyError);  // "to", not "from"
}

TEST(NearbyKpsBridge, RunningSizeLimit)
{
    // A reply of exactly the limit passes the first test; a placeholder that grows the message
    // by 2 bytes breaks it, one naming an empty attachment shrinks it.
    auto sized = [](qsizetype total) {
        // The first body is only a probe: its encoded size shows how far the guess of total - 100
        // padding bytes is off. If the probe comes out 37 bytes short, the second body gets 37
        // more padding bytes. This works while both paddings need a length header of the same
        // width.
        V body = V::mapOf({{"pad", V::bin(QByteArray(total - 100, 'p'))}, {"data_enc__", V::uint(0)}});
        QByteArray bytes = reply(body);
        body = V::mapOf({{"pad", V::bin(QByteArray(total - 100 + (total - bytes.size()), 'p'))}, {"data_enc__", V::uint(0)}});
        return reply(body);
    };
    const QByteArray atLimit = sized(B::sizeLimit);
    // Confirms the padding arithmetic first, since the one-byte margins below mean nothing unless
    // the reply is exactly at the limit.
    ASSERT_EQ(atLimit.size(), B::sizeLimit);
    // The placeholder entry takes 12 bytes, 11 for the key and 1 for the index. Its replacement
    // takes 9 for the shorter key plus 2 for the binary header and 3 for "abc", which makes 14.
    EXPECT_TRUE(violates(atLimit, {"abc"}));
    EXPECT_FALSE(violates(atLimit, {""}));
    EXPECT_FALSE(violates(atLimit, {"a"}));  // same size as the placeholder it replaces
    // Resolving to an empty attachment saves one byte, so the finished message would fit the limit
    // exactly. It is still refused, which shows that the incoming size is tested before any
    // placeholder is resolved.
    EXPECT_TRUE(violates(sized(B::sizeLimit + 1), {""}));
}

TEST(NearbyKpsBridge, CancelBodyAndActionSets)
{
    // Only ids is carried over into the cancel body, and other fields are dropped. A body without
    // ids, or one that is not a map, gives an empty result instead of an exception.
    EXPECT_EQ(B::cancelBody(V::mapOf({{"ids", V::array({V::str("1")})}, {"other", V::null()}})),
              V::mapOf({{"ids", V::array({V::str("1")})}}));
    EXPECT_FALSE(B::cancelBody(V::mapOf({{"id", V::null()}})));
    EXPECT_FALSE(B::cancelBody(V::array({})));
    EXPECT_TRUE(B::isNearbyAction("file_req_enc_data_cancel"));
    EXPECT_FALSE(B::isNearbyAction("file_update"));
    EXPECT_TRUE(B::isNearbyPushAction("app_filekey_result"));
    EXPECT_FALSE(B::isNearbyPushAction("app_updated"));
}

}  // namespace
