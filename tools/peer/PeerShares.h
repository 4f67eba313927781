#pragma once

// Sharing between the accounts of the stand-in, as the server keeps it.
//
// Accounts: the paired Safe's own account (its Safe ID, its keys, the records of the served
// list) and other accounts, each with a Safe of its own (real X25519 keys, an Account Key, the
// records it owns) and the devices registered to it. "POST /user_get_pk" answers an account's
// real public key (plain MessagePack outside the sealed envelope); an unknown Safe ID answers
// {"_res":"err","code":"user_not_found"} with status 200. Users known only by a key
// ("users_put") can be shared with, but never answer.
//
// One store of shares: "share_send" stores each file's share with its "share_data_filekey" (the
// file key sealed to the recipient's Safe) for the recipient; the recipient's "file_list"
// carries it under "share_pending" until it is answered. "share_accept" makes the recipient's
// Safe open the sealed key and lists the shared record for the recipient, with "share_id",
// "share_perm", "share_owner_nickname", "safe_id" (the owner's) and the file key boxed from the
// recipient's Safe to the device; the Safe releases its body like any other. "share_reject"
// drops it (with "block", later shares of that owner to that recipient are not created).
// "share_recipients" and "share_revoke" (with "perm": a permission change) answer the owner
// from the same store, and the owner's row lists its recipients under "shared_to"; a revoke
// removes the record from the recipient's list and pushes "share_revoked". A read-write
// recipient's writes reach the owner's record; leaving a share
// ("file_delete" permanent) tells the owner. Pushes go to the devices of the account they
// concern: every paired device for the Safe's own account.
//
// Devices of other accounts are answered here for every action they send: "file_list",
// "file_add", "file_update", "file_req_enc_data" (their Safe approves at once), the share
// actions; anything else answers ok.
//
// Control (POST /_control):
//   {"cmd":"account_put","safe_id","nick","records"?:[{"id","type"?,"title","body"}]}
//        -> {"enc_pk":"b64:..."}   another account with a Safe of its own and its records
//   {"cmd":"account_device","safe_id","device"} -> {"safe_enc_pk","account_key_box"}   a registered
//        device belongs to that account and is paired with its Safe (Account Key boxed to it)
//   {"cmd":"account_share","owner_safe_id","file_id","recipient_safe_id","perm"} -> {"share_id"}
//        the owner's client shares one of its records: the file key sealed to the recipient
//   {"cmd":"account_act","safe_id","action":"share_...","params":{...}} -> {"answer"}   that
//        account's client sends a share action
//   {"cmd":"account_state","safe_id"} -> {"records":[{"id","ver","body","meta"}]}
//   {"cmd":"users_put","users":[{"safe_id","nick","enc_pk":"b64:..."}]}   users known by key only
//   {"cmd":"shares_pending","ids":[...]}   bare share ids that "share_accept" accepts
//   {"cmd":"recipients_put","file_id":"n1","list":[{...}, ...]}   a recipient list served as given
//   {"cmd":"shares_state"} -> {"sent":[{"recipient_id","file_id","perm","share_data_filekey"}],
//        "accepted":[ids],"rejected":[{"id","block"}],"lookups":[safe ids],
//        "shares":[{"share_id","file_id","owner_safe_id","recipient_safe_id","perm","status"}]}
//   {"cmd":"recipients_state"} -> {"lists":{file id: list},"revokes":[{"ids":[...],"perm"?}]}
// "reset" forgets the shares, the logs and the other accounts.

#include "PeerCodec.h"
#include "PeerRecords.h"
#include "PeerRole.h"

#include <QHash>
#include <QSet>

class PeerSafe;

class PeerShares : public PeerRole {
public:
    PeerShares(PeerSafe& safe, PeerRecords& records);

    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<PeerHttpReply> endpoint(const QString& path, const QByteArray& body) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;
    QJsonObject saved() const override;
    void restore(const QJsonObject& state) override;

    // The nickname of the Safe's own account, as its recipients and owners see it.
    void setOwnNick(const QString& nick) { m_ownNick = nick; }
    // The pending shares of the Safe's own account, as "file_list" lists them to `deviceId`.
    QJsonArray ownPending(const QString& deviceId) const;
    // A record of the Safe's own account was written (true: removed) through the record writes.
    void written(const QString& id, bool removed);

private:
    struct Account {
        QString nick;
        peer::BoxKeys keys;
        QByteArray accountKey;
        QStringList devices;
        QStringList order;                          // the owned records in list order
        QHash<QString, PeerRecords::Secret> owned;  // by id
    };
    struct Share {
        QString id, fileId, owner, recipient, perm;
        QString status;  // "pending", "accepted"
        QByteArray sealedKey;
        qint64 tsA = 0;
    };

    QString ownId() const;
    QString accountOf(const QString& deviceId) const;
    bool isOwn(const QString& safeId) const { return safeId == ownId(); }
    std::optional<QByteArray> publicKeyOf(const QString& safeId) const;
    QString nickOf(const QString& safeId) const;
    // A record the account owns (not one shared with it), or nothing.
    PeerRecords::Secret* ownedRecord(const QString& safeId, const QString& fileId);
    const PeerRecords::Secret* ownedRecord(const QString& safeId, const QString& fileId) const;
    const QByteArray* accountKeyOf(const QString& safeId) const;
    const peer::BoxKeys* safeKeysOf(const QString& safeId) const;
    Share* findShare(const QString& id);
    // The file key the recipient's Safe finds in the sealed box of `share`.
    std::optional<QByteArray> openedKey(const Share& share) const;
    // The recipient's list row of an accepted share, the file key boxed to `deviceId`.
    std::optional<QJsonObject> sharedRow(const Share& share, const QString& deviceId) const;
    // A pending share as the inbox of `deviceId` lists it (the title's key boxed to that device).
    QJsonObject pendingEntry(const Share& share, const QString& deviceId) const;
    // Pushes to every device of an account.
    void pushTo(const QString& safeId, const QString& action, const QJsonObject& body);
    // The owner's record changed: its own list and the lists of its accepted recipients follow.
    void ownerRecordChanged(const QString& owner, const QString& fileId);
    // The owner's row lists its recipients under "shared_to", as the server's rows do.
    void refreshSharedTo(const QString& owner, const QString& fileId);
    // The record leaves the recipient's list.
    void dropFromRecipient(const Share& share);

    QJsonObject accept(const QString& safeId, const QJsonObject& params);
    QJsonObject reject(const QString& safeId, const QJsonObject& params);
    QJsonObject send(const QString& safeId, const QJsonObject& params);
    QJsonObject recipientsOf(const QString& safeId, const QJsonObject& params) const;
    QJsonObject revoke(const QString& safeId, const QJsonObject& params);
    // The share actions, for the account `safeId`; nothing for other actions.
    std::optional<QJsonObject> shareAction(const QString& safeId, const QString& action, const QJsonObject& params);
    std::optional<QJsonObject> accountAction(const QString& safeId, const QString& deviceId, const QString& action,
                                             const QJsonObject& params, const QJsonArray& raw);
    QJsonObject createShare(const QString& owner, const QString& fileId, const QString& recipient,
                            const QString& perm, const QByteArray& sealedKey);

    PeerSafe& m_safe;
    PeerRecords& m_records;
    QString m_ownNick = QStringLiteral("Demo");
    QHash<QString, Account> m_accounts;  // other accounts, by Safe ID
    QHash<QString, QString> m_deviceAccount;
    QHash<QString, QString> m_keyOnly;  // users known by key: Safe ID -> "nick\nb64 key"
    QList<Share> m_shares;
    QSet<QString> m_blocked;  // "recipient\nowner"
    QSet<QString> m_barePending;
    int m_nextShare = 0;
    int m_nextRecord = 0;
    QHash<QString, QJsonArray> m_lists;  // recipient lists put by a test, by file id
    QJsonArray m_sent, m_accepted, m_rejected, m_lookups, m_revokes;
};
