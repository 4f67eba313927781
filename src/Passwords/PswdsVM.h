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

    static constexpr const char* cacheType = "pswd";
    static PswdData fromCache(const PswdItem& listed, const LocalDecCacheEntry& entry, const PlainMap& keys);
    // Whether a server body holds the secret fields of `base`, or nothing when it lacks them.
    static std::optional<bool> bodyMatches(const PlainMap& body, const PswdData& base);
    // The listed password with the secret fields of a decrypted record, or nothing without them.
    static std::optional<PswdData> withBody(const PswdItem& item, const PlainMap& body);
    static inline const QString bodyUnreadableLog = QStringLiteral("解密資料缺少密碼欄位：");
    // `d` with the list fields of `listed` (the user name stays the body's).
    static PswdData withListFields(PswdData d, const PswdItem& listed)
    {
        const QString username = d.item.username;
        d.item = listed;
        d.item.username = username;
        return d;
    }
    // The local cache's entry of the password's secret fields at a version.
    static LocalDecCacheEntry cacheEntry(const PswdData& d, qint64 version)
    {
        return {d.item.username, d.password, d.notes, QStringLiteral("pswd"), version,
                plainBytes(d.fileKeyData, QStringLiteral("fk")), plainBytes(d.fileKeyData, QStringLiteral("nd"))};
    }
    static inline const QString notListedLog = QStringLiteral("密碼不在清單中：");
    static constexpr const char* notListedBanner = "Password not found";
    static inline const QString fetchFailedLog = QStringLiteral("取得密碼詳細資料失敗：");
    static constexpr const char* fetchFailedBanner = "Failed to fetch password details";
    static inline const QString deniedLog = QStringLiteral("Safe 拒絕了解密請求：");
    // A release that arrives after the sign-in ended is dropped once it is read, with a log line.
    static constexpr bool dropsEndedReleaseAtOnce = false;

    static inline const QString noFileKeyLog = QStringLiteral("載入的資料缺少檔案金鑰或 nonce：");
    static inline const QString exitShareFailedLog = QStringLiteral("退出共享失敗：");
    static inline const QString deleteFailedLog = QStringLiteral("刪除密碼失敗：");
    static constexpr const char* deleteFailedBanner = "Failed to delete password";
    static QString deletedLog(bool leftShare, const QString& fileId)
    {
        return (leftShare ? QStringLiteral("已退出共享：") : QStringLiteral("密碼已刪除：")) + fileId;
    }
    static constexpr const char* leftShareBanner = "Left shared password";
    static constexpr const char* deletedBanner = "Password deleted";

    static constexpr DetailTabType::Kind viewKind = DetailTabType::Kind::pswd;
    static constexpr DetailTabType::Kind editKind = DetailTabType::Kind::editPswd;
    static constexpr DetailTabType::Kind newKind = DetailTabType::Kind::newPswd;
    static DetailTabType newTab(const NewTabState& s) { return DetailTabType::newPswd(s); }
    static DetailTabType viewTab(const PswdData& d) { return DetailTabType::pswd(d); }
    static DetailTabType editTab(const PswdData& d) { return DetailTabType::editPswd(d); }
    static DetailTabType loadingTab(const PswdItem& i) { return DetailTabType::loadingPswd(i); }
    static DetailTabType errorTab(const PswdItem& i, const QString& m) { return DetailTabType::errorPswd(i, m); }
    static const PswdData* dataOf(const DetailTabType& t) { return t.pswdData(); }
    static const PswdItem* itemOf(const DetailTabType& t) { return t.pswdItem(); }
    static inline const QString openNotListedLog = QStringLiteral("無法開啟分頁，密碼不存在：");
    // A close with a share id records the kept-draft mark whether or not a tab closed, and a
    // confirmed deletion leaves an earlier mark in place.
    static constexpr bool marksKeptDraftOnlyWhenClosed = false;
    static constexpr bool tabLoadEndDropsAnyPendingFetch = false;
    static constexpr const char* loadFailedTabMessage = "Failed to load password";
    static inline const QString retryNoErrorTabLog = QStringLiteral("找不到要重試的錯誤分頁：");
    static inline const QString retryNotListedLog = QStringLiteral("無法重試，密碼不存在：");
    static inline const QString vanishedSharesLog = QStringLiteral("伺服器完整清單已不含 %1 個共享密碼，關閉其分頁");
    static inline const CreateTexts createTexts{
        QStringLiteral("加密檔案金鑰失敗"),
        QStringLiteral("無法打包 data_file_key"),
        QStringLiteral("無法打包或加密 data_enc"),
        QStringLiteral("元資料無法加密，不建立密碼"),
    };
    static inline const SharedWriteCheckTexts writeCheck{
        QStringLiteral("清單標示此密碼為唯讀，不送出寫入："),
        QStringLiteral("共享密碼不在清單中，重新載入以確認權限後再寫入："),
        QStringLiteral("重新載入失敗，無法確認權限，不送出寫入："),
        QStringLiteral("重新載入確認為唯讀權限，不送出寫入："),
        QStringLiteral("伺服器完整清單已無此共享密碼，不送出寫入："),
        QStringLiteral("重新載入後解密清單仍缺此密碼，無法確認權限，不送出寫入："),
    };
};

class PswdsVM : public ItemVMCore<PswdsVM, PswdKind> {
    Q_OBJECT
    friend class ItemVMCore<PswdsVM, PswdKind>;

public:
    using EditSnapshot = PswdEditSnapshot;
    using MergeConflict = PswdMergeConflict;
    using LoadResult = PswdLoadResult;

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
    // Per edit, the other device's values of fields the user changed too, waiting for a choice.
    const QHash<QString, PswdEditChoices>& editingChoices() const { return m_editingChoices; }

    // ---- what the screens write -------------------------------------------------------------
    // The password form keeps the live values and the change flag of an edit current.
    void setEditingLive(const QString& fileId, const EditSnapshot& values);
    // The user chose between the form's value of the field and the other device's: the choice no
    // longer waits (the form holds the chosen value).
    void settleEditChoice(const QString& fileId, PswdChoiceField field);
    void setShowNewPswdCloseConfirm(bool show);
    // The domain-group pane marks its domain while it decrypts the group.
    void insertGroupLoading(const QString& rootDomain);
    void removeGroupLoading(const QString& rootDomain);

    // ---- list model and loading ------------------------------------------------------------
    QCoro::Task<LoadResult> loadPswds(bool silent) { return loadList(silent); }
    std::optional<PswdItem> parsePswdItem(const PlainMap& record) const;
    // Everything of the signed-in user goes (the logout notification calls this).
    void clearForLogout();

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
                                                          CancelToken cancel = {})
    {
        return fetchDetails(std::move(fileId), std::move(fileKeyData), std::move(serverOnlyCheck), std::move(cancel));
    }
    QCoro::Task<std::optional<PswdData>> loadPswdData(QString fileId, std::optional<PlainMap> fileKeyData = {},
                                                      bool shared = true)
    {
        return loadData(std::move(fileId), std::move(fileKeyData), shared);
    }
    static PswdData applySnapshot(const EditSnapshot& values, const PswdData& record);
    QCoro::Task<std::optional<QHash<QString, PswdData>>> fetchGroupDetails(QStringList fileIds, CancelToken cancel = {});
    void cancelGroupDecryptRequest(const QStringList& fileIds);

    // ---- writes ----------------------------------------------------------------------------
    QCoro::Task<FileWriteOutcome> updatePswd(PswdData base, QString title, QString url, QString username,
                                             QString password, QString notes, std::optional<QStringList> tags);
    // `createToken`: the new-item tab's token, sealed into the record's details so that a
    // creation whose answer was lost can be found again (findCreated).
    QCoro::Task<std::optional<PswdData>> createPswd(QString title, QString url, QString username, QString password,
                                                    QString notes, QStringList tags,
                                                    std::optional<QString> createToken = std::nullopt);
    QCoro::Task<bool> deletePswd(QString fileId) { return deleteWith(std::move(fileId), false); }
    // The link as stored: its host when one can be read, else the text as typed.
    static QString storedUrl(const QString& typed);
    // The link a save writes: `held` (the record's) when the user left it as it is, else the
    // stored form of what was typed.
    static QString writtenUrl(const QString& typed, const QString& held);
    static QString bodyDiffText(const QString& username, const QString& password, const QString& notes);

    // ---- edit state and merges ---------------------------------------------------------------
    void endEditing(const QString& fileId) override;
    void updateTabData(const QString& fileId, const PswdData& data);
    PswdData restoreEditDraft(const PswdData& current);
    void applyRemoteUpdate(const QString& fileId, const PswdData& remote, bool silent) override;
    QCoro::Task<void> handleTabUpdate(QString fileId, bool silent);
    // The edit of a password deleted elsewhere saved as a new password with the edit's values
    // as typed, which its tab then shows.
    QCoro::Task<void> keepDeletedEditAsNew(QString fileId);

    // ---- shared-in checks --------------------------------------------------------------------
    void closeSharedInMissingFromFullList(const QSet<QString>& fullIds) { closeVanishedShares(fullIds); }
    void removeRevokedSharedIn(const QStringList& shareIds);
    void discardKeptDrafts(const QSet<QString>& shareIds, const QSet<QString>& fileIds);
    QCoro::Task<SharedWriteCheck> checkSharedInWrite(PswdItem item) { return checkSharedWrite(std::move(item)); }

    // ---- tabs --------------------------------------------------------------------------------
    void openPswd(const QString& fileId, bool restoreEditing) { openItem(fileId, restoreEditing); }
    void applyTabLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data)
    {
        removePendingFetchTask(fileId);
        applyLoadResult(fileId, item, data);
    }
    void openGroupTab(const QString& rootDomain);
    void openNewPswdTab(PaneId pane);
    void openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, PaneId pane);
    void updateNewPswdTab(const QString& uuid, const std::optional<QString>& title,
                          const std::optional<bool>& hasUnsavedChanges)
    {
        updateNewTab(uuid, title, hasUnsavedChanges);
    }
    void closeNewPswdTab(const QString& uuid) { closeNewTab(uuid); }
    void convertNewPswdToDetail(const QString& uuid, const PswdData& data);
    void routeAfterSave(const std::optional<QString>& newTabUuid, const PswdData& data);
    void closeEditTab(const QString& fileId);
    QList<SavedTab> savedDetailTabs() const;
    QList<SavedTab> savedSplitTabs() const;
    QList<SavedTab> savedTabs(const DetailTabList& tabs) const;
    bool restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId);
    bool restoreSplitTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId);

    // ---- list updates ------------------------------------------------------------------------
    std::optional<PswdItem> parseListItem(const PlainMap& record) const;

    // ---- what the detail panes call (PswdsTabsVM) --------------------------------------------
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
    void listRefreshFailedChanged();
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
    void removeRevokedShares(const QStringList& shareIds) { removeRevokedSharedIn(shareIds); }
    void newTabClosed(const QString&) {}

    void subscribeFilterSignals();
    void setPendingMergeConflict(std::optional<MergeConflict> c);
    void replaceListItem(const PswdItem& item);
    std::optional<PswdItem> firstListed(const QString& fileId, bool inPublished = false) const;
    void rebuildIndex();

    std::optional<QHash<QString, PswdData>> parseBatchPswdDetails(const PlainMap& reply, const QSet<QString>& requestedIds);
    // The decrypted group with each record's list fields of its own version (see
    // withListFieldsOfItsVersion); nothing when none is left.
    QCoro::Task<std::optional<QHash<QString, PswdData>>> withGroupListFields(std::optional<QHash<QString, PswdData>> records);
    QCoro::Task<FileWriteOutcome> writeUpdate(PswdData base, EditSnapshot values);
    void startSaveBaseFollowUp(const QString& fileId, const PlainMap& heldParams, const std::function<bool()>& check);

    QList<PswdItem> m_filteredPswds;
    QList<PswdGroup> m_groupedPswds;
    QSet<QString> m_groupLoadingDomains;
    QHash<QString, EditSnapshot> m_editingLive;
    QHash<QString, PswdEditChoices> m_editingChoices;
    std::optional<MergeConflict> m_pendingMergeConflict;
    QHash<QString, SaveRun> m_runningSaves;
    std::unique_ptr<PswdListIndex> m_index;
};
