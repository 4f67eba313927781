// The endpoint methods against the stand-in server: what they send and how they read replies.

#include "NetFixture.h"

#include "Core/ServerConfig.h"
#include "Platform/NotificationHub.h"

using namespace nettest;

namespace {

class ActionsTest : public NetFixture {
protected:
    void SetUp() override
    {
        NetFixture::SetUp();
        pair();
    }
    // Gives an empty object both when nothing was sent and when the request had no parameters; a
    // test that must tell these apart has to count requestsFor.
    QJsonObject lastParams(const QString& action)
    {
        const QJsonArray r = peer().requestsFor(action);
        return r.isEmpty() ? QJsonObject() : r.last().toObject()["params"].toObject();
    }
    void reply(const QString& action, const QJsonObject& body) { peer().queue(action, {{"sealed", body}}); }
};

// Four calls on one api object, each judged against the state the earlier ones left: a full reply,
// a cached answer, a failed commit and a reply without a version.
TEST_F(ActionsTest, FileListStoresVersionAndCacheOnlyAfterACommittedTrustState)
{
    int posted = 0;
    QObject ctx;
    NotificationHub::shared().observe("API.pendingSharesUpdated", &ctx, [&](const Notification&) { ++posted; });
    // list_ver comes as a number here and as text in other replies; the client keeps text, so 42
    // is read back as "42".
    reply("file_list", {{"list", QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}}},
                        {"list_ver", 42},
                        {"deleted", QJsonArray{"x"}},
                        {"share_pending", QJsonArray{QJsonObject{{"share_id", "s1"}}}}});
    auto r = run(api->fileList(true));
    ASSERT_TRUE(r->ok());
    EXPECT_EQ(r->value().list.size(), 2u);
    // The server's rows carry just an id, so this mark was added on the client.
    EXPECT_EQ(plainText(r->value().list[0], "_md_trust"), QString("verified"));
    EXPECT_EQ(r->value().listVer, QString("42"));
    EXPECT_EQ(api->currListVer(), QString("42"));
    EXPECT_TRUE(api->hasInitialFileListLoaded());
    EXPECT_EQ(r->value().rawFullIds, (QSet<QString>{"a", "b"}));
    EXPECT_EQ(r->value().deleted, QStringList{"x"});
    EXPECT_EQ(r->value().sharePending.size(), 1u);
    EXPECT_EQ(light.kinds, (QList<int>{0, 3}));
    EXPECT_EQ(lines("[API] file_list：2 個項目，1 個已刪除，待處理分享：1"), 1);
    EXPECT_EQ(posted, 1);

    // The cached answer: nothing sent, logged or posted.
    logs.clear();
    r = run(api->fileList(false));
    EXPECT_EQ(r->value().list.size(), 2u);
    // A cached answer has no id set at all, because no new reply from the server stands behind it.
    EXPECT_FALSE(r->value().rawFullIds);
    EXPECT_EQ(peer().requestsFor("file_list").size(), 1);
    EXPECT_EQ(posted, 1);
    EXPECT_TRUE(logs.records().isEmpty());

    // A commit failure still hands the rows over but keeps the previous state.
    light.commit = false;
    reply("file_list", {{"list", QJsonArray{QJsonObject{{"id", "c"}}}}, {"list_ver", "43"}});
    r = run(api->fileList(true));
    ASSERT_TRUE(r->ok());
    EXPECT_EQ(r->value().list.size(), 1u);
    // The server sent version 43 with one row, yet version 42 and the two old rows stay. Keeping
    // the old version lets the next sync try the same change again.
    EXPECT_EQ(api->currListVer(), QString("42"));
    EXPECT_EQ(api->cachedFullList()->size(), 2u);
    EXPECT_EQ(lines("[API] trustState 未能持久化，不推進 list_ver／快取，下次同步重試"), 1);
    // The notification does go out after a failed commit, as the rows do.
    EXPECT_EQ(posted, 2);

    // Without a list version the version stays and the cache is still replaced.
    light.commit = true;
    reply("file_list", {{"list", QJsonArray()}});
    r = run(api->fileList(true));
    EXPECT_TRUE(r->value().list.empty());
    // An empty set, not a missing one: the server did answer, and it listed nothing.
    EXPECT_EQ(r->value().rawFullIds, QSet<QString>());
    EXPECT_EQ(api->currListVer(), QString("42"));
    EXPECT_TRUE(api->cachedFullList()->empty());
    // No Account Key: the list waits once for the WebSocket side to fetch it.
    EXPECT_EQ(connection.accountKeyWaits, 3);
}

TEST_F(ActionsTest, FileListRowsKeepEveryFieldOnTheirWayToTheCallerAndTheCache)
{
    const QJsonObject row{{"id", "a"},
                          {"ver", 3},
                          {"data_plain", QJsonObject{{"title", "Mail"}, {"tags", QJsonArray{"t1", "t2"}}}},
                          {"flags", QJsonArray{"fav"}}};
    const QJsonObject body{{"list", QJsonArray{row, QJsonObject{{"id", "b"}}}},
                           {"share_pending", QJsonArray{QJsonObject{{"share_id", "s1"}, {"title", "Shared"}}}}};
    // Shared by the fresh and the cached result. A failed ASSERT inside leaves just the lambda,
    // not the test.
    const auto check = [&](const PlainRows& rows, bool decrypted) {
        ASSERT_EQ(rows.size(), 2u);
        const PlainMap& got = rows[0];
        EXPECT_EQ(plainText(got, "id"), QString("a"));
        EXPECT_EQ(plainInt(got, "ver"), 3);
        EXPECT_EQ(plainArray(got, "flags")->size(), 1u);
        EXPECT_EQ(plainText(got, "_md_trust"), QString(decrypted ? "verified" : "unverified"));
        // Without light decryption the row is marked unverified and data_plain is withheld, while
        // plain fields such as ver and flags still come through.
        if (!decrypted) {
            EXPECT_FALSE(plainFind(got, "data_plain")) << "metadata shown without its decryption";
            return;
        }
        const PlainMap* inner = plainMap(got, "data_plain");
        ASSERT_TRUE(inner);
        EXPECT_EQ(plainText(*inner, "title"), QString("Mail"));
        EXPECT_EQ(plainArray(*inner, "tags")->size(), 2u);
        EXPECT_EQ(plainText(rows[1], "id"), QString("b"));
    };

    for (const bool decrypted : {true, false}) {
        SCOPED_TRACE(decrypted ? "light decryption" : "no light decryption installed");
        // The service is set globally, so each pass installs its own choice before the call, and
        // the last one has to be undone after the loop.
        NetServices::setLightEnc(decrypted ? &light : nullptr);
        reply("file_list", body);
        const auto r = run(api->fileList(true));
        ASSERT_TRUE(r->ok());
        check(r->value().list, decrypted);
        ASSERT_EQ(r->value().sharePending.size(), 1u);
        EXPECT_EQ(plainText(r->value().sharePending[0], "share_id"), QString("s1"));
        // The cache is a list of its own, equal to what the caller got, and served as such.
        ASSERT_TRUE(api->cachedFullList());
        EXPECT_EQ(*api->cachedFullList(), r->value().list);
        auto cached = run(api->fileList(false));
        check(cached->value().list, decrypted);
        // Empties the caller's rows; a cache that shared them would now hold none.
        cached->value().list.clear();
        EXPECT_EQ(api->cachedFullList()->size(), 2u) << "a caller's change reached the cache";
    }
    NetServices::setLightEnc(&light);
}

TEST_F(ActionsTest, FileListRefusesRowsWithoutTextIds)
{
    // In turn: no list, a numeric id, a missing id, and a row that is no object. The good row "a"
    // does not save its reply: one bad row refuses the whole list.
    const QList<QJsonObject> bodies = {
        {{"nolist", 1}},
        {{"list", QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", 5}}}}},
        {{"list", QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject()}}},
        {{"list", QJsonArray{"a"}}},
    };
    for (const auto& b : bodies) {
        reply("file_list", b);
        logs.clear();
        const auto r = run(api->fileList(true));
        EXPECT_EQ(r->error().textForm(), "malformed");
        EXPECT_EQ(lines("[API] file_list 失敗：malformed"), 0);  // the shape failure is not logged
    }
    EXPECT_FALSE(api->cachedFullList());
}

TEST_F(ActionsTest, AResetDuringTheCallOnlyVoidsTheRawIds)
{
    const QJsonObject body{{"list", QJsonArray{QJsonObject{{"id", "a"}}}}, {"list_ver", "9"}};
    // The delay holds the reply back long enough for the reset to fall between request and reply.
    peer().queue("file_list", {{"sealed", body}, {"delay_ms", 200}});
    std::optional<APIResult<API::FileListResp>> out;
    auto t = store(api->fileList(true), out);
    // Waits until the server has seen the request; a reset before sending would not test this
    // case.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_list").size() == 1; }));
    api->resetFileListState();
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    ASSERT_TRUE(out->ok());
    // The raw ids are voided by the reset in between, while the version and the cache are still
    // taken from the late reply.
    EXPECT_FALSE(out->value().rawFullIds);
    EXPECT_EQ(api->currListVer(), QString("9"));
    EXPECT_TRUE(api->cachedFullList().has_value());
}

TEST_F(ActionsTest, RevisionParametersAndReplies)
{
    // Plain form: only what the caller gives.
    reply("file_revisions", {{"list", QJsonArray{QJsonObject{{"id", "r1"}, {"ver", 13}}}}});
    auto plain = run(api->fileRevisions("f1", 12, false));
    ASSERT_TRUE(plain->ok());
    // inc_diff is left out when false, and so is last_ver in the next call, where it has no value.
    EXPECT_EQ(lastParams("file_revisions"), (QJsonObject{{"file_id", "f1"}, {"last_ver", 12}}));
    EXPECT_EQ(plainText(plain->value()[0], "_md_trust"), QString("verified"));
    reply("file_revisions", {{"list", QJsonArray()}});
    run(api->fileRevisions("f1", std::nullopt, true));
    EXPECT_EQ(lastParams("file_revisions"), (QJsonObject{{"file_id", "f1"}, {"inc_diff", true}}));

    // A row that is a number makes the reply malformed, and unlike the shape failure of file_list
    // this one is logged.
    reply("file_revisions", {{"list", QJsonArray{1}}});
    EXPECT_EQ(run(api->fileRevisions("f1", std::nullopt, true))->error().textForm(), "malformed");
    EXPECT_EQ(lines("[API] file_revisions 回應格式無效"), 1);

    // Chain-aware form: both flags always, and the readings of oldest_ver and chain_ok.
    struct Case {
        QJsonValue oldest;
        std::optional<qint64> expected;
    };
    // oldest_ver may be a number or decimal text, with or without a sign. Text that is not wholly
    // an integer, or whose twenty nines exceed the range of qint64, reads as no value instead of
    // failing the reply.
    const QList<Case> cases = {{7, 7},          {"7", 7},         {"+7", 7},   {"-3", -3},
                               {"", std::nullopt}, {"+", std::nullopt}, {"7a", std::nullopt},
                               {"1.5", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        reply("file_revisions", {{"list", QJsonArray{QJsonObject{{"ver", 8}}}}, {"oldest_ver", c.oldest}, {"chain_ok", "yes"}});
        const auto r = run(api->fileRevisionsChainAware("f1", 6));
        ASSERT_TRUE(r->ok());
        EXPECT_EQ(r->value().oldestVer, c.expected) << c.oldest.toVariant().toString().toStdString();
        // The text "yes" does not count as true.
        EXPECT_FALSE(r->value().chainOk);
        EXPECT_EQ(r->value().rows.size(), 1u);  // rows without id are fine here
    }
    EXPECT_EQ(lastParams("file_revisions"),
              (QJsonObject{{"file_id", "f1"}, {"last_ver", 6}, {"inc_diff", true}, {"chain_aware", true}}));
    // A logout while the request is in flight.
    peer().queue("file_revisions", {{"sealed", QJsonObject{{"list", QJsonArray()}}}, {"delay_ms", 200}});
    std::optional<APIResult<API::ChainAwareRevisions>> late;
    auto t = store(api->fileRevisionsChainAware("f1", 6), late);
    // Three plain calls and nine cases came before, so this request is number 13, cases.size() +
    // 4.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_revisions").size() == int(cases.size()) + 4; }));
    app.logoutNow();
    ASSERT_TRUE(mvtest::runUntil([&] { return late.has_value(); }));
    // The delayed reply is well formed, but the logout wins.
    EXPECT_EQ(late->error().textForm(), "aborted");
    EXPECT_EQ(lines("[API] file_revisions（chain_aware）失敗：aborted"), 1);
}

TEST_F(ActionsTest, OneRecordFromTheList)
{
    struct Case {
        QJsonArray list;
        QString expected;  // "" none, "malformed", or the expected "v" of the row
    };
    // With two rows of the same id the first wins. In the last case f1 comes first, yet the later
    // row without an id still makes the whole reply malformed.
    const QList<Case> cases = {
        {QJsonArray(), ""},
        {QJsonArray{QJsonObject{{"id", "other"}}}, ""},
        {QJsonArray{QJsonObject{{"id", "f1"}, {"v", "first"}}, QJsonObject{{"id", "f1"}, {"v", "second"}}}, "first"},
        {QJsonArray{QJsonObject{{"id", "f1"}}, QJsonObject{{"v", "no id"}}}, "malformed"},
    };
    for (const auto& c : cases) {
        reply("file_list", {{"list", c.list}});
        const auto r = run(api->fileListItem("f1"));
        if (c.expected == "malformed") {
            EXPECT_EQ(r->error().textForm(), "malformed");
            continue;
        }
        ASSERT_TRUE(r->ok());
        EXPECT_EQ(r->value().has_value(), !c.expected.isEmpty());
        if (r->value()) {
            EXPECT_EQ(plainText(*r->value(), "v"), c.expected);
        }
    }
    // The wanted id is not sent: the call asks for the list and picks the row on the client.
    EXPECT_TRUE(lastParams("file_list").isEmpty());
    EXPECT_FALSE(api->cachedFullList());  // the list state is untouched

    reply("file_req_enc_revision_data", {{"list", QJsonArray{QJsonObject{{"revision_id", "r1"}, {"data_enc", "b64:AAE="}}}}});
    const auto data = run(api->fileReqEncRevisionData({"r1"}));
    ASSERT_TRUE(data->ok());
    // The length is given because the data starts with a zero byte, which would end a C string.
    EXPECT_EQ(plainBytes(data->value()[0], "data_enc"), QByteArray("\x00\x01", 2));
    EXPECT_EQ(lastParams("file_req_enc_revision_data"), (QJsonObject{{"revision_ids", QJsonArray{"r1"}}}));
    reply("file_req_enc_revision_data", {{"nolist", true}});
    EXPECT_EQ(run(api->fileReqEncRevisionData({"r1"}))->error().textForm(), "malformed");
    EXPECT_EQ(lines("[API] file_req_enc_revision_data 回應格式無效"), 1);
}

TEST_F(ActionsTest, AccessPointAndAppDataActions)
{
    // Rename without and with an Account Key.
    EXPECT_TRUE(run(api->appUpdate("My Mac"))->ok());
    EXPECT_EQ(lastParams("app_update"), (QJsonObject{{"name", "My Mac"}}));
    EXPECT_TRUE(peer().requestsFor("app_update").last().toObject()["raw"].toArray().isEmpty());
    EXPECT_EQ(lines("[API] app_update: 無 AK，退回明文 name"), 1);
    keys.m_accountKey = QByteArray(32, 'k');
    EXPECT_TRUE(run(api->appUpdate("My Mac"))->ok());
    // The parameter holds 0, the position of the sealed bytes in the request's raw list, which is
    // checked next.
    EXPECT_EQ(lastParams("app_update"), (QJsonObject{{"name_enc__", 0}}));
    EXPECT_EQ(peer().requestsFor("app_update").last().toObject()["raw"].toArray(),
              (QJsonArray{"b64:" + QString::fromLatin1(QByteArray("sealed:My Mac").toBase64())}));
    EXPECT_EQ(lines("[API] app_update: 傳 name_enc（AK 加密）"), 1);

    // AppData write: "ver" travels as text.
    peer().control({{"cmd", "set"}, {"app_data", QJsonObject{{"ver", 42}, {"file_id", "ad"}}}});
    const auto set = run(api->appSetData(QByteArray("enc"), 42));
    ASSERT_TRUE(set->ok());
    EXPECT_EQ(lastParams("app_set_data"), (QJsonObject{{"data_enc__", 0}, {"ver", "42"}}));
    EXPECT_EQ(plainInt(set->value(), "ver"), 43);

    // The caller's own check drops a reply that arrives after it turned false.
    bool unlocking = true;
    peer().queue("app_get_data", {{"sealed", QJsonObject{{"ver", 43}}}, {"delay_ms", 200}});
    std::optional<API::RequestOutcome> got;
    // The predicate reads unlocking by reference, so the flip below reaches the call already in
    // flight.
    auto t = store(api->appGetData([&] { return unlocking; }), got);
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("app_get_data").size() == 1; }));
    unlocking = false;
    ASSERT_TRUE(mvtest::runUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->error().textForm(), "aborted");
}

TEST_F(ActionsTest, AccountKeyRequestIsQuietAndForgiving)
{
    auto key = run(api->appReqAccountKey());
    // run wraps the result in an optional of its own, so has_value is asked of the inner one, the
    // key.
    EXPECT_FALSE(key->has_value());
    EXPECT_EQ(lines("[API] app_req_account_key: AK 尚未分發"), 1);

    // A prefix with nothing after it decodes to an empty key, which is treated like no key at all
    // rather than handed on.
    peer().control({{"cmd", "set"}, {"account_key", "b64:"}});
    key = run(api->appReqAccountKey());
    EXPECT_FALSE(key->has_value());
    EXPECT_EQ(lines("[API] app_req_account_key: AK 尚未分發"), 2);

    peer().control({{"cmd", "set"}, {"account_key", "b64:" + QString::fromLatin1(QByteArray(48, 'a').toBase64())}});
    key = run(api->appReqAccountKey());
    EXPECT_EQ(key->value_or(QByteArray()), QByteArray(48, 'a'));

    peer().queue("app_req_account_key", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "app_credential_pending"}}}}, 4);
    app.danger.clear();
    app.warning.clear();
    key = run(api->appReqAccountKey());
    EXPECT_FALSE(key->has_value());
    EXPECT_EQ(lines("[API] app_req_account_key 失敗：server(\"app_credential_pending\")"), 1);
    EXPECT_TRUE(app.warning.isEmpty());
    // Lets queued events run before the count of active requests is read.
    mvtest::processEvents();
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
}

TEST_F(ActionsTest, CancellingDecryptionRequestsOnlyLogsFailures)
{
    // The call returns no outcome, so the log is where a failure shows.
    runVoid(api->fileReqEncDataCancel({"f1", "f2"}), &clock.clock());
    EXPECT_EQ(lastParams("file_req_enc_data_cancel"), (QJsonObject{{"ids", QJsonArray{"f1", "f2"}}}));
    peer().queue("file_req_enc_data_cancel", {{"status", 500}, {"size", 1}});
    runVoid(api->fileReqEncDataCancel({"f1"}), &clock.clock());
    EXPECT_EQ(lines("[API] 無法取消解密請求：http(500)"), 1);
}

TEST_F(ActionsTest, PingTrustsOnlyASealedPong)
{
    nearby.tripped = true;
    auto ok = run(api->ping());
    EXPECT_TRUE(ok.value_or(false));
    EXPECT_EQ(nearby.resets, 1);
    EXPECT_EQ(nearby.refreshes, 1);  // the streak had tripped
    EXPECT_EQ(connection.reconnectChecks, 1);
    EXPECT_TRUE(peer().requestsFor("ping").last().toObject()["params"].toObject().isEmpty());

    struct Case {
        QJsonObject spec;
        const char* what;
    };
    // Each row is an answer that did arrive but must not count as a pong: a bad status, wrong or
    // missing data, a damaged seal, or a body of 1 MiB plus one byte.
    const QList<Case> cases = {
        {{{"status", 503}, {"size", 3}}, "503"},
        {{{"sealed", QJsonObject{{"data", "ok"}}}}, "data ok"},
        {{{"sealed", QJsonObject()}}, "no data"},
        {{{"sealed", QJsonObject{{"data", "pong"}}}, {"header", QJsonObject{{"status", "err"}}}}, "status"},
        {{{"sealed", QJsonObject{{"data", "pong"}}}, {"tamper", "unsorted"}}, "unsorted seal"},
        {{{"sealed", QJsonObject{{"data", "pong"}}}, {"tamper", "box_other_key"}}, "other key"},
        {{{"size", 1'048'577}}, "oversize"},
    };
    for (const auto& c : cases) {
        peer().queue("ping", c.spec);
        EXPECT_FALSE(run(api->ping()).value_or(true)) << c.what;
    }
    EXPECT_EQ(nearby.failures, 0);  // the server answered every time
    // Bad answers leave the streak alone in both directions: no failure added, no reset.
    EXPECT_EQ(nearby.resets, 1);
    EXPECT_TRUE(app.allBanners().isEmpty());

    // No connection identity: nothing is sent.
    keys.m_numericId.reset();
    const int before = peer().requests().size();
    EXPECT_FALSE(run(api->ping()).value_or(true));
    EXPECT_EQ(peer().requests().size(), before);

    // A transport failure counts once.
    keys.m_numericId = "7";
    const auto saved = ServerConfig::endpoint(ServerConfig::Env::prod);
    ServerEndpoint dead = saved;
    // Points at a loopback port where nothing is expected to listen, so the connection fails.
    dead.baseUrl = "http://127.0.0.1:1/v3";
    ServerConfig::setOverride(ServerConfig::Env::prod, dead);
    EXPECT_FALSE(run(api->ping()).value_or(true));
    ServerConfig::setOverride(ServerConfig::Env::prod, saved);
    EXPECT_EQ(nearby.failures, 1);

    // A logout while the ping is in flight: the good reply has no effect.
    peer().queue("ping", {{"sealed", QJsonObject{{"data", "pong"}}}, {"delay_ms", 200}});
    std::optional<bool> late;
    auto t = store(api->ping(), late);
    // One good ping, seven bad answers and this one make nine; the ping without an identity and
    // the one to the dead endpoint did not arrive here.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("ping").size() == cases.size() + 2; }));
    app.logoutNow();
    ASSERT_TRUE(mvtest::runUntil([&] { return late.has_value(); }));
    EXPECT_FALSE(*late);
    EXPECT_EQ(nearby.resets, 1);
}

}  // namespace
