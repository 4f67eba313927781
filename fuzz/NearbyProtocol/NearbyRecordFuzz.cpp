// The receiving side of a session on arbitrary bytes. The first byte picks the mode:
// - bit 1 clear: an established (bit 0 set) or handshaking phone-side session reads the rest as
//   its raw stream, cut into receive calls of (first byte >> 2) + 1 bytes; nothing can be
//   forged without the keys, so this drives the framing and the refusals.
// - bit 1 set: the rest is a series of records in plain form (type byte, 2-byte length, body)
//   that the harness seals with the phone's real data key and feeds, in order, to a Mac-side
//   channel: this drives the record handlers, the chunk reassembly, the message readers and the
//   request table behind the encryption.
// Also the bare stream reader with the input as its buffer.

#include "NearbyProtocol/NearbyChannel.h"
#include "NearbyProtocol/NearbyRecord.h"
#include "NearbyProtocol/NearbySession.h"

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

void handshake(NearbySession& ap, NearbySession& safe)
{
    for (int i = 0; i < 6; ++i) {
        for (const auto& u : ap.takeOutgoing(0))
            safe.receive(u, 0);
        for (const auto& u : safe.takeOutgoing(0))
            ap.receive(u, 0);
    }
    if (safe.state() != NearbySessionState::established || ap.state() != NearbySessionState::established)
        std::abort();
}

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
    const QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    if (data[0] & 2) {
        handshake(*ap, *safe);
        NearbyChannel mac(ap, 1000);
        mac.send(NearbyAppMessage::req(QByteArray(16, 3), NearbyInner::encode("app_get_data", 1, NearbyValue::mapOf({})),
                                       {}, false, QByteArray(16, 1)),
                 0);
        const SecretBytes key = safe->dataTxKey();
        quint64 counter = 2;  // after the phone's reply and finished
        for (qsizetype pos = 0; pos + 3 <= input.size();) {
            const quint8 type = quint8(input[pos]);
            const qsizetype len = (qsizetype(quint8(input[pos + 1])) << 8) | quint8(input[pos + 2]);
            const QByteArray body = input.mid(pos + 3, len);
            pos += 3 + len;
            const auto recordType = nearbyRecordTypeFromRaw(type);
            if (!recordType)
                continue;
            try {
                mac.step(counter, nearbySealRecord(key, counter, *recordType, body, 3).wire());
            } catch (const NearbyError&) {
                continue;  // the body fits no record class
            }
            ++counter;
        }
        mac.step(counter + 100'000);
        mac.takeEvents();
        mac.takeOutcomes();
        ap->takeOutgoing(counter + 100'000);
        return 0;
    }

    if (data[0] & 1)
        handshake(*ap, *safe);
    const qsizetype step = 1 + (data[0] >> 2);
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
