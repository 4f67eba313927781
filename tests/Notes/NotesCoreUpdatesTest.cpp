// Changes of the note list after a load: list changes pushed by the server over the WebSocket,
// incremental list answers, and the edit drafts of notes that leave the list.

#include "NotesCoreFixture.h"

namespace notestest {
namespace {

class NotesCoreUpdatesTest : public NotesCoreFixture {
protected:
    PlainMap without(PlainMap row, std::initializer_list<const char*> keys)
    {
        for (const char* k : keys) row.erase(QString::fromLatin1(k));
        return row;
    }
};

}  // namespace

TEST_F(NotesCoreUpdatesTest, ChangesPushedByTheServerReachTheList)
{
    serve({noteSpec("n1", "Plan", "body", 1, {"t1"}), noteSpec("n2", "Diary")});
    openViewTab(data("n2"));
    connect();

    // Another device adds a note, renames one and trashes one; each arrives as a pushed change.
    pushRecords({noteSpec("n3", "Added")}, "5");
    ASSERT_TRUE(driveUntil([&] { return vm->listedNote("n3").has_value(); }, 0)) << logText().toStdString();
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2", "n3"}));

    const int pushed = int(diffs.size());
    remoteWrite("n1", {{"title", "Plan v2"}, {"tags", QJsonArray{"t2"}}}, true);
    ASSERT_TRUE(driveUntil([&] { return diffs.size() > pushed; }, 0));
    ASSERT_TRUE(driveUntil([&] { return vm->listedNote("n1")->title == QStringLiteral("Plan v2"); }, 0));
    EXPECT_EQ(vm->listedNote("n1")->version, 2);
    EXPECT_EQ(vm->listedNote("n1")->tags, QStringList{"t2"});
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2", "n3"})) << "replaced in place";

    const int posts = tabPosts;
    peer().control({{"cmd", "records_push"}, {"records", QJsonArray()}, {"list_ver", "7"}, {"trashed", QJsonArray{"n2"}}});
    ASSERT_TRUE(driveUntil([&] { return !vm->listedNote("n2"); }, 0)) << logText().toStdString();
    EXPECT_TRUE(vm->detailTabs().isEmpty()) << "the trashed note's tab closes";
    EXPECT_GT(tabPosts, posts);
    EXPECT_EQ(idsOf(vm->filteredNotes()).size(), 2);
}

TEST_F(NotesCoreUpdatesTest, PushedChangesByTheRule)
{
    using Diff = WsMgr::FileListDiff;
    const auto seed = [&] {
        vm->applyIncrementalList({noteRow("n1", "Plan", 1'000, 1, {"t1"}), noteRow("n2", "Diary", 2'000)}, {}, true);
        ASSERT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2"}));
    };
    seed();

    // Five empty lists with a list version reload; without one only the log line is written.
    logs.clear();
    int before = asked("file_list");
    vm->applyListDiff(Diff{"9", {}, {}, {}, {}, {}});
    driveUntil([&] { return asked("file_list") > before && !vm->isLoading(); }, 0);
    EXPECT_EQ(asked("file_list"), before + 1);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] list_ver 更新但無 diff 資料，觸發重新載入")), 1);
    vm->applyIncrementalList({noteRow("n1", "Plan", 1'000, 1, {"t1"}), noteRow("n2", "Diary", 2'000)}, {}, true);
    logs.clear();
    before = asked("file_list");
    vm->applyListDiff(Diff{});
    driveUntil([] { return false; }, 0, 30);
    EXPECT_EQ(asked("file_list"), before);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 套用 diff：+0 ~0 trash:0 del:0")), 1);
    EXPECT_EQ(logs.lines().filter("[NotesVM]").size(), 1);

    // An update without metadata keeps the listed title and tags; without a verdict the listed one.
    PlainMap bare = without(noteRow("n1", "ignored", 3'000, 2), {"data_plain", "_md_trust"});
    vm->applyListDiff(Diff{"", {}, {bare}, {}, {}, {}});
    ASSERT_TRUE(vm->listedNote("n1"));
    EXPECT_EQ(vm->listedNote("n1")->title, QStringLiteral("Plan"));
    EXPECT_EQ(vm->listedNote("n1")->tags, QStringList{"t1"});
    EXPECT_EQ(vm->listedNote("n1")->version, 2);
    EXPECT_EQ(vm->listedNote("n1")->metadataTrust, MetadataTrust::verified);

    // An update of an unlisted id and an add of a listed id change nothing; a new record without a
    // verdict is unverified.
    vm->applyListDiff(Diff{"", {noteRow("n2", "Twice"), without(noteRow("n3", "New"), {"_md_trust"})},
                           {noteRow("n8", "Stranger")}, {}, {}, {}});
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2", "n3"}));
    EXPECT_EQ(vm->listedNote("n2")->title, QStringLiteral("Diary"));
    EXPECT_EQ(vm->listedNote("n3")->metadataTrust, MetadataTrust::unverified);

    // Trashing an unlisted id closes no tab.
    openViewTab(data("n9"));
    const int posts = tabPosts;
    vm->applyListDiff(Diff{"", {}, {}, {"n9"}, {}, {}});
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n9"});
    EXPECT_EQ(tabPosts, posts);

    // A restored id reloads in full, and what the same change added is not published before.
    api->setCachedFullList(std::nullopt);
    before = asked("file_list");
    vm->applyListDiff(Diff{"", {noteRow("n4", "Added")}, {}, {}, {"n7"}, {}});
    EXPECT_FALSE(idsOf(vm->notes()).contains("n4"));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 還原 1 筆，觸發完整重新載入")), 1);
    driveUntil([&] { return asked("file_list") > before && !vm->isLoading(); }, 0);
    EXPECT_EQ(asked("file_list"), before + 1);
}

TEST_F(NotesCoreUpdatesTest, IncrementalAnswersByTheRule)
{
    vm->applyIncrementalList({noteRow("n1", "Plan"), noteRow("n2", "Diary"), noteRow("n3", "Old")}, {}, true);
    openViewTab(data("n1"));
    openViewTab(data("n3"), PaneId::right);
    PlainMap noStatus = without(noteRow("n2", "Diary"), {"status"});
    PlainMap trashed = noteRow("n3", "Old");
    trashed[QStringLiteral("status")] = QStringLiteral("trash");
    PlainMap password = noteRow("p1", "Bank");
    password[QStringLiteral("type")] = QStringLiteral("password");
    logs.clear();
    vm->applyIncrementalList({noteRow("n1", "Plan v2", 1'000, 2), noStatus, trashed, password, noteRow("n4", "New")},
                             {"n0", "n1x"}, true);
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n4"})) << "a record without status takes its note off the list";
    EXPECT_EQ(vm->listedNote("n1")->title, QStringLiteral("Plan v2"));
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{}) << "the trashed note's tab closed";
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n1"});
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 增量更新完成，共 2 筆")), 1);

    vm->applyIncrementalList({}, {"n1"}, true);
    EXPECT_EQ(idsOf(vm->notes()), QStringList{"n4"});
    EXPECT_TRUE(vm->detailTabs().isEmpty());
}

// A draft with unsaved changes goes only when the user saves or discards it or the server
// confirms the note deleted; never because the note is missing from a list.
TEST_F(NotesCoreUpdatesTest, EditDraftsOfNotesMissingFromAListAreKept)
{
    unlockForReal();
    const QJsonArray rows = put({noteSpec("n1", "Plan"), noteSpec("n2", "Diary"), noteSpec("n3", "Old"),
                                 noteSpec("n5", "Trashed later")});
    ASSERT_TRUE(load().ok);
    for (const char* id : {"n1", "n2", "n3", "n4", "n5"}) writeEditDraft(id, QStringLiteral("typed in ") + id);
    for (const char* id : {"n1", "n2", "n3", "n4", "n5"}) ASSERT_TRUE(hasEditDraft(id)) << id;
    for (const char* id : {"n1", "n2", "n3", "n5"}) {
        openTab(DetailTabType::editNote(data(id)));
        vm->beginEditing(data(id));
    }

    // A full list without n1 (and never with n4): their drafts stay.
    peer().control({{"cmd", "set"}, {"records", QJsonArray{rows[1], rows[2], rows[3]}}});
    ASSERT_TRUE(load(false).ok);
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n2", "n3", "n5"}));
    EXPECT_TRUE(hasEditDraft("n1"));
    EXPECT_TRUE(hasEditDraft("n4"));

    // An incremental record without a status takes n2 off the list and closes its tab, but its
    // draft is kept.
    PlainMap noStatus = listedRowOf("n2");
    noStatus.erase(QStringLiteral("status"));
    vm->applyIncrementalList({noStatus}, {}, true);
    EXPECT_FALSE(vm->listedNote("n2"));
    EXPECT_FALSE(vm->hasEditTab("n2"));
    EXPECT_TRUE(vm->absentKeptDrafts().contains("n2"));
    EXPECT_TRUE(hasEditDraft("n2"));

    // A deletion the server states (in an incremental answer, and pushed) leaves an edit of the
    // note open with its draft: another device never takes away what is typed here. Let go, the
    // edit takes its draft with it.
    vm->applyIncrementalList({}, {"n3"}, true);
    vm->applyListDiff(WsMgr::FileListDiff{"8", {}, {}, {"n5"}, {}, {}});
    for (const char* id : {"n3", "n5"}) {
        EXPECT_TRUE(vm->hasEditTab(id)) << id;
        EXPECT_TRUE(hasEditDraft(id)) << id;
        vm->discardDeletedEdit(id);
        EXPECT_FALSE(hasEditDraft(id)) << id;
    }
    EXPECT_TRUE(hasEditDraft("n1") && hasEditDraft("n2") && hasEditDraft("n4"));
}

// A draft kept when its note left the list is kept only by a close that closed a tab, and the
// mark goes with a deletion the server confirms later: the note came back, was shown again and
// is then deleted, and its draft goes with it.
TEST_F(NotesCoreUpdatesTest, AKeptDraftGoesWithALaterConfirmedDeletion)
{
    unlockForReal();
    put({noteSpec("n1", "Plan")});
    ASSERT_TRUE(load().ok);
    const PlainMap listed = listedRowOf("n1");
    for (const bool tabOpen : {false, true}) {
        const char* name = tabOpen ? "edited when it left the list" : "no tab when it left the list";
        writeEditDraft("n1", "typed");
        if (tabOpen) {
            openTab(DetailTabType::editNote(data("n1")));
            vm->beginEditing(data("n1"));
        }
        // A record without a status takes the note off the list; the draft stays.
        PlainMap noStatus = listed;
        noStatus.erase(QStringLiteral("status"));
        vm->applyIncrementalList({noStatus}, {}, true);
        ASSERT_FALSE(vm->listedNote("n1")) << name;
        EXPECT_TRUE(hasEditDraft("n1")) << name;
        EXPECT_EQ(vm->absentKeptDrafts().contains("n1"), tabOpen) << name << ": marked only when a tab closed";

        // Back in the list and shown; then the server confirms it deleted.
        vm->applyIncrementalList({listed}, {}, true);
        ASSERT_TRUE(vm->listedNote("n1")) << name;
        openViewTab(data("n1"));
        vm->applyIncrementalList({}, {"n1"}, true);
        EXPECT_TRUE(vm->detailTabs().isEmpty()) << name;
        EXPECT_FALSE(hasEditDraft("n1")) << name;
        EXPECT_FALSE(vm->absentKeptDrafts().contains("n1")) << name;
        vm->applyIncrementalList({listed}, {}, true);
    }
}

}  // namespace notestest
