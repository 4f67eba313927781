#pragma once

// Message chunking: every application message travels as chunk maps, one per data record,
// and is handed up only when whole and matching its digest.

#include "NearbyProtocol/NearbyPrimitives.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <optional>

inline constexpr qsizetype nearbyMaxMessage = 4'456'448;  // 0x440000
inline constexpr qsizetype nearbyMaxChunkData = 16'256;
inline constexpr int nearbyMaxPartialMessages = 8;

// BLAKE2b-256 over the labelled encoding ["mv-nb-msg-v1", message as bin].
QByteArray nearbyMessageDigest(const QByteArray& message);
const NearbyRules& nearbyChunkRules();

class NearbyReassembler {
public:
    struct Partial {
        qsizetype total = 0;
        QByteArray digest;
        QByteArray data;
    };

    QMap<QByteArray, Partial> partial;

    // Encoded chunk maps from startOffset on. Throws oversize (empty or too long message),
    // malformed (id not 16 bytes, negative offset), or what the digest and encoder throw.
    static QList<QByteArray> chunks(const QByteArray& message, const QByteArray& msgId, qint64 startOffset);
    // The whole message once its last chunk arrived, else nothing. Throws malformed, oversize,
    // chunkViolation or digestMismatch; a refused chunk leaves the state as it was.
    std::optional<QByteArray> reassemble(const QByteArray& chunkBytes);
    bool forget(const QByteArray& msgId);
};
