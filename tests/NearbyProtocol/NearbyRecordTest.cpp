/*
 * Seals records and opens them again through NearbyStreamReader, covering padding sizes, header
 * checks, tampering and the reader's state after a refusal. A record is a sealed 8-byte header (24
 * bytes with its tag) followed by a sealed, padded body; the two use different nonces, and the
 * body is bound to the sealed header as associated data. The reader works in two steps that share
 * its buffer: the header opens first and is kept in `pending`, which tells it how much body to
 * wait for. Sender and reader must use the same key and counter. The helpers aead() and forge()
 * build records that nearbySealRecord() would not, and a Python script checks the format from
 * outside.
 */
#include "NearbyProtocol/NearbyRecord.h"

#include "NearbyTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

namespace {

using nbtest::failureOf;
using nbtest::secret;

// The output is the ciphertext followed by a 16-byte tag, so its size is known beforehand and
// `len` is not needed. The key must hold 32 bytes and the nonce 24, because libsodium reads those
// amounts without being told a length.
QByteArray aead(const SecretBytes& key, const QByteArray& nonce, const QByteArray& plain, const QByteArray& ad)
{
    QByteArray out(plain.size() + 16, '\0');
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &len,
                                               reinterpret_cast<const unsigned char*>(plain.constData()),
                                               quint64(plain.size()),
                                               reinterpret_cast<const unsigned char*>(ad.constData()), quint64(ad.size()),
                                               nullptr, reinterpret_cast<const unsigned char*>(nonce.constData()),
                                               key.data());
    return out;
}

// A record with any header and padded body, sealed as a key holder could.
QByteArray forge(const SecretBytes& key, quint64 counter, const QByteArray& header, const QByteArray& padded)
{
    // An 8-byte header becomes 24 bytes. The first argument of the nonce, 1 for the header and 2
    // for the body, keeps the two from sharing a nonce under one counter.
    const QByteArray sh = aead(key, nearbyRecordNonce(1, counter), header, {});
    // The sealed header is the associated data of the body, so a body opens only behind the header
    // it was sealed with.
    return sh + aead(key, nearbyRecordNonce(2, counter), padded, sh);
}

// A new reader first asks for the 32-byte salt. Marking it as taken lets the buffer begin directly
// with a record.
NearbyStreamReader readerAfterSalt()
{
    NearbyStreamReader r;
    r.saltTaken = true;
    return r;
}

// Feeds the record as a connection would: the 24 header bytes first, then as many bytes as the
// opened header asks for. The header stays in the buffer, so the body is appended to it. A refusal
// in either step leaves through the exception.
std::optional<NearbyOpenedRecord> openAll(const QByteArray& wire, const SecretBytes& key, quint64 counter, int maxClass)
{
    NearbyStreamReader r = readerAfterSalt();
    r.buffer = wire.left(r.wanted());
    auto first = r.openNext(key, counter, maxClass);
    if (first)
        return first;
    // wanted() has changed since the first call: it now gives the sealed body size, for example
    // 240 + 16 = 256.
    r.buffer.append(wire.mid(24, r.wanted()));
    return r.openNext(key, counter, maxClass);
}

TEST(NearbyRecord, PaddingClassesAndSizes)
{
    const SecretBytes key = secret(32, 1);
    struct Case {
        int body, maxClass;
        std::optional<int> wireSize;
    };
    // Bodies are padded to 240, 1,008, 4,080 or 16,368 bytes, and the wire adds 24 for the header
    // and 16 for the body tag. A body of 241 bytes no longer fits class 0 and takes 1,008 + 40 =
    // 1,048. A case without a wire size is one that does not fit the highest class allowed.
    const Case cases[] = {{240, 0, 280},     {241, 3, 1048},  {0, 0, 280},    {1008, 3, 1048}, {1009, 3, 4120},
                          {16368, 3, 16408}, {16369, 3, {}},  {241, 0, {}},   {4081, 2, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.body << " bytes, max class " << c.maxClass);
        const QByteArray body(c.body, 'b');
        if (!c.wireSize) {
            EXPECT_EQ(failureOf([&] { nearbySealRecord(key, 0, NearbyRecordType::data, body, c.maxClass); }),
                      NearbyFailure::oversize);
            continue;
        }
        const auto r = nearbySealRecord(key, 5, NearbyRecordType::data, body, c.maxClass);
        EXPECT_EQ(r.wire().size(), *c.wireSize);
        const auto opened = openAll(r.wire(), key, 5, 3);
        ASSERT_TRUE(opened);
        // NearbyRecordType::data is 16 on the wire, the 0x10 seen in the header bytes below.
        EXPECT_EQ(opened->type, 16);
        EXPECT_EQ(opened->body, body);
    }
    // In order: version 1, type 0x10, a zero byte, class 1, the length 241 as big-endian 00 f1,
    // and two zero bytes.
    EXPECT_EQ(nearbyRecordHeader(16, 1, 241), mvtest::hex("01 10 00 01 00 f1 00 00"));
    // The part number comes first, then 15 zero bytes, then the counter in big-endian order: 24
    // bytes in all.
    EXPECT_EQ(nearbyRecordNonce(2, 0x0102030405060708ull),
              mvtest::hex("02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 02 03 04 05 06 07 08"));
}

// The same short key gives different failures: malformed when sealing, but recordAuth when
// opening, like a record that does not authenticate.
TEST(NearbyRecord, WrongLengthKeys)
{
    const SecretBytes shortKey = secret(31, 1);
    EXPECT_EQ(failureOf([&] { nearbySealRecord(shortKey, 0, NearbyRecordType::data, "x", 3); }), NearbyFailure::malformed);
    const auto r = nearbySealRecord(secret(32, 1), 0, NearbyRecordType::data, "x", 3);
    EXPECT_EQ(failureOf([&] { openAll(r.wire(), shortKey, 0, 3); }), NearbyFailure::recordAuth);
}

TEST(NearbyRecord, ByteByByteFeedingOpensExactlyAtTheLastByte)
{
    const SecretBytes key = secret(32, 9);
    const QByteArray wire = nearbySealRecord(key, 3, NearbyRecordType::hello, "hello", 0).wire();
    NearbyStreamReader r;
    EXPECT_EQ(r.wanted(), 32);
    r.saltTaken = true;
    EXPECT_EQ(r.wanted(), 24);
    for (int i = 0; i < wire.size(); ++i) {
        ASSERT_GE(r.wanted(), 1);
        r.buffer.append(wire[i]);
        const auto got = r.openNext(key, 3, 0);
        if (i < wire.size() - 1) {
            ASSERT_FALSE(got) << i;
            // The header is complete with the 24th byte, index 23. From then on it stays pending
            // until the body has arrived.
            EXPECT_EQ(r.pending.has_value(), i >= 23) << i;
            if (i == 23) {
                // Class 0 has 240 padded bytes plus a 16-byte tag. The count excludes the 24
                // header bytes already in the buffer.
                EXPECT_EQ(r.wanted(), 256);
            }
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->body, QByteArray("hello"));
            // Opening the record removes it from the buffer and clears the header, so the reader
            // is ready for the next one.
            EXPECT_EQ(r.buffer.size(), 0);
            EXPECT_FALSE(r.pending);
        }
    }
}

TEST(NearbyRecord, HeaderFieldsAreCheckedAfterAuthentication)
{
    const SecretBytes key = secret(32, 2);
    struct Case {
        const char* name;
        QByteArray header;
        int paddedSize;
        int maxClass;
        NearbyFailure expected;
    };
    // The headers are properly sealed, so all but the last authenticate and are refused for one
    // field. f1 is 241, one more than class 0 holds. A 9-byte header seals to 25 bytes, and its
    // first 24 do not authenticate.
    const Case cases[] = {
        {"class 1 while 0 allowed", mvtest::hex("01 10 00 01 00 01 00 00"), 1008, 0, NearbyFailure::oversize},
        {"class 4", mvtest::hex("01 10 00 04 00 01 00 00"), 240, 3, NearbyFailure::oversize},
        {"length over class", mvtest::hex("01 10 00 00 00 f1 00 00"), 240, 3, NearbyFailure::malformed},
        {"version 2", mvtest::hex("02 10 00 00 00 01 00 00"), 240, 3, NearbyFailure::unsupportedVersion},
        {"type 4", mvtest::hex("01 04 00 00 00 01 00 00"), 240, 3, NearbyFailure::malformed},
        {"reserved byte 2", mvtest::hex("01 10 01 00 00 01 00 00"), 240, 3, NearbyFailure::malformed},
        {"reserved byte 7", mvtest::hex("01 10 00 00 00 01 00 01"), 240, 3, NearbyFailure::malformed},
        {"header of 9 bytes", mvtest::hex("01 10 00 00 00 01 00 00 00"), 240, 3, NearbyFailure::recordAuth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray wire = forge(key, 0, c.header, QByteArray(c.paddedSize, '\0'));
        NearbyStreamReader r = readerAfterSalt();
        // The body is held back, which shows that a bad header is refused before any body byte is
        // waited for.
        r.buffer = wire.left(24);
        EXPECT_EQ(failureOf([&] { r.openNext(key, 0, c.maxClass); }), c.expected);
    }
    // A non-zero padding byte can only come from a key holder, and is still refused.
    QByteArray padded(240, '\0');
    // The header below gives a length of 1, so byte 200 lies in the padding. This shows up once
    // the body is opened, hence openAll().
    padded[200] = 1;
    const QByteArray wire = forge(key, 0, mvtest::hex("01 10 00 00 00 01 00 00"), padded);
    EXPECT_EQ(failureOf([&] { openAll(wire, key, 0, 3); }), NearbyFailure::malformed);
}

TEST(NearbyRecord, EveryFlippedBitWrongCounterAndSwappedBodyFail)
{
    const SecretBytes key = secret(32, 4);
    const QByteArray wire = nearbySealRecord(key, 7, NearbyRecordType::data, "payload", 3).wire();
    // "payload" fits class 0, so this covers 280 × 8 = 2,240 bits. Bit 195, for instance, is bit 3
    // of byte 24, the first byte of the body.
    for (int bit = 0; bit < wire.size() * 8; ++bit) {
        QByteArray bad = wire;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        ASSERT_EQ(failureOf([&] { openAll(bad, key, 7, 3); }), NearbyFailure::recordAuth) << "bit " << bit;
    }
    EXPECT_EQ(failureOf([&] { openAll(wire, key, 8, 3); }), NearbyFailure::recordAuth);
    // This text takes 12 bytes in UTF-8 against 7 for "payload", so the two headers differ and the
    // swapped body meets the wrong associated data. With equal lengths both sealed headers would
    // be the same and the swap would open.
    const QByteArray other = nearbySealRecord(key, 7, NearbyRecordType::data, "другое", 3).wire();
    EXPECT_EQ(failureOf([&] { openAll(wire.left(24) + other.mid(24), key, 7, 3); }), NearbyFailure::recordAuth);
    EXPECT_EQ(failureOf([&] { openAll(wire, secret(32, 5), 7, 3); }), NearbyFailure::recordAuth);
}

TEST(NearbyRecord, RefusedRecordLeavesTheReaderAsItWas)
{
    // Header and body arrive in one call and the body is refused: no pending header may stay
    // behind, whether the header was new in this call or opened by an earlier one.
    const SecretBytes key = secret(32, 6);
    QByteArray padded(240, '\0');
    padded[100] = 1;
    const QByteArray bad = forge(key, 0, mvtest::hex("01 10 00 00 00 01 00 00"), padded);

    NearbyStreamReader whole = readerAfterSalt();
    whole.buffer = bad;
    EXPECT_EQ(failureOf([&] { whole.openNext(key, 0, 3); }), NearbyFailure::malformed);
    EXPECT_FALSE(whole.pending);
    EXPECT_EQ(whole.buffer, bad);

    NearbyStreamReader split = readerAfterSalt();
    split.buffer = bad.left(24);
    ASSERT_FALSE(split.openNext(key, 0, 3));
    ASSERT_TRUE(split.pending);
    // A copy, because the next call works on the reader's own pending header.
    const NearbyStreamReader::Pending before = *split.pending;
    // The whole record and not just the rest: an opened header stays in the buffer until its body
    // has opened too.
    split.buffer = bad;
    EXPECT_EQ(failureOf([&] { split.openNext(key, 0, 3); }), NearbyFailure::malformed);
    ASSERT_TRUE(split.pending);
    EXPECT_EQ(split.pending->sealedHeader, before.sealedHeader);
    EXPECT_EQ(split.buffer, bad);
}

// A record sealed here opens with the reference AEAD, and one sealed there opens here.
TEST(NearbyRecord, InteroperatesWithReferenceAead)
{
    // Counter 258 is 01 02 in its last two bytes, so a wrong byte order would give another nonce.
    // In the other direction the script pads 'reply' with 235 zeros to the 240 bytes of class 0
    // and uses counter 9.
    const SecretBytes key = secret(32, 6);
    const auto sealed = nearbySealRecord(key, 258, NearbyRecordType::close, "bye", 3);
    const QByteArray out = mvtest::runPython(QStringLiteral(R"(
import sys, json, nacl.bindings as b
j = json.load(sys.stdin); key = bytes.fromhex(j['key']); wire = bytes.fromhex(j['wire'])
def nonce(part, counter): return bytes([part]) + bytes(15) + counter.to_bytes(8, 'big')
hdr = b.crypto_aead_xchacha20poly1305_ietf_decrypt(wire[:24], None, nonce(1, 258), key)
body = b.crypto_aead_xchacha20poly1305_ietf_decrypt(wire[24:], wire[:24], nonce(2, 258), key)
mine_h = bytes([1, 2, 0, 0, 0, 5, 0, 0])
sh = b.crypto_aead_xchacha20poly1305_ietf_encrypt(mine_h, None, nonce(1, 9), key)
sb = b.crypto_aead_xchacha20poly1305_ietf_encrypt(b'reply' + bytes(235), sh, nonce(2, 9), key)
print(json.dumps({'header': hdr.hex(), 'body': body.hex(), 'theirs': (sh + sb).hex()}))
)"),
                                             QJsonDocument(QJsonObject{{"key", nbtest::hexOf(key.toByteArray())},
                                                                       {"wire", nbtest::hexOf(sealed.wire())}})
                                                 .toJson());
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    // Type 0x11 is close, the class is 0 and the length 3.
    EXPECT_EQ(o["header"].toString(), QStringLiteral("0111000000030000"));
    EXPECT_EQ(o["body"].toString(), nbtest::hexOf(QByteArray("bye") + QByteArray(237, '\0')));
    const auto opened = openAll(QByteArray::fromHex(o["theirs"].toString().toLatin1()), key, 9, 0);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->type, 2);
    EXPECT_EQ(opened->body, QByteArray("reply"));
}

}  // namespace
