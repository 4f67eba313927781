#include "Import/ImportGates.h"

#include "Import/ImportErrors.h"

#include <QCoreApplication>
#include <QMetaObject>

// The waiter's coroutine is resumed from the event loop, never inside release() or the cancel
// call, so the caller that hands over the permit finishes its own step first.
void FifoGate::resumeLater(std::coroutine_handle<> h)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

class FifoGate::WaitAwaiter {
public:
    WaitAwaiter(FifoGate* gate, quint64 id, CancelToken token)
        : m_gate(gate), m_id(id), m_token(std::move(token)), m_slot(std::make_shared<Slot>()) {}

    bool await_ready() const { return false; }

    bool await_suspend(std::coroutine_handle<> h)
    {
        // Cancelled before queueing: resume at once with the cancellation and stay out of the queue.
        if (m_token.isCancelled()) {
            m_slot->cancelled = true;
            return false;
        }
        m_gate->m_waiters.push_back({m_id, h, m_slot});
        FifoGate* gate = m_gate;
        const quint64 id = m_id;
        m_callback = m_token.onCancel([gate, id] { gate->cancelWaiter(id); });
        m_hasCallback = true;
        return true;
    }

    void await_resume()
    {
        if (m_hasCallback) m_token.removeCallback(m_callback);
        if (m_slot->cancelled) throw ImportCancelled();
    }

private:
    FifoGate* m_gate;
    quint64 m_id;
    CancelToken m_token;
    std::shared_ptr<Slot> m_slot;
    int m_callback = 0;
    bool m_hasCallback = false;
};

QCoro::Task<void> FifoGate::acquire(CancelToken token)
{
    if (token.isCancelled()) throw ImportCancelled();
    if (!m_busy) {
        m_busy = true;
        co_return;
    }
    const quint64 id = ++m_nextId;
    co_await WaitAwaiter(this, id, token);
}

void FifoGate::release()
{
    if (!m_waiters.empty()) {
        Waiter next = std::move(m_waiters.front());
        m_waiters.pop_front();
        resumeLater(next.cont);  // the permit passes straight to it; m_busy stays true
        return;
    }
    m_busy = false;
}

void FifoGate::cancelWaiter(quint64 id)
{
    for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
        if (it->id != id) continue;
        Waiter w = std::move(*it);
        m_waiters.erase(it);
        w.slot->cancelled = true;
        resumeLater(w.cont);
        return;
    }
}

KdbxKdfGate& KdbxKdfGate::shared()
{
    static KdbxKdfGate gate;
    return gate;
}

ImportPhaseGate& ImportPhaseGate::shared()
{
    static ImportPhaseGate gate;
    return gate;
}
