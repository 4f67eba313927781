#pragma once

// Colours shared by the views: a colour from "#RRGGBB" text (the form tag colours, select
// options and cell colours are stored in), a colour with a light and a dark variant that follows
// the palette it is drawn with, the spreadsheet palette built from those two, and the
// application's light and dark palettes (Fusion's, tuned) with the test of which one the desktop
// asks for. No state.

#include <QColor>
#include <QPalette>
#include <QString>

// The colour of a hexadecimal text: non-alphanumeric characters are trimmed from both ends, an
// optional 0x prefix is read, reading stops at the first non-hex digit, and only the low 24
// bits count (red, green, blue). Unreadable text gives opaque black. Never fails.
QColor colorFromHex(const QString& text);

// True when the palette draws light text on a dark window.
bool isDarkPalette(const QPalette& palette);

// A colour that differs between the light and the dark appearance; resolved each time it is
// drawn, so it follows appearance changes without being rebuilt.
struct AdaptiveColor {
    QColor light;
    QColor dark;

    // The dark variant under a dark palette, else the light one.
    QColor resolve(const QPalette& palette) const { return isDarkPalette(palette) ? dark : light; }
    // Against the application palette.
    QColor resolve() const;
    static AdaptiveColor of(const QString& lightHex, const QString& darkHex)
    {
        return {colorFromHex(lightHex), colorFromHex(darkHex)};
    }
};

namespace SheetPalette {
// Filled backgrounds of the spreadsheet views, and the fallback cell background.
inline AdaptiveColor surface() { return AdaptiveColor::of(QStringLiteral("#fcfeff"), QStringLiteral("#1C2240")); }
// Grid lines and borders of the spreadsheet grids.
inline AdaptiveColor gridLine() { return AdaptiveColor::of(QStringLiteral("#a0a0a0"), QStringLiteral("#2C3459")); }
// The cell-reference label of the spreadsheet editor.
inline AdaptiveColor cellRefText() { return AdaptiveColor::of(QStringLiteral("#1e8531"), QStringLiteral("#017BFE")); }
}  // namespace SheetPalette

namespace AppPalette {
// Fusion's palette with the system-like accent, in its light and dark forms.
QPalette light();
QPalette dark();
// Whether the desktop asks for the dark appearance, read from the palette the platform theme
// gives (a dark desktop theme reports light text on a dark window).
bool systemPrefersDark(const QPalette& platformPalette);

// The system colours the designs name, in both appearances.
AdaptiveColor accent();
AdaptiveColor green();
AdaptiveColor red();
AdaptiveColor orange();
AdaptiveColor yellow();
AdaptiveColor gray();
}  // namespace AppPalette
