// Push handling of the WebSocket manager: opening, acknowledging and re-posting each push.

#include "Net/WsMgr.h"

#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Net/WsKeys.h"
#include "Platform/AppLogger.h"
#include "Platform/LoadingMgr.h"
#include "Platform/NotificationHub.h"

#include <QScopeGuard>
#include <QVariant>

#include <sodium.h>

namespace {

const QString kDispatchTag = QStringLiteral("🚀 [WS] ");

void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {})
{
    NotificationHub::shared().post(name, object, userInfo);
}

// Gives the decimal text of a signed or an unsigned integer; any other kind gives nothing, so
// callers can tell a wrong type from a number. A text such as "5" is not an integer here.
std::optional<QString> intText(const PlainValue& v)
{
    if (const auto i = v.intPtr()) return QString::number(*i);
    if (const auto u = v.uintPtr()) return QString::number(*u);
    return std::nullopt;
}

// A list of texts, else a list of integers written in decimal, else nothing.
std::optional<QStringList> idList(const PlainValue* v)
{
    // A missing key arrives as a null pointer and ends like a value of the wrong kind: nothing.
    const PlainArray* a = v ? v->arrayPtr() : nullptr;
    if (!a) return std::nullopt;
    QStringList texts;
    bool allTexts = true;
    for (const auto& e : *a) {
        if (const QString* t = e.textPtr()) texts << *t;
        else {
            allTexts = false;
            break;
        }
    }
    // An empty array also returns here, as an empty list and not as nothing; callers that must
    // ignore empty lists have to test for that themselves.
    if (allTexts) return texts;
    QStringList numbers;
    // The second pass starts again at the first element, so kinds are not mixed. The array 5, 7
    // gives "5", "7"; with "a", 5 the first pass stops at 5 and this one at "a", and the result is
    // nothing.
    for (const auto& e : *a) {
        const auto t = intText(e);
        if (!t) return std::nullopt;
        numbers << *t;
    }
    return numbers;
}

// The list as maps when every element is a map, else nothing.
std::optional<PlainRows> mapList(const PlainValue* v)
{
    const PlainArray* a = v ? v->arrayPtr() : nullptr;
    if (!a) return std::nullopt;
    PlainRows rows;
    rows.reserve(a->size());
    for (const auto& e : *a) {
        const PlainMap* m = e.mapPtr();
        // One element of another kind rejects the whole list, so a caller never works on part of
        // it.
        if (!m) return std::nullopt;
        rows.push_back(*m);
    }
    return rows;
}

}  // namespace

// Reads the byte strings under kps.raw straight from the frame, apart from the opened message. A
// frame that does not unpack, or lacks either level, gives an empty list. handleMessage passes the
// result on only after KPS::openReply has succeeded for the same frame.
QList<QByteArray> WsMgr::extractRaw(const QByteArray& frame)
{
    QList<QByteArray> out;
    const auto top = MsgPack::unpack(frame, true);
    if (!top) return out;
    const PlainMap* kps = plainMap(*top, QStringLiteral("kps"));
    if (!kps) return out;
    const PlainArray* raw = plainArray(*kps, QStringLiteral("raw"));
    if (!raw) return out;
    // Elements that are not byte strings are skipped, so positions in the result can differ from
    // those in the frame.
    for (const auto& e : *raw)
        if (const QByteArray* b = e.bytesPtr()) out << *b;
    return out;
}

// Echoes the challenge only when it is a non-empty text. In every other case the pong goes out
// with an empty body, so a ping without a challenge is still answered.
PlainMap WsMgr::makePongBody(const PlainValue* challenge)
{
    const QString* c = challenge ? challenge->textPtr() : nullptr;
    if (c && !c->isEmpty()) return PlainMap{{QStringLiteral("challenge"), *c}};
    return {};
}

// Sorts the pushed entries into the diff's lists without decrypting anything; applyTrustGate must
// run on the result before it is posted.
WsMgr::FileListDiff WsMgr::makeFileListDiff(const PlainMap& body)
{
    FileListDiff d;
    if (const PlainValue* v = plainFind(body, QStringLiteral("list_ver"))) {
        // The version may come as text or as an integer: both "12" and 12 give "12". Another kind
        // leaves listVer empty, which dispatch reads as no version.
        if (const QString* t = v->textPtr()) d.listVer = *t;
        else if (const auto n = intText(*v)) d.listVer = *n;
    }
    if (const auto entries = mapList(plainFind(body, QStringLiteral("list")))) {
        for (const PlainMap& e : *entries) {
            // The presence of data_filekey decides first, whatever the status says: an entry with
            // both data_filekey and status "trash" counts as added.
            if (e.count(QStringLiteral("data_filekey"))) {
                d.added.push_back(e);
                continue;
            }
            const QString status = plainText(e, QStringLiteral("status")).value_or(QStringLiteral("active"));
            if (status == QLatin1String("trash")) {
                // A trashed entry is kept by id alone; without a text id it is dropped and does
                // not fall through to updated.
                if (const auto id = plainText(e, QStringLiteral("id"))) d.trashed << *id;
                continue;
            }
            d.updated.push_back(e);
        }
    }
    if (const PlainArray* del = plainArray(body, QStringLiteral("deleted"))) {
        QStringList ids;
        // The deleted ids are taken all or none, and only as texts. Unlike idList, one integer
        // among them leaves d.deleted empty.
        bool ok = true;
        for (const auto& e : *del) {
            if (const QString* t = e.textPtr()) ids << *t;
            else {
                ok = false;
                break;
            }
        }
        if (ok) d.deleted = ids;
    }
    return d;
}

// Replaces the added and updated rows with their decrypted forms, or gives up the whole diff. Both
// lists must succeed together: if updated fails, the rows already decrypted for added are not used
// either.
void WsMgr::FileListDiff::applyTrustGate()
{
    NetLightEnc& light = NetServices::lightEnc();
    auto [addedOut, addedOk] = light.decryptList(added, 2);
    auto [updatedOut, updatedOk] = light.decryptList(updated, 2);
    if (addedOk && updatedOk) {
        added = std::move(addedOut);
        updated = std::move(updatedOut);
        return;
    }
    logError(QStringLiteral("[WS] trustState 提交失敗，丟棄本次 diff 並改完整重載"));
    // dispatch falls back to a full reload only for an empty diff that has a version, so a missing
    // version gets a filler text here. A version sent by the server is kept.
    if (listVer.isEmpty()) listVer = QStringLiteral("trust-resync");
    // Ids that needed no decryption are cleared too, so listeners do not apply half of a push.
    added.clear();
    updated.clear();
    trashed.clear();
    restored.clear();
    deleted.clear();
}

// Opens one frame and dispatches it, provided the connection it came in on is still the current
// one. The guard is handed to the opening step as well and fails once the manager is gone or
// another connection has taken over.
void WsMgr::handleMessage(const QByteArray& bytes, quint64 connection)
{
    if (!m_socket) return;
    QPointer<WsMgr> self(this);
    const API::SessionGuard guard =
        api().makeSessionGuard([self, connection] { return self && self->isCurrent(connection); });
    LoadingMgr::shared().begin();
    // Ends the loading count on every return below. The lambda captures nothing, so it still works
    // if the manager is destroyed during the call.
    auto done = qScopeGuard([] { LoadingMgr::shared().end(); });
    if (!guard()) return;
    const QList<QByteArray> raw = extractRaw(bytes);
    const KPS::OpenResult opened = KPS::openReply(bytes, guard);
    // Opening may have let the manager or the connection go, so self is tested before any member
    // is touched.
    if (!self || !guard()) return;
    if (opened.ok()) {
        // One message that opens clears the count, so the limit in handleCredentialFailure applies
        // to failures with no good message between them.
        m_credentialErrAttempts = 0;
        dispatch(opened.msg->header, opened.msg->body, raw, false);
        return;
    }
    if (opened.err) handleCredentialFailure(*opened.err);
}

// Lets just two result actions from a nearby session into dispatch. Others, such as app_deleted or
// file_list_updated, are logged and dropped, so they cannot disconnect the manager or change the
// list from here.
void WsMgr::handleNearbyPush(const PlainMap& header, const PlainMap& body, const QList<QByteArray>& raw)
{
    const QString action = plainText(header, QStringLiteral("from")).value_or(QString());
    if (action == QLatin1String("file_req_enc_data") || action == QLatin1String("app_filekey_result")) {
        dispatch(header, body, raw, true);
        return;
    }
    logWarning(kDispatchTag + QStringLiteral("忽略附近會話的推送：") + action);
}

// Routes an opened push by the "from" text of its header. Most branches turn the body into a
// notification; ping, pong, connected and app_deleted also act on the connection itself. viaNearby
// changes nothing but the acknowledgement.
void WsMgr::dispatch(const PlainMap& header, const PlainMap& body, const QList<QByteArray>& raw, bool viaNearby)
{
    const QString action = plainText(header, QStringLiteral("from")).value_or(QStringLiteral("unknown"));
    const auto is = [&](const char* a) { return action == QLatin1String(a); };
    if (!is("ping") && !is("pong") && !is("connected")) logInfo(kDispatchTag + QStringLiteral("動作：") + action);

    // These results are acknowledged before they are handled, and only when they came over the
    // socket. Without a text ack_id no ack is sent.
    if ((is("app_auth_result") || is("file_req_enc_data") || is("app_filekey_result")) && !viaNearby) {
        if (const auto ackId = plainText(body, QStringLiteral("ack_id")))
            send(QStringLiteral("ack"), PlainMap{{QStringLiteral("ack_id"), *ackId}});
    }

    if (is("app_auth_result")) {
        logInfo(kDispatchTag + QStringLiteral("收到 App 授權結果"));
        post(QStringLiteral("WsMgr.appAuthResult"), QVariant::fromValue(body));
    } else if (is("ping")) {
        // A ping with _res "ok" is the answer to our own ping and ends the pong wait. A ping
        // without it comes from the server and must be answered with a pong.
        if (plainText(body, QStringLiteral("_res")) == QStringLiteral("ok")) {
            pongReceived();
        } else {
            send(QStringLiteral("pong"), makePongBody(plainFind(body, QStringLiteral("challenge"))));
        }
        flashPinging();
    } else if (is("pong")) {
        pongReceived();
        flashPinging();
    } else if (is("file_list_updated")) {
        FileListDiff diff = makeFileListDiff(body);
        // The gate has to run before isEmpty() is asked, because a failed decryption empties the
        // lists and turns the push into a reload.
        diff.applyTrustGate();
        if (!diff.isEmpty()) {
            logInfo(kDispatchTag + QStringLiteral("檔案清單: +%1 ~%2 trash:%3 restore:%4 del:%5")
                               .arg(diff.added.size())
                               .arg(diff.updated.size())
                               .arg(diff.trashed.size())
                               .arg(diff.restored.size())
                               .arg(diff.deleted.size()));
            post(QStringLiteral("WsMgr.fileListUpdated"), QVariant::fromValue(diff));
        } else if (!diff.listVer.isEmpty()) {
            logInfo(kDispatchTag + QStringLiteral("檔案清單版本更新 (list_ver: ") + diff.listVer
                    + QStringLiteral(")，清快取觸發完整重新載入"));
            // The list state is reset before the post, so a listener that reloads at once does not
            // start from the old state.
            api().resetFileListState();
            post(QStringLiteral("WsMgr.fileListUpdated"), QVariant::fromValue(diff));
        }
    } else if (is("file_req_enc_data")) {
        DecResult r;
        // A missing status becomes "unknown" and an unusable list becomes no rows, so the result
        // is posted in any case and a waiting listener hears of it.
        r.status = plainText(body, QStringLiteral("status")).value_or(QStringLiteral("unknown"));
        r.list = mapList(plainFind(body, QStringLiteral("list"))).value_or(PlainRows{});
        r.raw = raw;
        post(QStringLiteral("WsMgr.decryptionResultReceived"), QVariant::fromValue(r));
    } else if (is("app_filekey_result")) {
        post(QStringLiteral("WsMgr.appFilekeyResult"), QVariant::fromValue(body),
             QVariantMap{{QStringLiteral("raw"), QVariant::fromValue(raw)}});
    } else if (is("app_updated")) {
        const PlainValue* enc = plainFind(body, QStringLiteral("name_enc"));
        if (enc && enc->isBytes()) {
            // An encrypted name takes precedence. If it cannot be decrypted the push ends here,
            // without falling back to a plain name in the same body.
            const auto name = WsKeys::current().decNameWithAK(*enc->bytesPtr());
            if (!name) {
                logWarning(kDispatchTag + QStringLiteral("app_updated: name_enc 解密失敗（AK 未就緒？）"));
                return;
            }
            post(QStringLiteral("WsMgr.appUpdated"), *name);
        } else if (const auto name = plainText(body, QStringLiteral("name"))) {
            post(QStringLiteral("WsMgr.appUpdated"), *name);
        }
    } else if (is("app_scope_updated")) {
        logInfo(kDispatchTag + QStringLiteral("App 權限範圍更新"));
        api().resetFileListState();
        post(QStringLiteral("WsMgr.appScopeUpdated"));
    } else if (is("app_deleted")) {
        logWarning(kDispatchTag + QStringLiteral("App 被 Safe 刪除"));
        post(QStringLiteral("WsMgr.appDeleted"));
        // Disconnecting clears the token and the reconnect flag, so a reconnect still waiting on
        // the clock does nothing when it fires.
        disconnect();
    } else if (is("share_received")) {
        const PlainValue* c = plainFind(body, QStringLiteral("count"));
        // The count serves the log line only; when it is missing or not an integer, 1 is logged.
        const QString count = (c ? intText(*c) : std::nullopt).value_or(QStringLiteral("1"));
        logInfo(kDispatchTag + QStringLiteral("收到分享請求: ") + count + QStringLiteral(" 個"));
        post(QStringLiteral("WsMgr.shareReceived"));
    } else if (is("share_revoked")) {
        const auto ids = idList(plainFind(body, QStringLiteral("ids")));
        // Only a missing or malformed list stops here; an empty one is still posted, unlike in the
        // share_accepted branch.
        if (!ids) return;
        logInfo(kDispatchTag + QStringLiteral("共享撤銷: %1 個").arg(ids->size()));
        post(QStringLiteral("WsMgr.shareRevoked"), *ids);
    } else if (is("share_perm_updated")) {
        const auto ids = idList(plainFind(body, QStringLiteral("ids")));
        const auto perm = plainText(body, QStringLiteral("perm"));
        if (!ids || !perm) return;
        logInfo(kDispatchTag + QStringLiteral("共享權限更新: %1 個 → ").arg(ids->size()) + *perm);
        post(QStringLiteral("WsMgr.sharePermUpdated"),
             QVariantMap{{QStringLiteral("ids"), *ids}, {QStringLiteral("perm"), *perm}});
    } else if (is("share_accepted") || is("share_rejected")) {
        const QStringList ids = idList(plainFind(body, QStringLiteral("ids"))).value_or(QStringList{});
        // Missing, malformed and empty lists all end here without a notification.
        if (ids.isEmpty()) return;
        const bool accepted = is("share_accepted");
        logInfo(kDispatchTag + (accepted ? QStringLiteral("接收方接受共享: %1 個") : QStringLiteral("接收方拒絕共享: %1 個"))
                           .arg(ids.size()));
        post(accepted ? QStringLiteral("WsMgr.shareAccepted") : QStringLiteral("WsMgr.shareRejected"), ids);
    } else if (is("share_left")) {
        const QStringList ids = idList(plainFind(body, QStringLiteral("file_ids"))).value_or(QStringList{});
        if (ids.isEmpty()) return;
        logInfo(kDispatchTag + QStringLiteral("接收方退出共享: %1 個檔案").arg(ids.size()));
        post(QStringLiteral("WsMgr.shareLeft"), ids);
    } else if (is("share_pending_updated")) {
        const QStringList ids = idList(plainFind(body, QStringLiteral("rejected_ids"))).value_or(QStringList{});
        if (ids.isEmpty()) return;
        logInfo(kDispatchTag + QStringLiteral("待確認共享已被其他裝置處理: %1 個").arg(ids.size()));
        post(QStringLiteral("WsMgr.sharePendingUpdated"), ids);
    } else if (is("connected")) {
        if (!m_currToken || !m_currToken->startsWith(QLatin1String("app."))) return;
        {
            // Runs on its own; the catch-up keeps its single-flight flag.
            auto task = ensureAccountKey();
            Q_UNUSED(task);
        }
        // Set by the reconnect paths and cleared by connect(). Taking the flag down before the
        // post makes each reconnect ask for one catch-up, even if the server sends connected
        // again.
        if (m_reloadOnNextConnect) {
            m_reloadOnNextConnect = false;
            logInfo(kDispatchTag + QStringLiteral("重連成功，通知補拉 file_list"));
            post(QStringLiteral("WsMgr.wsReconnected"));
        }
    } else {
        logWarning(kDispatchTag + QStringLiteral("未處理的 action：") + action);
    }
}

// Fetches the Account Key when the device has none, opens its box, stores it and then announces
// it. Each failure just ends the attempt; the next connected push on an app token starts another.
QCoro::Task<void> WsMgr::ensureAccountKey()
{
    WsKeys& keys = WsKeys::current();
    // The flag is set before the first suspension, so a second connected push during the request
    // returns here.
    if (keys.hasAccountKey() || m_isEnsureAkInFlight) co_return;
    m_isEnsureAkInFlight = true;
    QPointer<WsMgr> self(this);
    logInfo(kDispatchTag + QStringLiteral("輕加密：嘗試補取 AK"));
    const std::optional<QByteArray> box = co_await api().appReqAccountKey();
    // The manager may have been destroyed during the wait. This test must stay ahead of the guard
    // below, which writes to a member.
    if (!self) co_return;
    auto clear = qScopeGuard([this] { m_isEnsureAkInFlight = false; });
    if (!box) {
        logInfo(kDispatchTag + QStringLiteral("輕加密：AK 尚未分發，稍後重試"));
        co_return;
    }
    // The keys object is looked up again after the wait, since another may have been installed
    // meanwhile.
    const QByteArray safePk = WsKeys::current().safeEncPk();
    if (safePk.isEmpty()) {
        logError(kDispatchTag + QStringLiteral("輕加密：無 safeEncPk，無法解封 AK"));
        co_return;
    }
    std::optional<QByteArray> key = WsKeys::current().openAccountKeyBox(*box, safePk);
    if (!key) {
        logError(kDispatchTag + QStringLiteral("輕加密：box_open 失敗"));
        co_return;
    }
    // Wipes the local key on every later exit, success included. It is declared after key and so
    // runs before key is destroyed.
    auto wipe = qScopeGuard([&key] { sodium_memzero(key->data(), std::size_t(key->size())); });
    // Storing comes before setting: if it fails, setAccountKey is not called and accountKeyReady
    // is not posted.
    if (!WsKeys::current().storeAccountKey(*key)) {
        logError(kDispatchTag + QStringLiteral("輕加密：AK 持久化失敗"));
        co_return;
    }
    WsKeys::current().setAccountKey(*key);
    logSuccess(kDispatchTag + QStringLiteral("輕加密：AK 補取成功"));
    post(QStringLiteral("WsMgr.accountKeyReady"));
}
