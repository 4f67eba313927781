#pragma once

// Shared set-up of the key-storage tests: an in-memory secret store under a fresh
// SecureStorage and Keychain, throw-away user defaults, a virtual clock, recorded banners and
// log lines, and helpers to arrange stored entries.

#include "Core/AppServicesRecorder.h"
#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Core/ServerConfig.h"
#include "Platform/NotificationHub.h"
#include "Platform/SecretStore.h"
#include "TestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace keystest {

inline SecretAttributes blobItem()
{
    return SecureStorage::baseQuery(SecureStorage::blobAccount());
}

inline QByteArray bytes32(char fill)
{
    return QByteArray(32, fill);
}

// True when a system-log record is exactly this message (success lines carry their mark).
inline bool isLine(const SystemLogRecord& r, const QString& message)
{
    return r.full.endsWith(QStringLiteral("] ") + message) || r.full.endsWith(QStringLiteral("] ✅ ") + message);
}

inline int countLogged(const mvtest::LogCapture& cap, const QString& message)
{
    int n = 0;
    for (const auto& r : cap.records())
        if (isLine(r, message))
            ++n;
    return n;
}

inline bool logged(const mvtest::LogCapture& cap, const QString& message)
{
    return countLogged(cap, message) > 0;
}

// Counts "SecureStorage.failed" posts while alive.
class FailedPosts : public QObject {
public:
    FailedPosts()
    {
        NotificationHub::shared().observe(QStringLiteral("SecureStorage.failed"), this,
                                          [this](const Notification&) { ++count; });
    }
    int count = 0;
};

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override { app.appVersion = QStringLiteral("9.8.7"); }
    void TearDown() override
    {
        CryptoMgr::setShared(nullptr);
        ServerConfig::clearOverrides();
    }

    // Writes a blob holding `entries` straight into the store.
    void storeEntries(const SecureEntries& entries)
    {
        auto blob = StorageBlob::encode(entries);
        ASSERT_TRUE(blob);
        store.put(blobItem(), *blob);
    }
    SecureEntries storedEntries() const
    {
        auto blob = store.peek(blobItem());
        if (!blob)
            return {};
        auto decoded = StorageBlob::decode(*blob);
        EXPECT_TRUE(decoded);
        return decoded.value_or(SecureEntries{});
    }
    // A CryptoMgr over the current store, installed as the shared one.
    CryptoMgr& makeMgr()
    {
        mgr = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(mgr.get());
        return *mgr;
    }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    MemorySecretStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    AppServicesRecorder app;
    QStringList& banners = app.dangerBanners;
    std::unique_ptr<CryptoMgr> mgr;
};

}  // namespace keystest
