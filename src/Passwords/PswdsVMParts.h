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

// The texts and log lines of passwords: "[PswdsVM] " lines, translations in the "PswdsVM" context.
inline constexpr auto ui = &itemcore::KindLog<PswdKind>::ui;
inline constexpr auto info = &itemcore::KindLog<PswdKind>::info;
inline constexpr auto warn = &itemcore::KindLog<PswdKind>::warn;
inline constexpr auto error = &itemcore::KindLog<PswdKind>::error;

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
