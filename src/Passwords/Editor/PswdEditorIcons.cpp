/*
 * Draws small line symbols by name and returns them as a QIcon. `icon` prepares a transparent
 * pixmap for each of two pixel ratios, sets up the pen and hands the painter to `pswdIconDraw`,
 * which picks the strokes by name. Colour and line width travel only in that pen, and the shapes
 * drawn by TabLook read them back from it. A name that matches no branch leaves the pixmaps blank.
 */
#include "Passwords/Editor/PswdEditorIcons.h"

#include "Tabs/TabLook.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace PswdEditorIcons {

namespace {

// Draws one symbol into the unit square scaled to `s`.
void pswdIconDraw(QPainter& p, const QString& name, double s)
{
    const auto pt = [s](double x, double y) { return QPointF(x * s, y * s); };
    if (name == QLatin1String("link")) {
        p.save();
        // The origin moves to the centre first, so the rotation turns the links about the middle
        // of the icon. They span -0.45 to 0.05 and -0.05 to 0.45, an overlap of a tenth of the
        // side.
        p.translate(s / 2, s / 2);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-0.45 * s, -0.15 * s, 0.5 * s, 0.3 * s), 0.15 * s, 0.15 * s);
        p.drawRoundedRect(QRectF(-0.05 * s, -0.15 * s, 0.5 * s, 0.3 * s), 0.15 * s, 0.15 * s);
        p.restore();
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(QRectF(0.32 * s, 0.1 * s, 0.36 * s, 0.36 * s));
        QPainterPath body;
        body.moveTo(pt(0.12, 0.92));
        body.cubicTo(pt(0.15, 0.55), pt(0.85, 0.55), pt(0.88, 0.92));
        body.closeSubpath();
        p.drawPath(body);
    } else if (name == QLatin1String("key")) {
        p.drawEllipse(QRectF(0.08 * s, 0.3 * s, 0.38 * s, 0.38 * s));
        p.drawLine(pt(0.46, 0.49), pt(0.92, 0.49));
        p.drawLine(pt(0.8, 0.49), pt(0.8, 0.68));
        p.drawLine(pt(0.68, 0.49), pt(0.68, 0.64));
    } else if (name == QLatin1String("eye") || name == QLatin1String("eye.slash") || name == QLatin1String("xmark")) {
        // The project's one drawing of these, shared with the detail area.
        TabLook::paintSymbol(p, QRectF(0, 0, s, s), name, p.pen().color(), p.pen().widthF());
    } else if (name == QLatin1String("copy")) {
        p.drawRoundedRect(QRectF(0.3 * s, 0.08 * s, 0.55 * s, 0.62 * s), 0.08 * s, 0.08 * s);
        p.drawRoundedRect(QRectF(0.12 * s, 0.3 * s, 0.55 * s, 0.62 * s), 0.08 * s, 0.08 * s);
    } else if (name == QLatin1String("wand")) {
        p.drawLine(pt(0.1, 0.9), pt(0.62, 0.38));
        for (const QPointF& c : {pt(0.75, 0.22), pt(0.35, 0.18), pt(0.82, 0.62)}) {
            // The first star is the large one: at size 16 its arms are 2.24 long, those of the
            // others 1.28.
            const double r = (c == pt(0.75, 0.22) ? 0.14 : 0.08) * s;
            p.drawLine(c - QPointF(r, 0), c + QPointF(r, 0));
            p.drawLine(c - QPointF(0, r), c + QPointF(0, r));
        }
    } else if (name == QLatin1String("open")) {
        QPainterPath box;
        box.moveTo(pt(0.45, 0.15));
        box.lineTo(pt(0.15, 0.15));
        box.lineTo(pt(0.15, 0.85));
        box.lineTo(pt(0.85, 0.85));
        box.lineTo(pt(0.85, 0.55));
        p.drawPath(box);
        p.drawLine(pt(0.45, 0.55), pt(0.88, 0.12));
        p.drawLine(pt(0.88, 0.12), pt(0.6, 0.12));
        p.drawLine(pt(0.88, 0.12), pt(0.88, 0.4));
    } else if (name == QLatin1String("arrow.clockwise")) {
        // Angles count in sixteenths of a degree, anticlockwise from three o'clock. The arc runs
        // 300 degrees clockwise from 100, leaving a gap at the upper left for the arrowhead.
        p.drawArc(QRectF(0.15 * s, 0.15 * s, 0.7 * s, 0.7 * s), 100 * 16, -300 * 16);
        p.drawLine(pt(0.5, 0.15), pt(0.36, 0.04));
        p.drawLine(pt(0.5, 0.15), pt(0.37, 0.28));
    }
}

}  // namespace

QIcon icon(const QString& name, const QColor& color, int size)
{
    QIcon out;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pm(int(size * ratio), int(size * ratio));
        pm.fill(Qt::transparent);
        // Set before the painter opens, so that drawing uses logical units: at size 16 the second
        // pixmap has 32 pixels a side, yet `pswdIconDraw` still gets 16.
        pm.setDevicePixelRatio(ratio);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(color, 1.4);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        pswdIconDraw(p, name, size);
        p.end();
        out.addPixmap(pm);
    }
    return out;
}

}  // namespace PswdEditorIcons
