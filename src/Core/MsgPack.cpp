/*
 * Checks untrusted MessagePack bytes by walking their structure, then decodes them and normalises
 * the integers. unpack runs precheck first, so the decoder sees input whose size, nesting and
 * lengths are already bounded. Walker does the structural pass without building values, and fold
 * rewrites the decoded tree in place.
 */
#include "Core/MsgPack.h"

#include "Packages/Tervin/Tervin.h"

#include <limits>

namespace {

// Containers admitted by the walk: the same 32 levels as the package decoder, so input that
// passes never reaches the decoder's nesting error.
constexpr int kMaxDepth = 31;

// Advances over one value at a time using type bytes and lengths alone; contents such as UTF-8
// text are not examined. After a failure the position has no meaning.
class Walker {
public:
    Walker(const unsigned char* p, const unsigned char* end) : m_p(p), m_end(end) {}
    const unsigned char* pos() const { return m_p; }

    bool walk(int depth)
    {
        if (m_p >= m_end) return false;
        const unsigned char b = *m_p++;
        // Values that fit in the type byte: small positive and negative integers, nil, false and
        // true.
        if (b <= 0x7f || b >= 0xe0 || b == 0xc0 || b == 0xc2 || b == 0xc3) return true;
        if (b <= 0x8f) return map(b & 0x0f, depth);
        if (b <= 0x9f) return array(b & 0x0f, depth);
        if (b <= 0xbf) return skip(b & 0x1f);
        switch (b) {
        case 0xc1: return false;
        case 0xcc: case 0xd0: return skip(1);
        // 0xd4 is an extension with one data byte, so its type code and data make 2; by the same
        // count 0xd8 skips 1 + 16 = 17.
        case 0xcd: case 0xd1: case 0xd4: return skip(2);
        case 0xd5: return skip(3);
        case 0xca: case 0xce: case 0xd2: return skip(4);
        case 0xd6: return skip(5);
        case 0xcb: case 0xcf: case 0xd3: return skip(8);
        case 0xd7: return skip(9);
        case 0xd8: return skip(17);
        case 0xd9: case 0xc4: return lengthThenSkip(1, 0);
        case 0xda: case 0xc5: return lengthThenSkip(2, 0);
        case 0xdb: case 0xc6: return lengthThenSkip(4, 0);
        case 0xc7: return lengthThenSkip(1, 1);
        case 0xc8: return lengthThenSkip(2, 1);
        case 0xc9: return lengthThenSkip(4, 1);
        case 0xdc: case 0xdd: {
            std::uint64_t n;
            if (!field(b == 0xdc ? 2 : 4, n)) return false;
            return array(n, depth);
        }
        case 0xde: case 0xdf: {
            std::uint64_t n;
            if (!field(b == 0xde ? 2 : 4, n)) return false;
            return map(n, depth);
        }
        }
        return false;
    }

private:
    std::uint64_t left() const { return std::uint64_t(m_end - m_p); }

    bool skip(std::uint64_t n)
    {
        // Compared as counts before the pointer moves, so a huge declared length cannot push it
        // past the end.
        if (left() < n) return false;
        m_p += n;
        return true;
    }
    bool field(int width, std::uint64_t& n)
    {
        if (left() < std::uint64_t(width)) return false;
        n = 0;
        // Lengths are big-endian: the bytes 01 2c give 300.
        for (int i = 0; i < width; ++i) n = (n << 8) | *m_p++;
        return true;
    }
    // A length field, `extra` bytes (an extension's type code), then that many bytes.
    bool lengthThenSkip(int width, std::uint64_t extra)
    {
        std::uint64_t n;
        if (!field(width, n)) return false;
        return skip(extra + n);
    }
    bool array(std::uint64_t n, int depth)
    {
        // The top container has depth 0, so depth 31 is the 32nd level. Scalars are not checked,
        // and may sit one level deeper.
        if (depth > kMaxDepth) return false;
        if (n > left()) return false;  // at least one byte per element
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!walk(depth + 1)) return false;
        }
        return true;
    }
    bool map(std::uint64_t n, int depth)
    {
        if (depth > kMaxDepth) return false;
        // `n` comes from at most 4 bytes, so doubling it cannot overflow 64 bits. The check also
        // stops a short input from claiming billions of entries.
        if (n * 2 > left()) return false;  // at least two bytes per entry
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!walk(depth + 1) || !walk(depth + 1)) return false;
        }
        return true;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
};

// Folds integers in place: every unsigned value that fits becomes signed.
void fold(PlainValue& v)
{
    switch (v.kind()) {
    case PlainValue::Kind::UInt: {
        const quint64 u = *v.uintPtr();
        // Values above 2^63 - 1 stay unsigned, so readers of large numbers must still expect both
        // kinds.
        if (u <= quint64(std::numeric_limits<qint64>::max())) v = PlainValue(qint64(u));
        break;
    }
    case PlainValue::Kind::Array:
        for (auto& e : *v.arrayPtr()) fold(e);
        break;
    case PlainValue::Kind::Map:
        // Map values are folded, keys are left as decoded.
        for (auto& [k, e] : *v.mapPtr()) fold(e);
        break;
    default: break;
    }
}

}  // namespace

bool MsgPack::precheck(const QByteArray& bytes, bool large)
{
    if (bytes.isEmpty()) return false;
    if (bytes.size() > (large ? largeLimit : normalLimit)) return false;
    const auto first = static_cast<unsigned char>(bytes.front());
    // The three ways to start a map: up to 15 entries in the type byte, or a 16-bit or 32-bit
    // count.
    if (!((first >= 0x80 && first <= 0x8f) || first == 0xde || first == 0xdf)) return false;
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = begin + bytes.size();
    Walker w(begin, end);
    if (!w.walk(0)) return false;
    return w.pos() == end;  // no trailing bytes
}

PlainValue MsgPack::toAny(const PlainValue& value)
{
    // Works on a copy, so the caller's value keeps its original integer kinds.
    PlainValue out = value;
    fold(out);
    return out;
}

std::optional<PlainMap> MsgPack::unpack(const QByteArray& bytes, bool large)
{
    if (!precheck(bytes, large)) return std::nullopt;
    auto value = Tervin::unpack(bytes);
    if (!value) return std::nullopt;
    fold(*value);
    if (!value->isMap()) return std::nullopt;
    return std::move(*value->mapPtr());
}

PlainArray textArray(const QStringList& list)
{
    PlainArray out;
    out.reserve(size_t(list.size()));
    for (const QString& s : list) out.emplace_back(s);
    return out;
}
