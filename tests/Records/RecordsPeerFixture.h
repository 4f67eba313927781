#pragma once

// The records tests against the stand-in server: its Safe writes the records and answers the
// key releases, the client's real device keys, server client, WebSocket and sealed storage read
// them. Every delay of the client runs on the virtual clock.

#include "RecordsTestSupport.h"

#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"
#include "Records/FileParser.h"

#include "WsTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace recordstest {
using nettest::Peer;

inline QJsonObject wsControl(const QJsonObject& cmd)
{
    return nettest::WsFixture::wsControl(cmd);
}

inline QJsonObject spec(const char* id, const char* form, const char* title, const char* type = "note")
{
    return {{"id", id}, {"form", form}, {"title", title}, {"type", type}, {"tags", QJsonArray{"t1"}}};
}

class RecordsPeerFixture : public RecordsFixture {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        ASSERT_TRUE(peer().isRunning()) << "the stand-in server did not start";
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "forget_devices"}});
        peer().control({{"cmd", "records_clear"}});
        peer().control({{"cmd", "set"},
                        {"clock_ts", clock->nowMs() / 1000},
                        {"records", QJsonArray()},
                        {"share_pending", QJsonArray()},
                        {"revisions", QJsonObject()},
                        {"list_ver", "1"}});
        wsControl({{"cmd", "reset"}});
        wsControl({{"cmd", "set"}, {"clock_ts", clock->nowMs() / 1000}});
        pairThroughTheSafe();
        api = std::make_unique<API>();
        poller = std::make_unique<HttpPollingMgr>(api.get());
        ws = std::make_unique<WsMgr>(poller.get(), api.get());
        NetServices::setConnection(ws.get());
        // The launch hooks, with the resync going to this test's server client.
        auto shownOnce = std::make_shared<bool>(false);
        TrustGate::shared().onQuarantine = [shownOnce](int) { TrustGate::showIntegrityAlert(shownOnce); };
        TrustGate::shared().onRefetch = [this] { TrustGate::postTrustResync(api.get()); };
        NotificationHub::shared().observe(QStringLiteral("WsMgr.fileListUpdated"), &ctx,
                                          [this](const Notification& n) { diffs << n.object.value<WsMgr::FileListDiff>(); });
        logs.clear();
    }
    void TearDown() override
    {
        if (ws) ws->disconnect();
        if (poller) poller->stop();
        EXPECT_TRUE(requestsSettled()) << "a request of the test never ended";
        ws.reset();
        poller.reset();
        api.reset();
        RecordsFixture::TearDown();
    }

    static Peer& peer() { return Peer::shared(); }

    // Registers the device with the stand-in and pairs with its Safe: the Account Key arrives
    // boxed from the Safe and is opened by the real device keys.
    void pairThroughTheSafe()
    {
        peer().control({{"cmd", "add_device"},
                        {"id", "app.7"},
                        {"enc_pk", QString::fromLatin1(crypto->encPk().toBase64())},
                        {"sign_pk", QString::fromLatin1(crypto->signPk().toBase64())}});
        const QJsonObject s = peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
        ASSERT_TRUE(s.value("ok").toBool());
        safe.pk = QByteArray::fromBase64(s.value("safe_enc_pk").toString().toLatin1());
        const auto ak = crypto->openAccountKeyBox(QByteArray::fromBase64(s.value("account_key_box").toString().toLatin1()), safe.pk);
        ASSERT_TRUE(ak);
        accountKey = ak->toByteArray();
        pair();
    }

    QJsonArray put(const QJsonArray& specs)
    {
        const QJsonObject out = peer().control({{"cmd", "records_put"}, {"records", specs}});
        EXPECT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
        return out.value("rows").toArray();
    }

    API::FileListResp fetch()
    {
        // Only timers due now run: the socket's keep-alive must not race the request.
        auto r = nettest::run(api->fileList(true), &clock.clock(), 0);
        EXPECT_TRUE(r && r->ok()) << (r && !r->ok() ? r->error().textForm().toStdString() : std::string("no result"))
                                  << logs.lines().join(QLatin1Char('\n')).toStdString();
        return r && r->ok() ? r->value() : API::FileListResp{};
    }

    // What the notes and passwords lists would show: id -> "title|verdict".
    static QMap<QString, QString> shown(const PlainRows& rows)
    {
        QMap<QString, QString> out;
        for (const PlainMap& r : rows) {
            if (auto n = FileParser::noteItem(r)) out.insert(n->id, n->title + u'|' + n->metadataTrust.rawValue());
            else if (auto p = FileParser::pswdItem(r)) out.insert(p->id, p->title + u'|' + p->url + u'|' + p->metadataTrust.rawValue());
        }
        return out;
    }

    void connect()
    {
        ws->connect(true);
        ASSERT_TRUE(mvtest::runUntil([&] { return ws->state() == WsState::connected; }, 5000)) << logs.lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(mvtest::runUntil([&] { return wsControl({{"cmd", "log"}}).value("open").toArray().size() == 1; }, 5000));
    }
    // Pushes rows written by the Safe as a list change and waits for the client's notification.
    WsMgr::FileListDiff pushRecords(const QJsonArray& specs, const char* listVer)
    {
        const int before = int(diffs.size());
        peer().control({{"cmd", "records_push"}, {"records", specs}, {"list_ver", listVer}});
        EXPECT_TRUE(mvtest::runUntil([&] { return diffs.size() > before; }, 5000)) << "no list change arrived";
        return diffs.isEmpty() ? WsMgr::FileListDiff{} : diffs.last();
    }

    // Runs the event loop until no request of the client holds or waits for the request lock:
    // every request the test left behind has had its answer, and the code that awaited it has
    // run on. Views handed no server client (a password's share badges) send through the app's
    // shared one, so its requests count too. The answers come over real sockets, so this waits
    // for them however long a busy machine takes; the bound only turns a hang into a failure.
    // Only timers due now run.
    bool requestsSettled()
    {
        API& shared = API::shared();
        const bool settled = mvtest::runUntil(
            [&] { return (!api || !api->requestLock().isLocked()) && !shared.requestLock().isLocked(); }, kSettleBoundMs);
        // What the ends of those requests posted runs too.
        mvtest::processEvents();
        return settled;
    }
    static constexpr int kSettleBoundMs = 120'000;

    // The client is idle when no request is in flight and no keep-alive answer is awaited: only
    // then may virtual time jump, or a reply on its way would meet a time-out that never was.
    // A test that acts on a release the Safe holds waits for this too: the stand-in holds the
    // request before its answer has reached the client, and only once the client is idle is it
    // waiting for the Safe.
    bool clientIdle() const
    {
        return !api->requestLock().isLocked() && !ws->waitingForPong() && ws->state() != WsState::connecting;
    }
    // Runs the event loop until `done`, moving virtual time to the next timer whenever the client
    // is idle and that timer is due within `maxAdvanceMs` (or, with `untilMs`, at that virtual
    // time at the latest: the clock never passes it).
    bool driveUntil(const std::function<bool()>& done, qint64 maxAdvanceMs, int realTimeoutMs = 15'000,
                    std::optional<qint64> untilMs = std::nullopt)
    {
        return mvtest::runUntil(
            [&] {
                if (done()) return true;
                if (clientIdle()) {
                    const qint64 next = clock->nextDueInMs();
                    const qint64 limit = untilMs ? *untilMs - clock->nowMs() : maxAdvanceMs;
                    if (next >= 0 && next <= limit) clock->advance(next);
                }
                return done();
            },
            realTimeoutMs);
    }
    template <class T>
    std::optional<T> drive(QCoro::Task<T> task, qint64 maxAdvanceMs, int realTimeoutMs = 15'000)
    {
        std::optional<T> out;
        auto keep = nettest::store(std::move(task), out);
        driveUntil([&] { return out.has_value(); }, maxAdvanceMs, realTimeoutMs);
        return out;
    }
    // Runs `task` to its end the same way: virtual time moves only while no request is out, so a
    // reply that a busy machine delays never meets a time-out that did not happen. False when it
    // hangs past the bound.
    bool runTask(QCoro::Task<void> task, qint64 maxAdvanceMs = 35'000)
    {
        bool done = false;
        auto wrapper = [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
            co_await std::move(t);
            d = true;
        };
        auto keep = wrapper(std::move(task), done);
        return driveUntil([&] { return done; }, maxAdvanceMs, kSettleBoundMs);
    }
    // How often the stand-in was asked for `action`.
    static int asked(const QString& action) { return int(peer().requestsFor(action).size()); }
    static QJsonArray heldRequests() { return peer().control({{"cmd", "safe_state"}}).value("pending").toArray(); }

    // A restart: secure storage read back from the secret store, keys reloaded, gate unloaded.
    void restart()
    {
        storage2 = std::make_unique<SecureStorage>(&secrets);
        keychain2 = std::make_unique<Keychain>(*storage2);
        SecureStorage::setShared(storage2.get());
        Keychain::setShared(keychain2.get());
        CryptoMgr::setShared(nullptr);
        crypto = std::make_unique<CryptoMgr>(*keychain2);
        CryptoMgr::setShared(crypto.get());
        TrustGate::shared().unload();
        TrustGate::shared().store = std::make_shared<SecureStorageTrustStore>(SecureStorageTrustStore::defaultKey, storage2.get());
    }

    std::unique_ptr<API> api;
    std::unique_ptr<HttpPollingMgr> poller;
    std::unique_ptr<WsMgr> ws;
    std::unique_ptr<SecureStorage> storage2;
    std::unique_ptr<Keychain> keychain2;
    QObject ctx;
    QList<WsMgr::FileListDiff> diffs;
};

}  // namespace recordstest
