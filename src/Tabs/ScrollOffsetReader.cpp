/*
 * Finds the closest scroll area around the widget, listens to both of its bars, and passes each
 * new position to the callback and, with a key, to the viewport store. Attaching is put off
 * through the clock, and requests made before it runs are merged into one.
 */
#include "Tabs/ScrollOffsetReader.h"

#include "Platform/Clock.h"
#include "Tabs/DetailScrollBridge.h"

#include <QScrollBar>

#include <cmath>

ScrollOffsetReader::ScrollOffsetReader(Axis axis, std::optional<DetailViewportKey> key, QString slot,
                                       std::function<void(double)> onOffset, QWidget* parent)
    : QWidget(parent), m_axis(axis), m_key(std::move(key)), m_slot(std::move(slot)), m_onOffset(std::move(onOffset))
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    scheduleAttach();
}

void ScrollOffsetReader::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    scheduleAttach();
}

void ScrollOffsetReader::scheduleAttach()
{
    if (m_attachScheduled) return;
    m_attachScheduled = true;
    // The reader may be deleted before the scheduled call runs; the guarded pointer is then null.
    QPointer<ScrollOffsetReader> self(this);
    Clock::shared().schedule(0, [self] {
        if (!self) return;
        self->m_attachScheduled = false;
        self->attach();
    });
}

void ScrollOffsetReader::attach()
{
    QAbstractScrollArea* area = nullptr;
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget()) area = qobject_cast<QAbstractScrollArea*>(w);
    // Showing the widget again in the same area must neither connect twice nor restore over the
    // current position.
    if (!area || area == m_area) return;
    for (const QMetaObject::Connection& c : std::as_const(m_connections)) disconnect(c);
    m_connections.clear();
    m_area = area;
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        m_connections << connect(bar, &QScrollBar::valueChanged, this, &ScrollOffsetReader::scrolled);
    }
    if (m_key) {
        DetailViewportStore& store = DetailViewportStore::shared();
        m_token = store.activate(*m_key);
        if (const std::optional<QPointF> origin = store.origin(*m_key, m_slot)) {
            // Set before restoring, because the scrolling it causes calls scrolled(), which would
            // store a halfway position over the saved one. Offsets are still reported meanwhile.
            m_restoring = true;
            m_lastStored = *origin;
            QPointer<ScrollOffsetReader> self(this);
            DetailScrollBridge::restore(area, *origin, [self] {
                if (!self) return;
                self->m_restoring = false;
                self->scrolled();
            });
            return;
        }
    }
    scrolled();
}

void ScrollOffsetReader::scrolled()
{
    if (!m_area) return;
    const QPointF origin = DetailScrollBridge::originOf(m_area);
    if (m_onOffset) m_onOffset(-(m_axis == Axis::vertical ? origin.y() : origin.x()));
    if (m_restoring || !m_key || !m_token) return;
    // Both axes must be nearly unchanged to skip storing, whichever one is reported: from (0, 100)
    // to (3, 100) is stored even by a vertical reader.
    if (m_lastStored && std::abs(m_lastStored->x() - origin.x()) < 0.25 &&
        std::abs(m_lastStored->y() - origin.y()) < 0.25) {
        return;
    }
    DetailViewportStore::shared().storeOrigin(origin, *m_key, m_slot, *m_token);
    m_lastStored = origin;
}

#include "moc_ScrollOffsetReader.cpp"
