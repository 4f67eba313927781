// The WebSocket connection against the stand-in server: the signed URL, reconnecting with
// back-off, the busy server's "Retry-After", credential refusals, keep-alive and hand-over to
// reachability polling. Every delay runs on the virtual clock.

#include "WsTestSupport.h"

using namespace nettest;

namespace {

class WsMgrTest : public WsFixture {};

const QString kBusyBanner = QStringLiteral("Server is busy. Reconnecting automatically.");

TEST_F(WsMgrTest, SignedUrlCarriesTokenAndTimeUnderTheDeviceKey)
{
    // Seconds, not milliseconds: the same number reappears as the last part of the signed message.
    const qint64 now = 1'700'000'123;
    const auto url = WsMgr::signedUrl(QStringLiteral("ws://127.0.0.1:1/v3/ws"), QStringLiteral("app.7"), now);
    ASSERT_TRUE(url);
    const QString text = url->toString(QUrl::FullyEncoded);
    ASSERT_TRUE(text.startsWith(QLatin1String("ws://127.0.0.1:1/v3/ws?sig="))) << text.toStdString();
    const QString sig = text.mid(text.indexOf(QLatin1String("?sig=")) + 5);
    // These are the characters that set standard Base64 apart from the unpadded URL alphabet; none
    // may appear in the query value.
    EXPECT_FALSE(sig.contains(u'+') || sig.contains(u'/') || sig.contains(u'='));

    // Opened with the device's public key, the signed message is the token, a dot and the time.
    const QByteArray sm = QByteArray::fromBase64(sig.toLatin1(), QByteArray::Base64UrlEncoding);
    // The combined form is the 64-byte signature followed by the message, so the 16-character
    // message makes 80 signed bytes. A buffer of the signed size is therefore large enough, and
    // len tells how much of it to keep.
    QByteArray msg(sm.size(), '\0');
    unsigned long long len = 0;
    ASSERT_EQ(crypto_sign_open(reinterpret_cast<unsigned char*>(msg.data()), &len,
                               reinterpret_cast<const unsigned char*>(sm.constData()), quint64(sm.size()),
                               reinterpret_cast<const unsigned char*>(keys.m_signPk->constData())),
              0);
    msg.resize(int(len));
    EXPECT_EQ(msg, QByteArray("app.7.1700000123"));
}

TEST_F(WsMgrTest, ConnectsWithTheSignedUrlAndNeverLogsIt)
{
    connectApp();
    const QJsonArray upgrades = wsLog("upgrades");
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("app.7"));
    EXPECT_EQ(upgrades[0].toObject().value(QStringLiteral("result")).toString(), QStringLiteral("accepted"));
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] ✅ 連線成功")), 1);
    EXPECT_EQ(ws->reconnectAttempts(), 0);
    // Scans every line logged since SetUp, so a signed URL written at any step of connecting fails
    // the test.
    for (const QString& l : logs.lines()) EXPECT_FALSE(l.contains(QLatin1String("sig="))) << l.toStdString();

    // A second connect while connected changes nothing.
    ws->connect(true);
    mvtest::processEvents();
    EXPECT_EQ(upgradeCount(), 1);
}

TEST_F(WsMgrTest, DeviceOfTheHandshakeOpensTheSocket)
{
    // Registered by the stand-in's handshake, not by its control endpoint.
    const auto ok = run(api->handshake(QStringLiteral("Mirvanta for macOS")));
    ASSERT_TRUE(ok && *ok);
    // The id is dereferenced below, so the test stops here if the handshake left it empty.
    ASSERT_TRUE(keys.m_numericId);
    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    EXPECT_EQ(wsLog("upgrades")[0].toObject().value(QStringLiteral("id")).toString(),
              QStringLiteral("tmp.") + *keys.m_numericId);
}

TEST_F(WsMgrTest, WithoutIdentityNothingOpens)
{
    // Without an identity the foreground path stays silent, while an explicit connect logs the
    // missing token once. The empty-log check has to come before connect writes that line.
    ws->reconnectOnForeground();
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_TRUE(logs.lines().isEmpty());
    ws->connect(true);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 無 token，無法連線")), 1);
}

TEST_F(WsMgrTest, SigningFailureCountsAsALostConnection)
{
    pair();
    // Makes FakeWsKeys::signCombined return nullopt, so the failure shows within connect() itself
    // and needs no wait. It takes the same back-off path as a dropped socket, with the first retry
    // after 5 s.
    wsKeys.failSigning = true;
    ws->connect(true);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 簽章失敗")), 1);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 5 秒後重連 (第 1 次)")), 1);
}

TEST_F(WsMgrTest, BackoffDoublesToSixtySeconds)
{
    connectApp();
    dropFromServer();
    // Every reopening is refused, so the count keeps growing.
    wsControl({{"cmd", "refuse"}, {"status", 500}, {"times", 10}});
    // The wait doubles through 5, 10, 20 and 40; the next would be 80 but is held at 60. Ten
    // refusals outlast the six reopenings, so no success resets the count midway.
    const qint64 delays[] = {5, 10, 20, 40, 60, 60};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines(QStringLiteral("🚀 [WS] %1 秒後重連 (第 %2 次)").arg(delays[i]).arg(i + 1)), 1);
        expectReopenAfter(delays[i] * 1000);
        // The refusal arrives in real time. The next delay is scheduled and logged only once the
        // state is back to disconnected, and the next round checks that line.
        ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::disconnected; }));
    }
    EXPECT_TRUE(ws->reloadOnNextConnect());
}

TEST_F(WsMgrTest, ReopenedConnectionResetsBackoffAndPostsReconnected)
{
    connectApp();
    dropFromServer();
    EXPECT_TRUE(ws->reloadOnNextConnect());
    // SetUp switched this off. It is turned on before the reopening because the test waits for the
    // wsReconnected notification, not just for the connected state.
    wsControl({{"cmd", "set"}, {"auto_connected", true}});
    expectReopenAfter(5'000);
    ASSERT_TRUE(waitFor([&] { return notes.names().contains(QStringLiteral("WsMgr.wsReconnected")); }));
    EXPECT_EQ(ws->reconnectAttempts(), 0);
    EXPECT_FALSE(ws->reloadOnNextConnect());
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 重連成功，通知補拉 file_list")), 1);
    // The next drop starts from 5 s again.
    dropFromServer();
    // Two, since the log still holds the line of the first drop. Had the count not been reset,
    // this drop would have logged 10 seconds and attempt 2.
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 5 秒後重連 (第 1 次)")), 2);
}

// The refused upgrade is read twice (QWebSocket, then our own read of its headers), so the
// stand-in refuses two upgrades in a row.
struct BusyCase {
    const char* name;
    const char* retryAfter;  // nullptr: no header
    // The header value held between 1 and 60, or 1 when it is absent or not a whole number.
    qint64 minWait;          // seconds in the log line
    // The larger of minWait and the usual first back-off of 5: "+7" gives 7, while "0" gives a
    // minimum of 1 and so a delay of 5.
    qint64 firstDelay;       // seconds until the reopening
};

class WsBusyTest : public WsFixture, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(WsBusyTest, RetryAfterOfA503RaisesTheFirstDelay)
{
    const BusyCase c = GetParam();
    pair();
    QJsonObject refuse{{"cmd", "refuse"}, {"status", 503}, {"times", 2}};
    // A null pointer leaves the field out, whereas an empty string is still passed on; the Missing
    // and Empty cases depend on that difference.
    if (c.retryAfter) refuse.insert(QStringLiteral("retry_after"), QLatin1String(c.retryAfter));
    wsControl(refuse);
    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::disconnected; }));
    EXPECT_EQ(lines(QStringLiteral("[WS] try_later_auto：伺服器暫時過載，最少等待 %1.0 秒").arg(c.minWait)), 1)
        << logs.lines().join(u'\n').toStdString();
    EXPECT_EQ(app.warning, QStringList{kBusyBanner});
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] %1 秒後重連 (第 1 次)").arg(c.firstDelay)), 1);
    EXPECT_EQ(upgradeCount(), 2);
    expectReopenAfter(c.firstDelay * 1000);
    // Both refusals are used up by now, so the third upgrade is accepted.
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
}

// The last argument names each case after its name field. GoogleTest needs such names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(RetryAfter, WsBusyTest,
                         ::testing::Values(BusyCase{"Over60", "90", 60, 60}, BusyCase{"Thirty", "30", 30, 30},
                                           BusyCase{"Signed", "+7", 7, 7}, BusyCase{"Garbage", "garbage", 1, 5},
                                           BusyCase{"Zero", "0", 1, 5}, BusyCase{"Negative", "-3", 1, 5},
                                           BusyCase{"Empty", "", 1, 5}, BusyCase{"Missing", nullptr, 1, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsMgrTest, OtherRefusalsAreNotBusy)
{
    pair();
    // Asks for the same 90 s as the Over60 case, so only the status differs: with 500 the header
    // is ignored and the first delay stays 5 s.
    wsControl({{"cmd", "refuse"}, {"status", 500}, {"retry_after", "90"}});
    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::disconnected; }));
    EXPECT_TRUE(app.warning.isEmpty());
    EXPECT_EQ(upgradeCount(), 1);  // no second read
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 5 秒後重連 (第 1 次)")), 1);
}

TEST_F(WsMgrTest, UnansweredUpgradeTimesOutAfterFifteenSeconds)
{
    pair();
    wsControl({{"cmd", "refuse"}, {"status", 0}});
    ws->connect(true);
    // The upgrade must reach the server before time moves. This wait uses no virtual time, so the
    // limit still counts in full from connect: pending at 14,999 ms, given up one millisecond
    // later.
    ASSERT_TRUE(waitFor([&] { return upgradeCount() == 1; }));
    clock->advance(14'999);
    EXPECT_EQ(ws->state(), WsState::connecting);
    clock->advance(1);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 連線超時")), 1);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 5 秒後重連 (第 1 次)")), 1);
}

struct CredentialCase {
    const char* name;
    const char* code;
    // The wait before each of the three retries; 0 means the reopening is due at once.
    qint64 delaysMs[3];
};

class WsCredentialTest : public WsFixture, public ::testing::WithParamInterface<CredentialCase> {};

// Each refusal closes the socket and raises the count, which survives the successful reopening.
// The first three refusals earn a retry; the fourth ends reconnecting.
TEST_P(WsCredentialTest, RetriesThreeTimesThenStops)
{
    const CredentialCase c = GetParam();
    connectApp();
    const QJsonObject refusal{{"_res", "err"}, {"code", QLatin1String(c.code)}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // push() first waits until the server holds exactly one socket, so the refusal cannot land
        // on the connection closed in the previous round.
        push(QStringLiteral("unused"), refusal, QStringLiteral("plain"));
        ASSERT_TRUE(waitFor([&] { return ws->credentialErrAttempts() == i + 1; }));
        EXPECT_EQ(ws->state(), WsState::disconnected);
        // expectReopenAfter begins by advancing to one millisecond before the delay, which for 0
        // would be a step of -1. runDue fires the work already due instead.
        if (c.delaysMs[i] > 0) expectReopenAfter(c.delaysMs[i]);
        else clock->runDue();
        ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    }
    push(QStringLiteral("unused"), refusal, QStringLiteral("plain"));
    ASSERT_TRUE(waitFor([&] { return ws->credentialErrAttempts() == 4; }));
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] App credential 重連已達上限，停止自動重試")), 1);
    EXPECT_FALSE(ws->shouldReconnect());
    EXPECT_FALSE(poller->isActive());
    // Two minutes exceed the longest back-off of 60 s, so a reopening still scheduled would add to
    // the four upgrades: the first connection and three retries.
    clock->advance(120'000);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(upgradeCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(Codes, WsCredentialTest,
                         ::testing::Values(CredentialCase{"Pending", "app_credential_pending", {300, 600, 1200}},
                                           CredentialCase{"Stale", "app_credential_stale", {0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsMgrTest, OpenedPushResetsCredentialCount)
{
    connectApp();
    push(QStringLiteral("x"), {{"_res", "err"}, {"code", "app_credential_pending"}}, QStringLiteral("plain"));
    ASSERT_TRUE(waitFor([&] { return ws->credentialErrAttempts() == 1; }));
    expectReopenAfter(300);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    EXPECT_EQ(ws->credentialErrAttempts(), 1);  // reopening alone does not reset it
    // Pushed without the tamper argument, so the client receives a sealed message it can open, and
    // that is what clears the count.
    push(QStringLiteral("share_received"), {{"count", 2}});
    ASSERT_TRUE(waitFor([&] { return ws->credentialErrAttempts() == 0; }));
}

TEST_F(WsMgrTest, OtherUnsealedErrorsDoNotReconnect)
{
    connectApp();
    push(QStringLiteral("x"), {{"_res", "err"}, {"code", "sign_invalid"}}, QStringLiteral("plain"));
    // Waiting for this line proves the push was handled; otherwise the checks below could pass
    // before the message arrived.
    ASSERT_TRUE(waitFor([&] { return lines(QStringLiteral("[KPS] 未驗證身份錯誤，保留金鑰並交由 HTTP 確認")) == 1; }));
    EXPECT_EQ(ws->state(), WsState::connected);
    EXPECT_EQ(ws->credentialErrAttempts(), 0);
    EXPECT_TRUE(app.logouts.isEmpty());
}

TEST_F(WsMgrTest, CredentialReconnectCancelledWhenIdentityChanges)
{
    connectApp();
    ws->scheduleCredentialReconnectSec(1.0);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    // The reconnect was scheduled for app.7. When it fires the identity is app.8, so it must not
    // open a socket.
    keys.m_numericId = QStringLiteral("8");
    clock->advance(1'000);
    EXPECT_EQ(ws->state(), WsState::disconnected);
}

TEST_F(WsMgrTest, KeepAlivePingAndPongDeadline)
{
    connectApp();
    clock->advance(30'000);
    EXPECT_TRUE(ws->waitingForPong());
    EXPECT_TRUE(ws->isPinging());
    // The stand-in answers with {"_res": "ok"} under the action "ping".
    ASSERT_TRUE(waitFor([&] { return !ws->waitingForPong(); }));
    EXPECT_EQ(receivedActions(), QStringList{QStringLiteral("ping")});
    // The pong ends the waiting, but the pinging flag stays up for another 300 ms of virtual time.
    clock->advance(300);
    EXPECT_FALSE(ws->isPinging());
    // Moves to 40,300 ms after connecting, past the 40,000 at which an unanswered first ping would
    // have closed the socket. The pong must have cancelled that deadline.
    clock->advance(10'000);
    EXPECT_EQ(ws->state(), WsState::connected);

    // Without an answer the connection is given up 10 s after the ping.
    wsControl({{"cmd", "set"}, {"pong", "none"}});
    // 40,300 plus 19,700 makes 60,000 ms, when the second ping goes out. Its deadline is 70,000,
    // so the socket holds at 69,999 and closes on the next millisecond.
    clock->advance(19'700);
    ASSERT_TRUE(waitFor([&] { return receivedActions().size() == 2; }));
    clock->advance(9'999);
    EXPECT_EQ(ws->state(), WsState::connected);
    clock->advance(1);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] pong 超時")), 1);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 5 秒後重連 (第 1 次)")), 1);
}

TEST_F(WsMgrTest, PollingStartsForAccessPointsOnly)
{
    // A temporary identity: no polling.
    keys.m_idType = QStringLiteral("tmp");
    keys.m_numericId = QStringLiteral("1001");
    // Registered by hand, because pair() would make this an app identity.
    peer().control({{"cmd", "add_device"},
                    {"id", "tmp.1001"},
                    {"enc_pk", QString::fromLatin1(keys.m_encPk->toBase64())},
                    {"sign_pk", QString::fromLatin1(keys.m_signPk->toBase64())}});
    ws->connect(true);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    dropFromServer();
    EXPECT_FALSE(poller->isActive());
    // Cancels the reconnect scheduled by the drop, so it cannot interfere with the app connection
    // below.
    ws->disconnect();

    connectApp();
    dropFromServer();
    EXPECT_TRUE(poller->isActive());
    EXPECT_EQ(poller->currToken(), std::optional<QString>(QStringLiteral("app.7")));
    // The reopened socket ends polling.
    expectReopenAfter(5'000);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    EXPECT_FALSE(poller->isActive());
}

TEST_F(WsMgrTest, GoodHttpsReplyReopensAtOnceWhileOffline)
{
    connectApp();
    dropFromServer();
    poller->goOffline();
    EXPECT_TRUE(ws->isHttpOffline());
    // Any good sealed reply of the pipeline reports to the connection. Virtual time stands
    // still meanwhile, so the 5 s back-off cannot be what reopens the socket.
    API::RequestOptions o;
    o.action = QStringLiteral("ping");
    o.quiet = true;
    std::optional<API::RequestOutcome> out;
    // The result lands in out when the request finishes; out is declared before task, so it is
    // destroyed after it.
    auto task = store(api->sendLocked(std::move(o)), out);
    ASSERT_TRUE(waitFor([&] { return out.has_value(); }));
    ASSERT_TRUE(out->ok());
    EXPECT_FALSE(poller->isOffline());
    EXPECT_FALSE(poller->isActive());
    // Reopening started at once; on loopback it may already have finished.
    EXPECT_TRUE(ws->state() == WsState::connecting || ws->state() == WsState::connected);
    EXPECT_EQ(lines(QStringLiteral("[HTTP] 離線期間請求已成功")), 1);
}

TEST_F(WsMgrTest, DisconnectCancelsScheduledReconnectAndPolling)
{
    connectApp();
    dropFromServer();
    ASSERT_TRUE(poller->isActive());
    ws->disconnect();
    EXPECT_FALSE(poller->isActive());
    EXPECT_FALSE(poller->currToken());
    EXPECT_FALSE(ws->currToken());
    // The drop had scheduled a reopening after 5 s, and no back-off exceeds 60 s, so 61 s without
    // a second upgrade shows it was cancelled.
    clock->advance(61'000);
    EXPECT_EQ(ws->state(), WsState::disconnected);
    EXPECT_EQ(upgradeCount(), 1);
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 已斷開連線")), 1);
}

TEST_F(WsMgrTest, ForegroundReconnectOpensAtOnceAndResetsBackoff)
{
    connectApp();
    dropFromServer();
    ASSERT_EQ(ws->reconnectAttempts(), 1);
    // Replaces the 5 s wait: the state is connecting as soon as the call returns, with the clock
    // untouched.
    ws->reconnectOnForeground();
    EXPECT_EQ(ws->state(), WsState::connecting);
    EXPECT_EQ(ws->reconnectAttempts(), 0);
    EXPECT_TRUE(ws->reloadOnNextConnect());
    EXPECT_EQ(lines(QStringLiteral("🚀 [WS] 前景偵測到斷開，立即重連")), 1);
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::connected; }));
    // The back-off reconnect that was already scheduled finds the socket open and does nothing.
    clock->advance(5'000);
    mvtest::processEvents();
    EXPECT_EQ(upgradeCount(), 2);
}

TEST_F(WsMgrTest, OversizedMessageDropsTheConnection)
{
    connectApp();
    // The payload alone is exactly maxMessageBytes, so whatever is wrapped around it takes the
    // message past the limit. The connection must go before any handler posts a notification.
    const QByteArray big(int(WsMgr::maxMessageBytes), 'r');
    push(QStringLiteral("file_req_enc_data"), {{"status", "done"}},
         {}, QJsonArray{QStringLiteral("b64:") + QString::fromLatin1(big.toBase64())});
    ASSERT_TRUE(waitFor([&] { return ws->state() == WsState::disconnected; }, 15'000));
    EXPECT_TRUE(notes.notes.isEmpty());
}

TEST(WsUpgradeHead, StatusHeadersAndRetryAfter)
{
    // Header names match regardless of case, values lose surrounding spaces, and the text after
    // the blank line is not taken for a header.
    const auto head = parseUpgradeResponseHead(
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nretry-AFTER:  45 \r\n\r\nbody");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 503);
    EXPECT_EQ(head->header("Retry-After"), std::optional<QByteArray>("45"));
    // Rejected in turn: no blank line ending the head, a two-digit status, a protocol other than
    // HTTP, and a header line without a colon.
    for (const char* bad : {"HTTP/1.1 503", "HTTP/1.1 50 x\r\n\r\n", "ICY 200 OK\r\n\r\n",
                            "HTTP/1.1 503 Busy\r\nno colon here\r\n\r\n"})
        EXPECT_FALSE(parseUpgradeResponseHead(bad)) << bad;

    // Whole numbers are held to 1 to 60, even when they overflow 64 bits: twenty nines give 60,
    // and the same with a minus sign gives 1. Exponents, fractions, dates and empty text are not
    // whole numbers and give 1.
    const std::pair<const char*, qint64> waits[] = {{"45", 45},   {" 45 ", 45}, {"60", 60}, {"61", 60},
                                                    {"99999999999999999999", 60}, {"-99999999999999999999", 1},
                                                    {"1e3", 1},   {"4.5", 1},   {"", 1},    {"Wed, 21 Oct 2015", 1}};
    for (const auto& [text, wait] : waits) EXPECT_EQ(retryAfterMinWaitSec(QByteArray(text)), wait) << text;
    EXPECT_EQ(retryAfterMinWaitSec(std::nullopt), 1);

    // The status has to match as a complete number: 5031 begins with 503 but does not count as
    // busy.
    EXPECT_TRUE(isBusyUpgradeError(QStringLiteral("QWebSocketPrivate::processHandshake: Unhandled http status code: 503 (Service Unavailable).")));
    EXPECT_FALSE(isBusyUpgradeError(QStringLiteral("Unhandled http status code: 5031")));
    EXPECT_FALSE(isBusyUpgradeError(QStringLiteral("Connection refused")));
}

}  // namespace
