/*
 * Exercises a store of named secrets that keeps its whole map in one blob item, using an in-memory
 * secret store whose calls are counted and can be made to fail. The first use loads the blob and
 * merges values left by older layouts; later reads come from memory, and a commit writes the full
 * map and reads it back. A failure along the way leaves the storage in a failed state that repeats
 * its error until reset() succeeds. A new SecureStorage on the same store stands for the next
 * launch. Many tests build their own store and storage, since a failed state would otherwise carry
 * over.
 */
#include "KeysFixture.h"

#include "Platform/Bplist.h"
#include "Platform/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>

#include <thread>

using namespace keystest;
using Kind = SecureStorageErr::Kind;
using Op = MemorySecretStore::Op;

namespace {

class SecureStorageTest : public KeysTest {};

const QString safeId = QStringLiteral("mv.safe_id");
const QString appName = QStringLiteral("mv.app_name");

QString legacyKey(const QString& name)
{
    return SecureStorage::LegacyDefaultsStore::prefix + name;
}

// Old layouts kept one item per name, with the name behind a fixed account prefix. The migration
// goes by that prefix to tell its own items from others of the same service.
SecretAttributes legacyItem(const QString& name)
{
    return SecureStorage::baseQuery(QStringLiteral("app.mirvanta.") + name);
}

}  // namespace

TEST_F(SecureStorageTest, FirstLaunchPreparesAnEmptyMapWithoutWriting)
{
    // No prepare() call is needed first, because read() loads the storage itself. A missing name
    // is a successful result without a value, not an error.
    const StorageReadResult r = storage.read(safeId);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r.value);
    EXPECT_EQ(store.writeCalls(), 0);
    EXPECT_EQ(storage.stateKind(), SecureStorage::StateKind::ready);

    // Reads after that are answered from memory.
    store.resetCounts();
    EXPECT_TRUE(storage.read(appName).ok());
    // The total covers reads as well as writes, so even a name never seen before is answered
    // without asking the store.
    EXPECT_EQ(store.totalCalls(), 0);
}

TEST_F(SecureStorageTest, CommitWritesOneBlobAndReadsItBack)
{
    ASSERT_TRUE(storage.commit({{safeId, "S1"}, {appName, "Mac"}}, {}).ok());
    // Two entries still cost one update and one add, because both go into the same item. Writing
    // them separately would take four calls.
    EXPECT_EQ(store.calls(Op::update) + store.calls(Op::add), 2);  // update (not found), then add
    EXPECT_EQ(storedEntries(), (SecureEntries{{safeId, "S1"}, {appName, "Mac"}}));
    EXPECT_EQ(storage.read(safeId).value, QByteArray("S1"));

    // A new process loads the same map.
    SecureStorage again(&store);
    // This object has no memory of the commit above, so the value must have come from the store.
    EXPECT_EQ(again.read(appName).value, QByteArray("Mac"));
}

TEST_F(SecureStorageTest, CommitsThatChangeNothingMakeNoStoreCall)
{
    ASSERT_TRUE(storage.commit({{safeId, "S1"}}, {}).ok());
    // The counts start after the first commit, so the zeros below cover only commits that leave
    // the map as it was. The comparison is made in memory, without so much as a read.
    store.resetCounts();
    struct Case {
        const char* what;
        SecureEntries upserts;
        QSet<QString> removals;
    } cases[] = {
        {"remove absent names", {}, {QStringLiteral("mv.nickname"), QStringLiteral("mv.unlock_key")}},
        {"set equal bytes", {{safeId, "S1"}}, {}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(storage.commit(c.upserts, c.removals).ok()) << c.what;
        EXPECT_EQ(store.totalCalls(), 0) << c.what;
    }
}

TEST_F(SecureStorageTest, UpsertWinsOverRemovalOfTheSameName)
{
    ASSERT_TRUE(storage.commit({{appName, "old"}}, {}).ok());
    // The name is in both sets, and the new bytes must survive whichever set the code handles
    // first.
    ASSERT_TRUE(storage.commit({{appName, "new"}}, {appName}).ok());
    EXPECT_EQ(storedEntries().at(appName), QByteArray("new"));
}

TEST_F(SecureStorageTest, RemovingTheLastEntryDeletesTheItem)
{
    ASSERT_TRUE(storage.commit({{safeId, "S1"}}, {}).ok());
    ASSERT_TRUE(storage.commit({}, {safeId}).ok());
    // An empty map is not stored as an empty blob; the item itself disappears, which brings the
    // store back to its first-launch condition.
    EXPECT_FALSE(store.peek(blobItem()));
    EXPECT_EQ(store.calls(Op::remove), 1);
    EXPECT_FALSE(storage.read(safeId).value);
}

TEST_F(SecureStorageTest, UnusableStoredItemsFailPreparation)
{
    struct Case {
        const char* what;
        QByteArray item;
    } cases[] = {
        {"not a property list", QByteArray("plain secret bytes")},
        {"version 2", *Bplist::write(BplistDict{{QStringLiteral("version"), qint64(2)},
                                                {QStringLiteral("entries"), BplistDict{}}})},
        {"no version", *Bplist::write(BplistDict{{QStringLiteral("entries"), BplistDict{}}})},
        {"entry that is text", *Bplist::write(BplistDict{{QStringLiteral("version"), qint64(1)},
                                                         {QStringLiteral("entries"),
                                                          BplistDict{{safeId, BplistValue("S1")}}}})},
    };
    for (const auto& c : cases) {
        // Each case needs its own store and storage, because the first failure would answer for
        // the others.
        MemorySecretStore s;
        s.put(blobItem(), c.item);
        SecureStorage st(&s);
        const StorageReadResult r = st.read(safeId);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(*r.error, SecureStorageErr(Kind::invalidBlob)) << c.what;
        EXPECT_EQ(st.stateKind(), SecureStorage::StateKind::failed) << c.what;
        // A blob that can't be understood must stay as it is. Treating it as empty and writing
        // over it would destroy secrets that another version might still read.
        EXPECT_EQ(s.writeCalls(), 0) << c.what;
    }
}

TEST_F(SecureStorageTest, ExtraRootKeysAreIgnored)
{
    // Unknown root keys are tolerated, while an unknown version number is refused, so an
    // incompatible layout has to announce itself through the version.
    store.put(blobItem(), *Bplist::write(BplistDict{{QStringLiteral("version"), qint64(1)},
                                                    {QStringLiteral("comment"), BplistValue("x")},
                                                    {QStringLiteral("entries"),
                                                     BplistDict{{safeId, BplistValue(QByteArray("S"))}}}}));
    EXPECT_EQ(storage.read(safeId).value, QByteArray("S"));
}

TEST_F(SecureStorageTest, FailedStaysFailedWithoutStoreCallsUntilReset)
{
    ASSERT_TRUE(storage.commit({{safeId, "S1"}}, {}).ok());
    // The item already exists, so update is the write that runs, and add is never tried after this
    // status.
    store.failOn(Op::update, -34);
    const StorageResult failed = storage.commit({{safeId, "S2"}}, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(*failed.error, SecureStorageErr::keychainWrite(-34));
    EXPECT_EQ(failed.error->description(), QStringLiteral("Keychain 寫入失敗（OSStatus -34）"));

    // The store works again from here on. The three calls below must still return the old error,
    // with no store call, because only the state inside the storage decides.
    store.failOn(Op::update, 0);
    store.resetCounts();
    EXPECT_EQ(storage.read(safeId).error, failed.error);
    EXPECT_EQ(storage.commit({{appName, "A"}}, {}).error, failed.error);
    EXPECT_EQ(storage.prepare().error, failed.error);
    EXPECT_EQ(store.totalCalls(), 0);

    // Recovery costs the stored data: S1 is gone afterwards, and the next commit starts from an
    // empty map.
    ASSERT_TRUE(storage.reset().ok());
    EXPECT_EQ(storage.stateKind(), SecureStorage::StateKind::ready);
    EXPECT_FALSE(storage.read(safeId).value);
    EXPECT_TRUE(storage.commit({{appName, "A"}}, {}).ok());
    EXPECT_EQ(storedEntries(), (SecureEntries{{appName, "A"}}));
}

TEST_F(SecureStorageTest, WriteFailuresMapToTheirErrors)
{
    struct Case {
        const char* what;
        Op op;
        qint32 status;
        // The starting entries decide which operation is reached. With none, update reports "not
        // found" and add follows; with a single entry, removing it empties the map and leads to a
        // delete.
        SecureEntries start;
        SecureEntries upserts;
        QSet<QString> removals;
        SecureStorageErr expected;
    } cases[] = {
        {"update refused", Op::update, -25308, {}, {{safeId, "S"}}, {}, SecureStorageErr::keychainWrite(-25308)},
        {"add refused", Op::add, -61, {}, {{safeId, "S"}}, {}, SecureStorageErr::keychainWrite(-61)},
        {"read-back fails", Op::read, -25291, {}, {{safeId, "S"}}, {}, SecureStorageErr::keychainRead(-25291)},
        {"delete refused", Op::remove, -25244, {{safeId, "S"}}, {}, {safeId}, SecureStorageErr::keychainDelete(-25244)},
    };
    for (const auto& c : cases) {
        MemorySecretStore s;
        SecureStorage st(&s);
        ASSERT_TRUE(st.commit(c.start, {}).ok()) << c.what;
        // The failure is set only after the starting commit, which must succeed, so it is the
        // second commit that meets it. For the read case this means the check after the write
        // fails, although the write itself went through.
        s.failOn(c.op, c.status);
        const StorageResult r = st.commit(c.upserts, c.removals);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(*r.error, c.expected) << c.what;
        EXPECT_EQ(st.stateKind(), SecureStorage::StateKind::failed) << c.what;
    }
}

// A store that accepts writes but keeps returning what it held before.
class StaleStore : public MemorySecretStore {
public:
    qint32 update(const SecretAttributes& item, const QByteArray& secret) override
    {
        // Reporting "not found" for an absent item keeps the caller on its normal route from
        // update to add. Nothing is stored on either step.
        return peek(item) ? SecretStatus::success : SecretStatus::itemNotFound;
    }
    qint32 add(const SecretAttributes&, const QByteArray&) override { return SecretStatus::success; }
    qint32 remove(const SecretAttributes&) override { return SecretStatus::success; }
};

TEST_F(SecureStorageTest, AReadBackThatDiffersIsAnInvalidBlob)
{
    StaleStore s;
    SecureStorage st(&s);
    // Every call reports success, so only comparing the bytes read back can show that nothing was
    // stored. The result is a bad blob and not a write error, since there is no failing status to
    // pass on.
    EXPECT_EQ(st.commit({{safeId, "S"}}, {}).error, SecureStorageErr(Kind::invalidBlob));

    // The deletion of the last entry is verified as well.
    StaleStore s2;
    // put() isn't overridden, so it really stores the blob. The remove() above then claims success
    // and leaves it there.
    s2.put(blobItem(), *StorageBlob::encode({{safeId, "S"}}));
    SecureStorage st2(&s2);
    EXPECT_EQ(st2.commit({}, {safeId}).error, SecureStorageErr(Kind::invalidBlob));
}

TEST_F(SecureStorageTest, ResetCases)
{
    {
        // Nothing stored: the deletion finds nothing, which is fine.
        MemorySecretStore s;
        SecureStorage st(&s);
        EXPECT_TRUE(st.reset().ok());
        EXPECT_EQ(st.stateKind(), SecureStorage::StateKind::ready);
    }
    {
        // Deletes the blob and any old per-entry item of the service.
        MemorySecretStore s;
        s.put(blobItem(), *StorageBlob::encode({{safeId, "S"}}));
        // Reset has to take old items too, or the next launch would find them and merge the erased
        // value back in.
        s.put(legacyItem(QStringLiteral("mv.app_id")), "7");
        SecureStorage st(&s);
        EXPECT_TRUE(st.reset().ok());
        EXPECT_EQ(s.itemCount(), 0);
    }
    {
        MemorySecretStore s;
        // Reset deletes through removeAll, a separate operation from the remove used by commits,
        // so it needs its own failure. The status is reported as a delete error.
        s.failOn(Op::removeAll, -25293);
        SecureStorage st(&s);
        EXPECT_EQ(st.reset().error, SecureStorageErr::keychainDelete(-25293));
        EXPECT_EQ(st.stateKind(), SecureStorage::StateKind::failed);
    }
    {
        // The store claims success but the items are still there.
        MemorySecretStore s;
        s.put(blobItem(), *StorageBlob::encode({{safeId, "S"}}));
        // Reset looks again after deleting, so a success status alone isn't enough.
        s.setRemoveAllIsNoOp(true);
        SecureStorage st(&s);
        EXPECT_EQ(st.reset().error, SecureStorageErr(Kind::resetVerification));
    }
    {
        // Reset also removes the old user-defaults copies.
        UserDefaults::shared().set(legacyKey(QStringLiteral("mv.app_id")), QByteArray("7"));
        UserDefaults::shared().set(legacyKey(SecureStorage::LegacyDefaultsStore::marker), true);
        MemorySecretStore s;
        SecureStorage st(&s);
        EXPECT_TRUE(st.reset().ok());
        EXPECT_FALSE(UserDefaults::shared().contains(legacyKey(QStringLiteral("mv.app_id"))));
        EXPECT_FALSE(UserDefaults::shared().contains(legacyKey(SecureStorage::LegacyDefaultsStore::marker)));
    }
}

// Equality needs the same kind and the same status. The other tests rely on this when they compare
// whole errors, because a wrong status then fails them as well.
TEST_F(SecureStorageTest, ErrorsCompareByCaseAndStatus)
{
    EXPECT_EQ(SecureStorageErr::keychainRead(-1), SecureStorageErr::keychainRead(-1));
    EXPECT_NE(SecureStorageErr::keychainRead(-1), SecureStorageErr::keychainRead(-2));
    EXPECT_NE(SecureStorageErr::keychainRead(-1), SecureStorageErr::keychainWrite(-1));
    EXPECT_EQ(SecureStorageErr(Kind::invalidBlob).description(), QStringLiteral("Keychain secret blob 格式無效"));
    EXPECT_EQ(SecureStorageErr::keychainDelete(-25300).description(),
              QStringLiteral("Keychain 刪除失敗（OSStatus -25300）"));
}

// ---------------------------------------------------------------------------------------------
// Migration of older layouts

TEST_F(SecureStorageTest, NoOldDataMeansOneListingAndNothingElse)
{
    store.put(blobItem(), *StorageBlob::encode({{safeId, "S"}}));
    mvtest::LogCapture cap;
    ASSERT_TRUE(storage.prepare().ok());
    // Even with a current blob, preparation must ask once for old items, since nothing else would
    // reveal them.
    EXPECT_EQ(store.calls(Op::list), 1);
    EXPECT_EQ(store.writeCalls(), 0);
    EXPECT_TRUE(cap.records().isEmpty());
}

TEST_F(SecureStorageTest, OldItemsAndDefaultsAreMergedWrittenAndRemoved)
{
    store.put(blobItem(), *StorageBlob::encode({{safeId, "S"}}));
    store.put(legacyItem(QStringLiteral("mv.safe_id")), "S");         // equal to the blob: counted
    store.put(legacyItem(QStringLiteral("mv.enc_sk")), bytes32('k'));  // new
    // Service and access group match ours, and only the account name differs. This item must be
    // neither merged nor deleted.
    store.put({SecureStorage::keychainSvc, QStringLiteral("other.account"), SecureStorage::keychainAccessGroup}, "x");
    UserDefaults::shared().set(legacyKey(QStringLiteral("mv.app_name")), QByteArray("Mac"));
    mvtest::LogCapture cap;

    ASSERT_TRUE(storage.prepare().ok());
    EXPECT_EQ(storedEntries(), (SecureEntries{{safeId, "S"}, {QStringLiteral("mv.enc_sk"), bytes32('k')},
                                              {appName, "Mac"}}));
    EXPECT_FALSE(store.peek(legacyItem(QStringLiteral("mv.safe_id"))));
    EXPECT_FALSE(store.peek(legacyItem(QStringLiteral("mv.enc_sk"))));
    // Accounts outside our prefix are left alone.
    EXPECT_TRUE(store.peek({SecureStorage::keychainSvc, QStringLiteral("other.account"),
                            SecureStorage::keychainAccessGroup}));
    EXPECT_FALSE(UserDefaults::shared().contains(legacyKey(QStringLiteral("mv.app_name"))));
    // The three are the old "mv.safe_id" and "mv.enc_sk" items and the "mv.app_name" default. The
    // first counts although the blob already held equal bytes, and "other.account" does not count.
    EXPECT_TRUE(logged(cap, QStringLiteral("[SecureStorage] 舊資料遷移完成：已合併 3 個項目")));
}

TEST_F(SecureStorageTest, ConflictsStopTheMigrationAndChangeNothing)
{
    struct Case {
        // In each case two places hold different bytes for the same name. No source takes
        // precedence, because picking one would silently lose the other secret.
        const char* what;
        bool blobHasSafeId;
        bool itemHasSafeId;
        bool defaultsHaveSafeId;
    } cases[] = {
        {"old item differs from blob", true, true, false},
        {"old defaults value differs from blob", true, false, true},
        {"old item differs from old defaults value", false, true, true},
    };
    for (const auto& c : cases) {
        mvtest::DefaultsScope scope;
        MemorySecretStore s;
        if (c.blobHasSafeId)
            s.put(blobItem(), *StorageBlob::encode({{safeId, "blob"}}));
        if (c.itemHasSafeId)
            s.put(legacyItem(safeId), "item");
        if (c.defaultsHaveSafeId)
            UserDefaults::shared().set(legacyKey(safeId), QByteArray("defaults"));
        // Counted before prepare(), so a deletion shows up as well as a write. The conflict must
        // be found before the first change, leaving both values in place.
        const int itemsBefore = s.itemCount();
        SecureStorage st(&s);
        EXPECT_EQ(st.prepare().error, SecureStorageErr(Kind::migrationConflict)) << c.what;
        EXPECT_EQ(s.writeCalls(), 0) << c.what;
        EXPECT_EQ(s.itemCount(), itemsBefore) << c.what;
        EXPECT_EQ(UserDefaults::shared().contains(legacyKey(safeId)), c.defaultsHaveSafeId) << c.what;
    }
}

TEST_F(SecureStorageTest, MalformedOldValuesFailPreparation)
{
    {
        // Old defaults values must be bytes. A value of another type stops preparation and isn't
        // skipped, as skipping would drop a secret unnoticed.
        UserDefaults::shared().set(legacyKey(appName), QStringLiteral("text, not bytes"));
        SecureStorage st(&store);
        EXPECT_EQ(st.prepare().error, SecureStorageErr(Kind::malformedLegacyItem));
        // Left in place, this value would make the next block fail with the same error, and that
        // block would pass without testing its own item.
        UserDefaults::shared().remove(legacyKey(appName));
    }
    {
        // An old item listed without an account.
        MemorySecretStore s;
        s.put(SecureStorage::baseQuery(QString()), "x");
        SecureStorage st(&s);
        EXPECT_EQ(st.prepare().error, SecureStorageErr(Kind::malformedLegacyItem));
    }
    {
        MemorySecretStore s;
        s.failOn(Op::list, -25293);
        SecureStorage st(&s);
        EXPECT_EQ(st.prepare().error, SecureStorageErr::keychainRead(-25293));
    }
}

TEST_F(SecureStorageTest, OnlyTheMarkerIsRemovedSilently)
{
    // The marker sits under the same prefix as the old values, yet this text value isn't reported
    // as malformed, so it must be recognised by name before the type check. With no real value
    // beside it, there is nothing to merge or log.
    UserDefaults::shared().set(legacyKey(SecureStorage::LegacyDefaultsStore::marker), QStringLiteral("1"));
    mvtest::LogCapture cap;
    ASSERT_TRUE(storage.prepare().ok());
    EXPECT_FALSE(UserDefaults::shared().contains(legacyKey(SecureStorage::LegacyDefaultsStore::marker)));
    EXPECT_TRUE(cap.records().isEmpty());
    EXPECT_EQ(store.writeCalls(), 0);
}

TEST_F(SecureStorageTest, AFailedDeletionOfAnOldItemIsRetriedOnTheNextLaunch)
{
    store.put(legacyItem(safeId), "S");
    // Only deletions fail, so the merge and the blob write go through first. That order matters:
    // deleting first could lose the secret if the write then failed.
    store.failOn(Op::remove, -25244);
    {
        SecureStorage st(&store);
        EXPECT_EQ(st.prepare().error, SecureStorageErr::keychainDelete(-25244));
    }
    EXPECT_EQ(storedEntries(), (SecureEntries{{safeId, "S"}}));  // the merged blob was written
    store.failOn(Op::remove, 0);
    // The second launch finds "S" in both the blob and the old item. Equal bytes are no conflict,
    // so it only has to finish the deletion.
    SecureStorage next(&store);
    ASSERT_TRUE(next.prepare().ok());
    EXPECT_FALSE(store.peek(legacyItem(safeId)));
    EXPECT_EQ(next.read(safeId).value, QByteArray("S"));
}

TEST_F(SecureStorageTest, UserDefaultsThatCannotBeSavedFailTheCleanup)
{
    // A store whose file can never be written: its folder is a regular file.
    QTemporaryDir dir;
    // A path below a regular file can't be created, so saving fails regardless of the permissions
    // the test runs with.
    QFile blocker(dir.path() + QStringLiteral("/not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserDefaults unsavable(dir.path() + QStringLiteral("/not-a-folder/defaults.json"));
    // Code that asks for the shared defaults now gets this local object. It must be swapped back
    // before the test returns, because the object is destroyed there and the pointer would dangle.
    UserDefaults::setShared(&unsavable);
    unsavable.set(QStringLiteral("useDevServer"), false);  // something that must be written
    unsavable.set(legacyKey(appName), QByteArray("Mac"));

    {
        MemorySecretStore s;
        SecureStorage st(&s);
        // The secret store itself works here, so the error comes from the defaults: removing the
        // old value counts only once it has been saved.
        EXPECT_EQ(st.prepare().error, SecureStorageErr(Kind::legacyDefaultsCleanup));
    }
    {
        MemorySecretStore s;
        SecureStorage st(&s);
        EXPECT_EQ(st.reset().error, SecureStorageErr(Kind::legacyDefaultsCleanup));
        EXPECT_EQ(st.stateKind(), SecureStorage::StateKind::failed);
    }
    UserDefaults::setShared(&defaults.defaults());
}

TEST_F(SecureStorageTest, ReadsABlobThatPlistlibWrote)
{
    // The blob comes from Python's plistlib and not from our own writer, so a mistake shared by
    // our encoder and decoder can't hide.
    const QByteArray blob = mvtest::runPython(QStringLiteral(
        "import plistlib, sys\n"
        "sys.stdout.buffer.write(plistlib.dumps({'version': 1, 'entries': {'mv.safe_id': b'S-1', 'mv.enc_sk': bytes(32)}},"
        " fmt=plistlib.FMT_BINARY))\n"));
    store.put(blobItem(), blob);
    EXPECT_EQ(storage.read(safeId).value, QByteArray("S-1"));
    // All 32 zero bytes must come back, which fails if the value is ever handled as a
    // zero-terminated string.
    EXPECT_EQ(storage.read(QStringLiteral("mv.enc_sk")).value, QByteArray(32, '\0'));
}

TEST_F(SecureStorageTest, CommitsFromSeveralThreadsAllLand)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            // Names run from n.0.0 to n.3.24 with no overlap, so 4 x 25 = 100 entries must remain.
            // Every commit rewrites the whole map; if two threads started from the same copy, the
            // later write would drop the other's entry and the count would fall short.
            for (int i = 0; i < 25; ++i)
                EXPECT_TRUE(storage.commit({{QStringLiteral("n.%1.%2").arg(t).arg(i), QByteArray::number(i)}}, {}).ok());
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(storedEntries().size(), 100u);
}
