#pragma once

// The system log: one channel per subsystem and category. A record has a type and a message
// made of a format with "%s" placeholders and arguments that are public or private. Private
// arguments are written as "<private>"; secrets, tokens and signed URLs are never passed at all.

#include <QList>
#include <QString>

#include <functional>

enum class SystemLogType { debug, info, defaultType, error, fault };

struct SystemLogArg {
    QString text;
    bool isPublic = false;
};

struct SystemLogRecord {
    QString subsystem;
    QString category;
    SystemLogType type;
    QString format;
    QList<SystemLogArg> args;
    QString redacted;  // the line as written to the journal / stderr
    QString full;      // every argument filled in (only ever seen by an in-process capture)
};

class SystemLog {
public:
    SystemLog(QString subsystem, QString category);

    void write(SystemLogType type, const QString& format, const QList<SystemLogArg>& args = {}) const;
    bool isEnabled(SystemLogType type) const;

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    // Tests observe every record written by any channel; an empty function stops observing.
    using Capture = std::function<void(const SystemLogRecord&)>;
    static void setCapture(Capture capture);

private:
    QString m_subsystem;
    QString m_category;
    QByteArray m_categoryName;
};
