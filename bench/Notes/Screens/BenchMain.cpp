// The note screens' benchmarks run in one binary, offscreen unless a platform is set:
//
//   bench_notes_screens --benchmark_min_time=1

#include "NoteBenchRigs.h"

#include <QApplication>

#include <benchmark/benchmark.h>
#include <sodium.h>

int main(int argc, char** argv)
{
    // Rows and the reading view are laid out with real fonts and painted: a GUI application.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& release : noteBenchRigReleases()) release();
    benchmark::Shutdown();
    return 0;
}
