#pragma once

// The one WebSocket on which the server pushes events to this access point. It opens with a URL
// signed over the identity token and the time, keeps alive with a ping every 30 s (10 s pong
// deadline, 15 s connect deadline), reconnects after 5 s doubling to 60 s (raised to the
// server's "Retry-After" when an upgrade is refused with 503), hands over to the reachability
// poller while an access point's socket is down, and reopens at once when an HTTPS reply shows
// the server is back. Every message is opened (seal and box), acknowledged where asked, and
// re-posted on the notification hub under a "WsMgr." name.
//
// GUI thread only. Every socket signal, timer and delayed reconnect carries the number of the
// connection it belongs to and is ignored once that connection is gone.

#include "Net/HttpPollingMgr.h"
#include "Net/KPS.h"
#include "Net/NetServices.h"
#include "Net/WsUpgradeProbe.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class API;
class QWebSocket;

enum class WsState { disconnected = 0, connecting = 1, connected = 2 };

class WsMgr : public QObject, public NetConnection {
    Q_OBJECT
    Q_PROPERTY(int state READ stateValue NOTIFY stateChanged)
    Q_PROPERTY(bool isPinging READ isPinging NOTIFY isPingingChanged)
public:
    static constexpr qint64 wsPingItvMs = 30'000;
    static constexpr qint64 pongTimeoutMs = 10'000;
    static constexpr qint64 connTimeoutMs = 15'000;
    static constexpr double baseReconnectDelay = 5.0;
    static constexpr double maxReconnectDelay = 60.0;
    static constexpr double reconnectDelayMultiplier = 2.0;
    static constexpr qint64 credentialRetryMax = 3;
    static constexpr double credentialPendingBaseDelay = 0.3;
    static constexpr qint64 maxMessageBytes = 4'456'448;
    // How long the read of a refused upgrade's status and headers may take.
    static constexpr qint64 upgradeProbeTimeoutMs = 5'000;

    // The payload of a key-release result push.
    struct DecResult {
        QString status;
        PlainRows list;
        QList<QByteArray> raw;
    };

    // The payload of a list-change push.
    struct FileListDiff {
        QString listVer;
        PlainRows added;
        PlainRows updated;
        QStringList trashed;
        QStringList restored;
        QStringList deleted;
        bool isEmpty() const
        {
            return added.empty() && updated.empty() && trashed.isEmpty() && restored.isEmpty() && deleted.isEmpty();
        }
        // Light-decrypts and registers added and updated records; when the trust state cannot be
        // committed the diff is emptied and marked for a full reload.
        void applyTrustGate();
    };

    // Tests build their own over their own poller and API; the application uses shared(), which
    // also registers itself as the request pipeline's connection.
    explicit WsMgr(HttpPollingMgr* poller = nullptr, API* api = nullptr);
    ~WsMgr() override;
    static WsMgr& shared();

    WsState state() const { return m_state; }
    int stateValue() const { return int(m_state); }
    bool isPinging() const { return m_isPinging; }
    bool shouldReconnect() const { return m_shouldReconnect; }
    const std::optional<QString>& currToken() const { return m_currToken; }
    qint64 reconnectAttempts() const { return m_reconnectAttempts; }
    qint64 credentialErrAttempts() const { return m_credentialErrAttempts; }
    bool reloadOnNextConnect() const { return m_reloadOnNextConnect; }
    bool waitingForPong() const { return m_waitingForPong; }
    bool isEnsureAkInFlight() const { return m_isEnsureAkInFlight; }
    HttpPollingMgr& poller() const;

    // ---- connection
    void connect(bool shouldReconnect = true);
    void reconnectOnForeground();
    void disconnect();
    void scheduleCredentialReconnectSec(double delaySec);
    void handleCredentialFailure(const KPS::OpenErr& err);
    void send(const QString& action, const PlainMap& body);
    void pongReceived();
    void flashPinging();

    // The signed connection URL of `token` at `nowSec`, or nothing when signing fails. A
    // credential: never log it; wsBase() is the part that may be shown.
    static std::optional<QUrl> signedUrl(const QString& base, const QString& token, qint64 nowSec);
    QString wsBase() const;

    // ---- pushes
    void handleMessage(const QByteArray& bytes, quint64 connection);
    void dispatch(const PlainMap& header, const PlainMap& body, const QList<QByteArray>& raw, bool viaNearby);
    void handleNearbyPush(const PlainMap& header, const PlainMap& body, const QList<QByteArray>& raw);
    static QList<QByteArray> extractRaw(const QByteArray& frame);
    static FileListDiff makeFileListDiff(const PlainMap& body);
    static PlainMap makePongBody(const PlainValue* challenge);

    // ---- NetConnection
    bool isHttpOffline() const override;
    void noteServerUnanswered() override;
    void reconnectIfServerBack() override;
    void scheduleCredentialReconnect(qint64 delayMs) override;
    QCoro::Task<void> ensureAccountKey() override;

    // The number of the current connection (0: none); events of older numbers are ignored.
    quint64 connectionNumber() const { return m_socket ? m_connId : 0; }

Q_SIGNALS:
    void stateChanged(int state);
    void isPingingChanged(bool value);

private:
    API& api() const;
    void setState(WsState s);
    void setPinging(bool v);
    void openSocket();
    void teardown();
    void handleDisconnect(std::optional<UpgradeResponseHead> refusal = std::nullopt);
    void startPingTimer();
    void startPongTimer();
    bool isCurrent(quint64 id) const { return m_socket && m_connId == id; }
    void onOpened(quint64 id);
    void onClosed(quint64 id);
    void onError(quint64 id);
    void scheduleReconnect(qint64 delayMs);
    std::optional<QString> identityToken() const;

    HttpPollingMgr* m_poller;
    API* m_api;
    WsState m_state = WsState::disconnected;
    bool m_isPinging = false;
    QWebSocket* m_socket = nullptr;
    quint64 m_connId = 0;
    std::unique_ptr<WsUpgradeProbe> m_probe;
    ClockTimer m_pingTimer;
    ClockTimer m_pongTimer;
    ClockTimer m_connectDeadline;
    ClockTimer m_flashTimer;
    bool m_shouldReconnect = false;
    std::optional<QString> m_currToken;
    qint64 m_reconnectAttempts = 0;
    bool m_waitingForPong = false;
    bool m_isEnsureAkInFlight = false;
    bool m_reloadOnNextConnect = false;
    qint64 m_credentialErrAttempts = 0;
};

