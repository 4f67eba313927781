#pragma once

// The process set-up shared by the records fuzz targets: an application object, throw-away user
// defaults, real secure storage over an in-memory store, and real device keys loaded from the
// fixed keys of FuzzKeys.h, paired with the fixed Safe and holding the fixed Account Key.

#include "FuzzQtApp.h"
#include "FuzzKeys.h"

#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sodium.h>

namespace recordsfuzz {

inline QByteArray publicOf(const QByteArray& sk)
{
    QByteArray pk(32, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<const unsigned char*>(sk.constData()));
    return pk;
}

inline void setUpPairedDevice()
{
    mvfuzz::setUpQtAppWithDefaults();
    static MemorySecretStore secrets;
    static SecureStorage storage(&secrets);
    static Keychain keychain(storage);
    SecureStorage::setShared(&storage);
    Keychain::setShared(&keychain);
    (void)storage.commit({{QStringLiteral("mv.enc_sk"), deviceEncSk()}, {QStringLiteral("mv.sign_sk"), deviceSignSeed()}}, {});
    static CryptoMgr crypto(keychain);
    CryptoMgr::setShared(&crypto);
    crypto.commitPairing(QStringLiteral("7"), QStringLiteral("safe-1"), QStringLiteral("n"), QStringLiteral("Mac"),
                         publicOf(safeEncSk()), accountKey());
}

}  // namespace recordsfuzz
