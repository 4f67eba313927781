#pragma once

// Where the support host is: the origin (scheme, host and optional port, no path) that serves
// the ticket API and the debug-report upload. A deployment setting, never code: the built-in
// value (the compile definition MV_SUPPORT_ORIGIN, empty by default) can be replaced per user in
// the same settings file as the server's (ServerConfig::filePath()):
//
//   [support]
//   origin=https://support.example.net
//
// Only "https" origins are accepted, and plain "http" for a loopback host (a local stand-in).
// An invalid value is ignored with a warning in the application log; with no valid origin the
// support clients send nothing and fail with a clear error.

#include <QString>

#include <optional>

class SupportConfig {
public:
    // The origin in use now ("" when none is configured), without a trailing slash.
    static QString origin();
    static QString builtIn();
    // Reads the settings file again on the next call.
    static void reload();
    // `base` unless the file at `path` holds a valid [support] origin.
    static QString loadFile(const QString& path, const QString& base);
    // The normalised origin ("scheme://host[:port]") of `text`, or nothing when it is not one
    // the clients may use.
    static std::optional<QString> normalise(const QString& text);

    // Tests and tools: replaces the origin (nothing removes the override).
    static void setOverride(std::optional<QString> origin);
};
