/*
 * Applies the write requests of paired devices to the records and keeps, per record, the chain of
 * revisions those writes leave. answer() picks the handler; adds, updates, merges and remote
 * writes go through commit(), which stores the new state, appends a revision and hands the row to
 * the host, and push() then tells the devices. Deletions go round commit() and add no revision.
 * control() steers the same state from outside: it queues conflicts, denies records, silences
 * pushes, plays another device's write or damages a chain. saved() and restore() carry the
 * revisions and the id counters across runs.
 */
#include "PeerWrites.h"

#include "PeerRecords.h"
#include "PeerSafe.h"

#include <QDateTime>
#include <QJsonArray>
#include <QScopeGuard>

#include <algorithm>
#include "PeerText.h"

using namespace peer;

namespace {

// An error map. The codes that writers act on travel without a message: the client's error text
// is the message when there is one, and writers look for the code in that text.
QJsonObject err(const char* code, const char* msg = nullptr)
{
    QJsonObject e{{str("_res"), str("err")}, {str("code"), str(code)}};
    if (msg) e.insert(str("msg"), str(msg));
    return e;
}

// A version as decimal text or as an integer.
std::optional<qint64> versionOf(const QJsonValue& v)
{
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    // toInteger() falls back to 0 for a number with a fraction, so the comparison refuses 1.5 yet
    // accepts 0 itself.
    if (v.isDouble() && v.toDouble() == double(v.toInteger())) return v.toInteger();
    return std::nullopt;
}

qint64 nowSecs()
{
    return QDateTime::currentSecsSinceEpoch();
}

// A plain MessagePack map (the legacy unsealed metadata).
std::optional<QJsonObject> plainMap(const QByteArray& bytes)
{
    const auto oh = unpackOne(bytes);
    if (!oh || oh->get().type != msgpack::type::MAP) return std::nullopt;
    return toJson(oh->get()).toObject();
}

QString metaKey(const QJsonObject& meta, const char* longKey, const char* shortKey)
{
    // An edit keeps the spelling the map already has: a map with only "t" is changed at "t". With
    // neither key or with both, the long key is written.
    return !meta.contains(str(longKey)) && meta.contains(str(shortKey)) ? str(shortKey) : str(longKey);
}

// The fields of a list row that a revision row carries along.
QJsonObject revisionListFields(const QJsonObject& row)
{
    QJsonObject out;
    for (const char* key : {"type", "flags", "data_plain", "share_data_plain", "share_data_plain_enc", "share_id",
                            "data_filekey"})
        if (row.contains(str(key))) out.insert(str(key), row.value(str(key)));
    return out;
}

QJsonObject withoutFileKey(QJsonObject row)
{
    // row is a copy, so the stored record keeps its key. Pushes of changed rows leave the key out,
    // while add() pushes new rows with it.
    row.remove(str("data_filekey"));
    return row;
}

}  // namespace

PeerWrites::PeerWrites(PeerSafe& safe, PeerRecords& records) : m_safe(safe), m_records(records) {}

void PeerWrites::reset()
{
    // m_nextId and m_nextRevision are left counting, so ids given out after a reset do not repeat
    // earlier ones. restore() sets both itself.
    m_revisions.clear();
    m_chainOk.clear();
    m_writes.clear();
    m_conflicts.clear();
    m_deny.clear();
    m_push = true;
    m_echo = false;
}

std::optional<QJsonObject> PeerWrites::answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                              const QString& deviceId)
{
    // An unpaired device gets no answer at all, the same as an unknown action, and not an error
    // map.
    if (!m_safe.isPaired(deviceId)) return std::nullopt;
    // The device whose write a push reports is not told of it.
    m_writer = deviceId;
    // Clears the writer on every way out. Writes made through control() therefore run with no
    // writer, and their pushes name no device to leave out.
    const auto done = qScopeGuard([this] { m_writer.clear(); });
    if (action == QLatin1String("file_add")) return add(params, raw);
    if (action == QLatin1String("file_update")) return update(params, raw);
    if (action == QLatin1String("file_delete")) return remove(params);
    if (action == QLatin1String("file_merge_config")) return mergeConfig(params);
    if (action == QLatin1String("file_revisions")) return revisions(params);
    if (action == QLatin1String("file_req_enc_revision_data")) return revisionData(params);
    return std::nullopt;
}

// ---- writes --------------------------------------------------------------------------------

std::optional<std::pair<QByteArray, QJsonObject>> PeerWrites::openWritten(const QJsonObject& rec, const QJsonArray& raw,
                                                                         const QByteArray& safeSk, const char*& error)
{
    // error is set ahead of each check, so on failure it names the check that stopped. After
    // success it still holds the last text, so callers may read it only when nothing is returned.
    error = "Record without type";
    if (rec.value(str("type")).toString().isEmpty()) return std::nullopt;
    const auto packedKey = jsonBytes(rec.value(str("data_filekey")));
    const auto keyMap = packedKey ? unpackOne(*packedKey) : std::nullopt;
    error = "Bad data_filekey";
    if (!keyMap || keyMap->get().type != msgpack::type::MAP) return std::nullopt;
    const msgpack::object& m = keyMap->get();
    // Takes the short key when the long one yields no bytes, so both spellings of the key map are
    // accepted.
    const auto pick = [&](const char* longKey, const char* shortKey) {
        auto b = bytesOf(mapGet(m, longKey));
        return b ? b : bytesOf(mapGet(m, shortKey));
    };
    const auto boxed = pick("encFileKey", "k");
    const auto nonce = pick("nonceForKey", "nk");
    const auto sender = pick("apEncPk", "p");
    // The Safe opens the key the writer boxed to it; it must be able to release it later.
    const auto fileKey = boxed && nonce && sender ? openBox(*boxed, *nonce, *sender, safeSk) : std::nullopt;
    error = "data_filekey does not open for the Safe";
    if (!fileKey || fileKey->size() != 32) return std::nullopt;
    // The record holds a position in raw, not the body itself: with two entries in raw, 0 and 1
    // are accepted, -1 and 2 refused.
    const QJsonValue index = rec.value(str("data_enc__"));
    error = "No data";
    if (!index.isDouble() || index.toInteger() < 0 || index.toInteger() >= raw.size()) return std::nullopt;
    const auto sealed = jsonBytes(raw.at(index.toInteger()));
    const auto body = sealed ? openBody(*sealed, *fileKey) : std::nullopt;
    error = "data_enc does not open with the record's file key";
    if (!body) return std::nullopt;
    return std::make_pair(*fileKey, *body);
}

QJsonObject PeerWrites::add(const QJsonObject& params, const QJsonArray& raw)
{
    const QJsonArray list = params.value(str("list")).toArray();
    if (list.isEmpty()) return err("bad_request", "No records");
    struct Created {
        QJsonObject record;
        QByteArray fileKey;
        QJsonObject body;
    };
    // Every record is checked before any is stored: a batch is taken whole or not at all.
    QList<Created> created;
    for (const QJsonValue& v : list) {
        const QJsonObject rec = v.toObject();
        const char* error = nullptr;
        const auto opened = openWritten(rec, raw, m_safe.keys().sk, error);
        if (!opened) return err("bad_request", error);
        const auto& [fileKey, body] = *opened;
        created.append(Created{rec, fileKey, body});
    }

    QJsonArray metas;
    QJsonArray rows;
    for (const Created& c : std::as_const(created)) {
        // The counter is raised before use, so the first record is "file-1". It is not lowered
        // when records are deleted, so their ids are not given out again.
        const QString id = QStringLiteral("file-%1").arg(++m_nextId);
        const qint64 now = nowSecs();
        QJsonObject row{{str("id"), id},
                        {str("file_id"), id},
                        {str("type"), c.record.value(str("type"))},
                        {str("status"), str("active")},
                        {str("ver"), 1},
                        {str("ts_a"), now},
                        {str("ts_m"), now}};
        // Besides the type, these are the fields taken from the writer's record. The id, status,
        // version and times are set here whatever the writer sent.
        for (const char* key : {"data_plain", "share_data_plain", "data_filekey", "flags"})
            if (c.record.contains(str(key))) row.insert(str(key), c.record.value(str(key)));
        // keep() has to come before commit(), which looks the record up by id and returns silently
        // when it is missing; the first revision and the host's row would then be lost.
        m_records.keep(id, PeerRecords::Secret{c.fileKey, c.body, row});
        commit(id, row, c.body, std::nullopt);
        metas.append(QJsonObject{{str("id"), id}, {str("ts_a"), now}, {str("ts_m"), now}, {str("ver"), 1}});
        rows.append(row);
    }
    // One push covers the whole batch, so the devices see all its records under a single list
    // version.
    push(rows);
    return QJsonObject{{str("file_metas_added"), metas}};
}

QJsonObject PeerWrites::update(const QJsonObject& params, const QJsonArray& raw)
{
    const QString id = params.value(str("id")).toString();
    PeerRecords::Secret* s = m_records.mutableSecret(id);
    if (!s || s->row.value(str("status")).toString() != QLatin1String("active"))
        return err("file_not_found", "No such record");
    if (m_deny.contains(id) || s->row.value(str("share_perm")).toString() == QLatin1String("r"))
        return err("file_access_deny");
    const auto base = versionOf(params.value(str("ver")));
    if (!base) return err("bad_request", "Bad ver");
    const qint64 current = s->row.value(str("ver")).toInteger();
    // takeConflict() stands first, so a queued conflict is used up even when the version is stale
    // as well. Otherwise the base must equal the stored version: with 4 stored, writes based on 3
    // or on 5 are both refused.
    if (takeConflict(id) || *base != current) return err("file_ver_conflict");

    // A write without a new body, such as a change of metadata, keeps the stored one, and commit()
    // seals it again into the new revision.
    QJsonObject body = s->body;
    if (params.contains(str("data_enc__"))) {
        const QJsonValue index = params.value(str("data_enc__"));
        if (!index.isDouble() || index.toInteger() < 0 || index.toInteger() >= raw.size())
            return err("bad_request", "No data");
        const auto sealed = jsonBytes(raw.at(index.toInteger()));
        const auto opened = sealed ? openBody(*sealed, s->fileKey) : std::nullopt;
        if (!opened) return err("bad_request", "data_enc does not open with the record's file key");
        body = *opened;
    }
    // The diff is optional and is stored as it was sent; state() is where it gets opened.
    std::optional<QByteArray> diff;
    if (params.contains(str("data_enc_diff"))) {
        diff = jsonBytes(params.value(str("data_enc_diff")));
        if (!diff) return err("bad_request", "Bad data_enc_diff");
    }
    // The checks are over and the record has not been changed yet. The version it stands at must
    // be kept before commit(), or the chain would begin with the new version and the old body
    // would be gone.
    keepStartingVersion(id);
    QJsonObject row = s->row;
    // This looks at the old flags, so it must run before the loop replaces them. Example: with
    // ["ak", "encv2"] stored and ["encv2"] sent without "data_plain", the row ends up with ["ak",
    // "encv2"] again.
    const bool keptAk = !params.contains(str("data_plain")) && row.value(str("flags")).toArray().contains(str("ak"));
    for (const char* key : {"data_plain", "share_data_plain", "flags"})
        if (params.contains(str(key))) row.insert(str(key), params.value(str(key)));
    // "ak" says how "data_plain" is sealed; a write that leaves "data_plain" alone (a body-only
    // save sends ["encv2"]) leaves it sealed that way, so the flag stays with it.
    if (QJsonArray flags = row.value(str("flags")).toArray(); keptAk && !flags.contains(str("ak"))) {
        flags.prepend(str("ak"));
        row.insert(str("flags"), flags);
    }
    row.insert(str("ver"), current + 1);
    row.insert(str("ts_m"), nowSecs());
    commit(id, row, body, diff);
    push({withoutFileKey(row)});
    // The host's callback is optional. Its second argument is false for an update and true for a
    // permanent delete.
    if (m_safe.host().written) m_safe.host().written(id, false);
    return QJsonObject{{str("id"), id}, {str("ver"), current + 1}, {str("ts_m"), row.value(str("ts_m"))}};
}

QJsonObject PeerWrites::remove(const QJsonObject& params)
{
    const QString kind = params.value(str("del_type")).toString();
    if (kind != QLatin1String("soft") && kind != QLatin1String("permanent")) return err("bad_request", "Bad del_type");
    QStringList done;
    QJsonArray trashed;
    for (const QJsonValue& v : params.value(str("ids")).toArray()) {
        const QString id = v.toString();
        PeerRecords::Secret* s = m_records.mutableSecret(id);
        // Unknown and repeated ids are passed over, not refused: for a, a, x with x unknown, the
        // answer lists a once. The request fails only when nothing at all was done.
        if (!s || done.contains(id)) continue;
        if (kind == QLatin1String("soft")) {
            if (s->row.value(str("status")).toString() != QLatin1String("active")) continue;
            // The row is changed in place without commit(), so the version stays the same and the
            // chain gets no entry for the move to the trash.
            s->row.insert(str("status"), str("trash"));
            s->row.insert(str("ts_m"), nowSecs());
            m_safe.host().upsertRecords({s->row});
            trashed.append(QJsonObject{{str("id"), id}, {str("status"), str("trash")}});
        } else {
            // s must not be used after this. The revisions go with the record, so later requests
            // for its history find none.
            m_records.forget(id);
            m_revisions.remove(id);
        }
        ++m_writes[id];
        done << id;
    }
    if (done.isEmpty()) return err("file_not_found", "No such record");
    if (kind == QLatin1String("permanent")) {
        // The host drops its rows before the push, so a device that reacts to the push does not
        // meet them there again.
        if (m_safe.host().removeRecords) m_safe.host().removeRecords(done);
        push({}, done);
        if (m_safe.host().written)
            for (const QString& id : std::as_const(done)) m_safe.host().written(id, true);
    } else {
        push(trashed);
    }
    return QJsonObject{{str("ids"), QJsonArray::fromStringList(done)}};
}

QJsonObject PeerWrites::mergeConfig(const QJsonObject& params)
{
    // The record named by "id" survives with the metadata the client merged and with its own body;
    // the duplicate is dropped.
    const QString id = params.value(str("id")).toString();
    const QString dupId = params.value(str("duplicate_id")).toString();
    PeerRecords::Secret* s = m_records.mutableSecret(id);
    const PeerRecords::Secret* d = m_records.secret(dupId);
    // The same id twice must be refused, since the record would be committed and then forgotten as
    // its own duplicate.
    if (!s || !d || id == dupId) return err("file_not_found", "No such record");
    const qint64 current = s->row.value(str("ver")).toInteger();
    // Both records must still be at the versions the client merged from. A missing or unreadable
    // version equals no number, so it ends as a conflict here, where update() answers
    // "bad_request".
    if (takeConflict(id) || versionOf(params.value(str("ver"))) != current
        || versionOf(params.value(str("duplicate_ver"))) != d->row.value(str("ver")).toInteger())
        return err("file_ver_conflict");
    if (!jsonBytes(params.value(str("data_plain")))) return err("bad_request", "No data_plain");
    QJsonObject row = s->row;
    row.insert(str("data_plain"), params.value(str("data_plain")));
    if (params.contains(str("flags"))) row.insert(str("flags"), params.value(str("flags")));
    row.insert(str("ver"), current + 1);
    row.insert(str("ts_m"), nowSecs());
    commit(id, row, s->body, std::nullopt);
    // Dropped after the merged row is committed and after the last use of d, which must not be
    // read from here on.
    m_records.forget(dupId);
    m_revisions.remove(dupId);
    if (m_safe.host().removeRecords) m_safe.host().removeRecords({dupId});
    // The changed row and the deletion travel in one push, so no device is told of the merge
    // without the removal.
    push({withoutFileKey(row)}, {dupId});
    return QJsonObject{{str("ver"), current + 1}};
}

void PeerWrites::commit(const QString& id, QJsonObject row, const QJsonObject& body,
                        const std::optional<QByteArray>& encDiff)
{
    // The row must arrive with its new version and time already set, because the revision copies
    // both. The record must exist with its file key, as the body is sealed with that key.
    PeerRecords::Secret* s = m_records.mutableSecret(id);
    if (!s) return;
    s->row = row;
    s->body = body;
    const qint64 ver = row.value(str("ver")).toInteger();
    // Each revision holds the whole body, sealed, so revisionData() can answer without applying
    // diffs. The numbering is shared by all records, which lets that lookup go by revision id
    // alone.
    m_revisions[id].append(Revision{QStringLiteral("rev-%1").arg(++m_nextRevision), ver, ver - 1,
                                    row.value(str("ts_m")).toInteger(), encDiff,
                                    secretbox(packJson(body), s->fileKey), revisionListFields(row)});
    ++m_writes[id];
    m_safe.host().upsertRecords({row});
}

void PeerWrites::keepStartingVersion(const QString& id)
{
    const PeerRecords::Secret* s = m_records.secret(id);
    // This serves records that did not come from add() and so have no chain yet. Example: the
    // first update of such a record at version 5 leaves two revisions, 5 (from 4, without a diff)
    // and 6 (from 5). Later calls change nothing.
    if (!s || m_revisions.contains(id)) return;
    const qint64 ver = s->row.value(str("ver")).toInteger();
    m_revisions[id].append(Revision{QStringLiteral("rev-%1").arg(++m_nextRevision), ver, ver - 1,
                                    s->row.value(str("ts_m")).toInteger(), std::nullopt,
                                    secretbox(packJson(s->body), s->fileKey), revisionListFields(s->row)});
}

bool PeerWrites::takeConflict(const QString& id)
{
    // Conflicts queued for this record are used first, then those queued without an id, which hit
    // whatever record is written next. Example: two queued without an id refuse the next two
    // writes, to the same record or to different ones.
    for (const QString& key : {id, QString()}) {
        auto it = m_conflicts.find(key);
        if (it == m_conflicts.end() || *it <= 0) continue;
        if (--*it == 0) m_conflicts.erase(it);
        return true;
    }
    return false;
}

void PeerWrites::push(const QJsonArray& list, const QStringList& deleted)
{
    // Asked for before the m_push check, so the host is asked once per change even when the push
    // is silenced. Without the callback the version is a fixed "2".
    const QString listVer = m_safe.host().nextListVer ? m_safe.host().nextListVer() : str("2");
    if (!m_push) return;
    QJsonObject body{{str("list"), list}, {str("list_ver"), listVer}};
    if (!deleted.isEmpty()) body.insert(str("deleted"), QJsonArray::fromStringList(deleted));
    // With m_echo set no writer is named, so the writing device hears of its own write too.
    m_safe.pushToDevices(str("file_list_updated"), body, m_echo ? QString() : m_writer);
}

// ---- revisions -----------------------------------------------------------------------------

std::optional<QJsonObject> PeerWrites::revisions(const QJsonObject& params) const
{
    const QString id = params.value(str("file_id")).toString();
    auto it = m_revisions.constFind(id);
    // A record without revisions gets no answer, unless tamper() has set a chain state for it;
    // then it gets an empty list.
    if (it == m_revisions.cend() && !m_chainOk.contains(id)) return std::nullopt;
    const QList<Revision> none;
    const bool chainAware = params.value(str("chain_aware")).toBool();
    const bool incDiff = params.value(str("inc_diff")).toBool();
    const bool hasLast = params.contains(str("last_ver"));
    // An unreadable last_ver counts as 0, whereas a missing one turns the filter off.
    const qint64 last = hasLast ? versionOf(params.value(str("last_ver"))).value_or(0) : 0;
    QJsonArray rows;
    std::optional<qint64> oldest;
    for (const Revision& r : it == m_revisions.cend() ? none : *it) {
        // The chain-aware rows are numbered by the version their diff starts from.
        const qint64 ver = chainAware ? r.fromVer : r.ver;
        // A chain-aware row numbered last_ver is the first step the client needs, so it stays.
        // Example: with revisions 5, 6 and 7 and last_ver 5, both modes return the last two,
        // numbered 5 and 6 when chain-aware and 6 and 7 otherwise.
        if (hasLast && (chainAware ? ver < last : ver <= last)) continue;
        QJsonObject row = r.listFields;
        row.insert(str("id"), r.id);
        row.insert(str("ver"), ver);
        row.insert(str("ts_m"), r.tsM);
        if (r.encDiff && (chainAware || incDiff)) row.insert(str("data_enc_diff"), bytesJson(*r.encDiff));
        rows.append(row);
        oldest = oldest ? std::min(*oldest, ver) : ver;
    }
    QJsonObject out{{str("list"), rows}};
    if (chainAware) {
        // The chain counts as whole unless tamper() says otherwise. The oldest version is taken
        // from the rows listed above, so it is left out when the filter leaves none.
        out.insert(str("chain_ok"), m_chainOk.value(id, true));
        if (oldest) out.insert(str("oldest_ver"), *oldest);
    }
    return out;
}

std::optional<QJsonObject> PeerWrites::revisionData(const QJsonObject& params) const
{
    QJsonArray rows;
    for (const QJsonValue& v : params.value(str("revision_ids")).toArray()) {
        // The request names revisions without their records, so all chains are searched. Rows come
        // in the order asked for, and unknown ids are passed over; if none is found there is no
        // answer.
        for (auto it = m_revisions.cbegin(); it != m_revisions.cend(); ++it) {
            for (const Revision& r : it.value()) {
                if (r.id != v.toString()) continue;
                rows.append(QJsonObject{{str("id"), r.id},
                                        {str("revision_id"), r.id},
                                        {str("file_id"), it.key()},
                                        {str("ver"), r.ver},
                                        {str("data_enc"), bytesJson(r.encBody)}});
            }
        }
    }
    if (rows.isEmpty()) return std::nullopt;
    return QJsonObject{{str("list"), rows}};
}

// ---- control -------------------------------------------------------------------------------

std::optional<QJsonObject> PeerWrites::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("writes_state")) return state(cmd.value(str("id")).toString());
    if (name == QLatin1String("writes_conflict")) {
        // Repeated commands add up, and a missing "times" counts as one. Without an "id" the
        // conflicts are queued for whichever record is written next.
        m_conflicts[cmd.value(str("id")).toString()] += cmd.value(str("times")).toInt(1);
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("writes_remote")) return remoteWrite(cmd);
    if (name == QLatin1String("writes_remote_delete")) {
        // Another device deletes a record (to the trash, or for good with "permanent"), and every
        // device is told as that device's delete tells them.
        const bool permanent = cmd.value(str("permanent")).toBool();
        const QJsonObject out = remove({{str("ids"), QJsonArray{cmd.value(str("id"))}},
                                        {str("del_type"), permanent ? str("permanent") : str("soft")}});
        // Success is told by the "ids" key, which an error map does not have; for a failure the
        // error's code is passed on.
        if (!out.contains(str("ids"))) return QJsonObject{{str("ok"), false}, {str("error"), out.value(str("code"))}};
        return QJsonObject{{str("ok"), true}};
    }
    if (name == QLatin1String("writes_chain")) return tamper(cmd);
    if (name == QLatin1String("writes_set")) {
        if (cmd.contains(str("push"))) m_push = cmd.value(str("push")).toBool();
        if (cmd.contains(str("echo"))) m_echo = cmd.value(str("echo")).toBool();
        // The list given replaces the former one, so an empty array lifts all denials. A command
        // without "deny" leaves them as they are.
        if (cmd.contains(str("deny"))) {
            m_deny.clear();
            for (const QJsonValue& v : cmd.value(str("deny")).toArray()) m_deny.insert(v.toString());
        }
        return QJsonObject{{str("ok"), true}};
    }
    return std::nullopt;
}

std::optional<QJsonObject> PeerWrites::openMeta(const QJsonObject& row, const QByteArray& fileKey) const
{
    // The first form that opens wins: "data_plain" under the account key if flagged "ak", then
    // "share_data_plain" under the file key, then "data_plain" under the file key, and last
    // "data_plain" as an unsealed map. A failed try falls through to the next, so a wrong flag
    // does not end the search.
    const auto plain = jsonBytes(row.value(str("data_plain")));
    if (plain && row.value(str("flags")).toArray().contains(QJsonValue(str("ak"))))
        if (auto m = openBody(*plain, m_safe.accountKey())) return m;
    if (const auto side = jsonBytes(row.value(str("share_data_plain"))))
        if (auto m = openBody(*side, fileKey)) return m;
    if (plain) {
        if (auto m = openBody(*plain, fileKey)) return m;
        if (auto m = plainMap(*plain)) return m;
    }
    return std::nullopt;
}

QJsonObject PeerWrites::remoteWrite(const QJsonObject& cmd)
{
    const QString id = cmd.value(str("id")).toString();
    PeerRecords::Secret* s = m_records.mutableSecret(id);
    if (!s) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown record")}};
    // Edits go into a copy, so metadata that does not open leaves the record untouched. The base
    // version, the denied ids and the queued conflicts that update() checks play no part here.
    QJsonObject row = s->row;
    if (cmd.contains(str("title")) || cmd.contains(str("tags")) || cmd.contains(str("subtype"))) {
        auto meta = openMeta(row, s->fileKey);
        if (!meta) return QJsonObject{{str("ok"), false}, {str("error"), str("metadata does not open")}};
        if (cmd.contains(str("title"))) meta->insert(metaKey(*meta, "title", "t"), cmd.value(str("title")));
        if (cmd.contains(str("tags"))) meta->insert(metaKey(*meta, "tags", "tag"), cmd.value(str("tags")));
        if (cmd.contains(str("subtype"))) meta->insert(metaKey(*meta, "subType", "st"), cmd.value(str("subtype")));
        const QByteArray packed = packJson(*meta);
        // Sealed again in every form the record carries it.
        const auto plain = jsonBytes(row.value(str("data_plain")));
        const bool ak = row.value(str("flags")).toArray().contains(QJsonValue(str("ak")));
        if (plain) {
            // The old bytes are opened again to find out how they were sealed, and the new map is
            // stored the same way, so the row's flags stay true. Bytes that nothing opens are left
            // as they are.
            if (ak && openBody(*plain, m_safe.accountKey()))
                row.insert(str("data_plain"), bytesJson(secretbox(packed, m_safe.accountKey())));
            else if (openBody(*plain, s->fileKey))
                row.insert(str("data_plain"), bytesJson(secretbox(packed, s->fileKey)));
            else if (plainMap(*plain))
                row.insert(str("data_plain"), bytesJson(packed));
        }
        // This copy must change along with "data_plain", because openMeta() may read either one. A
        // row without it does not gain one.
        if (const auto side = jsonBytes(row.value(str("share_data_plain"))); side && openBody(*side, s->fileKey))
            row.insert(str("share_data_plain"), bytesJson(secretbox(packed, s->fileKey)));
    }
    const QJsonObject body = cmd.contains(str("body")) ? cmd.value(str("body")).toObject() : s->body;
    // Sealed as a map with the text under "diff", the key that state() looks for first when it
    // reads the diff back.
    std::optional<QByteArray> diff;
    if (cmd.contains(str("diff")))
        diff = secretbox(packJson(QJsonObject{{str("diff"), cmd.value(str("diff"))}}), s->fileKey);
    const qint64 ver = row.value(str("ver")).toInteger() + 1;
    row.insert(str("ver"), ver);
    row.insert(str("ts_m"), nowSecs());
    commit(id, row, body, diff);
    // A "push" in the command holds for this one write, so the standing setting is put back
    // afterwards.
    const bool wasOn = m_push;
    if (cmd.contains(str("push"))) m_push = cmd.value(str("push")).toBool();
    push({withoutFileKey(row)});
    m_push = wasOn;
    return QJsonObject{{str("ok"), true}, {str("ver"), ver}, {str("row"), row}};
}

QJsonObject PeerWrites::state(const QString& id) const
{
    const PeerRecords::Secret* s = m_records.secret(id);
    if (!s) return QJsonObject{{str("ok"), false}, {str("error"), str("unknown record")}};
    QJsonObject out{{str("ok"), true}, {str("row"), s->row}, {str("body"), s->body}, {str("writes"), m_writes.value(id)}};
    if (const auto meta = openMeta(s->row, s->fileKey)) out.insert(str("meta"), *meta);
    QJsonArray revs;
    for (const Revision& r : m_revisions.value(id)) {
        QJsonObject rev{{str("id"), r.id}, {str("ver"), r.ver}, {str("from_ver"), r.fromVer},
                        {str("has_diff"), r.encDiff.has_value()}};
        // A diff that does not open, as after "corrupt" in tamper(), leaves "has_diff" true
        // without a "diff" text; that tells it from a revision that has none.
        if (r.encDiff) {
            if (const auto map = openBody(*r.encDiff, s->fileKey)) {
                const QJsonValue text = map->contains(str("diff")) ? map->value(str("diff")) : map->value(str("d"));
                rev.insert(str("diff"), text);
            }
        }
        revs.append(rev);
    }
    out.insert(str("revisions"), revs);
    return out;
}

QJsonObject PeerWrites::tamper(const QJsonObject& cmd)
{
    const QString id = cmd.value(str("id")).toString();
    if (cmd.contains(str("chain_ok"))) {
        // Null takes back the forced value, and revisions() reports a whole chain again. A forced
        // value is kept even for a record without revisions.
        if (cmd.value(str("chain_ok")).isNull()) m_chainOk.remove(id);
        else m_chainOk.insert(id, cmd.value(str("chain_ok")).toBool());
    }
    // Rows are picked by the version they start from, as chain-aware clients number them: "drop"
    // with [5] removes the step from 5 to 6.
    const auto listed = [&](const char* key, qint64 fromVer) {
        return cmd.value(str(key)).toArray().contains(QJsonValue(fromVer));
    };
    auto it = m_revisions.find(id);
    if (it == m_revisions.end()) return QJsonObject{{str("ok"), true}, {str("rows"), 0}};
    QList<Revision>& rows = *it;
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Revision& r) { return listed("drop", r.fromVer); }),
               rows.end());
    // The random bytes take the place of the diff, also where there was none. The sealed body
    // stays intact, so a client can still fetch the full revision.
    for (Revision& r : rows)
        if (listed("corrupt", r.fromVer)) r.encDiff = randomBytes(40);
    return QJsonObject{{str("ok"), true}, {str("rows"), int(rows.size())}};
}

// ---- kept state ----------------------------------------------------------------------------

QJsonObject PeerWrites::saved() const
{
    // The revisions and both counters are saved. Write counts, queued conflicts, denials, forced
    // chain states and the push switches are not, so they start afresh after restore().
    QJsonObject revisions;
    for (auto it = m_revisions.cbegin(); it != m_revisions.cend(); ++it) {
        QJsonArray rows;
        for (const Revision& r : it.value()) {
            QJsonObject row{{str("id"), r.id},   {str("ver"), r.ver},          {str("from_ver"), r.fromVer},
                            {str("ts_m"), r.tsM}, {str("body"), bytesJson(r.encBody)}, {str("fields"), r.listFields}};
            if (r.encDiff) row.insert(str("diff"), bytesJson(*r.encDiff));
            rows.append(row);
        }
        revisions.insert(it.key(), rows);
    }
    return {{str("revisions"), revisions}, {str("next_id"), m_nextId}, {str("next_revision"), m_nextRevision}};
}

void PeerWrites::restore(const QJsonObject& state)
{
    reset();
    const QJsonObject revisions = state.value(str("revisions")).toObject();
    for (auto it = revisions.begin(); it != revisions.end(); ++it) {
        // The entry is made even for an empty list, so keepStartingVersion() treats the record
        // after a restore as it did before.
        QList<Revision>& list = m_revisions[it.key()];
        for (const QJsonValue& v : it.value().toArray()) {
            const QJsonObject r = v.toObject();
            // A missing or unreadable diff comes back as none, and an unreadable body as empty
            // bytes.
            list.append(Revision{r.value(str("id")).toString(), r.value(str("ver")).toInteger(),
                                 r.value(str("from_ver")).toInteger(), r.value(str("ts_m")).toInteger(),
                                 r.contains(str("diff")) ? jsonBytes(r.value(str("diff"))) : std::nullopt,
                                 jsonBytes(r.value(str("body"))).value_or(QByteArray()), r.value(str("fields")).toObject()});
        }
    }
    // The counters must come back with the revisions, or new ids would repeat kept ones. With 7
    // saved, the next record is "file-8"; a missing counter starts again from 1.
    m_nextId = state.value(str("next_id")).toInt();
    m_nextRevision = state.value(str("next_revision")).toInt();
}
