/*
 * Assembles complete KDBX files byte by byte from a spec struct. Both writers take the same path:
 * outer header, key derived from the password by AES-KDF, payload with optional gzip, encryption,
 * and the block framing of their version. Hashing, AES-KDF and ChaCha20 come from the importer's
 * own headers, while gzip and AES-CBC are done here with zlib and OpenSSL. Seeds, nonces and keys
 * are fixed fill bytes, so the same spec gives the same file.
 */
#pragma once

// Builds small KDBX 3.1 and 4 files for the reader's structural tests (wrong digests, odd
// compression layouts, attachments in the inner header, ...). The real-file tests check the
// reader against keepassxc-cli and pykeepass; these files only vary one thing at a time.

#include "Import/KdbxBlocks.h"
#include "Import/KdbxCrypto.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <openssl/evp.h>
#include <sodium.h>
#include <zlib.h>

namespace kdbxtest {

inline QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// windowBits selects the wrapper: 31 (15 + 16) writes gzip, 15 zlib, and -15 bare deflate data.
// The output is sized by deflateBound, so a single deflate call with Z_FINISH is enough.
inline QByteArray gzip(const QByteArray& in, int windowBits = 31)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(in.size()))) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}
inline QByteArray zlibWrap(const QByteArray& in) { return gzip(in, 15); }
inline QByteArray rawDeflate(const QByteArray& in) { return gzip(in, -15); }

// OpenSSL pads by default, adding 1 to 16 bytes: 32 bytes of input become 48. That is why the
// buffer has room to spare and is cut to l1 + l2 at the end.
inline QByteArray aesCbcEncrypt(const QByteArray& plain, const QByteArray& key, const QByteArray& iv)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(iv.constData()));
    QByteArray out(plain.size() + 32, '\0');
    int l1 = 0, l2 = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &l1,
                      reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + l1, &l2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(l1 + l2);
    return out;
}

inline const QByteArray aesUuid = QByteArray::fromHex("31C1F2E6BF714350BE5805216AFC5AFF");
inline const QByteArray chachaUuid = QByteArray::fromHex("D6038A2B8B6F4CB5A524339A31DBB59A");
inline const QByteArray twofishUuid = QByteArray::fromHex("AD68F29F576F4BB9A36AD47AF965346C");
inline const QByteArray aesKdfUuid = QByteArray::fromHex("C9D9F39A628A4460BF740D08C18A4FEA");
inline const QByteArray argon2dUuid = QByteArray::fromHex("EF636DDF8C29444B91F7A9A403E30A0C");
inline const QByteArray argon2idUuid = QByteArray::fromHex("9E298B1956DB4773B23DFC3EC6F0A1E6");

// One variant-dictionary item.
inline QByteArray vdItem(quint8 type, const QByteArray& key, const QByteArray& value)
{
    return QByteArray(1, char(type)) + le32(quint32(key.size())) + key + le32(quint32(value.size())) + value;
}
// The version word 0x0100 is stored as 00 01, and a single zero byte in the place of an item type
// ends the dictionary.
inline QByteArray vd(const QList<QByteArray>& items)
{
    QByteArray d = le16(0x0100);
    for (const auto& i : items) d += i;
    return d + QByteArray(1, '\0');
}
// The default seed equals the one writeV4 derives with; a file written with another seed or round
// count would not open with its own password.
inline QByteArray aesKdfParams(quint64 rounds, const QByteArray& seed = QByteArray(32, 's'))
{
    return vd({vdItem(0x42, "$UUID", aesKdfUuid), vdItem(0x05, "R", le64(rounds)), vdItem(0x42, "S", seed)});
}

// KDBX 4 stores a four-byte length, for the outer and the inner header alike: headerField4(1,
// le32(3)) gives 01 04 00 00 00 03 00 00 00.
inline QByteArray headerField4(quint8 id, const QByteArray& data)
{
    return QByteArray(1, char(id)) + le32(quint32(data.size())) + data;
}
// KDBX 3 has a two-byte length, so data is limited to 65,535 bytes: headerField3(3, le32(1)) gives
// 03 04 00 01 00 00 00.
inline QByteArray headerField3(quint8 id, const QByteArray& data)
{
    return QByteArray(1, char(id)) + le16(quint16(data.size())) + data;
}

// Title and password go in without escaping, so they have to be valid XML text already; a test may
// also use this to plant markup.
inline QByteArray simpleXml(const QString& title = QStringLiteral("T"), const QString& password = QStringLiteral("P"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><KeePassFile><Root><Group><Name>Root</Name>"
                          "<Entry><String><Key>Title</Key><Value>%1</Value></String>"
                          "<String><Key>Password</Key><Value>%2</Value></String></Entry></Group></Root></KeePassFile>")
        .arg(title, password)
        .toUtf8();
}

struct V4Spec {
    QString password = QStringLiteral("pw");
    QByteArray cipher = aesUuid;
    // Stored in the header as it is, while any value but 0 makes writeV4 compress; so 2 gives a
    // gzip payload under an unusual flag.
    quint32 compression = 1;
    bool wholeGzip = true;           // compress inner header + XML as one gzip stream
    // Only written to the header. writeV4 derives its key with 10 rounds and the 's' seed whatever
    // stands here.
    QByteArray kdfParams = aesKdfParams(10);
    QByteArray xml = simpleXml();
    QByteArray innerHeader;          // empty: stream id 3 and a 64-byte key, then the end field
    // 1 MiB, which puts a small test file into a single block; smaller values produce several.
    qsizetype blockSize = 1 << 20;
    bool corruptHeaderDigest = false;
    QByteArray masterSeed = QByteArray(32, 'm');
    QByteArray compressedXml;        // when set: used as the compressed XML after the inner header
};

// A gzip stream of '<' followed by n - 1 spaces, made without holding n bytes.
inline QByteArray gzipOfLargeXml(qint64 n)
{
    z_stream zs{};
    deflateInit2(&zs, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out;
    QByteArray chunk(1 << 20, ' ');
    chunk[0] = '<';
    char buf[1 << 16];
    qint64 left = n;
    bool first = true;
    // The `first` test makes the loop run once even for n = 0, so the gzip stream is still
    // finished properly.
    while (left > 0 || first) {
        const qint64 take = std::min<qint64>(left, chunk.size());
        zs.next_in = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_in = uInt(take);
        const int flush = left - take == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            rc = deflate(&zs, flush);
            out.append(buf, qsizetype(sizeof buf - zs.avail_out));
        } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        left -= take;
        // Changed only after deflate has consumed the chunk, since next_in points straight into
        // it; later chunks are all spaces.
        if (first) chunk[0] = ' ';
        first = false;
    }
    deflateEnd(&zs);
    return out;
}

// A KDBX 4 file. The derived key comes from AES-KDF (its kdfParams must describe AES-KDF).
inline QByteArray writeV4(const V4Spec& s, QByteArray* derivedOut = nullptr)
{
    // ChaCha20 takes a 12-byte nonce; any other cipher id, known or not, gets the 16 bytes of
    // AES-CBC.
    const QByteArray iv = s.cipher == chachaUuid ? QByteArray(12, 'i') : QByteArray(16, 'i');
    QByteArray header = le32(0x9AA2D903) + le32(0xB54BFB67) + le32(0x00040000);
    header += headerField4(2, s.cipher);
    header += headerField4(3, le32(s.compression));
    header += headerField4(4, s.masterSeed);
    header += headerField4(7, iv);
    header += headerField4(11, s.kdfParams);
    header += headerField4(0, "\r\n\r\n");

    // Hashed twice because the format first hashes each key part and then the joined parts, and
    // the password is the only part here.
    const QByteArray composite = KdbxHash::sha256(KdbxHash::sha256(s.password.toUtf8()));
    QByteArray derived;
    {
        const QByteArray seed = QByteArray(32, 's');
        derived = *aesKdfTransform(composite, seed, 10);
    }
    if (derivedOut) *derivedOut = derived;
    const QByteArray masterKey = KdbxHash::sha256(s.masterSeed + derived);
    const QByteArray baseKey = KdbxHash::sha512(s.masterSeed + derived + QByteArray(1, '\x01'));
    // The header code is keyed like a block, but with eight 0xFF bytes as the index, so its key
    // differs from those of the data blocks counted from 0.
    const QByteArray headerHmac = KdbxHash::hmacSha256(KdbxHash::sha512(QByteArray(8, '\xFF') + baseKey), header);

    QByteArray inner = s.innerHeader;
    if (inner.isEmpty()) {
        inner = headerField4(1, le32(3)) + headerField4(2, QByteArray(64, 'k')) + headerField4(0, {});
    }
    QByteArray content;
    // Order matters: a ready-made compressedXml comes first and follows a plain inner header,
    // regardless of compression and wholeGzip.
    if (!s.compressedXml.isEmpty()) content = inner + s.compressedXml;
    else if (s.compression != 0 && s.wholeGzip) content = gzip(inner + s.xml);
    else if (s.compression != 0) content = inner + gzip(s.xml);
    else content = inner + s.xml;

    QByteArray enc;
    if (s.cipher == chachaUuid) enc = *chacha20Xor(content, masterKey, iv);
    else enc = aesCbcEncrypt(content, masterKey, iv);

    QByteArray blocks;
    quint64 index = 0;
    // 150 encrypted bytes with a blockSize of 64 become blocks of 64, 64 and 22 bytes with indexes
    // 0, 1 and 2; the end block then has index 3. blockSize must be above 0, or p would not
    // advance.
    for (qsizetype p = 0; p < enc.size(); p += s.blockSize) {
        const QByteArray data = enc.mid(p, s.blockSize);
        // The code covers index, length and data, so a moved, resized or changed block no longer
        // matches.
        const QByteArray mac = KdbxHash::hmacSha256(hmacBlockKey(index, baseKey), le64(index) + le32(quint32(data.size())) + data);
        blocks += mac + le32(quint32(data.size())) + data;
        ++index;
    }
    // An empty block ends the list. It has its own code, so a file cut after a data block can be
    // told from a complete one.
    blocks += KdbxHash::hmacSha256(hmacBlockKey(index, baseKey), le64(index) + le32(0)) + le32(0);

    QByteArray digest = KdbxHash::sha256(header);
    // Flipped after the header code was computed over the intact header, so the digest is the only
    // thing wrong in the file.
    if (s.corruptHeaderDigest) digest[0] = char(digest[0] ^ 1);
    return header + digest + headerHmac + blocks;
}

struct V3Spec {
    QString password = QStringLiteral("pw");
    QByteArray cipher = aesUuid;
    quint32 compression = 1;
    quint64 rounds = 10;
    QByteArray xml = simpleXml();
    QByteArray startBytes = QByteArray(32, 'b');
    // When false, both the header field and the 32 bytes in front of the payload are left out, and
    // the reader has nothing to test the key against.
    bool withStartBytes = true;
    quint32 innerStreamId = 2;
    QByteArray protectedStreamKey = QByteArray(32, 'p');
    QList<QByteArray> extraHeader;  // raw 3.x fields placed before the end field
};

// Kept apart from writeV3 so that a test can get the exact header bytes, for instance to hash
// them.
inline QByteArray v3Header(const V3Spec& s)
{
    QByteArray header = le32(0x9AA2D903) + le32(0xB54BFB67) + le32(0x00030001);
    header += headerField3(2, s.cipher);
    header += headerField3(3, le32(s.compression));
    header += headerField3(4, QByteArray(32, 'm'));
    header += headerField3(5, QByteArray(32, 's'));
    header += headerField3(6, le64(s.rounds));
    header += headerField3(7, QByteArray(16, 'i'));
    header += headerField3(8, s.protectedStreamKey);
    if (s.withStartBytes) header += headerField3(9, s.startBytes);
    header += headerField3(10, le32(s.innerStreamId));
    // Extra fields come after the regular ones, so a test can repeat an id with a second value.
    for (const auto& f : s.extraHeader) header += f;
    header += headerField3(0, "\r\n\r\n");
    return header;
}

// A KDBX 3.1 file; `xmlFor` may rewrite the XML knowing the outer header (to put its hash in).
inline QByteArray writeV3(const V3Spec& s, const std::function<QByteArray(const QByteArray&)>& xmlFor = {})
{
    const QByteArray header = v3Header(s);
    const QByteArray xml = xmlFor ? xmlFor(header) : s.xml;
    const QByteArray composite = KdbxHash::sha256(KdbxHash::sha256(s.password.toUtf8()));
    // Unlike writeV4 this really runs s.rounds, so a huge count makes the writer itself slow.
    const QByteArray transformed = *aesKdfTransform(composite, QByteArray(32, 's'), s.rounds);
    const QByteArray masterKey = KdbxHash::sha256(QByteArray(32, 'm') + transformed);
    const QByteArray payload = s.compression ? gzip(xml) : xml;
    // A 3.1 block is index, SHA-256 of the data, length and data. The payload is one block with
    // index 0, and the end block has index 1, a zero hash and zero length.
    QByteArray blocks = le32(0) + KdbxHash::sha256(payload) + le32(quint32(payload.size())) + payload;
    blocks += le32(1) + QByteArray(32, '\0') + le32(0);
    // The start bytes lead the encrypted text and also stand in the open header; decrypting them
    // to the same value proves the key.
    const QByteArray plain = (s.withStartBytes ? s.startBytes : QByteArray()) + blocks;
    return header + aesCbcEncrypt(plain, masterKey, QByteArray(16, 'i'));
}

}  // namespace kdbxtest
