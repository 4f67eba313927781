// The non-template helpers of the item core.

#include "Items/ItemVMCore.h"

#include "Core/FileKeyMgr.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/SecureBytes.h"

namespace itemcore {

// Tabs that are not primary are passed over even when they show the same item. The result is the
// lowest matching index, or -1, which callers must check before indexing.
qsizetype firstContentTab(const DetailTabList& tabs, const QString& fileId)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (tabs[i].isPrimary() && tabs[i].itemId() == fileId) return i;
    return -1;
}

bool showsFailedLoad(const DetailTabList& tabs, const QString& fileId)
{
    const qsizetype i = firstContentTab(tabs, fileId);
    // The index test comes first because `tabs[i]` with -1 would be out of range.
    return i >= 0 && (tabs[i].kind() == DetailTabType::Kind::errorPswd || tabs[i].kind() == DetailTabType::Kind::errorNote);
}

}  // namespace itemcore

namespace itemcore {

std::optional<QByteArray> sealedWithFileKey(const PlainMap& plain, const QByteArray& fileKey)
{
    std::optional<QByteArray> packed = Tervin::pack(plain);
    if (!packed) return std::nullopt;
    // The result is held rather than returned at once, so the wipe below runs whether or not
    // sealing succeeded.
    std::optional<QByteArray> sealed = FileKeyMgr::shared().encryptData(*packed, fileKey);
    // The packed body is the item's secrets in the clear (a password's user name, password and
    // notes): overwritten as soon as it is sealed.
    wipeByteArray(*packed);
    return sealed;
}

PlainArray sharedToWire(const std::optional<QList<SharedToEntry>>& sharedTo)
{
    PlainArray out;
    // No list and an empty list both give an empty array.
    for (const SharedToEntry& e : sharedTo.value_or(QList<SharedToEntry>{}))
        out.emplace_back(PlainMap{{QStringLiteral("share_id"), e.shareId}, {QStringLiteral("safe_id"), e.safeId},
                                  {QStringLiteral("nick"), e.nick}, {QStringLiteral("perm"), e.perm},
                                  {QStringLiteral("status"), e.status}});
    return out;
}

const PlainMap* addedMeta(const PlainMap& reply)
{
    const PlainArray* added = plainArray(reply, QStringLiteral("file_metas_added"));
    // The pointer leads into `reply`, so it is valid only while that map lives unchanged.
    return added && !added->empty() ? added->front().mapPtr() : nullptr;
}

QString replyKeys(const PlainMap& reply)
{
    QStringList keys;
    for (const auto& [k, v] : reply) keys << k;
    // Sorting makes the text independent of map order: keys b and a give "a,b". Values are left
    // out.
    keys.sort();
    return keys.join(u',');
}

}  // namespace itemcore
