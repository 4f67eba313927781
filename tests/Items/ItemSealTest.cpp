// An item's body is packed and sealed with its file key before it goes to the server (a saved
// password, an imported one, a note): the packed bytes hold its secrets in the clear and are
// overwritten once sealed, and the seal still opens to them.

#include "Core/FileKeyMgr.h"
#include "Items/ItemVMCore.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/SecureBytes.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sodium.h>

namespace {

TEST(ItemSeal, ThePackedBodyIsOverwrittenOnceSealed)
{
    const PlainMap body{{QStringLiteral("username"), QStringLiteral("olive@example.org")},
                        {QStringLiteral("password"), QStringLiteral("correct horse battery")},
                        {QStringLiteral("note"), QStringLiteral("PIN 1234, Δ")}};
    const qsizetype packedSize = Tervin::pack(body)->size();
    QList<qsizetype> zeroed;
    SecureBytes::setWipeObserver([&](const unsigned char* data, size_t size) {
        if (sodium_is_zero(data, size)) zeroed << qsizetype(size);
    });
    const auto unobserve = qScopeGuard([] { SecureBytes::setWipeObserver({}); });
    QByteArray key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), size_t(key.size()));

    const std::optional<QByteArray> sealed = itemcore::sealedWithFileKey(body, key);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(zeroed.contains(packedSize)) << "the packed body was released as it was";
    const std::optional<QByteArray> opened = FileKeyMgr::shared().decryptData(*sealed, key, QByteArray(24, '\0'));
    ASSERT_TRUE(opened);
    EXPECT_EQ(Tervin::unpackMap(*opened), body);
}

}  // namespace
