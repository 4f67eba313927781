/*
 * Holds MessagePack values in memory, compares and hashes them, and converts them to and from
 * bytes. Values built by hand own reference-counted blocks, while a decoded tree places its
 * containers in one arena that also keeps the input, so long texts point into the input without
 * being copied. decode() sets up the arena, Decoder fills it recursively, and decodeWith()
 * detaches the root's lifetime from the decoding call. Both ways of building a map pass through
 * dedupeEntries(), and map comparison relies on the unique keys this leaves.
 */
#include "Packages/Tervin/MessagePackValue.h"

#include "Packages/Tervin/WireWriter.h"

#include <QHashFunctions>
#include <QStringList>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Tervin {

const char* errorName(MessagePackError error)
{
    switch (error) {
    case MessagePackError::invalidArgument: return "invalidArgument";
    case MessagePackError::insufficientData: return "insufficientData";
    case MessagePackError::invalidData: return "invalidData";
    case MessagePackError::nestingLimitExceeded: return "nestingLimitExceeded";
    }
    return "unknown";
}

// ---------------------------------------------------------------------------------------------
// Shared byte runs

namespace detail {
// Header of one arena chunk. The usable bytes follow it directly in the same allocation, so a
// single delete frees both.
struct ArenaChunk {
    ArenaChunk* next;
    char* data() { return reinterpret_cast<char*>(this + 1); }
};

// Frees a shared block according to its kind. Elements were built by placement new in raw memory
// behind the header, so their destructors must be called by hand before the block goes.
void destroyShared(SharedBytes* s)
{
    switch (s->kind) {
    case SharedBytes::Kind::Values: {
        auto* v = reinterpret_cast<MessagePackValue*>(s->tail());
        for (std::uint32_t i = 0; i < s->count; ++i) v[i].~MessagePackValue();
        break;
    }
    case SharedBytes::Kind::Entries: {
        auto* e = reinterpret_cast<MessagePackEntry*>(s->tail());
        for (std::uint32_t i = 0; i < s->count; ++i) e[i].~MessagePackEntry();
        break;
    }
    case SharedBytes::Kind::Arena:
        // Everything in an arena borrows from it: nothing to destroy one by one.
        for (ArenaChunk* c = s->chunks; c;) {
            // Read before the chunk is deleted, since the link lies inside the chunk.
            ArenaChunk* next = c->next;
            ::operator delete(c);
            c = next;
        }
        break;
    case SharedBytes::Kind::Tail: break;
    }
    // Ends the header's own members, among them the input copy an arena holds. The block came from
    // ::operator new, so destructor and release are separate steps.
    s->~SharedBytes();
    ::operator delete(s);
}
}  // namespace detail

namespace {
using detail::SharedBytes;

// Puts header and bytes in one allocation. The copy is skipped for n = 0, where src may be null.
SharedBytes* allocShared(const char* src, std::size_t n)
{
    void* mem = ::operator new(sizeof(SharedBytes) + n);
    auto* s = new (mem) SharedBytes;
    if (n) std::memcpy(s->tail(), src, n);
    return s;
}
}  // namespace

ByteRun::ByteRun(QByteArrayView bytes)
{
    Q_ASSERT(quint64(bytes.size()) <= std::numeric_limits<std::uint32_t>::max());
    m_size = std::uint32_t(bytes.size());
    if (m_size <= kInline) {
        // Unused inline bytes are zeroed, so code that loads a whole word from a short run, as
        // dedupeEntries() does, reads defined values.
        std::memset(m_u.inl, 0, kInline);
        if (m_size) std::memcpy(m_u.inl, bytes.data(), m_size);
        return;
    }
    m_flags = 0;
    m_u.ext.owner = allocShared(bytes.data(), m_size);
    m_u.ext.ptr = m_u.ext.owner->tail();
}

// Makes a run over bytes inside an existing block. Up to kInline bytes are copied and the owner is
// not kept; a longer run points at the data and retains the owner, so data must lie in memory that
// lives as long as owner.
ByteRun::ByteRun(detail::SharedBytes* owner, const char* data, std::uint32_t size)
{
    m_size = size;
    if (size <= kInline) {
        std::memset(m_u.inl, 0, kInline);
        if (size) std::memcpy(m_u.inl, data, size);
        return;
    }
    m_flags = 0;
    retain(owner);
    m_u.ext.owner = owner;
    m_u.ext.ptr = data;
}

// ---------------------------------------------------------------------------------------------
// Text comparison and hashing

namespace {

bool isAscii(QByteArrayView v)
{
    const char* p = v.data();
    qsizetype n = v.size();
    while (n >= 8) {
        std::uint64_t w;
        // Copied through memcpy because p need not be aligned. The mask picks the top bit of all
        // eight bytes, which is set only in non-ASCII bytes.
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ULL) return false;
        p += 8;
        n -= 8;
    }
    while (n-- > 0) {
        if (static_cast<unsigned char>(*p++) & 0x80) return false;
    }
    return true;
}

// Composes canonically equivalent spellings into one form: "e" followed by U+0301 becomes U+00E9.
QString nfc(QByteArrayView utf8)
{
    return QString::fromUtf8(utf8).normalized(QString::NormalizationForm_C);
}

// Uses the flag stored in the run when there is one and scans the bytes otherwise.
inline bool runIsAscii(const ByteRun& r)
{
    return r.asciiKnown() ? r.ascii() : isAscii(r.view());
}

bool textEqual(const ByteRun& a, const ByteRun& b)
{
    if (a.sameBytes(b)) return true;
    // ASCII is its own normal form; anything else compares by its composed form.
    if (runIsAscii(a) && runIsAscii(b)) return false;
    // Reached when at least one side is not ASCII. One ASCII side is not enough to say unequal:
    // U+212A, the Kelvin sign, composes to the plain letter "K".
    return nfc(a.view()) == nfc(b.view());
}

// Spreads the input bits over the whole word. Each step can be undone, so different 64-bit inputs
// stay different; 0 maps to 0.
inline std::size_t mix(std::uint64_t h)
{
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return std::size_t(h);
}

// Depends on the order of its arguments, which lets an array hash tell [1, 2] from [2, 1].
inline std::size_t combine(std::size_t seed, std::size_t v)
{
    return mix(seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)));
}

inline std::size_t bytesHash(QByteArrayView v)
{
    return qHash(v, 0);
}

// Must agree with textEqual(): texts with the same composed form need the same hash. ASCII text is
// already composed and skips the conversion to QString and back.
std::size_t textHash(const ByteRun& r)
{
    if (runIsAscii(r)) return bytesHash(r.view());
    return bytesHash(nfc(r.view()).toUtf8());
}

std::size_t floatBits(float f)
{
    // Both zeros pass this comparison, and −0 is replaced by +0. Their bits differ (0x80000000
    // against 0), so without this equal values would hash differently.
    if (f == 0.0f) f = 0.0f;  // +0 equals −0
    return std::bit_cast<std::uint32_t>(f);
}

std::size_t doubleBits(double d)
{
    if (d == 0.0) d = 0.0;
    return std::size_t(std::bit_cast<std::uint64_t>(d));
}

// Deep hash; `neverEqual` is set when the value holds a NaN somewhere (such a value equals
// nothing, not even itself).
std::size_t deepHash(const MessagePackValue& v, bool& neverEqual)
{
    using T = MessagePackValue::Type;
    switch (v.type()) {
    case T::Bool: return combine(1, *v.boolPtr());
    case T::Int: {
        const auto i = *v.intPtr();
        // A non-negative Int uses the same seed as UInt because operator== treats Int 5 and UInt 5
        // as equal. Negative values get their own seed.
        return combine(i >= 0 ? 2 : 3, mix(std::uint64_t(i)));
    }
    case T::UInt: return combine(2, mix(*v.uintPtr()));
    case T::Float:
        // The flag is only set here, never cleared, so a NaN deep inside a container reaches the
        // caller, who must pass it in as false.
        if (std::isnan(*v.floatPtr())) neverEqual = true;
        return combine(4, mix(floatBits(*v.floatPtr())));
    case T::Double:
        if (std::isnan(*v.doublePtr())) neverEqual = true;
        return combine(5, mix(doubleBits(*v.doublePtr())));
    case T::String: return combine(6, textHash(*v.stringPtr()));
    case T::Binary: return combine(7, bytesHash(v.binaryPtr()->view()));
    case T::Array: {
        std::size_t h = 8;
        for (const auto& e : *v.arrayPtr()) h = combine(h, deepHash(e, neverEqual));
        return h;
    }
    case T::Map: {
        std::size_t sum = 0;  // order-independent
        // Key and value are combined in order, but the entries are added up, so {a:1, b:2} and
        // {b:2, a:1} get the same hash.
        for (const auto& e : *v.mapPtr()) sum += combine(deepHash(e.key, neverEqual), deepHash(e.value, neverEqual));
        return combine(9, sum + v.mapPtr()->size());
    }
    case T::Extended:
        return combine(10 + std::size_t(std::uint8_t(v.extendedType())), bytesHash(v.extendedPtr()->view()));
    case T::Nil: return 11;
    }
    return 0;
}

// Open-addressing index of entry positions by key hash.
class KeyIndex {
public:
    // Sizes the table to a power of two of at least twice n, with a minimum of 16; n = 13 gives 32
    // slots. With no more than n insertions at least half stay empty, which is what ends the
    // probing loops.
    explicit KeyIndex(std::size_t n)
    {
        std::size_t cap = 16;
        while (cap < n * 2) cap <<= 1;
        m_mask = cap - 1;
        m_slots.assign(cap, Slot{0, npos});
    }
    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

    // Calls `eq(pos)` for each stored position with hash `h`; returns the first for which it holds.
    template <typename Eq>
    std::size_t find(std::size_t h, Eq&& eq) const
    {
        // Linear probing that wraps round through the mask. An empty slot ends the search, which
        // holds because nothing is ever removed from the index.
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            if (s.pos == npos) return npos;
            // The stored hash is compared first, so the costlier eq runs only for likely matches.
            if (s.hash == h && eq(s.pos)) return s.pos;
        }
    }
    // Does not look for an equal key. The caller must have called find() before or know that its
    // keys are unique.
    void insert(std::size_t h, std::size_t pos)
    {
        std::size_t i = h & m_mask;
        while (m_slots[i].pos != npos) i = (i + 1) & m_mask;
        m_slots[i] = Slot{h, pos};
    }

private:
    struct Slot {
        std::size_t hash;
        std::size_t pos;
    };
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
};

// Up to this many entries, comparing all pairs is used instead of building an index: 12 keys make
// at most 66 pairs.
constexpr std::size_t kSmallMap = 12;


}  // namespace

// Hashes the full content, unlike MessagePackValue::hash(), which takes only the size of
// containers. The NaN mark is dropped, so equal hashes never prove equal keys.
std::size_t keyHash(const MessagePackValue& value)
{
    bool nan = false;
    return deepHash(value, nan);
}

// ---------------------------------------------------------------------------------------------
// Map

// Removes entries whose key equals an earlier key, giving the earlier entry the later value;
// returns the new count.
std::size_t dedupeEntries(MessagePackEntry* entries, std::size_t n)
{
    if (n < 2) return n;
    if (n <= kSmallMap) {
        // Few keys: compare pairwise, first by a cheap signature (length and leading bytes of
        // ASCII text keys), which settles most pairs without touching the keys again.
        std::uint64_t sig[kSmallMap];
        bool exact[kSmallMap];  // the signature decides equality of this key with other such keys
        for (std::size_t i = 0; i < n; ++i) {
            const ByteRun* r = entries[i].key.stringPtr();
            // Only text already marked as ASCII gets a signature. Other keys keep 0 and are
            // compared in full, since equal texts may differ in their bytes.
            exact[i] = r && r->ascii();
            sig[i] = 0;
            if (exact[i]) {
                std::uint64_t head = 0;
                const std::uint32_t len = r->size();
                if (r->isInlineRun()) {
                    std::memcpy(&head, r->data(), 8);  // inline storage always holds 16 bytes
                    // Keeps only the key's own bytes: a length of 3 leaves the low 24 bits. The
                    // shift stays below 64 because len is under 7 here.
                    if (len < 7) head &= (1ULL << (8 * len)) - 1;
                    // Limits the head to seven bytes, so the shift by 8 below loses nothing and
                    // leaves room for the length.
                    head &= 0x00ffffffffffffffULL;
                } else {
                    // A run stored outside is longer than 16 bytes, so seven can always be read;
                    // the eighth byte of head stays zero.
                    std::memcpy(&head, r->data(), 7);
                }
                // On a little-endian machine the key "id" gives head 0x6469 and length 2, so the
                // signature is 0x646902. Lengths above 255 share one value, which can only cause
                // extra comparisons.
                sig[i] = (head << 8) | std::min<std::uint32_t>(len, 255);
            }
        }
        if (std::all_of(exact, exact + n, [](bool e) { return e; })) {
            // All keys ASCII text: distinct signatures settle it in one branch-free pass.
            bool collide = false;
            for (std::size_t i = 1; i < n; ++i) {
                for (std::size_t j = 0; j < i; ++j) collide |= sig[i] == sig[j];
            }
            if (!collide) return n;
        }
        bool drop[kSmallMap] = {};
        bool any = false;
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                // A dropped entry has given its value away, and its key equals an earlier kept one
                // that was already tested.
                if (drop[j]) continue;
                if (exact[i] && exact[j]) {
                    // Equal signatures are only a hint: "position1" and "position2" share their
                    // first seven bytes and their length, so the full bytes decide.
                    if (sig[i] != sig[j] || !entries[j].key.stringPtr()->sameBytes(*entries[i].key.stringPtr())) continue;
                } else if (!(entries[j].key == entries[i].key)) {
                    continue;
                }
                // The entry keeps its first place and takes the last value: [a:1, b:2, a:3] ends
                // as [a:3, b:2].
                entries[j].value = std::move(entries[i].value);
                drop[i] = true;
                any = true;
                // Kept keys differ from each other, so one match is all there can be.
                break;
            }
        }
        if (!any) return n;
        std::size_t w = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (drop[i]) continue;
            // Closes the gaps while keeping the order. The test avoids moving an entry onto
            // itself.
            if (w != i) entries[w] = std::move(entries[i]);
            ++w;
        }
        return w;
    }
    std::vector<char> drop(n, 0);
    bool any = false;
    KeyIndex index(n);
    for (std::size_t i = 0; i < n; ++i) {
        bool ne = false;
        const std::size_t h = deepHash(entries[i].key, ne);
        if (ne) continue;  // a key holding a NaN equals no other key
        // Looks for an earlier equal key; the hash narrows the candidates and operator== decides.
        // Only first occurrences are inserted, so the position found is that of the entry to keep.
        const std::size_t at = index.find(h, [&](std::size_t j) { return entries[j].key == entries[i].key; });
        if (at == KeyIndex::npos) {
            index.insert(h, i);
        } else {
            entries[at].value = std::move(entries[i].value);
            drop[i] = 1;
            any = true;
        }
    }
    if (!any) return n;
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (drop[i]) continue;
        if (w != i) entries[w] = std::move(entries[i]);
        ++w;
    }
    return w;
}

// Scans in stored order and returns null when nothing matches. A key holding a NaN is not found
// even by itself. The pointer leads into the map's own storage and must not outlive it.
const MessagePackValue* MessagePackMap::find(const MessagePackValue& key) const
{
    for (const auto& e : *this) {
        if (e.key == key) return &e.value;
    }
    return nullptr;
}

// Ignores the order of entries. With equal sizes and unique keys on both sides, finding every
// entry of one map in the other is enough, and no reverse check is needed.
bool MessagePackMap::operator==(const MessagePackMap& o) const
{
    if (size() != o.size()) return false;
    if (size() <= kSmallMap) {
        for (const auto& e : *this) {
            const MessagePackValue* v = o.find(e.key);
            if (!v || !(*v == e.value)) return false;
        }
        return true;
    }
    KeyIndex index(o.size());
    for (std::size_t i = 0; i < o.size(); ++i) {
        bool ne = false;
        const std::size_t h = deepHash(o[i].key, ne);
        // A NaN key in the other map is left out, as no key could match it. The loop below returns
        // false as soon as this map has such a key.
        if (!ne) index.insert(h, i);
    }
    for (const auto& e : *this) {
        bool ne = false;
        const std::size_t h = deepHash(e.key, ne);
        if (ne) return false;
        const std::size_t at = index.find(h, [&](std::size_t j) { return o[j].key == e.key; });
        if (at == KeyIndex::npos || !(o[at].value == e.value)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Value

MessagePackValue MessagePackValue::string(std::string_view utf8)
{
    ByteRun r(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
    // Scanned once here and remembered in the run, so comparing and hashing need no further scan
    // and dedupeEntries() can use its signatures.
    r.setAscii(isAscii(r.view()));
    return Text{std::move(r)};
}

MessagePackValue MessagePackValue::string(const QString& text)
{
    ByteRun r(text.toUtf8());
    r.setAscii(isAscii(r.view()));
    return Text{std::move(r)};
}

MessagePackValue MessagePackValue::extended(std::int8_t type, QByteArrayView bytes)
{
    ByteRun r(bytes);
    // The extension type is kept in the run itself, beside the bytes.
    r.setTag(type);
    return Extended{std::move(r)};
}

MessagePackValue MessagePackValue::map(std::initializer_list<std::pair<MessagePackValue, MessagePackValue>> pairs)
{
    Entries entries;
    entries.reserve(pairs.size());
    // Elements of an initializer list are const, so keys and values are copied here; the overload
    // called next removes duplicates.
    for (const auto& [k, v] : pairs) entries.push_back(MessagePackEntry{k, v});
    return map(std::move(entries));
}

namespace {
// Builds one block with a header followed by n elements, moved out of items. The kind and count
// written here are what destroyShared() later uses to destroy them, so both must match what the
// tail holds.
template <typename T>
SharedBytes* elementBlock(SharedBytes::Kind kind, T* items, std::size_t n)
{
    void* mem = ::operator new(sizeof(SharedBytes) + n * sizeof(T));
    auto* b = new (mem) SharedBytes;
    b->kind = kind;
    b->count = std::uint32_t(n);
    T* out = reinterpret_cast<T*>(b->tail());
    // The tail is raw memory, so each element is constructed in place; assigning would treat
    // garbage as a live value.
    for (std::size_t i = 0; i < n; ++i) new (&out[i]) T(std::move(items[i]));
    return b;
}
}  // namespace

MessagePackValue::MessagePackValue(Array a) : m_type(Type::Array)
{
    SharedBytes* b = elementBlock(SharedBytes::Kind::Values, a.data(), a.size());
    m_u.arr.m_data = b->tail();
    m_u.arr.m_owner = b;
    m_u.arr.m_size = std::uint32_t(a.size());
}

MessagePackValue MessagePackValue::map(Entries entries)
{
    // Duplicates go before the block is made, so its count covers only surviving entries. The
    // resize discards the leftovers behind them.
    entries.resize(dedupeEntries(entries.data(), entries.size()));
    SharedBytes* b = elementBlock(SharedBytes::Kind::Entries, entries.data(), entries.size());
    MessagePackValue v;
    v.m_type = Type::Map;
    v.m_u.map.m_data = b->tail();
    v.m_u.map.m_owner = b;
    v.m_u.map.m_size = std::uint32_t(entries.size());
    return v;
}

// Gives an empty string for a value that is not text, so the result alone does not tell that case
// from an empty text.
QString MessagePackValue::stringValue() const
{
    auto p = stringPtr();
    return p ? QString::fromUtf8(p->view()) : QString();
}

bool MessagePackValue::operator==(const MessagePackValue& o) const
{
    const Type a = type(), b = o.type();
    if (a != b) {
        // The sign is tested before the cast, because −1 would turn into 18446744073709551615 and
        // equal that UInt. Other pairs of different types are unequal, even Float 1 and Double 1.
        if (a == Type::Int && b == Type::UInt) return *intPtr() >= 0 && std::uint64_t(*intPtr()) == *o.uintPtr();
        if (a == Type::UInt && b == Type::Int) return *o.intPtr() >= 0 && std::uint64_t(*o.intPtr()) == *uintPtr();
        return false;
    }
    switch (a) {
    case Type::Bool: return *boolPtr() == *o.boolPtr();
    case Type::Int: return *intPtr() == *o.intPtr();
    case Type::UInt: return *uintPtr() == *o.uintPtr();
    // Follows the language's rules for floating numbers: −0 equals +0, and a NaN differs from
    // itself, which makes a container holding one unequal to itself too.
    case Type::Float: return *floatPtr() == *o.floatPtr();
    case Type::Double: return *doublePtr() == *o.doublePtr();
    case Type::String: return textEqual(*stringPtr(), *o.stringPtr());
    case Type::Binary: return binaryPtr()->sameBytes(*o.binaryPtr());
    case Type::Array: {
        const auto& x = *arrayPtr();
        const auto& y = *o.arrayPtr();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (!(x[i] == y[i])) return false;
        }
        return true;
    }
    case Type::Map: return *mapPtr() == *o.mapPtr();
    case Type::Extended: return extendedType() == o.extendedType() && extendedPtr()->sameBytes(*o.extendedPtr());
    case Type::Nil: return true;
    }
    return false;
}

// Cheap and shallow: containers and binary data contribute only their size, so [1, 2] and [3, 4]
// collide. Equal values still hash alike, since they have the same size. keyHash() is the one that
// looks at the content.
std::size_t MessagePackValue::hash() const
{
    std::size_t n = 0;
    switch (type()) {
    case Type::Bool: n = qHash(*boolPtr()); break;
    // Signed and unsigned values hash through the same 64 bits, so equal ones hash alike.
    case Type::Int: n = mix(std::uint64_t(*intPtr())); break;
    case Type::UInt: n = mix(*uintPtr()); break;
    case Type::Float: n = mix(floatBits(*floatPtr())); break;
    case Type::Double: n = mix(doubleBits(*doublePtr())); break;
    case Type::String: n = textHash(*stringPtr()); break;
    case Type::Binary: n = binaryPtr()->size(); break;
    case Type::Array: n = arrayPtr()->size(); break;
    case Type::Map: n = mapPtr()->size(); break;
    case Type::Extended: n = 31 * qHash(int(extendedType())) + extendedPtr()->size(); break;
    case Type::Nil: n = 0; break;
    }
    return mix(n);
}

namespace {
template <typename F>
QString shortest(F v)
{
    char buf[64];
    // Without a format or precision, to_chars writes the shortest digits that read back as the
    // same number, which fits well within the buffer.
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, res.ptr);
    // Integral values keep a fractional part so that they read as floating numbers.
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return QString::fromLatin1(s.data(), qsizetype(s.size()));
}
}  // namespace

QString MessagePackValue::description() const
{
    switch (type()) {
    case Type::Bool: return *boolPtr() ? QStringLiteral("bool(true)") : QStringLiteral("bool(false)");
    case Type::Int: return QStringLiteral("int(%1)").arg(*intPtr());
    case Type::UInt: return QStringLiteral("uint(%1)").arg(*uintPtr());
    case Type::Float: return QStringLiteral("float(") + shortest(*floatPtr()) + QLatin1Char(')');
    case Type::Double: return QStringLiteral("double(") + shortest(*doublePtr()) + QLatin1Char(')');
    case Type::String: return QStringLiteral("string(") + stringValue() + QLatin1Char(')');
    case Type::Binary: return QStringLiteral("data(%1 bytes)").arg(binaryPtr()->size());
    case Type::Array: {
        QStringList parts;
        for (const auto& e : *arrayPtr()) parts << e.description();
        return QStringLiteral("array([") + parts.join(QStringLiteral(", ")) + QStringLiteral("])");
    }
    case Type::Map: {
        QStringList parts;
        for (const auto& e : *mapPtr()) parts << e.key.description() + QStringLiteral(": ") + e.value.description();
        return QStringLiteral("map([") + parts.join(QStringLiteral(", ")) + QStringLiteral("])");
    }
    case Type::Extended:
        return QStringLiteral("extended(%1, %2 bytes)").arg(int(extendedType())).arg(extendedPtr()->size());
    case Type::Nil: return QStringLiteral("nil");
    }
    return QString();
}

// ---------------------------------------------------------------------------------------------
// Encoder

namespace {

// Writes a value and everything below it, depth first. Containers have no end mark in MessagePack,
// so the header with the count must come first and exactly that many elements must follow.
void writeValue(wire::Writer& w, const MessagePackValue& v)
{
    using T = MessagePackValue::Type;
    constexpr const wire::Forms& f = wire::encoderForms;
    switch (v.type()) {
    case T::Nil: w.nil(); break;
    case T::Bool: w.boolean(*v.boolPtr()); break;
    case T::Int: w.sint(*v.intPtr(), f); break;
    case T::UInt: w.uint(*v.uintPtr()); break;
    // Passes the raw bits, so −0 and the payload of a NaN are not altered by a numeric conversion.
    case T::Float: w.f32(std::bit_cast<std::uint32_t>(*v.floatPtr())); break;
    case T::Double: w.f64(std::bit_cast<std::uint64_t>(*v.doublePtr())); break;
    case T::String: {
        const ByteRun& r = *v.stringPtr();
        if (r.isInlineRun()) w.strShort(r.data(), r.size(), f);  // inline storage holds 16 bytes
        else w.str(r.data(), r.size(), f);
        break;
    }
    case T::Binary: {
        const ByteRun& r = *v.binaryPtr();
        if (r.isInlineRun()) w.binShort(r.data(), r.size());
        else w.bin(r.data(), r.size());
        break;
    }
    case T::Array:
        w.arrayHeader(v.arrayPtr()->size(), f);
        for (const auto& e : *v.arrayPtr()) writeValue(w, e);
        break;
    case T::Map:
        w.mapHeader(v.mapPtr()->size(), f);
        // Entries go out in stored order without sorting, so two maps that compare equal may
        // encode to different bytes.
        for (const auto& e : *v.mapPtr()) {
            writeValue(w, e.key);
            writeValue(w, e.value);
        }
        break;
    case T::Extended: w.ext(v.extendedType(), v.extendedPtr()->data(), v.extendedPtr()->size()); break;
    }
}

}  // namespace

void wire::encodeValue(wire::Writer& w, const MessagePackValue& value)
{
    writeValue(w, value);
}

void encodeInto(const MessagePackValue& value, QByteArray& out)
{
    wire::Writer w(out);
    writeValue(w, value);
}

QByteArray encode(const MessagePackValue& value)
{
    QByteArray out;
    encodeInto(value, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Decoder

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUtf8(const unsigned char* s, std::size_t n, bool& ascii)
{
    // Stays true until the first byte above 0x7f. It is of use to the caller only when the
    // function returns true.
    ascii = true;
    std::size_t i = 0;
    while (i < n) {
        // ASCII runs, eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            // A non-ASCII byte lies somewhere in this word; the code below steps through it one
            // character at a time.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        ascii = false;
        // Two-byte forms start at 0xc2 because 0xc0 and 0xc1 could only encode values below 0x80,
        // which are overlong.
        if (c >= 0xc2 && c <= 0xdf) {
            if (i + 1 >= n || (s[i + 1] & 0xc0) != 0x80) return false;
            i += 2;
        } else if (c >= 0xe0 && c <= 0xef) {
            if (i + 2 >= n) return false;
            const unsigned char c1 = s[i + 1];
            if ((c1 & 0xc0) != 0x80 || (s[i + 2] & 0xc0) != 0x80) return false;
            // E0 80 80 would spell U+0000 in three bytes. The next test rejects ED A0 80, which
            // would be the surrogate U+D800.
            if (c == 0xe0 && c1 < 0xa0) return false;  // overlong
            if (c == 0xed && c1 > 0x9f) return false;  // surrogate
            i += 3;
        } else if (c >= 0xf0 && c <= 0xf4) {
            if (i + 3 >= n) return false;
            const unsigned char c1 = s[i + 1];
            if ((c1 & 0xc0) != 0x80 || (s[i + 2] & 0xc0) != 0x80 || (s[i + 3] & 0xc0) != 0x80) return false;
            if (c == 0xf0 && c1 < 0x90) return false;  // overlong
            // F4 90 80 80 would be U+110000, one past the last code point.
            if (c == 0xf4 && c1 > 0x8f) return false;  // above U+10FFFF
            i += 4;
        } else {
            // Takes the remaining lead bytes: stray continuation bytes, 0xc0, 0xc1 and everything
            // from 0xf5 up.
            return false;
        }
    }
    return true;
}

}  // namespace

// Bump allocation of a decoded tree's containers inside its arena block.
class ArenaAlloc {
public:
    // Chunks stay small enough for the allocator to recycle them warm.
    static constexpr std::size_t kMaxChunk = 32 * 1024;

    ArenaAlloc(SharedBytes* arena, std::size_t inputSize) : m_arena(arena)
    {
        // A decoded tree takes a few times its input; start there and grow by doubling.
        m_next = std::clamp<std::size_t>(inputSize * 8, 4096, kMaxChunk);
    }
    void* alloc(std::size_t bytes)
    {
        // Rounds up to a multiple of 8 to keep the next allocation aligned: 13 becomes 16. A
        // request for 0 bytes may return null before the first chunk exists, which is fine for an
        // empty container that writes no element.
        bytes = (bytes + 7) & ~std::size_t(7);
        if (std::size_t(m_end - m_p) < bytes) grow(bytes);
        void* r = m_p;
        m_p += bytes;
        return r;
    }

private:
    // Starts a new chunk and gives up the rest of the current one. A request larger than the
    // planned size gets a chunk of its own size, even above kMaxChunk.
    void grow(std::size_t bytes)
    {
        const std::size_t size = std::max(m_next, bytes);
        auto* c = static_cast<detail::ArenaChunk*>(::operator new(sizeof(detail::ArenaChunk) + size));
        c->next = m_arena->chunks;
        // Linked into the arena at once, so destroyShared() also frees the chunks of a decode that
        // fails halfway.
        m_arena->chunks = c;
        m_p = c->data();
        m_end = m_p + size;
        // Sizes double up to the limit: 4096, 8192, 16384, 32768, and then stay there.
        m_next = std::min<std::size_t>(m_next * 2, kMaxChunk);
    }

    SharedBytes* m_arena;
    char* m_p = nullptr;
    char* m_end = nullptr;
    std::size_t m_next;
};

// Reads one value by recursive descent. m_p moves forward over the input, each read is preceded by
// a check against m_end, and the first failure is stored by fail() and handed up as false without
// further reading.
class Decoder {
public:
    // The bytes from begin to end must belong to owner, because decoded runs may point into them.
    Decoder(const unsigned char* begin, const unsigned char* end, SharedBytes* owner)
        : m_p(begin), m_end(end), m_owner(owner), m_arena(owner, std::size_t(end - begin))
    {
    }

    // The root is at depth 0 and a container is refused when its depth exceeds 31, so 32 may be
    // nested and the 33rd fails. This bounds the recursion and with it the stack used.
    static constexpr int kMaxDepth = 31;
    static void adopt(MessagePackValue& root) { root.adoptFromArena(); }

    const unsigned char* pos() const { return m_p; }
    // Meaningful only after value() has returned false; until then it holds just the initial
    // value.
    MessagePackError error() const { return m_error; }

    // Picks the form from the lead byte. The range tests rely on their order, each one assuming
    // that the lower ranges are gone. The target must come in as nil, since the nil byte returns
    // without writing anything.
    bool value(MessagePackValue& out, int depth)
    {
        if (m_p >= m_end) return fail(MessagePackError::insufficientData);
        const unsigned char b = *m_p++;
        // Short text first: keys and most values of a typical record are fixstr.
        if ((b & 0xe0) == 0xa0) return str(out, b & 0x1f);
        if (b <= 0x7f) {
            out.setUInt(b);
            return true;
        }
        if (b >= 0xe0) {
            // The byte is its own value in two's complement: 0xff is −1 and 0xe0 is −32.
            out.setInt(std::int8_t(b));
            return true;
        }
        // Only 0x80 to 0x8f are left here. The low four bits are the number of entries, so 0x83
        // opens a map of three.
        if (b <= 0x8f) {
            if (depth > kMaxDepth) return fail(MessagePackError::nestingLimitExceeded);
            return map(out, b & 0x0f, depth);
        }
        if (b <= 0x9f) {
            if (depth > kMaxDepth) return fail(MessagePackError::nestingLimitExceeded);
            return array(out, b & 0x0f, depth);
        }
        switch (b) {
        case 0xc0: return true;  // already nil
        case 0xc1: return fail(MessagePackError::invalidData);
        case 0xc2: out.setBool(false); return true;
        case 0xc3: out.setBool(true); return true;
        case 0xc4: case 0xc5: case 0xc6: {
            std::uint32_t n;
            if (!len(b == 0xc4 ? 1 : b == 0xc5 ? 2 : 4, n)) return false;
            if (std::size_t(m_end - m_p) < n) return fail(MessagePackError::insufficientData);
            run(out, MessagePackValue::Type::Binary, n);
            return true;
        }
        case 0xc7: case 0xc8: case 0xc9: {
            std::uint32_t n;
            if (!len(b == 0xc7 ? 1 : b == 0xc8 ? 2 : 4, n)) return false;
            return ext(out, n);
        }
        case 0xca: {
            if (m_end - m_p < 4) return fail(MessagePackError::insufficientData);
            out.setFloat(std::bit_cast<float>(rd32()));
            return true;
        }
        case 0xcb: {
            if (m_end - m_p < 8) return fail(MessagePackError::insufficientData);
            out.setDouble(std::bit_cast<double>(rd64()));
            return true;
        }
        case 0xcc: case 0xcd: case 0xce: case 0xcf: {
            // The four codes stand for 1, 2, 4 and 8 bytes: 0xce gives 1 << 2 = 4.
            const int w = 1 << (b - 0xcc);
            if (m_end - m_p < w) return fail(MessagePackError::insufficientData);
            out.setUInt(rdN(w));
            return true;
        }
        case 0xd0: case 0xd1: case 0xd2: case 0xd3: {
            const int w = 1 << (b - 0xd0);
            if (m_end - m_p < w) return fail(MessagePackError::insufficientData);
            const std::uint64_t raw = rdN(w);
            std::int64_t v;
            switch (w) {
            // Narrowed to its own width first, so the sign is extended: the single byte 0xfe
            // becomes −2 and not 254.
            case 1: v = std::int8_t(raw); break;
            case 2: v = std::int16_t(raw); break;
            case 4: v = std::int32_t(raw); break;
            default: v = std::int64_t(raw); break;
            }
            out.setInt(v);
            return true;
        }
        case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:
            // The fixed sizes double from code to code: 0xd4 means 1 byte, 0xd7 means 8 and 0xd8
            // means 16.
            return ext(out, 1u << (b - 0xd4));
        case 0xd9: case 0xda: case 0xdb: {
            std::uint32_t n;
            if (!len(b == 0xd9 ? 1 : b == 0xda ? 2 : 4, n)) return false;
            return str(out, n);
        }
        case 0xdc: case 0xdd: {
            std::uint32_t n;
            if (!len(b == 0xdc ? 2 : 4, n)) return false;
            if (depth > kMaxDepth) return fail(MessagePackError::nestingLimitExceeded);
            return array(out, n, depth);
        }
        case 0xde: case 0xdf: {
            std::uint32_t n;
            if (!len(b == 0xde ? 2 : 4, n)) return false;
            if (depth > kMaxDepth) return fail(MessagePackError::nestingLimitExceeded);
            return map(out, n, depth);
        }
        }
        return fail(MessagePackError::invalidData);  // not reached: every byte is covered above
    }

private:
    bool fail(MessagePackError e)
    {
        m_error = e;
        return false;
    }

    // The caller must have checked that four bytes are left. They are copied because m_p may be
    // unaligned, then swapped from the big-endian wire order, which presumes a little-endian host.
    std::uint32_t rd32()
    {
        std::uint32_t v;
        std::memcpy(&v, m_p, 4);
        m_p += 4;
        return __builtin_bswap32(v);
    }
    std::uint64_t rd64()
    {
        std::uint64_t v;
        std::memcpy(&v, m_p, 8);
        m_p += 8;
        return __builtin_bswap64(v);
    }
    std::uint64_t rdN(int w)
    {
        switch (w) {
        case 1: return *m_p++;
        case 2: {
            const std::uint64_t v = (std::uint64_t(m_p[0]) << 8) | m_p[1];
            m_p += 2;
            return v;
        }
        case 4: return rd32();
        default: return rd64();
        }
    }
    // Reads a length field of w bytes. The callers pass 1, 2 or 4, so the value fits in 32 bits.
    bool len(int w, std::uint32_t& n)
    {
        if (m_end - m_p < w) return fail(MessagePackError::insufficientData);
        n = std::uint32_t(rdN(w));
        return true;
    }
    // Places a run of the next `n` bytes (borrowed from the arena) into `out`.
    ByteRun& run(MessagePackValue& out, MessagePackValue::Type t, std::uint32_t n)
    {
        const char* at = reinterpret_cast<const char*>(m_p);
        // Hands over what is left of the input, counted from the start of the run, along with its
        // length. The cursor moves only afterwards, because both depend on it.
        ByteRun& r = out.emplaceRun(t, ByteRun::Borrow{}, m_owner, at, n, std::size_t(m_end - m_p));
        m_p += n;
        return r;
    }
    bool str(MessagePackValue& out, std::uint32_t n)
    {
        if (std::size_t(m_end - m_p) < n) return fail(MessagePackError::insufficientData);
        bool ascii;
        // Sixteen bytes are loaded whatever n is, so that many must be left in the input. Near its
        // end even short text takes the general check.
        if (n <= 16 && m_end - m_p >= 16) {
            // Short text: test all its bytes for ASCII in two words.
            std::uint64_t w[2];
            std::memcpy(w, m_p, 16);
            // Masks out the bytes behind the text. For n = 5 the first mask covers 40 bits and the
            // second is 0; for n = 11 they cover 64 and 24 bits. The separate cases avoid a shift
            // by 64, which is undefined.
            const std::uint64_t m0 = n >= 8 ? ~0ULL : ((1ULL << (8 * n)) - 1);
            const std::uint64_t m1 = n >= 16 ? ~0ULL : n <= 8 ? 0 : ((1ULL << (8 * (n - 8))) - 1);
            ascii = !(((w[0] & m0) | (w[1] & m1)) & 0x8080808080808080ULL);
            // Non-ASCII text still needs the strict check, which also sets the flag again.
            if (!ascii && !validUtf8(m_p, n, ascii)) return fail(MessagePackError::invalidData);
        } else if (!validUtf8(m_p, n, ascii)) {
            return fail(MessagePackError::invalidData);
        }
        out.emplaceRun(MessagePackValue::Type::String, ByteRun::Borrow{}, m_owner, reinterpret_cast<const char*>(m_p), n,
                       std::size_t(m_end - m_p), ascii);
        m_p += n;
        return true;
    }
    bool ext(MessagePackValue& out, std::uint32_t n)
    {
        // The type byte stands between the length and the data and is not counted in n.
        if (m_p >= m_end) return fail(MessagePackError::insufficientData);  // the type code
        const std::int8_t type = std::int8_t(*m_p++);
        if (std::size_t(m_end - m_p) < n) return fail(MessagePackError::insufficientData);
        run(out, MessagePackValue::Type::Extended, n).setTag(type);
        return true;
    }
    bool array(MessagePackValue& out, std::uint32_t n, int depth)
    {
        // At least one byte per element: a forged count cannot reserve more than the input fills.
        if (std::size_t(m_end - m_p) < n) return fail(MessagePackError::insufficientData);
        auto* items = static_cast<MessagePackValue*>(m_arena.alloc(std::size_t(n) * sizeof(MessagePackValue)));
        out.destroy();
        out.m_type = MessagePackValue::Type::Array;
        // No reference to the arena is taken here. The container lies inside the arena, and a
        // reference held from within would keep the arena alive for good.
        out.m_borrowed = true;
        out.m_u.arr.m_data = items;
        out.m_u.arr.m_owner = m_owner;
        out.m_u.arr.m_size = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Counted only once complete: a failed tree is never read.
            if (!value(*new (&items[i]) MessagePackValue(), depth + 1)) return false;
            out.m_u.arr.m_size = i + 1;
        }
        return true;
    }
    bool map(MessagePackValue& out, std::uint32_t n, int depth)
    {
        // An entry needs at least two bytes, one for the key and one for the value. The product is
        // taken in 64 bits, because a count of 0x80000000 doubled in 32 bits would wrap to 0 and
        // pass.
        if (std::uint64_t(m_end - m_p) < std::uint64_t(n) * 2) return fail(MessagePackError::insufficientData);
        auto* entries = static_cast<MessagePackEntry*>(m_arena.alloc(std::size_t(n) * sizeof(MessagePackEntry)));
        out.destroy();
        out.m_type = MessagePackValue::Type::Map;
        out.m_borrowed = true;
        out.m_u.map.m_data = entries;
        out.m_u.map.m_owner = m_owner;
        out.m_u.map.m_size = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            auto* e = new (&entries[i]) MessagePackEntry();
            if (!value(e->key, depth + 1) || !value(e->value, depth + 1)) return false;
        }
        // Set only when all entries are read, and to the count without duplicates. Dropped entries
        // stay behind the end and go with the arena's chunks.
        out.m_u.map.m_size = std::uint32_t(dedupeEntries(entries, n));
        return true;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
    SharedBytes* m_owner;
    ArenaAlloc m_arena;
    MessagePackError m_error = MessagePackError::invalidArgument;
};

namespace {
DecodeResult decodeWith(SharedBytes* arena, QByteArrayView input)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(arena->holder.constData());
    Decoder d(begin, begin + input.size(), arena);
    MessagePackValue v;
    const bool ok = d.value(v, 0);
    // Worked out before the release below, which may free the arena and the bytes that pos()
    // points into.
    const qsizetype used = reinterpret_cast<const char*>(d.pos()) - arena->holder.constData();
    // Must come before the release: until then the root merely borrows from the arena, and
    // afterwards this function no longer holds it.
    if (ok) Decoder::adopt(v);
    ByteRun::release(arena);
    if (!ok) return d.error();
    // The rest is a view of the caller's own bytes, not of the arena's copy, so it lasts only as
    // long as they do. Input 01 02 03 gives UInt 1 and two bytes left over.
    return DecodeResult(std::move(v), input.sliced(used));
}

// Makes a block without a tail: the input goes into holder and the containers into chunks. It uses
// ::operator new to match the way destroyShared() frees it.
SharedBytes* newArena()
{
    auto* a = new (::operator new(sizeof(SharedBytes))) SharedBytes;
    a->kind = SharedBytes::Kind::Arena;
    return a;
}
}  // namespace

DecodeResult decode(QByteArrayView bytes)
{
    if (bytes.isEmpty()) return MessagePackError::insufficientData;
    // The arena keeps one copy of the input behind every longer text and byte string.
    SharedBytes* arena = newArena();
    arena->holder = bytes.toByteArray();
    return decodeWith(arena, bytes);
}

DecodeResult decode(const QByteArray& bytes)
{
    if (bytes.isEmpty()) return MessagePackError::insufficientData;
    // Raw data (QByteArray::fromRawData) belongs to the caller: copy it.
    if (!const_cast<QByteArray&>(bytes).data_ptr().isMutable()) return decode(QByteArrayView(bytes));
    SharedBytes* arena = newArena();
    // Shares the caller's buffer without copying. If the caller changes its array later, Qt
    // detaches that array and the decoded values keep the old bytes.
    arena->holder = bytes;
    return decodeWith(arena, QByteArrayView(bytes));
}

}  // namespace Tervin
