/*
 * Measures and paints a clickable label and a toggle using the looks that hoverLook computes. Each
 * setter stores a value, then asks for a new layout, a repaint or both, depending on whether it
 * affects the size or only the drawing. sizeHint and paintEvent work out the symbol, gap and text
 * widths separately, so their formulas must be changed together. The hovered flag lives in the
 * HoverCursor child attached at construction, while the pressed, checked and enabled states come
 * from QAbstractButton.
 */
#include "App/HoverButton.h"

#include "App/ChromeLook.h"
#include "App/Symbols.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kSymbolGap = 6;
}

HoverButton::HoverButton(HoverStyle style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_hover(HoverCursor::attach(this))
{
    // Neither a click nor Tab brings the keyboard here by default, so pressing the button leaves
    // the focus in the field that had it.
    setFocusPolicy(Qt::NoFocus);
}

void HoverButton::setSymbol(const QString& name, double pointSize)
{
    m_symbol = name;
    m_symbolSize = pointSize;
    updateGeometry();
    update();
}

void HoverButton::setLabelColor(const QColor& c)
{
    m_labelColor = c;
    update();
}

void HoverButton::setSymbolColor(const QColor& c)
{
    m_symbolColor = c;
    update();
}

void HoverButton::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void HoverButton::setLabelFont(double pointSize, QFont::Weight weight)
{
    setFont(ChromeLook::font(this, pointSize, weight));
    updateGeometry();
}

void HoverButton::setLabelPadding(const QMargins& m)
{
    m_labelPadding = m;
    updateGeometry();
}

void HoverButton::setMinimumLabelWidth(int w)
{
    m_minLabelWidth = w;
    updateGeometry();
}

void HoverButton::setLabelBackground(const QColor& fill, double radius)
{
    m_labelFill = fill;
    m_labelRadius = radius;
    update();
}

HoverLook HoverButton::currentLook() const
{
    return hoverLook(m_style, isHovered(), isDown(), palette(), m_tint);
}

QColor HoverButton::labelColor(const HoverLook& look) const
{
    // hoverLook leaves text unset only for the plain and toggle styles, so the palette fallback is
    // reached just for those.
    if (m_labelColor.isValid()) return m_labelColor;
    if (look.text) return *look.text;
    return ChromeLook::primary(palette());
}

QSize HoverButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // The symbol's square in pixels: 12 points give 12 * 1.3 = 15.6, rounded up to 16. paintEvent
    // repeats this expression, and a difference would shift or elide the text.
    const int symbolPx = m_symbol.isEmpty() ? 0 : int(std::ceil(m_symbolSize * 1.3));
    int w = symbolPx;
    if (!text().isEmpty()) w += (symbolPx ? kSymbolGap : 0) + fm.horizontalAdvance(text());
    int h = std::max(symbolPx, fm.height());
    // The minimum applies to the label before padding: a minimum of 100 in the bordered style
    // gives a width of 100 + 12 + 12 = 124.
    w = std::max(w, m_minLabelWidth);
    // Measured with the idle look, so hovering or pressing can't change the hint and move the
    // neighbours.
    const HoverLook look = hoverLook(m_style, false, false, palette(), m_tint);
    const QMargins pad = look.padding + m_labelPadding;
    return {w + pad.left() + pad.right(), h + pad.top() + pad.bottom()};
}

void HoverButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HoverLook look = currentLook();
    // The painter's opacity applies to everything drawn below. A disabled plain button that is
    // hovered ends at 0.8 * 0.5 = 0.4.
    p.setOpacity(isEnabled() ? look.opacity : look.opacity * 0.5);
    // The half-pixel inset puts the 1-wide outline on whole pixels instead of smearing it across
    // two.
    const QRectF all = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (look.fill || look.outline) {
        QPainterPath path;
        path.addRoundedRect(all, look.radius, look.radius);
        if (look.fill) p.fillPath(path, *look.fill);
        if (look.outline) {
            p.setPen(QPen(*look.outline, 1));
            p.drawPath(path);
        }
    }
    // This fill covers the whole button, padding included, and lies over the style's own fill and
    // outline.
    if (m_labelFill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(all, m_labelRadius, m_labelRadius);
        p.fillPath(path, m_labelFill);
    }

    const QRect inner = rect().marginsRemoved(look.padding + m_labelPadding);
    const QColor color = labelColor(look);
    const QFontMetrics fm(font());
    const int symbolPx = m_symbol.isEmpty() ? 0 : int(std::ceil(m_symbolSize * 1.3));
    const int textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int contentW = symbolPx + (symbolPx && textW ? kSymbolGap : 0) + textW;
    // Centres the content, but never starts left of the inner edge: with 60 available and 80
    // needed, (60 - 80) / 2 = -10 becomes 0, and the text is elided on the right.
    int x = inner.left() + std::max(0, (inner.width() - contentW) / 2);
    if (symbolPx) {
        // QRect's centre is a whole pixel, hence the added half: in a 17-high area, a 16-high
        // symbol starts at 8 - 8 + 0.5 = 0.5, leaving the same space above and below.
        Symbols::paint(p, QRectF(x, inner.center().y() - symbolPx / 2.0 + 0.5, symbolPx, symbolPx), m_symbol,
                       m_symbolColor.isValid() ? m_symbolColor : color);
        x += symbolPx + kSymbolGap;
    }
    if (textW) {
        QFont f = font();
        f.setUnderline(look.underline);
        p.setFont(f);
        p.setPen(color);
        // QRect::right() is left + width - 1, so the 1 is added back to get the full remaining
        // width.
        p.drawText(QRect(x, inner.top(), inner.right() - x + 1, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, inner.right() - x + 1));
    }
}


// ---- toggles ----------------------------------------------------------------------------------------

HoverToggle::HoverToggle(HoverStyle style, const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_hover(HoverCursor::attach(this))
{
    setText(text);
    // Lets QAbstractButton flip the checked state on a click; without it isChecked() would stay
    // false.
    setCheckable(true);
}

QSize HoverToggle::sizeHint() const
{
    const QFontMetrics fm(font());
    // The control widths 32 and 14 and the gap of 8 return in paintEvent as x and x + 8. A
    // checkbox with a text 50 wide asks for 14 + 8 + 50 = 72.
    const int control = m_style == HoverStyle::switchToggle ? 32 : 14;
    const int gap = text().isEmpty() ? 0 : 8;
    return {control + gap + fm.horizontalAdvance(text()), std::max(18, fm.height())};
}

void HoverToggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const HoverLook look = hoverLook(m_style, isHovered(), isDown(), palette());
    p.setOpacity(isEnabled() ? look.opacity : look.opacity * 0.5);
    const QColor accent = ChromeLook::accent(palette());
    const QColor off = ChromeLook::withAlpha(ChromeLook::primary(palette()), 0.2);
    const int cy = height() / 2;
    int x = 0;
    if (m_style == HoverStyle::switchToggle) {
        // With the half-pixel inset the track fits the hint's minimum height of 18: cy is 9, so it
        // runs from 0.5 to 17.5. The radius 8.5 is half its height, which makes the ends round.
        const QRectF track(0.5, cy - 9 + 0.5, 31, 17);
        QPainterPath path;
        path.addRoundedRect(track, 8.5, 8.5);
        p.fillPath(path, isChecked() ? accent : off);
        // The knob keeps 1.5 from either end: off it starts at 0.5 + 1.5 = 2, on at 31.5 - 15.5 =
        // 16 and ends at 30.
        const double knobX = isChecked() ? track.right() - 15.5 : track.left() + 1.5;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(knobX, track.top() + 1.5, 14, 14));
        x = 32;
    } else {
        const QRectF box(0.5, cy - 7 + 0.5, 13, 13);
        QPainterPath path;
        path.addRoundedRect(box, 3, 3);
        if (isChecked()) {
            p.fillPath(path, accent);
            Symbols::paint(p, box.adjusted(2, 2, -2, -2), QStringLiteral("checkmark"), Qt::white);
        } else {
            p.fillPath(path, palette().color(QPalette::Base));
            p.setPen(QPen(off, 1));
            p.drawPath(path);
        }
        x = 14;
    }
    if (!text().isEmpty()) {
        p.setPen(ChromeLook::primary(palette()));
        p.drawText(QRect(x + 8, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}


#include "moc_HoverButton.cpp"
