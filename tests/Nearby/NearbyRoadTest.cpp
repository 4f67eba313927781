// The Bluetooth road end to end: the real request pipeline, this Mac's real device keys, the
// live manager and peripheral, and the phone's real session over a fake radio, once the
// stand-in server has stopped. The phone's answer must come out of the pipeline exactly as the
// server's answer to the same request did.

#include "NearbyLiveFixture.h"

#include "Core/ServerConfig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

using namespace nearbytest;

namespace {

// The stand-in server as a process of this test, so that the test can stop it.
class StandInServer {
public:
    bool start()
    {
        m_process.setProgram(QStringLiteral(MV_PEER_PATH));
        m_process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--no-config")});
        m_process.start();
        if (!m_process.waitForStarted(10'000)) return false;
        QByteArray line;
        while (!line.contains('\n') && m_process.waitForReadyRead(10'000)) line += m_process.readAllStandardOutput();
        const QByteArray prefix = "listening 127.0.0.1:";
        if (!line.startsWith(prefix)) return false;
        m_port = quint16(line.mid(prefix.size()).trimmed().toUInt());
        const QJsonObject keys = control({{"cmd", "keys"}});
        const QString base = QStringLiteral("http://127.0.0.1:%1/v3").arg(m_port);
        const ServerEndpoint e{base, QStringLiteral("ws://127.0.0.1:%1/v3/ws").arg(m_port), keys.value("sign_pk").toString(),
                               keys.value("enc_pk").toString()};
        ServerConfig::setOverride(ServerConfig::Env::prod, e);
        ServerConfig::setOverride(ServerConfig::Env::dev, e);
        return true;
    }
    void stop()
    {
        m_process.kill();
        m_process.waitForFinished(5'000);
    }
    ~StandInServer()
    {
        if (m_process.state() != QProcess::NotRunning) stop();
        ServerConfig::clearOverrides();
    }
    QJsonObject control(const QJsonObject& cmd)
    {
        return mvtest::postControl(QStringLiteral("http://127.0.0.1:%1/_control").arg(m_port), cmd);
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

class NearbyRoad : public LiveFixture {
protected:
    void SetUp() override
    {
        LiveFixture::SetUp();
        pair();
        app.session.isAuthenticated = true;
        app.session.currAppId = kAppId;
        app.session.currSafeId = kSafeId;
        NetServices::setConnection(&ws);
        NearbyMgr::install();
    }
    API::RequestOutcome send(const QString& action, const std::function<void()>& between = {})
    {
        API::RequestOptions o;
        o.action = action;
        const auto out = nearbytest::run(api.sendLocked(o), [&] {
            const qint64 next = clock->nextDueInMs();
            if (next >= 0 && next <= 5'000) clock->advance(next);
            if (between) between();
        });
        return out ? *out : API::RequestOutcome(APIErr::network(QStringLiteral("test timed out")));
    }
};

TEST_F(NearbyRoad, ThePhoneAnswersLikeTheServerOnceTheServerIsGone)
{
    const QByteArray blob = QByteArray::fromHex("00ff10e3") + QByteArray(3'000, 'd');
    StandInServer server;
    ASSERT_TRUE(server.start());
    server.control({{"cmd", "add_device"},
                    {"id", "app." + kAppId},
                    {"enc_pk", QString::fromLatin1(crypto->encPk().toBase64())},
                    {"sign_pk", QString::fromLatin1(crypto->signPk().toBase64())}});
    server.control({{"cmd", "set"},
                    {"clock_ts", clock->nowMs() / 1000},
                    {"app_data", QJsonObject{{"ver", 3},
                                             {"file_id", "appdata-1"},
                                             {"data_encrypted", "b64:" + QString::fromLatin1(blob.toBase64())}}}});
    const auto viaServer = send("app_get_data");
    ASSERT_TRUE(viaServer.ok()) << viaServer.error().textForm().toStdString();

    server.stop();
    NearbyMgr::setModeEnabled(true);
    // Two network failures 30 s apart make the server count as unreachable.
    EXPECT_FALSE(send("app_get_data").ok());
    clock->advance(30'000);
    EXPECT_FALSE(send("app_get_data").ok());
    NearbyMgr& mgr = NearbyMgr::shared();
    ASSERT_TRUE(mgr.streakTripped());
    ASSERT_TRUE(mgr.isServing());

    // The phone finds the Mac and opens a secure session over L2CAP.
    ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    ble.raise(NearbyBleEvent::ofServiceAdded(true));
    ble.raise(NearbyBleEvent::ofL2capPublished(quint16(0x0081)));
    ASSERT_EQ(ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1)), NearbyBleReply::accept());
    auto phone = newPhone();
    pumpL2cap(*phone, 1);
    ASSERT_EQ(phone->state(), NearbySessionState::established);

    // It answers from the same vault data, the blob as a raw attachment beside the body.
    phone->answer = [&blob](const NearbyInner& req, const QList<QByteArray>&) {
        const NearbyValue body = NearbyValue::mapOf({{"ver", NearbyValue::integer(3)},
                                                     {"file_id", NearbyValue::str("appdata-1")},
                                                     {"data_encrypted__", NearbyValue::integer(0)}});
        return std::optional(std::pair{Phone::replyInner(req.action, body), QList<QByteArray>{blob}});
    };
    app.dangerBanners.clear();
    const auto viaPhone = send("app_get_data", [&] { pumpL2cap(*phone, 1); });
    ASSERT_TRUE(viaPhone.ok()) << viaPhone.error().textForm().toStdString();
    EXPECT_EQ(viaPhone.value(), viaServer.value());
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    ASSERT_EQ(phone->requests.size(), 1);
    EXPECT_EQ(phone->requests[0].action, "app_get_data");
    EXPECT_EQ(phone->requests[0].body, NearbyValue::mapOf({}));
}

}  // namespace
