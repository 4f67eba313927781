/*
 * Checks spreadsheet formulas from reference parsing and tokenizing up to whole-tab evaluation
 * with its limits. Most evaluation tests follow one path: typed text goes through tabOf into a
 * SheetData, a FormulaSheetSnapshot of it goes to evaluateSheet, and the resulting map is read
 * back by cell. eval1 shortens that path to a single formula in A1. Tests of evaluation order,
 * charging and cancellation call evaluateSheet directly, because they need its callbacks or its
 * cancel flag. Each test builds its own sheet, so they share no state and can run in any order.
 */
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using FormulaEngine::Result;
using FormulaEngine::Results;

namespace {

// A tab of `rows` x `cols` built from (address, typed text) pairs, read as a user would type them.
SheetData tabOf(int rows, int cols, std::initializer_list<std::pair<const char*, QString>> cells)
{
    // Cells not named in the list stay as makeDefault leaves them, which is how the tests below
    // obtain empty cells.
    SheetData d = SheetData::makeDefault(rows, cols);
    for (const auto& [addr, text] : cells) {
        const auto ref = FormulaEngine::parseCellRef(QString::fromLatin1(addr));
        EXPECT_TRUE(ref) << addr;
        // A mistyped address fails the test through the expectation above but is then skipped, so
        // the helper never dereferences an empty optional.
        if (ref) d.setCell(ref->row, ref->col, SheetCellVal::parse(text));
    }
    return d;
}

// The empty second argument means no start callback. Tests of the limits pass small values here;
// the others rely on the engine's defaults.
Results evaluate(const SheetData& d, qint64 perFormula = FormulaEngine::defaultPerFormulaLimit,
                 qint64 perEvaluation = FormulaEngine::defaultPerEvaluationLimit)
{
    return FormulaEngine::evaluateSheet(FormulaSheetSnapshot(d), {}, perFormula, perEvaluation);
}

CellRef at(const char* addr)
{
    // The address must be valid, since the optional is dereferenced without a check.
    return *FormulaEngine::parseCellRef(QString::fromLatin1(addr));
}

// Evaluates one formula in A1 of a 10 x 5 tab whose other cells are given.
Result eval1(const QString& formula, std::initializer_list<std::pair<const char*, QString>> others = {})
{
    // A1 is written after the other cells, so an A1 entry in the list would be replaced by the
    // formula. The tab covers A1 to E10; a reference beyond that, such as A11, points outside it.
    SheetData d = tabOf(10, 5, others);
    d.setCell(0, 0, SheetCellVal::formula(formula));
    return evaluate(d).value(CellRef{0, 0});
}

Result num(double d) { return Result::number(d); }
Result err(const QString& code) { return Result::error(code); }

}  // namespace

TEST(FormulaRefs, ColumnLettersAndIndexes)
{
    // Letters count as digits from 1 to 26 with no zero, and the index is one less than the total:
    // AX is 1*26 + 24 - 1 = 49, ZZ is 26*26 + 26 - 1 = 701. The pairs around 25/26 and 701/702 are
    // where a letter is added.
    const struct {
        int index;
        const char* letters;
    } cases[] = {{0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {49, "AX"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormulaEngine::colLetters(c.index), QString::fromLatin1(c.letters));
        EXPECT_EQ(FormulaEngine::colIndex(QString::fromLatin1(c.letters)), c.index);
    }
    // Input outside the domain gives an empty string one way and -1 the other, while a lower-case
    // letter is accepted.
    EXPECT_EQ(FormulaEngine::colLetters(-1), QString());
    EXPECT_EQ(FormulaEngine::colIndex(u"a"), 0);
    EXPECT_EQ(FormulaEngine::colIndex(u""), -1);
    EXPECT_EQ(FormulaEngine::colIndex(u"1"), -1);
}

TEST(FormulaRefs, ParseCellRef)
{
    // AX500 is the last address accepted: column AY and row 501 are both refused. Outer white
    // space is trimmed but a space inside is not. Leading zeros and a plus sign before the row are
    // tolerated. The two very long entries must be refused rather than wrap round to a small index
    // that looks valid.
    const struct {
        const char* text;
        std::optional<CellRef> ref;
    } cases[] = {
        {"a1", CellRef{0, 0}},    {" A1\t", CellRef{0, 0}}, {"B12", CellRef{11, 1}}, {"AX500", CellRef{499, 49}},
        {"A007", CellRef{6, 0}},  {"A+5", CellRef{4, 0}},   {"AY1", std::nullopt},    {"A0", std::nullopt},
        {"A501", std::nullopt},   {"A 1", std::nullopt},    {"1A", std::nullopt},     {"", std::nullopt},
        {"A", std::nullopt},      {"ÄA1", std::nullopt},    {"A-1", std::nullopt},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", std::nullopt},   {"A99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FormulaEngine::parseCellRef(QString::fromUtf8(c.text)), c.ref) << c.text;
}

// The highlight set is built from the text alone, without a sheet. For the oversized case the
// ranges add up to 24,500 + 24,500 + 24,000 + 23,500 + 23,000 = 119,500 cells. Repeated ranges
// therefore count each time, although a set would hold their cells once, and the outcome is an
// empty set rather than a partial one.
TEST(FormulaRefs, ReferencedCells)
{
    EXPECT_EQ(FormulaEngine::referencedCells(QStringLiteral("=A1+B2")), (QSet<CellRef>{at("A1"), at("B2")}));
    EXPECT_EQ(FormulaEngine::referencedCells(QStringLiteral("=SUM(A1:B2)")),
              (QSet<CellRef>{at("A1"), at("A2"), at("B1"), at("B2")}));
    // The corners may come in either order and with spaces around the colon.
    EXPECT_EQ(FormulaEngine::referencedCells(QStringLiteral("=SUM(B2 : A1)+C3")),
              (QSet<CellRef>{at("A1"), at("A2"), at("B1"), at("B2"), at("C3")}));
    // XA lies past the last column, so this is no reference, and the A1 at its end must not be
    // picked out as one.
    EXPECT_TRUE(FormulaEngine::referencedCells(QStringLiteral("=XA1")).isEmpty());
    // five full-table ranges are more than 100,000 cells: nothing is highlighted
    EXPECT_TRUE(FormulaEngine::referencedCells(QStringLiteral("=SUM(A1:AW500,A1:AW500,B1:AW500,C1:AW500,D1:AW500)")).isEmpty());
    EXPECT_TRUE(FormulaEngine::referencedCells(QLatin1Char('=') + QString(2000, QLatin1Char('1'))).isEmpty());
}

TEST(FormulaEval, ArithmeticPrecedenceAndParse)
{
    // Chains group from the left: 10-4-3 is 3, not 9, and 24/4/2 is 3, not 12. A leading minus is
    // accepted, even doubled, but a leading plus is not. Full-width brackets work while a
    // full-width digit does not. A body of nothing but white space has its own error, distinct
    // from a parse error, and the equals sign itself may be missing.
    const struct {
        const char* f;
        Result r;
    } cases[] = {
        {"=1+2*3", num(7)},      {"=(1+2)*3", num(9)},     {"=2*-3", num(-6)},      {"=--5", num(5)},
        {"=-(-5)", num(5)},      {"=10-4-3", num(3)},      {"=24/4/2", num(3)},     {"=.5+5.", num(5.5)},
        {"=（1+2）", num(3)},     {"= 1 + 2 ", num(3)},     {"=+5", err(FormulaEngine::errParse)},
        {"=1 2", err(FormulaEngine::errParse)},            {"=(1", err(FormulaEngine::errParse)},
        {"=1)", err(FormulaEngine::errParse)},             {"=1.2.3", err(FormulaEngine::errParse)},
        {"=1e3", err(FormulaEngine::errParse)},            {"=A0", err(FormulaEngine::errParse)},
        {"=AY1", err(FormulaEngine::errParse)},            {"=A501", err(FormulaEngine::errParse)},
        {"=1/0", err(FormulaEngine::errDiv0)},             {"=1/(2-2)", err(FormulaEngine::errDiv0)},
        {"=1/-0", err(FormulaEngine::errDiv0)},            {"=", err(FormulaEngine::errEmpty)},
        {"=  \t", err(FormulaEngine::errEmpty)},           {"=#", err(FormulaEngine::errParse)},
        {"=１+1", err(FormulaEngine::errParse)},            {"1+1", num(2)},
    };
    for (const auto& c : cases) EXPECT_EQ(eval1(QString::fromUtf8(c.f)), c.r) << c.f;

    // Negative zero compares equal to zero, so only the sign bit can show that the minus was kept.
    const Result negZero = eval1(QStringLiteral("=-0"));
    EXPECT_TRUE(negZero.isNumber() && std::signbit(negZero.num));
}

TEST(FormulaEval, LengthLimit)
{
    // The equals sign counts towards the length: 1 + 1999 = 2000 characters pass and one more is a
    // parse error. Only the kind of result is checked, as a number of 1,999 digits is far beyond
    // the range of a double.
    const QString ok = QLatin1Char('=') + QString(1999, QLatin1Char('1'));
    EXPECT_TRUE(eval1(ok).isNumber());
    EXPECT_EQ(eval1(ok + QLatin1Char('1')), err(FormulaEngine::errParse));
}

TEST(FormulaEval, ReferencesTextAndErrors)
{
    const std::initializer_list<std::pair<const char*, QString>> cells{
        {"B1", QStringLiteral("x")}, {"B2", QStringLiteral("=1/0")}, {"B3", QStringLiteral("4")}};
    // An empty cell reads as 0, and text passes through a bare reference but is a value error in
    // arithmetic. The position of an error matters: in =1+1+B2 it appears at the last step, so
    // nothing is left over and the division error is reported, whereas =B2+1+1 has an unread +1
    // and becomes a parse error.
    const struct {
        const char* f;
        Result r;
    } cases[] = {
        {"=C1", num(0)},                       {"=B1", Result::text(QStringLiteral("x"))},
        {"=B3*2", num(8)},                     {"=b3", num(4)},
        {"=B1*2", err(FormulaEngine::errValue)}, {"=-B1", err(FormulaEngine::errValue)},
        {"=B2+1", err(FormulaEngine::errDiv0)}, {"=1+1+B2", err(FormulaEngine::errDiv0)},
        {"=B2*2", err(FormulaEngine::errDiv0)}, {"=1+B2", err(FormulaEngine::errDiv0)},
        {"=-B2", err(FormulaEngine::errDiv0)},
        // the chain stops at the error; the tokens after it are left over
        {"=B2+1+1", err(FormulaEngine::errParse)}, {"=(B2+1+1)", err(FormulaEngine::errParse)},
        {"=B1+B2", err(FormulaEngine::errDiv0)},  // errors win over text, right side read first
    };
    for (const auto& c : cases) EXPECT_EQ(eval1(QString::fromUtf8(c.f), cells), c.r) << c.f;
}

TEST(FormulaEval, Aggregates)
{
    const std::initializer_list<std::pair<const char*, QString>> cells{
        {"B1", QStringLiteral("1")}, {"B2", QStringLiteral("x")}, {"C1", QStringLiteral("-2")},
        {"C2", QStringLiteral("7")}, {"D1", QStringLiteral("=1/0")}};
    // Empty cells count as zeros and text is skipped: B1:B3 holds 1, x and nothing, so COUNT is 2,
    // AVG is 0.5 and MIN is 0. A11 lies below the ten-row tab yet still counts as an empty cell,
    // giving 10. Empty arguments are ignored, and 1e3 is a number here although plain arithmetic
    // refuses it. An aggregate must be the whole formula; anything before or after it is a parse
    // error.
    const struct {
        const char* f;
        Result r;
    } cases[] = {
        {"=SUM(B1:B3)", num(1)},         {"=COUNT(B1:B3)", num(2)},      {"=AVG(B1:B3)", num(0.5)},
        {"=MIN(B1:B3)", num(0)},         {"=MAX(C1:C2)", num(7)},        {"=AVERAGE(C1,C2)", num(2.5)},
        {"=sum(b1:c2)", num(6)},         {"=SUM(C2:B1)", num(6)},        {"=SUM()", num(0)},
        {"=MAX()", num(0)},              {"=SUM(1e3, 2)", num(1002)},    {"=SUM（B1，C2）", num(8)},
        {"=SUM(B1,,C2)", num(8)},        {"=COUNT(B2)", num(0)},          {"=SUM(B1, D1, C1)", err(FormulaEngine::errDiv0)},
        {"=SUM (B1)", err(FormulaEngine::errParse)},   {"=SUM(B1)+1", err(FormulaEngine::errParse)},
        {"=SUM(B1,foo)", err(FormulaEngine::errParse)}, {"=SUM(B1)+SUM(B2)", err(FormulaEngine::errParse)},
        {"=SUM(B1:B2:B3)", err(FormulaEngine::errParse)}, {"=COUNT(A2:A11)", num(10)},
    };
    for (const auto& c : cases) EXPECT_EQ(eval1(QString::fromUtf8(c.f), cells), c.r) << c.f;
}

TEST(FormulaEval, CircularReferences)
{
    SheetData self = tabOf(3, 3, {{"A1", QStringLiteral("=A1")}});
    EXPECT_EQ(evaluate(self).value(at("A1")), err(FormulaEngine::errCirc));

    SheetData two = tabOf(3, 3, {{"A1", QStringLiteral("=B1")}, {"B1", QStringLiteral("=A1")}});
    const Results r2 = evaluate(two);
    EXPECT_EQ(r2.value(at("A1")), err(FormulaEngine::errCirc));
    EXPECT_EQ(r2.value(at("B1")), err(FormulaEngine::errCirc));

    // a cycle of 100 formulas down column A, longer than the nesting limit
    SheetData ring = SheetData::makeDefault(100, 2);
    // Row 0 gets =A2+1 and so on; for r = 99 the remainder wraps to 0 and the formula is =A1+1,
    // which closes the ring.
    for (int r = 0; r < 100; ++r)
        ring.setCell(r, 0, SheetCellVal::formula(QStringLiteral("=A%1+1").arg((r + 1) % 100 + 1)));
    // B1 is not part of the ring but refers into it, and must report the circular error as well.
    ring.setCell(0, 1, SheetCellVal::formula(QStringLiteral("=A50")));
    const Results rr = evaluate(ring);
    ASSERT_EQ(rr.size(), 101);
    for (auto it = rr.cbegin(); it != rr.cend(); ++it)
        EXPECT_EQ(it.value(), err(FormulaEngine::errCirc)) << it.key().row << "," << it.key().col;
}

TEST(FormulaEval, LongChainsEvaluateThroughDeferral)
{
    // A1 = A2 + 1, ..., A499 = A500 + 1, A500 = 5
    SheetData d = SheetData::makeDefault(500, 1);
    for (int r = 0; r < 499; ++r) d.setCell(r, 0, SheetCellVal::formula(QStringLiteral("=A%1+1").arg(r + 2)));
    d.setCell(499, 0, SheetCellVal::number(5));
    QList<CellRef> starts;
    const Results res = FormulaEngine::evaluateSheet(
        FormulaSheetSnapshot(d), [&](const CellRef& c) { starts.append(c); }, 100'000, 20'000'000);
    // A500 holds a plain number, so it has no entry in the map.
    ASSERT_EQ(res.size(), 499);
    // Each row is one more than the row below it: r = 498 gives 6 and r = 0 gives 504.
    for (int r = 0; r < 499; ++r) EXPECT_EQ(res.value(CellRef{r, 0}), num(5 + 499 - r)) << r;
    ASSERT_FALSE(starts.isEmpty());
    EXPECT_EQ(starts.first(), (CellRef{0, 0}));
    // every deferral pushes one cell that is attempted, and every cut-short cell is attempted again
    EXPECT_GT(starts.size(), 2);
    // Cutting every 31 rows, as in the worked order below, gives 17 first attempts (A1, A32, ...
    // A497) and 16 repeats, 33 in all. The bounds leave room for another step but catch a restart
    // for every cell.
    EXPECT_LT(starts.size(), 60);

    // the worked order: a 100-long chain cuts at A32, A63 and A94
    SheetData w = SheetData::makeDefault(100, 1);
    for (int r = 0; r < 99; ++r) w.setCell(r, 0, SheetCellVal::formula(QStringLiteral("=A%1+1").arg(r + 2)));
    w.setCell(99, 0, SheetCellVal::number(5));
    QList<CellRef> order;
    const Results wr = FormulaEngine::evaluateSheet(
        FormulaSheetSnapshot(w), [&](const CellRef& c) { order.append(c); }, 100'000, 20'000'000);
    EXPECT_EQ(wr.value(at("A1")), num(104));
    // Cells wait on a stack: A1 is cut short at A32, which is cut short at A63, and so on. A94
    // reaches the number in A100 and finishes, then the waiting cells are retried in reverse, each
    // finding the result it lacked.
    EXPECT_EQ(order, (QList<CellRef>{at("A1"), at("A32"), at("A63"), at("A94"), at("A63"), at("A32"), at("A1")}));
}

TEST(FormulaEval, NestingDepth)
{
    auto nested = [](int n) { return QLatin1Char('=') + QString(n, QLatin1Char('(')) + QLatin1Char('1') + QString(n, QLatin1Char(')')); };
    // 62 nested brackets are the deepest that evaluate; one more is a depth error.
    EXPECT_EQ(eval1(nested(62)), num(1));
    EXPECT_EQ(eval1(nested(63)), err(FormulaEngine::errDepth));

    // referenced from another formula, the 62-deep cell is deferred and then evaluated on its own
    SheetData d = tabOf(3, 3, {{"A1", QStringLiteral("=B1+1")}, {"B1", nested(62)}});
    const Results r = evaluate(d);
    EXPECT_EQ(r.value(at("A1")), num(2));
    EXPECT_EQ(r.value(at("B1")), num(1));

    // Deferral cannot help here, since B1 is too deep even on its own; its error then carries over
    // into A1.
    SheetData deep = tabOf(3, 3, {{"A1", QStringLiteral("=B1+1")}, {"B1", nested(63)}});
    EXPECT_EQ(evaluate(deep).value(at("A1")), err(FormulaEngine::errDepth));

    // a top-level formula 61 brackets deep that refers to another formula defers that one
    SheetData ref = tabOf(3, 3, {{"A1", QString(QStringLiteral("=")) + QString(61, QLatin1Char('(')) + QStringLiteral("B1")
                                               + QString(61, QLatin1Char(')'))},
                                  {"B1", QStringLiteral("=2")}});
    EXPECT_EQ(evaluate(ref).value(at("A1")), num(2));
}

TEST(FormulaEval, PerFormulaBudget)
{
    // Columns A to AW are filled with ones and the formulas sit in AX, outside the summed ranges,
    // so no formula reads itself. A sum therefore equals the number of cells it read.
    SheetData d = SheetData::makeDefault(500, 50);
    for (int r = 0; r < 500; ++r) {
        for (int c = 0; c < 49; ++c) d.setCell(r, c, SheetCellVal::number(1));
    }
    // 4 x 24,500 + 2,000 = 100,000 cells exactly
    const QString exact = QStringLiteral("=SUM(A1:AW500,A1:AW500,A1:AW500,A1:AW500,A1:T100)");
    d.setCell(0, 49, SheetCellVal::formula(exact));
    // The extra A1:A1 raises the total to 100,001, one cell over the limit.
    d.setCell(1, 49, SheetCellVal::formula(QString(exact).replace(QStringLiteral("T100)"), QStringLiteral("T100,A1:A1)"))));
    d.setCell(2, 49, SheetCellVal::formula(QStringLiteral("=SUM(A1:A3)")));
    qint64 charged = 0;
    const Results r = FormulaEngine::evaluateSheet(FormulaSheetSnapshot(d), {}, 100'000, 20'000'000,
                                                   [&](qint64 n) { charged += n; });
    EXPECT_EQ(r.value(CellRef{0, 49}), num(100'000));
    EXPECT_EQ(r.value(CellRef{1, 49}), err(FormulaEngine::errLimit));
    // The count starts afresh for each formula, so the one after a refused formula still
    // evaluates.
    EXPECT_EQ(r.value(CellRef{2, 49}), num(3));
    // the refused range is not charged; earlier ranges of the refused formula are
    EXPECT_EQ(charged, 100'000 + 100'000 + 3);
}

TEST(FormulaEval, PerEvaluationBudget)
{
    SheetData d = SheetData::makeDefault(500, 50);
    for (int r = 0; r < 500; ++r) {
        for (int c = 0; c < 49; ++c) d.setCell(r, c, SheetCellVal::number(1));
    }
    d.setCell(0, 49, SheetCellVal::formula(QStringLiteral("=SUM(A1:AW500)")));
    d.setCell(1, 49, SheetCellVal::formula(QStringLiteral("=SUM(A1:AW500)")));
    d.setCell(2, 49, SheetCellVal::formula(QStringLiteral("=1+1")));
    d.setCell(3, 49, SheetCellVal::formula(QStringLiteral("=AX1")));

    const Results over = evaluate(d, 100'000, 30'000);
    EXPECT_EQ(over.value(CellRef{0, 49}), num(24'500));
    EXPECT_EQ(over.value(CellRef{1, 49}), err(FormulaEngine::errLimit));
    // Once the second sum would reach 49,000 of 30,000 cells, the whole evaluation is spent: even
    // a formula that reads no cells gets the limit error, and so does a reference to AX1, whose
    // value is already known.
    EXPECT_EQ(over.value(CellRef{2, 49}), err(FormulaEngine::errLimit));
    EXPECT_EQ(over.value(CellRef{3, 49}), err(FormulaEngine::errLimit));

    // meeting the limit exactly is allowed
    const Results exact = evaluate(d, 100'000, 49'000);
    EXPECT_EQ(exact.value(CellRef{1, 49}), num(24'500));
    EXPECT_EQ(exact.value(CellRef{2, 49}), num(2));
    // The two sums have used up the 49,000 cells, so this passes only because a single reference
    // is not charged.
    EXPECT_EQ(exact.value(CellRef{3, 49}), num(24'500));
}

TEST(FormulaEval, WholeTabRules)
{
    // The map holds formulas only; a tab without them gives an empty one.
    EXPECT_TRUE(evaluate(tabOf(3, 3, {{"A1", QStringLiteral("1")}})).isEmpty());

    // cells beyond "cols" are not part of the tab; wrapped formulas are evaluated
    SheetData d = tabOf(2, 3, {{"A1", QStringLiteral("=2")}});
    // The cell is appended to the row's data directly, which puts it in D1 while the tab still has
    // three columns.
    d.activeTab().data[0].append(SheetCellVal::formula(QStringLiteral("=3")));
    d.setCell(1, 0, SheetCellVal::styled(SheetCellVal::formula(QStringLiteral("=A1*2")), SheetCellStyle{SheetCellAlign::left, {}, {}}));
    d.setCell(1, 1, SheetCellVal::merge(SheetCellVal::formula(QStringLiteral("=A2+1")), 2, 1));
    const Results r = evaluate(d);
    // A1, A2 and B2 are counted; the appended cell is not. The style and the merge around the
    // other two do not hide their formulas.
    EXPECT_EQ(r.size(), 3);
    EXPECT_EQ(r.value(at("A2")), num(4));
    EXPECT_EQ(r.value(at("B2")), num(5));
}

TEST(FormulaEval, CancellationGivesEmptyMap)
{
    SheetData d = SheetData::makeDefault(300, 2);
    for (int r = 0; r < 300; ++r) d.setCell(r, 0, SheetCellVal::formula(QStringLiteral("=A%1+1").arg(r + 2)));
    // With a cut every 31 rows this chain needs ten first attempts before any retry, so each of
    // these stops falls while cells are still waiting.
    for (int stopAfter : {1, 2, 5, 9}) {
        std::atomic<bool> cancel{false};
        int started = 0;
        const Results r = FormulaEngine::evaluateSheet(
            FormulaSheetSnapshot(d),
            [&](const CellRef&) {
                if (++started == stopAfter) cancel.store(true);
            },
            100'000, 20'000'000, {}, &cancel);
        // A cancelled run must return nothing at all, not the results finished so far.
        EXPECT_TRUE(r.isEmpty()) << stopAfter;
    }
    std::atomic<bool> before{true};
    EXPECT_TRUE(FormulaEngine::evaluateSheet(FormulaSheetSnapshot(d), {}, 100'000, 20'000'000, {}, &before).isEmpty());

    // cancelling inside a range (a charge is reported before the cells are read)
    SheetData s = tabOf(10, 3, {{"A1", QStringLiteral("=SUM(B1:B10)")}, {"B5", QStringLiteral("=1")}});
    std::atomic<bool> mid{false};
    const Results r = FormulaEngine::evaluateSheet(FormulaSheetSnapshot(s), {}, 100'000, 20'000'000,
                                                   [&](qint64) { mid.store(true); }, &mid);
    EXPECT_TRUE(r.isEmpty());
}

TEST(FormulaEval, DirectBudgetCharges)
{
    int told = 0;
    // Ten cells are allowed per formula and fifteen in total. f, g and h stand for the counters of
    // three formulas, while the budget keeps the total itself.
    FormulaEngine::EvalBudget b(10, 15, [&](qint64 n) { told += int(n); });
    qint64 f = 0;
    EXPECT_EQ(b.charge(10, f), FormulaEngine::EvalBudget::Charge::ok);
    // An eleventh cell exceeds this formula's limit only, so the budget is not exhausted and the
    // next formula may go on.
    EXPECT_EQ(b.charge(1, f), FormulaEngine::EvalBudget::Charge::formulaLimit);
    EXPECT_FALSE(b.exhausted);
    qint64 g = 0;
    EXPECT_EQ(b.charge(5, g), FormulaEngine::EvalBudget::Charge::ok);
    // g would reach just 6 of 10, but the total would be 16 of 15. From here on every charge is
    // refused, even one of zero cells.
    EXPECT_EQ(b.charge(1, g), FormulaEngine::EvalBudget::Charge::evaluationLimit);
    EXPECT_TRUE(b.exhausted);
    qint64 h = 0;
    EXPECT_EQ(b.charge(0, h), FormulaEngine::EvalBudget::Charge::evaluationLimit);
    // Refused charges are neither reported nor added: 10 + 5 = 15.
    EXPECT_EQ(told, 15);
    EXPECT_EQ(b.evaluationCells, 15);
}

TEST(FormulaTokens, GraphemesAndRuns)
{
    using K = FormulaEngine::Token::Kind;
    auto kinds = [](const QString& body) {
        QList<K> out;
        for (const auto& t : FormulaEngine::tokenize(body)) out.append(t.kind);
        return out;
    };
    // Characters are taken as whole graphemes, so a combining mark changes the one before it.
    // Letters and digits that touch form one run, judged as a whole: A1B2 is a single invalid
    // token, not two references. Function names are not known at this level, hence SUM is invalid.
    // No-break and em spaces separate tokens like ordinary ones.
    const struct {
        const char* body;
        QList<K> kinds;
    } cases[] = {
        {"ab12", {K::cellRef}},
        {"A1B2", {K::invalid}},
        {"SUM", {K::invalid}},
        {"1.5 *\n.5", {K::number, K::op, K::number}},
        {"1.2.3", {K::invalid}},
        {".", {K::invalid}},
        {"1\u0301", {K::invalid}},          // a digit carrying a mark is no ASCII number
        {"A\u03011", {K::invalid}},         // a letter carrying a mark is no reference
        {"(\u0301", {K::invalid}},          // nor is a bracket with a mark a bracket
        {"\u00a0-\u2003A1", {K::op, K::cellRef}},
        {"١٢", {K::invalid}},
        {"#", {K::invalid}},
    };
    for (const auto& c : cases) EXPECT_EQ(kinds(QString::fromUtf8(c.body)), c.kinds) << c.body;
    // The result is the deepest level, not the number of opening brackets, which is 4 here, and
    // the unmatched closing bracket does not upset it.
    EXPECT_EQ(FormulaEngine::maxParenDepth(FormulaEngine::tokenize(QStringLiteral("(()))((1))"))), 2);
}
