/*
 * Draws two small icons from straight strokes and wraps them as QIcon objects. Each paint method
 * strokes a shared rounded frame and then its arrows, with coordinates taken from the width and
 * height constants. The icon methods pass their paint method as a function pointer to one helper,
 * which renders it once for each icon mode into a pixmap of the asked pixel ratio.
 */
#include "Sheets/Grid/SheetMergeIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace {

constexpr double mergeIconW = SheetMergeIcon::width;
constexpr double mergeIconH = SheetMergeIcon::height;

void mergeIconFrame(QPainter& p, const QColor& color)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, 1.2));
    // The inset of 1 leaves room for the pen: half of 1.2 reaches 0.6 outwards, so 0.4 stays free
    // at the edge.
    p.drawRoundedRect(QRectF(1, 1, mergeIconW - 2, mergeIconH - 2), 1, 1);
}

// Joins the points into one open path, so the corner of an arrowhead gets a mitre join instead of
// two loose line ends.
void mergeIconStroke(QPainter& p, const QColor& color, double lineWidth, std::initializer_list<QPointF> points)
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

QPixmap mergeIconPixmap(void (*paint)(QPainter&, const QColor&), const QColor& color, double dpr)
{
    // At ratio 2 this is 36 x 28 pixels; with the ratio set on the pixmap, the paint methods still
    // draw in 18 x 14 units.
    QPixmap pm(int(mergeIconW * dpr), int(mergeIconH * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, color);
    return pm;
}

QIcon mergeIconOf(void (*paint)(QPainter&, const QColor&), const QPalette& palette, double dpr)
{
    QIcon icon;
    icon.addPixmap(mergeIconPixmap(paint, palette.color(QPalette::Active, QPalette::ButtonText), dpr), QIcon::Normal);
    // The same colour as Normal, given explicitly so that the style does not derive a hover
    // version of its own.
    icon.addPixmap(mergeIconPixmap(paint, palette.color(QPalette::Active, QPalette::ButtonText), dpr), QIcon::Active);
    icon.addPixmap(mergeIconPixmap(paint, palette.color(QPalette::Disabled, QPalette::ButtonText), dpr), QIcon::Disabled);
    return icon;
}

}  // namespace

void SheetMergeIcon::paint(QPainter& p, const QColor& color)
{
    const double w = mergeIconW;
    const double h = mergeIconH;
    mergeIconFrame(p, color);
    // The middle is (9, 7): the divider runs from (9, 3) to (9, 11), and the arrow tips stop 2
    // short of it, at x 7 and x 11.
    mergeIconStroke(p, color, 0.8, {{w / 2, 3}, {w / 2, h - 3}});
    mergeIconStroke(p, color, 1, {{3, h / 2}, {w / 2 - 2, h / 2}});
    mergeIconStroke(p, color, 1, {{w / 2 - 4, h / 2 - 2.5}, {w / 2 - 2, h / 2}, {w / 2 - 4, h / 2 + 2.5}});
    mergeIconStroke(p, color, 1, {{w - 3, h / 2}, {w / 2 + 2, h / 2}});
    mergeIconStroke(p, color, 1, {{w / 2 + 4, h / 2 - 2.5}, {w / 2 + 2, h / 2}, {w / 2 + 4, h / 2 + 2.5}});
}

void SheetUnmergeIcon::paint(QPainter& p, const QColor& color)
{
    const double w = mergeIconW;
    const double h = mergeIconH;
    mergeIconFrame(p, color);
    // The shafts start 1 from the middle, at x 8 and x 10, and their tips lie at x 3 and x 15,
    // each 3 from the edge.
    mergeIconStroke(p, color, 1, {{w / 2 - 1, h / 2}, {3, h / 2}});
    mergeIconStroke(p, color, 1, {{5, h / 2 - 2.5}, {3, h / 2}, {5, h / 2 + 2.5}});
    mergeIconStroke(p, color, 1, {{w / 2 + 1, h / 2}, {w - 3, h / 2}});
    mergeIconStroke(p, color, 1, {{w - 5, h / 2 - 2.5}, {w - 3, h / 2}, {w - 5, h / 2 + 2.5}});
}

QIcon SheetMergeIcon::icon(const QPalette& palette, double dpr)
{
    return mergeIconOf(&SheetMergeIcon::paint, palette, dpr);
}

QIcon SheetUnmergeIcon::icon(const QPalette& palette, double dpr)
{
    return mergeIconOf(&SheetUnmergeIcon::paint, palette, dpr);
}
