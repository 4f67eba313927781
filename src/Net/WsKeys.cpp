#include "Net/WsKeys.h"

#include "Core/CryptoMgr.h"

#include <sodium.h>

namespace {

class CryptoWsKeys final : public WsKeys {
public:
    std::optional<QByteArray> signCombined(const QByteArray& message) override
    {
        CryptoMgr& c = CryptoMgr::shared();
        const SecureBytes& sk = c.signSk();
        if (sk.size() != crypto_sign_SECRETKEYBYTES || c.signPk().size() != int(crypto_sign_PUBLICKEYBYTES))
            return std::nullopt;
        QByteArray out(int(crypto_sign_BYTES) + message.size(), '\0');
        unsigned long long len = 0;
        if (crypto_sign(reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(message.constData()), quint64(message.size()),
                        sk.data())
            != 0)
            return std::nullopt;
        out.resize(int(len));
        return out;
    }
    bool hasAccountKey() const override { return !CryptoMgr::shared().accountKey().isEmpty(); }
    QByteArray safeEncPk() const override { return CryptoMgr::shared().safeEncPk(); }
    std::optional<QByteArray> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk) override
    {
        auto key = CryptoMgr::shared().openAccountKeyBox(box, senderPk);
        if (!key) return std::nullopt;
        return key->toByteArray();
    }
    bool storeAccountKey(const QByteArray& key) override { return CryptoMgr::shared().storeAccountKey(key); }
    void setAccountKey(const QByteArray& key) override { CryptoMgr::shared().setAccountKey(key); }
    std::optional<QString> decNameWithAK(const QByteArray& blob) override
    {
        return CryptoMgr::shared().decNameWithAK(blob);
    }
};

CryptoWsKeys g_default;
WsKeys* g_installed = nullptr;

}  // namespace

WsKeys& WsKeys::current()
{
    return g_installed ? *g_installed : g_default;
}

void WsKeys::install(WsKeys* keys)
{
    g_installed = keys;
}
