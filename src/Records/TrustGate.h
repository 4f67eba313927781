#pragma once

// The persisted trust state of record metadata for the running session. It loads the state
// once from its store and fails closed when it cannot (records are then judged as if a seal
// existed whose owned ids are unknown). The first full list read with the Account Key in
// memory seals the state; later lists append the changes the trust rules produce, within count
// limits and a byte budget that keep the stored document under 1 MiB, re-reading the store
// before each write and verifying each write by reading it back. It keeps the last verdict of
// every listed id, raises the integrity banner when records are quarantined and asks for a full
// list reload when a pushed change cannot be judged. GUI thread only.

#include "Records/MetadataTrust.h"
#include "Records/TrustRules.h"
#include "Records/TrustState.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class API;

class TrustGate {
public:
    enum class Mode { unloaded, unsealed, pinned, unavailable };

    static constexpr int maxOwnedIds = 20'000;
    static constexpr int maxLegacyIds = 10'000;
    static constexpr int maxQuarantineRecords = 2'000;
    static constexpr qint64 sealBudgetBytes = 1'048'576;
    static constexpr qint64 appendBudgetBytes = 943'719;
    static constexpr qint64 optionalCommitQuietMs = 4'999;
    static constexpr qint64 refetchSpacingMs = 5'000;

    static inline const QString integrityMessage = QStringLiteral(
        "Some items failed an integrity check and are shown as locked. Review them on your Safe device.");
    static inline const QString resyncListVer = QStringLiteral("trust-resync");

    TrustGate();
    static TrustGate& shared();

    // Launch wiring: the secure-storage store under "mv.trust_state", unloaded, the integrity
    // banner (once per process) and the full-list reload as hooks, and the light decryption
    // registered with the server client.
    void configureAtLaunch();

    void load();
    void unload();
    // Unloads and clears the store (logout, "Delete Local Data", secure-storage failure).
    void reset();
    std::optional<TrustState> projectedState() const;
    // False only when a seal or a required append failed.
    bool commitChanges(const TrustView& view, quint8 sourceKind, const std::vector<TrustChange>& changes);
    bool bootstrapSeal(const std::vector<TrustChange>& changes);
    bool appendAndCommit(const std::vector<TrustChange>& changes, qint64 now);
    // The last verdict of a listed id; unverified when it was never listed.
    MetadataTrust liveTrust(const QString& id) const;

    // Shows the integrity banner the first time the shared flag is seen unset.
    static void showIntegrityAlert(const std::shared_ptr<bool>& shownOnce);
    // Resets the server client's list state and announces an empty list change with the list
    // version "trust-resync", so that the lists reload in full.
    static void postTrustResync(API* api = nullptr);

    Mode mode = Mode::unloaded;
    std::optional<TrustState> state;
    std::shared_ptr<TrustStateStore> store;
    std::function<qint64()> nowMs;
    QHash<QString, MetadataTrust> registry;
    qint64 lastOptionalCommitMs = 0;
    qint64 lastRefetchMs = 0;
    bool refetchPending = false;
    std::set<QString> pendingOwned;
    std::function<void(int count)> onQuarantine;
    std::function<void()> onRefetch;
};
