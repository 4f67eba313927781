/*
 * Keeps closed detail tabs as a stack and brings the newest one back. Each entry carries the Safe
 * it was closed in; reopenClosedTab() pops entries, drops those of another Safe and stops at the
 * first that reopen() accepts. A tab that is still open is just selected, the others are rebuilt
 * by kind. A revision has to be loaded, so a loading tab stands in until finishRevision() replaces
 * it, or removes it and returns the entry to the history. Recording and reopening both need a
 * signed-in session with a Safe.
 */
#include "App/ClosedTabHistory.h"

#include "App/AppState.h"
#include "App/MainWindowVM.h"
#include "App/WindowSection.h"
#include "Platform/NotificationHub.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabNotifications.h"

#include <QPointer>

#include <algorithm>

namespace {

using TargetKind = ClosedDetailTabTarget::Kind;

bool isPasswordTarget(const ClosedDetailTabTarget& t)
{
    switch (t.kind) {
    case TargetKind::primary: return !t.isNote;
    case TargetKind::newPswd:
    case TargetKind::revisionPswd:
    case TargetKind::pswdGroup: return true;
    case TargetKind::newNote:
    case TargetKind::revisionNote: return false;
    }
    return false;
}

// An index equal to the count is valid and means append: with three tabs, 5 becomes 3 and -1
// becomes 0.
int clampIndex(int index, qsizetype count)
{
    return int(std::max<qsizetype>(0, std::min<qsizetype>(index, count)));
}

QCoro::Task<void> finishRevision(QPointer<ClosedTabHistory> history, AppState* appState, WindowSection* section,
                                 ClosedTabHistoryEntry entry, int historyIndex, QString safeId);

}  // namespace

ClosedTabHistory::ClosedTabHistory(AppState& appState, MainWindowVM& window, WindowSection& notes,
                                   WindowSection& pswds, QObject* parent)
    : QObject(parent), m_appState(appState), m_window(window), m_notes(notes), m_pswds(pswds)
{
}

void ClosedTabHistory::install()
{
    MainWindowHooks& h = m_window.hooks();
    // The hooks capture this object by plain pointer, so it must live for as long as the window
    // may call them.
    h.clearClosedTabHistory = [this] { clear(); };
    h.reopenClosedTab = [this] { reopenClosedTab(); };
}

bool ClosedTabHistory::sessionReady() const
{
    return m_appState.isAuthenticated() && m_appState.currSafeId().has_value();
}

void ClosedTabHistory::trim()
{
    // The newest entry is at the end, so the excess is cut from the front.
    if (m_entries.size() > limit) m_entries.remove(0, m_entries.size() - limit);
}

void ClosedTabHistory::appendClosedTab(const ClosedDetailTab& tab)
{
    if (!sessionReady()) return;
    m_entries.append({*m_appState.currSafeId(), tab});
    trim();
}

void ClosedTabHistory::recordClosedTab(const ClosedTabHistoryEntry& entry, int position)
{
    // The Safe may have changed while a revision was loading; the entry is then dropped. Otherwise
    // it goes back beneath tabs closed meanwhile: popped from index 3, with two closed since, it
    // returns to index 3 and those two are still reopened first.
    if (!sessionReady() || *m_appState.currSafeId() != entry.safeId) return;
    m_entries.insert(clampIndex(position, m_entries.size()), entry);
    trim();
}

void ClosedTabHistory::reopenClosedTab()
{
    if (!sessionReady()) return;
    while (!m_entries.isEmpty()) {
        const ClosedTabHistoryEntry entry = m_entries.takeLast();
        if (entry.safeId != *m_appState.currSafeId()) continue;
        // After takeLast() the size equals the index the entry had, which is where a failed load
        // puts it back. An entry that cannot be reopened stays removed, and the next older one is
        // tried.
        if (reopen(entry, int(m_entries.size()))) return;
    }
}

WindowSection& ClosedTabHistory::sectionOf(const ClosedDetailTabTarget& target) const
{
    return isPasswordTarget(target) ? m_pswds : m_notes;
}

void ClosedTabHistory::switchSection(const ClosedDetailTabTarget& target)
{
    m_window.selectSection(isPasswordTarget(target) ? MenuItem::passwords : MenuItem::notes);
}

void ClosedTabHistory::focusPane(PaneId pane)
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
    // Queued, so the focus request is posted after the caller has finished and tabStateChanged has
    // gone out. With this object as context, the call is dropped if the history is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [pane] { NotificationHub::shared().post(TabNotifications::paneFocusRequested, QVariant::fromValue(pane)); },
        Qt::QueuedConnection);
}

void ClosedTabHistory::insertAndSelect(WindowSection& section, PaneId pane, int index, const DetailTabType& tab)
{
    DetailTabList tabs = section.lists().tabs(pane);
    tabs.insert(clampIndex(index, tabs.size()), tab);
    // The list is set before the selection, so that the selected id names a tab already in it.
    section.lists().setTabs(pane, tabs);
    section.lists().setSelectedTabId(pane, tab.id());
    focusPane(pane);
}

// True ends the search for a tab to reopen, and for a revision it means only that loading has
// begun. False must leave the caller free to try an older entry.
bool ClosedTabHistory::reopen(const ClosedTabHistoryEntry& entry, int historyIndex)
{
    const ClosedDetailTab& closed = entry.closedTab;
    const ClosedDetailTabTarget& target = closed.target;
    WindowSection& section = sectionOf(target);
    const QString tabId = target.tabId();

    // Still open somewhere: select it where it is.
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        if (indexOfTab(section.lists().tabs(pane), tabId) < 0) continue;
        switchSection(target);
        section.lists().setSelectedTabId(pane, tabId);
        focusPane(pane);
        return true;
    }

    switch (target.kind) {
    case TargetKind::newPswd:
    case TargetKind::newNote:
        // A new item's tab is rebuilt from the target itself, so there is no listed item to check
        // first.
        switchSection(target);
        insertAndSelect(section, closed.paneId, closed.index,
                        target.kind == TargetKind::newPswd ? DetailTabType::newPswd(target.newTab)
                                                     : DetailTabType::newNote(target.newTab));
        return true;
    case TargetKind::pswdGroup:
        // A group whose last member has gone has nothing to show.
        if (section.groupSize(target.rootDomain) == 0) return false;
        switchSection(target);
        insertAndSelect(section, closed.paneId, closed.index, DetailTabType::pswdGroup(target.rootDomain));
        return true;
    case TargetKind::primary:
        return reopenPrimary(entry, section);
    case TargetKind::revisionPswd:
    case TargetKind::revisionNote:
        return reopenRevision(entry, historyIndex, section);
    }
    return false;
}

bool ClosedTabHistory::reopenPrimary(const ClosedTabHistoryEntry& entry, WindowSection& section)
{
    const ClosedDetailTab& closed = entry.closedTab;
    const ClosedDetailTabTarget& target = closed.target;
    if (!section.listsItem(target.fileId)) return false;
    switchSection(target);
    const QString tabId = target.tabId();
    const TabStateMgr::SavedTab saved{target.fileId, target.isNote ? QStringLiteral("note") : QStringLiteral("pswd"),
                                      closed.restoreAsEditing, std::nullopt};
    // restoreTabs() builds the tab, in editing mode if it was closed that way, but is given no
    // index. The tab is therefore moved afterwards: for a closed index of 1, [A, B, C, X] becomes
    // [A, B, C] and then [A, X, B, C].
    section.restoreTabs(closed.paneId, {saved}, tabId);

    DetailTabList tabs = section.lists().tabs(closed.paneId);
    const qsizetype at = indexOfTab(tabs, tabId);
    if (at < 0) return false;
    const DetailTabType tab = tabs.takeAt(at);
    tabs.insert(clampIndex(closed.index, tabs.size()), tab);
    section.lists().setTabs(closed.paneId, tabs);
    section.lists().setSelectedTabId(closed.paneId, tabId);
    focusPane(closed.paneId);
    return true;
}

bool ClosedTabHistory::reopenRevision(const ClosedTabHistoryEntry& entry, int historyIndex, WindowSection& section)
{
    const ClosedDetailTab& closed = entry.closedTab;
    if (!section.listsItem(closed.target.fileId)) return false;
    const std::optional<DetailTabType> loading = section.loadingRevisionTab(closed.target.fileId);
    if (!loading) return false;
    const std::optional<QString> safeId = m_appState.currSafeId();
    if (!safeId) return false;
    switchSection(closed.target);
    // The loading tab must be in place before the coroutine starts, because finishRevision() runs
    // at once up to its first suspension and looks for that tab when the load ends. Letting the
    // task go out of scope does not cancel it.
    insertAndSelect(section, closed.paneId, closed.index, *loading);
    auto task = finishRevision(QPointer<ClosedTabHistory>(this), &m_appState, &section, entry, historyIndex, *safeId);
    Q_UNUSED(task);
    return true;
}

namespace {

// The entry and Safe id are taken by value, since the caller's entry is gone by the time a
// suspended load resumes.
QCoro::Task<void> finishRevision(QPointer<ClosedTabHistory> history, AppState* appState, WindowSection* section,
                                 ClosedTabHistoryEntry entry, int historyIndex, QString safeId)
{
    const QString fileId = entry.closedTab.target.fileId;
    const PaneId pane = entry.closedTab.paneId;
    const QString tabId = entry.closedTab.target.tabId();
    const std::optional<DetailTabType> loaded = co_await section->loadRevisionTab(fileId);
    // Checked before section and appState are used, as both are plain pointers taken from the
    // history.
    if (!history) co_return;

    DetailTabLists& lists = section->lists();
    // Returns false when the loading tab is no longer there, for example because it was closed
    // during the load.
    const auto removeLoading = [&] {
        DetailTabList tabs = lists.tabs(pane);
        std::optional<QString> selected = lists.selectedTabId(pane);
        const bool removed = DetailTabType::removeLoadingRevision(tabs, tabId, selected);
        if (removed) {
            lists.setTabs(pane, tabs);
            lists.setSelectedTabId(pane, selected);
        }
        return removed;
    };
    const bool sameSession =
        appState->isAuthenticated() && appState->currSafeId() && *appState->currSafeId() == safeId;
    // After a logout or a change of Safe the loaded revision belongs to an ended session, so the
    // placeholder goes and nothing is recorded.
    if (!sameSession) {
        removeLoading();
        co_return;
    }
    if (!loaded) {
        // The entry is recorded again only if the loading tab was still open.
        if (removeLoading()) {
            NotificationHub::shared().post(TabNotifications::tabStateChanged);
            history->recordClosedTab(entry, historyIndex);
        }
        co_return;
    }
    DetailTabList tabs = lists.tabs(pane);
    // If the loading tab has gone, the result is discarded and the lists stay as they are.
    if (DetailTabType::replaceLoadingRevision(tabs, tabId, *loaded)) {
        lists.setTabs(pane, tabs);
        lists.setSelectedTabId(pane, loaded->id());
        history->focusPane(pane);
    }
}

}  // namespace

#include "moc_ClosedTabHistory.cpp"
