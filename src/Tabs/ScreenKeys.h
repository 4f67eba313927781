#pragma once

// The keyboard shortcuts of a screen that have no visible control of their own (or whose control
// is a button elsewhere): while the host widget is shown, key presses in its window are matched
// against the bindings before the application's shortcuts see them, so a screen's chord wins
// over a menu's chord with the same keys only while the screen is shown and the binding is live.

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QKeyEvent;

class ScreenKeys : public QObject {
    Q_OBJECT
public:
    explicit ScreenKeys(QWidget* host);
    ~ScreenKeys() override;

    // `live` is asked at every key (empty: always live).
    void bind(const QKeySequence& keys, std::function<void()> action, std::function<bool()> live = {});
    // The designed chord ("⌘T") through the key map.
    void bindDesigned(QStringView designed, std::function<void()> action, std::function<bool()> live = {});
    // Runs the binding a key press would run; false when none would.
    bool handle(const QKeyEvent& event, bool apply);

    // The focused button that `event` presses, or nullptr: Space, Return and Enter without
    // modifiers act on a button that has the keyboard as a click does, so no binding or pane
    // command of the window takes them from it.
    static QAbstractButton* focusedButtonPressedBy(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QKeySequence keys;
        std::function<void()> action;
        std::function<bool()> live;
    };
    void setInstalled(bool installed);

    QPointer<QWidget> m_host;
    std::vector<Binding> m_bindings;
    bool m_installed = false;
};
