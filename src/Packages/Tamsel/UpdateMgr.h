#pragma once

// The interface's view of automatic updates: mirrors the driver's status and the version it last
// found, keeps the user's choice to switch automatic checks off ("disableAutoCheck" in user
// defaults), runs the four-hourly background check on the injected clock, and forwards the user's
// update commands to the driver. GUI thread.

#include "Packages/Tamsel/Tamsel.h"
#include "Platform/Clock.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>


class UpdateMgr final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString availableVer READ availableVer NOTIFY availableVerChanged)
    Q_PROPERTY(QString availableBuild READ availableBuild NOTIFY availableVerChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY checkStatusChanged)
    Q_PROPERTY(bool disableAutoCheck READ disableAutoCheck WRITE setDisableAutoCheck NOTIFY disableAutoCheckChanged)
public:
    static inline const QString disableAutoCheckKey = QStringLiteral("disableAutoCheck");
    static constexpr qint64 checkItvMs = 14'400'000;
    static constexpr qint64 versionDebounceMs = 50;

    // Over `driver` (Tamsel::shared() when none is given), on `clock` (the shared one when none).
    explicit UpdateMgr(Tamsel* driver = nullptr, Clock* clock = nullptr, QObject* parent = nullptr);
    static UpdateMgr& shared();

    const QString& availableVer() const { return m_availableVer; }
    const QString& availableBuild() const { return m_availableBuild; }
    const TamselStatus& checkStatus() const { return m_checkStatus; }
    bool isChecking() const { return m_isChecking; }
    bool disableAutoCheck() const { return m_disableAutoCheck; }
    const std::optional<QDateTime>& lastUpdateCheckDate() const { return m_lastCheck; }
    bool autoCheckTimerActive() const { return m_autoTimer.isActive(); }
    // The warning the update controls show while the last installed update has not taken effect
    // (Tamsel::notTaken); empty otherwise.
    QString notTakenNotice() const;

    void setDisableAutoCheck(bool value);
    void checkNow();
    void checkInBackground();
    void downloadAndInstall();
    void installAndRelaunch();
    Tamsel& driver() { return m_driver; }

    // "v1.4.2" style text of the running build, for the comparison log line.
    static void setRunningVersion(const QString& shortVersion, const QString& build);

Q_SIGNALS:
    void availableVerChanged();
    void checkStatusChanged();
    void disableAutoCheckChanged();
    void notTakenChanged();

private:
    void applyDriverStatus(const TamselStatus& status);
    void applyAvailableVersion(const std::optional<QString>& version, const std::optional<QString>& build);
    void startAutoCheckTimer();
    Clock& clock() const { return m_clock ? *m_clock : Clock::shared(); }

    Tamsel& m_driver;
    Clock* m_clock;
    QString m_availableVer;
    QString m_availableBuild;
    TamselStatus m_checkStatus;
    bool m_isChecking = false;
    bool m_disableAutoCheck = false;
    std::optional<QDateTime> m_lastCheck;
    ClockTimer m_autoTimer;
    ClockTimer m_versionDebounce;
};
