// The sheet editor's cell editing, selection, clipboard, grid gestures, toolbar actions and
// settings copies.

#include "Sheets/Screens/SheetFormVM.h"

#include "Core/AppServices.h"
#include "Sheets/Grid/SheetGridGeometry.h"
#include "Sheets/Screens/SheetHooks.h"

#include <QCoreApplication>
#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>

// ---- cell kinds ----------------------------------------------------------------------------------

bool SheetFormVM::isFrozenRow(int row) const
{
    // Frozen rows are counted from the top: with a count of 1, row 0 is frozen and row 1 is not.
    // Column types do not govern frozen cells, so the editing, paste and clear paths test this
    // before they look at the type.
    return row < m_edit->sheet().frozenRowCount();
}

// The stored start row counts from 1 while `row` counts from 0. With a start row of 3, rows 0 and
// 1 of the auto-date column are header cells and row 2 is the first dated one.
bool SheetFormVM::isAutoDateHeaderCell(int row, int col) const
{
    const std::optional<SheetAutoDate>& ad = m_edit->sheet().activeTab().meta.autoDate;
    return ad && ad->col == col && row < ad->startRow - 1;
}

// The other half of the auto-date column, from the start row down. Typing, pasting and clearing
// leave these cells alone unless the row is frozen.
bool SheetFormVM::isAutoDateCellFromStart(int row, int col) const
{
    const std::optional<SheetAutoDate>& ad = m_edit->sheet().activeTab().meta.autoDate;
    return ad && ad->col == col && row >= ad->startRow - 1;
}

// The cells of a timer column above its start row hold plain text, so they open in the inline
// editor and not in the timer pop-over.
bool SheetFormVM::isTimerTextCell(int row, int col) const
{
    const SheetMeta& meta = m_edit->sheet().activeTab().meta;
    return meta.colType(col) == SheetColType::timer && meta.isBeforeStartRow(row, col);
}

// Tests against the tab's present size, not the largest size a tab may grow to.
bool SheetFormVM::cellInTab(int row, int col) const
{
    return row >= 0 && col >= 0 && row < m_edit->sheet().activeRowCount() && col < m_edit->sheet().activeColCount();
}

// ---- commits ---------------------------------------------------------------------------------------

void SheetFormVM::syncEditorText()
{
    // Ties the editor's text to the cell and tab it was read from. A later commit writes to this
    // remembered cell, not to whatever is selected by then, so this has to run after the selection
    // has moved and after the old text is committed.
    m_prevCell = m_edit->selectedCell();
    m_prevTabId = m_edit->currentTab().id;
    readCellText();
}

// The remembered cell is just a row and a column, which every tab has, so it means something only
// while the tab it was read in is the current one.
bool SheetFormVM::isPrevCellShown() const
{
    return m_prevTabId == m_edit->currentTab().id;
}

// Replaces the editor's text with the selected cell's and marks it as not typed. Anything typed
// and not yet committed is lost, which is how cancel works; elsewhere commit first.
void SheetFormVM::readCellText()
{
    m_cellEditorText = m_edit->selectedCellText();
    m_cellTextTyped = false;
}

// Moves and saves the position but leaves the editor's text bound to the previous cell. When
// leaving a cell, call commitCellEditor() before this and syncEditorText() after it.
void SheetFormVM::select(const CellRef& cell)
{
    m_edit->setSelectedCell(cell);
    m_edit->saveCellPos();
}

void SheetFormVM::commitCellEditor()
{
    // This guard also protects the dereference of `m_prevCell` on the next line.
    if (!hasPendingCellText()) return;
    // The editor takes over the text that the commit returns, which need not be the text typed.
    m_cellEditorText = m_edit->commitCell(m_cellEditorText, m_prevCell->row, m_prevCell->col);
    m_cellTextTyped = false;
    notify();
}

// Writes to the given cell without asking whether anything is pending, then moves. The sync comes
// after the move because it reads the cell selected at that moment; run earlier, it would bind the
// editor to the cell just left.
void SheetFormVM::commitEditorAndMoveDown(int row, int col)
{
    m_cellEditorText = m_edit->commitCell(m_cellEditorText, row, col);
    m_cellTextTyped = false;
    m_edit->moveSelectionDown();
    m_edit->saveCellPos();
    m_edit->setIsEditingCell(false);
    syncEditorText();
    m_cellEditorFocused = false;
    m_gridFocused = true;
    notify();
}

void SheetFormVM::commitEditorAndMoveRight(int row, int col)
{
    m_cellEditorText = m_edit->commitCell(m_cellEditorText, row, col);
    m_cellTextTyped = false;
    const int cols = m_edit->sheet().activeColCount();
    // Cells hidden under a merge cannot take the selection, so they are stepped over. From the
    // anchor of a merge over columns 1 to 3, the target goes 2, 3 and stops at 4.
    int target = col + 1;
    while (target < cols && m_edit->mergeMap().coveredBy(CellRef{row, target})) ++target;
    // At the right edge the text is committed but the selection and the editing mode stay.
    // handleInlineCmd() recognises this case by the mode still being on and asks for the focus
    // again.
    if (target >= cols) {
        notify();
        return;
    }
    m_edit->growToCell(row, target);
    select(CellRef{row, target});
    // The next cell is selected, not opened: typing replaces its text, as it does on any cell
    // the selection lands on; F2 or Return edit the text it holds.
    m_edit->setIsEditingCell(false);
    syncEditorText();
    notify();
}

void SheetFormVM::commitEditorAndMoveBy(int dRow, int dCol)
{
    const std::optional<CellRef> from = m_edit->selectedCell();
    // A step of 0, 0 must be turned away here: on a covered cell the loop below would never leave
    // it.
    if ((dRow == 0 && dCol == 0) || !from) return;
    CellRef t{from->row + dRow, from->col + dCol};
    // Repeats the same step until it reaches a cell not covered by a merge or runs out of the tab.
    // Going up from row 3 with row 2 covered lands on row 1.
    while (cellInTab(t.row, t.col) && m_edit->mergeMap().coveredBy(t)) {
        t.row += dRow;
        t.col += dCol;
    }
    if (!cellInTab(t.row, t.col)) {
        // At the sheet's edge the selection stays, but the user pressed towards a cell scrolled
        // out of view: bring it back, as Home on it does.
        ++m_revealCount;
        notify();
        return;
    }
    // The commit waits until a target is known, so a move stopped at the edge leaves typed text
    // pending. It also has to precede the selection change and the sync, which overwrites the
    // editor's text.
    commitCellEditor();
    m_edit->growToCell(t.row, t.col);
    ++m_revealCount;
    select(t);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    notify();
}

// Decides how the selected cell is edited: not at all, in a pop-over, or inline. Breaking out of
// the switch means inline, returning means one of the other two. Frozen rows skip the choice and
// are edited inline whatever the column's type.
void SheetFormVM::beginCellEdit(bool replace, const std::optional<QString>& text, std::optional<double> caretX)
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return;
    const int row = sel->row;
    const int col = sel->col;
    if (!isFrozenRow(row)) {
        const SheetMeta& meta = m_edit->sheet().activeTab().meta;
        // The pending overlay is stored before the signal goes out, so whoever answers the signal
        // can read which pop-over to open and for which cell.
        const auto overlay = [&](SheetGridOverlayType type) {
            m_gridFocused = false;
            m_pendingOverlay = SheetGridPendingOverlay{type, *sel};
            notify();
            Q_EMIT overlayRequested();
        };
        switch (meta.colType(col)) {
        case SheetColType::checkbox:
            return;
        case SheetColType::date:
            // Three cases for a date column: dated cells from the auto-date start row are not
            // edited, the header cells above them take inline text, and cells of other date
            // columns open the date pop-over, even when the user began by typing.
            if (isAutoDateCellFromStart(row, col)) return;
            if (!isAutoDateHeaderCell(row, col)) {
                overlay(SheetGridOverlayType::date);
                return;
            }
            break;
        case SheetColType::select:
            // A select column without options has nothing to choose from, so it falls through to
            // inline text.
            if (!meta.selectOpts(col).isEmpty()) {
                overlay(SheetGridOverlayType::select);
                return;
            }
            break;
        case SheetColType::timer:
            // Typing over a timer cell edits it inline; opening it without replacing shows the
            // pop-over. The text cells above the start row are inline in both cases.
            if (!replace && !isTimerTextCell(row, col)) {
                overlay(SheetGridOverlayType::timer);
                return;
            }
            break;
        case SheetColType::text:
        case SheetColType::number:
            break;
        }
    }
    startInlineEdit(replace, text, caretX);
}

// Does not touch the remembered cell that a commit writes to. The caller must have synced the
// editor to the selected cell already, or the typed text would go to an earlier one.
void SheetFormVM::startInlineEdit(bool replace, const std::optional<QString>& text, std::optional<double> caretX)
{
    m_edit->setIsEditingCell(true);
    m_cellEditorText = replace ? text.value_or(QString()) : m_edit->selectedCellText();
    // Typing over the cell replaces its text: that is the user's text already.
    m_cellTextTyped = replace;
    m_inlineSelectAll = false;
    m_inlineCaretX = caretX;
    m_cellEditorFocused = false;
    m_gridFocused = false;
    m_inlineNavHandled = false;
    // A counter, so that a repeated request shows as a change even when the editor is already
    // open.
    ++m_inlineFocusToken;
    notify();
}

// Turns the inline editor's keys and its loss of focus into commits and moves. A key that closes
// the editor can make it lose focus as well, so `m_inlineNavHandled` lets the blur that follows
// know the work is done.
void SheetFormVM::handleInlineCmd(SheetInlineEditCmd cmd)
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return;
    if (cmd == SheetInlineEditCmd::blur) {
        // Commits before the flag is looked at. After a key that committed or cancelled, the text
        // is no longer marked as typed.
        commitCellEditor();
        // A blur caused by a handled key only uses up the flag. Any other blur while editing, such
        // as a click elsewhere, ends the editing mode here.
        if (m_inlineNavHandled) {
            m_inlineNavHandled = false;
        } else if (m_edit->isEditingCell()) {
            m_edit->setIsEditingCell(false);
            m_gridFocused = true;
        }
        notify();
        return;
    }
    // A copy, because the commands below move the selection while the starting cell is still
    // needed for the commit and for the comparison at the end.
    const CellRef remembered = *sel;
    switch (cmd) {
    case SheetInlineEditCmd::commit:
        commitEditorAndMoveDown(remembered.row, remembered.col);
        break;
    case SheetInlineEditCmd::commitPrevious:
        // Committed here as well, since commitEditorAndMoveBy() returns before its own commit when
        // there is no row above.
        commitCellEditor();
        commitEditorAndMoveBy(-1, 0);
        m_edit->setIsEditingCell(false);
        m_gridFocused = true;
        break;
    case SheetInlineEditCmd::cancel:
        // Rereading the cell drops the typed text and its mark, so the blur that follows has
        // nothing to write.
        readCellText();
        m_edit->setIsEditingCell(false);
        m_gridFocused = true;
        break;
    case SheetInlineEditCmd::tab:
        commitEditorAndMoveRight(remembered.row, remembered.col);
        // Still editing means there was no cell to the right, so the same editor gets the focus
        // back.
        if (m_edit->isEditingCell()) {
            ++m_inlineFocusToken;
        } else {
            m_gridFocused = true;
        }
        break;
    case SheetInlineEditCmd::shiftTab:
        commitEditorAndMoveBy(0, -1);
        if (!m_edit->isEditingCell()) m_gridFocused = true;
        break;
    case SheetInlineEditCmd::blur:
        break;
    }
    // The flag is set only if the command left the cell or its editing mode. When the same editor
    // stays open, as with Tab in the last column, a later blur is a real one and must be handled
    // in full.
    if (!(m_edit->selectedCell() == remembered && m_edit->isEditingCell())) m_inlineNavHandled = true;
    notify();
}

void SheetFormVM::switchTab(int index)
{
    changeTabs([&] { m_edit->switchTab(index); });
}

void SheetFormVM::addTab()
{
    changeTabs([&] { m_edit->addTab(); });
}

void SheetFormVM::deleteTab(int index)
{
    changeTabs([&] { m_edit->deleteTab(index); });
}

void SheetFormVM::changeTabs(const std::function<void()>& change)
{
    // What was typed goes into its own cell first: the value field then starts on the tab shown
    // next with nothing pending, so no later click writes the text into that tab.
    commitCellEditor();
    change();
    m_edit->setIsEditingCell(false);
    // The editor's text now belongs to the new tab's remembered cell (or to none).
    syncEditorText();
    // A grid with the keyboard keeps a selected cell on the new tab too.
    if (m_gridFocused) selectKeyboardCell();
    notify();
}

// ---- selection -------------------------------------------------------------------------------------

void SheetFormVM::selectCell(int row, int col, bool extend)
{
    CellRef cell{row, col};
    // A click on a covered cell selects the merge's anchor: with A1 to B2 merged, choosing B2
    // selects A1.
    if (const std::optional<CellRef> anchor = m_edit->mergeMap().anchorOf(cell)) cell = *anchor;
    // Extending moves just the far end. The selected cell, and with it the editor's text, stays as
    // it is, so nothing is committed or synced.
    if (extend) {
        m_edit->setSelectionEnd(cell);
        notify();
        return;
    }
    commitCellEditor();
    m_edit->setExtraSelectedCells({});
    m_edit->setSelectionEnd(std::nullopt);
    m_edit->growToCell(cell.row, cell.col);
    ++m_revealCount;
    select(cell);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    notify();
}

// Gives a grid with the keyboard a cell to work on. It does nothing if a cell is selected already,
// so it can be called on every focus or tab change without moving the user's selection.
void SheetFormVM::selectKeyboardCell()
{
    if (!m_loaded || m_edit->selectedCell() || m_edit->sheet().tabs.isEmpty()) return;
    commitCellEditor();
    m_edit->restoreCellPos();
    // Without a remembered position the first cell is taken.
    CellRef at = m_edit->selectedCell().value_or(CellRef{0, 0});
    if (const std::optional<CellRef> anchor = m_edit->mergeMap().anchorOf(at)) at = *anchor;
    // Selecting is no edit: the tab grows only when it has no cell to select at all.
    if (!cellInTab(at.row, at.col)) {
        // An empty tab that may not be changed stays without a selection.
        if (m_edit->isReadOnly()) return;
        m_edit->growToCell(at.row, at.col);
    }
    m_edit->setExtraSelectedCells({});
    m_edit->setSelectionEnd(std::nullopt);
    select(at);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    notify();
}

void SheetFormVM::extendSelection(int dRow, int dCol)
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return;
    // The step is counted from the far end, or from the selected cell when there is no range yet.
    // In a tab of 10 rows with the end on row 8, a step of 5 is clamped to row 9.
    const CellRef from = m_edit->selectionEnd().value_or(*sel);
    // Held at 0 for a tab without rows, because std::clamp needs an upper bound that is not below
    // the lower one.
    const int maxRow = std::max(m_edit->sheet().activeRowCount() - 1, 0);
    const int maxCol = std::max(m_edit->sheet().activeColCount() - 1, 0);
    m_edit->setSelectionEnd(CellRef{std::clamp(from.row + dRow, 0, maxRow), std::clamp(from.col + dCol, 0, maxCol)});
    notify();
}

bool SheetFormVM::cellHasContent(int row, int col) const
{
    return !m_edit->sheet().cell(row, col).isEmpty();
}

// The smallest rectangle around all cells with content, or nothing if the tab is blank. With
// content at row 0, column 3 and at row 1, column 1, it spans rows 0 to 1 and columns 1 to 3,
// although neither corner on the diagonal from row 0, column 1 holds anything.
std::optional<SheetFormVM::UsedRange> SheetFormVM::usedRange() const
{
    const SheetTab& tab = m_edit->sheet().activeTab();
    const int cols = tab.meta.cols;
    std::optional<UsedRange> r;
    for (int row = 0; row < tab.data.size(); ++row) {
        const SheetRow& line = tab.data[row];
        // A stored row may be shorter or longer than the tab's column count, so the smaller of the
        // two bounds the scan.
        for (int col = 0; col < std::min(cols, int(line.size())); ++col) {
            if (line[col].isEmpty()) continue;
            if (!r) {
                r = UsedRange{row, col, row, col};
            } else {
                r->minRow = std::min(r->minRow, row);
                r->maxRow = std::max(r->maxRow, row);
                r->minCol = std::min(r->minCol, col);
                r->maxCol = std::max(r->maxCol, col);
            }
        }
    }
    return r;
}

void SheetFormVM::selectAllCells()
{
    const int maxRow = std::max(m_edit->sheet().activeRowCount() - 1, 0);
    const int maxCol = std::max(m_edit->sheet().activeColCount() - 1, 0);
    CellRef from{0, 0};
    CellRef to{maxRow, maxCol};
    if (const std::optional<UsedRange> used = usedRange()) {
        const CellRef uFrom{used->minRow, used->minCol};
        const CellRef uTo{used->maxRow, used->maxCol};
        // The first call selects the used range. A call made while exactly that range is selected
        // takes the whole tab, and the next one returns to the used range. A blank tab is selected
        // whole at once.
        const bool usedSelected = m_edit->selectedCell() == uFrom && m_edit->selectionEnd() == uTo;
        if (!usedSelected) {
            from = uFrom;
            to = uTo;
        }
    }
    select(from);
    m_edit->setSelectionEnd(to);
    m_edit->setExtraSelectedCells({});
    notify();
}

// Finds where a jump in one direction ends. With rows 0 to 2 and row 5 filled, going down from row
// 0 stops at 2, the end of the block; from 2 it crosses the gap to 5; from 5 it runs to the last
// row.
CellRef SheetFormVM::dataEdge(int row, int col, int dRow, int dCol) const
{
    const int lastRow = std::max(m_edit->sheet().activeRowCount() - 1, 0);
    const int lastCol = std::max(m_edit->sheet().activeColCount() - 1, 0);
    const auto inside = [&](int r, int c) { return r >= 0 && r <= lastRow && c >= 0 && c <= lastCol; };
    CellRef cur{row, col};
    // Without a direction the loops below would stay on one cell for ever.
    if (dRow == 0 && dCol == 0) return cur;
    // Inside a filled block, the jump goes to the block's last filled cell.
    if (cellHasContent(row, col) && inside(row + dRow, col + dCol) && cellHasContent(row + dRow, col + dCol)) {
        while (inside(cur.row + dRow, cur.col + dCol) && cellHasContent(cur.row + dRow, cur.col + dCol)) {
            cur.row += dRow;
            cur.col += dCol;
        }
        return cur;
    }
    // From an empty cell or the end of a block, it goes to the next filled cell, or to the edge if
    // there is none.
    while (inside(cur.row + dRow, cur.col + dCol)) {
        cur.row += dRow;
        cur.col += dCol;
        if (cellHasContent(cur.row, cur.col)) return cur;
    }
    return cur;
}

// An empty row and a row outside the tab give the same empty result.
std::optional<int> SheetFormVM::lastFilledCol(int row) const
{
    if (row < 0 || row >= m_edit->sheet().activeRowCount()) return std::nullopt;
    for (int col = m_edit->sheet().activeColCount() - 1; col >= 0; --col)
        if (cellHasContent(row, col)) return col;
    return std::nullopt;
}

// ---- clipboard ---------------------------------------------------------------------------------------

bool SheetFormVM::isBatchWritable(int row, int col) const
{
    // Frozen rows take text whatever the column's type, so this test comes first. Below them, a
    // batch leaves checkbox cells and dated cells untouched.
    if (isFrozenRow(row)) return true;
    if (m_edit->sheet().activeTab().meta.colType(col) == SheetColType::checkbox) return false;
    return !isAutoDateCellFromStart(row, col);
}

// Builds tab-separated lines over the rectangle around the selection. Cells inside it that are not
// selected become empty fields, which keeps the others in place: with x in A1 and y in C2
// selected, the lines are x and two tabs, then two tabs and y.
QString SheetFormVM::selectionText() const
{
    const QSet<CellRef> cells = m_edit->selectedCells();
    const std::optional<std::array<int, 4>> b = SheetMergeMap::bounds(cells);
    if (!b) return QString();
    const auto [minR, maxR, minC, maxC] = *b;
    QStringList lines;
    for (int r = minR; r <= maxR; ++r) {
        QStringList fields;
        for (int c = minC; c <= maxC; ++c)
            fields << (cells.contains(CellRef{r, c}) ? m_edit->sheet().cell(r, c).rawText() : QString());
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void SheetFormVM::copySelection()
{
    if (m_edit->selectedCells().isEmpty()) return;
    SheetHooks::copySensitive(selectionText());
}

namespace {

// The lines of pasted text that can land from `row` down: at most `maxLines`, split at CR LF, CR
// or LF, each a view into the text. The clipboard can hold far more than a tab, so nothing past
// the last line that fits is looked at or copied. Empty lines at the very end of the text are
// dropped (a final line break does not clear the next row); empty lines before a cut are kept.
QList<QStringView> pastedLines(QStringView text, int maxLines)
{
    // The views point into the caller's text, which must outlive the list. For a, CR LF, b, LF the
    // loop collects a, b and an empty last line; the end was reached, so the empty one is dropped
    // and two lines remain.
    QList<QStringView> lines;
    qsizetype from = 0;
    bool reachedEnd = false;
    while (lines.size() < maxLines) {
        qsizetype at = from;
        while (at < text.size() && text[at] != u'\n' && text[at] != u'\r') ++at;
        lines.append(text.sliced(from, at - from));
        if (at >= text.size()) {
            reachedEnd = true;
            break;
        }
        // CR LF counts as one break and is stepped over as two characters; a lone CR or LF is one.
        from = at + (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n' ? 2 : 1);
    }
    if (reachedEnd)
        while (lines.size() >= 2 && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// How many lines the pasted text holds, split as above, empty lines at its very end left out.
qsizetype pastedLineCount(QStringView text)
{
    // Starts from one line and adds one per break before the trimmed end, so an empty text counts
    // as one line, just as the splitting above yields one empty line for it.
    qsizetype end = text.size();
    while (end > 0 && (text[end - 1] == u'\n' || text[end - 1] == u'\r')) --end;
    qsizetype n = 1;
    for (qsizetype i = 0; i < end; ++i) {
        if (text[i] == u'\n') {
            ++n;
        } else if (text[i] == u'\r') {
            ++n;
            if (i + 1 < end && text[i + 1] == u'\n') ++i;
        }
    }
    return n;
}

} // namespace

QStringList SheetFormVM::pasteCutTexts(qsizetype rowsPasted, qsizetype rowsGiven, qsizetype colsPasted, qsizetype colsGiven)
{
    // Short enough for a banner to show whole, one for each limit that cut the paste.
    QStringList out;
    if (rowsGiven > rowsPasted)
        out << QCoreApplication::translate("SheetFormView", "Pasted %1 of %2 rows; %3 did not fit.")
                   .arg(rowsPasted)
                   .arg(rowsGiven)
                   .arg(rowsGiven - rowsPasted);
    if (colsGiven > colsPasted)
        out << QCoreApplication::translate("SheetFormView", "Pasted %1 of %2 columns; %3 did not fit.")
                   .arg(colsPasted)
                   .arg(colsGiven)
                   .arg(colsGiven - colsPasted);
    return out;
}

void SheetFormVM::pasteText(const QString& text, int row, int col)
{
    // An anchor outside the limits would make the room computed below zero or negative.
    if (row < 0 || col < 0 || row >= SheetData::maxRows || col >= SheetData::maxCols) return;
    // Only what fits from the anchor to the tab's limits is split, sized and written.
    const int rowRoom = SheetData::maxRows - row;
    const int colRoom = SheetData::maxCols - col;
    const QList<QStringView> lines = pastedLines(text, rowRoom);
    QHash<CellRef, QString> edits;
    qsizetype colsGiven = 1;
    // A single value aimed at a cell that takes no batch writes ends the paste with nothing
    // changed. In a block, such cells are merely skipped.
    if (lines.size() == 1 && !lines.first().contains(u'\t')) {
        if (!isBatchWritable(row, col)) return;
        edits.insert(CellRef{row, col}, lines.first().toString());
    } else {
        edits.reserve(qsizetype(lines.size()) * colRoom);
        for (int i = 0; i < lines.size(); ++i) {
            const int r = row + i;
            int c = col;
            // Counted before the loop below stops at the limit, so the warning knows the full
            // width. Two tabs in a line make three columns.
            colsGiven = std::max(colsGiven, lines[i].count(u'\t') + 1);
            for (const QStringView part : lines[i].tokenize(u'\t')) {
                if (c - col >= colRoom) break;
                const int at = c++;
                // The column has already moved on, so the fields after a skipped cell still land
                // in their own columns.
                if (!isBatchWritable(r, at)) continue;
                edits.insert(CellRef{r, at}, part.toString());
            }
        }
    }
    m_edit->applyBatchEdits(edits);
    // The selected cell may be among those written, so the editor rereads it.
    readCellText();
    notify();
    // The rest of a text that reaches past the tab is counted only when the tab is full.
    const qsizetype rowsGiven = lines.size() < rowRoom ? lines.size() : pastedLineCount(text);
    // With 30 columns given and room for 26, the call receives 26 and 30 and the banner reports 4
    // that did not fit.
    for (const QString& cut : pasteCutTexts(lines.size(), rowsGiven, std::min<qsizetype>(colsGiven, colRoom), colsGiven))
        showWarningBanner(cut);
}

// Empties each selected cell as its kind demands: frozen and ordinary cells become blank, a timer
// cell from its start row becomes 0, and checkbox and dated cells are left out of the batch.
void SheetFormVM::clearSelection()
{
    QHash<CellRef, QString> edits;
    const SheetMeta& meta = m_edit->sheet().activeTab().meta;
    for (const CellRef& cell : m_edit->selectedCells()) {
        if (isFrozenRow(cell.row)) {
            edits.insert(cell, QString());
        } else if (meta.colType(cell.col) == SheetColType::timer && !meta.isBeforeStartRow(cell.row, cell.col)) {
            const std::optional<SheetRunningTimer>& timer = m_edit->runningTimer();
            // The tab is compared too, since the timer may be running in a cell with the same row
            // and column on another tab.
            if (timer && timer->cellRef == cell && timer->tabIdx == m_edit->sheet().activeTabIdx) {
                // The running time is dropped, not written: the cell is being cleared.
                m_edit->writeTimerValue(*timer, true, 0);
            }
            edits.insert(cell, QStringLiteral("0"));
        } else if (isBatchWritable(cell.row, cell.col)) {
            edits.insert(cell, QString());
        }
    }
    m_edit->applyBatchEdits(edits);
    readCellText();
    notify();
}

// ---- grid gestures -----------------------------------------------------------------------------------

void SheetFormVM::cellTapped(CellRef cell)
{
    // A tap inside the cell being edited must not commit and close its editor.
    if (m_edit->isEditingCell() && m_edit->selectedCell() == cell) return;
    commitCellEditor();
    m_edit->setExtraSelectedCells({});
    m_edit->setSelectionEnd(std::nullopt);
    m_edit->growToCell(cell.row, cell.col);
    select(cell);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    m_cellEditorFocused = false;
    m_gridFocused = true;
    notify();
}

void SheetFormVM::cellDoubleTapped(CellRef cell, double caretX)
{
    commitCellEditor();
    m_edit->setSelectionEnd(std::nullopt);
    m_edit->growToCell(cell.row, cell.col);
    select(cell);
    // The sync has to come before the edit begins, because the inline editor does not set the cell
    // its text is committed to.
    syncEditorText();
    beginCellEdit(false, std::nullopt, caretX);
    notify();
}

void SheetFormVM::cellShiftTapped(CellRef cell)
{
    m_edit->setExtraSelectedCells({});
    // With nothing selected yet, the tapped cell becomes both ends of the range.
    if (!m_edit->selectedCell()) select(cell);
    m_edit->setSelectionEnd(cell);
    notify();
}

// Adds the cell to the set of separately selected cells or takes it out again. Any range is
// dropped, because the two kinds of selection are not combined here.
void SheetFormVM::cellCmdTapped(CellRef cell)
{
    commitCellEditor();
    QSet<CellRef> extra = m_edit->extraSelectedCells();
    if (extra.contains(cell)) {
        extra.remove(cell);
        m_edit->setExtraSelectedCells(extra);
        if (m_edit->selectedCell() == cell) {
            if (extra.isEmpty()) {
                // Taking out the last cell leaves nothing selected. This bypasses select(), so no
                // position is saved for it.
                m_edit->setSelectedCell(std::nullopt);
            } else {
                // A set has no order, so which of the remaining cells becomes the selected one is
                // not defined.
                select(*extra.cbegin());
            }
        }
    } else {
        extra.insert(cell);
        m_edit->setExtraSelectedCells(extra);
        if (!m_edit->selectedCell()) select(cell);
    }
    m_edit->setSelectionEnd(std::nullopt);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    m_gridFocused = true;
    notify();
}

void SheetFormVM::cellDragStarted(CellRef cell)
{
    commitCellEditor();
    m_edit->setExtraSelectedCells({});
    m_edit->setSelectionEnd(std::nullopt);
    select(cell);
    m_edit->setIsEditingCell(false);
    syncEditorText();
    m_cellEditorFocused = false;
    m_gridFocused = true;
    notify();
}

void SheetFormVM::cellDragMoved(CellRef cell)
{
    // The start stays where cellDragStarted() put it, and no text is synced because the selected
    // cell does not change.
    m_edit->setSelectionEnd(cell);
    notify();
}

void SheetFormVM::fillHandleReleased(CellRef cell)
{
    // Typed text goes into its cell first, so the fill works from what the user sees.
    commitCellEditor();
    m_edit->fillDragged(cell.row, cell.col);
    readCellText();
    notify();
}

// Loads the column's settings before showing the panel and hides the tab panel, as the two are not
// shown together.
void SheetFormVM::openColPanelFor(int col)
{
    m_editingCols = {col};
    loadColSettings(col);
    m_showTabCfg = false;
    m_showColCfg = true;
}

void SheetFormVM::colHeaderTapped(int col)
{
    commitCellEditor();
    // A second tap on the one column being edited applies the panel and closes it. If several
    // columns are being edited, a tap on one of them narrows the panel to that column.
    if (m_showColCfg && m_editingCols == QSet<int>{col}) {
        applyColSettings();
        m_showColCfg = false;
    } else {
        openColPanelFor(col);
    }
    notify();
}

void SheetFormVM::colHeaderShiftTapped(int col)
{
    commitCellEditor();
    if (m_editingCols.isEmpty()) {
        openColPanelFor(col);
        notify();
        return;
    }
    // The range runs from the leftmost edited column to the tapped one. With 3 and 5 being edited,
    // a tap on 1 gives 1 to 3, and column 5 drops out.
    const int a = *std::min_element(m_editingCols.cbegin(), m_editingCols.cend());
    QSet<int> cols;
    for (int c = std::min(a, col); c <= std::max(a, col); ++c) cols.insert(c);
    m_editingCols = cols;
    // An open panel keeps its copies, so changes made in it so far then apply to the new range.
    if (!m_showColCfg) {
        loadColSettings(a);
        m_showTabCfg = false;
        m_showColCfg = true;
    }
    notify();
}

void SheetFormVM::colHeaderCmdTapped(int col)
{
    commitCellEditor();
    if (m_editingCols.contains(col)) {
        m_editingCols.remove(col);
    } else {
        m_editingCols.insert(col);
    }
    // A panel with no column left has nothing to edit and closes. When it opens for several
    // columns, the leftmost one supplies the values shown.
    if (m_editingCols.isEmpty()) {
        m_showColCfg = false;
    } else if (!m_showColCfg) {
        loadColSettings(*std::min_element(m_editingCols.cbegin(), m_editingCols.cend()));
        m_showTabCfg = false;
        m_showColCfg = true;
    }
    notify();
}

void SheetFormVM::rowHeaderTapped(int row)
{
    commitCellEditor();
    m_edit->setExtraSelectedCells({});
    select(CellRef{row, 0});
    // Set after the first cell is selected, so that the range covers the whole row.
    m_edit->setSelectionEnd(CellRef{row, std::max(m_edit->sheet().activeColCount() - 1, 0)});
    syncEditorText();
    m_cellEditorFocused = false;
    m_gridFocused = true;
    notify();
}

void SheetFormVM::timerValueSet(int row, int col, double seconds)
{
    const std::optional<SheetRunningTimer>& timer = m_edit->runningTimer();
    if (timer && timer->cellRef == CellRef{row, col} && timer->tabIdx == m_edit->sheet().activeTabIdx) {
        // The typed total replaces the running one: the running time is dropped.
        m_edit->writeTimerValue(*timer, true, seconds);
    } else {
        // No timer runs in this cell, so a stand-still one is made up just to name the cell and
        // tab for the same write call.
        m_edit->writeTimerValue(SheetRunningTimer{CellRef{row, col}, m_edit->sheet().activeTabIdx, {}, 0}, true, seconds);
    }
    readCellText();
    notify();
}

void SheetFormVM::dateChosen(int row, int col, const QString& text)
{
    // The pop-over writes the cell it was opened on, which is the selected one unless the
    // selection moved meanwhile.
    const std::optional<CellRef> before = m_edit->selectedCell();
    const CellRef at{row, col};
    // The selection is moved only for the write and then put back, without saving the position. An
    // empty text is passed on as no value, which clears the cell.
    if (before != at) m_edit->setSelectedCell(at);
    m_edit->setSelectedCellText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    if (before != at) m_edit->setSelectedCell(before);
    readCellText();
    notify();
}

void SheetFormVM::selectOptionChosen(int row, int col, const QString& text)
{
    commitCellEditor();
    select(CellRef{row, col});
    // The remembered cell is set by hand, because the text is read further down, once the option
    // has been written. Unlike with a date, the selection stays on this cell.
    m_prevCell = CellRef{row, col};
    m_prevTabId = m_edit->currentTab().id;
    m_edit->setSelectedCellText(text);
    readCellText();
    notify();
}

// Returns the focus that beginCellEdit() took from the grid when it asked for the pop-over.
void SheetFormVM::overlayDismissed()
{
    m_pendingOverlay.reset();
    m_gridFocused = true;
    notify();
}

void SheetFormVM::viewportSizeChanged(double, double height)
{
    const double h = SheetGridGeometry::sanitizedRowHeight(
        m_edit->currentTab().meta.rowHeight.value_or(SheetMeta::defaultRowHeight));
    // Rounds the height down to whole rows, with one row as the least: 105 at a row height of 20
    // gives 5 rows, stored as 100. A height that is zero, negative or not finite counts as one
    // row.
    const double fit = std::isfinite(height) && height > 0 ? std::floor(height / h) : 0;
    const double v = h * std::max(1.0, fit);
    if (v == m_gridViewportHeight) return;
    m_gridViewportHeight = v;
}

int SheetFormVM::pageRows() const
{
    // The page follows the height the grid draws rows at, so a stored height of 0 (or any other
    // out of range) still pages by whole rows, never by none.
    const double h = SheetGridGeometry::sanitizedRowHeight(
        m_edit->currentTab().meta.rowHeight.value_or(SheetMeta::defaultRowHeight));
    // A stored 100 at a row height of 20 pages by 5 rows. If the rows have since been made taller
    // than the stored height, the result is still one row.
    const double q = m_gridViewportHeight / h;
    if (!std::isfinite(q) || q < 1) return 1;
    return int(std::min(q, double(SheetData::maxRows)));
}

// ---- toolbar -----------------------------------------------------------------------------------------

SheetColType SheetFormVM::selectedColType() const
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    return sel ? m_edit->sheet().activeTab().meta.colType(sel->col) : SheetColType::text;
}

// The selection as the toolbar may use it. While the archive is shown this is empty although the
// grid below may still hold a selected cell, so the value field, cell label and merge button do
// not act on a cell out of sight.
std::optional<CellRef> SheetFormVM::selected() const
{
    if (m_edit->showArchive()) return std::nullopt;
    return m_edit->selectedCell();
}

QString SheetFormVM::valueFieldText() const
{
    return selected() ? m_cellEditorText : QString();
}

QString SheetFormVM::cellRefLabel() const
{
    const std::optional<CellRef> sel = selected();
    // Rows and columns count from 0, so row 4 in column 2 reads C5.
    return sel ? FormulaEngine::colLetters(sel->col) + QString::number(sel->row + 1) : QString();
}

bool SheetFormVM::canMerge() const
{
    return selected() && SheetMergeMap::canMerge(m_edit->selectedCells(), m_edit->sheet());
}

// The order of the tests matters. Frozen rows and select columns without options are open to
// typing; dated cells are closed before the date test below, which therefore lets through just the
// header cells above them. What reaches the end is closed: checkboxes, selects with options and
// other dates.
bool SheetFormVM::isCellEditorDisabled() const
{
    const std::optional<CellRef> sel = selected();
    if (!sel) return true;
    if (isFrozenRow(sel->row)) return false;
    const SheetMeta& meta = m_edit->sheet().activeTab().meta;
    const SheetColType type = meta.colType(sel->col);
    if (type == SheetColType::select && meta.selectOpts(sel->col).isEmpty()) return false;
    if (isAutoDateCellFromStart(sel->row, sel->col)) return true;
    if (type == SheetColType::text || type == SheetColType::number || type == SheetColType::timer) return false;
    if (type == SheetColType::date && meta.autoDate && meta.autoDate->col == sel->col) return false;
    return true;
}

bool SheetFormVM::isFormulaMenuEnabled() const
{
    const SheetColType t = selectedColType();
    // The column type falls back to text when nothing is selected, so the selection has to be
    // tested as well.
    return selected() && (t == SheetColType::text || t == SheetColType::number);
}

// The cell's own alignment wins, then the column's, then the default of its type: right for
// numbers, left for the rest.
SheetCellAlign SheetFormVM::effectiveAlign() const
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (sel) {
        const SheetCellVal cell = m_edit->sheet().cell(sel->row, sel->col);
        if (cell.style() && cell.style()->align) return *cell.style()->align;
        if (const std::optional<SheetCellAlign> a = m_edit->sheet().activeTab().meta.align(sel->col)) return *a;
    }
    return selectedColType() == SheetColType::number ? SheetCellAlign::right : SheetCellAlign::left;
}

std::optional<QString> SheetFormVM::cellColor(bool background) const
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return std::nullopt;
    const SheetCellVal cell = m_edit->sheet().cell(sel->row, sel->col);
    if (!cell.style()) return std::nullopt;
    return background ? cell.style()->bgColor : cell.style()->textColor;
}

void SheetFormVM::toggleTabSettings()
{
    if (m_showTabCfg) {
        applyTabSettings();
        m_showTabCfg = false;
    } else {
        loadTabSettings();
        m_showColCfg = false;
        m_showTabCfg = true;
    }
    notify();
}

void SheetFormVM::insertFormula(const QString& name)
{
    if (!isFormulaMenuEnabled()) return;
    // Puts in a sample range for the user to change: the name SUM gives =SUM(A1:A5).
    m_edit->setSelectedCellFormula(QStringLiteral("=") + name + QStringLiteral("(A1:A5)"));
    readCellText();
    notify();
}

void SheetFormVM::toggleAlign(SheetCellAlign align)
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return;
    // Choosing the alignment already in effect removes the cell's own setting. In a number column,
    // choosing right on a plain cell stores nothing, and the cell stays right-aligned by default.
    m_edit->setCellAlign(sel->row, sel->col, align == effectiveAlign() ? std::nullopt : std::optional(align));
    notify();
}

void SheetFormVM::toggleColorPop(bool background)
{
    if (background) {
        m_showTextColorPop = false;
        m_showBgColorPop = !m_showBgColorPop;
    } else {
        m_showBgColorPop = false;
        m_showTextColorPop = !m_showTextColorPop;
    }
    notify();
}

void SheetFormVM::pickColor(bool background, const std::optional<QString>& color)
{
    if (const std::optional<CellRef> sel = m_edit->selectedCell()) {
        if (background) {
            m_edit->setCellBgColor(sel->row, sel->col, color);
        } else {
            m_edit->setCellTextColor(sel->row, sel->col, color);
        }
    }
    (background ? m_showBgColorPop : m_showTextColorPop) = false;
    notify();
}

void SheetFormVM::runHistoryStep(bool redo)
{
    // Text still being typed goes into its cell first, so that it is not left pending for a tab
    // the step may switch to.
    commitCellEditor();
    if (redo) {
        m_edit->redo();
    } else {
        m_edit->undo();
    }
    // The step may have gone back to another tab, and kept the selection in the tab it restored.
    syncEditorText();
    notify();
}

std::optional<SheetCellConflict> SheetFormVM::selectedConflict() const
{
    if (m_edit->showArchive()) {
        // The archive has no selection: its first cell that waits is the one offered.
        if (m_edit->sheet().tabs.isEmpty()) return std::nullopt;
        const QString tabId = m_edit->sheet().activeTab().id;
        for (const SheetCellConflict& c : m_edit->cellConflicts())
            if (c.archived && c.tabId == tabId) return c;
        return std::nullopt;
    }
    // The cell the keyboard was on, as for rows and guesses: letting it go with Escape keeps its
    // decision offered, so that Shift+Tab reaches the choices.
    const std::optional<CellRef> sel = decisionCell();
    if (!sel) return std::nullopt;
    return m_edit->cellConflictAt(sel->row, sel->col);
}

// A conflict in the archive is settled without touching the value field, whose text belongs to the
// live grid.
void SheetFormVM::keepMyCellValue()
{
    const std::optional<SheetCellConflict> c = selectedConflict();
    if (!c) return;
    m_edit->keepMine(c->cell.row, c->cell.col, c->archived);
    if (!c->archived) m_cellEditorText = m_edit->selectedCellText();
    notify();
}

void SheetFormVM::keepTheirCellValue()
{
    const std::optional<SheetCellConflict> c = selectedConflict();
    if (!c) return;
    m_edit->keepTheirs(c->cell.row, c->cell.col, c->archived);
    notify();
}

// Only raises the question. The row is removed in answerDeleteRow(), which acts on the selection
// as it is when the answer comes.
void SheetFormVM::requestDeleteRow()
{
    if (!m_edit->selectedCell()) return;
    m_showDeleteRowConfirm = true;
    notify();
}

void SheetFormVM::requestArchiveRow()
{
    if (!m_edit->selectedCell()) return;
    m_showArchiveRowConfirm = true;
    notify();
}

void SheetFormVM::answerDeleteRow(bool confirmed)
{
    m_showDeleteRowConfirm = false;
    if (confirmed) m_edit->deleteRow();
    // Answered either way, the keyboard goes back to the rows the question was about.
    m_gridFocused = true;
    syncEditorText();
    notify();
}

void SheetFormVM::answerArchiveRow(bool confirmed)
{
    m_showArchiveRowConfirm = false;
    if (confirmed) {
        if (const std::optional<CellRef> sel = m_edit->selectedCell()) m_edit->archiveRow(sel->row);
    }
    m_gridFocused = true;
    syncEditorText();
    notify();
}

// ---- settings copies -----------------------------------------------------------------------------------

SheetColCfgCopies SheetFormVM::colSettingsOf(int col) const
{
    const SheetMeta& meta = m_edit->sheet().activeTab().meta;
    // A column without an entry of its own gives a null pointer here, hence the fallbacks to empty
    // lists and no start row.
    const SheetColCfg* cfg = meta.colEntry(col);
    SheetColCfgCopies out;
    out.colType = meta.colType(col);
    out.fmt = meta.fmt(col);
    out.condRules = cfg && cfg->condFmt ? *cfg->condFmt : QList<SheetCondRule>{};
    out.validation = meta.validation(col);
    out.selectOpts = cfg && cfg->opts ? *cfg->opts : QList<SheetSelectOpt>{};
    out.startRow = cfg ? cfg->startRow : std::nullopt;
    return out;
}

void SheetFormVM::loadColSettings(int col)
{
    // Two equal copies: the panel changes the first, and the second stays as the baseline that
    // tells which settings the user touched.
    m_col = m_colLoaded = colSettingsOf(col);
}

void SheetFormVM::applyColSettings()
{
    // Only what the user changed in the panel is written, and only to a column that differs: a
    // setting left as it was stays as each column stores it (a checkbox column among several
    // keeps its type, an unset one stays unset), so a panel closed unchanged changes nothing.
    const SheetColCfgCopies& was = m_colLoaded;
    for (const int col : std::as_const(m_editingCols)) {
        // Read afresh for each column. If the type was number when loaded and the user picks text
        // for columns 1 and 3, and 3 is text already, just column 1 is written.
        const SheetColCfgCopies now = colSettingsOf(col);
        if (m_col.colType != was.colType && m_col.colType != now.colType) m_edit->setColType(col, m_col.colType);
        if (!(m_col.fmt == was.fmt) && !(m_col.fmt == now.fmt)) m_edit->setColFmt(col, m_col.fmt);
        if (m_col.condRules != was.condRules && m_col.condRules != now.condRules) m_edit->setColCondRules(col, m_col.condRules);
        if (m_col.validation != was.validation && m_col.validation != now.validation)
            m_edit->setColValidation(col, m_col.validation);
        if (m_col.selectOpts != was.selectOpts && m_col.selectOpts != now.selectOpts)
            m_edit->setColSelectOpts(col, m_col.selectOpts);
        if (m_col.startRow != was.startRow && m_col.startRow != now.startRow) m_edit->setColStartRow(col, m_col.startRow);
    }
}

void SheetFormVM::loadTabSettings()
{
    if (m_edit->sheet().tabs.isEmpty()) return;
    const SheetTab tab = m_edit->currentTab();
    m_tab.tabName = tab.name;
    m_tab.autoDate = tab.meta.autoDate;
    m_tab.autoArchive = tab.meta.autoArchive;
    // The panel offers frozen rows and columns as on or off, so any count above 0 shows as on.
    m_tab.frozenRowEnabled = tab.meta.frozenRows.value_or(0) > 0;
    m_tab.frozenColEnabled = tab.meta.frozenCols.value_or(0) > 0;
    m_tab.rowHeight = tab.meta.rowHeight.value_or(SheetMeta::defaultRowHeight);
    m_tab.fontSize = tab.meta.fontSize.value_or(SheetMeta::defaultFontSize);
    m_tab.defaultColCfg = tab.meta.defaultColCfg;
    // Today, by the injected clock, is the fallback. It is replaced below only by an anchor that
    // parses as a valid date.
    m_tab.anchorDate = QDateTime::fromMSecsSinceEpoch(m_clock->nowMs()).date();
    if (tab.meta.autoDate && tab.meta.autoDate->anchor) {
        const QDate d = QDate::fromString(*tab.meta.autoDate->anchor, QStringLiteral("yyyy-MM-dd"));
        if (d.isValid()) m_tab.anchorDate = d;
    }
}

void SheetFormVM::applyTabSettings()
{
    if (m_edit->sheet().tabs.isEmpty()) return;
    // A copy taken before the writes, so each comparison below is against the tab as it was and
    // not as changed by the lines above.
    const SheetTab tab = m_edit->currentTab();
    // As for a column: only a setting that differs from the tab's is written.
    const SheetMeta& meta = tab.meta;
    if (m_tab.tabName != tab.name) m_edit->renameTab(m_edit->sheet().activeIdx(), m_tab.tabName);
    if (m_tab.autoDate != meta.autoDate) m_edit->setAutoDate(m_tab.autoDate);
    if (m_tab.autoArchive != meta.autoArchive) m_edit->setAutoArchive(m_tab.autoArchive);
    // Compared as on or off, so a tab with 2 frozen rows keeps both while the switch stays on.
    // Turning it on from 0 freezes one.
    if (m_tab.frozenRowEnabled != (meta.frozenRows.value_or(0) > 0)) m_edit->setFrozenRows(m_tab.frozenRowEnabled ? 1 : 0);
    if (m_tab.frozenColEnabled != (meta.frozenCols.value_or(0) > 0)) m_edit->setFrozenCols(m_tab.frozenColEnabled ? 1 : 0);
    if (m_tab.rowHeight != meta.rowHeight.value_or(SheetMeta::defaultRowHeight)) m_edit->setRowHeight(m_tab.rowHeight);
    if (m_tab.fontSize != meta.fontSize.value_or(SheetMeta::defaultFontSize)) m_edit->setFontSize(m_tab.fontSize);
    if (!(m_tab.defaultColCfg == meta.defaultColCfg)) m_edit->setDefaultColCfg(m_tab.defaultColCfg);
    // The fill and the archiving run on every apply while they are enabled, even if no setting
    // changed, and come after the settings they work with are written.
    if (m_tab.autoDate)
        m_edit->applyAutoDateFill(m_tab.autoDate->col, QDateTime(m_tab.anchorDate, QTime(0, 0)), m_tab.autoDate->startRow);
    if (m_tab.autoArchive) m_edit->runAutoArchive();
}

void SheetFormVM::confirmColSettings()
{
    applyColSettings();
    m_showColCfg = false;
    notify();
}

void SheetFormVM::cancelColSettings()
{
    // Reloading from the leftmost edited column throws away the changes made in the panel.
    if (!m_editingCols.isEmpty()) loadColSettings(*std::min_element(m_editingCols.cbegin(), m_editingCols.cend()));
    m_showColCfg = false;
    notify();
}

void SheetFormVM::finishTabSettings(bool apply)
{
    if (apply) {
        applyTabSettings();
    } else {
        loadTabSettings();
    }
    m_showTabCfg = false;
    notify();
}

// Hides both panels without writing their copies. These are loaded again when a panel is next
// opened.
void SheetFormVM::closePanels()
{
    m_showColCfg = false;
    m_showTabCfg = false;
    notify();
}

bool SheetFormVM::canDeleteCol() const
{
    return m_edit->sheet().activeColCount() > 1;
}

void SheetFormVM::panelInsertCol()
{
    // Text typed into a cell goes into that cell before the columns move: it would otherwise
    // land in whatever cell comes to stand where it was typed.
    commitCellEditor();
    const int before = m_edit->sheet().activeColCount();
    // The new column goes right of the panel's (rightmost) column.
    const int last = m_editingCols.isEmpty() ? before - 1 : *std::max_element(m_editingCols.cbegin(), m_editingCols.cend());
    // With columns 1 and 3 in the panel the new one goes to 4. With none, it is added after the
    // tab's last column.
    const int at = last + 1;
    m_edit->insertCol(at);
    // The insertion may be refused. The column count shows whether it took place, and without it
    // the panel's columns must keep their numbers.
    if (m_edit->sheet().activeColCount() != before + 1) return;
    // The new column is not one the copies describe; the ones at or after it moved right, and the
    // panel keeps editing them where they are now.
    QSet<int> moved;
    for (const int c : std::as_const(m_editingCols)) moved.insert(c >= at ? c + 1 : c);
    m_editingCols = moved;
    syncEditorText();
    notify();
}

void SheetFormVM::panelDeleteCol()
{
    // Text typed into a cell is committed first, so that a deleted column takes it with the
    // column (one undo brings both back) instead of dropping it unseen.
    commitCellEditor();
    // The panel's columns go, rightmost first so the others keep their places, as long as one
    // column is left in the tab.
    QList<int> cols(m_editingCols.cbegin(), m_editingCols.cend());
    // With columns 1 and 3 in the panel, 3 goes first and 1 still means the same column. In rising
    // order, deleting 1 would have turned 3 into 2.
    std::sort(cols.begin(), cols.end(), std::greater<>());
    bool deletedAny = false;
    for (const int at : std::as_const(cols)) {
        const int before = m_edit->sheet().activeColCount();
        // A number past the tab's last column is skipped, and the rest are still deleted.
        if (at >= before) continue;
        m_edit->deleteCol(at);
        // An unchanged count means the deletion was refused, so the loop ends, and the columns not
        // deleted stay in the panel.
        if (m_edit->sheet().activeColCount() != before - 1) break;
        deletedAny = true;
        // The deleted column leaves the panel; the ones after it moved left.
        QSet<int> moved;
        for (const int c : std::as_const(m_editingCols)) {
            if (c == at) continue;
            moved.insert(c > at ? c - 1 : c);
        }
        m_editingCols = moved;
    }
    if (!deletedAny) return;
    // The panel closes once none of its columns is left, and otherwise stays open for those that
    // remain.
    if (m_editingCols.isEmpty()) m_showColCfg = false;
    syncEditorText();
    notify();
}
