/*
 * Turns the verdict of a write check into a banner for the user, and finds a file's key data in a
 * local entry or the in-memory cache.
 */
#include "Records/ItemWrites.h"

#include "Core/AppServices.h"
#include "Records/DecCache.h"

#include <QCoreApplication>

SharedWriteCheck showWriteRefusal(SharedWriteCheck check)
{
    // The English text is also the key of its translations.
    const auto ui = [](const char* text) { return QCoreApplication::translate("ItemWrites", text); };
    if (check == SharedWriteCheck::denied) showDangerBanner(ui("You no longer have permission to edit this item."));
    if (check == SharedWriteCheck::unconfirmed) showDangerBanner(ui("Failed to submit, please try again later"));
    return check;
}

std::optional<PlainMap> cachedDecParams(const LocalDecCacheEntry& entry, const QString& fileId)
{
    // With just one of the two set, the entry is passed over: halves are not mixed between
    // sources.
    if (entry.fk && entry.nd) return PlainMap{{QStringLiteral("fk"), *entry.fk}, {QStringLiteral("nd"), *entry.nd}};
    return DecCache::shared().fileKey(fileId);
}
