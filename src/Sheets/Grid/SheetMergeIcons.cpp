#include "Sheets/Grid/SheetMergeIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace SheetMergeIcons {

namespace {

constexpr double w = width;
constexpr double h = height;

void frame(QPainter& p, const QColor& color)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.2));
    p.drawRoundedRect(QRectF(1, 1, w - 2, h - 2), 1, 1);
}

void stroke(QPainter& p, const QColor& color, double lineWidth, std::initializer_list<QPointF> points)
{
    p.setPen(QPen(color, lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first) path.moveTo(pt);
        else path.lineTo(pt);
        first = false;
    }
    p.drawPath(path);
}

QIcon iconOf(void (*paint)(QPainter&, const QColor&), const QColor& color, double dpr)
{
    QPixmap pm(int(w * dpr), int(h * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, color);
    return QIcon(pm);
}

}  // namespace

void paintMerge(QPainter& p, const QColor& color)
{
    frame(p, color);
    stroke(p, color, 0.8, {{w / 2, 3}, {w / 2, h - 3}});
    stroke(p, color, 1, {{3, h / 2}, {w / 2 - 2, h / 2}});
    stroke(p, color, 1, {{w / 2 - 4, h / 2 - 2.5}, {w / 2 - 2, h / 2}, {w / 2 - 4, h / 2 + 2.5}});
    stroke(p, color, 1, {{w - 3, h / 2}, {w / 2 + 2, h / 2}});
    stroke(p, color, 1, {{w / 2 + 4, h / 2 - 2.5}, {w / 2 + 2, h / 2}, {w / 2 + 4, h / 2 + 2.5}});
}

void paintUnmerge(QPainter& p, const QColor& color)
{
    frame(p, color);
    stroke(p, color, 1, {{w / 2 - 1, h / 2}, {3, h / 2}});
    stroke(p, color, 1, {{5, h / 2 - 2.5}, {3, h / 2}, {5, h / 2 + 2.5}});
    stroke(p, color, 1, {{w / 2 + 1, h / 2}, {w - 3, h / 2}});
    stroke(p, color, 1, {{w - 5, h / 2 - 2.5}, {w - 3, h / 2}, {w - 5, h / 2 + 2.5}});
}

QIcon mergeIcon(const QColor& color, double dpr)
{
    return iconOf(&paintMerge, color, dpr);
}

QIcon unmergeIcon(const QColor& color, double dpr)
{
    return iconOf(&paintUnmerge, color, dpr);
}

}  // namespace SheetMergeIcons
