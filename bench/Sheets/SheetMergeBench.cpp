// The three-way merge of a 2,000-row sheet (four full tabs of 500 rows by 12 columns) and of an
// 8,000-row one (sixteen such tabs) with edits on both sides, beside the positional line merge
// of the same three sheets' text forms, which is what merging sheets cost before rows and
// columns were matched. First argument 0: cell edits only (every row stays at its place); 1:
// cell edits, and rows inserted, deleted and archived on both sides (every later row moves);
// 2: the same, and one side took a column away (every row changed).
// Second argument: the number of tabs (the growth from one size to the other should be linear).

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 500;
constexpr int kCols = 12;

SheetData records(int tabs)
{
    SheetData d;
    for (int t = 0; t < tabs; ++t) {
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
// archived per tab as well, from where `offset` starts; with `dropColumn`, a column taken away.
SheetData edited(const SheetData& base, int offset, bool structural, bool dropColumn = false)
{
    SheetData d = base;
    for (int t = 0; t < int(d.tabs.size()); ++t) {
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
        if (dropColumn) d.deleteColAdjustingMerges(kCols / 2);
    }
    d.activeTabIdx = 0;
    return d;
}

void BM_sheetThreeWayMerge(benchmark::State& state)
{
    const bool structural = state.range(0) != 0;
    const int tabs = int(state.range(1));
    const SheetData base = records(tabs);
    const SheetData local = edited(base, 1, structural, state.range(0) == 2);
    const SheetData remote = edited(base, 2, structural);
    for (auto _ : state) {
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        if (m.keptRemote) state.SkipWithError("the merge fell back to the remote sheet");
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = tabs * kRows;
}
BENCHMARK(BM_sheetThreeWayMerge)->ArgsProduct({{0, 1, 2}, {4, 16}})->Unit(benchmark::kMillisecond);

// The text forms are written outside the timing: only the line merge is measured.
void BM_textFormLineMerge(benchmark::State& state)
{
    const bool structural = state.range(0) != 0;
    const int tabs = int(state.range(1));
    const SheetData base = records(tabs);
    const QString b = sheetToText(base);
    const QString l = sheetToText(edited(base, 1, structural, state.range(0) == 2));
    const QString r = sheetToText(edited(base, 2, structural));
    for (auto _ : state) {
        const LineDiff::MergeResult m = LineDiff::merge3(b, l, r);
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = tabs * kRows;
}
BENCHMARK(BM_textFormLineMerge)->ArgsProduct({{0, 1, 2}, {4, 16}})->Unit(benchmark::kMillisecond);

}  // namespace
