// The mode view model: watchers and the status poll, the switch, the offline hint.

#include "NearbyLiveFixture.h"

#include "Nearby/NearbyModeVM.h"
#include "Platform/NotificationHub.h"

#include <QSignalSpy>

using namespace nearbytest;

namespace {

using NearbyModeVMTest = LiveFixture;

// Polling needs two things at once: the mode switched on and a watcher count above zero.
TEST_F(NearbyModeVMTest, PollsOnlyWhileWatchedAndSwitchedOn)
{
    NearbyModeVM vm(&poller);
    vm.setEnabled(true);
    EXPECT_TRUE(vm.isEnabled());
    EXPECT_FALSE(vm.isPolling()) << "no view on screen";
    vm.addWatcher();
    EXPECT_TRUE(vm.isPolling());
    // The count is now two, so one removal leaves one watcher and the poll goes on.
    vm.addWatcher();
    vm.removeWatcher();
    EXPECT_TRUE(vm.isPolling());
    vm.removeWatcher();
    EXPECT_FALSE(vm.isPolling());
    // A removal too many must leave the count at 0. At -1 the next addWatcher would only reach 0
    // and the poll expected below would not start.
    vm.removeWatcher();
    EXPECT_EQ(vm.watchers(), 0);
    // Switching off while watched stops the poll at once.
    vm.addWatcher();
    ASSERT_TRUE(vm.isPolling());
    vm.setEnabled(false);
    EXPECT_FALSE(vm.isPolling());
    EXPECT_EQ(vm.status(), NearbyStatus::off);
}

TEST_F(NearbyModeVMTest, StatusFollowsThePollAndUnchangedStatusPublishesNothing)
{
    pair();
    NearbyModeVM vm(&poller);
    QSignalSpy statusChanges(&vm, &NearbyModeVM::statusChanged);
    vm.addWatcher();
    vm.setEnabled(true);
    EXPECT_EQ(vm.status(), NearbyStatus::standby);
    // Switching on may itself publish a change, so only the refreshes after this point are
    // measured.
    const int afterSwitch = int(statusChanges.count());
    vm.refresh();
    vm.refresh();
    EXPECT_EQ(statusChanges.count(), afterSwitch);
    // Offline: the poll picks up the peripheral's progress.
    poller.setOffline(true);
    // No refresh is called here; passing 1,000 ms is enough for the poll to fetch the new status.
    clock->advance(1'000);
    EXPECT_EQ(vm.status(), NearbyStatus::starting);
    ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOff));
    clock->advance(1'000);
    EXPECT_EQ(vm.status(), NearbyStatus::bluetoothOff);
}

TEST_F(NearbyModeVMTest, OfflineHintAndTheLogLine)
{
    // Set before the view model is built, because a signed-out model gives no hint.
    app.session.isAuthenticated = true;
    NearbyModeVM vm(&poller);
    EXPECT_EQ(vm.offlineHint(), NearbyOfflineHint::none());
    poller.setOffline(true);
    EXPECT_TRUE(vm.isOffline());
    EXPECT_EQ(vm.offlineHint(), NearbyOfflineHint::offerToggle());
    mvtest::LogCapture logs;
    vm.setEnabled(true);
    EXPECT_EQ(vm.offlineHint(), NearbyOfflineHint::ofStatus(vm.status()));
    EXPECT_NE(vm.status(), NearbyStatus::off);
    vm.setEnabled(true);
    EXPECT_EQ(logged(logs, "[NearbyModeVM] 使用者開啟附近模式"), 2) << "logged even when already on";
    // The mode is still on and the poller still offline, so being signed out must outrank both.
    NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    EXPECT_FALSE(vm.isLoggedIn());
    EXPECT_EQ(vm.offlineHint(), NearbyOfflineHint::none());
}

}  // namespace
