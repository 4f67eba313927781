// Server versions meeting open notes: a newer copy replaces a tab that is not being edited, and
// is merged three ways into an edit only when it can be trusted; and an unsaved edit draft coming
// back into an edit tab, merged onto the server's current copy when that moved on.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Notes/NotesVMParts.h"
#include "Platform/PrivateText.h"
#include "Records/DraftMgr.h"
#include "Records/TrustGate.h"
#include "Revisions/ThreeWayMerge.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

#include <QPointer>

using namespace notes;

namespace {

PrivateText titled(const char* format, const QString& title)
{
    return PrivateText(ui(format), {title});
}

// Scalar rule of a draft merge: the side that changed wins; when both changed differently, the
// draft's side stays and the field is in conflict.
template <class T>
T mergeField(const T& base, const T& local, const T& remote, bool& conflict)
{
    if (local == base) return remote;
    if (remote == base || remote == local) return local;
    conflict = true;
    return local;
}

// The server's copy is newer than the one held, or differs from it.
// With nothing of the note held (its tab closed meanwhile) there is nothing shown to announce.
bool newsFrom(const std::optional<NoteData>& held, const NoteData& remote)
{
    return held && (remote.item.version > held->item.version || remote.item.title != held->item.title
        || remote.content != held->content || remote.item.tags != held->item.tags);
}

}  // namespace

// ---- server copies of open notes ----------------------------------------------------------------

QCoro::Task<void> NotesVM::handleTabUpdate(QString fileId, bool silent)
{
    QPointer<NotesVM> self(this);
    std::optional<PlainMap> keys;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        const qsizetype i = firstContentTab(*tabs, fileId);
        if (i < 0) continue;
        if (const NoteData* d = (*tabs)[i].noteData()) keys = d->fileKeyData;
        break;
    }
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    const std::optional<NoteData> data = co_await fetchNoteDetails(fileId, keys, {});
    if (!self || !isSessionCurrent(safeId, epoch)) co_return;
    if (!data) {
        warn(QStringLiteral("無法取得更新分頁所需的遠端資料：") + fileId);
        co_return;
    }
    applyRemoteUpdate(fileId, *data, silent);
}

void NotesVM::applyRemoteUpdate(const QString& fileId, const NoteData& remote, bool silent)
{
    if (remote.item.id != fileId) return;
    std::optional<NoteData> current = m_editingBase.contains(fileId) ? std::optional<NoteData>(m_editingBase.value(fileId))
                                                                     : tabNoteData(fileId);
    // An older copy never replaces a newer one.
    if (remote.item.version < (current ? current->item.version : 0)) return;
    m_tabApplyGen.insert(fileId, tabApplyGeneration(fileId) + 1);
    // The same version fetched again (a detail's refresh, the echo of the user's own save) is
    // applied, but is no news: the banner is for a newer or different server copy.
    if (!newsFrom(current, remote)) silent = true;

    if (!m_editingFileIds.contains(fileId)) {
        updateTabData(fileId, remote);
        if (!silent) showInfoBanner(titled("'%1' updated from server", remote.item.title));
        return;
    }
    const MetadataTrust live = TrustGate::shared().registry.value(fileId, MetadataTrust::unverified);
    if (combinedFlag(remote.item.metadataTrust, live, remote.item.isDecFailed)) {
        warn(QStringLiteral("C5：分頁更新的遠端信任（快照=") + remote.item.metadataTrust.rawValue()
             + QStringLiteral(" 即時=") + live.rawValue() + QStringLiteral("），保留編輯草稿不合併：") + fileId);
        if (!silent) showDangerBanner(ui("This note's server data could not be verified, so your draft was kept and not merged"));
        return;
    }
    const std::optional<NoteData> shown = tabNoteData(fileId);
    if (!m_editingBase.contains(fileId)) {
        warn(QStringLiteral("編輯中的檔案缺少基底資料，顯示衝突：") + fileId);
        setPendingMergeConflict(
            MergeConflict{QUuid::createUuid(), fileId, remote.item.title, shown.value_or(remote), remote, remote.content});
        return;
    }
    if (!shown) {
        updateTabData(fileId, remote);
        return;
    }
    const NoteData base = m_editingBase.value(fileId);
    const QString localBody = m_editingLiveContent.value(fileId, shown->content);
    const QString localTitle = m_editingLiveTitle.value(fileId, shown->item.title);
    const QString mergedTitle = localTitle == base.item.title ? remote.item.title : localTitle;

    if (shown->item.isSheet()) {
        if (!SheetData::fromJSON(remote.content)) {
            // A version that does not read as a sheet never becomes the edit's base: the next
            // save would write the local sheet over it. The edit keeps its base, its sheet and
            // its draft; a save then meets the newer version as a conflict.
            warn(QStringLiteral("伺服器版本無法讀成表格，保留本機表格與基底：") + fileId);
            showWarningBanner(titled("'%1' on the server cannot be read as a spreadsheet; your sheet is kept as a draft",
                                     remote.item.title));
            return;
        }
        bool conflict = false;
        if (applyRemoteSheetToSession(fileId, remote.content)) {
            if (m_editingLiveTitle.contains(fileId)) m_editingLiveTitle.insert(fileId, mergedTitle);
            mergeLiveTags(fileId, base.item.tags, remote.item.tags);
        } else if (!m_mountedSheetEditSessionIds.contains(fileId) && m_editingLiveSheetJson.contains(fileId)) {
            conflict = mergeDepartingSheet(fileId, base, remote, mergedTitle);
        }
        updateEditingBase(fileId, remote);
        switchTabToEdit(fileId, remote);
        if (!silent && !conflict) showInfoBanner(titled("'%1' updated from server", mergedTitle));
        return;
    }

    // A title renamed differently on both sides keeps the user's, and the other device's waits
    // for the user's next save, which asks which to keep; the user is told now. A title the
    // other device comes to share with the user settles it.
    const bool titleClash = localTitle != base.item.title && remote.item.title != base.item.title
                            && localTitle != remote.item.title;
    const bool titleNews = titleClash && m_editingOtherTitles.value(fileId) != remote.item.title;
    if (titleClash) m_editingOtherTitles.insert(fileId, remote.item.title);
    else if (remote.item.title == mergedTitle) m_editingOtherTitles.remove(fileId);
    const std::optional<ThreeWayMerge::Result> merged = ThreeWayMerge::merge(base.content, localBody, remote.content);
    const QStringList mergedTags =
        ThreeWayMerge::mergeTags(base.item.tags, m_editingLiveTags.value(fileId, base.item.tags), remote.item.tags);
    const QString liveBody = merged ? merged->text : localBody;
    if (merged && merged->conflict) {
        warn(QStringLiteral("偵測到合併衝突：") + fileId);
        setPendingMergeConflict(MergeConflict{QUuid::createUuid(), fileId, mergedTitle, *shown, remote, merged->text});
    } else if (merged) {
        info(QStringLiteral("已合併伺服器的變更：") + fileId);
    }
    m_editingLiveTitle.insert(fileId, mergedTitle);
    m_editingLiveContent.insert(fileId, liveBody);
    m_editingLiveTags.insert(fileId, mergedTags);
    m_editingBase.insert(fileId, remote);
    m_editingHasChanges.insert(fileId,
                               !(mergedTitle == remote.item.title && liveBody == remote.content && mergedTags == remote.item.tags));
    editStateTouched();
    switchTabToEdit(fileId, remote);
    if (merged && merged->conflict) showWarningBanner(titled("Merge conflict in '%1' - please resolve", mergedTitle));
    else if (merged && !silent) showInfoBanner(titled("'%1' updated from server", mergedTitle));
    if (titleNews) {
        warn(QStringLiteral("標題在兩端都被修改，保留本機標題，儲存時詢問：") + fileId);
        showWarningBanner(ui("The title was also changed on another device"));
    }
}

// ---- edits of notes deleted elsewhere ----------------------------------------------------------

QCoro::Task<void> NotesVM::keepDeletedEditAsNew(QString fileId)
{
    if (deletedEditState(fileId) != DeletedEdits::State::waiting) co_return;
    const std::optional<NoteData> shown = tabNoteData(fileId);
    if (!shown) co_return;
    const QString title = m_editingLiveTitle.value(fileId, shown->item.title);
    QString content;
    if (shown->item.isSheet()) {
        // The sheet as its editing session holds it, else as the editor left it.
        const auto session = m_sheetEditSessions.constFind(fileId);
        const std::optional<QString> json =
            session != m_sheetEditSessions.cend() ? SheetData::toJSON((*session)->sheet()) : std::nullopt;
        content = json.value_or(m_editingLiveSheetJson.value(fileId, shown->content));
    } else {
        content = m_editingLiveContent.value(fileId, shown->content);
    }
    if (title.trimmed().isEmpty() || content.trimmed().isEmpty()) {
        showInfoBanner(ui("A note needs a title and some text before it can be saved"));
        co_return;
    }
    co_await keepDeletedEditAs(fileId, createNote(title, content, shown->item.subtype,
                                                   m_editingLiveTags.value(fileId, shown->item.tags)));
}

// ---- edit drafts --------------------------------------------------------------------------------

std::optional<QString> NotesVM::restoreWaitingSheet(const QString& fileId, const SheetData& base, const SheetData& drafted,
                                                    const SheetWaitingDecisions& waiting,
                                                    const std::optional<SheetData>& newer)
{
    const std::shared_ptr<SheetEditVM> session = sheetEditSession(fileId, fileId, SheetData::toJSON(drafted));
    session->restoreWaiting(base, drafted, waiting, newer);
    return SheetData::toJSON(session->sheet());
}

NoteData NotesVM::restoreEditDraft(const NoteData& remote)
{
    const QString fileId = remote.item.id;
    beginEditing(remote);
    const auto noDraft = [&] {
        m_editingHasChanges.insert(fileId, false);
        editStateTouched();
        return remote;
    };
    const std::optional<QString> safeId = currSafeId();
    if (!safeId) return noDraft();
    const std::optional<DraftMgr::NoteEditDraft> draft = drafts().loadNoteEditDraft(fileId, *safeId);
    if (!draft) return noDraft();
    const bool isSheet = remote.item.isSheet();
    if (draft->isSheet != isSheet) {
        drafts().deleteDraft(DraftMgr::noteEditKey(*safeId, fileId));
        warn(QStringLiteral("草稿型別與遠端檔案不符，已捨棄：") + fileId);
        return noDraft();
    }
    NoteData drafted = remote;
    drafted.item.title = draft->title;
    drafted.item.tags = draft->tags;
    drafted.content = draft->content;

    QString title = draft->title;
    QStringList tags = draft->tags;
    QString content = draft->content;
    bool conflict = false;
    std::optional<SheetMergeResult> displaced;
    // Decisions that waited when the draft was written wait again, on the same records.
    std::optional<SheetWaitingDecisions> waiting;
    if (isSheet && !draft->decisions.isEmpty()) {
        waiting = SheetWaitingDecisions::fromJSON(draft->decisions);
        if (!waiting) warn(QStringLiteral("草稿的待決項目無法讀取，已略過：") + fileId);
    }
    bool decisionsWait = false;
    const std::optional<SheetData> base = isSheet ? SheetData::fromJSON(draft->baseContent) : std::nullopt;
    const std::optional<SheetData> local = isSheet ? SheetData::fromJSON(draft->content) : std::nullopt;
    if (remote.item.version != draft->baseVer) {
        title = mergeField(draft->baseTitle, draft->title, remote.item.title, conflict);
        // As on the live road: the other device's title waits for the next save's question.
        if (!isSheet && title != remote.item.title && remote.item.title != draft->baseTitle)
            m_editingOtherTitles.insert(fileId, remote.item.title);
        tags = ThreeWayMerge::mergeTags(draft->baseTags, draft->tags, remote.item.tags);
        if (!isSheet) {
            const std::optional<ThreeWayMerge::Result> r = ThreeWayMerge::merge(draft->baseContent, draft->content, remote.content);
            content = r ? r->text : remote.content;
            if (r && r->conflict) conflict = true;
        } else {
            const std::optional<SheetData> server = SheetData::fromJSON(remote.content);
            if (!base || !local || !server) {
                conflict = true;
            } else {
                const SheetMergeResult r = sheetThreeWayMerge(*base, *local, *server);
                if (r.conflict || r.keptRemote) conflict = true;
                // A merge that fell back to the server's sheet holds none of the draft: the
                // draft's sheet stays in the editor for the user to settle.
                const std::optional<QString> text = r.keptRemote ? std::nullopt : SheetData::toJSON(r.sheet);
                if (text && waiting) {
                    // The newer version meets the draft's sheet and what waited on it as it would
                    // have met the open editor.
                    content = restoreWaitingSheet(fileId, *base, *local, *waiting, server).value_or(*text);
                    decisionsWait = true;
                } else if (text) {
                    content = *text;
                    // The draft's values the merge displaced wait in the editor, marked on their
                    // cells and one Undo away.
                    if (!r.localBack.isEmpty() || !r.lines.isEmpty() || !r.tabs.isEmpty()) displaced = r;
                }
            }
        }
    } else if (waiting && base && local) {
        content = restoreWaitingSheet(fileId, *base, *local, *waiting, std::nullopt).value_or(content);
        decisionsWait = true;
    }
    NoteData merged = remote;
    merged.item.title = title;
    merged.item.tags = tags;
    merged.content = content;

    m_editingBase.insert(fileId, remote);
    m_editingLiveTitle.insert(fileId, title);
    m_editingLiveTags.insert(fileId, tags);
    if (isSheet) {
        m_editingLiveSheetJson.insert(fileId, content);
        m_editingLiveContent.remove(fileId);
    } else {
        m_editingLiveContent.insert(fileId, content);
        m_editingLiveSheetJson.remove(fileId);
    }
    m_editingHasChanges.insert(fileId, decisionsWait || !(merged == remote));
    if (displaced) holdDisplacedSheetValues(fileId, content, *displaced);
    editStateTouched();
    if (conflict) {
        setPendingMergeConflict(MergeConflict{QUuid::createUuid(), fileId, title, drafted, remote, content});
        showWarningBanner(titled("Merge conflict in '%1' - please resolve", title));
    } else if (merged == remote && !decisionsWait) {
        drafts().deleteDraft(DraftMgr::noteEditKey(*safeId, fileId));
    }
    info(QStringLiteral("已還原未儲存編輯：") + fileId);
    return remote;
}
