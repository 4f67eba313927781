#pragma once

// The one painted scroll area under every sheet grid: it lays the cells out with
// SheetGridGeometry, paints the letter row and row numbers pinned, the frozen rows and columns
// in place and everything else scrolling under them, remembers the scroll position in the
// detail viewport store, publishes the offsets through its SheetGridScrollState, and exposes
// its cells to assistive technology as a table. The grids on top say what a cell looks like and
// what a click means.

#include "Sheets/Grid/SheetGridGeometry.h"
#include "Sheets/Grid/SheetGridScrollState.h"
#include "Sheets/SheetMergeMap.h"
#include "Tabs/DetailViewportStore.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <optional>

class ScrollOffsetReader;

class SheetGridCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit SheetGridCanvas(QWidget* parent = nullptr);
    ~SheetGridCanvas() override;

    SheetGridScrollState* scrollState() const { return m_scrollState; }
    const SheetGridGeometry& gridGeometry() const { return m_geo; }
    const SheetMergeMap& merges() const { return m_merges; }

    // Distance scrolled right and down.
    QPointF scrollPosition() const;
    void setScrollPosition(QPointF pos);

    // Remembers the scroll position under (key, slot + "-vertical"/"-horizontal") and returns
    // to a remembered one; no key remembers nothing.
    void setViewportMemory(const std::optional<DetailViewportKey>& key, const QString& slot);

    // The cell's rectangle in viewport coordinates (merges spanned), for tests and pop-overs.
    QRectF cellViewportRect(const CellRef& cell) const;

    // The table assistive technology reads: rows and columns of the sheet (not padding), a
    // cell's text and whether it is selected.
    virtual int accessibleRows() const = 0;
    virtual int accessibleCols() const = 0;
    virtual QString accessibleText(int row, int col) const = 0;
    virtual bool accessibleSelected(int row, int col) const = 0;
    virtual QString accessibleColumnName(int col) const;
    // Moves focus-selection to a cell from assistive technology (nothing by default).
    virtual void accessibleSelect(int row, int col);
    // The cell the keyboard is on (the selection's anchor), reported as the table's focused cell.
    virtual std::optional<CellRef> accessibleCurrentCell() const { return std::nullopt; }
    // A column or row header pressed from assistive technology, as a click on it (nothing by
    // default). The headers offer the press only where the grid acts on it.
    virtual void accessibleHeaderPress(Qt::Orientation orientation, int index);
    virtual bool accessibleHeaderPressable() const { return false; }
    // Changes whenever the table behind the grid is another one (another tab, other dimensions):
    // the cell interfaces handed out before describe nothing any more.
    int accessibleGeneration() const { return m_accessibleGeneration; }
    // What the copy keys hand to the concealed copy (a null text: nothing).
    virtual QString copyText() const { return QString(); }

protected:
    // Takes a new layout (and merges) and updates the scroll range; keeps the scroll position
    // where the new content allows it.
    void applyLayout(const SheetGridGeometry& geo, const SheetMergeMap& merges);

    virtual void paintCell(QPainter& p, const CellRef& cell, const QRectF& rect) = 0;
    virtual void paintColHeader(QPainter& p, int col, const QRectF& rect);
    virtual void paintRowHeader(QPainter& p, int row, const QRectF& rect);
    virtual void paintCorner(QPainter& p, const QRectF& rect);
    // Drawn last, over everything (fill handle, resize guide).
    virtual void paintOverlay(QPainter& p) { Q_UNUSED(p); }
    // After each scroll position change (offsets already published).
    virtual void scrolled() {}
    virtual void viewportResized() {}

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;

    // Tells assistive technology that the current cell moved (selection, and focus while the
    // grid has it), so a screen reader follows the arrows; with no current cell, the focus is on
    // the table.
    void announceCurrentCell();
    // Tells assistive technology that the selected cells changed around the same current cell
    // (a range stretched with Shift): the table's selection is read again, the focus stays.
    void announceSelectionChanged();
    // Tells assistive technology that the table is another one; cached cells are dropped.
    void resetAccessibleTable();

private:
    // Announces the current cell (while the grid has the focus) once the events under way are
    // through; unless `evenIfAnnounced`, not when a cell of the current table was announced.
    void announceLater(bool evenIfAnnounced);
    void updateScrollBars();
    void publishOffsets();
    void paintBand(QPainter& p, std::pair<int, int> rows, std::pair<int, int> cols, const QRectF& clip);

    SheetGridGeometry m_geo;
    SheetMergeMap m_merges;
    SheetGridScrollState* m_scrollState;
    QPointer<ScrollOffsetReader> m_vReader;
    QPointer<ScrollOffsetReader> m_hReader;
    // Where the readers above remember the position.
    std::optional<DetailViewportKey> m_memoryKey;
    QString m_memorySlot;
    int m_accessibleGeneration = 0;
    int m_announcedGeneration = -1;  // the table whose cell was last announced as focused
    QSize m_accessibleDims{-1, -1};  // columns x rows last laid out
};

// Which click a modifier state makes: Command (Ctrl here) wins over Shift.
enum class SheetTapKind { plain, shift, cmd };
SheetTapKind sheetTapKind(Qt::KeyboardModifiers mods);
