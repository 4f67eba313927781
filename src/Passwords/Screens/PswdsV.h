#pragma once

// The passwords section of the main window: the list column (New Password and Refresh, the
// search box with the tag filter, and the loading view, the empty view or the grouped list)
// beside the detail area with its one or two panes of tabs. The screen keeps only view state;
// its keys (new password, refresh, search focus, the keyboard selection of the list and the
// position shortcuts while no tab is open) act while it is shown.

#include "Items/Views/ItemSectionV.h"

class API;
class TagsMgr;
class PswdGroupList;
class PswdsScreenVM;
class PswdsVM;

class PswdsV : public ItemSectionV {
    Q_OBJECT
public:
    // `detail` carries the window's search state, unlock source and closed-tab history; its
    // lists and passwords view model are the passwords view model's. `api` and `tags` default
    // to the shared ones.
    PswdsV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api = nullptr, TagsMgr* tags = nullptr,
                 QWidget* parent = nullptr);
    ~PswdsV() override;

    PswdsScreenVM* screenVM() const { return m_screen; }
    PswdGroupList* list() const { return m_list; }
    QPushButton* newPswdButton() const;

protected:
    void screenAppears() override;

private:
    void refresh();
    bool listHasFocus() const;

    PswdsScreenVM* m_screen;
    PswdGroupList* m_list = nullptr;
};
