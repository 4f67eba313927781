// Whole-tab formula evaluation on a full 500 x 50 tab, and the note body of such a tab.
//
// The generated formulas form a DAG. Every third column holds chains: each cell adds 1 to the
// one below, so the first cell of a column pulls in a chain as deep as the formula rows and
// goes through deferral. The next column sums a 10 x 5 block of the rows above; the next adds
// two cells of other columns in rows above. Chains refer only to chains, so nothing cycles.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int rows = 500;
constexpr int cols = 50;

QString ref(int r, int c)
{
    return FormulaEngine::colLetters(c) + QString::number(r + 1);
}

QString formulaAt(int r, int c)
{
    switch (c % 3) {
    case 0: return r + 1 < rows ? QStringLiteral("=%1+1").arg(ref(r + 1, c)) : QStringLiteral("=1");
    case 1: {
        if (r == 0) return QStringLiteral("=SUM(1,2)");
        const int c0 = std::clamp(c - 5, 0, cols - 5);
        return QStringLiteral("=SUM(%1:%2)").arg(ref(std::max(r - 10, 0), c0), ref(r - 1, c0 + 4));
    }
    default:
        if (r == 0) return QStringLiteral("=2");
        return QStringLiteral("=%1+%2*2").arg(ref(r - 1, (c + 17) % cols), ref(r / 2, (c * 7) % cols));
    }
}

// The first `formulas` cells in reading order hold formulas, the rest numbers.
SheetData generated(int formulas)
{
    SheetData d = SheetData::makeDefault(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            d.setCell(r, c, i < formulas ? SheetCellVal::formula(formulaAt(r, c)) : SheetCellVal::number(i % 97));
        }
    }
    return d;
}

void BM_evaluateSheet(benchmark::State& state)
{
    const int formulas = int(state.range(0));
    const FormulaSheetSnapshot snap(generated(formulas));
    qint64 steps = 0;
    qint64 attempts = 0;
    for (auto _ : state) {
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
    state.counters["per_formula"] = benchmark::Counter(double(formulas), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_evaluateSheet)->Arg(1'000)->Arg(5'000)->Arg(10'000)->Arg(25'000)->Unit(benchmark::kMillisecond);

SheetData fullBody()
{
    SheetData d = generated(rows * cols / 3);
    for (int r = 0; r < rows; r += 3) {
        d.setCell(r, 1, SheetCellVal::text(QStringLiteral("row %1 note ünïcode").arg(r)));
        d.setCell(r, 2, SheetCellVal::styled(SheetCellVal::number(r * 1.25),
                                             SheetCellStyle{SheetCellAlign::right, QStringLiteral("#112233"), std::nullopt}));
    }
    return d;
}

void BM_toJSON(benchmark::State& state)
{
    const SheetData d = fullBody();
    qint64 bytes = 0;
    for (auto _ : state) {
        const auto json = SheetData::toJSONBytes(d);
        bytes = json ? json->size() : 0;
        benchmark::DoNotOptimize(json);
    }
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_toJSON)->Unit(benchmark::kMillisecond);

void BM_fromJSON(benchmark::State& state)
{
    const QByteArray json = *SheetData::toJSONBytes(fullBody());
    for (auto _ : state) {
        const auto d = SheetData::fromJSONBytes(json);
        if (!d) state.SkipWithError("body did not read");
        benchmark::DoNotOptimize(d);
    }
    state.counters["bytes"] = double(json.size());
    state.SetBytesProcessed(state.iterations() * json.size());
}
BENCHMARK(BM_fromJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
