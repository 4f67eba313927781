/*
 * Exercises LineDiff from both directions: case tables fix the exact patch text, merge text and
 * rejections, while generated texts check properties, such as a patch leading from the old text to
 * the new one and back. Table texts go through T, which turns each slash into a line feed, so
 * whole patches fit on one row. Optional results pass through orNone, which lets a table expect a
 * refusal as an ordinary string. The generators are seeded with constants, so the round number in
 * a failure message identifies the same pair of texts on the next run.
 */
#include "RevisionsTestUtil.h"

#include "Revisions/LineDiff.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>

using namespace revtest;
using Kind = LineDiff::Op::Kind;
using Type = DiffChangeType;

namespace {

// Stands for an empty optional in comparisons. It has to differ from every text a case or
// generator can yield; an empty string would not do, because an empty text is itself a valid
// result.
const QString kNone = QStringLiteral("<none>");

QString orNone(const std::optional<QString>& value)
{
    return value ? *value : kNone;
}

// Length of the longest common subsequence under exact equality, to check that the edit
// script is a shortest one.
int referenceLcsLength(const QStringList& a, const QStringList& b)
{
    // L[i][j] is the answer for the first i lines of a and the first j lines of b. The extra row
    // and column stand for an empty prefix and stay 0, so the loops can start at 1 and look back
    // without a bounds check.
    std::vector<std::vector<int>> L(size_t(a.size() + 1), std::vector<int>(size_t(b.size() + 1), 0));
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            // For a/b against b/a, L[1][2] and L[2][1] each become 1 from a match, and L[2][2]
            // takes the larger of the two, giving 1: only one line can be kept when two lines
            // swap.
            L[i][j] = a[i - 1] == b[j - 1] ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
        }
    }
    return L[a.size()][b.size()];
}

// Checks the shape that every written patch has: headers that parse, no context before the
// first or after the last change of a hunk, at most three context lines in a row.
void expectWellFormed(const QString& patch)
{
    const std::optional<QList<LineDiff::Hunk>> hunks = LineDiff::parseHunks(patch);
    // A fatal assertion returns from the function it stands in, so this helper must return void,
    // and a failure here ends only the helper while the calling test goes on.
    ASSERT_TRUE(hunks.has_value()) << patch.toStdString();
    for (const LineDiff::Hunk& hunk : *hunks) {
        // Must be fatal: first() and last() below need a list that is not empty.
        ASSERT_FALSE(hunk.ops.isEmpty());
        EXPECT_NE(hunk.ops.first().kind, Kind::equal) << patch.toStdString();
        EXPECT_NE(hunk.ops.last().kind, Kind::equal) << patch.toStdString();
        int run = 0;
        for (const LineDiff::Op& op : hunk.ops) {
            // Counts equal lines in a row and drops to 0 at each change. A run of four would mean
            // that two hunks were not split where they should have been.
            run = op.kind == Kind::equal ? run + 1 : 0;
            EXPECT_LE(run, 3) << patch.toStdString();
        }
    }
    // Even an empty last line leaves its prefix, as in the lone "+" for an added trailing line
    // feed, so the text never needs to end in a line feed.
    EXPECT_FALSE(patch.endsWith(u'\n'));
}

}  // namespace

// Pins the written format exactly. Starts are one-based, and a side with count 0 names the
// position where its lines would stand: deleting b from a/b gives +2,0, one past the kept line. An
// empty text counts as one empty line, which is why replacing it with x deletes a line.
TEST(MakePatch, CaseTable)
{
    struct Case {
        const char* name;
        QString oldText;
        QString newText;
        QString expected;
    };
    const QList<Case> cases = {
        {"single line replaced", T("x"), T("y"), T("@@ -1,1 +1,1 @@/-x/+y")},
        {"insertion before the first line", T("a"), T("b/a"), T("@@ -1,0 +1,1 @@/+b")},
        {"empty old text deletes its one empty line", QString(), T("x"), T("@@ -1,1 +1,1 @@/-/+x")},
        {"deletion at the end starts after the kept lines", T("a/b"), T("a"), T("@@ -2,1 +2,0 @@/-b")},
        {"trailing line feed added", T("a"), T("a/"), T("@@ -2,0 +2,1 @@/+")},
        {"trailing line feed removed", T("a/"), T("a"), T("@@ -2,1 +2,0 @@/-")},
        {"three unchanged lines are context of one hunk", T("a/1/2/3/b"), T("A/1/2/3/B"),
         T("@@ -1,5 +1,5 @@/-a/+A/ 1/ 2/ 3/-b/+B")},
        {"four unchanged lines split the hunks", T("a/1/2/3/4/b"), T("A/1/2/3/4/B"),
         T("@@ -1,1 +1,1 @@/-a/+A/@@ -6,1 +6,1 @@/-b/+B")},
        {"no context before or after a change", T("1/2/3/4/a/5/6/7/8"), T("1/2/3/4/A/5/6/7/8"),
         T("@@ -5,1 +5,1 @@/-a/+A")},
        {"starts count lines shifted by earlier hunks", T("a/1/2/3/4/b"), T("1/2/3/4/B/c"),
         T("@@ -1,1 +1,0 @@/-a/@@ -6,1 +5,2 @@/-b/+B/+c")},
        {"swap: deletions before insertions", T("a/b"), T("b/a"), T("@@ -1,2 +1,2 @@/-a/ b/+a")},
        {"carriage return is part of the line", QStringLiteral("a\r\nb"), QStringLiteral("a\nb"),
         QStringLiteral("@@ -1,1 +1,1 @@\n-a\r\n+a")},
        // Patches are replayed byte for byte: a change of spelling alone must travel.
        {"normalisation-only change", QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("cafe\xcc\x81"),
         QString::fromUtf8("@@ -1,1 +1,1 @@\n-caf\xc3\xa9\n+cafe\xcc\x81")},
        {"equal texts", T("a/b"), T("a/b"), kNone},
        {"two empty texts", QString(), QString(), kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orNone(LineDiff::makePatch(c.oldText, c.newText)), c.expected);
    }
}

// Covers the point where the search for a shortest script gives up. The patch must then still be
// valid: it deletes the whole old text and inserts the whole new one.
TEST(MakePatch, EditSearchBoundGivesOneWholeBodyHunk)
{
    QStringList oldLines;
    QStringList newLines;
    // The two texts share no line, so a shortest script would need 40,000 edits, 20,000 deletions
    // and 20,000 insertions.
    for (int i = 0; i < 20'000; ++i) {
        oldLines.append(QStringLiteral("old %1").arg(i));
        newLines.append(QStringLiteral("new %1").arg(i));
    }
    const QString oldText = oldLines.join(u'\n');
    const QString newText = newLines.join(u'\n');
    const std::optional<QString> patch = LineDiff::makePatch(oldText, newText);
    ASSERT_TRUE(patch);
    const QStringList patchLines = patch->split(u'\n');
    // One header, 20,000 deletions and 20,000 insertions. Index 0 is the header and 1 to 20,000
    // are the deletions, so the first insertion stands at index 20,001.
    ASSERT_EQ(patchLines.size(), 40'001);
    EXPECT_EQ(patchLines[0], QStringLiteral("@@ -1,20000 +1,20000 @@"));
    EXPECT_EQ(patchLines[1], QStringLiteral("-old 0"));
    EXPECT_EQ(patchLines[20'001], QStringLiteral("+new 0"));
    EXPECT_EQ(LineDiff::applyPatch(*patch, oldText), newText);
    EXPECT_EQ(LineDiff::applyPatch(*patch, newText, true), oldText);

    // Within the bound the patch stays small: 900 scattered changed lines, 900 hunks.
    QStringList edited = oldLines;
    // The last index is 899 * 22 = 19,778, inside the list. The 21 unchanged lines between two
    // edits are more than the three a hunk may hold as context, so no two edits share a hunk. Each
    // replacement is a deletion plus an insertion, 1,800 edits in total.
    for (int i = 0; i < 900; ++i) edited[i * 22] = QStringLiteral("edited %1").arg(i);
    const std::optional<QString> small = LineDiff::makePatch(oldText, edited.join(u'\n'));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->count(QStringLiteral("@@ -")), 900);
    EXPECT_EQ(LineDiff::applyPatch(*small, oldText), edited.join(u'\n'));

    // The bound itself: three differing lines need edit distance 6.
    const QStringList a = T("a/b/c/d").split(u'\n');
    const QStringList b = T("a/X/Y/Z").split(u'\n');
    // The limit is inclusive: b, c and d are deleted and X, Y and Z inserted, so 6 is just enough
    // and 5 yields no script.
    EXPECT_FALSE(LineDiff::myersDiff(a, b, 5).has_value());
    EXPECT_TRUE(LineDiff::myersDiff(a, b, 6).has_value());
}

TEST(MakePatch, MyersScriptIsShortestAndReproducesBothTexts)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 1500; ++round) {
        const QString o = randomText(rng, 10);
        // Odd rounds compare a text with a variation of itself, which gives long common runs; even
        // rounds compare two independent texts, which gives scattered matches.
        const QString n = round % 2 ? mutate(rng, o) : randomText(rng, 10);
        const QStringList a = o.split(u'\n');
        const QStringList b = n.split(u'\n');
        const std::optional<QList<LineDiff::Op>> ops = LineDiff::myersDiff(a, b);
        ASSERT_TRUE(ops);
        QStringList fromOld;
        QStringList fromNew;
        int edits = 0;
        for (const LineDiff::Op& op : *ops) {
            // Equal and deleted lines together must spell the old text, equal and inserted lines
            // the new one, both in order.
            if (op.kind != Kind::insert) fromOld.append(op.line);
            if (op.kind != Kind::delete_) fromNew.append(op.line);
            edits += op.kind == Kind::equal ? 0 : 1;
        }
        ASSERT_EQ(fromOld, a) << "round " << round;
        ASSERT_EQ(fromNew, b) << "round " << round;
        // Every line outside the common subsequence costs one edit, on each side. For a/b against
        // b/a that is 2 + 2 - 2 * 1 = 2. A longer script could still rebuild both texts, so the
        // checks above do not cover this.
        ASSERT_EQ(edits, a.size() + b.size() - 2 * referenceLcsLength(a, b)) << "round " << round;
    }
}

TEST(MakePatch, RoundTripsForwardAndReverseOnGeneratedTexts)
{
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const QString o = randomText(rng, 14);
        const QString n = round % 3 ? mutate(rng, o) : randomText(rng, 14);
        const std::optional<QString> patch = LineDiff::makePatch(o, n);
        // A mutation may make no edit or replace a line with itself. The comparison is exact, so
        // two spellings of one accented letter count as a change and must give a patch.
        if (o == n) {
            ASSERT_FALSE(patch) << "round " << round;
            continue;
        }
        ASSERT_TRUE(patch) << "changed texts must give a patch, round " << round;
        expectWellFormed(*patch);
        ASSERT_EQ(orNone(LineDiff::applyPatch(*patch, o)), n) << "round " << round;
        // The same patch is used for both directions, so it must carry the deleted lines as well
        // as the inserted ones.
        ASSERT_EQ(orNone(LineDiff::applyPatch(*patch, n, true)), o) << "round " << round;
    }
}

// A patch applies completely or not at all: one mismatch in a header, count or body line refuses
// all of it. The rows before the gap in the table are accepted, those after it refused.
TEST(ApplyPatch, CaseTable)
{
    // With three lines, start 4 is the last usable position, where an insertion appends; start 5
    // is refused.
    const QString base = T("a/b/c");
    struct Case {
        const char* name;
        QString patch;
        bool reverse;
        QString expected;
    };
    const QList<Case> cases = {
        {"empty patch keeps the base", QString(), false, base},
        {"one hunk", T("@@ -2,1 +2,1 @@/-b/+B"), false, T("a/B/c")},
        {"one empty line at the very end is accepted", T("@@ -2,1 +2,1 @@/-b/+B/"), false, T("a/B/c")},
        {"leading zeros read as decimal", T("@@ -02,1 +02,1 @@/-b/+B"), false, T("a/B/c")},
        {"insertion before the first line", T("@@ -1,0 +1,1 @@/+z"), false, T("z/a/b/c")},
        {"insertion after the last line", T("@@ -4,0 +4,1 @@/+z"), false, T("a/b/c/z")},
        {"two hunks", T("@@ -1,1 +1,1 @@/-a/+A/@@ -3,1 +3,2 @@/-c/+C/+D"), false, T("A/b/C/D")},
        {"reverse turns the new side into the old", T("@@ -2,1 +2,1 @@/-B/+b"), true, T("a/B/c")},
        {"reverse with a shifted hunk", T("@@ -1,1 +1,0 @@/-z/@@ -4,1 +3,1 @@/-Q/+c"), true, T("z/a/b/Q")},

        {"deleted line differs from the base", T("@@ -2,1 +2,1 @@/-X/+B"), false, kNone},
        {"context line differs from the base", T("@@ -1,2 +1,2 @@/ X/-b/+B"), false, kNone},
        {"deletes past the end of the base", T("@@ -3,2 +3,0 @@/-c/-d"), false, kNone},
        {"hunk starts past the end of the base", T("@@ -5,0 +5,1 @@/+z"), false, kNone},
        {"second hunk starts inside the first", T("@@ -1,2 +1,2 @@/-a/-b/+A/+B/@@ -2,1 +2,1 @@/-b/+B"), false, kNone},
        {"hunks out of order", T("@@ -3,1 +3,1 @@/-c/+C/@@ -1,1 +1,1 @@/-a/+A"), false, kNone},
        {"new start does not match the output", T("@@ -2,1 +3,1 @@/-b/+B"), false, kNone},
        {"old start 0", T("@@ -0,0 +1,1 @@/+x"), false, kNone},
        {"new start 0", T("@@ -1,0 +0,1 @@/+x"), false, kNone},
        {"largest start does not wrap", T("@@ -9223372036854775807,0 +1,1 @@/+x"), false, kNone},
        {"number too large", T("@@ -99999999999999999999,1 +1,1 @@/-a/+A"), false, kNone},
        {"header with text after it", T("@@ -2,1 +2,1 @@ c/-b/+B"), false, kNone},
        {"header without counts", T("@@ -2 +2 @@/-b/+B"), false, kNone},
        {"header with a sign on a number", T("@@ -+2,1 +2,1 @@/-b/+B"), false, kNone},
        {"header with other digits", QString::fromUtf8("@@ -\xd9\xa2,1 +2,1 @@\n-b\n+B"), false, kNone},
        {"file header before the hunks", T("--- a/+++ b/@@ -2,1 +2,1 @@/-b/+B"), false, kNone},
        {"header without a body", T("@@ -1,0 +1,0 @@"), false, kNone},
        {"header with only the final empty line", T("@@ -1,0 +1,0 @@/"), false, kNone},
        {"body line without a prefix", T("@@ -2,1 +2,1 @@/b/+B"), false, kNone},
        {"empty line inside the text", T("@@ -2,1 +2,1 @@/-b//+B"), false, kNone},
        {"two empty lines at the end", T("@@ -2,1 +2,1 @@/-b/+B//"), false, kNone},
        {"counts disagree with the body", T("@@ -2,2 +2,1 @@/-b/+B"), false, kNone},
        {"a lone line feed", T("/"), false, kNone},
        {"reverse checks the new side", T("@@ -2,1 +2,1 @@/-b/+B"), true, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orNone(LineDiff::applyPatch(c.patch, base, c.reverse)), c.expected);
    }
}

TEST(ApplyPatch, ParsesHeadersAndBodies)
{
    const auto hunks = LineDiff::parseHunks(T("@@ -1,2 +1,1 @@/-a/ b/@@ -7,0 +6,2 @@/+@@ x/+"));
    ASSERT_TRUE(hunks);
    ASSERT_EQ(hunks->size(), 2);
    const LineDiff::Hunk& first = hunks->at(0);
    // The outer parentheses keep the preprocessor from reading the commas inside the braces as
    // separators of macro arguments.
    EXPECT_EQ((std::array{first.oldStart, first.oldCount, first.newStart, first.newCount}),
              (std::array<qint64, 4>{1, 2, 1, 1}));
    EXPECT_EQ(first.ops, (QList<LineDiff::Op>{{Kind::delete_, T("a")}, {Kind::equal, T("b")}}));
    const LineDiff::Hunk& second = hunks->at(1);
    EXPECT_EQ((std::array{second.oldStart, second.oldCount, second.newStart, second.newCount}),
              (std::array<qint64, 4>{7, 0, 6, 2}));
    // An inserted line may itself read like a header; only lines that begin with "@@" end a body.
    EXPECT_EQ(second.ops, (QList<LineDiff::Op>{{Kind::insert, T("@@ x")}, {Kind::insert, QString()}}));
    // An empty patch parses as a list without hunks, not as a failure, in line with applyPatch
    // returning the base for it.
    EXPECT_EQ(LineDiff::parseHunks(QString())->size(), 0);
}

// Lines are matched by their index, not aligned. A side equal to the base yields to the other,
// equal sides are taken once, and the rest becomes a block for that one line. A line past the end
// of the base that only one side has is a conflict, even though the other side changed nothing.
TEST(Merge3, PositionalCaseTable)
{
    struct Case {
        const char* name;
        QString base, local, remote;
        QString text;
        bool conflict;
    };
    const QList<Case> cases = {
        {"local change", T("a/b"), T("a/X"), T("a/b"), T("a/X"), false},
        {"remote change", T("a/b"), T("a/b"), T("a/Y"), T("a/Y"), false},
        {"same change", T("a/b"), T("a/X"), T("a/X"), T("a/X"), false},
        {"different changes", T("a/b"), T("a/X"), T("a/Y"), T("a/<<<<<<< LOCAL/X/=======/Y/>>>>>>> REMOTE"), true},
        {"neighbouring conflicts get a block each", T("a/b"), T("X/Y"), T("P/Q"),
         T("<<<<<<< LOCAL/X/=======/P/>>>>>>> REMOTE/<<<<<<< LOCAL/Y/=======/Q/>>>>>>> REMOTE"), true},
        {"local adds a line at the end", T("a"), T("a/b"), T("a"), T("a/<<<<<<< LOCAL/b/=======/>>>>>>> REMOTE"), true},
        {"remote adds a line at the end", T("a"), T("a"), T("a/r"), T("a/<<<<<<< LOCAL/=======/r/>>>>>>> REMOTE"), true},
        {"both add the same line", T("a"), T("a/n"), T("a/n"), T("a/n"), false},
        {"both add different lines", T("a"), T("a/L"), T("a/R"), T("a/<<<<<<< LOCAL/L/=======/R/>>>>>>> REMOTE"), true},
        {"remote drops an unchanged last line", T("a/b"), T("a/b"), T("a"), T("a"), false},
        {"remote drops a line local changed", T("a/b"), T("a/X"), T("a"), T("a/<<<<<<< LOCAL/X/=======/>>>>>>> REMOTE"), true},
        {"local drops an unchanged last line", T("a/b"), T("a"), T("a/b"), T("a"), false},
        {"local drops a line remote changed", T("a/b"), T("a"), T("a/Y"), T("a/<<<<<<< LOCAL/=======/Y/>>>>>>> REMOTE"), true},
        // Both sides ending before a base line agree that it is gone; there is nothing to resolve.
        {"both drop the last line", T("a/b/c"), T("a/b"), T("a/b"), T("a/b"), false},
        {"both drop lines, one also edits", T("a/b/c"), T("a/X"), T("a"), T("a/<<<<<<< LOCAL/X/=======/>>>>>>> REMOTE"), true},
        // Lines are compared by canonical equivalence here.
        {"respelling counts as unchanged", QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("e\xcc\x81"), T("x"), T("x"), false},
        {"three empty texts", QString(), QString(), QString(), QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineDiff::MergeResult result = LineDiff::merge3(c.base, c.local, c.remote);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.conflict, c.conflict);
    }
}

// Neighbouring body lines of one kind join into a single change, with line feeds between them.
// Only the first change of a hunk carries the old and new start from the header. Unlike
// applyPatch, this reader passes over lines it does not recognise instead of refusing the patch.
TEST(DiffChangesFromPatch, CaseTable)
{
    struct Case {
        const char* name;
        QString patch;
        QList<DiffChange> expected;
    };
    const QList<Case> cases = {
        {"one hunk", T("@@ -1,1 +1,1 @@/-x/+y"), {{Type::delete_, T("x"), 1, 1}, {Type::insert, T("y")}}},
        // The lines between two hunks are not in the patch: a run never spans them, and each
        // hunk's first run starts where its header says.
        {"headers start runs of their own",
         T("@@ -1,2 +1,2 @@/-a/+A/ b/@@ -9,2 +9,1 @@/ c/-d"),
         {{Type::delete_, T("a"), 1, 1}, {Type::insert, T("A")}, {Type::equal, T("b")}, {Type::equal, T("c"), 9, 9},
          {Type::delete_, T("d")}}},
        {"other lines are skipped", T("@@ -1,1 +1,1 @@/-x//junk/+y/"),
         {{Type::delete_, T("x"), 1, 1}, {Type::insert, T("y")}}},
        {"an empty body line keeps its empty text", T("@@ -1,2 +1,1 @@/-/-z"), {{Type::delete_, T("/z"), 1, 1}}},
        {"empty patch", QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diffChangesFromPatch(c.patch), c.expected);
    }
}
