/*
 * Reduces the free text of a link to a host, a grouping key or a yes or no on fetching its icon.
 * The host comes from QUrl, which decides whether the text is a link at all, while a second
 * reading of the same text recovers the typed letter case. The grouping key builds on that host
 * and lowers it, so links differing only in case share a key. The fetch check takes a bare host
 * and judges its labels alone, without looking anything up.
 */
#include "Passwords/FaviconCache.h"

#include <QSet>
#include <QStringList>
#include <QUrl>

namespace {

// QString::trimmed would also take line breaks off, which must stay.
QString trimBlanks(const QString& s)
{
    auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.mid(b, e - b);
}

// The host as written in the URL text: the authority without user information and port. The
// URL parser has already accepted the text; this only recovers the letter case it normalised.
QString rawHost(const QString& text)
{
    const qsizetype sep = text.indexOf(QLatin1String("://"));
    if (sep < 0) return {};
    qsizetype start = sep + 3;
    qsizetype end = start;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#') ++end;
    QString authority = text.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) authority = authority.mid(at + 1);
    // An IPv6 address holds colons of its own, so it is taken out before the port is cut:
    // "[::1]:8080" gives "::1".
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close > 0 ? authority.mid(1, close - 1) : QString();
    }
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0) authority.truncate(colon);
    return authority;
}

// A suffix missing from this set counts as a plain domain, so all sites under it fall into one
// group.
const QSet<QString>& twoLevelPublicSuffixes()
{
    static const QSet<QString> set = {
        QStringLiteral("co.uk"),  QStringLiteral("com.au"), QStringLiteral("co.jp"),  QStringLiteral("com.br"),
        QStringLiteral("co.in"),  QStringLiteral("co.kr"),  QStringLiteral("com.tw"), QStringLiteral("com.hk"),
        QStringLiteral("co.nz"),  QStringLiteral("com.sg"), QStringLiteral("com.my"), QStringLiteral("co.za"),
        QStringLiteral("com.ar"), QStringLiteral("com.mx"), QStringLiteral("co.th"),  QStringLiteral("com.vn"),
        QStringLiteral("com.ph"), QStringLiteral("com.pk"), QStringLiteral("co.id"),  QStringLiteral("com.ng"),
        QStringLiteral("com.eg"), QStringLiteral("com.tr"), QStringLiteral("com.ua"), QStringLiteral("com.cn"),
    };
    return set;
}

}  // namespace

std::optional<QString> FaviconCache::host(const QString& link)
{
    QString text = trimBlanks(link);
    if (text.isEmpty()) return std::nullopt;
    if (!text.contains(QLatin1String("://"))) text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString parsedHost = url.host();
    if (parsedHost.isEmpty()) return std::nullopt;
    QString h = rawHost(text);
    // The typed form is kept only if it differs from the parsed host in letter case alone. Where
    // the parser changed more, as in decoding a percent escape, its host is used.
    if (h.compare(parsedHost, Qt::CaseInsensitive) != 0) h = parsedHost;
    if (h.startsWith(QLatin1String("www."))) h.remove(0, 4);
    // "www." alone names no site: an empty host would group unrelated links under one empty key
    // and store an empty link in place of what was typed.
    if (h.isEmpty()) return std::nullopt;
    return h;
}

QString FaviconCache::rootDomain(const QString& link)
{
    const QString lowered = host(link).value_or(link).toLower();
    QStringList labels = lowered.split(u'.', Qt::SkipEmptyParts);
    if (labels.size() <= 1) return lowered;
    // Joining again drops empty labels, so "example.com." and "example.com" give the same key.
    if (labels.size() == 2) return labels.join(u'.');
    const qsizetype n = labels.size();
    const QString lastTwo = labels[n - 2] + u'.' + labels[n - 1];
    // "login.shop.co.uk" ends in a listed suffix and gives "shop.co.uk"; "mail.example.com" does
    // not and gives "example.com".
    if (twoLevelPublicSuffixes().contains(lastTwo)) return labels[n - 3] + u'.' + lastTwo;
    return lastTwo;
}

bool FaviconCache::isFetchableHost(const QString& host)
{
    const QString h = host.toLower();
    if (h.isEmpty()) return false;
    if (h.contains(u':')) return false;
    // Empty parts are kept so that a doubled or trailing dot shows up as an empty label and is
    // refused below.
    const QStringList labels = h.split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2) return false;
    for (const auto& l : labels) {
        if (l.isEmpty()) return false;
    }
    const QString& last = labels.last();
    bool allDigits = true;
    for (QChar c : last) {
        if (c < u'0' || c > u'9') {
            allDigits = false;
            break;
        }
    }
    if (allDigits) return false;
    return !isReservedHost(h);
}

bool FaviconCache::isReservedHost(const QString& host)
{
    static const char* const reservedHostNames[] = {
        "localhost", "local", "test", "invalid", "example", "onion", "internal",
        "home.arpa", "lan", "intranet", "corp", "home", "private", "localdomain",
    };
    const QString h = host.toLower();
    for (const char* name : reservedHostNames) {
        const QString n = QString::fromLatin1(name);
        // The added dot makes the match end at a label border: "printer.local" is reserved,
        // "mylocal.com" and "foo.mylocal" are not. Comparing endings also covers "home.arpa",
        // which spans two labels.
        if (h == n || h.endsWith(u'.' + n)) return true;
    }
    return false;
}
