// Three-way merges of sheets: cells meet by their place (tab, row, column), not by where their
// line falls in some text, so a cell filled or emptied on one side never pushes other cells
// into a conflict; every one-sided change of a cell, a tab's name or settings, its rows and
// columns, its archive or the list of tabs is kept; where both sides changed one place
// differently the remote side prevails and the local value is named so that it stays within
// reach. Checked case by case and against a naive per-cell merge.

#include "SheetCellBuilders.h"
#include "Sheets/SheetTextDiff.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <functional>

using sheettest::N;
using sheettest::T;

namespace {

// A one-tab sheet of 3 by 3 with A1 = 1, B1 = 2 and B2 = 5.
SheetData baseSheet()
{
    SheetData d = SheetData::makeDefault(3, 3);
    d.tabs[0].id = QStringLiteral("tab-a");
    d.tabs[0].name = QStringLiteral("Budget");
    d.setCell(0, 0, N(1));
    d.setCell(0, 1, N(2));
    d.setCell(1, 1, N(5));
    return d;
}

SheetTab tabNamed(const QString& id, const QString& name, const SheetCellVal& a1)
{
    SheetTab t = SheetData::makeDefault(2, 2).tabs[0];
    t.id = id;
    t.name = name;
    t.data[0][0] = a1;
    return t;
}

using Edit = std::function<void(SheetData&)>;

Edit cell(int r, int c, const SheetCellVal& v)
{
    return [=](SheetData& s) { s.tabs[0].data[r][c] = v; };
}

Edit both(Edit a, Edit b)
{
    return [=](SheetData& s) {
        a(s);
        b(s);
    };
}

Edit addRows(int count)
{
    return [=](SheetData& s) {
        for (int i = 0; i < count; ++i) s.tabs[0].data.append(SheetRow(s.tabs[0].meta.cols));
    };
}

Edit addCol()
{
    return [](SheetData& s) {
        SheetTab& t = s.tabs[0];
        ++t.meta.cols;
        t.meta.colW.append(100.0);
        for (SheetRow& r : t.data) r.append(SheetCellVal::empty());
    };
}

Edit meta(std::function<void(SheetMeta&)> change)
{
    return [=](SheetData& s) { change(s.tabs[0].meta); };
}

Edit rename(const QString& name)
{
    return [=](SheetData& s) { s.tabs[0].name = name; };
}

Edit appendTab(const SheetTab& t)
{
    return [=](SheetData& s) { s.tabs.append(t); };
}

struct MergeCase {
    const char* name;
    Edit local, remote;
    // What the merged sheet must be: the base with these edits.
    Edit expected;
    bool conflict = false;
    QList<SheetCellConflict> cells = {};
};

}  // namespace

TEST(SheetMerge, EachSideKeepsWhatItChanged)
{
    const SheetTab extra = tabNamed(QStringLiteral("tab-x"), QStringLiteral("Extra"), T(QStringLiteral("x")));
    const SheetTab other = tabNamed(QStringLiteral("tab-y"), QStringLiteral("Other"), T(QStringLiteral("y")));
    const Edit noEdit = [](SheetData&) {};
    const auto frozen = [](int n) { return meta([n](SheetMeta& m) { m.frozenRows = n; }); };
    const auto width = [](int col, double w) { return meta([col, w](SheetMeta& m) { m.colW[col] = w; }); };
    const auto font = [](int size) { return meta([size](SheetMeta& m) { m.fontSize = size; }); };

    const MergeCase cases[] = {
        {"adjacent cells", cell(0, 0, N(10)), cell(0, 1, N(20)), both(cell(0, 0, N(10)), cell(0, 1, N(20)))},
        {"a cell filled here, another changed there", cell(2, 2, T(QStringLiteral("new"))), cell(0, 0, N(10)),
         both(cell(2, 2, T(QStringLiteral("new"))), cell(0, 0, N(10)))},
        {"a cell filled there, another changed here", cell(0, 1, N(20)), cell(2, 0, T(QStringLiteral("new"))),
         both(cell(0, 1, N(20)), cell(2, 0, T(QStringLiteral("new"))))},
        {"a cell emptied here, another changed there", cell(0, 0, {}), cell(1, 1, N(50)),
         both(cell(0, 0, {}), cell(1, 1, N(50)))},
        {"each side empties another cell", cell(0, 0, {}), cell(0, 1, {}), both(cell(0, 0, {}), cell(0, 1, {}))},
        {"the same cell alike", cell(1, 1, N(7)), cell(1, 1, N(7)), cell(1, 1, N(7))},
        {"the same cell differently", cell(1, 1, N(500)), cell(1, 1, N(600)), cell(1, 1, N(600)), true,
         {SheetCellConflict{QStringLiteral("tab-a"), CellRef{1, 1}, N(500), N(600)}}},
        {"the same cell emptied here, changed there", cell(1, 1, {}), cell(1, 1, N(6)), cell(1, 1, N(6)), true,
         {SheetCellConflict{QStringLiteral("tab-a"), CellRef{1, 1}, {}, N(6)}}},
        {"a row added here with a cell, a cell changed there", both(addRows(1), cell(3, 0, T(QStringLiteral("row")))),
         cell(0, 0, N(10)), both(both(addRows(1), cell(3, 0, T(QStringLiteral("row")))), cell(0, 0, N(10)))},
        {"rows added on both sides, each with its cells",
         both(addRows(1), cell(3, 2, T(QStringLiteral("mine")))),
         both(addRows(2), cell(4, 0, T(QStringLiteral("theirs")))),
         both(both(addRows(2), cell(3, 2, T(QStringLiteral("mine")))), cell(4, 0, T(QStringLiteral("theirs"))))},
        {"a column added here with a cell, a cell changed there", both(addCol(), cell(1, 3, N(13))), cell(2, 2, N(22)),
         both(both(addCol(), cell(1, 3, N(13))), cell(2, 2, N(22)))},
        {"a setting changed here, a cell there", frozen(1), cell(0, 0, N(10)), both(frozen(1), cell(0, 0, N(10)))},
        {"a setting changed there, a cell here", cell(0, 0, N(10)), frozen(2), both(frozen(2), cell(0, 0, N(10)))},
        {"different settings on each side", frozen(1), font(16), both(frozen(1), font(16))},
        {"the widths of different columns", width(0, 150), width(2, 80), both(width(0, 150), width(2, 80))},
        {"the same setting differently", font(14), font(16), font(16), true},
        {"the tab renamed here, a cell changed there", rename(QStringLiteral("Mine")), cell(0, 0, N(10)),
         both(rename(QStringLiteral("Mine")), cell(0, 0, N(10)))},
        {"the tab renamed on both sides alike", rename(QStringLiteral("Same")), rename(QStringLiteral("Same")),
         rename(QStringLiteral("Same"))},
        {"the tab renamed on both sides differently", both(rename(QStringLiteral("Mine")), cell(0, 0, N(10))),
         rename(QStringLiteral("Theirs")), both(rename(QStringLiteral("Theirs")), cell(0, 0, N(10))), true},
        {"a tab added here, a cell changed there", appendTab(extra), cell(0, 0, N(10)),
         both(appendTab(extra), cell(0, 0, N(10)))},
        {"a tab added there, a cell changed here", cell(0, 0, N(10)), appendTab(extra),
         both(appendTab(extra), cell(0, 0, N(10)))},
        {"a tab added on each side", appendTab(extra), appendTab(other), both(appendTab(extra), appendTab(other))},
        {"nothing changed here", noEdit, cell(0, 0, N(10)), cell(0, 0, N(10))},
    };
    for (const MergeCase& c : cases) {
        const SheetData base = baseSheet();
        SheetData local = base, remote = base, expected = base;
        c.local(local);
        c.remote(remote);
        c.expected(expected);
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        EXPECT_EQ(m.sheet, expected) << c.name;
        EXPECT_EQ(m.conflict, c.conflict) << c.name;
        EXPECT_EQ(m.cells, c.cells) << c.name;
        EXPECT_FALSE(m.keptRemote) << c.name;
    }
}

// Tabs come and go whole: a tab deleted on one side goes unless the other side changed it, and
// the active tab follows the tab, not its place in the list.
TEST(SheetMerge, TheListOfTabs)
{
    SheetData base = baseSheet();
    base.tabs << tabNamed(QStringLiteral("tab-b"), QStringLiteral("Second"), N(1))
              << tabNamed(QStringLiteral("tab-c"), QStringLiteral("Third"), N(1));
    const auto ids = [](const SheetData& s) {
        QStringList out;
        for (const SheetTab& t : s.tabs) out << t.id;
        return out;
    };
    const auto without = [](SheetData s, int index) {
        s.tabs.removeAt(index);
        if (s.activeTabIdx >= s.tabs.size()) s.activeTabIdx = int(s.tabs.size()) - 1;
        return s;
    };

    {  // deleted here, a cell of another tab changed there
        SheetData remote = base;
        remote.tabs[2].data[0][0] = N(9);
        const SheetMergeResult m = sheetThreeWayMerge(base, without(base, 1), remote);
        EXPECT_EQ(ids(m.sheet), (QStringList{"tab-a", "tab-c"}));
        EXPECT_EQ(m.sheet.tabs[1].data[0][0], N(9));
        EXPECT_FALSE(m.conflict);
    }
    {  // deleted on each side, a different one
        const SheetMergeResult m = sheetThreeWayMerge(base, without(base, 1), without(base, 2));
        EXPECT_EQ(ids(m.sheet), QStringList{"tab-a"});
        EXPECT_FALSE(m.conflict);
    }
    {  // deleted there, changed here: the change is not thrown away
        SheetData local = base;
        local.tabs[1].data[0][0] = N(9);
        const SheetMergeResult m = sheetThreeWayMerge(base, local, without(base, 1));
        EXPECT_EQ(ids(m.sheet), (QStringList{"tab-a", "tab-b", "tab-c"}));
        EXPECT_EQ(m.sheet.tabs[1].data[0][0], N(9));
        EXPECT_TRUE(m.conflict);
    }
    {  // the active tab chosen here stays on its tab while a tab before it goes there
        SheetData local = base;
        local.activeTabIdx = 2;
        local.tabs[0].data[2][2] = N(1);
        const SheetMergeResult m = sheetThreeWayMerge(base, local, without(base, 1));
        EXPECT_EQ(ids(m.sheet), (QStringList{"tab-a", "tab-c"}));
        EXPECT_EQ(m.sheet.activeTabIdx, 1);
    }
}

// Archived rows are records: what each side archived is kept, and a row taken out on one side
// goes.
TEST(SheetMerge, ArchivedRows)
{
    SheetData base = baseSheet();
    const SheetRow old{T(QStringLiteral("old")), {}, {}};
    const SheetRow mine{T(QStringLiteral("mine")), {}, {}};
    const SheetRow theirs{T(QStringLiteral("theirs")), {}, {}};
    base.tabs[0].archive = QList<SheetRow>{old};
    SheetData local = base, remote = base;
    local.tabs[0].archive->append(mine);
    remote.tabs[0].archive->append(theirs);
    SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(m.sheet.tabs[0].archive, (QList<SheetRow>{old, theirs, mine}));
    EXPECT_FALSE(m.conflict);

    local.tabs[0].archive->removeFirst();
    m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(m.sheet.tabs[0].archive, (QList<SheetRow>{theirs, mine}));
}

// The same merge, cell by cell, as a naive merge of every cell on its own would give it: the
// sheets keep their shape and only values change (filled, emptied, replaced) on either side.
TEST(SheetMerge, AgreesWithANaivePerCellMerge)
{
    int conflicts = 0;
    for (quint32 seed = 1; seed <= 300; ++seed) {
        QRandomGenerator rng(seed);
        const auto below = [&](int n) { return int(rng.bounded(n)); };
        const auto value = [&](const char* tag) {
            switch (below(4)) {
            case 0: return SheetCellVal::empty();
            case 1: return N(below(5));
            default: return T(QStringLiteral("%1%2").arg(QLatin1String(tag)).arg(below(3)));
            }
        };
        SheetData base = SheetData::makeDefault(1 + below(6), 1 + below(5));
        if (below(2)) {
            SheetTab second = SheetData::makeDefault(1 + below(4), 1 + below(4)).tabs[0];
            second.id = QStringLiteral("second");
            base.tabs << second;
        }
        for (SheetTab& t : base.tabs)
            for (SheetRow& r : t.data)
                for (SheetCellVal& c : r) c = value("b");
        SheetData local = base, remote = base;
        for (SheetData* side : {&local, &remote}) {
            for (int n = below(6); n > 0; --n) {
                SheetTab& t = side->tabs[below(int(side->tabs.size()))];
                t.data[below(int(t.data.size()))][below(t.meta.cols)] = value(side == &local ? "l" : "r");
            }
        }

        SheetData expected = base;
        QList<SheetCellConflict> lost;
        for (int ti = 0; ti < base.tabs.size(); ++ti) {
            for (int r = 0; r < base.tabs[ti].data.size(); ++r) {
                for (int c = 0; c < base.tabs[ti].meta.cols; ++c) {
                    const SheetCellVal b = base.tabs[ti].data[r][c];
                    const SheetCellVal l = local.tabs[ti].data[r][c];
                    const SheetCellVal rr = remote.tabs[ti].data[r][c];
                    expected.tabs[ti].data[r][c] = l == b ? rr : rr == b ? l : rr;
                    if (!(l == b) && !(rr == b) && !(l == rr))
                        lost << SheetCellConflict{base.tabs[ti].id, CellRef{r, c}, l, rr};
                }
            }
        }
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        ASSERT_EQ(m.sheet, expected) << seed;
        EXPECT_EQ(m.cells, lost) << seed;
        EXPECT_EQ(m.conflict, !lost.isEmpty()) << seed;
        EXPECT_FALSE(m.keptRemote) << seed;
        if (m.conflict) ++conflicts;
    }
    EXPECT_GT(conflicts, 20);
    EXPECT_LT(conflicts, 280);
}
