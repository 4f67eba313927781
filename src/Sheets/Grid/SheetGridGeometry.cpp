/*
 * Turns column widths, one row height and the frozen counts into running sums in the constructor;
 * the queries then only read them. Rectangles come from a content offset plus the header size,
 * less the scroll for rows and columns past the frozen counts. Hit tests run this backwards: they
 * add the scroll only for points past the frozen bands, then look the offset up. Rectangles and
 * hit tests use the scroll as given, so hold it with clampScroll first.
 */
#include "Sheets/Grid/SheetGridGeometry.h"

#include <algorithm>
#include <cmath>

double SheetGridGeometry::sanitizedRowHeight(double h)
{
    // Tested before the clamp because std::clamp would pass NaN through. So 0 gives 36, while 5
    // gives 12.
    if (!std::isfinite(h) || h <= 0) return defaultRowHeight;
    return std::clamp(h, minRowHeight, maxRowHeight);
}

double SheetGridGeometry::sanitizedColWidth(double w)
{
    if (!std::isfinite(w) || w <= 0) return defaultColWidth;
    return std::clamp(w, minStoredColWidth, maxStoredColWidth);
}

double SheetGridGeometry::clampResizeWidth(double w)
{
    // Infinity also gives 50 here, not 600.
    if (!std::isfinite(w)) return minColWidth;
    return std::clamp(w, minColWidth, maxColWidth);
}

SheetGridGeometry::SheetGridGeometry(const Setup& s)
    : m_rows(std::max(s.rows, 0)),
      m_rowHeight(sanitizedRowHeight(s.rowHeight)),
      m_rowHeaderW(s.rowHeaderW),
      m_colHeaderH(s.colHeaderH)
{
    m_widths.reserve(s.colWidths.size());
    m_prefix.reserve(s.colWidths.size() + 1);
    // The leading 0 gives one entry more than there are columns, so the total width is an entry
    // too: widths 100 and 50 give 0, 100, 150.
    m_prefix.append(0);
    for (double w : s.colWidths) {
        // At least 10 wide, so the sums strictly rise, which the binary search in colAtOffset
        // relies on.
        m_widths.append(sanitizedColWidth(w));
        m_prefix.append(m_prefix.last() + m_widths.last());
    }
    m_frozenRows = std::clamp(s.frozenRows, 0, m_rows);
    m_frozenCols = std::clamp(s.frozenCols, 0, int(m_widths.size()));
    if (!s.viewport.isEmpty()) {
        // Room for the frozen rows: all but one row's height under the letter row.
        const double rowRoom = s.viewport.height() - m_colHeaderH - m_rowHeight;
        // With height 200, letter row 30 and rows of 36, the room is 134, so at most 3 rows stay
        // frozen. A negative room gives 0.
        m_frozenRows = std::min(m_frozenRows, std::max(int(std::floor(rowRoom / m_rowHeight)), 0));
        // Frozen columns end where the next column would no longer fit whole beside them.
        const int n = int(m_widths.size());
        // With row numbers 38 wide, columns of 100 and a viewport of 300, three frozen columns
        // drop to one: 438 and 338 are too wide, 238 fits. When all columns are frozen there is no
        // next one to add.
        while (m_frozenCols > 0
               && m_rowHeaderW + m_prefix[m_frozenCols] + (m_frozenCols < n ? m_widths[m_frozenCols] : 0) > s.viewport.width())
            --m_frozenCols;
    }
}

double SheetGridGeometry::colWidth(int col) const
{
    return col >= 0 && col < m_widths.size() ? m_widths[col] : 0;
}

double SheetGridGeometry::widthBefore(int n) const
{
    return m_prefix[std::clamp(n, 0, int(m_widths.size()))];
}

double SheetGridGeometry::widthBetween(int from, int to) const
{
    const int hi = std::clamp(to, 0, int(m_widths.size()));
    // Held to `hi`, so a reversed range gives 0 and not a negative width.
    const int lo = std::clamp(from, 0, hi);
    return m_prefix[hi] - m_prefix[lo];
}

double SheetGridGeometry::spanWidth(int col, int span) const
{
    if (m_widths.isEmpty()) return std::max(span, 1) * defaultColWidth;
    int end = col + std::max(span, 1);
    // The frozen part stays put while the rest scrolls, so one rectangle can't cover both. With 2
    // frozen columns, a span of 3 from column 1 is cut to that column.
    if (col < m_frozenCols) end = std::min(end, m_frozenCols);
    return widthBetween(col, end);
}

int SheetGridGeometry::spanRows(int row, int span) const
{
    int end = row + std::max(span, 1);
    if (row < m_frozenRows) end = std::min(end, m_frozenRows);
    end = std::min(end, m_rows);
    return std::max(end - row, 1);
}

QSizeF SheetGridGeometry::contentSize() const
{
    return {m_rowHeaderW + widthBefore(colCount()), m_colHeaderH + m_rows * m_rowHeight};
}

QPointF SheetGridGeometry::maxScroll(QSizeF viewport) const
{
    const QSizeF c = contentSize();
    return {std::max(0.0, c.width() - viewport.width()), std::max(0.0, c.height() - viewport.height())};
}

QPointF SheetGridGeometry::clampScroll(QPointF scroll, QSizeF viewport) const
{
    const QPointF m = maxScroll(viewport);
    // The upper bound is never negative because maxScroll cuts it at 0, as std::clamp requires.
    const auto hold = [](double v, double hi) { return std::isfinite(v) ? std::clamp(v, 0.0, hi) : 0.0; };
    return {hold(scroll.x(), m.x()), hold(scroll.y(), m.y())};
}

double SheetGridGeometry::colLeft(int col, double sx) const
{
    const double x = m_rowHeaderW + widthBefore(col);
    return col < m_frozenCols ? x : x - sx;
}

double SheetGridGeometry::rowTop(int row, double sy) const
{
    const double y = m_colHeaderH + row * m_rowHeight;
    return row < m_frozenRows ? y : y - sy;
}

QRectF SheetGridGeometry::cellRect(const CellRef& cell, QPointF scroll) const
{
    return {colLeft(cell.col, scroll.x()), rowTop(cell.row, scroll.y()), colWidth(cell.col), m_rowHeight};
}

QRectF SheetGridGeometry::spanRect(const CellRef& anchor, int cs, int rs, QPointF scroll) const
{
    return {colLeft(anchor.col, scroll.x()), rowTop(anchor.row, scroll.y()), spanWidth(anchor.col, cs),
            spanRows(anchor.row, rs) * m_rowHeight};
}

QRectF SheetGridGeometry::rowHeaderRect(int row, double sy) const
{
    return {0, rowTop(row, sy), m_rowHeaderW, m_rowHeight};
}

QRectF SheetGridGeometry::colHeaderRect(int col, double sx) const
{
    return {colLeft(col, sx), 0, colWidth(col), m_colHeaderH};
}

int SheetGridGeometry::colAtOffset(double x, int from) const
{
    if (m_widths.isEmpty()) return -1;
    from = std::clamp(from, 0, int(m_widths.size()) - 1);
    if (!(x >= 0)) return from;  // also NaN
    // The first column whose running width (from `from`) exceeds x.
    const double target = m_prefix[from] + x;
    // Finds the first right edge beyond the target, so a point on a border belongs to the column
    // on its right. With sums 0, 100, 150, 230, x = 100 finds 150 and gives column 1. Starting
    // after `from` keeps the result from falling below it.
    const auto it = std::upper_bound(m_prefix.begin() + from + 1, m_prefix.end(), target);
    if (it == m_prefix.end()) return int(m_widths.size()) - 1;
    return int(it - m_prefix.begin()) - 1;
}

int SheetGridGeometry::rowAtOffset(double y) const
{
    if (m_rows <= 0) return -1;
    if (!(y >= 0)) return 0;
    const double r = std::trunc(y / m_rowHeight);
    // Compared as a double before the conversion, so a huge or infinite y gives the last row
    // without overflowing int.
    return r >= m_rows ? m_rows - 1 : int(r);
}

SheetGridGeometry::Hit SheetGridGeometry::hitTest(QPointF p, QPointF scroll, const SheetMergeMap* merges) const
{
    const double x = p.x();
    const double y = p.y();
    // Written as negated comparisons so that NaN is turned away too.
    if (!(x >= 0) || !(y >= 0)) return {};
    const bool inHeaderRow = y < m_colHeaderH;
    const bool inHeaderCol = x < m_rowHeaderW;
    if (inHeaderRow && inHeaderCol) return {Area::corner, -1, -1};

    int col = -1;
    if (!inHeaderCol) {
        const double cx = x - m_rowHeaderW;
        const double contentX = x < scrollLeft() ? cx : cx + scroll.x();
        // Must come before the lookup, since colAtOffset would answer with the last column for a
        // point beyond it.
        if (contentX >= widthBefore(colCount())) return {};
        col = colAtOffset(contentX);
    }
    int row = -1;
    if (!inHeaderRow) {
        const double contentY = y < frozenBottom() ? y - m_colHeaderH : y - m_colHeaderH + scroll.y();
        if (contentY >= m_rows * m_rowHeight) return {};
        row = rowAtOffset(contentY);
    }
    if (inHeaderRow) return col < 0 ? Hit{} : Hit{Area::colHeader, -1, col};
    if (inHeaderCol) return row < 0 ? Hit{} : Hit{Area::rowHeader, row, -1};
    if (row < 0 || col < 0) return {};
    // Header hits have already returned, so a merge never changes which row or column header is
    // reported.
    if (merges) {
        if (const std::optional<CellRef> a = merges->coveredBy({row, col})) return {Area::cell, a->row, a->col};
    }
    return {Area::cell, row, col};
}

std::optional<CellRef> SheetGridGeometry::dragCellAt(QPointF p, QPointF scroll, int rows, int cols,
                                                     const SheetMergeMap* merges) const
{
    rows = std::min(rows, m_rows);
    cols = std::min(cols, colCount());
    if (rows <= 0 || cols <= 0) return std::nullopt;
    if (!(p.x() >= m_rowHeaderW)) return std::nullopt;
    const double y = p.y();
    int row;
    if (!std::isfinite(y)) return std::nullopt;
    // A point over the letter row or above the viewport gives zero or less, which the clamp below
    // turns into row 0.
    if (y < frozenBottom()) row = int(std::trunc((y - m_colHeaderH) / m_rowHeight));
    else row = m_frozenRows + int(std::trunc(std::min((y - frozenBottom() + scroll.y()) / m_rowHeight, 1e6)));
    row = std::clamp(row, 0, rows - 1);
    int col;
    if (m_frozenCols > 0 && p.x() < scrollLeft()) {
        col = colAtOffset(p.x() - m_rowHeaderW);
        col = std::min(col, m_frozenCols - 1);
    } else {
        const double xs = p.x() - scrollLeft() + scroll.x();
        // The offset starts at the first scrolling column, hence the `from` argument; with every
        // column frozen the last one is taken.
        col = m_frozenCols < colCount() ? colAtOffset(xs, m_frozenCols) : colCount() - 1;
    }
    col = std::clamp(col, 0, cols - 1);
    if (merges) {
        if (const std::optional<CellRef> a = merges->coveredBy({row, col})) return a;
    }
    return CellRef{row, col};
}

bool SheetGridGeometry::isRowFullyVisible(int row, double viewportH, double sy) const
{
    if (row < m_frozenRows) return true;
    const double top = rowTop(row, sy);
    // A row whose top is above this edge is partly covered by the frozen band, even if it lies
    // inside the viewport.
    if (top < frozenBottom()) return false;
    return top + m_rowHeight <= viewportH;
}

double SheetGridGeometry::rowBottomY(int row, double sy) const
{
    return rowTop(row, sy) + m_rowHeight;
}

bool SheetGridGeometry::isColFullyVisible(int col, double viewportW, double sx) const
{
    if (col < m_frozenCols) return true;
    const double left = colLeft(col, sx);
    return left >= scrollLeft() && left + colWidth(col) <= viewportW;
}

QPointF SheetGridGeometry::scrollToReveal(const CellRef& cell, QPointF scroll, QSizeF viewport) const
{
    QPointF out = scroll;
    if (cell.row >= m_frozenRows && cell.row < m_rows && !isRowFullyVisible(cell.row, viewport.height(), scroll.y())) {
        const double band = viewport.height() - frozenBottom();
        const double contentTop = m_colHeaderH + cell.row * m_rowHeight;
        // Solves rowTop for the scroll that centres the row in the band below the frozen rows.
        // Without frozen rows, in a viewport 390 high, row 20 starts at 750: 750 - 30 - 162 = 558,
        // which puts its top at 192.
        out.setY(contentTop - frozenBottom() - (band - m_rowHeight) / 2);
    }
    if (cell.col >= m_frozenCols && cell.col < colCount() && !isColFullyVisible(cell.col, viewport.width(), scroll.x())) {
        const double band = viewport.width() - scrollLeft();
        const double contentLeft = m_rowHeaderW + widthBefore(cell.col);
        out.setX(contentLeft - scrollLeft() - (band - colWidth(cell.col)) / 2);
    }
    // Near the ends of the table this pulls the position back, so the cell is shown off centre
    // there.
    return clampScroll(out, viewport);
}

std::pair<int, int> SheetGridGeometry::visibleRows(double sy, double viewportH) const
{
    if (m_rows <= m_frozenRows) return {m_frozenRows, m_frozenRows};
    const double top = frozenBottom() - m_colHeaderH + sy;  // content offset of the band's top
    const double bottom = viewportH - m_colHeaderH + sy;
    const int first = std::max(m_frozenRows, rowAtOffset(top));
    // The small step back leaves out a row that starts exactly at the viewport's bottom edge: an
    // offset of 108 with rows of 36 ends at row 2, not 3.
    const int last = rowAtOffset(std::max(bottom - 0.001, 0.0));
    // Gives an empty range, not a reversed one, when the frozen band leaves no height.
    return {first, std::max(first, last + 1)};
}

std::pair<int, int> SheetGridGeometry::visibleCols(double sx, double viewportW) const
{
    if (colCount() <= m_frozenCols) return {m_frozenCols, m_frozenCols};
    const double left = frozenWidth() + sx;
    const double right = viewportW - m_rowHeaderW + sx;
    // Columns under the frozen band are skipped, since `left` starts at its right edge.
    const int first = std::max(m_frozenCols, colAtOffset(left));
    const int last = colAtOffset(std::max(right - 0.001, 0.0));
    return {first, std::max(first, last + 1)};
}
