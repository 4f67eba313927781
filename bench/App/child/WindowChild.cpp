// One cold start, ended as soon as the first window has been shown and painted:
//   bench_app_window_child bare   a QApplication with an empty QMainWindow
//   bench_app_window_child app    the client's start-up: session, delegate, main window

#include "App/MirvantaApp.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

// Quits once the window has been exposed and a paint has gone through the event loop.
void quitWhenShown(QWidget& window)
{
    window.show();
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    if (bare) {
        QMainWindow window;
        window.resize(1200, 800);
        quitWhenShown(window);
        return app.exec();
    }
    QApplication::setApplicationName(QStringLiteral("Mirvanta"));
    MirvantaApp mirvanta;
    mirvanta.launch({});
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    return app.exec();
}
