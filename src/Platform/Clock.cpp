/*
 * Runs callbacks at set times on two clocks, one driven by the Qt event loop and one moved by
 * hand, and builds repeating timers, cancellation and coroutine sleeps on top. A delay goes
 * through schedule(), whose id is the handle for cancel(). Timer and callback ids start at 1, so 0
 * can mean "none". A clock takes an entry out of its map before running it, so a callback may
 * schedule or cancel freely, even with its own id.
 */
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <unordered_map>
#include <vector>

namespace {
std::atomic<Clock*> g_override{nullptr};
}

Clock& Clock::shared()
{
    // Looked up on each call, so a clock installed later serves the calls after it, while timers
    // already scheduled stay on the clock that holds them.
    if (Clock* c = g_override.load()) return *c;
    static SystemClock systemClock;
    return systemClock;
}

void Clock::setShared(Clock* clock)
{
    g_override.store(clock);
}

// ---- SystemClock ---------------------------------------------------------------------------

struct SystemClock::Impl {
    QElapsedTimer elapsed;
    TimerId nextId = 1;
    std::unordered_map<TimerId, QTimer*> timers;
    // Timers that fired or were cancelled, deleted later (a timer cannot be deleted inside its own
    // timeout); those whose deletion the event loop never got to when it ended go with the clock.
    std::vector<QPointer<QTimer>> spent;
    // The timer's slot may still be running here, so deletion is left to the event loop. Entries
    // whose timer is already gone are dropped first, which keeps the list from growing with every
    // timer used.
    void retire(QTimer* t)
    {
        std::erase_if(spent, [](const QPointer<QTimer>& p) { return p.isNull(); });
        t->deleteLater();
        spent.emplace_back(t);
    }
};

SystemClock::SystemClock() : d(std::make_unique<Impl>())
{
    d->elapsed.start();
}

SystemClock::~SystemClock()
{
    for (auto& [id, t] : d->timers) delete t;
    // A QPointer turns null once its timer has been deleted, so nothing is deleted twice.
    for (const QPointer<QTimer>& t : d->spent) delete t.data();
}

qint64 SystemClock::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::monotonicMs() const
{
    return d->elapsed.elapsed();
}

Clock::TimerId SystemClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    const TimerId id = d->nextId++;
    auto* t = new QTimer;
    if (auto* app = QCoreApplication::instance()) t->moveToThread(app->thread());
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);
    // The timer is its own context object, so the captured callback lives as long as the timer,
    // past the return of fn().
    QObject::connect(t, &QTimer::timeout, t, [this, id, fn = std::move(fn)]() {
        auto it = d->timers.find(id);
        if (it == d->timers.end()) return;
        d->retire(it->second);
        d->timers.erase(it);
        fn();
    });
    d->timers.emplace(id, t);
    // QTimer takes an int: -5 becomes 0, and 3,000,000,000 becomes 2,147,483,647, about 24.8 days.
    t->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return id;
}

void SystemClock::cancel(TimerId id)
{
    auto it = d->timers.find(id);
    if (it == d->timers.end()) return;
    it->second->stop();
    d->retire(it->second);
    d->timers.erase(it);
}

// ---- VirtualClock --------------------------------------------------------------------------

VirtualClock::VirtualClock(qint64 startMs) : m_start(startMs), m_now(startMs) {}

Clock::TimerId VirtualClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    const TimerId id = m_nextId++;
    // The id in the key breaks ties, so callbacks due at the same millisecond run in the order
    // they were scheduled.
    m_timers.emplace(Key{m_now + std::max<qint64>(delayMs, 0), id}, std::move(fn));
    return id;
}

void VirtualClock::cancel(TimerId id)
{
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.id == id) {
            m_timers.erase(it);
            return;
        }
    }
}

void VirtualClock::advance(qint64 ms)
{
    // From time 0, with a timer at 30 whose callback schedules 50 more, advance(100) runs
    // callbacks at 30 and 80 and ends at 100.
    const qint64 target = m_now + std::max<qint64>(ms, 0);
    while (!m_timers.empty() && m_timers.begin()->first.due <= target) {
        auto node = m_timers.extract(m_timers.begin());
        // After the wall clock was set forward a timer can be overdue; max() keeps time from
        // stepping back to its due time.
        m_now = std::max(m_now, node.key().due);
        node.mapped()();
    }
    m_now = target;
}

qint64 VirtualClock::nextDueInMs() const
{
    if (m_timers.empty()) return -1;
    return std::max<qint64>(m_timers.begin()->first.due - m_now, 0);
}

// ---- CancelToken ---------------------------------------------------------------------------

struct CancelToken::State {
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : s(std::make_shared<State>()) {}

bool CancelToken::isCancelled() const
{
    return s->cancelled;
}

void CancelToken::cancel() const
{
    if (s->cancelled) return;
    // Set before the callbacks run, so a nested cancel() returns at once and a nested onCancel()
    // runs its callback directly.
    s->cancelled = true;
    // Looping over a local map lets callbacks call removeCallback() without upsetting the loop; a
    // removal made then no longer stops a callback still waiting its turn.
    auto callbacks = std::move(s->callbacks);
    s->callbacks.clear();
    for (auto& [id, fn] : callbacks) fn();
}

int CancelToken::onCancel(std::function<void()> fn) const
{
    if (s->cancelled) {
        fn();
        return 0;
    }
    const int id = s->nextId++;
    s->callbacks.emplace(id, std::move(fn));
    return id;
}

void CancelToken::removeCallback(int id) const
{
    s->callbacks.erase(id);
}

// ---- ClockTimer ----------------------------------------------------------------------------

void ClockTimer::start(qint64 intervalMs, bool repeat, std::function<void()> fn)
{
    stop();
    m_interval = intervalMs;
    m_repeat = repeat;
    m_fn = std::move(fn);
    m_active = true;
    arm();
}

void ClockTimer::arm()
{
    m_id = clock().schedule(m_interval, [this]() {
        m_id = 0;
        if (m_repeat) {
            // Armed again before the callback runs, so a stop() inside it finds the new id to
            // cancel.
            arm();
        } else {
            m_active = false;
        }
        auto fn = m_fn;  // the callback may restart or stop this timer
        fn();
    });
}

void ClockTimer::stop()
{
    if (m_id) clock().cancel(m_id);
    m_id = 0;
    m_active = false;
}

// ---- SleepAwaiter --------------------------------------------------------------------------

void SleepAwaiter::await_suspend(std::coroutine_handle<> h)
{
    Clock& clock = m_clock ? *m_clock : Clock::shared();
    // Exactly one of the timer and the cancellation resumes the coroutine.
    auto done = std::make_shared<bool>(false);
    // Shared because the timer's callback is built before the cancellation id exists. Without a
    // token it stays 0, which matches no registered callback.
    auto cancelId = std::make_shared<int>(0);
    const Clock::TimerId timerId = clock.schedule(m_ms, [h, done, cancelId, token = m_token]() {
        if (*done) return;
        *done = true;
        token.removeCallback(*cancelId);
        h.resume();
    });
    if (m_hasToken) {
        *cancelId = m_token.onCancel([h, done, timerId, &clock]() {
            if (*done) return;
            *done = true;
            clock.cancel(timerId);
            h.resume();
        });
    }
}
