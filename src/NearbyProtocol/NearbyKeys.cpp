/*
 * Gathers the key material of a logged-in app into a snapshot, and builds from it either the
 * Bluetooth identifiers or a session. An absent snapshot passes through as an empty result, so
 * callers can chain these steps without checking in between.
 */
#include "NearbyProtocol/NearbyKeys.h"

#include "NearbyProtocol/NearbyPrimitives.h"

std::optional<NearbyIdentitySnapshot> makeNearbyIdentitySnapshot(bool nearbyEnabled, const QString& idType,
                                                             bool encKeyIsUserKey,
                                                             const std::optional<QByteArray>& encSk,
                                                             const std::optional<QString>& currAppId,
                                                             const std::optional<QString>& currSafeId,
                                                             const std::optional<QByteArray>& safeEncPk)
{
    // Any unmet condition gives no snapshot at all, so one that exists has non-empty ids and a
    // 32-byte safeEncPk.
    if (!nearbyEnabled || idType != QStringLiteral("app") || !encKeyIsUserKey || !encSk)
        return std::nullopt;
    if (!currAppId || currAppId->isEmpty() || !currSafeId || currSafeId->isEmpty())
        return std::nullopt;
    if (!safeEncPk || safeEncPk->size() != 32)
        return std::nullopt;
    return NearbyIdentitySnapshot{*currAppId, *currSafeId, *safeEncPk, SecretBytes::fromBytes(*encSk)};
}

std::optional<NearbyBleIdentity> nearbyBleIdentity(const std::optional<NearbyIdentitySnapshot>& snapshot)
{
    if (!snapshot)
        return std::nullopt;
    try {
        SecretBytes pairKey = nearbyPairKey(snapshot->safeEncPk, snapshot->encSk);
        NearbyBleIdentity out{snapshot->appId, snapshot->safeId, {}};
        // The inner try exists so that the pairing key is wiped on failure too; the outer one
        // handles a failure to derive the key, when there is none to wipe yet.
        try {
            out.identifiers = nearbyBleIdentifiers(pairKey, snapshot->appId, snapshot->safeId);
        } catch (const NearbyError&) {
            pairKey.wipe();
            return std::nullopt;
        }
        pairKey.wipe();
        return out;
    } catch (const NearbyError&) {
        return std::nullopt;
    }
}

std::shared_ptr<NearbySession> makeNearbyApSession(const std::optional<NearbyIdentitySnapshot>& snapshot,
                                                   std::shared_ptr<NearbyGeneration> generation, quint64 nowMs)
{
    // Check for null before building a NearbyChannel, whose constructor uses the session at once.
    if (!snapshot)
        return nullptr;
    // A fresh random ephemeral is made on each call, so two sessions from the same snapshot do not
    // share one.
    return NearbySession::create(NearbyRole::ap, std::move(generation), snapshot->appId, snapshot->safeId,
                                 std::nullopt, std::nullopt, NearbyEphemeral::random(), snapshot->safeEncPk,
                                 snapshot->encSk, nowMs);
}
