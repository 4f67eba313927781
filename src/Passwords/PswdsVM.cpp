// The password list: construction and wiring, loading, logout, search and grouping, and the
// updates that pushes and incremental lists bring.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Passwords/PswdListIndex.h"
#include "Records/ListSearch.h"
#include "Passwords/PswdsVMParts.h"
#include "Platform/NotificationHub.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tags/TagsMgr.h"
#include "Tabs/TabNotifications.h"

#include <QPointer>

using namespace pswds;

namespace pswds {

qsizetype firstShownFileTab(const DetailTabList& tabs, const QString& fileId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (isShownFileKind(tabs[i]) && tabs[i].itemId() == fileId) return i;
    return -1;
}

std::optional<PswdItem> pswdItemOf(const DetailTabType& t)
{
    if (const PswdItem* p = t.pswdItem()) return *p;
    return std::nullopt;
}

}  // namespace pswds

// ---- construction and wiring --------------------------------------------------------------------

PswdsVM::PswdsVM(Deps deps, QObject* parent)
    : PswdsTabsVM(parent), m_deps(deps), m_index(std::make_unique<PswdListIndex>())
{
    m_searchDebouncer = new SearchQueryDebouncer(searchDebounceMs, nullptr, this);
    setupSubscriptions();
}

PswdsVM::~PswdsVM() = default;

API& PswdsVM::api() const
{
    return m_deps.api ? *m_deps.api : API::shared();
}
WsMgr& PswdsVM::ws() const
{
    return m_deps.ws ? *m_deps.ws : WsMgr::shared();
}
UnlockMgr& PswdsVM::unlock() const
{
    return m_deps.unlock ? *m_deps.unlock : UnlockMgr::shared();
}
LocalDecCache& PswdsVM::localCache() const
{
    return m_deps.localCache ? *m_deps.localCache : LocalDecCache::shared();
}
DraftMgr& PswdsVM::drafts() const
{
    return m_deps.drafts ? *m_deps.drafts : DraftMgr::shared();
}

TagsMgr& PswdsVM::tags() const
{
    return m_deps.tags ? *m_deps.tags : TagsMgr::shared();
}

std::optional<QString> PswdsVM::currSafeId() const
{
    return AppServices::session().currSafeId;
}

bool PswdsVM::isAuthenticated() const
{
    return AppServices::session().isAuthenticated;
}

std::optional<QString> PswdsVM::editDraftKey(const QString& fileId) const
{
    const std::optional<QString> safeId = currSafeId();
    if (!safeId) return std::nullopt;
    return DraftMgr::pswdEditKey(*safeId, fileId);
}

void PswdsVM::setupSubscriptions()
{
    connect(m_searchDebouncer, &SearchQueryDebouncer::valueDelivered, this, &PswdsVM::applySearchQuery);
    subscribeFilterSignals();

    NotificationHub& hub = NotificationHub::shared();
    hub.observe(QStringLiteral("WsMgr.fileListUpdated"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<WsMgr::FileListDiff>())
            applyListDiff(n.object.value<WsMgr::FileListDiff>());
    });
    // The signed-in flag arrives through authenticationChanged().
    hub.observe(QStringLiteral("WsMgr.appScopeUpdated"), this, [this](const Notification&) {
        info(QStringLiteral("App 權限範圍已變更，重新載入密碼清單"));
        startReload(false);
    });
    hub.observe(QStringLiteral("WsMgr.shareRevoked"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<QStringList>()) removeRevokedSharedIn(n.object.toStringList());
    });
    const auto sharingChanged = [this](const Notification&) {
        info(QStringLiteral("共享狀態已變更，重新載入密碼清單"));
        api().setCachedFullList(std::nullopt);
        startReload(true);
    };
    hub.observe(QStringLiteral("WsMgr.sharePermUpdated"), this, sharingChanged);
    hub.observe(QStringLiteral("ShareSendV.shareSent"), this, sharingChanged);
    hub.observe(QStringLiteral("WsMgr.shareReceived"), this, [this](const Notification&) {
        api().resetFileListState();
        startReload(false);
    });
    hub.observe(QStringLiteral("AppState.userDidLogout"), this, [this](const Notification&) { clearOnLogout(); });
    hub.observe(QStringLiteral("WsMgr.accountKeyReady"), this, [this](const Notification&) {
        info(QStringLiteral("Account Key 已就緒，清除快取後完整重新載入"));
        api().resetFileListState();
        startReload(true);
    });
    hub.observe(QStringLiteral("WsMgr.wsReconnected"), this, [this](const Notification&) {
        info(QStringLiteral("WebSocket 已重新連線，清除快取後重新載入密碼"));
        api().resetFileListState();
        startReload(true);
    });
    // Decrypted fields prepared for the search must not outlive the unlock key.
    connect(&unlock(), &UnlockMgr::stateChanged, this, [this] { m_index->forgetSecondary(); });
}

void PswdsVM::subscribeFilterSignals()
{
    connect(&tags(), &TagsMgr::activeFilterChanged, this, &PswdsVM::applyFilters, Qt::QueuedConnection);
    NotificationHub::shared().observe(LocalDecCache::changedNotification, this, [this](const Notification&) {
        m_index->forgetSecondary();
        if (!m_searchQuery.trimmed().isEmpty()) applyFilters();
    });
}

void PswdsVM::authenticationChanged(bool isAuthenticated)
{
    if (isAuthenticated) initialLoadIfNeeded();
}

void PswdsVM::startReload(bool silent)
{
    [](QPointer<PswdsVM> self, bool silent) -> QCoro::Task<void> {
        if (self) (void)co_await self->loadPswds(silent);
    }(QPointer<PswdsVM>(this), silent);
}

// ---- published state ----------------------------------------------------------------------

void PswdsVM::sendSearchText(const QString& text)
{
    m_searchDebouncer->send(text);
}

void PswdsVM::applySearchQuery(const QString& query)
{
    setSearchQuery(query);
    applyFilters();
}

void PswdsVM::setIsLoading(bool v)
{
    if (m_isLoading == v) return;
    m_isLoading = v;
    Q_EMIT isLoadingChanged();
}

void PswdsVM::setHasLoadedListOnce(bool v)
{
    if (m_hasLoadedListOnce == v) return;
    m_hasLoadedListOnce = v;
    Q_EMIT hasLoadedListOnceChanged();
}

void PswdsVM::setSearchQuery(const QString& q)
{
    if (m_searchQuery == q) return;
    m_searchQuery = q;
    Q_EMIT searchQueryChanged();
}

void PswdsVM::setPendingMergeConflict(std::optional<MergeConflict> c)
{
    m_pendingMergeConflict = std::move(c);
    Q_EMIT pendingMergeConflictChanged();
}

void PswdsVM::editStateTouched()
{
    Q_EMIT editStateChanged();
    Q_EMIT tabStateChanged();
}

void PswdsVM::setEditingLive(const QString& fileId, const EditSnapshot& values)
{
    m_editingLive.insert(fileId, values);
}

void PswdsVM::setEditingHasChanges(const QString& fileId, bool hasChanges)
{
    m_editingHasChanges.insert(fileId, hasChanges);
    editStateTouched();
}

void PswdsVM::setShowNewPswdCloseConfirm(bool show)
{
    if (m_showNewPswdCloseConfirm == show) return;
    m_showNewPswdCloseConfirm = show;
    Q_EMIT closeConfirmChanged();
}

void PswdsVM::setPendingCloseTabId(std::optional<QString> tabId)
{
    m_pendingCloseTabId = std::move(tabId);
    Q_EMIT closeConfirmChanged();
}

void PswdsVM::insertGroupLoading(const QString& rootDomain)
{
    if (m_groupLoadingDomains.contains(rootDomain)) return;
    m_groupLoadingDomains.insert(rootDomain);
    Q_EMIT groupLoadingChanged();
    Q_EMIT tabStateChanged();
}

void PswdsVM::removeGroupLoading(const QString& rootDomain)
{
    if (!m_groupLoadingDomains.remove(rootDomain)) return;
    Q_EMIT groupLoadingChanged();
    Q_EMIT tabStateChanged();
}

void PswdsVM::postTabStateChanged() const
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

void PswdsVM::setPaneTabs(PaneId pane, DetailTabList tabs)
{
    m_lists.setTabs(pane, std::move(tabs));
}

void PswdsVM::setPaneSelection(PaneId pane, std::optional<QString> id)
{
    m_lists.setSelectedTabId(pane, std::move(id));
}

void PswdsVM::publishPswds()
{
    m_pswds = m_allPswds;
    m_index->rebuild(m_pswds);
    Q_EMIT pswdsChanged();
}

std::optional<PswdItem> PswdsVM::firstListed(const QString& fileId, bool inPublished) const
{
    const QList<PswdItem>& list = inPublished ? m_pswds : m_allPswds;
    for (const PswdItem& p : list)
        if (p.id == fileId) return p;
    return std::nullopt;
}

void PswdsVM::removeLocalCacheEntry(const QString& fileId)
{
    localCache().performStoreWrite(LocalDecCache::removeEntry(fileId));
}

// ---- loading ------------------------------------------------------------------------------------

bool PswdsVM::isSessionCurrent(const std::optional<QString>& safeId, qint64 epoch) const
{
    return isAuthenticated() && currSafeId() == safeId && m_sessionEpoch == epoch;
}

void PswdsVM::initialLoadIfNeeded()
{
    if (!isAuthenticated() || m_hasPerformedInitialLoad || m_isLoading) return;
    m_hasPerformedInitialLoad = true;
    startReload(false);
}

QCoro::Task<PswdsVM::LoadResult> PswdsVM::loadPswds(bool silent)
{
    QPointer<PswdsVM> self(this);
    setIsLoading(true);
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    const quint64 generation = ++m_loadSeq;

    APIResult<API::FileListResp> result = co_await api().fileList(false);
    if (!self) co_return LoadResult{result.ok(), std::nullopt};

    // An answer for a sign-in that is over, or older than one already shown, changes nothing.
    const bool current = isSessionCurrent(safeId, epoch);
    const bool superseded = generation < m_appliedLoad;
    if (!result.ok()) {
        error(QStringLiteral("載入密碼失敗：") + result.error().textForm());
        if (!silent && current && !superseded) {
            m_appliedLoad = generation;
            showDangerBanner(ui("Failed to load passwords"));
            setHasLoadedListOnce(false);
            m_allPswds.clear();
            publishPswds();
            applyFilters();
        }
        setIsLoading(false);
        co_return LoadResult{false, std::nullopt};
    }
    if (!current || superseded) {
        if (current) info(QStringLiteral("較新的清單已套用，略過較舊的清單回應"));
        setIsLoading(false);
        co_return LoadResult{true, std::nullopt};
    }
    m_appliedLoad = generation;
    API::FileListResp& resp = result.value();
    tags().applyFileList(resp.list, resp.isIncremental);

    if (resp.isIncremental) {
        applyIncrementalList(resp.list, resp.deleted, silent);
        setIsLoading(false);
        co_return LoadResult{true, std::nullopt};
    }

    m_allPswds = parseList(resp.list);
    publishPswds();
    applyFilters();
    refreshOpenTabShareFields();
    std::optional<QSet<QString>> fullIds;
    if (resp.rawFullIds) {
        closeSharedInMissingFromFullList(*resp.rawFullIds);
        fullIds = resp.rawFullIds;
    }
    info(QStringLiteral("完整載入完成：%1 個密碼").arg(m_pswds.size()));
    if (!silent) showSuccessBanner(ui("Loaded %1 passwords").arg(m_pswds.size()));
    setHasLoadedListOnce(true);

    if (const std::optional<QString> sid = currSafeId(); sid && !m_allPswds.isEmpty()) {
        QSet<QString> ids;
        for (const PswdItem& p : std::as_const(m_allPswds)) ids.insert(p.id);
        QSet<QString> kept;
        for (auto it = m_absentKeptDrafts.cbegin(); it != m_absentKeptDrafts.cend(); ++it) kept.insert(it.key());
        drafts().reconcileEditDrafts(DraftMgr::draftKeyPrefix + QStringLiteral("edit_pswd_") + *sid + u'_', ids, kept);
    }
    setIsLoading(false);
    co_return LoadResult{true, fullIds};
}

QList<PswdItem> PswdsVM::parseList(const Rows& list) const
{
    QList<PswdItem> out;
    out.reserve(qsizetype(list.size()));
    for (const PlainMap& record : list)
        if (std::optional<PswdItem> item = parsePswdItem(record)) out << std::move(*item);
    return out;
}

std::optional<PswdItem> PswdsVM::parsePswdItem(const PlainMap& record) const
{
    if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("password"))) return std::nullopt;
    if (plainText(record, QStringLiteral("status")) != std::optional<QString>(QStringLiteral("active"))) return std::nullopt;
    const std::optional<FileMetadata> meta = FileParser::parse(record);
    if (!meta) {
        warn(QStringLiteral("檔案資料無效：") + plainText(record, QStringLiteral("id")).value_or(QStringLiteral("?")));
        return std::nullopt;
    }
    PswdItem item;
    item.id = meta->id;
    item.title = meta->title;
    item.version = meta->version;
    item.flags = meta->flags;
    item.tags = meta->tags;
    item.shareId = meta->shareId;
    item.sharePerm = meta->sharePerm;
    item.shareOwnerNick = meta->shareOwnerNick;
    item.shareOwnerSafeId = meta->shareOwnerSafeId;
    item.sharedTo = meta->sharedTo;
    item.isDecFailed = meta->isDecFailed;
    item.metadataTrust = meta->trust;
    item.url = FileParser::parseUrl(record);
    item.createdAt = meta->createdAt.value_or(distantPast);
    item.updatedAt = meta->updatedAt.value_or(distantPast);
    return item;
}

void PswdsVM::cancelAllFetchTasks()
{
    for (const TabLoad& t : std::as_const(m_pendingFetchTasks)) t.cancel.cancel();
    m_pendingFetchTasks.clear();
    const QHash<QString, SharedFetch> shared = std::exchange(m_detailFetchTasks, {});
    for (const SharedFetch& f : shared) f.cancel.cancel();
}

void PswdsVM::clearOnLogout()
{
    ++m_sessionEpoch;
    cancelAllFetchTasks();
    m_allPswds.clear();
    m_pswds.clear();
    m_index->clear();
    m_filteredPswds.clear();
    m_groupedPswds.clear();
    Q_EMIT pswdsChanged();
    Q_EMIT filtersChanged();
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
    m_editingLive.clear();
    editStateTouched();
    setPendingMergeConflict(std::nullopt);
    m_searchDebouncer->send(QString());
    info(QStringLiteral("登出，已清除所有資料"));
}

// ---- search, tag filter and groups --------------------------------------------------------------

QString PswdsVM::groupKey(const PswdItem& item)
{
    return PswdListIndex::groupKeyOf(item);
}

void PswdsVM::applyFilters()
{
    const QStringList tokens = searchTokens(m_searchQuery);
    const std::optional<QString> idQuery = searchIdQuery(m_searchQuery);
    const PswdListIndex::Snapshot* snapshot = nullptr;
    if (!idQuery && !tokens.isEmpty() && unlock().isUnlocked()) {
        const std::optional<LocalDecCache::SearchSnapshot>& s = localCache().searchSnapshot();
        if (!s) localCache().rebuildSearchSnapshot();
        if (s && !s->isEmpty()) snapshot = &*s;
    }
    const std::optional<QString>& tag = tags().activeFilter();
    PswdListIndex::Result r = m_index->filter(tokens, idQuery, snapshot, tag);
    m_filteredPswds = std::move(r.items);
    m_groupedPswds = std::move(r.groups);
    Q_EMIT filtersChanged();
}

QList<PswdItem> PswdsVM::pswdsInGroup(const QString& key) const
{
    return m_index->inGroup(key);
}

QList<PswdData> PswdsVM::refreshGroupData(const QList<PswdData>& records) const
{
    QHash<QString, const PswdItem*> byId;
    for (const PswdItem& p : m_allPswds)
        if (!byId.contains(p.id)) byId.insert(p.id, &p);
    QList<PswdData> out;
    out.reserve(records.size());
    for (const PswdData& d : records) {
        const PswdItem* listed = byId.value(d.item.id);
        std::optional<PswdData> refreshed = listed ? d.refreshingShareFields(*listed) : std::nullopt;
        out << (refreshed ? *refreshed : d);
    }
    return out;
}

// ---- list updates -------------------------------------------------------------------------------

std::optional<PswdItem> PswdsVM::parseListItem(const PlainMap& record) const
{
    std::optional<PswdItem> known;
    if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) known = firstListed(*id);
    const std::optional<FileMetadata> meta = FileParser::parse(record, known ? known->title : QString());
    if (!meta) return std::nullopt;
    PswdItem item;
    item.id = meta->id;
    item.title = meta->title;
    item.version = meta->version;
    item.flags = meta->flags;
    item.isDecFailed = meta->isDecFailed;
    item.createdAt = meta->createdAt.value_or(distantPast);
    item.updatedAt = meta->updatedAt.value_or(distantPast);
    item.url = FileParser::parseUrl(record);
    if (item.url.isEmpty() && known) item.url = known->url;
    const auto has = [&record](const char* key) { return record.count(QString::fromLatin1(key)) > 0; };
    item.tags = has("data_plain") ? meta->tags : (known ? known->tags : QStringList{});
    item.metadataTrust = has("_md_trust") || !known ? meta->trust : known->metadataTrust;
    ShareFields share{meta->shareId, meta->sharePerm, meta->shareOwnerNick, meta->shareOwnerSafeId, meta->sharedTo};
    if (!has("share_id") && known) share = known->shareFields();
    item.setShareFields(share);
    return item;
}

void PswdsVM::replaceListItem(const PswdItem& item)
{
    for (PswdItem& p : m_allPswds) {
        if (p.id == item.id) {
            p = item;
            return;
        }
    }
}

void PswdsVM::runOpenTabCheck(const PswdItem& item, bool silent)
{
    bool open = false;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs)
            if (isShownFileKind(t) && t.itemId() == item.id) open = true;
    }
    if (!open) return;
    // The refresh starts once the change in hand is applied and published.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PswdsVM>(this), fileId = item.id, silent] {
            [](QPointer<PswdsVM> self, QString fileId, bool silent) -> QCoro::Task<void> {
                if (self) co_await self->handleTabUpdate(fileId, silent);
            }(self, fileId, silent);
        },
        Qt::QueuedConnection);
}

void PswdsVM::applyListDiff(const WsMgr::FileListDiff& diff)
{
    if (diff.isEmpty()) {
        if (!diff.listVer.isEmpty()) {
            info(QStringLiteral("清單版本已變更但無差異資料，重新載入：") + diff.listVer);
            startReload(false);
            return;
        }
    }
    info(QStringLiteral("套用清單差異：新增 %1、更新 %2、移到垃圾桶 %3、刪除 %4")
             .arg(diff.added.size())
             .arg(diff.updated.size())
             .arg(diff.trashed.size())
             .arg(diff.deleted.size()));
    const auto isPassword = [](const PlainMap& r) {
        return plainText(r, QStringLiteral("type")) == std::optional<QString>(QStringLiteral("password"));
    };
    bool changed = false;
    for (const PlainMap& record : diff.added) {
        if (!isPassword(record)) continue;
        const std::optional<PswdItem> item = parseListItem(record);
        if (!item || firstListed(item->id)) continue;
        m_allPswds << *item;
        changed = true;
    }
    for (const PlainMap& record : diff.updated) {
        if (!isPassword(record)) continue;
        const std::optional<QString> id = plainText(record, QStringLiteral("id"));
        if (!id || !firstListed(*id)) continue;
        const std::optional<PswdItem> item = parseListItem(record);
        if (!item) continue;
        replaceListItem(*item);
        changed = true;
        runOpenTabCheck(*item, false);
    }
    for (const QStringList* ids : {&diff.trashed, &diff.deleted}) {
        for (const QString& id : *ids) {
            const auto it = std::find_if(m_allPswds.begin(), m_allPswds.end(), [&](const PswdItem& p) { return p.id == id; });
            if (it == m_allPswds.end()) continue;
            m_allPswds.erase(it);
            closeTabs(id);
            // The decrypted copy goes with the item, as on the incremental path.
            removeLocalCacheEntry(id);
            changed = true;
        }
    }
    if (!diff.restored.isEmpty()) {
        info(QStringLiteral("%1 個項目已還原，完整重新載入").arg(diff.restored.size()));
        startReload(false);
        return;
    }
    if (changed) {
        publishPswds();
        applyFilters();
        info(QStringLiteral("已套用清單差異，共 %1 個密碼").arg(m_pswds.size()));
    }
}

void PswdsVM::applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent)
{
    bool changed = false;
    const auto removeId = [&](const QString& id) {
        const auto it = std::find_if(m_allPswds.begin(), m_allPswds.end(), [&](const PswdItem& p) { return p.id == id; });
        if (it == m_allPswds.end()) return;
        m_allPswds.erase(it);
        closeTabs(id);
        removeLocalCacheEntry(id);
        changed = true;
    };
    for (const QString& id : deleted) removeId(id);
    for (const PlainMap& record : list) {
        if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("password"))) continue;
        if (plainText(record, QStringLiteral("status")) == std::optional<QString>(QStringLiteral("active"))) {
            const std::optional<PswdItem> item = parseListItem(record);
            if (!item) continue;
            if (firstListed(item->id)) {
                replaceListItem(*item);
                runOpenTabCheck(*item, silent);
            } else {
                m_allPswds << *item;
            }
            changed = true;
        } else if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) {
            removeId(*id);
        }
    }
    if (changed) {
        publishPswds();
        applyFilters();
        info(QStringLiteral("增量更新完成，共 %1 個密碼").arg(m_pswds.size()));
    }
}
