// Edit state: entering and leaving edit mode, the sealed edit drafts brought back and merged
// with the server's copy, newer server copies merged into an edit in progress, and the road of
// a change another device pushes while the password is open.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

class PswdsEditTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        if (HasFatalFailure()) return;
        unlock->adoptKeyForTests(randomBytes(32));
        vm->applyIncrementalList({listedRow("p1", "Bank", "bank.example", 100, 3)}, {}, true);
    }
    // The decrypted server copy at a version.
    PswdData server(qint64 ver, const QString& username = "olive", const QString& password = "pw",
                    const QString& notes = "a\nb\nc", const QString& title = "Bank")
    {
        PswdData d{vm->pswds()[0], password, notes, {}};
        d.item.version = ver;
        d.item.username = username;
        d.item.title = title;
        return d;
    }
    QString draftKey() const { return DraftMgr::pswdEditKey("safe-1", "p1"); }
    // An edit draft written by the password form, started from `base`.
    void writeDraft(const PswdData& base, const PswdEditSnapshot& v)
    {
        const QVariantMap record{{"fileId", "p1"},
                                 {"baseVersion", base.item.version},
                                 {"baseTitle", base.item.title},
                                 {"baseUrl", base.item.url},
                                 {"baseUsername", base.item.username},
                                 {"basePassword", base.password},
                                 {"baseNotes", base.notes},
                                 {"baseTags", base.item.tags},
                                 {"title", v.title},
                                 {"url", v.url},
                                 {"username", v.username},
                                 {"password", v.password},
                                 {"notes", v.notes},
                                 {"tags", v.tags},
                                 {"savedAt", 12.0}};
        drafts->stageDraft(draftKey(), drafts->carryTrustEpoch(record, draftKey()));
        drafts->persistNow(draftKey());
        ASSERT_TRUE(drafts->loadPswdEditDraft("p1", "safe-1"));
    }
    bool hasDraft() { return drafts->loadPswdEditDraft("p1", "safe-1").has_value(); }
    void showInTab(const PswdData& d, bool edit, PaneId pane = PaneId::left)
    {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << (edit ? DetailTabType::editPswd(d) : DetailTabType::pswd(d));
        vm->lists().setTabs(pane, tabs);
    }
};

}  // namespace

TEST_F(PswdsEditTest, EditModeAndItsDraft)
{
    const PswdData first = server(3);
    vm->beginEditing(first);
    vm->beginEditing(server(4, "other"));
    EXPECT_EQ(vm->editingBase().value("p1"), first) << "beginning again never moves the base";
    EXPECT_TRUE(vm->editingFileIds().contains("p1"));

    writeDraft(first, PswdEditSnapshot::of(server(3, "typed")));
    vm->setEditingHasChanges("p1", true);
    EXPECT_TRUE(vm->editingHasChanges("p1"));
    vm->endEditing("p1");
    EXPECT_TRUE(vm->editingFileIds().isEmpty() && vm->editingBase().isEmpty());
    EXPECT_FALSE(vm->editingHasChanges("p1"));
    EXPECT_FALSE(hasDraft()) << "the edit's draft goes with it";
}

TEST_F(PswdsEditTest, RestoringADraftMergesItWithTheServerCopy)
{
    const PswdData base = server(3);
    struct Row {
        const char* name;
        PswdEditSnapshot draft;
        PswdData current;
        bool conflict;
        bool hasChanges;
        bool draftStays;
        std::function<void(const PswdEditSnapshot&)> check;
    };
    PswdEditSnapshot sameAsServer = PswdEditSnapshot::of(base);
    PswdEditSnapshot retitled = sameAsServer;
    retitled.title = "Mine";
    PswdEditSnapshot newNotes = sameAsServer;
    newNotes.notes = "a\nb\nc\nd";
    PswdEditSnapshot newUser = sameAsServer;
    newUser.username = "me";
    const std::vector<Row> rows = {
        {"the draft holds nothing new", sameAsServer, base, false, false, false, {}},
        {"both retitled differently", retitled, server(4, "olive", "pw", "a\nb\nc", "Theirs"), true, true, true,
         [](const PswdEditSnapshot& live) { EXPECT_EQ(live.title, QStringLiteral("Mine")); }},
        {"notes here, user name there", newNotes, server(4, "sam"), false, true, true,
         [](const PswdEditSnapshot& live) {
             EXPECT_EQ(live.notes, QStringLiteral("a\nb\nc\nd"));
             EXPECT_EQ(live.username, QStringLiteral("sam"));
         }},
        {"the user name changed on both sides", newUser, server(4, "them"), true, true, true,
         [this](const PswdEditSnapshot& live) {
             EXPECT_EQ(live.username, QStringLiteral("me")) << "the user's name, not conflict blocks";
             EXPECT_EQ(vm->editingChoices().value("p1").username, std::optional<QString>("them"));
         }},
        {"the same line of the notes changed on both sides", newNotes, server(4, "olive", "pw", "a\nb\nc\ne"), true, true,
         true,
         [this](const PswdEditSnapshot& live) {
             EXPECT_EQ(live.notes, QStringLiteral("a\nb\nc\nd")) << "the user's notes, not conflict blocks";
             EXPECT_EQ(vm->editingChoices().value("p1").notes, std::optional<QString>("a\nb\nc\ne"));
         }},
    };
    for (const Row& row : rows) {
        app.warningBanners.clear();
        vm->endEditing("p1");
        writeDraft(base, row.draft);
        const PswdData out = vm->restoreEditDraft(row.current);
        EXPECT_EQ(out, row.current) << row.name;
        EXPECT_EQ(vm->editingBase().value("p1"), row.current) << row.name;
        EXPECT_EQ(vm->editingHasChanges("p1"), row.hasChanges) << row.name;
        EXPECT_EQ(hasDraft(), row.draftStays) << row.name;
        EXPECT_EQ(!app.warningBanners.isEmpty(), row.conflict) << row.name;
        if (row.check) row.check(vm->editingLive().value("p1"));
        if (row.conflict) {
            ASSERT_TRUE(vm->pendingMergeConflict()) << row.name;
            EXPECT_EQ(vm->pendingMergeConflict()->fileId, QStringLiteral("p1"));
            EXPECT_EQ(vm->pendingMergeConflict()->remoteData, row.current);
            EXPECT_EQ(app.warningBanners,
                      QStringList{QStringLiteral("Merge conflict in '%1' - please resolve").arg(vm->editingLive().value("p1").title)});
        }
    }
    // Without a draft the edit starts from the server copy.
    vm->endEditing("p1");
    vm->restoreEditDraft(base);
    EXPECT_FALSE(vm->editingHasChanges("p1"));
    EXPECT_TRUE(vm->editingFileIds().contains("p1"));
}

TEST_F(PswdsEditTest, ANewerServerCopyMeetsAnEditInProgress)
{
    const PswdData base = server(3);
    showInTab(base, true);
    showInTab(base, false, PaneId::right);
    vm->beginEditing(base);
    PswdEditSnapshot live = PswdEditSnapshot::of(base);
    live.notes = "a\nb\nc\nmine";
    live.url = "mine.example";
    vm->setEditingLive("p1", live);

    // Older than the base: ignored. Another file: ignored.
    vm->applyRemoteUpdate("p1", server(2, "old"), false);
    vm->applyRemoteUpdate("p2", server(9), false);
    EXPECT_EQ(vm->editingBase().value("p1"), base);

    // Both changed the link, the server changed the user name: no conflict, the user's link stays.
    PswdData remote = server(4, "sam");
    remote.item.url = "theirs.example";
    vm->applyRemoteUpdate("p1", remote, true);
    EXPECT_EQ(vm->editingBase().value("p1"), remote);
    const PswdEditSnapshot merged = vm->editingLive().value("p1");
    EXPECT_EQ(merged.username, QStringLiteral("sam"));
    EXPECT_EQ(merged.notes, QStringLiteral("a\nb\nc\nmine"));
    EXPECT_EQ(merged.url, QStringLiteral("mine.example"));
    EXPECT_TRUE(vm->editingHasChanges("p1"));
    EXPECT_FALSE(vm->pendingMergeConflict());
    EXPECT_TRUE(app.infoBanners.isEmpty()) << "silent";
    EXPECT_EQ(*vm->detailTabs()[0].pswdData(), remote) << "the edit tab holds the new base";
    EXPECT_EQ(vm->splitTabs()[0].kind(), DetailTabType::Kind::editPswd);

    // The same line of the notes on both sides: the user's notes stay, never conflict blocks, and
    // the other side's wait for the user's choice; announced even when silent.
    PswdData clash = server(5, "sam", "pw", "a\nb\nc\ntheirs");
    clash.item.url = "theirs.example";
    vm->applyRemoteUpdate("p1", clash, true);
    ASSERT_TRUE(vm->pendingMergeConflict());
    EXPECT_EQ(vm->editingLive().value("p1").notes, QStringLiteral("a\nb\nc\nmine"));
    EXPECT_EQ(vm->editingChoices().value("p1").notes, std::optional<QString>("a\nb\nc\ntheirs"));
    EXPECT_EQ(vm->pendingMergeConflict()->mergedContent, std::optional<QString>("a\nb\nc\nmine"));
    EXPECT_EQ(app.warningBanners, QStringList{"Merge conflict in 'Bank' - please resolve"});
    EXPECT_EQ(vm->editingBase().value("p1"), clash) << "the base moves on also in conflict";

    // The user resolves to exactly the server copy: nothing left to save.
    vm->setEditingLive("p1", PswdEditSnapshot::of(clash));
    const PswdData same = server(5, "sam", "pw", "a\nb\nc\ntheirs");
    PswdData sameWithLink = same;
    sameWithLink.item.url = "theirs.example";
    vm->applyRemoteUpdate("p1", sameWithLink, false);
    EXPECT_FALSE(vm->editingHasChanges("p1"));
    EXPECT_TRUE(app.infoBanners.isEmpty()) << "the same copy again is no news";
}

TEST_F(PswdsEditTest, TabDataAndItsRefresh)
{
    const PswdData d = server(3);
    // Edit tab on the left, detail on the right, a revision tab in front of it.
    showInTab(d, true);
    vm->lists().setTabs(PaneId::right, {DetailTabType::revisionPswd(d), DetailTabType::errorPswd(d.item, "x")});
    EXPECT_EQ(vm->tabData("p1"), d);
    PswdData newer = server(4, "sam");
    vm->updateTabData("p1", newer);
    EXPECT_EQ(*vm->detailTabs()[0].pswdData(), d) << "an edit in progress is never overwritten";
    EXPECT_EQ(vm->splitTabs()[0].kind(), DetailTabType::Kind::revisionPswd);
    EXPECT_EQ(vm->splitTabs()[1].kind(), DetailTabType::Kind::pswd) << "an error tab becomes the detail";
    EXPECT_EQ(vm->splitTabs()[1].pswdData()->item.username, QStringLiteral("sam"));
    EXPECT_TRUE(vm->hasEditTab("p1"));
    EXPECT_FALSE(vm->hasEditTab("p2"));
    EXPECT_EQ(tabPosts, 0) << "refreshing what a tab shows saves no tab state";
}

// The road: another device saves while the password is being edited here; the push brings the
// change, the server copy is fetched with the key already held and merged into the edit.
class PswdsRemoteEditTest : public PswdsFixture {};

TEST_F(PswdsRemoteEditTest, APushedChangeIsMergedIntoTheOpenEdit)
{
    unlockForReal();
    serve({pswdSpec("p1", "Bank", "bank.example", "olive", "pw", "a\nb")});
    safeMode("reply");
    connect();
    const PswdData opened = openInTab("p1");
    vm->switchTabToEdit("p1", opened);
    vm->beginEditing(opened);
    PswdEditSnapshot live = PswdEditSnapshot::of(opened);
    live.notes = "a\nb\nmine";
    vm->setEditingLive("p1", live);

    peer().control({{"cmd", "writes_remote"},
                    {"id", "p1"},
                    {"body", QJsonObject{{"username", "sam"}, {"password", "pw"}, {"note", "a\nb"}}},
                    {"push", true}});
    ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value("p1").item.version == 2; }, 0))
        << logs.lines().join('\n').toStdString();
    const PswdEditSnapshot merged = vm->editingLive().value("p1");
    EXPECT_EQ(merged.username, QStringLiteral("sam"));
    EXPECT_EQ(merged.notes, QStringLiteral("a\nb\nmine"));
    EXPECT_EQ(app.infoBanners, QStringList{"'Bank' updated from server"});
    EXPECT_EQ(vm->pswds()[0].version, 2);

    // Saving the merged edit writes on top of the new version.
    const auto out = drive(vm->updatePswd(vm->editingBase().value("p1"), merged.title, merged.url, merged.username,
                                          merged.password, merged.notes, std::nullopt),
                           0);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->kind, FileWriteOutcome::Kind::updated);
    EXPECT_EQ(out->result.version, 3);
    EXPECT_EQ(writesState("p1").value("body").toObject(),
              (QJsonObject{{"username", "sam"}, {"password", "pw"}, {"note", "a\nb\nmine"}}));

    // Both change the password: the user's stays in the edit (never conflict blocks) and the
    // other device's waits for the user's choice.
    vm->routeAfterSave(std::nullopt, *vm->tabData("p1"));
    const PswdData current = must("p1");
    vm->switchTabToEdit("p1", current);
    vm->beginEditing(current);
    PswdEditSnapshot mine = PswdEditSnapshot::of(current);
    mine.password = "mine";
    vm->setEditingLive("p1", mine);
    peer().control({{"cmd", "writes_remote"},
                    {"id", "p1"},
                    {"body", QJsonObject{{"username", "sam"}, {"password", "theirs"}, {"note", "a\nb\nmine"}}},
                    {"push", true}});
    ASSERT_TRUE(driveUntil([&] { return vm->pendingMergeConflict().has_value(); }, 0));
    const PswdEditSnapshot clash = vm->editingLive().value("p1");
    EXPECT_EQ(clash.password, QStringLiteral("mine"));
    EXPECT_EQ(vm->editingChoices().value("p1"), (PswdEditChoices{std::nullopt, QStringLiteral("theirs"), std::nullopt}));
    EXPECT_TRUE(vm->editingHasChanges("p1"));
    EXPECT_EQ(writesState("p1").value("body").toObject().value("password"), QJsonValue("theirs"));
}

// A user name or a password changed differently on both sides keeps the user's value in the edit
// and the other side's for the user's choice, through later copies: a copy that leaves the field
// alone keeps the choice, one that changes it again replaces the other value, one that takes the
// user's value ends the choice. Ending the edit or choosing ends it too.
TEST_F(PswdsEditTest, AValueChangedOnBothSidesWaitsForTheUsersChoice)
{
    const PswdData base = server(3);
    showInTab(base, true);
    vm->beginEditing(base);
    PswdEditSnapshot live = PswdEditSnapshot::of(base);
    live.password = "mine";
    live.username = "me";
    vm->setEditingLive("p1", live);

    struct Step {
        const char* name;
        PswdData remote;
        PswdEditChoices waiting;
    };
    const Step steps[] = {
        {"both fields changed there too", server(4, "them", "theirs"), {"them", "theirs", std::nullopt}},
        {"only the notes change there", server(5, "them", "theirs", "a\nb\nc\nd"), {"them", "theirs", std::nullopt}},
        {"the password changes there again", server(6, "them", "theirs 2", "a\nb\nc\nd"), {"them", "theirs 2", std::nullopt}},
        {"the user name there becomes mine", server(7, "me", "theirs 2", "a\nb\nc\nd"), {std::nullopt, "theirs 2", std::nullopt}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        vm->applyRemoteUpdate("p1", step.remote, true);
        EXPECT_EQ(vm->editingBase().value("p1"), step.remote);
        const PswdEditSnapshot merged = vm->editingLive().value("p1");
        EXPECT_EQ(merged.username, QStringLiteral("me"));
        EXPECT_EQ(merged.password, QStringLiteral("mine"));
        EXPECT_EQ(merged.notes, step.remote.notes);
        EXPECT_EQ(vm->editingChoices().value("p1"), step.waiting);
    }
    vm->settleEditChoice("p1", PswdChoiceField::password);
    EXPECT_TRUE(vm->editingChoices().isEmpty());
    EXPECT_EQ(vm->editingLive().value("p1").password, QStringLiteral("mine")) << "the choice is the form's to apply";

    vm->applyRemoteUpdate("p1", server(8, "them 2", "theirs 3", "a\nb\nc\nd"), true);
    ASSERT_FALSE(vm->editingChoices().isEmpty());
    vm->endEditing("p1");
    EXPECT_TRUE(vm->editingChoices().isEmpty());
}

}  // namespace pswdstest
