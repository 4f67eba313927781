// Server bytes from outside: the opening of sealed messages (pushes), and the judgement of a
// reply map (error codes, try-later texts, Bluetooth replies). Fixed keys, so that the corpus
// holds messages that verify and open, and mutations reach every later step.

#include "FuzzQtApp.h"
#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Net/KPS.h"
#include "Net/NetServices.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sodium.h>

#include <cstdint>
#include <memory>

namespace {

// Thirty-two bytes is the length of both an X25519 secret key and an Ed25519 seed, so one repeated
// byte can serve as either.
QByteArray fill(char c)
{
    return QByteArray(32, c);
}

// Derives the X25519 public key of `sk`. libsodium reads 32 bytes from the pointer without knowing
// the array's size, so `sk` must hold at least that many.
QByteArray boxPublic(const QByteArray& sk)
{
    QByteArray pk(32, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<const unsigned char*>(sk.constData()));
    return pk;
}

// The device side: a fixed encryption key pair; seals are checked for real.
class FixedKeys final : public NetDeviceKeys {
public:
    QString idType() const override { return QStringLiteral("app"); }
    std::optional<QString> numericId() const override { return QStringLiteral("7"); }
    std::optional<QByteArray> signPk() const override { return fill('\x44'); }
    // Must be derived from the same fill byte as encSk(), or messages sealed to this public key
    // would not open.
    std::optional<QByteArray> encPk() const override { return boxPublic(fill('\x33')); }
    std::optional<QByteArray> encSk() const override { return fill('\x33'); }
    std::optional<QByteArray> sealKps(const QString&, const QString&, const PlainMap&,
                                      const std::optional<PlainArray>&) override
    {
        return std::nullopt;
    }
    // A seal is a signed message in libsodium's combined form: 64 bytes of Ed25519 signature
    // followed by the 32-byte SHA-256 of `message`, hence 96 bytes.
    bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& pk) override
    {
        // The lengths are checked first because crypto_sign_open takes the key as a bare pointer
        // and is told to read 96 bytes of seal.
        if (seal.size() != 96 || pk.size() != 32) return false;
        unsigned char digest[96];
        unsigned long long len = 0;
        if (crypto_sign_open(digest, &len, reinterpret_cast<const unsigned char*>(seal.constData()), 96,
                             reinterpret_cast<const unsigned char*>(pk.constData()))
            != 0)
            return false;
        unsigned char expected[32];
        crypto_hash_sha256(expected, reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()));
        // Opening strips the signature, so 96 - 64 = 32 bytes remain to compare with the freshly
        // computed hash.
        return len == 32 && sodium_memcmp(digest, expected, 32) == 0;
    }
    void setTmpConnId(const QString&) override {}
    bool clearTmpIdIfMatches(const QString&) override { return false; }
    std::optional<QByteArray> encNameWithAK(const QString&) override { return std::nullopt; }
    bool hasAccountKey() const override { return false; }
};

void setUp()
{
    // The initialiser of a static local runs once per process, so later inputs reuse this state.
    // `keys` is static as well because its address is handed out and must outlive this lambda.
    static bool done = [] {
        mvfuzz::setUpQtAppWithDefaults();
        static FixedKeys keys;
        NetServices::setDeviceKeys(&keys);
        // Only the public half is used below, but the call writes the 64-byte secret key too and
        // needs room for it.
        QByteArray signPk(32, '\0'), signSk(64, '\0');
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(signPk.data()),
                                 reinterpret_cast<unsigned char*>(signSk.data()),
                                 reinterpret_cast<const unsigned char*>(fill('\x22').constData()));
        // The fill bytes here and in FixedKeys are tied to the corpus: changing one stops stored
        // messages from verifying or opening. The loopback host keeps any connection attempt on
        // this machine.
        const ServerEndpoint e{QStringLiteral("http://127.0.0.1:9/v3"), QStringLiteral("ws://127.0.0.1:9/v3/ws"),
                               QString::fromLatin1(signPk.toBase64()),
                               QString::fromLatin1(boxPublic(fill('\x11')).toBase64())};
        // Both environments get the same endpoint, so the keys match whichever is selected.
        ServerConfig::setOverride(ServerConfig::Env::prod, e);
        ServerConfig::setOverride(ServerConfig::Env::dev, e);
        return true;
    }();
    (void)done;
}

}  // namespace

// The same bytes are tried independently as a sealed message, a MsgPack map and UTF-8 text.
// Results are discarded, so only a crash, hang or sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    API& api = API::shared();

    (void)KPS::openReply(bytes, [] { return true; });

    if (auto map = MsgPack::unpack(bytes, true)) {
        for (const bool verified : {false, true})
            (void)api.handleServerError(*map, true, 0, verified, !verified);
        // Either part may be absent: a missing header becomes an empty map, while a missing body
        // is replaced by the whole map, so a flat map still reaches the reply code.
        const PlainMap* header = plainMap(*map, QStringLiteral("header"));
        const PlainMap* body = plainMap(*map, QStringLiteral("body"));
        (void)api.resultFromNearbyReply(header ? *header : PlainMap{}, body ? *body : *map, false);
    }
    (void)KPS::parseTryLater(QString::fromUtf8(bytes));
    mvfuzz::drain();
    return 0;
}
