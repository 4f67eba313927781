/*
 * Converts the trust state to and from a JSON document that carries its own SHA-256 checksum,
 * estimates its size, and keeps the bytes in SecureStorage. Encoding hashes the canonical text
 * without the checksum field and then adds the field; decoding takes the field out, writes the
 * rest canonically again and compares. Both sides therefore depend on CanonicalJson::write giving
 * the same bytes for the same values. Decoding is all or nothing: one bad entry rejects the whole
 * document.
 */
#include "Records/TrustState.h"

#include "Core/SecureStorage.h"
#include "Platform/AppLogger.h"
#include "Records/CanonicalJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <algorithm>

namespace {

// Accepts just the form sha256Hex produces, so upper-case digits are refused.
bool isHashText(const QString& s)
{
    if (s.size() != 64) return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
    }
    return true;
}

// A number read as a 64-bit integer: integers as they are, other numbers truncated.
std::optional<qint64> int64Of(const QJsonValue& v)
{
    if (!v.isDouble()) return std::nullopt;
    const QVariant n = v.toVariant();
    // Taken before the double path because a double loses digits above 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (n.metaType().id() == QMetaType::LongLong) return n.toLongLong();
    const double d = v.toDouble();
    // The upper bound is 2^63, one more than the largest qint64, hence the strict comparison;
    // casting a value outside the range would be undefined. Written as a negation so that NaN
    // fails too.
    if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) return std::nullopt;
    return qint64(d);
}

}  // namespace

QString sha256Hex(const QByteArray& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(sizeof digest)).toHex());
}

qint64 TrustState::jsonStringCost(const QString& s)
{
    // Starts with the two quotes. The string a/é costs 2 + 1 + 2 + 2 = 7, as the slash counts as
    // escaped and é takes two UTF-8 bytes. Going through UCS-4 joins surrogate pairs, so a
    // character beyond U+FFFF costs 4 once, not 3 for each half.
    qint64 cost = 2;
    for (const char32_t scalar : s.toUcs4()) {
        if (scalar == U'"' || scalar == U'/' || scalar == U'\\') cost += 2;
        else if (scalar < 0x20) cost += 6;
        else if (scalar < 0x80) cost += 1;
        else if (scalar < 0x800) cost += 2;
        else if (scalar < 0x10000) cost += 3;
        else cost += 4;
    }
    return cost;
}

qint64 TrustState::estimateBytes(const LegacyMap& legacy, const QuarantineMap& quarantine, const OwnedSet& owned)
{
    // A state holding just the owned id "ab" is estimated at 320 + 4 + 3 = 327 bytes; the same id
    // as a legacy entry would add 4 + 70 instead of 4 + 3.
    qint64 total = frameCost;
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) total += jsonStringCost(it.key()) + legacyEntryCost;
    for (auto it = quarantine.cbegin(); it != quarantine.cend(); ++it)
        total += jsonStringCost(it.key()) + quarantineEntryCost;
    for (const QString& id : owned) total += jsonStringCost(id) + ownedEntryCost;
    return total;
}

std::optional<QByteArray> TrustState::encodeJSON(qint64 sealedSince, const LegacyMap& legacy,
                                                 const QuarantineMap& quarantine, const OwnedSet& owned)
{
    QJsonObject legacyJson;
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) legacyJson.insert(it.key(), it.value());
    QJsonObject quarantineJson;
    for (auto it = quarantine.cbegin(); it != quarantine.cend(); ++it)
        quarantineJson.insert(it.key(), QJsonObject{{QStringLiteral("firstSeenMs"), it->firstSeenMs},
                                                    {QStringLiteral("hash"), it->hash}});
    // A set has no stable order, and array order is part of the hashed text. Sorting gives equal
    // states equal documents.
    QStringList ownedSorted(owned.cbegin(), owned.cend());
    std::sort(ownedSorted.begin(), ownedSorted.end());
    QJsonObject doc{{QStringLiteral("schemaVersion"), 1},
                    {QStringLiteral("sealedSince"), sealedSince},
                    {QStringLiteral("legacyAllowedIds"), legacyJson},
                    {QStringLiteral("quarantinedIds"), quarantineJson},
                    {QStringLiteral("ownedVerifiedIds"), QJsonArray::fromStringList(ownedSorted)}};
    // Must be written before the checksum is inserted, since decodeJSON hashes the document
    // without that field.
    const QByteArray body = CanonicalJson::write(doc);
    doc.insert(QStringLiteral("checksum"), sha256Hex(body));
    QByteArray out = CanonicalJson::write(doc);
    // The limit is tested on the real bytes, checksum included, not on the estimate; a document of
    // exactly 1,048,576 bytes still passes.
    if (out.size() > maxDocumentBytes) return std::nullopt;
    return out;
}

std::optional<TrustState> TrustState::decodeJSON(const QByteArray& bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    QJsonObject o = doc.object();
    const QJsonValue checksum = o.value(QStringLiteral("checksum"));
    if (!checksum.isString()) return std::nullopt;
    const auto schema = int64Of(o.value(QStringLiteral("schemaVersion")));
    if (!schema || *schema != 1) return std::nullopt;
    const auto sealedSince = int64Of(o.value(QStringLiteral("sealedSince")));
    // Zero, the field's default, is refused, so a state needs a real sealing time before it is
    // encoded.
    if (!sealedSince || *sealedSince <= 0) return std::nullopt;
    const QJsonValue legacyV = o.value(QStringLiteral("legacyAllowedIds"));
    const QJsonValue quarantineV = o.value(QStringLiteral("quarantinedIds"));
    const QJsonValue ownedV = o.value(QStringLiteral("ownedVerifiedIds"));
    if (!legacyV.isObject() || !quarantineV.isObject() || !ownedV.isArray()) return std::nullopt;

    TrustState s;
    s.sealedSince = *sealedSince;
    const QJsonObject legacyJson = legacyV.toObject();
    for (auto it = legacyJson.begin(); it != legacyJson.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        s.legacyAllowedIds.insert(it.key(), it.value().toString());
    }
    const QJsonObject quarantineJson = quarantineV.toObject();
    for (auto it = quarantineJson.begin(); it != quarantineJson.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const QJsonObject rec = it.value().toObject();
        const auto first = int64Of(rec.value(QStringLiteral("firstSeenMs")));
        const QJsonValue hash = rec.value(QStringLiteral("hash"));
        if (!first || !hash.isString()) return std::nullopt;
        s.quarantinedIds.insert(it.key(), QuarantineRecord{*first, hash.toString()});
    }
    for (const QJsonValue& v : ownedV.toArray()) {
        if (!v.isString()) return std::nullopt;
        s.ownedVerifiedIds.insert(v.toString());
    }

    // The hash covers the parsed object, not the parsed state: unknown extra fields count towards
    // it, and an owned id listed twice, which the set merges, does not upset the comparison.
    o.remove(QStringLiteral("checksum"));
    if (sha256Hex(CanonicalJson::write(o)) != checksum.toString()) return std::nullopt;
    // A matching checksum shows only that the document is unchanged, not that its hashes are well
    // formed.
    for (const QString& h : std::as_const(s.legacyAllowedIds))
        if (!isHashText(h)) return std::nullopt;
    for (const QuarantineRecord& q : std::as_const(s.quarantinedIds))
        if (!isHashText(q.hash)) return std::nullopt;
    s.estimatedBytes = estimateBytes(s.legacyAllowedIds, s.quarantinedIds, s.ownedVerifiedIds);
    return s;
}

// ---- SecureStorageTrustStore ---------------------------------------------------------------

SecureStorage& SecureStorageTrustStore::storage() const
{
    return m_storage ? *m_storage : SecureStorage::shared();
}

TrustStateStore::ReadResult SecureStorageTrustStore::read()
{
    const StorageReadResult r = storage().read(key);
    if (!r.ok()) {
        logError(QStringLiteral("[TrustGate] SecureStorage 讀取失敗：") + r.error->description());
        // Keeps a failed read apart from an absent document: here `failed` is true, while below it
        // is false and the stored value is passed on as it came.
        return {true, std::nullopt};
    }
    return {false, r.value};
}

bool SecureStorageTrustStore::write(const QByteArray& bytes)
{
    // The first argument lists what to store, the second which keys to remove; clear() uses the
    // same call the other way round.
    const StorageResult r = storage().commit({{key, bytes}}, {});
    if (!r.ok()) {
        logError(QStringLiteral("[TrustGate] SecureStorage 寫入失敗：") + r.error->description());
        return false;
    }
    return true;
}

bool SecureStorageTrustStore::clear()
{
    const StorageResult r = storage().commit({}, {key});
    if (!r.ok()) {
        logError(QStringLiteral("[TrustGate] SecureStorage 清除失敗：") + r.error->description());
        return false;
    }
    return true;
}
