#include "App/AppNet.h"

#include "Net/API.h"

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
        PlainArray ids;
        for (const QString& id : shareIds) ids.emplace_back(id);
        PlainMap params;
        params[QString::fromUtf8("ids")] = PlainValue(std::move(ids));
        co_return co_await send(QString::fromUtf8("share_accept"), std::move(params));
    }
    QCoro::Task<bool> rejectShare(QString shareId, bool block) override
    {
        PlainMap params;
        params[QString::fromUtf8("ids")] = PlainValue(PlainArray{PlainValue(shareId)});
        params[QString::fromUtf8("block")] = PlainValue(block);
        co_return co_await send(QString::fromUtf8("share_reject"), std::move(params));
    }

    WsState wsState() const override { return WsMgr::shared().state(); }
    void wsConnect(bool shouldReconnect) override { WsMgr::shared().connect(shouldReconnect); }
    void wsDisconnect() override { WsMgr::shared().disconnect(); }
    void wsReconnectOnForeground() override { WsMgr::shared().reconnectOnForeground(); }
    QMetaObject::Connection onWsStateChanged(QObject* context, std::function<void(WsState)> fn) override
    {
        return QObject::connect(&WsMgr::shared(), &WsMgr::stateChanged, context,
                                [fn = std::move(fn)](int s) { fn(WsState(s)); });
    }

private:
    static QCoro::Task<bool> send(QString action, PlainMap params)
    {
        API::RequestOptions o;
        o.action = std::move(action);
        o.params = std::move(params);
        const auto out = co_await API::shared().sendLocked(std::move(o));
        co_return out.ok();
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
