#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>

#include "AsanOptions.h"

#ifdef MV_ASAN
// The sanitizer build of every test binary. Some libraries we call keep allocations for the
// life of the process, unreachable from our code: libsecret's item set-up inside GIO (once per
// looked-up item; full stacks are needed to match it), Chromium inside the web engine, and
// fontconfig's caches. Everything else stays on. A binary that needs more (the web engine's own
// new/delete sizes) answers its own options through `mvTestAsanOptions`.
extern "C" const char* __asan_default_options()
{
    if (mvTestAsanOptions) return mvTestAsanOptions();
    return MV_ASAN_COMMON_OPTIONS;
}
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:secret_item_new_for_dbus_path\nleak:libQt6WebEngineCore.so\nleak:libfontconfig.so\n";
}
#endif

namespace {

// Every test process keeps its settings and data (the draft and item caches, the user defaults)
// in folders of its own under the run's home: window tests running side by side would otherwise
// share one draft cache sealed with their different keys and meet each other's files. A process
// a test starts (a crash test's victim, a second client of the same binary) shares the folders
// of the test that started it. The folder goes when the process ends, after the program's
// lasting objects (the user defaults write themselves out on their way) are gone.
char ownTestHomePath[4096];

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    std::remove(path);
    return 0;
}

void removeOwnTestHome()
{
    nftw(ownTestHomePath, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void useOwnTestHome()
{
    static const char* kMarker = "MV_TEST_PROCESS_HOME";
    if (qEnvironmentVariableIsSet(kMarker)) return;
    const QString base = qEnvironmentVariableIsEmpty("HOME") ? QDir::tempPath() : qEnvironmentVariable("HOME");
    const QString own = QDir(base).filePath(QStringLiteral(".mvtest-%1").arg(QCoreApplication::applicationPid()));
    const QByteArray ownName = QFile::encodeName(own);
    if (ownName.size() >= qsizetype(sizeof ownTestHomePath) || !QDir().mkpath(own)) return;
    qputenv("HOME", ownName);
    qputenv(kMarker, ownName);
    // Registered before any lasting object exists, so run after all of them are destroyed.
    std::memcpy(ownTestHomePath, ownName.constData(), size_t(ownName.size()) + 1);
    std::atexit(removeOwnTestHome);
}

}  // namespace

int main(int argc, char** argv)
{
    useOwnTestHome();
    // Test binaries run headless, also when ctest lists their cases, and never touch the
    // user's real settings or data folders.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
