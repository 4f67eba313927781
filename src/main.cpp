// mirvanta: the desktop client.
//
//   mirvanta [mirvanta://item/<owner>/<file id> ...]
//
// A start while the client already runs (same user, same settings folder) hands its item links
// to the running instance, which comes forward, and exits. When no such instance can be reached
// or the socket cannot be made, the start opens a window of its own.

#include "App/MirvantaApp.h"
#include "App/SingleInstance.h"
#include "Notes/Markdown/WebEngineGraphics.h"
#include "Platform/AppLogger.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // The note editor's web engine sets its graphics up when the first editor opens, not here.
    WebEngineGraphicsHold webEngineHold;
    QApplication app(argc, argv);
    webEngineHold.release();
    QApplication::setApplicationName(QStringLiteral("Mirvanta"));
    QApplication::setApplicationVersion(QStringLiteral(MV_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList links;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (arg.startsWith(QLatin1String("mirvanta:"))) links << arg;

    SingleInstance instance(SingleInstance::defaultName());
    if (SingleInstance::deliverToRunning(instance.name(), links)) return 0;
    if (!instance.listen() && instance.heldByRunningInstance()) {
        // Another start began listening in between: it gets the links instead.
        if (SingleInstance::deliverToRunning(instance.name(), links)) return 0;
        logWarning(QStringLiteral("[SingleInstance] the running instance did not answer; this start runs on its own"));
    }

    MirvantaApp mirvanta(&instance);
    mirvanta.launch(links);
    return app.exec();
}
