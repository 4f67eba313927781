/*
 * Pins down the byte format of NearbyValue, a MessagePack subset in which a value has one accepted
 * encoding. Tables of cases drive encode and decode separately against bytes written out by hand,
 * and the helpers turn a thrown NearbyError into an optional failure that a row can be compared
 * with. Further tests cover equality, the text names of failures and a map of message size. The
 * last one passes encodings through Python's msgpack module, which has to be installed.
 */
#include "NearbyProtocol/NearbyValue.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace {

using V = NearbyValue;

QByteArray h(const char* spaced) { return mvtest::hex(spaced); }

// An empty result means that decode returned. Another exception type is not caught here and fails
// the test by itself.
std::optional<NearbyFailure> decodeFailure(const QByteArray& bytes)
{
    try {
        V::decode(bytes);
    } catch (const NearbyError& e) {
        return e.failure();
    }
    return std::nullopt;
}

std::optional<NearbyFailure> encodeFailure(const V& v)
{
    try {
        v.encode();
    } catch (const NearbyError& e) {
        return e.failure();
    }
    return std::nullopt;
}

// 0x91 opens an array of one element, so nested(2, h("90")) gives 91 91 90, which is [[[]]]: two
// wrappers and the empty array inside them.
QByteArray nested(int arrays, const QByteArray& innermost)
{
    return QByteArray(arrays, char(0x91)) + innermost;
}

TEST(NearbyValueCodec, EncodesTheOneShortestForm)
{
    struct Case {
        const char* name;
        V value;
        QByteArray bytes;
    };
    // The integers sit on both sides of a size switch: 127 fits in one byte and 128 needs cc; -32
    // is the last one-byte negative, and -33 becomes d0 df, as 256 - 33 = 0xdf. The value decides
    // the form, not the factory, so negInt(5) is written as 05. A 31-byte string has its length in
    // the first byte, 0xA0 + 31 = 0xBF.
    const Case cases[] = {
        {"uint 0", V::uint(0), h("00")},
        {"uint 127", V::uint(127), h("7f")},
        {"uint 128", V::uint(128), h("cc 80")},
        {"uint 65535", V::uint(65535), h("cd ff ff")},
        {"uint 65536", V::uint(65536), h("ce 00 01 00 00")},
        {"uint 2^32", V::uint(1ull << 32), h("cf 00 00 00 01 00 00 00 00")},
        {"negInt -1", V::negInt(-1), h("ff")},
        {"negInt -32", V::negInt(-32), h("e0")},
        {"negInt -33", V::negInt(-33), h("d0 df")},
        {"negInt -129", V::negInt(-129), h("d1 ff 7f")},
        {"negInt int64 min", V::negInt(std::numeric_limits<qint64>::min()), h("d3 80 00 00 00 00 00 00 00")},
        {"negInt holding 5", V::negInt(5), h("05")},
        {"float 1.0", V::float64(1.0), h("cb 3f f0 00 00 00 00 00 00")},
        {"str abc", V::str("abc"), h("a3 61 62 63")},
        {"str 31 bytes", V::str(QByteArray(31, 'x')), QByteArray(1, char(0xBF)) + QByteArray(31, 'x')},
        {"str 32 bytes", V::str(QByteArray(32, 'x')), h("d9 20") + QByteArray(32, 'x')},
        {"empty bin", V::bin({}), h("c4 00")},
        {"bin 256", V::bin(QByteArray(256, 1)), h("c5 01 00") + QByteArray(256, 1)},
        {"null", V::null(), h("c0")},
        {"bools", V::array({V::boolean(false), V::boolean(true)}), h("92 c2 c3")},
        {"array of 16", V::array(V::Array(16, V::uint(0))), h("dc 00 10") + QByteArray(16, 0)},
        // Keys sort by bytes, not by length: b=1 then a=2 is written a first.
        {"map sorted", V::mapOf({{"b", V::uint(1)}, {"a", V::uint(2)}}), h("82 a1 61 02 a1 62 01")},
        {"map prefix first", V::mapOf({{"b", V::uint(0)}, {"aa", V::uint(0)}, {"Z", V::uint(0)}}),
         h("83 a1 5a 00 a2 61 61 00 a1 62 00")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mvtest::toHex(c.value.encode()), mvtest::toHex(c.bytes));
        // Decodes the handwritten bytes rather than the encoder's output, so that a mistake shared
        // by both directions cannot cancel out.
        EXPECT_EQ(V::decode(c.bytes), c.value);
    }
}

TEST(NearbyValueCodec, DecoderAcceptsOnlyTheEncodersOutput)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Several rows are legal MessagePack in a longer form than needed: 127 is 7f, so cc 7f is
    // refused. The count rows promise more elements than the input holds, the map one
    // 4,294,967,295 entries with nothing after the header, and have to end as malformed.
    const Case cases[] = {
        {"empty input", {}},
        {"127 in two bytes", h("cc 7f")},
        {"-32 in two bytes", h("d0 e0")},
        {"5 written signed", h("d0 05")},
        {"short length form", h("d9 03 61 62 63")},
        {"bin 8 in 16-bit form", h("c5 00 01 00")},
        {"NaN", h("cb 7f f8 00 00 00 00 00 00")},
        {"+infinity", h("cb 7f f0 00 00 00 00 00 00")},
        {"-infinity", h("cb ff f0 00 00 00 00 00 00")},
        {"32-bit float", h("ca 3f 80 00 00")},
        {"extension type", h("d4 01 00")},
        {"reserved 0xc1", h("c1")},
        {"invalid UTF-8", h("a1 ff")},
        {"surrogate in UTF-8", h("a3 ed a0 80")},
        {"overlong UTF-8", h("a2 c0 80")},
        {"keys out of order", h("82 a1 62 01 a1 61 02")},
        {"duplicate key", h("82 a1 61 01 a1 61 02")},
        {"duplicate key further on", h("83 a1 61 01 a1 62 02 a1 61 03")},
        {"prefix key after its extension", h("82 a2 61 61 01 a1 61 02")},
        {"integer key", h("81 01 02")},
        {"trailing byte", h("01 01")},
        {"truncated str", h("a3 61 62")},
        {"truncated uint", h("cd 01")},
        {"map count beyond input", h("df ff ff ff ff")},
        {"array count beyond input", h("dd 00 00 00 03 01 02")},
        {"33 levels deep", nested(33, h("90"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeFailure(c.bytes), NearbyFailure::malformed);
    }
    // The outermost array is at depth 0, so 32 wrappers put the empty array at depth 32, the last
    // one allowed; the 33-wrapper row above goes one too far.
    EXPECT_FALSE(decodeFailure(nested(32, h("90"))));
}

// Map keys are checked in one pass: a map filling a whole message decodes at once rather than
// comparing every key with every earlier one.
TEST(NearbyValueCodec, MapAtTheMessageCapDecodes)
{
    constexpr qsizetype cap = 4'456'448;
    // The 5 subtracted is the map header, one type byte and four count bytes. (4,456,448 - 5) / 5
    // rounds down to 891,288 entries, which makes 4,456,445 bytes, three short of the cap.
    constexpr quint32 count = quint32((cap - 5) / 5);  // each entry: a 3-byte key and a fixint
    QByteArray bytes;
    bytes.reserve(cap);
    bytes.append(char(0xDF));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((count >> shift) & 0xFF));
    // The index is cut into 7-bit groups, highest first, so the keys are ASCII and rise in byte
    // order: 127 gives 00 00 7f and 128 gives 00 01 00. Three groups hold 2,097,152 values, more
    // than the count, so no key repeats and decode has no reason to refuse.
    for (quint32 i = 0; i < count; ++i) {
        bytes.append(char(0xA3));
        bytes.append(char((i >> 14) & 0x7F));
        bytes.append(char((i >> 7) & 0x7F));
        bytes.append(char(i & 0x7F));
        bytes.append(char(i & 0x7F));
    }
    ASSERT_LE(bytes.size(), cap);
    const V v = V::decode(bytes);
    ASSERT_EQ(v.kind(), V::Kind::Map);
    EXPECT_EQ(v.mapEntries().size(), std::size_t(count));
}

TEST(NearbyValueCodec, EncoderRefusesWhatHasNoEncoding)
{
    V deep = V::array({});
    for (int i = 0; i < 33; ++i)
        deep = V::array({deep});
    struct Case {
        const char* name;
        V value;
    };
    const Case cases[] = {
        {"NaN", V::float64(std::nan(""))},
        {"infinity", V::float64(std::numeric_limits<double>::infinity())},
        {"str not UTF-8", V::str(h("ff"))},
        {"key not UTF-8", V::map({NearbyMapEntry{h("ff"), V::null()}})},
        {"duplicate key", V::mapOf({{"a", V::uint(1)}, {"a", V::uint(2)}})},
        {"depth 33", deep},
        // A map at depth 32 has its keys at depth 33.
        {"map at the depth limit", [] {
             V v = V::mapOf({{"k", V::null()}});
             for (int i = 0; i < 32; ++i)
                 v = V::array({v});
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeFailure(c.value), NearbyFailure::malformed);
        // The appending form leaves the caller's buffer as it was.
        QByteArray out("prefix");
        EXPECT_THROW(c.value.encode(out, 0), NearbyError);
        EXPECT_EQ(out, QByteArray("prefix"));
    }
}

TEST(NearbyValueCodec, EqualityFollowsTheProtocol)
{
    EXPECT_EQ(V::mapOf({{"a", V::uint(1)}, {"b", V::str("x")}}), V::mapOf({{"b", V::str("x")}, {"a", V::uint(1)}}));
    EXPECT_EQ(V::uint(5), V::negInt(5));
    EXPECT_NE(V::uint(5), V::negInt(-5));
    // Both sides hold the bit pattern 0x8000000000000000, once as 2^63 and once as -2^63, so a
    // comparison of raw bits alone would call them equal.
    EXPECT_NE(V::uint(quint64(std::numeric_limits<qint64>::max()) + 1), V::negInt(std::numeric_limits<qint64>::min()));
    // The == of double treats the two zeros as equal, but their encodings differ in the sign bit.
    EXPECT_NE(V::float64(0.0), V::float64(-0.0));
    EXPECT_NE(V::str("a"), V::bin("a"));
    EXPECT_NE(V::array({V::uint(1), V::uint(2)}), V::array({V::uint(2), V::uint(1)}));
    EXPECT_EQ(V::null(), V::null());
}

TEST(NearbyValueCodec, FailureReasonsRoundTrip)
{
    // The order matters, since names and failures are paired by index.
    const QStringList expected = {"record_auth",    "unsupported_version", "malformed",       "oversize",
                                  "unexpected_type", "wrong_identity",     "kx_failed",       "confirm_invalid",
                                  "chunk_violation", "digest_mismatch",    "ver_overflow"};
    // An ASSERT, because the loop below indexes the failure list by the number of names.
    ASSERT_EQ(nearbyAllFailures().size(), std::size_t(expected.size()));
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(nearbyFailureReason(nearbyAllFailures()[std::size_t(i)]), expected[i]);
        EXPECT_EQ(nearbyFailureFromReason(expected[i]), nearbyAllFailures()[std::size_t(i)]);
    }
    EXPECT_FALSE(nearbyFailureFromReason("Malformed"));
}

// An independent MessagePack implementation reads every encoding back to the same value and,
// writing it again with keys sorted by their bytes, produces the same bytes.
TEST(NearbyValueCodec, AgreesWithAnIndependentMessagePackCodec)
{
    // Map keys are given out of byte order here; Z (5a), z (7a), é (c3 a9) is the order written.
    // The sizes 300 and 70,000 reach the 16-bit and 32-bit length forms.
    const std::vector<V> values = {
        V::mapOf({{"v", V::uint(1)}, {"app_id", V::str("app")}, {"eA_pk", V::bin(QByteArray(32, 7))}}),
        V::array({V::uint(0), V::uint(200), V::uint(70000), V::uint(1ull << 40), V::negInt(-1), V::negInt(-100),
                  V::negInt(-40000), V::negInt(-3000000000LL), V::float64(-2.5), V::null(), V::boolean(true)}),
        V::mapOf({{"é", V::str(QString::fromUtf8("日本"))}, {"z", V::array({})}, {"Z", V::mapOf({})}}),
        V::mapOf({{"big", V::bin(QByteArray(70000, 3))}, {"long", V::str(QByteArray(300, 'q'))}}),
    };
    QJsonArray hexes;
    for (const auto& v : values)
        hexes.append(QString::fromLatin1(v.encode().toHex()));
    // raw=False makes Python read text as UTF-8, and strict_map_key rejects keys that are neither
    // text nor bytes. Without use_bin_type, binary values would be packed again as strings.
    const QByteArray out = mvtest::runPython(QStringLiteral(R"(
import sys, json, msgpack
def canon(x):
    if isinstance(x, dict):
        return {k: canon(x[k]) for k in sorted(x, key=lambda k: k.encode('utf-8'))}
    if isinstance(x, list):
        return [canon(i) for i in x]
    return x
for hx in json.load(sys.stdin):
    v = msgpack.unpackb(bytes.fromhex(hx), raw=False, strict_map_key=True)
    print(msgpack.packb(canon(v), use_bin_type=True).hex())
)"),
                                             QJsonDocument(hexes).toJson());
    // Python prints one line per value; without trimmed the final newline would add an empty line
    // and break the count.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(lines[qsizetype(i)], values[i].encode().toHex()) << i;
}

}  // namespace
