#pragma once

// What the device keys hand to Nearby mode: the identity snapshot that gates it, the Bluetooth
// identifiers of the pairing, and fresh access-point sessions bound to the pairing key. Plain
// functions of the key material, so the key store only gathers its fields and calls them.

#include "NearbyProtocol/NearbyBle.h"
#include "NearbyProtocol/NearbySession.h"
#include "NearbyProtocol/SecretBytes.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct NearbyIdentitySnapshot {
    QString appId;
    QString safeId;
    QByteArray safeEncPk;  // 32 bytes
    SecretBytes encSk;     // 32 bytes
};

// The snapshot exists only when Nearby mode is on, the identity is an app pairing ("app") whose
// encryption key is the user key, and the secret key, both ids (non-empty) and a 32-byte Safe
// public key are present.
std::optional<NearbyIdentitySnapshot> makeNearbyIdentitySnapshot(bool nearbyEnabled, const QString& idType,
                                                             bool encKeyIsUserKey,
                                                             const std::optional<QByteArray>& encSk,
                                                             const std::optional<QString>& currAppId,
                                                             const std::optional<QString>& currSafeId,
                                                             const std::optional<QByteArray>& safeEncPk);

struct NearbyBleIdentity {
    QString appId;
    QString safeId;
    NearbyBleIdentifiers identifiers;
};

// The four identifiers of the pairing; nothing on any failure. Never throws or logs; the
// pairing key is wiped before returning.
std::optional<NearbyBleIdentity> nearbyBleIdentity(const std::optional<NearbyIdentitySnapshot>& snapshot);

// A new session in the access-point role with fresh ephemeral values; nothing on any failure.
std::shared_ptr<NearbySession> makeNearbyApSession(const std::optional<NearbyIdentitySnapshot>& snapshot,
                                                   std::shared_ptr<NearbyGeneration> generation, quint64 nowMs);
