/*
 * Exercises a cache of decrypted entries and a table of drafts, each kept in its own file sealed
 * under the unlock key. The plain tests drive the JSON form, the entry store and the draft epoch
 * helpers directly, with an in-memory disk standing in for the file. The fixture tests run a real
 * cache in a temporary folder, where entry writes are queued and need the event loop to run before
 * the file can be checked, while draft writes take effect at once. The two files differ on bad
 * content: an unreadable entry file counts as empty and is replaced, but an unreadable draft file
 * refuses writes and keeps its bytes until it is moved aside.
 */
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include "Platform/NotificationHub.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// The fixed key bytes make two calls with the same arguments compare equal, so a table can be
// checked whole after a round trip.
LocalDecCacheEntry noteEntry(const QString& text, qint64 v = 3)
{
    return {QString(), QString(), text, QStringLiteral("note"), v, QByteArray(32, 'k'), QByteArray(24, 'n')};
}

// A disk that records what is asked of it.
class FakeDisk : public DecCacheDiskIO {
public:
    std::optional<LocalDecTable> read() override
    {
        ++reads;
        return stored;
    }
    bool write(const LocalDecTable& t) override
    {
        // Counted before the failure check, so a refused write still shows up as an attempt.
        ++writes;
        if (failWrites) return false;
        stored = t;
        present = true;
        return true;
    }
    std::optional<QString> remove() override
    {
        // Returns before touching the stored table, so after a failed removal the old content is
        // still there for a careless reload to find. The quarantine checks depend on that.
        if (failRemove) return QStringLiteral("busy");
        present = false;
        stored.reset();
        return std::nullopt;
    }
    bool exists() const override { return present; }
    std::optional<LocalDecTable> stored;
    bool present = false, failWrites = false, failRemove = false;
    int reads = 0, writes = 0;
};

class LocalCacheTest : public ::testing::Test {
protected:
    // The key goes in before the cache is built, so each fixture test starts unlocked. The log is
    // cleared last, which keeps messages from the setup out of later line counts.
    void SetUp() override
    {
        unlock.adoptKeyForTests(key);
        cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
        NotificationHub::shared().observe(LocalDecCache::changedNotification, &ctx, [this](const Notification&) { ++changes; });
        logs.clear();
    }
    // Runs the event loop until the queued entry writes are done. Checks on the entry file or on
    // the change count mean little before this.
    void settle() { nettest::runVoid(cache->writesSettled()); }
    // A file that can't be opened gives the same empty array as an empty file, so tests that care
    // about absence ask for existence instead.
    QByteArray fileBytes(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A failed ASSERT here leaves only this helper, not the calling test. The macro also requires
    // the function to return void.
    void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Sorted by name, so results can be compared with a literal list.
    QStringList folderFiles() const
    {
        return QDir(dir.path() + QStringLiteral("/app.mirvanta.macos")).entryList(QDir::Files, QDir::Name);
    }
    // Counts records that contain the text rather than equal it, so a message may carry more
    // around the part that is looked for.
    int lines(const QString& text) const
    {
        int n = 0;
        for (const auto& r : logs.records())
            if (r.full.contains(text)) ++n;
        return n;
    }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    QTemporaryDir dir;
    QByteArray key = QByteArray(32, '\x5a');
    UnlockMgr unlock;
    // Declared after the folder and the unlock manager, so it is destroyed before both. The cache
    // works with that same manager object, as clearing it in a test changes what the cache
    // accepts.
    std::unique_ptr<LocalDecCache> cache;
    QObject ctx;
    int changes = 0;
};

}  // namespace

TEST(LocalCacheEntries, JsonFormAndItsRefusals)
{
    // One entry with both optional byte fields and one with neither, so the round trip covers a
    // present and an absent key.
    LocalDecTable table{{QStringLiteral("n1"), noteEntry(QStringLiteral("# body"))},
                        {QStringLiteral("p1"), {QStringLiteral("olive"), QStringLiteral("pw"), QStringLiteral("notes"),
                                                QStringLiteral("pswd"), 7, std::nullopt, std::nullopt}}};
    const QByteArray json = LocalDecTableJson::encode(table);
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    const QJsonObject n1 = o.value(QStringLiteral("n1")).toObject();
    EXPECT_EQ(n1.value(QStringLiteral("u")).toString(), QString());
    EXPECT_EQ(n1.value(QStringLiteral("t")).toString(), QStringLiteral("note"));
    EXPECT_EQ(n1.value(QStringLiteral("v")).toInteger(), 3);
    EXPECT_EQ(n1.value(QStringLiteral("fk")).toString(), QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    EXPECT_FALSE(o.value(QStringLiteral("p1")).toObject().contains(QStringLiteral("fk"))) << "no key, no field";
    EXPECT_EQ(LocalDecTableJson::decode(json), table);

    // Works on copies of the valid document, so each case differs from it in one field of n1. The
    // p1 entry stays valid, which shows that a single bad entry makes the whole table unreadable.
    const auto without = [&](const char* key) {
        QJsonObject c = o, e = n1;
        e.remove(QString::fromLatin1(key));
        c.insert(QStringLiteral("n1"), e);
        return QJsonDocument(c).toJson();
    };
    // Inserting replaces a field that is already there, so this serves both for giving v a wrong
    // value and for adding an unknown key.
    const auto with = [&](const char* key, const QJsonValue& v) {
        QJsonObject c = o, e = n1;
        e.insert(QString::fromLatin1(key), v);
        c.insert(QStringLiteral("n1"), e);
        return QJsonDocument(c).toJson();
    };
    // A missing fk is fine, as p1 shows, but one that is present with the wrong type or bad base64
    // is refused. Numbers are strict too: neither the text 3 nor 2.5 passes for v.
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, QByteArray>>{
             {"entry without v", without("v")}, {"entry without n", without("n")}, {"v a text", with("v", QStringLiteral("3"))},
             {"v a fraction", with("v", 2.5)}, {"u a number", with("u", 1)}, {"fk not base64", with("fk", QStringLiteral("***"))},
             {"fk a number", with("fk", 5)}, {"not an object", QByteArray("[]")}, {"entry a text", QByteArray("{\"a\":\"b\"}")},
             {"truncated", json.left(json.size() - 2)}})
        EXPECT_FALSE(LocalDecTableJson::decode(bytes)) << name;
    EXPECT_TRUE(LocalDecTableJson::decode(with("extra", true))) << "other keys are ignored";
}

TEST(LocalCacheEntries, StoreLoadsLazilyWritesWholeAndQuarantinesAFileItCannotDelete)
{
    FakeDisk disk;
    disk.stored = LocalDecTable{{QStringLiteral("old"), noteEntry(QStringLiteral("old"))}};
    disk.present = true;
    DecCacheEntryStore store(disk);
    // Building the store reads nothing; the first lookup below does. The count then stays at 1 to
    // the end of the test, since later calls work from the table in memory.
    EXPECT_EQ(disk.reads, 0);
    EXPECT_TRUE(store.entry(QStringLiteral("old")));
    EXPECT_TRUE(store.upsert({{QStringLiteral("a"), noteEntry(QStringLiteral("a"))}, {QStringLiteral("b"), noteEntry(QStringLiteral("b"))}}));
    EXPECT_EQ(disk.writes, 1) << "two entries, one write";
    // The entry loaded from disk plus the two new ones: the write carries the whole table, not
    // just the change.
    EXPECT_EQ(disk.stored->size(), 3);
    EXPECT_TRUE(store.remove(QStringLiteral("nobody")));
    EXPECT_EQ(disk.writes, 2) << "removing an unknown id still rewrites";
    EXPECT_EQ(disk.reads, 1);

    disk.failWrites = true;
    // The false result tells the caller that the disk is behind. Memory holds c while the fake
    // disk still has only old, a and b.
    EXPECT_FALSE(store.upsert({{QStringLiteral("c"), noteEntry(QStringLiteral("c"))}}));
    EXPECT_TRUE(store.entry(QStringLiteral("c"))) << "the memory table keeps the change";
    disk.failWrites = false;

    // The file can't be deleted, so the store drops its memory table and marks itself quarantined.
    // The fake still holds old, a and b, yet the lookup finds nothing and the read count does not
    // move.
    disk.failRemove = true;
    EXPECT_FALSE(store.deleteFile());
    EXPECT_TRUE(store.isQuarantined());
    EXPECT_FALSE(store.entry(QStringLiteral("old"))) << "the old file is never read back";
    EXPECT_EQ(disk.reads, 1);
    // A full write replaces the undeletable content, so the quarantine ends here. Only the new id
    // is on disk, which proves that nothing from the old file was merged in.
    EXPECT_TRUE(store.upsert({{QStringLiteral("new"), noteEntry(QStringLiteral("new"))}}));
    EXPECT_FALSE(store.isQuarantined());
    EXPECT_EQ(disk.stored->keys(), QStringList{QStringLiteral("new")});

    disk.failRemove = false;
    EXPECT_TRUE(store.deleteFile());
    EXPECT_FALSE(store.isQuarantined());
    EXPECT_TRUE(store.table().isEmpty());
}

TEST(LocalCacheEntries, DraftTrustEpoch)
{
    struct Row {
        const char* name;
        QVariantMap record;
        bool unconfirmed;
    };
    // Only a numeric epoch of 2 or more counts as confirmed. The text 2 does not, although a
    // QVariant could convert it, and the number's integer width makes no difference.
    for (const Row& r : {Row{"empty", {}, true}, Row{"no epoch", {{"title", "x"}}, true},
                         Row{"text 2", {{"trustEpoch", "2"}}, true}, Row{"1", {{"trustEpoch", 1}}, true},
                         Row{"2", {{"trustEpoch", 2}}, false}, Row{"3", {{"trustEpoch", qint64(3)}}, false}})
        EXPECT_EQ(isUnconfirmedDraft(r.record), r.unconfirmed) << r.name;
    // With no earlier record the flag decides: 2 or nothing. Once a record exists its own state
    // wins even with the flag set, so a missing epoch stays missing and 1 stays 1; carrying a
    // draft forward never raises it to confirmed.
    EXPECT_EQ(carriedTrustEpoch(std::nullopt, true), 2);
    EXPECT_EQ(carriedTrustEpoch(std::nullopt, false), std::nullopt);
    EXPECT_EQ(carriedTrustEpoch(QVariantMap{{"title", "x"}}, true), std::nullopt);
    EXPECT_EQ(carriedTrustEpoch(QVariantMap{{"trustEpoch", 1}}, true), 1);
    // Without an epoch the map gains no key at all, so the result still reads as unconfirmed.
    EXPECT_EQ(withTrustEpoch(std::nullopt, {{"a", 1}}), (QVariantMap{{"a", 1}}));
    EXPECT_EQ(withTrustEpoch(2, {{"a", 1}}).value("trustEpoch").toLongLong(), 2);
}

TEST_F(LocalCacheTest, WritesRunInOrderAndAClearDropsWhatWasQueuedBeforeIt)
{
    // Both writes hit the same id, so the final value shows the order they ran in. They are not
    // merged: the change count reaches 2.
    cache->performStoreWrite(LocalDecCache::upsertEntry(QStringLiteral("n1"), noteEntry(QStringLiteral("first"))));
    cache->performStoreWrite(LocalDecCache::upsertEntry(QStringLiteral("n1"), noteEntry(QStringLiteral("second"))));
    EXPECT_FALSE(QFile::exists(cache->filePath())) << "writes run later, from the event loop";
    settle();
    EXPECT_EQ(cache->store().entry(QStringLiteral("n1"))->n, QStringLiteral("second"));
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(cache->searchSnapshot());
    EXPECT_EQ(cache->searchSnapshot()->value(QStringLiteral("n1")), (LocalDecSearchEntry{QString(), QStringLiteral("second"), QStringLiteral("note"), 3}));

    // What is on disk is sealed under the unlock key and reads back.
    const QByteArray sealed = fileBytes(cache->filePath());
    ASSERT_GT(sealed.size(), 24);
    EXPECT_FALSE(sealed.contains("second"));
    // Opened with the fixture's own unlock manager, which ties the file to that key rather than to
    // something private to the cache.
    const auto plain = unlock.openSealed(sealed);
    ASSERT_TRUE(plain);
    EXPECT_EQ(LocalDecTableJson::decode(*plain)->value(QStringLiteral("n1")).n, QStringLiteral("second"));

    changes = 0;
    cache->putEntries({{QStringLiteral("n2"), noteEntry(QStringLiteral("lost"))}});
    // Called while the n2 write is still waiting in the queue. That write must not run afterwards,
    // or it would bring back content the user has just cleared.
    cache->clearAll();
    // Reset again after the clear, so that a notification from the clear itself is not mistaken
    // for one from the dropped write.
    changes = 0;
    settle();
    EXPECT_EQ(changes, 0) << "the dropped write posts nothing";
    EXPECT_FALSE(QFile::exists(cache->filePath()));
    EXPECT_FALSE(cache->store().entry(QStringLiteral("n2")));

    // Locked: nothing is queued at all.
    unlock.clear();
    cache->putEntries({{QStringLiteral("n3"), noteEntry(QStringLiteral("x"))}});
    settle();
    EXPECT_FALSE(QFile::exists(cache->filePath()));
}

TEST_F(LocalCacheTest, AnUnreadableItemCacheReadsAsEmptyAndIsReplaced)
{
    // An empty third value means that no log line is checked for that case. The last case opens
    // correctly under the key and fails only at the JSON step, so it has a message of its own.
    for (const auto& [name, bytes, line] : std::vector<std::tuple<const char*, QByteArray, QString>>{
             {"truncated", QByteArray(20, 'x'), QString()},
             {"tampered", QByteArray(200, 'x'), QStringLiteral("[LocalDecCache] 解密失敗，回傳空快取")},
             {"sealed json that is not a table", *unlock.seal("[1,2]"), QStringLiteral("[LocalDecCache] JSON 解碼失敗，回傳空快取")}}) {
        // A new cache for each case, because a loaded table stays in memory. The bad bytes are
        // written before the first lookup, which is what triggers the load.
        cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
        writeFile(cache->filePath(), bytes);
        logs.clear();
        EXPECT_FALSE(cache->store().entry(QStringLiteral("n1"))) << name;
        if (!line.isEmpty()) {
            EXPECT_EQ(lines(line), 1) << name;
        }
        // The same id twice in one call: the file ends up with a single key holding b.
        cache->putEntries({{QStringLiteral("a"), noteEntry(QStringLiteral("a"))}, {QStringLiteral("a"), noteEntry(QStringLiteral("b"))}});
        settle();
        const auto table = LocalDecTableJson::decode(*unlock.openSealed(fileBytes(cache->filePath())));
        ASSERT_TRUE(table) << name;
        EXPECT_EQ(table->keys(), QStringList{QStringLiteral("a")});
        EXPECT_EQ(table->value(QStringLiteral("a")).n, QStringLiteral("b")) << "the later pair wins";
    }
    // Larger than any cache: not read at all (a sparse file costs no disk).
    cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
    {
        QFile big(cache->filePath());
        // One byte over the limit is enough to be refused.
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(LocalDecCache::maxFileBytes + 1));
    }
    EXPECT_FALSE(cache->store().entry(QStringLiteral("n1")));
    // Sealed under another unlock key.
    UnlockMgr other;
    other.adoptKeyForTests(QByteArray(32, '\x01'));
    cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
    // The content is a valid table, so only the foreign key can make the lookup fail.
    writeFile(cache->filePath(), *other.seal(LocalDecTableJson::encode({{QStringLiteral("n1"), noteEntry(QStringLiteral("x"))}})));
    EXPECT_FALSE(cache->store().entry(QStringLiteral("n1")));
}

TEST_F(LocalCacheTest, DraftTableWritesAndRefusesToOverwriteAnUnreadableFile)
{
    EXPECT_TRUE(cache->writeDraft(QStringLiteral("draft_note_s_1"), "{\"title\":\"a\"}"));
    // No settling in between: a draft is readable as soon as its write returns.
    EXPECT_EQ(cache->readDraft(QStringLiteral("draft_note_s_1")), QByteArray("{\"title\":\"a\"}"));
    EXPECT_EQ(cache->draftKeys({QStringLiteral("draft_note_")}), QStringList{QStringLiteral("draft_note_s_1")});

    // Damaged (or sealed under another key): nothing reads, nothing writes, the bytes stay.
    UnlockMgr other;
    other.adoptKeyForTests(QByteArray(32, '\x01'));
    // Covers bytes that don't open, a file cut very short, a sealed text that isn't JSON, and a
    // sound table under a foreign key. The last one matters most: its drafts may still be
    // recoverable with the right key, so overwriting it would lose them.
    for (const QByteArray& bad : {QByteArray(100, 'x'), QByteArray(10, 'x'), *unlock.seal("not json"),
                                  *other.seal(LocalDraftTableJson::encode({{QStringLiteral("k"), "{}"}}))}) {
        cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
        writeFile(cache->draftFilePath(), bad);
        logs.clear();
        EXPECT_FALSE(cache->readDraft(QStringLiteral("draft_note_s_1")));
        EXPECT_TRUE(cache->draftKeys({QStringLiteral("draft_")}).isEmpty());
        EXPECT_FALSE(cache->writeDraft(QStringLiteral("draft_note_s_2"), "{}"));
        // Removal would also have to rewrite the file, so it has to leave the bytes alone just as
        // a write does.
        cache->removeDrafts({QStringLiteral("draft_note_s_1")});
        EXPECT_EQ(fileBytes(cache->draftFilePath()), bad);
        // Four calls above needed the table but only one line was logged, so the failed load is
        // not repeated on each call.
        EXPECT_EQ(lines(QStringLiteral("[LocalDecCache] 加密草稿讀取失敗，拒絕覆蓋原檔案")), 1) << "read once, then remembered";
    }
    // Too large to read: kept as unreadable, not taken for empty.
    {
        cache = std::make_unique<LocalDecCache>(unlock, dir.path() + QStringLiteral("/app.mirvanta.macos"));
        QFile big(cache->draftFilePath());
        ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(LocalDecCache::maxFileBytes + 1));
    }
    EXPECT_FALSE(cache->writeDraft(QStringLiteral("draft_note_s_2"), "{}"));
    EXPECT_TRUE(cache->draftLoadFailed());
    EXPECT_EQ(QFileInfo(cache->draftFilePath()).size(), LocalDecCache::maxFileBytes + 1);
    // Swaps the oversized file for a small one, so that its bytes can be compared after the move.
    // The cache object stays the same and still remembers the failed load.
    writeFile(cache->draftFilePath(), QByteArray(100, 'x'));

    // Moved aside: the old bytes keep, the next write starts a new file.
    const QByteArray bad = fileBytes(cache->draftFilePath());
    ASSERT_TRUE(cache->quarantineDraftFile());
    const QStringList files = folderFiles();
    // No entry was written in this test, so the moved draft file is the only one in the folder.
    ASSERT_EQ(files.size(), 1);
    // The stamp is in whole seconds, so 1999 ms would give 1. The virtual clock lets the test work
    // out the same value as the cache.
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("draft_cache.corrupt-%1-").arg(clock->nowMs() / 1000)));
    EXPECT_TRUE(files[0].endsWith(QStringLiteral(".enc")));
    // After the stamp come 36 characters and the 4 of the extension. The next check cuts out those
    // 36, starting 40 from the end, and requires them to be upper case.
    EXPECT_EQ(files[0].size(), QStringLiteral("draft_cache.corrupt-%1-").arg(clock->nowMs() / 1000).size() + 36 + 4);
    EXPECT_EQ(files[0].mid(files[0].size() - 40, 36), files[0].mid(files[0].size() - 40, 36).toUpper());
    EXPECT_EQ(fileBytes(QDir(dir.path() + QStringLiteral("/app.mirvanta.macos")).filePath(files[0])), bad);
    EXPECT_FALSE(cache->quarantineDraftFile()) << "nothing left to move";
    // The same cache object accepts a write again, so a successful move also lifts the remembered
    // load failure.
    EXPECT_TRUE(cache->writeDraft(QStringLiteral("draft_note_s_3"), "{}"));
    EXPECT_EQ(cache->draftKeys({QStringLiteral("draft_")}), QStringList{QStringLiteral("draft_note_s_3")});
}

TEST_F(LocalCacheTest, TheSealedFilesAndTheirFolderAreTheUsersAlone)
{
    // Under this mask a plainly created file would get 0644 and a folder 0755, so the stricter
    // modes below must come from the cache itself. The mask belongs to the whole process, hence
    // the guard that restores it on every way out.
    const mode_t oldMask = ::umask(022);
    const auto restore = qScopeGuard([&] { ::umask(oldMask); });
    // Gives -1 when the path can't be examined, which matches no expected mode. The mask strips
    // the file type bits and leaves the permission bits.
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    // Neither level exists yet, so the parent folder that the cache creates on the way is checked
    // as well.
    const QString folder = dir.path() + QStringLiteral("/data/app.mirvanta.macos");
    cache = std::make_unique<LocalDecCache>(unlock, folder);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/data")), 0700);
    cache->performStoreWrite(LocalDecCache::upsertEntry(QStringLiteral("n1"), noteEntry(QStringLiteral("body"))));
    settle();
    ASSERT_TRUE(QFileInfo::exists(cache->filePath()));
    EXPECT_EQ(modeOf(cache->filePath()), 0600);
    ASSERT_TRUE(cache->writeDraft(QStringLiteral("draft_note_s_1"), "{}"));
    EXPECT_EQ(modeOf(cache->draftFilePath()), 0600);

    // An unreadable draft file an earlier version left readable by others is moved aside as the
    // user's alone.
    cache = std::make_unique<LocalDecCache>(unlock, folder);
    writeFile(cache->draftFilePath(), QByteArray(100, 'x'));
    ASSERT_TRUE(QFile::setPermissions(cache->draftFilePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
    EXPECT_FALSE(cache->writeDraft(QStringLiteral("draft_note_s_2"), "{}"));
    ASSERT_TRUE(cache->quarantineDraftFile());
    for (const QString& name : QDir(folder).entryList({QStringLiteral("draft_cache.corrupt-*")}, QDir::Files))
        EXPECT_EQ(modeOf(QDir(folder).filePath(name)), 0600) << name.toStdString();
}

TEST_F(LocalCacheTest, QuarantineCleanUpKeepsTheNewest)
{
    const QDir folder(dir.path() + QStringLiteral("/app.mirvanta.macos"));
    // Empties the folder first, so files that one row deleted or kept can't affect the next.
    const auto make = [&](const QStringList& names) {
        for (const QString& n : folder.entryList(QDir::Files)) QFile::remove(folder.filePath(n));
        for (const QString& n : names) writeFile(folder.filePath(n), "x");
    };
    // Listed out of age order, so the order of creation can't pass for the order of the stamps.
    const QStringList three{QStringLiteral("draft_cache.corrupt-100-A.enc"), QStringLiteral("draft_cache.corrupt-300-C.enc"),
                            QStringLiteral("draft_cache.corrupt-200-B.enc")};
    struct Row {
        int keep;
        std::optional<QString> preserve;
        QStringList left;
    };
    // A preserved file uses up one of the places: keeping 1 while preserving the oldest leaves
    // only stamp 100, not 100 and 300. Keeping 2 leaves 300 and 200, and a negative count acts
    // like 0.
    for (const Row& r : {Row{1, std::nullopt, {QStringLiteral("draft_cache.corrupt-300-C.enc")}},
                         Row{1, QStringLiteral("draft_cache.corrupt-100-A.enc"), {QStringLiteral("draft_cache.corrupt-100-A.enc")}},
                         Row{2, std::nullopt, {QStringLiteral("draft_cache.corrupt-200-B.enc"), QStringLiteral("draft_cache.corrupt-300-C.enc")}},
                         Row{0, std::nullopt, {}}, Row{-1, std::nullopt, {}}}) {
        make(three + QStringList{QStringLiteral("draft_cache.enc"), QStringLiteral("other.enc")});
        // The file to preserve is passed as a full path, not as a bare name.
        cache->cleanDraftQuarantine(r.keep, r.preserve ? std::optional<QString>(folder.filePath(*r.preserve)) : std::nullopt);
        // The expected list is already in name order, since corrupt sorts before enc. The live
        // draft file and the unrelated file survive each row, even when nothing is kept.
        EXPECT_EQ(folderFiles(), (r.left + QStringList{QStringLiteral("draft_cache.enc"), QStringLiteral("other.enc")}))
            << "keep " << r.keep;
    }
    // clearAll keeps the draft file; clearDrafts deletes it with every quarantine file.
    make(three + QStringList{QStringLiteral("draft_cache.enc"), QStringLiteral("other.enc")});
    cache->clearAll();
    EXPECT_TRUE(folderFiles().contains(QStringLiteral("draft_cache.enc")));
    cache->clearDrafts();
    EXPECT_EQ(folderFiles(), QStringList{QStringLiteral("other.enc")});
    // The four are the three quarantined files and the live draft file.
    EXPECT_EQ(lines(QStringLiteral("[LocalDecCache] 已刪除 4 個加密草稿檔案")), 1);
}
