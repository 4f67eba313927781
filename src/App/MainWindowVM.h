#pragma once

// What the main window decides without drawing anything: which screen fills the content
// column, which sidebar section is chosen, which detail pane has the focus, and what runs when
// the session starts or ends, the Safe changes, the unlock key arrives, a link is waiting, the
// New Password command comes in or the application quits.
//
// The operations that belong to the item lists and the detail tabs (restoring drafts and saved
// tabs, opening a waiting link, saving the tab state, opening a new password tab, forgetting
// the viewport memory and the whole-line clipboard, the closed-tab history) are hooks that their
// owners install; until then they do nothing and a waiting link stays waiting.
//
// GUI thread only.

#include "App/MenuItem.h"
#include "Tabs/DetailTabType.h"

#include <QObject>

#include <functional>

class AppState;

enum class ContentScreen { notes, passwords, tags, settings, welcome };

struct MainWindowHooks {
    std::function<void()> restoreEditDrafts;
    std::function<void()> restoreNewDrafts;
    std::function<void()> restoreTabState;
    std::function<void()> openPendingDeeplink;
    std::function<void()> saveTabState;
    std::function<void(PaneId)> openNewPswdTab;
    std::function<void()> resetViewportStore;
    std::function<void()> clearLinewiseClipboard;
    std::function<void()> clearClosedTabHistory;
    // Shift+Cmd+T.
    std::function<void()> reopenClosedTab;
    // Ctrl+1 to 9: the tag at that position (0-based) becomes the filter, or the filter is cleared.
    std::function<void(int index)> toggleTagFilter;
};

class MainWindowVM : public QObject {
    Q_OBJECT
public:
    static inline const QString newPasswordRequested = QStringLiteral("newPasswordRequested");
    static inline const QString paneFocusChanged = QStringLiteral("paneFocusChanged");
    static inline const QString tabStateChanged = QStringLiteral("TabState.changed");

    explicit MainWindowVM(AppState& appState, QObject* parent = nullptr);

    MainWindowHooks& hooks() { return m_hooks; }

    MenuItem selectedMenuItem() const { return m_selectedMenuItem; }
    bool hasSelectedMenuItem() const { return m_hasSelectedMenuItem; }
    bool isSidebarCollapsed() const { return m_isSidebarCollapsed; }
    void setSidebarCollapsed(bool v);
    PaneId focusedPane() const { return m_focusedPane; }
    ContentScreen contentScreen() const;

    // A section chosen by the sidebar, a shortcut or a routed tab: remembered as the user's
    // choice of this session, then the tab state is saved.
    void selectSection(MenuItem item);
    // A section chosen by a restore, which leaves the user's choice open.
    void showSection(MenuItem item);

    // The window appeared (first display).
    void appeared();
    // The list of one section loaded for the first time / its item count changed.
    void listLoadedOnce();
    void listCountChanged();
    // The unlock state became "unlocked".
    void unlocked();
    // The application is quitting: write what waits to be written, then the tab state.
    void willTerminate();

    // The flags the restore operations read and write.
    bool hasRestoredPswdTabs = false;
    bool hasRestoredNoteTabs = false;
    bool isRestoringTabs = false;
    bool hasRestoredDraftTabs = false;

Q_SIGNALS:
    void changed();

private:
    void sessionStarted();
    void sessionEnded();
    void safeChanged();
    void onNewPasswordRequested();
    void call(const std::function<void()>& f) const
    {
        if (f) f();
    }

    AppState& m_appState;
    MainWindowHooks m_hooks;
    MenuItem m_selectedMenuItem = MenuItem::notes;
    bool m_hasSelectedMenuItem = false;
    bool m_isSidebarCollapsed = false;
    PaneId m_focusedPane = PaneId::left;
};

