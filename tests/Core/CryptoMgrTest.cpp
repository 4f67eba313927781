/*
 * Checks how CryptoMgr loads, creates, changes and discards the device keys and pairing data kept
 * in a secret store. The manager loads during construction, so a test arranges the store, or a
 * failure in it, before building the manager. Tests use either the fixture's shared stack or,
 * where a loop needs a clean start per case, a local one built in the order MemorySecretStore,
 * SecureStorage, Keychain, CryptoMgr. Failures are judged by the ready flag, emptied keys, write
 * counts, SecureStorage.failed posts and exact log lines.
 */
#include "KeysFixture.h"

#include <sodium.h>

using namespace keystest;
using Op = MemorySecretStore::Op;

namespace {

// Adds ready-made entries for two valid stored states. The fill bytes differ per field ('e', 's',
// 'P', 'A'), so a value loaded into the wrong slot fails the comparison.
class CryptoMgrTest : public KeysTest {
protected:
    // A store holding a complete device key set and, optionally, a pairing.
    SecureEntries keyEntries()
    {
        return {{QStringLiteral("mv.enc_sk"), bytes32('e')}, {QStringLiteral("mv.sign_sk"), bytes32('s')}};
    }
    SecureEntries pairedEntries()
    {
        SecureEntries e = keyEntries();
        e[QStringLiteral("mv.app_id")] = "1234";
        e[QStringLiteral("mv.safe_id")] = "safe-9";
        e[QStringLiteral("mv.nickname")] = "Ann";
        e[QStringLiteral("mv.safe_enc_pk")] = bytes32('P');
        e[QStringLiteral("mv.account_key")] = bytes32('A');
        return e;
    }
    // Pairs with the same ids and keys as pairedEntries(), so a pairing made at run time and one
    // loaded from the store give the same token, app.1234. The fourth argument ends up under
    // mv.app_name, which pairedEntries() leaves out.
    bool pair(CryptoMgr& m)
    {
        return m.commitPairing(QStringLiteral("1234"), QStringLiteral("safe-9"), QStringLiteral("Ann"),
                               QStringLiteral("My Mac"), bytes32('P'), bytes32('A'));
    }
};

}  // namespace

TEST_F(CryptoMgrTest, FirstRunCreatesKeysInOneWrite)
{
    CryptoMgr& m = makeMgr();
    EXPECT_TRUE(m.isPersistentStorageReady());
    EXPECT_EQ(m.idType(), QStringLiteral("tmp"));
    EXPECT_FALSE(m.numericId());
    // Both keys go into one blob. With separate writes, a failure between them could leave a
    // single key behind, which is a state that loading refuses.
    EXPECT_EQ(store.calls(Op::update) + store.calls(Op::add), 2);  // one write: update missed, add
    const SecureEntries stored = storedEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(m.encSk().equals(stored.at(QStringLiteral("mv.enc_sk"))));
    EXPECT_TRUE(m.signSk().equals(stored.at(QStringLiteral("mv.sign_sk"))));
    // The public halves belong to the secret halves.
    EXPECT_EQ(CryptoMgr::encSk2Pk(m.encSk().toByteArray()), m.encPk());
    EXPECT_TRUE(m.encKeyIsUserKey() && m.signKeyIsUserKey());

    // The next launch loads the same keys.
    SecureStorage storage2(&store);
    Keychain keychain2(storage2);
    CryptoMgr again(keychain2);
    EXPECT_TRUE(again.encSk() == m.encSk());
    EXPECT_EQ(again.signPk(), m.signPk());
}

TEST_F(CryptoMgrTest, StoredStatesThatLoad)
{
    struct Case {
        const char* what;
        bool paired;
        const char* idType;
    } cases[] = {{"only the two keys: unpaired", false, "tmp"}, {"complete pairing", true, "app"}};
    for (const auto& c : cases) {
        MemorySecretStore s;
        // Placed straight into the store, which does not count as a write, so the zero below shows
        // that loading a valid state leaves the store untouched.
        s.put(blobItem(), *StorageBlob::encode(c.paired ? pairedEntries() : keyEntries()));
        SecureStorage st(&s);
        Keychain kc(st);
        CryptoMgr m(kc);
        EXPECT_TRUE(m.isPersistentStorageReady()) << c.what;
        EXPECT_EQ(m.idType(), QString::fromLatin1(c.idType)) << c.what;
        EXPECT_EQ(s.writeCalls(), 0) << c.what;
        EXPECT_TRUE(m.signSk().equals(bytes32('s'))) << c.what;
        if (c.paired) {
            EXPECT_EQ(m.connectionToken(), QStringLiteral("app.1234"));
            EXPECT_EQ(m.currSafeId(), QStringLiteral("safe-9"));
            EXPECT_TRUE(m.accountKey().equals(bytes32('A')));
            EXPECT_EQ(m.safeEncPk(), bytes32('P'));
        }
    }
}

TEST_F(CryptoMgrTest, UnusableStoredStatesLockWithoutCreatingKeys)
{
    // Each change edits a valid paired set, except the two lone-key cases, which replace it.
    // Lengths of 31 and 33 bytes sit on either side of the required 32, so checking only a minimum
    // or only a maximum would not be enough. The line member is the specific reason that has to be
    // logged in addition to the general lock message.
    struct Case {
        const char* what;
        std::function<void(SecureEntries&)> change;
        const char* line;
    } cases[] = {
        {"encryption key without signing key", [](SecureEntries& e) { e = {{"mv.enc_sk", QByteArray(32, 'e')}}; },
         "[CryptoMgr] 持久化金鑰不完整，拒絕產生替代金鑰"},
        {"signing key without encryption key", [](SecureEntries& e) { e = {{"mv.sign_sk", QByteArray(32, 's')}}; },
         "[CryptoMgr] 持久化金鑰不完整，拒絕產生替代金鑰"},
        {"pairing without keys",
         [](SecureEntries& e) { e.erase("mv.enc_sk"), e.erase("mv.sign_sk"); },
         "[CryptoMgr] 找到配對資料但缺少持久化金鑰"},
        {"Safe id without App id", [](SecureEntries& e) { e.erase("mv.app_id"); },
         "[CryptoMgr] 配對資料缺少 App ID"},
        {"empty App id", [](SecureEntries& e) { e["mv.app_id"] = ""; }, "[CryptoMgr] App ID 不可為空"},
        {"Safe id not UTF-8", [](SecureEntries& e) { e["mv.safe_id"] = "\xff\xfe"; },
         "[CryptoMgr] 公開配對資料不是有效 UTF-8"},
        {"31-byte encryption key", [](SecureEntries& e) { e["mv.enc_sk"] = QByteArray(31, 'e'); },
         "[CryptoMgr] 持久化金鑰格式無效"},
        {"31-byte Account Key", [](SecureEntries& e) { e["mv.account_key"] = QByteArray(31, 'A'); },
         "[CryptoMgr] Account Key 格式無效"},
        {"33-byte Account Key", [](SecureEntries& e) { e["mv.account_key"] = QByteArray(33, 'A'); },
         "[CryptoMgr] Account Key 格式無效"},
        {"31-byte Safe key", [](SecureEntries& e) { e["mv.safe_enc_pk"] = QByteArray(31, 'P'); },
         "[CryptoMgr] Safe 公鑰格式無效"},
        {"33-byte Safe key", [](SecureEntries& e) { e["mv.safe_enc_pk"] = QByteArray(33, 'P'); },
         "[CryptoMgr] Safe 公鑰格式無效"},
    };
    for (const auto& c : cases) {
        SecureEntries entries = pairedEntries();
        c.change(entries);
        MemorySecretStore s;
        s.put(blobItem(), *StorageBlob::encode(entries));
        SecureStorage st(&s);
        Keychain kc(st);
        // Both recorders must exist before the manager, because loading, and with it the post and
        // the log lines, happens in its constructor.
        FailedPosts posts;
        mvtest::LogCapture cap;
        CryptoMgr m(kc);
        EXPECT_FALSE(m.isPersistentStorageReady()) << c.what;
        // One bad field empties everything: even when only the Account Key is malformed, the valid
        // device keys are not handed out.
        EXPECT_TRUE(m.encSk().isEmpty() && m.signSk().isEmpty() && m.accountKey().isEmpty()) << c.what;
        EXPECT_FALSE(m.currSafeId()) << c.what;
        // No write means the stored entries stay as they were; saving new keys here would
        // overwrite the old ones for good.
        EXPECT_EQ(s.writeCalls(), 0) << c.what;
        EXPECT_EQ(posts.count, 1) << c.what;
        EXPECT_TRUE(logged(cap, QString::fromUtf8(c.line))) << c.what;
        EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 持久化金鑰不完整或格式無效失敗，安全儲存已鎖定")))
            << c.what;
    }
}

TEST_F(CryptoMgrTest, UnavailableStorageLoadsNothingAndPostsNothing)
{
    // This status is the -25291 in the log line below. An unreachable store says nothing about
    // whether keys exist, so the manager neither creates keys nor posts a failure, unlike the
    // malformed states above, which post once.
    store.failOn(Op::read, SecretStatus::notAvailable);
    FailedPosts posts;
    mvtest::LogCapture cap;
    CryptoMgr& m = makeMgr();
    EXPECT_FALSE(m.isPersistentStorageReady());
    EXPECT_TRUE(m.encSk().isEmpty());
    EXPECT_EQ(store.writeCalls(), 0);
    EXPECT_EQ(posts.count, 0);
    EXPECT_TRUE(logged(cap, QStringLiteral("[Keychain] 操作失敗：Keychain 讀取失敗（OSStatus -25291）")));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 安全儲存無法使用，停止載入且不產生新金鑰")));
}

TEST_F(CryptoMgrTest, FailedFirstWriteLocks)
{
    // With an empty store the first save misses on update and goes on to add, so failing add hits
    // exactly that write.
    store.failOn(Op::add, -61);
    FailedPosts posts;
    mvtest::LogCapture cap;
    CryptoMgr& m = makeMgr();
    EXPECT_FALSE(m.isPersistentStorageReady());
    EXPECT_TRUE(m.encSk().isEmpty());
    // Storing the keys and the initialisation around it each report a lock, as the two messages
    // below show, hence two posts for one failure.
    EXPECT_EQ(posts.count, 2);
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 儲存初始金鑰失敗，安全儲存已鎖定")));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 初始化金鑰失敗，安全儲存已鎖定")));
}

TEST_F(CryptoMgrTest, TemporaryConnectionId)
{
    CryptoMgr& m = makeMgr();
    m.setTmpConnId(QStringLiteral("77"));
    EXPECT_EQ(m.connectionToken(), QStringLiteral("tmp.77"));
    // The whole token is compared, so another number or another prefix leaves the id in place;
    // only the exact tmp.77 clears it.
    EXPECT_FALSE(m.clearTmpIdIfMatches(QStringLiteral("tmp.78")));
    EXPECT_FALSE(m.clearTmpIdIfMatches(QStringLiteral("app.77")));
    EXPECT_TRUE(m.clearTmpIdIfMatches(QStringLiteral("tmp.77")));
    EXPECT_FALSE(m.numericId());

    ASSERT_TRUE(pair(m));
    // A paired manager ignores the temporary id: the numeric id stays 1234, and tmp.1234 does not
    // match because the token is now app.1234.
    m.setTmpConnId(QStringLiteral("5"));
    EXPECT_EQ(m.numericId(), QStringLiteral("1234"));
    EXPECT_FALSE(m.clearTmpIdIfMatches(QStringLiteral("tmp.1234")));
}

TEST_F(CryptoMgrTest, CommitPairingWritesEverythingOnceAndDropsTheUnlockKey)
{
    CryptoMgr& m = makeMgr();
    ASSERT_TRUE(storage.commit({{QStringLiteral("mv.unlock_key"), "u"}}, {}).ok());
    store.resetCounts();
    ASSERT_TRUE(pair(m));
    // The blob already exists from the first run, so a single update carries the new entries and
    // the removal of mv.unlock_key together.
    EXPECT_EQ(store.calls(Op::update), 1);
    const SecureEntries stored = storedEntries();
    EXPECT_FALSE(stored.count(QStringLiteral("mv.unlock_key")));
    EXPECT_EQ(stored.at(QStringLiteral("mv.app_data_enabled")), QByteArray("1"));
    EXPECT_EQ(stored.at(QStringLiteral("mv.app_name")), QByteArray("My Mac"));
    EXPECT_EQ(stored.at(QStringLiteral("mv.safe_enc_pk")), bytes32('P'));
    // Two device keys, the five pairing entries known from pairedEntries(), mv.app_name and
    // mv.app_data_enabled make 9; a leftover unlock key would make it 10.
    EXPECT_EQ(stored.size(), 9u);
    EXPECT_EQ(m.connectionToken(), QStringLiteral("app.1234"));
    EXPECT_TRUE(m.isAppDataEnabled());
}

TEST_F(CryptoMgrTest, CommitPairingPreconditionsWriteNothingAndDoNotLock)
{
    CryptoMgr& m = makeMgr();
    store.resetCounts();
    FailedPosts posts;
    // First the Safe key is a byte short, then the Account Key a byte long. Bad arguments are
    // refused before the store is touched, even for a read, and do not count as a storage failure,
    // so the manager stays usable.
    EXPECT_FALSE(m.commitPairing(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("a"),
                                 QByteArray(31, 'P'), bytes32('A')));
    EXPECT_FALSE(m.commitPairing(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("a"),
                                 bytes32('P'), QByteArray(33, 'A')));
    EXPECT_EQ(store.totalCalls(), 0);
    EXPECT_EQ(posts.count, 0);
    EXPECT_TRUE(m.isPersistentStorageReady());
}

TEST_F(CryptoMgrTest, ClearPairingKeepsOrRotatesTheDeviceKeys)
{
    for (bool rotate : {false, true}) {
        MemorySecretStore s;
        SecureStorage st(&s);
        Keychain kc(st);
        CryptoMgr m(kc);
        ASSERT_TRUE(pair(m));
        // An entry that commitPairing does not write, to show that clearing drops everything but
        // the device keys.
        ASSERT_TRUE(st.commit({{QStringLiteral("mv.trust_state"), "{}"}}, {}).ok());
        const QByteArray oldEnc = m.encSk().toByteArray();
        const QByteArray oldSign = m.signSk().toByteArray();
        int zeroedSecrets = 0;
        // Only 32-byte buffers that already read as zero are counted, so values of other sizes, or
        // a buffer reported before it was cleared, do not add to the total.
        SecureBytes::setWipeObserver([&](const unsigned char* d, size_t n) {
            if (n == 32 && sodium_is_zero(d, n))
                ++zeroedSecrets;
        });
        ASSERT_TRUE(m.clearPairing(rotate)) << rotate;
        // Taken off before the checks, so that later wipes, such as those when the manager is
        // destroyed, neither change the count nor reach a local variable that has gone.
        SecureBytes::setWipeObserver({});

        SecureEntries stored;
        auto blob = s.peek(blobItem());
        ASSERT_TRUE(blob);
        stored = *StorageBlob::decode(*blob);
        EXPECT_EQ(stored.size(), 2u) << rotate;  // only the device keys remain
        // Kept keys must equal the copy taken before clearing, rotated ones must differ from it.
        EXPECT_EQ(stored.at(QStringLiteral("mv.enc_sk")) == oldEnc, !rotate);
        EXPECT_EQ(stored.at(QStringLiteral("mv.sign_sk")) == oldSign, !rotate);
        EXPECT_TRUE(m.encSk().equals(stored.at(QStringLiteral("mv.enc_sk"))));
        EXPECT_EQ(CryptoMgr::encSk2Pk(m.encSk().toByteArray()), m.encPk());
        EXPECT_EQ(m.idType(), QStringLiteral("tmp"));
        EXPECT_FALSE(m.numericId() || m.currAppId() || m.currSafeId() || m.currNickname());
        EXPECT_TRUE(m.accountKey().isEmpty() && m.safeEncPk().isEmpty());
        EXPECT_TRUE(m.encKeyIsUserKey() && m.signKeyIsUserKey());
        // The Account Key, and with rotation both old secret keys, were zeroed in place.
        EXPECT_GE(zeroedSecrets, rotate ? 3 : 1) << rotate;
    }
}

TEST_F(CryptoMgrTest, StorageFailuresLockAndPost)
{
    struct Case {
        const char* what;
        std::function<bool(CryptoMgr&)> run;
        const char* operation;
    } cases[] = {
        {"pairing commit", [this](CryptoMgr& m) { return pair(m); }, "提交配對資料"},
        {"clear pairing", [](CryptoMgr& m) { return m.clearPairing(false); }, "清除配對資料"},
        {"app name", [](CryptoMgr& m) { return m.storeAppName(QStringLiteral("New")); }, "儲存 App 名稱"},
        {"account key", [](CryptoMgr& m) { return m.storeAccountKey(QByteArray(32, 'B')); }, "儲存 Account Key"},
    };
    for (const auto& c : cases) {
        MemorySecretStore s;
        SecureStorage st(&s);
        Keychain kc(st);
        CryptoMgr m(kc);
        // Paired under another name first, so that every operation below changes the store.
        ASSERT_TRUE(m.commitPairing(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("n"),
                                    QStringLiteral("Old"), bytes32('Q'), bytes32('Z')));
        // Set only after pairing succeeded. The blob exists by now, so a save goes through update,
        // and failing update hits the operation under test.
        s.failOn(Op::update, -34);
        FailedPosts posts;
        mvtest::LogCapture cap;
        EXPECT_FALSE(c.run(m)) << c.what;
        EXPECT_EQ(posts.count, 1) << c.what;
        EXPECT_FALSE(m.isPersistentStorageReady()) << c.what;
        EXPECT_TRUE(m.encSk().isEmpty() && m.signSk().isEmpty()) << c.what;
        EXPECT_TRUE(logged(cap, QStringLiteral("[Keychain] 操作失敗：Keychain 寫入失敗（OSStatus -34）"))) << c.what;
        EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] %1失敗，安全儲存已鎖定").arg(QString::fromUtf8(c.operation))))
            << c.what;
    }
}

TEST_F(CryptoMgrTest, ClearPairingOnLockedStoragePostsAgain)
{
    store.failOn(Op::add, -61);
    CryptoMgr& m = makeMgr();
    ASSERT_FALSE(m.isPersistentStorageReady());
    // Created after the manager, so the posts of the failed first run are not counted and the
    // single post comes from clearPairing.
    FailedPosts posts;
    EXPECT_FALSE(m.clearPairing(true));
    EXPECT_EQ(posts.count, 1);
}

TEST_F(CryptoMgrTest, ResetRecoversFromALockAndCreatesFreshKeys)
{
    store.failOn(Op::add, -61);
    CryptoMgr& m = makeMgr();
    ASSERT_FALSE(m.isPersistentStorageReady());
    // Status 0 lifts the failure. Without this the reset could not save its new keys and the
    // manager would stay locked.
    store.failOn(Op::add, 0);
    mvtest::LogCapture cap;
    ASSERT_TRUE(m.resetSecureStorage());
    EXPECT_TRUE(m.isPersistentStorageReady());
    EXPECT_FALSE(m.encSk().isEmpty());
    EXPECT_EQ(storedEntries().size(), 2u);
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 使用者已重設本機安全儲存")));
}

TEST_F(CryptoMgrTest, FailedResetStaysLocked)
{
    CryptoMgr& m = makeMgr();
    ASSERT_TRUE(pair(m));
    // A failed removal must not leave the manager running on its former state: it was ready and
    // paired before, and ends locked with its keys emptied.
    store.failOn(Op::removeAll, -25293);
    FailedPosts posts;
    mvtest::LogCapture cap;
    EXPECT_FALSE(m.resetSecureStorage());
    EXPECT_FALSE(m.isPersistentStorageReady());
    EXPECT_TRUE(m.encSk().isEmpty() && m.accountKey().isEmpty());
    EXPECT_EQ(posts.count, 1);
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 重設安全儲存失敗，安全儲存已鎖定")));
}

TEST_F(CryptoMgrTest, AppDataFlagMustBeExactlyOne)
{
    CryptoMgr& m = makeMgr();
    // Each value is committed after the manager was built and still shows up in the next call, so
    // the flag is not remembered from construction. The value 11 rules out a prefix match, and
    // 0xff is not valid text.
    for (auto [value, expected] : std::initializer_list<std::pair<const char*, bool>>{
             {"1", true}, {"0", false}, {"11", false}, {"\xff", false}}) {
        ASSERT_TRUE(storage.commit({{QStringLiteral("mv.app_data_enabled"), value}}, {}).ok());
        EXPECT_EQ(m.isAppDataEnabled(), expected) << value;
    }
    ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.app_data_enabled")}).ok());
    EXPECT_FALSE(m.isAppDataEnabled());
}

TEST_F(CryptoMgrTest, KeychainFacadeReportsErrorsButNotAbsenceOrBadText)
{
    makeMgr();
    // 0xc3 opens a two-byte UTF-8 sequence and 0x28 is no continuation byte, so getString has to
    // refuse the value, without logging.
    ASSERT_TRUE(storage.commit({{QStringLiteral("bad"), "\xc3\x28"}}, {}).ok());
    mvtest::LogCapture cap;
    EXPECT_FALSE(keychain.getData(QStringLiteral("missing")));
    EXPECT_FALSE(keychain.getString(QStringLiteral("bad")));
    EXPECT_TRUE(keychain.checkWrite(storage.commit({{QStringLiteral("x"), "1"}}, {})));
    EXPECT_TRUE(cap.records().isEmpty());

    MemorySecretStore s;
    s.failOn(Op::read, -25293);
    SecureStorage st(&s);
    Keychain kc(st);
    // Asked twice on purpose: a read failure is logged on each call, so the count below is 2.
    EXPECT_FALSE(kc.getData(QStringLiteral("mv.enc_sk")));
    EXPECT_FALSE(kc.getData(QStringLiteral("mv.enc_sk")));
    EXPECT_EQ(countLogged(cap, QStringLiteral("[Keychain] 操作失敗：Keychain 讀取失敗（OSStatus -25293）")), 2);
}

TEST_F(CryptoMgrTest, NearbyIdentityNeedsTheSwitchAndACompletePairing)
{
    CryptoMgr& m = makeMgr();
    auto generation = std::make_shared<NearbyGeneration>();
    // Unpaired ("tmp"): nothing, whatever the switch says.
    EXPECT_FALSE(m.nearbyBleIdentifiers(true));
    EXPECT_FALSE(m.makeNearbySession(true, generation, 1000));
    ASSERT_TRUE(pair(m));
    // Paired, switch off: nothing.
    EXPECT_FALSE(m.nearbyIdentitySnapshot(false));
    EXPECT_FALSE(m.nearbyBleIdentifiers(false));
    EXPECT_FALSE(m.makeNearbySession(false, generation, 1000));

    // Paired, switch on: identifiers depend only on the pairing, so every call agrees.
    const auto first = m.nearbyBleIdentifiers(true);
    const auto second = m.nearbyBleIdentifiers(true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->appId, QStringLiteral("1234"));
    EXPECT_EQ(first->safeId, QStringLiteral("safe-9"));
    EXPECT_EQ(first->identifiers, second->identifiers);
    EXPECT_EQ(first->identifiers.size(), 4u);

    // Two sessions: same pairing key, fresh ephemeral values each time.
    generation->current = 7;
    auto a = m.makeNearbySession(true, generation, 1000);
    auto b = m.makeNearbySession(true, generation, 2000);
    ASSERT_TRUE(a && b);
    // The pairing key does not depend on the last argument: 1000 and 2000 give the same key.
    EXPECT_TRUE(a->pairKey().equals(b->pairKey()));
    EXPECT_EQ(a->appId(), QByteArray("1234"));
    EXPECT_EQ(a->queuedItems(), 1u);  // the ephemeral salt, first out
}
