#pragma once

// The orange strip at the top of an editor that says why its edit cannot go on as usual (the
// server history cannot be proved, the item was deleted on another device): a warning symbol,
// the message, and a row of buttons for the ways on, which the strip's owner adds.

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

class EditorStripV : public QWidget {
    Q_OBJECT
public:
    EditorStripV(const QString& message, QWidget* parent = nullptr);

    QLabel* message() const { return m_message; }
    // A button of the row, named for assistive technology by its text.
    QPushButton* addButton(const QString& text, const QString& objectName);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_message;
    QHBoxLayout* m_buttons;
};
