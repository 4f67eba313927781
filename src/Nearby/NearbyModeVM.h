#pragma once

// The interface's one handle on Nearby mode: whether the switch is on, the current status,
// whether the server is offline and whether a session with the Safe exists, the offline bar's
// hint, and the user's switch changes. While at least one Nearby view is on screen and the
// switch is on, the status is polled once a second; otherwise it changes on the switch's change
// signal and when a view appears. GUI thread only.

#include "Nearby/NearbyStatus.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>

#include <memory>

class HttpPollingMgr;

class NearbyModeVM final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(int status READ statusValue NOTIFY statusChanged)
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(bool isLoggedIn READ isLoggedIn WRITE setLoggedIn NOTIFY isLoggedInChanged)
public:
    static constexpr qint64 pollIntervalMs = 1'000;

    // Tests build their own over their own poller; the interface uses shared().
    explicit NearbyModeVM(HttpPollingMgr* poller = nullptr, QObject* parent = nullptr);
    ~NearbyModeVM() override;
    static NearbyModeVM& shared();

    bool isEnabled() const { return m_isEnabled; }
    NearbyStatus status() const { return m_status; }
    int statusValue() const { return int(m_status); }
    bool isOffline() const { return m_isOffline; }
    bool isLoggedIn() const { return m_isLoggedIn; }
    int watchers() const { return m_watchers; }
    bool isPolling() const { return m_poller.isActive(); }

    NearbyOfflineHint offlineHint() const;

    // The user turned Nearby mode on or off.
    void setEnabled(bool on);
    void addWatcher();
    void removeWatcher();
    void refresh();
    void refreshStatus();
    // The session's signed-in state; the shell feeds its changes here.
    void setLoggedIn(bool loggedIn);

Q_SIGNALS:
    void isEnabledChanged(bool value);
    void statusChanged(int value);
    void isOfflineChanged(bool value);
    void isLoggedInChanged(bool value);

private:
    void updatePoller();
    void setOffline(bool offline);

    bool m_isEnabled = false;
    NearbyStatus m_status = NearbyStatus::off;
    bool m_isOffline = false;
    bool m_isLoggedIn = false;
    int m_watchers = 0;
    ClockTimer m_poller;
};
