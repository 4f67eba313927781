// How a note gets into a tab and how its tab changes kind: opening (a loading tab and its fetch),
// resolving the loading tab into a view, edit or error tab, retrying, the saved tabs of both
// panes and their restore at start; new-note tabs, the move between view and edit tabs after a
// save or a cancel, and the merge of a server change into a spreadsheet edit whose editor is off
// screen.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
#include "Platform/PrivateText.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DraftMgr.h"
#include "Records/UnlockMgr.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

#include <QPointer>

using namespace notes;
using K = DetailTabType::Kind;

namespace {

const QString kNoteTabPrefix = QStringLiteral("note_");

// The file id a saved selection names: its "note_" prefix taken off once, at the start only.
QString fileIdOfSavedSelection(const QString& tabId)
{
    return tabId.startsWith(kNoteTabPrefix) ? tabId.mid(kNoteTabPrefix.size()) : tabId;
}

}  // namespace

// ---- saved tabs ---------------------------------------------------------------------------------

QList<NotesVM::SavedTab> NotesVM::savedDetailTabs() const
{
    return TabStateMgr::savedTabs(detailTabs(), false, m_restoringEditFileIds);
}

QList<NotesVM::SavedTab> NotesVM::savedSplitTabs() const
{
    return TabStateMgr::savedTabs(splitTabs(), false, m_restoringEditFileIds);
}

bool NotesVM::restoreTab(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        if (listedNote(r.fileId)) {
            openNote(r.fileId, r.isEditing);
        } else if (r.isEditing) {
            // A note missing from the list is no proof that it was deleted: its unsaved edit
            // stays stored, and is spared when the list prunes the drafts of unlisted notes.
            info(QStringLiteral("略過分頁還原（筆記不存在），保留其草稿：") + r.fileId);
            m_absentKeptDrafts.insert(r.fileId, QString());
        }
    }
    if (selectedId && firstContentTab(detailTabs(), fileIdOfSavedSelection(*selectedId)) >= 0)
        setPaneSelection(PaneId::left, *selectedId);
    return true;
}

bool NotesVM::restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        const std::optional<NoteItem> item = listedNote(r.fileId);
        if (!item || firstContentTab(splitTabs(), r.fileId) >= 0) continue;
        // A note is never restored into both panes.
        if (firstContentTab(detailTabs(), r.fileId) >= 0) continue;
        if (r.isEditing && !m_restoringEditFileIds.contains(r.fileId)) {
            m_restoringEditFileIds.insert(r.fileId);
            Q_EMIT tabStateChanged();
        }
        DetailTabList tabs = splitTabs();
        tabs << DetailTabType::loadingNote(*item);
        setPaneTabs(PaneId::right, std::move(tabs));
        postTabStateChanged();
        startTabLoad(r.fileId, *item);
    }
    if (selectedId && firstContentTab(splitTabs(), fileIdOfSavedSelection(*selectedId)) >= 0)
        setPaneSelection(PaneId::right, *selectedId);
    return true;
}

// ---- new-note tabs ------------------------------------------------------------------------------

void NotesVM::convertNewNoteToDetail(const QString& uuid, const NoteData& data)
{
    const auto at = findNewTab(uuid);
    if (!at) {
        error(QStringLiteral("convertNewNoteToDetail：找不到 tabId ") + uuid + QStringLiteral(" 的分頁"));
        return;
    }
    DetailTabList tabs = m_lists.tabs(at->first);
    tabs[at->second] = DetailTabType::note(data);
    setPaneTabs(at->first, std::move(tabs));
    setPaneSelection(at->first, kNoteTabPrefix + data.item.id);
    clearEditingLiveState(uuid);
    if (const std::optional<QString> safeId = currSafeId()) drafts().deleteDraft(DraftMgr::noteKey(*safeId, uuid));
}

// ---- view and edit tabs -------------------------------------------------------------------------

bool NotesVM::mergeDepartingSheet(const QString& fileId, const NoteData& base, const NoteData& remote,
                                  const QString& mergedTitle)
{
    bool conflictRaised = false;
    if (const auto live = m_editingLiveSheetJson.constFind(fileId); live != m_editingLiveSheetJson.constEnd()) {
        const std::optional<SheetData> baseSheet = SheetData::fromJSON(base.content);
        const std::optional<SheetData> liveSheet = SheetData::fromJSON(*live);
        const std::optional<SheetData> remoteSheet = SheetData::fromJSON(remote.content);
        if (!baseSheet || !liveSheet || !remoteSheet) {
            warn(QStringLiteral("離場表格快照解析失敗，保留本機內容：") + fileId);
        } else if (*liveSheet == *baseSheet) {
            m_editingLiveSheetJson.insert(fileId, remote.content);
        } else {
            const SheetMergeResult merged = sheetThreeWayMerge(*baseSheet, *liveSheet, *remoteSheet);
            if (merged.keptRemote) {
                // The merge could only give the server's sheet, which holds none of the user's
                // work. The user's sheet stays, and the conflict is put to the user: the edit now
                // builds on the server copy, so saving it unseen would write over that change.
                warn(QStringLiteral("離場表格合併有衝突：") + fileId);
                NoteData local = remote;
                local.item.title = m_editingLiveTitle.value(fileId, base.item.title);
                local.item.tags = m_editingLiveTags.value(fileId, base.item.tags);
                local.content = *live;
                setPendingMergeConflict(MergeConflict{QUuid::createUuid(), fileId, mergedTitle, local, remote, local.content});
                showWarningBanner(PrivateText(ui("Merge conflict in '%1' - please resolve"), {mergedTitle}));
                conflictRaised = true;
            } else if (const std::optional<QString> text = SheetData::toJSON(merged.sheet)) {
                m_editingLiveSheetJson.insert(fileId, *text);
                // The other device's values show; the user's wait in the editor the user comes
                // back to, marked on their cells and one Undo away.
                if (!merged.localBack.isEmpty() || !merged.lines.isEmpty() || !merged.tabs.isEmpty())
                    holdDisplacedSheetValues(fileId, *text, merged);
                if (merged.conflict) {
                    warn(QStringLiteral("離場表格合併有衝突：") + fileId);
                    showWarningBanner(ui("Conflict detected, please resolve manually"));
                } else {
                    info(QStringLiteral("離場表格自動合併成功：") + fileId);
                    showInfoBanner(ui("Content merged automatically"));
                }
            } else {
                warn(QStringLiteral("離場表格合併結果序列化失敗，保留本機內容：") + fileId);
            }
        }
    }
    if (m_editingLiveTitle.contains(fileId)) m_editingLiveTitle.insert(fileId, mergedTitle);
    mergeLiveTags(fileId, base.item.tags, remote.item.tags);
    editStateTouched();
    return conflictRaised;
}
