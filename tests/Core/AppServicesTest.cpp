#include "Core/AppServices.h"
#include "Platform/MsgBannerCenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// Without a recording hook, the banner functions log and then queue the banner for the main
// window, each in its own style.
TEST(AppServicesBanners, WithoutHooksGoToTheBannerQueueInTheirStyles)
{
    mvtest::VirtualClockScope vc;
    AppServices::reset();
    mvtest::LogCapture cap;
    showDangerBanner(QStringLiteral("d"));
    showWarningBanner(QStringLiteral("w"));
    showInfoBanner(QStringLiteral("i"));
    showSuccessBanner(QStringLiteral("s"));
    mvtest::processEvents();

    const auto& queued = MsgBannerCenter::shared().messages();
    ASSERT_EQ(queued.size(), MsgBannerCenter::maxBanners);  // the oldest gave way
    EXPECT_EQ(queued[0].style, MsgBannerStyle::warning);
    EXPECT_EQ(queued[1].style, MsgBannerStyle::info);
    EXPECT_EQ(queued[2].style, MsgBannerStyle::success);
    EXPECT_EQ(queued[2].message, QStringLiteral("s"));

    const QList<SystemLogType> types{SystemLogType::error, SystemLogType::defaultType, SystemLogType::info,
                                     SystemLogType::info};
    ASSERT_EQ(cap.records().size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(cap.records()[i].type, types[i]);
    EXPECT_TRUE(cap.records()[3].full.endsWith(QStringLiteral("✅ [UI] s")));
    vc->advance(MsgBannerCenter::dismissAfterMs);
    EXPECT_TRUE(MsgBannerCenter::shared().messages().isEmpty());
}
