#pragma once

// One-at-a-time gates: each lets exactly one holder through and queues the others first in,
// first out, across the whole application. KdbxKdfGate serialises KDBX key derivations;
// ImportPhaseGate serialises the reading and parsing of import files. Lock order: the import
// phase before the key derivation, never the reverse.
//
// Use from coroutines on the GUI thread:
//     co_await Gate::shared().acquire(token);   // throws ImportCancelled, holding nothing
//     GatePermit permit(Gate::shared());        // released on every path out of the scope
//     ... guarded work ...

#include "Platform/Clock.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

class FifoGate {
public:
    FifoGate() = default;
    FifoGate(const FifoGate&) = delete;
    FifoGate& operator=(const FifoGate&) = delete;

    // Returns once the caller holds the permit; throws ImportCancelled when the token was
    // cancelled before the permit was handed over (the gate is then as if it never came).
    QCoro::Task<void> acquire(CancelToken token = {});
    // Hands the permit to the oldest waiter, or frees the gate. Does not check the caller.
    void release();
    // Removes a queued waiter, which then throws ImportCancelled; unknown ids are ignored.
    void cancelWaiter(quint64 id);

    bool isBusy() const { return m_busy; }
    quint64 lastWaiterId() const { return m_nextId; }
    int waiterCount() const { return int(m_waiters.size()); }

private:
    struct Slot {
        bool cancelled = false;
    };
    struct Waiter {
        quint64 id;
        std::coroutine_handle<> cont;
        std::shared_ptr<Slot> slot;
    };
    class WaitAwaiter;
    static void resumeLater(std::coroutine_handle<> h);

    bool m_busy = false;
    quint64 m_nextId = 0;
    std::deque<Waiter> m_waiters;
};

// A held permit, given back when it goes out of scope: on return, on a throw, and when a
// suspended coroutine that holds it is destroyed. A release written as a statement after a
// suspension would be skipped on those paths and leave the gate taken for good.
class GatePermit {
public:
    explicit GatePermit(FifoGate& gate) : m_gate(&gate) {}
    ~GatePermit() { release(); }
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    // Gives the permit back now (once).
    void release()
    {
        if (FifoGate* g = std::exchange(m_gate, nullptr)) g->release();
    }

private:
    FifoGate* m_gate;
};

// Serialises every KDBX key derivation (AES-KDF, Argon2d, Argon2id) in the application.
class KdbxKdfGate final : public FifoGate {
public:
    static KdbxKdfGate& shared();
};

// Serialises the reading and parsing of import files.
class ImportPhaseGate final : public FifoGate {
public:
    static ImportPhaseGate& shared();
};
