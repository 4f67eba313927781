#pragma once

// The full-pane views that stand in for a pane's content when there is no item to show: no tabs,
// an item still being fetched and decrypted, a failed load; and the card that says the phone's
// authorization is awaited, which the first two give way to while the unlock key is requested.

#include "Tabs/TabItems.h"

#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QPushButton;
class SymbolView;

// A placeholder that answers the pane's placeholder keys (Cancel/Close and Try Again).
class PlaceholderKeys {
public:
    virtual ~PlaceholderKeys() = default;
    // True when the key is one of its buttons' keys; with `press`, the button is pressed too.
    virtual bool handlePlaceholderKey(const QKeyEvent& event, bool textHasFocus, bool press) = 0;
};

// The waiting card: the state of the authorization request, "Try Again" after a failure (when a
// retry action is given) and "Cancel" (when a cancel action is given).
class TabAuthWaitingCard : public QWidget, public PlaceholderKeys {
    Q_OBJECT
public:
    TabAuthWaitingCard(UnlockState state, std::optional<QString> title, std::function<void()> onRetry,
                       std::function<void()> onCancel, QWidget* parent = nullptr);
    static QString statusText(UnlockState state);
    bool handlePlaceholderKey(const QKeyEvent& event, bool textHasFocus, bool press) override;

    QPushButton* retryButton() const { return m_retry; }
    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* statusLabel() const { return m_status; }

private:
    QPushButton* m_retry = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_status = nullptr;
};

class EmptyTabsView : public QWidget, public PlaceholderKeys {
    Q_OBJECT
public:
    EmptyTabsView(UnlockState state, std::function<void()> onRetryUnlock, QWidget* parent = nullptr);
    bool handlePlaceholderKey(const QKeyEvent& event, bool textHasFocus, bool press) override;
    // The waiting card when the unlock key is being requested or failed; nullptr otherwise.
    TabAuthWaitingCard* waitingCard() const { return m_card; }

private:
    TabAuthWaitingCard* m_card = nullptr;
};

class TabLoadingView : public QWidget, public PlaceholderKeys {
    Q_OBJECT
public:
    TabLoadingView(const QString& title, const QString& icon, const QColor& iconColor, UnlockState state,
                   std::function<void()> onCancel, QWidget* parent = nullptr);
    bool handlePlaceholderKey(const QKeyEvent& event, bool textHasFocus, bool press) override;
    TabAuthWaitingCard* waitingCard() const { return m_card; }
    QPushButton* cancelButton() const { return m_cancel; }
    SymbolView* icon() const { return m_icon; }

private:
    TabAuthWaitingCard* m_card = nullptr;
    QPushButton* m_cancel = nullptr;
    SymbolView* m_icon = nullptr;
    std::function<void()> m_onCancel;
};

class TabErrView : public QWidget, public PlaceholderKeys {
    Q_OBJECT
public:
    // `icon` and `iconColor` are accepted and not drawn: the card always shows the warning sign.
    TabErrView(const QString& title, const QString& icon, const QColor& iconColor, const QString& errorMsg,
               std::function<void()> onRetry, std::function<void()> onClose, QWidget* parent = nullptr);
    bool handlePlaceholderKey(const QKeyEvent& event, bool textHasFocus, bool press) override;
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* closeButton() const { return m_close; }

private:
    QPushButton* m_retry = nullptr;
    QPushButton* m_close = nullptr;
};
