#pragma once

// The neighbours the live Nearby manager is built over. The application leaves every member
// empty and gets its own shared instances; tests put in their own.

#include "Nearby/NearbyBleAdapter.h"

#include <optional>

class API;
class CryptoMgr;
class HttpPollingMgr;
class UserDefaults;
class WsMgr;

struct NearbyLiveEnv {
    HttpPollingMgr* poller = nullptr;  // reachability
    WsMgr* pushes = nullptr;           // where the phone's pushes go
    API* api = nullptr;                // the server probe
    CryptoMgr* keys = nullptr;         // identifiers and sessions of the pairing
    UserDefaults* defaults = nullptr;  // the stored switch
    NearbyAdapterFactory makeAdapter;  // the platform adapter (BlueZ on the system bus)
    std::optional<quint64> requestIdleTimeoutMs;
};
