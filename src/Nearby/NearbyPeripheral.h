#pragma once

// This Mac's Bluetooth LE peripheral in Nearby mode. It owns one adapter at a time, waits for
// Bluetooth power, publishes the service and the L2CAP channel, advertises while the manager
// wants it, and turns each central that connects (an L2CAP channel or a GATT subscription) into
// a link whose pipe carries one session's bytes. It recovers by itself: a publication that
// fails or never answers is rebuilt from a fresh adapter after a growing delay, a channel that
// cannot be published leaves the service on GATT alone, and advertising that stops is retried.
//
// GUI thread only; every timer is the manager's one-second tick, every time is nowMs.

#include "Nearby/NearbyBleAdapter.h"
#include "Nearby/NearbyStatus.h"
#include "Nearby/NearbyTransport.h"
#include "NearbyProtocol/NearbySession.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class NearbyPeripheral;

// The pipe of one link, valid while its peripheral still holds the link under the same adapter.
class NearbyBlePipe final : public NearbyPipe {
public:
    NearbyBlePipe(NearbyPeripheral* owner, NearbyBleToken token) : m_owner(owner), m_token(token) {}
    void send(const QByteArray& bytes) override;
    qint64 buffered() const override;
    void close() override;
    const NearbyBleToken& token() const { return m_token; }

private:
    QPointer<NearbyPeripheral> m_owner;
    NearbyBleToken m_token;
};

class NearbyPeripheral final : public QObject, public NearbyTransport {
    Q_OBJECT
public:
    static constexpr qint64 initialBackoffMs = 2'000;
    static constexpr qint64 maxBackoffMs = 60'000;
    static constexpr quint64 platformWaitMs = 10'000;
    static constexpr int l2capSegmentMax = 16'408;
    static constexpr int gattSegmentMin = 20;
    static constexpr int gattSegmentMax = 512;
    static constexpr int maxLinks = 2;

    struct Psm {
        enum class State { none, pending, published, failed };
        State state = State::none;
        quint16 value = 0;  // published
        bool operator==(const Psm& o) const { return state == o.state && (state != State::published || value == o.value); }
    };
    struct Advertising {
        enum class State { off, starting, failed, on };
        State state = State::off;
        quint64 atMs = 0;  // starting: when asked; failed: when to retry
        bool operator==(const Advertising& o) const
        {
            return state == o.state && ((state != State::starting && state != State::failed) || atMs == o.atMs);
        }
    };
    struct LinkKind {
        bool isGatt = false;
        NearbyBlePeer peer;  // gatt
        int channel = 0;     // l2cap
        static LinkKind gatt(NearbyBlePeer p) { return {true, p, 0}; }
        static LinkKind l2cap(int c) { return {false, {}, c}; }
        bool operator==(const LinkKind& o) const
        {
            return isGatt == o.isGatt && (isGatt ? peer == o.peer : channel == o.channel);
        }
    };
    struct Link {
        LinkKind kind;
        std::shared_ptr<NearbyBlePipe> pipe;
        int segmentMax = l2capSegmentMax;
        bool closing = false;
        quint64 closingSinceMs = 0;
        bool broken = false;
        // One entry per send, oldest first; headOffset bytes of the first are already sent.
        std::deque<QByteArray> backlog;
        qint64 headOffset = 0;
        qint64 buffered = 0;
        // The next segment: up to min(buffered, segmentMax) bytes from the head of the backlog.
        QByteArray segment() const;
        void consume(qint64 count);
    };

    NearbyPeripheral(std::shared_ptr<NearbyGeneration> generation, std::function<quint64()> nowMs,
                     NearbyAdapterFactory makeAdapter);
    ~NearbyPeripheral() override;

    // The receiver of pipe events; held weakly through `lifetime`.
    void setSink(NearbyPipeSink* sink, QObject* lifetime);

    // NearbyTransport
    void start(const NearbyBleIdentifiers& identifiers) override;
    void stop() override;
    bool isActive() const override { return isRunning(); }
    void setAdvertising(bool on) override;
    void tick() override;

    bool isRunning() const { return m_adapter != nullptr || m_rebuildAtMs.has_value(); }
    NearbyPeripheralPhase phase() const;

    // What the adapter's handler runs for a current adapter.
    NearbyBleReply handle(const NearbyBleEvent& event, quint64 generation, quint64 serial);

    // Read access for the status and for tests.
    NearbyBleAdapter* adapter() const { return m_adapter.get(); }
    const std::optional<NearbyBleToken>& token() const { return m_token; }
    quint64 serial() const { return m_serial; }
    const NearbyBleIdentifiers& identifiers() const { return m_identifiers; }
    NearbyBlePower power() const { return m_power; }
    bool publishRequested() const { return m_publishRequested; }
    bool serviceAdded() const { return m_serviceAdded; }
    const Psm& psm() const { return m_psm; }
    const std::optional<quint64>& rebuildAtMs() const { return m_rebuildAtMs; }
    qint64 publishBackoffMs() const { return m_publishBackoffMs; }
    bool wantAdvertising() const { return m_wantAdvertising; }
    const Advertising& advertising() const { return m_advertising; }
    qint64 advertiseBackoffMs() const { return m_advertiseBackoffMs; }
    const std::vector<std::shared_ptr<Link>>& links() const { return m_links; }
    int droppedCallbacks() const { return m_droppedCallbacks; }

private:
    friend class NearbyBlePipe;

    quint64 now() const { return m_nowMs(); }
    NearbyPipeSink* sink() const { return m_sinkLife ? m_sink : nullptr; }
    void build();
    void powerChanged(NearbyBlePower p);
    void beginPublish();
    void onServiceAdded(bool ok);
    void onL2capPublished(std::optional<quint16> psm);
    void syncAdvertising();
    void checkAdvertising(bool failed);
    void retryAdvertising();
    void scheduleRebuild(std::optional<quint64> at);
    void teardown(std::optional<quint64> rebuildAt);
    void growPublishBackoff();
    NearbyBleReply readReply(bool isPsm, int offset) const;

    // Links and pipes.
    NearbyBleReply admit(const LinkKind& kind, int maxUpdate, quint64 generation, quint64 serial);
    NearbyBleReply receiveWrites(const QList<NearbyBleWrite>& writes);
    void l2capReadable(int channel);
    void linkLost(const LinkKind& kind);
    std::shared_ptr<Link> link(const LinkKind& kind) const;
    std::shared_ptr<Link> linkOf(const NearbyBlePipe* pipe) const;
    bool isLive(const NearbyBlePipe* pipe) const;
    void pump(const std::shared_ptr<Link>& link);
    void markBroken(Link& link);
    void finishClose(std::shared_ptr<Link> link);  // by value: callers may pass an element of m_links
    void releaseInAdapter(const Link& link);
    void pipeSend(const NearbyBlePipe* pipe, const QByteArray& bytes);
    qint64 pipeBuffered(const NearbyBlePipe* pipe) const;
    void pipeClose(const NearbyBlePipe* pipe);
    void retire(std::unique_ptr<NearbyBleAdapter> adapter);

    std::shared_ptr<NearbyGeneration> m_generation;
    std::function<quint64()> m_nowMs;
    NearbyAdapterFactory m_makeAdapter;
    NearbyPipeSink* m_sink = nullptr;
    QPointer<QObject> m_sinkLife;
    std::unique_ptr<NearbyBleAdapter> m_adapter;
    std::optional<NearbyBleToken> m_token;
    quint64 m_serial = 0;
    NearbyBleIdentifiers m_identifiers;
    NearbyBlePower m_power = NearbyBlePower::unknown;
    quint64 m_powerSinceMs = 0;
    bool m_publishRequested = false;
    quint64 m_publishSinceMs = 0;
    bool m_serviceAdded = false;
    Psm m_psm;
    std::optional<quint64> m_rebuildAtMs;
    qint64 m_publishBackoffMs = initialBackoffMs;
    bool m_wantAdvertising = false;
    Advertising m_advertising;
    qint64 m_advertiseBackoffMs = initialBackoffMs;
    std::vector<std::shared_ptr<Link>> m_links;
    int m_droppedCallbacks = 0;
    // Adapters already shut down, freed at the next tick: one may still be on the call stack
    // (a handler that stopped the peripheral runs inside its adapter's callback).
    std::vector<std::unique_ptr<NearbyBleAdapter>> m_retired;
};
