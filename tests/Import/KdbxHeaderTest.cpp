/*
 * Checks how KdbxParser reads the start of a file and how the key derivation is chosen, using byte
 * strings built in memory. The header tests run signature, version and outer header in that order
 * on one parser, then look at its getters or at the error thrown. The dictionary and limit tests
 * call the reader and message functions directly, while the key tests wrap such parameters in a
 * file from writeV4 and send it through readKdbx. Derivations share one KdbxKdfGate, so a test
 * that takes it has to release it.
 */
#include "Import/KdbxParser.h"

#include "KdbxTestWriter.h"
#include "KdbxTestUtil.h"

namespace {

using namespace kdbxtest;
using K = KdbxErr::Kind;

// The 12-byte start of a file. The version is one little-endian number with the major part in the
// upper 16 bits: 0x00020001 is 2.1, stored as 01 00 02 00.
QByteArray sigs(quint32 version)
{
    return le32(0x9AA2D903) + le32(0xB54BFB67) + le32(version);
}

// The parser keeps its position between the three calls, so their order is fixed. The out object
// is assigned only on success; after an error the caller's parser is untouched. Only KdbxErr is
// caught, so another exception type fails the test.
std::optional<KdbxErr> headerError(const QByteArray& data, KdbxParser* out = nullptr)
{
    KdbxParser p(data);
    try {
        p.checkSignature();
        p.readVersion();
        p.readOuterHeader();
    } catch (const KdbxErr& e) {
        return e;
    }
    if (out) *out = p;
    return std::nullopt;
}

TEST(KdbxHeader, SignatureAndVersion)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<QString> error;
    };
    // Eleven bytes are one short of signature and version together. The bare 4.0, 4.1 and 3.0
    // starts are accepted although no header field follows.
    const Case cases[] = {
        {"11 bytes", sigs(0x00040000).left(11), QStringLiteral("Not a valid KDBX file")},
        {"wrong first signature", le32(0x9AA2D904) + le32(0xB54BFB67) + le32(0x00040000), QStringLiteral("Not a valid KDBX file")},
        {"wrong second signature", le32(0x9AA2D903) + le32(0xB54BFB66) + le32(0x00040000), QStringLiteral("Not a valid KDBX file")},
        {"4.0 and nothing else", sigs(0x00040000), std::nullopt},
        {"4.1", sigs(0x00040001), std::nullopt},
        {"3.0", sigs(0x00030000), std::nullopt},
        {"5.0", sigs(0x00050000), QStringLiteral("Unsupported KDBX version: 5.0")},
        {"2.1", sigs(0x00020001), QStringLiteral("Unsupported KDBX version: 2.1")},
    };
    for (const auto& c : cases) {
        const auto err = headerError(c.data);
        EXPECT_EQ(err ? std::optional<QString>(err->errorDescription()) : std::nullopt, c.error) << c.name;
    }
}

TEST(KdbxHeader, FieldsOfBothVersions)
{
    // KDBX 3.x: 2-byte lengths; short numeric fields are ignored; field 11 is ignored.
    KdbxParser p3(QByteArray{});
    ASSERT_FALSE(headerError(sigs(0x00030001) + headerField3(3, le16(1)) + headerField3(6, le32(9)) +
                                 headerField3(10, le32(2)) + headerField3(11, aesKdfParams(5)) + headerField3(2, "A") +
                                 headerField3(2, "B") + headerField3(0, "") + "payload",
                             &p3));
    // Field 3 came with 2 bytes and field 6 with 4, too short for their values, so both stay at 0;
    // field 10 has its full 4 bytes and is taken.
    EXPECT_EQ(p3.compressionFlags(), 0u);
    EXPECT_EQ(p3.transformRounds(), 0u);
    EXPECT_EQ(p3.innerStreamId(), 2u);
    EXPECT_TRUE(p3.kdfParams().isEmpty());
    EXPECT_EQ(p3.cipherUuid(), QByteArray("B"));  // a repeated field replaces the earlier one
    // Twelve bytes of signature and version, then 3 bytes of id and length plus the data for each
    // field: 3 + 2, 3 + 4 and so on, with a bare 3 for the end field. The offset thus stops at the
    // first byte of the payload.
    EXPECT_EQ(p3.offset(), 12 + 5 + 7 + 7 + (3 + aesKdfParams(5).size()) + 4 + 4 + 3);

    // KDBX 4.x: 4-byte lengths; fields 5, 6, 8, 9 and 10 are ignored.
    KdbxParser p4(QByteArray{});
    ASSERT_FALSE(headerError(sigs(0x00040000) + headerField4(5, QByteArray(32, 's')) + headerField4(6, le64(7)) +
                                 headerField4(8, "k") + headerField4(9, "s") + headerField4(10, le32(2)) +
                                 headerField4(3, le32(1)) + headerField4(11, aesKdfParams(5)),
                             &p4));  // no end field: the header simply ends with the file
    EXPECT_TRUE(p4.transformSeed().isEmpty());
    EXPECT_EQ(p4.transformRounds(), 0u);
    EXPECT_TRUE(p4.protectedStreamKey().isEmpty());
    EXPECT_TRUE(p4.streamStartBytes().isEmpty());
    EXPECT_EQ(p4.innerStreamId(), 0u);
    EXPECT_EQ(p4.compressionFlags(), 1u);
    EXPECT_EQ(std::get<quint64>(p4.kdfParams().value(QStringLiteral("R"))), 5u);

    struct Case {
        const char* name;
        QByteArray data;
        const char* text;
    };
    // The last case declares 0xFFFFFFFF, or 4294967295, bytes with 15 following, so the bounds
    // check has to hold for a length beyond a signed 32-bit integer.
    const Case cases[] = {
        {"3.x id then one byte", sigs(0x00030001) + headerField3(2, "x") + "\x04\x01", "header 截斷"},
        {"4.x id then three bytes", sigs(0x00040000) + "\x02\x01\x00\x00", "header 截斷"},
        {"3.x data cut off", sigs(0x00030001) + "\x02\x10\x00" + QByteArray(15, 'x'), "header field 截斷"},
        {"4.x data cut off", sigs(0x00040000) + "\x02\xff\xff\xff\xff" + QByteArray(15, 'x'), "header field 截斷"},
    };
    for (const auto& c : cases) {
        const auto err = headerError(c.data);
        ASSERT_TRUE(err) << c.name;
        EXPECT_EQ(*err, KdbxErr::corruptedData(QString::fromUtf8(c.text))) << c.name;
    }
}

TEST(KdbxHeader, VariantDictionary)
{
    // A non-zero byte such as 0x02 reads as true, and 0xFFFFFFFF under type 0x0C reads as -1. The
    // unknown type 0x99 is kept as raw bytes, the later of two equal keys wins, and a key that is
    // not UTF-8 is filed under the empty string.
    const QByteArray dict = vd({vdItem(0x04, "u32", le32(7)), vdItem(0x05, "u64", le64(1ULL << 40)),
                                vdItem(0x08, "b", "\x02"), vdItem(0x0C, "i32", le32(0xFFFFFFFF)),
                                vdItem(0x0D, "i64", le64(~0ULL)), vdItem(0x18, "s", "héllo"),
                                vdItem(0x18, "bad", "\xff"), vdItem(0x42, "bytes", "\x01\x02"),
                                vdItem(0x99, "odd", "zz"), vdItem(0x42, "$UUID", "first"),
                                vdItem(0x42, "$UUID", "second"), vdItem(0x42, "\xff", "key not UTF-8")});
    const auto d = KdbxParser::readVariantDictionary(dict);
    EXPECT_EQ(std::get<quint32>(d.value("u32")), 7u);
    EXPECT_EQ(std::get<quint64>(d.value("u64")), 1ULL << 40);
    EXPECT_EQ(std::get<bool>(d.value("b")), true);
    EXPECT_EQ(std::get<qint32>(d.value("i32")), -1);
    EXPECT_EQ(std::get<qint64>(d.value("i64")), -1);
    EXPECT_EQ(std::get<QString>(d.value("s")), QStringLiteral("héllo"));
    EXPECT_EQ(std::get<QString>(d.value("bad")), QString());
    EXPECT_EQ(std::get<QByteArray>(d.value("odd")), QByteArray("zz"));
    EXPECT_EQ(std::get<QByteArray>(d.value("$UUID")), QByteArray("second"));
    EXPECT_EQ(std::get<QByteArray>(d.value(QString())), QByteArray("key not UTF-8"));

    // Reading stops silently at the first item that does not fit, keeping what came before.
    const auto cut = KdbxParser::readVariantDictionary(
        vd({vdItem(0x05, "M", le64(1024)), vdItem(0x05, "I", le32(2)), vdItem(0x05, "after", le64(1))}));
    EXPECT_TRUE(cut.contains("M"));
    EXPECT_FALSE(cut.contains("I"));
    EXPECT_FALSE(cut.contains("after"));
    EXPECT_TRUE(KdbxParser::readVariantDictionary("\x00").isEmpty());
    // Twelve bytes cover the 2-byte version, type 1, key length 4, key 1 and value length 4, so
    // the cut falls right before the 8-byte value.
    EXPECT_EQ(KdbxParser::readVariantDictionary(vd({vdItem(0x05, "M", le64(1))}).left(12)).size(), 0);
}

TEST(KdbxHeader, KdfLimitMessages)
{
    struct Case {
        quint64 memory, iterations, parallelism;
        std::optional<QString> message;
    };
    // Work is memory in KiB times iterations: 1073741824 bytes are 1048576 KiB, times 32 is
    // 33554432, exactly the budget, while 33 iterations give 34603008. The other refused rows step
    // just outside one range at a time, so each message has a single cause.
    const Case cases[] = {
        {1'073'741'824, 32, 1, std::nullopt},
        {1'073'741'824, 33, 1, QStringLiteral("Argon2 總工作量 34603008 超過預算 33554432")},
        {1'023, 1, 1, QStringLiteral("Argon2 memory 1023 位元組低於下限")},
        {1'024, 1, 1, std::nullopt},
        {1'073'741'825, 1, 1, QStringLiteral("Argon2 memory 1073741825 位元組超過上限")},
        {1'024, 0, 1, QStringLiteral("Argon2 iterations 0 不在 1...100")},
        {1'024, 101, 1, QStringLiteral("Argon2 iterations 101 不在 1...100")},
        {1'024, 1, 0, QStringLiteral("Argon2 parallelism 0 不在 1...64")},
        {1'024, 1, 65, QStringLiteral("Argon2 parallelism 65 不在 1...64")},
    };
    for (const auto& c : cases) EXPECT_EQ(argon2LimitMessage(c.memory, c.iterations, c.parallelism), c.message);
    EXPECT_FALSE(aesKdfRoundsMessage(500'000'000));
    EXPECT_EQ(aesKdfRoundsMessage(500'000'001), QStringLiteral("AES-KDF rounds 500000001 超過上限 500000000"));
}

// Takes parallelism and version as finished dictionary items, so a case can leave one out or
// encode it with another integer type. Memory is in bytes.
QByteArray argon2Params(quint32 mem, quint64 it, std::optional<QByteArray> p, std::optional<QByteArray> version,
                        const QByteArray& uuid = argon2dUuid)
{
    QList<QByteArray> items = {vdItem(0x42, "$UUID", uuid), vdItem(0x42, "S", QByteArray(32, 's')),
                               vdItem(0x05, "I", le64(it)), vdItem(0x05, "M", le64(mem))};
    if (p) items << *p;
    if (version) items << *version;
    return vd(items);
}

// The key step of a KDBX 4 file, up to and including the limit checks; the derivation itself
// is run only when the checks pass.
TEST(KdbxHeader, KeyDerivationChoiceAndLimits)
{
    const QByteArray p2 = vdItem(0x04, "P", le32(2));
    struct Case {
        const char* name;
        QByteArray params;
        QString outcome;
    };
    // Rounds must be a 64-bit item, yet parallelism is accepted in 64 bits as well as 32. A
    // derivation that fails after the checks ends as Wrong master password: the AES step refuses
    // the 16-byte seed, and 1024 bytes is below the 8 KiB a lane that Argon2 needs, 16 KiB for two
    // lanes. Version 0x12 is reported in decimal, 18.
    const Case cases[] = {
        {"no UUID", vd({vdItem(0x05, "R", le64(1))}), QStringLiteral("Unsupported KDF: missing KDF UUID")},
        {"short UUID", vd({vdItem(0x42, "$UUID", QByteArray(15, 'u'))}), QStringLiteral("Unsupported KDF: missing KDF UUID")},
        {"UUID as text", vd({vdItem(0x18, "$UUID", QByteArray(16, 'u'))}), QStringLiteral("Unsupported KDF: missing KDF UUID")},
        {"unknown UUID", vd({vdItem(0x42, "$UUID", QByteArray::fromHex("0123456789abcdef0123456789abcdef"))}),
         QStringLiteral("Unsupported KDF: UUID: 0123456789ABCDEF0123456789ABCDEF")},
        {"AES-KDF without rounds", vd({vdItem(0x42, "$UUID", aesKdfUuid), vdItem(0x42, "S", QByteArray(32, 's'))}),
         QStringLiteral("Unsupported KDF: AES-KDF 參數缺失")},
        {"AES-KDF rounds as 32-bit", vd({vdItem(0x42, "$UUID", aesKdfUuid), vdItem(0x04, "R", le32(5)), vdItem(0x42, "S", QByteArray(32, 's'))}),
         QStringLiteral("Unsupported KDF: AES-KDF 參數缺失")},
        {"AES-KDF too many rounds", aesKdfParams(500'000'001),
         QStringLiteral("This KDBX file uses key-derivation settings that are too demanding to import safely")},
        {"AES-KDF short seed", aesKdfParams(1, QByteArray(16, 's')), QStringLiteral("Wrong master password")},
        {"Argon2 without parallelism", argon2Params(1 << 20, 2, std::nullopt, std::nullopt),
         QStringLiteral("Unsupported KDF: Argon2 參數缺失")},
        {"Argon2 iterations cut short", vd({vdItem(0x42, "$UUID", argon2dUuid), vdItem(0x42, "S", QByteArray(32, 's')),
                                            vdItem(0x05, "M", le64(1 << 20)), p2, vdItem(0x05, "I", le32(2))}),
         QStringLiteral("Unsupported KDF: Argon2 參數缺失")},
        {"Argon2 too much work", argon2Params(1'073'741'824, 33, p2, std::nullopt),
         QStringLiteral("This KDBX file uses key-derivation settings that are too demanding to import safely")},
        {"Argon2 memory 1023", argon2Params(1'023, 1, p2, std::nullopt),
         QStringLiteral("This KDBX file uses key-derivation settings that are too demanding to import safely")},
        {"Argon2 1 KiB passes the limits, not the library", argon2Params(1'024, 1, p2, std::nullopt),
         QStringLiteral("Wrong master password")},
        {"Argon2 unknown version", argon2Params(1 << 20, 2, p2, vdItem(0x04, "V", le32(0x12))),
         QStringLiteral("Unsupported KDF: Argon2 版本不支援: 18")},
        {"Argon2 parallelism as 64-bit", argon2Params(64 * 1024, 1, vdItem(0x05, "P", le64(1)), vdItem(0x04, "V", le32(0x10)),
                                                      argon2idUuid),
         QStringLiteral("Wrong master password")},  // derives (with version 0x10), then the header code differs
    };
    for (const auto& c : cases) {
        V4Spec spec;
        spec.kdfParams = c.params;
        mvtest::LogCapture logs;
        EXPECT_EQ(describe(readKdbx(writeV4(spec), QStringLiteral("pw"))), c.outcome) << c.name;
        if (c.outcome.startsWith(QStringLiteral("This KDBX"))) {
            EXPECT_TRUE(logs.contains(QStringLiteral("[KdbxParser] 拒絕匯入："))) << c.name;
            EXPECT_FALSE(KdbxKdfGate::shared().isBusy());
        }
    }
}

TEST(KdbxHeader, LimitRefusalNeverWaitsForTheGate)
{
    // Hold the gate: a refused file still answers at once, a good one waits.
    QStringList log;
    // The list is a parameter because a coroutine copies its parameters into its frame, whereas
    // lambda captures stay in the closure object and could be gone on resume.
    auto holdTask = [](QStringList* l) -> QCoro::Task<void> {
        co_await KdbxKdfGate::shared().acquire();
        l->append(QStringLiteral("held"));
    };
    // The task starts at once, and with the gate free acquire does not suspend, so held is logged
    // before the call returns; the next check relies on that.
    holdTask(&log);
    ASSERT_EQ(log, QStringList{QStringLiteral("held")});

    V4Spec refused;
    refused.kdfParams = aesKdfParams(500'000'001);
    ReadOutcome r1;
    readInto(writeV4(refused), QStringLiteral("pw"), {}, &r1);
    ASSERT_TRUE(mvtest::runUntil([&] { return r1.done; }));
    EXPECT_EQ(r1.kdbxError()->kind(), K::kdfTooExpensive);

    ReadOutcome r2;
    CancelToken token;
    readInto(writeV4(V4Spec{}), QStringLiteral("pw"), token, &r2);
    mvtest::processEvents();
    EXPECT_FALSE(r2.done);
    token.cancel();  // cancelled while waiting: leaves the queue and holds nothing
    ASSERT_TRUE(mvtest::runUntil([&] { return r2.done; }));
    EXPECT_TRUE(r2.cancelled());
    // Gives back the hold taken by holdTask. If the cancelled read were still queued it would
    // receive the gate now, and isBusy would stay true.
    KdbxKdfGate::shared().release();
    EXPECT_FALSE(KdbxKdfGate::shared().isBusy());
}

TEST(KdbxHeader, CompositeKey)
{
    // The UTF-8 password is hashed twice. A null password still contributes the hash of zero
    // bytes, so the outer hash runs over 32 bytes, not over nothing.
    EXPECT_EQ(KdbxParser::compositeKey(QString()), KdbxHash::sha256(KdbxHash::sha256(QByteArray())));
    EXPECT_EQ(KdbxParser::compositeKey(QStringLiteral("Δ")), KdbxHash::sha256(KdbxHash::sha256("\xCE\x94")));
}

}  // namespace
