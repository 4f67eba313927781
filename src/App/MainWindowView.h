#pragma once

// The one view of the main window: a sidebar column of fixed width (180, 50 collapsed) and a
// content column that fills the rest, with the Nearby hint bar on top and below it the screen
// that the session and the chosen section call for: the welcome screen while signed out, else
// the notes, passwords or tags screen, and the settings either way.
//
// The section screens are installed by their owners (setScreen); until then each section shows
// a plain placeholder. The detail tab host lives inside the notes and passwords screens.

#include "App/MainWindowVM.h"

#include <QWidget>

#include <map>

class AppState;
class ConnectionIndicator;
class NetworkStatusBar;
class QStackedWidget;
class QVBoxLayout;
class WelcomeView;

class MainWindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sidebarWidth = 180;
    static constexpr int collapsedSidebarWidth = 50;

    MainWindowView(AppState& appState, ConnectionIndicator& indicator, QWidget* parent = nullptr);

    MainWindowVM& viewModel() { return *m_vm; }
    // Puts a section's screen in place of its placeholder (the window takes ownership).
    void setScreen(ContentScreen screen, QWidget* widget);
    QWidget* screen(ContentScreen screen) const;
    QWidget* currentScreen() const;
    QWidget* sidebar() const { return m_sidebar; }
    QWidget* nearbyHintSlot() const { return m_nearbySlot; }
    NetworkStatusBar* statusBar() const { return m_statusBar; }
    WelcomeView* welcomeView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppState& m_appState;
    MainWindowVM* m_vm;
    QWidget* m_sidebar;
    QVBoxLayout* m_sidebarLayout;
    NetworkStatusBar* m_statusBar;
    QWidget* m_nearbySlot;
    QStackedWidget* m_stack;
    std::map<ContentScreen, QWidget*> m_screens;
    bool m_appeared = false;
};
