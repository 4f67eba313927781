/*
 * Checks a line diff and a character diff against hand-written tables, and the line diff also
 * against a plain quadratic version on generated lists. lineDiff takes whole texts and lcsDiff
 * lists of lines; both yield runs of equal, deleted and inserted lines, and charDiffLines takes
 * such runs and splits their lines into segments. Both levels bound their work by table size, (m +
 * 1) x (n + 1) cells against 1,000,000, and past it report the sides as deleted and inserted
 * whole. The expected values fix order and merging as well as content, so a different but equally
 * short diff fails.
 */
#include "RevisionsTestUtil.h"

#include "Revisions/Diff.h"

#include <gtest/gtest.h>

#include <random>

using namespace revtest;
using Type = DiffChangeType;

namespace {

// The longest-common-subsequence diff written out cell by cell, as plainly as possible, to
// check the bit-vector table against. Lines count as equal when canonically equivalent.
QList<DiffChange> referenceLcsDiff(const QStringList& a, const QStringList& b)
{
    const qsizetype m = a.size();
    const qsizetype n = b.size();
    // Two empty lists give no runs at all, unlike two empty texts given to lineDiff, which hold
    // one empty line each and give one equal run.
    if (m == 0 && n == 0) return {};
    auto same = [&](qsizetype i, qsizetype j) {
        return a[i].normalized(QString::NormalizationForm_D) == b[j].normalized(QString::NormalizationForm_D);
    };
    // L[i][j] is the length of the longest common subsequence of the first i lines of a and the
    // first j of b; row and column 0 stay 0 for the empty prefix.
    std::vector<std::vector<int>> L(size_t(m + 1), std::vector<int>(size_t(n + 1), 0));
    for (qsizetype i = 1; i <= m; ++i) {
        for (qsizetype j = 1; j <= n; ++j) {
            L[i][j] = same(i - 1, j - 1) ? L[i - 1][j - 1] + 1 : std::max(L[i - 1][j], L[i][j - 1]);
        }
    }
    QList<DiffChange> reversed;
    qsizetype i = m;
    qsizetype j = n;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && same(i - 1, j - 1)) {
            reversed.append({Type::equal, a[--i]});
            --j;
        } else if (j > 0 && (i == 0 || L[i][j - 1] >= L[i - 1][j])) {
            // On a tie the backward walk takes the insertion, so that after reversal the deletion
            // comes first. For a/b/c against a/X/c, once c is matched both neighbours hold 1: X is
            // taken, then b, and the output reads delete b, insert X.
            reversed.append({Type::insert, b[--j]});
        } else {
            reversed.append({Type::delete_, a[--i]});
        }
    }
    QList<DiffChange> out;
    for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
        // Neighbouring changes of one type become one run joined by line feeds, so an empty line
        // among others in a run still shows as a line feed.
        if (!out.isEmpty() && out.last().type == it->type) {
            out.last().text += u'\n' + it->text;
        } else {
            out.append(*it);
        }
    }
    return out;
}

QStringList numberedLines(int count, const QString& prefix = QStringLiteral("line "))
{
    QStringList lines;
    for (int i = 0; i < count; ++i) lines.append(prefix + QString::number(i));
    return lines;
}

}  // namespace

TEST(LineDiff, CaseTable)
{
    struct Case {
        const char* name;
        QString oldText;
        QString newText;
        QList<DiffChange> expected;
    };
    // In T() a slash stands for a line feed. The swap row has two equally long answers, keeping a
    // or keeping b; the tie rule settles on b.
    const QList<Case> cases = {
        {"equal texts", T("a/b"), T("a/b"), {{Type::equal, T("a/b")}}},
        {"two empty texts", QString(), QString(), {{Type::equal, QString()}}},
        {"empty old text is one empty line", QString(), T("x"), {{Type::delete_, QString()}, {Type::insert, T("x")}}},
        {"one line replaced", T("a/b/c"), T("a/X/c"),
         {{Type::equal, T("a")}, {Type::delete_, T("b")}, {Type::insert, T("X")}, {Type::equal, T("c")}}},
        {"single lines", T("x"), T("y"), {{Type::delete_, T("x")}, {Type::insert, T("y")}}},
        {"swap", T("a/b"), T("b/a"), {{Type::delete_, T("a")}, {Type::equal, T("b")}, {Type::insert, T("a")}}},
        {"trailing line feed added", T("a/b"), T("a/b/"), {{Type::equal, T("a/b")}, {Type::insert, QString()}}},
        {"replaced block lists deletions first", T("a/b/c/d"), T("a/X/Y/d"),
         {{Type::equal, T("a")}, {Type::delete_, T("b/c")}, {Type::insert, T("X/Y")}, {Type::equal, T("d")}}},
        {"carriage return belongs to its line", QStringLiteral("a\r\nb"), QStringLiteral("a\nb"),
         {{Type::delete_, QStringLiteral("a\r")}, {Type::insert, QStringLiteral("a")}, {Type::equal, T("b")}}},
        // Canonically equivalent spellings are the same line; the equal run keeps the old spelling.
        {"canonical equivalence", QString::fromUtf8("caf\xc3\xa9\nx"), QString::fromUtf8("cafe\xcc\x81\ny"),
         {{Type::equal, QString::fromUtf8("caf\xc3\xa9")}, {Type::delete_, T("x")}, {Type::insert, T("y")}}},
        {"canonically equal whole texts", QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("e\xcc\x81"),
         {{Type::equal, QString::fromUtf8("\xc3\xa9")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lineDiff(c.oldText, c.newText), c.expected);
    }
}

TEST(LineDiff, TableBoundFallsBackToWholeTexts)
{
    // 999 against 999 lines is the largest square case compared line by line; 1,000 against
    // 1,000 gives 1,002,001 cells and degrades to delete-all and insert-all.
    for (int count : {999, 1000}) {
        SCOPED_TRACE(count);
        QStringList oldLines = numberedLines(count);
        QStringList newLines = oldLines;
        // Changing a middle line leaves an equal run on both sides, hence four runs when the texts
        // are compared: equal, deleted, inserted, equal.
        newLines[count / 2] = QStringLiteral("changed");
        const QList<DiffChange> diff = lineDiff(oldLines.join(u'\n'), newLines.join(u'\n'));
        if (count == 999) {
            ASSERT_EQ(diff.size(), 4);
            EXPECT_EQ(diff[1], (DiffChange{Type::delete_, oldLines[count / 2]}));
            EXPECT_EQ(diff[2], (DiffChange{Type::insert, QStringLiteral("changed")}));
        } else {
            EXPECT_EQ(diff, (QList<DiffChange>{{Type::delete_, oldLines.join(u'\n')},
                                               {Type::insert, newLines.join(u'\n')}}));
        }
    }
    // The bound is on the product, so a long text against a short one is still compared.
    const QStringList longLines = numberedLines(400'000);
    const QList<DiffChange> tall = lcsDiff(QStringList{QStringLiteral("x")}, longLines);
    ASSERT_EQ(tall.size(), 2);  // 2 x 400,001 cells fit: the line is diffed, not replaced wholesale
    EXPECT_EQ(tall[0].type, Type::delete_);
    EXPECT_EQ(tall[0].text, QStringLiteral("x"));
}

TEST(LineDiff, AgreesWithPlainTableOnGeneratedTexts)
{
    // Sizes run past one and two 64-bit words, where the bit-vector rows carry between words.
    std::mt19937 rng(7);
    // Few distinct lines mean many repeats and many ties, where two correct diffs could differ.
    // The last two entries are spellings of one character and must match each other.
    const QStringList alphabet = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(),
                                  QString::fromUtf8("\xc3\xa9"), QString::fromUtf8("e\xcc\x81")};
    for (int round = 0; round < 400; ++round) {
        auto make = [&](int maxLines) {
            QStringList lines;
            const int count = int(rng() % unsigned(maxLines + 1));
            for (int i = 0; i < count; ++i) lines.append(alphabet[int(rng() % unsigned(alphabet.size()))]);
            return lines;
        };
        const int size = round < 300 ? 12 : 170;
        const QStringList a = make(size);
        const QStringList b = make(size);
        // Calls lcsDiff with lists, since a count can be 0 and an empty text would still be one
        // line.
        ASSERT_EQ(lcsDiff(a, b), referenceLcsDiff(a, b)) << "round " << round;
    }
}

TEST(CharDiffLines, CaseTable)
{
    using Seg = QList<CharDiffSegment>;
    struct Case {
        const char* name;
        QList<DiffChange> changes;
        QList<CharDiffLine> expected;
    };
    const QString eAcute = QString::fromUtf8("\xc3\xa9");
    const QString eCombining = QString::fromUtf8("e\xcc\x81");
    const QString clef = QString::fromUtf8("\xf0\x9d\x84\x9e");
    // A deleted run directly followed by an inserted one is paired line by line, first with first.
    // ab/cd against ax compares ab with ax, and cd, left without a partner, follows as one deleted
    // segment. An empty line has no segments when paired with text, but one empty segment when it
    // is unpaired or in an equal run. The unit of comparison is the character with its combining
    // marks, so a and a with an accent differ as wholes.
    const QList<Case> cases = {
        {"one character changed",
         {{Type::delete_, T("abc")}, {Type::insert, T("abd")}},
         {{Type::delete_, Seg{{Type::equal, T("ab")}, {Type::delete_, T("c")}}},
          {Type::insert, Seg{{Type::equal, T("ab")}, {Type::insert, T("d")}}}}},
        {"unpaired deleted line follows whole",
         {{Type::delete_, T("ab/cd")}, {Type::insert, T("ax")}},
         {{Type::delete_, Seg{{Type::equal, T("a")}, {Type::delete_, T("b")}}},
          {Type::insert, Seg{{Type::equal, T("a")}, {Type::insert, T("x")}}},
          {Type::delete_, Seg{{Type::delete_, T("cd")}}}}},
        {"unpaired inserted lines follow whole",
         {{Type::delete_, T("q")}, {Type::insert, T("q/r/")}},
         {{Type::delete_, Seg{{Type::equal, T("q")}}},
          {Type::insert, Seg{{Type::equal, T("q")}}},
          {Type::insert, Seg{{Type::insert, T("r")}}},
          {Type::insert, Seg{{Type::insert, QString()}}}}},
        {"empty deleted line paired with text",
         {{Type::delete_, QString()}, {Type::insert, T("new")}},
         {{Type::delete_, Seg{}}, {Type::insert, Seg{{Type::insert, T("new")}}}}},
        {"text paired with an empty inserted line",
         {{Type::delete_, T("old")}, {Type::insert, QString()}},
         {{Type::delete_, Seg{{Type::delete_, T("old")}}}, {Type::insert, Seg{}}}},
        {"insert before delete is not paired",
         {{Type::insert, T("x")}, {Type::delete_, T("y")}},
         {{Type::insert, Seg{{Type::insert, T("x")}}}, {Type::delete_, Seg{{Type::delete_, T("y")}}}}},
        {"equal runs are whole lines, an empty line one empty segment",
         {{Type::equal, T("a//b")}},
         {{Type::equal, Seg{{Type::equal, T("a")}}},
          {Type::equal, Seg{{Type::equal, QString()}}},
          {Type::equal, Seg{{Type::equal, T("b")}}}}},
        {"canonically equal characters match, each side keeps its spelling",
         {{Type::delete_, eAcute + u'x'}, {Type::insert, eCombining + u'y'}},
         {{Type::delete_, Seg{{Type::equal, eAcute}, {Type::delete_, T("x")}}},
          {Type::insert, Seg{{Type::equal, eCombining}, {Type::insert, T("y")}}}}},
        {"a combining mark is part of its character",
         {{Type::delete_, T("ab")}, {Type::insert, QString::fromUtf8("a\xcc\x81" "b")}},
         {{Type::delete_, Seg{{Type::delete_, T("a")}, {Type::equal, T("b")}}},
          {Type::insert, Seg{{Type::insert, QString::fromUtf8("a\xcc\x81")}, {Type::equal, T("b")}}}}},
        {"a character outside the basic plane is never split",
         {{Type::delete_, clef + u'1'}, {Type::insert, clef + u'2'}},
         {{Type::delete_, Seg{{Type::equal, clef}, {Type::delete_, T("1")}}},
          {Type::insert, Seg{{Type::equal, clef}, {Type::insert, T("2")}}}}},
        {"canonically equal lines give equal segments without cost",
         {{Type::delete_, eAcute}, {Type::insert, eCombining}},
         {{Type::delete_, Seg{{Type::equal, eAcute}}}, {Type::insert, Seg{{Type::equal, eCombining}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(charDiffLines(c.changes), c.expected);
    }
}

TEST(CharDiffLines, BudgetIsSharedAndPairsPastItAreWhole)
{
    // 1,000 characters against 1,000 need 1,002,001 cells: never compared.
    const QString thousandA(1000, u'a');
    // The two share 999 leading characters, so a comparison would show an equal segment; whole
    // lines in the result prove that none was made.
    const QString thousandB = QString(999, u'a') + u'b';
    const QList<CharDiffLine> big = charDiffLines({{Type::delete_, thousandA}, {Type::insert, thousandB}});
    EXPECT_EQ(big, (QList<CharDiffLine>{{Type::delete_, {{Type::delete_, thousandA}}},
                                        {Type::insert, {{Type::insert, thousandB}}}}));

    // Pairs of 600 characters cost 361,201 cells each: two fit into one display, the third is
    // shown whole. Equal pairs in between cost nothing.
    const QString x = QString(599, u'x') + u'1';
    const QString y = QString(599, u'x') + u'2';
    // Four pairs, of which the third is equal. The first two use 722,402 cells and leave 277,598,
    // too few for the 361,201 of the last pair, so that one is shown whole. In the result each
    // pair takes two entries, deleted at the even index and inserted at the odd one.
    const QList<DiffChange> changes = {{Type::delete_, x + u'\n' + x + u'\n' + x + u'\n' + x},
                                       {Type::insert, y + u'\n' + y + u'\n' + x + u'\n' + y}};
    const QList<CharDiffLine> lines = charDiffLines(changes);
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[0].segments.size(), 2);  // compared by character
    EXPECT_EQ(lines[2].segments.size(), 2);
    EXPECT_EQ(lines[4].segments, (QList<CharDiffSegment>{{Type::equal, x}}));  // equal pair, free
    EXPECT_EQ(lines[6].segments, (QList<CharDiffSegment>{{Type::delete_, x}}));
    EXPECT_EQ(lines[7].segments, (QList<CharDiffSegment>{{Type::insert, y}}));

    // The budget belongs to one call: a second call compares again.
    EXPECT_EQ(charDiffLines(changes), lines);
}

TEST(CharDiffLines, TakeDiffBudget)
{
    struct Case {
        qint64 m, n, budget;
        bool taken;
        qint64 left;
    };
    // The cost is (m + 1) x (n + 1) and may use up the budget exactly: 5 x 4 costs 30 and leaves 5
    // of 35, while 5 x 5 costs 36 and is refused. A refusal leaves the budget as it was, so a
    // smaller pair can still fit later. In the last row m + 1 would overflow a qint64, and the
    // size must still be refused.
    const QList<Case> cases = {
        {10, 10, 1'000'000, true, 1'000'000 - 121},
        {999, 999, 1'000'000, true, 0},
        {1000, 999, 1'000'000, false, 1'000'000},
        {0, 0, 1, true, 0},
        {0, 0, 0, false, 0},
        {5, 5, 35, false, 35},
        {5, 4, 35, true, 5},
        {std::numeric_limits<qint64>::max(), 1, 1'000'000, false, 1'000'000},
    };
    for (const Case& c : cases) {
        qint64 budget = c.budget;
        EXPECT_EQ(takeDiffBudget(c.m, c.n, budget), c.taken) << c.m << "x" << c.n;
        EXPECT_EQ(budget, c.left) << c.m << "x" << c.n;
    }
}
