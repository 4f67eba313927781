/*
 * Merges the state of four managers into one dot colour and two activity flags. Nothing is cached:
 * the getters read the managers on each call, and changed() carries no value, so a listener must
 * ask again. The managers are held by reference and must outlive the indicator.
 */
#include "App/ConnectionIndicator.h"

#include "Net/API.h"
#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/LoadingMgr.h"

StatusColor statusColor(const ConnectionFacts& f)
{
    // Order decides when several facts hold: an active poller with a successful handshake gives
    // orange, not blue.
    if (f.isOffline) return StatusColor::gray;
    if (f.wsConnected) return StatusColor::green;
    if (f.pollerActive) return StatusColor::orange;
    if (f.httpConnected) return StatusColor::blue;
    return StatusColor::gray;
}

ConnectionIndicator::ConnectionIndicator(WsMgr& ws, API& api, HttpPollingMgr& polling, LoadingMgr& loading,
                                         QObject* parent)
    : QObject(parent), m_ws(ws), m_api(api), m_polling(polling), m_loading(loading)
{
    // It can fire without the colour or flags differing.
    const auto emitChanged = [this] { Q_EMIT changed(); };
    connect(&m_ws, &WsMgr::stateChanged, this, emitChanged);
    connect(&m_ws, &WsMgr::isPingingChanged, this, emitChanged);
    connect(&m_api, &API::isHttpConnectedChanged, this, emitChanged);
    connect(&m_polling, &HttpPollingMgr::isOfflineChanged, this, emitChanged);
    connect(&m_polling, &HttpPollingMgr::isActiveChanged, this, emitChanged);
    connect(&m_loading, &LoadingMgr::isLoadingChanged, this, emitChanged);
}

ConnectionIndicator::ConnectionIndicator(QObject* parent)
    : ConnectionIndicator(WsMgr::shared(), API::shared(), HttpPollingMgr::shared(), LoadingMgr::shared(), parent)
{
}

StatusColor ConnectionIndicator::color() const
{
    // The order must match the fields of ConnectionFacts; all are bool, so a swap would still
    // compile.
    return statusColor({m_polling.isOffline(), m_ws.state() == WsState::connected, m_polling.isActive(),
                        m_api.isHttpConnected()});
}

bool ConnectionIndicator::isBusy() const
{
    return m_ws.isPinging() || m_loading.isLoading();
}

bool ConnectionIndicator::isLoading() const
{
    return m_loading.isLoading();
}

#include "moc_ConnectionIndicator.cpp"
