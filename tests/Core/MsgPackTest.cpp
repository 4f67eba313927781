// GCC 12 reports false "maybe uninitialized" warnings for std::variant members of large
// braced case tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

using mvtest::hex;

namespace {

// Captures the package's log lines while alive.
class PackageLog {
public:
    // The sink captures this object, so the destructor removes it again. The package passes a
    // format containing %s and its argument separately; they are joined here so that tests can
    // compare whole lines.
    PackageLog()
    {
        Tervin::setLogSink([this](const char* format, const QString& argument) {
            std::lock_guard lock(m_mutex);
            m_lines << QString::fromUtf8(format).replace(QStringLiteral("%s"), argument);
        });
    }
    ~PackageLog() { Tervin::setLogSink({}); }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Guards m_lines in the sink and in lines(); mutable so that the const reader can lock it.
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// A map {"a": <binary>} of exactly `total` bytes.
QByteArray mapOfSize(qsizetype total)
{
    // For a total of 1,048,576 the payload is 1,048,568 bytes, written big-endian as 00 0f ff f8.
    // The total must be at least 8.
    const qsizetype payload = total - 8;  // 81 a1 61 c6 + 4 length bytes
    QByteArray b = hex("81 a1 61 c6");
    const auto n = quint32(payload);
    b += char(n >> 24);
    b += char(n >> 16);
    b += char(n >> 8);
    b += char(n);
    b += QByteArray(payload, '\x5a');
    return b;
}

// A map holding `levels` nested one-element arrays around nil.
QByteArray mapWithArrays(int levels)
{
    // 0x91 is an array of one element, so each such byte opens one more level. With the outer map,
    // 31 levels make 32 nested containers, which is accepted below; 32 levels make 33 and are
    // refused.
    return hex("81 a1 61") + QByteArray(levels, char(0x91)) + hex("c0");
}

}  // namespace

TEST(MsgPack, SizeLimitsAtTheirBoundaries)
{
    // Empty input holds no map and is refused under both limits.
    EXPECT_FALSE(MsgPack::unpack(QByteArray()).has_value());
    EXPECT_FALSE(MsgPack::unpack(QByteArray(), true).has_value());

    const QByteArray atNormal = mapOfSize(MsgPack::normalLimit);
    ASSERT_EQ(atNormal.size(), 1'048'576);
    auto m = MsgPack::unpack(atNormal);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(plainBytes(*m, "a")->size(), 1'048'576 - 8);
    // The limit itself is allowed and one byte more is not; input of that size passes once the
    // second argument selects the large limit.
    EXPECT_FALSE(MsgPack::unpack(mapOfSize(MsgPack::normalLimit + 1)).has_value());
    EXPECT_TRUE(MsgPack::unpack(mapOfSize(MsgPack::normalLimit + 1), true).has_value());

    const QByteArray atLarge = mapOfSize(MsgPack::largeLimit);
    ASSERT_EQ(atLarge.size(), 4'456'448);
    EXPECT_TRUE(MsgPack::precheck(atLarge, true));
    EXPECT_TRUE(MsgPack::unpack(atLarge, true).has_value());
    EXPECT_FALSE(MsgPack::precheck(atLarge, false));
    EXPECT_FALSE(MsgPack::unpack(mapOfSize(MsgPack::largeLimit + 1), true).has_value());
}

TEST(MsgPack, TopLevelShapeDepthAndTrailingBytes)
{
    PackageLog log;
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
    };
    // Pre-check and unpack must agree on every row. Lengths and counts are measured against the
    // bytes left: de 00 02 announces two pairs, which need at least 4 bytes, but 3 follow; dd 00
    // 01 00 00 announces 65,536 elements, but one byte follows. Refusing by count keeps a tiny
    // input from asking for a huge allocation.
    const std::vector<Case> cases = {
        {"top-level array", hex("91 01"), false},
        {"top-level scalar", hex("05"), false},
        {"top-level text", hex("a1 61"), false},
        {"top-level nil", hex("c0"), false},
        {"fixmap", hex("81 a1 61 01"), true},
        {"map16", hex("de 00 01 a1 61 01"), true},
        {"map32", hex("df 00 00 00 01 a1 61 01"), true},
        {"empty map", hex("80"), true},
        {"one trailing byte", hex("81 a1 61 01 00"), false},
        {"two maps", hex("80 80"), false},
        {"31 nested arrays", mapWithArrays(31), true},
        {"32 nested arrays", mapWithArrays(32), false},
        {"c1 inside", hex("81 a1 61 c1"), false},
        {"truncated value", hex("81 a1 61"), false},
        {"truncated key", hex("81 a3 61"), false},
        {"array count beyond input", hex("81 a1 61 dd 00 01 00 00 c0"), false},
        {"array count equal to input", hex("81 a1 61 93 c0 c0 c0"), true},
        {"map count beyond half", hex("81 a1 61 de 00 02 a1 62 c0"), false},
        {"map16 count truncated", hex("81 a1 61 de 00"), false},
        {"str8 truncated", hex("81 a1 61 d9 05 61"), false},
        {"str16 length truncated", hex("81 a1 61 da 00"), false},
        {"bin32 truncated", hex("81 a1 61 c6 00 00 00 02 00"), false},
        {"ext8 missing type", hex("81 a1 61 c7 00"), false},
        {"ext8 empty", hex("81 a1 61 c7 00 01"), true},
        {"fixext16 short", hex("81 a1 61 d8 01 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"), false},
        {"fixext16", hex("81 a1 61 d8 01 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"), true},
        {"uint64 truncated", hex("81 a1 61 cf 00 00"), false},
        {"float32", hex("81 a1 61 ca 3f c0 00 00"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MsgPack::precheck(c.bytes, true), c.accepted);
        EXPECT_EQ(MsgPack::unpack(c.bytes, true).has_value(), c.accepted);
    }
    // Refusals of the pre-check never reach the decoder, so nothing is logged.
    EXPECT_TRUE(log.lines().isEmpty());
    // The package alone accepts trailing bytes.
    EXPECT_TRUE(Tervin::unpack(hex("81 a1 61 01 00")).has_value());
}

TEST(MsgPack, ValuesAndIntegerFolding)
{
    auto big = MsgPack::unpack(hex("81 a1 61 cf ff ff ff ff ff ff ff ff"));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->at("a"), PlainValue(std::numeric_limits<quint64>::max()));

    auto five = MsgPack::unpack(hex("81 a1 61 05"));
    ASSERT_TRUE(five.has_value());
    EXPECT_EQ(five->at("a"), PlainValue(qint64(5)));
    EXPECT_TRUE(five->at("a").isInt());

    // Unsigned values that fit into qint64 become qint64 and larger ones stay quint64. The two
    // entries are neighbours across that border: 7f ff ... folds, 80 00 ... does not.
    auto edge = MsgPack::unpack(hex("82 a1 61 cf 7f ff ff ff ff ff ff ff a1 62 cf 80 00 00 00 00 00 00 00"));
    ASSERT_TRUE(edge.has_value());
    EXPECT_EQ(edge->at("a"), PlainValue(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(edge->at("b"), PlainValue(quint64(9223372036854775808ULL)));

    // Folding reaches into arrays and maps.
    auto nested = MsgPack::unpack(hex("81 a1 6e 92 cc 80 81 a1 6b cd 01 00"));
    ASSERT_TRUE(nested.has_value());
    // cc 80 is 128 as uint8 and cd 01 00 is 256 as uint16; both come out as qint64.
    EXPECT_EQ(nested->at("n"), PlainValue(PlainArray{qint64(128), PlainMap{{"k", qint64(256)}}}));

    auto f = MsgPack::unpack(hex("81 a1 61 ca 3f c0 00 00"));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->at("a"), PlainValue(1.5f));  // not widened

    // Entries the package leaves out are gone.
    auto intKey = MsgPack::unpack(hex("81 01 02"));
    ASSERT_TRUE(intKey.has_value());
    // An integer key drops its entry but does not fail the unpack, so the result is an empty map
    // and not an absent one.
    EXPECT_TRUE(intKey->empty());
    auto extValue = MsgPack::unpack(hex("82 a1 61 d4 01 00 a1 62 c3"));
    ASSERT_TRUE(extValue.has_value());
    // The extension value under a is dropped while b survives.
    EXPECT_EQ(*extValue, (PlainMap{{"b", true}}));
}

TEST(MsgPack, InvalidTextPassesPrecheckButFailsInTheDecoder)
{
    PackageLog log;
    const QByteArray bytes = hex("81 a1 61 a2 ff fe");
    // ff fe sits in a string whose declared length of two is correct, so the structure check
    // passes; the decoder then rejects the bytes because they are not UTF-8.
    EXPECT_TRUE(MsgPack::precheck(bytes));
    EXPECT_FALSE(MsgPack::unpack(bytes).has_value());
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] unpack error: invalidData"}));
}

TEST(MsgPack, ToAny)
{
    const PlainValue in = PlainArray{5u, quint64(std::numeric_limits<quint64>::max()), qint64(-1), 1.5f, "t",
                                     PlainMap{{"x", PlainArray{7u}}}, PlainValue(), true, QByteArray("b")};
    // Only the unsigned 5 and the nested 7 change, to qint64. The largest quint64 does not fit and
    // stays as it is, and the float keeps its width.
    const PlainValue expected = PlainArray{qint64(5), quint64(std::numeric_limits<quint64>::max()), qint64(-1), 1.5f, "t",
                                           PlainMap{{"x", PlainArray{qint64(7)}}}, PlainValue(), true, QByteArray("b")};
    EXPECT_EQ(MsgPack::toAny(in), expected);
    // A bare value is folded too, not just one inside a container.
    EXPECT_EQ(MsgPack::toAny(PlainValue(3u)), PlainValue(qint64(3)));
}
