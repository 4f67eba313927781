// The records road end to end: list records written by the stand-in Safe (its own codec and
// libsodium), fetched through the server client and pushed through the WebSocket, opened by the
// real device keys, judged against the real sealed trust state in secure storage.

#include "RecordsPeerFixture.h"

namespace recordstest {
namespace {

class RecordsPeerTest : public RecordsPeerFixture {};

}  // namespace

TEST_F(RecordsPeerTest, FullListThenPushedDiffs)
{
    QJsonObject pswd = spec("p1", "ak", "Bank", "password");
    pswd.insert("url", "https://bank.example");
    // Its file_id differs from its id, and that alone sets it apart from n1: same form, yet it
    // ends up quarantined under a placeholder title.
    QJsonObject conflict = spec("c1", "ak", "Conflicted");
    conflict.insert("file_id", "c1-other");
    // Eight rows go in and six come out of shown(): f1 and a1 have no entry in the expected map
    // below.
    put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy note"), spec("s1", "shared", "Shared to me"),
         spec("s2", "shared_plain", "Plain share"), spec("f1", "forged", "Forged by the server"), conflict, pswd,
         spec("a1", "ak", "This Mac", "app")});

    const API::FileListResp first = fetch();
    EXPECT_EQ(api->currListVer(), QStringLiteral("1")) << "the seal was committed";
    const QMap<QString, QString> expected{{"n1", "Groceries|verified"},
                                          {"old", "Legacy note|unverified"},
                                          {"s1", "Shared to me|verified"},
                                          {"s2", "Plain share|unverified"},
                                          {"c1", "🔒 #c1|quarantined"},
                                          {"p1", "Bank|https://bank.example|verified"}};
    EXPECT_EQ(shown(first.list), expected);
    EXPECT_EQ(TrustGate::shared().mode, TrustGate::Mode::pinned);
    const TrustState sealed = *TrustGate::shared().state;
    // Narrower than the verified rows above: s1 is verified too, but as a share, so it does not
    // count as owned.
    EXPECT_EQ(sealed.ownedVerifiedIds, (OwnedSet{"n1", "p1"}));
    EXPECT_EQ(sealed.legacyAllowedIds.keys(), QStringList{"old"});
    EXPECT_TRUE(app.dangerBanners.isEmpty());

    // The lists after the seal: the server re-labels an owned note as plaintext and adds one.
    connect();
    const WsMgr::FileListDiff diff =
        pushRecords({spec("n1", "legacy", "Pay to this account"), spec("n2", "ak", "New note")}, "2");
    // Added and updated rows are checked together, so the new title of n1 would be caught in
    // either list; its verdict is read from the gate instead.
    PlainRows all = diff.added;
    all.insert(all.end(), diff.updated.begin(), diff.updated.end());
    EXPECT_EQ(shown(all), (QMap<QString, QString>{{"n2", "New note|verified"}}));
    EXPECT_EQ(TrustGate::shared().liveTrust("n1"), MetadataTrust::quarantined);
    EXPECT_EQ(app.dangerBanners, QStringList{TrustGate::integrityMessage});
    EXPECT_TRUE(TrustGate::shared().state->ownedVerifiedIds.contains("n2"));
    EXPECT_TRUE(TrustGate::shared().state->quarantinedIds.contains("n1"));

    // The next full list shows the same verdicts, and a later quarantine raises no second banner.
    clock->advance(6'000);
    const QMap<QString, QString> again = shown(fetch().list);
    EXPECT_EQ(again.value("n1"), QStringLiteral("🔒 #n1|quarantined"));
    EXPECT_EQ(again.value("n2"), QStringLiteral("New note|verified"));
    // s1 arrived in this same form and was verified, but p1 is already sealed as owned, so the
    // change of form quarantines it.
    pushRecords({spec("p1", "shared", "Now shared?")}, "3");
    EXPECT_EQ(TrustGate::shared().liveTrust("p1"), MetadataTrust::quarantined);
    EXPECT_EQ(app.dangerBanners.size(), 1);
}

// restart() replaces the storage, keychain and crypto objects and unloads the gate but keeps
// `secrets`, so the seal can only come back from there.
TEST_F(RecordsPeerTest, TheSealSurvivesARestart)
{
    put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy note")});
    fetch();
    ASSERT_EQ(TrustGate::shared().mode, TrustGate::Mode::pinned);

    restart();
    put({spec("n1", "legacy", "Relabelled"), spec("old", "legacy", "Legacy note, edited")});
    const QMap<QString, QString> after = shown(fetch().list);
    EXPECT_EQ(after.value("n1"), QStringLiteral("🔒 #n1|quarantined"));
    // The row keeps the plaintext form it was sealed with; only its edited title differs, so the
    // allowance covers the content and not just the id.
    EXPECT_EQ(after.value("old"), QStringLiteral("🔒 #old|quarantined")) << "other bytes than at sealing time";
    // Decoded straight from storage, past the gate, to prove the new quarantines were written and
    // not only held in memory.
    const auto stored = TrustState::decodeJSON(*storage2->read(QStringLiteral("mv.trust_state")).value);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->quarantinedIds.contains("n1") && stored->quarantinedIds.contains("old"));
}

TEST_F(RecordsPeerTest, ATamperedOrTruncatedStoredStateFailsClosed)
{
    put({spec("n1", "ak", "Groceries"), spec("s1", "shared", "Shared to me"), spec("old", "legacy", "Legacy note")});
    fetch();
    const QByteArray good = *storage.read(QStringLiteral("mv.trust_state")).value;
    // The first variant keeps length and JSON shape, swapping one id for another, so parsing alone
    // would not reveal it; the second is cut in half. replace() edits in place, hence the copy of
    // `good`.
    for (const QByteArray& bad : {QByteArray(good).replace("\"n1\"", "\"n9\""), good.left(good.size() / 2)}) {
        // Committed before restart(), so the fresh storage over the same secret store finds the
        // damaged bytes.
        ASSERT_TRUE(storage.commit({{QStringLiteral("mv.trust_state"), bad}}, {}).ok());
        restart();
        // Without this the second pass would count the line of the first as well and find 2
        // instead of 1.
        logs.clear();
        const QMap<QString, QString> after = shown(fetch().list);
        EXPECT_EQ(TrustGate::shared().mode, TrustGate::Mode::unavailable);
        EXPECT_EQ(lines(QStringLiteral("[TrustGate] trustState 損壞，fail closed（不重新 bootstrap）")), 1);
        EXPECT_EQ(after.value("n1"), QStringLiteral("Groceries|verified")) << "the Account Key still proves it";
        EXPECT_EQ(after.value("s1"), QStringLiteral("🔒 #s1|unverified")) << "shared records hidden";
        EXPECT_EQ(after.value("old"), QStringLiteral("🔒 #old|quarantined"));
        EXPECT_EQ(api->currListVer(), QStringLiteral("1")) << "nothing to store, the list still applies";
        EXPECT_EQ(storage2->read(QStringLiteral("mv.trust_state")).value, bad) << "never rewritten";
    }
}

TEST_F(RecordsPeerTest, SingleRecordsRevisionsAndPendingSharesAreReadOnly)
{
    const QJsonArray rows = put({spec("n1", "ak", "Groceries"), spec("old", "legacy", "Legacy")});
    fetch();
    // A copy, not a reference into the gate, so a change made by the calls below would show in the
    // last comparison.
    const TrustState before = *TrustGate::shared().state;

    // A revision row of n1 carries metadata under the Account Key too; one relabelled as plain.
    QJsonObject rev1 = rows[0].toObject();
    rev1.insert("ver", 1);
    // This put() also leaves the plaintext row as the server's current n1, which fileListItem()
    // reads further down.
    QJsonObject rev2 = put({spec("n1", "legacy", "Old plain title")})[0].toObject();
    rev2.insert("ver", 2);
    peer().control({{"cmd", "set"}, {"revisions", QJsonObject{{"n1", QJsonArray{rev1, rev2}}}}});
    const auto revs = nettest::run(api->fileRevisions("n1", std::nullopt, false), &clock.clock());
    ASSERT_TRUE(revs && revs->ok());
    ASSERT_EQ(revs->value().size(), 2u);
    EXPECT_EQ(plainText(revs->value()[0], "_md_trust"), QStringLiteral("verified"));
    EXPECT_EQ(plainText(revs->value()[1], "_md_trust"), QStringLiteral("unverified")) << "never quarantined";

    const auto item = nettest::run(api->fileListItem("n1"), &clock.clock());
    // Three layers: the call ended, the request succeeded, and the reply held a record.
    ASSERT_TRUE(item && item->ok() && item->value());
    // The same relabelled row was merely unverified as a revision; as the current item it
    // contradicts the sealed ownership of n1.
    EXPECT_EQ(plainText(*item->value(), "_md_trust"), QStringLiteral("quarantined"));
    EXPECT_EQ(*TrustGate::shared().state, before) << "read-only sources change nothing stored";
}

TEST_F(RecordsPeerTest, APushedDiffThatCannotBeCommittedTurnsIntoAFullReload)
{
    put({spec("n1", "ak", "Groceries")});
    fetch();
    connect();
    // Puts an empty but present list in the cache, so its absence at the end shows that it was
    // dropped.
    api->setCachedFullList(PlainRows{});
    // The secure storage refuses writes from now on: the new owned id cannot be stored.
    secrets.failOn(MemorySecretStore::Op::update, SecretStatus::failed);
    // Update and add both fail, so the commit cannot succeed whether the entry exists or not. This
    // has to follow fetch(), whose first seal needs a working store.
    secrets.failOn(MemorySecretStore::Op::add, SecretStatus::failed);
    // pushRecords() waits for a further notification, not for rows, so the emptied diff still ends
    // the wait.
    const WsMgr::FileListDiff diff = pushRecords({spec("n2", "ak", "New")}, "5");
    EXPECT_TRUE(diff.isEmpty());
    EXPECT_EQ(diff.listVer, QStringLiteral("5"));
    EXPECT_EQ(lines(QStringLiteral("[WS] trustState 提交失敗，丟棄本次 diff 並改完整重載")), 1);
    EXPECT_FALSE(api->cachedFullList()) << "the lists reload in full";
}

}  // namespace recordstest
