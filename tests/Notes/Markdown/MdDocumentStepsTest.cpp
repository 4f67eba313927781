// Building a note's document in steps, and from the render of its leading lines on to the whole
// note's: the end result must be the document, formats and map of the build in one go, wherever
// the steps fall (inside tables, code blocks, checklists, hidden text, around line breaks).

#include "MdDocumentCheck.h"

#include "../../../bench/Notes/Markdown/MdBenchNote.h"

#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

struct StepsNote {
    const char* name;
    QString text;
};

// The demo vault's notes, and notes with every construct at a start, an end and side by side.
std::vector<StepsNote> stepsNotes()
{
    return {
        {"demo welcome", QStringLiteral("# Welcome\n\nThis demo vault lives on the local stand-in server.\n")},
        {"demo shopping list", QStringLiteral("- [ ] Milk\n- [x] Bread\n- [ ] Coffee\n")},
        {"every construct",
         QStringLiteral("| item | qty |\n|---|---:|\n| tea | 2 |\n# Heading [#:h]\n"
                        "Text with **bold**, *it*, `chip`, ~~gone~~ and [a link](https://example.org/a).\n\n"
                        "- [ ] open task\n- [x] done task\n  - nested point\n1. first\n"
                        "> quoted [hide]pin 1234[/hide] text\n```\nlet a = 1;\n\nlet b = 2;\n```\n---\n"
                        "PIN [hide]9876[/hide] end\r\nlast before table\n## Again [#:h]\n| x | y |\n|---|---|\n"
                        "| [hide]s[/hide] | z |")},
        {"code first, open code last", QStringLiteral("```\nfirst code\n```\nafter\n\n\n```\nnever closed\nstill code")},
        {"blank lines and a table last", QStringLiteral("\n\nword\n\n| a |\n|---|\n| b |\n")},
    };
}

// The build in steps of `step` characters of the styled text (1: every run on its own).
void buildInSteps(QTextDocument& doc, MdDocumentMap& map, const MdStyledText& text, bool isDark, int step)
{
    MdDocumentBuild build(doc, text, isDark, &map);
    int steps = 0;
    for (int pos = 0; !build.isDone(); pos += step, ++steps) {
        build.buildTo(pos);
        EXPECT_LE(build.builtTo(), std::max(pos, build.builtTo()));
    }
    build.finish();
    EXPECT_GT(steps, 0);
}

}  // namespace

TEST(MdDocumentBuild, StepsEndInTheOneShotDocument)
{
    for (const StepsNote& note : stepsNotes()) {
        for (const bool isDark : {false, true}) {
            for (const int step : {1, 5, 40}) {
                SCOPED_TRACE(std::string(note.name) + (isDark ? " dark" : " light") + " step " + std::to_string(step));
                const mdtest::OneShot want(note.text, isDark);
                QTextDocument doc;
                MdDocumentMap map;
                buildInSteps(doc, map, renderMarkdown(note.text, isDark).text, isDark, step);
                mdtest::expectSameDocument(doc, want.doc);
                EXPECT_TRUE(map == want.map);
            }
        }
    }
    // The long note, in steps of about a hundred lines.
    const mdtest::OneShot want(mdbench::note5000(), false);
    QTextDocument doc;
    MdDocumentMap map;
    buildInSteps(doc, map, renderMarkdown(mdbench::note5000(), false).text, false, 4000);
    mdtest::expectSameDocument(doc, want.doc);
    EXPECT_TRUE(map == want.map);
}

// The reading view renders a long note's leading lines first and goes on with the whole note's
// render: the leading lines' render must be the start of the whole one wherever they end.
TEST(MdDocumentBuild, LeadingLinesGoOnIntoTheWholeNote)
{
    std::vector<StepsNote> notes = stepsNotes();
    notes.push_back({"long note", mdbench::note5000()});
    for (const StepsNote& note : notes) {
        const int lineCount = int(note.text.count(u'\n')) + 1;
        const mdtest::OneShot want(note.text, false);
        const MdStyledText whole = renderMarkdown(note.text, false).text;
        for (int lines = 1; lines <= lineCount; lines += note.text.size() > 10'000 ? 397 : 1) {
            const std::optional<qsizetype> end = markdownLeadingLinesEnd(note.text, lines);
            if (!end) continue;
            SCOPED_TRACE(std::string(note.name) + " after " + std::to_string(lines) + " lines");
            const QString leading = note.text.left(*end);
            EXPECT_GE(leading.count(u'\n') + 1, lines);
            EXPECT_EQ(note.text.at(*end), u'\n');

            QTextDocument doc;
            MdDocumentMap map;
            MdDocumentBuild build(doc, renderMarkdown(leading, false).text, false, &map);
            build.buildTo(7);
            if (!build.isDone()) {
                EXPECT_FALSE(build.extend(whole));  // not before its own runs are in
            }
            build.finish();
            ASSERT_TRUE(build.extend(whole));
            build.finish();
            mdtest::expectSameDocument(doc, want.doc);
            EXPECT_TRUE(map == want.map);
        }
    }
}

TEST(MdDocumentBuild, ExtendRefusesATextThatStartsOtherwise)
{
    const QString note = QStringLiteral("first line\nsecond **line**\nthird");
    const MdStyledText built = renderMarkdown(QStringLiteral("first line\nsecond **line**"), false).text;
    const struct {
        const char* name;
        QString longer;
        bool isDark;
    } cases[] = {
        {"other characters", QStringLiteral("first lime\nsecond **line**\nthird"), false},
        {"same characters, other styles", QStringLiteral("first line\nsecond *line*\nthird"), false},
        {"other colours", note, true},
        {"shorter", QStringLiteral("first line"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        MdDocumentBuild build(doc, built, false);
        build.finish();
        const QString before = doc.toPlainText();
        EXPECT_FALSE(build.extend(renderMarkdown(c.longer, c.isDark).text));
        build.finish();
        EXPECT_EQ(doc.toPlainText(), before);
    }
}

TEST(MdRenderSteps, StepsGiveTheWholeRender)
{
    for (const StepsNote& note : stepsNotes()) {
        SCOPED_TRACE(note.name);
        const MdRenderResult want = renderMarkdown(note.text, false, {1}, 0, 1);
        MdRenderSteps steps(note.text, false, {1}, 0, 1);
        while (!steps.isDone()) steps.step(2);
        const MdRenderResult got = steps.finish();
        EXPECT_EQ(mdtest::describe(got.text), mdtest::describe(want.text));
        EXPECT_EQ(got.checkboxes, want.checkboxes);
        EXPECT_EQ(got.secrets, want.secrets);
        EXPECT_EQ(got.eyes, want.eyes);
    }
}

TEST(MdRender, LeadingLinesEndOnlyAfterOrdinaryText)
{
    const QString note = QStringLiteral("one\n```\ncode\n```\n| t |\n|---|\n\n  - item\nlast");
    // line:                            0    1     2     3     4      5    6  7         8
    const struct {
        int lines;
        std::optional<qsizetype> end;
    } cases[] = {
        {1, note.indexOf(u"\n```")},                // after "one"
        {2, note.indexOf(QStringLiteral("\nlast"))},  // code, a table and a blank line are passed over
        {8, note.indexOf(QStringLiteral("\nlast"))},
        {9, std::nullopt},  // the last line: the whole note
        {40, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(markdownLeadingLinesEnd(note, c.lines), c.end);
    }
}
