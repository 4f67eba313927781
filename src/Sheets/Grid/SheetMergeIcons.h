#pragma once

// The two line-drawn toolbar icons of merging and unmerging cells, 18 x 14 points, stroked in
// the colour given (the button's text colour, so they dim and tint like text).

#include <QColor>
#include <QIcon>

class QPainter;

namespace SheetMergeIcons {
constexpr int width = 18;
constexpr int height = 14;

void paintMerge(QPainter& p, const QColor& color);
void paintUnmerge(QPainter& p, const QColor& color);
// The icons as images at a device pixel ratio, for buttons.
QIcon mergeIcon(const QColor& color, double dpr = 2);
QIcon unmergeIcon(const QColor& color, double dpr = 2);
}  // namespace SheetMergeIcons
