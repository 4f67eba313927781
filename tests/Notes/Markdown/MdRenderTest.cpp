/*
 * Feeds short Markdown texts to the renderer and compares what comes out with hand-written
 * expectations. Table-driven cases go through renderMarkdown, then describe() and join(), so that
 * the text, font, colours and marks of a whole note become one comparable string. Where that
 * string leaves something out, such as table cells, ranges or chip backgrounds, the tests read the
 * fields of MdRenderResult directly. The search tests render first and then hand the text and its
 * secrets to markSearchMatches, which recolours that same text. The last tests check colour
 * parsing, bulk attribute changes and very long lines.
 */
#include "MdTestUtil.h"

#include "Notes/Markdown/MdRender.h"

#include <gtest/gtest.h>

#include <random>

using mdtest::describe;
using mdtest::join;

namespace {

// The same isDark goes to the renderer and to describe(), because describe() names colours by
// comparing them with the palette of that appearance. With differing values a role such as "muted"
// could come out as a bare hex value.
std::string rendered(const char* markdown, bool isDark = false)
{
    return join(describe(renderMarkdown(QString::fromUtf8(markdown), isDark).text, isDark)).toStdString();
}

struct Case {
    const char* in;
    const char* want;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed input
// tells which row failed.
void expectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) EXPECT_EQ(rendered(c.in), std::string(c.want)) << c.in;
}

}  // namespace

// The source line number sits on the first character of a line only, which makes that character a
// run of its own: "abc" reads as "a" with L0 followed by "bc" without it. Expectations throughout
// these tests split for that reason.
TEST(MdRenderBlocks, OneBlockPerLine)
{
    // The near misses matter as much as the hits. "#Title" lacks the space and "####### x" has
    // seven signs, so both stay body text, while "- - -" is a bullet and not a rule. Of "#  Title"
    // only one space is eaten. A list number may use non-Latin digits, and ". a" counts as a
    // numbered item even without a digit, but "1.5 kg" does not. An empty note still gives a
    // small-font space and a line break.
    expectCases({
        {"", R"~(" " sp6 L0 | "\n")~"},
        {"abc", R"~("a" body text L0 | "bc" body text)~"},
        {"abc\n", R"~("a" body text L0 | "bc" body text | "\n" | " " sp6 L1 | "\n")~"},
        {"   # Title", R"~("T" h1 heading L0 | "itle" h1 heading)~"},
        {"#  Title", R"~(" " h1 heading L0 | "Title" h1 heading)~"},
        {"#Title", R"~("#" body text L0 | "Title" body text)~"},
        {"####### x", R"~("#" body text L0 | "###### x" body text)~"},
        {"#### a\n###### b", R"~("a" h4 heading4 L0 | "\n" | "b" h6 heading6 L1)~"},
        {"***", R"~("─" rule rule L0 | "────────────────────────────────" rule rule)~"},
        {"- - -", R"~("•" body muted L0 | " " body muted | "- -" body text)~"},
        {"> > x", R"~("▎" body muted L0 | " > x" body muted)~"},
        {"1. a\n٣. b", R"~("1" body muted L0 | ". " body muted | "a" body text | "\n" | "٣" body muted L1 | ". " body muted | "b" body text)~"},
        {"1.5 kg", R"~("1" body text L0 | ".5 kg" body text)~"},
        {". a", R"~("." body muted L0 | " " body muted | "a" body text)~"},
        {"a. b", R"~("a" body text L0 | ". b" body text)~"},
    });
}

// A checkbox needs exactly "[ ]" or "[x]" after the dash: "[]" and "[X]" remain text behind a
// bullet. The space after the bracket may be missing, as in "- [ ]a". One leading space adds no
// indent, two do, and a tab indents further. The text of a ticked item is muted and struck
// through, nested styles included.
TEST(MdRenderBlocks, ListsIndentAndCheckboxes)
{
    expectCases({
        {"  - a", R"~(" " L0 | "               " | "• " body muted | "a" body text)~"},
        {"\t- a", R"~(" " L0 | "                               " | "• " body muted | "a" body text)~"},
        {" - a", R"~("•" body muted L0 | " " body muted | "a" body text)~"},
        {"- [x]", R"~("☑" box green L0 box0=1 | "︎" box green box0=1 | " " body)~"},
        {"- []", R"~("•" body muted L0 | " " body muted | "[]" body text)~"},
        {"- [ ]a", R"~("☐" box muted L0 box0=0 | " " body | "a" body muted)~"},
        {"- [x] done *now*", R"~("☑" box green L0 box0=1 | "︎" box green box0=1 | " " body | "done " body muted s | "now" italic muted s)~"},
        {"- [X] no", R"~("•" body muted L0 | " " body muted | "[X] no" body text)~"},
    });
    // Line indexes count source lines from 0, so the plain first line pushes the two boxes to 1
    // and 2. The ranges, by contrast, are offsets into the rendered text, which is why they are
    // checked with mid() on that text.
    const MdRenderResult r = renderMarkdown(QStringLiteral("text\n- [ ] a\n  - [x] b"), false);
    ASSERT_EQ(r.checkboxes.size(), 2u);
    EXPECT_EQ(r.checkboxes[0].lineIndex, 1);
    EXPECT_FALSE(r.checkboxes[0].isChecked);
    EXPECT_EQ(r.text.text().mid(r.checkboxes[0].range.location, r.checkboxes[0].range.length), QStringLiteral("☐"));
    EXPECT_EQ(r.checkboxes[1].lineIndex, 2);
    EXPECT_TRUE(r.checkboxes[1].isChecked);
    EXPECT_EQ(r.checkboxes[1].range.length, 2);  // the box and its text-style selector
}

TEST(MdRenderBlocks, FencedCodeBlocks)
{
    expectCases({
        {"```js\nlet a;\n\n```\nx", R"~("l" code codeText bg=codeBg block L1 | "et a;\n" code codeText bg=codeBg block | "\n" code codeText bg=codeBg block L2 | " \n" sp2 | "x" body text L4)~"},
        // Two backticks side by side are an empty code run: "```" shows one backtick.
        {"  ```\nx", R"~("`" body text L0 | "\n" | "x" body text L1)~"},
        {"```\n```", R"~("\n" code codeText bg=codeBg block | " \n" sp2)~"},
        {"```\nopen\nto the end", R"~("o" code codeText bg=codeBg block L1 | "pen\n" code codeText bg=codeBg block | "t" code codeText bg=codeBg block L2 | "o the end\n" code codeText bg=codeBg block)~"},
        {"```\n**b** [hide]x[/hide]\n``` trailing", R"~("*" code codeText bg=codeBg block L1 | "*b** [hide]x[/hide]\n" code codeText bg=codeBg block | " \n" sp2)~"},
    });
    // The paragraph role is not part of the described string, so it is read from the first and the
    // last character: inside the block and after it.
    const MdRenderResult r = renderMarkdown(QStringLiteral("```\ncode\n```\ntext"), false);
    EXPECT_EQ(r.text.runAttrs(0).para, MdParaRole::code);
    EXPECT_EQ(r.text.attrsAt(r.text.length() - 1).para, MdParaRole::base);
}

TEST(MdRenderBlocks, CarriageReturnLineFeedReadsLikeLineFeed)
{
    // The sample holds a heading, a checkbox, a table with its separator and a fence, so that each
    // of these meets a line ending in "\r\n".
    const QString lf = QStringLiteral("# T\n- [x] a\n| h |\n|---|\n| c |\n```\ncode\n```\nend");
    QString crlf = lf;
    crlf.replace(u'\n', QStringLiteral("\r\n"));
    const MdRenderResult a = renderMarkdown(lf, false);
    const MdRenderResult b = renderMarkdown(crlf, false);
    EXPECT_EQ(describe(a.text), describe(b.text));
    // The size is asserted because the next line indexes the vector.
    ASSERT_EQ(b.checkboxes.size(), 1u);
    EXPECT_EQ(b.checkboxes[0].lineIndex, 1);
    EXPECT_FALSE(b.text.text().contains(u'\r'));
}

// A heading leaves emphasis markers in place, so "**b**" keeps its stars, yet the hidden "c" still
// becomes one bullet.
TEST(MdRenderBlocks, HeadingsShowTextAsWrittenButMaskHiddenText)
{
    EXPECT_EQ(rendered("## a **b** [hide]c[/hide]"),
              std::string(R"~("a" h2 heading L0 | " **b** " h2 heading | "•" code link chip secret0 | ")~" "\u200A" R"~(" chip secret0 | ")~" "\uFFFC" R"~(" chip secret0 eye0 [eye])~"));
}

// Covers closed, unclosed and nested markers. An opener without a closer stays as literal text,
// while a closed tag with an unknown colour loses its tags: [c:nosuch] falls back to the plain
// text colour and [bg:?] to the highlight colour of "==".
TEST(MdRenderInline, StylesAndTags)
{
    // The content of a styled span is not parsed for more styles, so [b] around [i] shows the
    // inner tags. In "**bold *x***" the first two of the three closing stars end the bold and the
    // third is left as text. [~] and ~~ give equal attributes, so "s" and "t" merge into the
    // single run "st". Links with mailto: or without a scheme keep their label but get no link. A
    // backslash escapes nothing.
    expectCases({
        {"a ==b== c", R"~("a" body text L0 | " " body text | "b" body text bg=#59ffff00 | " c" body text)~"},
        {"a ==b", R"~("a" body text L0 | " ==b" body text)~"},
        {"[b][i]x[/i][/b]", R"~("[" bold strong L0 | "i]x[/i]" bold strong)~"},
        {"**bold *x***", R"~("b" bold strong L0 | "old *x" bold strong | "*" body text)~"},
        {"*a*", R"~("a" italic text L0)~"},
        {"*a**", R"~("*" body text L0 | "a**" body text)~"},
        {"a*b*c", R"~("a" body text L0 | "b" italic text | "c" body text)~"},
        {"**x", R"~("*" body text L0 | "*x" body text)~"},
        {"[u]u[/u][~]s[/~]~~t~~", R"~("u" body text u L0 | "st" body text s)~"},
        {"[c:RED]x[/c]", R"~("x" body #ffff3b30 L0)~"},
        {"[c:#e00]x[/c]", R"~("x" body #ffee0000 L0)~"},
        {"[c:nosuch]x[/c]", R"~("x" body text L0)~"},
        {"[c:red]x", R"~("[" body text L0 | "c:red]x" body text)~"},
        {"[bg:green]x[/bg]", R"~("x" body text bg=#7334c759 L0)~"},
        {"[bg:?]x[/bg]", R"~("x" body text bg=#59ffff00 L0)~"},
        {"`a` and `b`", R"~("a" code codeText chip L0 | " and " body text | "b" code codeText chip)~"},
        {"`a", R"~("`" body text L0 | "a" body text)~"},
        {"x``y", R"~("x" body text L0 | "y" body text)~"},
        {"[site](https://example.com/a)", R"~("s" body link u link=https://example.com/a L0 | "ite" body link u link=https://example.com/a)~"},
        {"[mail](mailto:a@b.c) [bare](example.com)", R"~("m" body text L0 | "ail bare" body text)~"},
        {"[x] (y)", R"~("[" body text L0 | "x] (y)" body text)~"},
        {"![img](https://e.org/i.png)", R"~("!" body text L0 | "img" body link u link=https://e.org/i.png)~"},
        {"\\*x\\*", R"~("\" body text L0 | "x\" italic text)~"},
        {"*é́*", R"~("é" italic text L0 | "́" italic text)~"},
    });
}

TEST(MdRenderTables, CellsHeaderAndSeparators)
{
    // The header fixes two columns, so the third cell "3" is dropped and the short row "|x" is
    // filled up with an empty cell. The separator line is not counted, which leaves three rows.
    const MdRenderResult r = renderMarkdown(QStringLiteral("before\n| a | b |\n|---|:-:|\n| 1 | 2 | 3 |\n|x\nafter"), false);
    ASSERT_EQ(r.text.tables.size(), 1u);
    EXPECT_EQ(r.text.tables[0].columns, 2);
    EXPECT_EQ(r.text.tables[0].rows, 3);
    QStringList cells;
    for (const auto& [text, a] : r.text.segments()) {
        // A negative table index marks text outside a table, here "before" and "after".
        if (a.table < 0) continue;
        // Line breaks become "/" to keep the result on one line. The cell text is inserted last,
        // so a "%1" inside it would not be taken for a place marker.
        cells.append(QStringLiteral("%1,%2:%3").arg(a.row).arg(a.col).arg(QString(text).replace(u'\n', u'/')));
    }
    // In column 0 the first character carries the source line and splits from its line break
    // ("0,0:a 0,0:/"); other columns carry none and stay one run ("0,1:b/").
    EXPECT_EQ(cells.join(u' ').toStdString(), "0,0:a 0,0:/ 0,1:b/ 1,0:1 1,0:/ 1,1:2/ 2,0:x 2,0:/ 2,1:/");
    // Row source lines on the first cell, and the line break back to ordinary paragraphs.
    EXPECT_TRUE(r.text.text().endsWith(QStringLiteral("\n\nafter")));
    // The search starts at 7, past the six letters of "before" and the line break after them, so
    // it finds the header cell "a".
    const int header = int(r.text.text().indexOf(u'a', 7));
    EXPECT_EQ(r.text.attrsAt(header).srcLine, 1);
    EXPECT_EQ(r.text.attrsAt(header).font, MdFontRole::tableHeader);

    // Separator-like rows with no header row above them make no table.
    EXPECT_TRUE(renderMarkdown(QStringLiteral("|---|\n| |"), false).text.tables.empty());
    // Header cells treat markup as headings do: the stars stay visible, and hidden text is still
    // masked.
    EXPECT_EQ(rendered("| **x** | [hide]k[/hide] |"),
              std::string(R"~("*" th strong L0 | "*x**\n" th strong | "•" code link chip secret0 | ")~" "\u200A" R"~(" chip secret0 | ")~" "\uFFFC" R"~(" chip secret0 eye0 [eye] | "\n" th strong)~"));
    // A table at the end of the text gets no trailing line break.
    EXPECT_TRUE(renderMarkdown(QStringLiteral("| a |"), false).text.text().endsWith(QStringLiteral("a\n")));
    // A missing closing pipe does not lose the last cell. A separator row may contain an empty
    // cell, but a cell with a letter in it disqualifies the row.
    EXPECT_EQ(markdownTableCells(u"|x"), QStringList{QStringLiteral("x")});
    EXPECT_TRUE(isMarkdownTableSeparator(u"| :-- | |"));
    EXPECT_FALSE(isMarkdownTableSeparator(u"| -a |"));
}

TEST(MdRenderSecrets, MaskRevealCopyAndHover)
{
    // The third, empty pair of tags yields neither a secret nor an eye, hence two of each below.
    const QString note = QStringLiteral("pin [hide]1234[/hide] and [hide]ab[/hide]\n[hide][/hide]");
    MdRenderResult masked = renderMarkdown(note, false);
    ASSERT_EQ(masked.secrets.size(), 2u);
    ASSERT_EQ(masked.eyes.size(), 2u);
    // The entry keeps the real value, while its range in the rendered text covers one bullet per
    // hidden character.
    EXPECT_EQ(masked.secrets[0].value, QStringLiteral("1234"));
    EXPECT_EQ(masked.text.text().mid(masked.secrets[0].range.location, masked.secrets[0].range.length),
              QStringLiteral("••••"));
    EXPECT_EQ(masked.secrets[1].secretIndex, 1);
    EXPECT_EQ(masked.eyes[1].secretIndex, 1);
    EXPECT_EQ(masked.text.attrsAt(masked.eyes[0].range.location).attachment, MdAttachment::eye);
    EXPECT_FALSE(masked.text.text().contains(QStringLiteral("1234")));

    // Secret 0 is revealed and marked as copied, and secret 1 is hovered; the checks below tell
    // the three arguments apart.
    const MdRenderResult shown = renderMarkdown(note, false, {0}, 0, 1);
    EXPECT_EQ(shown.text.text().mid(shown.secrets[0].range.location, 4), QStringLiteral("1234"));
    // The secret's range ends before its icons. On a copied chip a space, the checkmark and a hair
    // space come next, and the eye follows them.
    const int after = shown.secrets[0].range.end();
    EXPECT_EQ(shown.text.text().mid(after, 3), QStringLiteral(" \uFFFC\u200A"));
    EXPECT_EQ(shown.text.attrsAt(after + 1).attachment, MdAttachment::checkmark);
    EXPECT_EQ(shown.text.attrsAt(shown.eyes[0].range.location).attachment, MdAttachment::eyeSlash);
    // The expected tints are built from the system colours with the alpha set here, because
    // describe() prints no background for chips.
    QColor copiedGreen = MdSystemColor::get(MdSystemColor::green);
    copiedGreen.setAlphaF(0.28f);
    EXPECT_EQ(shown.text.attrsAt(shown.secrets[0].range.location).bg, copiedGreen);
    QColor hover = MdSystemColor::accent();
    hover.setAlphaF(0.16f);
    EXPECT_EQ(shown.text.attrsAt(shown.secrets[1].range.location).bg, hover);
    // The whole chip carries the ordinal, icons included; the source line only its first character.
    EXPECT_EQ(shown.text.attrsAt(shown.eyes[0].range.location).secretIdx, 0);

    // Two equal secrets side by side stay two secrets.
    EXPECT_EQ(renderMarkdown(QStringLiteral("[hide]a[/hide][hide]a[/hide]"), false).secrets.size(), 2u);
    // With the chip at the very start, character 0 has both the source line and the ordinal, and
    // character 1 no longer has the source line.
    const MdRenderResult first = renderMarkdown(QStringLiteral("[hide]xyz[/hide] tail"), false);
    EXPECT_EQ(first.text.attrsAt(0).srcLine, 0);
    EXPECT_EQ(first.text.attrsAt(1).srcLine, -1);
    EXPECT_EQ(first.text.attrsAt(0).secretIdx, 0);
}

namespace {

// The rendered text with every secret chip written as "<" its shown text ">" (icons left out).
QString withChips(const MdRenderResult& r)
{
    QString out;
    // Ordinal of the chip being walked through, or -1 outside a chip.
    int chip = -1;
    for (int i = 0; i < r.text.length(); ++i) {
        const int idx = r.text.attrsAt(i).secretIdx;
        // A change of ordinal closes the old chip before opening the new one, so two chips side by
        // side print as "<a><b>" and do not run together.
        if (idx != chip) {
            if (chip >= 0) out += u'>';
            if (idx >= 0) out += u'<';
            chip = idx;
        }
        const QChar ch = r.text.text()[i];
        // Leaves out the icons and their hair spaces, but only inside a chip; the same characters
        // in ordinary text would show.
        if (idx >= 0 && (ch == QChar(0x200A) || ch == QChar::ObjectReplacementCharacter)) continue;
        out += ch;
    }
    // Closes a chip that reaches the end of the text, where no further change of ordinal occurs.
    if (chip >= 0) out += u'>';
    return out;
}

}  // namespace

TEST(MdRenderSecrets, HiddenTextIsMaskedInsideAndAcrossEveryConstruct)
{
    // `shown` is in the notation of withChips(), and `values` lists the hidden texts in order of
    // their appearance.
    struct NestCase {
        const char* in;
        const char* shown;
        std::vector<const char*> values;
    };
    // A hidden value used here must not also occur in the visible text of its row, or the check
    // that the value is absent from the output would fail. The bullets equal the length of the
    // value: "a[/b]b" gives six.
    const NestCase cases[] = {
        // Inside each inline construct, and inside constructs of every kind of block.
        {"**[hide]pw[/hide]**", "<••>", {"pw"}},
        {"[b]a [hide]pw[/hide][/b]", "a <••>", {"pw"}},
        {"==[hide]pw[/hide]==", "<••>", {"pw"}},
        {"[c:red][hide]pw[/hide][/c]", "<••>", {"pw"}},
        {"[bg:red][hide]pw[/hide][/bg]", "<••>", {"pw"}},
        {"~~[hide]pw[/hide]~~", "<••>", {"pw"}},
        {"[u][hide]pw[/hide][/u]", "<••>", {"pw"}},
        {"[i][hide]pw[/hide][/i]", "<••>", {"pw"}},
        {"[~][hide]pw[/hide][/~]", "<••>", {"pw"}},
        {"*a [hide]pw[/hide]*", "a <••>", {"pw"}},
        {"`[hide]pw[/hide]`", "<••>", {"pw"}},
        {"[see [hide]pw[/hide]](https://example.com)", "see <••>", {"pw"}},
        {"**[hide][/hide]x**", "x", {}},
        {"- [x] ==[hide]pw[/hide]==", "☑︎ <••>", {"pw"}},
        {"> **[hide]pw[/hide]** and [hide]k[/hide]", "▎ <••> and <•>", {"pw", "k"}},
        {"1. [b][hide]pw[/hide][/b]", "1. <••>", {"pw"}},
        {"## **[hide]pw[/hide]**", "**<••>**", {"pw"}},
        {"| [hide]a|b[/hide] | c |", "<•••>\nc\n", {"a|b"}},
        // Markers inside hidden text close nothing around it.
        {"*x [hide]p*w[/hide]", "*x <•••>", {"p*w"}},
        {"*x [hide]p*w[/hide] y*", "x <•••> y", {"p*w"}},
        {"[b][hide]a[/b]b[/hide]", "[b]<••••••>", {"a[/b]b"}},
        {"`a [hide]b`c[/hide]", "`a <•••>", {"b`c"}},
        {"==a [hide]b==c[/hide] d==", "a <••••> d", {"b==c"}},
        {"[c:re[hide]d]x[/c][/hide]", "[c:re<•••••••>", {"d]x[/c]"}},
        {"[x](https://e.org/[hide]a)b[/hide])", "x", {}},
    };
    for (const NestCase& c : cases) {
        const MdRenderResult r = renderMarkdown(QString::fromUtf8(c.in), false);
        EXPECT_EQ(withChips(r), QString::fromUtf8(c.shown)) << c.in;
        std::vector<QString> values;
        for (const MdSecretEntry& s : r.secrets) values.push_back(s.value);
        std::vector<QString> want;
        for (const char* v : c.values) want.push_back(QString::fromUtf8(v));
        // Comparing whole vectors catches an extra or misordered secret as well as a missing one.
        EXPECT_EQ(values, want) << c.in;
        for (const QString& v : want) EXPECT_FALSE(r.text.text().contains(v)) << c.in;
        EXPECT_FALSE(r.text.text().contains(QStringLiteral("[/hide]"))) << c.in;
    }

    // A chip keeps the marks of the construct around it; its own look wins over font and colours.
    const auto chipAttrs = [](const char* in) {
        const MdRenderResult r = renderMarkdown(QString::fromUtf8(in), false);
        // If nothing was recognised as a secret, default attributes come back instead of an access
        // into an empty vector.
        return r.secrets.empty() ? MdAttrs{} : r.text.attrsAt(r.secrets[0].range.location);
    };
    const MdAttrs underlined = chipAttrs("[u][hide]pw[/hide][/u]");
    EXPECT_TRUE(underlined.underline);
    EXPECT_EQ(underlined.font, MdFontRole::code);
    EXPECT_EQ(underlined.fg, MdPalette::make(false).link);
    EXPECT_TRUE(chipAttrs("- [x] **[hide]pw[/hide]**").strike);
    EXPECT_EQ(chipAttrs("[see [hide]pw[/hide]](https://example.com)").link, QStringLiteral("https://example.com"));
    // An address holding hidden text opens nothing, so the hidden text never leaves in a link.
    const MdRenderResult address = renderMarkdown(QStringLiteral("[x](https://e.org/[hide]pw[/hide])"), false);
    EXPECT_TRUE(address.secrets.empty());
    EXPECT_TRUE(address.text.attrsAt(0).link.isEmpty());
    EXPECT_EQ(address.text.text(), QStringLiteral("x"));
}

TEST(MdRenderSecrets, ChipColoursFollowTheAppearance)
{
    for (const bool isDark : {false, true}) {
        // Neither chip is revealed here, so this also shows that the copied and hovered tints
        // apply to masked chips.
        const MdRenderResult r = renderMarkdown(QStringLiteral("[hide]ab[/hide] [hide]cd[/hide]"), isDark, {}, 0, 1);
        ASSERT_EQ(r.secrets.size(), 2u);
        QColor copied = MdSystemColor::get(MdSystemColor::green, isDark);
        copied.setAlphaF(0.28f);
        QColor hovered = MdSystemColor::accent(isDark);
        hovered.setAlphaF(0.16f);
        EXPECT_EQ(r.text.attrsAt(r.secrets[0].range.location).bg, copied) << isDark;
        EXPECT_EQ(r.text.attrsAt(r.secrets[1].range.location).bg, hovered) << isDark;
    }
}

TEST(MdRenderSearch, MatchesInTextAndInsideMaskedChips)
{
    MdRenderResult r = renderMarkdown(QStringLiteral("Pin here: [hide]pin-9[/hide] PIN"), false);
    // The fourth argument picks the current match, which gets its own colour: with 1 that is the
    // chip, while match 0 has the ordinary match colour.
    std::vector<MdRange> m = markSearchMatches(r.text, r.secrets, QStringLiteral("pin"), 1, std::nullopt, false);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], (MdRange{0, 3}));
    // The masked chip matches whole, icons included.
    EXPECT_EQ(m[1].location, r.secrets[0].range.location);
    // The 2 stands for the hair space and the eye behind the text. "pin" is only part of the
    // hidden "pin-9", yet the whole chip is marked, since bullets cannot show which letters
    // matched.
    EXPECT_EQ(m[1].length, r.secrets[0].range.length + 2);
    EXPECT_EQ(r.text.attrsAt(m[1].location).bg, searchCurrentMatchColor(false));
    EXPECT_EQ(r.text.attrsAt(m[0].location).bg, searchMatchColor(false));
    EXPECT_EQ(r.text.attrsAt(m[0].location).fg, searchMatchTextColor());

    // Once revealed, the chip is searched like plain text: only the three letters match, without
    // the icons.
    MdRenderResult revealed = renderMarkdown(QStringLiteral("[hide]pin[/hide]"), false, {0});
    m = markSearchMatches(revealed.text, revealed.secrets, QStringLiteral("pin"), 0, std::nullopt, false);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].length, 3);

    MdRenderResult copied = renderMarkdown(QStringLiteral("[hide]pin[/hide]"), false, {0}, 0);
    // With secret 0 passed as copied, the match keeps the chip's link colour for its text and does
    // not take the match text colour.
    m = markSearchMatches(copied.text, copied.secrets, QStringLiteral("PI"), 0, 0, false);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(copied.text.attrsAt(m[0].location).fg, MdPalette::make(false).link);

    MdRenderResult none = renderMarkdown(QStringLiteral("abc"), false);
    // Taken before the call, so that an empty query is shown to change no run and not merely to
    // return no matches.
    const QStringList before = describe(none.text);
    EXPECT_TRUE(markSearchMatches(none.text, none.secrets, QString(), 0, std::nullopt, false).empty());
    EXPECT_EQ(describe(none.text), before);
}

TEST(MdRenderSearch, CaseInsensitiveOffsetsStayInTheOriginalText)
{
    // "İ" lower-cases to two characters: offsets from a lower-cased copy would shift every later
    // match by one.
    MdRenderResult r = renderMarkdown(QStringLiteral("İİ ab AB"), false);
    // The matches belong at offsets 3 and 6. In a lower-cased copy the two leading letters would
    // take four characters and move them to 5 and 8. The -1 leaves no match as the current one.
    const std::vector<MdRange> m = markSearchMatches(r.text, r.secrets, QStringLiteral("ab"), -1, std::nullopt, false);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(r.text.text().mid(m[0].location, m[0].length), QStringLiteral("ab"));
    EXPECT_EQ(r.text.text().mid(m[1].location, m[1].length), QStringLiteral("AB"));
}

TEST(MdRenderColors, NamesAndHexValues)
{
    // Names ignore case, and "Grey" is accepted as well as the "gray" of the system colour.
    EXPECT_EQ(markdownColor(QStringLiteral("Grey")), MdSystemColor::get(MdSystemColor::gray));
    EXPECT_EQ(markdownColor(QStringLiteral("red"), true), MdSystemColor::get(MdSystemColor::red, true));
    // Hexadecimal: "#" optional, three digits doubled, six digits after at most one sign; a
    // negative value gives the low 24 bits of its two's complement.
    const struct {
        const char* name;
        const char* color;  // nullptr: no colour
    } cases[] = {
        {"f0a", "#ff00aa"},   {"#00ff00", "#00ff00"}, {"#E00", "#ee0000"},  {"+abcde", "#0abcde"},
        {"-00001", "#ffffff"}, {"#+00ff0", "#000ff0"}, {"#12345", nullptr}, {"zzzzzz", nullptr},
        {" red", nullptr},    {" 00ff0", nullptr},    {"00ff0 ", nullptr},  {"00 ff0", nullptr},
        {"0x00ff", nullptr},  {"0X0fff", nullptr},    {"#0x0ff", nullptr},  {"+0xfff", nullptr},
        {"++abcd", nullptr},  {"-+abcd", nullptr},    {"+ab", nullptr},     {"f 0", nullptr},
        {"٠٠٠٠٠٠", nullptr}, {"ａｂｃｄｅｆ", nullptr}, {"", nullptr},        {"#", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QColor> got = markdownColor(QString::fromUtf8(c.name));
        if (!c.color) {
            // The streamed part is evaluated only when the check fails, that is, when `got` holds
            // a colour, so the dereference has a value to read.
            EXPECT_FALSE(got) << c.name << " gave " << got->name().toStdString();
            continue;
        }
        ASSERT_TRUE(got) << c.name;
        // QColor::name() gives "#rrggbb" in lower case and without alpha, so the table has to be
        // written that way.
        EXPECT_EQ(got->name(), QString::fromLatin1(c.color)) << c.name;
    }
}

TEST(MdStyledText, ModifyEachEqualsOneModifyPerRangeInOrder)
{
    // Overlapping, touching, empty and clipped ranges over text of many runs; each change depends
    // on the one before it, so the order shows.
    std::mt19937 rng(11);
    // The fixed seed makes the rounds repeat exactly, so the round number printed on failure is
    // enough to find the case again.
    for (int round = 0; round < 50; ++round) {
        MdStyledText text;
        for (int k = 0; k < 12; ++k) {
            MdAttrs a;
            // Three possible rows over twelve pieces make neighbours with equal attributes likely,
            // next to neighbours that differ.
            a.row = int(rng() % 3);
            text.append(QString(int(rng() % 5) + 1, QChar(u'a' + k)), a);
        }
        std::vector<MdRange> ranges;
        // Starts run from -3 to 41 and lengths from 0 to 11, while the text has 12 to 60
        // characters, so ranges can begin before the text or lie beyond its end.
        for (int k = 0; k < 8; ++k) ranges.push_back({int(rng() % 45) - 3, int(rng() % 12)});
        // Multiplying before adding makes the order count: from row 0, ranges 0 then 1 give
        // (0*7+1)*7+2 = 9, and the reverse order gives 15.
        const auto change = [](size_t i, MdAttrs& a) { a.row = a.row * 7 + int(i) + 1; };
        MdStyledText one = text;
        for (size_t i = 0; i < ranges.size(); ++i) {
            one.modify(ranges[i].location, ranges[i].length, [&](MdAttrs& a) { change(i, a); });
        }
        MdStyledText each = text;
        each.modifyEach(ranges, change);
        ASSERT_EQ(each.segments(), one.segments()) << round;
    }
}

TEST(MdRenderInline, LongLinesOfUnclosedOpenersStayLinear)
{
    // Each opener looks for its closer; a line of 200,000 openers without closers would take
    // billions of steps if every search started over.
    for (const QString& unit : {QStringLiteral("["), QStringLiteral("[c:"), QStringLiteral("[x]("), QStringLiteral("[bg:x]")}) {
        QString line;
        while (line.size() < 200000) line += unit;
        const MdRenderResult r = renderMarkdown(line, false);
        // No opener finds a closer, so the line must come back unchanged. There is no time limit
        // in the test; a search that restarts at each opener would show as a run that hardly ends.
        EXPECT_EQ(r.text.text(), line) << unit.toStdString();
    }
}
