/*
 * Draws the application's symbols as vector shapes whose coordinates are fractions of the size, so
 * one outline serves every size. There are two routes. pixmap() renders a Kind into a fresh
 * transparent pixmap at the application's device pixel ratio, and appIcon() lays such a shield
 * over a gradient square. The public paint() draws a symbol chosen by name straight onto the
 * caller's painter and passes names it does not handle itself to TabLook::paintSymbol.
 */
#include "App/Symbols.h"

#include "Tabs/TabLook.h"

#include <cmath>

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace Symbols {

namespace {
void paint(QPixmap& pm, Kind kind, int size, const QColor& color);
}

QPixmap appIcon(int size)
{
    // The cast gives null when there is no application object or only a QCoreApplication, and the
    // ratio then falls back to 1.0. With size 64 and a ratio of 2 the pixmap holds 128 x 128
    // pixels, while the drawing below still counts from 0 to 64.
    const qreal dpr = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new QPixmap starts with undefined content, so it must be cleared before shapes that leave
    // parts of it uncovered.
    pm.fill(Qt::transparent);
    {
        // The inner block ends this painter before the second one starts: a pixmap can have only
        // one active painter at a time.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, size);
        g.setColorAt(0, QColor(58, 150, 255));
        g.setColorAt(1, QColor(0, 96, 223));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.22, size * 0.22);
    }
    // The shield takes 0.64 of the side and starts at 0.18, which leaves the same margin opposite
    // (0.18 + 0.64 + 0.18 = 1). For size 100 that is a 64-unit shield with 18 units around it.
    const QPixmap shield = pixmap(Kind::shield, qRound(size * 0.64), Qt::white);
    QPainter p(&pm);
    p.drawPixmap(QPointF(size * 0.18, size * 0.18), shield);
    return pm;
}

QPixmap pixmap(Kind kind, int size, const QColor& color)
{
    const qreal dpr = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    paint(pm, kind, size, color);
    return pm;
}

namespace {
void paint(QPixmap& pm, Kind kind, int size, const QColor& color)
{
    // The painter ends before the pixmap is handed out.
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (kind) {
    case Kind::shield: {
        QPainterPath path;
        path.moveTo(s * 0.5, s * 0.06);
        path.lineTo(s * 0.86, s * 0.2);
        // The two curves mirror each other about x = 0.5: one runs from the right shoulder to the
        // tip at the bottom, the other back up to the left shoulder. Change their control points
        // in pairs (0.86 with 0.14, 0.7 with 0.3) or the shield turns lopsided. Closing the path
        // adds the left top edge.
        path.cubicTo(s * 0.86, s * 0.62, s * 0.7, s * 0.82, s * 0.5, s * 0.94);
        path.cubicTo(s * 0.3, s * 0.82, s * 0.14, s * 0.62, s * 0.14, s * 0.2);
        path.closeSubpath();
        p.fillPath(path, color);
        // The lock inside.
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(s * 0.38, s * 0.44, s * 0.24, s * 0.2), s * 0.03, s * 0.03);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s * 0.05));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0
        // to 180 * 16 is the upper half of the ellipse. Its ends lie at 0.42 of the height, just
        // above the lock's body at 0.44.
        p.drawArc(QRectF(s * 0.42, s * 0.32, s * 0.16, s * 0.2), 0, 180 * 16);
        break;
    }
    case Kind::computer:
        p.setPen(pen);
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.16, s * 0.8, s * 0.52), s * 0.05, s * 0.05);
        p.drawLine(QPointF(s * 0.5, s * 0.68), QPointF(s * 0.5, s * 0.82));
        p.drawLine(QPointF(s * 0.3, s * 0.84), QPointF(s * 0.7, s * 0.84));
        break;
    case Kind::checkCircle:
    case Kind::crossCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
        p.setPen(QPen(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Both kinds share the disc above; `color` fills only that disc, and the mark on it stays
        // white.
        if (kind == Kind::checkCircle) {
            p.drawPolyline(QPolygonF{QPointF(s * 0.3, s * 0.52), QPointF(s * 0.44, s * 0.66), QPointF(s * 0.7, s * 0.36)});
        } else {
            p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
            p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
        }
        break;
    case Kind::phone:
    case Kind::phoneSlash:
        p.setPen(pen);
        p.drawRoundedRect(QRectF(s * 0.3, s * 0.08, s * 0.4, s * 0.84), s * 0.07, s * 0.07);
        p.drawLine(QPointF(s * 0.45, s * 0.82), QPointF(s * 0.55, s * 0.82));
        if (kind == Kind::phoneSlash) p.drawLine(QPointF(s * 0.15, s * 0.15), QPointF(s * 0.85, s * 0.85));
        break;
    }
}

}  // namespace

}  // namespace Symbols

namespace Symbols {

void paint(QPainter& p, const QRectF& r, const QString& name, const QColor& color)
{
    // The symbol keeps its proportions in any rectangle by using the largest centred square. A 40
    // x 20 rectangle gives s = 20, starting 10 units from the left edge.
    const qreal s = std::min(r.width(), r.height());
    const QRectF b(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
    const auto at = [&](qreal x, qreal y) { return QPointF(b.left() + x * s, b.top() + y * s); };
    // Strokes scale with the symbol but never get thinner than 1.2: a side of 24 gives 2, while
    // any side below 14.4 gets the minimum.
    const qreal lw = std::max<qreal>(1.2, s / 12.0);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QPolygonF{at(0.18, 0.52), at(0.4, 0.74), at(0.82, 0.28)});
    } else if (name == QLatin1String("chevron.left")) {
        p.drawPolyline(QPolygonF{at(0.64, 0.18), at(0.34, 0.5), at(0.64, 0.82)});
    } else if (name == QLatin1String("doc.on.doc")) {
        p.drawRoundedRect(QRectF(at(0.34, 0.1), at(0.86, 0.7)), s * 0.06, s * 0.06);
        // Only the visible part of the rear sheet is drawn, as an open line around the front
        // sheet's left and lower sides. Nothing is filled, so a full outline would show through
        // the front sheet.
        p.drawPolyline(QPolygonF{at(0.22, 0.3), at(0.14, 0.3), at(0.14, 0.9), at(0.66, 0.9), at(0.66, 0.82)});
    } else if (name == QLatin1String("tag")) {
        QPainterPath path;
        path.moveTo(at(0.12, 0.14));
        path.lineTo(at(0.5, 0.14));
        path.lineTo(at(0.88, 0.52));
        path.lineTo(at(0.52, 0.88));
        path.lineTo(at(0.12, 0.5));
        path.closeSubpath();
        p.drawPath(path);
        p.drawEllipse(QRectF(at(0.26, 0.28), at(0.36, 0.38)));
    } else if (name == QLatin1String("gear")) {
        p.drawEllipse(QRectF(at(0.36, 0.36), at(0.64, 0.64)));
        for (int i = 0; i < 8; ++i) {
            // Eight spokes at 45-degree steps run from 0.24 to 0.42 of the side, measured from the
            // centre. They cross the ring drawn below, whose radius is 0.3, so their outer ends
            // stand out as teeth.
            const qreal a = i * M_PI / 4;
            const QPointF c = b.center();
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * s * 0.24, c + QPointF(std::cos(a), std::sin(a)) * s * 0.42);
        }
        p.drawEllipse(QRectF(at(0.2, 0.2), at(0.8, 0.8)));
    } else if (name == QLatin1String("sidebar.left")) {
        p.drawRoundedRect(QRectF(at(0.08, 0.18), at(0.92, 0.82)), s * 0.08, s * 0.08);
        p.drawLine(at(0.38, 0.18), at(0.38, 0.82));
    } else if (name == QLatin1String("person.badge.plus")) {
        p.drawEllipse(QRectF(at(0.2, 0.12), at(0.5, 0.42)));
        QPainterPath body;
        body.moveTo(at(0.08, 0.86));
        body.quadTo(at(0.35, 0.4), at(0.62, 0.86));
        p.drawPath(body);
        p.drawLine(at(0.78, 0.36), at(0.78, 0.64));
        p.drawLine(at(0.64, 0.5), at(0.92, 0.5));
    } else {
        // The toolbar's "xmark", for one, ends up here. The fallback gets the centred square and
        // the computed line width, not the caller's rectangle.
        TabLook::paintSymbol(p, b, name, color, lw);
    }
    p.restore();
}

}  // namespace Symbols
