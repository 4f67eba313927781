#pragma once

// The two KDBX block streams: the 3.1 hashed blocks (SHA-256 per block) and the 4 HMAC blocks
// (HMAC-SHA-256 under a per-block key). Both give the joined block data or nothing, logging why.
// The KDBX 4 stream must end with its authenticated end block; without it a file cut at a block
// boundary would pass for whole.

#include <QByteArray>

#include <optional>

inline quint32 readUInt32LE(const QByteArray& b, qsizetype offset)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + offset;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

inline quint64 readUInt64LE(const QByteArray& b, qsizetype offset)
{
    return quint64(readUInt32LE(b, offset)) | quint64(readUInt32LE(b, offset + 4)) << 32;
}

std::optional<QByteArray> readHashedBlocks(const QByteArray& stream);
// SHA-512 of the index as 8 little-endian bytes followed by the 64-byte base key.
QByteArray hmacBlockKey(quint64 index, const QByteArray& baseKey);
std::optional<QByteArray> readHmacBlocks(const QByteArray& stream, const QByteArray& baseKey);
