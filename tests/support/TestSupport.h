#pragma once

#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/SystemLog.h"
#include "Platform/UserDefaults.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Readable test output for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

class QProcess;

namespace mvtest {

// How long a stand-in process may take to start and say where it listens, and to answer one
// control request: far beyond what a busy machine or a sanitizer build takes, so that only a
// stand-in that hangs fails the test.
inline constexpr int kStandInBoundMs = 60'000;

// Processes Qt events until `pred` holds or `timeoutMs` of real time pass. For real sockets and
// processes only; timers of the code under test run on a VirtualClock instead.
bool runUntil(const std::function<bool()>& pred, int timeoutMs = 5000);
// The same on a real event loop (QEventLoop::exec), checked every 10 ms: what the web engine needs,
// whose threads and processes starve under bare event processing.
bool waitOnLoop(const std::function<bool()>& pred, int timeoutMs = 20'000);
void processEvents();

// Posts `body` as JSON to a stand-in's control address and returns the JSON object it answers
// (empty when it does not answer within kStandInBoundMs).
QJsonObject postControl(const QString& url, const QJsonObject& body);

// A test's helper process that takes one JSON command a line on its standard input and answers
// each with one line "@@" + JSON on its standard output (other output passes by).
// `answerChildCommand` writes such an answer; `askChild` sends `cmd` and waits for the answer
// (empty when the process ended or did not answer within `timeoutMs`).
void answerChildCommand(const QJsonObject& answer);
QJsonObject askChild(QProcess& child, const QJsonObject& cmd, int timeoutMs);

// Installs a VirtualClock as the shared clock for the lifetime of the object.
class VirtualClockScope {
public:
    explicit VirtualClockScope(qint64 startMs = 1'700'000'000'000);
    ~VirtualClockScope();
    VirtualClock& clock() { return m_clock; }
    VirtualClock* operator->() { return &m_clock; }

private:
    VirtualClock m_clock;
};

// Installs a throw-away UserDefaults store for the lifetime of the object: in a folder of its
// own, or in `folder` (a child process that is killed cannot remove a folder of its own; its
// parent removes the one it gave).
class DefaultsScope {
public:
    explicit DefaultsScope(const QString& folder = {});
    ~DefaultsScope();
    UserDefaults& defaults() { return *m_defaults; }

private:
    std::optional<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
};

// Captures every system-log record while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QList<SystemLogRecord>& records() const { return m_records; }
    // The full texts (arguments filled in) of the records, in order.
    QStringList lines() const;
    bool contains(const QString& fullText) const;
    void clear() { m_records.clear(); }

private:
    QList<SystemLogRecord> m_records;
};

// Hex helpers for byte tables: "d1 ff 80" <-> bytes.
QByteArray hex(const char* spaced);
QString toHex(const QByteArray& bytes);

// Runs /usr/bin/python3 (the interpreter with the Debian oracle modules) with a script and
// standard input; gives its standard output, or fails the test on a non-zero exit.
QByteArray runPython(const QString& script, const QByteArray& stdinData = {}, const QStringList& args = {});

}  // namespace mvtest
