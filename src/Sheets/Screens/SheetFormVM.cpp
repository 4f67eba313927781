#include "Sheets/Screens/SheetFormVM.h"

#include "Core/AppServices.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/LocalCacheEntry.h"
#include "Revisions/ThreeWayMerge.h"
#include "Tabs/TabNotifications.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

using NoteRowFormat::trimHorizontal;

namespace {

std::optional<QString> sheetFormSafeId()
{
    return AppServices::session().currSafeId;
}

QString sheetFormUi(const char* text)
{
    return QCoreApplication::translate("SheetFormView", text);
}

// The body a session starts from: what the notes view model holds live for it, else a new
// sheet's stored draft, else the note's own body (nothing: a new default sheet).
std::optional<QString> sheetFormSeed(NotesVM& vm, DraftMgr& drafts, const SheetFormVM::Inputs& in)
{
    const QString key = in.noteData ? in.noteData->item.id : in.tabId.value_or(QString());
    if (!key.isEmpty()) {
        if (const auto it = vm.editingLiveSheetJson().constFind(key); it != vm.editingLiveSheetJson().cend()) return *it;
    }
    if (!in.noteData && in.tabId) {
        if (const std::optional<QString> safeId = sheetFormSafeId()) {
            const auto draft = DraftMgr::NoteDraft::fromRecord(drafts.loadDraft(DraftMgr::noteKey(*safeId, *in.tabId)));
            if (draft) return draft->content;
        }
    }
    if (in.noteData) return in.noteData->content;
    return std::nullopt;
}

}  // namespace

namespace {

struct SheetPaletteEntry {
    const char* color;
    const char* name;
};
constexpr SheetPaletteEntry kSheetPalette[] = {
    {"#000000", QT_TRANSLATE_NOOP("SheetFormVM", "Black")},        {"#434343", QT_TRANSLATE_NOOP("SheetFormVM", "Dark Gray")},
    {"#666666", QT_TRANSLATE_NOOP("SheetFormVM", "Gray")},         {"#999999", QT_TRANSLATE_NOOP("SheetFormVM", "Light Gray")},
    {"#CC0000", QT_TRANSLATE_NOOP("SheetFormVM", "Red")},          {"#E06666", QT_TRANSLATE_NOOP("SheetFormVM", "Light Red")},
    {"#FF9900", QT_TRANSLATE_NOOP("SheetFormVM", "Orange")},       {"#F6B26B", QT_TRANSLATE_NOOP("SheetFormVM", "Light Orange")},
    {"#6AA84F", QT_TRANSLATE_NOOP("SheetFormVM", "Green")},        {"#93C47D", QT_TRANSLATE_NOOP("SheetFormVM", "Light Green")},
    {"#3D85C6", QT_TRANSLATE_NOOP("SheetFormVM", "Blue")},         {"#6FA8DC", QT_TRANSLATE_NOOP("SheetFormVM", "Light Blue")},
    {"#674EA7", QT_TRANSLATE_NOOP("SheetFormVM", "Purple")},       {"#8E7CC3", QT_TRANSLATE_NOOP("SheetFormVM", "Light Purple")},
    {"#A64D79", QT_TRANSLATE_NOOP("SheetFormVM", "Magenta")},      {"#C27BA0", QT_TRANSLATE_NOOP("SheetFormVM", "Light Magenta")}};

}  // namespace

const QStringList& SheetFormVM::paletteColors()
{
    static const QStringList colors = [] {
        QStringList out;
        for (const SheetPaletteEntry& e : kSheetPalette) out << QString::fromLatin1(e.color);
        return out;
    }();
    return colors;
}

QString SheetFormVM::paletteColorName(const QString& color)
{
    for (const SheetPaletteEntry& e : kSheetPalette) {
        if (color.compare(QLatin1String(e.color), Qt::CaseInsensitive) == 0) return tr(e.name);
    }
    return color;
}

SheetFormVM::SheetFormVM(NotesVM& vm, Inputs inputs, DraftMgr* drafts, Clock* clock, QObject* parent)
    : QObject(parent),
      m_vm(vm),
      m_in(std::move(inputs)),
      m_drafts(drafts ? drafts : &DraftMgr::shared()),
      m_clock(clock ? clock : &Clock::shared()),
      m_core(vm, *m_drafts, m_in.paneId, m_in.tabId,
             {[this] { return effectiveNote(); }, [this] { notify(); }, [this] { Q_EMIT closeConfirmChanged(); },
              [this]() -> std::optional<QVariantMap> {
                  const std::optional<QString> json = SheetData::toJSON(m_edit->sheet());
                  if (!json) return std::nullopt;
                  return draftFields(*json);
              }})
{
    const QString key = sessionId();
    const std::optional<QString> fileId =
        m_in.noteData ? std::optional<QString>(m_in.noteData->item.id) : std::nullopt;
    m_edit = m_vm.sheetEditSession(key.isEmpty() ? std::nullopt : std::optional<QString>(key), fileId,
                                   sheetFormSeed(m_vm, *m_drafts, m_in));
    m_tab.anchorDate = QDateTime::fromMSecsSinceEpoch(m_clock->nowMs()).date();

    m_core.observe(this);
    SheetEditVM* e = m_edit.get();
    connect(e, &SheetEditVM::sheetChanged, this, &SheetFormVM::sheetChanged);
    for (auto sig : {&SheetEditVM::formulaResultsChanged, &SheetEditVM::hasChangesChanged,
                     &SheetEditVM::selectedCellChanged, &SheetEditVM::isEditingCellChanged,
                     &SheetEditVM::selectionEndChanged, &SheetEditVM::extraSelectedCellsChanged,
                     &SheetEditVM::runningTimerChanged, &SheetEditVM::mergeMapChanged, &SheetEditVM::showArchiveChanged,
                     &SheetEditVM::canUndoChanged, &SheetEditVM::canRedoChanged, &SheetEditVM::isReadOnlyChanged,
                     &SheetEditVM::cellConflictsChanged})
        connect(e, sig, this, &SheetFormVM::changed);
    // The tab's unsaved mark follows the values of the user's that wait for a decision.
    connect(e, &SheetEditVM::cellConflictsChanged, this, &SheetFormVM::publishDirty);
    // A decision taken changes no cell where the user keeps the other device's side: the draft
    // still follows it, so that a restart does not ask again.
    connect(e, &SheetEditVM::cellConflictsChanged, this, [this] {
        if (m_appearances > 0) scheduleSheetDraft();
    });
}

SheetFormVM::~SheetFormVM()
{
    cancelDebounces();
}

SheetFormVM* SheetFormVM::attach(NotesVM& vm, Inputs inputs, DraftMgr* drafts, Clock* clock)
{
    return EditorCore<NoteEditorKind>::attachScreen<SheetFormVM>(
        vm, inputs.noteData ? inputs.noteData->item.id : inputs.tabId.value_or(QString()),
        [&] { return new SheetFormVM(vm, std::move(inputs), drafts, clock); },
        [&](SheetFormVM& kept) { kept.takeScreenInputs(std::move(inputs)); });
}

void SheetFormVM::detach()
{
    m_core.detachScreen();
    releaseIfUnheld();
}

void SheetFormVM::releaseIfUnheld()
{
    if (m_core.releaseIfUnheld()) deleteLater();
}

void SheetFormVM::takeScreenInputs(Inputs in)
{
    m_core.takeScreenInputs(m_in, in);
    // The sheet itself is this session's; newer server versions reach it on their own road.
}

QString SheetFormVM::sessionId() const
{
    if (m_in.noteData) return m_in.noteData->item.id;
    return m_in.tabId.value_or(QString());
}

QString SheetFormVM::viewportTabId() const
{
    if (const std::optional<NoteData> n = effectiveNote()) return QStringLiteral("note_") + n->item.id;
    return QStringLiteral("new_note_") + m_in.tabId.value_or(QString());
}

bool SheetFormVM::hasUnsavedChanges() const
{
    // Values of the user's that another version displaced count until the user decides on them:
    // leaving asks, as for any change.
    return m_title != m_origTitle || m_tags != m_origTags || m_edit->hasChanges() || m_edit->holdsDisplacedValues()
           || (!m_edit->isReadOnly() && hasPendingCellText());
}

bool SheetFormVM::hasPendingCellText() const
{
    if (!m_prevCell || !m_cellTextTyped || !isPrevCellShown()) return false;
    const int row = m_prevCell->row;
    const int col = m_prevCell->col;
    // Cells whose value comes from a control or from the clock take no typed text.
    if (!isFrozenRow(row)) {
        if (isAutoDateCellFromStart(row, col)) return false;
        const SheetMeta& meta = m_edit->sheet().activeTab().meta;
        const SheetColType type = meta.colType(col);
        if (type == SheetColType::checkbox) return false;
        if (type == SheetColType::date && !isAutoDateHeaderCell(row, col)) return false;
        if (type == SheetColType::select && !meta.selectOpts(col).isEmpty()) return false;
    }
    return m_cellEditorText != m_edit->sheet().cell(row, col).rawText();
}

void SheetFormVM::publishDirty()
{
    // The tab's unsaved mark (and the tab strip's close question) follows text typed into a cell
    // before it is committed.
    const bool dirty = hasUnsavedChanges();
    if (dirty == m_publishedDirty) return;
    m_publishedDirty = dirty;
    if (const std::optional<NoteData> n = effectiveNote()) {
        if (m_vm.hasEditTab(n->item.id)) m_vm.setEditingHasChanges(n->item.id, dirty);
    } else if (m_in.tabId && m_vm.hasNewNoteTab(*m_in.tabId)) {
        m_vm.updateNewNoteTab(*m_in.tabId, m_title, dirty);
    }
}

bool SheetFormVM::hasTitle() const
{
    return !trimHorizontal(m_title).isEmpty();
}

bool SheetFormVM::isShared() const
{
    return m_in.noteData && m_in.noteData->item.shareId.has_value();
}

// ---- input -----------------------------------------------------------------------------------

void SheetFormVM::setTitle(const QString& title)
{
    if (title == m_title) return;
    m_core.resumeIfEditedAgain();
    m_title = title;
    scheduleTitleDraft();
    notify();
}

void SheetFormVM::setTags(const QStringList& tags)
{
    if (tags == m_tags) return;
    m_core.resumeIfEditedAgain();
    m_tags = tags;
    autosaveDraft();
    notify();
}

void SheetFormVM::setCellEditorText(const QString& text)
{
    if (text == m_cellEditorText) return;
    m_core.resumeIfEditedAgain();
    m_cellEditorText = text;
    m_cellTextTyped = true;
    publishDirty();
    notify();
}

void SheetFormVM::setInlineEditorText(const QString& text)
{
    if (m_edit->isEditingCell()) setCellEditorText(text);
}

void SheetFormVM::setCellEditorFocused(bool focused)
{
    if (focused == m_cellEditorFocused) return;
    m_cellEditorFocused = focused;
    if (focused) {
        // In-cell editing in the grid ends; the value field carries on with the same text.
        m_edit->setIsEditingCell(false);
        m_gridFocused = false;
    } else {
        commitCellEditor();
    }
    notify();
}

void SheetFormVM::setGridFocused(bool focused)
{
    if (focused == m_gridFocused) return;
    m_gridFocused = focused;
    notify();
}

void SheetFormVM::applyServerUpdate(const NoteData& data)
{
    const std::optional<SheetData> remote = SheetData::fromJSON(data.content);
    if (!remote) {
        // A version that does not read as a sheet is never the base of this edit: a save from
        // here would write over it. The local sheet stays, with its base and its draft.
        logWarning(QStringLiteral("[SheetFormView] 伺服器版本無法讀成表格，保留本機表格：") + data.item.id);
        return;
    }
    applyToEdit(*remote);
    // The cell text shown for the selected cell follows what the merge put there, unless the
    // user is typing into it.
    if (!m_cellEditorFocused && !m_edit->isEditingCell()) m_cellEditorText = m_edit->selectedCellText();
    bool replaced = false;
    if (m_title == m_origTitle && data.item.title != m_origTitle) {
        m_title = m_origTitle = data.item.title;
        replaced = true;
    }
    if (data.item.tags != m_origTags) {
        // What either side added or removed stays.
        const QStringList merged = ThreeWayMerge::mergeTags(m_origTags, m_tags, data.item.tags);
        if (merged != m_tags) replaced = true;
        m_tags = merged;
        m_origTags = data.item.tags;
    }
    m_workingData = data;
    if (replaced) {
        Q_EMIT fieldsReplaced();
        autosaveDraft();
    }
    // The tab's unsaved mark follows at once: a value of the user's the version displaced keeps it.
    publishDirty();
    notify();
}

void SheetFormVM::applyToEdit(const SheetData& version)
{
    if (hasPendingCellText()) {
        // Text typed into a cell whose row or column the other device took away has no record
        // to follow: it is written first, so that the merge keeps its row as a change of the
        // user's (and says so) instead of the text going into whatever cell takes its place.
        if (!m_edit->placeInVersion(version, m_prevTabId, *m_prevCell)) commitCellEditor();
    }
    const bool typed = m_cellTextTyped && m_prevCell && isPrevCellShown();
    const std::optional<CellRef> editing = m_edit->isEditingCell() && m_prevCell && isPrevCellShown() ? m_prevCell : std::nullopt;
    m_edit->applyRemote(version);
    if (typed) {
        // Typed text stays with its cell, wherever the other device's rows and columns put it.
        if (const std::optional<CellRef> at = m_edit->placeAfterRemote(m_prevTabId, *m_prevCell)) m_prevCell = at;
        return;
    }
    // The cell open in the in-cell editor left the grid with its record (archived, its text
    // written first): typing on would write into the cell that took its place.
    if (editing && !m_edit->placeAfterRemote(m_prevTabId, *editing)) m_edit->setIsEditingCell(false);
    // Nothing typed waits: the field shows the selected cell, which followed its record.
    if (!m_edit->isEditingCell()) syncEditorText();
}

// ---- lifecycle -------------------------------------------------------------------------------

void SheetFormVM::appear()
{
    if (++m_appearances > 1) return;
    const QString sid = sessionId();
    if (!sid.isEmpty()) m_vm.setSheetEditSessionMounted(sid, true);
    const std::optional<QString> safeId = sheetFormSafeId();
    if (!m_in.noteData) {
        m_origTitle.clear();
        m_origTags.clear();
        if (m_in.tabId) {
            const QString uuid = *m_in.tabId;
            if (m_vm.editingLiveSheetJson().contains(uuid)) {
                m_title = m_vm.editingLiveTitle().value(uuid);
                m_tags = m_vm.editingLiveTags().value(uuid);
            } else if (safeId) {
                const auto draft = DraftMgr::NoteDraft::fromRecord(m_drafts->loadDraft(DraftMgr::noteKey(*safeId, uuid)));
                if (draft) {
                    m_core.loadPendingCreate();
                    m_title = draft->title;
                    m_tags = draft->tags;
                    // The restored cells count as changes against an empty new sheet.
                    m_edit->setOrigSheet(SheetData::makeDefault(5, 3));
                    logInfo(QStringLiteral("[SheetFormView] 已還原表格分頁草稿：") + uuid);
                }
            }
        }
    } else {
        const NoteData& n = *m_in.noteData;
        const QString id = n.item.id;
        if (!m_vm.editingLiveSheetJson().contains(id)) {
            m_vm.restoreEditDraft(n);
            if (const auto it = m_vm.editingLiveSheetJson().constFind(id); it != m_vm.editingLiveSheetJson().cend())
                if (const std::optional<SheetData> s = SheetData::fromJSON(*it)) m_edit->replaceSheet(*s);
        }
        const NoteData base = m_vm.editingBase().value(id, n);
        m_origTitle = base.item.title;
        m_origTags = base.item.tags;
        if (m_vm.editingLiveSheetJson().contains(id)) {
            if (const std::optional<SheetData> s = SheetData::fromJSON(base.content)) m_edit->setOrigSheet(*s);
            m_title = m_vm.editingLiveTitle().value(id, n.item.title);
            m_tags = m_vm.editingLiveTags().value(id, n.item.tags);
        } else {
            m_title = n.item.title;
            m_tags = n.item.tags;
        }
    }
    if (!m_workingData) m_workingData = m_in.noteData;
    if (const std::optional<NoteData> n = effectiveNote()) m_vm.beginEditing(*n);
    autosaveDraft();
    const SheetTab tab = m_edit->currentTab();
    m_tab.rowHeight = tab.meta.rowHeight.value_or(int(SheetMeta::defaultRowHeight));
    m_tab.fontSize = tab.meta.fontSize.value_or(int(SheetMeta::defaultFontSize));
    if (m_in.noteData) {
        // A screen shown again on the same session finds its selection and the text typed into
        // the cell, committed or not, where they were.
        if (!m_loaded) {
            m_edit->restoreCellPos();
            syncEditorText();
        }
        if (!m_in.noteData->item.shareId && m_edit->didAutoArchiveOnOpen() && !m_edit->autoArchiveConsumed()) {
            m_edit->setAutoArchiveConsumed();
            saveAfterAutoArchive(*m_in.noteData);
        }
    }
    m_loaded = true;
    Q_EMIT fieldsReplaced();
    notify();
    if (!m_in.noteData) m_core.focusTitleLater(this);
    // A creation of this tab went out before and its answer never came: the sheet may exist.
    m_core.lookForPendingCreate();
}

void SheetFormVM::disappear()
{
    if (m_appearances == 0 || --m_appearances > 0) return;
    const QString sid = sessionId();
    if (!sid.isEmpty()) m_vm.setSheetEditSessionMounted(sid, false);
    cancelDebounces();
    autosaveDraft();
    m_edit->flushSavedCellPos();
    const std::optional<QString> safeId = sheetFormSafeId();
    if (const std::optional<NoteData> n = effectiveNote()) {
        const QString id = n->item.id;
        if (m_vm.hasEditTab(id)) {
            m_vm.setEditingLiveTitle(id, m_title);
            m_vm.setEditingLiveSheetJson(id, SheetData::toJSON(m_edit->sheet()).value_or(n->content));
            m_vm.setEditingLiveTags(id, m_tags);
        } else {
            m_vm.endEditing(id);
        }
        if (safeId) m_drafts->persistNow(DraftMgr::noteEditKey(*safeId, id));
    } else if (m_in.tabId) {
        const QString uuid = *m_in.tabId;
        if (m_vm.hasNewNoteTab(uuid)) {
            if (const std::optional<QString> json = SheetData::toJSON(m_edit->sheet())) {
                m_vm.setEditingLiveTitle(uuid, m_title);
                m_vm.setEditingLiveSheetJson(uuid, *json);
                m_vm.setEditingLiveTags(uuid, m_tags);
            } else {
                logWarning(QStringLiteral("[SheetFormView] 新增表格序列化失敗，保留現有編輯會話：") + uuid);
            }
        } else {
            m_vm.clearEditingLiveState(uuid);
        }
        if (safeId) m_drafts->persistNow(DraftMgr::noteKey(*safeId, uuid));
    }
}

void SheetFormVM::willTerminate()
{
    cancelDebounces();
    commitCellEditor();
    m_edit->flushRunningTimer();
    autosaveDraft();
    const QStringList keys = m_drafts->pendingDrafts().keys();
    for (const QString& key : keys) m_drafts->persistNow(key);
}

// ---- drafts ----------------------------------------------------------------------------------

void SheetFormVM::cancelDebounces()
{
    if (m_titleDebounce) m_clock->cancel(m_titleDebounce);
    if (m_sheetDebounce) m_clock->cancel(m_sheetDebounce);
    m_titleDebounce = m_sheetDebounce = 0;
}

void SheetFormVM::scheduleTitleDraft()
{
    if (m_titleDebounce) m_clock->cancel(m_titleDebounce);
    const std::shared_ptr<bool> alive = m_core.aliveFlag();
    m_titleDebounce = m_clock->schedule(titleDraftDelayMs, [this, alive] {
        if (!*alive) return;
        m_titleDebounce = 0;
        autosaveDraft();
    });
}

void SheetFormVM::scheduleSheetDraft()
{
    if (m_sheetDebounce) m_clock->cancel(m_sheetDebounce);
    const std::shared_ptr<bool> alive = m_core.aliveFlag();
    m_sheetDebounce = m_clock->schedule(sheetDraftDelayMs, [this, alive] {
        if (!*alive) return;
        m_sheetDebounce = 0;
        autosaveDraft();
    });
}

void SheetFormVM::sheetChanged()
{
    // The sheet changed under the value field (another device's version, a merged save, a tab
    // added or deleted): unless the user typed into it, the field shows the selected cell as it
    // is now, and nothing of the cell's old text is left to be written back. Text typed for a
    // tab that is no longer shown (another device deleted it) goes into no other tab.
    if ((!m_cellTextTyped || !isPrevCellShown()) && !m_edit->isEditingCell()) syncEditorText();
    m_core.resumeIfEditedAgain();
    // Only an editor on screen writes drafts for its session.
    if (m_appearances > 0) scheduleSheetDraft();
    notify();
}

void SheetFormVM::autosaveDraft()
{
    // A sheet shown read-only (its stored body could not be read) is never drafted: a draft of
    // the placeholder would later stand in for the real body.
    if (m_edit->isReadOnly()) return;
    const std::optional<QString> json = SheetData::toJSON(m_edit->sheet());
    if (!json) {
        logWarning(QStringLiteral("[SheetFormView] 表格序列化失敗，保留上一份草稿"));
        return;
    }
    const bool dirty = hasUnsavedChanges();
    m_publishedDirty = dirty;
    if (const std::optional<NoteData> n = effectiveNote()) {
        const QString id = n->item.id;
        if (!m_vm.hasEditTab(id)) return;
        m_vm.setEditingHasChanges(id, dirty);
        m_vm.setEditingLiveTitle(id, m_title);
        m_vm.setEditingLiveSheetJson(id, *json);
        m_vm.setEditingLiveTags(id, m_tags);
    } else if (m_in.tabId && m_vm.hasNewNoteTab(*m_in.tabId)) {
        const QString uuid = *m_in.tabId;
        m_vm.updateNewNoteTab(uuid, m_title, dirty);
        m_vm.setEditingLiveTitle(uuid, m_title);
        m_vm.setEditingLiveTags(uuid, m_tags);
        m_vm.setEditingLiveSheetJson(uuid, *json);
    } else {
        return;
    }
    m_core.stageDraft(dirty, [&] { return draftFields(*json); });
    if (isEditMode()) m_core.refreshDraftUnconfirmed();
}

QVariantMap SheetFormVM::draftFields(const QString& json) const
{
    QVariantMap fields{{QStringLiteral("title"), m_title},
                       {QStringLiteral("content"), json},
                       {QStringLiteral("tags"), m_tags},
                       {QStringLiteral("isSheet"), true},
                       {QStringLiteral("savedAt"), m_clock->nowSeconds()}};
    // Decisions that wait go into the draft with the sheet: the sheet shows the other device's
    // side of each, so a restart without them would later save that side unasked.
    if (m_edit->holdsDisplacedValues()) {
        if (const std::optional<QString> waiting = m_edit->waitingDecisions().toJSON())
            fields.insert(QStringLiteral("decisions"), *waiting);
        else
            logWarning(QStringLiteral("[SheetFormView] 待決項目序列化失敗，草稿不含待決項目"));
    }
    return fields;
}

void SheetFormVM::confirmUnconfirmedDraft()
{
    m_core.confirmDraft();
}

void SheetFormVM::deleteDrafts()
{
    m_core.deleteDraft();
}

// ---- saving ------------------------------------------------------------------------------------

QCoro::Task<void> SheetFormVM::save()
{
    // Never without a title; one save at a time, and one waiting at most.
    if (m_core.isSaveQueued() || !hasTitle()) co_return;
    if (m_edit->isReadOnly()) co_return;
    // A spreadsheet deleted elsewhere is not written at all, and its save says so at once.
    if (m_core.refuseSaveOfDeleted()) co_return;
    // A save on its way (the user's own, or the one after archiving on open): this one follows
    // once it has ended, with what the sheet holds by then.
    if (m_core.queueBehindSaveInFlight()) co_return;
    // Text typed into a cell and not committed yet is part of what the user saves.
    commitCellEditor();
    // Decisions another version left wait: the save asks about them first, and goes on once the
    // user has taken a side (the sheet as shown would write the other device's side unasked).
    if (m_edit->holdsDisplacedValues()) {
        m_askDecisions = true;
        notify();
        co_return;
    }
    // Nothing changed (a selection that grew the table is no change): nothing is written.
    if (const std::optional<NoteData> n = effectiveNote(); n && !hasUnsavedChanges()) {
        finishUnchangedSave(*n);
        co_return;
    }
    std::optional<SheetSaveTicket> ticket = m_edit->beginSave();
    if (!ticket) {
        if (!m_edit->isSaving()) showDangerBanner(sheetFormUi("Failed to serialize spreadsheet"));
        co_return;
    }
    m_core.beginSave();
    // The save holds the session, so it runs to its end when its screen goes meanwhile and the
    // tab's next screen shows it running; should the state itself be gone (an owner deleted it),
    // the editing session is at least not left locked in its saving state.
    const std::shared_ptr<bool> alive = m_core.aliveFlag();
    const std::shared_ptr<SheetEditVM> session = m_edit;
    const Sent sent{m_title, m_tags, ticket->sheet};
    const QString t = trimHorizontal(sent.title);

    bool succeeded = false;
    if (const std::optional<NoteData> n = effectiveNote()) {
        NotesVM& vm = m_vm;
        const std::optional<FileUpdateResult> outcome = co_await vm.saveFromEditor(*n, t, ticket->body, sent.tags);
        if (!*alive) {
            session->finishSave(*ticket, false);
            co_return;
        }
        m_core.saveReturned();
        succeeded = outcome.has_value();
        if (!outcome) m_edit->finishSave(*ticket, false);
        else finishExistingSave(*n, sent, *ticket, *outcome);
    } else if (m_in.tabId) {
        const auto made = co_await m_core.createOnce([this] { autosaveDraft(); }, [&] {
            return m_vm.createNote(t, ticket->body, QStringLiteral("sheet"), sent.tags, *m_in.tabId);
        });
        using Step = EditorCore<NoteEditorKind>::Creation::Step;
        if (made.step == Step::gone) {
            session->finishSave(*ticket, false);
            co_return;
        }
        succeeded = made.step == Step::found || made.step == Step::created;
        if (made.created) {
            finishNewSave(*made.created, sent, *ticket);
        } else {
            m_edit->finishSave(*ticket, false);
            if (made.step == Step::unknown)
                showDangerBanner(sheetFormUi("Unable to check whether this spreadsheet was already saved. Try again when the server can be reached."));
        }
    } else {
        m_edit->finishSave(*ticket, false);
        m_core.saveReturned();
    }
    if (!succeeded) m_core.saveFailed();
    saveEnded();
}

void SheetFormVM::finishUnchangedSave(const NoteData& current)
{
    showSuccessBanner(QCoreApplication::translate("NotesVM", "No changes to save"));
    m_core.routeSavedEdit(current, m_in.onDismiss);
}

void SheetFormVM::saveEnded()
{
    m_core.saveEnded();
    if (m_core.hasSavesInFlight()) return;
    Q_EMIT saveFinished();
    // A save asked for while the save after archiving travelled goes now, with what the editor
    // holds by now.
    if (m_core.takeQueuedSave()) save();
    releaseIfUnheld();
}

// Typed while the save travelled: the title, the tags, the cells, or text not yet committed to
// its cell (which the unsaved-changes check counts too).
static bool sheetChangedSince(const QString& title, const QStringList& tags, const QString& sentTitle,
                              const QStringList& sentTags, bool sheetChanged, bool pendingText)
{
    return title != sentTitle || tags != sentTags || sheetChanged || pendingText;
}

std::optional<NoteData> SheetFormVM::newerVersionThan(const QString& id, qint64 version) const
{
    std::optional<NoteData> newest;
    if (const auto base = m_vm.editingBase().constFind(id); base != m_vm.editingBase().cend()) newest = *base;
    if (m_workingData && m_workingData->item.id == id && (!newest || m_workingData->item.version > newest->item.version))
        newest = m_workingData;
    if (newest && newest->item.version > version) return newest;
    return std::nullopt;
}

void SheetFormVM::finishExistingSave(const NoteData& n, const Sent& sent, const SheetSaveTicket& ticket,
                                     const FileUpdateResult& r)
{
    const QString id = n.item.id;
    const NoteData written = NotesVM::savedNote(n, trimHorizontal(sent.title), ticket.body, sent.tags, r);
    // Another device's version written on top of this save reached the edit while the answer
    // travelled: it stays the base, and the tab goes on with it.
    const std::optional<NoteData> newer = newerVersionThan(id, written.item.version);
    m_edit->finishSave(ticket, true, newer.has_value());
    if (m_core.isEnded()) {
        m_core.applySavedAfterEnd(written);
        return;
    }
    const NoteData saved = newer.value_or(written);
    if (r.merged && !newer) {
        if (const std::optional<SheetData> merged = SheetData::fromJSON(r.merged->content)) {
            // The server held a newer version: what was saved is the merge of both.
            applyToEdit(*merged);
            m_edit->setOrigSheet(*merged);
        }
    }
    const bool changedMeanwhile = sheetChangedSince(m_title, m_tags, sent.title, sent.tags, m_edit->hasChanges(),
                                                    !m_edit->isReadOnly() && hasPendingCellText());
    m_origTitle = saved.item.title;
    m_origTags = saved.item.tags;
    if (changedMeanwhile) {
        // Edited while the save travelled: the saved version is the new base, and the edits stay
        // in the editor and in its draft.
        m_workingData = saved;
        m_core.keepOpenAfterSave();
        m_vm.updateEditingBase(id, saved);
        m_vm.switchTabToEdit(id, saved);
        autosaveDraft();
        publishDirty();
        notify();
        return;
    }
    m_core.routeSavedEdit(saved, m_in.onDismiss);
}

void SheetFormVM::finishNewSave(const NoteData& created, const Sent& sent, const SheetSaveTicket& ticket)
{
    m_edit->finishSave(ticket, true);
    const QString uuid = *m_in.tabId;
    // The user closed the new sheet's tab meanwhile: the sheet exists, and the list shows it.
    if (m_core.isEnded()) return;
    const bool changedMeanwhile = sheetChangedSince(m_title, m_tags, sent.title, sent.tags, m_edit->hasChanges(),
                                                    !m_edit->isReadOnly() && hasPendingCellText());
    deleteDrafts();
    if (changedMeanwhile) {
        // The sheet exists now: the edit goes on as an edit of it, with the newer cells kept live
        // and in its edit draft. The tab becomes the sheet's edit tab, whose screen finds this
        // session (and its grid) under the sheet's id.
        const QString id = created.item.id;
        m_origTitle = created.item.title;
        m_origTags = created.item.tags;
        m_workingData = created;
        m_in.noteData = created;
        m_core.keepAlsoAs(id);
        m_vm.keepSheetEditSession(id, m_edit);
        // The screen shows the session under the sheet's id from now on: a newer version then
        // reaches the session through the screen alone, not a second time through the view
        // model's copy.
        if (m_appearances > 0) {
            m_vm.setSheetEditSessionMounted(uuid, false);
            m_vm.setSheetEditSessionMounted(id, true);
        }
        m_vm.beginEditing(created);
        m_vm.setEditingLiveTitle(id, m_title);
        m_vm.setEditingLiveTags(id, m_tags);
        if (const std::optional<QString> json = SheetData::toJSON(m_edit->sheet())) m_vm.setEditingLiveSheetJson(id, *json);
        m_vm.clearEditingLiveState(uuid);
        m_vm.convertNewTabToEdit(uuid, created);
        autosaveDraft();
        notify();
        return;
    }
    m_core.routeSavedNew(created, m_in.onSavedAndClose);
}

QCoro::Task<void> SheetFormVM::saveAfterAutoArchive(NoteData d)
{
    if (m_edit->isReadOnly() || !SheetData::fromJSON(d.content)) co_return;
    // What is written is the server's own body with the rows archived on open, under its own
    // title and tags: a draft restored over it (confirmed or not) stays the user's unsaved change,
    // on top of the version this writes.
    const SheetEditVM server(d.content, d.item.id);
    if (!server.didAutoArchiveOnOpen()) co_return;
    std::optional<SheetSaveTicket> ticket = m_edit->beginSave(server.sheet());
    if (!ticket) co_return;
    m_core.beginSave(false);
    const std::shared_ptr<bool> alive = m_core.aliveFlag();
    const std::shared_ptr<SheetEditVM> session = m_edit;
    const QString t = d.item.title;
    const QStringList g = d.item.tags;
    NotesVM& vm = m_vm;
    const NotesVM::NoteUpdateResult r = co_await vm.writeNoteUpdate(d, t, ticket->body, g, false);
    std::optional<FileUpdateResult> outcome;
    if (r.kind == NotesVM::NoteUpdateResult::Kind::success) {
        outcome = r.result;
    } else if (r.kind == NotesVM::NoteUpdateResult::Kind::versionConflict) {
        outcome = co_await vm.autoMergeVersionConflict(d.item.id, d, t, ticket->body, g);
    }
    if (!*alive) {
        session->finishSave(*ticket, false);
        co_return;
    }
    m_core.saveReturned(false);
    const std::optional<NoteData> written =
        outcome ? std::optional<NoteData>(NotesVM::savedNote(d, t, ticket->body, g, *outcome)) : std::nullopt;
    const std::optional<NoteData> newer = written ? newerVersionThan(d.item.id, written->item.version) : std::nullopt;
    m_edit->finishSave(*ticket, outcome.has_value(), newer.has_value());
    if (written) {
        const NoteData n = newer.value_or(*written);
        if (m_core.isEnded()) {
            m_core.applySavedAfterEnd(*written);
        } else {
            if (outcome->merged && !newer) {
                if (const std::optional<SheetData> merged = SheetData::fromJSON(written->content)) {
                    applyToEdit(*merged);
                    m_edit->setOrigSheet(*merged);
                }
            }
            m_workingData = n;
            m_origTitle = n.item.title;
            m_origTags = n.item.tags;
            m_vm.updateEditingBase(d.item.id, n);
            // The tab holds the saved version too: an editor opened on it again edits from there.
            m_vm.switchTabToEdit(d.item.id, n);
            // The draft follows what is left to save: a restored draft, or what was typed while
            // the save travelled, stays with the new version as its base; with nothing left, the
            // draft goes.
            autosaveDraft();
            publishDirty();
            notify();
        }
    }
    saveEnded();
}

// ---- closing -----------------------------------------------------------------------------------

void SheetFormVM::requestClose()
{
    // Text typed into a cell is committed first: it counts as a change to save or discard.
    commitCellEditor();
    if (hasUnsavedChanges() && !m_edit->isReadOnly()) {
        m_core.askToClose();
        return;
    }
    closeEditor();
}

void SheetFormVM::closeEditor()
{
    if (m_edit->runningTimer()) m_edit->stopTimer();
    m_core.leave(m_in.onDismiss);
}

void SheetFormVM::discardAndClose()
{
    m_core.answerDontSave(m_in.onDismiss, [this] { closeEditor(); });
}

void SheetFormVM::saveAndClose()
{
    const std::optional<QString> whyNot =
        hasTitle() ? std::nullopt : std::optional(tr("A spreadsheet needs a title before it can be saved"));
    m_core.answerSave(whyNot, [this] { save(); });
}

void SheetFormVM::cancelCloseRequest()
{
    m_core.answerCancel();
}

#include "moc_SheetFormVM.cpp"
