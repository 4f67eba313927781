#pragma once

// Record writes of the vault, for every record type alike ("note", "password", the "config"
// record of the tag list, ...):
//   "file_add"          {"list":[record...]} with each record's encrypted body in the raw list
//                       at its "data_enc__" index. The Safe opens the record's "data_filekey"
//                       (the file key boxed by the writing device to the Safe) and keeps the file
//                       key and the decrypted body, so it can release them later. Answers
//                       {"file_metas_added":[{"id","ts_a","ts_m","ver":1}...]}.
//   "file_update"       {"id","ver": base version (decimal text or integer), "data_plain"?,
//                       "share_data_plain"?, "flags"?, "data_enc_diff"?, "data_enc__"?}. A base
//                       version other than the record's gives the error code "file_ver_conflict";
//                       a read-only share ("share_perm" "r") gives "file_access_deny". Answers
//                       {"id","ver","ts_m"} with the version moved on by one.
//                       "flags" replace the record's, except that "ak" stays while the write
//                       leaves the Account-Key-sealed "data_plain" as it is.
//   "file_delete"       {"ids":[...],"del_type":"soft"|"permanent"}: soft puts the record in the
//                       trash (status "trash"); permanent (leaving a share) removes it from the
//                       list, names it under "deleted" and forgets its key.
//   "file_merge_config" {"id","ver","duplicate_id","duplicate_ver","data_plain","flags"}: the
//                       duplicate is folded into the primary record and removed. Answers {"ver"}.
// Every accepted write moves the served list version on and, unless switched off, pushes
// "file_list_updated" to the account's paired devices but the writer (a write of the control
// interface, another device's, to all of them) the way the server reports changes: a created
// record with its "data_filekey", a changed one without it, a trashed one as {"id","status":
// "trash"}, a removed one under "deleted".
//
// Every version written is kept as a revision row: its id, the version it produced, the version
// its diff starts from, its time, the encrypted diff the writer sent (none for a write that did
// not change the body) and the full encrypted body. "file_revisions" of a record written here
// answers from these rows: in the chain-aware form ("chain_aware" true) each row's "ver" is the
// version its diff starts from and the rows start at "last_ver" (what a client replays to go
// from its version to the server's), with "chain_ok" and "oldest_ver"; in the plain form "ver"
// is the version a row produced and the rows are those after "last_ver".
// Each row also carries the record's list fields as they stood at that version ("type", "flags",
// "data_plain", "share_data_plain", "share_data_plain_enc", "share_id", "data_filekey"), as the
// server's rows do, so the client judges a row's metadata the way it judges a list row.
// "file_req_enc_revision_data" answers {"list":[{"id","revision_id","file_id","ver","data_enc"}]}.
// A record put into the list and first updated by the client keeps the version it started from
// as a row of its own (no diff), the row the server holds for a version the Safe wrote; records
// never written here are left to the server's own revision rows.
//
// Control (POST /_control):
//   {"cmd":"writes_state","id"} -> {"row","body","meta"?,"revisions":[{"id","ver","from_ver",
//        "has_diff","diff"?}],"writes":n}   what is stored; "meta" and "diff" decrypted
//   {"cmd":"writes_conflict","times":n,"id"?}   the next n updates (of that record, or of any)
//        meet a version conflict whatever base they name
//   {"cmd":"writes_remote","id","title"?,"tags"?,"subtype"?,"body"?:{...},"diff"?:text,
//    "push"?:bool} -> {"ver","row"}   another device of the user writes the next version: the
//        metadata is sealed the way the record has it, the revision row carries the given diff
//        text encrypted with the file key (no "diff": a row without a diff)
//   {"cmd":"writes_chain","id","chain_ok"?:bool|null,"drop"?:[from_ver...],
//    "corrupt"?:[from_ver...]}   tamper with the chain: what the server states, rows left out,
//        diffs replaced by bytes that do not open
//   {"cmd":"writes_set","push"?:bool,"echo"?:bool,"deny"?:[ids]}   pushes on or off; the writer
//        told of its own writes too (echo); records whose writes are refused with
//        "file_access_deny"
// "reset" forgets the revision rows, the queued conflicts and the settings.

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QHash>
#include <QSet>
#include <QStringList>

class PeerSafe;
class PeerRecords;

class PeerWrites : public PeerRole {
public:
    PeerWrites(PeerSafe& safe, PeerRecords& records);

    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;
    QJsonObject saved() const override;
    void restore(const QJsonObject& state) override;

    // The file key and the body of one record a device writes ("file_add"): the key boxed to the
    // Safe whose secret key is `safeSk`, the body at the record's "data_enc__" index of `raw`.
    // Nothing, with `error` set, when either does not open.
    static std::optional<std::pair<QByteArray, QJsonObject>> openWritten(const QJsonObject& rec, const QJsonArray& raw,
                                                                         const QByteArray& safeSk, const char*& error);

private:
    struct Revision {
        QString id;
        qint64 ver = 0;      // the version this write produced
        qint64 fromVer = 0;  // the version its diff starts from
        qint64 tsM = 0;
        std::optional<QByteArray> encDiff;
        QByteArray encBody;
        QJsonObject listFields;  // the record's list fields at this version
    };

    QJsonObject add(const QJsonObject& params, const QJsonArray& raw);
    QJsonObject update(const QJsonObject& params, const QJsonArray& raw);
    QJsonObject remove(const QJsonObject& params);
    QJsonObject mergeConfig(const QJsonObject& params);
    std::optional<QJsonObject> revisions(const QJsonObject& params) const;
    std::optional<QJsonObject> revisionData(const QJsonObject& params) const;

    QJsonObject remoteWrite(const QJsonObject& cmd);
    QJsonObject state(const QString& id) const;
    QJsonObject tamper(const QJsonObject& cmd);

    // Records a new version of `id`: row and body stored, revision kept, list moved on.
    void commit(const QString& id, QJsonObject row, const QJsonObject& body, const std::optional<QByteArray>& encDiff);
    // The version a record put into the list stands at, kept before its first write here.
    void keepStartingVersion(const QString& id);
    bool takeConflict(const QString& id);
    void push(const QJsonArray& list, const QStringList& deleted = {});
    std::optional<QJsonObject> openMeta(const QJsonObject& row, const QByteArray& fileKey) const;

    PeerSafe& m_safe;
    PeerRecords& m_records;
    QHash<QString, QList<Revision>> m_revisions;
    QHash<QString, bool> m_chainOk;
    QHash<QString, int> m_writes;
    QHash<QString, int> m_conflicts;  // by record id; "" for any record
    QSet<QString> m_deny;
    bool m_push = true;
    bool m_echo = false;
    QString m_writer;  // the device whose write is being handled
    int m_nextId = 0;
    int m_nextRevision = 0;
};
