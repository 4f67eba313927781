/*
 * Builds list rows from JSON specs: the metadata is packed and sealed, or left plain, as the
 * spec's form asks, and a fresh file key is boxed to the device paired last. The file key, body
 * and finished row stay in m_secrets under the record id, which later lets rowFor box the same key
 * for another device. A put or push command runs each spec through build, hands the rows to the
 * host's served list and, for a push, to PeerSafe. Pair a device before putting records, because a
 * row built with none paired gets no file-key box.
 */
#include "PeerRecords.h"

#include "PeerSafe.h"

#include <QDateTime>

#include <sodium.h>
#include "PeerText.h"

using namespace peer;

namespace {

// Absent spec keys are left out rather than packed as null, so a spec with none of the four gives
// an empty map. With short keys, {"title":"A","subtype":"x"} becomes {"t":"A","st":"x"}; without
// them "subtype" is written as "subType".
QByteArray packedMeta(const QJsonObject& spec)
{
    const bool shortKeys = spec.value(str("short_keys")).toBool();
    QJsonObject meta;
    if (spec.contains(str("title"))) meta.insert(shortKeys ? str("t") : str("title"), spec.value(str("title")));
    if (spec.contains(str("tags"))) meta.insert(shortKeys ? str("tag") : str("tags"), spec.value(str("tags")));
    if (spec.contains(str("subtype"))) meta.insert(shortKeys ? str("st") : str("subType"), spec.value(str("subtype")));
    if (spec.contains(str("url"))) meta.insert(shortKeys ? str("u") : str("url"), spec.value(str("url")));
    return packJson(meta);
}

}  // namespace

// The sharer, the forger and the owner's Account Key are random for each instance. Nothing hands
// the owner's key out, so "data_plain" of a "shared" record stays closed to the device, which has
// to use the sideband.
PeerRecords::PeerRecords(PeerSafe& safe)
    : m_safe(safe), m_sharer(BoxKeys::generate()), m_forger(BoxKeys::generate()), m_ownerAccountKey(randomBytes(32))
{
}

// The pointer leads into the hash, so it holds only until the next insert, removal, clear or
// restore. The same goes for mutableSecret.
const PeerRecords::Secret* PeerRecords::secret(const QString& id) const
{
    auto it = m_secrets.constFind(id);
    return it == m_secrets.cend() ? nullptr : &*it;
}

PeerRecords::Secret* PeerRecords::mutableSecret(const QString& id)
{
    auto it = m_secrets.find(id);
    return it == m_secrets.end() ? nullptr : &*it;
}

// Returns the row, or nothing with `error` set when the id is empty or the form unknown; m_secrets
// changes only on success. Building an id again replaces its secret, with a new file key.
std::optional<QJsonObject> PeerRecords::build(const QJsonObject& spec, QString& error)
{
    const QString id = spec.value(str("id")).toString();
    const QString form = spec.value(str("form")).toString(str("ak"));
    if (id.isEmpty()) {
        error = str("record without id");
        return std::nullopt;
    }
    // One reading serves both defaults, so an unset "ts_a" and "ts_m" come out equal.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject row{{str("id"), id},
                    {str("file_id"), spec.value(str("file_id")).toString(id)},
                    {str("type"), spec.value(str("type")).toString(str("note"))},
                    {str("status"), spec.value(str("status")).toString(str("active"))},
                    {str("ver"), spec.value(str("ver")).toInteger(1)},
                    {str("ts_a"), spec.value(str("ts_a")).toInteger(now)},
                    {str("ts_m"), spec.value(str("ts_m")).toInteger(now)}};
    const QByteArray meta = packedMeta(spec);
    Secret secret;
    secret.fileKey = randomBytes(32);
    secret.body = spec.value(str("body")).toObject();

    // Boxes the file key to the device paired last and names the sender's public key in the
    // record, which rowFor matches later. Without a paired device the row just lacks
    // "data_filekey" and the build goes on.
    const auto ownFileKey = [&](const BoxKeys& sender) {
        auto rec = m_safe.fileKeyRecord(secret.fileKey, sender);
        if (rec) row.insert(str("data_filekey"), bytesJson(*rec));
        return rec.has_value();
    };
    // "ak" joins the flags in the forms that present "data_plain" as sealed under an Account Key;
    // the other forms carry "encv2" alone.
    QJsonArray flags{str("encv2")};
    if (form == QLatin1String("ak") || form == QLatin1String("ak_sideband")) {
        flags.append(str("ak"));
        row.insert(str("data_plain"), bytesJson(secretbox(meta, m_safe.accountKey())));
        if (form == QLatin1String("ak_sideband"))
            row.insert(str("share_data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
        ownFileKey(m_safe.keys());
    } else if (form == QLatin1String("file_key")) {
        row.insert(str("data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
        row.insert(str("share_data_plain_enc"), 1);
        ownFileKey(m_safe.keys());
    } else if (form == QLatin1String("legacy")) {
        row.insert(str("data_plain"), bytesJson(meta));
        ownFileKey(m_safe.keys());
    } else if (form.startsWith(QLatin1String("shared"))) {
        row.insert(str("share_id"), spec.value(str("share_id")).toString(str("share-") + id));
        row.insert(str("share_perm"), spec.value(str("share_perm")).toString(str("read")));
        row.insert(str("share_owner_nickname"), str("Olive"));
        row.insert(str("safe_id"), str("safe-2"));
        if (form == QLatin1String("shared")) {
            flags.append(str("ak"));
            row.insert(str("data_plain"), bytesJson(secretbox(meta, m_ownerAccountKey)));
            row.insert(str("share_data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
        } else if (form == QLatin1String("shared_fk")) {
            row.insert(str("data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
            row.insert(str("share_data_plain_enc"), 1);
        } else {
            // Any other form that starts with "shared" ends here, "shared_plain" among them.
            row.insert(str("data_plain"), bytesJson(meta));
        }
        ownFileKey(m_sharer);
    } else if (form == QLatin1String("forged") || form == QLatin1String("forged_sideband")) {
        if (form == QLatin1String("forged")) {
            row.insert(str("data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
            row.insert(str("share_data_plain_enc"), 1);
        } else {
            flags.append(str("ak"));
            // Random bytes do not authenticate as a secretbox under the Account Key, so a reader
            // can open only the sideband added next.
            row.insert(str("data_plain"), bytesJson(randomBytes(64)));
            row.insert(str("share_data_plain"), bytesJson(secretbox(meta, secret.fileKey)));
        }
        ownFileKey(m_forger);
    } else {
        error = str("unknown form ") + form;
        return std::nullopt;
    }
    row.insert(str("flags"), flags);
    const QJsonObject fields = spec.value(str("fields")).toObject();
    // Runs after the form's own fields, so a spec can override or drop any of them:
    // "fields":{"data_filekey":null} gives a row without a box. The secret stays under the spec's
    // id even if the row's "id" is replaced here.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.value().isNull()) row.remove(it.key());
        else row.insert(it.key(), it.value());
    }
    secret.row = row;
    m_secrets.insert(id, secret);
    return row;
}

std::optional<QJsonObject> PeerRecords::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("records_clear")) {
        // The served list is not touched. For rows still in it rowFor finds no secret and returns
        // them unchanged.
        m_secrets.clear();
        return QJsonObject{{str("ok"), true}};
    }
    if (name != QLatin1String("records_put") && name != QLatin1String("records_push")) return std::nullopt;
    QJsonArray rows;
    for (const QJsonValue& v : cmd.value(str("records")).toArray()) {
        QString error;
        auto row = build(v.toObject(), error);
        // The first bad spec ends the command before the host sees any row. The secrets of the
        // specs before it have been kept by then.
        if (!row) return QJsonObject{{str("ok"), false}, {str("error"), error}};
        rows.append(*row);
    }
    // The served list is updated before the push, so a device that fetches the list because of the
    // push finds the new rows.
    if (m_safe.host().upsertRecords) m_safe.host().upsertRecords(rows);
    if (name == QLatin1String("records_push") && m_safe.host().push) {
        // Only a JSON string counts as "list_ver": a number 7 falls back to "2".
        QJsonObject body{{str("list"), rows}, {str("list_ver"), cmd.value(str("list_ver")).toString(str("2"))}};
        if (cmd.contains(str("trashed"))) {
            // Trashed entries go into the push alone: one record with "trashed":["x"] pushes two
            // entries, while the served list and the reply get one.
            QJsonArray list = rows;
            for (const QJsonValue& id : cmd.value(str("trashed")).toArray())
                list.append(QJsonObject{{str("id"), id}, {str("status"), str("trash")}});
            body.insert(str("list"), list);
        }
        m_safe.pushToDevices(str("file_list_updated"), body);
    }
    return QJsonObject{{str("ok"), true}, {str("rows"), rows}};
}

// Returns the row unchanged when it has no readable box, its secret is unknown, the device has no
// key or the sender is none of the three key pairs tried below. Otherwise only "data_filekey" is
// replaced; the metadata can stay as sealed because the file key inside the box is the same.
QJsonObject PeerRecords::rowFor(const QJsonObject& row, const QString& deviceId) const
{
    const auto packed = jsonBytes(row.value(str("data_filekey")));
    const Secret* s = packed ? secret(row.value(str("id")).toString()) : nullptr;
    const auto devicePk = s ? m_safe.deviceEncPk(deviceId) : std::nullopt;
    if (!devicePk) return row;
    const QString cacheKey = deviceId + u'\n' + row.value(str("id")).toString();
    // The row's box and the device's key together tell whether a kept box still fits: a rebuilt
    // row or a device with a new key changes these bytes, so the old entry is passed over and then
    // replaced.
    const QByteArray made = *packed + *devicePk;
    QJsonObject out = row;
    if (auto it = m_rowBoxes.constFind(cacheKey); it != m_rowBoxes.cend() && it->first == made) {
        out.insert(str("data_filekey"), it->second);
        return out;
    }
    // Only a box this vault made can be made again for another device: the Safe's own, the
    // sharer's and the forger's. A box a writing device made for the Safe stays as it was sent.
    const auto map = unpackOne(*packed);
    const msgpack::object* m = map && map->get().type == msgpack::type::MAP ? &map->get() : nullptr;
    const auto boxed = m ? bytesOf(mapGet(*m, "encFileKey")) : std::nullopt;
    const auto nonce = m ? bytesOf(mapGet(*m, "nonceForKey")) : std::nullopt;
    const auto senderPk = m ? bytesOf(mapGet(*m, "apEncPk")) : std::nullopt;
    // The whole key pair is needed: its secret key tests the old box and makes the new one. X25519
    // gives both ends the same shared key, so the sender's secret key and the device's public key
    // open a box made for that device, without the device's own secret.
    const BoxKeys* sender = nullptr;
    for (const BoxKeys* k : {&m_safe.keys(), &m_sharer, &m_forger})
        if (senderPk && *senderPk == k->pk) sender = k;
    if (!sender || !boxed || !nonce) return row;
    // Made for this device already: served as it is.
    const QJsonValue mine = openBox(*boxed, *nonce, *devicePk, sender->sk)
                                ? row.value(str("data_filekey"))
                                : QJsonValue(bytesJson(PeerSafe::keyRecord(s->fileKey, *devicePk, *sender)));
    m_rowBoxes.insert(cacheKey, {made, mine});
    out.insert(str("data_filekey"), mine);
    return out;
}

// The boxes in m_rowBoxes are left out, since rowFor can make them again from the file key.
QJsonObject PeerRecords::saved() const
{
    QJsonObject secrets;
    for (auto it = m_secrets.cbegin(); it != m_secrets.cend(); ++it)
        secrets.insert(it.key(), QJsonObject{{str("file_key"), bytesJson(it->fileKey)}, {str("body"), it->body}, {str("row"), it->row}});
    return {{str("secrets"), secrets}};
}

void PeerRecords::restore(const QJsonObject& state)
{
    // The store is replaced, not merged: ids missing from `state` are gone afterwards.
    m_secrets.clear();
    const QJsonObject secrets = state.value(str("secrets")).toObject();
    for (auto it = secrets.begin(); it != secrets.end(); ++it) {
        const QJsonObject s = it.value().toObject();
        // An unreadable file key becomes an empty one, so the record still keeps its body and row.
        m_secrets.insert(it.key(), Secret{jsonBytes(s.value(str("file_key"))).value_or(QByteArray()), s.value(str("body")).toObject(),
                                          s.value(str("row")).toObject()});
    }
}
