#pragma once

// One line of text that gives up its end to an ellipsis rather than widening what holds it past
// a narrow pane (an item's title, a site, a user name): the controls beside it stay in sight.
// While the end is given up, the tooltip holds the whole line; assistive technology always reads
// the whole line.

#include <QLabel>

class ElidedLineV : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLineV(QWidget* parent = nullptr);

    void setLine(const QString& line);
    const QString& line() const { return m_line; }
    // Whether the line shows whole.
    bool isWhole() const { return text() == m_line; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void fitLine();

    QString m_line;
};
