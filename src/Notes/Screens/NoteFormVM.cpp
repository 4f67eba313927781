/*
 * Holds the title, body and tags of one note being edited and moves them between the screen, the
 * draft store and NotesVM. Every setter that changes a field ends in fieldsChanged(), which stages
 * the draft and, for an existing note, publishes the live fields. The m_orig fields are the
 * version hasChanges() compares with, and they move on after a save, a creation or a reload.
 * appear() chooses the starting text and disappear() flushes the draft. Saving is driven by m_core
 * through the callbacks from saveSteps(), which share the snapshot m_sending.
 */
#include "Notes/Screens/NoteFormVM.h"

#include "Core/AppServices.h"
#include "Notes/Markdown/MdInsert.h"
#include "Notes/Markdown/MdViewportStore.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Platform/PrivateText.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/LocalCacheEntry.h"
#include "Revisions/ThreeWayMerge.h"
#include "Tabs/TabNotifications.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>

using NoteRowFormat::trimHorizontal;

namespace {

std::optional<QString> currSafeId()
{
    return AppServices::session().currSafeId;
}

// These texts are looked up under the "NotesVM" translation context, not under this class's own.
QString ui(const char* text)
{
    return QCoreApplication::translate("NotesVM", text);
}

}  // namespace

// The base is initialised first, so it still reads inputs before the move into m_in. Its two
// lambdas use members that do not exist yet at that point, so they may only be called once
// construction is done. A null drafts means the shared store, both for the base and here.
NoteFormVM::NoteFormVM(NotesVM& vm, Inputs inputs, DraftMgr* drafts, QObject* parent)
    : ItemEditorVMOf(vm, drafts ? *drafts : DraftMgr::shared(), inputs,
                     {[this] { return effectiveNote(); }, [this] { return std::optional(draftFields()); }}, parent),
      m_vm(vm), m_in(std::move(inputs)), m_drafts(drafts ? drafts : &DraftMgr::shared())
{
    NotificationHub& hub = NotificationHub::shared();
    m_observers << hub.observe(MdNotification::wordCountChanged, this, [this](const Notification& n) {
        // A string object names one editor tab. An editor with the tab id "a" takes "a" and
        // ignores "b" as well as a notification without a string; an editor without a tab id takes
        // only those without one.
        const bool isString = n.object.metaType() == QMetaType::fromType<QString>();
        const std::optional<QString> mine = editorTabId();
        const bool forMe = mine ? (isString && n.object.toString() == *mine) : !isString;
        if (!forMe) return;
        const QVariant count = n.userInfo.value(QStringLiteral("count"));
        // A count of another type, or a missing one, is dropped, so the last known word count
        // stays instead of falling to 0.
        const int type = count.metaType().id();
        if (type != QMetaType::Int && type != QMetaType::LongLong) return;
        m_wordCount = count.toInt();
        Q_EMIT changed();
    });
    connect(&m_vm, &NotesVM::chainRecoveryChanged, this, &NoteFormVM::changed);
}

NoteFormVM::~NoteFormVM() = default;

// The key is the note's id, else the tab id, else an empty string. It is computed before either
// lambda runs, which matters because both move inputs away. An editor already kept under the key
// takes over the new inputs instead of being replaced.
NoteFormVM* NoteFormVM::attach(NotesVM& vm, Inputs inputs, DraftMgr* drafts)
{
    return Core::attachScreen<NoteFormVM>(
        vm, inputs.noteData ? inputs.noteData->item.id : inputs.tabId.value_or(QString()),
        [&] { return new NoteFormVM(vm, std::move(inputs), drafts); },
        [&](NoteFormVM& kept) { kept.takeScreenInputs(std::move(inputs)); });
}

void NoteFormVM::takeScreenInputs(Inputs in)
{
    // Remembered before m_in is updated: the reading position is stored under the old pane and the
    // old tab, and carryOver() needs both pairs.
    const PaneId pane = m_in.paneId;
    m_core.takeScreenInputs(m_in, in);
    if (in.detailTabId) {
        // A new note's tab that became the note's edit tab takes the editor's reading position
        // and caret along: typing goes on where it was.
        if (m_in.detailTabId && *m_in.detailTabId != *in.detailTabId)
            MdViewportStore::shared().carryOver({paneName(pane), *m_in.detailTabId}, {paneName(m_in.paneId), *in.detailTabId});
        m_in.detailTabId = in.detailTabId;
    }
    // A newer version of the note that reached the tab meanwhile becomes the base.
    if (in.noteData && m_in.noteData && !(*in.noteData == *m_in.noteData)
        && in.noteData->item.version >= m_in.noteData->item.version)
        setNoteData(*in.noteData);
}

QString NoteFormVM::itemId() const
{
    if (const std::optional<NoteData> n = effectiveNote()) return n->item.id;
    return m_in.tabId.value_or(QString());
}

// An exact comparison: a trailing space or a different order of tags counts as a change, and
// typing back to the original text clears it.
bool NoteFormVM::hasChanges() const
{
    return m_title != m_origTitle || m_content != m_origContent || m_tags != m_origTags;
}

// Tests the trimmed text, as that is what gets sent: a title of three spaces counts as empty.
bool NoteFormVM::canSave() const
{
    return !trimHorizontal(m_title).isEmpty() && !trimHorizontal(m_content).isEmpty();
}

// Empty for a new note and for a note without a recovery entry. The entry is returned as a copy,
// so a caller may hold it while the map changes.
std::optional<NoteChainRecoveryState> NoteFormVM::recovery() const
{
    if (!editsExistingNote()) return std::nullopt;
    const auto it = m_vm.chainRecovery().constFind(itemId());
    if (it == m_vm.chainRecovery().cend()) return std::nullopt;
    return *it;
}

std::optional<QString> NoteFormVM::otherTitle() const
{
    if (!editsExistingNote()) return std::nullopt;
    const auto it = m_vm.editingOtherTitles().constFind(itemId());
    if (it == m_vm.editingOtherTitles().cend()) return std::nullopt;
    return *it;
}

// editOnSaved() and loadServerCopy() move m_workingData on but do not assign m_in.noteData, so the
// two can hold different versions.
std::optional<qint64> NoteFormVM::openedVersion() const
{
    if (!editsExistingNote() || !m_in.noteData) return std::nullopt;
    return m_in.noteData->item.version;
}

// ---- input -----------------------------------------------------------------------------------

void NoteFormVM::setTitle(const QString& title)
{
    // An equal value stops here, so a view that echoes back the text it was given stages no draft
    // and sends no signal.
    if (title == m_title) return;
    m_title = title;
    fieldsChanged();
}

void NoteFormVM::setContent(const QString& content)
{
    if (content == m_content) return;
    m_content = content;
    fieldsChanged();
}

void NoteFormVM::setTags(const QStringList& tags)
{
    if (tags == m_tags) return;
    m_tags = tags;
    fieldsChanged();
}

void NoteFormVM::fieldsChanged()
{
    m_core.resumeIfEditedAgain();
    persistDraft();
    // The live fields are keyed by note id, so that a second editor of the same note can start
    // from them. A new note has no such id yet; its tab is updated in persistDraft().
    if (editsExistingNote()) {
        const QString id = itemId();
        m_vm.setEditingLiveTitle(id, m_title);
        m_vm.setEditingLiveContent(id, m_content);
        m_vm.setEditingLiveTags(id, m_tags);
    }
    Q_EMIT changed();
}

// Assigns silently, without a draft or a signal. Callers finish the rest of their state first and
// announce it themselves.
void NoteFormVM::setFields(const QString& title, const QString& content, const QStringList& tags)
{
    m_title = title;
    m_content = content;
    m_tags = tags;
}

// Makes n the version to compare with, but lets live edits win over its values. If n has the title
// "C" while the live title is "B", the editor shows "B", m_origTitle is "C" and hasChanges() is
// true. Without live edits the fields simply become those of n.
void NoteFormVM::setNoteData(const NoteData& n)
{
    const QString id = n.item.id;
    m_in.noteData = n;
    m_origTitle = n.item.title;
    m_origContent = n.content;
    m_origTags = n.item.tags;
    setFields(m_vm.editingLiveTitle().value(id, n.item.title), m_vm.editingLiveContent().value(id, n.content),
              m_vm.editingLiveTags().value(id, n.item.tags));
    m_workingData = n;
    Q_EMIT fieldsReplaced();
    Q_EMIT changed();
}

// ---- lifecycle -------------------------------------------------------------------------------

void NoteFormVM::appear()
{
    // Only an appearance that the base class accepts goes on; the fields are not loaded again for
    // the others.
    if (!screenAppears()) return;
    const std::optional<QString> safeId = currSafeId();
    if (!m_in.noteData) {
        if (m_in.tabId && safeId) {
            const auto draft = DraftMgr::NoteDraft::fromRecord(m_drafts->loadDraft(DraftMgr::noteKey(*safeId, *m_in.tabId)));
            if (draft) {
                setFields(draft->title, draft->content, draft->tags);
                m_core.loadPendingCreate();
                logInfo(QStringLiteral("[NoteFormView] 已還原分頁草稿：") + *m_in.tabId);
            }
        }
        // A new note is compared with empty text, so a restored title or body counts as a change
        // and persistDraft() marks the tab accordingly.
        m_origTitle.clear();
        m_origContent.clear();
        if (m_in.tabId && safeId) persistDraft();
    } else {
        const NoteData& n = *m_in.noteData;
        const QString id = n.item.id;
        // Live content, for example from the other pane, takes precedence, and the stored draft is
        // consulted only when there is none. The maps are read after this step so that a restored
        // draft is picked up.
        if (!m_vm.editingLiveContent().contains(id)) m_vm.restoreEditDraft(n);
        // The comparison is with the version the edit started from, which need not be the one in
        // the tab. If the edit began on version 3 and the tab now holds 4, the m_orig fields come
        // from 3.
        const NoteData base = m_vm.editingBase().value(id, n);
        m_origTitle = base.item.title;
        m_origContent = base.content;
        m_origTags = base.item.tags;
        setFields(m_vm.editingLiveTitle().value(id, n.item.title), m_vm.editingLiveContent().value(id, n.content),
                  m_vm.editingLiveTags().value(id, n.item.tags));
        m_core.refreshDraftUnconfirmed();
    }
    // Kept if already set: after a save it holds the saved note, which the inputs may not have
    // caught up with.
    if (!m_workingData) m_workingData = m_in.noteData;
    if (const std::optional<NoteData> n = effectiveNote()) {
        m_vm.beginEditing(*n);
        // Opening on a live edit (from the other pane, or a restored draft) marks the tab.
        if (hasChanges()) m_vm.setEditingHasChanges(n->item.id, true);
    }
    m_core.shown();
}

void NoteFormVM::disappear()
{
    if (!screenDisappears()) return;
    // The draft is flushed before the editing state may be ended. That state is kept while the
    // note still has an edit tab, so switching to another tab does not lose it.
    flushDraft();
    if (const std::optional<NoteData> n = effectiveNote(); n && !m_vm.hasEditTab(n->item.id))
        m_vm.endEditing(n->item.id);
}

// ---- drafts ----------------------------------------------------------------------------------

void NoteFormVM::persistDraft()
{
    // An existing note marks its changes under its id, a new one through its tab. With neither
    // there is no key to store a draft under, so nothing is staged.
    if (editsExistingNote()) m_vm.setEditingHasChanges(itemId(), hasChanges());
    else if (m_in.tabId) m_vm.updateNewNoteTab(*m_in.tabId, m_title, hasChanges());
    else return;
    // The fields are passed as a function, so the map is built from the editor's text at the time
    // m_core asks for it.
    m_core.stageDraft(hasChanges(), [this] { return draftFields(); });
    if (editsExistingNote()) m_core.refreshDraftUnconfirmed();
}

// The text goes in untrimmed, so a restored draft is exactly what the editor held. appear() reads
// a new note's draft back through NoteDraft, so the keys must stay as that expects them.
QVariantMap NoteFormVM::draftFields() const
{
    return QVariantMap{{QStringLiteral("title"), m_title},
                       {QStringLiteral("content"), m_content},
                       {QStringLiteral("tags"), m_tags},
                       {QStringLiteral("isSheet"), false},
                       {QStringLiteral("savedAt"), Clock::shared().nowSeconds()}};
}

// ---- saving ------------------------------------------------------------------------------------

bool NoteFormVM::unchangedSince(const Sent& sent) const
{
    // Compares with the text as typed, not as sent. If the editor holds "Plan " and "Plan" went
    // out, nothing has been typed since.
    return m_title == sent.title && m_content == sent.content && m_tags == sent.tags;
}

// At most one question is returned, the title before the conflict blocks. Answering the first
// calls save() again, which checks anew and may then raise the second. A new note has no other
// version to clash with and is never asked about.
NoteFormVM::SaveQuestion NoteFormVM::questionBeforeSave() const
{
    if (!editsExistingNote()) return SaveQuestion::none;
    // Another device renamed the note while the user did too: nothing is written over its
    // title unasked.
    if (const std::optional<QString> other = otherTitle(); other && *other != m_title) return SaveQuestion::titleChoice;
    // Conflict blocks left in the text would reach every device.
    if (!m_blocksAccepted && ThreeWayMerge::hasConflictBlock(m_content)) return SaveQuestion::conflictBlocks;
    return SaveQuestion::none;
}

void NoteFormVM::setSaveQuestion(SaveQuestion q)
{
    if (q == m_saveQuestion) return;
    m_saveQuestion = q;
    Q_EMIT saveQuestionChanged();
}

// The question is cleared first because the ready step refuses to save while one is open. The
// other title is settled before save(), or the check would find the same difference and ask again.
void NoteFormVM::keepMyTitle()
{
    if (m_saveQuestion != SaveQuestion::titleChoice) return;
    setSaveQuestion(SaveQuestion::none);
    m_vm.settleOtherTitle(itemId());
    save();
}

void NoteFormVM::useOtherTitle()
{
    if (m_saveQuestion != SaveQuestion::titleChoice) return;
    setSaveQuestion(SaveQuestion::none);
    if (const std::optional<QString> other = otherTitle()) {
        // Goes through setTitle() so that the draft and the live title follow; fieldsReplaced then
        // tells the editor that its text was changed from outside.
        setTitle(*other);
        Q_EMIT fieldsReplaced();
    }
    m_vm.settleOtherTitle(itemId());
    save();
}

void NoteFormVM::saveWithConflictBlocks()
{
    if (m_saveQuestion != SaveQuestion::conflictBlocks) return;
    setSaveQuestion(SaveQuestion::none);
    // Holds for one save only: the take step resets it, so blocks still in the text are asked
    // about again next time.
    m_blocksAccepted = true;
    save();
}

// The text stays unsaved, so m_core is also told to withdraw a close; the editor and its text
// should remain.
void NoteFormVM::cancelSave()
{
    if (m_saveQuestion == SaveQuestion::none) return;
    setSaveQuestion(SaveQuestion::none);
    m_core.withdrawClose();
}

QCoro::Task<void> NoteFormVM::save()
{
    return m_core.save(saveSteps());
}

// The callbacks depend on each other through m_sending: take fills it, while write, create,
// unchanged and editOn dereference it, so take has to run before them. The check step both raises
// the question and reports false, which stops this attempt until one of the answers calls save()
// again.
NoteFormVM::Core::SaveSteps NoteFormVM::saveSteps()
{
    Core::SaveSteps steps;
    // A save that must ask first waits for the answer.
    steps.ready = [this] { return canSave() && m_saveQuestion == SaveQuestion::none; };
    steps.check = [this] {
        const SaveQuestion q = questionBeforeSave();
        setSaveQuestion(q);
        return q == SaveQuestion::none;
    };
    steps.take = [this] {
        m_blocksAccepted = false;
        // What the editor held, and what goes to the server: spaces and tabs around the title and
        // the body are trimmed.
        m_sending = Sent{m_title, m_content, m_tags, trimHorizontal(m_title), trimHorizontal(m_content)};
        return true;
    };
    steps.write = [this](NoteData n) -> QCoro::Task<std::optional<Core::Written>> {
        // A local copy taken before the first suspension, so the request and the note built from
        // its reply use the same text, whatever is typed meanwhile.
        const Sent sent = *m_sending;
        const std::optional<FileUpdateResult> r = co_await m_vm.saveFromEditor(n, sent.sentTitle, sent.sentContent, sent.tags);
        // An empty result means that no save took place. Otherwise the merged flag travels with
        // the note, and editOnSaved() uses it to decide whether the editor's text must be rebased.
        if (!r) co_return std::nullopt;
        co_return Core::Written{NotesVM::savedNote(n, sent.sentTitle, sent.sentContent, sent.tags, *r), r->merged.has_value()};
    };
    steps.create = [this](QString uuid) -> QCoro::Task<std::optional<NoteData>> {
        const Sent sent = *m_sending;
        co_return co_await m_vm.createNote(sent.sentTitle, sent.sentContent, std::nullopt, sent.tags, uuid);
    };
    steps.unchanged = [this] { return unchangedSince(*m_sending); };
    steps.editOn = [this](const NoteData& saved, bool merged) { editOnSaved(saved, merged); };
    steps.editOnCreated = [this](const NoteData& created) { editOnCreated(created); };
    steps.uncheckedCreate = tr("Unable to check whether this note was already saved. Try again when the server can be reached.");
    return steps;
}

void NoteFormVM::editOnSaved(const NoteData& saved, bool merged)
{
    const QString id = saved.item.id;
    // A save that was merged with another device's version carries that device's changes: the
    // typing goes on top of them.
    if (merged) rebaseOnto(saved, *m_sending);
    // These move on before persistDraft(), which asks hasChanges(): text typed during the save
    // then stays a draft on top of the saved version instead of the old one.
    m_origTitle = saved.item.title;
    m_origContent = saved.content;
    m_origTags = saved.item.tags;
    m_workingData = saved;
    m_vm.updateEditingBase(id, saved);
    m_vm.switchTabToEdit(id, saved);
    persistDraft();
    Q_EMIT changed();
}

void NoteFormVM::rebaseOnto(const NoteData& merged, const Sent& sent)
{
    const QString id = merged.item.id;
    // If "A" was sent, the editor still holds "A" and the merge gave "B", the title becomes "B".
    // Had the user typed "C" meanwhile, "C" would stay.
    if (m_title == sent.title) m_title = merged.item.title;
    m_tags = ThreeWayMerge::mergeTags(sent.tags, m_tags, merged.item.tags);
    // Three ways: what was sent (as trimmed for the server: the merge was built from it), what
    // the editor holds now, and the merged version.
    const std::optional<ThreeWayMerge::Result> r = ThreeWayMerge::merge(sent.sentContent, m_content, merged.content);
    // Without a merge result the editor's body is left as it is. On a conflict the resulting text
    // still goes into the editor, and the clash is reported below.
    if (r) m_content = r->text;
    m_vm.setEditingLiveTitle(id, m_title);
    m_vm.setEditingLiveContent(id, m_content);
    m_vm.setEditingLiveTags(id, m_tags);
    if (r && r->conflict) {
        logWarning(QStringLiteral("[NoteFormView] 儲存期間的輸入與合併版本衝突：") + id);
        // Starts as a copy of the merged note, so both sides share its id and version and differ
        // only in what the editor can change.
        NoteData local = merged;
        local.item.title = m_title;
        local.item.tags = m_tags;
        local.content = m_content;
        m_vm.setPendingMergeConflict(NotesVM::MergeConflict{QUuid::createUuid(), id, m_title, local, merged, r->text});
        showWarningBanner(PrivateText(ui("Merge conflict in '%1' - please resolve"), {m_title}));
    }
    Q_EMIT fieldsReplaced();
}

// Needs m_in.tabId, since the new note was known only by its tab until now; uuid stands for that
// tab and id for the note on the server. The live fields are set from the editor, not from
// created, so text typed during the request survives. The draft is staged under the note before
// the tab's own live state is cleared and the tab converted.
void NoteFormVM::editOnCreated(const NoteData& created)
{
    const QString uuid = *m_in.tabId;
    const QString id = created.item.id;
    m_in.noteData = created;
    m_origTitle = created.item.title;
    m_origContent = created.content;
    m_origTags = created.item.tags;
    m_workingData = created;
    m_vm.beginEditing(created);
    m_vm.setEditingLiveTitle(id, m_title);
    m_vm.setEditingLiveContent(id, m_content);
    m_vm.setEditingLiveTags(id, m_tags);
    persistDraft();
    m_vm.clearEditingLiveState(uuid);
    m_vm.convertNewTabToEdit(uuid, created);
    Q_EMIT changed();
}

std::optional<QString> NoteFormVM::whyNotSavable() const
{
    if (canSave()) return std::nullopt;
    return ui("A note needs a title and some text before it can be saved");
}

// ---- chain recovery ------------------------------------------------------------------------------

QCoro::Task<void> NoteFormVM::saveConflictCopy()
{
    if (!editsExistingNote()) co_return;
    const QString id = itemId();
    const std::optional<NoteChainRecoveryState> entry = recovery();
    // A second press while the first copy is still running ends here, so it does not create
    // another one.
    if (!entry || entry->isBusy) co_return;
    // The editor may be destroyed during the wait below. The shared flag outlives it and must be
    // tested before any member is touched.
    const std::shared_ptr<bool> alive = m_core.aliveFlag();
    // Taken before the wait, both to send one consistent text and to tell afterwards whether the
    // user went on typing.
    const Sent sent{m_title, m_content, m_tags, trimHorizontal(m_title), trimHorizontal(m_content)};
    const bool copied = co_await m_vm.saveDraftAsConflictCopy(id, sent.sentTitle, sent.sentContent, sent.tags);
    if (!*alive || !copied) co_return;
    const std::optional<NoteData> remote = m_vm.trustedChainRecoveryRemote(id);
    // Typed during the copy: the new text stays, and so does the banner.
    if (remote && unchangedSince(sent)) loadServerCopy(*remote);
}

void NoteFormVM::discardAndLoadRemote()
{
    if (!editsExistingNote()) return;
    // The editor's text is replaced only if NotesVM returns a note; otherwise the draft stays as
    // it is.
    if (const std::optional<NoteData> remote = m_vm.discardDraftForChainRecovery(itemId())) loadServerCopy(*remote);
}

// Replaces everything the editor holds with r. Fields and m_orig fields get the same values, so
// hasChanges() is false afterwards. The live fields, editing base and tab follow, or an editor
// opened later would bring back the old text. The draft and the recovery entry go only after that,
// and the signals come last so that listeners see the finished state.
void NoteFormVM::loadServerCopy(const NoteData& r)
{
    const QString id = r.item.id;
    m_origTitle = r.item.title;
    m_origContent = r.content;
    m_origTags = r.item.tags;
    setFields(r.item.title, r.content, r.item.tags);
    m_workingData = r;
    m_vm.setEditingLiveTitle(id, m_title);
    m_vm.setEditingLiveContent(id, m_content);
    m_vm.setEditingLiveTags(id, m_tags);
    m_vm.updateEditingBase(id, r);
    m_vm.switchTabToEdit(id, r);
    discardDraft();
    m_vm.setEditingHasChanges(id, false);
    m_vm.dropChainRecovery(id);
    m_core.refreshDraftUnconfirmed();
    Q_EMIT fieldsReplaced();
    Q_EMIT changed();
}

#include "moc_NoteFormVM.cpp"
