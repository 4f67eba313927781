/*
 * Sets up Qt and libsodium before the registered benchmarks run, and exits with 1 on a failed
 * setup or an unknown argument.
 */
#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <sodium.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
