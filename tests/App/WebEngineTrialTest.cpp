// The trial start of the note editor's web engine in a child process: what its answers mean,
// its time limit on the injected clock, one run per client run, and the real child with the real
// engine. Where the child is faked, a small shell program plays the platform's part (a child
// that loads, fails, crashes or hangs); the client's side is the real one.

#include "App/WebEngineTrial.h"

#include "AsanOptions.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace {

WebEngineTrial::Child shellChild(const QString& script)
{
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QProcessEnvironment::systemEnvironment()};
}

// Waits on the real event loop for the child's answer (the shared clock is not moved).
bool waitForAnswer(const WebEngineTrial& trial, int timeoutMs = 10'000)
{
    return mvtest::waitOnLoop([&] { return trial.state() == WebEngineTrial::State::answered; }, timeoutMs);
}

bool processGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

}  // namespace

TEST(WebEngineTrial, TheChildsCommandLineHoldsOnlyOurOwnWords)
{
    const struct {
        const char* what;
        QStringList parent;
        QStringList child;
    } cases[] = {
        {"a plain start", {"mirvanta"}, {"--web-engine-trial"}},
        {"item links and unknown words stay out",
         {"mirvanta", "mirvanta://item/1/2", "--evil=$(touch x)", "--no-sandboxing"},
         {"--web-engine-trial"}},
        {"the engine's sandbox and GPU switches are passed on",
         {"mirvanta", "--disable-gpu", "mirvanta://item/1/2", "--no-sandbox"},
         {"--web-engine-trial", "--no-sandbox", "--disable-gpu"}},
        {"the program's own name is no switch", {"--no-sandbox"}, {"--web-engine-trial"}},
    };
    for (const auto& c : cases) {
        const WebEngineTrial::Child child = WebEngineTrial::childFor(QStringLiteral("/opt/m/mirvanta"), c.parent);
        EXPECT_EQ(child.program, QStringLiteral("/opt/m/mirvanta")) << c.what;
        EXPECT_EQ(child.arguments, c.child) << c.what;
        EXPECT_EQ(child.environment.value(QStringLiteral("QT_QPA_PLATFORM")), QStringLiteral("offscreen")) << c.what;
    }
}

TEST(WebEngineTrial, OnlyAChildThatLoadedItsPageMeansTheEngineStarts)
{
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    const struct {
        const char* what;
        WebEngineTrial::Child child;
        bool usable;
    } cases[] = {
        {"loaded: status 0", shellChild(QStringLiteral("exit 0")), true},
        {"the page did not load: another status", shellChild(QStringLiteral("echo 'no page' >&2; exit 1")), false},
        {"crashed", shellChild(QStringLiteral("kill -SEGV $$")), false},
        {"aborted", shellChild(QStringLiteral("kill -ABRT $$")), false},
        {"the program is missing", {QStringLiteral("/nonexistent/mirvanta"), {}, {}}, false},
    };
    for (const auto& c : cases) {
        WebEngineTrial trial;
        trial.setChild(c.child);
        trial.start();
        ASSERT_TRUE(waitForAnswer(trial)) << c.what;
        ASSERT_TRUE(trial.answer()) << c.what;
        EXPECT_EQ(trial.answer()->usable, c.usable) << c.what;
        EXPECT_EQ(trial.answer()->reason.isEmpty(), c.usable) << c.what;
        EXPECT_EQ(clock->pendingCount(), 0) << c.what << ": the time limit outlived the answer";
    }
    // Why it failed goes to the log with the end of the child's own output.
    EXPECT_TRUE(logs.lines().filter(QStringLiteral("[WebEngine] the note editor is unavailable")).filter(QStringLiteral("no page")).size() == 1)
        << logs.lines().join(QLatin1Char('\n')).toStdString();
}

TEST(WebEngineTrial, AChildThatDoesNotAnswerInTimeMeansTheEngineCannotStartAndIsEnded)
{
    mvtest::VirtualClockScope clock;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    WebEngineTrial trial;
    trial.setChild(shellChild(QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pidFile)));
    trial.start();
    qint64 pid = 0;
    ASSERT_TRUE(mvtest::waitOnLoop([&] {
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly)) pid = f.readAll().trimmed().toLongLong();
        return pid > 0;
    }, 10'000));

    // Real time passing does not end the wait; the shared clock does.
    mvtest::waitOnLoop([] { return false; }, 200);
    clock->advance(WebEngineTrial::answerLimitMs - 1);
    EXPECT_EQ(trial.state(), WebEngineTrial::State::running);
    clock->advance(1);
    ASSERT_EQ(trial.state(), WebEngineTrial::State::answered);
    EXPECT_FALSE(trial.answer()->usable);
    EXPECT_FALSE(trial.answer()->reason.isEmpty());
    EXPECT_TRUE(mvtest::waitOnLoop([&] { return processGone(pid); }, 10'000)) << "the hanging child was left running";
}

TEST(WebEngineTrial, RunsOncePerRunAndKeepsItsAnswer)
{
    mvtest::VirtualClockScope clock;
    QTemporaryDir dir;
    const QString runs = dir.filePath(QStringLiteral("runs"));
    WebEngineTrial trial;
    WebEngineTrial::setShared(&trial);
    const std::unique_ptr<void, void (*)(void*)> unshare(&trial, [](void*) { WebEngineTrial::setShared(nullptr); });

    // No child set (a window built without the executable's start-up): the process's own facts
    // decide, and nothing is run.
    ASSERT_TRUE(WebEngineTrial::verdictForEditor());
    EXPECT_TRUE(WebEngineTrial::verdictForEditor()->usable);
    EXPECT_EQ(trial.state(), WebEngineTrial::State::notStarted);

    trial.setChild(shellChild(QStringLiteral("echo run >> '%1'; kill -SEGV $$").arg(runs)));
    // Where the process's own facts rule the engine out, they answer and nothing is tried.
    WebEngineCheck::setOverride(WebEngineCheck::Verdict{false, QStringLiteral("No engine here.")});
    trial.start();
    EXPECT_EQ(WebEngineTrial::verdictForEditor()->reason, QStringLiteral("No engine here."));
    EXPECT_EQ(trial.state(), WebEngineTrial::State::notStarted);
    WebEngineCheck::setOverride(std::nullopt);

    // The first editor starts it and waits for it; a second one meanwhile waits for the same run.
    EXPECT_FALSE(WebEngineTrial::verdictForEditor());
    EXPECT_FALSE(WebEngineTrial::verdictForEditor());
    trial.start();
    ASSERT_TRUE(waitForAnswer(trial));
    for (int i = 0; i < 3; ++i) {
        trial.start();
        const auto verdict = WebEngineTrial::verdictForEditor();
        ASSERT_TRUE(verdict);
        EXPECT_FALSE(verdict->usable);
    }
    mvtest::waitOnLoop([] { return false; }, 200);
    QFile f(runs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("run\n"));
}

// The real trial: this build's client executable as the child, with the real web engine on the
// offscreen platform (the test main turns the engine's sandbox off, as root needs), on real time.
TEST(WebEngineTrial, TheRealEngineStartsInTheRealChild)
{
#ifdef MV_ASAN
    // The child is the client executable of this build, without this binary's options.
    qputenv("ASAN_OPTIONS", MV_ASAN_WEB_ENGINE_OPTIONS);
#endif
    mvtest::LogCapture logs;
    WebEngineTrial trial;
    trial.setChild(WebEngineTrial::childFor(QStringLiteral(MV_CLIENT_PATH), {QStringLiteral("tests_app")}));
    trial.start();
    ASSERT_TRUE(waitForAnswer(trial, int(WebEngineTrial::answerLimitMs) + 10'000));
    ASSERT_TRUE(trial.answer());
    EXPECT_TRUE(trial.answer()->usable) << logs.lines().join(QLatin1Char('\n')).toStdString();
}
