// The reassembler on a sequence of chunks: the input is a series of 2-byte big-endian lengths,
// each followed by that many bytes of one chunk candidate, fed in order.

#include "NearbyProtocol/NearbyReassembler.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    NearbyReassembler r;
    for (qsizetype pos = 0; pos + 2 <= bytes.size();) {
        const qsizetype len = (qsizetype(quint8(bytes[pos])) << 8) | quint8(bytes[pos + 1]);
        const QByteArray chunk = bytes.mid(pos + 2, len);
        pos += 2 + len;
        try {
            const auto whole = r.reassemble(chunk);
            if (whole && (whole->isEmpty() || whole->size() > nearbyMaxMessage))
                std::abort();
        } catch (const NearbyError&) {
        }
        if (r.partial.size() > nearbyMaxPartialMessages)
            std::abort();
    }
    return 0;
}
