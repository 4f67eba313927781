// mirvanta: the desktop client.
//
//   mirvanta [mirvanta://item/<owner>/<file id> ...]
//
// A start while the client already runs (same user, same settings folder) hands its item links
// to the running instance, which acknowledges them and comes forward, and exits. An instance that
// is quitting does not acknowledge: this start then waits for it to let go of its socket and
// takes its place. When no socket can be made, the start opens a window of its own. After an
// update, the program starts its new version once it has quit and let go of the socket.
//
// The client runs this program once more, with a private switch, as a trial start of the note
// editor's web engine (App/WebEngineTrial.h); that run shows nothing and ends on its own.

#include "App/MirvantaApp.h"
#include "App/SingleInstance.h"
#include "App/WebEngineTrial.h"
#include "Notes/Markdown/WebEngineGraphics.h"
#include "Packages/Tamsel/Tamsel.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"

#include <QApplication>
#include <QThread>

namespace {

// How long a start waits for a quitting instance to give up its socket.
constexpr int handOverWaitMs = 10'000;
constexpr int handOverStepMs = 200;

}  // namespace

int main(int argc, char** argv)
{
    const bool webEngineTrial = WebEngineTrial::isChildInvocation(argc, argv);
    if (webEngineTrial) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The note editor's web engine sets its graphics up when the first editor opens, not here.
    WebEngineGraphicsHold webEngineHold;
    QApplication app(argc, argv);
    webEngineHold.release();
    QApplication::setApplicationName(QStringLiteral("Mirvanta"));
    QApplication::setApplicationVersion(QStringLiteral(MV_APP_VERSION));
    if (webEngineTrial) WebEngineTrial::runChild();
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList links;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (arg.startsWith(QLatin1String("mirvanta:"))) links << arg;

    SingleInstance instance(SingleInstance::defaultName());
    if (SingleInstance::deliverToRunning(instance.name(), links)) return 0;
    for (int waited = 0; !instance.listen() && instance.heldByRunningInstance(); waited += handOverStepMs) {
        // Another instance holds the socket: it takes the links when it answers; one that is
        // quitting does not, and its socket goes with it.
        if (SingleInstance::deliverToRunning(instance.name(), links)) return 0;
        if (waited >= handOverWaitMs) {
            logWarning(QStringLiteral("[SingleInstance] the running instance did not answer; this start runs on its own"));
            break;
        }
        QThread::msleep(handOverStepMs);
    }

    int status = 0;
    WebEngineTrial& trial = WebEngineTrial::shared();
    trial.setChild(WebEngineTrial::childFor(WebEngineTrial::ownProgram(), QApplication::arguments()));
    {
        MirvantaApp mirvanta(&instance);
        mirvanta.launch(links);
        // The trial start of the web engine runs once the window is up (or when an editor opens
        // first).
        Clock::shared().schedule(WebEngineTrial::startDelayMs, [&trial] { trial.start(); });
        status = app.exec();
    }
    trial.stop();
    instance.close();
    if (const auto path = Tamsel::takeRelaunch()) {
        if (!Tamsel::startRelaunched(*path))
            logError(QStringLiteral("[Tamsel] the updated program could not be started: %1").arg(*path));
    }
    return status;
}
