#pragma once

// Whether the server counts as reachable while the WebSocket is down. The WebSocket starts the
// poller when its connection drops; the poller probes every 30 seconds and publishes isOffline,
// the application's one notion of an unreachable server (the request pipeline reads it before it
// offers an action to the Bluetooth road). Going offline never signs out or touches keys; once
// offline the poller stops probing and the next good HTTPS reply brings it back (markOnline).
// GUI thread only; every period has a generation so late probes of an older one do nothing.

#include "Platform/Clock.h"

#include <QObject>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class API;

class HttpPollingMgr : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(bool isPinging READ isPinging NOTIFY isPingingChanged)
public:
    static constexpr qint64 pingItvMs = 30'000;
    static constexpr qint64 simplePingTimeoutMs = 60'000;

    // Tests build their own over their own API; the application uses shared().
    explicit HttpPollingMgr(API* api = nullptr);
    ~HttpPollingMgr() override;
    static HttpPollingMgr& shared();

    bool isActive() const { return m_isActive; }
    bool isOffline() const { return m_isOffline; }
    bool isPinging() const { return m_isPinging; }
    const std::optional<QString>& currToken() const { return m_currToken; }
    qint64 pingGeneration() const { return m_pingGeneration; }

    void start(const std::optional<QString>& token);
    void stop();
    // True when the poller had been offline and holds a token: the WebSocket may reopen now.
    bool markOnline();
    void goOffline();
    // Used by the WebSocket's final disconnect.
    void clearToken() { m_currToken.reset(); }
    void setOffline(bool v);

Q_SIGNALS:
    void isActiveChanged(bool value);
    void isOfflineChanged(bool value);
    void isPingingChanged(bool value);

private:
    API& api() const;
    void schedule();
    QCoro::Task<void> tick(qint64 generation);
    QCoro::Task<bool> kpsPing();
    QCoro::Task<void> simplePing();
    void setActive(bool v);
    void setPinging(bool v);

    API* m_api;
    bool m_isActive = false;
    bool m_isOffline = false;
    bool m_isPinging = false;
    ClockTimer m_pingTimer;
    std::optional<QString> m_currToken;
    qint64 m_pingGeneration = 0;
};
