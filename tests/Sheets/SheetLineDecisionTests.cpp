// A row, column or tab that one side took away while the other changed it: the merge keeps it, and
// it stays marked, the edit changed, until the user keeps it or deletes it. The one Undo of the
// merge does not take it away again: its decision would go with it, and the save would drop the
// other device's change without a question.

#include "SheetEditTestKit.h"

#include <functional>

namespace sheettest {
namespace {

class SheetLineDecisions : public SheetEditTest {
protected:
    // A|1, B|2, C|3, D|4.
    const SheetData base = sheetWith(4, 2, {{0, 0, T("A")}, {0, 1, N(1)}, {1, 0, T("B")}, {1, 1, N(2)},
                                            {2, 0, T("C")}, {2, 1, N(3)}, {3, 0, T("D")}, {3, 1, N(4)}});

    static SheetData without(SheetData s, bool column, int index)
    {
        if (column) s.deleteColAdjustingMerges(index);
        else s.deleteRowAdjustingMerges(index);
        return s;
    }
    static void takeAway(SheetEditVM& vm, bool column, int index)
    {
        if (column) {
            vm.deleteCol(index);
            return;
        }
        vm.setSelectedCell(CellRef{index, 0});
        vm.deleteRow();
    }

    struct Meeting {
        const char* name;
        bool column;
        bool takenLocally;  // the user took the line away, the other device changed it
    };
    // Row C (2) or column B (1): one side types into it, the other takes it away.
    void meet(SheetEditVM& vm, const Meeting& m)
    {
        const int index = m.column ? 1 : 2;
        SheetData remote = base;
        if (m.takenLocally) {
            takeAway(vm, m.column, index);
            remote.setCell(2, 1, N(33));
        } else {
            vm.commitCell(QStringLiteral("30"), 2, 1, true, true, false);
            remote = without(remote, m.column, index);
        }
        shell.warningBanners.clear();
        vm.applyRemote(remote);
    }
    // Here: A's value 100, C's 30, D deleted. There: A's value 200, C deleted, D's value 44.
    void meetCellsAndLines(SheetEditVM& vm) const
    {
        vm.commitCell(QStringLiteral("100"), 0, 1, true, true, false);
        vm.commitCell(QStringLiteral("30"), 2, 1, true, true, false);
        takeAway(vm, false, 3);
        SheetData remote = base;
        remote.setCell(0, 1, N(200));
        remote.setCell(3, 1, N(44));
        vm.applyRemote(without(remote, false, 2));
    }
    static constexpr Meeting meetings[] = {
        {"a row the other device deleted, changed here", false, false},
        {"a row deleted here, changed on the other device", false, true},
        {"a column the other device deleted, changed here", true, false},
        {"a column deleted here, changed on the other device", true, true},
    };
};

}  // namespace

TEST_F(SheetLineDecisions, ALineTakenAwayOnOneSideAndChangedOnTheOtherStaysMarkedUntilDecided)
{
    for (const Meeting& m : meetings) {
        SCOPED_TRACE(m.name);
        const int index = m.column ? 1 : 2;
        SheetEditVM vm(body(base), QStringLiteral("f"));
        meet(vm, m);
        // The line stays, as the side that changed it has it.
        EXPECT_EQ(vm.sheet().cell(2, 1), m.takenLocally ? N(33) : N(30));
        EXPECT_EQ(vm.sheet().activeRowCount(), 4);
        EXPECT_EQ(vm.sheet().activeColCount(), 2);
        const std::optional<SheetLineConflict> mark = vm.lineConflictAt(m.column, index);
        ASSERT_TRUE(mark) << "nothing marks the line";
        EXPECT_EQ(mark->takenLocally, m.takenLocally);
        EXPECT_EQ(vm.lineConflicts().size(), 1);
        EXPECT_FALSE(vm.lineConflictAt(!m.column, index));
        EXPECT_TRUE(vm.holdsDisplacedValues()) << "the edit does not count as changed";
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        // Nothing of it is an Undo away: the user takes it away again with the decision's Delete.
        EXPECT_FALSE(vm.canUndo());
    }
}

TEST_F(SheetLineDecisions, KeepingOrDeletingTheLineDecidesIt)
{
    for (const Meeting& m : meetings) {
        for (const bool keep : {true, false}) {
            SCOPED_TRACE(std::string(m.name) + (keep ? ", kept" : ", deleted"));
            const int index = m.column ? 1 : 2;
            SheetEditVM vm(body(base), QStringLiteral("f"));
            meet(vm, m);
            const SheetData merged = vm.sheet();
            if (keep) vm.keepLine(m.column, index);
            else vm.deleteLine(m.column, index);
            EXPECT_FALSE(vm.lineConflictAt(m.column, index));
            EXPECT_TRUE(vm.lineConflicts().isEmpty());
            EXPECT_EQ(vm.sheet(), keep ? merged : without(merged, m.column, index));
            // Deleting it is an edit like any other; keeping it changes nothing, and the sheet
            // as it is has a change to save exactly when it differs from the other device's.
            EXPECT_EQ(vm.hasChanges(), !(vm.sheet() == vm.origSheet()));
            EXPECT_EQ(vm.holdsDisplacedValues(), false);
            if (keep) continue;
            vm.undo();
            EXPECT_EQ(vm.sheet(), merged);
        }
    }
}

// The mark stays on its row through the user's edits and through later versions of the other
// device; deleting the row decides it.
TEST_F(SheetLineDecisions, TheMarkFollowsItsRow)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meet(vm, meetings[0]);  // C kept against the other device's deletion, at row 2
    const SheetData theirs = vm.origSheet();  // A, B, D
    ASSERT_TRUE(vm.lineConflictAt(false, 2));

    vm.setSelectedCell(CellRef{0, 0});
    vm.insertRow();  // A, _, B, C, D
    EXPECT_TRUE(vm.lineConflictAt(false, 3)) << "after a row inserted above";
    vm.commitCell(QStringLiteral("31"), 3, 1, true, true, false);
    EXPECT_TRUE(vm.lineConflictAt(false, 3)) << "after a cell of the row changed";
    EXPECT_EQ(vm.lineConflicts().size(), 1);

    SheetData next = theirs;  // Z, A, B, D
    next.insertRowAdjustingMerges(0);
    next.setCell(0, 0, T("Z"));
    vm.applyRemote(next);  // Z, A, _, B, C, D
    ASSERT_EQ(vm.sheet().cell(4, 0), T("C"));
    EXPECT_TRUE(vm.lineConflictAt(false, 4)) << "after another version inserted a row above";
    EXPECT_EQ(vm.lineConflicts().size(), 1);
    EXPECT_TRUE(vm.holdsDisplacedValues());

    vm.setSelectedCell(CellRef{2, 0});
    vm.deleteRow();  // the row inserted here goes again
    EXPECT_TRUE(vm.lineConflictAt(false, 3)) << "after a row above deleted";
    vm.undo();
    EXPECT_TRUE(vm.lineConflictAt(false, 4)) << "after an Undo";
    vm.redo();
    vm.setSelectedCell(CellRef{3, 0});
    vm.deleteRow();
    EXPECT_TRUE(vm.lineConflicts().isEmpty()) << "the row the user deleted is decided";
    EXPECT_FALSE(vm.holdsDisplacedValues());
}

// The one Undo of a merge brings back the user's values it displaced, each cell's decision still
// waiting, and leaves a row the user had deleted where it is, marked; Redo shows the other
// device's values again. What the user decides all at once takes one side everywhere.
TEST_F(SheetLineDecisions, CellsAndLinesTogether)
{
    const auto meetBoth = [&](SheetEditVM& vm) {
        meetCellsAndLines(vm);
        ASSERT_EQ(columnTexts(vm.sheet()), (QStringList{"A", "B", "C", "D"}));
        ASSERT_EQ(vm.sheet().cell(0, 1), N(200));
        ASSERT_EQ(vm.lineConflicts().size(), 2);
    };
    {
        SheetEditVM vm(body(base), QStringLiteral("f"));
        meetBoth(vm);
        ASSERT_TRUE(vm.canUndo());
        vm.undo();
        EXPECT_EQ(columnTexts(vm.sheet()), (QStringList{"A", "B", "C", "D"})) << "the Undo took a marked row away";
        EXPECT_EQ(vm.sheet().cell(0, 1), N(100));
        // The cell shows the user's value and still waits, with the other device's in reach.
        ASSERT_EQ(vm.cellConflicts().size(), 1);
        EXPECT_EQ(vm.cellConflicts()[0], (SheetCellConflict{vm.sheet().tabs[0].id, CellRef{0, 1}, N(100), N(200)}));
        EXPECT_EQ(vm.lineConflicts().size(), 2) << "both rows still wait";
        EXPECT_TRUE(vm.holdsDisplacedValues());
        vm.redo();
        EXPECT_EQ(columnTexts(vm.sheet()), (QStringList{"A", "B", "C", "D"}));
        EXPECT_EQ(vm.sheet().cell(0, 1), N(200));
        EXPECT_EQ(vm.lineConflicts().size(), 2);
        EXPECT_EQ(vm.cellConflicts().size(), 1) << "the Redo dropped the cell's decision";
    }
    struct Case {
        const char* name;
        bool mine;
        QStringList rows;
        SheetCellVal a;
    };
    for (const Case& c : {Case{"the user's side", true, {"A", "B", "C"}, N(100)},
                          Case{"the other device's side", false, {"A", "B", "D"}, N(200)}}) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(base), QStringLiteral("f"));
        meetBoth(vm);
        vm.decideAll(c.mine);
        EXPECT_EQ(columnTexts(vm.sheet()), c.rows);
        EXPECT_EQ(vm.sheet().cell(0, 1), c.a);
        EXPECT_FALSE(vm.holdsDisplacedValues());
        EXPECT_TRUE(vm.lineConflicts().isEmpty());
        EXPECT_TRUE(vm.cellConflicts().isEmpty());
    }
}

// What waits goes into an edit's draft as text and comes back from it as it was: the same marks,
// the same one Undo; text that is not such a record gives nothing.
TEST_F(SheetLineDecisions, WhatWaitsComesBackFromADraft)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetCellsAndLines(vm);
    ASSERT_EQ(vm.lineConflicts().size(), 2);
    ASSERT_EQ(vm.cellConflicts().size(), 1);

    const std::optional<QString> text = vm.waitingDecisions().toJSON();
    ASSERT_TRUE(text);
    const std::optional<SheetWaitingDecisions> back = SheetWaitingDecisions::fromJSON(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, vm.waitingDecisions());

    SheetEditVM restored(body(base), QStringLiteral("f"));
    restored.restoreWaiting(vm.origSheet(), vm.sheet(), *back, std::nullopt);
    EXPECT_EQ(restored.sheet(), vm.sheet());
    EXPECT_EQ(restored.cellConflicts(), vm.cellConflicts());
    EXPECT_EQ(restored.lineConflicts(), vm.lineConflicts());
    EXPECT_TRUE(restored.holdsDisplacedValues());
    ASSERT_TRUE(restored.canUndo());
    vm.undo();
    restored.undo();
    EXPECT_EQ(restored.sheet(), vm.sheet()) << "the one Undo gives back another sheet";

    for (const char* bad : {"", "[]", "{\"lines\": [], \"tabs\": 3}", "{\"lines\": [{\"tab\": \"t\"}], \"tabs\": []}",
                            "{\"lines\": [{\"tab\": \"t\", \"column\": true, \"index\": -1, \"takenHere\": false}], \"tabs\": []}",
                            "{\"mine\": \"{\\\"tabs\\\": 7}\", \"lines\": [], \"tabs\": []}",
                            "{\"lines\": [], \"tabs\": [{\"tab\": \"\", \"takenHere\": true}]}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SheetWaitingDecisions::fromJSON(QString::fromUtf8(bad)));
    }
}

// A tab's name and a setting (a column's width) changed on both sides: the tab shows the other
// device's, and the user takes their own back or keeps the other device's.
TEST_F(SheetLineDecisions, ATabsNameAndSettingsChangedOnBothSides)
{
    struct Case {
        const char* name;
        bool settings;  // a column's width; otherwise the tab's name
        bool mine;
    };
    for (const Case& c : {Case{"the name, mine", false, true}, Case{"the name, theirs", false, false},
                          Case{"a width, mine", true, true}, Case{"a width, theirs", true, false}}) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(base), QStringLiteral("f"));
        SheetData remote = base;
        if (c.settings) {
            vm.setColWidth(1, 150);
            remote.tabs[0].meta.colW[1] = 90;
        } else {
            vm.renameTab(0, QStringLiteral("Mine"));
            remote.tabs[0].name = QStringLiteral("Theirs");
        }
        vm.applyRemote(remote);
        const std::optional<SheetTabFieldsConflict> waits = vm.tabFieldsConflictOf(vm.sheet().tabs[0].id);
        ASSERT_TRUE(waits) << "nothing waits for the tab";
        EXPECT_EQ(waits->name, !c.settings);
        EXPECT_EQ(waits->settings, c.settings);
        EXPECT_TRUE(vm.holdsDisplacedValues());
        EXPECT_EQ(vm.sheet().tabs[0], remote.tabs[0]) << "the tab does not show the other device's";
        if (c.mine) vm.keepMyTabFields(waits->tabId);
        else vm.keepTheirTabFields(waits->tabId);
        EXPECT_FALSE(vm.tabFieldsConflictOf(waits->tabId));
        EXPECT_FALSE(vm.holdsDisplacedValues());
        if (c.settings) {
            EXPECT_EQ(vm.sheet().tabs[0].meta.colW[1], c.mine ? 150 : 90);
        } else {
            EXPECT_EQ(vm.sheet().tabs[0].name, c.mine ? QStringLiteral("Mine") : QStringLiteral("Theirs"));
        }
        if (c.mine) {
            // Taking one's own back is an edit like any other: Undo shows the other device's again.
            ASSERT_TRUE(vm.canUndo());
            vm.undo();
            EXPECT_EQ(vm.sheet().tabs[0], remote.tabs[0]);
        }
    }
}

// A tab one side deleted while the other changed it stays, until the user keeps or deletes it.
TEST_F(SheetLineDecisions, ATabDeletedOnOneSideAndChangedOnTheOther)
{
    SheetData two = base;
    SheetTab second = two.tabs[0];
    second.id = QStringLiteral("second");
    second.name = QStringLiteral("Second");
    two.tabs << second;
    struct Case {
        const char* name;
        bool takenLocally;
        bool keep;
        bool undo = false;
    };
    for (const Case& c : {Case{"deleted here, kept", true, true}, Case{"deleted here, deleted", true, false},
                          Case{"deleted here, Undo tried", true, false, true}, Case{"deleted there, kept", false, true},
                          Case{"deleted there, deleted", false, false}}) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(two), QStringLiteral("f"));
        SheetData remote = two;
        if (c.takenLocally) {
            vm.deleteTab(1);
            remote.tabs[1].data[0][1] = N(9);
        } else {
            vm.switchTab(1);
            vm.commitCell(QStringLiteral("9"), 0, 1, true, true, false);
            vm.switchTab(0);
            remote.tabs.removeLast();
        }
        vm.applyRemote(remote);
        ASSERT_EQ(vm.sheet().tabs.size(), 2);
        const std::optional<SheetTabConflict> mark = vm.tabConflictOf(QStringLiteral("second"));
        ASSERT_TRUE(mark) << "nothing marks the tab";
        EXPECT_EQ(mark->takenLocally, c.takenLocally);
        EXPECT_TRUE(vm.holdsDisplacedValues());
        // The tab stays, marked, until the user keeps or deletes it: an Undo leaves it so.
        if (c.undo) {
            vm.undo();
            ASSERT_EQ(vm.sheet().tabs.size(), 2) << "the Undo took a marked tab away";
            EXPECT_EQ(vm.sheet().tabs[1], remote.tabs[1]);
            EXPECT_TRUE(vm.tabConflictOf(QStringLiteral("second")));
            EXPECT_TRUE(vm.holdsDisplacedValues());
        }
        if (c.keep) vm.keepTab(QStringLiteral("second"));
        else vm.deleteTabOf(QStringLiteral("second"));
        EXPECT_FALSE(vm.tabConflictOf(QStringLiteral("second")));
        EXPECT_FALSE(vm.holdsDisplacedValues());
        EXPECT_EQ(vm.sheet().tabs.size(), c.keep ? 2 : 1);
    }
}

}  // namespace sheettest
