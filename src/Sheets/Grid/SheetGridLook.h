#pragma once

// The colours and fonts the grids draw with, resolved against the palette they are drawn in
// (light or dark appearance), and the reading of stored colour texts.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace SheetGridLook {

// A stored colour text: characters that are not letters or digits are trimmed from both ends and
// the rest is read as hexadecimal RRGGBB (low 24 bits); unreadable text gives opaque black.
QColor colorFromHex(const QString& text);

// True when the palette draws light text on a dark window.
bool isDark(const QPalette& p);

QColor surface(const QPalette& p);    // cells, headers, pinned bands, pop-overs
QColor gridLine(const QPalette& p);   // cell and header outlines
QColor cellText(const QPalette& p);   // white in dark, black in light
// The text colour of a cell whose fill the user chose and whose text colour is left as it comes:
// black or white, whichever reads better on that fill (the appearance's own would put white on a
// pale fill in the dark appearance).
QColor cellTextOn(const QColor& fill);
QColor headerText(const QPalette& p); // 70 %
QColor headerTint(const QPalette& p); // white 10 % in dark, black 20 % in light
QColor dimSymbol(const QPalette& p);  // 30 %
QColor accent(const QPalette& p);
QColor red(const QPalette& p);
QColor green(const QPalette& p);
QColor orange(const QPalette& p);
QColor yellow(const QPalette& p);
QColor withAlpha(QColor c, double alpha);

// The system font at a pixel size, with a weight; `mono` picks the fixed-pitch family.
QFont font(double pixelSize, QFont::Weight weight = QFont::Normal, bool mono = false);

}  // namespace SheetGridLook
