/*
 * Shows one sheet tab read-only and turns mouse input into selection signals. New inputs replace
 * the stored ones as a whole, then the column cache, the cell inputs and the geometry are rebuilt
 * from them, and painting, copying and accessibility read that state. A press is just remembered:
 * movement past a small distance turns it into a drag that reports cells as it goes, while a
 * release without a drag becomes a tap on a cell or a header. The selection is never changed here;
 * it comes back through the next inputs.
 */
#include "Sheets/Grid/SheetReadGridView.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
constexpr double readDragMinDistance = 3;
constexpr double textInset = 6;
}  // namespace

SheetReadGridView::SheetReadGridView(QWidget* parent) : SheetGridCanvas(parent)
{
    setAccessibleName(tr("Spreadsheet"));
}

// A column without a stored width gets the default: with 3 columns and stored widths 80 and 120
// the list is 80, 120, default. A negative column count gives an empty list.
QList<double> SheetReadGridView::columnWidths(const SheetData& sheet)
{
    const SheetMeta& meta = sheet.activeTab().meta;
    QList<double> out;
    for (int i = 0; i < std::max(meta.cols, 0); ++i)
        out.append(i < meta.colW.size() ? meta.colW[i] : SheetGridGeometry::defaultColWidth);
    return out;
}

void SheetReadGridView::setInputs(Inputs inputs)
{
    // The old selection and tab id are copied first, since the move below overwrites them and the
    // announcements depend on the comparison.
    const std::optional<CellRef> oldSel = m_in.selectedCell;
    const QSet<CellRef> oldCells = m_in.selectedCells;
    const QString oldTab = std::as_const(m_in.sheet).tabs.isEmpty() ? QString() : std::as_const(m_in.sheet).activeTab().id;
    m_in = std::move(inputs);
    const QString newTab = std::as_const(m_in.sheet).tabs.isEmpty() ? QString() : std::as_const(m_in.sheet).activeTab().id;
    if (newTab != oldTab) resetAccessibleTable();
    const SheetTab& tab = std::as_const(m_in.sheet).activeTab();
    m_columns.update(tab.meta, std::max(tab.meta.cols, 0));
    // Built from the new m_in, so it must follow the move; paintCell() draws from this and from
    // m_columns, not from m_in directly.
    m_cells = sheetCellInputsOf(m_in);

    SheetGridGeometry::Setup s;
    s.colWidths = columnWidths(m_in.sheet);
    s.rows = int(tab.data.size());
    s.rowHeight = m_in.rowHeight;
    applyLayout(SheetGridGeometry(s), m_in.mergeMap);
    // Announced after the layout, so that a listener asking back finds the new rows and columns. A
    // change of the current cell takes precedence, and just one of the two announcements is made.
    if (oldSel != m_in.selectedCell) announceCurrentCell();
    else if (oldCells != m_in.selectedCells) announceSelectionChanged();
}

void SheetReadGridView::accessibleHeaderPress(Qt::Orientation orientation, int index)
{
    if (orientation == Qt::Horizontal) selectColumn(index);
    else selectRow(index);
}

void SheetReadGridView::paintCell(QPainter& p, const CellRef& cell, const QRectF& rect)
{
    const SheetCellLook look = sheetCellLook(m_cells, m_columns.at(cell.col), cell.row, cell.col, scrollState()->todayDateText(),
                                             SheetCellMode::readOnly, palette(), 0);
    paintSheetCell(p, rect, look, palette(), textInset);
}

void SheetReadGridView::dispatchCellTap(const CellRef& cell, Qt::KeyboardModifiers mods)
{
    switch (sheetTapKind(mods)) {
    case SheetTapKind::cmd: Q_EMIT cellCmdTapped(cell); break;
    case SheetTapKind::shift: Q_EMIT cellShiftTapped(cell); break;
    case SheetTapKind::plain: Q_EMIT cellTapped(cell); break;
    }
}

// In a 5-column sheet row 2 gives a tap on (2, 0) and a Shift tap on (2, 4). Without columns both
// signals name column 0.
void SheetReadGridView::selectRow(int row)
{
    if (row < 0 || row >= accessibleRows()) return;
    Q_EMIT cellTapped({row, 0});
    Q_EMIT cellShiftTapped({row, std::max(accessibleCols() - 1, 0)});
}

void SheetReadGridView::selectColumn(int col)
{
    if (col < 0 || col >= accessibleCols()) return;
    Q_EMIT cellTapped({0, col});
    Q_EMIT cellShiftTapped({std::max(accessibleRows() - 1, 0), col});
}

// Emits nothing yet, as a click and a drag look the same at this point. Other buttons go to the
// base class.
void SheetReadGridView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return SheetGridCanvas::mousePressEvent(e);
    m_pressPos = e->position();
    m_dragging = false;
    setFocus(Qt::MouseFocusReason);
    e->accept();
}

void SheetReadGridView::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_pressPos || !(e->buttons() & Qt::LeftButton)) return;
    if (!m_dragging) {
        const QPointF d = e->position() - *m_pressPos;
        // A move by (2, 2) is about 2.8 long and still a click; (2, 3) is about 3.6 and starts the
        // drag. From then on the distance no longer matters, even if the pointer returns.
        if (std::hypot(d.x(), d.y()) < readDragMinDistance) return;
    }
    m_dragging = true;
    const SheetGridGeometry& g = gridGeometry();
    const QPointF s = scrollPosition();
    // The anchor comes from the press position and not from the current one, so the cell first
    // pressed starts the selection even after a fast move. If no cell is found there, the next
    // move tries again.
    if (!m_dragAnchor) {
        const std::optional<CellRef> start = g.dragCellAt(*m_pressPos, s, accessibleRows(), accessibleCols(), &merges());
        if (start) {
            m_dragAnchor = start;
            m_lastDrag = start;
            Q_EMIT cellTapped(*start);
        }
    }
    const std::optional<CellRef> now = g.dragCellAt(e->position(), s, accessibleRows(), accessibleCols(), &merges());
    // The start cell counts as the last one reported, so moving inside it emits nothing; coming
    // back to it from another cell does.
    if (!m_dragAnchor || !now || now == m_lastDrag) return;
    m_lastDrag = now;
    Q_EMIT cellShiftTapped(*now);
}

void SheetReadGridView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !m_pressPos) return SheetGridCanvas::mouseReleaseEvent(e);
    const bool wasDrag = m_dragging;
    const QPointF at = *m_pressPos;
    // The drag state is cleared before any signal goes out, so a receiver finds no press in
    // progress; the position needed below is already copied.
    m_pressPos.reset();
    m_dragging = false;
    m_dragAnchor.reset();
    m_lastDrag.reset();
    // The drag has already reported its cells, and a tap now would replace that selection.
    if (wasDrag) return;
    // The press position decides, so a slight slip across a cell border before the release does
    // not change the target.
    const auto hit = gridGeometry().hitTest(at, scrollPosition(), &merges());
    switch (hit.area) {
    case SheetGridGeometry::Area::cell: dispatchCellTap({hit.row, hit.col}, e->modifiers()); break;
    case SheetGridGeometry::Area::rowHeader: selectRow(hit.row); break;
    case SheetGridGeometry::Area::colHeader: selectColumn(hit.col); break;
    default: break;
    }
}

QString SheetReadGridView::displayText(int row, int col) const
{
    if (m_in.displayVal) return m_in.displayVal(row, col).text;
    return m_in.sheet.cell(row, col).inner().rawText();
}

// Cells inside the rectangle are copied even if they are not selected: (1, 1) and (3, 2) give rows
// 1 to 3 of columns 1 and 2, that is three lines of two fields.
QString SheetReadGridView::copyText() const
{
    QSet<CellRef> cells = m_in.selectedCells;
    if (m_in.selectedCell) cells.insert(*m_in.selectedCell);
    const auto b = SheetMergeMap::bounds(cells);
    if (!b) return QString();
    // The bounds are first row, last row, first column, last column. They are clipped to the
    // sheet, because the selection may name cells that the active tab does not have; if nothing
    // remains, the result is empty.
    const int r0 = std::max((*b)[0], 0), r1 = std::min((*b)[1], accessibleRows() - 1);
    const int c0 = std::max((*b)[2], 0), c1 = std::min((*b)[3], accessibleCols() - 1);
    if (r0 > r1 || c0 > c1) return QString();
    QStringList lines;
    for (int r = r0; r <= r1; ++r) {
        QStringList fields;
        for (int c = c0; c <= c1; ++c) fields << displayText(r, c);
        lines << fields.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

// Rows are counted from the data, columns from the tab's meta.
int SheetReadGridView::accessibleRows() const
{
    return int(std::as_const(m_in.sheet).activeTab().data.size());
}

int SheetReadGridView::accessibleCols() const
{
    return std::max(std::as_const(m_in.sheet).activeTab().meta.cols, 0);
}

QString SheetReadGridView::accessibleText(int row, int col) const
{
    return displayText(row, col);
}

bool SheetReadGridView::accessibleSelected(int row, int col) const
{
    return m_in.selectedCell == CellRef{row, col} || m_in.selectedCells.contains({row, col});
}

#include "moc_SheetReadGridView.cpp"
