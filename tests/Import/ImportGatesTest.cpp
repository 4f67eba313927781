/*
 * Tests FifoGate, which lets one coroutine at a time hold a permit and queues the others in order
 * of arrival. The holder coroutines write their outcome to a shared log, and the tests compare its
 * order. A holder that logs "holds" ends without releasing, so the test itself calls release() to
 * pass the permit on, then processes events so that the next waiter can run. Other cases cover
 * cancellation before, during and after the wait, and a frame destroyed while it owns the permit.
 */
#include "Import/ImportErrors.h"
#include "Import/ImportGates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <coroutine>
#include <exception>

namespace {

// One participant: acquires, records what happened, and holds until told to release.
QCoro::Task<void> holder(FifoGate& gate, CancelToken token, QString name, QStringList* log)
{
    // Only the acquire is inside the try block. A caller cancelled there never got the permit, so
    // it must return without a release, which would give away someone else's.
    try {
        co_await gate.acquire(token);
    } catch (const ImportCancelled&) {
        log->append(name + QStringLiteral(" cancelled"));
        co_return;
    }
    // Every holder checks cancellation right after acquiring, and gives the permit back.
    if (token.isCancelled()) {
        log->append(name + QStringLiteral(" held-then-cancelled"));
        gate.release();
        co_return;
    }
    log->append(name + QStringLiteral(" holds"));
}

// A coroutine whose frame the test destroys while it is suspended.
struct Destroyable {
    // The body starts inside the call because the initial suspend does not wait, so holdForever
    // has already taken a free gate when it returns.
    struct promise_type {
        Destroyable get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
    // A bare handle without a destructor: the frame stays alive until the test calls destroy() on
    // it.
    std::coroutine_handle<promise_type> handle;
};

// Takes the free gate, then suspends for good while holding it.
Destroyable holdForever(FifoGate& gate, bool* holding)
{
    co_await gate.acquire();
    // The permit is a local of the coroutine and lives in its frame, so destroying the suspended
    // frame runs its destructor and gives the gate back.
    GatePermit permit(gate);
    *holding = true;
    co_await std::suspend_always{};
}

TEST(ImportGates, PermitOfADestroyedSuspendedHolderIsGivenBack)
{
    FifoGate gate;
    bool holding = false;
    Destroyable held = holdForever(gate, &holding);
    ASSERT_TRUE(holding);
    ASSERT_TRUE(gate.isBusy());

    QStringList log;
    // The default token is not cancelled, so this caller simply queues behind the held permit.
    holder(gate, {}, QStringLiteral("next"), &log);
    mvtest::processEvents();
    EXPECT_TRUE(log.isEmpty());

    held.handle.destroy();
    mvtest::processEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("next holds")});
    // The second holder took the permit without a GatePermit, so it has to be released by hand.
    gate.release();
    EXPECT_FALSE(gate.isBusy());
}

TEST(ImportGates, CancelledCallerOnAFreeGateLeavesItFree)
{
    FifoGate gate;
    CancelToken token;
    token.cancel();
    QStringList log;
    holder(gate, token, QStringLiteral("X"), &log);
    mvtest::processEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("X cancelled")});
    EXPECT_FALSE(gate.isBusy());
    // No waiter id was used up: the cancelled caller was turned away before it joined the queue.
    EXPECT_EQ(gate.lastWaiterId(), 0u);
}

TEST(ImportGates, WaitersAreServedInOrderAndACancelledOneNeverHolds)
{
    FifoGate gate;
    QStringList log;
    CancelToken h, a, b, c;
    holder(gate, h, QStringLiteral("H"), &log);
    holder(gate, a, QStringLiteral("A"), &log);
    holder(gate, b, QStringLiteral("B"), &log);
    holder(gate, c, QStringLiteral("C"), &log);
    mvtest::processEvents();
    EXPECT_EQ(log, QStringList{QStringLiteral("H holds")});
    EXPECT_EQ(gate.waiterCount(), 3);
    // H found the gate free and never became a waiter, so A, B and C have the ids 1, 2 and 3.
    EXPECT_EQ(gate.lastWaiterId(), 3u);

    b.cancel();
    EXPECT_EQ(gate.waiterCount(), 2);  // out of the queue at once, not at the next release
    gate.release();                    // H -> A
    mvtest::processEvents();
    gate.release();                    // A -> C
    mvtest::processEvents();
    EXPECT_EQ(log, (QStringList{QStringLiteral("H holds"), QStringLiteral("B cancelled"), QStringLiteral("A holds"),
                                QStringLiteral("C holds")}));
    EXPECT_TRUE(gate.isBusy());
    gate.release();
    EXPECT_FALSE(gate.isBusy());
}

TEST(ImportGates, WaiterCancelledAfterHandOverStillReturnsAndPassesThePermitOn)
{
    FifoGate gate;
    QStringList log;
    CancelToken h, a, c;
    holder(gate, h, QStringLiteral("H"), &log);
    holder(gate, a, QStringLiteral("A"), &log);
    holder(gate, c, QStringLiteral("C"), &log);
    gate.release();  // the permit is A's now, though A has not run yet
    a.cancel();      // too late to take it back
    mvtest::processEvents();
    // The permit moves twice, so events are processed twice: A has to resume and release before C
    // can be resumed.
    mvtest::processEvents();
    EXPECT_EQ(log, (QStringList{QStringLiteral("H holds"), QStringLiteral("A held-then-cancelled"),
                                QStringLiteral("C holds")}));
    gate.release();
    EXPECT_FALSE(gate.isBusy());
    EXPECT_EQ(gate.waiterCount(), 0);
}

TEST(ImportGates, ReleaseOnAFreeGateAndIdsThatNeverRepeat)
{
    FifoGate gate;
    // A release without a holder must not store up a spare permit. If it did, the second caller in
    // the first round below would not have to wait and the id count would come out short.
    gate.release();
    EXPECT_FALSE(gate.isBusy());
    gate.cancelWaiter(42);  // unknown id: nothing happens

    QStringList log;
    // The first caller takes the gate and the second waits. One release hands the permit over and
    // the next frees the gate, so the queue is empty after each round while the ids go on
    // counting.
    for (int round = 0; round < 3; ++round) {
        CancelToken t1, t2;
        holder(gate, t1, QStringLiteral("1"), &log);
        holder(gate, t2, QStringLiteral("2"), &log);
        gate.release();
        mvtest::processEvents();
        gate.release();
    }
    EXPECT_EQ(gate.lastWaiterId(), 3u);  // one waiter per round, ids 1, 2, 3
    EXPECT_FALSE(gate.isBusy());
}

TEST(ImportGates, TheTwoSharedGatesAreIndependent)
{
    QStringList log;
    CancelToken t1, t2;
    holder(KdbxKdfGate::shared(), t1, QStringLiteral("kdf"), &log);
    holder(ImportPhaseGate::shared(), t2, QStringLiteral("phase"), &log);
    mvtest::processEvents();
    EXPECT_EQ(log, (QStringList{QStringLiteral("kdf holds"), QStringLiteral("phase holds")}));
    // These gates outlive the test, so a permit left behind would block later users in the same
    // process.
    KdbxKdfGate::shared().release();
    ImportPhaseGate::shared().release();
    EXPECT_FALSE(KdbxKdfGate::shared().isBusy());
    EXPECT_FALSE(ImportPhaseGate::shared().isBusy());
}

}  // namespace
