/*
 * Seals and opens padded XChaCha20-Poly1305 records and cuts an incoming byte stream into them.
 * nearbySealRecord picks a padding class, builds the header, then encrypts header and body
 * separately under one key. NearbyStreamReader goes the other way in two steps: the opened header
 * tells how many body bytes to wait for and is held in pending meanwhile. No counter is stored
 * here, so the caller must pass the number the record was sealed with and must not seal two
 * records with the same key and counter.
 */
#include "NearbyProtocol/NearbyRecord.h"

#include <sodium.h>

namespace {

unsigned char* w8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
const unsigned char* bytesOf(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }

// AEAD encrypt; empty result on failure.
QByteArray seal(const SecretBytes& key, const QByteArray& nonce, const QByteArray& plain, const QByteArray& ad)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || sodium_init() < 0)
        return {};
    QByteArray out(plain.size() + qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES), '\0');
    unsigned long long outLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(w8(out), &outLen, bytesOf(plain), quint64(plain.size()), bytesOf(ad),
                                                   quint64(ad.size()), nullptr, bytesOf(nonce), key.data()) != 0)
        return {};
    out.resize(qsizetype(outLen));
    return out;
}

// Reverses seal. A wrong key size, a failed library start, input shorter than the tag and a failed
// authentication all give nullopt, so the caller can't tell them apart.
std::optional<QByteArray> open(const SecretBytes& key, const QByteArray& nonce, const unsigned char* cipher,
                               qsizetype cipherLen, const QByteArray& ad)
{
    if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES || sodium_init() < 0 ||
        cipherLen < qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES))
        return std::nullopt;
    QByteArray out(cipherLen - qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES), '\0');
    unsigned long long outLen = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(w8(out), &outLen, nullptr, cipher, quint64(cipherLen), bytesOf(ad),
                                                   quint64(ad.size()), bytesOf(nonce), key.data()) != 0)
        return std::nullopt;
    out.resize(qsizetype(outLen));
    return out;
}

}  // namespace

std::optional<NearbyRecordType> nearbyRecordTypeFromRaw(quint8 raw)
{
    switch (raw) {
    case 1: case 2: case 3: case 16: case 17: return NearbyRecordType(raw);
    default: return std::nullopt;
    }
}

std::optional<NearbyDirection> nearbyDirectionFromRaw(quint8 raw)
{
    if (raw == 1 || raw == 2)
        return NearbyDirection(raw);
    return std::nullopt;
}

// Byte 0 is the version, byte 1 the type, byte 3 the class and bytes 4 and 5 the unpadded length,
// high byte first: 1000 is stored as 3 and 0xE8. Bytes 2, 6 and 7 stay zero, and openNext refuses
// a header where they don't.
QByteArray nearbyRecordHeader(quint8 type, int classIndex, int bodyLength)
{
    QByteArray h(8, '\0');
    h[0] = 1;
    h[1] = char(type);
    h[3] = char(classIndex);
    h[4] = char((bodyLength >> 8) & 0xFF);
    h[5] = char(bodyLength & 0xFF);
    return h;
}

// The part goes in byte 0 and the counter in bytes 16 to 23, high byte first, so 258 sets byte 22
// to 1 and byte 23 to 2. Sealing uses part 1 for the header and 2 for the body, which keeps their
// nonces apart under the same key and counter.
QByteArray nearbyRecordNonce(quint8 part, quint64 counter)
{
    QByteArray n(24, '\0');
    n[0] = char(part);
    for (int i = 0; i < 8; ++i)
        n[16 + i] = char((counter >> (8 * (7 - i))) & 0xFF);
    return n;
}

NearbySealedRecord nearbySealRecord(const SecretBytes& key, quint64 counter, NearbyRecordType type,
                                    const QByteArray& body, int maxClass)
{
    int cls = -1;
    // Classes are in ascending order, so the first fit is the smallest. A body of 240 bytes takes
    // class 0, one of 241 takes class 1, or fails when maxClass is 0.
    for (int i = 0; i <= maxClass && i < int(nearbyPaddingClasses.size()); ++i) {
        if (nearbyPaddingClasses[std::size_t(i)] >= body.size()) {
            cls = i;
            break;
        }
    }
    if (cls < 0)
        nearbyThrow(NearbyFailure::oversize);
    const int size = nearbyPaddingClasses[std::size_t(cls)];
    NearbySealedRecord r;
    r.header = nearbyRecordHeader(quint8(type), cls, int(body.size()));
    r.paddedBody = body;
    r.paddedBody.append(QByteArray(size - body.size(), '\0'));
    r.sealedHeader = seal(key, nearbyRecordNonce(1, counter), r.header, {});
    // seal reports failure as an empty array, which this size check catches.
    if (r.sealedHeader.size() != nearbySealedHeaderSize)
        nearbyThrow(NearbyFailure::malformed);
    r.sealedBody = seal(key, nearbyRecordNonce(2, counter), r.paddedBody, r.sealedHeader);
    if (r.sealedBody.size() != size + 16)
        nearbyThrow(NearbyFailure::malformed);
    return r;
}

int NearbyStreamReader::wanted() const
{
    const int have = int(buffer.size());
    if (!saltTaken)
        return 32 - have;
    if (!pending)
        return nearbySealedHeaderSize - have;
    // The sealed header stays in the buffer while the body arrives. For class 0 with just the
    // header held this gives 240 + 40 - 24 = 256.
    return nearbyPaddingClasses[std::size_t(pending->classIndex)] + nearbyRecordOverhead - have;
}

std::optional<NearbyOpenedRecord> NearbyStreamReader::openNext(const SecretBytes& key, quint64 counter, int maxClass)
{
    // A header opened by an earlier call is used again, so it is decrypted once however many calls
    // the body takes.
    std::optional<Pending> opened = pending;
    if (!opened) {
        if (buffer.size() < nearbySealedHeaderSize)
            return std::nullopt;
        const QByteArray sealedHeader = buffer.left(nearbySealedHeaderSize);
        const auto header = open(key, nearbyRecordNonce(1, counter), bytesOf(sealedHeader), sealedHeader.size(), {});
        if (!header || header->size() != 8)
            nearbyThrow(NearbyFailure::recordAuth);
        const auto* h = bytesOf(*header);
        if (h[0] != 1)
            nearbyThrow(NearbyFailure::unsupportedVersion);
        if (!nearbyRecordTypeFromRaw(h[1]))
            nearbyThrow(NearbyFailure::malformed);
        if (h[2] != 0 || h[6] != 0 || h[7] != 0)
            nearbyThrow(NearbyFailure::malformed);
        const int cls = h[3];
        // Must come before the class is used as an index. It also limits how many bytes the reader
        // goes on to wait for.
        if (cls > maxClass || cls >= int(nearbyPaddingClasses.size()))
            nearbyThrow(NearbyFailure::oversize);
        const int length = (int(h[4]) << 8) | int(h[5]);
        if (length > nearbyPaddingClasses[std::size_t(cls)])
            nearbyThrow(NearbyFailure::malformed);
        opened = Pending{sealedHeader, h[1], cls, length};
    }
    const int size = nearbyPaddingClasses[std::size_t(opened->classIndex)];
    if (buffer.size() < size + nearbyRecordOverhead) {
        // Keep the opened header for when the body has arrived. A body refused below leaves the
        // reader exactly as it was before this call.
        pending = opened;
        return std::nullopt;
    }
    const auto plain = open(key, nearbyRecordNonce(2, counter), bytesOf(buffer) + nearbySealedHeaderSize, size + 16,
                            opened->sealedHeader);
    if (!plain || plain->size() != size)
        nearbyThrow(NearbyFailure::recordAuth);
    for (qsizetype i = opened->bodyLength; i < plain->size(); ++i)
        if (plain->at(i) != 0)
            nearbyThrow(NearbyFailure::malformed);
    // Bytes are removed only after every check has passed, which is what leaves the reader
    // unchanged when one throws.
    buffer.remove(0, size + nearbyRecordOverhead);
    pending.reset();
    return NearbyOpenedRecord{opened->type, plain->left(opened->bodyLength)};
}

void NearbyStreamReader::reset()
{
    // saltTaken keeps its value, so a reader past its salt next expects a record header, not
    // another salt.
    buffer = QByteArray();
    pending.reset();
}
