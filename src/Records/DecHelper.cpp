/*
 * Waits for the answer to a key-release request and turns a released reply into keys and decrypted
 * record bodies. The single and the batch wait share one coroutine, in which a push, a time-out
 * and a cancellation compete to finish a shared state; the time-out sends one more request before
 * it gives up. Polling is the separate path that repeats the request at intervals. Decoding picks
 * the requested items from the reply, obtains the file key and nonce, decrypts the body and
 * unpacks it; one bad item fails a single decode but is merely left out of a batch.
 */
#include "Records/DecHelper.h"

#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Records/OneShot.h"
#include "Records/RecordValues.h"

#include <algorithm>
#include <memory>

namespace {

const QString kTag = QStringLiteral("[DecHelper] ");
const QString kPushName = QStringLiteral("WsMgr.decryptionResultReceived");

API& apiOr(API* api)
{
    return api ? *api : API::shared();
}

// One element that is not a map empties the whole result, so a malformed list is treated like a
// missing one instead of being used in part.
std::vector<PlainMap> mapsOf(const PlainValue* v)
{
    std::vector<PlainMap> out;
    const PlainArray* a = v ? v->arrayPtr() : nullptr;
    if (!a) return out;
    for (const PlainValue& e : *a) {
        const PlainMap* m = e.mapPtr();
        if (!m) return {};
        out.push_back(*m);
    }
    return out;
}

// The confirming request and each poll send this same request with the caller's parameters; the
// answer's "status" tells how far the release has come.
API::RequestOptions releaseRequest(const PlainMap& params, const CancelToken& cancel)
{
    API::RequestOptions o;
    o.action = QStringLiteral("file_req_enc_data");
    o.params = params;
    o.quiet = false;
    o.allowNearby = true;
    o.cancel = cancel;
    return o;
}

// One wait: its observer, its time-out timer and the single resumption of its caller.
struct WaitState {
    OneShot<DecHelper::DecResult> shot;
    NotificationHub::ObserverId observer = 0;
    Clock::TimerId timer = 0;
    bool timerArmed = false;
    // Set by the first finish(); later pushes, timers and replies test it and do nothing.
    bool isResumed = false;
    int cancelCallback = -1;
    CancelToken cancel;

    // The one exit of a wait, whoever reaches it first. The flag is set before the clean-up so
    // that a second call returns at once, and the timer and observer are gone before the caller is
    // resumed. An observer id of 0 stands for "not registered".
    void finish(std::optional<DecHelper::DecResult> result)
    {
        if (isResumed) return;
        isResumed = true;
        if (timerArmed) Clock::shared().cancel(timer);
        timerArmed = false;
        if (observer) NotificationHub::shared().removeObserver(observer);
        observer = 0;
        shot.fire(std::move(result));
    }
};

// Log lines prepared by the caller, so that the single and the batch wait can share the code
// below; the status received is appended to stillWaiting.
struct WaitTexts {
    QString timeout, denied, stillWaiting, failed;
};

// The one confirming request after the time limit.
QCoro::Task<void> confirm(std::shared_ptr<WaitState> st, PlainMap params, API* apiPtr, WaitTexts texts)
{
    if (st->isResumed) co_return;
    logWarning(texts.timeout);
    API& api = apiOr(apiPtr);
    // Made before the request and tested again after it: a reply that crossed a change of session
    // ends the wait with no result.
    const API::SessionGuard guard = api.makeSessionGuard({}, st->cancel);
    if (!guard()) {
        logError(texts.failed);
        st->finish(std::nullopt);
        co_return;
    }
    const API::RequestOutcome out = co_await api.sendLocked(releaseRequest(params, st->cancel));
    if (st->isResumed) co_return;  // the push came first: the reply is dropped
    // A failed request and a reply without a text status both leave this empty and end in the same
    // failure branch.
    const std::optional<QString> status = out.ok() ? plainText(out.value(), QStringLiteral("status")) : std::nullopt;
    if (!guard() || !status) {
        logError(texts.failed);
        st->finish(std::nullopt);
        co_return;
    }
    if (*status == QLatin1String("done") || *status == QLatin1String("denied")) {
        if (*status == QLatin1String("denied")) logWarning(texts.denied);
        // The reply is put into the same form as a push, list and raw blobs together, so the
        // caller decodes both in one way.
        DecHelper::DecResult r{*status, mapsOf(plainFind(out.value(), QStringLiteral("list"))),
                               DecHelper::rawBlobs(out.value())};
        st->finish(std::move(r));
        co_return;
    }
    // A status such as "safe_auth_required" ends the wait here, since the request is not repeated
    // after the time limit.
    logError(texts.stillWaiting + *status);
    st->finish(std::nullopt);
}

// Waits for a push that `matches`; `deniedLine` is logged for a refusal without a list.
QCoro::Task<std::optional<DecHelper::DecResult>> waitForPush(std::function<bool(const PlainMap& item)> matches,
                                                             QString deniedLine, PlainMap params, int timeoutSeconds,
                                                             CancelToken cancel, API* api, WaitTexts texts)
{
    // Shared ownership, because the cancel callback, the observer and the timer each hold the
    // state and may run while this coroutine is suspended.
    auto st = std::make_shared<WaitState>();
    st->cancel = cancel;
    st->cancelCallback = cancel.onCancel([st] { st->finish(std::nullopt); });
    // If the cancel callback has already ended the wait, no observer or timer may be set up:
    // finish() does its clean-up once and would not remove them.
    if (!st->isResumed) {
        st->observer = NotificationHub::shared().observe(kPushName, nullptr, [st, matches, deniedLine](const Notification& n) {
            if (st->isResumed || !n.object.canConvert<DecHelper::DecResult>()) return;
            const auto push = n.object.value<DecHelper::DecResult>();
            // A refusal without a list names no item, so it cannot be matched and ends the wait
            // whichever item it was for. A refusal with a list must match like other pushes.
            if (push.status == QLatin1String("denied") && push.list.empty()) {
                logWarning(deniedLine);
                st->finish(push);
                return;
            }
            // A push with no items and no refusal says nothing about this wait, which goes on
            // until a later push or the time limit.
            if (push.list.empty()) return;
            // One matching item is enough, also for a batch, and the whole push is handed over.
            // Picking out the requested items is left to the decoding.
            if (std::any_of(push.list.begin(), push.list.end(), matches)) st->finish(push);
        });
        st->timerArmed = true;
        st->timer = Clock::shared().schedule(qint64(timeoutSeconds) * 1000, [st, params, api, texts] {
            // The timer has fired, so finish() must not cancel it. The observer stays registered
            // while confirm() runs, which lets a late push still win over the reply.
            st->timerArmed = false;
            auto task = confirm(st, params, api, texts);  // runs on its own
            Q_UNUSED(task);
        });
    }
    std::optional<DecHelper::DecResult> result = co_await st->shot;
    // The callback holds the shared state, so it is taken off the token once the wait is over.
    cancel.removeCallback(st->cancelCallback);
    co_return result;
}

std::optional<QString> itemId(const PlainMap& item)
{
    return plainText(item, QStringLiteral("id"));
}

// The body of a released item: decrypted with the key, then read with the application's
// MessagePack entry and its large limit, like every other input from outside.
std::optional<PlainMap> openBody(const QByteArray& dataEnc, const QByteArray& fileKey, const QByteArray& nonce,
                                 const QString& decryptFailed, const QString& unpackFailed)
{
    auto plain = FileKeyMgr::shared().decryptData(dataEnc, fileKey, nonce);
    if (!plain) {
        logError(decryptFailed);
        return std::nullopt;
    }
    // This test just adds a log line; the unpack below is still tried and its result decides.
    if (plain->size() > MsgPack::largeLimit)
        logError(kTag + QStringLiteral("data_enc 解密後 %1 位元組，超過 %2 位元組上限").arg(plain->size()).arg(MsgPack::largeLimit));
    auto body = MsgPack::unpack(*plain, true);
    // Wiped before the result is tested, so that the decrypted bytes are cleared on the failure
    // path too.
    wipeByteArray(*plain);
    if (!body) logError(unpackFailed);
    return body;
}

// The file key and data nonce from the item's boxed file-key record.
std::optional<std::pair<QByteArray, QByteArray>> releasedKey(const PlainMap& item, const QList<QByteArray>& raw,
                                                             PlainMap& record)
{
    const auto packed = DecHelper::blobField(item, QStringLiteral("data_filekey"), raw);
    if (!packed) return std::nullopt;
    // The record is unpacked first and its key unwrapped from it; `record` is written only on
    // success, so a failed call leaves the caller's map as it was.
    auto map = MsgPack::unpack(*packed, true);
    if (!map) return std::nullopt;
    auto key = FileKeyMgr::shared().unwrapDataFilekey(*map);
    if (!key) return std::nullopt;
    // The nonce is looked for under "nonceForData" first and under "nd" when that is absent. A
    // first field that exists but holds no bytes fails the item without trying the second.
    const PlainValue* nonce = plainFind(*map, QStringLiteral("nonceForData"));
    if (!nonce) nonce = plainFind(*map, QStringLiteral("nd"));
    if (!nonce || !nonce->bytesPtr()) {
        // The key is already unwrapped at this point and is useless without its nonce, so it is
        // cleared before leaving.
        wipeByteArray(*key);
        return std::nullopt;
    }
    record = std::move(*map);
    return std::make_pair(*key, *nonce->bytesPtr());
}

// Reports the ids listed under "scope_denied" and has no effect on the decoding. A single entry
// that is not text suppresses the whole line.
void logScopeDenied(const PlainMap& reply, const QString& prefix)
{
    const PlainArray* a = plainArray(reply, QStringLiteral("scope_denied"));
    if (!a || a->empty()) return;
    QStringList ids;
    for (const PlainValue& v : *a) {
        if (!v.textPtr()) return;
        ids << *v.textPtr();
    }
    logWarning(prefix + QLatin1Char('[') + ids.join(QStringLiteral(", ")) + QLatin1Char(']'));
}

}  // namespace

PlainMap VerifiedDecContext::decParams() const
{
    // The same two fields that decodeDecReply() looks for in its `params`, so a kept map can be
    // passed back there and the unwrapping skipped.
    return {{QStringLiteral("fk"), fileKey}, {QStringLiteral("nd"), nonce}};
}

namespace DecHelper {

QList<QByteArray> rawBlobs(const PlainMap& reply)
{
    QList<QByteArray> out;
    if (const PlainArray* a = plainArray(reply, QStringLiteral("raw")))
        for (const PlainValue& v : *a)
            if (const QByteArray* b = v.bytesPtr()) out << *b;
    return out;
}

QCoro::Task<std::optional<DecResult>> waitForDecPush(QString fileId, PlainMap params, int timeoutSeconds,
                                                     CancelToken cancel, API* api)
{
    const WaitTexts texts{kTag + QStringLiteral("等待推送超時 %1s ").arg(timeoutSeconds) + fileId,
                          kTag + QStringLiteral("超時確認被拒絕 ") + fileId,
                          kTag + QStringLiteral("超時確認仍在等待 ") + fileId + QStringLiteral(" status="),
                          kTag + QStringLiteral("超時確認失敗 ") + fileId};
    // Built before the wait: temporaries inside a co_await expression are not safe with every compiler.
    std::function<bool(const PlainMap&)> matches = [fileId](const PlainMap& item) { return itemId(item) == fileId; };
    // The text for a refusal push is separate from the WaitTexts, which serve the confirming
    // request.
    QString deniedLine = kTag + QStringLiteral("收到拒絕推送 ") + fileId;
    auto wait = waitForPush(std::move(matches), std::move(deniedLine), std::move(params), timeoutSeconds,
                            std::move(cancel), api, texts);
    co_return co_await std::move(wait);
}

QCoro::Task<std::optional<DecResult>> waitForDecPushBatch(QSet<QString> fileIds, PlainMap params, int timeoutSeconds,
                                                          CancelToken cancel, API* api)
{
    const WaitTexts texts{kTag + QStringLiteral("Batch 等待推送超時 %1s").arg(timeoutSeconds),
                          kTag + QStringLiteral("Batch 超時確認被拒絕"),
                          kTag + QStringLiteral("Batch 超時確認仍在等待 status="),
                          kTag + QStringLiteral("Batch 超時確認失敗")};
    // An item without a text id matches nothing. The set is captured by value because the observer
    // keeps the function.
    std::function<bool(const PlainMap&)> matches = [fileIds](const PlainMap& item) {
        const auto id = itemId(item);
        return id && fileIds.contains(*id);
    };
    QString deniedLine = kTag + QStringLiteral("Batch 收到拒絕推送");
    auto wait = waitForPush(std::move(matches), std::move(deniedLine), std::move(params), timeoutSeconds,
                            std::move(cancel), api, texts);
    co_return co_await std::move(wait);
}

QCoro::Task<std::optional<PlainMap>> pollDecResult(QString fileId, PlainMap params, int maxAttempts,
                                                   int intervalSeconds, CancelToken cancel, API* apiPtr)
{
    API& api = apiOr(apiPtr);
    // A count below 1 still gives one attempt. Each attempt sleeps first, so 3 attempts at 2
    // seconds ask at about 2, 4 and 6 seconds, plus the time the requests take.
    for (int attempt = 1; attempt <= std::max(maxAttempts, 1); ++attempt) {
        if (cancel.isCancelled()) co_return std::nullopt;
        co_await sleepFor(qint64(std::max(intervalSeconds, 0)) * 1000, cancel);
        // A new guard for each attempt covers the request from just before sending to its reply;
        // if it fails on either side, the outcome becomes an aborted error and the reply is
        // dropped.
        const API::SessionGuard guard = api.makeSessionGuard({}, cancel);
        std::optional<API::RequestOutcome> out;
        if (guard()) {
            out = co_await api.sendLocked(releaseRequest(params, cancel));
            if (!guard()) out = API::RequestOutcome(APIErr::aborted());
        } else {
            out = API::RequestOutcome(APIErr::aborted());
        }
        // A failed request, a missing status or an unknown one uses up this attempt and polling
        // goes on; "done" and "denied" end it at once.
        if (!out->ok()) {
            logError(kTag + QStringLiteral("輪詢失敗: ") + out->error().textForm());
        } else if (const auto status = plainText(out->value(), QStringLiteral("status")); !status) {
            logError(kTag + QStringLiteral("輪詢無 status"));
        } else if (*status == QLatin1String("done")) {
            co_return out->value();
        } else if (*status == QLatin1String("denied")) {
            logError(kTag + QStringLiteral("授權被拒絕"));
            co_return std::nullopt;
        } else if (*status != QLatin1String("safe_auth_required")) {
            logWarning(kTag + QStringLiteral("未知 status: ") + *status);
        }
    }
    logError(kTag + QStringLiteral("輪詢超時 %1 attempts").arg(std::max(maxAttempts, 1)));
    Q_UNUSED(fileId);
    co_return std::nullopt;
}

std::optional<QByteArray> blobField(const PlainMap& item, const QString& key, const QList<QByteArray>& raw)
{
    // Bytes held in the item itself win over the reference into `raw`.
    if (const PlainValue* v = plainFind(item, key); v && v->bytesPtr()) return *v->bytesPtr();
    const PlainValue* idx = plainFind(item, key + QStringLiteral("__"));
    const qint64* i = idx ? idx->intPtr() : nullptr;
    // With "data_enc__" = 1 and two raw blobs the second blob is returned; an index of 2 or -1, or
    // one that is not an integer, gives nothing.
    if (!i || *i < 0 || *i >= raw.size()) return std::nullopt;
    return raw.at(qsizetype(*i));
}

std::optional<qint64> intValue(const PlainValue* value)
{
    // The number may arrive as decimal text or as a numeric value, so "12" and 12 both give 12.
    if (!value) return std::nullopt;
    if (const QString* t = value->textPtr()) return decimalInt64(*t);
    return value->toInt64();
}

std::optional<PlainMap> findReplyItem(const std::vector<PlainMap>& list, const QString& fileId)
{
    for (const PlainMap& item : list) {
        // Entries carrying "totp_data" are a different kind of item and are passed over even when
        // their id matches.
        if (item.empty() || item.count(QStringLiteral("totp_data"))) continue;
        if (itemId(item) == fileId) return item;
    }
    return std::nullopt;
}

ReplyIndex indexReplyItems(const std::vector<PlainMap>& list, const QSet<QString>& requestedIds)
{
    // Each usable item lands in one of three places. With a and b requested and a, c, a received,
    // items holds the first a, unrequested holds c and duplicates holds a; the absent b is not
    // reported.
    ReplyIndex out;
    for (const PlainMap& item : list) {
        const auto id = itemId(item);
        if (item.empty() || !id || item.count(QStringLiteral("totp_data"))) continue;
        if (!requestedIds.contains(*id)) out.unrequested << *id;
        else if (out.items.contains(*id)) out.duplicates << *id;
        else out.items.insert(*id, item);
    }
    return out;
}

std::optional<VerifiedDecContext> decodeDecReply(const PlainMap& reply, const QList<QByteArray>& raw,
                                                 const QString& fileId, const std::optional<PlainMap>& params)
{
    logScopeDenied(reply, kTag + QStringLiteral("scope_denied："));
    const std::vector<PlainMap> list = mapsOf(plainFind(reply, QStringLiteral("list")));
    const auto item = findReplyItem(list, fileId);
    if (!item) {
        // Separates a reply made up of 2FA entries, logged as information, from one that lacks the
        // requested item, logged as an error. The test for an empty list is needed because all_of
        // is true for one.
        const bool onlyTotp = !list.empty() && std::all_of(list.begin(), list.end(), [](const PlainMap& m) {
            return !m.empty() && m.count(QStringLiteral("totp_data"));
        });
        if (list.empty()) logError(kTag + QStringLiteral("回應缺少 list 或 list 為空：") + fileId);
        else if (onlyTotp) logInfo(kTag + QStringLiteral("僅包含 2FA totp_data 項目，Access Point 暫不支援"));
        else logError(kTag + QStringLiteral("回應中找不到請求的項目：") + fileId);
        return std::nullopt;
    }

    VerifiedDecContext ctx;
    ctx.fileId = fileId;
    const auto fk = params ? plainBytes(*params, QStringLiteral("fk")) : std::nullopt;
    const auto nd = params ? plainBytes(*params, QStringLiteral("nd")) : std::nullopt;
    // The caller's key is used only when both parts are present as bytes; with one part missing,
    // both come from the item's file-key record, so a key and nonce from different sources are
    // never mixed.
    if (fk && nd) {
        ctx.fileKey = *fk;
        ctx.nonce = *nd;
        ctx.fileKeyDict = *params;
    } else if (auto key = releasedKey(*item, raw, ctx.fileKeyDict)) {
        ctx.fileKey = key->first;
        ctx.nonce = key->second;
    } else {
        logError(kTag + QStringLiteral("無法解密檔案金鑰"));
        return std::nullopt;
    }
    const auto dataEnc = blobField(*item, QStringLiteral("data_enc"), raw);
    if (!dataEnc) {
        QStringList keys;
        // Field names are logged without their values, sorted so that the line reads the same
        // whatever the map's order.
        for (const auto& [k, v] : *item) keys << k;
        std::sort(keys.begin(), keys.end());
        logError(kTag + QStringLiteral("找不到 data_enc；fields：") + keys.join(QStringLiteral(", "))
                 + QStringLiteral("，raw.count：%1").arg(raw.size()));
        return std::nullopt;
    }
    auto body = openBody(*dataEnc, ctx.fileKey, ctx.nonce, kTag + QStringLiteral("無法解密 data_enc"),
                         kTag + QStringLiteral("無法解包 data_enc"));
    if (!body) return std::nullopt;
    ctx.encData = std::move(*body);
    // The version and time are optional: when they are missing or unusable the decoded body is
    // still returned.
    ctx.ver = intValue(plainFind(*item, QStringLiteral("ver")));
    if (const PlainValue* ts = plainFind(*item, QStringLiteral("ts_m"))) ctx.tsM = *ts;
    return ctx;
}

std::optional<QHash<QString, VerifiedDecContext>> decodeBatchDecReply(const PlainMap& reply,
                                                                     const QList<QByteArray>& raw,
                                                                     const QSet<QString>& requestedIds)
{
    logScopeDenied(reply, kTag + QStringLiteral("批次 scope_denied："));
    const std::vector<PlainMap> list = mapsOf(plainFind(reply, QStringLiteral("list")));
    if (list.empty()) {
        logError(kTag + QStringLiteral("批次回應缺少 list 或 list 為空"));
        return std::nullopt;
    }
    // Narrowing to requested ids comes before any decryption, so a surplus or repeated item costs
    // no key unwrapping.
    const ReplyIndex index = indexReplyItems(list, requestedIds);
    if (!index.unrequested.isEmpty())
        logWarning(kTag + QStringLiteral("批次回應含 %1 筆非請求項目，已丟棄").arg(index.unrequested.size()));
    if (!index.duplicates.isEmpty())
        logWarning(kTag + QStringLiteral("批次回應含 %1 筆重複 id，只取第一條").arg(index.duplicates.size()));
    QHash<QString, VerifiedDecContext> out;
    for (auto it = index.items.cbegin(); it != index.items.cend(); ++it) {
        VerifiedDecContext ctx;
        ctx.fileId = it.key();
        const auto packed = blobField(*it, QStringLiteral("data_filekey"), raw);
        std::optional<std::pair<QByteArray, QByteArray>> key;
        // The packed record must pass the precheck before it is unpacked. A failure leaves `key`
        // empty, and then data_enc is not looked up either.
        if (packed && MsgPack::precheck(*packed, true)) key = releasedKey(*it, raw, ctx.fileKeyDict);
        const auto dataEnc = key ? blobField(*it, QStringLiteral("data_enc"), raw) : std::nullopt;
        const QString failed = kTag + QStringLiteral("Batch 解密失敗: ") + it.key();
        std::optional<PlainMap> body;
        // A value in dataEnc implies that the key exists, so it can be dereferenced here.
        // openBody() logs its own failures; the else branch logs those of the earlier steps.
        if (dataEnc) body = openBody(*dataEnc, key->first, key->second, failed, failed);
        else logError(failed);
        // A failed item is skipped and the others go on, so the result can hold fewer ids than
        // were requested.
        if (!body) continue;
        ctx.fileKey = key->first;
        ctx.nonce = key->second;
        ctx.encData = std::move(*body);
        ctx.ver = intValue(plainFind(*it, QStringLiteral("ver")));
        if (const PlainValue* ts = plainFind(*it, QStringLiteral("ts_m"))) ctx.tsM = *ts;
        out.insert(it.key(), std::move(ctx));
    }
    // When no item could be decoded the caller gets nothing rather than an empty hash.
    if (out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace DecHelper
