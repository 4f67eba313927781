#pragma once

// A read-only unified diff, one row per line: old and new line numbers, a "+" or "-" marker,
// and the changed characters of replaced lines highlighted. A line longer than the view is wide
// wraps onto further lines of its row, so nothing scrolls sideways. Rows are painted only as
// they come into view. Embedded, the host scrolls and the diff is as tall as its rows;
// otherwise it scrolls itself and, inside a detail tab, its position is remembered per tab and
// slot. Each row is an item of the list's accessibility tree; a concealed diff (a password's)
// names rows by their kind and number only.

#include "Revisions/Diff.h"
#include "History/RevisionDiffRows.h"
#include "Tabs/DetailTabType.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

class DetailScrollBridge;

struct RevisionDiffInputs {
    QList<DiffChange> changes;
    bool showLineNums = true;
    bool embedded = false;
    PaneId paneId = PaneId::left;
    QString detailTabId;   // empty: the scroll position is not remembered
    QString viewportSlot;
    double lineNumW = 40;
    bool concealed = false;  // keep the texts out of the accessibility tree
};

class RevisionDiffModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { LineRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;
    void setRows(QList<NumDiffLine> rows, bool concealed);
    const QList<NumDiffLine>& rows() const { return m_rows; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<NumDiffLine> m_rows;
    bool m_concealed = false;
};

// Paints one row. A line longer than the row's width wraps onto further lines below its
// numbers and marker, so that the whole of it shows without scrolling sideways.
class RevisionDiffDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RevisionDiffDelegate(QListView* view, bool showLineNums, double lineNumW);
    // The height of a row of one line.
    int rowHeight() const;
    // The height of a row `width` wide: one line's height for every line its text wraps into.
    int heightOf(const NumDiffLine& line, int width) const;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a row's text starts: after the line numbers and the marker.
    int leadingWidth() const;
    // Forgets the heights worked out for the last width (the font changed).
    void clearHeights() const { m_heights.clear(); }

private:
    QListView* m_view;
    bool m_showLineNums;
    double m_lineNumW;
    mutable QHash<int, int> m_heights;  // by row, at m_heightsWidth
    mutable int m_heightsWidth = -1;
};

class RevisionDiffV : public QWidget {
    Q_OBJECT
public:
    explicit RevisionDiffV(RevisionDiffInputs inputs, QWidget* parent = nullptr);

    const RevisionDiffInputs& inputs() const { return m_in; }
    const QList<NumDiffLine>& rows() const;
    // The list of rows; nullptr in the "No changes" state.
    QListView* rowsView() const { return m_list; }
    RevisionDiffDelegate* rowDelegate() const { return m_delegate; }
    DetailScrollBridge* scrollBridge() const { return m_bridge; }

protected:
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void updateMetrics();

    RevisionDiffInputs m_in;
    QListView* m_list = nullptr;
    RevisionDiffModel* m_model = nullptr;
    RevisionDiffDelegate* m_delegate = nullptr;
    DetailScrollBridge* m_bridge = nullptr;
    int m_embeddedWidth = -1;  // the width the embedded height was worked out for
};
