/*
 * Exercises the building blocks beneath the file reader one at a time: decompression, ciphers, key
 * derivations and the two block formats. Input comes from small writers such as gzip, hashedBlock
 * and hmacBlock, goes through the reader and is compared with the original data, while AES-KDF and
 * Argon2 are also compared with values computed in Python. Ordinary failures come back as an empty
 * optional or a Failure value, often with a log line that is checked too; inflateBounded and a
 * cancelled AES-KDF throw instead.
 */
#include "Import/KdbxBlocks.h"
#include "Import/KdbxCrypto.h"
#include "Import/KdbxInflate.h"

#include "KdbxTestWriter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kdbxtest;
using mvtest::hex;
using mvtest::toHex;
using Failure = KdbxInflate::Failure;

std::optional<Failure> failureOf(const std::variant<QByteArray, Failure>& r)
{
    if (const auto* f = std::get_if<Failure>(&r)) return *f;
    return std::nullopt;
}

TEST(KdbxInflate, WrappersAndMalformedStreams)
{
    const QByteArray data = QByteArray("The quick brown fox ").repeated(500);
    EXPECT_EQ(std::get<QByteArray>(KdbxInflate::inflate(gzip(data), 1 << 20)), data);
    EXPECT_EQ(std::get<QByteArray>(KdbxInflate::inflate(zlibWrap(data), 1 << 20)), data);
    // Bytes after the end of the stream (trailing data, a second member) are ignored.
    EXPECT_EQ(std::get<QByteArray>(KdbxInflate::inflate(gzip(data) + gzip("second") + "junk", 1 << 20)), data);

    const Failure invalid{Failure::Kind::invalid, {}};
    QByteArray badCrc = gzip(data);
    // A gzip stream ends with the 4-byte CRC-32 and the 4-byte length, so size - 6 is the third
    // byte of the checksum. The deflate data stays intact and only the checksum can give the
    // damage away.
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55);
    const QByteArray cases[] = {
        rawDeflate(data),                    // no wrapper
        QByteArray(),                        // empty
        QByteArray("\x1f"),                  // one byte
        gzip(QByteArray()),                  // decodes to nothing
        gzip(data).left(gzip(data).size() / 2),  // truncated
        badCrc,                              // CRC-32 mismatch
        QByteArray(64, 'x'),                 // not compressed at all
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(KdbxInflate::inflate(c, 1 << 20)), invalid) << toHex(c).left(20).toStdString();
}

TEST(KdbxInflate, CapIsEnforcedBeforeStoring)
{
    const QByteArray data(200'000, 'z');  // compresses to a few hundred bytes
    const QByteArray packed = gzip(data);
    EXPECT_EQ(std::get<QByteArray>(KdbxInflate::inflate(packed, 200'000)).size(), 200'000);
    EXPECT_EQ(failureOf(KdbxInflate::inflate(packed, 199'999)),
              (Failure{Failure::Kind::tooLarge, QStringLiteral("解壓輸出超過上限 199999 位元組")}));

    mvtest::LogCapture logs;
    try {
        inflateBounded(packed, 199'999);
        FAIL();
    } catch (const KdbxErr& e) {
        EXPECT_EQ(e.kind(), KdbxErr::Kind::tooLarge);
    }
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxCrypto] 解壓超過預算: 解壓輸出超過上限 199999 位元組")));

    logs.clear();
    EXPECT_THROW(inflateBounded(QByteArray("x"), 100), KdbxErr);
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxCrypto] zlib 解壓失敗")));
}

TEST(KdbxInflate, CancelledBeforeTheFirstPassLogsNothing)
{
    CancelFlag cancel;
    // Set before either call, so nothing is decoded; inflate reports the cancelled kind as a
    // value, and the wrapper turns it into ImportCancelled without a log line.
    cancel.cancel();
    EXPECT_EQ(failureOf(KdbxInflate::inflate(gzip("abc"), 100, cancel)), (Failure{Failure::Kind::cancelled, {}}));
    mvtest::LogCapture logs;
    EXPECT_THROW(inflateBounded(gzip("abc"), 100, cancel), ImportCancelled);
    EXPECT_TRUE(logs.lines().isEmpty());
}

// The second pass of a checked stream: any window of the output, in reads of any size, and
// nothing past the end of the stream or the window.
TEST(KdbxInflate, DeviceGivesTheWindowItIsAskedFor)
{
    QByteArray data(300'000, Qt::Uninitialized);
    quint32 x = 7;
    // Pseudo-random bytes, so a window at the wrong offset cannot pass as it might in repeated
    // text. Unsigned overflow wraps by definition; the first step gives 7 * 1664525 + 1013904223 =
    // 1025555898, whose top byte is 61.
    for (char& c : data) c = char((x = x * 1'664'525 + 1'013'904'223) >> 24);
    const QByteArray packed = gzip(data) + gzip("second member") + "trailing";
    struct Case {
        quint64 skip;
        quint64 length;
        qint64 readSize;
    };
    // For skip 299999 and length 1 the read asks for 10 bytes and must get one, although a second
    // member follows in the input. The last window is empty and starts exactly at the end.
    const Case cases[] = {
        {0, 300'000, 8'192}, {70'000, 100'000, 1}, {65'536, 65'536, 65'536}, {299'999, 1, 10}, {300'000, 0, 100},
    };
    for (const auto& c : cases) {
        KdbxInflateDevice device(packed, c.skip, c.length);
        QByteArray got;
        for (;;) {
            const QByteArray piece = device.read(c.readSize);
            if (piece.isEmpty()) break;
            got += piece;
        }
        EXPECT_EQ(got, data.mid(qsizetype(c.skip), qsizetype(c.length))) << c.skip << "+" << c.length;
    }
    std::vector<QByteArray> pieces;
    // No value means success. The callback receives a view, so each piece is copied before it
    // returns; the count checked below shows that the output arrived in parts.
    EXPECT_FALSE(KdbxInflate::inflateInPieces(packed, 1 << 20, {}, [&](QByteArrayView p) { pieces.emplace_back(p.toByteArray()); }));
    QByteArray joined;
    for (const auto& p : pieces) joined += p;
    EXPECT_EQ(joined, data);
    EXPECT_GT(pieces.size(), 1u);
}

TEST(KdbxCrypto, AesCbc)
{
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'v');
    // The text has 35 bytes: padded to whole 16-byte blocks the ciphertext has 48, the last block
    // holding 3 bytes of text. Cuts at 15 and 17 bytes are refused because they are not whole
    // blocks.
    const QByteArray plain("sixteen byte msg and then some more");
    const QByteArray ct = aesCbcEncrypt(plain, key, iv);
    EXPECT_EQ(aesCbcDecrypt(ct, key, iv), plain);
    EXPECT_FALSE(aesCbcDecrypt(ct, QByteArray(31, 'k'), iv));
    EXPECT_FALSE(aesCbcDecrypt(ct, key, QByteArray(12, 'v')));
    EXPECT_FALSE(aesCbcDecrypt(ct.left(15), key, iv));
    EXPECT_FALSE(aesCbcDecrypt(ct.left(17), key, iv));
    EXPECT_FALSE(aesCbcDecrypt(QByteArray(), key, iv));
    // A wrong key almost always fails the padding check; count that it is never accepted as
    // the right plaintext.
    int rejected = 0;
    // The key bytes run from 'A' (65) up to 96, so the real key of 'k' (107) is never among them.
    // A wrong key gives valid padding about once in 256 tries, which leaves wide room above the
    // threshold of 20.
    for (int i = 0; i < 32; ++i) {
        const auto r = aesCbcDecrypt(ct, QByteArray(32, char('A' + i)), iv);
        if (!r) ++rejected;
        else EXPECT_NE(*r, plain);
    }
    EXPECT_GT(rejected, 20);
}

TEST(KdbxCrypto, AesKdf)
{
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const QByteArray seed(32, '\x42');
    // With 0 rounds only the final SHA-256 remains. Key and seed must each be exactly 32 bytes, as
    // the neighbours 31 and 33 show.
    EXPECT_EQ(aesKdfTransform(key, seed, 0), KdbxHash::sha256(key));
    EXPECT_FALSE(aesKdfTransform(QByteArray(31, 'a'), seed, 1));
    EXPECT_FALSE(aesKdfTransform(QByteArray(33, 'a'), seed, 1));
    EXPECT_FALSE(aesKdfTransform(key, QByteArray(31, 'a'), 1));
    EXPECT_FALSE(aesKdfTransform(key, QByteArray(33, 'a'), 1));

    // Independent check: AES-256-ECB rounds as python-cryptography computes them.
    const QByteArray expected = QByteArray::fromHex(mvtest::runPython(QStringLiteral(R"PY(
import hashlib, sys
from Cryptodome.Cipher import AES
key = bytes(range(32)); c = AES.new(b'\x42' * 32, AES.MODE_ECB)
for _ in range(10000): key = c.encrypt(key)
print(hashlib.sha256(key).hexdigest())
)PY")).trimmed());
    EXPECT_EQ(aesKdfTransform(key, seed, 10000), expected);

    CancelFlag cancel;
    cancel.cancel();
    EXPECT_THROW(aesKdfTransform(key, seed, 1, cancel), ImportCancelled);
    EXPECT_EQ(aesKdfTransform(key, seed, 0, cancel), KdbxHash::sha256(key));  // no rounds, no check
}

TEST(KdbxCrypto, Argon2VersionsAndFailures)
{
    const QByteArray pw("password");
    const QByteArray salt("somesaltsomesalt");
    // Two passes, 64 KiB, one lane and 32 bytes of output; the script below uses the same numbers.
    // Only the version differs, and the results must differ with it.
    const auto v13 = argon2Derive(Argon2Type::argon2id, pw, salt, 2, 64, 1, 32, 0x13);
    const auto v10 = argon2Derive(Argon2Type::argon2id, pw, salt, 2, 64, 1, 32, 0x10);
    ASSERT_TRUE(v13 && v10);
    EXPECT_NE(*v13, *v10);
    const QByteArray oracle = QByteArray::fromHex(mvtest::runPython(QStringLiteral(R"PY(
import argon2.low_level as a
for v in (0x13, 0x10):
    for t in (a.Type.ID, a.Type.D):
        print(a.hash_secret_raw(b'password', b'somesaltsomesalt', time_cost=2, memory_cost=64, parallelism=1,
                                hash_len=32, type=t, version=v).hex())
)PY")).replace('\n', ""));
    // The order follows the loops of the script: version 0x13 with both types, then 0x10 with
    // both, 4 hashes of 32 bytes in one run.
    EXPECT_EQ(*v13 + *argon2Derive(Argon2Type::argon2d, pw, salt, 2, 64, 1, 32, 0x13) + *v10 +
                  *argon2Derive(Argon2Type::argon2d, pw, salt, 2, 64, 1, 32, 0x10),
              oracle);

    mvtest::LogCapture logs;
    // The library wants at least 8 bytes of salt and this has 5, hence its error -6; too little
    // memory gives -14. The caller sees just an empty result, and the code goes to the log.
    EXPECT_FALSE(argon2Derive(Argon2Type::argon2id, pw, QByteArray("short"), 2, 64, 1, 32));
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxCrypto] Argon2 失敗 (type=2): -6")));
    logs.clear();
    EXPECT_FALSE(argon2Derive(Argon2Type::argon2id, pw, salt, 2, 1, 1, 32));  // below 8 KiB a lane
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxCrypto] Argon2 失敗 (type=2): -14")));
}

TEST(KdbxCrypto, StreamCiphers)
{
    const QByteArray key(32, 'k');
    const QByteArray data("some protected value");
    struct Case {
        const char* name;
        std::function<std::optional<QByteArray>(const QByteArray&, const QByteArray&, const QByteArray&)> fn;
        int nonceLen;
        int otherNonceLen;
    };
    const Case cases[] = {{"salsa20", salsa20Xor, 8, 12}, {"chacha20", chacha20Xor, 12, 8}};
    for (const auto& c : cases) {
        const QByteArray nonce(c.nonceLen, 'n');
        const auto once = c.fn(data, key, nonce);
        ASSERT_TRUE(once) << c.name;
        EXPECT_EQ(once->size(), data.size());
        EXPECT_NE(*once, data);
        // XOR with the same key stream undoes itself, so one function serves both directions.
        EXPECT_EQ(c.fn(*once, key, nonce), data) << c.name;
        // Empty input is refused, not answered with an empty value. The nonce lengths are swapped
        // between the two ciphers, so neither accepts the other's.
        EXPECT_FALSE(c.fn(QByteArray(), key, nonce)) << c.name;
        EXPECT_FALSE(c.fn(data, key, QByteArray(c.otherNonceLen, 'n'))) << c.name;
        EXPECT_FALSE(c.fn(data, QByteArray(16, 'k'), nonce)) << c.name;
    }
}

TEST(KdbxBlocks, IntegerReaders)
{
    EXPECT_EQ(readUInt32LE(hex("01 00 00 00"), 0), 1u);
    EXPECT_EQ(readUInt32LE(hex("00 00 00 01"), 0), 16'777'216u);
    EXPECT_EQ(readUInt64LE(hex("00 01 00 00 00 00 00 00"), 0), 256u);
    EXPECT_EQ(readUInt32LE(hex("ff 01 00 00 00"), 1), 1u);
}

// A block is index 4, hash 32, length 4, then the data, so data starts at byte 40. The hash covers
// the data alone, not the index.
QByteArray hashedBlock(quint32 index, const QByteArray& data)
{
    return le32(index) + KdbxHash::sha256(data) + le32(quint32(data.size())) + data;
}

TEST(KdbxBlocks, HashedBlockStream)
{
    const QByteArray end = le32(9) + QByteArray(32, '\x77') + le32(0);  // any index and hash end it
    struct Case {
        const char* name;
        QByteArray stream;
        std::optional<QByteArray> out;
        const char* log;
    };
    QByteArray tampered = hashedBlock(0, "hello") + end;
    // Byte 41 is the second data byte of the first block, the e of hello, so the stored hash no
    // longer matches.
    tampered[41] = 'E';
    // The 39 stray bytes are one short of a 40-byte block header and are dropped without an error.
    // The last case has 46 bytes cut to 45, so its length of 6 exceeds what is left.
    const Case cases[] = {
        {"empty", QByteArray(), QByteArray(), nullptr},
        {"two blocks and end", hashedBlock(0, "hello ") + hashedBlock(1, "world") + end + "ignored", QByteArray("hello world"), nullptr},
        {"no end block", hashedBlock(0, "abc"), QByteArray("abc"), nullptr},
        {"stray bytes", hashedBlock(0, "abc") + QByteArray(39, 'x'), QByteArray("abc"), nullptr},
        {"hash mismatch", tampered, std::nullopt, "[KdbxCrypto] HashedBlock 驗證失敗"},
        {"length past the end", (hashedBlock(0, "abcdef")).left(45), std::nullopt, "[KdbxCrypto] HashedBlock 資料不足"},
    };
    for (const auto& c : cases) {
        mvtest::LogCapture logs;
        EXPECT_EQ(readHashedBlocks(c.stream), c.out) << c.name;
        if (c.log) EXPECT_TRUE(logs.contains(QString::fromUtf8(c.log))) << c.name;
        else EXPECT_TRUE(logs.lines().isEmpty()) << c.name;
    }
}

// The layout is HMAC 32, length 4, data. The index is not stored but enters both the block key and
// the HMAC, so a block moved to another position fails its check.
QByteArray hmacBlock(quint64 index, const QByteArray& base, const QByteArray& data)
{
    return KdbxHash::hmacSha256(hmacBlockKey(index, base), le64(index) + le32(quint32(data.size())) + data) +
           le32(quint32(data.size())) + data;
}

TEST(KdbxBlocks, HmacBlockStream)
{
    const QByteArray base(64, 'b');
    QByteArray five;
    QByteArray joined;
    for (int i = 0; i < 6; ++i) {
        const QByteArray d = QByteArray::number(i).repeated(10);
        five += hmacBlock(quint64(i), base, d);
        joined += d;
    }
    const QByteArray end6 = hmacBlock(6, base, {});
    QByteArray flipped = five + end6;
    // A block here is 36 + 10 = 46 bytes. Block 4 starts at 184 and its data at 220, so byte 224
    // lies in its data; flipping the low bit turns a 4 into a 5.
    flipped[4 * 46 + 40] = char(flipped[4 * 46 + 40] ^ 1);  // a data byte of the fifth block

    struct Case {
        const char* name;
        QByteArray stream;
        QByteArray base;
        std::optional<QByteArray> out;
        const char* log;
    };
    // Unlike the hashed stream, this one must be closed by an end block. The data blocks use
    // indices 0 to 5, so an end block made with 5 is refused where 6 is due. The 35 stray bytes
    // are one short of a 36-byte header, and 42 bytes cut to 40 leave 4 of 6 data bytes.
    const Case cases[] = {
        {"blocks and end", five + end6 + "trailing", base, joined, nullptr},
        {"only an end block", hmacBlock(0, base, {}), base, QByteArray(), nullptr},
        // Cut at a block boundary: refused, so a truncated file never passes for whole.
        {"empty", QByteArray(), base, std::nullopt, "[KdbxCrypto] HmacBlock 缺少結束塊"},
        {"no end block", five, base, std::nullopt, "[KdbxCrypto] HmacBlock 缺少結束塊"},
        {"stray bytes", five + QByteArray(35, 'x'), base, std::nullopt, "[KdbxCrypto] HmacBlock 缺少結束塊"},
        {"end block with the last index", five + hmacBlock(5, base, {}), base, std::nullopt,
         "[KdbxCrypto] HmacBlock 結束塊驗證失敗"},
        {"wrong base key", five + end6, QByteArray(64, 'c'), std::nullopt, "[KdbxCrypto] HmacBlock 塊 0 驗證失敗"},
        {"wrong base key, no data", hmacBlock(0, base, {}), QByteArray(64, 'c'), std::nullopt,
         "[KdbxCrypto] HmacBlock 結束塊驗證失敗"},
        {"fifth block changed", flipped, base, std::nullopt, "[KdbxCrypto] HmacBlock 塊 4 驗證失敗"},
        {"length past the end", hmacBlock(0, base, "abcdef").left(40), base, std::nullopt,
         "[KdbxCrypto] HmacBlock 資料不足"},
    };
    for (const auto& c : cases) {
        mvtest::LogCapture logs;
        EXPECT_EQ(readHmacBlocks(c.stream, c.base), c.out) << c.name;
        if (c.log) EXPECT_TRUE(logs.contains(QString::fromUtf8(c.log))) << c.name << " " << logs.lines().join(u';').toStdString();
        else EXPECT_TRUE(logs.lines().isEmpty()) << c.name;
    }
}

}  // namespace
