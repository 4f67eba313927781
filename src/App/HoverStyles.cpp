/*
 * Turns a style and its hovered and pressed flags into colours, padding and opacity, and tracks
 * the pointer for the widgets that need those flags. hoverLook and hoverBackgroundFill keep no
 * state, so callers ask again for each paint or measurement. HoverCursor is an event filter that
 * lives as a child of its widget: it records enter and leave, requests the repaint, and sets or
 * unsets the cursor as the widget's enabled state or window changes.
 */
#include "App/HoverStyles.h"

#include "App/ColorHelpers.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

// Replaces the colour's alpha and does not scale it: a colour at 0.5 passed with 0.9 comes back at
// 0.9.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

QColor accentOf(const QPalette& p)
{
    return p.color(QPalette::Highlight);
}

}  // namespace

HoverLook hoverLook(HoverStyle style, bool hovered, bool pressed, const QPalette& palette, QColor tint)
{
    HoverLook look;
    const QColor gray = AppPalette::gray().resolve(palette);
    const QMargins boxPadding(12, 6, 12, 6);
    switch (style) {
    case HoverStyle::plain:
        look.opacity = pressed ? 0.6 : hovered ? 0.8 : 1.0;
        return look;
    case HoverStyle::switchToggle:
    case HoverStyle::checkbox:
        // Pressing a toggle changes nothing of its look.
        look.opacity = hovered ? 0.8 : 1.0;
        return look;
    case HoverStyle::link:
        look.text = accentOf(palette);
        look.underline = hovered;
        look.opacity = pressed ? 0.6 : 1.0;
        return look;
    case HoverStyle::bordered:
        look.padding = boxPadding;
        look.radius = 6;
        look.text = palette.color(QPalette::WindowText);
        look.outline = alpha(gray, 0.3);
        if (pressed) look.fill = alpha(gray, 0.2);
        else if (hovered) look.fill = alpha(gray, 0.1);
        return look;
    case HoverStyle::prominent:
    case HoverStyle::destructive: {
        const QColor base = style == HoverStyle::destructive ? AppPalette::red().resolve(palette)
                                                             : (tint.isValid() ? tint : accentOf(palette));
        look.padding = boxPadding;
        look.radius = 6;
        look.text = QColor(Qt::white);
        look.fill = pressed ? alpha(base, 0.8) : hovered ? alpha(base, 0.9) : base;
        return look;
    }
    }
    // Each enumerator returns above, so only a value outside the enum gets here, with the default
    // look: full opacity and no colours. A new style needs its own case.
    return look;
}

std::optional<QColor> hoverBackgroundFill(bool selected, bool hovered, const QPalette& palette)
{
    // Selection is tested first, so a selected row keeps the accent while the pointer is over it.
    if (selected) return accentOf(palette);
    if (hovered) return alpha(AppPalette::gray().resolve(palette), 0.15);
    return std::nullopt;
}

void paintHoverBackground(QPainter& p, const QRectF& r, bool selected, bool hovered, const QPalette& palette)
{
    const auto fill = hoverBackgroundFill(selected, hovered, palette);
    if (!fill) return;
    // Saved and restored so that the caller's painter doesn't keep the antialiasing hint.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    p.fillPath(path, *fill);
    p.restore();
}

// ---- cursor -----------------------------------------------------------------------------------------

HoverCursor::HoverCursor(QWidget* widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
    // The widget may already be enabled in an active window, in which case no event would come to
    // set the cursor.
    update();
}

HoverCursor* HoverCursor::attach(QWidget* widget)
{
    // Direct children only, or the cursor helper of a nested button would be taken for this
    // widget's own.
    if (auto* existing = widget->findChild<HoverCursor*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new HoverCursor(widget);
}

bool HoverCursor::showsPointingHand(const QWidget* widget)
{
    // Without the attribute, cursor() reports the one inherited from a parent, so the shape alone
    // would prove nothing.
    return widget->testAttribute(Qt::WA_SetCursor) && widget->cursor().shape() == Qt::PointingHandCursor;
}

void HoverCursor::update()
{
    const bool on = m_widget->isEnabled() && m_widget->isActiveWindow();
    if (on) m_widget->setCursor(Qt::PointingHandCursor);
    else m_widget->unsetCursor();
}

bool HoverCursor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::EnabledChange:
        case QEvent::ActivationChange:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Show:
        // A new parent can mean another top-level window, and with it another answer from
        // isActiveWindow().
        case QEvent::ParentChange:
            update();
            break;
        case QEvent::Enter:
        case QEvent::Leave:
            m_hovered = event->type() == QEvent::Enter;
            m_widget->update();
            break;
        default:
            break;
        }
    }
    // The base implementation returns false, so the widget still receives the event.
    return QObject::eventFilter(watched, event);
}

#include "moc_HoverStyles.cpp"
