#pragma once

// The WebSocket manager against the stand-in server: real sockets on loopback, every delay on
// the virtual clock.

#include "NetFixture.h"

#include "Net/HttpPollingMgr.h"
#include "Net/WsKeys.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <sodium.h>

namespace nettest {

// Signs with the fake device's key; the Account Key steps are recorded.
class FakeWsKeys : public WsKeys {
public:
    explicit FakeWsKeys(FakeDeviceKeys& keys) : m_keys(keys) {}
    std::optional<QByteArray> signCombined(const QByteArray& message) override
    {
        if (!m_keys.m_signSk || failSigning) return std::nullopt;
        QByteArray out(int(crypto_sign_BYTES) + message.size(), '\0');
        unsigned long long len = 0;
        crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()),
                    reinterpret_cast<const unsigned char*>(m_keys.m_signSk->constData()));
        return out;
    }
    bool hasAccountKey() const override { return accountKey.has_value(); }
    QByteArray safeEncPk() const override { return safePk; }
    std::optional<QByteArray> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk) override
    {
        ++opens;
        if (box != expectedBox || senderPk != safePk) return std::nullopt;
        return QByteArray(32, 'K');
    }
    bool storeAccountKey(const QByteArray&) override { return storeOk; }
    void setAccountKey(const QByteArray& key) override { accountKey = key; }
    std::optional<QString> decNameWithAK(const QByteArray& blob) override
    {
        if (!accountKey || !blob.startsWith("name:")) return std::nullopt;
        return QString::fromUtf8(blob.mid(5));
    }

    FakeDeviceKeys& m_keys;
    bool failSigning = false;
    std::optional<QByteArray> accountKey;
    QByteArray safePk = QByteArray(32, 'S');
    QByteArray expectedBox = QByteArrayLiteral("ak-box");
    bool storeOk = true;
    int opens = 0;
};

// Every "WsMgr." notification, in order.
class NoteRecorder {
public:
    NoteRecorder()
    {
        for (const char* n : {"appAuthResult", "fileListUpdated", "accountKeyReady", "wsReconnected",
                              "decryptionResultReceived", "appUpdated", "appScopeUpdated", "appDeleted", "shareRevoked",
                              "sharePermUpdated", "shareReceived", "shareAccepted", "shareRejected", "shareLeft",
                              "sharePendingUpdated", "appFilekeyResult"})
            NotificationHub::shared().observe(QStringLiteral("WsMgr.") + QLatin1String(n), &m_ctx,
                                              [this](const Notification& note) { notes << note; });
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& n : notes) out << n.name;
        return out;
    }
    QList<Notification> notes;

private:
    QObject m_ctx;
};

class WsFixture : public NetFixture {
public:
    void SetUp() override
    {
        NetFixture::SetUp();
        WsKeys::install(&wsKeys);
        poller = std::make_unique<HttpPollingMgr>(api.get());
        ws = std::make_unique<WsMgr>(poller.get(), api.get());
        NetServices::setConnection(ws.get());
        wsControl({{"cmd", "reset"}});
        wsControl({{"cmd", "set"}, {"clock_ts", clock->nowMs() / 1000}, {"auto_connected", false}});
        logs.clear();
    }
    void TearDown() override
    {
        // The fixture's API goes away with the test: let probes and catch-ups in flight end first.
        ws->disconnect();
        poller->stop();
        mvtest::runUntil(
            [&] { return !poller->isPinging() && !ws->isEnsureAkInFlight() && !api->requestLock().isLocked(); }, 5000);
        ws.reset();
        poller.reset();
        WsKeys::install(nullptr);
        NetFixture::TearDown();
    }

    static QJsonObject wsControl(const QJsonObject& cmd)
    {
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1/_ws_control").arg(peer().port())));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = nam.post(req, QJsonDocument(cmd).toJson(QJsonDocument::Compact));
        mvtest::runUntil([&] { return reply->isFinished(); }, 10'000);
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }
    static QJsonArray wsLog(const char* key) { return wsControl({{"cmd", "log"}}).value(QLatin1String(key)).toArray(); }
    // What the client sent on the socket: the opened actions, in order.
    static QStringList receivedActions()
    {
        QStringList out;
        for (const auto& e : wsLog("received")) out << e.toObject().value(QStringLiteral("action")).toString();
        return out;
    }
    static int upgradeCount() { return int(wsLog("upgrades").size()); }

    // Real sockets: bounded far beyond what a busy machine takes, only against a hang.
    bool waitFor(const std::function<bool()>& pred, int ms = mvtest::kStandInBoundMs) { return mvtest::runUntil(pred, ms); }
    // Paired as "app.7" and connected.
    void connectApp()
    {
        pair();
        ws->connect(true);
        ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; })) << "the socket did not open";
    }
    void push(const QString& action, const QJsonObject& body, const QString& tamper = {}, const QJsonArray& raw = {})
    {
        // A socket the client has just closed may still be open on the server's side for a moment.
        ASSERT_TRUE(mvtest::runUntil([&] { return wsLog("open").size() == 1; }, mvtest::kStandInBoundMs))
            << "the server still holds another socket";
        QJsonObject cmd{{"cmd", "push"}, {"action", action}, {"body", body}};
        if (!tamper.isEmpty()) cmd.insert(QStringLiteral("tamper"), tamper);
        if (!raw.isEmpty()) cmd.insert(QStringLiteral("raw"), raw);
        ASSERT_EQ(wsControl(cmd).value(QStringLiteral("sent")).toInt(), 1);
    }
    // Drops the connection from the server's side and waits until the client noticed.
    void dropFromServer()
    {
        wsControl({{"cmd", "drop"}, {"code", 1011}});
        ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::disconnected; }));
    }
    // Advances virtual time to just before `ms` and checks nothing reopened, then to `ms`.
    void expectReopenAfter(qint64 ms)
    {
        clock->advance(ms - 1);
        EXPECT_EQ(ws->state(), WsState::disconnected) << "reopened before " << ms << " ms";
        clock->advance(1);
        EXPECT_EQ(ws->state(), WsState::connecting) << "not reopened at " << ms << " ms";
    }

    FakeWsKeys wsKeys{keys};
    std::unique_ptr<HttpPollingMgr> poller;
    std::unique_ptr<WsMgr> ws;
    NoteRecorder notes;
};

}  // namespace nettest
