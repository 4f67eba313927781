#pragma once

// A one-shot resumption of one suspended coroutine, for waits that a notification handler, a
// timer or a cancellation may end: the first fire() wins, every later one is ignored, and the
// waiter is resumed exactly once, from the event loop (never inside the caller of fire(), so a
// handler that ends a wait finishes before the waiting code runs on). GUI thread only.

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

template <class T>
class OneShot {
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    // Ends the wait with `value`; false when it had already ended.
    bool fire(std::optional<T> value) const
    {
        State& s = *m_state;
        if (s.fired) return false;
        s.fired = true;
        s.value = std::move(value);
        if (s.handle) resumeLater(std::exchange(s.handle, {}));
        return true;
    }
    bool fired() const { return m_state->fired; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> s;
            bool await_ready() const { return s->fired; }
            void await_suspend(std::coroutine_handle<> h) { s->handle = h; }
            std::optional<T> await_resume() { return std::move(s->value); }
        };
        return Awaiter{m_state};
    }

private:
    struct State {
        bool fired = false;
        std::optional<T> value;
        std::coroutine_handle<> handle;
    };
    static void resumeLater(std::coroutine_handle<> h)
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [h] { h.resume(); }, Qt::QueuedConnection);
        else
            h.resume();
    }
    std::shared_ptr<State> m_state;
};

// A result that any number of coroutines may await, before or after it is set; an awaiter is
// always resumed from the event loop, also when the result was already there.
template <class T>
class SharedResult {
public:
    SharedResult() : m_state(std::make_shared<State>()) {}

    void set(T value) const
    {
        State& s = *m_state;
        if (s.value) return;
        s.value = std::move(value);
        for (const OneShot<T>& w : std::exchange(s.waiters, {})) w.fire(*s.value);
    }
    bool isSet() const { return m_state->value.has_value(); }
    const std::optional<T>& value() const { return m_state->value; }
    bool operator==(const SharedResult& o) const { return m_state == o.m_state; }

    // The value once set.
    OneShot<T> waiter() const
    {
        OneShot<T> w;
        if (!m_state->value) {
            m_state->waiters.push_back(w);
        } else if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [w, v = *m_state->value] { w.fire(v); }, Qt::QueuedConnection);
        } else {
            w.fire(*m_state->value);
        }
        return w;
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<OneShot<T>> waiters;
    };
    std::shared_ptr<State> m_state;
};
