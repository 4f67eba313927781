// The non-template helpers of the item core.

#include "Items/ItemVMCore.h"

#include "Core/FileKeyMgr.h"
#include "Packages/Tervin/Tervin.h"

namespace itemcore {

qsizetype firstContentTab(const DetailTabList& tabs, const QString& fileId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i].isPrimary() && tabs[i].itemId() == fileId) return i;
    return -1;
}

}  // namespace itemcore

namespace itemcore {

std::optional<QByteArray> sealedWithFileKey(const PlainMap& plain, const QByteArray& fileKey)
{
    const std::optional<QByteArray> packed = Tervin::pack(plain);
    return packed ? FileKeyMgr::shared().encryptData(*packed, fileKey) : std::nullopt;
}

PlainArray sharedToWire(const std::optional<QList<SharedToEntry>>& sharedTo)
{
    PlainArray out;
    for (const SharedToEntry& e : sharedTo.value_or(QList<SharedToEntry>{}))
        out.emplace_back(PlainMap{{QStringLiteral("share_id"), e.shareId}, {QStringLiteral("safe_id"), e.safeId},
                                  {QStringLiteral("nick"), e.nick}, {QStringLiteral("perm"), e.perm},
                                  {QStringLiteral("status"), e.status}});
    return out;
}

const PlainMap* addedMeta(const PlainMap& reply)
{
    const PlainArray* added = plainArray(reply, QStringLiteral("file_metas_added"));
    return added && !added->empty() ? added->front().mapPtr() : nullptr;
}

QString replyKeys(const PlainMap& reply)
{
    QStringList keys;
    for (const auto& [k, v] : reply) keys << k;
    keys.sort();
    return keys.join(u',');
}

}  // namespace itemcore
