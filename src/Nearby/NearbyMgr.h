#pragma once

// Decides, request by request, whether an action of the server client goes to the paired phone
// over Bluetooth instead of to the server, and runs what Nearby mode needs while it does: the
// Bluetooth transport, up to two secure channels to the phone (one per pipe, each in a Slot),
// the pairing of requests with their results, the phone's pushes, and a periodic server probe.
// Nearby mode carries traffic only while the user has switched it on and the server counts as
// unreachable; when the server answers again, idle channels close and the transport goes.
//
// The logic never touches user defaults, key storage, the clock, the push channel or the server
// client: those come in as NearbyMgrDeps. The live wiring (NearbyMgr::shared) is in
// NearbyMgrLive.cpp. GUI thread only.

#include "Nearby/NearbyStatus.h"
#include "Nearby/NearbyTransport.h"
#include "NearbyProtocol/NearbyChannel.h"
#include "Net/NetServices.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class NearbyPeripheral;
class NearbyModeSignal;
struct NearbyLiveEnv;

struct NearbyMgrDeps {
    std::function<bool()> loadEnabled;
    std::function<void(bool)> saveEnabled;
    // The four identifiers of the current pairing; nothing without a usable one.
    std::function<std::optional<NearbyBleIdentifiers>()> identifiers;
    std::function<std::shared_ptr<NearbySession>(std::shared_ptr<NearbyGeneration>, quint64 nowMs)> makeSession;
    std::function<quint64()> nowMs;         // monotonic milliseconds
    std::function<qint64()> unixSeconds;    // wall clock
    quint64 requestIdleTimeoutMs = 60'000;  // idle time-out of every channel's request table
    // One push from the phone: its inner bytes and raw attachments.
    std::function<void(const QByteArray& inner, const QList<QByteArray>& raw)> deliverPush;
    std::function<void(bool on)> tickingChanged;
    std::function<QCoro::Task<void>()> probeServer;
};

class NearbyMgr final : public QObject, public NetNearby, public NearbyPipeSink {
    Q_OBJECT
public:
    static constexpr int maxSlots = 2;
    static constexpr int failureStreakTrip = 2;
    static constexpr quint64 failureStreakSpanMs = 30'000;
    static constexpr quint64 probeIntervalMs = 30'000;
    static constexpr quint64 seekFirstWindowMs = 600'000;
    static constexpr quint64 seekPeriodMs = 300'000;
    static constexpr quint64 seekOnPerPeriodMs = 60'000;
    static constexpr int maxServicePasses = 4;
    static constexpr qint64 pipeBacklogLimit = 9'040'809;  // 551 sealed records of 16,408 bytes, plus one

    struct Slot {
        NearbyPipePtr pipe;
        std::unique_ptr<NearbyChannel> channel;
        quint64 generation = 0;
    };
    using SlotPtr = std::shared_ptr<Slot>;

    // The outcome of a routing decision, in the manager's own terms.
    struct SendOutcome {
        enum class Kind { notTaken, packFailed, pending };
        Kind kind = Kind::notTaken;
        QByteArray reqId;
        quint64 generation = 0;
    };

    explicit NearbyMgr(NearbyMgrDeps deps, QObject* parent = nullptr);
    ~NearbyMgr() override;

    // ---- the request road
    SendOutcome trySendRequest(const QString& action, bool offline, bool allowed, const PlainMap& params,
                               const std::optional<PlainArray>& raw);
    // Suspends until the request ends; a result of an older generation becomes turnedOff.
    QCoro::Task<NearbyRequestResult> wait(QByteArray reqId, quint64 generation, CancelToken cancel = {});
    void cancelRequest(const QByteArray& reqId);

    // ---- NetNearby
    SendResult trySend(const QString& action, bool httpOffline, bool firstAttempt, const PlainMap& params,
                       const std::optional<PlainArray>& raw) override;
    QCoro::Task<NearbyRequestResult> awaitResult(quint64 handle, CancelToken cancel) override;
    qint64 currentGeneration() const override { return qint64(m_generation->current); }
    bool streakTripped() const override { return m_streakTripped; }
    void resetFailureStreak() override;
    void noteServerFailure() override;
    void refresh() override;

    // ---- switching, transport, ticks, logout
    void setEnabled(bool on);
    void setHttpOffline(bool offline);
    void attachTransport(NearbyTransport* transport);
    void tick();
    void endAllSessions();
    void applyServing();

    // ---- NearbyPipeSink
    void pipeOpened(const NearbyPipePtr& pipe, quint64 generation) override;
    void pipeReceived(const NearbyPipePtr& pipe, const QByteArray& bytes) override;
    void pipeClosed(const NearbyPipePtr& pipe) override;

    // ---- slots
    void serviceSlot(const SlotPtr& slot);

    // ---- the status snapshot's inputs and tests' view
    const std::shared_ptr<NearbyGeneration>& generation() const { return m_generation; }
    bool isEnabled() const { return m_isEnabled; }
    bool httpOffline() const { return m_httpOffline; }
    int failureStreak() const { return m_failureStreak; }
    quint64 failureStreakStartMs() const { return m_failureStreakStartMs; }
    bool serverUnreachable() const { return m_httpOffline || m_streakTripped; }
    NearbyTransport* transport() const { return m_transport; }
    bool isServing() const { return m_isServing; }
    bool isAdvertising() const { return m_isAdvertising; }
    const std::optional<quint64>& seekingSinceMs() const { return m_seekingSinceMs; }
    const std::optional<quint64>& lastProbeMs() const { return m_lastProbeMs; }
    bool probeInFlight() const { return m_probeInFlight; }
    int probesSent() const { return m_probesSent; }
    bool isTicking() const { return m_isTicking; }
    const std::vector<SlotPtr>& activeSlots() const { return m_slots; }
    int waiterCount() const { return int(m_waiters.size()); }
    int finishedCount() const { return int(m_finished.size()); }
    int ownedCount() const { return int(m_owner.size()); }
    int internalCount() const { return int(m_internalRequests.size()); }
    int droppedPushes() const { return m_droppedPushes; }
    bool sessionEstablished() const;

    // ---- the live instance (NearbyMgrLive.cpp)
    // The one manager of the process, built with its peripheral on first use.
    static NearbyMgr& shared();
    // The live manager and peripheral if built; never builds.
    static NearbyMgr* current();
    static NearbyPeripheral* currentPeripheral();
    // The Nearby switch of the interface; sends modeChanged last, whatever happened.
    static void setModeEnabled(bool on);
    static NearbyModeSignal& modeChanged();
    // The user-visible status now; never builds a manager.
    static NearbyStatus currentStatus();
    // Registers the request pipeline's Bluetooth road. The manager itself is built by the first
    // request or switch that needs it.
    static void install();
    // The live deliverPush: unpacks the push's inner message and hands it to the push channel.
    static void decodePush(const QByteArray& inner, const QList<QByteArray>& raw);
    // Builds the live manager with its peripheral, subscriptions and tick timer.
    static NearbyMgr& makeLive();
    // The neighbours the live manager is built over (tests give their own; empty members mean
    // the application's). Set before the manager is built.
    static void useEnvironment(const NearbyLiveEnv& env);
    // Drops the live manager and the environment (tests only: the application keeps it).
    static void releaseLive();

private:
    struct Waiter;
    class WaitAwaiter;

    quint64 now() const { return m_deps.nowMs(); }
    SlotPtr slotOf(const NearbyPipePtr& pipe) const;
    bool holds(const SlotPtr& slot) const;
    std::optional<QByteArray> sendOnSlot(const QString& action, const QByteArray& inner, const QList<QByteArray>& raw,
                                         const SlotPtr& slot);
    void drainEvents(const SlotPtr& slot, quint64 nowMs);
    int deliverOutcomes(const QList<NearbyRequestOutcome>& outcomes, const SlotPtr& slot);
    void retireSlot(const SlotPtr& slot, bool closePipe);
    void flushSlot(const SlotPtr& slot, quint64 nowMs);
    void probeIfDue(quint64 nowMs);
    void endAllAsTurnedOff();
    void resolve(const QByteArray& reqId, const NearbyRequestResult& result);
    bool registerWaiter(Waiter* waiter);
    void tearDownTransport();

    NearbyMgrDeps m_deps;
    std::shared_ptr<NearbyGeneration> m_generation;
    bool m_isEnabled = false;
    bool m_httpOffline = false;
    int m_failureStreak = 0;
    quint64 m_failureStreakStartMs = 0;
    bool m_streakTripped = false;
    NearbyTransport* m_transport = nullptr;
    bool m_isServing = false;
    bool m_isAdvertising = false;
    std::optional<quint64> m_seekingSinceMs;
    std::optional<quint64> m_lastProbeMs;
    bool m_probeInFlight = false;
    int m_probesSent = 0;
    bool m_isTicking = false;
    int m_transportHold = 0;
    std::vector<SlotPtr> m_slots;
    QMap<QByteArray, Waiter*> m_waiters;
    QMap<QByteArray, NearbyRequestResult> m_finished;
    QMap<QByteArray, Slot*> m_owner;
    QMap<QByteArray, NearbyValue> m_cancelSources;
    QSet<QByteArray> m_internalRequests;
    int m_droppedPushes = 0;
    // Requests handed to the pipeline, by the handle it waits on.
    QMap<quint64, std::pair<QByteArray, quint64>> m_handles;
    quint64 m_nextHandle = 0;
};

// The change signal of the Nearby switch, one per process.
class NearbyModeSignal final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void changed();
};
