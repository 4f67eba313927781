/*
 * Paints the parts of a list row and turns clicks and activations in a list into activateRow
 * calls. The painting functions chain through their results: paintCard gives the content area,
 * paintTrailing takes it and gives the right limits for the texts, and paintHighlighted and
 * paintBadge answer what is needed to place the next part on a line. They keep no state between
 * calls, but pens and fonts set for the card, the trailing part and the texts stay set on the
 * painter. The list class leaves what opening a row means to its subclass.
 */
#include "Items/Views/ItemRowListV.h"

#include "Platform/KeyMap.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/TagChip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionViewItem>

namespace ItemRowPaint {

// Adds n to the key code of 0, so n must be a single digit: 1 gives the 1 key, while 10 would give
// the colon key.
QString shortcutText(int n)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::Chord{KeyMap::Command, Qt::Key_0 + n}));
}

// The extra pixel is the gap below the card, which paintCard takes off again. The width of 200
// stands in when the option has no width yet.
QSize sizeHint(const QStyleOptionViewItem& option)
{
    return QSize(option.rect.width() > 0 ? option.rect.width() : 200, kRowHeight + 1);
}

QRect paintCard(QPainter* p, const QStyleOptionViewItem& option, bool selected)
{
    const auto* w = option.widget;
    // With a row 53 high the card is 52 high, and the content area answered below is 36 high after
    // 8 pixels of padding at the top and bottom.
    const QRect card = option.rect.adjusted(0, 0, 0, -1);
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
    QColor fill = selected ? TabLook::withAlpha(TabLook::accent(w), 0.15) : TabLook::controlBackground(w);
    // A factor below 100 makes lighter() darken, so 97 dims a light card slightly while 130
    // brightens a dark one. A selected card keeps its tint under the mouse.
    if (hovered && !selected) fill = fill.lighter(fill.lightness() < 128 ? 130 : 97);
    QPainterPath path;
    path.addRoundedRect(QRectF(card), 8, 8);
    p->fillPath(path, fill);
    if (option.state.testFlag(QStyle::State_HasFocus)) {
        p->setPen(QPen(TabLook::withAlpha(TabLook::accent(w), 0.6), 1));
        p->drawPath(path);
    }
    return card.adjusted(kPadX, 8, -kPadX, -8);
}

int chevronLeft(const QRect& inner)
{
    return inner.right() - 7;
}

TextRoom paintTrailing(QPainter* p, const QRect& inner, const QRect& secondLine, const QVariant& shortcut,
                       const QWidget* w)
{
    // The title's limit is the same with a hint as with a chevron, so the title does not change
    // its length when hints come and go. With inner.right() at 300 it is 282; a hint 40 wide
    // starts at 260 and ends the second line at 252.
    const int chevronEnd = inner.right() - 10 - 8;
    if (shortcut.isValid()) {
        const QFont trailFont = TabLook::font(w, 10, true);
        const QString text = shortcutText(shortcut.toInt());
        const int width = QFontMetrics(trailFont).horizontalAdvance(text);
        p->setFont(trailFont);
        p->setPen(TabLook::secondary(w));
        p->drawText(QRect(inner.right() - width, secondLine.top(), width, secondLine.height()),
                    Qt::AlignVCenter | Qt::AlignRight, text);
        return {chevronEnd, inner.right() - width - 8};
    }
    const QPointF c(chevronLeft(inner) + 3, inner.center().y());
    p->setPen(QPen(TabLook::withAlpha(TabLook::secondary(w), 0.6), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p->drawPolyline(QList<QPointF>{c + QPointF(-3, -4), c + QPointF(1, 0), c + QPointF(-3, 4)});
    return {chevronEnd, chevronEnd};
}

QList<std::pair<int, int>> hits(const QString& text, const QStringList& tokens)
{
    QList<std::pair<int, int>> out;
    QStringList seen;
    for (const QString& t : tokens) {
        // An empty token must be skipped: it matches at every position with length 0, so the loop
        // below would never move on.
        if (t.isEmpty() || seen.contains(t)) continue;
        seen << t;
        // Continues after the whole hit, so hits of one token do not overlap: "ana" in "banana"
        // gives only (1, 3). Hits of different tokens may overlap, and they come in token order,
        // not text order.
        for (qsizetype at = text.indexOf(t, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(t, at + t.size(), Qt::CaseInsensitive))
            out.append({int(at), int(t.size())});
    }
    return out;
}

int paintHighlighted(QPainter* p, const QRect& r, const QString& text, const QStringList& tokens, const QFont& font,
                     const QColor& color, const QWidget* w)
{
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
    // Searches the elided text, not the full one, so that the offsets match what is drawn; a hit
    // lost in the ellipsis gets no mark. The marks go down before the text, which would otherwise
    // be tinted by them.
    for (const auto& [at, len] : hits(shown, tokens)) {
        const int from = fm.horizontalAdvance(shown.left(at));
        const int width = fm.horizontalAdvance(shown.mid(at, len));
        p->fillRect(QRect(r.left() + from, r.top(), width, fm.height()), TabLook::withAlpha(TabLook::accent(w), 0.3));
    }
    p->setFont(font);
    p->setPen(color);
    p->drawText(QRect(r.left(), r.top(), r.width(), fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    return fm.horizontalAdvance(shown);
}

int paintBadge(QPainter* p, int x, int top, int lineHeight, int right, const ShareBadgeSpec& spec,
               const QPalette& palette, const QFont& font)
{
    const QSize want = ShareBadgePaint::size(spec, font);
    // Cuts the box to the room left, and the clip below cuts the painting with it. For a badge 50
    // wide at x 100 with right at 200, the next part starts at 156.
    const QRect r(x, top + (lineHeight - want.height()) / 2, std::min(want.width(), right - x), want.height());
    p->save();
    p->setClipRect(r, Qt::IntersectClip);
    ShareBadgePaint::paint(*p, r, spec, palette, font);
    p->restore();
    return x + r.width() + 6;
}

void paintTags(QPainter* p, int x, int top, int lineHeight, int right, const QList<Tag>& tags, bool initialOnly,
               const QPalette& palette, const QFont& font)
{
    // The limit of 3 and initialOnly must be the same here and in the paint call, or the measured
    // box would not fit the chips. With lineHeight 0 and chips 16 high, the box starts 8 above
    // top.
    const QSize want = TagChipsRowPaint::size(tags, 3, initialOnly, font);
    TagChipsRowPaint::paint(*p, QRect(x, top + (lineHeight - want.height()) / 2, std::min(want.width(), right - x),
                                      want.height()),
                            tags, 3, initialOnly, palette, font);
}

}  // namespace ItemRowPaint

ItemRowListV::ItemRowListV(const QString& objectName, const QString& accessibleName, QWidget* parent)
    : QListView(parent)
{
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setFrameShape(QFrame::NoFrame);
    setSpacing(1);
    // Lets the view take one row's size for all, which holds only while every row has the same
    // height.
    setUniformItemSizes(true);
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setViewportMargins(12, 8, 12, 8);
    viewport()->setAutoFillBackground(false);
    // The signal carries no modifiers, so option is false here. The virtual call happens when the
    // signal comes, after the subclass has been built.
    connect(this, &QListView::activated, this, [this](const QModelIndex& index) { activateRow(index.row(), false); });
}

void ItemRowListV::revealRow(int row)
{
    if (row >= 0) scrollTo(model()->index(row, 0), QAbstractItemView::PositionAtCenter);
}

void ItemRowListV::mouseReleaseEvent(QMouseEvent* e)
{
    // The base class finishes its own handling of the release before a row is opened.
    QListView::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton) return;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid()) {
        // A click on the empty area takes the focus from the search field.
        if (QWidget* f = window()->focusWidget()) f->clearFocus();
        return;
    }
    // One shared modifier bit is enough; other modifiers held at the same time do not matter.
    const bool option = (e->modifiers() & KeyMap::platformModifiers(KeyMap::Option)) != Qt::NoModifier;
    activateRow(index.row(), option);
}

#include "moc_ItemRowListV.cpp"
