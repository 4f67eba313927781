/*
 * Answers questions about the session and the version from installed hooks, or from defaults where
 * a hook is not set. Each hook is tested by itself, so installing just one leaves the other on its
 * default. The three text functions all go through version().
 */
#include "Support/SupportServices.h"

#include "Core/AppServices.h"
#include "Core/SecureStorage.h"

#include <mutex>

namespace {
std::mutex g_servicesMutex;
SupportServicesHooks g_hooks;

SupportServicesHooks hooks()
{
    // Returns a copy, so the provider is called after the lock is released and may itself call
    // install() without a deadlock.
    std::lock_guard lock(g_servicesMutex);
    return g_hooks;
}

const QString unknown = QStringLiteral("Unknown");
}  // namespace

namespace SupportServices {

void install(SupportServicesHooks h)
{
    std::lock_guard lock(g_servicesMutex);
    g_hooks = std::move(h);
}

void reset()
{
    // Empty hooks bring both defaults back.
    install({});
}

SupportSession session()
{
    if (auto h = hooks(); h.session) return h.session();
    const AppSessionFields fields = AppServices::session();
    SupportSession s;
    s.isAuthenticated = fields.isAuthenticated;
    s.currSafeId = fields.currSafeId;
    s.currAppId = fields.currAppId;
    s.secureStorageUnavailable = SecureStorage::shared().stateKind() == SecureStorage::StateKind::failed;
    return s;
}

std::optional<SupportVersion> version()
{
    if (auto h = hooks(); h.version) return h.version();
    return std::nullopt;
}

QString versionNumber()
{
    const auto v = version();
    if (!v) return unknown;
    return QStringLiteral("%1.%2.%3").arg(v->major).arg(v->minor).arg(v->patch);
}

QString versionWithBuild()
{
    const auto v = version();
    if (!v) return unknown;
    return QStringLiteral("v%1.%2.%3 build %4").arg(v->major).arg(v->minor).arg(v->patch).arg(v->buildNumber);
}

QString buildNumber()
{
    const auto v = version();
    return v ? v->buildNumber : unknown;
}

}  // namespace SupportServices
