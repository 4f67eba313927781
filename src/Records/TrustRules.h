#pragma once

// The pure rules that decide, for one listed record, which candidate plaintext of its metadata
// may be shown, its trust verdict, and the changes it causes to the sealed trust state. Once
// the state is sealed, an id proven to be the user's own (opened with the Account Key) must keep
// arriving Account-Key encrypted, a record that was plaintext at sealing time may stay
// plaintext only with exactly the same bytes, and anything else is hidden and, where the tables
// say so, quarantined. No side effects.

#include "Records/MetadataTrust.h"
#include "Records/TrustState.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// Where a batch of records comes from.
namespace SourceKind {
inline constexpr quint8 fullList = 0;     // first load of the session, or a reply flagged "full_reset"
inline constexpr quint8 incremental = 1;  // incremental list sync
inline constexpr quint8 pushedDiff = 2;   // list change pushed on the WebSocket
inline constexpr quint8 readOnly = 3;     // pending shares, single records, revisions: never committed
}  // namespace SourceKind

// What one record showed the light decryption.
struct RecordFacts {
    QString id;
    bool isApp = false;
    bool hasShareId = false;
    bool hasAkFlag = false;
    bool shareDpEnc1 = false;
    bool hasSideband = false;
    bool akOpened = false;
    bool sidebandOpened = false;
    bool fkOpened = false;
    bool akInMemory = false;

    // Whether the raw "data_plain" is a plain MessagePack map, and the SHA-256 of its bytes
    // (64 lower-case hex digits). Either is given directly, or derived from the raw bytes on
    // first use: most records never need them, and hashing every row would dominate a list.
    bool plainIsMap() const;
    const QString& plainHash() const;
    void setPlain(bool isMap, const QString& hash);
    // Derives both from `raw` when first asked; the bytes must outlive the facts.
    void setRawPlain(const QByteArray& raw);

private:
    const QByteArray* m_raw = nullptr;
    mutable std::optional<bool> m_plainIsMap;
    mutable std::optional<QString> m_plainHash;
};

// What the rules may know of the trust state.
struct TrustView {
    bool pinned = false;
    bool writable = false;
    bool bootstrapping = false;
    std::optional<TrustState> state;  // the sealed state with pending owned ids folded in
    bool ownershipUnknown = false;    // the state could not be read: nothing is provably owned
};

struct TrustChange {
    enum class Kind { addOwned, revokeLegacy, clearQuarantine, quarantine, observeOwned, observeLegacy };
    Kind kind = Kind::addOwned;
    QString id;
    QString hash;  // quarantine and observeLegacy only

    static TrustChange addOwned(const QString& id) { return {Kind::addOwned, id, {}}; }
    static TrustChange revokeLegacy(const QString& id) { return {Kind::revokeLegacy, id, {}}; }
    static TrustChange clearQuarantine(const QString& id) { return {Kind::clearQuarantine, id, {}}; }
    static TrustChange quarantine(const QString& id, const QString& hash) { return {Kind::quarantine, id, hash}; }
    static TrustChange observeOwned(const QString& id) { return {Kind::observeOwned, id, {}}; }
    static TrustChange observeLegacy(const QString& id, const QString& hash) { return {Kind::observeLegacy, id, hash}; }

    bool operator==(const TrustChange& o) const = default;

    // The ownership changes of a record opened with the Account Key or its sideband.
    static std::vector<TrustChange> derive(const RecordFacts& facts, bool observeOnly, const TrustView& view);
};

// The rewrite chosen for one record.
enum class LightOutcome { useSideband, useAccountKey, useFileKey, keepRaw, strip, placeholder };

struct TrustDecision {
    LightOutcome outcome = LightOutcome::strip;
    std::optional<MetadataTrust> verdict;  // none: the record gets no "_md_trust" and is not registered
    std::vector<TrustChange> changes;
    bool refetch = false;
    // The rule that decided ("A1"...,"S7","O1"...), for logs and tests.
    const char* rule = "";
};
