// The tag picker: toggling ids in the editor's list (a table), the chips it shows for the tag
// list, the hint without tags, keyboard use, and drawing in both palettes.

#include "ViewsTestSupport.h"

#include "Tags/TagsMgr.h"
#include "Tags/Views/TagChip.h"
#include "Tags/Views/TagPickerView.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

using viewstest::Look;

// Covers TagPickerView first as a plain list operation, toggled(), and then as a live widget over
// a local TagsMgr. The manager's tag list decides which chips exist, while the picker's own id
// list decides which are checked. A press on a chip changes only that id list and is announced
// through selectedChanged. The expected lists depend on order, since ids are appended at the end
// and removed from the front.
TEST(TagPicker, TogglingAnId)
{
    struct Case {
        const char* name;
        QStringList ids;
        QString id;
        QStringList want;
    };
    const QList<Case> cases = {
        {"absent: appended at the end", {"a", "b"}, "c", {"a", "b", "c"}},
        {"present: removed, the rest keep their order", {"a", "b", "c"}, "b", {"a", "c"}},
        {"twice: only the first goes", {"b", "a", "b"}, "b", {"a", "b"}},
        {"empty list", {}, "a", {"a"}},
        {"exact text: another case is another id", {"A"}, "a", {"A", "a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(TagPickerView::toggled(c.ids, c.id), c.want) << c.name;
}

TEST(TagPicker, ChipsFollowTheListAndWriteTheSelection)
{
    viewstest::useAppLook();
    TagsMgr mgr;
    TagPickerView picker(mgr);
    // Set before any tag exists, with one id no tag has and one id twice; both oddities must
    // survive for the presses below to give the expected lists.
    picker.setSelected({"b", "zz", "b"});
    EXPECT_TRUE(picker.chips().isEmpty());
    EXPECT_FALSE(picker.hint()->isHidden()) << "no tags: only the hint, even with ids selected";
    EXPECT_EQ(picker.hint()->text(), "No tags yet. Create tags from the menu.");

    mgr.setTags({{"a", "Alpha", "#30A46C", 0}, {"b", "Beta", "#0091FF", 1}});
    // An ASSERT, because the at() calls that follow would be out of range on a shorter list.
    ASSERT_EQ(picker.chips().size(), 2);
    EXPECT_TRUE(picker.hint()->isHidden());
    EXPECT_FALSE(picker.chips().at(0)->isChecked());
    EXPECT_TRUE(picker.chips().at(1)->isChecked());
    EXPECT_EQ(picker.chips().at(1)->accessibleName(), "Beta");

    // Created after setSelected and setTags, so it counts only the three presses below.
    QSignalSpy written(&picker, &TagPickerView::selectedChanged);
    picker.resize(300, 80);
    picker.show();
    // "b" is there twice: one press removes the first, the chip stays selected.
    QTest::mouseClick(picker.chips().at(1), Qt::LeftButton);
    EXPECT_EQ(picker.selected(), (QStringList{"zz", "b"}));
    EXPECT_TRUE(picker.chips().at(1)->isChecked());
    QTest::mouseClick(picker.chips().at(1), Qt::LeftButton);
    EXPECT_EQ(picker.selected(), (QStringList{"zz"})) << "unknown ids are neither shown nor removed";
    EXPECT_FALSE(picker.chips().at(1)->isChecked());
    // From the keyboard.
    picker.chips().at(0)->setFocus();
    QTest::keyClick(picker.chips().at(0), Qt::Key_Space);
    // The list was {"zz"} and "a" was absent, so it goes to the end.
    EXPECT_EQ(picker.selected(), (QStringList{"zz", "a"}));
    EXPECT_TRUE(picker.chips().at(0)->isChecked());
    ASSERT_EQ(written.count(), 3);
    EXPECT_EQ(written.last().at(0).toStringList(), (QStringList{"zz", "a"}));
    EXPECT_EQ(mgr.tags().size(), 2) << "the picker never edits the list";

    // A changed list rebuilds the chips; the selection stays.
    mgr.setTags({{"a", "Alpha", "#30A46C", 0}, {"c", "Gamma", "#E5484D", 1}, {"b", "Beta", "#0091FF", 2}});
    ASSERT_EQ(picker.chips().size(), 3);
    EXPECT_TRUE(picker.chips().at(0)->isChecked());
    // "b" moved from index 1 to 2 and was deselected by the second click, so its new chip starts
    // unchecked.
    EXPECT_FALSE(picker.chips().at(2)->isChecked());
}

TEST(TagPicker, WrapsAndDrawsInBothPalettes)
{
    TagsMgr mgr;
    QList<Tag> tags;
    // Twelve tags over ten colours: t10 and t11 reuse colours 0 and 1, so colour 3 belongs to t3
    // alone and the pixel count below can only come from its chip.
    for (int i = 0; i < 12; ++i) tags << Tag{QStringLiteral("t%1").arg(i), QStringLiteral("Tag number %1").arg(i), TagsMgr::palette.at(i % 10), i};
    mgr.setTags(tags);
    TagPickerView picker(mgr);
    picker.setSelected({"t3"});
    EXPECT_TRUE(picker.hasHeightForWidth());
    EXPECT_GT(picker.heightForWidth(200), picker.heightForWidth(800)) << "narrower means more rows";
    for (Look look : {Look::light, Look::dark}) {
        viewstest::applyLook(picker, look);
        // The height is asked for at the same width, so every wrapped row fits in the grabbed
        // image.
        picker.resize(320, picker.heightForWidth(320));
        picker.show();
        const QImage image = viewstest::expectDraws(picker, "picker");
        EXPECT_GT(viewstest::pixelsNear(image, QColor(TagsMgr::palette.at(3)), 6), 20) << "the selected chip is filled";
    }
}

}  // namespace
