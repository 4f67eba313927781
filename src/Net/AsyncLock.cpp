#include "Net/AsyncLock.h"

#include <QCoreApplication>
#include <QMetaObject>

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
