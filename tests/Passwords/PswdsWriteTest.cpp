// Writes against the stand-in's record store: updates with the save gate and the version the
// server answers, what each kind of change sends, creation through the Safe's own key release,
// deletion and leaving a share; one save at a time per password; metadata that cannot be sealed
// is never sent; conflict blocks never become the secret; a creation without its new id is no
// success.

#include "PswdsFixture.h"

#include "Revisions/LineDiff.h"
#include "Revisions/ThreeWayMerge.h"

namespace pswdstest {
namespace {

// Drives the view model's update, create, delete and leave-share calls against a peer that keeps
// records, then compares the outcome, the banners, the request sent and the record stored. SetUp()
// unlocks and serves an own password (p1), a shared one (s1) and a read-only share (s2). An update
// test takes its base with must(), changes a snapshot of it and passes both to update(), which
// drives the call to its end. Request counts are read before a step and compared after it, so the
// order of those lines matters. Tests alter the peer through safeMode(), control() and queue().
class PswdsWriteTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so this check is
        // what stops the rest of the setup from running on a fixture that is half built.
        if (HasFatalFailure()) return;
        unlockForReal();
        QJsonObject bank = pswdSpec("p1", "Bank", "bank.example", "olive", "hunter2", "");
        bank.insert("tags", QJsonArray{"t1"});
        QJsonObject shared = pswdSpec("s1", "Team", "team.example", "crew", "pw", "");
        shared.insert("form", "shared");
        QJsonObject readOnly = pswdSpec("s2", "Read only", "ro.example", "crew", "pw", "");
        readOnly.insert("form", "shared");
        // The permission "r" is what sets s2 apart from s1: RefusedUpdates expects an edit of s2
        // to be turned down, while a rename of s1 goes through.
        readOnly.insert("share_perm", "r");
        serve({bank, shared, readOnly});
        // Key requests get an answer without anyone approving them. TheSaveGate switches to
        // "manual" for one step and has to switch back before the next.
        safeMode("reply");
    }
    // Gives the newest file_update request, or an empty object when none was sent. last() must not
    // be called on an empty array; with the empty object a missing request shows up as failed
    // comparisons instead.
    static QJsonObject lastUpdate()
    {
        const QJsonArray r = peer().requestsFor("file_update");
        return r.isEmpty() ? QJsonObject{} : r.last().toObject();
    }
    // Runs one save to its end. Tags left at nullopt keep the stored ones (p1 still has "t1" after
    // such a save), while an empty list removes them. If the call does not finish, the test is
    // marked as failed and a failed outcome is returned, so callers can read kind without checking
    // for an empty optional.
    FileWriteOutcome update(const PswdData& base, const PswdEditSnapshot& v, std::optional<QStringList> tags = std::nullopt)
    {
        const auto out = drive(vm->updatePswd(base, v.title, v.url, v.username, v.password, v.notes, tags), 0);
        EXPECT_TRUE(out.has_value()) << "the update did not end";
        return out.value_or(FileWriteOutcome::failed());
    }
};

// Starts an edit from the base's own values, so that the fields a test then assigns are the whole
// difference the view model sees.
PswdEditSnapshot values(const PswdData& d)
{
    return PswdEditSnapshot::of(d);
}

}  // namespace

TEST_F(PswdsWriteTest, AnUpdateOfTheSecretRunsTheGateAndSendsTheBodyAndItsDiff)
{
    const PswdData base = must("p1");
    PswdEditSnapshot v = values(base);
    v.password = QStringLiteral("hunter3");
    v.notes = QStringLiteral("new line");
    // Counted after must(), so that requests made while opening p1 stay out of the sum and the one
    // extra read belongs to the save.
    const int reads = asked("file_req_enc_data");
    const FileWriteOutcome out = update(base, v);
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(out.result.version, 2);
    EXPECT_GT(out.result.updatedAt, 0);
    EXPECT_EQ(asked("file_req_enc_data"), reads + 1) << "the save gate re-read the server copy";
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Password updated"));

    const QJsonObject sent = lastUpdate();
    const QJsonObject params = sent.value("params").toObject();
    EXPECT_EQ(params.value("id"), QJsonValue("p1"));
    // The request names the version the edit started from, as a string; the answer then carries
    // the next one, here 1 and then 2.
    EXPECT_EQ(params.value("ver"), QJsonValue("1"));
    EXPECT_EQ(params.value("data_enc__"), QJsonValue(0));
    // A change of the body alone sends just "encv2". "ak" joins it when sealed metadata travels
    // too, as the next test and the creation test show.
    EXPECT_EQ(params.value("flags").toArray(), QJsonArray{"encv2"});
    EXPECT_FALSE(params.contains("data_plain")) << "the metadata did not change";
    EXPECT_EQ(sent.value("raw").toArray().size(), 1);
    const QJsonObject state = writesState("p1");
    EXPECT_EQ(state.value("body").toObject(), (QJsonObject{{"username", "olive"}, {"password", "hunter3"}, {"note", "new line"}}));
    const QJsonArray revs = state.value("revisions").toArray();
    ASSERT_FALSE(revs.isEmpty());
    // The stored revision holds a patch from the old body text to the new one. Both sides must be
    // built with bodyDiffText(), because a patch depends on the exact text it was made from.
    EXPECT_EQ(revs.last().toObject().value("diff").toString(),
              *LineDiff::makePatch(PswdsVM::bodyDiffText("olive", "hunter2", ""),
                                   PswdsVM::bodyDiffText("olive", "hunter3", "new line")));

    // The list entry and the sealed local cache follow the new version.
    const PswdItem listed = vm->pswds()[0];
    EXPECT_EQ(listed.version, 2);
    EXPECT_EQ(listed.username, QStringLiteral("olive"));
    EXPECT_EQ(listed.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(listed.tags, QStringList{"t1"});
    // The sealed cache has to settle before it is read; otherwise the entry could still be missing
    // or hold the earlier version.
    settleCache();
    const auto cached = cache->store().entry("p1");
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->p, QStringLiteral("hunter3"));
    EXPECT_EQ(cached->v, 2);
}

TEST_F(PswdsWriteTest, MetadataChangesAreSealedAndNeedNoGate)
{
    PswdData base = must("p1");
    PswdEditSnapshot v = values(base);
    v.title = QStringLiteral("My bank");
    v.url = QStringLiteral("https://www.bank.example/login?x=1");  // the same host
    const int reads = asked("file_req_enc_data");
    // The explicit empty list drops "t1", which is why the stored metadata below has no tags key.
    // With nullopt the tag would have stayed.
    ASSERT_EQ(update(base, v, QStringList{}).kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(asked("file_req_enc_data"), reads);
    const QJsonObject sent = lastUpdate();
    const QJsonObject params = sent.value("params").toObject();
    EXPECT_EQ(params.value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    EXPECT_FALSE(params.contains("data_enc__") || params.contains("data_enc_diff"));
    EXPECT_TRUE(sent.value("raw").toArray().isEmpty());
    EXPECT_EQ(writesState("p1").value("meta").toObject(), (QJsonObject{{"title", "My bank"}, {"url", "bank.example"}}))
        << "the stored link is the host; no tags key for an empty list";

    // Nothing changed: nothing is sent, the base version answers.
    base = must("p1");
    const int updates = asked("file_update");
    v = values(base);
    // Links are compared after reduction to the host: scheme and path fall away, this becomes
    // "bank.example", equal to the stored link, and so counts as no change.
    v.url = QStringLiteral("http://bank.example/other");
    const FileWriteOutcome same = update(base, v);
    ASSERT_EQ(same.kind, FileWriteOutcome::Kind::updated);
    // An edit without changes still ends as updated, carrying the base's version. A caller that
    // needs to know whether anything was written cannot tell from kind alone.
    EXPECT_EQ(same.result.version, base.item.version);
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("No changes to save"));

    // A password shared with the user sends its sealed shared copy, never "data_plain".
    const PswdData team = must("s1");
    v = values(team);
    v.title = QStringLiteral("Team vault");
    ASSERT_EQ(update(team, v).kind, FileWriteOutcome::Kind::updated);
    const QJsonObject teamParams = lastUpdate().value("params").toObject();
    EXPECT_TRUE(teamParams.contains("share_data_plain"));
    EXPECT_FALSE(teamParams.contains("data_plain"));
    EXPECT_EQ(writesState("s1").value("meta").toObject().value("title"), QJsonValue("Team vault"));
}

TEST_F(PswdsWriteTest, RefusedUpdates)
{
    const PswdData base = must("p1");
    PswdEditSnapshot changed = values(base);
    changed.password = QStringLiteral("new");
    // One refusal per row. base builds the starting copy and arrange prepares the peer just before
    // the save. sends separates refusals made locally, with no request, from those the server
    // gives after one request.
    struct Row {
        const char* name;
        std::function<PswdData()> base;
        std::function<void()> arrange;
        FileWriteOutcome::Kind kind;
        // The loop reads this only as null or not null and searches the banners for one fixed
        // text.
        const char* banner;  // of the view model; nullptr: none
        bool sends;
    };
    const std::vector<Row> rows = {
        {"a placeholder that failed to decrypt", [&] { PswdData d = base; d.item.isDecFailed = true; return d; }, [] {},
         FileWriteOutcome::Kind::failed, nullptr, false},
        {"no data nonce held", [&] { PswdData d = base; d.fileKeyData.erase("nd"); return d; }, [] {},
         FileWriteOutcome::Kind::failed, "Failed to update password", false},
        {"a version conflict", [&] { return base; }, [] { peer().control({{"cmd", "writes_conflict"}, {"times", 1}}); },
         FileWriteOutcome::Kind::failed, "Failed to update password", true},
        {"no permission on the server", [&] { return base; },
         [] { peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{"p1"}}}); }, FileWriteOutcome::Kind::accessDenied,
         nullptr, true},
    };
    for (const Row& row : rows) {
        // Cleared in each round because the check below uses contains(); a banner left from an
        // earlier row would satisfy it.
        app.dangerBanners.clear();
        row.arrange();
        const int before = asked("file_update");
        const FileWriteOutcome out = update(row.base(), changed);
        EXPECT_EQ(out.kind, row.kind) << row.name;
        EXPECT_EQ(app.dangerBanners.contains("Failed to update password"), row.banner != nullptr) << row.name;
        EXPECT_EQ(asked("file_update") - before, row.sends ? 1 : 0) << row.name;
        // Lifts the denial of p1 so that it cannot reach a later row. The conflict needs no such
        // reset, as it was ordered for one time and its row sends one update.
        peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray()}});
    }
    EXPECT_EQ(vm->pswds()[0].version, 1) << "a refused update changes nothing local";

    // A read-only share is refused before anything else, even without a change.
    app.dangerBanners.clear();
    const PswdData ro = must("s2");
    // The values are unchanged, which for a writable password would end as updated with "No
    // changes to save". Getting accessDenied instead proves that the permission is checked before
    // the comparison.
    const FileWriteOutcome refused = update(ro, values(ro));
    EXPECT_EQ(refused.kind, FileWriteOutcome::Kind::accessDenied);
    EXPECT_EQ(app.dangerBanners, QStringList{"You no longer have permission to edit this item."});
    EXPECT_FALSE(app.successBanners.contains("No changes to save"));
}

// Covers the gate's verdicts by comparing the edit's base with the server copy. Same version but
// another body stops the save, a newer server version passes, a Safe that has to approve gives
// unverifiable, and a logout gives sessionChanged.
TEST_F(PswdsWriteTest, TheSaveGate)
{
    const PswdData base = must("p1");
    vm->openPswd("p1", false);
    ASSERT_TRUE(driveUntil([&] { return vm->tabData("p1").has_value(); }, 0));

    // The edit started from a body the server does not hold at that version: nothing is sent
    // and the open tab takes the server's copy.
    PswdData stale = base;
    // The version stays at 1 while the body differs from what the server holds at version 1. That
    // pair is what the gate stops; a differing version would let the save through.
    stale.password = QStringLiteral("not what the server holds");
    PswdEditSnapshot v = values(stale);
    v.password = QStringLiteral("typed");
    const int updates = asked("file_update");
    EXPECT_EQ(update(stale, v).kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to update password"));
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 存檔門：本機基底與伺服器同版本 v1 而正文不同，不送出：p1")), 1);
    // The open tab takes the server's copy; it is the copy the tab already shows, so it is
    // applied without a banner.
    driveUntil([] { return false; }, 0, 100);
    EXPECT_EQ(vm->tabData("p1")->password, base.password);
    EXPECT_FALSE(app.infoBanners.contains("'Bank' updated from server"));

    // The server moved on: the gate lets the write go and the server answers the conflict.
    peer().control({{"cmd", "writes_remote"}, {"id", "p1"}, {"body", QJsonObject{{"username", "olive"}, {"password", "x"}, {"note", ""}}},
                    {"push", false}});
    EXPECT_EQ(drive(vm->saveBaseCheck(base), 0), std::optional(SaveBaseVerdict::pass));
    // v was made from stale, but stale differs from base in the password alone and v has
    // overwritten that, so it serves as an edit of base too. The gate passes, the request leaves
    // with version 1 and the server refuses it.
    EXPECT_EQ(update(base, v).kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(asked("file_update"), updates + 1);

    // Without held parameters nothing is read.
    PswdData noKey = base;
    noKey.fileKeyData.clear();
    const int reads = asked("file_req_enc_data");
    EXPECT_EQ(drive(vm->saveBaseCheck(noKey), 0), std::optional(SaveBaseVerdict::pass));
    EXPECT_EQ(asked("file_req_enc_data"), reads);

    // A Safe that must approve: the gate does not wait.
    safeMode("manual");
    // Unverifiable is an answer of its own: drive() ends although the Safe's approval is still
    // open, so a save is not held up by a person who does not respond.
    EXPECT_EQ(drive(vm->saveBaseCheck(base), 0), std::optional(SaveBaseVerdict::unverifiable));

    // The sign-in ends while the gate reads.
    safeMode("reply");
    std::optional<SaveBaseVerdict> verdict;
    // Started without being driven to its end, so that the logout posted on the next line arrives
    // while the check is still running.
    auto keep = nettest::store(vm->saveBaseCheck(base), verdict);
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    ASSERT_TRUE(driveUntil([&] { return verdict.has_value(); }, 0));
    EXPECT_EQ(*verdict, SaveBaseVerdict::sessionChanged);
}

TEST_F(PswdsWriteTest, OneSaveAtATimePerPassword)
{
    PswdData base = must("p1");
    PswdEditSnapshot v = values(base);
    v.password = QStringLiteral("first");

    // Save pressed twice: one write, one answer for both.
    std::optional<FileWriteOutcome> a, b;
    auto ka = nettest::store(vm->updatePswd(base, v.title, v.url, v.username, v.password, v.notes, std::nullopt), a);
    // Called before the first save has been driven to its end, with the same base and values. It
    // joins that save instead of queueing another, hence equal results and one request.
    auto kb = nettest::store(vm->updatePswd(base, v.title, v.url, v.username, v.password, v.notes, std::nullopt), b);
    ASSERT_TRUE(driveUntil([&] { return a && b; }, 0));
    EXPECT_EQ(a->kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(b->kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(a->result, b->result);
    EXPECT_EQ(asked("file_update"), 1);

    // Typed on while the save runs: the later values are written after it, on top of it.
    base.item.version = a->result.version;
    // The base must match what the server now holds, version 2 with "first". Keeping "hunter2" at
    // version 2 would be the same version with another body, which the save gate stops.
    base.password = v.password;
    PswdEditSnapshot later = v;
    later.password = QStringLiteral("second");
    PswdEditSnapshot latest = v;
    latest.password = QStringLiteral("third");
    latest.notes = QStringLiteral("and a note");
    std::optional<FileWriteOutcome> c, d;
    auto kc = nettest::store(vm->updatePswd(base, later.title, later.url, later.username, later.password, later.notes, std::nullopt), c);
    // Both saves name the same base, yet this one waits and is then written on the version the
    // earlier one produced. With the base at version 2, the first gives 3 and this one 4; sent on
    // version 2 it would meet a conflict.
    auto kd = nettest::store(vm->updatePswd(base, latest.title, latest.url, latest.username, latest.password, latest.notes,
                                            std::nullopt),
                             d);
    ASSERT_TRUE(driveUntil([&] { return c && d; }, 0));
    EXPECT_EQ(c->kind, FileWriteOutcome::Kind::updated);
    ASSERT_EQ(d->kind, FileWriteOutcome::Kind::updated) << app.dangerBanners.join(" | ").toStdString();
    EXPECT_EQ(d->result.version, c->result.version + 1);
    // One request for the doubled save plus one for each of the two different saves.
    EXPECT_EQ(asked("file_update"), 3);
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    EXPECT_EQ(writesState("p1").value("body").toObject(),
              (QJsonObject{{"username", "olive"}, {"password", "third"}, {"note", "and a note"}}));
}

// A save waiting behind another save of the same password when the sign-in ends is never sent
// in the next sign-in: it would write the ended sign-in's values on a version it never saw.
TEST_F(PswdsWriteTest, AQueuedSaveNeverCrossesASignIn)
{
    const PswdData base = must("p1");
    PswdEditSnapshot first = values(base);
    // Changing just the title keeps the save gate out of it, since metadata changes need no fresh
    // read of the body.
    first.title = QStringLiteral("Bank one");
    PswdEditSnapshot second = values(base);
    second.title = QStringLiteral("Bank two");
    std::optional<FileWriteOutcome> a, b;
    auto ka = nettest::store(vm->updatePswd(base, first.title, first.url, first.username, first.password, first.notes,
                                            std::nullopt),
                             a);
    auto kb = nettest::store(vm->updatePswd(base, second.title, second.url, second.username, second.password,
                                            second.notes, std::nullopt),
                             b);
    ASSERT_FALSE(a || b) << "the first save travels, the second waits behind it";

    // Logged out and back in to the same Safe while the first save travels.
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    // Signing in again before either save has ended is the point of the test: the queue moves on
    // under a new session, where the second save must be dropped.
    load();
    ASSERT_TRUE(driveUntil([&] { return a && b; }, 0));
    EXPECT_EQ(b->kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(asked("file_update"), 1) << "only the save that left before the sign-in ended";
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 工作階段已變更，不送出排隊中的儲存：p1")), 1);
    // The dropped save reports failed to its caller but shows no banner, so the new session does
    // not see an error from the ended one.
    EXPECT_EQ(bannerCount(app.dangerBanners, QStringLiteral("Failed to update password")), 0);
    EXPECT_EQ(writesState("p1").value("meta").toObject().value("title"), QJsonValue("Bank one"));
}

TEST_F(PswdsWriteTest, ConflictBlocksNeverBecomeTheSecret)
{
    const PswdData base = must("p1");
    const QString blocks = QStringLiteral("<<<<<<< LOCAL\nmine\n=======\ntheirs\n>>>>>>> REMOTE");
    for (const bool inPassword : {true, false}) {
        PswdEditSnapshot v = values(base);
        (inPassword ? v.password : v.username) = blocks;
        app.dangerBanners.clear();
        EXPECT_EQ(update(base, v).kind, FileWriteOutcome::Kind::failed);
        EXPECT_EQ(app.dangerBanners, QStringList{inPassword ? "Resolve the conflict in the password first"
                                                            : "Resolve the conflict in the username first"});
    }
    EXPECT_EQ(asked("file_update"), 0);
    // In the notes the blocks are the user's to keep.
    PswdEditSnapshot v = values(base);
    v.notes = blocks;
    EXPECT_EQ(update(base, v).kind, FileWriteOutcome::Kind::updated);
    EXPECT_TRUE(ThreeWayMerge::hasConflictBlock(blocks));
    // The markers count as a block only in their proper order; the same three lines reversed are
    // ordinary text.
    EXPECT_FALSE(ThreeWayMerge::hasConflictBlock(QStringLiteral(">>>>>>> REMOTE\n=======\n<<<<<<< LOCAL")));
}

TEST_F(PswdsWriteTest, CreatedWithAFreshKeyThatTheSafeCanRelease)
{
    // Two optionals are folded into one here: the outer is empty if the call did not end, the
    // inner if the creation failed. Both come out as nullopt.
    const std::optional<PswdData> created =
        drive(vm->createPswd("Shop", "https://www.shop.example/cart", "sam", "pa55", "pin 1234", {"t9"}), 0).value_or(std::nullopt);
    ASSERT_TRUE(created) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Password created"));
    const QString id = created->item.id;
    EXPECT_EQ(created->item.url, QStringLiteral("shop.example"));
    EXPECT_EQ(created->item.version, 1);
    EXPECT_TRUE(created->item.flags.isEmpty());
    EXPECT_EQ(created->item.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(vm->pswds().first().id, id) << "at the top of the list";
    const QJsonObject sent = peer().requestsFor("file_add").last().toObject().value("params").toObject();
    const QJsonObject record = sent.value("list").toArray().first().toObject();
    EXPECT_EQ(record.value("type"), QJsonValue("password"));
    EXPECT_EQ(record.value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    const QJsonObject state = writesState(id);
    EXPECT_EQ(state.value("meta").toObject(),
              (QJsonObject{{"title", "Shop"}, {"url", "shop.example"}, {"tags", QJsonArray{"t9"}}}));
    EXPECT_EQ(state.value("body").toObject(), (QJsonObject{{"username", "sam"}, {"password", "pa55"}, {"note", "pin 1234"}}));

    // Every cache forgotten: the Safe releases the key it was given, and the body opens.
    DecCache::shared().clearAll();
    // Both caches have to go before load(). With either one left, open() could succeed from local
    // data and say nothing about the key the Safe holds.
    cache->clearAll();
    load();
    const std::optional<PswdData> reopened = open(id);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->password, QStringLiteral("pa55"));
    EXPECT_EQ(reopened->item.title, QStringLiteral("Shop"));
    EXPECT_EQ(reopened->item.tags, QStringList{"t9"});
}

TEST_F(PswdsWriteTest, ACreationWithoutItsNewIdIsNoSuccess)
{
    // The reply says ok but lists no added record, so there is no id to put in the list. The view
    // model treats this as a failure and fetches the list once more.
    peer().queue("file_add", {{"sealed", QJsonObject{{"ok", true}, {"file_metas_added", QJsonArray()}}}});
    const int lists = asked("file_list");
    EXPECT_FALSE(drive(vm->createPswd("Shop", "", "sam", "pw", "", {}), 0).value_or(std::nullopt));
    EXPECT_FALSE(app.successBanners.contains("Password created"));
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to create password"));
    // The log names the reply's keys, in sorted order, without their values.
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 無法從回應取得新檔案資訊，回應鍵：file_metas_added,ok")), 1);
    EXPECT_EQ(asked("file_list"), lists + 1) << "the list shows what the server holds";

    peer().queue("file_add", {{"status", 404}, {"text", "gone"}});
    EXPECT_FALSE(drive(vm->createPswd("Shop", "", "sam", "pw", "", {}), 0).value_or(std::nullopt));
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to create password"));
}

TEST_F(PswdsWriteTest, DeleteAndLeaveAShare)
{
    vm->openPswd("p1", false);
    ASSERT_TRUE(driveUntil([&] { return vm->tabData("p1").has_value(); }, 0));
    settleCache();
    // Makes sure the entry exists first; without this, its absence after the deletion would prove
    // nothing.
    ASSERT_TRUE(cache->store().entry("p1"));

    EXPECT_EQ(drive(vm->deletePswd("p1"), 0), std::optional(true));
    EXPECT_EQ(peer().requestsFor("file_delete").last().toObject().value("params").toObject(),
              (QJsonObject{{"del_type", "soft"}, {"ids", QJsonArray{"p1"}}}));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Password deleted"));
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"s1", "s2"}));
    settleCache();
    EXPECT_FALSE(cache->store().entry("p1"));
    EXPECT_TRUE(DecCache::shared().fileKey("p1")) << "the key cache is left alone";

    EXPECT_EQ(drive(vm->exitShare("s1"), 0), std::optional(true));
    // Leaving a share uses the same request as deleting, but with "permanent" where a deletion
    // sends "soft".
    EXPECT_EQ(peer().requestsFor("file_delete").last().toObject().value("params").toObject().value("del_type"),
              QJsonValue("permanent"));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Left shared password"));
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"s2"}));

    // Failures change nothing.
    peer().queue("file_delete", {{"status", 404}, {"text", "gone"}}, 2);
    // Two failing replies were queued, one for this deletion and one for the leave below. Both
    // must leave s2 in the list.
    EXPECT_EQ(drive(vm->deletePswd("s2"), 0), std::optional(false));
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to delete password"));
    EXPECT_EQ(drive(vm->exitShare("s2"), 0), std::optional(false));
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to exit share"));
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"s2"}));
}

// Derives straight from PswdsFixture because PswdsWriteTest unlocks in its SetUp(), which would be
// too early: the missing Account Key has to be arranged before the unlock.
class PswdsWriteWithoutAccountKey : public PswdsFixture {};

TEST_F(PswdsWriteWithoutAccountKey, MetadataThatCannotBeSealedIsNeverSent)
{
    pair(false);
    // The Safe has not handed this device its Account Key yet.
    peer().queue("app_req_account_key", {{"sealed", QJsonObject{{"_res", "ok"}}}}, -1);
    unlockForReal();
    QJsonObject legacy = pswdSpec("p1", "Bank", "bank.example", "olive", "pw", "");
    legacy.insert("form", "legacy");
    serve({legacy});
    safeMode("reply");
    const PswdData base = must("p1");
    const QString refusal = QStringLiteral("Item details could not be encrypted. Nothing was saved.");

    EXPECT_FALSE(drive(vm->createPswd("Shop", "", "sam", "pw", "", {}), 0).value_or(std::nullopt));
    EXPECT_EQ(app.dangerBanners.last(), refusal);
    EXPECT_EQ(asked("file_add"), 0);

    PswdEditSnapshot v = PswdEditSnapshot::of(base);
    v.title = QStringLiteral("Renamed");
    // Title and password change together, so the body alone could still be sent. The whole save
    // must be refused, or the server would hold half of the edit.
    v.password = QStringLiteral("changed too");
    const auto out = drive(vm->updatePswd(base, v.title, v.url, v.username, v.password, v.notes, std::nullopt), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(app.dangerBanners.last(), refusal);
    EXPECT_EQ(asked("file_update"), 0) << "not even the body goes without its metadata";

    // A password shared with the user whose file key is not held cannot seal its shared copy.
    PswdData shared = base;
    shared.item.shareId = QStringLiteral("share-9");
    shared.fileKeyData.clear();
    // Everything but the title equals the base, so the refusal comes from the metadata alone.
    const auto sharedOut = drive(vm->updatePswd(shared, "Renamed", v.url, v.username, base.password, v.notes, std::nullopt), 0);
    ASSERT_TRUE(sharedOut);
    EXPECT_EQ(sharedOut->kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(app.dangerBanners.last(), refusal);
    EXPECT_EQ(asked("file_update"), 0);
}

}  // namespace pswdstest
