// The KDBX reader side by side with keepassxc-cli on the same files in the same run:
//   (a) files whose cost is the key derivation (Argon2d 64 MiB, AES-KDF 1,000,000 rounds):
//       target at most 1.05x keepassxc-cli's wall time;
//   (b) 10,000 entries with a cheap key derivation: target at most 0.5x its wall time.
// Whole process against whole process: keepassxc-cli (`ls -R -f`, which reads every entry) and
// our kdbx_read_cli (the client's full reader: gate, worker threads, event loop), each started
// with the password on standard input. Both are wall times, median of the iterations. The files
// are made at start-up by make_bench_files.py with pykeepass.
//
// Run: bench_import [--benchmark_filter=...]; the ratio table is printed at the end.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const QString password = QStringLiteral("bench");
std::map<std::string, std::vector<double>> g_seconds;

double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs one reader as a process and records its wall time under `key`.
void processBench(benchmark::State& state, const QString& program, const QStringList& args, const std::string& key)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(program, args);
        p.write(password.toUtf8() + '\n');
        p.closeWriteChannel();
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            state.SkipWithError((program + QStringLiteral(" failed")).toStdString().c_str());
            return;
        }
        const double s = double(t.nsecsElapsed()) / 1e9;
        state.SetIterationTime(s);
        g_seconds[key].push_back(s);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    QTemporaryDir dir;
    QProcess gen;
    gen.start(QStringLiteral(MV_ORACLE_PYTHON),
              {QStringLiteral(MV_SOURCE_DIR "/bench/Import/make_bench_files.py"), dir.path()});
    if (!gen.waitForFinished(600000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "making the benchmark files failed: %s\n", gen.readAllStandardError().constData());
        return 1;
    }

    struct File {
        std::string key;
        QString name;
        qsizetype entries;
        int iterations;
    };
    const File files[] = {
        {"argon2d-64mib", QStringLiteral("argon2d-64mib.kdbx"), 1, 5},
        {"aeskdf-1m", QStringLiteral("aeskdf-1m.kdbx"), 1, 10},
        {"entries-10k", QStringLiteral("entries-10k.kdbx"), 10000, 10},
    };
    for (const auto& f : files) {
        const QString path = dir.filePath(f.name);
        benchmark::RegisterBenchmark(("ours/" + f.key).c_str(), [=](benchmark::State& s) {
            processBench(s, QStringLiteral(MV_KDBX_READ_CLI), {path}, "ours/" + f.key);
        })->UseManualTime()->Iterations(f.iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("keepassxc-cli/" + f.key).c_str(), [=](benchmark::State& s) {
            processBench(s, QStringLiteral("keepassxc-cli"), {QStringLiteral("ls"), QStringLiteral("-R"), QStringLiteral("-f"), path},
                         "cli/" + f.key);
        })->UseManualTime()->Iterations(f.iterations)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-16s %12s %14s %8s %8s\n", "file", "ours (ms)", "cli (ms)", "ratio", "target");
    for (const auto& f : files) {
        const double ours = median(g_seconds["ours/" + f.key]);
        const double cli = median(g_seconds["cli/" + f.key]);
        if (ours == 0 || cli == 0) continue;
        const double target = f.key == "entries-10k" ? 0.5 : 1.05;
        std::printf("%-16s %12.1f %14.1f %8.3f %8.2f %s\n", f.key.c_str(), ours * 1e3, cli * 1e3, ours / cli, target,
                    ours / cli <= target ? "ok" : "OVER");
    }
    return 0;
}
