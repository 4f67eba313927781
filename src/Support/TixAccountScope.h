#pragma once

// Whose tickets a request concerns: the server environment and the Safe id of the signed-in
// user. Never stored; worked out afresh from the session for every request and again when its
// reply arrives. Each scope has its own ticket-owner id (a random UUID) in secure storage.

#include <QHashFunctions>
#include <QString>

#include <optional>

class TixAccountScope {
public:
    enum class Environment { prod, dev };

    // Nothing unless `environmentRawValue` is "prod" or "dev" and the Safe id is present and not
    // blank (white space and line breaks only). The Safe id is kept exactly as given.
    static std::optional<TixAccountScope> make(const QString& environmentRawValue,
                                               const std::optional<QString>& safeID);
    // The account the ticket features act for now: nothing while signed out, while secure
    // storage is unavailable, or without a (non-blank) Safe id. Main thread.
    static std::optional<TixAccountScope> current();

    static QString rawValue(Environment env);
    static std::optional<Environment> environmentFrom(const QString& rawValue);

    Environment environment() const { return m_environment; }
    const QString& safeID() const { return m_safeID; }

    bool operator==(const TixAccountScope&) const = default;

private:
    TixAccountScope(Environment env, QString safeID) : m_environment(env), m_safeID(std::move(safeID)) {}
    Environment m_environment;
    QString m_safeID;
};

inline size_t qHash(const TixAccountScope& scope, size_t seed = 0)
{
    return qHashMulti(seed, TixAccountScope::rawValue(scope.environment()), scope.safeID());
}

// The rules of the ticket-owner id: where it is stored and what counts as one.
namespace TixOwnerID {
inline const QString keyPrefix = QStringLiteral("mirvanta.tix_owner.");
inline const QString devMarker = QStringLiteral("@dev.");

// The prefix, "@dev." for the development server only, then the Safe id unchanged.
QString storageKey(const TixAccountScope& scope);
// True for the canonical UUID text, in either letter case.
bool isValid(const QString& text);
}  // namespace TixOwnerID
