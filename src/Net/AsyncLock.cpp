#include "Net/AsyncLock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

bool AsyncLock::Awaiter::await_ready()
{
    if (m_lock.m_isLocked) return false;
    m_lock.m_isLocked = true;
    return true;
}

void AsyncLock::Awaiter::await_suspend(std::coroutine_handle<> h)
{
    m_lock.m_waiters.push_back(h);
}

void AsyncLock::release()
{
    if (m_waiters.empty()) {
        m_isLocked = false;
        return;
    }
    // The lock passes straight to the oldest waiter; it runs on a later turn of the event loop,
    // after the releasing task has finished its own step.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(qApp, [next] { next.resume(); }, Qt::QueuedConnection);
}

bool AsyncLock::CancellableAwaiter::await_ready()
{
    if (m_token.isCancelled()) {
        *m_gaveUp = true;
        return true;
    }
    if (m_lock.m_isLocked) return false;
    m_lock.m_isLocked = true;
    return true;
}

void AsyncLock::CancellableAwaiter::await_suspend(std::coroutine_handle<> h)
{
    m_lock.m_waiters.push_back(h);
    AsyncLock* lock = &m_lock;
    const std::shared_ptr<bool> gaveUp = m_gaveUp;
    m_callback = m_token.onCancel([lock, h, gaveUp] {
        // Still waiting: leave the queue and resume without the lock. A waiter the lock was
        // already handed to keeps it.
        const auto it = std::find(lock->m_waiters.begin(), lock->m_waiters.end(), h);
        if (it == lock->m_waiters.end()) return;
        lock->m_waiters.erase(it);
        *gaveUp = true;
        QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
    });
}

bool AsyncLock::CancellableAwaiter::await_resume()
{
    if (m_callback >= 0) m_token.removeCallback(m_callback);
    return !*m_gaveUp;
}
