/*
 * Turns a tree of values into MessagePack bytes and back under a rule that one value has one
 * accepted byte form. Encoding walks the tree recursively, picks the shortest header for each
 * number and length, and sorts map keys. Decoding walks the bytes with a cursor, builds the tree
 * through the same factories callers use, then encodes the result again and requires identical
 * bytes. Both directions share the depth limit, the key order and the UTF-8 check, so a change to
 * one side has to be matched on the other. Broken rules surface as a thrown NearbyError carrying a
 * NearbyFailure, whose text form is also mapped here.
 */
#include "NearbyProtocol/NearbyValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Indexed by the enum's integer value, so the order here has to follow the enum's numbering;
// inserting a name in the middle would shift the reasons after it.
const char* const kReasons[] = {"record_auth",  "unsupported_version", "malformed",      "oversize",
                                "unexpected_type", "wrong_identity",   "kx_failed",      "confirm_invalid",
                                "chunk_violation", "digest_mismatch",  "ver_overflow"};

// The largest length or count that a four-byte header field can hold.
constexpr quint64 kMaxLen = 0xFFFFFFFFull;

// Writes the low `width` bytes of v, most significant first, and drops anything higher, so callers
// choose a width that fits. Dropping is what makes negatives work: -129 as quint64 ends in FF 7F,
// and width 2 writes exactly those two's complement bytes.
void putBE(QByteArray& out, quint64 v, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// The first range that fits wins, which gives the shortest form: 127 is the single byte 7F, 128
// becomes CC 80, and 256 becomes CD 01 00.
void putUInt(QByteArray& out, quint64 n)
{
    if (n <= 127) {
        out.append(char(n));
    } else if (n <= 0xFF) {
        out.append(char(0xCC));
        putBE(out, n, 1);
    } else if (n <= 0xFFFF) {
        out.append(char(0xCD));
        putBE(out, n, 2);
    } else if (n <= 0xFFFFFFFFull) {
        out.append(char(0xCE));
        putBE(out, n, 4);
    } else {
        out.append(char(0xCF));
        putBE(out, n, 8);
    }
}

void putNegInt(QByteArray& out, qint64 n)
{
    // Non-negative numbers take the unsigned form, so 5 has the same bytes whichever integer kind
    // holds it.
    if (n >= 0) {
        putUInt(out, quint64(n));
    } else if (n >= -32) {
        // -32 to -1 are their own header byte: -32 is E0 and -1 is FF. One lower, -33, needs a
        // prefix and becomes D0 DF.
        out.append(char(quint8(qint8(n))));
    } else if (n >= -128) {
        out.append(char(0xD0));
        putBE(out, quint64(n), 1);
    } else if (n >= -32768) {
        out.append(char(0xD1));
        putBE(out, quint64(n), 2);
    } else if (n >= -2147483648LL) {
        out.append(char(0xD2));
        putBE(out, quint64(n), 4);
    } else {
        out.append(char(0xD3));
        putBE(out, quint64(n), 8);
    }
}

// Up to 31 the length sits in the low five bits of the header byte, so 31 gives BF, while 32 needs
// a separate length byte and gives D9 20.
void putStrHeader(QByteArray& out, quint64 len)
{
    if (len <= 31) {
        out.append(char(0xA0 | len));
    } else if (len <= 0xFF) {
        out.append(char(0xD9));
        putBE(out, len, 1);
    } else if (len <= 0xFFFF) {
        out.append(char(0xDA));
        putBE(out, len, 2);
    } else if (len <= kMaxLen) {
        out.append(char(0xDB));
        putBE(out, len, 4);
    } else {
        nearbyThrow(NearbyFailure::malformed);
    }
}

// Used for string values and for map keys, so both are held to valid UTF-8. The check comes before
// the header is written.
void putStr(QByteArray& out, const QByteArray& b)
{
    if (!nearbyIsUtf8(b))
        nearbyThrow(NearbyFailure::malformed);
    putStrHeader(out, quint64(b.size()));
    out.append(b);
}

// Shared by arrays and maps, which differ only in their marker bytes. MessagePack has no one-byte
// count for them, so 15 items fit in the header byte and 16 go straight to the two-byte form: an
// array of 16 starts DC 00 10.
void putCountHeader(QByteArray& out, quint64 n, quint8 fix, quint8 c16, quint8 c32)
{
    if (n <= 15) {
        out.append(char(fix | n));
    } else if (n <= 0xFFFF) {
        out.append(char(c16));
        putBE(out, n, 2);
    } else if (n <= kMaxLen) {
        out.append(char(c32));
        putBE(out, n, 4);
    } else {
        nearbyThrow(NearbyFailure::malformed);
    }
}

bool keyLess(const QByteArray& a, const QByteArray& b)
{
    // QByteArray's operator< compares as unsigned bytes with a prefix first.
    const qsizetype n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.constData(), b.constData(), std::size_t(n)) : 0;
    if (c != 0)
        return c < 0;
    // With an equal common part the shorter key comes first, so "a" sorts before "ab", and "ab"
    // before "b".
    return a.size() < b.size();
}

// Sorts pointers rather than copying entries, so the result is usable only while the map lives and
// stays unchanged. Equal keys end up next to each other, which the duplicate check in encodeInto
// relies on.
std::vector<const NearbyMapEntry*> sortedEntries(const NearbyValue::Map& map)
{
    std::vector<const NearbyMapEntry*> sorted;
    sorted.reserve(map.size());
    for (const auto& e : map)
        sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NearbyMapEntry* a, const NearbyMapEntry* b) { return keyLess(a->key, b->key); });
    return sorted;
}

// The decoding cursor.
struct Reader {
    // Borrowed from the caller's byte array, which has to outlive the reader; take() copies out
    // what it returns.
    const unsigned char* p;
    qsizetype size;
    qsizetype pos = 0;

    qsizetype remaining() const { return size - pos; }
    quint64 readBE(int width)
    {
        if (remaining() < width)
            nearbyThrow(NearbyFailure::malformed);
        quint64 v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | p[pos + i];
        pos += width;
        return v;
    }
    QByteArray take(quint64 n)
    {
        // Compared as unsigned 64-bit before any cast, so a huge declared length is refused here
        // and cannot turn into a negative size.
        if (n > quint64(remaining()))
            nearbyThrow(NearbyFailure::malformed);
        QByteArray b(reinterpret_cast<const char*>(p + pos), qsizetype(n));
        pos += qsizetype(n);
        return b;
    }

    NearbyValue readValue(int depth)
    {
        // Bounds the recursion, so deeply nested input cannot exhaust the stack. The root is depth
        // 0, and encodeInto applies the same limit.
        if (depth > NearbyValue::maxDepth)
            nearbyThrow(NearbyFailure::malformed);
        if (remaining() < 1)
            nearbyThrow(NearbyFailure::malformed);
        const quint8 h = p[pos++];
        if (h <= 0x7F)
            return NearbyValue::uint(h);
        // The header byte is itself the number in two's complement: E0 reads as -32.
        if (h >= 0xE0)
            return NearbyValue::negInt(qint8(h));
        if ((h & 0xF0) == 0x80)
            return readMap(h & 0x0F, depth);
        if ((h & 0xF0) == 0x90)
            return readArray(h & 0x0F, depth);
        if ((h & 0xE0) == 0xA0)
            return readStr(h & 0x1F);
        // Headers wider than necessary are accepted at this point; decode() refuses them when it
        // compares the re-encoded bytes.
        switch (h) {
        case 0xC0: return NearbyValue::null();
        case 0xC2: return NearbyValue::boolean(false);
        case 0xC3: return NearbyValue::boolean(true);
        case 0xC4: return NearbyValue::bin(take(readBE(1)));
        case 0xC5: return NearbyValue::bin(take(readBE(2)));
        case 0xC6: return NearbyValue::bin(take(readBE(4)));
        case 0xCB: {
            const quint64 bits = readBE(8);
            double x;
            // Copies the bit pattern instead of converting the number, mirroring the encoder.
            std::memcpy(&x, &bits, sizeof x);
            if (!std::isfinite(x))
                nearbyThrow(NearbyFailure::malformed);
            return NearbyValue::float64(x);
        }
        case 0xCC: return NearbyValue::uint(readBE(1));
        case 0xCD: return NearbyValue::uint(readBE(2));
        case 0xCE: return NearbyValue::uint(readBE(4));
        case 0xCF: return NearbyValue::uint(readBE(8));
        // Narrowing to the field's own width first restores the sign: the byte DF becomes -33,
        // where reading it straight into 64 bits would give 223.
        case 0xD0: return signedValue(qint8(readBE(1)));
        case 0xD1: return signedValue(qint16(readBE(2)));
        case 0xD2: return signedValue(qint32(readBE(4)));
        case 0xD3: return signedValue(qint64(readBE(8)));
        case 0xD9: return readStr(readBE(1));
        case 0xDA: return readStr(readBE(2));
        case 0xDB: return readStr(readBE(4));
        case 0xDC: return readArray(readBE(2), depth);
        case 0xDD: return readArray(readBE(4), depth);
        case 0xDE: return readMap(readBE(2), depth);
        case 0xDF: return readMap(readBE(4), depth);
        // Catches the headers this format does not admit, among them 32-bit floats (CA) and
        // MessagePack extension types.
        default: nearbyThrow(NearbyFailure::malformed);
        }
    }

    static NearbyValue signedValue(qint64 v) { return v < 0 ? NearbyValue::negInt(v) : NearbyValue::uint(quint64(v)); }

    NearbyValue readStr(quint64 n)
    {
        QByteArray b = take(n);
        if (!nearbyIsUtf8(b))
            nearbyThrow(NearbyFailure::malformed);
        return NearbyValue::str(b);
    }

    NearbyValue readArray(quint64 n, int depth)
    {
        // Every element takes at least one byte: a forged count cannot allocate or loop further.
        if (n > quint64(remaining()))
            nearbyThrow(NearbyFailure::malformed);
        NearbyValue::Array items;
        items.reserve(std::size_t(n));
        for (quint64 i = 0; i < n; ++i)
            items.push_back(readValue(depth + 1));
        return NearbyValue::array(std::move(items));
    }

    NearbyValue readMap(quint64 n, int depth)
    {
        // An entry needs at least one byte for its key and one for its value, so five remaining
        // bytes can hold at most two entries. This bounds the reserve below by the input's size.
        if (n > quint64(remaining() / 2))
            nearbyThrow(NearbyFailure::malformed);
        NearbyValue::Map entries;
        entries.reserve(std::size_t(n));
        for (quint64 i = 0; i < n; ++i) {
            NearbyValue key = readValue(depth + 1);
            if (key.kind() != NearbyValue::Kind::Str)
                nearbyThrow(NearbyFailure::malformed);
            // The one encoding has its keys in strictly rising order, so comparing with the
            // previous key refuses duplicates and disorder alike, in linear time.
            if (!entries.empty() && !keyLess(entries.back().key, key.bytes()))
                nearbyThrow(NearbyFailure::malformed);
            NearbyValue value = readValue(depth + 1);
            entries.push_back(NearbyMapEntry{key.bytes(), std::move(value)});
        }
        return NearbyValue::map(std::move(entries));
    }
};

}  // namespace

QString nearbyFailureReason(NearbyFailure f) { return QString::fromLatin1(kReasons[int(f)]); }

// Searches through nearbyFailureReason, so both directions use the one table. The match is exact,
// and unknown text gives nothing.
std::optional<NearbyFailure> nearbyFailureFromReason(const QString& reason)
{
    for (NearbyFailure f : nearbyAllFailures())
        if (nearbyFailureReason(f) == reason)
            return f;
    return std::nullopt;
}

const std::vector<NearbyFailure>& nearbyAllFailures()
{
    static const std::vector<NearbyFailure> all = {
        NearbyFailure::recordAuth,   NearbyFailure::unsupportedVersion, NearbyFailure::malformed,
        NearbyFailure::oversize,     NearbyFailure::unexpectedType,     NearbyFailure::wrongIdentity,
        NearbyFailure::kxFailed,     NearbyFailure::confirmInvalid,     NearbyFailure::chunkViolation,
        NearbyFailure::digestMismatch, NearbyFailure::verOverflow};
    return all;
}

// Returns a pointer into the static table, so the text outlives the error object and nothing is
// allocated.
const char* NearbyError::what() const noexcept { return kReasons[int(m_failure)]; }

NearbyValue::NearbyValue() = default;
NearbyValue::~NearbyValue() = default;
NearbyValue::NearbyValue(const NearbyValue&) = default;
NearbyValue::NearbyValue(NearbyValue&&) noexcept = default;
NearbyValue& NearbyValue::operator=(const NearbyValue&) = default;
NearbyValue& NearbyValue::operator=(NearbyValue&&) noexcept = default;

NearbyValue NearbyValue::boolean(bool b)
{
    NearbyValue v;
    v.m_kind = Kind::Bool;
    v.m_bool = b;
    return v;
}

NearbyValue NearbyValue::uint(quint64 n)
{
    NearbyValue v;
    v.m_kind = Kind::UInt;
    v.m_uint = n;
    return v;
}

// Does not check the sign. A non-negative n keeps this kind, but encoding and comparison treat it
// like the equal unsigned value.
NearbyValue NearbyValue::negInt(qint64 n)
{
    NearbyValue v;
    v.m_kind = Kind::NegInt;
    v.m_int = n;
    return v;
}

NearbyValue NearbyValue::integer(qint64 n) { return n < 0 ? negInt(n) : uint(quint64(n)); }

// Accepts infinities and NaN; they are refused only when the value is encoded.
NearbyValue NearbyValue::float64(double x)
{
    NearbyValue v;
    v.m_kind = Kind::Float64;
    v.m_float = x;
    return v;
}

// Stores the bytes unchecked; invalid UTF-8 makes encode() throw later.
NearbyValue NearbyValue::str(const QByteArray& utf8)
{
    NearbyValue v;
    v.m_kind = Kind::Str;
    v.m_bytes = utf8;
    return v;
}

NearbyValue NearbyValue::str(const QString& text) { return str(text.toUtf8()); }

NearbyValue NearbyValue::bin(const QByteArray& bytes)
{
    NearbyValue v;
    v.m_kind = Kind::Bin;
    v.m_bytes = bytes;
    return v;
}

NearbyValue NearbyValue::array(Array items)
{
    NearbyValue v;
    v.m_kind = Kind::Array;
    v.m_array = std::move(items);
    return v;
}

NearbyValue NearbyValue::map(Map entries)
{
    NearbyValue v;
    v.m_kind = Kind::Map;
    v.m_map = std::move(entries);
    return v;
}

// Pairs may come in any order because encoding sorts them, but a repeated key makes encode()
// throw.
NearbyValue NearbyValue::mapOf(const std::vector<std::pair<QString, NearbyValue>>& pairs)
{
    Map entries;
    entries.reserve(pairs.size());
    for (const auto& [k, val] : pairs)
        entries.push_back(NearbyMapEntry{k.toUtf8(), val});
    return map(std::move(entries));
}

// Linear search returning the first match. The pointer refers into this value, so it must not be
// used after the value is changed or destroyed.
const NearbyValue* NearbyValue::find(const QByteArray& key) const
{
    for (const auto& e : m_map)
        if (e.key == key)
            return &e.value;
    return nullptr;
}

QByteArray NearbyValue::encode() const
{
    QByteArray out;
    encode(out, 0);
    return out;
}

void NearbyValue::encode(QByteArray& out, int depth) const
{
    // Remembers where this value begins, so a failure halfway through removes only its own partial
    // bytes and leaves what the caller had already written.
    const qsizetype start = out.size();
    try {
        encodeInto(out, depth);
    } catch (const NearbyError&) {
        out.truncate(start);
        throw;
    }
}

void NearbyValue::encodeInto(QByteArray& out, int depth) const
{
    if (depth > maxDepth)
        nearbyThrow(NearbyFailure::malformed);
    switch (m_kind) {
    case Kind::Null: out.append(char(0xC0)); break;
    case Kind::Bool: out.append(char(m_bool ? 0xC3 : 0xC2)); break;
    case Kind::UInt: putUInt(out, m_uint); break;
    case Kind::NegInt: putNegInt(out, m_int); break;
    case Kind::Float64: {
        // Refused here as in the decoder, which keeps NaN's many bit patterns out of the format.
        if (!std::isfinite(m_float))
            nearbyThrow(NearbyFailure::malformed);
        quint64 bits;
        std::memcpy(&bits, &m_float, sizeof bits);
        out.append(char(0xCB));
        putBE(out, bits, 8);
        break;
    }
    case Kind::Str: putStr(out, m_bytes); break;
    case Kind::Bin: {
        // Binary data has no form with the length inside the header byte, so even empty data takes
        // two bytes, C4 00.
        const quint64 n = quint64(m_bytes.size());
        if (n <= 0xFF) {
            out.append(char(0xC4));
            putBE(out, n, 1);
        } else if (n <= 0xFFFF) {
            out.append(char(0xC5));
            putBE(out, n, 2);
        } else if (n <= kMaxLen) {
            out.append(char(0xC6));
            putBE(out, n, 4);
        } else {
            nearbyThrow(NearbyFailure::malformed);
        }
        out.append(m_bytes);
        break;
    }
    case Kind::Array:
        putCountHeader(out, quint64(m_array.size()), 0x90, 0xDC, 0xDD);
        for (const auto& item : m_array)
            item.encodeInto(out, depth + 1);
        break;
    case Kind::Map: {
        const auto sorted = sortedEntries(m_map);
        // After sorting, duplicates are neighbours, so one pass finds them.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i - 1]->key == sorted[i]->key)
                nearbyThrow(NearbyFailure::malformed);
        putCountHeader(out, quint64(sorted.size()), 0x80, 0xDE, 0xDF);
        for (const NearbyMapEntry* e : sorted) {
            // Keys and values sit one level below the map, as in readMap. Checking per entry still
            // lets an empty map stand at the depth limit.
            if (depth + 1 > maxDepth)
                nearbyThrow(NearbyFailure::malformed);
            putStr(out, e->key);
            e->value.encodeInto(out, depth + 1);
        }
        break;
    }
    }
}

// Accepts exactly one complete value. Empty input fails in readValue, and leftover bytes fail the
// position check. CC 05 parses as 5 but re-encodes as 05, so it is refused, as any header longer
// than needed would be.
NearbyValue NearbyValue::decode(const QByteArray& bytes)
{
    Reader r{reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()};
    NearbyValue v = r.readValue(0);
    if (r.pos != r.size)
        nearbyThrow(NearbyFailure::malformed);
    // The one-encoding rule: anything but the encoder's own output is refused.
    if (v.encode() != bytes)
        nearbyThrow(NearbyFailure::malformed);
    return v;
}

// Compares by meaning rather than by stored form: integers match across their two kinds, and maps
// match whatever order their entries are in.
bool NearbyValue::operator==(const NearbyValue& o) const
{
    const bool intA = isInteger(), intB = o.isInteger();
    if (intA || intB) {
        if (!(intA && intB))
            return false;
        auto asPair = [](const NearbyValue& v) -> std::pair<bool, quint64> {
            // (negative?, magnitude-or-value)
            if (v.m_kind == Kind::UInt)
                return {false, v.m_uint};
            // The flag keeps -1 apart from the largest unsigned value, since both become the same
            // 64 bits after the cast.
            if (v.m_int < 0)
                return {true, quint64(v.m_int)};
            return {false, quint64(v.m_int)};
        };
        return asPair(*this) == asPair(o);
    }
    if (m_kind != o.m_kind)
        return false;
    switch (m_kind) {
    case Kind::Null: return true;
    case Kind::Bool: return m_bool == o.m_bool;
    case Kind::Float64: {
        // Compares bits, so 0.0 and -0.0 differ, just as their encodings do, and a NaN equals one
        // with the same bits.
        quint64 a, b;
        std::memcpy(&a, &m_float, sizeof a);
        std::memcpy(&b, &o.m_float, sizeof b);
        return a == b;
    }
    case Kind::Str:
    case Kind::Bin: return m_bytes == o.m_bytes;
    case Kind::Array: return m_array == o.m_array;
    case Kind::Map: {
        // Has to come before the loop, which uses a's size to index b.
        if (m_map.size() != o.m_map.size())
            return false;
        const auto a = sortedEntries(m_map), b = sortedEntries(o.m_map);
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i]->key != b[i]->key || !(a[i]->value == b[i]->value))
                return false;
        return true;
    }
    default: return false;
    }
}

// The limit counts bytes, not characters: 21 three-byte characters (63 bytes) pass and 22 (66
// bytes) do not. Converting back and comparing refuses text that UTF-8 cannot carry unchanged,
// such as a lone surrogate, which toUtf8 replaces.
std::optional<QByteArray> nearbyIdBytes(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || bytes.size() > 64 || !nearbyIsUtf8(bytes) || QString::fromUtf8(bytes) != text)
        return std::nullopt;
    return bytes;
}

bool nearbyIsUtf8(const QByteArray& bytes) { return nearbyScalarCount(bytes).has_value(); }

// Counts code points, not bytes, and gives nothing for malformed input. E2 82 AC counts as one.
// Empty input counts as zero, so it is valid UTF-8.
std::optional<qsizetype> nearbyScalarCount(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++count) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        // The allowed range for the second byte only; some lead bytes narrow it below, while later
        // bytes use the full 80 to BF.
        unsigned char lo = 0x80, hi = 0xBF;
        // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;  // no overlongs
            if (c == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return std::nullopt;
        }
        // Refuses a sequence cut off by the end of the input, and has to precede the reads of the
        // following bytes.
        if (n - i < len)
            return std::nullopt;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return std::nullopt;
        for (int k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF)
                return std::nullopt;
        i += len;
    }
    return count;
}
