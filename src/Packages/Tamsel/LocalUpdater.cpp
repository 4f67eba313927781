#include "Packages/Tamsel/LocalUpdater.h"

#include "Net/BoundedFetch.h"
#include "Packages/Tamsel/TamselDownload.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QTemporaryFile>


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
    // What the feed announces decides what is fetched: it comes over https, or from this machine.
    if (!TamselDownload::allowedLink(QUrl(*url))) {
        fail(userInitiated, UpdateErrors::feedUnreadable,
             tr("The update feed's address is not https; plain http is used only on this machine."));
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
    const auto best = feed.bestUpdate(m_config.runningBuild);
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
            self->startDownload(item, userInitiated, session);
        } else {
            self->finish(userInitiated, std::nullopt);
        }
    });
    if (!item.notes.isEmpty() && self && current(session)) m_user.showUpdateReleaseNotes(item.notes);
}

void LocalUpdater::startDownload(const TamselFeedItem& item, bool userInitiated, quint64 session)
{
    m_staging = UpdateFoundItem{item.displayVersion, item.version};
    m_user.showDownloadInitiated([] {});
    m_user.showDownloadDidReceiveExpectedContentLength(quint64(item.length));
    if (!m_nam) m_nam = new QNetworkAccessManager(this);
    dropDownload();
    auto* download = new TamselDownload(item, m_config.publicKey, QFileInfo(m_config.installPath).absolutePath(), this);
    m_download = download;
    download->onData = [this, session](quint64 bytes) {
        if (current(session)) m_user.showDownloadDidReceiveData(bytes);
    };
    connect(download, &TamselDownload::done, this, [this, download, userInitiated, session] {
        download->deleteLater();
        if (!current(session)) return;
        if (const auto& failure = download->failure()) {
            fail(userInitiated, failure->notVerified ? UpdateErrors::notVerified : UpdateErrors::downloadFailed,
                 failure->description);
            return;
        }
        m_staged = download->takeFile();
        m_user.showExtractionStarted();
        offerInstall(userInitiated, session);
    });
    download->start(*m_nam);
}

void LocalUpdater::offerInstall(bool userInitiated, quint64 session)
{
    QPointer<LocalUpdater> self(this);
    m_user.showReadyToInstallAndRelaunch([self, userInitiated, session](UpdateChoice choice) {
        if (!self || !self->current(session)) return;
        if (choice == UpdateChoice::install)
            self->install(userInitiated, session);
        else
            self->finish(userInitiated, std::nullopt);
    });
}

void LocalUpdater::install(bool userInitiated, quint64 session)
{
    m_user.showInstallingUpdate(false, [] {});
    const QString path = m_config.installPath;
    if (!m_replaced) {
        if (!m_staged) {
            fail(userInitiated, UpdateErrors::installFailed, tr("The update could not be installed: its download is gone."));
            return;
        }
        const QFile::Permissions perms =
            QFile::exists(path) ? QFile::permissions(path)
                                : (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // The verified file lies beside the program and is renamed over it, so a failure at any
        // step leaves the old program in place; it is made executable before the rename. Its
        // bytes reach the disk before the rename: a power loss just after it must not leave a
        // program file whose data was never written.
        const TamselFileOps& ops = m_fileOps;
        const QString staged = m_staged->fileName();
        QFile::setPermissions(staged, perms);
        if (!ops.flushFile(staged)) {
            fail(userInitiated, UpdateErrors::installFailed,
                 tr("The update could not be written to the disk; the installed program was left as it was."));
            return;
        }
        if (!ops.rename(staged, path)) {
            fail(userInitiated, UpdateErrors::installFailed, tr("The update could not replace the installed program."));
            return;
        }
        m_staged->setAutoRemove(false);
        m_staged.reset();
        m_replaced = true;
        // The rename is done and the new program complete; a folder that cannot be flushed (a file
        // system may refuse) leaves the rename to the system's own write-back.
        ops.flushFolder(QFileInfo(path).absolutePath());
    }
    // From here on the program file is the update's, whether this quit goes ahead or a later one.
    m_delegate.willRelaunchIntoUpdate(m_staging);
    const bool relaunched = m_config.relaunch ? m_config.relaunch(path) : false;
    if (!current(session)) return;
    if (!relaunched) {
        // The program stays (its quit was cancelled): the new file is in place and the next
        // install answer only relaunches.
        offerInstall(userInitiated, session);
        return;
    }
    m_user.showUpdateInstalledAndRelaunched(true, [] {});
    finish(userInitiated, std::nullopt);
}

void LocalUpdater::dropDownload()
{
    // Never deleted at once: this may run inside the download's own signal.
    if (!m_download) return;
    m_download->disconnect(this);
    m_download->deleteLater();
    m_download = nullptr;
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
    dropDownload();
    m_staged.reset();  // an unused download is removed
    m_replaced = false;
    m_user.dismissUpdateInstallation();
    m_delegate.didFinishUpdateCycle(userInitiated, error);
}

#include "moc_LocalUpdater.cpp"
