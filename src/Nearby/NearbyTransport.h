#pragma once

// How the Nearby manager meets its Bluetooth transport: the transport's operations, the byte
// pipe of one connected phone, and the manager's side of the pipe events.

#include "NearbyProtocol/NearbyBle.h"

#include <QByteArray>

#include <memory>

// One ordered byte stream to one phone, over which the manager runs one session. Compared by
// identity. Once its link is gone the pipe stays an object but does nothing.
class NearbyPipe {
public:
    virtual ~NearbyPipe() = default;
    virtual void send(const QByteArray& bytes) = 0;
    // Bytes queued and not yet handed to the platform; 0 for a pipe that is no longer live.
    virtual qint64 buffered() const = 0;
    // Drains what is queued, then closes. The sink hears nothing of a close it asked for.
    virtual void close() = 0;
};

using NearbyPipePtr = std::shared_ptr<NearbyPipe>;

class NearbyPipeSink {
public:
    virtual ~NearbyPipeSink() = default;
    virtual void pipeOpened(const NearbyPipePtr& pipe, quint64 generation) = 0;
    virtual void pipeReceived(const NearbyPipePtr& pipe, const QByteArray& bytes) = 0;
    // The pipe went away without being closed by the manager.
    virtual void pipeClosed(const NearbyPipePtr& pipe) = 0;
};

class NearbyTransport {
public:
    virtual ~NearbyTransport() = default;
    virtual void start(const NearbyBleIdentifiers& identifiers) = 0;
    virtual void stop() = 0;
    // Holds an adapter or has a rebuild planned.
    virtual bool isActive() const = 0;
    virtual void setAdvertising(bool on) = 0;
    virtual void tick() = 0;
};
