// The status rule, the looks and the offline hint.

#include "Nearby/NearbyStatus.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using Phase = NearbyPeripheralPhase;
using K = NearbyPeripheralPhase::Kind;

// Baseline snapshot with the switch, manager, poller, server and serving flags all set, so that
// the phase and the two advertising flags decide the status. Cases about the earlier conditions
// turn single flags back off. An empty phase stands for having no peripheral.
NearbyStatusInputs serving(std::optional<Phase> phase, bool advertisingOn = false, bool wanted = false)
{
    NearbyStatusInputs in;
    in.switchOn = in.managerEnabled = in.pollerOffline = in.serverUnreachable = in.serving = true;
    in.peripheralPhase = phase;
    in.advertisingOn = advertisingOn;
    in.advertisingWanted = wanted;
    return in;
}

// Each row differs from a neighbour in few fields, so the table pins the order in which the rule
// looks at the snapshot as well as its results.
TEST(NearbyStatus, DerivedFromTheSnapshot)
{
    struct Case {
        const char* what;
        NearbyStatusInputs in;
        NearbyStatus expected;
    };
    // Has an established session and a ready peripheral, yet expects off: the switch outranks
    // everything else in the snapshot.
    NearbyStatusInputs offButConnected = serving(Phase::of(K::ready));
    offButConnected.switchOn = false;
    offButConnected.sessionEstablished = true;
    // Starts from a default snapshot, not from serving(), so only the fields set here are on.
    NearbyStatusInputs noManagerOnline;
    noManagerOnline.switchOn = true;
    NearbyStatusInputs noManagerOffline = noManagerOnline;
    noManagerOffline.pollerOffline = true;
    // The poller still counts as offline here; only the server flag is back. The slot count then
    // decides: 2 slots give draining, 0 give standby.
    NearbyStatusInputs back = serving(Phase::of(K::ready));
    back.serverUnreachable = false;
    back.slotCount = 2;
    NearbyStatusInputs backEmpty = back;
    backEmpty.slotCount = 0;
    // Not serving gives noPairing. The next snapshot adds only an established session and expects
    // connected, so a live session is looked at before the serving flag.
    NearbyStatusInputs unpaired = serving(std::nullopt);
    unpaired.serving = false;
    NearbyStatusInputs connectedNotServing = unpaired;
    connectedNotServing.sessionEstablished = true;
    NearbyStatusInputs connectedServing = serving(Phase::of(K::ready));
    connectedServing.sessionEstablished = true;
    // A ready phase without a session splits three ways: advertising on gives waitingForPhone,
    // only wanted gives starting, and neither gives waitingLowPower.
    const QList<Case> cases = {
        {"switch off wins", offButConnected, NearbyStatus::off},
        {"no manager, online", noManagerOnline, NearbyStatus::standby},
        {"no manager, offline", noManagerOffline, NearbyStatus::starting},
        {"server back with slots", back, NearbyStatus::draining},
        {"server back, none left", backEmpty, NearbyStatus::standby},
        {"not serving", unpaired, NearbyStatus::noPairing},
        {"connected, not serving", connectedNotServing, NearbyStatus::connected},
        {"connected, serving", connectedServing, NearbyStatus::connected},
        {"advertising", serving(Phase::of(K::ready), true), NearbyStatus::waitingForPhone},
        {"advertising wanted", serving(Phase::of(K::ready), false, true), NearbyStatus::starting},
        {"saving power", serving(Phase::of(K::ready)), NearbyStatus::waitingLowPower},
        {"powered off", serving(Phase::blocked(NearbyBlePower::poweredOff)), NearbyStatus::bluetoothOff},
        {"unauthorized", serving(Phase::blocked(NearbyBlePower::unauthorized)), NearbyStatus::denied},
        {"unsupported", serving(Phase::blocked(NearbyBlePower::unsupported)), NearbyStatus::unsupported},
        {"no peripheral", serving(std::nullopt), NearbyStatus::starting},
        {"no adapter", serving(Phase::of(K::noAdapter)), NearbyStatus::starting},
        {"rebuild", serving(Phase::of(K::rebuildScheduled)), NearbyStatus::starting},
        {"power unsettled", serving(Phase::of(K::powerUnsettled)), NearbyStatus::starting},
        {"publishing", serving(Phase::of(K::publishing)), NearbyStatus::starting},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's label tells which one
    // failed.
    for (const auto& c : cases) EXPECT_EQ(NearbyStatusRules::derive(c.in), c.expected) << c.what;
}

TEST(NearbyStatus, LooksAndOnlyDeniedOffersSettings)
{
    // Off is the one status checked to have no look, which is why the loop below starts at
    // standby.
    EXPECT_FALSE(NearbyStatusRules::look(NearbyStatus::off));
    const auto denied = NearbyStatusRules::look(NearbyStatus::denied);
    ASSERT_TRUE(denied);
    EXPECT_EQ(*denied, (NearbyStatusLook{"hand.raised.fill", "Bluetooth access is not allowed",
                                         NearbyStatusTone::attention, true}));
    EXPECT_EQ(NearbyStatusRules::look(NearbyStatus::starting)->text, QString::fromUtf8("Starting Bluetooth\u2026"));
    EXPECT_EQ(NearbyStatusRules::look(NearbyStatus::connected)->tone, NearbyStatusTone::good);
    int offering = 0;
    // Relies on the enum's order, with standby first and draining last. A status placed outside
    // that range would not be visited.
    for (int s = int(NearbyStatus::standby); s <= int(NearbyStatus::draining); ++s) {
        const auto look = NearbyStatusRules::look(NearbyStatus(s));
        ASSERT_TRUE(look) << s;
        // The flag adds 0 or 1, so the sum counts the looks that offer settings. Denied was
        // checked above to offer them, hence the expected total of one.
        offering += look->offersSettings;
    }
    EXPECT_EQ(offering, 1);
}

TEST(NearbyStatus, OfflineHint)
{
    using H = NearbyOfflineHint;
    // Either of the first two arguments being false suppresses the hint, even with a connected
    // status. With both true, the third chooses between offering the toggle and showing the
    // status.
    EXPECT_EQ(NearbyStatusRules::offlineHint(false, true, true, NearbyStatus::connected), H::none());
    EXPECT_EQ(NearbyStatusRules::offlineHint(true, false, true, NearbyStatus::connected), H::none());
    EXPECT_EQ(NearbyStatusRules::offlineHint(true, true, false, NearbyStatus::off), H::offerToggle());
    EXPECT_EQ(NearbyStatusRules::offlineHint(true, true, true, NearbyStatus::starting), H::ofStatus(NearbyStatus::starting));
    // Equality has to compare the carried status too; otherwise the check above would pass for a
    // hint with the wrong status.
    EXPECT_FALSE(H::ofStatus(NearbyStatus::starting) == H::ofStatus(NearbyStatus::connected));
    EXPECT_FALSE(H::none() == H::offerToggle());
}

}  // namespace
