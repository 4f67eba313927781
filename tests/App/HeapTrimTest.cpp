// The memory a large list load freed goes back to the system once the loads have settled, on
// the injected clock.

#include "App/HeapTrimAfterLoad.h"
#include "Platform/Clock.h"
#include "Platform/HeapTrim.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class HeapTrimTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setShared(&clock); }
    void TearDown() override { Clock::setShared(nullptr); }

    VirtualClock clock;
    int trims = 0;
};

}  // namespace

TEST_F(HeapTrimTest, OneTrimAfterTheLastLargeLoadSettles)
{
    HeapTrimAfterLoad trim([this] { ++trims; });

    // A small vault is left alone.
    trim.loadEnded(HeapTrimAfterLoad::largeListCount - 1);
    clock.advance(10 * HeapTrimAfterLoad::settleMs);
    EXPECT_EQ(trims, 0);

    // Two loads ending close together (passwords, then notes): one trim, counted from the last.
    trim.loadEnded(10'000);
    clock.advance(HeapTrimAfterLoad::settleMs / 2);
    trim.loadEnded(HeapTrimAfterLoad::largeListCount);
    clock.advance(HeapTrimAfterLoad::settleMs - 1);
    EXPECT_EQ(trims, 0);
    clock.advance(1);
    EXPECT_EQ(trims, 1);
    clock.advance(10 * HeapTrimAfterLoad::settleMs);
    EXPECT_EQ(trims, 1);

    // A later reload trims again.
    trim.loadEnded(10'000);
    clock.advance(HeapTrimAfterLoad::settleMs);
    EXPECT_EQ(trims, 2);
}

TEST_F(HeapTrimTest, NothingRunsAfterTheOwnerIsGone)
{
    {
        auto trim = std::make_unique<HeapTrimAfterLoad>([this] { ++trims; });
        trim->loadEnded(10'000);
    }
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(10 * HeapTrimAfterLoad::settleMs);
    EXPECT_EQ(trims, 0);

    // The real call is safe to make at any time, here on a heap with work of its own.
    auto blocks = std::make_unique<std::unique_ptr<char[]>[]>(1000);
    for (int i = 0; i < 1000; ++i) blocks[i] = std::make_unique<char[]>(4096);
    blocks.reset();
#if defined(__GLIBC__)
    EXPECT_TRUE(returnFreedHeapMemory());
#else
    EXPECT_FALSE(returnFreedHeapMemory());
#endif
}
