/*
 * Holds the session of this device and moves it between signed in, signed out and locked. init()
 * restores a session from the stored connection token and then subscribes to notifications, which
 * later change the same fields as direct calls do. A session ends through logout(),
 * lockOnSecureStorageFailure() or deleteLocalDataAndRepair(), which reset the fields, clear the
 * caches, drop the push channel and post userDidLogout. Store clean-up goes through optional
 * functions in SessionStores, run where installed. Coroutines hold a QPointer to the object and
 * test it after waiting.
 */
#include "App/AppState.h"

#include "App/AppNet.h"
#include "App/SessionStores.h"
#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Net/API.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Platform/PrivateText.h"
#include "Platform/UserDefaults.h"

#include <QGuiApplication>
#include <QPointer>

namespace {

const QString kTag = QStringLiteral("[AppState] ");
// Kept outside the object, so the applier can be installed before shared() creates the instance
// and init() applies the stored mode.
std::function<void(AppearanceMode)> g_applier;

SessionStores& stores()
{
    return SessionStores::shared();
}

// Runs a stored store step when the owner installed one.
template <class F, class... A>
void run(const F& f, A&&... args)
{
    if (f) f(std::forward<A>(args)...);
}

}  // namespace

QString rawValue(AppearanceMode mode)
{
    switch (mode) {
    case AppearanceMode::system: return QStringLiteral("system");
    case AppearanceMode::light: return QStringLiteral("light");
    case AppearanceMode::dark: return QStringLiteral("dark");
    }
    return {};
}

// Compares with rawValue(), so both directions share one spelling. Other text, such as "Dark" with
// a capital, gives nullopt, and init() then keeps the default mode.
std::optional<AppearanceMode> appearanceModeFromRaw(const QString& raw)
{
    for (AppearanceMode m : {AppearanceMode::system, AppearanceMode::light, AppearanceMode::dark})
        if (rawValue(m) == raw) return m;
    return std::nullopt;
}

AppState::AppState() = default;

AppState::~AppState()
{
    // Takes away only hooks this object installed; an instance on which installServiceHooks() was
    // not called leaves those of another in place.
    if (m_hooksInstalled) AppServices::reset();
}

AppState& AppState::shared()
{
    // The instance is never deleted, so it does not depend on the order in which static objects
    // are destroyed at exit. The hooks go in before init(), so that code reached while the session
    // is restored can already use them.
    static AppState* instance = [] {
        auto* s = new AppState();
        s->installServiceHooks();
        s->init();
        return s;
    }();
    return *instance;
}

void AppState::installServiceHooks()
{
    AppServicesHooks h;
    // The hooks may be called after this object is gone, so they hold a QPointer: logout then
    // reports false, the lock does nothing and the session reads as default fields.
    QPointer<AppState> self(this);
    h.logout = [self](int keyMode, bool purge) { return self ? self->logout(keyMode, purge) : false; };
    h.lockOnSecureStorageFailure = [self] {
        if (self) self->lockOnSecureStorageFailure();
    };
    h.session = [self] {
        AppSessionFields f;
        if (!self) return f;
        f.sessionId = self->m_sessionId;
        f.currAppId = self->m_currAppId;
        f.currSafeId = self->m_currSafeId;
        f.isAuthenticated = self->m_isAuthenticated;
        return f;
    };
    AppServices::install(std::move(h));
    m_hooksInstalled = true;
}

void AppState::init()
{
    if (const auto stored = UserDefaults::shared().string(appearanceModeKey)) {
        if (const auto mode = appearanceModeFromRaw(*stored)) setAppearanceMode(*mode);
    }
    applyAppearance();
    // Comes before the session is restored, so that an outdated decryption cache is dealt with
    // before unlocking starts.
    migrateDecCacheTrustEpoch();
    restoreSession();
    observeAppEvents();
    observePendingShares();
    observeWorkspace();
}

// ---- fields ---------------------------------------------------------------------------------

void AppState::setAuthenticated(bool value)
{
    if (m_isAuthenticated == value) return;
    m_isAuthenticated = value;
    // Each real change, sign-in as well as sign-out, gets a new id. Work that waits across a
    // change can compare ids, as updateDeviceName() does, and notice even a sign-out followed by a
    // new sign-in. Setting the same value again keeps the id and the tickets.
    m_sessionId = QUuid::createUuid();
    run(stores().resetTickets);
    Q_EMIT isAuthenticatedChanged(value);
}

void AppState::setShowPairingView(bool v)
{
    if (m_showPairingView == v) return;
    m_showPairingView = v;
    Q_EMIT showPairingViewChanged(v);
}

void AppState::setSecureStorageUnavailable(bool v)
{
    if (m_secureStorageUnavailable == v) return;
    m_secureStorageUnavailable = v;
    Q_EMIT secureStorageUnavailableChanged(v);
}

void AppState::setCurrSafeId(std::optional<QString> id)
{
    if (m_currSafeId == id) return;
    m_currSafeId = std::move(id);
    Q_EMIT currSafeIdChanged();
}

void AppState::setIdentity(std::optional<QString> appId, std::optional<QString> nick, std::optional<QString> name)
{
    m_currAppId = std::move(appId);
    m_nickname = std::move(nick);
    m_appName = std::move(name);
    Q_EMIT identityChanged();
}

void AppState::setPendingDeeplink(std::optional<DeeplinkInfo> link)
{
    m_pendingDeeplink = std::move(link);
    Q_EMIT pendingDeeplinkChanged();
}

void AppState::setPendingShares(QList<SharePendingItem> items)
{
    m_pendingShares = std::move(items);
    Q_EMIT pendingSharesChanged();
}

void AppState::clearPendingShares()
{
    setPendingShares({});
    m_gonePendingShares.clear();
}

void AppState::removePendingShare(const QString& shareId)
{
    // The id is remembered even when the list does not hold it, because a list fetched earlier may
    // still arrive with it; observePendingShares() filters such lists by this set. The change
    // signal is sent only if an item was removed.
    m_gonePendingShares.insert(shareId);
    QList<SharePendingItem> kept = m_pendingShares;
    kept.removeIf([&](const SharePendingItem& s) { return s.shareId == shareId; });
    if (kept.size() != m_pendingShares.size()) setPendingShares(std::move(kept));
}

void AppState::setAppearanceMode(AppearanceMode mode)
{
    m_appearanceMode = mode;
    UserDefaults::shared().set(appearanceModeKey, rawValue(mode));
    applyAppearance();
    Q_EMIT appearanceModeChanged();
}

void AppState::setAppearanceApplier(std::function<void(AppearanceMode)> applier)
{
    g_applier = std::move(applier);
}

void AppState::applyAppearance()
{
    if (g_applier) g_applier(m_appearanceMode);
}

// ---- start-up ---------------------------------------------------------------------------------

void AppState::migrateDecCacheTrustEpoch()
{
    UserDefaults& defaults = UserDefaults::shared();
    const QVariant stored = defaults.object(decCacheTrustEpochKey);
    // Only a stored integer counts; the same number kept as text is an older, foreign form.
    const bool isInteger = stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong
                           || stored.typeId() == QMetaType::UInt || stored.typeId() == QMetaType::ULongLong;
    // An integer 2 ends the migration here. A missing value, an integer 1 or the text "2" goes on
    // to clear the caches.
    if (isInteger && stored.toLongLong() > 1) return;

    run(stores().clearDecCache);
    // A missing store function counts as cleared. After a failed clearing the epoch is not
    // written, so the next launch comes back here and tries again.
    const bool cleared = stores().clearLocalDecCacheForEpochChange ? stores().clearLocalDecCacheForEpochChange() : true;
    if (!cleared) {
        logError(kTag + QStringLiteral("解密快取清除失敗，舊快取已隔離，世代未推進，下次啟動重試"));
        return;
    }
    defaults.set(decCacheTrustEpochKey, qint64(decCacheTrustEpoch));
    // The value is written out and read back before success is logged. If it did not stick, the
    // next launch finds no valid epoch and clears once more.
    defaults.sync();
    const QVariant back = defaults.object(decCacheTrustEpochKey);
    const bool backIsInteger = back.typeId() == QMetaType::Int || back.typeId() == QMetaType::LongLong;
    if (backIsInteger && back.toLongLong() == decCacheTrustEpoch) {
        logInfo(kTag + QStringLiteral("解密快取已遷移至信任世代 2，舊快取已清除"));
    } else {
        logError(kTag + QStringLiteral("信任世代寫入失敗（快取已清除），下次啟動會再清一次"));
    }
}

void AppState::restoreSession()
{
    CryptoMgr& crypto = CryptoMgr::shared();
    // Storage that is not ready is handled before the token is read, so that it is not taken for a
    // device that was never paired.
    if (!crypto.isPersistentStorageReady()) {
        setSecureStorageUnavailable(true);
        setAuthenticated(false);
        logError(kTag + QStringLiteral("安全儲存無法使用，保持未登入狀態"));
        showDangerBanner(storageNotReadyMessage);
        return;
    }
    // The prefix of the token decides the kind of session: app.abc restores an App with id abc,
    // safe.abc a Safe with id abc. Without a token, or with another prefix, the fields stay signed
    // out.
    const auto token = crypto.connectionToken();
    if (!token) return;
    const QString unknown = QStringLiteral("Unknown");

    if (token->startsWith(QLatin1String("app."))) {
        const QString appId = token->mid(4);
        const QString nick = crypto.currNickname().value_or(unknown);
        const std::optional<QString> name = Keychain::shared().getString(QStringLiteral("mv.app_name"));
        // The identity first: whoever follows the signed-in flag reads a complete session.
        setCurrSafeId(crypto.currSafeId());
        setIdentity(appId, nick, name);
        setAuthenticated(true);
        logInfo(kTag + QStringLiteral("已還原 App 連線：app_id=") + appId + QStringLiteral("，safe_id=")
                + crypto.currSafeId().value_or(QStringLiteral("?")));
        // A failed check has already logged out, so neither the push channel nor the unlock may be
        // started after it.
        if (!checkAppDataCapability()) return;
        AppNet::current().wsConnect(true);
        if (m_currSafeId) run(stores().startUnlock, *m_currSafeId);
        if (stores().waitForUnlock) {
            // QCoro starts the task at once and it runs on after the handle goes out of scope, so
            // start-up does not wait for the unlock; its result is only logged.
            auto task = logUnlockRestore();
            Q_UNUSED(task);
        }
        return;
    }
    if (token->startsWith(QLatin1String("safe."))) {
        const QString id = token->mid(5);
        setIdentity(id, crypto.currNickname().value_or(unknown), m_appName);
        setAuthenticated(true);
        logInfo(kTag + QStringLiteral("已還原 Safe 連線：") + id);
        AppNet::current().wsConnect(true);
        return;
    }
    // A temporary identity of an unfinished pairing, or one of an unknown kind: no session.
}

QCoro::Task<void> AppState::logUnlockRestore()
{
    QPointer<AppState> self(this);
    const bool ok = co_await stores().waitForUnlock();
    if (!self) co_return;
    logInfo(kTag + QString::fromUtf8("unlockKey 復原: ") + (ok ? QString::fromUtf8("成功") : QString::fromUtf8("失敗，使用正常解密流程")));
}

bool AppState::checkAppDataCapability()
{
    if (CryptoMgr::shared().isAppDataEnabled()) return true;
    logWarning(kTag + QStringLiteral("既有配對缺少 AppData capability，要求重新配對"));
    showInfoBanner(QStringLiteral("Update requires re-pairing. Please scan QR code again."));
    if (!logout(0, false)) setSecureStorageUnavailable(true);
    return false;
}

void AppState::reconnectOnForeground()
{
    if (!m_isAuthenticated) return;
    if (AppNet::current().wsState() == WsState::connected) return;
    logInfo(kTag + QStringLiteral("App 回到前景，嘗試重連 WS"));
    AppNet::current().wsReconnectOnForeground();
}

void AppState::observeWorkspace()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    // Only this application's own activation counts; other programs' focus changes are not seen.
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        QPointer<AppState> self(this);
        QMetaObject::invokeMethod(this, [self] {
            if (self) self->reconnectOnForeground();
        }, Qt::QueuedConnection);
    });
}

void AppState::observeAppEvents()
{
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(QStringLiteral("WsMgr.appUpdated"), this, [this](const Notification& n) {
        if (n.object.typeId() != QMetaType::QString) return;
        const QString name = n.object.toString();
        logInfo(kTag + QStringLiteral("Safe 已更新本機 App 名稱"));
        if (CryptoMgr::shared().storeAppName(name)) {
            setIdentity(m_currAppId, m_nickname, name);
            showInfoBanner(PrivateText(QStringLiteral("Device name updated to: %1"), {name}));
        } else {
            setSecureStorageUnavailable(true);
            showDangerBanner(storageNotReadyMessage);
        }
    });
    hub.observe(QStringLiteral("WsMgr.appDeleted"), this, [this](const Notification&) {
        logWarning(kTag + QStringLiteral("Safe 已刪除 App，正在登出"));
        showWarningBanner(QStringLiteral("Device disconnected by Safe. Please re-pair."));
        // Purge is true because the Safe itself ended the pairing, so its drafts and cell
        // positions go as well. checkAppDataCapability() passes false, as the user there is just
        // asked to pair again.
        logout(0, true);
    });
    hub.observe(CryptoMgr::failedNotification, this, [this](const Notification&) { lockOnSecureStorageFailure(); });
}

void AppState::observePendingShares()
{
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(QStringLiteral("API.pendingSharesUpdated"), this, [this](const Notification& n) {
        QList<SharePendingItem> items;
        // A notification whose object holds no rows leaves items empty and so empties the list; a
        // row that fromMap() gives nothing for is left out.
        if (n.object.canConvert<PlainRows>()) {
            for (const PlainMap& m : n.object.value<PlainRows>())
                if (auto item = SharePendingItem::fromMap(m)) items.append(*item);
        }
        // A list that left the server before a share was withdrawn still holds it.
        items.removeIf([this](const SharePendingItem& s) { return m_gonePendingShares.contains(s.shareId); });
        setPendingShares(std::move(items));
    });
    hub.observe(QStringLiteral("WsMgr.sharePendingUpdated"), this, [this](const Notification& n) {
        if (n.object.typeId() != QMetaType::QStringList) return;
        const QStringList ids = n.object.toStringList();
        for (const QString& id : ids) m_gonePendingShares.insert(id);
        QList<SharePendingItem> kept = m_pendingShares;
        kept.removeIf([&](const SharePendingItem& s) { return ids.contains(s.shareId); });
        if (kept.size() != m_pendingShares.size()) setPendingShares(std::move(kept));
    });
}

// ---- ending the session -------------------------------------------------------------------------

void AppState::clearSessionCaches()
{
    AppNet::current().resetFileListState();
    run(stores().resetTrustGate);
    run(stores().clearDecCache);
    run(stores().clearUnlockKey);
    run(stores().clearLocalDecCache);
}

bool AppState::logout(int keyMode, bool purgeSafeData)
{
    run(stores().discardPendingDrafts);
    // Must come before setCurrSafeId(std::nullopt) below, which removes the id that these two
    // steps need.
    if (purgeSafeData && m_currSafeId) {
        run(stores().clearSafeDrafts, *m_currSafeId);
        run(stores().clearCellPositions, *m_currSafeId);
    }
    // A failed clearing does not stop the logout: the caches, the channel and the fields are still
    // reset, and the failure shows in the banner, the storage flag and the return value.
    const bool cleared = CryptoMgr::shared().clearPairing(keyMode == 1);
    clearSessionCaches();
    run(stores().clearTabState);
    AppNet::current().wsDisconnect();
    setAuthenticated(false);
    setCurrSafeId(std::nullopt);
    setIdentity(std::nullopt, std::nullopt, m_appName);
    clearPendingShares();
    if (!cleared) {
        setSecureStorageUnavailable(true);
        showDangerBanner(storageNotReadyMessage);
    }
    // Posted after the fields are reset, so that observers, such as the clipboard clean-up in
    // AppDelegate, find the session already ended.
    NotificationHub::shared().post(userDidLogout);
    logInfo(kTag + QStringLiteral("已登出"));
    return cleared;
}

// Unlike logout(), this makes no attempt to clear the stored pairing, since storage has just
// failed. It also drops the device name and closes the pairing view, and it reports no result.
void AppState::lockOnSecureStorageFailure()
{
    run(stores().discardPendingDrafts);
    setSecureStorageUnavailable(true);
    setAuthenticated(false);
    setCurrSafeId(std::nullopt);
    setIdentity(std::nullopt, std::nullopt, std::nullopt);
    clearPendingShares();
    setShowPairingView(false);
    clearSessionCaches();
    AppNet::current().wsDisconnect();
    NotificationHub::shared().post(userDidLogout);
    showDangerBanner(storageNotReadyMessage);
    logError(kTag + QStringLiteral("安全儲存失敗，已鎖定本機會話"));
}

bool AppState::deleteLocalDataAndRepair()
{
    run(stores().discardPendingDrafts);
    // The storage reset decides whether the rest happens. On failure the method returns with the
    // session fields, the caches and the stored drafts as they were, though discardPendingDrafts
    // has run by then.
    if (!CryptoMgr::shared().resetSecureStorage()) {
        setSecureStorageUnavailable(true);
        showDangerBanner(storageNotReadyMessage);
        return false;
    }
    clearSessionCaches();
    run(stores().clearAllDrafts);
    run(stores().clearTabState);
    run(stores().clearFavicons);
    AppNet::current().wsDisconnect();
    setSecureStorageUnavailable(false);
    setAuthenticated(false);
    setCurrSafeId(std::nullopt);
    // setAuthenticated(false) resets the tickets only when the flag changes. A user who comes here
    // from a locked session is already signed out, so they are reset explicitly.
    run(stores().resetTickets);
    setIdentity(std::nullopt, std::nullopt, std::nullopt);
    clearPendingShares();
    setShowPairingView(true);
    NotificationHub::shared().post(userDidLogout);
    logWarning(kTag + QStringLiteral("使用者已刪除本機安全資料並進入重新配對"));
    return true;
}

QCoro::Task<bool> AppState::updateDeviceName(QString name)
{
    QPointer<AppState> self(this);
    // Taken before the wait: a sign-out followed by a new sign-in leaves m_isAuthenticated true,
    // and only the different id shows that the answer belongs to the old session.
    const QUuid session = m_sessionId;
    const bool accepted = co_await AppNet::current().appUpdate(name);
    // A sign-out while the name travelled removed the pairing it belongs to: nothing is stored.
    if (!self || !accepted || m_sessionId != session || !m_isAuthenticated) co_return false;
    if (CryptoMgr::shared().storeAppName(name)) {
        setIdentity(m_currAppId, m_nickname, name);
        co_return true;
    }
    setSecureStorageUnavailable(true);
    showDangerBanner(storageNotReadyMessage);
    co_return false;
}

QCoro::Task<void> AppState::acceptShare(QString shareId)
{
    QPointer<AppState> self(this);
    const bool ok = co_await AppNet::current().acceptShares(QStringList(shareId));
    if (!self) co_return;
    if (!ok) {
        showDangerBanner(QString::fromUtf8("Failed to accept share"));
        co_return;
    }
    removePendingShare(shareId);
    // The cached list was made before the share was accepted. It goes before the notification, so
    // that a reload started by an observer does not find it.
    AppNet::current().dropCachedFullList();
    NotificationHub::shared().post(QString::fromUtf8("WsMgr.shareReceived"));
}

QCoro::Task<void> AppState::rejectShare(QString shareId)
{
    QPointer<AppState> self(this);
    const bool ok = co_await AppNet::current().rejectShare(shareId, false);
    if (!self) co_return;
    if (!ok) {
        showDangerBanner(QString::fromUtf8("Failed to reject share"));
        co_return;
    }
    removePendingShare(shareId);
}

#include "moc_AppState.cpp"
