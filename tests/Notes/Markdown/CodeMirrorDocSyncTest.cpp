#include "MdTestUtil.h"

#include "Notes/Markdown/CodeMirrorDocSync.h"

#include <gtest/gtest.h>

using namespace CodeMirrorDocSync;

namespace {

QVariant change(qint64 from, qint64 to, const QString& insert)
{
    return QVariantMap{{QStringLiteral("from"), double(from)}, {QStringLiteral("to"), double(to)}, {QStringLiteral("insert"), insert}};
}

// Where the page's caret goes through ordered changes, as the page's editor maps it: a caret
// where text is inserted stays before it, one inside a replaced range goes to its start, one at
// the end of a replaced range after the new text.
qint64 caretThrough(const std::vector<Change>& changes, qint64 caret)
{
    qint64 shift = 0;
    for (const Change& c : changes) {
        if (caret < c.from || (caret == c.from && c.from == c.to)) break;
        if (caret < c.to) return c.from + shift;
        shift += c.insert.size() - (c.to - c.from);
    }
    return caret + shift;
}

QString reasonOf(const QVariantList& changes, qint64 length)
{
    const auto r = validateEditorChanges(changes, length);
    return std::holds_alternative<QString>(r) ? std::get<QString>(r) : QString();
}

}  // namespace

TEST(CodeMirrorDocSync, MeasuresTextsInPageUnits)
{
    EXPECT_EQ(editorLength(QStringLiteral("a\r\nb")), 3);
    EXPECT_EQ(editorLength(QStringLiteral("a\rb")), 3);
    EXPECT_EQ(editorLength(QStringLiteral("\U0001F600")), 2);
    EXPECT_EQ(editorLength(QStringLiteral("\r\n\r\n\n")), 3);
    EXPECT_EQ(normalizedLineEndings(QStringLiteral("a\r\nb\rc\nd")), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(dominantLineEnding(QStringLiteral("a\r\nb\r\nc\n")), LineEnding::crlf);
    EXPECT_EQ(dominantLineEnding(QStringLiteral("a\r\nb\nc")), LineEnding::lf);
    EXPECT_EQ(dominantLineEnding(QStringLiteral("a\rb\rc\r\n")), LineEnding::cr);
    EXPECT_FALSE(isWellFormedUTF16(QString(QChar(0xD800))));
    EXPECT_FALSE(isWellFormedUTF16(QString(QChar(0xDC00)) + u'a'));
    EXPECT_TRUE(isWellFormedUTF16(QStringLiteral("x\U0001F600")));
}

TEST(CodeMirrorDocSync, ValidatesAndOrdersReportedChanges)
{
    // Out of order is accepted and ordered; equal insertion points keep report order.
    const auto ok = validateEditorChanges(QVariantList{change(3, 3, QStringLiteral("B")), change(0, 1, QString()),
                                                       change(3, 3, QStringLiteral("C"))}, 5);
    ASSERT_TRUE(std::holds_alternative<EditorChangesChecked>(ok));
    const auto& c = std::get<EditorChangesChecked>(ok);
    EXPECT_EQ(c.lengthAfter, 6);
    ASSERT_EQ(c.changes.size(), 3u);
    EXPECT_EQ(c.changes[0].from, 0);
    EXPECT_EQ(c.changes[1].insert, QStringLiteral("B"));
    EXPECT_EQ(*CodeMirrorDocSync::apply(c.changes, QStringLiteral("abcde")), QStringLiteral("bcBCde"));

    struct Case {
        QVariantList changes;
        qint64 length;
        const char* reason;
    };
    QVariantMap asBool = change(0, 0, QStringLiteral("x")).toMap();
    asBool[QStringLiteral("from")] = true;
    QVariantMap fractional = change(0, 0, QStringLiteral("x")).toMap();
    fractional[QStringLiteral("to")] = 0.5;
    const Case cases[] = {
        {QVariantList{change(0, 2, QString()), change(2, 3, QString())}, 5, ""},
        {QVariantList{change(0, 2, QString()), change(1, 3, QString())}, 5, "changes overlap"},
        {QVariantList{change(0, 5, QString())}, 5, ""},
        {QVariantList{change(0, 6, QString())}, 5, "offset out of range"},
        {QVariantList{change(3, 2, QString())}, 5, "offset out of range"},
        {QVariantList{QVariant(QStringLiteral("x"))}, 5, "change format mismatch"},
        {QVariantList{asBool}, 5, "change format mismatch"},
        {QVariantList{fractional}, 5, "change format mismatch"},
        {QVariantList{change(0, 0, QString(QChar(0xD800)))}, 5, "insert text is not valid UTF-16"},
        {QVariantList{change(0, 0, QStringLiteral("x"))}, 2147483647, "length after the edit out of range"},
    };
    for (const Case& k : cases) EXPECT_EQ(reasonOf(k.changes, k.length).toStdString(), k.reason);
}

TEST(CodeMirrorDocSync, KeepsTheHostsLineEndingsWhereItCan)
{
    struct Case {
        QString text;
        std::vector<Change> changes;
        QString want;
        bool kept;
    };
    const Case cases[] = {
        // A typed line break follows the majority; LF on a tie.
        {QStringLiteral("a\r\nb\r\nc"), {{1, 1, QStringLiteral("\n")}}, QStringLiteral("a\r\n\r\nb\r\nc"), true},
        {QStringLiteral("a\r\nb\nc"), {{1, 1, QStringLiteral("\n")}}, QStringLiteral("a\n\r\nb\nc"), true},
        // A lone CR dominating: the insertion is written as CR.
        {QStringLiteral("a\rb"), {{2, 2, QStringLiteral("\n")}}, QStringLiteral("a\r\rb"), true},
        // Deleting "x" would make CR and LF meet as one pair: the whole text turns to LF.
        {QStringLiteral("a\rx\nb"), {{2, 3, QString()}}, QStringLiteral("a\n\nb"), false},
        // Offsets after a CR LF pair map past both units.
        {QStringLiteral("ab\r\ncd"), {{3, 4, QStringLiteral("X")}}, QStringLiteral("ab\r\nXd"), true},
    };
    for (const Case& k : cases) {
        const auto r = applyPreservingLineEndings(k.changes, k.text);
        ASSERT_TRUE(r.has_value()) << k.text.toStdString();
        EXPECT_EQ(r->first, k.want) << k.text.toStdString();
        EXPECT_EQ(r->second, k.kept) << k.text.toStdString();
    }
    // An offset between the halves of a surrogate pair is refused.
    const QString emoji = QStringLiteral("a\U0001F600\r\n");
    EXPECT_FALSE(applyPreservingLineEndings({{2, 2, QStringLiteral("x")}}, emoji));
    EXPECT_FALSE(CodeMirrorDocSync::apply({{2, 2, QStringLiteral("x")}}, QStringLiteral("a\U0001F600")));
    EXPECT_FALSE(CodeMirrorDocSync::apply({{0, 3, QString()}}, QStringLiteral("ab")));
    EXPECT_FALSE(rawOffsets({5}, QStringLiteral("ab\r\n")));
    EXPECT_EQ(rawOffsets({3}, QStringLiteral("ab\r\n"))->at(3), 4);
}

TEST(CodeMirrorDocSync, ReadsMessageBodiesStrictly)
{
    const auto body = [](QVariant generation) {
        return QVariantMap{{QStringLiteral("generation"), generation}};
    };
    EXPECT_EQ(parseGenerationReport(body(3.0)), 3);
    EXPECT_FALSE(parseGenerationReport(body(1.5)));
    EXPECT_FALSE(parseGenerationReport(body(-1.0)));
    EXPECT_FALSE(parseGenerationReport(body(9007199254740992.0)));
    EXPECT_EQ(parseGenerationReport(body(9007199254740991.0)), 9007199254740991);
    EXPECT_FALSE(parseGenerationReport(body(true)));
    EXPECT_FALSE(parseGenerationReport(QVariant(QStringLiteral("x"))));

    const auto search = [](QVariant count, QVariant index) {
        return QVariantMap{{QStringLiteral("count"), count}, {QStringLiteral("index"), index}};
    };
    EXPECT_TRUE(parseSearchResultReport(search(0.0, 0.0)));
    EXPECT_FALSE(parseSearchResultReport(search(3.0, 3.0)));
    EXPECT_FALSE(parseSearchResultReport(search(0.0, 1.0)));
    EXPECT_FALSE(parseSearchResultReport(search(true, 0.0)));

    QVariantMap viewport{{QStringLiteral("line"), 2.0}, {QStringLiteral("fraction"), 0.5},
                         {QStringLiteral("anchor"), 1.0}, {QStringLiteral("head"), 4.0}};
    EXPECT_TRUE(parseViewportReport(viewport));
    viewport[QStringLiteral("fraction")] = 1.5;
    EXPECT_FALSE(parseViewportReport(viewport));
    viewport[QStringLiteral("fraction")] = 1.0;
    viewport[QStringLiteral("line")] = 2147483648.0;
    EXPECT_FALSE(parseViewportReport(viewport));
}

// The changes from one text to another lead to the other (line endings as the page holds them),
// touch only what differs, and never split a surrogate pair; a caret after an earlier change
// is carried by the text's length difference.
TEST(CodeMirrorDocSync, ChangesBetweenTwoTextsLeadFromOneToTheOther)
{
    struct Case {
        QString from;
        QString to;
        qsizetype changes;
    };
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one surrogate pair
    const Case cases[] = {
        {"- [ ] Milk\n- [ ] Bread\nCoffee beans d", "- [ ] Soy milk\n- [ ] Bread\nCoffee beans d", 1},
        {"a\nb\nc\n", "a\nb\nc\n", 0},
        {"a\nb\nc", "x\na\nb\nc\ny", 2},
        {"one\ntwo\nthree", "one\nthree", 1},
        {"", "all new", 1},
        {"all gone", "", 1},
        {"a\r\nb\r\nc", "a\r\nB\r\nc", 1},
        {"x" + face + "y", "x" + face + face + "y", 1},
        {face + "a", face + "b", 1},
    };
    for (const Case& c : cases) {
        const std::vector<Change> changes = changesBetween(c.from, c.to);
        EXPECT_EQ(qsizetype(changes.size()), c.changes) << c.from.toStdString() << " -> " << c.to.toStdString();
        const QString page = normalizedLineEndings(c.from);
        EXPECT_EQ(changes.empty() ? page : applyToNormalized(changes, page), normalizedLineEndings(c.to))
            << c.from.toStdString() << " -> " << c.to.toStdString();
        for (const Change& ch : changes) {
            for (const qint64 at : {ch.from, ch.to})
                EXPECT_FALSE(at > 0 && at < page.size() && page[at].isLowSurrogate()) << "split pair at " << at;
        }
    }
    // Only the first line's word changed: a caret at the end is past every change.
    const std::vector<Change> merged = changesBetween(cases[0].from, cases[0].to);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0], (Change{6, 7, QStringLiteral("Soy m")}));
    EXPECT_TRUE(merged[0].to < cases[0].from.size());
}

// A version merged in while the user types keeps the caret beside the characters it was beside:
// where both devices changed the line being typed, inside the user's side of the conflict block
// (also on the last line, with or without a line feed after it); where the other device added
// lines before or after it, on the same line.
TEST(CodeMirrorDocSync, ACaretStaysBesideWhatItFollowsThroughAMergedVersion)
{
    const QString head = QStringLiteral("- [ ] Milk\n- [x] Bread\n");
    const QString block = QStringLiteral("<<<<<<< LOCAL\n- [ ] Eggs abc\n=======\nNOTE: - [ ] Eggs\n>>>>>>> REMOTE");
    struct Case {
        const char* what;
        QString from;
        qint64 caret;
        QString to;
        qint64 expected;
    };
    const Case cases[] = {
        {"the last line, no line feed after it", head + "- [ ] Eggs abc", head.size() + 14, head + block,
         head.size() + 14 + 14},
        {"the last line, a line feed after it", head + "- [ ] Eggs abc\n", head.size() + 14, head + block + "\n",
         head.size() + 14 + 14},
        {"a line before the last", head + "- [ ] Eggs abc\nend", head.size() + 14, head + block + "\nend",
         head.size() + 14 + 14},
        {"a line added before the caret's line", "a\nb", 2, "a\nX\nb", 4},
        {"a line added after the caret's line", "abc\nd", 3, "abc\nX\nd", 3},
        {"the first line changed", "- [ ] Milk\n- [ ] Bread\nCoffee beans d", 37,
         "- [ ] Soy milk\n- [ ] Bread\nCoffee beans d", 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Change> changes = changesBetween(c.from, c.to);
        EXPECT_EQ(applyToNormalized(changes, c.from), c.to);
        EXPECT_EQ(caretThrough(changes, c.caret), c.expected);
        const qint64 before = std::min<qint64>(3, c.caret);
        const bool sameBefore = c.to.mid(c.expected - before, before) == c.from.mid(c.caret - before, before);
        const bool sameAfter = c.to.mid(c.expected, 3) == c.from.mid(c.caret, 3);
        EXPECT_TRUE(sameBefore || sameAfter) << "the caret is beside something else";
    }
}
