#pragma once

// What the import view model's source files share: the log tag, localized texts, the yield to
// the event loop and the wiping of secret texts. Included by the ImportVM*.cpp files only.

#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QString>

#include <coroutine>

namespace importvm {

inline const QString kTag = QStringLiteral("[ImportVM] ");

inline QString ui(const char* text)
{
    return QCoreApplication::translate("ImportVM", text);
}

inline void info(const QString& m) { logInfo(kTag + m); }
inline void warn(const QString& m) { logWarning(kTag + m); }
inline void error(const QString& m) { logError(kTag + m); }
inline void success(const QString& m) { logSuccess(kTag + m); }

// `co_await yieldNow()`: lets the event loop run (input, painting, other tasks) and resumes at
// its next turn, so that long loops on the GUI thread stay responsive.
struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const;
    void await_resume() const noexcept {}
};
inline YieldAwaiter yieldNow() { return {}; }

// Overwrites the characters of a text this code holds alone, then empties it. A text that
// shares its characters with another copy is only dropped here: its last holder wipes it.
void wipeText(QString& text);

}  // namespace importvm
