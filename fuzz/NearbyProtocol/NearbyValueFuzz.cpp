// The strict value codec and every reader built on it, on arbitrary bytes: a decoded value must
// encode back to exactly the input, and the message readers must only ever refuse with a
// NearbyFailure.

#include "NearbyProtocol/NearbyKpsBridge.h"
#include "NearbyProtocol/NearbyMessages.h"
#include "NearbyProtocol/NearbyValue.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const NearbyValue v = NearbyValue::decode(bytes);
        if (v.encode() != bytes || !(NearbyValue::decode(v.encode()) == v))
            std::abort();
    } catch (const NearbyError&) {
    }
    for (NearbyDirection d : {NearbyDirection::a2s, NearbyDirection::s2a}) {
        try {
            const auto m = NearbyAppMessage::decode(bytes, d);
            // What a reader accepts, the writer writes back identically.
            if (m.message.encode() != bytes)
                std::abort();
        } catch (const NearbyError&) {
        }
    }
    try {
        NearbyKpsBridge::kpsMessage(bytes, {QByteArray("a"), QByteArray()});
    } catch (const NearbyError&) {
    } catch (const NearbyKpsBridge::RawPlaceholderViolation&) {
    }
    return 0;
}
