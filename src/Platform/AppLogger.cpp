/*
 * Passes reports to two sinks: the system log, written on the calling thread, and a list of recent
 * entries changed on the logger's own thread. logReport() maps the level to a system log type,
 * calls log() and then record(), which queues appendRecent(). Listeners learn of the new entry
 * through recentLogsChanged().
 */
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QTimeZone>

#include "Platform/Clock.h"

#include <mutex>

namespace {
std::mutex g_timestampLock;
}

AppLogger::AppLogger() : m_osLogger(QStringLiteral("app.mirvanta.macos"), QStringLiteral("app"))
{
    // Queued calls run on the thread the object lives in, so a first use from a worker must not
    // leave the logger there.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
}

AppLogger& AppLogger::shared()
{
    // The logger is never deleted, so it can still be reached while other statics are being
    // destroyed.
    static AppLogger* logger = new AppLogger;
    return *logger;
}

QString AppLogger::timestampText(const QDateTime& t)
{
    std::lock_guard lock(g_timestampLock);
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return QLocale::c().toString(t.toTimeZone(zone), QStringLiteral("MM/dd HH:mm:ss.zzz"));
}

void AppLogger::log(SystemLogType type, const QString& message)
{
    const QString ts = timestampText(Clock::shared().now());
    // Debug messages stop here, but record() still adds them to the recent list.
    if (type == SystemLogType::debug) return;
    if (!m_osLogger.isEnabled(type)) return;
    m_osLogger.write(type, QStringLiteral("[%s] %s"), {{ts, true}, {message, false}});
}

void AppLogger::record(LogLevel level, const QString& message)
{
    // The time is taken now, not when the queued call runs, and the lambda holds its own copy of
    // the entry.
    LogEntry entry{QUuid::createUuid(), Clock::shared().now(), level, message};
    AppLogger* self = &shared();
    QMetaObject::invokeMethod(self, [self, entry]() { self->appendRecent(entry); }, Qt::QueuedConnection);
}

void AppLogger::appendRecent(const LogEntry& entry)
{
    m_recentLogs.append(entry);
    if (m_recentLogs.size() > 200) m_recentLogs.removeFirst();
    Q_EMIT recentLogsChanged();
}

void AppLogger::setRecentLogs(const QList<LogEntry>& logs)
{
    m_recentLogs = logs;
    Q_EMIT recentLogsChanged();
}

void logReport(LogLevel level, const QString& message)
{
    auto& logger = AppLogger::shared();
    switch (level) {
    case LogLevel::debug: logger.log(SystemLogType::debug, message); break;
    case LogLevel::info: logger.log(SystemLogType::info, message); break;
    case LogLevel::warning: logger.log(SystemLogType::defaultType, message); break;
    case LogLevel::error: logger.log(SystemLogType::error, message); break;
    // The check mark goes to the system log only; the recent list gets the plain text with its
    // success level.
    case LogLevel::success: logger.log(SystemLogType::info, QStringLiteral("✅ ") + message); break;
    }
    AppLogger::record(level, message);
}

#include "moc_AppLogger.cpp"
