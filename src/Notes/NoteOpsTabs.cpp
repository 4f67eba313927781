// How a note gets into a tab and how its tab changes kind: opening (a loading tab and its fetch),
// resolving the loading tab into a view, edit or error tab, retrying, the saved tabs of both
// panes and their restore at start; new-note tabs, the move between view and edit tabs after a
// save or a cancel, and the merge of a server change into a spreadsheet edit whose editor is off
// screen.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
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

template <class Pred>
qsizetype findTab(const DetailTabList& tabs, Pred pred)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (pred(tabs[i])) return i;
    return -1;
}

// The pane and position of the new-note tab with that uuid (the left pane first).
std::optional<std::pair<PaneId, qsizetype>> findNewNoteTab(const DetailTabLists& lists, const QString& uuid)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = findTab(lists.tabs(pane), [&](const DetailTabType& t) {
            return t.kind() == K::newNote && t.newTab()->uuid == uuid;
        });
        if (i >= 0) return std::make_pair(pane, i);
    }
    return std::nullopt;
}

// The file id a saved selection names: its "note_" prefix taken off once, at the start only.
QString fileIdOfSavedSelection(const QString& tabId)
{
    return tabId.startsWith(kNoteTabPrefix) ? tabId.mid(kNoteTabPrefix.size()) : tabId;
}

}  // namespace

// ---- opening and loading ------------------------------------------------------------------------

void NotesVM::openNote(const QString& fileId, bool restoreEditing)
{
    if (restoreEditing && !m_restoringEditFileIds.contains(fileId)) {
        m_restoringEditFileIds.insert(fileId);
        Q_EMIT tabStateChanged();
    }
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = firstContentTab(m_lists.tabs(pane), fileId);
        if (i < 0) continue;
        setPaneSelection(pane, m_lists.tabs(pane)[i].id());
        return;
    }
    const std::optional<NoteItem> item = listedNote(fileId);
    if (!item) {
        warn(QStringLiteral("無法開啟分頁：找不到筆記 ") + fileId);
        return;
    }
    const DetailTabType tab = DetailTabType::loadingNote(*item);
    DetailTabList tabs = detailTabs();
    tabs << tab;
    setPaneTabs(PaneId::left, std::move(tabs));
    setPaneSelection(PaneId::left, tab.id());
    startTabLoad(fileId, *item);
    postTabStateChanged();
}

void NotesVM::startTabLoad(const QString& fileId, const NoteItem& item)
{
    const TabLoad load{++m_tabLoadSeq, CancelToken()};
    m_pendingFetchTasks.insert(fileId, load);
    [](QPointer<NotesVM> self, QString fileId, NoteItem item, TabLoad load) -> QCoro::Task<void> {
        std::optional<NoteData> data;
        if (self) data = co_await self->loadNoteData(fileId);
        // A load cancelled by its tab's close, a retry or the end of the sign-in leaves the tabs
        // as they are now: nothing of an ended sign-in reaches the next one.
        if (!self || load.cancel.isCancelled()) co_return;
        if (const auto it = self->m_pendingFetchTasks.constFind(fileId);
            it != self->m_pendingFetchTasks.constEnd() && it->id == load.id)
            self->m_pendingFetchTasks.erase(it);
        self->resolveLoadingTab(fileId, item, data);
    }(QPointer<NotesVM>(this), fileId, item, load);
}

void NotesVM::resolveLoadingTab(const QString& fileId, const NoteItem& item, const std::optional<NoteData>& data)
{
    removePendingFetchTask(fileId);
    const auto isLoadingTab = [&](const DetailTabType& t) {
        return (t.kind() == K::loadingPswd || t.kind() == K::loadingNote) && t.itemId() == fileId;
    };
    const qsizetype left = findTab(detailTabs(), isLoadingTab);
    const qsizetype right = findTab(splitTabs(), isLoadingTab);
    if (left < 0 && right < 0) return;

    std::optional<DetailTabType> replacement;
    if (!data) {
        std::optional<NoteItem> current = listedNote(fileId);
        if (!current && !m_hasLoadedListOnce) current = item;
        if (current) replacement = DetailTabType::errorNote(*current, ui("Failed to load note"));
    } else {
        const NoteData shown = withListShareFields(*data);
        if (!m_restoringEditFileIds.contains(fileId)) {
            replacement = DetailTabType::note(shown);
        } else if (shown.item.sharePerm == std::optional<QString>(QStringLiteral("r"))) {
            m_restoringEditFileIds.remove(fileId);
            replacement = DetailTabType::note(shown);
        } else if (unlock().isUnlocked()) {
            m_restoringEditFileIds.remove(fileId);
            replacement = DetailTabType::editNote(restoreEditDraft(shown));
        } else {
            replacement =
                DetailTabType::errorNote(shown.item, ui("Authorization failed. Please ensure your Safe device is online."));
        }
    }
    if (!replacement) {
        // The note has left the list; an unsaved edit of it stays stored all the same.
        m_restoringEditFileIds.remove(fileId);
        closeTabsKeepingDraft(fileId, item.shareId);
    } else {
        const PaneId pane = left >= 0 ? PaneId::left : PaneId::right;
        DetailTabList tabs = m_lists.tabs(pane);
        tabs[left >= 0 ? left : right] = *replacement;
        setPaneTabs(pane, std::move(tabs));
    }
    // The restore mark of the file may have gone with it.
    Q_EMIT tabStateChanged();
    postTabStateChanged();
}

void NotesVM::retryTab(const QString& fileId)
{
    unlock().retryIfFailed();
    const auto isErrorTab = [&](const DetailTabType& t) {
        return (t.kind() == K::errorPswd || t.kind() == K::errorNote) && t.itemId() == fileId;
    };
    PaneId pane = PaneId::left;
    qsizetype at = findTab(detailTabs(), isErrorTab);
    if (at < 0) {
        pane = PaneId::right;
        at = findTab(splitTabs(), isErrorTab);
    }
    if (at < 0) {
        warn(QStringLiteral("無法重試：找不到錯誤分頁 ") + fileId);
        return;
    }
    const std::optional<NoteItem> item = listedNote(fileId);
    if (!item) {
        warn(QStringLiteral("無法重試：找不到筆記 ") + fileId);
        return;
    }
    if (m_pendingFetchTasks.contains(fileId)) m_pendingFetchTasks.take(fileId).cancel.cancel();
    DetailTabList tabs = m_lists.tabs(pane);
    tabs[at] = DetailTabType::loadingNote(*item);
    setPaneTabs(pane, std::move(tabs));
    postTabStateChanged();
    startTabLoad(fileId, *item);
}

void NotesVM::retryFailedRestoredEditTabs()
{
    if (!unlock().isUnlocked()) return;
    QStringList retry;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if ((t.kind() == K::errorPswd || t.kind() == K::errorNote) && m_restoringEditFileIds.contains(t.itemId())
                && !retry.contains(t.itemId()))
                retry << t.itemId();
        }
    }
    for (const QString& fileId : std::as_const(retry)) retryTab(fileId);
}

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

void NotesVM::updateNewNoteTab(const QString& uuid, const std::optional<QString>& title,
                               const std::optional<bool>& hasUnsavedChanges)
{
    const auto at = findNewNoteTab(m_lists, uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    NewTabState state = *tabs[at->second].newTab();
    if (title) state.title = *title;
    if (hasUnsavedChanges) state.hasUnsavedChanges = *hasUnsavedChanges;
    tabs[at->second] = DetailTabType::newNote(state);
    setPaneTabs(at->first, std::move(tabs));
}

void NotesVM::closeNewNoteTab(const QString& uuid)
{
    const auto at = findNewNoteTab(m_lists, uuid);
    if (!at) return;
    const auto [pane, i] = *at;
    DetailTabList tabs = m_lists.tabs(pane);
    tabs.removeAt(i);
    std::optional<QString> next;
    if (i < tabs.size()) next = tabs[i].id();
    else if (!tabs.isEmpty()) next = tabs.last().id();
    setPaneTabs(pane, std::move(tabs));
    setPaneSelection(pane, next);
    clearEditingLiveState(uuid);
    postTabStateChanged();
}

void NotesVM::convertNewNoteToDetail(const QString& uuid, const NoteData& data)
{
    const auto at = findNewNoteTab(m_lists, uuid);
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

void NotesVM::convertEditToDetail(const NoteData& data)
{
    const NoteData shown = withListShareFields(data);
    bool converted = false;
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i =
            findTab(tabs, [&](const DetailTabType& t) { return t.kind() == K::editNote && t.itemId() == data.item.id; });
        if (i < 0) continue;
        tabs[i] = DetailTabType::note(shown);
        setPaneTabs(pane, std::move(tabs));
        converted = true;
    }
    if (converted) endEditing(data.item.id);
}

void NotesVM::switchTabToEdit(const QString& fileId, const NoteData& data)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = firstContentTab(tabs, fileId);
        if (i < 0) continue;
        tabs[i] = DetailTabType::editNote(data);
        setPaneTabs(pane, std::move(tabs));
    }
}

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
                showWarningBanner(ui("Merge conflict in '%1' - please resolve").arg(mergedTitle));
                conflictRaised = true;
            } else if (const std::optional<QString> text = SheetData::toJSON(merged.sheet)) {
                m_editingLiveSheetJson.insert(fileId, *text);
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
    if (const auto tags = m_editingLiveTags.constFind(fileId); tags != m_editingLiveTags.constEnd() && *tags == base.item.tags)
        m_editingLiveTags.insert(fileId, remote.item.tags);
    editStateTouched();
    return conflictRaised;
}
