// The smallest merges in which a change could land on another record or be lost without a word:
// repeated values in a column, columns of equal values, a header row, archived rows in their own
// columns, a row deleted on one side and archived on the other, rows rewritten where they stand,
// and a merged range the other side no longer has room for. Each case names the rows the merge
// must give (data and archive) and whether it marks a conflict.

#include "SheetCellBuilders.h"
#include "Sheets/SheetMerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace mergerecords {
namespace {

using sheettest::N;
using sheettest::T;

// A one-tab sheet of the rows given as "a|b|c" ("_" an empty cell; a number where the text reads
// as one).
SheetData sheetOf(const QStringList& rows)
{
    const int cols = int(rows.value(0).split(u'|').size());
    SheetData d = SheetData::makeDefault(int(rows.size()), cols);
    d.tabs[0].id = QStringLiteral("tab");
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList cells = rows[r].split(u'|');
        for (int c = 0; c < cells.size(); ++c) {
            bool isNumber = false;
            const double n = cells[c].toDouble(&isNumber);
            if (cells[c] != u"_") d.tabs[0].data[r][c] = isNumber ? N(n) : T(cells[c]);
        }
    }
    return d;
}

QStringList textOf(const QList<SheetRow>& rows)
{
    QStringList out;
    for (const SheetRow& row : rows) {
        QStringList cells;
        for (const SheetCellVal& c : row) cells << (c.kind() == SheetCellVal::Kind::empty ? QStringLiteral("_") : c.rawText());
        out << cells.join(u'|');
    }
    return out;
}

// Moves of rows and columns as another client may make them (this editor has no command for
// them): taken out and put back at `to`, counted after the taking out.
void moveRow(SheetData& d, int from, int to)
{
    QList<SheetRow>& rows = d.tabs[0].data;
    rows.move(from, to);
}

void moveCol(SheetData& d, int from, int to)
{
    SheetTab& t = d.tabs[0];
    for (SheetRow& row : t.data) row.move(from, to);
    t.meta.colW.move(from, to);
}

using Edit = std::function<void(SheetData&)>;

Edit setCell(int r, int c, const SheetCellVal& v)
{
    return [=](SheetData& d) { d.tabs[0].data[r][c] = v; };
}

Edit steps(std::initializer_list<Edit> edits)
{
    const std::vector<Edit> all(edits);
    return [=](SheetData& d) {
        for (const Edit& e : all) e(d);
    };
}

Edit archive(int r)
{
    return [=](SheetData& d) { d.archiveRow(r); };
}

Edit remove(int r)
{
    return [=](SheetData& d) { d.deleteRowAdjustingMerges(r); };
}

Edit rowMove(int from, int to)
{
    return [=](SheetData& d) { moveRow(d, from, to); };
}

Edit colMove(int from, int to)
{
    return [=](SheetData& d) { moveCol(d, from, to); };
}

Edit rowInsert(int at)
{
    return [=](SheetData& d) { d.insertRowAdjustingMerges(at); };
}

Edit colInsert(int at)
{
    return [=](SheetData& d) { d.insertColAdjustingMerges(at); };
}

Edit colDelete(int at)
{
    return [=](SheetData& d) { d.deleteColAdjustingMerges(at); };
}

struct RecordCase {
    const char* name;
    QStringList base;
    Edit local, remote;
    QStringList data;     // the merged data rows
    QStringList archive;  // the merged archive
    bool conflict;
};

std::string describe(const SheetData& d)
{
    const SheetTab& t = d.tabs[0];
    return (textOf(t.data).join(u'\n') + QStringLiteral("\n----\n") + textOf(t.archive.value_or(QList<SheetRow>())).join(u'\n'))
        .toStdString();
}

}  // namespace

// The merge of a case of the tables below: its base, each side's edits applied to it.
template <typename Case> SheetMergeResult mergeOfCase(const Case& c)
{
    const SheetData base = sheetOf(c.base);
    SheetData local = base, remote = base;
    c.local(local);
    c.remote(remote);
    return sheetThreeWayMerge(base, local, remote);
}

TEST(SheetMergeRecords, EveryChangeStaysOnItsRecord)
{
    const QStringList ids{"id6|1", "id8|1", "id9|1"};
    const QStringList tasks{"Task A|0|0|0", "Task B|0|0|0", "Task C|0|0|0"};
    const QStringList abc{"A|1", "B|2", "C|3"};
    const RecordCase cases[] = {
        // A column of repeated values is no reason to take one record for another.
        {"typed into a record the other side deleted, after a move", ids, setCell(2, 1, T("L1")),
         steps({rowMove(1, 0), remove(2)}), {"id8|1", "id6|1", "id9|L1"}, {}, true},
        {"typed into a record the other side archived, after a move", ids, setCell(2, 1, T("L1")),
         steps({rowMove(1, 0), archive(2)}), {"id8|1", "id6|1"}, {"id9|L1"}, false},
        {"the same, sides swapped", ids, steps({rowMove(1, 0), archive(2)}),
         setCell(2, 1, T("L1")), {"id8|1", "id6|1"}, {"id9|L1"}, false},
        // Columns that cannot be told apart are placed by the columns that can.
        {"two boxes ticked in columns of equal values", tasks, setCell(0, 1, N(1)), setCell(0, 3, N(1)),
         {"Task A|1|0|1", "Task B|0|0|0", "Task C|0|0|0"}, {}, false},
        {"a box ticked, another ticked and the record archived", tasks, setCell(0, 1, N(1)),
         steps({setCell(0, 3, N(1)), archive(0)}), {"Task B|0|0|0", "Task C|0|0|0"}, {"Task A|1|0|1"}, false},
        {"typed under a header whose column the other side moved and renamed",
         {"H0|H1|H2|H3", "k|k|k|1", "k|k|k|2"}, setCell(1, 2, N(1001)),
         steps({colMove(1, 2), setCell(0, 2, T("H1 renamed"))}),
         {"H0|H2|H1 renamed|H3", "k|1001|k|1", "k|k|k|2"}, {}, false},
        {"typed under a header the other side moved and renamed a cell of, with a column deleted",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"}, setCell(1, 2, T("L")),
         steps({setCell(0, 3, T("R")), rowMove(0, 2),
                colDelete(1)}),
         {"1|L|k", "2|k|k", "H0|H2|R"}, {}, false},
        // Archived rows keep the columns they had.
        {"a column added, typed into and its record archived; another record deleted", abc,
         steps({colInsert(2), setCell(1, 2, T("x")), archive(1)}), remove(2),
         {"A|1|_"}, {"B|2|x"}, false},
        {"two records archived and the columns swapped; a record moved", abc,
         steps({archive(0), archive(0), colMove(0, 1)}),
         rowMove(2, 0), {"3|C"}, {"A|1", "B|2"}, false},
        {"a record archived on both sides, on one in columns moved since", {"A|1|p", "B|2|q", "C|3|r"}, archive(1),
         steps({colDelete(2), archive(1),
                colMove(0, 1)}),
         {"1|A", "3|C"}, {"B|2|q"}, false},
        {"a record typed into, archived and the column deleted; the other side deleted the record", abc,
         steps({setCell(1, 1, T("x")), archive(1), colDelete(1)}), remove(1),
         {"A", "C"}, {"B|x"}, true},
        // A record is told from two base records that keep as much of it once one of them is
        // told for another.
        {"a record renamed and moved, another archived in columns moved since; the first archived on the other side",
         {"a|1|2", "b|1|2", "c|5|6"}, archive(0),
         steps({colMove(1, 2), archive(1), colMove(0, 1),
                setCell(0, 1, T("R")), rowMove(0, 1)}),
         {"6|c|5"}, {"b|2|1", "R|1|2"}, false},
        // A record taken away and a row typed into once put in its place is no rewrite of it:
        // nothing to decide.
        {"a record archived; on the other side deleted and a new row typed into at its place",
         {"a|1|p", "b|2|q", "c|3|r"}, archive(1),
         steps({remove(1), rowInsert(1), setCell(1, 1, T("n"))}),
         {"a|1|p", "_|n|_", "c|3|r"}, {}, false},
        // Two columns alike in every record a side kept: which one it took away is a guess, marked
        // where the other side put them the other way round.
        {"one of two alike columns deleted and the other typed into; the other side swapped them",
         {"A|x|y", "B|0|0", "C|1|1"},
         steps({archive(0), colDelete(1), setCell(0, 1, T("L"))}),
         steps({colMove(1, 2), archive(1)}), {"C|1"}, {"B|L|0", "A|x|y"}, true},
        // Of two equal records, one deleted on both sides and the other archived on one: the
        // archived copy stays, once. Which copy the local side archived its rows cannot tell, so
        // the guess is named.
        {"repeated records: deleted on both sides, the other copy archived on one", {"X|1", "B|2", "X|1", "C|3"},
         steps({remove(0), archive(1)}), remove(0), {"B|2", "C|3"}, {"X|1"}, true},
        // A row of the other side's own that keeps only a value no other record held, where that
        // record is gone there and archived here, is it moved and rewritten: archived with its
        // changes.
        {"a record archived; on the other side moved and all but one value rewritten", {"A|1|x", "B|2|y", "C|3|z"},
         archive(1), steps({rowMove(1, 0), setCell(0, 0, T("P")), setCell(0, 2, T("Q"))}),
         {"A|1|x", "C|3|z"}, {"P|2|Q"}, false},
        // A row moved and edited between two records where one was taken away is the record
        // whose own value it holds, not the one taken away.
        {"a record deleted and another moved into its place and edited; the deleted one archived",
         {"1|k|k", "2|k|k", "3|k|k", "4|k|k"},
         steps({remove(1), setCell(2, 2, T("L")), rowMove(2, 1)}), archive(1),
         {"1|k|k", "4|k|L", "3|k|k"}, {}, false},
        // A record rewritten where it stands is still that record.
        {"a record rewritten, one of its cells changed on the other side", abc,
         steps({setCell(1, 0, T("P")), setCell(1, 1, N(7))}), setCell(1, 1, N(8)), {"A|1", "P|8", "C|3"}, {}, true},
        {"a record rewritten, moved on the other side", abc, steps({setCell(1, 0, T("P")), setCell(1, 1, N(7))}),
         rowMove(1, 0), {"P|7", "A|1", "C|3"}, {}, false},
        {"a record rewritten, archived on the other side", abc, steps({setCell(1, 0, T("P")), setCell(1, 1, N(7))}),
         archive(1), {"A|1", "C|3"}, {"P|7"}, false},
        // A record whose only telling value one side rewrote, where the other side's record
        // next to it was taken away: only its place says which of the two it is, a guess.
        {"a record told only by its place; the other side rewrote it, moved its neighbour, added one",
         {"a|k|k", "b|k|k", "c|k|k", "d|k|k"}, steps({remove(1), setCell(1, 0, T("L"))}),
         steps({rowMove(1, 2), rowInsert(1),
                setCell(1, 2, T("R1")), setCell(2, 0, T("R2")), setCell(2, 2, T("R3")), archive(4)}),
         {"a|k|k", "_|_|R1", "R2|k|R3", "L|k|k"}, {"d|k|k"}, true},
        // A row archived after its columns moved, and the columns changed again since: its cells
        // are read where its values say they were stored.
        {"archived on both sides, on one after a column move and before a column insert",
         {"a|b|c", "d|e|f", "g|h|i"}, archive(1),
         steps({setCell(1, 1, T("R")), colMove(2, 1), archive(1),
                colInsert(3)}),
         {"a|c|b|_", "g|i|h|_"}, {"d|R|f"}, false},
        {"archived on both sides, on one with a cell changed and then its column deleted",
         {"4|108|202", "10|116|214", "27|120|229"}, archive(1),
         steps({setCell(1, 0, N(7)), archive(1), colDelete(0)}),
         {"108|202", "120|229"}, {"7|116|214"}, false},
        // Archived in columns of equal values, which then moved: where the other side's change of
        // one of them lands in the archived row only a guess could say.
        {"archived in columns of equal values that then moved; the other side typed into one",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"}, steps({archive(1), colMove(2, 1)}),
         setCell(1, 1, T("R")), {"H0|H2|H1|H3", "2|k|k|k"}, {"1|R|k|k"}, true},
        // A header rewritten where it stands, its rows archived: still the same columns.
        {"every row but the header archived and the header rewritten; the other side typed into a row",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"}, steps({archive(2), archive(1), setCell(0, 0, T("L"))}),
         steps({setCell(2, 3, T("R")), colInsert(4), archive(1)}),
         {"L|H1|H2|H3|_"}, {"2|k|k|R", "1|k|k|k"}, false},
        // A row archived on one side that keeps only values two records held, both of which
        // that side took away while the other archived them: either reading merges alike.
        {"one of two like records archived after a change, the other deleted; both archived on the other side",
         {"H0|H1", "4|k", "5|k"}, steps({archive(2), archive(1)}),
         steps({remove(1), setCell(1, 0, T("R")), archive(1)}), {"H0|H1"}, {"R|k"}, false},
        // Rows new on both sides are one row only where they are alike; an archived row keeps
        // its cells in the columns it had.
        {"a new row archived on each side, alike but in a column one side then deleted", {"a|b", "c|d"},
         steps({rowInsert(1), setCell(1, 0, T("x")), setCell(1, 1, T("y")), archive(1), colDelete(1)}),
         steps({rowInsert(1), setCell(1, 0, T("x")), setCell(1, 1, T("z")), archive(1)}), {"a", "c"},
         {"x|z", "x|y"}, false},
        {"rows told apart by a column one side deleted, with one of them; the other archived both, a column between",
         {"H0|H1", "1|k", "2|k"}, steps({setCell(1, 1, T("L")), colDelete(0), remove(1)}),
         steps({archive(1), colInsert(1), archive(1)}), {"_|H1"}, {"1|k"}, true},
        // Columns of ones and zeros, told apart by where they hold them: a column that keeps
        // more of one the order left out than of the one in its place is that one, moved.
        {"a column of ones and zeros moved past another, a third deleted; the other side archived a row",
         {"id0|1|1|0", "id1|0|0|0", "id2|1|1|1", "id3|0|0|0", "id4|0|1|0", "id5|1|1|1", "id6|1|0|0", "id7|1|1|0"},
         steps({colMove(1, 3), setCell(7, 0, T("L1")), colDelete(2), setCell(2, 2, T("L2")), setCell(4, 0, T("L3")),
                setCell(6, 1, T("L4"))}),
         archive(6), {"id0|1|1", "id1|0|0", "id2|1|L2", "id3|0|0", "L3|1|0", "id5|1|1", "L1|1|1"},
         {"id6|1|L4|0"}, false},
        {"two columns of ones and zeros, each as close to a moved column as the other; the other side typed under one",
         {"id0|1|0|1", "id1|1|0|1", "id2|1|1|1", "id3|0|1|0", "id4|0|1|1"},
         steps({rowMove(3, 0), rowInsert(3), setCell(3, 3, T("L1"))}),
         steps({colInsert(1), colMove(3, 1), setCell(4, 3, T("R2")), setCell(4, 1, T("R3")), rowMove(1, 4),
                setCell(1, 4, T("R4"))}),
         {"id3|1|_|0|0", "id0|0|_|1|1", "_|_|_|L1|_", "id2|1|_|1|R4", "id4|R3|_|R2|1", "id1|0|_|1|1"}, {}, true},
        {"two rows archived on one side before and after the columns swapped; on the other alike, one deleted",
         {"H0|H1", "1|k", "2|k"}, steps({archive(1), colMove(0, 1), archive(1), colInsert(2)}),
         steps({setCell(0, 0, T("R1")), colDelete(0), archive(0), remove(0)}), {}, {"H1", "k|2"}, true},
        {"like columns told apart by a header row; one side rewrote both headers and moved one of them",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"}, steps({setCell(2, 1, T("L1")), setCell(1, 3, T("L2"))}),
         steps({setCell(0, 1, T("R1")), colMove(3, 1), rowMove(0, 1), setCell(1, 1, T("R2"))}),
         {"1|k|L2|k", "H0|R2|R1|H2", "2|L1|k|k"}, {}, true},
        // Every column taken away and a new one typed into: the rows are still the records
        // they were (nothing but their places tells them now), and a record the other side
        // archived goes to the archive whole.
        {"every column replaced by a new one; the other side archived a record", abc,
         steps({colInsert(2), colDelete(0), colDelete(0), setCell(0, 0, T("L"))}), archive(2), {"L", "_"}, {"C|3"},
         false},
        // The same where the side's editor grew blank rows below: those are no records, and the
        // rows above are still told by their places.
        {"every column replaced by a new one and rows grown below; the other side archived a record and changed another",
         abc,
         steps({colInsert(2), colDelete(0), colDelete(0), rowInsert(3), rowInsert(3), rowInsert(3), rowInsert(3),
                rowInsert(3), setCell(1, 0, T("z"))}),
         steps({archive(1), setCell(1, 1, N(5))}), {"_|1", "z|_", "_|5", "_|_", "_|_", "_|_", "_|_"}, {"B|2"}, true},
        // A side that kept one column, archived a record and typed over the one left in it:
        // that row shows nothing of any record, and holds what no base row's place tells.
        {"one column kept, a record archived and the one left rewritten; the other side typed into the archived one",
         abc, steps({remove(2), setCell(0, 1, T("L"))}), steps({colDelete(1), remove(1), archive(0), setCell(0, 0, T("R"))}),
         {"R|_"}, {"A|_"}, true},
        // Rows left alike once the id column went, two of them with a value rewritten: rows
        // alike are read in order, and the columns through them stay where they were.
        {"an id column deleted and two rows edited; the other side deleted a row left alike with another",
         {"id0|1|0|1|0", "id1|1|0|1|0", "id2|0|1|0|1", "id3|1|1|0|1", "id4|0|1|1|0", "id5|0|0|0|1", "id6|1|0|0|0"},
         steps({setCell(2, 1, T("L1")), setCell(3, 4, T("L2")), rowInsert(2), setCell(2, 3, T("L3")), colInsert(3),
                colDelete(0)}),
         remove(1), {"1|0|_|1|0", "_|_|_|L3|_", "L1|1|_|0|1", "1|1|_|0|L2", "0|1|_|1|0", "0|0|_|0|1", "1|0|_|0|0"}, {},
         false},
        // The id column deleted among columns moved and inserted: the one row told for certain
        // holds both columns alike, and the rows in their order tell them apart.
        {"an id column deleted and the two others swapped among new ones; the other side typed a row in",
         {"id0|1|0", "id1|0|0", "id2|1|0", "id3|1|1", "id4|1|0", "id5|1|1", "id6|0|1"},
         steps({archive(3), rowInsert(0), setCell(0, 2, T("L"))}),
         steps({colMove(2, 0), colInsert(1), colMove(1, 0), colDelete(2), colInsert(0)}),
         {"_|_|L|_", "_|_|0|1", "_|_|0|0", "_|_|0|1", "_|_|0|1", "_|_|1|1", "_|_|1|0"}, {"id3|1|1"}, false},
        // No row told for certain (every one left holds only ones and zeros): the column kept is
        // the one whose values the rows hold, and a row the other side deleted goes.
        {"one of two columns of ones and zeros kept, rows moved and archived; the other side deleted a row",
         {"id0|1|0", "id1|0|1", "id2|0|1", "id3|1|1"},
         steps({rowMove(2, 1), setCell(3, 2, T("L1")), colDelete(0), colMove(0, 1), colDelete(0), archive(0)}),
         remove(1), {"0", "1"}, {"1"}, false},
        // Every row moved and the columns swapped: no row keeps a value where it was, and none
        // is the row at its place rewritten.
        {"the last row moved to the top and the columns swapped; the other side typed into a row",
         {"5|100", "13|111", "28|121"}, setCell(1, 1, N(102411)), steps({colMove(0, 1), rowMove(2, 0)}),
         {"121|28", "100|5", "102411|13"}, {}, false},
        // Rows alike in the columns a side kept, one archived whole: the value it keeps of a
        // column the side rewrote tells it, so it is no tie with its neighbour, and it is not
        // kept twice (in the archive, and as the neighbour in the data rows).
        {"the header rewritten and a record archived; the other side changed it and deleted the other",
         {"H0|H1|H2|H3|H4", "1|k|k|k|k", "2|k|k|k|k"},
         steps({setCell(0, 0, T("L1")), colMove(1, 2), remove(1), archive(1), setCell(0, 1, T("L2"))}),
         steps({remove(1), setCell(1, 4, T("R1")), setCell(1, 1, T("R2"))}), {"L1|L2|H1|H3|H4"}, {"2|R2|k|k|R1"},
         true},
        // Blank rows: nothing but where they are tells them apart.
        {"a blank row archived on one side, the same blank row deleted on the other",
         {"a|b", "_|_", "c|d", "e|f", "_|_", "g|h"}, archive(4), steps({remove(0), remove(0), remove(2)}),
         {"c|d", "e|f", "g|h"}, {}, false},
        {"a blank row moved, archived on the other side", {"a|b", "_|_", "c|d", "e|f"},
         steps({remove(2), rowMove(2, 0)}), steps({archive(1), archive(0)}), {"e|f"},
         {"_|_", "a|b"}, false},
        {"two rows changed and swapped over a blank one; the other side archived one of them", {"a|1", "_|_", "b|2", "c|3", "_|_"},
         steps({remove(3), setCell(0, 1, T("L1")), setCell(2, 1, T("L2")), archive(1), rowMove(1, 0)}),
         steps({archive(3), archive(0)}), {"b|L2", "_|_"}, {"a|L1", "_|_"}, false},
        // Typed into and moved on both sides, a blank row is nothing but a new row on each: two
        // rows, nothing to decide.
        {"a blank row typed into and moved on both sides", {"a|b", "_|_", "c|d"},
         steps({setCell(1, 0, T("L")), rowMove(1, 2)}), steps({setCell(1, 1, T("R")), rowMove(1, 0)}),
         {"_|R", "a|b", "c|d", "L|_"}, {}, false},
        // The blank row typed into is as much the row of one value rewritten, which the other
        // side archived: a guess.
        {"a row left with one value rewritten where a blank one was deleted; the other side archived it",
         {"a|b", "_|_", "c|d", "e|f"}, steps({setCell(3, 0, T("L")), archive(0), remove(2)}),
         steps({colDelete(0), setCell(0, 0, T("R")), remove(1)}), {"R", "d"}, {}, true},
        {"a record rewritten whole and another moved past it; the other side archived the rewritten one",
         {"H0|H1", "1|k", "2|k"}, steps({setCell(2, 0, T("L1")), setCell(2, 1, T("L2")), colInsert(2), rowMove(1, 2)}),
         steps({archive(2), colInsert(1)}), {"H0|_|H1|_", "L1|_|L2|_", "1|_|k|_"}, {}, false},
        {"a blank row moved and typed into, archived on the other side", {"a|b|c", "_|_|_", "d|e|f"},
         archive(1), steps({rowMove(0, 1), setCell(0, 0, T("R"))}),
         {"R|_|_", "a|b|c", "d|e|f"}, {}, false},
        // The blank rows below the records and the blank column beside them that every save of
        // the editor keeps.
        {"a column and a row put in above the blank row, typed into in the new column; the other side typed into the "
         "blank row",
         {"a|b", "c|d", "_|_"}, steps({colInsert(0), rowInsert(2), setCell(2, 0, T("L"))}), setCell(2, 0, T("R")),
         {"_|a|b", "_|c|d", "L|_|_", "_|R|_"}, {}, false},
        {"the last blank row archived and a row put in where it was; the other side typed into it",
         {"a|b", "c|d", "_|_", "_|_"}, setCell(3, 0, T("L")), steps({archive(3), rowInsert(3), setCell(3, 1, T("R"))}),
         {"a|b", "c|d", "_|_", "_|R"}, {"L|_"}, false},
        {"a blank row moved up and the other typed into; the other side put a row in above them",
         {"a|b", "c|d", "_|_", "_|_"}, steps({rowMove(3, 1), setCell(3, 0, T("L"))}),
         steps({rowInsert(2), setCell(2, 1, T("R"))}), {"a|b", "_|_", "c|d", "_|R", "L|_"}, {}, false},
        {"a record and the header archived and a row put in; the other side typed into the record",
         {"H0|H1|H2|H3|_", "a|b|c|d|_", "e|f|g|h|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_",
          "_|_|_|_|_"},
         setCell(1, 1, T("L")), steps({archive(1), archive(0), rowInsert(1), setCell(1, 0, T("R"))}),
         {"e|f|g|h|_", "R|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_", "_|_|_|_|_",
          "_|_|_|_|_"},
         {"a|L|c|d|_", "H0|H1|H2|H3|_"}, false},
        {"a value typed into a column of ones and zeros; the other side kept only the last, above a blank row",
         {"Ann|1|0|1", "Bob|0|1|1", "Cat|1|1|0", "Dan|0|0|1", "Eve|1|0|0", "_|_|_|_"}, setCell(2, 2, N(7)),
         steps({colDelete(0), colDelete(0), colDelete(0)}), {"0|1", "1|1", "7|0", "0|1", "0|0", "_|_"}, {}, true},
        {"two cells of ones and zeros typed over; the other side deleted the names, beside a blank column and row",
         {"Ann|1|0|1|_", "Bob|0|1|1|_", "Cat|1|1|0|_", "Dan|0|0|1|_", "Eve|1|0|0|_", "_|_|_|_|_"},
         steps({setCell(1, 1, N(9)), setCell(3, 2, N(8))}), colDelete(0),
         {"1|0|1|_", "9|1|1|_", "1|1|0|_", "0|8|1|_", "1|0|0|_", "_|_|_|_"}, {}, false},
        {"the blank column typed into on both sides", {"a|b|_", "c|d|_", "e|f|_"}, setCell(1, 2, T("L")),
         setCell(2, 2, T("R")), {"a|b|_", "c|d|L", "e|f|R"}, {}, false},
        // Two like rows, one changed and one deleted on one side, one archived on the other: the
        // order tells which copy went where.
        {"of two like rows one archived; on the other side one changed and the other deleted",
         {"v|w|z", "x|y|q", "v|w|z", "x|y|q"}, steps({rowMove(3, 1), archive(2)}),
         steps({remove(3), remove(0), setCell(0, 0, T("R"))}), {"R|y|q", "v|w|z"}, {}, false},
        // Columns told apart only by the header row a side took away: where they stand since,
        // nothing shows, and the readings differ only in the columns' order.
        {"the header row deleted and a column moved; the other side typed into a like column",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"}, steps({remove(0), colMove(1, 3)}),
         setCell(1, 2, T("R")), {"1|k|R|k", "2|k|k|k"}, {}, false},
        // A record of one value rewritten is a record neither side can tell: both rows stay.
        {"a record of one value rewritten on both sides, with moves", {"a", "b", "c"},
         steps({setCell(0, 0, T("L")), rowMove(0, 2)}),
         steps({setCell(0, 0, T("R")), rowMove(0, 1)}), {"b", "R", "c", "L"}, {}, false},
        {"a record of one value left in the kept column rewritten and moved; archived on the other side",
         {"a|1", "b|2", "c|3"}, steps({colDelete(1), setCell(2, 0, T("R")),
                                     rowMove(2, 0)}),
         archive(2), {"R", "a", "b"}, {}, false},
        // A row whose one telling value was rewritten, moved next to where another record was
        // taken away: the order tells which of the two it is, and the other reading merges alike.
        {"a row's telling value rewritten and the row moved; the other side changed the other record",
         {"s|x0", "s|x1", "s|x2", "s|x3"},
         steps({rowMove(0, 3), setCell(2, 0, T("L")), archive(1),
                colMove(0, 1)}),
         steps({remove(3), archive(1), colMove(1, 0), rowMove(0, 1),
                setCell(1, 0, T("R"))}),
         {"R|L"}, {"s|x1", "s|x2"}, false},
        {"a column deleted, another renamed and moved past a like one; the other side typed into the deleted one",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"},
         steps({colDelete(3), setCell(0, 1, T("L")),
                colMove(1, 2)}),
         setCell(1, 3, T("R")), {"H0|H2|L", "1|k|R", "2|k|k"}, {}, false},
        {"a header archived, two like columns swapped and typed into; the other side archived that row",
         {"H0|H1|H2", "1|k|k", "2|k|k"},
         steps({archive(0), colMove(1, 2), setCell(0, 2, T("L"))}), archive(1),
         {"2|k|k"}, {"1|k|L", "H0|H1|H2"}, false},
        // Rows that keep as much of a neighbour as of themselves: shifted by one, the match keeps
        // as much; where the other side treated the two differently and the other reading merges
        // otherwise, the guess is named.
        {"rows told by one value each, among them one rewritten, deleted and moved; the other side archived a neighbour",
         {"s|x0|t", "s|x1|t", "s|x2|t", "s|x3|t", "s|x4|t"},
         steps({setCell(4, 2, T("L1")), remove(2), rowInsert(0),
                setCell(0, 1, T("L2")), setCell(3, 0, T("L3")), rowMove(3, 4)}),
         steps({setCell(1, 2, T("R1")), remove(0), colInsert(3),
                rowMove(1, 3), colInsert(0), archive(2)}),
         {"_|_|L2|_|_", "_|s|x1|R1|_", "_|L3|x3|t|_"}, {"_|s|x4|L1|_"}, false},
        {"a row's telling value rewritten among rows alike but for it, a neighbour moved past; the other side archived it",
         {"s|x0|t", "s|x1|t", "s|x2|t", "s|x3|t"},
         steps({rowMove(2, 1), remove(0), setCell(1, 1, T("L"))}), archive(1),
         {"s|x2|t", "s|x3|t"}, {"s|L|t"}, true},
        {"a record renamed and moved up, its neighbours deleted and archived; the other side moved a column",
         {"id0|0|1|1|1", "id1|0|0|1|1", "id2|1|0|1|0", "id3|1|0|1|0", "id4|0|0|1|0"},
         steps({setCell(0, 0, T("L")), rowMove(1, 0), remove(2), archive(2)}),
         colMove(2, 0), {"0|id1|0|1|1", "1|L|0|1|1", "0|id4|0|1|0"}, {"id3|1|0|1|0"}, false},
        // Rows alike but for their order of values, with the column that told them apart taken
        // away: moved rows, or moved columns, explain the side as well; the readings differ only
        // in where the other side's new row stands.
        {"an id column deleted, rows moved and one typed in; the other side typed a row in",
         {"id0|1|1|1", "id1|0|1|0", "id2|0|0|0", "id3|1|1|0", "id4|1|0|0"},
         steps({colDelete(0), rowMove(4, 0),
                rowInsert(3), setCell(3, 0, T("L1")), setCell(1, 1, T("L2")),
                rowMove(4, 0), setCell(4, 2, T("L3"))}),
         steps({rowInsert(1), setCell(1, 1, T("R"))}),
         {"0|0|0", "1|0|0", "1|L2|1", "R|_|_", "0|1|0", "L1|_|L3", "1|1|0"}, {}, false},
        // The same with a column moved as well and a row archived: the columns are read through
        // the rows told for certain, and the other side's new row keeps its value in its column.
        {"an id column deleted among rows of ones and zeros, a column moved and a row archived; the other side typed a row in",
         {"id0|1|1|0|0", "id1|0|0|1|1", "id2|0|0|0|0", "id3|1|0|1|0"},
         steps({colMove(2, 1), setCell(1, 3, T("L1")), colDelete(0), setCell(3, 3, T("L2")), archive(0),
                setCell(0, 2, T("L3"))}),
         steps({rowInsert(1), setCell(1, 4, T("R"))}),
         {"_|_|_|R", "0|0|L3|1", "0|0|0|0", "0|1|1|L2"}, {"1|1|0|0"}, false},
        // Rows matched before their columns were known, told only by their places, choose no
        // columns: the columns are read through the rows told for certain, and the rows again
        // through them.
        {"a row and a column deleted among rows of like values; a row archived on the other side",
         {"id0|1|1|0", "id1|1|0|1", "id2|0|1|1", "id3|0|0|1"},
         steps({colDelete(0), remove(0)}),
         steps({archive(0), rowMove(2, 1)}), {"1|0|1", "0|0|1", "0|1|1"}, {}, false},
        // Archived rows alike in the columns the side kept but told by their ids, which it typed
        // over among its data rows: each is its own record, and the one the other side deleted
        // goes with no question.
        {"ids typed over and rows archived; the other side deleted one of them",
         {"id0|1|0|0", "id1|0|0|0", "id2|0|0|0", "id3|1|1|1"},
         steps({archive(3), colDelete(3), archive(1), archive(1), setCell(0, 0, T("L1")), colInsert(0)}), remove(1),
         {"_|L1|1|0"}, {"id3|1|1|1", "id2|0|0"}, false},
        // A column kept with one of its values left, where only base copies held that value (two
        // columns alike in the base): it is one of them, not a new column, so the row the other
        // side deleted is not kept as changed here.
        {"one of two like columns kept and typed into, moved; the other side deleted a row and the other column",
         {"id0|1|1", "id1|0|0", "id2|0|0"},
         steps({colDelete(1), archive(1), setCell(1, 1, T("L1")), colMove(0, 1)}),
         steps({remove(0), setCell(0, 0, T("R1")), setCell(1, 2, T("R2")), rowInsert(1), setCell(1, 1, T("R3")),
                colDelete(2)}),
         {"_|_|R3", "L1|id2|0"}, {"R1|0"}, true},
        // Columns alike in every data row, told only by a header row the side archived after it
        // took one of them away: the header holds every column the tab had then, so the one it
        // lacks is the one gone, and the other side's edits stay in theirs. (Where the edit of
        // the row archived before lands among its cells alike is named as a guess.)
        {"the header archived after a column went, columns alike below; the other side typed into two of them",
         {"H0|H1|H2|H3|H4", "1|k|k|k|k", "2|k|k|k|k", "3|k|k|k|k"},
         steps({setCell(3, 3, T("L1")), colInsert(2), setCell(1, 5, T("L3"))}), steps({archive(1), colDelete(2), archive(0)}),
         {"2|k|_|k|k", "3|k|_|L1|k"}, {"1|k|k|k|L3", "H0|H1|H3|H4"}, true},
        // A side that kept no data row of the base: its rows archived in this change, stored
        // with as many cells as it has columns, tell its columns; read as all new, the row the
        // side took away came back for the other side's edit of another.
        {"every row archived or deleted and a new one typed; the other side typed into a row and a new one",
         {"0|100|204|301", "16|112|211|313", "20|120|227|326"},
         steps({remove(2), setCell(1, 3, N(109001)), rowInsert(0), setCell(0, 3, N(109002))}),
         steps({archive(0), archive(0), rowInsert(1), setCell(1, 1, N(209001)), remove(0), setCell(0, 1, N(209002))}),
         {"_|209002|_|_", "_|_|_|109002"}, {"0|100|204|301", "16|112|211|109001"}, false},
        {"a column inserted, then every row archived and a new one typed; the other side changed an archived one",
         {"H0|H1", "1|k", "2|k"},
         steps({colInsert(0), archive(2), rowInsert(0), setCell(0, 1, T("L2")), archive(1), setCell(0, 2, T("L3")),
                remove(1)}),
         steps({setCell(2, 1, T("R1")), colMove(0, 1)}), {"_|L3|L2"}, {"_|2|R1", "_|H0|H1"}, false},
        // A column moved and half typed over, which no row tells for certain: it is that column
        // (not a new one holding the row the other side deleted), and the row goes.
        {"a column moved and typed into, rows moved; the other side deleted a row",
         {"id0|0|1", "id1|1|1", "id2|0|0"}, steps({remove(1), rowMove(1, 0), colMove(2, 0), setCell(1, 2, T("L1")), setCell(1, 0, T("L2"))}),
         remove(2), {"L2|id0|L1"}, {}, false},
        // Columns of ones and zeros, most taken away: the rows as stored tell the two kept
        // wrongly, reading much of the side as changed; by their values alone they read as
        // kept, and the other side's edit of a column taken away keeps that column.
        {"three of five columns of ones and zeros deleted and a row archived; the other side typed into one deleted",
         {"id0|0|1|1|0", "id1|1|0|1|1", "id2|0|1|0|0", "id3|0|0|1|0", "id4|0|1|1|0", "id5|0|1|1|1"},
         steps({colDelete(2), colDelete(0), colDelete(1), archive(0)}), steps({rowMove(0, 3), setCell(1, 3, T("R1"))}),
         {"1|1|1", "0|R1|0", "0|1|0", "0|1|0", "0|1|1"}, {"0|0"}, true},
        // The same with a blank column on the right, as the editor stores: the header's empty
        // cell there is that blank column, and the header still tells which column went.
        {"the header archived after a column went, a blank column on the right; the other side typed into the one gone",
         {"H0|H1|H2|_", "1|k|k|_", "2|k|k|_"}, steps({setCell(1, 1, T("X"))}), steps({colDelete(1), archive(0)}),
         {"1|X|k|_", "2|k|k|_"}, {"H0|H2|_"}, true},
        // Rows of ones and zeros whose ids went, told by nothing but the two columns left: read
        // with those columns swapped, the rows fit as well but one column's values were lost;
        // the columns kept where they stand read fewer changes, and both stay.
        {"the id column deleted, rows archived, deleted and typed in; the other side kept one column of two",
         {"id0|1|0", "id1|1|1", "id2|1|1", "id3|0|1", "id4|1|0", "id5|0|1"},
         steps({colDelete(0), rowInsert(5), setCell(5, 1, T("L1")), setCell(6, 0, T("L2")), archive(1), remove(0),
                remove(4)}),
         steps({colMove(1, 2), colMove(0, 2), colInsert(2), colDelete(0), colDelete(2)}),
         {"1|_|1", "0|_|1", "1|_|0", "_|_|L1"}, {"1|1"}, true},
        // Copies archived on both sides: the order tells which copy each side archived (copies
        // hold the same, so no value is at stake in it).
        {"copies archived on both sides", {"v|w", "x|y", "v|w", "x|y"}, archive(0),
         steps({rowMove(0, 1), archive(2), setCell(0, 1, T("R"))}),
         {"x|R", "v|w", "x|y"}, {"v|w"}, false},
        {"a copy deleted; the other side moved one copy and archived the other", {"v|w", "x|y", "v|w", "x|y"},
         remove(2), steps({rowMove(2, 3), archive(0)}), {"x|y", "x|y"}, {"v|w"}, false},
        // Which copy the other side rewrote and which it deleted, nothing tells: the merge reads
        // the rewritten one as the copy archived here, and the other reading (it stays among
        // the rows, the archived copy the one taken away) is named as a guess.
        {"a copy archived; the other side rewrote half of it, deleted the other copy and moved a row past it",
         {"a|b", "c|d", "a|b", "c|d"}, archive(2),
         steps({setCell(2, 0, T("R")), remove(0), rowMove(2, 0)}), {"c|d", "c|d"}, {"R|b"}, true},
        {"the same copy archived on both sides, columns inserted on one", {"v|w", "x|y", "v|w", "x|y", "v|w"},
         archive(0),
         steps({rowInsert(5), setCell(5, 1, T("R")), archive(0),
                colInsert(1)}),
         {"x|_|y", "v|_|w", "x|_|y", "v|_|w", "_|_|R"}, {"v|w"}, false},
        // Values that several columns held tell nothing of where an archived row kept them, once
        // the side moved columns: where the other side's change lands is a guess.
        {"a column moved first, a row archived, that column deleted; the other side typed into the row",
         {"H0|H1|H2|H3", "1|k|k|k", "2|k|k|k"},
         steps({colMove(3, 0), archive(1), colDelete(0)}),
         setCell(1, 2, T("R")), {"H0|H1|H2", "2|k|k"}, {"k|1|R|k"}, true},
        // A column taken away before a row was archived leaves that row without it; it was not
        // emptied.
        {"archived after a column was taken away; archived on the other side as it was",
         {"a|b|c", "d|e|f", "g|h|i"}, archive(1),
         steps({colDelete(2), colInsert(0),
                archive(1)}),
         {"_|a|b", "_|g|h"}, {"d|e|f"}, false},
        // A value shared by every row tells less than one only a row held, also where the gap
        // between the rows paired so far holds a single base row.
        {"a row moved and its telling value rewritten, the last row changed; the other side archived the moved one",
         {"s|x0|t", "s|x1|t", "s|x2|t", "s|x3|t"},
         steps({rowMove(0, 2), setCell(2, 1, T("L1")), setCell(3, 2, T("L3"))}), archive(0),
         {"s|x1|t", "s|x2|t", "s|x3|L3"}, {"s|L1|t"}, false},
        // Columns taken away until a row holds one value: that value rewritten may as well be a
        // row put in the place of one taken away; the other reading is named where it merges
        // otherwise.
        {"a one-column sheet left by a column deleted, a value rewritten; the other side typed into its row",
         {"9|105", "15|110", "24|121"},
         steps({colDelete(1), setCell(0, 0, N(106031))}),
         steps({colInsert(2), setCell(0, 2, N(206031))}),
         {"106031|_", "9|206031", "15|_", "24|_"}, {}, true},
        {"a row deleted; the other side left it one value by deleting a column, rewrote that and typed a row in above",
         {"a|b", "_|_", "c|d", "e|f"}, remove(2),
         steps({colDelete(0), setCell(2, 0, T("R")), rowInsert(2),
                setCell(2, 0, T("S"))}),
         {"b", "_", "S", "R", "f"}, {}, false},
        // Where nothing moved, a row rewritten whole is still that row; a column emptied of all
        // its values is rather one taken away and an empty one put in its place, kept where the
        // other side typed into it.
        {"a row rewritten whole where it stands; the other side typed into its empty cell", {"a|b|_", "d|e|f"},
         steps({setCell(0, 0, T("x")), setCell(0, 1, T("y"))}), setCell(0, 2, T("R")), {"x|y|R", "d|e|f"}, {}, false},
        {"a copy rewritten whole where it stands; the other side changed another copy", {"v|w", "x|y", "v|w", "x|y"},
         steps({setCell(1, 0, T("L")), setCell(1, 1, SheetCellVal())}), setCell(3, 1, T("R")),
         {"v|w", "L|_", "v|w", "x|R"}, {}, false},
        {"rows told apart by one column; one side emptied it and rewrote a row; the other changed another",
         {"s|x0|t", "s|x1|t", "s|x2|t"}, setCell(2, 2, T("L")),
         steps({colDelete(1), colInsert(1), remove(2), rowInsert(1), setCell(1, 0, T("R"))}),
         {"s|_|t", "R|_|_", "s|_|t", "s|_|L"}, {}, true},
        {"a row deleted, the one above it changed, a new one put above; the other side changed the deleted one",
         {"s|x0", "s|x1", "s|x2", "s|x3"}, setCell(2, 0, T("L1")),
         steps({remove(2), setCell(1, 1, T("R2")), rowInsert(1), setCell(1, 1, T("R3"))}),
         {"s|x0", "_|R3", "s|R2", "L1|x2", "s|x3"}, {}, true},
        {"a row deleted and one typed in below a blank row; the other side emptied a column", {"a|b", "_|_", "c|d"},
         steps({remove(0), rowInsert(1), setCell(1, 1, T("L"))}),
         steps({setCell(0, 1, SheetCellVal()), setCell(2, 1, SheetCellVal())}), {"_|_|_", "_|_|L", "c|_|d"}, {}, true},
        // Two records told apart by one value each, both rewritten, one of them moved where a
        // third was archived: which is which only their places say. The merge's reading keeps
        // every value the other side wrote; the row it leaves without a partner (rewritten
        // whole, or taken away and a new one put in) is a guess, named.
        {"two rows' telling values rewritten and one moved where another was archived; the other side archived one",
         {"a|x0|b|c", "a|x1|b|c", "a|x2|b|c", "a|x3|b|c"},
         steps({rowInsert(3), setCell(3, 0, T("L1")), archive(4), archive(2), rowInsert(0), setCell(0, 0, T("L2"))}),
         steps({setCell(0, 1, T("R1")), setCell(3, 1, T("R2")), rowMove(3, 1), archive(2), setCell(0, 3, T("R3")), colInsert(3)}),
         {"a|R1|b|_|R3", "L2|_|_|_|_", "a|R2|b|_|c", "L1|_|_|_|_"}, {"a|x1|b|c", "a|x2|b|c"}, true},
        // Archived rows that hold every value of a base row are those rows, even where the
        // rows read through the columns left (the telling one taken away) are all alike: the row
        // the other side archived stays archived, none is lost.
        {"the telling column and the header taken away, two rows archived; the other side archived the third",
         {"H0|H1|H2", "1|k|k", "2|k|k", "3|k|k"}, steps({archive(2), remove(0), archive(1), colDelete(0)}), archive(1),
         {}, {"1|k|k", "2|k|k", "3|k|k"}, false},
        // Rows kept cell for cell on one side, in columns told apart only by the header: the
        // column the other side moved carries the value typed into a new row.
        {"a column moved where only the header tells the columns; the other side typed into a new row",
         {"H0|H1|H2|H3|H4", "1|k|k|k|k", "2|k|k|k|k", "3|k|k|k|k", "4|k|k|k|k"},
         steps({remove(3), rowInsert(0), setCell(0, 2, T("L1")), setCell(4, 1, T("L2"))}), colMove(4, 2),
         {"_|_|_|L1|_", "H0|H1|H4|H2|H3", "1|k|k|k|k", "2|k|k|k|k", "4|L2|k|k|k"}, {}, false},
        // Cell edits only: rows pair where they stand, and a cell both changed is a conflict.
        {"every value of a row changed on both sides", {"_|42|5", "_|cr lf|_", "z|z|z"},
         steps({setCell(0, 1, T("a86")), setCell(0, 2, N(42))}),
         steps({setCell(0, 1, T("hello world")), setCell(0, 2, N(308514.6))}),
         {"_|hello world|308514.6", "_|cr lf|_", "z|z|z"}, {}, true},
        {"two values of a row changed differently on both sides", {"中文 ✓|_|tab here", "z|z|z"},
         steps({setCell(0, 0, N(123456789.125)), setCell(0, 2, T("line feed"))}),
         steps({setCell(0, 0, T("a")), setCell(0, 1, T("b")), setCell(0, 2, N(1))}), {"a|b|1", "z|z|z"}, {}, true},
        // The editor puts a blank column beside the last one once that is selected, and five
        // blank rows below once a row near the bottom is: typing into the blank last column is
        // that column typed into, on each side, and what both grew comes out once.
        {"the blank last column typed into on both sides, each growing another beside it", {"a|_", "c|_"},
         steps({setCell(1, 1, T("R")), colInsert(2)}), steps({setCell(0, 1, T("L")), colInsert(2)}),
         {"a|L|_", "c|R|_"}, {}, false},
        {"the same below blank rows, the rows grown too", {"a|b|_", "c|d|_", "_|_|_"},
         steps({setCell(1, 2, T("R")), colInsert(3), rowInsert(3), rowInsert(3), rowInsert(3), rowInsert(3), rowInsert(3)}),
         steps({setCell(0, 2, T("L")), colInsert(3), rowInsert(3), rowInsert(3), rowInsert(3), rowInsert(3), rowInsert(3)}),
         {"a|b|L|_", "c|d|R|_", "_|_|_|_", "_|_|_|_", "_|_|_|_", "_|_|_|_", "_|_|_|_", "_|_|_|_"}, {}, false},
        {"the column beside the blank one deleted, then the blank one typed into; the other side typed into it too",
         {"a|b|_", "c|d|_"}, steps({colDelete(1), setCell(0, 1, T("X")), colInsert(2)}),
         steps({setCell(1, 2, T("Y")), colInsert(3)}), {"a|X|_", "c|Y|_"}, {}, false},
        // Rows told apart only by a column the side took away after archiving two of them: the
        // archived rows still hold it, and it tells which base rows they are.
        {"two rows archived, then the telling column taken away; the other side changed one of them",
         {"same0|x0|same2|same3", "same0|x1|same2|same3", "same0|x2|same2|same3", "same0|x3|same2|same3"},
         steps({setCell(3, 2, T("L1")), colInsert(4), setCell(3, 0, T("L3")), rowInsert(0), setCell(0, 0, T("L4"))}),
         steps({rowInsert(3), setCell(3, 1, T("R1")), colDelete(3), archive(1), remove(0), archive(2), colDelete(1)}),
         {"L4|_|_", "same0|same2|_", "_|_|_"}, {"same0|x1|same2", "L3|x3|L1"}, false},
        // Rows alike once the names are taken away: a row rewritten but for a common value,
        // after the other rows alike, is the row at that place rewritten (nothing tells a row
        // moved there), not one taken away while a new one was put in.
        {"the names taken away, a row put in and the last one rewritten; the other side changed the rows",
         {"H0|H1|H2", "1|k|k", "2|k|k", "3|k|k", "4|k|k"},
         steps({setCell(2, 2, T("L1")), setCell(0, 0, T("L2")), colInsert(1), setCell(3, 2, T("L4")), setCell(1, 2, T("L5"))}),
         steps({colDelete(0), rowInsert(3), setCell(3, 1, T("R1")), setCell(1, 0, T("R3")), rowMove(4, 5), setCell(5, 0, T("R4"))}),
         {"L2|_|H1|H2", "1|_|R3|k", "2|_|k|L1", "_|_|_|R1", "3|_|L4|k", "4|_|R4|k"}, {}, true},
        // The same with a run of rows alike: the first and the last rewritten but for a common
        // value, a row put in after the first; the rows alike are the ones between them.
        {"the telling column taken away, the first and last rows rewritten, a row put in; the other side changed one and deleted the last",
         {"same0|x0|same2", "same0|x1|same2", "same0|x2|same2", "same0|x3|same2", "same0|x4|same2", "same0|x5|same2", "same0|x6|same2"},
         steps({rowInsert(1), setCell(1, 2, T("L1")), colDelete(1), setCell(0, 0, T("L2")), colInsert(0), setCell(7, 1, T("L4"))}),
         steps({colMove(2, 1), setCell(1, 2, T("R1")), remove(6), colInsert(3)}),
         {"_|L2|same2|x0|_", "_|_|L1|_|_", "_|same0|same2|R1|_", "_|same0|same2|x2|_", "_|same0|same2|x3|_", "_|same0|same2|x4|_",
          "_|same0|same2|x5|_", "_|L4|same2|x6|_"},
         {}, true},
        // A column put in beside the blank one: either of the two empty columns may be it. The
        // one left empty is read as it, so what each side typed is kept, with no question, also
        // where both typed into one row.
        {"a column put in before the blank one, then the blank one typed into; the other side typed into it on another row",
         {"a|b|_", "c|d|_"}, steps({colInsert(2), setCell(0, 3, T("X")), colInsert(4)}),
         steps({setCell(1, 2, T("Y")), colInsert(3)}), {"a|b|_|X|_", "c|d|Y|_|_"}, {}, false},
        {"the same, the other side typing into the same row", {"a|b|_", "c|d|_"},
         steps({colInsert(2), setCell(0, 3, T("X")), colInsert(4)}), steps({setCell(0, 2, T("Y")), colInsert(3)}),
         {"a|b|Y|X|_", "c|d|_|_|_"}, {}, false},
        // A sheet stored without that blank column (as first made): each editor puts it in, and
        // grows another once it is typed into. Both are the same places, so what was typed comes
        // out in one column; where one record holds two values there, they are two columns.
        {"a sheet without the blank column: both editors put it in and type into it on different rows", {"a|1", "b|2"},
         steps({colInsert(2), setCell(0, 2, T("X")), colInsert(3)}), steps({colInsert(2), setCell(1, 2, T("Y")), colInsert(3)}),
         {"a|1|X|_", "b|2|Y|_"}, {}, false},
        {"the same, both typing a heading into the first row", {"a|1", "b|2"},
         steps({colInsert(2), setCell(0, 2, T("Price")), colInsert(3)}),
         steps({colInsert(2), setCell(0, 2, T("Notes")), setCell(1, 2, T("n")), colInsert(3)}),
         {"a|1|Notes|Price|_", "b|2|n|_|_"}, {}, false},
        // Both typing into the blank row there (one side putting a row in too) is two values of
        // one record: two columns, as on a row of records.
        {"a sheet without the blank column: both type into the blank row beside the records, one putting a row in",
         {"a|1", "_|_"}, steps({colInsert(2), setCell(1, 2, T("L")), colInsert(3)}),
         steps({colInsert(2), setCell(1, 2, T("R")), colInsert(3), rowInsert(0)}),
         {"_|_|_|_|_", "a|1|_|_|_", "_|_|R|_|_", "_|_|_|L|_"}, {}, false},
        // The same, and a row archived on one side before it was typed into there on the other:
        // the archived row has that column's cell, so the value lands in it, whichever side
        // archived.
        {"a sheet without the blank column: one side put a column in and archived a row, the other typed into its blank cell",
         {"a|1", "b|2"}, steps({colInsert(2), setCell(1, 2, T("L")), colInsert(3)}),
         steps({colInsert(1), colInsert(3), archive(1)}), {"a|_|1|_|_"}, {"b|_|2|L"}, false},
        {"the same, the sides the other way round", {"a|1", "b|2"}, steps({colInsert(1), colInsert(3), archive(1)}),
         steps({colInsert(2), setCell(1, 2, T("R")), colInsert(3)}), {"a|_|1|_|_"}, {"b|_|2|R"}, false},
        // A row archived between two columns put in: its cells stand as the columns it was stored
        // with stand now, the one put in after it left out, so the blank cell typed into on the
        // other side is the blank column's. (Columns moved before and back after fit as well, so
        // the cell is asked about.)
        {"a row archived between two columns put in; the other side typed into its blank cell",
         {"a|1|_", "b|2|_"}, steps({colInsert(0), archive(0), colInsert(2)}),
         steps({setCell(0, 2, T("L")), colInsert(3)}), {"_|b|_|2|_|_"}, {"_|a|1|L"}, true},
        // The same with the first column taken away since: that one's cell is where the base had
        // it (asked about as well, as the two columns alike may have moved unseen).
        {"a row archived after a column put in, the first taken away since; the other side typed into its blank cell",
         {"a|k|k|_", "b|k|k|_"}, steps({colInsert(1), archive(0), colDelete(0)}),
         steps({setCell(0, 3, T("L")), colInsert(4)}), {"_|k|k|_|_"}, {"a|_|k|k|L"}, true},
        // Where nothing moved and the layouts that fit differ only in which columns the row's
        // empty cells stand on, its cells stand as the columns do: nothing to ask.
        {"a row archived after a column put in after the first; the other side typed into its blank cell",
         {"a|1|_", "b|2|_"}, steps({colInsert(1), archive(0)}), steps({setCell(0, 2, T("L")), colInsert(3)}),
         {"b|_|2|_|_"}, {"a|_|1|L"}, false},
        // A side that took the names away and moved its columns of ones and zeros: of the
        // readings of its columns, the one whose rows keep the most of the base's cells (here
        // every one, a row moved) stands, so the column taken away on the other side is that one.
        {"the names taken away, columns of ones and zeros moved, a row moved and one deleted; the other side took away a column",
         {"id0|0|0|0", "id1|0|1|0", "id2|0|0|0", "id3|0|1|1", "id4|0|1|1", "id5|0|1|0", "id6|0|0|1", "id7|1|0|1"},
         colDelete(3), steps({colMove(2, 1), colMove(1, 3), remove(4), rowMove(1, 6), colDelete(0), colMove(2, 2)}),
         {"0|0", "0|0", "0|1", "0|1", "0|0", "1|0", "0|1"}, {}, false},
        // A row archived after a column was taken away holds its value 1 twice, as its base row
        // does in the two columns left: those are the two, and the one taken away the third, alike
        // with one of them in the rows kept.
        {"a column taken away, a row archived holding one value twice; the other side put rows in and archived one",
         {"id0|0|1|1", "id1|1|1|0", "id2|1|1|0", "id3|0|0|0"},
         steps({rowInsert(0), setCell(0, 2, T("L1")), archive(2), rowInsert(4), setCell(4, 0, T("L2"))}),
         steps({setCell(1, 0, T("R1")), colMove(2, 3), setCell(0, 1, T("R2")), colDelete(1), archive(0)}),
         {"_|_|L1", "id2|0|1", "id3|0|0", "L2|_|_"}, {"id0|1|1", "R1|1|1|0"}, false},
        // A row archived keeps the value of a column the other side took away since.
        {"a row archived; the other side took away a column and changed another row",
         {"id0|1|1|0|0", "id1|1|0|0|1", "id2|0|1|1|1", "id3|1|0|0|0"},
         steps({setCell(1, 2, T("L1")), setCell(1, 4, T("L2")), colDelete(1)}), archive(3),
         {"id0|1|0|0", "id1|L1|0|L2", "id2|1|1|1"}, {"id3|1|0|0|0"}, false},
        // Two columns that mirror each other over rows that mirror each other, moved past each
        // other with the names taken away: the rows kept read as well either way round, and the
        // rows the side changed tell which. The other side's edit of the row archived goes there.
        {"the names taken away and two mirrored columns moved past each other, a row archived; the other side changed it",
         {"id0|1|0|1|1", "id1|1|0|0|1", "id2|0|0|0|0", "id3|0|0|1|0", "id4|0|1|1|0", "id5|0|1|0|1"},
         steps({colDelete(0), colMove(2, 3), archive(1)}), setCell(1, 2, T("R1")),
         {"1|0|1|1", "0|0|0|0", "0|0|0|1", "0|1|0|1", "0|1|1|0"}, {"1|R1|1|0"}, false},
        // A side that kept only a column of ones and zeros rewrote a record there, rather than
        // typed into the blank row below the records it took away: the other side typed into
        // that blank row, which stays a row of its own.
        {"the names taken away, a record rewritten and a blank row taken away; the other side typed into that blank row",
         {"id0|1|0", "id1|0|1", "id2|2|0", "_|_|_", "_|_|_"}, steps({remove(0), setCell(2, 0, T("L1"))}),
         steps({remove(3), rowMove(2, 1), setCell(2, 1, T("R1")), colDelete(2), colDelete(0), archive(1)}),
         {"id1|R1", "L1|_", "_|_"}, {"2"}, true},
        // Rows alike once the telling column is taken away: the one archived is told by its id,
        // kept in the archive, and the other side's edit of it goes there. (Which of the rows
        // alike there the other side's edited row stands at is still asked.)
        {"a row archived, then the telling column taken away; the other side typed into that row and deleted another",
         {"same0|x0|same2|same3|same4", "same0|x1|same2|same3|same4", "same0|x2|same2|same3|same4", "same0|x3|same2|same3|same4",
          "same0|x4|same2|same3|same4"},
         steps({setCell(2, 2, T("L2")), colInsert(2), setCell(0, 3, T("L4")), remove(3)}),
         steps({setCell(2, 4, T("R1")), archive(2), colDelete(1)}),
         {"same0|_|L4|same3|same4", "same0|_|same2|same3|same4", "same0|_|same2|same3|same4"}, {"same0|x2|L2|same3|R1"}, true},
        // Rows a side left alike (the names taken away) tell its columns together, whichever of
        // them is which: here the column holding ones in both of two rows alike, rather than one
        // that holds a one in one of them only. (The other side deleted the row archived: that
        // is asked.)
        {"the names taken away, a column moved, a row archived alike with another and a row moved; the other side changed a row",
         {"id0|0|0|1", "id1|1|1|0", "id2|1|1|1", "id3|0|1|0", "id4|1|1|0", "id5|0|0|1"},
         steps({colDelete(0), colMove(1, 0), archive(4), rowMove(3, 4)}),
         steps({setCell(3, 1, T("R1")), remove(2), colMove(1, 2), remove(3), setCell(2, 3, T("R3"))}),
         {"0|0|1", "1|1|0", "0|0|1", "1|R1|R3"}, {}, true},
        // Columns of ones and zeros alike in the rows told (the names taken away, a row put in):
        // read the other way round, the rows read through them tell one column moved, where the
        // first reading moves two rows instead. The other side's new value goes into its own.
        {"the names taken away and the columns moved past each other, a row put in; the other side put one in",
         {"id0|1|1", "id1|0|1", "id2|1|1", "id3|1|1", "id4|0|0", "id5|1|1", "id6|1|0"},
         steps({colMove(2, 0), colDelete(1), rowInsert(6), setCell(6, 1, T("L1"))}),
         steps({colMove(0, 2), rowInsert(3), setCell(3, 1, T("R1"))}),
         {"1|1", "1|0", "1|1", "R1|_", "1|1", "0|0", "1|1", "_|L1", "0|1"}, {}, false},
        // A side that kept one data row, holding three columns alike, and archived another after
        // moving a column: the row archived, read as stored in the columns as they stand now,
        // tells the move. (The other side deleted the row this side changed: that is asked.)
        {"a column moved and a row archived, one row kept; the other side archived that row too and changed the kept one",
         {"id0|1|0|1|0", "id1|1|1|1|1", "id2|0|0|1|0"},
         steps({setCell(1, 2, T("L1")), archive(0), setCell(1, 2, T("L2")), remove(1), setCell(0, 4, T("L3"))}),
         steps({setCell(1, 0, T("R1")), setCell(2, 2, T("R2")), remove(1), colMove(3, 1), archive(0), setCell(0, 1, T("R3"))}),
         {"id1|1|1|L1|L3", "id2|R3|0|R2|0"}, {"id0|1|0|1|0"}, true},
        // Rows of ones and zeros without their names, two columns moved: half the rows read as
        // other rows kept whole, cell for cell, with the columns the other way round; the moves
        // read in full tell them. (The other side's new row holds a value of the column this
        // side took away: that is asked.)
        {"the names taken away and a column moved; the other side took away a column and moved another",
         {"id0|0|1|1", "id1|1|1|1", "id2|1|0|1", "id3|0|0|0", "id4|1|0|1", "id5|0|0|1", "id6|1|1|0"},
         steps({colDelete(2), setCell(5, 0, T("L1")), colMove(1, 0)}),
         steps({rowInsert(5), setCell(5, 2, T("R1")), colMove(1, 3), archive(4), colDelete(0)}),
         {"id0|1|1|0", "id1|1|1|1", "id2|0|1|1", "id3|0|0|0", "_|R1|_|_", "L1|0|1|0", "id6|1|0|1"}, {"id4|0|1|1"}, true},
        // A side that kept one column of ones and zeros and archived a row: read as another
        // column, its rows need one deleted and the row archived put in new; read as that one,
        // nothing else. The other side took that column away.
        {"one column of ones and zeros kept and a row archived; the other side took that column away",
         {"id0|1|0|0", "id1|1|1|0", "id2|0|1|0", "id3|1|0|0", "id4|1|1|1"},
         steps({rowInsert(4), setCell(4, 2, T("L1")), rowMove(4, 3), colDelete(2), colInsert(1), setCell(5, 1, T("L3"))}),
         steps({colDelete(3), colDelete(1), colDelete(0), archive(0)}), {"_", "_", "_", "_", "L3"}, {"0"}, false},
        // A side with as many columns as the base, one put in and one taken away: a row it
        // archived between the two holds both, so the one put in is not the one taken away
        // rewritten. The other side typed into the column taken away: that is asked.
        {"a column put in and another taken away, rows archived between; the other side typed into the one taken away",
         {"id0|0|1", "id1|0|0", "id2|0|0"}, steps({rowInsert(3), setCell(3, 2, T("L1")), colInsert(1)}),
         steps({colInsert(3), archive(1), colDelete(2), archive(1), setCell(0, 2, T("R2"))}),
         {"id0|_|0|R2|1", "_|_|_|_|L1"}, {"id1|0|0|_", "id2|0|_"}, true},
        // The other side took away the names and a column, and deleted a row: read through its
        // rows alone, its columns of ones and zeros read best as three with one moved past
        // another; a column that reading left unpaired, in place of the moved one, reads better
        // still, two steps from the first. This side typed into the row and the column taken
        // away: both are asked.
        {"a name and a cell typed, a row archived; the other side took away the names and a column and deleted the named row",
         {"id0|1|0|1|0", "id1|0|0|1|0", "id2|1|0|0|1"}, steps({setCell(0, 3, T("L1")), archive(2), setCell(1, 0, T("L2"))}),
         steps({colDelete(0), setCell(2, 0, T("R1")), remove(1), colDelete(0)}), {"id0|0|L1|0", "L2|0|1|0"}, {"id2|1|0|0|1"}, true},
        // The names taken away and two cells typed over leave one row told, which holds three
        // columns alike; read through the rows as guessed, the columns keep as many of the
        // base's cells and read fewer changes: that reading stands. (Columns of ones and zeros
        // without their names are still a guess: the other readings are offered.)
        {"a row put in; the other side took away the names and a column, typed over cells and put in a row",
         {"id0|1|0|1|0", "id1|1|1|0|0", "id2|0|0|1|0"}, steps({rowInsert(3), setCell(3, 2, T("L1")), setCell(3, 3, T("L2"))}),
         steps({colDelete(0), colDelete(3), setCell(2, 2, T("R1")), setCell(2, 0, T("R2")), rowInsert(3), setCell(3, 1, T("R3")),
                setCell(1, 1, T("R4"))}),
         {"1|0|1", "1|R4|0", "R2|0|R1", "_|R3|_", "_|L1|L2"}, {}, true},
        // Rows told apart only by the names, taken away after one was archived: the data rows
        // read alike, and the archived one, read through the column kept, as the last of them,
        // but its name tells its own. The other side deleted that row: it is gone.
        {"the names taken away after a row was archived; the other side deleted that row",
         {"same0|x0|same2", "same0|x1|same2", "same0|x2|same2", "same0|x3|same2", "same0|x4|same2", "same0|x5|same2"},
         steps({setCell(2, 1, T("L1")), colDelete(2), archive(3), colDelete(1)}), remove(3),
         {"same0", "same0", "same0", "same0", "same0"}, {}, false},
        // Two columns alike in the rows the other side kept: the row it archived after taking
        // one of them away holds as many cells as it has columns, and so tells which one it kept.
        {"a row and a column put in; the other side took away one of two columns alike in the rows it kept, then archived a row",
         {"id0|0|0|1|1", "id1|0|0|0|0", "id2|0|0|0|0", "id3|0|1|0|1", "id4|1|1|1|0"},
         steps({rowInsert(3), setCell(3, 0, T("L1")), setCell(0, 0, T("L2")), setCell(3, 2, T("L3")), colInsert(3)}),
         steps({setCell(2, 3, T("R1")), rowInsert(0), setCell(0, 1, T("R2")), colDelete(1), archive(4)}),
         {"_|_|_|_|_", "L2|0|_|1|1", "id1|0|_|0|0", "id2|0|_|R1|0", "L1|L3|_|_|_", "id4|1|_|1|0"}, {"id3|1|0|1"}, false},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetMergeResult m = mergeOfCase(c);
        SCOPED_TRACE(describe(m.sheet));
        EXPECT_EQ(textOf(m.sheet.tabs[0].data), c.data);
        EXPECT_EQ(textOf(m.sheet.tabs[0].archive.value_or(QList<SheetRow>())), c.archive);
        EXPECT_EQ(m.conflict, c.conflict);
        // The user's edits the merge did not keep are named, each at a cell of the merge.
        for (const SheetCellConflict& k : m.cells) {
            EXPECT_EQ(m.sheet.tabs[0].data.value(k.cell.row).value(k.cell.col), k.kept);
            EXPECT_FALSE(k.local == k.kept);
        }
    }
}

// Records one side left alike (it took away the column that told them apart) that the other side
// treated differently: which of them the side kept where is a guess, named, and the records'
// reading is among those offered (the merge's own or a guess's).
TEST(SheetMergeRecords, RecordsASideLeftAlikeAreOfferedEitherWay)
{
    struct AlikeCase {
        const char* name;
        QStringList base;
        Edit local, remote;
        QStringList data, archive;  // the records' reading
    };
    const AlikeCase cases[] = {
        {"the telling column taken away, a row archived; the other side changed another and deleted two",
         {"same0|x0|same2", "same0|x1|same2", "same0|x2|same2", "same0|x3|same2"},
         steps({colDelete(1), archive(1), colDelete(1)}),
         steps({remove(0), setCell(2, 0, T("R")), rowMove(1, 0), remove(0)}), {"R"}, {"same0|same2"}},
        {"a cell typed into one of alike columns; the other side archived the header that told them apart and deleted one",
         {"H0|H1|H2|H3|H4", "1|k|k|k|k", "2|k|k|k|k", "3|k|k|k|k", "4|k|k|k|k"},
         setCell(3, 3, T("L")),
         steps({archive(0), colMove(3, 1), colInsert(2), colDelete(1)}),
         {"1|_|k|k|k|k", "2|_|k|k|k|k", "3|_|k|k|L|k", "4|_|k|k|k|k"}, {"H0|H1|H2|H3|H4"}},
        {"a row moved and archived; the other side took away the telling columns and typed into that row",
         {"same0|x0|same2|same3", "same0|x1|same2|same3", "same0|x2|same2|same3", "same0|x3|same2|same3"},
         steps({rowMove(1, 3), archive(3)}), steps({colDelete(0), setCell(1, 2, T("R")), colDelete(0), rowMove(3, 0)}),
         {"same2|same3", "same2|same3", "same2|same3"}, {"same0|x1|same2|R"}},
        // A row moved and rewritten but for a value many rows hold, while rows were inserted and
        // archived: a new row with the other one taken away reads as well, and the other side
        // changed that row. Either reading is offered.
        {"a row moved and rewritten but for a common value; the other side changed it",
         {"id0|1", "id1|0", "id2|0", "id3|1", "id4|0"}, steps({setCell(4, 1, T("L1")), rowMove(4, 1)}),
         steps({rowMove(2, 4), rowInsert(2), setCell(2, 0, T("R1")), setCell(4, 0, T("R2")), setCell(5, 1, T("R3")), archive(3)}),
         {"id0|1", "R2|L1", "id1|0", "R1|_", "id2|R3"}, {"id3|1"}},
        // A side that kept no names and one row of ones and zeros: two readings of its columns,
        // each with the rows read through it, fit it alike.
        {"the names and the next column taken away, one row deleted and one archived; the other side changed the deleted one",
         {"id0|0|0|1", "id1|1|1|0", "id2|0|1|1"}, setCell(1, 2, T("L")),
         steps({colDelete(1), colDelete(0), remove(1), archive(0)}), {"L|0", "1|1"}, {"0|1"}},
        // Two columns that are each other's mirror (ones where the other has zeros, but for a row
        // of zeros), the names of the two rows that tell them apart rewritten and one of them
        // archived: that side's columns read either way, each with its rows read through it.
        {"mirrored columns, both telling names rewritten, a column moved and a row archived; the other side changed them",
         {"id0|1|0", "id1|0|1", "id2|0|0"},
         steps({setCell(1, 0, T("L1")), colInsert(0), setCell(2, 2, T("L3")), setCell(0, 3, T("L4"))}),
         steps({setCell(0, 0, T("R1")), setCell(1, 0, T("R2")), rowMove(2, 1), colMove(2, 0), archive(0)}),
         {"0|_|id2|L3", "1|_|R2|0"}, {"L4|R1|1"}},
        // A row put in beside the blank row below the records, both typed into, and another
        // deleted: either may be the blank row, and the other side typed into that one.
        {"a row put in before the blank row below the records, both typed into; the other side typed into the blank row",
         {"a|1", "b|2", "_|_"}, steps({rowInsert(2), setCell(2, 0, T("L1")), setCell(3, 0, T("L2")), remove(0)}),
         setCell(2, 1, T("R")), {"b|2", "L1|_", "L2|R"}, {}},
        // A list of one column: with rows inserted on both sides, each rewritten item may be a
        // new one put in its place; read as the item rewritten on both, its two values clash.
        {"one item rewritten on both sides of a list, rows inserted on both",
         {"apples", "pears", "plums"},
         steps({rowInsert(0), setCell(0, 0, T("figs")), setCell(2, 0, T("pear jam"))}),
         steps({rowInsert(3), setCell(3, 0, T("kiwis")), setCell(1, 0, T("pear tart"))}),
         {"figs", "apples", "pear tart", "plums", "kiwis"}, {}},
        // The names taken away: two columns of ones and zeros read the side's rows with as few
        // changes either way, one with a column moved, the other with a cell changed in one of two
        // rows the side left alike. The other side archived that row, which keeps the value of
        // the column taken away, or takes the side's change to it.
        {"the names and a column taken away, another moved past one alike; the other side archived a row",
         {"id0|0|0|1", "id1|0|1|0", "id2|1|1|1", "id3|1|1|0", "id4|1|1|1", "id5|0|0|0"},
         steps({setCell(3, 0, T("L1")), colDelete(3), setCell(3, 1, T("L2")), colDelete(0), colInsert(0), colMove(2, 0)}),
         steps({remove(5), setCell(0, 0, T("R1")), colMove(1, 0), archive(0)}), {"1|_|0", "1|_|1", "1|_|L2", "1|_|1"},
         {"0|R1|0|1"}},
        // Rows archived on a side without names, whose columns moved: read without the move, one
        // of them was stored while the columns stood the other way round, and moved back since,
        // which reads as many changes. The other side archived that row.
        {"the names taken away, rows archived before and after the columns moved; the other side archived one",
         {"id0|1|1", "id1|1|0", "id2|0|0", "id3|0|1", "id4|0|1"},
         steps({colDelete(0), archive(4), archive(3), setCell(0, 1, T("L1")), colMove(0, 1), archive(2)}),
         steps({colInsert(3), archive(1), rowMove(3, 1), rowInsert(4), setCell(4, 1, T("R2"))}),
         {"L1|_|1", "_|_|R2"}, {"id1|1|0|_", "0|1", "0|1", "0|0"}},
        // A column taken away and one put in where it stood, typed into in one row, a row
        // archived before: read as stored in the columns as they stand now, that row reads the
        // new column as the one taken away, rewritten, which reads as well. The other side
        // changed that column in another row.
        {"a column taken away and one put in where it stood, a row archived before; the other side changed that column",
         {"id0|0|1", "id1|0|1", "id2|1|0"},
         steps({colDelete(2), remove(0), archive(0), colDelete(1), colInsert(1), setCell(0, 1, T("L2"))}),
         steps({archive(1), rowMove(1, 1), colDelete(2), setCell(0, 1, T("R1"))}), {"id0|_|R1", "id2|L2|1"}, {"id1|0"}},
    };
    for (const AlikeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetMergeResult m = mergeOfCase(c);
        SCOPED_TRACE(describe(m.sheet));
        EXPECT_TRUE(m.conflict);
        EXPECT_FALSE(m.guesses.isEmpty());
        QList<SheetTab> readings{m.sheet.tabs[0]};
        for (const SheetGuessConflict& g : m.guesses) readings << g.reading;
        const bool offered = std::any_of(readings.cbegin(), readings.cend(), [&](const SheetTab& t) {
            return textOf(t.data) == c.data && textOf(t.archive.value_or(QList<SheetRow>())) == c.archive;
        });
        EXPECT_TRUE(offered);
    }
}

// Columns a side reads alike (ones and zeros once the row that told them apart is archived),
// one of them moved: which one moved is as likely the other way round, and the other side's
// edits land by that reading, so the merge names its guess instead of choosing silently.
TEST(SheetMergeRecords, WhichOfAlikeColumnsMovedIsNamed)
{
    const SheetData base = sheetOf({"id0|0|0|0|1", "id1|0|1|1|1", "id2|0|1|0|0"});
    SheetData local = base, remote = base;
    steps({colMove(2, 0), rowMove(1, 2), setCell(1, 4, T("L1")), archive(0), colMove(0, 2), colInsert(3)})(local);
    steps({remove(1), setCell(0, 4, T("R1")), rowInsert(2), setCell(2, 3, T("R2")), rowInsert(1), setCell(1, 2, T("R3")),
           colInsert(3), colDelete(5)})(remote);
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    SCOPED_TRACE(describe(m.sheet));
    EXPECT_TRUE(m.conflict);
    EXPECT_FALSE(m.guesses.isEmpty());
}

// Every conflict names its place: a cell with both values, a cell of an archived row, a row or
// column kept against one side's taking it away, a guessed pairing; a merge with nothing to name
// raises none. Merges that lost a value, misplaced one or raised a conflict naming nothing.
TEST(SheetMergeRecords, ConflictsNameTheirPlace)
{
    struct PlaceCase {
        const char* name;
        QStringList base;
        Edit local, remote;
        QStringList data, archive;
        QStringList named;  // what the merge names: "cell r,c mine/kept", "archived r,c ...", "row r", "guess"
    };
    const QStringList numbers{"1|2|0|1", "0|3|2|3", "2|3|2|0", "1|3|0|1"};
    const QStringList ids{"id0|1|1", "id1|1|0", "id2|0|0", "id3|0|0"};
    const QStringList letters{"a|b|c|d", "e|f|g|h", "i|j|k|l"};
    const QStringList bits{"0|1|0|0", "1|0|1|r1c3", "r2c0|0|1|1", "0|0|0|1", "r4c0|r4c1|0|1", "r5c0|0|0|1"};
    const QStringList four{"a|1", "b|2", "c|3", "d|4"};
    const PlaceCase cases[] = {
        // Rows read through a wrong pairing read the columns wrong: the other side's change of
        // A1 landed in D1.
        {"numbers only: the last row edited and deleted, the second deleted, C edited; A1 changed there", numbers,
         steps({setCell(3, 1, N(9)), remove(3), remove(1), setCell(0, 2, N(7)), setCell(1, 2, N(8))}),
         setCell(0, 0, N(2004)), {"2004|2|7|1", "2|3|8|0"}, {}, {}},
        // The archive holds the other side's value, and the user's is offered back.
        {"A1 changed on both sides, the row archived there", four, setCell(0, 0, T("L")),
         steps({setCell(0, 0, T("R")), archive(0)}), {"b|2", "c|3", "d|4"}, {"R|1"}, {"archived 0,0 L/R"}},
        {"A1 changed on both sides, the row archived here", four, steps({setCell(0, 0, T("L")), archive(0)}),
         setCell(0, 0, T("R")), {"b|2", "c|3", "d|4"}, {"R|1"}, {"archived 0,0 L/R"}},
        // Typed into a column the archived row was never stored with: it follows the row's cells.
        {"row 3 archived here; a column added and typed into in it there", four, archive(2),
         steps({colInsert(2), setCell(2, 2, T("R4"))}), {"a|1|_", "b|2|_", "d|4|_"}, {"c|3|R4"}, {"archived 0,2 /R4"}},
        {"row 3 archived there; a column added and typed into in it here", four,
         steps({colInsert(2), setCell(2, 2, T("L4"))}), archive(2), {"a|1|_", "b|2|_", "d|4|_"}, {"c|3|_"},
         {"archived 0,2 L4/"}},
        // A new row in the place of one taken away is no rewrite of it.
        {"r1 archived here; deleted and a new row typed in at its place there", {"r0|1|p", "r1|2|q", "r2|3|r"},
         archive(1), steps({remove(1), rowInsert(1), setCell(1, 1, T("n"))}), {"r0|1|p", "_|n|_", "r2|3|r"}, {}, {}},
        // Records above blank rows, as every save of the editor leaves them: a row inserted at
        // one place on both sides and typed into is two records.
        {"a row inserted above the blank rows on both sides and typed into", {"apples|3", "pears|5", "_|_", "_|_", "_|_"},
         steps({rowInsert(2), setCell(2, 0, T("plums")), setCell(2, 1, N(2))}),
         steps({rowInsert(2), setCell(2, 0, T("figs")), setCell(2, 1, N(7))}),
         {"apples|3", "pears|5", "figs|7", "plums|2", "_|_", "_|_", "_|_"}, {}, {}},
        // Right merges that raised a conflict naming nothing.
        {"id1 deleted here; id0 archived and id2 edited there", ids, remove(1), steps({archive(0), setCell(1, 1, T("R"))}),
         {"id2|R|0", "id3|0|0"}, {"id0|1|1"}, {}},
        {"two cells edited here; a row added and id1 archived there", ids,
         steps({setCell(1, 1, T("L1")), setCell(1, 2, T("L2"))}),
         steps({rowInsert(1), setCell(1, 0, T("new")), archive(2)}), {"id0|1|1", "new|_|_", "id2|0|0", "id3|0|0"},
         {"id1|L1|L2"}, {}},
        {"D3 edited here; column A deleted there", bits, setCell(2, 3, T("L")), colDelete(0),
         {"1|0|0", "0|1|r1c3", "0|1|L", "0|0|1", "r4c1|0|1", "0|0|1"}, {}, {}},
        // Kept against the other side's taking it away, it is named.
        {"a row changed here, deleted there", letters, setCell(1, 1, T("L")), remove(1), {"a|b|c|d", "e|L|g|h", "i|j|k|l"},
         {}, {"row 1"}},
        {"an archived row changed here, taken out of the archive there", four,
         [](SheetData& d) {
             d.archiveRow(3);
             (*d.tabs[0].archive)[0][1] = T("L");
         },
         [](SheetData& d) { d.archiveRow(3); d.tabs[0].archive->clear(); }, {"a|1", "b|2", "c|3"}, {"d|L"},
         {"archived row 0"}},
    };
    const auto shown = [](const SheetCellVal& v) { return v.isEmpty() ? QString() : v.rawText(); };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetMergeResult m = mergeOfCase(c);
        SCOPED_TRACE(describe(m.sheet));
        EXPECT_EQ(textOf(m.sheet.tabs[0].data), c.data);
        EXPECT_EQ(textOf(m.sheet.tabs[0].archive.value_or(QList<SheetRow>())), c.archive);
        QStringList named;
        for (const SheetCellConflict& k : m.cells)
            named << QStringLiteral("%1 %2,%3 %4/%5").arg(k.archived ? u"archived" : u"cell").arg(k.cell.row).arg(k.cell.col)
                         .arg(shown(k.local), shown(k.kept));
        for (const SheetLineConflict& l : m.lines)
            named << QStringLiteral("%1 %2").arg(l.column ? u"column" : l.archived ? u"archived row" : u"row").arg(l.index);
        for (const SheetGuessConflict& g : m.guesses) named << QStringLiteral("guess %1").arg(g.index);
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(m.conflict, !c.named.isEmpty());
    }
}

// A tab of records large enough that the merge reads a side that took a column away only
// without that column: each side's edits and rows, and the other side's new row, land on their
// own records and columns, with no conflict, both ways round.
TEST(SheetMergeRecords, ALargeTabWithAColumnTakenAwayKeepsEveryEditOnItsRecord)
{
    QStringList rows;
    for (int r = 0; r < 400; ++r)
        rows << QStringLiteral("record %1|%2|%3|note %1|%4").arg(r).arg(r % 7).arg(r % 3).arg(r % 2);
    const SheetData base = sheetOf(rows);
    SheetData dropped = base, edited = base;
    dropped.deleteColAdjustingMerges(2);
    dropped.tabs[0].data[10][0] = T("renamed 10");
    dropped.tabs[0].data.removeAt(300);
    edited.tabs[0].data[20][3] = T("edited 20");
    edited.tabs[0].data[30][1] = N(99);
    edited.tabs[0].data.insert(200, SheetRow{T("new"), N(1), SheetCellVal(), T("n"), N(0)});
    for (const bool droppedIsLocal : {true, false}) {
        SCOPED_TRACE(droppedIsLocal ? "taken away here" : "taken away there");
        const SheetMergeResult m = droppedIsLocal ? sheetThreeWayMerge(base, dropped, edited) : sheetThreeWayMerge(base, edited, dropped);
        const QStringList got = textOf(m.sheet.tabs[0].data);
        ASSERT_EQ(got.size(), 400);
        EXPECT_EQ(got[10], QStringLiteral("renamed 10|3|note 10|0"));
        EXPECT_EQ(got[20], QStringLiteral("record 20|6|edited 20|0"));
        EXPECT_EQ(got[30], QStringLiteral("record 30|99|note 30|0"));
        EXPECT_EQ(got[200], QStringLiteral("new|1|n|0"));
        EXPECT_EQ(got[201], QStringLiteral("record 200|4|note 200|0"));
        EXPECT_FALSE(got.contains(QStringLiteral("record 300|6|note 300|0")));
        EXPECT_EQ(got[399], QStringLiteral("record 399|0|note 399|1"));
        EXPECT_FALSE(m.conflict);
    }
}

// Where both sides changed cells of one row, each such cell is named, at its own place.
TEST(SheetMergeRecords, RowsRewrittenWhereTheyStandNameEachCell)
{
    const SheetData base = sheetOf({"_|42|5", "_|cr lf|_"});
    SheetData b = base;
    b.tabs[0].data[1][1] = SheetCellVal::merge(T("cr\nlf"), 2, 1);
    SheetData local = b, remote = b;
    local.tabs[0].data[0][1] = T("a86");
    local.tabs[0].data[0][2] = N(42);
    remote.tabs[0].data[0][1] = T("hello world");
    remote.tabs[0].data[0][2] = N(308514.6);
    const SheetMergeResult m = sheetThreeWayMerge(b, local, remote);
    EXPECT_EQ(m.sheet.tabs[0].data, remote.tabs[0].data);
    ASSERT_EQ(m.cells.size(), 2);
    EXPECT_EQ(m.cells[0].cell, (CellRef{0, 1}));
    EXPECT_EQ(m.cells[0].local, T("a86"));
    EXPECT_EQ(m.cells[1].cell, (CellRef{0, 2}));
    EXPECT_EQ(m.cells[1].local, N(42));
}

// Text typed into a cell and not yet committed follows its record into a newer version, and
// goes nowhere when its record is gone.
TEST(SheetMergeRecords, TypedTextFollowsItsRecord)
{
    const SheetData base = sheetOf({"apples|1", "pears|1", "plums|1"});
    SheetData remote = base;
    moveRow(remote, 1, 0);
    remote.deleteRowAdjustingMerges(2);
    const QList<SheetMergeResult::Places> places = sheetPlaces(base, remote);
    EXPECT_EQ(sheetPlaceIn(places, QStringLiteral("tab"), CellRef{2, 1}), std::nullopt);
    EXPECT_EQ(sheetPlaceIn(places, QStringLiteral("tab"), CellRef{0, 1}), (CellRef{1, 1}));
    EXPECT_EQ(sheetPlaceIn(places, QStringLiteral("tab"), CellRef{1, 0}), (CellRef{0, 0}));
}

// A merged range one side grows over a row the other side took away does not fit: the merge
// keeps the remote sheet and marks the conflict, with the user's version of the tab to undo to.
TEST(SheetMergeRecords, ARangeThatNoLongerFitsIsAConflict)
{
    const SheetData base = sheetOf({"a|b", "_|c", "_|d", "e|f"});
    const auto grow = [](SheetData& d) { d.tabs[0].data[0][0] = SheetCellVal::merge(T("a"), 1, 3); };
    const auto cut = [](SheetData& d) { d.deleteRowAdjustingMerges(2); };
    for (const bool growLocally : {true, false}) {
        SCOPED_TRACE(growLocally ? "grown here" : "grown there");
        SheetData local = base, remote = base;
        growLocally ? grow(local) : cut(local);
        growLocally ? cut(remote) : grow(remote);
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        EXPECT_TRUE(m.conflict);
        EXPECT_TRUE(m.keptRemote);
        EXPECT_EQ(m.sheet, remote);
        ASSERT_EQ(m.localBack.size(), 1);
        EXPECT_EQ(m.localBack[0], local.tabs[0]);
    }
}

// One side took away two columns, the other the third, and the row the first side archived
// still holds the columns it took away. No column is left to merge into; a reading that kept one
// would show one column's values under another's name. The merge keeps the remote sheet and
// marks the conflict, with the user's version of the tab to undo to.
TEST(SheetMergeRecords, ColumnsTakenAwayOnBothSidesLeavingNoneAreAConflict)
{
    const SheetData base = sheetOf({"H0|H1|H2", "1|k|k", "2|k|k", "3|k|k"});
    SheetData local = base, remote = base;
    steps({colDelete(1), archive(0), setCell(2, 0, T("L1")), colDelete(0)})(local);
    colDelete(2)(remote);
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    SCOPED_TRACE(describe(m.sheet));
    EXPECT_TRUE(m.conflict);
    EXPECT_TRUE(m.keptRemote);
    EXPECT_EQ(m.sheet, remote);
    ASSERT_EQ(m.localBack.size(), 1);
    EXPECT_EQ(m.localBack[0], local.tabs[0]);
}

// A row typed alike to the other row, where the other device deleted it and changed the first:
// which local row is which is only a guess, but the columns are the same either way, so they are
// read through the rows as guessed (not through none, where the deleted row makes the changed
// column look like a new one).
TEST(SheetMergeRecords, ColumnsStayWhenEveryRowIsOnlyGuessed)
{
    const SheetData base = sheetOf({"p|1", "p|9"});
    SheetData local = base, remote = base;
    setCell(1, 1, N(1))(local);
    steps({setCell(0, 1, N(5)), remove(1)})(remote);
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    SCOPED_TRACE(describe(m.sheet));
    EXPECT_EQ(m.sheet.tabs[0].meta.cols, 2);
    EXPECT_EQ(textOf(m.sheet.tabs[0].data), (QStringList{"p|5", "p|1"}));
    ASSERT_EQ(m.lines.size(), 1);
    EXPECT_FALSE(m.lines[0].column);
}

}  // namespace mergerecords
