#include "Net/NetServices.h"

namespace {

// Before the device keys register: no identity and no keys, so nothing can be sealed or sent.
class NoDeviceKeys final : public NetDeviceKeys {
public:
    QString idType() const override { return QStringLiteral("tmp"); }
    std::optional<QString> numericId() const override { return std::nullopt; }
    std::optional<QByteArray> signPk() const override { return std::nullopt; }
    std::optional<QByteArray> encPk() const override { return std::nullopt; }
    std::optional<QByteArray> encSk() const override { return std::nullopt; }
    std::optional<QByteArray> sealKps(const QString&, const QString&, const PlainMap&,
                                      const std::optional<PlainArray>&) override
    {
        return std::nullopt;
    }
    bool verifySeal(const QByteArray&, const QByteArray&, const QByteArray&) override { return false; }
    void setTmpConnId(const QString&) override {}
    bool clearTmpIdIfMatches(const QString&) override { return false; }
    std::optional<QByteArray> encNameWithAK(const QString&) override { return std::nullopt; }
    bool hasAccountKey() const override { return false; }
};

// Without a Nearby manager nothing takes the Bluetooth road.
class NoNearby final : public NetNearby {
public:
    SendResult trySend(const QString&, bool, bool, const PlainMap&, const std::optional<PlainArray>&) override
    {
        return {};
    }
    QCoro::Task<NearbyRequestResult> awaitResult(quint64) override
    {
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
    bool isHttpOffline() const override { return false; }
    void reconnectIfServerBack() override {}
    void scheduleCredentialReconnect(qint64) override {}
    QCoro::Task<void> ensureAccountKey() override { co_return; }
};

// Until the trust gate registers, rows pass unopened and count as unverified.
class PassThroughLightEnc final : public NetLightEnc {
public:
    std::pair<PlainRows, bool> decryptList(const PlainRows& rows, int) override
    {
        PlainRows out = rows;
        for (auto& r : out) r[QStringLiteral("_md_trust")] = QStringLiteral("unverified");
        return {out, true};
    }
    PlainMap decryptRecord(const PlainMap& row, const QString&) override
    {
        PlainMap out = row;
        out[QStringLiteral("_md_trust")] = QStringLiteral("unverified");
        return out;
    }
};

NoDeviceKeys g_noKeys;
NoNearby g_noNearby;
NoConnection g_noConnection;
PassThroughLightEnc g_passThrough;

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

void resetAll()
{
    g_keys = nullptr;
    g_nearby = nullptr;
    g_connection = nullptr;
    g_lightEnc = nullptr;
}

NetDeviceKeys& deviceKeys() { return g_keys ? *g_keys : g_noKeys; }
NetNearby& nearby() { return g_nearby ? *g_nearby : g_noNearby; }
NetConnection& connection() { return g_connection ? *g_connection : g_noConnection; }
NetLightEnc& lightEnc() { return g_lightEnc ? *g_lightEnc : g_passThrough; }

}  // namespace NetServices
