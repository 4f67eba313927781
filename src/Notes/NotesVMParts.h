#pragma once

// Helpers shared by the source files of the notes view model.

#include "Notes/NotesVM.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QString>

namespace notes {

inline const QString kTag = QStringLiteral("[NotesVM] ");

// A user-facing text: the English text is also the key of its translations.
inline QString ui(const char* text)
{
    return QCoreApplication::translate("NotesVM", text);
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

using itemcore::firstContentTab;

}  // namespace notes
