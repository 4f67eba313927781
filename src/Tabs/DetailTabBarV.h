#pragma once

// The tab strip of one detail pane: a tab per entry of the pane's list with its title, state
// markers and close control, the position hints of the focused pane, the split button of the
// left pane, and the drag sources and drop targets through which tabs are reordered and moved
// between panes.

#include "Tabs/DetailTabType.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QDrag;
class QHBoxLayout;
class QScrollArea;
class QToolButton;
class DetailPaneVM;

// One tab.
class DetailTabButtonV : public QWidget {
    Q_OBJECT
public:
    DetailTabButtonV(DetailPaneVM* vm, QWidget* parent = nullptr);
    void bind(const DetailTabType& tab, int index, int total);

    const QString& tabId() const { return m_tabId; }
    const std::optional<DetailTabType>& tab() const { return m_tab; }
    int index() const { return m_index; }
    bool isSelected() const;
    // A loading tab, or a domain-group tab whose group still loads.
    bool isBusy() const;
    // What a click on the tab and on its close button do.
    void select();
    void requestClose();
    // The maximum title width for the pane's number of tabs.
    static int titleMaxWidth(int totalTabs);
    // The position hint shown for the first eight tabs ("Ctrl+1"), empty from the ninth on.
    static QString positionLabel(int index);
    // "Switch to Tab (Ctrl+1)" for the first nine tabs, empty parentheses from the tenth on.
    static QString switchToolTip(int index);
    bool isHovered() const { return m_hovered; }
    bool showsCloseButton() const;
    bool showsDirtyDot() const;
    bool showsPositionLabel() const;
    QRect closeRect() const;

    // How a started drag is carried out (tests deliver the drop events themselves).
    using DragRunner = std::function<Qt::DropAction(QDrag*)>;
    static void setDragRunner(DragRunner runner);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    bool event(QEvent* e) override;

private:
    void startDrag();
    bool isDropTarget() const;

    DetailPaneVM* m_vm;
    std::optional<DetailTabType> m_tab;
    QString m_tabId;
    int m_index = 0;
    int m_total = 0;
    bool m_hovered = false;
    bool m_pressInClose = false;
    QPoint m_pressPos;
    bool m_pressed = false;
};

// The cell of one tab: its button, the divider after it, and the drop target over it.
class TabCellV : public QWidget {
    Q_OBJECT
public:
    TabCellV(DetailPaneVM* vm, QWidget* parent = nullptr);
    void bind(const DetailTabType& tab, int index, int total);
    DetailTabButtonV* button() const { return m_button; }
    const QString& tabId() const { return m_button->tabId(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    DetailPaneVM* m_vm;
    DetailTabButtonV* m_button;
    bool m_last = false;
};

// The strip's end after the last tab, and the split-button area: a tab of the pane dragged in
// goes to the end; a tab of the other pane dropped here moves to this pane's end.
class StripEndDropTargetV : public QWidget {
    Q_OBJECT
public:
    StripEndDropTargetV(DetailPaneVM* vm, QWidget* parent = nullptr);

protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    DetailPaneVM* m_vm;
};

// The mark at one end of the strip while tabs lie scrolled out of sight beyond it: a fade over the
// cut tab and a chevron, so that a tab scrolled away never reads as closed. It takes no clicks;
// the strip's wheel, the position shortcuts and the menu of every tab reach the hidden tabs.
class HiddenTabsEdgeV : public QWidget {
    Q_OBJECT
public:
    HiddenTabsEdgeV(bool leading, QWidget* parent = nullptr);
    bool isLeading() const { return m_leading; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_leading;
};

class DetailTabBarV : public QWidget {
    Q_OBJECT
public:
    DetailTabBarV(DetailPaneVM* vm, QWidget* parent = nullptr);

    // Shown cells, in tab order.
    QList<TabCellV*> cells() const;
    StripEndDropTargetV* stripEnd() const { return m_end; }
    QWidget* splitArea() const { return m_splitArea; }
    QToolButton* splitButton() const { return m_splitButton; }
    // Lists every tab in a menu; shown while the strip is too narrow for its tabs.
    QToolButton* moreTabsButton() const { return m_overflow; }
    // The marks shown while tabs lie scrolled out of sight before the first shown tab and after
    // the last.
    HiddenTabsEdgeV* earlierTabsMark() const { return m_earlierMark; }
    HiddenTabsEdgeV* laterTabsMark() const { return m_laterMark; }
    // Tinted background and top bar: the focused pane of a split window.
    bool showsFocusTint() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    // Shows the overflow button when the tabs do not fit and scrolls the selected one into view.
    void fitStrip();
    // Scrolls the strip no further than it takes to show the selected tab whole: the first tab
    // stays in sight whenever the selected one fits beside it.
    void showSelected();
    // Shows each end's mark while tabs lie beyond it, over the viewport's edge.
    void placeEdgeMarks();
    // Reports changes of the tab list and of the selection to assistive technology.
    void tellAssistiveTechnology();

    DetailPaneVM* m_vm;
    QScrollArea* m_scroll;
    QWidget* m_row;
    QHBoxLayout* m_rowLayout;
    QList<TabCellV*> m_cells;  // a pool: cells beyond the tab count are hidden, never deleted mid-drag
    StripEndDropTargetV* m_end;
    QWidget* m_splitArea = nullptr;
    QToolButton* m_splitButton = nullptr;
    QToolButton* m_overflow = nullptr;
    HiddenTabsEdgeV* m_earlierMark = nullptr;
    HiddenTabsEdgeV* m_laterMark = nullptr;
    QStringList m_shownIds;              // as assistive technology was last told
    std::optional<QString> m_shownSelection;
};
