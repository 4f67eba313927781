#include "Core/AppServices.h"

#include "Platform/AppLogger.h"

#include <QCoreApplication>

#include <mutex>

namespace {
std::mutex g_mutex;
AppServicesHooks g_hooks;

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
    if (h.appVersion)
        return h.appVersion();
    const QString v = QCoreApplication::applicationVersion();
    return v.isEmpty() ? QStringLiteral("1.0.0") : v;
}

}  // namespace AppServices

void showDangerBanner(const QString& message)
{
    const QString text = localised(message);
    logError(QStringLiteral("[UI] ") + text);
    if (auto h = hooks(); h.dangerBanner)
        h.dangerBanner(text);
}

void showWarningBanner(const QString& message)
{
    const QString text = localised(message);
    logWarning(QStringLiteral("[UI] ") + text);
    if (auto h = hooks(); h.warningBanner)
        h.warningBanner(text);
}

void showSuccessBanner(const QString& message)
{
    const QString text = localised(message);
    logSuccess(QStringLiteral("[UI] ") + text);
    if (auto h = hooks(); h.successBanner)
        h.successBanner(text);
}
