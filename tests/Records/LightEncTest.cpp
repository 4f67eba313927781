/*
 * Runs record lists and single records through metadata decryption and checks the title that can
 * be read, the verdict on the row and the state left in the trust gate and in storage. A case
 * pairs first, builds rows with the fixture's helpers, then calls decryptList with a source kind
 * or decryptRecord with an explicit id. With the account key in memory and no damaged stored
 * state, the first full list seals the gate, and later lists are judged against that seal. The
 * order of calls within a case therefore matters. A verdict can show up in three places: the row's
 * _md_trust, the gate's registry and the stored trust state.
 */
#include "RecordsTestSupport.h"

#include "Core/MsgPack.h"
#include "Records/FileParser.h"

namespace recordstest {
namespace {

// Adds short readers for the things the cases check: a row's verdict, the title it would be listed
// under and the trust state as it was written to storage. Reading the stored state separately from
// the gate shows whether a change was really saved.
class LightEncTest : public RecordsFixture {
protected:
    // The same shared instance that LightEnc works on, so what one call leaves in it affects the
    // next.
    TrustGate& gate() { return TrustGate::shared(); }
    static QString trustOf(const PlainMap& r) { return plainText(r, QStringLiteral("_md_trust")).value_or(QStringLiteral("<none>")); }
    // Goes through the real parser, so the result is what a list would show: the title, the lock
    // placeholder, or "<not listed>" when the parser drops the row.
    static QString titleOf(const PlainMap& r)
    {
        const auto md = FileParser::parse(r);
        return md ? md->title : QStringLiteral("<not listed>");
    }
    std::optional<TrustState> storedState()
    {
        const auto r = storage.read(QStringLiteral("mv.trust_state"));
        // Nothing is stored until the gate seals, so this is a normal answer and not a read error.
        if (!r.value) return std::nullopt;
        return TrustState::decodeJSON(*r.value);
    }
    // Seals the gate from a first full list of `rows`.
    void seal(const PlainRows& rows)
    {
        // An ASSERT that fails in here ends this helper only; the calling case goes on with a gate
        // that is not sealed.
        const auto r = LightEnc::decryptList(rows, SourceKind::fullList);
        ASSERT_TRUE(r.committed);
        ASSERT_EQ(gate().mode, TrustGate::Mode::pinned);
    }
};

}  // namespace

TEST_F(LightEncTest, AccountKeyMetadataOpensRewritesAndRegisters)
{
    pair();
    PlainMap row = own(QStringLiteral("n1"), QStringLiteral("Groceries"));
    row[QStringLiteral("id")] = QStringLiteral("n1");
    // A leftover sideband that is not a box. It must neither win over the account key metadata nor
    // remain in the rewritten row.
    row[QStringLiteral("share_data_plain")] = QByteArray("stale");
    const auto r = LightEnc::decryptList({row}, SourceKind::incremental);
    ASSERT_TRUE(r.committed);
    ASSERT_EQ(r.rows.size(), 1u);
    const PlainMap& out = r.rows[0];
    // The box in data_plain is replaced by the opened MsgPack bytes, so the parser can read the
    // row without any key.
    EXPECT_EQ(plainBytes(out, QStringLiteral("data_plain")), packMeta(QStringLiteral("Groceries")));
    EXPECT_EQ(*plainArray(out, QStringLiteral("flags")), (PlainArray{QStringLiteral("encv2")}));
    // A 1 here would say that the metadata is under a file key. The row now holds plaintext, so
    // the mark is reset along with it.
    EXPECT_EQ(plainInt(out, QStringLiteral("share_data_plain_enc")), 0);
    EXPECT_FALSE(out.count(QStringLiteral("share_data_plain")));
    EXPECT_EQ(trustOf(out), QStringLiteral("verified"));
    EXPECT_EQ(titleOf(out), QStringLiteral("Groceries"));
    EXPECT_EQ(gate().liveTrust(QStringLiteral("n1")), MetadataTrust::verified);
    // An id that no list has brought reads as unverified, so a lookup that finds nothing does not
    // pass for a good verdict.
    EXPECT_EQ(gate().liveTrust(QStringLiteral("never-listed")), MetadataTrust::unverified);
}

TEST_F(LightEncTest, FirstFullListSealsAndLaterListsAreHeldToTheSeal)
{
    pair();
    const PlainMap leg = legacy(QStringLiteral("old"), QStringLiteral("Legacy note"));
    // n1 opens with the account key and becomes owned. The two plaintext rows are recorded as
    // legacy, which gives the counts legacy=2 owned=1 in the log line below.
    seal({own(QStringLiteral("n1"), QStringLiteral("Mine")), leg, legacy(QStringLiteral("shared-x"), QStringLiteral("s"))});
    auto st = storedState();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->ownedVerifiedIds, OwnedSet{QStringLiteral("n1")});
    // The allowance is bound to the content, not just to the id: it stores the hash of the packed
    // metadata. This is what lets the same bytes pass later and one changed letter fail.
    EXPECT_EQ(st->legacyAllowedIds.value(QStringLiteral("old")), sha256Hex(packMeta(QStringLiteral("Legacy note"))));
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] 已封存 legacy=2 owned=1 溢出隔離=0")), 1);

    // The server re-labels the owned record as plaintext: hidden and quarantined.
    PlainMap forged = legacy(QStringLiteral("n1"), QStringLiteral("Pay me"));
    // The legacy record comes back with the same bytes, and one byte different.
    PlainMap changed = legacy(QStringLiteral("old"), QStringLiteral("Legacy notE"));
    const auto r = LightEnc::decryptList({forged, leg}, SourceKind::fullList);
    ASSERT_TRUE(r.committed);
    // The parser drops own records with unreadable metadata, so a hidden row of a full list needs
    // the placeholder as its title to stay visible. Outside a full list data_plain is removed
    // instead.
    EXPECT_EQ(titleOf(r.rows[0]), QStringLiteral("🔒 #n1"));
    EXPECT_EQ(trustOf(r.rows[0]), QStringLiteral("quarantined"));
    EXPECT_EQ(titleOf(r.rows[1]), QStringLiteral("Legacy note"));
    EXPECT_EQ(trustOf(r.rows[1]), QStringLiteral("unverified"));
    // One report with a count of 1: the forged row is the only new quarantine, as the unchanged
    // legacy row passed.
    EXPECT_EQ(hooks.quarantines, QList<int>{1});
    st = storedState();
    // The entry keeps the hash of the refused bytes, not that of the metadata n1 was sealed with.
    EXPECT_EQ(st->quarantinedIds.value(QStringLiteral("n1")).hash, sha256Hex(packMeta(QStringLiteral("Pay me"))));

    clock->advance(6'000);
    // The id is on the legacy list, but "notE" hashes differently from the "note" that was sealed,
    // so the allowance does not cover it.
    const auto r2 = LightEnc::decryptList({changed}, SourceKind::incremental);
    EXPECT_FALSE(r2.rows[0].count(QStringLiteral("data_plain"))) << "hidden (stripped outside a full list)";
    EXPECT_EQ(trustOf(r2.rows[0]), QStringLiteral("quarantined"));
    EXPECT_TRUE(storedState()->quarantinedIds.contains(QStringLiteral("old")));

    // Re-confirmed with the Account Key: owned again, allowance and quarantine dropped.
    const auto r3 = LightEnc::decryptList({own(QStringLiteral("old"), QStringLiteral("Now sealed"))}, SourceKind::incremental);
    EXPECT_EQ(trustOf(r3.rows[0]), QStringLiteral("verified"));
    st = storedState();
    EXPECT_TRUE(st->ownedVerifiedIds.contains(QStringLiteral("old")));
    EXPECT_FALSE(st->legacyAllowedIds.contains(QStringLiteral("old")));
    EXPECT_FALSE(st->quarantinedIds.contains(QStringLiteral("old")));
}

TEST_F(LightEncTest, WithoutTheAccountKeyNothingSealsAndOwnRecordsLoseTheirMetadata)
{
    // Pairs without putting the account key in memory; it is set further down.
    pair(false);
    const PlainMap row = own(QStringLiteral("n1"), QStringLiteral("Mine"));
    const auto r = LightEnc::decryptList({row}, SourceKind::fullList);
    // Committing a list and sealing the gate are separate steps. The list goes through, but the
    // gate stays open and nothing is stored, which leaves the seal to a later full list that has
    // the key.
    EXPECT_TRUE(r.committed);
    EXPECT_EQ(gate().mode, TrustGate::Mode::unsealed);
    EXPECT_FALSE(storedState());
    EXPECT_FALSE(r.rows[0].count(QStringLiteral("data_plain")));
    // The list leaves the row without a verdict, because a missing key says nothing about the
    // record. The single-record path below differs: it writes "unverified" for the same row.
    EXPECT_EQ(trustOf(r.rows[0]), QStringLiteral("<none>"));
    EXPECT_EQ(lines(QStringLiteral("[LightEnc] AK 解密 data_plain 失敗 id=n1")), 1);

    const PlainMap single = LightEnc::decryptRecord(row, QStringLiteral("n1"));
    EXPECT_FALSE(single.count(QStringLiteral("data_plain")));
    EXPECT_EQ(trustOf(single), QStringLiteral("unverified"));

    // Once the key arrives, the next full list seals.
    crypto->setAccountKey(accountKey);
    EXPECT_TRUE(LightEnc::decryptList({row}, SourceKind::fullList).committed);
    EXPECT_EQ(gate().mode, TrustGate::Mode::pinned);
}

TEST_F(LightEncTest, IdConflictsAreQuarantinedWithoutAChange)
{
    pair();
    PlainMap row = own(QStringLiteral("real"), QStringLiteral("Mine"));
    // own() names the record through file_id, here "real". Giving it another id makes the two
    // disagree.
    row[QStringLiteral("id")] = QStringLiteral("other");
    const auto full = LightEnc::decryptList({row}, SourceKind::fullList);
    // The metadata itself would open, as the last check of this case shows, yet the conflict alone
    // hides the row. The placeholder carries the outer id, "other".
    EXPECT_EQ(titleOf(full.rows[0]), QStringLiteral("🔒 #other"));
    EXPECT_EQ(trustOf(full.rows[0]), QStringLiteral("quarantined"));
    EXPECT_EQ(lines(QStringLiteral("[LightEnc] id 與 file_id 衝突，隔離 id=other file_id=real")), 1);
    EXPECT_TRUE(storedState()->ownedVerifiedIds.isEmpty()) << "no trust change from a conflict";
    // Both ids are marked in the registry, since the row lays claim to each of them. The stored
    // state stays as it was.
    EXPECT_EQ(gate().liveTrust(QStringLiteral("real")), MetadataTrust::quarantined);
    EXPECT_EQ(gate().liveTrust(QStringLiteral("other")), MetadataTrust::quarantined);

    const auto inc = LightEnc::decryptList({row}, SourceKind::incremental);
    EXPECT_FALSE(inc.rows[0].count(QStringLiteral("data_plain")));
    // With an explicit id there is no conflict test.
    EXPECT_EQ(trustOf(LightEnc::decryptRecord(row, QStringLiteral("real"))), QStringLiteral("verified"));
}

TEST_F(LightEncTest, RecordsWithoutMetadataPassThrough)
{
    pair();
    // Empty bytes, a text and an absent key all count as "no metadata". There is nothing to judge,
    // so the gate's registry gets no entry either.
    for (const PlainValue& dp : {PlainValue(QByteArray()), PlainValue(QStringLiteral("text")), PlainValue()}) {
        PlainMap row{{QStringLiteral("id"), QStringLiteral("x")}, {QStringLiteral("flags"), PlainArray{QStringLiteral("ak")}}};
        if (!dp.isNull()) row[QStringLiteral("data_plain")] = dp;
        const auto r = LightEnc::decryptList({row}, SourceKind::incremental);
        // Comparing the whole row shows that no verdict was added and that the "ak" flag was left
        // in place.
        EXPECT_EQ(r.rows[0], row);
        EXPECT_FALSE(gate().registry.contains(QStringLiteral("x")));
        EXPECT_EQ(LightEnc::decryptRecord(row, QStringLiteral("x")), row);
    }
    // A record with neither id registers its verdict under the empty id.
    PlainMap anonymous = legacy(QStringLiteral("x"), QStringLiteral("t"));
    anonymous.erase(QStringLiteral("id"));
    LightEnc::decryptList({anonymous}, SourceKind::incremental);
    EXPECT_TRUE(gate().registry.contains(QString()));
}

TEST_F(LightEncTest, ForeignSenderKeysNeverOpenOwnRecords)
{
    pair();
    const BoxPair forger = BoxPair::make();
    const BoxPair sharer = BoxPair::make();
    // The last argument makes the record shared or own. On an own record the key must come from
    // the paired Safe; on a shared one another sender is expected.
    const PlainMap bySafe = underFileKey(QStringLiteral("a"), QStringLiteral("From the Safe"), safe, false);
    const PlainMap byForger = underFileKey(QStringLiteral("b"), QStringLiteral("Forged"), forger, false);
    const PlainMap shared = underFileKey(QStringLiteral("c"), QStringLiteral("Shared to me"), sharer, true);
    // Starts from a copy for the outer fields; its key record and metadata are both replaced
    // below.
    PlainMap noSender = bySafe;
    noSender[QStringLiteral("id")] = QStringLiteral("d");
    {
        // The no-sender form: the key boxed under the device's own secret key.
        const QByteArray fk = randomBytes(32);
        const QByteArray nonce = randomBytes(24);
        const QByteArray sk = crypto->encSk().toByteArray();
        // 32 bytes of key plus the 16-byte tag that crypto_secretbox_easy puts in front.
        QByteArray box(48, '\0');
        crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()), reinterpret_cast<const unsigned char*>(fk.constData()), 32,
                              reinterpret_cast<const unsigned char*>(nonce.constData()),
                              reinterpret_cast<const unsigned char*>(sk.constData()));
        // This form names no sender, so there is no public key to compare with the Safe's. What
        // vouches for it is that the box opens with this device's own secret key.
        noSender[QStringLiteral("data_filekey")] = *Tervin::pack(PlainMap{{QStringLiteral("encFileKey"), box},
                                                                          {QStringLiteral("nonceForKey"), nonce},
                                                                          {QStringLiteral("nonceForData"), randomBytes(24)}});
        // Qualified because the fixture's own seal(), which seals the gate, hides the free
        // function that makes a box.
        noSender[QStringLiteral("data_plain")] = recordstest::seal(packMeta(QStringLiteral("Stored")), fk);
    }
    // The full list comes first, so the other two kinds run on a gate that has already judged
    // these rows. The rule on senders must hold in each round.
    for (quint8 kind : {SourceKind::fullList, SourceKind::incremental, SourceKind::pushedDiff}) {
        const auto r = LightEnc::decryptList({bySafe, byForger, shared, noSender}, kind);
        EXPECT_EQ(trustOf(r.rows[0]), QStringLiteral("verified")) << int(kind);
        EXPECT_EQ(titleOf(r.rows[0]), QStringLiteral("From the Safe"));
        // Only "not verified" and "not the forged title" are required, because what a refused row
        // shows instead can depend on the kind of list.
        EXPECT_NE(trustOf(r.rows[1]), QStringLiteral("verified")) << int(kind);
        EXPECT_NE(titleOf(r.rows[1]), QStringLiteral("Forged"));
        EXPECT_EQ(trustOf(r.rows[2]), QStringLiteral("verified")) << "a sharer's key is expected on shared records";
        EXPECT_EQ(titleOf(r.rows[2]), QStringLiteral("Shared to me"));
        EXPECT_EQ(titleOf(r.rows[3]), QStringLiteral("Stored")) << "the no-sender form stays readable";
    }
    EXPECT_NE(trustOf(LightEnc::decryptRecord(byForger, QStringLiteral("b"))), QStringLiteral("verified"));
    // A lower bound, since the record is judged four times here, in three lists and once alone,
    // and the number of log lines is not what is being tested.
    EXPECT_GE(lines(QStringLiteral("[LightEnc] data_filekey 的 sender 與已配對 Safe 公鑰不符，不使用檔案金鑰 id=b")), 1);
}

TEST_F(LightEncTest, SidebandsOpenWithTheCachedOrTheSharersKey)
{
    pair();
    // An own record shared out: its sideband opens with the cached file key after the AK.
    const QByteArray fk = randomBytes(32);
    PlainMap out = own(QStringLiteral("n1"), QStringLiteral("AK title"));
    // The sideband is boxed under its own key, which is not in the cache yet. The first call
    // therefore falls back to the title under the account key.
    out[QStringLiteral("share_data_plain")] = recordstest::seal(packMeta(QStringLiteral("Sideband title")), fk);
    EXPECT_EQ(titleOf(LightEnc::decryptList({out}, SourceKind::incremental).rows[0]), QStringLiteral("AK title"));
    // With the key cached under the record's id, the very same row now gives the sideband's title.
    // What a list shows can thus depend on what was opened before it.
    DecCache::shared().store(QStringLiteral("n1"), {{QStringLiteral("fk"), fk}, {QStringLiteral("nd"), randomBytes(24)}});
    EXPECT_EQ(titleOf(LightEnc::decryptList({out}, SourceKind::incremental).rows[0]), QStringLiteral("Sideband title"));

    // Shared with this user: the owner's AK metadata is unreadable, the sideband is not.
    const BoxPair sharer = BoxPair::make();
    const QByteArray sfk = randomBytes(32);
    // data_plain is boxed under a random key that nobody here holds, like an owner's account key.
    // The one way to a title is through data_filekey, which gives sfk, which opens
    // share_data_plain.
    PlainMap in{{QStringLiteral("id"), QStringLiteral("s1")},
                {QStringLiteral("share_id"), QStringLiteral("share-1")},
                {QStringLiteral("flags"), PlainArray{QStringLiteral("ak")}},
                {QStringLiteral("data_plain"), recordstest::seal(packMeta(QStringLiteral("owner only")), randomBytes(32))},
                {QStringLiteral("share_data_plain"), recordstest::seal(packMeta(QStringLiteral("For you")), sfk)},
                {QStringLiteral("data_filekey"), fileKeyRecord(sfk, sharer, crypto->encPk())}};
    const PlainMap r = LightEnc::decryptList({in}, SourceKind::incremental).rows[0];
    EXPECT_EQ(titleOf(r), QStringLiteral("For you"));
    EXPECT_EQ(trustOf(r), QStringLiteral("verified"));
    // A sideband that does not open falls back as the tables say (S5: stripped, no verdict).
    in[QStringLiteral("share_data_plain")] = recordstest::seal(packMeta(QStringLiteral("x")), randomBytes(32));
    const PlainMap bad = LightEnc::decryptList({in}, SourceKind::incremental).rows[0];
    EXPECT_EQ(titleOf(bad), QStringLiteral("🔒 #s1"));
    // Being unable to open a shared row is no evidence against it, so it gets no verdict instead
    // of a quarantine.
    EXPECT_EQ(trustOf(bad), QStringLiteral("<none>"));
    EXPECT_EQ(lines(QStringLiteral("[LightEnc] fileKey 無法解密 share_data_plain id=s1（退回 data_plain）")), 1);
}

TEST_F(LightEncTest, UnreadableStoredStateFailsClosed)
{
    pair();
    // Has to be in storage before the first list, because that is when the gate is made to deal
    // with it.
    ASSERT_TRUE(storage.commit({{QStringLiteral("mv.trust_state"), QByteArray("{\"checksum\":\"0\"}")}}, {}).ok());
    const BoxPair sharer = BoxPair::make();
    // One row of each sort, to show how they fare without a usable state: shared under a file key,
    // own under the account key, and own plaintext.
    const auto r = LightEnc::decryptList({underFileKey(QStringLiteral("s"), QStringLiteral("Shared"), sharer, true),
                                          own(QStringLiteral("n1"), QStringLiteral("Mine")),
                                          legacy(QStringLiteral("old"), QStringLiteral("Plain"))},
                                         SourceKind::fullList);
    // A damaged state must not be taken for an absent one. Otherwise the gate would seal again
    // from whatever this list brings and lose its earlier allowances and quarantines.
    EXPECT_EQ(gate().mode, TrustGate::Mode::unavailable);
    EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 損壞，fail closed（不重新 bootstrap）")), 1);
    EXPECT_EQ(trustOf(r.rows[0]), QStringLiteral("unverified"));
    EXPECT_EQ(titleOf(r.rows[0]), QStringLiteral("🔒 #s")) << "a shared record is hidden even when it opens";
    // Opening with the account key is proof enough by itself, so this row needs nothing from the
    // stored state.
    EXPECT_EQ(trustOf(r.rows[1]), QStringLiteral("verified"));
    EXPECT_EQ(trustOf(r.rows[2]), QStringLiteral("quarantined")) << "own plaintext with the AK in memory";
    EXPECT_EQ(titleOf(r.rows[2]), QStringLiteral("🔒 #old"));
    EXPECT_EQ(storage.read(QStringLiteral("mv.trust_state")).value, QByteArray("{\"checksum\":\"0\"}")) << "never rewritten";
}

TEST_F(LightEncTest, SingleRecordsNeverShowQuarantined)
{
    pair();
    seal({own(QStringLiteral("n1"), QStringLiteral("Mine"))});
    PlainMap asShared = own(QStringLiteral("n1"), QStringLiteral("x"));
    // The seal knows n1 as an own record, and the row now says it is shared. This contradiction is
    // what the single-record path has to judge.
    asShared[QStringLiteral("share_id")] = QStringLiteral("s");
    const PlainMap r = LightEnc::decryptRecord(asShared, QStringLiteral("n1"));
    // A single record gets "unverified" and loses its metadata, but nothing is written to the
    // gate. Opening one record therefore cannot change how later lists are judged.
    EXPECT_EQ(trustOf(r), QStringLiteral("unverified"));
    EXPECT_FALSE(r.count(QStringLiteral("data_plain")));
    EXPECT_FALSE(storedState()->quarantinedIds.contains(QStringLiteral("n1"))) << "nothing committed";
    EXPECT_EQ(gate().liveTrust(QStringLiteral("n1")), MetadataTrust::verified) << "the registry is not touched";
}

TEST_F(LightEncTest, PushedChangesThatCannotBeJudgedAskForASpacedRefetch)
{
    pair();
    seal({own(QStringLiteral("n1"), QStringLiteral("Mine"))});
    PlainMap moved = legacy(QStringLiteral("n1"), QStringLiteral("x"));
    moved[QStringLiteral("share_data_plain_enc")] = 1;  // says "file key", brings no sideband and no key
    // n1 is owned by the seal, but the row brings neither a box for the account key nor anything
    // else to check it with. That is too little for a verdict, so the metadata is removed and a
    // refetch is asked for.
    const auto r = LightEnc::decryptList({moved}, SourceKind::pushedDiff);
    EXPECT_TRUE(r.committed);
    EXPECT_FALSE(r.rows[0].count(QStringLiteral("data_plain")));
    EXPECT_EQ(trustOf(r.rows[0]), QStringLiteral("<none>"));
    // The flag stays set after the request has gone out; only a result that settles the matter
    // clears it. Until then the gate may ask again.
    EXPECT_TRUE(gate().refetchPending);
    EXPECT_EQ(hooks.refetches, 1);
    // Requests are kept 5 s apart. At 4 s the same row asks in vain; one more second brings the
    // total to 5 s and the next list may send it.
    clock->advance(4'000);
    LightEnc::decryptList({moved}, SourceKind::pushedDiff);
    EXPECT_EQ(hooks.refetches, 1) << "4 s later: not again";
    clock->advance(1'000);
    // The list is empty, so the second request comes from the pending flag and not from any row in
    // it.
    LightEnc::decryptList({}, SourceKind::incremental);
    EXPECT_EQ(hooks.refetches, 2) << "still owed after 5 s";
    LightEnc::decryptList({own(QStringLiteral("n1"), QStringLiteral("Mine"))}, SourceKind::fullList);
    EXPECT_FALSE(gate().refetchPending) << "a clean full list settles it";
}

TEST_F(LightEncTest, MalformedRecordsNeverCrashAndAreNeverVerifiedWithoutAKey)
{
    pair();
    // Sealed first, so that the rows below meet a pinned gate in every round.
    seal({own(QStringLiteral("n1"), QStringLiteral("Mine"))});
    // A box that the account key can open. The rows that carry it whole have no flags list with
    // the text "ak" in it, so they must not end up verified although the right key is in memory.
    const QByteArray good = recordstest::seal(packMeta(QStringLiteral("t")), accountKey);
    // Each row spoils one aspect of a record, such as the type of a field, its size or the key it
    // is boxed under. Add new rows at the end: the last check of this case picks "flags of
    // numbers" by its index, 4.
    const std::vector<std::pair<const char*, PlainMap>> rows = {
        {"metadata an array", {{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("data_plain"), *Tervin::packArray({1})}}},
        {"metadata a number", {{QStringLiteral("id"), QStringLiteral("b")}, {QStringLiteral("data_plain"), QByteArray("\x05", 1)}}},
        {"huge metadata", {{QStringLiteral("id"), QStringLiteral("c")}, {QStringLiteral("data_plain"), QByteArray(int(MsgPack::largeLimit) + 10, '\x80')}}},
        {"flags a text", {{QStringLiteral("id"), QStringLiteral("d")}, {QStringLiteral("flags"), QStringLiteral("ak")}, {QStringLiteral("data_plain"), good}}},
        {"flags of numbers", {{QStringLiteral("id"), QStringLiteral("e")}, {QStringLiteral("flags"), PlainArray{1, 2.5, true}}, {QStringLiteral("data_plain"), good}}},
        {"id a number", {{QStringLiteral("id"), 5}, {QStringLiteral("data_plain"), good}}},
        {"file_id a map", {{QStringLiteral("id"), QStringLiteral("g")}, {QStringLiteral("file_id"), PlainMap{}}, {QStringLiteral("data_plain"), good}}},
        {"enc flag a text", {{QStringLiteral("id"), QStringLiteral("h")}, {QStringLiteral("share_data_plain_enc"), QStringLiteral("1")}, {QStringLiteral("data_plain"), good}}},
        {"sideband a text", {{QStringLiteral("id"), QStringLiteral("i")}, {QStringLiteral("share_id"), 1}, {QStringLiteral("share_data_plain"), QStringLiteral("x")}, {QStringLiteral("data_plain"), good}}},
        {"file key garbage", {{QStringLiteral("id"), QStringLiteral("j")}, {QStringLiteral("share_data_plain_enc"), 1}, {QStringLiteral("data_filekey"), QByteArray("\x81\xa1k\x01", 4)}, {QStringLiteral("data_plain"), good}}},
        {"file key a map", {{QStringLiteral("id"), QStringLiteral("k")}, {QStringLiteral("share_id"), QStringLiteral("s")}, {QStringLiteral("share_data_plain_enc"), 1}, {QStringLiteral("data_filekey"), PlainMap{}}, {QStringLiteral("data_plain"), good}}},
        {"type a number", {{QStringLiteral("id"), QStringLiteral("l")}, {QStringLiteral("type"), 3}, {QStringLiteral("data_plain"), good}}},
        {"ak under a wrong key", {{QStringLiteral("id"), QStringLiteral("m")}, {QStringLiteral("flags"), PlainArray{QStringLiteral("ak")}}, {QStringLiteral("data_plain"), recordstest::seal(packMeta(QStringLiteral("t")), randomBytes(32))}}},
        {"ak truncated", {{QStringLiteral("id"), QStringLiteral("n")}, {QStringLiteral("flags"), PlainArray{QStringLiteral("ak")}}, {QStringLiteral("data_plain"), good.left(30)}}},
    };
    // The gate is not reset between rows or kinds, so this also checks that nothing left behind by
    // one row makes a later one verified.
    for (quint8 kind : {SourceKind::fullList, SourceKind::incremental, SourceKind::pushedDiff, SourceKind::readOnly}) {
        for (const auto& [name, row] : rows) {
            const auto r = LightEnc::decryptList({row}, kind);
            ASSERT_EQ(r.rows.size(), 1u) << name;
            EXPECT_NE(trustOf(r.rows[0]), QStringLiteral("verified")) << name << " kind " << int(kind);
            (void)FileParser::parse(r.rows[0]);
            // The explicit id "z" matches none of the rows. That is allowed, because the
            // single-record path does not compare it with the ids in the record.
            EXPECT_NE(trustOf(LightEnc::decryptRecord(row, QStringLiteral("z"))), QStringLiteral("verified")) << name;
        }
    }
    // Only the record whose "ak" flag is a text of an otherwise valid list is read as flagged.
    const auto numbers = LightEnc::decryptList({rows[4].second}, SourceKind::incremental).rows[0];
    // Elements that are not texts are turned into texts instead of being dropped. This matters to
    // the parser, which reads a flags list with any non-text element as no flags at all.
    EXPECT_EQ(*plainArray(numbers, QStringLiteral("flags")), (PlainArray{QStringLiteral("1"), QStringLiteral("2.5"), QStringLiteral("true")}));
}

}  // namespace recordstest
