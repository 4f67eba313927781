#pragma once

// What the user is shown of Nearby mode: one of eleven statuses, derived by a pure rule from a
// snapshot of the switch, the manager, the reachability poller and the peripheral, each with its
// look (symbol name, English text, tone, whether the Bluetooth settings button is offered), and
// the hint that decides what the offline bar shows.

#include "Nearby/NearbyBleTypes.h"

#include <QString>

#include <optional>

// How far the Bluetooth peripheral has come, as the status needs it.
struct NearbyPeripheralPhase {
    enum class Kind { blocked, noAdapter, powerUnsettled, publishing, ready, rebuildScheduled };
    Kind kind = Kind::noAdapter;
    NearbyBlePower blockedBy = NearbyBlePower::poweredOff;  // blocked: poweredOff, unauthorized or unsupported

    static NearbyPeripheralPhase of(Kind k) { return {k, NearbyBlePower::poweredOff}; }
    static NearbyPeripheralPhase blocked(NearbyBlePower p) { return {Kind::blocked, p}; }
    bool operator==(const NearbyPeripheralPhase& o) const
    {
        return kind == o.kind && (kind != Kind::blocked || blockedBy == o.blockedBy);
    }
};

struct NearbyStatusInputs {
    bool switchOn = false;
    bool managerEnabled = false;
    bool pollerOffline = false;
    bool serverUnreachable = false;
    bool serving = false;
    bool advertisingWanted = false;
    int slotCount = 0;
    bool sessionEstablished = false;
    std::optional<NearbyPeripheralPhase> peripheralPhase;
    bool advertisingOn = false;
};

enum class NearbyStatus {
    off,
    standby,
    starting,
    noPairing,
    bluetoothOff,
    denied,
    unsupported,
    waitingForPhone,
    waitingLowPower,
    connected,
    draining,
};

enum class NearbyStatusTone { neutral, good, attention };

struct NearbyStatusLook {
    QString symbol;  // symbol name of the status icon
    QString text;    // the English text, also the key of its translations
    NearbyStatusTone tone = NearbyStatusTone::neutral;
    bool offersSettings = false;
    bool operator==(const NearbyStatusLook&) const = default;
};

struct NearbyOfflineHint {
    enum class Kind { status, none, offerToggle };
    Kind kind = Kind::none;
    NearbyStatus status = NearbyStatus::off;  // status

    static NearbyOfflineHint none() { return {}; }
    static NearbyOfflineHint offerToggle() { return {Kind::offerToggle, NearbyStatus::off}; }
    static NearbyOfflineHint ofStatus(NearbyStatus s) { return {Kind::status, s}; }
    bool operator==(const NearbyOfflineHint& o) const
    {
        return kind == o.kind && (kind != Kind::status || status == o.status);
    }
};

namespace NearbyStatusRules {
NearbyStatus derive(const NearbyStatusInputs& in);
// Nothing for off. The text is translated through the application's translations.
std::optional<NearbyStatusLook> look(NearbyStatus status);
NearbyOfflineHint offlineHint(bool loggedIn, bool serverOffline, bool switchOn, NearbyStatus status);
}  // namespace NearbyStatusRules
