#pragma once

// Where everything of a sheet grid lies, as plain arithmetic: column widths, the frozen bands,
// merged cells, the rectangles of cells in the viewport for a scroll position, and the hit tests
// back from a point to a cell or header. No widgets, so every case can be checked in a table.
//
// Coordinates are in points. The content's origin is the top-left corner of the corner cell:
// the row-number column spans x 0 ..< rowHeaderW, the letter row y 0 ..< colHeaderH. A scroll
// position (sx, sy) is the distance scrolled right and down (both >= 0). Frozen rows and
// columns never move with it; everything else moves by it and slides under the frozen bands.

#include "Sheets/CellRef.h"
#include "Sheets/SheetMergeMap.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <utility>

class SheetGridGeometry {
public:
    static constexpr double defaultRowHeaderW = 38;
    static constexpr double defaultColHeaderH = 30;
    static constexpr double defaultColWidth = 100;
    static constexpr double defaultRowHeight = 36;
    // Widths a user may give a column by dragging or auto-fit.
    static constexpr double minColWidth = 50;
    static constexpr double maxColWidth = 600;
    // Stored sizes are held to these before any arithmetic: a sheet written elsewhere can carry
    // zero, negative, infinite or absurd sizes, and a zero height would divide every hit test.
    static constexpr double minStoredColWidth = 10;
    static constexpr double maxStoredColWidth = 2000;
    static constexpr double minRowHeight = 12;
    static constexpr double maxRowHeight = 400;

    // A stored row height as the grid uses it: not finite or not positive gives the default
    // height, anything else is held to minRowHeight ... maxRowHeight.
    static double sanitizedRowHeight(double h);
    // A stored column width as the grid uses it: not finite or not positive gives the default
    // width, anything else is held to minStoredColWidth ... maxStoredColWidth.
    static double sanitizedColWidth(double w);
    // A proposed width of a resize or auto-fit, held to minColWidth ... maxColWidth.
    static double clampResizeWidth(double w);

    struct Setup {
        QList<double> colWidths;  // one per laid-out column; sanitized on use
        int rows = 0;             // laid-out rows
        double rowHeight = defaultRowHeight;
        int frozenRows = 0;
        int frozenCols = 0;
        double rowHeaderW = defaultRowHeaderW;
        double colHeaderH = defaultColHeaderH;
        // The viewport the grid is shown in; when set, the frozen bands are held to what leaves
        // one whole row and one whole column to scroll, so that nothing becomes unreachable.
        QSizeF viewport;
    };

    // No columns and no rows; every query answers for an empty table.
    SheetGridGeometry() : SheetGridGeometry(Setup{}) {}
    explicit SheetGridGeometry(const Setup& setup);

    int colCount() const { return int(m_widths.size()); }
    int rowCount() const { return m_rows; }
    double rowHeight() const { return m_rowHeight; }
    int frozenRows() const { return m_frozenRows; }
    int frozenCols() const { return m_frozenCols; }
    double rowHeaderW() const { return m_rowHeaderW; }
    double colHeaderH() const { return m_colHeaderH; }
    const QList<double>& widths() const { return m_widths; }

    double colWidth(int col) const;
    // Total width of columns 0 ..< n (n cut to the column count).
    double widthBefore(int n) const;
    // Total width of columns from ..< to (to cut to the column count).
    double widthBetween(int from, int to) const;
    // Width of a merged cell starting at `col` over `span` columns; a merge inside the frozen
    // columns stops at their edge.
    double spanWidth(int col, int span) const;
    // Rows a merge starting at `row` covers on screen; one inside the frozen rows stops there.
    int spanRows(int row, int span) const;
    // Frozen columns' width (Wf) and the bottom edge of the frozen band (colHeaderH + F x rh).
    double frozenWidth() const { return widthBefore(m_frozenCols); }
    double frozenBottom() const { return m_colHeaderH + m_frozenRows * m_rowHeight; }
    // The left edge of the scrolling columns in the viewport.
    double scrollLeft() const { return m_rowHeaderW + frozenWidth(); }

    QSizeF contentSize() const;
    // The largest scroll position for a viewport of this size (never negative).
    QPointF maxScroll(QSizeF viewport) const;
    QPointF clampScroll(QPointF scroll, QSizeF viewport) const;

    // Viewport rectangles for a scroll position.
    double colLeft(int col, double sx) const;
    double rowTop(int row, double sy) const;
    QRectF cellRect(const CellRef& cell, QPointF scroll) const;
    // The visible rectangle of a merge anchored at `anchor` (frozen-band rules applied).
    QRectF spanRect(const CellRef& anchor, int cs, int rs, QPointF scroll) const;
    QRectF rowHeaderRect(int row, double sy) const;
    QRectF colHeaderRect(int col, double sx) const;

    // Column under a content x measured from the left of column 0 (x < 0 gives column 0, past
    // the last column gives the last one); -1 without columns. Row likewise from row 0.
    int colAtOffset(double x, int from = 0) const;
    int rowAtOffset(double y) const;

    enum class Area { none, corner, colHeader, rowHeader, cell };
    struct Hit {
        Area area = Area::none;
        int row = -1;
        int col = -1;
        bool operator==(const Hit&) const = default;
    };
    // What lies under a viewport point. Cells and headers beyond the laid-out rows and columns
    // are `none`; a covered cell of a merge gives its anchor.
    Hit hitTest(QPointF p, QPointF scroll, const SheetMergeMap* merges = nullptr) const;

    // The cell a drag over a viewport point means: the row and column held to the table's
    // `rows` x `cols` (the table may be smaller than what is laid out), nothing over the row
    // numbers or without rows or columns; a covered cell gives its anchor.
    std::optional<CellRef> dragCellAt(QPointF p, QPointF scroll, int rows, int cols,
                                      const SheetMergeMap* merges = nullptr) const;

    // Whether the whole row is visible below the frozen band in a viewport of this height.
    bool isRowFullyVisible(int row, double viewportH, double sy) const;
    // The bottom edge of a row in the viewport.
    double rowBottomY(int row, double sy) const;
    // Whether the whole column is visible right of the frozen columns.
    bool isColFullyVisible(int col, double viewportW, double sx) const;
    // A scroll position that puts the cell in the middle of the viewport along each axis where
    // it is not fully visible (frozen rows and columns never scroll).
    QPointF scrollToReveal(const CellRef& cell, QPointF scroll, QSizeF viewport) const;

    // Range of rows (first, last+1) and columns with any part in view in the scrolling area.
    std::pair<int, int> visibleRows(double sy, double viewportH) const;
    std::pair<int, int> visibleCols(double sx, double viewportW) const;

private:
    QList<double> m_widths;
    QList<double> m_prefix;  // m_prefix[i] = width of columns 0 ..< i
    int m_rows = 0;
    double m_rowHeight = defaultRowHeight;
    int m_frozenRows = 0;
    int m_frozenCols = 0;
    double m_rowHeaderW = defaultRowHeaderW;
    double m_colHeaderH = defaultColHeaderH;
};
