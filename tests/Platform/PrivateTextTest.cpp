// A text for the user with private pieces in it: shown whole, logged with "<private>" in their
// place, and a banner made of it leaves its pieces out of both logs while the card shows them.

#include "Platform/AppLogger.h"
#include "Platform/MsgBannerCenter.h"
#include "Platform/PrivateText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// Each case gives a template, its pieces and both renderings. One pass matters when a piece itself
// holds "%2": from "%1 and %2" with the pieces "%2" and "x", replacing one after the other would
// give "x and x", while the expected text is "%2 and x". An empty piece is still logged as
// "<private>", so the log does not tell that it was empty.
TEST(PrivateText, FillsItsPiecesInOnePassAndLogsThemAsPrivate)
{
    const struct {
        const char* name;
        PrivateText text;
        QString shown;
        QString logged;
    } cases[] = {
        {"one piece", PrivateText(QStringLiteral("'%1' updated from server"), {QStringLiteral("Bank")}),
         QStringLiteral("'Bank' updated from server"), QStringLiteral("'<private>' updated from server")},
        {"two pieces out of order", PrivateText(QStringLiteral("%2 then %1"), {QStringLiteral("a"), QStringLiteral("b")}),
         QStringLiteral("b then a"), QStringLiteral("<private> then <private>")},
        {"a piece that looks like a place holder", PrivateText(QStringLiteral("%1 and %2"), {QStringLiteral("%2"), QStringLiteral("x")}),
         QStringLiteral("%2 and x"), QStringLiteral("<private> and <private>")},
        {"a place without a piece stays", PrivateText(QStringLiteral("%1 of %3 (100%)"), {QStringLiteral("7")}),
         QStringLiteral("7 of %3 (100%)"), QStringLiteral("<private> of %3 (100%)")},
        {"nothing private", PrivateText(QStringLiteral("Saved 100%1")), QStringLiteral("Saved 100%1"),
         QStringLiteral("Saved 100%1")},
        {"an empty piece", PrivateText(QStringLiteral("[%1]"), {QString()}), QStringLiteral("[]"), QStringLiteral("[<private>]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.shown(), c.shown);
        EXPECT_EQ(c.text.logged(), c.logged);
    }
}

TEST(PrivateText, ABannerShowsItsPiecesAndLogsThemNowhere)
{
    mvtest::VirtualClockScope clock;
    // Runs what earlier tests left queued, so that it cannot add to the counts taken below.
    mvtest::processEvents();
    for (const MsgBannerStyle style : {MsgBannerStyle::danger, MsgBannerStyle::warning, MsgBannerStyle::info,
                                       MsgBannerStyle::success}) {
        // The center outlives each round, so the banner of the previous style is dismissed first;
        // otherwise the size check would fail from the second style on.
        auto& center = MsgBannerCenter::shared();
        while (!center.messages().isEmpty()) center.dismiss(center.messages().first().id);
        // Starts after the dismissals and ends with the round, so the single record expected below
        // belongs to this banner.
        mvtest::LogCapture logs;
        postBanner(style, PrivateText(QStringLiteral("Merge conflict in '%1' - please resolve"),
                                      {QStringLiteral("PRIVATE Swiss acct 4711")}));
        mvtest::processEvents();
        ASSERT_EQ(center.messages().size(), 1);
        EXPECT_EQ(center.messages().first().message,
                  QStringLiteral("Merge conflict in 'PRIVATE Swiss acct 4711' - please resolve"));
        // The recent list (the one the Logs page shows and sends) and every system-log argument.
        ASSERT_FALSE(AppLogger::shared().recentLogs().isEmpty());
        // Only the last entry is compared, because the logger is shared and its list may hold
        // entries from earlier rounds.
        EXPECT_EQ(AppLogger::shared().recentLogs().last().msg,
                  QStringLiteral("[UI] Merge conflict in '<private>' - please resolve"));
        ASSERT_EQ(logs.records().size(), 1);
        // The comparison is case-sensitive: the piece starts with "PRIVATE" in capitals, so the
        // lower-case "<private>" in the record does not trip it.
        EXPECT_FALSE(logs.records().first().full.contains(QStringLiteral("PRIVATE"))) << logs.records().first().full.toStdString();
    }
}
