// Opening a note: the Safe releases its file key (pushed, polled or in the reply), the body is
// decrypted by the real device keys and kept in both caches, the next open needs no request;
// refusals; cancelling; and a sign-in that ends while a fetch waits leaves nothing in the next
// one (one fetch shared by concurrent opens: tests/Items).

#include "NoteOpsFixture.h"

namespace noteopstest {
namespace {

class NoteOpsFetchTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        QJsonObject shortKey = noteRecord("n2", "Short", "");
        shortKey.insert("body", QJsonObject{{"n", "under n"}});
        QJsonObject cKey = noteRecord("n3", "Legacy", "");
        cKey.insert("body", QJsonObject{{"c", "under c"}});
        QJsonObject v3 = noteRecord("n1", "Plan", "- [ ] buy milk\nline 2", {"t1"});
        v3.insert("ver", 3);
        serve({v3, shortKey, cKey});
    }
};

}  // namespace

TEST_F(NoteOpsFetchTest, ReleasedByPushDecryptedThenAnsweredFromTheCache)
{
    unlockForReal();
    connect();
    safeMode("manual", "push");
    vm->openNote("n1", false);
    ASSERT_EQ(tabIds(vm->detailTabs()), QStringList{"note_n1"});
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::loadingNote);
    EXPECT_EQ(vm->selectedTabId(), std::optional<QString>("note_n1"));
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    EXPECT_FALSE(lastRequest("file_req_enc_data").value("params").toObject().contains("has_filekey"));
    EXPECT_EQ(release("approve", {"n1"}).value("pushed").toInt(), 1);
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("n1"); }, 0));

    const std::optional<NoteData> shown = vm->tabNoteData("n1");
    ASSERT_TRUE(shown) << dump();
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::note);
    EXPECT_EQ(shown->content, QStringLiteral("- [ ] buy milk\nline 2"));
    EXPECT_EQ(shown->item.version, 3);
    EXPECT_EQ(shown->item.title, QStringLiteral("Plan"));
    EXPECT_EQ(DecCache::shared().fileKey("n1"), std::optional<PlainMap>(shown->fileKeyData));
    settleCache();
    const std::optional<LocalDecCacheEntry> cached = cache->store().entry("n1");
    ASSERT_TRUE(cached);
    EXPECT_EQ(*cached, (LocalDecCacheEntry{"", "", "- [ ] buy milk\nline 2", "note", 3, plainBytes(shown->fileKeyData, "fk"),
                                           plainBytes(shown->fileKeyData, "nd")}));
    EXPECT_FALSE(readLocalFile(cache->filePath(), 1 << 20).value_or(QByteArray("buy milk")).contains("buy milk"));

    // The second open of the same version needs neither the server nor the Safe.
    const int asks = asked("file_req_enc_data");
    const std::optional<NoteData> again = open("n1");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *shown);
    EXPECT_EQ(asked("file_req_enc_data"), asks);

    // A cache entry of another version is not used; the held key makes the request say so and
    // the body opens with it, without the Safe.
    // The list that tells of the newer version brings it into the open tab, as a push would.
    peer().control({{"cmd", "writes_remote"}, {"id", "n1"}, {"body", QJsonObject{{"note", "newer"}}}, {"push", false}});
    safeMode("reply");
    load();
    ASSERT_TRUE(driveUntil([&] { return vm->tabNoteData("n1")->item.version == 4; }, 0)) << dump();
    EXPECT_EQ(asked("file_req_enc_data"), asks + 1);
    EXPECT_EQ(lastRequest("file_req_enc_data").value("params").toObject().value("has_filekey"), QJsonValue(true));
    EXPECT_EQ(vm->tabNoteData("n1")->content, QStringLiteral("newer"));
    settleCache();
    const std::optional<NoteData> fresh = open("n1");
    ASSERT_TRUE(fresh) << dump();
    EXPECT_EQ(asked("file_req_enc_data"), asks + 1) << "the newer version is in the cache now";
    EXPECT_EQ(fresh->content, QStringLiteral("newer"));
    EXPECT_EQ(fresh->item.version, 4);
}

TEST_F(NoteOpsFetchTest, BodiesUnderTheShortKeysOpenToo)
{
    safeMode("reply");
    EXPECT_EQ(must("n2").content, QStringLiteral("under n"));
    EXPECT_EQ(must("n3").content, QStringLiteral("under c"));
}

TEST_F(NoteOpsFetchTest, RefusalsAndOddReplies)
{
    struct Row {
        const char* name;
        std::function<void()> arrange;
        const char* banner;
    };
    const std::vector<Row> rows = {
        {"the Safe refuses in the reply", [] { safeMode("deny"); }, "Decryption request was denied"},
        {"the Safe refuses by push",
         [this] {
             connect();
             safeMode("manual", "push");
         },
         "Authorization denied"},
        {"a refusal seen while polling",
         [this] {
             ws->disconnect();
             safeMode("manual", "poll");
         },
         "Timeout waiting for authorization"},
        {"no status", [] { peer().queue("file_req_enc_data", {{"sealed", QJsonObject{{"list", QJsonArray()}}}}); },
         "Invalid response from server"},
        {"an unknown status", [] { peer().queue("file_req_enc_data", {{"sealed", QJsonObject{{"status", "later"}}}}); },
         "Unknown status from server"},
        {"the request fails", [] { peer().queue("file_req_enc_data", {{"status", 404}, {"text", "gone"}}); },
         "Failed to fetch note details"},
    };
    for (const Row& row : rows) {
        app.dangerBanners.clear();
        row.arrange();
        std::optional<std::optional<NoteData>> out;
        auto keep = nettest::store(vm->loadNoteData("n1"), out);
        if (QByteArray(row.banner).startsWith("Authorization") || QByteArray(row.banner).startsWith("Timeout")) {
            ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0)) << row.name;
            release("deny", {"n1"}, QByteArray(row.name).contains("polling") ? "poll" : "push");
        }
        ASSERT_TRUE(driveUntil([&] { return out.has_value(); }, 70'000)) << row.name;
        EXPECT_FALSE(*out) << row.name;
        // The request path may add its own banner before the fetch's.
        EXPECT_EQ(app.dangerBanners.value(app.dangerBanners.size() - 1), QString::fromLatin1(row.banner))
            << row.name << ": " << app.dangerBanners.join(" | ").toStdString();
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
    }
    EXPECT_FALSE(DecCache::shared().fileKey("n1")) << "a failure caches nothing";

    // Not in the list: nothing is sent, with or without key data.
    const int asks = asked("file_req_enc_data");
    app.dangerBanners.clear();
    EXPECT_FALSE(open("nope"));
    EXPECT_FALSE(drive(vm->fetchNoteDetails("nope", PlainMap{{"fk", QByteArray(32, 'k')}}), 0).value_or(std::nullopt));
    EXPECT_EQ(app.dangerBanners, (QStringList{"Note not found", "Note not found"}));
    EXPECT_EQ(asked("file_req_enc_data"), asks);
}

TEST_F(NoteOpsFetchTest, ClosingALoadingTabCancelsItsFetchUnlessARevisionWaitsForIt)
{
    connect();
    safeMode("manual", "push");
    vm->openNote("n1", false);
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0));
    vm->cancelDecryptRequest("n1");
    EXPECT_FALSE(vm->hasPendingFetchTask("n1"));
    EXPECT_FALSE(vm->hasDetailFetchTask("n1"));
    EXPECT_EQ(app.infoBanners.last(), QStringLiteral("Request cancelled"));
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data_cancel") == 1; }, 0)) << dump();
    EXPECT_EQ(lastRequest("file_req_enc_data_cancel").value("params").toObject().value("ids").toArray(), QJsonArray{"n1"});

    // A fetch started after the cancel keeps its own entry when the cancelled one ends.
    std::optional<std::optional<NoteData>> later;
    auto keepLater = nettest::store(vm->loadNoteData("n1"), later);
    EXPECT_TRUE(vm->hasDetailFetchTask("n1"));
    driveUntil([] { return false; }, 0, 300);
    EXPECT_TRUE(vm->hasDetailFetchTask("n1")) << "the cancelled fetch left the newer entry alone";
    release("approve", {"n1"});
    ASSERT_TRUE(driveUntil([&] { return later.has_value(); }, 0));
    EXPECT_TRUE(*later) << dump();
    EXPECT_FALSE(vm->hasDetailFetchTask("n1"));

    // A closed tab's late answer changes no tab.
    driveUntil([] { return false; }, 0, 300);
    EXPECT_EQ(vm->detailTabs()[0].kind(), K::loadingNote) << "the caller closes the tab itself";

    // With a revision of the note loading, the release stays asked for.
    NoteItem item = *vm->listedNote("n2");
    vm->lists().setTabs(PaneId::right, {DetailTabType::loadingRevisionNote(item)});
    vm->openNote("n2", false);
    ASSERT_TRUE(vm->hasPendingFetchTask("n2"));
    vm->cancelDecryptRequest("n2");
    EXPECT_EQ(app.infoBanners.last(), QStringLiteral("Request cancelled"));
    driveUntil([] { return false; }, 0, 200);
    EXPECT_EQ(asked("file_req_enc_data_cancel"), 1);

    // Closing a loading revision tab while the note itself loads does nothing at all.
    const int banners = int(app.infoBanners.size());
    vm->cancelRevisionDecryptRequest("n2");
    EXPECT_EQ(app.infoBanners.size(), banners);
}

TEST_F(NoteOpsFetchTest, ASignInThatEndsWhileAFetchWaitsLeavesNothingBehind)
{
    unlockForReal();
    for (const char* deliver : {"push", "poll"}) {
        if (QByteArray(deliver) == "push") connect();
        else ws->disconnect();
        safeMode("manual", deliver);
        DecCache::shared().clearAll();
        app.dangerBanners.clear();
        vm->openNote("n1", false);
        // The reply asked for the phone's approval and the client waits for it.
        const QString waiting = QByteArray(deliver) == "push" ? QStringLiteral("[NotesVM] 等待 Safe 以推送授權：n1")
                                                               : QStringLiteral("[NotesVM] WebSocket 未連線，以輪詢等待授權：n1");
        ASSERT_TRUE(driveUntil([&] { return lines(waiting) == 1; }, 0)) << deliver;
        logs.clear();
        logout();
        EXPECT_TRUE(vm->detailTabs().isEmpty());
        signIn();
        release("approve", {"n1"}, deliver);
        driveUntil([] { return false; }, 2'000, 500);
        EXPECT_TRUE(vm->detailTabs().isEmpty()) << deliver << ": no tab of the old sign-in comes back";
        EXPECT_FALSE(DecCache::shared().fileKey("n1")) << deliver;
        settleCache();
        EXPECT_FALSE(cache->store().entry("n1")) << deliver;
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << deliver << ": " << app.dangerBanners.join(" | ").toStdString();
        load();  // the next sign-in's list
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
    }

    // Logged out while the request itself travels: the guard drops the reply.
    safeMode("reply");
    std::optional<std::optional<NoteData>> out;
    auto keep = nettest::store(vm->fetchNoteDetails("n1", std::nullopt, {}), out);
    logout();
    ASSERT_TRUE(driveUntil([&] { return out.has_value(); }, 0));
    EXPECT_FALSE(*out);
    EXPECT_FALSE(DecCache::shared().fileKey("n1"));
}

}  // namespace noteopstest
