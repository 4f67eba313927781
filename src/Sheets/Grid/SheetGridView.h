#pragma once

// The editable grid of the sheet editor, and (with isEditable off) the display-only grid.
//
// A screen creates it, fills Inputs from its SheetEditVM on every change (inputsFrom() does the
// usual part: sheet, formula results, selection, running timer, merges, row height and font size
// and the display functions) plus the screen's own editor state (isEditingCell, inlineEditText,
// inlineFocusToken...), and calls setInputs(). The grid never changes the sheet: every gesture
// leaves through a signal, and the screen turns it into an operation of the editing model:
//   cellTapped / cellShiftTapped / cellCmdTapped(cell)   clicks on cells, Command before Shift
//   cellDoubleTapped(cell, caretX)                        a double click (caret x from the inset)
//   cellDragStarted(cell) / cellDragChanged(cell)         drag selection
//   rowHeaderTapped(row), colHeaderTapped / colHeaderShiftTapped / colHeaderCmdTapped(col)
//   checkboxToggled(cell)                                 after cellTapped, on the symbol
//   colWidthChanged(col, width)                           resize or auto-fit (50 ... 600)
//   fillDragEnded(target)                                 fill-handle release
//   inlineTextEdited(text), inlineEditCmd(cmd)            the in-cell editor
//   selectChanged, timerStarted, timerStopped, timerChanged, dateChanged, overlayDismissed
//                                                         pop-over outcomes (after requestOverlay)
//   viewportSizeChanged(w, h)
// A screen asks for a pop-over with requestOverlay(); scrolling and selection changes close it.

#include "Sheets/Grid/SheetGridCanvas.h"
#include "Sheets/Grid/SheetGridCells.h"
#include "Sheets/Grid/SheetGridOverlayTypes.h"
#include "Sheets/Grid/SheetGridOverlayV.h"
#include "Sheets/CellRef.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class SheetInlineCellEditor;

class SheetGridView : public SheetGridCanvas {
    Q_OBJECT
public:
    static constexpr int extraCols = 1;
    static constexpr int extraRows = 5;
    static constexpr double textInset = 8;
    static constexpr double fillHandleSize = 8;
    static constexpr double resizeHandleW = 18;
    static constexpr double resizeHandleShift = 6;

    struct Inputs {
        SheetData sheet;
        FormulaEngine::Results formulaResults;
        std::optional<CellRef> selectedCell;
        QSet<CellRef> formulaRefCells;
        bool isEditable = true;
        std::optional<SheetRunningTimer> runningTimer;
        int activeTabIdx = 0;
        std::optional<SheetAutoDate> autoDate;
        bool isEditingCell = false;
        QSet<CellRef> selectedCells;
        QSet<int> selectedCols;
        SheetMergeMap mergeMap;
        std::optional<QString> inlineEditText;  // absent: no editor can show
        int inlineFocusToken = 0;
        bool inlineSelectAll = false;
        std::optional<double> inlineCaretX;
        // A new count asks for the selected cell in view again, selected anew or not (a key that
        // selects the cell already selected, scrolled out of view).
        int revealCount = 0;
        SheetDisplayFn displayVal;
        SheetErrFn isErrCell;
        SheetCondFn condStyle;
        double rowHeight = SheetMeta::defaultRowHeight;
        double fontSize = SheetMeta::defaultFontSize;
        bool acceptsOverlays = true;  // false: requests are ignored (archive)
        // Cells another device's version changed as well, each with the value it does not show
        // (the user's, or after an Undo of the merge the other device's, in
        // conflictCellsShowingMine): marked, and read out with that value.
        QHash<CellRef, QString> conflictCells;
        QSet<CellRef> conflictCellsShowingMine;
        // Rows and columns that one side took away while the other changed them, kept until
        // the user decides: marked across, and read out as such.
        QSet<int> conflictRows;
        QSet<int> conflictCols;
    };

    // The inputs an editing session publishes, with its display functions bound to `vm` (which
    // must outlive the grid's use of them).
    static Inputs inputsFrom(const SheetEditVM& vm);

    explicit SheetGridView(QWidget* parent = nullptr);
    ~SheetGridView() override;

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_in; }

    // Widths of the laid-out columns and the number of laid-out rows for a viewport size.
    static QList<double> columnWidths(const SheetData& sheet, bool editable, double viewportW);
    static int gridRowCount(const SheetData& sheet, bool editable, double viewportH, double rowHeight);

    // Pop-overs.
    void requestOverlay(const SheetGridPendingOverlay& request);
    void openOverlay(SheetGridOverlayType type, int row, int col, double width);
    void dismissOverlays();
    bool hasOpenOverlay() const;
    std::optional<CellRef> overlayCell(SheetGridOverlayType type) const;
    QRectF overlayCellFrame() const { return m_overlayFrame; }
    SheetGridPopover* popover() const { return m_popover; }

    // The width that fits a column's texts (first 300 rows), 50 ... 600.
    double autoFitWidth(int col) const;
    // The cell under a viewport point for the fill handle (never none over the headers).
    std::optional<CellRef> cellAtViewportPoint(QPointF p) const;
    // The fill handle's centre in the viewport, when it shows.
    std::optional<QPointF> fillHandleCenter() const;
    std::optional<CellRef> fillTargetCell() const { return m_fillTarget; }
    std::optional<int> resizingCol() const { return m_resizingCol; }
    double resizeProposedW() const { return m_resizeProposedW; }
    SheetInlineCellEditor* inlineEditor() const { return m_editor; }

    int accessibleRows() const override;
    int accessibleCols() const override;
    QString accessibleText(int row, int col) const override;
    bool accessibleSelected(int row, int col) const override;
    void accessibleSelect(int row, int col) override;
    std::optional<CellRef> accessibleCurrentCell() const override { return m_in.selectedCell; }
    void accessibleHeaderPress(Qt::Orientation orientation, int index) override;
    bool accessibleHeaderPressable() const override { return m_in.isEditable; }

Q_SIGNALS:
    void cellTapped(CellRef cell);
    void cellShiftTapped(CellRef cell);
    void cellCmdTapped(CellRef cell);
    void cellDoubleTapped(CellRef cell, double caretX);
    void cellDragStarted(CellRef cell);
    void cellDragChanged(CellRef cell);
    void rowHeaderTapped(int row);
    void colHeaderTapped(int col);
    void colHeaderShiftTapped(int col);
    void colHeaderCmdTapped(int col);
    void checkboxToggled(CellRef cell);
    void colWidthChanged(int col, double width);
    void fillDragEnded(CellRef target);
    void inlineTextEdited(const QString& text);
    void inlineEditCmd(SheetInlineEditCmd cmd);
    void selectChanged(int row, int col, const QString& text);
    void timerStarted(int row, int col);
    void timerStopped(int row, int col);
    void timerChanged(int row, int col, double seconds);
    void dateChanged(int row, int col, const QString& text);
    void overlayDismissed();
    void viewportSizeChanged(double width, double height);

protected:
    void paintCell(QPainter& p, const CellRef& cell, const QRectF& rect) override;
    void paintColHeader(QPainter& p, int col, const QRectF& rect) override;
    void paintOverlay(QPainter& p) override;
    void scrolled() override;
    void viewportResized() override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    enum class Gesture { none, cellPress, dragSelect, resize, fill };

    void relayout();
    static void paintConflictMark(QPainter& p, const QRectF& rect);
    // A cell of a row or column that waits for the user's decision (`acrossRow`: the row does).
    static void paintLineMark(QPainter& p, const QRectF& rect, bool acrossRow);
    SheetGridColumnContext contextOf(int col) const;
    SheetColType typeAt(int row, int col) const;
    int tableRows() const;
    int tableCols() const;
    void dispatchCellTap(const CellRef& cell, Qt::KeyboardModifiers mods);
    void pressAt(QPointF p, Qt::KeyboardModifiers mods);
    // A viewport point seen while the grid stood at `then`, where its content is now: a press
    // can scroll the grid (revealing a partly visible cell), and the rest of its gesture must
    // still mean the content that was pressed. Frozen bands and headers do not scroll.
    QPointF nowFromScroll(QPointF p, QPointF then) const;
    void revealSelection();
    void syncEditor();
    void syncTimerTick();
    void syncPopover();
    std::optional<int> resizeHandleAt(QPointF p) const;
    bool hitsCheckbox(const CellRef& cell, QPointF p) const;
    bool hitsLink(const CellRef& cell, QPointF p) const;
    QRectF popoverPlacement(QSizeF size) const;
    // Lays the open pop-over beside its cell again, at the size it has now.
    void placePopover();
    void closePopoverOf(SheetGridOverlayType type, bool notify);

    Inputs m_in;
    SheetGridCellInputs m_cells;
    SheetGridColumnCache m_columns;
    QSize m_lastViewport;

    Gesture m_gesture = Gesture::none;
    QPointF m_pressPos;
    QPointF m_pressScroll;  // the scroll position when m_pressPos was taken
    std::optional<CellRef> m_dragAnchor;
    std::optional<CellRef> m_lastDrag;
    std::optional<int> m_resizePressCol;  // the handle pressed, until the drag starts
    std::optional<int> m_resizingCol;
    double m_resizeStartW = 0;
    double m_resizeProposedW = 0;
    std::optional<CellRef> m_fillTarget;

    std::optional<CellRef> m_selectCell;
    std::optional<CellRef> m_timerCell;
    std::optional<CellRef> m_dateCell;
    QRectF m_overlayFrame;
    QPointer<SheetGridPopover> m_popover;
    std::optional<SheetGridOverlayType> m_popoverType;

    SheetInlineCellEditor* m_editor = nullptr;
    int m_lastFocusToken = std::numeric_limits<int>::min();
    quint64 m_tickTimer = 0;
};
