#pragma once

// The editor's chords that have no control of their own in focus (Back and Save live in the
// footer): while the host widget is shown, key presses in its window are matched against the
// bindings before the application's shortcuts see them, and only while the binding is live.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

class QKeyEvent;

class PswdEditorKeys : public QObject {
    Q_OBJECT
public:
    explicit PswdEditorKeys(QWidget* host);
    ~PswdEditorKeys() override;

    // A named chord of the key map; `live` is asked at every key (empty: always live).
    void bind(std::string_view id, std::function<void()> action, std::function<bool()> live = {});
    // Runs the binding a key press would run; false when none would.
    bool handle(const QKeyEvent& event, bool apply);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        std::string_view id;
        std::function<void()> action;
        std::function<bool()> live;
    };
    void setInstalled(bool installed);

    QPointer<QWidget> m_host;
    std::vector<Binding> m_bindings;
    bool m_installed = false;
};
