// The password tabs of both panes: opening, what a finished load turns a loading tab into,
// retrying, closing a password's tabs, group tabs, new-password tabs and the routing after a
// save, and the saved tabs with their restore, also after a restart.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

using Kind = DetailTabType::Kind;

// Serves four passwords: p1 and p2, whose hosts bank.example and login.bank.example fall into the
// one group bank.example; p3, alone at its site; and r1, a read-only share. Most tests place tabs
// in the panes by hand through vm->lists(), call a view model method and compare tab kinds, ids
// and selections.
class PswdsTabsTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        QJsonObject ro = pswdSpec("r1", "Read only", "ro.example");
        ro.insert("form", "shared");
        ro.insert("share_perm", "r");
        serve({pswdSpec("p1", "Bank", "bank.example", "olive", "pw1"), pswdSpec("p2", "Bank 2", "login.bank.example"),
               pswdSpec("p3", "Solo", "solo.example"), ro});
        safeMode("reply");
        tabPosts = 0;
    }
    // The id has to be listed: the optional is dereferenced unchecked. A test that removes a
    // password therefore copies its item beforehand.
    PswdItem item(const char* id) const { return *vm->listedPswd(QString::fromLatin1(id)); }
    // Builds tab data without a load. Its password pw differs from the s3cret that a real load
    // returns for p3, so a test can tell which of the two a tab holds.
    PswdData data(const char* id) const { return PswdData{item(id), QStringLiteral("pw"), QString(), {}}; }
    QList<Kind> kinds(PaneId pane) const
    {
        QList<Kind> out;
        for (const DetailTabType& t : vm->lists().tabs(pane)) out << t.kind();
        return out;
    }
};

}  // namespace

TEST_F(PswdsTabsTest, OpeningAPassword)
{
    // Its error tab in the split pane is selected there; nothing loads.
    vm->lists().setTabs(PaneId::right, {DetailTabType::errorPswd(item("p1"), "x")});
    vm->openPswd("p1", false);
    // Error, loading, detail and edit tabs of one password share an id, here password_p1, so a tab
    // can change its kind and stay selected. The existing error tab is found by that id.
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("password_p1"));
    EXPECT_FALSE(vm->hasPendingFetchTask("p1"));
    EXPECT_EQ(tabPosts, 0);

    // Only a revision tab open: a loading tab joins the primary pane and loads.
    vm->lists().setTabs(PaneId::right, {DetailTabType::revisionPswd(data("p3"))});
    vm->openPswd("p3", false);
    EXPECT_EQ(kinds(PaneId::left), QList<Kind>{Kind::loadingPswd});
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("password_p3"));
    EXPECT_EQ(tabPosts, 1);
    ASSERT_TRUE(driveUntil([&] { return kinds(PaneId::left) == QList<Kind>{Kind::pswd}; }, 0));
    EXPECT_EQ(vm->tabData("p3")->password, QStringLiteral("s3cret"));
    EXPECT_EQ(tabPosts, 2) << "the finished load posts too";

    // Not listed: nothing.
    vm->openPswd("nope", false);
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 無法開啟分頁，密碼不存在：nope")), 1);
    EXPECT_EQ(vm->detailTabs().size(), 1);
}

TEST_F(PswdsTabsTest, WhatAFinishedLoadBecomes)
{
    // Appends a loading tab without starting a load, so that the applyTabLoadResult call that
    // follows is what decides its fate.
    const auto loading = [&](const char* id, PaneId pane = PaneId::left) {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << DetailTabType::loadingPswd(item(id));
        vm->lists().setTabs(pane, tabs);
    };
    // The random key stands for an unlocked state: a restored edit needs some key to open, as the
    // locked case further down shows.
    unlock->adoptKeyForTests(randomBytes(32));

    // Data, not restoring: the detail tab, with the list's sharing fields.
    loading("p1");
    PswdData d = data("p1");
    d.item.sharePerm = "x";
    vm->applyTabLoadResult("p1", item("p1"), d);
    EXPECT_EQ(vm->detailTabs()[0].kind(), Kind::pswd);
    EXPECT_EQ(vm->detailTabs()[0].pswdData()->item.sharePerm, std::nullopt);

    // Nothing loaded, still listed: the error tab.
    loading("p2");
    vm->applyTabLoadResult("p2", item("p2"), std::nullopt);
    EXPECT_EQ(vm->detailTabs()[1].kind(), Kind::errorPswd);
    EXPECT_EQ(vm->detailTabs()[1].errorMessage(), QStringLiteral("Failed to load password"));

    // Restoring edit mode: a read-only share stays a detail; otherwise the edit with its draft.
    vm->lists().setTabs(PaneId::left, {});
    loading("r1");
    vm->openPswd("r1", true);  // selects the loading tab, marks the restore
    // The list gives r1 the permission r, so the edit is not opened. The mark still has to go,
    // otherwise the password would go on being treated as an edit to restore.
    vm->applyTabLoadResult("r1", item("r1"), data("r1"));
    EXPECT_EQ(kinds(PaneId::left), QList<Kind>{Kind::pswd});
    EXPECT_FALSE(vm->isRestoringEdit("r1"));
    loading("p1", PaneId::right);
    vm->openPswd("p1", true);  // selects the loading tab, marks the restore
    EXPECT_TRUE(vm->isRestoringEdit("p1"));
    vm->applyTabLoadResult("p1", item("p1"), data("p1"));
    EXPECT_EQ(kinds(PaneId::right), QList<Kind>{Kind::editPswd});
    EXPECT_TRUE(vm->editingFileIds().contains("p1"));

    // While locked it waits as an error tab and keeps its mark.
    unlock->clear();
    vm->lists().setTabs(PaneId::right, {});
    loading("p2", PaneId::right);
    vm->openPswd("p2", true);
    vm->applyTabLoadResult("p2", item("p2"), data("p2"));
    EXPECT_EQ(vm->splitTabs()[0].kind(), Kind::errorPswd);
    EXPECT_EQ(vm->splitTabs()[0].errorMessage(), QStringLiteral("Authorization failed. Please ensure your Safe device is online."));
    EXPECT_TRUE(vm->isRestoringEdit("p2"));
    // The kind on screen is an error, yet the entry is saved with its edit flag true because of
    // the mark; a restart in this state would bring the edit back.
    EXPECT_EQ(vm->savedSplitTabs(), (QList<PswdsVM::SavedTab>{{"p2", "pswd", true, std::nullopt}}));

    // Its loading tab closed meanwhile: nothing changes.
    const DetailTabList before = vm->detailTabs();
    vm->applyTabLoadResult("p3", item("p3"), data("p3"));
    EXPECT_EQ(vm->detailTabs(), before);
}

TEST_F(PswdsTabsTest, AFailedLoadOfAPasswordThatIsGone)
{
    const PswdItem p1 = item("p1");
    vm->lists().setTabs(PaneId::left, {DetailTabType::loadingPswd(p1)});
    vm->lists().setTabs(PaneId::right, {DetailTabType::revisionPswd(data("p1")), DetailTabType::pswd(data("p3"))});
    vm->lists().setSelectedTabId(PaneId::right, QStringLiteral("revision_password_p1"));
    vm->beginEditing(data("p1"));
    // Deleted elsewhere: the next full list lacks it, then its load fails.
    peer().control({{"cmd", "writes_set"}, {"push", false}});
    ASSERT_EQ(drive(vm->deletePswd("p1"), 0), std::optional(true));
    load();
    // With a loaded list that lacks p1, an empty result means the password is gone: its tabs close
    // in both panes and its edit ends, where a listed password would get an error tab.
    vm->applyTabLoadResult("p1", p1, std::nullopt);
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"password_p3"}) << "the revision tab goes too";
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("password_p3"));
    EXPECT_FALSE(vm->editingFileIds().contains("p1"));

    // Before any list has loaded, the tab shows the error with the item it started with.
    makeVM();
    vm->lists().setTabs(PaneId::left, {DetailTabType::loadingPswd(p1)});
    vm->applyTabLoadResult("p1", p1, std::nullopt);
    ASSERT_EQ(vm->detailTabs().size(), 1);
    EXPECT_EQ(vm->detailTabs()[0].kind(), Kind::errorPswd);
    EXPECT_EQ(*vm->detailTabs()[0].pswdItem(), p1);
}

TEST_F(PswdsTabsTest, RetryingAnErrorTab)
{
    vm->lists().setTabs(PaneId::right, {DetailTabType::errorPswd(item("p1"), "x")});
    vm->retryTab("p1");
    EXPECT_EQ(kinds(PaneId::right), QList<Kind>{Kind::loadingPswd});
    ASSERT_TRUE(driveUntil([&] { return kinds(PaneId::right) == QList<Kind>{Kind::pswd}; }, 0));

    vm->retryTab("p2");
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 找不到要重試的錯誤分頁：p2")), 1);
    // A retry needs the listed row to load from. This copy carries an id the list lacks, so its
    // error tab is left as it is.
    PswdItem gone = item("p2");
    gone.id = "gone";
    vm->lists().setTabs(PaneId::left, {DetailTabType::errorPswd(gone, "x")});
    vm->retryTab("gone");
    EXPECT_EQ(kinds(PaneId::left), QList<Kind>{Kind::errorPswd});
}

TEST_F(PswdsTabsTest, ClosingAPasswordsTabs)
{
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswd(data("p2")), DetailTabType::pswd(data("p1")),
                                       DetailTabType::pswdGroup("bank.example"), DetailTabType::pswd(data("p3"))});
    vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("password_p1"));
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(data("p3")), DetailTabType::pswd(data("p1"))});
    vm->lists().setSelectedTabId(PaneId::right, QStringLiteral("password_p3"));
    vm->closeTabs("p1");
    EXPECT_EQ(tabIds(vm->detailTabs()), (QStringList{"password_p2", "pswdgroup_bank.example", "password_p3"}));
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("password_p2")) << "the first tab, not a neighbour";
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("password_p3")) << "another selection stays";
    EXPECT_EQ(tabPosts, 1);

    // No tab of the file: nothing, but a kept share id is still recorded.
    vm->beginEditing(data("r1"));
    // r1 has no tab, so nothing closes, nothing is posted and its edit goes on; recording the pair
    // r1 and share-9 must not depend on a tab being there.
    vm->closeTabs("r1", QStringLiteral("share-9"));
    EXPECT_EQ(tabPosts, 1);
    EXPECT_TRUE(vm->editingFileIds().contains("r1"));
    EXPECT_EQ(vm->absentKeptDrafts().value("r1"), QStringLiteral("share-9"));

    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(data("p3"))});
    vm->closeTabs("p3");
    EXPECT_FALSE(vm->splitSelectedTabId()) << "an emptied pane selects nothing";
}

TEST_F(PswdsTabsTest, GroupTabsAndNewPasswordTabs)
{
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswdGroup("bank.example")});
    vm->openGroupTab("bank.example");
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"pswdgroup_bank.example"}) << "the primary pane gets its own";
    vm->openNewPswdTab(PaneId::left);
    vm->openGroupTab("bank.example");
    EXPECT_EQ(vm->detailTabs().size(), 2);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("pswdgroup_bank.example"));

    // The New Password command with an empty split pane focused opens in the primary pane; the
    // prefilled one opens the split pane.
    vm->lists().setTabs(PaneId::right, {});
    vm->openNewPswdTab(PaneId::right);
    EXPECT_EQ(vm->detailTabs().size(), 3);
    const NewTabState fresh = *vm->detailTabs().last().newTab();
    EXPECT_EQ(fresh.uuid, fresh.uuid.toUpper());
    EXPECT_EQ(fresh.uuid.size(), 36);
    vm->openNewPswdTab(QString(), QStringLiteral("bank.example"), true);
    ASSERT_EQ(vm->splitTabs().size(), 1);
    EXPECT_EQ(vm->splitTabs()[0].newTab()->prefillUrl, QStringLiteral("bank.example"));
    const QString inSplit = vm->splitTabs()[0].newTab()->uuid;

    const int posts = tabPosts;
    vm->updateNewPswdTab(fresh.uuid, QStringLiteral("Typing"), true);
    // Empty optionals leave the title and the unsaved flag as they are, and the unknown uuid in
    // the next call changes no tab. None of the three calls posts.
    vm->updateNewPswdTab(fresh.uuid, std::nullopt, std::nullopt);
    vm->updateNewPswdTab(QStringLiteral("nobody"), QStringLiteral("x"), false);
    EXPECT_EQ(vm->detailTabs().last().newTab()->title, QStringLiteral("Typing"));
    EXPECT_TRUE(vm->detailTabs().last().newTab()->hasUnsavedChanges);
    EXPECT_EQ(tabPosts, posts);

    // Closing a new tab that is not selected still moves the selection to its neighbour.
    const QString middle = vm->detailTabs()[1].newTab()->uuid;
    vm->lists().setSelectedTabId(PaneId::left, vm->detailTabs()[0].id());
    // The pane holds the group tab, middle and fresh, with the group tab selected. Removing index
    // 1 leaves fresh at index 1, and the selection goes there; closing fresh next leaves the group
    // tab alone.
    vm->closeNewPswdTab(middle);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>(vm->detailTabs()[1].id()));
    vm->closeNewPswdTab(fresh.uuid);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("pswdgroup_bank.example")) << "the last tab";

    // A save of a new password of a site with another password: the group tab, in the primary pane.
    PswdData saved = data("p2");
    // p2 shares the group bank.example with p1. The uuid names the new tab in the split pane,
    // which closes there, while the group tab that gets selected is the primary pane's.
    vm->routeAfterSave(inSplit, saved);
    EXPECT_TRUE(vm->splitTabs().isEmpty());
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("pswdgroup_bank.example"));
    // Alone at its site: the new tab becomes the detail tab.
    vm->openNewPswdTab(PaneId::left);
    const QString solo = vm->detailTabs().last().newTab()->uuid;
    // p3 is the lone password of solo.example: there is no group to show, so the new tab is
    // replaced where it stands, at the end of the pane.
    vm->routeAfterSave(solo, data("p3"));
    EXPECT_EQ(vm->detailTabs().last().kind(), Kind::pswd);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("password_p3"));
}

TEST_F(PswdsTabsTest, RoutingAnEditAfterItsSave)
{
    // A password without a link is its own group of one: back to the detail in every pane.
    vm->applyIncrementalList({listedRow("n1", "No link", {}, 5)}, {}, true);
    const PswdData noLink{*vm->listedPswd("n1"), "pw", "", {}};
    vm->lists().setTabs(PaneId::left, {DetailTabType::editPswd(noLink)});
    vm->lists().setTabs(PaneId::right, {DetailTabType::editPswd(noLink)});
    vm->beginEditing(noLink);
    // No uuid means that the save came from edit tabs, which are found by the password's id in
    // both panes. The save also ends the edit session.
    vm->routeAfterSave(std::nullopt, noLink);
    EXPECT_EQ(kinds(PaneId::left), QList<Kind>{Kind::pswd});
    EXPECT_EQ(kinds(PaneId::right), QList<Kind>{Kind::pswd});
    EXPECT_FALSE(vm->editingFileIds().contains("n1"));

    // An edit of a grouped password: its edit tab goes and the group tab is shown.
    vm->lists().setTabs(PaneId::left, {DetailTabType::editPswd(data("p1"))});
    vm->lists().setSelectedTabId(PaneId::left, QStringLiteral("password_p1"));
    vm->beginEditing(data("p1"));
    // p1 has p2 beside it in the group, so the edit tab is not turned into a detail tab as above;
    // the pane ends with the group tab alone.
    vm->routeAfterSave(std::nullopt, data("p1"));
    EXPECT_EQ(tabIds(vm->detailTabs()), QStringList{"pswdgroup_bank.example"});
    EXPECT_FALSE(vm->editingFileIds().contains("p1"));
}

TEST_F(PswdsTabsTest, SavedTabsAndTheirRestore)
{
    unlock->adoptKeyForTests(randomBytes(32));
    // Six tabs of six kinds, of which four are saved. The new-password and revision tabs leave no
    // entry, and the error tab is saved as an ordinary password.
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswd(data("p1")), DetailTabType::editPswd(data("p2")),
                                       DetailTabType::errorPswd(item("p3"), "x"), DetailTabType::pswdGroup("bank.example"),
                                       DetailTabType::newPswd(NewTabState::fresh()), DetailTabType::revisionPswd(data("p1"))});
    // Finds p3's error tab and marks the restore, which is why its saved entry has the edit flag
    // true while p1's has false.
    vm->openPswd("p3", true);
    using S = PswdsVM::SavedTab;
    EXPECT_EQ(vm->savedDetailTabs(), (QList<S>{{"p1", "pswd", false, std::nullopt},
                                               {"p2", "pswd", true, std::nullopt},
                                               {"p3", "pswd", true, std::nullopt},
                                               {"", "pswdgroup", false, "bank.example"}}));

    // Before a list has loaded nothing is restored.
    makeVM();
    // False tells the caller that the saved tabs still wait for a list. An empty set of tabs has
    // nothing to wait for and gives true even now.
    EXPECT_FALSE(vm->restoreTabs({{"p1", "pswd", false, std::nullopt}}, std::nullopt));
    EXPECT_FALSE(vm->restoreSplitTabs({{"p1", "pswd", false, std::nullopt}}, std::nullopt));
    EXPECT_TRUE(vm->restoreTabs({}, std::nullopt));
    load();

    // A deleted password's saved edit: not reopened, its draft deleted (primary pane only).
    const QString goneKey = DraftMgr::pswdEditKey("safe-1", "gone");
    for (const QString& key : {goneKey, DraftMgr::pswdEditKey("safe-1", "gone2")}) {
        drafts->stageDraft(key, drafts->carryTrustEpoch({{"fileId", "x"}}, key));
        drafts->persistNow(key);
    }
    // Of the five entries two open: gone is not listed, moved.example has no password, and the
    // last group has no domain. The saved selection matches no opened tab, so the last one opened,
    // the group tab, is selected.
    EXPECT_TRUE(vm->restoreTabs({{"p1", "pswd", false, std::nullopt},
                                 {"gone", "pswd", true, std::nullopt},
                                 {"", "pswdgroup", false, "bank.example"},
                                 {"", "pswdgroup", false, "moved.example"},
                                 {"", "pswdgroup", false, std::nullopt}},
                                QStringLiteral("password_missing")));
    EXPECT_EQ(tabIds(vm->detailTabs()), (QStringList{"password_p1", "pswdgroup_bank.example"}));
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("pswdgroup_bank.example")) << "the last one opened";
    EXPECT_FALSE(drafts->loadDraft(goneKey));
    // The primary pane was restored first and already holds p1 and the group tab, so both are left
    // out here. That order decides which pane wins when a saved state names a tab twice.
    EXPECT_TRUE(vm->restoreSplitTabs({{"p1", "pswd", false, std::nullopt},
                                      {"p3", "pswd", true, std::nullopt},
                                      {"gone2", "pswd", true, std::nullopt},
                                      {"", "pswdgroup", false, "bank.example"}},
                                     QStringLiteral("password_p3")));
    EXPECT_TRUE(drafts->loadDraft(DraftMgr::pswdEditKey("safe-1", "gone2"))) << "the split restore keeps drafts";
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"password_p3"}) << "never in both panes";
    EXPECT_EQ(vm->splitSelectedTabId(), std::optional<QString>("password_p3"));
    EXPECT_TRUE(vm->isRestoringEdit("p3"));
    ASSERT_TRUE(driveUntil([&] { return kinds(PaneId::right) == QList<Kind>{Kind::editPswd}; }, 0));
}

TEST_F(PswdsTabsTest, SavedTabsComeBackAfterARestart)
{
    // The key must come back after the restart to read the draft stored below, so the real unlock
    // is used and not a random test key.
    unlockForReal();
    safeMode("reply");
    const PswdData p2 = openInTab("p2");
    vm->switchTabToEdit("p2", p2);
    vm->beginEditing(p2);
    const QString key = DraftMgr::pswdEditKey("safe-1", "p2");
    // The base values and the fields other than password repeat p2 as loaded, so the typed
    // password is the one change that editingHasChanges can find after the restart.
    drafts->stageDraft(key, drafts->carryTrustEpoch({{"fileId", "p2"},
                                                     {"baseVersion", p2.item.version},
                                                     {"baseTitle", p2.item.title},
                                                     {"baseUrl", p2.item.url},
                                                     {"baseUsername", p2.item.username},
                                                     {"basePassword", p2.password},
                                                     {"baseNotes", p2.notes},
                                                     {"title", p2.item.title},
                                                     {"url", p2.item.url},
                                                     {"username", p2.item.username},
                                                     {"password", "typed before quitting"},
                                                     {"notes", p2.notes}},
                                                    key));
    drafts->persistNow(key);
    openInTab("p3");
    vm->openGroupTab("bank.example");
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(*vm->tabData("p3"))});
    // The pane holds p2, p3 and the group tab; taking indexes 0 and 2 leaves p3 in the split pane
    // alone, since a restore does not open a tab in both.
    vm->lists().setTabs(PaneId::left, {vm->detailTabs()[0], vm->detailTabs()[2]});
    TabStateMgr stateMgr(&defaults.defaults());
    TabStateMgr::TabState state;
    state.safeId = QStringLiteral("safe-1");
    state.pswdTabs = vm->savedDetailTabs();
    state.selectedPswdTabId = vm->selectedTabId();
    state.splitPswdTabs = vm->savedSplitTabs();
    stateMgr.save(state);

    // The next start: new managers over the same folder and keys, the unlock key not back yet.
    vm.reset();
    drafts.reset();
    cache.reset();
    unlock = std::make_unique<UnlockMgr>(api.get(), ws.get());
    cache = std::make_unique<LocalDecCache>(*unlock, dir.path());
    drafts = std::make_unique<DraftMgr>(*cache, *unlock);
    makeVM();
    // This cache is shared by the whole process and outlives the reset; a real restart would begin
    // with it empty.
    DecCache::shared().clearAll();
    load();
    const std::optional<TabStateMgr::TabState> restored = stateMgr.load("safe-1");
    ASSERT_TRUE(restored);
    ASSERT_TRUE(vm->restoreTabs(restored->pswdTabs, restored->selectedPswdTabId));
    ASSERT_TRUE(vm->restoreSplitTabs(restored->splitPswdTabs, restored->splitSelectedPswdTabId));
    EXPECT_EQ(tabIds(vm->detailTabs()), (QStringList{"password_p2", "pswdgroup_bank.example"}));
    EXPECT_EQ(tabIds(vm->splitTabs()), QStringList{"password_p3"});
    // Both loads end without the key. p3 is a plain detail and opens; p2 was saved as an edit and
    // stops at an error tab with its mark kept.
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("p2") && !vm->hasPendingFetchTask("p3"); }, 0));
    EXPECT_EQ(vm->detailTabs()[0].kind(), Kind::errorPswd) << "the edit waits for the unlock key";
    EXPECT_EQ(vm->splitTabs()[0].kind(), Kind::pswd);

    unlockForReal();
    // Picks up the marked error tab without being told its id. The draft then takes precedence
    // over the loaded record, so the live password is the typed one.
    vm->retryFailedRestoredEditTabs();
    ASSERT_TRUE(driveUntil([&] { return vm->detailTabs()[0].kind() == Kind::editPswd; }, 0));
    EXPECT_EQ(vm->editingLive().value("p2").password, QStringLiteral("typed before quitting"));
    EXPECT_TRUE(vm->editingHasChanges("p2"));
    EXPECT_FALSE(vm->isRestoringEdit("p2"));
}

}  // namespace pswdstest
