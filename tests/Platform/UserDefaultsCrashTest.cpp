// Crash safety of the user-defaults file: a child process writes and syncs the store over and
// over and is killed (SIGKILL) at some point of it, many times over the same file. Every open
// while it writes sees a whole file; after each kill the next open reads at once (nothing waits
// on a lock) and holds every write the child had confirmed as synced.

#include "Platform/UserDefaults.h"

#include "DefaultsLockSupport.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char* const kChildVar = "MV_DEFAULTS_CRASH_CHILD";
const QString kGeneration = QStringLiteral("generation");
const QString kBlob = QStringLiteral("blob");
const QString kParent = QStringLiteral("parent");

// Keys with "/" as item ids have them; the child keeps the last three.
QString entryKey(qint64 generation)
{
    return QStringLiteral("entry/%1").arg(generation);
}

// Big enough that each write takes a while, so that kills land inside one.
QString entryText(qint64 generation)
{
    return QStringLiteral("generation %1 ").arg(generation).leftJustified(64 * 1024, QLatin1Char('.'));
}

QByteArray blobOf(qint64 generation)
{
    return QByteArray(256 * 1024, char(generation & 0x7f));
}

// Whether `d` is one whole state of the child's loop; the generation it holds, or -1.
qint64 wholeGeneration(const UserDefaults& d, QString& why)
{
    const qint64 g = d.integer(kGeneration, 0);
    if (g == 0) return d.keys().filter(QStringLiteral("entry/")).isEmpty() ? 0 : -1;
    if (d.data(kBlob) != blobOf(g)) {
        why = QStringLiteral("the blob is not of generation %1").arg(g);
        return -1;
    }
    for (qint64 e = std::max<qint64>(1, g - 2); e <= g; ++e) {
        if (d.string(entryKey(e)) != entryText(e)) {
            why = QStringLiteral("entry %1 of generation %2 is missing or wrong").arg(e).arg(g);
            return -1;
        }
    }
    if (d.contains(entryKey(g - 3))) {
        why = QStringLiteral("entry %1 was removed before generation %2").arg(g - 3).arg(g);
        return -1;
    }
    return g;
}

}  // namespace

// The child half: writes until killed, continuing from what the file holds, and says
// "SYNCED n" after each sync that succeeded.
TEST(UserDefaultsCrashChild, WriteUntilKilled)
{
    const QString path = qEnvironmentVariable(kChildVar);
    if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash test";
    UserDefaults d(path);
    for (qint64 g = d.integer(kGeneration, 0) + 1;; ++g) {
        d.set(kGeneration, g);
        d.set(kBlob, blobOf(g));
        d.set(entryKey(g), entryText(g));
        d.remove(entryKey(g - 3));
        if (!d.sync()) continue;
        std::printf("SYNCED %lld\n", static_cast<long long>(g));
        std::fflush(stdout);
    }
}

TEST(UserDefaultsCrash, KilledAgainAndAgainWhileWritingTheStore)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/defaults.json");
    qint64 confirmed = 0;
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVar), path);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=UserDefaultsCrashChild.WriteUntilKilled")});

        // While the child writes, every open sees a whole state, never older than confirmed.
        QByteArray output;
        const qint64 killAfter = confirmed + 1 + qint64(QRandomGenerator::global()->bounded(4));
        int opens = 0;
        const auto readOutput = [&] {
            output += child.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n'))
                if (line.startsWith("SYNCED ")) confirmed = std::max(confirmed, line.mid(7).toLongLong());
        };
        ASSERT_TRUE(mvtest::runUntil(
            [&] {
                readOutput();
                const qint64 seenBefore = confirmed;
                mvtest::LogCapture logs;
                const UserDefaults reader(path);
                QString why;
                const qint64 g = wholeGeneration(reader, why);
                ++opens;
                EXPECT_GE(g, 0) << "a reader saw a part of a write: " << why.toStdString();
                EXPECT_GE(g, seenBefore) << "a confirmed write was not there; keys read: "
                                         << reader.keys().join(u',').toStdString() << "; log: " << logs.lines().join(u'\n').toStdString();
                return confirmed >= killAfter || child.state() == QProcess::NotRunning;
            },
            60'000));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(30'000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << output.constData();
        readOutput();
        EXPECT_GT(opens, 0);

        // The next start: opens and writes at once, and nothing confirmed is lost.
        qint64 found = -1;
        QString why;
        bool synced = false;
        EXPECT_TRUE(defaultstest::finishesBesideAFreshDeadLock(path, [&] {
            UserDefaults next(path);
            found = wholeGeneration(next, why);
            next.set(kParent, round);
            synced = next.sync();
        })) << "the next start waited on a lock";
        EXPECT_TRUE(synced);
        EXPECT_GE(found, confirmed) << why.toStdString();
        EXPECT_LE(found, confirmed + 1) << "at most the write under way when killed";
        confirmed = found;
    }
    // The key the parent wrote between the runs went through every later run's writes.
    EXPECT_EQ(UserDefaults(path).integer(kParent), 8);
    EXPECT_GE(confirmed, 8);
}
