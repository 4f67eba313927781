// The whole update road against the stand-in's release feed: check, download with progress,
// signature check with the real key, atomic replace of the installed program, relaunch; and every
// refusal leaves the installed program as it was.

#include "Packages/Tamsel/LocalUpdater.h"
#include "Packages/Tamsel/Tamsel.h"
#include "Packages/Tamsel/TamselDownload.h"
#include "Packages/Tamsel/UpdateMgr.h"
#include "Platform/UserDefaults.h"
#include "PeerUpdateFeed.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Kind = TamselStatus::Kind;

const QByteArray kOldProgram = "#!/bin/sh\necho old\n";
const QByteArray kNewProgram = QByteArray("#!/bin/sh\necho new\n") + QByteArray(200'000, '#');
// The running program: version 1.4.2, build 87. Feeds announce builds; the user reads versions.
const QString kRunningBuild = QStringLiteral("87");

struct Road {
    mvtest::DefaultsScope defaults;
    QTemporaryDir dir;
    PeerUpdateFeed feed;
    QString program;
    QStringList relaunched;
    // Every step that puts the download in place, in order ("flush file <name>", "rename <name>
    // over <name>", "flush folder <path>"); `failFlush` makes the file's flush fail.
    QStringList fileSteps;
    bool failFlush = false;
    // What the relaunch answers: whether the quit goes ahead.
    QList<bool> quitAnswers;
    std::optional<QString> feedOverride;
    QList<TamselStatus> statuses;
    std::unique_ptr<Tamsel> tamsel;

    explicit Road(QByteArray key = {})
    {
        program = dir.path() + QStringLiteral("/mirvanta");
        QFile f(program);
        f.open(QIODevice::WriteOnly);
        f.write(kOldProgram);
        f.close();
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        feed.listen();
        feed.setRelease(QStringLiteral("88"), QStringLiteral("1.4.3"), kNewProgram);
        if (key.isEmpty()) key = feed.publicKey();
        start(key, kRunningBuild);
    }
    // A start of the program as `runningBuild`, with this road's defaults, feed and program file.
    void start(const QByteArray& key, const QString& runningBuild)
    {
        tamsel.reset();
        statuses.clear();
        tamsel = std::make_unique<Tamsel>(
            [this, key, runningBuild](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
                LocalUpdater::Config config{runningBuild, key, program, [this](const QString& path) {
                                                relaunched << path;
                                                return quitAnswers.isEmpty() || quitAnswers.takeFirst();
                                            }};
                TamselFileOps ops;
                ops.flushFile = [this](const QString& path) {
                    fileSteps << QStringLiteral("flush file ") + QFileInfo(path).fileName();
                    return !failFlush && TamselFileOps::flushFileToDisk(path);
                };
                ops.rename = [this](const QString& from, const QString& to) {
                    fileSteps << QStringLiteral("rename %1 over %2").arg(QFileInfo(from).fileName(), QFileInfo(to).fileName());
                    return TamselFileOps::renameOver(from, to);
                };
                ops.flushFolder = [this](const QString& folder) {
                    fileSteps << QStringLiteral("flush folder ") + folder;
                    return TamselFileOps::flushFolderToDisk(folder);
                };
                auto updater = std::make_unique<LocalUpdater>(std::move(config), user, delegate);
                updater->setFileOps(std::move(ops));
                return updater;
            },
            [this] { return std::optional<QString>(feedOverride.value_or(feed.feedUrl())); });
        QObject::connect(tamsel.get(), &Tamsel::statusChanged, [this](const TamselStatus& s) { statuses.append(s); });
        tamsel->settleInstalledBuild(runningBuild);
    }
    bool waitFor(Kind kind) { return mvtest::runUntil([&] { return tamsel->status().kind == kind; }, 10'000); }
    // Until the check has answered: an update, none, or an error.
    bool waitForCheckEnd()
    {
        return mvtest::runUntil([&] {
            const Kind k = tamsel->status().kind;
            return k == Kind::updateAvailable || k == Kind::upToDate || k == Kind::error;
        }, 10'000);
    }
    bool idleUpdater()
    {
        return mvtest::runUntil([&] { return !tamsel->updater()->sessionInProgress(); }, 10'000);
    }
    // Every file in the program's folder, the hidden ones too (a download in progress is hidden).
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    QByteArray installed() const
    {
        QFile f(program);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

TEST(UpdateRoad, UserCheckFindsDownloadsVerifiesAndInstalls)
{
    Road road;
    road.tamsel->check(true);
    ASSERT_TRUE(road.waitFor(Kind::updateAvailable));
    EXPECT_EQ(road.tamsel->status(), TamselStatus::updateAvailable(QStringLiteral("1.4.3")));
    EXPECT_EQ(road.tamsel->availableBuildNumber(), QStringLiteral("88"));
    EXPECT_TRUE(road.feed.lastFeedQuery().startsWith(QStringLiteral("t=")));
    EXPECT_EQ(road.installed(), kOldProgram);  // nothing before the user's choice

    road.tamsel->downloadAndInstall();
    ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
    QList<double> progress;
    for (const TamselStatus& s : road.statuses)
        if (s.kind == Kind::downloading) progress.append(s.progress);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(road.installed(), kOldProgram);  // verified, still waiting for the install answer

    road.tamsel->installAndRelaunch();
    ASSERT_TRUE(road.idleUpdater());
    EXPECT_EQ(road.installed(), kNewProgram);
    EXPECT_TRUE(QFile::permissions(road.program) & QFile::ExeOwner);
    EXPECT_EQ(road.relaunched, QStringList{road.program});
    EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
}

// The feed's `version` is a build number and is compared with the running build (87), never with
// the short version (1.4.2): the release that is running is not offered again, a signed older
// build is never installed, and what the user reads (the display version) decides nothing.
TEST(UpdateRoad, TheFeedsBuildIsComparedWithTheRunningBuild)
{
    struct Case {
        const char* name;
        const char* build;
        const char* display;
        Kind want;
    };
    const Case cases[] = {
        {"the release that is running", "87", "1.4.2", Kind::upToDate},
        {"a signed older build", "80", "1.4.1", Kind::upToDate},
        {"an old build with a small number", "2", "0.9.0", Kind::upToDate},
        {"the next build", "88", "1.4.3", Kind::updateAvailable},
        {"a later build whose display version reads lower", "90", "1.0.0", Kind::updateAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        road.feed.setRelease(QString::fromLatin1(c.build), QString::fromLatin1(c.display), kNewProgram);
        road.tamsel->check(true);
        ASSERT_TRUE(road.waitForCheckEnd());
        EXPECT_EQ(road.tamsel->status().kind, c.want) << road.tamsel->status().text.toStdString();
        if (c.want == Kind::updateAvailable) {
            EXPECT_EQ(road.tamsel->status().text, QString::fromLatin1(c.display));
            EXPECT_EQ(road.tamsel->availableBuildNumber(), QString::fromLatin1(c.build));
            continue;
        }
        // Nothing is offered, so nothing is fetched or installed, whatever is asked next.
        ASSERT_TRUE(road.idleUpdater());
        road.tamsel->installAndRelaunch();
        mvtest::processEvents();
        EXPECT_EQ(road.feed.fileRequests(), 0);
        EXPECT_EQ(road.installed(), kOldProgram);
        EXPECT_TRUE(road.relaunched.isEmpty());
    }
}

// The download's bytes reach the disk before it is renamed over the program, and the folder's
// entry after the rename; nothing is flushed or renamed before the install answer. A download that
// cannot be flushed is not installed: the old program stays and nothing is left beside it.
TEST(UpdateRoad, TheInstallFlushesTheFileBeforeTheRenameAndTheFolderAfter)
{
    for (const bool flushFails : {false, true}) {
        SCOPED_TRACE(flushFails ? "the flush fails" : "the flush succeeds");
        Road road;
        road.failFlush = flushFails;
        road.tamsel->checkInBackground();
        ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
        EXPECT_TRUE(road.fileSteps.isEmpty());

        road.tamsel->installAndRelaunch();
        ASSERT_TRUE(road.idleUpdater());
        mvtest::processEvents();
        // The download beside the program (it gets its name only when it is put in place).
        ASSERT_FALSE(road.fileSteps.isEmpty());
        const QString staged = road.fileSteps.first().mid(QStringLiteral("flush file ").size());
        EXPECT_TRUE(staged.startsWith(QStringLiteral(".mirvanta-update-"))) << road.fileSteps.first().toStdString();
        if (!flushFails) {
            EXPECT_EQ(road.fileSteps, (QStringList{QStringLiteral("flush file ") + staged,
                                                   QStringLiteral("rename %1 over mirvanta").arg(staged),
                                                   QStringLiteral("flush folder ") + QFileInfo(road.program).absolutePath()}));
            EXPECT_EQ(road.installed(), kNewProgram);
            EXPECT_EQ(road.relaunched, QStringList{road.program});
        } else {
            EXPECT_EQ(road.fileSteps, QStringList{QStringLiteral("flush file ") + staged});
            EXPECT_EQ(road.tamsel->status().kind, Kind::error);
            EXPECT_TRUE(road.tamsel->status().text.contains(QStringLiteral("could not be written to the disk")))
                << road.tamsel->status().text.toStdString();
            EXPECT_EQ(road.installed(), kOldProgram);
            EXPECT_TRUE(road.relaunched.isEmpty());
        }
        EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
    }
}

// The user keeps the program at the quit's question: the new file stays in place and the update
// stays ready, so the next answer relaunches (without replacing the file again).
TEST(UpdateRoad, ACancelledQuitKeepsTheUpdateReadyToRelaunch)
{
    Road road;
    road.quitAnswers = {false, true};
    road.tamsel->checkInBackground();
    ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
    road.tamsel->installAndRelaunch();
    mvtest::processEvents();
    EXPECT_EQ(road.installed(), kNewProgram);
    EXPECT_EQ(road.relaunched.size(), 1);
    EXPECT_TRUE(road.tamsel->updater()->sessionInProgress());
    EXPECT_EQ(road.tamsel->status().kind, Kind::readyToInstall);
    EXPECT_TRUE(road.tamsel->userDriver().installReply != nullptr);

    road.tamsel->installAndRelaunch();
    ASSERT_TRUE(road.idleUpdater());
    EXPECT_EQ(road.relaunched, (QStringList{road.program, road.program}));
    EXPECT_EQ(road.fileSteps.size(), 3) << "the file was put in place a second time";
    EXPECT_EQ(road.installed(), kNewProgram);
    EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
}

// "Update & Relaunch" remembers the build it installed. A start of that build (or a newer one)
// finds the update taken; every start of an older build (the relaunch ran the old program) says
// that the update did not take effect, and its checks offer that release instead of downloading it
// to "Ready" again in a loop; the user's own "Install" still fetches it.
TEST(UpdateRoad, AnUpdateThatDidNotTakeEffectIsSaidAndNotDownloadedInALoop)
{
    struct Case {
        const char* name;
        QString running;
    };
    for (const Case& c : {Case{"the relaunch runs the update", QStringLiteral("88")},
                          Case{"a newer build runs, put in place another way", QStringLiteral("89")},
                          Case{"the relaunch runs the old build", kRunningBuild}}) {
        SCOPED_TRACE(c.name);
        const bool takes = c.running != kRunningBuild;
        Road road;
        road.tamsel->checkInBackground();
        ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
        road.tamsel->installAndRelaunch();
        ASSERT_TRUE(road.idleUpdater());
        ASSERT_EQ(road.relaunched, QStringList{road.program});
        EXPECT_EQ(UserDefaults::shared().string(Tamsel::installedBuildKey), QStringLiteral("88"));
        EXPECT_EQ(road.feed.fileRequests(), 1);

        road.start(road.feed.publicKey(), c.running);
        UpdateMgr updates(road.tamsel.get());
        if (takes) {
            EXPECT_FALSE(UserDefaults::shared().contains(Tamsel::installedBuildKey));
            EXPECT_FALSE(road.tamsel->notTaken());
            EXPECT_TRUE(updates.notTakenNotice().isEmpty());
            road.tamsel->checkInBackground();
            ASSERT_TRUE(road.waitForCheckEnd());
            EXPECT_EQ(road.tamsel->status(), TamselStatus::upToDate());
            continue;
        }
        ASSERT_TRUE(road.tamsel->notTaken());
        EXPECT_EQ(*road.tamsel->notTaken(), (TamselNotTaken{"1.4.3", "88", "87"}));
        EXPECT_EQ(updates.notTakenNotice(), QStringLiteral("The update to 1.4.3 did not take effect: build 87 is still running."));

        // The background check right after the start finds the same release: offered, not fetched.
        road.tamsel->checkInBackground();
        ASSERT_TRUE(road.waitForCheckEnd());
        mvtest::processEvents();
        EXPECT_EQ(road.tamsel->status(), TamselStatus::updateAvailable(QStringLiteral("1.4.3")));
        EXPECT_TRUE(road.tamsel->userDriver().downloadReply) << "the release waits for the user's answer";
        for (const TamselStatus& s : road.statuses) {
            EXPECT_NE(s.kind, Kind::downloading);
            EXPECT_NE(s.kind, Kind::readyToInstall);
        }
        EXPECT_EQ(road.feed.fileRequests(), 1);

        // Every start of the old build says so, until the update's build runs.
        EXPECT_EQ(UserDefaults::shared().string(Tamsel::installedBuildKey), QStringLiteral("88"));
        Tamsel another{{}, [] { return std::nullopt; }};
        another.settleInstalledBuild(kRunningBuild);
        EXPECT_TRUE(another.notTaken());

        // The user chooses to try again.
        road.tamsel->downloadAndInstall();
        ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
        EXPECT_EQ(road.feed.fileRequests(), 2);
        EXPECT_FALSE(updates.notTakenNotice().isEmpty()) << "still true until a start of the update";
    }
}

// The relaunched program starts fresh: none of this start's arguments (an item link opened at
// start, here the test's own flags) is passed again.
TEST(UpdateRoad, TheRelaunchedProgramGetsNoArguments)
{
    ASSERT_GT(QCoreApplication::arguments().size(), 0);
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("mirvanta"));
    const QString out = dir.filePath(QStringLiteral("args"));
    QFile f(program);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\necho \"$#\" > \"" + QFile::encodeName(out) + ".tmp\" && mv \"" + QFile::encodeName(out) +
            ".tmp\" \"" + QFile::encodeName(out) + "\"\n");
    f.close();
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_TRUE(Tamsel::startRelaunched(program));
    ASSERT_TRUE(mvtest::runUntil([&] { return QFile::exists(out); }, 10'000));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(result.readAll().trimmed(), "0");
}

TEST(UpdateRoad, BackgroundCheckDownloadsWhatItFindsWithoutAsking)
{
    Road road;
    road.tamsel->checkInBackground();
    ASSERT_TRUE(road.waitFor(Kind::readyToInstall));
    EXPECT_EQ(road.tamsel->availableVersion(), QStringLiteral("1.4.3"));
    EXPECT_FALSE(road.tamsel->userDriver().autoStartDownload);
    EXPECT_EQ(road.installed(), kOldProgram);
    road.tamsel->remindLater();  // the ready-to-install reply is the install answer's, not this
    EXPECT_EQ(road.installed(), kOldProgram);
}

TEST(UpdateRoad, RefusedUpdatesLeaveTheInstalledProgram)
{
    PeerUpdateFeed otherKey;
    struct Case {
        const char* name;
        PeerUpdateFeed::Fault fault;
        const char* build;
        bool wrongKey;
        Kind want;
        const char* message;
    };
    const Case cases[] = {
        {"signature over other bytes", PeerUpdateFeed::Fault::badSignature, "88", false, Kind::error, "signature"},
        {"older signed file relabelled", PeerUpdateFeed::Fault::relabelled, "99", false, Kind::error, "signature"},
        {"redirected to plain http", PeerUpdateFeed::Fault::redirectToHttp, "88", false, Kind::error, "not https"},
        {"signed by another key", PeerUpdateFeed::Fault::none, "88", true, Kind::error, "signature"},
        {"longer than announced", PeerUpdateFeed::Fault::longerThanAnnounced, "88", false, Kind::error, "wrong size"},
        {"download fails", PeerUpdateFeed::Fault::missingFile, "88", false, Kind::error, "could not be downloaded"},
        {"older release", PeerUpdateFeed::Fault::none, "80", false, Kind::upToDate, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road(c.wrongKey ? otherKey.publicKey() : QByteArray());
        road.feed.setFault(c.fault);
        road.feed.setRelease(QString::fromLatin1(c.build), QStringLiteral("1.5.0"), kNewProgram);
        road.tamsel->check(true);
        ASSERT_TRUE(road.waitForCheckEnd());
        if (road.tamsel->status().kind == Kind::updateAvailable) {
            road.tamsel->downloadAndInstall();
            ASSERT_TRUE(mvtest::runUntil([&] {
                const Kind k = road.tamsel->status().kind;
                return k == Kind::error || k == Kind::readyToInstall;
            }, 10'000));
        }
        ASSERT_TRUE(road.idleUpdater());
        mvtest::processEvents();
        EXPECT_EQ(road.tamsel->status().kind, c.want);
        EXPECT_TRUE(road.tamsel->status().text.contains(QString::fromLatin1(c.message))) << road.tamsel->status().text.toStdString();
        road.tamsel->installAndRelaunch();
        mvtest::processEvents();
        EXPECT_EQ(road.installed(), kOldProgram);
        EXPECT_TRUE(road.relaunched.isEmpty());
        EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
    }
}

// Refused before a byte of the file is fetched: a feed over plain http from another host, a
// release announced above the download cap, a key that cannot verify anything.
TEST(UpdateRoad, RefusalsBeforeAnyByteIsFetched)
{
    struct Case {
        const char* name;
        std::function<void(Road&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"feed over http from another host",
         [](Road& r) { r.feedOverride = QStringLiteral("http://192.0.2.1/appcast.xml"); }, "not https"},
        {"announced above the cap", [](Road& r) { r.feed.setAnnouncedLength(TamselDownload::maxLength + 1); }, "512 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        c.arrange(road);
        road.tamsel->check(true);
        ASSERT_TRUE(mvtest::runUntil([&] {
            const Kind k = road.tamsel->status().kind;
            return k == Kind::updateAvailable || k == Kind::error;
        }, 10'000));
        if (road.tamsel->status().kind == Kind::updateAvailable) road.tamsel->downloadAndInstall();
        ASSERT_TRUE(road.waitFor(Kind::error));
        ASSERT_TRUE(road.idleUpdater());
        EXPECT_TRUE(road.tamsel->status().text.contains(QString::fromLatin1(c.message))) << road.tamsel->status().text.toStdString();
        EXPECT_EQ(road.feed.fileRequests(), 0);
        EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
    }
    Road badKey(QByteArray(1, '\0'));
    badKey.tamsel->checkInBackground();
    ASSERT_TRUE(badKey.waitFor(Kind::error));
    EXPECT_TRUE(badKey.tamsel->status().text.contains(QStringLiteral("not valid")));
    EXPECT_EQ(badKey.feed.fileRequests(), 0);
}

// A server that sends the head and then a byte now and then: the download ends in the error
// status at its time limit, the session is over (a later check runs) and nothing is left behind.
TEST(UpdateRoad, ATricklingDownloadEndsAtItsTimeLimit)
{
    mvtest::VirtualClockScope clock;
    QTcpServer trickle;
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&trickle, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = trickle.nextPendingConnection()) {
            held << s;
            QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                s->readAll();
                s->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: ") + QByteArray::number(kNewProgram.size()) +
                         "\r\n\r\n" + kNewProgram.left(100));
            });
        }
    });
    Road road;
    road.feed.setLink(QStringLiteral("http://127.0.0.1:%1/update.bin").arg(trickle.serverPort()));
    road.tamsel->check(true);
    ASSERT_TRUE(road.waitFor(Kind::updateAvailable));
    road.tamsel->downloadAndInstall();
    ASSERT_TRUE(mvtest::runUntil([&] {
        return road.tamsel->status().kind == Kind::downloading && road.tamsel->status().progress > 0.0;
    }, 10'000));
    clock->advance(TamselDownload::timeLimitMs - 1000);
    mvtest::processEvents();
    EXPECT_TRUE(road.tamsel->updater()->sessionInProgress());
    clock->advance(1000);
    ASSERT_TRUE(road.waitFor(Kind::error));
    EXPECT_TRUE(road.tamsel->status().text.contains(QStringLiteral("took longer"))) << road.tamsel->status().text.toStdString();
    ASSERT_TRUE(road.idleUpdater());
    EXPECT_EQ(road.files(), QStringList{QStringLiteral("mirvanta")});
    EXPECT_EQ(road.installed(), kOldProgram);
    const int before = road.feed.feedRequests();
    road.tamsel->check(true);
    EXPECT_TRUE(mvtest::runUntil([&] { return road.feed.feedRequests() > before; }, 10'000));
    qDeleteAll(held);
}

}  // namespace
