#pragma once

// The read-only grid of the sheet detail screen.
//
// A screen creates it, hands it the whole sheet and the display functions with setInputs() on
// every update (the active tab is shown: exactly its rows and columns, letters and row numbers
// pinned, no frozen panes), and gives it back the selection it decided on. The grid never
// changes the sheet; it reports clicks and drags through its signals:
//   cellTapped(cell)       a plain click, or the cell where a drag started
//   cellShiftTapped(cell)  a Shift-click, or each new cell a drag moves to
//   cellCmdTapped(cell)    a click with Command (Ctrl here), which wins over Shift
// A click on a row number or column letter selects the line: cellTapped on its first cell,
// then cellShiftTapped on its last. Copy (the platform's copy keys) puts the display texts of
// the selection's bounding rectangle on the clipboard, tab-separated.
// setViewportMemory(key, slot) remembers the scroll position in the detail viewport store.

#include "Sheets/Grid/SheetGridCanvas.h"
#include "Sheets/Grid/SheetGridCells.h"

#include <QSet>

class SheetReadGridView : public SheetGridCanvas {
    Q_OBJECT
public:
    struct Inputs {
        SheetData sheet;
        SheetDisplayFn displayVal;  // absent: the cell's raw text
        SheetErrFn isErrCell;
        SheetCondFn condStyle;
        double rowHeight = SheetMeta::defaultRowHeight;
        double fontSize = SheetMeta::defaultFontSize;
        std::optional<SheetAutoDate> autoDate;
        std::optional<CellRef> selectedCell;
        QSet<CellRef> selectedCells;
        SheetMergeMap mergeMap;
    };

    explicit SheetReadGridView(QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_in; }

    // Widths of the active tab's columns: the stored width, 100 where none is stored.
    static QList<double> columnWidths(const SheetData& sheet);

    void dispatchCellTap(const CellRef& cell, Qt::KeyboardModifiers mods);
    void selectRow(int row);
    void selectColumn(int col);
    // The display texts of the selection's bounding rectangle, tab-separated lines.
    QString copyText() const override;

    int accessibleRows() const override;
    int accessibleCols() const override;
    QString accessibleText(int row, int col) const override;
    bool accessibleSelected(int row, int col) const override;
    std::optional<CellRef> accessibleCurrentCell() const override { return m_in.selectedCell; }
    void accessibleHeaderPress(Qt::Orientation orientation, int index) override;
    bool accessibleHeaderPressable() const override { return true; }

Q_SIGNALS:
    void cellTapped(CellRef cell);
    void cellShiftTapped(CellRef cell);
    void cellCmdTapped(CellRef cell);

protected:
    void paintCell(QPainter& p, const CellRef& cell, const QRectF& rect) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QString displayText(int row, int col) const;

    Inputs m_in;
    SheetGridCellInputs m_cells;
    SheetGridColumnCache m_columns;
    std::optional<QPointF> m_pressPos;
    bool m_dragging = false;
    std::optional<CellRef> m_dragAnchor;
    std::optional<CellRef> m_lastDrag;
};
