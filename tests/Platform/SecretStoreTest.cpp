/*
 * Checks the in-memory secret store's status codes and its separation by service and group, then
 * the wiping and comparing of SecureBytes. The wipe test installs an observer that counts wipes
 * and looks at the bytes it is handed, and takes it out again before reading the totals.
 */
#include "Platform/SecretStore.h"
#include "Platform/SecureBytes.h"

#include <sodium.h>

#include <gtest/gtest.h>

using Op = MemorySecretStore::Op;

TEST(MemorySecretStore, TellsNotFoundApartFromFailure)
{
    MemorySecretStore s;
    const SecretAttributes a{QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("grp")};
    EXPECT_EQ(s.read(a).status, SecretStatus::itemNotFound);
    EXPECT_EQ(s.update(a, "x"), SecretStatus::itemNotFound);
    EXPECT_EQ(s.remove(a), SecretStatus::itemNotFound);
    EXPECT_EQ(s.list(a.service, a.accessGroup).status, SecretStatus::itemNotFound);

    // The explicit length keeps the leading zero byte; read as a C string the value would be
    // empty.
    EXPECT_EQ(s.add(a, QByteArray("\0\xff", 2)), SecretStatus::success);
    EXPECT_EQ(s.read(a).data, QByteArray("\0\xff", 2));
    // Items of another service or group are not listed or removed.
    s.put({QStringLiteral("svc"), QStringLiteral("acct"), QStringLiteral("other")}, "y");
    EXPECT_EQ(s.list(a.service, a.accessGroup).accounts, QStringList{QStringLiteral("acct")});
    EXPECT_EQ(s.removeAll(a.service, a.accessGroup), SecretStatus::success);
    // What remains is the item put under the group "other".
    EXPECT_EQ(s.itemCount(), 1);

    s.failOn(Op::read, SecretStatus::notAvailable);
    EXPECT_EQ(s.read(a).status, SecretStatus::notAvailable);
}

TEST(SecureBytes, ZeroesBytesWhenTheyLeave)
{
    int wipes = 0;
    bool allZero = true;
    SecureBytes::setWipeObserver([&](const unsigned char* d, size_t n) {
        ++wipes;
        allZero = allZero && sodium_is_zero(d, n);
    });
    {
        SecureBytes a(QByteArray(32, 'k'));
        a = SecureBytes(QByteArray(16, 'n'));  // the replaced 32 bytes
        SecureBytes b = std::move(a);          // moves do not copy the secret
        EXPECT_TRUE(a.isEmpty());
        b.wipe();
        EXPECT_TRUE(b.isEmpty());
        SecureBytes c(QByteArray(8, 'c'));
    }  // c on destruction
    // Removed before the locals it refers to go away, and before the temporaries below could add
    // to the count.
    SecureBytes::setWipeObserver({});
    // One wipe each for the replaced 32 bytes, the 16 bytes in b and the 8 bytes in c. The
    // moved-from a and the already wiped b add none when they are destroyed.
    EXPECT_EQ(wipes, 3);
    EXPECT_TRUE(allZero);

    EXPECT_TRUE(SecureBytes(QByteArray("abc")).equals("abc"));
    EXPECT_FALSE(SecureBytes(QByteArray("abc")).equals("abd"));
    EXPECT_FALSE(SecureBytes(QByteArray("abc")).equals("ab"));
}
