// Pairings a merge could only guess, and archived rows kept against one side's removal, as
// decisions of the editing session: each is offered (a guess on its row, an archived row in the
// archive), raises the warning, keeps the tab changed, and stays on its record through later
// versions, a draft read back after a restart, and Undo and Redo, until the user makes it.

#include "SheetEditTestKit.h"

namespace sheettest {
namespace {

QStringList rowsOf(const QList<SheetRow>& rows)
{
    QStringList out;
    for (const SheetRow& row : rows) {
        QStringList cells;
        for (const SheetCellVal& c : row) cells << (c.isEmpty() ? QStringLiteral("_") : c.rawText());
        out << cells.join(u'|');
    }
    return out;
}

class SheetGuessDecisions : public SheetEditTest {
protected:
    // p|1, q|1, r|2.
    const SheetData base = sheetWith(3, 2, {{0, 0, T("p")}, {0, 1, N(1)}, {1, 0, T("q")}, {1, 1, N(1)}, {2, 0, T("r")},
                                            {2, 1, N(2)}});
    static QStringList dataOf(const SheetEditVM& vm) { return rowsOf(vm.sheet().tabs[0].data); }
    static QStringList archiveOf(const SheetEditVM& vm) { return rowsOf(vm.sheet().tabs[0].archive.value_or(QList<SheetRow>())); }
    // The other device's version: p's B1 changed to 9 and its row moved to the end.
    SheetData theirMove() const
    {
        SheetData remote = base;
        remote.setCell(0, 1, N(9));
        remote.tabs[0].data.move(0, 2);
        return remote;
    }
    // A2 typed as "p" here, which leaves the first two rows alike: which of them the other device
    // moved to the end, and changed, only a guess can say.
    void meetGuess(SheetEditVM& vm) const
    {
        vm.commitCell(QStringLiteral("p"), 1, 0, true, true, false);
        vm.applyRemote(theirMove());
    }
    // B2 typed as 20 and its row archived here; the other device deleted that row.
    void meetArchivedRemoval(SheetEditVM& vm) const
    {
        vm.commitCell(QStringLiteral("20"), 1, 1, true, true, false);
        vm.archiveRow(1);
        SheetData remote = base;
        remote.deleteRowAdjustingMerges(1);
        vm.applyRemote(remote);
    }
    // What waits written into a draft and read back into a new session, as after a restart.
    static void restart(const SheetEditVM& vm, std::unique_ptr<SheetEditVM>& again, const std::optional<SheetData>& newer = {})
    {
        const std::optional<QString> json = vm.waitingDecisions().toJSON();
        ASSERT_TRUE(json);
        const std::optional<SheetWaitingDecisions> read = SheetWaitingDecisions::fromJSON(*json);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, vm.waitingDecisions());
        again = std::make_unique<SheetEditVM>(body(vm.origSheet()), QStringLiteral("f"));
        again->restoreWaiting(vm.origSheet(), vm.sheet(), *read, newer);
    }
};

}  // namespace

// The merge pairs row 3 with the other device's moved row only by a guess: the row is marked, the
// warning asks to resolve it, and the tab stays changed; the guess names the other device's row
// and both readings' values. Kept, the tab stays as it is; the other reading taken, the tab is as
// that reading has it; either way the decision is made, and its Undo brings it back.
TEST_F(SheetGuessDecisions, AGuessedPairingIsOfferedAndDecidedEitherWay)
{
    for (const bool other : {false, true}) {
        SCOPED_TRACE(other ? "the other reading" : "this reading");
        SheetEditVM vm(body(base), QStringLiteral("f"));
        shell.warningBanners.clear();
        shell.infoBanners.clear();
        meetGuess(vm);
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        EXPECT_TRUE(shell.infoBanners.isEmpty()) << "a guess is no automatic merge";
        ASSERT_EQ(dataOf(vm), (QStringList{"p|1", "r|2", "p|9"}));
        ASSERT_EQ(vm.guessConflicts().size(), 1);
        const std::optional<SheetGuessConflict> g = vm.guessConflictAt(false, false, 2);
        ASSERT_TRUE(g);
        EXPECT_EQ(g->otherIndex, 0);
        EXPECT_EQ(rowsOf({g->merged}), QStringList{"p|9"});
        EXPECT_EQ(rowsOf({g->other}), QStringList{"p|1"});
        EXPECT_TRUE(vm.holdsDisplacedValues());
        EXPECT_TRUE(vm.hasChanges());

        if (other) vm.takeOtherReading(false, false, 2);
        else vm.keepGuess(false, false, 2);
        EXPECT_EQ(dataOf(vm), other ? QStringList({"p|1", "p|9", "r|2"}) : QStringList({"p|1", "r|2", "p|9"}));
        EXPECT_TRUE(vm.guessConflicts().isEmpty());
        EXPECT_FALSE(vm.holdsDisplacedValues());
        ASSERT_TRUE(vm.canUndo());
        vm.undo();
        EXPECT_EQ(dataOf(vm), (QStringList{"p|1", "r|2", "p|9"}));
        EXPECT_TRUE(vm.guessConflictAt(false, false, 2)) << "the decision's Undo brings it back";
        vm.redo();
        EXPECT_TRUE(vm.guessConflicts().isEmpty());
    }
}

// A later version that inserts a row above moves the guess with its record; the user's edit made
// meanwhile stays when the other reading is taken.
TEST_F(SheetGuessDecisions, AGuessFollowsItsRecordThroughALaterVersionAndKeepsLaterEdits)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetGuess(vm);
    vm.commitCell(QStringLiteral("s"), 1, 0, true, true, false);  // r's row, named s here
    SheetData later = theirMove();
    later.insertRowAdjustingMerges(0);
    later.setCell(0, 0, T("z"));
    vm.applyRemote(later);
    ASSERT_EQ(dataOf(vm), (QStringList{"z|_", "p|1", "s|2", "p|9"}));
    ASSERT_EQ(vm.guessConflicts().size(), 1);
    EXPECT_TRUE(vm.guessConflictAt(false, false, 3)) << "the mark stayed on row 3";
    vm.takeOtherReading(false, false, 3);
    EXPECT_EQ(dataOf(vm), (QStringList{"z|_", "p|1", "p|9", "s|2"}));
    EXPECT_FALSE(vm.holdsDisplacedValues());
}

// A draft written while the guess waits brings it back after a restart, on its row, and it is
// decided there as before; so does one met by a newer version as the draft is restored.
TEST_F(SheetGuessDecisions, AGuessComesBackFromTheDraft)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetGuess(vm);
    std::unique_ptr<SheetEditVM> again;
    ASSERT_NO_FATAL_FAILURE(restart(vm, again));
    EXPECT_EQ(again->guessConflicts(), vm.guessConflicts());
    EXPECT_TRUE(again->holdsDisplacedValues());
    again->takeOtherReading(false, false, 2);
    EXPECT_EQ(dataOf(*again), (QStringList{"p|1", "p|9", "r|2"}));

    SheetData newer = theirMove();
    newer.insertRowAdjustingMerges(0);
    newer.setCell(0, 0, T("z"));
    ASSERT_NO_FATAL_FAILURE(restart(vm, again, newer));
    EXPECT_TRUE(again->guessConflictAt(false, false, 3)) << again->guessConflicts().size();
}

// Undo right after a merge that displaced a value of the user's as well shows the user's value
// and keeps the guess marked, and so does Redo; the save then still has it to ask about.
TEST_F(SheetGuessDecisions, UndoAndRedoOfTheMergeKeepTheGuessMarked)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("5"), 2, 1, true, true, false);
    SheetData remote = theirMove();
    remote.setCell(1, 1, N(7));  // r's B, there
    vm.commitCell(QStringLiteral("p"), 1, 0, true, true, false);
    vm.applyRemote(remote);
    ASSERT_EQ(dataOf(vm), (QStringList{"p|1", "r|7", "p|9"}));
    ASSERT_TRUE(vm.cellConflictAt(1, 1));
    ASSERT_TRUE(vm.guessConflictAt(false, false, 2));
    ASSERT_TRUE(vm.canUndo());
    vm.undo();
    EXPECT_EQ(vm.sheet().tabs[0].data[1][1], N(5));
    EXPECT_TRUE(vm.guessConflictAt(false, false, 2)) << "Undo of the merge decided the guess";
    EXPECT_TRUE(vm.cellConflictAt(1, 1));
    vm.redo();
    EXPECT_EQ(vm.sheet().tabs[0].data[1][1], N(7));
    EXPECT_TRUE(vm.guessConflictAt(false, false, 2)) << "Redo of the merge decided the guess";
    EXPECT_TRUE(vm.holdsDisplacedValues());
    // Taking every decision the other device's way reads the guess the other way too.
    vm.decideAll(false);
    EXPECT_EQ(dataOf(vm), (QStringList{"p|1", "p|9", "r|7"}));
    EXPECT_FALSE(vm.holdsDisplacedValues());
}

// A row changed and archived here that the other device deleted stays in the archive as the user
// has it, marked there (never on a data row): the warning asks to resolve it and the tab stays
// changed. Kept, it stays; deleted, it leaves the archive, which Undo puts back, marked again.
TEST_F(SheetGuessDecisions, AnArchivedRowKeptAgainstItsRemovalIsOfferedInTheArchive)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "deleted");
        SheetEditVM vm(body(base), QStringLiteral("f"));
        shell.warningBanners.clear();
        meetArchivedRemoval(vm);
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        ASSERT_EQ(archiveOf(vm), QStringList{"q|20"});
        EXPECT_EQ(dataOf(vm), (QStringList{"p|1", "r|2"}));
        EXPECT_FALSE(vm.lineConflictAt(false, 0)) << "a data row is marked for an archived one";
        const std::optional<SheetLineConflict> l = vm.lineConflictAt(false, 0, true);
        ASSERT_TRUE(l);
        EXPECT_FALSE(l->takenLocally);
        EXPECT_TRUE(vm.holdsDisplacedValues());
        EXPECT_TRUE(vm.hasChanges());
        if (keep) vm.keepLine(false, 0, true);
        else vm.deleteLine(false, 0, true);
        EXPECT_EQ(archiveOf(vm), keep ? QStringList{"q|20"} : QStringList{});
        EXPECT_EQ(dataOf(vm), (QStringList{"p|1", "r|2"}));
        EXPECT_FALSE(vm.holdsDisplacedValues());
        vm.undo();
        EXPECT_EQ(archiveOf(vm), QStringList{"q|20"});
        EXPECT_TRUE(vm.lineConflictAt(false, 0, true));
    }
}

// The archived row's mark follows it through a later version that archives another row, and
// comes back from the draft after a restart.
TEST_F(SheetGuessDecisions, AnArchivedRowDecisionFollowsItsRecordAndComesBackFromTheDraft)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetArchivedRemoval(vm);
    SheetData later = base;
    later.deleteRowAdjustingMerges(1);
    later.archiveRow(0);  // p, there
    vm.applyRemote(later);
    ASSERT_EQ(vm.lineConflicts().size(), 1);
    const SheetLineConflict l = vm.lineConflicts().first();
    ASSERT_TRUE(l.archived);
    ASSERT_EQ(archiveOf(vm).size(), 2);
    EXPECT_EQ(archiveOf(vm)[l.index], QStringLiteral("q|20")) << archiveOf(vm).join(u',').toStdString();
    EXPECT_EQ(dataOf(vm), QStringList{"r|2"});

    std::unique_ptr<SheetEditVM> again;
    ASSERT_NO_FATAL_FAILURE(restart(vm, again));
    EXPECT_EQ(again->lineConflicts(), vm.lineConflicts());
    again->deleteLine(false, l.index, true);
    EXPECT_EQ(archiveOf(*again), QStringList{"p|1"});
    EXPECT_FALSE(again->holdsDisplacedValues());
}

// A cell of an archived row both sides changed keeps waiting on the archived cell through a later
// version, which writes nothing of it into the data rows.
TEST_F(SheetGuessDecisions, AnArchivedCellDecisionFollowsALaterVersion)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetArchivedEdit(vm, base);
    ASSERT_TRUE(vm.cellConflictAt(0, 0, true));
    SheetData later = base;
    later.setCell(0, 0, T("R"));
    later.archiveRow(0);
    later.setCell(1, 1, N(8));  // r's B there
    vm.applyRemote(later);
    EXPECT_EQ(dataOf(vm), (QStringList{"q|1", "r|8"})) << "the archived value was written into a data row";
    EXPECT_EQ(archiveOf(vm), QStringList{"R|1"});
    const std::optional<SheetCellConflict> c = vm.cellConflictAt(0, 0, true);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->local, T("L"));
    EXPECT_EQ(c->kept, T("R"));
    vm.keepMine(0, 0, true);
    EXPECT_EQ(archiveOf(vm), QStringList{"L|1"});
}

// A merge that has nothing to name raises no warning and marks nothing.
TEST_F(SheetGuessDecisions, AMergeWithNothingToNameRaisesNoWarning)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("x"), 0, 0, true, true, false);
    SheetData remote = base;
    remote.setCell(2, 1, N(4));
    shell.warningBanners.clear();
    shell.infoBanners.clear();
    vm.applyRemote(remote);
    EXPECT_TRUE(shell.warningBanners.isEmpty());
    EXPECT_EQ(shell.infoBanners, QStringList{QStringLiteral("Content merged automatically")});
    EXPECT_FALSE(vm.holdsDisplacedValues());
    EXPECT_EQ(dataOf(vm), (QStringList{"x|1", "q|1", "r|4"}));
}

}  // namespace sheettest
