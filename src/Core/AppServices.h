#pragma once

// What the layers below the application shell need of it: the banners, the application
// version, and the session's sign-out paths. The shell installs its implementation at start-up
// (AppServices::install); until then harmless defaults apply (the banners only write their log
// line, sign-out does nothing and reports failure). Tests install recording fakes.

#include "Platform/PrivateText.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

struct AppSessionFields {
    QUuid sessionId;
    std::optional<QString> currAppId;
    std::optional<QString> currSafeId;
    bool isAuthenticated = false;
};

struct AppServicesHooks {
    // Hand the (already logged) message to the banner queue with the style; any thread.
    std::function<void(const QString& message)> dangerBanner;
    std::function<void(const QString& message)> warningBanner;
    std::function<void(const QString& message)> infoBanner;
    std::function<void(const QString& message)> successBanner;
    // Sign-out with key mode 0 (keep device keys) or 1 (new device keys); true when the key
    // step succeeded. Main thread.
    std::function<bool(int keyMode, bool purgeSafeData)> logout;
    // Ends the signed-in state after secure storage was locked. Main thread.
    std::function<void()> lockOnSecureStorageFailure;
    // The session fields that request guards compare. Main thread.
    std::function<AppSessionFields()> session;
    // The version sent with every request; empty function: the application's version or "1.0.0".
    std::function<QString()> appVersion;
};

namespace AppServices {
// Replaces the hooks (empty members fall back to the defaults).
void install(AppServicesHooks hooks);
void reset();

bool logout(int keyMode, bool purgeSafeData);
void lockOnSecureStorageFailure();
AppSessionFields session();
QString appVersion();
}  // namespace AppServices

// Log "[UI] " + message at the banner's level, then show the banner. Any thread; returns at once.
// Callers pass the English text, which is also the key of the localised strings. A message that
// holds an item's title, a tag, user or device name, or any other text the vault keeps sealed,
// passes those pieces as the private pieces of a PrivateText: the banner shows them, the log
// (which the user may send to support) reads "<private>" in their place.
void showDangerBanner(const PrivateText& message);
void showWarningBanner(const PrivateText& message);
void showInfoBanner(const PrivateText& message);
void showSuccessBanner(const PrivateText& message);
