/*
 * Keeps one layout, the geometry plus the merges, and derives the scroll ranges, the painted
 * picture and the accessible table from it. A subclass hands over a new layout through
 * applyLayout, which sets the ranges, publishes the offsets and schedules a repaint. The scroll
 * bars hold the position, and a change of their values comes back through scrollContentsBy.
 * paintEvent asks the geometry for the visible rows and columns, paints four clipped bands of
 * cells, then the headers, and leaves a cell's look to paintCell. Announcements compare generation
 * numbers, so a queued one can tell whether the present table was already announced.
 */
#include "Sheets/Grid/SheetGridCanvas.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/Grid/SheetCellCopy.h"
#include "Sheets/Grid/SheetGridAccessible.h"
#include "Sheets/Grid/SheetGridCells.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Platform/KeyMap.h"
#include "Tabs/ScrollOffsetReader.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

SheetGridCanvas::SheetGridCanvas(QWidget* parent) : QAbstractScrollArea(parent), m_scrollState(new SheetGridScrollState(this))
{
    SheetGridAccessible::install();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt no longer erases the viewport before a paint, so paintEvent has to cover every pixel
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without this, mouse moves arrive only while a button is held.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

SheetGridCanvas::~SheetGridCanvas() = default;

QPointF SheetGridCanvas::scrollPosition() const
{
    return {double(horizontalScrollBar()->value()), double(verticalScrollBar()->value())};
}

void SheetGridCanvas::setScrollPosition(QPointF pos)
{
    // Clamping uses the layout last applied, so a position meant for a new sheet has to be set
    // after applyLayout. The bars hold whole pixels: 10.6 becomes 11.
    const QPointF c = m_geo.clampScroll(pos, viewport()->size());
    horizontalScrollBar()->setValue(int(std::lround(c.x())));
    verticalScrollBar()->setValue(int(std::lround(c.y())));
}

void SheetGridCanvas::setViewportMemory(const std::optional<DetailViewportKey>& key, const QString& slot)
{
    // The editor hands the same place over with every refresh, many times a keystroke: readers
    // that already follow it stay, rather than being rebuilt and reading the stored position back.
    if (key == m_memoryKey && slot == m_memorySlot && (!key || (m_vReader && m_hReader))) return;
    // Another item's place: the grid shows another sheet, whose cells are other cells even where
    // its tab has the id and the size of the one before.
    if (m_memoryKey && key != m_memoryKey) resetAccessibleTable();
    m_memoryKey = key;
    m_memorySlot = slot;
    // Deleting a reader also clears its QPointer. With no key both therefore stay null, which is
    // why the early return above asks for live readers only when there is a key.
    delete m_vReader;
    delete m_hReader;
    if (!key) return;
    m_vReader = new ScrollOffsetReader(ScrollOffsetReader::Axis::vertical, key, slot + QStringLiteral("-vertical"), {},
                                       viewport());
    m_hReader = new ScrollOffsetReader(ScrollOffsetReader::Axis::horizontal, key, slot + QStringLiteral("-horizontal"),
                                       {}, viewport());
}

QRectF SheetGridCanvas::cellViewportRect(const CellRef& cell) const
{
    const QPointF s = scrollPosition();
    // A cell with a span gets the rectangle of the whole merge; a cell without one gets just its
    // own.
    if (const auto span = m_merges.span(cell)) return m_geo.spanRect(cell, span->first, span->second, s);
    return m_geo.cellRect(cell, s);
}

QString SheetGridCanvas::accessibleColumnName(int col) const
{
    return FormulaEngine::colLetters(col);
}

void SheetGridCanvas::accessibleSelect(int, int) {}

void SheetGridCanvas::accessibleHeaderPress(Qt::Orientation, int) {}

void SheetGridCanvas::applyLayout(const SheetGridGeometry& geo, const SheetMergeMap& merges)
{
    // Geometry and merges are replaced before updateScrollBars, which computes the ranges from
    // m_geo and may trigger scrolled() while doing so.
    m_geo = geo;
    m_merges = merges;
    updateScrollBars();
    viewport()->update();
    // The counts come from the subclass, so its data must already be the new one when it calls
    // applyLayout. The first layout only records them (the width starts at -1); a later change,
    // say from 10 to 11 rows, resets the table.
    const QSize dims(accessibleCols(), accessibleRows());
    if (dims != m_accessibleDims) {
        const bool first = m_accessibleDims.width() < 0;
        m_accessibleDims = dims;
        if (!first) resetAccessibleTable();
    }
}

void SheetGridCanvas::resetAccessibleTable()
{
    // The number goes up before the event, so a client that queries the grid while handling it
    // already sees the new one. m_announcedGeneration now lags behind, which is what lets
    // announceLater(false) speak.
    ++m_accessibleGeneration;
    QAccessibleTableModelChangeEvent ev(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&ev);
    // The cell a screen reader stood on is gone with the old table: once the new one is laid
    // out, its current cell is announced, unless a move of the selection did that already.
    announceLater(false);
}

void SheetGridCanvas::announceLater(bool evenIfAnnounced)
{
    if (!QAccessible::isActive()) return;
    // Focus and generation are checked when the call runs, not when it is queued. After two resets
    // in a row, generation 3 to 5, the first call announces and records 5, and the second finds
    // nothing left to say. Passing this as context drops the call if the grid is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, evenIfAnnounced] {
            if (hasFocus() && (evenIfAnnounced || m_announcedGeneration != m_accessibleGeneration)) announceCurrentCell();
        },
        Qt::QueuedConnection);
}

void SheetGridCanvas::announceCurrentCell()
{
    const std::optional<CellRef> cell = accessibleCurrentCell();
    // A current cell outside the accessible rows and columns, for example on padding, has no child
    // index and is treated like no cell.
    if (!cell || cell->row < 0 || cell->col < 0 || cell->row >= accessibleRows() || cell->col >= accessibleCols()) {
        // No cell is current: the focus is on the table itself.
        if (!hasFocus()) return;
        QAccessibleEvent focus(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
        m_announcedGeneration = m_accessibleGeneration;
        return;
    }
    // Cells are the table's first children, row by row.
    const int child = cell->row * accessibleCols() + cell->col;
    // With 5 columns, row 2 and column 3 give child 13. The selection event goes out even without
    // keyboard focus; the focus event and the recorded generation need it.
    QAccessibleEvent selection(this, QAccessible::Selection);
    selection.setChild(child);
    QAccessible::updateAccessibility(&selection);
    if (!hasFocus()) return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    focus.setChild(child);
    QAccessible::updateAccessibility(&focus);
    m_announcedGeneration = m_accessibleGeneration;
}

void SheetGridCanvas::announceSelectionChanged()
{
    QAccessibleEvent within(this, QAccessible::SelectionWithin);
    QAccessible::updateAccessibility(&within);
}

void SheetGridCanvas::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // Qt announces the grid itself as focused once this handler has returned: the cell goes
    // after it, or a screen reader would settle on the table and never say the cell.
    if (accessibleCurrentCell()) announceLater(true);
}

void SheetGridCanvas::updateScrollBars()
{
    const QSize vp = viewport()->size();
    const QPointF m = m_geo.maxScroll(vp);
    // Rounding up keeps the last fraction of a pixel reachable: a maximum of 100.4 gives 101.
    horizontalScrollBar()->setRange(0, int(std::ceil(m.x())));
    verticalScrollBar()->setRange(0, int(std::ceil(m.y())));
    // A page is only the part that scrolls, without headers and frozen cells: 800 wide with 50
    // pinned steps by 750. It stays at least 1 when the pinned part fills the viewport.
    horizontalScrollBar()->setPageStep(std::max(1, int(vp.width() - m_geo.scrollLeft())));
    verticalScrollBar()->setPageStep(std::max(1, int(vp.height() - m_geo.frozenBottom())));
    publishOffsets();
}

void SheetGridCanvas::publishOffsets()
{
    const QPointF s = scrollPosition();
    // Offsets are published negated: 120 pixels scrolled down is -120.
    m_scrollState->setHorizontalOffset(-s.x());
    m_scrollState->setVerticalOffset(-s.y());
}

void SheetGridCanvas::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    updateScrollBars();
    viewportResized();
}

void SheetGridCanvas::scrollContentsBy(int, int)
{
    publishOffsets();
    // The deltas go unused because the pinned parts stay put while the rest moves, so the whole
    // viewport is repainted rather than shifted.
    viewport()->update();
    scrolled();
}

void SheetGridCanvas::keyPressEvent(QKeyEvent* e)
{
    if (SheetCellCopy::isCopyKey(*e)) {
        const QString text = copyText();
        // An empty but non-null text is still copied; only a null one is skipped. Either way the
        // key is used up here and does not reach the base class.
        if (!text.isNull()) SheetCellCopy::copyConcealed(text);
        e->accept();
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void SheetGridCanvas::paintBand(QPainter& p, std::pair<int, int> rows, std::pair<int, int> cols, const QRectF& clip)
{
    if (clip.isEmpty()) return;
    p.save();
    p.setClipRect(clip);
    p.fillRect(clip, SheetGridLook::surface(palette()));
    const QPointF s = scrollPosition();
    // A merge is painted whole at the first of its cells met, even if its anchor is scrolled out:
    // with rows visible from 4, a merge anchored at row 2 is drawn from row 4's cell and the clip
    // cuts it. The set lasts for one band, so a merge crossing the frozen edge is painted once in
    // each band.
    QSet<CellRef> anchorsDone;
    const bool anyMerges = !m_merges._spans.isEmpty();
    for (int r = rows.first; r < rows.second; ++r) {
        for (int c = cols.first; c < cols.second; ++c) {
            const CellRef cell{r, c};
            if (anyMerges) {
                CellRef anchor = cell;
                if (const std::optional<CellRef> a = m_merges.coveredBy(cell)) anchor = *a;
                if (const auto span = m_merges.span(anchor)) {
                    if (anchorsDone.contains(anchor)) continue;
                    anchorsDone.insert(anchor);
                    paintCell(p, anchor, m_geo.spanRect(anchor, span->first, span->second, s));
                    continue;
                }
                if (anchor != cell) continue;  // covered by a broken merge: leave the surface
            }
            paintCell(p, cell, m_geo.cellRect(cell, s));
        }
    }
    p.restore();
}

void SheetGridCanvas::paintColHeader(QPainter& p, int col, const QRectF& rect)
{
    paintSheetHeader(p, rect, FormulaEngine::colLetters(col), palette(), false, true);
}

void SheetGridCanvas::paintRowHeader(QPainter& p, int row, const QRectF& rect)
{
    paintSheetHeader(p, rect, QString::number(row + 1), palette());
}

void SheetGridCanvas::paintCorner(QPainter& p, const QRectF& rect)
{
    paintSheetHeader(p, rect, QString(), palette());
}

void SheetGridCanvas::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const QPalette& pal = palette();
    const QSizeF vp = viewport()->size();
    p.fillRect(QRectF(QPointF(0, 0), vp), pal.color(QPalette::Base));
    const QPointF s = scrollPosition();
    const double left = m_geo.scrollLeft();
    const double top = m_geo.frozenBottom();
    const double hh = m_geo.colHeaderH();
    const double rw = m_geo.rowHeaderW();
    const QSizeF content = m_geo.contentSize();
    // The bands end where the content does: width 600 scrolled by 100 in an 800 viewport gives
    // 500, and the base colour shows beyond it.
    const double right = std::min(vp.width(), content.width() - s.x());
    const double bottom = std::min(vp.height(), content.height() - s.y());
    const int F = m_geo.frozenRows();
    const int C = m_geo.frozenCols();
    const std::pair<int, int> rows = m_geo.visibleRows(s.y(), vp.height());
    const std::pair<int, int> cols = m_geo.visibleCols(s.x(), vp.width());

    // Cells: the scrolling area, then the frozen columns, the frozen rows and their corner.
    paintBand(p, rows, cols, QRectF(QPointF(left, top), QPointF(right, bottom)));
    paintBand(p, rows, {0, C}, QRectF(QPointF(rw, top), QPointF(std::min(left, right), bottom)));
    paintBand(p, {0, F}, cols, QRectF(QPointF(left, hh), QPointF(right, std::min(top, bottom))));
    paintBand(p, {0, F}, {0, C}, QRectF(QPointF(rw, hh), QPointF(std::min(left, right), std::min(top, bottom))));

    // Shadow under the pinned band while rows scroll beneath it.
    if (m_scrollState->isScrolledDown()) {
        QLinearGradient g(0, top, 0, top + 3);
        g.setColorAt(0, QColor(0, 0, 0, 40));
        g.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(QRectF(rw, top, right - rw, 3), g);
    }

    // Letter row: scrolling letters, then the frozen ones.
    p.save();
    // Each setClipRect replaces the one before. Without them, a half-scrolled letter or number
    // would run over the frozen ones.
    p.setClipRect(QRectF(QPointF(left, 0), QPointF(right, hh)));
    for (int c = cols.first; c < cols.second; ++c) paintColHeader(p, c, m_geo.colHeaderRect(c, s.x()));
    p.setClipRect(QRectF(QPointF(rw, 0), QPointF(std::min(left, right), hh)));
    for (int c = 0; c < C; ++c) paintColHeader(p, c, m_geo.colHeaderRect(c, s.x()));
    // Row numbers: scrolling rows, then the frozen ones.
    p.setClipRect(QRectF(QPointF(0, top), QPointF(rw, bottom)));
    for (int r = rows.first; r < rows.second; ++r) paintRowHeader(p, r, m_geo.rowHeaderRect(r, s.y()));
    p.setClipRect(QRectF(QPointF(0, hh), QPointF(rw, std::min(top, bottom))));
    for (int r = 0; r < F; ++r) paintRowHeader(p, r, m_geo.rowHeaderRect(r, s.y()));
    p.restore();
    // Painted after the restore, because the last header clip would cut the corner away.
    paintCorner(p, QRectF(0, 0, rw, hh));
    paintOverlay(p);
}

SheetTapKind sheetTapKind(Qt::KeyboardModifiers mods)
{
    if (mods & KeyMap::platformModifiers(KeyMap::Command)) return SheetTapKind::cmd;
    if (mods & Qt::ShiftModifier) return SheetTapKind::shift;
    // A modifier that is neither, such as Alt alone, counts as a plain click.
    return SheetTapKind::plain;
}

#include "moc_SheetGridCanvas.cpp"
