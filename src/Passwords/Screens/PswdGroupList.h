#pragma once

// The grouped passwords list of the passwords screen: one painted row per group. A group of
// several passwords shows its site with the count and the union of its tags and opens its group
// tab; a group of one shows that password (title and user name with the search hits marked, the
// sharing badge and the tags) and opens it, in the right pane when Option is held. The rows of
// the open tab are highlighted and scrolled into view; the first nine rows carry their
// Command-number while no tab is open. Rows are items of a list model, so assistive technology
// reads them as list items with their text.

#include "Items/Views/ItemRowListV.h"

#include <QAbstractListModel>
#include <QSet>
#include <QStyledItemDelegate>

#include <optional>

class PswdsScreenVM;
struct PswdGroup;

class PswdListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { groupRole = Qt::UserRole + 1, selectedRole, shortcutRole, rowIdRole };

    explicit PswdListModel(PswdsScreenVM& screen, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const PswdGroup* groupAt(int row) const;
    // Shortcuts and the highlighted row are drawn again.
    void refreshRows();

private:
    PswdsScreenVM& m_screen;
    int m_rows = 0;
};

class PswdRowV : public QStyledItemDelegate {
    Q_OBJECT
public:
    PswdRowV(PswdsScreenVM& screen, QObject* parent = nullptr);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Forgets the hosts asked for, so the rows shown next ask again.
    void resetRequests() { m_requested.clear(); }

Q_SIGNALS:
    void iconArrived();

private:
    void requestIcon(const QString& host) const;

    PswdsScreenVM& m_screen;
    mutable QSet<QString> m_requested;
};

class PswdGroupList : public ItemRowListV {
    Q_OBJECT
public:
    explicit PswdGroupList(PswdsScreenVM& screen, QWidget* parent = nullptr);
    ~PswdGroupList() override;

    PswdListModel* listModel() const { return m_model; }
    // The row of a view identity: an item id, or "group_" and a root domain; -1 when none.
    int rowOf(const QString& rowId) const;
    // Chooses a row as a click does.
    void activateRow(int row, bool option) override;

private:
    void revealSelectedTab();

    PswdsScreenVM& m_screen;
    PswdListModel* m_model;
    PswdRowV* m_delegate;
    std::optional<QString> m_revealedFile;
    std::optional<QString> m_revealedGroup;
};
