#include "Packages/Tamsel/LocalUpdater.h"

#include "Net/BoundedFetch.h"
#include "Packages/Tamsel/TamselSignature.h"
#include "Platform/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>

#include <cstdio>

LocalUpdater::LocalUpdater(Config config, UpdaterUserDriver& userDriver, UpdaterDelegate& delegate, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_user(userDriver), m_delegate(delegate)
{
}

LocalUpdater::~LocalUpdater() = default;

std::optional<QString> LocalUpdater::start()
{
    if (m_config.installPath.isEmpty()) return tr("No installed program to update is known.");
    m_started = true;
    return std::nullopt;
}

void LocalUpdater::checkForUpdates()
{
    if (!canCheckForUpdates()) return;
    m_inSession = true;
    const quint64 session = ++m_session;
    m_user.showUserInitiatedUpdateCheck([] {});
    auto task = runCheck(true, session);  // runs on its own
}

void LocalUpdater::checkForUpdatesInBackground()
{
    if (!canCheckForUpdates()) return;
    m_inSession = true;
    const quint64 session = ++m_session;
    auto task = runCheck(false, session);  // runs on its own
}

QCoro::Task<void> LocalUpdater::runCheck(bool userInitiated, quint64 session)
{
    QPointer<LocalUpdater> self(this);
    const auto url = m_delegate.feedURLString();
    if (!url || !QUrl(*url).isValid() || QUrl(*url).scheme().isEmpty()) {
        fail(userInitiated, UpdateErrors::noFeed, tr("No update feed is configured."));
        co_return;
    }
    QNetworkRequest request{QUrl(*url)};
    const FetchResult fetched =
        co_await fetchData(request, "GET", QByteArray(), FetchLimit::standard, FetchPolicy::control);
    if (!self || !current(session)) co_return;
    const int status = fetched.response ? fetched.response->status : 0;
    if (!fetched.ok() || status != 200) {
        const QString why = fetched.error ? fetched.error->description : tr("HTTP status %1").arg(status);
        fail(userInitiated, UpdateErrors::feedUnreadable, tr("The update feed could not be loaded: %1").arg(why));
        co_return;
    }
    const TamselFeed feed = TamselFeed::parse(fetched.body);
    if (feed.error) {
        fail(userInitiated, UpdateErrors::feedUnreadable, tr("The update feed could not be read: %1").arg(*feed.error));
        co_return;
    }
    m_delegate.didFinishLoadingFeed();
    const auto best = feed.bestUpdate(m_config.runningVersion);
    if (!best) {
        const UpdateError none{UpdateErrors::domain, UpdateErrors::noUpdate, tr("You're up to date!")};
        m_user.showUpdateNotFound(none, [] {});
        m_delegate.didNotFindUpdate();
        finish(userInitiated, none);
        co_return;
    }
    const UpdateFoundItem found{best->displayVersion, best->version};
    m_delegate.didFindValidUpdate(found);
    const TamselFeedItem item = *best;
    m_user.showUpdateFound(found, [self, item, userInitiated, session](UpdateChoice choice) {
        if (!self || !self->current(session)) return;
        if (choice == UpdateChoice::install) {
            auto task = self->runDownload(item, userInitiated, session);  // runs on its own
        } else {
            self->finish(userInitiated, std::nullopt);
        }
    });
    if (!item.notes.isEmpty() && self && current(session)) m_user.showUpdateReleaseNotes(item.notes);
}

QCoro::Task<void> LocalUpdater::runDownload(TamselFeedItem item, bool userInitiated, quint64 session)
{
    QPointer<LocalUpdater> self(this);
    m_user.showDownloadInitiated([] {});
    m_user.showDownloadDidReceiveExpectedContentLength(quint64(item.length));
    // The cap is the announced length: a longer body is refused before it is all in memory.
    QNetworkAccessManager nam;
    BoundedCollector collector(item.length, false);
    QNetworkRequest request(item.link);
    collector.start(nam, request, "GET", QByteArray(), 60'000, 0);
    quint64 reported = 0;
    for (QNetworkReply* reply : nam.findChildren<QNetworkReply*>()) {
        connect(reply, &QNetworkReply::downloadProgress, this, [this, &reported, session](qint64 received, qint64) {
            if (!current(session) || received <= 0 || quint64(received) <= reported) return;
            const quint64 delta = quint64(received) - reported;
            reported = quint64(received);
            m_user.showDownloadDidReceiveData(delta);
        });
    }
    const FetchResult fetched = co_await collector.outcome();
    if (!self || !current(session)) co_return;
    const int status = fetched.response ? fetched.response->status : 0;
    if (fetched.error && fetched.error->kind == FetchError::Kind::tooLarge) {
        fail(userInitiated, UpdateErrors::notVerified, verdictMessage(TamselVerdict::wrongLength));
        co_return;
    }
    if (!fetched.ok() || status != 200) {
        const QString why = fetched.error ? fetched.error->description : tr("HTTP status %1").arg(status);
        fail(userInitiated, UpdateErrors::downloadFailed, tr("The update could not be downloaded: %1").arg(why));
        co_return;
    }
    const TamselVerdict verdict = verifyUpdate(fetched.body, item.length, item.signature, m_config.publicKey);
    if (verdict != TamselVerdict::ok) {
        fail(userInitiated, UpdateErrors::notVerified, verdictMessage(verdict));
        co_return;
    }
    m_user.showExtractionStarted();
    const QByteArray bytes = fetched.body;
    m_user.showReadyToInstallAndRelaunch([self, bytes, userInitiated, session](UpdateChoice choice) {
        if (!self || !self->current(session)) return;
        if (choice == UpdateChoice::install)
            self->install(bytes, userInitiated, session);
        else
            self->finish(userInitiated, std::nullopt);
    });
}

void LocalUpdater::install(const QByteArray& bytes, bool userInitiated, quint64 session)
{
    m_user.showInstallingUpdate(false, [] {});
    const QString path = m_config.installPath;
    const QFile::Permissions perms = QFile::exists(path)
                                         ? QFile::permissions(path)
                                         : (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The program is written beside itself and renamed over the old one, so a failure at any
    // step leaves the old program in place; it is made executable before the rename.
    const QString staged = path + QStringLiteral(".update");
    if (auto err = writeFileAtomically(staged, bytes)) {
        QFile::remove(staged);
        fail(userInitiated, UpdateErrors::installFailed, tr("The update could not be installed: %1").arg(*err));
        return;
    }
    QFile::setPermissions(staged, perms);
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(staged);
        fail(userInitiated, UpdateErrors::installFailed, tr("The update could not replace the installed program."));
        return;
    }
    const bool relaunched = m_config.relaunch ? m_config.relaunch(path) : false;
    if (!current(session)) return;
    m_user.showUpdateInstalledAndRelaunched(relaunched, [] {});
    finish(userInitiated, std::nullopt);
}

void LocalUpdater::fail(bool userInitiated, int code, const QString& description)
{
    const UpdateError error{UpdateErrors::domain, code, description};
    m_user.showUpdaterError(error, [] {});
    m_delegate.didAbortWithError(error);
    finish(userInitiated, error);
}

void LocalUpdater::finish(bool userInitiated, const std::optional<UpdateError>& error)
{
    if (!m_inSession) return;
    m_inSession = false;
    m_user.dismissUpdateInstallation();
    m_delegate.didFinishUpdateCycle(userInitiated, error);
}

#include "moc_LocalUpdater.cpp"
