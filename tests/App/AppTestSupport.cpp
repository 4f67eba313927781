/*
 * Supplies what the shell fixtures share: a support origin set during static initialisation,
 * emptying of the banner queue, a one-time binding of the ticket client, and a Safe's pairing
 * answer encrypted with real libsodium keys. The first three change state of the whole process,
 * while each SafeSide keeps keys of its own.
 */
#include "AppTestSupport.h"

#include "Platform/MsgBannerCenter.h"
#include "Support/SupportConfig.h"
#include "Support/TixAPI.h"

#include <sodium.h>

namespace {
// The shell's tests open Settings > Feedback as a user of a configured installation would: a
// support origin on this machine that nothing answers, set before the shared ticket client is
// first made (it reads the origin once).
const bool supportConfigured = [] {
    SupportConfig::setOverride(QStringLiteral("http://127.0.0.1:9"));
    return true;
}();
}  // namespace

namespace apptest {

void clearBannerQueue()
{
    MsgBannerCenter& center = MsgBannerCenter::shared();
    // Walks a copy, because dismiss takes entries out of the list being read.
    for (const MsgBannerPayload& m : QList<MsgBannerPayload>(center.messages())) center.dismiss(m.id);
}

void bindTicketClient()
{
    static MemorySecretStore store;
    static SecureStorage storage{&store};
    static Keychain keychain{storage};
    static const bool bound = [] {
        // The keychain is shared only while the client is made, then the shared pointer is
        // cleared. A fixture therefore has to call this before installing its own, as
        // ShellTest::SetUp does.
        Keychain::setShared(&keychain);
        TixAPI::shared();
        Keychain::setShared(nullptr);
        return true;
    }();
    (void)bound;
}

SafeSide::SafeSide() : userPk(32, '\0'), userSk(32, '\0'), accountKey(32, '\0')
{
    crypto_box_keypair(reinterpret_cast<unsigned char*>(userPk.data()), reinterpret_cast<unsigned char*>(userSk.data()));
    randombytes_buf(accountKey.data(), 32);
}

PlainMap SafeSide::result(const QByteArray& devicePk, const QString& appId) const
{
    QByteArray nonce(24, '\0');
    randombytes_buf(nonce.data(), 24);
    // 32 bytes of key plus the 16-byte authentication tag make 48.
    QByteArray box(32 + int(crypto_box_MACBYTES), '\0');
    // Seals the account key with the device's public key and the Safe's secret key. devicePk must
    // hold 32 bytes, since libsodium reads that many without knowing the array's size.
    const int rc = crypto_box_easy(reinterpret_cast<unsigned char*>(box.data()),
                    reinterpret_cast<const unsigned char*>(accountKey.constData()), 32,
                    reinterpret_cast<const unsigned char*>(nonce.constData()),
                    reinterpret_cast<const unsigned char*>(devicePk.constData()),
                    reinterpret_cast<const unsigned char*>(userSk.constData()));
    EXPECT_EQ(rc, 0);
    PlainMap access;
    access[QStringLiteral("full_access")] = PlainValue(true);
    access[QStringLiteral("scopes")] = PlainValue(PlainArray{});
    PlainMap m;
    m[QStringLiteral("status")] = PlainValue(QStringLiteral("done"));
    m[QStringLiteral("app_id")] = PlainValue(appId);
    m[QStringLiteral("user_nickname")] = PlainValue(QStringLiteral("Ada"));
    m[QStringLiteral("user_enc_pk")] = PlainValue(userPk);
    m[QStringLiteral("capabilities")] = PlainValue(PlainArray{PlainValue(QStringLiteral("sso")),
                                                              PlainValue(QStringLiteral("app_data")),
                                                              PlainValue(QStringLiteral("ap"))});
    m[QStringLiteral("ap_access")] = PlainValue(access);
    // The nonce goes in front because the device needs it to open the box: 24 + 48 = 72 bytes.
    m[QStringLiteral("account_key_for_ap")] = PlainValue(nonce + box);
    m[QStringLiteral("safe_id")] = PlainValue(qint64(123));
    return m;
}

}  // namespace apptest

#include "moc_AppTestSupport.cpp"
