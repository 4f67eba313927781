/*
 * Turns a format and its arguments into one line of text and hands it to Qt's logging under the
 * channel's category name. The line sent there is the redacted one; an installed capture gets the
 * record first, with the unredacted text added. The capture is shared by all channels and runs
 * with its mutex held, so it must not write to a SystemLog or call setCapture() itself.
 */
#include "Platform/SystemLog.h"

#include <QLoggingCategory>

#include <mutex>

namespace {
std::mutex g_captureMutex;
SystemLog::Capture g_capture;

// Arguments are used up in order. A "%s" without an argument vanishes and surplus arguments are
// ignored: "a %s b %s" with the single public argument "x" gives "a x b ".
QString fill(const QString& format, const QList<SystemLogArg>& args, bool redact)
{
    QString out;
    int argIndex = 0;
    for (int i = 0; i < format.size(); ++i) {
        if (format[i] == QLatin1Char('%') && i + 1 < format.size() && format[i + 1] == QLatin1Char('s')) {
            if (argIndex < args.size()) {
                const auto& a = args[argIndex];
                out += (redact && !a.isPublic) ? QStringLiteral("<private>") : a.text;
            }
            ++argIndex;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}
}  // namespace

// The name is built from the members because the parameters are already moved from, which relies
// on the members' declaration order.
SystemLog::SystemLog(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem)), m_category(std::move(category)),
      m_categoryName((m_subsystem + QLatin1Char('.') + m_category).toUtf8())
{
}

bool SystemLog::isEnabled(SystemLogType type) const
{
    return type != SystemLogType::debug;
}

void SystemLog::write(SystemLogType type, const QString& format, const QList<SystemLogArg>& args) const
{
    SystemLogRecord rec{m_subsystem, m_category, type, format, args, fill(format, args, true), {}};
    {
        std::lock_guard lock(g_captureMutex);
        if (g_capture) {
            rec.full = fill(format, args, false);
            g_capture(rec);
        }
    }
    // QLoggingCategory keeps the name pointer: one category object per channel name.
    QLoggingCategory category(m_categoryName.constData());
    // Passed below as an argument to "%s", so a percent sign in the message is not read as a
    // format.
    const QByteArray line = rec.redacted.toUtf8();
    switch (type) {
    case SystemLogType::debug:
        if (category.isDebugEnabled()) QMessageLogger().debug(category, "%s", line.constData());
        break;
    case SystemLogType::info:
    case SystemLogType::defaultType:
        if (category.isInfoEnabled()) QMessageLogger().info(category, "%s", line.constData());
        break;
    case SystemLogType::error:
        if (category.isCriticalEnabled()) QMessageLogger().critical(category, "%s", line.constData());
        break;
    case SystemLogType::fault:
        if (category.isCriticalEnabled()) QMessageLogger().critical(category, "%s", line.constData());
        break;
    }
}

void SystemLog::setCapture(Capture capture)
{
    std::lock_guard lock(g_captureMutex);
    g_capture = std::move(capture);
}
