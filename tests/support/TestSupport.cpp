/*
 * Gives tests blocking waits that keep the Qt event loop turning, scopes that swap process-wide
 * services, and pipes to helper processes. Most waiting goes through runUntil(), which
 * postControl() and askChild() build on, so timers and slots of the test run while they wait. The
 * scope objects install themselves on construction and reset the shared slot to empty on
 * destruction, not to what was there before, so they should not be nested.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include <cstdio>

#include <gtest/gtest.h>

#include <mutex>

namespace mvtest {

void processEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Looks synchronous but runs the event loop until the reply ends or the bound passes. A body that
// is not a JSON object gives an empty result.
QJsonObject postControl(const QString& url, const QJsonObject& body)
{
    QNetworkAccessManager nam;
    QNetworkRequest req{QUrl(url)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = nam.post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
    runUntil([&] { return reply->isFinished(); }, kStandInBoundMs);
    const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
}

// The "@@" mark is what askChild() looks for among other output. Without the flush the line could
// sit in the pipe's buffer while the parent waits.
void answerChildCommand(const QJsonObject& answer)
{
    std::printf("@@%s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonObject askChild(QProcess& child, const QJsonObject& cmd, int timeoutMs)
{
    child.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    QJsonObject answer;
    runUntil(
        [&] {
            // Lines without the mark, such as log output, are dropped. Buffered lines are read
            // before the process state is checked, so an answer written just before the child
            // exits still counts.
            while (child.canReadLine()) {
                const QByteArray line = child.readLine().trimmed();
                if (line.startsWith("@@")) {
                    answer = QJsonDocument::fromJson(line.mid(2)).object();
                    return true;
                }
            }
            return child.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return answer;
}

// Runs a real nested event loop, checking the condition every 10 ms, where runUntil() processes
// events by hand.
bool waitOnLoop(const std::function<bool()>& pred, int timeoutMs)
{
    if (pred()) return true;
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    deadline.start(timeoutMs);
    loop.exec();
    // Asked once more, so a condition that became true right at the deadline counts as success.
    return pred();
}

bool runUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Events are processed at least once however late this thread runs: on a busy machine a short
    // bound can pass before the first look, and what was posted must still run.
    bool processed = false;
    while (!pred()) {
        if (processed && deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        QCoreApplication::sendPostedEvents();
        processed = true;
    }
    return true;
}

VirtualClockScope::VirtualClockScope(qint64 startMs) : m_clock(startMs)
{
    Clock::setShared(&m_clock);
}

VirtualClockScope::~VirtualClockScope()
{
    Clock::setShared(nullptr);
}

// Without a folder the file lives in a temporary directory that goes with this object. With one,
// the file stays there, so a later scope can open the same defaults.
DefaultsScope::DefaultsScope(const QString& folder)
{
    if (folder.isEmpty()) m_dir.emplace();
    m_defaults = std::make_unique<UserDefaults>((m_dir ? m_dir->path() : folder) + QStringLiteral("/defaults.json"));
    UserDefaults::setShared(m_defaults.get());
}

DefaultsScope::~DefaultsScope()
{
    // Unset before the member that owns the object is destroyed, so the shared pointer does not
    // outlive it.
    UserDefaults::setShared(nullptr);
}

LogCapture::LogCapture()
{
    SystemLog::setCapture([this](const SystemLogRecord& r) { m_records.append(r); });
}

LogCapture::~LogCapture()
{
    SystemLog::setCapture({});
}

QStringList LogCapture::lines() const
{
    QStringList out;
    for (const auto& r : m_records) out << r.full;
    return out;
}

bool LogCapture::contains(const QString& fullText) const
{
    for (const auto& r : m_records) {
        if (r.full.contains(fullText)) return true;
    }
    return false;
}

// Spaces are for reading only: "0a ff" becomes two bytes. toHex() gives the spaced form back.
QByteArray hex(const char* spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

QString toHex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// A script that fails marks the test as failed but does not stop it, and its output so far is
// still returned. If Python does not start, the result is empty.
QByteArray runPython(const QString& script, const QByteArray& stdinData, const QStringList& args)
{
    QProcess p;
    QStringList all{QStringLiteral("-c"), script};
    all << args;
    p.start(QStringLiteral(MV_ORACLE_PYTHON_PATH), all);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    p.write(stdinData);
    // A script reading stdin to its end, as the one in oracleSealed() does, would wait forever
    // without this.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
    }
    return p.readAllStandardOutput();
}

}  // namespace mvtest
