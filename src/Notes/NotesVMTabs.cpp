// Note tabs and the state of open editors: finding and closing every tab of a file, refreshing
// the data a tab shows, the editing base and live values, and the spreadsheet editing sessions.

#include "Notes/NotesVM.h"

#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DraftMgr.h"
#include "Revisions/ThreeWayMerge.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

using namespace notes;
using K = DetailTabType::Kind;

// Moves the closable tabs of the file to the end, keeps the order of the others and returns how
// many stay. [A, X, B] with X removed becomes [A, B, X] and returns 2; the caller still has to
// drop the tail from that index.
qsizetype tabsPartitionRemovingFile(DetailTabList& tabs, const QString& fileId)
{
    const auto keep = [&](const DetailTabType& t) { return !(isClosableKind(t) && t.itemId() == fileId); };
    return std::stable_partition(tabs.begin(), tabs.end(), keep) - tabs.begin();
}

bool NotesVM::hasNewNoteTab(const QString& uuid) const
{
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()})
        for (const DetailTabType& t : *tabs)
            if (t.kind() == K::newNote && t.newTab()->uuid == uuid) return true;
    return false;
}

// Refreshes the file's first content tab in each pane, and each pane is judged by itself: an edit
// tab on the left does not stop a refresh on the right.
void NotesVM::updateTabData(const QString& fileId, const NoteData& data)
{
    const NoteData prepared = withListShareFields(data);
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = firstContentTab(m_lists.tabs(pane), fileId);
        if (i < 0) continue;
        // Replacing an edit tab with a plain note tab would take the user out of the edit, so it
        // is left as it is.
        if (m_lists.tabs(pane)[i].kind() == K::editNote) {
            info((pane == PaneId::left ? QStringLiteral("分頁編輯中，跳過 updateTabData：")
                                       : QStringLiteral("分屏分頁編輯中，跳過 updateTabData："))
                 + fileId);
            continue;
        }
        // The change is made on a copy and handed to setPaneTabs, so the pane's list is replaced
        // in one step.
        DetailTabList tabs = m_lists.tabs(pane);
        tabs[i] = DetailTabType::note(prepared);
        setPaneTabs(pane, std::move(tabs));
    }
}

void NotesVM::updateEditingBase(const QString& fileId, const NoteData& data)
{
    m_editingBase.insert(fileId, data);
    editStateTouched();
}

// Drops what is held for the edit in one place, so that a later edit of the same file does not
// pick up old text, tags or sheet sessions. A new per-file edit table needs its removal here too.
void NotesVM::endEditing(const QString& fileId)
{
    m_editingFileIds.remove(fileId);
    m_editingBase.remove(fileId);
    m_editingHasChanges.remove(fileId);
    m_editingLiveTitle.remove(fileId);
    m_editingLiveContent.remove(fileId);
    m_editingLiveTags.remove(fileId);
    m_editingLiveSheetJson.remove(fileId);
    m_sheetEditSessions.remove(fileId);
    m_mountedSheetEditSessionIds.remove(fileId);
    m_editingOtherTitles.remove(fileId);
    setChainRecoveryEntry(fileId, std::nullopt);
    // The number is raised, not removed, so a later edit of this file does not start again at a
    // number already used.
    bumpChainRecoveryGen(fileId);
    forgetDeletedEdit(fileId);
    // The draft of a file in m_absentKeptDrafts outlives the edit. For other files it is deleted
    // if a draft key can be made.
    if (!m_absentKeptDrafts.contains(fileId))
        if (const std::optional<QString> key = editDraftKey(fileId)) drafts().deleteDraft(*key);
    editStateTouched();
}

void NotesVM::settleOtherTitle(const QString& fileId)
{
    if (m_editingOtherTitles.remove(fileId)) editStateTouched();
}

// Clears only the live values and sheet sessions; the editing base, the editing mark and the
// stored draft stay.
void NotesVM::clearEditingLiveState(const QString& key)
{
    m_editingLiveTitle.remove(key);
    m_editingLiveContent.remove(key);
    m_editingLiveTags.remove(key);
    m_editingLiveSheetJson.remove(key);
    m_sheetEditSessions.remove(key);
    m_mountedSheetEditSessionIds.remove(key);
}

// Returns the session already stored under the key, and content is then ignored. Without a key,
// each call makes a new session that is not stored, so the caller's pointer is what keeps it
// alive.
std::shared_ptr<SheetEditVM> NotesVM::sheetEditSession(const std::optional<QString>& key,
                                                       const std::optional<QString>& fileId,
                                                       const std::optional<QString>& content)
{
    if (key)
        if (const auto it = m_sheetEditSessions.constFind(*key); it != m_sheetEditSessions.cend()) return *it;
    std::shared_ptr<SheetEditVM> session =
        content ? std::make_shared<SheetEditVM>(*content, fileId) : std::make_shared<SheetEditVM>(fileId);
    if (key) m_sheetEditSessions.insert(*key, session);
    return session;
}

void NotesVM::holdDisplacedSheetValues(const QString& fileId, const QString& mergedJson, const SheetMergeResult& merged)
{
    // The session the editor attaches to when it is shown; made from the merged sheet as the
    // editor would make it, unless the editor has made it already.
    sheetEditSession(fileId, fileId, mergedJson)->holdDisplaced(merged);
}

// Returns true only if the remote sheet went into a stored session that no editor has mounted. On
// false nothing was changed, also when the JSON does not parse.
bool NotesVM::applyRemoteSheetToSession(const QString& fileId, const QString& json)
{
    if (m_mountedSheetEditSessionIds.contains(fileId)) return false;
    const auto it = m_sheetEditSessions.constFind(fileId);
    if (it == m_sheetEditSessions.cend()) return false;
    const std::optional<SheetData> remote = SheetData::fromJSON(json);
    if (!remote) return false;
    (*it)->applyRemote(*remote);
    // The live JSON is taken from the session after the update, not from the remote text, so that
    // both hold the same sheet.
    if (const std::optional<QString> text = SheetData::toJSON((*it)->sheet())) m_editingLiveSheetJson.insert(fileId, *text);
    return true;
}

// Does nothing without live tags. With base [a], live [a, b] and remote [a, c], both b and c are
// kept.
void NotesVM::mergeLiveTags(const QString& fileId, const QStringList& baseTags, const QStringList& remoteTags)
{
    if (const auto live = m_editingLiveTags.find(fileId); live != m_editingLiveTags.end())
        *live = ThreeWayMerge::mergeTags(baseTags, *live, remoteTags);
}

// An empty entry clears the state. Clearing a file that has none returns early, so endEditing does
// not send a signal for files without a recovery.
void NotesVM::setChainRecoveryEntry(const QString& fileId, std::optional<NoteChainRecoveryState> entry)
{
    if (entry) m_chainRecovery.insert(fileId, *entry);
    else if (!m_chainRecovery.remove(fileId)) return;
    Q_EMIT chainRecoveryChanged();
}

// A file without a number counts as 0, so its first bump stores 1. Work that remembered an earlier
// number can tell that it is out of date.
void NotesVM::bumpChainRecoveryGen(const QString& fileId)
{
    m_chainRecoveryGen.insert(fileId, m_chainRecoveryGen.value(fileId, 0) + 1);
}
