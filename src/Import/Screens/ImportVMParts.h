#pragma once

// What the import view model's source files share: the log tag, localized texts, the yield to
// the event loop and the wiping of secrets. Included by the ImportVM*.cpp files (and by tests,
// for the wipe hook) only.

#include "Import/ImportWipe.h"
#include "Import/Screens/ImportTypes.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QString>

#include <QByteArrayView>
#include <QStringView>

#include <coroutine>
#include <functional>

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
inline void wipeText(QString& text) { importwipe::text(text); }
// The same for bytes, for every text and byte string of a decoded map, nested ones too, and for
// the secrets (password, notes) of rows.
inline void wipeBytes(QByteArray& bytes) { importwipe::bytes(bytes); }
void wipePlain(PlainMap& map);
void wipeRows(QList<ImportItem>& rows);

// Test hook: sees the characters or bytes of each buffer right before they are overwritten in
// place (never a copy: a buffer another holder shares is only dropped and not shown). The
// import's readers wipe through the same hook.
using WipeHook = importwipe::Hook;
inline void setWipeHook(WipeHook hook) { importwipe::setHook(std::move(hook)); }

}  // namespace importvm
