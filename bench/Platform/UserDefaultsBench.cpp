// The next start's first write of the user defaults (open the store, change a key, sync), beside
// itself after a writer was killed in the middle of a sync: an empty lock file (created, owner
// not yet written) and a half-written temporary file left beside the store. Both should cost
// the same: nothing waits for the lock file to grow stale.

#include "Platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A store of a typical size: window frame, tab states, draft stubs, cell positions.
void fill(const QString& path)
{
    UserDefaults d(path);
    for (int i = 0; i < 200; ++i)
        d.set(QStringLiteral("draft_note_safe-1_tab-%1").arg(i), QVariantMap{{"savedAt", 1.5 + i}, {"isSheet", false}});
    d.set(QStringLiteral("tabState_safe-1"), QByteArray(4096, 'x'));
    d.sync();
}

void leaveAKilledWritersFiles(const QString& path)
{
    QFile lock(path + QStringLiteral(".lock"));
    lock.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QFile half(path + QStringLiteral(".tmpAbCd"));
    half.open(QIODevice::WriteOnly | QIODevice::Truncate);
    half.write("{\"version\": 1, \"values\": {\"draft_");
}

void firstWrite(benchmark::State& state, bool afterAKill)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.json");
    fill(path);
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (afterAKill) leaveAKilledWritersFiles(path);
        state.ResumeTiming();
        UserDefaults d(path);
        d.set(QStringLiteral("useDevServer"), (++n % 2) == 0);
        benchmark::DoNotOptimize(d.sync());
    }
}

void BM_FirstWrite(benchmark::State& state)
{
    firstWrite(state, false);
}
BENCHMARK(BM_FirstWrite)->Unit(benchmark::kMillisecond);

void BM_FirstWriteAfterAKilledWriter(benchmark::State& state)
{
    firstWrite(state, true);
}
BENCHMARK(BM_FirstWriteAfterAKilledWriter)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
