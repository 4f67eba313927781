/*
 * Turns plain values into MessagePack bytes and back. There are two writers: pack uses the
 * encoder's forms and accepts null, while the sorted family orders map keys by code point and
 * refuses null. Both recurse over the value and write straight into a Writer, so a value refused
 * deep inside fails the whole call. Reading decodes to a MessagePackValue tree first and then
 * converts it, dropping what plain values cannot hold. Refused values and decode errors are
 * reported through one log function whose sink is shared under a mutex.
 */
#include "Packages/Tervin/Tervin.h"

#include "Packages/Tervin/WireWriter.h"

#include <atomic>

#include <QLoggingCategory>
#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

namespace Tervin {

// ---------------------------------------------------------------------------------------------
// Log channel

namespace {

// Guards g_sink, and is held only while the sink is copied or replaced.
std::mutex g_sinkMutex;
LogSink g_sink;

const QLoggingCategory& logCategory()
{
    // Subsystem "org.veld.tervin", category "Tervin"; created once, on first use.
    static const QLoggingCategory category("org.veld.tervin.Tervin");
    return category;
}

void logLine(const char* format, const QString& argument)
{
    // The sink is copied under the lock and called after it is released, so a sink may itself call
    // setLogSink without a deadlock. A replaced sink can therefore still receive a line that was
    // already on its way. It gets the format and the unmasked argument separately.
    LogSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink) {
        sink(format, argument);
        return;
    }
    // The argument (a type name, key or error name) is private: never written out.
    QString line = QString::fromUtf8(format);
    line.replace(QStringLiteral("%s"), QStringLiteral("<private>"));
    const auto& category = logCategory();
    // The finished line is passed as an argument to "%s", so a percent sign in it is not read as a
    // format.
    if (category.isWarningEnabled()) QMessageLogger().warning(category, "%s", qUtf8Printable(line));
}

}  // namespace

void setLogSink(LogSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

// ---------------------------------------------------------------------------------------------
// Writers

namespace {

using wire::Forms;
using wire::Writer;

// Tests UTF-16 code units; an empty string counts as ASCII. The writers depend on this for copying
// one byte per character, and the sorted writer for skipping normalization.
bool isAsciiText(const QString& s)
{
    const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
    for (qsizetype i = 0, n = s.size(); i < n; ++i) {
        if (u[i] >= 0x80) return false;
    }
    return true;
}

void writeText(Writer& w, const QString& s, const Forms& f)
{
    const qsizetype n = s.size();
    if (isAsciiText(s)) {
        // Five bytes cover the longest string header, one marker byte and a 32-bit length, so
        // header and characters fit in one reservation. The cursor is taken after the header is
        // written, and advance then accounts for the n bytes stored through it.
        w.need(5 + std::size_t(n));
        w.strHeader(std::uint32_t(n), f);
        char* c = w.cursor();
        const char16_t* u = reinterpret_cast<const char16_t*>(s.utf16());
        for (qsizetype i = 0; i < n; ++i) c[i] = char(u[i]);
        w.advance(std::size_t(n));
        return;
    }
    QByteArray utf8 = s.toUtf8();
    w.str(utf8.constData(), std::uint32_t(utf8.size()), f);
    // The UTF-8 copy is a second buffer holding the text, so it is zeroed before its memory is
    // released.
    wire::wipe(utf8.data(), std::size_t(utf8.size()));
}

void writeBytes(Writer& w, const QByteArray& b)
{
    w.bin(b.constData(), std::uint32_t(b.size()));
}

// The value encoder's forms straight from plain values (the same bytes as encoding the
// converted MessagePackValue, without building it).
bool writePlain(Writer& w, const PlainValue& v)
{
    constexpr const Forms& f = wire::encoderForms;
    switch (v.kind()) {
    case PlainValue::Kind::Null: w.nil(); return true;
    case PlainValue::Kind::Bool: w.boolean(*v.boolPtr()); return true;
    case PlainValue::Kind::Int: w.sint(*v.intPtr(), f); return true;
    case PlainValue::Kind::UInt: w.uint(*v.uintPtr()); return true;
    // The raw bits are handed over, so negative zero and NaN payloads are not altered by a numeric
    // conversion.
    case PlainValue::Kind::Float: w.f32(std::bit_cast<std::uint32_t>(*v.floatPtr())); return true;
    case PlainValue::Kind::Double: w.f64(std::bit_cast<std::uint64_t>(*v.doublePtr())); return true;
    case PlainValue::Kind::Text: writeText(w, *v.textPtr(), f); return true;
    case PlainValue::Kind::Bytes: writeBytes(w, *v.bytesPtr()); return true;
    case PlainValue::Kind::Array:
        // The element count goes out before the elements. If one of them is then refused, the
        // output is an incomplete array, and the false result must reach the caller so that it is
        // not used.
        w.arrayHeader(v.arrayPtr()->size(), f);
        for (const auto& e : *v.arrayPtr()) {
            if (!writePlain(w, e)) return false;
        }
        return true;
    case PlainValue::Kind::Map: {
        const PlainMap& m = *v.mapPtr();
        if (!std::all_of(m.begin(), m.end(), [](const auto& e) { return isAsciiText(e.first); })) {
            // Keys that differ only in their Unicode composition are one key of the value map:
            // go through the converted value, which merges them.
            auto converted = toPackValue(v);
            if (!converted) return false;
            wire::encodeValue(w, *converted);
            return true;
        }
        // ASCII keys have no alternative compositions, so no two entries can merge and the map's
        // size is the right count.
        w.mapHeader(m.size(), f);
        for (const auto& [k, e] : m) {
            writeText(w, k, f);
            if (!writePlain(w, e)) return false;
        }
        return true;
    }
    case PlainValue::Kind::Opaque: return false;
    }
    return false;
}

// Compares by Unicode code points (QString compares UTF-16 code units, which puts
// supplementary characters before U+E000..U+FFFF).
bool codePointLess(const QString& a, const QString& b)
{
    const char16_t* x = reinterpret_cast<const char16_t*>(a.utf16());
    const char16_t* y = reinterpret_cast<const char16_t*>(b.utf16());
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] == y[i]) continue;
        // Moves surrogates above the rest of the 16-bit range: 0xE000..0xFFFF becomes
        // 0xD800..0xF7FF, and 0xD800..0xDFFF becomes 0xF800..0xFFFF. For example, U+FF01 maps to
        // 0xF701 and the first unit of U+1F600, 0xD83D, to 0xF83D, so U+FF01 sorts first, as its
        // code point demands.
        auto fix = [](char16_t c) -> unsigned {
            if (c >= 0xe000) return unsigned(c) - 0x800;
            if (c >= 0xd800) return unsigned(c) + 0x2000;
            return c;
        };
        return fix(x[i]) < fix(y[i]);
    }
    // With a common prefix the shorter string comes first.
    return a.size() < b.size();
}

// Declared ahead because arrays, maps and values call each other recursively.
bool packValInto(Writer& w, const PlainValue& v);

bool packArrayInto(Writer& w, const PlainArray& a)
{
    w.arrayHeader(a.size(), wire::sortedForms);
    for (const auto& e : a) {
        if (!packValInto(w, e)) {
            // Each enclosing level adds its own line as the failure travels outwards: a null in an
            // array in a map logs from _packVal, then packArray, then packSorted.
            logLine("[Tervin] packArray: failed to pack element of type %s", e.typeName());
            return false;
        }
    }
    return true;
}

bool packSortedInto(Writer& w, const PlainMap& map)
{
    constexpr const Forms& f = wire::sortedForms;
    // Writes one key and its value for both paths below, so they log failures alike. The key is
    // already written when the value is refused.
    auto entry = [&](const QString& key, const PlainValue& value) {
        writeText(w, key, f);
        if (packValInto(w, value)) return true;
        logLine("[Tervin] packSorted: failed to pack key '%s' or value", key);
        return false;
    };
    // ASCII keys: the map's own order is already code-point order.
    const bool ascii = std::all_of(map.begin(), map.end(), [](const auto& e) { return isAsciiText(e.first); });
    if (ascii) {
        w.mapHeader(map.size(), f);
        for (const auto& [k, v] : map) {
            if (!entry(k, v)) return false;
        }
        return true;
    }
    // The sort key is the composed form (NFC), while e points at the original entry, whose
    // spelling is what gets written. The map must stay unchanged while these pointers are in use.
    struct Item {
        QString sortKey;
        const PlainMap::value_type* e;
    };
    std::vector<Item> items;
    items.reserve(map.size());
    for (const auto& e : map) {
        items.push_back(Item{isAsciiText(e.first) ? e.first : e.first.normalized(QString::NormalizationForm_C), &e});
    }
    // Stability matters: spellings with the same composed form keep the map's order, which decides
    // the first spelling and the last value in the merge below.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return codePointLess(a.sortKey, b.sortKey); });
    // Keys that differ only in their Unicode composition are one key of the value map, as in
    // pack(): the first spelling keeps its place and takes the last value. Writing both would
    // sign bytes that a receiver's decoder cannot reproduce.
    std::vector<std::pair<const QString*, const PlainValue*>> merged;
    merged.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Equal sort keys are neighbours after the sort, so comparing with the previous item is
        // enough. Take "e" + U+0301 with value 1 and U+00E9 with value 2: both compose to U+00E9,
        // the first precedes the second in the map, and one entry remains, spelled "e" + U+0301
        // with value 2.
        if (i > 0 && items[i].sortKey == items[i - 1].sortKey) {
            merged.back().second = &items[i].e->second;
        } else {
            merged.emplace_back(&items[i].e->first, &items[i].e->second);
        }
    }
    // The count comes from the merged list; the map's own size would announce entries that are not
    // written.
    w.mapHeader(merged.size(), f);
    for (const auto& [k, v] : merged) {
        if (!entry(*k, *v)) return false;
    }
    return true;
}

// Sends containers back to the sorted writers, so key order holds at every depth and not just in
// the outermost map.
bool packValInto(Writer& w, const PlainValue& v)
{
    constexpr const Forms& f = wire::sortedForms;
    switch (v.kind()) {
    case PlainValue::Kind::Text: writeText(w, *v.textPtr(), f); return true;
    case PlainValue::Kind::Bytes: writeBytes(w, *v.bytesPtr()); return true;
    case PlainValue::Kind::Map: return packSortedInto(w, *v.mapPtr());
    case PlainValue::Kind::Array: return packArrayInto(w, *v.arrayPtr());
    case PlainValue::Kind::Int: w.sint(*v.intPtr(), f); return true;
    case PlainValue::Kind::UInt: w.uint(*v.uintPtr()); return true;
    case PlainValue::Kind::Bool: w.boolean(*v.boolPtr()); return true;
    case PlainValue::Kind::Float: w.f32(std::bit_cast<std::uint32_t>(*v.floatPtr())); return true;
    case PlainValue::Kind::Double: w.f64(std::bit_cast<std::uint64_t>(*v.doublePtr())); return true;
    case PlainValue::Kind::Null:  // signed content has no null
    case PlainValue::Kind::Opaque: break;
    }
    logLine("[Tervin] _packVal: unsupported type %s", v.typeName());
    return false;
}

template <typename F>
std::optional<QByteArray> writeAll(F&& f)
{
    QByteArray out;
    bool ok;
    {
        // The inner scope destroys the Writer before out is returned, so whatever its destructor
        // does to out is complete by then. On failure the partly written array is dropped here.
        Writer w(out);
        ok = f(w);
    }
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

std::optional<QByteArray> pack(const PlainValue& value)
{
    auto out = writeAll([&](Writer& w) { return writePlain(w, value); });
    // Only the outermost type is named, since writePlain logs nothing itself: an opaque value
    // inside a map is reported as "Dictionary<String, Any>".
    if (!out) logLine("[Tervin] pack: unsupported type %s", value.typeName());
    return out;
}

std::optional<QByteArray> packSorted(const PlainMap& map)
{
    return writeAll([&](Writer& w) { return packSortedInto(w, map); });
}

std::optional<QByteArray> packArray(const PlainArray& array)
{
    return writeAll([&](Writer& w) { return packArrayInto(w, array); });
}

// Bypasses writeAll, so on false nothing here discards what the writer has put into out; use out
// only after true.
bool _packVal(const PlainValue& value, QByteArray& out)
{
    Writer w(out);
    return packValInto(w, value);
}

// ---------------------------------------------------------------------------------------------
// Conversions

std::optional<MessagePackValue> toPackValue(const PlainValue& v)
{
    switch (v.kind()) {
    case PlainValue::Kind::Null: return MessagePackValue();
    case PlainValue::Kind::Bool: return MessagePackValue(*v.boolPtr());
    case PlainValue::Kind::Int: return MessagePackValue::int64(*v.intPtr());
    case PlainValue::Kind::UInt: return MessagePackValue::uint64(*v.uintPtr());
    case PlainValue::Kind::Float: return MessagePackValue(*v.floatPtr());
    case PlainValue::Kind::Double: return MessagePackValue(*v.doublePtr());
    case PlainValue::Kind::Text: return MessagePackValue::string(*v.textPtr());
    case PlainValue::Kind::Bytes: return MessagePackValue::binary(QByteArrayView(*v.bytesPtr()));
    case PlainValue::Kind::Array: {
        MessagePackValue::Array a;
        a.reserve(v.arrayPtr()->size());
        for (const auto& e : *v.arrayPtr()) {
            auto c = toPackValue(e);
            // One opaque value at any depth fails the whole conversion; no partial tree is
            // returned.
            if (!c) return std::nullopt;
            a.push_back(std::move(*c));
        }
        return MessagePackValue(std::move(a));
    }
    case PlainValue::Kind::Map: {
        std::vector<MessagePackEntry> entries;
        entries.reserve(v.mapPtr()->size());
        for (const auto& [k, e] : *v.mapPtr()) {
            auto c = toPackValue(e);
            if (!c) return std::nullopt;
            entries.push_back(MessagePackEntry{MessagePackValue::string(k), std::move(*c)});
        }
        return MessagePackValue::map(std::move(entries));
    }
    case PlainValue::Kind::Opaque: return std::nullopt;
    }
    return std::nullopt;
}

namespace {

// ASCII bytes mean the same in Latin-1 and UTF-8, so the simpler conversion serves for them.
QString textOf(const ByteRun& r)
{
    return r.ascii() ? QString::fromLatin1(r.data(), qsizetype(r.size())) : QString::fromUtf8(r.view());
}

// Map keys repeat across the records of a list: short keys are converted once per tree and
// then shared.
class KeyCache {
public:
    QString text(const ByteRun& r)
    {
        const std::uint32_t n = r.size();
        // Longer keys do not fit a slot's byte array and are converted afresh each time.
        if (n > kMax) return textOf(r);
        std::uint64_t head = 0;
        std::memcpy(&head, r.data(), std::min<std::uint32_t>(n, 8));
        // Picks the slot from the first eight bytes, zero-padded for shorter keys, and the length.
        // The shift leaves six bits, 0..63, and the XOR with another six-bit number stays in that
        // range, matching the 64 slots. Keys of equal length with the same first eight bytes
        // always share a slot.
        Slot& s = m_slots[((head * 0x9e3779b97f4a7c15ULL) >> 58) ^ (n & 63)];
        // Length and bytes are both compared, so a collision costs only a new conversion: the
        // later key replaces the earlier one. A hit returns a QString sharing its data with the
        // slot.
        if (s.size == n && std::memcmp(s.bytes, r.data(), n) == 0) return s.text;
        s.size = n;
        std::memcpy(s.bytes, r.data(), n);
        s.text = textOf(r);
        return s.text;
    }

private:
    static constexpr std::uint32_t kMax = 16;
    struct Slot {
        // An unused slot has size 17, which no cached key can have, so its uninitialized bytes are
        // never compared.
        std::uint32_t size = kMax + 1;
        char bytes[kMax];
        QString text;
    };
    Slot m_slots[64];
};

// An empty result means an extension value, which plain values cannot represent; the containers
// below leave it out and carry on. Nil is different: it becomes a null value and is kept.
std::optional<PlainValue> convert(const MessagePackValue& v, KeyCache& keys)
{
    using T = MessagePackValue::Type;
    switch (v.type()) {
    case T::Bool: return PlainValue(*v.boolPtr());
    case T::Int: return PlainValue(qint64(*v.intPtr()));
    case T::UInt: return PlainValue(quint64(*v.uintPtr()));
    case T::Float: return PlainValue(*v.floatPtr());
    case T::Double: return PlainValue(*v.doublePtr());
    case T::String: return PlainValue(textOf(*v.stringPtr()));
    case T::Binary: return PlainValue(QByteArray(v.binaryPtr()->data(), qsizetype(v.binaryPtr()->size())));
    case T::Array: {
        PlainArray a;
        a.reserve(v.arrayPtr()->size());
        for (const auto& e : *v.arrayPtr()) {
            // Skipping closes the gap, so [1, extension, 3] becomes [1, 3] and later elements move
            // to lower indices.
            if (auto c = convert(e, keys)) a.push_back(std::move(*c));
        }
        return PlainValue(std::move(a));
    }
    case T::Map: {
        PlainMap m;
        for (const auto& e : *v.mapPtr()) {
            const ByteRun* key = e.key.stringPtr();
            // Entries whose key is not a string are dropped, because a plain map is keyed by text.
            if (!key) continue;
            auto c = convert(e.value, keys);
            if (!c) continue;
            // The end hint makes insertion cheap when keys arrive in ascending order and is
            // harmless otherwise. If two keys convert to the same text, the later value wins.
            m.insert_or_assign(m.end(), keys.text(*key), std::move(*c));
        }
        return PlainValue(std::move(m));
    }
    case T::Extended: return std::nullopt;
    case T::Nil: return PlainValue();
    }
    return std::nullopt;
}

}  // namespace

std::optional<PlainValue> toPlain(const MessagePackValue& v)
{
    KeyCache keys;
    return convert(v, keys);
}

// ---------------------------------------------------------------------------------------------
// Readers

std::optional<PlainValue> unpack(const QByteArray& bytes)
{
    DecodeResult r = decode(QByteArrayView(bytes));
    if (!r) {
        logLine("[Tervin] unpack error: %s", description(r.error()));
        return std::nullopt;
    }
    return toPlain(r.value());  // a top-level extension gives nothing, silently
}

std::optional<PlainMap> unpackMap(const QByteArray& bytes)
{
    auto v = unpack(bytes);
    // Bytes that decode well but hold another top-level type also give nothing, without a log
    // line.
    if (!v || !v->isMap()) return std::nullopt;
    // v is local and not const, so mapPtr gives a mutable map that can be moved out rather than
    // copied.
    return std::move(*v->mapPtr());
}

std::optional<PlainArray> unpackArray(const QByteArray& bytes)
{
    auto v = unpack(bytes);
    if (!v || !v->isArray()) return std::nullopt;
    return std::move(*v->arrayPtr());
}

// ---------------------------------------------------------------------------------------------
// Typed getters

std::optional<qint64> int64Value(const std::optional<PlainValue>& value)
{
    // Follows the same range rule as PlainValue::toInt64, with a missing value added; the two
    // should change together.
    if (!value) return std::nullopt;
    if (auto p = value->intPtr()) return *p;
    if (auto p = value->uintPtr()) {
        if (*p <= quint64(std::numeric_limits<qint64>::max())) return qint64(*p);
    }
    return std::nullopt;
}

// A missing or non-numeric value reads as 0, which the caller cannot tell from a stored 0.
// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double doubleValue(const std::optional<PlainValue>& value)
{
    if (!value) return 0;
    if (auto p = value->doublePtr()) return *p;
    if (auto p = value->floatPtr()) return double(*p);
    if (auto p = value->intPtr()) return double(*p);
    if (auto p = value->uintPtr()) return double(*p);
    return 0;
}

QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QDateTime dateValue(const std::optional<PlainValue>& value)
{
    const double seconds = doubleValue(value);
    // Written as a negated comparison so that NaN is caught along with zero and negative numbers.
    // A missing value reads as 0 and so ends here too.
    if (!(seconds > 0)) return distantPast();
    // Clamp to what a millisecond count can hold (far beyond any real date).
    constexpr double maxSeconds = 9.0e15;
    // The clamp applies before scaling, so the product is at most 9.0e18, below the qint64 limit
    // of about 9.22e18, and the cast stays defined even for infinity. Rounding goes to the nearest
    // millisecond: 1.0006 seconds gives 1001.
    const double ms = std::round(std::min(seconds, maxSeconds) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

}  // namespace Tervin

namespace Tervin::wire {

namespace {
// Atomic, so that one thread can replace the observer while another is wiping; null means none is
// set.
std::atomic<WipeObserver> g_wipeObserver{nullptr};
}

void wipe(char* data, std::size_t size)
{
    if (!data || size == 0) return;
    // Loaded once, so the pointer tested is the one called. The observer runs before the zeroing
    // and still sees the original content.
    if (const WipeObserver observe = g_wipeObserver.load()) observe(data, size);
    // Through a volatile pointer, so that the stores are not dropped as dead.
    volatile char* p = data;
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
}

void setWipeObserver(WipeObserver observer)
{
    g_wipeObserver.store(observer);
}

}  // namespace Tervin::wire
