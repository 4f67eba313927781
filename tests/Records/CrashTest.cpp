// Crash safety of the sealed local files: a child process writes the item cache or the drafts
// over and over and is killed (SIGKILL) in the middle; the next start must read the last good
// state: never a half-written file, never less than what the child had confirmed as written.

#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include "Platform/UserDefaults.h"

#include "NetTestSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Carries "mode|directory" to the child; when it is unset, the child test skips itself.
const char* const kChildVar = "MV_RECORDS_CRASH_CHILD";
const QString kCrashSafe = QStringLiteral("safe-1");
const QByteArray kKey = QByteArray(32, '\x6b');

// Big enough that each write takes a while, so the kill lands inside one.
QString bulk(int generation, int size)
{
    // Pads with dots up to the size. The space after the number keeps it apart from the padding.
    return QStringLiteral("generation %1 ").arg(generation).leftJustified(size, QLatin1Char('.'));
}

// Takes the second word, so "generation 7 ...." gives 7, and text of another form gives 0.
int generationOf(const QString& text)
{
    return text.section(u' ', 1, 1).toInt();
}

struct ChildRun {
    QByteArray output;
    // The number in the last "WROTE n" line read, 0 if there was none.
    int lastConfirmed = 0;
};

// Starts the child in `mode`, lets it confirm a few writes, kills it.
ChildRun runAndKill(const QString& mode, const QString& dir)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), mode + u'|' + dir);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RecordsCrashChild.WriteUntilKilled")});
    ChildRun run;
    // Between 3 and 6 confirmed writes, so the kill does not fall at the same point in each run.
    const int killAfter = 3 + int(QRandomGenerator::global()->bounded(4));
    // Parses the whole collected output each time, since a read may end in the middle of a line;
    // the next call then sees that line complete.
    const auto confirmed = [&] {
        run.output += child.readAllStandardOutput();
        int last = 0;
        for (const QByteArray& line : run.output.split('\n'))
            if (line.startsWith("WROTE ")) last = line.mid(6).toInt();
        run.lastConfirmed = last;
        return last;
    };
    // Also stops when the child ends by itself, so a failed start does not use up the whole
    // minute.
    EXPECT_TRUE(mvtest::runUntil([&] { return confirmed() >= killAfter || child.state() == QProcess::NotRunning; }, 60'000));
    child.kill();
    EXPECT_TRUE(child.waitForFinished(30'000));
    // A process ended by kill() reports CrashExit; a child that returned normally, say because it
    // skipped, fails here.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << run.output.constData();
    // Picks up lines written between the last poll and the kill. Without this, lastConfirmed could
    // be too low and the callers' upper limit of one more write would fail.
    confirmed();
    return run;
}

}  // namespace

// The child half: writes until killed, saying "WROTE n" after each write that completed.
TEST(RecordsCrashChild, WriteUntilKilled)
{
    const QString spec = qEnvironmentVariable(kChildVar);
    if (spec.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash tests";
    // The directory is everything after the first bar, so a bar within the path does no harm.
    const QString mode = spec.section(u'|', 0, 0), dir = spec.section(u'|', 1);
    mvtest::VirtualClockScope clock;
    UserDefaults defaults(dir + QStringLiteral("/defaults.json"));
    UnlockMgr unlock;
    unlock.adoptKeyForTests(kKey);
    LocalDecCache cache(unlock, dir);
    DraftMgr drafts(cache, unlock, &defaults);
    for (int generation = 1;; ++generation) {
        if (mode == QLatin1String("cache")) {
            QList<QPair<QString, LocalDecCacheEntry>> entries;
            for (int i = 0; i < 400; ++i)
                entries.append({QStringLiteral("file-%1").arg(i),
                                {QString(), QString(), bulk(generation, 2'000), QStringLiteral("note"), generation, {}, {}}});
            cache.putEntries(entries);
            // Waits until the cache's writes have settled; printing earlier would confirm data
            // that may not be on disk.
            nettest::runVoid(cache.writesSettled());
        } else {
            const QString key = DraftMgr::noteKey(kCrashSafe, QStringLiteral("tab-1"));
            drafts.stageDraft(key, {{"tabId", "tab-1"}, {"title", QStringLiteral("generation %1").arg(generation)},
                                    {"content", bulk(generation, 800'000)}, {"savedAt", double(generation) + 0.5}});
            drafts.persistNow(key);
            if (!drafts.pendingDrafts().isEmpty()) continue;  // not written: not confirmed
        }
        std::printf("WROTE %d\n", generation);
        // Output to a pipe is buffered, and a killed process does not flush it, so each line is
        // pushed out at once.
        std::fflush(stdout);
    }
}

TEST(RecordsCrash, KilledWhileWritingTheItemCache)
{
    QTemporaryDir dir;
    const ChildRun run = runAndKill(QStringLiteral("cache"), dir.path());
    ASSERT_GE(run.lastConfirmed, 3) << run.output.constData();

    mvtest::LogCapture logs;
    UnlockMgr unlock;
    // The same key as in the child, as the files were sealed with it.
    unlock.adoptKeyForTests(kKey);
    LocalDecCache cache(unlock, dir.path());
    const LocalDecTable& table = cache.store().table();
    ASSERT_EQ(table.size(), 400) << "a whole table, read back: " << logs.lines().join('\n').toStdString();
    const int generation = generationOf(table.value(QStringLiteral("file-0")).n);
    EXPECT_GE(generation, run.lastConfirmed) << "nothing confirmed is lost";
    // The child may be killed after a write completes but before it prints the line. With 5
    // confirmed, both 5 and 6 are right.
    EXPECT_LE(generation, run.lastConfirmed + 1);
    // All 400 entries of one write carry the same number, so a mix of two would show a torn write.
    for (auto it = table.cbegin(); it != table.cend(); ++it) EXPECT_EQ(it->v, generation) << "one write, whole";
}

TEST(RecordsCrash, KilledWhileWritingADraft)
{
    QTemporaryDir dir;
    const ChildRun run = runAndKill(QStringLiteral("drafts"), dir.path());
    ASSERT_GE(run.lastConfirmed, 3) << run.output.constData();

    mvtest::VirtualClockScope clock;
    mvtest::LogCapture logs;
    UserDefaults defaults(dir.path() + QStringLiteral("/defaults.json"));
    UnlockMgr unlock;
    unlock.adoptKeyForTests(kKey);
    LocalDecCache cache(unlock, dir.path());
    DraftMgr drafts(cache, unlock, &defaults);
    const auto list = drafts.noteDrafts(kCrashSafe);
    // The child stages each generation under the same key, so a single draft is expected however
    // many it wrote.
    ASSERT_EQ(list.size(), 1) << logs.lines().join('\n').toStdString();
    EXPECT_FALSE(cache.draftLoadFailed()) << "the draft file is never half-written";
    const int generation = generationOf(list[0].title);
    EXPECT_GE(generation, run.lastConfirmed);
    EXPECT_LE(generation, run.lastConfirmed + 1);
    // Title and content were staged together and must come from the same generation.
    EXPECT_EQ(generationOf(list[0].content), generation);
    // No draft file was set aside as corrupt while loading.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("draft_cache.corrupt-*")}).isEmpty());
}
