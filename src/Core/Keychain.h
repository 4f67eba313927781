#pragma once

// The thin facade through which the device keys and the session reach secure storage: plain
// answers (bytes or nothing, text or nothing, written or not), with every storage error reported
// once to the application log. Writes are made on `storage()` and their result passed to
// checkWrite().
//
// Entry names: "mv.enc_sk" (X25519 secret key), "mv.sign_sk" (Ed25519 seed), "mv.safe_id",
// "mv.app_id", "mv.nickname", "mv.app_name" (texts), "mv.account_key" (32 bytes),
// "mv.safe_enc_pk" (32 bytes), "mv.app_data_enabled" ("1"), "mv.unlock_key" (only removed),
// "mv.trust_state" (the trust gate's JSON), "mirvanta.tix_owner." + [ "@dev." ] + Safe id.

#include "Core/SecureStorage.h"

#include <QByteArray>
#include <QString>

#include <optional>

class Keychain {
public:
    explicit Keychain(SecureStorage& storage) : m_storage(storage) {}

    // Over SecureStorage::shared() unless a test installed another facade.
    static Keychain& shared();
    static void setShared(Keychain* keychain);

    SecureStorage& storage() { return m_storage; }

    StorageResult prepare();
    std::optional<QByteArray> getData(const QString& name);
    std::optional<QString> getString(const QString& name);
    bool checkWrite(const StorageResult& result);

    static void report(const SecureStorageErr& error);

private:
    SecureStorage& m_storage;
};
