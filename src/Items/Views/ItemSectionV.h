#pragma once

// What the item sections of the main window (notes, passwords) share: the list column beside the
// detail area with its one or two panes of tabs, the column following the section's screen view
// model (loading, empty or list; refresh enabled; search text), the section's keys (new item,
// refresh, search focus and the position shortcuts while no tab is open), and the screen's
// appearance once shown. Each section gives its view models, its column's texts and actions and
// its list.

#include "Items/Views/ItemListColumnV.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabType.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class ScreenKeys;

class ItemSectionV : public QWidget {
    Q_OBJECT
public:
    ~ItemSectionV() override;

    DetailAreaV* detailArea() const { return m_detail; }
    QLineEdit* searchField() const;
    QToolButton* refreshButton() const;
    QToolButton* clearSearchButton() const;
    QWidget* loadingView() const;
    QWidget* emptyView() const;
    QLabel* emptyTitle() const;
    QLabel* emptySubtitle() const;
    QPushButton* clearFilterButton() const;
    QLabel* refreshFailedNote() const;
    ScreenKeys* keys() const { return m_keys; }

    // The section's part of the window's Tab order: the list column, then the pane the keyboard
    // goes into from outside the panes (the focused one as it was when the keyboard was last
    // outside them), its screen before its strip, then the other pane. The way in stays while
    // the keyboard moves between the panes, so that Tab goes on out of them.
    QList<QWidget*> keyboardRegions();
    // Puts the keyboard where the section shows something: in the shown tab's screen of the
    // focused pane (else of the other), or on the list, on its current row or else its first,
    // while no tab shows. With `unlessMoved`, only while the keyboard is still where the last
    // placement put it, or nowhere.
    void placeKeyboard(bool unlessMoved = false);

protected:
    // The detail area shows the section's tab lists, with its view model as the one of its kind.
    ItemSectionV(DetailAreaV::Inputs detail, DetailTabLists* lists, NotesTabsVM* notesVM, PswdsTabsVM* pswdsVM,
                 QWidget* parent);

    // Builds the list column; the section adds its own controls to it and then its list.
    ItemListColumnV* makeColumn(ItemListColumnV::Config config, TagsMgr& tags);
    // Puts the section's list into the column and lays the column out beside the detail area.
    void setList(QWidget* list);
    ItemListColumnV* column() const { return m_column; }

    // The keys of every section: ⌘T new item, ⌘R refresh while not loading, ⇧⌘F the search field,
    // ⌘1 … ⌘9 the item at that position while the shortcuts show.
    struct SectionKeys {
        std::function<void()> onNew;
        std::function<void()> onRefresh;
        std::function<bool()> isLoading;
        std::function<void(int position)> openAt;
        std::function<bool()> showShortcuts;
    };
    void bindSectionKeys(const SectionKeys& keys);

    // The column follows the screen view model: `emptyTexts` gives the empty view's texts when the
    // list state is empty.
    template <class ScreenVM, class EmptyTexts>
    void showColumnState(const ScreenVM& screen, EmptyTexts emptyTexts)
    {
        m_column->setRefreshEnabled(!screen.isLoading());
        m_column->setSearchText(screen.searchText());
        const auto state = screen.listState();
        // Over a list (or its filtered view) that could not be refreshed; the failed state says
        // it itself.
        m_column->setRefreshFailed(screen.refreshFailed() && (state == ScreenVM::ListState::empty ||
                                                              state == ScreenVM::ListState::list));
        switch (state) {
        case ScreenVM::ListState::loading:
            m_column->showLoading();
            break;
        case ScreenVM::ListState::failed:
            m_column->showLoadFailed();
            break;
        case ScreenVM::ListState::empty: {
            const auto t = emptyTexts();
            m_column->showEmpty(t.symbol, t.title, t.subtitle, t.showsClearFilter);
            break;
        }
        case ScreenVM::ListState::list:
            m_column->showList();
            listShown();
            break;
        }
    }

    // The screen view model's appearance, once the screen shows.
    virtual void screenAppears() = 0;
    void showEvent(QShowEvent* e) override;

private:
    // The list came in place of the loading or empty view: a keyboard placed on the column while
    // there was no list goes on to it.
    void listShown();

    QSplitter* m_split = nullptr;
    DetailAreaV* m_detail = nullptr;
    ItemListColumnV* m_column = nullptr;
    ScreenKeys* m_keys = nullptr;
    QWidget* m_list = nullptr;
    QPointer<QWidget> m_placed;
    PaneId m_keyboardEntry = PaneId::left;
};
