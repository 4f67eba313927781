#pragma once

// The few symbols of the shell's screens, drawn as vector shapes so that they look the same on
// every desktop whatever its icon theme and fonts.

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace Symbols {
enum class Kind { shield, computer, checkCircle, crossCircle, phone, phoneSlash };
QPixmap pixmap(Kind kind, int size, const QColor& color);

// The application's icon: the shield on a blue rounded square.
QPixmap appIcon(int size);

// Draws a named symbol centred in the rectangle: the chrome's own ("tag", "gear", "doc.on.doc",
// "checkmark", "chevron.left", "sidebar.left", "person.badge.plus") and the detail area's (see
// TabLook::paintSymbol, which also draws the eyes and the send arrow). Unknown names draw nothing.
void paint(QPainter& p, const QRectF& r, const QString& name, const QColor& color);
}  // namespace Symbols
