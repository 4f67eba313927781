#pragma once

// What the painted item lists of the sections (notes, grouped passwords) share: the list view's
// set-up (painted rows, no selection, a click or Return opens a row, Option opens it in the right
// pane, a click on the empty area takes the focus from the search field), and the painting of a
// row's parts: its card, the position shortcut or chevron at its end, texts with the search hits
// marked, the sharing badge and the tag chips.

#include <QListView>

class QStyleOptionViewItem;
class QWidget;
struct ShareBadgeSpec;
struct Tag;

namespace ItemRowPaint {

constexpr int kRowHeight = 52;
constexpr int kPadX = 10;

// The platform's text for the Command-number of a row ("Ctrl+1" on Linux).
QString shortcutText(int n);
// Every row is as high as the others, as wide as the list.
QSize sizeHint(const QStyleOptionViewItem& option);
// Paints the row's rounded card (tinted when selected, lighter or darker under the mouse, outlined
// with the focus); answers the card's content area inside its padding.
QRect paintCard(QPainter* p, const QStyleOptionViewItem& option, bool selected);
// Where a row's texts end: on its first line (the title) and on its second (age or user name,
// badge, tags).
struct TextRoom {
    int firstLine = 0;
    int secondLine = 0;
};
// Where the chevron at the end of a row's content area starts.
int chevronLeft(const QRect& inner);
// Paints a chevron at the end of `inner`, centred; or, for a row with a position shortcut, its
// hint at the end of `secondLine`. On this system the hint is several letters wide ("Ctrl+1"),
// and there it leaves the title above it the row's width.
TextRoom paintTrailing(QPainter* p, const QRect& inner, const QRect& secondLine, const QVariant& shortcut,
                       const QWidget* w);
// The case-insensitive occurrences of every distinct token, as (start, length).
QList<std::pair<int, int>> hits(const QString& text, const QStringList& tokens);
// Draws a text, elided to `r`'s width, with the search hits marked; answers its width.
int paintHighlighted(QPainter* p, const QRect& r, const QString& text, const QStringList& tokens, const QFont& font,
                     const QColor& color, const QWidget* w);
// Paints a sharing badge at `x`, centred in the line from `top` of `lineHeight`, no further right
// than `right` (a badge with less room is cut at its box's edge, never drawn past it); answers
// where the next part starts.
int paintBadge(QPainter* p, int x, int top, int lineHeight, int right, const ShareBadgeSpec& spec,
               const QPalette& palette, const QFont& font);
// Paints up to three tag chips at `x`, centred in the line from `top` of `lineHeight` (0: centred
// on `top`), no further right than `right`.
void paintTags(QPainter* p, int x, int top, int lineHeight, int right, const QList<Tag>& tags, bool initialOnly,
               const QPalette& palette, const QFont& font);

}  // namespace ItemRowPaint

class ItemRowListV : public QListView {
    Q_OBJECT
public:
    // Opens the row as a click does; `option` opens it in the right pane.
    virtual void activateRow(int row, bool option) = 0;

protected:
    ItemRowListV(const QString& objectName, const QString& accessibleName, QWidget* parent);

    // Scrolls a row (when there is one) to the list's middle.
    void revealRow(int row);
    void mouseReleaseEvent(QMouseEvent* e) override;
};
