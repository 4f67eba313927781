#pragma once

// The strip under a field of the password editor that the user and another device both changed:
// it marks the field, holds the other device's value (a secret one masked until the user asks to
// see it) and offers the choice between the user's value, which the field holds, and that one.
// Hidden while there is nothing to choose.

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

class PswdChoiceBarV : public QWidget {
    Q_OBJECT
public:
    // `what` names the field for assistive technology ("username", "password", "notes"); a
    // `secret` value is shown masked until the user asks.
    PswdChoiceBarV(const QString& what, bool secret, QWidget* parent = nullptr);

    // The other device's value, or nothing to choose.
    void setOther(const std::optional<QString>& other);

    QLabel* otherLabel() const { return m_other; }
    QToolButton* revealButton() const { return m_reveal; }
    QPushButton* keepMineButton() const { return m_mine; }
    QPushButton* useTheirsButton() const { return m_theirs; }

Q_SIGNALS:
    void keepMine();
    void useTheirs();

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void showOther();

    bool m_secret;
    bool m_revealed = false;
    std::optional<QString> m_value;
    QLabel* m_other;
    QToolButton* m_reveal = nullptr;
    QPushButton* m_mine;
    QPushButton* m_theirs;
};
