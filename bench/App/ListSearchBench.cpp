// One debounced search over a large list: every item is matched on the main thread, so the cost
// of a whole pass matters. Our matcher (in-order characters in short fields, whole-character
// runs in long ones) against a floor that only lowercases and looks for plain substrings; the
// ratio of the two is the figure to watch (goal: at most 3 on ASCII text).

#include "Records/ListSearch.h"

#include <QStringList>

#include <benchmark/benchmark.h>

#include <random>

namespace {

struct Item {
    QString title;
    QString body;
};

const QList<Item>& items(bool accented)
{
    static QList<Item> ascii, mixed;
    QList<Item>& out = accented ? mixed : ascii;
    if (!out.isEmpty()) return out;
    std::mt19937 rng(7);
    const QStringList words = accented
        ? QStringList{"réunion", "notes", "Café", "budget", "Straße", "voyage", "naïve", "année", "Ελλάδα", "日本"}
        : QStringList{"meeting", "notes", "coffee", "budget", "street", "travel", "naive", "year", "greece", "japan"};
    for (int i = 0; i < 10'000; ++i) {
        Item it;
        for (int w = 0; w < 4; ++w) it.title += words[rng() % words.size()] + QLatin1Char(' ');
        for (int w = 0; w < 300; ++w) it.body += words[rng() % words.size()] + QLatin1Char(' ');
        out << it;
    }
    return out;
}

void BM_SearchMatches(benchmark::State& state)
{
    const QList<Item>& list = items(state.range(0) != 0);
    const QStringList tokens = searchTokens(state.range(0) ? QStringLiteral("rén caf 2023") : QStringLiteral("mtg cof 2023"));
    for (auto _ : state) {
        int shown = 0;
        for (const Item& it : list) shown += searchMatches(tokens, {it.title}, {it.body}) ? 1 : 0;
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * list.size());
}

void BM_LowercaseContainsFloor(benchmark::State& state)
{
    const QList<Item>& list = items(state.range(0) != 0);
    const QStringList tokens = searchTokens(state.range(0) ? QStringLiteral("rén caf 2023") : QStringLiteral("mtg cof 2023"));
    for (auto _ : state) {
        int shown = 0;
        for (const Item& it : list) {
            const QString title = it.title.toLower();
            const QString body = it.body.toLower();
            bool all = true;
            for (const QString& t : tokens) all = all && (title.contains(t) || body.contains(t));
            shown += all ? 1 : 0;
        }
        benchmark::DoNotOptimize(shown);
    }
    state.SetItemsProcessed(state.iterations() * list.size());
}

BENCHMARK(BM_SearchMatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowercaseContainsFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
