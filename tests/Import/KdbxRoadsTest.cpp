/*
 * Builds small KDBX 4 and 3.1 files in memory, changes one thing in each, reads them back and
 * compares the result with an expected line of text. Most cases run from a V4Spec or V3Spec
 * through writeV4 or writeV3, then readKdbx and describe, so a case is a spec edit plus an outcome
 * string. Tests that cut or flip bytes at exact places first walk the outer header with
 * KdbxParser, calling checkSignature, readVersion and readOuterHeader in that order, and take
 * offset() as the header's end.
 */
#include "Import/KdbxParser.h"

#include "KdbxTestWriter.h"
#include "KdbxTestUtil.h"

namespace {

using namespace kdbxtest;

// `password` is only what the reader is given; the file itself is sealed with spec.password, so
// passing another value makes the wrong-password case without a second layout.
QString readV4(const V4Spec& spec, const QString& password = QStringLiteral("pw"))
{
    return describe(readKdbx(writeV4(spec), password));
}

TEST(KdbxRoads, KdbxFourLayouts)
{
    struct Case {
        const char* name;
        std::function<void(V4Spec&)> edit;
        QString outcome;
    };
    // The stream id and key come after the attachment, so they are found only if the reader steps
    // over field 3 by its stored length.
    const QByteArray attachmentThenStream =
        headerField4(3, QByteArray("\x01attachment bytes")) + headerField4(1, le32(2)) +
        headerField4(2, QByteArray(32, 'k')) + headerField4(0, {});
    // The broken inner headers set compression to 0 and empty the XML, so no XML bytes can stand
    // in for the missing ones. "\x01\x04\x00" turns into two bytes, as the conversion stops at the
    // NUL: an id and one of four length bytes. The data case passes size 5 to keep its NULs; it
    // declares 0x40 = 64 bytes and holds one. With compression 2 over whole-content gzip, the gzip
    // bytes 1F 8B 08 00 00 read as field 0x1F with length 0x088B = 2187, more than is there.
    const Case cases[] = {
        {"whole content gzip", [](V4Spec&) {}, QStringLiteral("1 entries")},
        {"only the XML compressed", [](V4Spec& s) { s.wholeGzip = false; }, QStringLiteral("1 entries")},
        {"compression 2 inflates only the XML", [](V4Spec& s) { s.compression = 2, s.wholeGzip = false; },
         QStringLiteral("1 entries")},
        {"compression 2 with whole-content gzip cannot decode the inner header",
         [](V4Spec& s) { s.compression = 2; }, QStringLiteral("Corrupted data: inner header 欄位截斷")},
        {"uncompressed", [](V4Spec& s) { s.compression = 0; }, QStringLiteral("1 entries")},
        {"ChaCha20 payload", [](V4Spec& s) { s.cipher = chachaUuid; }, QStringLiteral("1 entries")},
        {"small blocks", [](V4Spec& s) { s.blockSize = 7; }, QStringLiteral("1 entries")},
        {"attachment in the inner header", [=](V4Spec& s) { s.innerHeader = attachmentThenStream; },
         QStringLiteral("1 entries")},
        {"Twofish", [](V4Spec& s) { s.cipher = twofishUuid; },
         QStringLiteral("Unsupported cipher: AD68F29F576F4BB9A36AD47AF965346C")},
        {"empty cipher field", [](V4Spec& s) { s.cipher = QByteArray(); }, QStringLiteral("Unsupported cipher: ")},
        {"header digest damaged", [](V4Spec& s) { s.corruptHeaderDigest = true; },
         QStringLiteral("Corrupted data: header SHA-256 不匹配")},
        {"inner header without end", [](V4Spec& s) { s.compression = 0, s.innerHeader = headerField4(1, le32(3)), s.xml = {}; },
         QStringLiteral("Corrupted data: inner header 缺少結束欄位")},
        {"inner header length cut", [](V4Spec& s) { s.compression = 0, s.innerHeader = "\x01\x04\x00", s.xml = {}; },
         QStringLiteral("Corrupted data: inner header 長度截斷")},
        {"inner header data cut", [](V4Spec& s) { s.compression = 0, s.innerHeader = QByteArray("\x02\x40\x00\x00\x00", 5) + "k", s.xml = {}; },
         QStringLiteral("Corrupted data: inner header 欄位截斷")},
        {"XML that is not XML", [](V4Spec& s) { s.compression = 0, s.xml = "  not xml"; },
         QStringLiteral("Corrupted data: decompressed data is not valid XML")},
    };
    for (const auto& c : cases) {
        // A fresh spec per case keeps one edit from leaking into the next.
        V4Spec spec;
        c.edit(spec);
        EXPECT_EQ(readV4(spec), c.outcome) << c.name;
    }
    EXPECT_EQ(readV4(V4Spec{}, QStringLiteral("wrong")), QStringLiteral("Wrong master password"));
    V4Spec twofish;
    // writeV4 encrypts this content with AES all the same. The header code depends on the password
    // and not on the cipher, so a wrong password is found without decrypting anything.
    twofish.cipher = twofishUuid;
    EXPECT_EQ(readV4(twofish, QStringLiteral("wrong")), QStringLiteral("Wrong master password"));  // the password shows first
}

TEST(KdbxRoads, WholeContentInflateIsLoggedOnce)
{
    mvtest::LogCapture logs;
    ASSERT_EQ(readV4(V4Spec{}), QStringLiteral("1 entries"));
    // Counting exactly one line catches both a missing message and a road that inflates twice.
    EXPECT_EQ(logs.lines().filter(QStringLiteral("[KdbxParser] V4 整體解壓（KeePassXC 格式）: ")).size(), 1);
    // Without this the line from the first read would still be there and fail the emptiness check
    // below.
    logs.clear();
    V4Spec split;
    split.wholeGzip = false;
    ASSERT_EQ(readV4(split), QStringLiteral("1 entries"));
    EXPECT_TRUE(logs.lines().filter(QStringLiteral("整體解壓")).isEmpty());
}

TEST(KdbxRoads, InnerStreamKeyMaterial)
{
    // Stream 3 hands 64 bytes (SHA-512) to the XML reader, stream 2 hands 32 (SHA-256): a
    // protected value encrypted with the matching key stream comes back exact.
    const QByteArray streamKey(64, 'k');
    for (quint32 id : {2u, 3u}) {
        const QByteArray material = id == 3 ? KdbxHash::sha512(streamKey) : KdbxHash::sha256(streamKey);
        // The check mark takes three bytes in UTF-8, so the value is 10 bytes long although it has
        // 8 characters.
        const QByteArray plain("s3cret ✓");
        // XORing zeros gives the bare key stream, which is then laid over the plain text by hand.
        // ChaCha20 takes bytes 0 to 31 of the material as key and 32 to 43 as nonce, leaving the
        // last 20 unused; Salsa20 takes all 32 bytes as key, with a fixed 8-byte nonce.
        const auto ks = id == 3 ? chacha20Xor(QByteArray(plain.size(), '\0'), material.left(32), material.mid(32, 12))
                                : salsa20Xor(QByteArray(plain.size(), '\0'), material.left(32), QByteArray::fromHex("E830094B97205D2A"));
        QByteArray ct = plain;
        for (qsizetype i = 0; i < ct.size(); ++i) ct[i] = char(ct[i] ^ ks->at(i));
        V4Spec spec;
        spec.innerHeader = headerField4(1, le32(id)) + headerField4(2, streamKey) + headerField4(0, {});
        // An empty password leaves exactly one "<Value></Value>" in the XML, because the title is
        // "T"; the encrypted value goes into that spot.
        spec.xml = simpleXml(QStringLiteral("T"), QString()).replace(
            "<Value></Value>", "<Value Protected=\"True\">" + ct.toBase64() + "</Value>");
        const auto out = readKdbx(writeV4(spec), QStringLiteral("pw"));
        // Stops the test before entries[0] is indexed on an empty list, and prints the error that
        // caused it.
        ASSERT_EQ(out.entries.size(), 1) << id << describe(out).toStdString();
        EXPECT_EQ(out.entries[0].password, QString::fromUtf8(plain)) << id;
    }
    // A 2-byte stream id field is ignored: the id stays 0, so protected data cannot be read.
    V4Spec shortId;
    shortId.innerHeader = headerField4(1, le16(3)) + headerField4(2, streamKey) + headerField4(0, {});
    // Only a Protected value needs the inner stream, so one is planted here to make the ignored id
    // show.
    shortId.xml = simpleXml().replace("<Value>P</Value>", "<Value Protected=\"True\">QUJD</Value>");
    EXPECT_EQ(readV4(shortId), QStringLiteral("Corrupted data: 無法解密 Protected 欄位"));
}

// A compressed payload is read in pieces without being held: inner header fields of any size,
// characters and protected values across pieces come out exactly as from the same file stored
// uncompressed, and a damaged inner header inside the stream fails as it does there.
TEST(KdbxRoads, CompressedPayloadReadInPieces)
{
    // Title, password and group follow the describe text on lines of their own, so one string
    // comparison covers outcome and content, while the first line alone is still the outcome.
    const auto entriesOf = [](const ReadOutcome& o) {
        QString out = describe(o);
        for (const KdbxEntry& e : o.entries) out += u'\n' + e.title + u'|' + e.password + u'|' + e.group;
        return out;
    };
    // 1 + 2 + 3 + 4 bytes a unit: characters straddle every boundary of the decompressed pieces.
    const QString unit = QStringLiteral("a\u00E9\u4E2D") + QString::fromUcs4(U"\U0001F511");
    QString title;
    // 30,000 units of 10 bytes make 300,000 bytes of UTF-8. In the QString a unit has length 5,
    // since its last character is a surrogate pair, so the title's length is 150,000.
    for (int i = 0; i < 30'000; ++i) title += unit;
    // 40,000 is a multiple of 5, so the cut falls after 8,000 full units and splits no surrogate
    // pair; as UTF-8 the secret is 80,000 bytes.
    const QString secret = title.left(40'000);
    const QByteArray streamKey(64, 'q');
    const QByteArray km = KdbxHash::sha512(streamKey);
    // Same split of the SHA-512 material as for stream 3 above. The value is one long run of key
    // stream, so the reader has to keep its position in it from piece to piece.
    const QByteArray sealed = *chacha20Xor(secret.toUtf8(), km.left(32), km.mid(32, 12));
    // The entry sits in a group inside the root group, and that inner group is named by `unit`,
    // which is the group name expected further down.
    const QByteArray longXml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><KeePassFile><Root><Group><Name>R</Name><Group>"
                       "<Name>%1</Name><Entry><String><Key>Title</Key><Value>%2</Value></String><String><Key>Password"
                       "</Key><Value Protected=\"True\">%3</Value></String></Entry></Group></Group></Root></KeePassFile>")
            .arg(unit, title, QString::fromLatin1(sealed.toBase64()))
            .toUtf8();
    QByteArray attachment(300'000, Qt::Uninitialized);
    // A fixed start value makes the attachment the same on each run: x wraps at 2^32 and its top
    // byte is taken. Such bytes hardly compress, so the gzip stream stays large as well.
    quint32 x = 1;
    for (char& c : attachment) c = char((x = x * 1'664'525 + 1'013'904'223) >> 24);
    // Holds no end field: a case adds its own, or leaves it out to break the header.
    const QByteArray streamFields = headerField4(1, le32(3)) + headerField4(2, streamKey);

    struct Case {
        const char* name;
        QByteArray innerHeader;
        QByteArray xml;
        QString outcome;  // the first line of entriesOf
    };
    // The cut attachment announces 400,000 bytes and holds 300,000, so the shortfall shows only
    // after much data has gone by. Two leading spaces are enough to count as not XML, even before
    // a well-formed element. The byte 0xFF cannot occur in UTF-8 and stands right before
    // "</Root>", behind the complete entry, so a late error has to fail the whole read instead of
    // returning that entry.
    const Case cases[] = {
        {"long document after a large attachment",
         headerField4(3, "\x01" + attachment) + streamFields + headerField4(0, "end data"), longXml,
         QStringLiteral("1 entries")},
        {"no end field", streamFields, {}, QStringLiteral("Corrupted data: inner header 缺少結束欄位")},
        {"length cut", streamFields + "\x03\x04\x00", {}, QStringLiteral("Corrupted data: inner header 長度截斷")},
        {"attachment cut", streamFields + "\x03" + le32(400'000) + attachment, {},
         QStringLiteral("Corrupted data: inner header 欄位截斷")},
        {"end field cut", streamFields + "\x00" + le32(16) + "abc", {},
         QStringLiteral("Corrupted data: inner header 欄位截斷")},
        {"not XML after the header", streamFields + headerField4(0, {}), "  <KeePassFile/>",
         QStringLiteral("Corrupted data: decompressed data is not valid XML")},
        {"nothing after the header", streamFields + headerField4(0, {}), {},
         QStringLiteral("XML parse failed: Premature end of document.")},
        {"a byte that is not UTF-8 late in the document", streamFields + headerField4(0, {}),
         QByteArray(longXml).replace("</Root>", "\xFF</Root>"),
         QStringLiteral("XML parse failed: Encountered incorrectly encoded content.")},
    };
    for (const auto& c : cases) {
        V4Spec whole;
        whole.innerHeader = c.innerHeader;
        whole.xml = c.xml;
        // Copied before compression is turned off, so both files hold the same inner header and
        // XML and differ only in how they are stored.
        V4Spec plain = whole;
        plain.compression = 0;
        const QString got = entriesOf(readKdbx(writeV4(whole), QStringLiteral("pw")));
        EXPECT_EQ(got.section(u'\n', 0, 0), c.outcome) << c.name;
        EXPECT_EQ(got, entriesOf(readKdbx(writeV4(plain), QStringLiteral("pw")))) << c.name;
    }
    // The loop shows that the two roads agree, not that their values are right; this read compares
    // the entry with the inputs themselves. It relies on cases[0] being the long document with the
    // attachment.
    V4Spec whole;
    whole.innerHeader = cases[0].innerHeader;
    whole.xml = longXml;
    const ReadOutcome read = readKdbx(writeV4(whole), QStringLiteral("pw"));
    ASSERT_EQ(read.entries.size(), 1);
    EXPECT_EQ(read.entries[0], (KdbxEntry{title, "", secret, "", "", unit}));

    // The KDBX 3.1 road and the KDBX 4 road with only the document compressed.
    V3Spec v3;
    v3.xml = simpleXml(title);
    V3Spec v3plain = v3;
    v3plain.compression = 0;
    EXPECT_EQ(entriesOf(readKdbx(writeV3(v3), QStringLiteral("pw"))),
              entriesOf(readKdbx(writeV3(v3plain), QStringLiteral("pw"))));
    // value(0) gives a default entry when the list is empty, so a failed read fails the comparison
    // instead of indexing out of range.
    EXPECT_EQ(readKdbx(writeV3(v3), QStringLiteral("pw")).entries.value(0).title, title);
    V4Spec split = whole;
    split.wholeGzip = false;
    EXPECT_EQ(entriesOf(readKdbx(writeV4(split), QStringLiteral("pw"))), entriesOf(read));
}

TEST(KdbxRoads, KdbxThreeRoad)
{
    struct Case {
        const char* name;
        std::function<void(V3Spec&)> edit;
        QString password;
        // An empty outcome means that either of two messages is accepted, as checked at the end of
        // the loop.
        QString outcome;
    };
    // Twofish is paired with a wrong password to pin the order: here the cipher is refused first,
    // whereas in a KDBX 4 file the password is. In the last case the writer leaves the XML plain
    // but adds a second field 3 with value 1; the expected failure shows that the later field
    // counts.
    const Case cases[] = {
        {"gzip", [](V3Spec&) {}, "pw", QStringLiteral("1 entries")},
        {"uncompressed", [](V3Spec& s) { s.compression = 0; }, "pw", QStringLiteral("1 entries")},
        {"wrong password", [](V3Spec&) {}, "nope", QStringLiteral("Wrong master password")},
        {"no start bytes, wrong password", [](V3Spec& s) { s.withStartBytes = false; }, "nope", QString()},
        {"too many rounds", [](V3Spec& s) { s.rounds = 500'000'001; }, "pw",
         QStringLiteral("This KDBX file uses key-derivation settings that are too demanding to import safely")},
        {"Twofish", [](V3Spec& s) { s.cipher = twofishUuid; }, "nope",
         QStringLiteral("Unsupported cipher: AD68F29F576F4BB9A36AD47AF965346C")},
        {"inner stream 3 gets only 32 bytes of key material",
         [](V3Spec& s) {
             // ChaCha20 takes 32 + 12 = 44 bytes of material and this road supplies 32, so the
             // read has to stop with an error.
             s.innerStreamId = 3;
             s.xml = simpleXml().replace("<Value>P</Value>", "<Value Protected=\"True\">QUJD</Value>");
         },
         "pw", QStringLiteral("Corrupted data: 內部 ChaCha20 金鑰資料不足")},
        {"compression flag on plain XML", [](V3Spec& s) { s.compression = 0; s.extraHeader = {headerField3(3, le32(1))}; }, "pw",
         QStringLiteral("Decompression failed")},
    };
    for (const auto& c : cases) {
        V3Spec spec;
        c.edit(spec);
        // The case name doubles as a switch: if it were changed only in the table, writeV3 below
        // would really run 500,000,001 rounds.
        if (QLatin1String(c.name) == QLatin1String("too many rounds")) {
            // The file is never derived; build it with few rounds and then raise the field.
            V3Spec cheap = spec;
            cheap.rounds = 1;
            QByteArray file = writeV3(cheap);
            // Old and new field are both 11 bytes (id, two-byte length, eight-byte count), so the
            // swap shifts nothing. The header comes before the payload, so the first match is the
            // header's own field.
            const QByteArray field = headerField3(6, le64(1));
            file.replace(file.indexOf(field), field.size(), headerField3(6, le64(500'000'001)));
            EXPECT_EQ(describe(readKdbx(file, c.password)), c.outcome) << c.name;
            continue;
        }
        const QString got = describe(readKdbx(writeV3(spec), c.password));
        if (c.outcome.isEmpty()) {
            // With no start bytes to compare, a wrong key shows either as bad padding or, when the
            // garbage happens to end like padding, as a failed block hash.
            EXPECT_TRUE(got == QStringLiteral("Wrong master password") ||
                        got == QStringLiteral("Corrupted data: HashedBlockStream 失敗"))
                << c.name << ": " << got.toStdString();
        } else {
            EXPECT_EQ(got, c.outcome) << c.name;
        }
    }
}

TEST(KdbxRoads, KdbxThreeHeaderHashMustMatch)
{
    // The returned function keeps its own copy of the hash and ignores the header passed to it.
    // "<Root>" with its brackets occurs once in simpleXml, so exactly one Meta element is added.
    auto withHash = [](const QByteArray& hash) {
        return [hash](const QByteArray&) {
            return simpleXml().replace("<Root>", "<Meta><HeaderHash>" + hash + "</HeaderHash></Meta><Root>");
        };
    };
    const V3Spec spec;
    const QByteArray right = KdbxHash::sha256(v3Header(spec)).toBase64();
    // The hash is taken from the header that writeV3 hands over, and so covers exactly the bytes
    // that go into the file.
    EXPECT_EQ(describe(readKdbx(writeV3(spec, [&](const QByteArray& h) {
                  return withHash(KdbxHash::sha256(h).toBase64())(h);
              }), QStringLiteral("pw"))),
              QStringLiteral("1 entries"));
    EXPECT_EQ(describe(readKdbx(writeV3(spec, withHash(KdbxHash::sha256("other").toBase64())), QStringLiteral("pw"))),
              QStringLiteral("Corrupted data: HeaderHash 不匹配"));
    // Text that is not base64 counts as a mismatch and not as an absent hash; the empty element
    // checked next is let through.
    EXPECT_EQ(describe(readKdbx(writeV3(spec, withHash("not base64!")), QStringLiteral("pw"))),
              QStringLiteral("Corrupted data: HeaderHash 不匹配"));
    EXPECT_EQ(describe(readKdbx(writeV3(spec, withHash("")), QStringLiteral("pw"))), QStringLiteral("1 entries"));
    (void)right;
}

TEST(KdbxRoads, FileSizeLimit)
{
    mvtest::LogCapture logs;
    // 134,217,729 is 128 MiB + 1, the smallest size over the limit. Zeros will do, because the
    // size has to be refused before the signature is looked at.
    QByteArray big(134'217'729, '\0');
    EXPECT_EQ(describe(readKdbx(big, QStringLiteral("pw"))), QStringLiteral("This file exceeds the import size limits"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] 拒絕匯入: 檔案 134217729 位元組超過上限 134217728")));
    big.chop(1);  // at the limit it is read: here, refused for its signature
    EXPECT_EQ(describe(readKdbx(big, QStringLiteral("pw"))), QStringLiteral("Not a valid KDBX file"));
}

TEST(KdbxRoads, CompressedPayloadOverTheCap)
{
    V4Spec spec;
    spec.compression = 1;
    spec.wholeGzip = false;
    // 268,435,457 is 256 MiB + 1, one byte over the cap. A non-empty compressedXml takes
    // precedence in writeV4, so spec.xml is not used, and the long run of spaces packs so tightly
    // that the file itself stays far below the file size limit.
    spec.compressedXml = gzipOfLargeXml(268'435'457);
    mvtest::LogCapture logs;
    EXPECT_EQ(readV4(spec), QStringLiteral("This file exceeds the import size limits"));
    EXPECT_TRUE(logs.contains(QStringLiteral("解壓輸出超過上限 268435456 位元組")));
}

TEST(KdbxRoads, KdbxFourShortAfterHeader)
{
    const QByteArray file = writeV4(V4Spec{});
    // Walks the header only to learn where it ends; the calls follow the file's own order of
    // signature, version and fields.
    KdbxParser p(file);
    p.checkSignature();
    p.readVersion();
    p.readOuterHeader();
    // A 32-byte digest and a 32-byte header code follow the outer header, so 63 bytes are one
    // short of both.
    EXPECT_EQ(describe(readKdbx(file.left(p.offset() + 63), QStringLiteral("pw"))),
              QStringLiteral("Corrupted data: header hash 缺失"));
}

// Once the password is proven (KDBX 4: by the header code; KDBX 3: by the stream start bytes),
// a payload cut short or broken after it is a damaged file, not a wrong password; the wrong
// password on the same damaged file is still told as such.
TEST(KdbxRoads, APayloadBrokenAfterTheProvenPasswordIsADamagedFile)
{
    const QString damaged = QStringLiteral("The file is damaged or incomplete");
    const QString wrong = QStringLiteral("Wrong master password");
    // Gives the position just past the outer header's end field, from which the cuts below are
    // counted.
    const auto headerEnd = [](const QByteArray& file) {
        KdbxParser p(file);
        p.checkSignature();
        p.readVersion();
        p.readOuterHeader();
        return p.offset();
    };
    V4Spec aes;
    aes.blockSize = 64;  // several blocks, so that a file can end between two of them
    V4Spec chacha = aes;
    chacha.cipher = chachaUuid;
    const QByteArray v4 = writeV4(aes);
    const QByteArray v4chacha = writeV4(chacha);
    const QByteArray v3 = writeV3(V3Spec{});
    const QByteArray real = readAll(ownFixtures() + QStringLiteral("/kdbx4-aeskdf-aes-gzip.kdbx"));
    // readAll returns an empty array when the fixture cannot be opened; without this check the
    // halved file would be empty and fail with an unrelated message.
    ASSERT_FALSE(real.isEmpty());
    const qsizetype v4Blocks = headerEnd(v4) + 64;  // the header digest and code come first
    const qsizetype v3Payload = headerEnd(v3);
    QByteArray flippedBlock = v4;
    // A block is a 32-byte code, a 4-byte length and then the data, so +36 is the first data byte
    // and +5 more the sixth.
    flippedBlock[v4Blocks + 36 + 5] = char(flippedBlock[v4Blocks + 36 + 5] ^ 0x01);  // inside the first block's data
    struct Case {
        const char* name;
        QByteArray file;
        QString password;
    };
    // The offsets follow the block layout: +36+20 leaves 20 of 64 data bytes, +36+64 ends right
    // after the first block, chopped(36) removes the end block, and 50 with ChaCha20 is 36 + 14
    // data bytes. For KDBX 3, dropping 5 bytes breaks the 16-byte cipher grid, dropping 16 keeps
    // the grid but loses the padding, and 16 payload bytes are half of the 32 start bytes.
    const Case cases[] = {
        {"KDBX 4, no block after the header code", v4.left(v4Blocks), QStringLiteral("pw")},
        {"KDBX 4, cut inside a block", v4.left(v4Blocks + 36 + 20), QStringLiteral("pw")},
        {"KDBX 4, cut between two blocks", v4.left(v4Blocks + 36 + 64), QStringLiteral("pw")},
        {"KDBX 4, the end block missing", v4.chopped(36), QStringLiteral("pw")},
        {"KDBX 4, a changed byte in a block", flippedBlock, QStringLiteral("pw")},
        {"KDBX 4 with ChaCha20, cut inside a block", v4chacha.left(headerEnd(v4chacha) + 64 + 50), QStringLiteral("pw")},
        {"KDBX 4 written by another program, cut in half", real.left(real.size() / 2), QStringLiteral("correct horse Δ")},
        {"KDBX 3, cut inside a cipher block", v3.chopped(5), QStringLiteral("pw")},
        {"KDBX 3, the last cipher block missing", v3.chopped(16), QStringLiteral("pw")},
        {"KDBX 3, shorter than its start bytes", v3.left(v3Payload + 16), QStringLiteral("pw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(readKdbx(c.file, c.password)), damaged);
        const QString other = describe(readKdbx(c.file, QStringLiteral("not the password")));
        // A payload too short to hold the start bytes proves nothing and is no database at all.
        EXPECT_EQ(other, QLatin1String(c.name).contains(QLatin1String("shorter")) ? damaged : wrong);
    }
}

// Every prefix of a valid file, and every single flipped byte of its header, ends in an error
// (never a crash, a hang or entries). The direct road is used: same steps, no event loop.
TEST(KdbxRoads, TruncationAndHeaderFlipsAlwaysFail)
{
    struct Case {
        QByteArray file;
        QString password;
        qsizetype entries;
    };
    const Case cases[] = {
        {writeV4(V4Spec{}), QStringLiteral("pw"), 1},
        {writeV3(V3Spec{}), QStringLiteral("pw"), 1},
        // A real file (pykeepass, AES-KDF, gzip): whole-content compression and blocks as written.
        {readAll(ownFixtures() + QStringLiteral("/kdbx4-aeskdf-aes-gzip.kdbx")), QStringLiteral("correct horse Δ"), 4},
    };
    for (const auto& [file, password, count] : cases) {
        // Shows first that the unchanged file reads; a file that failed anyway would pass both
        // loops below without testing anything.
        ASSERT_EQ(KdbxParser::parseEntriesDirect(file, password).size(), count);
        // n runs from 0, the empty file, to size - 1; the full length is left out because that
        // file is valid.
        for (qsizetype n = 0; n < file.size(); ++n) {
            try {
                // Returning at all leads to ADD_FAILURE. An exception other than KdbxErr is not
                // caught here and fails the test too.
                KdbxParser::parseEntriesDirect(file.left(n), password);
                ADD_FAILURE() << "prefix " << n << " of " << file.size() << " gave entries";
            } catch (const KdbxErr&) {
            }
        }
        KdbxParser p(file);
        p.checkSignature();
        p.readVersion();
        p.readOuterHeader();
        for (qsizetype i = 0; i < p.offset(); ++i) {
            // The masks flip the lowest bit, the highest bit and all eight: 0x03 becomes 0x02,
            // 0x83 and 0xFC. Lengths and counts are thus tried both slightly off and far off.
            for (quint8 mask : {0x01, 0x80, 0xFF}) {
                QByteArray flipped = file;
                flipped[i] = char(flipped[i] ^ mask);
                try {
                    const auto entries = KdbxParser::parseEntriesDirect(flipped, password);
                    // Only bytes nobody reads (the end field's own data, a comment) may change
                    // without an error; the entries must then be the true ones.
                    EXPECT_EQ(entries, KdbxParser::parseEntriesDirect(file, password)) << "flip at " << i;
                } catch (const KdbxErr&) {
                }
            }
        }
    }
}

TEST(KdbxRoads, CancelledRead)
{
    CancelToken token;
    // Set before the read starts, so the correct password and intact file must not lead to
    // entries.
    token.cancel();
    EXPECT_EQ(describe(readKdbx(writeV4(V4Spec{}), QStringLiteral("pw"), token)), QStringLiteral("cancelled"));
    // readKdbx has waited for the end by now, so a busy gate here would mean that the cancelled
    // read kept its hold on it.
    EXPECT_FALSE(KdbxKdfGate::shared().isBusy());
}

}  // namespace
