#pragma once

// Where the driver finds its feed and key. Both are deployment settings: the built-in values
// (the compile definitions MV_UPDATE_FEED_URL and MV_UPDATE_PUBLIC_KEY, empty by default) can be
// replaced per user in the server settings file (ServerConfig::filePath()):
//
//   [update]
//   feedURL=http://127.0.0.1:8790/appcast.xml
//   publicKey=<Base64 of the 32-byte Ed25519 public key>
//
// The running build and the program file to replace are set by the application at start-up.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace TamselConfig {

// The configured feed URL, or nothing.
std::optional<QString> feedURL();
// The raw public key; empty when none is configured, and a value that is not 32 bytes long when
// the configured one does not read as a 32-byte key (so that it is refused as not valid).
QByteArray publicKey();
// The configured key's text as publicKey() gives it.
QByteArray keyFromText(const QString& text);
// Reads the settings file again on the next call.
void reload();
// Tests and tools: replace the values (nothing restores the file's).
void setOverride(std::optional<QString> feedURL, QByteArray publicKey);

// The running build number: what a feed item's `version` is compared with (the short version
// "1.4.2" is the display version's counterpart and is never compared).
void setRunningBuild(const QString& build);
QString runningBuild();
// Defaults to the running executable.
void setInstallPath(const QString& path);
QString installPath();
}  // namespace TamselConfig
