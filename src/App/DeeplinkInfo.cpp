#include "App/DeeplinkInfo.h"

#include <QStringList>

namespace {

bool isShortDigitRun(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    if (utf8.isEmpty() || utf8.size() > DeeplinkInfo::maxIdLength) return false;
    for (char c : utf8)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<DeeplinkInfo> DeeplinkInfo::fromUrl(const QUrl& url)
{
    if (!url.isValid()) return std::nullopt;
    // Scheme and host are compared as written: QUrl lower-cases both, so read the original text.
    const QString original = url.toString(QUrl::FullyEncoded);
    if (!original.startsWith(QLatin1String("mirvanta://item/"))) return std::nullopt;
    if (url.scheme() != QLatin1String("mirvanta") || url.host() != QLatin1String("item")) return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    if (parts.size() != 2) return std::nullopt;
    if (!isShortDigitRun(parts[0]) || !isShortDigitRun(parts[1])) return std::nullopt;
    return DeeplinkInfo{parts[0], parts[1]};
}

std::optional<DeeplinkInfo> DeeplinkInfo::fromText(const QString& text)
{
    // The scheme and host are checked on the text itself: QUrl would fold their letter case.
    if (!text.startsWith(QLatin1String("mirvanta://item/"))) return std::nullopt;
    return fromUrl(QUrl(text, QUrl::StrictMode));
}

QString DeeplinkInfo::text() const
{
    return QStringLiteral("mirvanta://item/") + ownerSafeId + QLatin1Char('/') + fileId;
}
