#pragma once

// A first-come, first-served lock for coroutines on the GUI thread. `co_await lock.acquire()`
// returns at once on a free lock and otherwise suspends (holding no thread) until release()
// hands the lock over; the hand-over keeps the lock held, so no newcomer can slip in between.
// Not re-entrant, no owner check. acquireUnless(token) also ends the wait when the token is
// cancelled (its result is then false and the lock is not held).

#include "Platform/Clock.h"

#include <coroutine>
#include <deque>
#include <memory>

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

    class CancellableAwaiter {
    public:
        CancellableAwaiter(AsyncLock& lock, CancelToken token) : m_lock(lock), m_token(std::move(token)) {}
        bool await_ready();
        void await_suspend(std::coroutine_handle<> h);
        // True when the lock is held.
        bool await_resume();

    private:
        AsyncLock& m_lock;
        CancelToken m_token;
        std::shared_ptr<bool> m_gaveUp = std::make_shared<bool>(false);
        int m_callback = -1;
    };
    CancellableAwaiter acquireUnless(CancelToken token) { return CancellableAwaiter(*this, std::move(token)); }
    void release();

    bool isLocked() const { return m_isLocked; }
    int waiterCount() const { return int(m_waiters.size()); }

private:
    bool m_isLocked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};
