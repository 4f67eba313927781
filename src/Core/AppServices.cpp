/*
 * Keeps one process-wide set of hooks and forwards the session, version and banner calls to it,
 * with a default where a hook is unset. Each call copies the hooks under the mutex and runs the
 * copy after releasing it, so a hook may itself call back into these functions without deadlock.
 * Banners share one path that translates, then delivers.
 */
#include "Core/AppServices.h"

#include "Platform/AppLogger.h"
#include "Platform/MsgBannerCenter.h"

#include <QCoreApplication>

#include <mutex>

namespace {
std::mutex g_mutex;
AppServicesHooks g_hooks;

// A call that already holds its copy can still run an old hook after install() has replaced it.
AppServicesHooks hooks()
{
    std::lock_guard lock(g_mutex);
    return g_hooks;
}

QString localised(const QString& english)
{
    return QCoreApplication::translate("Mirvanta", english.toUtf8().constData());
}
}  // namespace

namespace AppServices {

void install(AppServicesHooks h)
{
    std::lock_guard lock(g_mutex);
    g_hooks = std::move(h);
}

void reset()
{
    install({});
}

bool logout(int keyMode, bool purgeSafeData)
{
    auto h = hooks();
    return h.logout ? h.logout(keyMode, purgeSafeData) : false;
}

void lockOnSecureStorageFailure()
{
    auto h = hooks();
    if (h.lockOnSecureStorageFailure)
        h.lockOnSecureStorageFailure();
}

AppSessionFields session()
{
    auto h = hooks();
    return h.session ? h.session() : AppSessionFields{};
}

QString appVersion()
{
    auto h = hooks();
    // An installed hook's answer is used even when empty; the 1.0.0 fallback applies only without
    // a hook.
    if (h.appVersion)
        return h.appVersion();
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("1.0.0") : v;
}

}  // namespace AppServices

namespace {
// Hands the text to the recording hook when one is installed (tests), after logging it;
// otherwise to the banner queue, which logs it and which the main window draws.
void showBanner(MsgBannerStyle style, const PrivateText& message,
                std::function<void(const QString&)> AppServicesHooks::*hook)
{
    // Only the format is looked up for translation, so private pieces never become part of the
    // key.
    const PrivateText text = message.withFormat(localised(message.format()));
    if (auto h = hooks(); h.*hook) {
        logReport(bannerLogLevel(style), QStringLiteral("[UI] ") + text.logged());
        (h.*hook)(text.shown());
    } else {
        postBanner(style, text);
    }
}
}  // namespace

void showDangerBanner(const PrivateText& message)
{
    showBanner(MsgBannerStyle::danger, message, &AppServicesHooks::dangerBanner);
}

void showWarningBanner(const PrivateText& message)
{
    showBanner(MsgBannerStyle::warning, message, &AppServicesHooks::warningBanner);
}

void showInfoBanner(const PrivateText& message)
{
    showBanner(MsgBannerStyle::info, message, &AppServicesHooks::infoBanner);
}

void showSuccessBanner(const PrivateText& message)
{
    showBanner(MsgBannerStyle::success, message, &AppServicesHooks::successBanner);
}
