// The stand-in's record writes, driven by the client's real device keys, codec and server
// client: created records are listed, pushed and released by the Safe; updates check the base
// version and keep a revision chain that replays; deletes trash or remove; shares refuse.

#include "PeerActionsFixture.h"

#include "Core/FileKeyMgr.h"
#include "Core/MapLookup.h"
#include "Core/MsgPack.h"
#include "Records/DecHelper.h"
#include "Revisions/LineDiff.h"

namespace recordstest {
namespace {

// Gives the strings the array form that a PlainMap value needs, in the same order; an empty list
// becomes an empty array.
PlainArray texts(const QStringList& list)
{
    PlainArray out;
    for (const QString& s : list) out.emplace_back(s);
    return out;
}

// Helpers for both ends of a write. make builds a record without sending it, addNote and
// updateBody send, state asks the peer what it now stores, and nextDiff and nextUpdate read what
// was pushed back into `diffs`. Pushes are told apart by position alone, so a test notes the size
// of `diffs` before it sends.
class PeerWritesTest : public PeerActionsFixture {
protected:
    void SetUp() override
    {
        PeerActionsFixture::SetUp();
        // What a write pushes goes to the account's other devices; here the writer is told as well,
        // so that this one device reads every push (PeerDevicesTest shows who is told).
        peer().control({{"cmd", "writes_set"}, {"echo", true}});
    }
    // A record ready to send, plus what the test must remember about it. The body is kept apart
    // because it travels in the raw array beside the request, and the bare file key is kept so
    // that later bodies and diffs can be written and opened under it.
    struct Made {
        PlainMap record;
        QByteArray encBody;
        QByteArray fileKey;
    };

    // A record the way a writer builds it: metadata under the Account Key, a fresh file key
    // boxed to the Safe, the body under the file key at raw index `index`.
    Made make(const QString& type, const PlainMap& meta, const PlainMap& body, int index = 0)
    {
        Made m;
        m.fileKey = randomBytes(32);
        // Inside the record the file key exists only in this wrapped form. If wrapping fails, the
        // expectation is recorded and an empty map is packed in its place, so the caller still
        // gets a Made.
        const auto wrapped = FileKeyMgr::shared().wrapFileKey(m.fileKey);
        EXPECT_TRUE(wrapped);
        m.encBody = *FileKeyMgr::shared().encryptData(*Tervin::pack(body), m.fileKey);
        // "data_enc__" holds a position, not the body: a record made with index 1 belongs to the
        // second entry of the raw array sent with it. In a batch the indexes given here must
        // therefore match the order of the bodies.
        m.record = {{QStringLiteral("type"), type},
                    {QStringLiteral("data_plain"), seal(*Tervin::pack(meta), accountKey)},
                    {QStringLiteral("data_filekey"), *Tervin::pack(wrapped.value_or(PlainMap{}))},
                    {QStringLiteral("data_enc__"), index},
                    {QStringLiteral("flags"), texts({QStringLiteral("ak"), QStringLiteral("encv2")})}};
        return m;
    }
    // One note created through "file_add"; its id.
    QString addNote(const QString& title, const QString& text, QByteArray* fileKey = nullptr)
    {
        // The default index 0 fits the raw array of one body sent with it.
        const Made m = make(QStringLiteral("note"), {{QStringLiteral("title"), title}}, {{QStringLiteral("note"), text}});
        const auto out = send(QStringLiteral("file_add"), {{QStringLiteral("list"), PlainArray{m.record}}}, PlainArray{m.encBody});
        EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().textForm().toStdString());
        // The key is handed out whether or not the write succeeded, so the empty id returned below
        // is the caller's sign of failure. It comes back for a refused request as well as for a
        // missing or empty list of added records.
        if (fileKey) *fileKey = m.fileKey;
        const PlainArray* metas = out.ok() ? plainArray(out.value(), QStringLiteral("file_metas_added")) : nullptr;
        return metas && !metas->empty() ? plainText(*metas->front().mapPtr(), QStringLiteral("id")).value_or(QString()) : QString();
    }
    // The update of a note's body (and title) on top of `base`, with the diff from `oldText`.
    API::RequestOutcome updateBody(const QString& id, qint64 base, const QByteArray& fileKey, const QString& oldText,
                                   const QString& newText)
    {
        // The base version goes as text, so base 1 is sent as "1". The flags leave out "ak"
        // because this write carries no metadata.
        PlainMap params{{QStringLiteral("id"), id},
                        {QStringLiteral("ver"), QString::number(base)},
                        {QStringLiteral("data_enc__"), 0},
                        {QStringLiteral("flags"), texts({QStringLiteral("encv2")})}};
        // Without a patch the field is left out altogether and the update still goes ahead. The
        // patch is encrypted under the same file key as the body, which is why diffOf needs only
        // that key.
        if (const auto patch = LineDiff::makePatch(oldText, newText))
            params[QStringLiteral("data_enc_diff")] =
                *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("diff"), *patch}}), fileKey);
        // The whole new body is sent as well as the diff, as the single raw entry that index 0
        // refers to.
        const QByteArray body = *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("note"), newText}}), fileKey);
        return send(QStringLiteral("file_update"), params, PlainArray{body});
    }
    // Reads the peer's own record over the control channel, independently of the list and release
    // path the client uses. For an id that is gone, the answer's "ok" is false.
    static QJsonObject state(const QString& id) { return peer().control({{"cmd", "writes_state"}, {"id", id}}); }
    // Waits for `diffs` to grow past `before`, then returns the newest entry, which is not
    // necessarily the first one after `before`. Take `before` ahead of the send, since the push
    // can arrive while the send is still being driven. On a timeout an empty diff comes back, so
    // the caller's comparisons fail instead of reading past the list.
    WsMgr::FileListDiff nextDiff(int before)
    {
        EXPECT_TRUE(mvtest::runUntil([&] { return diffs.size() > before; }, 15000)) << "no list change was pushed";
        return diffs.size() > before ? diffs.last() : WsMgr::FileListDiff{};
    }
    // The first push after `before` that tells of an update. The push of an earlier write (the
    // note's creation) may still be on its way when `before` is counted.
    WsMgr::FileListDiff nextUpdate(int before)
    {
        // Skips entries that hold no update: with `before` at 0, a creation in diffs[0] and the
        // change in diffs[1], it returns diffs[1]. The pointer refers into `diffs` and holds only
        // until that list changes.
        const auto find = [&]() -> const WsMgr::FileListDiff* {
            for (qsizetype i = before; i < diffs.size(); ++i)
                if (!diffs[i].updated.empty()) return &diffs[i];
            return nullptr;
        };
        EXPECT_TRUE(mvtest::runUntil([&] { return find() != nullptr; }, 15000)) << "no update was pushed";
        // Searched again after the wait, so the pointer is fresh, and then copied out before more
        // pushes can move the entries.
        const WsMgr::FileListDiff* found = find();
        return found ? *found : WsMgr::FileListDiff{};
    }
    // The diff text of one chain row, opened with the file key.
    static QString diffOf(const PlainMap& row, const QByteArray& fileKey)
    {
        const auto enc = plainBytes(row, QStringLiteral("data_enc_diff"));
        const auto plain = enc ? FileKeyMgr::shared().decryptData(*enc, fileKey, QByteArray(24, '\0')) : std::nullopt;
        const auto map = plain ? MsgPack::unpack(*plain, true) : std::nullopt;
        return map ? mapString(QStringLiteral("diff"), QStringLiteral("d"), *map).value_or(QString()) : QStringLiteral("<none>");
    }
};

}  // namespace

TEST_F(PeerWritesTest, CreatedRecordsOfEveryTypeAreListedPushedAndReleased)
{
    // The tests that read pushes connect first; those that only list or ask the peer for its state
    // do without.
    connect();
    const int before = int(diffs.size());
    const Made note = make(QStringLiteral("note"), {{QStringLiteral("title"), QStringLiteral("Plan")}},
                           {{QStringLiteral("note"), QStringLiteral("# Plan\n- [ ] a")}}, 0);
    const Made pswd = make(QStringLiteral("password"),
                           {{QStringLiteral("title"), QStringLiteral("Bank")}, {QStringLiteral("url"), QStringLiteral("bank.example")}},
                           {{QStringLiteral("username"), QStringLiteral("olive")},
                            {QStringLiteral("password"), QStringLiteral("s3cret")},
                            {QStringLiteral("note"), QString()}},
                           1);
    // A config record has no body content, but its empty map is still packed and encrypted, so
    // index 2 has an entry to refer to.
    const Made config = make(QStringLiteral("config"), {{QStringLiteral("tags"), PlainArray{}}}, {}, 2);
    const auto out = send(QStringLiteral("file_add"), {{QStringLiteral("list"), PlainArray{note.record, pswd.record, config.record}}},
                          PlainArray{note.encBody, pswd.encBody, config.encBody});
    ASSERT_TRUE(out.ok()) << out.error().textForm().toStdString();
    const PlainArray* metas = plainArray(out.value(), QStringLiteral("file_metas_added"));
    ASSERT_TRUE(metas && metas->size() == 3);
    QStringList ids;
    // The ids are gathered in answer order, and the checks further down count on that order
    // matching the request: ids[0] is the note, ids[1] the password, ids[2] the config.
    for (const PlainValue& v : *metas) {
        const PlainMap& m = *v.mapPtr();
        ids << plainText(m, QStringLiteral("id")).value_or(QString());
        EXPECT_EQ(plainInt(m, QStringLiteral("ver")), 1);
        EXPECT_TRUE(plainInt(m, QStringLiteral("ts_a")) && plainInt(m, QStringLiteral("ts_m")));
    }
    // A set drops repeats, so three entries here mean three different ids.
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);

    // Pushed as created records (with their file-key record), then served in the full list.
    const WsMgr::FileListDiff pushed = nextDiff(before);
    // All three must arrive in the one push that nextDiff returns; a batch pushed record by record
    // would fail here.
    EXPECT_EQ(pushed.added.size(), 3u);
    EXPECT_TRUE(pushed.updated.empty());
    const auto list = shown(fetch().list);
    // The text shown starts with the title, has the url after it where there is one, and ends with
    // the verdict on the metadata.
    EXPECT_EQ(list.value(ids[0]), QStringLiteral("Plan|verified"));
    EXPECT_EQ(list.value(ids[1]), QStringLiteral("Bank|bank.example|verified"));

    // The Safe opened the key the device boxed to it and releases the body.
    EXPECT_EQ(released(ids[0]), QStringLiteral("# Plan\n- [ ] a"));
    // Reading the password back from the peer shows that it opened the body with the key boxed to
    // it, not merely that it stored the bytes.
    EXPECT_EQ(state(ids[1]).value("body").toObject().value("password").toString(), QStringLiteral("s3cret"));
    EXPECT_EQ(state(ids[2]).value("row").toObject().value("type").toString(), QStringLiteral("config"));
    EXPECT_EQ(state(ids[0]).value("meta").toObject().value("title").toString(), QStringLiteral("Plan"));

    // A batch holding one record the Safe cannot open is refused whole.
    Made broken = make(QStringLiteral("note"), {{QStringLiteral("title"), QStringLiteral("X")}}, {{QStringLiteral("note"), QStringLiteral("x")}}, 1);
    // Only the wrapped key is replaced, by random bytes; metadata, body and index stay valid. The
    // key is thus the sole reason for the refusal.
    broken.record[QStringLiteral("data_filekey")] = *Tervin::pack(PlainMap{{QStringLiteral("encFileKey"), randomBytes(48)}});
    // The batch below also holds a valid note, so comparing the sizes shows that this note was not
    // added on its own.
    const int listed = int(fetch().list.size());
    const auto refused = send(QStringLiteral("file_add"), {{QStringLiteral("list"), PlainArray{note.record, broken.record}}},
                              PlainArray{note.encBody, broken.encBody});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(int(fetch().list.size()), listed);
}

TEST_F(PeerWritesTest, UpdatesCheckTheBaseVersionAndKeepAChainThatReplays)
{
    connect();
    QByteArray fk;
    const QString id = addNote(QStringLiteral("Plan"), QStringLiteral("a\nb\nc"), &fk);
    ASSERT_FALSE(id.isEmpty());

    int before = int(diffs.size());
    auto out = updateBody(id, 1, fk, QStringLiteral("a\nb\nc"), QStringLiteral("a\nB\nc"));
    ASSERT_TRUE(out.ok()) << out.error().textForm().toStdString();
    EXPECT_EQ(plainInt(out.value(), QStringLiteral("ver")), 2);
    EXPECT_EQ(plainText(out.value(), QStringLiteral("id")), id);
    EXPECT_TRUE(plainInt(out.value(), QStringLiteral("ts_m")));
    // A change is pushed without the file-key record, so the device reads it as an update.
    WsMgr::FileListDiff pushed = nextUpdate(before);
    ASSERT_EQ(pushed.updated.size(), 1u);
    EXPECT_TRUE(pushed.added.empty());
    EXPECT_EQ(released(id), QStringLiteral("a\nB\nc"));

    // A stale base, and a conflict forced although the base is right.
    out = updateBody(id, 1, fk, QStringLiteral("a\nb\nc"), QStringLiteral("x"));
    ASSERT_FALSE(out.ok());
    EXPECT_TRUE(out.error().textForm().contains(QStringLiteral("file_ver_conflict"))) << out.error().textForm().toStdString();
    // The conflict is forced once. The same update is then sent again with base 2 and succeeds,
    // which shows that the refused attempt left the version where it was.
    peer().control({{"cmd", "writes_conflict"}, {"id", id}, {"times", 1}});
    out = updateBody(id, 2, fk, QStringLiteral("a\nB\nc"), QStringLiteral("a\nB\nc\nd"));
    EXPECT_FALSE(out.ok());
    out = updateBody(id, 2, fk, QStringLiteral("a\nB\nc"), QStringLiteral("a\nB\nc\nd"));
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(plainInt(out.value(), QStringLiteral("ver")), 3);

    // A title-only write moves the version without a diff.
    out = send(QStringLiteral("file_update"), {{QStringLiteral("id"), id},
                                               {QStringLiteral("ver"), QStringLiteral("3")},
                                               {QStringLiteral("data_plain"), seal(*Tervin::pack(PlainMap{{QStringLiteral("title"), QStringLiteral("Plan 2")}}), accountKey)},
                                               {QStringLiteral("flags"), texts({QStringLiteral("ak"), QStringLiteral("encv2")})}});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(shown(fetch().list).value(id), QStringLiteral("Plan 2|verified"));

    // The chain from version 1: rows numbered by the version each diff starts from, replaying
    // to the server's body; the title-only step has no diff.
    const auto chain = drive(api->fileRevisionsChainAware(id, 1), 0);
    ASSERT_TRUE(chain && chain->ok());
    EXPECT_EQ(chain->value().chainOk, true);
    EXPECT_EQ(chain->value().oldestVer, 1);
    ASSERT_EQ(chain->value().rows.size(), 3u);
    QString text = QStringLiteral("a\nb\nc");
    // Only the first two rows are replayed, because the third has no diff. The text goes from
    // "a\nb\nc" to "a\nB\nc" and then to "a\nB\nc\nd"; each patch applies to the result of the one
    // before, so the order matters.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(plainInt(chain->value().rows[i], QStringLiteral("ver")), i + 1);
        const auto next = LineDiff::applyPatch(diffOf(chain->value().rows[i], fk), text);
        ASSERT_TRUE(next);
        text = *next;
    }
    EXPECT_EQ(text, QStringLiteral("a\nB\nc\nd"));
    EXPECT_FALSE(plainFind(chain->value().rows[2], QStringLiteral("data_enc_diff")));
    // From version 3 only the title-only step to version 4 is left.
    EXPECT_EQ(drive(api->fileRevisionsChainAware(id, 3), 0)->value().rows.size(), 1u);

    // The plain list numbers rows by the version they produced; their bodies can be read.
    const auto plainRows = drive(api->fileRevisions(id, std::nullopt, true), 0);
    ASSERT_TRUE(plainRows && plainRows->ok());
    ASSERT_EQ(plainRows->value().size(), 4u);
    EXPECT_EQ(plainInt(plainRows->value()[1], QStringLiteral("ver")), 2);
    // A revision has an id of its own, and its body is requested by that id rather than by the
    // note's. Row 1 is version 2, so the text expected is the one the first update wrote.
    const QString revId = plainText(plainRows->value()[1], QStringLiteral("id")).value_or(QString());
    const auto data = drive(api->fileReqEncRevisionData({revId}), 0);
    ASSERT_TRUE(data && data->ok() && data->value().size() == 1);
    const auto enc = plainBytes(data->value()[0], QStringLiteral("data_enc"));
    ASSERT_TRUE(enc);
    // The key from the note's creation still opens this body, since updates keep the file key.
    const auto body = MsgPack::unpack(*FileKeyMgr::shared().decryptData(*enc, fk, QByteArray(24, '\0')));
    ASSERT_TRUE(body);
    EXPECT_EQ(plainText(*body, QStringLiteral("note")), QStringLiteral("a\nB\nc"));
}

TEST_F(PeerWritesTest, AnotherDeviceWritesAndTheChainCanBeBroken)
{
    QByteArray fk;
    const QString id = addNote(QStringLiteral("Plan"), QStringLiteral("one\ntwo"), &fk);
    // The patch is handed to the peer as plain text. That diffOf later opens it with the note's
    // key shows that the peer encrypted it under that key, as a client would.
    const QString patch = *LineDiff::makePatch(QStringLiteral("one\ntwo"), QStringLiteral("one\n2"));
    const QJsonObject remote = peer().control({{"cmd", "writes_remote"},
                                               {"id", id},
                                               {"title", "Plan (phone)"},
                                               {"body", QJsonObject{{"note", "one\n2"}}},
                                               {"diff", patch}});
    ASSERT_TRUE(remote.value("ok").toBool()) << remote.value("error").toString().toStdString();
    EXPECT_EQ(remote.value("ver").toInt(), 2);
    EXPECT_EQ(shown(fetch().list).value(id), QStringLiteral("Plan (phone)|verified"));
    EXPECT_EQ(released(id), QStringLiteral("one\n2"));

    // Asks the server anew on each call, so every change made through "writes_chain" shows up in
    // the next read.
    auto rows = [&] { return drive(api->fileRevisionsChainAware(id, 1), 0)->value(); };
    EXPECT_EQ(diffOf(rows().rows.at(0), fk), patch);
    // Overrides only the flag that is reported with the chain; the rows are not touched by this
    // switch.
    peer().control({{"cmd", "writes_chain"}, {"id", id}, {"chain_ok", false}});
    EXPECT_EQ(rows().chainOk, false);
    // A null "chain_ok" lifts the override, while "corrupt" spoils the diff of version 1. The flag
    // then reads true although that diff no longer opens, so a reader has to check both.
    peer().control({{"cmd", "writes_chain"}, {"id", id}, {"chain_ok", QJsonValue()}, {"corrupt", QJsonArray{1}}});
    EXPECT_EQ(rows().chainOk, true);
    EXPECT_EQ(diffOf(rows().rows.at(0), fk), QStringLiteral("<none>"));
    // The remote write is the only step so far, so dropping version 1 leaves no rows at all.
    peer().control({{"cmd", "writes_chain"}, {"id", id}, {"drop", QJsonArray{1}}});
    EXPECT_TRUE(rows().rows.empty());

    // The client's own diff is what the stand-in keeps.
    ASSERT_TRUE(updateBody(id, 2, fk, QStringLiteral("one\n2"), QStringLiteral("one\n2\nthree")).ok());
    const QJsonArray revs = state(id).value("revisions").toArray();
    EXPECT_EQ(revs.last().toObject().value("diff").toString(),
              *LineDiff::makePatch(QStringLiteral("one\n2"), QStringLiteral("one\n2\nthree")));
}

TEST_F(PeerWritesTest, DeletesTrashOwnRecordsAndLeaveShares)
{
    connect();
    const QString own = addNote(QStringLiteral("Mine"), QStringLiteral("x"));
    // put adds to the records already there, so the note created above stays and the list holds
    // two.
    put({spec("s1", "shared", "Theirs")});
    ASSERT_EQ(shown(fetch().list).size(), 2);

    int before = int(diffs.size());
    ASSERT_TRUE(send(QStringLiteral("file_delete"), {{QStringLiteral("ids"), PlainArray{own}}, {QStringLiteral("del_type"), QStringLiteral("soft")}}).ok());
    // A soft delete of the account's own note is reported under `trashed`; the permanent delete of
    // the share further down is reported under `deleted`.
    EXPECT_EQ(nextDiff(before).trashed, QStringList{own});
    EXPECT_FALSE(shown(fetch().list).contains(own));

    // Counted again so that nextDiff waits for the second delete's push and does not return at
    // once with the first.
    before = int(diffs.size());
    ASSERT_TRUE(send(QStringLiteral("file_delete"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("s1")}}, {QStringLiteral("del_type"), QStringLiteral("permanent")}}).ok());
    EXPECT_EQ(nextDiff(before).deleted, QStringList{QStringLiteral("s1")});
    const API::FileListResp after = fetch();
    EXPECT_TRUE(after.list.empty() || !shown(after.list).contains(QStringLiteral("s1")));
    // The full list names the removed id as well, so it is reported there and not just absent.
    EXPECT_TRUE(after.deleted.contains(QStringLiteral("s1")));
    EXPECT_EQ(released(QStringLiteral("s1")), QStringLiteral("<nothing released>"));

    // Nothing left to delete.
    const auto again = send(QStringLiteral("file_delete"), {{QStringLiteral("ids"), PlainArray{QStringLiteral("s1")}}, {QStringLiteral("del_type"), QStringLiteral("permanent")}});
    // Deleting an id that is already gone is an error, not a silent success.
    EXPECT_FALSE(again.ok());
}

TEST_F(PeerWritesTest, ReadOnlySharesAndDeniedRecordsRefuseWrites)
{
    QJsonObject ro = spec("s1", "shared", "Theirs");
    ro.insert("share_perm", "r");
    QJsonObject rw = spec("s2", "shared", "Ours");
    rw.insert("share_perm", "rw");
    put({ro, rw, spec("n1", "ak", "Mine")});
    // The denied record is the account's own note, which makes the two refusals differ in cause:
    // s1 is shared as "r", n1 is denied by this switch. Pushes are turned off, as nothing here
    // reads them.
    peer().control({{"cmd", "writes_set"}, {"deny", QJsonArray{"n1"}}, {"push", false}});
    for (const char* id : {"s1", "n1"}) {
        // Only the id and the right base version are sent, so neither a conflict nor the content
        // can account for the refusal.
        const auto out = send(QStringLiteral("file_update"), {{QStringLiteral("id"), QString::fromLatin1(id)}, {QStringLiteral("ver"), QStringLiteral("1")}});
        ASSERT_FALSE(out.ok()) << id;
        EXPECT_TRUE(out.error().textForm().contains(QStringLiteral("file_access_deny"))) << out.error().textForm().toStdString();
    }
    // The same bare update passes on a share with "rw", and it moves the version from 1 to 2 even
    // though it changes no content. The version is sent as a number here and is accepted like the
    // text form.
    const auto allowed = send(QStringLiteral("file_update"), {{QStringLiteral("id"), QStringLiteral("s2")}, {QStringLiteral("ver"), 1}});
    ASSERT_TRUE(allowed.ok());
    EXPECT_EQ(plainInt(allowed.value(), QStringLiteral("ver")), 2);
}

TEST_F(PeerWritesTest, DuplicateTagListsFoldIntoThePrimary)
{
    const Made a = make(QStringLiteral("config"), {{QStringLiteral("tags"), PlainArray{}}}, {}, 0);
    const Made b = make(QStringLiteral("config"), {{QStringLiteral("tags"), PlainArray{}}}, {}, 1);
    const auto out = send(QStringLiteral("file_add"), {{QStringLiteral("list"), PlainArray{a.record, b.record}}}, PlainArray{a.encBody, b.encBody});
    ASSERT_TRUE(out.ok());
    const PlainArray& metas = *plainArray(out.value(), QStringLiteral("file_metas_added"));
    // Which of the two equal records is the primary is this test's choice; it simply takes them in
    // answer order.
    const QString primary = *plainText(*metas[0].mapPtr(), QStringLiteral("id"));
    const QString dup = *plainText(*metas[1].mapPtr(), QStringLiteral("id"));
    // A merge gives a base version for each of the two records, and each must match. The metadata
    // sent here is what the primary holds afterwards.
    PlainMap params{{QStringLiteral("id"), primary},
                    {QStringLiteral("ver"), QStringLiteral("1")},
                    {QStringLiteral("duplicate_id"), dup},
                    {QStringLiteral("duplicate_ver"), QStringLiteral("2")},
                    {QStringLiteral("data_plain"), seal(*Tervin::pack(PlainMap{{QStringLiteral("tags"), PlainArray{}}}), accountKey)},
                    {QStringLiteral("flags"), texts({QStringLiteral("ak")})}};
    EXPECT_FALSE(send(QStringLiteral("file_merge_config"), params).ok());  // the duplicate is at version 1
    params[QStringLiteral("duplicate_ver")] = QStringLiteral("1");
    // The primary's base is still "1" here, so the refused merge before it changed nothing; the
    // merge itself then takes the primary to version 2.
    const auto merged = send(QStringLiteral("file_merge_config"), params);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(plainInt(merged.value(), QStringLiteral("ver")), 2);
    // The duplicate is gone from the peer's store too, not merely left out of the list.
    EXPECT_FALSE(state(dup).value("ok").toBool());
    EXPECT_EQ(fetch().list.size(), 1u);
}

}  // namespace recordstest

namespace recordstest {

TEST_F(PeerWritesTest, ABodyOnlySaveOfAListedRecordKeepsItsStartingVersionAndItsSealFlag)
{
    // A record the Safe wrote, saved once by the client with a body-only write (flags
    // ["encv2"], no metadata). Metadata under the Account Key keeps its flag, and the history
    // lists the version the record started from, each row judged by the metadata it carries.
    struct Case {
        // `form` is passed to spec and also ends the record's id, `verdict` is expected on both
        // history rows, and `flagsAfter` is what the row holds after the save. The save sends only
        // "encv2", so in the first case "ak" must have been carried over from before.
        const char* form;
        const char* verdict;
        QJsonArray flagsAfter;
    };
    const Case cases[] = {
        {"ak", "verified", QJsonArray{"ak", "encv2"}},
        {"legacy", "unverified", QJsonArray{"encv2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // The ids "w-ak" and "w-legacy" keep the cases apart, as the first record is still there
        // when the second is put.
        const QString id = QStringLiteral("w-") + QString::fromLatin1(c.form);
        QJsonObject s = spec(qPrintable(id), c.form, "Plan");
        s.insert("body", QJsonObject{{"note", "one"}});
        put({s});
        // In this mode the answer to the request below carries the release itself, and
        // decodeDecReply reads it from there.
        peer().control({{"cmd", "safe_mode"}, {"mode", "reply"}});
        const auto out = send(QStringLiteral("file_req_enc_data"), {{QStringLiteral("ids"), PlainArray{id}}});
        ASSERT_TRUE(out.ok());
        const auto ctx = DecHelper::decodeDecReply(out.value(), DecHelper::rawBlobs(out.value()), id, std::nullopt);
        ASSERT_TRUE(ctx);
        // The peer wrote this record, so the test has no key of its own as it does after addNote;
        // it takes the key from the release.
        const QByteArray fk = plainBytes(ctx->decParams(), QStringLiteral("fk")).value_or(QByteArray());
        ASSERT_TRUE(updateBody(id, 1, fk, QStringLiteral("one"), QStringLiteral("two")).ok());

        EXPECT_EQ(state(id).value("row").toObject().value("flags").toArray(), c.flagsAfter);
        // Metadata under the Account Key still opens in the list after the save.
        if (QLatin1String(c.form) == QLatin1String("ak")) {
            EXPECT_EQ(shown(fetch().list).value(id), QStringLiteral("Plan|verified"));
        }
        const auto rows = drive(api->fileRevisions(id, std::nullopt, true), 0);
        ASSERT_TRUE(rows && rows->ok());
        QStringList listed;
        for (const PlainMap& r : rows->value())
            listed << QStringLiteral("v%1 %2 %3")
                          .arg(plainInt(r, QStringLiteral("ver")).value_or(-1))
                          .arg(plainText(r, QStringLiteral("_md_trust")).value_or(QStringLiteral("-")))
                          .arg(diffOf(r, fk));
        const QString v = QString::fromLatin1(c.verdict);
        // In this list a diff sits on the version it produced, so the step from "one" to "two" is
        // on v2 and the starting version has none. The chain would number that same step 1.
        EXPECT_EQ(listed, (QStringList{QStringLiteral("v1 %1 <none>").arg(v),
                                       QStringLiteral("v2 %1 %2").arg(v, *LineDiff::makePatch("one", "two"))}));
        // The starting version's body is what the record held before the save.
        const QString firstId = plainText(rows->value().front(), QStringLiteral("id")).value_or(QString());
        const auto data = send(QStringLiteral("file_req_enc_revision_data"),
                               {{QStringLiteral("revision_ids"), PlainArray{firstId}}});
        ASSERT_TRUE(data.ok());
        const PlainArray* list = plainArray(data.value(), QStringLiteral("list"));
        ASSERT_TRUE(list && list->size() == 1);
        // Each step yields an empty optional if the one before failed, so a body that cannot be
        // read fails at the single assertion below.
        const auto enc = plainBytes(*list->front().mapPtr(), QStringLiteral("data_enc"));
        const auto plain = enc ? FileKeyMgr::shared().decryptData(*enc, fk, QByteArray(24, '\0')) : std::nullopt;
        const auto body = plain ? MsgPack::unpack(*plain, true) : std::nullopt;
        ASSERT_TRUE(body);
        EXPECT_EQ(mapString(QStringLiteral("note"), QStringLiteral("n"), *body), std::optional<QString>(QStringLiteral("one")));
    }
}

TEST_F(PeerWritesTest, AHeldAnswerComesOnlyWhenReleasedAfterTheWriteIsDone)
{
    connect();
    QByteArray key;
    const QString id = addNote(QStringLiteral("Held"), QStringLiteral("one"), &key);
    ASSERT_FALSE(id.isEmpty());

    // Set only after the note exists, and only for "file_update"; the creation above is answered
    // as usual.
    peer().holdAnswers(QStringLiteral("file_update"));
    PlainMap params{{QStringLiteral("id"), id},
                    {QStringLiteral("ver"), QStringLiteral("1")},
                    {QStringLiteral("data_enc__"), 0},
                    {QStringLiteral("flags"), texts({QStringLiteral("encv2")})}};
    const QByteArray body = *FileKeyMgr::shared().encryptData(*Tervin::pack(PlainMap{{QStringLiteral("note"), QStringLiteral("two")}}), key);
    // Built by hand because send returns the finished outcome, which cannot come before the answer
    // is released.
    API::RequestOptions o;
    o.action = QStringLiteral("file_update");
    o.params = params;
    o.raw = PlainArray{body};
    o.quiet = true;
    std::optional<API::RequestOutcome> out;
    // `out` stays empty until the answer arrives, so having a value is the sign that the request
    // has finished.
    auto task = nettest::store(api->sendLocked(o), out);

    // Waiting for the peer to hold the answer comes first; without it, an empty `out` could just
    // mean that the request had not arrived yet.
    ASSERT_TRUE(mvtest::runUntil([&] { return peer().heldCount() == 1; }, 15000)) << "the write was not held";
    EXPECT_FALSE(out) << "the answer came before it was released";
    EXPECT_EQ(state(id).value("row").toObject().value("ver").toInt(), 2) << "the write is carried out while its answer waits";

    // releaseHeld returns how many answers it let go: one here, and none when it is called again
    // at the end.
    EXPECT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(mvtest::runUntil([&] { return out.has_value(); }, 15000));
    EXPECT_TRUE(out->ok());
    EXPECT_EQ(peer().releaseHeld(), 0);
}

}  // namespace recordstest
