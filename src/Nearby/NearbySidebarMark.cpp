/*
 * Keeps a small glyph label in step with the view model's status: statusChanged runs refreshView,
 * which shows the glyph at full opacity when connected and otherwise makes it transparent and zero
 * pixels wide. It is never hidden by itself, because show and hide events switch the watch on and
 * off, so hiding it would also end the watching.
 */
#include "Nearby/NearbySidebarMark.h"

#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyModeViews.h"

#include <QGraphicsOpacityEffect>

NearbySidebarMark::NearbySidebarMark(NearbyModeVM* vm, QWidget* parent) : QLabel(parent), m_vm(vm), m_watch(vm)
{
    setText(NearbyModeViews::glyph(QStringLiteral("iphone.radiowaves.left.and.right")));
    setProperty("symbol", QStringLiteral("iphone.radiowaves.left.and.right"));
    QFont f = font();
    f.setPointSize(8);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QColor(0x0A, 0x84, 0xFF));
    setPalette(p);
    setAccessibleName(tr("Connected to your phone nearby"));
    // The effect must be installed before the first refreshView, which casts graphicsEffect()
    // without checking it.
    setGraphicsEffect(new QGraphicsOpacityEffect(this));
    connect(vm, &NearbyModeVM::statusChanged, this, [this] { refreshView(); });
    refreshView();
}

void NearbySidebarMark::refreshView()
{
    m_connected = m_vm->status() == NearbyStatus::connected;
    auto* opacity = static_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    opacity->setOpacity(m_connected ? 1.0 : 0.0);
    if (m_connected) {
        setContentsMargins(3, 0, 0, 0);
        // setFixedWidth(0) below pins both minimum and maximum, so both have to be released here
        // or the mark would stay at zero width.
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setToolTip(tr("Connected to your phone nearby"));
    } else {
        setContentsMargins(0, 0, 0, 0);
        setFixedWidth(0);
        setToolTip(QString());
    }
    // Silent to assistive technology unless connected.
    setAccessibleDescription(m_connected ? tr("Connected to your phone nearby") : QString());
    setProperty("accessibilityHidden", !m_connected);
}

void NearbySidebarMark::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    m_watch.set(true);
}

void NearbySidebarMark::hideEvent(QHideEvent* event)
{
    QLabel::hideEvent(event);
    m_watch.set(false);
}

#include "moc_NearbySidebarMark.cpp"
