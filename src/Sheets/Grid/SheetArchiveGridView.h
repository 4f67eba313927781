#pragma once

// The archived rows of one sheet tab, read-only: the screens show it in place of their grid
// while the archive is on. Create it with the tab's settings and its archive (absent when it
// never archived a row) and call setArchive() again when they change. It shows "No archived
// rows" when there are none, otherwise the display-only grid with every archived cell formatted
// by its column's format (no formulas evaluated, no header rows kept raw), rows 36 high at font
// size 13 whatever the tab says. It has no selection and reports nothing.

#include "Sheets/Grid/SheetGridCells.h"
#include "Sheets/SheetModel.h"

#include <QSet>
#include <QWidget>

#include <optional>

class QStackedLayout;
class SheetGridView;

class SheetArchiveGridView : public QWidget {
    Q_OBJECT
public:
    SheetArchiveGridView(SheetMeta meta, std::optional<QList<SheetRow>> archiveData, QWidget* parent = nullptr);

    void setArchive(SheetMeta meta, std::optional<QList<SheetRow>> archiveData);
    // The archived rows that wait for the user's decision, marked as the grid marks such rows.
    void setMarkedRows(const QSet<int>& rows);

    static SheetDisplayHelper::DisplayVal cellDisplayVal(const SheetMeta& meta, const QList<SheetRow>& rows, int row, int col);

    bool showsEmptyState() const;
    SheetGridView* grid() const { return m_grid; }

private:
    void rebuild();

    SheetMeta m_meta;
    std::optional<QList<SheetRow>> m_rows;
    QSet<int> m_marked;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    SheetGridView* m_grid = nullptr;
};
