/*
 * Checks how CryptoMgr receives the 32-byte Account Key from a Safe, holds it in memory, stores it
 * and seals data with it. PyNaCl plays the other side, so the byte layout is compared with a
 * second implementation and not just with the code's own inverse. Pairing comes before any sealing
 * with the Account Key, because that is what puts the key into the manager. Refusals are checked
 * by their result and, where CryptoMgr reports them, by the exact log line, so a case cannot pass
 * for the wrong reason.
 */
#include "KeysFixture.h"

#include "Packages/Tervin/Tervin.h"

#include <sodium.h>

using namespace keystest;

namespace {

// Adds the Safe's side of the exchange to the key fixture: a key pair, a way to box data to the
// device and a shortcut for pairing.
class AccountKeyTest : public KeysTest {
protected:
    // A Safe key pair; the Safe boxes the Account Key to this device with PyNaCl.
    QByteArray safePk{32, '\0'}, safeSk{32, '\0'};
    void SetUp() override
    {
        KeysTest::SetUp();
        // libsodium writes 32 bytes into each buffer, so both must already have that size. Each
        // test gets a new pair.
        crypto_box_keypair(reinterpret_cast<unsigned char*>(safePk.data()), reinterpret_cast<unsigned char*>(safeSk.data()));
    }
    // Boxes with the Safe's private key and the device's public key, so opening needs the device's
    // private key and safePk. The result starts with the 24-byte nonce, followed by a 16-byte
    // authenticator and the ciphertext.
    QByteArray safeBox(const CryptoMgr& m, const QByteArray& plain)
    {
        return mvtest::runPython(QStringLiteral(
                                     "import sys, nacl.public as p, nacl.utils as u\n"
                                     "b = p.Box(p.PrivateKey(bytes.fromhex(sys.argv[1])), p.PublicKey(bytes.fromhex(sys.argv[2])))\n"
                                     "sys.stdout.buffer.write(bytes(b.encrypt(sys.stdin.buffer.read(), u.random(24))))\n"),
                                 plain, {QString::fromLatin1(safeSk.toHex()), QString::fromLatin1(m.encPk().toHex())});
    }
    // Commits a pairing with fixed details, leaving only the Account Key to the caller. Afterwards
    // the manager can seal with that key.
    bool pair(CryptoMgr& m, const QByteArray& ak)
    {
        return m.commitPairing(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("Mac"),
                               safePk, ak);
    }
    // Dereferences the result of pack without a check, so it is meant for maps that are known to
    // pack.
    static QByteArray packed(const PlainMap& m) { return *Tervin::pack(PlainValue(m)); }
};

}  // namespace

TEST_F(AccountKeyTest, OpensTheSafesBox)
{
    CryptoMgr& m = makeMgr();
    const QByteArray ak(32, '\x5a');
    const QByteArray box = safeBox(m, ak);
    // 24 bytes of nonce, 16 of authenticator and 32 of key make 72.
    ASSERT_EQ(box.size(), 72);
    const auto opened = m.openAccountKeyBox(box, safePk);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->equals(ak));
}

// Each way a box can be refused has its own input. The 31-byte key authenticates and fails on its
// length alone, while the 30-byte blob leaves 6 bytes after the nonce, fewer than the 16 of an
// authenticator.
TEST_F(AccountKeyTest, RefusedBoxes)
{
    CryptoMgr& m = makeMgr();
    QByteArray otherPk(32, '\0'), otherSk(32, '\0');
    // A valid pair that did not make the box, so the wrong sender is refused by authentication and
    // not for a malformed key.
    crypto_box_keypair(reinterpret_cast<unsigned char*>(otherPk.data()), reinterpret_cast<unsigned char*>(otherSk.data()));
    struct Case {
        const char* what;
        QByteArray box;
        QByteArray sender;
        const char* line;
    } cases[] = {
        {"24 bytes", QByteArray(24, 'n'), safePk, "[CryptoMgr] openAccountKeyBox: blob 太短 24"},
        {"opens to 31 bytes", safeBox(m, QByteArray(31, 'a')), safePk, "[CryptoMgr] openAccountKeyBox: 解出長度錯誤 31"},
        {"another sender", safeBox(m, QByteArray(32, 'a')), otherPk, "[CryptoMgr] openAccountKeyBox: box.open 失敗"},
        {"sender key of 31 bytes", safeBox(m, QByteArray(32, 'a')), safePk.left(31),
         "[CryptoMgr] openAccountKeyBox: box.open 失敗"},
        {"shorter than an authenticator", QByteArray(30, 'x'), safePk, "[CryptoMgr] openAccountKeyBox: box.open 失敗"},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so a line logged by an earlier one cannot satisfy this
        // check.
        mvtest::LogCapture cap;
        EXPECT_FALSE(m.openAccountKeyBox(c.box, c.sender)) << c.what;
        EXPECT_TRUE(logged(cap, QString::fromUtf8(c.line))) << c.what;
    }
    m.wipeMemory();
    mvtest::LogCapture cap;
    // The blob has the right length, which leaves the wiped private key as the reason for the
    // refusal.
    EXPECT_FALSE(m.openAccountKeyBox(QByteArray(72, 'x'), safePk));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] openAccountKeyBox: 無 encSk")));
}

TEST_F(AccountKeyTest, SettingAndStoringTheKey)
{
    CryptoMgr& m = makeMgr();
    m.setAccountKey(QByteArray(32, 'a'));
    mvtest::LogCapture cap;
    // One byte too many: the call is refused and the key set before stays in use.
    m.setAccountKey(QByteArray(33, 'b'));
    EXPECT_TRUE(m.accountKey().equals(QByteArray(32, 'a')));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] setAccountKey: 長度錯誤 33")));

    // A replaced key is zeroed before it is released.
    bool zeroedOld = false;
    // The observer must find the 32 bytes already zero when it is called. Several buffers may be
    // wiped during the call, so the flag stays set once one of them matches.
    SecureBytes::setWipeObserver([&](const unsigned char* d, size_t n) { zeroedOld = zeroedOld || (n == 32 && sodium_is_zero(d, n)); });
    m.setAccountKey(QByteArray(32, 'c'));
    // The observer refers to a local variable and must not outlive this test.
    SecureBytes::setWipeObserver({});
    EXPECT_TRUE(zeroedOld);

    FailedPosts posts;
    // The counts start again here, so the zero below shows that a key of the wrong length is
    // refused before the store is touched.
    store.resetCounts();
    EXPECT_FALSE(m.storeAccountKey(QByteArray(31, 'k')));
    EXPECT_EQ(store.totalCalls(), 0);
    EXPECT_EQ(posts.count, 0);
    EXPECT_TRUE(m.storeAccountKey(QByteArray(32, 'k')));
    EXPECT_EQ(storedEntries().at(QStringLiteral("mv.account_key")), QByteArray(32, 'k'));
    EXPECT_TRUE(m.accountKey().equals(QByteArray(32, 'c')));  // storing does not change memory
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] AK 已存 Keychain")));
}

TEST_F(AccountKeyTest, SecretboxSealsAgreeWithPyNaCl)
{
    const QByteArray key(32, '\x11');
    const QByteArray text("metadata 標題");
    // Sealing the same text twice must give different blobs, since each seal takes a new nonce.
    const auto a = CryptoMgr::_secretboxSeal(text, key);
    const auto b = CryptoMgr::_secretboxSeal(text, key);
    ASSERT_TRUE(a && b);
    // The extra 40 bytes are the 24-byte nonce and the 16-byte authenticator.
    EXPECT_EQ(a->size(), text.size() + 40);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(CryptoMgr::_secretboxOpen(*a, key), text);

    // Works in both directions: Python splits our blob at byte 24 and opens it, then seals a reply
    // for _secretboxOpen. If the assertion fails, the script ends before it writes the reply.
    const QByteArray out = mvtest::runPython(QStringLiteral(
        "import sys, nacl.secret as s, nacl.utils as u\n"
        "box = s.SecretBox(bytes([0x11]) * 32)\n"
        "ours = sys.stdin.buffer.read()\n"
        "assert box.decrypt(ours[24:], ours[:24]) == 'metadata 標題'.encode()\n"
        "sys.stdout.buffer.write(bytes(box.encrypt(b'from python', u.random(24))))\n"), *a);
    EXPECT_EQ(CryptoMgr::_secretboxOpen(out, key), QByteArray("from python"));

    struct Case {
        const char* what;
        QByteArray blob;
        QByteArray key;
    } refused[] = {
        {"24-byte blob", a->left(24), key},
        {"other key", *a, QByteArray(32, '\x12')},
        {"31-byte key", *a, QByteArray(31, '\x11')},
        {"damaged", QByteArray(*a).replace(30, 1, "\x00"), key},
    };
    mvtest::LogCapture cap;
    // The 24-byte blob is a nonce with nothing after it. The other cases change either the key or
    // the sealed bytes.
    for (const auto& c : refused)
        EXPECT_FALSE(CryptoMgr::_secretboxOpen(c.blob, c.key)) << c.what;
    // The static open function refuses silently; logging is left to its callers.
    EXPECT_TRUE(cap.records().isEmpty());
}

TEST_F(AccountKeyTest, DeviceNameEncryption)
{
    CryptoMgr& m = makeMgr();
    mvtest::LogCapture cap;
    // Not paired yet, so there is no Account Key to seal the name with.
    EXPECT_FALSE(m.encNameWithAK(QStringLiteral("Mac")));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] encPlainWithAK: 無 AK")));
    EXPECT_FALSE(m.decNameWithAK(QByteArray(60, 'x')));

    ASSERT_TRUE(pair(m, QByteArray(32, 'A')));
    const auto blob = m.encNameWithAK(QStringLiteral("書房的 Mac"));
    ASSERT_TRUE(blob);
    EXPECT_FALSE(blob->contains(QStringLiteral("Mac").toUtf8()));
    EXPECT_EQ(m.decNameWithAK(*blob), QStringLiteral("書房的 Mac"));

    // Sealed with the key used for pairing, so the blob opens and the failure can only come from
    // decoding. The byte 0xff never occurs in valid UTF-8.
    const auto notUtf8 = CryptoMgr::_secretboxSeal(QByteArray("\xff\xfe"), QByteArray(32, 'A'));
    EXPECT_FALSE(m.decNameWithAK(*notUtf8));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] decNameWithAK: UTF-8 解碼失敗")));
}

// Runs encDataPlainForUpload through own, shared-out and shared-in records. The Account Key seals
// the owner's copy and the file key `fk` seals the share copy, so either can be absent without the
// other. Input that is not a non-empty plain map is left out, which keeps sealed data from being
// sealed again.
TEST_F(AccountKeyTest, UploadPlainCases)
{
    const QByteArray plain = packed({{QStringLiteral("t"), PlainValue(QStringLiteral("Bank login"))}});
    const QByteArray fk(32, 'F');
    const QByteArray ak(32, 'A');
    const PlainArray twoUsers{PlainValue(QStringLiteral("u1")), PlainValue(QStringLiteral("u2"))};
    const PlainMap withFk{{QStringLiteral("fk"), PlainValue(fk)}, {QStringLiteral("nd"), PlainValue(QByteArray(24, 'n'))}};

    // `hasAk` to `sharedTo` are the input, `include` to `failure` the expected result. `line` is
    // null where no log line is checked.
    struct Case {
        const char* what;
        bool hasAk;
        bool sharedIn;
        QByteArray data;
        PlainMap params;
        PlainArray sharedTo;
        bool include;
        bool akSealed;
        bool share;
        std::optional<UploadPlainFailure> failure;
        const char* line;
    } cases[] = {
        {"own record with Account Key", true, false, plain, {}, {}, true, true, false, std::nullopt, nullptr},
        {"own record shared with two users", true, false, plain, withFk, twoUsers, true, true, true, std::nullopt, nullptr},
        {"shared-out without file key", true, false, plain, {}, twoUsers, true, true, false, std::nullopt,
         "[CryptoMgr] encDataPlainForUpload: shared-out 無 fileKey，無法重新整理 share_data_plain"},
        {"shared-in with file key", true, true, plain, withFk, {}, false, false, true, std::nullopt, nullptr},
        {"shared-in without file key", true, true, plain, {}, {}, false, false, false, std::nullopt,
         "[CryptoMgr] encDataPlainForUpload: shared-in 無 fileKey，跳過元資料更新"},
        {"already sealed", true, false, *CryptoMgr::_secretboxSeal(plain, ak), {}, {}, false, false, false,
         std::nullopt, "[CryptoMgr] encDataPlainForUpload: data_plain 非明文 MsgPack，拒絕二次加密"},
        {"empty map", true, false, packed({}), {}, {}, false, false, false, std::nullopt,
         "[CryptoMgr] encDataPlainForUpload: data_plain 非明文 MsgPack，拒絕二次加密"},
        {"own record without Account Key", false, false, plain, withFk, twoUsers, false, false, false,
         UploadPlainFailure::noAccountKey, "[CryptoMgr] encPlainWithAK: 無 AK"},
    };
    for (const auto& c : cases) {
        MemorySecretStore s;
        SecureStorage st(&s);
        Keychain kc(st);
        // Every case gets its own store, keychain and manager, so the case without an Account Key
        // cannot inherit one from an earlier pairing.
        CryptoMgr m(kc);
        if (c.hasAk) {
            ASSERT_TRUE(pair(m, ak));
        }
        mvtest::LogCapture cap;
        const UploadPlain up = m.encDataPlainForUpload(c.sharedIn, c.data, c.params, c.sharedTo);
        EXPECT_EQ(up.includeDataPlain, c.include) << c.what;
        EXPECT_EQ(up.isAkSealed, c.akSealed) << c.what;
        EXPECT_EQ(up.shareDataPlain.has_value(), c.share) << c.what;
        // A skipped upload is not a failure: the refused and shared-in cases log a line but leave
        // this empty. Only an own record without the Account Key sets it, and then no share copy
        // is made although the file key is there.
        EXPECT_EQ(up.failure, c.failure) << c.what;
        if (c.line) {
            EXPECT_TRUE(logged(cap, QString::fromUtf8(c.line))) << c.what;
        }
        // The record's details never go out in the clear.
        EXPECT_FALSE(up.dataPlain.contains("Bank login")) << c.what;
        if (up.includeDataPlain) {
            EXPECT_EQ(CryptoMgr::_secretboxOpen(up.dataPlain, ak), plain) << c.what;
        } else {
            EXPECT_TRUE(up.dataPlain.isEmpty()) << c.what;
        }
        if (up.shareDataPlain) {
            EXPECT_EQ(CryptoMgr::_secretboxOpen(*up.shareDataPlain, fk), plain) << c.what;
            // The share copy must not open with the Account Key, which the other users do not
            // have.
            EXPECT_FALSE(CryptoMgr::_secretboxOpen(*up.shareDataPlain, ak)) << c.what;
        }
    }
}
