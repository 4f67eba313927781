/*
 * Holds the secretbox key that seals local data, and recovers it from the AppData record on the
 * server or, when that record has none, creates one and stores it there. startEnsure launches a
 * single task: it obtains the AppData file key from an HTTP reply, a WebSocket push or polling,
 * reads the record, then decrypts or generates the key. Steps resumed after a wait test again that
 * the manager exists and that their Check still holds, because clear() or a changed session makes
 * older work stale. seal and openSealed return nothing until a key is present.
 */
#include "Records/UnlockMgr.h"

#include "Core/AppServices.h"
#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Records/DecHelper.h"
#include "Records/RecordValues.h"

#include <QPointer>

#include <sodium.h>

#include <cmath>

namespace {

const QString kUnlockTag = QStringLiteral("[UnlockMgr] ");

QString statusOf(const PlainMap& m)
{
    // A missing status becomes an empty string, which matches none of the known answers and so
    // ends in the callers' fallback branches.
    return plainText(m, QStringLiteral("status")).value_or(QString());
}

// The reply's raw blobs when "raw" is a list of byte strings only.
QList<QByteArray> strictRaw(const PlainMap& m)
{
    const PlainArray* a = plainArray(m, QStringLiteral("raw"));
    if (!a) return {};
    QList<QByteArray> out;
    for (const PlainValue& v : *a) {
        // One wrong element discards the whole list. Blobs are addressed by position, so skipping
        // it would shift the later ones.
        if (!v.bytesPtr()) return {};
        out << *v.bytesPtr();
    }
    return out;
}

}  // namespace

UnlockMgr::UnlockMgr(API* api, WsMgr* ws, QObject* parent) : QObject(parent), m_api(api), m_ws(ws)
{
    QPointer<UnlockMgr> self(this);
    NotificationHub::shared().observe(QStringLiteral("WsMgr.appFilekeyResult"), this, [self](const Notification& n) {
        // A notification without a map as its object is ignored; a missing "raw" entry simply
        // gives an empty list.
        if (!self || !n.object.canConvert<PlainMap>()) return;
        self->handleFilekeyPush(n.object.value<PlainMap>(), n.userInfo.value(QStringLiteral("raw")).value<QList<QByteArray>>());
    });
}

UnlockMgr::~UnlockMgr()
{
    // Cancelled first, so that a coroutine woken by the next line finds its Check already false.
    // Ending the request releases whoever still waits for a push.
    if (m_ensureTask) m_ensureTask->cancel.cancel();
    endFilekeyRequest(std::nullopt);
}

UnlockMgr& UnlockMgr::shared()
{
    static UnlockMgr* instance = new UnlockMgr();
    return *instance;
}

API& UnlockMgr::api() const
{
    return m_api ? *m_api : API::shared();
}

int UnlockMgr::wsState() const
{
    return int(m_ws ? m_ws->state() : WsMgr::shared().state());
}

CancelToken UnlockMgr::currentCancel() const
{
    // Without a task the caller gets a fresh token that nothing else holds, so its sleeps run
    // their full time.
    return m_ensureTask ? m_ensureTask->cancel : CancelToken();
}

void UnlockMgr::setState(UnlockState s)
{
    // The failure reason is compared as well, so a second failure with another reason is still
    // signalled.
    if (m_state == s && m_state.failure == s.failure) return;
    m_state = s;
    Q_EMIT stateChanged();
}

void UnlockMgr::syncStateWithKey()
{
    // Losing the key moves only an unlocked state back to idle; waiting and failed are left as
    // they are.
    if (hasKey()) setState(UnlockState::unlocked());
    else if (m_state.kind == UnlockState::Kind::unlocked) setState(UnlockState::idle());
}

void UnlockMgr::adoptKeyForTests(const QByteArray& key)
{
    m_unlockKey = SecureBytes(key);
    syncStateWithKey();
}

// ---- the ensure task -----------------------------------------------------------------------

UnlockMgr::Check UnlockMgr::ensureCheck(quint64 generation, std::optional<QString> safeId, bool useDevServer,
                                        QUuid sessionId, std::optional<QString> appId, CancelToken cancel)
{
    // Everything is captured by value: the returned function compares the session, safe, app and
    // server as they were at the start with those of the moment it is called. It is handed down
    // through the whole task and into the API calls, and once clear() has raised the generation it
    // stays false.
    QPointer<UnlockMgr> self(this);
    return [=]() -> bool {
        if (!self || cancel.isCancelled() || self->m_ensureGeneration != generation) return false;
        const AppSessionFields s = AppServices::session();
        return s.isAuthenticated && s.sessionId == sessionId && s.currSafeId == safeId && s.currAppId == appId
               && self->api().useDevServer() == useDevServer;
    };
}

void UnlockMgr::startEnsure(const std::optional<QString>& safeId)
{
    // A finished task also blocks a new start while its record is held. waitForUnlock,
    // retryIfFailed and clear() are what drop it.
    if (hasKey() || m_ensureTask) return;
    const quint64 generation = ++m_ensureGeneration;
    const bool dev = api().useDevServer();
    // Stays `other` unless a later step finds a more exact reason, denied or timeout.
    m_failure = UnlockFailure::other;
    setState(UnlockState::waiting());
    const EnsureTask task;
    // Must be stored before runEnsure is called: the coroutine starts running at once, and
    // currentCancel() reads the token from this member. The copies share one token and one result.
    m_ensureTask = task;
    auto running = runEnsure(task, generation, safeId, dev);  // runs on its own; the record keeps its result
    Q_UNUSED(running);
}

QCoro::Task<void> UnlockMgr::runEnsure(EnsureTask task, quint64 generation, std::optional<QString> safeId,
                                       bool useDevServer)
{
    QPointer<UnlockMgr> self(this);
    if (!self || m_ensureGeneration != generation) {
        task.result.set(false);
        co_return;
    }
    const AppSessionFields session = AppServices::session();
    const Check check = ensureCheck(generation, safeId, useDevServer, session.sessionId, session.currAppId, task.cancel);
    const bool result = co_await recoverOrCreate(check);
    // A superseded task only reports false. The state now belongs to clear() or to a newer task
    // and must not be touched.
    if (!self || m_ensureGeneration != generation || task.cancel.isCancelled()) {
        task.result.set(false);
        co_return;
    }
    // The generation is still ours, but the session, safe, app or server changed meanwhile. A key
    // may already have been adopted for the old session, so everything is cleared before the
    // waiters hear the result.
    if (!check()) {
        logWarning(kUnlockTag + QStringLiteral("復原工作階段已變更，丟棄舊結果"));
        clear();
        task.result.set(false);
        co_return;
    }
    // Only failure sets a state here; on success syncStateWithKey has already done so. Every way
    // out of this coroutine sets the result, as waitForUnlock would otherwise stay suspended.
    if (!result) setState(UnlockState::failedWith(m_failure));
    task.result.set(result);
}

QCoro::Task<bool> UnlockMgr::waitForUnlock(CancelToken cancel)
{
    if (!m_ensureTask) co_return hasKey();
    QPointer<UnlockMgr> self(this);
    const quint64 generation = m_ensureGeneration;
    const EnsureTask task = *m_ensureTask;
    const std::optional<bool> result = co_await task.result.waiter();
    if (!self) co_return false;
    // The finished record is dropped so that a later startEnsure can run, but only if it is still
    // the same task; another waiter may have removed it, or a newer task may have taken its place.
    if (m_ensureTask && m_ensureTask->result == task.result) m_ensureTask.reset();
    // The caller's token is looked at only now, so cancelling does not shorten the wait; it just
    // turns the answer into false.
    co_return m_ensureGeneration == generation && !cancel.isCancelled() && result.value_or(false) && hasKey();
}

void UnlockMgr::retryIfFailed()
{
    if (hasKey() || m_state.kind != UnlockState::Kind::failed) return;
    // Dropping the old record gets startEnsure past its guard. The cached file key and version go
    // too, so that the retry asks the server for both again.
    m_ensureTask.reset();
    m_appFileKeyData.reset();
    m_appDataVer.reset();
    startEnsure(AppServices::session().currSafeId);
}

void UnlockMgr::clear()
{
    m_unlockKey.wipe();
    syncStateWithKey();
    if (m_appFileKeyData) wipeByteArray(m_appFileKeyData->fileKey);
    m_appFileKeyData.reset();
    m_appDataVer.reset();
    if (m_appDataFileId) {
        m_appDataFileId.reset();
        Q_EMIT appDataFileIdChanged();
    }
    // From here on each Check made earlier answers false, even before its token is cancelled.
    ++m_ensureGeneration;
    const std::optional<EnsureTask> task = std::exchange(m_ensureTask, std::nullopt);
    m_failure = UnlockFailure::other;
    setState(UnlockState::idle());
    endFilekeyRequest(std::nullopt);
    logInfo(kUnlockTag + QStringLiteral("已清除 unlockKey 和 AppData filekey 快取"));
    // Last: cancelling resumes the task's sleeps at once, which must find the manager cleared.
    if (task) task->cancel.cancel();
}

QCoro::Task<bool> UnlockMgr::recoverOrCreate(Check check)
{
    if (!check()) co_return false;
    if (hasKey()) co_return true;
    QPointer<UnlockMgr> self(this);
    const FetchOutcome outcome = co_await fetchAppData(check);
    if (!self) co_return false;
    switch (outcome) {
    case FetchOutcome::keyRestored: co_return true;
    // The one outcome that may create a key. A failed read must not lead here, since a stored key
    // could exist that was merely out of reach.
    case FetchOutcome::keyMissing:
        if (!check()) co_return false;
        logInfo(kUnlockTag + QStringLiteral("AppData 無 unlockKey，重新產生"));
        co_await generateAndStoreKey(check);
        // generateAndStoreKey returns no result; the presence of the key tells whether it was
        // stored and adopted.
        co_return self && check() && hasKey();
    case FetchOutcome::readFailed: break;
    }
    logWarning(kUnlockTag + QStringLiteral("unlockKey 復原失敗，暫無法使用本機快取"));
    co_return false;
}

// ---- the AppData file key ------------------------------------------------------------------

QCoro::Task<void> UnlockMgr::waitWhileWsConnecting(CancelToken cancel)
{
    QPointer<UnlockMgr> self(this);
    // Waits at most wsConnectingSteps times wsConnectingStepMs and then goes on whatever the
    // state. Giving the socket this time matters because obtainAppDataFileKey waits for a push
    // only when connected and otherwise has to poll.
    for (int i = 0; i < wsConnectingSteps; ++i) {
        if (!self || wsState() != int(WsState::connecting)) co_return;
        if (!co_await sleepFor(wsConnectingStepMs, cancel)) co_return;
    }
}

QCoro::Task<std::optional<UnlockMgr::FileKeyData>> UnlockMgr::obtainAppDataFileKey(Check check)
{
    if (!check()) co_return std::nullopt;
    if (m_appFileKeyData) co_return m_appFileKeyData;
    QPointer<UnlockMgr> self(this);
    const CancelToken cancel = currentCancel();
    co_await waitWhileWsConnecting(cancel);
    if (!self || !check()) co_return std::nullopt;
    // Opened before the HTTP call because the push can overtake the reply. handleFilekeyPush
    // ignores pushes while no request is active, and keeps one that comes before anyone waits.
    const QUuid owner = beginFilekeyRequest(check);
    const API::RequestOutcome out = co_await api().appReqFilekey(check);
    if (!self) co_return std::nullopt;
    std::optional<FileKeyData> result;
    if (!check()) {
        // dropped
    } else if (!out.ok()) {
        logError(kUnlockTag + QStringLiteral("app_req_filekey 請求失敗"));
    } else if (const QString status = statusOf(out.value()); status == QLatin1String("done")) {
        result = extractAppDataFileKey(out.value());
    } else if (status == QLatin1String("denied")) {
        m_failure = UnlockFailure::denied;
        logWarning(kUnlockTag + QStringLiteral("Safe 拒絕 AppData filekey 請求"));
    } else if (status == QLatin1String("safe_auth_required")) {
        // With a live socket the answer comes as a push, and a wait that runs out is followed by a
        // single HTTP attempt in case the push was lost. Without one, polling gets its full number
        // of attempts.
        if (wsState() == int(WsState::connected)) {
            const std::optional<PlainMap> push = co_await waitForFilekeyPush();
            if (!self) co_return std::nullopt;
            if (!check()) {
                // dropped
            } else if (!push) {
                logWarning(kUnlockTag + QStringLiteral("WS 等待 AppData filekey 超時，執行一次 HTTP 確認"));
                result = co_await pollFilekeyOverHttp(1, check, cancel);
            } else {
                result = fileKeyFromPush(*push);
            }
        } else {
            result = co_await pollFilekeyOverHttp(pollAttempts, check, cancel);
        }
        if (!self) co_return std::nullopt;
    } else {
        logError(kUnlockTag + QStringLiteral("app_req_filekey 回傳未知狀態"));
    }
    // Passing the owner leaves a newer request alone if one has replaced this one during the
    // waits.
    endFilekeyRequest(owner);
    co_return result;
}

std::optional<UnlockMgr::FileKeyData> UnlockMgr::fileKeyFromPush(const PlainMap& push)
{
    const QString status = statusOf(push);
    if (status == QLatin1String("done")) return extractAppDataFileKey(push);
    if (status == QLatin1String("denied")) {
        // Recorded so that runEnsure can report the refusal as the reason of the failed state.
        m_failure = UnlockFailure::denied;
        logWarning(kUnlockTag + QStringLiteral("Safe 拒絕 AppData filekey 請求"));
        return std::nullopt;
    }
    logError(kUnlockTag + QStringLiteral("app_filekey_result 狀態無效"));
    return std::nullopt;
}

QCoro::Task<std::optional<PlainMap>> UnlockMgr::waitForFilekeyPush()
{
    // The push arrived while the HTTP reply was still under way; it is handed out once and then
    // forgotten.
    if (m_pendingFilekeyPush) co_return std::exchange(m_pendingFilekeyPush, std::nullopt);
    const OneShot<PlainMap> waiter;
    m_filekeyPushWaiter = waiter;
    // Remembered for the timer: should it fire after another request has begun, the owners differ
    // and the new waiter is left in peace.
    const std::optional<QUuid> owner = m_filekeyReqOwner;
    QPointer<UnlockMgr> self(this);
    m_filekeyTimeout = Clock::shared().schedule(pushWaitMs, [self, owner] {
        if (!self) return;
        self->m_filekeyTimeout.reset();
        if (self->m_filekeyReqOwner != owner || !self->m_filekeyPushWaiter) return;
        // The member is emptied before firing, so a waiter cannot be fired a second time by a late
        // push or by endFilekeyRequest.
        std::exchange(self->m_filekeyPushWaiter, std::nullopt)->fire(std::nullopt);
    });
    co_return co_await waiter;
}

void UnlockMgr::handleFilekeyPush(const PlainMap& body, const QList<QByteArray>& raw)
{
    if (!m_filekeyReqActive) return;
    // The request belongs to a session that is gone. Ending it wakes the waiter with nothing, and
    // the push is dropped.
    if (!m_filekeyReqGuard || !m_filekeyReqGuard()) {
        endFilekeyRequest(std::nullopt);
        return;
    }
    PlainMap push = body;
    // Binary parts travel beside the body. Putting them under "raw" gives the push the shape of an
    // HTTP reply, so extractAppDataFileKey can read both; an empty list leaves the body's own
    // "raw" in place.
    if (!raw.isEmpty()) {
        PlainArray blobs;
        for (const QByteArray& b : raw) blobs.emplace_back(b);
        push[QStringLiteral("raw")] = std::move(blobs);
    }
    if (m_filekeyTimeout) Clock::shared().cancel(*std::exchange(m_filekeyTimeout, std::nullopt));
    // With nobody waiting yet, the push is kept for waitForFilekeyPush; a second one before that
    // replaces the first.
    if (m_filekeyPushWaiter) std::exchange(m_filekeyPushWaiter, std::nullopt)->fire(std::move(push));
    else m_pendingFilekeyPush = std::move(push);
}

QCoro::Task<std::optional<UnlockMgr::FileKeyData>> UnlockMgr::pollFilekeyOverHttp(int attempts, Check check,
                                                                                  CancelToken cancel)
{
    QPointer<UnlockMgr> self(this);
    attempts = std::max(attempts, 1);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // Sleeps before asking, as the caller has only just been told that authorisation is
        // pending. Three attempts thus mean three sleeps and three requests, with the timeout
        // declared right after the third answer.
        const bool slept = co_await sleepFor(pollIntervalMs, cancel);
        if (!self || !slept || !check()) co_return std::nullopt;
        const API::RequestOutcome out = co_await api().appReqFilekey(check);
        if (!self || !check()) co_return std::nullopt;
        // A failed request gives an empty status and so counts as "not yet": it uses up an attempt
        // but does not end the polling.
        const QString status = out.ok() ? statusOf(out.value()) : QString();
        if (status == QLatin1String("done")) {
            logSuccess(kUnlockTag + QStringLiteral("HTTP fallback 成功（attempt %1）").arg(attempt));
            co_return extractAppDataFileKey(out.value());
        }
        if (status == QLatin1String("denied")) {
            m_failure = UnlockFailure::denied;
            logWarning(kUnlockTag + QStringLiteral("Safe 拒絕 AppData filekey 請求"));
            co_return std::nullopt;
        }
        if (attempt == attempts) {
            m_failure = UnlockFailure::timeout;
            logError(kUnlockTag + QStringLiteral("AppData filekey HTTP fallback 超時"));
            co_return std::nullopt;
        }
        if (!check()) co_return std::nullopt;
    }
    co_return std::nullopt;
}

QUuid UnlockMgr::beginFilekeyRequest(Check check)
{
    // Only one request can be open at a time; a waiter left from the previous one is woken with
    // nothing.
    endFilekeyRequest(std::nullopt);
    const QUuid owner = QUuid::createUuid();
    m_filekeyReqOwner = owner;
    m_filekeyReqGuard = std::move(check);
    m_filekeyReqActive = true;
    return owner;
}

void UnlockMgr::endFilekeyRequest(const std::optional<QUuid>& owner)
{
    // With an owner only that request is ended; without one, whichever is open.
    if (owner && m_filekeyReqOwner != owner) return;
    m_filekeyReqActive = false;
    m_filekeyReqOwner.reset();
    m_filekeyReqGuard = {};
    m_pendingFilekeyPush.reset();
    if (m_filekeyTimeout) Clock::shared().cancel(*std::exchange(m_filekeyTimeout, std::nullopt));
    // Fired last, when the other request fields are already reset, so a coroutine it resumes does
    // not meet half-cleared state.
    if (m_filekeyPushWaiter) std::exchange(m_filekeyPushWaiter, std::nullopt)->fire(std::nullopt);
}

std::optional<UnlockMgr::FileKeyData> UnlockMgr::extractAppDataFileKey(const PlainMap& map)
{
    const auto fail = [] {
        logError(kUnlockTag + QStringLiteral("提取 AppData filekey 失敗"));
        return std::nullopt;
    };
    const auto entry = DecHelper::blobField(map, QStringLiteral("data_filekey"), strictRaw(map));
    if (!entry) return fail();
    // The blob is itself a MessagePack map holding the wrapped file key together with the nonce
    // for the data.
    const auto record = MsgPack::unpack(*entry, true);
    if (!record) return fail();
    auto key = FileKeyMgr::shared().unwrapDataFilekey(*record);
    if (!key) return fail();
    const PlainValue* nonce = plainFind(*record, QStringLiteral("nonceForData"));
    // The nonce may stand under either field name; the long one is tried first.
    if (!nonce) nonce = plainFind(*record, QStringLiteral("nd"));
    if (!nonce || !nonce->bytesPtr()) {
        // The key is already unwrapped at this point and will not be kept, so it is wiped before
        // giving up.
        wipeByteArray(*key);
        return fail();
    }
    // A replaced key is wiped before its successor takes the slot. The cached pair lets
    // storeUnlockKey run later without a second request.
    if (m_appFileKeyData) wipeByteArray(m_appFileKeyData->fileKey);
    m_appFileKeyData = FileKeyData{*key, *nonce->bytesPtr()};
    logSuccess(kUnlockTag + QStringLiteral("AppData filekey 已取得並快取"));
    return m_appFileKeyData;
}

// ---- the AppData record --------------------------------------------------------------------

std::optional<qint64> UnlockMgr::parseVer(const PlainValue* value)
{
    if (!value) return std::nullopt;
    // Integers are taken as they are, finite floating-point numbers are truncated (7.9 gives 7)
    // and text must be a decimal number. The bound of 9.2e18 lies just under 2^63, so the cast
    // cannot overflow.
    if (auto i = value->toInt64()) return i;
    if (const double* d = value->doublePtr(); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) return qint64(*d);
    if (const float* f = value->floatPtr(); f && std::isfinite(*f) && std::fabs(*f) < 9.2e18f) return qint64(*f);
    if (const QString* t = value->textPtr()) return decimalInt64(*t);
    return std::nullopt;
}

void UnlockMgr::setAppDataFileId(const PlainValue* value)
{
    std::optional<QString> id;
    if (value && value->textPtr()) id = *value->textPtr();
    else if (value && value->toInt64()) id = QString::number(*value->toInt64());
    // A missing or unusable value keeps the id already known, and the signal is sent only for a
    // real change. The number 42 and the text "42" give the same id.
    if (!id || id == m_appDataFileId) return;
    m_appDataFileId = id;
    Q_EMIT appDataFileIdChanged();
}

QCoro::Task<UnlockMgr::FetchOutcome> UnlockMgr::fetchAppData(Check check)
{
    QPointer<UnlockMgr> self(this);
    const std::optional<FileKeyData> pair = co_await obtainAppDataFileKey(check);
    // Each doubtful end of this function is readFailed, not keyMissing, because recoverOrCreate
    // answers keyMissing by writing a new key.
    if (!self || !pair || !check()) co_return FetchOutcome::readFailed;
    const API::RequestOutcome out = co_await api().appGetData(check);
    if (!self || !check()) co_return FetchOutcome::readFailed;
    if (!out.ok()) {
        logError(kUnlockTag + QStringLiteral("app_get_data 失敗"));
        co_return FetchOutcome::readFailed;
    }
    const PlainMap& reply = out.value();
    const auto version = parseVer(plainFind(reply, QStringLiteral("ver")));
    // The version is required even though reading the key does not use it: storeUnlockKey sends it
    // along with a write and refuses to work without one.
    if (!version) {
        logError(kUnlockTag + QStringLiteral("app_get_data 缺少 ver"));
        co_return FetchOutcome::readFailed;
    }
    m_appDataVer = version;
    setAppDataFileId(plainFind(reply, QStringLiteral("file_id")));

    // Only an absent or empty field means "no key yet". A field that is there but unreadable
    // (an index outside the blobs, a value of another type) fails the read: taking it for a
    // missing key would write a new key over the stored one and strand every sealed file.
    QByteArray blob;
    const PlainValue* inline_ = plainFind(reply, QStringLiteral("data_encrypted"));
    const PlainValue* index = plainFind(reply, QStringLiteral("data_encrypted__"));
    // Bytes given directly in the field win over an index into the raw blobs. If the field is null
    // and there is no index, the blob stays empty and counts as a missing key.
    if (inline_ && inline_->bytesPtr()) {
        blob = *inline_->bytesPtr();
    } else if (index) {
        const auto b = DecHelper::blobField(reply, QStringLiteral("data_encrypted"), strictRaw(reply));
        if (!b) {
            logError(kUnlockTag + QStringLiteral("AppData data_encrypted__ 無效（%1），不視為缺少 unlockKey").arg(plainDebugText(*index)));
            co_return FetchOutcome::readFailed;
        }
        blob = *b;
    } else if (inline_ && !inline_->isNull()) {
        logError(kUnlockTag + QStringLiteral("AppData data_encrypted 型別無效：") + inline_->typeName());
        co_return FetchOutcome::readFailed;
    }
    if (blob.isEmpty()) {
        logInfo(kUnlockTag + QStringLiteral("AppData 尚無 unlockKey"));
        co_return FetchOutcome::keyMissing;
    }
    auto key = FileKeyMgr::shared().decryptData(blob, pair->fileKey, pair->nonce);
    // A blob that does not open, or opens to anything but 32 bytes, is an unreadable key and not
    // an absent one. The wrong-sized plaintext is wiped as well.
    if (!key || key->size() != 32) {
        if (key) wipeByteArray(*key);
        logError(kUnlockTag + QStringLiteral("AppData unlockKey 解密失敗或長度不符"));
        co_return FetchOutcome::readFailed;
    }
    if (!check()) {
        wipeByteArray(*key);
        co_return FetchOutcome::readFailed;
    }
    m_unlockKey = SecureBytes(*key);
    // SecureBytes now holds the key, so the plain working copy is wiped at once.
    wipeByteArray(*key);
    syncStateWithKey();
    logSuccess(kUnlockTag + QStringLiteral("unlockKey 已從 AppData 復原"));
    co_return FetchOutcome::keyRestored;
}

QCoro::Task<void> UnlockMgr::generateAndStoreKey(Check check)
{
    QPointer<UnlockMgr> self(this);
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(key.data()));
    // Stored first and adopted only after the server has accepted it. Adopting it earlier could
    // seal files with a key that no later run could recover.
    const bool stored = co_await storeUnlockKey(key, check);
    if (!self) {
        wipeByteArray(key);
        co_return;
    }
    if (stored && check()) {
        m_unlockKey = SecureBytes(key);
        syncStateWithKey();
        logInfo(kUnlockTag + QStringLiteral("unlockKey 已產生並持久化到 AppData"));
    } else if (stored) {
        logInfo(kUnlockTag + QStringLiteral("AppData 已寫入，但目前復原世代已失效"));
    } else {
        logWarning(kUnlockTag + QStringLiteral("unlockKey 未寫入 AppData，本次候選已丟棄"));
    }
    wipeByteArray(key);
}

QCoro::Task<bool> UnlockMgr::storeUnlockKey(QByteArray key, Check check)
{
    if (!check()) co_return false;
    // Set by fetchAppData and dropped after a failed write, so a key is written only on top of a
    // version that was really read.
    if (!m_appDataVer) {
        logError(kUnlockTag + QStringLiteral("缺少 AppData ver，拒絕寫入 unlockKey"));
        co_return false;
    }
    QPointer<UnlockMgr> self(this);
    // Usually answered from the cache that fetchAppData filled a moment before.
    const std::optional<FileKeyData> pair = co_await obtainAppDataFileKey(check);
    if (!self) co_return false;
    if (!pair || !check()) {
        logError(kUnlockTag + QStringLiteral("無法取得 AppData filekey，跳過伺服器端儲存"));
        co_return false;
    }
    const auto sealed = FileKeyMgr::shared().encryptData(key, pair->fileKey);
    // Wipes this function's own parameter; the caller still has its copy to adopt or wipe.
    wipeByteArray(key);
    if (!sealed) {
        logError(kUnlockTag + QStringLiteral("unlockKey 加密失敗"));
        co_return false;
    }
    const API::RequestOutcome out = co_await api().appSetData(*sealed, *m_appDataVer, check);
    if (!self || !check()) co_return false;
    if (!out.ok()) {
        // The refusal may mean that the record has changed since it was read. Without a version
        // the next write is refused until the record is fetched again, which protects a key stored
        // there meanwhile.
        m_appDataVer.reset();
        logWarning(kUnlockTag + QStringLiteral("AppData 寫入失敗，拒絕覆蓋；下次重新讀取"));
        logError(kUnlockTag + QStringLiteral("app_set_data 失敗: ") + out.error().textForm());
        co_return false;
    }
    const auto version = parseVer(plainFind(out.value(), QStringLiteral("ver")));
    // The write went through, but its version is unknown, so the candidate is not adopted; a later
    // read of the record can find the key.
    if (!version) {
        m_appDataVer.reset();
        logError(kUnlockTag + QStringLiteral("app_set_data 缺少新 ver"));
        co_return false;
    }
    m_appDataVer = version;
    setAppDataFileId(plainFind(out.value(), QStringLiteral("file_id")));
    logSuccess(kUnlockTag + QStringLiteral("unlockKey 已存到 AppData"));
    co_return true;
}

// ---- sealing -------------------------------------------------------------------------------

std::optional<QByteArray> UnlockMgr::seal(const QByteArray& bytes) const
{
    if (m_unlockKey.isEmpty()) return std::nullopt;
    // Layout: 24-byte nonce, 16-byte authentication tag, then the ciphertext, so 5 bytes of input
    // give 45.
    QByteArray out(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + bytes.size(), Qt::Uninitialized);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // A fresh random nonce for each call, as secretbox must not see the same nonce twice under one
    // key. It is stored in front because opening needs it.
    randombytes_buf(o, crypto_secretbox_NONCEBYTES);
    // The size is tested before the call, since libsodium reads a full key from the pointer
    // without knowing its length.
    if (m_unlockKey.size() != crypto_secretbox_KEYBYTES
        || crypto_secretbox_easy(o + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 quint64(bytes.size()), o, m_unlockKey.data())
               != 0) {
        logError(kUnlockTag + QStringLiteral("secretbox 加密失敗"));
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> UnlockMgr::openSealed(const QByteArray& sealed) const
{
    if (m_unlockKey.isEmpty() || sealed.size() <= qsizetype(crypto_secretbox_NONCEBYTES)) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.constData());
    const qsizetype boxLen = sealed.size() - qsizetype(crypto_secretbox_NONCEBYTES);
    // Clamped because the length is validated only below: 30 sealed bytes leave a box of 6,
    // shorter than the tag, and the size would be negative. A sealed 45 bytes leave a box of 21
    // and 5 bytes of plaintext; exactly 40 open to an empty array.
    QByteArray out(std::max<qsizetype>(boxLen - qsizetype(crypto_secretbox_MACBYTES), 0), Qt::Uninitialized);
    // Beyond the sizes, opening fails when the tag does not match, that is with another key or
    // altered bytes, and no plaintext is returned.
    if (boxLen < qsizetype(crypto_secretbox_MACBYTES) || m_unlockKey.size() != crypto_secretbox_KEYBYTES
        || crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), s + crypto_secretbox_NONCEBYTES,
                                      quint64(boxLen), s, m_unlockKey.data())
               != 0) {
        logError(kUnlockTag + QStringLiteral("secretbox 解密失敗"));
        return std::nullopt;
    }
    return out;
}

#include "moc_UnlockMgr.cpp"
