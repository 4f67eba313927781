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
    : ItemEditorVMOf(vm, drafts ? *drafts : DraftMgr::shared(), inputs,
                     {[this] { return effectiveNote(); },
                      [this]() -> std::optional<QVariantMap> {
                          const std::optional<QString> json = SheetData::toJSON(m_edit->sheet());
                          if (!json) return std::nullopt;
                          return draftFields(*json);
                      }},
                     parent),
      m_vm(vm),
      m_in(std::move(inputs)),
      m_drafts(drafts ? drafts : &DraftMgr::shared()),
      m_clock(clock ? clock : &Clock::shared())
{
    const QString key = sessionId();
    const std::optional<QString> fileId =
        m_in.noteData ? std::optional<QString>(m_in.noteData->item.id) : std::nullopt;
    m_edit = m_vm.sheetEditSession(key.isEmpty() ? std::nullopt : std::optional<QString>(key), fileId,
                                   sheetFormSeed(m_vm, *m_drafts, m_in));
    m_tab.anchorDate = QDateTime::fromMSecsSinceEpoch(m_clock->nowMs()).date();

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
        if (appearances() > 0) scheduleSheetDraft();
    });
}

SheetFormVM::~SheetFormVM()
{
    cancelDebounces();
}

SheetFormVM* SheetFormVM::attach(NotesVM& vm, Inputs inputs, DraftMgr* drafts, Clock* clock)
{
    return Core::attachScreen<SheetFormVM>(
        vm, inputs.noteData ? inputs.noteData->item.id : inputs.tabId.value_or(QString()),
        [&] { return new SheetFormVM(vm, std::move(inputs), drafts, clock); },
        [&](SheetFormVM& kept) { kept.takeScreenInputs(std::move(inputs)); });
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
    if (!screenAppears()) return;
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
    m_core.shown();
}

void SheetFormVM::disappear()
{
    if (!screenDisappears()) return;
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
    if (appearances() > 0) scheduleSheetDraft();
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

// ---- saving ------------------------------------------------------------------------------------

QCoro::Task<void> SheetFormVM::save()
{
    return m_core.save(saveSteps());
}

SheetFormVM::Core::SaveSteps SheetFormVM::saveSteps()
{
    Core::SaveSteps steps;
    const TicketHolder ticket = std::make_shared<std::optional<SheetSaveTicket>>();
    steps.ready = [this] { return hasTitle() && !m_edit->isReadOnly(); };
    steps.check = [this] {
        // Text typed into a cell and not committed yet is part of what the user saves.
        commitCellEditor();
        // Decisions another version left wait: the save asks about them first, and goes on once
        // the user has taken a side (the sheet as shown would write the other device's side
        // unasked).
        if (m_edit->holdsDisplacedValues()) {
            m_askDecisions = true;
            notify();
            return false;
        }
        // Nothing changed (a selection that grew the table is no change): nothing is written.
        if (const std::optional<NoteData> n = effectiveNote(); n && !hasUnsavedChanges()) {
            finishUnchangedSave(*n);
            return false;
        }
        return true;
    };
    steps.take = [this, ticket] {
        *ticket = m_edit->beginSave();
        if (!*ticket) {
            if (!m_edit->isSaving()) showDangerBanner(sheetFormUi("Failed to serialize spreadsheet"));
            return false;
        }
        m_sent = Sent{m_title, m_tags, (*ticket)->sheet};
        return true;
    };
    steps.write = [this, ticket](NoteData n) -> QCoro::Task<std::optional<Core::Written>> {
        const SheetSaveTicket t = **ticket;
        const QString title = trimHorizontal(m_sent.title);
        const QStringList tags = m_sent.tags;
        const std::shared_ptr<bool> alive = m_core.aliveFlag();
        const std::optional<FileUpdateResult> r = co_await m_vm.saveFromEditor(n, title, t.body, tags);
        if (!*alive || !r) co_return std::nullopt;
        co_return wrote(n, title, tags, t, *r);
    };
    steps.create = [this, ticket](QString uuid) -> QCoro::Task<std::optional<NoteData>> {
        const SheetSaveTicket t = **ticket;
        const std::shared_ptr<bool> alive = m_core.aliveFlag();
        std::optional<NoteData> created =
            co_await m_vm.createNote(trimHorizontal(m_sent.title), t.body, QStringLiteral("sheet"), m_sent.tags, uuid);
        if (*alive && created) m_edit->finishSave(t, true);
        co_return created;
    };
    // Typed while the save travelled: the title, the tags, the cells, or text not yet committed to
    // its cell (which the unsaved-changes check counts too).
    steps.unchanged = [this] {
        // While the save travels the sheet is held against what it sent; once its answer is in,
        // what it sent (or the merge it made) is the sheet's base.
        const bool sheetSame = m_edit->isSaving() ? m_edit->holds(m_sent.sheet) : !m_edit->hasChanges();
        return m_title == m_sent.title && m_tags == m_sent.tags && sheetSame
               && (m_edit->isReadOnly() || !hasPendingCellText());
    };
    steps.editOnCreated = [this](const NoteData& created) { editOnCreated(created); };
    steps.uncheckedCreate =
        sheetFormUi("Unable to check whether this spreadsheet was already saved. Try again when the server can be reached.");
    addLandingSteps(steps, ticket);
    return steps;
}

void SheetFormVM::addLandingSteps(Core::SaveSteps& steps, const TicketHolder& ticket)
{
    steps.took = [this](const Core::Written& w) { return tookWritten(w); };
    steps.editOn = [this](const NoteData& saved, bool) { editOnSaved(saved); };
    // A save that did not save leaves the sheet's changes as they were; one whose state went
    // meanwhile at least does not leave the editing session locked in its saving state.
    steps.ended = [this, ticket] {
        if (*ticket) m_edit->finishSave(**ticket, false);
    };
    steps.abandoned = [ticket, session = m_edit] {
        if (*ticket) session->finishSave(**ticket, false);
    };
}

SheetFormVM::Core::Written SheetFormVM::wrote(const NoteData& from, const QString& title, const QStringList& tags,
                                              const SheetSaveTicket& ticket, const FileUpdateResult& r)
{
    const NoteData written = NotesVM::savedNote(from, title, ticket.body, tags, r);
    // Another device's version written on top of this save reached the edit while the answer
    // travelled: it stays the base, and the tab goes on with it.
    m_newerThanWritten = newerVersionThan(from.item.id, written.item.version);
    m_edit->finishSave(ticket, true, m_newerThanWritten.has_value());
    return Core::Written{written, r.merged.has_value()};
}

NoteData SheetFormVM::tookWritten(const Core::Written& w)
{
    const NoteData saved = m_newerThanWritten.value_or(w.data);
    if (w.merged && !m_newerThanWritten) {
        if (const std::optional<SheetData> merged = SheetData::fromJSON(w.data.content)) {
            // The server held a newer version: what was saved is the merge of both.
            applyToEdit(*merged);
            m_edit->setOrigSheet(*merged);
        }
    }
    m_origTitle = saved.item.title;
    m_origTags = saved.item.tags;
    return saved;
}

void SheetFormVM::finishUnchangedSave(const NoteData& current)
{
    showSuccessBanner(QCoreApplication::translate("NotesVM", "No changes to save"));
    m_core.routeSavedEdit(current);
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

void SheetFormVM::editOnSaved(const NoteData& saved)
{
    // The saved version is the new base, and the edits stay in the editor and in its draft.
    const QString id = saved.item.id;
    m_workingData = saved;
    m_vm.updateEditingBase(id, saved);
    // The tab holds the saved version too: an editor opened on it again edits from there.
    m_vm.switchTabToEdit(id, saved);
    // The draft follows what is left to save: with nothing left, the draft goes.
    autosaveDraft();
    publishDirty();
    notify();
}

void SheetFormVM::editOnCreated(const NoteData& created)
{
    // The newer cells stay live and in the sheet's edit draft; the tab's screen finds this
    // session (and its grid) under the sheet's id.
    const QString uuid = *m_in.tabId;
    const QString id = created.item.id;
    m_origTitle = created.item.title;
    m_origTags = created.item.tags;
    m_workingData = created;
    m_in.noteData = created;
    m_vm.keepSheetEditSession(id, m_edit);
    // The screen shows the session under the sheet's id from now on: a newer version then
    // reaches the session through the screen alone, not a second time through the view model's
    // copy.
    if (appearances() > 0) {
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
}

QCoro::Task<void> SheetFormVM::saveAfterAutoArchive(NoteData d)
{
    // What is written is the server's own body with the rows archived on open, under its own
    // title and tags: a draft restored over it (confirmed or not) stays the user's unsaved change,
    // on top of the version this writes. The editor stays open whatever it wrote.
    std::optional<SheetData> archived;
    if (!m_edit->isReadOnly() && SheetData::fromJSON(d.content)) {
        const SheetEditVM server(d.content, d.item.id);
        if (server.didAutoArchiveOnOpen()) archived = server.sheet();
    }
    Core::SaveSteps steps;
    const TicketHolder ticket = std::make_shared<std::optional<SheetSaveTicket>>();
    steps.shown = false;
    steps.ready = [ok = archived.has_value()] { return ok; };
    steps.take = [this, ticket, archived] {
        *ticket = m_edit->beginSave(*archived);
        return ticket->has_value();
    };
    steps.write = [this, ticket, d](NoteData) -> QCoro::Task<std::optional<Core::Written>> {
        const SheetSaveTicket t = **ticket;
        const QString title = d.item.title;
        const QStringList tags = d.item.tags;
        const std::shared_ptr<bool> alive = m_core.aliveFlag();
        NotesVM& vm = m_vm;
        const NotesVM::NoteUpdateResult r = co_await vm.writeNoteUpdate(d, title, t.body, tags, false);
        std::optional<FileUpdateResult> outcome;
        if (r.kind == NotesVM::NoteUpdateResult::Kind::success) {
            outcome = r.result;
        } else if (r.kind == NotesVM::NoteUpdateResult::Kind::versionConflict) {
            outcome = co_await vm.autoMergeVersionConflict(d.item.id, d, title, t.body, tags);
        }
        if (!*alive || !outcome) co_return std::nullopt;
        co_return wrote(d, title, tags, t, *outcome);
    };
    addLandingSteps(steps, ticket);
    return m_core.save(std::move(steps));
}

// ---- closing -----------------------------------------------------------------------------------

bool SheetFormVM::changesToAskAbout()
{
    // Text typed into a cell is committed first: it counts as a change to save or discard.
    commitCellEditor();
    return hasUnsavedChanges() && !m_edit->isReadOnly();
}

void SheetFormVM::leaveEditor()
{
    if (m_edit->runningTimer()) m_edit->stopTimer();
    m_core.leave();
}

std::optional<QString> SheetFormVM::whyNotSavable() const
{
    if (hasTitle()) return std::nullopt;
    return tr("A spreadsheet needs a title before it can be saved");
}

#include "moc_SheetFormVM.cpp"
