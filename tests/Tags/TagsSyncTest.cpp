// The tag list record against the stand-in server: created, updated, merged on version
// conflicts and folded when duplicated, with the paired device's real keys, codec, server
// client, light decryption and push channel. The stand-in's Safe opens what the client stores.

#include "RecordsPeerFixture.h"

#include "Platform/NotificationHub.h"
#include "Tags/TagsMgr.h"
#include "Tags/TagsSettingsVM.h"

#include "TagsTestSupport.h"

#include <QSignalSpy>

namespace recordstest {
namespace {

using tagstest::show;
using tagstest::t;

const QString kSaveFailed = QStringLiteral("Failed to save tags");

QString b64(const QByteArray& b)
{
    return QStringLiteral("b64:") + QString::fromLatin1(b.toBase64());
}

class TagsSyncTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        mgr = std::make_unique<TagsMgr>(api.get());
    }
    void TearDown() override
    {
        settle();
        mgr.reset();
        other.reset();
        settleApi(apiB.get());
        apiB.reset();
        RecordsPeerFixture::TearDown();
    }

    // A tag-config record written by the Safe (another client of the user), body sealed with
    // the Account Key, or stored plain when `plain`.
    QJsonObject config(const char* id, const QList<Tag>& tags, qint64 ver = 1, bool plain = false)
    {
        const QByteArray body = *TagsMgr::configPayload(tags);
        return {{"id", id}, {"type", "config"}, {"form", plain ? "legacy" : "ak"}, {"ver", ver},
                {"fields", QJsonObject{{"data_plain", b64(plain ? body : seal(body, accountKey))}}}};
    }
    // The tags the server holds in record `id`, opened the way the Safe opens them.
    static QList<Tag> stored(const QString& id)
    {
        const QJsonObject state = peer().control({{"cmd", "writes_state"}, {"id", id}});
        EXPECT_EQ(state.value("meta").toObject().value("_sys").toString(), QStringLiteral("tags")) << id.toStdString();
        QList<Tag> out;
        for (const QJsonValue& v : state.value("meta").toObject().value("tags").toArray()) {
            const QJsonObject o = v.toObject();
            out << Tag{o.value("id").toString(), o.value("name").toString(), o.value("color").toString(),
                       o.value("order").toInteger()};
        }
        return out;
    }
    static qint64 storedVer(const QString& id)
    {
        return peer().control({{"cmd", "writes_state"}, {"id", id}}).value("row").toObject().value("ver").toInteger();
    }
    // The tag-config records the server lists now.
    QStringList configIds()
    {
        QStringList out;
        for (const PlainMap& r : fetch().list)
            if (plainText(r, "type") == QLatin1String("config")) out << *plainText(r, "id");
        return out;
    }
    static QJsonObject params(const QString& action, int i)
    {
        return peer().requestsFor(action).at(i).toObject().value("params").toObject();
    }

    void load(TagsMgr& m) { m.applyFileList(fetch().list, false); }
    TagsMgr& second()
    {
        // Both clients of this process share one device identity, and the stand-in tells a
        // write to the account's other devices only: the writer is told as well, so each client
        // hears of the other's writes.
        peer().control({{"cmd", "writes_set"}, {"echo", true}});
        apiB = std::make_unique<API>();
        other = std::make_unique<TagsMgr>(apiB.get());
        return *other;
    }

    static bool apiIdle(API* a) { return !a || !a->requestLock().isLocked(); }
    static void settleApi(API* a) { EXPECT_TRUE(mvtest::runUntil([&] { return apiIdle(a); }, kSettleBoundMs)); }
    // Runs the event loop until no push, fold or request of either client is under way for a
    // few turns in a row (a finished request resumes its caller on a later turn).
    bool settle()
    {
        int quiet = 0;
        return mvtest::runUntil(
            [&] {
                const bool busy = !clientIdle() || !apiIdle(apiB.get()) || (mgr && mgr->isPushInFlight())
                                  || (other && other->isPushInFlight());
                quiet = busy ? 0 : quiet + 1;
                return quiet >= 3;
            },
            15'000);
    }
    int banners() const { return int(app.dangerBanners.count(kSaveFailed)); }

    std::unique_ptr<TagsMgr> mgr;
    std::unique_ptr<API> apiB;
    std::unique_ptr<TagsMgr> other;
};

TEST_F(TagsSyncTest, CreateEditDeleteAndReadBack)
{
    load(*mgr);
    EXPECT_EQ(mgr->configFileId(), std::nullopt);
    const QString work = *mgr->addTag("Work", "#E5484D");
    ASSERT_TRUE(settle());

    // The first tag creates the record: body sealed with the Account Key, one empty encrypted
    // part, a file key boxed to the Safe (which opened it, or the stand-in would have refused).
    ASSERT_EQ(asked("file_add"), 1);
    const QJsonObject add = params("file_add", 0);
    const QJsonObject record = add.value("list").toArray().at(0).toObject();
    EXPECT_EQ(record.value("type").toString(), QStringLiteral("config"));
    EXPECT_EQ(record.value("data_enc__").toInt(-1), 0);
    EXPECT_EQ(record.value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    EXPECT_EQ(peer().requestsFor("file_add").at(0).toObject().value("raw").toArray().size(), 1);
    const QString id = *mgr->configFileId();
    EXPECT_EQ(mgr->configVer(), 1);
    EXPECT_EQ(stored(id), QList<Tag>({Tag{work, "Work", "#E5484D", 0}}));
    EXPECT_EQ(mgr->serverBaseline(), mgr->tags());
    EXPECT_TRUE(lines("[TagsMgr] 已建立 tag-config 檔案：" + id) == 1);

    const QString home = *mgr->addTag("Home", "#30A46C");
    ASSERT_TRUE(settle());
    mgr->updateTag(home, QStringLiteral("House"), QStringLiteral("#6E56CF"));
    ASSERT_TRUE(settle());
    mgr->deleteTag(work);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked("file_add"), 1);
    ASSERT_EQ(asked("file_update"), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(params("file_update", i).value("ver"), QJsonValue(QString::number(i + 1))) << "decimal text";
        EXPECT_EQ(params("file_update", i).value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    }
    const QList<Tag> expected{Tag{home, "House", "#6E56CF", 0}};
    EXPECT_EQ(mgr->tags(), expected);
    EXPECT_EQ(stored(id), expected);
    EXPECT_EQ(mgr->configVer(), 4);
    EXPECT_FALSE(mgr->isDirty());

    // Another client of the user reads the same list, through the light decryption.
    TagsMgr& b = second();
    b.applyFileList(nettest::run(apiB->fileList(true), &clock.clock(), 0)->value().list, false);
    EXPECT_EQ(b.tags(), expected);
    EXPECT_EQ(b.configFileId(), id);
    EXPECT_EQ(b.configVer(), 4);
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join('\n').toStdString();
}

TEST_F(TagsSyncTest, EditsDuringASlowSaveGoOutTogether)
{
    put({config("9", {t("t_a", "A", 0)})});
    load(*mgr);
    // The network is busy: the first save waits for the request lock.
    ASSERT_TRUE(api->requestLock().acquire().await_ready());
    mgr->addTag("1", "#000000");
    mvtest::processEvents();
    ASSERT_TRUE(mgr->isPushInFlight());
    for (const char* name : {"2", "3", "4", "5"}) mgr->addTag(name, "#000000");
    api->requestLock().release();
    ASSERT_TRUE(settle());
    ASSERT_EQ(asked("file_update"), 2) << "the first edit, then the other four together";
    EXPECT_EQ(params("file_update", 1).value("ver"), QJsonValue("2"));
    EXPECT_EQ(stored("9").size(), 6);
    EXPECT_EQ(mgr->tags(), stored("9"));
    EXPECT_EQ(mgr->configVer(), 3);

    // A reply without a version moves the known one on by exactly one.
    peer().queue("file_update", {{"sealed", QJsonObject{{"id", "9"}}}});
    mgr->updateTag("t_a", QStringLiteral("A2"), std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(mgr->configVer(), 4);
}

TEST_F(TagsSyncTest, TwoClientsEditingAtOnceMergeThreeWays)
{
    put({config("9", {t("t_a", "Alpha", 0), t("t_b", "Beta", 1), t("t_c", "Gamma", 2)})});
    connect();
    TagsMgr& b = second();
    const PlainRows rows = fetch().list;
    mgr->applyFileList(rows, false);
    b.applyFileList(rows, false);
    ASSERT_EQ(b.tags(), mgr->tags());

    // Client B recolours Alpha, moves Beta first and adds a tag, but its save is held up;
    // meanwhile client A renames Alpha and deletes Gamma, and saves.
    ASSERT_TRUE(apiB->requestLock().acquire().await_ready());
    b.updateTag("t_a", std::nullopt, QStringLiteral("#E5484D"));
    b.moveTags({1}, 0);
    const QString delta = *b.addTag("Delta", "#30A46C");
    mvtest::processEvents();
    ASSERT_TRUE(b.isPushInFlight());
    mgr->updateTag("t_a", QStringLiteral("Alpha (A)"), std::nullopt);
    mgr->deleteTag("t_c");
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVer("9") == 2 && !mgr->isPushInFlight(); }));

    // B meets a version conflict, merges onto A's list and saves on top; A hears of it on the
    // push channel and reads the result.
    apiB->requestLock().release();
    ASSERT_TRUE(mvtest::runUntil([&] { return settle() && storedVer("9") == 3 && mgr->configVer() == 3; }, 10'000))
        << show(mgr->tags());

    // Alpha: changed on both sides, B's side wins name and colour together; Gamma: deleted by
    // A and untouched by B; Beta first as B moved it; Delta new from B.
    const QList<Tag> merged{t("t_b", "Beta", 0), t("t_a", "Alpha", 1, "#E5484D"), Tag{delta, "Delta", "#30A46C", 2}};
    EXPECT_EQ(stored("9"), merged) << show(stored("9"));
    EXPECT_EQ(b.tags(), merged) << show(b.tags());
    EXPECT_EQ(mgr->tags(), merged) << show(mgr->tags());
    EXPECT_EQ(b.serverBaseline(), merged) << "the list sent after the merge";
    EXPECT_EQ(b.configVer(), 3);
    EXPECT_EQ(asked("file_update"), 3) << "A's save, B's conflict and B's resend";
    EXPECT_EQ(app.dangerBanners, QStringList{"Version conflict, merging..."}) << "the request layer's own word only";
}

TEST_F(TagsSyncTest, ConflictsAreRetriedFiveTimesThenTheEditsWait)
{
    put({config("9", {t("t_a", "A", 0)})});
    load(*mgr);
    peer().control({{"cmd", "writes_conflict"}, {"id", "9"}, {"times", 6}});
    mgr->updateTag("t_a", QStringLiteral("Mine"), std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked("file_update"), 1 + TagsMgr::maxConflictRounds);
    EXPECT_EQ(asked("file_list"), 1 + TagsMgr::maxConflictRounds) << "the load, then one fetch per merge";
    EXPECT_EQ(banners(), 1);
    EXPECT_EQ(lines("[TagsMgr] 版本衝突已重試 5 次，暫停儲存，保留本機變更"), 1);
    EXPECT_TRUE(mgr->isDirty()) << "the edits wait for a later push";
    EXPECT_FALSE(mgr->isPushInFlight());
    EXPECT_EQ(mgr->tags(), QList<Tag>({t("t_a", "Mine", 0)}));
    EXPECT_EQ(stored("9"), QList<Tag>({t("t_a", "A", 0)}));

    // While they wait, lists from the server do not overwrite them; the next edit sends both.
    load(*mgr);
    EXPECT_EQ(mgr->tags().at(0).name, QStringLiteral("Mine"));
    mgr->addTag("Next", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored("9").size(), 2);
    EXPECT_EQ(stored("9").at(0).name, QStringLiteral("Mine"));
    EXPECT_FALSE(mgr->isDirty());
}

TEST_F(TagsSyncTest, FailedConflictResolutionIsReportedAndKeepsTheEdits)
{
    put({config("9", {t("t_a", "A", 0)})});
    load(*mgr);
    peer().control({{"cmd", "writes_conflict"}, {"id", "9"}, {"times", 1}});
    peer().queue("file_list", {{"sealed", QJsonObject{{"list", QJsonArray()}, {"list_ver", "5"}}}});
    mgr->updateTag("t_a", QStringLiteral("Mine"), std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[TagsMgr] 無法取得遠端設定以解決衝突"), 1);
    EXPECT_EQ(banners(), 1);
    EXPECT_EQ(asked("file_update"), 1);
    EXPECT_TRUE(mgr->isDirty());
    EXPECT_EQ(mgr->tags().at(0).name, QStringLiteral("Mine"));
}

TEST_F(TagsSyncTest, FailedSavesShowTheServerListAgain)
{
    // A refused update puts the last server state back on screen.
    put({config("9", {t("t_a", "A", 0)})});
    load(*mgr);
    peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{"9"}}});
    mgr->addTag("Lost", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[TagsMgr] file_update 失敗：server(\"file_access_deny\")"), 1);
    EXPECT_EQ(banners(), 1);
    EXPECT_EQ(mgr->tags(), QList<Tag>({t("t_a", "A", 0)}));
    EXPECT_FALSE(mgr->isDirty());
}

TEST_F(TagsSyncTest, FailedOrUnclearCreates)
{
    load(*mgr);
    // A refused first create: the new tag disappears again (nothing was on the server).
    peer().queue("file_add", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "quota_exceeded"}}}});
    mgr->addTag("Gone", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[TagsMgr] file_add config 失敗：server(\"quota_exceeded\")"), 1);
    EXPECT_TRUE(mgr->tags().isEmpty());
    EXPECT_EQ(banners(), 1);

    // A create answered without an id: the record is looked for in a fresh list, and the local
    // list goes to the record found there instead of a second create.
    put({config("9", {t("t_s", "Server", 0)})});
    peer().queue("file_add", {{"sealed", QJsonObject{{"file_metas_added", QJsonArray()}}}});
    mgr->addTag("Kept", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[TagsMgr] file_add config 回應缺少 id"), 1);
    EXPECT_EQ(banners(), 2);
    EXPECT_EQ(asked("file_add"), 2);
    ASSERT_EQ(asked("file_update"), 1);
    EXPECT_EQ(params("file_update", 0).value("id").toString(), QStringLiteral("9"));
    EXPECT_EQ(mgr->configFileId(), QString("9"));
    EXPECT_EQ(stored("9").size(), 1);
    EXPECT_EQ(stored("9").at(0).name, QStringLiteral("Kept"));
}

TEST_F(TagsSyncTest, PlainListsAreReadButNeverWritten)
{
    // Another client stored its list plain; it is still read.
    put({config("9", {t("t_p", "Plain", 0)}, 1, true)});
    load(*mgr);
    EXPECT_EQ(mgr->tags(), QList<Tag>({t("t_p", "Plain", 0)}));
    ASSERT_EQ(mgr->configFileId(), QString("9"));

    // Without the Account Key nothing is uploaded: not an update, not a create, not a fold.
    ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.account_key")}).ok());
    restartKeys();
    ASSERT_TRUE(crypto->accountKey().isEmpty());
    logs.clear();
    mgr->updateTag("t_p", QStringLiteral("Renamed"), std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[CryptoMgr] encPlainWithAK: 無 AK"), 1);
    EXPECT_EQ(lines("[TagsMgr] 無法以 AK 加密標籤設定，拒絕以明文上傳"), 1);
    EXPECT_EQ(banners(), 1);
    EXPECT_TRUE(mgr->isDirty());
    EXPECT_EQ(mgr->tags().at(0).name, QStringLiteral("Renamed")) << "the edit stays on screen";

    TagsMgr& fresh = second();
    fresh.addTag("New", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(fresh.isDirty());
    EXPECT_EQ(fresh.configFileId(), std::nullopt);

    TagsMgr folding(api.get());
    const PlainMap plainRow{{"id", "9"}, {"type", "config"}, {"data_plain", *TagsMgr::configPayload({t("a", "A", 0)})}};
    PlainMap duplicate = plainRow;
    duplicate["id"] = "10";
    folding.applyFileList({plainRow, duplicate}, false);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(folding.isPushInFlight());
    EXPECT_EQ(asked("file_update"), 0);
    EXPECT_EQ(asked("file_add"), 0);
    EXPECT_EQ(asked("file_merge_config"), 0);

    // The Account Key arrives: the waiting edits go out, sealed.
    crypto->setAccountKey(accountKey);
    NotificationHub::shared().post(QStringLiteral("WsMgr.accountKeyReady"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(mgr->isDirty());
    EXPECT_EQ(stored("9"), QList<Tag>({t("t_p", "Renamed", 0)}));
    EXPECT_EQ(params("file_update", 0).value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    ASSERT_TRUE(fresh.configFileId());
    EXPECT_EQ(stored(*fresh.configFileId()).at(0).name, QStringLiteral("New"));
}

TEST_F(TagsSyncTest, DuplicateRecordsFoldOneRoundAtATime)
{
    // 9 ranks first; 10 is folded in the first round, a7 after the refresh that follows.
    put({config("10", {t("t_b", "B from 10", 0), t("t_c", "C", 1)}, 3),
         config("9", {t("t_b", "B", 1), t("t_a", "A", 0)}, 5),
         config("a7", {t("t_d", "D", 0), t("t_a", "A from a7", 1)}, 2)});
    load(*mgr);
    EXPECT_EQ(mgr->configFileId(), QString("9"));
    EXPECT_EQ(mgr->tags(), QList<Tag>({t("t_a", "A", 0), t("t_b", "B", 1)})) << "the primary, sorted by order";
    ASSERT_TRUE(mvtest::runUntil([&] { return settle() && configIds() == QStringList{"9"}; }, 10'000));

    ASSERT_EQ(asked("file_merge_config"), 2);
    const QJsonObject first = params("file_merge_config", 0);
    EXPECT_EQ(first.value("id"), QJsonValue("9"));
    EXPECT_EQ(first.value("ver"), QJsonValue("5"));
    EXPECT_EQ(first.value("duplicate_id"), QJsonValue("10"));
    EXPECT_EQ(first.value("duplicate_ver"), QJsonValue("3"));
    EXPECT_EQ(first.value("flags").toArray(), QJsonArray{"ak"});
    EXPECT_TRUE(peer().requestsFor("file_merge_config").at(0).toObject().value("raw").toArray().isEmpty());
    EXPECT_EQ(params("file_merge_config", 1).value("duplicate_id"), QJsonValue("a7"));
    EXPECT_EQ(params("file_merge_config", 1).value("ver"), QJsonValue("6"));

    // The primary's tags in body order, then the duplicates' new ids; the primary's names win.
    const QList<Tag> folded{t("t_b", "B", 0), t("t_a", "A", 1), t("t_c", "C", 2), t("t_d", "D", 3)};
    EXPECT_EQ(stored("9"), folded) << show(stored("9"));
    EXPECT_EQ(mgr->tags(), folded);
    EXPECT_EQ(mgr->serverBaseline(), folded);
    EXPECT_EQ(mgr->configVer(), 7);
    EXPECT_FALSE(mgr->isPushInFlight());
}

TEST_F(TagsSyncTest, AFailedFoldIsNotRetriedUntilARecordChanges)
{
    put({config("9", {t("t_a", "A", 0)}, 5), config("10", {t("t_c", "C", 0)}, 3)});
    peer().queue("file_merge_config", {{"sealed", QJsonObject{{"ver", 7}}}});
    load(*mgr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lines("[TagsMgr] 重複設定合併未完成，保留來源並等待重新同步"), 1);
    EXPECT_EQ(mgr->tags(), QList<Tag>({t("t_a", "A", 0)})) << "nothing adopted";
    EXPECT_EQ(mgr->configVer(), 5);

    // Every list load meets the same pair: not sent again.
    for (int i = 0; i < 3; ++i) {
        load(*mgr);
        ASSERT_TRUE(settle());
    }
    EXPECT_EQ(asked("file_merge_config"), 1);

    // The primary changes: the next load folds the new pair.
    mgr->addTag("B", "#000000");
    ASSERT_TRUE(settle());
    load(*mgr);
    ASSERT_TRUE(mvtest::runUntil([&] { return settle() && configIds() == QStringList{"9"}; }, 10'000));
    EXPECT_EQ(asked("file_merge_config"), 2);
    EXPECT_EQ(stored("9").size(), 3);
}

TEST_F(TagsSyncTest, AnEditDuringTheFoldIsMergedOntoItAndPushed)
{
    put({config("9", {t("t_a", "A", 0)}, 1), config("10", {t("t_c", "C", 0)}, 1)});
    const PlainRows rows = fetch().list;
    // The fold waits for the request lock while the user renames A.
    ASSERT_TRUE(api->requestLock().acquire().await_ready());
    mgr->applyFileList(rows, false);
    ASSERT_TRUE(mgr->isPushInFlight());
    mvtest::processEvents();
    mgr->updateTag("t_a", QStringLiteral("A (edited)"), std::nullopt);
    api->requestLock().release();
    ASSERT_TRUE(mvtest::runUntil([&] { return settle() && configIds() == QStringList{"9"} && !mgr->isDirty(); }, 10'000));
    const QList<Tag> expected{t("t_a", "A (edited)", 0), t("t_c", "C", 1)};
    EXPECT_EQ(mgr->tags(), expected);
    EXPECT_EQ(stored("9"), expected) << "pushed after the fold";
    EXPECT_EQ(asked("file_merge_config"), 1);
    ASSERT_EQ(asked("file_update"), 1);
    EXPECT_EQ(params("file_update", 0).value("ver"), QJsonValue("2"));
}

TEST_F(TagsSyncTest, ALogoutDropsRepliesStillOnTheWay)
{
    put({config("9", {t("t_a", "A", 0)})});
    load(*mgr);
    peer().queue("file_update", {{"sealed", QJsonObject{{"id", "9"}, {"ver", 2}}}, {"delay_ms", 150}});
    mgr->addTag("B", "#000000");
    ASSERT_TRUE(mvtest::runUntil([&] { return asked("file_update") == 1; }));
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(mgr->tags().isEmpty());
    EXPECT_EQ(mgr->configVer(), 1);
    EXPECT_EQ(mgr->configFileId(), std::nullopt);
    EXPECT_FALSE(mgr->isPushInFlight());
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    EXPECT_EQ(lines("[TagsMgr] 登出時已清除狀態"), 1);

    // A push started after the reset runs at once.
    load(*mgr);
    mgr->addTag("C", "#000000");
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored("9").size(), 2);
}

// Opening the screen reloads the list once, unless a save is under way or edits wait for one.
TEST_F(TagsSyncTest, SettingsScreenOpeningReloadsUnlessEditsAreUnsaved)
{
    TagsSettingsVM vm(mgr.get());
    put({config("9", {t("t_a", "Alpha", 0), t("t_b", "Beta", 1)})});
    const int before = asked("file_list");
    EXPECT_TRUE(vm.appeared());
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked("file_list"), before + 1);
    EXPECT_EQ(show(mgr->tags()), show({t("t_a", "Alpha", 0), t("t_b", "Beta", 1)}));

    // Edits not yet taken by a push: no reload, the local list stays.
    int pushes = 0;
    mgr->setPushStarter([&] { ++pushes; });
    vm.commitName("t_a", "Local");
    EXPECT_EQ(pushes, 1);
    EXPECT_FALSE(vm.appeared());
    mvtest::processEvents();
    EXPECT_EQ(asked("file_list"), before + 1);
    EXPECT_EQ(mgr->tag("t_a")->name, "Local");

    // A logout while a reload is on its way drops its result.
    mgr->setPushStarter({});
    ASSERT_TRUE(settle());
    mgr->resetOnLogout();
    mgr->setTags({t("x", "Kept", 0)});
    ASSERT_TRUE(vm.appeared());
    mgr->resetOnLogout();
    mgr->setTags({t("x", "Kept", 0)});
    ASSERT_TRUE(settle());
    EXPECT_EQ(show(mgr->tags()), show({t("x", "Kept", 0)}));
}

// The header's saving state: on from the edit until the server has the list, then off once the
// next check on the clock sees the save done.
TEST_F(TagsSyncTest, SettingsScreenSavingShowsWhileTheListIsBeingSaved)
{
    TagsSettingsVM vm(mgr.get());
    put({config("9", {t("t_a", "Alpha", 0)})});
    mgr->applyFileList(fetch().list, false);
    QSignalSpy saving(&vm, &TagsSettingsVM::savingChanged);
    EXPECT_FALSE(vm.saving());
    vm.setColor("t_a", "#6E56CF");
    EXPECT_TRUE(vm.saving()) << "the edit itself marks the list unsaved";
    ASSERT_TRUE(settle());
    EXPECT_FALSE(mgr->isPushInFlight());
    EXPECT_TRUE(vm.saving()) << "seen on the next check, not before";
    clock->advance(TagsSettingsVM::savingPollMs);
    EXPECT_FALSE(vm.saving());
    EXPECT_EQ(saving.count(), 2);
    EXPECT_EQ(asked("file_update"), 1);
    EXPECT_EQ(clock->pendingCount(), 0) << "no check runs while nothing is being saved";
}

}  // namespace
}  // namespace recordstest
