// The note tabs: opening and restoring both panes (the saved selection's "note_" prefix taken off
// once), edit restores, new-note and edit tabs changing kind; unsaved drafts kept when a note
// leaves the list, its fetch fails or its share is revoked; ticking checkboxes.

#include "NoteOpsFixture.h"

namespace noteopstest {
namespace {

using SavedTab = TabStateMgr::SavedTab;

SavedTab saved(const QString& id, bool editing = false)
{
    return SavedTab{id, QStringLiteral("note"), editing, std::nullopt};
}

class NoteOpsTabsTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        QJsonObject shared = noteRecord("s1", "Team", "- [ ] shared box");
        shared.insert("form", "shared");
        shared.insert("share_perm", "rw");
        QJsonObject readOnly = noteRecord("s2", "Read only", "- [ ] look only");
        readOnly.insert("form", "shared");
        readOnly.insert("share_perm", "r");
        specs = {noteRecord("a", "Alpha", "- [ ] one\n- [ ] two\r\n- [x] three"), noteRecord("note_b", "Beta", "beta"),
                 noteRecord("c", "Gamma", "gamma"), shared, readOnly};
        serve(specs);
        safeMode("reply");
    }
    bool settled()
    {
        return driveUntil(
            [&] {
                for (const DetailTabList* tabs : {&vm->detailTabs(), &vm->splitTabs()})
                    for (const DetailTabType& t : *tabs)
                        if (t.kind() == K::loadingNote) return false;
                return true;
            },
            2'000);
    }
    QCoro::Task<bool> toggling(QString id, int line, bool checked)
    {
        co_await vm->toggleCheckbox(id, line, checked);
        co_return true;
    }
    bool toggle(const QString& id, int line, bool checked) { return drive(toggling(id, line, checked), 0).value_or(false); }
    QJsonArray specs;
};

}  // namespace

TEST_F(NoteOpsTabsTest, RestoringBothPanesAndTheSavedSelection)
{
    // Before a list has loaded nothing is restored, so the same state can be tried again.
    logout();
    signIn();
    EXPECT_TRUE(vm->restoreTab({}, std::nullopt));
    EXPECT_FALSE(vm->restoreTab({saved("a")}, QStringLiteral("note_a")));
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    load();

    // The selection names a note whose own id begins with "note_": only the tab prefix goes.
    ASSERT_TRUE(vm->restoreTab({saved("note_b"), saved("a")}, QStringLiteral("note_note_b")));
    ASSERT_TRUE(vm->restoreTabs({saved("a"), saved("c", true)}, QStringLiteral("note_c")));
    EXPECT_EQ(tabIds(vm->detailTabs()), (QStringList{"note_note_b", "note_a"}));
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_note_b"));
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"note_c"}) << "a note shown on the left is not added on the right";
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("note_c"));
    ASSERT_TRUE(settled()) << dump();
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::note);
    EXPECT_EQ(vm->splitTabs()[0].kind(), K::editNote) << "restored in edit mode while the unlock key is held";
    EXPECT_TRUE(vm->editingFileIds().contains("c"));

    // A note already open is only selected; the saved selection names an ordinary note.
    ASSERT_TRUE(vm->restoreTab({saved("c")}, QStringLiteral("note_a")));
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_a"));
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("note_c"));
    EXPECT_EQ(vm->savedDetailTabs(), (QList<SavedTab>{saved("note_b"), saved("a")}));
    EXPECT_EQ(vm->savedSplitTabs(), QList<SavedTab>{saved("c", true)});
}

TEST_F(NoteOpsTabsTest, AnEditDraftComesBackMergedOntoTheServerCopy)
{
    // Typed against version 1; the server moved to version 2 with another body line.
    storeEditDraft("a", 1, "Alpha", "- [ ] one\n- [ ] two\r\n- [x] three", "Alpha edited",
                   "- [ ] one\n- [ ] two\r\n- [x] three\nmine");
    peer().control({{"cmd", "writes_remote"}, {"id", "a"}, {"body", QJsonObject{{"note", "theirs\n- [ ] one\n- [ ] two\r\n- [x] three"}}},
                    {"push", false}});
    load();
    openInTab("a", true);
    ASSERT_EQ(vm->detailTabs()[0].kind(), K::editNote) << dump();
    EXPECT_EQ(vm->editingLiveTitle().value("a"), QStringLiteral("Alpha edited"));
    EXPECT_EQ(vm->editingLiveContent().value("a"), QStringLiteral("theirs\n- [ ] one\n- [ ] two\r\n- [x] three\nmine"));
    EXPECT_TRUE(vm->editingHasChangesMap().value("a"));
    EXPECT_EQ(vm->editingBase().value("a").item.version, 2);
    EXPECT_FALSE(vm->pendingMergeConflict());
    EXPECT_TRUE(editDraft("a")) << "the draft stays until the edit is saved or discarded";
    EXPECT_FALSE(vm->restoringEditFileIds().contains("a"));

    // Saved, the edit tab turns back into a view tab and the draft goes.
    const NoteData base = vm->editingBase().value("a");
    const FileWriteOutcome out = update(base, vm->editingLiveTitle().value("a"), vm->editingLiveContent().value("a"));
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << dump();
    NoteData saved = base;
    saved.item.version = out.result.version;
    vm->convertEditToDetail(saved);
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::note);
    EXPECT_FALSE(vm->editingFileIds().contains("a"));
    EXPECT_FALSE(editDraft("a"));
}

TEST_F(NoteOpsTabsTest, UnsavedDraftsOutliveTheirNotesLeavingTheList)
{
    // 1. The fetch fails after a reload lost the note: its tabs close, its draft stays.
    storeEditDraft("c", 1, "Gamma", "gamma", "Gamma", "gamma typed");
    connect();
    safeMode("manual", "push");
    vm->openNote("c", false);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    peer().control({{"cmd", "records_clear"}});
    peer().control({{"cmd", "set"}, {"records", QJsonArray()}});
    QJsonArray rest = specs;
    rest.removeAt(2);
    put(rest);
    load();
    ASSERT_FALSE(vm->listedNote("c"));
    release("deny", {"c"});
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("c"); }, 0));
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    ASSERT_TRUE(editDraft("c")) << "a failed fetch of a vanished note is no deletion";
    EXPECT_EQ(editDraft("c")->content, QStringLiteral("gamma typed"));

    // 2. A saved editing tab of a note no longer listed: skipped, its draft kept.
    ASSERT_TRUE(vm->restoreTab({saved("c", true)}, std::nullopt));
    EXPECT_TRUE(editDraft("c"));

    // 3. A revoked share: the note and its tabs go, what the user typed stays.
    safeMode("reply");
    storeEditDraft("s1", 1, "Team", "- [ ] shared box", "Team", "- [x] shared box and words");
    openInTab("s1", true);
    ASSERT_FALSE(vm->detailTabs().isEmpty());
    ASSERT_EQ(vm->detailTabs()[0].kind(), K::editNote) << dump();
    vm->removeRevokedSharedNotes({"share-s1", "share-unknown"});
    EXPECT_FALSE(vm->listedNote("s1"));
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_FALSE(vm->editingFileIds().contains("s1"));
    EXPECT_EQ(app.infoBanners.count(QStringLiteral("Shared note removed")), 1);
    ASSERT_TRUE(editDraft("s1")) << "a revoked share keeps its drafts";
    EXPECT_EQ(editDraft("s1")->content, QStringLiteral("- [x] shared box and words"));
    EXPECT_EQ(vm->absentKeptDrafts().value("s1"), QStringLiteral("share-s1"));

    // 4. A shared-in note gone from the server's full list: the same.
    storeEditDraft("s2", 1, "Read only", "- [ ] look only", "Read only", "notes to self");
    openInTab("s2");
    vm->closeVanishedSharedNotes({"a", "note_b"});
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_TRUE(editDraft("s2"));
    EXPECT_EQ(vm->absentKeptDrafts().value("s2"), QStringLiteral("share-s2"));
}

TEST_F(NoteOpsTabsTest, TickingACheckboxSavesTheLineAndUndoesARefusal)
{
    openInTab("a");
    EXPECT_FALSE(vm->isReadOnlyShare(*vm->tabNoteData("a")));
    ASSERT_TRUE(toggle("a", 1, true));
    const NoteData ticked = *vm->tabNoteData("a");
    EXPECT_EQ(ticked.content, QStringLiteral("- [ ] one\n- [x] two\r\n- [x] three")) << "the carriage return stays";
    EXPECT_EQ(ticked.item.version, 2);
    EXPECT_EQ(ticked.item.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(writesState("a").value("body").toObject().value("note"), QJsonValue("- [ ] one\n- [x] two\r\n- [x] three"));

    // Refusals before the save change nothing and send nothing.
    const int updates = asked("file_update");
    for (const auto& [line, check] : std::vector<std::pair<int, bool>>{{3, true}, {-1, true}, {1, true}, {0, false}})
        ASSERT_TRUE(toggle("a", line, check));
    openInTab("s2");
    ASSERT_TRUE(toggle("s2", 0, true));
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_EQ(vm->tabNoteData("a")->content, ticked.content);
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join(" | ").toStdString();

    // The server refuses: the tab shows the old text again.
    openInTab("s1");
    peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{"s1"}}});
    ASSERT_TRUE(toggle("s1", 0, true));
    EXPECT_EQ(vm->tabNoteData("s1")->content, QStringLiteral("- [ ] shared box"));

    // A server copy applied while the save travels stays when the save then fails.
    std::optional<bool> done;
    auto keep = nettest::store(toggling("s1", 0, true), done);
    NoteData remote = *vm->tabNoteData("s1");
    remote.content = QStringLiteral("from the server");
    vm->applyRemoteUpdate("s1", remote, true);
    ASSERT_TRUE(driveUntil([&] { return done.has_value(); }, 0));
    EXPECT_EQ(vm->tabNoteData("s1")->content, QStringLiteral("from the server"));
}

TEST_F(NoteOpsTabsTest, NewNoteAndEditTabsChangeKindInPlace)
{
    openInTab("a");
    NewTabState fresh = NewTabState::fresh();
    NewTabState other = NewTabState::fresh();
    DetailTabList left = vm->detailTabs();
    left << DetailTabType::newNote(fresh) << DetailTabType::newNote(other);
    vm->lists().setTabs(PaneId::left, left);
    vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("note_a"));

    vm->updateNewNoteTab(fresh.uuid, QStringLiteral("Typed"), true);
    EXPECT_EQ(vm->detailTabs()[1].newTab()->title, QStringLiteral("Typed"));
    EXPECT_TRUE(vm->detailTabs()[1].newTab()->hasUnsavedChanges);

    // Closing a tab that is not selected still moves the pane's selection to its neighbour.
    vm->setEditingLiveTitle(fresh.uuid, QStringLiteral("Typed"));
    vm->closeNewNoteTab(fresh.uuid);
    EXPECT_EQ(tabIds(vm->detailTabs()).size(), 2);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("new_note_" + other.uuid));
    EXPECT_FALSE(vm->editingLiveTitle().contains(fresh.uuid));

    // The first save turns the new-note tab into the note's view tab and drops its draft.
    const QString draftKey = DraftMgr::noteKey(QStringLiteral("safe-1"), other.uuid);
    drafts->stageDraft(draftKey, drafts->carryTrustEpoch({{"title", "x"}}, draftKey));
    const std::optional<NoteData> created = drive(vm->createNote("Created", "body", std::nullopt, {}), 0).value_or(std::nullopt);
    ASSERT_TRUE(created);
    vm->convertNewNoteToDetail(other.uuid, *created);
    EXPECT_EQ(vm->detailTabs()[1].kind(), K::note);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_" + created->item.id));
    EXPECT_FALSE(drafts->loadDraft(draftKey));

    // A note shown in both panes goes into edit mode in both, and back in both at once.
    const NoteData a = *vm->tabNoteData("a");
    vm->lists().setTabs(PaneId::right, {DetailTabType::note(a)});
    vm->beginEditing(a);
    vm->switchTabToEdit("a", a);
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::editNote);
    EXPECT_EQ(vm->splitTabs()[0].kind(), K::editNote);
    vm->convertEditToDetail(a);
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::note);
    EXPECT_EQ(vm->splitTabs()[0].kind(), K::note);
    EXPECT_FALSE(vm->editingFileIds().contains("a"));
}

}  // namespace noteopstest

namespace noteopstest {

// An edit to come back while the unlock key is missing: an error tab that keeps its aim, retried
// in edit mode once the key is there.
class NoteOpsLockedTabsTest : public NoteOpsFixture {};

TEST_F(NoteOpsLockedTabsTest, AnEditRestoreWaitsForTheUnlockKeyAndIsRetried)
{
    serve({noteRecord("a", "Alpha", "alpha"), noteRecord("b", "Beta", "beta")});
    safeMode("reply");
    ASSERT_TRUE(vm->restoreTab({saved("a", true), saved("b")}, QStringLiteral("note_a")));
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("a") && !vm->hasPendingFetchTask("b"); }, 2'000)) << dump();
    ASSERT_EQ(vm->detailTabs()[0].kind(), K::errorNote);
    EXPECT_EQ(vm->detailTabs()[0].errorMessage(), QStringLiteral("Authorization failed. Please ensure your Safe device is online."));
    EXPECT_EQ(vm->detailTabs()[1].kind(), K::note);
    EXPECT_TRUE(vm->restoringEditFileIds().contains("a"));
    EXPECT_EQ(vm->savedDetailTabs(), (QList<SavedTab>{saved("a", true), saved("b")})) << "saved again as editing";

    vm->retryFailedRestoredEditTabs();
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::errorNote) << "nothing is retried while the key is missing";

    unlockForReal();
    vm->retryFailedRestoredEditTabs();
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::loadingNote);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_a"));
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("a"); }, 2'000));
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::editNote);
    EXPECT_FALSE(vm->restoringEditFileIds().contains("a"));

    // A failed load of a listed note becomes an error tab with Retry.
    safeMode("deny");
    vm->openNote("b", false);
    vm->lists().setTabs(PaneId::left, {DetailTabType::loadingNote(*vm->listedNote("b"))});
    vm->resolveLoadingTab("b", *vm->listedNote("b"), std::nullopt);
    ASSERT_EQ(vm->detailTabs()[0].kind(), K::errorNote);
    EXPECT_EQ(vm->detailTabs()[0].errorMessage(), QStringLiteral("Failed to load note"));
    safeMode("reply");
    vm->retryTab("b");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("b"); }, 2'000));
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::note);
}

}  // namespace noteopstest
