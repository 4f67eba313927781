#pragma once

// The notes list of the notes screen: one painted row per note of the filtered list (title with
// the search hits marked, relative age, sharing badge, tag chips, and the position shortcut or a
// chevron), the row of the tab the user looks at highlighted and scrolled into view, and the
// ages drawn again every minute. Rows are items of a list model, so assistive technology reads
// them as list items with their text.

#include "Items/Views/ItemRowListV.h"
#include "Platform/Clock.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <memory>

class NotesScreenVM;

class NotesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { titleRole = Qt::UserRole + 1, ageRole, badgeRole, shortcutRole, sheetRole, selectedRole, tagsRole };

    explicit NotesListModel(NotesScreenVM& screen, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Ages, shortcuts and the highlighted row are drawn again.
    void refreshRows();

private:
    NotesScreenVM& m_screen;
    int m_rows = 0;
};

class NoteRowView : public QStyledItemDelegate {
    Q_OBJECT
public:
    NoteRowView(NotesScreenVM& screen, QObject* parent = nullptr);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    NotesScreenVM& m_screen;
};

class NotesList : public ItemRowListV {
    Q_OBJECT
public:
    explicit NotesList(NotesScreenVM& screen, QWidget* parent = nullptr);
    ~NotesList() override;

    NotesListModel* listModel() const { return m_model; }
    // The row of a note id, or -1.
    int rowOf(const QString& id) const;
    void activateRow(int row, bool option) override;

private:
    void revealSelectedTab();

    NotesScreenVM& m_screen;
    NotesListModel* m_model;
    ClockTimer m_minute;
    std::optional<QString> m_revealed;
};
