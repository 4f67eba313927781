/*
 * Tells screen readers and other assistive tools about a grid's cells and headers and a pop-over's
 * painted items, which are drawn rather than being widgets. Qt calls the factory at the end when
 * it needs an interface for a grid or pop-over; that interface then makes one for each part on
 * request, registers it with Qt and keeps its id. The parts hold just an index and a guarded
 * pointer, so text, place and state are read live from the widget on every query. The grid's parts
 * are deleted when its generation number changes, the pop-over's with the pop-over's own
 * interface.
 */
#include "Sheets/Grid/SheetGridAccessible.h"

#include "Sheets/Grid/SheetGridCanvas.h"
#include "Sheets/Grid/SheetGridOverlayV.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

namespace {

class GridInterface;

GridInterface* gridInterfaceOf(SheetGridCanvas* grid);

// A part of the grid without an object or children of its own: a cell or a header.
class GridPartInterface : public QAccessibleInterface {
public:
    explicit GridPartInterface(SheetGridCanvas* grid) : m_grid(grid) {}
    // With no object behind it, Qt cannot find this interface by itself; the table registers it
    // and keeps the id.
    QObject* object() const override { return nullptr; }
    // Once the grid is destroyed the guarded pointer is null, and so is the parent.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_grid.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}

protected:
    // Clears itself when the grid is destroyed. Assistive tools may still hold a part at that
    // moment, so isValid() tests this pointer before it asks for the table's size.
    QPointer<SheetGridCanvas> m_grid;
};

// One cell, named by its zero-based row and column. It stores no content, so an edit shows up at
// the next query, and a cell that falls outside a shrunken table turns invalid instead of reading
// past the end.
class CellInterface : public GridPartInterface, public QAccessibleTableCellInterface {
public:
    CellInterface(SheetGridCanvas* grid, int row, int col) : GridPartInterface(grid), m_row(row), m_col(col) {}

    bool isValid() const override
    {
        return m_grid && m_row < m_grid->accessibleRows() && m_col < m_grid->accessibleCols();
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid()) return {};
        if (t == QAccessible::Name || t == QAccessible::Value) return m_grid->accessibleText(m_row, m_col);
        // The description is the cell's address: the column's name followed by the row counted
        // from 1, so row index 4 ends in "5".
        if (t == QAccessible::Description)
            return m_grid->accessibleColumnName(m_col) + QString::number(m_row + 1);
        return {};
    }
    QRect rect() const override
    {
        if (!isValid()) return {};
        // The grid gives the rectangle in viewport coordinates, while assistive tools expect
        // screen coordinates. toAlignedRect() rounds outwards, so the whole cell stays covered.
        const QRect r = m_grid->cellViewportRect({m_row, m_col}).toAlignedRect();
        return QRect(m_grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.focusable = true;
        s.selected = isValid() && m_grid->accessibleSelected(m_row, m_col);
        // Being the current cell is not enough: the grid itself must have keyboard focus. With no
        // current cell the optional is empty and the comparison is false.
        s.focused = isValid() && m_grid->hasFocus() && m_grid->accessibleCurrentCell() == CellRef{m_row, m_col};
        // Matches setText(), which does nothing: cell text cannot be changed through this
        // interface.
        s.readOnly = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast to the exact base is needed because the class has two bases at different
        // addresses, and Qt turns the returned void pointer straight back into the table cell
        // type.
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    bool isSelected() const override { return state().selected; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override { return m_col; }
    int rowIndex() const override { return m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    int m_row;
    int m_col;
};

// A column letter or a row number of the grid. Pressing it does what a click on it does (the
// editor opens the column's settings), so a column's settings are reachable without the mouse;
// a grid that does nothing on a header click offers no press.
class HeaderInterface : public GridPartInterface, public QAccessibleActionInterface {
public:
    HeaderInterface(SheetGridCanvas* grid, Qt::Orientation orientation, int index)
        : GridPartInterface(grid), m_orientation(orientation), m_index(index)
    {
    }

    bool isValid() const override
    {
        // The limit depends on the orientation: a column header is checked against the column
        // count, a row header against the row count.
        return m_grid && m_index < (m_orientation == Qt::Horizontal ? m_grid->accessibleCols() : m_grid->accessibleRows());
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name) return {};
        return m_orientation == Qt::Horizontal ? m_grid->accessibleColumnName(m_index) : QString::number(m_index + 1);
    }
    QRect rect() const override
    {
        if (!isValid()) return {};
        const SheetGridGeometry& g = m_grid->gridGeometry();
        const QPointF s = m_grid->scrollPosition();
        // Column headers move just with horizontal scrolling and row headers just with vertical,
        // so each takes one part of the scroll position.
        const QRect r = (m_orientation == Qt::Horizontal ? g.colHeaderRect(m_index, s.x()) : g.rowHeaderRect(m_index, s.y()))
                            .toAlignedRect();
        return QRect(m_grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override
    {
        return m_orientation == Qt::Horizontal ? QAccessible::ColumnHeader : QAccessible::RowHeader;
    }
    QAccessible::State state() const override { return {}; }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        // The action interface is offered while the header can be pressed, tested anew at each
        // request. actionNames() follows the same test, so the two agree.
        return t == QAccessible::ActionInterface && pressable() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return pressable() ? QStringList{pressAction()} : QStringList{}; }
    void doAction(const QString& name) override
    {
        // Tested again here, because the grid may have changed since the caller asked for the
        // action names.
        if (name == pressAction() && pressable()) m_grid->accessibleHeaderPress(m_orientation, m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    bool pressable() const { return isValid() && m_grid->accessibleHeaderPressable(); }
    Qt::Orientation m_orientation;
    int m_index;
};

// The table: its children are the cells row by row, then the column headers, then the row
// headers. Cell and header interfaces are made when first asked for and dropped when the grid
// shows another table.
class GridInterface : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    // Starts from the grid's present generation, so the first lookup does not count as a change of
    // table.
    explicit GridInterface(SheetGridCanvas* grid) : QAccessibleWidget(grid, QAccessible::Table), m_generation(grid->accessibleGeneration()) {}
    // Works from the stored ids alone and does not touch the grid, which may already be partly
    // destroyed by now.
    ~GridInterface() override { dropCached(); }

    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // Replaces the widget's own child list, so the viewport and scroll bars are not among the
    // children. 3 rows by 4 columns give 12 + 4 + 3 = 19.
    int childCount() const override { return rowCount() * columnCount() + columnCount() + rowCount(); }
    // Splits a flat index into the three runs counted by childCount(), and must stay the inverse
    // of indexOfChild(). With 3 rows and 4 columns, index 5 is the cell at row 1, column 1; index
    // 13 is column header 1; index 17 is row header 1.
    QAccessibleInterface* child(int index) const override
    {
        const int cols = columnCount();
        const int rows = rowCount();
        const int cells = rows * cols;
        if (index < 0 || cols <= 0 || index >= childCount()) return nullptr;
        if (index < cells) return cellAt(index / cols, index % cols);
        if (index < cells + cols) return header(Qt::Horizontal, index - cells);
        return header(Qt::Vertical, index - cells - cols);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child) return -1;
        const int cols = columnCount();
        if (child->role() == QAccessible::Cell) {
            // A cell knows its own place, so its index is worked out without a search: row 2,
            // column 3 of 4 columns is 11. The const_cast is there because Qt's accessor is not
            // const.
            auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
            return cell ? cell->rowIndex() * cols + cell->columnIndex() : -1;
        }
        syncGeneration();
        // Headers are found by searching the cached ones, which is enough because header() caches
        // each one it hands out.
        for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(*it) != child) continue;
            const int index = int(it.key() & 0xffffffffu);
            // The upper half of the key is 0 for a column header and 1 for a row header, and the
            // lower half is the index. Row headers come after all the cells and the column
            // headers.
            return (it.key() >> 32) ? rowCount() * cols + cols + index : rowCount() * cols + index;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point arrives in screen coordinates, but the hit test works in the viewport's.
        // Anything that is neither header nor cell gives null.
        const QPoint local = grid()->viewport()->mapFromGlobal(QPoint(x, y));
        const auto hit = grid()->gridGeometry().hitTest(local, grid()->scrollPosition(), &grid()->merges());
        if (hit.area == SheetGridGeometry::Area::colHeader) return header(Qt::Horizontal, hit.col);
        if (hit.area == SheetGridGeometry::Area::rowHeader) return header(Qt::Vertical, hit.row);
        if (hit.area != SheetGridGeometry::Area::cell) return nullptr;
        return cellAt(hit.row, hit.col);
    }
    QAccessibleInterface* focusChild() const override
    {
        // Without keyboard focus no cell is reported as focused, which agrees with the focused
        // state of the cell itself.
        if (!grid()->hasFocus()) return nullptr;
        const std::optional<CellRef> cell = grid()->accessibleCurrentCell();
        return cell ? cellAt(cell->row, cell->col) : nullptr;
    }

    // The header of a column (horizontal) or a row (vertical), or nothing out of range.
    QAccessibleInterface* header(Qt::Orientation o, int index) const
    {
        if (index < 0 || index >= (o == Qt::Horizontal ? columnCount() : rowCount())) return nullptr;
        // Has to come before the lookup, or an interface made for an earlier table could be
        // returned.
        syncGeneration();
        // Orientation in the upper 32 bits, index in the lower: row header 5 has the key
        // 0x100000005, column header 5 just 5.
        const quint64 key = (quint64(o == Qt::Horizontal ? 0 : 1) << 32) | quint32(index);
        auto it = m_headers.constFind(key);
        if (it != m_headers.constEnd()) return QAccessible::accessibleInterface(*it);
        auto* iface = new HeaderInterface(grid(), o, index);
        // Registering gives the interface to Qt, which owns it from then on. The id is kept so
        // that the same header is returned next time and can be deleted in dropCached().
        m_headers.insert(key, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }

    // Table
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Gives the same interface for the same cell until the cache is dropped, and null outside the
    // table. A pointer from here must not be kept across a change of table, since dropping deletes
    // it.
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return nullptr;
        syncGeneration();
        // Row in the upper half, column in the lower. Cell row 1, column 5 thus has the same key
        // as row header 5, which is why cells and headers need separate hashes.
        const quint64 key = (quint64(row) << 32) | quint32(column);
        auto it = m_cells.constFind(key);
        if (it != m_cells.constEnd()) return QAccessible::accessibleInterface(*it);
        auto* cell = new CellInterface(grid(), row, column);
        m_cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int selectedCellCount() const override { return int(selectedCells().size()); }
    // Asks the grid about every cell, so the cost grows with the whole table, and each selected
    // cell gets a cached interface. selectedCellCount() builds this same list to count it.
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> out;
        for (int r = 0; r < rowCount(); ++r) {
            for (int c = 0; c < columnCount(); ++c) {
                if (grid()->accessibleSelected(r, c)) out << cellAt(r, c);
            }
        }
        return out;
    }
    QString columnDescription(int column) const override { return grid()->accessibleColumnName(column); }
    QString rowDescription(int row) const override { return QString::number(row + 1); }
    int columnCount() const override { return grid()->accessibleCols(); }
    int rowCount() const override { return grid()->accessibleRows(); }
    // Selection is reported cell by cell. From here to unselectColumn(), whole rows and columns
    // are never reported as selected, and requests to select or unselect them are refused with
    // false.
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Qt calls this when a table model change is announced. The cached parts go even if the
    // generation is unchanged, and the new number is stored so that the next lookup does not drop
    // them again.
    void modelChange(QAccessibleTableModelChangeEvent*) override
    {
        dropCached();
        m_generation = grid()->accessibleGeneration();
    }

private:
    // The static cast holds because the constructor accepts nothing but a SheetGridCanvas.
    SheetGridCanvas* grid() const { return static_cast<SheetGridCanvas*>(widget()); }
    // Deletes the interfaces through Qt, their owner, and then forgets the ids. Clearing the
    // hashes alone would leave the interfaces registered.
    void dropCached() const
    {
        for (QAccessible::Id id : std::as_const(m_cells)) QAccessible::deleteAccessibleInterface(id);
        for (QAccessible::Id id : std::as_const(m_headers)) QAccessible::deleteAccessibleInterface(id);
        m_cells.clear();
        m_headers.clear();
    }
    // Interfaces made for another table are dropped before any is handed out.
    void syncGeneration() const
    {
        // Any difference counts, not just a higher number. Code that reads either cache calls this
        // first.
        if (m_generation == grid()->accessibleGeneration()) return;
        dropCached();
        m_generation = grid()->accessibleGeneration();
    }

    // Mutable because Qt's queries are const, yet they fill and drop these caches.
    mutable QHash<quint64, QAccessible::Id> m_cells;
    mutable QHash<quint64, QAccessible::Id> m_headers;
    mutable int m_generation;
};

// Gives null for a null grid and for an interface of another type, so callers have to test the
// result.
GridInterface* gridInterfaceOf(SheetGridCanvas* grid)
{
    return grid ? dynamic_cast<GridInterface*>(QAccessible::queryAccessibleInterface(grid)) : nullptr;
}

// Defined down here because it needs the full GridInterface. The header comes from the table's
// cache, so it is the same interface the table lists as its child; an invalid cell gives an empty
// list.
QList<QAccessibleInterface*> CellInterface::columnHeaderCells() const
{
    GridInterface* table = gridInterfaceOf(m_grid.data());
    QAccessibleInterface* h = table && isValid() ? table->header(Qt::Horizontal, m_col) : nullptr;
    return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
}

QList<QAccessibleInterface*> CellInterface::rowHeaderCells() const
{
    GridInterface* table = gridInterfaceOf(m_grid.data());
    QAccessibleInterface* h = table && isValid() ? table->header(Qt::Vertical, m_row) : nullptr;
    return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
}

// One painted item of a pop-over (an option, a day).
class PopoverItemInterface : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PopoverItemInterface(SheetGridPopover* popover, int index) : m_popover(popover), m_index(index) {}

    // The count is read live, so an item can go and come back: if a calendar's count falls from 31
    // to 30, item 30 is invalid until the count rises again.
    bool isValid() const override { return m_popover && m_index < m_popover->accessibleItemCount(); }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_popover.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? m_popover->accessibleItemName(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!isValid()) return {};
        const QRect r = m_popover->accessibleItemRect(m_index).toAlignedRect();
        // Items are placed in the pop-over's own coordinates, so the mapping goes through the
        // pop-over itself and not through a viewport as in the grid.
        return QRect(m_popover->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        s.selected = isValid() && m_popover->accessibleItemSelected(m_index);
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        // Choosing is left to the pop-over. In the date picker item 0 is day 1, so pressing item
        // 14 selects day 15.
        if (name == pressAction() && isValid()) m_popover->accessibleItemChoose(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<SheetGridPopover> m_popover;
    int m_index;
};

// A pop-over: its child widgets (fields, buttons) first, then its painted items.
class PopoverInterface : public QAccessibleWidget {
public:
    explicit PopoverInterface(SheetGridPopover* popover) : QAccessibleWidget(popover, QAccessible::List) {}
    ~PopoverInterface() override
    {
        // The items are registered with Qt separately and do not go away with this interface, so
        // they are deleted here by id.
        for (QAccessible::Id id : std::as_const(m_items)) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override { return QAccessibleWidget::childCount() + popover()->accessibleItemCount(); }
    // Widgets keep the indexes they have in the base class, and items follow: with 3 child
    // widgets, child 5 is item 2. Items are cached by item number, so the cache stays right if the
    // number of widgets changes.
    QAccessibleInterface* child(int index) const override
    {
        const int widgets = QAccessibleWidget::childCount();
        if (index < widgets) return QAccessibleWidget::child(index);
        const int item = index - widgets;
        if (item >= popover()->accessibleItemCount()) return nullptr;
        auto it = m_items.constFind(item);
        if (it != m_items.constEnd()) return QAccessible::accessibleInterface(*it);
        auto* iface = new PopoverItemInterface(popover(), item);
        m_items.insert(item, QAccessible::registerAccessibleInterface(iface));
        return iface;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Looks among the items handed out so far, then leaves anything else to the base class,
        // which knows the child widgets.
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(*it) == child) return QAccessibleWidget::childCount() + it.key();
        }
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    SheetGridPopover* popover() const { return static_cast<SheetGridPopover*>(widget()); }
    mutable QHash<int, QAccessible::Id> m_items;
};

// Qt tries an object's class name first and then those of its base classes, so a pop-over such as
// SheetCustomDatePicker is served when the search reaches SheetGridPopover. Null lets Qt go on
// looking; a returned interface belongs to Qt.
QAccessibleInterface* gridFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("SheetGridCanvas")) {
        if (auto* grid = qobject_cast<SheetGridCanvas*>(object)) return new GridInterface(grid);
    } else if (className == QLatin1String("SheetGridPopover")) {
        if (auto* popover = qobject_cast<SheetGridPopover*>(object)) return new PopoverInterface(popover);
    }
    return nullptr;
}

}  // namespace

namespace SheetGridAccessible {

void install()
{
    // The static initialiser runs once, so repeated calls do nothing more. The first call should
    // come before any grid or pop-over is queried, because Qt keeps the interface it first made
    // for an object.
    static const bool installed = [] {
        QAccessible::installFactory(&gridFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace SheetGridAccessible
