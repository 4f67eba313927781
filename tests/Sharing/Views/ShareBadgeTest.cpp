// Share badges: which badge an item's share fields give at each place, what the badge and the
// "Shared by" row show, and that recipient badges mark pending shares; each drawn in both palettes.

#include "ViewsTestSupport.h"

#include "Sharing/Views/RecipientBadge.h"
#include "Sharing/Views/ShareBadge.h"
#include "Tabs/TabLook.h"

#include <QTest>

namespace {

using viewstest::Look;

// Checks the badges in two steps: first the plain values worked out from an item's share fields,
// then the widgets painted from such values. incoming() and outgoing() build the fields for the
// two directions of a share, and shareBadgeSpec() turns them into a spec or into nothing,
// depending on the place. Sizes are compared between specs that differ in one detail, so a wider
// badge proves that the detail got room. The drawing tests count pixels near a colour in each
// palette.
ShareFields incoming(std::optional<QString> perm, std::optional<QString> safeId = QString("S-1"))
{
    ShareFields f;
    f.shareId = "sh1";
    f.shareOwnerNick = "Ada";
    f.sharePerm = std::move(perm);
    f.shareOwnerSafeId = std::move(safeId);
    return f;
}

// The first recipient gets "r" and the later ones "rw". With 0 the list is present but empty,
// which is not the same as fields without a list.
ShareFields outgoing(int recipients)
{
    ShareFields f;
    f.sharedTo = QList<SharedToEntry>{};
    for (int i = 0; i < recipients; ++i)
        f.sharedTo->append(SharedToEntry{QStringLiteral("s%1").arg(i), QStringLiteral("S-%1").arg(i), QStringLiteral("Bo%1").arg(i),
                                         i ? "rw" : "r", "active"});
    return f;
}

TEST(ShareBadge, ChosenFromTheItemsShareFields)
{
    // The share id is set but there is no nick, and a badge needs a name to show.
    ShareFields ownerless = incoming("r");
    ownerless.shareOwnerNick.reset();
    // An item that came from someone else and also has recipients: the incoming side must decide
    // the badge.
    ShareFields both = incoming("rw");
    both.sharedTo = outgoing(2).sharedTo;
    struct Case {
        const char* name;
        ShareFields fields;
        ShareBadgePlace place;
        std::optional<ShareBadgeSpec> want;
    };
    // A single recipient is shown by name, Safe ID and permission. From several, only the number
    // is left, so three give "3 people" with an empty permission and no Safe ID. The detail header
    // takes incoming shares and gives nothing for recipients.
    const QList<Case> cases = {
        {"incoming read only", incoming("r"), ShareBadgePlace::listRow, ShareBadgeSpec{"Ada", "r", QString("S-1"), false, 4}},
        {"incoming without a permission reads r", incoming(std::nullopt, std::nullopt), ShareBadgePlace::detailHeader,
         ShareBadgeSpec{"Ada", "r", std::nullopt, false, 4}},
        {"incoming wins over recipients", both, ShareBadgePlace::listRow, ShareBadgeSpec{"Ada", "rw", QString("S-1"), false, 4}},
        {"share id without an owner nick", ownerless, ShareBadgePlace::listRow, std::nullopt},
        {"one recipient", outgoing(1), ShareBadgePlace::listRow, ShareBadgeSpec{"Bo0", "r", QString("S-0"), true, 4}},
        {"three recipients", outgoing(3), ShareBadgePlace::listRow, ShareBadgeSpec{"3 people", "", std::nullopt, true, 4}},
        {"empty recipient list", outgoing(0), ShareBadgePlace::listRow, std::nullopt},
        {"no share fields", ShareFields{}, ShareBadgePlace::listRow, std::nullopt},
        {"recipients in a detail header", outgoing(1), ShareBadgePlace::detailHeader, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(shareBadgeSpec(c.fields, c.place), c.want) << c.name;

    // A missing permission reads as "r" here too, as it does for the badge.
    EXPECT_EQ(shareInfoSpec(incoming(std::nullopt)), (ShareInfoSpec{"Ada", "r", QString("S-1")}));
    EXPECT_EQ(shareInfoSpec(outgoing(1)), std::nullopt);
}

TEST(ShareBadge, LockOnlyOnReadOnlyIncomingShares)
{
    struct Case {
        ShareBadgeSpec spec;
        bool lock;
    };
    // The lock needs both an incoming share and exactly "r"; an unknown permission such as "x"
    // does not get one.
    const QList<Case> cases = {
        {{"Ada", "r", std::nullopt, false, 4}, true},
        {{"Ada", "rw", std::nullopt, false, 4}, false},
        {{"Ada", "x", std::nullopt, false, 4}, false},
        {{"Bo", "r", std::nullopt, true, 4}, false},
        {{"2 people", "", std::nullopt, true, 4}, false},
    };
    const QFont font;
    for (const Case& c : cases) {
        EXPECT_EQ(c.spec.showsLock(), c.lock) << c.spec.perm.toStdString() << c.spec.isOutgoing;
        ShareBadgeSpec other = c.spec;
        // For a locked badge the copy differs in the permission alone, so the extra width is the
        // lock's. The other rows are not measured.
        other.perm = c.lock ? "rw" : other.perm;
        if (c.lock) {
            EXPECT_GT(ShareBadgePaint::size(c.spec, font).width(), ShareBadgePaint::size(other, font).width()) << "room for the lock";
        }
    }
    // The Safe ID comes before the nick and takes room of its own.
    ShareBadgeSpec withId{"Ada", "rw", QString("S-123"), false, 4};
    ShareBadgeSpec without{"Ada", "rw", std::nullopt, false, 4};
    // Nick, permission and direction are the same in both, which leaves the Safe ID as the reason
    // for the difference.
    EXPECT_GT(ShareBadgePaint::size(withId, font).width(), ShareBadgePaint::size(without, font).width());
    EXPECT_EQ(ShareBadgePaint::accessibleText(withId), "Shared by Ada (S-123), Read & Write");
    // An empty permission is left out of the text, with no comma trailing behind.
    EXPECT_EQ(ShareBadgePaint::accessibleText({"3 people", "", std::nullopt, true, 4}), "Shared with 3 people");
}

TEST(ShareBadge, BadgesAndInfoRowDrawInBothPalettes)
{
    for (Look look : {Look::light, Look::dark}) {
        // Both badges are made anew for each look, so nothing painted in the light palette is
        // carried into the dark one.
        ShareBadgeView in(ShareBadgeSpec{"Ada", "r", QString("S-1"), false, 4});
        ShareBadgeView out(ShareBadgeSpec{"Bo", "rw", QString("S-2"), true, 4});
        viewstest::applyLook(in, look);
        viewstest::applyLook(out, look);
        const QImage inImage = viewstest::expectDraws(in, "incoming badge");
        const QImage outImage = viewstest::expectDraws(out, "outgoing badge");
        // The symbols have soft edges that blend into the background, so a wide tolerance of 40 is
        // used and one matching pixel is enough.
        EXPECT_GT(viewstest::pixelsNear(inImage, TabLook::orange(), 40), 0) << "orange people symbol";
        EXPECT_GT(viewstest::pixelsNear(outImage, TabLook::itemColor(ItemColor::blue), 40), 0) << "blue arrow";

        // Besides the two known permissions, the empty and an unknown one are drawn, to pin down
        // what the row falls back to.
        for (const char* perm : {"rw", "r", "", "x"}) {
            ShareInfoRow row(ShareInfoSpec{"Ada", perm, QString("S-1")});
            viewstest::applyLook(row, look);
            row.resize(360, row.sizeHint().height());
            const QImage image = viewstest::expectDraws(row, "info row");
            const bool rw = QString(perm) == "rw";
            // Checked in both directions: more than 20 blue pixels for "rw", and no more than 20
            // for the rest. The tight tolerance of 8 keeps blended shades from counting.
            EXPECT_EQ(viewstest::pixelsNear(image, TabLook::itemColor(ItemColor::blue), 8) > 20, rw) << perm;
            EXPECT_EQ(viewstest::pixelsNear(image, TabLook::orange(), 8) > 20, !rw) << perm;
            // Whatever is not "rw" reads as Read Only here, "x" and the empty text included. The
            // badge's lock is stricter and wants exactly "r".
            EXPECT_TRUE(row.accessibleName().endsWith(rw ? "Read & Write" : "Read Only")) << perm;
        }
    }
    // Without a Safe ID the row has only the nick line: it is lower.
    ShareInfoRow bare(ShareInfoSpec{"Ada", "r", std::nullopt});
    ShareInfoRow full(ShareInfoSpec{"Ada", "r", QString("S-1")});
    // Compared by size hint, so neither row has to be shown or laid out.
    EXPECT_LT(bare.sizeHint().height(), full.sizeHint().height());
    EXPECT_FALSE(bare.accessibleName().contains('#'));
}

TEST(RecipientBadge, ShowsSafeIdNickAndPending)
{
    const QFont font;
    // The copies below each change one field of this recipient, so a difference in width belongs
    // to that field.
    const ShareRecipient plain{"s1", "S-9", "Bo", "r", "active"};
    ShareRecipient pending = plain;
    pending.status = "pending";
    ShareRecipient noId = plain;
    noId.safeId.clear();
    // The pending mark takes room of its own beside the same nick and Safe ID.
    EXPECT_GT(RecipientBadgePaint::size(pending, font).width(), RecipientBadgePaint::size(plain, font).width());
    EXPECT_LT(RecipientBadgePaint::size(noId, font).width(), RecipientBadgePaint::size(plain, font).width());
    EXPECT_EQ(RecipientBadgePaint::accessibleText(pending), "Bo (S-9), Read Only, Pending");
    // With an empty Safe ID the brackets go as well, and an active share adds no word for its
    // state.
    EXPECT_EQ(RecipientBadgePaint::accessibleText(noId), "Bo, Read Only");

    for (Look look : {Look::light, Look::dark}) {
        RecipientBadge badge(pending);
        viewstest::applyLook(badge, look);
        const QImage image = viewstest::expectDraws(badge, "recipient badge");
        EXPECT_GT(viewstest::pixelsNear(image, TabLook::orange(), 40), 0) << "the pending clock";
        EXPECT_GT(viewstest::pixelsNear(image, TabLook::itemColor(ItemColor::blue), 40), 0) << "the person symbol";
        // A button from the keyboard too.
        int clicks = 0;
        // Counts inside the loop, so each look starts again from 0.
        QObject::connect(&badge, &QAbstractButton::clicked, [&] { ++clicks; });
        badge.setFocus();
        QTest::keyClick(&badge, Qt::Key_Space);
        QTest::mouseClick(&badge, Qt::LeftButton);
        // One click from the Space key and one from the mouse; each must count once.
        EXPECT_EQ(clicks, 2);
    }
}

}  // namespace
