// The banner functions with private pieces, whether a recording hook or the banner queue takes
// the banner: the banner carries the pieces, the application log does not.

#include "Core/AppServices.h"
#include "Core/AppServicesRecorder.h"
#include "Platform/AppLogger.h"
#include "Platform/MsgBannerCenter.h"
#include "Platform/PrivateText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// Sends one text with a private piece down both roads and compares three results: the banner, the
// application log and the captured system log.
TEST(BannerPrivacy, ThePiecesReachTheBannerButNotTheLog)
{
    mvtest::VirtualClockScope clock;
    const PrivateText text(QStringLiteral("'%1' updated from server"), {QStringLiteral("PRIVATE trip to Zermatt")});
    const QString shown = QStringLiteral("'PRIVATE trip to Zermatt' updated from server");
    const QString logged = QStringLiteral("[UI] '<private>' updated from server");
    // Processes events before reading the newest entry. An empty log gives an empty string, so the
    // comparison fails instead of last() running on an empty list.
    const auto lastLogged = [] {
        mvtest::processEvents();
        return AppLogger::shared().recentLogs().isEmpty() ? QString() : AppLogger::shared().recentLogs().last().msg;
    };
    {
        SCOPED_TRACE("a recording hook");
        AppServicesRecorder app;
        mvtest::LogCapture logs;
        showInfoBanner(text);
        EXPECT_EQ(app.infoBanners, QStringList{shown});
        EXPECT_EQ(lastLogged(), logged);
        // Exactly one record, so the full text cannot have slipped out in a second line.
        ASSERT_EQ(logs.records().size(), 1);
        EXPECT_TRUE(logs.records().first().full.endsWith(logged)) << logs.records().first().full.toStdString();
    }
    {
        SCOPED_TRACE("the banner queue");
        // Starts without recording hooks, so this banner goes to the queue.
        AppServices::reset();
        mvtest::LogCapture logs;
        showWarningBanner(text);
        EXPECT_EQ(lastLogged(), logged);
        ASSERT_FALSE(MsgBannerCenter::shared().messages().isEmpty());
        EXPECT_EQ(MsgBannerCenter::shared().messages().last().message, shown);
        ASSERT_EQ(logs.records().size(), 1);
        EXPECT_TRUE(logs.records().first().full.endsWith(logged)) << logs.records().first().full.toStdString();
        // Lets the banner expire on the virtual clock, so it does not stay in the shared queue for
        // later tests.
        clock->advance(MsgBannerCenter::dismissAfterMs);
    }
}
