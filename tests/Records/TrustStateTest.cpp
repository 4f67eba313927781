/*
 * Fixes the stored form of a TrustState and the store that keeps it in SecureStorage. A sample
 * state goes through encodeJSON() and decodeJSON() to show that one state has one byte sequence,
 * protected by a checksum over the rest of the document. Damaged documents are made by editing the
 * parsed JSON and mostly signing it again, so that the field checks have to reject them and not
 * the checksum. The remaining tests tie the size estimate to the bytes written and check that a
 * storage failure is reported differently from an empty store.
 */
#include "Records/CanonicalJson.h"
#include "Records/TrustState.h"

#include "Core/AppServicesRecorder.h"
#include "Core/SecureStorage.h"
#include "Platform/SecretStore.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

const QString hashA = QString(64, QLatin1Char('a'));
// 16 digits repeated 4 times give the required 64, covering all hex digits in lower case.
const QString hashB = QStringLiteral("0123456789abcdef").repeated(4);

// Chosen for awkward values: a slash in an id, a negative time, ids out of order, and an id with a
// multi-byte character and a tab.
TrustState sample()
{
    TrustState s;
    s.sealedSince = 1'700'000'000'123;
    s.legacyAllowedIds = {{QStringLiteral("old/1"), hashA}};
    s.quarantinedIds = {{QStringLiteral("q1"), QuarantineRecord{-5, hashB}}};
    s.ownedVerifiedIds = {QStringLiteral("n2"), QStringLiteral("n1"), QString::fromUtf8("\xe6\x97\xa5\tx")};
    // Must be filled in, because decodeJSON() returns a state with its estimate and the round trip
    // compares whole states.
    s.estimatedBytes = TrustState::estimateBytes(s.legacyAllowedIds, s.quarantinedIds, s.ownedVerifiedIds);
    return s;
}

// Re-signs an edited document the way the writer does, so only the edit itself is judged.
QByteArray resigned(QJsonObject o)
{
    // The checksum covers the document without its own key, so the old one has to go before
    // hashing.
    o.remove(QStringLiteral("checksum"));
    o.insert(QStringLiteral("checksum"), sha256Hex(CanonicalJson::write(o)));
    return CanonicalJson::write(o);
}

// Input that is not a JSON object gives an empty object here instead of an error, so pass it
// encoder output.
QJsonObject parsed(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

}  // namespace

// Checks the exact text as well as the round trip, because the checksum is taken over bytes: any
// freedom in spacing, key order or escaping would give one state several checksums.
TEST(TrustState, RoundTripsAndWritesOneDeterministicForm)
{
    const TrustState s = sample();
    const auto bytes = s.encodeJSON();
    ASSERT_TRUE(bytes);
    // None of the sample ids contains a space, so one found here could come just from formatting.
    EXPECT_FALSE(bytes->contains(' ')) << "no whitespace";
    EXPECT_TRUE(bytes->startsWith("{\"checksum\":\"")) << "keys ascending";
    // The sample lists n2 first, so this shows that the writer sorts. The comma after n2 belongs
    // to the third id, which sorts behind both.
    EXPECT_TRUE(bytes->contains("\"ownedVerifiedIds\":[\"n1\",\"n2\",")) << bytes->constData();
    EXPECT_TRUE(bytes->contains("\"old\\/1\"")) << "the solidus is escaped";
    EXPECT_TRUE(bytes->contains("\\u0009x")) << "control characters as \\u00XX";
    EXPECT_TRUE(bytes->contains("\"firstSeenMs\":-5"));
    EXPECT_TRUE(bytes->contains("\"sealedSince\":1700000000123"));

    const auto back = TrustState::decodeJSON(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    EXPECT_EQ(back->encodeJSON(), bytes) << "same state, same bytes";

    // The checksum is SHA-256 of the document without it, as the independent hash library sees it.
    QJsonObject o = parsed(*bytes);
    // Takes the key out and returns its value in one step, which leaves the object in the form
    // that was hashed.
    const QString checksum = o.take(QStringLiteral("checksum")).toString();
    const QByteArray rest = CanonicalJson::write(o);
    const QByteArray oracle = mvtest::runPython(
        QStringLiteral("import sys,hashlib; sys.stdout.write(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"), rest);
    EXPECT_EQ(checksum.toLatin1(), oracle);
}

TEST(TrustState, EmptySealedState)
{
    const auto bytes = TrustState::encodeJSON(42, {}, {}, {});
    ASSERT_TRUE(bytes);
    const auto s = TrustState::decodeJSON(*bytes);
    ASSERT_TRUE(s);
    // The fixed cost of a document without entries, which the estimates for filled states build
    // on.
    EXPECT_EQ(s->estimatedBytes, 320);
    EXPECT_TRUE(s->legacyAllowedIds.isEmpty() && s->quarantinedIds.isEmpty() && s->ownedVerifiedIds.isEmpty());
    EXPECT_TRUE(bytes->contains("\"legacyAllowedIds\":{}") && bytes->contains("\"ownedVerifiedIds\":[]"));
}

// Each row has one defect and must give no state at all. A partly accepted document could drop or
// add trusted ids unnoticed.
TEST(TrustState, CorruptDocumentsAreNeverRepaired)
{
    const QByteArray good = *sample().encodeJSON();
    const QJsonObject o = parsed(good);
    // Works on a copy, so rows stay independent, and signs again, so the checksum fits the edited
    // content.
    const auto edit = [&](const std::function<void(QJsonObject&)>& f) {
        QJsonObject c = o;
        f(c);
        return resigned(c);
    };
    const auto legacyHash = [&](const QString& h) {
        return edit([&](QJsonObject& c) {
            c.insert(QStringLiteral("legacyAllowedIds"), QJsonObject{{QStringLiteral("old/1"), h}});
        });
    };
    // Keeps the old checksum on purpose. The ids are the same set, but swapping n2 and n1 changes
    // the hashed bytes, so the order in the array is protected too.
    QJsonObject reordered = o;
    reordered.insert(QStringLiteral("ownedVerifiedIds"),
                     QJsonArray{QStringLiteral("n2"), QStringLiteral("n1"), QString::fromUtf8("\xe6\x97\xa5\tx")});
    const std::vector<std::pair<const char*, QByteArray>> rows = {
        {"owned ids reordered", CanonicalJson::write(reordered)},
        {"one byte flipped", QByteArray(good).replace("\"n1\"", "\"m1\"")},
        {"truncated", good.left(good.size() - 1)},
        {"empty", QByteArray()},
        {"not an object", QByteArray("[1,2]")},
        {"upper-case legacy hash", legacyHash(hashA.toUpper())},
        {"63-digit legacy hash", legacyHash(hashA.left(63))},
        {"quarantine hash not hex", edit([](QJsonObject& c) {
             // The hash has the right length and the time is valid, which leaves the letter g as
             // the sole reason to reject.
             c.insert(QStringLiteral("quarantinedIds"),
                      QJsonObject{{QStringLiteral("q"), QJsonObject{{QStringLiteral("firstSeenMs"), 1},
                                                                     {QStringLiteral("hash"), QString(64, 'g')}}}});
         })},
        {"quarantine without firstSeenMs", edit([](QJsonObject& c) {
             c.insert(QStringLiteral("quarantinedIds"),
                      QJsonObject{{QStringLiteral("q"), QJsonObject{{QStringLiteral("hash"), hashA}}}});
         })},
        {"sealedSince 0", edit([](QJsonObject& c) { c.insert(QStringLiteral("sealedSince"), 0); })},
        {"sealedSince negative", edit([](QJsonObject& c) { c.insert(QStringLiteral("sealedSince"), -1); })},
        {"schemaVersion 2", edit([](QJsonObject& c) { c.insert(QStringLiteral("schemaVersion"), 2); })},
        {"owned id not text", edit([](QJsonObject& c) { c.insert(QStringLiteral("ownedVerifiedIds"), QJsonArray{1}); })},
        {"legacy not an object", edit([](QJsonObject& c) { c.insert(QStringLiteral("legacyAllowedIds"), QJsonArray{}); })},
        {"checksum not text", [&] {
             // Written without resigned(), which would replace the bad checksum with a correct
             // one.
             QJsonObject c = o;
             c.insert(QStringLiteral("checksum"), 5);
             return CanonicalJson::write(c);
         }()},
    };
    for (const auto& [name, bytes] : rows) EXPECT_FALSE(TrustState::decodeJSON(bytes)) << name;

    // An extra key covered by the checksum is accepted and dropped by the next write.
    const QByteArray extra = edit([](QJsonObject& c) { c.insert(QStringLiteral("zNote"), QStringLiteral("kept?")); });
    const auto s = TrustState::decodeJSON(extra);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->encodeJSON()->contains("zNote"));
}

// The cost of a string is its length in bytes as written, quotes and escapes included, so a budget
// can be checked without encoding the document.
TEST(TrustState, SizeEstimateAndStringCost)
{
    struct Row {
        QString s;
        qint64 cost;
    };
    // For "a/b" it is 3 characters, 1 backslash and 2 quotes, giving 6. A tab becomes a
    // six-character escape, giving 8. Characters beyond ASCII are written as raw UTF-8, so one of
    // 3 bytes costs 5.
    for (const Row& r : {Row{QString(), 2}, Row{QStringLiteral("a/b"), 6}, Row{QStringLiteral("a\"b"), 6},
                         Row{QStringLiteral("a\\b"), 6}, Row{QStringLiteral("\t"), 8},
                         Row{QString::fromUtf8("\xc3\xa9"), 4}, Row{QString::fromUtf8("\xe6\x97\xa5"), 5},
                         Row{QString::fromUtf8("\xf0\x9f\x94\x92"), 6}})
        EXPECT_EQ(TrustState::jsonStringCost(r.s), r.cost) << r.s.toStdString();
    // The estimate matches the writer's string lengths exactly.
    for (const Row& r : {Row{QStringLiteral("a/b\t\"x"), 0}, Row{QString::fromUtf8("\xf0\x9f\x94\x92 #1"), 0}}) {
        // The cost field of these rows is unused; the writer's own output is the expected value.
        QByteArray written;
        CanonicalJson::appendString(written, r.s);
        EXPECT_EQ(TrustState::jsonStringCost(r.s), written.size());
    }
    const TrustState s = sample();
    // The terms are the frame, the legacy id, the quarantined id, n1, n2 and the mixed id, where
    // the 6 is the escaped tab. Together they give 320 + 78 + 128 + 7 + 7 + 15 = 555.
    EXPECT_EQ(s.estimatedBytes, 320 + (8 + 70) + (4 + 124) + (4 + 3) + (4 + 3) + (2 + 3 + 6 + 1 + 3));
}

// An oversized state gives no bytes instead of a shortened document, so the caller has to treat an
// empty result as a failure.
TEST(TrustState, OversizedDocumentsAreNotWritten)
{
    OwnedSet owned;
    // Each id has 24 characters and takes 26 bytes with its quotes, so 40,000 of them with their
    // commas come to about 1,080,000 bytes.
    for (int i = 0; i < 40'000; ++i) owned.insert(QStringLiteral("owned-record-id-%1").arg(i, 8, 10, QLatin1Char('0')));
    EXPECT_FALSE(TrustState::encodeJSON(1, {}, {}, owned));
}

TEST(TrustState, SecureStorageStoreReadsWritesClearsAndLogsFailures)
{
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    // Declared in order of dependence: the storage points to the secrets and the store to the
    // storage, so each is destroyed before what it uses.
    MemorySecretStore secrets;
    SecureStorage storage(&secrets);
    SecureStorageTrustStore store(SecureStorageTrustStore::defaultKey, &storage);
    EXPECT_EQ(store.key, QStringLiteral("mv.trust_state"));

    auto r = store.read();
    // An absent key is a normal answer, not a failure. The gate relies on this to tell a first run
    // from a store it cannot read.
    EXPECT_FALSE(r.failed);
    EXPECT_FALSE(r.bytes);
    ASSERT_TRUE(store.write("{\"x\":1}"));
    r = store.read();
    EXPECT_EQ(r.bytes, QByteArray("{\"x\":1}"));
    ASSERT_TRUE(store.clear());
    EXPECT_FALSE(store.read().bytes);

    // Both operations are made to fail, so the write cannot succeed whether the entry is updated
    // or added.
    secrets.failOn(MemorySecretStore::Op::update, SecretStatus::failed);
    secrets.failOn(MemorySecretStore::Op::add, SecretStatus::failed);
    EXPECT_FALSE(store.write("{}"));
    EXPECT_TRUE(logs.contains(QStringLiteral("[TrustGate] SecureStorage 寫入失敗：")));
    // The failed write leaves the storage failed: reads and clears report it too.
    r = store.read();
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(logs.contains(QStringLiteral("[TrustGate] SecureStorage 讀取失敗：")));
    EXPECT_FALSE(store.clear());
    EXPECT_TRUE(logs.contains(QStringLiteral("[TrustGate] SecureStorage 清除失敗：")));
}
