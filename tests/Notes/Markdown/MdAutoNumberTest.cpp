/*
 * Checks how number tags in a note's text are replaced by running counters, and which text must
 * come through unchanged. One table of inputs and expected outputs covers names, nesting, start
 * values and skipped places. A second test checks the cap on tags.
 */
#include "Notes/Markdown/MdAutoNumber.h"

#include <gtest/gtest.h>

TEST(MdAutoNumber, ExpandsCountersAcrossTheDocument)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A parent's step restarts its child: after 1.2 the next [#:h] gives 2, and [#:h.s] then gives
    // 2.1.
    const Case cases[] = {
        {"Fig [#:fig] and Fig [#:fig]", "Fig 1 and Fig 2"},
        {"[#:h] [#:h.s] [#:h.s] [#:h] [#:h.s]", "1 1.1 1.2 2 2.1"},
        {"[#:s.x]", "1.1"},
        {"[#:fig=10] [#:fig] [#:fig=0]", "10 11 0"},
        {"[#] [#] [#:a] [#]", "1 2 1 3"},
        {"\\[#] [#]", "[#] 1"},
        {"`[#]` [hide][#][/hide] [#]", "`[#]` [hide][#][/hide] 1"},
        {"[hide] [#] no closer", "[hide] 1 no closer"},
        {"[#:a.b.c] [#:] [#:x=] [#:a b] [#x] [#:n=1234567]", "[#:a.b.c] [#:] [#:x=] [#:a b] [#x] [#:n=1234567]"},
        {"[#:步驟] [#:步驟]", "1 2"},
        {"## Step [#:step]\n| [#:step] |", "## Step 1\n| 2 |"},
        {"```\n[#]\n```\n[#]", "```\n[#]\n```\n1"},
        {"line 2 [#]\n\n\nline 5 [#]\r\n", "line 2 1\n\n\nline 5 2\r\n"},
        {"no tags at all", "no tags at all"},
        {"[#:abcdefghijabcdefghijabcdefghijabc]", "[#:abcdefghijabcdefghijabcdefghijabc]"},  // 33-character name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expandAutoNumbers(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    }
}

TEST(MdAutoNumber, StopsAfterFiveThousandTags)
{
    QString text;
    for (int i = 0; i < 5001; ++i) text += QStringLiteral("[#]\n");
    const QStringList lines = expandAutoNumbers(text).split(u'\n');
    // Each of the 5001 tags ends in a newline, so the split adds an empty last piece.
    ASSERT_EQ(lines.size(), 5002);
    EXPECT_EQ(lines[4999], QStringLiteral("5000"));
    EXPECT_EQ(lines[5000], QStringLiteral("[#]"));
}
