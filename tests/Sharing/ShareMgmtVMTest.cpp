// The recipients model against the stand-in server: loads bound to the file and the session,
// revokes and permission changes, the reloads that change notifications start, and the banners
// of failures. The paired device's real keys seal every request.

#include "RecordsPeerFixture.h"

#include "Platform/NotificationHub.h"
#include "Sharing/ShareMgmtVM.h"

#include <QSignalSpy>

namespace recordstest {
namespace {

QJsonObject recipient(const char* shareId, const char* nick, const char* perm = "r", const char* status = "active",
                      const char* safeId = "S-2")
{
    return {{"share_id", shareId}, {"recipient_safe_id", safeId}, {"nick", nick}, {"perm", perm}, {"status", status}};
}

QStringList listed(const ShareMgmtVM& vm)
{
    QStringList out;
    for (const ShareRecipient& r : vm.recipients()) out << r.shareId + u':' + r.nick + u':' + r.perm;
    return out;
}

class ShareMgmtVMTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        putList("n1", {recipient("s1", "Bo"), recipient("s2", "Cy", "rw", "pending")});
        putList("n2", {recipient("s9", "Di")});
        app.dangerBanners.clear();
    }
    void putList(const char* fileId, const QJsonArray& list)
    {
        peer().control({{"cmd", "recipients_put"}, {"file_id", fileId}, {"list", list}});
    }
    std::unique_ptr<ShareMgmtVM> make(const QString& fileId)
    {
        return std::make_unique<ShareMgmtVM>(fileId, api.get());
    }
    // Runs the event loop until the client has no request left, however long a busy machine
    // takes to answer; the bound only turns a hang into a failure.
    bool settle()
    {
        int quiet = 0;
        return mvtest::runUntil(
            [&] {
                quiet = clientIdle() ? quiet + 1 : 0;
                return quiet >= 3;
            },
            kSettleBoundMs);
    }
    static QJsonArray revokes() { return peer().control({{"cmd", "recipients_state"}}).value("revokes").toArray(); }
    int banners(const QString& text) const { return int(app.dangerBanners.count(text)); }
};

TEST_F(ShareMgmtVMTest, FirstLoadAndReadingTheList)
{
    putList("n3", {recipient("s1", "Bo"), QJsonObject{{"share_id", 42}, {"nick", "Ed"}, {"perm", "x"}, {"status", "active"}},
                   QJsonObject{{"share_id", "s3"}, {"nick", "NoStatus"}, {"perm", "r"}}, QJsonValue("not a map"),
                   recipient("s1", "Bo again")});
    auto vm = make("n3");
    EXPECT_TRUE(vm->recipients().isEmpty()) << "the first load starts on the next turn";
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r", "42:Ed:x", "s1:Bo again:r"}))
        << "unreadable elements left out, the server's order and duplicates kept";
    EXPECT_EQ(vm->recipients().at(1).safeId, "") << "no recipient_safe_id reads empty";
    EXPECT_EQ(asked("share_recipients"), 1);
    EXPECT_EQ(peer().requestsFor("share_recipients").at(0).toObject().value("params").toObject(),
              (QJsonObject{{"file_id", "n3"}}));

    // A reply without a usable "list" changes nothing and says nothing.
    for (const QJsonObject& reply : {QJsonObject{{"_res", "ok"}}, QJsonObject{{"list", "nope"}}}) {
        peer().queue("share_recipients", {{"sealed", reply}});
        vm->load("n3");
        ASSERT_TRUE(settle());
        EXPECT_EQ(vm->recipients().size(), 3);
    }
    EXPECT_TRUE(app.dangerBanners.isEmpty());
}

TEST_F(ShareMgmtVMTest, LoadsAreBoundToTheFileAndTheSession)
{
    // An empty file id sends nothing, now or on notifications.
    auto none = make("");
    ASSERT_TRUE(settle());
    NotificationHub::shared().post(ShareMgmtVM::permUpdatedName);
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked("share_recipients"), 0);

    // A notification before the first load's turn starts the load; the first load then sends
    // nothing of its own.
    auto vm = make("n1");
    NotificationHub::shared().post(QStringLiteral("WsMgr.shareAccepted"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(asked("share_recipients"), 1);
    EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r", "s2:Cy:rw"}));

    // Every reload name reloads.
    for (const QString& name : ShareMgmtVM::reloadNames) {
        const int before = asked("share_recipients");
        NotificationHub::shared().post(name);
        ASSERT_TRUE(settle());
        EXPECT_EQ(asked("share_recipients"), before + 1) << name.toStdString();
    }
    // Loads started together: a superseded one waiting for its turn sends nothing, the latest
    // one is applied.
    const int before = asked("share_recipients");
    putList("n1", {recipient("s1", "Bo")});
    for (int i = 0; i < 4; ++i) NotificationHub::shared().post(ShareMgmtVM::permUpdatedName);
    ASSERT_TRUE(settle());
    EXPECT_LE(asked("share_recipients"), before + 2);
    EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r"}));

    // Another file: emptied at once; the same file: kept until the reply.
    QSignalSpy changes(vm.get(), &ShareMgmtVM::recipientsChanged);
    vm->load("n1");
    EXPECT_EQ(vm->recipients().size(), 1);
    vm->load("n2");
    EXPECT_TRUE(vm->recipients().isEmpty());
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(*vm), (QStringList{"s9:Di:r"})) << "only the latest load is applied";

    // Logging out, a new session, another paired identity or another server while a load is on
    // its way: its reply is dropped without a banner.
    struct Case {
        const char* name;
        std::function<void(AppSessionFields&)> change;
    };
    const QList<Case> cases = {
        {"logout", [](AppSessionFields& s) { s.isAuthenticated = false; }},
        {"new session", [](AppSessionFields& s) { s.sessionId = QUuid::createUuid(); }},
        {"another Safe", [](AppSessionFields& s) { s.currSafeId = QStringLiteral("safe-2"); }},
        {"another app id", [](AppSessionFields& s) { s.currAppId = QStringLiteral("8"); }},
    };
    for (const Case& c : cases) {
        const AppSessionFields before = app.session;
        putList("n2", {recipient("s9", "Di"), recipient("s10", "Ex")});
        vm->load("n2");
        c.change(app.session);
        ASSERT_TRUE(settle());
        EXPECT_EQ(listed(*vm), (QStringList{"s9:Di:r"})) << c.name;
        app.session = before;
        putList("n2", {recipient("s9", "Di")});
    }
    vm->load("n2");
    api->setUseDevServer(!api->useDevServer());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    api->setUseDevServer(!api->useDevServer());
}

TEST_F(ShareMgmtVMTest, RevokeAndPermissionChange)
{
    auto vm = make("n1");
    ASSERT_TRUE(settle());
    int posted = 0;
    QObject ctx;
    NotificationHub::shared().observe(ShareMgmtVM::permUpdatedName, &ctx, [&](const Notification&) { ++posted; });

    ASSERT_TRUE(runTask(vm->changePerm("s2", "r")));
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(revokes().last().toObject(), (QJsonObject{{"ids", QJsonArray{"s2"}}, {"perm", "r"}}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r", "s2:Cy:r"})) << "reloaded after the change";

    ASSERT_TRUE(runTask(vm->revoke("s1")));
    EXPECT_EQ(revokes().last().toObject(), (QJsonObject{{"ids", QJsonArray{"s1"}}}));
    EXPECT_EQ(listed(*vm), (QStringList{"s2:Cy:r"})) << "removed at once";
    ASSERT_TRUE(settle());
    EXPECT_EQ(listed(*vm), (QStringList{"s2:Cy:r"}));
    EXPECT_EQ(posted, 2);

    // An id not in the list: nothing changes locally, the notification still goes out.
    ASSERT_TRUE(runTask(vm->revoke("zz")));
    EXPECT_EQ(posted, 3);

    // Duplicates: a revoke removes both, a change updates the first only.
    putList("n4", {recipient("d", "One"), recipient("d", "Two")});
    vm->load("n4");
    ASSERT_TRUE(settle());
    QList<QStringList> seen;
    QObject::connect(vm.get(), &ShareMgmtVM::recipientsChanged, &ctx, [&] { seen << listed(*vm); });
    peer().queue("share_revoke", {{"sealed", QJsonObject{{"_res", "ok"}}}});
    ASSERT_TRUE(runTask(vm->changePerm("d", "rw")));
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), (QStringList{"d:One:rw", "d:Two:r"})) << "the first entry only, before the reload";
    peer().queue("share_revoke", {{"sealed", QJsonObject{{"_res", "ok"}}}});
    peer().queue("share_recipients", {{"sealed", QJsonObject{{"_res", "ok"}}}});
    ASSERT_TRUE(runTask(vm->revoke("d")));
    EXPECT_TRUE(vm->recipients().isEmpty());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(app.dangerBanners.isEmpty());
}

TEST_F(ShareMgmtVMTest, FailuresShowOneBanner)
{
    auto vm = make("n1");
    ASSERT_TRUE(settle());
    int posted = 0;
    QObject ctx;
    NotificationHub::shared().observe(ShareMgmtVM::permUpdatedName, &ctx, [&](const Notification&) { ++posted; });
    const QJsonObject refused{{"sealed", QJsonObject{{"_res", "err"}, {"code", "forbidden"}}}};

    peer().queue("share_recipients", refused);
    vm->load("n1");
    ASSERT_TRUE(settle());
    EXPECT_EQ(banners("Failed to fetch share recipients"), 1);
    EXPECT_EQ(vm->recipients().size(), 2) << "the list stays";

    peer().queue("share_revoke", refused);
    ASSERT_TRUE(runTask(vm->revoke("s1")));
    EXPECT_EQ(banners("Failed to revoke share"), 1);
    peer().queue("share_revoke", refused);
    ASSERT_TRUE(runTask(vm->changePerm("s1", "rw")));
    EXPECT_EQ(banners("Failed to update permission"), 1);
    EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r", "s2:Cy:rw"}));
    EXPECT_EQ(posted, 0);
}

// A revoke whose session ends while its request is on the way is reported as failed and changes
// nothing; it leaves nothing behind either: in the next session the next change notification
// reloads the list, which then shows the server's state instead of the stale one.
TEST_F(ShareMgmtVMTest, ARevokeCutOffBySessionEndStillReloadsOnTheNextNotification)
{
    auto vm = make("n1");
    ASSERT_TRUE(settle());
    for (const bool change : {false, true}) {
        putList("n1", {recipient("s1", "Bo"), recipient("s2", "Cy", "rw")});
        vm->load("n1");
        ASSERT_TRUE(settle());
        ASSERT_EQ(vm->recipients().size(), 2);
        // The server takes the request and answers late; the session ends in between.
        const int sent = asked("share_revoke");
        peer().queue("share_revoke", {{"sealed", QJsonObject{{"_res", "ok"}}}, {"delay_ms", 400}});
        std::optional<bool> done;
        // The lambda outlives its coroutine, which refers to its captures.
        const auto answer = [&]() -> QCoro::Task<void> {
            if (change) co_await vm->changePerm("s1", "rw");
            else co_await vm->revoke("s1");
            done = true;
        };
        auto task = answer();
        ASSERT_TRUE(mvtest::runUntil([&] { return asked("share_revoke") == sent + 1; }, 5000));
        ASSERT_FALSE(done.has_value()) << "the answer is still on its way";
        const AppSessionFields signedIn = app.session;
        app.session.isAuthenticated = false;
        ASSERT_TRUE(mvtest::runUntil([&] { return done.has_value(); }, 10'000));
        EXPECT_EQ(banners(change ? "Failed to update permission" : "Failed to revoke share"), 1);
        EXPECT_EQ(listed(*vm), (QStringList{"s1:Bo:r", "s2:Cy:rw"})) << "nothing applied";
        putList("n1", change ? QJsonArray{recipient("s1", "Bo", "rw"), recipient("s2", "Cy", "rw")}
                             : QJsonArray{recipient("s2", "Cy", "rw")});

        // Signed in again: the push of the change reloads the list from the server.
        app.session = signedIn;
        app.session.sessionId = QUuid::createUuid();
        NotificationHub::shared().post(ShareMgmtVM::permUpdatedName);
        ASSERT_TRUE(settle());
        EXPECT_EQ(listed(*vm), change ? (QStringList{"s1:Bo:rw", "s2:Cy:rw"}) : (QStringList{"s2:Cy:rw"}));
        app.dangerBanners.clear();
    }
}

}  // namespace
}  // namespace recordstest
