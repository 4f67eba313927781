// Writes against the stand-in's record store: creating (the record as the Safe reads it back),
// saving with the save gate and the version the server answers, what each change sends, exact
// text deciding what is written, version conflicts, the trust rule, deleting and leaving a share;
// details that cannot be sealed are never sent; a save racing a list load; a sign-in that ends
// while a write travels.

#include "NoteOpsFixture.h"

#include "Revisions/LineDiff.h"

namespace noteopstest {
namespace {

class NoteOpsWriteTest : public NoteOpsFixture {
protected:
    void SetUp() override
    {
        NoteOpsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlockForReal();
        QJsonObject shared = noteRecord("s1", "Team", "team body");
        shared.insert("form", "shared");
        shared.insert("share_perm", "rw");
        serve({noteRecord("n1", "Plan", "line 1\nline 2", {"t1"}), shared});
        safeMode("reply");
    }
    static QJsonObject updateParams() { return lastRequest("file_update").value("params").toObject(); }
};

}  // namespace

TEST_F(NoteOpsWriteTest, CreatingWritesASealedRecordTheSafeCanOpen)
{
    const std::optional<NoteData> created =
        drive(vm->createNote("Budget", "{\"tabs\":[]}", QStringLiteral("sheet"), {"t1", "t2"}), 0).value_or(std::nullopt);
    ASSERT_TRUE(created) << dump();
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Note created"));
    const QJsonObject sent = lastRequest("file_add");
    const QJsonObject record = sent.value("params").toObject().value("list").toArray().first().toObject();
    EXPECT_EQ(record.value("type"), QJsonValue("note"));
    EXPECT_EQ(record.value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    EXPECT_EQ(record.value("data_enc__"), QJsonValue(0));
    EXPECT_EQ(sent.value("raw").toArray().size(), 1);

    // The stand-in opened the details with the Account Key and the body with the key the Safe
    // unwrapped from the record.
    const QString id = created->item.id;
    const QJsonObject state = writesState(id);
    EXPECT_EQ(state.value("meta").toObject(), (QJsonObject{{"title", "Budget"}, {"subType", "sheet"}, {"tags", QJsonArray{"t1", "t2"}}}));
    EXPECT_EQ(state.value("body").toObject(), (QJsonObject{{"note", "{\"tabs\":[]}"}}));

    EXPECT_EQ(vm->notes().first().id, id) << "the new note leads the list at once";
    EXPECT_EQ(created->item.version, 1);
    EXPECT_EQ(created->item.subtype, std::optional<QString>("sheet"));
    EXPECT_EQ(created->item.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(DecCache::shared().fileKey(id), std::optional<PlainMap>(created->fileKeyData));
    settleCache();
    ASSERT_TRUE(cache->store().entry(id));
    EXPECT_EQ(cache->store().entry(id)->n, QStringLiteral("{\"tabs\":[]}"));

    // A Markdown note without tags writes the title alone; it opens through the release.
    DecCache::shared().clearAll();
    const std::optional<NoteData> plain = drive(vm->createNote("Solo", "text", std::nullopt, {}), 0).value_or(std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(writesState(plain->item.id).value("meta").toObject(), (QJsonObject{{"title", "Solo"}}));
}

TEST_F(NoteOpsWriteTest, ASaveSendsTheBodyWithItsDiffAndTakesTheNewVersion)
{
    const NoteData base = must("n1");
    const int reads = asked("file_req_enc_data");
    const FileWriteOutcome out = update(base, "Plan", "line 1\nline two");
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(out.result.version, 2);
    EXPECT_GT(out.result.updatedAt, 0);
    EXPECT_EQ(asked("file_req_enc_data"), reads + 1) << "the save gate re-read the server copy";
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Note updated"));

    const QJsonObject params = updateParams();
    EXPECT_EQ(params.value("id"), QJsonValue("n1"));
    EXPECT_EQ(params.value("ver"), QJsonValue("1")) << "the version travels as decimal text";
    EXPECT_EQ(params.value("data_enc__"), QJsonValue(0));
    EXPECT_EQ(params.value("flags").toArray(), QJsonArray{"encv2"});
    EXPECT_FALSE(params.contains("data_plain") || params.contains("share_data_plain"));
    const QJsonObject state = writesState("n1");
    EXPECT_EQ(state.value("body").toObject(), (QJsonObject{{"note", "line 1\nline two"}}));
    EXPECT_EQ(state.value("revisions").toArray().last().toObject().value("diff").toString(),
              *LineDiff::makePatch("line 1\nline 2", "line 1\nline two"));

    const NoteItem listed = vm->notes().first();
    EXPECT_EQ(listed.version, 2);
    EXPECT_EQ(listed.metadataTrust, MetadataTrust::unverified);
    EXPECT_EQ(listed.tags, QStringList{"t1"});
    settleCache();
    EXPECT_EQ(cache->store().entry("n1")->v, 2);

    // The next save builds on the saved version; a title change alone needs no gate and sends
    // the sealed details with the record's flags.
    NoteData saved = base;
    saved.item.version = out.result.version;
    saved.content = QStringLiteral("line 1\nline two");
    const int readsBefore = asked("file_req_enc_data");
    ASSERT_EQ(update(saved, "Plan B", saved.content).kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(asked("file_req_enc_data"), readsBefore);
    const QJsonObject meta = updateParams();
    EXPECT_EQ(meta.value("ver"), QJsonValue("2"));
    EXPECT_EQ(meta.value("flags").toArray(), (QJsonArray{"ak", "encv2"}));
    EXPECT_FALSE(meta.contains("data_enc__") || meta.contains("data_enc_diff"));
    EXPECT_EQ(writesState("n1").value("meta").toObject(), (QJsonObject{{"title", "Plan B"}, {"tags", QJsonArray{"t1"}}}));
    EXPECT_EQ(vm->notes().first().version, 3);

    // Nothing changed: nothing is sent.
    saved.item.version = 3;
    saved.item.title = QStringLiteral("Plan B");
    const int updates = asked("file_update");
    const FileWriteOutcome same = update(saved, "Plan B", saved.content);
    ASSERT_EQ(same.kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(same.result.version, 3);
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("No changes to save"));
}

TEST_F(NoteOpsWriteTest, ExactTextDecidesWhatIsWritten)
{
    // The base holds a precomposed letter; the editor hands back the decomposed spelling.
    peer().control({{"cmd", "writes_remote"}, {"id", "n1"}, {"title", QString::fromUtf8("Caf\u00e9")},
                    {"body", QJsonObject{{"note", QString::fromUtf8("caf\u00e9")}}}, {"push", false}});
    load();
    const NoteData base = must("n1");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    ASSERT_EQ(update(base, base.item.title, decomposed).kind, FileWriteOutcome::Kind::updated) << dump();
    EXPECT_EQ(writesState("n1").value("body").toObject().value("note").toString(), decomposed)
        << "a change of normalisation alone is still a change";
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Note updated"));

    NoteData next = base;
    next.item.version = 3;
    next.content = decomposed;
    ASSERT_EQ(update(next, QString::fromUtf8("Cafe\u0301"), decomposed).kind, FileWriteOutcome::Kind::updated);
    EXPECT_TRUE(updateParams().contains("data_plain"));
    EXPECT_EQ(writesState("n1").value("meta").toObject().value("title").toString(), QString::fromUtf8("Cafe\u0301"));
}

TEST_F(NoteOpsWriteTest, RefusedAndFailedWrites)
{
    const NoteData base = must("n1");
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::function<NoteData()> base;
        FileWriteOutcome::Kind kind;
        const char* banner;
    };
    const auto asIs = [&] { return base; };
    const std::vector<Row> rows = {
        {"a newer server version", [] { peer().control({{"cmd", "writes_conflict"}, {"id", "n1"}}); }, asIs,
         FileWriteOutcome::Kind::failed, "Version conflict: please refresh and try again"},
        {"the server refuses the write", [] { peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{"n1"}}}); }, asIs,
         FileWriteOutcome::Kind::accessDenied, nullptr},
        {"a quarantined note", [] { TrustGate::shared().registry.insert("n1", MetadataTrust::quarantined); }, asIs,
         FileWriteOutcome::Kind::failed, "Failed to update note"},
        {"a placeholder of an undecryptable note", [] {},
         [&] {
             NoteData d = base;
             d.item.isDecFailed = true;
             return d;
         },
         FileWriteOutcome::Kind::failed, nullptr},
        {"a base without its key", [] {},
         [&] {
             NoteData d = base;
             d.fileKeyData.clear();
             return d;
         },
         FileWriteOutcome::Kind::failed, "Failed to update note"},
    };
    for (const Row& row : rows) {
        app.dangerBanners.clear();
        const int updates = asked("file_update");
        row.arrange();
        const FileWriteOutcome out = update(row.base(), "Plan", "changed body");
        EXPECT_EQ(out.kind, row.kind) << row.name;
        // The request path may show its own banner for a server refusal first.
        if (row.banner) EXPECT_EQ(app.dangerBanners.value(app.dangerBanners.size() - 1), QString::fromLatin1(row.banner)) << row.name;
        else EXPECT_FALSE(app.dangerBanners.contains(QStringLiteral("Failed to update note")))
            << row.name << ": " << app.dangerBanners.join(" | ").toStdString();
        EXPECT_EQ(writesState("n1").value("body").toObject().value("note"), QJsonValue("line 1\nline 2")) << row.name;
        const bool sends = QByteArray(row.name).startsWith("a newer") || QByteArray(row.name).startsWith("the server");
        EXPECT_EQ(asked("file_update"), updates + (sends ? 1 : 0)) << row.name;
        peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{}}});
        TrustGate::shared().registry.remove("n1");
    }

    // The merge write is refused for a note without a verified verdict; the plain save of the
    // same note goes out.
    TrustGate::shared().registry.insert("n1", MetadataTrust::unverified);
    const auto merged = drive(vm->writeNoteUpdate(base, "Plan", "merged body", std::nullopt, true), 0);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->kind, NotesVM::NoteUpdateResult::Kind::failure);
    EXPECT_EQ(update(base, "Plan", "plain body").kind, FileWriteOutcome::Kind::updated);
}

TEST_F(NoteOpsWriteTest, TheSaveGateRefusesABaseTheServerDoesNotHold)
{
    vm->openNote("n1", false);
    ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask("n1"); }, 0));
    // The local base claims the server's version but differs by a trailing line feed.
    NoteData base = *vm->tabNoteData("n1");
    base.content += u'\n';
    vm->updateTabData("n1", base);
    const int updates = asked("file_update");
    EXPECT_EQ(update(base, "Plan", "line 1\nline 2\nmore").kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to update note"));
    EXPECT_EQ(asked("file_update"), updates);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 存檔門：本機基底與伺服器同版本 v1 而正文不同，不送出：n1")), 1);
    // The open tab takes what the server really holds.
    ASSERT_TRUE(driveUntil([&] { return vm->tabNoteData("n1")->content == QStringLiteral("line 1\nline 2"); }, 0)) << dump();

    // A spreadsheet being edited is never replaced under its editor: the user is told instead.
    put({QJsonObject{{"id", "sh"}, {"form", "ak"}, {"title", "Sheet"}, {"type", "note"}, {"subtype", "sheet"},
                     {"tags", QJsonArray{}}, {"body", QJsonObject{{"note", "{}"}}}}});
    load();
    NoteData sheetBase = must("sh");
    ASSERT_TRUE(sheetBase.item.isSheet());
    vm->lists().setTabs(PaneId::right, {DetailTabType::editNote(sheetBase)});
    vm->beginEditing(sheetBase);
    sheetBase.content = QStringLiteral("{ }");
    app.dangerBanners.clear();
    EXPECT_EQ(update(sheetBase, "Sheet", "{\"tabs\":[]}").kind, FileWriteOutcome::Kind::failed);
    ASSERT_TRUE(driveUntil([&] { return app.dangerBanners.size() == 2; }, 0)) << dump();
    EXPECT_EQ(app.dangerBanners, (QStringList{"Failed to update note", "Version conflict: please refresh and try again"}));
    EXPECT_EQ(vm->splitTabs()[0].noteData()->content, QStringLiteral("{}"));
    EXPECT_EQ(vm->editingBase().value("sh").content, QStringLiteral("{}"));

    // Logged out while the gate reads: nothing is sent and no tab changes.
    NoteData stale = *vm->tabNoteData("n1");
    stale.content = QStringLiteral("other");
    std::optional<SaveBaseVerdict> verdict;
    auto keep = nettest::store(vm->saveBaseCheck(stale), verdict);
    logout();
    ASSERT_TRUE(driveUntil([&] { return verdict.has_value(); }, 0));
    EXPECT_EQ(*verdict, SaveBaseVerdict::sessionChanged);
}

TEST_F(NoteOpsWriteTest, ASaveRacingAListLoadTakesTheRequestLockOnceEach)
{
    const NoteData base = must("n1");
    std::optional<ListLoadResult> listed;
    std::optional<FileWriteOutcome> saved;
    api->setCachedFullList(std::nullopt);
    auto k1 = nettest::store(vm->loadNotes(true), listed);
    auto k2 = nettest::store(vm->updateNote(base, "Plan", "raced body"), saved);
    auto k3 = nettest::store(vm->loadNotes(true), listed);
    ASSERT_TRUE(driveUntil([&] { return listed && saved; }, 0, 10'000)) << "a nested take of the lock never ends";
    EXPECT_EQ(saved->kind, FileWriteOutcome::Kind::updated) << dump();
    ASSERT_TRUE(driveUntil([&] { return !api->requestLock().isLocked(); }, 0));
    EXPECT_EQ(writesState("n1").value("body").toObject().value("note"), QJsonValue("raced body"));
}

TEST_F(NoteOpsWriteTest, DeletingAndLeavingAShare)
{
    ASSERT_TRUE(drive(vm->deleteNote("n1"), 0).value_or(false)) << dump();
    EXPECT_EQ(lastRequest("file_delete").value("params").toObject().value("del_type"), QJsonValue("soft"));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Note deleted"));
    EXPECT_EQ(idsOf(vm->notes()), QStringList{"s1"});

    ASSERT_TRUE(drive(vm->exitShare("s1"), 0).value_or(false));
    EXPECT_EQ(lastRequest("file_delete").value("params").toObject().value("del_type"), QJsonValue("permanent"));
    EXPECT_EQ(app.successBanners.last(), QStringLiteral("Left shared note"));
    EXPECT_TRUE(vm->notes().isEmpty());
    load();
    EXPECT_TRUE(vm->notes().isEmpty()) << "the server holds neither any more";

    // A failed request changes nothing here.
    put({noteRecord("n9", "Keep", "x")});
    load();
    peer().queue("file_delete", {{"status", 500}, {"text", "down"}});
    EXPECT_FALSE(drive(vm->deleteNote("n9"), 0).value_or(true));
    EXPECT_EQ(app.dangerBanners.last(), QStringLiteral("Failed to delete note"));
    EXPECT_EQ(idsOf(vm->notes()), QStringList{"n9"});
}

TEST_F(NoteOpsWriteTest, ASignInThatEndsWhileAWriteTravelsWritesNothingLocal)
{
    const NoteData base = must("n1");
    std::optional<NotesVM::NoteUpdateResult> out;
    // The task runs up to its first suspension: the request is on its way.
    auto keep = nettest::store(vm->writeNoteUpdate(base, "Renamed", base.content, std::nullopt, false), out);
    ASSERT_FALSE(out.has_value());
    logout();
    signIn();
    ASSERT_TRUE(driveUntil([&] { return out.has_value(); }, 0));
    EXPECT_EQ(out->kind, NotesVM::NoteUpdateResult::Kind::failure);
    EXPECT_TRUE(vm->notes().isEmpty()) << "nothing of the old sign-in comes back";
    settleCache();
    EXPECT_FALSE(cache->store().entry("n1") && cache->store().entry("n1")->v == 2);

    // A creation in flight at logout leaves no local trace either.
    load();
    std::optional<std::optional<NoteData>> created;
    auto keep2 = nettest::store(vm->createNote("Late", "body", std::nullopt, {}), created);
    ASSERT_FALSE(created.has_value());
    logout();
    signIn();
    ASSERT_TRUE(driveUntil([&] { return created.has_value(); }, 0));
    EXPECT_FALSE(*created);
    EXPECT_TRUE(vm->notes().isEmpty());
}

// ---- details that cannot be sealed ------------------------------------------------------------

class NoteOpsWriteWithoutAccountKey : public NoteOpsFixture {};

TEST_F(NoteOpsWriteWithoutAccountKey, DetailsThatCannotBeSealedAreNeverSentAndTheDraftStays)
{
    pair(false);
    // The Safe has not handed this device its Account Key yet.
    peer().queue("app_req_account_key", {{"sealed", QJsonObject{{"_res", "ok"}}}}, -1);
    unlockForReal();
    serve({noteRecord("n1", "Plan", "body", {}, "legacy")});
    safeMode("reply");
    const NoteData base = must("n1");
    storeEditDraft("n1", 1, "Plan", "body", "Renamed", "body and more");

    EXPECT_FALSE(drive(vm->createNote("New", "text", std::nullopt, {}), 0).value_or(std::nullopt));
    EXPECT_EQ(app.dangerBanners.last(), kRefusal);
    EXPECT_EQ(asked("file_add"), 0);

    app.dangerBanners.clear();
    EXPECT_EQ(update(base, "Renamed", "body and more").kind, FileWriteOutcome::Kind::failed);
    EXPECT_EQ(app.dangerBanners, QStringList{kRefusal}) << "one banner that says why";
    EXPECT_EQ(asked("file_update"), 0) << "not even the body goes without its details";

    // A note shared with the user whose file key is not held cannot seal its shared copy.
    NoteData shared = base;
    shared.item.shareId = QStringLiteral("share-9");
    shared.fileKeyData.clear();
    const auto out = drive(vm->writeNoteUpdate(shared, "Renamed", base.content, std::nullopt, false), 0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, NotesVM::NoteUpdateResult::Kind::failure);
    EXPECT_EQ(app.dangerBanners.last(), kRefusal);
    EXPECT_EQ(asked("file_update"), 0);

    const std::optional<DraftMgr::NoteEditDraft> draft = editDraft("n1");
    ASSERT_TRUE(draft) << "the unsaved edit stays";
    EXPECT_EQ(draft->content, QStringLiteral("body and more"));
}

}  // namespace noteopstest

namespace noteopstest {

// Every suspending operation started in one sign-in and ended in the next: nothing it carried
// reaches the new sign-in's list, tabs or caches, and it says nothing there.
TEST_F(NoteOpsWriteTest, EveryOperationInFlightAtLogoutLeavesTheNextSignInAlone)
{
    const NoteData own = must("n1");
    struct Row {
        const char* name;
        std::function<QCoro::Task<bool>()> start;
        bool quiet;  // no banner in the new sign-in
    };
    const auto asBool = [](auto task) -> QCoro::Task<bool> {
        co_await std::move(task);
        co_return true;
    };
    const std::vector<Row> rows = {
        {"deleting", [&] { return vm->deleteNote("n1"); }, false},
        {"leaving a share", [&] { return vm->exitShare("s1"); }, false},
        {"the shared-in check's reload",
         [&] {
             NoteItem missing;
             missing.id = QStringLiteral("s9");
             missing.shareId = QStringLiteral("share-s9");
             return [](NotesVM* vm, NoteItem item) -> QCoro::Task<bool> {
                 co_return co_await vm->ensureSharedWritePermission(item) == SharedWritePermission::allowed;
             }(vm.get(), missing);
         },
         true},
        {"a server copy fetched for an open tab", [&] { return asBool(vm->handleTabUpdate("n1", false)); }, false},
        {"a checkbox save", [&] { return asBool(vm->toggleCheckbox("n1", 0, true)); }, false},
    };
    for (const Row& row : rows) {
        vm->lists().setTabs(PaneId::left, {DetailTabType::note(own)});
        std::optional<bool> done;
        auto keep = nettest::store(row.start(), done);
        logout();
        signIn();
        app.dangerBanners.clear();
        app.infoBanners.clear();
        app.successBanners.clear();
        ASSERT_TRUE(driveUntil([&] { return done.has_value(); }, 0)) << row.name;
        EXPECT_TRUE(vm->detailTabs().isEmpty()) << row.name;
        EXPECT_TRUE(vm->notes().isEmpty()) << row.name;
        EXPECT_TRUE(app.successBanners.isEmpty() && app.infoBanners.isEmpty()) << row.name;
        if (row.quiet) {
            EXPECT_TRUE(app.dangerBanners.isEmpty()) << row.name << ": " << app.dangerBanners.join(" | ").toStdString();
        }
        // The next row starts from a fresh sign-in holding both notes again (the server may have
        // done what was asked of it before the reply was dropped).
        QJsonObject shared = noteRecord("s1", "Team", "team body");
        shared.insert("form", "shared");
        shared.insert("share_perm", "rw");
        serve({noteRecord("n1", "Plan", "line 1\nline 2", {"t1"}), shared});
    }
}

}  // namespace noteopstest

namespace noteopstest {

TEST_F(NoteOpsWriteTest, OddReceiptsOfCreationsAndSaves)
{
    // A creation whose answer names no new file: said created (the server holds it), the list
    // reloaded from the server, nothing handed back.
    peer().queue("file_add", {{"sealed", QJsonObject{{"ok", true}}}});
    const int lists = asked("file_list");
    EXPECT_FALSE(drive(vm->createNote("Ghost", "x", std::nullopt, {}), 0).value_or(std::nullopt));
    EXPECT_TRUE(app.successBanners.contains(QStringLiteral("Note created")));
    EXPECT_EQ(asked("file_list"), lists + 1);
    EXPECT_EQ(lines(QStringLiteral("[NotesVM] 無法從回應取得新建檔案資訊，回應鍵：ok")), 1);

    // A save answered without its version: the list takes the next one, the cache is not written.
    const NoteData base = must("n1");
    settleCache();
    peer().queue("file_update", {{"sealed", QJsonObject{{"ok", true}}}});
    const FileWriteOutcome out = update(base, "Plan", "changed");
    ASSERT_EQ(out.kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(out.result.version, 2);
    EXPECT_EQ(out.result.updatedAt, distantPast);
    EXPECT_EQ(vm->listedNote("n1")->version, 2);
    settleCache();
    EXPECT_EQ(cache->store().entry("n1")->v, 1) << "the cache keeps what it knew";
}

TEST_F(NoteOpsWriteTest, AServerOnlyReadNeverWaitsForThePhone)
{
    const NoteData base = must("n1");
    safeMode("manual");
    const int reads = asked("file_req_enc_data");
    EXPECT_FALSE(drive(vm->fetchNoteDetails("n1", base.fileKeyData, [] { return true; }), 0).value_or(std::nullopt));
    EXPECT_EQ(asked("file_req_enc_data"), reads + 1);
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join(" | ").toStdString();
    // The save gate reads this way: it cannot verify, so nothing is sent.
    EXPECT_EQ(drive(vm->saveBaseCheck(base), 0), std::optional<SaveBaseVerdict>(SaveBaseVerdict::unverifiable));
}

}  // namespace noteopstest
