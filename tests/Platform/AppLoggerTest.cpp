/*
 * Exercises the logger along its two paths: a report is written to the system log at once, while
 * its entry in the recent list is queued and shows up after the GUI thread has handled its events.
 * The tests therefore read captured records straight after a call, but run processEvents before
 * they look at recentLogs. The list belongs to one shared logger, so the fixture empties it before
 * each of its tests. The last test checks how system log types map to Qt message types, using a
 * message handler of its own.
 */
#include "Platform/AppLogger.h"
#include "TestSupport.h"

#include <QLoggingCategory>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <vector>

namespace {
struct LoggerTest : ::testing::Test {
    // Events are drained before the list is cleared. An append still queued by an earlier test
    // would otherwise land after the clearing and spoil the counts.
    void SetUp() override
    {
        mvtest::processEvents();
        AppLogger::shared().setRecentLogs({});
    }
};
}  // namespace

TEST_F(LoggerTest, LevelsReachBothSinksAsDesigned)
{
    mvtest::LogCapture cap;
    logReport(LogLevel::debug, QStringLiteral("[T] d"));
    logReport(LogLevel::info, QStringLiteral("[T] 資訊"));
    logReport(LogLevel::warning, QStringLiteral("[T] w"));
    logReport(LogLevel::error, QStringLiteral("[T] e"));
    logReport(LogLevel::success, QStringLiteral("[T] s"));

    // The system log: debug dropped, warning written with the default type, success prefixed;
    // the message is private, the timestamp public.
    ASSERT_EQ(cap.records().size(), 4);
    // Five reports leave four records, so the two arrays start at info: index 0 is the second
    // report and index 3 is the success one, which is written with the info type.
    const SystemLogType types[] = {SystemLogType::info, SystemLogType::defaultType, SystemLogType::error,
                                   SystemLogType::info};
    const char* texts[] = {"[T] 資訊", "[T] w", "[T] e", "✅ [T] s"};
    for (int i = 0; i < 4; ++i) {
        const auto& r = cap.records()[i];
        EXPECT_EQ(r.subsystem, QStringLiteral("app.mirvanta.macos"));
        EXPECT_EQ(r.category, QStringLiteral("app"));
        EXPECT_EQ(r.type, types[i]);
        EXPECT_TRUE(r.full.endsWith(QStringLiteral("] ") + QString::fromUtf8(texts[i]))) << r.full.toStdString();
        EXPECT_TRUE(r.redacted.endsWith(QStringLiteral("] <private>")));
        EXPECT_FALSE(r.redacted.contains(QString::fromUtf8(texts[i])));
    }

    // The recent list gets every level, success without the prefix, once the GUI thread ran.
    EXPECT_TRUE(AppLogger::shared().recentLogs().isEmpty());
    // Until this call the five appends are still waiting in the event queue, which is why the list
    // was empty just above.
    mvtest::processEvents();
    const auto& logs = AppLogger::shared().recentLogs();
    ASSERT_EQ(logs.size(), 5);
    EXPECT_EQ(logs[0].level, LogLevel::debug);
    EXPECT_EQ(logs[4].level, LogLevel::success);
    EXPECT_EQ(logs[4].msg, QStringLiteral("[T] s"));
}

TEST_F(LoggerTest, RecentListKeepsTheNewest200)
{
    // 202 entries are two more than the list holds, so "1" and "2" drop off the front and "3"
    // becomes the first.
    for (int i = 1; i <= 202; ++i) AppLogger::record(LogLevel::info, QString::number(i));
    mvtest::processEvents();
    const auto& logs = AppLogger::shared().recentLogs();
    ASSERT_EQ(logs.size(), 200);
    EXPECT_EQ(logs.first().msg, QStringLiteral("3"));
    EXPECT_EQ(logs.last().msg, QStringLiteral("202"));

    AppLogger::shared().setRecentLogs({});
    AppLogger::record(LogLevel::error, QStringLiteral("after clear"));
    mvtest::processEvents();
    ASSERT_EQ(AppLogger::shared().recentLogs().size(), 1);
}

TEST_F(LoggerTest, ReportFromAWorkerThreadIsAppendedOnTheGuiThread)
{
    QThread* worker = QThread::create([] { AppLogger::record(LogLevel::warning, QStringLiteral("[T] bg")); });
    worker->start();
    // Once wait returns, the worker has made its record call, so an empty list afterwards shows
    // that the append is queued for the GUI thread rather than merely late.
    worker->wait();
    delete worker;
    EXPECT_TRUE(AppLogger::shared().recentLogs().isEmpty());
    mvtest::processEvents();
    ASSERT_EQ(AppLogger::shared().recentLogs().size(), 1);
    EXPECT_EQ(AppLogger::shared().recentLogs()[0].msg, QStringLiteral("[T] bg"));
}

TEST(AppLoggerTimestamp, IsFixedFormatWhateverTheLocale)
{
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // The 42 milliseconds must come out padded as "042", and the digits must stay ASCII although
    // the default locale writes numbers with other digits.
    const QDateTime t(QDate(2026, 3, 3), QTime(14, 5, 9, 42), QTimeZone::systemTimeZone());
    EXPECT_EQ(AppLogger::timestampText(t), QStringLiteral("03/03 14:05:09.042"));
    // The default locale is process-wide, so it is set back for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

namespace {
// A Qt message handler is a plain function pointer and cannot capture, so it reaches the test's
// local vector through this pointer. Null means that messages are dropped.
std::vector<std::pair<QtMsgType, QString>>* g_qtMessages = nullptr;
void recordQtMessage(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (g_qtMessages) g_qtMessages->emplace_back(type, msg);
}
}  // namespace

TEST(SystemLogQtLevels, EachTypeIsWrittenAtTheClosestQtLevel)
{
    // Qt has no error level: errors and faults are critical, never mere warnings.
    std::vector<std::pair<QtMsgType, QString>> seen;
    g_qtMessages = &seen;
    const QtMessageHandler previous = qInstallMessageHandler(recordQtMessage);
    const SystemLog log(QStringLiteral("app.mirvanta.test"), QStringLiteral("levels"));
    // Debug output of this category is switched on explicitly, because the "d" message has to
    // reach the handler to be compared.
    QLoggingCategory::setFilterRules(QStringLiteral("app.mirvanta.test.levels.debug=true"));
    log.write(SystemLogType::debug, QStringLiteral("d"), {});
    log.write(SystemLogType::info, QStringLiteral("i"), {});
    log.write(SystemLogType::defaultType, QStringLiteral("n"), {});
    log.write(SystemLogType::error, QStringLiteral("e"), {});
    log.write(SystemLogType::fault, QStringLiteral("f"), {});
    // The previous handler goes back before the pointer is cleared and before the local vector
    // ends, so no later message is appended to a dead object.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    g_qtMessages = nullptr;

    const std::vector<std::pair<QtMsgType, QString>> want = {
        {QtDebugMsg, QStringLiteral("d")}, {QtInfoMsg, QStringLiteral("i")}, {QtInfoMsg, QStringLiteral("n")},
        {QtCriticalMsg, QStringLiteral("e")}, {QtCriticalMsg, QStringLiteral("f")}};
    EXPECT_EQ(seen, want);
}
