// Reading version entries from server rows, and numbering the rows of a diff.

#include "History/RevisionDiffRows.h"
#include "History/RevisionItem.h"
#include "Revisions/LineDiff.h"

#include <gtest/gtest.h>

namespace {

// Builds a server row. A null argument leaves its key out altogether, so entry("r", nullptr) is a
// row without a version and not one with a null version.
PlainMap entry(PlainValue id, PlainValue ver)
{
    PlainMap m;
    if (!id.isNull()) m[QStringLiteral("id")] = id;
    if (!ver.isNull()) m[QStringLiteral("ver")] = ver;
    return m;
}

// Takes the map by value, so one base row can serve many cases without being changed.
PlainMap with(PlainMap m, const char* key, PlainValue v)
{
    m[QString::fromLatin1(key)] = std::move(v);
    return m;
}

// An entry needs a text id and a whole-number version. Decimal text is accepted, with a sign too,
// so "+12" gives 12, but a floating-point 12.0 is refused although it has no fraction.
TEST(RevisionItemTest, ReadsIdAndVersionOrDropsTheEntry)
{
    struct Case {
        const char* name;
        PlainMap record;
        std::optional<qint64> ver;
    };
    const Case cases[] = {
        {"integer version", entry("r", 7), 7},
        {"unsigned version", entry("r", 7u), 7},
        {"decimal text", entry("r", "12"), 12},
        {"signed text", entry("r", "+12"), 12},
        {"text with a letter", entry("r", "v12"), std::nullopt},
        {"floating-point version", entry("r", 12.0), std::nullopt},
        {"no version", entry("r", nullptr), std::nullopt},
        {"no id", entry(nullptr, 3), std::nullopt},
        {"id not text", entry(5, 3), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<RevisionItem> r = RevisionItem::fromRecord(c.record);
        // Comparing optionals tests both outcomes at once: no value stands for a dropped entry, a
        // number for the version that was read.
        EXPECT_EQ(r ? std::optional<qint64>(r->ver) : std::nullopt, c.ver) << c.name;
    }
}

// Unlike a bad id or version, a bad optional field does not drop the entry. It falls back by
// itself: the time to distantPast, the diff to none, the verdict to unverified. An empty diff
// counts as none, and of the verdicts tried just the text "verified" is accepted.
TEST(RevisionItemTest, ReadsTimeDiffAndVerdictLeniently)
{
    const PlainMap base = entry("r", 1);
    struct Case {
        const char* name;
        PlainMap record;
        PointInTime mtime;
        bool hasDiff;
        bool verified;
    };
    const Case cases[] = {
        {"integer seconds", with(base, "ts_m", 1'700'000'000), 1'700'000'000.0, false, false},
        {"floating seconds", with(base, "ts_m", 1'700'000'000.0), 1'700'000'000.0, false, false},
        {"text time", with(base, "ts_m", "1700000000"), distantPast, false, false},
        {"no time", base, distantPast, false, false},
        {"a stored diff", with(base, "data_enc_diff", QByteArray("x")), distantPast, true, false},
        {"an empty stored diff", with(base, "data_enc_diff", QByteArray()), distantPast, false, false},
        {"a diff as text", with(base, "data_enc_diff", "x"), distantPast, false, false},
        {"verified", with(base, "_md_trust", "verified"), distantPast, false, true},
        {"unverified", with(base, "_md_trust", "unverified"), distantPast, false, false},
        {"quarantined", with(base, "_md_trust", "quarantined"), distantPast, false, false},
        {"verdict not text", with(base, "_md_trust", true), distantPast, false, false},
    };
    for (const Case& c : cases) {
        const std::optional<RevisionItem> r = RevisionItem::fromRecord(c.record);
        // Asserted because r is dereferenced below; a dropped entry ends the test here.
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->mtime, c.mtime) << c.name;
        EXPECT_EQ(r->encDiff.has_value(), c.hasDiff) << c.name;
        EXPECT_EQ(r->isVerified, c.verified) << c.name;
    }
}

TEST(RevisionItemTest, ListDropsUnreadableEntriesAndSortsNewestFirstStably)
{
    // The row without an id and the one with version "x" drop out. The rest sort to 5, 3, 2, 2,
    // where "a" and "c" share version 2 and keep the order of the rows, even though one version is
    // a number and the other text.
    const std::vector<PlainMap> rows{entry("a", 2), entry(nullptr, 9), entry("b", 5), entry("c", "2"), entry("d", "x"),
                                     entry("e", 3)};
    QStringList ids;
    for (const RevisionItem& r : RevisionItem::list(rows)) ids << r.id;
    EXPECT_EQ(ids, (QStringList{"b", "e", "a", "c"}));
}

TEST(RevisionItemTest, EqualityIgnoresDiffAndVerdict)
{
    RevisionItem a{"r", 2, 10.0, QByteArray("d"), true};
    // Same id, version and time as a, but with neither the diff nor the verdict; changing the time
    // alone then breaks the equality.
    RevisionItem b{"r", 2, 10.0, std::nullopt, false};
    EXPECT_EQ(a, b);
    b.mtime = 11.0;
    EXPECT_FALSE(a == b);
}

QString rowsText(const QList<NumDiffLine>& rows)
{
    QStringList out;
    for (const NumDiffLine& r : rows) {
        QString text;
        // The text of a line may be split into segments to mark changed characters, so they are
        // joined again before comparing.
        for (const CharDiffSegment& s : r.charLine.segments) text += s.text;
        out << QStringLiteral("%1|%2|%3%4")
                   .arg(r.oldLineNum ? QString::number(*r.oldLineNum) : QString(),
                        r.newLineNum ? QString::number(*r.newLineNum) : QString(), diffMarker(r.charLine.lineType), text);
    }
    return out.join(u'/');
}

TEST(NumberedLinesTest, NumbersEachSideOnlyOnItsOwnLines)
{
    using T = DiffChangeType;
    struct Case {
        const char* name;
        QList<DiffChange> changes;
        QString rows;
    };
    // In the replaced block, old and new lines alternate: "a" is paired with "c" and then "b" with
    // "d", instead of both deletions coming first. An empty text in a change still makes one row,
    // while an empty list makes none.
    const Case cases[] = {
        {"no changes", {}, ""},
        {"one empty equal line", {{T::equal, ""}}, "1|1| "},
        {"a replaced block of two lines", {{T::delete_, "a\nb"}, {T::insert, "c\nd"}}, "1||-a/|1|+c/2||-b/|2|+d"},
        {"an inserted empty line", {{T::equal, "x"}, {T::insert, ""}, {T::equal, "y"}}, "1|1| x/|2|+/2|3| y"},
        {"a deletion moves only the old side", {{T::delete_, "a"}, {T::equal, "b"}}, "1||-a/2|1| b"},
    };
    for (const Case& c : cases) EXPECT_EQ(rowsText(numberedLines(c.changes)), c.rows) << c.name;
}

// A stored patch holds only the changed lines and a little context: its rows still carry the
// lines' own numbers in both texts, and lines of two hunks are never paired as one replaced line.
TEST(NumberedLinesTest, AStoredPatchIsNumberedAsTheTextsAre)
{
    // Makes "l1", "l2" and so on, both ends included, so a line's text tells its number in the
    // ten-line text.
    const auto lines = [](int from, int to) {
        QStringList out;
        for (int i = from; i <= to; ++i) out << QStringLiteral("l%1").arg(i);
        return out;
    };
    const QString ten = lines(1, 10).join(u'\n');
    struct Case {
        const char* name;
        QString oldText;
        QString newText;
        QString rows;
    };
    // Numbers must start from the hunk's place in the texts and not from 1. In the fourth case l2
    // is deleted and N goes in before l10: eight lines, l1 and l3 to l9, precede N in the new
    // text, so N is 9 there. Its row and that of l2 each stand alone.
    const Case cases[] = {
        {"a changed third line", "a\nb\nc", "a\nb\nC", "3||-c/|3|+C"},
        {"a line added at the end", "a\nb\nc", "a\nb\nc\nd", "|4|+d"},
        {"two hunks far apart", ten, QStringList(lines(1, 1) << "X" << lines(3, 8) << "Y" << lines(10, 10)).join(u'\n'),
         "2||-l2/|2|+X/9||-l9/|9|+Y"},
        {"a deletion and an insertion in two hunks", ten,
         QStringList(lines(1, 1) << lines(3, 9) << "N" << lines(10, 10)).join(u'\n'), "2||-l2/|9|+N"},
        {"context inside a hunk follows on", "a\nb\nc\nd", "A\nb\nC\nd", "1||-a/|1|+A/2|2| b/3||-c/|3|+C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> patch = LineDiff::makePatch(c.oldText, c.newText);
        ASSERT_TRUE(patch);
        EXPECT_EQ(rowsText(numberedLines(diffChangesFromPatch(*patch))), c.rows) << patch->toStdString();
    }
}

}  // namespace
