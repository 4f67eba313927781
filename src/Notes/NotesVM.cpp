// The note list: construction and wiring, loading, logout, the updates that pushes and
// incremental lists bring, parsing, search, tag filter and order.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Records/ListSearch.h"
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
    m_searchDebouncer = new SearchQueryDebouncer(searchDebounceMs, nullptr, this);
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
    connect(m_searchDebouncer, &SearchQueryDebouncer::valueDelivered, this, &NotesVM::applySearchQuery);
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
    QPointer<NotesVM> self(this);
    setIsLoading(true);
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    const quint64 generation = ++m_loadSeq;

    APIResult<API::FileListResp> result = co_await api().fileList(false);
    if (!self) co_return ListLoadResult{result.ok(), std::nullopt};
    // Only the newest load running says when loading is over.
    const auto finish = [this, generation] {
        if (generation == m_loadSeq) setIsLoading(false);
    };

    // An answer for a sign-in that is over (logout, another Safe) is dropped whole, and so is one
    // older than an answer already applied.
    const bool current = isSessionCurrent(safeId, epoch);
    const bool superseded = generation < m_appliedLoad;
    if (!result.ok()) {
        error(QStringLiteral("載入筆記失敗：") + result.error().textForm());
        if (!silent && current && !superseded) {
            m_appliedLoad = generation;
            showDangerBanner(ui("Failed to load notes"));
            setHasLoadedListOnce(false);
            m_allNotes.clear();
            publishNotes();
            applyFilter();
        }
        finish();
        co_return ListLoadResult{false, std::nullopt};
    }
    if (!current || superseded) {
        info(current ? QStringLiteral("較新的清單已套用，略過較舊的清單回應")
                     : QStringLiteral("清單回應屬於已結束的登入，略過"));
        finish();
        co_return ListLoadResult{true, std::nullopt};
    }
    m_appliedLoad = generation;
    API::FileListResp& resp = result.value();
    tags().applyFileList(resp.list, resp.isIncremental);

    if (resp.isIncremental) {
        applyIncrementalList(resp.list, resp.deleted, silent);
        finish();
        co_return ListLoadResult{true, std::nullopt};
    }

    m_allNotes = parseList(resp.list);
    publishNotes();
    applyFilter();
    refreshOpenTabShareFields();
    if (resp.rawFullIds && isSessionCurrent(safeId, epoch)) closeVanishedSharedNotes(*resp.rawFullIds);
    info(QStringLiteral("完整載入完成，共 %1 筆").arg(m_notes.size()));
    if (!silent && !m_notes.isEmpty())
        showSuccessBanner(ui("Loaded %d notes").replace(QStringLiteral("%d"), QString::number(m_notes.size())));
    setHasLoadedListOnce(true);
    // Edit drafts of notes missing from this list are kept: a note absent from a list is no proof
    // that it was deleted, and a draft goes only on save, discard or a confirmed deletion.
    finish();
    co_return ListLoadResult{true, resp.rawFullIds};
}

bool NotesVM::removeListed(const QString& fileId, bool dropLocalCopy)
{
    const qsizetype i = listedIndex(fileId);
    if (i < 0) return false;
    const NoteItem gone = m_allNotes.takeAt(i);
    if (dropLocalCopy) {
        // The server confirmed the note gone: its tabs, edit draft and decrypted copy go too.
        closeTabs(fileId);
        removeLocalCacheEntry(fileId);
    } else {
        // Gone from the list without a confirmed deletion: the tabs close, the edit draft stays.
        closeTabs(fileId, gone.shareId.value_or(QString()));
    }
    return true;
}

void NotesVM::runOpenTabCheck(const QString& fileId, bool silent)
{
    if (firstContentTab(detailTabs(), fileId) < 0 && firstContentTab(splitTabs(), fileId) < 0) return;
    // The refresh starts once the change in hand is applied and published.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<NotesVM>(this), fileId, silent] {
            [](QPointer<NotesVM> self, QString fileId, bool silent) -> QCoro::Task<void> {
                if (self) co_await self->handleTabUpdate(fileId, silent);
            }(self, fileId, silent);
        },
        Qt::QueuedConnection);
}

void NotesVM::applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent)
{
    bool changed = false;
    for (const QString& id : deleted) changed = removeListed(id, true) || changed;
    for (const PlainMap& record : list) {
        if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("note"))) continue;
        const std::optional<QString> status = plainText(record, QStringLiteral("status"));
        if (status == std::optional<QString>(QStringLiteral("active"))) {
            const std::optional<NoteItem> item = noteItem(record);
            if (!item) continue;
            if (const qsizetype i = listedIndex(item->id); i >= 0) {
                m_allNotes[i] = *item;
                runOpenTabCheck(item->id, silent);
            } else {
                m_allNotes << *item;
            }
            changed = true;
        } else if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) {
            // A status the server states (trashed, deleted) confirms the note gone; a record
            // without a readable status only takes it off the list.
            changed = removeListed(*id, status.has_value()) || changed;
        }
    }
    if (changed) {
        publishNotes();
        applyFilter();
        info(QStringLiteral("增量更新完成，共 %1 筆").arg(m_notes.size()));
    }
}

void NotesVM::applyListDiff(const WsMgr::FileListDiff& diff)
{
    if (diff.isEmpty() && !diff.listVer.isEmpty()) {
        info(QStringLiteral("list_ver 更新但無 diff 資料，觸發重新載入"));
        startReload(false);
        return;
    }
    info(QStringLiteral("套用 diff：+%1 ~%2 trash:%3 del:%4")
             .arg(diff.added.size())
             .arg(diff.updated.size())
             .arg(diff.trashed.size())
             .arg(diff.deleted.size()));
    const auto isNote = [](const PlainMap& r) {
        return plainText(r, QStringLiteral("type")) == std::optional<QString>(QStringLiteral("note"));
    };
    bool changed = false;
    for (const PlainMap& record : diff.added) {
        if (!isNote(record)) continue;
        const std::optional<NoteItem> item = noteItem(record);
        if (!item || listedIndex(item->id) >= 0) continue;
        m_allNotes << *item;
        changed = true;
    }
    for (const PlainMap& record : diff.updated) {
        if (!isNote(record)) continue;
        const std::optional<QString> id = plainText(record, QStringLiteral("id"));
        if (!id || listedIndex(*id) < 0) continue;
        if (const std::optional<NoteItem> item = noteItem(record)) {
            m_allNotes[listedIndex(*id)] = *item;
            changed = true;
        }
        runOpenTabCheck(*id, false);
    }
    for (const QStringList* ids : {&diff.trashed, &diff.deleted}) {
        for (const QString& id : *ids) {
            const qsizetype i = listedIndex(id);
            if (i < 0) continue;
            m_allNotes.removeAt(i);
            // The server confirmed the note trashed or deleted: its tabs and edit draft go.
            closeTabs(id);
            changed = true;
        }
    }
    if (!diff.restored.isEmpty()) {
        info(QStringLiteral("還原 %1 筆，觸發完整重新載入").arg(diff.restored.size()));
        startReload(false);
        return;
    }
    if (changed) {
        publishNotes();
        applyFilter();
        info(QStringLiteral("diff 套用完成，共 %1 筆").arg(m_notes.size()));
    }
}

void NotesVM::clearAllOnLogout()
{
    ++m_sessionEpoch;
    cancelAllFetchTasks();
    m_notes.clear();
    m_filteredNotes.clear();
    m_allNotes.clear();
    Q_EMIT notesChanged();
    Q_EMIT filteredNotesChanged();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        setPaneTabs(pane, {});
        setPaneSelection(pane, std::nullopt);
    }
    m_hasPerformedInitialLoad = false;
    setHasLoadedListOnce(false);
    m_editingFileIds.clear();
    m_restoringEditFileIds.clear();
    m_absentKeptDrafts.clear();
    m_editingBase.clear();
    m_editingHasChanges.clear();
    m_editingLiveTitle.clear();
    m_editingLiveContent.clear();
    m_editingLiveTags.clear();
    m_editingLiveSheetJson.clear();
    m_sheetEditSessions.clear();
    m_mountedSheetEditSessionIds.clear();
    editStateTouched();
    for (auto it = m_chainRecoveryGen.begin(); it != m_chainRecoveryGen.end(); ++it) ++it.value();
    m_chainRecovery.clear();
    Q_EMIT chainRecoveryChanged();
    setPendingMergeConflict(std::nullopt);
    m_searchDebouncer->send(QString());
    info(QStringLiteral("登出已清空全部資料"));
}

// ---- parsing ------------------------------------------------------------------------------------

QList<NoteItem> NotesVM::parseList(const Rows& list) const
{
    QList<NoteItem> out;
    out.reserve(qsizetype(list.size()));
    for (const PlainMap& record : list)
        if (std::optional<NoteItem> item = parseListItem(record)) out << std::move(*item);
    return out;
}


std::optional<NoteItem> NotesVM::parseListItem(const PlainMap& record) const
{
    if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("note"))) return std::nullopt;
    if (plainText(record, QStringLiteral("status")) != std::optional<QString>(QStringLiteral("active"))) return std::nullopt;
    const std::optional<FileMetadata> meta = FileParser::parse(record);
    if (!meta) {
        warn(QStringLiteral("檔案資料無效 id=") + plainText(record, QStringLiteral("id")).value_or(QStringLiteral("?")));
        return std::nullopt;
    }
    return FileParser::noteItemOf(*meta);
}

std::optional<NoteItem> NotesVM::noteItem(const PlainMap& record) const
{
    std::optional<NoteItem> known;
    if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) known = listedNote(*id);
    const std::optional<FileMetadata> meta = FileParser::parse(record, known ? known->title : QString());
    if (!meta) return std::nullopt;
    NoteItem item = FileParser::noteItemOf(*meta);
    const auto has = [&record](const char* key) { return record.count(QString::fromLatin1(key)) > 0; };
    if (!item.subtype && known) item.subtype = known->subtype;
    item.tags = has("data_plain") ? meta->tags : (known ? known->tags : QStringList{});
    if (!has("_md_trust") && known) item.metadataTrust = known->metadataTrust;
    // The five share fields come from one source together.
    if (!has("share_id") && known) item.setShareFields(known->shareFields());
    return item;
}

// ---- search, tag filter and order ---------------------------------------------------------------

void NotesVM::applyFilter()
{
    const QStringList tokens = searchTokens(m_searchQuery);
    QList<NoteItem> result;
    if (const std::optional<QString> idQuery = searchIdQuery(m_searchQuery)) {
        for (const NoteItem& n : std::as_const(m_notes))
            if (n.id == *idQuery) result << n;
    } else if (!tokens.isEmpty()) {
        const LocalDecCache::SearchSnapshot* snapshot = nullptr;
        if (unlock().isUnlocked()) {
            if (!localCache().searchSnapshot()) localCache().rebuildSearchSnapshot();
            if (const auto& s = localCache().searchSnapshot()) snapshot = &*s;
        }
        for (const NoteItem& n : std::as_const(m_notes)) {
            QStringList bodies;
            if (snapshot) {
                const auto it = snapshot->constFind(n.id);
                if (it != snapshot->cend() && it->v == n.version && it->t == QLatin1String("note")) bodies << it->n;
            }
            if (searchMatches(tokens, {n.title}, bodies)) result << n;
        }
    } else {
        result = m_notes;
    }
    if (const std::optional<QString>& tag = tags().activeFilter())
        result.removeIf([&](const NoteItem& n) { return !n.tags.contains(*tag); });
    std::stable_sort(result.begin(), result.end(),
                     [](const NoteItem& a, const NoteItem& b) { return a.updatedAt > b.updatedAt; });
    m_filteredNotes = std::move(result);
    Q_EMIT filteredNotesChanged();
}
