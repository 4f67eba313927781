/*
 * Mirrors the stored switch, the derived status, the offline flag and the signed-in state, and
 * sends a signal only when one of them really changes. User changes go out through
 * NearbyMgr::setModeEnabled and come back by its change signal into refresh. Every refresh ends in
 * updatePoller, which runs the timer only while there are watchers and the switch is on.
 */
#include "Nearby/NearbyModeVM.h"

#include "Core/AppServices.h"
#include "Nearby/NearbyMgr.h"
#include "Net/HttpPollingMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

namespace {
const QString kEnabledKey = QStringLiteral("nearbyModeEnabled");
}

NearbyModeVM::NearbyModeVM(HttpPollingMgr* poller, QObject* parent) : QObject(parent)
{
    HttpPollingMgr& p = poller ? *poller : HttpPollingMgr::shared();
    // The fields are filled directly, without signals, since nothing can be connected yet.
    m_isEnabled = UserDefaults::shared().boolValue(kEnabledKey, false);
    m_status = NearbyMgr::currentStatus();
    m_isOffline = p.isOffline();
    m_isLoggedIn = AppServices::session().isAuthenticated;
    connect(&p, &HttpPollingMgr::isOfflineChanged, this, &NearbyModeVM::setOffline);
    connect(&NearbyMgr::modeChanged(), &NearbyModeSignal::changed, this, &NearbyModeVM::refresh);
    NotificationHub::shared().observe(QStringLiteral("AppState.userDidLogout"), this,
                                      [this](const Notification&) { setLoggedIn(false); });
}

NearbyModeVM::~NearbyModeVM() = default;

NearbyModeVM& NearbyModeVM::shared()
{
    // Never deleted, so it is not torn down in the static destruction at exit.
    static NearbyModeVM* vm = new NearbyModeVM();
    return *vm;
}

void NearbyModeVM::setOffline(bool offline)
{
    if (offline == m_isOffline) return;
    m_isOffline = offline;
    Q_EMIT isOfflineChanged(offline);
}

void NearbyModeVM::setLoggedIn(bool loggedIn)
{
    if (loggedIn == m_isLoggedIn) return;
    m_isLoggedIn = loggedIn;
    Q_EMIT isLoggedInChanged(loggedIn);
}

NearbyOfflineHint NearbyModeVM::offlineHint() const
{
    return NearbyStatusRules::offlineHint(m_isLoggedIn, m_isOffline, m_isEnabled, m_status);
}

void NearbyModeVM::setEnabled(bool on)
{
    logInfo(QStringLiteral("[NearbyModeVM] 使用者") + (on ? QStringLiteral("開啟") : QStringLiteral("關閉")) +
            QStringLiteral("附近模式"));
    // The manager stores the switch and signals the change, which refreshes this model.
    NearbyMgr::setModeEnabled(on);
}

void NearbyModeVM::addWatcher()
{
    ++m_watchers;
    refresh();
}

void NearbyModeVM::removeWatcher()
{
    // An unmatched call leaves the count at 0 instead of -1, which would swallow the next
    // addWatcher.
    m_watchers = std::max(m_watchers - 1, 0);
    updatePoller();
}

void NearbyModeVM::refresh()
{
    const bool on = UserDefaults::shared().boolValue(kEnabledKey, false);
    if (on != m_isEnabled) {
        m_isEnabled = on;
        Q_EMIT isEnabledChanged(on);
    }
    refreshStatus();
}

void NearbyModeVM::refreshStatus()
{
    const NearbyStatus s = NearbyMgr::currentStatus();
    if (s != m_status) {
        m_status = s;
        Q_EMIT statusChanged(int(s));
    }
    // Runs even when the status is unchanged, because the switch or the number of watchers may
    // have changed.
    updatePoller();
}

void NearbyModeVM::updatePoller()
{
    if (m_watchers <= 0 || !m_isEnabled) {
        m_poller.stop();
        return;
    }
    // Each poll comes back through here, so a running timer is left alone rather than restarted.
    if (m_poller.isActive()) return;
    QPointer<NearbyModeVM> self(this);
    m_poller.start(pollIntervalMs, true, [self] {
        if (self) self->refreshStatus();
    });
}

#include "moc_NearbyModeVM.cpp"
