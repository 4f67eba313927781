/*
 * Works out which account ticket requests act for, and the storage key and validity rule of that
 * account's owner id. current() passes the session through make(), so a scope taken from the
 * session meets the same checks as one built from texts.
 */
#include "Support/TixAccountScope.h"

#include "Net/API.h"
#include "Support/SupportJson.h"
#include "Support/SupportServices.h"

QString TixAccountScope::rawValue(Environment env)
{
    return env == Environment::dev ? QStringLiteral("dev") : QStringLiteral("prod");
}

std::optional<TixAccountScope::Environment> TixAccountScope::environmentFrom(const QString& rawValue)
{
    if (rawValue == QLatin1String("prod")) return Environment::prod;
    if (rawValue == QLatin1String("dev")) return Environment::dev;
    return std::nullopt;
}

std::optional<TixAccountScope> TixAccountScope::make(const QString& environmentRawValue,
                                                     const std::optional<QString>& safeID)
{
    const auto env = environmentFrom(environmentRawValue);
    if (!env || !safeID) return std::nullopt;
    // QString::trimmed removes white space and line breaks alike (Unicode spaces included).
    if (safeID->trimmed().isEmpty()) return std::nullopt;
    // Only the blank test trims: " 7" and "7" remain two scopes with two storage keys.
    return TixAccountScope(*env, *safeID);
}

std::optional<TixAccountScope> TixAccountScope::current()
{
    const SupportSession s = SupportServices::session();
    if (!s.isAuthenticated || s.secureStorageUnavailable) return std::nullopt;
    const Environment env = API::shared().useDevServer() ? Environment::dev : Environment::prod;
    return make(rawValue(env), s.currSafeId);
}

namespace TixOwnerID {

QString storageKey(const TixAccountScope& scope)
{
    QString key = keyPrefix;
    if (scope.environment() == TixAccountScope::Environment::dev) key += devMarker;
    return key + scope.safeID();
}

bool isValid(const QString& text)
{
    return parseUuidText(text).has_value();
}

}  // namespace TixOwnerID
