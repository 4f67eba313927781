/*
 * Keeps a scroll area's position in the shared viewport store and turns page-scroll notifications
 * into scroll bar moves. Construction, new inputs and show events all lead to one deferred attach,
 * which looks up the enclosing area and, with persistence on, gets a token, restores the stored
 * origin and follows both scroll bars. Bar changes reach the store only after the restore has
 * finished, so passing positions do not replace the remembered one. Page scrolling needs no token
 * or stored origin.
 */
#include "Tabs/DetailScrollBridge.h"

#include "Platform/NotificationHub.h"
#include "Tabs/TabNotifications.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

DetailScrollBridge::DetailScrollBridge(QString tabId, PaneId pane, QString slot, bool persistsOrigin, QWidget* parent)
    : QWidget(parent), m_tabId(std::move(tabId)), m_pane(pane), m_slot(std::move(slot)), m_persistsOrigin(persistsOrigin)
{
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    NotificationHub::shared().observe(TabNotifications::detailPageScrollRequested, this,
                                      [this](const Notification& n) { handlePageScroll(n); });
    // The search for the scroll area waits for the next turn, because the widget may not yet sit
    // in its final parent chain.
    scheduleAttach();
}

void DetailScrollBridge::setInputs(QString tabId, PaneId pane, QString slot, bool persistsOrigin)
{
    m_tabId = std::move(tabId);
    m_pane = pane;
    m_slot = std::move(slot);
    m_persistsOrigin = persistsOrigin;
    scheduleAttach();
}

void DetailScrollBridge::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    scheduleAttach();
}

QPointF DetailScrollBridge::originOf(const QAbstractScrollArea* area)
{
    return QPointF(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

void DetailScrollBridge::restore(QAbstractScrollArea* area, QPointF origin, std::function<void()> completion)
{
    // A scroll bar clamps to its current range, so one pass may fall short before layout. With 800
    // stored and a maximum of 300, the first call lands on 300; the second reaches 800 if the
    // range has grown by then.
    const auto scroll = [origin](QAbstractScrollArea* a) {
        a->horizontalScrollBar()->setValue(int(std::lround(origin.x())));
        a->verticalScrollBar()->setValue(int(std::lround(origin.y())));
    };
    scroll(area);
    QPointer<QAbstractScrollArea> guard(area);
    Clock::shared().schedule(0, [guard, scroll, completion = std::move(completion)] {
        if (!guard) return;
        scroll(guard);
        if (completion) completion();
    });
}

QAbstractScrollArea* DetailScrollBridge::enclosingScrollArea() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) return area;
    }
    return nullptr;
}

void DetailScrollBridge::scheduleAttach()
{
    // Several requests in one turn share a single attach, which reads the members when it runs and
    // so sees the latest inputs.
    if (m_attachScheduled) return;
    m_attachScheduled = true;
    QPointer<DetailScrollBridge> self(this);
    Clock::shared().schedule(0, [self] {
        if (self) self->attachIfNeeded();
    });
}

void DetailScrollBridge::attachIfNeeded()
{
    // Cleared before the early returns, so a later show or input change can try again when no area
    // was found.
    m_attachScheduled = false;
    QAbstractScrollArea* area = enclosingScrollArea();
    if (!area) return;
    const DetailViewportKey key = DetailViewportKey::of(m_pane, m_tabId);
    // A repeated show with the same area, key and slot stops here; restoring again would undo the
    // user's scrolling since then.
    if (area == m_observed && m_observedKey == key && m_slot == m_observedSlot) return;
    attach(area);
}

void DetailScrollBridge::attach(QAbstractScrollArea* area)
{
    // Bars of the previous area must no longer trigger a store under the new key.
    for (const QMetaObject::Connection& c : std::as_const(m_scrollConnections)) disconnect(c);
    m_scrollConnections.clear();
    m_observed = area;
    m_observedKey = DetailViewportKey::of(m_pane, m_tabId);
    m_observedSlot = m_slot;
    if (!m_persistsOrigin) {
        m_isRestoring = false;
        return;
    }
    DetailViewportStore& store = DetailViewportStore::shared();
    m_token = store.activate(*m_observedKey);
    const std::optional<QPointF> origin = store.origin(*m_observedKey, m_slot);
    // Set before the bars are connected and moved: setValue emits valueChanged at once, and
    // storeCurrentOrigin has to ignore those changes.
    m_isRestoring = origin.has_value();
    for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
        m_scrollConnections << connect(bar, &QScrollBar::valueChanged, this, [this] { storeCurrentOrigin(); });
    }
    // With nothing remembered, the present position becomes the first stored origin.
    if (!origin) {
        storeCurrentOrigin();
        return;
    }
    QPointer<DetailScrollBridge> self(this);
    QPointer<QAbstractScrollArea> target(area);
    restore(area, *origin, [self, target] {
        if (self && target) self->finishRestore(target);
    });
}

void DetailScrollBridge::finishRestore(QAbstractScrollArea* area)
{
    // A late completion for a former area must not end the restore of the current one.
    if (area != m_observed) return;
    m_isRestoring = false;
    // Stores the position really reached, which may differ from the wanted one after clamping.
    storeCurrentOrigin();
}

void DetailScrollBridge::storeCurrentOrigin()
{
    if (m_isRestoring || !m_observed || !m_observedKey || !m_token) return;
    DetailViewportStore::shared().storeOrigin(originOf(m_observed), *m_observedKey, m_observedSlot, *m_token);
}

void DetailScrollBridge::handlePageScroll(const Notification& n)
{
    if (n.object.typeId() != QMetaType::QString || n.object.toString() != m_tabId) return;
    const QVariant command = n.userInfo.value(QStringLiteral("command"));
    if (command.typeId() != QMetaType::QString) return;
    const QString c = command.toString();
    if (c != QLatin1String("pageUp") && c != QLatin1String("pageDown") && c != QLatin1String("home") &&
        c != QLatin1String("end")) {
        return;
    }
    scrollPage(c);
}

void DetailScrollBridge::scrollPage(const QString& command)
{
    // A command can arrive before the first attach has run; the area is then looked up directly.
    QAbstractScrollArea* area = m_observed ? m_observed.data() : enclosingScrollArea();
    if (!area) return;
    QScrollBar* bar = area->verticalScrollBar();
    // A scroll area's content grows downwards: a page down moves towards larger values.
    const double visible = bar->pageStep();
    const double maxY = std::max(0, bar->maximum());
    const double y = bar->value();
    double target = y;
    if (command == QLatin1String("pageDown")) {
        // A page moves by 85% of the visible height, so some of the old view stays in sight. From
        // 100 with a page step of 600 the target is 610; with a maximum of 500 the clamp below
        // makes it 500.
        target = y + visible * 0.85;
    } else if (command == QLatin1String("pageUp")) {
        target = y - visible * 0.85;
    } else if (command == QLatin1String("home")) {
        target = 0;
    } else {
        target = maxY;
    }
    target = std::min(std::max(target, 0.0), maxY);
    bar->setValue(int(std::lround(target)));
}

#include "moc_DetailScrollBridge.cpp"
