/*
 * Tests the banner queue and the loading counter, both shared objects that keep their state
 * between tests. Posting a banner logs it at once and queues it for a later turn of the GUI
 * thread, whereas show() adds it directly. Each banner has a timer on the virtual clock, and a
 * banner that leaves early must take its timer with it, which the tests check through the pending
 * count. The fixture empties the queue before and after each of its tests.
 */
#include "Platform/AppLogger.h"
#include "Platform/LoadingMgr.h"
#include "Platform/MsgBannerCenter.h"

#include "TestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

class MsgBannerCenterTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        // Banners still queued by a post have to arrive before the loop dismisses them; otherwise
        // they would appear in the middle of the next test.
        mvtest::processEvents();
        auto& c = MsgBannerCenter::shared();
        while (!c.messages().isEmpty()) c.dismiss(c.messages().first().id);
    }
    static QStringList texts()
    {
        QStringList out;
        for (const auto& m : MsgBannerCenter::shared().messages()) out << m.message;
        return out;
    }
    // As a member, the virtual clock is in place before SetUp and still there in TearDown, so
    // timers are started and cancelled on the same clock.
    mvtest::VirtualClockScope clock;
};

TEST_F(MsgBannerCenterTest, EachStyleLogsAtItsLevelAndIsQueuedLater)
{
    struct Case {
        MsgBannerStyle style;
        SystemLogType osType;
        LogLevel appLevel;
        QString osText;
    };
    const QList<Case> cases = {
        {MsgBannerStyle::danger, SystemLogType::error, LogLevel::error, "[UI] Boom"},
        {MsgBannerStyle::warning, SystemLogType::defaultType, LogLevel::warning, "[UI] Boom"},
        {MsgBannerStyle::info, SystemLogType::info, LogLevel::info, "[UI] Boom"},
        {MsgBannerStyle::success, SystemLogType::info, LogLevel::success, "✅ [UI] Boom"},
    };
    for (const auto& c : cases) {
        // Each round starts with an empty queue, because the checks below expect exactly one
        // banner.
        clear();
        mvtest::LogCapture logs;
        postBanner(c.style, QStringLiteral("Boom"));
        // The caller never waits for the queue: the banner appears on a later turn.
        EXPECT_TRUE(MsgBannerCenter::shared().messages().isEmpty());
        ASSERT_EQ(logs.records().size(), 1);
        EXPECT_TRUE(logs.records().first().full.endsWith("] " + c.osText)) << logs.records().first().full.toStdString();
        EXPECT_EQ(logs.records().first().type, c.osType);
        mvtest::processEvents();
        ASSERT_EQ(MsgBannerCenter::shared().messages().size(), 1);
        EXPECT_EQ(MsgBannerCenter::shared().messages().first().message, QStringLiteral("Boom"));
        EXPECT_EQ(MsgBannerCenter::shared().messages().first().style, c.style);
        const auto& recent = AppLogger::shared().recentLogs();
        ASSERT_FALSE(recent.isEmpty());
        // The recent list is not cleared between rounds, so the newest entry is the one to look
        // at. It carries the message without the success mark that the system log shows.
        EXPECT_EQ(recent.last().msg, QStringLiteral("[UI] Boom"));
        EXPECT_EQ(recent.last().level, c.appLevel);
    }
}

TEST_F(MsgBannerCenterTest, SameTextAndStyleShowsOnceButAnotherStyleIsANewBanner)
{
    auto& c = MsgBannerCenter::shared();
    // Text and style together decide what counts as a repeat: the second call adds nothing, the
    // third adds a banner because its style differs.
    c.show("Server error.", MsgBannerStyle::warning);
    c.show("Server error.", MsgBannerStyle::warning);
    c.show("Server error.", MsgBannerStyle::danger);
    ASSERT_EQ(c.messages().size(), 2);
    EXPECT_EQ(c.messages()[0].style, MsgBannerStyle::warning);
    EXPECT_EQ(c.messages()[1].style, MsgBannerStyle::danger);
}

TEST_F(MsgBannerCenterTest, AFourthBannerPushesOutTheOldestAndItsTimer)
{
    auto& c = MsgBannerCenter::shared();
    // Posts fall at 0, 1000, 2000 and 3000 ms. The fourth pushes out "a" at 3000, before its own
    // time of 3500, and the loop ends at 4000. "b" is then due at 1000 + 3500 = 4500.
    for (const char* t : {"a", "b", "c", "d"}) {
        c.show(t, MsgBannerStyle::info);
        clock->advance(1000);
    }
    EXPECT_EQ(texts(), QStringList({"b", "c", "d"}));
    // "a" was pushed out early; its timer must not remove anything else when it would fire.
    EXPECT_EQ(clock->pendingCount(), 3);
    clock->advance(500);  // "b" was posted 3.5 s ago
    EXPECT_EQ(texts(), QStringList({"c", "d"}));
}

TEST_F(MsgBannerCenterTest, BannersLeaveExactlyThreeAndAHalfSecondsAfterPosting)
{
    auto& c = MsgBannerCenter::shared();
    c.show("first", MsgBannerStyle::info);
    clock->advance(1000);
    c.show("second", MsgBannerStyle::info);
    // The clock stands at 3499, one millisecond before "first" is due. "second" was posted at 1000
    // and follows at 4500.
    clock->advance(2499);
    EXPECT_EQ(texts(), QStringList({"first", "second"}));
    clock->advance(1);
    EXPECT_EQ(texts(), QStringList({"second"}));
    clock->advance(1000);
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_EQ(clock->pendingCount(), 0);
}

TEST_F(MsgBannerCenterTest, DismissByClickCancelsTheTimerAndUnknownIdsChangeNothing)
{
    auto& c = MsgBannerCenter::shared();
    c.show("x", MsgBannerStyle::info);
    c.show("y", MsgBannerStyle::info);
    c.dismiss(QUuid::createUuid());
    EXPECT_EQ(texts(), QStringList({"x", "y"}));
    // The id is read from the list at the moment of the call, since ids are created when a banner
    // is shown.
    c.dismiss(c.messages().first().id);
    EXPECT_EQ(texts(), QStringList({"y"}));
    // Two timers were running and the dismissed banner's is gone, so the one left belongs to "y".
    EXPECT_EQ(clock->pendingCount(), 1);
}

TEST_F(MsgBannerCenterTest, BannersFromAnotherThreadArriveOnTheGuiThread)
{
    QThread* worker = QThread::create([] { postBanner(MsgBannerStyle::danger, QStringLiteral("from worker")); });
    worker->start();
    // The post has been made by the time wait returns, but the banner still needs the events
    // processed below to reach the queue.
    worker->wait();
    delete worker;
    mvtest::processEvents();
    EXPECT_EQ(texts(), QStringList({"from worker"}));
}

TEST(LoadingMgrTest, CountsRequestsAndNeverGoesBelowZero)
{
    auto& m = LoadingMgr::shared();
    // The counter is shared by the whole process, so the test sets its own starting point.
    m.reset();
    m.begin();
    m.begin();
    EXPECT_TRUE(m.isLoading());
    EXPECT_EQ(m.activeReqs(), 2);
    // Two requests were begun, so one end leaves the state loading, and the second brings it to 0.
    m.end();
    EXPECT_TRUE(m.isLoading());
    EXPECT_EQ(m.activeReqs(), 1);
    m.end();
    EXPECT_FALSE(m.isLoading());
    m.end();  // an unmatched end leaves the counter at 0
    EXPECT_EQ(m.activeReqs(), 0);
    EXPECT_FALSE(m.isLoading());
}

}  // namespace
