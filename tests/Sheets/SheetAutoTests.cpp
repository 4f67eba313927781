/*
 * Runs a tab's automatic rules on small sheets: moving old or matching rows into the archive,
 * adding rows for missing days, and filling a column with dates. The tests of the two rules build
 * a sheet, set the rule in the active tab's meta, run the step and compare what is left, mostly as
 * the texts of column 0. The time is passed in as one fixed moment, and most dates are written as
 * offsets from it, so the results do not depend on the day of the run. The last tests check the
 * parts the date steps rest on: the last used row and the reading and writing of day texts.
 */
#include "SheetCellBuilders.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

using sheettest::F;
using sheettest::N;
using sheettest::T;
using sheettest::columnTexts;

namespace {

// Noon local time, so that day arithmetic does not depend on the time zone of the test run.
QDateTime noon(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(12, 0), Qt::LocalTime);
}

// With this day, day(-8) is 2024-03-02 and day(-30) is 2024-02-09, across the leap day.
const QDateTime now = noon(2024, 3, 10);


QString day(int offset)
{
    return SheetData::dayText(now.date().addDays(offset));
}

// One column of cells, the rule's column 0.
SheetData column(const QList<SheetCellVal>& cells, int cols = 1)
{
    SheetData d = SheetData::makeDefault(int(cells.size()), cols);
    for (int r = 0; r < cells.size(); ++r) d.setCell(r, 0, cells[r]);
    return d;
}

}  // namespace

// The limit is strict: with 7 days, a row 8 days old goes and one exactly 7 days old stays. The
// number 20240101 is not read as a date, and text that is no day keeps its row too.
TEST(SheetAutoArchive, OlderThanDays)
{
    SheetData d = column({T(QStringLiteral("keep")), T(day(-8)), T(day(-7)), SheetCellVal::number(20240101),
                          T(QStringLiteral("someday")), T(day(-30))});
    d.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::olderThanDays, QStringLiteral("7")};
    d.applyAutoArchive(now);
    EXPECT_EQ(columnTexts(d), (QStringList{QStringLiteral("keep"), day(-7), QStringLiteral("20240101"), QStringLiteral("someday")}));
    ASSERT_TRUE(d.activeTab().archive);
    EXPECT_EQ(d.activeTab().archive->size(), 2);
    EXPECT_EQ(d.activeTab().archive->at(0).at(0), T(day(-8)));  // top-to-bottom order kept

    // Both rows are far older than a week, but "seven" is no count of days, so the rule does
    // nothing. The archive stays unset, which is not the same as an empty list.
    SheetData words = column({T(day(-100)), T(day(-100))});
    words.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::olderThanDays, QStringLiteral("seven")};
    words.applyAutoArchive(now);
    EXPECT_FALSE(words.activeTab().archive.has_value());
}

TEST(SheetAutoArchive, OlderThanMonths)
{
    SheetData d = column({T(QStringLiteral("h")), T(QStringLiteral("2024-01-10")), T(QStringLiteral("2024-01-11")),
                          T(QStringLiteral("2023-12-31"))});
    d.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::olderThanMonths, QStringLiteral("1")};
    d.applyAutoArchive(now);  // 2024-03-10: two whole months since 01-10, one since 01-11
    // 2023-12-31 is also two whole months back, counted across the change of year, so it leaves
    // together with 01-10.
    EXPECT_EQ(columnTexts(d), (QStringList{QStringLiteral("h"), QStringLiteral("2024-01-11")}));
}

TEST(SheetAutoArchive, ValueEqualsAndFrozenRows)
{
    SheetData d = column({T(QStringLiteral("Done")), T(QStringLiteral("Done")), T(QStringLiteral("done")),
                          T(QStringLiteral("Done ")), SheetCellVal::number(3), SheetCellVal::formula(QStringLiteral("=3")),
                          SheetCellVal::styled(T(QStringLiteral("Done")), SheetCellStyle{SheetCellAlign::left, {}, {}})});
    // Row 0 holds "Done" as well, but a frozen row is kept whatever its value.
    d.activeTab().meta.frozenRows = 1;
    d.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")};
    d.applyAutoArchive(now);
    // The comparison is exact in case and blanks, so "done" and "Done " stay. It looks through a
    // style: the plain "Done" in row 1 and the styled one in the last row are both archived.
    EXPECT_EQ(columnTexts(d), (QStringList{QStringLiteral("Done"), QStringLiteral("done"), QStringLiteral("Done "),
                                           QStringLiteral("3"), QStringLiteral("=3")}));

    // The number 3 and the text "3" both equal the operand, while a formula is compared by its
    // source "=3" and not by its result.
    SheetData n = column({SheetCellVal::number(3), SheetCellVal::formula(QStringLiteral("=3")), T(QStringLiteral("3"))});
    n.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("3")};
    n.applyAutoArchive(now);
    EXPECT_EQ(columnTexts(n), (QStringList{QStringLiteral("=3")}));
}

TEST(SheetAutoArchive, KeepsOneRowAndPrependsEachRun)
{
    SheetData all = column({T(QStringLiteral("x")), T(QStringLiteral("x")), T(QStringLiteral("x"))});
    // All three rows match, and the 0 in a second column marks row 0, so that the check can tell
    // which of them was kept. The row is replaced directly in the data, so the column count has to
    // be raised by hand.
    all.activeTab().data[0] = {T(QStringLiteral("x")), SheetCellVal::number(0)};
    all.activeTab().meta.cols = 2;
    all.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("x")};
    all.applyAutoArchive(now);
    EXPECT_EQ(all.activeRowCount(), 1);
    EXPECT_EQ(all.cell(0, 1), SheetCellVal::number(0));  // row 0 stays

    // The second run archives a2 after a1 is already there, and its row goes in front: the newest
    // run comes first, although rows of one run keep their order.
    SheetData runs = column({T(QStringLiteral("h")), T(QStringLiteral("a1")), T(QStringLiteral("a2"))});
    runs.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("a1")};
    runs.applyAutoArchive(now);
    runs.activeTab().meta.autoArchive->condVal = QStringLiteral("a2");
    runs.applyAutoArchive(now);
    EXPECT_EQ(*runs.activeTab().archive, (QList<SheetRow>{{T(QStringLiteral("a2"))}, {T(QStringLiteral("a1"))}}));

    // Column 3 does not exist in a tab one column wide, so the whole sheet must come out equal to
    // its copy.
    SheetData outside = column({T(QStringLiteral("x")), T(QStringLiteral("x"))});
    outside.activeTab().meta.autoArchive = SheetAutoArchive{3, SheetAutoArchiveCondType::valueEquals, QStringLiteral("x")};
    const SheetData before = outside;
    outside.applyAutoArchive(now);
    EXPECT_EQ(outside, before);
}

TEST(SheetAutoDate, DailyStep)
{
    // Takes the sheet by value and returns it with the rule set on column 0; fill decides whether
    // skipped days get rows too or just today.
    auto withRule = [](SheetData d, bool fill) {
        d.activeTab().meta.autoDate = SheetAutoDate{0, fill, 1, {}};
        return d;
    };
    // today already present
    SheetData has = withRule(column({T(QStringLiteral("head")), T(day(0)), SheetCellVal()}), true);
    const SheetData before = has;
    has.appendAutoDateRows(now);
    EXPECT_EQ(has, before);

    // the last date three days ago: two missing days and today, below the last used row
    SheetData gap = withRule(column({T(day(-5)), T(day(-3)), SheetCellVal(), SheetCellVal()}), true);
    gap.appendAutoDateRows(now);
    // The new rows are inserted after row 1, so the two empty rows move down and the tab grows
    // from four rows to seven.
    EXPECT_EQ(columnTexts(gap), (QStringList{day(-5), day(-3), day(-2), day(-1), day(0), QString(), QString()}));

    SheetData noFill = withRule(column({T(day(-3))}), false);
    noFill.appendAutoDateRows(now);
    EXPECT_EQ(columnTexts(noFill), (QStringList{day(-3), day(0)}));

    // an empty tab gets today's row at row 1: the last used row of an empty tab is 0
    SheetData empty = withRule(column({SheetCellVal(), SheetCellVal()}), true);
    empty.appendAutoDateRows(now);
    EXPECT_EQ(columnTexts(empty), (QStringList{QString(), day(0), QString()}));
}

TEST(SheetAutoDate, DailyStepKeepsTheRowLimit)
{
    // A tab holds at most 500 rows. This one is full, so not even today's row is added, though 498
    // of its rows or more are empty.
    SheetData full = SheetData::makeDefault(500, 1);
    full.setCell(0, 0, T(day(-2)));
    full.activeTab().meta.autoDate = SheetAutoDate{0, true, 1, {}};
    full.appendAutoDateRows(now);
    EXPECT_EQ(full.activeRowCount(), 500);
    EXPECT_FALSE(columnTexts(full).contains(day(0)));

    // Five days are due, from day(-4) to today, but there is room for two rows. The earliest days
    // take them, and today is left out.
    SheetData near = SheetData::makeDefault(498, 1);
    near.setCell(0, 0, T(day(-5)));
    near.activeTab().meta.autoDate = SheetAutoDate{0, true, 1, {}};
    near.appendAutoDateRows(now);
    EXPECT_EQ(near.activeRowCount(), 500);
    EXPECT_EQ(near.cell(1, 0).rawText(), day(-4));
    EXPECT_EQ(near.cell(2, 0).rawText(), day(-3));
    EXPECT_FALSE(columnTexts(near).contains(day(0)));
}

TEST(SheetAutoDate, FillAcrossMonthsAndMerges)
{
    SheetData d = SheetData::makeDefault(4, 2);
    // The last argument is a row counted from 1, not a step in days: 2 starts at index 1 and
    // leaves index 0 empty. From there the dates go on, one day a row, to the end of the tab.
    d.fillAutoDates(0, QDate(2024, 1, 30), 2);
    EXPECT_EQ(columnTexts(d), (QStringList{QString(), QStringLiteral("2024-01-30"), QStringLiteral("2024-01-31"),
                                           QStringLiteral("2024-02-01")}));

    // leap day and a covered row that still uses up its day
    SheetData m = SheetData::makeDefault(4, 2);
    // This merge is one column wide and two rows high, so it covers row 2. Row 1 gets 02-29, row 2
    // uses up 03-01 without showing it, and row 3 gets 03-02.
    m.setCell(1, 0, SheetCellVal::merge(T(QStringLiteral("keep")), 1, 2, SheetCellStyle{{}, {}, QStringLiteral("#FF0000")}));
    m.setCell(0, 0, SheetCellVal::styled(T(QStringLiteral("old")), SheetCellStyle{{}, QStringLiteral("#00FF00"), {}}));
    m.fillAutoDates(0, QDate(2024, 2, 28), 1);
    // Just the value inside is replaced; the style and the merge around it must survive the fill.
    EXPECT_EQ(m.cell(0, 0), SheetCellVal::styled(T(QStringLiteral("2024-02-28")), SheetCellStyle{{}, QStringLiteral("#00FF00"), {}}));
    EXPECT_EQ(m.cell(1, 0), SheetCellVal::merge(T(QStringLiteral("2024-02-29")), 1, 2, SheetCellStyle{{}, {}, QStringLiteral("#FF0000")}));
    EXPECT_EQ(m.cell(2, 0), SheetCellVal());
    EXPECT_EQ(m.cell(3, 0).rawText(), QStringLiteral("2024-03-02"));

    // The fill is asked to start at the first row, but two rows are frozen, so the first date
    // moves down to index 2.
    SheetData frozen = SheetData::makeDefault(3, 1);
    frozen.activeTab().meta.frozenRows = 2;
    frozen.fillAutoDates(0, QDate(2024, 12, 31), 1);
    EXPECT_EQ(columnTexts(frozen), (QStringList{QString(), QString(), QStringLiteral("2024-12-31")}));
    frozen.fillAutoDates(5, QDate(2024, 12, 31), 1);  // outside the tab: nothing
}

TEST(SheetAutoDate, LastUsedRow)
{
    // An empty tab gives 0, the same answer as a tab with only its first row in use; a caller
    // cannot tell the two apart by this value.
    EXPECT_EQ(SheetData::makeDefault(3, 1).lastUsedRow(), 0);
    SheetData d = SheetData::makeDefault(6, 2);
    d.setCell(1, 1, T(QStringLiteral("x")));
    EXPECT_EQ(d.lastUsedRow(), 1);
    // The merge holds no value but spans three rows from row 2, so it counts as used down to row
    // 4.
    d.setCell(2, 0, SheetCellVal::merge(SheetCellVal(), 1, 3));
    EXPECT_EQ(d.lastUsedRow(), 4);
}

TEST(SheetDays, DayTextsRoundTrip)
{
    // The text must be a real day in the form yyyy-MM-dd and nothing more: 02-29 is accepted in
    // 2024 but not in 2023, and a trailing letter spoils it.
    EXPECT_EQ(SheetData::parseDay(QStringLiteral("2024-02-29")), QDate(2024, 2, 29));
    for (const char* bad : {"2023-02-29", "2024/05/01", "2024-13-01", "2024-01-01x", "", "next week"})
        EXPECT_FALSE(SheetData::parseDay(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(SheetData::dayText(QDate(2024, 3, 5)), QStringLiteral("2024-03-05"));
}
