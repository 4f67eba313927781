// The share client against the stand-in server: the paired device's real keys seal the
// requests, the stand-in keeps the shares it receives, and the recipient's secret key (held by
// the test) opens the sealed file key with an independent implementation (python3-nacl).

#include "RecordsPeerFixture.h"

#include "Core/FileKeyMgr.h"
#include "Sharing/ShareAPI.h"
#include "Sharing/SharePendingItem.h"

namespace recordstest {
namespace {

// Exercises the share client's calls one at a time: key lookup, sealing, sending, accepting and
// rejecting. The fixture registers one user, "safe-9", whose key pair the test made itself, so it
// can open what was sealed for that user. Special replies are queued at the peer before the call.
// Afterwards the tests compare the returned value, the log lines tagged [ShareAPI], the banners
// shown and what the server recorded, because a refusal has to look right in all of these.
const QString kUnreachable = QStringLiteral("Unable to reach server. Please check your internet connection.");

QString b64(const QByteArray& b)
{
    return QStringLiteral("b64:") + QString::fromLatin1(b.toBase64());
}

// The reverse of b64: skips the four characters of the prefix and decodes the rest.
QByteArray fromB64(const QJsonValue& v)
{
    return QByteArray::fromBase64(v.toString().mid(4).toLatin1());
}

// What a sealed box holds for the owner of `keys`, or nothing when it does not open for them.
std::optional<QByteArray> openSealed(const QByteArray& box, const BoxPair& keys)
{
    // A sealed box is 48 bytes longer than its content: a 32-byte ephemeral public key and a
    // 16-byte authentication tag. Anything shorter cannot be a box and would make the size below
    // negative; exactly 48 bytes hold an empty message.
    if (box.size() < 48) return std::nullopt;
    QByteArray plain(box.size() - 48, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), reinterpret_cast<const unsigned char*>(box.constData()),
                             quint64(box.size()), reinterpret_cast<const unsigned char*>(keys.pk.constData()),
                             reinterpret_cast<const unsigned char*>(keys.sk.constData()))
        != 0)
        return std::nullopt;
    return plain;
}

class ShareAPITest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        shares = std::make_unique<ShareAPI>(api.get());
        peer().control({{"cmd", "users_put"},
                        {"users", QJsonArray{QJsonObject{{"safe_id", "safe-9"}, {"nick", "Rowan"}, {"enc_pk", b64(recipient.pk)}}}}});
        // Cleared last, so the line counts in the tests start after the set-up.
        logs.clear();
    }

    // Flattens two levels of optional. A lookup that never ended and one that found nothing both
    // return nothing, but the first also fails the test.
    std::optional<RecipientPk> lookup(const QString& safeId, ShareAPI::Check isCurrent = {})
    {
        auto out = nettest::run(shares->fetchRecipientPk(safeId, std::move(isCurrent)), &clock.clock(), 0);
        EXPECT_TRUE(out.has_value()) << "the lookup did not end";
        return out ? *out : std::nullopt;
    }
    // Item and recipient are fixed to "n1" and "safe-9"; tests vary only the key data, the public
    // key and the permission.
    bool send(const PlainMap& keyData, const QByteArray& pk, const QString& perm = QStringLiteral("rw"))
    {
        auto out = nettest::run(shares->sendShare("n1", keyData, "safe-9", pk, perm, {}), &clock.clock(), 0);
        EXPECT_TRUE(out.has_value()) << "the send did not end";
        return out && *out;
    }
    static QJsonArray sent() { return peer().control({{"cmd", "shares_state"}}).value("sent").toArray(); }
    // All lines the share client wrote, whatever they say. Tests use it to show that there was no
    // line beyond the expected ones, which counting a known text cannot do.
    QStringList shareLines() const
    {
        QStringList out;
        for (const QString& l : logs.lines())
            if (l.contains(QLatin1String("[ShareAPI]"))) out << l;
        return out;
    }

    // Made when the fixture is constructed, so its public key is ready when SetUp registers the
    // user.
    BoxPair recipient = BoxPair::make();
    std::unique_ptr<ShareAPI> shares;
};

TEST_F(ShareAPITest, SharedFileKeyOpensForTheRecipientOnly)
{
    const auto found = lookup("safe-9");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (RecipientPk{"safe-9", "Rowan", recipient.pk}));
    EXPECT_EQ(peer().control({{"cmd", "shares_state"}}).value("lookups").toArray(), QJsonArray{"safe-9"});

    // An item body sealed with its file key, the way a record's data is stored.
    const QByteArray fileKey = randomBytes(32);
    const QByteArray dataNonce = randomBytes(24);
    const auto itemData = FileKeyMgr::shared().encryptData("the shared note", fileKey);
    ASSERT_TRUE(itemData);
    // The extra entry must not travel: the script below insists that the opened map holds exactly
    // "k", "nd" and "nk".
    const PlainMap keyData{{"fk", fileKey}, {"nd", dataNonce}, {"other", "ignored"}};
    ASSERT_TRUE(send(keyData, found->encPk));
    ASSERT_TRUE(send(keyData, found->encPk, "r"));
    EXPECT_TRUE(app.dangerBanners.isEmpty());
    EXPECT_EQ(lines(QStringLiteral("[ShareAPI] 已分享給 safe-9，數量：1")), 2);

    const QJsonArray boxes = sent();
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0].toObject().value("file_id").toString(), QStringLiteral("n1"));
    EXPECT_EQ(boxes[0].toObject().value("perm").toString(), QStringLiteral("rw"));
    EXPECT_EQ(boxes[1].toObject().value("perm").toString(), QStringLiteral("r"));
    const QByteArray first = fromB64(boxes[0].toObject().value("share_data_filekey"));
    const QByteArray second = fromB64(boxes[1].toObject().value("share_data_filekey"));
    EXPECT_NE(first, second) << "fresh ephemeral key and key nonce each time";

    // The recipient opens the box with its secret key, finds the file key and opens the item.
    const QString script = QStringLiteral(R"(
import sys, msgpack
from nacl.public import PrivateKey, SealedBox
from nacl.secret import SecretBox
sk, box, data = (bytes.fromhex(a) for a in sys.argv[1:4])
plain = SealedBox(PrivateKey(sk)).decrypt(box)
m = msgpack.unpackb(plain, raw=False)
assert sorted(m) == ["k", "nd", "nk"], sorted(m)
assert len(m["nk"]) == 24 and len(box) == len(plain) + 48
print(m["k"].hex(), m["nd"].hex(), SecretBox(m["k"]).decrypt(data).decode())
)");
    // The script takes the secret key, the box and the item as hex and prints key, nonce and text
    // separated by spaces. It gives SecretBox no nonce, so PyNaCl takes the first 24 bytes of the
    // data as the nonce; the client's encrypted bodies must start with it.
    for (const QByteArray& box : {first, second}) {
        const QByteArray out =
            mvtest::runPython(script, {}, {QString::fromLatin1(recipient.sk.toHex()), QString::fromLatin1(box.toHex()),
                                           QString::fromLatin1(itemData->toHex())});
        EXPECT_EQ(out.trimmed(), fileKey.toHex() + ' ' + dataNonce.toHex() + " the shared note");
    }
    // Any other key fails to open it.
    EXPECT_FALSE(openSealed(first, BoxPair::make()));
}

TEST_F(ShareAPITest, SealedBoxIsThePackedMapPlusFortyEightBytes)
{
    const PlainMap keyData{{"fk", randomBytes(32)}, {"nd", randomBytes(24)}};
    const auto box = shares->sealFileKey(keyData, recipient.pk);
    ASSERT_TRUE(box);
    const auto plain = openSealed(*box, recipient);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size() + 48, box->size());
    const auto inner = Tervin::unpackMap(*plain);
    ASSERT_TRUE(inner);
    // The names change on the way: "fk" in the caller's map is "k" inside the box, while "nd"
    // keeps its name.
    EXPECT_EQ(plainBytes(*inner, "k"), plainBytes(keyData, "fk"));
    EXPECT_EQ(plainBytes(*inner, "nd"), plainBytes(keyData, "nd"));

    struct Case {
        const char* name;
        PlainMap keyData;
        QByteArray pk;
        QString log;
    };
    // Two cases have unusable key data, with "nd" as text treated like a missing entry. The other
    // two use public keys one byte short of and one byte over the required 32, so a key is neither
    // padded nor cut to fit.
    const QList<Case> refused = {
        {"no fk", {{"nd", randomBytes(24)}}, recipient.pk, "[ShareAPI] fileKeyData 缺少 fk 或 nd"},
        {"nd as text", {{"fk", randomBytes(32)}, {"nd", "abc"}}, recipient.pk, "[ShareAPI] fileKeyData 缺少 fk 或 nd"},
        {"31-byte key", keyData, recipient.pk.left(31), "[ShareAPI] 無法加密 filekey"},
        {"33-byte key", keyData, recipient.pk + 'x', "[ShareAPI] 無法加密 filekey"},
    };
    for (const Case& c : refused) {
        logs.clear();
        EXPECT_FALSE(shares->sealFileKey(c.keyData, c.pk)) << c.name;
        EXPECT_EQ(lines(c.log), 1) << c.name;
    }
}

TEST_F(ShareAPITest, LookupRepliesAndTheirReports)
{
    struct Case {
        const char* name;
        QJsonObject rule;  // the stand-in's answer to "/user_get_pk"; empty: its own
        QString safeId;
        QString log;
        QStringList banners;
    };
    // Points back at the same path, so a client that followed it would show up as a second request
    // in the count below.
    const QJsonObject redirect{{"status", 302},
                               {"text", ""},
                               {"headers", QJsonObject{{"Location", peer().baseUrl() + "/user_get_pk"}}}};
    // An error reply, with or without a code, shows "User not found". A status such as 404 or 302
    // shows the unreachable message, even when the body names a code. A malformed or oversized
    // reply is only logged. The first large reply is one byte over 1 MiB (1,048,576). The chunked
    // one passes that mark while it is being read: sixteen chunks of 65,536 bytes make exactly 1
    // MiB, and the seventeenth goes beyond it.
    const QList<Case> cases = {
        {"unknown user", {}, "safe-0", "[ShareAPI] user_get_pk 錯誤：user_not_found", {"User not found"}},
        {"error without code", {{"plain", QJsonObject{{"_res", "err"}}}}, "safe-9", "[ShareAPI] user_get_pk 錯誤：unknown",
         {"User not found"}},
        {"404", {{"status", 404}, {"plain", QJsonObject{{"_res", "err"}, {"code", "user_not_found"}}}}, "safe-9",
         "[ShareAPI] user_get_pk HTTP 狀態碼：404", {kUnreachable}},
        {"redirect not followed", redirect, "safe-9", "[ShareAPI] user_get_pk HTTP 狀態碼：302", {kUnreachable}},
        {"key as text", {{"plain", QJsonObject{{"nick", "Rowan"}, {"enc_pk", "not bytes"}}}}, "safe-9",
         "[ShareAPI] user_get_pk 缺少 nick 或 enc_pk", {}},
        {"no nick", {{"plain", QJsonObject{{"enc_pk", b64(recipient.pk)}}}}, "safe-9",
         "[ShareAPI] user_get_pk 缺少 nick 或 enc_pk", {}},
        {"not a map", {{"text", "<html>"}}, "safe-9", "[ShareAPI] 無法解包 user_get_pk 回應", {}},
        {"announced too large", {{"size", 1'048'577}}, "safe-9", "[ShareAPI] user_get_pk 回應超過控制訊息上限，已中止", {}},
        {"chunked too large", {{"size", 1'100'000}, {"chunked", true}, {"chunk_size", 65'536}}, "safe-9",
         "[ShareAPI] user_get_pk 回應超過控制訊息上限，已中止", {}},
    };
    for (const Case& c : cases) {
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "users_put"},
                        {"users", QJsonArray{QJsonObject{{"safe_id", "safe-9"}, {"nick", "Rowan"}, {"enc_pk", b64(recipient.pk)}}}}});
        if (!c.rule.isEmpty()) peer().queue("/user_get_pk", c.rule);
        logs.clear();
        app.dangerBanners.clear();
        EXPECT_FALSE(lookup(c.safeId)) << c.name;
        EXPECT_EQ(lines(c.log), 1) << c.name << "\n" << shareLines().join('\n').toStdString();
        EXPECT_EQ(app.dangerBanners, c.banners) << c.name;
        EXPECT_EQ(peer().requestsFor("/user_get_pk").size(), 1) << c.name << ": one request, no redirect followed";
    }
}

// The lookup hands on a key of any length; the length is enforced only when the file key is
// sealed. That gives two log lines, one from the sealing step and one from the send, and no
// request goes out.
TEST_F(ShareAPITest, KeyOfAnotherLengthIsReturnedButNotSentTo)
{
    const BoxPair other = BoxPair::make();
    peer().control({{"cmd", "users_put"},
                    {"users", QJsonArray{QJsonObject{{"safe_id", "safe-9"}, {"nick", "Rowan"}, {"enc_pk", b64(other.pk.left(31))}}}}});
    const auto found = lookup("safe-9");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->encPk.size(), 31);
    EXPECT_FALSE(send({{"fk", randomBytes(32)}, {"nd", randomBytes(24)}}, found->encPk));
    EXPECT_EQ(app.dangerBanners, QStringList{"Encryption error"});
    EXPECT_EQ(lines("[ShareAPI] 無法加密 filekey"), 1);
    EXPECT_EQ(lines("[ShareAPI] 無法封裝分享用 filekey"), 1);
    EXPECT_EQ(asked("share_send"), 0);
}

TEST_F(ShareAPITest, SendRepliesAndRefusals)
{
    const PlainMap keyData{{"fk", randomBytes(32)}, {"nd", randomBytes(24)}};
    struct Case {
        const char* name;
        QJsonObject reply;  // sealed reply to "share_send"; empty: the stand-in's own
        QString perm;
        QStringList logs;
        QStringList banners;
        // How many "share_send" requests the server should see: 1 when the refusal comes from the
        // reply, 0 when the client stops before sending.
        int requests;
    };
    // Success needs a numeric count above zero. With 0 or -1 the usual "shared" line is still
    // logged, but the call returns false and shows a server error. A permission other than "r" or
    // "rw" is tested with "admin" and with empty text; both are logged, without a banner.
    const QList<Case> cases = {
        {"no share made", {{"count", 0}}, "r", {"[ShareAPI] 已分享給 safe-9，數量：0"}, {"Server error. Please try again later."}, 1},
        {"negative count", {{"count", -1}}, "r", {"[ShareAPI] 已分享給 safe-9，數量：-1"}, {"Server error. Please try again later."}, 1},
        {"count as text", {{"count", "1"}}, "r", {"[ShareAPI] share_send 回應缺少 count"},
         {"Server returned invalid response format."}, 1},
        {"server refuses", {{"_res", "err"}, {"code", "share_exists"}}, "rw", {"[ShareAPI] share_send 失敗：server(\"share_exists\")"},
         {"[share_exists]"}, 1},
        {"unknown permission", {}, "admin", {"[ShareAPI] 分享權限無效，未送出：admin"}, {}, 0},
        {"empty permission", {}, "", {"[ShareAPI] 分享權限無效，未送出："}, {}, 0},
    };
    for (const Case& c : cases) {
        peer().control({{"cmd", "reset"}});
        peer().control({{"cmd", "users_put"},
                        {"users", QJsonArray{QJsonObject{{"safe_id", "safe-9"}, {"nick", "Rowan"}, {"enc_pk", b64(recipient.pk)}}}}});
        if (!c.reply.isEmpty()) peer().queue("share_send", {{"sealed", c.reply}});
        logs.clear();
        app.dangerBanners.clear();
        EXPECT_FALSE(send(keyData, recipient.pk, c.perm)) << c.name;
        // Comparing the number of lines as well as their text catches an extra message that the
        // loop below would miss.
        EXPECT_EQ(shareLines().size(), c.logs.size()) << c.name << "\n" << shareLines().join('\n').toStdString();
        for (const QString& l : c.logs) EXPECT_EQ(lines(l), 1) << c.name << ": " << l.toStdString();
        EXPECT_EQ(app.dangerBanners, c.banners) << c.name;
        EXPECT_EQ(asked("share_send"), c.requests) << c.name;
    }
}

TEST_F(ShareAPITest, LateAnswersAreDroppedSilently)
{
    const PlainMap keyData{{"fk", randomBytes(32)}, {"nd", randomBytes(24)}};
    // The caller has moved on before the call starts.
    EXPECT_FALSE(*nettest::run(shares->sendShare("n1", keyData, "safe-9", recipient.pk, "r", [] { return false; }),
                               &clock.clock(), 0));
    EXPECT_FALSE(lookup("safe-9", [] { return false; }));

    // A logout while the send waits for the request lock: nothing is sent, said or shown.
    ASSERT_TRUE(api->requestLock().acquire().await_ready());
    std::optional<bool> result;
    auto running = nettest::store(shares->sendShare("n1", keyData, "safe-9", recipient.pk, "r", {}), result);
    // Lets the send run as far as it can, so the check below really finds it waiting at the lock
    // and not merely not yet started.
    mvtest::processEvents();
    EXPECT_FALSE(result.has_value()) << "waiting for the lock";
    // A logout is imitated by replacing the session with one that has a new id and no account. The
    // send began under the old session and must notice the change once it gets the lock.
    app.session = AppSessionFields{QUuid::createUuid(), std::nullopt, std::nullopt, false};
    api->requestLock().release();
    ASSERT_TRUE(mvtest::runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    // A caller that moves on while its lookup is on the network gets nothing either.
    bool current = true;
    // This error would normally be logged and shown, so silence proves that the answer was
    // dropped. The 50 ms delay leaves time for the caller's flag to change while the request is
    // under way.
    peer().queue("/user_get_pk", {{"plain", QJsonObject{{"_res", "err"}, {"code", "late"}}}, {"delay_ms", 50}});
    std::optional<std::optional<RecipientPk>> found;
    auto lookingUp = nettest::store(shares->fetchRecipientPk("safe-9", [&] { return current; }), found);
    current = false;
    ASSERT_TRUE(mvtest::runUntil([&] { return found.has_value(); }));
    EXPECT_FALSE(*found);

    // Covers all three situations above at once, as neither the log nor the banners were cleared
    // in between.
    EXPECT_TRUE(shareLines().isEmpty()) << shareLines().join('\n').toStdString();
    EXPECT_TRUE(app.dangerBanners.isEmpty()) << app.dangerBanners.join('\n').toStdString();
    EXPECT_EQ(asked("share_send"), 0);
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(ShareAPITest, AcceptAndReject)
{
    peer().control({{"cmd", "shares_pending"}, {"ids", QJsonArray{"s1", "s2"}}});
    const auto accept = [&](const QStringList& ids) { return *nettest::run(shares->acceptShares(ids), &clock.clock(), 0); };
    const auto reject = [&](const QString& id, bool block) {
        return *nettest::run(shares->rejectShares(id, block), &clock.clock(), 0);
    };
    EXPECT_TRUE(accept({"s1"}));
    EXPECT_EQ(lines("[ShareAPI] 已接受 1 個分享"), 1);
    // The request itself succeeds here; the result is false because the server accepted nothing.
    EXPECT_FALSE(accept({"s1"})) << "no longer pending";
    EXPECT_EQ(lines("[ShareAPI] 已接受 0 個分享"), 1);

    // Replies without a usable "accepted" list count as nothing accepted.
    for (const QJsonObject& reply : {QJsonObject{}, QJsonObject{{"accepted", QJsonArray{"s2", 7}}},
                                     QJsonObject{{"accepted", "s2"}}}) {
        // Needed in each round, since the same "0" line has already been logged above and every
        // reply here logs it again.
        logs.clear();
        // An entry of the wrong type spoils the whole list: "s2" next to the number 7 counts as 0
        // accepted, not 1. The queued reply also stands in for the server's own handling, so "s2"
        // is still pending afterwards.
        peer().queue("share_accept", {{"sealed", reply}});
        EXPECT_FALSE(accept({"s2"}));
        EXPECT_EQ(lines("[ShareAPI] 已接受 0 個分享"), 1);
    }

    EXPECT_TRUE(reject("s2", false));
    EXPECT_EQ(lines("[ShareAPI] 已拒絕分享 s2，block=false"), 1);
    peer().queue("share_reject", {{"sealed", QJsonObject{}}});
    EXPECT_TRUE(reject("s3", true)) << "any successful reply";
    EXPECT_EQ(lines("[ShareAPI] 已拒絕分享 s3，block=true"), 1);
    const QJsonArray rejected = peer().control({{"cmd", "shares_state"}}).value("rejected").toArray();
    ASSERT_EQ(rejected.size(), 1);
    EXPECT_EQ(rejected[0].toObject(), (QJsonObject{{"id", "s2"}, {"block", false}}));

    // A failed request is the request layer's to report.
    logs.clear();
    peer().queue("share_reject", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "share_404"}}}});
    EXPECT_FALSE(reject("s4", false));
    // The share client adds no line of its own when the request fails; it only returns false.
    EXPECT_TRUE(shareLines().isEmpty());
    EXPECT_EQ(peer().control({{"cmd", "shares_state"}}).value("accepted").toArray(), QJsonArray{"s1"});
}

}  // namespace
}  // namespace recordstest
