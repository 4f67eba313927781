// The receiving side of a session on arbitrary bytes: an established phone-side session (fixed
// keys) reads the input as its stream. The first byte picks how the input is cut into receive
// calls. Also the bare stream reader with the input as its buffer.

#include "Nearby/Protocol/NearbyRecord.h"
#include "Nearby/Protocol/NearbySession.h"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

SecretBytes filled(unsigned char seed)
{
    SecretBytes s(32);
    for (int i = 0; i < 32; ++i)
        s.data()[i] = static_cast<unsigned char>(seed + i * 7);
    return s;
}

QByteArray pk(const SecretBytes& sk)
{
    QByteArray out(32, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(out.data()), sk.data());
    return out;
}

NearbyEphemeral eph(unsigned char seed) { return {filled(seed), filled(seed + 1), filled(seed + 2)}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const SecretBytes macSk = filled(11), phoneSk = filled(91);
    auto gen = std::make_shared<NearbyGeneration>();
    auto ap = NearbySession::create(NearbyRole::ap, gen, "app", "safe", std::nullopt, std::nullopt, eph(1), pk(phoneSk),
                                    macSk, 0);
    auto safe = NearbySession::create(NearbyRole::safe, gen, "app", "safe", QByteArray(16, 1), QByteArray(16, 2),
                                      eph(101), pk(macSk), phoneSk, 0);
    if (!ap || !safe)
        std::abort();
    // Half the inputs hit an established session, half one in the handshake.
    if (data[0] & 1) {
        for (int i = 0; i < 6; ++i) {
            for (const auto& u : ap->takeOutgoing(0))
                safe->receive(u, 0);
            for (const auto& u : safe->takeOutgoing(0))
                ap->receive(u, 0);
        }
        if (safe->state() != NearbySessionState::established)
            std::abort();
    }
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype step = 1 + (data[0] >> 1);
    for (qsizetype pos = 0; pos < input.size(); pos += step)
        safe->receive(input.mid(pos, step), 1);
    safe->takeOutgoing(2);
    safe->takePendingEvents();

    NearbyStreamReader reader;
    reader.saltTaken = true;
    reader.buffer = input.left(16'408);
    try {
        reader.openNext(macSk, 0, 3);
    } catch (const NearbyError&) {
    }
    return 0;
}
