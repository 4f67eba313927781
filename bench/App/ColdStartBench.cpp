// Cold start to the first shown window: the client against a bare QMainWindow program of the
// same build, both on the offscreen platform, each iteration a fresh process. The ratio of the
// two means is the figure that matters (goal: at most 1.5).

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void coldStart(benchmark::State& state, const char* mode)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A fresh user each time: no settings, no data, no keyring (secure storage reports itself
    // unavailable at once instead of waiting for a bus).
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    for (auto _ : state) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(QStringLiteral(MV_WINDOW_CHILD), {QString::fromLatin1(mode)});
        if (!p.waitForFinished(30'000) || p.exitCode() != 0) {
            state.SkipWithError("the window program failed");
            break;
        }
    }
}

void BM_ColdStartBareWindow(benchmark::State& state) { coldStart(state, "bare"); }
void BM_ColdStartClientWindow(benchmark::State& state) { coldStart(state, "app"); }

BENCHMARK(BM_ColdStartBareWindow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ColdStartClientWindow)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
