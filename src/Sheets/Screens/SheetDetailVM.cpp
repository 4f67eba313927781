/*
 * Holds what the read-only sheet screen shows and turns taps and keys into selection changes.
 * loadSheet() parses the body, settles the active tab, builds the merge map and starts an
 * evaluation; selectTab() repeats the last two steps for another tab. Results arrive later through
 * sheetDetailPublish(), and changed() then asks the screen to redraw. The selection has three
 * parts: an anchor cell, an optional opposite corner of a range, and a set of extra cells.
 * selectedCells() joins them, and copying works from that union.
 */
#include "Sheets/Screens/SheetDetailVM.h"

#include "Notes/Screens/NoteRowFormat.h"
#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/SheetFmt.h"
#include "Sheets/Screens/SheetHooks.h"

#include <QKeyEvent>

#include <algorithm>

namespace {

// Awaits one evaluation and hands its results to publish. The arguments are taken by value so that
// they live in the coroutine frame across the wait.
QCoro::Task<void> sheetDetailPublish(QPointer<SheetDetailVM> vm, std::shared_ptr<bool> alive,
                                     QCoro::Task<std::optional<FormulaEngine::Results>> work,
                                     std::function<void(FormulaEngine::Results)> publish)
{
    std::optional<FormulaEngine::Results> results = co_await std::move(work);
    // alive covers the time inside the destructor, when the QPointer is not yet null but the
    // object is already being taken down. Empty results mean there is nothing to publish.
    if (!*alive || !vm || !results) co_return;
    publish(std::move(*results));
}

}  // namespace

SheetDetailVM::SheetDetailVM(NoteData data, QObject* parent) : QObject(parent), m_data(std::move(data))
{
    // The changed() emitted from here reaches nobody, as no one can be connected yet, so the owner
    // has to do its first fill itself.
    loadSheet();
}

SheetDetailVM::~SheetDetailVM()
{
    *m_alive = false;
    // The alive flag is cleared first, so a waiting coroutine that resumes because of the cancel
    // leaves without touching this object.
    m_evaluator.cancel();
}

void SheetDetailVM::setNoteData(const NoteData& data)
{
    // The body is compared in addition to ==, so a copy with a different body is reloaded whatever
    // == itself covers.
    if (data == m_data && data.content == m_data.content) return;
    m_data = data;
    loadSheet();
}

// Returns a copy, with the index clamped to the tabs there are: with three tabs, index 5 gives the
// last one and -1 the first. The placeholder spares callers a separate case for a missing sheet.
SheetTab SheetDetailVM::activeTab() const
{
    if (m_sheet && !m_sheet->tabs.isEmpty()) return m_sheet->tabs[std::clamp(m_sheet->activeTabIdx, 0, int(m_sheet->tabs.size()) - 1)];
    SheetTab placeholder;
    placeholder.id = QStringLiteral("empty");
    placeholder.meta = SheetMeta::makeDefault(1);
    return placeholder;
}

bool SheetDetailVM::canEdit() const
{
    // A body that does not read as a sheet is shown as it is and never edited: an editor would
    // start from an empty sheet and its save would replace the stored body.
    return m_sheet.has_value() && NoteRowFormat::detailActions(m_data.item).edit;
}

void SheetDetailVM::setShowArchive(bool show)
{
    if (show == m_showArchive) return;
    m_showArchive = show;
    Q_EMIT changed();
}

void SheetDetailVM::loadSheet()
{
    m_evaluator.cancel();
    std::optional<SheetData> parsed = SheetData::fromJSON(m_data.content);
    // An unreadable body drops everything derived from the old sheet, so no old results or merges
    // remain beside the raw text. The tab pick is kept, and the next readable body decides whether
    // it still applies.
    if (!parsed) {
        m_sheet.reset();
        m_results.clear();
        m_mergeMap = SheetMergeMap{};
        m_evaluating = false;
        Q_EMIT changed();
        return;
    }
    // The user's pick overrides the active index stored in the body only if it can still be
    // located for this item and body. Otherwise it is forgotten and the stored index stands.
    if (m_tabPick && !parsed->tabs.isEmpty()) {
        if (const std::optional<int> idx = m_tabPick->tabIndexIn(m_data.item.id, m_data.content, *parsed)) {
            parsed->activeTabIdx = *idx;
        } else {
            m_tabPick.reset();
        }
    } else {
        m_tabPick.reset();
    }
    // selectTab() stores this text with a pick, which ties the pick to the body it was made on.
    m_shownJSON = m_data.content;
    m_sheet = std::move(parsed);
    m_mergeMap = SheetMergeMap::build(*m_sheet);
    startEvaluation();
    Q_EMIT changed();
}

// Choosing the tab already active changes nothing, so its selection and archive view survive.
// Another index leaves the archive and clears the selection, whose coordinates belonged to the
// previous tab. An index out of range is not remembered as a pick.
void SheetDetailVM::selectTab(int index)
{
    if (m_sheet && m_sheet->activeTabIdx == index) return;
    if (!m_sheet) return;
    m_sheet->activeTabIdx = index;
    if (index >= 0 && index < m_sheet->tabs.size())
        m_tabPick = SheetTabPick{m_data.item.id, m_sheet->tabs[index].id, m_shownJSON};
    startEvaluation();
    m_showArchive = false;
    m_selectedCell.reset();
    m_selectionEnd.reset();
    m_extra.clear();
    m_mergeMap = SheetMergeMap::build(*m_sheet);
    Q_EMIT changed();
}

void SheetDetailVM::startEvaluation()
{
    // Cancelling first leaves the newest evaluation as the one that may publish and clear
    // m_evaluating.
    m_evaluator.cancel();
    if (!m_sheet) return;
    m_evaluating = true;
    QPointer<SheetDetailVM> self(this);
    // The previous results stay on screen until the new ones arrive; a superseded evaluation
    // answers nothing.
    sheetDetailPublish(self, m_alive, m_evaluator.evaluate(*m_sheet, m_data.item.id),
                       [self](FormulaEngine::Results results) {
                           if (!self) return;
                           self->m_results = std::move(results);
                           self->m_evaluating = false;
                           Q_EMIT self->resultsChanged();
                           Q_EMIT self->changed();
                       });
}

// ---- selection -----------------------------------------------------------------------------------

void SheetDetailVM::setGridFocused(bool focused)
{
    if (focused == m_gridFocused) return;
    m_gridFocused = focused;
    Q_EMIT changed();
}

// The range may be drawn in any direction: anchor (3,2) with corner (1,4) covers rows 1 to 3 and
// columns 2 to 4, nine cells. Extra cells are added to it, and without an anchor they are the
// whole answer.
QSet<CellRef> SheetDetailVM::selectedCells() const
{
    QSet<CellRef> out = m_extra;
    if (!m_selectedCell) return out;
    out.insert(*m_selectedCell);
    if (!m_selectionEnd) return out;
    const int r0 = std::min(m_selectedCell->row, m_selectionEnd->row);
    const int r1 = std::max(m_selectedCell->row, m_selectionEnd->row);
    const int c0 = std::min(m_selectedCell->col, m_selectionEnd->col);
    const int c1 = std::max(m_selectedCell->col, m_selectionEnd->col);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) out.insert(CellRef{r, c});
    return out;
}

void SheetDetailVM::cellTapped(CellRef cell)
{
    m_extra.clear();
    m_selectionEnd.reset();
    m_selectedCell = cell;
    m_gridFocused = true;
    Q_EMIT changed();
}

// The anchor stays put, so repeated shift taps swing the range around the same cell. Without an
// anchor the tapped cell becomes one, giving a range of a single cell.
void SheetDetailVM::cellShiftTapped(CellRef cell)
{
    m_extra.clear();
    if (!m_selectedCell) m_selectedCell = cell;
    m_selectionEnd = cell;
    Q_EMIT changed();
}

void SheetDetailVM::cellCmdTapped(CellRef cell)
{
    if (m_extra.contains(cell)) {
        m_extra.remove(cell);
        // selectedCells() adds the anchor by itself, so an anchor that is toggled off must be
        // replaced or it would stay selected. Its successor is whichever cell the unordered set
        // yields first.
        if (m_selectedCell == cell)
            m_selectedCell = m_extra.isEmpty() ? std::nullopt : std::optional<CellRef>(*m_extra.cbegin());
    } else {
        m_extra.insert(cell);
        if (!m_selectedCell) m_selectedCell = cell;
    }
    m_selectionEnd.reset();
    m_gridFocused = true;
    Q_EMIT changed();
}

void SheetDetailVM::extendSelection(int dRow, int dCol)
{
    if (!m_selectedCell) return;
    const SheetTab tab = activeTab();
    const CellRef corner = m_selectionEnd.value_or(*m_selectedCell);
    // The lower bound of 0 keeps std::clamp valid for a tab with no rows or columns, where the
    // upper limit would otherwise be -1 and below the lower one.
    const int maxRow = std::max(int(tab.data.size()) - 1, 0);
    const int maxCol = std::max(tab.meta.cols - 1, 0);
    m_selectionEnd = CellRef{std::clamp(corner.row + dRow, 0, maxRow), std::clamp(corner.col + dCol, 0, maxCol)};
    Q_EMIT changed();
}

// Steps over cells covered by a merge: if columns 2 and 3 are covered, Right from column 1 lands
// on 4. Reaching the edge first leaves the anchor where it was. A zero step is refused because on
// a covered cell the loop would never end.
void SheetDetailVM::moveSelection(int dRow, int dCol)
{
    if ((dRow == 0 && dCol == 0) || !m_selectedCell) return;
    const SheetTab tab = activeTab();
    const int rows = int(tab.data.size());
    const int cols = tab.meta.cols;
    CellRef t{m_selectedCell->row + dRow, m_selectedCell->col + dCol};
    while (true) {
        if (t.row < 0 || t.row >= rows || t.col < 0 || t.col >= cols) return;
        if (m_mergeMap.coveredBy(t)) {
            t.row += dRow;
            t.col += dCol;
            continue;
        }
        m_selectedCell = t;
        Q_EMIT changed();
        return;
    }
}

bool SheetDetailVM::handleKeyEvent(const QKeyEvent& e)
{
    if (!m_gridFocused || !m_sheet) return false;
    return handleGridKey(e);
}

bool SheetDetailVM::handleGridKey(const QKeyEvent& e)
{
    if (!m_selectedCell) return false;
    if (e.key() == Qt::Key_Escape) {
        // Escape works in two stages: it first reduces a range or extra cells to the anchor, and
        // when pressed again clears the anchor. After that the key is no longer used here.
        if (!m_selectionEnd && m_extra.isEmpty()) {
            m_selectedCell.reset();
        } else {
            m_selectionEnd.reset();
            m_extra.clear();
        }
        Q_EMIT changed();
        return true;
    }
    const bool shift = e.modifiers() & Qt::ShiftModifier;
    int dRow = 0, dCol = 0;
    switch (e.key()) {
    case Qt::Key_Up: dRow = -1; break;
    case Qt::Key_Down: dRow = 1; break;
    case Qt::Key_Left: dCol = -1; break;
    case Qt::Key_Right: dCol = 1; break;
    default: break;
    }
    if (dRow != 0 || dCol != 0) {
        if (shift) {
            extendSelection(dRow, dCol);
        } else {
            m_extra.clear();
            m_selectionEnd.reset();
            moveSelection(dRow, dCol);
            // Emitted even if the anchor could not move, because the range and extra cells were
            // cleared just above.
            Q_EMIT changed();
        }
        return true;
    }
    // Every copy key takes the concealed copy, not only the copy chord.
    if (SheetCellCopy::isCopyKey(e)) {
        copySelection();
        return true;
    }
    return false;
}

QString SheetDetailVM::cellText(int row, int col) const
{
    if (!m_sheet) return QString();
    const SheetTab tab = activeTab();
    if (row < 0 || col < 0 || col >= tab.meta.cols) return QString();
    // A cell may have a formula result without lying inside the stored data, so the size check
    // applies only where there is no result. The row is tested before its columns are read, and
    // rows may be of unequal length.
    if (!m_results.contains(CellRef{row, col}) && (row >= tab.data.size() || col >= tab.data[row].size())) return QString();
    return SheetDisplayHelper::displayVal(*m_sheet, m_results, row, col).text;
}

QString SheetDetailVM::selectionText() const
{
    const QSet<CellRef> cells = selectedCells();
    if (cells.isEmpty()) return QString();
    // QMap yields the rows in ascending order, and the columns are sorted below because the set
    // has no order. Gaps are not padded: cells (0,0), (0,2) and (3,1) give two lines, the first
    // with two fields and the second with one.
    QMap<int, QList<int>> rows;
    for (const CellRef& c : cells) rows[c.row].append(c.col);
    QStringList lines;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        QList<int> cols = it.value();
        std::sort(cols.begin(), cols.end());
        QStringList fields;
        for (const int c : cols) fields << cellText(it.key(), c);
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void SheetDetailVM::copySelection()
{
    const QString text = selectionText();
    // The cells are tested rather than the text: a selected blank cell is still copied as empty
    // text, while having no selection leaves the clipboard alone.
    if (selectedCells().isEmpty()) return;
    SheetHooks::copySensitive(text);
}

#include "moc_SheetDetailVM.cpp"
