/*
 * Reads one recipient from a server map and words permission codes; the wording also serves the
 * pending shares and the recipient badge.
 */
#include "Sharing/ShareRecipient.h"

#include <QCoreApplication>

namespace {

// A text, or a signed integer written in decimal.
std::optional<QString> textOrInt(const PlainMap& map, const QString& key)
{
    if (auto text = plainText(map, key)) return text;
    if (const auto number = plainInt(map, key)) return QString::number(*number);
    return std::nullopt;
}

}  // namespace

std::optional<ShareRecipient> ShareRecipient::fromMap(const PlainMap& map)
{
    // An integer id becomes decimal text, so 42 and "42" give the same share id.
    auto shareId = textOrInt(map, QStringLiteral("share_id"));
    auto nick = plainText(map, QStringLiteral("nick"));
    auto perm = plainText(map, QStringLiteral("perm"));
    auto status = plainText(map, QStringLiteral("status"));
    if (!shareId || !nick || !perm || !status) return std::nullopt;
    // The order must follow the struct's field order: all five are strings, so a swap would still
    // compile.
    return ShareRecipient{std::move(*shareId), textOrInt(map, QStringLiteral("recipient_safe_id")).value_or(QString()),
                          std::move(*nick), std::move(*perm), std::move(*status)};
}

QString sharePermLabel(const QString& perm)
{
    return perm == QLatin1String("rw") ? QCoreApplication::translate("Sharing", "Read & Write")
                                       : QCoreApplication::translate("Sharing", "Read Only");
}
