/*
 * Tabs are kept as one list per pane, and a change copies that list, alters the copy and hands it
 * back through setPaneTabs. Opening or retrying puts a loading tab in place before startTabLoad
 * runs; when the data arrives, applyLoadResult looks for that tab again and replaces it. Pending
 * loads, restore marks, edit bases, deleted edits and kept drafts are tracked by file id and
 * shared by these methods. An item deleted elsewhere keeps its edit tab until the user keeps or
 * discards the text, while a vanished share closes its tabs and marks the draft as kept. Writes to
 * shared items are checked against the list, with one reload if the item is missing from it.
 */
#pragma once

// The item tabs of both detail panes: opening (a loading tab and its fetch), resolving the loading
// tab into a view, edit or error tab, retrying, closing every tab of a file, the moves between
// view and edit tabs; the sharing fields shown in tabs, what a vanished share closes, and the
// permission check before writing an item shared with the user. Included by ItemVMCore.h.

#include "Items/ItemVMCore.h"

// An item already open in either pane is selected and not loaded again; otherwise a loading tab is
// added to the left pane. The restore mark is set first because applyLoadResult reads it to decide
// between a view and an edit tab.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::openItem(const QString& fileId, bool restoreEditing)
{
    if (restoreEditing && !m_restoringEditFileIds.contains(fileId)) {
        m_restoringEditFileIds.insert(fileId);
        Q_EMIT this->tabStateChanged();
    }
    // The left pane is searched first, so a file open in both panes is selected on the left.
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = itemcore::firstContentTab(m_lists.tabs(pane), fileId);
        if (i < 0) continue;
        setPaneSelection(pane, m_lists.tabs(pane)[i].id());
        return;
    }
    const std::optional<Item> item = listedItem(fileId);
    if (!item) {
        warn(Kind::openNotListedLog + fileId);
        return;
    }
    const DetailTabType tab = Kind::loadingTab(*item);
    DetailTabList tabs = detailTabs();
    tabs << tab;
    setPaneTabs(PaneId::left, std::move(tabs));
    // Selected only once the pane holds the tab, so that the selection names a tab that exists.
    setPaneSelection(PaneId::left, tab.id());
    // Started after the loading tab is in place: the coroutine runs at once, and a load that ends
    // without waiting would otherwise find no tab to resolve.
    startTabLoad(fileId, *item);
    postTabStateChanged();
}

// Each load gets its own number, and a later load of the same file takes over the entry in
// m_pendingFetchTasks. The number lets a finishing load tell whether the entry is still its own.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::startTabLoad(const QString& fileId, const Item& item)
{
    const TabLoad load{++m_tabLoadSeq, CancelToken()};
    m_pendingFetchTasks.insert(fileId, load);
    [](QPointer<VM> self, QString fileId, Item item, TabLoad load) -> QCoro::Task<void> {
        std::optional<Data> data;
        // The load's token is not handed on, because the fetch may be shared with other callers.
        // Cancelling the token makes this tab ignore the result; the fetch itself goes on.
        if (self) data = co_await self->loadData(fileId);
        // A load cancelled by its tab's close, a retry or the end of the sign-in leaves the tabs
        // as they are now: nothing of an ended sign-in reaches the next one.
        if (!self || load.cancel.isCancelled()) co_return;
        // If load 3 ends after load 4 has registered for the same file, the ids differ and the
        // entry of load 4 stays.
        if (const auto it = self->m_pendingFetchTasks.constFind(fileId);
            it != self->m_pendingFetchTasks.constEnd() && it->id == load.id)
            self->m_pendingFetchTasks.erase(it);
        // A kind with this flag clears the file's entry whichever load it belongs to.
        if (Kind::tabLoadEndDropsAnyPendingFetch) self->removePendingFetchTask(fileId);
        self->applyLoadResult(fileId, item, data);
    }(QPointer<VM>(&vm()), fileId, item, load);
}

// Both panes are searched at the end of the load, since the tab may have moved or closed
// meanwhile; with no loading tab left the result is dropped and the restore mark stays untouched.
// One tab is replaced per call, the left one if both panes have one.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::applyLoadResult(const QString& fileId, const Item& item, const std::optional<Data>& data)
{
    const auto isLoadingTab = [&](const DetailTabType& t) {
        return (t.kind() == DetailTabType::Kind::loadingPswd || t.kind() == DetailTabType::Kind::loadingNote)
               && t.itemId() == fileId;
    };
    const qsizetype left = itemcore::findTab(detailTabs(), isLoadingTab);
    const qsizetype right = itemcore::findTab(splitTabs(), isLoadingTab);
    if (left < 0 && right < 0) return;

    std::optional<DetailTabType> replacement;
    if (!data) {
        // After a failure, a listed item gets an error tab. An item missing from a list that has
        // loaded is taken as gone and its tabs close; before the first list has loaded, its
        // absence says nothing, and the item the load began with is used.
        std::optional<Item> current = listedItem(fileId);
        if (!current && !m_hasLoadedListOnce) current = item;
        if (current) replacement = Kind::errorTab(*current, ui(Kind::loadFailedTabMessage));
    } else {
        const Data shown = withListShareFields(*data);
        // Without a restore mark the data is simply shown. With one, a read-only share falls back
        // to a view and an unlocked session gets the edit tab with its draft; both use up the
        // mark.
        if (!m_restoringEditFileIds.contains(fileId)) {
            replacement = Kind::viewTab(shown);
        } else if (shown.item.sharePerm == std::optional<QString>(QStringLiteral("r"))) {
            m_restoringEditFileIds.remove(fileId);
            replacement = Kind::viewTab(shown);
        } else if (unlock().isUnlocked()) {
            m_restoringEditFileIds.remove(fileId);
            replacement = Kind::editTab(vm().restoreEditDraft(shown));
        } else {
            // The mark is left in place here, so that retryFailedRestoredEditTabs can find this
            // tab once unlocking succeeds and still restore the edit.
            replacement = Kind::errorTab(shown.item, ui("Authorization failed. Please ensure your Safe device is online."));
        }
    }
    if (!replacement) {
        // The item has left the list; where the kind keeps drafts, an unsaved edit of it stays.
        m_restoringEditFileIds.remove(fileId);
        // The optional holds a value even when the item has no share id, so closeTabs takes the
        // path that keeps the draft.
        if (Kind::keepsDraftOnUnstatedRemoval) vm().closeTabs(fileId, item.shareId.value_or(QString()));
        else vm().closeTabs(fileId);
    } else {
        // Pane and index are chosen by the same test, because the index is valid only in the list
        // it was found in.
        const PaneId pane = left >= 0 ? PaneId::left : PaneId::right;
        DetailTabList tabs = m_lists.tabs(pane);
        tabs[left >= 0 ? left : right] = *replacement;
        setPaneTabs(pane, std::move(tabs));
    }
    // The restore mark of the file may have gone with it.
    Q_EMIT this->tabStateChanged();
    postTabStateChanged();
}

// Puts a loading tab in the place of the error tab and starts a new load. It needs both an error
// tab of the file, searched on the left first, and a listed item to build from; if either is
// missing, the tabs stay as they are.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::retryTab(const QString& fileId)
{
    unlock().retryIfFailed();
    const auto isErrorTab = [&](const DetailTabType& t) {
        return (t.kind() == DetailTabType::Kind::errorPswd || t.kind() == DetailTabType::Kind::errorNote)
               && t.itemId() == fileId;
    };
    PaneId pane = PaneId::left;
    qsizetype at = itemcore::findTab(detailTabs(), isErrorTab);
    if (at < 0) {
        pane = PaneId::right;
        at = itemcore::findTab(splitTabs(), isErrorTab);
    }
    if (at < 0) {
        warn(Kind::retryNoErrorTabLog + fileId);
        return;
    }
    const std::optional<Item> item = listedItem(fileId);
    if (!item) {
        warn(Kind::retryNotListedLog + fileId);
        return;
    }
    // An earlier load that still runs is cancelled first, or its late result could resolve the new
    // loading tab.
    if (m_pendingFetchTasks.contains(fileId)) m_pendingFetchTasks.take(fileId).cancel.cancel();
    DetailTabList tabs = m_lists.tabs(pane);
    tabs[at] = Kind::loadingTab(*item);
    setPaneTabs(pane, std::move(tabs));
    postTabStateChanged();
    startTabLoad(fileId, *item);
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::retryFailedRestoredEditTabs()
{
    if (!unlock().isUnlocked()) return;
    // The ids are gathered before any retry, because retryTab replaces the tab lists that the
    // loops walk through. A file with error tabs in both panes is taken once.
    QStringList retry;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if ((t.kind() == DetailTabType::Kind::errorPswd || t.kind() == DetailTabType::Kind::errorNote)
                && m_restoringEditFileIds.contains(t.itemId()) && !retry.contains(t.itemId()))
                retry << t.itemId();
        }
    }
    for (const QString& fileId : std::as_const(retry)) retryTab(fileId);
}

// An engaged keepDraftShareId asks for the unsaved draft to outlive the tabs; without it the item
// counts as deleted. Edit tabs close in both cases, and the editing state ends only if a pane held
// the file.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::closeTabs(const QString& fileId, const std::optional<QString>& keepDraftShareId)
{
    // Where the kind does not tie the mark to a closed tab, a kept share id is recorded first.
    if (!Kind::marksKeptDraftOnlyWhenClosed && keepDraftShareId) m_absentKeptDrafts.insert(fileId, *keepDraftShareId);
    const bool closedAny = removeFileTabs(fileId, false);
    // Closing without a share id is a deletion the server confirmed: a draft kept earlier goes
    // with the item, here or at the next pruning of drafts.
    if (Kind::marksKeptDraftOnlyWhenClosed && !keepDraftShareId) m_absentKeptDrafts.remove(fileId);
    if (!closedAny) return;
    // The draft is marked as kept only when a tab of the file closed here: a mark left by a close
    // that closed nothing would spare the draft from a later confirmed deletion.
    if (Kind::marksKeptDraftOnlyWhenClosed && keepDraftShareId) m_absentKeptDrafts.insert(fileId, *keepDraftShareId);
    vm().endEditing(fileId);
    postTabStateChanged();
}

// Returns whether a pane held the file, which can be true although keepEdits spared its only tab.
// Selection in a pane moves only when the selected tab was among those closed.
template <class VM, class Kind>
bool ItemVMCore<VM, Kind>::removeFileTabs(const QString& fileId, bool keepEdits)
{
    bool heldAny = false;
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        if (!tabsContainFile(tabs, fileId)) continue;
        // The ids are collected during removal because the selection is stored by tab id, which
        // could not be matched once the tabs are gone.
        QSet<QString> closedIds;
        tabs.removeIf([&](const DetailTabType& t) {
            if (!isClosableKind(t) || t.itemId() != fileId || (keepEdits && t.kind() == Kind::editKind)) return false;
            closedIds.insert(t.id());
            return true;
        });
        heldAny = true;
        if (closedIds.isEmpty()) continue;
        const std::optional<QString> selected = m_lists.selectedTabId(pane);
        const bool moveSelection = selected && closedIds.contains(*selected);
        // Taken before the list is moved away. An emptied pane gives nullopt, which clears its
        // selection.
        const std::optional<QString> first = tabs.isEmpty() ? std::nullopt : std::optional<QString>(tabs.first().id());
        setPaneTabs(pane, std::move(tabs));
        if (moveSelection) setPaneSelection(pane, first);
    }
    return heldAny;
}

// ---- edits of items deleted elsewhere ---------------------------------------------------------

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::closeTabsOfDeleted(const QString& fileId)
{
    // Without an edit there is nothing of the user's to save, so the tabs close as for any
    // confirmed deletion. With one, the other tabs close and the file enters m_deletedEdits until
    // the user decides.
    if (!hasEditTab(fileId)) {
        vm().closeTabs(fileId);
        return;
    }
    // The banner takes the first title that is not blank among the edit tabs, left pane first.
    QString title;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()})
        for (const DetailTabType& t : *tabs)
            if (const Data* d = t.kind() == Kind::editKind && t.itemId() == fileId ? Kind::dataOf(t) : nullptr; d && title.isEmpty())
                title = d->item.title;
    removeFileTabs(fileId, true);
    // The same deletion can be reported more than once, for example by a push and then by a list.
    // The tabs are brought up to date each time, but the warning appears only the first time.
    const bool known = m_deletedEdits.contains(fileId);
    if (!known) m_deletedEdits.insert(fileId, false);
    Q_EMIT this->tabStateChanged();
    postTabStateChanged();
    if (known) return;
    warn(QStringLiteral("編輯中的項目已被其他裝置刪除，保留編輯內容：") + fileId);
    showWarningBanner(PrivateText(ui("'%1' was deleted on another device"), {title}));
}

// Acts only in the waiting state, so a second request while the text is already being saved does
// not create a second item.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::keepDeletedEdit(const QString& fileId)
{
    if (deletedEditState(fileId) != State::waiting) return;
    [](QPointer<VM> self, QString fileId) -> QCoro::Task<void> {
        if (self) co_await self->keepDeletedEditAsNew(fileId);
    }(QPointer<VM>(&vm()), fileId);
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::discardDeletedEdit(const QString& fileId)
{
    // Not while its text is being kept: the new item would show nowhere.
    if (deletedEditState(fileId) != State::waiting) return;
    info(QStringLiteral("捨棄已被其他裝置刪除之項目的編輯：") + fileId);
    vm().closeTabs(fileId);
    // closeTabs returns before ending the edit when no pane held the file. An entry still present
    // here is therefore ended directly.
    if (m_deletedEdits.contains(fileId)) vm().endEditing(fileId);
}

// Awaits the creation of a new item from the edit's text. The keeping mark is on during the wait,
// which blocks a discard or a second keep, and comes off on success and failure alike.
template <class VM, class Kind>
QCoro::Task<void> ItemVMCore<VM, Kind>::keepDeletedEditAs(QString fileId, QCoro::Task<std::optional<Data>> create)
{
    QPointer<VM> self(&vm());
    setKeepingDeletedEdit(fileId, true);
    const std::optional<Data> created = co_await std::move(create);
    if (!self) co_return;
    setKeepingDeletedEdit(fileId, false);
    // A failed creation leaves the edit tab and its entry as they were, so the user can try again
    // or discard.
    if (!created) co_return;
    info(QStringLiteral("已將被其他裝置刪除之項目的編輯存為新項目：") + fileId + QStringLiteral(" → ") + created->item.id);
    // Let go meanwhile: the new item is listed, and nothing shows it.
    if (m_deletedEdits.contains(fileId)) showKeptDeletedEdit(fileId, *created);
}

// The edit tab is replaced at the same position in each pane that has one, and only then does
// editing of the old file end.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::showKeptDeletedEdit(const QString& fileId, const Data& created)
{
    const DetailTabType shown = Kind::viewTab(withListShareFields(created));
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = itemcore::findTab(
            tabs, [&](const DetailTabType& t) { return t.kind() == Kind::editKind && t.itemId() == fileId; });
        if (i < 0) continue;
        // Noted before the replacement: the new tab has an id of its own, so a selected tab must
        // be selected again under it.
        const bool selected = m_lists.selectedTabId(pane) == std::optional<QString>(tabs[i].id());
        tabs[i] = shown;
        setPaneTabs(pane, std::move(tabs));
        if (selected) setPaneSelection(pane, shown.id());
    }
    vm().endEditing(fileId);
    postTabStateChanged();
}

// ---- new-item tabs ------------------------------------------------------------------------------

template <class VM, class Kind>
std::optional<std::pair<PaneId, qsizetype>> ItemVMCore<VM, Kind>::findNewTab(const QString& uuid) const
{
    // The index holds only until that pane's list changes, so callers use it at once. newTab() is
    // read only after the kind has been tested.
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = itemcore::findTab(m_lists.tabs(pane), [&](const DetailTabType& t) {
            return t.kind() == Kind::newKind && t.newTab()->uuid == uuid;
        });
        if (i >= 0) return std::make_pair(pane, i);
    }
    return std::nullopt;
}

// A nullopt argument leaves its field alone: passing only hasUnsavedChanges = true keeps the
// title. The state is copied, changed and made into a new tab at the same index; an unknown uuid
// is ignored.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::updateNewTab(const QString& uuid, const std::optional<QString>& title,
                                        const std::optional<bool>& hasUnsavedChanges)
{
    const auto at = findNewTab(uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    NewTabState state = *tabs[at->second].newTab();
    if (title) state.title = *title;
    if (hasUnsavedChanges) state.hasUnsavedChanges = *hasUnsavedChanges;
    tabs[at->second] = Kind::newTab(state);
    setPaneTabs(at->first, std::move(tabs));
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::closeNewTab(const QString& uuid)
{
    const auto at = findNewTab(uuid);
    if (!at) return;
    const auto [pane, i] = *at;
    DetailTabList tabs = m_lists.tabs(pane);
    tabs.removeAt(i);
    // After the removal, index i holds the right-hand neighbour. Closing B in A, B, C selects C,
    // closing C selects B, and closing the only tab clears the selection.
    std::optional<QString> next;
    if (i < tabs.size()) next = tabs[i].id();
    else if (!tabs.isEmpty()) next = tabs.last().id();
    setPaneTabs(pane, std::move(tabs));
    setPaneSelection(pane, next);
    // Called after the pane has let go of the tab, so that the view model no longer finds it
    // there.
    vm().newTabClosed(uuid);
    postTabStateChanged();
}

// ---- edit tabs ----------------------------------------------------------------------------------

template <class VM, class Kind>
bool ItemVMCore<VM, Kind>::hasEditTab(const QString& fileId) const
{
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()})
        for (const DetailTabType& t : *tabs)
            if (t.kind() == Kind::editKind && t.itemId() == fileId) return true;
    return false;
}

// The first base of an edit is kept when editing begins again, because it holds the version the
// user's text started from. The kept-draft mark goes, since the draft once more belongs to an open
// edit.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::beginEditing(const Data& data)
{
    const QString& fileId = data.item.id;
    m_editingFileIds.insert(fileId);
    m_absentKeptDrafts.remove(fileId);
    if (!m_editingBase.contains(fileId)) m_editingBase.insert(fileId, data);
    editStateTouched();
}

// Returns a copy of what a view or edit tab holds, left pane first. A pane whose first content tab
// is still loading or shows an error is passed over, and the other pane is tried.
template <class VM, class Kind>
std::optional<typename Kind::Data> ItemVMCore<VM, Kind>::tabData(const QString& fileId) const
{
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        const qsizetype i = itemcore::firstContentTab(*tabs, fileId);
        if (i < 0) continue;
        const DetailTabType& t = (*tabs)[i];
        if (t.kind() == Kind::viewKind || t.kind() == Kind::editKind) return *Kind::dataOf(t);
    }
    return std::nullopt;
}

// Works on both panes, so a file shown side by side does not stay a view in one while it is edited
// in the other.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::switchTabToEdit(const QString& fileId, const Data& data)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = itemcore::firstContentTab(tabs, fileId);
        if (i < 0) continue;
        tabs[i] = Kind::editTab(data);
        setPaneTabs(pane, std::move(tabs));
    }
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::convertNewTabToEdit(const QString& uuid, const Data& data)
{
    const auto at = findNewTab(uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    // Read before the tab is replaced, since the selection still refers to the old id when it is
    // compared below.
    const QString newId = tabs[at->second].id();
    const DetailTabType edit = Kind::editTab(data);
    tabs[at->second] = edit;
    setPaneTabs(at->first, std::move(tabs));
    // The tab keeps the selection it had: a save that ends while the user is on another tab
    // leaves the user there.
    if (m_lists.selectedTabId(at->first) == newId) setPaneSelection(at->first, edit.id());
}

// Turns the edit tabs of the file in both panes back into views, with the sharing fields the list
// has now.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::convertEditToDetail(const Data& data)
{
    // The item was deleted elsewhere: there is no detail to go back to, and leaving the edit
    // closes its tab.
    if (isDeletedEdit(data.item.id)) {
        vm().closeTabs(data.item.id);
        return;
    }
    const Data shown = withListShareFields(data);
    bool converted = false;
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = itemcore::findTab(
            tabs, [&](const DetailTabType& t) { return t.kind() == Kind::editKind && t.itemId() == data.item.id; });
        if (i < 0) continue;
        tabs[i] = Kind::viewTab(shown);
        setPaneTabs(pane, std::move(tabs));
        converted = true;
    }
    // Editing ends only if an edit tab was really converted; a call for a file without one leaves
    // the editing state alone.
    if (converted) vm().endEditing(data.item.id);
}

// ---- sharing fields and shares ------------------------------------------------------------------

template <class VM, class Kind>
typename Kind::Data ItemVMCore<VM, Kind>::withListShareFields(const Data& data) const
{
    // The list is the newer source for sharing fields. An item that is not listed, or for which
    // refreshingShareFields returns nothing, keeps the data it came with.
    const std::optional<Item> listed = listedItem(data.item.id);
    if (!listed) return data;
    return data.refreshingShareFields(*listed).value_or(data);
}

template <class VM, class Kind>
void ItemVMCore<VM, Kind>::refreshOpenTabShareFields()
{
    // Holds pointers into m_allItems, so that list must not change while they are in use. The
    // first entry wins if an id occurs twice.
    QHash<QString, const Item*> byId;
    for (const Item& i : std::as_const(m_allItems))
        if (!byId.contains(i.id)) byId.insert(i.id, &i);
    QSet<QString> seen;
    // Changed copies are collected first and applied after the loops, because updateTabData may
    // replace the tab lists being walked.
    QList<Data> refreshed;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            // Only view tabs are compared; an edit tab is left as it is.
            if (t.kind() != Kind::viewKind) continue;
            const Data& d = *Kind::dataOf(t);
            if (seen.contains(d.item.id)) continue;
            seen.insert(d.item.id);
            const Item* listed = byId.value(d.item.id);
            if (!listed || listed->shareFields() == d.item.shareFields()) continue;
            Data copy = d;
            copy.item.setShareFields(listed->shareFields());
            refreshed << copy;
        }
    }
    for (const Data& d : std::as_const(refreshed)) vm().updateTabData(d.item.id, d);
}

// Takes the ids of a full list, since absence from an incremental one would prove nothing. Only
// open tabs of items with a share id are considered; an item without one is not closed here.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::closeVanishedShares(const QSet<QString>& fullIds)
{
    // File and share ids are copied out before closing, because the item pointers refer to tabs
    // that closeTabs removes.
    QList<std::pair<QString, QString>> vanished;
    QSet<QString> seen;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            const Item* item = isClosableKind(t) ? Kind::itemOf(t) : nullptr;
            if (!item || !item->shareId || fullIds.contains(t.itemId()) || seen.contains(t.itemId())) continue;
            seen.insert(t.itemId());
            vanished.append({t.itemId(), *item->shareId});
        }
    }
    if (vanished.isEmpty()) return;
    info(Kind::vanishedSharesLog.arg(vanished.size()));
    for (const auto& [fileId, shareId] : std::as_const(vanished)) {
        // The user's unsaved edit outlives the tab: an item missing from a list is no proof
        // that it was deleted.
        closeTabs(fileId, shareId);
        // The cached secret fields go even though the draft stays, as the item is no longer in the
        // user's list.
        removeLocalCacheEntry(fileId);
    }
}

// Decides from the listed permission when the item is in the list. An unlisted item without a
// share id is allowed; one with a share id causes a single silent reload, after which it is judged
// by the list, denied if a full list lacks it, or left unconfirmed.
template <class VM, class Kind>
QCoro::Task<SharedWriteCheck> ItemVMCore<VM, Kind>::checkSharedWrite(Item item)
{
    const QString fileId = item.id;
    const auto byListedPerm = [&fileId](const Item& listed, const QString& why) {
        // Only the permission "r" refuses the write; an absent or different value allows it.
        if (listed.sharePerm == std::optional<QString>(QStringLiteral("r"))) {
            warn(why + fileId);
            return showWriteRefusal(SharedWriteCheck::denied);
        }
        return SharedWriteCheck::allowed;
    };
    if (const std::optional<Item> listed = listedItem(fileId)) co_return byListedPerm(*listed, Kind::writeCheck.listedReadOnly);
    if (!item.shareId) co_return SharedWriteCheck::allowed;

    info(Kind::writeCheck.reloading + fileId);
    QPointer<VM> self(&vm());
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    // The held full list is dropped before loading, because it is the list whose lack of the item
    // is in question.
    api().setCachedFullList(std::nullopt);
    const auto [loaded, fullIds] = co_await loadList(true);
    // Returned without a refusal message, because the sign-in that asked for the write is over.
    if (!self || !isSessionCurrent(safeId, epoch)) co_return SharedWriteCheck::unconfirmed;
    if (!loaded) {
        warn(Kind::writeCheck.reloadFailed + fileId);
        co_return showWriteRefusal(SharedWriteCheck::unconfirmed);
    }
    // Looked up anew, since the load may have replaced or extended m_allItems.
    if (const std::optional<Item> listed = listedItem(fileId))
        co_return byListedPerm(*listed, Kind::writeCheck.reloadedReadOnly);
    // loadList gives ids only when it applied a full list. After an incremental or superseded
    // answer fullIds is empty although loaded is true, and the missing item then stays unconfirmed
    // instead of denied.
    if (fullIds && !fullIds->contains(fileId)) {
        warn(Kind::writeCheck.goneFromFullList + fileId);
        co_return showWriteRefusal(SharedWriteCheck::denied);
    }
    warn(Kind::writeCheck.stillMissing + fileId);
    co_return showWriteRefusal(SharedWriteCheck::unconfirmed);
}
