#include "App/WebEngineTrial.h"

#include "Notes/Markdown/WebEngineGraphics.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

#include <csignal>

#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

WebEngineTrial* installedTrial = nullptr;

// The child's exit statuses besides 0.
constexpr int childLoadFailed = 1;
constexpr int childRendererGone = 2;
constexpr int childNoAnswer = 3;

// How much of the child's error output is kept for the log when it fails.
constexpr int errorTailBytes = 2048;

// The engine's switches that change whether it starts, passed on as these very words.
const char* const passedEngineSwitches[] = {"--no-sandbox", "--disable-gpu"};

QString trialText(const char* text)
{
    return QCoreApplication::translate("WebEngineTrial", text);
}

}  // namespace

WebEngineTrial::WebEngineTrial(QObject* parent) : QObject(parent) {}

WebEngineTrial::~WebEngineTrial()
{
    stop();
}

void WebEngineTrial::stop()
{
    if (m_limitTimer) {
        m_limitClock->cancel(m_limitTimer);
        m_limitTimer = 0;
    }
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
        delete m_process;
        m_process = nullptr;
    }
    // A child killed after the answer is reaped by now or goes with its parent object.
    qDeleteAll(findChildren<QProcess*>(Qt::FindDirectChildrenOnly));
}

WebEngineTrial& WebEngineTrial::shared()
{
    static WebEngineTrial builtIn;
    return installedTrial ? *installedTrial : builtIn;
}

void WebEngineTrial::setShared(WebEngineTrial* trial)
{
    installedTrial = trial;
}

WebEngineTrial::Child WebEngineTrial::childFor(const QString& program, const QStringList& parentArguments)
{
    Child c;
    c.program = program;
    c.arguments << QString::fromLatin1(childSwitch);
    for (const char* word : passedEngineSwitches)
        if (parentArguments.mid(1).contains(QLatin1String(word))) c.arguments << QString::fromLatin1(word);
    c.environment = QProcessEnvironment::systemEnvironment();
    c.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return c;
}

QString WebEngineTrial::ownProgram()
{
    const QString self = QStringLiteral("/proc/self/exe");
    if (QFileInfo(self).isExecutable()) return self;
    return QCoreApplication::applicationFilePath();
}

void WebEngineTrial::setChild(Child child)
{
    m_child = std::move(child);
}

void WebEngineTrial::start()
{
    if (m_state != State::notStarted || !hasChild()) return;
    // Where the process's own facts say no already, the editor goes by them: nothing to try.
    if (!WebEngineCheck::current().usable) return;
    m_state = State::running;
    m_process = new QProcess(this);
    m_process->setProgram(m_child.program);
    m_process->setArguments(m_child.arguments);
    m_process->setProcessEnvironment(m_child.environment);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // A client that ends (or is killed) mid-trial takes its child with it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#endif
    connect(m_process, &QProcess::readyReadStandardError, this, [this] {
        m_errorTail += m_process->readAllStandardError();
        if (m_errorTail.size() > errorTailBytes) m_errorTail = m_errorTail.right(errorTailBytes);
    });
    connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit) {
            conclude(false, trialText("The web engine crashed while it started."),
                     QStringLiteral("the trial start crashed"));
        } else if (code != 0) {
            conclude(false, trialText("The web engine could not start or load a page."),
                     QStringLiteral("the trial start ended with status %1").arg(code));
        } else {
            conclude(true, {}, {});
        }
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        conclude(false, trialText("The web engine's trial start could not be run."),
                 QStringLiteral("the trial start could not be run: ") + m_process->errorString());
    });
    m_limitClock = &Clock::shared();
    m_limitTimer = m_limitClock->schedule(answerLimitMs, [this] {
        m_limitTimer = 0;
        conclude(false, trialText("The web engine did not start in time."),
                 QStringLiteral("the trial start gave no answer within %1 s").arg(answerLimitMs / 1000));
    });
    m_process->start();
}

void WebEngineTrial::conclude(bool usable, const QString& reason, const QString& logLine)
{
    if (m_state == State::answered) return;
    m_state = State::answered;
    m_answer = WebEngineCheck::Verdict{usable, reason};
    if (m_limitTimer) {
        m_limitClock->cancel(m_limitTimer);
        m_limitTimer = 0;
    }
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            // Reaped once it has gone; the object goes with it.
            connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        } else {
            m_process->deleteLater();
        }
        m_process = nullptr;
    }
    if (usable) {
        logInfo(QStringLiteral("[WebEngine] the trial start of the web engine succeeded"));
    } else {
        QString line = QStringLiteral("[WebEngine] the note editor is unavailable: ") + logLine;
        const QString tail = QString::fromUtf8(m_errorTail).trimmed();
        if (!tail.isEmpty()) line += QStringLiteral("; its last output: ") + tail;
        logError(line);
    }
    m_errorTail.clear();
    Q_EMIT answered();
}

std::optional<WebEngineCheck::Verdict> WebEngineTrial::verdictForEditor()
{
    const WebEngineCheck::Verdict own = WebEngineCheck::current();
    if (!own.usable || WebEngineCheck::hasOverride()) return own;
    WebEngineTrial& trial = shared();
    if (!trial.hasChild()) return own;
    trial.start();
    return trial.answer();
}

bool WebEngineTrial::isChildInvocation(int argc, char** argv)
{
    return argc >= 2 && std::strcmp(argv[1], childSwitch) == 0;
}

void WebEngineTrial::runChild()
{
    // As the first note editor does it in the client: the graphics, then a view and its page.
    ensureWebEngineGraphics();
    auto* view = new QWebEngineView;
    auto* page = new QWebEnginePage(view);
    view->setPage(page);
    int status = childNoAnswer;
    const auto finish = [&status](int s) {
        status = s;
        QCoreApplication::exit(s);
    };
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [finish](bool ok) { finish(ok ? 0 : childLoadFailed); });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                     [finish](QWebEnginePage::RenderProcessTerminationStatus, int) { finish(childRendererGone); });
    QTimer::singleShot(childLimitMs, page, [finish] { finish(childNoAnswer); });
    view->resize(320, 200);
    view->show();
    page->setHtml(QStringLiteral("<!doctype html><title>trial</title><p>ready</p>"));
    QCoreApplication::exec();
    // The status is the whole answer: the engine's teardown is no part of the question (and,
    // in a sanitizer build, the leak check of its process-long allocations would replace it).
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

#include "moc_WebEngineTrial.cpp"
