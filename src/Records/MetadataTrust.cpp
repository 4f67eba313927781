/*
 * Converts trust verdicts to their raw texts and back, matching exactly and case-sensitively, and
 * folds verdicts into a merge-blocking flag.
 */
#include "Records/MetadataTrust.h"

QString MetadataTrust::rawValue() const
{
    switch (m_value) {
    case verified: return QStringLiteral("verified");
    case quarantined: return QStringLiteral("quarantined");
    case unverified: break;
    }
    return QStringLiteral("unverified");
}

std::optional<MetadataTrust> MetadataTrust::fromRaw(const QString& raw)
{
    if (raw == QLatin1String("verified")) return MetadataTrust(verified);
    if (raw == QLatin1String("quarantined")) return MetadataTrust(quarantined);
    if (raw == QLatin1String("unverified")) return MetadataTrust(unverified);
    return std::nullopt;
}

MetadataTrust MetadataTrust::ofRawOrUnverified(const QString* raw)
{
    // A null pointer stands for a record without a verdict.
    if (!raw) return unverified;
    return fromRaw(*raw).value_or(MetadataTrust(unverified));
}

bool combinedFlag(MetadataTrust snapshot, MetadataTrust live, bool decFailed)
{
    // Case 0 is verified, so verified with quarantined gives 0 and 1, and the flag is true.
    return snapshot.caseIndex() != 0 || live.caseIndex() != 0 || decFailed;
}
