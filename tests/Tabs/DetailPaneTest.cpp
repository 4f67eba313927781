/*
 * Tests how detail tabs open, move, close, get restored and get dragged in a left and a right
 * pane. Each test fills the panes of a PaneFixture with set, runs an action on the pane pair or on
 * one pane's view model, then reads back tab ids, selection, focus and the calls its fakes
 * recorded. Results, delays and listed items are scripted on the fakes before the action that uses
 * them, and settle lets queued turns and delayed answers run. A tab id is a kind prefix plus the
 * item's id, and loading, error and edit tabs share the id of the plain tab, which is how a tab
 * keeps its identity when its kind changes.
 */
#include "PaneFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tabtest;
using K = DetailTabType::Kind;

// --- the pane pair ------------------------------------------------------------------------------

TEST(DetailPanes, OpeningSelectsAnOpenTabOrAddsOneToTheRightPane)
{
    // One fixture serves all the steps, so each step starts from the tabs the step before left
    // behind. Reordering or removing a step changes what the later ones must expect.
    PaneFixture f;
    struct Step {
        const char* name;
        DetailTabType tab;
        // Asks for the right pane, but counts only for an item that is not open yet: the last step
        // passes true and still ends on note_a in the left pane.
        bool inSplit;
        // Set again before each step because opening a tab can itself move the focus, as the
        // second step does from left to right.
        PaneId focusBefore;
        QStringList left;
        QStringList right;
        PaneId focusAfter;
        QString selected;  // in the focused pane after the step
    };
    // The fifth step opens a loading tab for b while note_b stands in the right pane. Both have
    // the id note_b, so the existing tab is selected, the focus jumps from left to right, and
    // neither list grows.
    const Step steps[] = {
        {"first note opens in the left pane", noteTab("a"), false, PaneId::left, {"note_a"}, {}, PaneId::left, "note_a"},
        {"in split opens a right pane", noteTab("b"), true, PaneId::left, {"note_a"}, {"note_b"}, PaneId::right,
         "note_b"},
        {"right pane focused: a plain open goes right", noteTab("c"), false, PaneId::right, {"note_a"},
         {"note_b", "note_c"}, PaneId::right, "note_c"},
        {"left pane focused: a plain open goes left", pswdTab("d"), false, PaneId::left, {"note_a", "password_d"},
         {"note_b", "note_c"}, PaneId::left, "password_d"},
        {"an open item is selected, whichever pane, in whatever kind", DetailTabType::loadingNote(noteItem("b")), false,
         PaneId::left, {"note_a", "password_d"}, {"note_b", "note_c"}, PaneId::right, "note_b"},
        {"with Option too", noteTab("a"), true, PaneId::right, {"note_a", "password_d"}, {"note_b", "note_c"},
         PaneId::left, "note_a"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        f.panes.setFocusedPane(s.focusBefore);
        f.panes.openTab(s.tab, s.inSplit);
        EXPECT_EQ(f.tabIds(PaneId::left), s.left);
        EXPECT_EQ(f.tabIds(PaneId::right), s.right);
        EXPECT_EQ(f.panes.focusedPane(), s.focusAfter);
        EXPECT_EQ(f.lists.selectedTabId(s.focusAfter), s.selected);
    }
}

TEST(DetailPanes, MovingTabsBetweenPanes)
{
    PaneFixture f;
    // The moved tab is the selected one and stands in the middle, so the source pane has to choose
    // a new selection with candidates on both sides.
    f.set(PaneId::left, {noteTab("a"), noteTab("b"), noteTab("c")}, "note_b");
    f.set(PaneId::right, {noteTab("x")}, "note_x");

    // Into the other pane at an index; the source selects the tab that took the place.
    EXPECT_TRUE(f.panes.moveTab("note_b", 0, true));
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_a", "note_c"}));
    EXPECT_EQ(f.tabIds(PaneId::right), (QStringList{"note_b", "note_x"}));
    // note_b stood at index 1. Once it is gone, index 1 holds note_c, which becomes the selection,
    // not note_a before it.
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_c");
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "note_b");
    EXPECT_EQ(f.panes.focusedPane(), PaneId::right);
    // Filling the panes with set leaves this count at zero, so the single post belongs to the
    // move.
    EXPECT_EQ(f.tabStatePosts, 1);

    // An index past the end, or negative, appends; an unselected tab leaves the selection.
    EXPECT_TRUE(f.panes.moveTab("note_a", 9, true));
    // The right pane held two tabs, so index 9 is past its end and note_a lands at index 2.
    EXPECT_EQ(f.tabIds(PaneId::right), (QStringList{"note_b", "note_x", "note_a"}));
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_c");
    // An id found in neither pane is reported as false.
    EXPECT_FALSE(f.panes.moveTab("note_zz", 0, true));

    // The shortcut moves the focused pane's selection; the last tab leaving ends the split.
    f.panes.setFocusedPane(PaneId::left);
    // note_c is now the left pane's only tab, so this move empties that pane.
    f.panes.moveSelectedTabToOtherPane();
    EXPECT_TRUE(f.lists.tabs(PaneId::left).isEmpty());
    // The selection is cleared with the last tab; a leftover note_c would name a tab the pane no
    // longer holds.
    EXPECT_FALSE(f.lists.selectedTabId(PaneId::left));
    EXPECT_EQ(f.tabIds(PaneId::right).last(), "note_c");
    // The left pane has no tab to select here. The focus still moves to it, and its selection
    // stays empty.
    f.panes.focusLeftPaneLastTab();
    EXPECT_EQ(f.panes.focusedPane(), PaneId::left);
    EXPECT_FALSE(f.lists.selectedTabId(PaneId::left));
    f.set(PaneId::left, {noteTab("q")}, std::nullopt);
    f.panes.focusRightPaneFirstTab();
    // The right pane's order is note_b, note_x, note_a, note_c after the moves above, so its first
    // tab is note_b.
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "note_b");
    f.panes.emptyPane(PaneId::right);
    // A split depends on the right pane having tabs: the left pane still holds note_q, yet no
    // split remains.
    EXPECT_FALSE(f.panes.hasSplit());
}

// A tab that changes panes is never in neither: whatever watches the lists while it moves (the
// screen it leaves asks whether an edit tab of its item is still open) finds it in one of them.
TEST(DetailPanes, AMovedTabIsInAPaneAtEveryStepOfTheMove)
{
    struct Case {
        const char* name;
        const char* id;
        // Also picks the pane whose selection is checked at the end, since a moved tab must arrive
        // selected.
        bool toRight;
        bool split;  // the right pane is shown before the move
    };
    for (const Case c : {Case{"into the right pane", "note_b", true, true},
                         Case{"back to the left pane, the only tab of its pane", "note_x", false, true},
                         Case{"Split Right", "note_b", true, false}}) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_b");
        if (c.split) f.set(PaneId::right, {noteTab("x")}, "note_x");
        const QString id = QString::fromLatin1(c.id);
        int steps = 0;
        QStringList missing;
        // Runs inside moveTab, at each signal the lists emit, so it sees the states between the
        // steps and not just the final one. It only collects findings, and the expectation after
        // the move reports them together.
        const auto check = [&](PaneId) {
            ++steps;
            // Being in both panes for a moment is accepted; only being in neither counts as
            // missing.
            if (indexOfTab(f.lists.tabs(PaneId::left), id) < 0 && indexOfTab(f.lists.tabs(PaneId::right), id) < 0)
                missing << QStringLiteral("after step %1").arg(steps);
        };
        // Both signals are watched because a listener may look at the lists on a selection change
        // as well as on a tab change.
        QObject::connect(&f.lists, &DetailTabLists::tabsChanged, &f.context, check);
        QObject::connect(&f.lists, &DetailTabLists::selectionChanged, &f.context, check);
        // Index -1 appends. The connections must be made before this call, and after the panes are
        // filled, or the steps counted would include the setup.
        ASSERT_TRUE(f.panes.moveTab(id, -1, c.toRight));
        EXPECT_TRUE(missing.isEmpty()) << missing.join(", ").toStdString();
        EXPECT_EQ(f.lists.selectedTabId(c.toRight ? PaneId::right : PaneId::left), id);
    }
}

// --- closing -------------------------------------------------------------------------------------

TEST(DetailPaneVM, ClosingATabChoosesTheNextSelection)
{
    struct Case {
        const char* name;
        PaneId pane;
        QStringList open;
        QString selected;
        QString close;
        QStringList after;
        // Empty when the pane has no tabs left, otherwise the full tab id; the other columns use
        // bare item ids that the loop prefixes with note_.
        std::optional<QString> selectedAfter;
        PaneId focusAfter;
        // How often the closed tab's own pane reports that it ran empty: 1 when its only tab goes,
        // otherwise 0.
        int onClose;
        int posts;
    };
    // Closing b of a, b, c leaves c at index 1, so c is selected. Closing c leaves nothing at
    // index 2, so the selection falls back to the new last tab, b. Closing an unselected tab
    // leaves the selection as it was.
    const Case cases[] = {
        {"selected middle of three", PaneId::left, {"a", "b", "c"}, "b", "b", {"a", "c"}, "note_c", PaneId::right, 0, 1},
        {"selected last", PaneId::left, {"a", "b", "c"}, "c", "c", {"a", "b"}, "note_b", PaneId::right, 0, 1},
        {"unselected", PaneId::left, {"a", "b", "c"}, "a", "c", {"a", "b"}, "note_a", PaneId::right, 0, 1},
        {"only tab of the right pane", PaneId::right, {"a"}, "a", "a", {}, std::nullopt, PaneId::left, 1, 1},
        {"only tab of the left pane keeps the focus", PaneId::left, {"a"}, "a", "a", {}, std::nullopt, PaneId::right, 1,
         1},
        {"unknown id", PaneId::left, {"a", "b"}, "a", "zz", {"a", "b"}, "note_a", PaneId::right, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        DetailTabList tabs;
        for (const QString& id : c.open) tabs << noteTab(id);
        f.set(c.pane, tabs, "note_" + c.selected);
        // Gives the right pane a tab in the left-pane cases, so there is something there for the
        // focus to stay on.
        if (c.pane == PaneId::left) f.set(PaneId::right, {pswdTab("r")}, "password_r");
        // With the focus on the right throughout, the table shows two rules: closing in the left
        // pane does not take the focus, and emptying the right pane sends it to the left.
        f.panes.setFocusedPane(PaneId::right);
        f.pane(c.pane).closeTab("note_" + c.close);
        QStringList after;
        for (const QString& id : c.after) after << "note_" + id;
        EXPECT_EQ(f.tabIds(c.pane), after);
        EXPECT_EQ(f.lists.selectedTabId(c.pane), c.selectedAfter);
        EXPECT_EQ(f.panes.focusedPane(), c.focusAfter);
        // The two panes count separately, so the counter has to be chosen by the pane that was
        // closed in.
        EXPECT_EQ(c.pane == PaneId::left ? f.leftOnClose : f.rightOnClose, c.onClose);
        EXPECT_EQ(f.tabStatePosts, c.posts);
        // The post count doubles as the expected number of records: one for a real close, none for
        // an unknown id.
        EXPECT_EQ(f.closed.size(), c.posts);  // recorded for reopening
    }
}

TEST(DetailPaneVM, ClosingReleasesWhatTheTabHeld)
{
    PaneFixture f;
    const NewTabState cleanPswd = NewTabState::fresh();
    const NewTabState cleanNote = NewTabState::fresh();
    // Marks p4 as an item that was being edited, although its tab is an error tab. Closing must
    // remove the mark and remember the editing in the closed-tab record.
    f.pswds.restoringEdit = {"p4"};
    // Each tab holds something different: a running decrypt, a revision decrypt, two drafts, an
    // edit to be restored, and search and viewport state.
    f.set(PaneId::left,
          {DetailTabType::loadingNote(noteItem("n1")), DetailTabType::loadingRevisionPswd(pswdItem("p2")),
           DetailTabType::newPswd(cleanPswd), DetailTabType::newNote(cleanNote), DetailTabType::errorPswd(pswdItem("p4"), "x"),
           noteTab("n5")},
          "note_n5");
    // Search state and viewport memory of the tab go with it.
    f.search.requestFocus("note_n5", PaneId::left);
    // The key joins pane and tab id. The store is reached through shared() and not through the
    // fixture, so the token has to be dropped by the close itself.
    const DetailViewportKey key = DetailViewportKey::of(PaneId::left, "note_n5");
    DetailViewportStore::shared().activate(key);

    // The order of these closes fixes the indexes into f.closed below: n1 is 0, p2 is 1, the new
    // password 2, the new note 3, p4 is 4 and n5 is 5.
    for (const char* id : {"note_n1", "revision_password_p2"}) f.left.closeTab(id);
    f.left.closeTab("new_password_" + cleanPswd.uuid);
    f.left.closeTab("new_note_" + cleanNote.uuid);
    f.left.closeTab("password_p4");
    f.left.closeTab("note_n5");

    EXPECT_TRUE(f.notes.calls.has("cancelDecrypt n1"));
    EXPECT_TRUE(f.pswds.calls.has("cancelRevisionDecrypt p2"));
    // Draft names carry the kind and the uuid of the new tab, since an unsaved item has no item id
    // yet. The list is in closing order.
    EXPECT_EQ(f.stores.deleted, (QStringList{"draft_pswd_S1_" + cleanPswd.uuid, "draft_note_S1_" + cleanNote.uuid}));
    EXPECT_TRUE(f.notes.calls.has("clearLive " + cleanNote.uuid));
    EXPECT_TRUE(f.pswds.calls.has("removeRestoringEdit p4"));
    EXPECT_FALSE(f.search.searchedTabIds().contains("note_n5"));
    // The search had targeted the closed tab, so the target itself must go too, not just the entry
    // in the list of searched tabs.
    EXPECT_FALSE(f.search.targetTabId());
    EXPECT_FALSE(DetailViewportStore::shared().hasToken(key));

    // Stops the test on a wrong count, because the lines below index into the list.
    ASSERT_EQ(f.closed.size(), 6);
    EXPECT_EQ(f.closed[2].target.kind, ClosedDetailTabTarget::Kind::newPswd);
    // A new item has no plain view to come back to, so its record asks for editing.
    EXPECT_TRUE(f.closed[2].restoreAsEditing);
    EXPECT_TRUE(f.closed[4].restoreAsEditing);  // an error tab reopened in edit mode after a restart
    // n1 was closed while loading, with no edit mark, so it reopens as a plain view.
    EXPECT_FALSE(f.closed[0].restoreAsEditing);
}

TEST(DetailPaneVM, UnsavedWorkIsConfirmedOnALaterTurnInsteadOfClosing)
{
    PaneFixture f;
    NewTabState dirty = NewTabState::fresh();
    dirty.hasUnsavedChanges = true;
    // The draft is found by kind, item id and S1. Nothing marks n1 as changed in the view model,
    // so this entry alone has to hold back the close.
    f.stores.editDrafts = {"note:n1:S1"};
    f.set(PaneId::left, {DetailTabType::editNote(noteData("n1")), DetailTabType::newPswd(dirty), noteTab("n3")}, "note_n3");

    // A stored edit draft counts even when the edit reports no changes.
    f.left.closeTab("note_n1");
    EXPECT_EQ(f.tabIds(PaneId::left).size(), 3);
    // note_n3 was selected. The close request first brings the tab in question to the front, so
    // the later confirmation belongs to what is on screen.
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_n1");
    // The selection changes at once but the question does not appear until a later turn, which
    // settle runs below.
    EXPECT_FALSE(f.notes.showCloseConfirm);
    EXPECT_EQ(f.tabStatePosts, 0);
    f.settle();
    EXPECT_TRUE(f.notes.showCloseConfirm);
    // The view model is given the item id, n1, and not the tab id note_n1.
    EXPECT_EQ(f.notes.pendingCloseTabId, "n1");

    // Deselected before the confirmation step: nothing is raised.
    f.left.closeTab("new_password_" + dirty.uuid);
    // The request had selected the new password tab. Moving the selection away before settle means
    // the queued step no longer finds its tab in front and gives up.
    f.lists.setSelectedTabId(PaneId::left, "note_n3");
    f.settle();
    EXPECT_FALSE(f.pswds.showCloseConfirm);
    // Both requests so far were held back, so nothing may be recorded as closed.
    EXPECT_TRUE(f.closed.isEmpty());

    // Without the view model of the kind the tab closes like any other.
    PaneFixture bare(true, false);
    // This change would call for a confirmation, but the pane has no password view model to raise
    // it, so the close goes through in the same turn.
    bare.pswds.changedFiles = {"p1"};
    bare.set(PaneId::left, {DetailTabType::editPswd(pswdData("p1"))}, "password_p1");
    bare.left.closeTab("password_p1");
    EXPECT_TRUE(bare.lists.tabs(PaneId::left).isEmpty());
}

TEST(DetailPaneVM, EditingEndsWithTheLastEditTabOfTheFile)
{
    PaneFixture f;
    // Both panes hold an edit tab with the same id, so only the pane tells them apart.
    f.set(PaneId::left, {DetailTabType::editPswd(pswdData("p"))}, "password_p");
    f.set(PaneId::right, {DetailTabType::editPswd(pswdData("p"))}, "password_p");
    // The test states by hand which items still have an edit tab; this is the view model's answer
    // when a pane asks whether editing may end.
    f.pswds.editTabsRemaining = {"p"};  // the other pane still edits it
    f.left.closeTab("password_p");
    // Ending the edit now would pull it from under the tab in the right pane.
    EXPECT_FALSE(f.pswds.calls.has("endEditing p"));
    // Must be cleared before the second close, because the answer is needed while that close runs.
    f.pswds.editTabsRemaining.clear();
    f.right.closeTab("password_p");
    EXPECT_TRUE(f.pswds.calls.has("endEditing p"));
}

// --- the screens' actions -----------------------------------------------------------------------

TEST(DetailPaneVM, DeletingOrLeavingAShareClosesTheTabOnlyOnSuccess)
{
    PaneFixture f;
    NoteData shared = noteData("n1");
    // The share id turns the same delete action into leaving the share: exitShare is called and
    // delete is not.
    shared.item.shareId = "share-1";
    f.set(PaneId::left, {DetailTabType::note(shared), pswdTab("p2")}, "note_n1");
    f.left.deleteItem(DetailTabType::note(shared));
    // The tab closes when the result arrives, not when the action is called, so the queue has to
    // run first.
    f.settle();
    EXPECT_TRUE(f.notes.calls.has("exitShare n1"));
    EXPECT_FALSE(f.notes.calls.has("delete n1"));
    EXPECT_EQ(f.tabIds(PaneId::left), QStringList{"password_p2"});
    EXPECT_TRUE(f.closed.isEmpty());  // not offered for reopening

    // Makes the next delete fail. The call is still recorded, but the tab must stay because the
    // item still exists.
    f.pswds.actionResult = false;
    f.left.deleteItem(pswdTab("p2"));
    f.settle();
    EXPECT_TRUE(f.pswds.calls.has("delete p2"));
    EXPECT_EQ(f.tabIds(PaneId::left), QStringList{"password_p2"});
}

TEST(DetailPaneVM, SwitchingToEditRefreshesTheItemWhileTheEditIsOpen)
{
    PaneFixture f;
    f.set(PaneId::left, {pswdTab("p"), noteTab("n")}, "password_p");
    PswdData fresh = pswdData("p", "Login p");
    // A version number that can be recognised later as coming from the fetch, not from the tab's
    // own data.
    fresh.item.version = 5;
    f.pswds.fetchResult = fresh;
    // The delay separates the two effects: the tab turns into an edit tab at once, and the refresh
    // follows after 100 ms.
    f.pswds.fetchDelayMs = 100;
    f.left.switchToEdit(pswdTab("p"));
    // Checked before settle, so the switch does not wait for the fetch. The kind changes while the
    // id stays password_p, which keeps the selection valid.
    EXPECT_EQ(f.lists.tabs(PaneId::left).first().kind(), K::editPswd);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "password_p");
    EXPECT_EQ(f.tabStatePosts, 1);
    f.settle(100);
    // The fetched item reaches the open edit as a remote update instead of replacing the tab.
    ASSERT_EQ(f.pswds.remoteUpdates.size(), 1);
    EXPECT_EQ(f.pswds.remoteUpdates.first().second.item.version, 5);

    // A fetch that finishes after the edit was left is dropped.
    f.notes.fetchResult = noteData("n");
    f.notes.fetchDelayMs = 100;
    f.left.switchToEdit(noteTab("n"));
    DetailTabList back = f.lists.tabs(PaneId::left);
    // Puts the plain tab back at index 1 while the fetch is still out. The id is unchanged, so the
    // late result must be judged by the tab's kind and not by its id.
    back[1] = noteTab("n");
    f.lists.setTabs(PaneId::left, back);
    f.settle(100);
    // The full delay has passed, so the result did come back and was dropped.
    EXPECT_TRUE(f.notes.remoteUpdates.isEmpty());
}

TEST(DetailPaneVM, RevisionTabsAndOtherActions)
{
    PaneFixture f;
    f.set(PaneId::left, {noteTab("n")}, "note_n");
    // The same revision tab id already stands in the right pane. It must neither be selected nor
    // changed when the left pane asks.
    f.set(PaneId::right, {DetailTabType::revisionNote(noteData("n", "old"))}, "revision_note_n");

    // The asking pane gets its own revision tab; asking again selects it and keeps its data.
    f.left.showRevisions(noteData("n", "v1"));
    // Moves away from the revision tab, so the second request has a selection to change.
    f.lists.setSelectedTabId(PaneId::left, "note_n");
    f.left.showRevisions(noteData("n", "v2"));
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_n", "revision_note_n"}));
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "revision_note_n");
    // The second request brought v2, but the tab opened with v1 is kept as it was.
    EXPECT_EQ(f.lists.tabs(PaneId::left)[1].noteData()->content, "v1");
    EXPECT_EQ(f.lists.tabs(PaneId::right).first().noteData()->content, "old");

    // A password shown in the right pane adds its sibling in the right pane.
    f.right.addSameDomainPassword(pswdData("p"));
    EXPECT_EQ(f.pswds.newTabs, QStringList{"|https://example.com|1"});

    // A saved new item is recorded as its saved tab at the new tab's place.
    const DetailTabType created = DetailTabType::newNote(NewTabState::fresh());
    f.set(PaneId::left, {noteTab("n"), created}, created.id());
    // Recording works from the pane's list while the new tab is still in it: created stands at
    // index 1 after note_n, which gives the index checked below.
    f.left.recordSavedTab(noteTab("saved"), created);
    ASSERT_EQ(f.closed.size(), 1);
    EXPECT_EQ(f.closed.first().target.tabId(), "note_saved");
    EXPECT_EQ(f.closed.first().index, 1);
    // The saved tab is a plain view, so it is not reopened in editing, unlike a record of a new
    // tab.
    EXPECT_FALSE(f.closed.first().restoreAsEditing);

    // Checkboxes of a read-only share or a placeholder cannot be toggled.
    NoteData readOnly = noteData("n");
    // The permission r yields an empty action, so a caller learns that toggling is not possible
    // before trying it.
    readOnly.item.sharePerm = "r";
    EXPECT_FALSE(f.left.checkboxToggleAction(readOnly));
    NoteData failed = noteData("n");
    failed.item.isDecFailed = true;
    EXPECT_FALSE(f.left.checkboxToggleAction(failed));
    const auto toggle = f.left.checkboxToggleAction(noteData("n"));
    // The action must be present before it can be called.
    ASSERT_TRUE(toggle);
    toggle(3, true);
    // The arguments 3 and true are recorded as 3 and 1 after the item id.
    EXPECT_TRUE(f.notes.calls.has("toggle n 3 1"));
}

// --- version restore ----------------------------------------------------------------------------

TEST(DetailPaneVM, RestoringANoteVersionWritesItAndShowsItInThePane)
{
    PaneFixture f;
    NoteData atRevision = noteData("n", "current", "Title at revision");
    atRevision.item.tags = {"t1"};
    atRevision.item.isDecFailed = false;
    // Set to verified on purpose: the tab shown after the restore must not inherit it.
    atRevision.item.metadataTrust = MetadataTrust::verified;
    // The file key is placed in the store and not in the tab data, so finding these 32 bytes in
    // the restored tab shows where they were taken from.
    f.stores.keys["n"] = PlainMap{{QStringLiteral("fk"), QByteArray(32, 'c')}};
    // The item's own tab is in editing with unsaved text. The restore has to replace it with a
    // plain view, not leave the draft beside the new version.
    f.set(PaneId::left, {DetailTabType::editNote(noteData("n", "draft")), DetailTabType::revisionNote(atRevision)},
          "revision_note_n");
    // Keeps the write open for 50 ms so the state before its answer can be checked.
    f.notes.writeDelayMs = 50;

    const auto restore = f.left.noteRestoreAction(atRevision);
    ASSERT_TRUE(restore);
    restore("older text");
    EXPECT_EQ(f.tabIds(PaneId::left).size(), 2);  // nothing changes before the write returns
    f.settle(50);

    // The write takes its title from the revision and its text from the argument, not from the
    // text the revision carries, which is current.
    EXPECT_EQ(f.notes.writes, (QList<std::pair<QString, QString>>{{"Title at revision", "older text"}}));
    EXPECT_EQ(f.tabIds(PaneId::left), QStringList{"note_n"});
    EXPECT_TRUE(f.closed.isEmpty());
    const DetailTabType shown = f.lists.tabs(PaneId::left).first();
    // Same id but another kind: the edit tab gave way to a view tab, and the text draft is no
    // longer shown.
    ASSERT_EQ(shown.kind(), K::note);
    EXPECT_EQ(shown.noteData()->content, "older text");
    // This version and the time below are set nowhere in the test; they come from the outcome of
    // the write, so the tab shows what was stored and not the old revision's numbers.
    EXPECT_EQ(shown.noteData()->item.version, 7);
    EXPECT_EQ(shown.noteData()->item.updatedAt, 1'800'000'000);
    // The revision was verified, but that statement does not cover the newly written version.
    EXPECT_EQ(shown.noteData()->item.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(shown.noteData()->item.tags, QStringList{"t1"});
    EXPECT_EQ(plainBytes(shown.noteData()->fileKeyData, QStringLiteral("fk")), QByteArray(32, 'c'));
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_n");
    EXPECT_EQ(f.app.successBanners, QStringList{"Version restored"});
}

// Closing the revision tab would show its neighbour; after a restore the pane shows the restored
// item, wherever its tab stands, for notes and passwords alike. A user who went to another tab
// while the write was out keeps that tab.
TEST(DetailPaneVM, ARestoreShowsTheRestoredItemsTab)
{
    struct Case {
        const char* name;
        DetailTabList tabs;
        const char* selectedDuringWrite;  // nullptr: the revision tab stays shown
        const char* shownAfter;
    };
    const NoteData n = noteData("n");
    const PswdData p = pswdData("p");
    // By the closing rule alone the first case would land on note_b, the new last tab, and the
    // second on note_b again, which moves into index 1. Both must end on note_n. In the password
    // case the neighbour is q and the result must be p.
    const Case cases[] = {
        {"a note whose tab stands before another item's", {noteTab("n"), noteTab("b"), DetailTabType::revisionNote(n)},
         nullptr, "note_n"},
        {"a note whose tab stands after the revision tab",
         {noteTab("a"), DetailTabType::revisionNote(n), noteTab("b"), noteTab("n")}, nullptr, "note_n"},
        {"a password", {pswdTab("p"), pswdTab("q"), DetailTabType::revisionPswd(p)}, nullptr, "password_p"},
        {"another tab chosen meanwhile", {noteTab("n"), noteTab("b"), DetailTabType::revisionNote(n)}, "note_b", "note_b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        QString revisionId;
        // The revision tab stands at a different place in each case and its id prefix depends on
        // the kind, so it is looked up instead of assumed.
        for (const DetailTabType& t : c.tabs)
            if (t.kind() == K::revisionNote || t.kind() == K::revisionPswd) revisionId = t.id();
        f.set(PaneId::left, c.tabs, revisionId);
        f.notes.writeDelayMs = 50;
        // The id prefix decides which action to call, as notes restore one text and passwords
        // restore three fields.
        if (revisionId.startsWith("revision_note_"))
            f.left.noteRestoreAction(n)("older text");
        else
            f.left.pswdRestoreAction(p)("u", "w", "n");
        // Happens between the call and settle, while the write has not been reported back, so the
        // choice is newer than the restore.
        if (c.selectedDuringWrite) f.left.selectTab(QString::fromLatin1(c.selectedDuringWrite));
        f.settle(50);
        ASSERT_EQ(f.app.successBanners, QStringList{"Version restored"});
        // Holds for the last case too: the history closes even when the user has gone to another
        // tab.
        EXPECT_FALSE(f.tabIds(PaneId::left).contains(revisionId));
        EXPECT_EQ(f.lists.selectedTabId(PaneId::left), QString::fromLatin1(c.shownAfter));
    }
}

TEST(DetailPaneVM, RestoringAPasswordVersionTakesShareFieldsFromTheList)
{
    PaneFixture f;
    PswdData x = pswdData("p", "Bank");
    // Owner and recipients are present in the revision but p is not in the list, so they must be
    // missing from the restored tab.
    x.item.shareOwnerSafeId = "owner";
    x.item.sharedTo = QList<SharedToEntry>{{"s", "safe", "nick", "w", "ok"}};
    // The item's tab is still loading and has no password data of its own; the restore turns it
    // into a tab that has.
    f.set(PaneId::left, {DetailTabType::loadingPswd(pswdItem("p")), DetailTabType::revisionPswd(x)}, "password_p");
    f.left.pswdRestoreAction(x)("bob", "hunter2", "n");
    f.settle();
    // Bank comes from the revision's data, and the last three fields are the action's arguments in
    // their order.
    EXPECT_EQ(f.pswds.writes, QStringList{"Bank|https://example.com|bob|hunter2|n"});
    const PswdData* shown = f.lists.tabs(PaneId::left).first().pswdData();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->item.username, "bob");
    EXPECT_EQ(shown->password, "hunter2");
    EXPECT_FALSE(shown->item.shareOwnerSafeId);  // not listed: no owner and no recipients
    EXPECT_FALSE(shown->item.sharedTo);

    // Listed with share fields: the tab takes them from the list.
    PswdItem listed = x.item;
    listed.shareId = "sh";
    // Differs from the owner in x, so the check below can tell the list's value from the
    // revision's.
    listed.shareOwnerSafeId = "owner-2";
    f.pswds.listed["p"] = listed;
    // The first restore closed the revision tab, so the pane is filled anew for the second.
    f.set(PaneId::left, {pswdTab("p"), DetailTabType::revisionPswd(x)}, "password_p");
    f.left.pswdRestoreAction(x)("u", "w", "n");
    f.settle();
    EXPECT_EQ(f.lists.tabs(PaneId::left).first().pswdData()->item.shareOwnerSafeId, "owner-2");
    EXPECT_EQ(f.lists.tabs(PaneId::left).first().pswdData()->item.shareId, "sh");
}

TEST(DetailPaneVM, ARestoreWritesOnTopOfTheVersionTheItemHasNowAndClaimsNothingItDidNotWrite)
{
    // The history was opened on version 1; a save since wrote version 2, which the item's tab
    // holds. Restoring version 1 writes it on top of version 2.
    PaneFixture f;
    NoteData opened = noteData("n", "first");
    NoteData saved = noteData("n", "second", "Renamed");
    // The tab's version 2 is the one to write on, although the action is given the older data.
    saved.item.version = 2;
    f.set(PaneId::left, {DetailTabType::note(saved), DetailTabType::revisionNote(opened)}, "revision_note_n");
    f.left.noteRestoreAction(opened)("first");
    f.settle();
    // The base version comes from the item's open tab. Using the revision's own number would write
    // against a version that has been replaced.
    EXPECT_EQ(f.notes.writtenOnto, QList<qint64>{2});
    // Only the text goes back to the old state. The title stays Renamed, as in the tab that holds
    // version 2.
    EXPECT_EQ(f.notes.writes, (QList<std::pair<QString, QString>>{{"Renamed", "first"}}));
    EXPECT_EQ(f.app.successBanners, QStringList{"Version restored"});

    PswdData pswdOpened = pswdData("p");
    PswdData pswdSaved = pswdData("p", "Bank");
    // The same rule for passwords, with a number that neither the note nor the revision uses.
    pswdSaved.item.version = 4;
    f.set(PaneId::right, {DetailTabType::pswd(pswdSaved), DetailTabType::revisionPswd(pswdOpened)}, "revision_password_p");
    f.right.pswdRestoreAction(pswdOpened)("u", "w", "n");
    f.settle();
    EXPECT_EQ(f.pswds.writtenOnto, QList<qint64>{4});

    // A chosen version the item already holds writes nothing: no "Version restored", and the
    // history stays open.
    PaneFixture same;
    // The write reports success, but with version 2, the number the tab already has. An unchanged
    // number means nothing was written, so the outcome alone is not enough to announce a restore.
    same.notes.writeOutcome = FileWriteOutcome::updated({2, 1'800'000'000, std::nullopt});
    same.set(PaneId::left, {DetailTabType::note(saved), DetailTabType::revisionNote(opened)}, "revision_note_n");
    same.left.noteRestoreAction(opened)("second");
    same.settle();
    EXPECT_TRUE(same.app.successBanners.isEmpty()) << same.app.successBanners.join(" | ").toStdString();
    EXPECT_EQ(same.tabIds(PaneId::left), (QStringList{"note_n", "revision_note_n"}));
}

TEST(DetailPaneVM, RestoreOutcomesOtherThanSuccessLeaveTheRevisionTabOpen)
{
    struct Case {
        const char* name;
        FileWriteOutcome outcome;
        // The error banners expected from the pane. The two permission outcomes add none here,
        // while a plain failure adds one.
        QStringList danger;
    };
    const Case cases[] = {
        {"failed", FileWriteOutcome::failed(), {"Failed to restore version"}},
        {"access denied", FileWriteOutcome::accessDenied(), {}},
        {"permission unconfirmed", FileWriteOutcome::permUnconfirmed(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        f.notes.writeOutcome = c.outcome;
        f.set(PaneId::left, {noteTab("n"), DetailTabType::revisionNote(noteData("n"))}, "revision_note_n");
        f.left.noteRestoreAction(noteData("n"))("x");
        f.settle();
        // The history stays open after a refusal, so the user can try again from the same place.
        EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_n", "revision_note_n"}));
        EXPECT_EQ(f.app.dangerBanners, c.danger);
        EXPECT_TRUE(f.app.successBanners.isEmpty());
    }

    // No view model for the item: screens that need one stay empty, the restore cannot be written.
    PaneFixture bare(false, false);
    // Editing and revision screens need the view model, while a plain view tab shows its data
    // without it.
    EXPECT_TRUE(bare.left.lacksViewModelFor(DetailTabType::editPswd(pswdData("p"))));
    EXPECT_TRUE(bare.left.lacksViewModelFor(DetailTabType::revisionNote(noteData("n"))));
    EXPECT_FALSE(bare.left.lacksViewModelFor(pswdTab("p")));
    bare.set(PaneId::left, {DetailTabType::revisionNote(noteData("n"))}, "revision_note_n");
    // The action is offered even without a view model, and the attempt then ends as a failed write
    // with its banner.
    bare.left.noteRestoreAction(noteData("n"))("x");
    bare.settle();
    EXPECT_EQ(bare.app.dangerBanners, QStringList{"Failed to restore version"});

    // A read-only share offers no restore, by the list's permission or the item's own.
    PaneFixture ro;
    NoteItem listed = noteItem("n");
    listed.sharePerm = "r";
    // The data passed to the action sets no permission of its own here, so the list's entry alone
    // must withhold the restore.
    ro.notes.listed["n"] = listed;
    EXPECT_FALSE(ro.left.noteRestoreAction(noteData("n")));
    PswdData readOnly = pswdData("p");
    readOnly.item.sharePerm = "r";
    // Reuses the fixture without view models, so nothing but the item's own permission can be the
    // reason for the refusal.
    EXPECT_FALSE(bare.left.pswdRestoreAction(readOnly));

    // Without an open item tab the revision tab still closes and the restore is reported.
    PaneFixture alone;
    alone.set(PaneId::left, {DetailTabType::revisionNote(noteData("n"))}, "revision_note_n");
    alone.left.noteRestoreAction(noteData("n"))("x");
    alone.settle();
    EXPECT_TRUE(alone.lists.tabs(PaneId::left).isEmpty());
    EXPECT_EQ(alone.app.successBanners, QStringList{"Version restored"});
}

// --- keyboard and focus -------------------------------------------------------------------------

TEST(DetailPaneVM, TabShortcutsActInTheirOwnPaneAndOverflowAtTheEdges)
{
    PaneFixture f;
    DetailTabList twelve;
    // More than nine tabs, so selecting the ninth is not the same as selecting the last.
    for (int i = 1; i <= 12; ++i) twelve << noteTab(QString::number(i));
    f.set(PaneId::left, twelve, "note_1");
    f.set(PaneId::right, {pswdTab("a"), pswdTab("b")}, "password_b");

    // The index counts from zero, so 8 is the tab with id note_9.
    f.left.selectTabAt(8);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_9");
    f.right.selectTabAt(4);  // past the end: nothing
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "password_b");

    f.lists.setSelectedTabId(PaneId::left, "note_12");
    f.panes.setFocusedPane(PaneId::left);
    // The selection in the left pane stays at note_12 and the right pane selects password_a in
    // place of password_b: an overflow enters the other pane at its near edge.
    f.left.selectNextTab();  // past the last tab with a split: the right pane's first tab
    EXPECT_EQ(f.panes.focusedPane(), PaneId::right);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "password_a");
    f.right.selectPreviousTab();  // past the first: the left pane's last tab
    EXPECT_EQ(f.panes.focusedPane(), PaneId::left);
    EXPECT_EQ(f.lists.selectedTabId(PaneId::left), "note_12");

    // Without an overflow action the selection stays; without a selection nothing happens.
    f.lists.setSelectedTabId(PaneId::right, "password_b");
    // password_b is the right pane's last tab and there is no pane beyond it, so the step neither
    // wraps round nor moves the focus.
    f.right.selectNextTab();
    EXPECT_EQ(f.lists.selectedTabId(PaneId::right), "password_b");
    f.lists.setSelectedTabId(PaneId::left, std::nullopt);
    f.left.selectPreviousTab();
    EXPECT_FALSE(f.lists.selectedTabId(PaneId::left));

    f.lists.setSelectedTabId(PaneId::left, "note_3");
    // Closes in the pane it is called on, so twelve tabs become eleven on the left and the right
    // pane keeps its two.
    f.left.closeSelectedTab();
    EXPECT_EQ(f.lists.tabs(PaneId::left).size(), 11);
    EXPECT_EQ(f.lists.tabs(PaneId::right).size(), 2);
}

TEST(DetailPaneVM, SearchActionsFromATabReachOnlyThePaneShowingIt)
{
    PaneFixture f;
    f.set(PaneId::left, {noteTab("n"), DetailTabType::note(NoteData{sheetItem("s"), "{}", {}})}, "note_n");
    f.set(PaneId::right, {noteTab("m")}, "note_m");
    // The focus starts in the other pane, so the change caused by the search action is visible.
    f.panes.setFocusedPane(PaneId::right);
    NotificationHub& hub = NotificationHub::shared();
    // The tab id travels as the notification's object and the action in its info map. Both panes
    // can hear the post, and the id decides which of them acts.
    const auto post = [&](const QVariant& tab, const QVariantMap& info) {
        hub.post(TabNotifications::detailSearchShortcut, tab, info);
    };

    post(QString("note_n"), {{"action", "find"}});
    EXPECT_TRUE(f.search.isTarget("note_n", PaneId::left));
    EXPECT_EQ(f.panes.focusedPane(), PaneId::left);  // a search action focuses its pane

    post(QString("note_other"), {{"action", "cancel"}});  // no pane shows that tab
    // The search begun above is still targeted, so a cancel meant for another tab did not end it.
    EXPECT_TRUE(f.search.targetTabId());
    post(QString("note_n"), {});  // no action
    // An action that is not text is ignored in the same way as a missing one.
    post(QString("note_n"), {{"action", 5}});
    EXPECT_TRUE(f.search.targetTabId());

    post(QString("note_n"), {{"action", "seed"}});  // a seed without text is ignored
    EXPECT_TRUE(f.search.lastNonEmptyQuery().isEmpty());
    // Unlike the seed above, this one carries a query, and the query becomes the current search
    // text.
    post(QString("note_n"), {{"action", "seed"}, {"query", "alpha"}});
    EXPECT_EQ(f.search.query(), "alpha");
    post(QString("note_n"), {{"action", "cancel"}});
    EXPECT_FALSE(f.search.targetTabId());

    // A sheet tab has no in-detail search.
    f.lists.setSelectedTabId(PaneId::left, "note_s");
    post(QString("note_s"), {{"action", "find"}});
    // The sheet is a note tab and is selected, so it is its content and not its id or selection
    // that rules the search out.
    EXPECT_FALSE(f.search.targetTabId());

    // Focus requests name a pane, and only a pane on screen answers (every section has a left
    // and a right pane).
    QSignalSpy keyboard(&f.right, &DetailPaneVM::keyboardFocusRequested);
    // Neither pane has appeared yet, so the first request below finds nobody to answer and the
    // focus stays left.
    f.panes.setFocusedPane(PaneId::left);
    hub.post(TabNotifications::paneFocusRequested, QVariant::fromValue(PaneId::right));
    EXPECT_EQ(f.panes.focusedPane(), PaneId::left);
    EXPECT_EQ(keyboard.count(), 0);
    // From here on the panes count as on screen and the same request is answered.
    f.left.onPaneAppear();
    f.right.onPaneAppear();
    hub.post(TabNotifications::paneFocusRequested, QVariant::fromValue(PaneId::right));
    EXPECT_EQ(f.panes.focusedPane(), PaneId::right);
    // Still one after two requests: the first came too early. The signal is what hands the
    // keyboard to the pane, apart from the focused-pane state.
    EXPECT_EQ(keyboard.count(), 1);
    // The object must be a PaneId. Text is not read as a pane name, so the focus stays on the
    // right.
    hub.post(TabNotifications::paneFocusRequested, QString("left"));
    EXPECT_EQ(f.panes.focusedPane(), PaneId::right);
}

TEST(DetailPaneVM, TheFocusedMarkdownTabClaimsTheWindowSearchKeys)
{
    PaneFixture f;
    f.set(PaneId::left, {noteTab("n"), pswdTab("p")}, "note_n");
    f.set(PaneId::right, {noteTab("m")}, "note_m");
    // The claim depends on pane, focus and selection together, so both panes appear first and the
    // rest of the test changes one of them at a time.
    f.left.onPaneAppear();
    f.right.onPaneAppear();
    EXPECT_EQ(f.search.searchShortcutTarget(), (DetailSearchState::ShortcutTarget{"note_n", PaneId::left}));
    // Changing the focus is enough to pass the claim on; no explicit sync is called for the right
    // pane.
    f.panes.setFocusedPane(PaneId::right);
    EXPECT_EQ(f.search.searchShortcutTarget(), (DetailSearchState::ShortcutTarget{"note_m", PaneId::right}));
    // The pane that lost focus cannot drop the other's claim.
    f.left.syncSearchShortcutClaim();
    EXPECT_EQ(f.search.searchShortcutTarget(), (DetailSearchState::ShortcutTarget{"note_m", PaneId::right}));
    // Without a selected tab the focused pane has nothing to search, so the claim is given up and
    // not handed to the left pane.
    f.lists.setSelectedTabId(PaneId::right, std::nullopt);
    EXPECT_FALSE(f.search.searchShortcutTarget());
}

TEST(DetailPaneVM, PageCommandsOnlyForTheFocusedViewTab)
{
    PaneFixture f;
    QStringList posted;
    // The context object for the observer. It is declared after posted and therefore destroyed
    // before it.
    QObject ctx;
    NotificationHub::shared().observe(TabNotifications::detailPageScrollRequested, &ctx, [&](const Notification& n) {
        posted << n.object.toString() + " " + n.userInfo.value("command").toString();
    });
    // One tab that takes page commands and two that do not: an edit tab and a sheet.
    f.set(PaneId::left, {pswdTab("p"), DetailTabType::editNote(noteData("n")),
                         DetailTabType::note(NoteData{sheetItem("s"), "{}", {}})},
          "password_p");
    EXPECT_TRUE(f.left.pageScroll("pageDown"));
    f.lists.setSelectedTabId(PaneId::left, "note_n");
    EXPECT_FALSE(f.left.pageScroll("pageDown"));
    f.lists.setSelectedTabId(PaneId::left, "note_s");
    EXPECT_FALSE(f.left.pageScroll("end"));
    f.lists.setSelectedTabId(PaneId::left, "password_p");
    // The selected tab is acceptable again, so the pane's lost focus is the only reason left to
    // refuse.
    f.panes.setFocusedPane(PaneId::right);
    EXPECT_FALSE(f.left.pageScroll("home"));
    // The three refused commands posted nothing, so a false return also means that no screen was
    // told to scroll.
    EXPECT_EQ(posted, QStringList{"password_p pageDown"});
}

// --- drag and drop ------------------------------------------------------------------------------

TEST(DetailPaneVM, DraggingWithinAPaneMarksEdgesAndReorders)
{
    struct Case {
        const char* name;
        QString dragged;
        QString over;
        // The width of the hovered cell, with 0 for a cell that has not been measured; x is the
        // pointer's position within it.
        double width;
        double x;
        std::optional<DetailTabDropEdge> edge;
        QStringList order;
    };
    using E = DetailTabDropEdge;
    // At width 100 the border is 50: x 49.9 puts a before c, x 50 puts it after c. At width 0
    // there is no middle to compare with, so the direction decides: a comes from the left of c and
    // goes after it, d comes from the right of b and goes before it, whatever x says.
    const Case cases[] = {
        {"left half: leading", "a", "c", 100, 49.9, E::leading, {"b", "a", "c", "d"}},
        {"exact middle: trailing", "a", "c", 100, 50, E::trailing, {"b", "c", "a", "d"}},
        {"first onto trailing edge of third", "a", "c", 100, 80, E::trailing, {"b", "c", "a", "d"}},
        {"leading edge of the right-hand neighbour changes nothing", "a", "b", 100, 10, E::leading, {"a", "b", "c", "d"}},
        {"over its own cell", "b", "b", 100, 10, std::nullopt, {"a", "b", "c", "d"}},
        {"unmeasured, dragged from the left: trailing", "a", "c", 0, 0, E::trailing, {"b", "c", "a", "d"}},
        {"unmeasured, dragged from the right: leading", "d", "b", 0, 99, E::leading, {"a", "d", "b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaneFixture f;
        f.set(PaneId::left, {noteTab("a"), noteTab("b"), noteTab("c"), noteTab("d")}, "note_a");
        f.left.startDrag("note_" + c.dragged);
        // Tabs are reordered while hovering. No drop follows, yet the new order is already in the
        // list.
        f.left.dragOverTab("note_" + c.over, c.width, c.x);
        EXPECT_EQ(f.left.dropTargetEdge(), c.edge);
        QStringList order;
        for (const QString& id : c.order) order << "note_" + id;
        EXPECT_EQ(f.tabIds(PaneId::left), order);
    }
}

TEST(DetailPaneVM, DragStateThroughADragAcrossPanes)
{
    PaneFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b"), noteTab("c")}, "note_a");
    f.set(PaneId::right, {noteTab("x"), noteTab("y")}, "note_x");
    f.right.startDrag("note_y");
    // The overlay belongs to the pane that does not hold the dragged tab, as that is where a drop
    // would change panes.
    EXPECT_TRUE(f.left.showsCrossPaneOverlay());
    EXPECT_FALSE(f.right.showsCrossPaneOverlay());
    EXPECT_FALSE(f.left.showsSplitZone());  // already split

    // Hovering the left pane's third tab moves the tab over at once, once per hovered tab.
    f.left.dragOverTab("note_c", 100, 10);
    f.left.dragOverTab("note_c", 100, 20);
    // The record reads target pane, tab and index. The second hover over the same tab adds no
    // entry; otherwise the move would repeat with each pointer movement.
    EXPECT_EQ(f.crossDrops, QStringList{"left note_y 2"});
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_a", "note_b", "note_y", "note_c"}));
    EXPECT_EQ(f.tabIds(PaneId::right), QStringList{"note_x"});
    // Now in this pane, further moves reorder it.
    f.left.dragOverTab("note_a", 100, 10);
    // x 10 lies in the leading half of note_a, so note_y goes before it, to index 0. This is a
    // reorder, so no further cross-pane drop is needed.
    EXPECT_EQ(f.tabIds(PaneId::left), (QStringList{"note_y", "note_a", "note_b", "note_c"}));
    f.left.dragLeftTab("note_a");
    EXPECT_FALSE(f.left.dropTargetTabId());
    EXPECT_TRUE(f.panes.draggedTabId());  // leaving keeps the drag going

    // Entering the strip's end with one of the pane's tabs moves it to the end, unless last.
    f.left.dragEnteredStripEnd();
    // note_y moves from index 0 to the end. The repeated call below finds it there and changes
    // nothing.
    EXPECT_EQ(f.tabIds(PaneId::left).last(), "note_y");
    f.left.dragEnteredStripEnd();
    EXPECT_EQ(f.tabIds(PaneId::left).last(), "note_y");

    // The tab already got its place while hovering, so the drop mainly ends the drag.
    EXPECT_TRUE(f.left.dropOnTab());
    EXPECT_FALSE(f.panes.draggedTabId());
    // A lower bound, since the hover moves before the drop may have posted as well.
    EXPECT_GE(f.tabStatePosts, 1);

    // Dropping a tab of the other pane on the strip's end appends it; without a drag the strip's
    // end refuses while a tab accepts.
    f.left.startDrag("note_a");
    EXPECT_TRUE(f.right.dropOnStripEnd());
    // Index -1 stands for the end of the strip, in contrast to the hover above, which named a
    // position.
    EXPECT_EQ(f.crossDrops.last(), "right note_a -1");
    EXPECT_EQ(f.tabIds(PaneId::right).last(), "note_a");
    EXPECT_FALSE(f.right.dropOnStripEnd());
    // Taken after the refused drop, so the next check counts only what dropOnTab posts with no
    // drag under way.
    const int posts = f.tabStatePosts;
    EXPECT_TRUE(f.right.dropOnTab());
    EXPECT_EQ(f.tabStatePosts, posts + 1);
}

TEST(DetailPaneVM, SplitZoneAndAbandonedDrags)
{
    PaneFixture f;
    f.set(PaneId::left, {noteTab("a"), noteTab("b")}, "note_a");
    f.left.startDrag("note_b");
    // The zone for opening a split is offered by the left pane, and only while the right pane has
    // no tabs.
    EXPECT_TRUE(f.left.showsSplitZone());
    EXPECT_FALSE(f.right.showsSplitZone());
    f.left.performSplitDrop();
    EXPECT_EQ(f.splitDrops, QStringList{"note_b"});
    EXPECT_EQ(f.tabIds(PaneId::right), QStringList{"note_b"});
    // The split drop ends the drag itself, so no mouse-up clean-up is needed after it.
    EXPECT_FALSE(f.panes.draggedTabId());

    // The cross-pane overlay drops at the end of its pane.
    f.right.startDrag("note_b");
    // Called on the pane that receives the tab, not on the one where the drag began.
    f.left.performCrossPaneDrop();
    EXPECT_EQ(f.crossDrops.last(), "left note_b -1");
    EXPECT_FALSE(f.panes.draggedTabId());

    // A drag that ended outside every target is cleared at the next mouse-up, on the next turn.
    f.left.startDrag("note_a");
    // Sets a drop target as well, so there are two pieces of state to clear: the dragged tab and
    // the hovered one.
    f.left.dragOverTab("note_b", 100, 90);
    const int posts = f.tabStatePosts;
    f.left.mouseReleased();
    // The release does not clear the drag at once, so a drop handled in the same turn still finds
    // the dragged tab.
    EXPECT_TRUE(f.panes.draggedTabId());
    f.settle();
    EXPECT_FALSE(f.panes.draggedTabId());
    EXPECT_FALSE(f.left.dropTargetTabId());
    // The clean-up posts the tab state once, because hovering may already have changed the order
    // even though no drop came.
    EXPECT_EQ(f.tabStatePosts, posts + 1);
}
