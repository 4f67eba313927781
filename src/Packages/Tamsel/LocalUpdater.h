#pragma once

// The update framework of this client. A check reads the release feed (through the bounded
// reader, redirects refused; plain http only to this machine), picks the newest release above the
// running build and asks the user driver what to do. On install it streams the announced file
// into a temporary file beside the program (TamselDownload: capped, time-limited, verified as it
// arrives against the configured key), and only then asks to install: the verified file, flushed
// to the disk, replaces the installed program in one rename (its folder flushed after it), and the
// program is started again once this one has quit.
// When the quit does not go ahead (the user kept unsaved work), the update stays ready to
// relaunch. Anything that fails on the way ends the cycle with an error and leaves the installed
// program as it was. It never checks by itself.

#include "Packages/Tamsel/TamselFeed.h"
#include "Packages/Tamsel/TamselFileOps.h"
#include "Packages/Tamsel/UpdateFramework.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;
class QTemporaryFile;
class TamselDownload;

class LocalUpdater final : public QObject, public Updater {
    Q_OBJECT
public:
    struct Config {
        QString runningBuild;     // the running build number, compared with the feed items' version
        QByteArray publicKey;     // raw 32-byte Ed25519 key; empty: nothing can be installed
        QString installPath;      // the program file that an update replaces
        // Ends this program so that the installed one starts in its place; answers whether the
        // quit goes ahead (false: the user kept this program running).
        std::function<bool(const QString& installPath)> relaunch;
    };

    LocalUpdater(Config config, UpdaterUserDriver& userDriver, UpdaterDelegate& delegate, QObject* parent = nullptr);
    ~LocalUpdater() override;

    QString name() const override { return QStringLiteral("LocalUpdater"); }
    void setAutomaticallyChecksForUpdates(bool on) override { m_automatic = on; }
    std::optional<QString> start() override;
    bool sessionInProgress() const override { return m_inSession; }
    bool canCheckForUpdates() const override { return m_started && !m_inSession; }
    void checkForUpdates() override;
    void checkForUpdatesInBackground() override;

    bool automaticallyChecks() const { return m_automatic; }
    const Config& config() const { return m_config; }
    // How the download is put in place and flushed (the real file system unless replaced).
    void setFileOps(TamselFileOps ops) { m_fileOps = std::move(ops); }

private:
    QCoro::Task<void> runCheck(bool userInitiated, quint64 session);
    void startDownload(const TamselFeedItem& item, bool userInitiated, quint64 session);
    void offerInstall(bool userInitiated, quint64 session);
    void install(bool userInitiated, quint64 session);
    void dropDownload();
    void fail(bool userInitiated, int code, const QString& description);
    void finish(bool userInitiated, const std::optional<UpdateError>& error);
    bool current(quint64 session) const { return m_inSession && m_session == session; }

    Config m_config;
    TamselFileOps m_fileOps;
    UpdaterUserDriver& m_user;
    UpdaterDelegate& m_delegate;
    bool m_started = false;
    bool m_automatic = true;
    bool m_inSession = false;
    quint64 m_session = 0;
    QNetworkAccessManager* m_nam = nullptr;
    QPointer<TamselDownload> m_download;
    UpdateFoundItem m_staging;                  // the release being downloaded and installed
    std::unique_ptr<QTemporaryFile> m_staged;  // the verified download, until it is installed
    bool m_replaced = false;                   // the program file is the update's, not yet relaunched
};
