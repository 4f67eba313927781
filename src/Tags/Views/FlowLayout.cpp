/*
 * Places items in rows and reports the height that needs. The static functions sizeThatFits and
 * placements repeat the same wrapping walk over plain sizes; the overrides feed them from
 * itemSizes and take the contents margins off first. The two walks must change together, or
 * heightForWidth would promise a height that setGeometry does not fill.
 */
#include "Tags/Views/FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// takeAt returns null for index 0 once the list is empty, which ends this loop.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QSize FlowLayout::sizeThatFits(const QList<QSize>& items, int s, std::optional<int> width)
{
    const bool bounded = width.has_value();
    const qint64 maxWidth = bounded ? *width : 0;
    qint64 x = 0, y = 0, lineHeight = 0;
    for (const QSize& item : items) {
        // The test x > 0 keeps the first item of a row from wrapping, however wide it is. With
        // widths 40, 40, 40, gap 8 and width 100, x goes 48, 96; 96 + 40 exceeds 100, so the third
        // item starts a second row.
        if (bounded && x > 0 && x + item.width() > maxWidth) {
            y += lineHeight + s;
            x = 0;
            lineHeight = 0;
        }
        x += item.width() + s;
        lineHeight = std::max<qint64>(lineHeight, item.height());
    }
    return {int(bounded ? maxWidth : x), int(y + lineHeight)};
}

QList<QRect> FlowLayout::placements(const QList<QSize>& items, const QRect& bounds, int s)
{
    QList<QRect> out;
    out.reserve(items.size());
    // The right edge is exclusive: QRect::right() would be one less than left plus width.
    const qint64 minX = bounds.left(), right = qint64(bounds.left()) + bounds.width();
    qint64 x = minX, y = bounds.top(), lineHeight = 0;
    for (const QSize& item : items) {
        if (x + item.width() > right && x > minX) {
            x = minX;
            y += lineHeight + s;
            lineHeight = 0;
        }
        out << QRect(int(x), int(y), item.width(), item.height());
        x += item.width() + s;
        lineHeight = std::max<qint64>(lineHeight, item.height());
    }
    return out;
}

void FlowLayout::setGap(int gap)
{
    m_gap = gap;
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_items << item;
    invalidate();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size()) return nullptr;
    // The caller owns the returned item from here on; the destructor no longer sees it.
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

// Empty items, such as those of hidden widgets, are skipped so they leave no gap.
QList<QSize> FlowLayout::itemSizes() const
{
    QList<QSize> sizes;
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) sizes << item->sizeHint();
    return sizes;
}

int FlowLayout::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    // Margins wider than the widget would give a negative width, hence the floor of zero.
    const int inner = std::max(0, width - m.left() - m.right());
    return sizeThatFits(itemSizes(), m_gap, inner).height() + m.top() + m.bottom();
}

QSize FlowLayout::sizeHint() const
{
    const QMargins m = contentsMargins();
    return sizeThatFits(itemSizes(), m_gap, std::nullopt).grownBy(m);
}

QSize FlowLayout::minimumSize() const
{
    // The widest item: narrower than that, it would stick out of the holder.
    QSize widest(0, 0);
    for (const QSize& s : itemSizes()) widest = widest.expandedTo(s);
    return widest.grownBy(contentsMargins());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    QList<QLayoutItem*> shown;
    // This filter must equal the one in itemSizes, because places and shown are paired by index
    // below.
    for (QLayoutItem* item : m_items)
        if (!item->isEmpty()) shown << item;
    const QList<QRect> places = placements(itemSizes(), inner, m_gap);
    for (qsizetype i = 0; i < shown.size(); ++i) shown.at(i)->setGeometry(places.at(i));
}

#include "moc_FlowLayout.cpp"
