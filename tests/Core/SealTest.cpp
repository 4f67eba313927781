/*
 * Checks the signing and encryption that CryptoMgr applies to outgoing messages, and its verdict
 * on seals made by a server. ServerKeys plays the server: its public halves go into ServerConfig,
 * while its secret halves stay in the test to open boxes and sign replies. An outgoing envelope
 * runs from sealKps to a Python script, whose JSON findings come back as a QJsonObject for the
 * expectations. Replies take the opposite path, from ServerKeys::seal to CryptoMgr::verifySeal.
 * Failure tests also compare banners and log lines, because those are what tell one refusal from
 * another.
 */
#include "KeysFixture.h"

#include "Packages/Tervin/Tervin.h"
#include "Platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

using namespace keystest;

namespace {

// The buffers are at full size before the constructor runs, because libsodium writes straight into
// them: 32 bytes per key, but 64 for the signing secret key.
struct ServerKeys {
    QByteArray boxPk{32, '\0'}, boxSk{32, '\0'}, signPk{32, '\0'}, signSk{64, '\0'};
    ServerKeys()
    {
        crypto_box_keypair(reinterpret_cast<unsigned char*>(boxPk.data()), reinterpret_cast<unsigned char*>(boxSk.data()));
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(signPk.data()),
                            reinterpret_cast<unsigned char*>(signSk.data()));
    }
    ServerEndpoint endpoint() const
    {
        // The signing key comes before the box key here, whereas serverPublicKeys() returns the
        // box key first. Both are base64 text, so a swap would still compile.
        return {QStringLiteral("http://127.0.0.1:1/v3"), QStringLiteral("ws://127.0.0.1:1/v3/ws"),
                QString::fromLatin1(signPk.toBase64()), QString::fromLatin1(boxPk.toBase64())};
    }
    // A seal as the server makes it: signature over SHA-256 of the message, then the digest.
    QByteArray seal(const QByteArray& message) const
    {
        unsigned char digest[32];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()));
        // crypto_sign puts its 64-byte signature in front of the signed bytes, so a 32-byte digest
        // gives 64 + 32 = 96 bytes.
        QByteArray out(96, '\0');
        unsigned long long len = 0;
        crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len, digest, 32,
                    reinterpret_cast<const unsigned char*>(signSk.constData()));
        return out;
    }
};

// Opens an envelope the way the server does, with an independent codec: checks the seal over the
// sorted packing of "kps" (and that it fails without "raw"), opens the box with the server's
// secret key and prints what it found as JSON.
const char* serverScript = R"PY(
import sys, json, hashlib, msgpack
import nacl.public as pub, nacl.signing as sg, nacl.exceptions as ex
server_sk, dev_enc_pk, dev_sign_pk = [bytes.fromhex(a) for a in sys.argv[1:4]]
env = msgpack.unpackb(sys.stdin.buffer.read(), raw=False)
assert sorted(env) == ['kps', 'seal'], env.keys()
kps, seal = env['kps'], env['seal']
assert isinstance(seal, bytes) and len(seal) == 96
def srt(v):
    if isinstance(v, dict): return {k: srt(v[k]) for k in sorted(v)}
    if isinstance(v, list): return [srt(x) for x in v]
    return v
def digest_of(m): return hashlib.sha256(msgpack.packb(srt(m), use_bin_type=True)).digest()
embedded = sg.VerifyKey(dev_sign_pk).verify(seal)
out = {'seal_ok': embedded == digest_of(kps)}
if 'raw' in kps:
    out['ok_without_raw'] = embedded == digest_of({k: v for k, v in kps.items() if k != 'raw'})
    out['raw'] = [r.hex() for r in kps['raw']]
msg = msgpack.unpackb(pub.Box(pub.PrivateKey(server_sk), pub.PublicKey(dev_enc_pk)).decrypt(kps['box'], kps['n']), raw=False)
out.update(id=kps['id'], app_ver=kps['app_ver'], n_len=len(kps['n']), to=msg['header']['to'],
           ts=msg['header']['ts'], ts_is_int=type(msg['header']['ts']) is int, body=msg['body'],
           header_keys=sorted(msg['header']), kps_keys=sorted(kps))
print(json.dumps(out))
)PY";

// The fixture object is rebuilt for every test, so key pairs are never shared between tests.
// Having separate prod and dev pairs makes a mix-up of the two show as a failed verification.
class SealTest : public KeysTest {
protected:
    void SetUp() override
    {
        KeysTest::SetUp();
        ServerConfig::setOverride(ServerConfig::Env::prod, prod.endpoint());
        ServerConfig::setOverride(ServerConfig::Env::dev, dev.endpoint());
    }
    // The three hex arguments must keep the order in which the script unpacks sys.argv: server box
    // secret, device encryption key, device signing key. Only the prod secret is passed, so an
    // envelope encrypted for dev would not open. Output that isn't a JSON object yields an empty
    // QJsonObject, in which "seal_ok" reads as false.
    QJsonObject openWithPython(CryptoMgr& m, const QByteArray& envelope)
    {
        const QByteArray out = mvtest::runPython(QString::fromUtf8(serverScript), envelope,
                                                 {QString::fromLatin1(prod.boxSk.toHex()),
                                                  QString::fromLatin1(m.encPk().toHex()),
                                                  QString::fromLatin1(m.signPk().toHex())});
        return QJsonDocument::fromJson(out).object();
    }
    ServerKeys prod, dev;
};

}  // namespace

TEST_F(SealTest, TheServerOpensAndVerifiesOurEnvelope)
{
    CryptoMgr& m = makeMgr();
    // 1'700'000'123'999 ms is 1'700'000'123.999 s, so truncation gives ...123 while rounding would
    // give ...124.
    clock->setWallClockMs(1'700'000'123'999);  // ts is whole seconds, truncated
    const PlainMap body{{QStringLiteral("item_id"), PlainValue(QStringLiteral("n-1"))},
                        {QStringLiteral("raw_idx"), PlainValue(0)}};
    const PlainArray raw{PlainValue(QByteArray("\x01\x02\x03", 3))};
    const auto envelope = m.sealKps(QStringLiteral("tmp.42"), QStringLiteral("file_update"), body, raw);
    ASSERT_TRUE(envelope);
    const QJsonObject o = openWithPython(m, *envelope);
    EXPECT_TRUE(o[QStringLiteral("seal_ok")].toBool());
    // The script hashes "kps" again with "raw" left out. That digest must differ from the signed
    // one, otherwise raw items could be changed without breaking the seal.
    EXPECT_FALSE(o[QStringLiteral("ok_without_raw")].toBool());  // "raw" is covered by the seal
    EXPECT_EQ(o[QStringLiteral("raw")].toArray().first().toString(), QStringLiteral("010203"));
    EXPECT_EQ(o[QStringLiteral("id")].toString(), QStringLiteral("tmp.42"));
    EXPECT_EQ(o[QStringLiteral("app_ver")].toString(), QStringLiteral("9.8.7"));
    // A crypto_box nonce is 24 bytes long.
    EXPECT_EQ(o[QStringLiteral("n_len")].toInt(), 24);
    EXPECT_EQ(o[QStringLiteral("to")].toString(), QStringLiteral("file_update"));
    EXPECT_EQ(o[QStringLiteral("ts")].toInteger(), 1'700'000'123);
    EXPECT_TRUE(o[QStringLiteral("ts_is_int")].toBool());
    EXPECT_EQ(o[QStringLiteral("body")].toObject()[QStringLiteral("item_id")].toString(), QStringLiteral("n-1"));
    // The two header keys are "to" and "ts".
    EXPECT_EQ(o[QStringLiteral("header_keys")].toArray().size(), 2);
    // The five keys are "app_ver", "box", "id", "n" and "raw". A new field in "kps" has to be
    // counted here and in the ping check below, which expects one fewer.
    EXPECT_EQ(o[QStringLiteral("kps_keys")].toArray().size(), 5);
    EXPECT_TRUE(banners.isEmpty());

    // Without raw items there is no "raw" key, and an empty body is an empty map.
    const auto ping = m.sealKps(QStringLiteral("tmp.42"), QStringLiteral("ping"), {});
    ASSERT_TRUE(ping);
    const QJsonObject p = openWithPython(m, *ping);
    EXPECT_TRUE(p[QStringLiteral("seal_ok")].toBool());
    EXPECT_EQ(p[QStringLiteral("kps_keys")].toArray().size(), 4);
    EXPECT_TRUE(p[QStringLiteral("body")].toObject().isEmpty());
}

// Both calls use the same id, target, body and keys. A new nonce changes the box, both are part of
// the signed "kps", and so the digest and the seal change too.
TEST_F(SealTest, EveryEnvelopeHasAFreshNonce)
{
    CryptoMgr& m = makeMgr();
    auto a = Tervin::unpackMap(*m.sealKps(QStringLiteral("tmp.1"), QStringLiteral("ping"), {}));
    auto b = Tervin::unpackMap(*m.sealKps(QStringLiteral("tmp.1"), QStringLiteral("ping"), {}));
    ASSERT_TRUE(a && b);
    const PlainMap& ka = *plainMap(*a, QStringLiteral("kps"));
    const PlainMap& kb = *plainMap(*b, QStringLiteral("kps"));
    EXPECT_NE(plainBytes(ka, QStringLiteral("n")), plainBytes(kb, QStringLiteral("n")));
    EXPECT_NE(plainBytes(ka, QStringLiteral("box")), plainBytes(kb, QStringLiteral("box")));
    EXPECT_NE(plainBytes(*a, QStringLiteral("seal")), plainBytes(*b, QStringLiteral("seal")));

    // The seal's last 32 bytes are SHA-256 of the sorted packing of "kps", and it verifies.
    const QByteArray seal = *plainBytes(*a, QStringLiteral("seal"));
    // Signer and verifier must pack "kps" to identical bytes, hence the sorted keys. The Python
    // script sorts its maps in the same way before hashing.
    const QByteArray sorted = *Tervin::packSorted(ka);
    unsigned char digest[32];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(sorted.constData()), quint64(sorted.size()));
    EXPECT_EQ(seal.right(32), QByteArray(reinterpret_cast<const char*>(digest), 32));
    EXPECT_TRUE(CryptoMgr::verifySeal(seal, sorted, m.signPk()));
}

TEST_F(SealTest, SealingFailuresShowTheirMessageAndSendNothing)
{
    struct Case {
        const char* what;
        // An empty QString still counts as a value and replaces the configured key, which is how
        // the first case removes it. Text that isn't base64 is reported as a missing key too,
        // while well-formed base64 of 31 bytes is reported as an encryption error.
        std::optional<QString> serverEncPk;  // nullopt: keep the configured one
        bool lockStorage;
        const char* banner;
    } cases[] = {
        {"no server key configured", QString(), false, "sealKps: Missing server enc pk."},
        {"server key not base64", QStringLiteral("@@@@"), false, "sealKps: Missing server enc pk."},
        {"server key of 31 bytes", QString::fromLatin1(QByteArray(31, 'k').toBase64()), false, "Encrypt error."},
        {"storage locked", std::nullopt, true, "sealKps: Missing local enc sk."},
    };
    for (const auto& c : cases) {
        // Starting again from the prod endpoint keeps one case's bad key out of the next, which
        // matters for the last case because it needs a good one.
        ServerEndpoint e = prod.endpoint();
        if (c.serverEncPk)
            e.encPk = *c.serverEncPk;
        ServerConfig::setOverride(ServerConfig::Env::prod, e);
        CryptoMgr& m = makeMgr();
        if (c.lockStorage)
            m.lockSecureStorage(QStringLiteral("test"));
        // Clearing after the manager is built and locked leaves only what sealKps itself shows, so
        // the list comparison below demands exactly one banner.
        banners.clear();
        mvtest::LogCapture cap;
        EXPECT_FALSE(m.sealKps(QStringLiteral("tmp.1"), QStringLiteral("ping"), {})) << c.what;
        EXPECT_EQ(banners, QStringList{QString::fromUtf8(c.banner)}) << c.what;
        EXPECT_TRUE(logged(cap, QStringLiteral("[UI] ") + QString::fromUtf8(c.banner))) << c.what;
    }
}

// The input is a digest that gets signed as it stands, so it comes back unchanged as the last 32
// of the 96 bytes.
TEST_F(SealTest, SignMessageTakesExactly32Bytes)
{
    CryptoMgr& m = makeMgr();
    mvtest::LogCapture cap;
    EXPECT_FALSE(m.signMessage(QByteArray(31, 'd')));
    EXPECT_FALSE(m.signMessage(QByteArray(33, 'd')));
    // A wrong length is refused without a log line, unlike the missing key at the end of this
    // test.
    EXPECT_TRUE(cap.records().isEmpty());
    const auto sig = m.signMessage(QByteArray(32, 'd'));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->size(), 96);
    EXPECT_EQ(sig->right(32), QByteArray(32, 'd'));

    // The 32-byte input below was accepted a moment ago, so the refusal can only come from the
    // wiped signing key.
    m.wipeMemory();
    EXPECT_FALSE(m.signMessage(QByteArray(32, 'd')));
    EXPECT_TRUE(logged(cap, QStringLiteral("[CryptoMgr] 簽章金鑰未初始化")));
}

TEST_F(SealTest, VerifySealCases)
{
    // verifySeal takes the whole message and not its digest. In the "other message" case the
    // signature still fits the digest inside the seal, and only comparing that digest with the
    // hash of "packed kpt" exposes the mismatch.
    const QByteArray message("packed kps");
    const QByteArray good = prod.seal(message);
    QByteArray flipped = good;
    // Byte 3 lies within the 64-byte signature, so the embedded digest stays correct and the
    // signature check alone must fail.
    flipped[3] = char(flipped[3] ^ 1);
    struct Case {
        const char* what;
        QByteArray seal;
        QByteArray message;
        QByteArray key;
        bool expected;
        // Wrong lengths are logged with the length found, while a seal that merely doesn't match
        // returns false silently, marked here by nullptr.
        const char* line;
    } cases[] = {
        {"good", good, message, prod.signPk, true, nullptr},
        {"other message", good, QByteArray("packed kpt"), prod.signPk, false, nullptr},
        {"other key", good, message, dev.signPk, false, nullptr},
        {"damaged signature", flipped, message, prod.signPk, false, nullptr},
        {"95-byte seal", good.left(95), message, prod.signPk, false, "[verifySeal] sig 長度無效：95"},
        {"31-byte key", good, message, prod.signPk.left(31), false, "[verifySeal] pk 長度無效：31"},
    };
    for (const auto& c : cases) {
        mvtest::LogCapture cap;
        EXPECT_EQ(CryptoMgr::verifySeal(c.seal, c.message, c.key), c.expected) << c.what;
        if (c.line) {
            EXPECT_TRUE(logged(cap, QString::fromUtf8(c.line))) << c.what;
        } else {
            EXPECT_TRUE(cap.records().isEmpty()) << c.what;
        }
    }
}

TEST_F(SealTest, ServerKeysFollowTheServerChoice)
{
    const QByteArray message("reply kps");
    const QByteArray devSeal = dev.seal(message);
    // The lambda asks for the keys on every call, so it picks up a changed flag. A value fetched
    // once would still hold the dev key after the switch to prod.
    auto signKey = [] { return QByteArray::fromBase64(serverPublicKeys().second.toLatin1()); };

    UserDefaults::shared().set(ServerConfig::useDevServerKey, true);
    EXPECT_EQ(serverPublicKeys().first, QString::fromLatin1(dev.boxPk.toBase64()));
    EXPECT_TRUE(CryptoMgr::verifySeal(devSeal, message, signKey()));

    UserDefaults::shared().set(ServerConfig::useDevServerKey, false);
    EXPECT_EQ(serverPublicKeys().first, QString::fromLatin1(prod.boxPk.toBase64()));
    // The seal and message are the ones accepted above; only the flag has changed, so the key must
    // now be prod's.
    EXPECT_FALSE(CryptoMgr::verifySeal(devSeal, message, signKey()));
}
