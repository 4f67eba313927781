#pragma once

// Hover feedback of clickable elements: the pointing-hand cursor while the pointer is over an
// enabled element of the active window, the hover and selection background of rows and tabs,
// and the looks of the five button styles and two toggle styles in their idle, hovered and
// pressed states. The widgets that use them live in HoverButton.h.

#include <QColor>
#include <QMargins>
#include <QObject>
#include <QPalette>

#include <optional>

class QPainter;
class QRectF;
class QWidget;

enum class HoverStyle { plain, link, bordered, prominent, destructive, switchToggle, checkbox };

// How one style draws in one state. Absent colours are not drawn.
struct HoverLook {
    double opacity = 1.0;
    std::optional<QColor> fill;
    std::optional<QColor> outline;  // 1 point wide
    std::optional<QColor> text;     // absent: the label's own colour
    bool underline = false;
    QMargins padding;
    double radius = 0;
};

// The look of a style: pressed wins over hovered (except the link underline, which follows the
// pointer alone). `tint` is the prominent style's colour (the accent when invalid).
HoverLook hoverLook(HoverStyle style, bool hovered, bool pressed, const QPalette& palette, QColor tint = {});

// The background of a hoverable row or tab: accent when selected, gray at 15 % while hovered,
// else nothing; a rounded rectangle of radius 5.
std::optional<QColor> hoverBackgroundFill(bool selected, bool hovered, const QPalette& palette);
void paintHoverBackground(QPainter& p, const QRectF& r, bool selected, bool hovered, const QPalette& palette);

// Gives a widget the pointing-hand cursor exactly while it is enabled and its window is active
// (otherwise the cursor is left to the widgets beneath), and follows whether the pointer is over
// it, repainting the widget when that changes. Clicks are never taken.
class HoverCursor : public QObject {
    Q_OBJECT
public:
    // Attaches to the widget (and lives as its child); a second call answers the same one.
    static HoverCursor* attach(QWidget* widget);
    // True when the widget shows the pointing hand now.
    static bool showsPointingHand(const QWidget* widget);
    bool isHovered() const { return m_hovered; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit HoverCursor(QWidget* widget);
    void update();
    QWidget* m_widget;
    bool m_hovered = false;
};
