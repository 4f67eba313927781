/*
 * Compares the active tabs of two sheet versions cell by cell and paints the result as a coloured
 * grid. Setting the versions computes a rectangular table of differences, has the inner grid lay
 * itself out from it, and then shows either the grid or a "No changes" page. The grid keeps no
 * copy of the table: painting, copying and accessible texts look cells up in the owner's result,
 * so that result must be replaced before the grid reloads. Its own state is the one focused cell,
 * which a click sets or clears.
 */
#include "Sheets/Grid/SheetRevisionDiffV.h"

#include "Sheets/Grid/SheetGridCells.h"
#include "Sheets/Grid/SheetGridEmptyState.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/SheetFmt.h"
#include "Tabs/DetailScrollBridge.h"
#include "Tabs/TabLook.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>

using namespace SheetGridLook;

namespace {

// Rows may be shorter than the column count, so the row's own size is tested too. A cell outside
// the tab and an empty cell both give an empty string, which makes them equal in the comparison.
// Negative indices are not tested; callers count from 0.
QString cellTextOf(const SheetTab& tab, int row, int col)
{
    if (row >= tab.data.size() || col >= tab.meta.cols || col >= tab.data[row].size()) return QString();
    const SheetCellVal& inner = tab.data[row][col].inner();
    if (inner.isEmpty()) return QString();
    // Formatted with the column format of its own tab, so a changed format can show as a modified
    // cell although the stored value is the same.
    return SheetFmt::format(inner, tab.meta.fmt(col)).text;
}

}  // namespace

// The tab sizes do not count: added rows or columns that are blank leave this false.
bool SheetRevisionDiffV::Result::hasChanges() const
{
    for (const auto& row : rows) {
        for (const CellDiff& d : row) {
            if (d.type != CellDiffType::equal) return true;
        }
    }
    return false;
}

// Cells are matched by position, with no search for moved rows. If old rows a, b become x, a, b,
// the result is a changed to x, b changed to a, and b inserted.
SheetRevisionDiffV::Result SheetRevisionDiffV::computeDiff(const std::optional<SheetData>& oldSheet,
                                                           const SheetData& newSheet)
{
    const SheetTab& nt = newSheet.activeTab();
    const SheetTab* ot = oldSheet ? &oldSheet->activeTab() : nullptr;
    Result res;
    // The larger size of either version wins, so removed rows and columns still have a place in
    // the grid.
    res.maxRows = std::max(int(nt.data.size()), ot ? int(ot->data.size()) : 0);
    res.maxCols = std::max(std::max(nt.meta.cols, 0), ot ? std::max(ot->meta.cols, 0) : 0);
    if (res.maxRows == 0) return res;
    res.rows.reserve(res.maxRows);
    for (int r = 0; r < res.maxRows; ++r) {
        QList<CellDiff> row;
        row.reserve(res.maxCols);
        // Each row gets maxCols entries, whatever the length of the data row, so the table is a
        // full rectangle.
        for (int c = 0; c < res.maxCols; ++c) {
            CellDiff d;
            d.newText = cellTextOf(nt, r, c);
            if (ot) {
                d.oldText = cellTextOf(*ot, r, c);
                // Tested first, so two empty texts count as equal; after it at least one side has
                // text, which leaves insert as the last case.
                if (d.oldText == d.newText) d.type = CellDiffType::equal;
                else if (!d.oldText.isEmpty() && !d.newText.isEmpty()) d.type = CellDiffType::modify;
                else if (!d.oldText.isEmpty()) d.type = CellDiffType::remove;
                else d.type = CellDiffType::insert;
            } else {
                // With no old version, each cell with text is an insertion and a blank one is
                // unchanged.
                d.type = d.newText.isEmpty() ? CellDiffType::equal : CellDiffType::insert;
            }
            row.append(d);
        }
        res.rows.append(row);
    }
    return res;
}

// The stored width counts just when it is finite, and cellMinW is the lower limit. A column that
// exists only in the old version usually has no width here and gets the minimum.
double SheetRevisionDiffV::columnWidth(const SheetData& newSheet, int col)
{
    const QList<double>& w = newSheet.activeTab().meta.colW;
    if (col >= 0 && col < w.size() && std::isfinite(w[col])) return std::max(cellMinW, w[col]);
    return cellMinW;
}

// The painted grid of the comparison.
class SheetRevisionDiffV::Grid : public SheetGridCanvas {
public:
    explicit Grid(SheetRevisionDiffV* owner) : SheetGridCanvas(owner), m_owner(owner)
    {
        setAccessibleName(SheetRevisionDiffV::tr("Spreadsheet changes"));
    }

    // Reads the owner's result and new sheet, so both must be up to date before the call.
    void reload()
    {
        SheetGridGeometry::Setup s;
        for (int c = 0; c < m_owner->m_result.maxCols; ++c) s.colWidths.append(columnWidth(m_owner->m_new, c));
        s.rows = m_owner->m_result.maxRows;
        s.rowHeight = cellH;
        s.rowHeaderW = rowHeaderW;
        s.colHeaderH = colHeaderH;
        // A smaller table may no longer hold the focused cell: focus on row 7 is dropped when 5
        // rows remain, while one still inside stays.
        if (m_focus && (m_focus->row >= s.rows || m_focus->col >= s.colWidths.size())) m_focus.reset();
        // The merge map is empty, so each cell is drawn on its own, even where the sheet merges
        // cells.
        applyLayout(SheetGridGeometry(s), SheetMergeMap{});
    }

    // Null means outside the table, which callers must test for. The pointer leads into the
    // owner's result and is valid just until the next rebuild.
    const CellDiff* diffAt(int row, int col) const
    {
        const Result& r = m_owner->m_result;
        if (row < 0 || row >= r.rows.size() || col < 0 || col >= r.rows[row].size()) return nullptr;
        return &r.rows[row][col];
    }

    // Copies the focused cell alone. A modified cell gives the old text, a line break and the new
    // text; a removed one gives the old text, since its new text is empty.
    QString copyText() const override
    {
        if (!m_focus) return QString();
        const CellDiff* d = diffAt(m_focus->row, m_focus->col);
        if (!d) return QString();
        switch (d->type) {
        case CellDiffType::remove: return d->oldText;
        case CellDiffType::modify: return d->oldText + QLatin1Char('\n') + d->newText;
        default: return d->newText;
        }
    }

    int accessibleRows() const override { return m_owner->m_result.maxRows; }
    int accessibleCols() const override { return m_owner->m_result.maxCols; }
    QString accessibleText(int row, int col) const override
    {
        const CellDiff* d = diffAt(row, col);
        if (!d) return {};
        switch (d->type) {
        case CellDiffType::equal: return d->newText;
        case CellDiffType::insert: return SheetRevisionDiffV::tr("Added: %1").arg(d->newText);
        case CellDiffType::remove: return SheetRevisionDiffV::tr("Removed: %1").arg(d->oldText);
        case CellDiffType::modify: return SheetRevisionDiffV::tr("Changed from %1 to %2").arg(d->oldText, d->newText);
        }
        return {};
    }
    bool accessibleSelected(int row, int col) const override { return m_focus == CellRef{row, col}; }

protected:
    QColor separator() const { return palette().color(QPalette::Mid); }
    QColor secondary() const { return withAlpha(palette().color(QPalette::WindowText), 0.55); }

    void paintHeaderCell(QPainter& p, const QRectF& r, const QString& text)
    {
        p.fillRect(r, palette().color(QPalette::Button));
        p.setPen(QPen(separator(), 0.5));
        p.drawRect(r);
        p.setFont(SheetGridLook::font(11, QFont::Medium));
        p.setPen(secondary());
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text);
    }
    void paintColHeader(QPainter& p, int col, const QRectF& r) override
    {
        paintHeaderCell(p, r, FormulaEngine::colLetters(col));
    }
    void paintRowHeader(QPainter& p, int row, const QRectF& r) override
    {
        paintHeaderCell(p, r, QString::number(row + 1));
    }
    void paintCorner(QPainter& p, const QRectF& r) override { p.fillRect(r, palette().color(QPalette::Base)); }

    void paintCell(QPainter& p, const CellRef& cell, const QRectF& r) override
    {
        const QPalette& pal = palette();
        const CellDiff* d = diffAt(cell.row, cell.col);
        // The base fill comes before the lookup, so a cell without an entry is still cleared.
        p.fillRect(r, pal.color(QPalette::Base));
        if (!d) return;
        QColor tint;
        switch (d->type) {
        case CellDiffType::insert: tint = green(pal); break;
        case CellDiffType::remove: tint = red(pal); break;
        case CellDiffType::modify: tint = orange(pal); break;
        case CellDiffType::equal: break;
        }
        // An opaque mix with a little of the tint, because the contrast of the text colours below
        // is worked out against this exact colour.
        const QColor behind = tint.isValid() ? TabLook::blend(pal.color(QPalette::Base), tint, 0.08) : pal.color(QPalette::Base);
        if (tint.isValid()) p.fillRect(r, behind);
        // The bright system green and red read at about 2:1 on a light cell: deepened there (and
        // lightened on a dark one) until the small text reads at 4.5:1.
        const QColor added = TabLook::readableInk(green(pal), {behind}, 4.5);
        const QColor removed = TabLook::readableInk(red(pal), {behind}, 4.5);
        const QRectF box = r.adjusted(4, 0, -4, 0);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        QFont f = SheetGridLook::font(12);
        switch (d->type) {
        case CellDiffType::equal:
            p.setFont(f);
            p.setPen(pal.color(QPalette::Text));
            p.drawText(box, flags, d->newText);
            break;
        case CellDiffType::insert:
            p.setFont(f);
            p.setPen(added);
            p.drawText(box, flags, d->newText);
            break;
        case CellDiffType::remove:
            f.setStrikeOut(true);
            p.setFont(f);
            p.setPen(removed);
            p.drawText(box, flags, d->oldText);
            break;
        case CellDiffType::modify: {
            QFont small = SheetGridLook::font(10);
            const double lineH = QFontMetricsF(small).height();
            // Centres two lines with a gap of 1. With line height 13 and the centre at y 20 the
            // block is 27 high: the old text starts at 6.5 and the new one at 20.5.
            const double top = box.center().y() - (2 * lineH + 1) / 2;
            small.setStrikeOut(true);
            p.setFont(small);
            p.setPen(removed);
            p.drawText(QRectF(box.left(), top, box.width(), lineH), flags, d->oldText);
            small.setStrikeOut(false);
            // The painter holds its own copy of the font, so switching off the strike-out has no
            // effect until the font is set again.
            p.setFont(small);
            p.setPen(added);
            p.drawText(QRectF(box.left(), top + lineH + 1, box.width(), lineH), flags, d->newText);
            break;
        }
        }
        p.setPen(QPen(separator(), 0.5));
        // Without this a brush left in the painter would fill the rectangle over the text.
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
        if (m_focus == cell) {
            p.setPen(QPen(accent(pal), 2));
            // A pen 2 wide reaches 1 to each side of its line, so the inset of 1 keeps the focus
            // frame inside the cell.
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
    }

    // Any button moves the focus, and a click on a header or beside the cells clears it. The
    // announcement is skipped when the same cell is clicked again.
    void mousePressEvent(QMouseEvent* e) override
    {
        setFocus(Qt::MouseFocusReason);
        const auto hit = gridGeometry().hitTest(e->position(), scrollPosition());
        const std::optional<CellRef> before = m_focus;
        if (hit.area == SheetGridGeometry::Area::cell) m_focus = CellRef{hit.row, hit.col};
        else m_focus.reset();
        viewport()->update();
        if (m_focus != before) announceCurrentCell();
    }
    std::optional<CellRef> accessibleCurrentCell() const override { return m_focus; }

private:
    SheetRevisionDiffV* m_owner;
    std::optional<CellRef> m_focus;
};

SheetRevisionDiffV::SheetRevisionDiffV(std::optional<SheetData> oldSheet, SheetData newSheet, PaneId pane,
                                       QString detailTabId, QWidget* parent)
    : QWidget(parent), m_old(std::move(oldSheet)), m_new(std::move(newSheet)), m_pane(pane), m_tabId(std::move(detailTabId))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_empty = sheetGridEmptyState({QStringLiteral("\u2713"), 24, QFont::Normal, tr("No changes"), 13, 8, 0.55}, this);

    m_grid = new Grid(this);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_grid);
    // Without a tab id there is no key to remember a scroll position under, so no bridge is made.
    if (!m_tabId.isEmpty())
        m_bridge = new DetailScrollBridge(m_tabId, m_pane, QStringLiteral("revision-sheet-diff"), true, m_grid->viewport());
    // Comes last, because it uses the stack and both of its pages.
    rebuild();
}

void SheetRevisionDiffV::setVersions(std::optional<SheetData> oldSheet, SheetData newSheet)
{
    m_old = std::move(oldSheet);
    m_new = std::move(newSheet);
    rebuild();
}

// The order matters: the grid reads the result when it reloads, and the page is chosen from that
// same result. The grid is laid out even when the empty page is shown, so its row and column
// counts match the result.
void SheetRevisionDiffV::rebuild()
{
    m_result = computeDiff(m_old, m_new);
    m_grid->reload();
    m_stack->setCurrentWidget(m_result.hasChanges() ? static_cast<QWidget*>(m_grid) : m_empty);
}

// Reads the page actually shown, so it reflects the last rebuild.
bool SheetRevisionDiffV::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

SheetGridCanvas* SheetRevisionDiffV::grid() const
{
    return m_grid;
}

#include "moc_SheetRevisionDiffV.cpp"
