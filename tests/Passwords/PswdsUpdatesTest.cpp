// Keeping the list current between full loads: list changes pushed on the WebSocket (written
// by the stand-in's Safe and record store, decoded and judged by the real push channel) and
// incremental list answers, merged into the items already known.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

// Starts from two listed passwords and a live socket, with p1 tagged so that a lost tag shows.
// publishes counts pswdsChanged, connected after the first load, so a test can prove that a change
// was or was not announced.
class PswdsUpdatesTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        QJsonObject tagged = pswdSpec("p1", "Bank", "bank.example");
        tagged.insert("tags", QJsonArray{"t1"});
        serve({tagged, pswdSpec("p2", "Mail", "mail.example")});
        safeMode("reply");
        connect();
        QObject::connect(vm.get(), &PswdsVM::pswdsChanged, &ctx, [this] { ++publishes; });
    }
    // Waits for the next list change to reach the view model.
    void awaitDiff(int before)
    {
        // before has to be read ahead of the push, or a change that arrives at once would be
        // waited for in vain. The second drive has a condition that cannot hold: it just runs the
        // event loop a little longer for the work the change sets off.
        ASSERT_TRUE(driveUntil([&] { return diffs.size() > before; }, 0)) << "no list change arrived";
        driveUntil([] { return false; }, 0, 20);
    }
    int publishes = 0;
};

}  // namespace

TEST_F(PswdsUpdatesTest, PushedChanges)
{
    // Added by another device.
    int before = int(diffs.size());
    peer().control({{"cmd", "records_push"}, {"records", QJsonArray{pswdSpec("p3", "Shop", "shop.example")}}, {"list_ver", "2"}});
    awaitDiff(before);
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p1", "p2", "p3"})) << "appended at the end";

    // Pushed again as an addition: an addition never replaces.
    const int published = publishes;
    before = int(diffs.size());
    peer().control({{"cmd", "records_push"}, {"records", QJsonArray{pswdSpec("p3", "Renamed?", "shop.example")}}, {"list_ver", "3"}});
    awaitDiff(before);
    EXPECT_EQ(vm->listedPswd("p3")->title, QStringLiteral("Shop"));
    EXPECT_EQ(publishes, published) << "nothing changed, nothing republished";

    // Changed by another device: replaced where it stands, the open tab refreshed once although
    // both panes show it.
    const PswdData p1 = openInTab("p1");
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(p1)});
    // One read is expected for the two tabs of p1: the refresh goes by password, not by tab.
    const int reads = asked("file_req_enc_data");
    before = int(diffs.size());
    peer().control({{"cmd", "writes_remote"}, {"id", "p1"}, {"title", "Bank & Co"},
                    {"body", QJsonObject{{"username", "olive"}, {"password", "changed"}, {"note", ""}}}});
    awaitDiff(before);
    ASSERT_TRUE(driveUntil([&] { return vm->tabData("p1") && vm->tabData("p1")->password == "changed"; }, 0));
    EXPECT_EQ(vm->pswds()[0].title, QStringLiteral("Bank & Co"));
    EXPECT_EQ(vm->pswds()[0].version, 2);
    // The remote write gave a title and a body but no tags; t1 must survive it.
    EXPECT_EQ(vm->pswds()[0].tags, QStringList{"t1"});
    EXPECT_EQ(asked("file_req_enc_data"), reads + 1);
    EXPECT_EQ(vm->splitTabs()[0].pswdData()->password, QStringLiteral("changed"));
    EXPECT_EQ(app.infoBanners.count("'Bank & Co' updated from server"), 1) << app.infoBanners.join(" | ").toStdString();

    // Trashed elsewhere: gone from the list, its tabs and its sealed decrypted copy.
    settleCache();
    ASSERT_TRUE(cache->store().entry("p1"));
    before = int(diffs.size());
    peer().control({{"cmd", "records_push"}, {"records", QJsonArray()}, {"list_ver", "5"}, {"trashed", QJsonArray{"p1"}}});
    awaitDiff(before);
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p2", "p3"}));
    EXPECT_TRUE(vm->detailTabs().isEmpty() && vm->splitTabs().isEmpty());
    settleCache();
    EXPECT_FALSE(cache->store().entry("p1")) << "a pushed removal drops the decrypted copy too";

    // Removed for good: the same.
    WsMgr::FileListDiff gone;
    gone.listVer = QStringLiteral("6");
    // An id that was never listed may stand in the same change and is passed over.
    gone.deleted = QStringList{"p3", "never-listed"};
    vm->applyListDiff(gone);
    EXPECT_EQ(idsOf(vm->pswds()), QStringList{"p2"});
}

TEST_F(PswdsUpdatesTest, DifferencesWithoutDataAndRestoredItems)
{
    // Posts the notification directly, so a change built by hand reaches the view model without
    // the socket.
    const auto post = [](const WsMgr::FileListDiff& d) {
        NotificationHub::shared().post(QStringLiteral("WsMgr.fileListUpdated"), QVariant::fromValue(d));
    };
    // A new list version without any change: a reload that shows its banner.
    WsMgr::FileListDiff empty;
    empty.listVer = QStringLiteral("9");
    app.successBanners.clear();
    const int lists = asked("file_list");
    // Without the stored full list the reload has to ask the server, which is what the count of
    // file_list requests checks.
    api->setCachedFullList(std::nullopt);
    post(empty);
    ASSERT_TRUE(driveUntil([&] { return !app.successBanners.isEmpty(); }, 0));
    EXPECT_EQ(app.successBanners, QStringList{"Loaded 2 passwords"});
    EXPECT_EQ(asked("file_list"), lists + 1);
    // Nothing at all: nothing happens.
    const int published = publishes;
    post(WsMgr::FileListDiff{});
    NotificationHub::shared().post(QStringLiteral("WsMgr.fileListUpdated"), QStringLiteral("not a difference"));
    EXPECT_EQ(publishes, published);

    // Restored items: the list reloads in full instead of republishing the change.
    WsMgr::FileListDiff restored;
    restored.listVer = QStringLiteral("10");
    restored.restored = QStringList{"p9"};
    restored.updated = {listedRow("p2", "Mail renamed", "mail.example", 5, 2)};
    restored.updated.push_back(listedRow("unknown", "Never added"));
    api->setCachedFullList(std::nullopt);
    post(restored);
    // The update lands in allPswds at once, while pswds, the published list, still shows Mail
    // until the reload answers. The server was not given the new title, so its list brings Mail
    // again.
    EXPECT_EQ(vm->allPswds()[1].title, QStringLiteral("Mail renamed"));
    EXPECT_EQ(vm->pswds()[1].title, QStringLiteral("Mail")) << "not republished";
    EXPECT_FALSE(vm->listedPswd("unknown")) << "an update never adds";
    // lists + 2 is the reload for the empty change plus this one. A request can be counted before
    // its answer is merged, so the end of loading is awaited too.
    ASSERT_TRUE(driveUntil([&] { return asked("file_list") == lists + 2 && !vm->isLoading(); }, 0));
    EXPECT_EQ(vm->pswds()[1].title, QStringLiteral("Mail")) << "the server's list";
}

TEST_F(PswdsUpdatesTest, AnUpdateKeepsWhatItsRecordLacks)
{
    // The known state: tag t7, a writable share and a quarantined verdict. The records below leave
    // out some of these, and the test shows which of them an update may drop.
    PlainMap shared = listedRow("p2", "Mail", "mail.example", 5, 1, {"t7"});
    shared[QStringLiteral("share_id")] = QStringLiteral("share-1");
    shared[QStringLiteral("share_perm")] = QStringLiteral("rw");
    shared[QStringLiteral("_md_trust")] = QStringLiteral("quarantined");
    vm->applyIncrementalList({shared}, {}, true);
    ASSERT_EQ(vm->listedPswd("p2")->shareId, std::optional<QString>("share-1"));

    struct Row {
        const char* name;
        PlainMap record;
        QString title, url;
        QStringList tags;
        MetadataTrust trust;
        std::optional<QString> shareId;
    };
    // No data_plain, verdict or share_id key: title, tags, trust and share stay, while ver 4 and
    // ts_m 50 replace 1 and 5.
    PlainMap bare{{"id", "p2"}, {"type", "password"}, {"status", "active"}, {"ver", 4}, {"ts_m", 50}};
    PlainMap emptyMeta = bare;
    // Metadata that is present but has no title keeps the old title and link, yet its missing tags
    // count as none: t7 goes.
    emptyMeta[QStringLiteral("data_plain")] = *Tervin::pack(PlainMap{{"note", "no title here"}});
    PlainMap unshared = bare;
    // A null value under a present key clears the share; the missing key in the other records
    // keeps it.
    unshared[QStringLiteral("share_id")] = PlainValue();
    unshared[QStringLiteral("_md_trust")] = QStringLiteral("verified");
    const std::vector<Row> rows = {
        {"no metadata, verdict or sharing keys", bare, "Mail", "mail.example", {"t7"}, MetadataTrust::quarantined, "share-1"},
        {"metadata without a title", emptyMeta, "Mail", "mail.example", {}, MetadataTrust::quarantined, "share-1"},
        {"sharing and verdict keys of their own", unshared, "Mail", "mail.example", {"t7"}, MetadataTrust::verified,
         std::nullopt},
    };
    for (const Row& row : rows) {
        // Puts p2 back to the known state, since the row before has changed it: row three expects
        // t7 again after row two emptied the tags.
        vm->applyIncrementalList({shared}, {}, true);
        WsMgr::FileListDiff d;
        d.listVer = QStringLiteral("2");
        d.updated = {row.record};
        vm->applyListDiff(d);
        const PswdItem got = *vm->listedPswd("p2");
        EXPECT_EQ(got.title, row.title) << row.name;
        EXPECT_EQ(got.url, row.url) << row.name;
        EXPECT_EQ(got.version, 4) << row.name;
        EXPECT_EQ(got.updatedAt, 50) << row.name;
        EXPECT_EQ(got.metadataTrust, row.trust) << row.name;
        EXPECT_EQ(got.shareId, row.shareId) << row.name;
        if (row.tags.isEmpty()) {
            EXPECT_TRUE(got.tags.isEmpty()) << row.name;
        } else {
            EXPECT_EQ(got.tags, row.tags) << row.name;
        }
    }
}

TEST_F(PswdsUpdatesTest, IncrementalAnswers)
{
    const PswdData p1 = openInTab("p1");
    settleCache();
    ASSERT_TRUE(cache->store().entry("p1"));
    PlainMap trashed = listedRow("p1", "Bank");
    trashed[QStringLiteral("status")] = QStringLiteral("trash");
    PlainMap noStatus = listedRow("p2", "Mail");
    noStatus.erase(QStringLiteral("status"));
    PlainMap note = listedRow("n1", "A note");
    note[QStringLiteral("type")] = QStringLiteral("note");
    // p1 is in the trash and leaves; p3 is unknown and is added; p2 has no status, is not taken as
    // active and leaves; n1 is no password and is not added. The id gone matches nothing. What
    // remains is p3.
    vm->applyIncrementalList({trashed, listedRow("p3", "New", "new.example"), noStatus, note}, {"gone"}, true);
    EXPECT_EQ(idsOf(vm->pswds()), QStringList{"p3"});
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    settleCache();
    EXPECT_FALSE(cache->store().entry("p1"));

    // A known id is replaced and its open tab refreshed, silently when the load was.
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswd(PswdData{*vm->listedPswd("p3"), "pw", "", {}})});
    const int reads = asked("file_req_enc_data");
    // The removal of p1, which is already off the list, has no effect. The last argument makes the
    // load silent, so the refresh is done but raises no banner.
    vm->applyIncrementalList({listedRow("p3", "New name", "new.example", 99, 2)}, {"p1"}, true);
    EXPECT_EQ(vm->pswds()[0].title, QStringLiteral("New name"));
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data") == reads + 1; }, 0));
    // Gives the answer to that request time to arrive; checked at once, the banner list could be
    // empty merely because nothing had come back yet.
    driveUntil([] { return false; }, 0, 30);
    EXPECT_TRUE(app.infoBanners.isEmpty()) << "silent";
    // Only a group tab of it open: no refresh.
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswdGroup("new.example")});
    vm->applyIncrementalList({listedRow("p3", "Newer name", "new.example", 100, 3)}, {}, false);
    driveUntil([] { return false; }, 0, 30);
    // The count still stands at the one earlier refresh: a group tab does not count as an open tab
    // of the password itself.
    EXPECT_EQ(asked("file_req_enc_data"), reads + 1);
    (void)p1;
}

}  // namespace pswdstest
