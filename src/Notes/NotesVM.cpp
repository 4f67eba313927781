// The note list: construction and wiring, loading, logout, the updates that pushes and
// incremental lists bring, parsing, search, tag filter and order.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Passwords/PswdSearch.h"
#include "Platform/NotificationHub.h"
#include "Records/DraftMgr.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Sheets/SheetEditVM.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QPointer>

using namespace notes;

namespace notes {

qsizetype firstContentTab(const DetailTabList& tabs, const QString& fileId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i].isPrimary() && tabs[i].itemId() == fileId) return i;
    return -1;
}

}  // namespace notes

// ---- construction and wiring --------------------------------------------------------------------

NotesVM::NotesVM(Deps deps, QObject* parent) : NotesTabsVM(parent), m_deps(deps)
{
    m_searchDebouncer = new PswdSearchDebouncer(searchDebounceMs, this);
    setupSubscriptions();
}

NotesVM::~NotesVM() = default;

API& NotesVM::api() const
{
    return m_deps.api ? *m_deps.api : API::shared();
}
WsMgr& NotesVM::ws() const
{
    return m_deps.ws ? *m_deps.ws : WsMgr::shared();
}
UnlockMgr& NotesVM::unlock() const
{
    return m_deps.unlock ? *m_deps.unlock : UnlockMgr::shared();
}
LocalDecCache& NotesVM::localCache() const
{
    return m_deps.localCache ? *m_deps.localCache : LocalDecCache::shared();
}
DraftMgr& NotesVM::drafts() const
{
    return m_deps.drafts ? *m_deps.drafts : DraftMgr::shared();
}
TagsMgr& NotesVM::tags() const
{
    return m_deps.tags ? *m_deps.tags : TagsMgr::shared();
}

std::optional<QString> NotesVM::currSafeId() const
{
    return AppServices::session().currSafeId;
}

bool NotesVM::isAuthenticated() const
{
    return AppServices::session().isAuthenticated;
}

std::optional<QString> NotesVM::editDraftKey(const QString& fileId) const
{
    const std::optional<QString> safeId = currSafeId();
    if (!safeId) return std::nullopt;
    return DraftMgr::noteEditKey(*safeId, fileId);
}

void NotesVM::setupSubscriptions()
{
    connect(m_searchDebouncer, &PswdSearchDebouncer::valueDelivered, this, &NotesVM::applySearchQuery);
    // A change of the tag filter; the value at subscription time is not a change.
    connect(&tags(), &TagsMgr::activeFilterChanged, this, &NotesVM::applyFilter, Qt::QueuedConnection);

    NotificationHub& hub = NotificationHub::shared();
    hub.observe(LocalDecCache::changedNotification, this, [this](const Notification&) {
        if (!m_searchQuery.trimmed().isEmpty()) applyFilter();
    });
    hub.observe(QStringLiteral("WsMgr.fileListUpdated"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<WsMgr::FileListDiff>())
            applyListDiff(n.object.value<WsMgr::FileListDiff>());
    });
    // The signed-in flag arrives through authenticationChanged().
    hub.observe(QStringLiteral("WsMgr.appScopeUpdated"), this, [this](const Notification&) {
        info(QStringLiteral("App scope 更新，重新載入清單"));
        startReload(false);
    });
    hub.observe(QStringLiteral("WsMgr.shareRevoked"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<QStringList>()) removeRevokedSharedNotes(n.object.toStringList());
    });
    const auto sharingChanged = [this](const Notification&) {
        info(QStringLiteral("共享狀態變更，重新載入清單"));
        api().setCachedFullList(std::nullopt);
        startReload(true);
    };
    hub.observe(QStringLiteral("WsMgr.sharePermUpdated"), this, sharingChanged);
    hub.observe(QStringLiteral("ShareSendV.shareSent"), this, sharingChanged);
    hub.observe(QStringLiteral("WsMgr.shareReceived"), this, [this](const Notification&) {
        api().resetFileListState();
        startReload(false);
    });
    hub.observe(QStringLiteral("AppState.userDidLogout"), this, [this](const Notification&) { clearAllOnLogout(); });
    hub.observe(QStringLiteral("WsMgr.accountKeyReady"), this, [this](const Notification&) {
        info(QStringLiteral("AK 到位，清快取完整重新載入"));
        api().resetFileListState();
        startReload(true);
    });
    hub.observe(QStringLiteral("WsMgr.wsReconnected"), this, [this](const Notification&) {
        info(QStringLiteral("WS 重連，清快取重新載入 notes"));
        api().resetFileListState();
        startReload(true);
    });
}

void NotesVM::authenticationChanged(bool isAuthenticated)
{
    if (isAuthenticated) initialLoadIfNeeded();
}

void NotesVM::startReload(bool silent)
{
    [](QPointer<NotesVM> self, bool silent) -> QCoro::Task<void> {
        if (self) (void)co_await self->loadNotes(silent);
    }(QPointer<NotesVM>(this), silent);
}

// ---- published state ----------------------------------------------------------------------------

void NotesVM::sendSearchText(const QString& text)
{
    m_searchDebouncer->send(text);
}

void NotesVM::applySearchQuery(const QString& query)
{
    setSearchQuery(query);
    applyFilter();
}

void NotesVM::setIsLoading(bool v)
{
    if (m_isLoading == v) return;
    m_isLoading = v;
    Q_EMIT isLoadingChanged();
}

void NotesVM::setHasLoadedListOnce(bool v)
{
    if (m_hasLoadedListOnce == v) return;
    m_hasLoadedListOnce = v;
    Q_EMIT hasLoadedListOnceChanged();
}

void NotesVM::setSearchQuery(const QString& q)
{
    if (m_searchQuery == q) return;
    m_searchQuery = q;
    Q_EMIT searchQueryChanged();
}

void NotesVM::setPendingMergeConflict(std::optional<MergeConflict> conflict)
{
    m_pendingMergeConflict = std::move(conflict);
    Q_EMIT pendingMergeConflictChanged();
}

void NotesVM::editStateTouched()
{
    Q_EMIT editStateChanged();
    Q_EMIT tabStateChanged();
}

void NotesVM::setEditingLiveTitle(const QString& key, const QString& title)
{
    m_editingLiveTitle.insert(key, title);
}

void NotesVM::setEditingLiveContent(const QString& key, const QString& content)
{
    m_editingLiveContent.insert(key, content);
}

void NotesVM::setEditingLiveTags(const QString& key, const QStringList& tags)
{
    m_editingLiveTags.insert(key, tags);
}

void NotesVM::setEditingLiveSheetJson(const QString& key, const QString& json)
{
    m_editingLiveSheetJson.insert(key, json);
}

void NotesVM::setEditingHasChanges(const QString& fileId, bool hasChanges)
{
    m_editingHasChanges.insert(fileId, hasChanges);
    editStateTouched();
}

void NotesVM::setSheetEditSessionMounted(const QString& fileId, bool mounted)
{
    if (mounted) m_mountedSheetEditSessionIds.insert(fileId);
    else m_mountedSheetEditSessionIds.remove(fileId);
}

void NotesVM::setShowNewNoteCloseConfirm(bool show)
{
    if (m_showNewNoteCloseConfirm == show) return;
    m_showNewNoteCloseConfirm = show;
    Q_EMIT closeConfirmChanged();
}

void NotesVM::setPendingCloseTabId(std::optional<QString> tabId)
{
    m_pendingCloseTabId = std::move(tabId);
    Q_EMIT closeConfirmChanged();
}

bool NotesVM::editingHasChanges(const QString& fileId) const
{
    return m_editingHasChanges.value(fileId, false);
}

bool NotesVM::isRestoringEdit(const QString& fileId) const
{
    return m_restoringEditFileIds.contains(fileId);
}

void NotesVM::removeRestoringEdit(const QString& fileId)
{
    if (m_restoringEditFileIds.remove(fileId)) Q_EMIT tabStateChanged();
}

void NotesVM::setCloseConfirm(const std::optional<QString>& pendingCloseTabId, bool show)
{
    m_pendingCloseTabId = pendingCloseTabId;
    m_showNewNoteCloseConfirm = show;
    Q_EMIT closeConfirmChanged();
}

void NotesVM::postTabStateChanged() const
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

void NotesVM::setPaneTabs(PaneId pane, DetailTabList tabs)
{
    m_lists.setTabs(pane, std::move(tabs));
}

void NotesVM::setPaneSelection(PaneId pane, std::optional<QString> id)
{
    m_lists.setSelectedTabId(pane, std::move(id));
}

void NotesVM::publishNotes()
{
    m_notes = m_allNotes;
    Q_EMIT notesChanged();
}

qsizetype NotesVM::listedIndex(const QString& fileId) const
{
    for (qsizetype i = 0; i < m_allNotes.size(); ++i)
        if (m_allNotes[i].id == fileId) return i;
    return -1;
}

std::optional<NoteItem> NotesVM::listedNote(const QString& fileId) const
{
    const qsizetype i = listedIndex(fileId);
    if (i < 0) return std::nullopt;
    return m_allNotes[i];
}

void NotesVM::removeLocalCacheEntry(const QString& fileId)
{
    localCache().performStoreWrite(LocalDecCache::removeEntry(fileId));
}

// ---- loading ------------------------------------------------------------------------------------

bool NotesVM::isSessionCurrent(const std::optional<QString>& safeId, qint64 epoch) const
{
    return isAuthenticated() && currSafeId() == safeId && m_sessionEpoch == epoch;
}

void NotesVM::initialLoadIfNeeded()
{
    if (!isAuthenticated() || m_hasPerformedInitialLoad || m_isLoading) return;
    m_hasPerformedInitialLoad = true;
    startReload(false);
}

QCoro::Task<ListLoadResult> NotesVM::loadNotes(bool silent)
{
    co_return ListLoadResult{};
}

void NotesVM::applyListDiff(const WsMgr::FileListDiff& diff) {}

void NotesVM::applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent) {}

void NotesVM::clearAllOnLogout() {}

QList<NoteItem> NotesVM::parseList(const Rows& list) const
{
    return {};
}

std::optional<NoteItem> NotesVM::parseListItem(const PlainMap& record) const
{
    return std::nullopt;
}

std::optional<NoteItem> NotesVM::noteItem(const PlainMap& record) const
{
    return std::nullopt;
}

void NotesVM::applyFilter() {}
