#include "App/AppNet.h"

#include "Core/CryptoMgr.h"
#include "Net/API.h"
#include "Net/WsKeys.h"

#include <sodium.h>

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

// The push channel's signature over "token.seconds" with this device's signing key. The key is
// kept as its 32-byte seed, so the full secret key is derived for each signature and wiped at
// once. Everything else is answered by the keys the push channel uses by default.
class DeviceWsKeys final : public WsKeys {
public:
    explicit DeviceWsKeys(WsKeys& fallback) : m_fallback(fallback) {}
    std::optional<QByteArray> signCombined(const QByteArray& message) override
    {
        const SecureBytes& seed = CryptoMgr::shared().signSk();
        if (seed.size() != crypto_sign_SEEDBYTES) return std::nullopt;
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        if (crypto_sign_seed_keypair(pk, sk, seed.data()) != 0) return std::nullopt;
        QByteArray out(int(crypto_sign_BYTES) + message.size(), '\0');
        unsigned long long len = 0;
        const int rc = crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len,
                                   reinterpret_cast<const unsigned char*>(message.constData()),
                                   quint64(message.size()), sk);
        sodium_memzero(sk, sizeof sk);
        if (rc != 0) return std::nullopt;
        out.resize(int(len));
        return out;
    }
    bool hasAccountKey() const override { return m_fallback.hasAccountKey(); }
    QByteArray safeEncPk() const override { return m_fallback.safeEncPk(); }
    std::optional<QByteArray> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk) override
    {
        return m_fallback.openAccountKeyBox(box, senderPk);
    }
    bool storeAccountKey(const QByteArray& key) override { return m_fallback.storeAccountKey(key); }
    void setAccountKey(const QByteArray& key) override { m_fallback.setAccountKey(key); }
    std::optional<QString> decNameWithAK(const QByteArray& blob) override { return m_fallback.decNameWithAK(blob); }

private:
    WsKeys& m_fallback;
};

AppNet* g_current = nullptr;

}  // namespace

AppNet& AppNet::live()
{
    static LiveNet net;
    return net;
}

void AppNet::installPushChannelKeys()
{
    static DeviceWsKeys keys(WsKeys::current());
    WsKeys::install(&keys);
}

AppNet& AppNet::current()
{
    return g_current ? *g_current : live();
}

void AppNet::setCurrent(AppNet* net)
{
    g_current = net;
}
