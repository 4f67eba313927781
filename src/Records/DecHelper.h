#pragma once

// The key-release waits and the decoding of release replies. After "file_req_enc_data" answered
// "safe_auth_required", the caller waits here for the Safe's answer: pushed on the WebSocket
// (then one confirming request when the time limit passes) or, without the socket, polled. A
// "done" answer is then turned into the item's file key and decrypted body. Every wait resumes
// its caller exactly once and ends with "no result" rather than an error on time-out,
// cancellation or failure; a reply that arrives after the session changed is never used.
// GUI thread only.

#include "Net/WsMgr.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class API;

// What one released item yields.
struct VerifiedDecContext {
    QString fileId;
    QByteArray fileKey;  // 32 bytes
    QByteArray nonce;    // the data nonce used with it
    PlainMap encData;    // the decrypted and unpacked record body
    PlainMap fileKeyDict;  // the caller's parameters when they were used, else the file-key record
    std::optional<qint64> ver;
    std::optional<PlainValue> tsM;

    // {"fk": file key, "nd": data nonce}: what the caches keep.
    PlainMap decParams() const;
};

namespace DecHelper {

using DecResult = WsMgr::DecResult;

// `api` nullptr: API::shared(). Cancelling `cancel` ends the wait with no result.
QCoro::Task<std::optional<DecResult>> waitForDecPush(QString fileId, PlainMap params, int timeoutSeconds,
                                                     CancelToken cancel = {}, API* api = nullptr);
QCoro::Task<std::optional<DecResult>> waitForDecPushBatch(QSet<QString> fileIds, PlainMap params, int timeoutSeconds,
                                                          CancelToken cancel = {}, API* api = nullptr);
// The whole reply map of the first "done" answer; nothing otherwise, refusal included.
QCoro::Task<std::optional<PlainMap>> pollDecResult(QString fileId, PlainMap params, int maxAttempts,
                                                   int intervalSeconds, CancelToken cancel = {}, API* api = nullptr);

std::optional<VerifiedDecContext> decodeDecReply(const PlainMap& reply, const QList<QByteArray>& raw,
                                                 const QString& fileId, const std::optional<PlainMap>& params);
std::optional<QHash<QString, VerifiedDecContext>> decodeBatchDecReply(const PlainMap& reply,
                                                                     const QList<QByteArray>& raw,
                                                                     const QSet<QString>& requestedIds);

struct ReplyIndex {
    QHash<QString, PlainMap> items;  // the first item of each requested id
    QStringList unrequested;
    QStringList duplicates;
};
ReplyIndex indexReplyItems(const std::vector<PlainMap>& list, const QSet<QString>& requestedIds);
std::optional<PlainMap> findReplyItem(const std::vector<PlainMap>& list, const QString& fileId);
// The bytes under `key`, or the raw blob that `key` + "__" points to.
std::optional<QByteArray> blobField(const PlainMap& item, const QString& key, const QList<QByteArray>& raw);
std::optional<qint64> intValue(const PlainValue* value);
// The byte strings of a reply's "raw" list (others skipped).
QList<QByteArray> rawBlobs(const PlainMap& reply);

}  // namespace DecHelper
