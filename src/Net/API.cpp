/*
 * Sends actions to the server as sealed requests and turns the replies into outcomes, banners,
 * resends or a logout. sendLocked() takes a snapshot of the session, queues for the request lock
 * and sets one deadline; request() then tries the nearby road, or does the handshake, seals the
 * parameters and posts them. handleReply() peels the reply from the outside in, and
 * handleServerError() sorts error maps by code and by whether their seal was verified. errorTail()
 * resends by calling sendLocked() again with a higher attempt count, under the lock already held.
 * The rest keeps server choice and cached file list.
 */
#include "Net/API.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Core/ServerConfig.h"
#include "Net/KPS.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Platform/LoadingMgr.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>

#include <sodium.h>

#include <algorithm>

namespace {

const QString kSigFailed = QStringLiteral("Server signature verification failed. Data may be compromised.");
const QString kInvalidFormat = QStringLiteral("Server returned invalid response format.");
const QString kConnFailed = QStringLiteral("Connection establishment failed. Please try again.");
const QString kUnreachable = QStringLiteral("Unable to reach server. Please check your internet connection.");
const QString kFormatError = QStringLiteral("Server response format error.");
const QString kKeyMismatch = QStringLiteral("Encryption key mismatch. Please use recovery to restore your account.");
const QString kServerError = QStringLiteral("Server error. Please try again later.");
const QString kBusy = QStringLiteral("Server is busy. Please try again later.");

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// Decodes a server key text: base64 of a non-empty key, or nothing.
std::optional<QByteArray> decodeServerKey(const QString& text)
{
    // Without the abort option Qt skips characters that are not base64 and decodes the rest, which
    // would turn a damaged key text into different key bytes.
    auto r = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (r.decodingStatus != QByteArray::Base64DecodingStatus::Ok || r.decoded.isEmpty()) return std::nullopt;
    return r.decoded;
}

// Opens a server box to this device: {"header": map, "body": map}, or nothing.
std::optional<std::pair<PlainMap, PlainMap>> openServerBox(const QByteArray& box, const QByteArray& nonce,
                                                          const QString& serverEncPkText)
{
    auto serverPk = decodeServerKey(serverEncPkText);
    auto sk = NetServices::deviceKeys().encSk();
    // Declared before the first return, so the early exits below also pass through the zeroing.
    auto wipe = qScopeGuard([&] {
        if (sk) sodium_memzero(sk->data(), std::size_t(sk->size()));
    });
    // libsodium takes bare pointers for the keys and the nonce and reads fixed lengths from them,
    // so the sizes must be right before the call. The lower bound on the box also keeps the
    // plaintext size from going negative: 16 bytes of MAC alone give 0 bytes of plaintext, while
    // 15 would give -1.
    if (!serverPk || !sk || serverPk->size() != crypto_box_PUBLICKEYBYTES || sk->size() != crypto_box_SECRETKEYBYTES
        || nonce.size() != crypto_box_NONCEBYTES || box.size() < int(crypto_box_MACBYTES))
        return std::nullopt;
    QByteArray plain(box.size() - int(crypto_box_MACBYTES), '\0');
    if (crypto_box_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                             reinterpret_cast<const unsigned char*>(box.constData()), quint64(box.size()),
                             reinterpret_cast<const unsigned char*>(nonce.constData()),
                             reinterpret_cast<const unsigned char*>(serverPk->constData()),
                             reinterpret_cast<const unsigned char*>(sk->constData()))
        != 0)
        return std::nullopt;
    auto map = MsgPack::unpack(plain, true);
    // Zeroed before the unpacked map is looked at, so a failed unpack clears the plaintext too.
    sodium_memzero(plain.data(), std::size_t(plain.size()));
    if (!map) return std::nullopt;
    const PlainMap* header = plainMap(*map, QStringLiteral("header"));
    const PlainMap* body = plainMap(*map, QStringLiteral("body"));
    if (!header || !body) return std::nullopt;
    // header and body point into the local map, so the pair has to take copies.
    return std::make_pair(*header, *body);
}

// ---- state and configuration -------------------------------------------------------------

API::API()
{
    // The server choice survives restarts; the first run writes the key.
    UserDefaults& d = UserDefaults::shared();
    const bool dev = d.contains(useDevServerKey) ? d.boolValue(useDevServerKey, false) : false;
    setUseDevServer(dev);
}

API::~API() = default;

API& API::shared()
{
    // Built once, by whichever thread asks first, then moved to the application's thread so that
    // queued calls to it run there. Without a QCoreApplication at that moment it stays with the
    // creating thread. The object is not deleted.
    static API* instance = [] {
        auto* api = new API();
        if (QCoreApplication::instance()) api->moveToThread(QCoreApplication::instance()->thread());
        return api;
    }();
    return *instance;
}

void API::setUseDevServer(bool v)
{
    // Compared before the assignment. The setting is stored even when it is unchanged, which is
    // how the first run writes its key, but the signal goes out only on a real change.
    const bool changed = m_useDevServer != v;
    m_useDevServer = v;
    UserDefaults::shared().set(useDevServerKey, v);
    logInfo(QStringLiteral("[API] 已切換伺服器：") + (v ? QStringLiteral("DEV") : QStringLiteral("PROD")));
    if (changed) Q_EMIT useDevServerChanged(v);
}

void API::setHttpConnected(bool v)
{
    if (m_isHttpConnected == v) return;
    m_isHttpConnected = v;
    Q_EMIT isHttpConnectedChanged(v);
}

QUrl API::baseUrl() const
{
    const auto env = m_useDevServer ? ServerConfig::Env::dev : ServerConfig::Env::prod;
    return QUrl(ServerConfig::endpoint(env).baseUrl);
}

QUrl API::endpointUrl(const QString& path) const
{
    // The path is appended as a path component: ".../v3" + "/" gives ".../v3/".
    QUrl url = baseUrl();
    // mid(1) drops the leading slash that `path` must have: base path "/v3" with "/app" gives
    // "/v3/app", while "app" would lose its first letter.
    QString p = url.path();
    if (!p.endsWith(u'/')) p += u'/';
    p += path.mid(1);
    url.setPath(p);
    return url;
}

std::optional<QUrl> API::faviconUrl(const QString& domain) const
{
    // StrictMode rejects text that a URL cannot hold, such as a space, instead of repairing it, so
    // such a domain gives nothing.
    const QUrl url(baseUrl().toString() + QStringLiteral("/favicon?domain=") + domain, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

QString API::appVersion()
{
    return AppServices::appVersion();
}

std::pair<QString, QString> API::serverPublicKeys() const
{
    // Both keys come from one endpoint, so they always match each other. The order is encryption
    // key first, signing key second, and handleReply() unpacks the pair by that position.
    const ServerEndpoint e =
        ServerConfig::endpoint(m_useDevServer ? ServerConfig::Env::dev : ServerConfig::Env::prod);
    return {e.encPk, e.signPk};
}

std::optional<PlainRows> API::cachedFullList() const
{
    if (!m_cachedFullList) return std::nullopt;
    return m_cachedFullList->unpack();
}

void API::setCachedFullList(const std::optional<PlainRows>& list)
{
    if (list) m_cachedFullList.emplace(*list);
    else m_cachedFullList.reset();
}

void API::resetFileListState()
{
    m_currListVer.reset();
    m_hasInitialFileListLoaded = false;
    m_cachedFullList.reset();
    // Changes on each reset, so code that kept an earlier value across a wait can tell that the
    // state was reset meanwhile.
    ++m_fileListStateGen;
}

std::optional<QString> API::connectionToken() const
{
    // Id type and numeric id joined by a dot: type "x" with id 42 gives "x.42". There is no token
    // until a numeric id exists.
    const NetDeviceKeys& k = NetServices::deviceKeys();
    const auto n = k.numericId();
    if (!n) return std::nullopt;
    return k.idType() + u'.' + *n;
}

API::SessionGuard API::makeSessionGuard(SessionGuard callerCheck, CancelToken cancel)
{
    // The values are copied now and compared with the live ones each time the returned check runs.
    // A request can thus notice, after any wait, that the server, session, account or keys are no
    // longer those it started with. The QPointer lets the check fail instead of touching a
    // destroyed API.
    QPointer<API> self(this);
    const bool dev = m_useDevServer;
    const AppSessionFields session = AppServices::session();
    const NetDeviceKeys& keys = NetServices::deviceKeys();
    const QString idType = keys.idType();
    const std::optional<QString> token = connectionToken();
    const std::optional<QByteArray> encPk = keys.encPk();
    const std::optional<QByteArray> signPk = keys.signPk();
    return [=]() -> bool {
        if (!self) return false;
        if (cancel.isCancelled()) return false;
        if (self->m_useDevServer != dev) return false;
        const AppSessionFields now = AppServices::session();
        if (now.sessionId != session.sessionId) return false;
        if (now.currAppId != session.currAppId) return false;
        if (now.currSafeId != session.currSafeId) return false;
        if (now.isAuthenticated != session.isAuthenticated) return false;
        const NetDeviceKeys& k = NetServices::deviceKeys();
        if (k.idType() != idType) return false;
        // A snapshot taken without an id accepts one that appears later, since request() can start
        // without an id and reads it after the handshake. Once a token was in the snapshot, losing
        // or changing the id fails the check.
        if (token) {
            const auto n = k.numericId();
            if (!n || k.idType() + u'.' + *n != *token) return false;
        }
        if (k.encPk() != encPk) return false;
        if (k.signPk() != signPk) return false;
        // On a resend the caller's check is the guard of the attempt before, so the checks nest
        // and the first attempt's conditions still apply.
        return callerCheck ? callerCheck() : true;
    };
}

// ---- the pipeline ------------------------------------------------------------------------

QCoro::Task<API::RequestOutcome> API::sendLocked(RequestOptions o, SessionGuard callerCheck)
{
    // Taken before the wait for the lock, so a change of session while queued ends the request
    // instead of sending it under the new session. It holds the caller's own token, not the
    // deadline's.
    const SessionGuard guard = makeSessionGuard(std::move(callerCheck), o.cancel);
    if (!guard()) co_return APIErr::aborted();
    o.guard = guard;
    // Attempt 0 is the call from outside. Acquiring the lock again for attempt 1 would wait for a
    // holder that is itself waiting for this call.
    if (o.attempt >= 1) {
        // Resends and the nested ping run inside the request that holds the lock.
        co_return co_await request(std::move(o));
    }
    // One time-out for the whole action: the wait for the lock behind other requests, the
    // handshake, the sending and any resends together end within it, so that time-outs never
    // stack up behind one another. The caller's own cancellation still ends it as before.
    const CancelToken callerCancel = o.cancel;
    const auto deadline = std::make_shared<ActionDeadline>();
    // Forwards the caller's cancellation to the deadline's token. The link is removed again at the
    // end, so that a long-lived caller token does not gather a callback per request.
    const int link = callerCancel.onCancel([token = deadline->token] { token.cancel(); });
    deadline->arm(requestTimeoutMs);
    // From here on the steps watch a single token, which fires for the time-out and for the caller
    // alike. callerCancel and deadline->expired keep the two causes apart for the check at the
    // end.
    o.cancel = deadline->token;
    o.deadline = deadline;
    // Copied because o is moved into request() and both are still needed for reporting a time-out.
    const bool quiet = o.quiet;
    const QString action = o.action;
    // This result stands when the deadline or the caller ends the wait for the lock. In that case
    // nothing was acquired, so only the branch below may release.
    RequestOutcome out = APIErr::network(timedOutDescription());
    if (co_await m_requestLock.acquireUnless(deadline->token)) {
        out = co_await request(std::move(o));
        m_requestLock.release();
    }
    deadline->disarm();
    callerCancel.removeCallback(link);
    // Comes before the time-out report: a caller that cancelled, or a session that has changed,
    // gets "aborted" with no banner and no mark against the server.
    if (!guard()) co_return APIErr::aborted();
    // A time-out reaches fetchData() as a cancellation, which request() returns without a banner.
    // It is therefore reported here, and it replaces whatever outcome the interrupted step gave.
    if (*deadline->expired && !callerCancel.isCancelled()) {
        // Nothing came back in time: the server counts as unreachable at once.
        logError(QStringLiteral("[API] 請求逾時：") + action);
        NetServices::nearby().noteServerFailure();
        NetServices::connection().noteServerUnanswered();
        if (!quiet) showDangerBanner(kUnreachable);
        co_return APIErr::network(timedOutDescription());
    }
    co_return out;
}

QCoro::Task<API::RequestOutcome> API::request(RequestOptions o)
{
    // A request without a guard passes. The check is repeated after waits, because the session can
    // change during any co_await.
    const auto guardOk = [&o] { return !o.guard || o.guard(); };
    if (!guardOk()) co_return APIErr::aborted();

    QString line = QStringLiteral("[API] 📡 ") + o.action;
    if (o.attempt >= 1) line += QStringLiteral("（重試：%1）").arg(o.attempt);
    logInfo(line);

    // Each action counts once in the loading indicator, however often it is resent.
    const bool counts = o.attempt == 0 && !o.quiet;
    if (counts) LoadingMgr::shared().begin();
    // Balances begin() on every co_return below. end() is queued to qApp, so it runs from the
    // application's event loop and not in the middle of the coroutine's teardown.
    auto finish = qScopeGuard([counts] {
        if (counts)
            QMetaObject::invokeMethod(qApp, [] { LoadingMgr::shared().end(); }, Qt::QueuedConnection);
    });

    if (o.allowNearby) {
        // A filled result is the final outcome and skips the server steps; an empty one falls
        // through to the handshake.
        if (auto viaNearby = co_await nearbyRoad(o)) co_return std::move(*viaNearby);
    }

    if (!co_await handshake(defaultDeviceName, o.cancel)) {
        logError(QString::fromUtf8("[API] Handshake 失敗，已中止請求"));
        co_return APIErr::handshake();
    }
    if (!guardOk()) co_return APIErr::aborted();

    NetDeviceKeys& keys = NetServices::deviceKeys();
    // Read after the handshake has been awaited, so the token names the id held now and not the
    // one at the start of the request.
    const auto numericId = keys.numericId();
    const QString token = numericId ? keys.idType() + u'.' + *numericId : QString();
    if (!numericId || token.isEmpty()) {
        if (!o.quiet) showDangerBanner(kConnFailed);
        co_return APIErr::handshake();
    }
    const auto envelope = keys.sealKps(token, o.action, o.params, o.raw);
    if (!envelope) co_return APIErr::crypto();
    // Last check before the POST: if the session no longer matches, the sealed envelope is dropped
    // unsent.
    if (!guardOk()) co_return APIErr::aborted();

    QNetworkRequest req(endpointUrl(actionPath));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    req.setRawHeader("Accept", "application/octet-stream");
    const FetchResult fetched =
        co_await fetchData(req, "POST", *envelope, FetchLimit::large, FetchPolicy::normal, 60'000, o.cancel);
    if (!fetched.ok()) {
        const FetchError& e = *fetched.error;
        // An oversized reply proves that the server answered, so it does not count as a failure of
        // the server. A cancellation stays silent because sendLocked() decides what it meant. The
        // remaining kinds add to the nearby failure count, and only a time-out is also passed on
        // to the connection as unanswered.
        switch (e.kind) {
        case FetchError::Kind::tooLarge:
            logError(QStringLiteral("[API] 回應超過接收上限，已中止"));
            if (!o.quiet) showDangerBanner(kInvalidFormat);
            co_return APIErr::malformed();
        case FetchError::Kind::cancelled: co_return APIErr::network(e.description);
        default:
            NetServices::nearby().noteServerFailure();
            if (e.kind == FetchError::Kind::timedOut) NetServices::connection().noteServerUnanswered();
            if (!o.quiet) showDangerBanner(kUnreachable);
            co_return APIErr::network(e.description);
        }
    }
    co_return co_await handleReply(o, token, fetched);
}

// ---- replies -----------------------------------------------------------------------------

std::optional<PlainMap> API::unpackReplyMap(const QByteArray& bytes, bool large)
{
    auto map = MsgPack::unpack(bytes, large);
    if (!map) showDangerBanner(QStringLiteral("Server returned malformed data."));
    return map;
}

QString API::httpStatusMessage(qint64 status)
{
    // Called for statuses other than 200. 403 and 401 have their own texts, 404 gives "Request
    // failed (HTTP 404). Please try again.", and 503 gives the general server error.
    if (status == 403) return QStringLiteral("Access denied by server.");
    if (status == 401) return QStringLiteral("Authentication failed. Please try again.");
    if (status < 500) return QString::asprintf("Request failed (HTTP %lld). Please try again.", (long long)status);
    return kServerError;
}

QCoro::Task<API::RequestOutcome> API::handleReply(const RequestOptions& o, const QString& token,
                                                  const FetchResult& fetched)
{
    // The checks run from the outside in: HTTP status, unpacking, errors outside the seal, the
    // seal itself, the box, the header status and last the errors inside the body.
    // handleServerError() is called on both sides of the seal, and its `verified` argument says
    // which side the map came from.
    const auto guardOk = [&o] { return !o.guard || o.guard(); };
    if (!guardOk()) co_return APIErr::aborted();
    if (!fetched.response) {
        if (!o.quiet) showDangerBanner(kInvalidFormat);
        co_return APIErr::malformed();
    }
    const int status = fetched.response->status;
    if (status != 200) {
        if (!o.quiet) showDangerBanner(httpStatusMessage(status));
        co_return APIErr::http(status);
    }
    const auto decoded = unpackReplyMap(fetched.body, true);
    if (!decoded) co_return APIErr::server(QStringLiteral("error"));
    const PlainMap& map = *decoded;
    const auto res = plainText(map, QStringLiteral("_res"));
    const auto code = plainText(map, QStringLiteral("code"));
    const bool plainErr = res && *res == QLatin1String("err");

    // An unsealed identity claim is never believed: a quiet nested ping lets a genuine error
    // arrive sealed, where its own reply handling acts on it.
    if (plainErr && code && (*code == QLatin1String("sign_invalid") || *code == QLatin1String("app_404"))) {
        if (!o.nested && !o.cancel.isCancelled()) {
            RequestOptions ping;
            ping.action = QStringLiteral("ping");
            ping.quiet = true;
            // Makes sendLocked() skip the lock that this request still holds: attempt 0 becomes 1.
            // `nested` keeps the ping from sending a ping of its own and from being resent. Its
            // result is dropped, and this request ends with the crypto error whatever the ping
            // finds.
            ping.attempt = o.attempt + 1;
            ping.nested = true;
            ping.allowNearby = true;
            ping.cancel = o.cancel;
            (void)co_await sendLocked(std::move(ping), o.guard);
        }
        if (!o.quiet) showDangerBanner(kSigFailed);
        co_return APIErr::crypto();
    }

    if (plainErr && code && *code == QLatin1String("tmpid_expired")) {
        // Hands over the token this request was sent with, not whichever id is held now.
        const bool cleared = NetServices::deviceKeys().clearTmpIdIfMatches(token);
        logWarning(QStringLiteral("[API] tmpid_expired：不重送，tmp 連線已清除：") + boolText(cleared));
        if (!o.quiet) showDangerBanner(kConnFailed);
        co_return APIErr::server(QStringLiteral("tmpid_expired"));
    }

    {
        // Errors outside the seal. With `verified` false the result is never `resend`, so
        // errorTail() only turns the map into an outcome here.
        const auto [delay, kind] = handleServerError(map, true, o.attempt, false, true);
        if (kind != ServerErrorKind::notAnError) co_return co_await errorTail(o, delay, kind, map);
    }

    const PlainMap* kps = plainMap(map, QStringLiteral("kps"));
    const auto seal = plainBytes(map, QStringLiteral("seal"));
    // The seal is verified over kps packed again in sorted form, so the order in which its entries
    // arrived does not matter. A map that cannot be packed counts as a format error.
    const auto packed = kps ? Tervin::packSorted(*kps) : std::nullopt;
    if (!kps || !seal || !packed) {
        if (!o.quiet) showDangerBanner(kFormatError);
        co_return APIErr::malformed();
    }

    // Nothing has been awaited on this path since the guard passed, so the keys belong to the
    // server choice the guard was made with.
    const auto [encPkText, signPkText] = serverPublicKeys();
    bool verified = false;
    if (const auto signKey = decodeServerKey(signPkText)) {
        verified = NetServices::deviceKeys().verifySeal(*seal, *packed, *signKey);
    } else {
        logError(QStringLiteral("[verifySeal] 無法取得伺服器簽章公鑰"));
    }
    // Must stay ahead of opening the box, so that its contents are acted on only after the
    // signature holds. A failure ends the request and leaves the local keys as they are.
    if (!verified) {
        logWarning(QStringLiteral("[API] 伺服器簽章驗證失敗，保留本機身份"));
        if (!o.quiet) showDangerBanner(kSigFailed);
        co_return APIErr::crypto();
    }

    const auto box = plainBytes(*kps, QStringLiteral("box"));
    const auto nonce = plainBytes(*kps, QStringLiteral("n"));
    // A missing box or nonce ends the same way as a box that does not open.
    const auto opened = box && nonce ? openServerBox(*box, *nonce, encPkText) : std::nullopt;
    if (!opened) {
        logError(QStringLiteral("[API] KPS 解密或結構驗證失敗，保留目前身份"));
        showDangerBanner(kKeyMismatch);
        co_return APIErr::crypto();
    }
    const PlainMap& header = opened->first;
    const PlainMap& body = opened->second;

    // A header without a status counts as "ok". Any other status ends the request with the body's
    // "msg", or "_err" if it has none.
    const QString replyStatus = plainText(header, QStringLiteral("status")).value_or(QStringLiteral("ok"));
    if (replyStatus != QLatin1String("ok")) {
        const QString message = plainText(body, QStringLiteral("msg")).value_or(QStringLiteral("_err"));
        if (!o.quiet) showDangerBanner(message);
        co_return APIErr::server(message);
    }

    {
        // Only this pass, over the opened body of a verified reply, can lead to a resend, a
        // credential reconnect, the .appDeleted notification or a logout.
        const auto [delay, kind] = handleServerError(body, true, o.attempt, true, false);
        if (kind != ServerErrorKind::notAnError) co_return co_await errorTail(o, delay, kind, body);
    }
    noteGoodServerReply();
    co_return RequestOutcome::success(body);
}

QCoro::Task<API::RequestOutcome> API::errorTail(const RequestOptions& o, qint64 delay, ServerErrorKind kind,
                                                const PlainMap& errorMap)
{
    const auto code = plainText(errorMap, QStringLiteral("code"));
    const auto msg = plainText(errorMap, QStringLiteral("msg"));
    // Bounds the resends: the one that reaches maxRetryCount is the last, and a nested ping gets
    // none.
    if (kind == ServerErrorKind::resend && o.attempt < maxRetryCount && !o.nested) {
        logInfo(QStringLiteral("[API] 將在 %1 ms 後自動重試").arg(delay));
        // The server answered: the wait it asked for and the resend have a time-out of their own.
        if (o.deadline) o.deadline->arm(requestTimeoutMs);
        if (!co_await sleepFor(std::max<qint64>(delay, 0), o.cancel))
            co_return APIErr::network(QString::fromUtf8("cancelled"));
        // Armed a second time after the sleep, so that a long wait, up to 30000 ms for
        // try_later_auto, is not taken out of the time for the resend.
        if (o.deadline) o.deadline->arm(requestTimeoutMs);
        RequestOptions again = o;
        again.attempt = o.attempt + 1;
        again.nested = false;
        // sendLocked() makes a new guard and wraps the old one, which it gets as the caller's
        // check. The deadline and its token stay in the copied options, so the resend remains
        // under the outer call's time-out.
        again.guard = {};
        co_return co_await sendLocked(std::move(again), o.guard);
    }
    if (code) {
        // handleServerError() shows no banner for an automatic try-later, so it is shown here once
        // no resend follows: when the code was unverified, its delay too long, or the attempts
        // used up.
        if (const auto t = KPS::parseTryLater(code); t && t->automatic) {
            logWarning(QStringLiteral("[API] try_later_auto 不再自動重送"));
            if (!o.quiet) showWarningBanner(kBusy);
            co_return APIErr::server(QStringLiteral("try_later"));
        }
    }
    // Reached when a verified server_error may not be resent any more. Earlier attempts stay
    // without a banner, since a resend may still succeed.
    if (kind == ServerErrorKind::resend && code && *code == QLatin1String("server_error")) {
        logWarning(QStringLiteral("[API] server_error 已達重試上限"));
        if (!o.quiet) showWarningBanner(kServerError);
        co_return APIErr::server(QStringLiteral("server_error"));
    }
    co_return APIErr::server(msg ? *msg : code ? *code : QStringLiteral("Unknown error"));
}

void API::noteGoodServerReply()
{
    NetNearby& nearby = NetServices::nearby();
    // Read before the reset, which would otherwise hide that the streak had tripped. The refresh
    // is needed only in that case.
    const bool tripped = nearby.streakTripped();
    nearby.resetFailureStreak();
    if (tripped) nearby.refresh();
    NetServices::connection().reconnectIfServerBack();
}

// ---- server error codes ------------------------------------------------------------------

std::optional<QString> API::serverErrorMessage(const QString& code)
{
    // handleServerError() dereferences the lookups for sign_invalid and hash_mismatch without a
    // check, so these two entries must stay in the table.
    static const std::map<QString, QString> table = {
        {QStringLiteral("too_many_attempts"), QStringLiteral("Too many attempts. Please try later.")},
        {QStringLiteral("sign_invalid"), QStringLiteral("Failed to open signature")},
        {QStringLiteral("hash_mismatch"), QStringLiteral("Hash not match")},
        {QStringLiteral("verification_code_error"), QStringLiteral("Verification code error")},
        {QStringLiteral("alias_in_use"), QStringLiteral("This alias is used by an existing user")},
        {QStringLiteral("registered_already"), QStringLiteral("Registered ID already")},
        {QStringLiteral("user_not_active"), QStringLiteral("User is not activated yet")},
        {QStringLiteral("alias_forbid_24hours"), QStringLiteral("This alias is forbidden to use in 24 hours")},
        {QStringLiteral("app_404"), QStringLiteral("Access point does not exist")},
        {QStringLiteral("file_ver_conflict"), QStringLiteral("Version conflict, merging...")},
        {QStringLiteral("file_access_deny"), QStringLiteral("You no longer have permission to edit this item.")},
        {QStringLiteral("server_error"), kServerError},
    };
    auto it = table.find(code);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

QString API::generalErrorMessage(const std::optional<QString>& code, const std::optional<QString>& msg)
{
    const QString m = msg.value_or(QString());
    // A known code gives its table text and the server's message is ignored. An unknown code "x1"
    // with message "Bad" gives "[x1] Bad", and without a message "[x1]".
    if (code && !code->isEmpty()) {
        if (auto t = serverErrorMessage(*code)) return *t;
        return m.isEmpty() ? u'[' + *code + u']' : u'[' + *code + QStringLiteral("] ") + m;
    }
    return m.isEmpty() ? QStringLiteral("Unknown server error") : m;
}

std::optional<QString> API::tryLaterMessage(const QString& code)
{
    const auto t = KPS::parseTryLater(code);
    if (!t) return std::nullopt;
    return KPS::waitText(t->delayMs);
}

std::pair<qint64, API::ServerErrorKind> API::handleServerError(const PlainMap& map, bool hashMismatchHint,
                                                               qint64 attempt, bool verified,
                                                               bool genericForUnverified)
{
    // Returns the delay in milliseconds and what to do next; the delay matters only for `resend`.
    // The order of the branches is part of the rules: automatic try-later and the codes that need
    // a verified seal are settled before the general texts.
    const auto res = plainText(map, QStringLiteral("_res"));
    if (!res || *res != QLatin1String("err")) return {0, ServerErrorKind::notAnError};
    const auto code = plainText(map, QStringLiteral("code"));
    const auto msg = plainText(map, QStringLiteral("msg"));
    const auto is = [&code](const char* c) { return code && *code == QLatin1String(c); };

    // handleReply() already turns these two codes away before its first call; this keeps the same
    // rule inside the method.
    if (!verified && (is("app_404") || is("sign_invalid"))) {
        logWarning(QStringLiteral("[API] 未驗證身份錯誤，拒絕清除配對或金鑰"));
        showDangerBanner(kSigFailed);
        return {0, ServerErrorKind::handled};
    }
    if (const auto t = KPS::parseTryLater(code); t && t->automatic) {
        // The limit is inclusive: a verified delay of 30000 ms is waited out, 30001 ms is not.
        if (verified && t->delayMs <= 30'000) {
            logInfo(QStringLiteral("[API] 收到 try_later_auto，將在 %1 ms 後重試").arg(t->delayMs));
            return {t->delayMs, ServerErrorKind::resend};
        }
        logWarning(QStringLiteral("[API] try_later_auto 不自動重送：驗章 ") + boolText(verified)
                   + QStringLiteral("，等待 %1 ms").arg(t->delayMs));
        return {0, ServerErrorKind::handled};
    }
    if (code) {
        if (!verified && (is("app_credential_pending") || is("app_credential_stale") || is("server_error"))) {
            logWarning(QStringLiteral("[API] 未驗章的 ") + *code + QStringLiteral(" 不自動重送"));
            if (genericForUnverified) showDangerBanner(kServerError);
            return {0, ServerErrorKind::handled};
        }
        if (verified) {
            if (is("app_credential_pending")) {
                // Doubles with each attempt: 300, 600, 1200 ms for attempts 0, 1 and 2. The clamp
                // keeps the shift count valid for a negative or very large attempt.
                const qint64 delay = 300LL << std::clamp<qint64>(attempt, 0, 20);
                logInfo(QStringLiteral("[API] App credential 失效待排空，%1 ms 後有限重試").arg(delay));
                return {delay, ServerErrorKind::resend};
            }
            if (is("app_credential_stale")) {
                logWarning(QStringLiteral("[API] App credential generation 已過期，使用目前 credential 重新連線"));
                NetServices::connection().scheduleCredentialReconnect(0);
                // The resend passes through request() again, so an envelope for the server is
                // sealed anew rather than reusing the one made with the stale credential.
                return {100, ServerErrorKind::resend};
            }
            if (is("server_error")) {
                logWarning(QStringLiteral("[API] 暫時性伺服器錯誤，%1 ms 後有限重試").arg(500));
                return {500, ServerErrorKind::resend};
            }
            if (is("app_404")) {
                logWarning(QStringLiteral("[API] app_404：Safe 已刪除 Access Point，傳送 .appDeleted 以完整登出"));
                NotificationHub::shared().post(QStringLiteral("WsMgr.appDeleted"));
                return {0, ServerErrorKind::handled};
            }
            if (is("sign_invalid")) {
                logError(QStringLiteral("[API] 簽章金鑰無效，正在刪除無效金鑰"));
                showDangerBanner(*serverErrorMessage(*code)
                                 + QStringLiteral(". Please use recovery to restore your account."));
                AppServices::logout(1, true);
                return {0, ServerErrorKind::handled};
            }
        }
        if (hashMismatchHint && is("hash_mismatch")) {
            showDangerBanner(*serverErrorMessage(*code) + QStringLiteral(". Please check your connection and try again."));
            return {0, ServerErrorKind::handled};
        }
        // The substring test only preselects. A code that does not parse gives no text and falls
        // through to the general handling below.
        if (code->contains(QLatin1String("try_later"))) {
            if (const auto text = tryLaterMessage(*code)) {
                logWarning(QStringLiteral("[API] try_later 錯誤：") + *text);
                showDangerBanner(*text);
                return {0, ServerErrorKind::handled};
            }
        }
    }
    // Placed after hash_mismatch and try_later, so these keep their own texts even when
    // unverified. For other unverified errors the server's message is not shown.
    if (!verified && genericForUnverified) {
        logWarning(QStringLiteral("[API] 未驗章的伺服器錯誤，只顯示通用提示"));
        showDangerBanner(kServerError);
        return {0, ServerErrorKind::handled};
    }
    showDangerBanner(generalErrorMessage(code, msg));
    return {0, ServerErrorKind::handled};
}

#include "moc_API.cpp"
