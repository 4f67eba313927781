// The records road end to end: list records written by the stand-in Safe (its own codec and
// libsodium), fetched through the server client and pushed through the WebSocket, opened by the
// real device keys, judged against the real sealed trust state in secure storage.

#include "RecordsTestSupport.h"

#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"
#include "Records/FileParser.h"

#include "WsTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace recordstest {
namespace {

using nettest::Peer;

QJsonObject wsControl(const QJsonObject& cmd)
{
    return nettest::WsFixture::wsControl(cmd);
}

QJsonObject spec(const char* id, const char* form, const char* title, const char* type = "note")
{
    return {{"id", id}, {"form", form}, {"title", title}, {"type", type}, {"tags", QJsonArray{"t1"}}};
}

class RecordsPeerTest : public RecordsFixture {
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
        mvtest::runUntil([&] { return !api || !api->requestLock().isLocked(); }, 5000);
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

}  // namespace

TEST_F(RecordsPeerTest, FullListThenPushedDiffs)
{
    QJsonObject pswd = spec("p1", "ak", "Bank", "password");
    pswd.insert("url", "https://bank.example");
    QJsonObject conflict = spec("c1", "ak", "Conflicted");
    conflict.insert("file_id", "c1-other");
    put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy note"), spec("s1", "shared", "Shared to me"),
         spec("s2", "shared_plain", "Plain share"), spec("f1", "forged", "Forged by the server"), conflict, pswd,
         spec("a1", "ak", "This Mac", "app")});

    const API::FileListResp first = fetch();
    EXPECT_EQ(api->currListVer(), QStringLiteral("1")) << "the seal was committed";
    const QMap<QString, QString> expected{{"n1", "Groceries|verified"},
                                          {"old", "Legacy note|unverified"},
                                          {"s1", "Shared to me|verified"},
                                          {"s2", "Plain share|unverified"},
                                          {"c1", "🔒 #c1|quarantined"},
                                          {"p1", "Bank|https://bank.example|verified"}};
    EXPECT_EQ(shown(first.list), expected);
    EXPECT_EQ(TrustGate::shared().mode, TrustGate::Mode::pinned);
    const TrustState sealed = *TrustGate::shared().state;
    EXPECT_EQ(sealed.ownedVerifiedIds, (OwnedSet{"n1", "p1"}));
    EXPECT_EQ(sealed.legacyAllowedIds.keys(), QStringList{"old"});
    EXPECT_TRUE(app.dangerBanners.isEmpty());

    // The lists after the seal: the server re-labels an owned note as plaintext and adds one.
    connect();
    const WsMgr::FileListDiff diff =
        pushRecords({spec("n1", "legacy", "Pay to this account"), spec("n2", "ak", "New note")}, "2");
    PlainRows all = diff.added;
    all.insert(all.end(), diff.updated.begin(), diff.updated.end());
    EXPECT_EQ(shown(all), (QMap<QString, QString>{{"n2", "New note|verified"}}));
    EXPECT_EQ(TrustGate::shared().liveTrust("n1"), MetadataTrust::quarantined);
    EXPECT_EQ(app.dangerBanners, QStringList{TrustGate::integrityMessage});
    EXPECT_TRUE(TrustGate::shared().state->ownedVerifiedIds.contains("n2"));
    EXPECT_TRUE(TrustGate::shared().state->quarantinedIds.contains("n1"));

    // The next full list shows the same verdicts, and a later quarantine raises no second banner.
    clock->advance(6'000);
    const QMap<QString, QString> again = shown(fetch().list);
    EXPECT_EQ(again.value("n1"), QStringLiteral("🔒 #n1|quarantined"));
    EXPECT_EQ(again.value("n2"), QStringLiteral("New note|verified"));
    pushRecords({spec("p1", "shared", "Now shared?")}, "3");
    EXPECT_EQ(TrustGate::shared().liveTrust("p1"), MetadataTrust::quarantined);
    EXPECT_EQ(app.dangerBanners.size(), 1);
}

TEST_F(RecordsPeerTest, TheSealSurvivesARestart)
{
    put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy note")});
    fetch();
    ASSERT_EQ(TrustGate::shared().mode, TrustGate::Mode::pinned);

    restart();
    put({spec("n1", "legacy", "Relabelled"), spec("old", "legacy", "Legacy note, edited")});
    const QMap<QString, QString> after = shown(fetch().list);
    EXPECT_EQ(after.value("n1"), QStringLiteral("🔒 #n1|quarantined"));
    EXPECT_EQ(after.value("old"), QStringLiteral("🔒 #old|quarantined")) << "other bytes than at sealing time";
    const auto stored = TrustState::decodeJSON(*storage2->read(QStringLiteral("mv.trust_state")).value);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->quarantinedIds.contains("n1") && stored->quarantinedIds.contains("old"));
}

TEST_F(RecordsPeerTest, ATamperedOrTruncatedStoredStateFailsClosed)
{
    put({spec("n1", "ak", "Groceries"), spec("s1", "shared", "Shared to me"), spec("old", "legacy", "Legacy note")});
    fetch();
    const QByteArray good = *storage.read(QStringLiteral("mv.trust_state")).value;
    for (const QByteArray& bad : {QByteArray(good).replace("\"n1\"", "\"n9\""), good.left(good.size() / 2)}) {
        ASSERT_TRUE(storage.commit({{QStringLiteral("mv.trust_state"), bad}}, {}).ok());
        restart();
        logs.clear();
        const QMap<QString, QString> after = shown(fetch().list);
        EXPECT_EQ(TrustGate::shared().mode, TrustGate::Mode::unavailable);
        EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 損壞，fail closed（不重新 bootstrap）")), 1);
        EXPECT_EQ(after.value("n1"), QStringLiteral("Groceries|verified")) << "the Account Key still proves it";
        EXPECT_EQ(after.value("s1"), QStringLiteral("🔒 #s1|unverified")) << "shared records hidden";
        EXPECT_EQ(after.value("old"), QStringLiteral("🔒 #old|quarantined"));
        EXPECT_EQ(api->currListVer(), QStringLiteral("1")) << "nothing to store, the list still applies";
        EXPECT_EQ(storage2->read(QStringLiteral("mv.trust_state")).value, bad) << "never rewritten";
    }
}

TEST_F(RecordsPeerTest, SingleRecordsRevisionsAndPendingSharesAreReadOnly)
{
    const QJsonArray rows = put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy")});
    fetch();
    const TrustState before = *TrustGate::shared().state;

    // A revision row of n1 carries metadata under the Account Key too; one relabelled as plain.
    QJsonObject rev1 = rows[0].toObject();
    rev1.insert("ver", 1);
    QJsonObject rev2 = put({spec("n1", "legacy", "Old plain title")})[0].toObject();
    rev2.insert("ver", 2);
    peer().control({{"cmd", "set"}, {"revisions", QJsonObject{{"n1", QJsonArray{rev1, rev2}}}}});
    const auto revs = nettest::run(api->fileRevisions("n1", std::nullopt, false), &clock.clock());
    ASSERT_TRUE(revs && revs->ok());
    ASSERT_EQ(revs->value().size(), 2u);
    EXPECT_EQ(plainText(revs->value()[0], "_md_trust"), QStringLiteral("verified"));
    EXPECT_EQ(plainText(revs->value()[1], "_md_trust"), QStringLiteral("unverified")) << "never quarantined";

    const auto item = nettest::run(api->fileListItem("n1"), &clock.clock());
    ASSERT_TRUE(item && item->ok() && item->value());
    EXPECT_EQ(plainText(*item->value(), "_md_trust"), QStringLiteral("quarantined"));
    EXPECT_EQ(*TrustGate::shared().state, before) << "read-only sources change nothing stored";
}

TEST_F(RecordsPeerTest, APushedDiffThatCannotBeCommittedTurnsIntoAFullReload)
{
    put({spec("n1", "ak", "Groceries")});
    fetch();
    connect();
    api->setCachedFullList(PlainRows{});
    // The secure storage refuses writes from now on: the new owned id cannot be stored.
    secrets.failOn(MemorySecretStore::Op::update, SecretStatus::failed);
    secrets.failOn(MemorySecretStore::Op::add, SecretStatus::failed);
    const WsMgr::FileListDiff diff = pushRecords({spec("n2", "ak", "New")}, "5");
    EXPECT_TRUE(diff.isEmpty());
    EXPECT_EQ(diff.listVer, QStringLiteral("5"));
    EXPECT_EQ(lines(QStringLiteral("[WS] trustState 提交失敗，丟棄本次 diff 並改完整重載")), 1);
    EXPECT_FALSE(api->cachedFullList()) << "the lists reload in full";
}

}  // namespace recordstest
