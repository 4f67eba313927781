#pragma once

// The one view of the main window: the sidebar (180 wide, 50 collapsed) and a content column
// that fills the rest, with the Nearby hint bar on top and below it the screen that the session
// and the chosen section call for: the welcome screen while signed out, else the notes,
// passwords or tags screen, and the settings either way. Each screen is built the first time it
// is shown or asked for, so a start builds only what its first window shows.
//
// The window owns the notes and passwords sections with their tab lists, the one in-detail
// search state both detail areas share, the history of closed tabs, the restore and save of
// drafts, saved tabs and item links, and the key and click routing it installs while shown.

#include "App/MainWindowVM.h"
#include "App/ShellSectionVM.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class AppState;
class ClosedTabHistory;
class ConnectionIndicator;
class DetailSearchState;
class NearbyModeVM;
class SettingsView;
class SettingsVM;
class NetworkStatusBar;
class QStackedWidget;
class NotesView;
class HeapTrimAfterLoad;
class NotesSection;
class NotesVM;
class PswdsV;
class PswdsSection;
class PswdsVM;
class SidebarV;
class SidebarVM;
class UnlockMgr;
class UnlockStateSource;
class WelcomeView;
class WindowKeyRouter;
class WindowRestore;

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 180;
    static constexpr int collapsedSidebarWidth = 50;

    struct Options {
        ShellListFetch listFetch;         // a list the tags reload from; empty: none
        NearbyModeVM* nearby = nullptr;   // nullptr: the shared Nearby model
        UnlockMgr* unlock = nullptr;      // nullptr: the shared unlock manager
    };

    MainWindowView(AppState& appState, ConnectionIndicator& indicator, QWidget* parent = nullptr);
    MainWindowView(AppState& appState, ConnectionIndicator& indicator, const Options& options,
                   QWidget* parent = nullptr);
    ~MainWindowView() override;

    MainWindowVM& viewModel() { return *m_vm; }
    // Puts a section's screen in place of its current one (the window takes ownership).
    void setScreen(ContentScreen screen, QWidget* widget);
    // The section's screen, built now if it has not been yet.
    QWidget* screen(ContentScreen screen);
    QWidget* currentScreen() const;
    SidebarV* sidebar() const { return m_sidebar; }
    SidebarVM& sidebarModel() const { return *m_sidebarVM; }
    QWidget* nearbyHintSlot() const { return m_nearbySlot; }
    NetworkStatusBar* statusBar() const { return m_statusBar; }
    WelcomeView* welcomeView();

    NotesVM& notes() const { return *m_notes; }
    WindowSection& notesSection() const;
    PswdsVM& pswds() const { return *m_pswds; }
    WindowSection& pswdsSection() const;
    DetailSearchState& detailSearch() const { return *m_search; }
    ClosedTabHistory& closedTabs() const { return *m_history; }
    WindowRestore& restore() const { return *m_restore; }
    WindowKeyRouter& keyRouter() const { return *m_keys; }
    NotesView* notesScreen();
    PswdsV* passwordsScreen();
    // The settings screen; the outside page (import) is set on it with setPageFactory.
    SettingsView* settingsView();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Tab and Shift+Tab: the sidebar, the Nearby hint, then the screen shown, region by region
    // (an item section's list, the pane the keyboard goes into, the other pane).
    bool focusNextPrevChild(bool next) override;

private:
    void refresh();
    // The keyboard goes into the screen shown: where an item section shows something (see
    // ItemSectionV), else to the screen's first stop.
    void placeKeyboard(bool unlessMoved);
    // The screen is made by `make` when it is first shown or asked for.
    void setScreenMaker(ContentScreen screen, std::function<QWidget*()> make);
    // The settings' view model (the sidebar follows its update status from the start); its
    // screen is made by settingsScreen.
    void makeSettingsVM();
    QWidget* settingsScreen(NearbyModeVM& nearby);

    AppState& m_appState;
    MainWindowVM* m_vm;
    DetailSearchState* m_search;
    std::unique_ptr<NotesVM> m_notes;
    std::unique_ptr<NotesSection> m_notesSection;
    std::unique_ptr<PswdsVM> m_pswds;
    std::unique_ptr<PswdsSection> m_pswdsSection;
    std::unique_ptr<HeapTrimAfterLoad> m_heapTrim;
    UnlockStateSource* m_unlock;
    ClosedTabHistory* m_history;
    WindowRestore* m_restore;
    WindowKeyRouter* m_keys;
    SidebarVM* m_sidebarVM;
    SidebarV* m_sidebar;
    NetworkStatusBar* m_statusBar;
    QWidget* m_nearbySlot;
    QStackedWidget* m_stack;
    SettingsVM* m_settingsVM = nullptr;
    QWidget* m_shownScreen = nullptr;
    std::map<ContentScreen, QWidget*> m_screens;
    std::map<ContentScreen, std::function<QWidget*()>> m_makers;
    bool m_appeared = false;
    bool m_wasUnlocked = false;
};
