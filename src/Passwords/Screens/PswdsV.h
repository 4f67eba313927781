#pragma once

// The passwords section of the main window: the list column (New Password and Refresh, the
// search box with the tag filter, and the loading view, the empty view or the grouped list)
// beside the detail area with its one or two panes of tabs. The screen keeps only view state;
// its keys (new password, refresh, search focus, the keyboard selection of the list and the
// position shortcuts while no tab is open) act while it is shown.

#include "Tabs/DetailAreaV.h"

#include <QWidget>

class API;
class TagsMgr;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class PswdGroupList;
class PswdsScreenVM;
class PswdsVM;
class ItemListColumnV;
class ScreenKeys;
class SymbolView;

class PswdsV : public QWidget {
    Q_OBJECT
public:
    // `detail` carries the window's search state, unlock source and closed-tab history; its
    // lists and passwords view model are the passwords view model's. `api` and `tags` default
    // to the shared ones.
    PswdsV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api = nullptr, TagsMgr* tags = nullptr,
                 QWidget* parent = nullptr);
    ~PswdsV() override;

    PswdsScreenVM* screenVM() const { return m_screen; }
    DetailAreaV* detailArea() const { return m_detail; }
    PswdGroupList* list() const { return m_list; }
    QLineEdit* searchField() const;
    QPushButton* newPswdButton() const;
    QToolButton* refreshButton() const;
    QToolButton* clearSearchButton() const;
    QWidget* loadingView() const;
    QWidget* emptyView() const;
    QLabel* emptyTitle() const;
    QLabel* emptySubtitle() const;
    QPushButton* clearFilterButton() const;
    ScreenKeys* keys() const { return m_keys; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refresh();
    bool listHasFocus() const;

    PswdsVM& m_vm;
    DetailAreaV* m_detail;
    PswdsScreenVM* m_screen;
    ItemListColumnV* m_listPane = nullptr;
    PswdGroupList* m_list = nullptr;
    ScreenKeys* m_keys = nullptr;
};
