/*
 * Mirrors the update driver's state for the interface and passes the user's commands on to it.
 * Status changes arrive through queued calls, and version changes through a short debounce, after
 * which the driver is asked for its current pair. Both end in an apply method that compares with
 * the stored values and signals only real changes. A separate timer starts background checks
 * unless the user has switched them off.
 */
#include "Packages/Tamsel/UpdateMgr.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QPointer>

namespace {
QString s_runningShort;
QString s_runningBuild;
}  // namespace

// The order matters: the stored preference is read before the timer decision, and each signal is
// connected before the driver's present state is delivered, so a state reached before this object
// existed is shown too.
UpdateMgr::UpdateMgr(Tamsel* driver, Clock* clock, QObject* parent)
    : QObject(parent),
      m_driver(driver ? *driver : Tamsel::shared()),
      m_clock(clock),
      m_autoTimer(clock),
      m_versionDebounce(clock)
{
    m_disableAutoCheck = UserDefaults::shared().boolValue(disableAutoCheckKey, false);
    QPointer<UpdateMgr> self(this);
    const auto deliverStatus = [self](const TamselStatus& s) {
        // Queued, so the status is applied from the event loop and not inside the driver's own
        // signal. The copy of s keeps the value as it was when sent.
        QMetaObject::invokeMethod(
            self.data(),
            [self, s] {
                if (self) self->applyDriverStatus(s);
            },
            Qt::QueuedConnection);
    };
    connect(&m_driver, &Tamsel::statusChanged, this, deliverStatus);
    deliverStatus(m_driver.status());
    const auto deliverVersion = [self] {
        if (!self) return;
        // Only the latest pair counts: a newer one within the debounce replaces it.
        self->m_versionDebounce.start(versionDebounceMs, false, [self] {
            if (self) self->applyAvailableVersion(self->m_driver.availableVersion(), self->m_driver.availableBuildNumber());
        });
    };
    connect(&m_driver, &Tamsel::availableVersionChanged, this, deliverVersion);
    if (m_driver.availableVersion() || m_driver.availableBuildNumber()) deliverVersion();
    if (!m_disableAutoCheck) startAutoCheckTimer();
    connect(&m_driver, &Tamsel::notTakenChanged, this, &UpdateMgr::notTakenChanged);
}

QString UpdateMgr::notTakenNotice() const
{
    const std::optional<TamselNotTaken>& n = m_driver.notTaken();
    if (!n) return {};
    return tr("The update to %1 did not take effect: build %2 is still running.").arg(n->version, n->runningBuild);
}

UpdateMgr& UpdateMgr::shared()
{
    // Created on first use and never deleted, so no destructor runs for it during static teardown.
    static UpdateMgr* instance = new UpdateMgr();
    return *instance;
}

void UpdateMgr::setRunningVersion(const QString& shortVersion, const QString& build)
{
    s_runningShort = shortVersion;
    s_runningBuild = build;
}

void UpdateMgr::applyDriverStatus(const TamselStatus& s)
{
    const bool checking = s.kind == TamselStatus::Kind::checking || s.kind == TamselStatus::Kind::downloading;
    switch (s.kind) {
    case TamselStatus::Kind::updateAvailable:
    case TamselStatus::Kind::error:
    case TamselStatus::Kind::upToDate:
    case TamselStatus::Kind::readyToInstall:
        // Set before the early return below, so a second upToDate in a row still moves the date of
        // the last check although nothing else changes.
        m_lastCheck = clock().now();
        break;
    default:
        break;
    }
    if (m_checkStatus == s && m_isChecking == checking) return;
    m_checkStatus = s;
    m_isChecking = checking;
    Q_EMIT checkStatusChanged();
}

void UpdateMgr::applyAvailableVersion(const std::optional<QString>& version, const std::optional<QString>& build)
{
    // A missing version or build is stored as an empty string. When both vanish, the change is
    // still signalled, but the comparison is not logged.
    const QString v = version.value_or(QString());
    const QString b = build.value_or(QString());
    if (v != m_availableVer || b != m_availableBuild) {
        m_availableVer = v;
        m_availableBuild = b;
        Q_EMIT availableVerChanged();
    }
    if (m_availableVer.isEmpty() && m_availableBuild.isEmpty()) return;
    logInfo(QStringLiteral("[UpdateMgr] 版本比對：目前=%1(%2)，可用=%3(%4)")
                .arg(s_runningShort, s_runningBuild, m_availableVer, m_availableBuild));
}

void UpdateMgr::setDisableAutoCheck(bool value)
{
    const bool changed = m_disableAutoCheck != value;
    m_disableAutoCheck = value;
    UserDefaults::shared().set(disableAutoCheckKey, value);
    if (value)
        m_autoTimer.stop();
    else
        startAutoCheckTimer();
    if (changed) Q_EMIT disableAutoCheckChanged();
}

void UpdateMgr::startAutoCheckTimer()
{
    m_autoTimer.stop();
    QPointer<UpdateMgr> self(this);
    // The interval is 14,400,000 ms, that is 4 × 60 × 60 × 1000, or four hours. The first check
    // comes after one interval, not at once.
    m_autoTimer.start(checkItvMs, true, [self] {
        if (self) self->m_driver.checkInBackground();
    });
}

void UpdateMgr::checkNow()
{
    m_driver.check(true);
}

void UpdateMgr::checkInBackground()
{
    m_driver.checkInBackground();
}

void UpdateMgr::downloadAndInstall()
{
    m_driver.downloadAndInstall();
}

void UpdateMgr::installAndRelaunch()
{
    m_driver.installAndRelaunch();
}

#include "moc_UpdateMgr.cpp"
