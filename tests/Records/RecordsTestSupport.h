#pragma once

// Shared set-up of the records tests: real device keys (CryptoMgr over an in-memory secret
// store), a paired Safe whose keys the test holds, the trust gate over the real secure-storage
// store, the decrypted-key cache, throw-away user defaults, a virtual clock, recorded banners and
// log lines. Records are built here with libsodium directly, the way the Safe writes them.

#include "Core/AppServicesRecorder.h"
#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Net/NetServices.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/SecretStore.h"
#include "Records/DecCache.h"
#include "Records/LightEnc.h"
#include "Records/TrustGate.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>

namespace recordstest {

inline QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    randombytes_buf(out.data(), std::size_t(n));
    return out;
}

struct BoxPair {
    QByteArray pk, sk;
    static BoxPair make()
    {
        BoxPair p{QByteArray(32, '\0'), QByteArray(32, '\0')};
        crypto_box_keypair(reinterpret_cast<unsigned char*>(p.pk.data()), reinterpret_cast<unsigned char*>(p.sk.data()));
        return p;
    }
};

// 24-byte nonce + crypto_secretbox_easy under a 32-byte key.
inline QByteArray seal(const QByteArray& plain, const QByteArray& key)
{
    const QByteArray nonce = randomBytes(24);
    QByteArray out(plain.size() + 16, '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(plain.constData()),
                          quint64(plain.size()), reinterpret_cast<const unsigned char*>(nonce.constData()),
                          reinterpret_cast<const unsigned char*>(key.constData()));
    return nonce + out;
}

inline QByteArray packMeta(const QString& title, const QStringList& tags = {})
{
    PlainArray t;
    for (const QString& s : tags) t.emplace_back(s);
    return *Tervin::pack(PlainMap{{QStringLiteral("title"), title}, {QStringLiteral("tags"), t}});
}

// The packed file-key record of `fileKey`, boxed from `sender` to `recipientPk`.
inline QByteArray fileKeyRecord(const QByteArray& fileKey, const BoxPair& sender, const QByteArray& recipientPk,
                                bool nameSender = true)
{
    const QByteArray nonce = randomBytes(24);
    QByteArray box(48, '\0');
    const int rc = crypto_box_easy(reinterpret_cast<unsigned char*>(box.data()),
                                   reinterpret_cast<const unsigned char*>(fileKey.constData()), 32,
                                   reinterpret_cast<const unsigned char*>(nonce.constData()),
                                   reinterpret_cast<const unsigned char*>(recipientPk.constData()),
                                   reinterpret_cast<const unsigned char*>(sender.sk.constData()));
    EXPECT_EQ(rc, 0);
    PlainMap rec{{QStringLiteral("encFileKey"), box},
                 {QStringLiteral("nonceForKey"), nonce},
                 {QStringLiteral("nonceForData"), randomBytes(24)}};
    if (nameSender) rec[QStringLiteral("apEncPk")] = sender.pk;
    return *Tervin::pack(rec);
}

// Counts and texts of the gate's hooks.
struct GateHooks {
    QList<int> quarantines;
    int refetches = 0;
};

class RecordsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        SecureStorage::setShared(&storage);
        Keychain::setShared(&keychain);
        crypto = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(crypto.get());
        resetGate();
        DecCache::shared().clearAll();
        LightEnc::installForNet();
        app.session.sessionId = QUuid::createUuid();
        logs.clear();
    }
    void TearDown() override
    {
        NetServices::resetAll();
        TrustGate::shared().unload();
        TrustGate::shared().store.reset();
        TrustGate::shared().onQuarantine = {};
        TrustGate::shared().onRefetch = {};
        DecCache::shared().clearAll();
        CryptoMgr::setShared(nullptr);
        Keychain::setShared(nullptr);
        SecureStorage::setShared(nullptr);
    }

    // A fresh gate over the real store, as the launch wires it (hooks recorded).
    void resetGate()
    {
        TrustGate& g = TrustGate::shared();
        g.unload();
        g.store = std::make_shared<SecureStorageTrustStore>(SecureStorageTrustStore::defaultKey, &storage);
        g.nowMs = [] { return Clock::shared().nowMs(); };
        g.onQuarantine = [this](int n) { hooks.quarantines << n; };
        g.onRefetch = [this] { ++hooks.refetches; };
    }

    // Pairs the device keys with `safe` as app "7", with the Account Key in memory.
    void pair(bool withAccountKey = true)
    {
        ASSERT_TRUE(crypto->commitPairing(QStringLiteral("7"), QStringLiteral("safe-1"), QStringLiteral("Olive"),
                                          QStringLiteral("Mac"), safe.pk, accountKey));
        if (!withAccountKey) {
            // Paired before the Safe distributed the Account Key: a restart without it.
            ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.account_key")}).ok());
            restartKeys();
            ASSERT_TRUE(crypto->accountKey().isEmpty());
        }
        app.session.isAuthenticated = true;
        app.session.currAppId = QStringLiteral("7");
        app.session.currSafeId = QStringLiteral("safe-1");
    }

    // The device keys as the next start loads them from secure storage.
    void restartKeys()
    {
        CryptoMgr::setShared(nullptr);
        crypto = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(crypto.get());
    }

    // Rows of each form, the way the Safe writes them for this device.
    PlainMap own(const QString& id, const QString& title)
    {
        return {{QStringLiteral("id"), id},
                {QStringLiteral("file_id"), id},
                {QStringLiteral("type"), QStringLiteral("note")},
                {QStringLiteral("status"), QStringLiteral("active")},
                {QStringLiteral("flags"), PlainArray{QStringLiteral("ak"), QStringLiteral("encv2")}},
                {QStringLiteral("data_plain"), seal(packMeta(title), accountKey)},
                {QStringLiteral("data_filekey"), fileKeyRecord(randomBytes(32), safe, crypto->encPk())}};
    }
    PlainMap legacy(const QString& id, const QString& title)
    {
        return {{QStringLiteral("id"), id},
                {QStringLiteral("type"), QStringLiteral("note")},
                {QStringLiteral("status"), QStringLiteral("active")},
                {QStringLiteral("data_plain"), packMeta(title)}};
    }
    // Metadata under the file key (boxed by `sender`), "share_data_plain_enc" 1.
    PlainMap underFileKey(const QString& id, const QString& title, const BoxPair& sender, bool shared)
    {
        const QByteArray fk = randomBytes(32);
        PlainMap r{{QStringLiteral("id"), id},
                   {QStringLiteral("type"), QStringLiteral("note")},
                   {QStringLiteral("status"), QStringLiteral("active")},
                   {QStringLiteral("share_data_plain_enc"), 1},
                   {QStringLiteral("data_plain"), seal(packMeta(title), fk)},
                   {QStringLiteral("data_filekey"), fileKeyRecord(fk, sender, crypto->encPk())}};
        if (shared) r[QStringLiteral("share_id")] = QStringLiteral("share-") + id;
        return r;
    }

    int lines(const QString& text) const
    {
        int n = 0;
        for (const auto& r : logs.records())
            if (r.full.endsWith(text)) ++n;
        return n;
    }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    AppServicesRecorder app;
    MemorySecretStore secrets;
    SecureStorage storage{&secrets};
    Keychain keychain{storage};
    std::unique_ptr<CryptoMgr> crypto;
    BoxPair safe = BoxPair::make();
    QByteArray accountKey = randomBytes(32);
    GateHooks hooks;
};

}  // namespace recordstest
