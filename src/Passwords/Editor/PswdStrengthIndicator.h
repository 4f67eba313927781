#pragma once

// Four thin bars and a coloured word rating a password (see PswdStrength). The widget is told
// the password and keeps only its rating, never the text.

#include "Passwords/Editor/PswdStrength.h"

#include <QWidget>

class QLabel;

class PswdStrengthIndicator : public QWidget {
    Q_OBJECT
public:
    explicit PswdStrengthIndicator(QWidget* parent = nullptr);

    void setPswd(const QString& pswd);
    const PswdStrength::Rating& rating() const { return m_rating; }
    QLabel* label() const { return m_label; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void applyInk();

    PswdStrength::Rating m_rating;
    QLabel* m_label;
};
