#pragma once

// The trust verdict of a record's list metadata, carried in record maps under "_md_trust".
// Its raw values are the only texts that build a verdict; a record without one, or with any
// other text, is read as unverified wherever a verdict is read.

#include <QHashFunctions>
#include <QString>

#include <optional>

struct RecordFacts;
struct TrustView;
struct TrustDecision;

class MetadataTrust {
public:
    // Case indexes in declaration order; 0 is the only trusted case.
    enum Value : quint8 { verified = 0, quarantined = 1, unverified = 2 };

    // An absent verdict reads as unverified.
    constexpr MetadataTrust() : m_value(unverified) {}
    constexpr MetadataTrust(Value v) : m_value(v) {}
    constexpr operator Value() const { return m_value; }

    constexpr quint8 caseIndex() const { return quint8(m_value); }
    QString rawValue() const;
    static std::optional<MetadataTrust> fromRaw(const QString& raw);
    // The verdict a record map carries; unverified without a readable one.
    static MetadataTrust ofRawOrUnverified(const QString* raw);

    // The first rule of the record's class whose condition holds: which plaintext may be shown,
    // the verdict and the changes to the stored trust state (TrustRules.h).
    static TrustDecision apply(const RecordFacts& facts, quint8 sourceKind, const TrustView& view);

private:
    Value m_value;
};

// Raw texts and cases correspond one to one, so hashing the case hashes the raw text's identity.
inline size_t qHash(MetadataTrust t, size_t seed = 0)
{
    return ::qHash(uint(t.caseIndex()), seed);
}

// True when a server copy must not be merged into a draft: the copy's own verdict or the live
// verdict of its id is not verified, or its title could not be read. A flag passed as the first
// argument (true as 1) reads the same.
bool combinedFlag(MetadataTrust snapshot, MetadataTrust live, bool decFailed);
