// The connection roads with this device's real keys: CryptoMgr's keys sign the handshake's
// requests, open the sealed replies, sign the WebSocket URL (which the stand-in verifies with the
// device's public key) and open the sealed pushes. The other suites use a fake key provider, so
// a fault in how our own keys are used can only show here.

#include "WsTestSupport.h"

#include "Core/CryptoMgr.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Platform/SecretStore.h"

using namespace nettest;

namespace {

class RealKeysTest : public WsFixture {
public:
    void SetUp() override
    {
        WsFixture::SetUp();
        crypto = std::make_unique<CryptoMgr>(keychain);
        CryptoMgr::setShared(crypto.get());
        ASSERT_EQ(crypto->signSk().size(), 32u) << "device keys were not created";
        // Our own keys from here on: no fake signer, no fake sealing.
        NetServices::setDeviceKeys(nullptr);
        WsKeys::install(nullptr);
    }
    void TearDown() override
    {
        WsFixture::TearDown();
        CryptoMgr::setShared(nullptr);
    }

    MemorySecretStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    std::unique_ptr<CryptoMgr> crypto;
};

TEST_F(RealKeysTest, FreshDeviceKeysHandshakeOpenTheSocketAndAnswerPushes)
{
    const auto ok = run(api->handshake(QStringLiteral("Mirvanta for macOS")));
    ASSERT_TRUE(ok && *ok);
    ASSERT_TRUE(crypto->numericId());
    const QString token = QStringLiteral("tmp.") + *crypto->numericId();

    // A sealed action: sealed with our keys, the reply opened with our secret key.
    const auto pinged = send(QStringLiteral("ping"), true);
    EXPECT_TRUE(pinged.ok()) << (pinged.ok() ? std::string() : pinged.error().textForm().toStdString());

    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; })) << "the socket did not open";
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 簽章失敗")), 0);
    const QJsonArray upgrades = wsLog("upgrades");
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].toObject().value(QStringLiteral("id")).toString(), token);
    EXPECT_EQ(upgrades[0].toObject().value(QStringLiteral("result")).toString(), QStringLiteral("accepted"));

    // A sealed push boxed to our key is opened, and the answer is sealed with our keys.
    push(QStringLiteral("ping"), {{"challenge", "c-real"}});
    ASSERT_TRUE(waitFor([&] { return receivedActions().size() == 1; }));
    const QJsonObject pong = wsLog("received")[0].toObject();
    EXPECT_EQ(pong.value(QStringLiteral("action")).toString(), QStringLiteral("pong"));
    EXPECT_EQ(pong.value(QStringLiteral("params")).toObject(), (QJsonObject{{"challenge", "c-real"}}));
}

TEST_F(RealKeysTest, SignedUrlVerifiesWithTheStoredPublicKey)
{
    const auto url = WsMgr::signedUrl(QStringLiteral("ws://127.0.0.1:1/v3/ws"), QStringLiteral("app.7"), 1'700'000'000);
    ASSERT_TRUE(url);
    const QString text = url->toString(QUrl::FullyEncoded);
    const QByteArray sm =
        QByteArray::fromBase64(text.mid(text.indexOf(QLatin1String("?sig=")) + 5).toLatin1(), QByteArray::Base64UrlEncoding);
    QByteArray msg(sm.size(), '\0');
    unsigned long long len = 0;
    ASSERT_EQ(crypto_sign_open(reinterpret_cast<unsigned char*>(msg.data()), &len,
                               reinterpret_cast<const unsigned char*>(sm.constData()), quint64(sm.size()),
                               reinterpret_cast<const unsigned char*>(crypto->signPk().constData())),
              0);
    msg.resize(int(len));
    EXPECT_EQ(msg, QByteArray("app.7.1700000000"));
}

}  // namespace
