// GCC 12 reports false "maybe uninitialized" warnings for std::variant members of large
// braced case tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Packages/Tervin/Tervin.h"
#include "Packages/Tervin/WireWriter.h"
#include "TervinLogCapture.h"
#include "TestSupport.h"

#include <QLoggingCategory>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

using mvtest::hex;
using mvtest::toHex;

namespace {

// Each x is one UTF-8 byte, so n is the byte length as well as the character count.
QString text(int n)
{
    return QString(n, QLatin1Char('x'));
}

// Counts up from 0, so the first element is the byte 00, which the expected prefixes show right
// after the array header.
PlainArray ints(int n)
{
    PlainArray a;
    for (int i = 0; i < n; ++i) a.push_back(PlainValue(i));
    return a;
}

PlainMap keyed(int n)
{
    PlainMap m;
    // Zero padding to two digits keeps text order equal to numeric order for up to 100 keys, so
    // k00 comes first and every key takes the same four bytes with its header.
    for (int i = 0; i < n; ++i) m[QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0'))] = PlainValue(true);
    return m;
}

// The word "nothing" stands for failure and cannot be confused with hex digits.
QString hexOf(const std::optional<QByteArray>& b)
{
    return b ? toHex(*b) : QStringLiteral("nothing");
}

QString sortedValue(const PlainValue& v)
{
    QByteArray out;
    // The buffer is read only when _packVal reports success.
    return Tervin::_packVal(v, out) ? toHex(out) : QStringLiteral("nothing");
}

}  // namespace

// The two writers agree except at the boundaries listed here.
TEST(TervinWriters, PackAndPackSortedForms)
{
    // Expected bytes are prefixes, which keeps long bodies out of the table. "da 01 00 78" checks
    // the header of a 256-byte text and its first character only.
    struct Case {
        const char* name;
        PlainValue value;
        QString pack;    // prefix of Tervin::pack
        QString sorted;  // prefix of the sorted writer's bytes, or "nothing"
    };
    // A short text header is a0 plus the length, so 26 bytes would be ba. The sorted writer uses
    // that form up to 31 bytes, while pack turns to d9 with a length byte from 26 on. The same gap
    // shows at 15 elements or entries, and at -128, -32768 and -2147483648, where pack takes the
    // next wider integer. Null is c0 for pack and a failure for the sorted writer.
    const std::vector<Case> cases = {
        {"-128", PlainValue(-128), "d1 ff 80", "d0 80"},
        {"-32768", PlainValue(-32768), "d2 ff ff 80 00", "d1 80 00"},
        {"-2147483648", PlainValue(qint64(-2147483648LL)), "d3 ff ff ff ff 80 00 00 00", "d2 80 00 00 00"},
        {"-2147483649", PlainValue(qint64(-2147483649LL)), "d3 ff ff ff ff 7f ff ff ff", "d3 ff ff ff ff 7f ff ff ff"},
        {"-127", PlainValue(-127), "d0 81", "d0 81"},
        {"-129", PlainValue(-129), "d1 ff 7f", "d1 ff 7f"},
        {"-33", PlainValue(-33), "d0 df", "d0 df"},
        {"-32", PlainValue(-32), "e0", "e0"},
        {"signed 5", PlainValue(5), "05", "05"},
        {"unsigned 5", PlainValue(5u), "05", "05"},
        {"signed 200", PlainValue(200), "cc c8", "cc c8"},
        {"unsigned max", PlainValue(std::numeric_limits<quint64>::max()), "cf ff ff ff ff ff ff ff ff",
         "cf ff ff ff ff ff ff ff ff"},
        {"true", PlainValue(true), "c3", "c3"},
        {"float 1.5", PlainValue(1.5f), "ca 3f c0 00 00", "ca 3f c0 00 00"},
        {"double 1.5", PlainValue(1.5), "cb 3f f8 00 00 00 00 00 00", "cb 3f f8 00 00 00 00 00 00"},
        {"25-byte text", PlainValue(text(25)), "b9 78", "b9 78"},
        {"26-byte text", PlainValue(text(26)), "d9 1a 78", "ba 78"},
        {"30-byte text", PlainValue(text(30)), "d9 1e 78", "be 78"},
        {"31-byte text", PlainValue(text(31)), "d9 1f 78", "bf 78"},
        {"32-byte text", PlainValue(text(32)), "d9 20 78", "d9 20 78"},
        {"256-byte text", PlainValue(text(256)), "da 01 00 78", "da 01 00 78"},
        {"utf-8 text", PlainValue(QStringLiteral("\u00e9\U0001F600")), "a6 c3 a9 f0 9f 98 80", "a6 c3 a9 f0 9f 98 80"},
        {"empty bytes", PlainValue(QByteArray()), "c4 00", "c4 00"},
        {"256 bytes", PlainValue(QByteArray(256, '\0')), "c5 01 00 00", "c5 01 00 00"},
        {"14 elements", PlainValue(ints(14)), "9e 00", "9e 00"},
        {"15 elements", PlainValue(ints(15)), "dc 00 0f 00", "9f 00"},
        {"16 elements", PlainValue(ints(16)), "dc 00 10 00", "dc 00 10 00"},
        {"14 entries", PlainValue(keyed(14)), "8e a3 6b 30 30", "8e a3 6b 30 30"},
        {"15 entries", PlainValue(keyed(15)), "de 00 0f a3 6b", "8f a3 6b"},
        {"16 entries", PlainValue(keyed(16)), "de 00 10 a3", "de 00 10 a3"},
        {"empty map", PlainValue(PlainMap()), "80", "80"},
        {"empty array", PlainValue(PlainArray()), "90", "90"},
        {"null", PlainValue(), "c0", "nothing"},
    };
    // The null row makes the sorted writer log a failure. Capturing keeps that line away from the
    // default sink.
    TervinLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString packed = hexOf(Tervin::pack(c.value));
        EXPECT_TRUE(packed.startsWith(c.pack)) << qPrintable(packed.left(60));
        const QString sorted = sortedValue(c.value);
        EXPECT_TRUE(sorted.startsWith(c.sorted)) << qPrintable(sorted.left(60));
        // The general writer is the value encoder over the converted tree.
        auto converted = Tervin::toPackValue(c.value);
        ASSERT_TRUE(converted.has_value());
        // This comparison covers the whole output and not just a prefix, so it also checks the
        // bodies that the table leaves out.
        EXPECT_EQ(hexOf(Tervin::encode(*converted)), packed);
    }
}

TEST(TervinWriters, PackSortedEdgeCases)
{
    EXPECT_EQ(hexOf(Tervin::packSorted({{"b", 1}, {"a", 2}})), "82 a1 61 02 a1 62 01");
    EXPECT_EQ(hexOf(Tervin::packSorted({})), "80");
    EXPECT_EQ(hexOf(Tervin::pack(PlainMap())), "80");
    // The general writer accepts null as a map value, unlike packSorted.
    EXPECT_EQ(hexOf(Tervin::pack(PlainMap{{"a", nullptr}})), "81 a1 61 c0");
    EXPECT_TRUE(hexOf(Tervin::packSorted(keyed(15))).startsWith("8f"));
    EXPECT_TRUE(hexOf(Tervin::pack(PlainValue(keyed(15)))).startsWith("de 00 0f"));

    // Keys are sorted at every depth, inside arrays too.
    const PlainMap nested{
        {"z", PlainMap{{"b", 1}, {"a", 2}}},
        {"a", PlainArray{PlainMap{{"d", 1}, {"c", 2}}, "s"}},
    };
    // The outer keys come out as a, then z. Under a, 92 opens the array, whose first element is a
    // map reordered to c, d and whose second is the text s.
    EXPECT_EQ(hexOf(Tervin::packSorted(nested)),
              "82 a1 61 92 82 a1 63 02 a1 64 01 a1 73 a1 7a 82 a1 61 02 a1 62 01");
    // Array elements keep their given order. Only the map inside is reordered, to x before y.
    EXPECT_EQ(hexOf(Tervin::packArray({1, "a", PlainMap{{"y", 1}, {"x", 2}}})),
              "93 01 a1 61 82 a1 78 02 a1 79 01");
}

TEST(TervinWriters, PackSortedOrdersByCodePointsOfComposedKeys)
{
    // UTF-16 order puts U+1F600 (a surrogate pair) before U+FF21; code points put it after.
    // "e" + combining acute composes to U+00E9, which sorts after "f"; the key is written as given.
    const PlainMap m{
        {QStringLiteral("\U0001F600"), 1},
        {QStringLiteral("\uFF21"), 2},
        {QStringLiteral("e\u0301"), 3},
        {QStringLiteral("f"), 4},
        {QStringLiteral("\u00e8"), 5},
    };
    // By composed form the keys rank U+0066, U+00E8, U+00E9, U+FF21, U+1F600, which puts the
    // values in the order 4, 5, 3, 2, 1. The third key still has its decomposed bytes 65 cc 81.
    EXPECT_EQ(hexOf(Tervin::packSorted(m)),
              "85 a1 66 04 a2 c3 a8 05 a3 65 cc 81 03 a3 ef bc a1 02 a4 f0 9f 98 80 01");
}

TEST(TervinWriters, PackSortedMergesKeysThatDifferOnlyInComposition)
{
    // The package treats canonically equivalent keys as one, so the sorted writer must too:
    // its bytes get signed, and a receiver re-encoding what it decoded must get them back.
    struct Case {
        PlainMap map;
        // The number of entries left once equivalent keys have been merged.
        std::size_t keys;
    };
    // U+212A is canonically equivalent to K, and U+212B to U+00C5, so the second map keeps two
    // entries and the third only one.
    const Case cases[] = {
        {{{QStringLiteral("\u00e9"), 1}, {QStringLiteral("e\u0301"), 2}}, 1},
        {{{QStringLiteral("K"), 1}, {QStringLiteral("\u212a"), 2}, {QStringLiteral("a"), 3}}, 2},
        {{{QStringLiteral("\u00c5"), 1}, {QStringLiteral("\u212b"), 2}, {QStringLiteral("A\u030a"), 3}}, 1},
    };
    for (const auto& [m, keys] : cases) {
        const auto sorted = Tervin::packSorted(m);
        ASSERT_TRUE(sorted);
        const auto back = Tervin::unpackMap(*sorted);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size(), keys);
        // Packing what was unpacked must reproduce the bytes exactly, which would fail if an
        // equivalent pair had slipped through as two entries.
        EXPECT_EQ(Tervin::packSorted(*back), sorted) << hexOf(sorted).toStdString();
        // Same entries as the general writer keeps.
        const auto general = Tervin::unpackMap(*Tervin::pack(PlainValue(m)));
        ASSERT_TRUE(general);
        EXPECT_EQ(*back, *general);
    }
    // The surviving entry mixes its sources: the key bytes are those of the decomposed spelling,
    // while the value 1 was given with the composed one. Changing which key or value wins changes
    // these bytes.
    EXPECT_EQ(hexOf(Tervin::packSorted({{QStringLiteral("\u00e9"), 1}, {QStringLiteral("e\u0301"), 2}})),
              "81 a3 65 cc 81 01");
}

TEST(TervinWriters, FailureLogLines)
{
    TervinLogCapture log;
    // Null in a sorted tree: one line where it happens, one per enclosing map or array.
    EXPECT_FALSE(Tervin::packSorted({{"a", nullptr}}).has_value());
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] _packVal: unsupported type Null",
                                        "[Tervin] packSorted: failed to pack key 'a' or value"}));
    // Without clearing, the next expectation would also see the lines above, since it compares the
    // whole list.
    log.clear();

    const PlainMap deep{{"ok", 1}, {"outer", PlainMap{{"inner", PlainArray{1, PlainOpaque{"Date"}}}}}};
    EXPECT_FALSE(Tervin::packSorted(deep).has_value());
    // The lines run from the innermost failure outwards: the opaque value, the array holding it,
    // then the keys inner and outer. The entry ok packs without a line.
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] _packVal: unsupported type Date",
                                        "[Tervin] packArray: failed to pack element of type Date",
                                        "[Tervin] packSorted: failed to pack key 'inner' or value",
                                        "[Tervin] packSorted: failed to pack key 'outer' or value"}));
    log.clear();

    EXPECT_FALSE(Tervin::packArray({1, PlainArray{nullptr}}).has_value());
    // A nested array is named Array<Any> by the level above it, whatever element caused the
    // failure inside.
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] _packVal: unsupported type Null",
                                        "[Tervin] packArray: failed to pack element of type Null",
                                        "[Tervin] packArray: failed to pack element of type Array<Any>"}));
    log.clear();

    // The general writer logs one line naming the type of the whole input.
    EXPECT_FALSE(Tervin::pack(PlainArray{1, PlainOpaque{"Date"}}).has_value());
    // Only the outermost type is named, so this line does not say that the Date element was the
    // cause.
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] pack: unsupported type Array<Any>"}));
    log.clear();
    EXPECT_FALSE(Tervin::pack(PlainMap{{"a", PlainArray{PlainOpaque{"URL"}}}}).has_value());
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] pack: unsupported type Dictionary<String, Any>"}));
    log.clear();
    EXPECT_FALSE(Tervin::toPackValue(PlainMap{{"a", PlainOpaque{"URL"}}}).has_value());
    // toPackValue fails without logging, so a caller using it directly has to report the failure
    // itself.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST(TervinReaders, Unpack)
{
    struct Case {
        const char* bytes;
        // An empty optional means that unpack returns nothing, while PlainValue() means that a nil
        // was read successfully.
        std::optional<PlainValue> expected;
    };
    // Inside containers, what has no plain form is dropped and the rest kept: the three-element
    // array with an extension in the middle becomes 1, 2, and the map entry with key 01
    // disappears. A nil value stays. When a key repeats, the last value wins.
    const std::vector<Case> cases = {
        {"05", PlainValue(5u)},
        {"d0 05", PlainValue(5)},
        {"cc 05", PlainValue(5u)},
        {"ff", PlainValue(-1)},
        {"c0", PlainValue()},
        {"01 ff", PlainValue(1u)},  // trailing bytes are ignored
        {"ca 3f c0 00 00", PlainValue(1.5f)},
        {"cb 3f f8 00 00 00 00 00 00", PlainValue(1.5)},
        {"a2 c3 a9", PlainValue(QStringLiteral("\u00e9"))},
        {"c4 02 00 ff", PlainValue(hex("00 ff"))},
        {"93 01 d4 01 00 02", PlainValue(PlainArray{1u, 2u})},
        {"82 01 02 a1 61 03", PlainValue(PlainMap{{"a", 3u}})},
        {"82 a1 61 d4 01 00 a1 62 c0", PlainValue(PlainMap{{"b", PlainValue()}})},
        {"81 a1 61 91 c7 00 01", PlainValue(PlainMap{{"a", PlainArray{}}})},
        {"82 a1 61 01 a1 61 02", PlainValue(PlainMap{{"a", 2u}})},
        {"d4 01 00", std::nullopt},
        {"c7 00 01", std::nullopt},
    };
    TervinLogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto v = Tervin::unpack(hex(c.bytes));
        // Both sides must agree on having a value before either is dereferenced below.
        ASSERT_EQ(v.has_value(), c.expected.has_value());
        if (v) {
            EXPECT_EQ(*v, *c.expected) << qPrintable(plainDebugText(*v));
        }
    }
    EXPECT_TRUE(log.lines().isEmpty());  // a top-level extension gives nothing silently

    EXPECT_FALSE(Tervin::unpack(QByteArray()).has_value());
    EXPECT_FALSE(Tervin::unpack(hex("a2 ff fe")).has_value());
    EXPECT_FALSE(Tervin::unpack(QByteArray(33, char(0x91))).has_value());
    // Empty input lacks data, and ff fe is not valid UTF-8. The 33 bytes of 91 each open a
    // one-element array and never supply the innermost element, yet the nesting limit is what gets
    // reported.
    EXPECT_EQ(log.lines(), QStringList({"[Tervin] unpack error: insufficientData", "[Tervin] unpack error: invalidData",
                                        "[Tervin] unpack error: nestingLimitExceeded"}));
    // The format keeps its %s, so the argument reaches the sink separately from the fixed text.
    EXPECT_EQ(log.formats().value(0), QStringLiteral("[Tervin] unpack error: %s"));

    EXPECT_TRUE(Tervin::unpackMap(hex("81 a1 61 01")).has_value());
    // The typed readers refuse valid input whose top-level value is of another kind.
    EXPECT_FALSE(Tervin::unpackMap(hex("91 01")).has_value());
    EXPECT_TRUE(Tervin::unpackArray(hex("91 01")).has_value());
    EXPECT_FALSE(Tervin::unpackArray(hex("81 a1 61 01")).has_value());
    EXPECT_FALSE(Tervin::unpackArray(hex("05")).has_value());
}

TEST(TervinReaders, PackThenUnpackKeepsTheTree)
{
    // Non-negative integers are given as unsigned, the kind the Unpack cases expect for the byte
    // 05, so that the final comparison with the original can hold.
    const PlainMap tree{
        {"s", QStringLiteral("\u00e9t\u00e9 \u4e2d\u6587")},
        {"b", hex("00 01 02")},
        {"i", qint64(-5)},
        {"u", 7u},
        {"f", 2.5f},
        {"d", -0.25},
        {"n", nullptr},
        {"t", true},
        {"a", PlainArray{1u, PlainMap{{"x", PlainArray{}}}}},
    };
    // The tree contains a null, which packSorted refuses, so the sorted writer gets its own small
    // map. That map stays below the sizes where the two writers differ, so pack can reproduce its
    // bytes.
    for (const auto& bytes : {Tervin::pack(tree), Tervin::packSorted({{"only", PlainMap{{"k", 1u}}}})}) {
        ASSERT_TRUE(bytes.has_value());
        auto back = Tervin::unpack(*bytes);
        ASSERT_TRUE(back.has_value());
        auto again = Tervin::pack(*back);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *bytes);
    }
    EXPECT_EQ(Tervin::unpackMap(*Tervin::pack(tree)), tree);
}

TEST(TervinReaders, TypedGetters)
{
    using Tervin::int64Value;
    // 2^63 is one more than qint64 can hold and gives nothing instead of wrapping to a negative
    // number. The next line checks the largest value that fits.
    EXPECT_EQ(int64Value(PlainValue(quint64(9223372036854775808ULL))), std::nullopt);
    EXPECT_EQ(int64Value(PlainValue(quint64(9223372036854775807ULL))), std::numeric_limits<qint64>::max());
    EXPECT_EQ(int64Value(PlainValue(5u)), 5);
    EXPECT_EQ(int64Value(PlainValue(-5)), -5);
    EXPECT_EQ(int64Value(PlainValue("5")), std::nullopt);
    // A double is refused even when it is a whole number.
    EXPECT_EQ(int64Value(PlainValue(5.0)), std::nullopt);
    EXPECT_EQ(int64Value(std::nullopt), std::nullopt);

    using Tervin::doubleValue;
    EXPECT_EQ(doubleValue(PlainValue(1.25)), 1.25);
    EXPECT_EQ(doubleValue(PlainValue(1.5f)), 1.5);
    EXPECT_EQ(doubleValue(PlainValue(-3)), -3.0);
    EXPECT_EQ(doubleValue(PlainValue(3u)), 3.0);
    // Text and a missing value both give 0.0, so a caller cannot tell them from a real zero.
    EXPECT_EQ(doubleValue(PlainValue("3")), 0.0);
    EXPECT_EQ(doubleValue(std::nullopt), 0.0);

    using Tervin::dateValue;
    const QDateTime past = Tervin::distantPast();
    EXPECT_EQ(past, QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // Numbers are read as seconds since the epoch, with the fraction kept: 1.5 becomes 1500 ms.
    EXPECT_EQ(dateValue(PlainValue(1.5)), QDateTime::fromMSecsSinceEpoch(1500, QTimeZone::utc()));
    EXPECT_EQ(dateValue(PlainValue(1700000000u)), QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    // Zero and negative numbers yield the distant past, the same result as a missing or
    // non-numeric value, so the epoch itself cannot be represented.
    EXPECT_EQ(dateValue(PlainValue(0)), past);
    EXPECT_EQ(dateValue(PlainValue(-1.0)), past);
    EXPECT_EQ(dateValue(PlainValue(std::numeric_limits<double>::quiet_NaN())), past);
    EXPECT_EQ(dateValue(PlainValue("1")), past);
    EXPECT_EQ(dateValue(std::nullopt), past);
    // Only validity is checked for infinity, so the exact date it maps to is left open.
    EXPECT_TRUE(dateValue(PlainValue(std::numeric_limits<double>::infinity())).isValid());
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture state, so the lines are
// collected in a global.
QStringList g_qtLines;
QtMessageHandler g_previous = nullptr;
void captureQt(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    // Category, numeric message type and text are joined with bars, so one string comparison
    // covers all three.
    g_qtLines << QString::fromUtf8(ctx.category) + QLatin1Char('|') + QString::number(int(type)) + QLatin1Char('|') + msg;
}
}  // namespace

TEST(TervinLog, DefaultSinkWritesTheArgumentAsPrivate)
{
    g_qtLines.clear();
    // The default sink is in use because no capture is alive here. Checks up to the restore below
    // use EXPECT, which does not return early, so the previous handler is put back even when one
    // fails.
    g_previous = qInstallMessageHandler(captureQt);
    EXPECT_FALSE(Tervin::unpack(hex("c1")).has_value());
    EXPECT_FALSE(Tervin::packSorted({{"secret-key-name", nullptr}}).has_value());
    qInstallMessageHandler(g_previous);
    const QString cat = QStringLiteral("org.veld.tervin.Tervin|%1|").arg(int(QtWarningMsg));
    // The wording around the argument is unchanged, quotes included, and only the argument is
    // replaced. The key name therefore never appears in the output.
    EXPECT_EQ(g_qtLines, QStringList({cat + "[Tervin] unpack error: <private>", cat + "[Tervin] _packVal: unsupported type <private>",
                                      cat + "[Tervin] packSorted: failed to pack key '<private>' or value"}));
}

TEST(TervinWriters, PackMergesKeysThatDifferOnlyInComposition)
{
    // The value map holds one entry for canonically equivalent keys.
    const PlainMap inner{{QStringLiteral("\u00e9"), 1}, {QStringLiteral("e\u0301"), 2}};
    // Places the same map as a direct value and inside an array, so merging is checked at depth as
    // well as at the top.
    const PlainMap outer{{"a", inner}, {"b", PlainArray{inner}}};
    for (const PlainMap& m : {inner, outer}) {
        auto packed = Tervin::pack(m);
        ASSERT_TRUE(packed.has_value());
        EXPECT_EQ(*packed, Tervin::encode(*Tervin::toPackValue(m)));
    }
    const QByteArray bytes = *Tervin::pack(inner);
    // 81 is the header of a one-entry map. The count must be taken after merging, or the header
    // would announce two entries.
    EXPECT_EQ(quint8(bytes[0]), 0x81);
    auto back = Tervin::decode(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().mapPtr()->size(), 1u);
}

namespace {
// Filled by recordWipe, which is passed as a plain function pointer and so has no object to store
// into.
QList<QByteArray> g_wipedBuffers;
void recordWipe(const char* data, std::size_t size)
{
    // Makes a deep copy at once, because the memory behind data is about to be overwritten and
    // released.
    g_wipedBuffers << QByteArray(data, qsizetype(size));
}
}  // namespace

// A packed password body leaves no copy of its fields behind: the buffers the writer grows out of
// and the UTF-8 form of a non-ASCII text are overwritten before they are released.
TEST(TervinPack, BuffersLetGoOfWhilePackingAreOverwrittenFirst)
{
    g_wipedBuffers.clear();
    Tervin::wire::setWipeObserver(&recordWipe);
    // Written in key order: the notes, the password, then a long user name that outgrows the
    // first buffer.
    const QString notes = QStringLiteral("pin 1234 \u00e9t\u00e9 ") + text(40);
    // With its fixed start, the password can be found in any recorded buffer. Its 107 bytes and
    // the 600-byte user name after it force the output to grow once the password is written.
    const QString password = QStringLiteral("s3cret-") + text(100);
    const std::optional<QByteArray> packed = Tervin::pack(PlainMap{{QStringLiteral("note"), notes},
                                                                   {QStringLiteral("password"), password},
                                                                   {QStringLiteral("username"), text(600)}});
    // The observer is removed before the first ASSERT, since an early return would leave it
    // recording during later tests.
    Tervin::wire::setWipeObserver(nullptr);
    ASSERT_TRUE(packed);
    EXPECT_EQ(Tervin::unpack(*packed)->mapPtr()->at(QStringLiteral("note")).textPtr()->toStdString(), notes.toStdString());
    bool grownOutOf = false, utf8 = false;
    // as_const stops the range loop from detaching the shared list.
    for (const QByteArray& b : std::as_const(g_wipedBuffers)) {
        // The password may lie anywhere in an outgrown output buffer, after the map header and the
        // notes, so this searches the whole buffer.
        if (b.contains("s3cret-")) grownOutOf = true;
        // An output buffer begins with the map header, so only a separate UTF-8 copy can start
        // with the text of the notes. That keeps this check apart from the one above.
        if (b.startsWith(notes.toUtf8())) utf8 = true;
    }
    EXPECT_TRUE(grownOutOf) << "the buffer outgrown while writing the password was released unwiped";
    EXPECT_TRUE(utf8) << "the UTF-8 copy of the notes was released unwiped";
}
