/*
 * Checks how a sheet is read from its stored JSON text and written back. Most tests put a small
 * piece of JSON into a full one-tab body, read it with SheetData::fromJSON and compare the result
 * with values built in code; the later ones also start from a SheetData, write it with toJSON and
 * compare the text or read it again. Both calls return an optional. An empty one from the reader
 * means that the whole body was refused, which is a different outcome from a body that reads but
 * holds an empty cell where the JSON had an unknown form. The tests share only constants and small
 * helpers, so their order does not matter.
 */
#include "Sheets/SheetFmt.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A one-tab body around the given meta and data texts.
QString body(const QString& meta, const QString& data, const QString& extraTab = QString())
{
    // The texts go in through one arg call with several arguments, which replaces the markers in a
    // single pass. Chained calls would also replace a "%1" that stands inside the meta or data
    // text.
    return QStringLiteral(R"({"activeTabIdx":0,"tabs":[{"id":"T","name":"S","meta":%1,"data":%2%3}]})")
        .arg(meta, data, extraTab);
}

QString meta3()
{
    return QStringLiteral(R"({"cols":3,"colW":[100,100,100]})");
}

// The single cell of a one-row, three-column body.
std::optional<SheetCellVal> readCell(const QString& cellJson)
{
    // The row has one cell although the meta says three columns; TabLimits shows that short rows
    // are accepted.
    auto d = SheetData::fromJSON(body(meta3(), QStringLiteral("[[%1]]").arg(cellJson)));
    // Nothing here means the body was refused. A cell the reader does not understand but tolerates
    // comes back as an empty SheetCellVal instead, and CellForms depends on that difference.
    if (!d) return std::nullopt;
    return d->cell(0, 0);
}

// The style's members are given by position: alignment, text colour, background colour.
const SheetCellStyle alignLeft{SheetCellAlign::left, std::nullopt, std::nullopt};
const SheetCellStyle alignRight{SheetCellAlign::right, std::nullopt, std::nullopt};

}  // namespace

TEST(SheetJSON, BodyLevelRules)
{
    // The accepted body comes first, so that the refusals below cannot come from the frame that
    // body() builds.
    EXPECT_TRUE(SheetData::fromJSON(body(meta3(), QStringLiteral("[[1,2,3]]"))).has_value());
    EXPECT_FALSE(SheetData::fromJSON(QStringLiteral(R"({"tabs":[]})")).has_value());
    // With the index present, the empty tab list alone is enough to refuse the body.
    EXPECT_FALSE(SheetData::fromJSON(QStringLiteral(R"({"activeTabIdx":0,"tabs":[]})")).has_value());
    EXPECT_FALSE(SheetData::fromJSON(QStringLiteral("not json")).has_value());
    // This is valid JSON, but its root is an array and not an object.
    EXPECT_FALSE(SheetData::fromJSON(QStringLiteral("[]")).has_value());
    // any integer is kept as it stands
    auto d = SheetData::fromJSON(QString(body(meta3(), QStringLiteral("[]"))).replace(
        QStringLiteral("\"activeTabIdx\":0"), QStringLiteral("\"activeTabIdx\":-4")));
    ASSERT_TRUE(d);
    // The body has one tab, so -4 points at none. The reader neither clamps nor refuses it, and
    // code that uses this field directly has to expect an index out of range.
    EXPECT_EQ(d->activeTabIdx, -4);
    // a wrong type in a required key, and in an optional meta key, fails the body
    EXPECT_FALSE(SheetData::fromJSON(body(QStringLiteral(R"({"cols":"3","colW":[]})"), QStringLiteral("[]"))));
    EXPECT_FALSE(SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"frozenRows":"x"})"), QStringLiteral("[]"))));
    // A number with a fraction does not count as an integer and is not rounded: 3.5 columns fail
    // the body.
    EXPECT_FALSE(SheetData::fromJSON(body(QStringLiteral(R"({"cols":3.5,"colW":[]})"), QStringLiteral("[]"))));
    // null in an optional key leaves it unset
    auto n = SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"frozenRows":null})"), QStringLiteral("[]")));
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->activeTab().meta.frozenRows.has_value());
}

TEST(SheetJSON, TabLimits)
{
    // A merge has to fit the sheet: one at column 1 with "cs" 3 would end at column 3, while the
    // last of three columns is 2. Cells it covers have to be empty. In the case with two merges,
    // the first covers rows 0 to 1 and columns 0 to 1, so the second, at row 1 and column 1, lies
    // inside it. Cells left out of a short row count as empty, which is why the last case reads.
    const struct {
        const char* meta;
        const char* data;
        bool ok;
    } cases[] = {
        {R"({"cols":51,"colW":[]})", "[]", false},
        {R"({"cols":0,"colW":[]})", "[]", false},
        {R"({"cols":3,"colW":[]})", "[[1,2,3,4]]", false},
        {R"({"cols":3,"colW":[]})", "[[1,2]]", true},
        {R"({"cols":3,"colW":[]})", R"([[{"v":"a","cs":3,"rs":1},null,null]])", true},
        {R"({"cols":3,"colW":[]})", R"([[null,{"v":"a","cs":3,"rs":1}]])", false},  // past the last column
        {R"({"cols":3,"colW":[]})", R"([[{"v":"a","cs":1,"rs":2}]])", false},       // past the last row
        {R"({"cols":3,"colW":[]})", R"([[{"v":"a","cs":2,"rs":2},null],[null,{"v":"b","cs":1,"rs":1}]])", false},
        {R"({"cols":3,"colW":[]})", R"([[{"v":"a","cs":2,"rs":1},"covered"]])", false},
        {R"({"cols":3,"colW":[]})", R"([[{"v":"a","cs":3,"rs":2}],[null]])", true},  // covered cells beyond short rows
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SheetData::fromJSON(body(QString::fromUtf8(c.meta), QString::fromUtf8(c.data))).has_value(), c.ok)
            << c.meta << " " << c.data;
    }
    QString rows = QStringLiteral("[");
    // Builds 501 rows of one valid cell each, so that the number of rows is the sole reason for a
    // refusal.
    for (int i = 0; i < 501; ++i) rows += (i ? QStringLiteral(",[1]") : QStringLiteral("[1]"));
    rows += QLatin1Char(']');
    EXPECT_FALSE(SheetData::fromJSON(body(meta3(), rows)).has_value());
    auto d = SheetData::fromJSON(body(meta3(), QStringLiteral("[[1,2]]")));
    ASSERT_TRUE(d);
    // Column 2 is inside the three columns but past the end of the stored row, and reads as an
    // empty cell.
    EXPECT_EQ(d->cell(0, 2), SheetCellVal());
}

TEST(SheetJSON, CellForms)
{
    const SheetCellVal x = SheetCellVal::text(QStringLiteral("x"));
    // Each form has one of three outcomes: a value, an empty cell, or a refused body. An object
    // with both "cs" and "rs" is taken as a merge and then has to be valid in full, so a bad
    // "align" in it fails the body. With "cs" alone it is an unknown form and reads as empty. A
    // styled cell may wrap a formula but not a merge, and a merge may not wrap a styled cell.
    const struct {
        const char* json;
        std::optional<SheetCellVal> cell;  // nothing: the body does not read
    } cases[] = {
        {"null", SheetCellVal()},
        {"\"5\"", SheetCellVal::text(QStringLiteral("5"))},
        {"5", SheetCellVal::number(5)},
        {"-0.25", SheetCellVal::number(-0.25)},
        {"true", SheetCellVal()},
        {"[1]", SheetCellVal()},
        {R"({"f":"=A1+1"})", SheetCellVal::formula(QStringLiteral("=A1+1"))},
        {R"({"f":"=1","n":2})", SheetCellVal()},
        {R"({"g":"x"})", SheetCellVal()},
        {R"({"v":"x","cs":2,"rs":1})", SheetCellVal::merge(x, 2, 1)},
        {R"({"v":"x","cs":2})", SheetCellVal()},
        {R"({"v":"x","cs":0,"rs":1})", std::nullopt},
        {R"({"v":"x","cs":51,"rs":1})", std::nullopt},
        {R"({"v":"x","cs":1,"rs":501})", std::nullopt},
        {R"({"cs":1,"rs":1})", std::nullopt},  // a merge without "v"
        {R"({"v":{"v":"x","align":"left"},"cs":1,"rs":1})", std::nullopt},
        {R"({"v":"x","cs":1,"rs":1,"align":"nowhere"})", std::nullopt},
        {R"({"align":"left"})", std::nullopt},
        {R"({"align":"left","v":null})", SheetCellVal::styled(SheetCellVal(), alignLeft)},
        {R"({"align":"right","v":{"f":"=1"}})", SheetCellVal::styled(SheetCellVal::formula(QStringLiteral("=1")), alignRight)},
        {R"({"align":"middle","v":"x"})", SheetCellVal()},
        {R"({"textColor":5,"v":"x"})", SheetCellVal()},
        {R"({"align":"left","v":{"v":"x","cs":1,"rs":1}})", std::nullopt},
        {R"({"v":"x","cs":1,"rs":1,"bgColor":"#FFFF00"})",
         SheetCellVal::merge(x, 1, 1, SheetCellStyle{std::nullopt, std::nullopt, QStringLiteral("#FFFF00")})},
    };
    for (const auto& c : cases) {
        const auto got = readCell(QString::fromUtf8(c.json));
        EXPECT_EQ(got.has_value(), c.cell.has_value()) << c.json;
        // Both sides are checked before they are dereferenced; a difference in presence has
        // already been reported by the line above.
        if (got && c.cell) {
            EXPECT_EQ(*got, *c.cell) << c.json;
        }
    }
}

TEST(SheetJSON, NumbersBeyondDoubleRangeDoNotRead)
{
    // Such a body could never be written back.
    EXPECT_FALSE(readCell(QStringLiteral("1e400")).has_value());
}

TEST(SheetJSON, BrokenColumnSettingsAreDroppedNotFatal)
{
    auto d = SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"colCfg":{"A":{"type":"number"},"B":{"type":"bogus"}}})"),
                                      QStringLiteral("[[1]]")));
    ASSERT_TRUE(d);
    // One bad entry drops the whole map: the valid settings of column A go together with the
    // unknown type of column B, while the cells are still read.
    EXPECT_FALSE(d->activeTab().meta.colCfg.has_value());
    EXPECT_EQ(d->cell(0, 0), SheetCellVal::number(1));
    // the same broken settings as defaultColCfg fail the body
    EXPECT_FALSE(SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"defaultColCfg":{"type":"bogus"}})"),
                                          QStringLiteral("[]"))));
    // an explicit text type reads as the default and is written back without it
    auto t = SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"colCfg":{"A":{"type":"text"}}})"),
                                      QStringLiteral("[]")));
    ASSERT_TRUE(t);
    // QMap::value also gives a default-constructed setting for a missing key, so this line alone
    // does not prove that the entry was kept. The written text checked next does, since it still
    // has "A" with an empty object.
    EXPECT_TRUE(t->activeTab().meta.colCfg->value(QStringLiteral("A")).isDefault());
    EXPECT_TRUE(SheetData::toJSON(*t)->contains(QStringLiteral(R"("colCfg":{"A":{}})")));
}

TEST(SheetJSON, AutoDateDefaultsAndRequiredArchiveKeys)
{
    auto d = SheetData::fromJSON(body(QStringLiteral(R"({"cols":3,"colW":[],"autoDate":{}})"), QStringLiteral("[]")));
    ASSERT_TRUE(d && d->activeTab().meta.autoDate);
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*d->activeTab().meta.autoDate, (SheetAutoDate{0, true, 1, std::nullopt}));
    // Unlike autoDate, an autoArchive object is not filled up with defaults: with just "col" and
    // "condType" it fails the body.
    EXPECT_FALSE(SheetData::fromJSON(
        body(QStringLiteral(R"({"cols":3,"colW":[],"autoArchive":{"col":0,"condType":"valueEquals"}})"), QStringLiteral("[]"))));
}

TEST(SheetJSON, WritesCompactSortedKeys)
{
    SheetData d = SheetData::makeDefault(1, 2);
    // The id and name are set to fixed values because the test compares the complete output as
    // text.
    d.activeTab().id = QStringLiteral("ID");
    d.activeTab().name = QStringLiteral("S");
    d.setCell(0, 0, SheetCellVal::styled(SheetCellVal::number(1.5), SheetCellStyle{SheetCellAlign::center, QStringLiteral("#000000"), std::nullopt}));
    d.setCell(0, 1, SheetCellVal::formula(QStringLiteral("=A1\"\n")));
    // Keys are ordered by character code, so "colW" comes before "cols": a capital W sorts before
    // a small s. Optional settings that are unset leave no key behind, and the quote and line
    // break of the formula are written as escapes.
    EXPECT_EQ(*SheetData::toJSON(d),
              QStringLiteral(R"({"activeTabIdx":0,"tabs":[{"data":[[{"align":"center","textColor":"#000000","v":1.5},)"
                             R"({"f":"=A1\"\n"}]],"id":"ID","meta":{"colW":[100,100],"cols":2},"name":"S"}]})"));
}

TEST(SheetJSON, TextsSurviveAReadAndWriteUnchanged)
{
    // Lone surrogates can arrive as escapes in a stored body; a save must write back what was
    // read, not a replacement character.
    struct Case {
        const char* name;
        const char* json;     // the cell text as it stands in the body
        QString text;         // what it reads as
    };
    const Case cases[] = {
        {"lone high surrogate", R"("a\ud800b")", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")},
        {"lone low surrogate at the end", R"("x\udc00")", QStringLiteral("x") + QChar(0xDC00)},
        {"swapped pair", R"("\udc00\ud800")", QString(QChar(0xDC00)) + QChar(0xD800)},
        {"valid pair as escapes", R"("\ud83d\ude00")", QStringLiteral("\U0001F600")},
        {"controls and quotes", R"("\u0001\"\\\n")", QStringLiteral("\u0001\"\\\n")},
        {"non-ASCII", R"("é中")", QStringLiteral("é中")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = SheetData::fromJSON(body(meta3(), QStringLiteral("[[%1]]").arg(QString::fromUtf8(c.json))));
        ASSERT_TRUE(sheet);
        ASSERT_EQ(sheet->cell(0, 0).str(), c.text);
        const auto written = SheetData::toJSON(*sheet);
        ASSERT_TRUE(written);
        const auto again = SheetData::fromJSON(*written);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->cell(0, 0).str(), c.text);
        // Writing the reread sheet has to give the same text again, so repeated saves do not
        // change a stored body.
        EXPECT_EQ(SheetData::toJSON(*again), written);
    }
}

TEST(SheetJSON, StoredRowHeightAndFontSizeAreHeldInRange)
{
    struct Case {
        const char* meta;
        std::optional<int> rowHeight, fontSize;
    };
    // Values out of range are moved to the nearest limit and do not fail the body: row heights are
    // held between 12 and 400, font sizes between 6 and 96. So -5 becomes 12 and a font size of 0
    // becomes 6.
    const Case cases[] = {
        {R"({"cols":1,"colW":[100],"rowHeight":36,"fontSize":13})", 36, 13},
        {R"({"cols":1,"colW":[100],"rowHeight":100000,"fontSize":100000})", 400, 96},
        {R"({"cols":1,"colW":[100],"rowHeight":-5,"fontSize":0})", 12, 6},
    };
    for (const Case& c : cases) {
        const auto sheet = SheetData::fromJSON(body(QString::fromUtf8(c.meta), QStringLiteral("[]")));
        ASSERT_TRUE(sheet) << c.meta;
        EXPECT_EQ(sheet->activeTab().meta.rowHeight, c.rowHeight) << c.meta;
        EXPECT_EQ(sheet->activeTab().meta.fontSize, c.fontSize) << c.meta;
    }
}

TEST(SheetJSON, NonFiniteNumbersCannotBeWritten)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), double(INFINITY), -double(INFINITY)}) {
        SheetData d = SheetData::makeDefault(1, 1);
        d.setCell(0, 0, SheetCellVal::number(bad));
        EXPECT_FALSE(SheetData::toJSON(d).has_value());
        // A finite value makes the sheet writable again, which leaves the column width as the one
        // possible cause of the failure below.
        d.setCell(0, 0, SheetCellVal::number(1));
        EXPECT_TRUE(SheetData::toJSON(d).has_value());
        d.activeTab().meta.colW[0] = bad;
        EXPECT_FALSE(SheetData::toJSON(d).has_value());
    }
}

TEST(SheetJSON, RoundTripKeepsEverything)
{
    SheetData d = SheetData::makeDefault(3, 4);
    d.tabs.append(SheetData::makeDefault(1, 1).tabs[0]);
    d.activeTabIdx = 1;
    // The reference is taken after the second tab was appended, because appending can move the
    // list's elements and would leave an earlier reference dangling.
    SheetTab& t = d.tabs[0];
    // These numbers need exact output: 0.1 + 0.2 is 0.30000000000000004 and differs from 0.3 in
    // its last digits. The row below adds 5e-324, the smallest positive double.
    t.data[0] = {SheetCellVal::text(QStringLiteral("ünï \"q\" \\ \t")), SheetCellVal::number(-2.5e-8),
                 SheetCellVal::number(0.1 + 0.2), SheetCellVal::number(1e300)};
    // The merge spans two columns and two rows from row 1, column 0, so the cell beside it and the
    // first two cells of the next row have to stay empty for the body to read.
    t.data[1] = {SheetCellVal::merge(SheetCellVal::formula(QStringLiteral("=SUM(A1:B1)")), 2, 2,
                                     SheetCellStyle{SheetCellAlign::right, QStringLiteral("#112233"), QStringLiteral("#445566")}),
                 SheetCellVal(), SheetCellVal::styled(SheetCellVal::text(QStringLiteral("12")), SheetCellStyle{std::nullopt, std::nullopt, QStringLiteral("#FFFFFF")})};
    t.data[2] = {SheetCellVal(), SheetCellVal(), SheetCellVal::number(5e-324)};
    t.archive = QList<SheetRow>{{SheetCellVal::text(QStringLiteral("old"))}};
    // The settings are not meant to make sense together: a select column with a duration format
    // and a text pattern still has to come back as it was set.
    SheetColCfg c;
    c.type = SheetColType::select;
    c.startRow = 2;
    c.align = SheetCellAlign::center;
    c.fmtCat = SheetFmtCat::duration;
    c.decimals = 3;
    c.thousandSep = false;
    c.currCode = QStringLiteral("TWD");
    c.datePattern = QStringLiteral("d MMM y");
    c.timePattern = QStringLiteral("HH:mm:ss");
    c.negStyle = SheetNegStyle::redParens;
    c.durationFmt = SheetDurationFmt::readable;
    c.isLink = true;
    c.opts = QList<SheetSelectOpt>{{QStringLiteral("To Do"), QStringLiteral("#4ECDC4")}};
    c.condFmt = QList<SheetCondRule>{{SheetCondOp::between, QStringLiteral("1"), QStringLiteral("2"),
                                      QStringLiteral("#FF0000"), std::nullopt, true, false}};
    c.validType = SheetValidType::textRegex;
    c.validMode = SheetValidMode::warning;
    c.validMin = QStringLiteral("1");
    c.validMax = QStringLiteral("9");
    c.validPattern = QStringLiteral("^[0-9]+$");
    c.validList = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    c.validMsg = QStringLiteral("不行");
    // A column with default settings keeps its entry, and "AA" does so although the sheet has just
    // the columns A to D.
    t.meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), c}, {QStringLiteral("AA"), SheetColCfg{}}};
    t.meta.colW = {50.5, 120};
    t.meta.frozenRows = 1;
    t.meta.frozenCols = 1;
    t.meta.rowHeight = 40;
    t.meta.fontSize = 15;
    t.meta.autoDate = SheetAutoDate{2, false, 3, QStringLiteral("2024-01-30")};
    t.meta.autoArchive = SheetAutoArchive{1, SheetAutoArchiveCondType::olderThanMonths, QStringLiteral("3")};
    t.meta.defaultColCfg = c;

    const auto json = SheetData::toJSON(d);
    ASSERT_TRUE(json);
    const auto back = SheetData::fromJSON(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, d);
    // Comparing the texts as well shows a difference that operator== might let pass.
    EXPECT_EQ(SheetData::toJSON(*back), json);
}

// The writer puts a negative zero as "-0.0". Every spelling of it that JSON allows reads back
// with its sign wherever a number of the sheet stands (a cell, a styled or merged cell, an
// archived cell, a column width), shows as "-0" again, and writes back as the writer wrote it.
TEST(SheetJSON, NegativeZeroKeepsItsSign)
{
    // One arg call fills all five places of the marker: a column width, three cells and an
    // archived cell. The blanks around the archived one check that white space next to the number
    // does no harm.
    auto bodyWith = [](const char* zero) {
        const QString z = QString::fromLatin1(zero);
        return QStringLiteral(R"({"activeTabIdx":0,"tabs":[{"id":"T","name":"S",)"
                              R"("meta":{"cols":3,"colW":[%1,100,100]},)"
                              R"("data":[[%1,{"v":%1,"align":"left"},{"v":%1,"cs":1,"rs":1}]],)"
                              R"("archive":[[ %1 ]]}]})")
            .arg(z);
    };
    SheetData written = SheetData::makeDefault(1, 3);
    written.tabs[0].data[0] = {SheetCellVal::number(-0.0), SheetCellVal::styled(SheetCellVal::number(-0.0), alignLeft),
                               SheetCellVal::merge(SheetCellVal::number(-0.0), 1, 1)};
    written.tabs[0].archive = QList<SheetRow>{{SheetCellVal::number(-0.0)}};
    written.tabs[0].meta.colW[0] = -0.0;
    const QString writtenBody = *SheetData::toJSON(written);
    // Makes sure the reference text has all five negative zeros before the loop compares against
    // it.
    ASSERT_EQ(writtenBody.count(QStringLiteral("-0.0")), 5) << writtenBody.toStdString();

    // "-0" has no fraction and would lose its sign if it were read as an integer. The exponent of
    // "-0e-400" is beyond a double's range, yet the value is still zero and has to read.
    for (const char* zero : {"-0.0", "-0", "-0e0", "-0.000E+5", "-0e-400"}) {
        const auto d = SheetData::fromJSON(bodyWith(zero));
        ASSERT_TRUE(d) << zero;
        const SheetTab& t = d->tabs[0];
        for (int c = 0; c < 3; ++c) {
            // The sign bit is tested because -0.0 == 0.0 is true in C++. inner() reaches the
            // number inside a styled or merged cell.
            EXPECT_TRUE(std::signbit(t.data[0][c].inner().num())) << zero << " column " << c;
            EXPECT_EQ(t.data[0][c].rawText(), QStringLiteral("-0")) << zero << " column " << c;
            EXPECT_EQ(SheetDisplayHelper::displayVal(*d, {}, 0, c).text, QStringLiteral("-0")) << zero << " column " << c;
        }
        EXPECT_TRUE(std::signbit((*t.archive)[0][0].num())) << zero;
        EXPECT_TRUE(std::signbit(t.meta.colW[0])) << zero;
        EXPECT_EQ(t.data[0][1], written.tabs[0].data[0][1]) << zero << ": the wrapper stays";

        // Written back as the writer writes it, whatever the spelling read.
        SheetData same = *d;
        // The body uses its own id and name, so those of the built sheet are copied over before
        // the texts are compared.
        same.tabs[0].id = written.tabs[0].id;
        same.tabs[0].name = written.tabs[0].name;
        EXPECT_EQ(SheetData::toJSON(same), writtenBody) << zero;
    }

    // Zeros without a sign, other numbers and texts that look like a negative zero stay as read.
    const auto d = SheetData::fromJSON(
        body(QStringLiteral(R"({"cols":5,"colW":[0, 100]})"), QStringLiteral(R"([[0,0.0,-0.5,"-0","x, -0.0"]])")));
    ASSERT_TRUE(d);
    const SheetRow& row = d->tabs[0].data[0];
    EXPECT_FALSE(std::signbit(row[0].num()));
    EXPECT_FALSE(std::signbit(row[1].num()));
    EXPECT_EQ(row[2], SheetCellVal::number(-0.5));
    // Inside quotes the characters are text: a negative zero there must not be rewritten, not even
    // after a comma and a blank as in the next cell.
    EXPECT_EQ(row[3], SheetCellVal::text(QStringLiteral("-0")));
    EXPECT_EQ(row[4], SheetCellVal::text(QStringLiteral("x, -0.0")));
    EXPECT_FALSE(std::signbit(d->tabs[0].meta.colW[0]));
}

TEST(SheetJSON, MergeWithEmptyStyleReadsBackWithoutStyle)
{
    SheetData d = SheetData::makeDefault(1, 2);
    // A style with nothing set leaves no keys in the JSON, so the reader cannot tell it from no
    // style and returns the merge without one. This is a case where the sheet read back differs
    // from the one written.
    d.setCell(0, 0, SheetCellVal::merge(SheetCellVal::text(QStringLiteral("x")), 2, 1, SheetCellStyle{}));
    auto back = SheetData::fromJSON(*SheetData::toJSON(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cell(0, 0), SheetCellVal::merge(SheetCellVal::text(QStringLiteral("x")), 2, 1, std::nullopt));
}
