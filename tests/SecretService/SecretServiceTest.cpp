// Runs against a real Secret Service: the README's test command runs ctest inside
// scripts/with-keyring.sh (a private D-Bus session with an unlocked, throw-away keyring). When no
// Secret Service answers, every test here fails with a message saying so: a keyring that is
// missing must never look like a passing test.

#include "Platform/SecretStore.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LibsecretStore::isServiceAvailable())
            << "No Secret Service answers on the session bus. Run the tests through scripts/with-keyring.sh "
               "(dbus-run-session with an unlocked gnome-keyring).";
        // A service name of our own per test, so that nothing of another run is touched.
        service = QStringLiteral("app.mirvanta.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override
    {
        if (!service.isEmpty())
            store.removeAll(service, group);
    }
    SecretAttributes item(const QString& account) const { return {service, account, group}; }

    LibsecretStore store;
    QString service;
    const QString group = QStringLiteral("TESTGROUP.app.mirvanta");
};

}  // namespace

TEST_F(SecretServiceTest, BinarySecretRoundTripAndNotFound)
{
    QByteArray secret;
    for (int i = 0; i < 256; ++i)
        secret.append(char(i));  // every byte value, NULs included
    EXPECT_EQ(store.read(item(QStringLiteral("app.mirvanta.secrets.v1"))).status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.update(item(QStringLiteral("app.mirvanta.secrets.v1")), secret), SecretStatus::itemNotFound);

    ASSERT_EQ(store.add(item(QStringLiteral("app.mirvanta.secrets.v1")), secret), SecretStatus::success);
    SecretReadResult r = store.read(item(QStringLiteral("app.mirvanta.secrets.v1")));
    ASSERT_EQ(r.status, SecretStatus::success);
    EXPECT_EQ(r.data, secret);

    ASSERT_EQ(store.update(item(QStringLiteral("app.mirvanta.secrets.v1")), QByteArray("second")), SecretStatus::success);
    EXPECT_EQ(store.read(item(QStringLiteral("app.mirvanta.secrets.v1"))).data, QByteArray("second"));
    // Updating replaced the one item instead of adding another.
    EXPECT_EQ(store.list(service, group).accounts, QStringList{QStringLiteral("app.mirvanta.secrets.v1")});
}

TEST_F(SecretServiceTest, ItemsAreKeptApartByAllThreeAttributes)
{
    ASSERT_EQ(store.add(item(QStringLiteral("a")), "A"), SecretStatus::success);
    ASSERT_EQ(store.add(item(QStringLiteral("b")), "B"), SecretStatus::success);
    ASSERT_EQ(store.add({service, QStringLiteral("a"), QStringLiteral("other.group")}, "other"), SecretStatus::success);

    EXPECT_EQ(store.read(item(QStringLiteral("a"))).data, QByteArray("A"));
    QStringList accounts = store.list(service, group).accounts;
    accounts.sort();
    EXPECT_EQ(accounts, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    EXPECT_EQ(store.remove(item(QStringLiteral("a"))), SecretStatus::success);
    EXPECT_EQ(store.remove(item(QStringLiteral("a"))), SecretStatus::itemNotFound);
    EXPECT_EQ(store.read(item(QStringLiteral("b"))).data, QByteArray("B"));

    // Deleting by service and group leaves the other group alone.
    EXPECT_EQ(store.removeAll(service, group), SecretStatus::success);
    EXPECT_EQ(store.list(service, group).status, SecretStatus::itemNotFound);
    EXPECT_EQ(store.removeAll(service, group), SecretStatus::itemNotFound);
    EXPECT_EQ(store.read({service, QStringLiteral("a"), QStringLiteral("other.group")}).data, QByteArray("other"));
    EXPECT_EQ(store.removeAll(service, QStringLiteral("other.group")), SecretStatus::success);
}

namespace {

// Counts the reads that go through the store's own read().
class ReadCountingStore : public LibsecretStore {
public:
    SecretReadResult read(const SecretAttributes& item) override
    {
        ++reads;
        return LibsecretStore::read(item);
    }
    int reads = 0;
};

}  // namespace

TEST_F(SecretServiceTest, UpdateNeverReadsTheStoredSecret)
{
    // The stored secret holds the device keys: finding out whether the item exists must not
    // copy it into memory.
    ReadCountingStore counting;
    const SecretAttributes blob = item(QStringLiteral("app.mirvanta.secrets.v1"));
    EXPECT_EQ(counting.update(blob, QByteArray("x")), SecretStatus::itemNotFound);
    ASSERT_EQ(counting.add(blob, QByteArray("first")), SecretStatus::success);
    EXPECT_EQ(counting.update(blob, QByteArray("second")), SecretStatus::success);
    EXPECT_EQ(counting.reads, 0);
    EXPECT_EQ(store.read(blob).data, QByteArray("second"));
}
