#pragma once

// The two line-drawn toolbar icons of merging and unmerging cells, 18 x 14 points, stroked in
// the colour given. As button icons they take the button's text colour, enabled and disabled,
// so they dim and tint like text.

#include <QColor>
#include <QIcon>

class QPainter;
class QPalette;

// Arrows pointing inward to a divider.
struct SheetMergeIcon {
    static constexpr int width = 18;
    static constexpr int height = 14;
    static void paint(QPainter& p, const QColor& color);
    // The icon in the palette's button text colours (normal and disabled), at a pixel ratio.
    static QIcon icon(const QPalette& palette, double dpr = 2);
};

// Arrows pointing outward from the middle, no divider.
struct SheetUnmergeIcon {
    static constexpr int width = SheetMergeIcon::width;
    static constexpr int height = SheetMergeIcon::height;
    static void paint(QPainter& p, const QColor& color);
    static QIcon icon(const QPalette& palette, double dpr = 2);
};
