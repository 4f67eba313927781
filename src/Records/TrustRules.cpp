/*
 * Turns the facts of one record and a view of the trust state into a decision.
 * MetadataTrust::apply sends the record to the table for app records, shared records or the user's
 * own; in each table the first matching rule wins, so later rules rely on the earlier ones having
 * failed. Trust changes are only returned as data, and apply drops them where nothing may be
 * committed. The plaintext's map test and hash are worked out lazily, so conditions ask the cheap
 * flags first.
 */
#include "Records/TrustRules.h"

#include "Core/MsgPack.h"

// ---- RecordFacts ---------------------------------------------------------------------------

bool RecordFacts::plainIsMap() const
{
    // Without raw bytes the answer is false. The result is kept, so the bytes are unpacked once at
    // most until setRawPlain drops it.
    if (!m_plainIsMap) m_plainIsMap = m_raw && MsgPack::unpack(*m_raw, true).has_value();
    return *m_plainIsMap;
}

const QString& RecordFacts::plainHash() const
{
    if (!m_plainHash) m_plainHash = sha256Hex(m_raw ? *m_raw : QByteArray());
    return *m_plainHash;
}

void RecordFacts::setPlain(bool isMap, const QString& hash)
{
    m_plainIsMap = isMap;
    m_plainHash = hash;
}

void RecordFacts::setRawPlain(const QByteArray& raw)
{
    m_raw = &raw;
    // Earlier answers, computed or given through setPlain, belong to other bytes.
    m_plainIsMap.reset();
    m_plainHash.reset();
}

// ---- the rules -----------------------------------------------------------------------------

namespace {

using O = LightOutcome;

TrustDecision decide(const char* rule, LightOutcome outcome, std::optional<MetadataTrust> verdict,
                     std::vector<TrustChange> changes = {}, bool refetch = false)
{
    TrustDecision d;
    d.rule = rule;
    d.outcome = outcome;
    d.verdict = verdict;
    d.changes = std::move(changes);
    d.refetch = refetch;
    return d;
}

constexpr MetadataTrust kVerified = MetadataTrust::verified;
constexpr MetadataTrust kQuarantined = MetadataTrust::quarantined;
constexpr MetadataTrust kUnverified = MetadataTrust::unverified;
// Differs from unverified: a rule that names strip itself pairs it with no verdict, while a strip
// chosen as `hide` still carries one.
const std::optional<MetadataTrust> kNone;

TrustDecision appRecord(const RecordFacts& f)
{
    // A file-key opening never makes an app record verified.
    if (f.sidebandOpened) return decide("A1", O::useSideband, kVerified);
    // A2 and A3 together end every case with a share id, so the Account Key rules below see
    // unshared app records only.
    if (f.hasShareId && (f.hasAkFlag || f.shareDpEnc1)) return decide("A2", O::strip, kNone);
    if (f.hasShareId) return decide("A3", O::keepRaw, kUnverified);
    if (f.akOpened) return decide("A4", O::useAccountKey, kVerified);
    if (f.hasAkFlag && f.akInMemory) return decide("A5", O::placeholder, kUnverified);
    if (f.hasAkFlag) return decide("A6", O::strip, kNone);
    if (f.shareDpEnc1 && !f.hasSideband) return decide("A7", O::strip, kNone);
    if (f.akInMemory && !f.plainIsMap()) return decide("A8", O::placeholder, kUnverified);
    return decide("A9", O::keepRaw, kUnverified);
}

// Whether the sealed state proves the id owned; asked only by the rules that need it.
struct Owned {
    const RecordFacts& f;
    const TrustView& v;
    bool operator()() const { return v.state && v.state->ownedVerifiedIds.contains(f.id); }
};

TrustDecision sharedRecord(const RecordFacts& f, LightOutcome hide, const TrustView& v, Owned owned)
{
    // Asked before any opening counts: an owned id that arrives with a share id is quarantined
    // even if its sideband opened.
    if (v.state && owned()) return decide("S1", hide, kQuarantined, {TrustChange::quarantine(f.id, f.plainHash())});
    if (v.ownershipUnknown) return decide("S2", hide, kUnverified);
    if (f.sidebandOpened) return decide("S3", O::useSideband, kVerified);
    if (f.fkOpened) return decide("S4", O::useFileKey, kVerified);
    if (f.hasAkFlag || f.shareDpEnc1) return decide("S5", O::strip, kNone);
    if (v.pinned) return decide("S6", hide, kUnverified);
    return decide("S7", O::keepRaw, kUnverified);
}

// A plaintext map whose bytes are exactly those allowed at sealing time.
bool legacyMatch(const RecordFacts& f, const TrustState& state)
{
    const auto it = state.legacyAllowedIds.constFind(f.id);
    return it != state.legacyAllowedIds.cend() && f.plainIsMap() && *it == f.plainHash();
}

TrustDecision ownRecord(const RecordFacts& f, quint8 kind, LightOutcome hide, const TrustView& v, Owned owned)
{
    const bool sealed = v.pinned && v.state.has_value();
    const auto sealedOwned = [&] { return sealed && owned(); };
    const bool emptyEnc1 = f.shareDpEnc1 && !f.hasSideband;
    if (f.sidebandOpened) return decide("O1", O::useSideband, kVerified, TrustChange::derive(f, v.bootstrapping, v));
    // A file key is no proof of ownership, so nothing is derived from it, and outside a pushed
    // diff it does not satisfy an owned id. Such an id in an incremental list falls through and,
    // without an Account Key opening or flag, ends at O7.
    if (f.fkOpened && !v.ownershipUnknown && (kind == SourceKind::pushedDiff || !sealedOwned()))
        return decide("O2", O::useFileKey, kVerified);
    if (f.akOpened) return decide("O3", O::useAccountKey, kVerified, TrustChange::derive(f, v.bootstrapping, v));
    if (f.hasAkFlag && f.akInMemory) return decide("O4", O::placeholder, kUnverified);
    if (f.hasAkFlag) return decide("O5", O::strip, kNone);
    // Must stand before O7, which would quarantine the same record; a pushed change is stripped
    // and a refetch requested instead.
    if (kind == SourceKind::pushedDiff && emptyEnc1 && sealedOwned()) return decide("O6", O::strip, kNone, {}, true);
    if (sealedOwned()) return decide("O7", hide, kQuarantined, {TrustChange::quarantine(f.id, f.plainHash())});
    if (emptyEnc1 && v.ownershipUnknown) return decide("O8", hide, kUnverified);
    if (emptyEnc1) return decide("O9", O::strip, kNone);
    if (v.pinned && v.ownershipUnknown && f.akInMemory) return decide("O10", hide, kQuarantined);
    if (v.pinned && v.ownershipUnknown) return decide("O11", hide, kUnverified);
    // A legacy id stays readable only while its bytes give the sealed hash. Other plaintext falls
    // to O13 or O14, depending on whether the Account Key is in memory.
    if (sealed && legacyMatch(f, *v.state)) return decide("O12", O::keepRaw, kUnverified);
    if (sealed && f.akInMemory) return decide("O13", hide, kQuarantined, {TrustChange::quarantine(f.id, f.plainHash())});
    if (sealed) return decide("O14", hide, kUnverified);
    if (f.akInMemory && !f.plainIsMap()) return decide("O15", O::placeholder, kUnverified);
    if (v.bootstrapping && f.plainIsMap())
        return decide("O16", O::keepRaw, kUnverified, {TrustChange::observeLegacy(f.id, f.plainHash())});
    return decide("O16", O::keepRaw, kUnverified);
}

}  // namespace

TrustDecision MetadataTrust::apply(const RecordFacts& facts, quint8 sourceKind, const TrustView& view)
{
    // Hidden records become placeholders in a full list (kind 0) and are stripped for kinds 1 to
    // 3.
    const LightOutcome hide = sourceKind == SourceKind::fullList ? O::placeholder : O::strip;
    const Owned owned{facts, view};
    TrustDecision d = facts.isApp       ? appRecord(facts)
                      : facts.hasShareId ? sharedRecord(facts, hide, view, owned)
                                         : ownRecord(facts, sourceKind, hide, view, owned);
    // Only the changes go; outcome, verdict and refetch stand.
    if (!view.writable || sourceKind == SourceKind::readOnly) d.changes.clear();
    return d;
}

std::vector<TrustChange> TrustChange::derive(const RecordFacts& facts, bool observeOnly, const TrustView& view)
{
    if (facts.isApp || facts.hasShareId) return {};
    // While bootstrapping the id is merely reported as seen, whether or not the view is pinned.
    if (observeOnly) return {observeOwned(facts.id)};
    if (!view.pinned) return {};
    if (!view.state) return {addOwned(facts.id)};
    std::vector<TrustChange> out;
    const TrustState& s = *view.state;
    // Only differences from the state are returned. An id that is legacy, quarantined and not yet
    // owned yields revokeLegacy, addOwned and clearQuarantine in that order; one that is already
    // owned and in neither map yields nothing.
    if (!s.legacyAllowedIds.isEmpty() && s.legacyAllowedIds.contains(facts.id)) out.push_back(revokeLegacy(facts.id));
    if (!s.ownedVerifiedIds.contains(facts.id)) out.push_back(addOwned(facts.id));
    if (!s.quarantinedIds.isEmpty() && s.quarantinedIds.contains(facts.id)) out.push_back(clearQuarantine(facts.id));
    return out;
}
