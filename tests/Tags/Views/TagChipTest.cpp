// Tag chips: the label and its grapheme-safe initial, the selected and plain looks, the painted
// row of compact chips with its "+N" count, and the header row that follows the tag list.

#include "ViewsTestSupport.h"

#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Tags/Views/TagLook.h"

#include <QPainter>

namespace {

using viewstest::Look;

TEST(TagChip, LabelIsTheNameOrItsFirstGraphemeUpperCased)
{
    struct Case {
        const char* name;
        QString tagName;
        QString whole, initial;
    };
    const QList<Case> cases = {
        {"plain word", "work", "work", "W"},
        {"empty name", "", "", ""},
        {"combining accent stays with its letter", QString::fromUtf8("e\u0301clair"), QString::fromUtf8("e\u0301clair"),
         QString::fromUtf8("E\u0301")},
        {"emoji with a skin-tone modifier", QString::fromUtf8("👍🏽 ok"), QString::fromUtf8("👍🏽 ok"), QString::fromUtf8("👍🏽")},
        {"flag of two regional indicators", QString::fromUtf8("🇯🇵 trip"), QString::fromUtf8("🇯🇵 trip"), QString::fromUtf8("🇯🇵")},
        {"family joined by zero-width joiners", QString::fromUtf8("👩‍👩‍👧 home"), QString::fromUtf8("👩‍👩‍👧 home"),
         QString::fromUtf8("👩‍👩‍👧")},
        {"letter outside the basic plane", QString::fromUtf8("𐐨x"), QString::fromUtf8("𐐨x"), QString::fromUtf8("𐐀")},
        {"sharp s upper-cases to two letters", QString::fromUtf8("ßtadt"), QString::fromUtf8("ßtadt"), "SS"},
        {"leading space is the first character", " lead", " lead", " "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TagChipPaint::label(c.tagName, false), c.whole) << c.name;
        EXPECT_EQ(TagChipPaint::label(c.tagName, true), c.initial) << c.name;
    }
}

TEST(TagChip, NamesItselfAndShowsTheNameAsTooltipOnlyForInitials)
{
    const Tag tag{"t1", "Travel plans", "#0091FF", 0};
    TagChip whole(tag, {false, false, false});
    TagChip initial(tag, {false, true, true});
    EXPECT_EQ(whole.accessibleName(), "Travel plans");
    EXPECT_EQ(initial.accessibleName(), "Travel plans");
    EXPECT_EQ(whole.toolTip(), "");
    EXPECT_EQ(initial.toolTip(), "Travel plans");
    EXPECT_EQ(initial.text(), "T");
    EXPECT_LT(initial.sizeHint().width(), whole.sizeHint().width());
    // Compact chips are smaller than regular ones.
    EXPECT_LT(TagChipPaint::size(tag, {false, true, false}, whole.font()).height(),
              TagChipPaint::size(tag, {false, false, false}, whole.font()).height());
    // An empty name is an empty capsule of the padding's size.
    const QSize empty = TagChipPaint::size(Tag{"e", "", "#0091FF", 0}, {false, true, true}, whole.font());
    EXPECT_EQ(empty.width(), 12);
}

TEST(TagChip, AChipAtItsOwnSizeShowsItsWholeName)
{
    // Text widths are fractional: a size rounded down would make the painter cut the name.
    for (const char* name : {"New Tag", "Travel plans", "W", "iiiiiiiiii", "WWWWW MMMMM", "Ünïcödé 長い名前"}) {
        const Tag tag{"t", QString::fromUtf8(name), "#0091FF", 0};
        for (const TagChipLook look : {TagChipLook{false, false, false}, TagChipLook{true, true, false}}) {
            TagChip chip(tag, look);
            chip.resize(chip.sizeHint());
            const QMargins pad = look.compact ? QMargins(6, 2, 6, 2) : QMargins(8, 4, 8, 4);
            const QFont f = look.compact ? TagLook::font(chip.font(), 10, QFont::Medium) : TagLook::font(chip.font(), 10);
            const int room = chip.width() - pad.left() - pad.right();
            EXPECT_EQ(QFontMetrics(f, &chip).elidedText(tag.name, Qt::ElideRight, room), tag.name) << name;
        }
    }
}

// Selected: white text on the full colour, no outline; plain: the colour on a 16 % tint. An
// unreadable colour draws black.
TEST(TagChip, SelectedAndPlainLooks)
{
    viewstest::useAppLook();
    const auto render = [](const Tag& tag, bool selected) {
        QImage image(QSize(120, 30), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        TagChipPaint::paint(p, QRectF(10, 5, 100, 20), tag, {selected, false, false}, QFont());
        return image;
    };
    const Tag red{"r", "Urgent", "#E5484D", 0};
    const QImage selected = render(red, true);
    const QImage plain = render(red, false);
    EXPECT_EQ(selected.pixelColor(20, 8).rgb(), QColor("#E5484D").rgb()) << "full colour inside the capsule";
    EXPECT_GT(viewstest::pixelsNear(selected.copy(QRect(20, 7, 80, 16)), Qt::white, 40), 0) << "white text on the fill";
    // 16 % of the colour over white.
    const QColor tint = plain.pixelColor(20, 8);
    EXPECT_NEAR(tint.red(), 255 - (255 - 0xE5) * 0.16, 3);
    EXPECT_NEAR(tint.green(), 255 - (255 - 0x48) * 0.16, 3);
    EXPECT_GT(viewstest::pixelsNear(plain, QColor("#E5484D"), 30), 0) << "text in the tag's colour";
    EXPECT_EQ(plain.pixelColor(3, 3), QColor(Qt::white)) << "outside stays white";
    EXPECT_EQ(viewstest::pixelsNear(plain.copy(QRect(20, 7, 80, 16)), Qt::white, 10), 0) << "no white text unselected";

    const QImage unreadable = render(Tag{"u", "Odd", "#zz", 0}, true);
    EXPECT_EQ(unreadable.pixelColor(20, 8).rgb(), QColor(Qt::black).rgb());
}

TEST(TagChipsRow, CountsTheTagsThatDoNotFit)
{
    const QFont font;
    QList<Tag> five;
    for (int i = 0; i < 5; ++i) five << Tag{QStringLiteral("t%1").arg(i), QStringLiteral("Tag %1").arg(i), "#6E56CF", i};
    struct Case {
        const char* name;
        int tags, maxVisible;
        QString count;
    };
    const QList<Case> cases = {
        {"none", 0, 3, ""}, {"fewer than the limit", 2, 3, ""}, {"exactly the limit", 3, 3, ""},
        {"two over", 5, 3, "+2"}, {"limit zero", 2, 0, "+2"},
    };
    for (const Case& c : cases) {
        const QList<Tag> tags = five.mid(0, c.tags);
        EXPECT_EQ(TagChipsRowPaint::countText(tags, c.maxVisible), c.count) << c.name;
        if (c.tags == 0) {
            EXPECT_EQ(TagChipsRowPaint::size(tags, c.maxVisible, false, font), QSize(0, 0));
        }
    }
    // Widths: three chips plus the count are wider than three chips alone, and the count text's
    // width is what was added.
    const QSize three = TagChipsRowPaint::size(five.mid(0, 3), 3, false, font);
    const QSize withCount = TagChipsRowPaint::size(five, 3, false, font);
    EXPECT_GT(withCount.width(), three.width() + TagChipsRowPaint::spacing);
    // Initials make a narrower row.
    EXPECT_LT(TagChipsRowPaint::size(five, 3, true, font).width(), withCount.width());
    EXPECT_EQ(TagChipsRowPaint::accessibleText(five.mid(0, 2)), "Tags: Tag 0, Tag 1");
}

// A delegate paints the row into any rectangle: chips drawn left-aligned, vertically centred.
TEST(TagChipsRow, PaintsIntoADelegateRectangle)
{
    viewstest::useAppLook();
    const QList<Tag> tags = {{"a", "Alpha", "#30A46C", 0}, {"b", "Beta", "#0091FF", 1}};
    const QSize want = TagChipsRowPaint::size(tags, 3, false, QFont());
    QImage image(QSize(want.width() + 40, want.height() + 20), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    TagChipsRowPaint::paint(p, QRect(20, 0, want.width(), want.height() + 20), tags, 3, false, viewstest::paletteOf(Look::light),
                            QFont());
    p.end();
    EXPECT_GT(viewstest::pixelsNear(image, QColor("#30A46C"), 30), 0);
    EXPECT_GT(viewstest::pixelsNear(image, QColor("#0091FF"), 30), 0);
    for (int y = 0; y < image.height(); ++y) EXPECT_EQ(image.pixelColor(5, y), QColor(Qt::white)) << "left of the rectangle";
    for (int x = 0; x < image.width(); ++x) EXPECT_EQ(image.pixelColor(x, 2), QColor(Qt::white)) << "above the centred chips";
}


// Given less room than its chips need, the row draws inside the room: the chip that does not fit
// is cut short with its name elided, and the chips after it are left out.
TEST(TagChipsRow, ARowGivenTooLittleRoomStaysInsideIt)
{
    viewstest::useAppLook();
    const QList<Tag> tags = {{"a", "Banking", "#30A46C", 0}, {"b", "Household", "#0091FF", 1}};
    for (const bool initials : {false, true}) {
        const QSize want = TagChipsRowPaint::size(tags, 3, initials, QFont());
        for (int room = 4; room < want.width(); room += 3) {
            QImage image(QSize(want.width() + 40, want.height()), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            TagChipsRowPaint::paint(p, QRect(10, 0, room, want.height()), tags, 3, initials,
                                    viewstest::paletteOf(Look::light), QFont());
            p.end();
            int inkEnd = -1;
            for (int x = 0; x < image.width(); ++x)
                for (int y = 0; y < image.height(); ++y)
                    if (image.pixelColor(x, y) != QColor(Qt::white)) inkEnd = x;
            // Inside the room, save the edge's smoothing in the pixel just past it.
            EXPECT_LE(inkEnd, 10 + room) << "room " << room << (initials ? ", initials" : "");
        }
    }
}
// The header row looks tags up in list order, follows renames and removals, and takes no room
// when none of its ids names a tag.
TEST(TagChipsRow, HeaderRowFollowsTheTagList)
{
    viewstest::useAppLook();
    TagsMgr mgr;
    mgr.setTags({{"a", "Alpha", "#30A46C", 0}, {"b", "Beta", "#0091FF", 1}, {"c", "Gamma", "#E5484D", 2}});
    TagChipsRow row(mgr, {"c", "zz", "a", "c"});
    EXPECT_EQ(row.shownTags().size(), 2);
    EXPECT_EQ(row.shownTags().first().id, "a") << "list order, not the order of the ids";
    EXPECT_EQ(row.accessibleName(), "Tags: Alpha, Gamma");
    const int before = row.sizeHint().width();
    mgr.setTags({{"a", "Alpha with a much longer name", "#30A46C", 0}, {"c", "Gamma", "#E5484D", 1}});
    EXPECT_GT(row.sizeHint().width(), before);
    EXPECT_EQ(row.accessibleName(), "Tags: Alpha with a much longer name, Gamma");
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(row, look);
        row.resize(row.sizeHint());
        viewstest::expectDraws(row, look == Look::dark ? "chips row, dark" : "chips row, light");
    }
    row.setTagIds({"zz"});
    EXPECT_EQ(row.sizeHint(), QSize(0, 0));
    EXPECT_EQ(row.accessibleName(), "");
}

}  // namespace
