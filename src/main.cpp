// mirvanta: the desktop client.
//
//   mirvanta [mirvanta://item/<owner>/<file id> ...]
//
// A start while the client already runs (with the same settings folder) hands its item links
// to the running instance and exits.

#include "App/MirvantaApp.h"
#include "App/SingleInstance.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirvanta"));
    QApplication::setApplicationVersion(QStringLiteral(MV_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QStringList links;
    for (const QString& arg : QApplication::arguments().mid(1))
        if (arg.startsWith(QLatin1String("mirvanta:"))) links << arg;

    SingleInstance instance(SingleInstance::defaultName());
    if (SingleInstance::deliverToRunning(instance.name(), links)) return 0;
    instance.listen();

    MirvantaApp mirvanta(&instance);
    mirvanta.launch(links);
    return app.exec();
}
