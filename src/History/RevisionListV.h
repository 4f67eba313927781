#pragma once

// The version list of a revision pane: one row per version (badge, date and time, "Current"),
// newest first, with dividers between rows. A click on a row selects its version, also when it
// is already selected; the arrow keys move the selection from row to row and Return or Space
// selects the row again. The pointing hand shows while the pointer is over a row.

#include "History/RevisionItem.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

class RevisionPaneVM;

class RevisionListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { CurrentRole = Qt::UserRole + 1, SelectedRole, VersionRole };
    explicit RevisionListModel(RevisionPaneVM* vm, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const RevisionItem* itemAt(int row) const;
    // The date and time of a row as every row writes it.
    static QString timeText(PointInTime t);
    // The same moment as its date and its time apart, for a row too narrow for both on one line.
    static QStringList timeParts(PointInTime t);

private:
    void sync();
    QPointer<RevisionPaneVM> m_vm;
    QList<RevisionItem> m_shown;
};

// Paints one version row (the row's look lives here, its hover in the list view).
class RevisionRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RevisionRow(QListView* view);
    void setHoveredRow(int row) { m_hovered = row; }
    int hoveredRow() const { return m_hovered; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The room the date of a row has at the list's present width, and the lines it is drawn in:
    // the date and time on one line when they fit, else the date above its time.
    int dateRoom(const QModelIndex& index) const;
    QStringList dateLines(const QModelIndex& index) const;

private:
    QRect badgeRect(const QRect& row, const QString& badge) const;
    QListView* m_view;
    int m_hovered = -1;
};

class RevisionListV : public QListView {
    Q_OBJECT
public:
    explicit RevisionListV(RevisionPaneVM* vm, QWidget* parent = nullptr);
    RevisionListModel* listModel() const { return m_model; }
    int hoveredRow() const { return m_delegate->hoveredRow(); }
    RevisionRow* rowDelegate() const { return m_delegate; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void setHovered(int row);
    void followSelection();

    QPointer<RevisionPaneVM> m_vm;
    RevisionListModel* m_model;
    RevisionRow* m_delegate;
    bool m_following = false;
    bool m_pressing = false;  // a press moves the current row; its click does the selecting
};
