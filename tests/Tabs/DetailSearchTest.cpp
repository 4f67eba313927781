#include "Tabs/DetailSearchKeys.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTextSearch.h"
#include "TestSupport.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

using Result = DetailSearchState::Result;
using P = DetailSearchPlacement;

TEST(DetailSearchState, FindShowsTheBarAndTheBadgeFollowsReports)
{
    mvtest::VirtualClockScope clock;
    DetailSearchState s;
    s.requestFocus("t", PaneId::left);
    EXPECT_TRUE(s.isTarget("t", PaneId::left));
    EXPECT_FALSE(s.isTarget("t", PaneId::right));
    EXPECT_EQ(s.focusReqTabId(), "t");
    EXPECT_FALSE(s.feedbackTabId());  // empty query: no badge

    s.setQuery("ab");
    s.reportResult("t", 4, std::nullopt);
    EXPECT_EQ(s.result("t"), (Result{0, 4}));
    EXPECT_EQ(s.feedbackTabId(), "t");
    clock->advance(1000);
    s.setQuery("abc");  // every change searches again; the next report restarts the badge
    EXPECT_EQ(s.result("t"), (Result{0, 0}));
    s.reportResult("t", 2, std::nullopt);
    clock->advance(1000);
    EXPECT_EQ(s.feedbackTabId(), "t");
    clock->advance(250);
    EXPECT_FALSE(s.feedbackTabId());

    // Find again on a searched tab reveals the current match and shows the badge at once.
    const quint64 nav = s.navigateRevision("t");
    s.requestFocus("t", PaneId::left);
    EXPECT_EQ(s.navigateRevision("t"), nav + 1);
    EXPECT_EQ(s.feedbackTabId(), "t");

    // Typing what is already the query changes nothing.
    s.reportResult("t", 2, 1);
    s.setQuery("abc");
    EXPECT_EQ(s.result("t"), (Result{1, 2}));
}

TEST(DetailSearchState, StepsWrapAroundAndReportsAreClamped)
{
    mvtest::VirtualClockScope clock;
    DetailSearchState s;
    s.requestFocus("t", PaneId::left);
    s.setQuery("x");
    struct Step {
        const char* name;
        int count;
        std::optional<int> reported;
        int delta;
        Result after;
    };
    const Step steps[] = {
        {"next from the last wraps to the first", 7, 6, +1, {0, 7}},
        {"previous from the first wraps to the last", 7, 0, -1, {6, 7}},
        {"a reported index past the end is clamped", 3, 9, 0, {2, 3}},
        {"no matches: index 0", 0, 4, +1, {0, 0}},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        s.reportResult("t", st.count, st.reported);
        if (st.delta) s.step("t", st.delta);
        EXPECT_EQ(s.result("t"), st.after);
    }
    // Stepping without matches only shows the badge, which then says nothing matched.
    EXPECT_EQ(s.feedbackTabId(), "t");
}

TEST(DetailSearchState, NextAfterCloseSearchesAgainForTheLastQuery)
{
    mvtest::VirtualClockScope clock;
    DetailSearchState s;
    s.navigate("t", PaneId::left, P::next);  // no query ever: nothing
    EXPECT_FALSE(s.targetTabId());

    s.requestFocus("t", PaneId::left);
    s.setQuery("needle");
    s.reportResult("t", 3, std::nullopt);
    s.clear();
    EXPECT_TRUE(s.query().isEmpty());
    EXPECT_FALSE(s.targetTabId());
    EXPECT_TRUE(s.searchedTabIds().isEmpty());

    // A fresh search in a tab: the content reports without an index and the placement decides.
    s.navigate("t", PaneId::right, P::next);
    EXPECT_EQ(s.query(), "needle");
    EXPECT_TRUE(s.isTarget("t", PaneId::right));
    EXPECT_EQ(s.placement("t"), "next");
    s.reportResult("t", 5, std::nullopt);
    EXPECT_EQ(s.result("t"), (Result{0, 5}));
    EXPECT_FALSE(s.placement("t"));

    s.navigate("u", PaneId::left, P::previous);
    s.reportResult("u", 5, std::nullopt);
    EXPECT_EQ(s.result("u"), (Result{4, 5}));

    // The same query again in a searched tab steps instead.
    s.navigate("u", PaneId::left, P::previous);
    EXPECT_EQ(s.result("u"), (Result{3, 5}));
    const quint64 focus = s.contentFocusRevision("u");
    s.navigate("u", PaneId::left, P::next);
    EXPECT_EQ(s.contentFocusRevision("u"), focus + 1);
}

TEST(DetailSearchState, SeedsClosedTabsAndTheShortcutClaim)
{
    mvtest::VirtualClockScope clock;
    DetailSearchState s;
    // Seeding while no search is active only remembers the text for the next Cmd+G.
    s.seed("word");
    EXPECT_TRUE(s.query().isEmpty());
    EXPECT_EQ(s.lastNonEmptyQuery(), "word");

    s.requestFocus("t", PaneId::left);
    s.navigate("u", PaneId::left, P::next);
    s.seed("other");
    EXPECT_EQ(s.query(), "other");
    EXPECT_EQ(s.placement("t"), "keep");  // the editor keeps the selection the seed came from
    EXPECT_EQ(s.placement("u"), "keep");
    EXPECT_FALSE(s.feedbackTabId());
    s.reportResult("u", 2, 1);
    EXPECT_FALSE(s.feedbackTabId());

    // Closing a tab forgets it; closing the target hides the bar and its badge.
    s.reportResult("t", 3, 0);
    s.tabClosed("t");
    EXPECT_FALSE(s.searchedTabIds().contains("t"));
    EXPECT_EQ(s.result("t"), (Result{0, 0}));
    EXPECT_TRUE(s.targetTabId());  // u is the target
    s.step("u", 1);
    EXPECT_EQ(s.feedbackTabId(), "u");
    s.tabClosed("u");
    EXPECT_FALSE(s.targetTabId());
    EXPECT_FALSE(s.feedbackTabId());
    s.reportResult("u", 4, 0);  // late report of a closed tab: dropped
    EXPECT_EQ(s.result("u"), (Result{0, 0}));

    // Content focus takes the field's focus request away, for the target only.
    s.requestFocus("v", PaneId::left);
    const quint64 blur = s.blurRevision();
    s.contentDidFocus("w");
    EXPECT_EQ(s.blurRevision(), blur);
    s.contentDidFocus("v");
    EXPECT_EQ(s.blurRevision(), blur + 1);
    EXPECT_FALSE(s.focusReqTabId());

    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    s.claimShortcut(a, "v", PaneId::left);
    s.claimShortcut(b, "w", PaneId::right);
    s.releaseShortcut(a);
    EXPECT_EQ(s.searchShortcutTarget(), (DetailSearchState::ShortcutTarget{"w", PaneId::right}));
    s.releaseShortcut(b);
    EXPECT_FALSE(s.searchShortcutTarget());
}

TEST(DetailSearchKeys, WindowKeysActOnTheClaimedTabOnly)
{
    mvtest::VirtualClockScope clock;
    DetailSearchState s;
    const auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        return DetailSearchKeys::handle(e, s);
    };
    EXPECT_FALSE(press(Qt::Key_F, Qt::ControlModifier));  // nobody claimed the keys: passes
    s.claimShortcut(QUuid::createUuid(), "t", PaneId::right);
    EXPECT_TRUE(press(Qt::Key_F, Qt::ControlModifier));
    EXPECT_TRUE(s.isTarget("t", PaneId::right));
    s.setQuery("q");
    EXPECT_TRUE(press(Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::ShiftModifier));  // Escape with Shift passes
    EXPECT_TRUE(press(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_TRUE(s.query().isEmpty());
    EXPECT_FALSE(press(Qt::Key_Escape, Qt::NoModifier));  // nothing shown or searched any more
}

TEST(DetailTextSearch, CaseAndComposedFormsDoNotCountButAccentsDo)
{
    struct Case {
        const char* name;
        QString text;
        QString query;
        QList<TextMatch> matches;
    };
    const Case cases[] = {
        {"case", "Alpha alpha ALPHA", "alpha", {{0, 5}, {6, 5}, {12, 5}}},
        {"non-overlapping", "aaaa", "aa", {{0, 2}, {2, 2}}},
        {"empty query", "text", "", {}},
        {"accent counts", "resume r\u00e9sum\u00e9", "resume", {{0, 6}}},
        {"composed query in decomposed text", "cafe\u0301 cafe", "caf\u00e9", {{0, 5}}},
        {"decomposed query in composed text", "CAF\u00c9", "cafe\u0301", {{0, 4}}},
        {"a base letter never matches inside a character with marks", "e\u0301e", "e", {{2, 1}}},
        {"case folding across lengths", "STRASSE stra\u00dfe", "strasse", {{0, 7}, {8, 6}}},
        {"outside the basic plane", "x\U0001F600y\U0001F600", "\U0001F600", {{1, 2}, {4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findTextMatches(c.text, c.query), c.matches);
    }
}

TEST(DetailTextSearch, PlacementRelativeToTheCaret)
{
    const QList<TextMatch> m{{2, 1}, {10, 1}, {20, 1}};
    EXPECT_EQ(matchIndexForPlacement(m, 0, P::next), 0);
    EXPECT_EQ(matchIndexForPlacement(m, 10, P::next), 1);
    EXPECT_EQ(matchIndexForPlacement(m, 21, P::next), 0);  // wraps
    EXPECT_EQ(matchIndexForPlacement(m, 10, P::previous), 0);
    EXPECT_EQ(matchIndexForPlacement(m, 1, P::previous), 2);  // wraps
    EXPECT_EQ(matchIndexForPlacement(m, 11, P::keep), 2);
    EXPECT_EQ(matchIndexForPlacement({}, 5, P::previous), 0);
}
