/*
 * Turns one server map into a pending share and derives its display texts, the title from the
 * packed metadata and the permission wording from the label function shared with recipients.
 */
#include "Sharing/SharePendingItem.h"

#include "Sharing/ShareRecipient.h"

#include "Core/MapLookup.h"
#include "Core/MsgPack.h"

#include <QCoreApplication>

namespace {

QString text(const char* english)
{
    return QCoreApplication::translate("SharePendingItem", english);
}

}  // namespace

// The three ids decide the result. An optional field that is missing or not a text leaves the
// struct's default, so an absent "perm" reads as "r" and an absent "owner_nickname" as "...".
std::optional<SharePendingItem> SharePendingItem::fromMap(const PlainMap& map)
{
    auto shareId = plainText(map, QStringLiteral("share_id"));
    auto fileId = plainText(map, QStringLiteral("file_id"));
    auto owner = plainText(map, QStringLiteral("owner_safe_id"));
    if (!shareId || !fileId || !owner) return std::nullopt;
    SharePendingItem item;
    item.shareId = std::move(*shareId);
    item.fileId = std::move(*fileId);
    item.ownerSafeId = std::move(*owner);
    if (auto nick = plainText(map, QStringLiteral("owner_nickname"))) item.ownerNickname = std::move(*nick);
    if (auto perm = plainText(map, QStringLiteral("perm"))) item.perm = std::move(*perm);
    if (auto type = plainText(map, QStringLiteral("file_type"))) item.fileType = std::move(*type);
    item.dataPlain = plainBytes(map, QStringLiteral("data_plain"));
    // Any integer encoding that fits the signed 64-bit range.
    item.tsA = plainInt(map, QStringLiteral("ts_a")).value_or(0);
    return item;
}

QString SharePendingItem::displayTitle() const
{
    if (dataPlain) {
        if (const auto meta = MsgPack::unpack(*dataPlain, true)) {
            const auto title = mapString(QStringLiteral("title"), QStringLiteral("t"), *meta);
            if (title && !title->isEmpty()) return *title;
        }
    }
    // Reached when the metadata is absent, fails to unpack or holds no non-empty title; "sheet"
    // and unknown types also end as "Note".
    return fileType == QLatin1String("password") ? text("Password") : text("Note");
}

QString SharePendingItem::permLabel() const
{
    return sharePermLabel(perm);
}
