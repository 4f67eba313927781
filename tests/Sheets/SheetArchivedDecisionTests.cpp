// Decisions on archived rows in the editing session: a cell of an archived row both sides changed
// offers the user's value on the archived cell (never on the data cell of the same numbers), one
// Undo away like any other.

#include "SheetEditTestKit.h"

namespace sheettest {
namespace {

class SheetArchivedDecisions : public SheetEditTest {
protected:
    // A|1, B|2, C|3.
    const SheetData base = sheetWith(3, 2, {{0, 0, T("A")}, {0, 1, N(1)}, {1, 0, T("B")}, {1, 1, N(2)}, {2, 0, T("C")},
                                            {2, 1, N(3)}});
    static QList<SheetRow> archiveOf(const SheetEditVM& vm) { return vm.sheet().tabs[0].archive.value_or(QList<SheetRow>()); }
};

}  // namespace

// A1 changed here and there, the other device archived its row: the archive holds the other
// device's value, the user's waits on the archived cell, and is taken back or left; the data rows
// keep what they hold either way, and the one Undo of the merge gives the user's value back in
// the archive.
TEST_F(SheetArchivedDecisions, AnArchivedCellBothSidesChangedOffersTheUserValue)
{
    for (const bool mine : {true, false}) {
        SCOPED_TRACE(mine ? "taken back" : "left");
        SheetEditVM vm(body(base), QStringLiteral("f"));
        shell.warningBanners.clear();
        meetArchivedEdit(vm, base);
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        ASSERT_EQ(archiveOf(vm).size(), 1);
        EXPECT_EQ(archiveOf(vm)[0][0], T("R"));
        EXPECT_FALSE(vm.cellConflictAt(0, 0)) << "a data cell is no archived one";
        const std::optional<SheetCellConflict> c = vm.cellConflictAt(0, 0, true);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->local, T("L"));
        EXPECT_EQ(c->kept, T("R"));
        EXPECT_TRUE(vm.holdsDisplacedValues());
        if (mine) vm.keepMine(0, 0, true);
        else vm.keepTheirs(0, 0, true);
        EXPECT_EQ(archiveOf(vm)[0][0], mine ? T("L") : T("R"));
        EXPECT_EQ(vm.sheet().tabs[0].data[0][0], T("B"));
        EXPECT_FALSE(vm.cellConflictAt(0, 0, true));
        EXPECT_FALSE(vm.holdsDisplacedValues());
        if (mine) {
            vm.undo();
            EXPECT_EQ(archiveOf(vm)[0][0], T("R")) << "taking the value back is an edit like any other";
        }
    }
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetArchivedEdit(vm, base);
    ASSERT_TRUE(vm.canUndo());
    vm.undo();
    EXPECT_EQ(archiveOf(vm)[0][0], T("L"));
    EXPECT_EQ(vm.sheet().tabs[0].data[0][0], T("B")) << "the user's archived value is not written into a data row";
}

}  // namespace sheettest
