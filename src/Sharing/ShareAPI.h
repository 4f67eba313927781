#pragma once

// The client of the sharing actions: accepts and rejects pending incoming shares, looks up
// another user's public encryption key by Safe ID, and sends a share with the item's file key
// sealed (anonymous sealed box) to that key, so that only the recipient can open it.
//
// Accept, reject and send are sealed actions through the server client's request lock; the
// key lookup is a plain MessagePack POST to "/user_get_pk" that follows no redirect and reads
// at most the standard reply cap. Every call re-checks its guard after each suspension: a
// result that belongs to an old login, an old server or a caller that moved on is dropped
// without a log line, a banner or a change. No state between calls. GUI thread only.

#include "Net/APIErr.h"
#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class API;

// A looked-up recipient: the Safe ID asked for (not one echoed by the server), the nickname and
// the public encryption key exactly as the server sent them.
struct RecipientPk {
    QString safeId;
    QString nick;
    QByteArray encPk;
    bool operator==(const RecipientPk&) const = default;
};

class ShareAPI {
public:
    using Check = std::function<bool()>;

    // What a "/user_get_pk" reply body says.
    struct LookupReply {
        enum class Kind { found, userError, unreadable, incomplete };
        Kind kind = Kind::unreadable;
        std::optional<RecipientPk> recipient;  // found
        QString code;                          // userError: the server's code, or "unknown"
    };
    static LookupReply readLookupReply(const QByteArray& body, const QString& safeId);

    static inline const QString userGetPkPath = QStringLiteral("/user_get_pk");
    static constexpr qint64 lookupTimeoutMs = 60'000;

    // `api` nullptr: the shared server client.
    explicit ShareAPI(API* api = nullptr);
    static ShareAPI& shared();

    // True when the server accepted at least one of the shares.
    QCoro::Task<bool> acceptShares(QStringList shareIds);
    // True when the request succeeded, whatever the reply holds.
    QCoro::Task<bool> rejectShares(QString shareId, bool block);
    // `isCurrent` tells whether the caller still wants the answer.
    QCoro::Task<std::optional<RecipientPk>> fetchRecipientPk(QString safeId, Check isCurrent);
    // `fileKeyData` holds "fk" (the file key) and "nd" (the data nonce); `perm` is "r" or "rw".
    // True only when the server reports at least one created share.
    QCoro::Task<bool> sendShare(QString fileId, PlainMap fileKeyData, QString recipientId, QByteArray recipientEncPk,
                                QString perm, Check isCurrent);
    // The sealed box of {"k": fk, "nk": 24 random bytes, "nd": nd} to a 32-byte public key.
    std::optional<QByteArray> sealFileKey(const PlainMap& fileKeyData, const QByteArray& recipientEncPk) const;

private:
    API& api() const;
    // Sends one sealed action under `guard`; nothing when the guard turned false on the way.
    QCoro::Task<std::optional<APIResult<PlainMap>>> guardedAction(QString action, PlainMap params,
                                                                  std::function<bool()> guard);

    API* m_api;
};
