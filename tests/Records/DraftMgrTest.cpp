/*
 * Follows drafts from staging to disk and back. A staged draft waits in memory until a delayed
 * write seals it into the cache's file and leaves a small plaintext stub in user defaults; while
 * the unlock key is missing the write is retried at growing intervals. The tests move the virtual
 * clock to reach each write, lock and unlock through the shared UnlockMgr, and rebuild the manager
 * and cache over the same folder to see what a restart would find. Migration, clean-up of orphans
 * and clearing are checked against both stores.
 */
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include "Core/AppServicesRecorder.h"
#include "Platform/UserDefaults.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kSafe = QStringLiteral("safe-1");

// The title is repeated in the content, so searching the file for it covers both. savedAt decides
// the order of the list and is copied into the stub.
QVariantMap noteRecord(const QString& tabId, const QString& title, double savedAt)
{
    return {{"tabId", tabId}, {"safeId", kSafe}, {"title", title}, {"content", "# " + title},
            {"tags", QStringList{"t1"}}, {"isSheet", false}, {"savedAt", savedAt}};
}

// A complete edit record that loadNoteEditDraft accepts; tests remove or add a field to get the
// other cases.
QVariantMap noteEdit(const QString& fileId, const QString& content)
{
    return {{"fileId", fileId}, {"safeId", kSafe}, {"baseVersion", qint64(3)}, {"baseTitle", "T"}, {"baseContent", "old"},
            {"baseTags", QStringList{}}, {"title", "T"}, {"content", content}, {"tags", QStringList{}}, {"isSheet", true},
            {"savedAt", 12.5}};
}

class DraftMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Later tests unlock with this same key again, since records sealed before a lock open
        // only with the key that sealed them.
        unlock.adoptKeyForTests(QByteArray(32, '\x42'));
        remake();
        logs.clear();
    }
    // A fresh manager and cache over the same folder and defaults: what the next start sees.
    void remake()
    {
        // The manager holds a reference to the cache, so it has to go before the cache is
        // replaced.
        drafts.reset();
        cache = std::make_unique<LocalDecCache>(unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, unlock);
    }
    UserDefaults& d() { return defaults.defaults(); }
    int lines(const QString& text) const
    {
        int n = 0;
        // Only the end is compared, so whatever the log puts in front of the message does not
        // matter.
        for (const auto& r : logs.records())
            if (r.full.endsWith(text)) ++n;
        return n;
    }
    // Advances virtual time and reports the warning lines logged on the way.
    QStringList advance(qint64 ms)
    {
        // Drops earlier lines so that the result covers just this stretch of time. A lines() call
        // after it therefore can't count what was logged before.
        logs.clear();
        clock->advance(ms);
        QStringList out;
        for (const auto& r : logs.records())
            if (r.full.contains(QStringLiteral("[DraftMgr]"))) out << r.full.mid(r.full.indexOf(QStringLiteral("[DraftMgr]")));
        return out;
    }

    mvtest::DefaultsScope defaults;
    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    AppServicesRecorder app;
    QTemporaryDir dir;
    // Order matters: the cache refers to this object and the manager to both. Members are
    // destroyed from the last to the first, so each goes before what it refers to.
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
};

}  // namespace

TEST_F(DraftMgrTest, KeysAndPrefixes)
{
    EXPECT_EQ(DraftMgr::noteEditKey(QStringLiteral("S"), QStringLiteral("F")), QStringLiteral("draft_edit_note_S_F"));
    EXPECT_EQ(DraftMgr::pswdKey(QStringLiteral("S"), QStringLiteral("T")), QStringLiteral("draft_pswd_S_T"));
    EXPECT_EQ(DraftMgr::safePrefixes(QStringLiteral("S")),
              (QStringList{"draft_note_S_", "draft_edit_note_S_", "draft_pswd_S_", "draft_edit_pswd_S_"}));
}

TEST_F(DraftMgrTest, ABurstOfChangesEndsInOneWriteAfterTheLast)
{
    const QString key = DraftMgr::noteKey(kSafe, QStringLiteral("tab1"));
    for (int i = 0; i < 3; ++i) {
        drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("v%1").arg(i), 10 + i));
        clock->advance(100);
    }
    EXPECT_FALSE(QFile::exists(cache->draftFilePath()));
    // The changes come at 0, 100 and 200 ms and the loop leaves the clock at 300. The write is due
    // at 200 + 350 = 550; this step stops at 549 and the next one reaches it.
    clock->advance(249);
    EXPECT_FALSE(QFile::exists(cache->draftFilePath())) << "0.35 s after the third change, not before";
    clock->advance(1);
    ASSERT_TRUE(QFile::exists(cache->draftFilePath()));
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty());
    // The stub in user defaults is plaintext metadata only; the draft itself is sealed.
    const QVariantMap stub = d().object(key).toMap();
    // savedAt is 12 from the third change (10 + 2): the last staged record is the one written.
    EXPECT_EQ(stub, (QVariantMap{{"savedAt", 12.0}, {"isSheet", false}}));
    QFile f(cache->draftFilePath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("v2"));

    // The list must now come from the sealed file, as the new manager has nothing staged.
    remake();
    const auto list = drafts->noteDrafts(kSafe);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].title, QStringLiteral("v2"));
    EXPECT_EQ(list[0].tags, QStringList{QStringLiteral("t1")});
}

TEST_F(DraftMgrTest, WhileLockedWritesAreRetriedWithBackOffAndTheUserIsToldOnce)
{
    unlock.clear();
    const QString key = DraftMgr::noteKey(kSafe, QStringLiteral("tab1"));
    drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("x"), 10));
    // The first attempt comes after the usual 350 ms; it fails for want of a key and announces the
    // first retry.
    QStringList seen = advance(350);
    EXPECT_EQ(seen, QStringList{QStringLiteral("[DraftMgr] unlockKey 尚未就緒，1.0s 後重試")});
    EXPECT_EQ(app.dangerBanners, QStringList{DraftMgr::persistFailureMessage});
    const struct {
        qint64 waitMs;
        // Each row holds a wait and the delay announced when it ends. Delays double from 1 s up to
        // a cap of 30 s: 16 is followed by 30, not 32, and 30 by 30.
        const char* next;
    } schedule[] = {{1'000, "2.0"}, {2'000, "4.0"}, {4'000, "8.0"}, {8'000, "16.0"}, {16'000, "30.0"}, {30'000, "30.0"}};
    for (const auto& step : schedule) {
        // Stopping 1 ms short and then taking the last one pins the retry to its exact time.
        EXPECT_TRUE(advance(step.waitMs - 1).isEmpty()) << "not before " << step.waitMs << " ms";
        seen = advance(1);
        EXPECT_EQ(seen, QStringList{QStringLiteral("[DraftMgr] unlockKey 尚未就緒，%1s 後重試").arg(QLatin1String(step.next))});
    }
    EXPECT_EQ(app.dangerBanners.size(), 1) << "once, whatever the number of failures";
    EXPECT_FALSE(QFile::exists(cache->draftFilePath())) << "never written in plaintext or at all while locked";
    // The stub has to wait for the sealed write as well; otherwise defaults would point to a
    // record that does not exist.
    EXPECT_FALSE(d().contains(key));

    // A second key fails too: no second banner. Restaging restarts the count.
    drafts->stageDraft(DraftMgr::noteKey(kSafe, QStringLiteral("tab2")), noteRecord(QStringLiteral("tab2"), QStringLiteral("y"), 11));
    // The first key had backed off to 30 s. Staging it again brings it back to the 350 ms delay
    // and a 1.0 s first retry, so both keys report in the same stretch.
    drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("x2"), 12));
    seen = advance(350);
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(seen.contains(QStringLiteral("[DraftMgr] unlockKey 尚未就緒，1.0s 後重試")));
    EXPECT_EQ(app.dangerBanners.size(), 1);

    // Unlocked: the next retry writes it.
    unlock.adoptKeyForTests(QByteArray(32, '\x42'));
    // Both retries are due within this second, so one step writes the two drafts.
    advance(1000);
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty());
    EXPECT_EQ(drafts->noteDrafts(kSafe).size(), 2);

    // After a lock the banner is armed again.
    unlock.clear();
    drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("x3"), 13));
    // Only the draft staged since the lock is dropped and counted; the two written earlier stay in
    // the file.
    drafts->discardPendingOnLock();
    EXPECT_EQ(lines(QStringLiteral("[DraftMgr] 鎖定時丟棄 1 個未能加密寫入磁碟的 pending drafts")), 1);
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty());
    drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("x4"), 14));
    advance(350);
    EXPECT_EQ(app.dangerBanners.size(), 2);
    // A draft deleted meanwhile schedules nothing.
    drafts->deleteDraft(key);
    EXPECT_FALSE(drafts->hasScheduledWrite(key));
    // Twice the longest retry delay, so a write left over from the deleted draft would have shown
    // up.
    EXPECT_TRUE(advance(60'000).isEmpty());
}

TEST_F(DraftMgrTest, AnUnreadableDraftFileIsMovedAsideAndTheRetryStartsANewOne)
{
    const QString key = DraftMgr::noteKey(kSafe, QStringLiteral("tab1"));
    {
        QFile f(cache->draftFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Bytes that the key can't open, standing in the place of an earlier draft file.
        f.write(QByteArray(300, 'z'));
    }
    drafts->stageDraft(key, noteRecord(QStringLiteral("tab1"), QStringLiteral("kept"), 10));
    EXPECT_EQ(advance(350), QStringList{QStringLiteral("[DraftMgr] 加密草稿寫入失敗，1.0s 後重試")});
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // The only file left is the one moved aside: the failed attempt wrote nothing, and its content
    // is kept under a new name instead of being overwritten.
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].startsWith(QStringLiteral("draft_cache.corrupt-")));
    advance(1000);
    EXPECT_TRUE(drafts->pendingDrafts().isEmpty());
    // Read through a new manager, so the title has to come from the new file and not from memory.
    remake();
    EXPECT_EQ(drafts->noteDrafts(kSafe).value(0).title, QStringLiteral("kept"));
}

TEST_F(DraftMgrTest, RecordsLoadListCountAndMigrate)
{
    // Legacy plaintext draft: loaded once while unlocked, then only sealed, with a stub left.
    const QString legacyKey = DraftMgr::noteKey(kSafe, QStringLiteral("old"));
    QVariantMap legacy = noteRecord(QStringLiteral("old"), QStringLiteral("Legacy"), 5);
    // Without this field the stub written by the migration has to fall back to 0, which also puts
    // the draft last in the list further down.
    legacy.remove(QStringLiteral("savedAt"));
    d().set(legacyKey, legacy);
    unlock.clear();
    EXPECT_FALSE(drafts->loadDraft(legacyKey)) << "locked: none, untouched";
    EXPECT_EQ(d().object(legacyKey).toMap(), legacy);
    // Counting while locked needs only the key names in defaults, so it works without opening a
    // record.
    EXPECT_EQ(drafts->draftCount(kSafe), 1) << "locked: keys are counted";
    unlock.adoptKeyForTests(QByteArray(32, '\x42'));
    EXPECT_EQ(drafts->loadDraft(legacyKey)->value(QStringLiteral("title")).toString(), QStringLiteral("Legacy"));
    // Loading is what migrates: the plaintext record in defaults is replaced by its stub once the
    // sealed copy exists.
    EXPECT_EQ(d().object(legacyKey).toMap(), (QVariantMap{{"savedAt", 0.0}, {"isSheet", false}})) << "no savedAt: 0";
    EXPECT_EQ(cache->draftKeys({QStringLiteral("draft_")}), QStringList{legacyKey});

    // A stub whose sealed record is missing is listed by key but loads as none.
    const QString orphan = DraftMgr::noteKey(kSafe, QStringLiteral("ghost"));
    d().set(orphan, QVariantMap{{"savedAt", 1.0}});
    EXPECT_FALSE(drafts->loadDraft(orphan));
    // While unlocked the orphan is not counted: the 1 is the migrated draft.
    EXPECT_EQ(drafts->draftCount(kSafe), 1);

    // Newest first; a record with tags of the wrong type builds with empty tags.
    for (const auto& [tab, at] : {std::pair{"a", 10.0}, std::pair{"b", 20.0}}) {
        QVariantMap r = noteRecord(QString::fromLatin1(tab), QString::fromLatin1(tab), at);
        if (at == 20.0) r.insert(QStringLiteral("tags"), 5);
        // These two are staged but not yet written, and the list has to merge them with the sealed
        // one. By savedAt the order is 20, 10, 0.
        drafts->stageDraft(DraftMgr::noteKey(kSafe, QString::fromLatin1(tab)), r);
    }
    const auto list = drafts->noteDrafts(kSafe);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].title, QStringLiteral("b"));
    EXPECT_TRUE(list[0].tags.isEmpty());
    EXPECT_EQ(list[1].title, QStringLiteral("a"));
    EXPECT_EQ(list[2].title, QStringLiteral("Legacy"));

    // Edit drafts read back typed; a missing field gives none.
    const QString editKey = DraftMgr::noteEditKey(kSafe, QStringLiteral("F1"));
    drafts->stageDraft(editKey, noteEdit(QStringLiteral("F1"), QStringLiteral("new body")));
    // Writes at once instead of after the delay; the rebuilt manager sees only what has reached
    // the disk.
    drafts->flushPendingDrafts();
    remake();
    const auto edit = drafts->loadNoteEditDraft(QStringLiteral("F1"), kSafe);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->baseVer, 3);
    EXPECT_EQ(edit->content, QStringLiteral("new body"));
    EXPECT_TRUE(edit->isSheet);
    EXPECT_EQ(edit->savedAt, 12.5);
    // The stub of an edit draft also keeps the base version, but none of the title, content or
    // tags.
    EXPECT_EQ(d().object(editKey).toMap(), (QVariantMap{{"savedAt", 12.5}, {"baseVersion", qint64(3)}, {"isSheet", true}}));
    QVariantMap broken = noteEdit(QStringLiteral("F2"), QStringLiteral("x"));
    broken.remove(QStringLiteral("baseContent"));
    drafts->stageDraft(DraftMgr::noteEditKey(kSafe, QStringLiteral("F2")), broken);
    EXPECT_FALSE(drafts->loadNoteEditDraft(QStringLiteral("F2"), kSafe));
}

TEST_F(DraftMgrTest, TrustEpochIsCarriedIntoEditDrafts)
{
    const QString key = DraftMgr::noteEditKey(kSafe, QStringLiteral("F1"));
    // No draft exists under this key, so the record gets the value 2; an existing draft passes on
    // its own, as the 1 below shows.
    EXPECT_EQ(drafts->carryTrustEpoch(noteEdit(QStringLiteral("F1"), QStringLiteral("a")), key).value("trustEpoch").toLongLong(), 2)
        << "a brand-new draft is confirmed";
    QVariantMap old = noteEdit(QStringLiteral("F1"), QStringLiteral("a"));
    old.insert(QStringLiteral("trustEpoch"), 1);
    drafts->stageDraft(key, old);
    drafts->flushPendingDrafts();
    EXPECT_EQ(drafts->carryTrustEpoch(noteEdit(QStringLiteral("F1"), QStringLiteral("b")), key).value("trustEpoch").toLongLong(), 1)
        << "an edit of an unconfirmed draft stays unconfirmed";
    unlock.clear();
    const QString other = DraftMgr::noteEditKey(kSafe, QStringLiteral("F9"));
    // While locked the manager can't tell whether a sealed draft exists, so it adds no value
    // rather than marking a possibly unconfirmed draft as confirmed.
    EXPECT_FALSE(drafts->carryTrustEpoch(noteEdit(QStringLiteral("F9"), QStringLiteral("c")), other).contains("trustEpoch"))
        << "locked with nothing staged: left as the editor built it";
}

TEST_F(DraftMgrTest, ReconcileRemovesOnlyOrphansUnderItsPrefix)
{
    // The closing underscore belongs to the prefix: without it the prefix would also match a safe
    // whose id merely starts with the same text.
    const QString prefix = QStringLiteral("draft_edit_note_") + kSafe + u'_';
    for (const char* id : {"A", "B", "C"})
        drafts->stageDraft(DraftMgr::noteEditKey(kSafe, QString::fromLatin1(id)), noteEdit(QString::fromLatin1(id), QStringLiteral("x")));
    // This draft and the next share the id C with the orphan but lie under other prefixes, so they
    // must survive its removal.
    drafts->stageDraft(DraftMgr::pswdEditKey(kSafe, QStringLiteral("C")), {{"fileId", "C"}});
    drafts->stageDraft(DraftMgr::noteEditKey(QStringLiteral("other"), QStringLiteral("C")), noteEdit(QStringLiteral("C"), QStringLiteral("x")));
    EXPECT_EQ(drafts->reconcileEditDrafts(prefix, {}, {}), 0) << "an empty list proves nothing";
    EXPECT_EQ(lines(QStringLiteral("[DraftMgr] 略過非權威或空清單的 edit draft reconcile")), 1);
    // An id in either list protects its draft: A through the first, B through the second. That
    // leaves C as the one orphan.
    EXPECT_EQ(drafts->reconcileEditDrafts(prefix, {QStringLiteral("A")}, {QStringLiteral("B")}), 1);
    EXPECT_EQ(lines(QStringLiteral("[DraftMgr] 已移除 1 個孤立編輯草稿")), 1);
    EXPECT_TRUE(drafts->loadNoteEditDraft(QStringLiteral("A"), kSafe));
    EXPECT_TRUE(drafts->loadNoteEditDraft(QStringLiteral("B"), kSafe));
    EXPECT_FALSE(drafts->loadNoteEditDraft(QStringLiteral("C"), kSafe));
    EXPECT_FALSE(d().contains(DraftMgr::noteEditKey(kSafe, QStringLiteral("C"))));
    EXPECT_TRUE(drafts->loadDraft(DraftMgr::pswdEditKey(kSafe, QStringLiteral("C"))));
    EXPECT_TRUE(drafts->loadNoteEditDraft(QStringLiteral("C"), QStringLiteral("other")));
}

TEST_F(DraftMgrTest, ClearsPerSafeAndEverything)
{
    drafts->stageDraft(DraftMgr::noteKey(kSafe, QStringLiteral("a")), noteRecord(QStringLiteral("a"), QStringLiteral("a"), 1));
    // This record has neither safeId nor savedAt and must still be listed below: the safe is part
    // of its key.
    drafts->stageDraft(DraftMgr::pswdKey(kSafe, QStringLiteral("b")),
                       {{"tabId", "b"}, {"title", "b"}, {"url", ""}, {"username", ""}, {"password", "pw"}, {"notes", ""}});
    drafts->stageDraft(DraftMgr::noteKey(QStringLiteral("other"), QStringLiteral("c")), noteRecord(QStringLiteral("c"), QStringLiteral("c"), 1));
    drafts->flushPendingDrafts();
    drafts->clearNoteDrafts(kSafe);
    EXPECT_TRUE(drafts->noteDrafts(kSafe).isEmpty());
    EXPECT_EQ(drafts->pswdDrafts(kSafe).size(), 1);
    EXPECT_EQ(drafts->noteDrafts(QStringLiteral("other")).size(), 1);

    // Goes across safes and kinds: the password draft and the other safe's note, both spared by
    // the call above, have to go too, stubs and file alike.
    drafts->clearAll();
    EXPECT_TRUE(d().keys().filter(QStringLiteral("draft_")).isEmpty());
    EXPECT_FALSE(QFile::exists(cache->draftFilePath()));
    EXPECT_EQ(lines(QStringLiteral("[DraftMgr] 已清除所有草稿")), 1);
}
