/*
 * Drives the tab settings view model through a struct of copies and a call log. Name, anchor date,
 * font size and row height go straight into the copies, while the auto-date and archive rules stay
 * in the view model until confirm. The default for new columns is likewise edited in the view
 * model and written by applyToBindings. opened() loads the stored values and sets the baseline for
 * hasChanges, so it comes before the edits. confirm ends with the dismiss callback; cancel only
 * calls back, so direct edits remain in the copies.
 */
#include "SheetCfgTestKit.h"

#include "Sheets/Config/SheetTabCfgVM.h"
#include "Sheets/FormulaEngine.h"

#include <gtest/gtest.h>

using sheetcfgtest::CallLog;
using sheetcfgtest::tabInputs;

namespace {

// The date is fixed so that the expected texts do not depend on the day of the run. The rules and
// the column default stay absent.
SheetTabCfgCopies tabCopies()
{
    SheetTabCfgCopies c;
    c.tabName = QStringLiteral("Sheet 1");
    c.anchorDate = QDate(2024, 3, 5);
    return c;
}

}  // namespace

TEST(SheetTabCfgVM, OpeningOnAPlainTabAndConfirmingUnchanged)
{
    SheetTabCfgCopies copies = tabCopies();
    CallLog log;
    SheetTabCfgVM vm(tabInputs(&copies, &log));
    vm.opened();
    EXPECT_FALSE(vm.autoDateEnabled());
    EXPECT_FALSE(vm.archiveEnabled());
    // The panel shows 30 although no archive rule exists; the checks after confirm prove that such
    // preset values are not stored while the switch is off.
    EXPECT_EQ(vm.archiveCondVal(), QStringLiteral("30"));
    EXPECT_EQ(vm.autoDateStartRow(), 1);
    EXPECT_TRUE(vm.autoDateFillGaps());
    EXPECT_EQ(vm.anchorDateText(), QStringLiteral("2024-03-05"));
    EXPECT_FALSE(vm.hasChanges());

    const SheetTabCfgCopies before = copies;
    vm.confirm();
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("dismiss")});
    EXPECT_FALSE(copies.autoDate);
    EXPECT_FALSE(copies.autoArchive);
    EXPECT_FALSE(copies.defaultColCfg);
    EXPECT_EQ(copies.tabName, before.tabName);
    EXPECT_EQ(copies.anchorDate, before.anchorDate);
    EXPECT_EQ(copies.rowHeight, before.rowHeight);

    // Cancelling after edits only calls back; the panel restores nothing.
    CallLog log2;
    SheetTabCfgVM vm2(tabInputs(&copies, &log2));
    vm2.opened();
    vm2.setTabName(QStringLiteral("Renamed"));
    // The switch lives in the view model, so cancelling leaves no rule behind, whereas the new
    // name was written to the copies at once and stays.
    vm2.setAutoDateEnabled(true);
    vm2.cancel();
    EXPECT_EQ(log2.calls, QStringList{QStringLiteral("cancel")});
    EXPECT_EQ(copies.tabName, QStringLiteral("Renamed"));
    EXPECT_FALSE(copies.autoDate);
}

TEST(SheetTabCfgVM, RulesLoadAndConfirm)
{
    SheetTabCfgCopies copies = tabCopies();
    copies.autoDate = SheetAutoDate{2, false, 3, QStringLiteral("2023-12-31")};
    copies.autoArchive = SheetAutoArchive{1, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")};
    CallLog log;
    SheetTabCfgVM vm(tabInputs(&copies, &log));
    vm.opened();
    EXPECT_TRUE(vm.autoDateEnabled());
    EXPECT_EQ(vm.autoDateCol(), 2);
    EXPECT_FALSE(vm.autoDateFillGaps());
    EXPECT_EQ(vm.autoDateStartRow(), 3);
    // Loading the rule also moves the anchor in the copies from 2024-03-05 to the date of the
    // rule. The baseline has to be taken after that, or the untouched panel would report a change.
    EXPECT_EQ(copies.anchorDate, QDate(2023, 12, 31));
    EXPECT_EQ(vm.anchorDateText(), QStringLiteral("2023-12-31"));
    EXPECT_EQ(vm.archiveCondType(), SheetAutoArchiveCondType::valueEquals);
    EXPECT_EQ(vm.archiveCondVal(), QStringLiteral("Done"));
    EXPECT_FALSE(vm.hasChanges());

    // Typed text that is no day leaves the anchor; a day moves it.
    vm.setAnchorDateText(QStringLiteral("2024-13-01"));
    EXPECT_EQ(copies.anchorDate, QDate(2023, 12, 31));
    vm.setAnchorDateText(QStringLiteral("soon"));
    EXPECT_EQ(copies.anchorDate, QDate(2023, 12, 31));
    // The anchor has not moved, so it is the differing text alone that counts as a change here.
    EXPECT_TRUE(vm.hasChanges());
    // 2024 is a leap year, so 29 February is a real day and is accepted.
    vm.setAnchorDateText(QStringLiteral("2024-02-29"));
    EXPECT_EQ(copies.anchorDate, QDate(2024, 2, 29));
    // The calendar writes the text back in the fixed form.
    vm.setAnchorDate(QDate(2024, 4, 1));
    EXPECT_EQ(vm.anchorDateText(), QStringLiteral("2024-04-01"));

    // Switches off store no rule, even though their values stay in the panel.
    vm.setArchiveEnabled(false);
    vm.setArchiveEnabled(true);
    EXPECT_EQ(vm.archiveCondVal(), QStringLiteral("Done"));
    // An emptied condition value is not stored as empty: confirm puts 30 in its place.
    vm.setArchiveCondVal(QString());
    vm.setAutoDateEnabled(false);
    vm.confirm();
    EXPECT_FALSE(copies.autoDate);
    ASSERT_TRUE(copies.autoArchive);
    EXPECT_EQ(copies.autoArchive->condVal, QStringLiteral("30"));

    // A rule without an anchor gets the owner's date on confirm.
    SheetTabCfgCopies noAnchor = tabCopies();
    noAnchor.autoDate = SheetAutoDate{0, true, 1, std::nullopt};
    SheetTabCfgVM vm2(tabInputs(&noAnchor, &log));
    vm2.opened();
    // Confirming without any edit still changes the rule, because the missing anchor is filled
    // with the date from the copies, written year first.
    vm2.confirm();
    ASSERT_TRUE(noAnchor.autoDate);
    EXPECT_EQ(noAnchor.autoDate->anchor, QStringLiteral("2024-03-05"));
    // An anchor that does not read leaves the owner's date and its text.
    SheetTabCfgCopies badAnchor = tabCopies();
    badAnchor.autoDate = SheetAutoDate{0, true, 1, QStringLiteral("05/03/2024")};
    SheetTabCfgVM vm3(tabInputs(&badAnchor, &log));
    vm3.opened();
    EXPECT_EQ(vm3.anchorDateText(), QStringLiteral("2024-03-05"));
}

// The date choices are narrowed to date columns when the tab has some, and otherwise offer all
// columns. Each case sets up the inputs before its view model is built from them.
TEST(SheetTabCfgVM, DateColumnChoices)
{
    SheetTabCfgCopies copies = tabCopies();
    CallLog log;
    SheetTabCfgInputs in = tabInputs(&copies, &log, 5);
    SheetTabCfgVM all(in);
    EXPECT_EQ(all.dateColumnChoices(), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(all.archiveColumnChoices(), (QList<int>{0, 1, 2, 3, 4}));
    SheetColCfg date;
    date.type = SheetColType::date;
    SheetColCfg number;
    number.type = SheetColType::number;
    // The settings are keyed by column letter but the choices are indices, so B and D become 1 and
    // 3.
    in.tab.meta.colCfg = QMap<QString, SheetColCfg>{
        {QStringLiteral("B"), date}, {QStringLiteral("C"), number}, {QStringLiteral("D"), date}};
    SheetTabCfgVM some(in);
    EXPECT_EQ(some.dateColumnChoices(), (QList<int>{1, 3}));
    // With no date column at all, the list falls back to all five columns so that it is not left
    // empty.
    in.tab.meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("C"), number}};
    SheetTabCfgVM none(in);
    EXPECT_EQ(none.dateColumnChoices().size(), 5);
}

TEST(SheetTabCfgVM, SteppersHoldTheirRanges)
{
    SheetTabCfgCopies copies = tabCopies();
    CallLog log;
    SheetTabCfgVM vm(tabInputs(&copies, &log));
    vm.opened();
    // Set directly in the copies after opening; the steppers read the current value there on each
    // call.
    copies.fontSize = 10;
    EXPECT_FALSE(vm.canStepFontSize(-1));
    vm.stepFontSize(-1);
    EXPECT_EQ(copies.fontSize, 10);
    copies.fontSize = 20;
    EXPECT_FALSE(vm.canStepFontSize(1));
    copies.fontSize = 30;  // from the owner, outside the range: only back toward it
    vm.stepFontSize(1);
    EXPECT_EQ(copies.fontSize, 30);
    // A size above the limit moves by one step, 30 to 29, and does not jump to the limit of 20.
    vm.stepFontSize(-1);
    EXPECT_EQ(copies.fontSize, 29);

    copies.rowHeight = 36;
    vm.stepRowHeight(1);
    EXPECT_EQ(copies.rowHeight, 40);
    // Row height moves by 4. Twenty steps from 40 would give 120 and are held at 80; twenty down
    // from 80 would give 0 and are held at 24.
    for (int i = 0; i < 20; ++i) vm.stepRowHeight(1);
    EXPECT_EQ(copies.rowHeight, 80);
    for (int i = 0; i < 20; ++i) vm.stepRowHeight(-1);
    EXPECT_EQ(copies.rowHeight, 24);

    // More steps than the range is wide, so both ends, 99 and 1, are reached and held.
    for (int i = 0; i < 120; ++i) vm.stepAutoDateStartRow(1);
    EXPECT_EQ(vm.autoDateStartRow(), 99);
    for (int i = 0; i < 120; ++i) vm.stepAutoDateStartRow(-1);
    EXPECT_EQ(vm.autoDateStartRow(), 1);
}

// The stored default keeps the format in flat fields such as fmtCat and currCode, and the panel
// edits it as one format value. Loading and applying have to convert both ways without loss.
TEST(SheetTabCfgVM, NewColumnDefault)
{
    SheetTabCfgCopies copies = tabCopies();
    SheetColCfg stored;
    stored.type = SheetColType::number;
    stored.fmtCat = SheetFmtCat::currency;
    stored.currCode = QStringLiteral("EUR");
    stored.startRow = 3;
    copies.defaultColCfg = stored;
    CallLog log;
    SheetTabCfgVM vm(tabInputs(&copies, &log));
    vm.opened();
    EXPECT_EQ(vm.defColType(), SheetColType::number);
    EXPECT_EQ(vm.defColFmt().cat, SheetFmtCat::currency);
    EXPECT_EQ(vm.defColStartRow(), 3);
    EXPECT_FALSE(vm.hasChanges());

    // Unchanged, it goes back as it came.
    vm.applyToBindings();
    EXPECT_EQ(copies.defaultColCfg, stored);

    // The same type and format edits as the column panel.
    vm.selectType(SheetColType::select);
    EXPECT_EQ(vm.defColSelectOpts(), SheetSelectOpt::defaultOpts());
    vm.addOption();
    EXPECT_EQ(vm.defColSelectOpts().value(3).color, QStringLiteral("#F7DC6F"));
    vm.toggleColorPop(3);
    vm.removeOption(3);
    EXPECT_FALSE(vm.openColorPopRow());
    // The start row goes from 3 to 2 and then to absent, so two steps remove it from the stored
    // default.
    vm.stepStartRowDown();
    vm.stepStartRowDown();
    EXPECT_FALSE(vm.defColStartRow());
    EXPECT_TRUE(vm.hasChanges());
    vm.applyToBindings();
    ASSERT_TRUE(copies.defaultColCfg);
    EXPECT_EQ(copies.defaultColCfg->type, SheetColType::select);
    EXPECT_FALSE(copies.defaultColCfg->fmtCat);  // auto is stored as absent
    EXPECT_EQ(copies.defaultColCfg->opts, SheetSelectOpt::defaultOpts());
    EXPECT_FALSE(copies.defaultColCfg->startRow);

    // Text with the automatic format and nothing else is the default: stored as absent.
    vm.selectType(SheetColType::text);
    vm.setLink(true);
    vm.setLink(false);
    // Text would keep the three options left over from select. Passing through checkbox empties
    // them, so that really nothing but the default remains.
    vm.selectType(SheetColType::checkbox);
    vm.selectType(SheetColType::text);
    vm.applyToBindings();
    EXPECT_FALSE(copies.defaultColCfg);
}
