// Costs that run on every scroll step or keystroke of a detail tab, each beside its floor:
// - recording a scroll origin (every bounds change of a tab's scroll view) against a plain hash
//   insert of the same point;
// - finding the in-detail search matches of a large note against Qt's case-insensitive indexOf
//   loop over the same text (which knows nothing of composed accents).

#include "Tabs/DetailTextSearch.h"
#include "Tabs/DetailViewportStore.h"

#include <QHash>
#include <QPointF>

#include <benchmark/benchmark.h>

namespace {

void BM_StoreOrigin(benchmark::State& state)
{
    DetailViewportStore store;
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, "note_0123456789abcdef");
    const QUuid token = store.activate(key);
    const QString slot = QStringLiteral("primary");
    double y = 0;
    for (auto _ : state) {
        store.storeOrigin(QPointF(0, y), key, slot, token);
        y += 1;
    }
}
BENCHMARK(BM_StoreOrigin);

void BM_StoreOriginFloor(benchmark::State& state)
{
    QHash<DetailViewportKey, QHash<QString, QPointF>> map;
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, "note_0123456789abcdef");
    const QString slot = QStringLiteral("primary");
    double y = 0;
    for (auto _ : state) {
        map[key].insert(slot, QPointF(0, y));
        y += 1;
    }
}
BENCHMARK(BM_StoreOriginFloor);

QString largeNote()
{
    QString text;
    for (int i = 0; i < 8000; ++i) {
        text += QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog, caf\u00e9 r\u00e9sum\u00e9.\n").arg(i);
    }
    return text;  // about 600 KB
}

void BM_FindMatches(benchmark::State& state)
{
    const QString text = largeNote();
    for (auto _ : state) benchmark::DoNotOptimize(findTextMatches(text, QStringLiteral("LAZY dog")));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_FindMatches)->Unit(benchmark::kMillisecond);

void BM_FindMatchesFloor(benchmark::State& state)
{
    const QString text = largeNote();
    const QString q = QStringLiteral("LAZY dog");
    for (auto _ : state) {
        int n = 0;
        for (qsizetype at = text.indexOf(q, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(q, at + q.size(), Qt::CaseInsensitive)) {
            ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_FindMatchesFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
