// The client as its executable starts it, brought to the state whose resident memory
// bench/Passwords/Screens/memory.sh measures: paired with the stand-in Safe (its server.ini in
// $XDG_CONFIG_HOME/Mirvanta), the passwords section showing the whole list and one password
// open in a tab with its body released by the Safe.
//
//   bench_pswds_memory_client ROWS
//
// Prints "ready PID ROWS ID" on standard output once ROWS rows are listed and the opened
// password's user name shows, then keeps running (the window open) until it is stopped, so the
// measuring script reads this process's memory as it would read the client's. Exits with 1 and
// a line on standard error when a step does not finish in time.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MainWindowVM.h"
#include "App/MenuItem.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/WelcomeView.h"
#include "Notes/Markdown/WebEngineGraphics.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdCardV.h"
#include "Passwords/Screens/PswdDetailV.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsV.h"
#include "Platform/SecretStore.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace {

// One step of the road: polled until `done` holds, `start` run once when the step begins.
struct MemoryClientStep {
    const char* name;
    std::function<void()> start;
    std::function<bool()> done;
    int timeoutMs;
};

}  // namespace

int main(int argc, char** argv)
{
    // The note editor's web engine sets its graphics up when the first editor opens, not here.
    WebEngineGraphicsHold webEngineHold;
    QApplication app(argc, argv);
    webEngineHold.release();
    QApplication::setApplicationName(QStringLiteral("Mirvanta"));
    const int wantedRows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10'000;

    // Without a Secret Service on the bus the pairing is kept in memory; the measured client
    // holds the same keys either way.
    MemorySecretStore memoryStore;
    if (!LibsecretStore::isServiceAvailable()) SecretStore::setShared(&memoryStore);

    MirvantaApp mirvanta;
    mirvanta.launch({});
    MainWindowView* main = mirvanta.window().contentView()->mainWindowView();
    PswdsV* screen = main->passwordsScreen();
    QString openedId;
    const auto detail = [&]() -> PswdDetailV* {
        return qobject_cast<PswdDetailV*>(screen->detailArea()->pane(PaneId::left)->content());
    };

    QList<MemoryClientStep> steps{
        {"pairing",
         [&] {
             main->welcomeView()->pairButton()->click();
             main->welcomeView()->pairingView()->startButton()->click();
         },
         [] { return AppState::shared().isAuthenticated(); }, 60'000},
        {"listing", [&] { main->viewModel().selectSection(MenuItem::passwords); },
         [&] { return main->pswds().hasLoadedListOnce() && screen->list()->listModel()->rowCount() >= wantedRows; },
         300'000},
        {"opening",
         [&] {
             openedId = screen->list()->listModel()->index(0).data(PswdListModel::rowIdRole).toString();
             screen->list()->activateRow(0, false);
         },
         [&] { return detail() && !detail()->card()->userValue()->text().isEmpty(); }, 60'000},
    };

    int current = -1;
    QElapsedTimer stepClock;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (current >= 0 && current < steps.size() && !steps[current].done()) {
            if (stepClock.elapsed() > steps[current].timeoutMs) {
                std::fprintf(stderr, "the %s step did not finish in time\n", steps[current].name);
                QCoreApplication::exit(1);
            }
            return;
        }
        if (current >= 0 && current < steps.size())
            std::fprintf(stderr, "%s: %lld ms\n", steps[current].name, static_cast<long long>(stepClock.elapsed()));
        if (++current < steps.size()) {
            stepClock.start();
            steps[current].start();
            return;
        }
        poll.stop();
        std::printf("ready %lld %d %s\n", static_cast<long long>(::getpid()), screen->list()->listModel()->rowCount(),
                    qPrintable(openedId));
        std::fflush(stdout);
    });
    poll.start(100);
    return app.exec();
}
