#pragma once

// The pairing screen: name this computer, start pairing, scan the QR code shown here with the
// phone, see the outcome. It draws its own PairingVM's state and forwards the buttons; on
// success it restores the session and closes itself.

#include "App/PairingVM.h"

#include <QWidget>

#include <functional>

class AppState;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

class PairingView : public QWidget {
    Q_OBJECT
public:
    PairingView(AppState& appState, std::function<void()> onDismiss, QWidget* parent = nullptr);

    PairingVM& viewModel() { return *m_vm; }
    // "2:00", "0:29": the countdown line's time.
    static QString countdownText(int remainingSeconds);
    static QString termsUrl();

    QLabel* titleLabel() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* qrLabel() const { return m_qr; }
    QLabel* countdownLabel() const { return m_countdown; }
    QLineEdit* deviceNameField() const { return m_name; }
    QPushButton* startButton() const { return m_start; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* cancelPairingButton() const { return m_cancelPairing; }
    QPushButton* doneButton() const { return m_done; }
    QPushButton* failedCancelButton() const { return m_failedCancel; }
    QPushButton* tryAgainButton() const { return m_tryAgain; }
    QLabel* reasonLabel() const { return m_reason; }
    // The page of the current state.
    QWidget* currentPage() const;

private:
    void refresh();
    void finishSuccess();

    AppState& m_appState;
    std::function<void()> m_onDismiss;
    PairingVM* m_vm;
    PairingVM::PairingStatus::Kind m_lastKind = PairingVM::PairingStatus::Kind::idle;
    QLabel* m_title;
    QLabel* m_subtitle;
    QStackedWidget* m_pages;
    QLabel* m_error;
    QLineEdit* m_name;
    QPushButton* m_start;
    QLabel* m_qr;
    QLabel* m_countdown;
    QPushButton* m_back;
    QPushButton* m_cancelPairing;
    QLabel* m_apId;
    QPushButton* m_done;
    QLabel* m_reason;
    QPushButton* m_failedCancel;
    QPushButton* m_tryAgain;
};
