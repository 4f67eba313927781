/*
 * Drives a WindowRestore through a signed-in session and checks which tabs, drafts and item links
 * come back, and when. A test usually saves a layout or fills a hook, starts the restore, then
 * moves the fake clock so that the note and password lists answer at chosen moments. The object
 * under test shares the window, both view models and the tab store with the fixture, so checks
 * read the live tabs as well as the stored state. The session's own state is kept under safe id
 * 55. Stored tabs carry bare ids, while open tabs and selections carry prefixed ones such as
 * "password_7".
 */
#include "App/WindowRestore.h"

#include "ChromeFixture.h"
#include "Platform/UserDefaults.h"

using namespace apptest;

namespace {

using SavedTab = TabStateMgr::SavedTab;

SavedTab pswd(const char* id)
{
    return {QString::fromLatin1(id), QStringLiteral("pswd"), false, std::nullopt};
}

SavedTab note(const char* id)
{
    return {QString::fromLatin1(id), QStringLiteral("note"), false, std::nullopt};
}

class WindowRestoreTest : public SignedInTest {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        restore.install();
        restore.setAccessDeniedPresenter([this](const QString& owner) { deniedFor << owner; });
        SessionStores::shared().isUnlocked = [this] { return unlocked; };
    }
    // Dereferences the loaded state without a check, so call it after a state for 55 has been
    // saved.
    TabStateMgr::TabState stored() const { return *tabs.load(QStringLiteral("55")); }
    // The two sections differ so that a mix-up shows: passwords are split, 7 on the left and 9 on
    // the right, while the notes share one pane with the second selected. The last active type is
    // the passwords.
    TabStateMgr::TabState savedLayout()
    {
        TabStateMgr::TabState s;
        s.safeId = QStringLiteral("55");
        s.pswdTabs = {pswd("7")};
        s.splitPswdTabs = {pswd("9")};
        s.selectedPswdTabId = QStringLiteral("password_7");
        s.splitSelectedPswdTabId = QStringLiteral("password_9");
        s.noteTabs = {note("1"), note("2")};
        s.selectedNoteTabId = QStringLiteral("note_2");
        s.lastActiveType = QStringLiteral("pswd");
        return s;
    }

    // Declared before restore, which is built with it: members are initialised in the order they
    // are declared.
    TabStateMgr tabs;
    WindowRestore restore{state, window, notes, pswds, tabs};
    QStringList deniedFor;
    // Read at each isUnlocked call through the captured fixture, so a test can lock and unlock
    // midway.
    bool unlocked = true;
};

TEST_F(WindowRestoreTest, EachSectionComesBackOnceItsListHasLoaded)
{
    // Set before the restore, because that is what starts the fetches.
    list.delayMs = pswdList.delayMs = 300;
    tabs.save(savedLayout());
    restore.restoreTabState();
    EXPECT_EQ(list.fetches + pswdList.fetches, 2);  // both lists asked for
    EXPECT_FALSE(window.hasRestoredPswdTabs);

    // A save while nothing is restored carries the stored sections over.
    restore.saveTabState();
    EXPECT_EQ(stored(), savedLayout());

    // Both delays run out here, so the two sections return in the same step.
    clock->advance(300);
    EXPECT_TRUE(window.hasRestoredPswdTabs);
    EXPECT_TRUE(window.hasRestoredNoteTabs);
    EXPECT_FALSE(window.isRestoringTabs);
    EXPECT_EQ(tabIds(pswds, PaneId::left), QStringList{"password_7"});
    EXPECT_EQ(tabIds(pswds, PaneId::right), QStringList{"password_9"});
    EXPECT_EQ(tabIds(notes, PaneId::left), (QStringList{"note_1", "note_2"}));
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::left), QStringLiteral("note_2"));
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::passwords);  // the last active section
    // Bringing back the last active section does not count as a choice made by the user.
    EXPECT_FALSE(window.hasSelectedMenuItem());
    EXPECT_EQ(stored(), savedLayout());  // written back as it was
}

TEST_F(WindowRestoreTest, ASectionNotYetLoadedKeepsItsStoredTabs)
{
    list.delayMs = 100;
    pswdList.delayMs = 1000;
    tabs.save(savedLayout());
    window.selectSection(MenuItem::notes);  // chosen before the lists finish: it stays
    restore.restoreTabState();

    // Only the notes list has answered; the passwords of the stored state survive a save.
    clock->advance(100);
    EXPECT_TRUE(window.hasRestoredNoteTabs);
    EXPECT_FALSE(window.hasRestoredPswdTabs);
    // Opened after the restore, so it joins 1 and 2 in the saved notes.
    notes.openItem(QStringLiteral("3"));
    restore.saveTabState();
    const TabStateMgr::TabState s = stored();
    EXPECT_EQ(s.noteTabs, (QList<SavedTab>{note("1"), note("2"), note("3")}));
    EXPECT_EQ(s.pswdTabs, QList<SavedTab>{pswd("7")});
    EXPECT_EQ(s.splitPswdTabs, QList<SavedTab>{pswd("9")});
    // The stored value was "pswd"; the save takes the type from the section now selected.
    EXPECT_EQ(s.lastActiveType, QStringLiteral("note"));
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::notes);

    // The passwords arrive later and come back then, under the section the user chose.
    clock->advance(900);
    // 100 + 900 reaches the password list's 1000 ms.
    EXPECT_EQ(tabIds(pswds, PaneId::left), QStringList{"password_7"});
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::notes);
}

TEST_F(WindowRestoreTest, NothingStoredAnotherSafesStateAndInterruptedSheets)
{
    // With an empty store there is nothing to wait for: both sections count as restored at once
    // and no list is fetched.
    restore.restoreTabState();
    EXPECT_TRUE(window.hasRestoredPswdTabs && window.hasRestoredNoteTabs);
    EXPECT_EQ(list.fetches + pswdList.fetches, 0);

    // Another Safe's state restores nothing, and the next save replaces it.
    window.hasRestoredPswdTabs = window.hasRestoredNoteTabs = false;
    // The flags were cleared above, so the checks below show what this pass does and not what the
    // first one left behind.
    TabStateMgr::TabState other = savedLayout();
    other.safeId = QStringLiteral("66");
    tabs.save(other);
    restore.restoreTabState();
    EXPECT_TRUE(window.hasRestoredPswdTabs && window.hasRestoredNoteTabs);
    EXPECT_TRUE(notes.lists().tabs(PaneId::left).isEmpty());

    // A sheet whose formulas were still evaluating when the last run ended is not reopened,
    // and a selection naming it is dropped.
    window.hasRestoredPswdTabs = window.hasRestoredNoteTabs = false;
    // Names note 2, the selected one in the saved layout. Note 1 is left, and the selection moves
    // to it.
    restore.setEvalInterrupted([](const QString& id) { return id == QLatin1String("2"); });
    tabs.save(savedLayout());
    // With the lists already loaded, the restore finishes without moving the clock.
    loadLists();
    restore.restoreTabState();
    EXPECT_EQ(tabIds(notes, PaneId::left), QStringList{"note_1"});
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::left), QStringLiteral("note_1"));
}

TEST_F(WindowRestoreTest, UnsavedNewItemsReopenOncePerSession)
{
    // The hook below captures this list by reference, so clearing it later changes what the next
    // session finds.
    QList<NewItemDraft> noteDrafts{{QStringLiteral("u1"), QStringLiteral("First"), false},
                                   {QStringLiteral("u2"), QStringLiteral("Second"), true}};
    restore.drafts().noteDrafts = [&](const QString& safe) {
        return safe == QLatin1String("55") ? noteDrafts : QList<NewItemDraft>{};
    };
    NewTabState open;
    open.uuid = QStringLiteral("u1");
    // Draft u1 is already open in the right pane. The restore adds to the left one, yet skips u1,
    // so tabs in both panes count as open. Of two drafts one is added, which is the 1 in the
    // banner.
    notes.lists().setTabs(PaneId::right, {DetailTabType::newNote(open)});

    // A try made while locked does not use up the session's single restore.
    unlocked = false;
    restore.restoreNewDrafts();  // waits for the unlock key
    EXPECT_FALSE(window.hasRestoredDraftTabs);
    unlocked = true;
    restore.restoreNewDrafts();
    ASSERT_EQ(notes.lists().tabs(PaneId::left).size(), 1);
    const NewTabState* added = notes.lists().tabs(PaneId::left).first().newTab();
    EXPECT_EQ(added->title, QStringLiteral("Second"));
    EXPECT_TRUE(added->hasUnsavedChanges);
    EXPECT_TRUE(added->isSheet);
    EXPECT_EQ(notes.lists().selectedTabId(PaneId::left), QStringLiteral("new_note_u2"));
    EXPECT_EQ(banners.info, QStringList{QStringLiteral("Restored 1 unsaved draft(s)")});

    // Once per session; a new session tries again.
    restore.restoreNewDrafts();
    EXPECT_EQ(notes.lists().tabs(PaneId::left).size(), 1);
    signOut();
    EXPECT_FALSE(window.hasRestoredDraftTabs);
    // Emptied before signing in, since the sign-in runs the draft restore by itself.
    noteDrafts.clear();
    signIn(QStringLiteral("55"));
    EXPECT_TRUE(window.hasRestoredDraftTabs);
    EXPECT_EQ(banners.info.size(), 1);  // no drafts, no banner
}

TEST_F(WindowRestoreTest, EditDraftsAreCheckedAgainstTheLoadedLists)
{
    QStringList calls;
    restore.drafts().migrateDrafts = [&](const QString& safe) { calls << "migrate " + safe; };
    restore.drafts().reconcileEditDrafts = [&](const QString& prefix, const QSet<QString>& ids, const QSet<QString>&) {
        // A QSet has no fixed order, so the ids are sorted to give a text that can be compared.
        QStringList sorted(ids.begin(), ids.end());
        sorted.sort();
        calls << prefix + ' ' + sorted.join(',');
    };
    restore.restoreEditDrafts();
    EXPECT_EQ(calls, QStringList{"migrate 55"});  // no list has loaded yet
    calls.clear();
    loadLists();
    restore.restoreEditDrafts();
    // The prefix holds both the kind and the safe id, so each list is checked against its own
    // drafts.
    EXPECT_EQ(calls, (QStringList{"migrate 55", "draft_edit_note_55_ 1,2,3", "draft_edit_pswd_55_ 7,8,9"}));
}

TEST_F(WindowRestoreTest, ItemLinksOpenOnceTheListsCanTell)
{
    // Before the lists: the load starts and the link waits.
    list.delayMs = pswdList.delayMs = 200;
    // Setting the link is enough to start the work; the test makes no call on restore.
    state.setPendingDeeplink(DeeplinkInfo{QStringLiteral("55"), QStringLiteral("9")});
    EXPECT_TRUE(state.pendingDeeplink());
    EXPECT_EQ(pswdList.fetches, 1);
    clock->advance(200);
    mvtest::processEvents();
    EXPECT_FALSE(state.pendingDeeplink());
    EXPECT_EQ(tabIds(pswds, PaneId::left), QStringList{"password_9"});
    EXPECT_EQ(window.selectedMenuItem(), MenuItem::passwords);
    EXPECT_TRUE(window.hasSelectedMenuItem());

    // The same id in both lists: the password wins.
    list.rows.push_back(record(QStringLiteral("7"), "note", QStringLiteral("Also seven")));
    notes.reload();
    clock->advance(200);
    state.setPendingDeeplink(DeeplinkInfo{QStringLiteral("55"), QStringLiteral("7")});
    EXPECT_TRUE(tabIds(pswds, PaneId::left).contains(QStringLiteral("password_7")));
    EXPECT_FALSE(tabIds(notes, PaneId::left).contains(QStringLiteral("note_7")));

    // Neither list holds it: one alert, the link cleared.
    state.setPendingDeeplink(DeeplinkInfo{QStringLiteral("12"), QStringLiteral("404")});
    EXPECT_FALSE(state.pendingDeeplink());
    EXPECT_TRUE(deniedFor.isEmpty());  // shown on the next turn
    mvtest::processEvents();
    // The presenter gets the link's safe id, 12, and not the item id 404.
    EXPECT_EQ(deniedFor, QStringList{"12"});

    // Signed out: refused at once.
    signOut();
    state.setPendingDeeplink(DeeplinkInfo{QStringLiteral("55"), QStringLiteral("1")});
    EXPECT_FALSE(state.pendingDeeplink());
    mvtest::processEvents();
    EXPECT_EQ(deniedFor, (QStringList{"12", "55"}));
}

// A list that failed to load cannot say that an item is missing, so the link is kept and no denial
// is shown.
TEST_F(WindowRestoreTest, AFailedListLoadKeepsTheLinkForLater)
{
    list.fails = pswdList.fails = true;
    state.setPendingDeeplink(DeeplinkInfo{QStringLiteral("55"), QStringLiteral("1")});
    restore.openPendingDeeplink();
    EXPECT_TRUE(state.pendingDeeplink());
    EXPECT_TRUE(deniedFor.isEmpty());
    list.fails = pswdList.fails = false;
    // The reload alone opens the waiting link, with no further call to openPendingDeeplink().
    notes.reload();
    EXPECT_FALSE(state.pendingDeeplink());
    EXPECT_EQ(tabIds(notes, PaneId::left), QStringList{"note_1"});
}

}  // namespace
