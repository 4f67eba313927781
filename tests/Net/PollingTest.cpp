// Reachability polling against the stand-in server: the sealed probe of an access point, the
// plain "/ping" probe without a token, going offline and coming back. Virtual time only.

#include "WsTestSupport.h"

using namespace nettest;

namespace {

class PollingTest : public WsFixture {
public:
    int sealedProbes() { return int(peer().requestsFor(QStringLiteral("ping")).size()); }
    int plainProbes() { return int(peer().requestsFor(QStringLiteral("/ping")).size()); }
    // Runs the probe that falls due now and waits for it to end.
    void probeNow()
    {
        clock->runDue();
        ASSERT_TRUE(waitFor([&] { return !poller->isPinging(); }));
    }
};

TEST_F(PollingTest, SealedProbeEveryThirtySecondsWhileReachable)
{
    pair();
    poller->start(QStringLiteral("app.7"));
    EXPECT_TRUE(poller->isActive());
    probeNow();
    ASSERT_TRUE(waitFor([&] { return sealedProbes() == 1; }));
    EXPECT_FALSE(poller->isOffline());

    // A second start changes neither the token nor the schedule.
    poller->start(QStringLiteral("app.9"));
    EXPECT_EQ(poller->currToken(), std::optional<QString>(QStringLiteral("app.7")));
    clock->advance(29'999);
    mvtest::processEvents();
    EXPECT_EQ(sealedProbes(), 1);
    clock->advance(1);
    ASSERT_TRUE(waitFor([&] { return sealedProbes() == 2 && !poller->isPinging(); }));
    EXPECT_FALSE(poller->isOffline());
}

TEST_F(PollingTest, SealedProbeAnswersOtherThanPongGoOffline)
{
    const QJsonObject answers[] = {{{"sealed", QJsonObject{{"data", "PONG"}}}},
                                   {{"sealed", QJsonObject{{"_res", "ok"}}}},
                                   {{"status", 500}, {"text", "down"}}};
    pair();
    for (const QJsonObject& a : answers) {
        SCOPED_TRACE(QJsonDocument(a).toJson().toStdString());
        logs.clear();
        peer().queue(QStringLiteral("ping"), a);
        poller->start(QStringLiteral("app.7"));
        probeNow();
        EXPECT_TRUE(poller->isOffline());
        EXPECT_EQ(lines(QStringLiteral("[HTTP] KPS ping failed → offline (離線優先，不登出)")), 1);
        EXPECT_EQ(lines(QStringLiteral("[HTTP] 已標記離線並停止 ping")), 1);
        EXPECT_TRUE(app.logouts.isEmpty());
        EXPECT_TRUE(app.allBanners().isEmpty());
        // Offline: nothing probes any more.
        const int before = sealedProbes();
        clock->advance(90'000);
        mvtest::processEvents();
        EXPECT_EQ(sealedProbes(), before);
        poller->stop();
        EXPECT_FALSE(poller->isOffline());
        EXPECT_FALSE(poller->isActive());
    }
}

TEST_F(PollingTest, MarkOnlineResumesProbingOnlyWhenOffline)
{
    pair();
    poller->start(QStringLiteral("app.7"));
    probeNow();
    const qint64 gen = poller->pingGeneration();
    EXPECT_FALSE(poller->markOnline());
    EXPECT_EQ(poller->pingGeneration(), gen);

    poller->goOffline();
    EXPECT_TRUE(poller->markOnline());
    EXPECT_FALSE(poller->isOffline());
    EXPECT_EQ(lines(QStringLiteral("[HTTP] 離線期間請求已成功")), 1);
    const int before = sealedProbes();
    probeNow();  // probing again at once
    ASSERT_TRUE(waitFor([&] { return sealedProbes() == before + 1; }));

    // Without a token the answer is false, but the flag still clears.
    poller->stop();
    poller->start(std::nullopt);
    poller->goOffline();
    EXPECT_FALSE(poller->markOnline());
    EXPECT_FALSE(poller->isOffline());
}

TEST_F(PollingTest, LateSealedProbeOfAnEarlierPeriodDoesNotGoOffline)
{
    pair();
    // The first probe's failure arrives only after the poller was stopped and started again.
    peer().queue(QStringLiteral("ping"), {{"sealed", QJsonObject{{"data", "nope"}}}, {"delay_ms", 300}});
    poller->start(QStringLiteral("app.7"));
    clock->runDue();
    ASSERT_TRUE(poller->isPinging());
    poller->stop();
    poller->start(QStringLiteral("app.7"));
    mvtest::runUntil([] { return false; }, 600);
    EXPECT_FALSE(poller->isOffline());
    EXPECT_EQ(lines(QStringLiteral("[HTTP] KPS ping failed → offline (離線優先，不登出)")), 0);
}

struct PlainCase {
    QJsonObject answer;
    bool offline;
    const char* logLine;  // nullptr: none expected
};

TEST_F(PollingTest, PlainProbeWithoutToken)
{
    const std::vector<PlainCase> cases = {
        {{{"text", "pong and more"}}, false, nullptr},
        {{{"text", "pon"}}, true, "[HTTP] Ping 回應格式無效"},
        {{{"text", "PONG"}}, true, "[HTTP] Ping 回應格式無效"},
        {{{"status", 204}}, true, "[HTTP] Ping 狀態碼：204"},
        {{{"status", 503}, {"text", "pong"}}, true, "[HTTP] Ping 狀態碼：503"},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.answer).toJson().toStdString());
        logs.clear();
        peer().queue(QStringLiteral("/ping"), c.answer);
        poller->start(std::nullopt);
        probeNow();
        EXPECT_EQ(poller->isOffline(), c.offline);
        if (c.logLine) {
            EXPECT_EQ(lines(QString::fromUtf8(c.logLine)), 1) << logs.lines().join(u'\n').toStdString();
        }
        poller->stop();
    }
    EXPECT_EQ(plainProbes(), int(cases.size()));
    EXPECT_EQ(sealedProbes(), 0);
}

TEST_F(PollingTest, PlainProbeTransportFailureGoesOffline)
{
    // Every probe of the period is held unanswered; the first one times out after 60 s.
    peer().queue(QStringLiteral("/ping"), {{"hold", true}}, 3);
    poller->start(std::nullopt);
    clock->runDue();
    ASSERT_TRUE(waitFor([&] { return plainProbes() == 1; }));
    clock->advance(HttpPollingMgr::simplePingTimeoutMs);
    ASSERT_TRUE(waitFor([&] { return poller->isOffline(); }));
    bool logged = false;
    for (const QString& l : logs.lines()) logged = logged || l.contains(QStringLiteral("[HTTP] Simple Ping 失敗："));
    EXPECT_TRUE(logged) << logs.lines().join(u'\n').toStdString();
    EXPECT_TRUE(app.allBanners().isEmpty());
}

}  // namespace
