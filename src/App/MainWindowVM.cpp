/*
 * Holds the window's navigation state and turns session, Safe, link and notification events into
 * hook calls. The constructor subscribes to AppState and the notification hub, while the window
 * reports its own events through the public methods. Hooks without an owner are skipped, and the
 * order of the calls within a method is the order in which the restore and cleanup steps run.
 * Listeners learn of a new state from changed(), which is emitted after the fields are set.
 */
#include "App/MainWindowVM.h"

#include "App/AppState.h"
#include "App/SessionStores.h"
#include "Core/AppServices.h"
#include "Platform/NotificationHub.h"

MainWindowVM::MainWindowVM(AppState& appState, QObject* parent) : QObject(parent), m_appState(appState)
{
    connect(&m_appState, &AppState::isAuthenticatedChanged, this, [this](bool on) {
        // The session hooks run before changed(), so listeners refresh after the restore or
        // cleanup calls have returned.
        if (on) sessionStarted();
        else sessionEnded();
        Q_EMIT changed();
    });
    connect(&m_appState, &AppState::currSafeIdChanged, this, &MainWindowVM::safeChanged);
    connect(&m_appState, &AppState::pendingDeeplinkChanged, this, [this] { call(m_hooks.openPendingDeeplink); });

    NotificationHub& hub = NotificationHub::shared();
    hub.observe(tabStateChanged, this, [this](const Notification&) { call(m_hooks.saveTabState); });
    hub.observe(paneFocusChanged, this, [this](const Notification& n) {
        // canConvert alone would also accept a plain number, which Qt converts to an enum; the
        // exact type check lets only a real PaneId through.
        if (!n.object.canConvert<PaneId>() || n.object.metaType() != QMetaType::fromType<PaneId>()) return;
        m_focusedPane = n.object.value<PaneId>();
        Q_EMIT changed();
    });
    hub.observe(newPasswordRequested, this, [this](const Notification&) { onNewPasswordRequested(); });
}

ContentScreen MainWindowVM::contentScreen() const
{
    // Tested before the session, so the settings can be opened while signed out; other sections
    // then give the welcome screen.
    if (m_selectedMenuItem == MenuItem::settings) return ContentScreen::settings;
    if (!m_appState.isAuthenticated()) return ContentScreen::welcome;
    switch (m_selectedMenuItem) {
    case MenuItem::passwords: return ContentScreen::passwords;
    case MenuItem::tags: return ContentScreen::tags;
    default: return ContentScreen::notes;
    }
}

void MainWindowVM::setSidebarCollapsed(bool v)
{
    if (m_isSidebarCollapsed == v) return;
    m_isSidebarCollapsed = v;
    Q_EMIT changed();
}

void MainWindowVM::selectSection(MenuItem item)
{
    // There is no early return as in showSection: choosing the section already shown still marks
    // it as the user's choice and saves it.
    m_selectedMenuItem = item;
    m_hasSelectedMenuItem = true;
    call(m_hooks.saveTabState);
    Q_EMIT changed();
}

void MainWindowVM::showSection(MenuItem item)
{
    if (m_selectedMenuItem == item) return;
    m_selectedMenuItem = item;
    Q_EMIT changed();
}

void MainWindowVM::appeared()
{
    // The window calls this again when it reappears after being hidden, so the restore hooks must
    // cope with repeated calls.
    call(m_hooks.restoreEditDrafts);
    call(m_hooks.restoreNewDrafts);
    call(m_hooks.restoreTabState);
}

void MainWindowVM::listLoadedOnce()
{
    // The restore hook returns before the link hook runs, here as in sessionStarted.
    call(m_hooks.restoreTabState);
    call(m_hooks.openPendingDeeplink);
}

void MainWindowVM::listCountChanged()
{
    call(m_hooks.openPendingDeeplink);
}

void MainWindowVM::unlocked()
{
    call(m_hooks.restoreEditDrafts);
}

void MainWindowVM::sessionStarted()
{
    call(m_hooks.restoreEditDrafts);
    call(m_hooks.restoreNewDrafts);
    call(m_hooks.restoreTabState);
    call(m_hooks.openPendingDeeplink);
}

void MainWindowVM::sessionEnded()
{
    // Cleared so that the next sign-in restores again. The selected section and the focused pane
    // are kept.
    hasRestoredPswdTabs = false;
    hasRestoredNoteTabs = false;
    hasRestoredDraftTabs = false;
    m_hasSelectedMenuItem = false;
    call(m_hooks.clearClosedTabHistory);
    call(m_hooks.resetViewportStore);
    call(m_hooks.clearLinewiseClipboard);
}

void MainWindowVM::safeChanged()
{
    call(m_hooks.clearClosedTabHistory);
    call(m_hooks.clearLinewiseClipboard);
}

void MainWindowVM::willTerminate()
{
    const SessionStores& s = SessionStores::shared();
    // Calling an empty std::function throws, so each store operation is tested first.
    if (s.flushCellPositions) s.flushCellPositions();
    if (s.persistPendingDrafts) s.persistPendingDrafts();
    call(m_hooks.saveTabState);
}

void MainWindowVM::onNewPasswordRequested()
{
    const SessionStores& s = SessionStores::shared();
    // With no isUnlocked operation installed the state counts as locked, and the command ends in
    // the banner.
    const bool unlocked = s.isUnlocked && s.isUnlocked();
    if (!m_appState.isAuthenticated() || !unlocked) {
        showInfoBanner(QStringLiteral("Unlock Mirvanta before creating a password"));
        return;
    }
    // The same steps as selectSection, except that changed() waits until the tab hook has run.
    m_selectedMenuItem = MenuItem::passwords;
    m_hasSelectedMenuItem = true;
    call(m_hooks.saveTabState);
    if (m_hooks.openNewPswdTab) m_hooks.openNewPswdTab(m_focusedPane);
    Q_EMIT changed();
}

#include "moc_MainWindowVM.cpp"
