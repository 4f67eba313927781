/*
 * Checks that a conditional rule compares a cell in the way its column's type asks for: date
 * columns by day or moment, select columns by text, number and timer columns by number. The first
 * test hands rule, cell and type straight to matches, one table row for each case. The second
 * stores such rules in a sheet's column settings and asks for the style of single cells, so it
 * also covers the way from a cell to its column's type. Both build their rules and text cells with
 * the two helpers below.
 */
#include "Sheets/SheetFmt.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

namespace {

// An operand not given stays unset, which is different from an empty text: the table has cases
// with no second bound and with no operand at all.
SheetCondRule condColRule(SheetCondOp op, std::optional<QString> v = {}, std::optional<QString> v2 = {})
{
    SheetCondRule r;
    r.op = op;
    r.v = std::move(v);
    r.v2 = std::move(v2);
    r.bgColor = QStringLiteral("#FFCCCC");
    return r;
}

SheetCellVal condColText(const char* s)
{
    return SheetCellVal::text(QString::fromUtf8(s));
}

}  // namespace

// The rules the column editor offers on date and select columns match their cells.
TEST(SheetCondRuleColumns, DateAndSelectColumns)
{
    // Both bounds belong to the range: 03-09 is between them and 03-10 is not, while notBetween
    // turns the latter into a match.
    const QString mar5 = QStringLiteral("2024-03-05");
    const QString mar9 = QStringLiteral("2024-03-09");
    // A comparison that cannot be made is no match. The cell "soon", the operand "March" and an
    // empty date cell under a "before" rule all give false, and so does a range with one bound.
    const struct {
        // Printed when a case fails, since all cases share one expectation.
        const char* what;
        // The type alone can change the result: "greater than 2024-03-05" matches the text
        // 2024-03-06 in a date column, but not in a number column, where neither text is a number.
        SheetColType type;
        // An operand without a time stands for the whole day, so 23:30 on 03-05 is still "on or
        // before" 03-05. An operand with a time is compared as a moment: 11:00 is after 10:00 on
        // the same day.
        SheetCondRule r;
        // In a select column the text must agree in case and blanks, but "1.0" equals "1", as both
        // read as numbers. An empty cell counts as different from "Done". A formula cell does not
        // match even its own source text.
        SheetCellVal v;
        bool match;
    } cases[] = {
        {"date after", SheetColType::date, condColRule(SheetCondOp::gt, mar5), condColText("2024-03-06"), true},
        {"date not after itself", SheetColType::date, condColRule(SheetCondOp::gt, mar5), condColText("2024-03-05"), false},
        {"date on or after", SheetColType::date, condColRule(SheetCondOp::gte, mar5), condColText("2024-03-05"), true},
        {"date before, across a year", SheetColType::date, condColRule(SheetCondOp::lt, mar5), condColText("2023-12-31"), true},
        {"moment on the day", SheetColType::date, condColRule(SheetCondOp::lte, mar5), condColText("2024-03-05 23:30"), true},
        {"moment after another", SheetColType::date, condColRule(SheetCondOp::gt, QStringLiteral("2024-03-05 10:00")),
         condColText("2024-03-05 11:00"), true},
        {"between inclusive", SheetColType::date, condColRule(SheetCondOp::between, mar5, mar9), condColText("2024-03-09"), true},
        {"between outside", SheetColType::date, condColRule(SheetCondOp::between, mar5, mar9), condColText("2024-03-10"), false},
        {"between without v2", SheetColType::date, condColRule(SheetCondOp::between, mar5), condColText("2024-03-06"), false},
        {"notBetween", SheetColType::date, condColRule(SheetCondOp::notBetween, mar5, mar9), condColText("2024-03-10"), true},
        {"cell not a date", SheetColType::date, condColRule(SheetCondOp::gt, mar5), condColText("soon"), false},
        {"operand not a date", SheetColType::date, condColRule(SheetCondOp::gt, QStringLiteral("March")), condColText("2024-03-06"), false},
        {"empty date cell", SheetColType::date, condColRule(SheetCondOp::lt, mar5), SheetCellVal(), false},
        {"date isEmpty", SheetColType::date, condColRule(SheetCondOp::isEmpty), SheetCellVal(), true},
        {"select eq", SheetColType::select, condColRule(SheetCondOp::eq, QStringLiteral("Done")), condColText("Done"), true},
        {"select eq is exact", SheetColType::select, condColRule(SheetCondOp::eq, QStringLiteral("Done")), condColText("done"), false},
        {"select eq keeps blanks", SheetColType::select, condColRule(SheetCondOp::eq, QStringLiteral("Done")), condColText("Done "), false},
        {"select neq", SheetColType::select, condColRule(SheetCondOp::neq, QStringLiteral("Done")), condColText("To Do"), true},
        {"select neq same", SheetColType::select, condColRule(SheetCondOp::neq, QStringLiteral("Done")), condColText("Done"), false},
        {"select neq empty cell", SheetColType::select, condColRule(SheetCondOp::neq, QStringLiteral("Done")), SheetCellVal(), true},
        {"select eq numbers", SheetColType::select, condColRule(SheetCondOp::eq, QStringLiteral("1.0")), condColText("1"), true},
        {"select eq without operand", SheetColType::select, condColRule(SheetCondOp::eq), condColText("Done"), false},
        {"select formula", SheetColType::select, condColRule(SheetCondOp::eq, QStringLiteral("=1")),
         SheetCellVal::formula(QStringLiteral("=1")), false},
        // Number and timer columns read numbers only, as before.
        {"number eq text", SheetColType::number, condColRule(SheetCondOp::eq, QStringLiteral("x")), condColText("x"), false},
        {"number neq text", SheetColType::number, condColRule(SheetCondOp::neq, QStringLiteral("x")), condColText("y"), false},
        {"timer eq", SheetColType::timer, condColRule(SheetCondOp::eq, QStringLiteral("60")), SheetCellVal::number(60), true},
        {"number on date text", SheetColType::number, condColRule(SheetCondOp::gt, mar5), condColText("2024-03-06"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.matches(c.v, c.type), c.match) << c.what;
}

// The grid's conditional style reads the column's type from the sheet.
TEST(SheetCondRuleColumns, GridStyleUsesTheColumnType)
{
    SheetData sheet = SheetData::makeDefault(4, 2);
    SheetMeta& meta = sheet.activeTab().meta;
    SheetColCfg dateCol;
    dateCol.type = SheetColType::date;
    dateCol.condFmt = QList<SheetCondRule>{condColRule(SheetCondOp::gt, QStringLiteral("2024-03-05"))};
    SheetColCfg selectCol;
    selectCol.type = SheetColType::select;
    selectCol.opts = SheetSelectOpt::defaultOpts();
    SheetCondRule done = condColRule(SheetCondOp::eq, QStringLiteral("Done"));
    // Makes this rule recognisable in the style that comes back, beyond the mere fact that there
    // is one.
    done.bold = true;
    selectCol.condFmt = QList<SheetCondRule>{done};
    // Column settings are keyed by letter while cells are addressed by number: "A" belongs to
    // column 0 and "B" to column 1.
    meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), dateCol}, {QStringLiteral("B"), selectCol}};
    // Each column gets one matching cell in row 1 and one that does not match in row 2. If the
    // columns were taken as number columns, the matching cells would fail as well, since their
    // texts are no numbers.
    sheet.setCell(1, 0, condColText("2024-03-06"));
    sheet.setCell(2, 0, condColText("2024-03-01"));
    sheet.setCell(1, 1, condColText("Done"));
    sheet.setCell(2, 1, condColText("Working"));

    EXPECT_TRUE(SheetDisplayHelper::condStyle(sheet, 1, 0));
    EXPECT_FALSE(SheetDisplayHelper::condStyle(sheet, 2, 0));
    // Has to stop the test when there is no style, because the next line dereferences it.
    ASSERT_TRUE(SheetDisplayHelper::condStyle(sheet, 1, 1));
    EXPECT_EQ(SheetDisplayHelper::condStyle(sheet, 1, 1)->bold, true);
    EXPECT_FALSE(SheetDisplayHelper::condStyle(sheet, 2, 1));
}
