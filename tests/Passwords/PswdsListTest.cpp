// The password list: full loads from the stand-in with the records the Safe writes, failures,
// sign-in changes and overlapping loads, and what logout empties (the reload signals: tests/Items).

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

class PswdsListTest : public PswdsFixture {};

}  // namespace

TEST_F(PswdsListTest, AFullListKeepsTheReadableActivePasswordsInServerOrder)
{
    QJsonObject bank = pswdSpec("p1", "Bank", "https://www.bank.example/login");
    bank.insert("ver", 3);
    QJsonObject trashed = pswdSpec("p2", "Old");
    trashed.insert("status", "trash");
    QJsonObject forged = pswdSpec("f1", "Forged");
    forged.insert("form", "forged");
    QJsonObject badTime = pswdSpec("p4", "Bad time", "shop.example");
    badTime.insert("fields", QJsonObject{{"ts_m", "soon"}});
    QJsonObject plain = pswdSpec("p5", "Plain", "mail.example");
    plain.insert("form", "legacy");
    // The user's tag list travels in the same answer, as a record sealed under the Account Key.
    const QByteArray tagBody = *TagsMgr::configPayload({Tag{"t1", "Work", "#336699", 0}});
    const QJsonObject tagConfig{{"id", "cfg"}, {"type", "config"}, {"form", "ak"},
                                {"fields", QJsonObject{{"data_plain", "b64:" + QString::fromLatin1(seal(tagBody, accountKey).toBase64())}}}};
    put({bank, spec("n1", "ak", "A note"), trashed, forged, pswdSpec("p3", "No link"), badTime, plain, tagConfig});

    logs.clear();
    const PswdsVM::LoadResult r = load(false);
    EXPECT_TRUE(r.loaded);
    ASSERT_TRUE(r.fullIds);
    EXPECT_TRUE(r.fullIds->contains("p2") && r.fullIds->contains("n1")) << "every listed record counts as present";
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p1", "p3", "p4", "p5"}));
    const QList<PswdItem>& l = vm->pswds();
    EXPECT_EQ(l[0].url, QStringLiteral("https://www.bank.example/login"));
    EXPECT_EQ(l[0].version, 3);
    EXPECT_EQ(l[0].username, QString()) << "list rows carry no user name";
    EXPECT_EQ(l[0].metadataTrust, MetadataTrust::verified);
    EXPECT_EQ(l[1].url, QString());
    EXPECT_EQ(l[2].updatedAt, distantPast);
    EXPECT_EQ(l[3].metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(app.successBanners, QStringList{"Loaded 4 passwords"});
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 檔案資料無效：f1")), 1);
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_FALSE(vm->isLoading());
    EXPECT_EQ(tags->configFileId(), std::optional<QString>("cfg")) << "the tag list sees the whole answer";
    ASSERT_EQ(tags->tags().size(), 1);
    EXPECT_EQ(tags->tags()[0].name, QStringLiteral("Work"));
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"p1", "p3", "p5", "p4"})) << "newest first, stable";
}

TEST_F(PswdsListTest, FailedLoadsAndTheFirstLoad)
{
    // Not signed in: nothing starts, and it can start later.
    app.session.isAuthenticated = false;
    vm->initialLoadIfNeeded();
    EXPECT_FALSE(vm->hasPerformedInitialLoad());
    app.session.isAuthenticated = true;
    put({pswdSpec("p1", "Bank"), pswdSpec("p2", "Mail")});
    vm->authenticationChanged(true);
    vm->initialLoadIfNeeded();
    ASSERT_TRUE(driveUntil([&] { return vm->hasLoadedListOnce(); }, 0));
    EXPECT_EQ(asked("file_list"), 1) << "one initial load however often it is asked for";
    EXPECT_EQ(app.successBanners, QStringList{"Loaded 2 passwords"});

    // A silent failure keeps what is shown and says nothing; a shown one keeps it too, says so
    // with its banner and marks the list as not refreshed until a load succeeds.
    peer().queue("file_list", {{"status", 404}, {"text", "gone"}}, 2);
    EXPECT_FALSE(load(true).loaded);
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p1", "p2"}));
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_FALSE(vm->listRefreshFailed());
    EXPECT_TRUE(app.dangerBanners.filter("Failed to load passwords").isEmpty());
    EXPECT_FALSE(load(false).loaded);
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p1", "p2"}));
    EXPECT_EQ(idsOf(vm->filteredPswds()), (QStringList{"p1", "p2"}));
    EXPECT_TRUE(vm->hasLoadedListOnce());
    EXPECT_TRUE(vm->listRefreshFailed());
    EXPECT_EQ(bannerCount(app.dangerBanners, "Failed to load passwords"), 1);
    EXPECT_TRUE(vm->hasPerformedInitialLoad()) << "only an explicit reload loads again";
    EXPECT_FALSE(vm->isLoading());
    EXPECT_TRUE(load(true).loaded);
    EXPECT_FALSE(vm->listRefreshFailed()) << "any load that succeeds refreshes the list";
    peer().queue("file_list", {{"status", 404}, {"text", "gone"}});
    EXPECT_FALSE(load(false).loaded);
    logout();
    EXPECT_FALSE(vm->listRefreshFailed()) << "a new sign-in starts afresh";
}

TEST_F(PswdsListTest, AnAnswerForAnEndedSignInChangesNothing)
{
    put({pswdSpec("p1", "Bank")});
    // Logged out and signed in again to the same Safe while the answer travels: the sign-in the
    // load started under is over.
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray{put({pswdSpec("p9", "Late")})[0]}}}},
                               {"delay_ms", 300}});
    api->setCachedFullList(std::nullopt);
    std::optional<PswdsVM::LoadResult> r;
    auto keep = nettest::store(vm->loadPswds(false), r);
    ASSERT_TRUE(driveUntil([&] { return api->requestLock().isLocked(); }, 0));
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 0));
    EXPECT_TRUE(r->loaded);
    EXPECT_FALSE(r->fullIds);
    EXPECT_TRUE(vm->pswds().isEmpty());
    EXPECT_TRUE(app.successBanners.isEmpty());
    EXPECT_FALSE(vm->isLoading());

    // Logged out for good: the server client drops the answer, and no failure is reported for a
    // session that is over.
    peer().queue("file_list", {{"delay_ms", 300}});
    api->setCachedFullList(std::nullopt);
    r.reset();
    auto again = nettest::store(vm->loadPswds(false), r);
    ASSERT_TRUE(driveUntil([&] { return api->requestLock().isLocked(); }, 0));
    logout();
    ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 0));
    EXPECT_FALSE(r->loaded);
    EXPECT_TRUE(app.dangerBanners.filter("Failed to load passwords").isEmpty());
    EXPECT_FALSE(vm->isLoading());
}

TEST_F(PswdsListTest, AnOlderAnswerNeverOverwritesANewerOne)
{
    // Without the Account Key, a list answer first asks for the key after the request lock is
    // free again; a second load queued on the lock overtakes it.
    pair(false);
    const QJsonArray older = put({[] {
        QJsonObject s = pswdSpec("p1", "Older title");
        s.insert("form", "legacy");
        return s;
    }()});
    const QJsonArray newer = put({[] {
        QJsonObject s = pswdSpec("p1", "Newer title");
        s.insert("form", "legacy");
        return s;
    }()});
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", older}, {"list_ver", "1"}}}});
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", newer}, {"list_ver", "2"}}}});
    peer().queue("app_req_account_key", {{"sealed", QJsonObject{{"_res", "ok"}}}, {"delay_ms", 400}});
    api->setCachedFullList(std::nullopt);
    std::optional<PswdsVM::LoadResult> first, second;
    auto k1 = nettest::store(vm->loadPswds(true), first);
    auto k2 = nettest::store(vm->loadPswds(true), second);
    ASSERT_TRUE(driveUntil([&] { return first && second; }, 0)) << logs.lines().join('\n').toStdString();
    EXPECT_TRUE(first->loaded && second->loaded);
    ASSERT_EQ(vm->pswds().size(), 1);
    EXPECT_EQ(vm->pswds()[0].title, QStringLiteral("Newer title"));
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 較新的清單已套用，略過較舊的清單回應")), 1);
}

TEST_F(PswdsListTest, LogoutEmptiesEverythingOfTheSignIn)
{
    serve({pswdSpec("p1", "Bank", "bank.example"), pswdSpec("p2", "Mail")});
    vm->openGroupTab("bank.example");
    vm->openNewPswdTab(PaneId::left);
    vm->beginEditing(PswdData{vm->pswds()[0], "x", "", {}});
    vm->applySearchQuery("bank");
    ASSERT_EQ(vm->filteredPswds().size(), 1);
    const qint64 epoch = vm->sessionEpoch();

    logout();
    EXPECT_EQ(vm->sessionEpoch(), epoch + 1);
    EXPECT_TRUE(vm->pswds().isEmpty() && vm->allPswds().isEmpty() && vm->groupedPswds().isEmpty());
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_FALSE(vm->selectedTabId());
    EXPECT_TRUE(vm->editingFileIds().isEmpty() && vm->editingBase().isEmpty());
    EXPECT_EQ(vm->searchQuery(), QString());
    EXPECT_FALSE(vm->hasLoadedListOnce());
    EXPECT_FALSE(vm->hasPerformedInitialLoad());
    EXPECT_FALSE(vm->isSessionCurrent(QStringLiteral("safe-1"), epoch));
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 登出，已清除所有資料")), 1);

    // Signing in again starts the first load again.
    app.session.isAuthenticated = true;
    app.session.currSafeId = QStringLiteral("safe-1");
    vm->authenticationChanged(true);
    ASSERT_TRUE(driveUntil([&] { return vm->hasLoadedListOnce(); }, 0));
    EXPECT_EQ(vm->pswds().size(), 2);
}

}  // namespace pswdstest
