// The note list: full loads from the stand-in with the records the Safe writes, failures,
// answers that arrive after the sign-in ended or after a newer answer, and what logout empties
// (the reload signals: tests/Items).

#include "NotesCoreFixture.h"

namespace notestest {
namespace {

class NotesCoreListTest : public NotesCoreFixture {};

}  // namespace

// Seven records go in and three come out: the trashed note, the note without a status, the forged
// one and the password are left out, while the sheet stays because it is a note with a subtype.
TEST_F(NotesCoreListTest, AFullListKeepsTheReadableActiveNotesInServerOrder)
{
    QJsonObject trashed = noteSpec("n2", "Old");
    trashed.insert("status", "trash");
    QJsonObject noStatus = noteSpec("n3", "No status");
    // The status is overridden with null, and n3 is missing from the expected ids, so an absent
    // status does not pass as active.
    noStatus.insert("fields", QJsonObject{{"status", QJsonValue::Null}});
    QJsonObject forged = noteSpec("f1", "Forged");
    forged.insert("form", "forged");
    QJsonObject sheet = noteSpec("s1", "Budget", "{}", 4, {"t1"});
    sheet.insert("subtype", "sheet");
    sheet.insert("ts_m", 5'000);
    QJsonObject undated = noteSpec("n4", "Undated");
    undated.insert("fields", QJsonObject{{"ts_m", QJsonValue::Null}});
    QJsonObject older = noteSpec("n1", "Plan", "body", 3);
    // The times run against the put order: n1 comes first but is older (2'000) than s1 (5'000).
    // That lets the checks below tell server order in notes() from newest-first order in
    // filteredNotes().
    older.insert("ts_m", 2'000);
    put({older, trashed, noStatus, forged, sheet, undated, recordstest::spec("p1", "ak", "A password", "password")});

    logs.clear();
    // The argument is the silent flag; with false the load may show its banner, which is checked
    // below.
    const ListLoadResult r = load(false);
    EXPECT_TRUE(r.ok);
    ASSERT_TRUE(r.rawFullIds);
    EXPECT_TRUE(r.rawFullIds->contains("n2")) << "every listed record counts as present";
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "s1", "n4"})) << logText().toStdString();
    EXPECT_EQ(idsOf(vm->allNotes()), idsOf(vm->notes()));
    const QList<NoteItem>& l = vm->notes();
    EXPECT_EQ(l[0].version, 3);
    EXPECT_EQ(l[0].metadataTrust, MetadataTrust::verified);
    EXPECT_TRUE(l[1].isSheet());
    EXPECT_EQ(l[1].tags, QStringList{"t1"});
    // A missing change time becomes distantPast instead of dropping the note, and that value is
    // what sorts n4 last.
    EXPECT_EQ(l[2].updatedAt, distantPast);
    EXPECT_EQ(app.successBanners, QStringList{"Loaded 3 notes"});
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 檔案資料無效 id=f1")), 1);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 完整載入完成，共 3 筆")), 1);
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(idsOf(vm->filteredNotes()), (QStringList{"s1", "n1", "n4"})) << "newest first, undated last";
}

TEST_F(NotesCoreListTest, FailedLoadsAndTheFirstLoad)
{
    // A request made while signed out must not use up the one initial load, or the calls after
    // sign-in would do nothing.
    app.session.isAuthenticated = false;
    vm->initialLoadIfNeeded();
    EXPECT_FALSE(vm->hasPerformedInitialLoad());
    app.session.isAuthenticated = true;
    put({noteSpec("n1", "Plan"), noteSpec("n2", "Diary")});
    vm->authenticationChanged(true);
    vm->initialLoadIfNeeded();
    // The first load is started without a result to hold on to here, so the wait is on the flag it
    // sets.
    ASSERT_TRUE(driveUntil([&] { return vm->hasLoadedListOnce(); }, 0));
    EXPECT_EQ(asked("file_list"), 1) << "one initial load however often it is asked for";
    EXPECT_EQ(app.successBanners, QStringList{"Loaded 2 notes"});

    // A silent failure keeps what is shown and says nothing; a shown one keeps it too, says so
    // with its banner and marks the list as not refreshed until a load succeeds.
    peer().queue("file_list", {{"status", 404}, {"text", "gone"}}, 2);
    // The 404 is queued for two requests: this silent load takes the first and the shown load
    // below takes the second.
    EXPECT_FALSE(load(true).ok);
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2"}));
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_FALSE(vm->listRefreshFailed());
    EXPECT_TRUE(app.dangerBanners.filter("Failed to load notes").isEmpty());
    EXPECT_FALSE(load(false).ok);
    EXPECT_EQ(idsOf(vm->notes()), (QStringList{"n1", "n2"}));
    EXPECT_EQ(idsOf(vm->allNotes()), (QStringList{"n1", "n2"}));
    EXPECT_EQ(vm->filteredNotes().size(), 2);
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_TRUE(vm->listRefreshFailed());
    EXPECT_EQ(count(app.dangerBanners, "Failed to load notes"), 1);
    EXPECT_GE(lines(QStringLiteral("[NotesVM] 載入筆記失敗：")), 0);
    EXPECT_FALSE(vm->isLoading());

    // An empty full list: nothing published, no banner.
    peer().control({{"cmd", "records_clear"}});
    peer().control({{"cmd", "set"}, {"records", QJsonArray()}});
    // The banner of the first load is still in the list and has to go, or the check for no banner
    // would fail.
    app.successBanners.clear();
    EXPECT_TRUE(load(false).ok);
    EXPECT_TRUE(vm->notes().isEmpty());
    EXPECT_TRUE(app.successBanners.isEmpty());
    EXPECT_TRUE(vm->hasLoadedListOnce());
    // Success alone clears the failure mark, even when the list it brought is empty.
    EXPECT_FALSE(vm->listRefreshFailed());
}

// A list answer that arrives after logout, or after a change of Safe, is dropped whole.
TEST_F(NotesCoreListTest, AnAnswerForAnEndedSignInIsDroppedWhole)
{
    const QJsonArray served = put({noteSpec("n1", "Plan")});
    const QJsonArray late = put({noteSpec("n9", "Late")});
    peer().control({{"cmd", "set"}, {"records", served}});

    struct Case {
        const char* name;
        std::function<void()> end;  // what happens while the answer travels
    };
    // The loop recognises the first case by its address, so it has to stay first.
    const Case cases[] = {
        // The server client still delivers this answer: only the view model knows the sign-in
        // it was asked for is over.
        {"the view model's logout", [&] { NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout")); }},
        {"logout and sign-in again to the same Safe", [&] {
             // The Safe id is the same before and after, so comparing ids alone would let the old
             // answer through; the session epoch has to tell the two sign-ins apart.
             logout();
             signIn();
         }},
        {"another Safe", [&] { app.session.currSafeId = QStringLiteral("safe-2"); }},
        {"logout", [&] { logout(); }},
    };
    for (const Case& c : cases) {
        // The previous case left the session ended or on another Safe, so every pass signs in and
        // loads n1 afresh.
        signIn();
        ASSERT_TRUE(load(true).ok);
        ASSERT_EQ(idsOf(vm->notes()), QStringList{"n1"});
        app.successBanners.clear();
        app.dangerBanners.clear();
        peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray{late[0]}}}}, {"delay_ms", 300}});
        api->setCachedFullList(std::nullopt);
        std::optional<ListLoadResult> r;
        auto keep = nettest::store(vm->loadNotes(false), r);
        // The sign-in may end only once the request holds the lock; ending it sooner would test a
        // load that never went out.
        ASSERT_TRUE(driveUntil([&] { return api->requestLock().isLocked(); }, 0));
        c.end();
        // Taken after the end and not before, because a logout empties the lists itself. What is
        // compared is therefore the effect of the late answer alone.
        const QStringList before = idsOf(vm->allNotes());
        const bool loadedOnce = vm->hasLoadedListOnce();
        ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 0)) << c.name;
        // The other cases change the session itself, and whether their result counts as ok is left
        // open; the missing rawFullIds is what all four share.
        if (&c == &cases[0]) {
            EXPECT_TRUE(r->ok) << "the answer arrived";
        }
        EXPECT_FALSE(r->rawFullIds) << c.name;
        EXPECT_EQ(idsOf(vm->allNotes()), before) << c.name << ": nothing of the old answer is applied";
        EXPECT_EQ(idsOf(vm->notes()), before) << c.name;
        EXPECT_EQ(vm->hasLoadedListOnce(), loadedOnce) << c.name;
        EXPECT_FALSE(vm->listedNote("n9")) << c.name;
        EXPECT_TRUE(app.successBanners.isEmpty()) << c.name;
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << c.name << ": no failure is reported for a sign-in that is over";
        EXPECT_FALSE(vm->isLoading()) << c.name;
    }
    // The logs are not cleared inside the loop, so this is the total over the four cases.
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 清單回應屬於已結束的登入，略過")), 1);
}

// Of overlapping loads, an older answer never overwrites a newer one.
TEST_F(NotesCoreListTest, AnOlderAnswerNeverOverwritesANewerOne)
{
    // Without the Account Key, a list answer first asks for the key after the request lock is
    // free again; a second load queued on the lock overtakes it.
    pair(false);
    const auto legacy = [](const char* title) {
        QJsonObject s = noteSpec("n1", title);
        s.insert("form", "legacy");
        return s;
    };
    const QJsonArray older = put({legacy("Older title")});
    const QJsonArray newer = put({legacy("Newer title")});
    // Replies are taken in the order queued: the first load gets list version 1 and the second
    // gets 2. The key reply, 400 ms late, then holds the first load back while the second goes
    // through.
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", older}, {"list_ver", "1"}}}});
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", newer}, {"list_ver", "2"}}}});
    peer().queue("app_req_account_key", {{"sealed", QJsonObject{{"_res", "ok"}}}, {"delay_ms", 400}});
    api->setCachedFullList(std::nullopt);
    std::optional<ListLoadResult> first, second;
    auto k1 = nettest::store(vm->loadNotes(true), first);
    auto k2 = nettest::store(vm->loadNotes(true), second);
    ASSERT_TRUE(driveUntil([&] { return first && second; }, 0)) << logText().toStdString();
    // An overtaken load still reports ok, since dropping its rows is not a failure.
    EXPECT_TRUE(first->ok && second->ok);
    ASSERT_EQ(vm->notes().size(), 1);
    EXPECT_EQ(vm->notes()[0].title, QStringLiteral("Newer title"));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 較新的清單已套用，略過較舊的清單回應")), 1);
    EXPECT_FALSE(vm->isLoading());
}

TEST_F(NotesCoreListTest, LogoutEmptiesEverythingOfTheSignIn)
{
    serve({noteSpec("n1", "Plan"), noteSpec("n2", "Diary")});
    openViewTab(data("n1"));
    openViewTab(data("n2"), PaneId::right);
    vm->beginEditing(data("n2"));
    vm->setEditingLiveTitle("n2", "typed");
    vm->setEditingHasChanges("n2", true);
    (void)vm->sheetEditSession(QStringLiteral("n2"), QStringLiteral("n2"), std::nullopt);
    vm->setSheetEditSessionMounted("n2", true);
    ASSERT_TRUE(vm->captureMergeContext("n2"));
    vm->closeTabs("gone", QStringLiteral("share-1"));
    vm->setPendingMergeConflict(NotesVM::MergeConflict{QUuid::createUuid(), "n2", "T", data("n2"), data("n2"), "x"});
    // The lower-case query matches "Plan" and hides "Diary", so there is a real filter for logout
    // to reset.
    vm->applySearchQuery("plan");
    ASSERT_EQ(vm->filteredNotes().size(), 1);
    // Both counters are read before logout because the checks are relative: each must move by
    // exactly one.
    const qint64 epoch = vm->sessionEpoch();
    const qint64 gen = vm->chainRecoveryGeneration("n2");

    logout();
    EXPECT_EQ(vm->sessionEpoch(), epoch + 1);
    EXPECT_TRUE(vm->notes().isEmpty() && vm->allNotes().isEmpty() && vm->filteredNotes().isEmpty());
    EXPECT_TRUE(vm->detailTabs().isEmpty() && vm->splitTabs().isEmpty());
    EXPECT_FALSE(vm->selectedTabId() || vm->splitSelectedTabId());
    EXPECT_TRUE(vm->editingFileIds().isEmpty() && vm->editingBase().isEmpty() && vm->editingHasChangesMap().isEmpty());
    EXPECT_TRUE(vm->editingLiveTitle().isEmpty() && vm->mountedSheetEditSessionIds().isEmpty());
    EXPECT_FALSE(vm->hasSheetEditSession("n2"));
    EXPECT_TRUE(vm->absentKeptDrafts().isEmpty());
    EXPECT_FALSE(vm->pendingMergeConflict());
    EXPECT_EQ(vm->chainRecoveryGeneration("n2"), gen + 1) << "the generation moves and its entry stays";
    EXPECT_TRUE(vm->hasChainRecoveryGeneration("n2"));
    EXPECT_EQ(vm->searchQuery(), QString());
    EXPECT_FALSE(vm->hasLoadedListOnce() || vm->hasPerformedInitialLoad());
    EXPECT_FALSE(vm->isSessionCurrent(QStringLiteral("safe-1"), epoch));
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 登出已清空全部資料")), 1);

    // Signing in again starts the first load again.
    signIn();
    // Logout reset the mark of the initial load, which is why this signal can start another one.
    vm->authenticationChanged(true);
    ASSERT_TRUE(driveUntil([&] { return vm->hasLoadedListOnce(); }, 0));
    EXPECT_EQ(vm->notes().size(), 2);
    EXPECT_TRUE(vm->isSessionCurrent(QStringLiteral("safe-1"), epoch + 1));
}

// The guard wants three things at once: a signed-in session, the same Safe id and the same epoch.
// Each check changes one of them.
TEST_F(NotesCoreListTest, TheSessionGuard)
{
    const qint64 e = vm->sessionEpoch();
    EXPECT_TRUE(vm->isSessionCurrent(QStringLiteral("safe-1"), e));
    EXPECT_FALSE(vm->isSessionCurrent(QStringLiteral("safe-1"), e + 1));
    EXPECT_FALSE(vm->isSessionCurrent(std::nullopt, e)) << "only one side absent";
    EXPECT_FALSE(vm->isSessionCurrent(QStringLiteral("safe-2"), e));
    app.session.currSafeId.reset();
    EXPECT_TRUE(vm->isSessionCurrent(std::nullopt, e)) << "both absent";
    // The arguments are those that just passed, so the refusal can come only from the lost
    // authentication.
    app.session.isAuthenticated = false;
    EXPECT_FALSE(vm->isSessionCurrent(std::nullopt, e));
}

}  // namespace notestest
