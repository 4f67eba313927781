#include "Passwords/WebLink.h"

namespace {

enum class WebLinkKind { withScheme, bareHost, notLink };

bool isTrimmed(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// No space, line or paragraph separator, control or format character, and no backslash.
bool isPlainLinkText(const QString& text)
{
    // Whole code points are tested, so a character outside the basic plane gets its own category
    // and not that of a surrogate half.
    for (const char32_t scalar : text.toUcs4()) {
        if (scalar == U'\\') return false;
        switch (QChar::category(scalar)) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
            return false;
        default:
            break;
        }
    }
    return true;
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool looksLikeScheme(const QString& prefix)
{
    if (prefix.isEmpty() || !isAsciiLetter(prefix[0])) return false;
    for (QChar c : prefix) {
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9') && c != u'+' && c != u'-' && c != u'.') return false;
    }
    return true;
}

// Takes the text after "host:" and reads the port up to the first slash, question mark or hash.
// For "8080/login" end is 4 and the value 8080; "70000" has five digits but fails the range. The
// limit of five digits also keeps value from overflowing.
bool hasValidPortPrefix(const QString& rest)
{
    qsizetype end = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
            end = i;
            break;
        }
    }
    if (end == 0 || end > 5) return false;
    int value = 0;
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = rest[i];
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value >= 1 && value <= 65535;
}

WebLinkKind classifyWebLink(const QString& text)
{
    if (text.startsWith(u'/')) return WebLinkKind::notLink;
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0) return WebLinkKind::bareHost;
    const QString prefix = text.left(colon);
    const QString rest = text.mid(colon + 1);
    if (!looksLikeScheme(prefix)) return WebLinkKind::bareHost;
    if (rest.startsWith(QLatin1String("//"))) return WebLinkKind::withScheme;
    const QString lowered = prefix.toLower();
    if (lowered.contains(u'.') || lowered == QLatin1String("localhost"))
        return hasValidPortPrefix(rest) ? WebLinkKind::bareHost : WebLinkKind::notLink;
    return WebLinkKind::notLink;
}

}  // namespace

std::optional<QUrl> openableWebURL(const QString& text, bool allowBareHost)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && isTrimmed(text[b])) ++b;
    while (e > b && isTrimmed(text[e - 1])) --e;
    const QString trimmed = text.mid(b, e - b);
    if (trimmed.isEmpty() || !isPlainLinkText(trimmed)) return std::nullopt;

    QString candidate;
    switch (classifyWebLink(trimmed)) {
    case WebLinkKind::withScheme:
        candidate = trimmed;
        break;
    case WebLinkKind::bareHost:
        if (!allowBareHost) return std::nullopt;
        candidate = QStringLiteral("https://") + trimmed;
        break;
    case WebLinkKind::notLink:
        return std::nullopt;
    }

    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    // QUrl refuses ports past 65535 itself; a written port 0 parses and is refused here.
    const int port = url.port(-1);
    if (port != -1 && (port < 1 || port > 65535)) return std::nullopt;
    if (port == -1 && url.authority().endsWith(QLatin1String(":0"))) return std::nullopt;
    return url;
}
