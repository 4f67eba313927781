// The share sheet's model against the stand-in server: the messages of the Safe ID check, the
// lookup and its late replies, the send with the file key sealed to the recipient's key (opened
// here with the recipient's secret key), cancelling, and the remembered recipients.

#include "RecordsPeerFixture.h"

#include "Platform/UserDefaults.h"
#include "Sharing/ShareSendVM.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace recordstest {
namespace {

class ShareSendVMTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        QJsonArray users;
        for (int i = 0; i < 7; ++i) {
            keys << BoxPair::make();
            // The key travels as base64 behind a "b64:" prefix, the same form the sealed file key
            // has when the send test reads it back.
            users.append(QJsonObject{{"safe_id", QStringLiteral("S-%1").arg(i)},
                                     {"nick", QStringLiteral("User %1").arg(i)},
                                     {"enc_pk", "b64:" + QString::fromLatin1(keys.last().pk.toBase64())}});
        }
        peer().control({{"cmd", "users_put"}, {"users", users}});
        vm = std::make_unique<ShareSendVM>(api.get());
        // Cleared last, so that a test can count the banners it causes itself.
        app.dangerBanners.clear();
    }
    void TearDown() override
    {
        // The model holds a plain pointer to the fixture's api, so it has to go before the base
        // class takes that down.
        vm.reset();
        RecordsPeerFixture::TearDown();
    }
    bool lookedUp()
    {
        // Ends when the model is idle, which is also the case at once if lookup() refused to
        // start. A true result alone therefore does not prove that a reply came.
        return mvtest::runUntil([&] { return !vm->isLooking(); }, 10'000);
    }
    // A failed ASSERT returns from this helper and not from the test that called it; gtest also
    // requires the void return type for it.
    void find(const QString& safeId)
    {
        vm->setSafeIdInput(safeId);
        vm->lookup();
        ASSERT_TRUE(lookedUp());
        ASSERT_TRUE(vm->foundUser().has_value()) << safeId.toStdString();
    }
    // False stands for two outcomes: send() refused and gave no task, or the task ran and did not
    // report success.
    bool sendAndWait(const PlainMap& keyData)
    {
        auto task = vm->send("n1", keyData);
        if (!task) return false;
        // The task is moved out of the optional and driven to its end here, so the model's state
        // can be read as soon as this returns.
        auto out = nettest::run(std::move(*task), &clock.clock(), 0);
        return out && *out;
    }
    static QJsonArray sent() { return peer().control({{"cmd", "shares_state"}}).value("sent").toArray(); }
    static int lookups() { return asked("/user_get_pk"); }
    QStringList recentIds() const
    {
        QStringList out;
        for (const ShareRecent& r : vm->recentUsers()) out << r.safeId;
        return out;
    }

    // Position i holds the pair of "S-i"; the order of the loop in SetUp must stay that way.
    QList<BoxPair> keys;
    std::unique_ptr<ShareSendVM> vm;
    const PlainMap keyData{{"fk", randomBytes(32)}, {"nd", randomBytes(24)}};
};

TEST_F(ShareSendVMTest, SafeIdChecksComeFirst)
{
    struct Case {
        const char* name;
        QString input;
        std::optional<QString> message;
    };
    // The input is trimmed before it is judged: "  \n " becomes empty, and "  safe-1 " becomes the
    // session's own Safe ID.
    const QList<Case> cases = {
        {"empty", "", "Please enter a SafeID"},
        {"spaces only", "  \n ", "Please enter a SafeID"},
        {"own Safe ID with spaces around", "  safe-1 ", "Cannot share with yourself"},
    };
    for (const Case& c : cases) {
        vm->setSafeIdInput(c.input);
        vm->lookup();
        EXPECT_EQ(vm->lookupErrMsg(), c.message) << c.name;
        // Read without running the event loop, so the checks must answer inside lookup() itself.
        EXPECT_FALSE(vm->isLooking()) << c.name;
    }
    // None of the three refused inputs reached the server.
    EXPECT_EQ(lookups(), 0);
    // Editing does not clear the message; a lookup that passes the checks does.
    vm->setSafeIdInput("S-1");
    EXPECT_TRUE(vm->lookupErrMsg().has_value());
    vm->lookup();
    // The old message goes when the lookup starts, before its reply is in.
    EXPECT_EQ(vm->lookupErrMsg(), std::nullopt);
    ASSERT_TRUE(lookedUp());

    // Without a current Safe ID the own-ID check is skipped.
    app.session.currSafeId.reset();
    vm->setSafeIdInput("safe-1");
    vm->lookup();
    // The same text was refused above; starting a lookup is all that matters here, not what it
    // finds.
    EXPECT_TRUE(vm->isLooking());
    ASSERT_TRUE(lookedUp());
}

TEST_F(ShareSendVMTest, LookupFindsAndFollowsTheInput)
{
    find(" S-2 ");
    EXPECT_EQ(vm->foundUser()->safeId, "S-2");
    EXPECT_EQ(vm->foundUser()->nick, "User 2");
    // The model keeps the raw key bytes, with the prefix and the base64 already undone.
    EXPECT_EQ(vm->foundUser()->encPk, keys.at(2).pk);
    // Spaces around keep the recipient, any other change drops it.
    vm->setSafeIdInput("S-2   ");
    EXPECT_TRUE(vm->foundUser().has_value());
    // "S-21" begins with "S-2", so a comparison by prefix would wrongly keep the recipient.
    vm->setSafeIdInput("S-21");
    EXPECT_FALSE(vm->foundUser().has_value());

    // An unknown Safe ID: idle, nothing found, the service's banner.
    vm->setSafeIdInput("nobody");
    vm->lookup();
    ASSERT_TRUE(lookedUp());
    EXPECT_FALSE(vm->foundUser().has_value());
    // The message under the field is kept for the input checks; a refusal by the service goes to
    // the app's banners instead.
    EXPECT_EQ(vm->lookupErrMsg(), std::nullopt);
    EXPECT_EQ(app.dangerBanners.count("User not found"), 1);
}

TEST_F(ShareSendVMTest, LateAndRepeatedLookups)
{
    // A second lookup while one runs does nothing; an empty input still gets its message.
    peer().queue("/user_get_pk", {{"delay_ms", 300}, {"raw_b64", QString::fromLatin1(QByteArray().toBase64())}});
    vm->setSafeIdInput("S-3");
    vm->lookup();
    // The queued reply is held back for 300 ms, which keeps this lookup running through the calls
    // that follow.
    ASSERT_TRUE(vm->isLooking());
    vm->lookup();
    vm->useRecent("S-4");
    EXPECT_EQ(vm->safeIdInput(), "S-3") << "a remembered recipient is not taken while a lookup runs";
    // Edited while the lookup runs: its reply falls away, the state still ends idle.
    vm->setSafeIdInput("S-4");
    ASSERT_TRUE(lookedUp());
    EXPECT_FALSE(vm->foundUser().has_value());
    // One request in all: neither the second lookup() nor useRecent() sent another.
    EXPECT_EQ(lookups(), 1);

    // Cancelled while a lookup runs: the late reply is not shown.
    vm->setActive(true);
    vm->setSafeIdInput("S-5");
    vm->lookup();
    ASSERT_TRUE(vm->isLooking());
    vm->cancel();
    EXPECT_FALSE(vm->isLooking());
    // isLooking() is already false after cancel(), so it cannot tell when the reply is in. The
    // server's count and the idle client can.
    ASSERT_TRUE(mvtest::runUntil([&] { return lookups() == 2 && clientIdle(); }, 5000));
    // One more round of events, so that a result delivered late would have shown before the next
    // check.
    mvtest::processEvents();
    EXPECT_FALSE(vm->foundUser().has_value());
    EXPECT_FALSE(vm->isActive());
    vm->lookup();
    EXPECT_FALSE(vm->isLooking()) << "nothing starts while inactive";
}

TEST_F(ShareSendVMTest, SendSealsTheFileKeyForTheRecipient)
{
    EXPECT_FALSE(vm->send("n1", keyData).has_value()) << "no recipient yet";
    find("S-1");
    vm->setSelectedPerm("admin");
    // The recipient is there now, so it is the permission that stops this send.
    EXPECT_FALSE(vm->send("n1", keyData).has_value()) << "unknown permission";
    vm->setSelectedPerm("rw");
    ASSERT_TRUE(sendAndWait(keyData));
    EXPECT_FALSE(vm->isSending());
    EXPECT_TRUE(vm->foundUser().has_value()) << "the recipient stays";

    const QJsonArray boxes = sent();
    // Exactly one share: the two refused sends above left nothing on the server.
    ASSERT_EQ(boxes.size(), 1);
    const QJsonObject share = boxes.at(0).toObject();
    EXPECT_EQ(share.value("recipient_id").toString(), "S-1");
    EXPECT_EQ(share.value("file_id").toString(), "n1");
    EXPECT_EQ(share.value("perm").toString(), "rw");
    // mid(4) drops the four characters of "b64:" before decoding.
    const QByteArray box = QByteArray::fromBase64(share.value("share_data_filekey").toString().mid(4).toLatin1());
    // A sealed box is 48 bytes longer than its content: 32 for the one-time public key and 16 for
    // the authentication tag. A box of 100 bytes thus opens to 52.
    QByteArray plain(box.size() - 48, '\0');
    const auto u8 = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    // Opening needs both halves of the recipient's pair and returns 0 on success; index 1 is the
    // pair of S-1.
    ASSERT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), u8(box), quint64(box.size()),
                                   u8(keys.at(1).pk), u8(keys.at(1).sk)),
              0)
        << "the recipient's secret key opens the sealed file key";
    const auto inner = Tervin::unpackMap(plain);
    ASSERT_TRUE(inner);
    // The key is "fk" in the caller's map but travels under the name "k".
    EXPECT_EQ(plainBytes(*inner, "k"), plainBytes(keyData, "fk"));

    // Remembered first, stored under the Safe's key.
    EXPECT_EQ(recentIds(), (QStringList{"S-1"}));
    EXPECT_EQ(vm->recentUsersKey(), "shareRecentUsers_safe-1");
    const auto stored = UserDefaults::shared().data("shareRecentUsers_safe-1");
    ASSERT_TRUE(stored);
    const QJsonArray json = QJsonDocument::fromJson(*stored).array();
    ASSERT_EQ(json.size(), 1);
    EXPECT_EQ(json.at(0).toObject().value("nick").toString(), "User 1");
    // 978307200 is 2001-01-01 00:00 UTC in Unix seconds. A clock at 1000000000000 ms would be
    // stored as 1000000000 - 978307200 = 21692800.
    EXPECT_NEAR(json.at(0).toObject().value("ts").toDouble(), clock->nowMs() / 1000.0 - 978307200.0, 0.001)
        << "seconds since 2001";
    // The entry is still in recentUsers(); only the visible list leaves it out while that
    // recipient is the found one.
    EXPECT_TRUE(vm->visibleRecents().isEmpty()) << "the found recipient is not offered again";
}

TEST_F(ShareSendVMTest, RememberedRecipients)
{
    // Six recipients, one more than the list holds, so S-0 has to fall out.
    for (int i = 0; i < 6; ++i) {
        find(QStringLiteral("S-%1").arg(i));
        ASSERT_TRUE(sendAndWait(keyData)) << i;
        // Gives each send a later time than the one before.
        clock->advance(1000);
    }
    EXPECT_EQ(recentIds(), (QStringList{"S-5", "S-4", "S-3", "S-2", "S-1"})) << "five at most, newest first";
    find("S-3");
    ASSERT_TRUE(sendAndWait(keyData));
    // S-3 moves from third place to first without leaving a second entry, and the others keep
    // their order.
    EXPECT_EQ(recentIds(), (QStringList{"S-3", "S-5", "S-4", "S-2", "S-1"})) << "sharing again moves it to the front";
    // The time is renewed as well, not carried over from the first share with S-3.
    EXPECT_EQ(vm->recentUsers().first().ts, clock->now().toUTC());

    // A new sheet of the same Safe reads them; another Safe has its own list.
    ShareSendVM next(api.get());
    // The list is read on construction, so the session's Safe ID has to be set before a model is
    // made.
    EXPECT_EQ(next.recentUsers(), vm->recentUsers());
    app.session.currSafeId = "safe-9";
    ShareSendVM other(api.get());
    EXPECT_TRUE(other.recentUsers().isEmpty());
    app.session.currSafeId.reset();
    ShareSendVM none(api.get());
    EXPECT_TRUE(none.recentUsers().isEmpty());

    // Using a remembered recipient fills the field and looks it up.
    app.session.currSafeId = "safe-1";
    next.useRecent("S-4");
    EXPECT_EQ(next.safeIdInput(), "S-4");
    EXPECT_TRUE(next.isLooking());
    // lookedUp() watches the fixture's vm, so this other model needs its own wait.
    ASSERT_TRUE(mvtest::runUntil([&] { return !next.isLooking(); }, 10'000));
    EXPECT_EQ(next.foundUser()->nick, "User 4");
}

TEST_F(ShareSendVMTest, StoredRecipientsAreReadWhole)
{
    struct Case {
        const char* name;
        QByteArray stored;
        // Keeps a list that cannot be read apart from one that is readable and empty, which counts
        // 0.
        int count;  // -1: unreadable
    };
    // An entry needs a numeric "ts", and one bad entry makes the whole list unreadable rather than
    // being skipped.
    const QList<Case> cases = {
        {"two entries", R"([{"safeId":"A","nick":"a","ts":1.5},{"safeId":"B","nick":"b","ts":700000000}])", 2},
        {"empty array", "[]", 0},
        {"one entry without ts", R"([{"safeId":"A","nick":"a","ts":1},{"safeId":"B","nick":"b"}])", -1},
        {"ts as text", R"([{"safeId":"A","nick":"a","ts":"1"}])", -1},
        {"not an array", R"({"safeId":"A"})", -1},
        {"not JSON", "\x01\x02", -1},
    };
    for (const Case& c : cases) {
        const auto read = ShareSendVM::decodeRecents(c.stored);
        EXPECT_EQ(read ? int(read->size()) : -1, c.count) << c.name;
        UserDefaults::shared().set("shareRecentUsers_safe-1", c.stored);
        vm->loadRecents();
        // An unreadable list shows as an empty one: max(-1, 0) is 0.
        EXPECT_EQ(int(vm->recentUsers().size()), std::max(c.count, 0)) << c.name;
    }
    const auto read = ShareSendVM::decodeRecents(cases.first().stored);
    // 1.5 seconds after the start of 2001 is 00:00:01.500 UTC, so fractions of a second survive.
    EXPECT_EQ(read->first().ts, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));
    EXPECT_EQ(ShareSendVM::decodeRecents(ShareSendVM::encodeRecents(*read)), read) << "written as read";
}

TEST_F(ShareSendVMTest, CancelWhileSendingDropsTheOutcome)
{
    find("S-2");
    // The queued reply is a success, so the false outcome below comes from the cancel and not from
    // the server.
    peer().queue("share_send", {{"sealed", QJsonObject{{"count", 1}}}, {"delay_ms", 300}});
    auto task = vm->send("n1", keyData);
    ASSERT_TRUE(task);
    EXPECT_TRUE(vm->isSending());
    EXPECT_FALSE(vm->send("n1", keyData).has_value()) << "one send at a time";
    // A valid new input, so it is the running send that keeps lookup() from starting.
    vm->setSafeIdInput("S-3");
    vm->lookup();
    EXPECT_FALSE(vm->isLooking()) << "no lookup while sending";
    vm->cancel();
    EXPECT_FALSE(vm->isSending()) << "at once";
    // The task is still run to its end after the cancel; its late success must change nothing.
    auto out = nettest::run(std::move(*task), &clock.clock(), 0);
    ASSERT_TRUE(out);
    EXPECT_FALSE(*out) << "not reported as a success";
    EXPECT_TRUE(vm->recentUsers().isEmpty()) << "not remembered";
}

TEST_F(ShareSendVMTest, FailedSendKeepsTheChoice)
{
    find("S-2");
    vm->setSelectedPerm("rw");
    // Answers one send with an error; the second send at the end gets the server's normal answer.
    peer().queue("share_send", {{"sealed", QJsonObject{{"_res", "err"}, {"code", "forbidden"}}}});
    EXPECT_FALSE(sendAndWait(keyData));
    EXPECT_FALSE(vm->isSending());
    EXPECT_TRUE(vm->foundUser().has_value());
    EXPECT_EQ(vm->selectedPerm(), "rw");
    EXPECT_TRUE(vm->recentUsers().isEmpty());
    EXPECT_TRUE(sendAndWait(keyData)) << "Send can be pressed again";
}

}  // namespace
}  // namespace recordstest
