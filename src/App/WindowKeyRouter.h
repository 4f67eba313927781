#pragma once

// The main window's keyboard and click routing. While the window is shown it watches every key
// press and left click of the application before they are delivered.
//
// Keys, first rule that consumes ends the handling (chords through the key map, so on Linux
// Command is Ctrl and Control is Alt):
//   1. Shift+Cmd+T reopens the last closed tab (always consumed);
//   2-5. with a detail pane owning the search keys: Cmd+F, Cmd+G, Shift+Cmd+G and Escape (the
//        last only when that tab shows the search bar or has a query);
//   6-7. Control+1 to 9 toggles the tag filter at that position, unless a text field or text view
//        has the keyboard focus (then the key goes to it); any other Control-only key passes;
//   8.   Control+Cmd+1 to 4 chooses a sidebar section, also while typing.
// Steps 1 to 5 act whatever has the focus, so they work inside editors. Before all of them,
// Return and Enter without modifiers click the button that has the keyboard.
//
// Clicks: a click outside every text control while a text control has the keyboard focus ends
// the editing (the control loses the focus) when the click gives the focus to another control;
// a click on something that takes no focus (a toolbar button, a label, empty space) leaves the
// keyboard where it was. The click itself always goes on.

#include <QObject>
#include <QPointer>

class DetailSearchState;
class MainWindowVM;
class QKeyEvent;
class QWidget;

class WindowKeyRouter : public QObject {
    Q_OBJECT
public:
    WindowKeyRouter(MainWindowVM& window, DetailSearchState& search, QObject* parent = nullptr);
    ~WindowKeyRouter() override;

    // The key handler. With `apply` false nothing is done: the answer says whether the key would
    // be consumed (asked before the application's shortcuts see the key).
    bool handleKeyDown(const QKeyEvent& event, bool textHasFocus, bool apply = true);
    // The click handler: `focus` is the widget with the keyboard focus, `hit` the widget under
    // the click (either may be null). Never consumes.
    void handleMouseDown(QWidget* focus, QWidget* hit);

    // A text field or text view (the controls whose focus keeps the Control-digit keys).
    static bool isTextControl(const QObject* o);

    // Watching the application's events for `window`: installed when it is shown, removed when
    // it goes away.
    void install(QWidget* window);
    void remove();
    bool isInstalled() const { return m_installed; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool searchKeyWouldAct(const QKeyEvent& event) const;

    MainWindowVM& m_window;
    QPointer<DetailSearchState> m_search;
    QPointer<QWidget> m_watched;
    bool m_installed = false;
};
