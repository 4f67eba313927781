// The password tabs of both detail panes: opening, loading into a detail, edit or error tab,
// retrying, closing when a password goes away, domain-group tabs, new-password tabs with the
// routing after a save, and the saved tabs with their restore.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Passwords/PswdsVMParts.h"
#include "Records/DraftMgr.h"
#include "Records/UnlockMgr.h"

#include <QPointer>

using namespace pswds;

namespace {

// A group tab's id is this prefix plus the root domain, so example.com gives
// pswdgroup_example.com. Group tabs are found and selected by that string, so it must equal the id
// that DetailTabType::pswdGroup gives its tab.
const QString kGroupTabPrefix = QStringLiteral("pswdgroup_");

// The restore loops dereference rootDomain without a test of their own once this returns true, so
// the presence check has to stay here. A group record with a missing or empty domain falls through
// and is looked up by its fileId like a password.
bool isGroupRecord(const TabStateMgr::SavedTab& r)
{
    return r.fileType == QLatin1String("pswdgroup") && r.rootDomain && !r.rootDomain->isEmpty();
}

}  // namespace

// ---- opening and loading --------------------------------------------------------------------------

void PswdsVM::openGroupTab(const QString& rootDomain)
{
    const QString tabId = kGroupTabPrefix + rootDomain;
    // Only the left pane is searched, and a group already open there is selected again instead of
    // added twice.
    if (indexOfTab(detailTabs(), tabId) >= 0) {
        setPaneSelection(PaneId::left, tabId);
        return;
    }
    DetailTabList tabs = detailTabs();
    tabs << DetailTabType::pswdGroup(rootDomain);
    setPaneTabs(PaneId::left, std::move(tabs));
    setPaneSelection(PaneId::left, tabId);
    postTabStateChanged();
}

// ---- new-password tabs and routing after a save --------------------------------------------------

void PswdsVM::openNewPswdTab(PaneId pane)
{
    // The right pane is taken only while it already has tabs; otherwise the tab goes to the left.
    // The overload with prefill texts has no such fallback.
    const PaneId target = pane == PaneId::right && !splitTabs().isEmpty() ? PaneId::right : PaneId::left;
    const DetailTabType tab = DetailTabType::newPswd(NewTabState::fresh());
    DetailTabList tabs = m_lists.tabs(target);
    tabs << tab;
    setPaneTabs(target, std::move(tabs));
    setPaneSelection(target, tab.id());
    postTabStateChanged();
}

void PswdsVM::openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, PaneId pane)
{
    // From a domain group: the split pane when asked, opening it if it is not shown yet.
    const DetailTabType tab = DetailTabType::newPswd(NewTabState::fresh(false, prefillTitle, prefillUrl));
    DetailTabList tabs = m_lists.tabs(pane);
    tabs << tab;
    setPaneTabs(pane, std::move(tabs));
    setPaneSelection(pane, tab.id());
    postTabStateChanged();
}

void PswdsVM::openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit)
{
    // With both texts empty, inSplit is only a wish, because the plain overload falls back to the
    // left when the split is empty. One text is enough to reach the right pane in any case.
    const PaneId pane = inSplit ? PaneId::right : PaneId::left;
    if (prefillTitle.isEmpty() && prefillUrl.isEmpty()) openNewPswdTab(pane);
    else openNewPswdTab(prefillTitle, prefillUrl, pane);
}

void PswdsVM::convertNewPswdToDetail(const QString& uuid, const PswdData& data)
{
    // Gives the pane and the index of the new-password tab. If that tab is no longer open, nothing
    // is changed.
    const auto at = findNewTab(uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    // Replacing the entry in place keeps the tab's position. Its id changes with its kind, so the
    // selection has to move to the new id below.
    tabs[at->second] = DetailTabType::pswd(data);
    setPaneTabs(at->first, std::move(tabs));
    setPaneSelection(at->first, QStringLiteral("password_") + data.item.id);
}

void PswdsVM::closeEditTab(const QString& fileId)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = itemcore::findTab(tabs, [&](const DetailTabType& t) { return t.kind() == K::editPswd && t.itemId() == fileId; });
        if (i < 0) continue;
        // Copied before removeAt, after which the index means the next tab or lies past the end.
        const QString closedId = tabs[i].id();
        tabs.removeAt(i);
        // This and wasSelected are read before the list is moved into the pane. With tabs A, B and
        // C, closing a selected B selects A, while a selected C is left alone. Closing the last
        // tab clears the selection.
        const std::optional<QString> first = tabs.isEmpty() ? std::nullopt : std::optional<QString>(tabs.first().id());
        const bool wasSelected = m_lists.selectedTabId(pane) == std::optional<QString>(closedId);
        setPaneTabs(pane, std::move(tabs));
        if (wasSelected) setPaneSelection(pane, first);
    }
    postTabStateChanged();
}

void PswdsVM::routeAfterSave(const std::optional<QString>& newTabUuid, const PswdData& data)
{
    const QString key = groupKey(data.item);
    // A password alone in its group is shown in a tab of its own. From two entries on, the new or
    // edit tab is closed and the group opens in the left pane, whichever pane the save came from.
    if (pswdsInGroup(key).size() < 2) {
        if (newTabUuid) convertNewPswdToDetail(*newTabUuid, data);
        else convertEditToDetail(data);
        return;
    }
    if (newTabUuid) {
        closeNewPswdTab(*newTabUuid);
    } else {
        // closeEditTab removes only the tabs, so the edit itself has to be ended separately.
        closeEditTab(data.item.id);
        endEditing(data.item.id);
    }
    openGroupTab(key);
}

// ---- saved tabs ---------------------------------------------------------------------------------

QList<PswdsVM::SavedTab> PswdsVM::savedTabs(const DetailTabList& tabs) const
{
    // The set marks passwords whose edit is still being restored, which for now have only a
    // loading tab.
    return TabStateMgr::savedTabs(tabs, true, m_restoringEditFileIds);
}

QList<PswdsVM::SavedTab> PswdsVM::savedDetailTabs() const
{
    return savedTabs(detailTabs());
}

QList<PswdsVM::SavedTab> PswdsVM::savedSplitTabs() const
{
    return savedTabs(splitTabs());
}

bool PswdsVM::restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    // False means nothing was opened and the records are still to be restored. Going on before the
    // first list load could make a listed password look deleted, and the last branch of the loop
    // would then drop its draft.
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        if (isGroupRecord(r)) {
            if (!pswdsInGroup(*r.rootDomain).isEmpty()) openGroupTab(*r.rootDomain);
        } else if (firstListed(r.fileId)) {
            openPswd(r.fileId, r.isEditing);
        } else if (r.isEditing) {
            // The password was deleted elsewhere: its unsaved edit has nothing left to apply to.
            if (const std::optional<QString> key = editDraftKey(r.fileId)) drafts().deleteDraft(*key);
        }
    }
    // Done last because openGroupTab moves the selection with each group it opens. A saved id
    // whose tab did not come back is ignored.
    if (selectedId && indexOfTab(detailTabs(), *selectedId) >= 0) setPaneSelection(PaneId::left, *selectedId);
    return true;
}

bool PswdsVM::restoreSplitTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        if (isGroupRecord(r)) {
            const QString tabId = kGroupTabPrefix + *r.rootDomain;
            // A group with no passwords left is skipped, and so is one open in either pane. The
            // left tabs must be restored first for this to work, since openGroupTab does not look
            // into the split.
            if (pswdsInGroup(*r.rootDomain).isEmpty() || indexOfTab(detailTabs(), tabId) >= 0 ||
                indexOfTab(splitTabs(), tabId) >= 0)
                continue;
            DetailTabList tabs = splitTabs();
            tabs << DetailTabType::pswdGroup(*r.rootDomain);
            setPaneTabs(PaneId::right, std::move(tabs));
            postTabStateChanged();
            continue;
        }
        const std::optional<PswdItem> item = firstListed(r.fileId);
        if (!item) continue;
        // A password is never restored into both panes.
        if (firstShownFileTab(splitTabs(), r.fileId) >= 0 || firstShownFileTab(detailTabs(), r.fileId) >= 0) continue;
        if (r.isEditing) {
            // Marked before the loading tab goes in, so that tab state saved from then on already
            // counts the password as being edited.
            m_restoringEditFileIds.insert(r.fileId);
            Q_EMIT tabStateChanged();
        }
        DetailTabList tabs = splitTabs();
        tabs << DetailTabType::loadingPswd(*item);
        setPaneTabs(PaneId::right, std::move(tabs));
        postTabStateChanged();
        startTabLoad(r.fileId, *item);
    }
    // The loop itself selects nothing, so the saved selection is applied here, and only if its tab
    // is in the pane.
    if (selectedId && indexOfTab(splitTabs(), *selectedId) >= 0) setPaneSelection(PaneId::right, *selectedId);
    return true;
}

// ---- what the detail panes call -----------------------------------------------------------------

std::optional<PswdItem> PswdsVM::listedPswd(const QString& fileId) const
{
    return firstListed(fileId);
}

bool PswdsVM::isGroupLoading(const QString& rootDomain) const
{
    return m_groupLoadingDomains.contains(rootDomain);
}
