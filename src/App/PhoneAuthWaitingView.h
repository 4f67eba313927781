#pragma once

// The full-size card shown while a request waits for the user's approval on the phone: the
// request's state, a spinner while it waits, "Try Again" after a failure when the caller offers
// it, and "Cancel" (with its shortcut) when the caller allows it. It keeps no state: the caller
// passes the state each time and receives the two actions.

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QShortcut;

class PhoneAuthWaitingView : public QWidget {
    Q_OBJECT
public:
    // The unlock manager's request states.
    enum class State { idle, waiting, unlocked, failed };
    enum class Failure { denied, timeout, other };

    struct Config {
        State state = State::waiting;
        Failure failure = Failure::other;
        std::optional<QString> title;
        std::function<void()> onRetry;
        std::function<void()> onCancel;
    };

    explicit PhoneAuthWaitingView(QWidget* parent = nullptr);
    void setConfig(Config config);

    static QString statusText(State state, Failure failure);
    QLabel* statusLabel() const { return m_status; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* cancelButton() const { return m_cancel; }
    bool spinnerShown() const;
    bool showsFailureSymbol() const;

private:
    Config m_config;
    QLabel* m_symbol;
    QLabel* m_title;
    QLabel* m_heading;
    QProgressBar* m_spinner;
    QLabel* m_status;
    QPushButton* m_retry;
    QPushButton* m_cancel;
    QShortcut* m_cancelShortcut;
};
