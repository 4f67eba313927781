#pragma once

// The application log. Every report goes to the system log (message private) and to the
// in-memory list of the 200 most recent entries that the settings screen shows and sends.
// Use logReport() (or logInfo/logWarning/logError/logSuccess) to report: it calls both sinks
// in order, as every reporter must.

#include "Platform/SystemLog.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

enum class LogLevel { debug, info, warning, error, success };

struct LogEntry {
    QUuid id;
    QDateTime timestamp;
    LogLevel level = LogLevel::info;
    QString msg;
    bool operator==(const LogEntry& o) const { return id == o.id; }
};

class AppLogger : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxLogCount = 200;

    static AppLogger& shared();

    // System-log sink; any thread.
    void log(SystemLogType type, const QString& message);
    // Recent-list sink; any thread. Schedules appendRecent on the GUI thread and returns.
    static void record(LogLevel level, const QString& message);
    // GUI thread only.
    void appendRecent(const LogEntry& entry);

    const QList<LogEntry>& recentLogs() const { return m_recentLogs; }
    void setRecentLogs(const QList<LogEntry>& logs);

    // "MM/dd HH:mm:ss.SSS" in the time zone current at first use, independent of the locale.
    static QString timestampText(const QDateTime& t);

Q_SIGNALS:
    void recentLogsChanged();

private:
    AppLogger();
    SystemLog m_osLogger;
    QList<LogEntry> m_recentLogs;
};

void logReport(LogLevel level, const QString& message);
inline void logInfo(const QString& m) { logReport(LogLevel::info, m); }
inline void logWarning(const QString& m) { logReport(LogLevel::warning, m); }
inline void logError(const QString& m) { logReport(LogLevel::error, m); }
inline void logSuccess(const QString& m) { logReport(LogLevel::success, m); }
