/*
 * Wraps the libsodium calls of the protocol and checks received maps against rule tables. The
 * functions that use libsodium test input sizes and initialise the library themselves, so callers
 * need no setup and may call them in any order. Failures come back in two ways: the public key and
 * key exchange functions return nothing, while hashing, the pairing key and the map check throw.
 */
#include "NearbyProtocol/NearbyPrimitives.h"

#include <sodium.h>

#include <QSet>

namespace {

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so repeated
// calls are fine.
bool initSodium() { return sodium_init() >= 0; }

const unsigned char* u8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

std::optional<NearbyKxKeys> kx(bool client, const QByteArray& ownPk, const SecretBytes& ownSk, const QByteArray& peerPk)
{
    // libsodium reads a fixed 32 bytes through each pointer, so the sizes must be checked before
    // the call.
    if (ownPk.size() != 32 || ownSk.size() != 32 || peerPk.size() != 32 || !initSodium())
        return std::nullopt;
    // The two sides must take opposite roles: the client's rx then equals the server's tx and the
    // reverse. With the same role on both sides the keys would not match.
    SecretBytes rx(crypto_kx_SESSIONKEYBYTES), tx(crypto_kx_SESSIONKEYBYTES);
    const int rc = client ? crypto_kx_client_session_keys(rx.data(), tx.data(), u8(ownPk), ownSk.data(), u8(peerPk))
                          : crypto_kx_server_session_keys(rx.data(), tx.data(), u8(ownPk), ownSk.data(), u8(peerPk));
    if (rc != 0)
        return std::nullopt;
    return NearbyKxKeys{std::move(rx), std::move(tx)};
}

}  // namespace

// The label is the first array element, so the same items under two different labels encode to
// different bytes.
QByteArray nearbyLabelledEncoding(const QString& label, const std::vector<NearbyValue>& items)
{
    NearbyValue::Array all;
    all.reserve(items.size() + 1);
    all.push_back(NearbyValue::str(label));
    all.insert(all.end(), items.begin(), items.end());
    return NearbyValue::array(std::move(all)).encode();
}

SecretBytes nearbyBlake2b(const QByteArray& input, int n, const SecretBytes* key)
{
    // A negative n has to be stopped before the cast below, where -1 would become a huge size.
    if (n < 0 || !initSodium())
        nearbyThrow(NearbyFailure::kxFailed);
    SecretBytes out{std::size_t(n)};
    const bool keyed = key && !key->isEmpty();
    // Lengths outside libsodium's range skip the call and take the same failure path as a refusal,
    // so n = 8 throws kxFailed. An empty key counts as no key.
    const int rc = (n < int(crypto_generichash_BYTES_MIN) || n > int(crypto_generichash_BYTES_MAX) ||
                    (keyed && key->size() > crypto_generichash_KEYBYTES_MAX))
                       ? -1
                       : crypto_generichash(out.data(), std::size_t(n), u8(input), quint64(input.size()),
                                            keyed ? key->data() : nullptr, keyed ? key->size() : 0);
    if (rc != 0) {
        out.wipe();
        nearbyThrow(NearbyFailure::kxFailed);
    }
    return out;
}

std::optional<QByteArray> nearbyX25519PublicKey(const SecretBytes& secretKey)
{
    if (secretKey.size() != 32 || !initSodium())
        return std::nullopt;
    QByteArray pk(crypto_scalarmult_BYTES, '\0');
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), secretKey.data()) != 0)
        return std::nullopt;
    return pk;
}

std::optional<NearbyKxKeys> nearbyKxClientKeys(const QByteArray& ownPublicKey, const SecretBytes& ownSecretKey,
                                               const QByteArray& peerPublicKey)
{
    return kx(true, ownPublicKey, ownSecretKey, peerPublicKey);
}

std::optional<NearbyKxKeys> nearbyKxServerKeys(const QByteArray& ownPublicKey, const SecretBytes& ownSecretKey,
                                               const QByteArray& peerPublicKey)
{
    return kx(false, ownPublicKey, ownSecretKey, peerPublicKey);
}

// Wrong sizes are reported as malformed before libsodium is involved; kxFailed is left for a
// failed initialisation or a refused key.
SecretBytes nearbyPairKey(const QByteArray& publicKey, const SecretBytes& secretKey)
{
    if (publicKey.size() != 32 || secretKey.size() != 32)
        nearbyThrow(NearbyFailure::malformed);
    SecretBytes k(crypto_box_BEFORENMBYTES);
    if (!initSodium() || crypto_box_beforenm(k.data(), u8(publicKey), secretKey.data()) != 0) {
        k.wipe();
        nearbyThrow(NearbyFailure::kxFailed);
    }
    return k;
}

NearbyCheckedMap nearbyCheckMap(const NearbyValue& value, const NearbyRules& rules, bool checkVersion)
{
    if (!value.isMap())
        nearbyThrow(NearbyFailure::malformed);
    NearbyCheckedMap dict;
    for (const auto& e : value.mapEntries())
        dict.insert(QString::fromUtf8(e.key), e.value);
    // Comes before the key comparison so that a map of another version, whose keys may differ too,
    // is reported as unsupported and not as malformed. A "v" that is not an integer is left to the
    // rules.
    if (checkVersion) {
        const auto it = dict.constFind(QStringLiteral("v"));
        if (it != dict.constEnd() && it->isInteger() && !(*it == NearbyValue::uint(1)))
            nearbyThrow(NearbyFailure::unsupportedVersion);
    }
    const auto& entries = value.mapEntries();
    // Together with the set comparison this refuses repeats. With rules a and b, the entries a, a,
    // b fail on the count, and a, a fail because the sets differ.
    if (entries.size() != rules.size())
        nearbyThrow(NearbyFailure::malformed);
    // Compares the raw key bytes, since fromUtf8 replaces invalid bytes and could make distinct
    // keys look the same.
    QSet<QByteArray> entryKeys, ruleKeys;
    for (const auto& e : entries)
        entryKeys.insert(e.key);
    for (const auto& r : rules)
        ruleKeys.insert(r.first.toUtf8());
    if (entryKeys != ruleKeys)
        nearbyThrow(NearbyFailure::malformed);
    for (const auto& [key, rule] : rules)
        if (!rule(dict.value(key)))
            nearbyThrow(NearbyFailure::malformed);
    return dict;
}

// The length is captured by value, so the rule can be stored in a static table.
NearbyRule nearbyBinOfLength(qsizetype n)
{
    return [n](const NearbyValue& v) { return v.isBin() && v.bytes().size() == n; };
}

NearbyRule nearbyStrEquals(const QByteArray& text)
{
    return [text](const NearbyValue& v) { return v.isStr() && v.bytes() == text; };
}

// The limit counts bytes: 33 two-byte letters make 66 bytes and are refused.
bool nearbyIdIsValid(const NearbyValue& v)
{
    return v.isStr() && v.bytes().size() >= 1 && v.bytes().size() <= 64 && nearbyIsUtf8(v.bytes());
}

QString nearbyHex(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()); }
