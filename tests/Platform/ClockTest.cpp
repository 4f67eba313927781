/*
 * Tests timed callbacks without real waiting: a virtual clock moves when a test advances it and
 * runs whatever falls due on the way. The repeating timer and the sleepFor coroutine are driven
 * through such a clock, the latter through the shared clock that the scope object replaces. The
 * last test alone uses the system clock, and so needs a running event loop.
 */
#include "Platform/Clock.h"
#include "TestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <vector>

TEST(VirtualClock, RunsCallbacksInDueOrderAtTheirOwnTime)
{
    VirtualClock clock(1000);
    std::vector<std::pair<int, qint64>> seen;
    clock.schedule(300, [&] { seen.push_back({3, clock.nowMs()}); });
    // Due at 1000 + 100 = 1100, this callback schedules another for 1150. Both lie within the
    // advance to 1299, while the 300 ms callback is due at 1300 and must wait for the extra
    // millisecond.
    clock.schedule(100, [&] {
        seen.push_back({1, clock.nowMs()});
        // Scheduled from a callback and still due within the same advance.
        clock.schedule(50, [&] { seen.push_back({2, clock.nowMs()}); });
    });
    const auto late = clock.schedule(500, [&] { seen.push_back({9, clock.nowMs()}); });
    clock.advance(299);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(1, qint64(1100)));
    EXPECT_EQ(seen[1], std::make_pair(2, qint64(1150)));
    EXPECT_EQ(clock.nowMs(), 1299);
    clock.cancel(late);
    clock.advance(1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2], std::make_pair(3, qint64(1300)));
    clock.advance(10'000);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(ClockTimer, RepeatsUntilStoppedAndOneShotEnds)
{
    VirtualClock clock;
    int ticks = 0;
    ClockTimer repeating(&clock);
    repeating.start(30'000, true, [&] { ++ticks; });
    // Ticks fall at 30, 60 and 90 seconds, so 95 seconds give three.
    clock.advance(95'000);
    EXPECT_EQ(ticks, 3);
    repeating.stop();
    clock.advance(60'000);
    EXPECT_EQ(ticks, 3);

    int once = 0;
    ClockTimer single(&clock);
    single.start(10, false, [&] { ++once; });
    EXPECT_TRUE(single.isActive());
    clock.advance(100);
    EXPECT_EQ(once, 1);
    EXPECT_FALSE(single.isActive());
}

namespace {
// Records whether the sleep ran its full length, together with the clock time at which the
// coroutine resumed.
QCoro::Task<void> sleeper(qint64 ms, CancelToken token, std::vector<std::pair<bool, qint64>>* out)
{
    const bool full = co_await sleepFor(ms, token);
    out->push_back({full, Clock::shared().nowMs()});
}
}  // namespace

TEST(SleepFor, ResumesOnVirtualTimeOrEarlyOnCancel)
{
    mvtest::VirtualClockScope vc(0);
    std::vector<std::pair<bool, qint64>> out;
    CancelToken a, b;
    auto t1 = sleeper(60'000, a, &out);
    auto t2 = sleeper(60'000, b, &out);
    vc->advance(59'999);
    EXPECT_TRUE(out.empty());
    b.cancel();
    // The entry is there without another advance or event turn, so cancel resumes the sleeper
    // before it returns.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::make_pair(false, qint64(59'999)));
    vc->advance(1);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], std::make_pair(true, qint64(60'000)));
    EXPECT_EQ(vc->pendingCount(), 0);

    // Already cancelled: does not suspend at all.
    auto t3 = sleeper(5, b, &out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FALSE(out[2].first);
}

TEST(SystemClock, FiresOnTheEventLoop)
{
    SystemClock clock;
    bool fired = false, cancelledFired = false;
    clock.schedule(5, [&] { fired = true; });
    clock.cancel(clock.schedule(1, [&] { cancelledFired = true; }));
    EXPECT_TRUE(mvtest::runUntil([&] { return fired; }, 2000));
    mvtest::processEvents();
    EXPECT_FALSE(cancelledFired);
}
