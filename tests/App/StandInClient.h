#pragma once

// The client of this test process pointed at a stand-in server: its addresses and keys, an
// in-memory keyring, and the services reading the session from the application state.

#include "App/AppState.h"
#include "Core/AppServices.h"
#include "Core/ServerConfig.h"
#include "Platform/SecretStore.h"

namespace apptest {

inline void pointClientAt(const ServerEndpoint& endpoint, SecretStore& secrets)
{
    ServerConfig::setOverride(ServerConfig::Env::prod, endpoint);
    ServerConfig::setOverride(ServerConfig::Env::dev, endpoint);
    SecretStore::setShared(&secrets);
    AppServicesHooks hooks;
    hooks.session = [] {
        const AppState& s = AppState::shared();
        return AppSessionFields{s.sessionId(), s.currAppId(), s.currSafeId(), s.isAuthenticated()};
    };
    AppServices::install(std::move(hooks));
}

}  // namespace apptest
