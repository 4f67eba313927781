// Opening a password: the Safe releases its file key by push, by polling or in the reply; the
// body is decrypted by the real device keys and kept in the key cache and the sealed local
// cache; refusals and odd replies; cancelling; a release that arrives after the sign-in ended;
// the group decryption of a domain (one release shared by every caller: tests/Items).

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

class PswdsDetailTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        QJsonObject bank = pswdSpec("p1", "Bank", "bank.example", "olive", "hunter2", "line 1\nline 2");
        bank.insert("ver", 2);
        QJsonObject shortKeys = pswdSpec("p2", "Short", "bank.example");
        shortKeys.insert("body", QJsonObject{{"u", "sam"}, {"p", "pw"}, {"n", "note"}});
        QJsonObject noPassword = pswdSpec("p3", "Broken", "bank.example");
        noPassword.insert("body", QJsonObject{{"username", "x"}, {"note", ""}});
        serve({bank, shortKeys, noPassword});
    }
    static QJsonObject lastRequest(const char* action)
    {
        const QJsonArray r = peer().requestsFor(QString::fromLatin1(action));
        return r.isEmpty() ? QJsonObject{} : r.last().toObject().value("params").toObject();
    }
};

}  // namespace

TEST_F(PswdsDetailTest, ReleasedByPushThenAnsweredByTheLocalCache)
{
    unlockForReal();
    connect();
    safeMode("manual", "push");
    vm->openPswd("p1", false);
    ASSERT_EQ(tabIds(vm->detailTabs()), QStringList{"password_p1"});
    EXPECT_EQ(vm->detailTabs()[0].kind(), DetailTabType::Kind::loadingPswd);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    EXPECT_EQ(release("approve", {"p1"}).value("pushed").toInt(), 1);
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("p1"); }, 0));

    const std::optional<PswdData> shown = vm->tabData("p1");
    ASSERT_TRUE(shown) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(vm->detailTabs()[0].kind(), DetailTabType::Kind::pswd);
    EXPECT_EQ(shown->item.username, QStringLiteral("olive"));
    EXPECT_EQ(shown->password, QStringLiteral("hunter2"));
    EXPECT_EQ(shown->notes, QStringLiteral("line 1\nline 2"));
    EXPECT_EQ(shown->item.version, 2);
    EXPECT_EQ(shown->item.title, QStringLiteral("Bank"));
    EXPECT_EQ(DecCache::shared().fileKey("p1"), std::optional<PlainMap>(shown->fileKeyData));
    settleCache();
    const std::optional<LocalDecCacheEntry> cached = cache->store().entry("p1");
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, (LocalDecCacheEntry{"olive", "hunter2", "line 1\nline 2", "pswd", 2,
                                           plainBytes(shown->fileKeyData, "fk"), plainBytes(shown->fileKeyData, "nd")}));
    EXPECT_FALSE(readLocalFile(cache->filePath(), 1 << 20).value_or(QByteArray("missing")).contains("hunter2"));
    EXPECT_TRUE(readLocalFile(cache->filePath(), 1 << 20));

    // The next open of the same version needs neither the server nor the Safe.
    const int asks = asked("file_req_enc_data");
    const std::optional<PswdData> again = open("p1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *shown);
    EXPECT_EQ(asked("file_req_enc_data"), asks);

    // Another device saved a newer version: the list that tells of it brings it into the open
    // tab (the server is asked, announcing the key already held, and the new body opens with
    // it); the next open finds it in the cache.
    peer().control({{"cmd", "writes_remote"},
                    {"id", "p1"},
                    {"body", QJsonObject{{"username", "olive"}, {"password", "hunter3"}, {"note", "line 1\nline 2"}}},
                    {"push", false}});
    safeMode("reply");
    load();
    ASSERT_EQ(vm->pswds()[0].version, 3);
    ASSERT_TRUE(driveUntil([&] { return vm->tabData("p1")->item.version == 3; }, 0)) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(asked("file_req_enc_data"), asks + 1);
    EXPECT_EQ(lastRequest("file_req_enc_data").value("has_filekey"), QJsonValue(true));
    EXPECT_EQ(vm->tabData("p1")->password, QStringLiteral("hunter3"));
    settleCache();
    const std::optional<PswdData> fresh = open("p1");
    EXPECT_EQ(asked("file_req_enc_data"), asks + 1);
    ASSERT_TRUE(fresh) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(fresh->password, QStringLiteral("hunter3"));
    EXPECT_EQ(fresh->item.version, 3);
    EXPECT_EQ(fresh->fileKeyData, shown->fileKeyData);
}

TEST_F(PswdsDetailTest, RepliesAndRefusals)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* banner;  // nullptr: none
    };
    const std::vector<Row> rows = {
        {"the Safe refuses", [] { safeMode("deny"); }, "Decryption request was denied"},
        {"no status", [] { peer().queue("file_req_enc_data", {{"sealed", QJsonObject{{"list", QJsonArray()}}}}); },
         "Invalid response from server"},
        {"an unknown status", [] { peer().queue("file_req_enc_data", {{"sealed", QJsonObject{{"status", "later"}}}}); },
         "Unknown status from server"},
        {"the request fails", [] { peer().queue("file_req_enc_data", {{"status", 404}, {"text", "gone"}}); },
         "Failed to fetch password details"},
    };
    for (const Row& row : rows) {
        app.dangerBanners.clear();
        row.arrange();
        EXPECT_FALSE(open("p1")) << row.name;
        EXPECT_TRUE(app.dangerBanners.contains(QString::fromLatin1(row.banner))) << row.name << ": "
                                                                                  << app.dangerBanners.join(" | ").toStdString();
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
    }
    EXPECT_FALSE(DecCache::shared().fileKey("p1")) << "nothing is cached from a failure";

    // Not in the list: nothing is sent.
    const int asks = asked("file_req_enc_data");
    app.dangerBanners.clear();
    EXPECT_FALSE(open("nope"));
    EXPECT_EQ(app.dangerBanners, QStringList{"Password not found"});
    EXPECT_EQ(asked("file_req_enc_data"), asks);

    // Short keys read like long ones; a body without its password yields nothing.
    safeMode("reply");
    const std::optional<PswdData> shortKeys = open("p2");
    ASSERT_TRUE(shortKeys);
    EXPECT_EQ(shortKeys->item.username, QStringLiteral("sam"));
    EXPECT_EQ(shortKeys->password, QStringLiteral("pw"));
    EXPECT_EQ(shortKeys->notes, QStringLiteral("note"));
    EXPECT_FALSE(open("p3"));
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 解密資料缺少密碼欄位：p3")), 1);
}

TEST_F(PswdsDetailTest, WaitsForTheSafe)
{
    // A push for another password leaves the wait on; after 60 s one confirming request decides.
    connect();
    safeMode("manual", "push");
    std::optional<std::optional<PswdData>> p1;
    auto keep = nettest::store(vm->fetchPswdDetails("p1", std::nullopt, {}), p1);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0, kSettleBoundMs));
    std::optional<std::optional<PswdData>> p2;
    auto keep2 = nettest::store(vm->fetchPswdDetails("p2", std::nullopt, {}), p2);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 2 && clientIdle(); }, 0, kSettleBoundMs));
    release("approve", {"p2"});
    ASSERT_TRUE(driveUntil([&] { return p2.has_value(); }, 0, kSettleBoundMs));
    EXPECT_TRUE(*p2);
    EXPECT_FALSE(p1);
    release("approve", {"p1"}, "poll");
    // Virtual time moves up to the wait's limit and no further: the confirming request's answer is
    // waited for in real time, however long a busy machine takes (jumping to the next timer while
    // it is on its way would move the clock past the limit).
    const qint64 start = clock->nowMs();
    ASSERT_TRUE(driveUntil([&] { return p1.has_value(); }, 0, kSettleBoundMs, start + 60'000));
    EXPECT_EQ(clock->nowMs() - start, 60'000);
    ASSERT_TRUE(*p1);
    EXPECT_EQ((*p1)->password, QStringLiteral("hunter2"));

    // Refused on the phone while the push channel is up.
    app.dangerBanners.clear();
    std::optional<std::optional<PswdData>> denied;
    auto keep3 = nettest::store(vm->fetchPswdDetails("p2", std::nullopt, {}), denied);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0, kSettleBoundMs));
    release("deny", {"p2"});
    ASSERT_TRUE(driveUntil([&] { return denied.has_value(); }, 0, kSettleBoundMs));
    EXPECT_FALSE(*denied);
    EXPECT_EQ(app.dangerBanners, QStringList{"Authorization denied"});
}

TEST_F(PswdsDetailTest, PollingWithoutThePushChannel)
{
    safeMode("manual", "poll");
    std::optional<std::optional<PswdData>> result;
    auto keep = nettest::store(vm->fetchPswdDetails("p1", std::nullopt, {}), result);
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data") == 3; }, 2'000));
    release("approve", {"p1"}, "poll");
    ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 2'000));
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->item.username, QStringLiteral("olive"));
    EXPECT_TRUE(DecCache::shared().fileKey("p1"));

    // A refusal seen by polling reads as a time-out.
    result.reset();
    app.dangerBanners.clear();
    auto again = nettest::store(vm->fetchPswdDetails("p2", std::nullopt, {}), result);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    release("deny", {"p2"}, "poll");
    ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 2'000));
    EXPECT_FALSE(*result);
    EXPECT_EQ(app.dangerBanners, QStringList{"Timeout waiting for authorization"});
}

TEST_F(PswdsDetailTest, AReleaseArrivingAfterTheSignInEndedGoesIntoNoCache)
{
    unlockForReal();
    for (const char* deliver : {"push", "poll"}) {
        if (QByteArray(deliver) == "push") connect();
        else ws->disconnect();
        safeMode("manual", deliver);
        DecCache::shared().clearAll();
        std::optional<std::optional<PswdData>> result;
        auto keep = nettest::store(vm->fetchPswdDetails("p1", std::nullopt, {}), result);
        ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0)) << deliver;
        // Logged out and back in to the same Safe while the phone decides.
        NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
        release("approve", {"p1"}, deliver);
        ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 2'000)) << deliver;
        EXPECT_FALSE(*result) << deliver;
        EXPECT_FALSE(DecCache::shared().fileKey("p1")) << deliver;
        settleCache();
        EXPECT_FALSE(cache->store().entry("p1")) << deliver;
        EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 工作階段已變更，捨棄授權結果：p1")), QByteArray(deliver) == "push" ? 1 : 2);
        load();  // the next sign-in's list
    }
}

// The sign-in ends while the fetch waits for the unlock key: whatever the cache or the server
// holds, nothing of the ended sign-in's fetch reaches the next one.
TEST_F(PswdsDetailTest, AFetchWaitingForTheUnlockKeyEndsWithItsSignIn)
{
    for (const bool cached : {false, true}) {
        const char* name = cached ? "answered by the local cache" : "asked of the server";
        if (cached) {
            unlockForReal();
            ASSERT_TRUE(must("p1").password == QStringLiteral("hunter2")) << name;
            settleCache();
            ASSERT_TRUE(cache->store().entry("p1")) << name;
            unlock->clear();
        }
        connect();
        safeMode("manual");
        unlock->startEnsure(QStringLiteral("safe-1"));
        ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && unlock->filekeyRequestActive(); }, 0)) << name;
        const int asks = asked("file_req_enc_data");
        std::optional<std::optional<PswdData>> result;
        auto keep = nettest::store(vm->fetchPswdDetails("p1", std::nullopt, {}), result);
        driveUntil([] { return false; }, 0, 20);
        ASSERT_FALSE(result.has_value()) << name << ": the fetch waits for the unlock key";

        // Logged out and back in to the same Safe; the next sign-in lists the password again.
        NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
        load();
        safeMode("reply");
        release("approve");
        ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 2'000)) << name;
        EXPECT_TRUE(unlock->isUnlocked()) << name;
        EXPECT_FALSE(*result) << name;
        EXPECT_EQ(asked("file_req_enc_data"), asks) << name << ": nothing asked for the ended sign-in";
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << name << ": " << app.dangerBanners.join(" | ").toStdString();
    }
}

TEST_F(PswdsDetailTest, ServerOnlyReadsNeverWait)
{
    safeMode("manual");
    const auto check = [] { return true; };
    EXPECT_FALSE(drive(vm->fetchPswdDetails("p1", PlainMap{}, check), 0).value_or(std::nullopt));
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    EXPECT_TRUE(heldRequests().size() == 1 && asked("file_req_enc_data") == 1) << "asked once, never waited";
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 僅限伺服器的讀取未完成，不等待授權：status=safe_auth_required p1")), 1);
    safeMode("reply");
    const std::optional<PswdData> read = drive(vm->fetchPswdDetails("p1", PlainMap{}, check), 0).value_or(std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->password, QStringLiteral("hunter2"));
    EXPECT_FALSE(lastRequest("file_req_enc_data").contains("has_filekey")) << "parameters without a key";
}

TEST_F(PswdsDetailTest, ClosingALoadingTabWithdrawsTheRequest)
{
    connect();
    safeMode("manual", "push");
    vm->openPswd("p1", false);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    ASSERT_TRUE(vm->hasPendingFetchTask("p1") && vm->hasDetailFetchTask("p1"));
    vm->cancelDecryptRequest("p1");
    EXPECT_FALSE(vm->hasPendingFetchTask("p1") || vm->hasDetailFetchTask("p1"));
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data_cancel") == 1; }, 0));
    EXPECT_EQ(lastRequest("file_req_enc_data_cancel").value("ids").toArray(), QJsonArray{"p1"});
    EXPECT_EQ(app.infoBanners, QStringList{"Request cancelled"});
    // The withdrawn wait ends as cancelled once the loop gets to it (later on a busy machine).
    EXPECT_TRUE(driveUntil([&] { return app.dangerBanners.contains("Timeout waiting for authorization"); }, 0))
        << "the wait ended as cancelled";
    EXPECT_EQ(vm->detailTabs()[0].kind(), DetailTabType::Kind::loadingPswd) << "a cancelled load changes no tab";

    // Nothing is pending any more: a second close does nothing at all.
    vm->cancelDecryptRequest("p1");
    EXPECT_EQ(app.infoBanners.size(), 1);

    // A loading revision tab of the same password keeps the release for itself.
    vm->closeTabs("p1");
    vm->lists().setTabs(PaneId::right, {DetailTabType::loadingRevisionPswd(vm->pswds()[0])});
    vm->openPswd("p1", false);
    ASSERT_TRUE(vm->hasDetailFetchTask("p1"));
    vm->cancelDecryptRequest("p1");
    EXPECT_TRUE(vm->hasDetailFetchTask("p1"));
    driveUntil([] { return false; }, 0, 30);
    EXPECT_EQ(asked("file_req_enc_data_cancel"), 1);
    // The pane closed that loading tab; closing the revision tab then withdraws the release.
    vm->lists().setTabs(PaneId::left, {});
    vm->cancelRevisionDecryptRequest("p1");
    EXPECT_FALSE(vm->hasDetailFetchTask("p1"));
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data_cancel") == 2; }, 0));
    EXPECT_EQ(app.infoBanners.size(), 3) << "each close that stopped something says so";

    // A revision tab's close leaves alone a password still loading in a tab of its own.
    vm->openPswd("p2", false);
    vm->lists().setTabs(PaneId::right, {DetailTabType::loadingRevisionPswd(vm->pswds()[1])});
    vm->cancelRevisionDecryptRequest("p2");
    EXPECT_TRUE(vm->hasDetailFetchTask("p2"));
    EXPECT_EQ(app.infoBanners.size(), 3);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 2 && clientIdle(); }, 0));
    release("deny");
    EXPECT_TRUE(driveUntil([&] { return !vm->hasDetailFetchTask("p2"); }, 0));
}

TEST_F(PswdsDetailTest, AWholeDomainGroupAtOnce)
{
    unlockForReal();
    connect();
    safeMode("manual", "push");
    EXPECT_FALSE(drive(vm->fetchGroupDetails({}), 0).value_or(std::nullopt));
    EXPECT_EQ(asked("file_req_enc_data"), 0);

    std::optional<std::optional<QHash<QString, PswdData>>> group;
    auto keep = nettest::store(vm->fetchGroupDetails({"p1", "p2", "p3"}), group);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    EXPECT_EQ(lastRequest("file_req_enc_data").value("ids").toArray(), (QJsonArray{"p1", "p2", "p3"}));
    // One member leaves the list while the phone decides.
    vm->applyIncrementalList({}, {"p2"}, true);
    release("approve");
    ASSERT_TRUE(driveUntil([&] { return group.has_value(); }, 0));
    ASSERT_TRUE(*group);
    const QHash<QString, PswdData>& got = **group;
    EXPECT_EQ(got.keys().size(), 2) << "the member without a password is left out";
    EXPECT_EQ(got.value("p1").password, QStringLiteral("hunter2"));
    EXPECT_EQ(got.value("p1").item.title, QStringLiteral("Bank"));
    EXPECT_EQ(got.value("p2").item.title, QString()) << "no longer listed";
    EXPECT_EQ(got.value("p2").item.username, QStringLiteral("sam"));
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 批次回應缺少密碼欄位：p3")), 1);
    settleCache();
    EXPECT_TRUE(cache->store().entry("p1") && cache->store().entry("p2"));
    EXPECT_TRUE(DecCache::shared().fileKey("p1") && DecCache::shared().fileKey("p2"));

    // Refused by push; then, without the push channel, polled under its label.
    app.dangerBanners.clear();
    group.reset();
    auto denied = nettest::store(vm->fetchGroupDetails({"p1"}), group);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    release("deny");
    ASSERT_TRUE(driveUntil([&] { return group.has_value(); }, 0));
    EXPECT_FALSE(*group);
    EXPECT_EQ(app.dangerBanners, QStringList{"Authorization denied"});

    ws->disconnect();
    safeMode("manual", "poll");
    group.reset();
    auto polled = nettest::store(vm->fetchGroupDetails({"p1", "p3", "p9"}), group);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    release("deny", {}, "poll");
    ASSERT_TRUE(driveUntil([&] { return group.has_value(); }, 2'000));
    EXPECT_FALSE(*group);
    EXPECT_GE(lines(QStringLiteral("[DecHelper] 授權被拒絕")), 1);
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Timeout waiting for authorization"));
    EXPECT_TRUE(logs.lines().join('\n').contains(QStringLiteral("batch(3)")));

    // The pane closes while it waits: one withdrawal names every member.
    vm->cancelGroupDecryptRequest({"p1", "p3"});
    vm->cancelGroupDecryptRequest({});
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data_cancel") == 1; }, 0));
    EXPECT_EQ(lastRequest("file_req_enc_data_cancel").value("ids").toArray(), (QJsonArray{"p1", "p3"}));
}

}  // namespace pswdstest
