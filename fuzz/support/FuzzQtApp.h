#pragma once

// For fuzz targets over Qt code: one application object (queued log records are delivered and
// freed), and a silent message handler so that the log lines written for bad input do not flood
// the fuzzer's output.

#include <QCoreApplication>

namespace mvfuzz {

inline void setUpQtApp()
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

}  // namespace mvfuzz
