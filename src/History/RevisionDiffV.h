#pragma once

// A read-only unified diff, one row per line: old and new line numbers, a "+" or "-" marker,
// and the changed characters of replaced lines highlighted. Rows are laid out and painted only
// as they come into view. Embedded, the host scrolls and the diff is as tall as its rows;
// otherwise it scrolls itself and, inside a detail tab, its position is remembered per tab and
// slot. Each row is an item of the list's accessibility tree; a concealed diff (a password's)
// names rows by their kind and number only.

#include "Revisions/Diff.h"
#include "History/RevisionDiffRows.h"
#include "Tabs/DetailTabType.h"

#include <QAbstractListModel>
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

class RevisionDiffDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    RevisionDiffDelegate(QWidget* view, bool showLineNums, double lineNumW);
    void setContentWidth(int w) { m_contentWidth = w; }
    int rowHeight() const;
    // The width a row needs for its text at this font.
    int widthOf(const NumDiffLine& line) const;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a row's text starts: after the line numbers and the marker.
    int leadingWidth() const;

private:
    QWidget* m_view;
    bool m_showLineNums;
    double m_lineNumW;
    int m_contentWidth = 0;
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
};
