#pragma once

// What the note, password and spreadsheet editors share below their own fields: the pane focus
// that gates their chords, the draft key of the edit (an existing item's edit draft or a new
// item's tab draft) with its confirmation of a draft from before the trust epoch, the save gate
// (one save at a time, a save asked for meanwhile queued behind it, saves in flight counted, none
// of an item deleted on another device), a new
// item created once (a creation whose answer never came is looked for before another goes out),
// the edit session's place in its tab (the screens of the tab attach to one session, which lives
// while a screen or a save holds it), the user's decision on the edit (left, discarded, asked to
// close), the "Unsaved Changes" question and its three answers, leaving the editor, and where a
// save that changed nothing meanwhile takes the tab.
//
// An edit belongs to its tab, not to a screen: a save that ends updates its session only, and
// moves the tab on (to the saved item's detail, or closed) only while the session is still the
// tab's edit and nothing was typed meanwhile. Once the user has left or discarded the edit, a
// save still travelling only updates the tab's data when it ends.
//
// A kind's differences are explicit parameters: the `Kind` type names the view model and item
// data and supplies the draft keys, the view model's close question, the tab moves and the
// words of that kind (see NoteEditorKind and PswdEditorKind). The editor supplies the item it
// edits and its fields as a draft holds them, and is told when its state changed.
//
// Headless and GUI-thread only.

#include "Core/AppServices.h"
#include "Items/PendingCreate.h"
#include "Platform/NotificationHub.h"
#include "Records/DraftMgr.h"
#include "Records/LocalCacheEntry.h"
#include "Tabs/DetailTabType.h"
#include "Tabs/TabNotifications.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <utility>
#include <optional>

template <class Kind>
class EditorCore {
public:
    using VM = typename Kind::VM;
    using Data = typename Kind::Data;
    using Item = decltype(Data::item);

    struct Hooks {
        std::function<std::optional<Data>()> edited;  // the item edited, nothing for a new one
        std::function<void()> changed;                // a published state changed
        std::function<void()> closeConfirmChanged;    // the question is to be shown or hidden
        // The editor's fields as its draft holds them (nothing when they cannot be read now).
        std::function<std::optional<QVariantMap>()> draftFields;
    };

    EditorCore(VM& vm, DraftMgr& drafts, PaneId paneId, std::optional<QString> tabId, Hooks hooks)
        : m_vm(vm), m_vmAlive(&vm), m_drafts(drafts), m_paneId(paneId), m_tabId(std::move(tabId)),
          m_hooks(std::move(hooks))
    {
    }
    ~EditorCore()
    {
        *m_alive = false;
        if (m_kept && m_vmAlive) m_vm.editSessions().remove(m_session);
    }
    EditorCore(const EditorCore&) = delete;
    EditorCore& operator=(const EditorCore&) = delete;

    // Wires the pane focus and the view model's close question to `owner`'s lifetime.
    void observe(QObject* owner)
    {
        m_observers << NotificationHub::shared().observe(TabNotifications::paneFocusChanged, owner,
                                                         [this](const Notification& n) {
                                                             if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
                                                             const bool focused = n.object.value<PaneId>() == m_paneId;
                                                             if (focused == m_isPaneFocused) return;
                                                             m_isPaneFocused = focused;
                                                             m_hooks.changed();
                                                         });
        QObject::connect(&m_vm, &VM::closeConfirmChanged, owner, [this] { onViewModelCloseConfirm(); });
    }

    VM& vm() const { return m_vm; }
    DraftMgr& drafts() const { return m_drafts; }
    const std::optional<QString>& tabId() const { return m_tabId; }
    // A flag that turns false when the editor state goes; a save awaiting the server holds it.
    std::shared_ptr<bool> aliveFlag() const { return m_alive; }
    static std::optional<QString> safeId() { return AppServices::session().currSafeId; }

    bool isPaneFocused() const { return m_isPaneFocused; }
    PaneId paneId() const { return m_paneId; }
    // The tab moved to the other pane: its screen there attaches to the session.
    void setPaneId(PaneId paneId) { m_paneId = paneId; }
    bool draftUnconfirmed() const { return m_draftUnconfirmed; }
    bool isSaving() const { return m_isSaving; }
    bool showCloseConfirm() const { return m_showCloseConfirm; }
    bool closeReqFromTab() const { return m_closeReqFromTab; }
    bool shouldCloseAfterSave() const { return m_shouldCloseAfterSave; }
    void keepOpenAfterSave()
    {
        m_shouldCloseAfterSave = false;
        // The tab was to close with this save, but more was typed while it travelled: the close
        // asks about that now.
        if (std::exchange(m_closeWhenSaved, false) && m_closeReqFromTab) setShowCloseConfirm(true);
    }

    // ---- drafts

    // The edit draft of the edited item, else the new item's tab draft; nothing signed out.
    std::optional<QString> draftKey() const
    {
        const std::optional<QString> safe = safeId();
        if (!safe) return std::nullopt;
        if (const std::optional<Data> d = m_hooks.edited()) return Kind::editDraftKey(*safe, d->item.id);
        if (m_tabId) return Kind::newDraftKey(*safe, *m_tabId);
        return std::nullopt;
    }
    void refreshDraftUnconfirmed()
    {
        bool unconfirmed = false;
        if (m_hooks.edited()) {
            if (const std::optional<QString> key = draftKey()) {
                const std::optional<QVariantMap> record = m_drafts.loadDraft(*key);
                unconfirmed = record && isUnconfirmedDraft(*record);
            }
        }
        if (unconfirmed == m_draftUnconfirmed) return;
        m_draftUnconfirmed = unconfirmed;
        m_hooks.changed();
    }
    // The user vouches for a draft written before the trust epoch: it is kept as confirmed.
    void confirmDraft()
    {
        if (m_hooks.edited()) {
            if (const std::optional<QString> key = draftKey()) {
                std::optional<QVariantMap> record = m_drafts.loadDraft(*key);
                if (record && isUnconfirmedDraft(*record)) {
                    record->insert(QStringLiteral("trustEpoch"), currentDraftTrustEpoch);
                    m_drafts.stageDraft(*key, *record);
                    m_drafts.persistNow(*key);
                }
            }
        }
        refreshDraftUnconfirmed();
    }
    // The draft autosave: with changes (or a creation whose answer is not known) the edit's draft
    // is staged (written after the draft delay) from the editor's `fields`, which the core
    // completes with the Safe id and the item's id and base fields, or the tab's uuid and what its
    // creation sent (an edit draft keeps the trust epoch of the one it replaces); else the draft
    // goes. Nothing signed out.
    void stageDraft(bool dirty, const std::function<QVariantMap()>& fields)
    {
        const std::optional<QString> key = draftKey();
        if (!key) return;
        if (!dirty && !m_pendingCreate.isPending()) {
            m_drafts.deleteDraft(*key);
            return;
        }
        QVariantMap record = fields();
        m_pendingCreate.addTo(record);
        record.insert(QStringLiteral("safeId"), *safeId());
        if (const std::optional<Data> d = m_hooks.edited()) {
            // What the edit started from, for merging the draft onto a later server version.
            const Data base = m_vm.editingBase().value(d->item.id, *d);
            record.insert(QStringLiteral("baseVersion"), base.item.version);
            Kind::addBaseFields(record, base);
            record.insert(QStringLiteral("fileId"), d->item.id);
            m_drafts.stageDraft(*key, m_drafts.carryTrustEpoch(record, *key));
        } else {
            record.insert(QStringLiteral("tabId"), *m_tabId);
            m_drafts.stageDraft(*key, record);
        }
    }
    void deleteDraft()
    {
        if (const std::optional<QString> key = draftKey()) m_drafts.deleteDraft(*key);
    }
    void flushDraft()
    {
        if (const std::optional<QString> key = draftKey()) m_drafts.persistNow(*key);
    }

    // A new item's editor coming on screen: its title field takes the focus on the next turn.
    template <class Owner>
    static void focusTitleLater(Owner* owner)
    {
        QPointer<Owner> self(owner);
        QMetaObject::invokeMethod(
            owner,
            [self] {
                if (self) Q_EMIT self->titleFocusRequested();
            },
            Qt::QueuedConnection);
    }

    // ---- a new item created once

    // A new item's stored draft says whether a creation of its tab went out unanswered.
    void loadPendingCreate()
    {
        if (m_hooks.edited()) return;
        if (const std::optional<QString> key = draftKey()) m_pendingCreate.loadFrom(m_drafts.loadDraft(*key));
    }
    // An editor coming on screen whose tab's creation went out unanswered: the item it may have
    // made is looked for, and the tab becomes its tab when found (unless a save, which looks for
    // itself, started meanwhile).
    QCoro::Task<void> lookForPendingCreate()
    {
        if (!m_tabId || !m_pendingCreate.isPending()) co_return;
        const std::shared_ptr<bool> alive = m_alive;
        const auto match = co_await m_vm.findCreated(*m_tabId);
        if (!*alive || m_ended || hasSavesInFlight() || !m_pendingCreate.isPending()) co_return;
        if (match.state == VM::CreatedLookup::found) adoptCreated(*match.item);
    }
    // How a new item's save came back.
    struct Creation {
        enum class Step {
            gone,     // the editor state went meanwhile
            found,    // an earlier creation had made the item: the tab is its tab now
            unknown,  // whether an earlier creation made it could not be checked
            failed,   // the creation did not create
            created,  // `created` holds the new item
        };
        Step step = Step::gone;
        std::optional<Data> created;
    };
    // The save of a new item: never a second creation when an earlier one of its tab may have
    // reached the server (that item is looked for first); else what goes out is on disk before it
    // leaves (`persist` stages the draft, which carries the mark), so that a kill before the
    // answer still knows the creation may have landed, and `create` sends it. Every step but
    // `gone` has told the save gate that the save returned.
    template <class Create>
    QCoro::Task<Creation> createOnce(std::function<void()> persist, Create create)
    {
        using Step = typename Creation::Step;
        const std::shared_ptr<bool> alive = m_alive;
        if (m_pendingCreate.isPending()) {
            const auto match = co_await m_vm.findCreated(*m_tabId);
            if (!*alive) co_return Creation{};
            if (match.state != VM::CreatedLookup::absent) {
                saveReturned();
                if (match.state == VM::CreatedLookup::unknown) co_return Creation{Step::unknown, std::nullopt};
                if (!m_ended) adoptCreated(*match.item);
                co_return Creation{Step::found, std::nullopt};
            }
        }
        if (const std::optional<QVariantMap> fields = m_hooks.draftFields()) {
            m_pendingCreate.markSent(*fields);
            persist();
            flushDraft();
        }
        std::optional<Data> created = co_await create();
        if (!*alive) co_return Creation{};
        saveReturned();
        if (!created) co_return Creation{Step::failed, std::nullopt};
        m_pendingCreate.clear();
        co_return Creation{Step::created, std::move(created)};
    }

    // ---- the session of the tab

    // Keeps `session` (the editor state that owns this core) as its tab's edit session under
    // `key`, the edited item's id or a new item's tab uuid: the tab's next screens attach to it.
    void keepForTab(QObject* session, const QString& key)
    {
        m_session = session;
        m_heldByTab = true;
        if (key.isEmpty()) return;
        m_kept = true;
        if (!m_ended) m_vm.editSessions().add(key, session);
    }
    // A screen of the tab `key` names attaches to the session the tab keeps (`reattach` hands it
    // the screen's inputs), else to a new one from `make` that the tab keeps from now on.
    // `Session` is a kind's editor state, whose core `coreOf` reaches.
    template <class Session, class Make, class Reattach>
    static Session* attachScreen(VM& vm, const QString& key, Make make, Reattach reattach)
    {
        Session* session = keptSession<Session>(vm, key);
        if (session) {
            reattach(*session);
        } else {
            session = make();
            Session::coreOf(*session).keepForTab(session, key);
        }
        Session::coreOf(*session).attachScreen();
        return session;
    }
    // A further screen of the tab attaches with the inputs of its pane and tab: the pane (the tab
    // may have moved to the other pane) and the tab's ways out are the new screen's.
    template <class Inputs>
    void takeScreenInputs(Inputs& kept, Inputs& in)
    {
        setPaneId(in.paneId);
        kept.paneId = in.paneId;
        if (in.onDismiss) kept.onDismiss = std::move(in.onDismiss);
        if (in.onSavedAndClose) kept.onSavedAndClose = std::move(in.onSavedAndClose);
    }
    // True when the tab held the session and nothing holds it any more: it is let go of (no
    // screen of the tab finds it again) and its owner deletes it.
    bool releaseIfUnheld()
    {
        if (!m_heldByTab || isHeld()) return false;
        forget();
        m_heldByTab = false;
        return true;
    }
    // The session is also its tab's under `key` (a new item once created: the tab becomes the
    // item's edit tab).
    void keepAlsoAs(const QString& key)
    {
        if (m_kept && !m_ended) m_vm.editSessions().add(key, m_session);
    }
    // Input reached a session the user had left while its item is edited in a tab again and no
    // other session edits it there: it is that tab's edit once more.
    void resumeIfEditedAgain()
    {
        if (!m_ended) return;
        QString key;
        bool tabEdits = false;
        if (const std::optional<Data> d = m_hooks.edited()) {
            key = d->item.id;
            tabEdits = m_vm.hasEditTab(key);
        } else if (m_tabId) {
            key = *m_tabId;
            tabEdits = m_vm.findNewTab(key).has_value();
        }
        if (!tabEdits || m_vm.editSessions().find(key)) return;
        m_ended = false;
        if (m_kept) m_vm.editSessions().add(key, m_session);
    }
    // The tab keeps the session no longer: nothing holds it, and the tab's next screen starts a
    // session of its own from what the view model keeps.
    void forget()
    {
        if (m_kept && m_vmAlive) m_vm.editSessions().remove(m_session);
        m_kept = false;
    }
    // The session the tab keeps under `key`, when it is a `Session`.
    template <class Session>
    static Session* keptSession(VM& vm, const QString& key)
    {
        return key.isEmpty() ? nullptr : qobject_cast<Session*>(vm.editSessions().find(key));
    }
    void attachScreen() { ++m_screens; }
    // A screen of the tab went. True when nothing holds the session any more (no screen shows
    // it and no save of it travels): it may go.
    bool detachScreen()
    {
        if (m_screens > 0) --m_screens;
        return !isHeld();
    }
    bool isHeld() const { return m_screens > 0 || m_savesInFlight > 0; }
    int screenCount() const { return m_screens; }
    // The user decided the edit's fate: left it, discarded it, or a save took the tab on to its
    // detail or closed it. The tab's next edit is a session of its own, and a save of this one
    // still travelling only updates the tab's data when it ends.
    void end()
    {
        if (m_ended) return;
        m_ended = true;
        if (m_kept && m_vmAlive) m_vm.editSessions().remove(m_session);
    }
    bool isEnded() const { return m_ended; }

    // ---- the save gate

    // Starts a save unless one is in flight or the item was deleted on another device (that
    // save says so); `flagged`: the editor shows it as saving (the save after archiving on open is
    // not shown).
    bool beginSave(bool flagged = true)
    {
        if (flagged) {
            if (m_isSaving || refuseSaveOfDeleted()) return false;
            m_lastSaveFailed = false;
            setSaving(true);
        }
        ++m_savesInFlight;
        return true;
    }
    // The save is back with its result, before its outcome is applied. It still holds the
    // session until saveEnded(): applying the outcome may replace the tab's screen.
    void saveReturned(bool flagged = true)
    {
        if (flagged) setSaving(false);
    }
    // The save's outcome is applied (or it stopped without one). True when nothing holds the
    // session any more.
    bool saveEnded()
    {
        if (m_savesInFlight > 0) --m_savesInFlight;
        return !isHeld();
    }
    // The save failed: a "Save" answer's wish to close with it is over, so a later save keeps
    // the editor open as usual.
    void saveFailed()
    {
        m_shouldCloseAfterSave = false;
        m_closeReqFromTab = false;
        m_closeWhenSaved = false;
        // A save that went out and came back without saving: the editor says so until the next
        // save. (A refusal before a second save, while the first still travels, is not that.)
        if (m_savesInFlight > 0 && !m_isSaving && !m_lastSaveFailed) {
            m_lastSaveFailed = true;
            m_hooks.changed();
        }
    }
    bool lastSaveFailed() const { return m_lastSaveFailed; }
    bool hasSavesInFlight() const { return m_savesInFlight > 0; }
    // A save asked for while another travels waits for it and then goes, with what the editor
    // holds by then (one waits at most): true when this request waits.
    bool queueBehindSaveInFlight()
    {
        if (!hasSavesInFlight()) return false;
        if (!std::exchange(m_saveQueued, true)) m_hooks.changed();
        return true;
    }
    bool isSaveQueued() const { return m_saveQueued; }
    // Once no save travels any more: whether the save that waited is to go now (it waits no
    // longer either way); an edit the user has left meanwhile saves nothing.
    bool takeQueuedSave()
    {
        if (!m_saveQueued || hasSavesInFlight()) return false;
        m_saveQueued = false;
        m_hooks.changed();
        return !m_ended;
    }
    // Nothing is written into an item deleted on another device: its edit waits in its tab for
    // the user to keep the text as a new item or let it go. A save of it says that, and where the
    // text can go, rather than that the server failed; a "Save" answer's wish to close is over.
    // refuseSaveOfDeleted() is true when the save is refused.
    bool editsDeletedItem() const
    {
        const std::optional<Data> d = m_hooks.edited();
        return d && m_vm.isDeletedEdit(d->item.id);
    }
    bool refuseSaveOfDeleted()
    {
        if (!editsDeletedItem()) return false;
        m_shouldCloseAfterSave = false;
        m_closeReqFromTab = false;
        m_closeWhenSaved = false;
        if (std::exchange(m_lastSaveFailed, false)) m_hooks.changed();
        showWarningBanner(Kind::deletedSaveText(*m_hooks.edited()));
        return true;
    }

    // Where a save that nothing changed since takes the tab: closed after the question's Save,
    // else to the saved item's detail. Either way the edit is over.
    void routeSavedEdit(const Data& saved, const std::function<void()>& onDismiss)
    {
        const QString id = saved.item.id;
        deleteDraft();
        end();
        if (m_shouldCloseAfterSave) {
            endEditing(id);
            if (onDismiss) onDismiss();
            return;
        }
        Kind::showSavedEdit(m_vm, saved);
    }
    void routeSavedNew(const Data& created, const std::function<void(const DetailTabType&)>& onSavedAndClose)
    {
        const QString uuid = *m_tabId;
        deleteDraft();
        end();
        if (m_shouldCloseAfterSave) {
            if (onSavedAndClose) onSavedAndClose(Kind::savedTab(created));
            Kind::closeNewTab(m_vm, uuid);
            return;
        }
        Kind::showCreated(m_vm, uuid, created);
    }
    // A save of an edit the user has left or discarded ended: the tab (a detail view by now, or a
    // newer edit of the item) takes the saved version as a server version; the editor, its live
    // values and its draft are left alone.
    void applySavedAfterEnd(const Data& saved) { m_vm.applyRemoteUpdate(saved.item.id, saved, true); }

    // ---- closing

    // Leaves without saving: an edit back to its detail, a new item's tab closed.
    void leave(const std::function<void()>& onDismiss)
    {
        end();
        if (const std::optional<Data> d = m_hooks.edited()) {
            Kind::leaveEdit(m_vm, *d);
        } else if (m_tabId) {
            Kind::closeNewTab(m_vm, *m_tabId);
        } else if (onDismiss) {
            onDismiss();
        }
    }
    void askToClose() { setShowCloseConfirm(true); }
    // "Don't Save": the draft goes; a close from the tab strip closes the edit's tab.
    void answerDontSave(const std::function<void()>& onDismiss, const std::function<void()>& leaveEditor)
    {
        endQuestion();
        deleteDraft();
        end();
        const std::optional<Data> d = m_hooks.edited();
        if (m_closeReqFromTab && d) {
            endEditing(d->item.id);
            if (onDismiss) onDismiss();
            return;
        }
        m_closeReqFromTab = false;
        leaveEditor();
    }
    void answerCancel()
    {
        m_vm.setCloseConfirm(std::nullopt, false);
        m_closeReqFromTab = false;
        setShowCloseConfirm(false);
    }
    // "Save": a close from the tab strip, or any new item, closes its tab once saved. An item that
    // cannot be saved as it stands (`whyNot` says why) keeps its tab open with what was typed, and
    // the close is withdrawn, or a later save would close the tab unasked.
    void answerSave(const std::optional<QString>& whyNot, const std::function<void()>& save)
    {
        endQuestion();
        if (whyNot) {
            m_closeReqFromTab = false;
            m_shouldCloseAfterSave = false;
            showInfoBanner(*whyNot);
            return;
        }
        m_shouldCloseAfterSave = m_closeReqFromTab || !m_hooks.edited();
        save();
    }

private:
    // The tab becomes the tab of the item an earlier creation of it made, with what was typed
    // since that creation went out as the item's edit draft.
    void adoptCreated(const Item& item)
    {
        const QString uuid = *m_tabId;
        std::optional<QVariantMap> editDraft;
        if (const std::optional<QString> safe = safeId(); safe && m_pendingCreate.sent())
            if (const std::optional<QVariantMap> fields = m_hooks.draftFields())
                editDraft = PendingCreate::editDraftOver(*m_pendingCreate.sent(), *fields, *safe, item.id, item.version);
        m_pendingCreate.clear();
        deleteDraft();
        end();
        m_vm.adoptCreated(uuid, item, editDraft);
    }
    void setSaving(bool saving)
    {
        if (saving == m_isSaving) return;
        m_isSaving = saving;
        m_hooks.changed();
    }
    void setShowCloseConfirm(bool show)
    {
        if (show == m_showCloseConfirm) return;
        m_showCloseConfirm = show;
        m_hooks.closeConfirmChanged();
    }
    void endQuestion()
    {
        m_vm.setCloseConfirm(std::nullopt, false);
        setShowCloseConfirm(false);
    }
    void endEditing(const QString& id)
    {
        m_vm.setEditingHasChanges(id, false);
        m_vm.endEditing(id);
        m_closeReqFromTab = false;
    }
    // The tab strip asked to close this editor's tab while it holds changes.
    void onViewModelCloseConfirm()
    {
        if (!Kind::closeQuestionShown(m_vm)) return;
        std::optional<QString> key;
        if (const std::optional<Data> d = m_hooks.edited()) key = d->item.id;
        else key = m_tabId;
        if (!key || key->isEmpty()) return;
        const std::optional<QString>& pending = m_vm.pendingCloseTabId();
        if (!pending || *pending != *key) return;
        m_closeReqFromTab = true;
        if (m_isSaving) {
            // A save is on its way (Ctrl+W right after Ctrl+S): the tab closes once it is saved,
            // with no question about changes that save is writing.
            m_vm.setCloseConfirm(std::nullopt, false);
            m_shouldCloseAfterSave = true;
            m_closeWhenSaved = true;
            return;
        }
        setShowCloseConfirm(true);
    }

    VM& m_vm;
    // A save may end after the view model went (the application quitting): the session then
    // leaves no mark in it.
    QPointer<VM> m_vmAlive;
    DraftMgr& m_drafts;
    PaneId m_paneId;
    std::optional<QString> m_tabId;
    Hooks m_hooks;
    PendingCreate m_pendingCreate;
    bool m_isPaneFocused = true;
    bool m_draftUnconfirmed = false;
    bool m_isSaving = false;
    bool m_lastSaveFailed = false;
    bool m_showCloseConfirm = false;
    bool m_closeReqFromTab = false;
    bool m_shouldCloseAfterSave = false;
    // The tab strip asked to close the tab while a save travelled: it closes with that save.
    bool m_closeWhenSaved = false;
    int m_savesInFlight = 0;
    bool m_saveQueued = false;
    int m_screens = 0;
    bool m_ended = false;
    QObject* m_session = nullptr;
    bool m_kept = false;       // the tab keeps the session under a key
    bool m_heldByTab = false;  // the session lives while a screen of its tab or a save holds it
    QList<quint64> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
