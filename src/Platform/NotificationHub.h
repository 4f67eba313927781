#pragma once

// The process-wide notification centre: string names, an optional object and a user-info
// map. Posts are delivered synchronously on the GUI thread; a post from another thread is
// queued to it.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>

struct Notification {
    QString name;
    QVariant object;
    QVariantMap userInfo;
};

class NotificationHub : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = quint64;

    static NotificationHub& shared();

    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});
    // The observer lives until removeObserver or until `context` is destroyed; the handler
    // runs on the GUI thread.
    ObserverId observe(const QString& name, QObject* context, Handler handler);
    void removeObserver(ObserverId id);
    void removeObservers(QObject* context);
    int observerCount(const QString& name) const;

private:
    NotificationHub();
    void deliver(const Notification& n);

    struct Observer {
        QString name;
        QPointer<QObject> context;
        bool hadContext = false;
        Handler handler;
    };
    ObserverId m_nextId = 1;
    std::map<ObserverId, Observer> m_observers;
};
