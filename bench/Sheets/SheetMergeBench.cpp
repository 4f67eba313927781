// The three-way merge of a 2,000-row sheet (four full tabs of 500 rows by 12 columns) with edits
// on both sides, beside the positional line merge of the same three sheets' text forms, which
// is what merging sheets cost before rows and columns were matched. Argument 0: cell edits only
// (every row stays at its place); 1: cell edits, and rows inserted, deleted and archived on both
// sides (every later row moves).

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kTabs = 4;
constexpr int kRows = 500;
constexpr int kCols = 12;

SheetData records()
{
    SheetData d;
    for (int t = 0; t < kTabs; ++t) {
        SheetTab tab = SheetData::makeDefault(kRows, kCols).tabs[0];
        tab.id = QStringLiteral("tab-%1").arg(t);
        tab.name = QStringLiteral("Tab %1").arg(t);
        for (int r = 0; r < kRows; ++r) {
            tab.data[r][0] = SheetCellVal::text(QStringLiteral("record %1.%2").arg(t).arg(r));
            for (int c = 1; c < kCols; ++c) {
                tab.data[r][c] = c % 3 == 0 ? SheetCellVal::text(QStringLiteral("note %1").arg(r * c))
                                            : SheetCellVal::number((r * 31 + c * 7) % 1000);
            }
        }
        d.tabs << tab;
    }
    return d;
}

// Forty cell edits spread over every tab; with `structural`, five rows inserted, deleted or
// archived per tab as well, from where `offset` starts.
SheetData edited(const SheetData& base, int offset, bool structural)
{
    SheetData d = base;
    for (int t = 0; t < kTabs; ++t) {
        d.activeTabIdx = t;
        for (int i = 0; i < 10; ++i) {
            const int row = (offset * 37 + i * 47) % kRows;
            d.setCell(row, 1 + (i + offset) % (kCols - 1), SheetCellVal::number(offset * 1000 + i));
        }
        if (!structural) continue;
        d.insertRowAdjustingMerges(offset * 11 % 50);
        d.setCell(offset * 11 % 50, 0, SheetCellVal::text(QStringLiteral("new %1").arg(offset)));
        d.deleteRowAdjustingMerges(100 + offset * 13);
        d.deleteRowAdjustingMerges(300 + offset * 17);
        d.archiveRow(200 + offset * 19);
        d.insertRowAdjustingMerges(400 + offset);
    }
    d.activeTabIdx = 0;
    return d;
}

void BM_sheetThreeWayMerge(benchmark::State& state)
{
    const bool structural = state.range(0) != 0;
    const SheetData base = records();
    const SheetData local = edited(base, 1, structural);
    const SheetData remote = edited(base, 2, structural);
    for (auto _ : state) {
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        if (m.keptRemote) state.SkipWithError("the merge fell back to the remote sheet");
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = kTabs * kRows;
}
BENCHMARK(BM_sheetThreeWayMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The text forms are written outside the timing: only the line merge is measured.
void BM_textFormLineMerge(benchmark::State& state)
{
    const bool structural = state.range(0) != 0;
    const SheetData base = records();
    const QString b = sheetToText(base);
    const QString l = sheetToText(edited(base, 1, structural));
    const QString r = sheetToText(edited(base, 2, structural));
    for (auto _ : state) {
        const LineDiff::MergeResult m = LineDiff::merge3(b, l, r);
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = kTabs * kRows;
}
BENCHMARK(BM_textFormLineMerge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
