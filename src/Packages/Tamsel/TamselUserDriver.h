#pragma once

// Answers the update framework's user-driver questions for the driver: draws nothing, logs every
// event, keeps the framework's reply to a found update and to a ready-to-install request until
// the user's choice is passed on, answers a found update with install at once when
// autoStartDownload is set, and turns downloaded byte counts into a progress fraction (0 at the
// start of every download, never above 1). Reports to the driver through five callbacks.

#include "Packages/Tamsel/UpdateFramework.h"
#include "Platform/SystemLog.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class Tamsel;

class TamselUserDriver final : public QObject, public UpdaterUserDriver {
    Q_OBJECT
public:
    TamselUserDriver();

    QPointer<Tamsel> facade;
    std::function<void(const UpdateError&)> onErr;
    std::function<void()> onUpToDate;
    std::function<void(const QString& version, const std::optional<QString>& build)> onUpdateFound;
    std::function<void(double)> onDownloadProgress;
    std::function<void()> onReadyToInstall;

    std::function<void(UpdateChoice)> downloadReply;
    std::function<void(UpdateChoice)> installReply;
    bool autoStartDownload = false;
    // A build that autoStartDownload does not download: one that was installed and relaunched
    // into without taking effect. It is offered to the user as found instead of downloaded in a
    // loop.
    std::optional<QString> heldBuild;
    quint64 expectedContentLength = 0;
    quint64 downloadedLength = 0;

    void startDownload();
    void installAndRelaunch();

    void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
    void showUpdateFound(const UpdateFoundItem& item, std::function<void(UpdateChoice)> reply) override;
    void showUpdateReleaseNotes(const QString&) override {}
    void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledgement) override;
    void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) override;
    void showDownloadInitiated(std::function<void()> cancellation) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveData(quint64 length) override;
    void showExtractionStarted() override;
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminating) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void dismissUpdateInstallation() override;

private:
    void info(const QString& text) const;
    SystemLog m_log;
};
