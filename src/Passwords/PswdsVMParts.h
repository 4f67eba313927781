#pragma once

// Helpers shared by the source files of the passwords view model.

#include "Passwords/PswdsVM.h"
#include "Platform/AppLogger.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Records/LocalCacheEntry.h"

#include <QCoreApplication>
#include <QString>

namespace pswds {

inline const QString kTag = QStringLiteral("[PswdsVM] ");

// A user-facing text: the English text is also the key of its translations.
inline QString ui(const char* text)
{
    return QCoreApplication::translate("PswdsVM", text);
}

inline void info(const QString& m)
{
    logInfo(kTag + m);
}
inline void warn(const QString& m)
{
    logWarning(kTag + m);
}
inline void error(const QString& m)
{
    logError(kTag + m);
}

using K = DetailTabType::Kind;

// View, edit, loading and error tabs: the tabs that show a file itself.
inline bool isShownFileKind(const DetailTabType& t)
{
    return t.isPrimary();
}
// The first tab of the list that shows the file, or -1.
inline qsizetype firstShownFileTab(const DetailTabList& tabs, const QString& fileId)
{
    return itemcore::firstContentTab(tabs, fileId);
}
// The item behind a tab, for the kinds that carry one.
std::optional<PswdItem> pswdItemOf(const DetailTabType& t);

}  // namespace pswds
