// The four Nearby views on the offscreen platform: what they show, their switches, their
// watching, and that each draws.

#include "NearbyLiveFixture.h"

#include "Nearby/NearbyModeSettingsRow.h"
#include "Nearby/NearbyModeVM.h"
#include "Nearby/NearbyModeViews.h"
#include "Nearby/NearbyOfflineHintBar.h"
#include "Nearby/NearbySidebarMark.h"
#include "Nearby/NearbyStatusLine.h"

#include <QAccessible>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace nearbytest;

namespace {

// Renders a widget and tells whether anything but the background was drawn.
bool draws(QWidget& w)
{
    // A mark that shows nothing can be zero pixels wide, so the image is kept at least 1x1 and
    // reading pixel (0, 0) stays valid.
    w.adjustSize();
    QImage image(w.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image);
    // The top left pixel stands for the background. A widget filled evenly with one colour
    // therefore counts as drawing nothing.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first) return true;
    return false;
}

class NearbyViews : public LiveFixture {
protected:
    void TearDown() override
    {
        // The opener is static and would outlive the test, so it is cleared here lest a later test
        // run this one's lambda.
        NearbyModeViews::setSettingsOpener({});
        LiveFixture::TearDown();
    }
};

TEST_F(NearbyViews, StatusLineOffersSettingsOnlyWhenDeniedAndStacksWhenNarrow)
{
    // The look is dereferenced without a check, so the rules must have one for this status.
    NearbyStatusLine line(*NearbyStatusRules::look(NearbyStatus::denied));
    line.show();
    EXPECT_EQ(line.symbolLabel()->property("symbol").toString(), "hand.raised.fill");
    EXPECT_EQ(line.textLabel()->text(), "Bluetooth access is not allowed");
    EXPECT_EQ(line.symbolLabel()->palette().color(QPalette::WindowText), QColor(0xFF, 0x95, 0x00));
    ASSERT_TRUE(line.settingsButton()->isVisible());
    EXPECT_TRUE(line.settingsButton()->text().endsWith("Open System Settings"));
    // The layout follows the width alone: 900 pixels leave room for one row, 120 do not.
    line.resize(900, 40);
    EXPECT_FALSE(line.isStacked());
    line.resize(120, 80);
    EXPECT_TRUE(line.isStacked()) << "a narrow line stacks instead of cutting the text";
    EXPECT_TRUE(draws(line));

    // A failed opening shows the banner and changes nothing else.
    NearbyModeViews::setSettingsOpener([] { return std::pair{true, false}; });
    QTest::mouseClick(line.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(app.dangerBanners, QStringList{"Bluetooth access is not allowed"});
    // The first value of the pair differs from the opener above while the second is false in both.
    // Both clicks add a banner, so the first value does not suppress it.
    NearbyModeViews::setSettingsOpener([] { return std::pair{false, false}; });
    QTest::mouseClick(line.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(app.dangerBanners.size(), 2);

    // The loop steps through the enum by number, so it covers the statuses whose values lie from
    // standby to draining. The denied status is left out because it is the one that shows the
    // button.
    for (int s = int(NearbyStatus::standby); s <= int(NearbyStatus::draining); ++s) {
        if (NearbyStatus(s) == NearbyStatus::denied) continue;
        line.setLook(*NearbyStatusRules::look(NearbyStatus(s)));
        EXPECT_TRUE(line.settingsButton()->isHidden()) << s;
    }
}

TEST_F(NearbyViews, SettingsRowSwitchesAndShowsTheStatus)
{
    NearbyModeVM vm(&poller);
    NearbyModeSettingsRow row(&vm);
    row.resize(600, 120);
    row.show();
    // Showing the row registers it as a watcher and hiding it at the end takes it off again, so a
    // row out of sight does not keep the poll alive.
    EXPECT_EQ(vm.watchers(), 1);
    EXPECT_TRUE(row.statusLine()->isHidden()) << "no status line while off";
    EXPECT_EQ(row.modeSwitch()->objectName(), "settings-nearby-mode");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(row.modeSwitch())->text(QAccessible::Name), "Nearby Mode");
    QTest::mouseClick(row.modeSwitch(), Qt::LeftButton);
    EXPECT_TRUE(vm.isEnabled());
    EXPECT_TRUE(row.modeSwitch()->isChecked());
    // isHidden reads the line's own flag, so the answer does not depend on whether the parents are
    // on screen.
    ASSERT_FALSE(row.statusLine()->isHidden());
    EXPECT_EQ(row.statusLine()->textLabel()->text(), "Standing by: used only when the server can't be reached");
    EXPECT_TRUE(draws(row));
    // The switch follows the model the other way too.
    vm.setEnabled(false);
    EXPECT_FALSE(row.modeSwitch()->isChecked());
    row.hide();
    EXPECT_EQ(vm.watchers(), 0);
}

// The row says what is true on this machine: no other system's names.
TEST_F(NearbyViews, SettingsRowSpeaksOfThisComputer)
{
    NearbyModeVM vm(&poller);
    NearbyModeSettingsRow row(&vm);
    QStringList texts;
    // The search is recursive and takes hidden labels too, so the status line's text is checked
    // along with the row's own.
    for (QLabel* l : row.findChildren<QLabel*>()) texts << l->text();
    const QString all = texts.join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("this computer sends its requests to your paired phone"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("Mac"))) << all.toStdString();
}

TEST_F(NearbyViews, OfflineBarOffersTheModeThenShowsItsStatus)
{
    NearbyModeVM vm(&poller);
    NearbyOfflineHintBar bar(&vm);
    bar.resize(700, 60);
    // The hint needs a signed-in user and an offline poller. The steps below add one condition at
    // a time, and the offer appears only with the second.
    bar.show();
    EXPECT_EQ(bar.shownHint(), NearbyOfflineHint::none()) << "signed out";
    vm.setLoggedIn(true);
    EXPECT_EQ(bar.shownHint(), NearbyOfflineHint::none()) << "online";
    poller.setOffline(true);
    ASSERT_EQ(bar.shownHint(), NearbyOfflineHint::offerToggle());
    EXPECT_TRUE(bar.offerBar()->isVisible());
    // The offer stands while the mode is off, when there is no status to poll for.
    EXPECT_EQ(vm.watchers(), 0) << "the offer does not watch";
    EXPECT_EQ(bar.modeSwitch()->objectName(), "offline-hint-nearby-mode");
    EXPECT_TRUE(draws(bar));
    // The switch is worked by keyboard here: it needs the focus before Space can toggle it.
    // Toggling replaces the offer with the status line, and the bar starts to watch.
    bar.modeSwitch()->setFocus();
    QTest::keyClick(bar.modeSwitch(), Qt::Key_Space);
    EXPECT_TRUE(vm.isEnabled());
    ASSERT_EQ(bar.shownHint().kind, NearbyOfflineHint::Kind::status);
    EXPECT_TRUE(bar.statusBar()->isVisible());
    EXPECT_EQ(vm.watchers(), 1);
    // The text is compared with the look of the current status, not with a fixed string, so the
    // check holds whichever status the mode has reached.
    EXPECT_EQ(bar.statusLine()->textLabel()->text(), NearbyStatusRules::look(vm.status())->text);
    EXPECT_TRUE(draws(bar));
    bar.hide();
    EXPECT_EQ(vm.watchers(), 0);
}

TEST_F(NearbyViews, SidebarMarkTakesNoSpaceUnlessConnected)
{
    pair();
    NearbyModeVM vm(&poller);
    NearbySidebarMark mark(&vm);
    mark.show();
    // The mark watches even at zero width. Without that the poll could stay off and a later
    // connection would never reach it.
    EXPECT_EQ(vm.watchers(), 1);
    EXPECT_FALSE(mark.isShowingConnected());
    EXPECT_EQ(mark.width(), 0);
    EXPECT_TRUE(mark.toolTip().isEmpty());
    // The accessible name is set from the start, while the tooltip stays empty until a phone is
    // connected.
    EXPECT_EQ(mark.accessibleName(), "Connected to your phone nearby");
    // Connect a phone; the poll brings the status.
    vm.setEnabled(true);
    poller.setOffline(true);
    // The order matters: power on makes the peripheral ask for publication, the next two events
    // answer that request, and only then can a channel open. A service result that comes before
    // the request is ignored.
    ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    ble.raise(NearbyBleEvent::ofServiceAdded(true));
    ble.raise(NearbyBleEvent::ofL2capPublished(quint16(0x0081)));
    ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, 1));
    auto phone = newPhone();
    pumpL2cap(*phone, 1);
    // The link is up by now, but the view model learns of it only at its next poll.
    clock->advance(1'000);
    EXPECT_EQ(vm.status(), NearbyStatus::connected);
    EXPECT_TRUE(mark.isShowingConnected());
    EXPECT_EQ(mark.toolTip(), "Connected to your phone nearby");
    mark.adjustSize();
    EXPECT_GT(mark.sizeHint().width(), 0);
    EXPECT_TRUE(draws(mark));
}

}  // namespace
