/*
 * Decides which link texts may be opened as web addresses, and routes opening and concealed
 * copying through replaceable hooks. Each hook is an application-wide std::function; while it is
 * empty, callers fall through to the built-in code here. The built-in check trims the text,
 * refuses unsuitable characters, tells a full address from a bare host, and lets QUrl parse the
 * candidate before scheme, host and port are tested.
 */
#include "Notes/Markdown/MdLinks.h"

#include "Platform/Clock.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

namespace {

// The hook lives in a function-local static, so it is built on first use and can be set at any
// point of start-up; the same holds for the two below.
MdHooks::OpenableWebUrl& openableHook()
{
    static MdHooks::OpenableWebUrl fn;
    return fn;
}

MdHooks::SensitiveCopy& copyHook()
{
    static MdHooks::SensitiveCopy fn;
    return fn;
}

MdHooks::OpenUrl& openHook()
{
    static MdHooks::OpenUrl fn;
    return fn;
}

// Walks whole code points rather than UTF-16 units, so a format character outside the basic plane
// is judged by its own category and not seen as two surrogates. Direction overrides such as U+202E
// count as format characters and are refused, as they can make a link read differently from where
// it leads.
bool isPlainLinkText(const QString& s)
{
    for (const uint c : s.toUcs4()) {
        switch (QChar::category(char32_t(c))) {
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Control:
        case QChar::Other_Format:
            return false;
        default:
            break;
        }
        if (c == '\\') return false;
    }
    return true;
}

bool looksLikeScheme(QStringView s)
{
    if (s.isEmpty() || !(s[0].isLetter() && s[0].unicode() < 0x80)) return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const bool ok = (u < 0x80 && (c.isLetterOrNumber())) || u == '+' || u == '-' || u == '.';
        if (!ok) return false;
    }
    return true;
}

bool hasValidPortPrefix(QStringView rest)
{
    qsizetype end = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?' || rest[i] == u'#') {
            end = i;
            break;
        }
    }
    const QStringView port = rest.left(end);
    // Five digits at most keep toInt far from overflow: "99999" still parses and then fails the
    // range test.
    if (port.isEmpty() || port.size() > 5) return false;
    for (QChar c : port) {
        if (c < u'0' || c > u'9') return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

// Concealed copy with the shell's usual marker types; cleared after 120 s unless something else
// was copied since.
void builtinSensitiveCopy(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    auto* mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    clipboard->setMimeData(mime);
    QPointer<QClipboard> guard(clipboard);
    Clock::shared().schedule(120'000, [guard, text] {
        if (guard && guard->text() == text) guard->clear();
    });
}

}  // namespace

namespace MdHooks {

void setOpenableWebUrl(OpenableWebUrl fn)
{
    openableHook() = std::move(fn);
}

void setSensitiveCopy(SensitiveCopy fn)
{
    copyHook() = std::move(fn);
}

void setOpenUrl(OpenUrl fn)
{
    openHook() = std::move(fn);
}

void copySensitive(const QString& text)
{
    if (copyHook()) {
        copyHook()(text);
    } else {
        builtinSensitiveCopy(text);
    }
}

void openUrl(const QUrl& url)
{
    if (openHook()) {
        openHook()(url);
    } else {
        QDesktopServices::openUrl(url);
    }
}

}  // namespace MdHooks

std::optional<QUrl> mdOpenableWebUrl(const QString& text, bool allowBareHost)
{
    if (openableHook()) return openableHook()(text, allowBareHost);
    return mdBuiltinOpenableWebUrl(text, allowBareHost);
}

std::optional<QUrl> mdBuiltinOpenableWebUrl(const QString& text, bool allowBareHost)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto trimmable = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    while (from < to && trimmable(text[from])) ++from;
    while (to > from && trimmable(text[to - 1])) --to;
    const QString t = text.mid(from, to - from);
    if (t.isEmpty() || !isPlainLinkText(t)) return std::nullopt;

    QString candidate;
    if (t.startsWith(u'/')) return std::nullopt;
    const qsizetype colon = t.indexOf(u':');
    bool bare = false;
    if (colon < 0) {
        bare = true;
    } else {
        const QStringView prefix = QStringView(t).left(colon);
        const QStringView rest = QStringView(t).mid(colon + 1);
        if (!looksLikeScheme(prefix)) {
            bare = true;
        } else if (rest.startsWith(u"//")) {
            candidate = t;
        } else {
            const QString lower = prefix.toString().toLower();
            if ((lower.contains(u'.') || lower == u"localhost") && hasValidPortPrefix(rest)) {
                bare = true;
            } else {
                return std::nullopt;
            }
        }
    }
    if (bare) {
        if (!allowBareHost) return std::nullopt;
        candidate = QStringLiteral("https://") + t;
    }
    // Strict mode makes QUrl report malformed input as invalid instead of repairing it, so the
    // user's text is not silently turned into another address.
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") return std::nullopt;
    if (url.host().isEmpty()) return std::nullopt;
    if (url.port() != -1 && (url.port() < 1 || url.port() > 65535)) return std::nullopt;
    return url;
}
