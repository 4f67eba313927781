#pragma once

// The support stand-in as a process of its own, and a fixture with everything the support
// clients touch: user defaults, the virtual clock, secure storage over an in-memory secret store,
// the recorded banners and log, and the session and version the clients read.

#include "Core/AppServicesRecorder.h"
#include "Core/Keychain.h"
#include "Core/SecureStorage.h"
#include "Net/APIErr.h"
#include "Platform/SecretStore.h"
#include "Support/SupportServices.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

#include <qcoro/qcorotask.h>

inline void PrintTo(const APIErr& e, std::ostream* os)
{
    *os << e.textForm().toStdString();
}

namespace supporttest {

class SupportPeerProcess {
public:
    static SupportPeerProcess& shared();
    ~SupportPeerProcess();
    bool isRunning() const { return m_port != 0; }
    QString origin() const;
    QJsonObject control(const QJsonObject& cmd);
    // The log of every request but the control ones, oldest first.
    QJsonArray requests();
    QJsonArray requestsFor(const QString& op);
    // Queues an answer for the next `times` requests of `match` (an operation or a path).
    void queue(const QString& match, QJsonObject spec, int times = 1);
    int held();
    // Waits (real time) until `n` answers are held.
    bool waitHeld(int n);
    void release(const QString& tag = {});

private:
    SupportPeerProcess();
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
};

// A task started now and left running; done() once it ended.
class Running {
public:
    explicit Running(QCoro::Task<void> task);
    bool done() const { return *m_done; }
    // Processes events until the task ended (real time bound).
    bool wait(int timeoutMs = 15'000);

private:
    std::shared_ptr<bool> m_done = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> m_task;
};

// Runs a task to its end on the event loop (timers of the virtual clock are not advanced).
template <class T>
std::optional<T> run(QCoro::Task<T> task, int timeoutMs = 15'000)
{
    std::optional<T> out;
    Running r([](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<void> {
        o.emplace(co_await std::move(t));
    }(std::move(task), out));
    r.wait(timeoutMs);
    return out;
}

// A task started now whose result is kept.
template <class T>
class Pending {
public:
    explicit Pending(QCoro::Task<T> task)
        : m_out(std::make_shared<std::optional<T>>()),
          m_run([](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<void> {
              o->emplace(co_await std::move(t));
          }(std::move(task), m_out))
    {
    }
    bool done() const { return m_run.done(); }
    std::optional<T> wait(int timeoutMs = 15'000)
    {
        m_run.wait(timeoutMs);
        return *m_out;
    }

private:
    std::shared_ptr<std::optional<T>> m_out;
    Running m_run;
};

class SupportFixture : public ::testing::Test {
public:
    static inline const QString safe1 = QStringLiteral("100001");

    SupportFixture();
    ~SupportFixture() override;
    void SetUp() override;
    void TearDown() override;

    static SupportPeerProcess& peer() { return SupportPeerProcess::shared(); }
    // Log records whose message is exactly `msg`.
    int lines(const QString& msg) const;
    // Log records whose message starts with `prefix`.
    int linesStartingWith(const QString& prefix) const;
    void signOut() { session.isAuthenticated = false; }
    void setDev(bool dev);

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    MemorySecretStore store;
    SecureStorage storage{&store};
    Keychain keychain{storage};
    AppServicesRecorder app;
    SupportSession session;
    std::optional<SupportVersion> version;
};

}  // namespace supporttest
