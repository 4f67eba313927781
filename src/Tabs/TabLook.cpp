/*
 * Supplies the colours, fonts and line-drawn symbols of the interface, and the small widgets that
 * show them. paintSymbol turns a symbol name into strokes and fills; the pixmap and icon functions
 * render it into an image, while SymbolView and SymbolLabel call it from their paint events.
 * Buttons go through applySymbol, which records what it drew in dynamic properties, and an event
 * filter on the button reads those properties back to redraw the icon when the palette changes.
 * followPalette offers the same reaction to a palette change for a callback of the caller's own.
 */
#include "Tabs/TabLook.h"

#include <QAbstractButton>
#include <QEvent>
#include <QApplication>
#include <QHash>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPainterPath>
#include <QPalette>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace TabLook {

// The switch has no default, so a value outside the listed colours falls through to the invalid
// QColor at the end.
QColor itemColor(ItemColor c)
{
    switch (c) {
    case ItemColor::blue:
        return QColor(0x00, 0x7a, 0xff);
    case ItemColor::green:
        return QColor(0x34, 0xc7, 0x59);
    case ItemColor::orange:
        return orange();
    case ItemColor::purple:
        return QColor(0xaf, 0x52, 0xde);
    case ItemColor::red:
        return red();
    case ItemColor::pink:
        return QColor(0xff, 0x2d, 0x55);
    case ItemColor::indigo:
        return QColor(0x58, 0x56, 0xd6);
    case ItemColor::teal:
        return teal();
    }
    return {};
}

// Without a widget the default palette answers, so callers may pass null here and to the other
// palette colours.
QColor accent(const QWidget* w)
{
    return (w ? w->palette() : QPalette()).color(QPalette::Highlight);
}

// The text colour at 55 percent opacity, so what lies beneath shows through and the result suits
// light and dark palettes alike.
QColor secondary(const QWidget* w)
{
    QColor c = primary(w);
    c.setAlphaF(0.55f);
    return c;
}

QColor primary(const QWidget* w)
{
    return (w ? w->palette() : QPalette()).color(QPalette::WindowText);
}

QColor controlBackground(const QWidget* w)
{
    return (w ? w->palette() : QPalette()).color(QPalette::Base);
}

QColor orange() { return QColor(0xff, 0x95, 0x00); }
QColor red() { return QColor(0xff, 0x3b, 0x30); }
QColor teal() { return QColor(0x30, 0xb0, 0xc7); }

// Tints other than the three named ones are converted by number, so their values in TabTint must
// equal those of the matching ItemColor. Renumbering either enumeration changes the colours shown.
QColor tint(TabTint t, const QWidget* w)
{
    switch (t) {
    case TabTint::accent:
        return accent(w);
    case TabTint::secondary:
        return secondary(w);
    case TabTint::clear:
        // An invalid colour stands for no tint, so a caller can test it with isValid().
        return {};
    default:
        return itemColor(static_cast<ItemColor>(static_cast<int>(t)));
    }
}

// Scales the opacity the colour already has instead of replacing it: a colour at 0.55 with alpha
// 0.5 ends at 0.275.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

// Mixes the channels into an opaque colour, ignoring the opacity of both inputs. With under at
// 0.2, over at 1.0 and alpha 0.25, a channel becomes 0.2 + 0.8 * 0.25 = 0.4.
QColor blend(const QColor& under, const QColor& over, double alpha)
{
    const auto mix = [alpha](double a, double b) { return a + (b - a) * alpha; };
    return QColor::fromRgbF(float(mix(under.redF(), over.redF())), float(mix(under.greenF(), over.greenF())),
                            float(mix(under.blueF(), over.blueF())));
}

// Moves the ink in steps of ten percent, lighter or darker, until its contrast with the least
// favourable background reaches the wanted ratio. It stops after 24 steps at the latest, so the
// ratio is a goal and not a guarantee. Ink that already reads well comes back unchanged, as does
// ink given without backgrounds.
QColor readableInk(QColor ink, std::initializer_list<QColor> backgrounds, double ratio)
{
    if (backgrounds.size() == 0) return ink;
    // Relative luminance as WCAG defines it: each channel is made linear, then weighted by how
    // bright the eye sees it.
    const auto luminance = [](const QColor& c) {
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    // The lowest contrast over the backgrounds. It starts at 21, the greatest ratio there is
    // (black on white, 1.05 / 0.05), and dividing the lighter by the darker makes the order of the
    // two colours irrelevant.
    const auto worst = [&](const QColor& c) {
        double ratio = 21.0;
        for (const QColor& bg : backgrounds) {
            const double a = luminance(c), b = luminance(bg);
            ratio = std::min(ratio, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
        return ratio;
    };
    // The first background alone decides the direction, so the list should hold backgrounds that
    // are all dark or all light.
    const bool darkBackground = backgrounds.begin()->lightnessF() < 0.5;
    // A little over the ratio, so rounding and antialiased edges still read at it.
    for (int i = 0; i < 24 && worst(ink) < ratio + 0.2; ++i) ink = darkBackground ? ink.lighter(110) : ink.darker(110);
    return ink;
}

// Starts from the widget's own font, so family and other traits carry over. The weight is touched
// only for medium, while italic is set either way and so clears an italic the widget had.
QFont font(const QWidget* w, double pointSize, bool medium, bool italic)
{
    QFont f = w ? w->font() : QFont();
    f.setPointSizeF(pointSize);
    if (medium) f.setWeight(QFont::Medium);
    f.setItalic(italic);
    return f;
}

// Draws the named symbol centred in r; a name that matches no branch draws nothing. The pen width
// lw is in the painter's units and does not grow with r, so callers derive it from the size.
// Branches start with a round-capped pen in the given colour and no brush; a branch that wants a
// fill sets its own.
void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& color, double lw)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double s = std::min(r.width(), r.height());
    // The largest centred square, so a symbol is never stretched: a 40 by 20 box gives s = 20 and
    // a square starting 10 in from the left.
    const QRectF b(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    // Maps fractions of the square to painter coordinates, (0, 0) being its top left and (1, 1)
    // its bottom right. It does not know of transforms made later, so branches that move the
    // origin to the centre work in multiples of s instead.
    const auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };

    if (name == QLatin1String("xmark")) {
        p.drawLine(at(0.2, 0.2), at(0.8, 0.8));
        p.drawLine(at(0.8, 0.2), at(0.2, 0.8));
    } else if (name == QLatin1String("chevron.up")) {
        p.drawPolyline(QPolygonF{at(0.2, 0.65), at(0.5, 0.35), at(0.8, 0.65)});
    } else if (name == QLatin1String("chevron.down")) {
        p.drawPolyline(QPolygonF{at(0.2, 0.35), at(0.5, 0.65), at(0.8, 0.35)});
    } else if (name == QLatin1String("chevron.left")) {
        p.drawPolyline(QPolygonF{at(0.65, 0.2), at(0.35, 0.5), at(0.65, 0.8)});
    } else if (name == QLatin1String("chevron.right")) {
        p.drawPolyline(QPolygonF{at(0.35, 0.2), at(0.65, 0.5), at(0.35, 0.8)});
    } else if (name == QLatin1String("magnifyingglass")) {
        p.drawEllipse(QRectF(at(0.12, 0.12), at(0.68, 0.68)));
        p.drawLine(at(0.62, 0.62), at(0.88, 0.88));
    } else if (name == QLatin1String("plus.circle.fill")) {
        p.setBrush(color);
        // Without a pen the disc keeps its exact size; the white cross then gets a pen of its own,
        // at least 1 wide so that it survives at small sizes.
        p.setPen(Qt::NoPen);
        p.drawEllipse(b.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05));
        p.setPen(QPen(Qt::white, std::max(1.0, s * 0.12), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.28), at(0.5, 0.72));
        p.drawLine(at(0.28, 0.5), at(0.72, 0.5));
    } else if (name == QLatin1String("rectangle.split.2x1")) {
        const QRectF box(at(0.08, 0.2), at(0.92, 0.8));
        p.drawRoundedRect(box, s * 0.08, s * 0.08);
        p.drawLine(at(0.5, 0.2), at(0.5, 0.8));
    } else if (name == QLatin1String("rectangle.on.rectangle")) {
        p.drawRoundedRect(QRectF(at(0.25, 0.15), at(0.9, 0.65)), s * 0.06, s * 0.06);
        p.drawRoundedRect(QRectF(at(0.1, 0.35), at(0.75, 0.85)), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("key.fill")) {
        p.setBrush(color);
        // The filled bow comes first, then the shaft and two teeth of unequal length hanging from
        // it.
        p.drawEllipse(QRectF(at(0.12, 0.3), at(0.48, 0.66)));
        p.drawLine(at(0.45, 0.48), at(0.9, 0.48));
        p.drawLine(at(0.8, 0.48), at(0.8, 0.62));
        p.drawLine(at(0.68, 0.48), at(0.68, 0.58));
    } else if (name == QLatin1String("note.text")) {
        p.drawRoundedRect(QRectF(at(0.18, 0.1), at(0.82, 0.9)), s * 0.06, s * 0.06);
        for (double y : {0.32, 0.48, 0.64}) p.drawLine(at(0.3, y), at(0.7, y));
    } else if (name == QLatin1String("tablecells")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.18), at(0.9, 0.82)), s * 0.05, s * 0.05);
        p.drawLine(at(0.1, 0.39), at(0.9, 0.39));
        p.drawLine(at(0.1, 0.61), at(0.9, 0.61));
        p.drawLine(at(0.37, 0.18), at(0.37, 0.82));
        p.drawLine(at(0.63, 0.18), at(0.63, 0.82));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.1));
        tri.lineTo(at(0.92, 0.86));
        tri.lineTo(at(0.08, 0.86));
        tri.closeSubpath();
        p.fillPath(tri, color);
        p.setPen(QPen(Qt::white, std::max(1.5, s * 0.08), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.36), at(0.5, 0.6));
        // A point drawn with a round-capped pen is a dot as wide as the pen; the other symbols'
        // dots rely on this too.
        p.drawPoint(at(0.5, 0.74));
    } else if (name == QLatin1String("arrow.clockwise")) {
        // drawArc counts in sixteenths of a degree, counterclockwise from three o'clock. Starting
        // at 60 and sweeping 300 leaves the gap between 0 and 60 degrees, at the upper right,
        // where the arrow head sits.
        p.drawArc(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 60 * 16, 300 * 16);
        p.drawPolyline(QPolygonF{at(0.62, 0.14), at(0.68, 0.24), at(0.56, 0.3)});
    } else if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QPolygonF{at(0.18, 0.52), at(0.42, 0.76), at(0.84, 0.26)});
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(QRectF(at(0.34, 0.1), at(0.66, 0.42)));
        QPainterPath body;
        // One curve makes head-high shoulders from the left corner to the right, and closing the
        // path adds the base line.
        body.moveTo(at(0.14, 0.9));
        body.cubicTo(at(0.14, 0.52), at(0.86, 0.52), at(0.86, 0.9));
        body.closeSubpath();
        p.drawPath(body);
    } else if (name == QLatin1String("trash")) {
        p.drawLine(at(0.14, 0.24), at(0.86, 0.24));
        p.drawPolyline(QPolygonF{at(0.38, 0.24), at(0.4, 0.12), at(0.6, 0.12), at(0.62, 0.24)});
        p.drawPolyline(QPolygonF{at(0.22, 0.24), at(0.28, 0.9), at(0.72, 0.9), at(0.78, 0.24)});
        p.drawLine(at(0.42, 0.4), at(0.43, 0.74));
        p.drawLine(at(0.58, 0.4), at(0.57, 0.74));
    } else if (name == QLatin1String("rectangle.portrait.and.arrow.right")) {
        p.drawPolyline(QPolygonF{at(0.5, 0.3), at(0.5, 0.12), at(0.14, 0.12), at(0.14, 0.88), at(0.5, 0.88), at(0.5, 0.7)});
        p.drawLine(at(0.34, 0.5), at(0.9, 0.5));
        p.drawPolyline(QPolygonF{at(0.74, 0.34), at(0.9, 0.5), at(0.74, 0.66)});
    } else if (name == QLatin1String("doc.on.doc")) {
        // The copy's sheet in front; the original shows only where it sticks out behind.
        p.drawPolyline(QPolygonF{at(0.3, 0.2), at(0.3, 0.08), at(0.84, 0.08), at(0.84, 0.7), at(0.7, 0.7)});
        p.drawRoundedRect(QRectF(at(0.16, 0.26), at(0.66, 0.92)), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("eye") || name == QLatin1String("eye.slash")) {
        QPainterPath lids;
        lids.moveTo(at(0.06, 0.5));
        // Two mirrored curves meet in the corners, their control points at 0.1 and 0.9 pulling the
        // lids apart.
        lids.quadTo(at(0.5, 0.1), at(0.94, 0.5));
        lids.quadTo(at(0.5, 0.9), at(0.06, 0.5));
        p.drawPath(lids);
        p.drawEllipse(QRectF(at(0.38, 0.38), at(0.62, 0.62)));
        if (name == QLatin1String("eye.slash")) p.drawLine(at(0.14, 0.14), at(0.86, 0.86));
    } else if (name == QLatin1String("person.badge.plus")) {
        // Draws the person in the left 72 percent of the square to leave room for the plus. The
        // nested call saves and restores the painter, so this call's pen still holds for the two
        // lines after it.
        paintSymbol(p, QRectF(at(0.0, 0.1), at(0.72, 0.82)), QStringLiteral("person"), color, lw);
        p.drawLine(at(0.8, 0.3), at(0.8, 0.62));
        p.drawLine(at(0.64, 0.46), at(0.96, 0.46));
    } else if (name == QLatin1String("link")) {
        // Two chain links, each a rounded bar, overlapping on the diagonal.
        p.translate(b.center());
        // The y axis points down, so a negative angle tilts the links up towards the right.
        p.rotate(-45);
        // Half the bar's thickness, used as its corner radius too, which makes the ends full half
        // circles. It hides the parameter r within this branch.
        const double r = s * 0.13;
        // This bar runs from -0.42 to 0.08 and the next from -0.08 to 0.42, so they overlap by
        // 0.16 of the side around the centre.
        p.drawRoundedRect(QRectF(-s * 0.42, -r, s * 0.5, 2 * r), r, r);
        p.drawRoundedRect(QRectF(-s * 0.08, -r, s * 0.5, 2 * r), r, r);
    } else if (name == QLatin1String("pencil")) {
        p.drawPolygon(QPolygonF{at(0.16, 0.84), at(0.2, 0.66), at(0.68, 0.18), at(0.82, 0.32), at(0.34, 0.8)});
        p.drawLine(at(0.58, 0.28), at(0.72, 0.42));
    } else if (name == QLatin1String("calendar")) {
        p.drawRoundedRect(QRectF(at(0.12, 0.18), at(0.88, 0.88)), s * 0.07, s * 0.07);
        p.drawLine(at(0.12, 0.38), at(0.88, 0.38));
        p.drawLine(at(0.32, 0.08), at(0.32, 0.26));
        p.drawLine(at(0.68, 0.08), at(0.68, 0.26));
        for (double y : {0.54, 0.72})
            for (double x : {0.32, 0.5, 0.68}) p.drawPoint(at(x, y));
    } else if (name == QLatin1String("clock")) {
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawPolyline(QPolygonF{at(0.5, 0.26), at(0.5, 0.5), at(0.68, 0.6)});
    } else if (name == QLatin1String("timer")) {
        p.drawEllipse(QRectF(at(0.14, 0.2), at(0.86, 0.92)));
        p.drawLine(at(0.4, 0.06), at(0.6, 0.06));
        p.drawLine(at(0.5, 0.06), at(0.5, 0.2));
        p.drawLine(at(0.5, 0.56), at(0.64, 0.4));
    } else if (name == QLatin1String("minus") || name == QLatin1String("plus")) {
        p.drawLine(at(0.22, 0.5), at(0.78, 0.5));
        if (name == QLatin1String("plus")) p.drawLine(at(0.5, 0.22), at(0.5, 0.78));
    } else if (name == QLatin1String("plus.circle") || name == QLatin1String("minus.circle")) {
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        if (name == QLatin1String("plus.circle")) p.drawLine(at(0.5, 0.3), at(0.5, 0.7));
    } else if (name == QLatin1String("plus.square") || name == QLatin1String("checkmark.square")) {
        p.drawRoundedRect(QRectF(at(0.12, 0.12), at(0.88, 0.88)), s * 0.12, s * 0.12);
        if (name == QLatin1String("checkmark.square")) {
            p.drawPolyline(QPolygonF{at(0.28, 0.52), at(0.44, 0.68), at(0.72, 0.34)});
        } else {
            p.drawLine(at(0.3, 0.5), at(0.7, 0.5));
            p.drawLine(at(0.5, 0.3), at(0.5, 0.7));
        }
    } else if (name == QLatin1String("line.3.horizontal")) {
        for (double y : {0.26, 0.5, 0.74}) p.drawLine(at(0.16, y), at(0.84, y));
    } else if (name == QLatin1String("number")) {
        p.drawLine(at(0.42, 0.12), at(0.32, 0.88));
        p.drawLine(at(0.7, 0.12), at(0.6, 0.88));
        p.drawLine(at(0.16, 0.36), at(0.88, 0.36));
        p.drawLine(at(0.12, 0.64), at(0.84, 0.64));
    } else if (name == QLatin1String("textformat")) {
        // A capital and a small letter "a", as strokes so that no font is needed.
        p.drawPolyline(QPolygonF{at(0.06, 0.84), at(0.3, 0.16), at(0.54, 0.84)});
        p.drawLine(at(0.14, 0.6), at(0.46, 0.6));
        p.drawEllipse(QRectF(at(0.6, 0.5), at(0.88, 0.84)));
        p.drawLine(at(0.88, 0.5), at(0.88, 0.84));
    } else if (name == QLatin1String("arrow.up.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        p.setPen(QPen(Qt::white, std::max(1.2, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(at(0.5, 0.74), at(0.5, 0.28));
        p.drawPolyline(QPolygonF{at(0.3, 0.46), at(0.5, 0.26), at(0.7, 0.46)});
    } else if (name == QLatin1String("exclamationmark.triangle")) {
        p.drawPolygon(QPolygonF{at(0.5, 0.1), at(0.92, 0.86), at(0.08, 0.86)});
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.73));
    } else if (name == QLatin1String("info.circle")) {
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawLine(at(0.5, 0.46), at(0.5, 0.72));
        p.drawPoint(at(0.5, 0.31));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(b.adjusted(s * 0.04, s * 0.04, -s * 0.04, -s * 0.04));
        p.setPen(QPen(Qt::white, std::max(1.5, s * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF{at(0.28, 0.52), at(0.44, 0.68), at(0.73, 0.36)});
    } else if (name == QLatin1String("arrow.counterclockwise")) {
        // The mirror image of arrow.clockwise: from 120 degrees the negative span runs clockwise
        // to 180, leaving the gap at the upper left.
        p.drawArc(QRectF(at(0.18, 0.18), at(0.82, 0.82)), 120 * 16, -300 * 16);
        p.drawPolyline(QPolygonF{at(0.38, 0.14), at(0.32, 0.24), at(0.44, 0.3)});
    } else if (name == QLatin1String("circle.lefthalf.filled")) {
        QPainterPath half;
        half.moveTo(at(0.5, 0.1));
        // Unlike drawArc, arcTo takes whole degrees. It starts at 90, the point just moved to, so
        // no stray line joins in, and the 180 sweep goes down the left side; closing the path adds
        // the diameter.
        half.arcTo(QRectF(at(0.1, 0.1), at(0.9, 0.9)), 90, 180);
        half.closeSubpath();
        p.fillPath(half, color);
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
    } else if (name == QLatin1String("character.textbox")) {
        p.drawRoundedRect(QRectF(at(0.08, 0.24), at(0.92, 0.76)), s * 0.08, s * 0.08);
        p.drawLine(at(0.3, 0.36), at(0.3, 0.64));
        p.drawLine(at(0.24, 0.36), at(0.36, 0.36));
        p.drawLine(at(0.24, 0.64), at(0.36, 0.64));
    } else if (name == QLatin1String("asterisk")) {
        for (int i = 0; i < 3; ++i) {
            // Three full diameters at 90, 150 and 210 degrees make six arms. The sine is negated
            // because y grows downwards.
            const double a = std::numbers::pi / 2 + i * std::numbers::pi / 3;
            const QPointF d(std::cos(a) * s * 0.36, -std::sin(a) * s * 0.36);
            p.drawLine(b.center() - d, b.center() + d);
        }
    } else if (name == QLatin1String("sparkle")) {
        QPainterPath star;
        star.moveTo(at(0.5, 0.06));
        star.quadTo(at(0.56, 0.44), at(0.94, 0.5));
        star.quadTo(at(0.56, 0.56), at(0.5, 0.94));
        star.quadTo(at(0.44, 0.56), at(0.06, 0.5));
        star.quadTo(at(0.44, 0.44), at(0.5, 0.06));
        p.fillPath(star, color);
    } else if (name == QLatin1String("list.bullet") || name == QLatin1String("checklist")) {
        const bool checks = name == QLatin1String("checklist");
        for (double y : {0.24, 0.5, 0.76}) {
            if (checks) {
                p.drawPolyline(QPolygonF{at(0.1, y), at(0.18, y + 0.08), at(0.32, y - 0.1)});
            } else {
                // The bullet alone is filled, and the brush is taken away again so that it does
                // not leak into later shapes.
                p.setBrush(color);
                p.drawEllipse(at(0.2, y), s * 0.05, s * 0.05);
                p.setBrush(Qt::NoBrush);
            }
            p.drawLine(at(0.42, y), at(0.9, y));
        }
    } else if (name == QLatin1String("strikethrough") || name == QLatin1String("underline")) {
        // An ASCII letter, which every font has, with the line drawn over or under it.
        const bool strike = name == QLatin1String("strikethrough");
        QFont f = p.font();
        // Truncated to whole pixels and kept at 6 or more, since a pixel size must be positive: s
        // = 16 gives 11, s = 8 would give 5 and gets 6.
        f.setPixelSize(std::max(6, int(s * 0.72)));
        p.setFont(f);
        // For the underline the text box ends at 0.84, which lifts the letter clear of the line at
        // 0.9.
        p.drawText(QRectF(at(0.0, 0.0), at(1.0, strike ? 1.0 : 0.84)), Qt::AlignCenter, strike ? QStringLiteral("S") : QStringLiteral("U"));
        if (strike) p.drawLine(at(0.18, 0.52), at(0.82, 0.52));
        else p.drawLine(at(0.24, 0.9), at(0.76, 0.9));
    } else if (name == QLatin1String("table.row.plus") || name == QLatin1String("table.column.plus") ||
               name == QLatin1String("table.row.minus") || name == QLatin1String("table.column.minus")) {
        // A table with its last row (or column) set off, and a plus or minus beside it.
        const bool row = name.startsWith(QLatin1String("table.row"));
        // The four names differ only in their first and last parts, so two flags choose the inner
        // line's direction and whether the minus gains an upright.
        const bool plus = name.endsWith(QLatin1String("plus"));
        p.drawRoundedRect(QRectF(at(0.06, 0.1), at(0.62, 0.62)), s * 0.05, s * 0.05);
        if (row) p.drawLine(at(0.06, 0.36), at(0.62, 0.36));
        else p.drawLine(at(0.34, 0.1), at(0.34, 0.62));
        p.drawLine(at(0.62, 0.82), at(0.94, 0.82));
        if (plus) p.drawLine(at(0.78, 0.66), at(0.78, 0.98));
    } else if (name == QLatin1String("quote.opening")) {
        for (double x : {0.18, 0.56}) {
            QPainterPath mark;
            mark.addEllipse(QRectF(at(x, 0.42), at(x + 0.24, 0.66)));
            p.fillPath(mark, color);
            // The tail sweeps from 110 degrees, just left of the top, round to 180 at the left
            // edge, where it runs into the filled dot.
            p.drawArc(QRectF(at(x, 0.24), at(x + 0.36, 0.72)), 110 * 16, 70 * 16);
        }
    } else if (name == QLatin1String("highlighter")) {
        // The pencil symbol raised into the upper 80 percent, with the marked line beneath it.
        paintSymbol(p, QRectF(at(0.1, 0.0), at(0.9, 0.8)), QStringLiteral("pencil"), color, lw);
        p.drawLine(at(0.1, 0.92), at(0.9, 0.92));
    } else if (name == QLatin1String("paintbrush.fill")) {
        p.drawLine(at(0.88, 0.12), at(0.5, 0.5));
        QPainterPath tip;
        tip.moveTo(at(0.5, 0.4));
        tip.lineTo(at(0.6, 0.5));
        tip.quadTo(at(0.5, 0.9), at(0.1, 0.9));
        tip.quadTo(at(0.2, 0.5), at(0.5, 0.4));
        p.fillPath(tip, color);
    } else if (name == QLatin1String("lock.shield")) {
        QPainterPath shield;
        shield.moveTo(at(0.5, 0.06));
        shield.lineTo(at(0.86, 0.2));
        shield.quadTo(at(0.86, 0.72), at(0.5, 0.94));
        shield.quadTo(at(0.14, 0.72), at(0.14, 0.2));
        shield.closeSubpath();
        p.drawPath(shield);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(0.36, 0.46), at(0.64, 0.68)), s * 0.03, s * 0.03);
        p.setBrush(Qt::NoBrush);
        // The upper half of an ellipse, from 0 to 180 degrees, forms the shackle above the filled
        // lock body.
        p.drawArc(QRectF(at(0.4, 0.3), at(0.6, 0.56)), 0, 180 * 16);
    } else if (name == QLatin1String("gearshape")) {
        // Eight teeth round a ring with a hole.
        p.translate(b.center());
        // Eight turns of 45 degrees bring the painter back to its starting orientation before the
        // rings are drawn.
        for (int i = 0; i < 8; ++i) {
            p.drawLine(QPointF(0, -s * 0.3), QPointF(0, -s * 0.44));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), s * 0.3, s * 0.3);
        p.drawEllipse(QPointF(0, 0), s * 0.11, s * 0.11);
    } else if (name == QLatin1String("text.alignleft") || name == QLatin1String("text.aligncenter") ||
               name == QLatin1String("text.alignright")) {
        const bool left = name.endsWith(QLatin1String("left")), right = name.endsWith(QLatin1String("right"));
        const double widths[] = {0.72, 0.48, 0.72, 0.48};
        for (int i = 0; i < 4; ++i) {
            const double w = widths[i], y = 0.2 + i * 0.2;
            // The lines stay between 0.14 and 0.86. A short line of 0.48 starts at 0.14, 0.38 or
            // 0.26 for left, right or centred; a long one of 0.72 starts at 0.14 in all three.
            const double x0 = left ? 0.14 : right ? 0.86 - w : 0.5 - w / 2;
            p.drawLine(at(x0, y), at(x0 + w, y));
        }
    } else if (name == QLatin1String("arrow.uturn.backward") || name == QLatin1String("arrow.uturn.forward")) {
        if (name == QLatin1String("arrow.uturn.forward")) {
            // Mirrors the drawing about the vertical line through the centre, so that both
            // directions share the path below: a point at 0.12 lands at 0.88. Both translations
            // are needed, or the symbol would flip out of its box.
            p.translate(b.center());
            p.scale(-1, 1);
            p.translate(-b.center());
        }
        QPainterPath turn;
        turn.moveTo(at(0.12, 0.36));
        turn.lineTo(at(0.62, 0.36));
        turn.cubicTo(at(0.98, 0.36), at(0.98, 0.9), at(0.62, 0.9));
        turn.lineTo(at(0.4, 0.9));
        p.drawPath(turn);
        p.drawPolyline(QPolygonF{at(0.32, 0.14), at(0.1, 0.36), at(0.32, 0.58)});
    } else if (name == QLatin1String("archivebox")) {
        p.drawRoundedRect(QRectF(at(0.08, 0.16), at(0.92, 0.36)), s * 0.04, s * 0.04);
        p.drawPolyline(QPolygonF{at(0.14, 0.36), at(0.14, 0.86), at(0.86, 0.86), at(0.86, 0.36)});
        p.drawLine(at(0.4, 0.52), at(0.6, 0.52));
    } else if (name == QLatin1String("desktopcomputer")) {
        p.drawRoundedRect(QRectF(at(0.08, 0.14), at(0.92, 0.7)), s * 0.06, s * 0.06);
        p.drawLine(at(0.5, 0.7), at(0.5, 0.86));
        p.drawLine(at(0.32, 0.88), at(0.68, 0.88));
    } else if (name == QLatin1String("square.and.arrow.down")) {
        p.drawPolyline(QPolygonF{at(0.34, 0.36), at(0.14, 0.36), at(0.14, 0.9), at(0.86, 0.9), at(0.86, 0.36), at(0.66, 0.36)});
        p.drawLine(at(0.5, 0.08), at(0.5, 0.64));
        p.drawPolyline(QPolygonF{at(0.34, 0.48), at(0.5, 0.64), at(0.66, 0.48)});
    } else if (name == QLatin1String("envelope")) {
        p.drawRoundedRect(QRectF(at(0.08, 0.2), at(0.92, 0.8)), s * 0.06, s * 0.06);
        p.drawPolyline(QPolygonF{at(0.1, 0.24), at(0.5, 0.54), at(0.9, 0.24)});
    } else if (name == QLatin1String("keyboard")) {
        p.drawRoundedRect(QRectF(at(0.06, 0.24), at(0.94, 0.78)), s * 0.07, s * 0.07);
        for (double y : {0.4, 0.52})
            for (double x : {0.22, 0.38, 0.54, 0.7, 0.82}) p.drawPoint(at(x, y));
        p.drawLine(at(0.3, 0.65), at(0.7, 0.65));
    } else if (name == QLatin1String("circle.circle")) {
        p.drawEllipse(QRectF(at(0.1, 0.1), at(0.9, 0.9)));
        p.drawEllipse(QRectF(at(0.32, 0.32), at(0.68, 0.68)));
    } else if (name == QLatin1String("flame")) {
        QPainterPath flame;
        // The curves end at the point where they began, so the outline closes without a closing
        // line.
        flame.moveTo(at(0.5, 0.92));
        flame.cubicTo(at(0.2, 0.92), at(0.14, 0.62), at(0.3, 0.44));
        flame.cubicTo(at(0.34, 0.56), at(0.4, 0.6), at(0.44, 0.6));
        flame.cubicTo(at(0.38, 0.36), at(0.5, 0.18), at(0.6, 0.08));
        flame.cubicTo(at(0.62, 0.3), at(0.86, 0.46), at(0.84, 0.66));
        flame.cubicTo(at(0.82, 0.84), at(0.68, 0.92), at(0.5, 0.92));
        p.drawPath(flame);
    } else if (name == QLatin1String("compass")) {
        p.drawEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
        p.setBrush(color);
        // The two halves of the needle share the edge from (0.44, 0.44) to (0.56, 0.56); only the
        // half pointing to the upper right is filled.
        p.drawPolygon(QPolygonF{at(0.68, 0.32), at(0.56, 0.56), at(0.44, 0.44)});
        p.setBrush(Qt::NoBrush);
        p.drawPolygon(QPolygonF{at(0.32, 0.68), at(0.44, 0.44), at(0.56, 0.56)});
    } else if (name == QLatin1String("1.circle")) {
        p.drawEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
        p.drawPolyline(QPolygonF{at(0.4, 0.36), at(0.52, 0.28), at(0.52, 0.72)});
        p.drawLine(at(0.4, 0.72), at(0.64, 0.72));
    } else if (name == QLatin1String("diamond.fill")) {
        p.setBrush(color);
        p.drawPolygon(QPolygonF{at(0.5, 0.08), at(0.86, 0.5), at(0.5, 0.92), at(0.14, 0.5)});
    } else if (name == QLatin1String("star.fill")) {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners, 36 degrees apart, alternate between the outer radius 0.44 and the inner
            // 0.19, starting at the top.
            const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
            const double rad = i % 2 ? 0.19 : 0.44;
            // The centre sits at 0.54 because a five-pointed star reaches further up than down:
            // the top is at 0.10 and the lower tips at about 0.90, which looks centred.
            star << at(0.5 + rad * std::cos(a), 0.54 + rad * std::sin(a));
        }
        p.setBrush(color);
        p.drawPolygon(star);
    } else if (name == QLatin1String("paperplane")) {
        p.drawPolygon(QPolygonF{at(0.08, 0.46), at(0.92, 0.1), at(0.62, 0.9), at(0.46, 0.56)});
        p.drawLine(at(0.46, 0.56), at(0.92, 0.1));
    } else if (name == QLatin1String("sun.max")) {
        p.drawEllipse(QRectF(at(0.32, 0.32), at(0.68, 0.68)));
        for (int i = 0; i < 8; ++i) {
            const double a = i * std::numbers::pi / 4;
            // Each ray runs outwards from 0.28 to 0.42 of the side, leaving a gap to the disc,
            // whose radius is 0.18.
            p.drawLine(at(0.5 + 0.28 * std::cos(a), 0.5 + 0.28 * std::sin(a)), at(0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a)));
        }
    } else if (name == QLatin1String("moon")) {
        // A crescent: the full disc less a disc shifted up and to the right.
        QPainterPath disc;
        disc.addEllipse(QRectF(at(0.12, 0.12), at(0.88, 0.88)));
        QPainterPath bite;
        bite.addEllipse(QRectF(at(0.36, 0.0), at(1.04, 0.68)));
        p.drawPath(disc.subtracted(bite));
    } else if (name == QLatin1String("arrow.down.circle")) {
        p.drawEllipse(QRectF(at(0.08, 0.08), at(0.92, 0.92)));
        p.drawLine(at(0.5, 0.26), at(0.5, 0.72));
        p.drawPolyline(QPolygonF{at(0.32, 0.55), at(0.5, 0.73), at(0.68, 0.55)});
    } else if (name == QLatin1String("iphone") || name == QLatin1String("iphone.slash")) {
        p.drawRoundedRect(QRectF(at(0.3, 0.08), at(0.7, 0.92)), s * 0.07, s * 0.07);
        p.drawLine(at(0.45, 0.84), at(0.55, 0.84));
        if (name == QLatin1String("iphone.slash")) p.drawLine(at(0.15, 0.12), at(0.85, 0.88));
    }
    // Undoes the pen, brush, font and transforms of the branch taken. A branch must therefore not
    // return early, or the caller's painter would keep them.
    p.restore();
}

QPixmap symbolPixmap(const QString& name, const QColor& color, int size)
{
    // Drawn at twice the size so that it stays sharp on a high-density screen.
    QPixmap pm(size * 2, size * 2);
    // With this ratio set the painter works in logical units, so the symbol is laid out in 0 to
    // size although the pixmap has twice as many pixels each way.
    pm.setDevicePixelRatio(2.0);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn on it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The stroke grows with the size but not below 1.2: a size of 28 gives 2.0, and sizes under
    // about 17 get the minimum.
    paintSymbol(p, QRectF(0, 0, size, size), name, color, std::max(1.2, size / 14.0));
    p.end();
    return pm;
}

QIcon symbolIcon(const QString& name, const QColor& color, int size)
{
    return QIcon(symbolPixmap(name, color, size));
}

namespace {

// The drawn symbol standing in for a glyph that fonts often lack; empty for any other face.
QString symbolForGlyph(const QString& glyph)
{
    // Built once on first use. The whole string is the key, so "👤+" and "Aa" are entries of their
    // own, and a string not listed yields an empty name.
    static const QHash<QString, QString> drawn{{QStringLiteral("🗑"), QStringLiteral("trash")},
                                               {QStringLiteral("⇥"), QStringLiteral("rectangle.portrait.and.arrow.right")},
                                               {QStringLiteral("📋"), QStringLiteral("doc.on.doc")},
                                               {QStringLiteral("✓"), QStringLiteral("checkmark")},
                                               {QStringLiteral("✕"), QStringLiteral("xmark")},
                                               {QStringLiteral("👁"), QStringLiteral("eye")},
                                               {QStringLiteral("🙈"), QStringLiteral("eye.slash")},
                                               {QStringLiteral("👤+"), QStringLiteral("person.badge.plus")},
                                               {QStringLiteral("🔗"), QStringLiteral("link")},
                                               {QStringLiteral("✎"), QStringLiteral("pencil")},
                                               {QStringLiteral("↻"), QStringLiteral("arrow.clockwise")},
                                               {QStringLiteral("▦"), QStringLiteral("tablecells")},
                                               {QStringLiteral("📅"), QStringLiteral("calendar")},
                                               {QStringLiteral("🕒"), QStringLiteral("clock")},
                                               {QStringLiteral("⏱"), QStringLiteral("timer")},
                                               {QStringLiteral("⬆"), QStringLiteral("arrow.up.circle.fill")},
                                               {QStringLiteral("−"), QStringLiteral("minus")},
                                               {QStringLiteral("+"), QStringLiteral("plus")},
                                               {QStringLiteral("⊕"), QStringLiteral("plus.circle")},
                                               {QStringLiteral("⊞"), QStringLiteral("plus.square")},
                                               {QStringLiteral("☑"), QStringLiteral("checkmark.square")},
                                               {QStringLiteral("≡"), QStringLiteral("line.3.horizontal")},
                                               {QStringLiteral("#"), QStringLiteral("number")},
                                               {QStringLiteral("Aa"), QStringLiteral("textformat")}};
    return drawn.value(glyph);
}

// Draws a button's symbol again when its palette changes (a switch between light and dark), in
// the colour of the role it was given; a button given a fixed ink keeps it.
class SymbolInkFollower : public QObject {
public:
    // The button is the parent, so the filter is destroyed together with it.
    explicit SymbolInkFollower(QObject* parent) : QObject(parent) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The cast holds because applySymbol, the one place that creates this filter, installs it
        // on a button.
        if (e->type() == QEvent::PaletteChange) {
            auto* b = static_cast<QAbstractButton*>(o);
            const QString symbol = b->property("mvSymbol").toString();
            // Redraws only a button that has a symbol, no fixed ink and an icon still in place;
            // one whose icon was taken away does not get it back here.
            if (!symbol.isEmpty() && !b->property("mvSymbolInk").value<QColor>().isValid() && !b->icon().isNull()) {
                const int size = b->property("mvSymbolSize").toInt();
                // Reads the active group, as applySymbol does, so that the comparison with the
                // recorded colour is like for like.
                const QColor colour = b->palette().color(QPalette::Active, QPalette::ColorRole(b->property("mvSymbolRole").toInt()));
                if (colour != b->property("mvSymbolColour").value<QColor>()) {
                    b->setProperty("mvSymbolColour", colour);
                    b->setIcon(symbolIcon(symbol, colour, size));
                }
            }
        }
        // The event is only observed; the button must still get it to repaint itself.
        return false;
    }
};

void applySymbol(QAbstractButton* b, const QString& symbol, const QString& text, int size, QPalette::ColorRole role,
                 const QColor& ink)
{
    // The ink of the button as it stands enabled in an active window, whatever its state now: the
    // icon greys itself while the button is disabled, and a face put on a disabled button (an
    // editor's Save before its fields are loaded) is drawn enabled once the button is.
    const QColor colour = ink.isValid() ? ink : b->palette().color(QPalette::Active, role);
    // Nothing is touched when the button already shows this face, which makes repeated calls
    // cheap. The last test also catches an icon set or removed by other code since.
    if (b->property("mvSymbol").toString() == symbol && b->text() == text &&
        b->property("mvSymbolSize").toInt() == size && b->property("mvSymbolColour").value<QColor>() == colour &&
        b->icon().isNull() == symbol.isEmpty())
        return;
    // These properties are the state shared with SymbolInkFollower. mvSymbolInk stays invalid when
    // no ink was given, and that is how the follower knows it may recolour the icon.
    b->setProperty("mvSymbol", symbol);
    b->setProperty("mvSymbolSize", size);
    b->setProperty("mvSymbolRole", int(role));
    b->setProperty("mvSymbolInk", ink);
    b->setProperty("mvSymbolColour", colour);
    b->setText(text);
    // A text-only face drops the old icon. A filter installed earlier stays but does nothing,
    // since mvSymbol is now empty.
    if (symbol.isEmpty()) {
        b->setIcon(QIcon());
        return;
    }
    if (!b->findChild<SymbolInkFollower*>(QString(), Qt::FindDirectChildrenOnly))
        b->installEventFilter(new SymbolInkFollower(b));
    // A tool button that shows only its icon would hide the text, so it is switched to show both.
    // Other styles are left as they were chosen.
    if (auto* tool = qobject_cast<QToolButton*>(b); tool && !text.isEmpty() && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setIconSize(QSize(size, size));
    b->setIcon(symbolIcon(symbol, colour, size));
}

void applySymbolFace(QAbstractButton* b, const QString& face, int size, QPalette::ColorRole role, const QColor& ink)
{
    // A whole face that is a glyph, or a glyph and a space before a text ("✓ Save").
    QString symbol = symbolForGlyph(face);
    // Stays empty when the whole face is a known glyph, which leaves the button with an icon
    // alone.
    QString text;
    if (symbol.isEmpty()) {
        const qsizetype space = face.indexOf(u' ');
        // "✓ Save" has its space at 1, so "✓" gives the checkmark and the rest, trimmed, is
        // "Save". For "Save all" the part before the space is no known glyph, so the whole face
        // stays as text. A face that starts with a space is not split.
        if (space > 0) symbol = symbolForGlyph(face.left(space));
        text = symbol.isEmpty() ? face : face.mid(space).trimmed();
    }
    applySymbol(b, symbol, text, size, role, ink);
}

}  // namespace

void setSymbol(QAbstractButton* b, const QString& symbol, const QString& text, int size, QPalette::ColorRole role)
{
    // The invalid colour means no fixed ink: the icon takes the role's colour and follows the
    // palette.
    applySymbol(b, symbol, text, size, role, QColor());
}

void setSymbolFace(QAbstractButton* b, const QString& face, int size, QPalette::ColorRole role)
{
    applySymbolFace(b, face, size, role, QColor());
}

void setSymbolFace(QAbstractButton* b, const QString& face, int size, const QColor& ink)
{
    // A valid ink wins over the role and is kept through palette changes; ButtonText takes effect
    // only if the ink is invalid.
    applySymbolFace(b, face, size, QPalette::ButtonText, ink);
}

// Widens a message box so that its title is not cut short, by setting a minimum width on its text
// label. The title must be set before the call, because it is measured here.
void fitQuestion(QMessageBox* box)
{
    // A title bar holds the title beside the window's buttons and the icon; the title bar's font
    // is the desktop's, taken as the application font in bold.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    // A title 300 wide makes 444, and its label gets at least 364. A short title falls back to
    // 360, which leaves 280.
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 3 * 48;
    const int width = std::max(titleWidth, 360);
    // The box sizes itself from its labels: the text column gets what the icon leaves.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) text->setMinimumWidth(width - 80);
}

namespace {

// Watches one widget's palette changes for followPalette.
class PaletteFollower : public QObject {
public:
    // The watched widget is also the parent, so the filter and the callback it holds end with the
    // widget.
    PaletteFollower(QWidget* w, std::function<void()> apply) : QObject(w), m_apply(std::move(apply))
    {
        w->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The callback may itself change the widget's palette, which sends another PaletteChange
        // while it is still running; m_applying stops it from calling itself without end.
        if (e->type() == QEvent::PaletteChange && watched == parent() && !m_applying) {
            m_applying = true;
            m_apply();
            m_applying = false;
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_applying = false;
};

}  // namespace

// Runs apply at once and again on later palette changes of w. Whatever apply captures must live as
// long as w, and a second call for the same widget adds a second follower instead of replacing the
// first.
void followPalette(QWidget* w, std::function<void()> apply)
{
    if (!w || !apply) return;
    // Called before the move below, which hands the function over to the follower. No filter of
    // this call is installed yet, so changes made by this first run do not trigger it.
    apply();
    new PaletteFollower(w, std::move(apply));
}

}  // namespace TabLook

SymbolView::SymbolView(QString name, int size, QWidget* parent) : QWidget(parent), m_name(std::move(name)), m_size(size)
{
    setFixedSize(size, size);
    // Clicks pass through to the widget underneath, so a symbol laid on a button or row does not
    // block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name)
{
    m_name = name;
    update();
}

// A valid colour outranks a role set earlier; an invalid one lets the role, or else the secondary
// colour, apply again.
void SymbolView::setColor(const QColor& c)
{
    m_color = c;
    update();
}

void SymbolView::setColorRole(QPalette::ColorRole role)
{
    // The fixed colour has to go, because paintEvent prefers it to the role.
    m_color = QColor();
    m_role = role;
    update();
}

// Puts a filled disc behind the symbol, which keeps its own size. The widget takes the larger of
// the two: a symbol of 16 with a badge of 28 becomes 28 square. An invalid fill or a diameter of 0
// paints no disc.
void SymbolView::setBadge(const QColor& fill, int diameter)
{
    m_badge = fill;
    m_badgeDiameter = diameter;
    setFixedSize(std::max(diameter, m_size), std::max(diameter, m_size));
    update();
}

void SymbolView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Held as floating point so that the centre of an even-sized widget falls between two pixels;
    // the integer rectangle would round it.
    const QRectF all = rect();
    if (m_badge.isValid() && m_badgeDiameter > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_badge);
        const double d = m_badgeDiameter;
        p.drawEllipse(QRectF(all.center().x() - d / 2, all.center().y() - d / 2, d, d));
    }
    // The order is the fixed colour, then the role, then the secondary text colour. The last two
    // are read from the palette at each paint, so a palette change needs no further handling.
    const QColor c = m_color.isValid() ? m_color : m_role ? palette().color(*m_role) : TabLook::secondary(this);
    const double s = m_size;
    TabLook::paintSymbol(p, QRectF(all.center().x() - s / 2, all.center().y() - s / 2, s, s), m_name, c,
                         std::max(1.2, s / 16.0));
}

SymbolLabel::SymbolLabel(QString symbol, int size, QWidget* parent)
    : QLabel(parent), m_symbol(std::move(symbol)), m_size(size)
{
    // The text is shown as it stands, so markup characters in it are not read as rich text.
    setTextFormat(Qt::PlainText);
    // Room for the symbol and a gap before the text.
    setContentsMargins(m_symbol.isEmpty() ? 0 : size + 4, 0, 0, 0);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    if (symbol == m_symbol) return;
    m_symbol = symbol;
    // Replaces all four margins, so a wider left margin set by a caller has to be set again after
    // the symbol changes. With a size of 14 the text starts at 18, or at 0 without a symbol.
    setContentsMargins(symbol.isEmpty() ? 0 : m_size + 4, 0, 0, 0);
    update();
}

void SymbolLabel::paintEvent(QPaintEvent* e)
{
    // The label draws its text first, inside the margins, and the symbol then goes into the left
    // margin. An empty symbol name draws nothing.
    QLabel::paintEvent(e);
    QPainter p(this);
    // With a size of 14, a left margin of 18 puts the symbol at 0 and one of 30 puts it at 12;
    // either way it ends 4 before the margin's inner edge.
    const double s = m_size;
    // Just before the text: at the left edge, or inside a wider left margin.
    const QRectF box(std::max(0, contentsMargins().left() - m_size - 4), (height() - s) / 2.0, s, s);
    // Uses the label's own foreground role, and the disabled group when the label is disabled, so
    // the symbol greys together with the text.
    TabLook::paintSymbol(p, box, m_symbol, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()),
                         std::max(1.0, s / 12.0));
}

#include "moc_TabLook.cpp"
