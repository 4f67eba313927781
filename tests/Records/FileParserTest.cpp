/*
 * Feeds hand-built record maps to the parser and checks which ones yield metadata, which come back
 * locked and which are dropped. record() supplies a valid active note whose inner metadata is
 * packed MsgPack; the cases override outer keys or swap the inner map, then parse the result. They
 * move from single fields to unreadable metadata, share fields, a title given by the caller and
 * finally the typed list items. Whether a record has a share_id decides much of this: with
 * unreadable metadata a shared record is locked, an own one is dropped.
 */
#include "Records/FileParser.h"

#include "Packages/Tervin/Tervin.h"
#include "Core/MsgPack.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

QByteArray packed(const PlainMap& m)
{
    // The result is dereferenced unchecked, so callers must pass a map that packs.
    return *Tervin::pack(m);
}

// Builds a valid note and lays `extra` over its outer keys. `plain` replaces the whole inner
// metadata rather than adding to it: record({}, {{"tags", ...}}) has no title at all.
PlainMap record(PlainMap extra = {}, PlainMap plain = {{QStringLiteral("title"), QStringLiteral("Groceries")}})
{
    PlainMap r{{QStringLiteral("id"), QStringLiteral("n1")},
               {QStringLiteral("type"), QStringLiteral("note")},
               {QStringLiteral("status"), QStringLiteral("active")},
               {QStringLiteral("data_plain"), packed(plain)}};
    // A null value in `extra` means "remove this key". No null is therefore stored by this helper:
    // {"data_plain", null} gives a record without data_plain.
    for (auto& [k, v] : extra) {
        if (v.isNull()) r.erase(k);
        else r[k] = v;
    }
    return r;
}

// The title of a locked record: lock sign, space, '#' and the record id, which is n1 in record().
const QString lockTitle = QStringLiteral("🔒 #n1");

}  // namespace

TEST(FileParser, VersionForms)
{
    struct Row {
        PlainValue ver;
        qint64 expected;
    };
    // A version counts when it is an integer or a text that is wholly one signed decimal number;
    // the rest fall back to 1. So "+7" gives 7, while "12a", "1 2", twenty digits (past the qint64
    // range), the double 2.5 and a missing key give 1.
    const std::vector<Row> rows = {{QStringLiteral("12"), 12}, {QStringLiteral("+7"), 7}, {QStringLiteral("-3"), -3},
                                   {QStringLiteral("12a"), 1}, {QStringLiteral(""), 1},  {QStringLiteral("1 2"), 1},
                                   {QStringLiteral("99999999999999999999"), 1},          {5, 5},
                                   {2.5, 1},                   {PlainValue(), 1}};
    for (const Row& r : rows) {
        PlainMap rec = record();
        // The null row leaves the key out, so it tests a missing version.
        if (!r.ver.isNull()) rec[QStringLiteral("ver")] = r.ver;
        const auto md = FileParser::parse(rec);
        ASSERT_TRUE(md);
        EXPECT_EQ(md->version, r.expected) << plainDebugText(r.ver).toStdString();
    }
}

TEST(FileParser, TimestampsAcceptNumbersOnlyAndWarnOtherwise)
{
    mvtest::LogCapture logs;
    // A missing value is silent. The check below that the log is still empty relies on this.
    EXPECT_EQ(FileParser::parseTimestamp(nullptr), std::nullopt);
    const PlainValue i(qint64(1700000000)), d(1700000000.25), t(QStringLiteral("1700000000"));
    EXPECT_EQ(FileParser::parseTimestamp(&i), 1700000000.0);
    EXPECT_EQ(FileParser::parseTimestamp(&d), 1700000000.25);
    EXPECT_TRUE(logs.records().isEmpty());
    // A numeric text is refused, not converted, and the warning names the type that was found.
    EXPECT_EQ(FileParser::parseTimestamp(&t), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("[FileParser] 時間戳型別無效：String"))) << logs.lines().join('\n').toStdString();

    // ts_m becomes updatedAt and ts_a becomes createdAt; the integer 5 is widened to 5.0.
    const auto md = FileParser::parse(record({{QStringLiteral("ts_m"), 1700000000.5}, {QStringLiteral("ts_a"), 5}}));
    ASSERT_TRUE(md);
    EXPECT_EQ(md->updatedAt, 1700000000.5);
    EXPECT_EQ(md->createdAt, 5.0);
}

TEST(FileParser, PlainMetadataFieldsAndTheirAliases)
{
    // Trust and flags are read from the outer record. Title, subtype and tags come from the packed
    // metadata, here under their short keys t, st and tag.
    const auto md = FileParser::parse(record({{QStringLiteral("_md_trust"), QStringLiteral("verified")},
                                              {QStringLiteral("flags"), PlainArray{QStringLiteral("ak"), QStringLiteral("encv2")}}},
                                             {{QStringLiteral("t"), QStringLiteral("Budget")},
                                              {QStringLiteral("st"), QStringLiteral("sheet")},
                                              {QStringLiteral("tag"), PlainArray{QStringLiteral("a"), 3, QStringLiteral("b")}}}));
    ASSERT_TRUE(md);
    EXPECT_EQ(md->title, QStringLiteral("Budget"));
    EXPECT_EQ(md->subtype, QStringLiteral("sheet"));
    // Tags skip the number 3 and keep the texts around it in order. Flags are stricter: one
    // non-text element voids the whole list, as shown further down.
    EXPECT_EQ(md->tags, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(md->flags, (QStringList{QStringLiteral("ak"), QStringLiteral("encv2")}));
    EXPECT_FALSE(md->isDecFailed);
    EXPECT_EQ(md->trust, MetadataTrust::verified);

    // The long key wins even with the wrong type: no title, so an own record gives nothing.
    EXPECT_FALSE(FileParser::parse(record({}, {{QStringLiteral("title"), 5}, {QStringLiteral("t"), QStringLiteral("x")}})));
    // Flags with a non-text element read as none; tags that are not a list read as none.
    const auto odd = FileParser::parse(record({{QStringLiteral("flags"), PlainArray{QStringLiteral("ak"), 1}}},
                                              {{QStringLiteral("title"), QStringLiteral("x")}, {QStringLiteral("tags"), QStringLiteral("a")}}));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->flags.isEmpty());
    EXPECT_TRUE(odd->tags.isEmpty());
}

TEST(FileParser, UnreadableMetadataLocksSharedRecordsAndDropsOwnOnes)
{
    // The null makes record() drop its default data_plain; each row then puts its own bad value
    // in, except the first, which leaves it missing.
    const PlainMap shared{{QStringLiteral("share_id"), 44}, {QStringLiteral("safe_id"), QStringLiteral("safe-2")},
                          {QStringLiteral("_md_trust"), QStringLiteral("verified")}, {QStringLiteral("data_plain"), PlainValue()}};
    // The rows fail at successive stages: no value, a value that is not bytes, bytes that do not
    // decode, a decoded value that is not a map, and a map that lacks a title.
    const std::vector<std::pair<const char*, PlainValue>> unreadable = {
        {"missing", PlainValue()},
        {"not bytes", QStringLiteral("title")},
        {"not msgpack", QByteArray("\xc1\xc1", 2)},
        {"an array", *Tervin::packArray(PlainArray{QStringLiteral("x")})},
        {"a map without title", packed({{QStringLiteral("tags"), PlainArray{}}})},
    };
    for (const auto& [name, dp] : unreadable) {
        PlainMap s = record(shared);
        if (!dp.isNull()) s[QStringLiteral("data_plain")] = dp;
        const auto md = FileParser::parse(s);
        ASSERT_TRUE(md) << name;
        EXPECT_EQ(md->title, lockTitle) << name;
        // Pins the prefix as raw UTF-8: four bytes for the lock sign, then a space and '#', six in
        // all.
        EXPECT_EQ(QString(md->title).toUtf8().left(6), QByteArray("\xf0\x9f\x94\x92 #"));
        EXPECT_TRUE(md->isDecFailed);
        EXPECT_EQ(md->trust, MetadataTrust::unverified) << name << ": the record's verdict is not taken";
        // share_id is the number 44 in the record and comes out as text.
        EXPECT_EQ(md->shareId, QStringLiteral("44"));
        EXPECT_EQ(md->shareOwnerSafeId, QStringLiteral("safe-2"));

        // Without share_id the same record counts as the user's own and is dropped instead of
        // locked. The safe_id left in place does not make it shared.
        PlainMap own = s;
        own.erase(QStringLiteral("share_id"));
        EXPECT_FALSE(FileParser::parse(own)) << name;
    }
    // A title that literally is the placeholder of its own id reads as locked, unchanged.
    const auto literal = FileParser::parse(record({}, {{QStringLiteral("title"), lockTitle}}));
    ASSERT_TRUE(literal);
    // The metadata decoded here, so the flag follows from the title text alone.
    EXPECT_TRUE(literal->isDecFailed);
    EXPECT_EQ(literal->title, lockTitle);
    // Metadata larger than the reader's limit is unreadable.
    const QByteArray huge(int(MsgPack::largeLimit) + 1, '\x80');
    EXPECT_FALSE(FileParser::parse(record({{QStringLiteral("data_plain"), huge}})));
}

TEST(FileParser, ShareFieldsAndRecipients)
{
    const PlainMap unshared = record({{QStringLiteral("safe_id"), QStringLiteral("safe-2")}});
    EXPECT_FALSE(FileParser::parseShareFields(unshared).shareOwnerSafeId) << "safe_id names an owner only when shared";

    const PlainMap entry{{QStringLiteral("share_id"), 7},
                         {QStringLiteral("safe_id"), QStringLiteral("safe-3")},
                         {QStringLiteral("nick"), QStringLiteral("Bo")},
                         {QStringLiteral("perm"), QStringLiteral("write")},
                         {QStringLiteral("status"), QStringLiteral("accepted")}};
    PlainMap missingStatus = entry;
    missingStatus.erase(QStringLiteral("status"));
    struct Row {
        const char* name;
        PlainValue sharedTo;
        std::optional<int> count;
    };
    // No value and an empty list are different results. An absent key, a non-list, an empty list
    // or a list without maps gives no value; a list whose only map is incomplete gives a list of
    // zero entries.
    const std::vector<Row> rows = {
        {"absent", PlainValue(), std::nullopt},
        {"empty", PlainArray{}, std::nullopt},
        {"texts", PlainArray{QStringLiteral("a")}, std::nullopt},
        {"not a list", entry, std::nullopt},
        {"one entry missing status", PlainArray{missingStatus}, 0},
        {"one good, one text", PlainArray{entry, QStringLiteral("x")}, 1},
    };
    for (const Row& r : rows) {
        PlainMap rec = record();
        if (!r.sharedTo.isNull()) rec[QStringLiteral("shared_to")] = r.sharedTo;
        const auto to = FileParser::parseSharedTo(rec);
        EXPECT_EQ(to.has_value(), r.count.has_value()) << r.name;
        // Sizes are compared only when both sides have a list, since the check above has already
        // reported a difference in presence.
        if (to && r.count) {
            EXPECT_EQ(to->size(), *r.count) << r.name;
        }
    }
    const auto to = FileParser::parseSharedTo(record({{QStringLiteral("shared_to"), PlainArray{entry}}}));
    ASSERT_TRUE(to && to->size() == 1);
    EXPECT_EQ(to->at(0), (SharedToEntry{QStringLiteral("7"), QStringLiteral("safe-3"), QStringLiteral("Bo"),
                                        QStringLiteral("write"), QStringLiteral("accepted")}));
}

TEST(FileParser, ParseWithAGivenTitle)
{
    PlainMap own = record({{QStringLiteral("data_plain"), PlainValue()}});
    own.erase(QStringLiteral("data_plain"));
    // A given title, even an empty one, takes the place of the title in the metadata. The own
    // record is kept although it has no data_plain, where parse without a title drops it.
    const auto empty = FileParser::parse(own, QString());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title, QString());
    EXPECT_FALSE(empty->isDecFailed);

    // Once the record is shared, the empty title no longer suffices and the lock placeholder takes
    // over.
    own[QStringLiteral("share_id")] = QStringLiteral("s1");
    const auto lockedShared = FileParser::parse(own, QString());
    ASSERT_TRUE(lockedShared);
    EXPECT_EQ(lockedShared->title, lockTitle);
    EXPECT_TRUE(lockedShared->isDecFailed);

    // A given title does not stop the rest of the metadata from being read: the tags come from the
    // packed map, which has no title itself.
    const auto given = FileParser::parse(record({{QStringLiteral("_md_trust"), QStringLiteral("quarantined")}},
                                                {{QStringLiteral("tags"), PlainArray{QStringLiteral("x")}}}),
                                         QStringLiteral("Listed"));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->title, QStringLiteral("Listed"));
    EXPECT_EQ(given->tags, QStringList{QStringLiteral("x")});
    EXPECT_EQ(given->trust, MetadataTrust::quarantined);
    // The given title does not make up for an id that is not a text.
    EXPECT_FALSE(FileParser::parse(record({{QStringLiteral("id"), 5}}), QStringLiteral("x")));
}

TEST(FileParser, ListItemsOnlyForActiveRecordsOfTheirType)
{
    const auto n = FileParser::noteItem(record({{QStringLiteral("ts_m"), 10}}));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->updatedAt, 10.0);
    // The record has no ts_a, so the creation time falls back to distantPast.
    EXPECT_EQ(n->createdAt, distantPast);
    EXPECT_FALSE(FileParser::noteItem(record({{QStringLiteral("status"), QStringLiteral("trash")}})));
    // The default record is active but is a note, so the password reader refuses it.
    EXPECT_FALSE(FileParser::pswdItem(record()));

    const auto p = FileParser::pswdItem(record({{QStringLiteral("type"), QStringLiteral("password")}},
                                               {{QStringLiteral("title"), QStringLiteral("Bank")},
                                                {QStringLiteral("u"), QStringLiteral("https://bank.example")}}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->url, QStringLiteral("https://bank.example"));
    // A username missing from the metadata reads as empty and does not cost the item its place in
    // the list.
    EXPECT_EQ(p->username, QString());
    EXPECT_EQ(FileParser::parseUrl(record()), QString());
}
