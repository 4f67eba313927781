/*
 * Checks that a coroutine lock passes from its holder straight to the next waiter in arrival
 * order, without a free moment in between. Coroutines record their name on acquiring and then poll
 * a flag under a virtual clock, so the test decides when each lets go.
 */
#include "Net/AsyncLock.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

using namespace nettest;

namespace {

// Lock, trace and flag are references and must outlive the coroutine; the name is copied because
// it has to survive suspension.
QCoro::Task<void> holder(AsyncLock& lock, QStringList& trace, QString name, bool& release)
{
    co_await lock.acquire();
    trace << name;
    // Hold until told to let go.
    while (!release) co_await sleepFor(10);
    lock.release();
}

TEST(AsyncLockTest, HandsOverInArrivalOrderWithoutFreeingInBetween)
{
    mvtest::VirtualClockScope clock;
    AsyncLock lock;
    QStringList trace;
    bool ra = false, rb = false, rc = false;
    auto a = holder(lock, trace, "A", ra);
    EXPECT_EQ(trace, QStringList{"A"});  // a free lock is taken without suspending
    auto b = holder(lock, trace, "B", rb);
    auto c = holder(lock, trace, "C", rc);
    EXPECT_EQ(lock.waiterCount(), 2);

    ra = true;
    clock->advance(10);
    mvtest::processEvents();
    EXPECT_EQ(trace, QStringList({"A", "B"}));
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(lock.waiterCount(), 1);

    // A newcomer right after a hand-over queues behind the remaining waiter.
    bool rd = true;
    // The flag is already true, so D releases without sleeping once it gets the lock.
    auto d = holder(lock, trace, "D", rd);
    EXPECT_EQ(lock.waiterCount(), 2);

    rb = true;
    clock->advance(10);
    mvtest::processEvents();
    EXPECT_EQ(trace, QStringList({"A", "B", "C"}));
    rc = true;
    for (int i = 0; i < 3; ++i) {
        clock->advance(10);
        mvtest::processEvents();
    }
    EXPECT_EQ(trace, QStringList({"A", "B", "C", "D"}));
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(lock.waiterCount(), 0);
}

TEST(AsyncLockTest, ReleaseOnAFreeLockLeavesItFree)
{
    AsyncLock lock;
    lock.release();
    EXPECT_FALSE(lock.isLocked());
}

}  // namespace
