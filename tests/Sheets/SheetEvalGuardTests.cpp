/*
 * Checks the guard that lists a file in the defaults store while its formulas are evaluated, so
 * that a process killed in the middle leaves the file's name for the next start to find. Beginning
 * returns a generation and raises a per-file count; ending with that generation lowers it, and the
 * name goes with the last owner. At launch the leftover list is moved from the store into process
 * memory, where it can be queried. One test kills a real child process to prove this, and the last
 * one runs the evaluator that uses the guard in the background.
 */
#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetEvaluator.h"
#include "Sheets/SheetModel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString x = QStringLiteral("x");
const QString y = QStringLiteral("y");
// EvaluateUntilKilled reads this variable by a literal of its own, so both spellings must stay the
// same. Otherwise the child would skip its test and the parent would never see its message.
const QString childIniVar = QStringLiteral("MV_SHEETS_GUARD_CHILD_INI");

QStringList listed(UserDefaults& d)
{
    // A missing key reads as an empty list here, which is why the tests check separately that the
    // key itself is gone.
    return d.stringArray(FormulaEngine::evalInProgressKey).value_or(QStringList());
}

// The guard's counts are process-wide: every test starts from a terminated state.
class SheetEvalGuard : public ::testing::Test {
protected:
    void SetUp() override { FormulaEngine::clearEvalInProgress(scope.defaults()); }
    mvtest::DefaultsScope scope;
    // Refers into scope and must stay declared after it, since members are initialised in order of
    // declaration.
    UserDefaults& d = scope.defaults();
};

// A tab whose evaluation takes a long while: many full-table sums.
SheetData heavySheet()
{
    // The numbers fill columns A to AW, and the formulas stand in the column after them, outside
    // their own range, so there is no cycle. Each of the 500 sums covers 500 * 49 = 24,500 cells,
    // about 12 million reads in one evaluation.
    SheetData s = SheetData::makeDefault(500, 50);
    for (int r = 0; r < 500; ++r) {
        for (int c = 0; c < 49; ++c) s.setCell(r, c, SheetCellVal::number(r + c));
        s.setCell(r, 49, SheetCellVal::formula(QStringLiteral("=SUM(A1:AW500)")));
    }
    return s;
}

}  // namespace

TEST_F(SheetEvalGuard, BeginAndEndKeepTheList)
{
    const quint64 g = FormulaEngine::beginEvalGuard(x, d);
    EXPECT_EQ(listed(d), QStringList{x});
    // The last end removes the key instead of storing an empty list.
    FormulaEngine::endEvalGuard(x, d, g);
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));

    // two owners of one file: listed until the last one ends
    const quint64 g1 = FormulaEngine::beginEvalGuard(x, d);
    const quint64 g2 = FormulaEngine::beginEvalGuard(x, d);
    EXPECT_EQ(listed(d), QStringList{x});
    FormulaEngine::endEvalGuard(x, d, g1);
    EXPECT_EQ(listed(d), QStringList{x});
    FormulaEngine::endEvalGuard(x, d, g2);
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));

    const quint64 gx = FormulaEngine::beginEvalGuard(x, d);
    FormulaEngine::beginEvalGuard(y, d);
    FormulaEngine::endEvalGuard(x, d, gx);
    EXPECT_EQ(listed(d), QStringList{y});
    FormulaEngine::endEvalGuard(x, d, gx);  // no matching begin: nothing
    EXPECT_EQ(listed(d), QStringList{y});
}

TEST_F(SheetEvalGuard, StaleGenerationAndLeftovers)
{
    const quint64 g = FormulaEngine::beginEvalGuard(x, d);
    // Clearing starts a new generation, so the end that follows comes from an owner that no longer
    // counts and must change nothing.
    FormulaEngine::clearEvalInProgress(d);
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));
    FormulaEngine::endEvalGuard(x, d, g);
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));
    // the counts were emptied: a new begin and end work from scratch
    const quint64 g2 = FormulaEngine::beginEvalGuard(x, d);
    FormulaEngine::endEvalGuard(x, d, g2);
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));

    // a leftover written by another owner is not added twice
    d.set(FormulaEngine::evalInProgressKey, QStringList{x});
    FormulaEngine::beginEvalGuard(x, d);
    EXPECT_EQ(listed(d), QStringList{x});
}

TEST_F(SheetEvalGuard, LaunchConsumesTheLeftoverList)
{
    d.set(FormulaEngine::evalInProgressKey, QStringList{x, y});
    // Consuming both returns the names and remembers them for wasEvalInterrupted, and it empties
    // the store so that the same interruption is not reported at a later start.
    EXPECT_EQ(FormulaEngine::consumeInterruptedEvalFileIds(d), (QSet<QString>{x, y}));
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));
    EXPECT_TRUE(FormulaEngine::wasEvalInterrupted(x));
    EXPECT_TRUE(FormulaEngine::wasEvalInterrupted(y));
    EXPECT_FALSE(FormulaEngine::wasEvalInterrupted(QStringLiteral("z")));

    d.set(FormulaEngine::evalInProgressKey, 5);  // not a list: reads as empty
    EXPECT_TRUE(FormulaEngine::consumeInterruptedEvalFileIds(d).isEmpty());
    // Each call replaces the remembered names, so x from the first call is forgotten.
    EXPECT_FALSE(FormulaEngine::wasEvalInterrupted(x));
}

// The child half of the crash test: marks the file, says so, then evaluates until killed.
TEST(SheetEvalGuardChild, EvaluateUntilKilled)
{
    const QString ini = qEnvironmentVariable("MV_SHEETS_GUARD_CHILD_INI");
    // In a normal run of the whole suite the variable is unset; without this exit the endless loop
    // below would hang it.
    if (ini.isEmpty()) GTEST_SKIP() << "runs only as the child of SheetEvalGuard.KilledEvaluationIsReportedAtNextStart";
    UserDefaults defaults(ini);
    const FormulaSheetSnapshot snap(heavySheet());
    // The file must be marked before the message is printed, because the parent kills this process
    // as soon as it reads it.
    FormulaEngine::beginEvalGuard(QStringLiteral("sheet-file-7"), defaults);
    std::fputs("EVALUATING\n", stdout);
    // Output to a pipe is buffered, so without the flush the parent could wait in vain.
    std::fflush(stdout);
    for (;;) FormulaEngine::evaluateSheet(snap, {}, 100'000'000, 1'000'000'000'000);
}

TEST_F(SheetEvalGuard, KilledEvaluationIsReportedAtNextStart)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("defaults.json"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(childIniVar, ini);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    // The child is this same test program, limited to the one test above and told through the
    // environment which defaults file to share.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SheetEvalGuardChild.EvaluateUntilKilled")});
    QByteArray out;
    ASSERT_TRUE(mvtest::runUntil(
        [&] {
            // The output arrives in pieces and is mixed with the test framework's own lines, so it
            // is collected and searched as a whole. A child that ends early stops the wait at
            // once, and the check after it prints what was read.
            out += child.readAllStandardOutput();
            return out.contains("EVALUATING") || child.state() == QProcess::NotRunning;
        },
        60'000));
    ASSERT_TRUE(out.contains("EVALUATING")) << out.constData();
    // A killed process runs no cleanup, so the guard is never ended and the name stays in the
    // file.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30'000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // the next start reads the list the dead process left behind
    UserDefaults nextRun(ini);
    EXPECT_EQ(FormulaEngine::consumeInterruptedEvalFileIds(nextRun), QSet<QString>{QStringLiteral("sheet-file-7")});
    EXPECT_TRUE(FormulaEngine::wasEvalInterrupted(QStringLiteral("sheet-file-7")));
    EXPECT_FALSE(nextRun.contains(FormulaEngine::evalInProgressKey));
}

TEST_F(SheetEvalGuard, EvaluatorPublishesOnlyTheLatestRun)
{
    SheetData sheet = SheetData::makeDefault(3, 2);
    sheet.setCell(0, 0, SheetCellVal::formula(QStringLiteral("=2*3")));
    SheetData heavy = heavySheet();

    SheetEvaluator ev;
    // The outer optional tells whether the continuation has run, the inner one whether it was
    // given results.
    std::optional<std::optional<FormulaEngine::Results>> first, second;
    auto t1 = ev.evaluate(heavy, QStringLiteral("file-1"), &d);
    // Starting a second run on the same evaluator supersedes the first, whose future still
    // completes, but without results.
    auto t2 = ev.evaluate(sheet, QStringLiteral("file-1"), &d);
    t1.then([&](std::optional<FormulaEngine::Results> r) { first = std::move(r); });
    t2.then([&](std::optional<FormulaEngine::Results> r) { second = std::move(r); });
    ASSERT_TRUE(mvtest::runUntil([&] { return first.has_value() && second.has_value(); }, 60'000));
    EXPECT_FALSE(first->has_value());  // superseded
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->value(CellRef{0, 0}), FormulaEngine::Result::number(6));
    // Both runs had marked file-1, so the superseded one must end its guard too.
    EXPECT_FALSE(d.contains(FormulaEngine::evalInProgressKey));

    std::optional<std::optional<FormulaEngine::Results>> cancelled;
    auto t3 = ev.evaluate(heavy, QString(), &d);
    // The continuation is attached after the cancel and must still be called, with no results, so
    // that a caller waiting for it is not left hanging.
    ev.cancel();
    t3.then([&](std::optional<FormulaEngine::Results> r) { cancelled = std::move(r); });
    ASSERT_TRUE(mvtest::runUntil([&] { return cancelled.has_value(); }, 60'000));
    EXPECT_FALSE(cancelled->has_value());
}
