/*
 * Checks the outer app messages and the inner message they carry, both as exact bytes and through
 * decoding in a given direction. Helpers assemble a valid message as a list of pairs, alter one
 * entry and encode it through the value codec, which bypasses the message builders and so can
 * produce messages those would not. Decoding reads the outer map and, for the kinds that have one,
 * the inner bytes in the same direction. Refusals are expected to carry the malformed failure. The
 * tables name each case, so a failing row can be found from its trace.
 */
#include "NearbyProtocol/NearbyMessages.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using V = NearbyValue;
using M = NearbyAppMessage;
using D = NearbyDirection;

// Serves as request id, boot id, message id and manifest value alike, since all of these must be
// 16 bytes long.
const QByteArray id16(16, '\x11');

// The direction decides the header key that holds the action: "to" for a2s and "from" for s2a.
// Decoding the result in the opposite direction must therefore fail.
QByteArray inner(D dir, const QString& action = "app_get_data", qint64 ts = 1'700'000'000)
{
    const V header = V::mapOf({{"ts", V::integer(ts)}, {dir == D::a2s ? "to" : "from", V::str(action)}});
    return V::mapOf({{"header", header}, {"body", V::mapOf({{"ids", V::array({})}})}}).encode();
}

// The wire map of a message kind, from pairs, written through the codec (so only the rule under
// test is broken).
QByteArray wire(const std::vector<std::pair<QString, V>>& pairs) { return V::mapOf(pairs).encode(); }

// A request that the reader accepts as it stands. The refusal cases start from it, so a refusal
// can be put down to the one entry that was changed.
std::vector<std::pair<QString, V>> reqPairs()
{
    return {{"kind", V::str("req")},          {"req_id", V::bin(id16)}, {"inner", V::bin(inner(D::a2s))},
            {"raw", V::array({V::bin("r")})}, {"resend", V::boolean(false)}, {"boot_id", V::bin(id16)}};
}

// Replaces the entry with the given key, removes it when the value is nullopt, or appends it when
// the key is absent. Appending reads the optional directly, so nullopt may only be passed for a
// key that is present. The list is taken by value, which leaves the caller's copy unchanged.
std::vector<std::pair<QString, V>> with(std::vector<std::pair<QString, V>> pairs, const QString& key,
                                        std::optional<V> value)
{
    for (auto it = pairs.begin(); it != pairs.end(); ++it) {
        if (it->first == key) {
            if (value)
                it->second = *value;
            else
                pairs.erase(it);
            // Returning here also matters for the removal branch, because erase invalidates the
            // iterator and the loop could not go on with it.
            return pairs;
        }
    }
    pairs.emplace_back(key, *value);
    return pairs;
}

// Besides reporting acceptance, this checks that a refusal carries the malformed failure, so each
// false result in the tables covers the failure code as well.
bool reads(const QByteArray& bytes, D dir)
{
    try {
        M::decode(bytes, dir);
        return true;
    } catch (const NearbyError& e) {
        EXPECT_EQ(e.failure(), NearbyFailure::malformed);
        return false;
    }
}

// Keeps the entries in the order given, without sorting or merging equal names. The cases with
// duplicate and misordered names depend on that.
V manifest(std::vector<std::pair<QByteArray, QByteArray>> entries)
{
    V::Array items;
    for (const auto& [n, v] : entries)
        items.push_back(V::array({V::str(n), V::bin(v)}));
    return V::array(items);
}

TEST(NearbyMessages, KnownEncodings)
{
    const QByteArray gone = M::resumeGone(id16).encode();
    EXPECT_EQ(gone, mvtest::hex("82 a4") + "kind" + mvtest::hex("ab") + "resume_gone" + mvtest::hex("a6") + "msg_id" +
                        mvtest::hex("c4 10") + id16);
    // The total adds up as 1 byte for the map header, 5 for "kind", 12 for "resume_gone", 7 for
    // "msg_id", 2 for the binary header and 16 for the id.
    EXPECT_EQ(gone.size(), 43);

    const QByteArray req = M::req(id16, inner(D::a2s), {"r"}, false, id16).encode();
    const V v = V::decode(req);
    QStringList keys;
    for (const auto& e : v.mapEntries())
        keys << QString::fromUtf8(e.key);
    // The keys come out in byte order, which makes the encoding of a message independent of the
    // order in which its fields were written.
    EXPECT_EQ(keys, QStringList({"boot_id", "inner", "kind", "raw", "req_id", "resend"}));

    // "body" precedes "header" and "to" precedes "ts" because of the same byte ordering.
    // 1,700,000,000 is 0x6553F100, which needs the 32-bit unsigned form introduced by ce.
    EXPECT_EQ(NearbyInner::encode("a", 1'700'000'000, V::mapOf({})), mvtest::hex("82 a4") + "body" + mvtest::hex("80 a6") +
                                                                          "header" + mvtest::hex("82 a2") + "to" +
                                                                          mvtest::hex("a1") + "a" + mvtest::hex("a2") +
                                                                          "ts" + mvtest::hex("ce 65 53 f1 00"));
    // -1 fits the single-byte negative form, so 0xFF follows the key directly without a separate
    // type byte.
    EXPECT_TRUE(NearbyInner::encode("a", -1, V::mapOf({})).contains(QByteArray("ts") + char(0xFF)));
}

TEST(NearbyMessages, EveryKindRoundTripsInItsDirections)
{
    struct Case {
        const char* name;
        M message;
        bool a2s, s2a;
    };
    // The two flags state which directions must accept the encoded message. The inner header has
    // to match the outer direction, and a list is given the file_list action because the reader
    // refuses a list with another one.
    const Case cases[] = {
        {"req", M::req(id16, inner(D::a2s), {"x", ""}, true, id16), true, false},
        {"list", M::list(id16, inner(D::a2s, "file_list"), {{"a", id16}, {"b", id16}}), true, false},
        {"resp", M::resp(id16, inner(D::s2a), {}), false, true},
        {"push", M::push(inner(D::s2a, "app_filekey_result"), {"blob"}), false, true},
        {"resume", M::resume(id16, 16256, QByteArray(32, 'd')), true, true},
        {"resume_gone", M::resumeGone(id16), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = c.message.encode();
        EXPECT_EQ(reads(bytes, D::a2s), c.a2s);
        EXPECT_EQ(reads(bytes, D::s2a), c.s2a);
        // Kinds valid both ways are decoded as a2s here. The other direction has already been
        // covered by the two reads checks.
        const auto decoded = M::decode(bytes, c.a2s ? D::a2s : D::s2a);
        EXPECT_EQ(decoded.message, c.message);
        // The two resume kinds refer to a message by id and carry no inner bytes, so decoding must
        // leave the inner part unset for them.
        const bool hasInner = c.message.kind != M::Kind::resume && c.message.kind != M::Kind::resumeGone;
        EXPECT_EQ(decoded.inner.has_value(), hasInner);
        if (hasInner) {
            // Compares the inner part returned with the outer message against a separate decode of
            // the same bytes, so the two ways of reading it can't drift apart.
            EXPECT_EQ(*decoded.inner, NearbyInner::decode(c.message.inner, c.a2s ? D::a2s : D::s2a));
        }
    }
    const auto r = M::decode(cases[0].message.encode(), D::a2s);
    // The empty second attachment must survive the round trip as an entry of its own, since
    // dropping it would change the list's length.
    EXPECT_EQ(r.message.raw, QList<QByteArray>({"x", ""}));
    EXPECT_TRUE(r.message.resend);
    EXPECT_EQ(r.inner->action, "app_get_data");
    EXPECT_EQ(r.inner->ts, V::uint(1'700'000'000));
}

TEST(NearbyMessages, ReaderRefusesBrokenRules)
{
    const auto base = reqPairs();
    // Builds a list message around the given manifest. The action is a parameter so that the last
    // case can pair a valid manifest with the wrong action.
    auto listPairs = [](V man, QString action = "file_list") {
        return std::vector<std::pair<QString, V>>{{"kind", V::str("list")},
                                                  {"req_id", V::bin(id16)},
                                                  {"inner", V::bin(inner(D::a2s, action))},
                                                  {"manifest", man}};
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    // Accepted rows sit beside refused ones to pin the limits. Ids must be exactly 16 bytes, so 15
    // and 17 both fail. Manifest names may have 1 to 64 bytes and must rise strictly in byte
    // order, so "a" twice fails just as "b" before "a" does. An empty raw list or an empty
    // manifest is fine, but leaving out a required key is not.
    const Case cases[] = {
        {"good req", wire(base), true},
        {"extra key", wire(with(base, "extra", V::null())), false},
        {"without resend", wire(with(base, "resend", std::nullopt)), false},
        {"req_id of 15", wire(with(base, "req_id", V::bin(QByteArray(15, 1)))), false},
        {"req_id of 17", wire(with(base, "req_id", V::bin(QByteArray(17, 1)))), false},
        {"empty raw", wire(with(base, "raw", V::array({}))), true},
        {"raw holding an integer", wire(with(base, "raw", V::array({V::uint(1)}))), false},
        {"inner not readable", wire(with(base, "inner", V::bin("xx"))), false},
        {"inner for the other direction", wire(with(base, "inner", V::bin(inner(D::s2a)))), false},
        {"no kind", wire(with(base, "kind", std::nullopt)), false},
        {"kind as bin", wire(with(base, "kind", V::bin("req"))), false},
        {"unknown kind", wire(with(base, "kind", V::str("ping"))), false},
        {"not a map", V::array({}).encode(), false},
        {"digest of 31", wire({{"kind", V::str("resume")}, {"msg_id", V::bin(id16)}, {"offset", V::uint(0)},
                               {"digest", V::bin(QByteArray(31, 0))}}),
         false},
        {"negative offset", wire({{"kind", V::str("resume")}, {"msg_id", V::bin(id16)}, {"offset", V::negInt(-1)},
                                  {"digest", V::bin(QByteArray(32, 0))}}),
         false},
        {"empty manifest", wire(listPairs(manifest({}))), true},
        {"manifest with equal names", wire(listPairs(manifest({{"a", id16}, {"a", id16}}))), false},
        {"manifest out of byte order", wire(listPairs(manifest({{"b", id16}, {"a", id16}}))), false},
        {"manifest name of 64 bytes", wire(listPairs(manifest({{QByteArray(64, 'n'), id16}}))), true},
        {"manifest name of 65 bytes", wire(listPairs(manifest({{QByteArray(65, 'n'), id16}}))), false},
        {"manifest empty name", wire(listPairs(manifest({{"", id16}}))), false},
        {"manifest value of 15", wire(listPairs(manifest({{"a", QByteArray(15, 0)}}))), false},
        {"list of another action", wire(listPairs(manifest({}), "file_req_enc_data")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reads(c.bytes, D::a2s), c.accepted);
    }
}

TEST(NearbyMessages, InnerRules)
{
    // Writes the header pairs as given instead of using NearbyInner::encode, so that headers with
    // extra keys, wrong types or the other direction can be produced.
    auto build = [](std::vector<std::pair<QString, V>> header, V body = V::mapOf({})) {
        return V::mapOf({{"header", V::mapOf(header)}, {"body", body}}).encode();
    };
    // One scalar that takes four bytes in UTF-8 and two code units in a QString, which lets the
    // length cases tell apart the possible ways of counting.
    const QString scalar = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        const char* name;
        QByteArray bytes;
        D dir;
        bool accepted;
    };
    // The action limit counts Unicode scalars. 64 of the four-byte scalars come to 256 bytes and
    // 128 QString units and are accepted, while 65 plain letters are refused although they are far
    // shorter in bytes. A timestamp may be negative but must be an integer, so 1.0 as a float
    // fails.
    const Case cases[] = {
        {"request", build({{"ts", V::uint(1)}, {"to", V::str("a")}}), D::a2s, true},
        {"reply", build({{"ts", V::uint(1)}, {"from", V::str("a")}}), D::s2a, true},
        {"negative ts", build({{"ts", V::negInt(-5)}, {"to", V::str("a")}}), D::a2s, true},
        {"to read as s2a", build({{"ts", V::uint(1)}, {"to", V::str("a")}}), D::s2a, false},
        {"third header key", build({{"ts", V::uint(1)}, {"to", V::str("a")}, {"x", V::null()}}), D::a2s, false},
        {"ts as float", build({{"ts", V::float64(1)}, {"to", V::str("a")}}), D::a2s, false},
        {"body an array", build({{"ts", V::uint(1)}, {"to", V::str("a")}}, V::array({})), D::a2s, false},
        {"empty action", build({{"ts", V::uint(1)}, {"to", V::str("")}}), D::a2s, false},
        {"64 four-byte scalars", build({{"ts", V::uint(1)}, {"to", V::str(scalar.repeated(64))}}), D::a2s, true},
        {"65 scalars", build({{"ts", V::uint(1)}, {"to", V::str(QString(65, 'a'))}}), D::a2s, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        try {
            NearbyInner::decode(c.bytes, c.dir);
        } catch (const NearbyError& e) {
            EXPECT_EQ(e.failure(), NearbyFailure::malformed);
            ok = false;
        }
        EXPECT_EQ(ok, c.accepted);
    }
}

TEST(NearbyMessages, EqualityIsByEncoding)
{
    M bad = M::req(id16, "i", {}, false, id16);
    bad.inner.clear();
    // The byte 0xff never occurs in valid UTF-8, so this manifest name can't be written as a text
    // value.
    M badKey = M::list(id16, "i", {{"\xff", id16}});  // a name that is not UTF-8 cannot encode
    M alsoBad = M::list(id16, "j", {{"\xfe", id16}});
    // The two messages differ in both inner bytes and manifest name, yet they compare equal
    // because neither has an encoding. Equality between messages that can't be encoded therefore
    // says nothing about their fields.
    EXPECT_EQ(badKey, alsoBad);
    EXPECT_NE(badKey, bad);
    EXPECT_EQ(M::resumeGone(id16), M::resumeGone(id16));
    EXPECT_NE(M::resumeGone(id16), M::resumeGone(QByteArray(16, 2)));
}

}  // namespace
