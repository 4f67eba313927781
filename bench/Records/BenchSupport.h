/*
 * Gives the benchmarks a working pairing with random keys and a way to seal data under a key they
 * hold. PairedDevice builds its stores, installs them as the shared instances and only then
 * commits the pairing, so one instance at a time can be active. The random bytes come from
 * libsodium, which the program's main initialises first.
 */
#pragma once

// A paired device over an in-memory secret store, for the records benchmarks.

#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QTemporaryDir>

#include <sodium.h>

#include <memory>

namespace recordsbench {

inline QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    randombytes_buf(out.data(), std::size_t(n));
    return out;
}

// 24-byte nonce + crypto_secretbox_easy.
inline QByteArray sealBox(const QByteArray& plain, const QByteArray& key)
{
    // Nonce, then the 16-byte tag and the ciphertext: 100 plain bytes give 140. The key must hold
    // 32 bytes.
    QByteArray out(24 + plain.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(o, 24);
    if (crypto_secretbox_easy(o + 24, reinterpret_cast<const unsigned char*>(plain.constData()), quint64(plain.size()), o,
                              reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return {};
    return out;
}

struct PairedDevice {
    PairedDevice()
        : defaults(dir.path() + QStringLiteral("/defaults.ini")), storage(&secrets), keychain(storage),
          safePk(randomBytes(32)), accountKey(randomBytes(32))
    {
        UserDefaults::setShared(&defaults);
        SecureStorage::setShared(&storage);
        Keychain::setShared(&keychain);
        crypto = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(crypto.get());
        crypto->commitPairing(QStringLiteral("7"), QStringLiteral("safe-1"), QStringLiteral("Olive"),
                              QStringLiteral("Mac"), safePk, accountKey);
    }
    ~PairedDevice()
    {
        // Runs before the members are destroyed, so no shared pointer outlives its object.
        CryptoMgr::setShared(nullptr);
        Keychain::setShared(nullptr);
        SecureStorage::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }
    // Declaration order matters: defaults takes its path from dir, storage points at secrets, and
    // keychain is built on storage.
    QTemporaryDir dir;
    UserDefaults defaults;
    MemorySecretStore secrets;
    SecureStorage storage;
    Keychain keychain;
    std::unique_ptr<CryptoMgr> crypto;
    QByteArray safePk;
    QByteArray accountKey;
};

}  // namespace recordsbench
