/*
 * Shows one tab's archived rows by handing them to the ordinary sheet grid as a made-up single-tab
 * sheet, or shows a placeholder when there are none. The constructor and both setters store their
 * input and then run rebuild(), which picks the page of the stacked layout and gives the grid a
 * complete new set of inputs. Cell texts come from a callback that formats the raw archived
 * values.
 */
#include "Sheets/Grid/SheetArchiveGridView.h"

#include "Sheets/Grid/SheetGridEmptyState.h"
#include "Sheets/Grid/SheetGridView.h"

#include <QStackedLayout>

SheetArchiveGridView::SheetArchiveGridView(SheetMeta meta, std::optional<QList<SheetRow>> archiveData, QWidget* parent)
    : QWidget(parent), m_meta(std::move(meta)), m_rows(std::move(archiveData))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_empty = sheetGridEmptyState({QStringLiteral("\U0001F5C4"), 32, QFont::Light, tr("No archived rows"), 15, 12, 0.3}, this);
    m_grid = new SheetGridView(this);
    m_grid->setAccessibleName(tr("Archived rows"));
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_grid);
    rebuild();
}

void SheetArchiveGridView::setArchive(SheetMeta meta, std::optional<QList<SheetRow>> archiveData)
{
    m_meta = std::move(meta);
    m_rows = std::move(archiveData);
    rebuild();
}

SheetDisplayHelper::DisplayVal SheetArchiveGridView::cellDisplayVal(const SheetMeta& meta, const QList<SheetRow>& rows,
                                                                    int row, int col)
{
    // Rows may differ in length, so the column is checked against its own row; a position outside
    // gives an empty value.
    if (row < 0 || row >= rows.size() || col < 0 || col >= rows[row].size()) return {};
    return SheetFmt::format(rows[row][col].inner(), meta.fmt(col));
}

void SheetArchiveGridView::setMarkedRows(const QSet<int>& rows)
{
    if (rows == m_marked) return;
    m_marked = rows;
    rebuild();
}

void SheetArchiveGridView::rebuild()
{
    // The grid keeps its previous inputs behind the placeholder until the next non-empty rebuild
    // replaces them.
    if (!m_rows || m_rows->isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    SheetTab tab;
    tab.id = QStringLiteral("archive");
    tab.name = QStringLiteral("archive");
    tab.meta = m_meta;
    tab.data = *m_rows;
    SheetGridView::Inputs in;
    in.sheet.tabs = {tab};
    in.isEditable = false;
    in.acceptsOverlays = false;
    in.rowHeight = SheetMeta::defaultRowHeight;
    in.fontSize = SheetMeta::defaultFontSize;
    in.conflictRows = m_marked;
    // Captured by value, so the callback keeps settings and rows that belong together.
    const SheetMeta meta = m_meta;
    const QList<SheetRow> rows = *m_rows;
    in.displayVal = [meta, rows](int r, int c) { return cellDisplayVal(meta, rows, r, c); };
    m_grid->setInputs(std::move(in));
    m_stack->setCurrentWidget(m_grid);
}

bool SheetArchiveGridView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

#include "moc_SheetArchiveGridView.cpp"
