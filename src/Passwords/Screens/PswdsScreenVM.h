#pragma once

// The view state of the passwords screen around the passwords view model: the search text, the
// keyboard selection in the flat filtered list, where a password opens (an open tab, the left
// pane or the right pane), group tabs, new-password tabs, refresh, the position shortcuts and
// the list state the screen shows. The tab lists and their selections belong to the view model;
// the focused pane and the moves between the panes to the panes' shared state.
//
// Headless and GUI-thread only; the widgets of the screen draw from it and forward input to it.

#include "Items/ItemScreenVM.h"
#include "Passwords/PswdTypes.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QString>

#include <optional>

class API;
class DetailPanes;
class PswdsVM;
class TagsMgr;

class PswdsScreenVM : public ItemScreenVMOf<PswdsVM> {
    Q_OBJECT
    Q_PROPERTY(int selectedPswdIndex READ selectedPswdIndex NOTIFY selectionChanged)

public:
    // The texts and symbol of the empty list.
    struct EmptyTexts {
        QString symbol;
        QString title;
        QString subtitle;
        bool showsClearFilter = false;
    };
    static EmptyTexts emptyTexts(bool tagFilterActive, bool hasSearchText);

    // `api` and `tags` default to the shared ones.
    PswdsScreenVM(PswdsVM& vm, DetailPanes& panes, API* api = nullptr, TagsMgr* tags = nullptr,
                  QObject* parent = nullptr);

    PswdsVM& pswdsVM() const { return m_vm; }

    const std::optional<PswdItem>& selectedPswd() const { return m_selectedPswd; }
    int selectedPswdIndex() const { return m_selectedPswdIndex; }

    // The root domain of the left pane's selected tab when it is a domain-group tab.
    std::optional<QString> selectedGroupDomain() const;
    // A row stands for the open tab: a single password's row for its item, a group's row for
    // any of its passwords or for its own group tab.
    bool isGroupSelected(const PswdGroup& group) const;
    EmptyTexts currentEmptyTexts() const;
    // The Command-number hint of the group row at a position, or 0 for none.
    int shortcutNumber(int position) const;

    // ---- actions
    // Opens a password: its open tab in either pane is selected; otherwise it opens in the right
    // pane when asked (or when the right pane is shown and focused), else in the left one.
    void openPswd(const QString& fileId, bool inSplit) { openItem(fileId, inSplit); }
    // A single-password row was chosen (Option held: `inSplit`).
    void selectAndOpen(const PswdItem& item, bool inSplit);
    // A group row was chosen.
    void openGroup(const QString& rootDomain);
    // Command-1 ... Command-9 (position 0 ... 8) while no tab is open.
    void openGroupAt(int position);
    // Return in the search field.
    void openFirstResult();
    void openNewPswdTab();
    // Up, Down and Return: the keyboard selection in the flat filtered list.
    void selectPrevious();
    void selectNext();
    void openSelection();
    // The filtered list changed: keeps the keyboard selection in range.
    void clampSelection();

Q_SIGNALS:
    // Only the groups changed (the list rebuilds its rows).
    void groupsChanged();

private:
    bool filteredListIsEmpty() const override;
    void openGroupOrItem(const PswdGroup& group);

    std::optional<PswdItem> m_selectedPswd;
    int m_selectedPswdIndex = 0;
};
