#pragma once

// A trial start of the note editor's web engine in a child process. Some failures show only when
// the engine really starts (a missing or broken graphics library, its helper process crashing,
// the engine aborting at initialisation) and would end the whole client; the child meets them
// instead. It makes the engine offscreen, loads a trivial page and exits 0 once it has loaded.
// A crash, another exit status or no answer within the time limit mean the engine cannot start:
// the note editor's tab then says that it cannot open and the rest of the client goes on.
//
// The client starts the trial once per run, a little after its window is up (or at once when
// an editor opens first), and keeps the answer for the run. The child is this very program with
// a private switch; its command line holds only our own words.

#include "App/WebEngineCheck.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

class Clock;
class QProcess;

class WebEngineTrial : public QObject {
    Q_OBJECT
public:
    // The switch that makes the program the trial's child.
    static constexpr const char* childSwitch = "--web-engine-trial";
    // How long the client waits for the child's answer (on the shared clock).
    static constexpr qint64 answerLimitMs = 30'000;
    // How long the child itself waits for its page (real time), within the client's limit.
    static constexpr int childLimitMs = 25'000;
    // How long after the window is up the client starts the trial on its own.
    static constexpr qint64 startDelayMs = 2'000;

    enum class State { notStarted, running, answered };

    // The program the child runs and its command line.
    struct Child {
        QString program;
        QStringList arguments;
        QProcessEnvironment environment;
    };

    explicit WebEngineTrial(QObject* parent = nullptr);
    ~WebEngineTrial() override;

    // The client's own: the instance the note editor consults. Without a child set (tests, tools
    // that build the window without the executable's start-up) no trial runs and the process's
    // own facts alone decide.
    static WebEngineTrial& shared();
    // Installs another instance (tests); nullptr returns to the built-in one. The caller keeps it.
    static void setShared(WebEngineTrial* trial);

    // The child for `program`, this process's arguments given: the switch and the engine's own
    // switches among `parentArguments` that change how it starts (the sandbox, the GPU), as our
    // own words; nothing else of the outside reaches its command line. It sees this process's
    // environment, which the engine in this process would see, on the offscreen platform.
    static Child childFor(const QString& program, const QStringList& parentArguments);
    // This running program (on Linux through /proc, so that a program file replaced meanwhile by
    // an update still runs the version that runs here).
    static QString ownProgram();

    void setChild(Child child);
    bool hasChild() const { return !m_child.program.isEmpty(); }

    // Starts the trial unless it has started already this run, no child is set, or the process's
    // own facts rule the engine out already.
    void start();
    // Ends a child still running, without an answer (the client quits).
    void stop();
    State state() const { return m_state; }
    // The answer, once there is one.
    std::optional<WebEngineCheck::Verdict> answer() const { return m_answer; }

    // What the note editor goes by: the process's own facts first, then the trial's answer;
    // nullopt while the trial runs (it is started here when it has not been).
    static std::optional<WebEngineCheck::Verdict> verdictForEditor();

    // The child's side, in main() once the application object is made: starts the engine offscreen,
    // loads a page and ends the process with 0 when it loaded.
    static bool isChildInvocation(int argc, char** argv);
    [[noreturn]] static void runChild();

Q_SIGNALS:
    void answered();

private:
    void conclude(bool usable, const QString& reason, const QString& logLine);

    Child m_child;
    State m_state = State::notStarted;
    std::optional<WebEngineCheck::Verdict> m_answer;
    QProcess* m_process = nullptr;
    Clock* m_limitClock = nullptr;
    quint64 m_limitTimer = 0;
    QByteArray m_errorTail;
};
