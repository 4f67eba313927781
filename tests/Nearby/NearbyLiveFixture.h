#pragma once

// The live Nearby manager built over our own neighbours (server client, poller, push channel,
// device keys in an in-memory secret store, throw-away user defaults, virtual time) and the fake
// radio; the phone's keys are its own.

#include "NearbyRig.h"

#include "Core/AppServicesRecorder.h"
#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Nearby/NearbyLive.h"
#include "Net/API.h"
#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/SecretStore.h"

#include <gtest/gtest.h>

namespace nearbytest {

class LiveFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        crypto = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(crypto.get());
        NearbyLiveEnv env;
        env.poller = &poller;
        env.pushes = &ws;
        env.api = &api;
        env.keys = crypto.get();
        env.makeAdapter = adapterFactory();
        NearbyMgr::useEnvironment(env);
    }
    void TearDown() override
    {
        NearbyMgr::releaseLive();
        NetServices::resetAll();
        CryptoMgr::setShared(nullptr);
        mvtest::processEvents();
    }
    // The platform adapter the peripheral builds: the fake radio unless a fixture says otherwise.
    virtual NearbyAdapterFactory adapterFactory() { return ble.factory(); }
    // Pairs the device keys with a phone whose secret key the test holds.
    void pair()
    {
        ASSERT_TRUE(crypto->commitPairing(kAppId, kSafeId, QStringLiteral("Ann"), QStringLiteral("Mac"), phonePk,
                                          QByteArray(32, 'K')));
    }
    std::unique_ptr<Phone> newPhone() { return std::make_unique<Phone>(crypto->encPk(), phoneSk, now()); }
    quint64 now() const { return quint64(Clock::shared().monotonicMs()); }
    void switchOnOffline()
    {
        NearbyMgr::setModeEnabled(true);
        poller.setOffline(true);
        ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
        ble.raise(NearbyBleEvent::ofServiceAdded(true));
        ble.raise(NearbyBleEvent::ofL2capPublished(quint16(0x0081)));
    }
    void pumpL2cap(Phone& phone, int ch) { nearbytest::pumpL2cap(ble, phone, ch, now()); }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    AppServicesRecorder app;
    MemorySecretStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    std::unique_ptr<CryptoMgr> crypto;
    API api;
    HttpPollingMgr poller{&api};
    WsMgr ws{&poller, &api};
    FakeBle ble;
    PairKeys phoneKeys;
    const SecretBytes& phoneSk = phoneKeys.phoneSk;
    QByteArray phonePk = phoneKeys.phonePk;
};

}  // namespace nearbytest
