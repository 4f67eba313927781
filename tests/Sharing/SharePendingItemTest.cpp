// Pending share maps as the server lists them, and what the pending shares screen shows of them.

#include "Packages/Tervin/Tervin.h"
#include "Sharing/SharePendingItem.h"

#include <gtest/gtest.h>

namespace {

// Builds pending share maps from a minimal one and checks how SharePendingItem::fromMap reads
// them, then checks the title, permission label and equality of items filled in by hand. base()
// holds just the three keys without which fromMap gives no item. with() and without() take their
// map by value, so each case alters its own copy. meta() packs a map into the bytes that
// data_plain carries and displayTitle() reads.
PlainMap base()
{
    return {{"share_id", "s1"}, {"file_id", "f1"}, {"owner_safe_id", "safe-2"}};
}

PlainMap with(PlainMap m, const QString& key, PlainValue v)
{
    m[key] = std::move(v);
    return m;
}

PlainMap without(PlainMap m, const QString& key)
{
    m.erase(key);
    return m;
}

QByteArray meta(const PlainMap& m)
{
    return *Tervin::pack(m);
}

TEST(SharePendingItemTest, RequiredFieldsAndDefaults)
{
    const auto plain = SharePendingItem::fromMap(base());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->ownerNickname, QStringLiteral("..."));
    EXPECT_EQ(plain->perm, QStringLiteral("r"));
    EXPECT_EQ(plain->fileType, QStringLiteral("note"));
    EXPECT_FALSE(plain->dataPlain);
    EXPECT_EQ(plain->tsA, 0);

    // An integer id is refused, not turned into text: share_id 7 gives no item, just as a missing
    // share_id does.
    for (const char* key : {"share_id", "file_id", "owner_safe_id"}) {
        EXPECT_FALSE(SharePendingItem::fromMap(without(base(), key))) << key;
        EXPECT_FALSE(SharePendingItem::fromMap(with(base(), key, 7))) << key << " as an integer";
    }

    // Values of another type read as absent.
    PlainMap odd = base();
    odd["owner_nickname"] = 3;
    odd["perm"] = true;
    // The bytes spell a known type, yet only text counts, so the item falls back to "note".
    odd["file_type"] = QByteArray("password");
    odd["data_plain"] = "not bytes";
    // A fractional number is not cut down to 1; it reads as absent and leaves 0.
    odd["ts_a"] = 1.5;
    const auto lenient = SharePendingItem::fromMap(odd);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->ownerNickname, QStringLiteral("..."));
    EXPECT_EQ(lenient->perm, QStringLiteral("r"));
    EXPECT_EQ(lenient->fileType, QStringLiteral("note"));
    EXPECT_FALSE(lenient->dataPlain);
    EXPECT_EQ(lenient->tsA, 0);

    PlainMap full = base();
    full["owner_nickname"] = "Olive";
    full["perm"] = "rw";
    full["file_type"] = "sheet";
    full["data_plain"] = meta({{"title", "Budget"}});
    full["ts_a"] = quint64(1'700'000'000);
    const auto item = SharePendingItem::fromMap(full);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->ownerNickname, QStringLiteral("Olive"));
    EXPECT_EQ(item->perm, QStringLiteral("rw"));
    EXPECT_EQ(item->fileType, QStringLiteral("sheet"));
    EXPECT_EQ(item->tsA, 1'700'000'000);
}

TEST(SharePendingItemTest, DisplayTextsAndEquality)
{
    struct Case {
        std::optional<QByteArray> dataPlain;
        const char* fileType;
        QString title;
    };
    // The title comes from "title", or from "t" if there is no "title" key. An empty "title" does
    // not fall through to "t": with "Alias" under "t" the result is still "Note". Missing or
    // undecodable bytes and a title that is not text fall back to the type, where "password" gives
    // "Password" and "sheet" gives "Note".
    const QList<Case> cases = {
        {meta({{"title", "Groceries"}}), "note", "Groceries"},
        {meta({{"t", "Short key"}}), "password", "Short key"},
        {meta({{"title", ""}}), "password", "Password"},
        {meta({{"title", ""}, {"t", "Alias"}}), "note", "Note"},
        {std::nullopt, "sheet", "Note"},
        {QByteArray("\xc1 not msgpack"), "password", "Password"},
        {meta({{"title", 12}}), "note", "Note"},
    };
    for (const Case& c : cases) {
        SharePendingItem item;
        item.dataPlain = c.dataPlain;
        item.fileType = c.fileType;
        EXPECT_EQ(item.displayTitle(), c.title) << c.title.toStdString();
    }

    SharePendingItem a;
    a.shareId = "s1";
    a.perm = "rw";
    EXPECT_EQ(a.permLabel(), QStringLiteral("Read & Write"));
    // Only the exact lower-case "rw" earns the wider label; "RW" and unknown codes get the
    // narrower one.
    for (const char* perm : {"r", "", "RW", "admin"}) {
        SharePendingItem b = a;
        b.perm = perm;
        EXPECT_EQ(b.permLabel(), QStringLiteral("Read Only")) << perm;
    }

    SharePendingItem b = a;
    b.fileId = "other";
    b.ownerNickname = "someone else";
    EXPECT_EQ(a, b) << "identified by share id and permission only";
    b.perm = "r";
    EXPECT_NE(a, b);
}

}  // namespace
