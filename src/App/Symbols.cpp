#include "App/Symbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

namespace Symbols {

namespace {
void paint(QPixmap& pm, Kind kind, int size, const QColor& color);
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
