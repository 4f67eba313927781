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

const SheetTab* editTabWithId(const SheetData& sheet, const QString& id)
{
    const int i = sheet.tabIndexOf(id);
    return i < 0 ? nullptr : &sheet.tabs[i];
}

SheetCellVal editCellOf(const SheetTab& tab, int row, int col)
{
    if (row >= tab.data.size() || col >= tab.data[row].size()) return SheetCellVal::empty();
    return tab.data[row][col];
}

// The tab as it is now with what still waits of the user's put back: the user's values that
// `d` holds where the tab still shows the value they gave way to. Where the tab changed since
// (the user typed over a value, took it back, or a row went), the tab as it is prevails.
SheetTab editTabWithWaiting(const SheetDisplacedTab& d, const SheetTab& now)
{
    SheetData kept, mine, current;
    kept.tabs = {d.kept};
    mine.tabs = {d.mine};
    current.tabs = {now};
    const SheetMergeResult r = sheetThreeWayMerge(kept, mine, current);
    if (r.keptRemote || r.sheet.tabs.size() != 1) return now;
    return r.sheet.tabs.first();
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
    followDisplaced();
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
    // What waits of the user's (a restored draft's values that a newer version displaced) stays
    // one Undo away.
    resetHistory();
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
    resetHistory();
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
    resetHistory();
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
    if (entry.kind != SheetHistoryEntry::Kind::tab) {
        // A tab goes again, or comes back, where it was; the active tab stays the one shown.
        const QString shownId = m_sheet.tabs.isEmpty() ? QString() : m_sheet.activeTab().id;
        if (m_runningTimer) setRunningTimer(std::nullopt);
        mutateSheet([&](SheetData& s) {
            if (entry.kind == SheetHistoryEntry::Kind::absent) s.deleteTab(entry.tabIdx);
            else s.tabs.insert(entry.tabIdx, entry.tab);
            if (const int i = s.tabIndexOf(shownId); i >= 0) s.activeTabIdx = i;
            s.activeTabIdx = s.activeIdx();
        });
        setIsEditingCell(false);
        setSelectionEnd(std::nullopt);
        setExtraSelectedCells({});
        if (m_selectedCell && (m_selectedCell->row >= m_sheet.activeRowCount() || m_selectedCell->col >= m_sheet.activeColCount()))
            setSelectedCell(std::nullopt);
        recomputeFormulas();
        rebuildMergeMap();
        syncUndoFlags();
        return;
    }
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
    // Another device's version never moves the user to another tab: the tab shown stays shown,
    // and staying on it is no change against the version.
    const SheetData shown = m_sheet;
    held.showTabOf(shown);
    // Nothing changed here (a selected cell may have grown the table, which is no change): the
    // version is taken whole.
    const bool unchanged = placeholder || !m_hasChanges;
    std::optional<SheetMergeResult> merged;
    SheetData next = held;
    if (!unchanged) {
        merged = sheetThreeWayMerge(m_origSheet, m_sheet, held);
        if (merged->keptRemote) m_unmergedLocal = m_sheet;
        next = merged->sheet;
        next.showTabOf(shown);
    }
    // What waits of the user's after this version: what it displaces now, and what earlier
    // versions displaced and this one leaves waiting (a value it changed again still waits, now
    // against its newer value). Both come from one merge of the user's side of the sheet.
    QList<SheetDisplacedTab> waiting;
    if (!placeholder) {
        std::optional<SheetMergeResult> mine = merged;
        if (!m_displaced.isEmpty()) mine = sheetThreeWayMerge(m_origSheet, withDisplacedBack(), held);
        for (const SheetTab& kept : std::as_const(next.tabs)) {
            if (!mine) break;
            const SheetTab* back = nullptr;
            for (const SheetTab& t : std::as_const(mine->localBack))
                if (t.id == kept.id) back = &t;
            if (!back) back = editTabWithId(mine->sheet, kept.id);
            if (back && !(*back == kept)) waiting << SheetDisplacedTab{kept, *back, {}};
        }
    }
    // Where the user's rows and columns are in the version shown from now on: the selected cell
    // stays on its record when the other device inserted, deleted or moved rows or columns, and
    // so does every row or column that waits for a decision.
    m_remotePlaces.clear();
    if (!placeholder) m_remotePlaces = merged ? merged->localPlaces : sheetPlaces(m_sheet, held);
    QList<SheetTabConflict> tabsWaiting;
    if (!placeholder) {
        addLineDecisions(waiting, next, carriedLines(next, merged));
        tabsWaiting = carriedTabs(next, merged);
    }
    std::optional<CellRef> selected = m_selectedCell;
    if (selected && !m_sheet.tabs.isEmpty()) {
        if (const std::optional<CellRef> at = placeAfterRemote(m_sheet.activeTab().id, *selected)) selected = at;
    }
    m_origSheet = held;
    m_grownOrig.reset();
    m_displaced = std::move(waiting);
    m_tabConflicts = std::move(tabsWaiting);
    assignSheet(std::move(next));
    if (selected != m_selectedCell) {
        setSelectionEnd(std::nullopt);
        setSelectedCell(selected);
    }
    clampActiveTab();
    // The selected cell grows the version taken whole as it grew the one before, as no change.
    if (unchanged && !placeholder && m_selectedCell) growToCell(m_selectedCell->row, m_selectedCell->col);
    recomputeFormulas();
    rebuildMergeMap();
    resetHistory();
    if (!merged) return;
    // The user is asked to resolve what the screen offers back (the marked cells and the one
    // Undo per tab) and what the merge kept of a row, column or tab one side took away and the
    // other changed.
    if (merged->conflict) showWarningBanner(QStringLiteral("Conflict detected, please resolve manually"));
    else showInfoBanner(QStringLiteral("Content merged automatically"));
}

void SheetEditVM::holdDisplaced(const SheetMergeResult& merged)
{
    QList<SheetDisplacedTab> displaced = m_displaced;
    for (const SheetTab& back : merged.localBack) {
        const SheetTab* kept = editTabWithId(merged.sheet, back.id);
        if (!kept || *kept == back) continue;
        displaced.removeIf([&](const SheetDisplacedTab& d) { return d.kept.id == back.id; });
        displaced << SheetDisplacedTab{*kept, back, {}};
    }
    addLineDecisions(displaced, merged.sheet, merged.lines);
    for (const SheetTabConflict& t : merged.tabs)
        if (!tabConflictOf(t.tabId)) m_tabConflicts << t;
    setDisplaced(std::move(displaced));
    // Measured against the sheet shown now, which may still be another than the merged one.
    followDisplaced();
    resetHistory();
}

void SheetEditVM::followDisplaced()
{
    if (m_displaced.isEmpty() && m_tabConflicts.isEmpty() && !m_waitPublished) return;
    QList<SheetDisplacedTab> next;
    for (const SheetDisplacedTab& d : std::as_const(m_displaced)) {
        const SheetTab* now = editTabWithId(m_sheet, d.kept.id);
        if (!now) continue;  // the tab went, and what waited on it with it
        if (*now == d.kept) {
            next << d;
            continue;
        }
        SheetTab mine = editTabWithWaiting(d, *now);
        QList<SheetLineConflict> lines = followedLines(d, *now);
        if (!(mine == *now) || !lines.isEmpty()) next << SheetDisplacedTab{*now, std::move(mine), std::move(lines)};
    }
    setDisplaced(std::move(next));
}

void SheetEditVM::setDisplaced(QList<SheetDisplacedTab> displaced)
{
    QList<SheetCellConflict> cells;
    for (const SheetDisplacedTab& d : std::as_const(displaced)) {
        const qsizetype rows = std::max(d.kept.data.size(), d.mine.data.size());
        const int cols = std::max(d.kept.meta.cols, d.mine.meta.cols);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const SheetCellVal kept = editCellOf(d.kept, r, c);
                const SheetCellVal mine = editCellOf(d.mine, r, c);
                if (!(kept == mine)) cells << SheetCellConflict{d.kept.id, CellRef{r, c}, mine, kept};
            }
        }
    }
    QList<SheetLineConflict> lines;
    for (const SheetDisplacedTab& d : std::as_const(displaced)) {
        for (SheetLineConflict l : d.lines) {
            l.tabId = d.kept.id;
            lines << l;
        }
    }
    m_displaced = std::move(displaced);
    // A tab that waits goes with its tab.
    m_tabConflicts.removeIf([this](const SheetTabConflict& t) { return m_sheet.tabIndexOf(t.tabId) < 0; });
    const bool waits = holdsDisplacedValues();
    if (cells == m_cellConflicts && lines == m_lineConflicts && m_tabConflicts == m_publishedTabs
        && waits == m_waitPublished)
        return;
    m_cellConflicts = std::move(cells);
    m_lineConflicts = std::move(lines);
    m_publishedTabs = m_tabConflicts;
    m_waitPublished = waits;
    Q_EMIT cellConflictsChanged();
}

SheetData SheetEditVM::withDisplacedBack() const
{
    SheetData out = m_sheet;
    for (const SheetDisplacedTab& d : m_displaced)
        if (const int i = out.tabIndexOf(d.kept.id); i >= 0) out.tabs[i] = d.mine;
    return out;
}

void SheetEditVM::resetHistory()
{
    m_history.clear();
    // Tabs the user had deleted and another version kept go again with the same Undo; they come
    // first, so that the entries above them keep their tabs' places.
    for (const SheetTabConflict& t : std::as_const(m_tabConflicts))
        if (const int i = m_sheet.tabIndexOf(t.tabId); t.takenLocally && i >= 0 && m_sheet.tabs.size() > 1) m_history.pushAbsent(i);
    // The sheet as it is cannot be undone to an older version, but the user's values it
    // displaced can: one Undo per tab puts them all back.
    for (const SheetDisplacedTab& d : std::as_const(m_displaced)) {
        const SheetTab back = d.userSide();
        if (const int i = m_sheet.tabIndexOf(d.kept.id); i >= 0 && !(back == m_sheet.tabs[i])) m_history.push(i, back);
    }
    syncUndoFlags();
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
    // The user's value no longer waits: its tab would give back the value the cell shows.
    QList<SheetDisplacedTab> displaced = m_displaced;
    for (SheetDisplacedTab& d : displaced) {
        if (d.kept.id != c->tabId || row >= d.mine.data.size() || col >= d.mine.data[row].size()) continue;
        d.mine.data[row][col] = c->kept;
    }
    displaced.removeIf([](const SheetDisplacedTab& d) { return d.kept == d.mine && d.lines.isEmpty(); });
    setDisplaced(std::move(displaced));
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

void SheetEditVM::finishSave(const SheetSaveTicket& ticket, bool succeeded, bool newerBase)
{
    if (!m_saving || ticket.id != m_saveCounter) return;
    m_saving = false;
    Q_EMIT isSavingChanged();
    // Edits made while the save ran stay changes against the version that was sent.
    if (succeeded && !newerBase) setOrigSheet(ticket.sheet);
}

std::optional<QString> SheetEditVM::draftBody()
{
    if (m_readOnly) return std::nullopt;
    flushRunningTimer();
    return SheetData::toJSON(m_sheet);
}

#include "moc_SheetEditVM.cpp"
