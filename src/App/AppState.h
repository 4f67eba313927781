#pragma once

// The one session object: whether this computer is paired with a Safe and signed in, which Safe
// and which Access Point identity it is, the owner's nickname and the Access Point's name, the
// incoming shares waiting for an answer, an item link waiting to be opened and the chosen
// appearance. It restores an earlier session at start-up and after pairing, reacts to the
// pushes that rename or remove this Access Point and to secure-storage failures, and ends the
// session three ways: logout, the lock after a storage failure, and the local-data wipe.
//
// GUI thread only. One shared instance for the process (shared()); logout and the wipes reset
// its fields, they never replace it. Tests build their own and call init().

#include "App/DeeplinkInfo.h"
#include "Sharing/SharePendingItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

enum class AppearanceMode { system, light, dark };

QString rawValue(AppearanceMode mode);
std::optional<AppearanceMode> appearanceModeFromRaw(const QString& raw);

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool showPairingView READ showPairingView WRITE setShowPairingView NOTIFY showPairingViewChanged)
    Q_PROPERTY(bool secureStorageUnavailable READ secureStorageUnavailable NOTIFY secureStorageUnavailableChanged)
public:
    static inline const QString appearanceModeKey = QStringLiteral("appearanceMode");
    static inline const QString decCacheTrustEpochKey = QStringLiteral("decCacheTrustEpoch");
    static constexpr qint64 decCacheTrustEpoch = 2;
    static inline const QString userDidLogout = QStringLiteral("AppState.userDidLogout");
    static inline const QString storageNotReadyMessage =
        QStringLiteral("Encryption keys are not ready. Please restart the app.");

    AppState();
    ~AppState() override;

    // Built and initialised on first use; also serves the lower layers' session hooks.
    static AppState& shared();

    // The initialiser's steps after the fields have their defaults: the stored appearance, the
    // cache epoch, the session restore and the observers.
    void init();

    // --- fields
    const QUuid& sessionId() const { return m_sessionId; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    void setAuthenticated(bool value);
    const std::optional<QString>& currAppId() const { return m_currAppId; }
    const std::optional<QString>& currSafeId() const { return m_currSafeId; }
    const std::optional<QString>& nickname() const { return m_nickname; }
    const std::optional<QString>& appName() const { return m_appName; }
    bool showPairingView() const { return m_showPairingView; }
    void setShowPairingView(bool v);
    bool secureStorageUnavailable() const { return m_secureStorageUnavailable; }
    const QList<SharePendingItem>& pendingShares() const { return m_pendingShares; }
    const std::optional<DeeplinkInfo>& pendingDeeplink() const { return m_pendingDeeplink; }
    void setPendingDeeplink(std::optional<DeeplinkInfo> link);
    AppearanceMode appearanceMode() const { return m_appearanceMode; }
    // Stores the mode and applies it.
    void setAppearanceMode(AppearanceMode mode);

    // --- session
    void restoreSession();
    bool checkAppDataCapability();
    void reconnectOnForeground();
    void applyAppearance();
    void migrateDecCacheTrustEpoch();

    // --- ending and changing the session
    bool logout(int keyMode, bool purgeSafeData);
    void lockOnSecureStorageFailure();
    bool deleteLocalDataAndRepair();
    QCoro::Task<bool> updateDeviceName(QString name);
    QCoro::Task<void> acceptShare(QString shareId);
    QCoro::Task<void> rejectShare(QString shareId);

    // How the chosen appearance reaches the interface (the widget layer installs it).
    static void setAppearanceApplier(std::function<void(AppearanceMode)> applier);

Q_SIGNALS:
    void isAuthenticatedChanged(bool value);
    void currSafeIdChanged();
    void showPairingViewChanged(bool value);
    void secureStorageUnavailableChanged(bool value);
    void pendingSharesChanged();
    void pendingDeeplinkChanged();
    // nickname, app id or Access Point name changed
    void identityChanged();
    void appearanceModeChanged();

private:
    void observeAppEvents();
    void observePendingShares();
    void observeWorkspace();
    void installServiceHooks();
    // The list state, trust state, key caches and unlock key, in that order.
    void clearSessionCaches();
    void setSecureStorageUnavailable(bool v);
    void setCurrSafeId(std::optional<QString> id);
    void setIdentity(std::optional<QString> appId, std::optional<QString> nick, std::optional<QString> name);
    void setPendingShares(QList<SharePendingItem> items);
    void removePendingShare(const QString& shareId);
    // Empties the inbox at the end of a session, with what it remembers of ended shares.
    void clearPendingShares();
    QCoro::Task<void> logUnlockRestore();

    QUuid m_sessionId = QUuid::createUuid();
    bool m_isAuthenticated = false;
    std::optional<QString> m_currAppId;
    std::optional<QString> m_currSafeId;
    std::optional<QString> m_nickname;
    std::optional<QString> m_appName;
    bool m_showPairingView = false;
    bool m_secureStorageUnavailable = false;
    QList<SharePendingItem> m_pendingShares;
    // Pending shares that ended (accepted, declined, revoked, or answered on another device). A
    // share id is never pending again, so a list that left the server before the end keeps them out.
    QSet<QString> m_gonePendingShares;
    std::optional<DeeplinkInfo> m_pendingDeeplink;
    AppearanceMode m_appearanceMode = AppearanceMode::system;
    bool m_hooksInstalled = false;
};
