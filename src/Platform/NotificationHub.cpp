/*
 * Maps names to handlers and calls the matching ones, in order of registration, on the thread the
 * hub lives in. A post made on that thread runs them before returning; a post from another is
 * copied and queued.
 */
#include "Platform/NotificationHub.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

NotificationHub& NotificationHub::shared()
{
    static NotificationHub* hub = new NotificationHub;
    return *hub;
}

NotificationHub::NotificationHub()
{
    // The first call to shared() may come from a worker, so the hub is moved to the application's
    // thread explicitly.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
}

void NotificationHub::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    Notification n{name, object, userInfo};
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, n]() { deliver(n); }, Qt::QueuedConnection);
        return;
    }
    deliver(n);
}

void NotificationHub::deliver(const Notification& n)
{
    // Handlers may add or remove observers while we deliver: collect first, then re-check.
    std::vector<ObserverId> ids;
    for (const auto& [id, o] : m_observers) {
        if (o.name == n.name) ids.push_back(id);
    }
    for (ObserverId id : ids) {
        auto it = m_observers.find(id);
        // An earlier handler in this round may have removed this observer. One added during the
        // round is not in ids and waits for the next post.
        if (it == m_observers.end()) continue;
        // hadContext tells a destroyed context, whose QPointer is now null, from an observer
        // registered without one.
        if (it->second.hadContext && !it->second.context) {
            m_observers.erase(it);
            continue;
        }
        // The copy keeps the callable alive if the handler removes its own observer while running.
        auto handler = it->second.handler;
        handler(n);
    }
}

NotificationHub::ObserverId NotificationHub::observe(const QString& name, QObject* context, Handler handler)
{
    const ObserverId id = m_nextId++;
    m_observers.emplace(id, Observer{name, context, context != nullptr, std::move(handler)});
    if (context) {
        connect(context, &QObject::destroyed, this, [this, id]() { m_observers.erase(id); });
    }
    return id;
}

void NotificationHub::removeObserver(ObserverId id)
{
    m_observers.erase(id);
}

void NotificationHub::removeObservers(QObject* context)
{
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        if (it->second.hadContext && it->second.context == context) {
            it = m_observers.erase(it);
        } else {
            ++it;
        }
    }
}

int NotificationHub::observerCount(const QString& name) const
{
    int n = 0;
    for (const auto& [id, o] : m_observers) n += (o.name == name && (!o.hadContext || o.context)) ? 1 : 0;
    return n;
}

#include "moc_NotificationHub.cpp"
