// Sharing between two accounts of the stand-in: another account (with a Safe and keys of its
// own) shares a note with the paired device's account, whose real keys, codec, share client and
// key releases take it from the inbox to a read (and, read-write, a write that reaches the
// owner); the owner revokes; and this account shares one of its own notes the other way.

#include "PeerActionsFixture.h"

#include "Core/FileKeyMgr.h"
#include "Core/MsgPack.h"
#include "Platform/NotificationHub.h"
#include "Sharing/ShareAPI.h"
#include "Sharing/SharePendingItem.h"

namespace recordstest {
namespace {

const QString kRobin = QStringLiteral("20002");

class PeerSharesTest : public PeerActionsFixture {
protected:
    void SetUp() override
    {
        PeerActionsFixture::SetUp();
        shares = std::make_unique<ShareAPI>(api.get());
        ownSafeId = peer().control({{"cmd", "safe_state"}}).value("safe_id").toString();
        const QJsonObject note{{"id", "901"}, {"title", "Trip plan"}, {"body", QJsonObject{{"note", "Train at 9:40"}}}};
        robinPk = peer().control({{"cmd", "account_put"}, {"safe_id", kRobin}, {"nick", "Robin"}, {"records", QJsonArray{note}}})
                      .value("enc_pk")
                      .toString();
        for (const char* name : {"WsMgr.shareRevoked", "WsMgr.shareReceived", "WsMgr.sharePermUpdated"})
            NotificationHub::shared().observe(QString::fromLatin1(name), &ctx, [this, name](const Notification& n) {
                pushes << QString::fromLatin1(name) + u':' + n.object.toStringList().join(u',');
            });
    }
    // Robin's client shares its note with this account.
    QString robinShares(const char* perm)
    {
        const QJsonObject out = peer().control(
            {{"cmd", "account_share"}, {"owner_safe_id", kRobin}, {"file_id", "901"}, {"recipient_safe_id", ownSafeId}, {"perm", perm}});
        EXPECT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
        return out.value("share_id").toString();
    }
    QJsonObject robinActs(const char* action, const QJsonObject& params)
    {
        return peer().control({{"cmd", "account_act"}, {"safe_id", kRobin}, {"action", action}, {"params", params}}).value("answer").toObject();
    }
    QJsonObject robinsNote()
    {
        return peer().control({{"cmd", "account_state"}, {"safe_id", kRobin}}).value("records").toArray().at(0).toObject();
    }
    QList<SharePendingItem> pending()
    {
        QList<SharePendingItem> out;
        for (const PlainMap& m : fetch().sharePending)
            if (auto item = SharePendingItem::fromMap(m)) out << *item;
        return out;
    }
    bool accept(const QString& shareId)
    {
        auto out = drive(shares->acceptShares({shareId}), 0);
        return out && *out;
    }
    static QJsonArray storedShares() { return peer().control({{"cmd", "shares_state"}}).value("shares").toArray(); }

    std::unique_ptr<ShareAPI> shares;
    QString ownSafeId, robinPk;
    QStringList pushes;
};

TEST_F(PeerSharesTest, ReadOnlyShareIsAcceptedReadRefusedAndRevoked)
{
    connect();
    // Each account's Safe answers with its real public key.
    const auto me = drive(shares->fetchRecipientPk(ownSafeId, {}), 0);
    ASSERT_TRUE(me && *me);
    EXPECT_EQ((*me)->encPk, safe.pk);
    const auto robin = drive(shares->fetchRecipientPk(kRobin, {}), 0);
    ASSERT_TRUE(robin && *robin);
    EXPECT_EQ((*robin)->nick, QStringLiteral("Robin"));
    EXPECT_EQ(QStringLiteral("b64:") + QString::fromLatin1((*robin)->encPk.toBase64()), robinPk);

    const QString shareId = robinShares("r");
    EXPECT_TRUE(driveUntil([&] { return pushes.contains(QStringLiteral("WsMgr.shareReceived:")); }, 0));
    QList<SharePendingItem> inbox = pending();
    ASSERT_EQ(inbox.size(), 1);
    EXPECT_EQ(inbox[0].shareId, shareId);
    EXPECT_EQ(inbox[0].ownerNickname, QStringLiteral("Robin"));
    EXPECT_EQ(inbox[0].displayTitle(), QStringLiteral("Trip plan"));
    EXPECT_EQ(inbox[0].permLabel(), QStringLiteral("Read Only"));

    // Accepted: the inbox empties, the list holds the owner's record with the share's fields,
    // its title opens with the file key this account's Safe took out of the sealed box, and
    // the Safe releases its body.
    const int before = int(diffs.size());
    ASSERT_TRUE(accept(shareId));
    EXPECT_TRUE(pending().isEmpty());
    const API::FileListResp list = fetch();
    const auto row = std::find_if(list.list.begin(), list.list.end(),
                                  [](const PlainMap& r) { return plainText(r, QStringLiteral("id")) == QStringLiteral("901"); });
    ASSERT_NE(row, list.list.end());
    EXPECT_EQ(plainText(*row, QStringLiteral("share_id")), shareId);
    EXPECT_EQ(plainText(*row, QStringLiteral("share_perm")), QStringLiteral("r"));
    EXPECT_EQ(plainText(*row, QStringLiteral("share_owner_nickname")), QStringLiteral("Robin"));
    EXPECT_EQ(plainText(*row, QStringLiteral("safe_id")), kRobin);
    EXPECT_EQ(shown(list.list).value(QStringLiteral("901")).section(u'|', 0, 0), QStringLiteral("Trip plan"));
    EXPECT_TRUE(driveUntil([&] { return diffs.size() > before; }, 0)) << "the accepted record was not pushed";
    EXPECT_EQ(released(QStringLiteral("901")), QStringLiteral("Train at 9:40"));

    // A read-only recipient's write is refused and nothing reaches the owner.
    const auto ctx = release(QStringLiteral("901"));
    ASSERT_TRUE(ctx);
    const QByteArray body = *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("note"), QStringLiteral("mine")}}), ctx->fileKey);
    const auto write = send(QStringLiteral("file_update"),
                            {{QStringLiteral("id"), QStringLiteral("901")}, {QStringLiteral("ver"), QStringLiteral("1")}, {QStringLiteral("data_enc__"), 0}},
                            PlainArray{body});
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(write.error().textForm().contains(QLatin1String("file_access_deny")));
    EXPECT_EQ(robinsNote().value("ver").toInt(), 1);
    EXPECT_EQ(robinsNote().value("body").toObject().value("note").toString(), QStringLiteral("Train at 9:40"));

    // The owner lists this account among the note's recipients, then revokes.
    const QJsonArray recipients = robinActs("share_recipients", {{"file_id", "901"}}).value("list").toArray();
    ASSERT_EQ(recipients.size(), 1);
    EXPECT_EQ(recipients[0].toObject().value("recipient_safe_id").toString(), ownSafeId);
    EXPECT_EQ(recipients[0].toObject().value("nick").toString(), QStringLiteral("Demo"));
    EXPECT_EQ(recipients[0].toObject().value("status").toString(), QStringLiteral("accepted"));
    robinActs("share_revoke", {{"ids", QJsonArray{shareId}}});
    EXPECT_TRUE(driveUntil([&] { return pushes.contains(QStringLiteral("WsMgr.shareRevoked:") + shareId); }, 0)) << pushes.join(u' ').toStdString();
    EXPECT_FALSE(shown(fetch().list).contains(QStringLiteral("901")));
    EXPECT_EQ(released(QStringLiteral("901")), QStringLiteral("<nothing released>"));
    EXPECT_TRUE(robinActs("share_recipients", {{"file_id", "901"}}).value("list").toArray().isEmpty());
}

TEST_F(PeerSharesTest, ReadWriteRecipientsWriteReachesTheOwner)
{
    const QString shareId = robinShares("rw");
    ASSERT_TRUE(accept(shareId));
    fetch();
    const auto ctx = release(QStringLiteral("901"));
    ASSERT_TRUE(ctx);
    const QByteArray body =
        *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("note"), QStringLiteral("Train at 10:10")}}), ctx->fileKey);
    const auto write = send(QStringLiteral("file_update"),
                            {{QStringLiteral("id"), QStringLiteral("901")}, {QStringLiteral("ver"), QStringLiteral("1")}, {QStringLiteral("data_enc__"), 0}},
                            PlainArray{body});
    ASSERT_TRUE(write.ok()) << write.error().textForm().toStdString();
    EXPECT_EQ(robinsNote().value("ver").toInt(), 2);
    EXPECT_EQ(robinsNote().value("body").toObject().value("note").toString(), QStringLiteral("Train at 10:10"));

    // The owner's next write reaches the recipient's copy in turn; a change of permission too.
    robinActs("share_revoke", {{"ids", QJsonArray{shareId}}, {"perm", "r"}});
    const auto row = [&] {
        for (const PlainMap& r : fetch().list)
            if (plainText(r, QStringLiteral("id")) == QStringLiteral("901")) return r;
        return PlainMap{};
    };
    EXPECT_EQ(plainText(row(), QStringLiteral("share_perm")), QStringLiteral("r"));
    EXPECT_EQ(plainInt(row(), QStringLiteral("ver")), 2);
}

TEST_F(PeerSharesTest, DeclinedRevokedAndUnopenableShares)
{
    // Declined without block: the owner may share again.
    const QString first = robinShares("r");
    ASSERT_TRUE(drive(shares->rejectShares(first, false), 0).value_or(false));
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_TRUE(robinActs("share_recipients", {{"file_id", "901"}}).value("list").toArray().isEmpty());
    const QString second = robinShares("r");
    ASSERT_EQ(pending().size(), 1);

    // Revoked before it is accepted: it leaves the inbox, and accepting it accepts nothing.
    robinActs("share_revoke", {{"ids", QJsonArray{second}}});
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_FALSE(accept(second));
    EXPECT_FALSE(shown(fetch().list).contains(QStringLiteral("901")));

    // Declined with block: the owner's later shares to this account are not created.
    const QString third = robinShares("r");
    ASSERT_TRUE(drive(shares->rejectShares(third, true), 0).value_or(false));
    const QJsonObject again = peer().control(
        {{"cmd", "account_share"}, {"owner_safe_id", kRobin}, {"file_id", "901"}, {"recipient_safe_id", ownSafeId}, {"perm", "r"}});
    EXPECT_FALSE(again.value("ok").toBool());
    EXPECT_TRUE(pending().isEmpty());
    EXPECT_TRUE(storedShares().isEmpty());
}

TEST_F(PeerSharesTest, OwnNoteSharedWithTheOtherAccountIsListedAmongItsRecipients)
{
    put({spec("n1", "ak", "Groceries")});
    fetch();
    const auto ctx = release(QStringLiteral("n1"));
    ASSERT_TRUE(ctx);
    const auto robin = drive(shares->fetchRecipientPk(kRobin, {}), 0);
    ASSERT_TRUE(robin && *robin);
    ASSERT_TRUE(drive(shares->sendShare(QStringLiteral("n1"), ctx->decParams(), kRobin, (*robin)->encPk, QStringLiteral("r"), {}), 0)
                    .value_or(false));
    const auto recipients = [&] {
        const auto out = send(QStringLiteral("share_recipients"), {{QStringLiteral("file_id"), QStringLiteral("n1")}});
        const PlainArray* list = out.ok() ? plainArray(out.value(), QStringLiteral("list")) : nullptr;
        return list ? *list : PlainArray{};
    };
    ASSERT_EQ(recipients().size(), 1u);
    const PlainMap first = *recipients().front().mapPtr();
    // The owner's list row names its recipients, as its recipient badges read them.
    const auto sharedTo = [&] {
        for (const PlainMap& r : fetch().list)
            if (plainText(r, QStringLiteral("id")) == QStringLiteral("n1")) {
                const PlainArray* to = plainArray(r, QStringLiteral("shared_to"));
                return to && to->size() == 1 ? plainText(*to->front().mapPtr(), QStringLiteral("nick")).value_or(QString()) + u'|'
                                                   + plainText(*to->front().mapPtr(), QStringLiteral("status")).value_or(QString())
                                             : QString();
            }
        return QString();
    };
    EXPECT_EQ(sharedTo(), QStringLiteral("Robin|pending"));
    EXPECT_EQ(plainText(first, QStringLiteral("nick")), QStringLiteral("Robin"));
    EXPECT_EQ(plainText(first, QStringLiteral("status")), QStringLiteral("pending"));

    // The other account's Safe opens the sealed key: it accepts, and its list holds the note.
    const QJsonArray accepted = robinActs("share_accept", {{"ids", QJsonArray{plainText(first, QStringLiteral("share_id")).value_or(QString())}}})
                                    .value("accepted")
                                    .toArray();
    EXPECT_EQ(accepted.size(), 1);
    EXPECT_EQ(plainText(*recipients().front().mapPtr(), QStringLiteral("status")), QStringLiteral("accepted"));
    EXPECT_EQ(sharedTo(), QStringLiteral("Robin|accepted"));
}

}  // namespace
}  // namespace recordstest
