// Whole-tab formula evaluation on a full 500 x 50 tab, and the note body of such a tab.

#include "GeneratedSheets.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace sheetbench;

// The snapshot is built before the loop, so its cost stays out of the timing. The attempt and step
// callbacks do run inside it, and their counting is part of the measured time.
void BM_evaluateSheet(benchmark::State& state)
{
    const int formulas = int(state.range(0));
    const FormulaSheetSnapshot snap(generated(formulas));
    qint64 steps = 0;
    qint64 attempts = 0;
    for (auto _ : state) {
        // Reset per iteration, so the counters after the loop describe one evaluation of the tab
        // and not a sum that grows with the iteration count.
        steps = 0;
        attempts = 0;
        const auto results = FormulaEngine::evaluateSheet(
            snap, [&](const CellRef&) { ++attempts; }, FormulaEngine::defaultPerFormulaLimit,
            FormulaEngine::defaultPerEvaluationLimit, [&](qint64 n) { steps += n; });
        if (results.size() != formulas) state.SkipWithError("a formula cell has no result");
        benchmark::DoNotOptimize(results);
    }
    state.counters["formulas"] = formulas;
    state.counters["steps"] = double(steps);
    state.counters["budget_share_pct"] = 100.0 * double(steps) / double(FormulaEngine::defaultPerEvaluationLimit);
    state.counters["attempts"] = double(attempts);
    // Multiplied by the iterations, divided by the elapsed time and then inverted, this gives
    // seconds per formula: 1,000 formulas evaluated in 20 ms show as 20 microseconds.
    state.counters["per_formula"] = benchmark::Counter(double(formulas), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_evaluateSheet)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(25'000)->Unit(benchmark::kMillisecond);

void BM_toJSON(benchmark::State& state)
{
    const SheetData d = fullBody();
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto json = SheetData::toJSONBytes(d);
        // A failed encoding counts as zero bytes, so the bytes counter and the throughput would
        // drop to 0 instead of the run stopping.
        bytes = json ? json->size() : 0;
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_toJSON)->Unit(benchmark::kMillisecond);

// The body of fullBody() as it is (0); with a date in every row of one column, whose "-0"
// pieces are no numbers (1); and with a negative zero in every tenth row (2).
QByteArray bodyVariant(int variant)
{
    SheetData d = fullBody();
    for (int r = 0; r < rows; ++r) {
        // Dates count up from 1 January 2024 by row index: row 31 holds 1 February 2024.
        if (variant == 1) d.setCell(r, 4, SheetCellVal::text(SheetData::dayText(QDate(2024, 1, 1).addDays(r))));
        if (variant == 2 && r % 10 == 0) d.setCell(r, 4, SheetCellVal::number(-0.0));
    }
    return *SheetData::toJSONBytes(d);
}

void BM_fromJSON(benchmark::State& state)
{
    // Built once ahead of the loop, so neither filling the tab nor encoding it is timed.
    const QByteArray json = bodyVariant(int(state.range(0)));
    for (auto _ : state) {
        const auto d = SheetData::fromJSONBytes(json);
        if (!d) state.SkipWithError("body did not read");
        benchmark::DoNotOptimize(d);
    }
    state.counters["bytes"] = double(json.size());
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_fromJSON)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

