/*
 * Keeps the session's trust state in step with its store. load() moves the gate from unloaded to
 * unsealed, pinned or unavailable, and a successful seal moves it from unsealed to pinned. Rule
 * changes enter through commitChanges(), which either seals the first state or appends to the
 * stored one. Both paths replace the state in memory only after the store has read back the same
 * bytes. Newly owned ids wait in pendingOwned until a commit succeeds, and projectedState() counts
 * them meanwhile. load() has to run first, since an unloaded gate neither seals nor appends.
 */
#include "Records/TrustGate.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Records/LightEnc.h"

#include <algorithm>

namespace {

// Encodes, writes and reads back: true only when the store holds exactly the new document.
bool writeVerified(TrustStateStore& store, const TrustState& s)
{
    const auto bytes = s.encodeJSON();
    if (!bytes || !store.write(*bytes)) return false;
    // A false result does not prove that the store is unchanged, which is one reason why
    // appendAndCommit() starts from a fresh read instead of the copy in memory.
    const TrustStateStore::ReadResult back = store.read();
    return !back.failed && back.bytes == *bytes;
}

bool isOptionalKind(TrustChange::Kind k)
{
    // Losing an optional change is tolerated by commitChanges(); a failed owned addition or legacy
    // revocation is reported while the gate stays pinned.
    return k != TrustChange::Kind::addOwned && k != TrustChange::Kind::revokeLegacy;
}

}  // namespace

TrustGate::TrustGate() : nowMs([] { return Clock::shared().nowMs(); }) {}

TrustGate& TrustGate::shared()
{
    static TrustGate gate;
    return gate;
}

void TrustGate::configureAtLaunch()
{
    store = std::make_shared<SecureStorageTrustStore>(SecureStorageTrustStore::defaultKey);
    // Drops whatever was loaded from an earlier store, so that the next load() reads the new one.
    unload();
    // The hook captures the pointer, so copies of it share one flag.
    auto shownOnce = std::make_shared<bool>(false);
    onQuarantine = [shownOnce](int) { showIntegrityAlert(shownOnce); };
    onRefetch = [] { postTrustResync(); };
    LightEnc::installForNet();
}

void TrustGate::load()
{
    // A repeated call does nothing, and unavailable also sticks until unload().
    if (mode != Mode::unloaded || !store) return;
    const TrustStateStore::ReadResult r = store->read();
    // A failed read must stay distinct from an empty store: only the unsealed mode lets
    // bootstrapSeal() write, so treating an error as empty could replace an existing state with a
    // new seal.
    if (r.failed) {
        logError(QStringLiteral("[TrustGate] trustState 讀取失敗，fail closed（不重新 bootstrap）"));
        mode = Mode::unavailable;
        return;
    }
    if (!r.bytes) {
        mode = Mode::unsealed;
        return;
    }
    if (auto decoded = TrustState::decodeJSON(*r.bytes)) {
        state = std::move(*decoded);
        mode = Mode::pinned;
        return;
    }
    logError(QStringLiteral("[TrustGate] trustState 損壞，fail closed（不重新 bootstrap）"));
    mode = Mode::unavailable;
}

void TrustGate::unload()
{
    // The store and the hooks stay, so load() can run again; waiting owned ids are lost.
    mode = Mode::unloaded;
    state.reset();
    registry.clear();
    lastOptionalCommitMs = 0;
    lastRefetchMs = 0;
    refetchPending = false;
    pendingOwned.clear();
}

void TrustGate::reset()
{
    // Memory goes first, so the old state is out of use even when clearing the store fails.
    unload();
    if (store && !store->clear()) logError(QStringLiteral("[TrustGate] 清除 trustState 儲存失敗"));
}

std::optional<TrustState> TrustGate::projectedState() const
{
    if (!state) return std::nullopt;
    if (pendingOwned.empty()) return state;
    TrustState projected = *state;
    for (const QString& id : pendingOwned) {
        if (projected.ownedVerifiedIds.contains(id)) continue;
        // The estimate grows with each id taken, so later ids are measured against the earlier
        // ones. The set is ordered, which makes the cut at a limit repeatable.
        const qint64 cost = TrustState::jsonStringCost(id) + TrustState::ownedEntryCost;
        if (projected.ownedVerifiedIds.size() >= maxOwnedIds || projected.estimatedBytes + cost > sealBudgetBytes)
            continue;
        projected.ownedVerifiedIds.insert(id);
        projected.estimatedBytes += cost;
    }
    return projected;
}

bool TrustGate::commitChanges(const TrustView& view, quint8 sourceKind, const std::vector<TrustChange>& changes)
{
    if (sourceKind == SourceKind::readOnly || !view.writable) return true;
    if (view.bootstrapping) return bootstrapSeal(changes);
    // The view may have been taken before the gate changed mode, so both must still say pinned.
    if (!view.pinned || mode != Mode::pinned) return true;

    std::vector<TrustChange> list;
    QSet<QString> addedHere;
    for (const TrustChange& c : changes) {
        // Observations matter only to the first seal.
        if (c.kind == TrustChange::Kind::observeOwned || c.kind == TrustChange::Kind::observeLegacy) continue;
        list.push_back(c);
        if (c.kind == TrustChange::Kind::addOwned) {
            // Recorded before the write is tried, so that a failed commit still leaves the id
            // visible to projectedState().
            pendingOwned.insert(c.id);
            addedHere.insert(c.id);
        }
    }
    // Owned ids that earlier commits could not store ride along, in ascending order.
    for (const QString& id : pendingOwned)
        if (!addedHere.contains(id)) list.push_back(TrustChange::addOwned(id));
    if (list.empty()) return true;

    // Waiting owned ids are already in the list, so their presence makes the whole batch required
    // and lets it pass the quiet period.
    const bool optional = std::all_of(list.begin(), list.end(), [](const TrustChange& c) { return isOptionalKind(c.kind); });
    const qint64 now = nowMs();
    // Within the quiet period the batch is dropped and still counts as success: 4,999 ms after the
    // last successful commit it is skipped, at 5,000 ms it is written.
    if (optional && now - lastOptionalCommitMs <= optionalCommitQuietMs) return true;
    if (appendAndCommit(list, now)) {
        lastOptionalCommitMs = now;
        pendingOwned.clear();
        return true;
    }
    // appendAndCommit() unloads the gate when the stored state has vanished; that is not reported
    // as a failure, because nothing is pinned any more.
    return optional || mode != Mode::pinned;
}

bool TrustGate::bootstrapSeal(const std::vector<TrustChange>& changes)
{
    if (mode != Mode::unsealed || !store) return false;
    const qint64 sealedSince = nowMs();
    TrustState s;
    s.sealedSince = sealedSince;
    qint64 estimate = TrustState::frameCost;

    std::vector<std::pair<QString, QString>> legacyPairs;
    std::vector<QString> ownedIds;
    for (const TrustChange& c : changes) {
        if (c.kind == TrustChange::Kind::observeLegacy) legacyPairs.emplace_back(c.id, c.hash);
        else if (c.kind == TrustChange::Kind::observeOwned) ownedIds.push_back(c.id);
    }
    // Sorting makes the cut at the limits independent of list order. Stability matters for a
    // repeated id: its first reported hash stays first and is the one kept below.
    std::stable_sort(legacyPairs.begin(), legacyPairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(ownedIds.begin(), ownedIds.end());

    std::vector<std::pair<QString, QString>> overflow;
    for (const auto& [id, hash] : legacyPairs) {
        if (s.legacyAllowedIds.contains(id)) continue;
        const qint64 cost = TrustState::jsonStringCost(id) + TrustState::legacyEntryCost;
        // With 10,002 distinct ids that fit the byte budget, the first 10,000 in order are allowed
        // and the last two overflow. When bytes are the limit, a later, shorter id may still fit.
        if (s.legacyAllowedIds.size() < maxLegacyIds && estimate + cost <= sealBudgetBytes) {
            s.legacyAllowedIds.insert(id, hash);
            estimate += cost;
        } else {
            overflow.emplace_back(id, hash);
        }
    }
    for (const QString& id : ownedIds) {
        if (s.ownedVerifiedIds.contains(id)) continue;
        const qint64 cost = TrustState::jsonStringCost(id) + TrustState::ownedEntryCost;
        // Owned ids beyond a limit are left out without failing the seal.
        if (s.ownedVerifiedIds.size() < maxOwnedIds && estimate + cost <= sealBudgetBytes) {
            s.ownedVerifiedIds.insert(id);
            estimate += cost;
        }
    }
    for (const auto& [id, hash] : overflow) {
        if (s.quarantinedIds.contains(id)) continue;
        const qint64 cost = TrustState::jsonStringCost(id) + TrustState::quarantineEntryCost;
        // Quarantine records stop at the smaller append budget: if the entries above already reach
        // 1,000,000 bytes, none is stored. Such ids still stay out of the legacy list.
        if (s.quarantinedIds.size() < maxQuarantineRecords && estimate + cost <= appendBudgetBytes) {
            s.quarantinedIds.insert(id, QuarantineRecord{nowMs(), hash});
            estimate += cost;
        }
    }
    s.estimatedBytes = estimate;

    // State and mode are untouched until the write is verified, so after a failure the gate
    // remains unsealed and a later call can seal again.
    if (!writeVerified(*store, s)) {
        logError(QStringLiteral("[TrustGate] bootstrap 提交失敗，維持未封存並於下次同步重試"));
        return false;
    }
    state = std::move(s);
    mode = Mode::pinned;
    logInfo(QStringLiteral("[TrustGate] 已封存 legacy=%1 owned=%2 溢出隔離=%3")
                .arg(state->legacyAllowedIds.size())
                .arg(state->ownedVerifiedIds.size())
                .arg(overflow.size()));
    // Called once the gate is pinned, so the hook sees the finished state. The count covers
    // overflowed ids that got no record too.
    if (!overflow.empty() && onQuarantine) onQuarantine(int(overflow.size()));
    return true;
}

bool TrustGate::appendAndCommit(const std::vector<TrustChange>& changes, qint64 now)
{
    if (!store) return false;
    const TrustStateStore::ReadResult current = store->read();
    if (current.failed) return false;
    // An empty store here means that the state was removed after loading; writing now would bring
    // the removed state back.
    if (!current.bytes) {
        logWarning(QStringLiteral("[TrustGate] 提交前儲存已不存在，放棄寫入"));
        unload();
        return false;
    }
    std::optional<TrustState> base = TrustState::decodeJSON(*current.bytes);
    if (!base) {
        logError(QStringLiteral("[TrustGate] 提交前重讀發現 trustState 損壞"));
        return false;
    }
    TrustState next = *base;
    // A reference into the new document, so the running total is stored with the entries. Changes
    // apply in order, and a removal makes room for additions after it.
    qint64& total = next.estimatedBytes;
    bool changed = false;
    for (const TrustChange& c : changes) {
        const qint64 idCost = TrustState::jsonStringCost(c.id);
        switch (c.kind) {
        case TrustChange::Kind::addOwned:
            // A duplicate or an id past a limit is skipped without failing the commit. From
            // 943,700 bytes an entry costing 19 still fits, one costing 20 does not.
            if (next.ownedVerifiedIds.contains(c.id) || next.ownedVerifiedIds.size() >= maxOwnedIds
                || total + idCost + TrustState::ownedEntryCost > appendBudgetBytes)
                break;
            next.ownedVerifiedIds.insert(c.id);
            total += idCost + TrustState::ownedEntryCost;
            changed = true;
            break;
        case TrustChange::Kind::revokeLegacy:
            if (next.legacyAllowedIds.remove(c.id) > 0) {
                // Gives back the same cost that the seal charged for the entry, which keeps the
                // estimate in step with the content.
                total -= idCost + TrustState::legacyEntryCost;
                changed = true;
            }
            break;
        case TrustChange::Kind::clearQuarantine:
            if (next.quarantinedIds.remove(c.id) > 0) {
                total -= idCost + TrustState::quarantineEntryCost;
                changed = true;
            }
            break;
        case TrustChange::Kind::quarantine:
            // An id already quarantined keeps its first time and hash.
            if (next.quarantinedIds.contains(c.id) || next.quarantinedIds.size() >= maxQuarantineRecords
                || total + idCost + TrustState::quarantineEntryCost > appendBudgetBytes)
                break;
            next.quarantinedIds.insert(c.id, QuarantineRecord{now, c.hash});
            total += idCost + TrustState::quarantineEntryCost;
            changed = true;
            break;
        case TrustChange::Kind::observeOwned:
        case TrustChange::Kind::observeLegacy: break;
        }
    }
    // Nothing needs writing, but memory still takes over the copy just read, which may differ from
    // the one held.
    if (!changed) {
        state = std::move(base);
        return true;
    }
    if (!writeVerified(*store, next)) {
        logError(QStringLiteral("[TrustGate] trustState 提交失敗（寫入或讀回不符）"));
        return false;
    }
    state = std::move(next);
    return true;
}

MetadataTrust TrustGate::liveTrust(const QString& id) const
{
    return registry.value(id, MetadataTrust::unverified);
}

void TrustGate::showIntegrityAlert(const std::shared_ptr<bool>& shownOnce)
{
    // Without a flag no banner is shown, since there would be no way to remember it.
    if (!shownOnce || *shownOnce) return;
    *shownOnce = true;
    showDangerBanner(integrityMessage);
}

// The list state is reset before the post, so a listener that reloads at once already finds it
// cleared. Without an argument the shared client is used.
void TrustGate::postTrustResync(API* api)
{
    (api ? *api : API::shared()).resetFileListState();
    WsMgr::FileListDiff diff;
    diff.listVer = resyncListVer;
    NotificationHub::shared().post(QStringLiteral("WsMgr.fileListUpdated"), QVariant::fromValue(diff));
}
