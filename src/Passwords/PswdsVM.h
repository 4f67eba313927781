#pragma once

// The view model behind the passwords screen and the password tabs of both detail panes. It
// loads the password list and keeps it current with pushes, searches, filters and groups it by
// registrable domain, fetches a password's secret fields with the Safe's approval, keeps the
// edit state with drafts and merges against newer server copies, writes creations, updates,
// deletions and departures from shares, checks the permission of passwords shared with the
// user, and keeps the password tabs with their saving and restoring.
//
// One instance for the whole run, emptied (never rebuilt) at logout. GUI thread only. Every
// suspending operation captures the Safe id and the sign-in epoch when it starts and drops its
// result when the sign-in it started under is over; the object may go away while one of its
// operations is suspended, which then ends without touching anything.

#include "Net/WsMgr.h"
#include "Passwords/PswdTypes.h"
#include "Platform/Clock.h"
#include "Records/OneShot.h"
#include "Records/SaveBase.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/TabStateMgr.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class API;
class DraftMgr;
class LocalDecCache;
class PswdListIndex;
class SearchQueryDebouncer;
class TagsMgr;
class UnlockMgr;
struct Notification;

// The managers the view model works with; nullptr: the shared one.
struct PswdsVMDeps {
    API* api = nullptr;
    WsMgr* ws = nullptr;
    UnlockMgr* unlock = nullptr;
    LocalDecCache* localCache = nullptr;
    DraftMgr* drafts = nullptr;
    TagsMgr* tags = nullptr;
};

class PswdsVM : public PswdsTabsVM {
    Q_OBJECT
public:
    using EditSnapshot = PswdEditSnapshot;
    using MergeConflict = PswdMergeConflict;
    using SavedTab = TabStateMgr::SavedTab;
    using Rows = std::vector<PlainMap>;

    using Deps = PswdsVMDeps;

    // The outcome of a list load: `loaded` is false exactly when the server request failed;
    // `fullIds` holds the ids of a fresh full server list that was applied.
    struct LoadResult {
        bool loaded = false;
        std::optional<QSet<QString>> fullIds;
    };

    static constexpr qint64 searchDebounceMs = 150;
    static constexpr int pushWaitSeconds = 60;
    static constexpr int pollAttempts = 30;
    static constexpr int pollIntervalSeconds = 2;

    explicit PswdsVM(Deps deps = {}, QObject* parent = nullptr);
    ~PswdsVM() override;

    // ---- published state ------------------------------------------------------------------
    const QList<PswdItem>& pswds() const { return m_pswds; }
    const QList<PswdItem>& filteredPswds() const { return m_filteredPswds; }
    const QList<PswdGroup>& groupedPswds() const { return m_groupedPswds; }
    const QList<PswdItem>& allPswds() const { return m_allPswds; }
    bool isLoading() const { return m_isLoading; }
    const QString& searchQuery() const { return m_searchQuery; }
    bool hasPerformedInitialLoad() const { return m_hasPerformedInitialLoad; }
    bool hasLoadedListOnce() const { return m_hasLoadedListOnce; }
    DetailTabLists& lists() { return m_lists; }
    const DetailTabList& detailTabs() const { return m_lists.tabs(PaneId::left); }
    const DetailTabList& splitTabs() const { return m_lists.tabs(PaneId::right); }
    const std::optional<QString>& selectedTabId() const { return m_lists.selectedTabId(PaneId::left); }
    const std::optional<QString>& splitSelectedTabId() const { return m_lists.selectedTabId(PaneId::right); }
    bool showNewPswdCloseConfirm() const { return m_showNewPswdCloseConfirm; }
    const std::optional<QString>& pendingCloseTabId() const { return m_pendingCloseTabId; }
    const QSet<QString>& groupLoadingDomains() const { return m_groupLoadingDomains; }
    const QSet<QString>& editingFileIds() const { return m_editingFileIds; }
    const QSet<QString>& restoringEditFileIds() const { return m_restoringEditFileIds; }
    const QHash<QString, QString>& absentKeptDrafts() const { return m_absentKeptDrafts; }
    const QHash<QString, PswdData>& editingBase() const { return m_editingBase; }
    const QHash<QString, bool>& editingHasChangesMap() const { return m_editingHasChanges; }
    const QHash<QString, EditSnapshot>& editingLive() const { return m_editingLive; }
    const std::optional<MergeConflict>& pendingMergeConflict() const { return m_pendingMergeConflict; }
    qint64 sessionEpoch() const { return m_sessionEpoch; }
    bool hasPendingFetchTask(const QString& fileId) const { return m_pendingFetchTasks.contains(fileId); }
    bool hasDetailFetchTask(const QString& fileId) const { return m_detailFetchTasks.contains(fileId); }

    // ---- what the screens write -------------------------------------------------------------
    // The search field's text as typed; it reaches `searchQuery` through the debouncer.
    void sendSearchText(const QString& text);
    // A search text as the debouncer hands it on: it becomes `searchQuery` and the filters run.
    void applySearchQuery(const QString& query);
    // The password form keeps the live values and the change flag of an edit current.
    void setEditingLive(const QString& fileId, const EditSnapshot& values);
    void setEditingHasChanges(const QString& fileId, bool hasChanges);
    void setShowNewPswdCloseConfirm(bool show);
    void setPendingCloseTabId(std::optional<QString> tabId);
    // The domain-group pane marks its domain while it decrypts the group.
    void insertGroupLoading(const QString& rootDomain);
    void removeGroupLoading(const QString& rootDomain);

    // ---- list model and loading ------------------------------------------------------------
    // The session object's signed-in flag changed (the window connects its signal here).
    void authenticationChanged(bool isAuthenticated);
    void initialLoadIfNeeded();
    QCoro::Task<LoadResult> loadPswds(bool silent);
    bool isSessionCurrent(const std::optional<QString>& safeId, qint64 epoch) const;
    QList<PswdItem> parseList(const Rows& list) const;
    std::optional<PswdItem> parsePswdItem(const PlainMap& record) const;
    // Everything of the signed-in user goes (the logout notification calls this).
    void clearOnLogout();
    void cancelAllFetchTasks();

    // ---- search, tag filter and groups -----------------------------------------------------
    void applyFilters();
    // The group key of an item: the registrable domain of its link, or its id without a link.
    static QString groupKey(const PswdItem& item);
    // The unfiltered members of a group, newest first.
    QList<PswdItem> pswdsInGroup(const QString& key) const;
    QList<PswdData> refreshGroupData(const QList<PswdData>& records) const;

    // ---- detail fetch ----------------------------------------------------------------------
    QCoro::Task<std::optional<PswdData>> fetchPswdDetails(QString fileId, std::optional<PlainMap> fileKeyData,
                                                          std::function<bool()> serverOnlyCheck,
                                                          CancelToken cancel = {});
    QCoro::Task<std::optional<PswdData>> loadPswdData(QString fileId, std::optional<PlainMap> fileKeyData = {},
                                                      bool shared = true);
    static PswdData applySnapshot(const EditSnapshot& values, const PswdData& record);
    void switchTabToEdit(const QString& fileId, const PswdData& data);
    QCoro::Task<std::optional<QHash<QString, PswdData>>> fetchGroupDetails(QStringList fileIds, CancelToken cancel = {});
    void cancelGroupDecryptRequest(const QStringList& fileIds);
    void cancelDecryptRequest(const QString& fileId) override;
    void cancelRevisionDecryptRequest(const QString& fileId) override;
    void removePendingFetchTask(const QString& fileId);

    // ---- writes ----------------------------------------------------------------------------
    QCoro::Task<FileWriteOutcome> updatePswd(PswdData base, QString title, QString url, QString username,
                                             QString password, QString notes, std::optional<QStringList> tags);
    QCoro::Task<SaveBaseVerdict> saveBaseCheck(PswdData base);
    QCoro::Task<std::optional<PswdData>> createPswd(QString title, QString url, QString username, QString password,
                                                    QString notes, QStringList tags);
    QCoro::Task<bool> deletePswd(QString fileId);
    QCoro::Task<bool> exitShare(QString fileId) override;
    // The link as stored: its host when one can be read, else the text as typed.
    static QString storedUrl(const QString& typed);
    static QString bodyDiffText(const QString& username, const QString& password, const QString& notes);
    // A text holding a conflict block that a merge wrote ("<<<<<<< LOCAL" ... ">>>>>>> REMOTE").
    static bool hasConflictBlock(const QString& text);

    // ---- edit state and merges ---------------------------------------------------------------
    bool hasEditTab(const QString& fileId) const override;
    void beginEditing(const PswdData& data);
    void endEditing(const QString& fileId) override;
    std::optional<PswdData> tabData(const QString& fileId) const;
    void updateTabData(const QString& fileId, const PswdData& data);
    PswdData restoreEditDraft(const PswdData& current);
    void applyRemoteUpdate(const QString& fileId, const PswdData& remote, bool silent) override;
    QCoro::Task<void> handleTabUpdate(QString fileId, bool silent);

    // ---- shared-in checks --------------------------------------------------------------------
    PswdData withListShareFields(const PswdData& data) const;
    bool isReadOnlyShare(const PswdData& data) const override;
    void refreshOpenTabShareFields();
    void closeSharedInMissingFromFullList(const QSet<QString>& fullIds);
    void removeRevokedSharedIn(const QStringList& shareIds);
    void discardKeptDrafts(const QSet<QString>& shareIds, const QSet<QString>& fileIds);
    QCoro::Task<SharedWriteCheck> checkSharedInWrite(PswdItem item);

    // ---- tabs --------------------------------------------------------------------------------
    void openPswd(const QString& fileId, bool restoreEditing);
    void applyTabLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data);
    void retryTab(const QString& fileId) override;
    void closeTabs(const QString& fileId, const std::optional<QString>& keepDraftShareId = std::nullopt);
    void openGroupTab(const QString& rootDomain);
    void openNewPswdTab(PaneId pane);
    void openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, PaneId pane);
    void updateNewPswdTab(const QString& uuid, const std::optional<QString>& title,
                          const std::optional<bool>& hasUnsavedChanges);
    void closeNewPswdTab(const QString& uuid);
    void convertNewPswdToDetail(const QString& uuid, const PswdData& data);
    void routeAfterSave(const std::optional<QString>& newTabUuid, const PswdData& data);
    void convertEditToDetail(const PswdData& data);
    void closeEditTab(const QString& fileId);
    QList<SavedTab> savedDetailTabs() const;
    QList<SavedTab> savedSplitTabs() const;
    QList<SavedTab> savedTabs(const DetailTabList& tabs) const;
    bool restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId);
    bool restoreSplitTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId);
    void retryFailedRestoredEditTabs();

    // ---- list updates ------------------------------------------------------------------------
    void applyListDiff(const WsMgr::FileListDiff& diff);
    void applyIncrementalList(const Rows& list, const QStringList& deleted, bool silent);
    std::optional<PswdItem> parseListItem(const PlainMap& record) const;

    // ---- what the detail panes call (PswdsTabsVM) --------------------------------------------
    bool editingHasChanges(const QString& fileId) const override;
    bool isRestoringEdit(const QString& fileId) const override;
    void removeRestoringEdit(const QString& fileId) override;
    void setCloseConfirm(const std::optional<QString>& pendingCloseTabId, bool show) override;
    QCoro::Task<bool> deleteItem(QString fileId) override;
    QCoro::Task<std::optional<PswdData>> fetchPswdDetails(QString fileId, PlainMap fileKeyData) override;
    std::optional<PswdItem> listedPswd(const QString& fileId) const override;
    QCoro::Task<FileWriteOutcome> updatePswd(PswdData data, QString title, QString url, QString username,
                                             QString password, QString notes) override;
    bool isGroupLoading(const QString& rootDomain) const override;
    void openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit) override;

Q_SIGNALS:
    void pswdsChanged();
    // filteredPswds and groupedPswds
    void filtersChanged();
    void isLoadingChanged();
    void searchQueryChanged();
    void hasLoadedListOnceChanged();
    // editingFileIds, editingBase, editingHasChanges
    void editStateChanged();
    void pendingMergeConflictChanged();
    void closeConfirmChanged();
    void groupLoadingChanged();

private:
    struct TabLoad {
        quint64 id = 0;
        CancelToken cancel;
    };
    struct SharedFetch {
        QUuid id;
        CancelToken cancel;
        SharedResult<std::optional<PswdData>> result;
    };
    struct SaveRun {
        PswdEditSnapshot values;  // as passed (the link as typed, tags resolved)
        SharedResult<FileWriteOutcome> done;
    };

    API& api() const;
    WsMgr& ws() const;
    UnlockMgr& unlock() const;
    LocalDecCache& localCache() const;
    DraftMgr& drafts() const;
    TagsMgr& tags() const;
    std::optional<QString> currSafeId() const;
    bool isAuthenticated() const;
    std::optional<QString> editDraftKey(const QString& fileId) const;

    void setupSubscriptions();
    void subscribeFilterSignals();
    void startReload(bool silent);
    void publishPswds();
    void setIsLoading(bool v);
    void setHasLoadedListOnce(bool v);
    void setSearchQuery(const QString& q);
    void setPendingMergeConflict(std::optional<MergeConflict> c);
    void editStateTouched();
    void postTabStateChanged() const;
    void setPaneTabs(PaneId pane, DetailTabList tabs);
    void setPaneSelection(PaneId pane, std::optional<QString> id);
    void startTabLoad(const QString& fileId, const PswdItem& item);
    void finishTabLoad(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data, quint64 taskId);
    void applyLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data);
    void runOpenTabCheck(const PswdItem& item, bool silent);
    void removeLocalCacheEntry(const QString& fileId);
    void replaceListItem(const PswdItem& item);
    std::optional<PswdItem> firstListed(const QString& fileId, bool inPublished = false) const;
    void rebuildIndex();
    void showMetadataRefusal();

    std::optional<PswdData> parsePswdDetails(const PlainMap& reply, const PswdItem& item,
                                             const std::optional<PlainMap>& fileKeyData);
    std::optional<QHash<QString, PswdData>> parseBatchPswdDetails(const PlainMap& reply, const QSet<QString>& requestedIds);
    QCoro::Task<FileWriteOutcome> writeUpdate(PswdData base, EditSnapshot values);
    QCoro::Task<bool> deleteWith(QString fileId, bool leaveShare);
    void startSaveBaseFollowUp(const QString& fileId, const PlainMap& heldParams, const std::function<bool()>& check);

    Deps m_deps;
    DetailTabLists m_lists;
    SearchQueryDebouncer* m_searchDebouncer = nullptr;

    QList<PswdItem> m_pswds;
    QList<PswdItem> m_filteredPswds;
    QList<PswdGroup> m_groupedPswds;
    QList<PswdItem> m_allPswds;
    bool m_isLoading = false;
    QString m_searchQuery;
    bool m_hasPerformedInitialLoad = false;
    bool m_hasLoadedListOnce = false;
    bool m_showNewPswdCloseConfirm = false;
    std::optional<QString> m_pendingCloseTabId;
    QSet<QString> m_groupLoadingDomains;
    QSet<QString> m_editingFileIds;
    QSet<QString> m_restoringEditFileIds;
    QHash<QString, QString> m_absentKeptDrafts;
    QHash<QString, PswdData> m_editingBase;
    QHash<QString, bool> m_editingHasChanges;
    QHash<QString, EditSnapshot> m_editingLive;
    std::optional<MergeConflict> m_pendingMergeConflict;
    qint64 m_sessionEpoch = 0;
    QHash<QString, TabLoad> m_pendingFetchTasks;
    QHash<QString, SharedFetch> m_detailFetchTasks;
    QHash<QString, SaveRun> m_runningSaves;
    quint64 m_tabLoadSeq = 0;
    // Load generations: a load answer older than one already applied is dropped.
    quint64 m_loadSeq = 0;
    quint64 m_appliedLoad = 0;
    std::unique_ptr<PswdListIndex> m_index;
};
