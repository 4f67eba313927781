// The automatic merge after a save met a newer server version, against the stand-in: the server
// copy is read again, its trust and revision chain are checked, title and body are merged three
// ways and the clean merge is saved once; conflicts keep the draft, broken chains enter
// recovery, and an ended sign-in or edit leaves nothing behind.

#include "NotesCoreFixture.h"

#include "Records/TrustGate.h"
#include "Revisions/LineDiff.h"

namespace notestest {
namespace {

// Unmet preconditions, an unreadable server copy and a real conflict all end with this text; the
// log line tells them apart.
const QString kConflictBanner = QStringLiteral("Version conflict: please refresh and try again");
// A failed trust check has its own text, so a test can tell it from a conflict by the banner
// alone.
const QString kTrustBanner =
    QStringLiteral("This note's server data could not be verified, so your draft was kept and not merged");

class NotesCoreMergeTest : public NotesCoreFixture {
protected:
    // Note n1 at version 1 opened for editing with its real keys; another device then writes
    // `remote` as versions 2 and up, each with its diff.
    NoteData editThenRemote(const QString& title, const QString& body, const QList<QJsonObject>& remote,
                            const char* form = "ak")
    {
        QJsonObject spec = noteSpec(id, title, body, 1);
        spec.insert("form", form);
        put({spec});
        // The base needs the released key parameters, because a merge without a usable data nonce
        // stops at its preconditions.
        const PlainMap params = heldParamsOf(id);
        NoteData base{item(id, title, 1), body, params};
        vm->beginEditing(base);
        // Holds the body of the version before, so every diff starts from its direct predecessor.
        // With "one two", "one TWO" and "ONE TWO" as lines, the second diff runs from "one TWO"
        // and not from the base.
        QString last = body;
        for (QJsonObject w : remote) {
            // A change without a body, such as a new title, keeps the previous text and sends no
            // diff.
            const QString next = w.contains("body") ? w.value("body").toString() : last;
            if (w.contains("body")) {
                w.insert("diff", LineDiff::makePatch(last, next).value_or(QString()));
                w.insert("body", QJsonObject{{"note", next}});
            }
            remoteWrite(id, w);
            last = next;
        }
        EXPECT_TRUE(load().ok);
        // Set after the load, so that this is the verdict on record when the merge starts,
        // whatever the load itself entered.
        TrustGate::shared().registry.insert(id, MetadataTrust::verified);
        return base;
    }
    // Two optionals are folded into one: the outer says whether the merge ended in time, the inner
    // whether it saved. A timeout also returns nullopt, but has by then failed the test.
    std::optional<FileUpdateResult> merge(const NoteData& local, const QString& title, const QString& content,
                                          std::optional<QStringList> tags = std::nullopt)
    {
        const auto r = drive(vm->autoMergeVersionConflict(id, local, title, content, tags), 2'000);
        EXPECT_TRUE(r.has_value()) << "the merge did not end";
        return r.value_or(std::nullopt);
    }
    // Tests read this after their set-up and compare it again after the merge, so only the
    // difference matters.
    int writesOf(const QString& of) { return writesState(of).value("writes").toInt(); }

    // Tests with several cases give each one its own id, so the revisions and write counts of one
    // case do not mix with those of the next.
    QString id = QStringLiteral("n1");  // the note the helpers work on
};

}  // namespace

TEST_F(NotesCoreMergeTest, PreconditionsShareOneMessage)
{
    const PlainMap keys{{"fk", QByteArray(32, 'k')}, {"nd", QByteArray(24, 'n')}};
    NoteData sheet = NoteData{item("n1"), "{}", keys};
    sheet.item.subtype = QStringLiteral("sheet");
    struct Case {
        const char* name;
        NoteData local;
        bool editing;
        bool signedIn;
    };
    // Each row breaks exactly one precondition and meets the others, so a refusal can be traced to
    // it. The sheet, for example, has keys, a base and a sign-in.
    const Case cases[] = {
        {"no editing base", NoteData{item("n1"), "body", keys}, false, true},
        {"a spreadsheet", sheet, true, true},
        {"no data nonce", NoteData{item("n1"), "body", PlainMap{{"fk", QByteArray(32, 'k')}}}, true, true},
        {"a nonce that is text", NoteData{item("n1"), "body", PlainMap{{"fk", QByteArray(32, 'k')}, {"nd", "text"}}}, true, true},
        {"signed out", NoteData{item("n1"), "body", keys}, true, false},
    };
    const int lists = asked("file_list");
    for (const Case& c : cases) {
        app.dangerBanners.clear();
        logs.clear();
        if (c.editing) vm->beginEditing(c.local);
        // Set after beginEditing, so the signed-out case still has its editing base and fails for
        // the sign-in alone.
        app.session.isAuthenticated = c.signedIn;
        EXPECT_FALSE(merge(c.local, "T", "draft")) << c.name;
        EXPECT_EQ(lines(QStringLiteral("[NotesVM] 合併前提不足（缺 editingBase／fileKey，或為表格／未登入）")), 1) << c.name;
        EXPECT_EQ(app.dangerBanners, QStringList{kConflictBanner}) << c.name;
        app.session.isAuthenticated = true;
        // Without this the base for n1 would remain and carry over into the next case.
        vm->endEditing("n1");
    }
    EXPECT_EQ(asked("file_list"), lists) << "nothing is asked of the server";
}

TEST_F(NotesCoreMergeTest, AServerCopyThatCannotBeReadEndsTheMerge)
{
    QJsonObject forged = noteSpec("f1", "Forged");
    forged.insert("form", "forged");
    put({forged});
    const PlainMap keys{{"fk", QByteArray(32, 'k')}, {"nd", QByteArray(24, 'n')}};
    // One id is not listed at all and the other is listed but cannot be read; both must end in the
    // same way. The loop variable hides the fixture's id, so the merge is called directly and not
    // through the helper.
    for (const char* id : {"gone", "f1"}) {
        const NoteData local{item(id), "body", keys};
        vm->beginEditing(local);
        app.dangerBanners.clear();
        logs.clear();
        const auto r = drive(vm->autoMergeVersionConflict(id, local, "T", "draft", std::nullopt), 0);
        ASSERT_TRUE(r.has_value());
        EXPECT_FALSE(*r) << id;
        EXPECT_EQ(lines(QStringLiteral("[NotesVM] 權威清單項無效：") + id), 1) << id;
        EXPECT_EQ(app.dangerBanners, QStringList{kConflictBanner}) << id;
    }
    // The merge ends at the list step, before any revision rows are asked for.
    EXPECT_EQ(asked("file_revisions"), 0);
}

// Logout, or the end of the edit, while the server copy is being read: nothing of that merge
// reaches what comes after.
TEST_F(NotesCoreMergeTest, AnEndedSignInOrEditWhileReadingLeavesNothing)
{
    // The late answer holds these valid rows, so a missing result can be explained only by the
    // ended sign-in or edit.
    const QJsonArray rows = put({noteSpec("n1", "Plan")});
    const PlainMap keys = heldParamsOf("n1");
    TrustGate::shared().registry.insert("n1", MetadataTrust::verified);
    const NoteData local{item("n1", "Plan"), "body", keys};
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    // In the last case the same note is open again under a new sign-in. Finding a base for n1 is
    // then not enough; the old merge has to notice that it belongs to the earlier session.
    const Case cases[] = {
        {"logout", [&] { logout(); }},
        {"the edit ends", [&] { vm->endEditing("n1"); }},
        {"logout and sign-in again", [&] {
             logout();
             signIn();
             vm->beginEditing(local);
         }},
    };
    for (const Case& c : cases) {
        signIn();
        ASSERT_TRUE(load().ok);
        vm->beginEditing(local);
        app.dangerBanners.clear();
        peer().queue("file_list", {{"sealed", QJsonObject{{"list", rows}}}, {"delay_ms", 300}});
        std::optional<std::optional<FileUpdateResult>> r;
        auto keep = nettest::store(vm->autoMergeVersionConflict("n1", local, "T", "draft", std::nullopt), r);
        ASSERT_TRUE(driveUntil([&] { return api->requestLock().isLocked(); }, 0)) << c.name;
        c.end();
        // Copied after the end, since the cases differ here: the reopened edit has a base for n1,
        // the others have none. The late answer must neither add nor remove one.
        const QHash<QString, NoteData> base = vm->editingBase();
        ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 2'000)) << c.name;
        EXPECT_FALSE(*r) << c.name;
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << c.name;
        EXPECT_TRUE(vm->chainRecovery().isEmpty()) << c.name;
        EXPECT_EQ(vm->editingBase().keys(), base.keys()) << c.name;
        vm->endEditing("n1");
    }
    // Counted over all the cases: none got past reading the list.
    EXPECT_EQ(asked("file_revisions"), 0);
}

TEST_F(NotesCoreMergeTest, ACleanMergeIsSavedOnceOnTopOfTheServerVersion)
{
    ASSERT_TRUE(load().ok);
    // The server changed the first line and the title stayed; the draft changed the last line.
    const NoteData base = editThenRemote("Plan", "one\ntwo\nthree", {{{"body", "ONE\ntwo\nthree"}}});
    const int writes = writesOf("n1");
    logs.clear();
    const auto r = merge(base, "Plan", "one\ntwo\nTHREE", QStringList{"t9"});
    ASSERT_TRUE(r) << logText().toStdString();
    EXPECT_EQ(r->version, 3);
    ASSERT_TRUE(r->merged);
    EXPECT_EQ(r->merged->title, QStringLiteral("Plan"));
    EXPECT_EQ(r->merged->content, QStringLiteral("ONE\ntwo\nTHREE"));
    EXPECT_EQ(r->merged->tags, QStringList{"t9"});
    EXPECT_EQ(writesOf("n1"), writes + 1) << "exactly one save";
    const QJsonObject stored = writesState("n1");
    EXPECT_EQ(stored.value("body").toObject().value("note").toString(), QStringLiteral("ONE\ntwo\nTHREE"));
    EXPECT_EQ(stored.value("row").toObject().value("ver").toInteger(), 3);
    EXPECT_EQ(app.warningBanners, QStringList{"Auto-merged with server changes"});
    // The next save has to build on version 3; a base left at 1 would meet a version conflict
    // again.
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 3) << "the base moves to the saved version";
    EXPECT_EQ(vm->editingBase().value("n1").content, QStringLiteral("ONE\ntwo\nTHREE"));
    // The registry was set to verified during set-up, yet the base made from the merge does not
    // take that verdict over.
    EXPECT_EQ(vm->editingBase().value("n1").item.metadataTrust, MetadataTrust::unverified);
    // The v2 is the server version merged onto, not the version 3 that the save produced.
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 自動合併成功，改用伺服器版本 v2 重試")), 1);
}

TEST_F(NotesCoreMergeTest, AConflictingMergeKeepsTheDraftAndSavesNothing)
{
    ASSERT_TRUE(load().ok);
    struct Case {
        const char* name;
        QString serverTitle, serverBody, draftTitle, draftBody;
        const char* line;
    };
    // Each case conflicts in one field only. In the second the server changed the last line and
    // the draft body equals the base, so the bodies merge and just the titles, both different from
    // "Plan", collide.
    const Case cases[] = {
        {"both bodies changed the same line", "Plan", "one\nSERVER\nthree", "Plan", "one\nDRAFT\nthree",
         "[NotesVM] 內容發生合併衝突"},
        {"both titles changed", "Server plan", "one\ntwo\nTHREE", "Draft plan", "one\ntwo\nthree",
         "[NotesVM] 標題發生合併衝突"},
    };
    for (const Case& c : cases) {
        // Both names begin with "both", so the index has to make the ids differ: both0 and both1.
        id = QString::fromLatin1(c.name).left(4).trimmed() + QString::number(&c - cases);
        const NoteData base =
            editThenRemote("Plan", "one\ntwo\nthree", {{{"title", c.serverTitle}, {"body", c.serverBody}}});
        const int writes = writesOf(id);
        app.dangerBanners.clear();
        logs.clear();
        EXPECT_FALSE(merge(base, c.draftTitle, c.draftBody)) << c.name;
        EXPECT_EQ(lines(QString::fromUtf8(c.line)), 1) << c.name;
        EXPECT_EQ(app.dangerBanners, QStringList{kConflictBanner}) << c.name;
        EXPECT_EQ(writesOf(id), writes) << c.name << ": nothing is saved";
        EXPECT_FALSE(vm->pendingMergeConflict()) << c.name << ": the user is asked to refresh instead";
        // The kept draft was written against version 1, so its base must stay there.
        EXPECT_EQ(vm->editingBase().value(id).item.version, 1) << c.name;
        EXPECT_TRUE(vm->chainRecovery().isEmpty()) << c.name;
    }
}

TEST_F(NotesCoreMergeTest, AChainThatCannotBeProvedEntersRecovery)
{
    ASSERT_TRUE(load().ok);
    struct Case {
        const char* name;
        QJsonObject tamper;
        const char* reason;
        int retries;  // re-reads of the server copy
    };
    const Case cases[] = {
        {"a diff that does not open", {{"corrupt", QJsonArray{1}}}, "decryptFailed", 0},
        {"a row left out", {{"drop", QJsonArray{2}}}, "clientChainIncomplete", 1},
        {"the server says the chain is broken", {{"chain_ok", false}}, "serverChainBroken", 0},
    };
    for (const Case& c : cases) {
        id = QStringLiteral("r%1").arg(&c - cases);
        // Two remote writes take the server to version 3, so the chain from base 1 has more than
        // one step that can break.
        const NoteData base = editThenRemote("Plan", "one\ntwo", {{{"body", "one\nTWO"}}, {{"body", "ONE\nTWO"}}});
        QJsonObject tamper = c.tamper;
        tamper.insert("cmd", "writes_chain");
        tamper.insert("id", id);
        // The tampering comes after the writes, because it acts on the chain they created under
        // this id.
        peer().control(tamper);
        const int writes = writesOf(id);
        app.dangerBanners.clear();
        logs.clear();
        EXPECT_FALSE(merge(base, "Plan", "one\ntwo\nthree")) << c.name;
        ASSERT_TRUE(vm->chainRecovery().contains(id)) << c.name << logText().toStdString();
        const NoteChainRecoveryState entry = vm->chainRecovery().value(id);
        // The entry holds the newest server copy, text and version, and not the draft.
        EXPECT_EQ(entry.remote.content, QStringLiteral("ONE\nTWO")) << c.name;
        EXPECT_EQ(entry.remote.item.version, 3) << c.name;
        EXPECT_FALSE(entry.discardArmed || entry.isBusy) << c.name;
        EXPECT_EQ(lines(QStringLiteral("[NotesVM] 伺服器歷史無法證明完整，進入恢復流程：") + id + QStringLiteral("，原因=")
                        + QString::fromLatin1(c.reason)),
                  1)
            << c.name;
        // Only the gap found by the client leads to one more read before recovery starts; a diff
        // that does not open, or the server's own verdict, leads there at once.
        EXPECT_EQ(logs.lines().filter("[NotesVM] 鏈檢查未通過（").size(), c.retries) << c.name;
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << c.name << ": the editor shows its own recovery banner";
        EXPECT_EQ(writesOf(id), writes) << c.name;
    }
}

TEST_F(NotesCoreMergeTest, AServerCopyThatFailsTheTrustTestIsNotMerged)
{
    // Plain metadata carries no verified verdict (listed from the first list on, so the trust
    // state never saw it verified).
    QJsonObject legacy = noteSpec("n1", "Plan", "one\ntwo", 1);
    legacy.insert("form", "legacy");
    put({legacy});
    ASSERT_TRUE(load().ok);
    const NoteData base = editThenRemote("Plan", "one\ntwo", {{{"body", "ONE\ntwo"}}}, "legacy");
    const int writes = writesOf("n1");
    const int revisions = asked("file_revisions");
    logs.clear();
    EXPECT_FALSE(merge(base, "Plan", "one\nTWO"));
    EXPECT_EQ(app.dangerBanners, QStringList{kTrustBanner}) << logText().toStdString();
    // The helper set the registry to verified, but the snapshot of the server copy says
    // unverified, and that alone is enough to refuse the merge.
    EXPECT_EQ(logs.lines().filter("[NotesVM] C5：合併前信任檢查未通過（快照=unverified").size(), 1);
    EXPECT_EQ(writesOf("n1"), writes);
    // Trust is tested before the chain, so no revision rows are requested for a copy that fails.
    EXPECT_EQ(asked("file_revisions"), revisions);
    EXPECT_EQ(vm->editingBase().value("n1").item.version, 1);
}

// Logout, or the end of the edit, while the revision rows are read or while the merge is saved.
TEST_F(NotesCoreMergeTest, AnEndedSignInOrEditWhileTheChainOrTheSaveTravels)
{
    ASSERT_TRUE(load().ok);
    struct Case {
        const char* name;
        const char* action;     // the request that is on its way
        QJsonObject answer;     // its answer, late
        bool logout;            // else the edit ends
        bool serverHoldsMerge;  // the save was answered
    };
    // Only the last case counts as held: the sign-in goes on, so the finished save is still
    // reported to the user. After a logout the same answer must pass in silence.
    const Case cases[] = {
        {"logout while the revision rows travel", "file_revisions", {{"list", QJsonArray()}, {"chain_ok", true}}, true, false},
        {"the edit ends while the revision rows travel", "file_revisions", {{"list", QJsonArray()}, {"chain_ok", true}},
         false, false},
        {"logout while the merge is saved", "file_update", {{"id", "x"}, {"ver", 3}, {"ts_m", 1'700'000'100}}, true, false},
        {"the edit ends while the merge is saved", "file_update", {{"id", "x"}, {"ver", 3}, {"ts_m", 1'700'000'100}},
         false, true},
    };
    for (const Case& c : cases) {
        signIn();
        id = QStringLiteral("e%1").arg(&c - cases);
        const NoteData base = editThenRemote("Plan", "one\ntwo\nthree", {{{"body", "ONE\ntwo\nthree"}}});
        QJsonObject answer = c.answer;
        // The "x" in the table is a placeholder, because the id of the note is known only inside
        // the loop.
        if (answer.contains("id")) answer.insert("id", id);
        peer().queue(QString::fromLatin1(c.action), {{"sealed", answer}, {"delay_ms", 300}});
        app.dangerBanners.clear();
        app.warningBanners.clear();
        logs.clear();
        const int before = asked(QString::fromLatin1(c.action));
        std::optional<std::optional<FileUpdateResult>> r;
        auto keep = nettest::store(vm->autoMergeVersionConflict(id, base, "Plan", "one\ntwo\nTHREE", std::nullopt), r);
        // Waiting for the request lock would not do here: the merge reads the list first, so the
        // lock could belong to that request. The rising count shows that the wanted action itself
        // has gone out.
        ASSERT_TRUE(driveUntil([&] { return asked(QString::fromLatin1(c.action)) > before; }, 0)) << c.name;
        if (c.logout) {
            logout();
        } else {
            vm->endEditing(id);
        }
        ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 2'000)) << c.name;
        // Even a save that the server answered gives no result here, since there is no edit left
        // to move onto it.
        EXPECT_FALSE(*r) << c.name;
        EXPECT_FALSE(vm->editingBase().contains(id)) << c.name << ": no base comes back";
        EXPECT_TRUE(vm->chainRecovery().isEmpty()) << c.name;
        EXPECT_TRUE(app.dangerBanners.isEmpty()) << c.name << ": " << app.dangerBanners.join(", ").toStdString();
        EXPECT_EQ(app.warningBanners, c.serverHoldsMerge ? QStringList{"Auto-merged with server changes"} : QStringList{})
            << c.name;
        // The line appears only where a save was answered for an edit that had ended; the other
        // cases stop without it.
        EXPECT_EQ(lines(QStringLiteral("[NotesVM] 合併已落庫，但編輯期已結束，不更新編輯基準：") + id), c.serverHoldsMerge ? 1 : 0)
            << c.name;
    }
}

}  // namespace notestest
