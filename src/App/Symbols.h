#pragma once

// The few symbols of the shell's screens, drawn as vector shapes so that they look the same on
// every desktop whatever its icon theme and fonts.

#include <QColor>
#include <QPixmap>

namespace Symbols {
enum class Kind { shield, computer, checkCircle, crossCircle, phone, phoneSlash };
QPixmap pixmap(Kind kind, int size, const QColor& color);
}  // namespace Symbols
