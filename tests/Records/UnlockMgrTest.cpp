// The unlock key against the stand-in Safe and its AppData record: released by push, by
// polling or in the first reply, refused, never answered; created once, read back after a
// restart, never replaced when the stored record cannot be read; every result dropped when the
// session moved on.

#include "RecordsPeerFixture.h"

#include "Core/MsgPack.h"
#include "Records/UnlockMgr.h"

namespace recordstest {
namespace {

using Kind = UnlockState::Kind;

// Gives each test a manager wired to the fixture's api and ws. The record lives in the peer and
// the key in the manager, so a test plays an app restart by replacing mgr: what the new one knows
// must come from the record.
class UnlockMgrTest : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
    }
    void TearDown() override
    {
        // Destroyed before the base tears down, since the manager was given plain pointers to
        // objects the base provides.
        mgr.reset();
        RecordsPeerFixture::TearDown();
    }
    static void safeMode(const char* mode, const char* deliver = "push")
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", mode}, {"deliver", deliver}});
    }
    static QJsonObject appData() { return peer().control({{"cmd", "appdata_state"}}); }
    // The unlock key the AppData record holds, opened by the stand-in.
    static QByteArray storedKey() { return QByteArray::fromBase64(appData().value("unlock_key").toString().toLatin1()); }
    bool isState(Kind k) const { return mgr->state().kind == k; }
    // maxAdvanceMs bounds a single advance of the test clock, not the total: NoAnswerTimesOut
    // passes pushWaitMs here and still sees the clock move by pushWaitMs plus pollIntervalMs. The
    // default 0 is for states reached without waiting out a timer.
    bool waitFor(Kind k, qint64 maxAdvanceMs = 0) { return driveUntil([&] { return isState(k); }, maxAdvanceMs); }
    // True when `sealed` opens with `key` (independently of the manager).
    static bool opensWith(const QByteArray& sealed, const QByteArray& key)
    {
        // Sealed bytes are a 24-byte nonce, a 16-byte tag and the ciphertext, so 40 bytes hold an
        // empty plaintext and fewer would make the buffer size negative. The key is checked
        // because secretbox reads 32 bytes whatever the array holds, and storedKey() is empty when
        // the record has no key.
        if (sealed.size() < 40 || key.size() != 32) return false;
        QByteArray out(sealed.size() - 40, '\0');
        // The box starts behind the nonce and its length includes the tag: "x" sealed is 41 bytes,
        // of which 17 are the box and 1 comes out.
        return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                          reinterpret_cast<const unsigned char*>(sealed.constData()) + 24,
                                          quint64(sealed.size() - 24), reinterpret_cast<const unsigned char*>(sealed.constData()),
                                          reinterpret_cast<const unsigned char*>(key.constData()))
               == 0;
    }

    std::unique_ptr<UnlockMgr> mgr;
};

}  // namespace

TEST_F(UnlockMgrTest, CreatedOnceThenReadBackAfterARestart)
{
    safeMode("reply");
    mgr->startEnsure(QStringLiteral("safe-1"));
    // Nothing has been driven yet, so startEnsure itself must set the waiting state before it
    // returns.
    EXPECT_TRUE(isState(Kind::waiting));
    ASSERT_EQ(drive(mgr->waitForUnlock(), 0), true);
    EXPECT_TRUE(isState(Kind::unlocked));
    const QJsonObject stored = appData();
    EXPECT_EQ(stored.value("writes").toInt(), 1);
    EXPECT_EQ(stored.value("ver").toInt(), 1);
    EXPECT_EQ(mgr->appDataFileId(), QStringLiteral("appdata-1"));
    EXPECT_EQ(mgr->appDataVer(), 1);
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] unlockKey 已產生並持久化到 AppData")), 1);
    const QByteArray sealed = *mgr->seal("cache bytes");
    EXPECT_TRUE(opensWith(sealed, storedKey())) << "the key in the record is the key in use";
    EXPECT_EQ(drive(mgr->waitForUnlock(), 0), true) << "the task is forgotten; the key is held";

    // Next start: the same key comes back from the record; nothing is written.
    mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_EQ(drive(mgr->waitForUnlock(), 0), true);
    // Opening a blob sealed by the previous manager proves that the recovered key is the same one,
    // not merely that some key was found.
    EXPECT_EQ(mgr->openSealed(sealed), QByteArray("cache bytes"));
    EXPECT_EQ(appData().value("writes").toInt(), 1);
    EXPECT_EQ(lines(QStringLiteral("✅ [UnlockMgr] unlockKey 已從 AppData 復原")), 1);
}

TEST_F(UnlockMgrTest, ApprovedByPushWhileTheSocketIsUp)
{
    safeMode("manual");
    connect();
    mgr->startEnsure(QStringLiteral("safe-1"));
    // Both conditions are needed before the release: the peer must hold a request it can answer,
    // and the manager must be waiting for the pushed answer.
    ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && mgr->filekeyRequestActive(); }, 0));
    EXPECT_EQ(peer().control({{"cmd", "safe_release"}, {"decision", "approve"}}).value("pushed").toInt(), 1);
    ASSERT_TRUE(waitFor(Kind::unlocked));
    EXPECT_EQ(asked("app_req_filekey"), 1) << "no polling while the socket carries the answer";
    EXPECT_EQ(lines(QStringLiteral("✅ [UnlockMgr] AppData filekey 已取得並快取")), 1);
}

TEST_F(UnlockMgrTest, TheTryOutSafeApprovesByItself)
{
    // What "--safe auto-approve" sets: the user allows every release on the phone.
    for (const char* deliver : {"push", "poll"}) {
        mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
        safeMode("auto", deliver);
        // The socket has to match the delivery: one left connected by the first pass would make
        // the manager wait for a push in the polling pass.
        if (QLatin1String(deliver) == QLatin1String("push")) connect();
        else ws->disconnect();
        mgr->startEnsure(QStringLiteral("safe-1"));
        ASSERT_TRUE(waitFor(Kind::unlocked, UnlockMgr::pollIntervalMs)) << deliver;
    }
}

TEST_F(UnlockMgrTest, ApprovedByPollingWithoutTheSocket)
{
    safeMode("manual", "poll");
    mgr->startEnsure(QStringLiteral("safe-1"));
    // The first request does not count as an attempt. Four requests are that one plus attempts 1
    // to 3, all unanswered, so the approval below is picked up by the fifth request, which the log
    // calls attempt 4.
    ASSERT_TRUE(driveUntil([&] { return asked("app_req_filekey") == 4; }, UnlockMgr::pollIntervalMs));
    EXPECT_TRUE(isState(Kind::waiting));
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    ASSERT_TRUE(waitFor(Kind::unlocked, UnlockMgr::pollIntervalMs));
    EXPECT_EQ(lines(QStringLiteral("✅ [UnlockMgr] HTTP fallback 成功（attempt 4）")), 1);
}

TEST_F(UnlockMgrTest, RefusalsEndInFailedDenied)
{
    struct Row {
        const char* name;
        const char* mode;
        const char* deliver;
        bool socket;
    };
    for (const Row& r : {Row{"refused in the reply", "deny", "push", false}, Row{"refused by push", "manual", "push", true},
                         Row{"refused while polling", "manual", "poll", false}}) {
        mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
        safeMode(r.mode, r.deliver);
        if (r.socket && ws->state() != WsState::connected) connect();
        if (!r.socket) ws->disconnect();
        mgr->startEnsure(QStringLiteral("safe-1"));
        if (QLatin1String(r.mode) == QLatin1String("manual")) {
            // Waiting for an idle client lets the first exchange finish, so the refusal released
            // below comes by push or in a later poll rather than in the first reply.
            ASSERT_TRUE(driveUntil([&] { return heldRequests().size() == 1 && clientIdle(); }, 0)) << r.name;
            ASSERT_TRUE(driveUntil([&] { return mgr->filekeyRequestActive(); }, 0));
            peer().control({{"cmd", "safe_release"}, {"decision", "deny"}});
        }
        ASSERT_TRUE(waitFor(Kind::failed, UnlockMgr::pollIntervalMs)) << r.name;
        EXPECT_EQ(mgr->state(), UnlockState::failedWith(UnlockFailure::denied)) << r.name;
        EXPECT_EQ(appData().value("writes").toInt(), 0);
    }
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] Safe 拒絕 AppData filekey 請求")), 3);

    // Only a failed state retries, and then with a fresh read.
    safeMode("reply");
    mgr->retryIfFailed();
    ASSERT_TRUE(waitFor(Kind::unlocked));
    // A start enters waiting at once, so still being unlocked here without any driving shows that
    // the second call did nothing.
    mgr->retryIfFailed();
    EXPECT_TRUE(isState(Kind::unlocked));
}

TEST_F(UnlockMgrTest, NoAnswerTimesOut)
{
    // With the socket: 60 s for the push, then one request 2 s later.
    safeMode("silent");
    connect();
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(driveUntil([&] { return mgr->filekeyRequestActive() && heldRequests().size() == 1; }, 0));
    const qint64 start = clock->nowMs();
    ASSERT_TRUE(waitFor(Kind::failed, UnlockMgr::pushWaitMs));
    EXPECT_EQ(mgr->state(), UnlockState::failedWith(UnlockFailure::timeout));
    EXPECT_EQ(asked("app_req_filekey"), 2);
    EXPECT_EQ(clock->nowMs() - start, UnlockMgr::pushWaitMs + UnlockMgr::pollIntervalMs);
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] WS 等待 AppData filekey 超時，執行一次 HTTP 確認")), 1);

    // Without it: 30 requests 2 s apart.
    ws->disconnect();
    mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
    // The reset restarts the peer's request count; otherwise the two requests from above would add
    // to the 1 + pollAttempts expected below. Pairing and mode are set again before the start.
    peer().control({{"cmd", "reset"}});
    peer().control({{"cmd", "safe_pair"}, {"device", "app.7"}});
    safeMode("silent");
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(waitFor(Kind::failed, UnlockMgr::pollIntervalMs));
    EXPECT_EQ(mgr->state(), UnlockState::failedWith(UnlockFailure::timeout));
    EXPECT_EQ(asked("app_req_filekey"), 1 + UnlockMgr::pollAttempts);
    // Two, since the log still holds the first half: its single confirming request ends with this
    // same line.
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] AppData filekey HTTP fallback 超時")), 2);
}

TEST_F(UnlockMgrTest, AnUnreadableRecordIsNeverReplaced)
{
    safeMode("reply");
    struct Row {
        const char* name;
        QJsonObject set;
        QString line;
    };
    const QByteArray otherKey = randomBytes(32);
    // The first row holds a key of the right length that does not open under the file key, the
    // last a key of 16 bytes instead of 32. Both count as a failed recovery, not as a missing key,
    // which would allow a write.
    const std::vector<Row> rows = {
        {"key under another file key",
         {{"data_encrypted", QStringLiteral("b64:") + QString::fromLatin1(recordstest::seal(randomBytes(32), otherKey).toBase64())}},
         QStringLiteral("[UnlockMgr] AppData unlockKey 解密失敗或長度不符")},
        {"index outside the blobs",
         {{"form", "raw_out_of_range"}, {"unlock_key", QString::fromLatin1(randomBytes(32).toBase64())}},
         QStringLiteral("[UnlockMgr] AppData data_encrypted__ 無效（1），不視為缺少 unlockKey")},
        {"a value of another type", {{"form", "inline"}, {"data_encrypted", 5}},
         QStringLiteral("[UnlockMgr] AppData data_encrypted 型別無效：Int64")},
        {"a 16-byte key", {{"unlock_key", QString::fromLatin1(randomBytes(16).toBase64())}},
         QStringLiteral("[UnlockMgr] AppData unlockKey 解密失敗或長度不符")},
    };
    for (const Row& r : rows) {
        // Puts the record back to the inline form and version 7 first, so a row that sets no form
        // does not depend on the row before.
        peer().control({{"cmd", "appdata_set"}, {"ver", 7}, {"form", "inline"}});
        QJsonObject set = r.set;
        set.insert("cmd", "appdata_set");
        peer().control(set);
        mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
        logs.clear();
        mgr->startEnsure(QStringLiteral("safe-1"));
        ASSERT_TRUE(waitFor(Kind::failed)) << r.name;
        EXPECT_EQ(mgr->state(), UnlockState::failedWith(UnlockFailure::other)) << r.name;
        EXPECT_EQ(lines(r.line), 1) << r.name << "\n" << logs.lines().join('\n').toStdString();
        EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] unlockKey 復原失敗，暫無法使用本機快取")), 1) << r.name;
        EXPECT_EQ(appData().value("writes").toInt(), 0) << r.name << ": nothing written over the record";
        EXPECT_EQ(asked("app_set_data"), 0);
    }
    // A key kept as a raw blob reads back; an empty one is a missing key and a new one is written.
    const QByteArray key = randomBytes(32);
    peer().control({{"cmd", "appdata_set"}, {"form", "raw"}, {"unlock_key", QString::fromLatin1(key.toBase64())}});
    mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(waitFor(Kind::unlocked));
    EXPECT_TRUE(opensWith(*mgr->seal("x"), key));

    peer().control({{"cmd", "appdata_set"}, {"form", "inline"}, {"data_encrypted", "b64:"}, {"ver", 9}});
    mgr = std::make_unique<UnlockMgr>(api.get(), ws.get());
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(waitFor(Kind::unlocked));
    EXPECT_EQ(appData().value("ver").toInt(), 10) << "written with the version just read";
    // Compared with the record rather than with the key above, because a new candidate was
    // generated and stored.
    EXPECT_TRUE(opensWith(*mgr->seal("x"), storedKey()));
}

TEST_F(UnlockMgrTest, AVersionConflictDropsTheCandidateAndTheRetryReadsAgain)
{
    safeMode("reply");
    peer().control({{"cmd", "appdata_set"}, {"ver", 4}, {"conflicts", 1}});
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(waitFor(Kind::failed));
    EXPECT_EQ(mgr->state(), UnlockState::failedWith(UnlockFailure::other));
    EXPECT_FALSE(mgr->appDataVer()) << "the version is forgotten";
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] AppData 寫入失敗，拒絕覆蓋；下次重新讀取")), 1);
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] unlockKey 未寫入 AppData，本次候選已丟棄")), 1);
    EXPECT_EQ(asked("app_set_data"), 1) << "never repeated";

    mgr->retryIfFailed();
    ASSERT_TRUE(waitFor(Kind::unlocked));
    EXPECT_EQ(asked("app_get_data"), 2) << "read again before writing";
    // Starting from 4, the refused write leaves the record at 5 and the accepted one raises it to
    // 6, so the version from the first read is stale by the retry.
    EXPECT_EQ(appData().value("ver").toInt(), 6);
    EXPECT_TRUE(opensWith(*mgr->seal("x"), storedKey()));
}

TEST_F(UnlockMgrTest, ResultsOfAnEndedSessionAreDropped)
{
    // A logout while the Safe is asked: the wait ends at once, the late approval changes nothing.
    safeMode("manual");
    connect();
    mgr->startEnsure(QStringLiteral("safe-1"));
    std::optional<bool> unlocked;
    auto keep = nettest::store(mgr->waitForUnlock(), unlocked);
    ASSERT_TRUE(driveUntil([&] { return mgr->filekeyRequestActive() && heldRequests().size() == 1; }, 0));
    app.session.isAuthenticated = false;
    app.session.sessionId = QUuid::createUuid();
    mgr->clear();
    ASSERT_TRUE(driveUntil([&] { return unlocked.has_value(); }, 0));
    EXPECT_EQ(unlocked, false);
    EXPECT_TRUE(isState(Kind::idle));
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    // There is no event to wait for when nothing should happen, so the loop runs out its bound to
    // give the late approval time to arrive.
    mvtest::runUntil([] { return false; }, 200);
    EXPECT_TRUE(isState(Kind::idle));
    EXPECT_FALSE(mgr->hasKey());
    EXPECT_EQ(asked("app_get_data"), 0);

    // A re-pairing under a running recovery: the task finds its session gone and clears.
    app.session.isAuthenticated = true;
    app.session.sessionId = QUuid::createUuid();
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(driveUntil([&] { return mgr->filekeyRequestActive(); }, 0));
    // The session changes here without a call to clear(), so the manager gets no notice; it has to
    // compare the session again once the approval arrives.
    app.session.currSafeId = QStringLiteral("safe-9");
    peer().control({{"cmd", "safe_release"}, {"decision", "approve"}});
    ASSERT_TRUE(driveUntil([&] { return lines(QStringLiteral("[UnlockMgr] 復原工作階段已變更，丟棄舊結果")) == 1; }, 0));
    EXPECT_TRUE(isState(Kind::idle));
    EXPECT_FALSE(mgr->hasKey());
}

TEST_F(UnlockMgrTest, StartingRetryingAndWaitingFollowTheRecordedTask)
{
    // Not signed in: waiting for a moment, then the task fails its check and clears.
    app.session.isAuthenticated = false;
    mgr->startEnsure(QStringLiteral("safe-1"));
    // Nothing is driven between the start and this check: the task meets its session check before
    // it first suspends, so startEnsure returns with the state back at idle.
    EXPECT_TRUE(isState(Kind::idle));
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] 復原工作階段已變更，丟棄舊結果")), 1);
    EXPECT_EQ(asked("app_req_filekey"), 0);

    app.session.isAuthenticated = true;
    safeMode("deny");
    mgr->startEnsure(QStringLiteral("safe-1"));
    ASSERT_TRUE(waitFor(Kind::failed));
    mgr->startEnsure(QStringLiteral("safe-1"));
    EXPECT_TRUE(isState(Kind::failed)) << "a failed task stays recorded: only a retry starts again";
    EXPECT_EQ(asked("app_req_filekey"), 1);
    EXPECT_EQ(drive(mgr->waitForUnlock(), 0), false);

    mgr->clear();
    mgr->retryIfFailed();
    EXPECT_TRUE(isState(Kind::idle)) << "idle does not retry";
    // One line comes from the task that cleared after its failed session check, the other from the
    // clear() above.
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] 已清除 unlockKey 和 AppData filekey 快取")), 2);
}

TEST_F(UnlockMgrTest, SealingUnderTheKey)
{
    EXPECT_FALSE(mgr->seal("x")) << "no key, nothing sealed";
    mgr->adoptKeyForTests(QByteArray(32, '\x07'));
    const QByteArray sealed = *mgr->seal("payload");
    EXPECT_EQ(sealed.size(), 24 + 16 + 7);
    EXPECT_NE(*mgr->seal("payload"), sealed) << "a fresh nonce each time";
    EXPECT_EQ(mgr->openSealed(sealed), QByteArray("payload"));
    logs.clear();
    EXPECT_FALSE(mgr->openSealed(QByteArray(24, 'x')));
    EXPECT_EQ(logs.records().size(), 0) << "24 bytes: nothing, silently";
    // Six bytes follow the nonce, too few for the 16-byte tag, yet this input gets far enough to
    // be logged as a failed decryption.
    EXPECT_FALSE(mgr->openSealed(QByteArray(30, 'x')));
    EXPECT_EQ(lines(QStringLiteral("[UnlockMgr] secretbox 解密失敗")), 1);
    QByteArray flipped = sealed;
    // Byte 30 lies in the tag, which takes bytes 24 to 39, so one flipped bit there must make
    // authentication fail.
    flipped[30] = char(flipped[30] ^ 1);
    EXPECT_FALSE(mgr->openSealed(flipped));
}

TEST_F(UnlockMgrTest, VersionsAndFileIds)
{
    struct Row {
        PlainValue v;
        std::optional<qint64> expected;
    };
    // Text must be a whole integer, where a leading plus is allowed and an inner space is not; a
    // fraction is cut, 7.9 to 7; a boolean is not read as 0 or 1. The null row is passed as a null
    // pointer.
    for (const Row& r : {Row{42, 42}, Row{QStringLiteral("42"), 42}, Row{QStringLiteral("+42"), 42}, Row{QStringLiteral("4 2"), std::nullopt},
                         Row{QStringLiteral(""), std::nullopt}, Row{7.9, 7}, Row{true, std::nullopt}, Row{PlainValue(), std::nullopt}})
        EXPECT_EQ(UnlockMgr::parseVer(r.v.isNull() ? nullptr : &r.v), r.expected) << plainDebugText(r.v).toStdString();
    const PlainValue text(QStringLiteral("app-9")), number(12), other(2.5);
    mgr->setAppDataFileId(&text);
    EXPECT_EQ(mgr->appDataFileId(), QStringLiteral("app-9"));
    mgr->setAppDataFileId(&number);
    EXPECT_EQ(mgr->appDataFileId(), QStringLiteral("12"));
    // A fraction and an absent value are ignored rather than clearing the id, so the integer 12,
    // kept as text, survives both.
    mgr->setAppDataFileId(&other);
    mgr->setAppDataFileId(nullptr);
    EXPECT_EQ(mgr->appDataFileId(), QStringLiteral("12")) << "other values leave it";
}

// The extraction on its own: records boxed by a Safe whose keys the test holds.
class UnlockMgrExtract : public RecordsFixture {};

TEST_F(UnlockMgrExtract, ExtractingTheAppDataFileKey)
{
    pair();
    const QByteArray fk = randomBytes(32);
    const BoxPair& safeKeys = safe;
    // Builds a complete record and applies extra to it field by field: a null value removes the
    // field, another replaces or adds it. A row therefore differs from the accepted inline record
    // in just the fields it names.
    const auto record = [&](PlainMap extra) {
        PlainMap m = *MsgPack::unpack(fileKeyRecord(fk, safeKeys, crypto->encPk()), true);
        for (auto& [k, v] : extra) {
            if (v.isNull()) m.erase(k);
            else m[k] = v;
        }
        return *Tervin::pack(m);
    };
    const QByteArray plain = record({});
    struct Row {
        const char* name;
        PlainMap reply;
        bool ok;
    };
    // Raw indexes count from 0: with two blobs, 1 picks the second and 2 is out of range. nd is a
    // fallback for a missing nonceForData, not for a malformed one: with the field removed nd
    // serves, while the number 5 fails although nd is present. In the last row another key pair
    // than the Safe's boxed the record.
    const std::vector<Row> rows = {
        {"inline", {{"data_filekey", plain}}, true},
        {"second raw blob", {{"data_filekey__", 1}, {"raw", PlainArray{QByteArray("x"), plain}}}, true},
        {"index past the blobs", {{"data_filekey__", 2}, {"raw", PlainArray{QByteArray("x"), plain}}}, false},
        {"negative index", {{"data_filekey__", -1}, {"raw", PlainArray{plain}}}, false},
        {"only nd", {{"data_filekey", record({{"nonceForData", PlainValue()}, {"nd", QByteArray(24, 'n')}})}}, true},
        {"nonceForData a number", {{"data_filekey", record({{"nonceForData", 5}, {"nd", QByteArray(24, 'n')}})}}, false},
        {"no record", {{"status", "done"}}, false},
        {"record not a map", {{"data_filekey", QByteArray("\x91\x01", 2)}}, false},
        {"boxed by someone else", {{"data_filekey", fileKeyRecord(fk, BoxPair::make(), crypto->encPk())}}, false},
    };
    for (const Row& r : rows) {
        // Built without api or ws, since the extraction works on the reply and sends no request.
        UnlockMgr mgr;
        const auto got = mgr.extractAppDataFileKey(r.reply);
        EXPECT_EQ(got.has_value(), r.ok) << r.name;
        if (got) {
            EXPECT_EQ(got->fileKey, fk) << r.name;
        }
    }
}

}  // namespace recordstest
