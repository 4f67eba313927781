// Push dispatch: sealed pushes from the stand-in server become the "WsMgr." notifications with
// their payloads; refused pushes change nothing.

#include "WsTestSupport.h"

#include <functional>

using namespace nettest;

namespace {

// Adds a push helper that returns after dispatch, so that a test can check straight away what was
// posted and also what was not.
class WsDispatchTest : public WsFixture {
public:
    // Pushes and waits until the client has dispatched it (the action's log line).
    void pushAndWait(const QString& action, const QJsonObject& body, const QJsonArray& raw = {})
    {
        // The log is not cleared between pushes, so the helper waits for the count of this line to
        // grow. An action pushed a second time would otherwise match its earlier line at once.
        const QString line = QStringLiteral("🚀 [WS] 動作：") + action;
        const int before = lines(line);
        push(action, body, {}, raw);
        ASSERT_TRUE(waitFor([&] { return lines(line) > before; })) << action.toStdString();
        // The line shows that dispatch has begun; this lets work still queued run before the
        // caller looks at the results.
        mvtest::processEvents();
    }
    PlainMap bodyOf(const Notification& n) { return n.object.value<PlainMap>(); }
};

// One push and its expected outcome. The check runs on the posted notification and may be null
// when the name alone matters.
struct PushCase {
    const char* action;
    const char* bodyJson;
    const char* notification;  // nullptr: nothing is posted
    std::function<void(const Notification&)> check;
    const char* logLine = nullptr;  // a line the dispatch must write
};

// Text that does not parse gives an empty object and no failure, so a typing error in a row would
// be pushed as an empty body.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST_F(WsDispatchTest, PushesBecomeNotificationsWithTheirPayloads)
{
    connectApp();
    // Bodies are judged strictly, but by rules that differ per action. Ids may be all texts or all
    // integers, and integers are turned into text, so [12, 34] gives "12" and "34"; the mixed list
    // ["a", 1] is refused as a whole. An empty list is still posted for share_revoked but not for
    // share_accepted. A share_received without a count is taken as 1, and share_left reads
    // file_ids and ignores ids.
    const std::vector<PushCase> cases = {
        {"app_auth_result", R"({"ok": true})", "WsMgr.appAuthResult",
         [](const Notification& n) { EXPECT_EQ(plainBool(n.object.value<PlainMap>(), "ok"), true); },
         "🚀 [WS] 收到 App 授權結果"},
        {"file_req_enc_data", R"({"status": "done", "list": [{"id": "f1"}, {"id": "f2"}]})",
         "WsMgr.decryptionResultReceived",
         [](const Notification& n) {
             // A QVariant holding another type would give a default result here, so these checks
             // also confirm the payload's type. The assertion on the size protects the access to
             // the second entry.
             const auto r = n.object.value<WsMgr::DecResult>();
             EXPECT_EQ(r.status, QStringLiteral("done"));
             ASSERT_EQ(r.list.size(), 2u);
             EXPECT_EQ(plainText(r.list[1], "id"), QStringLiteral("f2"));
         }},
        {"file_req_enc_data", R"({"list": "not a list"})", "WsMgr.decryptionResultReceived",
         [](const Notification& n) {
             // A missing status reads as "unknown" and a list of the wrong type as empty, yet the
             // result is still posted.
             const auto r = n.object.value<WsMgr::DecResult>();
             EXPECT_EQ(r.status, QStringLiteral("unknown"));
             EXPECT_TRUE(r.list.empty());
         }},
        {"app_updated", R"({"name": "Desk"})", "WsMgr.appUpdated",
         [](const Notification& n) { EXPECT_EQ(n.object.toString(), QStringLiteral("Desk")); }},
        {"app_updated", R"({"name_enc": "b64:bmFtZTpMYXB0b3A=", "name": "Desk"})", nullptr, nullptr,
         "🚀 [WS] app_updated: name_enc 解密失敗（AK 未就緒？）"},
        {"app_updated", R"({"name": 5})", nullptr, nullptr},
        {"share_received", R"({})", "WsMgr.shareReceived", nullptr, "🚀 [WS] 收到分享請求: 1 個"},
        {"share_received", R"({"count": 3})", "WsMgr.shareReceived", nullptr, "🚀 [WS] 收到分享請求: 3 個"},
        {"share_revoked", R"({"ids": []})", "WsMgr.shareRevoked",
         [](const Notification& n) { EXPECT_TRUE(n.object.toStringList().isEmpty()); }, "🚀 [WS] 共享撤銷: 0 個"},
        {"share_revoked", R"({"ids": [12, 34]})", "WsMgr.shareRevoked",
         [](const Notification& n) { EXPECT_EQ(n.object.toStringList(), (QStringList{"12", "34"})); }},
        {"share_revoked", R"({"ids": ["a", 1]})", nullptr, nullptr},
        {"share_perm_updated", R"({"ids": ["s1"], "perm": "rw"})", "WsMgr.sharePermUpdated",
         [](const Notification& n) {
             const QVariantMap m = n.object.toMap();
             EXPECT_EQ(m.value("ids").toStringList(), QStringList{"s1"});
             EXPECT_EQ(m.value("perm").toString(), QStringLiteral("rw"));
         },
         "🚀 [WS] 共享權限更新: 1 個 → rw"},
        {"share_perm_updated", R"({"ids": ["s1"]})", nullptr, nullptr},
        {"share_accepted", R"({"ids": []})", nullptr, nullptr},
        {"share_accepted", R"({"ids": ["s1", "s2"]})", "WsMgr.shareAccepted",
         [](const Notification& n) { EXPECT_EQ(n.object.toStringList(), (QStringList{"s1", "s2"})); },
         "🚀 [WS] 接收方接受共享: 2 個"},
        {"share_rejected", R"({"ids": [9]})", "WsMgr.shareRejected",
         [](const Notification& n) { EXPECT_EQ(n.object.toStringList(), QStringList{"9"}); },
         "🚀 [WS] 接收方拒絕共享: 1 個"},
        {"share_left", R"({"file_ids": ["f1"]})", "WsMgr.shareLeft",
         [](const Notification& n) { EXPECT_EQ(n.object.toStringList(), QStringList{"f1"}); },
         "🚀 [WS] 接收方退出共享: 1 個檔案"},
        {"share_left", R"({"ids": ["f1"]})", nullptr, nullptr},
        {"share_pending_updated", R"({"rejected_ids": [1, 2, 3]})", "WsMgr.sharePendingUpdated",
         [](const Notification& n) { EXPECT_EQ(n.object.toStringList(), (QStringList{"1", "2", "3"})); },
         "🚀 [WS] 待確認共享已被其他裝置處理: 3 個"},
        {"mystery", R"({})", nullptr, nullptr, "🚀 [WS] 未處理的 action：mystery"},
    };
    // The connection and the recorded notifications are shared by all rows, so each row compares
    // with the count taken just before its push.
    for (const PushCase& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.bodyJson);
        const int before = int(notes.notes.size());
        pushAndWait(QLatin1String(c.action), json(c.bodyJson));
        if (c.notification) {
            ASSERT_EQ(int(notes.notes.size()), before + 1);
            EXPECT_EQ(notes.notes.last().name, QLatin1String(c.notification));
            if (c.check) {
                c.check(notes.notes.last());
            }
        } else {
            // The helper has already seen the push dispatched, so an unchanged count means it was
            // turned down and not merely late.
            EXPECT_EQ(int(notes.notes.size()), before);
        }
        if (c.logLine) {
            // Earlier rows leave their lines in the log, hence at least one and not exactly one.
            EXPECT_GE(lines(QString::fromUtf8(c.logLine)), 1);
        }
    }
    // None of these asked for an acknowledgement.
    EXPECT_TRUE(receivedActions().isEmpty());
    EXPECT_EQ(ws->state(), WsState::connected);
}

TEST_F(WsDispatchTest, RawItemsAndAcknowledgements)
{
    connectApp();
    // The raw items travel beside the body. The second one has no bytes and must still arrive, as
    // an empty item in its own place.
    pushAndWait(QStringLiteral("file_req_enc_data"), {{"ack_id", "a1"}, {"status", "done"}, {"list", QJsonArray()}},
                QJsonArray{QStringLiteral("b64:AQID"), QStringLiteral("b64:")});
    ASSERT_EQ(notes.notes.size(), 1);
    const auto r = notes.notes[0].object.value<WsMgr::DecResult>();
    EXPECT_EQ(r.raw, (QList<QByteArray>{QByteArray("\x01\x02\x03"), QByteArray()}));

    // An integer ack_id does not stop the notification; only the acknowledgement is left out. For
    // this action the raw items are found in userInfo and not in the payload object.
    pushAndWait(QStringLiteral("app_filekey_result"), {{"ack_id", 5}, {"k", "v"}}, QJsonArray{QStringLiteral("b64:BA==")});
    ASSERT_EQ(notes.notes.size(), 2);
    EXPECT_EQ(notes.notes[1].name, QStringLiteral("WsMgr.appFilekeyResult"));
    EXPECT_EQ(plainText(notes.notes[1].object.value<PlainMap>(), "k"), QStringLiteral("v"));
    EXPECT_EQ(notes.notes[1].userInfo.value("raw").value<QList<QByteArray>>(), QList<QByteArray>{QByteArray("\x04")});

    pushAndWait(QStringLiteral("app_auth_result"), {{"ack_id", "a3"}});
    // Acknowledged: the two with a text ack_id, nothing for the integer one.
    ASSERT_TRUE(waitFor([&] { return receivedActions().size() == 2; }));
    const QJsonArray received = wsLog("received");
    EXPECT_EQ(received[0].toObject().value("action").toString(), QStringLiteral("ack"));
    EXPECT_EQ(received[0].toObject().value("params").toObject(), (QJsonObject{{"ack_id", "a1"}}));
    // An acknowledgement wrongly sent for the integer 5 would take this second place and fail the
    // comparison.
    EXPECT_EQ(received[1].toObject().value("params").toObject(), (QJsonObject{{"ack_id", "a3"}}));
}

TEST_F(WsDispatchTest, ServerPingIsAnsweredWithItsChallenge)
{
    connectApp();
    // Sent with the bare push, because the waiting helper relies on a log line that a ping does
    // not write.
    push(QStringLiteral("ping"), {{"challenge", "c-42"}});
    push(QStringLiteral("ping"), {{"challenge", ""}});
    ASSERT_TRUE(waitFor([&] { return receivedActions().size() == 2; }));
    const QJsonArray received = wsLog("received");
    EXPECT_EQ(received[0].toObject().value("action").toString(), QStringLiteral("pong"));
    EXPECT_EQ(received[0].toObject().value("params").toObject(), (QJsonObject{{"challenge", "c-42"}}));
    // An empty challenge is still answered, but the pong then carries no challenge key at all.
    EXPECT_EQ(received[1].toObject().value("params").toObject(), QJsonObject());
    // The flag outlasts the answer and is cleared by the virtual clock, so it stays set until the
    // test itself advances the 300 ms.
    EXPECT_TRUE(ws->isPinging());
    clock->advance(300);
    EXPECT_FALSE(ws->isPinging());
    // Neither ping nor pong is logged as an action.
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 動作：ping")), 0);
}

TEST_F(WsDispatchTest, PushWithoutActionIsUnknown)
{
    connectApp();
    // Dispatch takes the action's name from the header's "from". With a null there the push is
    // handled as "unknown", and the "x" of the command is not used.
    wsControl({{"cmd", "push"}, {"action", "x"}, {"header", QJsonObject{{"from", QJsonValue::Null}}}, {"body", QJsonObject()}});
    ASSERT_TRUE(waitFor([&] { return lines(QStringLiteral("🚀 [WS] 未處理的 action：unknown")) == 1; }));
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 動作：unknown")), 1);
}

TEST_F(WsDispatchTest, AppDeletedPostsThenDisconnectsForGood)
{
    connectApp();
    pushAndWait(QStringLiteral("app_deleted"), {});
    // The notification has to go out although the same push closes the connection, since listeners
    // learn of the deletion through it.
    EXPECT_EQ(notes.names(), QStringList{QStringLiteral("WsMgr.appDeleted")});
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_FALSE(ws->shouldReconnect());
    EXPECT_FALSE(poller->isActive());
    // Two virtual minutes would set off a reconnect timer left behind by the disconnect.
    clock->advance(120'000);
    EXPECT_EQ(ws->state(), WsState::disconnected);
}

TEST_F(WsDispatchTest, ScopeUpdateAndListVersionResetTheListState)
{
    connectApp();
    qint64 gen = api->fileListStateGen();
    // A scope change may alter which files are visible, so the push drops the list state, seen as
    // a higher generation.
    pushAndWait(QStringLiteral("app_scope_updated"), {});
    EXPECT_EQ(notes.names(), QStringList{QStringLiteral("WsMgr.appScopeUpdated")});
    EXPECT_GT(api->fileListStateGen(), gen);

    // Read again, so that the rise checked below belongs to the second push alone.
    gen = api->fileListStateGen();
    pushAndWait(QStringLiteral("file_list_updated"), {{"list_ver", 42}});
    ASSERT_EQ(notes.notes.size(), 2);
    const auto diff = notes.notes[1].object.value<WsMgr::FileListDiff>();
    // An integer version arrives as text. The diff counts as empty although it has a version,
    // because isEmpty looks at the entries; the version alone is enough for the notification to be
    // posted.
    EXPECT_EQ(diff.listVer, QStringLiteral("42"));
    EXPECT_TRUE(diff.isEmpty());
    EXPECT_GT(api->fileListStateGen(), gen);

    // No entries and no version: nothing.
    pushAndWait(QStringLiteral("file_list_updated"), {{"list", QJsonArray()}});
    // Still the two notifications from before.
    EXPECT_EQ(notes.notes.size(), 2);
}

TEST_F(WsDispatchTest, FileListPushGoesThroughTheTrustGate)
{
    connectApp();
    // One entry for each way through the sorting: n1 has a file key and is added, n2 is active and
    // is updated, n3 is trashed, and n4 comes from the separate list of deleted ids.
    const QJsonObject body{{"list_ver", "v9"},
                           {"list", QJsonArray{QJsonObject{{"id", "n1"}, {"data_filekey", "b64:AA=="}},
                                               QJsonObject{{"id", "n2"}, {"status", "active"}},
                                               QJsonObject{{"id", "n3"}, {"status", "trash"}}}},
                           {"deleted", QJsonArray{"n4"}}};
    pushAndWait(QStringLiteral("file_list_updated"), body);
    ASSERT_EQ(notes.notes.size(), 1);
    auto diff = notes.notes[0].object.value<WsMgr::FileListDiff>();
    ASSERT_EQ(diff.added.size(), 1u);
    // The mark is not part of the pushed entry; the client adds it on the way through the gate.
    EXPECT_EQ(plainText(diff.added[0], "_md_trust"), QStringLiteral("verified"));
    ASSERT_EQ(diff.updated.size(), 1u);
    EXPECT_EQ(diff.trashed, QStringList{"n3"});
    EXPECT_EQ(diff.deleted, QStringList{"n4"});
    EXPECT_EQ(light.kinds, (QList<int>{2, 2}));
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 檔案清單: +1 ~1 trash:1 restore:0 del:1")), 1);

    // The trust state cannot be stored: an empty diff that asks for a full reload.
    light.commit = false;
    // From here the same entries are pushed again, but the fake refuses to commit. The entries
    // must then be dropped, because passing them on would show data whose trust state was not
    // kept.
    const qint64 gen = api->fileListStateGen();
    QJsonObject noVer = body;
    // With the version removed from the push, the "trust-resync" expected below can only come from
    // the failure path.
    noVer.remove(QStringLiteral("list_ver"));
    pushAndWait(QStringLiteral("file_list_updated"), noVer);
    ASSERT_EQ(notes.notes.size(), 2);
    diff = notes.notes[1].object.value<WsMgr::FileListDiff>();
    EXPECT_TRUE(diff.isEmpty());
    EXPECT_EQ(diff.listVer, QStringLiteral("trust-resync"));
    // The raised generation outdates the list state held so far, in keeping with the full reload.
    EXPECT_GT(api->fileListStateGen(), gen);
    EXPECT_EQ(lines(QStringLiteral("[WS] trustState 提交失敗，丟棄本次 diff 並改完整重載")), 1);
}

TEST_F(WsDispatchTest, RefusedPushesChangeNothing)
{
    connectApp();
    push(QStringLiteral("share_received"), {{"count", 1}}, QStringLiteral("seal"));
    ASSERT_TRUE(waitFor([&] { return app.danger.size() == 1; }));
    EXPECT_EQ(app.danger.last(), QStringLiteral("Server signature verification failed. Data may be compromised."));
    // Had it been accepted, app_deleted would post a notification and end the connection for good,
    // which makes it a telling push to refuse.
    push(QStringLiteral("app_deleted"), {}, QStringLiteral("box_other_key"));
    ASSERT_TRUE(waitFor([&] { return app.danger.size() == 2; }));
    EXPECT_EQ(app.danger.last(), QStringLiteral("Encryption key mismatch. Please use recovery to restore your account."));

    EXPECT_TRUE(notes.notes.isEmpty());
    // Refusing a push is no reason to drop the connection, count a credential error or log out.
    EXPECT_EQ(ws->state(), WsState::connected);
    EXPECT_TRUE(ws->shouldReconnect());
    EXPECT_EQ(ws->credentialErrAttempts(), 0);
    EXPECT_TRUE(app.logouts.isEmpty());
    EXPECT_TRUE(receivedActions().isEmpty());
    // A refused message must not remain counted as a running request.
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    // The channel still works.
    pushAndWait(QStringLiteral("share_received"), {});
    // The refused share_received would show up here as an additional name.
    EXPECT_EQ(notes.names(), QStringList{QStringLiteral("WsMgr.shareReceived")});
}

TEST_F(WsDispatchTest, MessagesOfAnOldConnectionAreIgnored)
{
    connectApp();
    // Every connection has its own number, and a message is accepted only with the current one.
    const quint64 old = ws->connectionNumber();
    // A delay of 0 makes the reconnect due at once, so running the due timers is enough and the
    // clock need not move.
    ws->scheduleCredentialReconnectSec(0);
    clock->runDue();
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    // The test rests on this: with an unchanged number the late frame would be a current one.
    ASSERT_NE(ws->connectionNumber(), old);
    // A late frame of the old socket is dropped before it is even read...
    ws->handleMessage(QByteArrayLiteral("not a push"), old);
    EXPECT_TRUE(app.danger.isEmpty());
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    // ...while the same bytes on the current one are read (and refused).
    ws->handleMessage(QByteArrayLiteral("not a push"), ws->connectionNumber());
    // Exactly one banner, which shows again that the old frame above left none.
    EXPECT_EQ(app.danger, QStringList{QStringLiteral("Server response format error.")});
}

TEST_F(WsDispatchTest, ConnectedPushFetchesTheAccountKeyOnce)
{
    peer().control({{"cmd", "set"}, {"account_key", QStringLiteral("b64:") + QString::fromLatin1(QByteArray("ak-box").toBase64())}});
    connectApp();
    // Two pushes in a row must lead to one request: the second finds either the request still
    // running or the key already there.
    push(QStringLiteral("connected"), {});
    push(QStringLiteral("connected"), {});
    ASSERT_TRUE(waitFor([&] { return notes.names().contains(QStringLiteral("WsMgr.accountKeyReady")); }));
    mvtest::processEvents();
    EXPECT_EQ(peer().requestsFor(QStringLiteral("app_req_account_key")).size(), 1);
    EXPECT_EQ(notes.names(), QStringList{QStringLiteral("WsMgr.accountKeyReady")});
    // The stored value is the opened key and not the bytes of the box that was sent.
    EXPECT_EQ(wsKeys.accountKey, QByteArray(32, 'K'));
    EXPECT_FALSE(ws->isEnsureAkInFlight());
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 輕加密：AK 補取成功")), 1);
    // With the key present a later "connected" fetches nothing.
    push(QStringLiteral("connected"), {});
    // The condition is never true, so this lets events run for the whole time, in which an
    // unwanted request would show up.
    mvtest::runUntil([] { return false; }, 300);
    EXPECT_EQ(peer().requestsFor(QStringLiteral("app_req_account_key")).size(), 1);
}

TEST_F(WsDispatchTest, AccountKeyCatchUpFailuresClearTheFlag)
{
    connectApp();
    // Not distributed yet.
    push(QStringLiteral("connected"), {});
    ASSERT_TRUE(waitFor([&] { return lines(QStringLiteral("🚀 [WS] 輕加密：AK 尚未分發，稍後重試")) == 1; }));
    // A flag left set would block the next attempt. The second push below relies on it being
    // clear, and reaching box_open shows that a new request was really made.
    EXPECT_FALSE(ws->isEnsureAkInFlight());
    // A box that does not open.
    peer().control({{"cmd", "set"}, {"account_key", "b64:AAAA"}});
    push(QStringLiteral("connected"), {});
    ASSERT_TRUE(waitFor([&] { return lines(QStringLiteral("🚀 [WS] 輕加密：box_open 失敗")) == 1; }));
    EXPECT_FALSE(ws->isEnsureAkInFlight());
    // A box that fails to open must leave no key behind, or later "connected" pushes would take it
    // as present and stop asking.
    EXPECT_FALSE(wsKeys.accountKey);
    EXPECT_TRUE(notes.notes.isEmpty());
}

TEST_F(WsDispatchTest, ConnectedForATemporaryIdentityDoesNothing)
{
    keys.m_idType = QStringLiteral("tmp");
    keys.m_numericId = QStringLiteral("1001");
    peer().control({{"cmd", "add_device"},
                    {"id", "tmp.1001"},
                    {"enc_pk", QString::fromLatin1(keys.m_encPk->toBase64())},
                    {"sign_pk", QString::fromLatin1(keys.m_signPk->toBase64())}});
    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    ws->reconnectOnForeground();  // no effect while connected
    // Losing the connection sets the reload flag, which the rest of the test needs to find set.
    dropFromServer();
    ASSERT_TRUE(ws->reloadOnNextConnect());
    // The clock is virtual, so the five seconds before the reopening cost no real time.
    expectReopenAfter(5'000);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    push(QStringLiteral("connected"), {});
    mvtest::runUntil([] { return false; }, 300);
    // For a temporary identity the push does not use up the flag, so the reload remains pending.
    EXPECT_TRUE(ws->reloadOnNextConnect());
    EXPECT_TRUE(notes.notes.isEmpty());
    // No account key is requested either, although none is present.
    EXPECT_EQ(peer().requestsFor(QStringLiteral("app_req_account_key")).size(), 0);
}

TEST_F(WsDispatchTest, NearbyPushesSkipTheAcknowledgement)
{
    connectApp();
    // A text ack_id like this one is acknowledged when it comes through the socket, so the missing
    // answer at the end is due to the nearby road.
    const PlainMap body{{QStringLiteral("ack_id"), QStringLiteral("n1")}, {QStringLiteral("status"), QStringLiteral("done")}};
    // Called directly, without the socket. The header's "from" names the action, and the raw items
    // are handed over as a separate argument.
    ws->handleNearbyPush({{QStringLiteral("from"), QStringLiteral("file_req_enc_data")}}, body, {QByteArray("r")});
    // The same action is accepted from the server, but a nearby session may not deliver it; it is
    // logged and dropped, as is the push without a name after it.
    ws->handleNearbyPush({{QStringLiteral("from"), QStringLiteral("app_auth_result")}}, body, {});
    ws->handleNearbyPush({}, body, {});
    EXPECT_EQ(notes.names(), QStringList{QStringLiteral("WsMgr.decryptionResultReceived")});
    EXPECT_EQ(notes.notes[0].object.value<WsMgr::DecResult>().raw, QList<QByteArray>{QByteArray("r")});
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 忽略附近會話的推送：app_auth_result")), 1);
    // The line logged for app_auth_result begins with the same text, so a count of 1 needs the
    // whole line to match.
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 忽略附近會話的推送：")), 1);
    mvtest::runUntil([] { return false; }, 300);
    EXPECT_TRUE(receivedActions().isEmpty());
}

// ---- building the list diff -------------------------------------------------------------------

struct DiffCase {
    const char* name;
    PlainMap body;
    QString listVer;
    std::vector<QString> added, updated;
    QStringList trashed, deleted;
};

// Gives the braces a definite type, so that an entry can be written in place inside a PlainArray.
PlainMap entry(std::initializer_list<std::pair<const QString, PlainValue>> kv)
{
    return PlainMap(kv);
}

TEST(WsFileListDiff, EntriesAreSortedByFileKeyAndStatus)
{
    // The file key is looked at first: the key being present is enough, even with a null value,
    // and the status then no longer matters. A listed entry with the status "deleted" is still an
    // update, because the deleted ids come from the body's own array. One element of the wrong
    // type voids its whole list, so the valid entry "c" beside "x" and the valid id "d1" beside 2
    // are lost as well. A version may be text or an integer; 1.5 gives an empty one.
    const std::vector<DiffCase> cases = {
        {"file key wins over trash",
         {{"list", PlainArray{entry({{"id", "a"}, {"data_filekey", PlainValue()}, {"status", "trash"}})}}},
         "", {"a"}, {}, {}, {}},
        {"deleted status is an update",
         {{"list", PlainArray{entry({{"id", "b"}, {"status", "deleted"}})}}}, "", {}, {"b"}, {}, {}},
        {"missing status counts as active", {{"list", PlainArray{entry({{"id", "c"}})}}}, "", {}, {"c"}, {}, {}},
        {"trash without a text id is dropped",
         {{"list", PlainArray{entry({{"id", 5}, {"status", "trash"}}), entry({{"id", "t"}, {"status", "trash"}})}}},
         "", {}, {}, {"t"}, {}},
        {"a list holding a non-map counts as no entries",
         {{"list", PlainArray{entry({{"id", "c"}}), PlainValue("x")}}}, "", {}, {}, {}, {}},
        {"integer list version", {{"list_ver", 42}}, "42", {}, {}, {}, {}},
        {"other list version kinds are empty", {{"list_ver", 1.5}}, "", {}, {}, {}, {}},
        {"deleted must be all texts", {{"deleted", PlainArray{PlainValue("d1"), PlainValue(2)}}}, "", {}, {}, {}, {}},
        {"deleted texts", {{"deleted", PlainArray{PlainValue("d1"), PlainValue("d2")}}}, "", {}, {}, {}, {"d1", "d2"}},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WsMgr::FileListDiff d = WsMgr::makeFileListDiff(c.body);
        EXPECT_EQ(d.listVer, c.listVer);
        std::vector<QString> added, updated;
        // An entry without a text id shows up as "?" and fails the comparison instead of being
        // passed over.
        for (const auto& e : d.added) added.push_back(plainText(e, "id").value_or("?"));
        for (const auto& e : d.updated) updated.push_back(plainText(e, "id").value_or("?"));
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(d.trashed, c.trashed);
        // No row uses a status that restores a file, so this holds for all of them and needs no
        // field in the case.
        EXPECT_TRUE(d.restored.isEmpty());
        EXPECT_EQ(d.deleted, c.deleted);
    }
}

TEST(WsPushHelpers, PongBodyAndRawItems)
{
    // A pointer lets the caller express that the challenge is missing. Missing, empty and non-text
    // values all give an empty body, so a pong can still be sent.
    const PlainValue c("abc"), empty(""), number(7);
    EXPECT_EQ(WsMgr::makePongBody(&c), (PlainMap{{"challenge", "abc"}}));
    EXPECT_TRUE(WsMgr::makePongBody(&empty).empty());
    EXPECT_TRUE(WsMgr::makePongBody(&number).empty());
    EXPECT_TRUE(WsMgr::makePongBody(nullptr).empty());

    // The byte 0xc1 is never used in MessagePack, so the frame cannot be decoded; the result is an
    // empty list and not an error.
    EXPECT_TRUE(WsMgr::extractRaw(QByteArrayLiteral("\xc1")).isEmpty());
    // {"kps": {"raw": [h'01', "text", h'']}} made by the independent oracle.
    const QByteArray frame = mvtest::runPython(QStringLiteral(
        "import sys, msgpack\n"
        "sys.stdout.buffer.write(msgpack.packb({'kps': {'raw': [b'\\x01', 'text', b'']}}, use_bin_type=True))\n"));
    // The text item is left out while the empty byte string is kept, so three items come back as
    // two and positions after a text item shift.
    EXPECT_EQ(WsMgr::extractRaw(frame), (QList<QByteArray>{QByteArray("\x01"), QByteArray()}));
}

}  // namespace
