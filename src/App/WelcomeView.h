#pragma once

// The entry screen while no session is signed in: a greeting and "Pair with Mobile Device", the
// pairing screen in its place while pairing runs, and, when secure storage cannot be used, the
// explanation with "Delete Local Data" behind a confirmation.

#include <QWidget>

class AppState;
class PairingView;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedLayout;

class WelcomeView : public QWidget {
    Q_OBJECT
public:
    static inline const QString makerName = QStringLiteral("Vemra");

    explicit WelcomeView(AppState& appState, QWidget* parent = nullptr);

    PairingView* pairingView() const { return m_pairing; }
    QPushButton* pairButton() const { return m_pair; }
    QPushButton* deleteLocalDataButton() const { return m_delete; }
    QWidget* storageWarning() const { return m_warning; }
    QLabel* makerLabel() const { return m_maker; }
    // The open confirmation, or nullptr.
    QMessageBox* confirmation() const { return m_confirm; }
    bool showsPairing() const { return m_pairing != nullptr; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void askDelete();
    void placeMaker();

    AppState& m_appState;
    QStackedLayout* m_stack;
    QWidget* m_column;
    QWidget* m_warning;
    QPushButton* m_delete;
    QPushButton* m_pair;
    PairingView* m_pairing = nullptr;
    QLabel* m_maker;
    QMessageBox* m_confirm = nullptr;
};
