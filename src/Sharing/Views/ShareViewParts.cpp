/*
 * Creates the labels and dividers of the share views and paints their symbols and icon buttons.
 * Both widget classes paint from their stored state and read the palette while painting, so the
 * setters just store a value and ask for a repaint, and palette colours are not kept between
 * paints.
 */
#include "Sharing/Views/ShareViewParts.h"

#include "Tabs/TabLook.h"
#include "Tags/Views/TagLook.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

namespace ShareParts {

QLabel* label(const QString& text, double pointSize, QWidget* parent, QFont::Weight weight, bool dimmed)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    // Without a parent the application's default font is the starting point.
    l->setFont(TagLook::font(parent ? parent->font() : QFont(), pointSize, weight));
    // The secondary text role: it follows a switch between light and dark by itself.
    if (dimmed) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QWidget* divider(QWidget* parent, int inset, int trailingInset)
{
    // The margins belong to a holder around the line, since a layout would otherwise stretch the
    // line over the full width.
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(inset, 0, trailingInset, 0);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    row->addWidget(line);
    holder->setFixedHeight(1);
    return holder;
}

QColor blue()
{
    return TabLook::itemColor(ItemColor::blue);
}

QColor green()
{
    return TabLook::itemColor(ItemColor::green);
}

}  // namespace ShareParts

ShareSymbol::ShareSymbol(QString name, int box, int symbolSize, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_box(box), m_size(symbolSize)
{
    setFixedSize(box, box);
}

void ShareSymbol::setColor(const QColor& c)
{
    // An invalid colour returns the symbol to the palette's text colour.
    m_color = c;
    update();
}

void ShareSymbol::setDimmed(bool dimmed)
{
    m_dimmed = dimmed;
    update();
}

void ShareSymbol::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor c = m_color;
    // Dimming applies to the palette colour alone; a colour set with setColor() is drawn as given.
    if (!c.isValid()) {
        c = palette().color(QPalette::WindowText);
        if (m_dimmed) c = TagLook::dimmed(c);
    }
    // Half of the spare room goes on each side: a box of 20 with a symbol of 16 gives an offset of
    // 2.
    const double off = (m_box - m_size) / 2.0;
    TagLook::paintSymbol(p, QRectF(off, off, m_size, m_size), m_name, c);
}

ShareIconButton::ShareIconButton(QString symbol, Look look, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_look(look)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

// Changes the drawn mark and not the enabled state, so a caller that wants clicks blocked disables
// the button as well.
void ShareIconButton::setBusy(bool busy)
{
    m_busy = busy;
    update();
}

void ShareIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 2 leaves room for the focus ring, which is drawn 1 from the edge. At 28 x 28
    // the face is 24 x 24.
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    const bool hover = underMouse() && isEnabled();
    const QColor text = palette().color(QPalette::WindowText);
    QColor face = text;
    if (m_look == Look::destructive) {
        face = TabLook::red();
        QColor fill = face;
        fill.setAlphaF(hover ? 0.2f : 0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);
    } else if (m_look == Look::bordered) {
        QColor edge = text;
        edge.setAlphaF(0.25f);
        QColor fill = text;
        fill.setAlphaF(hover ? 0.1f : 0.04f);
        p.setPen(QPen(edge, 0.8));
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);
    } else if (hover) {
        // The plain look has a face only under the mouse.
        QColor fill = text;
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);
    }
    // Set after the face is drawn, so a disabled button fades its symbol but keeps its border and
    // fill.
    if (!isEnabled()) p.setOpacity(0.45);
    const QRectF symbol(box.center().x() - 6, box.center().y() - 6, 12, 12);
    if (m_busy) {
        // A progress mark: three quarters of a ring.
        p.setOpacity(1);
        p.setPen(QPen(TagLook::dimmed(text), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Angles count in sixteenths of a degree, counter-clockwise from three o'clock: the arc
        // starts at the top and runs 270 degrees, leaving the upper right quarter open.
        p.drawArc(symbol.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
    } else {
        TagLook::paintSymbol(p, symbol, m_symbol, face);
    }
    if (hasFocus()) {
        p.setOpacity(1);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
}

#include "moc_ShareViewParts.cpp"
