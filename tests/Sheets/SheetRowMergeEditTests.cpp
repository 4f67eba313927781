// The editing session meets another device's version that moved rows or took away what this
// edit changed: the user's values stay on their records, and the banner says whether there is
// anything to resolve.

#include "SheetEditTestKit.h"

namespace sheettest {
namespace {

class SheetRowMergeEdit : public SheetEditTest {
protected:
    // The demo budget: Rent 1200, Food 420, and a total.
    const SheetData base = sheetWith(3, 2, {{0, 0, T(QStringLiteral("Rent"))}, {0, 1, N(1200)},
                                            {1, 0, T(QStringLiteral("Food"))}, {1, 1, N(420)},
                                            {2, 0, T(QStringLiteral("Total"))}, {2, 1, F(QStringLiteral("=SUM(B1:B2)"))}});
    // The other device's version: "Savings" inserted above Food.
    SheetData withSavings() const
    {
        SheetData s = base;
        s.insertRowAdjustingMerges(1);
        s.setCell(1, 0, T(QStringLiteral("Savings")));
        s.setCell(1, 1, N(300));
        return s;
    }
};

}  // namespace

// Food's amount typed here while the other device inserted Savings above it: Food gets it,
// Savings keeps its own, and nothing asks to be resolved.
TEST_F(SheetRowMergeEdit, ARowInsertedElsewhereTakesNoValueOfTheRowBelow)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("800"), 1, 1, true, true, false);
    shell.warningBanners.clear();
    shell.infoBanners.clear();
    vm.applyRemote(withSavings());

    EXPECT_EQ(columnTexts(vm.sheet(), 0), (QStringList{"Rent", "Savings", "Food", "Total"}));
    EXPECT_EQ(columnTexts(vm.sheet(), 1), (QStringList{"1200", "300", "800", "=SUM(B1:B2)"}));
    EXPECT_TRUE(vm.cellConflicts().isEmpty());
    EXPECT_EQ(shell.infoBanners, QStringList{QStringLiteral("Content merged automatically")});
    EXPECT_TRUE(shell.warningBanners.isEmpty());
    EXPECT_TRUE(vm.hasChanges());
}

// Both changed Food's amount, and the other device inserted Savings above it: the conflict is
// on Food, and taking the user's value back writes it into Food.
TEST_F(SheetRowMergeEdit, TheUsersValueGoesBackToItsOwnRecord)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("800"), 1, 1, true, true, false);
    SheetData theirs = withSavings();
    theirs.setCell(2, 1, N(450));
    vm.applyRemote(theirs);

    ASSERT_EQ(vm.cellConflicts().size(), 1);
    EXPECT_EQ(vm.cellConflicts()[0].cell, (CellRef{2, 1}));
    EXPECT_FALSE(vm.cellConflictAt(1, 1)) << "Savings has no conflict";
    vm.keepMine(2, 1);
    EXPECT_EQ(columnTexts(vm.sheet(), 1), (QStringList{"1200", "300", "800", "=SUM(B1:B2)"}));
}

// A value displaced by one version waits on its record while the user goes on editing and the
// next version inserts a row above it: still marked there, and taken back into that record.
TEST_F(SheetRowMergeEdit, ADisplacedValueFollowsItsRecordThroughTheNextVersion)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("800"), 1, 1, true, true, false);
    SheetData first = base;
    first.setCell(1, 1, N(450));
    vm.applyRemote(first);
    ASSERT_TRUE(vm.cellConflictAt(1, 1));
    vm.commitCell(QStringLiteral("1300"), 0, 1, true, true, false);

    SheetData second = first;
    second.insertRowAdjustingMerges(0);
    second.setCell(0, 0, T(QStringLiteral("Savings")));
    vm.applyRemote(second);
    EXPECT_EQ(columnTexts(vm.sheet(), 0), (QStringList{"Savings", "Rent", "Food", "Total"}));
    EXPECT_FALSE(vm.cellConflictAt(1, 1));
    ASSERT_TRUE(vm.cellConflictAt(2, 1)) << "the conflict is on Food";
    vm.keepMine(2, 1);
    EXPECT_EQ(columnTexts(vm.sheet(), 1), (QStringList{"", "1300", "800", "=SUM(B1:B2)"}));
}

// What this edit changed and the other device took away stays, and the banner asks to resolve it.
TEST_F(SheetRowMergeEdit, WhatTheOtherDeviceTookAwayButThisEditChangedIsAConflict)
{
    {  // Food's row deleted there, its amount changed here
        SheetEditVM vm(body(base), QStringLiteral("f"));
        vm.commitCell(QStringLiteral("800"), 1, 1, true, true, false);
        SheetData theirs = base;
        theirs.deleteRowAdjustingMerges(1);
        shell.infoBanners.clear();
        vm.applyRemote(theirs);
        EXPECT_EQ(columnTexts(vm.sheet(), 0), (QStringList{"Rent", "Food", "Total"}));
        EXPECT_EQ(vm.sheet().cell(1, 1), N(800));
        EXPECT_EQ(shell.warningBanners.value(0), QStringLiteral("Conflict detected, please resolve manually"));
        EXPECT_TRUE(shell.infoBanners.isEmpty());
    }
    {  // a second tab deleted there, a cell of it changed here
        SheetData two = base;
        two.tabs << withSavings().tabs[0];
        two.tabs[1].id = QStringLiteral("second");
        SheetEditVM vm(body(two), QStringLiteral("f"));
        vm.switchTab(1);
        vm.commitCell(QStringLiteral("800"), 1, 1, true, true, false);
        SheetData theirs = two;
        theirs.tabs.removeLast();
        shell.warningBanners.clear();
        shell.infoBanners.clear();
        vm.applyRemote(theirs);
        ASSERT_EQ(vm.sheet().tabs.size(), 2);
        EXPECT_EQ(vm.sheet().tabs[1].data[1][1], N(800));
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        EXPECT_TRUE(shell.infoBanners.isEmpty());
    }
}

// "monthly" typed on the first row on one device and "weekly" on the second on the other, both
// beside the two columns of records: one column holds both, a blank one beside it, nothing to
// resolve.
namespace {
void expectBothInTheThirdColumn(const SheetEditVM& vm)
{
    EXPECT_EQ(vm.sheet().activeColCount(), 4);
    EXPECT_EQ(columnTexts(vm.sheet(), 2).mid(0, 2), (QStringList{"monthly", "weekly"}));
    EXPECT_EQ(columnTexts(vm.sheet(), 3).mid(0, 2), (QStringList{"", ""}));
    EXPECT_TRUE(vm.cellConflicts().isEmpty());
}
}  // namespace

// Both devices type into the blank column beside the records, each editor growing another
// blank column beside it as it does: the two values come out in that one column, on their own
// rows, with one blank column beside them and nothing to resolve.
TEST_F(SheetRowMergeEdit, TypingIntoTheBlankLastColumnOnBothDevicesFillsThatColumn)
{
    const SheetData table = sheetWith(2, 3, {{0, 0, T(QStringLiteral("Rent"))}, {0, 1, N(1200)},
                                             {1, 0, T(QStringLiteral("Food"))}, {1, 1, N(420)}});
    SheetEditVM other(body(table), QStringLiteral("f"));
    other.commitCell(QStringLiteral("monthly"), 0, 2, true, true, true);
    ASSERT_EQ(other.sheet().activeColCount(), 4) << "the editor grows a column beside the last";
    const SheetData theirs = other.sheet();

    SheetEditVM vm(body(table), QStringLiteral("f"));
    vm.commitCell(QStringLiteral("weekly"), 1, 2, true, true, true);
    shell.warningBanners.clear();
    shell.infoBanners.clear();
    vm.applyRemote(theirs);

    expectBothInTheThirdColumn(vm);
    EXPECT_TRUE(shell.warningBanners.isEmpty());
}

// The same on a sheet stored without that blank column, as a sheet first is: each editor puts
// one in and grows another once it is typed into, and the two are one column all the same.
TEST_F(SheetRowMergeEdit, TypingBesideARecordsTableStoredWithoutTheBlankColumnFillsOneColumn)
{
    const SheetData table = sheetWith(2, 2, {{0, 0, T(QStringLiteral("Rent"))}, {0, 1, N(1200)},
                                             {1, 0, T(QStringLiteral("Food"))}, {1, 1, N(420)}});
    const auto typeBeside = [&](SheetEditVM& vm, int row, const QString& text) {
        // What the grid does once a cell of the last column is selected.
        vm.setSelectedCell(CellRef{row, 1});
        vm.growToCell(row, 1);
        ASSERT_EQ(vm.sheet().activeColCount(), 3) << "the editor puts a blank column beside the last";
        vm.commitCell(text, row, 2, true, true, true);
        ASSERT_EQ(vm.sheet().activeColCount(), 4) << "and another once that one is typed into";
    };
    SheetEditVM other(body(table), QStringLiteral("f"));
    typeBeside(other, 0, QStringLiteral("monthly"));
    const SheetData theirs = other.sheet();

    SheetEditVM vm(body(table), QStringLiteral("f"));
    typeBeside(vm, 1, QStringLiteral("weekly"));
    shell.warningBanners.clear();
    vm.applyRemote(theirs);

    expectBothInTheThirdColumn(vm);
    EXPECT_TRUE(shell.warningBanners.isEmpty());
}

}  // namespace sheettest
