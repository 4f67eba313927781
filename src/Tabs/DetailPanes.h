#pragma once

// The tab lists of the two detail panes and the state both panes share.
//
// DetailTabLists holds what a view model publishes for its section: the left pane's tabs and
// selection (`detailTabs`, `selectedTabId`) and the right pane's (`splitTabs`,
// `splitSelectedTabId`). DetailPanes is the screen-level state around them: the focused pane and
// the tab being dragged, with the moves between panes that the screen holding both panes makes.

#include "Tabs/DetailTabType.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

class DetailTabLists : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const DetailTabList& tabs(PaneId pane) const { return pane == PaneId::left ? m_left : m_right; }
    const std::optional<QString>& selectedTabId(PaneId pane) const
    {
        return pane == PaneId::left ? m_leftSelected : m_rightSelected;
    }
    // The first tab whose id is the pane's selection.
    std::optional<DetailTabType> selectedTab(PaneId pane) const;

    // Each emits its signal only when the value changes (tabs: by the items' equality; the new
    // tabs are stored even when they compare equal).
    void setTabs(PaneId pane, DetailTabList tabs);
    void setSelectedTabId(PaneId pane, std::optional<QString> tabId);

Q_SIGNALS:
    void tabsChanged(PaneId pane);
    void selectionChanged(PaneId pane);

private:
    DetailTabList m_left;
    DetailTabList m_right;
    std::optional<QString> m_leftSelected;
    std::optional<QString> m_rightSelected;
};

class DetailPanes : public QObject {
    Q_OBJECT
public:
    explicit DetailPanes(DetailTabLists* lists, QObject* parent = nullptr);

    DetailTabLists& lists() const { return *m_lists; }
    PaneId focusedPane() const { return m_focusedPane; }
    void setFocusedPane(PaneId pane);
    const std::optional<QString>& draggedTabId() const { return m_draggedTabId; }
    void setDraggedTabId(std::optional<QString> tabId);
    // A right pane is shown exactly while it has tabs.
    bool hasSplit() const { return !m_lists->tabs(PaneId::right).isEmpty(); }

    // Shows a tab: an open tab with the same id (or, for an item, an open view, edit, loading or
    // error tab of that item) in either pane is selected and its pane focused; otherwise the tab
    // is appended to the right pane when asked or when the focused pane is a shown right pane,
    // else to the left one, selected there, and that pane focused.
    void openTab(const DetailTabType& tab, bool inSplit = false);
    // Moves a tab of the other pane into the target pane at the index (negative or past the end:
    // appended), selects it there and focuses the target. False when the tab is not there.
    bool moveTab(const QString& tabId, int index, bool toRight);
    // Moves the focused pane's selected tab to the end of the other pane.
    void moveSelectedTabToOtherPane();
    // Empties a pane after its last tab closed (emptying the right one removes the split).
    void emptyPane(PaneId pane);
    // Previous/next tab ran past the left pane's last tab or the right pane's first tab.
    void focusRightPaneFirstTab();
    void focusLeftPaneLastTab();

    // The user chose the pane's selected tab (by key, by click, or by moving it there): the
    // keyboard goes into the tab's screen.
    void requestContentKeyboard(PaneId pane) { Q_EMIT contentKeyboardRequested(pane); }
    // Where the keyboard was in a tab's screen when that screen last went (the control's name,
    // see DetailTabContentV::keyboardName), whichever pane the tab is in by now.
    void rememberKeyboard(const QString& tabId, const QString& control) { m_keyboardByTab.insert(tabId, control); }
    QString rememberedKeyboard(const QString& tabId) const { return m_keyboardByTab.value(tabId); }
    void forgetKeyboard(const QString& tabId) { m_keyboardByTab.remove(tabId); }

Q_SIGNALS:
    void focusedPaneChanged(PaneId pane);
    void draggedTabIdChanged();
    void contentKeyboardRequested(PaneId pane);

private:
    DetailTabLists* m_lists;
    PaneId m_focusedPane = PaneId::left;
    std::optional<QString> m_draggedTabId;
    QHash<QString, QString> m_keyboardByTab;
};
