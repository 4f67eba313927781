/*
 * Splits a message into encoded chunk maps and joins such maps back into the message on the
 * receiving side. Both directions use the digest from nearbyMessageDigest: chunks writes it into
 * each map, and reassemble checks it once the collected bytes reach the announced total. Chunks of
 * one message must arrive in order and without gaps, while messages with different ids may
 * interleave, since each id has its own entry in partial. Such an entry lasts until its total is
 * reached or forget removes it.
 */
#include "NearbyProtocol/NearbyReassembler.h"

QByteArray nearbyMessageDigest(const QByteArray& message)
{
    return nearbyBlake2b(nearbyLabelledEncoding(QStringLiteral("mv-nb-msg-v1"), {NearbyValue::bin(message)}), 32)
        .toByteArray();
}

const NearbyRules& nearbyChunkRules()
{
    static const NearbyRules rules = {{"msg_id", nearbyBinOfLength(16)},
                                      {"offset", [](const NearbyValue& v) { return v.isUInt(); }},
                                      {"total", [](const NearbyValue& v) { return v.isUInt(); }},
                                      {"digest", nearbyBinOfLength(32)},
                                      {"data", [](const NearbyValue& v) { return v.isBin(); }}};
    return rules;
}

QList<QByteArray> NearbyReassembler::chunks(const QByteArray& message, const QByteArray& msgId, qint64 startOffset)
{
    if (message.isEmpty() || message.size() > nearbyMaxMessage)
        nearbyThrow(NearbyFailure::oversize);
    if (msgId.size() != 16 || startOffset < 0)
        nearbyThrow(NearbyFailure::malformed);
    const QByteArray digest = nearbyMessageDigest(message);
    QList<QByteArray> out;
    // A message of 40,000 bytes from offset 0 gives offsets 0, 16,256 and 32,512, the last with
    // 7,488 bytes. A startOffset at or past the end gives an empty list, not an error.
    for (qint64 offset = startOffset; offset < message.size(); offset += nearbyMaxChunkData) {
        const qsizetype len = std::min<qsizetype>(nearbyMaxChunkData, message.size() - qsizetype(offset));
        out.append(NearbyValue::mapOf({{"msg_id", NearbyValue::bin(msgId)},
                                       {"offset", NearbyValue::uint(quint64(offset))},
                                       {"total", NearbyValue::uint(quint64(message.size()))},
                                       {"digest", NearbyValue::bin(digest)},
                                       {"data", NearbyValue::bin(message.mid(qsizetype(offset), len))}})
                       .encode());
    }
    return out;
}

std::optional<QByteArray> NearbyReassembler::reassemble(const QByteArray& chunkBytes)
{
    const auto d = nearbyCheckMap(NearbyValue::decode(chunkBytes), nearbyChunkRules(), false);
    const QByteArray id = d.value(QStringLiteral("msg_id")).bytes();
    const quint64 offset = d.value(QStringLiteral("offset")).uintValue();
    const quint64 total = d.value(QStringLiteral("total")).uintValue();
    const QByteArray digest = d.value(QStringLiteral("digest")).bytes();
    const QByteArray data = d.value(QStringLiteral("data")).bytes();
    if (data.isEmpty() || total == 0)
        nearbyThrow(NearbyFailure::malformed);
    if (data.size() > nearbyMaxChunkData || total > quint64(nearbyMaxMessage))
        nearbyThrow(NearbyFailure::oversize);

    auto it = partial.find(id);
    if (it != partial.end()) {
        // The offset must equal the number of bytes held, so a repeated chunk and a skipped one
        // are both refused, and the entry stays for the right chunk.
        if (quint64(it->total) != total || it->digest != digest || offset != quint64(it->data.size()))
            nearbyThrow(NearbyFailure::chunkViolation);
    } else {
        if (offset != 0)
            nearbyThrow(NearbyFailure::chunkViolation);
        // A message that fits one chunk is checked and returned without an entry, so it passes
        // even while the table of partial messages is full.
        if (quint64(data.size()) == total) {
            if (nearbyMessageDigest(data) != digest)
                nearbyThrow(NearbyFailure::digestMismatch);
            return data;
        }
        if (partial.size() >= nearbyMaxPartialMessages)
            nearbyThrow(NearbyFailure::chunkViolation);
    }
    const quint64 received = it != partial.end() ? quint64(it->data.size()) : 0;
    // Tested before the insert, so a first chunk longer than its own total leaves no entry behind.
    // Both terms are bounded by the checks above, so the sum can't overflow.
    if (received + quint64(data.size()) > total)
        nearbyThrow(NearbyFailure::chunkViolation);
    if (it == partial.end())
        it = partial.insert(id, Partial{qsizetype(total), digest, {}});
    it->data.append(data);
    if (quint64(it->data.size()) == total) {
        // The entry goes before the digest is compared, so after a mismatch the same id has to
        // start again from offset 0.
        const QByteArray message = std::move(it->data);
        partial.erase(it);
        if (nearbyMessageDigest(message) != digest)
            nearbyThrow(NearbyFailure::digestMismatch);
        return message;
    }
    return std::nullopt;
}

bool NearbyReassembler::forget(const QByteArray& msgId) { return partial.remove(msgId) > 0; }
