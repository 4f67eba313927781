/*
 * Checks the decision tables of MetadataTrust::apply() and the ownership changes from
 * TrustChange::derive(). A row describes a record in words and a trust view by shape and state
 * name; facts() and view() build the inputs, and check() compares the whole decision, from the
 * rule label to the refetch flag. Both functions are fed plain values with no gate or store behind
 * them, so rows do not affect each other. When several rules could fit a record, the expected
 * label shows which one takes precedence.
 */
#include "Records/TrustRules.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The one id under test. Whether it is owned, legacy or quarantined depends on the state name a
// row gives.
const QString kId = QStringLiteral("rec-1");
const QString kHash = QString(64, QLatin1Char('c'));
// Must differ from kHash, because the legacy rules compare the record's present bytes with those
// allowed at sealing. Rows O12 and O13 differ in just that.
const QString kLegacyHash = QString(64, QLatin1Char('1'));

// Facts from words: app share ak enc1 sb akOk sbOk fkOk akMem map legacyBytes.
RecordFacts facts(const char* words)
{
    // Words are matched whole, so "akOk" does not also set "ak", and an empty string gives a
    // record with no facts set. An unknown word is ignored without a complaint, so a typing error
    // in a row silently turns into a missing fact.
    const QStringList w = QString::fromLatin1(words).split(u' ', Qt::SkipEmptyParts);
    RecordFacts f;
    f.id = kId;
    f.isApp = w.contains(QStringLiteral("app"));
    f.hasShareId = w.contains(QStringLiteral("share"));
    f.hasAkFlag = w.contains(QStringLiteral("ak"));
    f.shareDpEnc1 = w.contains(QStringLiteral("enc1"));
    f.hasSideband = w.contains(QStringLiteral("sb"));
    f.akOpened = w.contains(QStringLiteral("akOk"));
    f.sidebandOpened = w.contains(QStringLiteral("sbOk"));
    f.fkOpened = w.contains(QStringLiteral("fkOk"));
    f.akInMemory = w.contains(QStringLiteral("akMem"));
    // "legacyBytes": exactly the bytes allowed at sealing time.
    f.setPlain(w.contains(QStringLiteral("map")) || w.contains(QStringLiteral("legacyBytes")),
               w.contains(QStringLiteral("legacyBytes")) ? kLegacyHash : kHash);
    return f;
}

// Sealed states: "owned" lists the id as owned; "legacyQ" lists it as legacy and quarantined.
TrustState state(const char* which)
{
    TrustState s;
    s.sealedSince = 1;
    // Unrelated entries keep both lists filled, so a rule that tested whether a list is empty,
    // instead of looking up the id, would be caught.
    s.ownedVerifiedIds = {QStringLiteral("someone-else")};
    s.legacyAllowedIds = {{QStringLiteral("legacy-other"), kHash}};
    const QString w = QString::fromLatin1(which);
    // Any other word, including the empty one, leaves kId unlisted in a sealed state.
    if (w == QLatin1String("owned")) s.ownedVerifiedIds.insert(kId);
    if (w == QLatin1String("legacy")) s.legacyAllowedIds.insert(kId, kLegacyHash);
    if (w == QLatin1String("legacyQ")) {
        s.legacyAllowedIds.insert(kId, kLegacyHash);
        s.quarantinedIds.insert(kId, QuarantineRecord{5, kHash});
    }
    return s;
}

// The list shapes differ in what may be written, while none of the record shapes is pinned or
// writable. A decision on a single record can therefore give a verdict but no change to store.
enum class Shape { sealedList, bootstrapList, unsealedList, failClosedList, sealedRecord, unsealedRecord, failClosedRecord };

// The state name matters for the two sealed shapes and is ignored by the rest, which carry no
// state.
TrustView view(Shape shape, const char* which = "")
{
    TrustView v;
    switch (shape) {
    case Shape::sealedList: v.pinned = v.writable = true; v.state = state(which); break;
    case Shape::bootstrapList: v.writable = v.bootstrapping = true; break;
    case Shape::unsealedList: v.writable = true; break;
    // Pinned but without a state: the gate knows that sealing took place and cannot tell which ids
    // are owned, so nothing may be written and plain content is not accepted.
    case Shape::failClosedList: v.pinned = true; v.ownershipUnknown = true; break;
    case Shape::sealedRecord: v.state = state(which); break;
    case Shape::unsealedRecord: break;
    case Shape::failClosedRecord: v.ownershipUnknown = true; break;
    }
    return v;
}

using O = LightOutcome;
using M = MetadataTrust;
using C = TrustChange;

// One expected decision. An empty verdict means that the rule makes no statement about the record,
// which is not the same as unverified.
struct Row {
    const char* rule;
    const char* facts;
    // In these tables a record that cannot be shown gets a placeholder under kind 0 and is
    // stripped under kinds 1 to 3. The two S6 rows differ in nothing else.
    quint8 kind;
    Shape shape;
    const char* state;
    O outcome;
    std::optional<M> verdict;
    std::vector<TrustChange> changes;
    bool refetch = false;
};

// Serves failure messages. It leaves out the hash, so two quarantine changes that differ just
// there print alike.
std::string describe(const std::vector<TrustChange>& cs)
{
    std::string out;
    for (const auto& c : cs) out += std::to_string(int(c.kind)) + ":" + c.id.toStdString() + " ";
    return out;
}

void check(const std::vector<Row>& rows)
{
    for (const Row& r : rows) {
        const TrustDecision d = MetadataTrust::apply(facts(r.facts), r.kind, view(r.shape, r.state));
        const std::string where = std::string(r.rule) + " [" + r.facts + "] kind " + std::to_string(r.kind);
        // Rule labels are C strings, so a plain equality check would compare pointers instead of
        // text.
        EXPECT_STREQ(d.rule, r.rule) << where;
        EXPECT_EQ(d.outcome, r.outcome) << where;
        EXPECT_EQ(d.verdict.has_value(), r.verdict.has_value()) << where;
        // A failed EXPECT does not stop the loop, so both sides must hold a value before they are
        // dereferenced.
        if (d.verdict && r.verdict) {
            EXPECT_EQ(*d.verdict, *r.verdict) << where;
        }
        // Compares in order, so a rule that returns the right changes in another sequence fails.
        EXPECT_EQ(d.changes, r.changes) << where << " got " << describe(d.changes);
        EXPECT_EQ(d.refetch, r.refetch) << where;
    }
}

}  // namespace

// App records are judged apart from ownership. In A1 the id is owned and arrives with a share id,
// yet it is verified, where the same facts without "app" are quarantined by S1. A4 opens with the
// account key during a bootstrap and still records nothing as owned.
TEST(TrustRules, AppRecords)
{
    const auto L = Shape::sealedList;
    // Content that is marked as encrypted but did not open is stripped or replaced by a
    // placeholder, as in A5 to A7. Plain content is kept as unverified, as in A3 and A9.
    check({
        {"A1", "app share sb sbOk", 1, L, "owned", O::useSideband, M::verified, {}},
        {"A2", "app share ak", 1, L, "", O::strip, std::nullopt, {}},
        {"A2", "app share enc1 fkOk", 1, L, "", O::strip, std::nullopt, {}},
        {"A3", "app share map", 1, L, "", O::keepRaw, M::unverified, {}},
        {"A4", "app ak akOk akMem", 0, Shape::bootstrapList, "", O::useAccountKey, M::verified, {}},
        {"A5", "app ak akMem", 0, L, "", O::placeholder, M::unverified, {}},
        {"A6", "app ak", 1, L, "", O::strip, std::nullopt, {}},
        {"A7", "app enc1", 1, L, "", O::strip, std::nullopt, {}},
        {"A8", "app akMem", 0, L, "", O::placeholder, M::unverified, {}},
        {"A9", "app akMem map", 1, L, "", O::keepRaw, M::unverified, {}},
        // A file-key opening never makes an app record verified.
        {"A9", "app enc1 sb fkOk map", 1, L, "", O::keepRaw, M::unverified, {}},
    });
}

// Ownership is asked before any key counts. With the sideband opened, an owned id is quarantined
// by S1, unknown ownership strips the record by S2, and an id known not to be owned is verified by
// S3. Checking the sideband first would let a shared record take the place of an owned one.
TEST(TrustRules, SharedRecords)
{
    // Plain shared content is kept while unsealed (S7) and refused once sealed (S6). The second S1
    // row has the verdict of the first but no change, because its view is not writable.
    check({
        {"S1", "share sb sbOk akMem", 0, Shape::sealedList, "owned", O::placeholder, M::quarantined, {C::quarantine(kId, kHash)}},
        {"S1", "share sb sbOk", 3, Shape::sealedRecord, "owned", O::strip, M::quarantined, {}},
        {"S2", "share sb sbOk", 1, Shape::failClosedList, "", O::strip, M::unverified, {}},
        {"S2", "share map", 3, Shape::failClosedRecord, "", O::strip, M::unverified, {}},
        {"S3", "share ak sb sbOk", 1, Shape::sealedList, "", O::useSideband, M::verified, {}},
        {"S4", "share enc1 fkOk", 2, Shape::sealedList, "", O::useFileKey, M::verified, {}},
        {"S5", "share ak sb", 1, Shape::unsealedList, "", O::strip, std::nullopt, {}},
        {"S6", "share map", 0, Shape::sealedList, "", O::placeholder, M::unverified, {}},
        {"S6", "share map", 1, Shape::sealedList, "", O::strip, M::unverified, {}},
        {"S7", "share map", 1, Shape::unsealedList, "", O::keepRaw, M::unverified, {}},
    });
}

// Opening with the account key proves ownership and may change the stored lists, as in O3. Opening
// with the file key verifies the content but adds no owned id in any O2 row.
TEST(TrustRules, OwnRecords)
{
    // Several rules depend on the account key being in memory. Changed legacy bytes are
    // quarantined with the key (O13) but merely unverified without it (O14), and O10 and O11 split
    // the same way when ownership is unknown. Without the key a mismatch is not held against the
    // record.
    const auto L = Shape::sealedList;
    // The same facts can end differently by source kind: "enc1 fkOk akMem" on an owned id is
    // verified by O2 under kind 2 and quarantined by O7 under kind 1. In the O16 rows a bootstrap
    // records plain content as legacy, but a record with no plain content leaves no entry, since
    // there are no bytes to allow.
    check({
        {"O1", "ak akOk akMem sb sbOk", 0, Shape::bootstrapList, "", O::useSideband, M::verified, {C::observeOwned(kId)}},
        {"O2", "enc1 fkOk akMem", 1, L, "", O::useFileKey, M::verified, {}},
        {"O2", "enc1 fkOk akMem", 2, L, "owned", O::useFileKey, M::verified, {}},
        {"O2", "enc1 fkOk", 0, Shape::unsealedList, "", O::useFileKey, M::verified, {}},
        {"O3", "ak akOk akMem", 1, L, "legacyQ", O::useAccountKey, M::verified,
         {C::revokeLegacy(kId), C::addOwned(kId), C::clearQuarantine(kId)}},
        {"O3", "ak akOk akMem", 0, L, "owned", O::useAccountKey, M::verified, {}},
        {"O3", "ak akOk akMem", 0, Shape::bootstrapList, "", O::useAccountKey, M::verified, {C::observeOwned(kId)}},
        {"O3", "ak akOk akMem", 1, Shape::unsealedList, "", O::useAccountKey, M::verified, {}},
        {"O3", "ak akOk akMem", 1, Shape::failClosedList, "", O::useAccountKey, M::verified, {}},
        {"O4", "ak akMem", 0, L, "owned", O::placeholder, M::unverified, {}},
        {"O5", "ak", 1, L, "", O::strip, std::nullopt, {}},
        {"O6", "enc1 akMem", 2, L, "owned", O::strip, std::nullopt, {}, true},
        {"O7", "enc1 fkOk akMem", 1, L, "owned", O::strip, M::quarantined, {C::quarantine(kId, kHash)}},
        {"O7", "map akMem", 0, L, "owned", O::placeholder, M::quarantined, {C::quarantine(kId, kHash)}},
        {"O8", "enc1", 3, Shape::failClosedRecord, "", O::strip, M::unverified, {}},
        {"O9", "enc1 akMem", 1, Shape::unsealedList, "", O::strip, std::nullopt, {}},
        {"O10", "map akMem", 0, Shape::failClosedList, "", O::placeholder, M::quarantined, {}},
        {"O11", "map", 1, Shape::failClosedList, "", O::strip, M::unverified, {}},
        {"O12", "legacyBytes akMem", 1, L, "legacy", O::keepRaw, M::unverified, {}},
        {"O13", "map akMem", 1, L, "legacy", O::strip, M::quarantined, {C::quarantine(kId, kHash)}},
        {"O14", "map", 0, L, "legacy", O::placeholder, M::unverified, {}},
        {"O15", "akMem", 0, Shape::unsealedList, "", O::placeholder, M::unverified, {}},
        {"O16", "map akMem", 0, Shape::bootstrapList, "", O::keepRaw, M::unverified, {C::observeLegacy(kId, kHash)}},
        {"O16", "map", 1, Shape::unsealedList, "", O::keepRaw, M::unverified, {}},
        {"O16", "", 0, Shape::bootstrapList, "", O::keepRaw, M::unverified, {}},
    });
}

TEST(TrustRules, ReadOnlyAndUnwritableViewsKeepTheOutcomeButDropTheChanges)
{
    // Source kind 3 in a sealed list: the outcome and verdict of kind 1, no changes.
    for (const char* f : {"map akMem", "ak akOk akMem", "enc1 fkOk akMem"}) {
        // The legacyQ state gives the second record three changes under kind 1, as the O3 row for
        // it shows, so the empty list under kind 3 proves that they were dropped.
        const TrustDecision one = MetadataTrust::apply(facts(f), SourceKind::incremental, view(Shape::sealedList, "legacyQ"));
        const TrustDecision three = MetadataTrust::apply(facts(f), SourceKind::readOnly, view(Shape::sealedList, "legacyQ"));
        EXPECT_STREQ(one.rule, three.rule) << f;
        EXPECT_EQ(one.outcome, three.outcome) << f;
        EXPECT_EQ(one.verdict.has_value(), three.verdict.has_value());
        EXPECT_TRUE(three.changes.empty()) << f;
    }
    // Single records: an owned id arriving as a shared record is quarantined, without a change.
    check({
        {"S1", "share sb sbOk", 3, Shape::sealedRecord, "owned", O::strip, M::quarantined, {}},
        {"O2", "enc1 fkOk", 3, Shape::unsealedRecord, "", O::useFileKey, M::verified, {}},
        {"O3", "ak akOk akMem", 3, Shape::sealedRecord, "legacyQ", O::useAccountKey, M::verified, {}},
    });
}

// Calls derive() directly, without the filter that apply() puts on top, so it can return changes
// for a view that may not be written.
TEST(TrustRules, DeriveOwnershipChanges)
{
    const RecordFacts own = facts("ak akOk akMem");
    EXPECT_EQ(TrustChange::derive(own, true, view(Shape::bootstrapList)), std::vector<TrustChange>{C::observeOwned(kId)});
    EXPECT_TRUE(TrustChange::derive(own, false, view(Shape::unsealedList)).empty());
    // No state says whether the id is owned already, so derive() proposes adding it. The O3 row
    // with this view expects no change, which means that apply() discards the proposal.
    TrustView pinnedNoState = view(Shape::failClosedList);
    EXPECT_EQ(TrustChange::derive(own, false, pinnedNoState), std::vector<TrustChange>{C::addOwned(kId)});
    EXPECT_TRUE(TrustChange::derive(own, false, view(Shape::sealedList, "owned")).empty());
    // An opened key is not enough: app records and shared records never become owned, even in a
    // bootstrap.
    EXPECT_TRUE(TrustChange::derive(facts("app ak akOk"), true, view(Shape::bootstrapList)).empty());
    EXPECT_TRUE(TrustChange::derive(facts("share sbOk"), true, view(Shape::bootstrapList)).empty());
}
