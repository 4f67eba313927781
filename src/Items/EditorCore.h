#pragma once

// The editor core of one item kind: the thin adapter between the editor state the note, password
// and spreadsheet editors share (EditorState.h) and the kind's view model, and the one save road
// every editor's save runs.
//
// The save road, in this order: a save while another waits is dropped; the editor's readiness
// (a blank title saves nothing, silently); no save of an item deleted on another device (it says
// so at once, and where the text can go); a save asked for while another runs waits behind it;
// the editor's checks before a save (a question, a choice left to the user); the editor takes
// what goes out; an existing item is written, a new one created once (a creation whose answer
// never came is looked for before another goes out); the answer; a failure withdraws a close
// that waited on the save; a save that wrote takes the tab on (to the saved item's detail, or
// closed) when nothing was typed since it went out, else the edit goes on over the saved
// version; the save ends, and the one that waited goes with what the editor holds by then.
//
// An edit belongs to its tab, not to a screen: a save that ends updates its session only, and
// moves the tab on only while the session is still the tab's edit. Once the user has left or
// discarded the edit, a save still travelling only updates the tab's data when it ends.
//
// The `Kind` type names the view model and item data and supplies the draft keys, the view
// model's close question, the tab moves and the words of that kind (NoteEditorKind,
// PswdEditorKind).
//
// Headless and GUI-thread only.

#include "Core/AppServices.h"
#include "Items/EditorState.h"
#include "Items/ItemEditorVM.h"
#include "Items/PendingCreate.h"
#include "Platform/NotificationHub.h"
#include "Records/DraftMgr.h"
#include "Records/LocalCacheEntry.h"
#include "Tabs/DetailTabType.h"
#include "Tabs/TabNotifications.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

template <class Kind>
class EditorCore final : public EditorCoreBase {
public:
    using VM = typename Kind::VM;
    using Data = typename Kind::Data;
    using Item = decltype(Data::item);

    struct Hooks {
        std::function<std::optional<Data>()> edited;  // the item edited, nothing for a new one
        // The editor's fields as its draft holds them (nothing when they cannot be read now).
        std::function<std::optional<QVariantMap>()> draftFields;
    };

    // `in`: the editor's inputs (its pane, a new item's tab uuid, the tab's ways out).
    template <class Inputs>
    EditorCore(VM& vm, DraftMgr& drafts, ItemEditorVM& owner, const Inputs& in, Hooks hooks)
        : EditorCoreBase(vm.editSessions(), &vm, in.paneId, {in.onDismiss, in.onSavedAndClose},
                         [o = &owner] { Q_EMIT o->changed(); }, [o = &owner] { Q_EMIT o->closeConfirmChanged(); }),
          m_vm(vm), m_drafts(drafts), m_owner(owner), m_tabId(in.tabId), m_hooks(std::move(hooks))
    {
        m_observers << NotificationHub::shared().observe(TabNotifications::paneFocusChanged, &owner,
                                                         [this](const Notification& n) {
                                                             if (n.object.metaType() != QMetaType::fromType<PaneId>()) return;
                                                             setPaneFocused(n.object.value<PaneId>() == m_paneId);
                                                         });
        QObject::connect(&m_vm, &VM::closeConfirmChanged, &owner, [this] { onViewModelCloseConfirm(); });
    }
    ~EditorCore() override { *m_alive = false; }

    VM& vm() const { return m_vm; }
    const std::optional<QString>& tabId() const { return m_tabId; }
    // A flag that turns false when the editor state goes; work awaiting the server holds it.
    std::shared_ptr<bool> aliveFlag() const { return m_alive; }
    static std::optional<QString> safeId() { return AppServices::session().currSafeId; }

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
        m_changed();
    }
    // A draft written before the trust epoch is kept as confirmed.
    void confirmDraft() override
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
    void deleteDraft() override
    {
        if (const std::optional<QString> key = draftKey()) m_drafts.deleteDraft(*key);
    }
    void flushDraft() override
    {
        if (const std::optional<QString> key = draftKey()) m_drafts.persistNow(*key);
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
        if (!*alive || m_session.isEnded() || m_saves.isRunning() || !m_pendingCreate.isPending()) co_return;
        if (match.state == VM::CreatedLookup::found) adoptCreated(*match.item);
    }

    // The first screen of the session has loaded the edit: the widgets show its fields, a new
    // item's title field takes the focus, and a creation of its tab whose answer never came is
    // looked for (the item may exist).
    void shown()
    {
        Q_EMIT m_owner.fieldsReplaced();
        Q_EMIT m_owner.changed();
        if (!m_hooks.edited()) m_owner.focusTitleLater();
        lookForPendingCreate();
    }

    // ---- the session of the tab

    // A screen of the tab `key` names (the edited item's id or a new item's tab uuid) attaches
    // to the session the tab keeps (`reattach` hands it the screen's inputs), else to a new one
    // from `make` that the tab keeps from now on. `Session` is a kind's editor state, whose core
    // `coreOf` reaches.
    template <class Session, class Make, class Reattach>
    static Session* attachScreen(VM& vm, const QString& key, Make make, Reattach reattach)
    {
        Session* session = key.isEmpty() ? nullptr : qobject_cast<Session*>(vm.editSessions().find(key));
        if (session) {
            reattach(*session);
        } else {
            session = make();
            Session::coreOf(*session).m_session.keepForTab(session, key);
        }
        Session::coreOf(*session).m_session.attachScreen();
        return session;
    }
    // A further screen of the tab attaches with the inputs of its pane and tab: the pane (the tab
    // may have moved to the other pane) and the tab's ways out are the new screen's.
    template <class Inputs>
    void takeScreenInputs(Inputs& kept, Inputs& in)
    {
        m_paneId = in.paneId;
        kept.paneId = in.paneId;
        if (in.onDismiss) m_waysOut.onDismiss = kept.onDismiss = std::move(in.onDismiss);
        if (in.onSavedAndClose) m_waysOut.onSavedAndClose = kept.onSavedAndClose = std::move(in.onSavedAndClose);
    }
    // Input reached a session the user had left while its item is edited in a tab again and no
    // other session edits it there: it is that tab's edit once more.
    void resumeIfEditedAgain()
    {
        if (!m_session.isEnded()) return;
        if (const std::optional<Data> d = m_hooks.edited()) m_session.resume(d->item.id, m_vm.hasEditTab(d->item.id));
        else if (m_tabId) m_session.resume(*m_tabId, m_vm.findNewTab(*m_tabId).has_value());
    }

    // ---- the save road

    // The version a save wrote, and whether another device's changes were merged into it.
    struct Written {
        Data data;
        bool merged = false;
    };
    // The steps an editor supplies to a save. Every step but `abandoned` runs while the editor
    // state exists.
    struct SaveSteps {
        // What the editor holds can be saved (a blank title cannot); false stops the save silently.
        std::function<bool()> ready;
        // The editor's checks before a save: false stops it (the check said why, or asks).
        std::function<bool()> check;
        // Takes what goes out from what the editor holds; false: nothing can go (it said why).
        std::function<bool()> take;
        // Writes what was taken over the edited item: the version written, or nothing.
        std::function<QCoro::Task<std::optional<Written>>(Data edited)> write;
        // Creates the new item from what was taken, for the tab `uuid`.
        std::function<QCoro::Task<std::optional<Data>>(QString uuid)> create;
        // The save wrote: the version the edit goes on with (the written one when not given).
        std::function<Data(const Written&)> took;
        // The editor holds just what the save took.
        std::function<bool()> unchanged;
        // More was typed while the save travelled: the edit goes on over the saved version, or as
        // an edit of the created item (the new item's draft is gone by then).
        std::function<void(const Data& saved, bool merged)> editOn;
        std::function<void(const Data& created)> editOnCreated;
        // The save ended, whatever it did (optional).
        std::function<void()> ended;
        // The editor state went while the save travelled (optional; must not reach the editor).
        std::function<void()> abandoned;
        // The banner when whether an earlier creation made the item could not be checked.
        QString uncheckedCreate;
        // The editor shows the save as saving, and a close may wait on it. A save of the editor's
        // own accord (the one after archiving on open) is not shown and keeps the editor open
        // whatever it wrote.
        bool shown = true;
    };
    QCoro::Task<void> save(SaveSteps steps)
    {
        if (m_saves.isQueued() || !steps.ready()) co_return;
        if (refuseSaveOfDeleted(steps.shown)) co_return;
        if (m_saves.isRunning()) {
            // It goes once the running one has ended, with what the editor holds by then.
            m_queued = std::move(steps);
            m_saves.queue();
            co_return;
        }
        if (steps.check && !steps.check()) co_return;
        if (!steps.take()) co_return;
        const std::shared_ptr<bool> alive = m_alive;
        m_saves.start(steps.shown);
        m_runningUnchanged = steps.unchanged;
        bool saved = false;
        if (const std::optional<Data> edited = m_hooks.edited()) {
            const std::optional<Written> written = co_await steps.write(*edited);
            if (!*alive) {
                if (steps.abandoned) steps.abandoned();
                co_return;
            }
            saved = written.has_value();
            m_saves.returned(saved);
            if (written) landWritten(steps, *written);
        } else if (m_tabId) {
            const std::optional<Data> created = co_await createOnce(steps);
            if (!*alive) {
                if (steps.abandoned) steps.abandoned();
                co_return;
            }
            saved = created.has_value() || m_adopted;
            if (created) landCreated(steps, *created);
        } else {
            m_saves.returned(false);
        }
        m_runningUnchanged = {};
        if (steps.ended) steps.ended();
        // A "Save" answer's wish to close with a save that did not save is over.
        if (!saved && steps.shown) m_close.withdraw();
        const bool next = m_saves.end();
        SaveSteps queued = std::exchange(m_queued, {});
        Q_EMIT m_owner.saveFinished();
        if (next && !m_session.isEnded()) save(std::move(queued));
        m_owner.releaseIfUnheld();
    }

    // Where a save that nothing changed since takes the tab: closed after the question's Save,
    // else to the saved item's detail. Either way the edit is over.
    void routeSavedEdit(const Data& saved)
    {
        const QString id = saved.item.id;
        deleteDraft();
        m_session.end();
        if (m_close.closesAfterSave()) {
            endEditing(id);
            if (m_waysOut.onDismiss) m_waysOut.onDismiss();
            return;
        }
        Kind::showSavedEdit(m_vm, saved);
    }

    // ---- closing

    void leave() override
    {
        m_session.end();
        if (const std::optional<Data> d = m_hooks.edited()) {
            Kind::leaveEdit(m_vm, *d);
        } else if (m_tabId) {
            Kind::closeNewTab(m_vm, *m_tabId);
        } else if (m_waysOut.onDismiss) {
            m_waysOut.onDismiss();
        }
    }
    // "Don't Save": the draft goes; a close from the tab strip closes the edit's tab.
    void answerDontSave(const std::function<void()>& leaveEditor) override
    {
        endQuestion();
        deleteDraft();
        m_session.end();
        const std::optional<Data> d = m_hooks.edited();
        if (m_close.fromTab() && d) {
            endEditing(d->item.id);
            if (m_waysOut.onDismiss) m_waysOut.onDismiss();
            return;
        }
        m_close.closed();
        leaveEditor();
    }
    void answerCancel() override
    {
        m_vm.setCloseConfirm(std::nullopt, false);
        m_close.cancel();
    }
    // "Save": a close from the tab strip, or any new item, closes its tab once saved. An item that
    // cannot be saved as it stands (`whyNot` says why) keeps its tab open with what was typed, and
    // the close is withdrawn, or a later save would close the tab unasked.
    void answerSave(const std::optional<QString>& whyNot, const std::function<void()>& save) override
    {
        endQuestion();
        if (whyNot) {
            m_close.withdraw();
            showInfoBanner(*whyNot);
            return;
        }
        m_close.saveChosen(!m_hooks.edited());
        save();
    }

private:
    // Nothing is written into an item deleted on another device: its edit waits in its tab for
    // the user to keep the text as a new item or let it go. A save of it says that, and where the
    // text can go, rather than that the server failed; a "Save" answer's wish to close is over.
    // A save of the editor's own accord (not `shown`) is dropped without a word.
    bool refuseSaveOfDeleted(bool shown)
    {
        const std::optional<Data> d = m_hooks.edited();
        if (!d || !m_vm.isDeletedEdit(d->item.id)) return false;
        if (!shown) return true;
        m_close.withdraw();
        m_saves.forgetFailure();
        showWarningBanner(Kind::deletedSaveText(*d));
        return true;
    }
    void landWritten(const SaveSteps& steps, const Written& written)
    {
        // The user left or discarded the edit meanwhile: the tab (a detail view by now, or a
        // newer edit of the item) takes the saved version as a server version; the editor, its
        // live values and its draft are left alone.
        if (m_session.isEnded()) {
            m_vm.applyRemoteUpdate(written.data.item.id, written.data, true);
            return;
        }
        const Data saved = steps.took ? steps.took(written) : written.data;
        if (steps.shown && steps.unchanged()) {
            routeSavedEdit(saved);
            return;
        }
        // Typed while the save travelled (or a save of the editor's own accord): the saved
        // version becomes the base of the edit, and what was typed stays in the editor and in its
        // draft.
        steps.editOn(saved, written.merged);
        if (steps.shown) m_close.keepOpen();
    }
    void landCreated(const SaveSteps& steps, const Data& created)
    {
        // The user closed the new item's tab meanwhile: the item exists, and the list shows it.
        if (m_session.isEnded()) return;
        const QString uuid = *m_tabId;
        deleteDraft();
        if (steps.unchanged()) {
            m_session.end();
            if (m_close.closesAfterSave()) {
                if (m_waysOut.onSavedAndClose) m_waysOut.onSavedAndClose(Kind::savedTab(created));
                Kind::closeNewTab(m_vm, uuid);
                return;
            }
            Kind::showCreated(m_vm, uuid, created);
            return;
        }
        // The item exists now: the edit goes on as an edit of it, with what was typed meanwhile
        // kept live and in the item's edit draft. The tab becomes the item's edit tab, whose
        // screen finds this session under the item's id.
        m_session.keepAlsoAs(created.item.id);
        steps.editOnCreated(created);
        m_close.keepOpen();
    }
    // The save of a new item: never a second creation when an earlier one of its tab may have
    // reached the server (that item is looked for first); else what goes out is on disk before it
    // leaves (the draft carries the mark), so that a kill before the answer still knows the
    // creation may have landed. The save's answer is back (told to the sequencer) when this ends.
    QCoro::Task<std::optional<Data>> createOnce(const SaveSteps& steps)
    {
        const std::shared_ptr<bool> alive = m_alive;
        const QString uuid = *m_tabId;
        m_adopted = false;
        if (m_pendingCreate.isPending()) {
            const auto match = co_await m_vm.findCreated(uuid);
            if (!*alive) co_return std::nullopt;
            if (match.state != VM::CreatedLookup::absent) {
                m_adopted = match.state == VM::CreatedLookup::found;
                m_saves.returned(m_adopted);
                if (!m_adopted) showDangerBanner(steps.uncheckedCreate);
                else if (!m_session.isEnded()) adoptCreated(*match.item);
                co_return std::nullopt;
            }
        }
        if (const std::optional<QVariantMap> fields = m_hooks.draftFields()) {
            m_pendingCreate.markSent(*fields);
            // Staged with the mark and written at once.
            stageDraft(true, [&] { return *fields; });
            flushDraft();
        }
        std::optional<Data> created = co_await steps.create(uuid);
        if (!*alive) co_return std::nullopt;
        m_saves.returned(created.has_value());
        if (created) m_pendingCreate.clear();
        co_return created;
    }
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
        m_session.end();
        m_vm.adoptCreated(uuid, item, editDraft);
    }
    void endQuestion()
    {
        m_vm.setCloseConfirm(std::nullopt, false);
        m_close.hide();
    }
    void endEditing(const QString& id)
    {
        m_vm.setEditingHasChanges(id, false);
        m_vm.endEditing(id);
        m_close.closed();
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
        // A save on its way (Ctrl+W right after Ctrl+S): the tab closes once it is saved, with no
        // question about changes that save is writing.
        const bool saving = m_saves.isShown();
        if (saving) m_vm.setCloseConfirm(std::nullopt, false);
        m_close.tabAsked(saving);
    }

    VM& m_vm;
    DraftMgr& m_drafts;
    ItemEditorVM& m_owner;
    std::optional<QString> m_tabId;
    Hooks m_hooks;
    PendingCreate m_pendingCreate;
    // The save that waits for the running one.
    SaveSteps m_queued;
    // The running creation found the item an earlier one made.
    bool m_adopted = false;
    QList<quint64> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The view model of one kind's editor, which owns the kind's core.
template <class Kind>
class ItemEditorVMOf : public ItemEditorVM {
protected:
    using Core = EditorCore<Kind>;

    // `in`: the editor's inputs, read before the editor keeps them.
    template <class Inputs>
    ItemEditorVMOf(typename Kind::VM& vm, DraftMgr& drafts, const Inputs& in, typename Core::Hooks hooks, QObject* parent)
        : ItemEditorVM(parent), m_core(vm, drafts, *this, in, std::move(hooks))
    {
    }
    EditorCoreBase& core() override { return m_core; }
    const EditorCoreBase& core() const override { return m_core; }

    Core m_core;

private:
    // For the core's attachScreen().
    friend Core;
    static Core& coreOf(ItemEditorVMOf& session) { return session.m_core; }
};
