/*
 * Holds the short list of banners on screen and gives each its own expiry timer. postBanner() logs
 * a message in redacted form, then queues the full text to the GUI thread, where show() adds it to
 * the list. Expiry and overflow both leave through dismiss().
 */
#include "Platform/MsgBannerCenter.h"

#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

MsgBannerCenter& MsgBannerCenter::shared()
{
    static MsgBannerCenter* instance = [] {
        auto* c = new MsgBannerCenter();
        // The first caller may be a worker thread; moving the object makes queued calls run on the
        // GUI thread.
        if (QCoreApplication::instance()) c->moveToThread(QCoreApplication::instance()->thread());
        return c;
    }();
    return *instance;
}

void MsgBannerCenter::show(const QString& message, MsgBannerStyle style)
{
    for (const auto& m : m_messages) {
        // A repeat returns before any timer is scheduled, so it does not extend the life of the
        // card already showing.
        if (m.message == message && m.style == style) return;
    }
    MsgBannerPayload payload{QUuid::createUuid(), message, style, Clock::shared().now()};
    m_messages.append(payload);
    Q_EMIT messagesChanged();
    // With a limit of 3, a fourth banner is appended first and then pushes out the oldest, whose
    // timer is cancelled too.
    if (m_messages.size() > maxBanners) dismiss(m_messages.first().id);

    const QUuid id = payload.id;
    m_timers[id] = Clock::shared().schedule(dismissAfterMs, [id] {
        auto& center = MsgBannerCenter::shared();
        center.m_timers.erase(id);  // the timer has run; nothing left to cancel
        center.dismiss(id);
    });
}

void MsgBannerCenter::dismiss(const QUuid& idRef)
{
    const QUuid id = idRef;  // the caller may pass a reference into m_messages
    const qsizetype removed = m_messages.removeIf([&](const MsgBannerPayload& p) { return p.id == id; });
    auto it = m_timers.find(id);
    if (it != m_timers.end()) {
        Clock::shared().cancel(it->second);
        m_timers.erase(it);
    }
    if (removed > 0) Q_EMIT messagesChanged();
}

void MsgBannerCenter::enqueue(const QString& message, MsgBannerStyle style)
{
    // Queued even when called on the GUI thread, so messagesChanged handlers do not run inside the
    // caller.
    QMetaObject::invokeMethod(
        &shared(), [message, style] { MsgBannerCenter::shared().show(message, style); }, Qt::QueuedConnection);
}

LogLevel bannerLogLevel(MsgBannerStyle style)
{
    switch (style) {
    case MsgBannerStyle::danger: return LogLevel::error;
    case MsgBannerStyle::warning: return LogLevel::warning;
    case MsgBannerStyle::info: return LogLevel::info;
    case MsgBannerStyle::success: return LogLevel::success;
    }
    return LogLevel::info;
}

void postBanner(MsgBannerStyle style, const PrivateText& message)
{
    // The log can be sent to support: what the vault keeps sealed stays out of it.
    logReport(bannerLogLevel(style), QStringLiteral("[UI] ") + message.logged());
    MsgBannerCenter::enqueue(message.shown(), style);
}

#include "moc_MsgBannerCenter.cpp"
