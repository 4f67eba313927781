// Passwords shared with the user: the sharing fields tabs show, the permission check before a
// write (with its reload when the password is missing), revoked shares pushed by the server,
// and shared passwords a fresh full list no longer holds.

#include "PswdsFixture.h"

namespace pswdstest {
namespace {

// Starts from pswdSpec with a fixed site, user name and password, then adds the three sharing
// keys, so two calls differ just in id, title, permission and share. Several passwords may carry
// one share id; the revocation test relies on that.
QJsonObject sharedSpec(const char* id, const char* title, const char* perm, const char* shareId)
{
    QJsonObject s = pswdSpec(id, title, "team.example", "crew", "pw", "");
    s.insert("form", "shared");
    s.insert("share_perm", perm);
    s.insert("share_id", shareId);
    return s;
}

// SetUp leaves four passwords both on the server and in the view model: one of the user's own, a
// writable and a read-only one under share-1, and a writable one under share-2.
class PswdsShareTest : public PswdsFixture {
protected:
    void SetUp() override
    {
        PswdsFixture::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the lines below would run on a half-built fixture.
        if (HasFatalFailure()) return;
        unlockForReal();
        rows = put({pswdSpec("p1", "Own"), sharedSpec("s1", "Team", "rw", "share-1"), sharedSpec("s2", "Docs", "r", "share-1"),
                    sharedSpec("s3", "Other", "rw", "share-2")});
        ASSERT_TRUE(load().loaded);
        safeMode("reply");
    }
    // The server lists only these of the rows written in SetUp.
    void serveOnly(const QStringList& ids)
    {
        // Filters the rows kept from SetUp rather than the server's present list, so a later call
        // can bring back an id that an earlier one dropped. The view model sees nothing of it
        // until it loads again.
        QJsonArray kept;
        for (const QJsonValue& r : rows)
            if (ids.contains(r.toObject().value("id").toString())) kept.append(r);
        peer().control({{"cmd", "set"}, {"records", kept}});
    }
    SharedWriteCheck check(const PswdItem& item)
    {
        const auto r = drive(vm->checkSharedInWrite(item), 0);
        EXPECT_TRUE(r.has_value());
        return r.value_or(SharedWriteCheck::unconfirmed);
    }
    QJsonArray rows;
};

}  // namespace

TEST_F(PswdsShareTest, TheListDecidesWhatTabsShow)
{
    PswdData d = must("s1");
    // The copy now says r while the list says rw for s1, so a writable answer can come from the
    // list alone.
    d.item.sharePerm = "r";
    EXPECT_FALSE(vm->isReadOnlyShare(d)) << "the listed permission wins";
    EXPECT_EQ(vm->withListShareFields(d).item.sharePerm, std::optional<QString>("rw"));
    // The same r under an id the list does not hold: with no row to ask, the item's own permission
    // decides.
    PswdData unlisted = d;
    unlisted.item.id = "gone";
    EXPECT_TRUE(vm->isReadOnlyShare(unlisted));

    // A password of the user's shown in both panes gains a recipient; an edit tab keeps its own.
    const PswdData own = must("p1");
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswd(own)});
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(own), DetailTabType::editPswd(d)});
    QJsonObject shared = pswdSpec("p1", "Own");
    shared.insert("fields", QJsonObject{{"shared_to", QJsonArray{QJsonObject{
                                                      {"share_id", "out-1"}, {"safe_id", "safe-9"}, {"nick", "Bo"},
                                                      {"perm", "rw"}, {"status", "accepted"}}}}});
    QJsonObject sharedAway = sharedSpec("s1", "Team", "r", "share-1");
    put({shared, sharedAway});
    load();
    // Asserted before the tabs, so a recipient the list itself lacks is told apart from tabs that
    // were not refreshed.
    ASSERT_TRUE(vm->listedPswd("p1")->sharedTo) << "listed";
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const PswdItem& shown = vm->lists().tabs(pane)[0].pswdData()->item;
        ASSERT_TRUE(shown.sharedTo) << paneName(pane).toStdString();
        EXPECT_EQ(shown.sharedTo->first().nick, QStringLiteral("Bo"));
    }
    EXPECT_EQ(vm->splitTabs()[1].pswdData()->item.sharePerm, std::optional<QString>("r"))
        << "the edit tab was not touched";
    EXPECT_EQ(vm->splitTabs()[1].kind(), DetailTabType::Kind::editPswd);
}

TEST_F(PswdsShareTest, TheWriteCheck)
{
    // Copied while s1 is listed, because later rows take it off the list. listed() falls back to
    // this copy and then sets the asked id, so an unlisted id still gives a shared, writable item.
    const PswdItem template_ = *vm->listedPswd("s1");
    const auto listed = [&](const char* id) {
        PswdItem item = vm->listedPswd(QString::fromLatin1(id)).value_or(template_);
        item.id = QString::fromLatin1(id);
        return item;
    };
    EXPECT_EQ(check(listed("s1")), SharedWriteCheck::allowed);
    EXPECT_EQ(check(listed("s2")), SharedWriteCheck::denied);
    EXPECT_EQ(app.dangerBanners, QStringList{"You no longer have permission to edit this item."});
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 清單標示此密碼為唯讀，不送出寫入：s2")), 1);

    // An own password missing from the list is written without a reload.
    PswdItem own = listed("p1");
    own.id = "p9";
    const int lists = asked("file_list");
    EXPECT_EQ(check(own), SharedWriteCheck::allowed);
    EXPECT_EQ(asked("file_list"), lists);

    // Shared and missing: the list is reloaded from the server first.
    struct Row {
        const char* name;
        std::function<void()> arrange;
        QString id;
        SharedWriteCheck result;
        const char* banner;
    };
    // Each row arranges the server's next answer, and the item checked is s1's copy under the
    // row's id, so it claims rw itself. Row two is therefore denied by the reloaded list: s2 comes
    // back with r. A confirmed absence is denied too, while a failed reload or an id of another
    // kind leaves the permission unconfirmed, with a different banner.
    const std::vector<Row> rows_ = {
        {"back in the list, writable", [&] { serveOnly({"p1", "s1", "s2", "s3"}); }, "s3", SharedWriteCheck::allowed, nullptr},
        {"back in the list, read-only", [&] { serveOnly({"p1", "s1", "s2"}); }, "s2", SharedWriteCheck::denied,
         "You no longer have permission to edit this item."},
        {"gone from the server's list", [&] { serveOnly({"p1"}); }, "s1", SharedWriteCheck::denied,
         "You no longer have permission to edit this item."},
        {"the reload fails", [] { peer().queue("file_list", {{"status", 404}, {"text", "gone"}}); }, "s1",
         SharedWriteCheck::unconfirmed, "Failed to submit, please try again later"},
        {"listed but not a password here", [&] {
             put({spec("s9", "ak", "A note with that id")});
         }, "s9", SharedWriteCheck::unconfirmed, "Failed to submit, please try again later"},
    };
    for (const Row& row : rows_) {
        app.dangerBanners.clear();
        row.arrange();
        PswdItem item = listed("s1");
        item.id = row.id;
        // Missing locally, whatever the server now says.
        vm->applyIncrementalList({}, {row.id}, true);
        // Taken after the local removal, so the one extra request is the check's own. The failing
        // row also expects before + 1, so a failed reload is not repeated.
        const int before = asked("file_list");
        EXPECT_EQ(check(item), row.result) << row.name;
        EXPECT_EQ(asked("file_list"), before + 1) << row.name;
        // (the server client may add its own banner for a failed request)
        EXPECT_EQ(app.dangerBanners.filter(QStringLiteral("try again later")).size() +
                      app.dangerBanners.filter(QStringLiteral("no longer have permission")).size(),
                  row.banner ? 1 : 0)
            << row.name;
        if (row.banner) {
            EXPECT_TRUE(app.dangerBanners.contains(QString::fromLatin1(row.banner))) << row.name;
        }
    }

    // The sign-in ends during the reload: unconfirmed, silently.
    app.dangerBanners.clear();
    // An own password's copy given a share id counts as shared, and s1 is off the list since the
    // last serveOnly kept p1 alone; both are needed for the check to start a reload.
    PswdItem item = listed("p1");
    item.id = "s1";
    item.shareId = "share-1";
    std::optional<SharedWriteCheck> r;
    auto keep = nettest::store(vm->checkSharedInWrite(item), r);
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    ASSERT_TRUE(driveUntil([&] { return r.has_value(); }, 0));
    EXPECT_EQ(*r, SharedWriteCheck::unconfirmed);
    EXPECT_TRUE(app.dangerBanners.isEmpty());
}

TEST_F(PswdsShareTest, RevokedSharesLeaveEverythingAtOnce)
{
    connect();
    const PswdData team = must("s1");
    const PswdData docs = must("s2");
    vm->lists().setTabs(PaneId::left, {DetailTabType::pswd(team)});
    vm->lists().setTabs(PaneId::right, {DetailTabType::revisionPswd(docs)});
    vm->lists().setSelectedTabId(PaneId::left, DetailTabType::pswd(team).id());
    settleCache();
    // Proves that decrypted copies exist; without it the check for their absence further down
    // would pass on an empty cache.
    ASSERT_TRUE(cache->store().entry("s1") && cache->store().entry("s2"));

    // The push names a share, not passwords: share-1 matches s1 and s2 in the list, which leaves
    // p1 and s3.
    wsControl({{"cmd", "push"}, {"action", "share_revoked"}, {"body", QJsonObject{{"ids", QJsonArray{"share-1"}}}}});
    ASSERT_TRUE(driveUntil([&] { return app.infoBanners.contains("Shared password removed"); }, 0));
    EXPECT_EQ(idsOf(vm->pswds()), (QStringList{"p1", "s3"}));
    EXPECT_TRUE(vm->detailTabs().isEmpty() && vm->splitTabs().isEmpty()) << "the revision tab goes too";
    EXPECT_FALSE(vm->selectedTabId());
    EXPECT_EQ(app.infoBanners.count("Shared password removed"), 1) << "one banner for both";
    settleCache();
    EXPECT_FALSE(cache->store().entry("s1") || cache->store().entry("s2"));

    // A revocation that matches nothing changes nothing and says nothing.
    app.infoBanners.clear();
    vm->removeRevokedSharedIn({"share-unknown"});
    EXPECT_TRUE(app.infoBanners.isEmpty());
    EXPECT_EQ(vm->pswds().size(), 2);
}

TEST_F(PswdsShareTest, ASharedPasswordGoneFromTheFullListKeepsItsDraftUntilRevoked)
{
    const PswdData team = must("s3");
    vm->lists().setTabs(PaneId::left, {DetailTabType::editPswd(team)});
    vm->beginEditing(team);
    const QString key = DraftMgr::pswdEditKey("safe-1", "s3");
    drafts->stageDraft(key, drafts->carryTrustEpoch({{"fileId", "s3"}, {"title", "typed"}}, key));
    drafts->persistNow(key);
    ASSERT_TRUE(drafts->loadDraft(key));

    serveOnly({"p1", "s1", "s2"});
    const PswdsVM::LoadResult r = load();
    // fullIds tells that this load brought a complete list, the kind whose missing ids may be
    // taken as gone.
    ASSERT_TRUE(r.fullIds);
    EXPECT_TRUE(vm->detailTabs().isEmpty());
    EXPECT_FALSE(vm->editingFileIds().contains("s3"));
    // Once s3 has left the list, no row links it to its share. This map from file id to share id
    // is what lets a later revocation, which names just the share, find the draft.
    EXPECT_EQ(vm->absentKeptDrafts().value("s3"), QStringLiteral("share-2"));
    EXPECT_TRUE(drafts->loadDraft(key)) << "the unsaved edit survives";
    EXPECT_EQ(lines(QStringLiteral("[PswdsVM] 伺服器完整清單已不含 1 個共享密碼，關閉其分頁")), 1);
    settleCache();
    EXPECT_FALSE(cache->store().entry("s3"));

    // The later revocation of that share takes the draft, without a banner: nothing was listed.
    vm->removeRevokedSharedIn({"share-2"});
    EXPECT_FALSE(drafts->loadDraft(key));
    EXPECT_TRUE(vm->absentKeptDrafts().isEmpty());
    EXPECT_TRUE(app.infoBanners.isEmpty());
}

}  // namespace pswdstest
