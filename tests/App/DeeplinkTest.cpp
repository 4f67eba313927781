#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/DeeplinkInfo.h"
#include "App/MirvantaApp.h"
#include "App/SingleInstance.h"
#include "Packages/Tamsel/Tamsel.h"

#include "AppTestSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace apptest;

namespace {

TEST(Deeplink, AcceptsOnlyTheExactForm)
{
    const auto ok = DeeplinkInfo::fromText(QStringLiteral("mirvanta://item/0012/7"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, (DeeplinkInfo{QStringLiteral("0012"), QStringLiteral("7")}));
    EXPECT_EQ(ok->text(), QStringLiteral("mirvanta://item/0012/7"));
    EXPECT_EQ(DeeplinkInfo::fromText(QStringLiteral("mirvanta://item/1/2?x=1#f")), (DeeplinkInfo{"1", "2"}));
    EXPECT_EQ(DeeplinkInfo::fromText(QStringLiteral("mirvanta://item/1234567890/1")), (DeeplinkInfo{"1234567890", "1"}));
    for (const char* bad : {"mirvanta://item/12345678901/1", "mirvanta://item/1/12345678901", "mirvanta://item/1a/2",
                            "mirvanta://item/１/2", "mirvanta://item//2", "mirvanta://item/1/", "Mirvanta://item/1/2",
                            "mirvanta://Item/1/2", "mirvanta://item/1/2/3", "mirvanta://item/1", "mirvanta://other/1/2",
                            "mirvanta://x@item/1/2", "mirvanta://item:80/1/2", "https://item/1/2",
                            "mirvanta://item/-1/2", ""})
        EXPECT_FALSE(DeeplinkInfo::fromText(QString::fromUtf8(bad))) << bad;
    // Escaped digits are the digits themselves.
    EXPECT_EQ(DeeplinkInfo::fromText(QStringLiteral("mirvanta://item/1/%32")), (DeeplinkInfo{"1", "2"}));
}

TEST(Deeplink, SplitsReceivedBytesIntoBoundedLines)
{
    QByteArray buf("mirvanta://item/1/2\nmirvanta://item/3/4\npartial");
    bool overflow = false;
    EXPECT_EQ(SingleInstance::takeLines(buf, overflow),
              (QStringList{QStringLiteral("mirvanta://item/1/2"), QStringLiteral("mirvanta://item/3/4")}));
    EXPECT_EQ(buf, "partial");
    EXPECT_FALSE(overflow);
    buf = QByteArray(SingleInstance::maxLineBytes + 1, 'x') + "\nok\n\xff\xfe\n";
    EXPECT_EQ(SingleInstance::takeLines(buf, overflow), QStringList{QStringLiteral("ok")});
    buf = QByteArray(SingleInstance::maxLineBytes + 1, 'x');
    SingleInstance::takeLines(buf, overflow);
    EXPECT_TRUE(overflow);
    EXPECT_TRUE(buf.isEmpty());
}

// A folder's permission bits, or -1 when it is missing.
int modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

TEST(SingleInstanceFolder, TheSocketLivesInAFolderOnlyThisUserCanEnter)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString own = QStringLiteral("mirvanta-") + QString::number(::geteuid());
    const auto folder = [&](const QString& name, int mode) {
        const QString path = root.filePath(name);
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
        return path;
    };
    const QString privateRun = folder(QStringLiteral("run"), 0700);
    const QString openRun = folder(QStringLiteral("open-run"), 0755);
    const QString linkedRun = root.filePath(QStringLiteral("linked-run"));
    ASSERT_TRUE(QFile::link(privateRun, linkedRun));

    // The runtime folder when it is private; otherwise a folder of our own in the temporary one.
    const QString tmp = folder(QStringLiteral("tmp"), 0755);
    const QString fallback = tmp + QLatin1Char('/') + own;
    const struct {
        QString runtime;
        QString expected;
    } runtimes[] = {
        {privateRun, privateRun},
        {privateRun + QStringLiteral("/"), privateRun},
        {openRun, fallback},
        {linkedRun, fallback},
        {root.filePath(QStringLiteral("missing")), fallback},
        {QStringLiteral("run"), fallback},
        {QString(), fallback},
    };
    for (const auto& c : runtimes)
        EXPECT_EQ(SingleInstance::socketFolder(c.runtime, tmp), c.expected) << c.runtime.toStdString();
    EXPECT_EQ(modeOf(fallback), 0700);

    // A folder of that name that anyone else could have planted or entered is not used.
    const struct {
        const char* name;
        std::function<void(const QString&)> plant;
    } planted[] = {
        {"open folder", [](const QString& p) { QDir().mkpath(p); ::chmod(QFile::encodeName(p).constData(), 0777); }},
        {"group folder", [](const QString& p) { QDir().mkpath(p); ::chmod(QFile::encodeName(p).constData(), 0750); }},
        {"plain file", [](const QString& p) { QFile f(p); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }},
        {"link to a private folder", [&](const QString& p) { ASSERT_TRUE(QFile::link(privateRun, p)); }},
    };
    for (const auto& c : planted) {
        const QString base = folder(QStringLiteral("tmp-") + QString::fromLatin1(c.name).replace(' ', '-'), 0755);
        c.plant(base + QLatin1Char('/') + own);
        EXPECT_EQ(SingleInstance::socketFolder(openRun, base), QString()) << c.name;
    }
    if (::geteuid() == 0) {
        // Owned by another user, even with owner-only access.
        const QString base = folder(QStringLiteral("tmp-foreign"), 0755);
        const QString theirs = folder(QStringLiteral("tmp-foreign/") + own, 0700);
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        EXPECT_EQ(SingleInstance::socketFolder(openRun, base), QString());
        ASSERT_EQ(::chown(QFile::encodeName(openRun).constData(), 65534, 65534), 0);
        ::chmod(QFile::encodeName(openRun).constData(), 0700);
        EXPECT_EQ(SingleInstance::socketFolder(openRun, tmp), fallback);
    }

    // The name for a settings folder is a full path inside the runtime folder, one per folder.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(privateRun));
    const QString a = SingleInstance::nameFor(QStringLiteral("/home/a/.config/Mirvanta/defaults.ini"));
    const QString b = SingleInstance::nameFor(QStringLiteral("/home/b/.config/Mirvanta/defaults.ini"));
    if (had) qputenv("XDG_RUNTIME_DIR", saved);
    else qunsetenv("XDG_RUNTIME_DIR");
    EXPECT_TRUE(a.startsWith(privateRun + QStringLiteral("/mirvanta-"))) << a.toStdString();
    EXPECT_NE(a, b);
}

TEST(SingleInstanceFolder, WithoutAUsableSocketTheStartRunsOnItsOwnAndSaysSo)
{
    mvtest::LogCapture logs;
    SingleInstance nowhere{QString()};
    EXPECT_FALSE(nowhere.listen());
    EXPECT_FALSE(nowhere.heldByRunningInstance());
    EXPECT_FALSE(SingleInstance::deliverToRunning(QString(), {QStringLiteral("mirvanta://item/1/2")}));
    QTemporaryDir dir;
    SingleInstance tooLong(dir.filePath(QString(120, QLatin1Char('s'))));
    EXPECT_FALSE(tooLong.listen());
    EXPECT_FALSE(tooLong.heldByRunningInstance());
    ASSERT_EQ(logs.lines().size(), 2);
    EXPECT_TRUE(logs.lines()[0].contains(QStringLiteral("no private folder")));
    EXPECT_TRUE(logs.lines()[1].contains(QStringLiteral("cannot listen")));
}

// Runs `script` under python3 as the user "nobody".
void startAsNobody(QProcess& p, const QString& script, const QStringList& args)
{
    p.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                                   QStringLiteral("--clear-groups"), QStringLiteral(MV_ORACLE_PYTHON),
                                                   QStringLiteral("-c"), script} + args);
}

TEST(SingleInstanceUsers, NothingCrossesToOrFromAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) GTEST_SKIP() << "setpriv is missing";
    // A folder both users can reach: what the private folder rules out, for the ends to check.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    mvtest::LogCapture logs;

    // Another user's listener: it is handed nothing, and it does not pass for a running instance.
    const QString theirs = dir.filePath(QStringLiteral("theirs"));
    QProcess listener;
    startAsNobody(listener, QStringLiteral(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    data = b""
    while True:
        b = c.recv(4096)
        if not b:
            break
        data += b
    print(repr(data), flush=True)
)"), {theirs});
    ASSERT_TRUE(mvtest::runUntil([&] { return listener.canReadLine(); }, 10'000)) << listener.readAllStandardError().toStdString();
    ASSERT_EQ(listener.readLine().trimmed(), "ready");
    EXPECT_FALSE(SingleInstance::deliverToRunning(theirs, {QStringLiteral("mirvanta://item/1/2")}));
    SingleInstance mine(theirs);
    EXPECT_TRUE(mine.listen());
    EXPECT_FALSE(mine.heldByRunningInstance());
    // Each connection shows up on the listener's side as the bytes it received: none.
    QByteArray seen;
    EXPECT_TRUE(mvtest::runUntil([&] {
        seen += listener.readAllStandardOutput();
        return seen.count('\n') >= 2;
    }));
    listener.kill();
    listener.waitForFinished(3000);
    EXPECT_EQ(seen, "b''\nb''\n");
    EXPECT_TRUE(logs.contains(QStringLiteral("[SingleInstance] the socket %1 belongs to another user; it is not handed anything").arg(theirs)));

    // Another user's start that reaches our socket: dropped unread, and the window stays where it is.
    const QString ours = dir.filePath(QStringLiteral("ours"));
    SingleInstance running(ours);
    ASSERT_TRUE(running.listen());
    ::chmod(QFile::encodeName(ours).constData(), 0777);
    QStringList received;
    int activations = 0;
    QObject::connect(&running, &SingleInstance::linkReceived, [&](const QString& l) { received << l; });
    QObject::connect(&running, &SingleInstance::activationRequested, [&] { ++activations; });
    QProcess client;
    startAsNobody(client, QStringLiteral(R"(
import socket, sys
c = socket.socket(socket.AF_UNIX)
c.connect(sys.argv[1])
# The instance may drop the connection before the link is even written: that is closed too.
try:
    c.sendall(b"mirvanta://item/1/2\n")
    print("closed" if not c.recv(16) else "answered", flush=True)
except (ConnectionResetError, BrokenPipeError):
    print("closed", flush=True)
)"), {ours});
    EXPECT_TRUE(mvtest::runUntil([&] { return client.state() == QProcess::NotRunning; }, 10'000))
        << "the connection of another user was kept open";
    client.kill();
    client.waitForFinished(3000);
    EXPECT_EQ(client.readAllStandardOutput().trimmed(), "closed") << client.readAllStandardError().toStdString();
    mvtest::processEvents();
    EXPECT_TRUE(received.isEmpty());
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("[SingleInstance] refused a connection of another user")));
}

// A second start hands its links over from another process; here another thread, while this one
// runs the instance's events (the hand-over waits for the instance's answer).
bool deliverFromAnotherStart(const QString& name, const QStringList& links, int timeoutMs = 2000)
{
    std::atomic<int> result{-1};
    std::thread start([&] { result = SingleInstance::deliverToRunning(name, links, timeoutMs) ? 1 : 0; });
    mvtest::runUntil([&] { return result.load() >= 0; }, timeoutMs + 5000);
    start.join();
    return result.load() == 1;
}

class DeeplinkDelivery : public ShellTest {};

TEST_F(DeeplinkDelivery, ASecondStartHandsItsLinkToTheRunningInstance)
{
    makeMgr();
    AppState state;
    ClipboardMgr clipboard(Pasteboard::general());
    AppDelegate delegate(state, clipboard);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QObject::connect(&running, &SingleInstance::linkReceived, &delegate, &AppDelegate::handleUrl);
    SingleInstance second(name);
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.heldByRunningInstance());

    // Two links before the window opens the first: the newer one waits.
    ASSERT_TRUE(deliverFromAnotherStart(
        name, {QStringLiteral("mirvanta://item/5/6"), QStringLiteral("MIRVANTA://item/7/8"), QStringLiteral("mirvanta://item/9/10")}));
    EXPECT_TRUE(mvtest::runUntil([&] { return state.pendingDeeplink() == DeeplinkInfo{"9", "10"}; }));
    EXPECT_FALSE(SingleInstance::deliverToRunning(name + QStringLiteral("-nobody"), {}, 200));
}

// A socket that takes the connection but whose program no longer answers (it is quitting: its
// event loop has ended) does not take a start; once it has let go of the socket, the next start
// listens in its place.
TEST(SingleInstanceHandOver, OnlyAnAnsweringInstanceTakesTheStart)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(name);
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_FALSE(SingleInstance::deliverToRunning(name, {QStringLiteral("mirvanta://item/1/2")}, 300));
    ::close(fd);

    // A running instance answers; after close() its socket is gone and a new start listens.
    QFile::remove(name);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    EXPECT_TRUE(deliverFromAnotherStart(name, {}));
    running.close();
    EXPECT_FALSE(QFileInfo::exists(name));
    EXPECT_FALSE(SingleInstance::deliverToRunning(name, {}, 300));
    SingleInstance next(name);
    EXPECT_TRUE(next.listen());
}

// The relaunch after an update happens only when the quit goes ahead: a window that keeps itself
// open (the unsaved-drafts question answered with Cancel) keeps this program and starts nothing.
TEST(UpdateRelaunch, OnlyAQuitThatGoesAheadRelaunches)
{
    struct Window : QWidget {
        bool keep = true;
        void closeEvent(QCloseEvent* e) override { keep ? e->ignore() : e->accept(); }
    } window;
    window.show();
    const QString program = QStringLiteral("/opt/mirvanta/mirvanta");
    EXPECT_FALSE(Tamsel::quitForRelaunch(program));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(Tamsel::takeRelaunch().has_value());
    window.keep = false;
    EXPECT_TRUE(Tamsel::quitForRelaunch(program));
    EXPECT_EQ(Tamsel::takeRelaunch(), program);
    EXPECT_FALSE(Tamsel::takeRelaunch().has_value());
    // The accepted quit leaves the application quitting, and every event loop after it would
    // return at once: one turn of the application's own loop, ended at once, lets the next test
    // run as a fresh process would.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    EXPECT_EQ(loop.exec(), 0) << "event loops still end at once";
}

TEST(SingleInstanceSetUp, AStartThatIsSettingUpIsWaitedForNotReplaced)
{
    // Another start holds the set-up lock and begins listening only after this one has started
    // its own set-up: this start must wait for it and then hand over, not take the socket.
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("instance"));
    QLockFile otherSetUp(name + QStringLiteral(".lock"));
    ASSERT_TRUE(otherSetUp.tryLock(0));
    std::atomic<int> otherSocket{-1};
    std::thread other([&] {
        // Give this start's listen() time to reach the lock; the order holds without it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 4) == 0)
            otherSocket = fd;
        otherSetUp.unlock();
    });
    SingleInstance late(name);
    const bool listened = late.listen();
    other.join();
    ASSERT_GE(otherSocket.load(), 0);
    EXPECT_FALSE(listened);
    EXPECT_TRUE(late.heldByRunningInstance());
    EXPECT_TRUE(QFileInfo(name).exists()) << "the other start's socket was replaced";
    ::close(otherSocket);

    // A lock left behind by a start that died does not hold anyone up.
    QFile stale(name + QStringLiteral(".lock"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("999999999\nmirvanta\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    QFile::remove(name);
    SingleInstance after(name);
    EXPECT_TRUE(after.listen());
}

TEST_F(DeeplinkDelivery, EveryLaterStartBringsTheWindowForward)
{
    makeMgr();
    QTemporaryDir dir;
    SingleInstance instance(dir.filePath(QStringLiteral("instance")));
    ASSERT_TRUE(instance.listen());
    MirvantaApp app(&instance);
    app.launch({});
    MirvantaWindow& window = app.window();
    QWidget other;
    other.resize(200, 100);
    const auto otherInFront = [&] {
        other.show();
        other.raise();
        other.activateWindow();
        return QTest::qWaitForWindowActive(&other);
    };

    // Without a link.
    ASSERT_TRUE(otherInFront());
    ASSERT_TRUE(deliverFromAnotherStart(instance.name(), {}));
    EXPECT_TRUE(mvtest::runUntil([&] { return QApplication::activeWindow() == &window; }));

    // Minimised: restored and in front. (A start with a link comes forward the same way; the
    // link's own road is the test above and the end-to-end one.)
    window.showMinimized();
    ASSERT_TRUE(otherInFront());
    ASSERT_TRUE(deliverFromAnotherStart(instance.name(), {}));
    EXPECT_TRUE(mvtest::runUntil([&] { return QApplication::activeWindow() == &window; }));
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
