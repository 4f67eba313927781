/*
 * Reads one incoming share from a decoded map. The three ids are required and normalised to text,
 * while the other fields fall back to empty or unset.
 */
#include "App/SharePendingItem.h"

namespace {

// Ids come as text or as integers written in decimal.
std::optional<QString> idText(const PlainMap& m, const QString& key)
{
    const PlainValue* v = plainFind(m, key);
    if (!v) return std::nullopt;
    // Text is taken as it stands and an integer is written out, so 42 and "42" give the same id
    // and compare equal later.
    if (auto t = v->toText()) return t;
    if (auto i = v->toInt64()) return QString::number(*i);
    return std::nullopt;
}

}  // namespace

std::optional<SharePendingItem> SharePendingItem::fromMap(const PlainMap& map)
{
    const auto shareId = idText(map, QStringLiteral("share_id"));
    const auto fileId = idText(map, QStringLiteral("file_id"));
    const auto owner = idText(map, QStringLiteral("owner_safe_id"));
    if (!shareId || !fileId || !owner) return std::nullopt;
    SharePendingItem item;
    item.shareId = *shareId;
    item.fileId = *fileId;
    item.ownerSafeId = *owner;
    // A missing optional field becomes an empty value, so callers cannot tell it from one that was
    // sent empty.
    item.ownerNickname = plainText(map, QStringLiteral("owner_nickname")).value_or(QString());
    item.perm = plainText(map, QStringLiteral("perm")).value_or(QString());
    item.fileType = plainText(map, QStringLiteral("file_type")).value_or(QString());
    item.dataPlain = plainBytes(map, QStringLiteral("data_plain")).value_or(QByteArray());
    if (const PlainValue* ts = plainFind(map, QStringLiteral("ts_a"))) {
        // An integer timestamp is widened to double; any other type leaves tsA unset and does not
        // reject the share.
        if (const double* d = ts->doublePtr()) item.tsA = *d;
        else if (auto i = ts->toInt64()) item.tsA = double(*i);
    }
    return item;
}
