/*
 * Answers what the sidebar shows by asking the app state and the main window at each call; the
 * update state and the providers for host name and development server are held here and set from
 * outside. Changes in the app state and the window are passed on as the one signal changed(),
 * which does not say what changed, so a listener reads everything again.
 */
#include "App/SidebarVM.h"

#include "App/AppState.h"
#include "App/MainWindowVM.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QVersionNumber>

namespace {

QString uiText(const char* text)
{
    return QCoreApplication::translate("Sidebar", text);
}

}  // namespace

SidebarVM::SidebarVM(AppState& appState, MainWindowVM& window, QObject* parent)
    : QObject(parent), m_appState(appState), m_window(window), m_hostName([] { return QSysInfo::machineHostName(); })
{
    connect(&m_appState, &AppState::isAuthenticatedChanged, this, &SidebarVM::changed);
    connect(&m_appState, &AppState::currSafeIdChanged, this, &SidebarVM::changed);
    connect(&m_appState, &AppState::identityChanged, this, &SidebarVM::changed);
    connect(&m_appState, &AppState::pendingSharesChanged, this, &SidebarVM::changed);
    connect(&m_window, &MainWindowVM::changed, this, &SidebarVM::changed);
}

bool SidebarVM::isCollapsed() const
{
    return m_window.isSidebarCollapsed();
}

bool SidebarVM::isAuthenticated() const
{
    return m_appState.isAuthenticated();
}

std::optional<QString> SidebarVM::safeIdLine() const
{
    return m_appState.currSafeId();
}

std::optional<QString> SidebarVM::nicknameLine() const
{
    return m_appState.nickname();
}

// The first name found wins: app name, host name, then the translated default. Without an app
// name, host "desk-7" and app id "A1" give "desk-7 (A1)". An app name that is set but empty still
// counts, while an empty host name falls through.
QString SidebarVM::accessPointLine() const
{
    QString line;
    if (m_appState.appName()) line = *m_appState.appName();
    else if (const QString host = m_hostName ? m_hostName() : QString(); !host.isEmpty()) line = host;
    else line = uiText("Access Point");
    if (const auto appId = m_appState.currAppId(); appId && !appId->isEmpty())
        line += QStringLiteral(" (") + *appId + QLatin1Char(')');
    return line;
}

int SidebarVM::pendingShareCount() const
{
    return int(m_appState.pendingShares().size());
}

// Emits changed() also when the new state equals the old one.
void SidebarVM::setUpdateState(const UpdateEntryState& state)
{
    m_update = state;
    Q_EMIT changed();
}

// In the other states, downloading and error among them, the entry is hidden.
bool SidebarVM::showsUpdate() const
{
    return m_update.status == UpdateCheckStatus::updateAvailable || m_update.status == UpdateCheckStatus::readyToInstall;
}

QString SidebarVM::updateLabel() const
{
    return isUpdateReady() ? uiText("Update & Relaunch") : uiText("v%1 available").arg(m_update.availableVer);
}

QString SidebarVM::updateHelp() const
{
    const QString help = isUpdateReady() ? uiText("Update ready — click to relaunch")
                                         : uiText("Version %1 available — click to update").arg(m_update.availableVer);
    // Offered again after it did not take effect: the entry says so before offering it.
    return m_update.notice.isEmpty() ? help : m_update.notice + u'\n' + help;
}

// Does nothing until a starter is set.
void SidebarVM::startUpdate()
{
    if (m_startUpdate) m_startUpdate(isUpdateReady());
}

QString SidebarVM::versionText() const
{
    // Brings the version to three numbers: "2.5" becomes v2.5.0 and "2.5.1-beta" becomes v2.5.1.
    const QVersionNumber v = QVersionNumber::fromString(QStringLiteral(MV_APP_VERSION));
    return QStringLiteral("v%1.%2.%3").arg(v.majorVersion()).arg(v.minorVersion()).arg(v.microVersion());
}

void SidebarVM::setDevServerProvider(std::function<bool()> provider)
{
    m_devServer = std::move(provider);
    Q_EMIT changed();
}

// Asks the provider at each call and is false while none is set. A change in the provider's answer
// emits nothing by itself.
bool SidebarVM::showsDevBadge() const
{
    return m_devServer && m_devServer();
}

QString SidebarVM::collapseHelp() const
{
    return isCollapsed() ? uiText("Expand Sidebar") : uiText("Collapse Sidebar");
}

void SidebarVM::toggleSidebar()
{
    m_window.setSidebarCollapsed(!m_window.isSidebarCollapsed());
}

#include "moc_SidebarVM.cpp"
