#pragma once

// The update driver: owns the framework's updater and its user driver, answers the updater's
// delegate events, and turns every event of a check, a download and an install into one
// published status. Checks run only when asked (the updater's own automatic checks are off);
// each check started here is guarded by a 30-second timeout on the injected clock. Logs only to
// the system log, behind "[Tamsel]". GUI thread.

#include "Packages/Tamsel/TamselUserDriver.h"
#include "Packages/Tamsel/UpdateFramework.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct TamselStatus {
    enum class Kind { idle, checking, upToDate, updateAvailable, downloading, readyToInstall, error };
    Kind kind = Kind::idle;
    QString text;           // updateAvailable: the version; error: the message
    double progress = 0.0;  // downloading

    static TamselStatus idle() { return {}; }
    static TamselStatus checking() { return {Kind::checking, {}, 0}; }
    static TamselStatus upToDate() { return {Kind::upToDate, {}, 0}; }
    static TamselStatus updateAvailable(const QString& v) { return {Kind::updateAvailable, v, 0}; }
    static TamselStatus downloading(double p) { return {Kind::downloading, {}, p}; }
    static TamselStatus readyToInstall() { return {Kind::readyToInstall, {}, 0}; }
    static TamselStatus error(const QString& m) { return {Kind::error, m, 0}; }
    bool operator==(const TamselStatus&) const = default;
};

// An update that was installed and relaunched into, but whose relaunch ran another build.
struct TamselNotTaken {
    QString version;       // the update's display version
    QString build;         // the update's build
    QString runningBuild;  // the build that runs instead
    bool operator==(const TamselNotTaken&) const = default;
};

class Tamsel final : public QObject, public UpdaterDelegate {
    Q_OBJECT
public:
    using UpdaterFactory = std::function<std::unique_ptr<Updater>(UpdaterUserDriver&, UpdaterDelegate&)>;
    using FeedSource = std::function<std::optional<QString>()>;

    static constexpr qint64 checkTimeoutMs = 30'000;
    // The build and display version of the update that replaced the program before its last
    // relaunch, kept in the user defaults until a start has compared them with its own build.
    static inline const QString installedBuildKey = QStringLiteral("installedUpdateBuild");
    static inline const QString installedVersionKey = QStringLiteral("installedUpdateVersion");
    static constexpr int noUpdateErrCode = UpdateErrors::noUpdate;

    // Runs the start-up: creates the user driver and the updater, switches the updater's
    // automatic checks off and starts it.
    Tamsel(UpdaterFactory factory, FeedSource feed, Clock* clock = nullptr, QObject* parent = nullptr);
    ~Tamsel() override;

    // Over LocalUpdater with TamselConfig; built on first use.
    static Tamsel& shared();
    // Tests and the application: replaces the shared instance (the caller keeps ownership;
    // nullptr goes back to the built-in one).
    static void setShared(Tamsel* instance);

    // The relaunch after an install. quitForRelaunch asks the application to quit (through its
    // unsaved-work question) and answers whether the quit goes ahead; only then is `path` kept,
    // for the program's end to start once it has let go of its single-instance socket
    // (takeRelaunch, startRelaunched), so the new program never hands its start to this one.
    static bool quitForRelaunch(const QString& path);
    static std::optional<QString> takeRelaunch();
    static bool startRelaunched(const QString& path);

    // At start-up, with the running build: when the last install relaunched into an older build
    // than the update's, the update did not take effect. This run then says so (notTaken) and a
    // background check does not download that build again by itself; the user's own "Install"
    // still does. A start of the update's build (or a newer one) finds it taken and drops the
    // record; an older one keeps it, so every such start says so.
    void settleInstalledBuild(const QString& runningBuild);
    const std::optional<TamselNotTaken>& notTaken() const { return m_notTaken; }

    const TamselStatus& status() const { return m_status; }
    const std::optional<QString>& availableVersion() const { return m_availableVersion; }
    const std::optional<QString>& availableBuildNumber() const { return m_availableBuild; }
    const std::optional<QDateTime>& lastUpdateCheckDate() const { return m_lastCheck; }
    TamselUserDriver& userDriver() { return *m_userDriver; }
    Updater* updater() { return m_updater.get(); }
    bool timeoutArmed() const { return m_timeout.isActive(); }

    void check(bool userInitiated);
    void checkInBackground();
    void downloadAndInstall();
    void installAndRelaunch();
    void skipVersion(const QString& version);
    void remindLater();
    void tryInstallOnDeactivate();
    std::optional<QString> feedURLString() const;
    // The feed URL with the time query: "?t=" or, when it already has a query, "&t="; before a
    // fragment, if any.
    static QString withTimeQuery(const QString& url, const QDateTime& localNow);

    // UpdaterDelegate
    std::optional<QString> feedURLString() override { return std::as_const(*this).feedURLString(); }
    void didFinishLoadingFeed() override {}
    void didFindValidUpdate(const UpdateFoundItem& item) override;
    void didNotFindUpdate() override;
    void didAbortWithError(const UpdateError& error) override;
    void didFinishUpdateCycle(bool userInitiated, const std::optional<UpdateError>& error) override;
    void willRelaunchIntoUpdate(const UpdateFoundItem& item) override;

Q_SIGNALS:
    void statusChanged(const TamselStatus& status);
    void availableVersionChanged();
    void notTakenChanged();

private:
    void setStatus(TamselStatus s);
    void setFound(const QString& version, const std::optional<QString>& build);
    void startCheckTimeout();
    void cancelCheckTimeout();
    void handleCheckTimeout();
    void stampCheck();
    void info(const QString& text) const;
    void later(std::function<void()> fn);
    Clock& clock() const { return m_clock ? *m_clock : Clock::shared(); }

    Clock* m_clock;
    SystemLog m_log;
    FeedSource m_feed;
    TamselStatus m_status;
    std::optional<QString> m_availableVersion;
    std::optional<QString> m_availableBuild;
    std::optional<QDateTime> m_lastCheck;
    std::optional<TamselNotTaken> m_notTaken;
    std::unique_ptr<TamselUserDriver> m_userDriver;
    std::unique_ptr<Updater> m_updater;
    ClockTimer m_timeout;
};
