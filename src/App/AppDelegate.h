#pragma once

// The process-wide wiring of the application: what runs at launch (version line, formula crash
// guard, clipboard expiry, wake observer, tooltip setting, the item-link receiver), what runs
// when the system wakes or the application becomes active (the clipboard expiry check), the
// question before quitting with unsaved drafts, and the clean-up at sign-out and at quit (both
// remove an outstanding sensitive copy from the clipboard). It also carries the two hooks the
// trust gate calls (a one-time integrity banner and a full list reload).
//
// GUI thread only; holds no widgets: the quit question is asked through a function the window
// layer installs.

#include <QObject>
#include <QString>

#include <functional>

class AppState;
class ClipboardMgr;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(AppState& appState, ClipboardMgr& clipboard, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Asks "quit without saving?" for `count` drafts; true to quit.
    void setQuitQuestion(std::function<bool(int count)> ask) { m_askQuit = std::move(ask); }

    void didFinishLaunching();
    // The quit question; true when the application may quit.
    bool shouldTerminate();
    void willTerminate();
    void clipboardDidWake();
    void didBecomeActive();
    // An item link received from outside (the command line of a second start).
    void handleUrl(const QString& text);

    // True once the logind sleep signal is observed.
    bool observesWake() const { return m_observesWake; }

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);

private:
    void observeWake();

    AppState& m_appState;
    ClipboardMgr& m_clipboard;
    std::function<bool(int)> m_askQuit;
    bool m_observesWake = false;
};
