#pragma once

// The strip an editor shows above its form when the draft it restored was written before the
// current trust rules: a warning, the request to review the draft, and "Confirm". The editor
// decides when to show it and what confirming does; the strip keeps no state.

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class UnconfirmedDraftBannerV : public QWidget {
    Q_OBJECT
public:
    explicit UnconfirmedDraftBannerV(std::function<void()> onConfirm, QWidget* parent = nullptr);
    QLabel* message() const { return m_message; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::function<void()> m_onConfirm;
    QLabel* m_message;
    QPushButton* m_confirm;
};
