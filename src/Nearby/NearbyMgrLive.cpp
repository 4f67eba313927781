// The one live Nearby manager of the process: its dependencies bound to the application's
// neighbours, its Bluetooth peripheral, its subscriptions to reachability and logout, its tick
// timer, the switch of the interface, the status snapshot and the intake of the phone's pushes.

#include "Nearby/NearbyBleCoreAdapter.h"
#include "Nearby/NearbyLive.h"
#include "Nearby/NearbyMgr.h"
#include "Nearby/NearbyPeripheral.h"

#include "Core/CryptoMgr.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <memory>

namespace {

// NearbyModeVM.cpp reads the stored switch under the same string, so the two constants must stay
// equal; otherwise the interface would show a switch that the manager never wrote.
const QString kLiveEnabledKey = QStringLiteral("nearbyModeEnabled");
// The per-request timeout of the server client, which the phone's answers are held to too.
constexpr quint64 kDefaultRequestTimeoutMs = 60'000;

// Members are destroyed in reverse order of declaration, so the ticker and the peripheral, which
// has the manager as its sink, go before the manager itself.
struct Live {
    NearbyLiveEnv env;
    std::unique_ptr<NearbyMgr> mgr;
    std::unique_ptr<NearbyPeripheral> peripheral;
    std::unique_ptr<ClockTimer> ticker;
    // Left alone by releaseLive, so listeners connected once stay connected when a new manager is
    // built.
    std::unique_ptr<NearbyModeSignal> modeChanged;
    QMetaObject::Connection pollerConnection;
    NotificationHub::ObserverId logoutObserver = 0;
};

Live& live()
{
    static Live l;
    return l;
}

// Each of these accessors looks for an override at the moment of the call and falls back to the
// shared object when the environment's member is null.
HttpPollingMgr& poller() { return live().env.poller ? *live().env.poller : HttpPollingMgr::shared(); }
WsMgr& pushes() { return live().env.pushes ? *live().env.pushes : WsMgr::shared(); }
API& api() { return live().env.api ? *live().env.api : API::shared(); }
CryptoMgr& keys() { return live().env.keys ? *live().env.keys : CryptoMgr::shared(); }
UserDefaults& defaults() { return live().env.defaults ? *live().env.defaults : UserDefaults::shared(); }
bool storedSwitch() { return defaults().boolValue(kLiveEnabledKey, false); }

// The reply is discarded. The manager's offline flag is set through the poller subscription made
// in makeLive, not from here.
QCoro::Task<void> probe()
{
    (void)co_await api().ping();
}

// Forwards the pipeline's calls to the live manager, building it on first use.
class LiveRoad final : public NetNearby {
public:
    SendResult trySend(const QString& action, bool httpOffline, bool firstAttempt, const PlainMap& params,
                       const std::optional<PlainArray>& raw) override
    {
        return NearbyMgr::shared().trySend(action, httpOffline, firstAttempt, params, raw);
    }
    QCoro::Task<NearbyRequestResult> awaitResult(quint64 handle, CancelToken cancel) override
    {
        return NearbyMgr::shared().awaitResult(handle, std::move(cancel));
    }
    // Even these plain queries go through shared() and so build the manager; code that must not
    // build one uses current().
    qint64 currentGeneration() const override { return NearbyMgr::shared().currentGeneration(); }
    bool streakTripped() const override { return NearbyMgr::shared().streakTripped(); }
    void resetFailureStreak() override { NearbyMgr::shared().resetFailureStreak(); }
    void noteServerFailure() override { NearbyMgr::shared().noteServerFailure(); }
    void refresh() override { NearbyMgr::shared().refresh(); }
};

}  // namespace

NearbyMgr& NearbyMgr::shared()
{
    // makeLive stores the manager before it wires the peripheral and the subscriptions, so a
    // nested call during that wiring gets the same manager instead of building a second.
    if (!live().mgr) makeLive();
    return *live().mgr;
}

NearbyMgr* NearbyMgr::current()
{
    return live().mgr.get();
}

NearbyPeripheral* NearbyMgr::currentPeripheral()
{
    return live().peripheral.get();
}

NearbyModeSignal& NearbyMgr::modeChanged()
{
    // Made on demand and apart from the manager, so a view model can connect while Nearby mode has
    // never been used.
    if (!live().modeChanged) live().modeChanged = std::make_unique<NearbyModeSignal>();
    return *live().modeChanged;
}

void NearbyMgr::useEnvironment(const NearbyLiveEnv& env)
{
    // The adapter factory, the time-out and the poller subscription are taken from the environment
    // once, in makeLive, so a later change would not reach a manager already built.
    live().env = env;
}

void NearbyMgr::install()
{
    // The pipeline is handed the road's address, so the road is static and outlives each manager.
    // After releaseLive the next call through it builds a new one.
    static LiveRoad road;
    NetServices::setNearby(&road);
}

NearbyMgr& NearbyMgr::makeLive()
{
    Live& l = live();
    NearbyMgrDeps deps;
    deps.loadEnabled = [] { return storedSwitch(); };
    deps.saveEnabled = [](bool on) { defaults().set(kLiveEnabledKey, on); };
    // Both key-store calls are gated by the stored switch: with Nearby mode off neither
    // identifiers nor sessions can be made.
    deps.identifiers = []() -> std::optional<NearbyBleIdentifiers> {
        const auto identity = keys().nearbyBleIdentifiers(storedSwitch());
        if (!identity) return std::nullopt;
        return identity->identifiers;
    };
    deps.makeSession = [](std::shared_ptr<NearbyGeneration> generation, quint64 nowMs) {
        return keys().makeNearbySession(storedSwitch(), std::move(generation), nowMs);
    };
    deps.nowMs = [] { return quint64(Clock::shared().monotonicMs()); };
    // Whole seconds, with the rest cut off: 1,700,000,000,999 ms gives 1,700,000,000.
    deps.unixSeconds = [] { return Clock::shared().nowMs() / 1000; };
    deps.requestIdleTimeoutMs = l.env.requestIdleTimeoutMs.value_or(kDefaultRequestTimeoutMs);
    deps.deliverPush = [](const QByteArray& inner, const QList<QByteArray>& raw) { decodePush(inner, raw); };
    deps.tickingChanged = [](bool on) {
        Live& state = live();
        if (!state.ticker) state.ticker = std::make_unique<ClockTimer>();
        // Stopping first makes a repeated true start the interval afresh on the one timer.
        state.ticker->stop();
        if (on)
            state.ticker->start(1000, true, [] {
                // The manager is looked up at each tick rather than captured, so a tick without a
                // manager does nothing.
                if (NearbyMgr* m = NearbyMgr::current()) m->tick();
            });
    };
    deps.probeServer = [] { return probe(); };

    l.mgr = std::make_unique<NearbyMgr>(std::move(deps));
    NearbyAdapterFactory factory = l.env.makeAdapter;
    if (!factory) {
        factory = [](quint64 generation, quint64 serial, NearbyBleAdapter::Handler handler) {
            return std::make_unique<NearbyBleCoreAdapter>(NearbyBleToken{generation, serial}, std::move(handler));
        };
    }
    // The peripheral shares the manager's generation object and clock, so both judge what is
    // outdated by the same counter and the same time.
    l.peripheral = std::make_unique<NearbyPeripheral>(l.mgr->generation(), l.mgr->m_deps.nowMs, std::move(factory));
    // The sink has to be in place before attachTransport gives the manager a transport to use, or
    // a pipe that opened early would have no receiver.
    l.peripheral->setSink(l.mgr.get(), l.mgr.get());
    NearbyMgr* mgr = l.mgr.get();
    mgr->attachTransport(l.peripheral.get());

    HttpPollingMgr& p = poller();
    // Starts empty, which equals neither true nor false, so the first value always passes: a first
    // false reaches setHttpOffline and a second false is dropped. It is shared because the
    // connection keeps its own copy of the lambda.
    auto last = std::make_shared<std::optional<bool>>();
    const auto follow = [mgr, last](bool offline) {
        if (*last == offline) return;  // duplicates removed
        *last = offline;
        mgr->setHttpOffline(offline);
    };
    l.pollerConnection = QObject::connect(&p, &HttpPollingMgr::isOfflineChanged, mgr, follow);
    // The signal reports changes only, so the present state is fed in by hand.
    follow(p.isOffline());
    l.logoutObserver = NotificationHub::shared().observe(QStringLiteral("AppState.userDidLogout"), mgr,
                                                         [mgr](const Notification&) { mgr->endAllSessions(); });
    return *mgr;
}

// Takes the wiring down in an order that matters: first the sources of calls (ticker, poller,
// logout), then the transport, then the peripheral, and the manager last.
void NearbyMgr::releaseLive()
{
    Live& l = live();
    l.ticker.reset();
    QObject::disconnect(l.pollerConnection);
    if (l.logoutObserver) NotificationHub::shared().removeObserver(l.logoutObserver);
    l.logoutObserver = 0;
    // The manager holds a bare pointer to the peripheral, so it must let go before the peripheral
    // is destroyed.
    if (l.mgr) l.mgr->attachTransport(nullptr);
    l.peripheral.reset();
    l.mgr.reset();
    l.env = NearbyLiveEnv{};
}

void NearbyMgr::setModeEnabled(bool on)
{
    if (on) {
        NearbyMgr& mgr = shared();
        if (!mgr.isEnabled()) mgr.setEnabled(true);
    } else if (NearbyMgr* mgr = current()) {
        // Unlike switching on, this is not skipped when the manager is already off.
        mgr->setEnabled(false);
    } else {
        // With no manager there is nothing to shut down, so only the stored switch is written and
        // none is built for it.
        defaults().set(kLiveEnabledKey, false);
    }
    // NearbyModeVM::refresh rereads the stored switch and the status on this signal, so both must
    // be settled before it is sent.
    Q_EMIT modeChanged().changed();
}

NearbyStatus NearbyMgr::currentStatus()
{
    // The switch and the poller can be read without a manager; inputs that need the manager or the
    // peripheral keep their defaults when there is none.
    NearbyStatusInputs in;
    in.switchOn = storedSwitch();
    const NearbyMgr* mgr = current();
    in.managerEnabled = mgr && mgr->isEnabled();
    in.pollerOffline = poller().isOffline();
    if (mgr) {
        in.serverUnreachable = mgr->serverUnreachable();
        in.serving = mgr->isServing();
        in.advertisingWanted = mgr->isAdvertising();
        in.slotCount = int(mgr->activeSlots().size());
        in.sessionEstablished = mgr->sessionEstablished();
    }
    if (const NearbyPeripheral* p = currentPeripheral()) {
        in.peripheralPhase = p->phase();
        in.advertisingOn = p->advertising().state == NearbyPeripheral::Advertising::State::on;
    }
    return NearbyStatusRules::derive(in);
}

void NearbyMgr::decodePush(const QByteArray& inner, const QList<QByteArray>& raw)
{
    const QString unreadable = QStringLiteral("[Nearby] 推送內層無法解析，已丟棄");
    const QString carriesError = QStringLiteral("[Nearby] 推送帶錯誤，已丟棄");
    // The header and body pointers refer into this value, so it has to live until the push has
    // been handed over.
    const auto map = MsgPack::unpack(inner, true);
    const PlainMap* header = map ? plainMap(*map, QStringLiteral("header")) : nullptr;
    const PlainMap* body = map ? plainMap(*map, QStringLiteral("body")) : nullptr;
    if (!header || !body) {
        logWarning(unreadable);
        return;
    }
    // A missing status counts as ok; only a status that is present and different drops the push.
    if (plainText(*header, QStringLiteral("status")).value_or(QStringLiteral("ok")) != QLatin1String("ok")) {
        logWarning(carriesError);
        return;
    }
    // A missing _res does not equal "err" and passes. An empty header with an empty body is thus
    // delivered, while a body whose _res is "err" is dropped even if the header says ok.
    if (plainText(*body, QStringLiteral("_res")) == QStringLiteral("err")) {
        logWarning(carriesError);
        return;
    }
    pushes().handleNearbyPush(*header, *body, raw);
}
