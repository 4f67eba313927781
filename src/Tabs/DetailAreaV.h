#pragma once

// The detail area of a section: the left pane and, while it has tabs, the right pane beside it,
// wired to each other through DetailPanes (moving tabs across, splitting, emptying a pane,
// previous/next past a pane's edge, and the move-to-other-pane shortcut). The section screens
// embed it, or build their own pair of DetailTabView panes the same way.

#include "Tabs/DetailTabType.h"

#include <QWidget>

#include <functional>

class QSplitter;
class DetailPaneVM;
class DetailPanes;
class DetailSearchState;
class DetailTabLists;
class DetailTabView;
class NotesTabsVM;
class PswdsTabsVM;
class UnlockStateSource;

class DetailAreaV : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        DetailTabLists* lists = nullptr;      // the section view model's tab lists
        DetailSearchState* search = nullptr;  // the window's one search state
        NotesTabsVM* notesVM = nullptr;
        PswdsTabsVM* pswdsVM = nullptr;
        UnlockStateSource* unlock = nullptr;
        std::function<void(const ClosedDetailTab&)> onTabClosed;  // the window's closed-tab history
    };

    explicit DetailAreaV(const Inputs& inputs, QWidget* parent = nullptr);

    DetailPanes* panes() const { return m_panes; }
    DetailTabView* pane(PaneId pane) const { return pane == PaneId::left ? m_left : m_right; }
    DetailPaneVM* paneVM(PaneId pane) const;

private:
    void updateSplit();

    DetailPanes* m_panes;
    QSplitter* m_splitter;
    DetailTabView* m_left;
    DetailTabView* m_right;
};
