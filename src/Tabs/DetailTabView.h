#pragma once

// The widget of one detail pane: its tab strip, the selected tab's screen (or a placeholder),
// the in-detail search bar over the target tab, the drop surfaces laid over the pane while a tab
// is dragged, and the pane's keyboard commands. The logic lives in DetailPaneVM; this widget
// draws from it and forwards input to it.
//
// While shown, the pane watches the application's key, focus and mouse events (as the window's own
// shortcuts do): the focused pane answers its tab commands and, on a read-only view tab with no
// text field focused, the page keys; the pane the keyboard moves into (by Tab, a click, a command)
// becomes the focused one; every pane clears an abandoned drag at mouse-up.

#include "Tabs/DetailSearchBar.h"
#include "Tabs/DetailTabType.h"
#include "Tabs/EditAskedWhileLoading.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class DetailPaneVM;
class DetailTabBarV;
class DetailTabContentV;
struct DetailContentContext;

// A drop surface over the pane: the split zone ("Split Right") or the cross-pane overlay.
class PaneDropSurfaceV : public QWidget {
    Q_OBJECT
public:
    enum class Kind { splitZone, crossPane };
    PaneDropSurfaceV(Kind kind, QWidget* parent = nullptr);
    bool isTargeted() const { return m_targeted; }

Q_SIGNALS:
    void dropped();

protected:
    void paintEvent(QPaintEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    Kind m_kind;
    bool m_targeted = false;
};

class DetailTabView : public QWidget {
    Q_OBJECT
public:
    explicit DetailTabView(DetailPaneVM* vm, QWidget* parent = nullptr);
    ~DetailTabView() override;

    DetailPaneVM* vm() const { return m_vm; }
    DetailTabBarV* tabBar() const { return m_bar; }
    // The current content: a tab screen, a placeholder, or nullptr (nothing to show).
    QWidget* content() const { return m_content; }
    // What lies under the strip: the content with the search bar and the drop surfaces over it.
    QWidget* contentArea() const { return m_area; }
    DetailSearchBar* searchBar() const { return m_searchBar; }
    DetailSearchFeedback* searchFeedback() const { return m_feedback; }
    PaneDropSurfaceV* splitZone() const { return m_splitZone; }
    PaneDropSurfaceV* crossPaneOverlay() const { return m_crossPane; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshContent();
    void refreshOverlays();
    void layoutOverlays();
    void pushSearchInputs();
    QWidget* buildContent(const DetailTabType& tab);
    DetailContentContext contextFor(const DetailTabType& tab);
    bool handleKey(QKeyEvent* key, bool apply);
    // Edit asked for while the selected tab's item is on its way: the key presses it takes.
    bool takeKeyForEditAsked(const QKeyEvent& key, bool apply);
    // Once the tab's item is there its view starts the edit, and once the editor is up the keys
    // kept for it go into it, in order; another tab, or an item that cannot be edited, gives the
    // edit up (with a word when keys were kept for it).
    void serveEditAsked();
    void startEditAsked();
    void giveUpEditAsked();
    // The keyboard leaves the screen that is about to go (remembered for its tab) and waits in the
    // content area; false when the screen does not have it.
    bool parkKeyboard();
    // The keyboard goes into the current screen, where its tab last had it (`first`: where the
    // screen starts).
    void giveContentKeyboard(bool first = false);
    bool isInContentArea(QObject* o) const;

    DetailPaneVM* m_vm;
    DetailTabBarV* m_bar;
    QWidget* m_divider;
    QWidget* m_area;
    QPointer<QWidget> m_content;
    QString m_contentKey;
    std::optional<DetailTabType> m_contentTab;
    // The tab whose screen had the keyboard when the pane was left without a screen for a moment.
    std::optional<DetailTabType> m_keyboardFrom;
    EditAskedWhileLoading m_editAsked;
    bool m_editStartQueued = false;
    QPointer<DetailSearchBar> m_searchBar;
    QPointer<DetailSearchFeedback> m_feedback;
    PaneDropSurfaceV* m_splitZone;
    PaneDropSurfaceV* m_crossPane;
    bool m_filterInstalled = false;
    bool m_pushing = false;
    bool m_pushAgain = false;
    std::optional<QString> m_pushedTabId;
    bool m_refreshing = false;
};
