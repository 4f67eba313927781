/*
 * Checks the hashing, key agreement, labelled encoding, strict map checking and Bluetooth
 * identifier derivation, and then the identity snapshot and sessions built on top of them. Where
 * an independent result is available, the same inputs go to a Python script as hex or text in
 * JSON, and its output is compared with the C++ result. The remaining tests use tables of limits,
 * in which an empty expected failure means that the call must succeed. The last test follows the
 * dependency chain from snapshot to identity to session, using the pairing key that the earlier
 * tests compare with the reference.
 */
#include "NearbyProtocol/NearbyBle.h"
#include "NearbyProtocol/NearbyKeys.h"
#include "NearbyProtocol/NearbyPrimitives.h"

#include "NearbyTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

using nbtest::failureOf;
using V = NearbyValue;
using nbtest::secret;

// Output that is not valid JSON parses to an empty object. Lookups then return empty strings, so a
// broken script shows up as a mismatch against the computed hex instead of passing unnoticed.
QJsonObject pythonJson(const QString& script, const QJsonObject& input)
{
    const QByteArray out = mvtest::runPython(script, QJsonDocument(input).toJson());
    return QJsonDocument::fromJson(out).object();
}

TEST(NearbyPrimitives, Blake2bLimitsAndKeys)
{
    const QByteArray input("abc");
    // 65 bytes is one more than the longest key BLAKE2b accepts. The default-constructed key
    // stands for a key that is present but empty, as opposed to a null pointer.
    const SecretBytes key65 = secret(65, 1), emptyKey;
    struct Bad {
        const char* name;
        int n;
        const SecretBytes* key;
    };
    // Output lengths run from 1 to 64, so 0 and 65 are the nearest values outside the range. The
    // last row uses a valid length, so only its key can cause the failure.
    const Bad bad[] = {{"n 0", 0, nullptr}, {"n 65", 65, nullptr}, {"n -1", -1, nullptr}, {"65-byte key", 32, &key65}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(failureOf([&] { nearbyBlake2b(input, b.n, b.key); }), NearbyFailure::kxFailed);
    }
    EXPECT_EQ(nearbyBlake2b(input, 16).size(), 16u);
    // A pointer to an empty key gives the same hash as no key at all. A caller that passes an
    // empty key by accident gets an unkeyed hash and no error.
    EXPECT_TRUE(nearbyBlake2b(input, 32, &emptyKey).equals(nearbyBlake2b(input, 32)));
    const SecretBytes key = secret(32, 5);
    EXPECT_FALSE(nearbyBlake2b(input, 32, &key).equals(nearbyBlake2b(input, 32)));
}

// BLAKE2b, the pairing key and the key exchange against the reference bindings.
TEST(NearbyPrimitives, MatchReferenceCrypto)
{
    nbtest::Keys k;
    const SecretBytes key = secret(32, 40);
    // Hashing a real labelled encoding, and sending those same bytes to Python, keeps this
    // comparison about the hash alone. The encoding has its own test.
    const QByteArray input = nearbyLabelledEncoding("mv-nb-th-v2", {V::bin("salt"), V::str("id")});
    const auto pair = nearbyPairKey(k.phonePk, k.macSk);
    const auto client = nearbyKxClientKeys(k.macPk, k.macSk, k.phonePk);
    const auto server = nearbyKxServerKeys(k.phonePk, k.phoneSk, k.macPk);
    // Both results are optionals that are dereferenced below, so the test has to stop here if
    // either is empty.
    ASSERT_TRUE(client && server);
    QJsonObject in{{"input", nbtest::hexOf(input)},       {"key", nbtest::hexOf(key.toByteArray())},
                   {"macSk", nbtest::hexOf(k.macSk.toByteArray())}, {"phoneSk", nbtest::hexOf(k.phoneSk.toByteArray())},
                   {"macPk", nbtest::hexOf(k.macPk)},     {"phonePk", nbtest::hexOf(k.phonePk)}};
    // The bindings return the client's receive key first and its transmit key second, which is the
    // order expected of the C++ pair. The pairing key is computed from both ends, once with each
    // side's secret key.
    const QJsonObject out = pythonJson(QStringLiteral(R"(
import sys, json, hashlib, nacl.bindings as b
j = json.load(sys.stdin); x = {k: bytes.fromhex(v) for k, v in j.items()}
crx, ctx = b.crypto_kx_client_session_keys(x['macPk'], x['macSk'], x['phonePk'])
print(json.dumps({
  'keyed16': hashlib.blake2b(x['input'], key=x['key'], digest_size=16).hexdigest(),
  'unkeyed32': hashlib.blake2b(x['input'], digest_size=32).hexdigest(),
  'pair': b.crypto_box_beforenm(x['phonePk'], x['macSk']).hex(),
  'pairPhone': b.crypto_box_beforenm(x['macPk'], x['phoneSk']).hex(),
  'crx': crx.hex(), 'ctx': ctx.hex()}))
)"),
                                         in);
    EXPECT_EQ(nbtest::hexOf(nearbyBlake2b(input, 16, &key).toByteArray()), out["keyed16"].toString());
    EXPECT_EQ(nbtest::hexOf(nearbyBlake2b(input, 32).toByteArray()), out["unkeyed32"].toString());
    EXPECT_EQ(nbtest::hexOf(pair.toByteArray()), out["pair"].toString());
    // Both values come from Python and show that the two devices reach the same pairing key, each
    // from its own secret key and the other's public key.
    EXPECT_EQ(out["pair"].toString(), out["pairPhone"].toString());
    EXPECT_EQ(nbtest::hexOf(client->first.toByteArray()), out["crx"].toString());
    EXPECT_EQ(nbtest::hexOf(client->second.toByteArray()), out["ctx"].toString());
    // Crossed: the client's (rx, tx) are the server's (tx, rx).
    EXPECT_TRUE(client->first.equals(server->second));
    EXPECT_TRUE(client->second.equals(server->first));
}

TEST(NearbyPrimitives, WrongLengthKeysAreRefused)
{
    nbtest::Keys k;
    const QByteArray pk31 = k.phonePk.left(31);
    // The pairing key function reports a wrong length by throwing, while the key exchange
    // functions below return an empty optional. Callers have to handle the two styles differently.
    EXPECT_EQ(failureOf([&] { nearbyPairKey(pk31, k.macSk); }), NearbyFailure::malformed);
    EXPECT_EQ(failureOf([&] { nearbyPairKey(k.phonePk, secret(33, 1)); }), NearbyFailure::malformed);
    EXPECT_FALSE(nearbyKxClientKeys(k.macPk, k.macSk, pk31));
    EXPECT_FALSE(nearbyKxServerKeys(k.phonePk, k.phoneSk, pk31));
    // The device's own public key is checked as well as the peer's, since both go into the session
    // keys.
    EXPECT_FALSE(nearbyKxClientKeys(k.macPk.left(31), k.macSk, k.phonePk));
    EXPECT_FALSE(nearbyX25519PublicKey(secret(31, 1)));
    // Derives the public key from the secret key alone and finds the stored one, which confirms
    // that the test key pair belongs together.
    EXPECT_EQ(*nearbyX25519PublicKey(k.macSk), k.macPk);
}

TEST(NearbyPrimitives, LabelledEncodingIsTheStrictArray)
{
    // The bytes read as an array of three (93), the label "L" (a1 4c), the integer 1 (01) and the
    // one-byte binary "x" (c4 01 78). The label counts as the first element of the array, ahead of
    // the values.
    EXPECT_EQ(nearbyLabelledEncoding("L", {V::uint(1), V::bin("x")}), mvtest::hex("93 a1 4c 01 c4 01 78"));
    // A lone 0xff is not UTF-8, so a text value made from it is refused instead of being written
    // out as it is.
    EXPECT_EQ(failureOf([] { nearbyLabelledEncoding("L", {V::str(mvtest::hex("ff"))}); }), NearbyFailure::malformed);
}

TEST(NearbyPrimitives, CheckMapRefusals)
{
    // Each rule pairs a required key with a test of its value. The map under test must hold
    // exactly these keys, here v equal to 1 and x as two bytes.
    const NearbyRules rules = {{"v", [](const V& v) { return v == V::uint(1); }}, {"x", nearbyBinOfLength(2)}};
    struct Case {
        const char* name;
        V value;
        bool checkVersion;
        std::optional<NearbyFailure> expected;
    };
    // With the version check on, an integer v other than 1 is reported as unsupportedVersion even
    // though x is missing, so the version is judged before the set of keys. With the check off,
    // the same v is merely a bad value. A v of the wrong type is malformed in any case. The
    // repeated-key row has two entries, as many as there are rules, so comparing counts alone
    // would not catch it.
    const Case cases[] = {
        {"good", V::mapOf({{"v", V::uint(1)}, {"x", V::bin("ab")}}), true, std::nullopt},
        {"version 2 alone", V::mapOf({{"v", V::uint(2)}}), true, NearbyFailure::unsupportedVersion},
        {"version -1 alone", V::mapOf({{"v", V::negInt(-1)}}), true, NearbyFailure::unsupportedVersion},
        {"version 2 unchecked", V::mapOf({{"v", V::uint(2)}, {"x", V::bin("ab")}}), false, NearbyFailure::malformed},
        {"version as text", V::mapOf({{"v", V::str("1")}, {"x", V::bin("ab")}}), true, NearbyFailure::malformed},
        {"extra key", V::mapOf({{"v", V::uint(1)}, {"x", V::bin("ab")}, {"y", V::null()}}), true,
         NearbyFailure::malformed},
        {"missing key", V::mapOf({{"v", V::uint(1)}}), true, NearbyFailure::malformed},
        {"repeated key", V::mapOf({{"v", V::uint(1)}, {"v", V::uint(1)}}), true, NearbyFailure::malformed},
        {"bad value", V::mapOf({{"v", V::uint(1)}, {"x", V::bin("abc")}}), true, NearbyFailure::malformed},
        {"an array", V::array({}), true, NearbyFailure::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { nearbyCheckMap(c.value, rules, c.checkVersion); }), c.expected);
    }
}

TEST(NearbyBleIdentifiers, MatchKeyedBlake2bOfTheLabelledIds)
{
    const SecretBytes pairKey = secret(32, 77);
    const QString appId = QStringLiteral("A").repeated(40);  // 32-64 bytes use the 0xD9 header
    const QString safeId = QStringLiteral("safe-1");
    const auto ids = nearbyBleIdentifiers(pairKey, appId, safeId);
    ASSERT_EQ(ids.size(), 4);
    // Rebuilds each identifier independently: pack the fixed label, the identifier's name and both
    // ids as one array, take a 16-byte keyed hash, then set the version bits in byte 6 and the
    // variant bits in byte 8. The hex digits are cut into the usual 8-4-4-4-12 groups.
    const QJsonObject out = pythonJson(QStringLiteral(R"(
import sys, json, hashlib, msgpack
j = json.load(sys.stdin); key = bytes.fromhex(j['key']); res = {}
for label in ['service', 'psm', 'gatt-a2s', 'gatt-s2a']:
    data = msgpack.packb(['mv-nb-ble-v1', label, j['app'], j['safe']], use_bin_type=True)
    d = bytearray(hashlib.blake2b(data, key=key, digest_size=16).digest())
    d[6] = (d[6] & 0x0F) | 0x40; d[8] = (d[8] & 0x3F) | 0x80
    x = d.hex(); res[label] = '-'.join([x[0:8], x[8:12], x[12:16], x[16:20], x[20:32]])
print(json.dumps(res))
)"),
                                         {{"key", nbtest::hexOf(pairKey.toByteArray())}, {"app", appId}, {"safe", safeId}});
    // The script's results are keyed by the raw label names, so this also ties each enum value to
    // the exact text that goes into its hash.
    for (NearbyBleLabel l : nearbyBleAllLabels())
        EXPECT_EQ(ids.value(l), out[nearbyBleLabelRaw(l)].toString()) << nearbyBleLabelRaw(l).toStdString();
}

TEST(NearbyBleIdentifiers, FormAndDependence)
{
    const SecretBytes key = secret(32, 3);
    const auto ids = nearbyBleIdentifiers(key, "app", "safe");
    // The third group must start with 4 for the version. The fourth must start with 8, 9, a or b,
    // because the variant fixes only the top two bits of that digit.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> distinct;
    for (const auto& id : ids) {
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        distinct.insert(id);
    }
    EXPECT_EQ(distinct.size(), 4);
    EXPECT_EQ(nearbyBleIdentifiers(key, "app", "safe"), ids);
    SecretBytes otherKey = key;
    // Changes one bit in the last key byte, which would go unnoticed if only a leading part of the
    // key were used.
    otherKey.data()[31] ^= 1;
    // Key, app id and Safe id are changed one at a time, and all four identifiers must differ in
    // each case. Comparing label by label catches an input that was left out of just one of them.
    for (const auto& other : {nearbyBleIdentifiers(otherKey, "app", "safe"), nearbyBleIdentifiers(key, "app2", "safe"),
                              nearbyBleIdentifiers(key, "app", "safe2")})
        for (NearbyBleLabel l : nearbyBleAllLabels())
            EXPECT_NE(other.value(l), ids.value(l));
    // With every input bit set, only the forced bits can differ in the result: byte 6 turns from
    // ff into 4f and byte 8 from ff into bf.
    EXPECT_EQ(nearbyUuidString(QByteArray(16, '\xff')), QStringLiteral("ffffffff-ffff-4fff-bfff-ffffffffffff"));
    EXPECT_EQ(nearbyBleLabelFromRaw("gatt-a2s"), NearbyBleLabel::gattA2s);
    // Labels must match in full, so the shared beginning of the two gatt names is not enough.
    EXPECT_FALSE(nearbyBleLabelFromRaw("gatt"));
}

TEST(NearbyBleIdentifiers, RefusesBadIdsAndKeys)
{
    const SecretBytes key = secret(32, 3);
    struct Case {
        const char* name;
        SecretBytes key;
        QString app, safe;
        std::optional<NearbyFailure> expected;
    };
    // The id limit counts UTF-8 bytes, unlike the action limit of the inner messages, which counts
    // scalars. Sixteen four-byte scalars make exactly 64 bytes and pass, while 65 letters fail. A
    // lone surrogate has no UTF-8 form, and the key must be exactly 32 bytes.
    const Case cases[] = {
        {"app id of 64 bytes", key, QString(64, 'a'), "s", std::nullopt},
        {"app id of 64 bytes in 4-byte scalars", key, QString::fromUtf8(QByteArray("\xF0\x9F\x98\x80").repeated(16)), "s",
         std::nullopt},
        {"app id of 65 bytes", key, QString(65, 'a'), "s", NearbyFailure::malformed},
        {"empty Safe id", key, "a", "", NearbyFailure::malformed},
        {"lone surrogate in the app id", key, QString(QChar(0xD800)) + "a", "s", NearbyFailure::malformed},
        {"31-byte key", secret(31, 1), "a", "s", NearbyFailure::malformed},
        {"33-byte key", secret(33, 1), "a", "s", NearbyFailure::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { nearbyBleIdentifiers(c.key, c.app, c.safe); }), c.expected);
    }
}

// The device-key side: the gate, the identifiers and the sessions it hands out.
TEST(NearbyKeys, SnapshotGateIdentifiersAndSessions)
{
    nbtest::Keys k;
    const QByteArray sk = k.macSk.toByteArray();
    // Fixes the secret key and the Safe id and leaves the remaining gate conditions as arguments,
    // so a table row can break one of them at a time.
    const auto snap = [&](bool on, QString idType, bool userKey, std::optional<QByteArray> pk, QString app) {
        return makeNearbyIdentitySnapshot(on, idType, userKey, sk, app, QStringLiteral("safe"), pk);
    };
    struct Case {
        const char* name;
        std::optional<NearbyIdentitySnapshot> s;
        bool present;
    };
    const Case cases[] = {
        {"paired", snap(true, "app", true, k.phonePk, "app"), true},
        {"Nearby mode off", snap(false, "app", true, k.phonePk, "app"), false},
        {"unpaired", snap(true, "tmp", true, k.phonePk, "app"), false},
        {"not the user key", snap(true, "app", false, k.phonePk, "app"), false},
        {"31-byte Safe key", snap(true, "app", true, k.phonePk.left(31), "app"), false},
        {"no Safe key", snap(true, "app", true, std::nullopt, "app"), false},
        {"empty app id", snap(true, "app", true, k.phonePk, ""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The identity and session functions both take the optional snapshot itself. An empty one
        // must pass through as no identity and a null session, so callers need no check of their
        // own in between.
        EXPECT_EQ(c.s.has_value(), c.present);
        EXPECT_EQ(nearbyBleIdentity(c.s).has_value(), c.present);
        EXPECT_EQ(makeNearbyApSession(c.s, std::make_shared<NearbyGeneration>(), 0) != nullptr, c.present);
    }
    // The helper above always supplies a secret key, so the case without one needs a direct call.
    EXPECT_FALSE(makeNearbyIdentitySnapshot(true, "app", true, std::nullopt, QStringLiteral("a"), QStringLiteral("s"), k.phonePk));

    const auto s = snap(true, "app", true, k.phonePk, "app");
    const auto identity = nearbyBleIdentity(s);
    ASSERT_TRUE(identity);
    // Recomputes the identifiers from the public key, the secret key and the two ids, which ties
    // the snapshot path to the functions tested separately above.
    EXPECT_EQ(identity->identifiers, nearbyBleIdentifiers(nearbyPairKey(k.phonePk, k.macSk), "app", "safe"));
    EXPECT_EQ(nearbyBleIdentity(s)->identifiers, identity->identifiers);

    // Over-long ids pass the gate but not session creation.
    EXPECT_FALSE(makeNearbyApSession(snap(true, "app", true, k.phonePk, QString(65, 'a')),
                                     std::make_shared<NearbyGeneration>(), 0));

    auto gen = std::make_shared<NearbyGeneration>();
    // A value other than the default shows that the session records the counter's value at
    // creation. The counter is shared through the pointer and can move on later.
    gen->current = 7;
    const auto a = makeNearbyApSession(s, gen, 1234), b = makeNearbyApSession(s, gen, 1234);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->role(), NearbyRole::ap);
    EXPECT_EQ(a->state(), NearbySessionState::awaitSalt);
    EXPECT_EQ(a->generationAtCreation(), 7u);
    EXPECT_EQ(a->openedAtMs(), 1234u);
    // The pairing key depends only on the long-term keys, so two sessions from one snapshot share
    // it. What sets them apart is the salt each one sends first.
    EXPECT_TRUE(a->pairKey().equals(b->pairKey()));
    EXPECT_TRUE(a->pairKey().equals(nearbyPairKey(k.phonePk, k.macSk)));
    const auto saltA = a->takeOutgoing(1234), saltB = b->takeOutgoing(1234);
    // A new session has one message waiting, its 32-byte salt. The size check has to come first
    // because the next line indexes into the list.
    ASSERT_EQ(saltA.size(), 1);
    EXPECT_EQ(saltA[0].size(), 32);
    EXPECT_NE(saltA, saltB);  // fresh ephemeral values per session
}

}  // namespace
