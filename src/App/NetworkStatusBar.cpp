/*
 * Draws the connection dot and the loading bar from one shared ConnectionIndicator, which both
 * hold by reference, so it has to outlive them. Its changed signal drives both: the dot repaints
 * and reads colour and opacity at paint time, while the loading bar goes through follow(), which
 * settles visibility and animation together. The strip lays the two out and passes its collapsed
 * state on as suppression of the loading bar.
 */
#include "App/NetworkStatusBar.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

WsStatusIndicator::WsStatusIndicator(ConnectionIndicator& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setFixedSize(6, 6);
    connect(&m_state, &ConnectionIndicator::changed, this, qOverload<>(&QWidget::update));
}

QColor WsStatusIndicator::colorOf(StatusColor c)
{
    switch (c) {
    case StatusColor::green: return QColor(52, 199, 89);
    case StatusColor::orange: return QColor(255, 149, 0);
    case StatusColor::blue: return QColor(0, 122, 255);
    // Gray leaves the switch for the final return, which also gives a value outside the enum a
    // colour.
    case StatusColor::gray: break;
    }
    return QColor(142, 142, 147);
}

QColor WsStatusIndicator::dotColor() const
{
    return colorOf(m_state.color());
}

void WsStatusIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(dotOpacity());
    p.setPen(Qt::NoPen);
    p.setBrush(dotColor());
    p.drawEllipse(rect());
}

GlobalLoadingIndicator::GlobalLoadingIndicator(ConnectionIndicator& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_slide(new QVariantAnimation(this))
{
    setFixedSize(36, 3);
    m_slide->setStartValue(0.0);
    // The highlight is 12 wide, so at x = 24 its right edge meets the 36-wide track's end.
    m_slide->setEndValue(24.0);
    m_slide->setDuration(1000);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    m_slide->setLoopCount(-1);
    connect(m_slide, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Back and forth: the direction flips at the end of every pass.
    connect(m_slide, &QVariantAnimation::currentLoopChanged, this, [this] {
        m_slide->setDirection(m_slide->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                    : QAbstractAnimation::Forward);
    });
    connect(&m_state, &ConnectionIndicator::changed, this, &GlobalLoadingIndicator::follow);
    // The signal reports later changes only; work already in flight at construction shows through
    // this call.
    follow();
}

void GlobalLoadingIndicator::setSuppressed(bool suppressed)
{
    // Stored rather than just hiding the widget, so that a later changed signal cannot bring the
    // bar back.
    m_suppressed = suppressed;
    follow();
}

bool GlobalLoadingIndicator::isAnimating() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

// Shown and animated only while loading and not suppressed. Stopping the endless animation with
// the hiding keeps its timer from running for an unseen bar.
void GlobalLoadingIndicator::follow()
{
    const bool on = m_state.isLoading() && !m_suppressed;
    setVisible(on);
    if (on && !isAnimating()) m_slide->start();
    if (!on && isAnimating()) m_slide->stop();
}

void GlobalLoadingIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor red(255, 59, 48);
    QColor faint = red;
    faint.setAlphaF(0.2f);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, 36, 3), 2, 2);
    p.fillPath(track, faint);
    const qreal x = m_slide->currentValue().toReal();
    // The gradient moves with the highlight: at x = 10 it runs from 10 to 22 and is full red at
    // 16.
    QLinearGradient g(x, 0, x + 12, 0);
    g.setColorAt(0, faint);
    g.setColorAt(0.5, red);
    g.setColorAt(1, faint);
    QPainterPath hi;
    hi.addRoundedRect(QRectF(x, 0, 12, 3), 2, 2);
    p.fillPath(hi, g);
}

NetworkStatusBar::NetworkStatusBar(bool isCollapsed, ConnectionIndicator& state, QWidget* parent)
    : QWidget(parent), m_collapsed(isCollapsed)
{
    setObjectName(QStringLiteral("networkStatusBar"));
    setFixedHeight(8);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // A nested row without spacing, so the outer gap of 6 falls before the loading bar and not
    // between dot and slot.
    auto* inner = new QHBoxLayout();
    inner->setSpacing(0);
    m_dot = new WsStatusIndicator(state, this);
    // Takes no room until the Nearby mark placed in it shows.
    m_nearbySlot = new QWidget(this);
    m_nearbySlot->setObjectName(QStringLiteral("nearbyMarkSlot"));
    auto* slot = new QHBoxLayout(m_nearbySlot);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    inner->addWidget(m_dot, 0, Qt::AlignVCenter);
    inner->addWidget(m_nearbySlot);
    row->addLayout(inner);
    m_loading = new GlobalLoadingIndicator(state, this);
    row->addWidget(m_loading, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Comes last because it reaches into m_loading, which must exist by now.
    setCollapsed(isCollapsed);
}

void NetworkStatusBar::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    // The bar never shows in the collapsed sidebar; the dot still dims while busy.
    m_loading->setSuppressed(collapsed);
}

#include "moc_NetworkStatusBar.cpp"
