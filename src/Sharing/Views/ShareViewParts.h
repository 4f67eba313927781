#pragma once

// Small parts the share views have in common: a widget that draws one symbol, a thin divider,
// a label in a design size and colour, and a round button that shows a busy mark instead of its
// symbol while its request runs.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace ShareParts {

// A label in the given point size and weight; `dimmed` uses the secondary text colour.
QLabel* label(const QString& text, double pointSize, QWidget* parent, QFont::Weight weight = QFont::Normal,
              bool dimmed = false);
// A one-pixel line; `inset` leaves room at the leading (and, with `trailingInset`, the trailing) edge.
QWidget* divider(QWidget* parent, int inset = 0, int trailingInset = 0);
QColor blue();
QColor green();

}  // namespace ShareParts

// One symbol, centred, in a fixed box.
class ShareSymbol : public QWidget {
    Q_OBJECT
public:
    ShareSymbol(QString name, int box, int symbolSize, QWidget* parent = nullptr);
    void setColor(const QColor& c);
    // Unset: the palette's text colour, dimmed when `dimmed`.
    void setDimmed(bool dimmed);
    const QString& symbol() const { return m_name; }
    QSize sizeHint() const override { return {m_box, m_box}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_name;
    int m_box;
    int m_size;
    QColor m_color;
    bool m_dimmed = false;
};

// A symbol button with a hover look; while busy it shows a progress mark and is disabled.
class ShareIconButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { bordered, destructive, plain };
    ShareIconButton(QString symbol, Look look, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    QString m_symbol;
    Look m_look;
    bool m_busy = false;
};
