#pragma once

// What the Markdown views need of other folders, behind small hooks that the application
// installs at start-up: the web-link check of the passwords folder, the concealed clipboard of
// the application shell, and opening a link in the browser. Until something is installed the
// built-in forms below serve, so the views work on their own.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace MdHooks {

using OpenableWebUrl = std::function<std::optional<QUrl>(const QString& text, bool allowBareHost)>;
using SensitiveCopy = std::function<void(const QString& text)>;
using OpenUrl = std::function<void(const QUrl& url)>;

// Empty functions restore the built-in forms.
void setOpenableWebUrl(OpenableWebUrl fn);
void setSensitiveCopy(SensitiveCopy fn);
void setOpenUrl(OpenUrl fn);

void copySensitive(const QString& text);
void openUrl(const QUrl& url);

}  // namespace MdHooks

// Whether a link text is an http or https address with a host (and a valid port) that may be
// opened; the URL to open, or none. Bare hosts get "https://" only when allowed.
std::optional<QUrl> mdOpenableWebUrl(const QString& text, bool allowBareHost);

// The built-in check, used until the application installs the shared one.
std::optional<QUrl> mdBuiltinOpenableWebUrl(const QString& text, bool allowBareHost);
