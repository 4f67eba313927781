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

#include "Items/ItemVMCore.h"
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
using PswdsVMDeps = ItemVMDeps;

class PswdsVM;

// What the item core needs to know of passwords: the types, the log tag and texts, and where
// passwords behave differently from notes.
struct PswdKind {
    using Item = PswdItem;
    using Data = PswdData;
    using TabsVM = PswdsTabsVM;
    using LoadResult = PswdLoadResult;

    static constexpr const char* context = "PswdsVM";
    static inline const QString tag = QStringLiteral("[PswdsVM] ");
    static constexpr const char* recordType = "password";
    static QString editDraftKey(const QString& safeId, const QString& fileId);

    static constexpr bool endsLoadingWithNewestOnly = false;
    // A full list prunes the edit drafts of passwords it lacks, except those kept on purpose.
    static constexpr bool prunesDraftsOnFullLoad = true;
    static constexpr bool keepsDraftOnUnstatedRemoval = false;
    static constexpr bool refreshesTabOfUnreadUpdate = false;
    // The decrypted copy goes with the item, as on the incremental path.
    static constexpr bool dropsLocalCopyOnDiffRemoval = true;

    static inline const QString appScopeLog = QStringLiteral("App 權限範圍已變更，重新載入密碼清單");
    static inline const QString sharingChangedLog = QStringLiteral("共享狀態已變更，重新載入密碼清單");
    static inline const QString accountKeyLog = QStringLiteral("Account Key 已就緒，清除快取後完整重新載入");
    static inline const QString wsReconnectedLog = QStringLiteral("WebSocket 已重新連線，清除快取後重新載入密碼");
    static inline const QString loadFailedLog = QStringLiteral("載入密碼失敗：");
    static constexpr const char* loadFailedBanner = "Failed to load passwords";
    static inline const QString endedSignInLoadLog;
    static inline const QString fullLoadLog = QStringLiteral("完整載入完成：%1 個密碼");
    static std::optional<QString> loadedBanner(qsizetype count);
    static inline const QString incrementalDoneLog = QStringLiteral("增量更新完成，共 %1 個密碼");
    static QString emptyDiffLog(const QString& listVer)
    {
        return QStringLiteral("清單版本已變更但無差異資料，重新載入：") + listVer;
    }
    static inline const QString diffLog = QStringLiteral("套用清單差異：新增 %1、更新 %2、移到垃圾桶 %3、刪除 %4");
    static inline const QString restoredLog = QStringLiteral("%1 個項目已還原，完整重新載入");
    static inline const QString diffDoneLog = QStringLiteral("已套用清單差異，共 %1 個密碼");
};

class PswdsVM : public ItemVMCore<PswdsVM, PswdKind> {
    Q_OBJECT
    friend class ItemVMCore<PswdsVM, PswdKind>;

public:
    using EditSnapshot = PswdEditSnapshot;
    using MergeConflict = PswdMergeConflict;
    using LoadResult = PswdLoadResult;
    static constexpr int pushWaitSeconds = 60;
    static constexpr int pollAttempts = 30;
    static constexpr int pollIntervalSeconds = 2;

    explicit PswdsVM(Deps deps = {}, QObject* parent = nullptr);
    ~PswdsVM() override;

    // ---- published state ------------------------------------------------------------------
    const QList<PswdItem>& pswds() const { return m_items; }
    const QList<PswdItem>& filteredPswds() const { return m_filteredPswds; }
    const QList<PswdGroup>& groupedPswds() const { return m_groupedPswds; }
    const QList<PswdItem>& allPswds() const { return m_allItems; }
    bool showNewPswdCloseConfirm() const { return m_showNewCloseConfirm; }
    const QSet<QString>& groupLoadingDomains() const { return m_groupLoadingDomains; }
    const QHash<QString, EditSnapshot>& editingLive() const { return m_editingLive; }
    const std::optional<MergeConflict>& pendingMergeConflict() const { return m_pendingMergeConflict; }

    // ---- what the screens write -------------------------------------------------------------
    // The password form keeps the live values and the change flag of an edit current.
    void setEditingLive(const QString& fileId, const EditSnapshot& values);
    void setShowNewPswdCloseConfirm(bool show);
    // The domain-group pane marks its domain while it decrypts the group.
    void insertGroupLoading(const QString& rootDomain);
    void removeGroupLoading(const QString& rootDomain);

    // ---- list model and loading ------------------------------------------------------------
    QCoro::Task<LoadResult> loadPswds(bool silent) { return loadList(silent); }
    std::optional<PswdItem> parsePswdItem(const PlainMap& record) const;
    // Everything of the signed-in user goes (the logout notification calls this).
    void clearOnLogout();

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
    std::optional<PswdItem> parseListItem(const PlainMap& record) const;

    // ---- what the detail panes call (PswdsTabsVM) --------------------------------------------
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
    struct SaveRun {
        PswdEditSnapshot values;  // as passed (the link as typed, tags resolved)
        SharedResult<FileWriteOutcome> done;
    };

    // What the item core asks of the view model.
    void publishItems();
    void runFilters() { applyFilters(); }
    std::optional<PswdItem> listItem(const PlainMap& record) const { return parsePswdItem(record); }
    std::optional<PswdItem> changedItem(const PlainMap& record) const { return parseListItem(record); }
    void closeVanishedShares(const QSet<QString>& fullIds) { closeSharedInMissingFromFullList(fullIds); }
    void removeRevokedShares(const QStringList& shareIds) { removeRevokedSharedIn(shareIds); }
    void clearForLogout() { clearOnLogout(); }

    void subscribeFilterSignals();
    void setPendingMergeConflict(std::optional<MergeConflict> c);
    void startTabLoad(const QString& fileId, const PswdItem& item);
    void finishTabLoad(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data, quint64 taskId);
    void applyLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data);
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

    QList<PswdItem> m_filteredPswds;
    QList<PswdGroup> m_groupedPswds;
    QSet<QString> m_groupLoadingDomains;
    QHash<QString, EditSnapshot> m_editingLive;
    std::optional<MergeConflict> m_pendingMergeConflict;
    QHash<QString, SaveRun> m_runningSaves;
    std::unique_ptr<PswdListIndex> m_index;
};
