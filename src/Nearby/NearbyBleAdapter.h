#pragma once

// The platform side of the Nearby peripheral: one Bluetooth LE peripheral role with one GATT
// service of three characteristics (PSM read, a2s notify, s2a write without response), one
// L2CAP channel and advertising. It holds no policy (no timers, retries or framing): it turns
// what the platform reports into NearbyBleEvents for its one handler, and acts on the handler's
// answer (keep or drop a subscription or a channel, the value or ATT error of a read, the
// response to writes). The peripheral builds one adapter per (re)build and drops it on teardown.
// Every operation does nothing, or reports false or nothing, once the adapter has shut down.

#include "Nearby/NearbyBleTypes.h"
#include "NearbyProtocol/NearbyBle.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NearbyBleAdapter {
public:
    // (the adapter token's generation, its serial, the event) -> the answer. Called
    // synchronously on the GUI thread from within the platform callback.
    using Handler = std::function<NearbyBleReply(quint64 generation, quint64 serial, const NearbyBleEvent& event)>;

    virtual ~NearbyBleAdapter() = default;

    // Adds the service (answered by serviceAdded) and publishes an L2CAP channel without
    // encryption (answered by l2capPublished). Nothing unless all four identifiers are given.
    virtual void publish(const NearbyBleIdentifiers& identifiers) = 0;
    // Advertises the one service UUID and nothing else; answered by advertisingStarted.
    virtual void startAdvertising(const QString& serviceUuid) = 0;
    virtual void stopAdvertising() = 0;
    virtual bool isAdvertising() const = 0;

    // One value of the a2s characteristic to that subscribed central. False when the platform's
    // queue is full (readyToUpdate follows) or the central or characteristic is unknown.
    virtual bool notify(const QByteArray& bytes, const NearbyBlePeer& to) = 0;
    // At most maxLength bytes of the channel's input: empty when nothing is there yet, nothing
    // when the channel is unknown, failed or at its end.
    virtual std::optional<QByteArray> read(int channel, int maxLength) = 0;
    // The count written (0 without space or bytes), or nothing when the channel is unknown or
    // the write failed.
    virtual std::optional<qint64> write(int channel, const QByteArray& bytes) = 0;
    virtual void closeChannel(int channel) = 0;
    // Drops the central from the subscribed ones, without an event.
    virtual void forget(const NearbyBlePeer& peer) = 0;
    // Withdraws the published L2CAP channel, if any.
    virtual void withdrawL2cap() = 0;
    // Undoes everything (advertising, service, channel, open channels, centrals) and detaches
    // from the platform. No events afterwards. A second call does nothing.
    virtual void shutdown() = 0;
};

using NearbyAdapterFactory =
    std::function<std::unique_ptr<NearbyBleAdapter>(quint64 generation, quint64 serial, NearbyBleAdapter::Handler handler)>;
