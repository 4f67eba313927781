// Note tabs and the state of open editors: closing every tab of a file, refreshing what a tab
// shows, the editing base and live values, the end of an edit, and the spreadsheet sessions.

#include "NotesCoreFixture.h"

#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

namespace notestest {
namespace {

class NotesCoreTabsTest : public NotesCoreFixture {};

using K = DetailTabType::Kind;

}  // namespace

TEST_F(NotesCoreTabsTest, ClosingEveryTabOfAFile)
{
    NewTabState sameUuid = NewTabState::fresh();
    sameUuid.uuid = QStringLiteral("f1");
    openTab(DetailTabType::note(data("a")));
    openTab(DetailTabType::revisionNote(data("f1")));
    openTab(DetailTabType::newNote(sameUuid), PaneId::left, false);
    openTab(DetailTabType::pswdGroup(QStringLiteral("f1")), PaneId::left, false);
    openTab(DetailTabType::editNote(data("f1")), PaneId::left, false);
    openTab(DetailTabType::loadingRevisionNote(item("f1")), PaneId::right);
    openTab(DetailTabType::note(data("b")), PaneId::right, false);
    vm->beginEditing(data("f1"));
    const QString revisionId = vm->detailTabs()[1].id();
    ASSERT_EQ(vm->selectedTabId(), std::optional<QString>(revisionId));

    DetailTabList copy = vm->detailTabs();
    const qsizetype from = tabsPartitionRemovingFile(copy, "f1");
    EXPECT_EQ(from, 3);
    EXPECT_EQ(copy.size(), 5);
    EXPECT_EQ(copy[0].id(), QStringLiteral("note_a")) << "the tabs that stay keep their order";
    EXPECT_EQ(copy[1].kind(), K::newNote);
    EXPECT_EQ(copy[2].kind(), K::pswdGroup);

    const int posts = tabPosts;
    vm->closeTabs("f1");
    EXPECT_EQ(vm->detailTabs().size(), 3) << "a new-note tab and a group tab of that name stay";
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_a")) << "the selected revision tab went";
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"note_b"});
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("note_b"));
    EXPECT_FALSE(vm->editingFileIds().contains("f1"));
    EXPECT_EQ(tabPosts, posts + 1);

    // No tab of the file: nothing closes, so no draft is marked as kept either.
    vm->closeTabs("nothing", QStringLiteral("sh-1"));
    EXPECT_FALSE(vm->absentKeptDrafts().contains("nothing"));
    EXPECT_EQ(tabPosts, posts + 1);

    // A pane left empty selects nothing.
    vm->closeTabs("b");
    EXPECT_TRUE(vm->splitTabs().isEmpty());
    EXPECT_FALSE(vm->splitSelectedTabId());
}

TEST_F(NotesCoreTabsTest, RefreshingWhatTabsShow)
{
    // The left pane edits the note and the right pane shows it: only the right one is refreshed.
    openTab(DetailTabType::editNote(data("f1", "draft")));
    openTab(DetailTabType::note(data("f1", "old")), PaneId::right);
    vm->updateTabData("f1", data("f1", "server", 2));
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::editNote);
    EXPECT_EQ(vm->detailTabs()[0].noteData()->content, QStringLiteral("draft"));
    EXPECT_EQ(vm->splitTabs()[0].noteData()->content, QStringLiteral("server"));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 分頁編輯中，跳過 updateTabData：f1")), 1);
    EXPECT_EQ(vm->tabNoteData("f1")->content, QStringLiteral("draft")) << "the left pane first";

    // A selected loading tab becomes a view tab with the same id and stays selected.
    openTab(DetailTabType::revisionNote(data("f2")));
    openTab(DetailTabType::loadingNote(item("f2")));
    const QString loadingId = vm->detailTabs().last().id();
    EXPECT_FALSE(vm->tabNoteData("f2")) << "a loading tab holds no data";
    vm->updateTabData("f2", data("f2", "loaded"));
    EXPECT_EQ(vm->detailTabs().last().kind(), K::note);
    EXPECT_EQ(vm->detailTabs().last().id(), loadingId);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>(loadingId));
    EXPECT_EQ(vm->tabNoteData("f2")->content, QStringLiteral("loaded"));
    EXPECT_EQ(vm->detailTabs()[1].kind(), K::revisionNote) << "revision tabs are not content tabs";

    // Edit and new-note tabs are found by id and uuid.
    EXPECT_TRUE(vm->hasEditTab("f1"));
    EXPECT_FALSE(vm->hasEditTab("f2"));
    const NewTabState fresh = NewTabState::fresh();
    openTab(DetailTabType::newNote(fresh), PaneId::right);
    EXPECT_TRUE(vm->hasNewNoteTab(fresh.uuid));
    EXPECT_FALSE(vm->hasNewNoteTab("f1"));
}

TEST_F(NotesCoreTabsTest, TheEditingBaseAndTheEndOfAnEdit)
{
    unlockForReal();
    vm->beginEditing(data("f1", "first"));
    vm->beginEditing(data("f1", "second"));
    EXPECT_EQ(vm->editingBase().value("f1").content, QStringLiteral("first")) << "re-entering keeps the base";
    vm->updateEditingBase("f1", data("f1", "saved", 2));
    EXPECT_EQ(vm->editingBase().value("f1").content, QStringLiteral("saved"));

    vm->setEditingHasChanges("f1", true);
    vm->setEditingLiveTitle("f1", "t");
    vm->setEditingLiveContent("f1", "c");
    vm->setEditingLiveTags("f1", {"x"});
    vm->setEditingLiveSheetJson("f1", "{}");
    (void)vm->sheetEditSession(QStringLiteral("f1"), QStringLiteral("f1"), std::nullopt);
    vm->setSheetEditSessionMounted("f1", true);
    const auto ctx = vm->captureMergeContext("f1");
    ASSERT_TRUE(ctx);
    writeEditDraft("f1", "typed");
    writeEditDraft("f2", "typed");

    vm->endEditing("f1");
    EXPECT_FALSE(vm->editingFileIds().contains("f1") || vm->editingBase().contains("f1")
                 || vm->editingHasChangesMap().contains("f1"));
    EXPECT_TRUE(vm->editingLiveTitle().isEmpty() && vm->editingLiveContent().isEmpty()
                && vm->editingLiveTags().isEmpty() && vm->editingLiveSheetJson().isEmpty());
    EXPECT_FALSE(vm->hasSheetEditSession("f1") || vm->mountedSheetEditSessionIds().contains("f1"));
    EXPECT_EQ(vm->chainRecoveryGeneration("f1"), ctx->generation + 1);
    EXPECT_FALSE(hasEditDraft("f1"));

    // A draft the view model keeps for a file that left the list stays, and so does every draft
    // without a signed-in Safe.
    openTab(DetailTabType::note(data("f2")));
    vm->closeTabs("f2", QStringLiteral("sh-2"));
    EXPECT_TRUE(hasEditDraft("f2"));
    vm->beginEditing(data("f3"));
    EXPECT_TRUE(vm->absentKeptDrafts().contains("f2"));
    vm->endEditing("f2");
    EXPECT_TRUE(hasEditDraft("f2"));
    vm->beginEditing(data("f2"));
    EXPECT_FALSE(vm->absentKeptDrafts().contains("f2")) << "editing again ends the keeping";
    app.session.currSafeId.reset();
    vm->endEditing("f2");
    app.session.currSafeId = QStringLiteral("safe-1");
    EXPECT_TRUE(hasEditDraft("f2"));

    // Clearing the live state of a new note leaves the edit itself alone.
    vm->beginEditing(data("f4"));
    vm->setEditingLiveContent("f4", "c");
    vm->clearEditingLiveState("f4");
    EXPECT_TRUE(vm->editingLiveContent().isEmpty());
    EXPECT_TRUE(vm->editingFileIds().contains("f4") && vm->editingBase().contains("f4"));
}

TEST_F(NotesCoreTabsTest, SpreadsheetSessions)
{
    const auto a = vm->sheetEditSession(std::nullopt, QStringLiteral("s1"), std::nullopt);
    const auto b = vm->sheetEditSession(std::nullopt, QStringLiteral("s1"), std::nullopt);
    EXPECT_NE(a, b) << "without a key a new session each time";
    EXPECT_FALSE(vm->hasSheetEditSession("s1"));

    const auto kept = vm->sheetEditSession(QStringLiteral("s1"), QStringLiteral("s1"), std::nullopt);
    EXPECT_EQ(vm->sheetEditSession(QStringLiteral("s1"), std::nullopt, QStringLiteral("{not json")), kept);
    vm->beginEditing(data("s1"));
    vm->endEditing("s1");
    EXPECT_NE(vm->sheetEditSession(QStringLiteral("s1"), QStringLiteral("s1"), std::nullopt), kept);

    // A newer server sheet reaches a session whose editor is off screen, never a mounted one.
    SheetData remote = kept->sheet();
    remote.tabs[0].name = QStringLiteral("Renamed on the server");
    const QString json = *SheetData::toJSON(remote);
    EXPECT_FALSE(vm->applyRemoteSheetToSession("nobody", json));
    vm->setSheetEditSessionMounted("s1", true);
    EXPECT_FALSE(vm->applyRemoteSheetToSession("s1", json));
    vm->setSheetEditSessionMounted("s1", false);
    EXPECT_FALSE(vm->applyRemoteSheetToSession("s1", QStringLiteral("{not json")));
    EXPECT_FALSE(vm->editingLiveSheetJson().contains("s1"));
    ASSERT_TRUE(vm->applyRemoteSheetToSession("s1", json));
    const auto session = vm->sheetEditSession(QStringLiteral("s1"), std::nullopt, std::nullopt);
    EXPECT_EQ(session->sheet().tabs[0].name, QStringLiteral("Renamed on the server"));
    EXPECT_EQ(vm->editingLiveSheetJson().value("s1"), *SheetData::toJSON(session->sheet()));
}

}  // namespace notestest
