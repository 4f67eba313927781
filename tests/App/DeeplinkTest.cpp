#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/DeeplinkInfo.h"
#include "App/SingleInstance.h"

#include "AppTestSupport.h"

#include <QUuid>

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

class DeeplinkDelivery : public ShellTest {};

TEST_F(DeeplinkDelivery, ASecondStartHandsItsLinkToTheRunningInstance)
{
    makeMgr();
    AppState state;
    ClipboardMgr clipboard(Pasteboard::general());
    AppDelegate delegate(state, clipboard);
    const QString name = QStringLiteral("mirvanta-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen());
    QObject::connect(&running, &SingleInstance::linkReceived, &delegate, &AppDelegate::handleUrl);
    SingleInstance second(name);
    EXPECT_FALSE(second.listen());

    // Two links before the window opens the first: the newer one waits.
    ASSERT_TRUE(SingleInstance::deliverToRunning(
        name, {QStringLiteral("mirvanta://item/5/6"), QStringLiteral("MIRVANTA://item/7/8"), QStringLiteral("mirvanta://item/9/10")}));
    EXPECT_TRUE(mvtest::runUntil([&] { return state.pendingDeeplink() == DeeplinkInfo{"9", "10"}; }));
    EXPECT_FALSE(SingleInstance::deliverToRunning(name + QStringLiteral("-nobody"), {}, 200));
}

}  // namespace
