// The state an editor keeps about its save and its close, without a view model: the save
// sequencer (one running, one waiting), the close question with the tab strip's request, and the
// edit session's place in its tab.

#include "Items/EditSessions.h"
#include "Items/EditorState.h"

#include <gtest/gtest.h>

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace {

// ---- SaveSequencer -----------------------------------------------------------------------------

struct Seq {
    int changes = 0;
    // The callback captures this, so a Seq must stay where it was made. It comes after the counter
    // it raises, which is then initialised first.
    SaveSequencer s{[this] { ++changes; }};
};

TEST(SaveSequencerTest, OneSaveRunsAndOneWaitsBehindItThenGoes)
{
    Seq q;
    q.s.start(true);
    EXPECT_TRUE(q.s.isRunning());
    EXPECT_TRUE(q.s.isShown());
    q.s.queue();
    q.s.queue();  // one waits at most: a third request is the same waiting one
    EXPECT_TRUE(q.s.isQueued());
    // Taken after start and queue, so the later comparison proves that returned or end reported a
    // change by itself.
    const int before = q.changes;
    q.s.returned(true);
    EXPECT_FALSE(q.s.isShown()) << "the answer is back";
    EXPECT_TRUE(q.s.isRunning()) << "it still holds the session until it has ended";
    // True tells the caller to start the waiting save itself: end has cleared both the running and
    // the waiting state, as the next checks show.
    EXPECT_TRUE(q.s.end()) << "the waiting save goes now";
    EXPECT_FALSE(q.s.isQueued());
    EXPECT_FALSE(q.s.isRunning());
    EXPECT_GT(q.changes, before);
    // Nothing waits any more.
    q.s.start(true);
    // A second round without queue shows that the first end used up the waiting request.
    q.s.returned(true);
    EXPECT_FALSE(q.s.end());
}

TEST(SaveSequencerTest, AFailureShowsUntilTheNextShownSaveAndOnlyForShownSaves)
{
    // The first flag goes to start, the second to returned. A failure is kept just for the pair
    // true and false.
    struct Case {
        const char* name;
        bool shown;
        bool saved;
        bool failedAfter;
    };
    const Case cases[] = {{"shown, saved", true, true, false},
                          {"shown, not saved", true, false, true},
                          {"not shown, not saved", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seq q;
        q.s.start(c.shown);
        EXPECT_EQ(q.s.isShown(), c.shown);
        q.s.returned(c.saved);
        q.s.end();
        EXPECT_EQ(q.s.lastFailed(), c.failedAfter);
    }
    Seq q;
    q.s.start(true);
    q.s.returned(false);
    q.s.end();
    // A save of the editor's own accord does not clear it; the user's next one does.
    q.s.start(false);
    // Checked while the unshown save still runs, so starting such a save leaves the earlier
    // failure standing.
    EXPECT_TRUE(q.s.lastFailed());
    q.s.returned(true);
    q.s.end();
    q.s.start(true);
    // The mark goes as soon as the shown save starts, before its result is known.
    EXPECT_FALSE(q.s.lastFailed());
    q.s.returned(true);
    q.s.end();
    // A refusal that says why clears it.
    q.s.start(true);
    q.s.returned(false);
    q.s.end();
    q.s.forgetFailure();
    EXPECT_FALSE(q.s.lastFailed());
}

// ---- CloseQuestion -----------------------------------------------------------------------------

TEST(CloseQuestionTest, TheTabStripsRequestWhileASaveTravelsClosesWithItOrAsksWhenTypedMeanwhile)
{
    // The first two flags choose the calls, the last two are the state expected after them. With
    // saving and typedMeanwhile both true, tabAsked hides nothing yet notes the request, and
    // keepOpen then turns it into a question.
    struct Case {
        const char* name;
        bool saving;          // a save travels when the tab strip asks
        bool typedMeanwhile;  // more was typed before the save came back
        bool shownAfter;      // the question shows once the save is back
        bool closesAfter;     // the save closes the tab
    };
    const Case cases[] = {{"no save: the question shows at once", false, false, true, false},
                          {"saving, nothing typed: closes with the save", true, false, false, true},
                          {"saving, typed meanwhile: asks about it", true, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int shownChanges = 0;
        CloseQuestion q([&] { ++shownChanges; });
        q.tabAsked(c.saving);
        EXPECT_TRUE(q.fromTab());
        // With a save under way the request is noted without showing the question, while fromTab
        // is true either way.
        EXPECT_EQ(q.isShown(), !c.saving);
        if (c.typedMeanwhile) q.keepOpen();
        EXPECT_EQ(q.isShown(), c.shownAfter);
        EXPECT_EQ(q.closesAfterSave(), c.closesAfter);
        // One call when the question appears, at once or through keepOpen, and none when the tab
        // closes with the save.
        EXPECT_EQ(shownChanges, c.shownAfter ? 1 : 0);
    }
}

TEST(CloseQuestionTest, EachAnswerLeavesTheRequestAsTheNextSaveMustFindIt)
{
    struct Case {
        const char* name;
        bool fromTab;
        bool isNew;
        // The calls that make up one answer, in order. Where a save follows, the outcome is played
        // by withdraw for a failure or keepOpen for further typing.
        std::function<void(CloseQuestion&)> answer;
        bool shown, fromTabAfter, closesAfter;
    };
    // A chosen save closes afterwards if the tab strip asked or saveChosen got true: Back with
    // false gives no close, Back with true does. After withdraw the tab's request is gone as well,
    // while keepOpen drops the close but leaves fromTab true.
    const std::vector<Case> cases = {
        {"Save after the tab strip asked", true, false, [](CloseQuestion& q) { q.hide(); q.saveChosen(false); }, false, true, true},
        {"Save after Back on an edit", false, false, [](CloseQuestion& q) { q.hide(); q.saveChosen(false); }, false, false, false},
        {"Save after Back on a new item", false, true, [](CloseQuestion& q) { q.hide(); q.saveChosen(true); }, false, false, true},
        {"Cancel", true, false, [](CloseQuestion& q) { q.cancel(); }, false, false, false},
        {"Save, then the save failed", true, false,
         [](CloseQuestion& q) { q.hide(); q.saveChosen(false); q.withdraw(); }, false, false, false},
        {"Save, then more was typed", true, false,
         [](CloseQuestion& q) { q.hide(); q.saveChosen(false); q.keepOpen(); }, false, true, false},
        {"Don't Save", true, false, [](CloseQuestion& q) { q.hide(); q.closed(); }, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseQuestion q([] {});
        if (c.fromTab) q.tabAsked(false);
        else q.ask();
        // Both ways of asking must show the question first, or the checks for a hidden one would
        // pass without the answer doing anything.
        ASSERT_TRUE(q.isShown());
        c.answer(q);
        EXPECT_EQ(q.isShown(), c.shown);
        EXPECT_EQ(q.fromTab(), c.fromTabAfter);
        EXPECT_EQ(q.closesAfterSave(), c.closesAfter);
    }
}

// ---- TabSession --------------------------------------------------------------------------------

TEST(TabSessionTest, TheTabKeepsTheSessionWhileAScreenOrASaveHoldsIt)
{
    QObject vm;
    EditSessions sessions;
    QObject state;
    // Declared after the objects it refers to, so it is destroyed before them.
    TabSession s(sessions, &vm);
    s.keepForTab(&state, QStringLiteral("n1"));
    s.attachScreen();
    EXPECT_EQ(sessions.find(QStringLiteral("n1")), &state);
    // The argument says whether a save is still under way. False means the session was not let go,
    // although its screen has gone.
    EXPECT_FALSE(s.detachScreen(true)) << "a save still holds it";
    EXPECT_FALSE(s.releaseIfUnheld(true));
    EXPECT_EQ(sessions.find(QStringLiteral("n1")), &state) << "the tab's next screen finds it while its save travels";
    // The screen has already detached, so with no save left nothing holds the session. It is
    // released and its key removed, and the same call then returns false.
    EXPECT_TRUE(s.releaseIfUnheld(false));
    EXPECT_EQ(sessions.find(QStringLiteral("n1")), nullptr);
    EXPECT_FALSE(s.releaseIfUnheld(false)) << "let go of once";
}

TEST(TabSessionTest, AnEndedEditLeavesItsTabAndResumesOnlyWhereNoOtherSessionEdits)
{
    // The first two flags set the scene and resumed is the outcome: the session comes back only
    // with tabEdits true and otherSession false.
    struct Case {
        const char* name;
        bool tabEdits;      // the item is edited in a tab again
        bool otherSession;  // another session edits it there
        bool resumed;
    };
    const Case cases[] = {{"edited again, no other session", true, false, true},
                          {"edited again by another session", true, true, false},
                          {"not edited in a tab", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject vm, state, other;
        EditSessions sessions;
        TabSession s(sessions, &vm);
        s.keepForTab(&state, QStringLiteral("n1"));
        // Files the same session under a second key, so that end has two entries to remove.
        s.keepAlsoAs(QStringLiteral("uuid"));
        s.end();
        EXPECT_TRUE(s.isEnded());
        EXPECT_EQ(sessions.find(QStringLiteral("n1")), nullptr);
        EXPECT_EQ(sessions.find(QStringLiteral("uuid")), nullptr) << "every key goes";
        // Added after end has freed the key and before resume, so resume finds n1 taken.
        if (c.otherSession) sessions.add(QStringLiteral("n1"), &other);
        s.resume(QStringLiteral("n1"), c.tabEdits);
        EXPECT_EQ(s.isEnded(), !c.resumed);
        // The other session must keep its entry if there is one. Otherwise the key leads to this
        // session when it resumed, and to nothing when it did not.
        EXPECT_EQ(sessions.find(QStringLiteral("n1")), c.otherSession ? &other : c.resumed ? &state : nullptr);
    }
}

TEST(TabSessionTest, ASessionOutlivingItsViewModelLeavesNoMark)
{
    EditSessions sessions;
    QObject state;
    // Both are on the heap so that the test can destroy the view model first, the reverse of the
    // usual order.
    auto vm = std::make_unique<QObject>();
    auto s = std::make_unique<TabSession>(sessions, vm.get());
    s->keepForTab(&state, QStringLiteral("n1"));
    vm.reset();
    // The sessions belong to the gone view model: nothing is removed from them.
    s.reset();
    // The list is a local here and outlives both, so it can still be looked at. The entry left in
    // it shows that the session's destructor did not touch the list.
    EXPECT_EQ(sessions.find(QStringLiteral("n1")), &state);
}

}  // namespace
