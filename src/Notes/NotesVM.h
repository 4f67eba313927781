#pragma once

// The view model behind the notes screen and the note tabs of both detail panes: the note list
// (full and incremental loads, pushed changes, search, tag filter and order), the note tabs and
// the state of open editors, the automatic merge of a save that met a newer server version with
// the proof of the revision chain it rests on, and the recovery of a note whose chain cannot be
// proved. Beside these: fetching a note's body with the Safe's approval, creating, saving,
// deleting and leaving notes, shared-in checks, the save gate, applying server versions to open
// tabs, tab transitions, opening, retrying and restoring tabs, and edit-draft restore.
//
// One instance for the whole run, emptied (never rebuilt) at logout. GUI thread only. Every
// suspending operation captures the Safe id and the sign-in epoch (and, for merge and recovery
// work, the file's chain-recovery generation) when it starts and drops its result when they have
// moved; the object may go away while one of its operations is suspended, which then ends
// without touching anything.

#include "Items/ItemVMCore.h"
#include "Net/WsMgr.h"
#include "Records/ItemWrites.h"
#include "Platform/Clock.h"
#include "Records/ItemRecords.h"
#include "Records/MetadataTrust.h"
#include "Records/OneShot.h"
#include "Records/SaveBase.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/TabStateMgr.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

class API;
class DraftMgr;
class LocalDecCache;
class SearchQueryDebouncer;
class SheetEditVM;
struct SheetData;
struct SheetMergeResult;
struct SheetWaitingDecisions;
class TagsMgr;
class UnlockMgr;

// The managers the view model works with; nullptr: the shared one.
using NotesVMDeps = ItemVMDeps;

// The verdict of the check before writing a note shared with the user (the same check as for
// passwords).
using SharedWritePermission = SharedWriteCheck;

// The outcome of a list reload: `ok` is false exactly when the server request failed;
// `rawFullIds` holds the ids of a fresh full server list that was applied.
struct ListLoadResult {
    bool ok = false;
    std::optional<QSet<QString>> rawFullIds;
};

// The entry of a note whose revision chain could not be proved: the server copy read for the
// merge and the state of the two recovery actions the editor offers.
struct NoteChainRecoveryState {
    NoteData remote;
    MetadataTrust snapshotTrust = MetadataTrust::unverified;
    bool discardArmed = false;
    bool isBusy = false;
    QUuid armId;
};

// The server copy of a note as re-read for a merge: the item from the file's list entry, the
// content and key data from its body, and the list entry's trust verdict.
struct AuthoritativeRemote {
    NoteData data;
    MetadataTrust trust = MetadataTrust::unverified;
};

// The pieces of the proof that a server body descends from an editor's base version through the
// recorded revision diffs.
namespace NoteChainRecovery {

struct Row {
    qint64 ver = 0;
    bool hasDiff = false;
    friend bool operator==(const Row&, const Row&) = default;
};

// Why a chain could not be replayed. The text form is the case name.
enum class Reason { serverChainBroken, clientChainIncomplete, versionInconsistent, decryptFailed, applyFailed, resultMismatch };
QString reasonName(Reason r);
inline size_t qHash(Reason r, size_t seed = 0) { return ::qHash(int(r), seed); }
std::optional<Reason> reasonFromName(const QString& name);

// The rows of a "file_revisions" reply, or nothing when any row has no usable positive "ver".
std::optional<QList<Row>> rows(const std::vector<PlainMap>& maps);
// One row per version step from `base` up to `server` - 1, each with its diff.
bool isChainComplete(qint64 base, qint64 server, const QList<Row>& rows);
// "<title> (conflict copy yyyy-MM-dd HH:mm)" in the given time zone.
QString conflictCopyTitle(const QString& title, const QDateTime& at, const QTimeZone& timeZone);

}  // namespace NoteChainRecovery

// Removing every tab bound to one file (view, edit, loading, error, revision and loading-revision
// tabs; never new-item or group tabs; `tabsContainFile` finds them): moves the file's tabs
// behind the others (the others keep their order) and returns the index of the first one to
// remove (the list's length when none).
qsizetype tabsPartitionRemovingFile(DetailTabList& tabs, const QString& fileId);

class NotesVM;

// What the item core needs to know of notes: the types, the log tag and texts, and where notes
// behave differently from passwords.
struct NoteKind {
    using Item = NoteItem;
    using Data = NoteData;
    using TabsVM = NotesTabsVM;
    using LoadResult = ListLoadResult;

    static constexpr const char* context = "NotesVM";
    static inline const QString tag = QStringLiteral("[NotesVM] ");
    static constexpr const char* recordType = "note";
    static QString editDraftKey(const QString& safeId, const QString& fileId);

    // Only the newest load running ends the loading state.
    static constexpr bool endsLoadingWithNewestOnly = true;
    // Edit drafts of notes missing from a list stay: a note absent from a list is no proof that it
    // was deleted, and a draft goes only on save, discard or a confirmed deletion.
    static constexpr bool prunesDraftsOnFullLoad = false;
    static constexpr bool keepsDraftOnUnstatedRemoval = true;
    static constexpr bool refreshesTabOfUnreadUpdate = true;
    static constexpr bool dropsLocalCopyOnDiffRemoval = false;

    static inline const QString appScopeLog = QStringLiteral("App scope 更新，重新載入清單");
    static inline const QString sharingChangedLog = QStringLiteral("共享狀態變更，重新載入清單");
    static inline const QString accountKeyLog = QStringLiteral("AK 到位，清快取完整重新載入");
    static inline const QString wsReconnectedLog = QStringLiteral("WS 重連，清快取重新載入 notes");
    static inline const QString loadFailedLog = QStringLiteral("載入筆記失敗：");
    static constexpr const char* loadFailedBanner = "Failed to load notes";
    static inline const QString endedSignInLoadLog = QStringLiteral("清單回應屬於已結束的登入，略過");
    static inline const QString fullLoadLog = QStringLiteral("完整載入完成，共 %1 筆");
    static std::optional<QString> loadedBanner(qsizetype count);
    static inline const QString incrementalDoneLog = QStringLiteral("增量更新完成，共 %1 筆");
    static QString emptyDiffLog(const QString&) { return QStringLiteral("list_ver 更新但無 diff 資料，觸發重新載入"); }
    static inline const QString diffLog = QStringLiteral("套用 diff：+%1 ~%2 trash:%3 del:%4");
    static inline const QString restoredLog = QStringLiteral("還原 %1 筆，觸發完整重新載入");
    static inline const QString diffDoneLog = QStringLiteral("diff 套用完成，共 %1 筆");

    static constexpr const char* cacheType = "note";
    static NoteData fromCache(const NoteItem& listed, const LocalDecCacheEntry& entry, const PlainMap& keys)
    {
        return NoteData{listed, entry.n, keys};
    }
    // Whether a server body is the body of `base`, or nothing when it holds no note body.
    static std::optional<bool> bodyMatches(const PlainMap& body, const NoteData& base);
    // The listed note with the body of a decrypted record, or nothing when it holds none.
    static std::optional<NoteData> withBody(const NoteItem& item, const PlainMap& body);
    static inline const QString bodyUnreadableLog = QStringLiteral("無法從解密資料讀取筆記內容：");
    // `d` with the list fields of `listed`.
    static NoteData withListFields(NoteData d, const NoteItem& listed)
    {
        d.item = listed;
        return d;
    }
    // The local cache's entry of the note's body at a version.
    static LocalDecCacheEntry cacheEntry(const NoteData& d, qint64 version)
    {
        return {QString(), QString(), d.content, QStringLiteral("note"), version,
                plainBytes(d.fileKeyData, QStringLiteral("fk")), plainBytes(d.fileKeyData, QStringLiteral("nd"))};
    }
    static inline const QString notListedLog = QStringLiteral("筆記不在清單中：");
    static constexpr const char* notListedBanner = "Note not found";
    static inline const QString fetchFailedLog = QStringLiteral("取得筆記詳細資料失敗：");
    static constexpr const char* fetchFailedBanner = "Failed to fetch note details";
    static inline const QString deniedLog = QStringLiteral("Safe 裝置拒絕了解密請求：");
    // A release that arrives after the sign-in ended is dropped as soon as its wait ends.
    static constexpr bool dropsEndedReleaseAtOnce = true;

    static inline const QString noFileKeyLog = QStringLiteral("無法從原始資料取得 fileKey/nonce：");
    static inline const QString exitShareFailedLog = QStringLiteral("退出分享失敗：");
    static inline const QString deleteFailedLog = QStringLiteral("刪除筆記失敗：");
    static constexpr const char* deleteFailedBanner = "Failed to delete note";
    static QString deletedLog(bool leftShare, const QString&)
    {
        return leftShare ? QStringLiteral("已退出共享") : QStringLiteral("筆記已刪除");
    }
    static constexpr const char* leftShareBanner = "Left shared note";
    static constexpr const char* deletedBanner = "Note deleted";

    static constexpr DetailTabType::Kind viewKind = DetailTabType::Kind::note;
    static constexpr DetailTabType::Kind editKind = DetailTabType::Kind::editNote;
    static constexpr DetailTabType::Kind newKind = DetailTabType::Kind::newNote;
    static DetailTabType newTab(const NewTabState& s) { return DetailTabType::newNote(s); }
    static DetailTabType viewTab(const NoteData& d) { return DetailTabType::note(d); }
    static DetailTabType editTab(const NoteData& d) { return DetailTabType::editNote(d); }
    static DetailTabType loadingTab(const NoteItem& i) { return DetailTabType::loadingNote(i); }
    static DetailTabType errorTab(const NoteItem& i, const QString& m) { return DetailTabType::errorNote(i, m); }
    static const NoteData* dataOf(const DetailTabType& t) { return t.noteData(); }
    static const NoteItem* itemOf(const DetailTabType& t) { return t.noteItem(); }
    static inline const QString openNotListedLog = QStringLiteral("無法開啟分頁：找不到筆記 ");
    // A kept-draft mark is set only when a tab of the file closed, and a close without a share id
    // (a confirmed deletion) drops an earlier one.
    static constexpr bool marksKeptDraftOnlyWhenClosed = true;
    static constexpr bool tabLoadEndDropsAnyPendingFetch = true;
    static constexpr const char* loadFailedTabMessage = "Failed to load note";
    static inline const QString retryNoErrorTabLog = QStringLiteral("無法重試：找不到錯誤分頁 ");
    static inline const QString retryNotListedLog = QStringLiteral("無法重試：找不到筆記 ");
    static inline const QString vanishedSharesLog = QStringLiteral("伺服器完整清單已不含 %1 個 shared-in 筆記，關閉分頁");
    static inline const CreateTexts createTexts{
        QStringLiteral("無法加密檔案金鑰"),
        QStringLiteral("無法打包 data_filekey"),
        QStringLiteral("無法打包或加密資料"),
        QStringLiteral("元資料無法加密，不建立筆記"),
    };
    static inline const SharedWriteCheckTexts writeCheck{
        QStringLiteral("清單為唯讀，不送出寫入："),
        QStringLiteral("shared-in 檔案不在清單中，寫入前重新載入清單確認權限："),
        QStringLiteral("無法確認分享權限（重新載入失敗），不送出寫入："),
        QStringLiteral("重新載入後確認唯讀，不送出寫入："),
        QStringLiteral("伺服器完整清單已沒有這個 shared-in 檔案，不送出寫入："),
        QStringLiteral("無法確認分享權限（重新載入後仍不在解密後的清單），不送出寫入："),
    };
};

class NotesVM : public ItemVMCore<NotesVM, NoteKind> {
    Q_OBJECT
    friend class ItemVMCore<NotesVM, NoteKind>;

public:

    // The answer of the write core.
    struct NoteUpdateResult {
        enum class Kind { success, versionConflict, accessDenied, permUnconfirmed, failure };
        Kind kind = Kind::failure;
        FileUpdateResult result;  // when success

        static NoteUpdateResult success(FileUpdateResult r) { return {Kind::success, std::move(r)}; }
        static NoteUpdateResult versionConflict() { return {Kind::versionConflict, {}}; }
        static NoteUpdateResult accessDenied() { return {Kind::accessDenied, {}}; }
        static NoteUpdateResult permUnconfirmed() { return {Kind::permUnconfirmed, {}}; }
        static NoteUpdateResult failure() { return {Kind::failure, {}}; }
    };

    // An unresolved conflict between an editor and the server, shown to the user.
    struct MergeConflict {
        QUuid id;
        QString fileId;
        QString title;
        NoteData localData;
        NoteData remoteData;
        QString mergedContent;
    };

    // The Safe and chain-recovery generation a merge or recovery run started under.
    struct MergeContext {
        QString safeId;
        qint64 generation = 0;
    };

    // The result of replaying a revision chain: the rebuilt text, or why it failed.
    using ReplayResult = std::variant<QString, NoteChainRecovery::Reason>;

    static constexpr qint64 searchDebounceMs = 150;
    static constexpr qint64 discardArmMs = 4'000;

    explicit NotesVM(Deps deps = {}, QObject* parent = nullptr);
    ~NotesVM() override;

    // ---- published state ------------------------------------------------------------------
    const QList<NoteItem>& notes() const { return m_items; }
    const QList<NoteItem>& filteredNotes() const { return m_filteredNotes; }
    bool showNewNoteCloseConfirm() const { return m_showNewCloseConfirm; }
    const QHash<QString, QString>& editingLiveTitle() const { return m_editingLiveTitle; }
    const QHash<QString, QString>& editingLiveContent() const { return m_editingLiveContent; }
    const QHash<QString, QStringList>& editingLiveTags() const { return m_editingLiveTags; }
    const QHash<QString, QString>& editingLiveSheetJson() const { return m_editingLiveSheetJson; }
    bool hasSheetEditSession(const QString& key) const { return m_sheetEditSessions.contains(key); }
    const QSet<QString>& mountedSheetEditSessionIds() const { return m_mountedSheetEditSessionIds; }
    const QHash<QString, NoteChainRecoveryState>& chainRecovery() const { return m_chainRecovery; }
    // The file's chain-recovery generation (0 when it has none).
    qint64 chainRecoveryGeneration(const QString& fileId) const { return m_chainRecoveryGen.value(fileId, 0); }
    bool hasChainRecoveryGeneration(const QString& fileId) const { return m_chainRecoveryGen.contains(fileId); }
    qint64 tabApplyGeneration(const QString& fileId) const { return m_tabApplyGen.value(fileId, 0); }
    const std::optional<MergeConflict>& pendingMergeConflict() const { return m_pendingMergeConflict; }
    // Per edit of a Markdown note, the title another device gave the note while the user renamed
    // it too: the edit keeps the user's title, and its next save asks which to keep.
    const QHash<QString, QString>& editingOtherTitles() const { return m_editingOtherTitles; }
    // The user chose a title (theirs, or the other device's): the question is settled.
    void settleOtherTitle(const QString& fileId);
    const QList<NoteItem>& allNotes() const { return m_allItems; }

    // ---- what the screens write -------------------------------------------------------------
    // The editors keep the live values and the change flag of an edit current (keyed by file id,
    // or by the uuid of a new note).
    void setEditingLiveTitle(const QString& key, const QString& title);
    void setEditingLiveContent(const QString& key, const QString& content);
    void setEditingLiveTags(const QString& key, const QStringList& tags);
    void setEditingLiveSheetJson(const QString& key, const QString& json);
    // A spreadsheet editor of the file came on or left the screen.
    void setSheetEditSessionMounted(const QString& fileId, bool mounted);
    void setShowNewNoteCloseConfirm(bool show);
    void setPendingMergeConflict(std::optional<MergeConflict> conflict);

    // ---- list model and loading ------------------------------------------------------------
    QCoro::Task<ListLoadResult> loadNotes(bool silent) { return loadList(silent); }
    // Everything of the signed-in user goes (the logout notification calls this).
    void clearAllOnLogout();

    // ---- list parsing, filter and order ------------------------------------------------------
    std::optional<NoteItem> parseListItem(const PlainMap& record) const;
    // A changed record (incremental list or push), inheriting what it lacks from the listed note.
    std::optional<NoteItem> noteItem(const PlainMap& record) const;
    void applyFilter();
    // The note as the full list holds it.
    std::optional<NoteItem> listedNote(const QString& fileId) const override;

    // ---- tabs and editing state ----------------------------------------------------------------
    bool hasNewNoteTab(const QString& uuid) const;
    std::optional<NoteData> tabNoteData(const QString& fileId) const { return tabData(fileId); }
    void updateTabData(const QString& fileId, const NoteData& data);
    void updateEditingBase(const QString& fileId, const NoteData& data);
    void endEditing(const QString& fileId) override;
    void clearEditingLiveState(const QString& key) override;
    // The spreadsheet editing session kept under `key` (created from `content`, or a new sheet,
    // when there is none); without a key a fresh session that is not kept.
    std::shared_ptr<SheetEditVM> sheetEditSession(const std::optional<QString>& key, const std::optional<QString>& fileId,
                                  const std::optional<QString>& content);
    bool applyRemoteSheetToSession(const QString& fileId, const QString& json);
    // A merge made away from the sheet editor (`mergedJson` is its sheet) displaced values of
    // the user's: the editing session the editor attaches to marks them and offers them back.
    void holdDisplacedSheetValues(const QString& fileId, const QString& mergedJson, const SheetMergeResult& merged);
    // The edit session of a restored sheet draft, with the decisions that waited on it, met by a
    // newer version if there is one: the sheet it shows then.
    std::optional<QString> restoreWaitingSheet(const QString& fileId, const SheetData& base, const SheetData& drafted,
                                               const SheetWaitingDecisions& waiting, const std::optional<SheetData>& newer);
    // The live tags of an edit, where it has them, merged with a server copy's against the
    // edit's base: what either side added or removed is kept.
    void mergeLiveTags(const QString& fileId, const QStringList& baseTags, const QStringList& remoteTags);
    // A new sheet's editing session goes on as the created sheet's, kept under its file id.
    void keepSheetEditSession(const QString& fileId, std::shared_ptr<SheetEditVM> session)
    {
        m_sheetEditSessions.insert(fileId, std::move(session));
    }

    // ---- version-conflict auto-merge ---------------------------------------------------------
    // After a save answered a version conflict: re-reads the server copy, checks its trust and the
    // revision chain, merges three ways and saves the clean merge once on top of the server
    // version. The merged fields, or nothing (reported with its own banners).
    QCoro::Task<std::optional<FileUpdateResult>> autoMergeVersionConflict(QString fileId, NoteData local, QString title,
                                                                          QString content,
                                                                          std::optional<QStringList> tags);
    // `stillCurrent`, when given, is asked after the list read and by the body fetch: a run whose
    // edit or sign-in ended reads no further.
    QCoro::Task<std::optional<AuthoritativeRemote>> fetchAuthoritativeRemote(QString fileId, PlainMap fileKeyData,
                                                                             std::function<bool()> stillCurrent = {});
    QCoro::Task<std::optional<FileUpdateResult>> mergeAndResave(QString fileId, NoteData base, AuthoritativeRemote remote,
                                                                QString title, QString content,
                                                                std::optional<QStringList> tags, MergeContext context);
    // An integer, or a decimal string read as one.
    static std::optional<qint64> intValue(const PlainValue* value);

    // ---- revision-chain recovery -------------------------------------------------------------
    static const QSet<NoteChainRecovery::Reason>& retryableChainReasons();
    ReplayResult replayRevisionChain(const QString& baseContent, qint64 baseVersion, const NoteData& remote,
                                     const Rows& rows, std::optional<bool> chainOk, const QByteArray& fileKey,
                                     const QByteArray& nonce) const;
    // Puts the note into recovery with the server copy read for the merge (logged with the reason).
    void enterChainRecovery(const QString& fileId, const AuthoritativeRemote& remote, NoteChainRecovery::Reason reason);
    std::optional<MergeContext> captureMergeContext(const QString& fileId);
    bool isMergeContextCurrent(const MergeContext& context, const QString& fileId) const;
    // True when a server copy must not be merged or adopted (logged with the stage word and
    // reported with the trust banner).
    bool trustBlocked(const QString& stage, const QString& fileId, MetadataTrust snapshot, bool isDecFailed) const;
    QCoro::Task<bool> saveDraftAsConflictCopy(QString fileId, QString title, QString content, QStringList tags);
    std::optional<NoteData> trustedChainRecoveryRemote(const QString& fileId) const;
    std::optional<NoteData> discardDraftForChainRecovery(const QString& fileId);
    // The editor took the server copy: the note leaves recovery.
    void dropChainRecovery(const QString& fileId) { setChainRecoveryEntry(fileId, std::nullopt); }

    // ---- operations and note tabs: begin ----
    // Detail fetch.
    QCoro::Task<std::optional<NoteData>> loadNoteData(QString fileId, std::optional<PlainMap> fileKeyData = {},
                                                      bool dedupe = true)
    {
        return loadData(std::move(fileId), std::move(fileKeyData), dedupe);
    }
    QCoro::Task<std::optional<NoteData>> fetchNoteDetails(QString fileId, std::optional<PlainMap> fileKeyData,
                                                          std::function<bool()> callerCheck, CancelToken cancel = {})
    {
        return fetchDetails(std::move(fileId), std::move(fileKeyData), std::move(callerCheck), std::move(cancel));
    }
    QCoro::Task<std::optional<NoteData>> fetchNoteDetails(QString fileId, PlainMap fileKeyData) override;
    std::optional<NoteData> parseNoteDetails(const PlainMap& reply, const NoteItem& item,
                                             const std::optional<PlainMap>& fileKeyData)
    {
        return parseDetails(reply, item, fileKeyData);
    }
    void cancelServerDecRequestTask(const QString& fileId);
    void cancelServerRevisionDecRequestTask(const QString& fileId);

    // Creation, deletion and leaving shares.
    // `createToken`: the new-item tab's token, sealed into the record's details so that a
    // creation whose answer was lost can be found again (findCreated).
    QCoro::Task<std::optional<NoteData>> createNote(QString title, QString content, std::optional<QString> subType,
                                                    QStringList tags, std::optional<QString> createToken = std::nullopt);
    QCoro::Task<bool> deleteNote(QString fileId) { return deleteWith(std::move(fileId), false); }

    // Shared-in checks and revoked shares.
    QCoro::Task<SharedWritePermission> ensureSharedWritePermission(NoteItem item)
    {
        return checkSharedWrite(std::move(item));
    }
    void removeRevokedSharedNotes(const QStringList& shareIds);
    void closeVanishedSharedNotes(const QSet<QString>& fullIds) { closeVanishedShares(fullIds); }

    // Checkboxes, save gate and writes.
    QCoro::Task<void> toggleCheckbox(QString fileId, int lineIndex, bool checked) override;
    QCoro::Task<FileWriteOutcome> updateNote(NoteData data, QString title, QString content) override;
    QCoro::Task<NoteUpdateResult> writeNoteUpdate(NoteData base, QString title, QString content,
                                                  std::optional<QStringList> tags, bool isMergeWrite);
    // An editor's save of an existing note or sheet: refused for a placeholder that could not
    // be decrypted, written, and merged automatically when it meets a newer version; the result
    // of the write (merged or not), or nothing with its banner shown.
    QCoro::Task<std::optional<FileUpdateResult>> saveFromEditor(NoteData base, QString title, QString content,
                                                               QStringList tags);
    // The note as the editor's save left it: `from` with what was sent (or the merge) and the
    // server's new version.
    static NoteData savedNote(const NoteData& from, const QString& title, const QString& content,
                              const QStringList& tags, const FileUpdateResult& r);

    // Server versions of open notes.
    void applyRemoteUpdate(const QString& fileId, const NoteData& data, bool silent) override;
    QCoro::Task<void> handleTabUpdate(QString fileId, bool silent);
    // The edit of a note deleted elsewhere saved as a new note with what the edit holds (its
    // title, body or sheet and tags, as typed), which its tab then shows.
    QCoro::Task<void> keepDeletedEditAsNew(QString fileId);

    // Tab transitions.
    void updateNewNoteTab(const QString& uuid, const std::optional<QString>& title,
                          const std::optional<bool>& hasUnsavedChanges)
    {
        updateNewTab(uuid, title, hasUnsavedChanges);
    }
    void closeNewNoteTab(const QString& uuid) { closeNewTab(uuid); }
    void convertNewNoteToDetail(const QString& uuid, const NoteData& data);
    // Merges a server change into a spreadsheet edit whose editor is off screen; true when it put
    // a merge conflict to the user.
    bool mergeDepartingSheet(const QString& fileId, const NoteData& base, const NoteData& remote,
                             const QString& mergedTitle);

    // Opening, retrying and restoring tabs.
    void openNote(const QString& fileId, bool restoreEditing) { openItem(fileId, restoreEditing); }
    void resolveLoadingTab(const QString& fileId, const NoteItem& item, const std::optional<NoteData>& data)
    {
        removePendingFetchTask(fileId);
        applyLoadResult(fileId, item, data);
    }
    QList<SavedTab> savedDetailTabs() const;
    QList<SavedTab> savedSplitTabs() const;
    bool restoreTab(const QList<SavedTab>& records, const std::optional<QString>& selectedId);
    bool restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId);

    // Edit-draft restore.
    NoteData restoreEditDraft(const NoteData& data);

private:
    // The write core's answer, and whether a refusal already told the user why.
    struct WriteRun {
        NoteUpdateResult result;
        bool reported = false;
    };
    QCoro::Task<WriteRun> writeNoteRun(NoteData base, QString title, QString content, std::optional<QStringList> tags,
                                       bool isMergeWrite);
    void startSaveBaseFollowUp(const QString& fileId, const PlainMap& heldParams, const std::function<bool()>& check);
    // Closes every tab of a file whose note is gone from view while its edit draft stays stored.
    void closeTabsKeepingDraft(const QString& fileId, const std::optional<QString>& shareId);
    // ---- operations and note tabs: end ----

Q_SIGNALS:
    void notesChanged();
    void filteredNotesChanged();
    void isLoadingChanged();
    void searchQueryChanged();
    void hasLoadedListOnceChanged();
    void listRefreshFailedChanged();
    // editingFileIds, editingBase, editingHasChanges
    void editStateChanged();
    void chainRecoveryChanged();
    void pendingMergeConflictChanged();
    void closeConfirmChanged();

private:
    // What the item core asks of the view model.
    void publishItems();
    void runFilters() { applyFilter(); }
    std::optional<NoteItem> listItem(const PlainMap& record) const { return parseListItem(record); }
    std::optional<NoteItem> changedItem(const PlainMap& record) const { return noteItem(record); }
    void removeRevokedShares(const QStringList& shareIds) { removeRevokedSharedNotes(shareIds); }
    void clearForLogout() { clearAllOnLogout(); }
    void newTabClosed(const QString& uuid) { clearEditingLiveState(uuid); }

    void setChainRecoveryEntry(const QString& fileId, std::optional<NoteChainRecoveryState> entry);
    void bumpChainRecoveryGen(const QString& fileId);

    QList<NoteItem> m_filteredNotes;
    QHash<QString, QString> m_editingLiveTitle;
    QHash<QString, QString> m_editingLiveContent;
    QHash<QString, QStringList> m_editingLiveTags;
    QHash<QString, QString> m_editingLiveSheetJson;
    QHash<QString, std::shared_ptr<SheetEditVM>> m_sheetEditSessions;
    QSet<QString> m_mountedSheetEditSessionIds;
    QHash<QString, NoteChainRecoveryState> m_chainRecovery;
    QHash<QString, qint64> m_chainRecoveryGen;
    QHash<QString, qint64> m_tabApplyGen;
    std::optional<MergeConflict> m_pendingMergeConflict;
    QHash<QString, QString> m_editingOtherTitles;
};
