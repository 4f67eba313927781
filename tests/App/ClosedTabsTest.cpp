/*
 * Drives a history of closed detail tabs through the notes and passwords models and the window of
 * a signed-in session. A test appends closed tabs, reopens the newest usable one, then checks the
 * pane lists, the selected tab and section, and the focus requests. Tabs are built from list
 * entries, so the lists must be loaded first. Revision tabs take a longer path: a loading tab
 * opens at once and a delayed load replaces or removes it.
 */
#include "App/ClosedTabHistory.h"

#include "ChromeFixture.h"
#include "Platform/NotificationHub.h"
#include "Tabs/TabNotifications.h"

using namespace apptest;

namespace {

// Notes whose revision loads answer as the test says (the shell's own load finds no data).
class RevisionNotes : public ShellNotesVM {
public:
    using ShellNotesVM::ShellNotesVM;
    // Empty by default, so a load fails until the test sets this.
    std::optional<DetailTabType> answer;
    QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) override
    {
        ++loads;
        // The wait keeps the loading tab observable; under a virtual clock, advance(100) ends it.
        co_await sleepFor(100);
        // Read after the wait, so what counts is the value when the load ends, not when it starts.
        co_return answer;
    }
    int loads = 0;
};

class ClosedTabsTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        loadLists();
        // Observes this window as the sender and records the pane carried by each request, so
        // tests can check both its target and its timing.
        NotificationHub::shared().observe(TabNotifications::paneFocusRequested, &window, [this](const Notification& n) {
            focusRequests << n.object.value<PaneId>();
        });
        window.hooks().saveTabState = [this] { ++saves; };
    }
    ClosedDetailTab closed(const DetailTabType& tab, PaneId pane = PaneId::left, int index = 0)
    {
        return ClosedDetailTab::make(tab, pane, index);
    }
    // Dereferences the entry unchecked, so the id must be in the loaded lists.
    DetailTabType noteTab(const char* id) { return notes.entry(QString::fromLatin1(id))->viewTab; }

    // Not installed here: without install(), entries outlive a sign-out, which the test with two
    // Safes relies on.
    ClosedTabHistory history{state, window, notes, pswds};
    QList<PaneId> focusRequests;
    int saves = 0;
};

TEST_F(ClosedTabsTest, KeepsTheNewest25WhileSignedIn)
{
    // The same tab is appended 30 times and duplicates are kept; the index serves as a label. With
    // a limit of 25, indexes 5 to 29 remain.
    for (int i = 0; i < 30; ++i) history.appendClosedTab(closed(noteTab("1"), PaneId::left, i));
    ASSERT_EQ(history.entries().size(), ClosedTabHistory::limit);
    EXPECT_EQ(history.entries().first().closedTab.index, 5);  // the first five closed are gone
    EXPECT_EQ(history.entries().last().closedTab.index, 29);
    EXPECT_EQ(history.entries().last().safeId, QStringLiteral("55"));

    history.clear();
    // Built while still signed in, so the lookup does not depend on what sign-out does to the
    // lists.
    const ClosedDetailTab one = closed(noteTab("1"));
    signOut();
    history.appendClosedTab(one);
    EXPECT_TRUE(history.entries().isEmpty());
    history.reopenClosedTab();  // nothing to do, nothing breaks
}

TEST_F(ClosedTabsTest, ReopensInThePaneAndPlaceItHad)
{
    notes.openItem(QStringLiteral("2"));
    notes.openItem(QStringLiteral("3"));
    history.appendClosedTab(closed(noteTab("1"), PaneId::left, 99));  // past the end: appended
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(notes, PaneId::left), (QStringList{"note_2", "note_3", "note_1"}));
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::left), QStringLiteral("note_1"));
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::notes);
    EXPECT_TRUE(window.hasSelectedMenuItem());
    EXPECT_GE(saves, 1);

    // The focus request comes on the next turn, after the tab state was saved.
    EXPECT_TRUE(focusRequests.isEmpty());
    mvtest::processEvents();
    EXPECT_EQ(focusRequests, QList<PaneId>{PaneId::left});

    // A negative index puts it first; a password switches the section.
    notes.lists().setTabs(PaneId::left, {noteTab("2"), noteTab("3")});
    history.appendClosedTab(closed(noteTab("1"), PaneId::left, -4));
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(notes, PaneId::left), (QStringList{"note_1", "note_2", "note_3"}));
    history.appendClosedTab(closed(pswds.entry(QStringLiteral("9"))->viewTab, PaneId::right, 0));
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(pswds, PaneId::right), QStringList{"password_9"});
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::passwords);
}

TEST_F(ClosedTabsTest, AStillOpenTabIsSelectedWhereItIs)
{
    notes.lists().setTabs(PaneId::right, {noteTab("1"), noteTab("2")});
    // Selecting note_2 first makes the later switch to note_1 visible.
    notes.lists().setSelectedTabId(PaneId::right, QStringLiteral("note_2"));
    history.appendClosedTab(closed(noteTab("1"), PaneId::left, 0));
    history.reopenClosedTab();
    EXPECT_TRUE(notes.lists().tabs(PaneId::left).isEmpty());
    EXPECT_EQ(tabIds(notes, PaneId::right), (QStringList{"note_1", "note_2"}));
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::right), QStringLiteral("note_1"));
    mvtest::processEvents();
    // The request names the pane where the tab is open, not the left pane stored in the closed
    // entry.
    EXPECT_EQ(focusRequests, QList<PaneId>{PaneId::right});
}

TEST_F(ClosedTabsTest, SkipsVanishedItemsEmptyGroupsAndOtherSafes)
{
    // A note deleted meanwhile and an empty domain group are dropped; the next one opens.
    history.appendClosedTab(closed(noteTab("2")));
    history.appendClosedTab(closed(DetailTabType::pswdGroup(QStringLiteral("nowhere.test"))));
    ClosedDetailTab gone = closed(noteTab("1"));
    // Only the target id changes; the stored tab still describes note 1. The lookup for 404 must
    // fail for the entry to be dropped.
    gone.target.fileId = QStringLiteral("404");
    history.appendClosedTab(gone);
    // One call works from the newest entry down: note 404, the empty group, then note 2, which
    // opens and leaves the history empty.
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(notes, PaneId::left), QStringList{"note_2"});
    EXPECT_TRUE(history.entries().isEmpty());

    // Entries of another Safe on top are discarded on the way to this Safe's newest.
    history.appendClosedTab(closed(noteTab("3")));
    signOut();
    signIn(QStringLiteral("66"));
    loadLists();
    history.appendClosedTab(closed(noteTab("1")));
    history.appendClosedTab(closed(noteTab("2")));
    signOut();
    signIn(QStringLiteral("55"));
    loadLists();
    // From the newest down, the history holds notes 2 and 1 of Safe 66, then note 3 of Safe 55.
    // The first two are dropped although Safe 55 has notes with the same ids, so the Safe is
    // compared as well as the id.
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(notes, PaneId::left), QStringList{"note_3"});
    EXPECT_TRUE(history.entries().isEmpty());
}

TEST_F(ClosedTabsTest, NewItemsAndGroupsComeBackAsTheyClosed)
{
    NewTabState draft = NewTabState::fresh(true);
    draft.title = QStringLiteral("Half-written");
    draft.hasUnsavedChanges = true;
    history.appendClosedTab(closed(DetailTabType::newNote(draft), PaneId::right, 0));
    history.reopenClosedTab();
    ASSERT_EQ(notes.lists().tabs(PaneId::right).size(), 1);
    // Compares the whole draft, so the title and unsaved flag must survive, not just the kind of
    // tab.
    EXPECT_EQ(*notes.lists().tabs(PaneId::right).first().newTab(), draft);

    // Two passwords share the example.com group (mail. and www.).
    history.appendClosedTab(closed(DetailTabType::pswdGroup(QStringLiteral("example.com"))));
    history.reopenClosedTab();
    EXPECT_EQ(tabIds(pswds, PaneId::left), QStringList{"pswdgroup_example.com"});
}

TEST_F(ClosedTabsTest, ARevisionThatFailsToLoadCanBeTriedAgain)
{
    mvtest::VirtualClockScope vclock;
    RevisionNotes revNotes(list.fetch());
    // Fills this model's own list, which the loading tab and listedNote() below look up.
    revNotes.initialLoadIfNeeded();
    ClosedTabHistory h(state, window, revNotes, pswds);
    const DetailTabType loading = *revNotes.loadingRevisionTab(QStringLiteral("1"));
    h.appendClosedTab(ClosedDetailTab::make(loading, PaneId::left, 0));
    int stateChanges = 0;
    NotificationHub::shared().observe(TabNotifications::tabStateChanged, &window, [&](const Notification&) { ++stateChanges; });

    // The entry leaves the history as soon as the loading tab opens; a failed load has to put it
    // back.
    h.reopenClosedTab();
    EXPECT_EQ(tabIds(revNotes, PaneId::left), QStringList{"revision_note_1"});
    EXPECT_TRUE(h.entries().isEmpty());
    // Reset so that only the change from removing the loading tab is counted, not those from
    // opening it.
    stateChanges = 0;
    vclock->advance(100);
    EXPECT_TRUE(revNotes.lists().tabs(PaneId::left).isEmpty());
    EXPECT_EQ(stateChanges, 1);
    ASSERT_EQ(h.entries().size(), 1);  // back for another try

    // The finished tab has the same id as the loading one, revision_note_1, so it takes its place
    // and is the selected tab.
    revNotes.answer = DetailTabType::revisionNote(NoteData{*revNotes.listedNote(QStringLiteral("1")), QStringLiteral("v1"), {}});
    h.reopenClosedTab();
    vclock->advance(100);
    ASSERT_EQ(revNotes.lists().tabs(PaneId::left).size(), 1);
    EXPECT_EQ(revNotes.lists().tabs(PaneId::left).first().kind(), DetailTabType::Kind::revisionNote);
    EXPECT_EQ(revNotes.lists().selectedTabId(PaneId::left), QStringLiteral("revision_note_1"));
    EXPECT_EQ(revNotes.loads, 2);

    // A load that ends after logout only takes its loading tab away.
    h.appendClosedTab(ClosedDetailTab::make(loading, PaneId::right, 0));
    h.reopenClosedTab();
    // Signs out with the load still pending. The answer is still set, so the load itself succeeds,
    // yet no tab may appear and the entry must not return to the history.
    signOut();
    vclock->advance(100);
    EXPECT_TRUE(revNotes.lists().tabs(PaneId::right).isEmpty());
    EXPECT_TRUE(h.entries().isEmpty());
}

TEST_F(ClosedTabsTest, SessionEndAndSafeChangeEmptyTheHistory)
{
    // Connects the history to the session and to the window's reopen hook, both of which this test
    // uses.
    history.install();
    history.appendClosedTab(closed(noteTab("1")));
    signOut();
    EXPECT_TRUE(history.entries().isEmpty());
    signIn(QStringLiteral("55"));
    loadLists();
    history.appendClosedTab(closed(noteTab("1")));
    signOut();
    signIn(QStringLiteral("66"));
    EXPECT_TRUE(history.entries().isEmpty());

    // Shift+Cmd+T reaches the history through the window's hook.
    loadLists();
    // Appended under Safe 66, the one now signed in, so reopening does not discard it as another
    // Safe's entry.
    history.appendClosedTab(closed(noteTab("2")));
    window.hooks().reopenClosedTab();
    EXPECT_EQ(tabIds(notes, PaneId::left), QStringList{"note_2"});
}

}  // namespace
