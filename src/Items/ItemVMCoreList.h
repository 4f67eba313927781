#pragma once

// The list of an item view model: the notifications that reload it, its loads, the updates that
// pushes and incremental lists bring, and the cancelling of a file's detail fetch.
// Included by ItemVMCore.h only.

#include "Items/ItemVMCore.h"

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::setupSubscriptions()
{
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(QStringLiteral("WsMgr.fileListUpdated"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<WsMgr::FileListDiff>())
            applyListDiff(n.object.value<WsMgr::FileListDiff>());
    });
    // The signed-in flag arrives through authenticationChanged().
    hub.observe(QStringLiteral("WsMgr.appScopeUpdated"), this, [this](const Notification&) {
        info(Kind::appScopeLog);
        startReload(false);
    });
    hub.observe(QStringLiteral("WsMgr.shareRevoked"), this, [this](const Notification& n) {
        if (n.object.metaType() == QMetaType::fromType<QStringList>()) vm().removeRevokedShares(n.object.toStringList());
    });
    const auto sharingChanged = [this](const Notification&) {
        info(Kind::sharingChangedLog);
        api().setCachedFullList(std::nullopt);
        startReload(true);
    };
    hub.observe(QStringLiteral("WsMgr.sharePermUpdated"), this, sharingChanged);
    hub.observe(QStringLiteral("ShareSendV.shareSent"), this, sharingChanged);
    hub.observe(QStringLiteral("WsMgr.shareReceived"), this, [this](const Notification&) {
        api().resetFileListState();
        startReload(false);
    });
    hub.observe(QStringLiteral("AppState.userDidLogout"), this, [this](const Notification&) { vm().clearForLogout(); });
    hub.observe(QStringLiteral("WsMgr.accountKeyReady"), this, [this](const Notification&) {
        info(Kind::accountKeyLog);
        api().resetFileListState();
        startReload(true);
    });
    hub.observe(QStringLiteral("WsMgr.wsReconnected"), this, [this](const Notification&) {
        info(Kind::wsReconnectedLog);
        api().resetFileListState();
        startReload(true);
    });
}

template <class VM, class Kind>
QCoro::Task<typename Kind::LoadResult> ItemVMCore<VM, Kind>::loadList(bool silent)
{
    QPointer<VM> self(&vm());
    setIsLoading(true);
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    const quint64 generation = ++m_loadSeq;

    APIResult<API::FileListResp> result = co_await api().fileList(false);
    if (!self) co_return LoadResult{result.ok(), std::nullopt};
    const auto finish = [this, generation] {
        // Where the kind asks for it, only the newest load running says when loading is over.
        if (!Kind::endsLoadingWithNewestOnly || generation == m_loadSeq) setIsLoading(false);
    };

    // An answer for a sign-in that is over (logout, another Safe) is dropped whole, and so is one
    // older than an answer already applied.
    const bool current = isSessionCurrent(safeId, epoch);
    const bool superseded = generation < m_appliedLoad;
    if (!result.ok()) {
        error(Kind::loadFailedLog + result.error().textForm());
        if (!silent && current && !superseded) {
            m_appliedLoad = generation;
            showDangerBanner(ui(Kind::loadFailedBanner));
            // What the list showed is still what the server last said: it stays, and the screens
            // say that it could not be refreshed, rather than showing an empty list that is not so.
            setListRefreshFailed(true);
        }
        finish();
        co_return LoadResult{false, std::nullopt};
    }
    if (!current || superseded) {
        if (current) info(QStringLiteral("較新的清單已套用，略過較舊的清單回應"));
        else if (!Kind::endedSignInLoadLog.isEmpty()) info(Kind::endedSignInLoadLog);
        finish();
        co_return LoadResult{true, std::nullopt};
    }
    m_appliedLoad = generation;
    API::FileListResp& resp = result.value();
    tags().applyFileList(resp.list, resp.isIncremental);

    setListRefreshFailed(false);
    if (resp.isIncremental) {
        applyIncrementalList(resp.list, resp.deleted, silent);
        finish();
        co_return LoadResult{true, std::nullopt};
    }

    m_allItems = parseList(resp.list);
    dropDeletedEditsListedAgain();
    vm().publishItems();
    vm().runFilters();
    vm().refreshOpenTabShareFields();
    if (resp.rawFullIds) vm().closeVanishedShares(*resp.rawFullIds);
    // A refresh, a reload after a reconnect or any other full list can be the first to tell of a
    // version that no push brought: the open tabs of such files get it as a push would bring it.
    bringTabsToListedVersions(silent);
    info(Kind::fullLoadLog.arg(m_items.size()));
    if (!silent)
        if (const std::optional<QString> banner = Kind::loadedBanner(m_items.size())) showSuccessBanner(*banner);
    setHasLoadedListOnce(true);

    if constexpr (Kind::prunesDraftsOnFullLoad) {
        // Drafts of items missing from a full list go, except those kept on purpose.
        if (const std::optional<QString> sid = currSafeId(); sid && !m_allItems.isEmpty()) {
            QSet<QString> ids;
            for (const Item& i : std::as_const(m_allItems)) ids.insert(i.id);
            QSet<QString> kept;
            for (auto it = m_absentKeptDrafts.cbegin(); it != m_absentKeptDrafts.cend(); ++it) kept.insert(it.key());
            // The edit of an item deleted elsewhere still holds the user's text.
            for (auto it = m_deletedEdits.cbegin(); it != m_deletedEdits.cend(); ++it) kept.insert(it.key());
            drafts().reconcileEditDrafts(Kind::editDraftKey(*sid, QString()), ids, kept);
        }
    }
    finish();
    co_return LoadResult{true, resp.rawFullIds};
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent)
{
    bool changed = false;
    for (const QString& id : deleted) changed = removeListed(id, true) || changed;
    for (const PlainMap& record : list) {
        if (!isOfKind(record)) continue;
        const std::optional<QString> status = plainText(record, QStringLiteral("status"));
        if (status == std::optional<QString>(QStringLiteral("active"))) {
            const std::optional<Item> item = vm().changedItem(record);
            if (!item) continue;
            if (const qsizetype i = listedIndex(item->id); i >= 0) {
                m_allItems[i] = *item;
                runOpenTabCheck(item->id, silent);
            } else {
                m_allItems << *item;
            }
            changed = true;
        } else if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) {
            // A status the server states (trashed, deleted) confirms the item gone; where the kind
            // keeps drafts, a record without a readable status only takes it off the list.
            changed = removeListed(*id, status.has_value() || !Kind::keepsDraftOnUnstatedRemoval) || changed;
        }
    }
    if (changed) {
        dropDeletedEditsListedAgain();
        vm().publishItems();
        vm().runFilters();
        info(Kind::incrementalDoneLog.arg(m_items.size()));
    }
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::applyListDiff(const WsMgr::FileListDiff& diff)
{
    if (diff.isEmpty() && !diff.listVer.isEmpty()) {
        info(Kind::emptyDiffLog(diff.listVer));
        startReload(false);
        return;
    }
    info(Kind::diffLog.arg(diff.added.size()).arg(diff.updated.size()).arg(diff.trashed.size()).arg(diff.deleted.size()));
    bool changed = false;
    for (const PlainMap& record : diff.added) {
        if (!isOfKind(record)) continue;
        const std::optional<Item> item = vm().changedItem(record);
        if (!item || listedIndex(item->id) >= 0) continue;
        m_allItems << *item;
        changed = true;
    }
    for (const PlainMap& record : diff.updated) {
        if (!isOfKind(record)) continue;
        const std::optional<QString> id = plainText(record, QStringLiteral("id"));
        if (!id || listedIndex(*id) < 0) continue;
        const std::optional<Item> item = vm().changedItem(record);
        if (item) {
            m_allItems[listedIndex(*id)] = *item;
            changed = true;
        }
        if (item || Kind::refreshesTabOfUnreadUpdate) runOpenTabCheck(*id, false);
    }
    for (const QStringList* ids : {&diff.trashed, &diff.deleted}) {
        for (const QString& id : *ids) {
            const qsizetype i = listedIndex(id);
            if (i < 0) continue;
            m_allItems.removeAt(i);
            // The server confirmed the item trashed or deleted: its tabs and edit draft go, but
            // not an edit of it.
            closeTabsOfDeleted(id);
            if (Kind::dropsLocalCopyOnDiffRemoval) removeLocalCacheEntry(id);
            changed = true;
        }
    }
    if (!diff.restored.isEmpty()) {
        info(Kind::restoredLog.arg(diff.restored.size()));
        startReload(false);
        return;
    }
    if (changed) {
        dropDeletedEditsListedAgain();
        vm().publishItems();
        vm().runFilters();
        info(Kind::diffDoneLog.arg(m_items.size()));
    }
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::dropDeletedEditsListedAgain()
{
    if (m_deletedEdits.removeIf([this](QHash<QString, bool>::iterator it) { return listedIndex(it.key()) >= 0; }) > 0)
        Q_EMIT this->tabStateChanged();
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::bringTabsToListedVersions(bool silent)
{
    QSet<QString> offered;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if (t.kind() != Kind::viewKind && t.kind() != Kind::editKind) continue;
            const Data* shown = Kind::dataOf(t);
            if (!shown || offered.contains(shown->item.id)) continue;
            const QString& fileId = shown->item.id;
            const std::optional<Item> listed = listedItem(fileId);
            if (!listed) continue;
            // What the tab holds: its data, or the newer base of an edit on it.
            qint64 held = shown->item.version;
            if (const auto base = m_editingBase.constFind(fileId); base != m_editingBase.cend())
                held = std::max(held, base->item.version);
            if (listed->version <= held) continue;
            offered.insert(fileId);
            runOpenTabCheck(fileId, silent);
        }
    }
}

// ---- cancelling ---------------------------------------------------------------------------------

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::cancelDecryptRequest(const QString& fileId)
{
    const auto it = m_pendingFetchTasks.find(fileId);
    if (it == m_pendingFetchTasks.end()) return;
    const CancelToken tabLoad = it->cancel;
    m_pendingFetchTasks.erase(it);
    tabLoad.cancel();
    // The release is per file: a loading revision tab of the file still waits for it.
    if (!DetailTabType::isRevisionLoading(detailTabs(), fileId) && !DetailTabType::isRevisionLoading(splitTabs(), fileId)) {
        if (m_detailFetchTasks.contains(fileId)) m_detailFetchTasks.take(fileId).cancel.cancel();
        api().withdrawDecRequests({fileId});
    }
    showInfoBanner(ui("Request cancelled"));
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::cancelRevisionDecryptRequest(const QString& fileId)
{
    using K = DetailTabType::Kind;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if ((t.kind() == K::loadingPswd || t.kind() == K::loadingNote) && t.itemId() == fileId) return;
        }
    }
    if (m_detailFetchTasks.contains(fileId)) m_detailFetchTasks.take(fileId).cancel.cancel();
    api().withdrawDecRequests({fileId});
    showInfoBanner(ui("Request cancelled"));
}
