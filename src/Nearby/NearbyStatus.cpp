/*
 * Turns a snapshot of inputs into one status, a status into its icon, text and tone, and the login
 * and server state into a hint for the offline bar. The functions hold no state, so equal inputs
 * give the same status or hint; only the text of a look also depends on the installed
 * translations. In the derivation the first matching test wins, which makes the order of the tests
 * part of the rule.
 */
#include "Nearby/NearbyStatus.h"

#include <QCoreApplication>

namespace NearbyStatusRules {

NearbyStatus derive(const NearbyStatusInputs& in)
{
    if (!in.switchOn) return NearbyStatus::off;
    // With the switch on but the manager not enabled, an offline poller means the start is still
    // to come, while an online one means there is nothing to do yet.
    if (!in.managerEnabled) return in.pollerOffline ? NearbyStatus::starting : NearbyStatus::standby;
    // A reachable server outranks everything below, even an established session: with slotCount 2
    // the result is draining, with 0 it is standby.
    if (!in.serverUnreachable) return in.slotCount > 0 ? NearbyStatus::draining : NearbyStatus::standby;
    // An established session wins over serving being false; noPairing is left for the case where
    // neither holds.
    if (!in.serving || in.sessionEstablished) return in.sessionEstablished ? NearbyStatus::connected : NearbyStatus::noPairing;
    if (!in.peripheralPhase) return NearbyStatus::starting;
    using K = NearbyPeripheralPhase::Kind;
    switch (in.peripheralPhase->kind) {
    case K::blocked:
        switch (in.peripheralPhase->blockedBy) {
        case NearbyBlePower::poweredOff: return NearbyStatus::bluetoothOff;
        case NearbyBlePower::unauthorized: return NearbyStatus::denied;
        case NearbyBlePower::unsupported: return NearbyStatus::unsupported;
        default: return NearbyStatus::starting;
        }
    // Advertising that is on counts as waiting even if it is no longer wanted. When it is off,
    // wanted gives starting and not wanted gives waitingLowPower.
    case K::ready:
        if (in.advertisingOn) return NearbyStatus::waitingForPhone;
        return in.advertisingWanted ? NearbyStatus::starting : NearbyStatus::waitingLowPower;
    // Covers noAdapter, powerUnsettled, publishing and rebuildScheduled, which all show as
    // starting.
    default: return NearbyStatus::starting;
    }
}

std::optional<NearbyStatusLook> look(NearbyStatus status)
{
    // The English text is also the lookup key in the "NearbyStatus" context, so rewording it here
    // without updating the translations makes the line fall back to English.
    const auto make = [](const char* symbol, const char* text, NearbyStatusTone tone, bool settings) {
        return NearbyStatusLook{QString::fromLatin1(symbol), QCoreApplication::translate("NearbyStatus", text), tone,
                                settings};
    };
    using T = NearbyStatusTone;
    switch (status) {
    case NearbyStatus::off: return std::nullopt;
    case NearbyStatus::standby:
        return make("pause.circle", "Standing by: used only when the server can't be reached", T::neutral, false);
    case NearbyStatus::starting: return make("hourglass", "Starting Bluetooth\u2026", T::neutral, false);
    case NearbyStatus::noPairing:
        return make("exclamationmark.triangle", "No paired phone can use Nearby Mode", T::attention, false);
    case NearbyStatus::bluetoothOff:
        return make("antenna.radiowaves.left.and.right.slash", "Bluetooth is off", T::attention, false);
    case NearbyStatus::denied: return make("hand.raised.fill", "Bluetooth access is not allowed", T::attention, true);
    case NearbyStatus::unsupported: return make("nosign", "Bluetooth is not available on this device", T::attention, false);
    case NearbyStatus::waitingForPhone:
        return make("dot.radiowaves.left.and.right", "Waiting for your phone nearby", T::neutral, false);
    case NearbyStatus::waitingLowPower:
        return make("dot.radiowaves.left.and.right", "Waiting for your phone nearby (saving power)", T::neutral, false);
    case NearbyStatus::connected: return make("checkmark.circle.fill", "Connected to your phone nearby", T::good, false);
    case NearbyStatus::draining:
        return make("arrow.triangle.2.circlepath", "Server is back. Finishing Bluetooth requests\u2026", T::neutral, false);
    }
    return std::nullopt;
}

NearbyOfflineHint offlineHint(bool loggedIn, bool serverOffline, bool switchOn, NearbyStatus status)
{
    if (!loggedIn || !serverOffline) return NearbyOfflineHint::none();
    if (switchOn) return NearbyOfflineHint::ofStatus(status);
    return NearbyOfflineHint::offerToggle();
}

}  // namespace NearbyStatusRules
