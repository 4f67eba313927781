// The editing session: construction, change tracking, tabs, selection, undo, formula
// recomputation, newer server versions and the save guard.

#include "Sheets/SheetEditVM.h"

#include "Sheets/SheetCellPosMgr.h"
#include "Sheets/SheetTextDiff.h"

#include "Core/AppServices.h"
#include "Platform/Clock.h"

namespace {

int dataRowCount(const SheetData& sheet)
{
    int n = 0;
    for (const SheetTab& t : sheet.tabs) n += int(t.data.size());
    return n;
}

}  // namespace

double SheetRunningTimer::totalAt(const QDateTime& now) const
{
    return baseSeconds + double(startedAt.msecsTo(now)) / 1000.0;
}

// ---- Construction ---------------------------------------------------------------------------

SheetEditVM::SheetEditVM(const std::optional<QString>& fileId, QObject* parent) : QObject(parent), m_fileId(fileId)
{
    m_sheet = SheetData::makeDefault(5, 3);
    m_origSheet = m_sheet;
    recomputeFormulas();
    rebuildMergeMap();
    updateHasChanges();
}

SheetEditVM::SheetEditVM(const QString& content, const std::optional<QString>& fileId, QObject* parent)
    : QObject(parent), m_fileId(fileId)
{
    if (auto parsed = SheetData::fromJSON(content)) {
        parsed->holdStoredSizes();
        m_sheet = *parsed;
    } else {
        // A body this version cannot read (a newer client's shape, a broken cell, a tab beyond
        // the limits) must never be overwritten by the empty sheet shown in its place.
        m_sheet = SheetData::makeDefault(5, 3);
        m_readOnly = true;
        Clock::shared().schedule(0, [] { showWarningBanner(QStringLiteral("Sheet format error")); });
    }
    m_origSheet = m_sheet;

    autoDateOnOpen();
    const SheetData beforeArchive = m_sheet;
    const int rowsBefore = dataRowCount(m_sheet);
    runAutoArchive();
    syncAutoDateAnchor();
    // Dates added at open belong to the loaded version; rows archived at open show as a change
    // the user can see and save.
    if (dataRowCount(m_sheet) < rowsBefore) {
        m_origSheet = beforeArchive;
        m_didAutoArchiveOnOpen = true;
    } else {
        m_origSheet = m_sheet;
    }
    recomputeFormulas();
    rebuildMergeMap();
    updateHasChanges();
}

SheetEditVM::~SheetEditVM()
{
    m_evaluator.cancel();
}

QString SheetEditVM::readOnlyReason() const
{
    if (!m_readOnly) return QString();
    return sheetLocalized("This sheet could not be read, so it is open read-only and nothing is saved over it.");
}

// ---- Published fields -----------------------------------------------------------------------

void SheetEditVM::setSelectedCell(const std::optional<CellRef>& cell)
{
    m_selectedCell = cell;
    Q_EMIT selectedCellChanged();
    saveCellPos();
}

void SheetEditVM::setIsEditingCell(bool editing)
{
    m_isEditingCell = editing;
    Q_EMIT isEditingCellChanged();
}

void SheetEditVM::setSelectionEnd(const std::optional<CellRef>& cell)
{
    m_selectionEnd = cell;
    Q_EMIT selectionEndChanged();
}

void SheetEditVM::setExtraSelectedCells(const QSet<CellRef>& cells)
{
    m_extraSelectedCells = cells;
    Q_EMIT extraSelectedCellsChanged();
}

void SheetEditVM::setShowArchive(bool show)
{
    m_showArchive = show;
    Q_EMIT showArchiveChanged();
}

void SheetEditVM::setRunningTimer(const std::optional<SheetRunningTimer>& timer)
{
    m_runningTimer = timer;
    Q_EMIT runningTimerChanged();
}

void SheetEditVM::assignSheet(SheetData s)
{
    m_sheet = std::move(s);
    sheetAssigned();
}

void SheetEditVM::sheetAssigned()
{
    updateHasChanges();
    pruneCellConflicts();
    Q_EMIT sheetChanged();
}

void SheetEditVM::rebuildMergeMap()
{
    m_mergeMap = SheetMergeMap::build(m_sheet);
    Q_EMIT mergeMapChanged();
}

QString SheetEditVM::currentSafeId() const
{
    return AppServices::session().currSafeId.value_or(QString());
}

// ---- Change tracking ------------------------------------------------------------------------

void SheetEditVM::updateHasChanges()
{
    // The active tab is part of the sheet: switching tabs alone is a change.
    const auto same = [this](const SheetData& base) {
        return m_sheet.tabs == base.tabs && m_sheet.activeTabIdx == base.activeTabIdx;
    };
    m_hasChanges = !same(m_origSheet) && !(m_grownOrig && same(*m_grownOrig));
    Q_EMIT hasChangesChanged();
}

void SheetEditVM::setOrigSheet(const SheetData& s)
{
    m_origSheet = s;
    m_grownOrig.reset();
    updateHasChanges();
}

void SheetEditVM::replaceSheet(const SheetData& s)
{
    if (!editable()) return;
    SheetData held = s;
    held.holdStoredSizes();
    assignSheet(std::move(held));
    clampActiveTab();
    recomputeFormulas();
    rebuildMergeMap();
    clearHistory();
}

// ---- Tabs -----------------------------------------------------------------------------------

void SheetEditVM::clampActiveTab()
{
    if (!editable()) return;
    mutateSheet([](SheetData& s) { s.activeTabIdx = s.activeIdx(); });
}

SheetTab SheetEditVM::currentTab() const
{
    if (!m_sheet.tabs.isEmpty()) return m_sheet.tabs[m_sheet.activeIdx()];
    SheetTab empty;
    empty.id = QStringLiteral("empty");
    empty.meta = SheetMeta::makeDefault(1);
    return empty;
}

void SheetEditVM::switchTab(int index)
{
    if (index < 0 || index >= m_sheet.tabs.size()) return;
    setSelectedCell(std::nullopt);
    setShowArchive(false);
    mutateSheet([index](SheetData& s) { s.activeTabIdx = index; });
    recomputeFormulas();
    rebuildMergeMap();
    restoreCellPos();
}

void SheetEditVM::addTab()
{
    if (!editable()) return;
    SheetTab tab;
    tab.id = SheetData::newTabId();
    tab.name = sheetLocalized("Sheet") + QLatin1Char(' ') + QString::number(m_sheet.tabs.size() + 1);
    tab.meta = SheetMeta::makeDefault(3);
    for (int r = 0; r < 5; ++r) tab.data.append(SheetRow(3));
    mutateSheet([&](SheetData& s) { s.tabs.append(tab); });
    switchTab(int(m_sheet.tabs.size()) - 1);
    clearHistory();
}

void SheetEditVM::deleteTab(int index)
{
    if (!editable()) return;
    if (m_sheet.tabs.size() < 2) {
        showInfoBanner(QStringLiteral("Cannot delete last tab"));
        return;
    }
    if (index < 0 || index >= m_sheet.tabs.size()) return;
    if (m_runningTimer) {
        // A timer on the deleted tab goes with it, its time unwritten.
        if (m_runningTimer->tabIdx == index) {
            setRunningTimer(std::nullopt);
        } else if (m_runningTimer->tabIdx > index) {
            SheetRunningTimer moved = *m_runningTimer;
            moved.tabIdx -= 1;
            setRunningTimer(moved);
        }
    }
    mutateSheet([index](SheetData& s) { s.deleteTab(index); });
    clampActiveTab();
    recomputeFormulas();
    rebuildMergeMap();
    clearHistory();
    // Remembered positions are kept by tab index, and the indices have shifted.
    if (m_fileId) {
        if (const QString safe = currentSafeId(); !safe.isEmpty()) SheetCellPosMgr::shared().forget(safe, *m_fileId);
    }
}

void SheetEditVM::renameTab(int index, const QString& name)
{
    if (!editable()) return;
    mutateSheet([&](SheetData& s) {
        if (index >= 0 && index < s.tabs.size()) s.tabs[index].name = name;
    });
}

// ---- Selection ------------------------------------------------------------------------------

QString SheetEditVM::selectedCellText() const
{
    if (!m_selectedCell) return QString();
    return m_sheet.cell(m_selectedCell->row, m_selectedCell->col).rawText();
}

QSet<CellRef> SheetEditVM::selectedCells() const
{
    QSet<CellRef> out = m_extraSelectedCells;
    if (!m_selectedCell) return out;
    out.insert(*m_selectedCell);
    if (!m_selectionEnd) return out;
    const CellRef a = *m_selectedCell;
    const CellRef b = *m_selectionEnd;
    // The corners come from the screen as they are; only the part of the rectangle that a tab
    // can hold is listed, so that no corner can make the walk longer than a full tab.
    const int top = std::max(std::min(a.row, b.row), 0);
    const int bottom = std::min(std::max(a.row, b.row), SheetData::maxRows - 1);
    const int left = std::max(std::min(a.col, b.col), 0);
    const int right = std::min(std::max(a.col, b.col), SheetData::maxCols - 1);
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c) out.insert(CellRef{r, c});
    }
    return out;
}

QSet<CellRef> SheetEditVM::formulaRefCells() const
{
    if (!m_selectedCell) return {};
    const SheetCellVal v = m_sheet.cell(m_selectedCell->row, m_selectedCell->col).inner();
    if (v.kind() != SheetCellVal::Kind::formula) return {};
    return FormulaEngine::referencedCells(v.str());
}

bool SheetEditVM::isSelectedCellMerged() const
{
    return m_selectedCell && m_mergeMap.anchorOf(*m_selectedCell).has_value();
}

// ---- History --------------------------------------------------------------------------------

void SheetEditVM::syncUndoFlags()
{
    m_canUndo = m_history.canUndo();
    m_canRedo = m_history.canRedo();
    Q_EMIT canUndoChanged();
    Q_EMIT canRedoChanged();
}

void SheetEditVM::recordHistory()
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    const int idx = m_sheet.activeIdx();
    m_history.push(idx, m_sheet.tabs[idx]);
    syncUndoFlags();
}

void SheetEditVM::clearHistory()
{
    m_history.clear();
    syncUndoFlags();
}

void SheetEditVM::undo()
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    if (auto entry = m_history.undo(m_sheet.tabs)) applyHistoryEntry(*entry);
}

void SheetEditVM::redo()
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    if (auto entry = m_history.redo(m_sheet.tabs)) applyHistoryEntry(*entry);
}

void SheetEditVM::applyHistoryEntry(const SheetHistoryEntry& entry)
{
    if (entry.tabIdx >= 0 && entry.tabIdx < m_sheet.tabs.size()) {
        // Unlike a tab switch, going back to the entry's tab keeps the selection.
        mutateSheet([&](SheetData& s) {
            s.activeTabIdx = entry.tabIdx;
            s.tabs[entry.tabIdx] = entry.tab;
        });
        setIsEditingCell(false);
        if (m_runningTimer) setRunningTimer(std::nullopt);
        if (m_selectedCell) {
            const int rows = m_sheet.activeRowCount();
            const int cols = m_sheet.activeColCount();
            const CellRef sel = *m_selectedCell;
            if (sel.row >= rows || sel.col >= cols)
                setSelectedCell(CellRef{std::min(sel.row, std::max(rows - 1, 0)), std::min(sel.col, std::max(cols - 1, 0))});
        }
        setSelectionEnd(std::nullopt);
        setExtraSelectedCells({});
        recomputeFormulas();
        rebuildMergeMap();
    }
    syncUndoFlags();
}

// ---- Formulas -------------------------------------------------------------------------------

void SheetEditVM::recomputeFormulas()
{
    const quint64 generation = ++m_formulaGeneration;
    // The evaluator works on a copy (an immutable value) and cancels the run it replaces.
    publishEvaluation(QPointer<SheetEditVM>(this), generation, m_evaluator.evaluate(m_sheet, m_fileId.value_or(QString())));
}

QCoro::Task<void> SheetEditVM::publishEvaluation(QPointer<SheetEditVM> self, quint64 generation,
                                                 QCoro::Task<std::optional<FormulaEngine::Results>> work)
{
    std::optional<FormulaEngine::Results> results = co_await work;
    if (!self || !results) co_return;
    self->acceptFormulaResults(generation, std::move(*results));
}

void SheetEditVM::acceptFormulaResults(quint64 generation, FormulaEngine::Results results)
{
    if (generation != m_formulaGeneration) return;
    m_formulaResults = std::move(results);
    Q_EMIT formulaResultsChanged();
}

bool SheetEditVM::isErrCell(int row, int col) const
{
    auto it = m_formulaResults.constFind(CellRef{row, col});
    return it != m_formulaResults.constEnd() && it->isError();
}

// ---- Newer server versions ------------------------------------------------------------------

void SheetEditVM::applyRemote(const SheetData& remote)
{
    SheetData held = remote;
    held.holdStoredSizes();
    // A version this client can read replaces the placeholder shown for one it could not:
    // nothing of the user's is in the placeholder, so there is nothing to merge or to keep.
    const bool placeholder = m_readOnly;
    if (m_readOnly) {
        m_readOnly = false;
        Q_EMIT isReadOnlyChanged();
    }
    std::optional<SheetMergeResult> merged;
    if (placeholder || m_sheet == m_origSheet) {
        m_origSheet = held;
        assignSheet(held);
    } else {
        merged = sheetThreeWayMerge(m_origSheet, m_sheet, held);
        if (merged->keptRemote) m_unmergedLocal = m_sheet;
        m_origSheet = held;
        // The values earlier merges displaced follow their cells to where this one put them.
        QList<SheetCellConflict> followed;
        for (const SheetCellConflict& c : std::as_const(m_cellConflicts))
            if (const std::optional<CellRef> at = merged->placeInMerge(c.tabId, c.cell))
                followed << SheetCellConflict{c.tabId, *at, c.local, c.kept};
        const bool conflictsMoved = followed != m_cellConflicts;
        m_cellConflicts = std::move(followed);
        assignSheet(merged->sheet);
        if (conflictsMoved) Q_EMIT cellConflictsChanged();
    }
    clampActiveTab();
    recomputeFormulas();
    rebuildMergeMap();
    holdDisplaced(merged.value_or(SheetMergeResult{}));
    if (!merged) return;
    // The user is asked to resolve what the screen offers back (the marked cells and the one
    // Undo per tab) and what the merge kept of a row, column or tab one side took away and the
    // other changed.
    if (merged->conflict) showWarningBanner(QStringLiteral("Conflict detected, please resolve manually"));
    else showInfoBanner(QStringLiteral("Content merged automatically"));
}

void SheetEditVM::holdDisplaced(const SheetMergeResult& merged)
{
    QList<SheetCellConflict> conflicts = m_cellConflicts;
    // A cell both sides changed shows the server's value; the user's stays within reach.
    for (const SheetCellConflict& c : merged.cells) {
        conflicts.removeIf([&](const SheetCellConflict& o) { return o.tabId == c.tabId && o.cell == c.cell; });
        conflicts << c;
    }
    setCellConflicts(std::move(conflicts));
    clearHistory();
    // The server version cannot be undone, but the user's values it displaced can: one Undo per
    // tab puts them all back (with those of earlier merges that are still marked).
    for (int i = 0; i < m_sheet.tabs.size(); ++i) {
        SheetTab mine = m_sheet.tabs[i];
        bool any = false;
        for (const SheetTab& back : merged.localBack) {
            if (back.id != mine.id) continue;
            mine = back;
            any = true;
            break;
        }
        for (const SheetCellConflict& c : std::as_const(m_cellConflicts)) {
            if (c.tabId != mine.id) continue;
            while (mine.data.size() <= c.cell.row) mine.data.append(SheetRow(mine.meta.cols));
            SheetRow& row = mine.data[c.cell.row];
            while (row.size() <= c.cell.col) row.append(SheetCellVal::empty());
            row[c.cell.col] = c.local;
            any = true;
        }
        if (any) m_history.push(i, mine);
    }
    syncUndoFlags();
}

void SheetEditVM::setCellConflicts(QList<SheetCellConflict> conflicts)
{
    if (conflicts == m_cellConflicts) return;
    m_cellConflicts = std::move(conflicts);
    pruneCellConflicts();
    Q_EMIT cellConflictsChanged();
}

void SheetEditVM::pruneCellConflicts()
{
    const qsizetype dropped = m_cellConflicts.removeIf([this](const SheetCellConflict& c) {
        for (const SheetTab& t : std::as_const(m_sheet.tabs)) {
            if (t.id != c.tabId) continue;
            const bool inRows = c.cell.row < t.data.size() && c.cell.col < t.data[c.cell.row].size();
            const SheetCellVal now = inRows ? t.data[c.cell.row][c.cell.col] : SheetCellVal::empty();
            return !(now == c.kept);
        }
        return true;
    });
    if (dropped > 0) Q_EMIT cellConflictsChanged();
}

std::optional<SheetCellConflict> SheetEditVM::cellConflictAt(int row, int col) const
{
    if (m_sheet.tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_sheet.activeTab().id;
    for (const SheetCellConflict& c : m_cellConflicts)
        if (c.tabId == tabId && c.cell == CellRef{row, col}) return c;
    return std::nullopt;
}

void SheetEditVM::keepMine(int row, int col)
{
    const std::optional<SheetCellConflict> c = cellConflictAt(row, col);
    if (!c || !editable()) return;
    recordHistory();
    ensureCellExists(row, col);
    // The cell no longer holds the server's value: the conflict goes with this change.
    if (row >= m_sheet.activeRowCount() || col >= m_sheet.activeTab().data[row].size()) return;
    mutateSheet([&](SheetData& s) { s.activeTab().data[row][col] = c->local; });
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::keepTheirs(int row, int col)
{
    const std::optional<SheetCellConflict> c = cellConflictAt(row, col);
    if (!c) return;
    m_cellConflicts.removeIf([&](const SheetCellConflict& o) { return o == *c; });
    Q_EMIT cellConflictsChanged();
}

std::optional<SheetData> SheetEditVM::takeUnmergedLocal()
{
    std::optional<SheetData> out = std::move(m_unmergedLocal);
    m_unmergedLocal.reset();
    return out;
}

// ---- Saving and drafts ----------------------------------------------------------------------

std::optional<SheetSaveTicket> SheetEditVM::beginSave(const std::optional<SheetData>& sheet)
{
    if (m_readOnly || m_saving) return std::nullopt;
    if (!sheet) flushRunningTimer();
    const SheetData& sent = sheet ? *sheet : m_sheet;
    auto body = SheetData::toJSON(sent);
    if (!body) return std::nullopt;
    m_saving = true;
    Q_EMIT isSavingChanged();
    return SheetSaveTicket{++m_saveCounter, sent, *body};
}

void SheetEditVM::finishSave(const SheetSaveTicket& ticket, bool succeeded)
{
    if (!m_saving || ticket.id != m_saveCounter) return;
    m_saving = false;
    Q_EMIT isSavingChanged();
    // Edits made while the save ran stay changes against the version that was sent.
    if (succeeded) setOrigSheet(ticket.sheet);
}

std::optional<QString> SheetEditVM::draftBody()
{
    if (m_readOnly) return std::nullopt;
    flushRunningTimer();
    return SheetData::toJSON(m_sheet);
}

#include "moc_SheetEditVM.cpp"
