// Key-release waits and release replies: against the stand-in Safe for the waits (push,
// confirmation, polling, refusals, cancellation, session changes), and on replies built here for
// the decoding tables.

#include "RecordsPeerFixture.h"

#include "Core/MsgPack.h"
#include "Records/DecHelper.h"

namespace recordstest {
namespace {

using DecResult = DecHelper::DecResult;

// Puts a push result back into the map form that decodeDecReply reads. The raw blobs are not part
// of that map, so callers hand over r.raw beside it.
PlainMap asReply(const DecResult& r)
{
    PlainArray list;
    for (const PlainMap& m : r.list) list.emplace_back(m);
    return {{QStringLiteral("status"), r.status}, {QStringLiteral("list"), list}};
}

// The same map goes into the first request and into the wait, which needs it to repeat the request
// when it confirms or polls.
PlainMap idsParams(const QStringList& ids)
{
    PlainArray a;
    for (const QString& id : ids) a.emplace_back(id);
    return {{QStringLiteral("ids"), a}};
}

// Fixture with four notes, n1 to n4, at version 5, and a Safe in manual mode: a request stays open
// until the test calls release(). The usual order is ask(), start a wait, release(), then drive
// the event loop until the wait has filled its result.
class DecHelperTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        QJsonArray specs;
        for (int i = 1; i <= 4; ++i) {
            QJsonObject s = spec(qPrintable(QStringLiteral("n%1").arg(i)), "ak", "Note");
            s.insert("body", QJsonObject{{"note", QStringLiteral("# Secret note %1").arg(i)}});
            s.insert("ver", 5);
            specs.append(s);
        }
        put(specs);
        peer().control({{"cmd", "safe_mode"}, {"mode", "manual"}, {"deliver", "push"}});
    }
    // The first request of a release: the Safe has to approve.
    void ask(const QStringList& ids, PlainMap params = {})
    {
        // A caller with its own parameters has to include the ids in them; the ids argument is
        // then ignored.
        if (params.empty()) params = idsParams(ids);
        API::RequestOptions o;
        o.action = QStringLiteral("file_req_enc_data");
        o.params = params;
        const auto out = drive(api->sendLocked(o), 0);
        ASSERT_TRUE(out && out->ok());
        // The request must really be open at the Safe, or the wait that follows would have nothing
        // to be released.
        ASSERT_EQ(plainText(out->value(), "status"), QStringLiteral("safe_auth_required"));
    }
    // With "push" the decision travels over the socket to the pending waits; with "poll" it is
    // held until the next request for the item fetches it.
    static QJsonObject release(const char* decision, const QStringList& ids = {}, const char* deliver = "push")
    {
        return peer().control({{"cmd", "safe_release"}, {"decision", decision}, {"ids", QJsonArray::fromStringList(ids)},
                               {"deliver", deliver}});
    }
    static QString noteOf(const std::optional<VerifiedDecContext>& ctx)
    {
        return ctx ? plainText(ctx->encData, "note").value_or(QString()) : QStringLiteral("<none>");
    }
};

}  // namespace

TEST_F(DecHelperTest, ApprovedByPushAndDecoded)
{
    // The first round carries the body inside the list item, the second as a raw blob next to it;
    // r.raw has to be empty in the first and filled in the second.
    for (const bool rawBlobs : {false, true}) {
        peer().control({{"cmd", "safe_mode"}, {"raw", rawBlobs}});
        if (ws->state() != WsState::connected) connect();
        ask({"n1"});
        // The outer optional is filled when the task finishes, the inner one is the task's own
        // answer. So !result means still waiting, while !*result means that the wait ended with
        // nothing.
        std::optional<std::optional<DecResult>> result;
        // The wait starts before the release, so that the push finds it pending.
        auto keep = nettest::store(DecHelper::waitForDecPush("n1", idsParams({"n1"}), 60, {}, api.get()), result);
        ASSERT_EQ(release("approve").value("pushed").toInt(), 1);
        ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 0));
        ASSERT_TRUE(*result);
        const DecResult& r = **result;
        EXPECT_EQ(r.status, QStringLiteral("done"));
        EXPECT_EQ(r.raw.isEmpty(), !rawBlobs);
        const auto ctx = DecHelper::decodeDecReply(asReply(r), r.raw, "n1", std::nullopt);
        ASSERT_TRUE(ctx) << logs.lines().join('\n').toStdString();
        EXPECT_EQ(noteOf(ctx), QStringLiteral("# Secret note 1"));
        EXPECT_EQ(ctx->fileKey.size(), 32);
        EXPECT_EQ(ctx->ver, 5);
        EXPECT_TRUE(ctx->tsM);

        // With the key already held the Safe sends the body only; the held parameters open it.
        PlainMap params = idsParams({"n1"});
        params[QStringLiteral("has_filekey")] = true;
        ask({"n1"}, params);
        // Without the reset driveUntil would see the first wait's value and return at once, before
        // the second push is in.
        result.reset();
        auto again = nettest::store(DecHelper::waitForDecPush("n1", params, 60, {}, api.get()), result);
        release("approve");
        ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 0));
        ASSERT_TRUE(*result);
        EXPECT_FALSE((*result)->list.front().count(QStringLiteral("data_filekey")));
        // This reply has no key record, so the parameters taken from the first context are what
        // opens the body.
        EXPECT_EQ(noteOf(DecHelper::decodeDecReply(asReply(**result), (*result)->raw, "n1", ctx->decParams())),
                  QStringLiteral("# Secret note 1"));
    }
}

TEST_F(DecHelperTest, EachWaitEndsOnlyOnAPushThatNamesItsItems)
{
    connect();
    ask({"n1"});
    ask({"n2"});
    ask({"n3", "n4"});
    std::optional<std::optional<DecResult>> w1, w2, batch;
    auto k1 = nettest::store(DecHelper::waitForDecPush("n1", idsParams({"n1"}), 60, {}, api.get()), w1);
    auto k2 = nettest::store(DecHelper::waitForDecPush("n2", idsParams({"n2"}), 60, {}, api.get()), w2);
    // The wait also names n9, which was not requested: a batch wait does not hold out for the ids
    // that are missing from a push.
    auto k3 = nettest::store(DecHelper::waitForDecPushBatch({"n3", "n4", "n9"}, idsParams({"n3", "n4"}), 60, {}, api.get()), batch);

    release("approve", {"n1"});
    ASSERT_TRUE(driveUntil([&] { return w1.has_value(); }, 0));
    // Lets the event loop run for 100 ms. Checked right away, the other waits would look pending
    // just because nothing had reached them yet.
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_FALSE(w2) << "a push for another item leaves the wait pending";
    EXPECT_FALSE(batch);

    // The release names n4 alone, but n3 and n4 were asked for in one request and come back
    // together, hence the list of two.
    release("approve", {"n4"});
    ASSERT_TRUE(driveUntil([&] { return batch.has_value(); }, 0));
    ASSERT_TRUE(*batch);
    EXPECT_EQ((*batch)->list.size(), 2u) << "one match is enough; the whole push comes back";
    EXPECT_FALSE(w2);

    // A refusal without a list ends every wait pending at that moment.
    release("deny", {"n2"});
    // By now w2 is the one wait still pending, so the refusal is logged once and under its id.
    ASSERT_TRUE(driveUntil([&] { return w2.has_value(); }, 0));
    ASSERT_TRUE(*w2);
    EXPECT_EQ((*w2)->status, QStringLiteral("denied"));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 收到拒絕推送 n2")), 1);
    // The three requests are the three ask() calls above; a wait that a push has ended sends none
    // of its own.
    EXPECT_EQ(asked("file_req_enc_data"), 3) << "no confirming request";
}

TEST_F(DecHelperTest, AfterTheTimeLimitOneConfirmingRequestDecides)
{
    connect();
    struct Row {
        const char* name;
        const char* decision;  // what the Safe decided, left for the next request; nullptr: still open
        std::optional<QString> status;
        QString line;
    };
    const std::vector<Row> rows = {
        {"still open", nullptr, std::nullopt, QStringLiteral("[DecHelper] 超時確認仍在等待 n1 status=safe_auth_required")},
        {"approved meanwhile", "approve", QStringLiteral("done"), QString()},
        {"refused meanwhile", "deny", QStringLiteral("denied"), QStringLiteral("[DecHelper] 超時確認被拒絕 n1")},
    };
    for (const Row& r : rows) {
        ask({"n1"});
        // Held for the next request instead of pushed, so the wait runs into its time limit and
        // the confirming request is what finds the decision.
        if (r.decision) release(r.decision, {"n1"}, "poll");
        // The count and the start time are read after ask(), so that the differences below measure
        // the wait alone.
        const int before = asked("file_req_enc_data");
        const qint64 start = clock->nowMs();
        // Virtual time moves up to the time limit and no further: the confirming request's answer
        // is waited for in real time, however long a busy machine takes (jumping to the next
        // timer while it is on its way would move the clock past the limit).
        std::optional<std::optional<DecResult>> result;
        auto keep = nettest::store(DecHelper::waitForDecPush("n1", idsParams({"n1"}), 60, {}, api.get()), result);
        ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 0, kSettleBoundMs, start + 60'000)) << r.name;
        ASSERT_TRUE(result) << r.name;
        EXPECT_EQ(clock->nowMs() - start, 60'000) << r.name;
        EXPECT_EQ(asked("file_req_enc_data"), before + 1) << r.name << ": exactly one confirmation";
        // A refusal is still an answer, with status "denied"; a request that is still open gives
        // none. Callers can tell the two apart.
        EXPECT_EQ(result->has_value(), r.status.has_value()) << r.name;
        if (*result) {
            EXPECT_EQ((*result)->status, *r.status) << r.name;
        }
        if (!r.line.isEmpty()) {
            EXPECT_EQ(lines(r.line), 1) << r.name;
        }
        peer().control({{"cmd", "reset"}});  // nothing left held for the next row
        peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
    }
    // Once per row: the time-out is logged whatever the confirming request then brings.
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 等待推送超時 60s n1")), 3);

    // No limit: the confirmation goes out at once.
    ask({"n2"});
    release("approve", {"n2"}, "poll");
    // The approval was held rather than pushed, so "done" can only have come from the confirming
    // request.
    const auto now = drive(DecHelper::waitForDecPush("n2", idsParams({"n2"}), 0, {}, api.get()), 0);
    ASSERT_TRUE(now && *now);
    EXPECT_EQ((*now)->status, QStringLiteral("done"));
}

TEST_F(DecHelperTest, CancellingEndsTheWaitWithoutAConfirmation)
{
    connect();
    ask({"n1"});
    // The token is shared between the test and the wait, so cancelling it here reaches the wait
    // that was given it.
    CancelToken cancel;
    std::optional<std::optional<DecResult>> result;
    auto keep = nettest::store(DecHelper::waitForDecPush("n1", idsParams({"n1"}), 60, cancel, api.get()), result);
    cancel.cancel();
    ASSERT_TRUE(driveUntil([&] { return result.has_value(); }, 0));
    EXPECT_FALSE(*result);
    // Runs past the 60 s limit. If the timer had survived the cancelling, a confirming request
    // would go out and the count below would be 2 instead of 1, which is ask()'s own.
    driveUntil([] { return false; }, 61'000, 300);
    EXPECT_EQ(asked("file_req_enc_data"), 1);
    // The Safe's late answer (the user gave up waiting) reaches nobody.
    release("approve");
    // Gives the late push time to arrive; the answer recorded at the cancelling must not be
    // replaced by it.
    mvtest::runUntil([] { return false; }, 100);
    EXPECT_EQ(*result, std::nullopt);
}

// No connect() here: pollDecResult repeats the request until the reply is final, the attempts run
// out or its token is cancelled.
TEST_F(DecHelperTest, PollingWithoutTheSocket)
{
    peer().control({{"cmd", "safe_mode"}, {"deliver", "poll"}});
    ask({"n1"});
    std::optional<std::optional<PlainMap>> reply;
    auto keep = nettest::store(DecHelper::pollDecResult("n1", idsParams({"n1"}), 30, 2, {}, api.get()), reply);
    // One request from ask() and three polls that found it still open, so the approval arrives in
    // the middle of the polling.
    ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data") == 4; }, 2'000));
    release("approve", {"n1"});
    ASSERT_TRUE(driveUntil([&] { return reply.has_value(); }, 2'000));
    ASSERT_TRUE(*reply);
    // Polling hands back the whole reply map, so the blobs are taken from it with rawBlobs; a push
    // result brings them in a field of its own.
    EXPECT_EQ(noteOf(DecHelper::decodeDecReply(**reply, DecHelper::rawBlobs(**reply), "n1", std::nullopt)),
              QStringLiteral("# Secret note 1"));

    ask({"n2"});
    reply.reset();
    auto denied = nettest::store(DecHelper::pollDecResult("n2", idsParams({"n2"}), 30, 2, {}, api.get()), reply);
    release("deny", {"n2"});
    ASSERT_TRUE(driveUntil([&] { return reply.has_value(); }, 2'000));
    // Unlike waitForDecPush, which returns a result with status "denied", polling returns nothing
    // on a refusal, and only the log tells it from a time-out.
    EXPECT_FALSE(*reply);
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 授權被拒絕")), 1);

    // The Safe never decides on n3, so the 30 attempts are used up and a single line reports it.
    const auto never = drive(DecHelper::pollDecResult("n3", idsParams({"n3"}), 30, 2, {}, api.get()), 2'000);
    ASSERT_TRUE(never);
    EXPECT_FALSE(*never);
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 輪詢超時 30 attempts")), 1);
}

TEST_F(DecHelperTest, ARepliedApprovalOfAnEndedSessionIsNeverUsed)
{
    peer().control({{"cmd", "safe_mode"}, {"deliver", "poll"}});
    ask({"n1"});
    release("approve", {"n1"});
    // The approval is on its way when the user signs out: the reply is dropped.
    peer().queue(QStringLiteral("file_req_enc_data"),
                 {{"sealed", QJsonObject{{"status", "done"}, {"list", QJsonArray()}}}, {"delay_ms", 400}});
    CancelToken cancel;
    std::optional<std::optional<PlainMap>> reply;
    auto keep = nettest::store(DecHelper::pollDecResult("n1", idsParams({"n1"}), 30, 2, cancel, api.get()), reply);
    // A locked request lock shows that the poll's request is on its way. The session must change
    // after that point: the reply then arrives for a session that was current at sending and has
    // ended since.
    ASSERT_TRUE(driveUntil([&] { return api->requestLock().isLocked(); }, 2'000));
    app.session.isAuthenticated = false;
    app.session.sessionId = QUuid::createUuid();
    // The lock opens again when the delayed request is over, after which its failure must show up
    // in the log.
    ASSERT_TRUE(driveUntil([&] { return !api->requestLock().isLocked(); }, 0));
    ASSERT_TRUE(driveUntil([&] { return logs.lines().join('\n').contains(QStringLiteral("[DecHelper] 輪詢失敗: ")); }, 0));
    EXPECT_FALSE(reply) << "the attempt failed; polling goes on until its owner stops it";
    // A failed attempt does not end the polling, so the token has to; otherwise the task would go
    // on through its remaining attempts.
    cancel.cancel();
    ASSERT_TRUE(driveUntil([&] { return reply.has_value(); }, 2'000));
    EXPECT_FALSE(*reply);
}

// ---- decoding, on replies built here --------------------------------------------------------

class DecHelperDecode : public RecordsFixture {
protected:
    // item() boxes the file key with the Safe's key for this device's public key, so the pairing
    // comes before a test builds a reply.
    void SetUp() override
    {
        RecordsFixture::SetUp();
        pair();
    }
    // One released item: the body under a fresh file key, the key boxed by the Safe.
    PlainMap item(const QString& id, const PlainMap& body, QByteArray* fkOut = nullptr)
    {
        // Each item gets its own random key. Tests take it through fkOut when they have to seal
        // another body under the same key or pass it in as already held.
        const QByteArray fk = randomBytes(32);
        if (fkOut) *fkOut = fk;
        return {{QStringLiteral("id"), id},
                {QStringLiteral("ver"), QStringLiteral("+12")},
                {QStringLiteral("data_enc"), recordstest::seal(*Tervin::pack(body), fk)},
                {QStringLiteral("data_filekey"), fileKeyRecord(fk, safe, crypto->encPk())}};
    }
    static PlainMap reply(std::initializer_list<PlainMap> items)
    {
        PlainArray list;
        for (const PlainMap& m : items) list.emplace_back(m);
        return {{QStringLiteral("status"), QStringLiteral("done")}, {QStringLiteral("list"), list}};
    }
    static PlainMap body(const char* text) { return {{QStringLiteral("note"), QString::fromLatin1(text)}}; }
};

TEST_F(DecHelperDecode, SingleReplies)
{
    QByteArray fk;
    // The cases below copy this item and change just the fields they are about, so that a refusal
    // has one possible cause.
    PlainMap good = item("a", body("alpha"), &fk);
    auto ctx = DecHelper::decodeDecReply(reply({good}), {}, "a", std::nullopt);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->fileKey, fk);
    EXPECT_EQ(ctx->ver, 12);
    // The item carries no such field, and its absence must not fail the decoding.
    EXPECT_FALSE(ctx->tsM);
    EXPECT_EQ(ctx->fileKeyDict.count(QStringLiteral("encFileKey")), 1u) << "the opened key record";

    // The body as a raw blob: index 0 of one blob reads; index 1 is a missing body.
    PlainMap rawItem = good;
    const QByteArray enc = *plainBytes(good, "data_enc");
    rawItem.erase(QStringLiteral("data_enc"));
    // The name with "__" added holds a position in the list of raw blobs instead of the bytes
    // themselves.
    rawItem[QStringLiteral("data_enc__")] = 0;
    EXPECT_TRUE(DecHelper::decodeDecReply(reply({rawItem}), {enc}, "a", std::nullopt));
    rawItem[QStringLiteral("data_enc__")] = 1;
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({rawItem}), {enc}, "a", std::nullopt));
    // The line lists field names and a blob count but none of the contents. It appears once, since
    // index 0 was read without trouble.
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 找不到 data_enc；fields：data_enc__, data_filekey, id, ver，raw.count：1")), 1);

    // Held parameters win only when both are bytes.
    PlainMap noKey = good;
    noKey.erase(QStringLiteral("data_filekey"));
    // The item has no key record, so the held key must be the one used. The random "nd" shows that
    // a body in the current layout opens without it.
    EXPECT_TRUE(DecHelper::decodeDecReply(reply({noKey}), {}, "a", PlainMap{{"fk", fk}, {"nd", randomBytes(24)}}));
    EXPECT_TRUE(DecHelper::decodeDecReply(reply({good}), {}, "a", PlainMap{{"fk", fk}})) << "no nd: the record is opened";
    // "fk" alone is not accepted as held parameters and there is no record to fall back on, so no
    // key is left to try.
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({noKey}), {}, "a", PlainMap{{"fk", fk}}));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 無法解密檔案金鑰")), 1);

    // The older layout needs the record's data nonce: "nonceForData" is taken before "nd".
    {
        const QByteArray dataNonce = randomBytes(24);
        const QByteArray plain = *Tervin::pack(body("old layout"));
        // crypto_secretbox_easy writes the ciphertext plus a 16-byte authentication tag straight
        // into this buffer, so it needs its full size before the call.
        QByteArray v1(plain.size() + 16, '\0');
        ASSERT_EQ(crypto_secretbox_easy(reinterpret_cast<unsigned char*>(v1.data()), reinterpret_cast<const unsigned char*>(plain.constData()),
                                        quint64(plain.size()), reinterpret_cast<const unsigned char*>(dataNonce.constData()),
                                        reinterpret_cast<const unsigned char*>(fk.constData())),
                  0);
        // Taken from the good item so that the boxed key still opens; only the two nonces are
        // added. "nd" is random, so the body decodes only if "nonceForData" is preferred.
        PlainMap rec = *MsgPack::unpack(*plainBytes(good, "data_filekey"), true);
        rec[QStringLiteral("nonceForData")] = dataNonce;
        rec[QStringLiteral("nd")] = randomBytes(24);
        PlainMap old = good;
        old[QStringLiteral("data_enc")] = v1;
        old[QStringLiteral("data_filekey")] = *Tervin::pack(rec);
        EXPECT_EQ(plainText(DecHelper::decodeDecReply(reply({old}), {}, "a", std::nullopt)->encData, "note"), QStringLiteral("old layout"));
    }

    // Lists without the item.
    PlainMap totp = good;
    // The body and the key are still valid: the flag alone makes the decoder pass over the item,
    // which leaves the reply with nothing usable.
    totp[QStringLiteral("totp_data")] = true;
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({totp}), {}, "a", std::nullopt));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 僅包含 2FA totp_data 項目，Access Point 暫不支援")), 1);
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({}), {}, "a", std::nullopt));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 回應缺少 list 或 list 為空：a")), 1);
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({item("b", body("b"))}), {}, "a", std::nullopt));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 回應中找不到請求的項目：a")), 1);

    // A body that is not a map, and one past the reader's limit, are refused.
    PlainMap notMap = good;
    // Sealed under the item's own key, so that decryption succeeds and the refusal comes from the
    // unpacking.
    notMap[QStringLiteral("data_enc")] = recordstest::seal(*Tervin::packArray({1}), fk);
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({notMap}), {}, "a", std::nullopt));
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 無法解包 data_enc")), 1);
    PlainMap huge = good;
    // The text alone is as long as the limit, so the map and field name packed around it push the
    // body past it.
    huge[QStringLiteral("data_enc")] = recordstest::seal(*Tervin::pack(PlainMap{{"note", QString(int(MsgPack::largeLimit), 'x')}}), fk);
    EXPECT_FALSE(DecHelper::decodeDecReply(reply({huge}), {}, "a", std::nullopt));
    EXPECT_TRUE(logs.lines().join('\n').contains(QStringLiteral("位元組，超過 4456448 位元組上限"))) << "the limit is named";
}

TEST_F(DecHelperDecode, BatchReplies)
{
    PlainMap b = item("b", body("beta"));
    PlainMap broken = item("c", body("gamma"));
    // Sixty bytes that were never sealed: the key record opens but the body does not. One bad item
    // must not cost the batch its good ones.
    broken[QStringLiteral("data_enc")] = QByteArray(60, 'x');
    // Five items for three requested ids: "a" and "b" decode, the second "a" and the unrequested
    // "x" are dropped, "c" fails. That leaves two keys.
    const auto out = DecHelper::decodeBatchDecReply(
        reply({item("a", body("alpha")), item("a", body("second a")), b, item("x", body("not asked")), broken}), {}, {"a", "b", "c"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->keys().size(), 2);
    EXPECT_EQ(plainText(out->value("a").encData, "note"), QStringLiteral("alpha")) << "the first of a repeated id";
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 批次回應含 1 筆非請求項目，已丟棄")), 1);
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] 批次回應含 1 筆重複 id，只取第一條")), 1);
    EXPECT_EQ(lines(QStringLiteral("[DecHelper] Batch 解密失敗: c")), 1);
    // A batch in which no item decodes gives no value rather than an empty one, the same as a
    // reply with an empty list.
    EXPECT_FALSE(DecHelper::decodeBatchDecReply(reply({broken}), {}, {"c"})) << "nothing decoded: absent";
    EXPECT_FALSE(DecHelper::decodeBatchDecReply(reply({}), {}, {"c"}));

    // With no id requested, nothing is indexed. The items without an id or with a number as id are
    // passed over silently; those with a text id are reported in the order of the list.
    const auto index = DecHelper::indexReplyItems({item("a", {}), PlainMap{}, PlainMap{{"id", 5}}, item("z", {})}, {});
    EXPECT_TRUE(index.items.isEmpty());
    EXPECT_EQ(index.unrequested, (QStringList{"a", "z"}));
}

TEST(DecHelperValues, IntegersAndBlobs)
{
    struct Row {
        PlainValue v;
        std::optional<qint64> expected;
    };
    // Text counts only if the whole of it is an integer: a plus sign is accepted, but not a
    // leading space, a fraction or trailing letters. Twenty nines overflow 64 bits and give none
    // instead of a wrapped number. A floating-point 2.0 is refused although it is whole.
    for (const Row& r : {Row{QStringLiteral("+12"), 12}, Row{QStringLiteral("12a"), std::nullopt}, Row{QStringLiteral(""), std::nullopt},
                         Row{QStringLiteral(" 1"), std::nullopt}, Row{QStringLiteral("1.5"), std::nullopt}, Row{7, 7},
                         Row{2.0, std::nullopt}, Row{QStringLiteral("99999999999999999999"), std::nullopt}})
        EXPECT_EQ(DecHelper::intValue(&r.v), r.expected) << plainDebugText(r.v).toStdString();
    const PlainMap item{{"data_enc__", 2}, {"other", QByteArray("inline")}, {"bad__", QStringLiteral("0")}};
    const QList<QByteArray> raw{"a", "b", "c"};
    EXPECT_EQ(DecHelper::blobField(item, "data_enc", raw), QByteArray("c")) << "index 2 is the third blob";
    EXPECT_EQ(DecHelper::blobField(item, "other", raw), QByteArray("inline"));
    // The index is the text "0" here. Blob 0 exists, but an index has to be a number, so the field
    // counts as missing.
    EXPECT_FALSE(DecHelper::blobField(item, "bad", raw));
    // Index 2 with a single blob is out of range and gives none.
    EXPECT_FALSE(DecHelper::blobField(item, "data_enc", {"a"}));
}

}  // namespace recordstest
