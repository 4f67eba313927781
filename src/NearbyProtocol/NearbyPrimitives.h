#pragma once

// Stateless operations the Nearby protocol shares: the labelled encoding every key derivation
// hashes, BLAKE2b, X25519 and the key exchange, the pairing key, and the strict map check.

#include "NearbyProtocol/NearbyValue.h"
#include "NearbyProtocol/SecretBytes.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Strict encoding of the array [str label, items...].
QByteArray nearbyLabelledEncoding(const QString& label, const std::vector<NearbyValue>& items);

// BLAKE2b with an n-byte output (16 to 64) and an optional key (empty: unkeyed, at most 64
// bytes). Throws kxFailed when libsodium refuses.
SecretBytes nearbyBlake2b(const QByteArray& input, int n, const SecretBytes* key = nullptr);

std::optional<QByteArray> nearbyX25519PublicKey(const SecretBytes& secretKey);

// (rx, tx): rx protects what this side receives, tx what it sends.
using NearbyKxKeys = std::pair<SecretBytes, SecretBytes>;
std::optional<NearbyKxKeys> nearbyKxClientKeys(const QByteArray& ownPublicKey, const SecretBytes& ownSecretKey,
                                               const QByteArray& peerPublicKey);
std::optional<NearbyKxKeys> nearbyKxServerKeys(const QByteArray& ownPublicKey, const SecretBytes& ownSecretKey,
                                               const QByteArray& peerPublicKey);

// The crypto_box precomputation of the peer's public key and our secret key. Throws malformed
// for a key that is not 32 bytes, kxFailed when the library refuses (output wiped).
SecretBytes nearbyPairKey(const QByteArray& publicKey, const SecretBytes& secretKey);

// A rules table: key text to the predicate its value must meet.
using NearbyRule = std::function<bool(const NearbyValue&)>;
using NearbyRules = std::vector<std::pair<QString, NearbyRule>>;
using NearbyCheckedMap = QHash<QString, NearbyValue>;

// Checks a received map against its rules: exact key set (repeats refused), every value passing
// its rule; with checkVersion an integer "v" other than 1 is unsupportedVersion (tested first).
NearbyCheckedMap nearbyCheckMap(const NearbyValue& value, const NearbyRules& rules, bool checkVersion);

// Common rules.
NearbyRule nearbyBinOfLength(qsizetype n);
NearbyRule nearbyStrEquals(const QByteArray& text);
bool nearbyIdIsValid(const NearbyValue& v);  // str of 1-64 bytes, valid UTF-8

// Lowercase hexadecimal of bytes.
QString nearbyHex(const QByteArray& bytes);
