/*
 * Connects process events to the clipboard, the session stores and the session state. Launch, wake
 * from sleep and activation lead to the clipboard expiry check, while sign-out and quit clear a
 * sensitive copy at once. Quitting takes two steps, shouldTerminate() to ask about drafts and
 * willTerminate() to clean up. The SessionStores functions used here are optional, so each is
 * tested before it is called.
 */
#include "App/AppDelegate.h"

#include "App/AppNet.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/DeeplinkInfo.h"
#include "App/SessionStores.h"
#include "Core/AppServices.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPointer>

AppDelegate::AppDelegate(AppState& appState, ClipboardMgr& clipboard, QObject* parent)
    : QObject(parent), m_appState(appState), m_clipboard(clipboard)
{
    // A password copied by the user who signed out goes with the session, as it goes at quit;
    // the locks after a storage failure and the local-data wipe end the session the same way.
    NotificationHub::shared().observe(AppState::userDidLogout, this,
                                      [this](const Notification&) { m_clipboard.clearSensitiveCopy(); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::didFinishLaunching()
{
    const QString version = QCoreApplication::applicationVersion();
    logInfo(QStringLiteral("[AppDelegate] Mirvanta 啟動，版本 %1（build %2）")
                .arg(version.isEmpty() ? QStringLiteral("?") : version,
                     version.isEmpty() ? QStringLiteral("?") : version));
    const SessionStores& s = SessionStores::shared();
    if (s.consumeInterruptedEvals) s.consumeInterruptedEvals();
    m_clipboard.expireIfDue();
    observeWake();
    UserDefaults::shared().set(QStringLiteral("NSInitialToolTipDelay"), 0);
}

void AppDelegate::observeWake()
{
    // logind announces sleep on the system bus. Without a bus, or with the service not registered,
    // the method returns and m_observesWake stays false; the expiry check then still runs at
    // launch and on activation.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.interface()) return;
    if (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))) return;
    m_observesWake = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                 QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                 this, SLOT(onPrepareForSleep(bool)));
}

void AppDelegate::onPrepareForSleep(bool sleeping)
{
    // The signal comes once before sleep (true) and once after wake (false).
    if (!sleeping) clipboardDidWake();
}

void AppDelegate::clipboardDidWake()
{
    m_clipboard.expireIfDue();
}

void AppDelegate::didBecomeActive()
{
    m_clipboard.expireIfDue();
}

bool AppDelegate::shouldTerminate()
{
    const auto safeId = m_appState.currSafeId();
    if (!safeId) return true;
    const SessionStores& s = SessionStores::shared();
    const int count = s.draftCount ? s.draftCount(*safeId) : 0;
    if (count <= 0) return true;
    // With drafts present and no question installed the answer is false, so unsaved work blocks
    // the quit. Signed out, or with a count of 0, nothing is asked.
    return m_askQuit ? m_askQuit(count) : false;
}

void AppDelegate::willTerminate()
{
    m_clipboard.clearSensitiveCopy();
    const SessionStores& s = SessionStores::shared();
    if (s.clearEvalInProgress) s.clearEvalInProgress();
}

void AppDelegate::handleUrl(const QString& text)
{
    const auto link = DeeplinkInfo::fromText(text);
    if (!link) return;
    logInfo(QStringLiteral("[AppDelegate] 已接收 deeplink：owner=") + link->ownerSafeId + QStringLiteral("，fileId=")
            + link->fileId);
    QPointer<AppState> state(&m_appState);
    const DeeplinkInfo info = *link;
    // The link is handed over on a later turn of the event loop, after handleUrl() has returned.
    // Qt drops the call if this object is gone by then, and the QPointer covers an AppState
    // destroyed earlier.
    QMetaObject::invokeMethod(this, [state, info] {
        if (state) state->setPendingDeeplink(info);
    }, Qt::QueuedConnection);
}

#include "moc_AppDelegate.cpp"
