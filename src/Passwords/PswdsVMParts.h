#pragma once

// Helpers shared by the source files of the passwords view model.

#include "Passwords/PswdsVM.h"
#include "Platform/AppLogger.h"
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
// Every kind but new-item and domain-group tabs.
inline bool isClosableKind(const DetailTabType& t)
{
    return t.kind() != K::newPswd && t.kind() != K::newNote && t.kind() != K::pswdGroup;
}
// The first tab of the list that shows the file, or -1.
qsizetype firstShownFileTab(const DetailTabList& tabs, const QString& fileId);
// The list holds a closable tab of the file.
bool tabsContainFile(const DetailTabList& tabs, const QString& fileId);
// The item behind a tab, for the kinds that carry one.
std::optional<PswdItem> pswdItemOf(const DetailTabType& t);

// {"fk", "nd"} of a cache entry when it holds both, else the in-memory key cache of the file.
std::optional<PlainMap> cachedDecParams(const LocalDecCacheEntry& entry, const QString& fileId);
// Shows the refusal banner of a shared-in write check; returns the check unchanged.
SharedWriteCheck showWriteRefusal(SharedWriteCheck check);

PlainArray textArray(const QStringList& list);

}  // namespace pswds
