/*
 * Supplies the tag views with colours, fonts and line symbols. Colour texts pass through one
 * replaceable reader shared by the whole program, with Qt's own parsing as the fallback. Symbols
 * are drawn as vector shapes in fractions of a square, so one description serves every size; names
 * without a shape here are handed on to TabLook. The painter functions leave the caller's painter
 * state as they found it.
 */
#include "Tags/Views/TagLook.h"

#include "Tabs/TabLook.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace TagLook {

namespace {

// A static inside the function is created on first use, so a reader can be set during start-up
// without depending on the order in which globals are initialised.
ColorReader& reader()
{
    static ColorReader r;
    return r;
}

}  // namespace

void setColorReader(ColorReader r)
{
    // Replaces the reader for all later calls; one that tests false brings back the built-in
    // parsing. Nothing is repainted here, so views already drawn keep their colours until their
    // next paint.
    reader() = std::move(r);
}

QColor color(const QString& hexText)
{
    // The reader's answer is returned unchecked, so a reader has to deal with unreadable text
    // itself. Without one, "#ff0000" gives red and a text Qt cannot parse gives black.
    if (reader()) return reader()(hexText);
    const QColor c = QColor::fromString(hexText);
    return c.isValid() ? c : QColor(Qt::black);
}

QColor dimmed(QColor primary)
{
    // The alpha is set, not multiplied: dimming a colour twice still gives 0.55, and a colour that
    // was more transparent becomes less so.
    primary.setAlphaF(0.55f);
    return primary;
}

QFont font(const QFont& base, double pointSize, QFont::Weight weight, bool monospace)
{
    // With monospace the base font is dropped entirely, including its family and any italic or
    // underline. Size and weight are applied afterwards in both cases.
    QFont f = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : base;
    f.setPointSizeF(pointSize);
    f.setWeight(weight);
    return f;
}

void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& c)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(r.width(), r.height());
    // The largest centred square keeps symbols undistorted: a 20 by 12 rectangle gives s = 12 with
    // 4 pixels free on each side.
    const QRectF b(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    // Maps fractions to painter coordinates, with (0, 0) at the top left and y growing downwards.
    // At s = 12, a fraction of 0.5 lies 6 pixels from the edge.
    const auto at = [&](double x, double y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    const auto box = [&](double x0, double y0, double x1, double y1) { return QRectF(at(x0, y0), at(x1, y1)); };
    // Lines never get thinner than one unit: s = 12 gives 1.08, while s = 10 would give 0.9 and is
    // raised to 1.
    const double lw = std::max(1.0, s * 0.09);
    const QPen line(c, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    // A person: head and shoulders in the given box fractions.
    const auto person = [&](double cx, double top, double scale) {
        // Head and body use whatever pen and brush are set, so each branch chooses these before
        // calling person.
        p.drawEllipse(QPointF(at(cx, top + 0.17 * scale)), 0.16 * scale * s, 0.16 * scale * s);
        QPainterPath body;
        const QRectF torso = box(cx - 0.3 * scale, top + 0.42 * scale, cx + 0.3 * scale, top + 0.95 * scale);
        body.moveTo(torso.bottomLeft());
        body.arcTo(QRectF(torso.left(), torso.top(), torso.width(), torso.height() * 1.2), 180, -180);
        body.closeSubpath();
        p.drawPath(body);
    };

    if (name == QLatin1String("tag")) {
        QPainterPath path;
        path.moveTo(at(0.12, 0.12));
        path.lineTo(at(0.52, 0.12));
        path.lineTo(at(0.9, 0.5));
        path.lineTo(at(0.5, 0.9));
        path.lineTo(at(0.12, 0.52));
        path.closeSubpath();
        p.drawPath(path);
        // The brush is set only after the outline is drawn, so the tag stays hollow and just its
        // small dot is filled.
        p.setBrush(c);
        p.drawEllipse(at(0.33, 0.33), s * 0.06, s * 0.06);
    } else if (name == QLatin1String("xmark.circle.fill") || name == QLatin1String("checkmark.circle.fill")
               || name == QLatin1String("circle.fill")) {
        // All three names share this disc, drawn without a pen so that it does not grow by the
        // line width. "circle.fill" matches neither test below and stays a plain disc.
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(box(0.06, 0.06, 0.94, 0.94));
        p.setPen(QPen(Qt::white, std::max(1.0, s * 0.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (name.startsWith(QLatin1String("xmark"))) {
            p.drawLine(at(0.34, 0.34), at(0.66, 0.66));
            p.drawLine(at(0.66, 0.34), at(0.34, 0.66));
        } else if (name.startsWith(QLatin1String("checkmark"))) {
            p.drawPolyline(QPolygonF{at(0.3, 0.52), at(0.44, 0.66), at(0.7, 0.36)});
        }
    } else if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QPolygonF{at(0.18, 0.52), at(0.4, 0.74), at(0.82, 0.28)});
    } else if (name == QLatin1String("plus")) {
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
    } else if (name == QLatin1String("trash")) {
        p.drawLine(at(0.16, 0.24), at(0.84, 0.24));
        p.drawLine(at(0.4, 0.24), at(0.42, 0.12));
        p.drawLine(at(0.42, 0.12), at(0.58, 0.12));
        p.drawLine(at(0.58, 0.12), at(0.6, 0.24));
        p.drawPolyline(QPolygonF{at(0.24, 0.24), at(0.3, 0.88), at(0.7, 0.88), at(0.76, 0.24)});
        p.drawLine(at(0.43, 0.4), at(0.44, 0.72));
        p.drawLine(at(0.57, 0.4), at(0.56, 0.72));
    } else if (name == QLatin1String("person.fill")) {
        p.setBrush(c);
        person(0.5, 0.05, 1.0);
    } else if (name == QLatin1String("person.2.fill")) {
        p.setBrush(c);
        // The smaller figure comes first, so the larger one in front is painted over it.
        person(0.66, 0.12, 0.8);
        person(0.36, 0.05, 0.95);
    } else if (name == QLatin1String("person.circle") || name == QLatin1String("person.circle.fill")) {
        // The filled form is a white figure on a coloured disc; the other is a coloured figure
        // inside a ring.
        const bool fill = name.endsWith(QLatin1String("fill"));
        QPainterPath clip;
        clip.addEllipse(box(0.06, 0.06, 0.94, 0.94));
        if (fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPath(clip);
            p.setBrush(Qt::white);
        } else {
            p.drawPath(clip);
            p.setBrush(c);
        }
        // The clip trims the shoulders, which reach down to 0.2 + 0.95 * 0.8 = 0.96, past the
        // circle's edge at 0.94. It is set after the ring so that the ring keeps its full stroke.
        p.setClipPath(clip);
        p.setPen(Qt::NoPen);
        person(0.5, 0.2, 0.8);
    } else if (name == QLatin1String("person.badge.plus") || name == QLatin1String("person.badge.minus")) {
        p.setBrush(c);
        person(0.4, 0.1, 0.85);
        p.setPen(QPen(c, lw * 1.2, Qt::SolidLine, Qt::RoundCap));
        // Both badges share the horizontal bar; only the plus adds the upright one.
        p.drawLine(at(0.7, 0.4), at(0.96, 0.4));
        if (name.endsWith(QLatin1String("plus"))) p.drawLine(at(0.83, 0.27), at(0.83, 0.53));
    } else if (name == QLatin1String("arrowshape.turn.up.right.fill")) {
        QPainterPath path;
        path.moveTo(at(0.58, 0.12));
        path.lineTo(at(0.94, 0.42));
        path.lineTo(at(0.58, 0.72));
        path.lineTo(at(0.58, 0.54));
        path.cubicTo(at(0.36, 0.54), at(0.18, 0.62), at(0.08, 0.86));
        path.cubicTo(at(0.1, 0.5), at(0.3, 0.3), at(0.58, 0.3));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
    } else if (name == QLatin1String("lock.fill")) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so this is
        // the upper half of the ellipse. Its ends lie at the middle height of 0.35, where the two
        // straight legs begin.
        p.drawArc(box(0.3, 0.1, 0.7, 0.6), 0, 180 * 16);
        p.drawLine(at(0.3, 0.35), at(0.3, 0.46));
        p.drawLine(at(0.7, 0.35), at(0.7, 0.46));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The body starts at 0.44, above the ends of the legs at 0.46, so no gap shows between
        // them.
        p.drawRoundedRect(box(0.2, 0.44, 0.8, 0.92), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("clock")) {
        p.drawEllipse(box(0.1, 0.1, 0.9, 0.9));
        p.drawPolyline(QPolygonF{at(0.5, 0.26), at(0.5, 0.5), at(0.66, 0.62)});
    } else if (name == QLatin1String("paperplane.fill")) {
        QPainterPath path;
        path.moveTo(at(0.08, 0.46));
        path.lineTo(at(0.92, 0.1));
        path.lineTo(at(0.62, 0.9));
        path.lineTo(at(0.46, 0.56));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
    } else if (name == QLatin1String("doc")) {
        QPainterPath path;
        path.moveTo(at(0.22, 0.08));
        path.lineTo(at(0.6, 0.08));
        path.lineTo(at(0.78, 0.26));
        path.lineTo(at(0.78, 0.92));
        path.lineTo(at(0.22, 0.92));
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF{at(0.6, 0.08), at(0.6, 0.26), at(0.78, 0.26)});
    } else {
        // The state is restored first so that TabLook gets the painter as the caller set it. The
        // return then keeps the restore at the end from running a second time without a matching
        // save.
        p.restore();
        TabLook::paintSymbol(p, r, name, c);
        return;
    }
    p.restore();
}

}  // namespace TagLook
