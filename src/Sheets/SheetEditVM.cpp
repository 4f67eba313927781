// The editing session: construction, change tracking, tabs, selection, undo, formula
// recomputation, newer server versions and the save guard.

#include "Sheets/SheetEditVM.h"

#include "Sheets/SheetCellPosMgr.h"
#include "Sheets/SheetTextDiff.h"

#include "Core/AppServices.h"
#include "Platform/Clock.h"

#include <algorithm>
#include <utility>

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
    SheetData before = std::exchange(m_sheet, std::move(s));
    sheetAssigned(before);
}

void SheetEditVM::sheetAssigned(const SheetData& before, std::optional<LineShift> shift)
{
    updateHasChanges();
    followWaiting(before, shift);
    leaveEmptyArchive();
    Q_EMIT sheetChanged();
}

void SheetEditVM::placeSheet(SheetData s, QList<SheetTabWaiting> waiting)
{
    m_sheet = std::move(s);
    m_waitingOn.reset();
    updateHasChanges();
    setWaiting(std::move(waiting));
    leaveEmptyArchive();
    Q_EMIT sheetChanged();
}

void SheetEditVM::leaveEmptyArchive()
{
    if (m_showArchive && currentTab().archive.value_or(QList<SheetRow>()).isEmpty()) setShowArchive(false);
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

bool SheetEditVM::holds(const SheetData& sheet) const
{
    // The active tab is part of the sheet: switching tabs alone is a change.
    return m_sheet.tabs == sheet.tabs && m_sheet.activeTabIdx == sheet.activeTabIdx;
}

void SheetEditVM::updateHasChanges()
{
    m_hasChanges = !holds(m_origSheet) && !(m_grownOrig && holds(*m_grownOrig));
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
    // What waits follows its records into the sheet put back (decisions a merge made before the
    // editor was shown are on it already).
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
    recordHistoryOf(m_sheet.activeIdx());
}

void SheetEditVM::recordHistoryOf(int i)
{
    if (!editable() || i < 0 || i >= m_sheet.tabs.size()) return;
    m_history.push(i, m_sheet.tabs[i], waitingOf(m_sheet.tabs[i].id));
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
    if (auto entry = m_history.undo(m_sheet.tabs, m_waiting)) applyHistoryEntry(*entry);
}

void SheetEditVM::redo()
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    if (auto entry = m_history.redo(m_sheet.tabs, m_waiting)) applyHistoryEntry(*entry);
}

void SheetEditVM::applyHistoryEntry(const SheetHistoryEntry& entry)
{
    // The entry brings back its tab with the decisions that waited on it then: going back and
    // forth shows one side or the other of a decision, and never makes it.
    const auto withEntryWaiting = [&](const QString& tabId) {
        QList<SheetTabWaiting> waiting = m_waiting;
        waiting.removeIf([&](const SheetTabWaiting& w) { return w.tabId == tabId; });
        if (!entry.waiting.isEmpty()) waiting << entry.waiting;
        return waiting;
    };
    if (entry.tabIdx >= 0 && entry.tabIdx < m_sheet.tabs.size()) {
        // Unlike a tab switch, going back to the entry's tab keeps the selection.
        SheetData next = m_sheet;
        next.activeTabIdx = entry.tabIdx;
        next.tabs[entry.tabIdx] = entry.tab;
        placeSheet(std::move(next), withEntryWaiting(entry.tab.id));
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
    const SheetData held = heldVersion(remote);
    // A version this client can read replaces the placeholder shown for one it could not:
    // nothing of the user's is in the placeholder, so there is nothing to merge or to keep.
    const bool placeholder = m_readOnly;
    if (m_readOnly) {
        m_readOnly = false;
        Q_EMIT isReadOnlyChanged();
    }
    if (placeholder) {
        m_waiting.clear();
        m_waitingOn.reset();
    }
    // Decisions held for a sheet not yet put in place follow their records into the one shown.
    if (m_waitingOn) followWaiting(m_sheet, std::nullopt);
    const SheetData shown = m_sheet;
    const std::optional<SheetMergeResult> merged = placeholder ? std::nullopt : mergeWith(held);
    const bool unchanged = !merged;
    SheetData next = held;
    if (merged) {
        if (merged->keptRemote) m_unmergedLocal = m_sheet;
        else next = merged->sheet;
        next.showTabOf(shown);
    }
    // Where the user's rows and columns are in the version shown from now on: the selected cell
    // stays on its record when the other device inserted, deleted or moved rows or columns, and
    // so does every decision that waits.
    m_remotePlaces.clear();
    if (!placeholder)
        m_remotePlaces = merged && !merged->keptRemote ? merged->localPlaces : sheetPlaces(m_sheet, held);
    QList<SheetTabWaiting> waiting;
    if (!placeholder) waiting = waitingAfter(shown, held, next, merged);
    std::optional<CellRef> selected = m_selectedCell;
    if (selected && !m_sheet.tabs.isEmpty()) {
        if (const std::optional<CellRef> at = placeAfterRemote(m_sheet.activeTab().id, *selected)) selected = at;
    }
    m_origSheet = held;
    m_grownOrig.reset();
    placeSheet(std::move(next), std::move(waiting));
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
    // other changed; a merge that leaves nothing here to decide (an archived row kept, a pairing
    // it could only guess) asks nothing the screen could not answer.
    if (merged->conflict && (merged->keptRemote || holdsDisplacedValues()))
        showWarningBanner(QStringLiteral("Conflict detected, please resolve manually"));
    else showInfoBanner(QStringLiteral("Content merged automatically"));
}

SheetData SheetEditVM::heldVersion(const SheetData& remote) const
{
    SheetData held = remote;
    held.holdStoredSizes();
    // Another device's version never moves the user to another tab: the tab shown stays shown,
    // and staying on it is no change against the version.
    held.showTabOf(m_sheet);
    return held;
}

std::optional<SheetMergeResult> SheetEditVM::mergeWith(const SheetData& held) const
{
    // Nothing changed here and nothing waits (a selected cell may have grown the table, which is
    // no change): the version is taken whole.
    if (!m_hasChanges && m_waiting.isEmpty()) return std::nullopt;
    // The user's side meets the version: every value that waits for the user counts as the
    // user's change, so that its record stays the user's to decide wherever the version put it
    // (a row it deleted is kept as a decision on the row, with the user's value in it).
    return sheetThreeWayMerge(m_origSheet, withSide(true), held);
}

std::optional<CellRef> SheetEditVM::placeInVersion(const SheetData& version, const QString& tabId, const CellRef& cell) const
{
    const SheetData held = heldVersion(version);
    const std::optional<SheetMergeResult> merged = m_readOnly ? std::nullopt : mergeWith(held);
    return sheetPlaceIn(merged && !merged->keptRemote ? merged->localPlaces : sheetPlaces(m_sheet, held), tabId, cell);
}

void SheetEditVM::holdDisplaced(const SheetMergeResult& merged)
{
    if (m_waitingOn) followWaiting(m_sheet, std::nullopt);
    QList<SheetTabWaiting> waiting = m_waiting;
    SheetDecisions::join(waiting, waitingOfMerge(merged, merged.sheet));
    if (m_sheet == merged.sheet) {
        setWaiting(std::move(waiting));
    } else {
        // The decisions are on the merged sheet, which the session may not show yet (the owner
        // puts it in place later) or whose open-time automation changed it: they follow their
        // records from it into the sheet the session's next change shows.
        m_waiting = std::move(waiting);
        m_waitingOn = merged.sheet;
    }
    resetHistory();
}

QList<SheetTabWaiting> SheetEditVM::waitingOfMerge(const SheetMergeResult& merged, const SheetData& next)
{
    QList<SheetTabWaiting> out;
    const auto of = [&](const QString& tabId) -> SheetTabWaiting& { return SheetDecisions::waitingFor(out, tabId); };
    for (const SheetCellConflict& c : merged.cells)
        if (next.tabIndexOf(c.tabId) >= 0) of(c.tabId).cells << c;
    for (const SheetLineConflict& l : merged.lines)
        if (next.tabIndexOf(l.tabId) >= 0) of(l.tabId).lines << l;
    // A guess waits with the tab as this merge gave it, which its other reading is another version of.
    for (const SheetGuessConflict& g : merged.guesses)
        if (const int i = merged.sheet.tabIndexOf(g.tabId); i >= 0 && next.tabIndexOf(g.tabId) >= 0)
            of(g.tabId).guesses << SheetGuessWaiting{g, merged.sheet.tabs[i]};
    for (const SheetTabConflict& t : merged.tabs)
        if (next.tabIndexOf(t.tabId) >= 0) of(t.tabId).tab = t;
    // A name or settings the other device's version displaced: both sides kept.
    for (const SheetTab& back : merged.localBack) {
        const int i = next.tabIndexOf(back.id);
        if (i < 0) continue;
        const SheetTab& kept = next.tabs[i];
        if (back.name == kept.name && back.meta == kept.meta) continue;
        SheetTabWaiting& w = of(back.id);
        w.myFields = SheetTabFields{back.name, back.meta};
        w.theirFields = SheetTabFields{kept.name, kept.meta};
    }
    for (SheetTabWaiting& w : out) w.normalize();
    out.removeIf([](const SheetTabWaiting& w) { return w.isEmpty(); });
    return out;
}

QList<SheetTabWaiting> SheetEditVM::waitingAfter(const SheetData& before, const SheetData& remote, SheetData& next,
                                                  const std::optional<SheetMergeResult>& merged) const
{
    const bool kept = merged && !merged->keptRemote;
    QList<SheetTabWaiting> added = kept ? waitingOfMerge(*merged, next) : QList<SheetTabWaiting>{};
    const auto addedOf = [&](const QString& tabId) -> const SheetTabWaiting* {
        for (const SheetTabWaiting& w : added)
            if (w.tabId == tabId) return &w;
        return nullptr;
    };
    // Where the records of the user's side are in the version itself: what the other device holds
    // of each record that waits.
    const SheetData mine = withSide(true);
    const QList<SheetMergeResult::Places> inRemote = m_waiting.isEmpty() ? QList<SheetMergeResult::Places>{}
                                                                         : sheetPlaces(mine, remote);
    QList<SheetTabWaiting> out;
    for (const SheetTabWaiting& was : m_waiting) {
        const int n = next.tabIndexOf(was.tabId);
        const int b = before.tabIndexOf(was.tabId);
        const int r = remote.tabIndexOf(was.tabId);
        if (n < 0 || b < 0) continue;
        SheetTab& tab = next.tabs[n];
        const SheetTabWaiting* now = addedOf(was.tabId);
        SheetTabWaiting w{was.tabId, {}, {}, {}, {}, was.tab, {}};
        // The archived rows follow the archive (the version's own archiving and removals), the data
        // rows and columns the merge's places.
        const int m = mine.tabIndexOf(was.tabId);
        const SheetLineMap archivedHere = m < 0 ? SheetLineMap{} : SheetLineMap::archiveBetween(mine.tabs[m], tab);
        const SheetLineMap archivedThere = m < 0 || r < 0 ? SheetLineMap{} : SheetLineMap::archiveBetween(mine.tabs[m], remote.tabs[r]);
        const auto lineAfter = [&](bool column, bool archived, int index) {
            if (archived) return archivedHere.archivedOf(index);
            return column ? sheetPlaceIn(m_remotePlaces, was.tabId, CellRef{0, index}).value_or(CellRef{-1, -1}).col
                          : sheetPlaceIn(m_remotePlaces, was.tabId, CellRef{index, 0}).value_or(CellRef{-1, -1}).row;
        };
        for (SheetLineConflict l : was.lines) {
            l.index = lineAfter(l.column, l.archived, l.index);
            if (l.index >= 0) w.lines << l;
        }
        for (SheetGuessWaiting g : was.guesses) {
            if (g.guess.index >= 0) {
                g.guess.index = lineAfter(g.guess.column, g.guess.archived, g.guess.index);
                if (g.guess.index < 0) continue;  // its record went with the version
            }
            w.guesses << g;
        }
        const QList<SheetLineConflict> lines = now ? now->lines + w.lines : w.lines;
        const auto inLine = [&](const CellRef& at, bool archived) {
            return std::any_of(lines.cbegin(), lines.cend(), [&](const SheetLineConflict& l) {
                return l.archived == (archived && !l.column) && l.index == (l.column ? at.col : at.row);
            });
        };
        for (SheetCellConflict c : was.cells) {
            const std::optional<CellRef> at = c.archived ? std::optional(CellRef{archivedHere.archivedOf(c.cell.row), c.cell.col})
                                                         : sheetPlaceIn(m_remotePlaces, was.tabId, c.cell);
            // A record the version took away and the merge kept for the user's value is the
            // decision on its row or column now; one that went with its tab waits no longer.
            if (!at || at->row < 0 || inLine(*at, c.archived) || r < 0) continue;
            const bool again = now && std::any_of(now->cells.cbegin(), now->cells.cend(), [&](const SheetCellConflict& o) {
                return o.archived == c.archived && o.cell == *at;
            });
            if (again) continue;  // the version changed it again: the merge's own decision
            const std::optional<CellRef> there = c.archived ? std::optional(CellRef{archivedThere.archivedOf(c.cell.row), c.cell.col})
                                                            : sheetPlaceIn(inRemote, was.tabId, c.cell);
            if (!there || there->row < 0) continue;
            const SheetCellVal theirValue = SheetDecisions::cellOf(remote.tabs[r], *there, c.archived);
            if (theirValue == c.local || (c.archived && !tab.archive)) continue;
            QList<SheetRow>& rows = c.archived ? *tab.archive : tab.data;
            if (at->row >= rows.size() || at->col >= rows[at->row].size()) continue;
            // The value shown stays the one shown, unless the other device changed its value
            // again: then its new value shows, as any new conflict does.
            const bool showedMine = SheetDecisions::cellOf(before.tabs[b], c.cell, c.archived) == c.local;
            rows[at->row][at->col] = showedMine && theirValue == c.kept ? c.local : theirValue;
            c.cell = *at;
            c.kept = theirValue;
            w.cells << c;
        }
        if (was.myFields && r >= 0) {
            // The user's name and settings as the merge carried them, and the other device's now.
            const SheetTab* back = nullptr;
            if (kept)
                for (const SheetTab& t : merged->localBack)
                    if (t.id == was.tabId) back = &t;
            SheetTabFields mine{back ? back->name : tab.name, back ? back->meta : tab.meta};
            const SheetTab& theirs = remote.tabs[r];
            SheetTabFields other{theirs.name, theirs.meta.cols == tab.meta.cols ? theirs.meta : mine.meta};
            const SheetTab& shownTab = before.tabs[b];
            const bool nameMine = shownTab.name == was.myFields->name && other.name == was.theirFields->name;
            const bool metaMine = shownTab.meta == was.myFields->meta && other.meta == was.theirFields->meta;
            tab.name = nameMine ? mine.name : other.name;
            tab.meta = metaMine ? mine.meta : other.meta;
            w.myFields = mine;
            w.theirFields = other;
        }
        w.normalize();
        if (!w.isEmpty()) out << w;
    }
    // What the merge adds joins what was carried on each tab.
    SheetDecisions::join(out, added);
    return out;
}

void SheetEditVM::followWaiting(const SheetData& shownBefore, std::optional<LineShift> shift)
{
    // Decisions held on a sheet the session did not show follow from that sheet.
    const bool held = m_waitingOn.has_value();
    const SheetData before = held ? *std::exchange(m_waitingOn, std::nullopt) : shownBefore;
    if (held) shift.reset();
    if (m_waiting.isEmpty()) {
        if (m_waitPublished) setWaiting({});
        return;
    }
    const QString activeId = m_sheet.tabs.isEmpty() ? QString() : m_sheet.activeTab().id;
    QList<SheetTabWaiting> next;
    for (const SheetTabWaiting& w : std::as_const(m_waiting)) {
        const int n = m_sheet.tabIndexOf(w.tabId);
        if (n < 0) continue;  // the tab went, and what waited on it with it
        const int b = before.tabIndexOf(w.tabId);
        const SheetTab& now = m_sheet.tabs[n];
        if (b < 0 || before.tabs[b] == now) {
            next << w;
            continue;
        }
        const SheetTab& was = before.tabs[b];
        const SheetLineMap map =
            !shift || w.tabId != activeId ? SheetLineMap::between(was, now)
            : shift->archived ? SheetLineMap::archivedRowDeleted(shift->at, int(was.archive.value_or(QList<SheetRow>()).size()))
                              : SheetLineMap::shifted(shift->rows, shift->at, shift->delta,
                                                      shift->rows ? int(was.data.size()) : was.meta.cols);
        SheetTabWaiting followed = SheetDecisions::followEdit(w, was, now, map);
        if (!followed.isEmpty()) next << std::move(followed);
    }
    setWaiting(std::move(next));
}

SheetTabWaiting SheetEditVM::waitingOf(const QString& tabId) const
{
    for (const SheetTabWaiting& w : m_waiting)
        if (w.tabId == tabId) return w;
    return {};
}

void SheetEditVM::setWaiting(QList<SheetTabWaiting> waiting)
{
    // In the order of the sheet's tabs; a tab that went takes what waited on it along.
    waiting.removeIf([this](const SheetTabWaiting& w) { return w.isEmpty() || m_sheet.tabIndexOf(w.tabId) < 0; });
    std::stable_sort(waiting.begin(), waiting.end(), [this](const SheetTabWaiting& a, const SheetTabWaiting& b) {
        return m_sheet.tabIndexOf(a.tabId) < m_sheet.tabIndexOf(b.tabId);
    });
    m_waiting = std::move(waiting);
    const bool waits = !m_waiting.isEmpty();
    if (m_waiting == m_publishedWaiting && waits == m_waitPublished) return;
    m_cellConflicts.clear();
    m_lineConflicts.clear();
    m_tabConflicts.clear();
    m_guessConflicts.clear();
    for (const SheetTabWaiting& w : std::as_const(m_waiting)) {
        m_cellConflicts << w.cells;
        m_lineConflicts << w.lines;
        if (w.tab) m_tabConflicts << *w.tab;
        for (const SheetGuessWaiting& g : w.guesses) m_guessConflicts << g.guess;
    }
    m_publishedWaiting = m_waiting;
    m_waitPublished = waits;
    Q_EMIT cellConflictsChanged();
}

SheetData SheetEditVM::withSide(bool mine) const
{
    SheetData out = m_sheet;
    for (const SheetTabWaiting& w : m_waiting)
        if (const int i = out.tabIndexOf(w.tabId); i >= 0) out.tabs[i] = SheetDecisions::withSide(out.tabs[i], w, mine);
    return out;
}

void SheetEditVM::resetHistory()
{
    m_history.clear();
    // The sheet as it is cannot be undone to an older version, but the user's side of what
    // waits can be shown: one Undo per tab shows the user's values and keeps every decision
    // waiting. A row, column or tab the user had taken away and another device changed stays,
    // marked, until the user keeps or deletes it: taken away again by an Undo, its decision would
    // go with it, and the save would drop the other device's change without a question.
    for (const SheetTabWaiting& w : std::as_const(m_waiting)) {
        const int i = m_sheet.tabIndexOf(w.tabId);
        if (i < 0) continue;
        const SheetTab mine = SheetDecisions::withSide(m_sheet.tabs[i], w, true);
        if (mine == m_sheet.tabs[i]) continue;
        m_history.push(i, mine, w);
    }
    syncUndoFlags();
}

std::optional<SheetCellConflict> SheetEditVM::cellConflictAt(int row, int col, bool archived) const
{
    if (m_sheet.tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_sheet.activeTab().id;
    for (const SheetCellConflict& c : m_cellConflicts)
        if (c.tabId == tabId && c.archived == archived && c.cell == CellRef{row, col}) return c;
    return std::nullopt;
}

void SheetEditVM::keepMine(int row, int col, bool archived)
{
    decideCell(row, col, archived, true);
}

void SheetEditVM::keepTheirs(int row, int col, bool archived)
{
    decideCell(row, col, archived, false);
}

void SheetEditVM::decideCell(int row, int col, bool archived, bool mine)
{
    const std::optional<SheetCellConflict> c = cellConflictAt(row, col, archived);
    if (!c || !editable()) return;
    // An edit like any other (undoable), whichever value the cell shows: the decision goes
    // with it, and its Undo brings it back.
    takeDecision(c->tabId, [&](SheetTabWaiting& w) { w.cells.removeAll(*c); });
    const SheetCellVal value = mine ? c->local : c->kept;
    const SheetTab& tab = m_sheet.activeTab();
    const SheetCellVal& shown = archived ? (*tab.archive)[row][col] : tab.data[row][col];
    if (!(shown == value)) {
        mutateSheet([&](SheetData& s) { (archived ? *s.activeTab().archive : s.activeTab().data)[row][col] = value; });
        recomputeFormulas();
    }
    rebuildMergeMap();
    syncUndoFlags();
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
