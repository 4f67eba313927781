#pragma once

// What the password screens need of the application around them, set once at start-up: the
// clipboard writer (a sensitive copy is concealed from clipboard managers and cleared when it
// expires) and the opener of web links. Tests set their own; unset hooks do nothing.

#include <QString>
#include <QUrl>

#include <functional>

namespace PswdHooks {
using CopyFn = std::function<void(const QString& text, bool sensitive)>;
using OpenUrlFn = std::function<void(const QUrl& url)>;

inline CopyFn& copyFn()
{
    static CopyFn fn;
    return fn;
}
inline OpenUrlFn& openUrlFn()
{
    static OpenUrlFn fn;
    return fn;
}
inline void setCopy(CopyFn fn) { copyFn() = std::move(fn); }
inline void setOpenUrl(OpenUrlFn fn) { openUrlFn() = std::move(fn); }
inline void copy(const QString& text, bool sensitive)
{
    if (copyFn()) copyFn()(text, sensitive);
}
inline void openUrl(const QUrl& url)
{
    if (openUrlFn()) openUrlFn()(url);
}
}  // namespace PswdHooks
