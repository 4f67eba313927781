#pragma once

// The screen of the notes or passwords section while their own screens are not there: a plain
// list of the records the server lists, searchable with the lists' search language, beside the
// section's detail area. Choosing a row opens the item in a tab.

#include "Records/ListSearch.h"
#include "Tabs/DetailAreaV.h"

#include <QWidget>

class QLineEdit;
class QListWidget;
class ShellSectionCore;

class ItemListV : public QWidget {
    Q_OBJECT
public:
    explicit ItemListV(ShellSectionCore& section, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    // The ids of the rows shown, in order.
    QStringList shownIds() const;
    // The tokens the rows highlight now.
    const QStringList& tokens() const { return m_tokens; }
    void openRow(int row);

private:
    void applyQuery(const QString& query);
    void rebuild();

    ShellSectionCore& m_section;
    QLineEdit* m_search;
    QListWidget* m_list;
    SearchQueryDebouncer m_debouncer;
    QString m_query;
    QStringList m_tokens;
};

class SectionScreenV : public QWidget {
    Q_OBJECT
public:
    SectionScreenV(ShellSectionCore& section, const DetailAreaV::Inputs& detail, QWidget* parent = nullptr);
    ItemListV* itemList() const { return m_list; }
    DetailAreaV* detailArea() const { return m_detail; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    ShellSectionCore& m_section;
    ItemListV* m_list;
    DetailAreaV* m_detail;
};
