#pragma once

// The client of this test process pointed at a stand-in server: its addresses and keys, an
// in-memory keyring, and the services reading the session from the application state; and what
// the stand-in tells of the client's requests.

#include "App/AppState.h"
#include "Core/AppServices.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Platform/SecretStore.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace apptest {

// The bound of the window tests' waits. Each wait ends on its event (an answer over a real socket
// from a process of its own, a page of the web engine, a window shown); a busy machine or a
// sanitizer build slows those many times over, and the bound only turns a hang into a failure.
inline constexpr int kHangBoundMs = 60'000;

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

// How many reads of item `id`'s sealed body (a release, or a read of the newest copy) the
// stand-in at `server` has answered: to `device` ("app.<id>"), or to any device when it is empty.
// The stand-in reads the body it holds as it takes the request in, before it answers.
inline int bodyReadsOf(const ServerEndpoint& server, const QString& id, const QString& device = {})
{
    int n = 0;
    const QJsonObject log = mvtest::postControl(server.baseUrl + QStringLiteral("/_control"), {{"cmd", "requests"}});
    for (const QJsonValue& v : log.value(QStringLiteral("requests")).toArray()) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("action")).toString() != QLatin1String("file_req_enc_data")) continue;
        if (!device.isEmpty() && r.value(QStringLiteral("id")).toString() != device) continue;
        if (r.value(QStringLiteral("params")).toObject().value(QStringLiteral("ids")).toArray().contains(QJsonValue(id))) ++n;
    }
    return n;
}

// Waits until the stand-in has answered this client more than `before` reads of item `id` and
// the client has taken the answer in: no request of it is in flight any more (a request holds
// the client's request lock until its answer is in and the code that awaited it has run on). A
// version written elsewhere after this is news to whatever asked.
inline bool bodyReadTakenIn(const ServerEndpoint& server, const QString& id, int before, const QString& device = {})
{
    return mvtest::runUntil([&] { return bodyReadsOf(server, id, device) > before; }, kHangBoundMs)
           && mvtest::runUntil([] { return !API::shared().requestLock().isLocked(); }, kHangBoundMs);
}

}  // namespace apptest
