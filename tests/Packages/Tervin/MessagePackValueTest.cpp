// GCC 12 reports false "maybe uninitialized" warnings for std::variant members of large
// braced case tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Packages/Tervin/MessagePackValue.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Tervin::MessagePackError;
using Tervin::MessagePackValue;
using V = MessagePackValue;
using mvtest::hex;

namespace {

// Fills the string, binary and extended payloads of the encode table, where only the length
// decides which header form comes out.
QByteArray repeat(char c, qsizetype n)
{
    // QByteArray wants the length first and the fill byte second, the reverse of this helper's
    // parameters. Both are integer types, so swapping them would still compile and give an array
    // of the wrong length.
    return QByteArray(n, c);
}

// Elements are the ints 0 to n-1. Non-negative ints encode in the unsigned forms, so each element
// below 128 takes one byte: 14 elements give the header 9e plus 14 bytes, 15 in total. Larger
// arrays mix element widths, which is why the 65535 and 65536 rows list a prefix and no size.
V arrayOf(int n)
{
    V::Array a;
    for (int i = 0; i < n; ++i) a.push_back(V(i));
    return V(std::move(a));
}

// Keys are the distinct ints 0 to n-1, so building the map merges nothing and its size stays n.
// While keys are below 128 an entry is two bytes, key and c3: 14 entries make 1 + 28 = 29 bytes,
// and 15 make 3 + 30 = 33 because the header grows to three bytes.
V mapOf(int n)
{
    std::vector<Tervin::MessagePackEntry> e;
    for (int i = 0; i < n; ++i) e.push_back({V(i), V(true)});
    return V::map(std::move(e));
}

// Wraps a nil in the given number of one-element arrays, from the inside out. nested(0) is plain
// nil and nested(2) encodes as 91 91 c0, so the argument equals the number of containers and the
// nil itself is not counted.
V nested(int levels)
{
    V v;
    for (int i = 0; i < levels; ++i) v = V::array({v});
    return v;
}

// One row of the encode table. Long payloads give their first bytes and a total size, so the
// expected hex stays short while the header and the length are still both checked.
struct EncodeCase {
    const char* name;
    V value;
    const char* prefix;   // expected first bytes
    qsizetype size = -1;  // expected total size, -1: exactly the prefix
};

}  // namespace

// Pins the exact header chosen on both sides of each size boundary. Some switches come before the
// format's own limit: a 26-byte string already uses d9, 15 elements or entries already use the
// two-byte count, and -128 goes to d1 although d0 could hold it. Changing any of these alters the
// bytes written, even though the values would still decode.
TEST(MessagePackEncode, ByteTable)
{
    // Sizes are header plus payload. A 26-byte string is d9, one length byte and 26 bytes, so 28.
    // A 65536-byte extended value is c9, four length bytes, one type byte and the data, so 65542.
    // The string length counts UTF-8 bytes rather than characters, hence a2 for the single
    // character é.
    const std::vector<EncodeCase> cases = {
        {"nil", V(), "c0"},
        {"false", V(false), "c2"},
        {"true", V(true), "c3"},
        {"int 5 as unsigned form", V(5), "05"},
        {"uint 5", V(5u), "05"},
        {"int 0", V(0), "00"},
        {"127", V(127), "7f"},
        {"128", V(128), "cc 80"},
        {"255", V(255), "cc ff"},
        {"256", V(256), "cd 01 00"},
        {"65535", V(65535), "cd ff ff"},
        {"65536", V(65536), "ce 00 01 00 00"},
        {"4294967295", V::int64(4294967295LL), "ce ff ff ff ff"},
        {"4294967296", V::int64(4294967296LL), "cf 00 00 00 01 00 00 00 00"},
        {"uint max", V::uint64(std::numeric_limits<std::uint64_t>::max()), "cf ff ff ff ff ff ff ff ff"},
        {"-1", V(-1), "ff"},
        {"-32", V(-32), "e0"},
        {"-33", V(-33), "d0 df"},
        {"-127", V(-127), "d0 81"},
        {"-128 one form wider", V(-128), "d1 ff 80"},
        {"-129", V(-129), "d1 ff 7f"},
        {"-32767", V(-32767), "d1 80 01"},
        {"-32768 one form wider", V(-32768), "d2 ff ff 80 00"},
        {"-2147483647", V::int64(-2147483647LL), "d2 80 00 00 01"},
        {"-2147483648 one form wider", V::int64(-2147483648LL), "d3 ff ff ff ff 80 00 00 00"},
        {"int min", V::int64(std::numeric_limits<std::int64_t>::min()), "d3 80 00 00 00 00 00 00 00"},
        {"float 1.5", V(1.5f), "ca 3f c0 00 00"},
        {"double 1.5", V(1.5), "cb 3f f8 00 00 00 00 00 00"},
        {"empty string", V(""), "a0"},
        {"25-byte string", V::string(repeat('x', 25).toStdString()), "b9 78", 26},
        {"26-byte string", V::string(repeat('x', 26).toStdString()), "d9 1a 78", 28},
        {"31-byte string", V::string(repeat('x', 31).toStdString()), "d9 1f", 33},
        {"255-byte string", V::string(repeat('x', 255).toStdString()), "d9 ff", 257},
        {"256-byte string", V::string(repeat('x', 256).toStdString()), "da 01 00", 259},
        {"65536-byte string", V::string(repeat('x', 65536).toStdString()), "db 00 01 00 00", 65541},
        {"utf-8 length", V(QStringLiteral("é")), "a2 c3 a9"},
        {"empty binary", V::binary(QByteArray()), "c4 00"},
        {"255-byte binary", V::binary(repeat('\1', 255)), "c4 ff 01", 257},
        {"256-byte binary", V::binary(repeat('\1', 256)), "c5 01 00", 259},
        {"65536-byte binary", V::binary(repeat('\1', 65536)), "c6 00 01 00 00", 65541},
        {"empty array", V::array({}), "90"},
        {"14 elements", arrayOf(14), "9e 00 01", 15},
        {"15 elements", arrayOf(15), "dc 00 0f 00", 18},
        {"65535 elements", arrayOf(65535), "dc ff ff"},
        {"65536 elements", arrayOf(65536), "dd 00 01 00 00"},
        {"empty map", V::map({}), "80"},
        {"14 entries", mapOf(14), "8e 00 c3", 29},
        {"15 entries", mapOf(15), "de 00 0f 00 c3", 33},
        {"65536 entries", mapOf(65536), "df 00 01 00 00"},
        {"ext 1 byte", V::extended(5, hex("aa")), "d4 05 aa"},
        {"ext 2 bytes", V::extended(5, hex("aa bb")), "d5 05 aa bb"},
        {"ext 4 bytes", V::extended(-1, repeat('\2', 4)), "d6 ff 02", 6},
        {"ext 8 bytes", V::extended(1, repeat('\2', 8)), "d7 01 02", 10},
        {"ext 16 bytes", V::extended(1, repeat('\2', 16)), "d8 01 02", 18},
        {"ext 0 bytes", V::extended(7, QByteArray()), "c7 00 07"},
        {"ext 3 bytes", V::extended(7, hex("01 02 03")), "c7 03 07 01 02 03"},
        {"ext 17 bytes", V::extended(7, repeat('\2', 17)), "c7 11 07 02", 20},
        {"ext 256 bytes", V::extended(7, repeat('\2', 256)), "c8 01 00 07", 260},
        {"ext 65536 bytes", V::extended(7, repeat('\2', 65536)), "c9 00 01 00 00 07", 65542},
        {"array in order", V::array({V(1), V("a"), V()}), "93 01 a1 61 c0"},
        {"map entry", V::map({{V("a"), V()}}), "81 a1 61 c0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray bytes = Tervin::encode(c.value);
        const QByteArray prefix = mvtest::hex(c.prefix);
        // left() returns the whole array when it is shorter than the prefix, so a truncated
        // encoding fails here as a mismatch. Comparing hex text makes the failure message
        // readable.
        EXPECT_EQ(mvtest::toHex(bytes.left(prefix.size())), mvtest::toHex(prefix));
        // Three outcomes: a listed size must match exactly; a scalar row without one must be the
        // prefix and nothing more; an array or map row without one has only its start compared,
        // and the round trip below covers the rest of it.
        if (c.size >= 0) {
            EXPECT_EQ(bytes.size(), c.size);
        } else if (c.value.arrayPtr() == nullptr && c.value.mapPtr() == nullptr) {
            EXPECT_EQ(bytes.size(), prefix.size());
        }

        // Every encoding decodes back to an equal value with nothing left over.
        auto r = Tervin::decode(bytes);
        // ASSERT leaves the whole test on failure, so value() is not asked of a failed result.
        ASSERT_TRUE(r.ok());
        // Equality ignores the difference between int and uint, which this check relies on: V(5)
        // is written as 05 and comes back as a uint. The description is cut to 200 characters
        // because a row with 65536 elements would flood the log.
        EXPECT_TRUE(r.value() == c.value) << qPrintable(r.value().description().left(200));
        EXPECT_TRUE(r.remaining().isEmpty());
    }
}

// Covers what the decoder accepts, which is wider than what the encoder writes: a 31-byte string
// under bf, a two-byte string behind a two- or four-byte length, and an int8 holding -128 are all
// valid input.
TEST(MessagePackDecode, FormsAndKinds)
{
    // The kind is listed apart from the value because equality alone cannot tell an int from a
    // uint.
    struct Case {
        const char* bytes;
        V expected;
        V::Type type;
    };
    const std::vector<Case> cases = {
        {"05", V(5u), V::Type::UInt},  // a positive fixint gives uint
        {"7f", V(127u), V::Type::UInt},
        {"e0", V(-32), V::Type::Int},
        {"ff", V(-1), V::Type::Int},
        {"cc ff", V(255u), V::Type::UInt},
        {"cd 01 00", V(256u), V::Type::UInt},
        {"ce ff ff ff ff", V::uint64(4294967295ULL), V::Type::UInt},
        {"cf ff ff ff ff ff ff ff ff", V::uint64(~0ULL), V::Type::UInt},
        {"d0 05", V(5), V::Type::Int},
        {"d0 80", V(-128), V::Type::Int},
        {"d1 80 00", V(-32768), V::Type::Int},
        {"d2 80 00 00 00", V::int64(-2147483648LL), V::Type::Int},
        {"d3 80 00 00 00 00 00 00 00", V::int64(std::numeric_limits<std::int64_t>::min()), V::Type::Int},
        {"ca 3f c0 00 00", V(1.5f), V::Type::Float},
        {"cb 3f f8 00 00 00 00 00 00", V(1.5), V::Type::Double},
        {"c0", V(), V::Type::Nil},
        {"c2", V(false), V::Type::Bool},
        {"c3", V(true), V::Type::Bool},
        {"a0", V(""), V::Type::String},
        {"bf 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61",
         V::string(std::string(31, 'a')), V::Type::String},
        {"d9 02 68 69", V("hi"), V::Type::String},
        {"da 00 02 68 69", V("hi"), V::Type::String},
        {"db 00 00 00 02 68 69", V("hi"), V::Type::String},
        {"c4 02 01 02", V::binary(hex("01 02")), V::Type::Binary},
        {"c5 00 00", V::binary(QByteArray()), V::Type::Binary},
        {"c6 00 00 00 01 ff", V::binary(hex("ff")), V::Type::Binary},
        {"d4 01 00", V::extended(1, hex("00")), V::Type::Extended},
        {"d8 ff 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f",
         V::extended(-1, hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f")), V::Type::Extended},
        {"c7 00 05", V::extended(5, QByteArray()), V::Type::Extended},
        {"c8 00 01 05 aa", V::extended(5, hex("aa")), V::Type::Extended},
        {"c9 00 00 00 01 05 aa", V::extended(5, hex("aa")), V::Type::Extended},
        {"92 01 a1 61", V::array({V(1u), V("a")}), V::Type::Array},
        {"dc 00 01 c0", V::array({V()}), V::Type::Array},
        {"dd 00 00 00 00", V::array({}), V::Type::Array},
        {"de 00 01 a1 61 01", V::map({{V("a"), V(1)}}), V::Type::Map},
        {"df 00 00 00 00", V::map({}), V::Type::Map},
        // A later equal key replaces the earlier entry's value.
        {"82 a1 61 01 a1 61 02", V::map({{V("a"), V(2u)}}), V::Type::Map},
        // int 1 and uint 1 are the same key.
        {"82 d0 01 a1 78 01 a1 79", V::map({{V(1), V("y")}}), V::Type::Map},
        // Canonically equivalent text keys are the same key.
        {"82 a2 c3 a9 01 a3 65 cc 81 02", V::map({{V(QStringLiteral("\u00e9")), V(2)}}), V::Type::Map},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto r = Tervin::decode(mvtest::hex(c.bytes));
        ASSERT_TRUE(r.ok()) << Tervin::errorName(r.error());
        // For d0 05 the expected V(5) would also equal a uint 5, so only this line shows that
        // signed forms produce Int even for a positive number. The unsigned forms and positive
        // fixints produce UInt.
        EXPECT_EQ(r.value().type(), c.type);
        EXPECT_TRUE(r.value() == c.expected) << qPrintable(r.value().description());
        EXPECT_TRUE(r.remaining().isEmpty());
    }

    // The duplicate canonical key keeps the first key's text and the last value.
    auto r = Tervin::decode(mvtest::hex("83 a2 c3 a9 01 a1 7a 05 a3 65 cc 81 02"));
    ASSERT_TRUE(r.ok());
    // A reference into the decoded map, so r has to stay alive while the entries are inspected.
    const auto& entries = r.value().mapPtr()->entries();
    // Three pairs are on the wire: é to 1, z to 5, and e plus a combining accent to 2. The third
    // merges into the first, leaving é to 2 followed by z to 5.
    ASSERT_EQ(entries.size(), 2u);
    // Compares raw bytes on purpose. Key equality accepts both spellings of é, so it could not
    // show whether c3 a9 or the later 65 cc 81 was kept.
    EXPECT_EQ(entries[0].key.stringPtr()->view(), QByteArrayView(mvtest::hex("c3 a9")));
    EXPECT_TRUE(entries[0].value == V(2));
    EXPECT_TRUE(entries[1].key == V("z"));
}

// Bytes after a complete value are no error. Decoding stops behind the first value and returns the
// rest, so a caller who expects exactly one value has to check that nothing remains.
TEST(MessagePackDecode, RemainingBytesAfterFirstValue)
{
    const QByteArray in = mvtest::hex("01 02");
    auto r = Tervin::decode(in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value() == V(1u));
    EXPECT_EQ(mvtest::toHex(r.remaining().toByteArray()), QStringLiteral("02"));
}

TEST(MessagePackDecode, LargeMapWithDuplicateKeys)
{
    // Past the small-map path: 40 entries over 20 distinct keys, the second round replacing.
    QByteArray in = mvtest::hex("de 00 28");
    // The count 00 28 is 40, matching two rounds of 20. Each entry is three bytes: a1, a letter
    // from A to T, and a value. Values run 0 to 19, then 100 to 119; all stay below 128, so each
    // is a complete one-byte integer.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 20; ++k) {
            in += char(0xa1);
            in += char('A' + k);
            in += char(round * 100 + k);
        }
    }
    auto r = Tervin::decode(in);
    ASSERT_TRUE(r.ok());
    const auto& m = *r.value().mapPtr();
    ASSERT_EQ(m.size(), 20u);
    // Looks every key up and also checks its position. Key C, for example, must hold 102 rather
    // than 2 and still sit at index 2, so a replacement neither appends nor reorders.
    for (int k = 0; k < 20; ++k) {
        const V* v = m.find(V(std::string(1, char('A' + k))));
        // A missing key gives a null pointer, and the next line dereferences it.
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(*v == V(100 + k));
        EXPECT_TRUE(m.entries()[std::size_t(k)].key == V(std::string(1, char('A' + k))));  // first position kept
    }
    // NaN keys never equal each other: all stay.
    QByteArray nans = mvtest::hex("de 00 10");
    // Sixteen entries of ten bytes: cb, eight bytes of the same NaN, and c0 as the value.
    // Duplicate detection that compared key bits would fold them into one entry; by value equality
    // none of them match.
    for (int i = 0; i < 16; ++i) nans += mvtest::hex("cb 7f f8 00 00 00 00 00 00 c0");
    auto n = Tervin::decode(nans);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n.value().mapPtr()->size(), 16u);
}

// Separates the two failure kinds. Input that ends before a value is complete gives
// insufficientData, while bytes that no further input could repair, such as c1 or malformed UTF-8,
// give invalidData.
TEST(MessagePackDecode, Errors)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        MessagePackError error;
    };
    const auto I = MessagePackError::insufficientData;
    const auto D = MessagePackError::invalidData;
    // Counts are weighed against the bytes that follow. dd ff ff ff ff claims 4294967295 elements
    // with one byte left, and 82 needs at least four bytes for two entries but has three. The
    // string a2 61 e2 is different: both declared bytes are present, so its cut-off sequence is
    // invalidData. The last row shows an inner error passing unchanged through an array and a map.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), I},
        {"lone d0", hex("d0"), I},
        {"short array", hex("92 01"), I},
        {"array count beyond input", hex("dd ff ff ff ff 00"), I},
        {"array16 count truncated", hex("dc 00"), I},
        {"map count beyond half", hex("82 a1 61 01"), I},
        {"map32 count beyond half", hex("df 00 00 00 02 a1 61 01"), I},
        {"map missing value", hex("81 a1 61"), I},
        {"truncated uint16", hex("cd 01"), I},
        {"truncated float", hex("ca 3f c0"), I},
        {"truncated double", hex("cb 3f f8 00"), I},
        {"truncated int64", hex("d3 00 00 00 00 00 00 00"), I},
        {"str8 without length", hex("d9"), I},
        {"str8 short", hex("d9 05 61"), I},
        {"fixstr short", hex("a3 61 62"), I},
        {"bin32 short", hex("c6 00 00 01 00 00"), I},
        {"ext8 without type", hex("c7 00"), I},
        {"ext8 short data", hex("c7 02 01 00"), I},
        {"fixext without type", hex("d4"), I},
        {"fixext short", hex("d5 01 00"), I},
        {"ext32 length truncated", hex("c9 00 00"), I},
        {"c1", hex("c1"), D},
        {"c1 inside array", hex("91 c1"), D},
        {"bad utf-8", hex("a2 ff fe"), D},
        {"overlong utf-8", hex("a2 c0 80"), D},
        {"overlong 3-byte", hex("a3 e0 80 80"), D},
        {"utf-16 surrogate in utf-8", hex("a3 ed a0 80"), D},
        {"above U+10FFFF", hex("a4 f4 90 80 80"), D},
        {"truncated sequence", hex("a2 61 e2"), D},
        {"stray continuation", hex("a1 80"), D},
        {"bad utf-8 deep in a map", hex("81 a1 61 91 a1 ff"), D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Tervin::decode(c.bytes);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error) << Tervin::errorName(r.error());
    }
}

TEST(MessagePackDecode, NestingLimit)
{
    // 32 levels of containers decode; a 33rd fails.
    auto ok = Tervin::decode(Tervin::encode(nested(32)));
    // The innermost nil sits inside 32 containers and still decodes, since a scalar adds no level.
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.value() == nested(32));
    // Encoding does not stop at the limit: 33 levels are written out, and the failure appears when
    // they are read back.
    auto deep = Tervin::decode(Tervin::encode(nested(33)));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), MessagePackError::nestingLimitExceeded);

    // Maps count too, and a one-byte form checks depth before anything else...
    QByteArray maps;
    // Each round opens a one-entry map with the key "k" and leaves its value open, so the next map
    // becomes that value. After 32 rounds exactly one value is still owed.
    for (int i = 0; i < 32; ++i) maps += mvtest::hex("81 a1 6b");
    EXPECT_TRUE(Tervin::decode(maps + mvtest::hex("c0")).ok());
    // An empty map counts as a level although it has no contents to descend into.
    EXPECT_EQ(Tervin::decode(maps + mvtest::hex("80")).error(), MessagePackError::nestingLimitExceeded);
    // ... while a 2-byte count form reads its count first.
    const QByteArray arrays = QByteArray(32, char(0x91));
    EXPECT_EQ(Tervin::decode(arrays + mvtest::hex("90")).error(), MessagePackError::nestingLimitExceeded);
    // Same depth, two answers: with half its count missing the array is insufficientData, and with
    // the full count 00 00 on the next line it is nestingLimitExceeded. Checking depth before
    // reading the count would change the first result.
    EXPECT_EQ(Tervin::decode(arrays + mvtest::hex("dc 00")).error(), MessagePackError::insufficientData);
    EXPECT_EQ(Tervin::decode(arrays + mvtest::hex("dc 00 00")).error(), MessagePackError::nestingLimitExceeded);
}

// Equality and hashing are tested together because map keys depend on both: values that compare
// equal must hash alike, or a lookup could miss them.
TEST(MessagePackValueSemantics, EqualityAndHash)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        V a, b;
        bool equal;
    };
    // Several rows rule out a plain bit comparison. -1 and the largest uint64 share the same 64
    // bits yet differ, while +0 and -0 have different bits yet are equal. Text compares by
    // canonical equivalence, so the Kelvin sign equals the letter K.
    const std::vector<Case> cases = {
        {"int equals uint", V(5), V(5u), true},
        {"int 0 equals uint 0", V(0), V(0u), true},
        {"negative int never equals uint", V(-1), V::uint64(~0ULL), false},
        {"float never equals double", V(1.0f), V(1.0), false},
        {"NaN double", V(nan), V(nan), false},
        {"NaN float", V(std::numeric_limits<float>::quiet_NaN()), V(std::numeric_limits<float>::quiet_NaN()), false},
        {"+0 equals -0", V(0.0), V(-0.0), true},
        {"+0f equals -0f", V(0.0f), V(-0.0f), true},
        {"bool never equals int", V(true), V(1), false},
        {"canonical equivalence", V(QStringLiteral("\u00e9")), V(QStringLiteral("e\u0301")), true},
        {"kelvin sign", V(QStringLiteral("\u212a")), V("K"), true},
        {"different text", V("a"), V("b"), false},
        {"text not binary", V("a"), V::binary("a"), false},
        {"binary bytes", V::binary(hex("01 02")), V::binary(hex("01 02")), true},
        {"binary differs", V::binary(hex("01 02")), V::binary(hex("01 03")), false},
        {"array in order", V::array({V(1), V("a")}), V::array({V(1u), V("a")}), true},
        {"array order matters", V::array({V(1), V(2)}), V::array({V(2), V(1)}), false},
        {"array length", V::array({V(1)}), V::array({V(1), V(1)}), false},
        {"map ignores order", V::map({{V("a"), V(1)}, {V("b"), V(2)}}), V::map({{V("b"), V(2u)}, {V("a"), V(1)}}), true},
        {"map values", V::map({{V("a"), V(1)}}), V::map({{V("a"), V(2)}}), false},
        {"map keys", V::map({{V("a"), V(1)}}), V::map({{V("b"), V(1)}}), false},
        {"map with NaN value", V::map({{V("a"), V(nan)}}), V::map({{V("a"), V(nan)}}), false},
        {"ext equal", V::extended(1, hex("aa")), V::extended(1, hex("aa")), true},
        {"ext type", V::extended(1, hex("aa")), V::extended(2, hex("aa")), false},
        {"ext data", V::extended(1, hex("aa")), V::extended(1, hex("ab")), false},
        {"nil", V(), V(nullptr), true},
        {"nil vs false", V(), V(false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // The swapped comparison matters where the two sides have different kinds, as with int
        // against uint.
        EXPECT_EQ(c.b == c.a, c.equal);
        if (c.equal) {
            // Checked for equal pairs only. Unequal values may share a hash, and the checks
            // further down show some that do.
            EXPECT_EQ(c.a.hash(), c.b.hash());
            EXPECT_EQ(Tervin::keyHash(c.a), Tervin::keyHash(c.b));
        }
    }

    // Large maps compare through an index; order still does not matter.
    std::vector<Tervin::MessagePackEntry> fwd, back;
    // The second list holds the same keys in reverse order with uint values, so equality has to
    // hold across both differences at once.
    for (int i = 0; i < 100; ++i) fwd.push_back({V(QString::number(i)), V(i)});
    for (int i = 99; i >= 0; --i) back.push_back({V(QString::number(i)), V(unsigned(i))});
    EXPECT_TRUE(V::map(fwd) == V::map(back));
    // back was filled from 99 downwards, so index 0 is the key "99". One differing value among 100
    // must be enough to break equality.
    back[0].value = V(-1);
    EXPECT_FALSE(V::map(fwd) == V::map(back));

    // The package hash reduces bytes and containers to their sizes.
    EXPECT_EQ(V::binary("ab").hash(), V::binary("cd").hash());
    // An int and a string as the only element hash alike, because the elements do not take part.
    // Large sets of same-sized containers therefore collide under this hash.
    EXPECT_EQ(V::array({V(1)}).hash(), V::array({V("x")}).hash());
    EXPECT_EQ(V::map({{V("a"), V(1)}}).hash(), V::map({{V(2), V()}}).hash());
    EXPECT_EQ(V::extended(3, "ab").hash(), V::extended(3, "xy").hash());
    // The length does take part: two bytes against three gives different hashes.
    EXPECT_NE(V::extended(3, "ab").hash(), V::extended(3, "abc").hash());
    EXPECT_EQ(V().hash(), V(nullptr).hash());
    // std::hash agrees with hash(), so int 7 and uint 7 also meet in a standard unordered
    // container.
    EXPECT_EQ(std::hash<V>()(V(7)), V(7u).hash());
}

TEST(MessagePackValueSemantics, LiteralMapLaterPairReplaces)
{
    // The third pair repeats the key "a", so its 3 overwrites the 1 and the map keeps two entries.
    const V m = V::map({{V("a"), V(1)}, {V("b"), V(2)}, {V("a"), V(3)}});
    ASSERT_EQ(m.mapPtr()->size(), 2u);
    EXPECT_TRUE(*m.mapPtr()->find(V("a")) == V(3));
    EXPECT_TRUE(*m.mapPtr()->find(V("b")) == V(2));
    EXPECT_EQ(m.mapPtr()->find(V("c")), nullptr);
    // Shows the order, which find() cannot: "a" keeps its first position with the new value 3,
    // ahead of "b".
    EXPECT_EQ(Tervin::encode(m), mvtest::hex("82 a1 61 03 a1 62 02"));
}

// Pins the text form of each kind. Floats print in short form, so 0.1f is 0.1 without the digits
// of its widened double, and a whole number keeps its .0. Binary and extended data show only their
// byte count, and array and map contents are described recursively.
TEST(MessagePackValueSemantics, Description)
{
    const std::vector<std::pair<V, QString>> cases = {
        {V(true), "bool(true)"},
        {V(false), "bool(false)"},
        {V(-5), "int(-5)"},
        {V::uint64(18446744073709551615ULL), "uint(18446744073709551615)"},
        {V(1.5f), "float(1.5)"},
        {V(0.1f), "float(0.1)"},
        {V(0.1), "double(0.1)"},
        {V(2.0), "double(2.0)"},
        {V(QStringLiteral("h\u00e9llo")), QStringLiteral("string(h\u00e9llo)")},
        {V::binary(hex("01 02 03")), "data(3 bytes)"},
        {V::array({V(1), V("a")}), "array([int(1), string(a)])"},
        {V::array({}), "array([])"},
        {V::map({{V("a"), V()}}), "map([string(a): nil])"},
        {V::extended(-1, hex("00 00")), "extended(-1, 2 bytes)"},
        {V(), "nil"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(v.description(), text);

    EXPECT_EQ(Tervin::description(MessagePackError::invalidArgument), QStringLiteral("invalidArgument"));
    EXPECT_EQ(Tervin::description(MessagePackError::insufficientData), QStringLiteral("insufficientData"));
    EXPECT_EQ(Tervin::description(MessagePackError::invalidData), QStringLiteral("invalidData"));
    EXPECT_EQ(Tervin::description(MessagePackError::nestingLimitExceeded), QStringLiteral("nestingLimitExceeded"));
}

// Decoded values must remain valid after the input array, the result object and even the enclosing
// value are gone.
TEST(MessagePackValueSemantics, DecodedValuesOutliveTheirInput)
{
    const V expected = V::array({V("hello, a text longer than sixteen bytes"), V::binary(QByteArray(40, '\x07')),
                                 V::array({V::binary(QByteArray(20, '\x01'))})});
    const QByteArray wire = Tervin::encode(expected);
    // Holds three depths of the same tree: the whole value, a binary element, and an inner array
    // with a binary of its own.
    V kept, element, nestedCopy;
    {
        QByteArray in = wire;
        // The copy shares its buffer with wire until it is detached. Without this line wire would
        // keep those bytes alive after the block, and a decoded value that failed to hold its own
        // data could go unnoticed.
        in.detach();
        auto r = Tervin::decode(in);
        ASSERT_TRUE(r.ok());
        kept = r.value();
        element = (*r.value().arrayPtr())[1];
        nestedCopy = (*r.value().arrayPtr())[2];
        in.fill('\0');  // the caller's array detaches; decoded values keep their bytes
    }
    EXPECT_TRUE(kept == expected);
    EXPECT_TRUE(element == V::binary(QByteArray(40, '\x07')));
    EXPECT_TRUE(nestedCopy == V::array({V::binary(QByteArray(20, '\x01'))}));
    // Releases the outer array, so the inner array has to keep its binary child alive by itself.
    kept = V();
    EXPECT_TRUE((*nestedCopy.arrayPtr())[0] == V::binary(QByteArray(20, '\x01')));

    // Raw data stays the caller's: the decoder copies it.
    QByteArray raw = wire;
    V fromRaw;
    {
        // fromRawData wraps the memory without copying or owning it, so holding on to this
        // QByteArray would not keep the bytes alive the way an ordinary shared one does.
        auto r = Tervin::decode(QByteArray::fromRawData(raw.constData(), raw.size()));
        ASSERT_TRUE(r.ok());
        // Takes the value out of the result, which is not used again before the block ends.
        fromRaw = r.takeValue();
    }
    raw.fill('\0');
    EXPECT_TRUE(fromRaw == expected);
}
