#pragma once

#include <functional>
#include <initializer_list>
#include <optional>

// Colours and symbols of the detail-area widgets: the eight item colours, the accent and
// secondary colours of the current palette, and a handful of simple drawn symbols standing in
// for the system symbol set.

#include "Tabs/DetailTabType.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QWidget>

class QAbstractButton;
class QIcon;
class QMessageBox;
class QPainter;
class QPixmap;
class QRectF;

namespace TabLook {

QColor itemColor(ItemColor c);
QColor accent(const QWidget* w);
QColor secondary(const QWidget* w);
QColor primary(const QWidget* w);
QColor controlBackground(const QWidget* w);
QColor orange();
QColor red();
QColor teal();
// The colour of a tab's tint; invalid for `clear`.
QColor tint(TabTint t, const QWidget* w);
QColor withAlpha(QColor c, double alpha);
// `ink` as text on each of `backgrounds` (opaque colours) at a contrast of `ratio` or more (3:1
// suits large or bold text, 4.5:1 small text, whose thin strokes never show their full colour):
// the same hue deepened on light backgrounds, lightened on dark ones (judged by the first).
QColor readableInk(QColor ink, std::initializer_list<QColor> backgrounds, double ratio = 3.0);
// `over` at `alpha` laid on the opaque `under`.
QColor blend(const QColor& under, const QColor& over, double alpha);

// Draws a named symbol into the rectangle: "rectangle.on.rectangle", "key.fill", "note.text",
// "tablecells", "exclamationmark.triangle.fill", "arrow.clockwise", "rectangle.split.2x1",
// "magnifyingglass", "chevron.up", "chevron.down", "chevron.left", "chevron.right", "xmark", "plus.circle.fill", "iphone",
// "iphone.slash", "checkmark", "person", "trash", "rectangle.portrait.and.arrow.right", "doc.on.doc", "eye",
// "eye.slash", "person.badge.plus", "link", "pencil", "calendar", "clock", "timer", "minus", "plus",
// "plus.circle", "plus.square", "checkmark.square", "line.3.horizontal", "number", "textformat",
// "arrow.up.circle.fill", "exclamationmark.triangle", "info.circle", "checkmark.circle.fill",
// "arrow.counterclockwise", "circle.lefthalf.filled", "character.textbox", "asterisk", "sparkle",
// "list.bullet", "checklist", "strikethrough", "underline", "table.row.plus", "table.column.plus",
// "table.row.minus", "table.column.minus", "quote.opening", "highlighter", "paintbrush.fill", "lock.shield", "gearshape", "text.alignleft",
// "text.aligncenter", "text.alignright", "arrow.uturn.backward", "arrow.uturn.forward", "minus.circle",
// "archivebox", "desktopcomputer", "square.and.arrow.down", "envelope", "keyboard", "sun.max", "moon",
// "arrow.down.circle", "paperplane", "star.fill", "circle.circle", "flame", "compass", "1.circle",
// "diamond.fill".
// Unknown names draw nothing.
void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& color, double lineWidth = 1.5);

// The symbol as an icon of `size` logical pixels, for buttons, or a picture for a label: drawn by
// the code above, so it never depends on the fonts installed.
QIcon symbolIcon(const QString& name, const QColor& color, int size);
QPixmap symbolPixmap(const QString& name, const QColor& color, int size);

// Shows `face` on the button: the glyphs that fonts often lack (trash can, clipboard, eye, pencil,
// link, check mark, cross, plus and minus, calendar, clock, ...) as the matching drawn symbol of
// `size` pixels with no text; such a glyph, a space and a text ("✓ Save") as the symbol beside the
// text; any other face as the button's text. The symbol takes the colour of `role` in the
// button's palette, and is drawn again when that palette changes (light and dark), or the fixed
// `ink` (a white symbol on a coloured fill). The accessible name and tooltip are left as they are.
void setSymbolFace(QAbstractButton* b, const QString& face, int size = 16, QPalette::ColorRole role = QPalette::ButtonText);
void setSymbolFace(QAbstractButton* b, const QString& face, int size, const QColor& ink);
// The same with the drawn symbol named directly (any name of paintSymbol), and `text` beside it
// when not empty.
void setSymbol(QAbstractButton* b, const QString& symbol, const QString& text = {}, int size = 16,
               QPalette::ColorRole role = QPalette::ButtonText);

// Widens a question so that its window title reads whole in a title bar (which elides it to the
// window's width) and its message wraps into a few long lines rather than many short ones. Call
// after the title and texts are set.
void fitQuestion(QMessageBox* box);

// Runs `apply` now and whenever `w`'s palette changes (the switch between the light and the dark
// appearance included), after the new palette is in place: colours worked out from a palette
// (style sheets, tints, fills set on children) follow the switch at once, both ways, instead of
// keeping the appearance the widget was built in until something else refreshes it. A palette
// `apply` sets on `w` itself does not call it again. The hook lives as long as `w`.
void followPalette(QWidget* w, std::function<void()> apply);

// The pane's point sizes are designed for 72 dpi text; fonts take the size as given.
QFont font(const QWidget* w, double pointSize, bool medium = false, bool italic = false);

}  // namespace TabLook

// A widget that draws one symbol, centred.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(QString name, int size, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    void setColor(const QColor& c);
    // The colour of `role` in the widget's palette, so that it follows light and dark.
    void setColorRole(QPalette::ColorRole role);
    // A filled circle behind the symbol (the placeholders' badge).
    void setBadge(const QColor& fill, int diameter);
    const QString& symbol() const { return m_name; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
    std::optional<QPalette::ColorRole> m_role;
    QColor m_badge;
    int m_badgeDiameter = 0;
};

// A line of text with a small drawn symbol before it, in the text's colour. The symbol is
// decoration: the label's text and accessible name are the words alone. A left margin wider than
// the symbol's room puts the symbol just before the text.
class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    SymbolLabel(QString symbol, int size, QWidget* parent = nullptr);
    const QString& symbol() const { return m_symbol; }
    // Another symbol, or none (an empty name: the text alone, without the symbol's room).
    void setSymbol(const QString& symbol);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QString m_symbol;
    int m_size;
};
