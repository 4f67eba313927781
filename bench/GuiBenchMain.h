#pragma once

// The main of a benchmark binary that lays out and paints widgets: offscreen unless a platform is
// set, a QApplication, libsodium ready, and `beforeShutdown` run after the benchmarks (to drop
// widgets kept between runs while the application still exists).

#include <QApplication>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <functional>

inline int runGuiBenchmarks(int argc, char** argv, const std::function<void()>& beforeShutdown = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (beforeShutdown) beforeShutdown();
    benchmark::Shutdown();
    return 0;
}
