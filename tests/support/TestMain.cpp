#include <QApplication>
#include <QStandardPaths>

#include <gtest/gtest.h>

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

int main(int argc, char** argv)
{
    // Test binaries run headless, also when ctest lists their cases, and never touch the
    // user's real settings or data folders.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QStandardPaths::setTestModeEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
