/*
 * Tests the wrapping and unwrapping of file keys between this device and its paired Safe, and the
 * encryption of record data under such a key. The fixture plays the Safe with a real key pair,
 * builds the maps it would send, and commits the public half as the pairing. FileKeyMgr takes its
 * keys from the shared CryptoMgr, so makeMgr() or paired() has to run before a wrap or unwrap.
 * Where the format matters, PyNaCl in a Python process opens or produces the data, so a mistake
 * made alike in both directions still shows.
 */
#include "KeysFixture.h"

#include "Core/FileKeyMgr.h"
#include "Core/MapLookup.h"
#include "Packages/Tervin/Tervin.h"

#include <sodium.h>

using namespace keystest;

namespace {

// The array must already have its final size, since libsodium writes through the pointer without
// growing it; data() also detaches a shared buffer, so copies stay unchanged.
auto* u8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
auto* cu8(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

class FileKeyTest : public KeysTest {
protected:
    QByteArray safePk{32, '\0'}, safeSk{32, '\0'};
    void SetUp() override
    {
        KeysTest::SetUp();
        crypto_box_keypair(u8(safePk), u8(safeSk));
    }
    // Gives the manager the Safe's real public key, so boxes made with safeSk can be opened. Uses
    // EXPECT because a failing ASSERT returns without a value, which a function returning a
    // reference does not allow.
    CryptoMgr& paired()
    {
        CryptoMgr& m = makeMgr();
        EXPECT_TRUE(m.commitPairing(QStringLiteral("1"), QStringLiteral("s"), QStringLiteral("n"), QStringLiteral("Mac"),
                                    safePk, QByteArray(32, 'A')));
        return m;
    }
    // The Safe boxes a file key to this device, as in a key-release reply.
    PlainMap released(const CryptoMgr& m, const QByteArray& fileKey, bool aliases = false)
    {
        // The 32-byte key plus a 16-byte authentication tag gives the 48-byte box.
        QByteArray nonce(24, '\0'), box(48, '\0');
        randombytes_buf(nonce.data(), 24);
        // Boxed to the device's public key with the Safe's secret key, so opening it takes the
        // device's secret key and the Safe's public key.
        EXPECT_EQ(crypto_box_easy(u8(box), cu8(fileKey), 32, cu8(nonce), cu8(m.encPk()), cu8(safeSk)), 0);
        // The short form also names the sender, under p; the long form names none, so that a case
        // can add its own apEncPk.
        if (aliases)
            return {{QStringLiteral("k"), PlainValue(box)}, {QStringLiteral("nk"), PlainValue(nonce)},
                    {QStringLiteral("nd"), PlainValue(QByteArray(24, 'd'))}, {QStringLiteral("p"), PlainValue(safePk)}};
        return {{QStringLiteral("encFileKey"), PlainValue(box)}, {QStringLiteral("nonceForKey"), PlainValue(nonce)},
                {QStringLiteral("nonceForData"), PlainValue(QByteArray(24, 'd'))}};
    }
};

}  // namespace

TEST_F(FileKeyTest, WrappedKeyOpensWithTheSafesSecretKey)
{
    paired();
    const QByteArray fk(32, '\x42');
    const auto map = FileKeyMgr::shared().wrapFileKey(fk);
    ASSERT_TRUE(map);
    EXPECT_EQ(plainBytes(*map, QStringLiteral("encFileKey"))->size(), 48);
    EXPECT_EQ(plainBytes(*map, QStringLiteral("nonceForData"))->size(), 24);
    EXPECT_EQ(map->size(), 4u);
    const QByteArray packed = *Tervin::pack(PlainValue(*map));
    // The packed map goes in on stdin and the Safe's secret key as an argument. The script writes
    // bare hex without a newline, so the result can be compared directly.
    const QByteArray out = mvtest::runPython(QStringLiteral(
        "import sys, msgpack, nacl.public as p\n"
        "m = msgpack.unpackb(sys.stdin.buffer.read(), raw=False)\n"
        "b = p.Box(p.PrivateKey(bytes.fromhex(sys.argv[1])), p.PublicKey(m['apEncPk']))\n"
        "sys.stdout.write(b.decrypt(m['encFileKey'], m['nonceForKey']).hex())\n"),
        packed, {QString::fromLatin1(safeSk.toHex())});
    EXPECT_EQ(out, fk.toHex());
}

TEST_F(FileKeyTest, WrapRefusals)
{
    CryptoMgr& m = makeMgr();
    mvtest::LogCapture cap;
    // A wrong key length is refused silently; the later refusals have the right length and fail on
    // missing keys, which is logged.
    EXPECT_FALSE(FileKeyMgr::shared().wrapFileKey(QByteArray(31, 'k')));
    EXPECT_TRUE(cap.records().isEmpty());
    EXPECT_FALSE(FileKeyMgr::shared().wrapFileKey(QByteArray(32, 'k')));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileKeyMgr] 無法取得 Safe 加密公鑰")));
    // Now the device key is gone as well as the Safe key that was never set, and the device key is
    // reported.
    m.wipeMemory();
    EXPECT_FALSE(FileKeyMgr::shared().wrapFileKey(QByteArray(32, 'k')));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileKeyMgr] 無法取得 Access Point 加密金鑰")));
}

TEST_F(FileKeyTest, UnwrapAcceptsOnlyThePairedSafe)
{
    CryptoMgr& m = paired();
    const QByteArray fk(32, '\x42');
    QByteArray otherSafe = safePk;
    // Flips the lowest bit of the last byte. The first four bytes, shown as fp in the log, stay
    // those of the real Safe, so comparing just a prefix would accept this key.
    otherSafe[31] = char(otherSafe[31] ^ 1);

    // An empty line member means that no log text is checked. A sender that is absent or of the
    // wrong type is no obstacle, because the box still has to open with the paired Safe's key; a
    // sender that is present and different is refused.
    struct Case {
        const char* what;
        PlainMap map;
        bool opens;
        QString line;
    } cases[] = {
        {"no sender named", released(m, fk), true, QStringLiteral("[FileKeyMgr] 成功解密檔案金鑰(box)")},
        {"aliases with the Safe as sender", released(m, fk, true), true, {}},
        {"sender one byte different",
         [&] { auto x = released(m, fk); x[QStringLiteral("apEncPk")] = PlainValue(otherSafe); return x; }(), false,
         QStringLiteral("[FileKeyMgr] data_filekey 的 sender 與已配對 Safe 公鑰不符，拒絕：len=32 fp=")
             + QString::fromLatin1(otherSafe.left(4).toHex())},
        {"sender of another type counts as absent",
         [&] { auto x = released(m, fk); x[QStringLiteral("apEncPk")] = PlainValue(7); return x; }(), true, {}},
        {"47-byte encFileKey",
         [&] { auto x = released(m, fk); x[QStringLiteral("encFileKey")] = PlainValue(QByteArray(47, 'x')); return x; }(),
         false, QStringLiteral("[FileKeyMgr] 檔案金鑰資料結構無效")},
        {"long key wins over alias",
         [&] { auto x = released(m, fk); x[QStringLiteral("k")] = PlainValue(QByteArray(48, 'x')); return x; }(), true, {}},
        {"box damaged",
         [&] { auto x = released(m, fk); auto b = *plainBytes(x, QStringLiteral("encFileKey")); b[0] = char(b[0] ^ 1);
               x[QStringLiteral("encFileKey")] = PlainValue(b); return x; }(),
         false, QStringLiteral("[FileKeyMgr] 使用box解密檔案金鑰失敗 - 可能金鑰不匹配")},
    };
    for (const auto& c : cases) {
        mvtest::LogCapture cap;
        const auto key = FileKeyMgr::shared().unwrapDataFilekey(c.map);
        EXPECT_EQ(key.has_value(), c.opens) << c.what;
        if (key) {
            EXPECT_EQ(*key, fk) << c.what;
        }
        if (!c.line.isEmpty()) {
            EXPECT_TRUE(logged(cap, c.line)) << c.what;
        }
    }

    // Made while still paired. clearPairing(false) keeps the device key, so only the missing Safe
    // key can cause the refusal.
    const PlainMap map = released(m, fk);
    ASSERT_TRUE(m.clearPairing(false));
    mvtest::LogCapture cap;
    EXPECT_FALSE(FileKeyMgr::shared().unwrapDataFilekey(map));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileKeyMgr] 無法取得Safe加密公鑰，拒絕解密檔案金鑰")));
}

TEST_F(FileKeyTest, RecordDataInBothLayouts)
{
    const QByteArray fk(32, '\x07');
    const QByteArray nonce(24, '\x09');
    FileKeyMgr& f = FileKeyMgr::shared();

    // Ours: v2, opens whatever (24-byte) data nonce the record carries.
    const auto v2 = f.encryptData("note body", fk);
    ASSERT_TRUE(v2);
    // 9 bytes of text, a 24-byte nonce in front and a 16-byte tag: 49.
    EXPECT_EQ(v2->size(), 9 + 40);
    EXPECT_EQ(f.decryptData(*v2, fk, QByteArray(24, '\x77')), QByteArray("note body"));

    // PyNaCl's: v2 (nonce in front), v1 (the record's nonce), and a v1 body of 39 bytes that
    // never goes through the v2 path.
    const QByteArray out = mvtest::runPython(QStringLiteral(
        "import sys, nacl.secret as s, nacl.utils as u\n"
        "b = s.SecretBox(bytes([7]) * 32)\n"
        "nd = bytes([9]) * 24\n"
        "v2 = bytes(b.encrypt(b'python v2', u.random(24)))\n"
        "v1 = b.encrypt(b'python v1', nd).ciphertext\n"
        "short = b.encrypt(b'x' * 23, nd).ciphertext\n"
        "print(v2.hex()); print(v1.hex()); print(short.hex())\n"));
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(f.decryptData(QByteArray::fromHex(lines[0]), fk, nonce), QByteArray("python v2"));
    EXPECT_EQ(f.decryptData(QByteArray::fromHex(lines[1]), fk, nonce), QByteArray("python v1"));
    // 23 + 16 = 39 bytes, one less than the 40 that nonce and tag alone take up in v2.
    EXPECT_EQ(QByteArray::fromHex(lines[2]).size(), 39);
    EXPECT_EQ(f.decryptData(QByteArray::fromHex(lines[2]), fk, nonce), QByteArray(23, 'x'));

    mvtest::LogCapture cap;
    // The record's nonce must be 24 bytes even for v2, which carries its own. Wrong sizes are
    // refused without a log line, while a wrong key of the right size is logged once both layouts
    // have failed.
    EXPECT_FALSE(f.decryptData(*v2, fk, QByteArray(16, '\x09')));
    EXPECT_FALSE(f.decryptData(*v2, QByteArray(31, '\x07'), nonce));
    EXPECT_FALSE(f.encryptData("x", QByteArray(33, '\x07')));
    EXPECT_TRUE(cap.records().isEmpty());
    EXPECT_FALSE(f.decryptData(*v2, QByteArray(32, '\x08'), nonce));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileKeyMgr] 資料解密失敗（v2 字首 + v1 退回均失敗）")));
}

TEST_F(FileKeyTest, PackedFileKeyRecordOfListRecords)
{
    CryptoMgr& m = paired();
    const QByteArray fk(32, '\x31');
    FileEnc& e = FileEnc::shared();

    const auto parts = e.unwrapEncFileKey(*Tervin::pack(PlainValue(released(m, fk, true))));
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->senderPk, safePk);
    const auto opened = e.decryptUserFileKey(parts->encFileKey, parts->nonceForKey, parts->nonceForData, parts->senderPk,
                                             m.encSk().toByteArray());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->fileKey, fk);
    EXPECT_EQ(opened->nonceForData, QByteArray(24, 'd'));

    // Without a sender the device key is a secretbox key.
    const QByteArray deviceKey(32, 'D'), nonce(24, 'N');
    QByteArray sealed(48, '\0');
    crypto_secretbox_easy(u8(sealed), cu8(fk), 32, cu8(nonce), cu8(deviceKey));
    EXPECT_EQ(e.decryptUserFileKey(sealed, nonce, nonce, std::nullopt, deviceKey)->fileKey, fk);

    mvtest::LogCapture cap;
    // Wrong sizes in the record fail silently, whereas a device key of the wrong length is logged
    // with that length.
    EXPECT_FALSE(e.decryptUserFileKey(sealed.left(47), nonce, nonce, std::nullopt, deviceKey));
    EXPECT_FALSE(e.decryptUserFileKey(sealed, nonce, nonce, QByteArray(31, 'p'), deviceKey));
    EXPECT_TRUE(cap.records().isEmpty());
    EXPECT_FALSE(e.decryptUserFileKey(sealed, nonce, nonce, std::nullopt, deviceKey.left(31)));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileEnc] userEncSk 長度無效：31")));
    EXPECT_FALSE(e.decryptUserFileKey(sealed, nonce, nonce, std::nullopt, QByteArray(32, 'E')));
    EXPECT_TRUE(logged(cap, QStringLiteral("[FileEnc] 檔案金鑰解密失敗")));

    // The second input is valid MessagePack but holds only k and nk, so the data nonce is missing.
    for (const QByteArray& bad : {QByteArray("not msgpack"),
                                  *Tervin::pack(PlainValue(PlainMap{{QStringLiteral("k"), PlainValue(QByteArray(48, 'k'))},
                                                                    {QStringLiteral("nk"), PlainValue(QByteArray(24, 'n'))}}))}) {
        cap.clear();
        EXPECT_FALSE(e.unwrapEncFileKey(bad));
        EXPECT_TRUE(logged(cap, QStringLiteral("[FileEnc] 無法解包加密的檔案金鑰資料")));
    }
}

TEST(MapLookup, LongKeyWinsEvenWithTheWrongType)
{
    const PlainMap both{{QStringLiteral("title"), PlainValue(5)}, {QStringLiteral("t"), PlainValue(QStringLiteral("x"))}};
    const PlainMap aliasOnly{{QStringLiteral("t"), PlainValue(QStringLiteral("x"))}};
    const PlainMap tagAlias{{QStringLiteral("tag"), PlainValue(PlainArray{PlainValue(QStringLiteral("a"))})}};
    // The long key is present as an integer, so the string lookup gives nothing and does not fall
    // back to t; mapValue returns that same 5 because it does not ask for a type.
    EXPECT_EQ(mapString(QStringLiteral("title"), QStringLiteral("t"), both), std::nullopt);
    EXPECT_EQ(mapString(QStringLiteral("title"), QStringLiteral("t"), aliasOnly), QStringLiteral("x"));
    EXPECT_EQ(mapString(QStringLiteral("title"), QStringLiteral("t"), {}), std::nullopt);
    ASSERT_TRUE(mapValue(QStringLiteral("tags"), QStringLiteral("tag"), tagAlias));
    EXPECT_TRUE(mapValue(QStringLiteral("tags"), QStringLiteral("tag"), tagAlias)->isArray());
    EXPECT_EQ(mapValue(QStringLiteral("title"), QStringLiteral("t"), both)->toInt64(), 5);
}
