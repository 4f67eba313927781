// Three-way merges of sheets: every one-sided change of a cell, a tab's name or settings, its rows
// and columns, its archive or the list of tabs is kept; where both sides changed one place
// differently the remote side prevails and the local value is named so that it stays within
// reach. Rows and columns are records: inserted, deleted, archived or moved on one side, they take
// the other side's cell edits along. Checked case by case, against a naive per-cell merge where
// no row or column moves, and on generated edits of a base of distinct rows.

#include "SheetCellBuilders.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetMerge.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using sheettest::N;
using sheettest::T;

namespace {

// A sheet's rows as text, for failure messages: one line a row, cells between bars, archived
// rows after a line of dashes.
std::string describe(const SheetData& s)
{
    QString out;
    for (const SheetTab& t : s.tabs) {
        out += QStringLiteral("[%1]\n").arg(t.name);
        const auto rows = [&](const QList<SheetRow>& list) {
            for (const SheetRow& row : list) {
                for (const SheetCellVal& c : row) {
                    out += u'|' + c.rawText();
                    if (c.kind() == SheetCellVal::Kind::merge) out += QStringLiteral(" (%1x%2)").arg(c.cs()).arg(c.rs());
                }
                out += u'\n';
            }
        };
        rows(t.data);
        if (t.archive) {
            out += QStringLiteral("----\n");
            rows(*t.archive);
        }
    }
    return out.toStdString();
}

}  // namespace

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
        // New rows are new records: each side's stay, the remote ones first.
        {"rows added on both sides, each with its cells",
         both(addRows(1), cell(3, 2, T(QStringLiteral("mine")))),
         both(addRows(2), cell(4, 0, T(QStringLiteral("theirs")))),
         both(both(addRows(3), cell(4, 0, T(QStringLiteral("theirs")))), cell(5, 2, T(QStringLiteral("mine"))))},
        {"empty rows added at the end on both sides", addRows(2), addRows(3), addRows(3)},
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
    {  // deleted on one side, changed on the other: the change is not thrown away, either way
        SheetData changed = base;
        changed.tabs[1].data[0][0] = N(9);
        for (const bool deletedThere : {true, false}) {
            const SheetMergeResult m = deletedThere ? sheetThreeWayMerge(base, changed, without(base, 1))
                                                    : sheetThreeWayMerge(base, without(base, 1), changed);
            EXPECT_EQ(ids(m.sheet), (QStringList{"tab-a", "tab-b", "tab-c"})) << deletedThere;
            EXPECT_EQ(m.sheet.tabs[1].data[0][0], N(9)) << deletedThere;
            EXPECT_TRUE(m.conflict) << deletedThere;
        }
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

// The same merge, cell by cell, as a naive merge of every cell on its own would give it, when
// the sheets keep their shape and only values change (filled, emptied, replaced) on either
// side: rows stay where they are when nothing moved them. The base rows are distinct records
// (but for empty ones), as rows a user keeps are; an edited row keeps a value of its own, and
// an edited column is not emptied (unless it held only one).
TEST(SheetMerge, AgreesWithANaivePerCellMergeWhereNothingMoves)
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
            for (int r = 0; r < t.data.size(); ++r)
                for (int c = 0; c < t.data[r].size(); ++c)
                    t.data[r][c] = below(4) == 0 ? SheetCellVal() : T(QStringLiteral("b%1.%2").arg(r).arg(c));
        SheetData local = base, remote = base;
        for (SheetData* side : {&local, &remote}) {
            for (int n = below(6); n > 0; --n) {
                const int ti = below(int(side->tabs.size()));
                SheetTab& t = side->tabs[ti];
                const SheetTab& before = base.tabs[ti];
                const int at = below(int(t.data.size()));
                const int col = below(t.meta.cols);
                const SheetCellVal was = t.data[at][col];
                t.data[at][col] = value(side == &local ? "l" : "r");
                // A row or column that keeps none of several values may as well be a new one (or
                // one emptied, a new empty one): such an edit is not made here.
                const auto values = [](const QList<SheetCellVal>& cells, const char* prefix) {
                    return std::count_if(cells.cbegin(), cells.cend(), [&](const SheetCellVal& c) {
                        return !c.isEmpty() && c.rawText().startsWith(QLatin1String(prefix));
                    });
                };
                const auto column = [&](const SheetTab& tab) {
                    QList<SheetCellVal> cells;
                    for (const SheetRow& r : tab.data) cells << r[col];
                    return cells;
                };
                const bool rowLost = values(t.data[at], "b") == 0 && values(before.data[at], "b") > 1;
                const bool colLost = values(column(t), "") == 0 && values(column(before), "b") > 1;
                if (rowLost || colLost) t.data[at][col] = was;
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
        ASSERT_EQ(m.sheet, expected) << seed << "\n" << describe(base) << "\n" << describe(local) << "\n"
                                     << describe(remote) << "\n" << describe(m.sheet);
        EXPECT_EQ(m.cells, lost) << seed;
        EXPECT_EQ(m.conflict, !lost.isEmpty()) << seed;
        EXPECT_FALSE(m.keptRemote) << seed;
        if (m.conflict) ++conflicts;
    }
    EXPECT_GT(conflicts, 20);
    EXPECT_LT(conflicts, 280);
}

// ---- Rows and columns as records -------------------------------------------------------------

namespace {

// A task list: a header row and the tasks T1 to T6, each a record of its own.
const QStringList kHeader{"Name", "Status", "Owner", "Note"};
constexpr int kStatus = 1, kOwner = 2, kNote = 3;

SheetData tasks()
{
    SheetData d = SheetData::makeDefault(7, 4);
    d.tabs[0].id = QStringLiteral("tasks");
    d.tabs[0].name = QStringLiteral("Tasks");
    for (int c = 0; c < 4; ++c) d.setCell(0, c, T(kHeader[c]));
    for (int i = 1; i <= 6; ++i) {
        d.setCell(i, 0, T(QStringLiteral("T%1").arg(i)));
        d.setCell(i, kStatus, T(QStringLiteral("open")));
        d.setCell(i, kOwner, T(QStringLiteral("owner %1").arg(i)));
        d.setCell(i, kNote, N(i * 100));
    }
    return d;
}

// Where a record (a cell holding its name) is: in the data rows, or in the archive.
struct Place {
    bool archived = false;
    int row = -1;
};

std::optional<Place> placeOf(const SheetTab& t, const QString& name)
{
    for (const bool archived : {false, true}) {
        const QList<SheetRow> rows = archived ? t.archive.value_or(QList<SheetRow>()) : t.data;
        for (int r = 0; r < rows.size(); ++r)
            for (const SheetCellVal& c : rows[r])
                if (c == T(name)) return Place{archived, r};
    }
    return std::nullopt;
}

SheetCellVal& cellOf(SheetTab& t, const Place& p, int col)
{
    return (p.archived ? *t.archive : t.data)[p.row][col];
}

// The names (first non-empty text of a row, or "" for an empty row) of a tab's rows.
QStringList names(const QList<SheetRow>& rows)
{
    QStringList out;
    for (const SheetRow& row : rows) {
        QString name;
        for (const SheetCellVal& c : row) {
            if (c.kind() != SheetCellVal::Kind::text) continue;
            name = c.str();
            break;
        }
        out << name;
    }
    return out;
}

QStringList header(const SheetTab& t)
{
    QStringList out;
    for (const SheetCellVal& c : t.data[0]) out << c.rawText();
    return out;
}

// A change of a tab's rows or columns, made the way the editor makes it; `col` tells where a
// base column went (-1: taken away).
struct Structure {
    const char* name;
    Edit apply;
    std::function<int(int)> col = [](int c) { return c; };
};

QList<Structure> structures()
{
    const auto insertRowAt = [](int at, const QString& name) {
        return [=](SheetData& s) {
            s.insertRowAdjustingMerges(at);
            if (!name.isEmpty()) s.setCell(at, 0, T(name));
        };
    };
    const auto move = [](int from, int to) {
        return [=](SheetData& s) {
            const SheetRow row = s.tabs[0].data[from];
            s.deleteRowAdjustingMerges(from);
            s.insertRowAdjustingMerges(to);
            s.tabs[0].data[to] = row;
        };
    };
    return {
        {"a row inserted at the top", insertRowAt(1, QStringLiteral("T0"))},
        {"an empty row inserted in the middle", insertRowAt(4, QString())},
        {"T1 deleted", [](SheetData& s) { s.deleteRowAdjustingMerges(1); }},
        {"T5 deleted", [](SheetData& s) { s.deleteRowAdjustingMerges(5); }},
        {"T2 archived", [](SheetData& s) { s.archiveRow(2); }},
        {"T6 moved to the top", move(6, 1)},
        {"T1 moved to the end", move(1, 6)},
        {"a column inserted before A", [](SheetData& s) { s.insertColAdjustingMerges(0); },
         [](int c) { return c + 1; }},
        {"a column inserted after B", [](SheetData& s) { s.insertColAdjustingMerges(2); },
         [](int c) { return c >= 2 ? c + 1 : c; }},
        {"the owner column deleted", [](SheetData& s) { s.deleteColAdjustingMerges(kOwner); },
         [](int c) { return c == kOwner ? -1 : c > kOwner ? c - 1 : c; }},
        {"two rows deleted and a column inserted",
         [](SheetData& s) {
             s.deleteRowAdjustingMerges(1);
             s.deleteRowAdjustingMerges(4);
             s.insertColAdjustingMerges(1);
         },
         [](int c) { return c >= 1 ? c + 1 : c; }},
    };
}

// A cell edit of one record: the record, the column (of the base), the new value.
struct CellEdit {
    QString record;
    int col;
    SheetCellVal value;
};

}  // namespace

// One side changes the rows or columns, the other edits a cell of a record: the edit lands on
// its record wherever that now is, with no conflict, and the rest is the first side's sheet.
TEST(SheetMerge, StructuralChangesOnOneSideCarryTheOtherSidesCellEdits)
{
    const QList<CellEdit> edits = {
        {QStringLiteral("T3"), kStatus, T(QStringLiteral("done"))},
        {QStringLiteral("T1"), kNote, N(150)},
        {QStringLiteral("T2"), kStatus, T(QStringLiteral("done"))},
        {QStringLiteral("T6"), 0, T(QStringLiteral("T6 renamed"))},
        {QStringLiteral("T5"), kNote, SheetCellVal()},
    };
    const SheetData base = tasks();
    for (const Structure& st : structures()) {
        SheetData changed = base;
        st.apply(changed);
        for (const CellEdit& e : edits) {
            const std::optional<Place> at = placeOf(changed.tabs[0], e.record);
            const int col = st.col(e.col);
            // A record or column the structural side took away is another case.
            if (!at || col < 0) continue;
            SheetData edited = base;
            cellOf(edited.tabs[0], *placeOf(base.tabs[0], e.record), e.col) = e.value;
            SheetData expected = changed;
            cellOf(expected.tabs[0], *at, col) = e.value;
            for (const bool structureHere : {true, false}) {
                const SheetMergeResult m = structureHere ? sheetThreeWayMerge(base, changed, edited)
                                                         : sheetThreeWayMerge(base, edited, changed);
                const std::string what = std::string(st.name) + ", " + e.record.toStdString() + " edited"
                                       + (structureHere ? " there" : " here");
                EXPECT_EQ(m.sheet, expected) << what;
                EXPECT_FALSE(m.conflict) << what;
                EXPECT_TRUE(m.cells.isEmpty()) << what;
            }
        }
    }
}

// Both sides change the rows or columns: each side's changes all hold, and nothing comes back
// that a side took away.
TEST(SheetMerge, StructuralChangesOnBothSides)
{
    struct Case {
        const char* name;
        Edit local, remote;
        QStringList data, archive, header;
    };
    const auto del = [](int row) { return [=](SheetData& s) { s.deleteRowAdjustingMerges(row); }; };
    const auto archive = [](int row) { return [=](SheetData& s) { s.archiveRow(row); }; };
    const auto insertAt = [](int at, const QString& name) {
        return [=](SheetData& s) {
            s.insertRowAdjustingMerges(at);
            s.setCell(at, 0, T(name));
        };
    };
    const auto insertCol = [](int at, const QString& title) {
        return [=](SheetData& s) {
            s.insertColAdjustingMerges(at);
            s.setCell(0, at, T(title));
        };
    };
    const auto deleteCol = [](int at) { return [=](SheetData& s) { s.deleteColAdjustingMerges(at); }; };
    const QStringList all{"Name", "T1", "T2", "T3", "T4", "T5", "T6"};
    const auto minus = [&](const QStringList& gone) {
        QStringList out = all;
        for (const QString& g : gone) out.removeAll(g);
        return out;
    };
    const Case cases[] = {
        {"each deletes a different row", del(1), del(4), minus({"T1", "T4"}), {}, kHeader},
        {"both delete the same row", del(3), del(3), minus({"T3"}), {}, kHeader},
        {"each archives a different row", archive(2), archive(5), minus({"T2", "T5"}), {"T5", "T2"}, kHeader},
        {"one archives, the other deletes another", archive(2), del(6), minus({"T2", "T6"}), {"T2"}, kHeader},
        {"one archives a row the other deletes", archive(2), del(2), minus({"T2"}), {}, kHeader},
        {"each inserts a row at another place", insertAt(1, QStringLiteral("A")), insertAt(7, QStringLiteral("Z")),
         {"Name", "A", "T1", "T2", "T3", "T4", "T5", "T6", "Z"}, {}, kHeader},
        {"each inserts a row at the same place", insertAt(3, QStringLiteral("Mine")), insertAt(3, QStringLiteral("Theirs")),
         {"Name", "T1", "T2", "Theirs", "Mine", "T3", "T4", "T5", "T6"}, {}, kHeader},
        {"one inserts at the top, the other deletes T4", insertAt(1, QStringLiteral("A")), del(4),
         {"Name", "A", "T1", "T2", "T3", "T5", "T6"}, {}, kHeader},
        {"each inserts a column at another place", insertCol(0, QStringLiteral("First")), insertCol(4, QStringLiteral("Last")),
         QStringList{"First"} + all.mid(1), {}, {"First", "Name", "Status", "Owner", "Note", "Last"}},
        {"each deletes a different column", deleteCol(kOwner), deleteCol(kNote), all, {}, {"Name", "Status"}},
        {"one inserts a column, the other deletes one", insertCol(1, QStringLiteral("Due")), deleteCol(kNote), all, {},
         {"Name", "Due", "Status", "Owner"}},
    };
    const SheetData base = tasks();
    for (const Case& c : cases) {
        SheetData local = base, remote = base;
        c.local(local);
        c.remote(remote);
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        const SheetTab& t = m.sheet.tabs[0];
        EXPECT_EQ(names(t.data), c.data) << c.name;
        EXPECT_EQ(names(t.archive.value_or(QList<SheetRow>())), c.archive) << c.name;
        EXPECT_EQ(header(t), c.header) << c.name;
        EXPECT_FALSE(m.conflict) << c.name;
        EXPECT_TRUE(SheetTab::isWithinLimits(t)) << c.name;
    }
}

// What one side took away and the other changed stays, as the side that changed it has it, and
// the merge says it is a conflict; a row changed on both sides and moved on one (which no
// match can tell apart from a new row) is kept twice, marked the same way.
TEST(SheetMerge, TakenAwayOnOneSideAndChangedOnTheOther)
{
    const SheetData base = tasks();
    SheetData done = base;
    done.setCell(3, kStatus, T(QStringLiteral("done")));
    SheetData deleted = base;
    deleted.deleteRowAdjustingMerges(3);
    SheetData archived = base;
    archived.archiveRow(3);
    SheetData colGone = base;
    colGone.deleteColAdjustingMerges(kStatus);

    for (const bool takenHere : {true, false}) {
        const auto merge = [&](const SheetData& taken, const SheetData& changed) {
            return takenHere ? sheetThreeWayMerge(base, taken, changed) : sheetThreeWayMerge(base, changed, taken);
        };
        {  // the row deleted
            const SheetMergeResult m = merge(deleted, done);
            EXPECT_EQ(m.sheet, done) << takenHere;
            EXPECT_TRUE(m.conflict) << takenHere;
            EXPECT_TRUE(m.localBack.isEmpty()) << "no value of the user was displaced";
        }
        {  // the column deleted
            const SheetMergeResult m = merge(colGone, done);
            EXPECT_EQ(m.sheet, done) << takenHere;
            EXPECT_TRUE(m.conflict) << takenHere;
        }
        {  // the row archived unchanged, the edit follows it into the archive
            const SheetMergeResult m = merge(archived, done);
            SheetData expected = archived;
            (*expected.tabs[0].archive)[0][kStatus] = T(QStringLiteral("done"));
            EXPECT_EQ(m.sheet, expected) << takenHere;
            EXPECT_FALSE(m.conflict) << takenHere;
        }
    }
    {  // moved to the top and changed on one side, changed on the other: one row, at the top
        SheetData moved = base;
        const SheetRow t3 = moved.tabs[0].data[3];
        moved.deleteRowAdjustingMerges(3);
        moved.insertRowAdjustingMerges(1);
        moved.tabs[0].data[1] = t3;
        moved.setCell(1, kOwner, T(QStringLiteral("mine")));
        const SheetMergeResult m = sheetThreeWayMerge(base, moved, done);
        EXPECT_EQ(names(m.sheet.tabs[0].data), (QStringList{"Name", "T3", "T1", "T2", "T4", "T5", "T6"}));
        EXPECT_EQ(m.sheet.tabs[0].data[1][kOwner], T(QStringLiteral("mine")));
        EXPECT_EQ(m.sheet.tabs[0].data[1][kStatus], T(QStringLiteral("done")));
        EXPECT_FALSE(m.conflict);

        // Changed in every cell but its name, which no other row holds: still that row, and the
        // status both changed is the cell to decide.
        moved.setCell(1, kNote, N(1));
        moved.setCell(1, kStatus, T(QStringLiteral("later")));
        const SheetMergeResult both = sheetThreeWayMerge(base, moved, done);
        EXPECT_EQ(names(both.sheet.tabs[0].data), (QStringList{"Name", "T3", "T1", "T2", "T4", "T5", "T6"}));
        EXPECT_EQ(both.sheet.tabs[0].data[1][kStatus], T(QStringLiteral("done")));
        EXPECT_EQ(both.cells, (QList<SheetCellConflict>{{QStringLiteral("tasks"), CellRef{1, kStatus}, T(QStringLiteral("later")),
                                                         T(QStringLiteral("done"))}}));
        EXPECT_TRUE(both.conflict);

        // Changed so much that nothing tells it is the same row: both rows stay, the one the other
        // side changed named as kept against this side's taking it away.
        moved.setCell(1, 0, T(QStringLiteral("T3 renamed")));
        const SheetMergeResult apart = sheetThreeWayMerge(base, moved, done);
        EXPECT_EQ(names(apart.sheet.tabs[0].data), (QStringList{"Name", "T3 renamed", "T1", "T2", "T3", "T4", "T5", "T6"}));
        EXPECT_EQ(apart.sheet.tabs[0].data[4][kStatus], T(QStringLiteral("done")));
        EXPECT_EQ(apart.lines, (QList<SheetLineConflict>{{QStringLiteral("tasks"), false, 4, true}}));
        EXPECT_TRUE(apart.conflict);
    }
}

// A cell changed on both sides of a record the other side moved: the conflict names the cell's
// place in the merged sheet, what an undo gives back has the merged sheet's rows with the
// user's value there, and every place of the user's sheet can be followed into the merge.
TEST(SheetMerge, AConflictNamesItsCellInTheMergedSheet)
{
    const SheetData base = tasks();
    SheetData local = base, remote = base;
    local.setCell(4, kNote, N(800));
    remote.insertRowAdjustingMerges(1);
    remote.setCell(1, 0, T(QStringLiteral("Savings")));
    remote.setCell(5, kNote, N(900));
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(m.cells, (QList<SheetCellConflict>{{QStringLiteral("tasks"), CellRef{5, kNote}, N(800), N(900)}}));
    EXPECT_EQ(m.sheet.tabs[0].data[5][kNote], N(900));
    ASSERT_EQ(m.localBack.size(), 1);
    SheetTab back = m.sheet.tabs[0];
    back.data[5][kNote] = N(800);
    EXPECT_EQ(m.localBack[0], back);
    // The user's places, followed into the merged sheet.
    EXPECT_EQ(m.placeInMerge(QStringLiteral("tasks"), CellRef{4, kNote}), (CellRef{5, kNote}));
    EXPECT_EQ(m.placeInMerge(QStringLiteral("tasks"), CellRef{0, 0}), (CellRef{0, 0}));

    SheetData gone = base;
    gone.deleteRowAdjustingMerges(2);
    gone.deleteColAdjustingMerges(kOwner);
    const SheetMergeResult without = sheetThreeWayMerge(base, local, gone);
    EXPECT_EQ(without.placeInMerge(QStringLiteral("tasks"), CellRef{4, kNote}), (CellRef{3, kNote - 1}));
    EXPECT_FALSE(without.placeInMerge(QStringLiteral("tasks"), CellRef{2, 0})) << "a row taken away";
    EXPECT_FALSE(without.placeInMerge(QStringLiteral("tasks"), CellRef{1, kOwner})) << "a column taken away";
    EXPECT_EQ(without.placeInMerge(QStringLiteral("other"), CellRef{1, 1}), (CellRef{1, 1})) << "a tab the merge left alone";
}

// Column settings, widths and column rules follow their columns, and merged ranges keep
// covering their rows and columns, when the other side inserts or deletes around them.
TEST(SheetMerge, WhatIsKeyedByColumnOrRowFollowsIt)
{
    SheetData base = tasks();
    SheetMeta& bm = base.tabs[0].meta;
    SheetColCfg status;
    status.type = SheetColType::select;
    bm.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), status}};
    bm.colW = {120, 90, 140, 80};
    bm.autoArchive = SheetAutoArchive{kStatus, SheetAutoArchiveCondType::valueEquals, QStringLiteral("done")};
    base.setCell(2, kOwner, SheetCellVal::merge(T(QStringLiteral("owner 2")), 2, 2));
    base.setCell(2, kNote, {});
    base.setCell(3, kOwner, {});
    base.setCell(3, kNote, {});

    // A column inserted before A and a row above T2 on one side; a width and a cell on the other.
    SheetData local = base;
    local.insertColAdjustingMerges(0);
    local.insertRowAdjustingMerges(2);
    SheetData remote = base;
    remote.tabs[0].meta.colW[kNote] = 200;
    remote.setCell(5, kStatus, T(QStringLiteral("done")));

    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    SheetData expected = local;
    expected.tabs[0].meta.colW[kNote + 1] = 200;
    expected.setCell(6, kStatus + 1, T(QStringLiteral("done")));
    EXPECT_EQ(m.sheet, expected);
    EXPECT_EQ(m.sheet.tabs[0].meta.colCfg->value(QStringLiteral("C")), status);
    EXPECT_EQ(m.sheet.tabs[0].meta.autoArchive->col, kStatus + 1);
    EXPECT_EQ(m.sheet.tabs[0].data[3][kOwner + 1], SheetCellVal::merge(T(QStringLiteral("owner 2")), 2, 2));
    EXPECT_FALSE(m.conflict);

    // Cells merged on one side over two rows, between which the other side inserts a row: the
    // range grows over it; the range's other cells stay empty.
    SheetData merged = base;
    merged.setCell(5, kOwner, SheetCellVal::merge(T(QStringLiteral("owner 5")), 2, 2));
    for (const auto& [r, c] : {std::pair{5, kNote}, {6, kOwner}, {6, kNote}}) merged.setCell(r, c, {});
    SheetData inside = base;
    inside.insertRowAdjustingMerges(6);
    inside.setCell(6, 0, T(QStringLiteral("T5b")));
    const SheetMergeResult grown = sheetThreeWayMerge(base, merged, inside);
    EXPECT_EQ(grown.sheet.tabs[0].data[5][kOwner], SheetCellVal::merge(T(QStringLiteral("owner 5")), 2, 3))
        << describe(grown.sheet);
    EXPECT_EQ(grown.sheet.tabs[0].data[6][0], T(QStringLiteral("T5b")));
    EXPECT_TRUE(SheetTab::isWithinLimits(grown.sheet.tabs[0]));
    EXPECT_FALSE(grown.conflict);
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
    EXPECT_EQ(m.sheet.tabs[0].archive, (QList<SheetRow>{old, theirs, mine})) << describe(m.sheet);
    EXPECT_FALSE(m.conflict);

    // The row archived here is where the row it took out was.
    local.tabs[0].archive->removeFirst();
    m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(m.sheet.tabs[0].archive, (QList<SheetRow>{mine, theirs})) << describe(m.sheet);
}

// Rows both sides archived alike meet as one however many others each side archived at the same
// place: too many to weigh in full, they are met in order, a worse reading, never none.
TEST(SheetMerge, AlikeArchivedRowsMeetAmongThousands)
{
    for (const int many : {10, 1500}) {
        SCOPED_TRACE(many);
        SheetData base = baseSheet();
        base.tabs[0].archive = QList<SheetRow>{};
        SheetData local = base, remote = base;
        const SheetRow alike{T(QStringLiteral("alike")), N(7), {}};
        for (int i = 0; i < many; ++i) {
            local.tabs[0].archive->append(SheetRow{T(QStringLiteral("mine %1").arg(i)), {}, {}});
            remote.tabs[0].archive->append(SheetRow{T(QStringLiteral("theirs %1").arg(i)), {}, {}});
            if (i == many / 2) {
                local.tabs[0].archive->append(alike);
                remote.tabs[0].archive->append(alike);
            }
        }
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        ASSERT_TRUE(m.sheet.tabs[0].archive);
        const QList<SheetRow>& archive = *m.sheet.tabs[0].archive;
        EXPECT_EQ(archive.size(), 2 * many + 1);
        EXPECT_EQ(archive.count(alike), 1);
        EXPECT_FALSE(m.conflict);
    }
}

// Blank rows below the last record are no records: a table grown below (the editor stores rows
// as far as it was grown) or trimmed back keeps its shape, so a row every cell of which changed
// between its neighbours is still that row at its place, whichever side has the blank rows.
TEST(SheetMerge, BlankRowsBelowTheRecordsKeepTheShape)
{
    const auto tabOf = [](int rows, const QString& item, double qty) {
        SheetTab t;
        t.id = QStringLiteral("t");
        t.meta = SheetMeta::makeDefault(3);
        t.data = QList<SheetRow>(rows, SheetRow(3));
        t.data[0] = SheetRow{T("Item"), T("Qty"), {}};
        t.data[1] = SheetRow{T(item), N(qty), {}};
        t.data[2] = SheetRow{T("pears"), N(5), {}};
        SheetData d;
        d.tabs = {t};
        return d;
    };
    for (const auto& [fromRows, toRows] : {std::pair{11, 6}, std::pair{6, 11}, std::pair{6, 6}}) {
        SCOPED_TRACE(QStringLiteral("%1 rows to %2").arg(fromRows).arg(toRows).toStdString());
        const SheetData from = tabOf(fromRows, QStringLiteral("apples"), 1250);
        const SheetData to = tabOf(toRows, QStringLiteral("green apples"), 900);
        EXPECT_EQ(sheetPlaceIn(sheetPlaces(from, to), QStringLiteral("t"), CellRef{1, 1}), (CellRef{1, 1}));
        EXPECT_EQ(sheetPlaceIn(sheetPlaces(from, to), QStringLiteral("t"), CellRef{2, 0}), (CellRef{2, 0}));
    }
}

// A merge that would pass a limit of a tab (rows added on both sides beyond 500) gives the
// remote sheet unchanged, and the user's tab as what an undo gives back.
TEST(SheetMerge, ABrokenLimitKeepsTheRemoteSheet)
{
    SheetData base = SheetData::makeDefault(300, 2);
    for (int r = 0; r < 300; ++r) base.setCell(r, 0, N(r));
    SheetData local = base, remote = base;
    for (SheetData* side : {&local, &remote}) {
        for (int i = 0; i < 150; ++i) {
            side->insertRow(side->activeRowCount());
            side->setCell(side->activeRowCount() - 1, 1, T(side == &local ? QStringLiteral("l%1").arg(i) : QStringLiteral("r%1").arg(i)));
        }
    }
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    EXPECT_TRUE(m.keptRemote);
    EXPECT_TRUE(m.conflict);
    EXPECT_EQ(m.sheet, remote);
    EXPECT_EQ(m.localBack, QList<SheetTab>{local.tabs[0]});
}

// Generated edits: a base of distinct records; each side edits cells of some records, and
// deletes, archives, moves or inserts rows and inserts or deletes a column, chosen at random.
// Every cell edit of either side ends on its own record and in its own column, a record one
// side took away is gone unless the other side changed it, and an archived one is in the
// archive. One column change a side at most: a row archived between two column changes keeps
// columns that neither the base nor the side has, and is merged only as well as its values tell.
TEST(SheetMerge, GeneratedEditsStayOnTheirRecords)
{
    constexpr int kCols = 6;
    int structural = 0, merged = 0;
    for (quint32 seed = 1; seed <= 600; ++seed) {
        QRandomGenerator rng(seed);
        const auto below = [&](int n) { return int(rng.bounded(n)); };
        const int rows = 3 + below(12);
        SheetData base = SheetData::makeDefault(rows, kCols);
        // Every cell names its record and its column: "r4c2".
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < kCols; ++c) base.setCell(r, c, T(QStringLiteral("r%1c%2").arg(r).arg(c)));
        const auto recordOf = [](const SheetRow& row, int& col) {
            for (const SheetCellVal& v : row) {
                const QString s = v.rawText();
                if (!s.startsWith(u'r') || !s.contains(u'c')) continue;
                col = s.mid(s.indexOf(u'c') + 1).toInt();
                return s.mid(1, s.indexOf(u'c') - 1).toInt();
            }
            return -1;
        };

        struct SideLog {
            QHash<QString, std::pair<int, int>> edits;  // value -> (record, base column)
            QSet<int> gone, archived, edited;
            QSet<int> colsGone, typedIn;  // base columns taken away, and written into by new records
            bool colsChanged = false;
        };
        SheetData local = base, remote = base;
        SideLog logs[2];
        bool unclear = false;
        for (int side = 0; side < 2; ++side) {
            SheetData& s = side == 0 ? local : remote;
            SideLog& log = logs[side];
            // Where each base record and column is on this side.
            QList<int> recs, cols;
            for (int r = 0; r < rows; ++r) recs << r;
            for (int c = 0; c < kCols; ++c) cols << c;
            // Cell edits first, at most one per record, never emptying a record.
            for (int n = below(4); n > 0; --n) {
                const int rec = below(rows);
                if (log.edited.contains(rec)) continue;
                const int col = below(kCols);
                const QString value = QStringLiteral("%1%2").arg(side == 0 ? u'L' : u'R').arg(seed * 10 + n);
                s.setCell(rec, col, T(value));
                log.edits.insert(value, {rec, col});
                log.edited << rec;
            }
            // Then the structure, on records this side did not edit.
            for (int n = below(4); n > 0; --n) {
                ++structural;
                const int kind = below(6);
                const int at = below(int(recs.size()));
                const int rec = recs[at];
                if (kind <= 2 && (rec < 0 || log.edited.contains(rec) || s.activeRowCount() < 2)) continue;
                switch (kind) {
                case 0:
                    s.deleteRowAdjustingMerges(at);
                    recs.removeAt(at);
                    log.gone << rec;
                    break;
                case 1:
                    s.archiveRow(at);
                    recs.removeAt(at);
                    log.archived << rec;
                    break;
                case 2: {  // moved elsewhere
                    const SheetRow row = s.tabs[0].data[at];
                    s.deleteRowAdjustingMerges(at);
                    recs.removeAt(at);
                    const int to = below(int(recs.size()) + 1);
                    s.insertRowAdjustingMerges(to);
                    s.tabs[0].data[to] = row;
                    recs.insert(to, rec);
                    break;
                }
                case 3: {  // a new record
                    const int to = below(int(recs.size()) + 1);
                    s.insertRowAdjustingMerges(to);
                    s.setCell(to, 0, T(QStringLiteral("new%1-%2").arg(side).arg(n)));
                    recs.insert(to, -1);
                    log.typedIn << cols[0];
                    break;
                }
                case 4: {
                    if (log.colsChanged) break;
                    const int to = below(int(cols.size()) + 1);
                    s.insertColAdjustingMerges(to);
                    cols.insert(to, -1);
                    log.colsChanged = true;
                    break;
                }
                case 5: {  // never a column this side edited in
                    const int c = below(int(cols.size()));
                    if (cols[c] < 0 || log.colsChanged) break;
                    bool editedIn = false;
                    for (const auto& e : std::as_const(log.edits)) editedIn |= e.second == cols[c];
                    if (editedIn) break;
                    s.deleteColAdjustingMerges(c);
                    log.colsGone << cols[c];
                    cols.removeAt(c);
                    log.colsChanged = true;
                    break;
                }
                }
            }
            // A column whose every value left among the data rows was changed keeps nothing that
            // tells it from a new one: such edits are not made here.
            for (const int c : std::as_const(cols)) {
                bool kept = c < 0;
                for (const int rec : std::as_const(recs)) kept |= rec >= 0 && !log.edits.values().contains({rec, c});
                unclear |= !kept;
            }
        }
        if (unclear) continue;

        ++merged;
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        SCOPED_TRACE(describe(base) + "\n" + describe(local) + "\n" + describe(remote) + "\n" + describe(m.sheet));
        ASSERT_FALSE(m.keptRemote) << seed;
        const SheetTab& t = m.sheet.tabs[0];
        ASSERT_TRUE(SheetTab::isWithinLimits(t)) << seed;
        // Which merged column holds each base column: where its cells are in the data rows
        // (archived rows keep the columns they were archived with).
        QHash<int, int> colAt;
        QHash<int, std::pair<bool, int>> recordAt;  // record -> (archived, row)
        for (const bool archived : {false, true}) {
            const QList<SheetRow> rowsHere = archived ? t.archive.value_or(QList<SheetRow>()) : t.data;
            for (int r = 0; r < rowsHere.size(); ++r) {
                int col = -1;
                const int rec = recordOf(rowsHere[r], col);
                if (rec < 0) continue;
                EXPECT_FALSE(recordAt.contains(rec)) << seed << ": record " << rec << " is there twice";
                recordAt.insert(rec, {archived, r});
                for (int c = 0; c < rowsHere[r].size() && !archived; ++c) {
                    int bc = -1;
                    if (recordOf(SheetRow{rowsHere[r][c]}, bc) == rec) {
                        EXPECT_EQ(colAt.value(bc, c), c) << seed << ": column " << bc << " is in two places";
                        colAt.insert(bc, c);
                    }
                }
            }
        }
        bool expectConflict = false;
        for (int side = 0; side < 2; ++side) {
            const SideLog& mine = logs[side];
            const SideLog& other = logs[1 - side];
            for (auto it = mine.edits.cbegin(); it != mine.edits.cend(); ++it) {
                const auto [rec, col] = it.value();
                // The same cell edited on both sides: the remote value stays; the local one is named.
                bool clash = false;
                for (const auto& e : other.edits) clash |= e == it.value();
                if (other.gone.contains(rec) || other.colsGone.contains(col)) expectConflict = true;
                if (clash && side == 0) {
                    expectConflict = true;
                    continue;
                }
                ASSERT_TRUE(recordAt.contains(rec)) << seed << ": record " << rec << " with an edit is gone";
                const auto [archived, row] = recordAt.value(rec);
                const SheetRow& r = (archived ? *t.archive : t.data)[row];
                if (colAt.contains(col) && !archived) {
                    EXPECT_EQ(r.value(colAt.value(col)), T(it.key()))
                        << seed << ": " << it.key().toStdString() << " is not on record " << rec << " column " << col;
                } else {
                    EXPECT_TRUE(r.contains(T(it.key()))) << seed << ": " << it.key().toStdString() << " is not on record " << rec;
                }
            }
            for (const int col : mine.typedIn) expectConflict |= other.colsGone.contains(col);
            for (const int rec : mine.gone) {
                if (other.edited.contains(rec)) continue;
                EXPECT_FALSE(recordAt.contains(rec)) << seed << ": deleted " << rec;
            }
            for (const int rec : mine.archived) {
                if (other.gone.contains(rec)) continue;
                ASSERT_TRUE(recordAt.contains(rec)) << seed;
                EXPECT_TRUE(recordAt.value(rec).first) << seed << ": archived " << rec;
            }
        }
        if (!expectConflict) {
            EXPECT_FALSE(m.conflict) << seed;
        }
    }
    EXPECT_GT(structural, 900);
    EXPECT_GT(merged, 500);
}
