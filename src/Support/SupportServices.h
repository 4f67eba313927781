#pragma once

// What the support clients read of the session and of the running version. The application
// shell installs its providers at start-up (SupportServices::install); until then the session
// comes from Core/AppServices.h (signed-in flag, Safe id, access point id) with secure storage
// counted unavailable once it failed, no nickname, and no version information. Tests install
// their own.

#include <QString>

#include <functional>
#include <optional>

struct SupportSession {
    bool isAuthenticated = false;
    bool secureStorageUnavailable = false;
    std::optional<QString> currSafeId;
    std::optional<QString> nickname;
    std::optional<QString> currAppId;
};

// The running version as the support host is told it.
struct SupportVersion {
    qint64 major = 0, minor = 0, patch = 0;
    QString buildNumber;  // as the build holds it, never parsed
};

struct SupportServicesHooks {
    std::function<SupportSession()> session;                  // main thread
    std::function<std::optional<SupportVersion>()> version;  // nothing: no version information
};

namespace SupportServices {
void install(SupportServicesHooks hooks);
void reset();

SupportSession session();
std::optional<SupportVersion> version();

// "1.4.2", or "Unknown" without version information.
QString versionNumber();
// "v1.4.2 build 87", or "Unknown" without version information.
QString versionWithBuild();
// The build number, or "Unknown" without version information.
QString buildNumber();
}  // namespace SupportServices
