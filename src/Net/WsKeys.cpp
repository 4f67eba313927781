/*
 * Gives the WebSocket code its key operations by forwarding them to CryptoMgr::shared(). A
 * replacement set through install() takes over from the next current() call on.
 */
#include "Net/WsKeys.h"

#include "Core/CryptoMgr.h"

namespace {

class CryptoWsKeys final : public WsKeys {
public:
    std::optional<QByteArray> signCombined(const QByteArray& message) override
    {
        return CryptoMgr::shared().signCombined(message);
    }
    bool hasAccountKey() const override { return !CryptoMgr::shared().accountKey().isEmpty(); }
    QByteArray safeEncPk() const override { return CryptoMgr::shared().safeEncPk(); }
    std::optional<QByteArray> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk) override
    {
        auto key = CryptoMgr::shared().openAccountKeyBox(box, senderPk);
        if (!key) return std::nullopt;
        // The opened key becomes a plain QByteArray, which the caller has to wipe.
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
    // Only the pointer is kept: ownership stays with the caller, and the object must live until it
    // is replaced or reset with nullptr.
    g_installed = keys;
}
