/*
 * Turns request parameters into Nearby values and a Nearby reply into the bytes of a server-style
 * reply. For a reply, kpsMessage decodes the inner message, check walks its body to validate the
 * placeholders and add up the final size, and only then does resolve put the attachments in. That
 * order matters, because resolve indexes the attachment list without testing the index itself. The
 * functions share no state apart from constant tables.
 */
#include "NearbyProtocol/NearbyKpsBridge.h"

#include "NearbyProtocol/NearbyMessages.h"

#include <cmath>

namespace NearbyKpsBridge {
namespace {

[[noreturn]] void violation() { throw RawPlaceholderViolation(); }

// These three give MessagePack sizes: a string with its header, a bin header alone, and an
// unsigned integer. A 31-byte string takes 32 bytes but a 32-byte one takes 34, because the
// one-byte header form ends at 31.
qint64 strEncodedSize(qint64 len) { return len + (len <= 31 ? 1 : len <= 0xFF ? 2 : len <= 0xFFFF ? 3 : 5); }
qint64 binHeaderSize(qint64 len) { return len < 256 ? 2 : len < 65536 ? 3 : 5; }
qint64 uintEncodedSize(quint64 n) { return n <= 127 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFFull ? 5 : 9; }

bool isPlaceholderKey(const QByteArray& key)
{
    return key.size() > 2 && key.endsWith(rawPlaceholderSuffix());
}

// The depth is tested before the kind, so a scalar nested too deeply is refused as well; the body
// itself is depth 0. The walk shares one running total, which ends as the size after resolving.
void check(const NearbyValue& v, int depth, const QList<QByteArray>& raw, qint64& running)
{
    if (depth > depthLimit)
        violation();
    if (v.kind() == NearbyValue::Kind::Array) {
        for (const auto& item : v.arrayItems())
            check(item, depth + 1, raw, running);
        return;
    }
    if (!v.isMap())
        return;
    QSet<QByteArray> seen;
    for (const auto& e : v.mapEntries()) {
        QByteArray effective;
        if (isPlaceholderKey(e.key)) {
            // The index must be below the attachment count, so with an empty list no placeholder
            // passes.
            if (!e.value.isUInt() || e.value.uintValue() >= quint64(raw.size()))
                violation();
            effective = e.key.left(e.key.size() - 2);
            const qint64 attachment = raw.at(qsizetype(e.value.uintValue())).size();
            // Swaps the cost of the placeholder entry for that of the resolved one. For "data__":
            // 0 with a 1000-byte attachment it adds 5 + 1000 + 3 - 7 - 1 = 1000. An index used
            // twice is counted twice, and the limit is tested after each addition, before resolve
            // builds anything.
            running += strEncodedSize(effective.size()) + attachment + binHeaderSize(attachment) -
                       strEncodedSize(e.key.size()) - uintEncodedSize(e.value.uintValue());
            if (running >= sizeLimit + 1)
                violation();
        } else if (e.key == rawPlaceholderSuffix()) {
            // A bare suffix would resolve to an empty name.
            violation();
        } else {
            check(e.value, depth + 1, raw, running);
            effective = e.key;
        }
        // Names are compared as they will be after resolving, so "a" next to "a__" is refused just
        // like a plain repeat.
        if (seen.contains(effective))
            violation();
        seen.insert(effective);
    }
}

// Rebuilds arrays and maps recursively with their order kept and returns other values as they are.
NearbyValue resolve(const NearbyValue& v, const QList<QByteArray>& raw)
{
    if (v.kind() == NearbyValue::Kind::Array) {
        NearbyValue::Array items;
        for (const auto& item : v.arrayItems())
            items.push_back(resolve(item, raw));
        return NearbyValue::array(std::move(items));
    }
    if (!v.isMap())
        return v;
    NearbyValue::Map entries;
    for (const auto& e : v.mapEntries()) {
        if (isPlaceholderKey(e.key) && e.value.isUInt())
            entries.push_back({e.key.left(e.key.size() - 2), NearbyValue::bin(raw.at(qsizetype(e.value.uintValue())))});
        else
            entries.push_back({e.key, resolve(e.value, raw)});
    }
    return NearbyValue::map(std::move(entries));
}

}  // namespace

const QByteArray& rawPlaceholderSuffix()
{
    static const QByteArray suffix("__");
    return suffix;
}

const QSet<QString>& nearbyActions()
{
    static const QSet<QString> actions = {"file_req_enc_data", "file_req_enc_data_cancel", "app_req_filekey",
                                          "app_req_account_key", "app_get_data"};
    return actions;
}

const QSet<QString>& nearbyPushActions()
{
    static const QSet<QString> actions = {"file_req_enc_data", "app_filekey_result"};
    return actions;
}

NearbyValue nearbyValue(const PlainValue& value, int depth)
{
    // The outermost value is depth 0, so a value at depth 33 throws; this also bounds the
    // recursion.
    if (depth > depthLimit)
        throw UnsupportedValue();
    switch (value.kind()) {
    case PlainValue::Kind::Null: return NearbyValue::null();
    case PlainValue::Kind::Bool: return NearbyValue::boolean(*value.boolPtr());
    case PlainValue::Kind::Int: return NearbyValue::integer(*value.intPtr());
    case PlainValue::Kind::UInt: return NearbyValue::uint(*value.uintPtr());
    case PlainValue::Kind::Float:
        // NaN and infinities are refused. A finite float is widened to double, so both kinds are
        // carried as float64.
        if (!std::isfinite(*value.floatPtr()))
            throw UnsupportedValue();
        return NearbyValue::float64(double(*value.floatPtr()));
    case PlainValue::Kind::Double:
        if (!std::isfinite(*value.doublePtr()))
            throw UnsupportedValue();
        return NearbyValue::float64(*value.doublePtr());
    case PlainValue::Kind::Text: return NearbyValue::str(*value.textPtr());
    case PlainValue::Kind::Bytes: return NearbyValue::bin(*value.bytesPtr());
    case PlainValue::Kind::Array: {
        NearbyValue::Array items;
        for (const auto& item : *value.arrayPtr())
            items.push_back(nearbyValue(item, depth + 1));
        return NearbyValue::array(std::move(items));
    }
    case PlainValue::Kind::Map: {
        NearbyValue::Map entries;
        for (const auto& [k, v] : *value.mapPtr())
            entries.push_back({k.toUtf8(), nearbyValue(v, depth + 1)});
        return NearbyValue::map(std::move(entries));
    }
    case PlainValue::Kind::Opaque: break;
    }
    throw UnsupportedValue();
}

// A missing list gives an empty result, the same as an empty one. Order is kept, and a single item
// that is not bytes fails the whole list.
QList<QByteArray> rawList(const std::optional<PlainArray>& raw)
{
    QList<QByteArray> out;
    if (!raw)
        return out;
    for (const auto& item : *raw) {
        if (!item.isBytes())
            throw UnsupportedValue();
        out.append(*item.bytesPtr());
    }
    return out;
}

QByteArray kpsMessage(const QByteArray& innerBytes, const QList<QByteArray>& raw)
{
    // Direction s2a makes the decoder require "from" in the header, the same key that is written
    // back below.
    const NearbyInner inner = NearbyInner::decode(innerBytes, NearbyDirection::s2a);
    if (innerBytes.size() > sizeLimit)
        violation();
    // Starts from the unresolved size, so check only has to add differences.
    qint64 running = innerBytes.size();
    check(inner.body, 0, raw, running);
    const NearbyValue body = resolve(inner.body, raw);
    const NearbyValue header =
        NearbyValue::mapOf({{QStringLiteral("from"), NearbyValue::str(inner.action)}, {QStringLiteral("ts"), inner.ts}});
    return NearbyValue::mapOf({{QStringLiteral("header"), header}, {QStringLiteral("body"), body}}).encode();
}

// Reduces the body to its "ids" entry and drops the rest; a body that is not a map, or has no
// "ids", gives nothing.
std::optional<NearbyValue> cancelBody(const NearbyValue& body)
{
    if (!body.isMap())
        return std::nullopt;
    const NearbyValue* ids = body.find("ids");
    if (!ids)
        return std::nullopt;
    return NearbyValue::mapOf({{QStringLiteral("ids"), *ids}});
}

}  // namespace NearbyKpsBridge
