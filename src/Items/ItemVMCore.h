#pragma once

// The part of an item view model that notes and passwords share: the list with its loads and the
// updates that pushes and incremental lists bring, the wiring to the notifications that reload
// it, the session stamp, the edit marks that the detail panes read, and the cancelling of detail
// fetches. The view model derives from ItemVMCore<itself, its kind>: the kind names the item and
// data types, the tab base class, the log tag and texts, and the few places where the two kinds
// behave differently; the view model supplies what is its own (parsing a record, publishing the
// list, its filter, closing a file's tabs, refreshing an open tab).
//
// GUI thread only. A suspending operation captures the Safe id and the sign-in epoch before it
// waits and drops its result when they have moved on; the object may go away while one of its
// operations is suspended, which then ends without touching anything.

#include "Core/AppServices.h"
#include "Items/DeletedEdits.h"
#include "Items/EditSessions.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Platform/PrivateText.h"
#include "Records/DraftMgr.h"
#include "Records/ListSearch.h"
#include "Records/LocalDecCache.h"
#include "Records/ItemWrites.h"
#include "Records/OneShot.h"
#include "Records/SaveBase.h"
#include "Records/UnlockMgr.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/TabNotifications.h"
#include "Tabs/TabStateMgr.h"
#include "Tags/TagsMgr.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

// The managers an item view model works with; nullptr: the shared one.
struct ItemVMDeps {
    API* api = nullptr;
    WsMgr* ws = nullptr;
    UnlockMgr* unlock = nullptr;
    LocalDecCache* localCache = nullptr;
    DraftMgr* drafts = nullptr;
    TagsMgr* tags = nullptr;
};

// The log lines of the check before writing an item shared with the user, each followed by the
// file id.
struct SharedWriteCheckTexts {
    QString listedReadOnly;    // the list marks the item read-only
    QString reloading;         // not listed: the list is reloaded first
    QString reloadFailed;      // the reload failed
    QString reloadedReadOnly;  // the reloaded list marks it read-only
    QString goneFromFullList;  // a fresh full list no longer has it
    QString stillMissing;      // still not in the decrypted list
};

// The log lines of a creation that failed before it was sent.
struct CreateTexts {
    QString keyWrapFailed;   // the file key could not be wrapped
    QString keyPackFailed;   // the wrapped key could not be packed
    QString bodySealFailed;  // the body could not be packed or sealed
    QString notSealed;       // the details could not be sealed
};

namespace itemcore {

// The first tab of the list satisfying `pred`, or -1.
template <class Pred>
qsizetype findTab(const DetailTabList& tabs, Pred pred)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (pred(tabs[i])) return i;
    return -1;
}

// The first view, edit, loading or error tab of the file in the list, or -1.
qsizetype firstContentTab(const DetailTabList& tabs, const QString& fileId);
// Whether that tab says the item could not be loaded.
bool showsFailedLoad(const DetailTabList& tabs, const QString& fileId);

// The user-facing texts and log lines of one item kind: a text's English form is also the key of
// its translations (in the kind's context); log lines carry the kind's tag.
template <class Kind>
struct KindLog {
    static QString ui(const char* text) { return QCoreApplication::translate(Kind::context, text); }
    static void info(const QString& m) { logInfo(Kind::tag + m); }
    static void warn(const QString& m) { logWarning(Kind::tag + m); }
    static void error(const QString& m) { logError(Kind::tag + m); }
};

// `plain` packed and sealed with the file key, or nothing.
std::optional<QByteArray> sealedWithFileKey(const PlainMap& plain, const QByteArray& fileKey);
// The recipients of an item shared out, in the record's wire form.
PlainArray sharedToWire(const std::optional<QList<SharedToEntry>>& sharedTo);

// The parameters and sealed body of a "file_update" request.
struct UpdateRequest {
    PlainMap params;
    std::optional<PlainArray> raw;
};
// A changed body: the record to seal and the text of its revision diff.
struct UpdateBody {
    PlainMap record;
    std::optional<QString> diff;
};
// What building an update gave: the request, or why not. `refused`: the changed details could
// not be sealed and the user was told; else `failLog` says what failed, and nothing was shown.
struct UpdateBuild {
    std::optional<UpdateRequest> request;
    QString failLog;
    bool refused = false;
};

// The record, sealed body and keys of a "file_add" request.
struct CreateRequest {
    PlainMap record;
    QByteArray encBody;
    QByteArray fileKey;
    QByteArray nonce;
};
// What building a creation gave: the request, or why not (as for an update).
struct CreateBuild {
    std::optional<CreateRequest> request;
    QString failLog;
    bool refused = false;
};
// The first entry of "file_metas_added" in a creation's reply, or nullptr.
const PlainMap* addedMeta(const PlainMap& reply);
// The keys of a reply, sorted and joined by commas (for the log of a reply without the new id).
QString replyKeys(const PlainMap& reply);

}  // namespace itemcore

template <class VM, class Kind>
class ItemVMCore : public Kind::TabsVM, public DeletedEdits {
public:
    using Item = typename Kind::Item;
    using Data = typename Kind::Data;
    using LoadResult = typename Kind::LoadResult;
    using Deps = ItemVMDeps;
    using Rows = std::vector<PlainMap>;
    using SavedTab = TabStateMgr::SavedTab;

    static constexpr qint64 searchDebounceMs = 150;
    static constexpr int pushWaitSeconds = 60;
    static constexpr int pollAttempts = 30;
    static constexpr int pollIntervalSeconds = 2;

    explicit ItemVMCore(Deps deps, QObject* parent) : Kind::TabsVM(parent), m_deps(deps)
    {
        m_searchDebouncer = new SearchQueryDebouncer(searchDebounceMs, nullptr, this);
        QObject::connect(m_searchDebouncer, &SearchQueryDebouncer::valueDelivered, this,
                         [this](const QString& query) { applySearchQuery(query); });
    }

    // ---- published state ------------------------------------------------------------------
    bool isLoading() const { return m_isLoading; }
    const QString& searchQuery() const { return m_searchQuery; }
    bool hasPerformedInitialLoad() const { return m_hasPerformedInitialLoad; }
    bool hasLoadedListOnce() const { return m_hasLoadedListOnce; }
    // The list as shown (the active tag filter applied), and every item the list holds.
    const QList<Item>& items() const { return m_items; }
    const QList<Item>& allItems() const { return m_allItems; }
    // The last load the user asked for (a refresh, a reload after an import) could not be
    // answered: the list is the one loaded before, until a load succeeds.
    bool listRefreshFailed() const { return m_listRefreshFailed; }
    DetailTabLists& lists() { return m_lists; }
    const DetailTabList& detailTabs() const { return m_lists.tabs(PaneId::left); }
    const std::optional<QString>& selectedTabId() const { return m_lists.selectedTabId(PaneId::left); }
    const DetailTabList& splitTabs() const { return m_lists.tabs(PaneId::right); }
    const std::optional<QString>& splitSelectedTabId() const { return m_lists.selectedTabId(PaneId::right); }
    const std::optional<QString>& pendingCloseTabId() const { return m_pendingCloseTabId; }
    const QSet<QString>& editingFileIds() const { return m_editingFileIds; }
    const QSet<QString>& restoringEditFileIds() const { return m_restoringEditFileIds; }
    const QHash<QString, QString>& absentKeptDrafts() const { return m_absentKeptDrafts; }
    const QHash<QString, Data>& editingBase() const { return m_editingBase; }
    // The edit sessions of this family's tabs, shared by the screens each tab shows.
    EditSessions& editSessions() { return m_editSessions; }
    const QHash<QString, bool>& editingHasChangesMap() const { return m_editingHasChanges; }
    qint64 sessionEpoch() const { return m_sessionEpoch; }
    bool hasPendingFetchTask(const QString& fileId) const { return m_pendingFetchTasks.contains(fileId); }
    bool hasDetailFetchTask(const QString& fileId) const { return m_detailFetchTasks.contains(fileId); }

    // ---- what the screens write -------------------------------------------------------------
    // The search field's text as typed; it reaches `searchQuery` through the debouncer.
    void sendSearchText(const QString& text) { m_searchDebouncer->send(text); }
    // A search text as the debouncer hands it on: it becomes `searchQuery` and the filter runs.
    void applySearchQuery(const QString& query)
    {
        setSearchQuery(query);
        vm().runFilters();
    }
    void setEditingHasChanges(const QString& fileId, bool hasChanges)
    {
        m_editingHasChanges.insert(fileId, hasChanges);
        editStateTouched();
    }
    void setPendingCloseTabId(std::optional<QString> tabId)
    {
        m_pendingCloseTabId = std::move(tabId);
        Q_EMIT vm().closeConfirmChanged();
    }

    // ---- what the detail panes call ---------------------------------------------------------
    bool editingHasChanges(const QString& fileId) const override { return m_editingHasChanges.value(fileId, false); }
    bool isRestoringEdit(const QString& fileId) const override { return m_restoringEditFileIds.contains(fileId); }
    void removeRestoringEdit(const QString& fileId) override
    {
        if (m_restoringEditFileIds.remove(fileId)) Q_EMIT this->tabStateChanged();
    }
    void setCloseConfirm(const std::optional<QString>& pendingCloseTabId, bool show) override
    {
        m_pendingCloseTabId = pendingCloseTabId;
        m_showNewCloseConfirm = show;
        Q_EMIT vm().closeConfirmChanged();
    }
    void cancelDecryptRequest(const QString& fileId) override;
    void cancelRevisionDecryptRequest(const QString& fileId) override;
    void retryTab(const QString& fileId) override;
    bool hasEditTab(const QString& fileId) const override;
    QCoro::Task<bool> exitShare(QString fileId) override { co_return co_await deleteWith(fileId, true); }
    QCoro::Task<bool> deleteItem(QString fileId) override { co_return co_await deleteWith(fileId, false); }
    bool isReadOnlyShare(const Data& data) const override
    {
        return withListShareFields(data).item.sharePerm == std::optional<QString>(QStringLiteral("r"));
    }

    // ---- edits of items deleted elsewhere ----------------------------------------------------
    DeletedEdits::State deletedEditState(const QString& fileId) const override
    {
        const auto it = m_deletedEdits.constFind(fileId);
        // An item listed again (restored on the other device) is edited as any other.
        if (it == m_deletedEdits.cend() || listedIndex(fileId) >= 0) return State::none;
        return *it ? State::keeping : State::waiting;
    }
    bool isDeletedEdit(const QString& fileId) const { return deletedEditState(fileId) != State::none; }
    void keepDeletedEdit(const QString& fileId) override;
    void discardDeletedEdit(const QString& fileId) override;

    // ---- detail fetch -------------------------------------------------------------------------
    // The item's secret fields, one shared fetch per item unless keys are given or `dedupe` is off.
    QCoro::Task<std::optional<Data>> loadData(QString fileId, std::optional<PlainMap> fileKeyData = {},
                                              bool dedupe = true);
    // One fetch: the held keys when given, else the local cache or the Safe's release. With
    // `serverOnlyCheck` the read comes from the server alone and never waits for the Safe. The
    // item's list fields (title, link, tags, trust) are those of the version of its body.
    QCoro::Task<std::optional<Data>> fetchDetails(QString fileId, std::optional<PlainMap> fileKeyData,
                                                  std::function<bool()> serverOnlyCheck, CancelToken cancel = {});
    // `d` (a body released at some version) with the list fields of that same version. A body
    // newer than the listed item (the list was behind: no push has told of that version yet)
    // makes the client read the file's list entry again, which the list takes too. Should the two
    // still differ, the data claims the older of the two versions with the list's fields, so that
    // a save from it meets the newer version as a conflict instead of writing those fields over
    // it. Nothing when the sign-in or `check` ended meanwhile.
    QCoro::Task<std::optional<Data>> withListFieldsOfItsVersion(Data d, std::function<bool()> check = {});
    // Before a body change is written: the server's copy of the same version must hold the body
    // the edit started from.
    QCoro::Task<SaveBaseVerdict> saveBaseCheck(Data base);

    // ---- tabs ---------------------------------------------------------------------------------
    void openItem(const QString& fileId, bool restoreEditing);
    void retryFailedRestoredEditTabs();
    // Closes every tab bound to the file. With a share id the file is only gone from view and its
    // edit draft is kept; without one the server confirmed it gone.
    void closeTabs(const QString& fileId, const std::optional<QString>& keepDraftShareId = std::nullopt);
    // The pane and position of the new-item tab with that uuid (the left pane first).
    std::optional<std::pair<PaneId, qsizetype>> findNewTab(const QString& uuid) const;
    void updateNewTab(const QString& uuid, const std::optional<QString>& title,
                      const std::optional<bool>& hasUnsavedChanges);
    // Removes the new-item tab and selects its right neighbour, else the last tab.
    void closeNewTab(const QString& uuid);
    void beginEditing(const Data& data);
    std::optional<Data> tabData(const QString& fileId) const;
    void switchTabToEdit(const QString& fileId, const Data& data);
    void convertEditToDetail(const Data& data);
    // The new-item tab with that uuid becomes the created item's edit tab in one step (selected):
    // an edit typed on while the item was created goes on, never passing through its detail.
    void convertNewTabToEdit(const QString& uuid, const Data& data);

    // ---- a creation whose answer never came
    // A new item's record carries its tab's creation token in its sealed details, so that a
    // creation that reached the server while its answer was lost (the client killed, the reply
    // gone) is found again instead of being created twice.
    static inline const QString createTokenKey = QStringLiteral("createToken");
    enum class CreatedLookup { absent, found, unknown };
    struct CreatedMatch {
        CreatedLookup state = CreatedLookup::unknown;
        std::optional<Item> item;
    };
    // Reads the server's full list and looks for the item created with `token`; `unknown` when
    // the list could not be read for this sign-in.
    QCoro::Task<CreatedMatch> findCreated(QString token);
    // The new-item tab becomes the tab of the item its creation made (loaded from the server, in
    // edit mode with `editDraft` as the item's edit draft when the user typed on after sending).
    void adoptCreated(const QString& uuid, const Item& item, const std::optional<QVariantMap>& editDraft);

    // ---- shares -------------------------------------------------------------------------------
    Data withListShareFields(const Data& data) const;
    void refreshOpenTabShareFields();
    // Closes the tabs of items shared with the user that a fresh full list no longer has.
    void closeVanishedShares(const QSet<QString>& fullIds);
    QCoro::Task<SharedWriteCheck> checkSharedWrite(Item item);

    // ---- loading ----------------------------------------------------------------------------
    // The session object's signed-in flag changed (the window connects its signal here).
    void authenticationChanged(bool isAuthenticated)
    {
        if (isAuthenticated) initialLoadIfNeeded();
    }
    void initialLoadIfNeeded()
    {
        if (!isAuthenticated() || m_hasPerformedInitialLoad || m_isLoading) return;
        m_hasPerformedInitialLoad = true;
        startReload(false);
    }
    bool isSessionCurrent(const std::optional<QString>& safeId, qint64 epoch) const
    {
        return isAuthenticated() && currSafeId() == safeId && m_sessionEpoch == epoch;
    }
    // Loads the list (full or incremental) and applies it when it still belongs to the sign-in
    // and no newer answer was applied.
    QCoro::Task<LoadResult> loadList(bool silent);
    void applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent);
    void applyListDiff(const WsMgr::FileListDiff& diff);
    QList<Item> parseList(const Rows& list) const
    {
        QList<Item> out;
        out.reserve(qsizetype(list.size()));
        for (const PlainMap& record : list)
            if (std::optional<Item> item = vm().listItem(record)) out << std::move(*item);
        return out;
    }

    void cancelAllFetchTasks()
    {
        for (const TabLoad& t : std::exchange(m_pendingFetchTasks, {})) t.cancel.cancel();
        for (const SharedFetch& f : std::exchange(m_detailFetchTasks, {})) f.cancel.cancel();
    }
    void removePendingFetchTask(const QString& fileId) { m_pendingFetchTasks.remove(fileId); }

protected:
    struct TabLoad {
        quint64 id = 0;
        CancelToken cancel;
    };
    struct SharedFetch {
        QUuid id;
        CancelToken cancel;
        SharedResult<std::optional<Data>> result;
    };

    using Log = itemcore::KindLog<Kind>;
    static QString ui(const char* text) { return Log::ui(text); }
    static void info(const QString& m) { Log::info(m); }
    static void warn(const QString& m) { Log::warn(m); }
    static void error(const QString& m) { Log::error(m); }

    VM& vm() { return static_cast<VM&>(*this); }
    const VM& vm() const { return static_cast<const VM&>(*this); }

    API& api() const { return m_deps.api ? *m_deps.api : API::shared(); }
    WsMgr& ws() const { return m_deps.ws ? *m_deps.ws : WsMgr::shared(); }
    UnlockMgr& unlock() const { return m_deps.unlock ? *m_deps.unlock : UnlockMgr::shared(); }
    LocalDecCache& localCache() const { return m_deps.localCache ? *m_deps.localCache : LocalDecCache::shared(); }
    DraftMgr& drafts() const { return m_deps.drafts ? *m_deps.drafts : DraftMgr::shared(); }
    TagsMgr& tags() const { return m_deps.tags ? *m_deps.tags : TagsMgr::shared(); }
    std::optional<QString> currSafeId() const { return AppServices::session().currSafeId; }
    bool isAuthenticated() const { return AppServices::session().isAuthenticated; }
    std::optional<QString> editDraftKey(const QString& fileId) const
    {
        const std::optional<QString> safeId = currSafeId();
        if (!safeId) return std::nullopt;
        return Kind::editDraftKey(*safeId, fileId);
    }

    // The notifications that reload or change the list, and the logout that empties it.
    void setupSubscriptions();
    void startReload(bool silent)
    {
        [](QPointer<VM> self, bool silent) -> QCoro::Task<void> {
            if (self) (void)co_await self->loadList(silent);
        }(QPointer<VM>(&vm()), silent);
    }
    // What every logout empties; the view model empties its own state around it.
    void clearCoreOnLogout()
    {
        ++m_sessionEpoch;
        cancelAllFetchTasks();
        // An edit still held by a save of the signed-out session is no later tab's to attach to.
        m_editSessions = EditSessions();
        m_deletedEdits.clear();
    }
    void clearEditMarksOnLogout()
    {
        for (PaneId pane : {PaneId::left, PaneId::right}) {
            setPaneTabs(pane, {});
            setPaneSelection(pane, std::nullopt);
        }
        m_hasPerformedInitialLoad = false;
        setHasLoadedListOnce(false);
        setListRefreshFailed(false);
        m_editingFileIds.clear();
        m_restoringEditFileIds.clear();
        m_absentKeptDrafts.clear();
        m_editingBase.clear();
        m_editingHasChanges.clear();
    }

    void setIsLoading(bool v)
    {
        if (m_isLoading == v) return;
        m_isLoading = v;
        Q_EMIT vm().isLoadingChanged();
    }
    void setHasLoadedListOnce(bool v)
    {
        if (m_hasLoadedListOnce == v) return;
        m_hasLoadedListOnce = v;
        Q_EMIT vm().hasLoadedListOnceChanged();
    }
    void setListRefreshFailed(bool v)
    {
        if (m_listRefreshFailed == v) return;
        m_listRefreshFailed = v;
        Q_EMIT vm().listRefreshFailedChanged();
    }
    void setSearchQuery(const QString& q)
    {
        if (m_searchQuery == q) return;
        m_searchQuery = q;
        Q_EMIT vm().searchQueryChanged();
    }
    void setShowNewCloseConfirm(bool show)
    {
        if (m_showNewCloseConfirm == show) return;
        m_showNewCloseConfirm = show;
        Q_EMIT vm().closeConfirmChanged();
    }
    void editStateTouched()
    {
        Q_EMIT vm().editStateChanged();
        Q_EMIT this->tabStateChanged();
    }
    void postTabStateChanged() const { NotificationHub::shared().post(TabNotifications::tabStateChanged); }
    void setPaneTabs(PaneId pane, DetailTabList tabs) { m_lists.setTabs(pane, std::move(tabs)); }
    void setPaneSelection(PaneId pane, std::optional<QString> id) { m_lists.setSelectedTabId(pane, std::move(id)); }
    void removeLocalCacheEntry(const QString& fileId)
    {
        localCache().performStoreWrite(LocalDecCache::removeEntry(fileId));
    }

    // The position of the item in the full list, or -1.
    qsizetype listedIndex(const QString& fileId) const
    {
        for (qsizetype i = 0; i < m_allItems.size(); ++i)
            if (m_allItems[i].id == fileId) return i;
        return -1;
    }
    std::optional<Item> listedItem(const QString& fileId) const
    {
        const qsizetype i = listedIndex(fileId);
        if (i < 0) return std::nullopt;
        return m_allItems[i];
    }
    // Lists an item the user just created. The server's list push about it may have come in
    // before the create's reply: the item is listed once, the newer of the two kept.
    void listCreated(const Item& item)
    {
        if (const qsizetype i = listedIndex(item.id); i >= 0) {
            if (m_allItems[i].version < item.version) m_allItems[i] = item;
            return;
        }
        m_allItems.prepend(item);
    }
    // The first item with the id in the list as last published.
    std::optional<Item> publishedItem(const QString& fileId) const
    {
        for (const Item& i : m_items)
            if (i.id == fileId) return i;
        return std::nullopt;
    }
    // Removes the listed item of the id and closes its tabs; `confirmed`: the server confirmed it
    // gone, and its decrypted copy goes too, else its edit draft stays.
    bool removeListed(const QString& fileId, bool confirmed)
    {
        const qsizetype i = listedIndex(fileId);
        if (i < 0) return false;
        const Item gone = m_allItems.takeAt(i);
        if (confirmed) {
            closeTabsOfDeleted(fileId);
            removeLocalCacheEntry(fileId);
        } else {
            // Gone from the list without a confirmed deletion: the tabs close, the edit draft stays.
            vm().closeTabs(fileId, gone.shareId.value_or(QString()));
        }
        return true;
    }
    // Removes the file's tabs from both panes (its edit tabs stay with `keepEdits`), a selected
    // one's pane selecting its first tab; true when either pane held a tab of the file.
    bool removeFileTabs(const QString& fileId, bool keepEdits);
    // The server confirmed the item deleted: its tabs close and its edit draft goes, except where
    // the user is editing it. Another device never takes away what this one is typing: the edit
    // tab stays with its text and its draft, says what happened, and waits for the user to keep
    // the text as a new item or to let it go. The item's other tabs close.
    void closeTabsOfDeleted(const QString& fileId);
    // Edit marks of items that are listed again go.
    void dropDeletedEditsListedAgain();
    // Keeps the edit of the deleted item as the new item that `create` (started by the caller
    // with the edit's values) makes: the edit's tab then shows it (selected where the edit was),
    // and the edit of the deleted item is over, its draft too.
    QCoro::Task<void> keepDeletedEditAs(QString fileId, QCoro::Task<std::optional<Data>> create);
    void setKeepingDeletedEdit(const QString& fileId, bool keeping)
    {
        const auto it = m_deletedEdits.find(fileId);
        if (it == m_deletedEdits.end() || *it == keeping) return;
        *it = keeping;
        Q_EMIT this->tabStateChanged();
    }
    void showKeptDeletedEdit(const QString& fileId, const Data& created);
    // Drops the mark of the file's edit (its editing ended).
    void forgetDeletedEdit(const QString& fileId) { m_deletedEdits.remove(fileId); }

    // The one road by which a newer version reaches the open tabs, whatever told of it (a push,
    // an incremental or full list, a refused save): the file's open content tab, if any, fetches
    // the server copy once the change in hand is applied, and the view model applies it the way a
    // push is applied (a tab that is not edited takes it, an edit merges it).
    void runOpenTabCheck(const QString& fileId, bool silent)
    {
        if (itemcore::firstContentTab(detailTabs(), fileId) < 0 && itemcore::firstContentTab(splitTabs(), fileId) < 0)
            return;
        // The refresh starts once the change in hand is applied and published.
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<VM>(&vm()), fileId, silent] {
                [](QPointer<VM> self, QString fileId, bool silent) -> QCoro::Task<void> {
                    if (self) co_await self->handleTabUpdate(fileId, silent);
                }(self, fileId, silent);
            },
            Qt::QueuedConnection);
    }
    // After a full list: every file whose view or edit tab holds an older version than the list
    // takes the road above, once.
    void bringTabsToListedVersions(bool silent);
    void startTabLoad(const QString& fileId, const Item& item);
    QCoro::Task<std::optional<Data>> fetchReleased(QString fileId, std::optional<PlainMap> fileKeyData,
                                                   std::function<bool()> serverOnlyCheck, CancelToken cancel);
    void applyLoadResult(const QString& fileId, const Item& item, const std::optional<Data>& data);
    QCoro::Task<bool> deleteWith(QString fileId, bool leaveShare);
    // The item's fields from a released reply, written back to both caches.
    std::optional<Data> parseDetails(const PlainMap& reply, const Item& item, const std::optional<PlainMap>& fileKeyData);
    // The request that writes the changed details (`metadata`, sealed under the Account Key or the
    // share's key, never in the clear) and the changed body (sealed with the file key, with its
    // revision diff) as the item's next version.
    itemcore::UpdateBuild buildUpdate(const Item& item, const PlainMap& fileKeyData,
                                      const std::optional<PlainMap>& metadata,
                                      const std::optional<itemcore::UpdateBody>& body) const;
    // The request that creates an item with a fresh file key: its details sealed under the Account
    // Key or nothing created, its body sealed with the file key.
    itemcore::CreateBuild buildCreate(const PlainMap& metadata, const PlainMap& bodyRecord) const;
    // After a write: the written copy goes into the local cache when the server's receipt names it.
    void cacheWrittenCopy(bool receiptMatches, const QString& fileId, const LocalDecCacheEntry& entry);

    static bool isOfKind(const PlainMap& record)
    {
        return plainText(record, QStringLiteral("type")) == std::optional<QString>(QString::fromLatin1(Kind::recordType));
    }

    Deps m_deps;
    DetailTabLists m_lists;
    SearchQueryDebouncer* m_searchDebouncer = nullptr;

    // Every listed item, and the list as last published.
    QList<Item> m_allItems;
    QList<Item> m_items;
    bool m_isLoading = false;
    QString m_searchQuery;
    bool m_hasPerformedInitialLoad = false;
    bool m_hasLoadedListOnce = false;
    bool m_listRefreshFailed = false;
    bool m_showNewCloseConfirm = false;
    std::optional<QString> m_pendingCloseTabId;
    QSet<QString> m_editingFileIds;
    QSet<QString> m_restoringEditFileIds;
    QHash<QString, QString> m_absentKeptDrafts;
    QHash<QString, Data> m_editingBase;
    EditSessions m_editSessions;
    // Edits whose item the server confirmed deleted while they were open: true while the text is
    // being saved as a new item.
    QHash<QString, bool> m_deletedEdits;
    QHash<QString, bool> m_editingHasChanges;
    qint64 m_sessionEpoch = 0;
    QHash<QString, TabLoad> m_pendingFetchTasks;
    QHash<QString, SharedFetch> m_detailFetchTasks;
    quint64 m_tabLoadSeq = 0;
    // Load generations: a list answer older than one already applied is dropped.
    quint64 m_loadSeq = 0;
    quint64 m_appliedLoad = 0;
};

#include "Items/ItemVMCoreFetch.h"
#include "Items/ItemVMCoreList.h"
#include "Items/ItemVMCoreTabs.h"
#include "Items/ItemVMCoreWrite.h"
#include "Items/ItemVMCoreCreated.h"
