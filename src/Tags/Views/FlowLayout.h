#pragma once

// A layout that places its items left to right at their ideal sizes and wraps them into further
// rows: rows are left-aligned, items top-aligned within a row, and the gap between rows equals
// the gap between items. An item wider than the available width gets a row of its own and is not
// shrunk; an item that ends exactly at the right edge stays in its row.
//
// The layout answers height-for-width, so a widget holding it grows in height as it narrows.
// Every pass asks each item for its size hint again; nothing is cached between passes.

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

#include <optional>

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8);
    ~FlowLayout() override;

    // The size the items need: with a width, exactly that width and the wrapped height; without
    // one, a single row whose width includes one trailing gap after the last item.
    static QSize sizeThatFits(const QList<QSize>& items, int spacing, std::optional<int> width);
    // Where each item goes within `bounds` (only its left, top and width count).
    static QList<QRect> placements(const QList<QSize>& items, const QRect& bounds, int spacing);

    int gap() const { return m_gap; }
    void setGap(int gap);

    // QLayout
    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSize> itemSizes() const;
    QList<QLayoutItem*> m_items;
    int m_gap;
};
