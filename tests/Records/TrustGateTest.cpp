/*
 * Drives the shared TrustGate through loading, sealing, appending and resetting, mostly against an
 * in-memory store that can be told to fail. A test puts bytes into the store, load() turns them
 * into a mode, and commitChanges(), bootstrapSeal() or appendAndCommit() then write a new state.
 * The outcome is read from both ends: stored() decodes what reached the store, while the gate's
 * own fields show what it believes. The gate is a singleton that loads once until unload() is
 * called, so a test that changes the stored bytes and wants a new mode has to unload first.
 */
#include "RecordsTestSupport.h"

#include "Core/AppServicesRecorder.h"
#include "Net/API.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace recordstest {
namespace {

// Stored hashes must be 64 lower-case hex digits or decodeJSON() rejects the whole document, so
// the filler letter has to stay within a to f.
const QString kHash = QString(64, QLatin1Char('e'));

// A store whose answers the test scripts.
class ScriptedStore : public TrustStateStore {
public:
    // Gives a failed read as {true, nullopt} and an empty store as {false, nullopt}. The gate must
    // keep the two apart, because the first means unavailable and the second means unsealed.
    ReadResult read() override
    {
        ++reads;
        if (failReads) return {true, std::nullopt};
        // Simulates a store that returns something other than what was written. A successful write
        // arms the mismatch, the next read returns the bytes plus one space, and later reads are
        // truthful until another write. A load before the first write is therefore unaffected.
        if (readBackDiffers && pendingMismatch) {
            pendingMismatch = false;
            return {false, bytes ? std::optional<QByteArray>(*bytes + " ") : std::nullopt};
        }
        return {false, bytes};
    }
    bool write(const QByteArray& b) override
    {
        // Counts attempts, failed ones included, so a count of zero proves that the gate did not
        // even try to write.
        ++writes;
        if (failWrites) return false;
        bytes = b;
        pendingMismatch = true;
        return true;
    }
    bool clear() override
    {
        // The bytes go even when the clear is reported as failed, so a test of that fault can look
        // at the report but not at leftover bytes.
        bytes.reset();
        return !failClear;
    }
    // No value means that nothing is stored, which is different from stored bytes that do not
    // decode.
    std::optional<QByteArray> bytes;
    bool failReads = false, failWrites = false, failClear = false, readBackDiffers = false, pendingMismatch = false;
    int reads = 0, writes = 0;
};

// Fixture around the process-wide gate. The clock, hooks, app, storage and lines() used by the
// tests come from RecordsFixture.
class TrustGateTest : public RecordsFixture {
protected:
    void SetUp() override
    {
        RecordsFixture::SetUp();
        // Created but not installed: a test opts in through useScripted() or pinWith(), and the
        // launch wiring test leaves it out because it checks which store the gate picks by itself.
        scripted = std::make_shared<ScriptedStore>();
    }
    TrustGate& gate() { return TrustGate::shared(); }
    void useScripted() { gate().store = scripted; }
    // A pinned gate over a stored state.
    void pinWith(const TrustState& s)
    {
        // The store has to be in place before load(), which stays unloaded without one. If the
        // gate is already loaded, load() reads nothing and this helper just swaps the stored
        // bytes.
        useScripted();
        scripted->bytes = s.encodeJSON();
        gate().load();
        ASSERT_EQ(gate().mode, TrustGate::Mode::pinned);
    }
    // Builds the view a list would hold over a sealed gate. The state is a snapshot taken at the
    // call and includes owned ids still waiting to be written, so tests build a new view for a new
    // commit.
    static TrustView sealedView()
    {
        TrustView v;
        v.pinned = v.writable = true;
        v.state = TrustGate::shared().projectedState();
        return v;
    }
    static TrustState baseState()
    {
        TrustState s;
        // Has to be positive, since decodeJSON() rejects a sealedSince of zero or below and the
        // gate would then load as unavailable.
        s.sealedSince = 10;
        s.estimatedBytes = TrustState::frameCost;
        return s;
    }
    // Decodes what is in the store now, not the gate's memory. Both optionals are dereferenced
    // unchecked, so call it while the store holds a valid document.
    TrustState stored() const { return *TrustState::decodeJSON(*scripted->bytes); }

    std::shared_ptr<ScriptedStore> scripted;
};

}  // namespace

// Walks one gate through the possible results of load(): nothing stored gives unsealed, a valid
// document gives pinned, corrupt bytes or a failed read give unavailable, and a missing store
// leaves it unloaded. The unload() between steps is needed because a loaded gate does not read
// again.
TEST_F(TrustGateTest, LoadDecidesTheMode)
{
    useScripted();
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unsealed) << "nothing stored";

    gate().unload();
    scripted->bytes = baseState().encodeJSON();
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::pinned);
    const int reads = scripted->reads;
    gate().load();
    EXPECT_EQ(scripted->reads, reads) << "loaded once per unloaded period";

    gate().unload();
    // Well-formed JSON that is not a valid state. It must not end as unsealed, because an unsealed
    // gate accepts a bootstrap seal, which would replace the stored record of what was trusted
    // before.
    scripted->bytes = QByteArray("{\"checksum\":\"00\"}");
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unavailable);
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 損壞，fail closed（不重新 bootstrap）")), 1);
    EXPECT_EQ(scripted->bytes, QByteArray("{\"checksum\":\"00\"}")) << "the bad bytes stay";

    gate().unload();
    // The read now yields no bytes as well as the failure flag, so a gate that looked at the bytes
    // alone would take this for an empty store and become unsealed.
    scripted->failReads = true;
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unavailable);
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 讀取失敗，fail closed（不重新 bootstrap）")), 1);

    gate().unload();
    gate().store.reset();
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unloaded) << "no store: stays unloaded";
}

// The result of commitChanges() says that nothing failed, not that something was written. All four
// rows return true, so the write counter is what tells a dropped batch from a stored one.
TEST_F(TrustGateTest, CommitByViewAndSourceKind)
{
    pinWith(baseState());
    const std::vector<TrustChange> add{TrustChange::addOwned(QStringLiteral("n1"))};
    TrustView unwritable;
    unwritable.pinned = true;
    unwritable.ownershipUnknown = true;
    TrustView unsealed;
    unsealed.writable = true;
    struct Row {
        const char* name;
        TrustView view;
        quint8 kind;
        bool writes;
    };
    // The row that writes comes last on purpose of order: once n1 is stored, adding it again
    // changes nothing and writes nothing, which would make a later no-write row pass for the wrong
    // reason.
    for (const Row& r : {Row{"read-only source", sealedView(), SourceKind::readOnly, false},
                         Row{"fail-closed view", unwritable, SourceKind::incremental, false},
                         Row{"unsealed view", unsealed, SourceKind::incremental, false},
                         Row{"sealed incremental", sealedView(), SourceKind::incremental, true}}) {
        scripted->writes = 0;
        // A pending id left from an earlier row would join this commit and could cause a write of
        // its own.
        gate().pendingOwned.clear();
        gate().lastOptionalCommitMs = 0;
        EXPECT_TRUE(gate().commitChanges(r.view, r.kind, add)) << r.name;
        EXPECT_EQ(scripted->writes > 0, r.writes) << r.name;
    }
    EXPECT_TRUE(stored().ownedVerifiedIds.contains(QStringLiteral("n1")));

    // Unloaded and unavailable gates take no change and fail nothing.
    for (TrustGate::Mode m : {TrustGate::Mode::unloaded, TrustGate::Mode::unavailable}) {
        gate().mode = m;
        scripted->writes = 0;
        EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, add));
        EXPECT_EQ(scripted->writes, 0);
    }
}

// A bootstrapping view on an unsealed gate turns commitChanges() into the one-time seal, which
// gathers the observed ids into the first stored state and pins the gate.
TEST_F(TrustGateTest, BootstrapSealsOwnedAndLegacyIds)
{
    useScripted();
    gate().load();
    TrustView boot;
    boot.writable = boot.bootstrapping = true;
    // Two observeOwned and two observeLegacy changes give the owned=2 legacy=2 of the log line.
    // The addOwned is left out of the seal, since that kind belongs to appends on a sealed state.
    const std::vector<TrustChange> changes{TrustChange::observeOwned(QStringLiteral("b")),
                                           TrustChange::observeLegacy(QStringLiteral("z"), kHash),
                                           TrustChange::observeOwned(QStringLiteral("a")),
                                           TrustChange::addOwned(QStringLiteral("ignored")),
                                           TrustChange::observeLegacy(QStringLiteral("y"), kHash)};
    EXPECT_TRUE(gate().commitChanges(boot, SourceKind::fullList, changes));
    EXPECT_EQ(gate().mode, TrustGate::Mode::pinned);
    const TrustState s = stored();
    EXPECT_EQ(s.ownedVerifiedIds, (OwnedSet{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(s.legacyAllowedIds.keys().size(), 2);
    EXPECT_EQ(s.sealedSince, clock->nowMs());
    EXPECT_EQ(*gate().state, s);
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] 已封存 legacy=2 owned=2 溢出隔離=0")), 1);
    // Without overflow the hook is not called at all, rather than called with a count of zero.
    EXPECT_TRUE(hooks.quarantines.isEmpty());

    // A second seal is refused: the gate is pinned now.
    EXPECT_FALSE(gate().bootstrapSeal(changes));
}

// A seal keeps at most 10,000 legacy ids. The surplus is quarantined instead of being lost or
// failing the seal.
TEST_F(TrustGateTest, SealOverflowsLegacyIdsIntoQuarantine)
{
    useScripted();
    gate().load();
    std::vector<TrustChange> changes;
    // Makes 10,001 ids from id10000 down to id00000. The five-digit padding makes text order equal
    // number order, so id10000 is the highest id although it is observed first. That it is the one
    // quarantined shows that ids are ranked by their text and not by arrival.
    for (int i = 10'000; i >= 0; --i)
        changes.push_back(TrustChange::observeLegacy(QStringLiteral("id%1").arg(i, 5, 10, QLatin1Char('0')), kHash));
    ASSERT_TRUE(gate().bootstrapSeal(changes));
    const TrustState s = stored();
    EXPECT_EQ(s.legacyAllowedIds.size(), 10'000);
    EXPECT_FALSE(s.legacyAllowedIds.contains(QStringLiteral("id10000")));
    ASSERT_EQ(s.quarantinedIds.size(), 1);
    EXPECT_EQ(s.quarantinedIds.value(QStringLiteral("id10000")), (QuarantineRecord{clock->nowMs(), kHash}));
    EXPECT_EQ(hooks.quarantines, QList<int>{1});
    // The total held by the gate must equal the one obtained by decoding the stored bytes,
    // overflow record included.
    EXPECT_EQ(gate().state->estimatedBytes, s.estimatedBytes);
}

// A seal counts once the write succeeds and the bytes read back match. If either step fails, the
// gate stays unsealed so that the next sync can try again.
TEST_F(TrustGateTest, FailedSealStaysUnsealed)
{
    useScripted();
    for (auto fault : std::vector<std::function<void()>>{[&] { scripted->failWrites = true; },
                                                         [&] { scripted->readBackDiffers = true; }}) {
        gate().unload();
        // Resets both faults and the store, so the second round starts empty and does not load
        // what the first one left.
        scripted->failWrites = scripted->readBackDiffers = false;
        scripted->bytes.reset();
        fault();
        gate().load();
        EXPECT_FALSE(gate().bootstrapSeal({TrustChange::observeOwned(QStringLiteral("a"))}));
        EXPECT_EQ(gate().mode, TrustGate::Mode::unsealed);
    }
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] bootstrap 提交失敗，維持未封存並於下次同步重試")), 2);
}

// Quarantine-only batches are optional and wait for 5,000 ms of quiet, while a batch with an
// addOwned is required and goes straight through.
TEST_F(TrustGateTest, OptionalCommitsAreThrottledRequiredOnesAreNot)
{
    pinWith(baseState());
    const auto q = [](const char* id) { return std::vector<TrustChange>{TrustChange::quarantine(QString::fromLatin1(id), kHash)}; };
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, q("q1")));
    clock->advance(3'000);
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, q("q2")));
    EXPECT_EQ(stored().quarantinedIds.keys(), QStringList{QStringLiteral("q1")}) << "3 s later: dropped";

    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, {TrustChange::addOwned(QStringLiteral("n1"))}));
    EXPECT_TRUE(stored().ownedVerifiedIds.contains(QStringLiteral("n1"))) << "an addOwned is written at once";

    // The quiet time runs from the last commit, not the last optional one. Now is 7,999 ms after
    // q1 but 4,999 ms after the addOwned at 3,000 ms, and q3 is still dropped; one more
    // millisecond makes 5,000 and it is written.
    clock->advance(4'999);
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, q("q3")));
    EXPECT_FALSE(stored().quarantinedIds.contains(QStringLiteral("q3"))) << "4,999 ms is still quiet";
    clock->advance(1);
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, q("q3")));
    EXPECT_TRUE(stored().quarantinedIds.contains(QStringLiteral("q3")));
    // The record carries the time of the commit that stored it, not of the attempt one millisecond
    // earlier, so a dropped batch leaves no trace.
    EXPECT_EQ(stored().quarantinedIds.value(QStringLiteral("q3")).firstSeenMs, clock->nowMs());
}

// An append rereads the store and applies its changes to that state, not to the copy loaded
// earlier.
TEST_F(TrustGateTest, AppendAppliesChangesToTheStoredBase)
{
    TrustState s = baseState();
    s.legacyAllowedIds = {{QStringLiteral("n1"), kHash}};
    s.quarantinedIds = {{QStringLiteral("n1"), QuarantineRecord{1, kHash}}};
    pinWith(s);
    // Another writer added an owned id since this gate loaded: the store is the base.
    TrustState other = s;
    other.ownedVerifiedIds.insert(QStringLiteral("theirs"));
    scripted->bytes = other.encodeJSON();

    // Moves n1 from legacy and quarantined to owned in one commit. The observeOwned is ignored
    // because observations matter just while sealing.
    EXPECT_TRUE(gate().appendAndCommit({TrustChange::revokeLegacy(QStringLiteral("n1")), TrustChange::addOwned(QStringLiteral("n1")),
                                        TrustChange::clearQuarantine(QStringLiteral("n1")),
                                        TrustChange::observeOwned(QStringLiteral("ignored"))},
                                       clock->nowMs()));
    const TrustState after = stored();
    // If the append started from the gate's loaded copy, "theirs" would be erased by the write.
    EXPECT_EQ(after.ownedVerifiedIds, (OwnedSet{QStringLiteral("theirs"), QStringLiteral("n1")}));
    EXPECT_TRUE(after.legacyAllowedIds.isEmpty());
    EXPECT_TRUE(after.quarantinedIds.isEmpty());
    EXPECT_EQ(after.sealedSince, s.sealedSince);
    // The running total must agree with a fresh estimate over the final sets, or later appends
    // would be measured against a wrong size.
    EXPECT_EQ(gate().state->estimatedBytes,
              TrustState::estimateBytes(after.legacyAllowedIds, after.quarantinedIds, after.ownedVerifiedIds));

    const int writes = scripted->writes;
    EXPECT_TRUE(gate().appendAndCommit({TrustChange::addOwned(QStringLiteral("n1"))}, clock->nowMs()));
    EXPECT_EQ(scripted->writes, writes) << "nothing changed: nothing written";
}

// Follows one gate through a write fault, recovery, a corrupt store and a vanished store. The
// steps build on each other: the pending id from the first is delivered by the second.
TEST_F(TrustGateTest, AppendFailures)
{
    pinWith(baseState());
    const std::vector<TrustChange> add{TrustChange::addOwned(QStringLiteral("n1"))};

    scripted->failWrites = true;
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental,
                                     {TrustChange::quarantine(QStringLiteral("q"), kHash)}))
        << "a failed optional batch still counts as committed";
    // Unlike a lost quarantine, a lost owned id has to be reported, and it is kept in pendingOwned
    // for the next commit.
    EXPECT_FALSE(gate().commitChanges(sealedView(), SourceKind::incremental, add)) << "a required append failed";
    EXPECT_EQ(gate().pendingOwned, (std::set<QString>{QStringLiteral("n1")}));
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 提交失敗（寫入或讀回不符）")), 2);
    ASSERT_TRUE(gate().projectedState());
    EXPECT_TRUE(gate().projectedState()->ownedVerifiedIds.contains(QStringLiteral("n1"))) << "pending ids are projected";

    // The pending id rides along with the next commit, even a quarantine-only one, which it
    // makes required (so no quiet time applies).
    scripted->failWrites = false;
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, {TrustChange::quarantine(QStringLiteral("q"), kHash)}));
    EXPECT_TRUE(stored().ownedVerifiedIds.contains(QStringLiteral("n1")));
    EXPECT_TRUE(stored().quarantinedIds.contains(QStringLiteral("q")));
    EXPECT_TRUE(gate().pendingOwned.empty());

    // A corrupt store found before writing.
    scripted->bytes = QByteArray("{}");
    // The stored base cannot be decoded, so there is nothing to append to and the required change
    // fails. The gate stays pinned, which is why the next commit still rereads the store and finds
    // it gone.
    EXPECT_FALSE(gate().commitChanges(sealedView(), SourceKind::incremental, {TrustChange::addOwned(QStringLiteral("n2"))}));
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] 提交前重讀發現 trustState 損壞")), 1);

    // A store cleared by another path: the gate unloads, the list still counts as committed,
    // and the next full list finds it unsealed.
    scripted->bytes.reset();
    // Writing here would bring back a state that was cleared elsewhere, so the change is dropped
    // and the gate forgets its copy.
    EXPECT_TRUE(gate().commitChanges(sealedView(), SourceKind::incremental, {TrustChange::addOwned(QStringLiteral("n3"))}));
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] 提交前儲存已不存在，放棄寫入")), 1);
    EXPECT_EQ(gate().mode, TrustGate::Mode::unloaded);
    gate().load();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unsealed);
}

// Changes that exceed a limit are skipped one by one and the append still returns true, so a full
// state does not look like a storage fault.
TEST_F(TrustGateTest, AppendBudgetsSkipWhatDoesNotFit)
{
    TrustState s = baseState();
    for (int i = 0; i < TrustGate::maxQuarantineRecords; ++i)
        s.quarantinedIds.insert(QStringLiteral("q%1").arg(i), QuarantineRecord{1, kHash});
    s.estimatedBytes = TrustState::estimateBytes(s.legacyAllowedIds, s.quarantinedIds, s.ownedVerifiedIds);
    pinWith(s);
    EXPECT_TRUE(gate().appendAndCommit({TrustChange::quarantine(QStringLiteral("one-more"), kHash)}, 5));
    EXPECT_FALSE(stored().quarantinedIds.contains(QStringLiteral("one-more"))) << "2,000 records: no more";

    // An id whose cost would pass the append budget is skipped.
    TrustState big = baseState();
    // An ASCII id costs its length plus 2 quotes and 3 more bytes, so this state is estimated at
    // 320 + 900,005 = 900,325. The 50,000-character id below would bring it to 950,330, which is
    // over the append budget.
    const QString longId(900'000, QLatin1Char('x'));
    big.ownedVerifiedIds.insert(longId);
    big.estimatedBytes = TrustState::estimateBytes({}, {}, big.ownedVerifiedIds);
    // The gate is still pinned from the first half, so nothing is loaded here. The append sees the
    // new state because it rereads the store.
    pinWith(big);
    EXPECT_TRUE(gate().appendAndCommit({TrustChange::addOwned(QString(50'000, QLatin1Char('y')))}, 5));
    EXPECT_EQ(stored().ownedVerifiedIds.size(), 1);
}

// A reset drops the stored state and what was learned from it, but keeps the wiring, so the gate
// can load again without being configured anew.
TEST_F(TrustGateTest, ResetClearsTheStoreAndReportsAFailedClear)
{
    pinWith(baseState());
    gate().registry.insert(QStringLiteral("n1"), MetadataTrust::verified);
    gate().refetchPending = true;
    gate().reset();
    EXPECT_EQ(gate().mode, TrustGate::Mode::unloaded);
    EXPECT_FALSE(scripted->bytes);
    EXPECT_EQ(gate().liveTrust(QStringLiteral("n1")), MetadataTrust::unverified);
    EXPECT_FALSE(gate().refetchPending);
    EXPECT_TRUE(gate().onQuarantine && gate().onRefetch) << "hooks and store stay";

    // The gate is already unloaded, yet a second reset still tries to clear the store and logs the
    // refusal.
    scripted->failClear = true;
    gate().reset();
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] 清除 trustState 儲存失敗")), 1);
}

// The alert is limited by a flag that the caller owns and shares, so a different flag would allow
// another banner.
TEST_F(TrustGateTest, IntegrityBannerOncePerFlagAndResyncAnnouncesAFullReload)
{
    auto once = std::make_shared<bool>(false);
    TrustGate::showIntegrityAlert(once);
    TrustGate::showIntegrityAlert(once);
    EXPECT_EQ(app.dangerBanners, QStringList{TrustGate::integrityMessage});

    API api;
    // An empty list still counts as cached, which makes its removal visible below.
    api.setCachedFullList(PlainRows{});
    QList<WsMgr::FileListDiff> diffs;
    QObject ctx;
    NotificationHub::shared().observe(QStringLiteral("WsMgr.fileListUpdated"), &ctx, [&](const Notification& n) {
        diffs << n.object.value<WsMgr::FileListDiff>();
    });
    TrustGate::postTrustResync(&api);
    EXPECT_FALSE(api.cachedFullList());
    ASSERT_EQ(diffs.size(), 1);
    // The diff names no records, so the special list version and the dropped cache are what tell
    // listeners to load everything again.
    EXPECT_EQ(diffs[0].listVer, QStringLiteral("trust-resync"));
    EXPECT_TRUE(diffs[0].isEmpty());
}

TEST_F(TrustGateTest, LaunchWiringUsesTheSecureStorageKey)
{
    SecureStorage::setShared(&storage);
    TrustGate& g = gate();
    g.configureAtLaunch();
    auto* store = dynamic_cast<SecureStorageTrustStore*>(g.store.get());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->key, QStringLiteral("mv.trust_state"));
    // Configuring wires the store and hooks but reads nothing; load() remains a separate step.
    EXPECT_EQ(g.mode, TrustGate::Mode::unloaded);
    g.onQuarantine(3);
    g.onQuarantine(1);
    EXPECT_EQ(app.dangerBanners.size(), 1) << "once per process run";
}

}  // namespace recordstest
