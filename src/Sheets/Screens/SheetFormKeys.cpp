// The sheet editor's keys: routing between the settings panels, the value field and the grid, and
// the grid's and the value field's commands. Chords with Command come from the key map, so a
// platform that folds modifiers differently keeps every command reachable.

#include "Sheets/Screens/SheetFormVM.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/Screens/SheetHooks.h"

#include <QKeyEvent>

#include <algorithm>
#include <string_view>

namespace {

constexpr Qt::KeyboardModifiers kSheetKeyMods =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

// True when the key press is the named chord; with `anyShift` the Shift state is not compared.
bool sheetChordIs(const QKeyEvent& e, std::string_view id, bool anyShift)
{
    const QKeySequence seq = KeyMap::sequence(id);
    if (seq.isEmpty()) return false;
    const QKeyCombination k = seq[0];
    int key = e.key();
    if (key == Qt::Key_Backtab) key = Qt::Key_Tab;
    if (key != k.key()) return false;
    Qt::KeyboardModifiers em = e.modifiers() & kSheetKeyMods;
    Qt::KeyboardModifiers km = k.keyboardModifiers() & kSheetKeyMods;
    if (anyShift) {
        em &= ~Qt::ShiftModifier;
        km &= ~Qt::ShiftModifier;
    }
    return em == km;
}

bool sheetKeyHasShift(const QKeyEvent& e)
{
    return (e.modifiers() & Qt::ShiftModifier) || e.key() == Qt::Key_Backtab;
}

bool sheetKeyHasCommand(const QKeyEvent& e)
{
    return e.modifiers() & KeyMap::platformModifiers(KeyMap::Command);
}

bool sheetKeyHasControl(const QKeyEvent& e)
{
    return e.modifiers() & KeyMap::platformModifiers(KeyMap::Control);
}

bool sheetIsReturn(const QKeyEvent& e)
{
    return e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter;
}

// The direction of an arrow key, or nothing.
std::optional<std::pair<int, int>> sheetArrow(const QKeyEvent& e)
{
    switch (e.key()) {
    case Qt::Key_Up:
        return std::pair{-1, 0};
    case Qt::Key_Down:
        return std::pair{1, 0};
    case Qt::Key_Left:
        return std::pair{0, -1};
    case Qt::Key_Right:
        return std::pair{0, 1};
    default:
        return std::nullopt;
    }
}

// The keys that move the selection or open the selected cell.
bool sheetMovesOrOpens(const QKeyEvent& e)
{
    if (sheetArrow(e) || sheetIsReturn(e)) return true;
    switch (e.key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_F2:
        return true;
    default:
        return false;
    }
}

// The pane's chords for its previous and next tab.
bool sheetSwitchesPaneTab(const QKeyEvent& e)
{
    for (const char* id : {"detail.previousTab", "detail.nextTab", "detail.previousTabAlt", "detail.nextTabAlt"})
        if (KeyMap::matches(e, id)) return true;
    return false;
}

bool sheetHasControlChars(const QString& text)
{
    for (const QChar ch : text) {
        const QChar::Category c = ch.category();
        if (c == QChar::Other_Control || c == QChar::Other_Format) return true;
    }
    return false;
}

// Undo and Redo, as the toolbar's buttons run them.
bool sheetHistoryKey(SheetFormVM& form, const QKeyEvent& e)
{
    const bool redo = sheetChordIs(e, "sheet.redo", false);
    if (!redo && !sheetChordIs(e, "sheet.undo", false)) return false;
    form.runHistoryStep(redo);
    return true;
}

}  // namespace

bool SheetFormVM::handleKeyDown(const QKeyEvent& e)
{
    // The pane's chords for its previous and next tab stay the pane's: a platform's key map may
    // fold them onto Tab or the page keys (Ctrl+Tab, Ctrl+PgDown), which the grid and the value
    // field take for themselves.
    if (sheetSwitchesPaneTab(e)) return false;
    if (e.key() == Qt::Key_Escape && (m_showColCfg || m_showTabCfg)) {
        if (m_showTabCfg) loadTabSettings();
        if (m_showColCfg && !m_editingCols.isEmpty())
            loadColSettings(*std::min_element(m_editingCols.cbegin(), m_editingCols.cend()));
        closePanels();
        return true;
    }
    // The keyboard's way to the column settings: the chord opens them for the selected cell's
    // column, as a click on its letter does; pressed again while they are open it applies them
    // and closes them, as the letter's second click does.
    if (sheetChordIs(e, "sheet.columnSettings", false) && !m_edit->isReadOnly()) {
        if (m_showColCfg) {
            confirmColSettings();
            return true;
        }
        const std::optional<CellRef> sel = m_edit->selectedCell();
        if (sel && !m_edit->isEditingCell() && (m_gridFocused || m_cellEditorFocused)) {
            colHeaderTapped(sel->col);
            return true;
        }
    }
    if (m_cellEditorFocused) return handleEditorKey(e);
    if (m_gridFocused) return handleGridKey(e);
    // The archive view is read only: of the grid's keys, only the editor's own history is taken.
    if (m_archiveFocused && m_edit->showArchive()) return sheetHistoryKey(*this, e);
    return false;
}

bool SheetFormVM::handleEditorKey(const QKeyEvent& e)
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) return false;
    if (e.key() == Qt::Key_Escape) {
        readCellText();
        m_edit->setIsEditingCell(false);
        m_cellEditorFocused = false;
        m_gridFocused = true;
        notify();
        return true;
    }
    if (e.key() == Qt::Key_Tab || e.key() == Qt::Key_Backtab) {
        if (sheetKeyHasShift(e)) {
            commitEditorAndMoveBy(0, -1);
        } else {
            commitEditorAndMoveRight(sel->row, sel->col);
        }
        // As after Return: the keyboard goes with the selection to the grid, where typing
        // replaces the next cell's text rather than running on after it in the field.
        if (m_edit->selectedCell() != sel) {
            m_cellEditorFocused = false;
            m_gridFocused = true;
            notify();
        }
        return true;
    }
    if (sheetIsReturn(e) && (e.modifiers() & Qt::ShiftModifier)) {
        commitCellEditor();
        commitEditorAndMoveBy(-1, 0);
        return true;
    }
    // Return is taken here rather than left to the field: a field passes the Return it has acted
    // on to the widgets around it, where the grid, which has the keyboard by then, would open the
    // cell below as well.
    if (sheetIsReturn(e)) {
        commitEditorAndMoveDown(sel->row, sel->col);
        return true;
    }
    return false;
}

bool SheetFormVM::handleGridKey(const QKeyEvent& e)
{
    // The editor's history is reached from the grid with a cell selected or none.
    if (!m_edit->isEditingCell() && sheetHistoryKey(*this, e)) return true;
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel) {
        // No cell selected (Escape deselected it) while the grid has the keyboard: a key that
        // moves or opens the cell brings the remembered cell back, where the keyboard was, rather
        // than scrolling the grid. Every other key passes on, Escape and Tab among them.
        if (!sheetMovesOrOpens(e)) return false;
        selectKeyboardCell();
        return m_edit->selectedCell().has_value();
    }
    if (m_edit->isEditingCell()) return false;
    const int row = sel->row;
    const int col = sel->col;
    const bool shift = sheetKeyHasShift(e);
    const bool cmd = sheetKeyHasCommand(e);
    const auto collapse = [this] {
        m_edit->setSelectionEnd(std::nullopt);
        m_edit->setExtraSelectedCells({});
    };
    const auto refreshText = [this] {
        readCellText();
        notify();
    };

    if (e.key() == Qt::Key_F2) {
        beginCellEdit(false, std::nullopt, std::nullopt);
        return true;
    }
    if (e.key() == Qt::Key_Escape) {
        if (m_edit->selectionEnd() || !m_edit->extraSelectedCells().isEmpty()) {
            collapse();
        } else {
            m_edit->setSelectedCell(std::nullopt);
            m_edit->setIsEditingCell(false);
        }
        notify();
        return true;
    }
    if (e.key() == Qt::Key_Tab || e.key() == Qt::Key_Backtab) {
        collapse();
        commitEditorAndMoveBy(0, shift ? -1 : 1);
        notify();
        return true;
    }
    // The other copy and cut keys (Ctrl+Insert, Shift+Delete, a keyboard's Copy and Cut keys)
    // take the same concealed road as the chords below.
    if (SheetCellCopy::isCopyKey(e) || SheetCellCopy::isCutKey(e)) {
        copySelection();
        if (SheetCellCopy::isCutKey(e)) clearSelection();
        return true;
    }
    if (cmd) {
        struct Edge {
            const char* id;
            int dRow, dCol;
        };
        static constexpr Edge edges[] = {{"sheet.edgeUp", -1, 0},
                                         {"sheet.edgeDown", 1, 0},
                                         {"sheet.edgeLeft", 0, -1},
                                         {"sheet.edgeRight", 0, 1}};
        for (const Edge& edge : edges) {
            if (!sheetChordIs(e, edge.id, true)) continue;
            const CellRef target = dataEdge(row, col, edge.dRow, edge.dCol);
            selectCell(target.row, target.col, shift);
            return true;
        }
        if (sheetChordIs(e, "sheet.firstCell", true)) {
            selectCell(0, 0, shift);
            return true;
        }
        if (sheetChordIs(e, "sheet.lastCell", true)) {
            if (const std::optional<UsedRange> used = usedRange()) {
                selectCell(used->maxRow, used->maxCol, shift);
            } else {
                selectCell(std::max(m_edit->sheet().activeRowCount() - 1, 0),
                           std::max(m_edit->sheet().activeColCount() - 1, 0), shift);
            }
            return true;
        }
        if (sheetChordIs(e, "sheet.selectAll", true)) {
            selectAllCells();
            return true;
        }
        if (sheetChordIs(e, "sheet.copy", true)) {
            copySelection();
            return true;
        }
        if (sheetChordIs(e, "sheet.cut", true)) {
            copySelection();
            clearSelection();
            return true;
        }
        if (sheetChordIs(e, "sheet.paste", true)) {
            if (const std::optional<QString> text = SheetHooks::readText()) pasteText(*text, row, col);
            return true;
        }
        if (sheetChordIs(e, "sheet.fillDown", true)) {
            m_edit->fillSelection(false);
            refreshText();
            return true;
        }
        if (sheetChordIs(e, "sheet.fillRight", true)) {
            m_edit->fillSelection(true);
            refreshText();
            return true;
        }
    }
    if (const auto arrow = sheetArrow(e)) {
        if (shift) {
            extendSelection(arrow->first, arrow->second);
        } else {
            collapse();
            commitEditorAndMoveBy(arrow->first, arrow->second);
            notify();
        }
        return true;
    }
    if (sheetIsReturn(e)) {
        collapse();
        beginCellEdit(false, std::nullopt, std::nullopt);
        notify();
        return true;
    }
    if (e.key() == Qt::Key_Home) {
        selectCell(row, 0, shift);
        return true;
    }
    if (e.key() == Qt::Key_End) {
        const int target = lastFilledCol(row).value_or(std::max(m_edit->sheet().activeColCount() - 1, 0));
        selectCell(row, target, shift);
        return true;
    }
    if (e.key() == Qt::Key_PageUp || e.key() == Qt::Key_PageDown) {
        const int page = pageRows();
        int target = e.key() == Qt::Key_PageUp ? row - page : row + page;
        target = std::max(std::min(target, m_edit->sheet().activeRowCount() - 1), 0);
        selectCell(target, col, shift);
        return true;
    }
    if (e.key() == Qt::Key_Backspace || e.key() == Qt::Key_Delete || e.text() == QStringLiteral("\x7f")
        || e.text() == QStringLiteral("\x08")) {
        clearSelection();
        return true;
    }
    QString typed = e.text();
    if (e.key() == Qt::Key_Space || typed == QStringLiteral(" ")) {
        collapse();
        const SheetColType type = m_edit->sheet().activeTab().meta.colType(col);
        if (isFrozenRow(row) || type == SheetColType::date || type == SheetColType::select) {
            beginCellEdit(false, std::nullopt, std::nullopt);
            notify();
            return true;
        }
        if (type == SheetColType::timer) {
            if (isTimerTextCell(row, col)) {
                beginCellEdit(false, std::nullopt, std::nullopt);
            } else {
                const std::optional<SheetRunningTimer>& timer = m_edit->runningTimer();
                if (timer && timer->cellRef == CellRef{row, col} && timer->tabIdx == m_edit->sheet().activeTabIdx) {
                    m_edit->stopTimer();
                } else {
                    m_edit->startTimer(row, col);
                }
            }
            notify();
            return true;
        }
        if (type == SheetColType::checkbox) {
            m_edit->toggleCheckbox(row, col);
            notify();
            return true;
        }
        typed = QStringLiteral(" ");
        notify();
    }
    if (cmd || sheetKeyHasControl(e)) return false;
    const SheetMeta& meta = m_edit->sheet().activeTab().meta;
    const SheetColType type = meta.colType(col);
    const bool acceptsTyping = type == SheetColType::text || type == SheetColType::number
                               || type == SheetColType::timer
                               || (type == SheetColType::select && meta.selectOpts(col).isEmpty())
                               || isAutoDateHeaderCell(row, col) || isFrozenRow(row);
    if (!acceptsTyping) return false;
    if (typed.isEmpty() || sheetHasControlChars(typed)) return false;
    collapse();
    beginCellEdit(true, typed, std::nullopt);
    return true;
}
