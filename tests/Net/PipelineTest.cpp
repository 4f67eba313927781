// The request pipeline against the stand-in server over loopback.

#include "NetFixture.h"

#include "Core/ServerConfig.h"

using namespace nettest;

namespace {

// An error inside the sealed part of a reply, which the client can verify. The tests below rely on
// the difference: a sealed sign_invalid leads to a logout, a plain one does not.
QJsonObject sealedErr(const char* code)
{
    return {{"sealed", QJsonObject{{"_res", "err"}, {"code", code}}}};
}

// The same error outside the seal, so it is only a claim that the client cannot verify.
QJsonObject plainErr(const char* code)
{
    return {{"plain", QJsonObject{{"_res", "err"}, {"code", code}}}};
}

class PipelineTest : public NetFixture {};

TEST_F(PipelineTest, FirstRequestChecksTheClockHandshakesAndSendsASealedAction)
{
    peer().control({{"cmd", "set"}, {"records", QJsonArray{QJsonObject{{"id", "n1"}, {"type", "note"}}}}});
    const auto out = send("file_list");
    ASSERT_TRUE(out.ok()) << out.error().textForm().toStdString();
    EXPECT_EQ(plainArray(out.value(), "list")->size(), 1u);

    // The stand-in saw the clock, the handshake with our keys, then the sealed action.
    const QJsonArray reqs = peer().requests();
    ASSERT_EQ(reqs.size(), 3);
    EXPECT_EQ(reqs[0].toObject()["path"], "/clock");
    EXPECT_EQ(reqs[1].toObject()["path"], "/handshake");
    const QJsonObject hs = reqs[1].toObject()["params"].toObject();
    EXPECT_EQ(hs["app_tag"], "mirvanta_macos");
    EXPECT_EQ(hs["name"], "Mirvanta for macOS");
    EXPECT_EQ(hs["app_data"], true);
    EXPECT_EQ(hs["ap"], true);
    // The fake keys hold the public key that the server must have received, so this ties the
    // handshake to this client's own key.
    EXPECT_EQ(hs["enc_pk"], "b64:" + QString::fromLatin1(keys.m_encPk->toBase64()));
    const QJsonObject action = reqs[2].toObject();
    EXPECT_EQ(action["action"], "file_list");
    EXPECT_EQ(action["seal_ok"], true);
    // The handshake stored its temporary id in the fake keys, and the action must carry that same
    // id after "tmp.". value(0) gives an empty text if none was stored, so the check fails instead
    // of crashing.
    EXPECT_EQ(action["id"], "tmp." + keys.tmpIdsSet.value(0));
    EXPECT_EQ(action["ts"].toInteger(), clock->nowMs() / 1000);

    EXPECT_TRUE(api->isHttpConnected());
    EXPECT_EQ(lines("[API] 握手完成，已建立臨時連線"), 1);
    EXPECT_EQ(lines("[API] 📡 file_list"), 1);
    EXPECT_EQ(app.success, QStringList{"Connected to server."});
    EXPECT_TRUE(app.danger.isEmpty());
    // The good reply cleared the Nearby failure streak and told the WebSocket side.
    EXPECT_EQ(nearby.resets, 1);
    EXPECT_EQ(connection.reconnectChecks, 1);

    // The next request reuses the temporary id: no clock, no handshake.
    ASSERT_TRUE(send("ping").ok());
    // Three requests from the first send plus this ping. A second clock check or handshake would
    // raise the count above 4.
    EXPECT_EQ(peer().requests().size(), 4);
    // Runs queued work before the loading counter is read, so the end of the request has been
    // taken into account.
    mvtest::processEvents();
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    EXPECT_FALSE(LoadingMgr::shared().isLoading());
}

TEST_F(PipelineTest, ClockBoundaries)
{
    // diff = device clock minus server clock, in seconds.
    struct Case {
        qint64 diff;
        bool ok;
        QString warning;
        QString danger;
    };
    const QString offBy10 = "Your device clock is more than 10 minutes off. Please check your time settings.";
    // The limits are not symmetric. A device that is ahead passes up to 180 seconds, one that is
    // behind up to 600. Beyond 600 either way the general warning replaces the banner that names
    // the seconds, so 600 still names them and 601 does not.
    const QList<Case> cases = {
        {0, true, {}, {}},
        {180, true, {}, {}},
        {181, false, {}, "Your device clock is 181 seconds ahead of server time. Please sync your clock."},
        {600, false, {}, "Your device clock is 600 seconds ahead of server time. Please sync your clock."},
        {601, false, offBy10, {}},
        {-600, true, {}, {}},
        {-601, false, offBy10, {}},
    };
    for (const auto& c : cases) {
        app.warning.clear();
        app.danger.clear();
        logs.clear();
        // Moving the server's clock back by diff puts the device ahead: for 181 the server reports
        // now minus 181 seconds. A negative diff moves the server forward.
        peer().control({{"cmd", "set"}, {"clock_ts", clock->nowMs() / 1000 - c.diff}});
        const auto ok = run(api->clockCheck());
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(*ok, c.ok) << c.diff;
        EXPECT_EQ(app.warning, c.warning.isEmpty() ? QStringList() : QStringList{c.warning}) << c.diff;
        EXPECT_EQ(app.danger, c.danger.isEmpty() ? QStringList() : QStringList{c.danger}) << c.diff;
    }
    // A failed clock check stops the handshake and with it the request.
    peer().control({{"cmd", "set"}, {"clock_ts", clock->nowMs() / 1000 - 601}});
    // The failure travels outwards: the clock check stops the handshake, the handshake stops the
    // request, and the caller sees "handshake" and not a clock error. Each of the two steps writes
    // its own log line.
    const auto out = send("file_list");
    EXPECT_EQ(out.error().textForm(), "handshake");
    EXPECT_EQ(lines("[API] 時鐘檢查失敗，已中止 handshake"), 1);
    EXPECT_EQ(lines("[API] Handshake 失敗，已中止請求"), 1);
    EXPECT_TRUE(peer().requestsFor("/handshake").isEmpty());
}

TEST_F(PipelineTest, ClockRepliesThatAreNoTime)
{
    struct Case {
        QJsonObject spec;
        QString warning;
    };
    const QString invalid = "Server returned invalid time data.";
    // A time counts only as a whole number in a reply marked ok, so a fraction, a text and an
    // error reply are all refused. With status 204 the body is well formed, yet the status decides
    // and gives a different warning. The last reply is one byte over 1 MiB (1,048,576 bytes).
    const QList<Case> cases = {
        {{{"json", QJsonObject{{"_res", "ok"}, {"ts", 1700000000.5}}}}, invalid},
        {{{"json", QJsonObject{{"_res", "ok"}, {"ts", "1700000000"}}}}, invalid},
        {{{"json", QJsonObject{{"_res", "err"}, {"ts", 1700000000}}}}, invalid},
        {{{"text", "not json"}}, invalid},
        {{{"json", QJsonObject{{"_res", "ok"}, {"ts", 1700000000}}}, {"status", 204}},
         "Server returned an error during clock check."},
        {{{"size", 1'048'577}}, invalid},
    };
    for (const auto& c : cases) {
        app.warning.clear();
        peer().queue("/clock", c.spec);
        const auto ok = run(api->clockCheck());
        ASSERT_TRUE(ok.has_value());
        EXPECT_FALSE(*ok);
        EXPECT_EQ(app.warning, QStringList{c.warning});
    }
    // The log is not cleared between the cases, so a count of one shows that only the oversized
    // reply reached this limit.
    EXPECT_EQ(lines("[API] 時鐘回應超過控制訊息上限，已中止"), 1);
}

TEST_F(PipelineTest, HandshakeRepliesThatGiveNoConnection)
{
    struct Case {
        QJsonObject spec;
        QStringList danger, warning;
    };
    // The verdict also picks the kind of banner: server_error is a warning, while the other cases
    // are shown as danger. Each case lists both, so a banner of the wrong kind fails as well.
    const QList<Case> cases = {
        {{{"plain", QJsonObject{{"tmp_id", 42}}}}, {"Server returned invalid connection data."}, {}},
        {plainErr("server_error"), {}, {"Server error. Please try again later."}},
        {{{"plain", QJsonObject{{"_res", "err"}, {"code", "too_many_attempts"}}}},
         {"Too many attempts. Please try later."}, {}},
        {{{"status", 403}, {"size", 3}}, {"Access denied by server."}, {}},
        {{{"raw_b64", "wQ=="}}, {"Server returned malformed data."}, {}},
        {{{"size", 1'048'577}}, {"Server returned invalid response format."}, {}},
    };
    for (const auto& c : cases) {
        app.danger.clear();
        app.warning.clear();
        peer().queue("/handshake", c.spec);
        // Calls the handshake directly, without the request around it, so the outcome is its own.
        // The clock check before it passes with the values from SetUp.
        const auto ok = run(api->handshake("Mirvanta for macOS"));
        ASSERT_TRUE(ok.has_value());
        EXPECT_FALSE(*ok);
        EXPECT_EQ(app.danger, c.danger);
        EXPECT_EQ(app.warning, c.warning);
        // A refused handshake must leave no trace: a stored temporary id would make the next
        // request skip the handshake and send with an id that does not work.
        EXPECT_TRUE(keys.tmpIdsSet.isEmpty());
        EXPECT_FALSE(api->isHttpConnected());
    }
    EXPECT_EQ(lines("[API] Handshake 回應超過控制訊息上限，已中止"), 1);
    // The handshake never resends, whatever the verdict.
    EXPECT_EQ(peer().requestsFor("/handshake").size(), cases.size());
}

TEST_F(PipelineTest, ExistingTokenSendsNothing)
{
    pair();
    // The app identity from pair() is enough, so the call returns true before any network traffic.
    // Not even the clock check is sent.
    const auto ok = run(api->handshake("x"));
    EXPECT_TRUE(ok.value_or(false));
    EXPECT_TRUE(api->isHttpConnected());
    EXPECT_TRUE(peer().requests().isEmpty());
}

TEST_F(PipelineTest, VerifiedServerErrorIsResentThreeTimesFiveHundredMillisecondsApart)
{
    pair();
    // Four replies cover the first sending and the three resends, so no sending gets a good answer
    // by accident.
    peer().queue("file_list", sealedErr("server_error"), 4);
    API::RequestOptions o;
    o.action = "file_list";
    std::optional<API::RequestOutcome> out;
    // Starts the request without waiting for its end, so that the test can move the clock by hand
    // while the request is suspended.
    auto task = store(api->sendLocked(o), out);

    // The resend waits exactly 500 ms of the injected clock.
    ASSERT_TRUE(mvtest::runUntil([&] { return lines("[API] 將在 500 ms 後自動重試") == 1; }));
    clock->advance(499);
    // The condition cannot become true, so this simply runs the event loop for 100 ms. A resend
    // that came too early would get its chance to reach the server before the next check.
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_EQ(peer().requestsFor("file_list").size(), 1);
    // The last millisecond completes the 500, and only now may the second request arrive.
    clock->advance(1);
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_list").size() == 2; }));
    for (int i = 0; i < 2; ++i) {
        // Waits for the next delay to be announced before moving the clock, since time that passes
        // before the wait begins would not count towards it. The first round looks for the second
        // such line, the second round for the third.
        ASSERT_TRUE(mvtest::runUntil([&] { return lines("[API] 將在 500 ms 後自動重試") == i + 2; }));
        clock->advance(500);
    }
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error().textForm(), "server(\"server_error\")");
    // One sending plus three resends. The log lines below number only the resends, 1 to 3, and the
    // first sending has no number.
    EXPECT_EQ(peer().requestsFor("file_list").size(), 4);
    EXPECT_EQ(lines("[API] 📡 file_list"), 1);
    EXPECT_EQ(lines("[API] 📡 file_list（重試：1）"), 1);
    EXPECT_EQ(lines("[API] 📡 file_list（重試：2）"), 1);
    EXPECT_EQ(lines("[API] 📡 file_list（重試：3）"), 1);
    EXPECT_EQ(lines("[API] server_error 已達重試上限"), 1);
    EXPECT_EQ(app.warning, QStringList{"Server error. Please try again later."});
    // Counted once in the loading indicator, however often it was resent.
    mvtest::processEvents();
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    EXPECT_FALSE(nearby.resets);  // no good reply
}

TEST_F(PipelineTest, ResendSucceedsAndCredentialPendingDoublesItsDelay)
{
    pair();
    // Two errors are queued, so the third sending gets the normal reply. The waits before the
    // resends are 300 and then 600 ms. run() is given the virtual clock, so the test does not
    // advance it by hand.
    peer().queue("file_list", sealedErr("app_credential_pending"), 2);
    const auto out = send("file_list");
    ASSERT_TRUE(out.ok()) << out.error().textForm().toStdString();
    EXPECT_EQ(lines("[API] App credential 失效待排空，300 ms 後有限重試"), 1);
    EXPECT_EQ(lines("[API] App credential 失效待排空，600 ms 後有限重試"), 1);
    EXPECT_EQ(peer().requestsFor("file_list").size(), 3);
}

TEST_F(PipelineTest, PlainIdentityClaimIsConfirmedByOneNestedQuietPing)
{
    pair();
    // A plain sign_invalid on the action; the nested ping gets a plain one too.
    peer().queue("file_list", plainErr("sign_invalid"));
    // If the client acted on a plain claim here, the ping would start a ping of its own. The count
    // of one below rules that out.
    peer().queue("ping", plainErr("sign_invalid"));
    const auto out = send("file_list");
    EXPECT_EQ(out.error().textForm(), "crypto");
    EXPECT_EQ(peer().requestsFor("ping").size(), 1);  // no ping from the ping
    // The nested ping is logged as retry 1, although it is the first ping sent, so it does not
    // look like a fresh action.
    EXPECT_EQ(lines("[API] 📡 ping（重試：1）"), 1);
    EXPECT_TRUE(app.logouts.isEmpty());
    // The outer request shows the warning once (the handler's banner is the same text); the
    // quiet ping adds nothing of its own.
    EXPECT_TRUE(app.danger.contains("Server signature verification failed. Data may be compromised."));
    // Anyone able to answer in plain could send this code, so the identity has to survive it.
    EXPECT_EQ(keys.m_numericId, QString("7"));
}

TEST_F(PipelineTest, VerifiedSignInvalidLogsOutWithNewKeysWhileAPlainOneChangesNothing)
{
    pair();
    peer().queue("file_list", plainErr("sign_invalid"));
    // Unlike in the test above, the ping's answer is sealed. That confirms the claim, and the
    // ping's own handling performs the logout while the outer request is still open.
    peer().queue("ping", sealedErr("sign_invalid"));
    app.fields.isAuthenticated = true;
    // The same id that pair() uses, so the signed-in app and the identity in the keys agree.
    app.fields.currAppId = "7";
    const auto out = send("file_list");
    // The genuine error arrived sealed in the nested ping and acted there.
    ASSERT_EQ(app.logouts.size(), 1);
    EXPECT_EQ(app.logouts[0], std::make_pair(1, true));
    EXPECT_EQ(lines("[API] 簽章金鑰無效，正在刪除無效金鑰"), 1);
    EXPECT_TRUE(app.danger.contains("Failed to open signature. Please use recovery to restore your account."));
    // The outer request's session is gone now.
    EXPECT_EQ(out.error().textForm(), "aborted");
}

TEST_F(PipelineTest, ExpiredTemporaryIdIsClearedAndNotResent)
{
    ASSERT_TRUE(send("ping").ok());  // handshake: a temporary id
    // The client keeps its temporary id while the server no longer knows it, which produces a real
    // tmpid_expired without a queued reply.
    peer().control({{"cmd", "forget_devices"}});
    // The sending itself ends with server("tmpid_expired"); the locked send around it then
    // finds its guard broken (the identity it captured is gone) and reports aborted.
    API::RequestOptions o;
    o.action = "file_list";
    // request() is used instead of send(), because the locked send would hide the inner error
    // behind "aborted".
    const auto inner = run(api->request(o));
    EXPECT_EQ(inner->error().textForm(), "server(\"tmpid_expired\")");
    EXPECT_EQ(lines("[API] tmpid_expired：不重送，tmp 連線已清除：true"), 1);
    EXPECT_EQ(app.danger, QStringList{"Connection establishment failed. Please try again."});
    // Clearing the id is what lets the next sending start over with a handshake. If it stayed,
    // each later request would fail in the same way.
    EXPECT_FALSE(keys.m_numericId.has_value());
    EXPECT_EQ(peer().requestsFor("/").size(), 2);  // the ping, then the one action
    // The next sending runs a new handshake.
    ASSERT_TRUE(send("ping").ok());
    EXPECT_EQ(peer().requestsFor("/handshake").size(), 2);

    // With an app identity the id is not temporary: nothing is cleared.
    pair();
    peer().queue("file_list", plainErr("tmpid_expired"));
    // The identity does not change here, so the guard of the locked send holds and the server
    // error itself reaches the caller.
    EXPECT_EQ(send("file_list").error().textForm(), "server(\"tmpid_expired\")");
    EXPECT_EQ(lines("[API] tmpid_expired：不重送，tmp 連線已清除：false"), 1);
    EXPECT_EQ(keys.m_numericId, QString("7"));
}

TEST_F(PipelineTest, HttpStatusesBecomeHttpErrors)
{
    pair();
    struct Case {
        int status;
        QString banner;
    };
    // A 204 is an error too, although it lies in the 2xx range. 401 and 403 have their own
    // banners, 500 and 503 share one, and the others show their number.
    const QList<Case> cases = {
        {204, "Request failed (HTTP 204). Please try again."},
        {401, "Authentication failed. Please try again."},
        {403, "Access denied by server."},
        {404, "Request failed (HTTP 404). Please try again."},
        {500, "Server error. Please try again later."},
        {503, "Server error. Please try again later."},
    };
    for (const auto& c : cases) {
        app.danger.clear();
        peer().queue("file_list", {{"status", c.status}, {"size", 10}});
        const auto out = send("file_list");
        EXPECT_EQ(out.error().textForm(), QString("http(%1)").arg(c.status));
        EXPECT_EQ(app.danger, QStringList{c.banner});
    }
    // Quiet: the same error without a banner.
    app.danger.clear();
    peer().queue("ping", {{"status", 403}, {"size", 10}});
    EXPECT_EQ(send("ping", true).error().textForm(), "http(403)");
    EXPECT_TRUE(app.danger.isEmpty());
    // The failure streak counts only a server that cannot be reached. A reply with an error status
    // still proves that it can.
    EXPECT_EQ(nearby.failures, 0);  // the server answered
}

TEST_F(PipelineTest, ExactlyTheCapIsReadAndOneByteMoreIsRefused)
{
    pair();
    // 4,456,448 bytes pass the cap (and are then no MessagePack map).
    peer().queue("file_list", {{"size", 4'456'448}});
    // The two sizes fail at different stages, which is how the test finds the exact limit: at
    // 4,456,448 bytes the body is read and then fails to decode, giving server("error"), while one
    // byte more is refused as "malformed" before decoding.
    auto out = send("file_list");
    EXPECT_EQ(out.error().textForm(), "server(\"error\")");
    EXPECT_EQ(app.danger, QStringList{"Server returned malformed data."});

    app.danger.clear();
    peer().queue("file_list", {{"size", 4'456'449}});
    out = send("file_list");
    EXPECT_EQ(out.error().textForm(), "malformed");
    EXPECT_EQ(lines("[API] 回應超過接收上限，已中止"), 1);
    EXPECT_EQ(app.danger, QStringList{"Server returned invalid response format."});

    // Quiet: no banner; announced length over the cap is refused before the body arrives.
    app.danger.clear();
    // The real body has only 20 bytes, far below the cap, so the refusal can come only from the
    // announced length. The long pause between its chunks would hold up a client that read to the
    // end.
    peer().queue("ping", {{"announce", 4'456'449}, {"size", 20}, {"chunk_size", 10}, {"chunk_delay_ms", 60'000}});
    out = send("ping", true);
    EXPECT_EQ(out.error().textForm(), "malformed");
    EXPECT_TRUE(app.danger.isEmpty());
    EXPECT_EQ(nearby.failures, 0);
}

TEST_F(PipelineTest, TamperedRepliesNeverChangeTheIdentity)
{
    pair();
    const QString sigFailed = "Server signature verification failed. Data may be compromised.";
    const QString mismatch = "Encryption key mismatch. Please use recovery to restore your account.";
    struct Case {
        const char* tamper;
        QString banner;
        QString log;
    };
    // The first three changes break the signature check, the last one passes it but fails on
    // opening or checking the contents. All give "crypto", so the banner and the log line are what
    // show which step refused the reply.
    const QList<Case> cases = {
        {"seal", sigFailed, "[API] 伺服器簽章驗證失敗，保留本機身份"},
        {"unsorted", sigFailed, "[API] 伺服器簽章驗證失敗，保留本機身份"},
        {"kps_n_bit", sigFailed, "[API] 伺服器簽章驗證失敗，保留本機身份"},
        {"box_other_key", mismatch, "[API] KPS 解密或結構驗證失敗，保留目前身份"},
    };
    for (const auto& c : cases) {
        app.danger.clear();
        // Three cases expect the same log line, so the log is cleared to count it for each case
        // alone.
        logs.clear();
        peer().queue("file_list", {{"sealed", QJsonObject{{"_res", "ok"}}}, {"tamper", c.tamper}});
        EXPECT_EQ(send("file_list").error().textForm(), "crypto") << c.tamper;
        EXPECT_EQ(app.danger, QStringList{c.banner}) << c.tamper;
        EXPECT_EQ(lines(c.log), 1) << c.tamper;
    }
    // The key-mismatch banner is shown also for a quiet request.
    app.danger.clear();
    peer().queue("ping", {{"sealed", QJsonObject{{"data", "pong"}}}, {"tamper", "box_other_key"}});
    EXPECT_EQ(send("ping", true).error().textForm(), "crypto");
    // A quiet request normally shows nothing, as the HTTP cases above prove. The mismatch is the
    // exception, because the user has to act on it.
    EXPECT_EQ(app.danger, QStringList{mismatch});
    EXPECT_TRUE(app.logouts.isEmpty());
    EXPECT_EQ(keys.m_numericId, QString("7"));
}

TEST_F(PipelineTest, ReplyShapesAndHeaderStatus)
{
    pair();
    struct Case {
        QJsonObject spec;
        QString error;
        QStringList danger;
    };
    // The error text and the banner are chosen separately. With a msg the error carries it, but
    // file_ver_conflict has its own banner: "Conflict" in the error, "Version conflict,
    // merging..." on screen. An error status in the header is enough without _res, and falls back
    // to "_err" when there is no msg. A plain reply without _res is malformed.
    const QList<Case> cases = {
        {{{"plain", QJsonObject{{"hello", 1}}}}, "malformed", {"Server response format error."}},
        {{{"sealed", QJsonObject{{"msg", "Nope"}}}, {"header", QJsonObject{{"status", "err"}}}},
         "server(\"Nope\")", {"Nope"}},
        {{{"sealed", QJsonObject{}}, {"header", QJsonObject{{"status", "err"}}}}, "server(\"_err\")", {"_err"}},
        {{{"sealed", QJsonObject{{"_res", "err"}, {"code", "file_ver_conflict"}, {"msg", "Conflict"}}}},
         "server(\"Conflict\")", {"Version conflict, merging..."}},
        {{{"sealed", QJsonObject{{"_res", "err"}}}}, "server(\"Unknown error\")", {"Unknown server error"}},
    };
    for (const auto& c : cases) {
        app.danger.clear();
        peer().queue("file_list", c.spec);
        EXPECT_EQ(send("file_list").error().textForm(), c.error);
        EXPECT_EQ(app.danger, c.danger);
    }
    // No status in the header counts as "ok".
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray()}}}, {"header", QJsonObject{{"from", QJsonValue::Null}}}});
    EXPECT_TRUE(send("file_list").ok());
}

TEST_F(PipelineTest, AutomaticWaitsResendOnlyWhenShortAndSealed)
{
    pair();
    // 30 seconds is the longest wait that is still resent on its own; 31 is already refused. Only
    // one error is queued, so the resend gets the normal reply.
    peer().queue("file_list", sealedErr("try_later_auto 30 seconds"));
    const qint64 before = clock->nowMs();
    EXPECT_TRUE(send("file_list").ok());
    // The whole wait passes on the virtual clock, so the difference is exact and the test does not
    // really take half a minute.
    EXPECT_EQ(clock->nowMs() - before, 30'000);
    EXPECT_EQ(peer().requestsFor("file_list").size(), 2);

    peer().queue("file_list", sealedErr("try_later_auto 31 seconds"));
    // The caller sees the plain "try_later", without the _auto form and the number of seconds.
    EXPECT_EQ(send("file_list").error().textForm(), "server(\"try_later\")");
    EXPECT_EQ(lines("[API] try_later_auto 不自動重送：驗章 true，等待 31000 ms"), 1);
    EXPECT_EQ(lines("[API] try_later_auto 不再自動重送"), 1);
    EXPECT_EQ(app.warning, QStringList{"Server is busy. Please try again later."});
    // Two sendings from the first part and one from the second, so the refused wait added no
    // resend.
    EXPECT_EQ(peer().requestsFor("file_list").size(), 3);
}

TEST_F(PipelineTest, LogoutWhileWaitingForTheReplyDropsIt)
{
    pair();
    peer().control({{"cmd", "set"}, {"records", QJsonArray{QJsonObject{{"id", "n1"}}}}});
    // The delay leaves time to log out between the arrival of the request and the reply. The reply
    // itself is good, so only the logout can be the cause of the failure.
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray{QJsonObject{{"id", "n1"}}}}}}, {"delay_ms", 300}});
    std::optional<APIResult<API::FileListResp>> out;
    auto task = store(api->fileList(true), out);
    // Logging out before the server has the request would test a different path, so the test waits
    // for its arrival first.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_list").size() == 1; }));
    app.logoutNow();
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error().textForm(), "aborted");
    EXPECT_EQ(lines("[API] file_list 失敗：aborted"), 1);
    // Storing the late list would show rows of the old session to whoever signs in next.
    EXPECT_FALSE(api->cachedFullList().has_value());
    EXPECT_TRUE(app.danger.isEmpty());
    EXPECT_EQ(nearby.resets, 0);  // the dropped reply is not applied at all
}

TEST_F(PipelineTest, CancellationDuringTheFetchOrTheResendWait)
{
    pair();
    // During the fetch: network("cancelled"), no banner, no failure counted.
    peer().queue("file_list", {{"hold", true}});
    CancelToken cancel;
    std::optional<API::RequestOutcome> out;
    API::RequestOptions o;
    o.action = "file_list";
    // The options hold a copy of the token. It must share its state with the local one, because
    // the test cancels through the local one only.
    o.cancel = cancel;
    // The sending itself (the locked send around it would report aborted, its guard failing
    // on the cancelled task).
    auto t1 = store(api->request(o), out);
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_list").size() == 1; }));
    cancel.cancel();
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    EXPECT_EQ(out->error().kind, APIErr::Case::network);
    EXPECT_EQ(out->error().text, "cancelled");
    EXPECT_TRUE(app.danger.isEmpty());
    EXPECT_EQ(nearby.failures, 0);

    // During the wait before a resend: the loading indicator is still lowered.
    out.reset();
    CancelToken cancel2;
    // The first token stays cancelled, so reusing it would end the second request before it was
    // sent. The other options are kept.
    o.cancel = cancel2;
    peer().queue("file_list", sealedErr("server_error"));
    auto t2 = store(api->sendLocked(o), out);
    ASSERT_TRUE(mvtest::runUntil([&] { return lines("[API] 將在 500 ms 後自動重試") == 1; }))
        << logs.lines().join("\n").toStdString();
    // The request still counts as active during the wait before the resend. This is the state that
    // the cancellation has to undo.
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 1);
    cancel2.cancel();
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }));
    // The guard of the locked send fails after cancellation, so the caller sees aborted.
    EXPECT_EQ(out->error().textForm(), "aborted");
    mvtest::processEvents();
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    // One sending from each part. The cancelled wait must not be followed by a resend.
    EXPECT_EQ(peer().requestsFor("file_list").size(), 2);
}

// A server that does not answer: every action ends within one time-out from its start, counting
// the wait for the lock behind the unanswered one and the handshake, with the unreachable banner,
// and the server counts as unreachable at once.
TEST_F(PipelineTest, AnUnansweredActionEndsWithinOneTimeOutWhateverItWaitedFor)
{
    // Without a connection the clock check and the handshake share the action's one time-out.
    peer().queue("/clock", {{"hold", true}});
    std::optional<API::RequestOutcome> unpaired;
    API::RequestOptions c;
    c.action = "file_list";
    c.quiet = true;
    auto t0 = store(api->sendLocked(c), unpaired);
    ASSERT_TRUE(mvtest::runUntil([&] { return !peer().requestsFor("/clock").isEmpty(); }));
    // One full time-out of 60 seconds passes while the clock reply is held back. If the clock
    // check and the handshake had time-outs of their own, the action would still be waiting.
    clock->advance(60'000);
    ASSERT_TRUE(mvtest::runUntil([&] { return unpaired.has_value(); }));
    EXPECT_EQ(unpaired->error().text, "The request timed out.");
    EXPECT_TRUE(peer().requestsFor("/handshake").isEmpty());
    EXPECT_EQ(connection.unanswered, 1);
    EXPECT_EQ(nearby.failures, 1);
    // Both counters start again at zero, so the totals checked below belong to the paired part
    // alone.
    connection.unanswered = nearby.failures = 0;
    app.danger.clear();

    pair();
    peer().queue("file_list", {{"hold", true}});
    peer().queue("file_add", {{"hold", true}});
    std::optional<API::RequestOutcome> first, second;
    API::RequestOptions a;
    a.action = "file_list";
    API::RequestOptions b;
    b.action = "file_add";
    auto t1 = store(api->sendLocked(a), first);
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_list").size() == 1; }));
    // The second action starts 20 seconds after the first. Counted from the start of the first,
    // their limits fall at 60 and 80 seconds.
    clock->advance(20'000);
    auto t2 = store(api->sendLocked(b), second);  // queues behind the unanswered one
    // Brings the time to 59,999 ms, one millisecond before the first limit, where both must still
    // be waiting.
    clock->advance(39'999);
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_FALSE(first.has_value());
    EXPECT_FALSE(second.has_value());
    clock->advance(1);
    ASSERT_TRUE(mvtest::runUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->error().kind, APIErr::Case::network);
    EXPECT_EQ(first->error().text, "The request timed out.");
    EXPECT_EQ(connection.unanswered, 1) << "unreachable as soon as the request timed out";
    EXPECT_EQ(app.danger, QStringList{"Unable to reach server. Please check your internet connection."});

    // The queued action has had 40 of its 60 seconds: it ends 20 seconds later, not a whole
    // time-out after it got the lock.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().requestsFor("file_add").size() == 1; }));
    // The time is now 60,000 ms, so this leads to 79,999, just before the second limit. A time-out
    // counted from getting the lock would end only at 120,000.
    clock->advance(19'999);
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_FALSE(second.has_value());
    clock->advance(1);
    ASSERT_TRUE(mvtest::runUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->error().text, "The request timed out.");
    EXPECT_EQ(connection.unanswered, 2);
    EXPECT_EQ(nearby.failures, 2);
    mvtest::processEvents();
    // A time-out has to release the lock as well, otherwise the actions after it would wait
    // forever.
    EXPECT_FALSE(api->requestLock().isLocked());
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);

}

TEST_F(PipelineTest, ActionsQueueOnTheLockInArrivalOrder)
{
    pair();
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray()}}}, {"delay_ms", 300}});
    std::optional<API::RequestOutcome> first, second;
    API::RequestOptions a;
    a.action = "file_list";
    API::RequestOptions b;
    b.action = "ping";
    // Watch the moment the second action's line is written.
    bool pingLogged = false, pingBeforeFirstDone = false;
    SystemLog::setCapture([&](const SystemLogRecord& r) {
        if (r.full.endsWith(QStringLiteral("[API] 📡 ping"))) {
            pingLogged = true;
            pingBeforeFirstDone = !first.has_value();
        }
    });
    auto t1 = store(api->sendLocked(a), first);
    auto t2 = store(api->sendLocked(b), second);
    // Both calls have already run up to their first wait: the first holds the lock and the second
    // is its only waiter.
    EXPECT_EQ(api->requestLock().waiterCount(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return second.has_value(); }));
    SystemLog::setCapture({});
    EXPECT_TRUE(first->ok());
    EXPECT_TRUE(second->ok());
    EXPECT_TRUE(pingLogged);
    // The ping may write its line only once the first result is there, although the first reply
    // takes 300 ms. That shows that the lock covers the whole request, not just its sending.
    EXPECT_FALSE(pingBeforeFirstDone);
    EXPECT_FALSE(api->requestLock().isLocked());
}

TEST_F(PipelineTest, UnreachableServerCountsOneFailure)
{
    pair();
    const auto saved = ServerConfig::endpoint(ServerConfig::Env::prod);
    ServerEndpoint dead = saved;
    // A loopback address with a port where no server is expected, so the connection fails at once
    // and does not run into the time-out.
    dead.baseUrl = "http://127.0.0.1:1/v3";
    ServerConfig::setOverride(ServerConfig::Env::prod, dead);
    const auto out = send("file_list");
    // The override applies to the whole process, so it is put back straight after the request.
    // Later tests would otherwise also talk to the dead address.
    ServerConfig::setOverride(ServerConfig::Env::prod, saved);
    EXPECT_EQ(out.error().kind, APIErr::Case::network);
    // The text comes from the network layer and may differ between systems, so it only has to be
    // present.
    EXPECT_FALSE(out.error().text.isEmpty());
    EXPECT_EQ(nearby.failures, 1);
    EXPECT_EQ(app.danger, QStringList{"Unable to reach server. Please check your internet connection."});
}

TEST_F(PipelineTest, AGuardThatIsAlreadyFalseSendsNothing)
{
    API::RequestOptions o;
    o.action = "file_list";
    // The client is not paired here, so a request that got past the guard would begin with the
    // clock check. The empty request list below therefore proves that the guard is tested before
    // any traffic.
    const auto out = run(api->sendLocked(o, [] { return false; }));
    EXPECT_EQ(out->error().textForm(), "aborted");
    EXPECT_EQ(lines("[API] 📡 file_list"), 0);
    EXPECT_EQ(LoadingMgr::shared().activeReqs(), 0);
    EXPECT_TRUE(peer().requests().isEmpty());
}

}  // namespace
