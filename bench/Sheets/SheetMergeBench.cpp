// The three-way merge of a 2,000-row sheet (four full tabs of 500 rows by 12 columns) and of an
// 8,000-row one (sixteen such tabs) with edits on both sides, beside the positional line merge
// of the same three sheets' text forms, which is what merging sheets cost before rows and
// columns were matched. First argument 0: cell edits only (every row stays at its place); 1:
// cell edits, and rows inserted, deleted and archived on both sides (every later row moves);
// 2: the same, and one side took a column away (every row changed); 3: the edits of 1 on tabs
// that each hold an archive of 3,000 rows (an auto-archiving sheet after years), more rows
// archived on both sides and archived cells edited on both.
// Second argument: the number of tabs (the growth from one size to the other should be linear).

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 500;
constexpr int kCols = 12;

constexpr int kArchived = 3000;

SheetData records(int tabs, bool archives = false)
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
        if (archives) {
            tab.archive = QList<SheetRow>{};
            for (int r = 0; r < kArchived; ++r) {
                SheetRow row(kCols);
                row[0] = SheetCellVal::text(QStringLiteral("archived %1.%2").arg(t).arg(r));
                for (int c = 1; c < kCols; ++c) {
                    row[c] = c % 3 == 0 ? SheetCellVal::text(QStringLiteral("done %1").arg(r % 40))
                                        : SheetCellVal::number((r * 17 + c * 5) % 1000);
                }
                tab.archive->append(row);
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

// The edits of `edited` with more rows archived on both sides and archived cells edited: ten
// more rows archived per tab from where `offset` starts, and ten archived cells changed.
SheetData editedWithArchive(const SheetData& base, int offset)
{
    SheetData d = edited(base, offset, true);
    for (int t = 0; t < int(d.tabs.size()); ++t) {
        d.activeTabIdx = t;
        for (int i = 0; i < 10; ++i) d.archiveRow(20 + offset * 29 + i * 41);
        for (int i = 0; i < 10; ++i) {
            const int row = (offset * 311 + i * 283) % kArchived;
            (*d.tabs[t].archive)[row][2 + (i + offset) % (kCols - 2)] = SheetCellVal::number(offset * 1000 + 500 + i);
        }
    }
    d.activeTabIdx = 0;
    return d;
}

// The three sheets of a case.
struct Sides {
    SheetData base, local, remote;
};

Sides sidesOf(const benchmark::State& state)
{
    const int kind = int(state.range(0));
    const int tabs = int(state.range(1));
    Sides s;
    s.base = records(tabs, kind == 3);
    if (kind == 3) {
        s.local = editedWithArchive(s.base, 1);
        s.remote = editedWithArchive(s.base, 2);
    } else {
        s.local = edited(s.base, 1, kind != 0, kind == 2);
        s.remote = edited(s.base, 2, kind != 0);
    }
    return s;
}

void BM_sheetThreeWayMerge(benchmark::State& state)
{
    const int tabs = int(state.range(1));
    const auto [base, local, remote] = sidesOf(state);
    for (auto _ : state) {
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        if (m.keptRemote) state.SkipWithError("the merge fell back to the remote sheet");
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = tabs * (kRows + (state.range(0) == 3 ? kArchived : 0));
}
BENCHMARK(BM_sheetThreeWayMerge)->ArgsProduct({{0, 1, 2}, {4, 16}})->Args({3, 1})->Args({3, 4})->Unit(benchmark::kMillisecond);

// The text forms are written outside the timing: only the line merge is measured.
void BM_textFormLineMerge(benchmark::State& state)
{
    const int tabs = int(state.range(1));
    const Sides sides = sidesOf(state);
    const QString b = sheetToText(sides.base);
    const QString l = sheetToText(sides.local);
    const QString r = sheetToText(sides.remote);
    for (auto _ : state) {
        const LineDiff::MergeResult m = LineDiff::merge3(b, l, r);
        benchmark::DoNotOptimize(m);
    }
    state.counters["rows"] = tabs * (kRows + (state.range(0) == 3 ? kArchived : 0));
}
BENCHMARK(BM_textFormLineMerge)->ArgsProduct({{0, 1, 2}, {4, 16}})->Args({3, 1})->Args({3, 4})->Unit(benchmark::kMillisecond);

}  // namespace
