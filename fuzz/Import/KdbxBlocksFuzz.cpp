// Both KDBX block streams and the inflate behind them. A mutated stream almost never passes its
// block hashes or HMACs, so the input is the plain content and how to frame it: the target seals
// it into a valid stream with the real hashes and keys, may then damage the stream, and reads it
// back. Whole streams give the content back exactly; a damaged one gives no result rather than
// partial data, and a result is never longer than the stream.
//
// Input: a mode byte (bit 0: HMAC blocks, else hashed blocks; bit 1: no end block; bit 2: flip a
// byte; bit 3: cut the stream), two bytes of where to damage it, one byte of block size, then the
// content (which the file format would hold gzip-compressed, or not).

#include "FuzzQtApp.h"
#include "Import/KdbxBlocks.h"
#include "Import/KdbxCrypto.h"
#include "Import/KdbxInflate.h"

#include <QtEndian>

#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
QByteArray le(T v)
{
    QByteArray b(sizeof(T), Qt::Uninitialized);
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray sealHashed(const QList<QByteArray>& blocks, bool endBlock)
{
    QByteArray out;
    quint32 i = 0;
    for (const QByteArray& b : blocks) out += le(i++) + KdbxHash::sha256(b) + le(quint32(b.size())) + b;
    if (endBlock) out += le(i) + QByteArray(32, '\0') + le(quint32(0));
    return out;
}

QByteArray sealHmac(const QList<QByteArray>& blocks, bool endBlock, const QByteArray& baseKey)
{
    QByteArray out;
    quint64 i = 0;
    for (const QByteArray& b : blocks) {
        const QByteArray sized = le(quint32(b.size())) + b;
        out += KdbxHash::hmacSha256(hmacBlockKey(i, baseKey), le(i) + sized) + sized;
        ++i;
    }
    if (endBlock) out += KdbxHash::hmacSha256(hmacBlockKey(i, baseKey), le(i) + le(quint32(0))) + le(quint32(0));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    if (size < 4) return 0;
    static const QByteArray baseKey(64, '\x5a');
    const uint8_t mode = data[0];
    const bool hmac = mode & 1, endBlock = !(mode & 2), flip = mode & 4, cut = mode & 8;
    const size_t at = size_t(data[1]) | size_t(data[2]) << 8;
    const qsizetype blockSize = qsizetype(data[3]) * 16 + 1;
    const QByteArray content(reinterpret_cast<const char*>(data + 4), qsizetype(size - 4));

    QList<QByteArray> blocks;
    for (qsizetype p = 0; p < content.size(); p += blockSize) blocks.append(content.mid(p, blockSize));
    QByteArray stream = hmac ? sealHmac(blocks, endBlock, baseKey) : sealHashed(blocks, endBlock);
    const bool damaged = (flip || cut) && !stream.isEmpty();
    if (flip && !stream.isEmpty()) stream[qsizetype(at % size_t(stream.size()))] ^= char(mode | 0x10);
    if (cut && !stream.isEmpty()) stream.truncate(qsizetype(at % size_t(stream.size())));

    const auto joined = hmac ? readHmacBlocks(stream, baseKey) : readHashedBlocks(stream);
    if (joined && joined->size() > stream.size()) mvfuzz::fail("blocks longer than their stream", data, size);
    if (!damaged) {
        // Hashed blocks need no end block (the stream may just end); HMAC blocks do.
        const bool whole = endBlock || !hmac;
        if (whole ? joined != content : joined.has_value()) mvfuzz::fail("a sealed stream read back wrong", data, size);
    }

    // The bounded inflate that follows the blocks: never more than the cap.
    if (joined) {
        constexpr quint64 cap = 1 << 20;
        const auto inflated = KdbxInflate::inflate(*joined, cap);
        if (const auto* bytes = std::get_if<QByteArray>(&inflated);
            bytes && (bytes->isEmpty() || quint64(bytes->size()) > cap)) {
            mvfuzz::fail("inflate broke its cap", data, size);
        }
    }
    mvfuzz::drain();
    return 0;
}
