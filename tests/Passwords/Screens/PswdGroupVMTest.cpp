// The domain-group tab's state over the real view model and the stand-in Safe: one batch request
// for the site's passwords, what a refusal, a withdrawal and a late answer do, the cards kept
// current with the passwords' own tabs, and the cards' Edit, History and Add Password.

#include "PswdScreensFixture.h"

#include "Passwords/Screens/PswdGroupVM.h"

namespace pswdscreenstest {
namespace {

class PswdGroupVMTest : public PswdScreensFixture {
protected:
    std::unique_ptr<PswdGroupVM> group(const QString& key)
    {
        return std::make_unique<PswdGroupVM>(*vm, key, [this] { ++closes; });
    }
    bool settled(PswdGroupVM& g) { return driveUntil([&] { return !g.isLoading(); }, 2'000); }
    QStringList cardIds(const PswdGroupVM& g) const { return idsOfData(g.cards()); }
    static QStringList idsOfData(const QList<PswdData>& list)
    {
        QStringList out;
        for (const PswdData& d : list) out << d.item.id;
        out.sort();
        return out;
    }
    int closes = 0;
};

TEST_F(PswdGroupVMTest, OneBatchForTheSiteThenCardsOrTheFailure)
{
    const int batchesBefore = asked("file_req_enc_data");
    auto g = group("example.com");
    EXPECT_EQ(g->state(), PswdGroupVM::State::loading);
    EXPECT_EQ(g->pswdCount(), 2);
    g->loadGroup();
    EXPECT_TRUE(vm->groupLoadingDomains().contains("example.com"));
    ASSERT_TRUE(settled(*g)) << logs.lines().join('\n').toStdString();
    EXPECT_EQ(g->state(), PswdGroupVM::State::cards);
    EXPECT_EQ(cardIds(*g), (QStringList{"a1", "a2"}));
    EXPECT_EQ(asked("file_req_enc_data"), batchesBefore + 1);
    EXPECT_FALSE(vm->groupLoadingDomains().contains("example.com"));

    // A refusal shows the failure; Try Again asks again.
    safeMode("deny");
    g->loadGroup();
    ASSERT_TRUE(settled(*g));
    EXPECT_EQ(g->state(), PswdGroupVM::State::failed);
    EXPECT_EQ(g->loadErr(), QStringLiteral("Failed to decrypt passwords"));
    safeMode("reply");
    g->loadGroup();
    ASSERT_TRUE(settled(*g));
    EXPECT_EQ(g->state(), PswdGroupVM::State::cards);

    // A group whose passwords are all gone is empty at once, without a request.
    const int before = asked("file_req_enc_data");
    auto gone = group("nothing.example.net");
    gone->loadGroup();
    EXPECT_EQ(gone->state(), PswdGroupVM::State::empty);
    EXPECT_EQ(asked("file_req_enc_data"), before);
}

TEST_F(PswdGroupVMTest, LeavingWhileTheSafeDecidesWithdrawsTheRequestAndDropsTheLateAnswer)
{
    safeMode("manual");
    auto g = group("example.com");
    g->loadGroup();
    ASSERT_TRUE(driveUntil([&] { return !heldRequests().isEmpty(); }, 2'000));
    const int withdrawals = asked("file_req_enc_data_cancel");
    g->cancelAndClose();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(vm->groupLoadingDomains().contains("example.com"));
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data_cancel") > withdrawals; }, 2'000));
    const QJsonArray withdrawn = lastRequest("file_req_enc_data_cancel").value("params").toObject().value("ids").toArray();
    QStringList ids;
    for (const QJsonValue& v : withdrawn) ids << v.toString();
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"a1", "a2"}));

    // The Safe approves afterwards: the cancelled load leaves the pane as it was.
    release("approve", {"a1", "a2"});
    driveUntil([] { return false; }, 500, 300);
    EXPECT_TRUE(g->pswdDataList().isEmpty());
    EXPECT_EQ(g->state(), PswdGroupVM::State::loading);
}

TEST_F(PswdGroupVMTest, CardsFollowNewerVersionsFromTheirOwnTabs)
{
    auto g = group("example.com");
    g->loadGroup();
    ASSERT_TRUE(settled(*g));
    PswdData a1 = g->pswdDataList()[g->pswdDataList()[0].item.id == "a1" ? 0 : 1];
    const qint64 version = a1.item.version;

    PswdData newer = a1;
    newer.item.version = version + 1;
    newer.password = QStringLiteral("rotated");
    PswdData older = a1;
    older.item.version = version - 1;
    older.password = QStringLiteral("stale");
    struct Case {
        const char* name;
        DetailTabType tab;
        QString expected;
    };
    for (const Case& c : {Case{"an older tab changes nothing", DetailTabType::pswd(older), a1.password},
                          Case{"an edit tab is ignored", DetailTabType::editPswd(newer), a1.password},
                          Case{"a newer view tab replaces the card", DetailTabType::pswd(newer), QStringLiteral("rotated")}}) {
        vm->lists().setTabs(PaneId::left, {c.tab});
        QString shown;
        for (const PswdData& d : g->pswdDataList())
            if (d.item.id == "a1") shown = d.password;
        EXPECT_EQ(shown, c.expected) << c.name;
    }
}

TEST_F(PswdGroupVMTest, CardActionsSelectOrOpenTabsAndAddPasswordPrefills)
{
    auto g = group("example.com");
    g->loadGroup();
    ASSERT_TRUE(settled(*g));
    const QList<PswdData> cards = g->pswdDataList();
    const PswdData& a1 = cards[cards[0].item.id == "a1" ? 0 : 1];
    const PswdData& a2 = cards[cards[0].item.id == "a1" ? 1 : 0];

    // A password already open in the split pane is selected there, in its mode.
    vm->lists().setTabs(PaneId::right, {DetailTabType::pswd(a1)});
    const int posts = tabPosts;
    g->openEditTab(a1);
    EXPECT_EQ(rightSelected(), QStringLiteral("password_a1"));
    EXPECT_TRUE(leftTabs().isEmpty());
    EXPECT_EQ(tabPosts, posts);
    // Otherwise its editor opens in the left pane.
    g->openEditTab(a2);
    ASSERT_EQ(leftTabs(), QStringList{"password_a2"});
    EXPECT_EQ(vm->detailTabs().first().kind(), DetailTabType::Kind::editPswd);
    EXPECT_EQ(tabPosts, posts + 1);

    g->openRevisionTab(a2);
    g->openRevisionTab(a2);
    EXPECT_EQ(leftTabs(), (QStringList{"password_a2", "revision_password_a2"}));
    EXPECT_EQ(leftSelected(), QStringLiteral("revision_password_a2"));

    // Add Password: the group's first password names the new one; an empty group only its site.
    const PswdItem first = vm->pswdsInGroup("example.com").first();
    g->addPassword();
    const NewTabState* added = vm->detailTabs().last().newTab();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->prefillTitle, first.title);
    EXPECT_EQ(added->prefillUrl, first.url);
    group("empty.example.net")->addPassword();
    added = vm->detailTabs().last().newTab();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->prefillTitle, QString());
    EXPECT_EQ(added->prefillUrl, QStringLiteral("empty.example.net"));
}

}  // namespace
}  // namespace pswdscreenstest
