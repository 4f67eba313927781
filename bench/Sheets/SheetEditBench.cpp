// The editing session on a full 500 x 50 tab with 5,000 formulas: one cell commit (history
// snapshot, change tracking and the recalculation request on the GUI thread), the same commit
// until the new formula results are published (which includes a whole-tab evaluation on a
// worker), and three-way merges and diffs of two edited copies of a full tab. Compare with
// BM_evaluateSheet/5000 (the same tab).

#include "GeneratedSheets.h"

#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetTextDiff.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <benchmark/benchmark.h>

namespace {

using namespace sheetbench;

constexpr int formulaCount = 5'000;
// Row 100 holds the numbers that the column chains of the formula rows (0 to 99) end in.
const CellRef referenced{100, 0};

void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

void BM_commitCell(benchmark::State& state)
{
    SheetEditVM vm(*SheetData::toJSON(generated(formulaCount)), QStringLiteral("bench-file"));
    const CellRef at = state.range(0) ? referenced : CellRef{300, 20};
    int i = 0;
    for (auto _ : state) {
        vm.commitCell(QString::number(++i % 97), at.row, at.col);
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "a cell the formulas read" : "a cell no formula reads");
}
BENCHMARK(BM_commitCell)->Arg(1)->Arg(0)->Iterations(200)->Unit(benchmark::kMicrosecond);

// With a file id the crash guard marks the evaluation in the defaults store, written through
// to disk before and after; a sheet that was never saved has no file id and no marks.
void BM_commitCellUntilRecalculated(benchmark::State& state)
{
    const std::optional<QString> fileId = state.range(0) ? std::optional(QStringLiteral("bench-file")) : std::nullopt;
    SheetEditVM vm(*SheetData::toJSON(generated(formulaCount)), fileId);
    settle();
    int published = 0;
    QObject::connect(&vm, &SheetEditVM::formulaResultsChanged, [&] { ++published; });
    int i = 0;
    for (auto _ : state) {
        const int before = published;
        QElapsedTimer t;
        t.start();
        vm.commitCell(QString::number(++i % 97), referenced.row, referenced.col);
        while (published == before) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    if (vm.formulaResults().size() != formulaCount) state.SkipWithError("a formula cell has no result");
    state.SetLabel(state.range(0) ? "crash guard on" : "no file id");
}
BENCHMARK(BM_commitCellUntilRecalculated)->Arg(1)->Arg(0)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Two copies of a full tab, each with its own 25 changed cells (and one shared change).
struct EditedCopies {
    SheetData base = fullBody();
    SheetData local = base;
    SheetData remote = base;
    EditedCopies()
    {
        for (int i = 0; i < 25; ++i) {
            local.setCell(i * 19 % 500, i % 50, SheetCellVal::text(QStringLiteral("local %1").arg(i)));
            remote.setCell((i * 23 + 7) % 500, (i + 25) % 50, SheetCellVal::number(i + 0.5));
        }
        local.setCell(250, 25, SheetCellVal::number(1));
        remote.setCell(250, 25, SheetCellVal::number(2));
    }
};

void BM_threeWayMerge(benchmark::State& state)
{
    const EditedCopies e;
    bool conflict = false;
    for (auto _ : state) {
        const SheetMergeResult m = sheetThreeWayMerge(e.base, e.local, e.remote);
        conflict = m.conflict;
        benchmark::DoNotOptimize(m);
    }
    if (!conflict) state.SkipWithError("the shared change should conflict");
    state.counters["lines"] = double(sheetToText(e.base).count(QLatin1Char('\n')) + 1);
}
BENCHMARK(BM_threeWayMerge)->Unit(benchmark::kMillisecond);

void BM_textDiff(benchmark::State& state)
{
    const EditedCopies e;
    for (auto _ : state) {
        const auto diff = sheetTextDiff(e.base, e.local);
        if (!diff) state.SkipWithError("no diff");
        benchmark::DoNotOptimize(diff);
    }
}
BENCHMARK(BM_textDiff)->Unit(benchmark::kMillisecond);

void BM_textFormWrite(benchmark::State& state)
{
    const SheetData d = fullBody();
    for (auto _ : state) benchmark::DoNotOptimize(sheetToText(d));
}
BENCHMARK(BM_textFormWrite)->Unit(benchmark::kMillisecond);

void BM_textFormRead(benchmark::State& state)
{
    const QString text = sheetToText(fullBody());
    for (auto _ : state) benchmark::DoNotOptimize(sheetFromText(text));
}
BENCHMARK(BM_textFormRead)->Unit(benchmark::kMillisecond);

void BM_lineMergeOfTextForms(benchmark::State& state)
{
    const EditedCopies e;
    const QString b = sheetToText(e.base), l = sheetToText(e.local), r = sheetToText(e.remote);
    for (auto _ : state) benchmark::DoNotOptimize(LineDiff::merge3(b, l, r));
}
BENCHMARK(BM_lineMergeOfTextForms)->Unit(benchmark::kMillisecond);

}  // namespace
