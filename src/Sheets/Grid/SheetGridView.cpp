/*
 * Runs the spreadsheet widget: it paints cells and headers, turns mouse and key input into
 * signals, and keeps an in-cell editor and one pop-over in step with the sheet. Data comes in as
 * an Inputs value through setInputs, which rebuilds the layout and then reconciles selection,
 * pop-over, editor and timer tick. User actions go out as signals rather than as edits to m_in, so
 * a change shows once new inputs arrive. A gesture runs from pressAt through mouseMoveEvent to
 * mouseReleaseEvent and shares m_gesture, m_pressPos and m_pressScroll.
 */
#include "Sheets/Grid/SheetGridView.h"

#include "Passwords/WebLink.h"
#include "Platform/Clock.h"
#include "Sheets/Grid/SheetDatePicker.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/Grid/SheetGridOverlayV.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Grid/SheetTimerOverlay.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetFmt.h"
#include "Sheets/SheetTextDiff.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QRegion>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using namespace SheetGridLook;

namespace {
// How far the pointer must travel from the press, in viewport pixels, before a drag selection, a
// column resize or a fill begins; a shorter move leaves the press a plain click.
constexpr double dragMinDistance = 3;
constexpr double resizeMinDistance = 2;
constexpr double fillMinDistance = 2;
constexpr double checkboxFrame = 30;
// Upper bound on the rows auto-fit measures, which limits the work on a long sheet; longer texts
// further down do not widen the column.
constexpr int autoFitRows = 300;

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

QString cellTextValue(const SheetData& sheet, const CellRef& cell)
{
    const SheetCellVal value = sheet.cell(cell.row, cell.col);
    const SheetCellVal& inner = value.inner();
    return inner.kind() == SheetCellVal::Kind::text ? inner.str() : QString();
}
}  // namespace

// Takes a snapshot of the view model's state, except for the three functions at the end, which
// read the session at the time they are called. Fields not assigned here, such as isEditable,
// selectedCols and the inline editing ones, keep their defaults in the returned value.
SheetGridView::Inputs SheetGridView::inputsFrom(const SheetEditVM& vm)
{
    Inputs in;
    in.sheet = vm.sheet();
    in.formulaResults = vm.formulaResults();
    in.selectedCell = vm.selectedCell();
    in.formulaRefCells = vm.formulaRefCells();
    in.runningTimer = vm.runningTimer();
    in.activeTabIdx = vm.sheet().activeIdx();
    const SheetMeta& meta = vm.sheet().activeTab().meta;
    in.autoDate = meta.autoDate;
    in.isEditingCell = vm.isEditingCell();
    in.selectedCells = vm.selectedCells();
    in.mergeMap = vm.mergeMap();
    in.rowHeight = meta.rowHeight.value_or(SheetMeta::defaultRowHeight);
    in.fontSize = meta.fontSize.value_or(SheetMeta::defaultFontSize);
    for (const SheetCellConflict& c : vm.cellConflicts()) {
        // A cell of an archived row is marked in the archive, not on the data cell of its numbers.
        if (c.tabId != vm.sheet().activeTab().id || c.archived) continue;
        // The map holds the value that is not on screen. With local 5 and kept 7, a cell that now
        // shows 5 stores "7" and joins conflictCellsShowingMine; one that shows 7 stores "5".
        const bool showsMine = vm.sheet().cell(c.cell.row, c.cell.col) == c.local;
        in.conflictCells.insert(c.cell, (showsMine ? c.kept : c.local).inner().rawText());
        if (showsMine) in.conflictCellsShowingMine.insert(c.cell);
    }
    for (const SheetLineConflict& l : vm.lineConflicts())
        if (l.tabId == vm.sheet().activeTab().id && !l.archived) (l.column ? in.conflictCols : in.conflictRows).insert(l.index);
    for (const SheetGuessConflict& g : vm.guessConflicts())
        if (g.tabId == vm.sheet().activeTab().id && !g.archived && g.index >= 0)
            (g.column ? in.conflictCols : in.conflictRows).insert(g.index);
    // The functions are stored in Inputs and can outlive the view model, so they hold it through a
    // QPointer and return a blank value, no error or no style once it is gone.
    QPointer<SheetEditVM> session(const_cast<SheetEditVM*>(&vm));
    in.displayVal = [session](int r, int c) {
        if (!session) return SheetDisplayHelper::DisplayVal{};
        return SheetDisplayHelper::displayVal(session->sheet(), session->formulaResults(), r, c);
    };
    in.isErrCell = [session](int r, int c) { return session && session->isErrCell(r, c); };
    in.condStyle = [session](int r, int c) -> std::optional<SheetCondStyle> {
        if (!session) return std::nullopt;
        return SheetDisplayHelper::condStyle(session->sheet(), r, c);
    };
    return in;
}

SheetGridView::SheetGridView(QWidget* parent) : SheetGridCanvas(parent)
{
    setAccessibleName(tr("Spreadsheet"));
    // Scroll bars that came and went would change the viewport size, and the filler rows and
    // columns are computed from that size, so the layout could chase itself.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A child of the viewport, so cell rectangles in viewport coordinates serve for its geometry
    // unchanged. It stays hidden until syncEditor shows it.
    m_editor = new SheetInlineCellEditor(viewport());
    m_editor->hide();
    connect(m_editor, &SheetInlineCellEditor::textPublished, this, &SheetGridView::inlineTextEdited);
    connect(m_editor, &SheetInlineCellEditor::command, this, &SheetGridView::inlineEditCmd);
}

SheetGridView::~SheetGridView()
{
    if (m_tickTimer) Clock::shared().cancel(m_tickTimer);
    // The children outlive this class's part of the object (QWidget deletes them later): an editor
    // losing the focus or a pop-over going away must not call back into a grid that is half gone.
    m_editor->disconnect(this);
    if (m_popover) {
        m_popover->removeEventFilter(this);
        delete m_popover.data();
    }
}

QList<double> SheetGridView::columnWidths(const SheetData& sheet, bool editable, double viewportW)
{
    const SheetMeta& meta = sheet.activeTab().meta;
    const int cols = std::max(meta.cols, 0);
    int n = cols;
    if (editable) {
        const double fit = std::ceil(std::max(viewportW - SheetGridGeometry::defaultRowHeaderW, 0.0) /
                                     SheetGridGeometry::defaultColWidth);
        // The cap comes before the conversion to int, which is undefined for a double out of
        // range. It limits the filling part alone: a sheet of 1200 columns still gets 1200 +
        // extraCols.
        n = std::max(int(std::min(fit, 1000.0)), cols + extraCols);
    }
    QList<double> out;
    out.reserve(n);
    // colW may be shorter than the column count; the rest take the default width.
    for (int i = 0; i < n; ++i) out.append(i < meta.colW.size() ? meta.colW[i] : SheetGridGeometry::defaultColWidth);
    return out;
}

// Rows drawn, by the same rule as the columns. With 610 of height below the header and rows of 25,
// 24.4 rounds up to 25 rows; a sheet of 40 rows still gets 40 + extraRows.
int SheetGridView::gridRowCount(const SheetData& sheet, bool editable, double viewportH, double rowHeight)
{
    const int rows = int(sheet.activeTab().data.size());
    if (!editable) return rows;
    const double rh = SheetGridGeometry::sanitizedRowHeight(rowHeight);
    const double fit = std::ceil(std::max(viewportH - SheetGridGeometry::defaultColHeaderH, 0.0) / rh);
    return std::max(int(std::min(fit, 10000.0)), rows + extraRows);
}

// Replaces all inputs and brings the widget in line with them. The order matters: the layout is
// rebuilt first, since revealing the selection and placing the editor read the new geometry, and
// the editor follows the reveal because that may scroll.
void SheetGridView::setInputs(Inputs inputs)
{
    const std::optional<CellRef> oldSel = m_in.selectedCell;
    const QSet<CellRef> oldCells = m_in.selectedCells;
    const int oldReveal = m_in.revealCount;
    const QString oldTab = std::as_const(m_in.sheet).tabs.isEmpty() ? QString() : std::as_const(m_in.sheet).activeTab().id;
    m_in = std::move(inputs);
    const QString newTab = std::as_const(m_in.sheet).tabs.isEmpty() ? QString() : std::as_const(m_in.sheet).activeTab().id;
    // Another tab is a different table to assistive technology; edits within one tab keep the
    // existing table.
    if (newTab != oldTab) resetAccessibleTable();
    const SheetTab& tab = std::as_const(m_in.sheet).activeTab();
    m_columns.update(tab.meta, std::max(tab.meta.cols, 0) + 1);
    m_cells = sheetCellInputsOf(m_in);
    m_cells.formulaRefCells = m_in.formulaRefCells;
    m_cells.runningTimer = m_in.runningTimer;
    m_cells.activeTabIdx = m_in.activeTabIdx;
    relayout();

    if (oldSel != m_in.selectedCell) {
        // Moving the selection closes an open pop-over, except a date picker whose own cell has
        // just become the selected one.
        if (hasOpenOverlay() && !(m_dateCell && m_in.selectedCell == m_dateCell)) dismissOverlays();
        revealSelection();
        announceCurrentCell();
    } else {
        // A changed revealCount scrolls an unchanged selection into view again; any difference
        // counts, not just an increase.
        if (oldReveal != m_in.revealCount) revealSelection();
        if (oldCells != m_in.selectedCells) announceSelectionChanged();
    }
    if (auto* timer = qobject_cast<SheetTimerOverlayContent*>(m_popover.data())) {
        // Both the cell and the tab must match, as the same row and column exist on other tabs.
        // The open pop-over is updated in place, so it follows a timer started or stopped
        // elsewhere.
        const bool mine = m_in.runningTimer && m_timerCell && m_in.runningTimer->cellRef == *m_timerCell &&
                          m_in.runningTimer->tabIdx == m_in.activeTabIdx;
        timer->setRunningTimer(mine ? m_in.runningTimer : std::nullopt);
    }
    syncEditor();
    syncTimerTick();
}

void SheetGridView::relayout()
{
    const QSize vp = viewport()->size();
    SheetGridGeometry::Setup s;
    s.colWidths = columnWidths(m_in.sheet, m_in.isEditable, vp.width());
    s.rows = gridRowCount(m_in.sheet, m_in.isEditable, vp.height(), m_in.rowHeight);
    s.rowHeight = m_in.rowHeight;
    s.frozenRows = m_in.sheet.frozenRowCount();
    s.frozenCols = m_in.sheet.frozenColCount();
    s.viewport = QSizeF(vp);
    applyLayout(SheetGridGeometry(s), m_in.mergeMap);
}

void SheetGridView::viewportResized()
{
    const QSize vp = viewport()->size();
    // Stops repeated reports of one size, including any the new layout sets off. Past it the
    // layout comes first, then the editor and the pop-over that are placed against it.
    if (vp == m_lastViewport) return;
    m_lastViewport = vp;
    relayout();
    syncEditor();
    placePopover();
    Q_EMIT viewportSizeChanged(vp.width(), vp.height());
}

// Rows that hold data. The geometry also counts the empty filler rows, so input handlers compare
// with this before they report a row.
int SheetGridView::tableRows() const
{
    return int(std::as_const(m_in.sheet).activeTab().data.size());
}

int SheetGridView::tableCols() const
{
    return std::max(std::as_const(m_in.sheet).activeTab().meta.cols, 0);
}

SheetGridColumnContext SheetGridView::contextOf(int col) const
{
    return m_columns.at(col);
}

SheetColType SheetGridView::typeAt(int row, int col) const
{
    // Frozen rows count as text whatever the column's type, so a press on a heading above a
    // checkbox column does not toggle anything.
    return row < m_in.sheet.frozenRowCount() ? SheetColType::text : contextOf(col).type;
}

// ---- Painting --------------------------------------------------------------------------------

void SheetGridView::paintCell(QPainter& p, const CellRef& cell, const QRectF& rect)
{
    SheetCellLook look = sheetCellLook(m_cells, contextOf(cell.col), cell.row, cell.col, scrollState()->todayDateText(),
                                       SheetCellMode::editable, palette(), Clock::shared().nowMs());
    // The editor lies over this cell, and the stored text would otherwise show beside the text
    // being typed.
    if (m_editor->isVisible() && m_in.selectedCell == cell) look.content = SheetCellLook::Content::none;
    paintSheetCell(p, rect, look, palette(), textInset);
    // A cell in both a marked row and a marked column gets the row's edges. The cell's own mark is
    // painted last, on top of the wash.
    if (m_in.conflictRows.contains(cell.row)) paintLineMark(p, rect, true);
    else if (m_in.conflictCols.contains(cell.col)) paintLineMark(p, rect, false);
    if (m_in.conflictCells.contains(cell)) paintConflictMark(p, rect);
}

void SheetGridView::paintLineMark(QPainter& p, const QRectF& rect, bool acrossRow)
{
    // The conflict's amber, lighter: a wash over the line's cells and its two long edges, so that
    // the whole row (or column) reads as one place that waits, over light and dark cells alike.
    const QColor amber(0xE0, 0x8A, 0x00);
    QColor wash = amber;
    wash.setAlpha(46);
    p.save();
    p.fillRect(rect, wash);
    p.setPen(QPen(amber, 2));
    // A 2-pixel pen centred 1 pixel inside the edge covers just the two outermost pixels, so the
    // neighbouring cells are not painted over.
    if (acrossRow) {
        p.drawLine(QPointF(rect.left(), rect.top() + 1), QPointF(rect.right(), rect.top() + 1));
        p.drawLine(QPointF(rect.left(), rect.bottom() - 1), QPointF(rect.right(), rect.bottom() - 1));
    } else {
        p.drawLine(QPointF(rect.left() + 1, rect.top()), QPointF(rect.left() + 1, rect.bottom()));
        p.drawLine(QPointF(rect.right() - 1, rect.top()), QPointF(rect.right() - 1, rect.bottom()));
    }
    p.restore();
}

void SheetGridView::paintConflictMark(QPainter& p, const QRectF& rect)
{
    // An amber frame and a corner flag: the cell holds another device's value, and the user's
    // is offered back while it is selected.
    const QColor amber(0xE0, 0x8A, 0x00);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(amber, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect.adjusted(1, 1, -1, -1));
    // Half the height limits the flag in low rows: 10 at a height of 30, 8 at 16.
    const double flag = std::min(10.0, rect.height() / 2);
    QPolygonF corner;
    corner << QPointF(rect.right() - flag, rect.top()) << rect.topRight() << QPointF(rect.right(), rect.top() + flag);
    p.setPen(Qt::NoPen);
    p.setBrush(amber);
    p.drawPolygon(corner);
    p.restore();
}

void SheetGridView::paintColHeader(QPainter& p, int col, const QRectF& r)
{
    const QPalette& pal = palette();
    const bool selected = m_in.selectedCols.contains(col);
    paintSheetHeader(p, r, QString(), pal, selected);
    const QString letters = FormulaEngine::colLetters(col);
    const QFont f = SheetGridLook::font(13, QFont::DemiBold);
    const double textW = QFontMetricsF(f).horizontalAdvance(letters);
    const SheetColType type = contextOf(col).type;
    const bool icon = m_in.isEditable && col < tableCols() && type != SheetColType::text;
    // Letters and icon are centred as one group. With letters 9 wide the group is 22; around a
    // centre of 100 it starts at 89, and the icon runs from 100 to 111.
    const double total = textW + (icon ? 2 + 11 : 0);
    const double x = r.center().x() - total / 2;
    p.setFont(f);
    p.setPen(selected ? QColor(Qt::white) : headerText(pal));
    p.drawText(QRectF(x, r.top(), textW + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, letters);
    if (icon) {
        // Indexed by the numeric value of SheetColType, so the entries must follow the enum's
        // order, and a new type needs its own entry or the read runs past the end. No icon is
        // drawn for text, so that type's entry is not read.
        static const SheetSymbol symbols[] = {SheetSymbol::digits, SheetSymbol::digits, SheetSymbol::checkboxOff,
                                              SheetSymbol::calendar, SheetSymbol::list, SheetSymbol::timer};
        const QColor c = selected ? withAlpha(Qt::white, 0.7) : dimSymbol(pal);
        paintSheetSymbol(p, symbols[int(type)], QRectF(x + textW + 2, r.center().y() - 5.5, 11, 11), c);
    }
    if (m_resizingCol == col) p.fillRect(QRectF(r.right() - 2, r.top(), 2, r.height()), withAlpha(accent(pal), 0.7));
}

void SheetGridView::paintOverlay(QPainter& p)
{
    const QPalette& pal = palette();
    if (const std::optional<QPointF> c = fillHandleCenter()) {
        const QRectF box(c->x() - fillHandleSize / 2, c->y() - fillHandleSize / 2, fillHandleSize, fillHandleSize);
        p.fillRect(box, accent(pal));
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The column keeps its old width while the button is down; this line shows where its right
    // edge would go, and the release reports the width.
    if (m_resizingCol && m_resizeProposedW > 0) {
        const SheetGridGeometry& g = gridGeometry();
        const int c = *m_resizingCol;
        const double left = g.colLeft(c, scrollPosition().x()) + m_resizeProposedW - 1;
        // A scrolling column's line stops at the end of the content: 900 of content scrolled by
        // 500 leaves 400.
        const double height = c < g.frozenCols() ? viewport()->height()
                                                 : std::min<double>(viewport()->height(), g.contentSize().height() - scrollPosition().y());
        p.fillRect(QRectF(left, 0, 2, height), withAlpha(accent(pal), 0.7));
        const QString label = QString::number(int(m_resizeProposedW));
        const QFont f = SheetGridLook::font(10, QFont::Medium, true);
        const QFontMetricsF fm(f);
        const QRectF cap(left + 1 - (fm.horizontalAdvance(label) + 10) / 2, 4, fm.horizontalAdvance(label) + 10, fm.height() + 4);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(accent(pal));
        p.drawRoundedRect(cap, cap.height() / 2, cap.height() / 2);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(cap, Qt::AlignCenter, label);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
}

// ---- Geometry helpers ------------------------------------------------------------------------

std::optional<QPointF> SheetGridView::fillHandleCenter() const
{
    if (!m_in.isEditable || m_in.selectedCells.isEmpty()) return std::nullopt;
    const auto b = SheetMergeMap::bounds(m_in.selectedCells);
    if (!b) return std::nullopt;
    // The corner is the selection's bottom-right as drawn: a merged block reaches past its anchor.
    int maxRow = (*b)[1];
    int maxCol = (*b)[3];
    for (const CellRef& c : m_in.selectedCells) {
        // span holds columns first, rows second. An anchor in column 2 that spans 3 columns ends
        // in 2 + 3 - 1 = 4.
        if (const auto span = m_in.mergeMap.span(c)) {
            maxCol = std::max(maxCol, c.col + span->first - 1);
            maxRow = std::max(maxRow, c.row + span->second - 1);
        }
    }
    const SheetGridGeometry& g = gridGeometry();
    const QPointF s = scrollPosition();
    const double wf = g.frozenWidth();
    const int C = g.frozenCols();
    double x;
    bool eligible;
    // Frozen columns ignore the horizontal scroll. A right edge that has slid under the frozen
    // band makes the handle disappear rather than float over a pinned column.
    if (maxCol < C) {
        x = g.rowHeaderW() + g.widthBefore(maxCol + 1);
        eligible = x >= g.rowHeaderW();
    } else {
        x = g.rowHeaderW() + wf + g.widthBetween(C, maxCol + 1) - s.x();
        eligible = x >= g.rowHeaderW() + wf;
    }
    const double y = g.rowBottomY(maxRow, s.y());
    if (!eligible || x > viewport()->width() || y < g.colHeaderH() || y > viewport()->height()) return std::nullopt;
    return QPointF(x, y);
}

// The table cell nearest to a point, used as the target of a fill. Points outside the table are
// pulled to its closest edge, so dragging past the border still gives a cell; an empty table gives
// none.
std::optional<CellRef> SheetGridView::cellAtViewportPoint(QPointF p) const
{
    const int R = tableRows();
    const int N = tableCols();
    if (R == 0 || N <= 0) return std::nullopt;
    const SheetGridGeometry& g = gridGeometry();
    const QPointF s = scrollPosition();
    const int F = g.frozenRows();
    const int C = g.frozenCols();
    const double rh = g.rowHeight();
    int r;
    // With a header of 30, rows of 25, one frozen row whose band ends at 55 and a scroll of 50, y
    // = 120 gives (120 - 55 + 50) / 25 = 4.6, so row 1 + 4 = 5. The bound of 1e6 keeps the value
    // within int.
    if (p.y() < g.frozenBottom()) r = std::max(int(std::trunc((p.y() - g.colHeaderH()) / rh)), 0);
    else r = F + std::max(int(std::trunc(std::min((p.y() - g.frozenBottom() + s.y()) / rh, 1e6))), 0);
    int c;
    // In the frozen band the offset is taken without the scroll and held to the frozen columns;
    // with none frozen, a point left of the cells means column 0.
    if (p.x() < g.scrollLeft()) c = C > 0 ? std::min(std::max(g.colAtOffset(p.x() - g.rowHeaderW()), 0), C - 1) : 0;
    else if (C < g.colCount()) c = g.colAtOffset(p.x() - g.scrollLeft() + s.x(), C);
    else c = std::max(C - 1, 0);
    // The geometry may include filler rows and columns, so the result is held to the table before
    // a covered cell is traded for its merge anchor.
    const CellRef cell{std::clamp(r, 0, R - 1), std::clamp(c, 0, N - 1)};
    return m_in.mergeMap.anchorOf(cell).value_or(cell);
}

std::optional<int> SheetGridView::resizeHandleAt(QPointF p) const
{
    const SheetGridGeometry& g = gridGeometry();
    if (!m_in.isEditable || p.y() < 0 || p.y() >= g.colHeaderH()) return std::nullopt;
    const double sx = scrollPosition().x();
    const int N = std::min(tableCols(), g.colCount());
    const auto handleOf = [&](int c) {
        const QRectF r = g.colHeaderRect(c, sx);
        // The strip lies across the right edge: it starts resizeHandleW - resizeHandleShift before
        // the edge and reaches resizeHandleShift past it.
        return QRectF(r.right() - (resizeHandleW - resizeHandleShift), 0, resizeHandleW, g.colHeaderH());
    };
    // Frozen columns come first, and a point within their band ends the search, because a scrolled
    // column's edge may lie hidden beneath them.
    for (int c = 0; c < std::min(g.frozenCols(), N); ++c) {
        if (handleOf(c).contains(p)) return c;
    }
    if (p.x() < g.scrollLeft()) return std::nullopt;
    for (int c = g.frozenCols(); c < N; ++c) {
        if (handleOf(c).contains(p)) return c;
    }
    return std::nullopt;
}

bool SheetGridView::hitsCheckbox(const CellRef& cell, QPointF p) const
{
    if (typeAt(cell.row, cell.col) != SheetColType::checkbox) return false;
    // A fixed square around the centre, whatever the cell's size, so a press elsewhere in a wide
    // cell selects without toggling.
    const QPointF c = cellViewportRect(cell).center();
    return QRectF(c.x() - checkboxFrame / 2, c.y() - checkboxFrame / 2, checkboxFrame, checkboxFrame).contains(p);
}

bool SheetGridView::hitsLink(const CellRef& cell, QPointF p) const
{
    // Builds the look much as paintCell does, so the hit area follows the symbol as drawn; an
    // empty rectangle means there is no symbol to hit.
    const SheetCellLook look = sheetCellLook(m_cells, contextOf(cell.col), cell.row, cell.col,
                                             scrollState()->todayDateText(), SheetCellMode::editable, palette(), 0);
    const QRectF r = sheetLinkSymbolRect(cellViewportRect(cell), look, textInset);
    return !r.isEmpty() && r.adjusted(-2, -2, 2, 2).contains(p);
}

double SheetGridView::autoFitWidth(int col) const
{
    const int rows = std::min(tableRows(), autoFitRows);
    if (rows == 0) return SheetGridGeometry::minColWidth;
    const QFontMetricsF fm(SheetGridLook::font(m_in.fontSize));
    double widest = 0;
    for (int r = 0; r < rows; ++r) {
        const QString text = m_in.displayVal ? m_in.displayVal(r, col).text : m_in.sheet.cell(r, col).inner().rawText();
        if (text.isEmpty()) continue;
        widest = std::max(widest, fm.horizontalAdvance(text));
    }
    // A widest text of 80 asks for 80 + 16 + 6 = 102, which is then clamped to the allowed range.
    return SheetGridGeometry::clampResizeWidth(widest + 16 + 6);
}

// ---- Gestures --------------------------------------------------------------------------------

void SheetGridView::dispatchCellTap(const CellRef& cell, Qt::KeyboardModifiers mods)
{
    if (!m_in.isEditable) return;
    switch (sheetTapKind(mods)) {
    case SheetTapKind::cmd: Q_EMIT cellCmdTapped(cell); break;
    case SheetTapKind::shift: Q_EMIT cellShiftTapped(cell); break;
    case SheetTapKind::plain: Q_EMIT cellTapped(cell); break;
    }
}

// Carries a viewport point taken at scroll `then` over to the present scroll, so that it marks the
// same content. After a scroll from 0 to 40, x = 300 becomes 260. On an axis where the point lies
// in a pinned band it stays, as that content has not moved.
QPointF SheetGridView::nowFromScroll(QPointF p, QPointF then) const
{
    const SheetGridGeometry& g = gridGeometry();
    const QPointF now = scrollPosition();
    const double x = p.x() < g.scrollLeft() ? p.x() : p.x() + then.x() - now.x();
    const double y = p.y() < g.frozenBottom() ? p.y() : p.y() + then.y() - now.y();
    return QPointF(x, y);
}

void SheetGridView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return SheetGridCanvas::mousePressEvent(e);
    e->accept();
    pressAt(e->position(), e->modifiers());
}

// Decides what a press means and stores it in m_gesture. The fill handle and the resize strips are
// tried before the cells and headers they overlap. mouseDoubleClickEvent calls this too, with a
// point adjusted for scrolling.
void SheetGridView::pressAt(QPointF p, Qt::KeyboardModifiers mods)
{
    m_pressPos = p;
    // Saved before any signal goes out, because a handler may scroll the grid to reveal the new
    // selection.
    m_pressScroll = scrollPosition();
    m_gesture = Gesture::none;
    if (m_in.isEditable) {
        if (const std::optional<QPointF> c = fillHandleCenter();
            c && QRectF(c->x() - fillHandleSize / 2 - 1, c->y() - fillHandleSize / 2 - 1, fillHandleSize + 2,
                        fillHandleSize + 2)
                     .contains(p)) {
            m_gesture = Gesture::fill;
            return;
        }
        // The press merely remembers the column. m_resizingCol stays empty until the pointer has
        // moved far enough, so a click on the strip reports no width.
        if (const std::optional<int> c = resizeHandleAt(p)) {
            m_gesture = Gesture::resize;
            m_resizingCol.reset();
            m_resizeStartW = 0;
            m_resizeProposedW = 0;
            m_resizePressCol = *c;
            return;
        }
    }
    const auto hit = gridGeometry().hitTest(p, scrollPosition(), &m_in.mergeMap);
    switch (hit.area) {
    case SheetGridGeometry::Area::cell: {
        const CellRef cell{hit.row, hit.col};
        m_gesture = Gesture::cellPress;
        // A press on the link symbol does not select the cell, and clearing the gesture keeps the
        // following move from starting a drag.
        if (hitsLink(cell, p)) {
            const SheetCellVal value = m_in.sheet.cell(cell.row, cell.col);
            const SheetCellVal& inner = value.inner();
            if (inner.kind() == SheetCellVal::Kind::text) {
                if (const std::optional<QUrl> url = openableWebURL(inner.str(), false)) QDesktopServices::openUrl(*url);
            }
            m_gesture = Gesture::none;
            return;
        }
        if (hitsCheckbox(cell, p)) {
            // Selection is reported before the toggle. In a filler cell or a read-only grid the
            // press ends here without either.
            if (m_in.isEditable && cell.row < tableRows() && cell.col < tableCols()) {
                Q_EMIT cellTapped(cell);
                Q_EMIT checkboxToggled(cell);
            }
            return;
        }
        dispatchCellTap(cell, mods);
        return;
    }
    case SheetGridGeometry::Area::rowHeader:
        // A row header counts as a cell press, so a drag may follow; a column header leaves the
        // gesture at none, and moves after it do nothing.
        m_gesture = Gesture::cellPress;
        if (m_in.isEditable && hit.row < tableRows()) Q_EMIT rowHeaderTapped(hit.row);
        return;
    case SheetGridGeometry::Area::colHeader:
        if (!m_in.isEditable || hit.col >= tableCols()) return;
        switch (sheetTapKind(mods)) {
        case SheetTapKind::cmd: Q_EMIT colHeaderCmdTapped(hit.col); break;
        case SheetTapKind::shift: Q_EMIT colHeaderShiftTapped(hit.col); break;
        case SheetTapKind::plain: Q_EMIT colHeaderTapped(hit.col); break;
        }
        return;
    default:
        return;
    }
}

void SheetGridView::mouseMoveEvent(QMouseEvent* e)
{
    // Without the button down this is hovering: the cursor shows what a press would do, with the
    // fill handle ahead of the resize strips as in pressAt.
    if (!(e->buttons() & Qt::LeftButton)) {
        const std::optional<QPointF> fill = fillHandleCenter();
        const bool overFill = fill && std::abs(e->position().x() - fill->x()) <= fillHandleSize / 2 + 1 &&
                              std::abs(e->position().y() - fill->y()) <= fillHandleSize / 2 + 1;
        viewport()->setCursor(overFill ? Qt::CrossCursor
                                       : resizeHandleAt(e->position()) ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    const QPointF p = e->position();
    switch (m_gesture) {
    case Gesture::resize: {
        // The first move past the threshold starts the resize and takes the starting width from
        // the sheet, so later moves all measure from one base.
        if (!m_resizingCol) {
            if (distance(p, m_pressPos) < resizeMinDistance) return;
            if (!m_resizePressCol) return;
            const int c = *m_resizePressCol;
            m_resizingCol = c;
            const QList<double>& w = std::as_const(m_in.sheet).activeTab().meta.colW;
            m_resizeStartW = c < w.size() ? SheetGridGeometry::sanitizedColWidth(w[c]) : SheetGridGeometry::defaultColWidth;
        }
        // From a width of 100, a press at 240 and a pointer at 275 propose 135, before clamping.
        m_resizeProposedW = SheetGridGeometry::clampResizeWidth(m_resizeStartW + (p.x() - m_pressPos.x()));
        viewport()->setCursor(Qt::SizeHorCursor);
        viewport()->update();
        return;
    }
    case Gesture::fill:
        // Once a target exists the threshold no longer applies, so the pointer can come back to
        // the starting cell.
        if (distance(p, m_pressPos) < fillMinDistance && !m_fillTarget) return;
        m_fillTarget = cellAtViewportPoint(p);
        viewport()->update();
        return;
    case Gesture::cellPress:
        if (!m_in.isEditable || distance(p, m_pressPos) < dragMinDistance) return;
        // Falls through so that the move that crosses the threshold already selects.
        m_gesture = Gesture::dragSelect;
        [[fallthrough]];
    case Gesture::dragSelect: {
        if (!m_in.isEditable || m_resizingCol || m_pressPos.y() < gridGeometry().colHeaderH()) return;
        const SheetGridGeometry& g = gridGeometry();
        const QPointF s = scrollPosition();
        if (!m_dragAnchor) {
            // The press may have scrolled the grid: the drag starts at the cell that was pressed.
            const QPointF from = nowFromScroll(m_pressPos, m_pressScroll);
            if (const std::optional<CellRef> start = g.dragCellAt(from, s, tableRows(), tableCols(), &m_in.mergeMap)) {
                m_dragAnchor = start;
                m_lastDrag = start;
                Q_EMIT cellDragStarted(*start);
            }
        }
        const std::optional<CellRef> now = g.dragCellAt(p, s, tableRows(), tableCols(), &m_in.mergeMap);
        // Moves within one cell report nothing.
        if (!now || now == m_lastDrag) return;
        m_lastDrag = now;
        if (!m_dragAnchor) m_dragAnchor = now;
        Q_EMIT cellDragChanged(*now);
        return;
    }
    case Gesture::none: return;
    }
}

void SheetGridView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return SheetGridCanvas::mouseReleaseEvent(e);
    // The gesture is copied and cleared before anything is emitted, as a handler may call
    // setInputs or otherwise come back into this object.
    const Gesture g = m_gesture;
    m_gesture = Gesture::none;
    m_dragAnchor.reset();
    m_lastDrag.reset();
    if (g == Gesture::resize) {
        m_resizePressCol.reset();
        const std::optional<int> col = m_resizingCol;
        const double w = m_resizeProposedW;
        m_resizingCol.reset();
        m_resizeStartW = 0;
        m_resizeProposedW = 0;
        viewport()->setCursor(Qt::ArrowCursor);
        viewport()->update();
        if (col && w > 0) Q_EMIT colWidthChanged(*col, w);
    } else if (g == Gesture::fill) {
        const std::optional<CellRef> target = m_fillTarget;
        m_fillTarget.reset();
        viewport()->update();
        if (target) Q_EMIT fillDragEnded(*target);
    }
}

void SheetGridView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    const QPointF at = e->position();
    // A double click on a resize strip fits the width to the content; the gesture is cleared so
    // that moves before the release do not resize.
    if (const std::optional<int> c = resizeHandleAt(at)) {
        m_gesture = Gesture::none;
        Q_EMIT colWidthChanged(*c, autoFitWidth(*c));
        return;
    }
    // The first press may have scrolled a partly visible cell into view; the second press means
    // the same content, not whatever now lies under the pointer.
    const QPointF p = nowFromScroll(at, m_pressScroll);
    // The second press of a double click is a press as well.
    e->accept();
    pressAt(p, e->modifiers());
    const auto hit = gridGeometry().hitTest(p, scrollPosition(), &m_in.mergeMap);
    // Editing is offered on the sheet's own cells, not on headers or filler cells, and a checkbox
    // has no text to edit.
    if (hit.area != SheetGridGeometry::Area::cell || !m_in.isEditable) return;
    const CellRef cell{hit.row, hit.col};
    if (cell.row >= tableRows() || cell.col >= tableCols()) return;
    if (m_in.sheet.colTypeAt(cell.row, cell.col) == SheetColType::checkbox) return;
    // Caret position from the start of the text: with the cell at 200 and an inset of 6, p.x = 260
    // would give 54. A point left of the text gives 0.
    const double caretX = std::max(p.x() - cellViewportRect(cell).left() - textInset, 0.0);
    Q_EMIT cellDoubleTapped(cell, caretX);
}

void SheetGridView::keyPressEvent(QKeyEvent* e)
{
    // Keys typed right after the one that opened the in-cell editor, before the editor took the
    // keyboard on its turn (a busy window hands several keys over at once), are the editor's:
    // it takes the keyboard now, and them, in order.
    if (m_editor->isVisible() && m_editor->takeRequestedFocus()) {
        QCoreApplication::sendEvent(m_editor, e);
        return;
    }
    SheetGridCanvas::keyPressEvent(e);
}

// ---- Scrolling and revealing -----------------------------------------------------------------

void SheetGridView::scrolled()
{
    // m_overlayFrame was fixed when the pop-over opened, so after a scroll it would no longer lie
    // beside its cell.
    if (hasOpenOverlay()) dismissOverlays();
    syncEditor();
}

void SheetGridView::revealSelection()
{
    if (!m_in.isEditable || !m_in.selectedCell) return;
    const CellRef s = *m_in.selectedCell;
    const QPointF now = scrollPosition();
    const QPointF to = gridGeometry().scrollToReveal(s, now, viewport()->size());
    if (to != now) setScrollPosition(to);
}

// ---- The in-cell editor and the running timer ------------------------------------------------

void SheetGridView::syncEditor()
{
    // Makes the editor match m_in: visible for a selected, editable cell with inline text, hidden
    // otherwise. New inputs, resizing and scrolling all call it, so it must bear repetition
    // without disturbing the typing.
    bool show = false;
    if (m_in.isEditable && m_in.selectedCell && m_in.isEditingCell && m_in.inlineEditText) {
        const SheetColType t = typeAt(m_in.selectedCell->row, m_in.selectedCell->col);
        // Checkbox, select and date columns have no in-cell text editor; their frozen rows do,
        // since typeAt calls those text.
        show = t == SheetColType::text || t == SheetColType::number || t == SheetColType::timer;
    }
    if (!show) {
        if (m_editor->isVisible()) {
            m_editor->hide();
            viewport()->update();
        }
        // Forgets the last token, so an editor shown again with the same token still asks for the
        // focus.
        m_lastFocusToken = std::numeric_limits<int>::min();
        return;
    }
    const CellRef cell = *m_in.selectedCell;
    const bool isNum = typeAt(cell.row, cell.col) == SheetColType::number;
    m_editor->setLook(m_in.fontSize, isNum, palette());
    const QRectF r = cellViewportRect(cell);
    const double lineH = QFontMetricsF(m_editor->font()).height() + 4;
    // Centred vertically: a cell from 100 to 130 and a line height of 20 give a top of 105. The
    // width is at least 1 however narrow the cell.
    const QRect editorRect =
        QRectF(r.left() + textInset, r.center().y() - lineH / 2, std::max(r.width() - 2 * textInset, 1.0), lineH).toRect();
    m_editor->setGeometry(editorRect);
    // The editor scrolls with its cell under the pinned headers and the frozen bands, and shows
    // only the part of it the cell area leaves visible.
    const SheetGridGeometry& g = gridGeometry();
    // A frozen cell may be drawn up to the headers; a scrolling one ends at the frozen band, on
    // each axis separately.
    const double left = cell.col < g.frozenCols() ? g.rowHeaderW() : g.scrollLeft();
    const double top = cell.row < g.frozenRows() ? g.colHeaderH() : g.frozenBottom();
    const QRect area(QPoint(int(std::ceil(left)), int(std::ceil(top))), QPoint(viewport()->width() - 1, viewport()->height() - 1));
    // The mask is in the editor's own coordinates: an editor from 90 to 110 with the area starting
    // at 100 shows its lower 10 pixels.
    const QRect visible = editorRect.intersected(area);
    if (visible == editorRect) {
        m_editor->clearMask();
    } else {
        // An empty mask would mean no mask at all: a region outside the editor hides all of it.
        m_editor->setMask(visible.isEmpty() ? QRegion(-1, -1, 1, 1) : QRegion(visible.translated(-editorRect.topLeft())));
    }
    m_editor->setBoundText(*m_in.inlineEditText);
    if (!m_editor->isVisible()) {
        m_editor->show();
        viewport()->update();
    }
    // The request carries a selection and a caret position, so it is made once per token and not
    // again on a scroll or resize while the user types.
    if (m_in.inlineFocusToken != m_lastFocusToken) {
        m_lastFocusToken = m_in.inlineFocusToken;
        m_editor->requestFocus(m_in.inlineSelectAll, m_in.inlineCaretX);
    }
}

void SheetGridView::syncTimerTick()
{
    const bool ticking = m_in.runningTimer && m_in.runningTimer->tabIdx == m_in.activeTabIdx;
    if (!ticking) {
        if (m_tickTimer) Clock::shared().cancel(m_tickTimer);
        m_tickTimer = 0;
        return;
    }
    // One pending tick is enough; repeated calls from setInputs must not add more.
    if (m_tickTimer) return;
    QPointer<SheetGridView> self(this);
    m_tickTimer = Clock::shared().schedule(1000, [self] {
        if (!self) return;
        // Must be cleared before syncTimerTick runs, which would otherwise take the tick for still
        // pending and schedule no other.
        self->m_tickTimer = 0;
        if (self->m_in.runningTimer)
            self->viewport()->update(self->cellViewportRect(self->m_in.runningTimer->cellRef).toAlignedRect().adjusted(-2, -2, 2, 2));
        self->syncTimerTick();
    });
}

// ---- Pop-overs -------------------------------------------------------------------------------

bool SheetGridView::hasOpenOverlay() const
{
    return m_selectCell || m_timerCell || m_dateCell;
}

std::optional<CellRef> SheetGridView::overlayCell(SheetGridOverlayType type) const
{
    switch (type) {
    case SheetGridOverlayType::select: return m_selectCell;
    case SheetGridOverlayType::timer: return m_timerCell;
    case SheetGridOverlayType::date: return m_dateCell;
    }
    return std::nullopt;
}

void SheetGridView::requestOverlay(const SheetGridPendingOverlay& request)
{
    if (!m_in.acceptsOverlays) return;
    const QList<double>& w = std::as_const(m_in.sheet).activeTab().meta.colW;
    const int col = request.cellRef.col;
    const double width = col >= 0 && col < w.size() ? SheetGridGeometry::sanitizedColWidth(w[col]) : SheetGridGeometry::defaultColWidth;
    openOverlay(request.type, request.cellRef.row, col, width);
}

// Works out where the cell lies, stores that as the anchor and has syncPopover build the pop-over.
// The frame is summed from the stored column widths and the uniform row height; a frozen column or
// row is not shifted by the scroll.
void SheetGridView::openOverlay(SheetGridOverlayType type, int row, int col, double width)
{
    const SheetGridGeometry& g = gridGeometry();
    const QPointF s = scrollPosition();
    double x = g.rowHeaderW();
    const QList<double>& w = std::as_const(m_in.sheet).activeTab().meta.colW;
    for (int i = 0; i < col; ++i) x += i < w.size() ? SheetGridGeometry::sanitizedColWidth(w[i]) : SheetGridGeometry::defaultColWidth;
    if (col >= g.frozenCols()) x -= s.x();
    // Row 4 with a header of 30, rows of 25 and a scroll of 50 lies at 30 + 100 - 50 = 80 when it
    // is not frozen.
    double y = g.colHeaderH() + row * g.rowHeight();
    if (row >= g.frozenRows()) y -= s.y();
    m_overlayFrame = QRectF(x, y, width, g.rowHeight());
    switch (type) {
    case SheetGridOverlayType::select: m_selectCell = CellRef{row, col}; break;
    case SheetGridOverlayType::timer: m_timerCell = CellRef{row, col}; break;
    case SheetGridOverlayType::date: m_dateCell = CellRef{row, col}; break;
    }
    // A request replaces what is shown even when the same kind is already open.
    if (m_popover) {
        // Hidden at once but deleted later, since the request may come from within one of its own
        // signals. Clearing the pointer makes syncPopover build a new one.
        m_popover->hide();
        m_popover->deleteLater();
        m_popover = nullptr;
    }
    syncPopover();
}

void SheetGridView::dismissOverlays()
{
    // Read before the cells are cleared; with nothing open no signal goes out, so a repeated call
    // reports nothing.
    const bool any = hasOpenOverlay();
    m_selectCell.reset();
    m_timerCell.reset();
    m_dateCell.reset();
    syncPopover();
    if (any) Q_EMIT overlayDismissed();
}

void SheetGridView::closePopoverOf(SheetGridOverlayType type, bool notify)
{
    // Called from the pop-overs' own signals, after any result has been emitted; syncPopover then
    // hides the sender and deletes it later.
    switch (type) {
    case SheetGridOverlayType::select: m_selectCell.reset(); break;
    case SheetGridOverlayType::timer: m_timerCell.reset(); break;
    case SheetGridOverlayType::date: m_dateCell.reset(); break;
    }
    syncPopover();
    if (notify) Q_EMIT overlayDismissed();
}

QRectF SheetGridView::popoverPlacement(QSizeF size) const
{
    return QRectF(SheetGridPopover::placement(m_overlayFrame, size, viewport()->size()), size);
}

void SheetGridView::syncPopover()
{
    // Brings m_popover in line with the three cell fields: it removes one whose kind is no longer
    // wanted, keeps one of the right kind, and creates what is missing. Code that opens or closes
    // a pop-over changes the fields first and then calls this.
    std::optional<SheetGridOverlayType> want;
    std::optional<CellRef> cell;
    if (m_selectCell) want = SheetGridOverlayType::select, cell = m_selectCell;
    else if (m_timerCell) want = SheetGridOverlayType::timer, cell = m_timerCell;
    else if (m_dateCell) want = SheetGridOverlayType::date, cell = m_dateCell;
    if (m_popover && (!want || m_popoverType != want)) {
        m_popover->hide();
        m_popover->deleteLater();
        m_popover = nullptr;
    }
    m_popoverType = want;
    if (!want || m_popover) return;
    // Copied into the handlers below, so a result goes to the cell the pop-over was opened for
    // even if the selection has changed since.
    const CellRef at = *cell;
    const SheetMeta& meta = std::as_const(m_in.sheet).activeTab().meta;
    SheetGridPopover* pop = nullptr;
    switch (*want) {
    case SheetGridOverlayType::select: {
        auto* list = new SheetSelectOverlayContent(meta.selectOpts(at.col), cellTextValue(m_in.sheet, at),
                                                   m_overlayFrame.width(), viewport());
        connect(list, &SheetSelectOverlayContent::selected, this, [this, at](const QString& text) {
            Q_EMIT selectChanged(at.row, at.col, text);
            closePopoverOf(SheetGridOverlayType::select, true);
        });
        connect(list, &SheetSelectOverlayContent::dismissed, this,
                [this] { closePopoverOf(SheetGridOverlayType::select, true); });
        pop = list;
        break;
    }
    case SheetGridOverlayType::timer: {
        const SheetCellVal value = m_in.sheet.cell(at.row, at.col);
        const SheetCellVal& inner = value.inner();
        const double seconds = inner.kind() == SheetCellVal::Kind::number ? inner.num() : 0;
        const bool mine = m_in.runningTimer && m_in.runningTimer->cellRef == at && m_in.runningTimer->tabIdx == m_in.activeTabIdx;
        auto* timer = new SheetTimerOverlayContent(seconds, mine ? m_in.runningTimer : std::nullopt, viewport());
        connect(timer, &SheetTimerOverlayContent::startRequested, this, [this, at] {
            Q_EMIT timerStarted(at.row, at.col);
            closePopoverOf(SheetGridOverlayType::timer, true);
        });
        connect(timer, &SheetTimerOverlayContent::stopRequested, this, [this, at] {
            Q_EMIT timerStopped(at.row, at.col);
            closePopoverOf(SheetGridOverlayType::timer, true);
        });
        connect(timer, &SheetTimerOverlayContent::setRequested, this, [this, at](double s) {
            Q_EMIT timerChanged(at.row, at.col, s);
            closePopoverOf(SheetGridOverlayType::timer, true);
        });
        connect(timer, &SheetTimerOverlayContent::cancelled, this,
                [this] { closePopoverOf(SheetGridOverlayType::timer, true); });
        pop = timer;
        break;
    }
    case SheetGridOverlayType::date: {
        auto* picker = new SheetCustomDatePicker(cellTextValue(m_in.sheet, at), meta.fmt(at.col).cat, viewport());
        // Confirming a date reports it and leaves the picker open; closing is a separate request,
        // dismissRequested.
        connect(picker, &SheetCustomDatePicker::confirmed, this,
                [this, at](const QString& text) { Q_EMIT dateChanged(at.row, at.col, text); });
        // Only the picker on screen may close the date picker: a request from one that was
        // replaced in the meantime is not about the one shown now.
        QPointer<SheetCustomDatePicker> guard(picker);
        connect(picker, &SheetCustomDatePicker::dismissRequested, this, [this, guard] {
            if (!guard || m_popover != guard) return;
            closePopoverOf(SheetGridOverlayType::date, true);
        });
        pop = picker;
        break;
    }
    }
    // Assigned before the event filter is installed, because eventFilter and placePopover
    // recognise the pop-over by this pointer.
    m_popover = pop;
    const QSize hint = pop->sizeHint();
    // A fixed width of 0 leaves the width to the size hint; the height comes from the hint in
    // either case.
    const QSizeF size(pop->fixedWidth() > 0 ? pop->fixedWidth() : hint.width(), hint.height());
    pop->setGeometry(popoverPlacement(size).toRect());
    // A pop-over changes its height while open (the picker's time row or a six-week month, the
    // timer starting): each new size is placed again, so it can move above its cell.
    pop->installEventFilter(this);
    pop->show();
    pop->raise();
}

void SheetGridView::placePopover()
{
    if (!m_popover) return;
    // Uses the present size with the stored anchor. Moving does not change the size, so this
    // cannot set off another resize.
    const QPoint at = popoverPlacement(QSizeF(m_popover->size())).topLeft().toPoint();
    if (m_popover->pos() != at) m_popover->move(at);
}

bool SheetGridView::eventFilter(QObject* watched, QEvent* e)
{
    // Type first: the pointer compare casts, which is not allowed while the pop-over is being destroyed.
    if (e->type() == QEvent::Resize && watched == m_popover) placePopover();
    return SheetGridCanvas::eventFilter(watched, e);
}

// ---- Accessibility ---------------------------------------------------------------------------

int SheetGridView::accessibleRows() const
{
    return tableRows();
}

int SheetGridView::accessibleCols() const
{
    return tableCols();
}

QString SheetGridView::accessibleText(int row, int col) const
{
    const QString shown = m_in.displayVal ? m_in.displayVal(row, col).text : m_in.sheet.cell(row, col).inner().rawText();
    // A conflict of the cell itself is announced in preference to one of its row, and a row's to a
    // column's. The stored text is the value not on screen, so the wording depends on whose value
    // the cell shows.
    if (const auto other = m_in.conflictCells.constFind(CellRef{row, col}); other != m_in.conflictCells.cend()) {
        if (m_in.conflictCellsShowingMine.contains(CellRef{row, col}))
            return tr("%1 (also changed on another device; the other device's value: %2)").arg(shown, *other);
        return tr("%1 (also changed on another device; your value: %2)").arg(shown, *other);
    }
    if (m_in.conflictRows.contains(row)) return tr("%1 (its row was deleted on one device and changed on the other)").arg(shown);
    if (m_in.conflictCols.contains(col))
        return tr("%1 (its column was deleted on one device and changed on the other)").arg(shown);
    return shown;
}

bool SheetGridView::accessibleSelected(int row, int col) const
{
    // The current cell counts as selected even when it is missing from selectedCells.
    return m_in.selectedCell == CellRef{row, col} || m_in.selectedCells.contains({row, col});
}

void SheetGridView::accessibleSelect(int row, int col)
{
    if (m_in.isEditable) Q_EMIT cellTapped({row, col});
}

void SheetGridView::accessibleHeaderPress(Qt::Orientation orientation, int index)
{
    // Filler rows and columns give no press, and a column press is reported as a plain tap,
    // without modifiers.
    if (!accessibleHeaderPressable() || index < 0) return;
    if (orientation == Qt::Horizontal) {
        if (index < tableCols()) Q_EMIT colHeaderTapped(index);
    } else if (index < tableRows()) {
        Q_EMIT rowHeaderTapped(index);
    }
}

#include "moc_SheetGridView.cpp"
