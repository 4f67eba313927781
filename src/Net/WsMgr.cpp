/*
 * Keeps one signed WebSocket connection open and moves it between disconnected, connecting and
 * connected. The public calls and the timed retries set the token and the connecting state, then
 * openSocket() builds the socket. Its events carry a connection id, so that those of a replaced
 * socket are ignored. Failures meet in handleDisconnect(), which tears down, starts HTTP polling
 * for app tokens and plans the next attempt. m_shouldReconnect and m_currToken decide whether that
 * attempt still goes ahead when its time comes.
 */
#include "Net/WsMgr.h"

#include "Core/AppServices.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Net/WsKeys.h"
#include "Net/WsUpgradeProbe.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QtWebSockets/QWebSocket>

#include <sodium.h>

#include <algorithm>
#include <cmath>

namespace {

const QString kTag = QStringLiteral("🚀 [WS] ");

bool isAppToken(const std::optional<QString>& token)
{
    return token && token->startsWith(QLatin1String("app."));
}

}  // namespace

WsMgr::WsMgr(HttpPollingMgr* poller, API* api) : m_poller(poller), m_api(api) {}

WsMgr::~WsMgr()
{
    m_probe.reset();
    if (m_socket) {
        // Signals are cut before abort(), which may emit disconnected at once and would call into
        // an object being destroyed.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
}

WsMgr& WsMgr::shared()
{
    static WsMgr* instance = [] {
        auto* w = new WsMgr(&HttpPollingMgr::shared(), nullptr);
        // The first call may come from any thread; the instance is moved to the application's
        // thread, where its socket and timers have an event loop.
        if (QCoreApplication::instance()) w->moveToThread(QCoreApplication::instance()->thread());
        NetServices::setConnection(w);
        return w;
    }();
    return *instance;
}

API& WsMgr::api() const
{
    return m_api ? *m_api : API::shared();
}

HttpPollingMgr& WsMgr::poller() const
{
    return m_poller ? *m_poller : HttpPollingMgr::shared();
}

void WsMgr::setState(WsState s)
{
    if (m_state == s) return;
    // The new state is stored before the signal, so a slot that asks for it sees the new value.
    // Setting the same state again emits nothing.
    m_state = s;
    Q_EMIT stateChanged(int(s));
}

void WsMgr::setPinging(bool v)
{
    if (m_isPinging == v) return;
    m_isPinging = v;
    Q_EMIT isPingingChanged(v);
}

// Joins id type and number with a dot: type "app" and number "42" give "app.42". Without a number
// there is no token, and connection attempts end early.
std::optional<QString> WsMgr::identityToken() const
{
    const NetDeviceKeys& k = NetServices::deviceKeys();
    const auto n = k.numericId();
    if (!n) return std::nullopt;
    return k.idType() + u'.' + *n;
}

QString WsMgr::wsBase() const
{
    return ServerConfig::endpoint(api().useDevServer() ? ServerConfig::Env::dev : ServerConfig::Env::prod).wsUrl;
}

// Signs token and time together and puts the combined form in the query, so the message travels
// inside the signature. For "app.42" at 1700000000 the message has 17 bytes; with the 64-byte
// signature that makes 81 bytes, or 108 Base64 characters.
std::optional<QUrl> WsMgr::signedUrl(const QString& base, const QString& token, qint64 nowSec)
{
    const QByteArray message = (token + u'.' + QString::number(nowSec)).toUtf8();
    const auto signedBytes = WsKeys::current().signCombined(message);
    if (!signedBytes) return std::nullopt;
    const QByteArray sig =
        signedBytes->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(base + QStringLiteral("?sig=") + QString::fromLatin1(sig), QUrl::StrictMode);
}

// ---- connection ----------------------------------------------------------------------------

void WsMgr::connect(bool shouldReconnect)
{
    // Only an idle manager starts, so repeated calls do not open a second socket.
    if (m_state != WsState::disconnected) return;
    const auto token = identityToken();
    if (!token) {
        logError(kTag + QStringLiteral("無 token，無法連線"));
        return;
    }
    m_currToken = token;
    m_shouldReconnect = shouldReconnect;
    // A connection asked for here is not a reconnect, so the connected push will not post
    // wsReconnected.
    m_reloadOnNextConnect = false;
    setState(WsState::connecting);
    openSocket();
}

// Reconnects at once instead of waiting out the backoff, and starts the backoff afresh. A delayed
// attempt that is still scheduled later finds the state no longer disconnected and returns.
void WsMgr::reconnectOnForeground()
{
    if (m_state != WsState::disconnected) return;
    const auto token = identityToken();
    if (!token) return;
    logInfo(kTag + QStringLiteral("前景偵測到斷開，立即重連"));
    m_currToken = token;
    m_reconnectAttempts = 0;
    m_reloadOnNextConnect = true;
    m_shouldReconnect = true;
    setState(WsState::connecting);
    openSocket();
}

void WsMgr::disconnect()
{
    // The flag and token are cleared before teardown() emits stateChanged, so nothing that runs
    // from that signal sees a connection still wanted.
    m_shouldReconnect = false;
    m_credentialErrAttempts = 0;
    m_currToken.reset();
    teardown();
    poller().stop();
    poller().clearToken();
    poller().setOffline(false);
    logInfo(kTag + QStringLiteral("已斷開連線"));
}

void WsMgr::reconnectIfServerBack()
{
    if (!poller().markOnline()) return;
    // Coming back online does not open a connection by itself: one must have been wanted, with a
    // token kept, and none may be under way.
    if (!m_currToken || !m_shouldReconnect || m_state != WsState::disconnected) return;
    poller().stop();
    setState(WsState::connecting);
    openSocket();
}

void WsMgr::noteServerUnanswered()
{
    poller().goOffline();
}

bool WsMgr::isHttpOffline() const
{
    return poller().isOffline();
}

void WsMgr::openSocket()
{
    if (m_socket || m_probe) {
        logWarning(kTag + QStringLiteral("發現未清理的舊連線，先清理"));
        teardown();
        // The caller has chosen to connect: the clean-up must not leave the attempt looking idle,
        // or its connect deadline would never fire.
        setState(WsState::connecting);
    }
    if (!m_currToken) {
        logError(kTag + QStringLiteral("無 token，無法連線"));
        // Goes the usual failure way, so polling and a later retry still apply if they are wanted.
        handleDisconnect();
        return;
    }
    const QString base = wsBase();
    const auto url = signedUrl(base, *m_currToken, Clock::shared().nowMs() / 1000);
    if (!url) {
        logError(kTag + QStringLiteral("簽章失敗"));
        handleDisconnect();
        return;
    }
    if (!url->isValid() || (url->scheme() != QLatin1String("ws") && url->scheme() != QLatin1String("wss"))
        || url->host().isEmpty()) {
        logError(kTag + QStringLiteral("無效的 URL"));
        // An unusable address ends the attempt without polling or a timed retry, unlike the two
        // failures above.
        setState(WsState::disconnected);
        return;
    }

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(maxMessageBytes));
    m_socket = socket;
    // Each socket gets its own number, which its callbacks capture. The member and the number are
    // set before open(), so that even an early event passes isCurrent().
    const quint64 id = ++m_connId;
    QObject::connect(socket, &QWebSocket::connected, this, [this, id] { onOpened(id); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, id] { onClosed(id); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, id](QAbstractSocket::SocketError) { onError(id); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray& m) {
        if (isCurrent(id)) handleMessage(m, id);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, id](const QString& m) {
        // Text frames take the same path as binary ones, as UTF-8 bytes.
        if (isCurrent(id)) handleMessage(m.toUtf8(), id);
    });
    socket->open(*url);

    m_connectDeadline.start(connTimeoutMs, false, [this, id] {
        // The deadline is not stopped while an upgrade probe is out, so it limits the attempt and
        // the probe together.
        if (!isCurrent(id) || m_state != WsState::connecting) return;
        logWarning(kTag + QStringLiteral("連線超時"));
        handleDisconnect();
    });
}

// Drops the socket, timers and probe and ends in disconnected. It neither schedules a retry nor
// clears the token; that is left to the callers.
void WsMgr::teardown()
{
    m_pingTimer.stop();
    m_pongTimer.stop();
    m_connectDeadline.stop();
    m_waitingForPong = false;
    m_probe.reset();
    if (m_socket) {
        QWebSocket* s = m_socket;
        // The member is emptied and the signals cut before close(), so closing cannot lead back
        // into onClosed(). deleteLater() is needed because this may run inside one of the socket's
        // own signals.
        m_socket = nullptr;
        QObject::disconnect(s, nullptr, this, nullptr);
        s->close(QWebSocketProtocol::CloseCodeGoingAway);
        s->deleteLater();
    }
    // Comes last, so a stateChanged slot that connects again finds everything already cleared.
    setState(WsState::disconnected);
}

void WsMgr::onOpened(quint64 id)
{
    if (!isCurrent(id)) return;
    m_connectDeadline.stop();
    logSuccess(kTag + QStringLiteral("✅ 連線成功"));
    setState(WsState::connected);
    // The next loss starts again at the base delay.
    m_reconnectAttempts = 0;
    startPingTimer();
    poller().stop();
}

// A refused upgrade that QWebSocket reports as HTTP 503: read the server's wait before reacting.
// Only the error text carries the status: Qt 6.4 reports a refused upgrade with an unknown
// socket error code.
static bool refusedAsBusy(QWebSocket* s)
{
    return s->error() != QAbstractSocket::NetworkError && isBusyUpgradeError(s->errorString());
}

void WsMgr::onClosed(quint64 id)
{
    // While a probe is out, its callback finishes the attempt; handling the close here too would
    // lose the server's wait.
    if (!isCurrent(id) || m_probe) return;
    // A refusal can show up as a close first; it is sent through onError() so that both orders
    // read the wait.
    if (m_state == WsState::connecting && refusedAsBusy(m_socket)) {
        onError(id);
        return;
    }
    logInfo(QStringLiteral("[WS] 連線已關閉：") + QString::number(int(m_socket->closeCode())));
    handleDisconnect();
}

void WsMgr::onError(quint64 id)
{
    if (!isCurrent(id) || m_probe) return;
    QWebSocket* s = m_socket;
    const int code = int(s->error());
    // An error on a socket that is still connected is only logged. If the link is really dead, the
    // disconnected signal or the pong timeout ends it.
    if (s->state() == QAbstractSocket::ConnectedState && m_state == WsState::connected) {
        logWarning(kTag + QStringLiteral("收到錯誤但連線仍在執行，忽略: ") + QString::number(code));
        return;
    }
    logError(kTag + QStringLiteral("連線錯誤: ") + s->errorString() + QStringLiteral(" (code: ")
             + QString::number(code) + u')');
    if (m_state == WsState::connecting && refusedAsBusy(s) && m_currToken) {
        // QWebSocket keeps the refused response's headers to itself: ask once more on a socket
        // of our own and read the status and "Retry-After" from that answer.
        const auto url = signedUrl(wsBase(), *m_currToken, Clock::shared().nowMs() / 1000);
        if (url) {
            m_probe = std::make_unique<WsUpgradeProbe>();
            m_probe->start(*url, upgradeProbeTimeoutMs, [this, id](std::optional<UpgradeResponseHead> head) {
                if (!isCurrent(id)) return;
                // A probe that gets no answer or another status still counts as the 503 already
                // seen, only without the server's header.
                UpgradeResponseHead busy;
                busy.status = 503;
                if (head && head->status == 503) busy = *head;
                // The probe has finished (its callback runs last); drop it on the next turn.
                if (m_probe) m_probe.release()->deleteLater();
                // The probe has left m_probe by now, so the teardown() in this call does not
                // delete it inside its own callback.
                handleDisconnect(busy);
            });
            return;
        }
        UpgradeResponseHead busy;
        busy.status = 503;
        handleDisconnect(busy);
        return;
    }
    handleDisconnect();
}

void WsMgr::handleDisconnect(std::optional<UpgradeResponseHead> refusal)
{
    // One failure can raise several events; the first leaves the state disconnected and the others
    // return here, so only one retry is planned.
    if (m_state == WsState::disconnected) return;
    qint64 minWaitSec = 0;
    if (refusal && refusal->status == 503) {
        minWaitSec = retryAfterMinWaitSec(refusal->header("Retry-After"));
        logWarning(QStringLiteral("[WS] try_later_auto：伺服器暫時過載，最少等待 ")
                   + QString::number(double(minWaitSec), 'f', 1) + QStringLiteral(" 秒"));
        showWarningBanner(QCoreApplication::translate("WsMgr", "Server is busy. Reconnecting automatically."));
    }
    const std::optional<QString> token = m_currToken;
    teardown();
    // Polling starts even when no reconnect is wanted, but only for app tokens.
    if (isAppToken(token)) poller().start(token);
    if (!m_shouldReconnect) return;
    // The first retry waits the base delay and the fourth the base times the multiplier cubed.
    // From the ninth on the power stays at 8, while the counter goes on for the log.
    const qint64 exp = std::min<qint64>(m_reconnectAttempts, 8);
    const double backoff = std::min(baseReconnectDelay * std::pow(reconnectDelayMultiplier, double(exp)),
                                    maxReconnectDelay);
    // The server's wait is a lower bound: a backoff of 4 seconds with a wait of 30 gives 30, even
    // above maxReconnectDelay.
    const double delay = std::max(backoff, double(minWaitSec));
    ++m_reconnectAttempts;
    m_reloadOnNextConnect = true;
    logInfo(kTag + QString::number(qint64(delay)) + QStringLiteral(" 秒後重連 (第 ")
            + QString::number(m_reconnectAttempts) + QStringLiteral(" 次)"));
    scheduleReconnect(qint64(std::llround(delay * 1000.0)));
}

void WsMgr::scheduleReconnect(qint64 delayMs)
{
    QPointer<WsMgr> self(this);
    Clock::shared().schedule(delayMs, [self] {
        // The scheduled call is not cancelled, so every condition is tested again when it fires.
        // If several are pending, the first moves the state on and the rest return.
        if (!self || !self->m_shouldReconnect || self->m_state != WsState::disconnected) return;
        const auto token = self->identityToken();
        if (!token) return;
        // The identity is read afresh, so a token changed during the wait is the one used.
        self->m_currToken = token;
        self->setState(WsState::connecting);
        self->openSocket();
    });
}

// Only two server codes lead to a retry; other errors leave the connection as it is.
void WsMgr::handleCredentialFailure(const KPS::OpenErr& err)
{
    if (err.kind != KPS::OpenErr::Case::serverErr || !err.code) return;
    double base = 0;
    if (*err.code == QLatin1String("app_credential_pending")) base = credentialPendingBaseDelay;
    else if (*err.code == QLatin1String("app_credential_stale")) base = 0;
    else return;
    const qint64 n = ++m_credentialErrAttempts;
    if (n > credentialRetryMax) {
        logError(kTag + QStringLiteral("App credential 重連已達上限，停止自動重試"));
        m_shouldReconnect = false;
        // Tears down directly, because handleDisconnect() would start polling.
        teardown();
        return;
    }
    // Pending credentials double the wait: base, twice the base, four times the base. Stale ones
    // have base 0 and retry without delay.
    const double delay = base > 0 ? base * std::pow(2.0, double(n - 1)) : 0.0;
    scheduleCredentialReconnectSec(delay);
}

void WsMgr::scheduleCredentialReconnect(qint64 delayMs)
{
    scheduleCredentialReconnectSec(double(delayMs) / 1000.0);
}

// Replaces the current connection with a later attempt for the same app identity. It calls
// teardown() and not handleDisconnect(), whose own retry would compete with this one.
void WsMgr::scheduleCredentialReconnectSec(double delaySec)
{
    const auto token = identityToken();
    if (!isAppToken(token)) return;
    m_currToken = token;
    m_shouldReconnect = true;
    m_reconnectAttempts = 0;
    m_reloadOnNextConnect = true;
    teardown();
    QPointer<WsMgr> self(this);
    const QString taken = *token;
    Clock::shared().schedule(delaySec > 0 ? qint64(std::llround(delaySec * 1000.0)) : 0, [self, taken] {
        if (!self || !self->m_shouldReconnect || self->m_state != WsState::disconnected) return;
        // Unlike scheduleReconnect(), an identity that changed during the wait cancels the
        // attempt.
        if (self->identityToken() != taken) return;
        self->setState(WsState::connecting);
        self->openSocket();
    });
}

// ---- keep-alive and sending ------------------------------------------------------------------

void WsMgr::startPingTimer()
{
    m_pingTimer.stop();
    if (!m_socket) return;
    const quint64 id = m_connId;
    m_pingTimer.start(wsPingItvMs, true, [this, id] {
        if (isCurrent(id)) send(QStringLiteral("ping"), {});
    });
}

void WsMgr::startPongTimer()
{
    m_pongTimer.stop();
    if (!m_socket) return;
    const quint64 id = m_connId;
    m_pongTimer.start(pongTimeoutMs, false, [this, id] {
        // Acts only if this same connection is still up and its ping unanswered.
        if (!isCurrent(id) || !m_waitingForPong || m_state != WsState::connected) return;
        logWarning(kTag + QStringLiteral("pong 超時"));
        m_waitingForPong = false;
        handleDisconnect();
    });
}

void WsMgr::pongReceived()
{
    m_pongTimer.stop();
    m_waitingForPong = false;
}

void WsMgr::flashPinging()
{
    setPinging(true);
    m_flashTimer.start(300, false, [this] { setPinging(false); });
}

// Seals the body for the current token and sends it. Without a socket or token the call does
// nothing.
void WsMgr::send(const QString& action, const PlainMap& body)
{
    if (!m_socket || !m_currToken) return;
    const quint64 id = m_connId;
    const QString token = *m_currToken;
    auto sealed = NetServices::deviceKeys().sealKps(token, action, body, std::nullopt);
    if (!sealed) {
        logWarning(kTag + QStringLiteral("建立 KPS ") + action + QStringLiteral(" 失敗"));
        return;
    }
    const bool isPing = action == QLatin1String("ping");
    if (isPing) {
        setPinging(true);
        // Set before sending, so that an answer handled during the send can clear it and no pong
        // timer is started below.
        m_waitingForPong = true;
    }
    const bool open = m_socket->state() == QAbstractSocket::ConnectedState;
    const qint64 sent = open ? m_socket->sendBinaryMessage(*sealed) : -1;
    // Sending may raise signals that tear down or replace the connection, so m_socket is not used
    // again until this has been tested.
    if (!isCurrent(id) || m_currToken != token) return;
    // A closed socket counts as -1 bytes sent and so fails here too. Only a failed ping drops the
    // connection; a failed ack or pong is just logged.
    if (sent < sealed->size()) {
        const QString why = open ? m_socket->errorString() : QStringLiteral("socket is not connected");
        logError(kTag + action + QStringLiteral(" 傳送失敗: ") + why);
        if (isPing) {
            m_waitingForPong = false;
            handleDisconnect();
        }
        return;
    }
    if (isPing && m_waitingForPong) startPongTimer();
}

#include "moc_WsMgr.cpp"
