/*
 * Rebuilds the open tabs of both sections from two sources, drafts of unsaved new items and the
 * stored tab state, and stores the layout again when tabs or selections change. install() hands
 * the operations to the window's hooks, so the window decides when they run. They may run
 * repeatedly: flags on the window record what is done, and a section whose list has not loaded is
 * left for a later call. isRestoringTabs keeps the signals of a running restore from saving a
 * half-built layout. An item link stays pending in AppState while the lists cannot yet answer for
 * it.
 */
#include "App/WindowRestore.h"

#include "App/AppState.h"
#include "App/MainWindowVM.h"
#include "App/SessionStores.h"
#include "App/WindowSection.h"
#include "Core/AppServices.h"
#include "Platform/AppLogger.h"
#include "Tabs/DetailPanes.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const QString kRestoreTag = QStringLiteral("[MainWindow] ");

// The tab id is that of the history of the tab's item.
bool isHistoryOf(const QString& tabId, const DetailTabType& tab)
{
    // A history tab's id is obtained by building the item's loading revision tab and reading its
    // id, so the id format is not repeated here.
    if (const NoteItem* n = tab.noteItem()) return DetailTabType::loadingRevisionNote(*n).id() == tabId;
    if (const PswdItem* p = tab.pswdItem()) return DetailTabType::loadingRevisionPswd(*p).id() == tabId;
    return false;
}

// A pane that came back with tabs shows one of them. The saved selection may name a tab that is
// never saved (a history, a new item's tab gone with its draft): the pane then shows the item
// whose history it was, or else its last tab, as a pane whose tabs were opened one by one does.
void showATab(DetailTabLists& lists, PaneId pane, const std::optional<QString>& saved)
{
    const DetailTabList& tabs = lists.tabs(pane);
    // An empty pane gets no selection, and a selection that restoreTabs already resolved to a tab
    // stands.
    if (tabs.isEmpty() || lists.selectedTab(pane)) return;
    for (const DetailTabType& t : tabs) {
        // With tabs A and B and a saved selection naming A's history, A is selected; if the saved
        // id matches neither, the line after the loop selects B.
        if (saved && (t.id() == *saved || isHistoryOf(*saved, t))) {
            lists.setSelectedTabId(pane, t.id());
            return;
        }
    }
    lists.setSelectedTabId(pane, tabs.last().id());
}

// Compares the uuid of new-item tabs only, so that restoreDraftTabs does not open a draft whose
// tab is already there.
bool holdsNewTab(const DetailTabList& tabs, const QString& uuid)
{
    for (const DetailTabType& t : tabs)
        if ((t.kind() == DetailTabType::Kind::newNote || t.kind() == DetailTabType::Kind::newPswd) && t.newTab() &&
            t.newTab()->uuid == uuid)
            return true;
    return false;
}

}  // namespace

WindowRestore::WindowRestore(AppState& appState, MainWindowVM& window, WindowSection& notes, WindowSection& pswds,
                             TabStateMgr& tabStateMgr, QObject* parent)
    : QObject(parent), m_appState(appState), m_window(window), m_notes(notes), m_pswds(pswds), m_tabs(tabStateMgr)
{
}

// Call this once, since each call adds the connections again. The hooks capture this unguarded, so
// the window must not call them after this object is gone.
void WindowRestore::install()
{
    MainWindowHooks& h = m_window.hooks();
    h.restoreEditDrafts = [this] { restoreEditDrafts(); };
    h.restoreNewDrafts = [this] { restoreNewDrafts(); };
    h.restoreTabState = [this] { restoreTabState(); };
    h.saveTabState = [this] { saveTabState(); };
    h.openPendingDeeplink = [this] { openPendingDeeplink(); };
    h.openNewPswdTab = [this](PaneId pane) { m_pswds.openNewTab(pane); };
    for (WindowSection* s : {&m_pswds, &m_notes}) {
        connect(&s->events(), &WindowSectionEvents::listLoadedOnce, &m_window, &MainWindowVM::listLoadedOnce);
        connect(&s->events(), &WindowSectionEvents::itemCountChanged, &m_window, &MainWindowVM::listCountChanged);
        // The saved layout follows every change of the tab lists (a tab turning from its editor
        // into its view and back included), so that a crash finds it as it was, not as it was
        // at the last change someone announced.
        connect(&s->lists(), &DetailTabLists::tabsChanged, this, &WindowRestore::saveTabState);
        // The selection is part of the stored layout, so changing it alone has to save too.
        connect(&s->lists(), &DetailTabLists::selectionChanged, this, &WindowRestore::saveTabState);
    }
}

void WindowRestore::setAccessDeniedPresenter(std::function<void(const QString&)> show)
{
    m_accessDenied = std::move(show);
}

void WindowRestore::setEvalInterrupted(std::function<bool(const QString&)> predicate)
{
    m_evalInterrupted = std::move(predicate);
}

bool WindowRestore::isUnlocked() const
{
    // An unset check counts as locked, which keeps drafts untouched until one has been installed.
    const SessionStores& s = SessionStores::shared();
    return s.isUnlocked && s.isUnlocked();
}

std::optional<QString> WindowRestore::safeIdOfSession() const
{
    if (!m_appState.isAuthenticated()) return std::nullopt;
    return m_appState.currSafeId();
}

// ---- drafts -------------------------------------------------------------------------------------------

void WindowRestore::restoreEditDrafts()
{
    const auto safeId = safeIdOfSession();
    if (!isUnlocked() || !safeId) return;
    // Migration runs first, so that the reconciling and draft reading below work on migrated
    // drafts.
    if (m_drafts.migrateDrafts) m_drafts.migrateDrafts(*safeId);
    if (m_drafts.reconcileEditDrafts) {
        // Reconciling removes drafts of unlisted items, so it must wait for a loaded list; an
        // unloaded one would make existing items look gone. For safe id S1 the prefix is
        // draft_edit_note_S1_, and its closing underscore keeps it from matching the drafts of
        // S10.
        if (m_notes.hasLoadedListOnce())
            m_drafts.reconcileEditDrafts(QStringLiteral("draft_edit_note_") + *safeId + QLatin1Char('_'),
                                         m_notes.allItemIds(), m_notes.absentKeptDrafts());
        if (m_pswds.hasLoadedListOnce())
            m_drafts.reconcileEditDrafts(QStringLiteral("draft_edit_pswd_") + *safeId + QLatin1Char('_'),
                                         m_pswds.allItemIds(), m_pswds.absentKeptDrafts());
    }
    restoreNewDrafts();
    restoreTabState();
    // Comes after restoreTabState, so that error tabs it has just reopened are tried again as
    // well.
    m_pswds.retryFailedRestoredEditTabs();
    m_notes.retryFailedRestoredEditTabs();
}

// Adds the drafts to the left pane and returns how many tabs were added. Both panes are searched
// for duplicates, and a draft already open is not counted.
int WindowRestore::restoreDraftTabs(WindowSection& section, const QList<NewItemDraft>& drafts, bool notes)
{
    DetailTabLists& lists = section.lists();
    int count = 0;
    for (const NewItemDraft& d : drafts) {
        if (holdsNewTab(lists.tabs(PaneId::left), d.tabId) || holdsNewTab(lists.tabs(PaneId::right), d.tabId)) continue;
        NewTabState state;
        state.uuid = d.tabId;
        state.title = d.title;
        state.hasUnsavedChanges = true;
        // Only a note can be a sheet; the flag is ignored for password drafts.
        state.isSheet = notes && d.isSheet;
        const DetailTabType tab = notes ? DetailTabType::newNote(state) : DetailTabType::newPswd(state);
        DetailTabList tabs = lists.tabs(PaneId::left);
        tabs << tab;
        lists.setTabs(PaneId::left, tabs);
        // A draft takes the selection only when the pane has none: of two drafts added to an
        // unselected pane, the first is selected and the second just opens.
        if (!lists.selectedTabId(PaneId::left) || lists.selectedTabId(PaneId::left)->isEmpty())
            lists.setSelectedTabId(PaneId::left, tab.id());
        ++count;
    }
    return count;
}

void WindowRestore::restoreNewDrafts()
{
    if (!m_appState.isAuthenticated() || !isUnlocked()) return;
    if (m_window.hasRestoredDraftTabs) return;
    const auto safeId = m_appState.currSafeId();
    if (!safeId) return;
    // Set before any tab is added, so a repeated call cannot add the drafts twice, and it stays
    // set when there are none. The returns above leave it clear, so a locked session can try again
    // after unlocking.
    m_window.hasRestoredDraftTabs = true;
    int count = 0;
    if (m_drafts.noteDrafts) count += restoreDraftTabs(m_notes, m_drafts.noteDrafts(*safeId), true);
    if (m_drafts.pswdDrafts) count += restoreDraftTabs(m_pswds, m_drafts.pswdDrafts(*safeId), false);
    if (count == 0) return;
    Q_EMIT tabsReopened();
    logInfo(kRestoreTag + QStringLiteral("已還原 ") + QString::number(count) + QStringLiteral(" 個新增草稿"));
    showInfoBanner(QCoreApplication::translate("MainWindow", "Restored %1 unsaved draft(s)").arg(count));
}

// ---- saved tabs ---------------------------------------------------------------------------------------

void WindowRestore::restoreTabState()
{
    // A nested call would restore a section while its tabs are still being set.
    if (m_window.isRestoringTabs) return;
    const auto safeId = safeIdOfSession();
    if (!safeId) return;
    std::optional<TabStateMgr::TabState> loaded = m_tabs.load(*safeId);
    if (!loaded) {
        // With nothing stored there is nothing to wait for; marking both sections restored lets
        // saveTabState write the live layout without carrying stored tabs over.
        m_window.hasRestoredPswdTabs = true;
        m_window.hasRestoredNoteTabs = true;
        return;
    }
    const auto interrupted = m_evalInterrupted;
    // Without a predicate every note tab stays. While the notes list is still loading,
    // saveTabState carries the stored tabs over unfiltered, so the filter is applied afresh on
    // each call.
    const TabStateMgr::TabState state =
        loaded->removingNoteTabs([interrupted](const QString& id) { return interrupted && interrupted(id); });
    // No return may be added between here and the reset below, or saving and restoring would stay
    // switched off.
    m_window.isRestoringTabs = true;

    // One section: its panes come back once its list has loaded (or when it has no saved tabs).
    struct Saved {
        WindowSection& section;
        // Refers to the window's own flag, so assigning through the const Saved below updates the
        // window. The tab lists are likewise borrowed from state, which must outlive the array.
        bool& restored;
        const QList<TabStateMgr::SavedTab>& left;
        const std::optional<QString>& leftSelected;
        const QList<TabStateMgr::SavedTab>& right;
        const std::optional<QString>& rightSelected;
        const char* type;
        MenuItem menu;
        QString doneLine;
    };
    const Saved sections[] = {
        {m_pswds, m_window.hasRestoredPswdTabs, state.pswdTabs, state.selectedPswdTabId, state.splitPswdTabs,
         state.splitSelectedPswdTabId, "pswd", MenuItem::passwords, QStringLiteral("密碼分頁狀態已還原")},
        {m_notes, m_window.hasRestoredNoteTabs, state.noteTabs, state.selectedNoteTabId, state.splitNoteTabs,
         state.splitSelectedNoteTabId, "note", MenuItem::notes, QStringLiteral("筆記分頁狀態已還原")},
    };
    for (const Saved& s : sections)
        if (!s.restored && (!s.left.isEmpty() || !s.right.isEmpty())) s.section.initialLoadIfNeeded();
    bool reopened = false;
    for (const Saved& s : sections) {
        const bool hasTabs = !s.left.isEmpty() || !s.right.isEmpty();
        if (s.restored || (hasTabs && !s.section.hasLoadedListOnce())) continue;
        // The left pane goes first, because the right one skips tabs already open in the left.
        const bool left = s.section.restoreTabs(PaneId::left, s.left, s.leftSelected);
        const bool right = s.section.restoreTabs(PaneId::right, s.right, s.rightSelected);
        // If either pane refuses, the flag stays clear and a later call tries the whole section
        // again.
        if (!left || !right) continue;
        showATab(s.section.lists(), PaneId::left, s.leftSelected);
        showATab(s.section.lists(), PaneId::right, s.rightSelected);
        s.restored = true;
        reopened = reopened || hasTabs;
        // The last active section comes forward only while no menu item has been chosen, so a late
        // list load does not pull the user away from their choice.
        if (!m_window.hasSelectedMenuItem() && state.lastActiveType == QLatin1String(s.type) && !s.left.isEmpty())
            m_window.showSection(s.menu);
        logInfo(kRestoreTag + s.doneLine);
    }
    // Cleared before the save, which would otherwise return at once; the whole restore is thus
    // written in one go.
    m_window.isRestoringTabs = false;
    saveTabState();
    if (reopened) Q_EMIT tabsReopened();
}

void WindowRestore::saveTabState()
{
    if (m_window.isRestoringTabs) return;
    const auto safeId = safeIdOfSession();
    if (!safeId) return;
    TabStateMgr::TabState state;
    state.safeId = *safeId;
    state.pswdTabs = m_pswds.savedTabs(PaneId::left);
    state.noteTabs = m_notes.savedTabs(PaneId::left);
    state.splitPswdTabs = m_pswds.savedTabs(PaneId::right);
    state.splitNoteTabs = m_notes.savedTabs(PaneId::right);
    const MenuItem shown = m_window.selectedMenuItem();
    // The type stays unset when another section is shown or the shown one has no tabs in its left
    // pane.
    if (shown == MenuItem::passwords && !state.pswdTabs.isEmpty()) state.lastActiveType = QStringLiteral("pswd");
    else if (shown == MenuItem::notes && !state.noteTabs.isEmpty()) state.lastActiveType = QStringLiteral("note");
    state.selectedPswdTabId = m_pswds.lists().selectedTabId(PaneId::left);
    state.selectedNoteTabId = m_notes.lists().selectedTabId(PaneId::left);
    state.splitSelectedPswdTabId = m_pswds.lists().selectedTabId(PaneId::right);
    state.splitSelectedNoteTabId = m_notes.lists().selectedTabId(PaneId::right);

    // Example: passwords are restored with two tabs while notes still load. The two live password
    // tabs are saved together with the stored note tabs. Once both flags are set, the stored state
    // is no longer read.
    if (!m_window.hasRestoredPswdTabs || !m_window.hasRestoredNoteTabs) {
        if (const auto stored = m_tabs.load(*safeId)) {
            // A section not restored yet keeps what was stored for it.
            if (!m_window.hasRestoredPswdTabs) {
                state.pswdTabs = stored->pswdTabs;
                state.splitPswdTabs = stored->splitPswdTabs;
                state.selectedPswdTabId = stored->selectedPswdTabId;
                state.splitSelectedPswdTabId = stored->splitSelectedPswdTabId;
            }
            if (!m_window.hasRestoredNoteTabs) {
                state.noteTabs = stored->noteTabs;
                state.splitNoteTabs = stored->splitNoteTabs;
                state.selectedNoteTabId = stored->selectedNoteTabId;
                state.splitSelectedNoteTabId = stored->splitSelectedNoteTabId;
            }
            // Keeps the stored type while its section still waits, so that restoreTabState can
            // bring that section forward once its list has loaded.
            if (!m_window.hasSelectedMenuItem() &&
                ((stored->lastActiveType == QLatin1String("pswd") && !m_window.hasRestoredPswdTabs) ||
                 (stored->lastActiveType == QLatin1String("note") && !m_window.hasRestoredNoteTabs)))
                state.lastActiveType = stored->lastActiveType;
        }
    }
    m_tabs.save(state);
}

// ---- item links -----------------------------------------------------------------------------------------

void WindowRestore::showAccessDenied(const QString& ownerSafeId)
{
    QPointer<WindowRestore> self(this);
    // Queued, so the presenter runs from the event loop and not inside openPendingDeeplink;
    // whether one is set is checked at that point.
    QMetaObject::invokeMethod(
        this,
        [self, ownerSafeId] {
            if (self && self->m_accessDenied) self->m_accessDenied(ownerSafeId);
        },
        Qt::QueuedConnection);
}

void WindowRestore::openPendingDeeplink()
{
    const std::optional<DeeplinkInfo> link = m_appState.pendingDeeplink();
    if (!link) return;
    if (!m_appState.isAuthenticated()) {
        m_appState.setPendingDeeplink(std::nullopt);
        showAccessDenied(link->ownerSafeId);
        return;
    }
    for (auto [section, menu] : {std::pair{&m_pswds, MenuItem::passwords}, std::pair{&m_notes, MenuItem::notes}}) {
        if (!section->listsItem(link->fileId)) continue;
        // Cleared before the section is shown and the item opened, so a call arriving meanwhile
        // does not open the link again.
        m_appState.setPendingDeeplink(std::nullopt);
        m_window.selectSection(menu);
        section->openItem(link->fileId);
        return;
    }
    // Starts at most one load per call and leaves the link pending; a later call searches again
    // and, if needed, starts the other section's load.
    for (WindowSection* section : {&m_pswds, &m_notes}) {
        if (!section->hasPerformedInitialLoad() && !section->isLoading()) {
            section->initialLoadIfNeeded();
            return;
        }
    }
    if (m_pswds.isLoading() || m_notes.isLoading()) return;
    // A load that ended without success says nothing about the item, so the link is kept and
    // access is not denied.
    if (!m_pswds.hasLoadedListOnce() || !m_notes.hasLoadedListOnce()) {
        logInfo(kRestoreTag + QStringLiteral("清單尚未成功載入，deeplink 保留待重試"));
        return;
    }
    // Both lists have loaded and neither shows the item, so the link is used up.
    m_appState.setPendingDeeplink(std::nullopt);
    showAccessDenied(link->ownerSafeId);
}

#include "moc_WindowRestore.cpp"
