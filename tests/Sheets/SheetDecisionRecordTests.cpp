// A decision another version left to the user stays on the record it is about: through later
// versions that insert, delete or move rows and columns, through a restart that keeps it in the
// edit's draft, and through Undo and Redo of the merge, until the user makes it.

#include "SheetEditTestKit.h"

#include <functional>

namespace sheettest {
namespace {

class SheetDecisionRecords : public SheetEditTest {
protected:
    // A heading, apples 3, pears 5, plums 7, and two blank rows below the records.
    const SheetData base = sheetWith(6, 2, {{0, 0, T("Item")}, {0, 1, T("Qty")}, {1, 0, T("apples")}, {1, 1, N(3)},
                                            {2, 0, T("pears")}, {2, 1, N(5)}, {3, 0, T("plums")}, {3, 1, N(7)}});

    // Apples' quantity is 1250 here and 900 on the other device: the decision waits on apples.
    SheetData meetApples(SheetEditVM& vm) const
    {
        vm.commitCell(QStringLiteral("1250"), 1, 1, true, true, false);
        SheetData theirs = base;
        theirs.setCell(1, 1, N(900));
        vm.applyRemote(theirs);
        return theirs;
    }
    static int rowOf(const SheetData& s, const QString& item)
    {
        for (int r = 0; r < s.activeRowCount(); ++r)
            if (s.cell(r, 0).rawText() == item) return r;
        return -1;
    }
    // The session as a restart brings it back: a new session over the server's version, the draft's
    // sheet and what waited on it, and the version that may have come meanwhile.
    static void restart(SheetEditVM& from, SheetEditVM& to, const std::optional<SheetData>& newer)
    {
        const std::optional<QString> text = from.waitingDecisions().toJSON();
        ASSERT_TRUE(text);
        const std::optional<SheetWaitingDecisions> back = SheetWaitingDecisions::fromJSON(*text);
        ASSERT_TRUE(back);
        to.restoreWaiting(from.origSheet(), from.sheet(), *back, newer);
    }
};

}  // namespace

// A later version moves apples' record (a row inserted above it, rows swapped), takes its row or
// its column away, or changes its value again: the decision is where apples is, or becomes the
// decision on the row or column that holds the user's value; it is never offered on another
// record. Live, and where the later version meets the draft after a restart.
TEST_F(SheetDecisionRecords, ADecisionStaysOnItsRecordThroughLaterVersions)
{
    enum class Left { cell, row, column, nothing };
    struct Case {
        const char* name;
        std::function<void(SheetData&)> later;
        Left left;
        SheetCellVal theirs;  // the other device's value offered, for a cell decision
    };
    const Case cases[] = {
        {"its row deleted", [](SheetData& s) { s.deleteRowAdjustingMerges(1); }, Left::row, {}},
        {"its column deleted", [](SheetData& s) { s.deleteColAdjustingMerges(1); }, Left::column, {}},
        {"a row inserted above it",
         [](SheetData& s) {
             s.insertRowAdjustingMerges(1);
             s.setCell(1, 0, T("kiwi"));
         },
         Left::cell, N(900)},
        {"its row moved below pears",
         [](SheetData& s) {
             SheetTab& t = s.tabs[0];
             t.data.swapItemsAt(1, 2);
         },
         Left::cell, N(900)},
        {"its value changed again", [](SheetData& s) { s.setCell(1, 1, N(1100)); }, Left::cell, N(1100)},
        {"its value changed to the user's", [](SheetData& s) { s.setCell(1, 1, N(1250)); }, Left::nothing, {}},
    };
    for (const Case& c : cases) {
        for (const bool restarted : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (restarted ? ", after a restart" : ", live"));
            SheetEditVM vm(body(base), QStringLiteral("f"));
            SheetData later = meetApples(vm);
            ASSERT_TRUE(vm.cellConflictAt(1, 1));
            c.later(later);
            SheetEditVM back(body(base), QStringLiteral("f"));
            SheetEditVM* now = &vm;
            if (restarted) {
                ASSERT_NO_FATAL_FAILURE(restart(vm, back, later));
                now = &back;
            } else {
                vm.applyRemote(later);
            }
            const SheetData& s = now->sheet();
            const int apples = rowOf(s, QStringLiteral("apples"));
            const int pears = rowOf(s, QStringLiteral("pears"));
            ASSERT_GE(pears, 0);
            // Pears' record is never offered apples' value, nor given it.
            EXPECT_FALSE(now->cellConflictAt(pears, 1)) << "apples' decision offered on pears";
            if (c.left != Left::column) {
                EXPECT_EQ(s.cell(pears, 1), N(5));
            }
            switch (c.left) {
            case Left::cell: {
                ASSERT_GE(apples, 0);
                ASSERT_EQ(now->cellConflicts().size(), 1);
                const std::optional<SheetCellConflict> at = now->cellConflictAt(apples, 1);
                ASSERT_TRUE(at) << "the decision left apples";
                EXPECT_EQ(at->local, N(1250));
                EXPECT_EQ(at->kept, c.theirs);
                EXPECT_EQ(s.cell(apples, 1), c.theirs);
                EXPECT_TRUE(now->lineConflicts().isEmpty());
                break;
            }
            case Left::row:
                ASSERT_GE(apples, 0) << "apples' row went with the user's value in it";
                EXPECT_EQ(s.cell(apples, 1), N(1250));
                EXPECT_TRUE(now->cellConflicts().isEmpty());
                ASSERT_EQ(now->lineConflicts().size(), 1);
                EXPECT_TRUE(now->lineConflictAt(false, apples));
                EXPECT_FALSE(now->lineConflictAt(false, apples)->takenLocally);
                break;
            case Left::column:
                ASSERT_EQ(s.activeColCount(), 2) << "the column went with the user's value in it";
                EXPECT_EQ(s.cell(apples, 1), N(1250));
                EXPECT_TRUE(now->cellConflicts().isEmpty());
                ASSERT_EQ(now->lineConflicts().size(), 1);
                EXPECT_TRUE(now->lineConflictAt(true, 1));
                break;
            case Left::nothing:
                EXPECT_FALSE(now->holdsDisplacedValues());
                EXPECT_EQ(s.cell(apples, 1), N(1250));
                break;
            }
            if (c.left != Left::nothing) {
                EXPECT_TRUE(now->holdsDisplacedValues());
            }
            // Taking the user's side everywhere writes 1250 into apples and nowhere else.
            now->decideAll(true);
            const int applesAfter = rowOf(now->sheet(), QStringLiteral("apples"));
            ASSERT_GE(applesAfter, 0);
            EXPECT_EQ(now->sheet().cell(applesAfter, 1), N(1250));
            EXPECT_EQ(now->sheet().cell(rowOf(now->sheet(), QStringLiteral("pears")), 1), N(5));
            EXPECT_FALSE(now->holdsDisplacedValues());
        }
    }
}

// Undo right after a merge shows the user's value, Redo the other device's again; the decision
// stays marked with both values all the while, and is made only by the user: taking a side, or
// typing over the cell. Undoing the choice brings the decision back.
TEST_F(SheetDecisionRecords, UndoAndRedoOfAMergeSwapTheValueShownAndKeepTheDecision)
{
    struct Case {
        const char* name;
        std::function<void(SheetEditVM&)> decide;
        SheetCellVal stored;
    };
    const Case cases[] = {
        {"the user's value, on the cell", [](SheetEditVM& vm) { vm.keepMine(1, 1); }, N(1250)},
        {"the other device's, on the cell", [](SheetEditVM& vm) { vm.keepTheirs(1, 1); }, N(900)},
        {"typed over", [](SheetEditVM& vm) { vm.commitCell(QStringLiteral("1000"), 1, 1, true, true, false); }, N(1000)},
        {"all the user's", [](SheetEditVM& vm) { vm.decideAll(true); }, N(1250)},
        {"all the other device's", [](SheetEditVM& vm) { vm.decideAll(false); }, N(900)},
    };
    const auto marked = [](const SheetEditVM& vm) {
        const std::optional<SheetCellConflict> c = vm.cellConflictAt(1, 1);
        return c && c->local == N(1250) && c->kept == N(900) && vm.holdsDisplacedValues();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(base), QStringLiteral("f"));
        meetApples(vm);
        ASSERT_EQ(vm.sheet().cell(1, 1), N(900));
        ASSERT_TRUE(marked(vm));

        vm.undo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(1250)) << "the Undo of the merge shows the user's value";
        EXPECT_TRUE(marked(vm)) << "the Undo made the decision";
        vm.redo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(900));
        EXPECT_TRUE(marked(vm)) << "the Redo made the decision";
        vm.undo();
        // An edit elsewhere leaves it waiting, and so do its own Undo and Redo.
        vm.commitCell(QStringLiteral("8"), 3, 1, true, true, false);
        vm.undo();
        vm.redo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(1250));
        EXPECT_TRUE(marked(vm));

        c.decide(vm);
        EXPECT_EQ(vm.sheet().cell(1, 1), c.stored);
        EXPECT_FALSE(vm.cellConflictAt(1, 1));
        EXPECT_FALSE(vm.holdsDisplacedValues());
        ASSERT_TRUE(vm.canUndo());
        vm.undo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(1250)) << "the Undo of the choice";
        EXPECT_TRUE(marked(vm)) << "the Undo of the choice did not bring the decision back";
        vm.redo();
        EXPECT_EQ(vm.sheet().cell(1, 1), c.stored);
        EXPECT_FALSE(vm.holdsDisplacedValues());
    }
}

// While the cell shows the user's value after an Undo, a later version meets it: the value shown
// stays the user's where the other device left its value, and its newer value shows where it
// changed it again; the decision stays in both.
TEST_F(SheetDecisionRecords, ALaterVersionMeetsTheUserValueShownAfterAnUndo)
{
    for (const bool changedAgain : {false, true}) {
        SCOPED_TRACE(changedAgain ? "changed again there" : "left there");
        SheetEditVM vm(body(base), QStringLiteral("f"));
        SheetData later = meetApples(vm);
        vm.undo();
        ASSERT_EQ(vm.sheet().cell(1, 1), N(1250));
        later.setCell(3, 1, N(70));
        if (changedAgain) later.setCell(1, 1, N(1100));
        vm.applyRemote(later);
        EXPECT_EQ(vm.sheet().cell(3, 1), N(70));
        EXPECT_EQ(vm.sheet().cell(1, 1), changedAgain ? N(1100) : N(1250));
        const std::optional<SheetCellConflict> c = vm.cellConflictAt(1, 1);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->local, N(1250));
        EXPECT_EQ(c->kept, changedAgain ? N(1100) : N(900));
        EXPECT_TRUE(vm.hasChanges() || vm.holdsDisplacedValues());
    }
}

// The user's own edits move the decision with its record: rows and columns inserted or deleted
// above and left of it, and its own row deleted, which decides it.
TEST_F(SheetDecisionRecords, TheUserOwnRowsAndColumnsMoveTheDecisionWithItsRecord)
{
    struct Case {
        const char* name;
        std::function<void(SheetEditVM&)> edit;
        std::optional<CellRef> at;  // nothing: decided
    };
    const auto selectRow = [](SheetEditVM& vm, int row) { vm.setSelectedCell(CellRef{row, 0}); };
    const Case cases[] = {
        {"a row inserted above it", [&](SheetEditVM& vm) {
             selectRow(vm, 0);
             vm.insertRow();
         }, CellRef{2, 1}},
        {"the row above it deleted", [&](SheetEditVM& vm) {
             selectRow(vm, 0);
             vm.deleteRow();
         }, CellRef{0, 1}},
        {"a row below it deleted", [&](SheetEditVM& vm) {
             selectRow(vm, 2);
             vm.deleteRow();
         }, CellRef{1, 1}},
        {"a row archived above it", [](SheetEditVM& vm) { vm.archiveRow(0); }, CellRef{0, 1}},
        {"a column inserted left of it", [](SheetEditVM& vm) { vm.insertCol(0); }, CellRef{1, 2}},
        {"the column left of it deleted", [](SheetEditVM& vm) { vm.deleteCol(0); }, CellRef{1, 0}},
        {"its row deleted", [&](SheetEditVM& vm) {
             selectRow(vm, 1);
             vm.deleteRow();
         }, std::nullopt},
        {"its row archived", [](SheetEditVM& vm) { vm.archiveRow(1); }, std::nullopt},
        {"its column deleted", [](SheetEditVM& vm) { vm.deleteCol(1); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(base), QStringLiteral("f"));
        meetApples(vm);
        c.edit(vm);
        if (!c.at) {
            EXPECT_TRUE(vm.cellConflicts().isEmpty());
            EXPECT_FALSE(vm.holdsDisplacedValues());
            // Its Undo brings the record back, and the decision on it.
            vm.undo();
            EXPECT_TRUE(vm.cellConflictAt(1, 1));
            continue;
        }
        ASSERT_EQ(vm.cellConflicts().size(), 1);
        const std::optional<SheetCellConflict> m = vm.cellConflictAt(c.at->row, c.at->col);
        ASSERT_TRUE(m) << "the decision left apples' quantity";
        EXPECT_EQ(m->local, N(1250));
        EXPECT_EQ(vm.sheet().cell(c.at->row, c.at->col), N(900));
        // Its Undo puts the decision back where it was.
        vm.undo();
        EXPECT_TRUE(vm.cellConflictAt(1, 1));
        EXPECT_EQ(vm.cellConflicts().size(), 1);
    }
}

}  // namespace sheettest
