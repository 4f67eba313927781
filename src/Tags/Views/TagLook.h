#pragma once

// How tags and share marks look, for the views of tags and of sharing: the colour of a tag's
// "#RRGGBB" text and a handful of small drawn symbols.
//
// The colour rule is the application's (one reader of hexadecimal colour texts for every view);
// the application installs it at start-up with setColorReader(). Until then a plain reader stands
// in: a colour text Qt reads, else opaque black.

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>

class QPainter;
class QRectF;
class QWidget;

namespace TagLook {

using ColorReader = std::function<QColor(const QString& text)>;
void setColorReader(ColorReader reader);
QColor color(const QString& hexText);

// The secondary (dimmed) text colour of a palette colour.
QColor dimmed(QColor primary);

// A design size in points, medium or bold, optionally monospaced.
QFont font(const QFont& base, double pointSize, QFont::Weight weight = QFont::Normal, bool monospace = false);

// Draws a named symbol centred in `r`: "tag", "xmark.circle.fill", "trash", "plus", "checkmark",
// "checkmark.circle.fill", "circle.fill", "person.fill", "person.2.fill", "person.circle",
// "person.circle.fill", "person.badge.plus", "person.badge.minus", "arrowshape.turn.up.right.fill",
// "lock.fill", "clock", "paperplane.fill", "doc", and every symbol of the detail area (the
// tab strip's "xmark", "key.fill", "note.text", "tablecells", "plus.circle.fill", ...).
void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& color);

}  // namespace TagLook
