#pragma once

// Set-up shared by the fuzz targets over Qt code: one application object (queued log records are
// delivered and freed), a silent message handler so that the log lines written for bad input do
// not flood the fuzzer's output, settings in a folder of their own, and the report of a broken
// property with its input.

#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

// The application object, and user defaults in a temporary folder (never the user's settings).
inline void setUpQtAppWithDefaults()
{
    static bool done = [] {
        setUpQtApp();
        static QTemporaryDir dir;
        static UserDefaults defaults(dir.path() + QStringLiteral("/defaults.ini"));
        UserDefaults::setShared(&defaults);
        return true;
    }();
    (void)done;
}

// Delivers what an input left queued (the log's records among them) and deletes the objects it
// let go of: nothing runs an event loop between inputs, so without this both pile up run after run.
inline void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reports a broken property with the input, so that a smoke run without libFuzzer still shows
// what to reproduce.
[[noreturn]] inline void fail(const char* why, const uint8_t* data, size_t size)
{
    std::fprintf(stderr, "%s; input (%zu bytes):", why, size);
    for (size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

}  // namespace mvfuzz
