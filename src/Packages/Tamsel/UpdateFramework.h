#pragma once

// The update framework as its driver sees it: an updater that checks, downloads and installs,
// a delegate it asks for the feed and tells about the cycle, and a user driver it asks for every
// decision and tells about every step. The framework never checks by itself once automatic
// checks are off. All calls in both directions happen on the GUI thread.

#include <QString>

#include <functional>
#include <optional>

struct UpdateFoundItem {
    QString displayVersion;
    QString version;
};

struct UpdateError {
    QString domain;
    int code = 0;
    QString description;
};

enum class UpdateChoice { install, skip, dismiss };

namespace UpdateErrors {
inline const QString domain = QStringLiteral("mirvanta.update");
constexpr int noUpdate = 1001;
constexpr int noFeed = 2001;
constexpr int feedUnreadable = 2002;
constexpr int downloadFailed = 2003;
constexpr int notVerified = 2004;
constexpr int installFailed = 2005;
}  // namespace UpdateErrors

class UpdaterUserDriver {
public:
    virtual ~UpdaterUserDriver() = default;
    // Answered with (automatic checks, send system profile).
    virtual void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck(std::function<void()> cancellation) = 0;
    virtual void showUpdateFound(const UpdateFoundItem& item, std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateReleaseNotes(const QString& notes) = 0;
    virtual void showUpdateNotFound(const UpdateError& error, std::function<void()> acknowledgement) = 0;
    virtual void showUpdaterError(const UpdateError& error, std::function<void()> acknowledgement) = 0;
    virtual void showDownloadInitiated(std::function<void()> cancellation) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveData(quint64 length) = 0;
    virtual void showExtractionStarted() = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminating) = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) = 0;
    virtual void dismissUpdateInstallation() = 0;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual std::optional<QString> feedURLString() = 0;
    virtual void didFinishLoadingFeed() = 0;
    virtual void didFindValidUpdate(const UpdateFoundItem& item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void didAbortWithError(const UpdateError& error) = 0;
    virtual void didFinishUpdateCycle(bool userInitiated, const std::optional<UpdateError>& error) = 0;
    // The update has replaced the installed program and the program is about to be started
    // again: whatever must outlive this process is written now, before the quit.
    virtual void willRelaunchIntoUpdate(const UpdateFoundItem& item) = 0;
};

class Updater {
public:
    virtual ~Updater() = default;
    virtual QString name() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Nothing on success, else the error's description.
    virtual std::optional<QString> start() = 0;
    virtual bool sessionInProgress() const = 0;
    virtual bool canCheckForUpdates() const = 0;
    virtual void checkForUpdates() = 0;
    virtual void checkForUpdatesInBackground() = 0;
};
