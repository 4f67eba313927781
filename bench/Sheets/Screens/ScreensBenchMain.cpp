// The editor benchmarks drive the editor's state and paint its grid, so they run inside a widget
// application on the offscreen platform, with the client's stores in a throw-away home.

#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    QApplication app(argc, argv);
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.ini")));
    UserDefaults::setShared(&defaults);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Evaluations still running write the crash guard's mark into the store that goes below.
    QThreadPool::globalInstance()->waitForDone();
    UserDefaults::setShared(nullptr);
    return 0;
}
