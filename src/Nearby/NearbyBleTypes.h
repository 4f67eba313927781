#pragma once

// The values that pass between the Bluetooth peripheral and the platform adapter beneath it:
// the token that tells one adapter from the next, the centrals, their writes, the power states,
// the ATT errors, every event the adapter raises and the answer it gets back.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

// Identity of one adapter: the manager's generation when it was built and the peripheral's
// build serial. Events of any other adapter are stale.
struct NearbyBleToken {
    quint64 generation = 0;
    quint64 serial = 0;
    bool operator==(const NearbyBleToken&) const = default;
};

// One central (a phone), by the identifier the platform gives it.
struct NearbyBlePeer {
    QUuid id;
    bool operator==(const NearbyBlePeer&) const = default;
};
inline size_t qHash(const NearbyBlePeer& p, size_t seed = 0) { return qHash(p.id, seed); }

// One write request of a central.
struct NearbyBleWrite {
    NearbyBlePeer peer;
    bool toS2a = false;  // addressed to the characteristic the phone writes to
    int offset = 0;
    QByteArray value;
    bool operator==(const NearbyBleWrite&) const = default;
};

enum class NearbyBlePower { poweredOn, poweredOff, unauthorized, unsupported, resetting, unknown };

enum class NearbyBleAttError { invalidOffset, readNotPermitted, writeNotPermitted, invalidAttributeValueLength };

// The ATT error code sent for an error answer.
constexpr quint8 nearbyAttCode(NearbyBleAttError e)
{
    switch (e) {
    case NearbyBleAttError::invalidOffset: return 0x07;
    case NearbyBleAttError::readNotPermitted: return 0x02;
    case NearbyBleAttError::writeNotPermitted: return 0x03;
    case NearbyBleAttError::invalidAttributeValueLength: return 0x0D;
    }
    return 0x02;
}

// The peripheral's answer to one event.
struct NearbyBleReply {
    enum class Kind { value, attError, none, accept, reject };
    Kind kind = Kind::none;
    QByteArray bytes;                                               // value
    NearbyBleAttError error = NearbyBleAttError::readNotPermitted;  // attError

    static NearbyBleReply ofValue(QByteArray b) { return {Kind::value, std::move(b), NearbyBleAttError::readNotPermitted}; }
    static NearbyBleReply ofError(NearbyBleAttError e) { return {Kind::attError, {}, e}; }
    static NearbyBleReply none() { return {}; }
    static NearbyBleReply accept() { return {Kind::accept, {}, NearbyBleAttError::readNotPermitted}; }
    static NearbyBleReply reject() { return {Kind::reject, {}, NearbyBleAttError::readNotPermitted}; }

    bool operator==(const NearbyBleReply& o) const
    {
        if (kind != o.kind) return false;
        if (kind == Kind::value) return bytes == o.bytes;
        if (kind == Kind::attError) return error == o.error;
        return true;
    }
};

// Everything the adapter reports, one case at a time.
struct NearbyBleEvent {
    enum class Kind {
        power,
        serviceAdded,
        l2capPublished,
        advertisingStarted,
        subscribed,
        unsubscribed,
        read,
        writes,
        l2capOpened,
        l2capReadable,
        l2capWritable,
        l2capEnded,
        readyToUpdate,
    };
    Kind kind = Kind::readyToUpdate;
    NearbyBlePower power = NearbyBlePower::unknown;  // power
    bool ok = false;                                 // serviceAdded, advertisingStarted
    std::optional<quint16> psm;                      // l2capPublished
    NearbyBlePeer peer;                              // subscribed, unsubscribed
    int maxUpdateLength = 0;                         // subscribed
    bool isPsm = false;                              // read
    int offset = 0;                                  // read
    QList<NearbyBleWrite> writes;                    // writes
    int channel = 0;                                 // l2cap*

    static NearbyBleEvent ofPower(NearbyBlePower p)
    {
        NearbyBleEvent e(Kind::power);
        e.power = p;
        return e;
    }
    static NearbyBleEvent ofServiceAdded(bool ok) { return withOk(Kind::serviceAdded, ok); }
    static NearbyBleEvent ofL2capPublished(std::optional<quint16> psm)
    {
        NearbyBleEvent e(Kind::l2capPublished);
        e.psm = psm;
        return e;
    }
    static NearbyBleEvent ofAdvertisingStarted(bool ok) { return withOk(Kind::advertisingStarted, ok); }
    static NearbyBleEvent ofSubscribed(NearbyBlePeer peer, int maxUpdateLength)
    {
        NearbyBleEvent e(Kind::subscribed);
        e.peer = peer;
        e.maxUpdateLength = maxUpdateLength;
        return e;
    }
    static NearbyBleEvent ofUnsubscribed(NearbyBlePeer peer)
    {
        NearbyBleEvent e(Kind::unsubscribed);
        e.peer = peer;
        return e;
    }
    static NearbyBleEvent ofRead(bool isPsm, int offset)
    {
        NearbyBleEvent e(Kind::read);
        e.isPsm = isPsm;
        e.offset = offset;
        return e;
    }
    static NearbyBleEvent ofWrites(QList<NearbyBleWrite> writes)
    {
        NearbyBleEvent e(Kind::writes);
        e.writes = std::move(writes);
        return e;
    }
    static NearbyBleEvent ofChannel(Kind k, int channel)
    {
        NearbyBleEvent e(k);
        e.channel = channel;
        return e;
    }
    static NearbyBleEvent readyToUpdateEvent() { return NearbyBleEvent(Kind::readyToUpdate); }

    bool operator==(const NearbyBleEvent&) const = default;

    NearbyBleEvent() = default;
    explicit NearbyBleEvent(Kind k) : kind(k) {}

private:
    static NearbyBleEvent withOk(Kind k, bool ok)
    {
        NearbyBleEvent e(k);
        e.ok = ok;
        return e;
    }
};
