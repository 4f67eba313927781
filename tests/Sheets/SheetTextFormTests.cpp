// The sheet text form (writer and forgiving reader), its limits, its JSON pieces, and the text
// diff and three-way merge built on it, checked against the line tools they stand on.

#include "SheetCellBuilders.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetJSONParts.h"
#include "Sheets/SheetTextDiff.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using sheettest::F;
using sheettest::N;
using sheettest::T;

namespace {


// The returned settings have only the type chosen; the other fields stay as a new SheetColCfg has
// them, so two results for one type compare equal.
SheetColCfg cfgOf(SheetColType type)
{
    SheetColCfg c;
    c.type = type;
    return c;
}

// Reads a text that is expected to be readable. A refusal is recorded as a failure, but the test
// goes on with a default-constructed sheet, because the ASSERT macros cannot be used in a function
// that returns a value.
SheetData read(const QString& text)
{
    auto s = sheetFromText(text);
    EXPECT_TRUE(s.has_value());
    return s.value_or(SheetData());
}

// ---- Generated sheets -------------------------------------------------------------------------

class Gen {
public:
    // A seed fixes the sequence of draws, so a failing seed can be run again. All methods draw
    // from the one generator, so adding, dropping or reordering a draw shifts what every later
    // draw of that seed gives.
    explicit Gen(quint32 seed) : m_rng(seed) {}

    // Gives 0 to n - 1, so n must be at least 1. Callers add 1 where a count of zero is not
    // wanted.
    int below(int n) { return int(m_rng.bounded(n)); }
    bool chance(int percent) { return below(100) < percent; }

    QString text()
    {
        // The pieces are those the line format has to tell apart: its separator, its escape
        // character, a real line break beside the two characters that escape one, and texts that
        // look like the start of a line. The others cover characters outside ASCII.
        static const QStringList pieces{"a", "Z", " ", "|", "\\", "\\n", "\n", "é", "表", "🙂", "=", "R:", "TAB:", "%", "\t"};
        QString s;
        // Counting down from 0 to 5 and including 0 joins one to six pieces, so the text is never
        // empty.
        for (int i = below(6); i >= 0; --i) s += pieces[below(int(pieces.size()))];
        return s;
    }

    // A value without style or merge. The number list leaves out infinities and not-a-number,
    // because a styled cell holding one has no JSON form and would be lost on the way through the
    // text.
    SheetCellVal plain()
    {
        static const double numbers[] = {0, -0.0, 1, -5, 0.1, 2.5, 1e300, -1e-300, 123456789.125, 1e16};
        switch (below(5)) {
        case 0: return SheetCellVal();
        case 1: return T(text());
        case 2: return N(numbers[below(10)]);
        // One formula in five holds a line break, which sends it through the base64 JSON form of a
        // cell line instead of the readable formula form.
        case 3: return SheetCellVal::formula(QStringLiteral("=A1+") + (chance(20) ? QStringLiteral("\n1") : QStringLiteral("2")));
        default: return T(QStringLiteral("v%1").arg(below(1000)));
        }
    }

    // Half of the calls give no style. The others set at least the background, so a style that is
    // returned has something in it.
    std::optional<SheetCellStyle> style()
    {
        if (chance(50)) return std::nullopt;
        SheetCellStyle st;
        if (chance(50)) st.align = SheetCellAlign(below(3));
        if (chance(50)) st.textColor = QStringLiteral("#AA0011");
        // Adding 10 keeps the number between 10 and 99, two digits, so the colour has its full
        // six: a draw of 32 gives #00FF42.
        st.bgColor = QStringLiteral("#00FF%1").arg(below(90) + 10);
        return st;
    }

    // Builds a tab that the text form can hold exactly. Column numbers are drawn below cols, and
    // what would come back changed is not made: no empty row list, no empty archive, no frozen
    // count of 0, no width list shorter than the columns.
    SheetTab tab()
    {
        SheetTab t;
        // newTabId draws nothing from this generator, so the seed does not fix such an id. One id
        // in five is an awkward text, to exercise the escaping in the header line.
        t.id = chance(80) ? SheetData::newTabId() : text();
        t.name = text();
        const int cols = 1 + below(7);
        const int rows = 1 + below(10);
        t.meta = SheetMeta::makeDefault(cols);
        for (double& w : t.meta.colW) {
            if (chance(30)) w = chance(50) ? 87.5 : 130;
        }
        if (chance(40)) {
            SheetColCfg c;
            c.type = SheetColType(below(6));
            if (chance(50)) c.fmtCat = SheetFmtCat::currency;
            if (chance(50)) c.opts = QList<SheetSelectOpt>{{text(), QStringLiteral("#123456")}};
            if (chance(50)) c.validPattern = text();
            t.meta.colCfg = QMap<QString, SheetColCfg>{{FormulaEngine::colLetters(below(cols)), c}};
        }
        // The values inside the braces are evaluated from left to right, so the order of these
        // draws is fixed.
        if (chance(30)) t.meta.autoDate = SheetAutoDate{below(cols), chance(50), 1 + below(3), std::nullopt};
        if (chance(30)) t.meta.autoArchive = SheetAutoArchive{below(cols), SheetAutoArchiveCondType(below(3)), text()};
        if (chance(30)) t.meta.frozenRows = 1 + below(3);
        if (chance(30)) t.meta.frozenCols = 1 + below(3);
        // The reader holds row height and font size to the ranges in SheetMeta, so a value drawn
        // outside them would come back changed.
        if (chance(30)) t.meta.rowHeight = 24 + below(50);
        if (chance(30)) t.meta.fontSize = 10 + below(10);
        t.data = rowsOf(rows, cols, true);
        // The archive gets at least one row, since an empty one reads back as no archive, and it
        // is generated without merged ranges.
        if (chance(30)) t.archive = rowsOf(1 + below(4), cols, false);
        return t;
    }

    SheetData sheet()
    {
        SheetData d;
        for (int i = below(3); i >= 0; --i) d.tabs.append(tab());
        // The index must name an existing tab: one past the end is read back as 0.
        d.activeTabIdx = below(int(d.tabs.size()));
        return d;
    }

private:
    // Fills the rows from left to right and top to bottom. With merges on, about one cell in ten
    // tries to start a merged range, and the cells a range covers are left empty.
    QList<SheetRow> rowsOf(int rows, int cols, bool merges)
    {
        QList<SheetRow> out(rows, SheetRow(cols));
        QSet<CellRef> taken;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                if (taken.contains(CellRef{r, c})) continue;
                const int kind = below(10);
                if (merges && kind == 0) {
                    // The span is at most 3 and ends at the last column: with 7 columns, c = 5
                    // leaves 2, so cs is 1 or 2. The row span below is held to the remaining rows
                    // in the same way.
                    const int cs = 1 + below(std::min(3, cols - c));
                    const int rs = 1 + below(std::min(3, rows - r));
                    // A free starting cell is not enough, because a range begun in a higher row
                    // can reach down beside it. If (0,2) spans two rows it covers (1,2), and a
                    // range two columns wide from (1,1) would overlap it. Such a cell is left
                    // empty.
                    bool free = true;
                    for (int i = 0; i < rs; ++i)
                        for (int j = 0; j < cs; ++j) free = free && !taken.contains(CellRef{r + i, c + j});
                    if (!free) continue;
                    // The starting cell is entered too, and a span of 1 by 1 is possible, which
                    // gives a merged value covering only itself.
                    for (int i = 0; i < rs; ++i)
                        for (int j = 0; j < cs; ++j) taken.insert(CellRef{r + i, c + j});
                    out[r][c] = SheetCellVal::merge(plain(), cs, rs, style());
                } else if (kind == 1) {
                    // The style is drawn into a variable first, so that its draws come before
                    // those of the value in both branches.
                    const auto st = style();
                    out[r][c] = st ? SheetCellVal::styled(plain(), *st) : plain();
                } else {
                    out[r][c] = plain();
                }
            }
        }
        return out;
    }

    QRandomGenerator m_rng;
};

// A copy of the sheet in which some cells that hold a value hold another one: the text keeps
// its lines in place, so that positional merges line up.
SheetData withChangedValues(const SheetData& s, Gen& g, int count, const QString& tag)
{
    // count is an upper limit: a draw may hit an empty cell, or the same cell twice, so the result
    // can even equal s. The columns are drawn from meta.cols, so the rows must be that wide.
    SheetData out = s;
    for (int n = 0; n < count; ++n) {
        SheetTab& t = out.tabs[g.below(int(out.tabs.size()))];
        const int r = g.below(int(t.data.size()));
        const int c = g.below(t.meta.cols);
        const SheetCellVal v = t.data[r][c];
        // A value put into an empty cell would add a line to the text and move those after it.
        if (v.isEmpty()) continue;
        // The tag keeps the two sides of a merge apart: L0 and R0 in one cell differ, so a cell
        // changed on both sides is a real conflict.
        t.data[r][c] = v.withValue(T(tag + QString::number(n)));
    }
    return out;
}

// Whether `edited` changed every value of a row of `s` that held several: the merge takes such a
// row for a new one, where the line merge still sees the old line.
bool rewritesARow(const SheetData& s, const SheetData& edited)
{
    // Walks both sheets by the shape of s, so edited must have the same tabs, rows and columns, as
    // withChangedValues leaves them.
    for (int t = 0; t < s.tabs.size(); ++t) {
        for (int r = 0; r < s.tabs[t].data.size(); ++r) {
            int held = 0, kept = 0;
            for (int c = 0; c < s.tabs[t].data[r].size(); ++c) {
                const SheetCellVal& v = s.tabs[t].data[r][c];
                if (v.kind() == SheetCellVal::Kind::empty) continue;
                ++held;
                kept += v == edited.tabs[t].data[r][c] ? 1 : 0;
            }
            // A row holding 1 and "a" with both replaced gives held 2 and kept 0, and counts as
            // rewritten. A row with one value does not count, even when that value was replaced.
            if (held > 1 && kept == 0) return true;
        }
    }
    return false;
}

}  // namespace

// ---- Writing and reading ----------------------------------------------------------------------

TEST(SheetTextForm, GeneratedSheetsComeBackWhole)
{
    for (quint32 seed = 1; seed <= 300; ++seed) {
        Gen g(seed);
        const SheetData s = g.sheet();
        const QString text = sheetToText(s);
        // Stops at the first seed that fails and prints its text, since the tab ids in it may
        // differ on the next run.
        ASSERT_EQ(read(text), s) << "seed " << seed << "\n" << text.toStdString();
        // The text of what was read is the text it was read from, up to a -0 inside a JSON cell
        // (the body codec reads it as 0, which compares equal); from there on it is fixed.
        const QString again = sheetToText(read(text));
        EXPECT_TRUE(sheetToText(read(again)) == again) << "seed " << seed;
    }
}

// Fixes the written format line by line: header, settings, filled cells, row count, then the
// archive with row numbers and a count of its own, and last the active tab. Empty cells get no
// line, so the counts are what bring blank rows back.
TEST(SheetTextForm, ExactLines)
{
    SheetData d = SheetData::makeDefault(2, 3);
    SheetTab& t = d.tabs[0];
    t.id = QStringLiteral("id-1");
    t.name = QStringLiteral("a|b\\c\nd");
    t.meta.colW = {100, 87.5, 1e-5};
    t.meta.frozenRows = 1;
    t.meta.rowHeight = 40;
    t.data[0][0] = T(QStringLiteral("x|y"));
    // This is a backslash and an n, not a line break. The writer doubles the backslash so that the
    // reader does not take the pair for an escaped break. The pipe in the cell before needs no
    // escape, because a value runs to the end of its line.
    t.data[0][1] = T(QStringLiteral("\\n"));
    t.data[0][2] = SheetCellVal::formula(QStringLiteral("=A1+1"));
    // A whole number in a cell is written with a decimal part, 2.0, while the widths above are
    // written without one, 100.
    t.data[1][0] = N(2);
    t.data[1][1] = N(-std::numeric_limits<double>::infinity());
    t.data[1][2] = SheetCellVal::styled(N(std::nan("")), SheetCellStyle{SheetCellAlign::left, {}, {}});
    t.archive = QList<SheetRow>{SheetRow{SheetCellVal(), N(0.5), SheetCellVal()}};
    d.activeTabIdx = 0;

    const QStringList lines = sheetToText(d).split(QLatin1Char('\n'));
    const QStringList expected{
        QStringLiteral("TAB:0|id-1|a\\|b\\\\c\\nd"),
        QStringLiteral("META:cols=3|colW=100,87.5,1e-05|frozenRows=1|rowHeight=40"),
        QStringLiteral("R:0|C:0|T:x|y"),
        QStringLiteral("R:0|C:1|T:\\\\n"),
        QStringLiteral("R:0|C:2|F:=A1+1"),
        QStringLiteral("R:1|C:0|N:2.0"),
        QStringLiteral("R:1|C:1|N:-inf"),
        QStringLiteral("ROWS:2"),
        QStringLiteral("ARCHIVE_START"),
        QStringLiteral("R:0|C:1|N:0.5"),
        QStringLiteral("AROWS:1"),
        QStringLiteral("ACTIVETAB:0"),
    };
    EXPECT_EQ(lines, expected) << "a styled cell holding not-a-number has no JSON form and no line";

    SheetData multi = d;
    multi.tabs[0].data[0][2] = SheetCellVal::formula(QStringLiteral("=A1+\n1"));
    // Index 4 is the third cell line, after the header, the settings and two cells.
    const QString line = sheetToText(multi).split(QLatin1Char('\n'))[4];
    ASSERT_TRUE(line.startsWith(QStringLiteral("R:0|C:2|J:")));
    // The prefix "R:0|C:2|J:" is ten characters long, and the base64 starts after it. In the raw
    // literal the break is JSON's own two-character escape.
    EXPECT_EQ(QByteArray::fromBase64(line.mid(10).toLatin1()), QByteArrayLiteral(R"({"f":"=A1+\n1"})"));
    EXPECT_EQ(read(sheetToText(multi)).tabs[0].data[0][2], multi.tabs[0].data[0][2]);
}

// What the text cannot hold comes back changed, and the diff then refuses to speak for it.
TEST(SheetTextForm, WhatDoesNotComeBack)
{
    // The sheet each case starts from. It has to survive the text form itself, so that a refused
    // diff can only come from the change.
    const SheetData plain = [] {
        SheetData d = SheetData::makeDefault(2, 2);
        d.tabs[0].data[0][0] = N(1);
        return d;
    }();
    const struct {
        const char* what;
        std::function<void(SheetData&)> change;
        std::function<void(SheetData&)> readBack;
    } cases[] = {
        {"default column settings", [](SheetData& d) { d.tabs[0].meta.defaultColCfg = cfgOf(SheetColType::number); },
         [](SheetData& d) { d.tabs[0].meta.defaultColCfg.reset(); }},
        {"empty archive", [](SheetData& d) { d.tabs[0].archive = QList<SheetRow>(); },
         [](SheetData& d) { d.tabs[0].archive.reset(); }},
        {"frozen 0", [](SheetData& d) { d.tabs[0].meta.frozenRows = 0; d.tabs[0].meta.frozenCols = -2; },
         [](SheetData& d) { d.tabs[0].meta.frozenRows.reset(); d.tabs[0].meta.frozenCols.reset(); }},
        {"short widths", [](SheetData& d) { d.tabs[0].meta.colW = {50}; },
         [](SheetData& d) { d.tabs[0].meta.colW = {50, 100}; }},
        {"ragged rows", [](SheetData& d) { d.tabs[0].data[1] = SheetRow{N(2)}; d.tabs[0].data[0].append(N(9)); },
         [](SheetData& d) { d.tabs[0].data[1] = SheetRow{N(2), SheetCellVal()}; d.tabs[0].data[0].removeLast(); }},
        {"no rows", [](SheetData& d) { d.tabs[0].data.clear(); },
         [](SheetData& d) { d.tabs[0].data = {SheetRow(2)}; }},
        {"active index", [](SheetData& d) { d.activeTabIdx = 3; }, [](SheetData& d) { d.activeTabIdx = 0; }},
    };
    // readBack is applied on top of change and describes what the reader returns. For ragged rows,
    // a short row is filled with an empty cell and the 9 beyond the second column is dropped. The
    // diff is asked for in both directions, because one sheet the text cannot hold is enough to
    // refuse it, whether it is the old or the new one.
    for (const auto& c : cases) {
        SheetData changed = plain;
        c.change(changed);
        SheetData expected = changed;
        c.readBack(expected);
        EXPECT_EQ(read(sheetToText(changed)), expected) << c.what;
        EXPECT_FALSE(sheetTextDiff(plain, changed)) << c.what;
        EXPECT_FALSE(sheetTextDiff(changed, plain)) << c.what;
    }

    // Not-a-number is unequal to itself, so this case cannot use the comparison in the table. A
    // plain cell does have a line for it, unlike a styled one.
    SheetData nan = plain;
    nan.tabs[0].data[1][1] = N(std::nan(""));
    const SheetData back = read(sheetToText(nan));
    EXPECT_TRUE(std::isnan(back.tabs[0].data[1][1].num()));
    EXPECT_FALSE(sheetTextDiff(plain, nan));
}

TEST(SheetTextForm, ForgivingReader)
{
    const QString tab = QStringLiteral("TAB:0|t1|One\nMETA:cols=2|colW=10,20\n");

    // Merge leftovers: markers are ignored, both sides are read, the later line wins.
    SheetData d = read(tab + QStringLiteral("<<<<<<< LOCAL\nR:0|C:0|T:mine\n=======\nR:0|C:0|T:theirs\n>>>>>>> REMOTE\n"
                                            "META:cols=oops|colW=a,5,,7\nROWS:3\nROWS:x\nACTIVETAB:0"));
    ASSERT_EQ(d.tabs.size(), 1);
    EXPECT_EQ(d.tabs[0].data[0][0], T(QStringLiteral("theirs")));
    EXPECT_EQ(d.tabs[0].meta.cols, 2) << "an unreadable count leaves the earlier one";
    // The later width list replaces 10 and 20 as a whole, and its unreadable and blank entries are
    // dropped instead of holding a place.
    EXPECT_EQ(d.tabs[0].meta.colW, (QList<double>{5, 7}));
    // The unreadable second count leaves the 3 standing, though only row 0 has a cell.
    EXPECT_EQ(d.tabs[0].data.size(), 3);

    // Two headers with nothing between them: the first is a default tab.
    d = read(QStringLiteral("TAB:0|a|A\nTAB:1|b|B\nR:0|C:1|N:1\nACTIVETAB:5"));
    ASSERT_EQ(d.tabs.size(), 2);
    // Without a settings line a tab gets three columns of width 100 and one blank row.
    EXPECT_EQ(d.tabs[0].meta.cols, 3);
    EXPECT_EQ(d.tabs[0].meta.colW, (QList<double>{100, 100, 100}));
    EXPECT_EQ(d.tabs[0].data, QList<SheetRow>{SheetRow(3)});
    EXPECT_FALSE(d.tabs[0].archive);
    EXPECT_EQ(d.tabs[1].data[0][1], N(1));
    // Index 5 is past the two tabs and becomes 0, while the next check shows that -1 is kept as
    // read.
    EXPECT_EQ(d.activeTabIdx, 0);
    EXPECT_EQ(read(QStringLiteral("TAB:0|a|A\nTAB:1|b|B\nACTIVETAB:-1")).activeTabIdx, -1);

    // Lines before the first header count toward it; a header with too few fields opens nothing.
    d = read(QStringLiteral("R:0|C:0|T:early\nTAB:x|only-id\nR:1|C:0|T:later\nTAB:0|id\\|1|n\\\\m|extra\nROWS:1"));
    ASSERT_EQ(d.tabs.size(), 1);
    EXPECT_EQ(d.tabs[0].id, QStringLiteral("id|1"));
    EXPECT_EQ(d.tabs[0].name, QStringLiteral("n\\m"));
    EXPECT_EQ(d.tabs[0].data[0][0], T(QStringLiteral("early")));
    // The short header did not open a tab, so this cell joins the early one. ROWS:1 does not cut
    // it off either: a count lower than the rows already read removes nothing.
    EXPECT_EQ(d.tabs[0].data[1][0], T(QStringLiteral("later")));

    // Damaged cell lines are dropped; a value may hold pipes.
    d = read(tab + QStringLiteral("R:0|C:0\nR:x|C:0|T:a\nR:0|C:1|Q:z\nR:0|C:1|N:1,5\nR:0|C:1|J:!!\nR:1|C:1|T:a|b|c"));
    // Each line for row 0 fails in its own way: no value, a row that is not a number, an unknown
    // kind letter, a comma in a number, and a damaged JSON form. The row itself exists because row
    // 1 was read.
    EXPECT_EQ(d.tabs[0].data[0], SheetRow(2));
    EXPECT_EQ(d.tabs[0].data[1][1], T(QStringLiteral("a|b|c")));
}

TEST(SheetTextForm, SingleTabFormWithoutAHeader)
{
    for (const QString& text : {QString(), QStringLiteral("junk"), QStringLiteral("META:cols=2|autoDate=Beyk=\nR:0|C:1|T:x\n"
                                                                                  "ARCHIVE_START\nR:2|C:0|N:3\nROWS:4")}) {
        const SheetData d = read(text);
        ASSERT_EQ(d.tabs.size(), 1);
        EXPECT_EQ(d.tabs[0].name, QStringLiteral("Sheet 1"));
        // The text holds no id, so the reader makes one up, and only its length can be checked.
        EXPECT_EQ(d.tabs[0].id.size(), 36);
        EXPECT_FALSE(d.tabs[0].archive);
        EXPECT_FALSE(d.tabs[0].meta.autoDate);
        EXPECT_EQ(d.activeTabIdx, 0);
    }
    const SheetData d = read(QStringLiteral("META:cols=2\nR:0|C:1|T:x\nARCHIVE_START\nR:2|C:0|N:3\nROWS:4"));
    // ROWS:4 sets the size, one more than the highest cell row, 2, would need.
    EXPECT_EQ(d.tabs[0].data.size(), 4);
    EXPECT_EQ(d.tabs[0].data[2][0], N(3)) << "no archive in this form: every cell is data";
    EXPECT_EQ(read(QString()).tabs[0].data, QList<SheetRow>{SheetRow(3)});
}

// Counts and indices in a text decide nothing about how much is built: a tab never leaves the
// limits of a tab, and the sizes it shows are held to their ranges.
TEST(SheetTextForm, ReaderHoldsTheLimits)
{
    // The largest signed 64-bit number stands in for a count and for an index, where adding 1 to
    // get a size would overflow. Cells 499 and 49 are the last allowed, and 500, 50 and -1 lie
    // just outside.
    const SheetData d = read(QStringLiteral(
        "TAB:0|a|A\nMETA:cols=9223372036854775807|rowHeight=1|fontSize=99999999999\n"
        "R:9223372036854775807|C:0|T:far\nR:499|C:49|T:last\nR:500|C:0|T:past\nR:0|C:50|T:past\nR:-1|C:0|T:neg\n"
        "ROWS:9223372036854775807\nARCHIVE_START\nR:999999|C:0|T:old\nAROWS:9223372036854775807\n"
        "TAB:1|b|B\nMETA:cols=-4|rowHeight=99999|fontSize=-3\nR:0|C:0|T:x\nR:0|C:1|T:y"));
    ASSERT_EQ(d.tabs.size(), 2);
    const SheetTab& a = d.tabs[0];
    EXPECT_EQ(a.meta.cols, SheetData::maxCols);
    EXPECT_EQ(a.data.size(), SheetData::maxRows);
    EXPECT_EQ(a.data[499][49], T(QStringLiteral("last")));
    EXPECT_EQ(a.archive->size(), sheetTextMaxArchiveRows);
    EXPECT_TRUE(SheetTab::isWithinLimits(a));
    EXPECT_EQ(a.meta.rowHeight, SheetMeta::minRowHeight);
    EXPECT_EQ(a.meta.fontSize, SheetMeta::maxFontSize);

    const SheetTab& b = d.tabs[1];
    EXPECT_EQ(b.meta.cols, 1);
    // A count of -4 is raised to one column, so the cell in column 1 falls outside and is dropped.
    EXPECT_EQ(b.data, QList<SheetRow>{SheetRow{T(QStringLiteral("x"))}});
    EXPECT_EQ(b.meta.rowHeight, SheetMeta::maxRowHeight);
    EXPECT_EQ(b.meta.fontSize, SheetMeta::minFontSize);
}

// ---- JSON pieces ------------------------------------------------------------------------------

TEST(SheetJSONParts, PiecesReadAndWriteAsInsideABody)
{
    const SheetCellVal cells[] = {
        SheetCellVal(), T(QStringLiteral("\"q\" \\ \n")), N(-2.5), SheetCellVal::formula(QStringLiteral("=1")),
        SheetCellVal::styled(N(1), SheetCellStyle{SheetCellAlign::center, QStringLiteral("#000000"), {}}),
        SheetCellVal::merge(T(QStringLiteral("wide")), SheetData::maxCols, SheetData::maxRows),
        SheetCellVal::merge(SheetCellVal(), 2, 3, SheetCellStyle{{}, {}, QStringLiteral("#FFFFFF")}),
    };
    for (const SheetCellVal& c : cells) {
        const auto json = SheetJSONParts::cellJSON(c);
        ASSERT_TRUE(json);
        EXPECT_EQ(SheetJSONParts::cellFromJSON(*json), c) << json->constData();
        // In a sheet of one cell, the data array of the body holds just this piece between its
        // brackets, so the bytes must match exactly.
        SheetData d = SheetData::makeDefault(1, 1);
        d.tabs[0].data[0][0] = c;
        EXPECT_TRUE(SheetData::toJSONBytes(d)->contains(QByteArray("\"data\":[[") + *json + "]]")) << json->constData();
    }
    // JSON has no way to write an infinity, so there is no piece at all.
    EXPECT_FALSE(SheetJSONParts::cellJSON(SheetCellVal::styled(N(INFINITY), SheetCellStyle{SheetCellAlign::left, {}, {}})));

    // Exactly one value of the piece's shape, nothing that reaches out of its place.
    const QByteArray refused[] = {"", "1]],\"id\":\"x\",\"meta\":{\"cols\":1,\"colW\":[]},\"name\":\"\"},{\"data\":[[2",
                                  "1,2", "{\"v\":1,\"cs\":51,\"rs\":1}", "{\"v\":{\"v\":1,\"align\":\"left\"},\"align\":\"left\"}"};
    // The second text shows why a piece must be read strictly: set between the brackets of a data
    // array, it would close them and open another tab. The others are an empty text, two values, a
    // span of 51 columns where 50 is the limit, and a style inside a style.
    for (const QByteArray& json : refused) EXPECT_FALSE(SheetJSONParts::cellFromJSON(json)) << json.constData();

    const SheetAutoDate date{2, false, 3, QStringLiteral("2024-01-01")};
    EXPECT_EQ(SheetJSONParts::autoDateFromJSON(*SheetJSONParts::autoDateJSON(date)), date);
    const SheetAutoArchive archive{1, SheetAutoArchiveCondType::olderThanMonths, QStringLiteral("2")};
    EXPECT_EQ(SheetJSONParts::autoArchiveFromJSON(*SheetJSONParts::autoArchiveJSON(archive)), archive);
    const QMap<QString, SheetColCfg> cfg{{QStringLiteral("B"), cfgOf(SheetColType::date)}};
    EXPECT_EQ(SheetJSONParts::colCfgFromJSON(*SheetJSONParts::colCfgJSON(cfg)), cfg);
    // One unknown type refuses the whole map; the entry is not just skipped.
    EXPECT_FALSE(SheetJSONParts::colCfgFromJSON(R"({"B":{"type":"nope"}})"));
    EXPECT_FALSE(SheetJSONParts::autoArchiveFromJSON(R"({"col":1})"));
    EXPECT_FALSE(SheetJSONParts::autoDateFromJSON(R"({"col":1},"x":{)"));
}

// A negative zero keeps its sign through the text form, on a number line as well as inside the
// JSON of a styled or merged cell, so a merged sheet still shows "-0" where it did.
TEST(SheetJSONParts, NegativeZeroKeepsItsSign)
{
    const SheetCellVal cells[] = {N(-0.0), SheetCellVal::styled(N(-0.0), SheetCellStyle{SheetCellAlign::left, {}, {}}),
                                  SheetCellVal::merge(N(-0.0), 1, 1)};
    SheetData d = SheetData::makeDefault(1, 3);
    for (int c = 0; c < 3; ++c) {
        d.tabs[0].data[0][c] = cells[c];
        const auto piece = SheetJSONParts::cellFromJSON(*SheetJSONParts::cellJSON(cells[c]));
        ASSERT_TRUE(piece) << c;
        // -0.0 == 0.0 is true, so an equality check would miss a lost sign.
        EXPECT_TRUE(std::signbit(piece->inner().num())) << c;
    }
    const SheetData back = read(sheetToText(d));
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(back.tabs[0].data[0][c].kind(), cells[c].kind()) << c;
        EXPECT_EQ(back.tabs[0].data[0][c].rawText(), QStringLiteral("-0")) << c;
    }
}

// ---- Diff and merge ---------------------------------------------------------------------------

TEST(SheetTextDiff, DiffReplaysOnTheOldText)
{
    Gen g(77);
    const SheetData s = g.sheet();
    EXPECT_FALSE(sheetTextDiff(s, s));
    for (quint32 seed = 1; seed <= 100; ++seed) {
        Gen e(seed);
        const SheetData a = e.sheet();
        SheetData b = withChangedValues(a, e, 3, QStringLiteral("new"));
        if (e.chance(50)) b.tabs.append(e.tab());
        if (e.chance(50)) b.tabs[0].data.removeLast();
        // A tab without rows cannot be held by the text, and the diff would be refused, so a tab
        // that lost its only row gets a blank one.
        if (b.tabs[0].data.isEmpty()) b.tabs[0].data.append(SheetRow(b.tabs[0].meta.cols));
        const auto diff = sheetTextDiff(a, b);
        // The changes may all have hit empty cells, and equal sheets have no diff.
        if (a == b) {
            EXPECT_FALSE(diff);
            continue;
        }
        ASSERT_TRUE(diff) << seed;
        EXPECT_EQ(LineDiff::applyPatch(*diff, sheetToText(a)), sheetToText(b)) << seed;
    }
}

// Uses the line merge of the three texts as an independent answer to compare the sheet merge with.
// That works because the edits only replace values, so the lines of all three texts stay aligned.
TEST(SheetTextDiff, ThreeWayMergeAgreesWithTheLineMerge)
{
    int clean = 0;
    for (quint32 seed = 1; seed <= 200; ++seed) {
        Gen g(seed);
        const SheetData base = g.sheet();
        const SheetData local = withChangedValues(base, g, 2, QStringLiteral("L"));
        const SheetData remote = withChangedValues(base, g, 2, QStringLiteral("R"));
        if (rewritesARow(base, local) || rewritesARow(base, remote)) continue;
        const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
        const LineDiff::MergeResult lines = LineDiff::merge3(sheetToText(base), sheetToText(local), sheetToText(remote));
        EXPECT_EQ(m.conflict, lines.conflict) << seed;
        EXPECT_FALSE(m.keptRemote) << seed;
        EXPECT_EQ(m.sheet, read(lines.text)) << seed;

        // Wherever the two sides changed different cells, the merge holds both.
        for (int t = 0; t < base.tabs.size(); ++t) {
            for (int r = 0; r < base.tabs[t].data.size(); ++r) {
                for (int c = 0; c < base.tabs[t].meta.cols; ++c) {
                    const SheetCellVal b = base.tabs[t].data[r][c];
                    const SheetCellVal l = local.tabs[t].data[r][c];
                    const SheetCellVal rr = remote.tabs[t].data[r][c];
                    const SheetCellVal got = m.sheet.tabs[t].data[r][c];
                    // This branch also covers a cell that neither side changed, where remote still
                    // equals base.
                    if (l == b) EXPECT_EQ(got, rr) << seed;
                    else if (rr == b) EXPECT_EQ(got, l) << seed;
                    else EXPECT_EQ(got, rr) << "both changed: the remote side prevails " << seed;
                }
            }
        }
        if (!m.conflict) ++clean;
    }
    // Guards the test itself: if nearly all of the 200 seeds were skipped or ended in conflict,
    // the checks above would say little about merges without one.
    EXPECT_GT(clean, 50);
}

TEST(SheetTextDiff, MergeCases)
{
    SheetData base = SheetData::makeDefault(3, 3);
    base.tabs[0].data[0][0] = N(1);
    base.tabs[0].data[1][1] = N(2);

    const SheetMergeResult same = sheetThreeWayMerge(base, base, base);
    EXPECT_EQ(same.sheet, base);
    EXPECT_FALSE(same.conflict);

    SheetData local = base;
    local.tabs[0].data[0][0] = N(10);
    SheetData remote = base;
    remote.tabs[0].data[0][0] = N(30);
    // Base holds 1, the user 10 and the other side 30 in the same cell. The remote value is kept
    // and the conflict reported, yet keptRemote stays false, as it marks only a merge given up as
    // a whole.
    const SheetMergeResult both = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(both.sheet.tabs[0].data[0][0], N(30));
    EXPECT_TRUE(both.conflict);
    EXPECT_FALSE(both.keptRemote);

    // The settings for new columns are not in the text; they merge on their own.
    const std::optional<SheetColCfg> none;
    const std::optional<SheetColCfg> num = cfgOf(SheetColType::number);
    const std::optional<SheetColCfg> box = cfgOf(SheetColType::checkbox);
    const struct {
        std::optional<SheetColCfg> b, l, r, merged;
        bool conflict;
    } cfgCases[] = {
        {none, num, none, num, false}, {none, none, num, num, false}, {none, num, num, num, false},
        {none, num, box, box, true},   {num, num, box, box, false},   {num, none, num, none, false},
    };
    // Each row lists base, local, remote and the expected result. Only different changes on both
    // sides conflict: the same change twice does not, and a removal by one side stands. The sheets
    // are otherwise equal, so any conflict comes from this setting.
    for (const auto& c : cfgCases) {
        SheetData b = base, l = base, r = base;
        b.tabs[0].meta.defaultColCfg = c.b;
        l.tabs[0].meta.defaultColCfg = c.l;
        r.tabs[0].meta.defaultColCfg = c.r;
        const SheetMergeResult m = sheetThreeWayMerge(b, l, r);
        EXPECT_EQ(m.sheet.tabs[0].meta.defaultColCfg, c.merged);
        EXPECT_EQ(m.conflict, c.conflict);
        // Changed on both sides, the user's settings wait to be taken back, as any setting's do.
        if (c.conflict) {
            ASSERT_EQ(m.localBack.size(), 1);
            EXPECT_EQ(m.localBack[0].meta.defaultColCfg, c.l);
        }
    }
}

// Two edits that are each within the limits can break them together; such a merge is never
// given out: the remote version is, untouched.
TEST(SheetTextDiff, MergeBreakingTheLimitsKeepsTheRemoteVersion)
{
    const SheetData base = SheetData::makeDefault(4, 4);
    SheetData local = base;
    // Covers rows and columns 0 to 1. The remote range covers 1 to 3, so each fits the 4 by 4 tab
    // alone, but together they overlap at (1,1).
    local.tabs[0].data[0][0] = SheetCellVal::merge(T(QStringLiteral("l")), 2, 2);
    SheetData remote = base;
    remote.tabs[0].data[1][1] = SheetCellVal::merge(T(QStringLiteral("r")), 3, 3);
    ASSERT_TRUE(SheetTab::isWithinLimits(local.tabs[0]));
    ASSERT_TRUE(SheetTab::isWithinLimits(remote.tabs[0]));
    // Confirms that merging the lines really would break the limits; otherwise the checks below
    // would not reach the fallback.
    ASSERT_FALSE(SheetTab::isWithinLimits(read(LineDiff::merge3(sheetToText(base), sheetToText(local),
                                                                 sheetToText(remote)).text).tabs[0]));

    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    EXPECT_EQ(m.sheet, remote);
    EXPECT_TRUE(m.conflict);
    EXPECT_TRUE(m.keptRemote);
    // What an undo gives back: the user's tab.
    EXPECT_EQ(m.localBack, QList<SheetTab>{local.tabs[0]});

    // The merge works on the sheets, not on their text form: an archive longer than the text
    // form holds merges like any other.
    SheetData archived = base;
    // One row more than the reader builds from a text, so a merge that went through the text would
    // lose that row.
    archived.tabs[0].archive = QList<SheetRow>(sheetTextMaxArchiveRows + 1, SheetRow(4));
    SheetData changed = base;
    changed.tabs[0].data[3][3] = N(1);
    const SheetMergeResult big = sheetThreeWayMerge(base, archived, changed);
    EXPECT_FALSE(big.keptRemote);
    EXPECT_FALSE(big.conflict);
    EXPECT_EQ(big.sheet.tabs[0].archive, archived.tabs[0].archive);
    EXPECT_EQ(big.sheet.tabs[0].data[3][3], N(1));
}
