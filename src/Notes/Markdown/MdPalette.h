#pragma once

// Colours of the rendered Markdown: the palette of one render (dark or light), the named
// system colours the colour tags use, and the three search colours shared with the plain-text
// search.

#include <QColor>
#include <QString>

#include <optional>

// The platform's named colours, in their light or dark form.
namespace MdSystemColor {
enum Name { red, orange, yellow, green, blue, purple, pink, gray, cyan };
QColor get(Name name, bool isDark = false);
// The label colour of light mode and the accent colour of controls.
QColor label(bool isDark = false);
QColor accent(bool isDark = false);
}  // namespace MdSystemColor

struct MdPalette {
    QColor text;
    QColor heading;
    QColor heading4;
    QColor heading5;
    QColor heading6;
    QColor strong;
    QColor muted;
    QColor codeText;
    QColor codeBg;
    QColor codeBorder;
    QColor link;
    QColor checked;
    // Table and rule colours.
    QColor tableBorder;
    QColor tableHeaderBg;
    QColor rule;

    static MdPalette make(bool isDark);
};

// The colour of a "[c:…]" or "[bg:…]" name: one of the eight names (any letter case), or
// hexadecimal RRGGBB / RGB with an optional leading "#" and, before the digits, at most one sign;
// none otherwise (blanks and a "0x" prefix included).
std::optional<QColor> markdownColor(const QString& name, bool isDark = false);

// Background of every match that is not the current one and of the current match, in the dark or
// light appearance, and the text colour of every match.
const QColor& searchMatchColor(bool isDark);
const QColor& searchCurrentMatchColor(bool isDark);
const QColor& searchMatchTextColor();

// Background of the secret chip whose value was just copied, and of a search match inside it.
QColor mdCopiedColor(bool isDark);

// Plain yellow, the default highlight.
QColor mdPlainYellow(double alpha);
