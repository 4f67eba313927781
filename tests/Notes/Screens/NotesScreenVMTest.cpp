// The notes screen's view state over the notes view model: where a note opens, the chosen row
// kept in range, new-note tabs, the position shortcuts, the list state and a stale query.

#include "NoteScreensFixture.h"

#include "Notes/Screens/NotesScreenVM.h"
#include "Tabs/DetailPanes.h"

namespace notescreenstest {
namespace {

class NotesScreenVMTest : public NoteScreensFixture {
protected:
    void SetUp() override
    {
        NoteScreensFixture::SetUp();
        if (HasFatalFailure()) return;
        panes = std::make_unique<DetailPanes>(&vm->lists());
        screen = std::make_unique<NotesScreenVM>(*vm, *panes, api.get(), tags.get());
    }
    void TearDown() override
    {
        screen.reset();
        panes.reset();
        NoteScreensFixture::TearDown();
    }
    void settleTabs()
    {
        driveUntil([&] { return !vm->hasPendingFetchTask("n1") && !vm->hasPendingFetchTask("n2"); }, 2'000);
    }
    std::unique_ptr<DetailPanes> panes;
    std::unique_ptr<NotesScreenVM> screen;
};

}  // namespace

TEST_F(NotesScreenVMTest, WhereANoteOpens)
{
    // A plain click opens in the left pane.
    screen->openNote("n1", false);
    settleTabs();
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n1"});
    EXPECT_EQ(panes->focusedPane(), PaneId::left);

    // Option-click without a right pane: a new right pane, and the left keeps its selection.
    screen->openNote("n2", true);
    settleTabs();
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n1"});
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"note_n2"});
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_n1"));
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("note_n2"));
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
    EXPECT_EQ(screen->selectedTabFileId(), std::optional<QString>("n2"));

    // A note already open in either pane is selected there, with or without Option: no new tab.
    const int posts = tabPosts;
    screen->openNote("n1", true);
    EXPECT_EQ(panes->focusedPane(), PaneId::left);
    EXPECT_EQ(vm->detailTabs().size() + vm->splitTabs().size(), 2);
    screen->openNote("n2", false);
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
    EXPECT_EQ(vm->detailTabs().size() + vm->splitTabs().size(), 2);
    EXPECT_EQ(tabPosts, posts);

    // A note that is not listed opens nothing.
    screen->openNote("ghost", true);
    EXPECT_EQ(vm->detailTabs().size() + vm->splitTabs().size(), 2);
}

TEST_F(NotesScreenVMTest, TheFocusedRightPaneTakesPlainClicks)
{
    screen->openNote("n1", true);
    settleTabs();
    ASSERT_EQ(tabIds(vm->splitTabs()), QStringList{"note_n1"});
    screen->openNote("n2", false);
    settleTabs();
    EXPECT_EQ(tabIds(vm->splitTabs()), (QStringList{"note_n1", "note_n2"}));
    EXPECT_TRUE(vm->detailTabs().isEmpty());

    // Right pane focused without a selection: the list highlights the left pane's tab.
    vm->lists().setTabs(PaneId::left, {DetailTabType::note(data("n2"))});
    vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("note_n2"));
    vm->lists().setSelectedTabId(PaneId::right, std::nullopt);
    EXPECT_EQ(screen->selectedTabFileId(), std::optional<QString>("n2"));
}

// A note whose load failed, chosen again from the list in whichever pane shows it, is loaded
// again instead of only being selected; an open note is only selected.
TEST_F(NotesScreenVMTest, ANoteThatFailedToLoadIsTriedAgainWhenChosenAgain)
{
    safeMode("deny");
    screen->openNote("n1", false);
    screen->openNote("n2", true);
    settleTabs();
    ASSERT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::errorNote);
    ASSERT_EQ(vm->splitTabs().first().kind(), DetailTabType::Kind::errorNote);
    safeMode("reply");
    for (const char* id : {"n1", "n2"}) {
        SCOPED_TRACE(id);
        const int asks = asked("file_req_enc_data");
        screen->selectAndOpen(0, *vm->listedNote(QString::fromLatin1(id)), false);
        settleTabs();
        EXPECT_EQ(asked("file_req_enc_data"), asks + 1);
    }
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::note);
    EXPECT_EQ(vm->splitTabs().first().kind(), DetailTabType::Kind::note);
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
    const int asks = asked("file_req_enc_data");
    screen->openNote("n1", false);
    settleTabs();
    EXPECT_EQ(asked("file_req_enc_data"), asks);
}

TEST_F(NotesScreenVMTest, TheChosenRowStaysInRange)
{
    ASSERT_EQ(vm->filteredNotes().size(), 2);
    screen->selectAndOpen(1, vm->filteredNotes()[1], false);
    settleTabs();
    screen->setSearchText(QStringLiteral("plan"));
    driveUntil([&] { return vm->filteredNotes().size() == 1; }, 200);
    EXPECT_EQ(screen->selectedNoteIndex(), 0);
    EXPECT_EQ(screen->selectedNote()->id, QStringLiteral("n1"));
    screen->setSearchText(QStringLiteral("nothing matches"));
    driveUntil([&] { return vm->filteredNotes().isEmpty(); }, 200);
    EXPECT_EQ(screen->selectedNoteIndex(), 0);
    EXPECT_EQ(screen->selectedNote()->id, QStringLiteral("n1")) << "an empty list keeps the chosen note";
    EXPECT_EQ(screen->listState(), NotesScreenVM::ListState::empty);
    screen->openFirstMatch();
    EXPECT_EQ(vm->detailTabs().size(), 1) << "Return with no match does nothing";
}

TEST_F(NotesScreenVMTest, PositionShortcutsAndNewNoteTabs)
{
    EXPECT_TRUE(screen->showShortcuts());
    screen->openNoteAtPosition(4);
    EXPECT_TRUE(vm->detailTabs().isEmpty()) << "Command-5 with two notes";
    screen->openNoteAtPosition(1);
    settleTabs();
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_" + vm->filteredNotes()[1].id});
    EXPECT_FALSE(screen->showShortcuts());

    const int posts = tabPosts;
    screen->openNewNoteTab(true);
    ASSERT_EQ(vm->detailTabs().size(), 2);
    EXPECT_TRUE(vm->detailTabs().last().newTab()->isSheet);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>(vm->detailTabs().last().id()));
    EXPECT_EQ(tabPosts, posts) << "a new-note tab posts nothing";

    // With the right pane focused, the new tab goes there.
    screen->openNote("n1", true);
    settleTabs();
    screen->openNewNoteTab(false);
    EXPECT_EQ(vm->splitTabs().last().kind(), DetailTabType::Kind::newNote);
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
}

TEST_F(NotesScreenVMTest, ComingBackWithAnEmptyFieldDropsAnOldQuery)
{
    vm->applySearchQuery(QStringLiteral("groc"));
    ASSERT_EQ(vm->filteredNotes().size(), 1);
    screen->appear();
    EXPECT_TRUE(vm->searchQuery().isEmpty());
    EXPECT_EQ(vm->filteredNotes().size(), 2);
    EXPECT_EQ(screen->listState(), NotesScreenVM::ListState::list);
    EXPECT_EQ(screen->searchTokens(), QStringList());
}

}  // namespace notescreenstest
