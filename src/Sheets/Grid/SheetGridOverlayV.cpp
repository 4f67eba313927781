/*
 * Draws the pop-overs shown over grid cells and routes application keys to them. Showing a
 * pop-over installs it as a filter on qApp; a key press then goes through eventFilter to the
 * subclass's handleKey, and hiding or destroying it removes the filter. The select list turns a
 * row picked by key, mouse or accessibility call into the selected signal through choose, and
 * leaves closing itself to the receiver of its signals.
 */
#include "Sheets/Grid/SheetGridOverlayV.h"

#include "Platform/EventTarget.h"
#include "Sheets/Grid/SheetGridAccessible.h"
#include "Sheets/Grid/SheetGridCells.h"
#include "Sheets/Grid/SheetGridLook.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

using namespace SheetGridLook;

SheetGridPopover::SheetGridPopover(QWidget* parent) : QFrame(parent)
{
    SheetGridAccessible::install();
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 38));
    shadow->setBlurRadius(6);
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    setAutoFillBackground(false);
}

SheetGridPopover::~SheetGridPopover()
{
    // Base destructors no longer reach the hideEvent of this class, so a pop-over deleted while
    // shown drops its filter now.
    setMonitoring(false);
}

QPointF SheetGridPopover::placement(const QRectF& a, QSizeF size, QSizeF viewport)
{
    // With a viewport 400 high, an anchor from 350 to 380 and a size of 100, 480 does not fit
    // below, so y is 350 - 100 = 250. An exact fit still goes below.
    const double y = viewport.height() >= a.bottom() + size.height() ? a.bottom() : std::max(a.top() - size.height(), 0.0);
    // A viewport 800 wide and a size of 180 cap x at 620, so an anchor at 700 is pulled left.
    const double x = std::min(a.left(), std::max(viewport.width() - size.width(), 0.0));
    return {x, y};
}

void SheetGridPopover::setMonitoring(bool on)
{
    // The flag keeps install and remove paired when hiding is followed by destruction; with the
    // application object gone there is nothing to remove from.
    if (on == m_monitoring || !qApp) return;
    m_monitoring = on;
    if (on) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
}

void SheetGridPopover::showEvent(QShowEvent* e)
{
    QFrame::showEvent(e);
    setMonitoring(true);
}

void SheetGridPopover::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    setMonitoring(false);
}

bool SheetGridPopover::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress && m_monitoring && eventWidget(watched)) {
        if (handleKey(static_cast<QKeyEvent*>(e))) return true;
    }
    if (e->type() == QEvent::ShortcutOverride && m_monitoring && eventWidget(watched)) {
        // Let the keys this pop-over handles arrive as key presses even where a shortcut would
        // take them; nothing is decided here.
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) e->accept();
    }
    return QFrame::eventFilter(watched, e);
}

void SheetGridPopover::mousePressEvent(QMouseEvent* e)
{
    e->accept();
}

void SheetGridPopover::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
}

void SheetGridPopover::mouseDoubleClickEvent(QMouseEvent* e)
{
    e->accept();
}

void SheetGridPopover::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    p.fillRect(rect(), surface(palette()));
    QFrame::paintEvent(e);
}

SheetSelectOverlayContent::SheetSelectOverlayContent(QList<SheetSelectOpt> opts, QString currVal, double width,
                                                     QWidget* parent)
    : SheetGridPopover(parent), m_opts(std::move(opts)), m_curr(std::move(currVal)), m_width(width)
{
    setAccessibleName(tr("Options"));
    // Without a match the highlight stays on row 0; with duplicate labels the first one gets it.
    for (int i = 0; i < m_opts.size(); ++i) {
        if (m_opts[i].label == m_curr) {
            m_highlight = i;
            break;
        }
    }
    setCursor(Qt::PointingHandCursor);
    resize(sizeHint());
}

QSize SheetSelectOverlayContent::sizeHint() const
{
    // Two extra pixels hold the outline above and below the rows, which rowRect starts at 1: three
    // rows need 3 * 38 + 2 = 116.
    return QSize(int(m_width), int(rowH * m_opts.size()) + 2);
}

QRectF SheetSelectOverlayContent::rowRect(int index) const
{
    return QRectF(1, 1 + index * rowH, width() - 2, rowH);
}

bool SheetSelectOverlayContent::handleKey(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // An empty list has no row to choose, yet the key is still consumed.
        if (m_highlight >= 0 && m_highlight < m_opts.size()) choose(m_highlight);
        return true;
    case Qt::Key_Escape:
        Q_EMIT dismissed();
        return true;
    case Qt::Key_Down:
        if (m_highlight < m_opts.size() - 1) ++m_highlight;
        update();
        return true;
    case Qt::Key_Up:
        if (m_highlight >= 1) --m_highlight;
        update();
        return true;
    default:
        return false;
    }
}

void SheetSelectOverlayContent::choose(int index)
{
    // The index must be valid; the callers check it or loop within the list.
    const QString label = m_opts[index].label;
    Q_EMIT selected(label == m_curr ? QString() : label);
}

void SheetSelectOverlayContent::mouseReleaseEvent(QMouseEvent* e)
{
    for (int i = 0; i < m_opts.size(); ++i) {
        // Neighbouring rows share an edge that contains() counts for both: y = 39 lies in rows 0
        // and 1, and the return lets the upper one win.
        if (rowRect(i).contains(e->position())) {
            choose(i);
            return;
        }
    }
}

void SheetSelectOverlayContent::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), surface(palette()));
    for (int i = 0; i < m_opts.size(); ++i) {
        const QRectF r = rowRect(i);
        p.fillRect(r, colorFromHex(m_opts[i].color));
        p.setFont(SheetGridLook::font(15, QFont::Medium));
        p.setPen(Qt::white);
        p.drawText(r.adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_opts[i].label);
        if (m_opts[i].label == m_curr) {
            QPen pen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(pen);
            p.setRenderHint(QPainter::Antialiasing);
            const QPointF c(r.right() - 20, r.center().y());
            const QPointF pts[3] = {c + QPointF(-5, 0), c + QPointF(-1.5, 4), c + QPointF(5, -5)};
            p.drawPolyline(pts, 3);
            p.setRenderHint(QPainter::Antialiasing, false);
        }
        if (i == m_highlight) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRect(r.adjusted(1, 1, -1, -1));
        }
    }
    p.setPen(QPen(gridLine(palette()), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel pen on whole pixels inside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

#include "moc_SheetGridOverlayV.cpp"
