/*
 * Forwards the calls of the session and pairing code to the shared API, ShareAPI and WsMgr
 * objects. Callers go through current(), which gives the installed replacement or, when none is
 * set, the one live object. The replacement is held as a plain pointer, so its owner must keep it
 * alive until setCurrent() is given another or nullptr.
 */
#include "App/AppNet.h"

#include "Net/API.h"
#include "Sharing/ShareAPI.h"

namespace {

class LiveNet final : public AppNet {
public:
    QCoro::Task<bool> handshake(QString deviceName) override { co_return co_await API::shared().handshake(deviceName); }
    void resetFileListState() override { API::shared().resetFileListState(); }
    void dropCachedFullList() override { API::shared().setCachedFullList(std::nullopt); }
    QCoro::Task<bool> appUpdate(QString name) override
    {
        const auto out = co_await API::shared().appUpdate(name);
        co_return out.ok();
    }
    QCoro::Task<bool> acceptShares(QStringList shareIds) override
    {
        co_return co_await ShareAPI::shared().acceptShares(std::move(shareIds));
    }
    QCoro::Task<bool> rejectShare(QString shareId, bool block) override
    {
        co_return co_await ShareAPI::shared().rejectShares(std::move(shareId), block);
    }

    WsState wsState() const override { return WsMgr::shared().state(); }
    void wsConnect(bool shouldReconnect) override { WsMgr::shared().connect(shouldReconnect); }
    void wsDisconnect() override { WsMgr::shared().disconnect(); }
    void wsReconnectOnForeground() override { WsMgr::shared().reconnectOnForeground(); }
    QMetaObject::Connection onWsStateChanged(QObject* context, std::function<void(WsState)> fn) override
    {
        // The signal carries the state as an int, which is cast back for fn. With context as
        // receiver, Qt ends the connection when that object is destroyed.
        return QObject::connect(&WsMgr::shared(), &WsMgr::stateChanged, context,
                                [fn = std::move(fn)](int s) { fn(WsState(s)); });
    }
};

AppNet* g_current = nullptr;

}  // namespace

AppNet& AppNet::live()
{
    static LiveNet net;
    return net;
}

AppNet& AppNet::current()
{
    return g_current ? *g_current : live();
}

void AppNet::setCurrent(AppNet* net)
{
    g_current = net;
}
