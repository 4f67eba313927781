/*
 * Holds the registry through which the server client reaches its neighbours, together with a
 * built-in stand-by for each. An accessor returns the installed object, or the default when its
 * pointer is null, so callers get a usable reference at any time. The device keys forward to
 * CryptoMgr, while the other three defaults give neutral answers. The pointer is read at each
 * accessor call, so a reference kept from before a setter call still leads to the earlier object.
 */
#include "Net/NetServices.h"

#include "Core/CryptoMgr.h"

namespace {

// The device keys of this Mac (CryptoMgr), as the pipeline uses them.
class CryptoDeviceKeys final : public NetDeviceKeys {
public:
    // CryptoMgr reports an absent key as an empty array; the interface uses nullopt for that, so
    // callers need a single test.
    static std::optional<QByteArray> nonEmpty(const QByteArray& b)
    {
        if (b.isEmpty()) return std::nullopt;
        return b;
    }
    QString idType() const override { return CryptoMgr::shared().idType(); }
    std::optional<QString> numericId() const override { return CryptoMgr::shared().numericId(); }
    std::optional<QByteArray> signPk() const override { return nonEmpty(CryptoMgr::shared().signPk()); }
    std::optional<QByteArray> encPk() const override { return nonEmpty(CryptoMgr::shared().encPk()); }
    std::optional<QByteArray> encSk() const override
    {
        const SecureBytes& sk = CryptoMgr::shared().encSk();
        if (sk.isEmpty()) return std::nullopt;
        // This copy leaves the SecureBytes container, and wiping it falls to the caller.
        return sk.toByteArray();
    }
    std::optional<QByteArray> sealKps(const QString& token, const QString& action, const PlainMap& body,
                                      const std::optional<PlainArray>& raw) override
    {
        return CryptoMgr::shared().sealKps(token, action, body, raw);
    }
    // Needs no key of this device: the signer's public key comes in as an argument, and the call
    // goes to a static function.
    bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& signPk) override
    {
        return CryptoMgr::verifySeal(seal, message, signPk);
    }
    void setTmpConnId(const QString& id) override { CryptoMgr::shared().setTmpConnId(id); }
    bool clearTmpIdIfMatches(const QString& token) override { return CryptoMgr::shared().clearTmpIdIfMatches(token); }
    std::optional<QByteArray> encNameWithAK(const QString& name) override
    {
        return CryptoMgr::shared().encNameWithAK(name);
    }
    bool hasAccountKey() const override { return !CryptoMgr::shared().accountKey().isEmpty(); }
};

// Without a Nearby manager nothing takes the Bluetooth road.
class NoNearby final : public NetNearby {
public:
    SendResult trySend(const QString&, bool, bool, const PlainMap&, const std::optional<PlainArray>&) override
    {
        // The default SendResult has the kind notTaken with handle 0, which tells the caller to
        // use another road.
        return {};
    }
    QCoro::Task<NearbyRequestResult> awaitResult(quint64, CancelToken) override
    {
        // trySend() never returns pending here, so there is no handle to wait for. Ending at once
        // keeps a stray caller from being suspended forever.
        co_return NearbyRequestResult::of(NearbyRequestResult::Kind::sessionEnded);
    }
    qint64 currentGeneration() const override { return 0; }
    bool streakTripped() const override { return false; }
    void resetFailureStreak() override {}
    void noteServerFailure() override {}
    void refresh() override {}
};

class NoConnection final : public NetConnection {
public:
    // With no poller to judge reachability, the server counts as reachable.
    bool isHttpOffline() const override { return false; }
    void reconnectIfServerBack() override {}
    void scheduleCredentialReconnect(qint64) override {}
    // The co_return makes this a coroutine that finishes at once. An awaiting caller goes on
    // without a key having been fetched.
    QCoro::Task<void> ensureAccountKey() override { co_return; }
};

// Until the records layer registers its light decryption (LightEnc), no list metadata is shown:
// rows lose every form of it and count as unverified. Nothing is judged, so nothing needs storing.
class WithheldLightEnc final : public NetLightEnc {
public:
    static void withhold(PlainMap& row)
    {
        row.erase(QStringLiteral("data_plain"));
        row.erase(QStringLiteral("share_data_plain"));
        row.erase(QStringLiteral("share_data_plain_enc"));
        // Assignment replaces a "_md_trust" that arrived with the row, so incoming data cannot
        // claim a better status. The erase calls do nothing when a key is absent.
        row[QStringLiteral("_md_trust")] = QStringLiteral("unverified");
    }
    std::pair<PlainRows, bool> decryptList(const PlainRows& rows, int kind) override
    {
        // The caller's rows are const, so a copy is made and handed to the in-place version; both
        // paths thus withhold the same fields.
        return decryptOwnedList(PlainRows(rows), kind);
    }
    std::pair<PlainRows, bool> decryptOwnedList(PlainRows&& rows, int) override
    {
        for (auto& r : rows) withhold(r);
        // A named rvalue reference is an lvalue, so without std::move the whole list would be
        // copied into the pair.
        return {std::move(rows), true};
    }
    PlainMap decryptRecord(const PlainMap& row, const QString&) override
    {
        PlainMap out = row;
        withhold(out);
        return out;
    }
};

// These objects hold no state, and CryptoMgr::shared() is called only inside the methods, so
// building them at program start does not touch CryptoMgr.
CryptoDeviceKeys g_cryptoKeys;
NoNearby g_noNearby;
NoConnection g_noConnection;
WithheldLightEnc g_withheld;

// Null means "use the default". The registry does not own what is installed, so an object must be
// taken out before it is destroyed.
NetDeviceKeys* g_keys = nullptr;
NetNearby* g_nearby = nullptr;
NetConnection* g_connection = nullptr;
NetLightEnc* g_lightEnc = nullptr;

}  // namespace

namespace NetServices {

void setDeviceKeys(NetDeviceKeys* keys) { g_keys = keys; }
void setNearby(NetNearby* nearby) { g_nearby = nearby; }
void setConnection(NetConnection* connection) { g_connection = connection; }
void setLightEnc(NetLightEnc* lightEnc) { g_lightEnc = lightEnc; }

// Puts the four defaults back and deletes nothing.
void resetAll()
{
    g_keys = nullptr;
    g_nearby = nullptr;
    g_connection = nullptr;
    g_lightEnc = nullptr;
}

NetDeviceKeys& deviceKeys() { return g_keys ? *g_keys : g_cryptoKeys; }
NetNearby& nearby() { return g_nearby ? *g_nearby : g_noNearby; }
NetConnection& connection() { return g_connection ? *g_connection : g_noConnection; }
NetLightEnc& lightEnc() { return g_lightEnc ? *g_lightEnc : g_withheld; }

}  // namespace NetServices
