#pragma once

// The import screen's small shared look: the standard colours it tints with, text sizes, and
// the plain, bordered and prominent buttons.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace importlook {

inline QColor green() { return QColor(52, 199, 89); }
inline QColor orange() { return QColor(255, 149, 0); }
inline QColor red() { return QColor(255, 59, 48); }
inline QColor blue() { return QColor(10, 132, 255); }

// A label of `pointSize` (0: the default), bold when `weight` says so; `secondary` dims it.
QLabel* label(const QString& text, int pointSize = 0, QFont::Weight weight = QFont::Normal, bool secondary = false,
              QWidget* parent = nullptr);
void setPointSize(QWidget* w, int pointSize, QFont::Weight weight = QFont::Normal);
void setTextColor(QWidget* w, const QColor& c);

// A rounded box filled with `colour` at `fillAlpha`, outlined at `lineAlpha` (0: no outline),
// drawn by the widget itself so that its children keep the screen's palette.
class TintedBox : public QWidget {
public:
    TintedBox(QColor colour, double fillAlpha, double lineAlpha, QWidget* parent = nullptr)
        : QWidget(parent), m_colour(colour), m_fill(fillAlpha), m_line(lineAlpha)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    double m_fill;
    double m_line;
};

enum class ButtonKind { plain, bordered, prominent };
// A push button with its accessible name set to its label.
QPushButton* button(const QString& text, ButtonKind kind, QWidget* parent = nullptr);

}  // namespace importlook
