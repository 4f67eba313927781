/*
 * Derives one identifier per label by hashing the label and both ids under the pairing key, then
 * writes the 16 bytes as UUID text. nearbyBleIdentifiers runs this for the whole label list, which
 * the reverse lookup from text also walks. The label texts are hash input, so changing one changes
 * the identifier and the two devices no longer find each other.
 */
#include "NearbyProtocol/NearbyBle.h"

#include "NearbyProtocol/NearbyPrimitives.h"

QString nearbyBleLabelRaw(NearbyBleLabel label)
{
    switch (label) {
    case NearbyBleLabel::service: return QStringLiteral("service");
    case NearbyBleLabel::psm: return QStringLiteral("psm");
    case NearbyBleLabel::gattA2s: return QStringLiteral("gatt-a2s");
    case NearbyBleLabel::gattS2a: return QStringLiteral("gatt-s2a");
    }
    return {};
}

std::optional<NearbyBleLabel> nearbyBleLabelFromRaw(const QString& raw)
{
    for (NearbyBleLabel l : nearbyBleAllLabels())
        if (nearbyBleLabelRaw(l) == raw)
            return l;
    return std::nullopt;
}

const std::vector<NearbyBleLabel>& nearbyBleAllLabels()
{
    // A new label must be added here as well, otherwise it gets no identifier and
    // nearbyBleLabelFromRaw does not find it.
    static const std::vector<NearbyBleLabel> all = {NearbyBleLabel::service, NearbyBleLabel::psm,
                                                    NearbyBleLabel::gattA2s, NearbyBleLabel::gattS2a};
    return all;
}

QByteArray nearbyBleDeriveId(NearbyBleLabel label, const SecretBytes& pairKey, const QString& appId,
                             const QString& safeId)
{
    const auto app = nearbyIdBytes(appId), safe = nearbyIdBytes(safeId);
    if (!app || !safe || pairKey.size() != 32)
        nearbyThrow(NearbyFailure::malformed);
    const QByteArray input = nearbyLabelledEncoding(
        QStringLiteral("mv-nb-ble-v1"),
        {NearbyValue::str(nearbyBleLabelRaw(label)), NearbyValue::str(*app), NearbyValue::str(*safe)});
    return nearbyBlake2b(input, 16, &pairKey).toByteArray();
}

QString nearbyUuidString(const QByteArray& bytes16)
{
    QByteArray b = bytes16;
    if (b.size() != 16)
        return {};
    // Sets the version and variant bits and keeps the rest: 0xAB in byte 6 becomes 0x4B, and 0xFF
    // in byte 8 becomes 0xBF.
    b[6] = char((quint8(b[6]) & 0x0F) | 0x40);
    b[8] = char((quint8(b[8]) & 0x3F) | 0x80);
    const QString h = QString::fromLatin1(b.toHex());
    // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
    return h.mid(0, 8) + u'-' + h.mid(8, 4) + u'-' + h.mid(12, 4) + u'-' + h.mid(16, 4) + u'-' + h.mid(20, 12);
}

NearbyBleIdentifiers nearbyBleIdentifiers(const SecretBytes& pairKey, const QString& appId, const QString& safeId)
{
    NearbyBleIdentifiers ids;
    for (NearbyBleLabel l : nearbyBleAllLabels())
        ids.insert(l, nearbyUuidString(nearbyBleDeriveId(l, pairKey, appId, safeId)));
    return ids;
}
