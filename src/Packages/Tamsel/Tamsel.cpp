/*
 * Keeps one update status, the version found and the time of the last check, fed by an updater
 * through two channels: the callbacks of m_userDriver, which act at once, and the delegate's
 * results, which are queued to the event loop. The same outcome can arrive by both, and setStatus
 * drops the repeat. check and checkInBackground refuse to start during a session and arm a timeout
 * that a result cancels. Before a relaunch the expected build is saved, and the next start
 * compares it with the build that runs.
 */
#include "Packages/Tamsel/Tamsel.h"

#include "Packages/Tamsel/LocalUpdater.h"
#include "Packages/Tamsel/TamselConfig.h"
#include "Packages/Tamsel/TamselVersion.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QProcess>
#include <QUrl>

namespace {

Tamsel* s_override = nullptr;
// The program to start after this one has quit; filled only when the quit was accepted.
std::optional<QString> s_relaunch;

}  // namespace

bool Tamsel::quitForRelaunch(const QString& path)
{
    // The application's own quit, sent at once so that its answer is known here: a window that
    // keeps itself open (the unsaved-drafts question answered with Cancel) refuses the event.
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    if (!quit.isAccepted()) return false;
    s_relaunch = path;
    return true;
}

std::optional<QString> Tamsel::takeRelaunch()
{
    // Reading also clears it, so a second call gets nothing and the program is not started twice.
    return std::exchange(s_relaunch, std::nullopt);
}

bool Tamsel::startRelaunched(const QString& path)
{
    // A fresh start: the arguments of this one (an item link opened at start) are not repeated.
    return QProcess::startDetached(path, {});
}

Tamsel::Tamsel(UpdaterFactory factory, FeedSource feed, Clock* clock, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_log(QStringLiteral("org.veld.tamsel"), QStringLiteral("Tamsel")),
      m_feed(std::move(feed)),
      m_timeout(clock)
{
    info(QStringLiteral("[Tamsel] 初始化"));
    if (const auto url = m_feed ? m_feed() : std::nullopt)
        m_log.write(SystemLogType::info, QStringLiteral("[Tamsel] TSFeedURL: %s"), {{*url, false}});
    else
        info(QStringLiteral("[Tamsel] TSFeedURL 未設置（需在 server.ini 的 [update] feedURL 或建置設定中配置）"));
    m_userDriver = std::make_unique<TamselUserDriver>();
    m_userDriver->facade = this;
    // The callbacks and queued calls below hold this guarded pointer, which turns null when the
    // object is destroyed, and then do nothing.
    QPointer<Tamsel> self(this);
    m_userDriver->onErr = [self](const UpdateError& e) {
        if (!self) return;
        self->info(QStringLiteral("[Tamsel] onErr: %1").arg(e.description));
        self->cancelCheckTimeout();
        self->setStatus(TamselStatus::error(e.description));
        self->stampCheck();
    };
    m_userDriver->onUpToDate = [self] {
        if (!self) return;
        self->m_log.write(SystemLogType::debug, QStringLiteral("[Tamsel] onUpToDate"));
        self->cancelCheckTimeout();
        self->setStatus(TamselStatus::upToDate());
        self->stampCheck();
    };
    m_userDriver->onUpdateFound = [self](const QString& version, const std::optional<QString>& build) {
        if (!self) return;
        self->info(QStringLiteral("[Tamsel] onUpdateFound: %1 (build %2)").arg(version, build.value_or(QStringLiteral("n/a"))));
        self->cancelCheckTimeout();
        self->setFound(version, build);
        self->setStatus(TamselStatus::updateAvailable(version));
        self->stampCheck();
    };
    m_userDriver->onDownloadProgress = [self](double fraction) {
        if (self) self->setStatus(TamselStatus::downloading(fraction));
    };
    m_userDriver->onReadyToInstall = [self] {
        if (!self) return;
        self->info(QStringLiteral("[Tamsel] onReadyToInstall"));
        self->setStatus(TamselStatus::readyToInstall());
    };
    // Made last, since the updater is handed the driver and this object by reference and may
    // report as soon as it starts.
    if (factory) m_updater = factory(*m_userDriver, *this);
    if (m_updater) {
        // Checks start only from this class: check, checkInBackground or downloadAndInstall.
        m_updater->setAutomaticallyChecksForUpdates(false);
        if (const auto err = m_updater->start())
            m_log.write(SystemLogType::error, QStringLiteral("[Tamsel] %s 啟動失敗: %s"),
                        {{m_updater->name(), true}, {*err, false}});
        else
            m_log.write(SystemLogType::info, QStringLiteral("[Tamsel] %s 啟動成功"), {{m_updater->name(), true}});
    }
}

Tamsel::~Tamsel() = default;

Tamsel& Tamsel::shared()
{
    // Looked up at each call, before the static below: while an override is set, the real instance
    // is neither created nor settled.
    if (s_override) return *s_override;
    static Tamsel* instance = new Tamsel(
        [](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
            LocalUpdater::Config config{TamselConfig::runningBuild(), TamselConfig::publicKey(),
                                        TamselConfig::installPath(), &Tamsel::quitForRelaunch};
            return std::make_unique<LocalUpdater>(std::move(config), user, delegate);
        },
        [] { return TamselConfig::feedURL(); });
    // The comma expression makes the static's initialisation run settleInstalledBuild once; the
    // value true is only there to be stored.
    static const bool settled = (instance->settleInstalledBuild(TamselConfig::runningBuild()), true);
    Q_UNUSED(settled);
    return *instance;
}

void Tamsel::setShared(Tamsel* instance)
{
    s_override = instance;
}

// Compares the build saved by willRelaunchIntoUpdate with the running one. With 120 saved, running
// 120 or 121 clears the record; running 118 keeps it and fills m_notTaken.
void Tamsel::settleInstalledBuild(const QString& runningBuild)
{
    UserDefaults& defaults = UserDefaults::shared();
    const std::optional<QString> installed = defaults.string(installedBuildKey);
    // Without a saved build there is nothing to settle; without a running build nothing can be
    // compared, so the record is left for a later start.
    if (!installed || runningBuild.isEmpty()) return;
    // The update's build, or a newer one put in place some other way: nothing is left to say.
    if (!TamselVersion::isNewer(*installed, runningBuild)) {
        defaults.remove(installedBuildKey);
        defaults.remove(installedVersionKey);
        defaults.sync();
        info(QStringLiteral("[Tamsel] update to build %1 took effect (running %2)").arg(*installed, runningBuild));
        return;
    }
    // The record stays: every start of an older build says so, until the update's build runs or
    // another install replaces the record.
    m_log.write(SystemLogType::error, QStringLiteral("[Tamsel] update to build %s did not take effect: build %s is running"),
                {{*installed, true}, {runningBuild, true}});
    // The build stands in for the display version when that was not saved.
    m_notTaken = TamselNotTaken{defaults.string(installedVersionKey).value_or(*installed), *installed, runningBuild};
    // Stays set until downloadAndInstall clears it.
    m_userDriver->heldBuild = *installed;
    Q_EMIT notTakenChanged();
}

// LocalUpdater calls this after the program file is replaced and before it tries to quit. The
// record therefore holds even if that quit is cancelled and the program ends later in some other
// way.
void Tamsel::willRelaunchIntoUpdate(const UpdateFoundItem& item)
{
    // Written through at once: the quit follows, and the next start compares its build with it.
    UserDefaults& defaults = UserDefaults::shared();
    defaults.set(installedBuildKey, item.version);
    defaults.set(installedVersionKey, item.displayVersion);
    defaults.sync();
    info(QStringLiteral("[Tamsel] relaunching into build %1").arg(item.version));
}

void Tamsel::info(const QString& text) const
{
    m_log.write(SystemLogType::info, QStringLiteral("%s"), {{text, false}});
}

void Tamsel::later(std::function<void()> fn)
{
    // Queued even when called from this object's own thread, so fn runs after the updater's
    // current call has returned. Calls run in the order they were posted, which
    // didFinishUpdateCycle relies on; those still pending when this object is destroyed are
    // dropped.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void Tamsel::setStatus(TamselStatus s)
{
    if (m_status == s) return;
    m_status = std::move(s);
    Q_EMIT statusChanged(m_status);
}

void Tamsel::setFound(const QString& version, const std::optional<QString>& build)
{
    if (m_availableVersion == version && m_availableBuild == build) return;
    m_availableVersion = version;
    m_availableBuild = build;
    Q_EMIT availableVersionChanged();
}

void Tamsel::stampCheck()
{
    m_lastCheck = clock().now();
}

QString Tamsel::withTimeQuery(const QString& url, const QDateTime& localNow)
{
    // Precise to the minute: two checks within the same minute ask for the same address.
    const QString stamp = localNow.toString(QStringLiteral("yyMMdd.HHmm"));
    // The time goes into the query, before any fragment (a fragment is never sent); a feed
    // address that carries its own query keeps it and the time joins it.
    const qsizetype hash = url.indexOf(u'#');
    // For 'feed?a=1#top' the base is 'feed?a=1' and the fragment '#top'; the base has a '?', so
    // the result is 'feed?a=1&t=', the stamp, then '#top'. Without a query the joiner is '?'.
    const QString base = hash < 0 ? url : url.left(hash);
    const QString fragment = hash < 0 ? QString() : url.mid(hash);
    const QChar joiner = base.contains(u'?') ? u'&' : u'?';
    return base + joiner + QStringLiteral("t=") + stamp + fragment;
}

std::optional<QString> Tamsel::feedURLString() const
{
    const auto url = m_feed ? m_feed() : std::nullopt;
    if (!url) return std::nullopt;
    return withTimeQuery(*url, clock().now().toLocalTime());
}

void Tamsel::check(bool userInitiated)
{
    // A missing updater, or one that has not started, is skipped too, and the status stays as it
    // was.
    if (!m_updater || m_updater->sessionInProgress() || !m_updater->canCheckForUpdates()) {
        info(QStringLiteral("[Tamsel] check skipped: session already in progress"));
        return;
    }
    m_log.write(SystemLogType::info, QStringLiteral("[Tamsel] check(userInitiated: %s)"),
                {{userInitiated ? QStringLiteral("1") : QStringLiteral("0"), true}});
    // Status and timeout come before the call, because LocalUpdater can fail inside it, for
    // example when no feed is set. Set afterwards, they would replace that error with checking and
    // arm a timeout nobody cancels.
    setStatus(TamselStatus::checking());
    startCheckTimeout();
    m_updater->checkForUpdates();
}

void Tamsel::checkInBackground()
{
    if (!m_updater || m_updater->sessionInProgress() || !m_updater->canCheckForUpdates()) {
        info(QStringLiteral("[Tamsel] checkInBackground skipped: session already in progress"));
        return;
    }
    info(QStringLiteral("[Tamsel] checkInBackground"));
    setStatus(TamselStatus::checking());
    startCheckTimeout();
    // Set before the check so that it is in place when an update is found; didFinishUpdateCycle
    // clears it again.
    m_userDriver->autoStartDownload = true;
    m_updater->checkForUpdatesInBackground();
}

void Tamsel::downloadAndInstall()
{
    info(QStringLiteral("[Tamsel] downloadAndInstall"));
    // The user asked for this download, also of a build that did not take effect before.
    m_userDriver->heldBuild.reset();
    // An offer is still waiting for its answer, so it is accepted in its own session. Otherwise a
    // new check is needed, and autoStartDownload carries the request over to what it finds.
    if (m_userDriver->downloadReply) {
        m_userDriver->startDownload();
        return;
    }
    m_userDriver->autoStartDownload = true;
    setStatus(TamselStatus::downloading(0.0));
    if (m_updater) m_updater->checkForUpdates();
}

void Tamsel::installAndRelaunch()
{
    info(QStringLiteral("[Tamsel] installAndRelaunch"));
    m_userDriver->installAndRelaunch();
}

void Tamsel::tryInstallOnDeactivate()
{
    info(QStringLiteral("[Tamsel] tryInstallOnDeactivate"));
    // Without a waiting install question, leaving the app does nothing.
    if (m_userDriver->installReply) m_userDriver->installAndRelaunch();
}

void Tamsel::skipVersion(const QString& version)
{
    info(QStringLiteral("[Tamsel] skip version: %1").arg(version));
    // The reply is taken out before it is called, so it is answered once even if the call leads
    // back here.
    if (auto reply = std::exchange(m_userDriver->downloadReply, nullptr)) reply(UpdateChoice::skip);
    setStatus(TamselStatus::idle());
}

void Tamsel::remindLater()
{
    info(QStringLiteral("[Tamsel] remindLater"));
    if (auto reply = std::exchange(m_userDriver->downloadReply, nullptr)) reply(UpdateChoice::dismiss);
    // A cycle that ends without an error leaves idle untouched, so its queued report cannot undo
    // this.
    setStatus(TamselStatus::idle());
}

void Tamsel::startCheckTimeout()
{
    QPointer<Tamsel> self(this);
    m_timeout.start(checkTimeoutMs, false, [self] {
        // The handler is posted, not run inside the timer's callback.
        if (self) self->later([self] {
            if (self) self->handleCheckTimeout();
        });
    });
}

void Tamsel::cancelCheckTimeout()
{
    m_timeout.stop();
}

void Tamsel::handleCheckTimeout()
{
    // Stopping the timer cannot recall a handler already queued; if a result came first, the
    // status is no longer checking and must not become an error.
    if (m_status.kind != TamselStatus::Kind::checking) return;
    m_log.write(SystemLogType::error, QStringLiteral("[Tamsel] ❌ 檢查超時 (%ss)"), {{QString::number(checkTimeoutMs / 1000), true}});
    // Only the status changes. The updater's session goes on: a late result still replaces this
    // error, and a new check is skipped until the session ends.
    setStatus(TamselStatus::error(QStringLiteral("檢查超時，請稍後再試")));
    stampCheck();
}

void Tamsel::didFindValidUpdate(const UpdateFoundItem& item)
{
    // Copied because the queued call runs after the caller's item may be gone.
    const QString version = item.displayVersion;
    const QString build = item.version;
    QPointer<Tamsel> self(this);
    later([self, version, build] {
        if (!self) return;
        self->info(QStringLiteral("[Tamsel] 找到更新: %1 (build %2)").arg(version, build));
        self->cancelCheckTimeout();
        self->setFound(version, build);
        self->setStatus(TamselStatus::updateAvailable(version));
        self->stampCheck();
    });
}

void Tamsel::didNotFindUpdate()
{
    QPointer<Tamsel> self(this);
    later([self] {
        if (!self) return;
        self->m_log.write(SystemLogType::debug, QStringLiteral("[Tamsel] 未找到更新"));
        self->cancelCheckTimeout();
        self->setStatus(TamselStatus::upToDate());
        self->stampCheck();
    });
}

void Tamsel::didAbortWithError(const UpdateError& error)
{
    // Finding nothing newer can be reported as an error too; that code is shown as up to date.
    const bool noUpdate = error.domain == UpdateErrors::domain && error.code == noUpdateErrCode;
    const QString description = error.description;
    QPointer<Tamsel> self(this);
    later([self, noUpdate, description] {
        if (!self) return;
        self->cancelCheckTimeout();
        if (noUpdate) {
            self->info(QStringLiteral("[Tamsel] 已是最新版本"));
            self->setStatus(TamselStatus::upToDate());
        } else {
            self->m_log.write(SystemLogType::error, QStringLiteral("[Tamsel] %s"), {{description, false}});
            self->setStatus(TamselStatus::error(description));
        }
        self->stampCheck();
    });
}

void Tamsel::didFinishUpdateCycle(bool, const std::optional<UpdateError>& error)
{
    const std::optional<QString> description = error ? std::optional<QString>(error->description) : std::nullopt;
    QPointer<Tamsel> self(this);
    later([self, description] {
        if (!self) return;
        self->cancelCheckTimeout();
        self->stampCheck();
        const auto kind = self->m_status.kind;
        // Only fills in an outcome when none was reported. When LocalUpdater finds nothing newer,
        // it ends the cycle with an error that says so, but didNotFindUpdate was queued earlier
        // and has already set upToDate, so that text is not shown as a failure. A cycle ending
        // without error while still checking counts as up to date.
        if (kind == TamselStatus::Kind::idle || kind == TamselStatus::Kind::checking) {
            if (description)
                self->setStatus(TamselStatus::error(*description));
            else if (kind == TamselStatus::Kind::checking)
                self->setStatus(TamselStatus::upToDate());
        }
        // An unanswered request to download ends with its cycle.
        self->m_userDriver->autoStartDownload = false;
    });
}

#include "moc_Tamsel.cpp"
