#pragma once

// Fakes of the server client's neighbours and a handle on the stand-in server process.

#include "Core/AppServices.h"
#include "Core/ServerConfig.h"
#include "Net/API.h"
#include "Net/NetServices.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

#include <ostream>

namespace nettest {

// Device keys with real libsodium keys; the envelope is built with our codec, the stand-in
// server reads it with its own.
class FakeDeviceKeys : public NetDeviceKeys {
public:
    FakeDeviceKeys();
    QString idType() const override { return m_idType; }
    std::optional<QString> numericId() const override { return m_numericId; }
    std::optional<QByteArray> signPk() const override { return m_signPk; }
    std::optional<QByteArray> encPk() const override { return m_encPk; }
    std::optional<QByteArray> encSk() const override { return m_encSk; }
    std::optional<QByteArray> sealKps(const QString& token, const QString& action, const PlainMap& body,
                                      const std::optional<PlainArray>& raw) override;
    bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& signPk) override;
    void setTmpConnId(const QString& id) override;
    bool clearTmpIdIfMatches(const QString& token) override;
    std::optional<QByteArray> encNameWithAK(const QString& name) override;
    bool hasAccountKey() const override { return m_accountKey.has_value(); }

    void rotate();  // new key pairs
    QString m_idType = QStringLiteral("tmp");
    std::optional<QString> m_numericId;
    std::optional<QByteArray> m_encPk, m_encSk, m_signPk, m_signSk;
    std::optional<QByteArray> m_accountKey;
    QStringList tmpIdsSet;
    int sealCount = 0;
};

class FakeNearby : public NetNearby {
public:
    SendResult trySend(const QString& action, bool httpOffline, bool firstAttempt, const PlainMap& params,
                       const std::optional<PlainArray>& raw) override;
    QCoro::Task<NearbyRequestResult> awaitResult(quint64 handle, CancelToken cancel) override;
    qint64 currentGeneration() const override { return generation; }
    bool streakTripped() const override { return tripped; }
    void resetFailureStreak() override
    {
        ++resets;
        tripped = false;
    }
    void noteServerFailure() override { ++failures; }
    void refresh() override { ++refreshes; }

    // What trySend answers; by default nothing is taken.
    std::function<SendResult(const QString& action, bool offline, bool first)> decide;
    NearbyRequestResult result = NearbyRequestResult::of(NearbyRequestResult::Kind::sessionEnded);
    qint64 generation = 1;
    qint64 generationAfterWait = -1;  // when >= 0, the generation moves while waiting
    bool tripped = false;
    int failures = 0, resets = 0, refreshes = 0, offered = 0;
    QStringList offeredActions;
};

class FakeConnection : public NetConnection {
public:
    bool isHttpOffline() const override { return offline; }
    void reconnectIfServerBack() override { ++reconnectChecks; }
    void scheduleCredentialReconnect(qint64 delayMs) override { credentialReconnects << delayMs; }
    void noteServerUnanswered() override { ++unanswered; }
    QCoro::Task<void> ensureAccountKey() override
    {
        ++accountKeyWaits;
        co_return;
    }
    bool offline = false;
    int reconnectChecks = 0;
    int accountKeyWaits = 0;
    int unanswered = 0;
    QList<qint64> credentialReconnects;
};

class FakeLightEnc : public NetLightEnc {
public:
    std::pair<PlainRows, bool> decryptList(const PlainRows& rows, int sourceKind) override;
    PlainMap decryptRecord(const PlainMap& row, const QString& fileId) override;
    bool commit = true;
    QList<int> kinds;
};

// The application state: session fields, logout and the banners, recorded.
class FakeApp {
public:
    FakeApp();
    ~FakeApp();
    void logoutNow();  // what a logout does to the fields the guards read
    AppSessionFields fields;
    QList<std::pair<int, bool>> logouts;
    QStringList danger, warning, success;
    QStringList allBanners() const { return danger + warning + success; }
};

// The stand-in server, started once per test binary on a free port.
class Peer {
public:
    static Peer& shared();
    // Stops the shared stand-in. The test runner does it after the last test; a program that runs
    // without it (a benchmark) calls this before its application object goes.
    static void stopShared();
    bool isRunning() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString encPk() const { return m_encPk; }
    QString signPk() const { return m_signPk; }
    QJsonObject control(const QJsonObject& cmd);
    QJsonArray requests();
    // The requests of one action ("file_list") or one endpoint path ("/clock").
    QJsonArray requestsFor(const QString& actionOrPath);
    void queue(const QString& match, QJsonObject spec, int times = 1);
    // The next `times` requests of `match` are carried out as usual, but their answers wait for
    // releaseHeld(): a client can be driven while its write travels.
    void holdAnswers(const QString& match, int times = 1);
    // Sends the answers kept back; how many there were.
    int releaseHeld();
    int heldCount();
    // Registers the fake's keys under "app.<id>" and switches the fake to that identity.
    void pairAsApp(FakeDeviceKeys& keys, const QString& id);

    ~Peer();

private:
    Peer();
    std::unique_ptr<QProcess> m_process;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_encPk, m_signPk;
};

// A stand-in of a test's own, beside the shared one: started with `args` (a free port is added),
// killed with the object, as the try-out's stand-in is when its client quits.
class StandInProcess {
public:
    explicit StandInProcess(const QStringList& args);
    ~StandInProcess() { stop(); }
    void stop();
    // Ends the stand-in with a signal (SIGTERM, as the try-out stops it, or SIGKILL) at once.
    void stopWith(int signal);
    bool ok() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QJsonObject control(const QJsonObject& cmd);
    // The server the stand-in wrote into the server.ini of `configDir`.
    static ServerEndpoint endpointIn(const QString& configDir);

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// The stand-in with its Safe approving pairings by itself and the demo vault, writing the
// server.ini of `configDir` that the client under test is pointed at.
class DemoStandIn : public StandInProcess {
public:
    explicit DemoStandIn(const QString& configDir);
    bool ok() const { return StandInProcess::ok() && !m_endpoint.baseUrl.isEmpty(); }
    const ServerEndpoint& endpoint() const { return m_endpoint; }
    const QString& configDir() const { return m_configDir; }

private:
    QString m_configDir;
    ServerEndpoint m_endpoint;
};

// Runs a task to its end on the event loop. Timers of the shared virtual clock that fall due
// within `autoAdvanceMs` are advanced automatically (resend delays), so request time-outs,
// which are longer, never fire unless a test advances time itself.
template <class T>
std::optional<T> run(QCoro::Task<T> task, VirtualClock* clock = nullptr, qint64 autoAdvanceMs = 35'000,
                     int realTimeoutMs = 15'000)
{
    std::optional<T> out;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T>& o, bool& d) -> QCoro::Task<void> {
        o.emplace(co_await std::move(t));
        d = true;
    };
    auto w = wrapper(std::move(task), out, done);
    mvtest::runUntil(
        [&] {
            if (!done && clock) {
                const qint64 next = clock->nextDueInMs();
                if (next >= 0 && next <= autoAdvanceMs) clock->advance(next);
            }
            return done;
        },
        realTimeoutMs);
    return out;
}

// Starts a task and stores its result when it ends (the task keeps running in the background).
template <class T>
QCoro::Task<void> store(QCoro::Task<T> task, std::optional<T>& out)
{
    out.emplace(co_await std::move(task));
}

void runVoid(QCoro::Task<void> task, VirtualClock* clock = nullptr, int realTimeoutMs = 15'000);

// A sealed server message made by the independent oracle (python3-nacl and python3-msgpack).
QByteArray oracleSealed(const QByteArray& serverBoxSk, const QByteArray& serverSignSk, const QByteArray& devicePk,
                        const QJsonObject& header, const QJsonObject& body, const QString& tamper = {});

}  // namespace nettest
