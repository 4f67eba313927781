#pragma once

// The record layer: each direction of a session is the sender's raw 32-byte salt followed by
// sealed, padded XChaCha20-Poly1305 records. A record is a sealed 8-byte header (24 bytes) and
// a sealed body padded to its class, bound to that exact header through the associated data.

#include "NearbyProtocol/NearbyValue.h"
#include "NearbyProtocol/SecretBytes.h"

#include <QByteArray>

#include <array>
#include <optional>

enum class NearbyRecordType : quint8 { hello = 1, reply = 2, finished = 3, data = 16, close = 17 };
std::optional<NearbyRecordType> nearbyRecordTypeFromRaw(quint8 raw);

// a2s: Mac to phone; s2a: phone to Mac.
enum class NearbyDirection : quint8 { a2s = 1, s2a = 2 };
std::optional<NearbyDirection> nearbyDirectionFromRaw(quint8 raw);

inline constexpr std::array<int, 4> nearbyPaddingClasses = {240, 1008, 4080, 16368};
inline constexpr int nearbySealedHeaderSize = 24;
inline constexpr int nearbyRecordOverhead = 40;  // sealed header + body tag
inline constexpr int nearbyMaxRecordBody = 16368;

QByteArray nearbyRecordHeader(quint8 type, int classIndex, int bodyLength);
QByteArray nearbyRecordNonce(quint8 part, quint64 counter);

struct NearbySealedRecord {
    QByteArray header;
    QByteArray sealedHeader;
    QByteArray paddedBody;
    QByteArray sealedBody;
    QByteArray wire() const { return sealedHeader + sealedBody; }
};

// Seals one record in the smallest class up to maxClass that holds the body.
// Throws oversize (no class fits) or malformed (bad key).
NearbySealedRecord nearbySealRecord(const SecretBytes& key, quint64 counter, NearbyRecordType type,
                                    const QByteArray& body, int maxClass);

struct NearbyOpenedRecord {
    quint8 type = 0;
    QByteArray body;
};

// The receiving side: cuts the stream into the salt and whole records. Its owner feeds at most
// wanted() bytes before each step, so it never buffers more than one record.
class NearbyStreamReader {
public:
    struct Pending {
        QByteArray sealedHeader;
        quint8 type = 0;
        int classIndex = 0;
        int bodyLength = 0;
    };

    QByteArray buffer;
    bool saltTaken = false;
    std::optional<Pending> pending;

    int wanted() const;
    // The next record, or nothing yet. Throws recordAuth, unsupportedVersion, malformed or
    // oversize and leaves the reader as it was.
    std::optional<NearbyOpenedRecord> openNext(const SecretBytes& key, quint64 counter, int maxClass);
    void reset();
};
