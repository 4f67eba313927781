/*
 * Turns the decrypted item table and the draft table into JSON and back, keeps the item table in
 * memory in front of its disk storage, and works out the trust epoch of drafts. Both decoders take
 * a table whole or not at all. The store reads its file on first use through `load`; from then on
 * changes go to the in-memory table first and the whole table is then written out.
 */
#include "Records/LocalCacheEntry.h"

#include "Records/RecordValues.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Only a number that Qt holds as a 64-bit integer passes: 7 gives 7, while 1.5 converts to a
// double and gives nothing. An absent field is undefined rather than a number, so it gives nothing
// too.
std::optional<qint64> jsonInteger(const QJsonValue& v)
{
    if (!v.isDouble()) return std::nullopt;
    const QVariant n = v.toVariant();
    if (n.metaType().id() != QMetaType::LongLong) return std::nullopt;
    return n.toLongLong();
}

// An absent field is fine; a present one must be padded standard base64.
bool optionalBytes(const QJsonObject& o, const QString& key, std::optional<QByteArray>& out)
{
    if (!o.contains(key)) return true;
    const QJsonValue v = o.value(key);
    if (!v.isString()) return false;
    // Without the abort flag Qt skips illegal characters, and a damaged key would decode to
    // different bytes unnoticed. Characters outside Latin-1 become "?", which is not in the
    // alphabet, so they fail here as well.
    auto r = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return false;
    out = r.decoded;
    return true;
}

}  // namespace

namespace LocalDecTableJson {

QByteArray encode(const LocalDecTable& table)
{
    QJsonObject root;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QJsonObject e{{QStringLiteral("u"), it->u},
                      {QStringLiteral("p"), it->p},
                      {QStringLiteral("n"), it->n},
                      {QStringLiteral("t"), it->t},
                      {QStringLiteral("v"), it->v}};
        // Absent and empty stay distinct: an absent value writes no field, an empty one writes ""
        // and decodes to a present, empty array.
        if (it->fk) e.insert(QStringLiteral("fk"), QString::fromLatin1(it->fk->toBase64()));
        if (it->nd) e.insert(QStringLiteral("nd"), QString::fromLatin1(it->nd->toBase64()));
        root.insert(it.key(), e);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<LocalDecTable> decode(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject root = doc.object();
    LocalDecTable table;
    table.reserve(root.size());
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it.value().isObject()) return std::nullopt;
        const QJsonObject o = it.value().toObject();
        const QJsonValue u = o.value(QStringLiteral("u")), p = o.value(QStringLiteral("p")),
                         n = o.value(QStringLiteral("n")), t = o.value(QStringLiteral("t"));
        const auto v = jsonInteger(o.value(QStringLiteral("v")));
        // One bad entry rejects the whole table. Unknown extra fields are ignored.
        if (!u.isString() || !p.isString() || !n.isString() || !t.isString() || !v) return std::nullopt;
        LocalDecCacheEntry e{u.toString(), p.toString(), n.toString(), t.toString(), *v, {}, {}};
        if (!optionalBytes(o, QStringLiteral("fk"), e.fk) || !optionalBytes(o, QStringLiteral("nd"), e.nd))
            return std::nullopt;
        table.insert(it.key(), std::move(e));
    }
    return table;
}

}  // namespace LocalDecTableJson

namespace LocalDraftTableJson {

QByteArray encode(const LocalDraftTable& table)
{
    QJsonObject o;
    for (auto it = table.cbegin(); it != table.cend(); ++it) o.insert(it.key(), QString::fromLatin1(it->toBase64()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<LocalDraftTable> decode(const QByteArray& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    LocalDraftTable table;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        auto r = QByteArray::fromBase64Encoding(it.value().toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
        table.insert(it.key(), r.decoded);
    }
    return table;
}

}  // namespace LocalDraftTableJson

// ---- DecCacheEntryStore --------------------------------------------------------------------

void DecCacheEntryStore::load()
{
    // An engaged `m_table`, even an empty one, means loaded, so the file is read at most once
    // until `deleteFile`.
    if (m_table) return;
    if (m_quarantined) {
        m_table.emplace();
        return;
    }
    // A missing or unreadable file counts as an empty table and is not tried again.
    m_table = m_io.read().value_or(LocalDecTable{});
}

std::optional<LocalDecCacheEntry> DecCacheEntryStore::entry(const QString& fileId)
{
    load();
    const auto it = m_table->constFind(fileId);
    if (it == m_table->cend()) return std::nullopt;
    return *it;
}

// The reference points into the store, so a later upsert, remove or delete changes what the caller
// sees.
const LocalDecTable& DecCacheEntryStore::table()
{
    load();
    return *m_table;
}

bool DecCacheEntryStore::upsert(const LocalDecTable& entries)
{
    load();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) m_table->insert(it.key(), *it);
    // The change stays in memory even when the write fails; the result speaks for the disk alone.
    // A successful write replaces the old contents, which is why it lifts the quarantine.
    const bool ok = m_io.write(*m_table);
    if (ok) m_quarantined = false;
    return ok;
}

bool DecCacheEntryStore::remove(const QString& fileId)
{
    load();
    m_table->remove(fileId);
    // The table is written even when the id was unknown, and the result does not tell whether it
    // was there.
    const bool ok = m_io.write(*m_table);
    if (ok) m_quarantined = false;
    return ok;
}

bool DecCacheEntryStore::deleteFile()
{
    m_table.reset();
    const std::optional<QString> error = m_io.remove();
    // Both checks must pass: no error reported and no file left.
    const bool gone = !error && !m_io.exists();
    m_quarantined = !gone;
    // An empty but loaded table keeps `load` from reading a file that survived the deletion.
    m_table.emplace();
    return gone;
}

// ---- draft trust epoch ---------------------------------------------------------------------

bool isUnconfirmedDraft(const QVariantMap& record)
{
    if (record.isEmpty()) return true;
    const auto epoch = variantInteger(record.value(QStringLiteral("trustEpoch")));
    // With the current epoch at 2, a record with 1 or without a value is unconfirmed, and one with
    // 2 is not.
    return !epoch || *epoch < currentDraftTrustEpoch;
}

// An existing draft keeps its epoch, so saving it again does not promote it: a stored 1 stays 1,
// and a stored record without one yields nothing.
std::optional<qint64> carriedTrustEpoch(const std::optional<QVariantMap>& stored, bool consulted)
{
    if (!stored) return consulted ? std::optional<qint64>(currentDraftTrustEpoch) : std::nullopt;
    return variantInteger(stored->value(QStringLiteral("trustEpoch")));
}

QVariantMap withTrustEpoch(const std::optional<qint64>& epoch, QVariantMap record)
{
    // Without an epoch the record passes through unchanged, including a "trustEpoch" it already
    // holds.
    if (epoch) record.insert(QStringLiteral("trustEpoch"), *epoch);
    return record;
}
