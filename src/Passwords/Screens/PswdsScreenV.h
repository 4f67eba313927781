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
class PswdListV;
class PswdsScreenVM;
class PswdsVM;
class ScreenKeys;
class SymbolView;

class PswdsScreenV : public QWidget {
    Q_OBJECT
public:
    // `detail` carries the window's search state, unlock source and closed-tab history; its
    // lists and passwords view model are the passwords view model's. `api` and `tags` default
    // to the shared ones.
    PswdsScreenV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api = nullptr, TagsMgr* tags = nullptr,
                 QWidget* parent = nullptr);
    ~PswdsScreenV() override;

    PswdsScreenVM* screenVM() const { return m_screen; }
    DetailAreaV* detailArea() const { return m_detail; }
    PswdListV* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    QPushButton* newPswdButton() const { return m_newPswd; }
    QToolButton* refreshButton() const { return m_refresh; }
    QToolButton* clearSearchButton() const { return m_clear; }
    QWidget* loadingView() const { return m_loading; }
    QWidget* emptyView() const { return m_empty; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QLabel* emptySubtitle() const { return m_emptySubtitle; }
    QPushButton* clearFilterButton() const { return m_clearFilter; }
    ScreenKeys* keys() const { return m_keys; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    void restyle();
    QWidget* buildListPane();
    void refresh();
    bool listHasFocus() const;

    PswdsVM& m_vm;
    DetailAreaV* m_detail;
    PswdsScreenVM* m_screen;
    QWidget* m_listPane = nullptr;
    PswdListV* m_list = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_newPswd = nullptr;
    QToolButton* m_refresh = nullptr;
    QToolButton* m_clear = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptySubtitle = nullptr;
    QLabel* m_loadingText = nullptr;
    QPushButton* m_clearFilter = nullptr;
    SymbolView* m_emptySymbol = nullptr;
    ScreenKeys* m_keys = nullptr;
};
