#pragma once

// One injectable source of "now", timers and sleeps. Production code never reads the system
// clock or starts a QTimer directly: it asks Clock::shared(), so that tests can install a
// VirtualClock and advance time instead of sleeping.

#include <QDateTime>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>

class Clock {
public:
    using TimerId = quint64;

    virtual ~Clock() = default;

    // Wall-clock milliseconds since 1970-01-01 UTC.
    virtual qint64 nowMs() const = 0;
    // Milliseconds of a clock that never jumps (time-outs and intervals).
    virtual qint64 monotonicMs() const = 0;
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }
    double nowSeconds() const { return double(nowMs()) / 1000.0; }

    // Runs `fn` once on the GUI thread after `delayMs` (0 or less: at the next turn). The id
    // stays valid until the callback has run or the timer was cancelled.
    virtual TimerId schedule(qint64 delayMs, std::function<void()> fn) = 0;
    virtual void cancel(TimerId id) = 0;

    static Clock& shared();
    // Installs another clock (a VirtualClock in tests); nullptr restores the system clock.
    // The caller keeps ownership.
    static void setShared(Clock* clock);
};

class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    qint64 nowMs() const override;
    qint64 monotonicMs() const override;
    TimerId schedule(qint64 delayMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Virtual time for tests: nothing happens until advance() is called; callbacks then run in
// due order, each seeing now() equal to its due time.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(qint64 startMs = 1'700'000'000'000);
    qint64 nowMs() const override { return m_now; }
    qint64 monotonicMs() const override { return m_now - m_start; }
    TimerId schedule(qint64 delayMs, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    // Moves time forward by `ms`, running every callback that falls due on the way
    // (including ones scheduled by those callbacks).
    void advance(qint64 ms);
    // Runs callbacks that are due now (0-delay timers) without moving time.
    void runDue() { advance(0); }
    // Jumps the wall clock without running timers (the user changed the system time).
    void setWallClockMs(qint64 ms) { m_now = ms; }
    int pendingCount() const { return int(m_timers.size()); }
    // Milliseconds until the next timer falls due, or -1 when none is pending.
    qint64 nextDueInMs() const;

private:
    struct Key {
        qint64 due;
        TimerId id;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
    };
    qint64 m_start;
    qint64 m_now;
    TimerId m_nextId = 1;
    std::map<Key, std::function<void()>> m_timers;
};

// A cancellation flag shared between the owner of some work and the work itself. Cancelling
// runs the registered callbacks at once (on the calling thread, which is the GUI thread).
class CancelToken {
public:
    CancelToken();
    bool isCancelled() const;
    void cancel() const;
    // Returns an id for removeCallback; a callback added after cancellation runs at once.
    int onCancel(std::function<void()> fn) const;
    void removeCallback(int id) const;

private:
    struct State;
    std::shared_ptr<State> s;
};

// A repeating or one-shot timer on a Clock, stopped when destroyed.
class ClockTimer {
public:
    explicit ClockTimer(Clock* clock = nullptr) : m_clock(clock) {}
    ~ClockTimer() { stop(); }
    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;

    void start(qint64 intervalMs, bool repeat, std::function<void()> fn);
    void stop();
    bool isActive() const { return m_active; }

private:
    Clock& clock() const { return m_clock ? *m_clock : Clock::shared(); }
    void arm();

    Clock* m_clock;
    qint64 m_interval = 0;
    bool m_repeat = false;
    bool m_active = false;
    Clock::TimerId m_id = 0;
    std::function<void()> m_fn;
};

// `co_await sleepFor(ms)` in a coroutine: resumes after `ms` on the shared clock. With a token,
// cancellation resumes it early; the awaited result is true when the full time passed.
class SleepAwaiter {
public:
    SleepAwaiter(qint64 ms, CancelToken token, bool hasToken, Clock* clock)
        : m_ms(ms), m_token(std::move(token)), m_hasToken(hasToken), m_clock(clock) {}
    bool await_ready() const { return m_hasToken && m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> h);
    bool await_resume() const { return !(m_hasToken && m_token.isCancelled()); }

private:
    qint64 m_ms;
    CancelToken m_token;
    bool m_hasToken;
    Clock* m_clock;
};

inline SleepAwaiter sleepFor(qint64 ms, Clock* clock = nullptr)
{
    return SleepAwaiter(ms, CancelToken(), false, clock);
}
inline SleepAwaiter sleepFor(qint64 ms, const CancelToken& token, Clock* clock = nullptr)
{
    return SleepAwaiter(ms, token, true, clock);
}
