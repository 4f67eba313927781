#pragma once

// The four Bluetooth identifiers of a pairing, derived from the pairing key and both ids, so
// that only the two paired devices can compute them.

#include "NearbyProtocol/SecretBytes.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

enum class NearbyBleLabel { service, psm, gattA2s, gattS2a };

QString nearbyBleLabelRaw(NearbyBleLabel label);
std::optional<NearbyBleLabel> nearbyBleLabelFromRaw(const QString& raw);
const std::vector<NearbyBleLabel>& nearbyBleAllLabels();

// 16 identifier bytes of one label; throws malformed (ids of 0 or more than 64 UTF-8 bytes, key
// not 32 bytes) or kxFailed.
QByteArray nearbyBleDeriveId(NearbyBleLabel label, const SecretBytes& pairKey, const QString& appId,
                             const QString& safeId);

// 16 bytes as version-4 RFC 4122 UUID text, lowercase, 36 characters.
QString nearbyUuidString(const QByteArray& bytes16);

using NearbyBleIdentifiers = QMap<NearbyBleLabel, QString>;

// All four identifiers; throws the first failure, never a partial map.
NearbyBleIdentifiers nearbyBleIdentifiers(const SecretBytes& pairKey, const QString& appId, const QString& safeId);
