// Reading one recipient of a "share_recipients" list, and the permission labels.

#include "Sharing/ShareRecipient.h"
#include "Sharing/SharePendingItem.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// Runs ShareRecipient::fromMap over variants of one complete list element, then checks the texts
// shown for permission codes. A variant changes at most one key of the full map, so a failing case
// points straight at that key. Labels are checked through both sharePermLabel() and
// SharePendingItem::permLabel(), which keeps the two in step.
TEST(ShareRecipient, ReadsOneListElement)
{
    // The unknown "extra" key stays in the cases and must not make an element unreadable.
    const PlainMap full{{"share_id", "s1"}, {"recipient_safe_id", "S-9"}, {"nick", "Bo"}, {"perm", "rw"}, {"status", "active"},
                        {"extra", 1}};
    struct Case {
        const char* name;
        PlainMap map;
        std::optional<ShareRecipient> want;
    };
    const auto without = [&](const char* key) {
        PlainMap m = full;
        m.erase(QString::fromLatin1(key));
        return m;
    };
    const auto with = [&](const char* key, PlainValue v) {
        PlainMap m = full;
        m[QString::fromLatin1(key)] = std::move(v);
        return m;
    };
    // Integer ids become decimal text, so -7 reads as "-7". A share id that is missing or sent as
    // bytes rejects the element, while an unusable safe id only reads empty.
    const QList<Case> cases = {
        {"all keys", full, ShareRecipient{"s1", "S-9", "Bo", "rw", "active"}},
        {"integer share id", with("share_id", qint64(42)), ShareRecipient{"42", "S-9", "Bo", "rw", "active"}},
        {"integer safe id", with("recipient_safe_id", qint64(-7)), ShareRecipient{"s1", "-7", "Bo", "rw", "active"}},
        {"no safe id reads empty", without("recipient_safe_id"), ShareRecipient{"s1", "", "Bo", "rw", "active"}},
        {"safe id of another type reads empty", with("recipient_safe_id", true), ShareRecipient{"s1", "", "Bo", "rw", "active"}},
        {"unknown perm kept as sent", with("perm", "admin"), ShareRecipient{"s1", "S-9", "Bo", "admin", "active"}},
        {"no share id", without("share_id"), std::nullopt},
        {"share id as bytes", with("share_id", QByteArray("s1")), std::nullopt},
        {"no nick", without("nick"), std::nullopt},
        {"no perm", without("perm"), std::nullopt},
        {"no status", without("status"), std::nullopt},
        {"status not text", with("status", qint64(1)), std::nullopt},
    };
    // An empty optional equals only another empty one, so this comparison covers both rejected and
    // accepted elements.
    for (const Case& c : cases) EXPECT_EQ(ShareRecipient::fromMap(c.map), c.want) << c.name;
    EXPECT_TRUE((ShareRecipient{"s", "", "n", "r", "pending"}.isPending()));
    // The status match is case-sensitive.
    EXPECT_FALSE((ShareRecipient{"s", "", "n", "r", "Pending"}.isPending()));
}

TEST(ShareRecipient, PermissionLabels)
{
    for (const char* code : {"r", "", "w", "RW", "admin"}) EXPECT_EQ(sharePermLabel(code), "Read Only") << code;
    EXPECT_EQ(sharePermLabel("rw"), "Read & Write");
    SharePendingItem item;
    item.perm = "rw";
    EXPECT_EQ(item.permLabel(), "Read & Write");
    item.perm = "x";
    EXPECT_EQ(item.permLabel(), "Read Only");
}

}  // namespace
