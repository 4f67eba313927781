#pragma once

// Shared by the import fuzz targets: an application object so the log's queued records are
// delivered (and freed) after each input, and a silent message handler so the log lines the
// readers write for bad input do not flood the fuzzer's output.

#include <QCoreApplication>

namespace importfuzz {

inline void setUp()
{
    static bool done = [] {
        static int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        return true;
    }();
    (void)done;
}

inline void drain()
{
    QCoreApplication::sendPostedEvents();
}

}  // namespace importfuzz
