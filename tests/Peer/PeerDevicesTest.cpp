// Two desktop clients of one account on the stand-in: the fixture's client (app.7) and a second
// device (app.8) with device keys of its own, both paired with the same Safe. Each is answered as
// its own device: key releases, list rows and the AppData record are its own and open only with
// its keys; a write is pushed to the account's other devices, not back to the writer; pushes to
// one device can be held back and let go.

#include "PeerActionsFixture.h"

#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Net/KPS.h"
#include "Records/LightEnc.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

namespace recordstest {
namespace {

const QString kSecond = QStringLiteral("app.8");

// The second client of the account: device keys of its own in its own secure storage, paired with
// the Safe through the control interface. It seals its requests and opens what it is sent with its
// own keys; its push channel is a socket of its own.
class SecondDevice {
public:
    explicit SecondDevice(CryptoMgr& first) : m_first(first) { crypto = std::make_unique<CryptoMgr>(keychain); }
    ~SecondDevice()
    {
        if (socket) socket->abort();
    }

    // Registered with the server and paired with its Safe: the Account Key arrives boxed to this
    // device and opens with its own key.
    bool pair(const QByteArray& safePk)
    {
        Peer::shared().control({{"cmd", "add_device"},
                                {"id", kSecond},
                                {"enc_pk", QString::fromLatin1(crypto->encPk().toBase64())},
                                {"sign_pk", QString::fromLatin1(crypto->signPk().toBase64())}});
        const QJsonObject s = Peer::shared().control({{"cmd", "safe_pair"}, {"device", kSecond}});
        const auto ak = crypto->openAccountKeyBox(QByteArray::fromBase64(s.value("account_key_box").toString().toLatin1()), safePk);
        return s.value("ok").toBool() && ak
               && crypto->commitPairing(QStringLiteral("8"), QStringLiteral("safe-1"), QStringLiteral("Olive"),
                                        QStringLiteral("Laptop"), safePk, ak->toByteArray());
    }
    // Runs `f` with this device's keys as the process's own (no event runs meanwhile).
    template <class F>
    auto as(F f)
    {
        CryptoMgr::setShared(crypto.get());
        auto out = f();
        CryptoMgr::setShared(&m_first);
        return out;
    }
    // One sealed action and its opened answer body.
    std::optional<PlainMap> send(const QString& action, const PlainMap& params, const std::optional<PlainArray>& raw = std::nullopt)
    {
        const auto envelope = crypto->sealKps(kSecond, action, params, raw);
        if (!envelope) return std::nullopt;
        QNetworkRequest req(QUrl(Peer::shared().baseUrl() + QStringLiteral("/")));
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        QNetworkReply* reply = nam.post(req, *envelope);
        mvtest::runUntil([&] { return reply->isFinished(); }, 15'000);
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return opened(bytes);
    }
    std::optional<PlainMap> opened(const QByteArray& bytes)
    {
        return as([&]() -> std::optional<PlainMap> {
            const KPS::OpenResult r = KPS::openReply(bytes, {});
            if (!r.ok()) return std::nullopt;
            PlainMap body = r.msg->body;
            // A push's raw items travel beside its box; a reply carries them inside.
            if (const auto frame = MsgPack::unpack(bytes, true))
                if (const PlainMap* kps = plainMap(*frame, QStringLiteral("kps")))
                    if (const PlainArray* raw = plainArray(*kps, QStringLiteral("raw"))) body[QStringLiteral("raw")] = *raw;
            body[QStringLiteral("_from")] = plainText(r.msg->header, QStringLiteral("from")).value_or(QString());
            return body;
        });
    }
    // Opens this device's push channel, signed with its own key at the server's time `nowSec`.
    bool connect(qint64 nowSec)
    {
        const auto sig = crypto->signCombined((kSecond + u'.' + QString::number(nowSec)).toUtf8());
        if (!sig) return false;
        socket = std::make_unique<QWebSocket>();
        QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived, [this](const QByteArray& m) {
            if (auto body = opened(m)) pushes << *body;
            else ++unopened;
        });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v3/ws?sig=").arg(Peer::shared().port())
                          + QString::fromLatin1(sig->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))));
        return mvtest::runUntil([&] { return !pushes.isEmpty(); }, 10'000)  // "connected"
               && plainText(pushes.front(), QStringLiteral("_from")) == QStringLiteral("connected");
    }
    // The actions pushed to this device so far, opened with its keys.
    QStringList pushedActions() const
    {
        QStringList out;
        for (const PlainMap& p : pushes) out << plainText(p, QStringLiteral("_from")).value_or(QString());
        return out;
    }

    MemorySecretStore secrets;
    SecureStorage storage{&secrets};
    Keychain keychain{storage};
    std::unique_ptr<CryptoMgr> crypto;
    QNetworkAccessManager nam;
    std::unique_ptr<QWebSocket> socket;
    QList<PlainMap> pushes;
    int unopened = 0;

private:
    CryptoMgr& m_first;
};

class PeerDevicesTest : public PeerActionsFixture {
protected:
    void SetUp() override
    {
        PeerActionsFixture::SetUp();
        second = std::make_unique<SecondDevice>(*crypto);
        ASSERT_TRUE(second->pair(safe.pk)) << "the second device did not pair";
    }
    void TearDown() override
    {
        second.reset();
        PeerActionsFixture::TearDown();
    }
    // The body text of a release reply, opened as `device` opens it ("<nothing>" when it does not).
    static QString releasedText(const std::optional<PlainMap>& reply, const QString& id)
    {
        if (!reply) return QStringLiteral("<no answer>");
        const auto ctx = DecHelper::decodeDecReply(*reply, DecHelper::rawBlobs(*reply), id, std::nullopt);
        return ctx ? mapString(QStringLiteral("note"), QStringLiteral("n"), ctx->encData).value_or(QString()) : QStringLiteral("<nothing>");
    }
    // The second device's body of `id` now (the Safe answers in its reply).
    QString secondReads(const QString& id)
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
        const auto reply = second->send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{id}}});
        return second->as([&] { return releasedText(reply, id); });
    }
    // The list row of `id` as the second device is served it.
    std::optional<PlainMap> secondRow(const QString& id)
    {
        const auto list = second->send(QStringLiteral("file_list"), {});
        const PlainArray* rows = list ? plainArray(*list, QStringLiteral("list")) : nullptr;
        for (const PlainValue& v : rows ? *rows : PlainArray{})
            if (v.mapPtr() && plainText(*v.mapPtr(), QStringLiteral("id")) == id) return *v.mapPtr();
        return std::nullopt;
    }
    // A body update of `id` on top of version `base`, sealed with the file key.
    static PlainMap update(const QString& id, qint64 base, int rawIndex = 0)
    {
        return {{QStringLiteral("id"), id}, {QStringLiteral("ver"), QString::number(base)}, {QStringLiteral("data_enc__"), rawIndex}};
    }
    static QByteArray body(const QString& text, const QByteArray& fileKey)
    {
        return *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("note"), text}}), fileKey);
    }
    static QJsonObject wsLogNow() { return wsControl({{"cmd", "log"}}); }

    std::unique_ptr<SecondDevice> second;
};

}  // namespace

TEST_F(PeerDevicesTest, EachDeviceIsReleasedKeysAndListRowsOfItsOwn)
{
    put({spec("n1", "ak", "Plan"), spec("n2", "file_key", "Diary")});
    const QJsonObject safeState = peer().control({{"cmd", "safe_state"}});
    EXPECT_EQ(safeState.value("devices").toArray(), (QJsonArray{"app.7", "app.8"})) << "both clients are the Safe's devices";

    // Both are answered by the Safe, each with the file key boxed to its own device key.
    peer().control({{"cmd", "records_put"}, {"records", QJsonArray{QJsonObject{{"id", "n3"}, {"title", "Shop"}, {"body", QJsonObject{{"note", "milk"}}}}}}});
    EXPECT_EQ(released(QStringLiteral("n3")), QStringLiteral("milk")) << "the first client lost its Safe when the second paired";
    EXPECT_EQ(secondReads(QStringLiteral("n3")), QStringLiteral("milk"));
    peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
    const auto secondsReply = second->send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("n3")}}});
    EXPECT_EQ(releasedText(secondsReply, QStringLiteral("n3")), QStringLiteral("<nothing>")) << "the second device's key opened for the first";

    // A list row whose metadata needs the file key carries a key box each device opens (the
    // second first: nothing it reads is cached by the first device's list load).
    for (const bool secondDevice : {true, false}) {
        SCOPED_TRACE(secondDevice ? "second device" : "first device");
        std::optional<PlainMap> row;
        if (secondDevice) {
            row = secondRow(QStringLiteral("n2"));
        } else {
            for (const PlainMap& r : fetch().list)
                if (plainText(r, QStringLiteral("id")) == QStringLiteral("n2")) row = r;
        }
        ASSERT_TRUE(row);
        const auto key = secondDevice ? second->as([&] { return LightEnc::recordFileKey(*row, QStringLiteral("n2")); })
                                      : LightEnc::recordFileKey(*row, QStringLiteral("n2"));
        EXPECT_TRUE(key) << "the row's key box does not open with this device's key";
    }
}

TEST_F(PeerDevicesTest, EachDeviceHasAnAppDataRecordOfItsOwn)
{
    const QString firstKey = QString::fromLatin1(QByteArray(32, '\x11').toBase64());
    peer().control({{"cmd", "appdata_set"}, {"device", "app.7"}, {"unlock_key", firstKey}, {"ver", 4}});

    // The second device's record holds no key yet; the first device's is untouched by it.
    const auto got = second->send(QStringLiteral("app_get_data"), {});
    ASSERT_TRUE(got);
    EXPECT_EQ(plainInt(*got, QStringLiteral("ver")), 0);
    EXPECT_FALSE(plainFind(*got, QStringLiteral("data_encrypted"))) << "the second device read the first device's unlock key";
    EXPECT_NE(plainText(*got, QStringLiteral("file_id")), peer().control({{"cmd", "appdata_state"}, {"device", "app.7"}}).value("file_id").toString());

    // It stores a key of its own under the AppData key the Safe releases to it.
    peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
    const auto fileKeyReply = second->send(QStringLiteral("app_req_filekey"), {});
    ASSERT_TRUE(fileKeyReply);
    const auto packed = plainBytes(*fileKeyReply, QStringLiteral("data_filekey"));
    ASSERT_TRUE(packed);
    const auto appKey = second->as([&] { return FileKeyMgr::shared().unwrapDataFilekey(*MsgPack::unpack(*packed, true)); });
    ASSERT_TRUE(appKey) << "the AppData key is not boxed to the second device";
    const QByteArray secondKey(32, '\x22');
    const auto set = second->send(QStringLiteral("app_set_data"), {{QStringLiteral("data_enc__"), 0}, {QStringLiteral("ver"), QStringLiteral("0")}},
                                  PlainArray{*FileKeyMgr::shared().encryptData(secondKey, *appKey)});
    ASSERT_TRUE(set);
    EXPECT_EQ(plainInt(*set, QStringLiteral("ver")), 1);

    const QJsonObject firstState = peer().control({{"cmd", "appdata_state"}, {"device", "app.7"}});
    const QJsonObject secondState = peer().control({{"cmd", "appdata_state"}, {"device", "app.8"}});
    EXPECT_EQ(firstState.value("unlock_key").toString(), firstKey);
    EXPECT_EQ(firstState.value("ver").toInt(), 4);
    EXPECT_EQ(secondState.value("unlock_key").toString(), QString::fromLatin1(secondKey.toBase64()));
    EXPECT_EQ(secondState.value("ver").toInt(), 1);
}

TEST_F(PeerDevicesTest, AWriteIsPushedToTheAccountsOtherDevicesNotToTheWriter)
{
    put({spec("n1", "ak", "Plan")});
    connect();
    ASSERT_TRUE(second->connect(clock->nowMs() / 1000));
    const auto fileKey = release(QStringLiteral("n1"));
    ASSERT_TRUE(fileKey);

    // The second device writes: the first hears of it; the writer is not told its own write.
    int before = int(diffs.size());
    ASSERT_TRUE(second->send(QStringLiteral("file_update"), update(QStringLiteral("n1"), 1), PlainArray{body(QStringLiteral("two"), fileKey->fileKey)}));
    ASSERT_TRUE(mvtest::runUntil([&] { return diffs.size() > before; }, 10'000)) << "the first device was not told";
    ASSERT_EQ(diffs.last().updated.size(), 1u);
    EXPECT_EQ(plainInt(diffs.last().updated.front(), QStringLiteral("ver")), 2);

    // The first device writes: only the second hears of it. Pushes on one socket arrive in order,
    // so the first device's next push is the second device's next write, not an echo of its own.
    const auto written = send(QStringLiteral("file_update"), update(QStringLiteral("n1"), 2), PlainArray{body(QStringLiteral("three"), fileKey->fileKey)});
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(mvtest::runUntil([&] { return second->pushedActions().contains(QStringLiteral("file_list_updated")); }, 10'000))
        << second->pushedActions().join(u' ').toStdString();
    EXPECT_EQ(second->pushedActions(), (QStringList{"connected", "file_list_updated"})) << "the writer heard its own write";
    const PlainArray* list = plainArray(second->pushes.last(), QStringLiteral("list"));
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_EQ(plainInt(*list->front().mapPtr(), QStringLiteral("ver")), 3);
    EXPECT_EQ(second->unopened, 0);
    before = int(diffs.size());
    ASSERT_TRUE(second->send(QStringLiteral("file_update"), update(QStringLiteral("n1"), 3), PlainArray{body(QStringLiteral("four"), fileKey->fileKey)}));
    ASSERT_TRUE(mvtest::runUntil([&] { return diffs.size() > before; }, 10'000));
    EXPECT_EQ(int(diffs.size()), before + 1);
    EXPECT_EQ(plainInt(diffs.last().updated.front(), QStringLiteral("ver")), 4) << "the first device heard its own write";

    // Another device's write through the control interface reaches both.
    before = int(diffs.size());
    peer().control({{"cmd", "writes_remote"}, {"id", "n1"}, {"title", "Plan v5"}});
    ASSERT_TRUE(mvtest::runUntil([&] { return diffs.size() > before && second->pushes.size() == 3; }, 10'000));

    // Pushes to the second device held back: it hears nothing until they are let go, then all.
    ASSERT_TRUE(wsControl({{"cmd", "hold_pushes"}, {"id", kSecond}}).value("ok").toBool());
    ASSERT_TRUE(send(QStringLiteral("file_update"), update(QStringLiteral("n1"), 5), PlainArray{body(QStringLiteral("six"), fileKey->fileKey)}).ok());
    peer().control({{"cmd", "writes_remote"}, {"id", "n1"}, {"title", "Plan v7"}});
    ASSERT_TRUE(mvtest::runUntil([&] { return wsLogNow().value("held_pushes").toArray().size() == 2; }, 10'000))
        << QJsonDocument(wsLogNow()).toJson().toStdString();
    EXPECT_EQ(second->pushes.size(), 3);
    EXPECT_EQ(wsControl({{"cmd", "release_pushes"}, {"id", kSecond}}).value("released").toInt(), 2);
    ASSERT_TRUE(mvtest::runUntil([&] { return second->pushes.size() == 5; }, 10'000));
    const auto pushedVer = [&](int i) {
        const PlainArray* l = plainArray(second->pushes.at(i), QStringLiteral("list"));
        return l && !l->empty() ? plainInt(*l->front().mapPtr(), QStringLiteral("ver")).value_or(-1) : -1;
    };
    EXPECT_EQ(pushedVer(3), 6);
    EXPECT_EQ(pushedVer(4), 7);
}

TEST_F(PeerDevicesTest, HeldReleasesAreDecidedAndDeliveredPerDevice)
{
    put({spec("n1", "ak", "Plan")});
    peer().control({{"cmd", "records_put"}, {"records", QJsonArray{QJsonObject{{"id", "n3"}, {"title", "Shop"}, {"body", QJsonObject{{"note", "milk"}}}}}}});
    ASSERT_TRUE(second->connect(clock->nowMs() / 1000));
    peer().control({{"cmd", "safe_mode"}, {"mode", "manual"}});

    // Both devices ask for the same item; the user allows it on the phone for the second only.
    const auto firstAsks = send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("n3")}}});
    const auto secondAsks = second->send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("n3")}}});
    ASSERT_TRUE(firstAsks.ok() && secondAsks);
    EXPECT_EQ(plainText(*secondAsks, QStringLiteral("status")), QStringLiteral("safe_auth_required"));
    EXPECT_EQ(heldRequests().size(), 2) << "one held request per device";
    const QJsonObject decided =
        peer().control({{"cmd", "safe_release"}, {"decision", "approve"}, {"device", kSecond}, {"deliver", "push"}});
    EXPECT_EQ(decided.value("resolved").toInt(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return second->pushedActions().contains(QStringLiteral("file_req_enc_data")); }, 10'000));
    const PlainMap pushed = second->pushes.last();
    EXPECT_EQ(second->as([&] { return releasedText(pushed, QStringLiteral("n3")); }), QStringLiteral("milk"));
    ASSERT_EQ(heldRequests().size(), 1);
    EXPECT_EQ(heldRequests().at(0).toObject().value("device").toString(), QStringLiteral("app.7"));

    // The first device's approval has no socket to go to: its next request is answered with it.
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}, {"deliver", "poll"}});
    const auto polled = send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("n3")}}});
    ASSERT_TRUE(polled.ok());
    EXPECT_EQ(releasedText(polled.value(), QStringLiteral("n3")), QStringLiteral("milk"));
    EXPECT_EQ(second->pushedActions().count(QStringLiteral("file_req_enc_data")), 1) << "the first device's answer reached the second";
}

}  // namespace recordstest
