/*
 * Checks the sheet model from single cell values up to whole sheets: text forms and parsing, style
 * and merge wrappers, cell access, tab and freeze settings, column settings and enum names. Sheet
 * tests build their own small value, often through sheetOf, change it directly via activeTab() or
 * through setCell, then read it back through the accessors, so no state passes between tests.
 * Expected cells come from the F, N and T helpers and are compared by value.
 */
#include "SheetCellBuilders.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using sheettest::F;
using sheettest::N;
using sheettest::T;

namespace {


SheetData sheetOf(int rows, int cols) { return SheetData::makeDefault(rows, cols); }

}  // namespace

TEST(SheetCellVal, NumberTextForms)
{
    // The cases pin plain decimal text with at most six decimals and no trailing zeros: 0.1234567
    // rounds to 0.123457, and 0.0000001 rounds down to 0. Large values never switch to an
    // exponent, and negative zero keeps its sign.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {3.0, "3"}, {-0.0, "-0"}, {2.5, "2.5"}, {0.1234567, "0.123457"}, {2.0000001, "2"}, {0.0000001, "0"},
        {1e15, "1000000000000000"}, {1e20, "100000000000000000000"}, {-12.75, "-12.75"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(SheetCellVal::numberText(c.in), QString::fromLatin1(c.out)) << c.in;
}

TEST(SheetCellVal, ParseTypedText)
{
    // Full-width brackets and commas turn into their ASCII forms inside a formula, and the
    // surrounding blanks go.
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("  =SUM（A1，B1）")), F("=SUM(A1,B1)"));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral(" 12.50 ")), N(12.5));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("1e3")), N(1000));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("0x10")), N(16));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("-4")), N(-4));
    // A comma or an inner space does not belong to a number, so such input is kept as typed
    // instead of becoming 12.5 or 125.
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("12,5")), T("12,5"));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("12 5")), T("12 5"));
    // Spaces, tabs and the ideographic space are trimmed away, but a line break is content. That
    // is why "\n5" below stays text while " 12.50 " becomes a number.
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral(" \t\u3000 ")), SheetCellVal::empty());
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("\n")), T("\n"));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("\n5")), T("\n5"));
}

// Text that would read as a non-finite number stays text: such a number could never be
// written into a note body, so the sheet could not be saved any more.
TEST(SheetCellVal, NonFiniteNumbersStayText)
{
    for (const char* s : {"inf", "-inf", "Infinity", "nan", "NAN", "1e400", "-1e999"}) {
        const SheetCellVal v = SheetCellVal::parse(QString::fromLatin1(s));
        EXPECT_EQ(v, T(s)) << s;
        SheetData d = sheetOf(1, 1);
        d.setCell(0, 0, v);
        EXPECT_TRUE(SheetData::toJSON(d).has_value()) << s;
    }
}

TEST(SheetCellVal, WrappersAndEquality)
{
    const SheetCellStyle red{std::nullopt, QStringLiteral("#FF0000"), std::nullopt};
    const SheetCellVal styled = SheetCellVal::styled(T("x"), red);
    const SheetCellVal merged = SheetCellVal::merge(N(1), 2, 3, red);

    EXPECT_EQ(styled.rawText(), QStringLiteral("x"));
    EXPECT_EQ(merged.rawText(), QStringLiteral("1"));
    EXPECT_TRUE(SheetCellVal::styled(F("=1"), red).isFormula());
    // Emptiness looks at the wrapped value, so a merge over nothing is empty even though it still
    // has a span.
    EXPECT_TRUE(SheetCellVal::merge(SheetCellVal(), 2, 1).isEmpty());

    // withValue keeps the wrapper
    EXPECT_EQ(styled.withValue(N(5)), SheetCellVal::styled(N(5), red));
    EXPECT_EQ(merged.withValue(T("y")), SheetCellVal::merge(T("y"), 2, 3, red));
    EXPECT_EQ(T("a").withValue(N(5)), N(5));

    // an all-unset style unwraps a styled cell and keeps a merge's span without style
    EXPECT_EQ(styled.withStyle(SheetCellStyle{}), T("x"));
    EXPECT_EQ(merged.withStyle(SheetCellStyle{}), SheetCellVal::merge(N(1), 2, 3, std::nullopt));
    // No style and a style with nothing set must give the same cell, otherwise equal-looking cells
    // would compare as different.
    EXPECT_EQ(merged.withStyle(std::nullopt), SheetCellVal::merge(N(1), 2, 3, std::nullopt));
    EXPECT_EQ(T("x").withStyle(red), styled);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from itself, so a cell holding it never equals its own copy.
    EXPECT_NE(N(nan), N(nan));
    EXPECT_NE(styled, T("x"));
    EXPECT_NE(SheetCellVal::merge(N(1), 2, 3, red), SheetCellVal::merge(N(1), 2, 2, red));
}

TEST(SheetData, CellLookupAndStore)
{
    SheetData d = sheetOf(2, 4);
    // Row 0 now holds one cell although the tab has four columns. Reading column 3 gives an empty
    // cell, and writing there pads the row to four cells, leaving columns 1 and 2 empty.
    d.activeTab().data[0] = {T("a")};  // a short row
    EXPECT_EQ(d.cell(0, 3), SheetCellVal());
    d.setCell(0, 3, N(7));
    ASSERT_EQ(d.activeTab().data[0].size(), 4);
    EXPECT_EQ(d.cell(0, 3), N(7));
    EXPECT_EQ(d.cell(0, 1), SheetCellVal());

    // Writes outside the grid are dropped and never grow it. Comparing with a full copy also
    // catches side effects elsewhere in the sheet.
    const SheetData before = d;
    d.setCell(0, 4, N(1));   // column == cols
    d.setCell(2, 0, N(1));   // row == row count
    d.setCell(-1, 0, N(1));
    EXPECT_EQ(d, before);
    EXPECT_EQ(d.cell(-1, 0), SheetCellVal());
    EXPECT_EQ(d.cell(0, 4), SheetCellVal());
}

TEST(SheetData, ActiveTabIsClamped)
{
    SheetData d = sheetOf(1, 1);
    d.tabs.append(d.tabs[0]);
    d.tabs.append(d.tabs[0]);
    d.tabs[2].meta.cols = 7;
    d.tabs[0].meta.cols = 3;
    // Each tab's column count shows which one was picked: index 7 of three tabs falls back to the
    // last (7 columns), and -1 to the first (3 columns).
    d.activeTabIdx = 7;
    EXPECT_EQ(d.activeColCount(), 7);
    d.activeTabIdx = -1;
    EXPECT_EQ(d.activeColCount(), 3);
}

TEST(SheetData, FrozenCountsAndColumnTypes)
{
    SheetData d = sheetOf(2, 1);
    auto& m = d.activeTab().meta;
    m.frozenRows = 3;
    // At least one row stays unfrozen, so 3 requested of 2 rows gives 1. For the same reason a
    // single column can never be frozen.
    EXPECT_EQ(d.frozenRowCount(), 1);
    m.frozenRows = -1;
    EXPECT_EQ(d.frozenRowCount(), 0);
    m.frozenCols = 5;
    EXPECT_EQ(d.frozenColCount(), 0);

    SheetData e = sheetOf(3, 2);
    SheetColCfg box;
    box.type = SheetColType::checkbox;
    e.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), box}};
    e.activeTab().meta.frozenRows = 1;
    // A frozen row reads as text even in checkbox column B, so header cells do not take on the
    // column's type.
    EXPECT_EQ(e.colTypeAt(0, 1), SheetColType::text);
    EXPECT_EQ(e.colTypeAt(1, 1), SheetColType::checkbox);
    EXPECT_EQ(e.colTypeAt(1, 0), SheetColType::text);
}

TEST(SheetMeta, ColumnLookups)
{
    SheetMeta m = SheetMeta::makeDefault(3);
    EXPECT_EQ(m.colW, (QList<double>{100, 100, 100}));
    SheetColCfg c;
    c.startRow = 3;
    c.validType = SheetValidType::oneOf;
    c.validList = QStringList{QStringLiteral("Yes")};
    c.fmtCat = SheetFmtCat::currency;
    c.currCode = QStringLiteral("EUR");
    m.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), c}};

    // startRow counts from 1 while the row argument counts from 0: with startRow 3, rows 0 and 1
    // come before the start and row 2 is the first one inside.
    EXPECT_FALSE(m.isBeforeStartRow(2, 0));
    EXPECT_TRUE(m.isBeforeStartRow(1, 0));
    EXPECT_TRUE(m.isBeforeStartRow(0, 0));
    EXPECT_FALSE(m.isBeforeStartRow(0, 1));
    m.colCfg->first().startRow = 1;
    EXPECT_FALSE(m.isBeforeStartRow(0, 0));

    ASSERT_TRUE(m.validation(0).has_value());
    // No mode was set on the column, and the rule reads back as strict.
    EXPECT_EQ(m.validation(0)->mode, SheetValidMode::strict);
    EXPECT_FALSE(m.validation(1).has_value());
    EXPECT_EQ(m.fmt(0).cat, SheetFmtCat::currency);
    EXPECT_EQ(m.fmt(0).currCode, QStringLiteral("EUR"));
    EXPECT_EQ(m.fmt(1), SheetFmt{});

    SheetColCfg emptyOpts;
    EXPECT_TRUE(emptyOpts.isDefault());
    // A present but empty option list is not the same as no list, so this configuration no longer
    // counts as default.
    emptyOpts.opts = QList<SheetSelectOpt>{};
    EXPECT_FALSE(emptyOpts.isDefault());
}

TEST(SheetEnums, NamesRoundTrip)
{
    EXPECT_EQ(caseName(SheetFmtCat::auto_), QStringLiteral("auto"));
    EXPECT_EQ(caseFromName<SheetFmtCat>(QStringLiteral("dateTime")), SheetFmtCat::dateTime);
    // Lookup is case sensitive, and an unknown name gives no value instead of a fallback case.
    EXPECT_FALSE(caseFromName<SheetFmtCat>(QStringLiteral("DateTime")).has_value());
    EXPECT_EQ(allCases<SheetCondOp>().size(), 16);
    for (SheetCondOp op : allCases<SheetCondOp>()) EXPECT_EQ(caseFromName<SheetCondOp>(caseName(op)), op);
    EXPECT_EQ(shortLabel(SheetCondOp::gte), QStringLiteral("≥"));
    EXPECT_EQ(shortLabel(SheetCondOp::between), QStringLiteral("Between"));
    EXPECT_EQ(label(SheetAutoArchiveCondType::valueEquals), QStringLiteral("Value Equals"));
}

// A sheet value built without any tab must not bring the program down.
TEST(SheetData, WithoutTabsReadsEmptyAndIgnoresChanges)
{
    SheetData d;
    EXPECT_EQ(d.cell(0, 0), SheetCellVal());
    EXPECT_EQ(d.activeRowCount(), 0);
    EXPECT_EQ(d.frozenRowCount(), 0);
    d.setCell(0, 0, SheetCellVal::number(1));
    d.insertRow(0);
    d.insertRowAdjustingMerges(0);
    d.insertColAdjustingMerges(0);
    d.deleteColAdjustingMerges(0);
    d.archiveRow(0);
    d.applyAutoArchive(QDateTime::currentDateTime());
    d.appendAutoDateRows(QDateTime::currentDateTime());
    d.fillAutoDates(0, QDate(2024, 1, 1), 1);
    EXPECT_TRUE(d.tabs.isEmpty());
    // Either writing may refuse or reading may reject the result; the test fails only if a sheet
    // without tabs survives both. The left side is checked first, so the dereference is reached
    // only when there is a value.
    EXPECT_FALSE(SheetData::toJSON(d).has_value() && SheetData::fromJSON(*SheetData::toJSON(d)).has_value());
}
