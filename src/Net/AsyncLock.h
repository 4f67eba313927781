#pragma once

// A first-come, first-served lock for coroutines on the GUI thread. `co_await lock.acquire()`
// returns at once on a free lock and otherwise suspends (holding no thread) until release()
// hands the lock over; the hand-over keeps the lock held, so no newcomer can slip in between.
// Not re-entrant, no time-out, no owner check; cancellation is not observed while waiting.

#include <coroutine>
#include <deque>

class AsyncLock {
public:
    class Awaiter {
    public:
        explicit Awaiter(AsyncLock& lock) : m_lock(lock) {}
        bool await_ready();
        void await_suspend(std::coroutine_handle<> h);
        void await_resume() const {}

    private:
        AsyncLock& m_lock;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;

    Awaiter acquire() { return Awaiter(*this); }
    void release();

    bool isLocked() const { return m_isLocked; }
    int waiterCount() const { return int(m_waiters.size()); }

private:
    bool m_isLocked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
