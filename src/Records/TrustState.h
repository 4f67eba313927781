#pragma once

// What the trust gate remembers about record metadata across runs: since when the state is
// sealed, which ids were plaintext at sealing time (with the hash of their bytes), which ids are
// quarantined and which were proven to be the user's own. Stored as one self-checking JSON
// document in secure storage, below 1 MiB; decoding never repairs a document.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class SecureStorage;

struct QuarantineRecord {
    qint64 firstSeenMs = 0;
    QString hash;
    bool operator==(const QuarantineRecord& o) const = default;
};

using LegacyMap = QHash<QString, QString>;
using QuarantineMap = QHash<QString, QuarantineRecord>;
using OwnedSet = QSet<QString>;

struct TrustState {
    static constexpr qint64 maxDocumentBytes = 1'048'576;
    static constexpr qint64 frameCost = 320;
    static constexpr qint64 ownedEntryCost = 3;
    static constexpr qint64 legacyEntryCost = 70;
    static constexpr qint64 quarantineEntryCost = 124;

    qint64 sealedSince = 0;
    LegacyMap legacyAllowedIds;
    QuarantineMap quarantinedIds;
    OwnedSet ownedVerifiedIds;
    qint64 estimatedBytes = frameCost;  // computed, never stored

    bool operator==(const TrustState& o) const = default;

    static std::optional<QByteArray> encodeJSON(qint64 sealedSince, const LegacyMap& legacy,
                                                const QuarantineMap& quarantine, const OwnedSet& owned);
    std::optional<QByteArray> encodeJSON() const
    {
        return encodeJSON(sealedSince, legacyAllowedIds, quarantinedIds, ownedVerifiedIds);
    }
    // A state with its estimate, or nothing for a corrupt document.
    static std::optional<TrustState> decodeJSON(const QByteArray& bytes);
    static qint64 estimateBytes(const LegacyMap& legacy, const QuarantineMap& quarantine, const OwnedSet& owned);
    // The length of the string as the writer puts it into the document, quotes included.
    static qint64 jsonStringCost(const QString& s);
};

QString sha256Hex(const QByteArray& bytes);

// Where the gate keeps its document.
class TrustStateStore {
public:
    struct ReadResult {
        bool failed = false;
        std::optional<QByteArray> bytes;  // nothing stored when absent (and not failed)
    };
    virtual ~TrustStateStore() = default;
    virtual ReadResult read() = 0;
    virtual bool write(const QByteArray& bytes) = 0;
    virtual bool clear() = 0;
};

class SecureStorageTrustStore final : public TrustStateStore {
public:
    static inline const QString defaultKey = QStringLiteral("mv.trust_state");

    // `storage` nullptr: SecureStorage::shared() at each call.
    explicit SecureStorageTrustStore(QString key = defaultKey, SecureStorage* storage = nullptr)
        : key(std::move(key)), m_storage(storage)
    {
    }
    ReadResult read() override;
    bool write(const QByteArray& bytes) override;
    bool clear() override;

    const QString key;

private:
    SecureStorage& storage() const;
    SecureStorage* m_storage;
};
