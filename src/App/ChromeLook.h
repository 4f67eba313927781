#pragma once

// Fonts and text colours of the window chrome: sizes as designed (a design point is one logical
// pixel, so the fixed-width sidebar keeps its proportions on every desktop), the primary text
// colour of the palette, the secondary (the primary, faded) and the accent (the palette's
// highlight).

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

#include <algorithm>

namespace ChromeLook {

inline QFont font(const QWidget* w, double pointSize, QFont::Weight weight = QFont::Normal, bool monospace = false)
{
    QFont f = monospace ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : (w ? w->font() : QFont());
    f.setPixelSize(std::max(1, qRound(pointSize)));
    f.setWeight(weight);
    return f;
}

inline QColor primary(const QPalette& p)
{
    return p.color(QPalette::WindowText);
}

inline QColor secondary(const QPalette& p)
{
    QColor c = primary(p);
    c.setAlphaF(0.55f);
    return c;
}

inline QColor accent(const QPalette& p)
{
    return p.color(QPalette::Highlight);
}

inline QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}

inline void fillRounded(QPainter& p, const QRectF& r, double radius, const QColor& c)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, c);
}

}  // namespace ChromeLook
