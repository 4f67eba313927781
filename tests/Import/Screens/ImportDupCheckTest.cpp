// The duplicate check: the Safe releases the existing passwords on the imported sites in
// batches, and every imported item is dropped, labelled or kept by comparing them.

#include "ImportFixture.h"

#include "Import/Screens/ImportVMParts.h"
#include "Records/LocalDecCache.h"

namespace {

using namespace importtest;

class ImportDupCheck : public ImportFixture {
protected:
    // Existing passwords on the sites of chrome.csv (Shop, news, Spaced).
    void serveRelated()
    {
        existing({pswdSpec("e1", "Shop", "https://shop.example", "olive", "pa55", "gift code 1234"),
                  pswdSpec("e2", "News", "news.example.org", "reader", "other"),
                  pswdSpec("e3", "Sub", "https://sub.spaced.example", "x", "y"),
                  pswdSpec("e4", "Elsewhere", "https://unrelated.example", "olive", "pa55")});
    }
    void expectClassified()
    {
        ASSERT_EQ(kind(), Kind::preview) << stateText();
        const QList<ImportItem>& items = imp->items();
        ASSERT_EQ(titlesOf(items), QStringList({"news", "  Spaced  "})) << stateText();
        EXPECT_TRUE(items[0].isDuplicate);
        EXPECT_EQ(items[0].duplicateInfo, "Existing: reader (different password)");
        // A subdomain of the imported site is the same site; another user name only.
        EXPECT_TRUE(items[1].isDuplicate);
        EXPECT_EQ(items[1].duplicateInfo, "Existing: x");
        EXPECT_EQ(imp->skippedExactDups(), 1);
        EXPECT_TRUE(logs.contains("[ImportVM] 移除 1 筆精確重複，剩餘 2 筆"));
    }
    void expectUnmarked()
    {
        ASSERT_EQ(kind(), Kind::preview) << stateText();
        EXPECT_EQ(imp->items().size(), 3);
        for (const ImportItem& i : imp->items()) EXPECT_FALSE(i.isDuplicate);
        EXPECT_EQ(imp->skippedExactDups(), 0);
    }
    // What the duplicate check was given stays in memory: neither the decrypted-key cache nor the
    // local cache file hold any of the released passwords, and the check holds nothing once done.
    void expectNothingKept()
    {
        for (const char* id : {"e1", "e2", "e3"}) {
            EXPECT_FALSE(DecCache::shared().fileKey(id)) << id;
            EXPECT_FALSE(cache->store().entry(id)) << id;
        }
        EXPECT_EQ(DecCache::shared().count(), 0);
        settleCache();
        EXPECT_FALSE(QFile::exists(cache->filePath()));
        EXPECT_EQ(imp->heldCredentialCount(), 0);
    }
};

TEST_F(ImportDupCheck, TheSafesAnswerDecidesWhatIsMarked)
{
    struct Case {
        const char* name;
        const char* mode;
        const char* deliver;
        bool socket;
        bool classified;
        QString log;
        bool raw = false;  // bodies and keys travel as raw blobs beside the reply
    };
    const QList<Case> cases{
        {"approved on the phone, pushed", "auto", "push", true, true, "[ImportVM] 已收到批次解密結果"},
        {"approved on the phone, polled without the socket", "auto", "poll", false, true, ""},
        {"released in the first reply", "reply", "push", true, true, ""},
        {"released with raw blobs", "reply", "push", true, true, "", true},
        {"approved on the phone, pushed with raw blobs", "auto", "push", true, true, "[ImportVM] 已收到批次解密結果", true},
        {"denied at once", "deny", "push", true, false, "[ImportVM] 批次被拒絕，跳過此批"},
    };
    serveRelated();
    // What was overwritten in place: the released records' texts and the released bodies.
    QStringList wipedTexts;
    int wipedBodies = 0;
    importvm::setWipeHook([&](QStringView text, QByteArrayView bytes) {
        if (!text.isEmpty()) wipedTexts << text.toString();
        // Larger than any key, nonce or boxed key: a sealed record body.
        if (bytes.size() > 60) ++wipedBodies;
    });
    const auto unhook = qScopeGuard([] { importvm::setWipeHook({}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        imp->reset();
        logs.clear();
        wipedTexts.clear();
        wipedBodies = 0;
        if (c.socket && ws->state() != WsState::connected) connect();
        if (!c.socket) ws->disconnect();
        peer().control({{"cmd", "safe_mode"}, {"mode", c.mode}, {"deliver", c.deliver}, {"raw", c.raw}});
        importCsv(ImportSource::chrome, dataFile("chrome.csv"));
        if (c.classified) expectClassified();
        else expectUnmarked();
        EXPECT_EQ(imp->matchedIds(), QStringList({"e1", "e2", "e3"}));
        EXPECT_TRUE(logs.contains("[ImportVM] 請求解密 3 筆網域匹配的現有密碼（批次大小: 1000）"));
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(logs.contains(c.log)) << logs.lines().join('\n').toStdString();
        }
        expectNothingKept();
        if (c.classified) {
            // Every released password, user name and note, and the bodies that carried them.
            for (const char* secret : {"pa55", "other", "y", "olive", "reader", "x", "gift code 1234"})
                EXPECT_TRUE(wipedTexts.contains(QString::fromUtf8(secret))) << secret;
            EXPECT_GE(wipedBodies, 3);
        }
    }
}

TEST_F(ImportDupCheck, SkipDuringTheWaitShowsThePreviewUnmarked)
{
    serveRelated();
    connect();
    safeMode("silent");
    imp->setSelectedSource(ImportSource::chrome);
    imp->handleSelectedFile(dataFile("chrome.csv"), vm->pswds());
    ASSERT_TRUE(driveUntil([&] { return kind() == Kind::checkingDuplicates && asked("file_req_enc_data") == 1 && clientIdle(); }, 0))
        << stateText();
    imp->skipExactCheck();
    EXPECT_EQ(kind(), Kind::preview);
    driveUntil([] { return false; }, 0, 200);
    expectUnmarked();
    EXPECT_TRUE(logs.contains("[ImportVM] 已取消等待批次解密推送"));
    EXPECT_TRUE(logs.contains("[ImportVM] 批次授權超時/拒絕，跳過此批"));
    // A release that arrives now finds nobody waiting.
    release("approve");
    driveUntil([] { return false; }, 0, 300);
    expectUnmarked();
    expectNothingKept();
    // Skip outside the check changes nothing.
    imp->skipExactCheck();
    EXPECT_EQ(kind(), Kind::preview);
}

// The server stops answering the check's request: past the slow mark the screen is told so, and
// skipping the check ends the wait and what it told.
TEST_F(ImportDupCheck, AServerThatDoesNotAnswerTheCheckIsNamed)
{
    serveRelated();
    peer().holdAnswers("file_req_enc_data");
    imp->setSelectedSource(ImportSource::chrome);
    imp->handleSelectedFile(dataFile("chrome.csv"), vm->pswds());
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 0)) << stateText();
    ASSERT_EQ(kind(), Kind::checkingDuplicates);
    clock->advance(ImportVM::serverSlowMs - 1);
    EXPECT_FALSE(imp->serverNotAnswering());
    clock->advance(1);
    EXPECT_TRUE(imp->serverNotAnswering());
    imp->skipExactCheck();
    EXPECT_EQ(kind(), Kind::preview);
    ASSERT_TRUE(driveUntil([&] { return !imp->serverNotAnswering() && requestsSettled(); }, 0));
    peer().control({{"cmd", "drop_held"}});
    expectUnmarked();
}

TEST_F(ImportDupCheck, ManyMatchesGoInBatchesOfAThousand)
{
    QList<PswdItem> many;
    for (int i = 0; i < 2'500; ++i) {
        PswdItem p;
        p.id = QStringLiteral("x%1").arg(i, 4, 10, QLatin1Char('0'));
        p.url = i % 2 ? QStringLiteral("https://shop.example") : QStringLiteral("m.shop.example");
        many << p;
    }
    safeMode("deny");
    imp->setSelectedSource(ImportSource::chrome);
    imp->handleSelectedFile(dataFile("chrome.csv"), many);
    settle();
    expectUnmarked();
    const QList<QStringList> requests = releaseRequests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].size(), 1000);
    EXPECT_EQ(requests[1].size(), 1000);
    EXPECT_EQ(requests[2].size(), 500);
    EXPECT_EQ(requests[0].first(), "x0000");
    EXPECT_EQ(requests[2].last(), "x2499");
    for (const char* line : {"[ImportVM] 解密批次 1-1000 / 2500", "[ImportVM] 解密批次 1001-2000 / 2500",
                             "[ImportVM] 解密批次 2001-2500 / 2500"})
        EXPECT_TRUE(logs.contains(line)) << line;
}

TEST_F(ImportDupCheck, ResetDuringTheCheckDropsItsResult)
{
    serveRelated();
    safeMode("manual");
    ws->disconnect();
    imp->setSelectedSource(ImportSource::chrome);
    imp->handleSelectedFile(dataFile("chrome.csv"), vm->pswds());
    ASSERT_TRUE(driveUntil([&] { return kind() == Kind::checkingDuplicates && asked("file_req_enc_data") >= 1 && clientIdle(); }, 0));
    imp->reset();
    release("approve", {}, "poll");
    driveUntil([] { return false; }, 3'000, 500);
    EXPECT_EQ(kind(), Kind::selectSource);
    EXPECT_TRUE(imp->items().isEmpty());
    EXPECT_EQ(imp->skippedExactDups(), 0);
    expectNothingKept();
}

}  // namespace
