// Tervin against an independent codec (msgpack-cxx) over generated value trees.

// GCC 12 reports false "maybe uninitialized" warnings for std::variant members of large
// braced case tables.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "Packages/Tervin/Tervin.h"
#include "TestSupport.h"

#include <msgpack.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

using Tervin::MessagePackValue;
using V = MessagePackValue;

namespace {

// Random value trees drawn from one seeded engine, so a seed reproduces the same trees on each
// run. Sizes and integers lean towards the points where MessagePack changes header form, which
// uniform draws would seldom hit.
class TreeGen {
public:
    explicit TreeGen(std::uint64_t seed) : m_rng(seed) {}

    // Gives 0 to n - 1. n must be positive, since the modulo divides by it.
    int below(int n) { return int(m_rng() % std::uint64_t(n)); }
    bool chance(int percent) { return below(100) < percent; }

    std::int64_t integer()
    {
        // Neighbours on both sides of the points where the integer encoding changes width, such as
        // 127 and 128 or -32 and -33, plus the two ends of the 64-bit range.
        static const std::int64_t edges[] = {0, 1, 31, 127, 128, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL,
                                             -1, -31, -32, -33, -127, -128, -129, -32767, -32768, -32769,
                                             -2147483647LL, -2147483648LL, -2147483649LL,
                                             std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
        if (chance(60)) return edges[below(int(std::size(edges)))];
        const int shift = below(64);
        // The right shift of a signed value keeps the sign, so the shift varies the magnitude of
        // negative and positive numbers alike. A shift of 63 leaves only 0 or -1.
        return std::int64_t(m_rng()) >> shift;
    }

    std::uint64_t uinteger()
    {
        // The top three values do not fit in a signed 64-bit integer, so they exercise the range
        // that only the unsigned kind can hold.
        if (chance(30)) return std::numeric_limits<std::uint64_t>::max() - std::uint64_t(below(3));
        return m_rng() >> below(64);
    }

    double number()
    {
        // NaN is drawn again because it compares unequal to itself, which would upset value
        // comparison of two trees. Infinities and negative zero stay in.
        for (;;) {
            const double d = std::bit_cast<double>(m_rng());
            if (!std::isnan(d)) return d;
        }
    }
    float number32()
    {
        for (;;) {
            // The cast keeps the low 32 bits of the draw, and those become the bit pattern of the
            // float.
            const float f = std::bit_cast<float>(std::uint32_t(m_rng()));
            if (!std::isnan(f)) return f;
        }
    }

    char32_t codePoint()
    {
        // Values 4 and 5 both reach the ASCII branch, so it has a third of the draws. The ranges
        // step over U+D800 to U+DFFF, because lone surrogates have no valid UTF-8 form.
        switch (below(6)) {
        case 0: return char32_t(0x80 + below(0x780));       // 2-byte
        case 1: return char32_t(0x800 + below(0xd000));     // 3-byte below the surrogates
        case 2: return char32_t(0xe000 + below(0x2000));    // 3-byte above them
        case 3: return char32_t(0x10000 + below(0xfffff));  // 4-byte
        default: return char32_t(0x20 + below(0x5f));      // ASCII
        }
    }

    // Text of about `bytes` UTF-8 bytes; mostly ASCII.
    QString text(int bytes, bool ascii)
    {
        std::u32string s;
        int n = 0;
        while (n < bytes) {
            const char32_t c = ascii ? char32_t(0x20 + below(0x5f)) : codePoint();
            const int w = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            // Stops before a character that would pass the limit, so with 4 of 5 bytes used a
            // 3-byte character ends the text at 4. The first character is exempt: a limit of 1 can
            // still yield one 4-byte character. ASCII text meets the limit exactly.
            if (n + w > bytes && n > 0) break;
            s += c;
            n += w;
        }
        return QString::fromUcs4(s.data(), qsizetype(s.size()));
    }

    int length()
    {
        // Pairs such as 25 and 26, 31 and 32, and 255 and 256 sit around changes of string or
        // binary header. The other 30 percent of lengths fall anywhere from 0 to 399.
        static const int edges[] = {0, 1, 5, 25, 26, 31, 32, 255, 256, 300};
        return chance(70) ? edges[below(int(std::size(edges)))] : below(400);
    }

    QByteArray bytes()
    {
        // The array starts uninitialized, so the loop below must write every byte before it is
        // read.
        QByteArray b(length(), Qt::Uninitialized);
        for (auto& c : b) c = char(m_rng());
        return b;
    }

    V scalar()
    {
        // Values 7 to 9 all fall to the default, which makes text three draws in ten.
        switch (below(10)) {
        case 0: return V();
        case 1: return V(chance(50));
        case 2: return V::int64(integer());
        case 3: return V::uint64(uinteger());
        case 4: return V(number32());
        case 5: return V(number());
        case 6: return V::binary(bytes());
        case 7: {
            // Sizes 1, 2, 4, 8 and 16 have fixed-size extension headers in MessagePack, while the
            // others need a length field. 255 and 256 differ in the width of that field.
            static const int sizes[] = {0, 1, 2, 3, 4, 8, 16, 17, 255, 256};
            QByteArray b(sizes[below(int(std::size(sizes)))], 'e');
            // Shifting 0..255 down by 128 covers the whole signed byte range of extension types,
            // negative ones included.
            return V::extended(std::int8_t(below(256) - 128), b);
        }
        default: return V(text(length(), chance(60)));
        }
    }

    V value(int depth)
    {
        // Depth 4 yields only scalars, so containers nest at most four deep and the recursion
        // ends. At the root, 55 percent of trees are a lone scalar.
        if (depth >= 4 || chance(55)) return scalar();
        // One container in five gets 14 to 17 items, which straddles the 15-item limit of the
        // one-byte array and map headers. The rest get 0 to 5.
        const int n = chance(20) ? 14 + below(4) : below(6);
        if (chance(50)) {
            V::Array a;
            for (int i = 0; i < n; ++i) a.push_back(value(depth + 1));
            return V(std::move(a));
        }
        std::vector<Tervin::MessagePackEntry> e;
        for (int i = 0; i < n; ++i) {
            // About a third of the keys are any scalar, so maps are not limited to text keys.
            // Short random keys may also repeat before the map is built.
            V key = chance(70) ? V(text(below(12), chance(70))) : scalar();
            e.push_back({std::move(key), value(depth + 1)});
        }
        return V::map(std::move(e));
    }

    // A plain tree the sorted writer accepts (no null), with text keys in composed form.
    PlainValue plain(int depth)
    {
        if (depth >= 4 || chance(50)) {
            // Values 6 and 7 both give text. Null is left out because the sorted writer refuses
            // it.
            switch (below(8)) {
            case 0: return PlainValue(chance(50));
            case 1: return PlainValue(qint64(integer()));
            case 2: return PlainValue(quint64(uinteger()));
            case 3: return PlainValue(number32());
            case 4: return PlainValue(number());
            case 5: return PlainValue(bytes());
            default: return PlainValue(text(length(), chance(50)));
            }
        }
        const int n = chance(20) ? 14 + below(4) : below(6);
        if (chance(40)) {
            PlainArray a;
            for (int i = 0; i < n; ++i) a.push_back(plain(depth + 1));
            return a;
        }
        // n is the number of entries drawn, and the map may end up smaller.
        return plainMap(n, depth);
    }

    PlainMap plainMap(int n, int depth)
    {
        PlainMap m;
        for (int i = 0; i < n; ++i) {
            // The sorted writer orders keys by their composed form, whereas packPlainWithCxx sorts
            // the UTF-8 bytes of the key as it stands. Composing the keys first makes the two
            // orders the same. A repeated key overwrites the earlier entry.
            m[text(below(10), chance(50)).normalized(QString::NormalizationForm_C)] = plain(depth + 1);
        }
        return m;
    }

private:
    // Every helper draws from this one engine, so adding or removing a draw changes all the trees
    // that follow it for the same seed.
    std::mt19937_64 m_rng;
};

// Structural comparison with what msgpack-cxx decoded, map entries in wire order.
::testing::AssertionResult sameTree(const V& v, const msgpack::object& o)
{
    using T = V::Type;
    namespace mt = msgpack::type;
    // The description is cut to 120 characters so that a large subtree does not flood the failure
    // message.
    auto fail = [&](const char* why) {
        return ::testing::AssertionFailure() << why << " at " << qPrintable(v.description().left(120));
    };
    switch (v.type()) {
    case T::Nil: return o.type == mt::NIL ? ::testing::AssertionSuccess() : fail("nil");
    case T::Bool: return o.type == mt::BOOLEAN && o.via.boolean == *v.boolPtr() ? ::testing::AssertionSuccess() : fail("bool");
    case T::Int:
        // msgpack-cxx classes a decoded integer by its sign, not by its wire form, so a
        // non-negative Int has to be matched as a positive integer and compared through u64.
        if (*v.intPtr() >= 0) {
            return o.type == mt::POSITIVE_INTEGER && o.via.u64 == std::uint64_t(*v.intPtr()) ? ::testing::AssertionSuccess()
                                                                                          : fail("int");
        }
        return o.type == mt::NEGATIVE_INTEGER && o.via.i64 == *v.intPtr() ? ::testing::AssertionSuccess() : fail("negative int");
    case T::UInt: return o.type == mt::POSITIVE_INTEGER && o.via.u64 == *v.uintPtr() ? ::testing::AssertionSuccess() : fail("uint");
    case T::Float:
        // msgpack-cxx keeps a 32-bit float widened to double, and narrowing it back is exact.
        // Comparing bit patterns tells 0.0 from -0.0, which == would treat as equal.
        return o.type == mt::FLOAT32 && std::bit_cast<std::uint32_t>(float(o.via.f64)) == std::bit_cast<std::uint32_t>(*v.floatPtr())
                   ? ::testing::AssertionSuccess()
                   : fail("float");
    case T::Double:
        return o.type == mt::FLOAT64 && std::bit_cast<std::uint64_t>(o.via.f64) == std::bit_cast<std::uint64_t>(*v.doublePtr())
                   ? ::testing::AssertionSuccess()
                   : fail("double");
    case T::String:
        return o.type == mt::STR && QByteArrayView(o.via.str.ptr, o.via.str.size) == v.stringPtr()->view()
                   ? ::testing::AssertionSuccess()
                   : fail("string");
    case T::Binary:
        return o.type == mt::BIN && QByteArrayView(o.via.bin.ptr, o.via.bin.size) == v.binaryPtr()->view()
                   ? ::testing::AssertionSuccess()
                   : fail("binary");
    case T::Extended:
        // The extension type is compared as well as the payload, since two extensions with equal
        // bytes may differ only in type.
        return o.type == mt::EXT && o.via.ext.type() == v.extendedType() &&
                       QByteArrayView(o.via.ext.data(), o.via.ext.size) == v.extendedPtr()->view()
                   ? ::testing::AssertionSuccess()
                   : fail("extended");
    case T::Array: {
        const auto& a = *v.arrayPtr();
        // The sizes must agree before the loop, because it indexes both arrays with the same i.
        if (o.type != mt::ARRAY || o.via.array.size != a.size()) return fail("array");
        for (std::size_t i = 0; i < a.size(); ++i) {
            auto r = sameTree(a[i], o.via.array.ptr[i]);
            // The child's result is returned unchanged, so the message describes the innermost
            // value that differs and not the whole tree.
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    case T::Map: {
        const auto& m = v.mapPtr()->entries();
        if (o.type != mt::MAP || o.via.map.size != m.size()) return fail("map");
        for (std::size_t i = 0; i < m.size(); ++i) {
            // Entry i is matched with wire pair i without any lookup, so a writer that reorders
            // entries fails here.
            auto r = sameTree(m[i].key, o.via.map.ptr[i].key);
            if (!r) return r;
            r = sameTree(m[i].value, o.via.map.ptr[i].val);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    }
    return fail("type");
}

// The description of the first differing pair of sub-values (for failure messages).
QString firstDifference(const V& a, const V& b)
{
    // Descends only when both arrays have the same length. [1, 2] against [1, 3] yields "2 vs 3",
    // while [1] against [1, 2] falls through and prints both arrays.
    if (a.arrayPtr() && b.arrayPtr() && a.arrayPtr()->size() == b.arrayPtr()->size()) {
        for (std::size_t i = 0; i < a.arrayPtr()->size(); ++i) {
            if (!((*a.arrayPtr())[i] == (*b.arrayPtr())[i])) return firstDifference((*a.arrayPtr())[i], (*b.arrayPtr())[i]);
        }
    }
    if (a.mapPtr() && b.mapPtr() && a.mapPtr()->size() == b.mapPtr()->size()) {
        for (const auto& e : *a.mapPtr()) {
            // Maps are matched by key here, so a mere difference in entry order is not taken for
            // the first difference.
            const V* other = b.mapPtr()->find(e.key);
            if (!other) return QStringLiteral("missing key ") + e.key.description();
            if (!(*other == e.value)) return firstDifference(e.value, *other);
        }
    }
    return a.description().left(300) + QStringLiteral(" vs ") + b.description().left(300);
}

using Packer = msgpack::packer<msgpack::sbuffer>;

// msgpack-cxx writes a float with an integral value as an integer; such values are written in
// the float forms by hand so that both sides see the same kinds.
void packFloat(Packer& p, msgpack::sbuffer& buf, float f)
{
    // Infinity equals its own truncation, so it needs a separate test to reach pack_float. A
    // finite integral value such as 2.0f goes on to be written as ca 40 00 00 00.
    if (f != std::trunc(f) || std::isinf(f)) return void(p.pack_float(f));
    // MessagePack stores numbers big-endian. The swap gives that order on a little-endian host,
    // which this helper relies on.
    const std::uint32_t be = __builtin_bswap32(std::bit_cast<std::uint32_t>(f));
    buf.write("\xca", 1);
    // The bytes go straight into the buffer behind the packer, so buf must be the one p was built
    // on, or the value would land outside the stream.
    buf.write(reinterpret_cast<const char*>(&be), 4);
}

// The 64-bit counterpart of packFloat, with the same rule for p and buf. 1.0 becomes cb 3f f0
// followed by six zero bytes.
void packDouble(Packer& p, msgpack::sbuffer& buf, double d)
{
    if (d != std::trunc(d) || std::isinf(d)) return void(p.pack_double(d));
    const std::uint64_t be = __builtin_bswap64(std::bit_cast<std::uint64_t>(d));
    buf.write("\xcb", 1);
    buf.write(reinterpret_cast<const char*>(&be), 8);
}

// Writes one value and recurses into containers. The count in each container header must equal the
// number of values written after it, as MessagePack has no end marker.
void packWithCxx(Packer& p, msgpack::sbuffer& buf, const V& v)
{
    using T = V::Type;
    switch (v.type()) {
    case T::Nil: p.pack_nil(); break;
    case T::Bool: *v.boolPtr() ? p.pack_true() : p.pack_false(); break;
    // The shortest form is chosen by value, so Int 5 and UInt 5 both become the byte 05 and the
    // signedness of a non-negative number is not on the wire.
    case T::Int: p.pack_int64(*v.intPtr()); break;
    case T::UInt: p.pack_uint64(*v.uintPtr()); break;
    case T::Float: packFloat(p, buf, *v.floatPtr()); break;
    case T::Double: packDouble(p, buf, *v.doublePtr()); break;
    case T::String:
        p.pack_str(v.stringPtr()->size());
        p.pack_str_body(v.stringPtr()->data(), v.stringPtr()->size());
        break;
    case T::Binary:
        p.pack_bin(v.binaryPtr()->size());
        p.pack_bin_body(v.binaryPtr()->data(), v.binaryPtr()->size());
        break;
    case T::Extended:
        p.pack_ext(v.extendedPtr()->size(), v.extendedType());
        p.pack_ext_body(v.extendedPtr()->data(), v.extendedPtr()->size());
        break;
    case T::Array:
        p.pack_array(std::uint32_t(v.arrayPtr()->size()));
        for (const auto& e : *v.arrayPtr()) packWithCxx(p, buf, e);
        break;
    case T::Map:
        p.pack_map(std::uint32_t(v.mapPtr()->size()));
        for (const auto& e : *v.mapPtr()) {
            packWithCxx(p, buf, e.key);
            packWithCxx(p, buf, e.value);
        }
        break;
    }
}

// msgpack-cxx writing a plain tree with every map's keys in byte order of their UTF-8 form
// (which is code-point order).
void packPlainWithCxx(Packer& p, msgpack::sbuffer& buf, const PlainValue& v)
{
    switch (v.kind()) {
    case PlainValue::Kind::Bool: *v.boolPtr() ? p.pack_true() : p.pack_false(); break;
    case PlainValue::Kind::Int: p.pack_int64(*v.intPtr()); break;
    case PlainValue::Kind::UInt: p.pack_uint64(*v.uintPtr()); break;
    case PlainValue::Kind::Float: packFloat(p, buf, *v.floatPtr()); break;
    case PlainValue::Kind::Double: packDouble(p, buf, *v.doublePtr()); break;
    case PlainValue::Kind::Text: {
        // The header counts UTF-8 bytes, not UTF-16 units, so the text is converted before its
        // length is written. U+00E9 is one unit but two bytes.
        const QByteArray u = v.textPtr()->toUtf8();
        p.pack_str(std::uint32_t(u.size()));
        p.pack_str_body(u.constData(), std::uint32_t(u.size()));
        break;
    }
    case PlainValue::Kind::Bytes:
        p.pack_bin(std::uint32_t(v.bytesPtr()->size()));
        p.pack_bin_body(v.bytesPtr()->constData(), std::uint32_t(v.bytesPtr()->size()));
        break;
    case PlainValue::Kind::Array:
        p.pack_array(std::uint32_t(v.arrayPtr()->size()));
        for (const auto& e : *v.arrayPtr()) packPlainWithCxx(p, buf, e);
        break;
    case PlainValue::Kind::Map: {
        // std::string compares its characters as unsigned bytes, so a key starting with f0 sorts
        // after one starting with 7a. The pointers refer into v, which outlives this block.
        std::map<std::string, const PlainValue*> sorted;
        for (const auto& [k, e] : *v.mapPtr()) sorted[k.toStdString()] = &e;
        p.pack_map(std::uint32_t(sorted.size()));
        for (const auto& [k, e] : sorted) {
            p.pack_str(std::uint32_t(k.size()));
            p.pack_str_body(k.data(), std::uint32_t(k.size()));
            packPlainWithCxx(p, buf, *e);
        }
        break;
    }
    // Null and the other kinds not listed end up here. The failure is recorded but nothing is
    // written, so the enclosing container would be one value short.
    default: ADD_FAILURE() << "unexpected kind"; break;
    }
}

}  // namespace

TEST(TervinOracle, MsgpackCxxReadsWhatTervinWrites)
{
    // A fixed seed keeps a failure repeatable, and the tree number in the message then identifies
    // the input.
    TreeGen gen(0x5445525649ULL);
    for (int i = 0; i < 400; ++i) {
        const V tree = gen.value(0);
        const QByteArray bytes = Tervin::encode(tree);
        msgpack::object_handle oh;
        std::size_t offset = 0;
        ASSERT_NO_THROW(msgpack::unpack(oh, bytes.constData(), std::size_t(bytes.size()), offset)) << i;
        // unpack stops after one object, so the offset reaches the end only if the encoder wrote
        // exactly one value with no bytes after it.
        EXPECT_EQ(offset, std::size_t(bytes.size())) << i;
        ASSERT_TRUE(sameTree(tree, oh.get())) << "tree " << i;
    }
}

TEST(TervinOracle, TervinReadsWhatMsgpackCxxWrites)
{
    TreeGen gen(0x4d56ULL);
    for (int i = 0; i < 400; ++i) {
        const V tree = gen.value(0);
        msgpack::sbuffer buf;
        Packer p(buf);
        packWithCxx(p, buf, tree);
        // The view does not own its bytes, so buf has to stay alive and unchanged while the result
        // is in use.
        auto r = Tervin::decode(QByteArrayView(buf.data(), qsizetype(buf.size())));
        ASSERT_TRUE(r.ok()) << "tree " << i << ": " << Tervin::errorName(r.error());
        EXPECT_TRUE(r.remaining().isEmpty());
        ASSERT_TRUE(r.value() == tree) << "tree " << i << ": " << qPrintable(firstDifference(r.value(), tree));
        // And msgpack-cxx agrees with the value Tervin decoded.
        msgpack::object_handle oh = msgpack::unpack(buf.data(), buf.size());
        ASSERT_TRUE(sameTree(r.value(), oh.get())) << "tree " << i;
    }
}

TEST(TervinOracle, PackSortedMatchesMsgpackCxxOnSortedMaps)
{
    TreeGen gen(0x736f72746564ULL);
    for (int i = 0; i < 400; ++i) {
        // The root is always a map, with up to 19 draws, so its size too can cross the limit of 15
        // for a one-byte header.
        const PlainMap tree = gen.plainMap(gen.below(20), 0);
        msgpack::sbuffer buf;
        Packer p(buf);
        packPlainWithCxx(p, buf, PlainValue(tree));
        auto ours = Tervin::packSorted(tree);
        ASSERT_TRUE(ours.has_value());
        // Compared as hex text so that a mismatch prints readable bytes.
        ASSERT_EQ(mvtest::toHex(*ours).toStdString(), mvtest::toHex(QByteArray(buf.data(), qsizetype(buf.size()))).toStdString())
            << "tree " << i;
        // The unpacked tree is the same plain tree again (integer kinds aside, which the
        // application folds later), so re-sorting reproduces the bytes.
        auto back = Tervin::unpackMap(*ours);
        ASSERT_TRUE(back.has_value());
        // Both sides are optionals, so a failed second packing counts as a mismatch too.
        EXPECT_EQ(Tervin::packSorted(*back), ours);
    }
}
