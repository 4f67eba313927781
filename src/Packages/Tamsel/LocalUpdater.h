#pragma once

// The update framework of this client. A check reads the release feed (through the bounded
// reader, redirects refused), picks the newest release above the running version and asks the
// user driver what to do. On install it downloads the announced file with progress, capped at its
// announced length, verifies length and Ed25519 signature against the configured key, and only
// then asks to install: the verified bytes replace the installed program in one rename and the
// program is started again. Anything that fails on the way ends the cycle with an error and
// leaves the installed program as it was. It never checks by itself.

#include "Packages/Tamsel/TamselFeed.h"
#include "Packages/Tamsel/UpdateFramework.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class LocalUpdater final : public QObject, public Updater {
    Q_OBJECT
public:
    struct Config {
        QString runningVersion;   // compared with the feed items' version
        QByteArray publicKey;     // raw 32-byte Ed25519 key; empty: nothing can be installed
        QString installPath;      // the program file that an update replaces
        // Starts the installed program again and ends this one; answers whether it started.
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

private:
    QCoro::Task<void> runCheck(bool userInitiated, quint64 session);
    QCoro::Task<void> runDownload(TamselFeedItem item, bool userInitiated, quint64 session);
    void install(const QByteArray& bytes, bool userInitiated, quint64 session);
    void fail(bool userInitiated, int code, const QString& description);
    void finish(bool userInitiated, const std::optional<UpdateError>& error);
    bool current(quint64 session) const { return m_inSession && m_session == session; }

    Config m_config;
    UpdaterUserDriver& m_user;
    UpdaterDelegate& m_delegate;
    bool m_started = false;
    bool m_automatic = true;
    bool m_inSession = false;
    quint64 m_session = 0;
};
