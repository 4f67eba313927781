/*
 * Runs one pane's strip of tabs: selecting, closing, dragging, switching to edit and restoring old
 * versions. The tabs, the selection, the focused pane and the dragged tab live in DetailPanes and
 * its lists, which both panes share; the methods write there and hear of the result through
 * signals, many of which end in onStateChanged. What reaches past the pane goes out through the
 * hooks. Coroutines and delayed calls hold the view model weakly, since it may be gone when they
 * go on. Between onPaneAppear and onPaneDisappear the pane also follows the focus and keeps its
 * claim on the search shortcut.
 */
#include "Tabs/DetailPaneVM.h"
#include "Tabs/DetailTabText.h"

#include "Core/AppServices.h"
#include "Platform/NotificationHub.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/TabNotifications.h"

#include <QCoreApplication>

namespace {

using K = DetailTabType::Kind;

void postTabStateChanged()
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

std::optional<QString> currSafeId()
{
    return AppServices::session().currSafeId;
}

// Runs `fn` on a later turn of the GUI thread, unless the pane is gone by then.
void later(DetailPaneVM* vm, std::function<void(DetailPaneVM&)> fn)
{
    // The weak pointer is tested when the callback runs, not when it is scheduled. `fn` must own
    // what it captures, because the caller's frame is gone by then.
    QPointer<DetailPaneVM> self(vm);
    Clock::shared().schedule(0, [self, fn = std::move(fn)] {
        if (self) fn(*self);
    });
}

// The newest version of the item that a tab of either pane holds, when it is newer than `data`
// (the version the item's history was opened on): a restore writes the chosen version on top of
// what the item is now.
template <typename Data, typename Get>
Data newestHeld(DetailTabLists& lists, Data data, Get dataOf)
{
    // Either pane may hold the item, so both are searched, and each tab is compared with the best
    // found so far: opened on version 3, with tabs at 5 and 4, the result is 5. With no newer tab
    // `data` comes back as it was.
    for (PaneId pane : {PaneId::left, PaneId::right})
        for (const DetailTabType& t : lists.tabs(pane))
            if (t.isPrimary() && t.itemId() == data.item.id)
                if (const Data* held = dataOf(t); held && held->item.version > data.item.version) data = *held;
    return data;
}

// An empty outcome, which is also what a missing view model leaves, counts as a failure and gets
// the danger banner. `finish` is called before this returns, so the callers' lambdas may capture
// their locals by reference.
void reportRestoreOutcome(QPointer<DetailPaneVM> self, const std::optional<FileWriteOutcome>& outcome, qint64 baseVersion,
                          const std::function<void(DetailPaneVM&, const FileUpdateResult&)>& finish)
{
    if (outcome && outcome->kind == FileWriteOutcome::Kind::updated) {
        // The chosen version is what the item holds already: nothing was written (the write said
        // so), and nothing was restored.
        if (outcome->result.version == baseVersion) return;
        // With the pane gone there is no tab to update, but the write did succeed, so the user
        // still gets the banner that showRestored would have shown.
        if (self) {
            finish(*self, outcome->result);
        } else {
            showSuccessBanner(detailTabText("Version restored"));
        }
        return;
    }
    if (outcome && (outcome->kind == FileWriteOutcome::Kind::accessDenied ||
                    outcome->kind == FileWriteOutcome::Kind::permUnconfirmed)) {
        return;  // the write path has told the user
    }
    showDangerBanner(detailTabText("Failed to restore version"));
}

// Restored data carries the cached file key when there is one, and the share fields of the item
// as the list holds it now.
template <typename Data, typename Item>
Data withKeyAndListedShares(Data d, const PlainMap& fallbackKey, const std::optional<Item>& listed)
{
    d.fileKeyData = DetailTabStores::shared().cachedFileKey(d.item.id).value_or(fallbackKey);
    if (listed) {
        if (std::optional<Data> refreshed = d.refreshingShareFields(*listed)) d = *refreshed;
    }
    return d;
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references to the caller's data would dangle after the co_await. Only the content is old: the
// title written is the one in `data`.
QCoro::Task<void> runNoteRestore(QPointer<DetailPaneVM> self, QPointer<NotesTabsVM> vm, NoteData data,
                                 QString content)
{
    std::optional<FileWriteOutcome> outcome;
    if (vm) outcome = co_await vm->updateNote(data, data.item.title, content);
    reportRestoreOutcome(self, outcome, data.item.version, [&](DetailPaneVM& pane, const FileUpdateResult& r) {
        pane.finishNoteRestore(data, r, content);
    });
}

QCoro::Task<void> runPswdRestore(QPointer<DetailPaneVM> self, QPointer<PswdsTabsVM> vm, PswdData data,
                                 QString username, QString password, QString notes)
{
    std::optional<FileWriteOutcome> outcome;
    // Title and url come from `data`, the newest copy held, so a restore puts back only the
    // username, the password and the notes.
    if (vm) outcome = co_await vm->updatePswd(data, data.item.title, data.item.url, username, password, notes);
    reportRestoreOutcome(self, outcome, data.item.version, [&](DetailPaneVM& pane, const FileUpdateResult& r) {
        pane.finishPswdRestore(data, r, username, password, notes);
    });
}

}  // namespace

// Subscribes to state that both panes share, so the handlers that act for one pane compare the
// pane they are given with m_pane first, while the plain refresh runs for either.
DetailPaneVM::DetailPaneVM(DetailPanes* panes, PaneId pane, DetailSearchState* search, QObject* parent)
    : QObject(parent), m_panes(panes), m_pane(pane), m_search(search)
{
    DetailTabLists& lists = m_panes->lists();
    connect(&lists, &DetailTabLists::tabsChanged, this, &DetailPaneVM::onStateChanged);
    connect(&lists, &DetailTabLists::selectionChanged, this, [this](PaneId p) {
        // Needed besides the check in onStateChanged, which notices only the step onto a view tab:
        // going from one view tab straight to another would not release the text focus there.
        if (p == m_pane && m_onScreen) releaseTextFocusForViewTab();
        onStateChanged();
    });
    connect(m_panes, &DetailPanes::focusedPaneChanged, this, [this](PaneId p) {
        if (m_onScreen) {
            // Posted whichever pane got the focus, but only from a pane on screen, so a hidden
            // section stays quiet. onPaneAppear posts the current value to make up for it.
            NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(p));
            if (p == m_pane) releaseTextFocusForViewTab();
        }
        onStateChanged();
    });
    connect(m_panes, &DetailPanes::contentKeyboardRequested, this, [this](PaneId p) {
        if (p == m_pane) Q_EMIT contentKeyboardRequested();
    });
    connect(m_panes, &DetailPanes::draggedTabIdChanged, this, [this] {
        // However the drag ended, and in whichever pane, the end of the dragged id also takes this
        // pane's drop marker away.
        if (!m_panes->draggedTabId()) setDropTarget(std::nullopt, std::nullopt);
        Q_EMIT changed();
    });
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(TabNotifications::detailSearchShortcut, this, [this](const Notification& n) { handleSearchShortcut(n); });
    hub.observe(TabNotifications::paneFocusRequested, this, [this](const Notification& n) { handlePaneFocusRequest(n); });
}

DetailPaneVM::~DetailPaneVM()
{
    // The search state is shared, so a claim left behind would name a pane that no longer exists.
    if (m_search) m_search->releaseShortcut(m_claimOwner);
}

void DetailPaneVM::setViewModels(NotesTabsVM* notes, PswdsTabsVM* pswds)
{
    // The old view models are disconnected before the new ones are connected. Setting the same
    // object again would otherwise connect it twice, and `changed` would fire twice for each of
    // its signals.
    for (DetailItemsVM* old : {static_cast<DetailItemsVM*>(m_notes.data()), static_cast<DetailItemsVM*>(m_pswds.data())}) {
        if (old) disconnect(old, nullptr, this, nullptr);
    }
    m_notes = notes;
    m_pswds = pswds;
    for (DetailItemsVM* vm : {static_cast<DetailItemsVM*>(notes), static_cast<DetailItemsVM*>(pswds)}) {
        if (vm) connect(vm, &DetailItemsVM::tabStateChanged, this, &DetailPaneVM::changed);
    }
    Q_EMIT changed();
}

void DetailPaneVM::setUnlockSource(UnlockStateSource* unlock)
{
    if (m_unlock) disconnect(m_unlock, nullptr, this, nullptr);
    m_unlock = unlock;
    if (unlock) connect(unlock, &UnlockStateSource::unlockStateChanged, this, &DetailPaneVM::changed);
    Q_EMIT changed();
}

void DetailPaneVM::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
    Q_EMIT changed();
}

const DetailTabList& DetailPaneVM::tabs() const
{
    return m_panes->lists().tabs(m_pane);
}

std::optional<QString> DetailPaneVM::selectedTabId() const
{
    return m_panes->lists().selectedTabId(m_pane);
}

std::optional<DetailTabType> DetailPaneVM::selectedTab() const
{
    return m_panes->lists().selectedTab(m_pane);
}

bool DetailPaneVM::isFocused() const
{
    return m_panes->focusedPane() == m_pane;
}

bool DetailPaneVM::hasSplit() const
{
    return m_panes->hasSplit();
}

UnlockState DetailPaneVM::unlockState() const
{
    // Without a source the pane counts as unlocked, so showsWaitingCardForError is false then.
    return m_unlock ? m_unlock->unlockState() : UnlockState::unlocked();
}

void DetailPaneVM::setTabs(DetailTabList tabs)
{
    m_panes->lists().setTabs(m_pane, std::move(tabs));
}

void DetailPaneVM::setSelectedTabId(std::optional<QString> id)
{
    m_panes->lists().setSelectedTabId(m_pane, std::move(id));
}

void DetailPaneVM::setDropTarget(std::optional<QString> id, std::optional<DetailTabDropEdge> edge)
{
    // Drag moves arrive in quick succession over the same half of the same cell; they end here,
    // and `changed` fires only when the marker really moves.
    if (m_dropTargetTabId == id && m_dropTargetEdge == edge) return;
    m_dropTargetTabId = std::move(id);
    m_dropTargetEdge = edge;
    Q_EMIT changed();
}

bool DetailPaneVM::isFocusedViewTab() const
{
    if (!isFocused()) return false;
    const std::optional<DetailTabType> t = selectedTab();
    return t && t->isViewTab();
}

// Has a value only while this pane has the focus and shows a markdown note. onStateChanged
// compares it with the last key, so the claim is renewed only when that answer changes.
std::optional<std::pair<QString, PaneId>> DetailPaneVM::searchClaimKey() const
{
    if (!isFocused()) return std::nullopt;
    const std::optional<DetailTabType> t = selectedTab();
    if (!t || !t->isMarkdownNote()) return std::nullopt;
    return std::pair(t->id(), m_pane);
}

bool DetailPaneVM::isGroupLoading(const DetailTabType& tab) const
{
    return tab.kind() == K::pswdGroup && m_pswds && m_pswds->isGroupLoading(tab.rootDomain());
}

bool DetailPaneVM::hasEditingChanges(const DetailTabType& tab) const
{
    if (tab.kind() == K::editPswd) return m_pswds && m_pswds->editingHasChanges(tab.itemId());
    if (tab.kind() == K::editNote) return m_notes && m_notes->editingHasChanges(tab.itemId());
    return false;
}

// A new tab carries its own flag, while an edit tab is looked up in its view model by item id.
// Stored drafts are not asked for here; closeTab does that itself.
bool DetailPaneVM::isDirty(const DetailTabType& tab) const
{
    if (const NewTabState* s = tab.newTab(); s && s->hasUnsavedChanges) return true;
    return hasEditingChanges(tab);
}

// Every kind that is not a password kind gets the notes view model. The result is null when that
// one is not set, so it has to be tested before use.
DetailItemsVM* DetailPaneVM::vmFor(const DetailTabType& tab) const
{
    if (tab.isPasswordKind()) return m_pswds.data();
    return m_notes.data();
}

bool DetailPaneVM::showsWaitingCardForError(const DetailTabType& tab) const
{
    if (tab.kind() != K::errorPswd && tab.kind() != K::errorNote) return false;
    DetailItemsVM* vm = vmFor(tab);
    // An error counts as waiting only while the item's edit is still to be restored and the state
    // is not unlocked. Once it is unlocked this turns false and the error stands for itself.
    return vm && vm->isRestoringEdit(tab.itemId()) && unlockState().kind != UnlockState::Kind::unlocked;
}

bool DetailPaneVM::lacksViewModelFor(const DetailTabType& tab) const
{
    switch (tab.kind()) {
    case K::editPswd:
    case K::newPswd:
    case K::revisionPswd:
    case K::pswdGroup:
        return !m_pswds;
    case K::editNote:
    case K::newNote:
    case K::revisionNote:
        return !m_notes;
    default:
        return false;
    }
}

void DetailPaneVM::selectTab(const QString& tabId)
{
    // The pane takes the focus before the selection changes, so that the handlers of the selection
    // already find it focused and can claim the search shortcut for the new tab.
    m_panes->setFocusedPane(m_pane);
    setSelectedTabId(tabId);
    m_panes->requestContentKeyboard(m_pane);
}

void DetailPaneVM::selectTabAt(int index)
{
    const DetailTabList& t = tabs();
    // An index past the strip is ignored. Unlike selectTab, this leaves the focused pane as it is.
    if (index < 0 || index >= t.size()) return;
    setSelectedTabId(t[index].id());
    m_panes->requestContentKeyboard(m_pane);
}

void DetailPaneVM::focusPane()
{
    m_panes->setFocusedPane(m_pane);
}

// --- closing -------------------------------------------------------------------------------

void DetailPaneVM::closeTab(const QString& tabId, bool record)
{
    // The order matters: first the question about unsaved work, which may end the call with
    // nothing changed, then cancelling, forgetting and recording while the tab is still listed,
    // and last the removal and its clean-up. `list` and `tab` are copies, so they stay usable
    // after the shared list has changed.
    DetailTabList list = tabs();
    const qsizetype i = indexOfTab(list, tabId);
    if (i < 0) return;
    const DetailTabType tab = list[i];

    // A tab with unsaved work is brought to front and its editor asked to confirm instead.
    const std::optional<QString> safeId = currSafeId();
    DetailTabStores& stores = DetailTabStores::shared();
    switch (tab.kind()) {
    case K::editPswd:
    case K::editNote: {
        DetailItemsVM* vm = vmFor(tab);
        if (!vm) break;
        const bool isNote = tab.kind() == K::editNote;
        // A stored draft counts as unsaved work even when the editor reports no change. Without a
        // current safe no draft can be looked up, and only the editor's answer counts.
        const bool hasDraft = safeId && stores.hasEditDraft(isNote, tab.itemId(), *safeId);
        if (hasDraft || vm->editingHasChanges(tab.itemId())) {
            requestUnsavedClose(tabId, tab.itemId(), vm);
            return;
        }
        break;
    }
    case K::newPswd:
    case K::newNote:
        if (DetailItemsVM* vm = vmFor(tab); vm && tab.newTab()->hasUnsavedChanges) {
            requestUnsavedClose(tabId, tab.newTab()->uuid, vm);
            return;
        }
        break;
    default:
        break;
    }

    switch (tab.kind()) {
    case K::loadingPswd:
        if (m_pswds) m_pswds->cancelDecryptRequest(tab.itemId());
        break;
    case K::loadingNote:
        if (m_notes) m_notes->cancelDecryptRequest(tab.itemId());
        break;
    case K::loadingRevisionPswd:
        if (m_pswds) m_pswds->cancelRevisionDecryptRequest(tab.itemId());
        break;
    case K::loadingRevisionNote:
        if (m_notes) m_notes->cancelRevisionDecryptRequest(tab.itemId());
        break;
    default:
        break;
    }

    m_search->tabClosed(tabId);
    DetailViewportStore::shared().forget(DetailViewportKey::of(m_pane, tabId));
    m_panes->forgetKeyboard(tabId);
    // Recorded before the removal: `i` is still the tab's position, and restoresAsEditing reads a
    // mark that cleanUpClosedTab takes away for loading and error tabs.
    if (record && m_hooks.onTabClosed) {
        m_hooks.onTabClosed(ClosedDetailTab::make(tab, m_pane, int(i), restoresAsEditing(tab)));
    }

    list.removeAt(i);
    // Read before the list changes, so that the test below is about the tab that was shown at the
    // moment of closing.
    const std::optional<QString> selected = selectedTabId();
    setTabs(list);
    cleanUpClosedTab(tab);

    if (!list.isEmpty()) {
        // The tab that moves up into the gap is selected, or the new last one: of A, B, C, closing
        // B (1) selects C, and closing C (2) gives min(2, 1) = 1, which is B. Closing a tab that
        // was not selected leaves the selection alone.
        if (selected && *selected == tabId) setSelectedTabId(list[std::min(i, list.size() - 1)].id());
    } else {
        setSelectedTabId(std::nullopt);
        // The focus goes to the left pane before the hook runs, so that it does not stay with a
        // right pane that has nothing left to show.
        if (m_pane == PaneId::right) m_panes->setFocusedPane(PaneId::left);
        if (m_hooks.onClose) m_hooks.onClose();
    }
    postTabStateChanged();
}

// Tells the closed-tab history and followRestoredEditor whether a tab stands for an editor. A
// loading or error tab does so only while its view model is restoring the item's edit.
bool DetailPaneVM::restoresAsEditing(const DetailTabType& tab) const
{
    switch (tab.kind()) {
    case K::editPswd:
    case K::editNote:
    case K::newPswd:
    case K::newNote:
        return true;
    case K::loadingPswd:
    case K::errorPswd:
        return m_pswds && m_pswds->isRestoringEdit(tab.itemId());
    case K::loadingNote:
    case K::errorNote:
        return m_notes && m_notes->isRestoringEdit(tab.itemId());
    default:
        return false;
    }
}

void DetailPaneVM::requestUnsavedClose(const QString& tabId, const QString& itemKey, DetailItemsVM* vm)
{
    setSelectedTabId(tabId);
    // Switched off first, so that switching it on later is a real change even when a confirmation
    // was already pending, as on a second try to close the same tab.
    vm->setCloseConfirm(std::nullopt, false);
    QPointer<DetailItemsVM> target(vm);
    later(this, [tabId, itemKey, target](DetailPaneVM& self) {
        if (!target) return;
        // Another tab may have been picked, or this one removed, since the request; the question
        // would then come up for an editor that is not on show.
        if (self.selectedTabId() != tabId || indexOfTab(self.tabs(), tabId) < 0) return;
        target->setCloseConfirm(itemKey, true);
    });
}

void DetailPaneVM::cleanUpClosedTab(const DetailTabType& tab)
{
    const std::optional<QString> safeId = currSafeId();
    switch (tab.kind()) {
    case K::editPswd:
    case K::editNote:
        // Runs after closeTab has stored the list without this tab, so the question is whether
        // another edit tab of the item remains. If one does, the shared editing state must live on
        // for it.
        if (DetailItemsVM* vm = vmFor(tab); vm && !vm->hasEditTab(tab.itemId())) vm->endEditing(tab.itemId());
        break;
    case K::loadingPswd:
    case K::errorPswd:
    case K::loadingNote:
    case K::errorNote:
        // The mark would otherwise outlive the tab, and the item's next loading or error tab would
        // be taken for an editor coming back.
        if (DetailItemsVM* vm = vmFor(tab)) vm->removeRestoringEdit(tab.itemId());
        break;
    case K::newPswd:
        // The draft's key is made of the safe id and the tab's uuid: safe s1 and uuid u7 give
        // draft_pswd_s1_u7. Without a current safe the key cannot be built and nothing is deleted.
        if (safeId) {
            DetailTabStores::shared().deleteDraft(QStringLiteral("draft_pswd_") + *safeId + QLatin1Char('_') +
                                                  tab.newTab()->uuid);
        }
        break;
    case K::newNote:
        if (m_notes) m_notes->clearEditingLiveState(tab.newTab()->uuid);
        if (safeId) {
            DetailTabStores::shared().deleteDraft(QStringLiteral("draft_note_") + *safeId + QLatin1Char('_') +
                                                  tab.newTab()->uuid);
        }
        break;
    default:
        break;
    }
}

// --- the screens' actions ----------------------------------------------------------------------

void DetailPaneVM::switchToEdit(const DetailTabType& tab)
{
    // Looks the tab up again by id, because the caller's copy may be older than the one in the
    // list. Only a plain note or password can become an editor; for the other kinds nothing is
    // stored. The editor takes the same place in the strip.
    DetailTabList list = tabs();
    const qsizetype i = indexOfTab(list, tab.id());
    if (i < 0) return;
    const DetailTabType current = list[i];
    if (current.kind() == K::note) {
        list[i] = DetailTabType::editNote(*current.noteData());
    } else if (current.kind() == K::pswd) {
        list[i] = DetailTabType::editPswd(*current.pswdData());
    } else {
        return;
    }
    setTabs(list);
    postTabStateChanged();
    // Edit puts the keyboard in the editor at once, wherever it was (the list row clicked
    // before): what is typed next is the edit's, also before the editor can show it.
    if (selectedTabId() == list[i].id()) Q_EMIT editorKeyboardRequested();

    // The edit starts from the newest copy: fetch it again and hand it to the view model while
    // the edit tab is still open.
    QPointer<DetailPaneVM> self(this);
    if (current.kind() == K::note && m_notes) {
        // The lambda captures nothing on purpose: its parameters are kept in the coroutine's
        // frame, while captures would die with the temporary lambda at the end of this statement.
        // The task starts at once, so the view model tested above is still there when the fetch
        // begins. An empty result leaves the editor with the data it has.
        [](QPointer<DetailPaneVM> self, QPointer<NotesTabsVM> vm, NoteData data) -> QCoro::Task<void> {
            std::optional<NoteData> fresh = co_await vm->fetchNoteDetails(data.item.id, data.fileKeyData);
            if (self && fresh) self->applyRefreshedData(data.item.id, DetailTabType::note(*fresh));
        }(self, m_notes, *current.noteData());
    } else if (current.kind() == K::pswd && m_pswds) {
        [](QPointer<DetailPaneVM> self, QPointer<PswdsTabsVM> vm, PswdData data) -> QCoro::Task<void> {
            std::optional<PswdData> fresh = co_await vm->fetchPswdDetails(data.item.id, data.fileKeyData);
            if (self && fresh) self->applyRefreshedData(data.item.id, DetailTabType::pswd(*fresh));
        }(self, m_pswds, *current.pswdData());
    }
}

void DetailPaneVM::applyRefreshedData(const QString& fileId, const DetailTabType& tab)
{
    // The editor may have been closed while the fetch ran, and the new copy is dropped then. `tab`
    // only carries the data; its kind decides which view model receives it.
    bool editing = false;
    for (const DetailTabType& t : tabs()) {
        if ((t.kind() == K::editPswd || t.kind() == K::editNote) && t.itemId() == fileId) editing = true;
    }
    if (!editing) return;
    if (const PswdData* d = tab.pswdData(); d && m_pswds) m_pswds->applyRemoteUpdate(fileId, *d, false);
    if (const NoteData* d = tab.noteData(); d && m_notes) m_notes->applyRemoteUpdate(fileId, *d, false);
}

void DetailPaneVM::deleteItem(const DetailTabType& tab)
{
    if (tab.kind() != K::note && tab.kind() != K::pswd) return;
    DetailItemsVM* vm = vmFor(tab);
    if (!vm) return;
    // An item with a share id goes through exitShare, the others through deleteItem.
    const bool shared = tab.kind() == K::note ? tab.noteItem()->shareId.has_value() : tab.pswdItem()->shareId.has_value();
    [](QPointer<DetailPaneVM> self, QPointer<DetailItemsVM> vm, QString fileId, QString tabId,
       bool shared) -> QCoro::Task<void> {
        bool ok = false;
        if (shared) {
            ok = co_await vm->exitShare(fileId);
        } else {
            ok = co_await vm->deleteItem(fileId);
        }
        // The tab goes only after success and stays open on failure. It is closed without a
        // record, so a deleted item does not enter the closed-tab history.
        if (ok && self) self->closeTab(tabId, false);
    }(QPointer<DetailPaneVM>(this), QPointer<DetailItemsVM>(vm), tab.itemId(), tab.id(), shared);
}

void DetailPaneVM::addSameDomainPassword(const PswdData& data)
{
    if (m_pswds) m_pswds->openNewPswdTab(QString(), data.item.url, m_pane == PaneId::right);
}

void DetailPaneVM::showRevisions(const RevisionDataType& data)
{
    openRevisionTab(data);
}

void DetailPaneVM::openRevisionTab(const RevisionDataType& data)
{
    const DetailTabType tab = std::holds_alternative<PswdData>(data)
                                  ? DetailTabType::revisionPswd(std::get<PswdData>(data))
                                  : DetailTabType::revisionNote(std::get<NoteData>(data));
    // An open history is found by kind and item, not by version: asking again selects the existing
    // tab with the data it was opened on, even if `data` is newer. A restore makes up for that
    // through newestHeld.
    for (const DetailTabType& t : tabs()) {
        if (t.kind() == tab.kind() && t.itemId() == tab.itemId()) {
            setSelectedTabId(t.id());
            return;
        }
    }
    DetailTabList list = tabs();
    list << tab;
    setTabs(list);
    setSelectedTabId(tab.id());
}

void DetailPaneVM::recordSavedTab(const DetailTabType& saved, const DetailTabType& replacing)
{
    // Must be called while `replacing` is still in this pane, since the record takes its position
    // from there; when the tab is not found, nothing is recorded.
    const qsizetype i = indexOfTab(tabs(), replacing.id());
    if (i < 0) return;
    if (m_hooks.onTabClosed) m_hooks.onTabClosed(ClosedDetailTab::make(saved, m_pane, int(i)));
}

void DetailPaneVM::reportMatchCount(int count, const QString& tabId)
{
    // Only the count is known here, so the index of the current match is passed as absent.
    m_search->reportResult(tabId, count, std::nullopt);
}

void DetailPaneVM::reportMatch(int count, int index, const QString& tabId)
{
    m_search->reportResult(tabId, count, index);
}

void DetailPaneVM::retryTab(const DetailTabType& tab)
{
    if (DetailItemsVM* vm = vmFor(tab)) vm->retryTab(tab.itemId());
}

void DetailPaneVM::retryUnlock()
{
    if (m_unlock) m_unlock->retryIfFailed();
}

std::function<void(int, bool)> DetailPaneVM::checkboxToggleAction(const NoteData& data)
{
    // Returns an empty function for a read-only share and for an item that failed to decrypt, so
    // callers have to test the result before calling it.
    if ((data.item.sharePerm && *data.item.sharePerm == QLatin1String("r")) || data.item.isDecFailed) return {};
    QPointer<DetailPaneVM> self(this);
    const QString fileId = data.item.id;
    // Keeps the item's id rather than its data and looks m_notes up when called, so it may outlive
    // the pane and the data it was made for.
    return [self, fileId](int line, bool checked) {
        if (!self || !self->m_notes) return;
        self->m_notes->toggleCheckbox(fileId, line, checked);
    };
}

// --- version restore -------------------------------------------------------------------------

std::function<void(const QString&)> DetailPaneVM::noteRestoreAction(const NoteData& x)
{
    // The view model decides when there is one; otherwise the share permission "r" alone does. A
    // read-only item yields an empty function, and calling that would throw.
    if (m_notes ? m_notes->isReadOnlyShare(x) : (x.item.sharePerm && *x.item.sharePerm == QLatin1String("r"))) {
        return {};
    }
    QPointer<DetailPaneVM> self(this);
    return [self, x](const QString& content) {
        if (self) self->restoreNoteRevision(x, content);
    };
}

std::function<void(const QString&, const QString&, const QString&)> DetailPaneVM::pswdRestoreAction(const PswdData& x)
{
    if (m_pswds ? m_pswds->isReadOnlyShare(x) : (x.item.sharePerm && *x.item.sharePerm == QLatin1String("r"))) {
        return {};
    }
    QPointer<DetailPaneVM> self(this);
    // `x` is copied into the action, which may run long after the tab's data was replaced. The
    // strings are the username, the password and the notes, in this order.
    return [self, x](const QString& u, const QString& p, const QString& n) {
        if (self) self->restorePswdRevision(x, u, p, n);
    };
}

void DetailPaneVM::restoreNoteRevision(const NoteData& data, const QString& content)
{
    // Opened on version 3 while a tab by now holds 5, the write is based on 5, and a result that
    // is still 5 means nothing was written.
    const NoteData now = newestHeld(m_panes->lists(), data, [](const DetailTabType& t) { return t.noteData(); });
    runNoteRestore(QPointer<DetailPaneVM>(this), m_notes, now, content);
}

void DetailPaneVM::restorePswdRevision(const PswdData& data, const QString& username, const QString& password,
                                       const QString& notes)
{
    const PswdData now = newestHeld(m_panes->lists(), data, [](const DetailTabType& t) { return t.pswdData(); });
    runPswdRestore(QPointer<DetailPaneVM>(this), m_pswds, now, username, password, notes);
}

void DetailPaneVM::showRestored(const QString& revisionTabId, const QString& itemId,
                                const std::function<DetailTabType()>& restoredTab)
{
    // The revision tab is not offered for reopening; the item's first view, edit, loading or error
    // tab in this pane shows the restored values (its id stays) and is the one shown: closing the
    // revision tab selected its neighbour, which may be another item's.
    const bool wasShown = selectedTabId() == revisionTabId;
    closeTab(revisionTabId, false);
    // Read after closeTab: a copy taken earlier would bring the revision tab back when it is
    // stored below.
    DetailTabList list = tabs();
    for (DetailTabType& t : list) {
        // When this pane has no such tab, `restoredTab` is not called and the banner is all that
        // happens.
        if (!t.isPrimary() || t.itemId() != itemId) continue;
        t = restoredTab();
        const QString id = t.id();
        setTabs(list);
        if (wasShown) setSelectedTabId(id);
        break;
    }
    showSuccessBanner(detailTabText("Version restored"));
}

void DetailPaneVM::finishNoteRestore(const NoteData& x, const FileUpdateResult& r, const QString& content)
{
    // The id is put together by hand and must equal the one the revision tab carries, for item n1
    // revision_note_n1; otherwise closeTab finds no tab and the history stays open.
    showRestored(QStringLiteral("revision_note_") + x.item.id, x.item.id, [&] {
        NoteData restored;
        restored.item = x.item;
        restored.item.updatedAt = r.updatedAt;
        restored.item.version = r.version;
        // The content is what was just written, so a decryption failure noted on the earlier copy
        // no longer applies.
        restored.item.isDecFailed = false;
        restored.item.metadataTrust = MetadataTrust::unverified;
        restored.content = content;
        return DetailTabType::note(withKeyAndListedShares(
            restored, x.fileKeyData, m_notes ? m_notes->listedNote(x.item.id) : std::nullopt));
    });
}

void DetailPaneVM::finishPswdRestore(const PswdData& x, const FileUpdateResult& r, const QString& username,
                                     const QString& password, const QString& notes)
{
    showRestored(QStringLiteral("revision_password_") + x.item.id, x.item.id, [&] {
        PswdData restored;
        // Filled field by field, unlike the note, which copies the whole item. A field not named
        // here keeps its default, so a new one in PswdItem that should survive a restore has to be
        // added.
        PswdItem& item = restored.item;
        item.id = x.item.id;
        item.title = x.item.title;
        item.url = x.item.url;
        item.createdAt = x.item.createdAt;
        item.flags = x.item.flags;
        item.tags = x.item.tags;
        item.shareId = x.item.shareId;
        item.sharePerm = x.item.sharePerm;
        item.shareOwnerNick = x.item.shareOwnerNick;
        item.username = username;
        item.updatedAt = r.updatedAt;
        item.version = r.version;
        item.isDecFailed = false;
        item.metadataTrust = MetadataTrust::unverified;
        restored.password = password;
        restored.notes = notes;
        return DetailTabType::pswd(withKeyAndListedShares(
            restored, x.fileKeyData, m_pswds ? m_pswds->listedPswd(x.item.id) : std::nullopt));
    });
}

// --- keyboard and focus ------------------------------------------------------------------------

void DetailPaneVM::closeSelectedTab()
{
    if (const std::optional<QString> id = selectedTabId()) closeTab(*id, true);
}

void DetailPaneVM::selectPreviousTab()
{
    const std::optional<QString> id = selectedTabId();
    if (!id) return;
    const qsizetype i = indexOfTab(tabs(), *id);
    if (i < 0) return;
    // Of A, B, C with B shown, A is selected. With A shown the step goes to the hook, or nowhere
    // when none is set.
    if (i > 0) {
        setSelectedTabId(tabs()[i - 1].id());
        m_panes->requestContentKeyboard(m_pane);
    } else if (m_hooks.onOverflowPrev) {
        m_hooks.onOverflowPrev();
    }
}

void DetailPaneVM::selectNextTab()
{
    const std::optional<QString> id = selectedTabId();
    if (!id) return;
    const qsizetype i = indexOfTab(tabs(), *id);
    if (i < 0) return;
    if (i < tabs().size() - 1) {
        setSelectedTabId(tabs()[i + 1].id());
        m_panes->requestContentKeyboard(m_pane);
    } else if (m_hooks.onOverflowNext) {
        m_hooks.onOverflowNext();
    }
}

bool DetailPaneVM::pageScroll(const QString& command)
{
    // False means that nothing was posted, because the pane is not focused or shows no view tab.
    // After this test selectedTab() is known to hold a tab and can be dereferenced.
    if (!isFocusedViewTab()) return false;
    NotificationHub::shared().post(TabNotifications::detailPageScrollRequested, selectedTab()->id(),
                                   {{QStringLiteral("command"), command}});
    return true;
}

void DetailPaneVM::onPaneAppear()
{
    // Set first, since followRestoredEditor reads it to decide between asking for the keyboard now
    // and waiting.
    m_onScreen = true;
    // A restored editor that came while the pane was off screen, or that the pane found when it
    // first came up (a section's screen is built when it is first shown), takes the keyboard once
    // the screen is up. A restored tab still loading is followed until it becomes its editor.
    followRestoredEditor();
    const std::optional<DetailTabType> sel = selectedTab();
    const bool editor = sel && (sel->kind() == K::editNote || sel->kind() == K::editPswd);
    // Coming back later to an editor that was already open leaves the keyboard alone; only a
    // waiting one or the pane's first appearance asks for it.
    if (editor && (m_restoredEditorWaits || !m_appearedOnce) && m_panes->focusedPane() == m_pane) {
        // Queued to run after the current event, and the conditions are tested again there,
        // because the selection or the focus may have moved by then.
        QMetaObject::invokeMethod(this, [this, id = sel->id()] {
            if (m_onScreen && selectedTabId() == id && m_panes->focusedPane() == m_pane) Q_EMIT restoredEditorKeyboardRequested();
        }, Qt::QueuedConnection);
    }
    m_restoredEditorWaits = false;
    m_appearedOnce = true;
    NotificationHub::shared().post(TabNotifications::paneFocusChanged, QVariant::fromValue(m_panes->focusedPane()));
    releaseTextFocusForViewTab();
    // onPaneDisappear gave the claim up, so it is made anew here even if the tab is still the
    // same.
    syncSearchShortcutClaim();
}

void DetailPaneVM::onPaneDisappear()
{
    m_onScreen = false;
    // The key is forgotten together with the claim, so that the comparison in onStateChanged does
    // not take a released claim for a current one.
    m_lastClaimKey.reset();
    m_search->releaseShortcut(m_claimOwner);
}

void DetailPaneVM::syncSearchShortcutClaim()
{
    const std::optional<std::pair<QString, PaneId>> key = searchClaimKey();
    m_lastClaimKey = key;
    if (key) {
        m_search->claimShortcut(m_claimOwner, key->first, key->second);
    } else {
        m_search->releaseShortcut(m_claimOwner);
    }
}

void DetailPaneVM::releaseTextFocusForViewTab()
{
    if (!isFocusedViewTab()) return;
    const QString tabId = selectedTab()->id();
    // Tested again on the later turn: an editor may be shown by then or the focus may be in the
    // other pane, and the text focus must stay where the user is typing.
    later(this, [tabId](DetailPaneVM& self) {
        const std::optional<DetailTabType> t = self.selectedTab();
        if (!self.isFocused() || !t || t->id() != tabId || !t->isViewTab()) return;
        Q_EMIT self.resignTextFocus();
    });
}

void DetailPaneVM::handleSearchShortcut(const Notification& n)
{
    const std::optional<DetailTabType> t = selectedTab();
    if (!t || !t->isMarkdownNote()) return;
    // Every pane's view model hears the notification; the tab id in it picks the one that acts. A
    // missing action drops the request, while a missing query is passed on as an empty text.
    if (n.object.typeId() != QMetaType::QString || n.object.toString() != t->id()) return;
    const QVariant action = n.userInfo.value(QStringLiteral("action"));
    if (action.typeId() != QMetaType::QString) return;
    m_panes->setFocusedPane(m_pane);
    const QVariant q = n.userInfo.value(QStringLiteral("query"));
    m_search->perform(action.toString(), t->id(), m_pane, q.typeId() == QMetaType::QString ? q.toString() : QString());
}

void DetailPaneVM::handlePaneFocusRequest(const Notification& n)
{
    // Each section has its own left and right pane; only the one on screen is meant.
    if (!m_onScreen) return;
    // The type is compared first, because value<PaneId>() on some other type yields a default
    // value that could pass for a real pane.
    if (n.object.metaType() != QMetaType::fromType<PaneId>() || n.object.value<PaneId>() != m_pane) return;
    m_panes->setFocusedPane(m_pane);
    Q_EMIT keyboardFocusRequested();
}

void DetailPaneVM::mouseReleased()
{
    // A plain click ends here and posts nothing. After a drag the clearing waits for a later turn,
    // since the drop methods still read the dragged id and do nothing without it.
    if (!m_panes->draggedTabId() && !m_dropTargetTabId && !m_dropTargetEdge) return;
    later(this, [](DetailPaneVM& self) { self.clearTabDrag(); });
}

void DetailPaneVM::clearTabDrag()
{
    m_panes->setDraggedTabId(std::nullopt);
    setDropTarget(std::nullopt, std::nullopt);
    postTabStateChanged();
}

void DetailPaneVM::followRestoredEditor()
{
    // Works across calls: a selected loading or error tab that stands for an editor is remembered
    // by its item id, and when that item's editor is the selected tab later on, it gets the
    // keyboard. Selecting something else in between ends the wait.
    const std::optional<DetailTabType> sel = selectedTab();
    if (sel && (sel->isLoading() || sel->kind() == K::errorNote || sel->kind() == K::errorPswd) && restoresAsEditing(*sel)) {
        m_restoringEditorItem = sel->itemId();
        return;
    }
    if (!m_restoringEditorItem) return;
    const bool editor = sel && (sel->kind() == K::editNote || sel->kind() == K::editPswd) && sel->itemId() == *m_restoringEditorItem;
    // Cleared whether or not the editor came, so that the keyboard is asked for once and not on
    // each later visit to that tab.
    m_restoringEditorItem.reset();
    if (!editor) return;
    // Off screen (the section is not shown yet), it waits for the pane to come up.
    m_restoredEditorWaits = !m_onScreen;
    if (m_onScreen && m_panes->focusedPane() == m_pane) Q_EMIT restoredEditorKeyboardRequested();
}

void DetailPaneVM::onStateChanged()
{
    followRestoredEditor();
    if (m_onScreen) {
        // This runs on changes of either pane, so only the step onto a focused view tab releases
        // the text focus; otherwise each small change would ask for it again.
        const bool viewTab = isFocusedViewTab();
        if (viewTab && !m_wasFocusedViewTab) releaseTextFocusForViewTab();
        m_wasFocusedViewTab = viewTab;
        if (searchClaimKey() != m_lastClaimKey) syncSearchShortcutClaim();
    }
    Q_EMIT changed();
}

// --- drag and drop -----------------------------------------------------------------------------

void DetailPaneVM::moveWithinPane(qsizetype from, qsizetype offset)
{
    DetailTabList list = tabs();
    // `offset` counts in the list as it was before the removal, from 0 to its size. Moving A in A,
    // B, C, D from 0 to 3 inserts it at 2 and gives B, C, A, D; moving D from 3 to 1 inserts it at
    // 1 and gives A, D, B, C. `from` must be a valid index.
    const DetailTabType moved = list.takeAt(from);
    list.insert(offset > from ? offset - 1 : offset, moved);
    setTabs(list);
}

void DetailPaneVM::startDrag(const QString& tabId)
{
    setDropTarget(std::nullopt, std::nullopt);
    m_panes->setDraggedTabId(tabId);
}

void DetailPaneVM::dragOverTab(const QString& cellTabId, double cellWidth, double x)
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    if (!dragged || *dragged == cellTabId) return;
    const qsizetype from = indexOfTab(tabs(), *dragged);
    const qsizetype to = indexOfTab(tabs(), cellTabId);
    if (from >= 0) {
        if (to < 0) return;
        DetailTabDropEdge edge;
        // In a cell 100 wide, x = 30 is the leading half and x = 50 already the trailing one.
        // Without a width the direction of the move decides.
        if (cellWidth > 0) {
            edge = x < cellWidth / 2 ? DetailTabDropEdge::leading : DetailTabDropEdge::trailing;
        } else {
            edge = from < to ? DetailTabDropEdge::trailing : DetailTabDropEdge::leading;
        }
        setDropTarget(cellTabId, edge);
        const qsizetype dest = edge == DetailTabDropEdge::trailing ? to + 1 : to;
        // A tab at 2 stays where it is for a destination of 2 as well as 3. Skipping both avoids
        // storing an unchanged list on every mouse move.
        if (dest != from && dest != from + 1) moveWithinPane(from, dest);
        return;
    }
    // A tab of the other pane comes over: it moves into this pane while hovering, once per tab.
    if (m_dropTargetTabId == cellTabId || to < 0) return;
    // Marked before the hook runs, so that a further move over the same cell stops at the test
    // above instead of moving the tab again.
    setDropTarget(cellTabId, DetailTabDropEdge::leading);
    if (m_hooks.onCrossPaneDrop) m_hooks.onCrossPaneDrop(*dragged, int(to));
}

void DetailPaneVM::dragLeftTab(const QString& cellTabId)
{
    // The next cell may have been entered before this one reports the leave, so only the cell
    // still marked may clear the marker.
    if (m_dropTargetTabId == cellTabId) setDropTarget(std::nullopt, std::nullopt);
}

bool DetailPaneVM::dropOnTab()
{
    // The tab was already moved while it hovered, so the drop has only the drag to end.
    m_panes->setDraggedTabId(std::nullopt);
    setDropTarget(std::nullopt, std::nullopt);
    postTabStateChanged();
    return true;
}

void DetailPaneVM::dragEnteredStripEnd()
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    if (!dragged) return;
    const qsizetype from = indexOfTab(tabs(), *dragged);
    // A tab of the other pane is left for dropOnStripEnd, and the last tab is already in place.
    if (from < 0 || from == tabs().size() - 1) return;
    setDropTarget(std::nullopt, std::nullopt);
    moveWithinPane(from, tabs().size());
}

bool DetailPaneVM::dropOnStripEnd()
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    if (!dragged) return false;
    // A tab of this pane reached the end when the drag entered the strip's end; only one from the
    // other pane still has to move, and -1 asks for no particular position.
    if (indexOfTab(tabs(), *dragged) < 0 && m_hooks.onCrossPaneDrop) m_hooks.onCrossPaneDrop(*dragged, -1);
    m_panes->setDraggedTabId(std::nullopt);
    setDropTarget(std::nullopt, std::nullopt);
    postTabStateChanged();
    return true;
}

bool DetailPaneVM::showsSplitZone() const
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    // Splitting is offered only from a left pane that is alone, and only for a tab of its own.
    return m_pane == PaneId::left && !hasSplit() && dragged && indexOfTab(tabs(), *dragged) >= 0;
}

bool DetailPaneVM::showsCrossPaneOverlay() const
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    // A dragged id that is not in this pane's list is taken to belong to the other pane.
    return dragged && indexOfTab(tabs(), *dragged) < 0;
}

void DetailPaneVM::performSplitDrop()
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    if (!dragged) return;
    if (m_hooks.onSplitDrop) m_hooks.onSplitDrop(*dragged);
    // Cleared after the hook has moved the tab. The change of the dragged id also removes the drop
    // marker, through the handler set up in the constructor.
    m_panes->setDraggedTabId(std::nullopt);
}

void DetailPaneVM::performCrossPaneDrop()
{
    const std::optional<QString> dragged = m_panes->draggedTabId();
    if (!dragged) return;
    if (m_hooks.onCrossPaneDrop) m_hooks.onCrossPaneDrop(*dragged, -1);
    m_panes->setDraggedTabId(std::nullopt);
}

#include "moc_DetailPaneVM.cpp"
