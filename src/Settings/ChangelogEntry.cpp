/*
 * Reads the bundled release notes and cuts them into one entry per version header. all() keeps the
 * first result of loadAll(), which decodes the resource and passes it to parse(). The parser
 * gathers a version, a date and items, and stores them when the next header or the end of the text
 * arrives.
 */
#include "Settings/ChangelogEntry.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Trims the Unicode space separators and the tab, nothing else.
QString trimSpaces(const QString& s)
{
    const auto isSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    return s.mid(b, e - b);
}

}  // namespace

QList<ChangelogEntry> ChangelogEntry::parse(const QString& text)
{
    // Each break is a single character, so "\r\n" also yields an empty line, which matches neither
    // prefix and drops out.
    static const QRegularExpression lineBreaks(QStringLiteral("\\r|\\n|\\x{000B}|\\x{000C}|\\x{0085}|\\x{2028}|\\x{2029}"));
    QList<ChangelogEntry> out;
    QString version, date;
    QStringList items;
    for (const QString& raw : text.split(lineBreaks)) {
        const QString line = trimSpaces(raw);
        if (line.startsWith(QStringLiteral("## v")) || line.startsWith(QStringLiteral("## coming"))) {
            // An empty version means no header came before; items found ahead of the first header
            // are cleared below and never reach the list.
            if (!version.isEmpty()) out.append({QUuid::createUuid(), version, date, items});
            // Only "## " is cut, so "## v1.4.0 (2025-03-02)" gives "v1.4.0" and "2025-03-02".
            const QString header = line.mid(3);
            const qsizetype open = header.indexOf(u'(');
            const qsizetype close = header.indexOf(u')');
            if (open >= 0 && close >= 0) {
                version = trimSpaces(header.left(open));
                date = close > open ? header.mid(open + 1, close - open - 1) : QString();
            } else {
                version = trimSpaces(header);
                date.clear();
            }
            items.clear();
        } else if (line.startsWith(QStringLiteral("- "))) {
            items.append(line.mid(2));
        }
    }
    if (!version.isEmpty()) out.append({QUuid::createUuid(), version, date, items});
    return out;
}

QList<ChangelogEntry> ChangelogEntry::loadAll()
{
    Q_INIT_RESOURCE(settings);
    QFile file(QStringLiteral(":/changelog.txt"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) return {};
    return parse(text);
}

const QList<ChangelogEntry>& ChangelogEntry::all()
{
    // Ids are random per parse, so keeping the list also keeps them stable; a failed load stays
    // empty too.
    static const QList<ChangelogEntry> entries = loadAll();
    return entries;
}
