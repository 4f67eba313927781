#include "Settings/SettingsLogs.h"

namespace SettingsLogs {

namespace {

QString line(const LogEntry& e, const QTimeZone& zone)
{
    return levelSymbol(e.level) + u' ' + e.timestamp.toTimeZone(zone).toString(QStringLiteral("HH:mm:ss")) + u' ' + e.msg;
}

// The longest beginning of `text` whose UTF-8 form fits `maxBytes`, whole characters only.
QString utf8Head(const QString& text, qint64 maxBytes)
{
    qint64 bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char32_t cp = text.at(i).isHighSurrogate() && i + 1 < text.size()
                                ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                : char32_t(text.at(i).unicode());
        const int units = cp > 0xFFFF ? 2 : 1;
        const int n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (bytes + n > maxBytes) break;
        bytes += n;
        i += units;
    }
    return text.left(i);
}

}  // namespace

QString levelSymbol(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("🔍");
    case LogLevel::info: return QStringLiteral("ℹ️");
    case LogLevel::warning: return QStringLiteral("⚠️");
    case LogLevel::error: return QStringLiteral("❌");
    case LogLevel::success: return QStringLiteral("✅");
    }
    return {};
}

QList<Line> lines(const QList<LogEntry>& entries, const QTimeZone& zone)
{
    QList<Line> out;
    out.reserve(entries.size());
    for (const LogEntry& e : entries) out.append({e.id, line(e, zone)});
    return out;
}

QString joined(const QList<Line>& lines)
{
    QStringList texts;
    texts.reserve(lines.size());
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) texts.append(it->text);
    return texts.join(u'\n');
}

QString formatted(const QList<LogEntry>& entries, const QTimeZone& zone)
{
    return joined(lines(entries, zone));
}

QString reportText(const QList<LogEntry>& entries, qint64 maxBytes, const QTimeZone& zone)
{
    const QString all = formatted(entries, zone);
    if (all.toUtf8().size() <= maxBytes) return all;
    // The uploader keeps the end of a text that is too long, which for newest-first lines would be
    // the oldest entries: the newest are kept here instead, before the uploader sees the text.
    const qint64 noteBytes = omittedNote.toUtf8().size() + 1;
    QStringList kept;
    qint64 used = noteBytes;
    for (auto it = entries.crbegin(); it != entries.crend(); ++it) {
        const QString l = line(*it, zone);
        const qint64 bytes = l.toUtf8().size() + 1;
        if (used + bytes > maxBytes) {
            if (kept.isEmpty()) {
                // Not even the newest entry fits: its beginning, cut on a character boundary.
                kept.append(utf8Head(l, maxBytes - noteBytes));
            }
            break;
        }
        kept.append(l);
        used += bytes;
    }
    kept.append(omittedNote);
    return kept.join(u'\n');
}

}  // namespace SettingsLogs
