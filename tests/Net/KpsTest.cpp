// Opening of sealed pushes, with messages made by an independent implementation
// (python3-nacl and python3-msgpack).

#include "Net/KPS.h"

#include "NetFixture.h"

#include "Core/ServerConfig.h"

#include <sodium.h>

using namespace nettest;

namespace {

// Gives the prod endpoint freshly generated public keys and keeps the matching secret keys, so the
// tests can seal messages that the client accepts as coming from its server.
class KpsTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        pair();
        // libsodium writes fixed-size keys into the buffers it is given, so they must have their
        // full size first: 32 bytes for both box keys and the public signing key, 64 for the
        // secret signing key.
        boxPk.resize(32);
        boxSk.resize(32);
        crypto_box_keypair(reinterpret_cast<unsigned char*>(boxPk.data()), reinterpret_cast<unsigned char*>(boxSk.data()));
        signPk.resize(32);
        signSk.resize(64);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(signPk.data()), reinterpret_cast<unsigned char*>(signSk.data()));
        // Saved before the override is set, because the endpoint table is static and outlives the
        // fixture; TearDown puts this entry back for later tests.
        saved = ServerConfig::endpoint(ServerConfig::Env::prod);
        ServerEndpoint e = saved;
        e.encPk = QString::fromLatin1(boxPk.toBase64());
        e.signPk = QString::fromLatin1(signPk.toBase64());
        ServerConfig::setOverride(ServerConfig::Env::prod, e);
        // The override sits on the prod entry, so the client must not be using the dev server.
        API::shared().setUseDevServer(false);
    }
    void TearDown() override
    {
        ServerConfig::setOverride(ServerConfig::Env::prod, saved);
        NetFixture::TearDown();
    }
    // Relies on pair() having set m_encPk, which is dereferenced unchecked. An empty tamper leaves
    // the message intact; otherwise it names the damage to apply.
    QByteArray sealed(const QJsonObject& header, const QJsonObject& body, const QString& tamper = {})
    {
        return oracleSealed(boxSk, signSk, *keys.m_encPk, header, body, tamper);
    }
    KPS::OpenResult open(const QByteArray& data) { return KPS::openReply(data, [] { return true; }); }

    QByteArray boxPk, boxSk, signPk, signSk;
    ServerEndpoint saved;
};

TEST_F(KpsTest, OpensAVerifiedMessageAndLogsItsShape)
{
    // Of the body fields, _res, reqId and data count as expected, so the log line lists just alpha
    // and zeta as extra.
    const auto r = open(sealed({{"from", "file_req_enc_data"}}, {{"_res", "ok"}, {"reqId", 1}, {"data", "x"}, {"zeta", 1}, {"alpha", 2}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(plainText(r.msg->header, "from"), QString("file_req_enc_data"));
    EXPECT_EQ(lines("[KPS] 動作：file_req_enc_data，額外欄位：[alpha, zeta]"), 1);
    EXPECT_TRUE(app.allBanners().isEmpty());
}

TEST_F(KpsTest, ErrorsByKindAndTrust)
{
    using C = KPS::OpenErr::Case;
    // danger is the exact list of banners expected, so an empty list demands silence. An empty log
    // skips the log check. In these rows verified is true just where the error was read from a
    // message that had been opened successfully.
    struct Case {
        const char* what;
        QByteArray data;
        C kind;
        bool verified;
        QStringList danger;
        QString log;
    };
    const QString sigFailed = "Server signature verification failed. Data may be compromised.";
    const QString mismatch = "Encryption key mismatch. Please use recovery to restore your account.";
    // The try_later rows also cover units: "500 milliseconds" is shown as 0.5 seconds and "3
    // seconds" as 3. The auto variant of 2 seconds is logged as 2000 ms but raises no banner.
    const QList<Case> cases = {
        {"plain sign_invalid", QByteArray::fromHex("83a45f726573a3657272a4636f6465ac7369676e5f696e76616c6964a36d7367a0"),
         C::serverErr, false, {}, "[KPS] 未驗證身份錯誤，保留金鑰並交由 HTTP 確認"},
        {"bit flip in n", sealed({}, {{"_res", "ok"}}, "n_bit"), C::sealFailed, false, {sigFailed}, "[KPS] seal 驗證失敗"},
        {"box to another key", sealed({}, {{"_res", "ok"}}, "box_other_key"), C::decryptFailed, false, {mismatch},
         "[KPS] 解密失敗"},
        {"not a map", QByteArray("\x91\x01", 2), C::malformed, false, {"Server response format error."},
         "[KPS] 回應格式錯誤，缺少 kps 或 seal"},
        {"status without code", sealed({{"status", "denied"}}, {{"msg", "No way"}}), C::serverErr, true, {"No way"},
         "[KPS] 伺服器傳回錯誤"},
        {"plain try_later", sealed({}, {{"_res", "err"}, {"code", "try_later 500 milliseconds"}}), C::tryLater, true,
         {"Please wait 0.5 seconds before trying again"}, "[KPS] 伺服器忙碌，try_later：500 毫秒"},
        {"three seconds", sealed({}, {{"_res", "err"}, {"code", "try_later 3 seconds"}}), C::tryLater, true,
         {"Please wait 3 seconds before trying again"}, {}},
        {"auto try_later", sealed({}, {{"_res", "err"}, {"code", "try_later_auto 2 seconds"}}), C::tryLaterAuto, true,
         {}, "[KPS] 伺服器忙碌，try_later_auto：2000 毫秒，驗章：true"},
        {"tmpid_expired", sealed({}, {{"_res", "err"}, {"code", "tmpid_expired"}}), C::serverErr, true, {},
         "[KPS] tmpid_expired：交由呼叫方比對後清除"},
    };
    for (const auto& c : cases) {
        // Banners and logs accumulate in the fixture, so each row starts from empty lists;
        // otherwise the exact comparisons would see the previous row's output.
        app.danger.clear();
        logs.clear();
        const auto r = open(c.data);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.err->kind, c.kind) << c.what;
        EXPECT_EQ(r.err->verified, c.verified) << c.what;
        EXPECT_EQ(app.danger, c.danger) << c.what;
        if (!c.log.isEmpty()) {
            EXPECT_EQ(lines(c.log), 1) << c.what;
        }
    }
    // Logouts are not cleared between rows, so this one check covers the whole table, including
    // the sign_invalid that came without a seal.
    EXPECT_TRUE(app.logouts.isEmpty());
}

TEST_F(KpsTest, OnlyASealedSignInvalidLogsOut)
{
    // The same code as in the unsealed row above, but inside a valid seal, which is what makes the
    // logout legitimate.
    const auto r = open(sealed({}, {{"_res", "err"}, {"code", "sign_invalid"}}));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.err->verified);
    EXPECT_EQ(app.danger, QStringList{"Sign key invalid. Please log in again."});
    ASSERT_EQ(app.logouts.size(), 1);
    EXPECT_EQ(app.logouts[0], std::make_pair(1, true));
}

TEST_F(KpsTest, AStaleContextEndsSilently)
{
    // The message is valid and would open normally, so the malformed result can come only from the
    // callback reporting that the context is no longer current.
    const QByteArray data = sealed({}, {{"_res", "ok"}});
    bool current = false;
    logs.clear();
    const auto r = KPS::openReply(data, [&] { return current; });
    EXPECT_EQ(r.err->kind, KPS::OpenErr::Case::malformed);
    EXPECT_TRUE(app.allBanners().isEmpty());
    EXPECT_TRUE(logs.records().isEmpty());

    // A reply over the large limit is malformed.
    const auto big = open(QByteArray(4'456'449, '\x90'));
    EXPECT_EQ(big.err->kind, KPS::OpenErr::Case::malformed);
}

}  // namespace
