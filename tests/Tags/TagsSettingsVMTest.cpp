// The tags settings model: its edits through the tag manager (tables of name commits) and the
// focus of a new row. Its reload on opening and its saving state run against the stand-in with
// the record tests (TagsSyncTest.cpp).

#include "Tags/TagsMgr.h"
#include "Tags/TagsSettingsVM.h"

#include "TagsTestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using tagstest::show;
using tagstest::t;

// The manager with pushes counted, not run (the edits stay unsaved).
struct Offline {
    Offline()
    {
        mgr.setPushStarter([this] { ++pushes; });
        mgr.setTags({t("a", "Alpha", 0), t("b", "Beta", 1, "#E5484D"), t("c", "Gamma", 2)});
    }
    TagsMgr mgr;
    int pushes = 0;
    TagsSettingsVM vm{&mgr};
};

TEST(TagsSettingsVM, AddTagFocusesTheNewRow)
{
    Offline o;
    QSignalSpy focus(&o.vm, &TagsSettingsVM::focusTagIdChanged);
    const auto first = o.vm.addTag();
    const auto second = o.vm.addTag();
    ASSERT_TRUE(first && second);
    ASSERT_EQ(o.mgr.tags().size(), 5);
    EXPECT_EQ(o.mgr.tags().at(3).name, "New Tag");
    EXPECT_EQ(o.mgr.tags().at(4).name, "New Tag");
    EXPECT_EQ(o.mgr.tags().at(4).color, "#0091FF");
    EXPECT_EQ(o.vm.focusTagId(), second) << "the focus ends in the second new tag";
    EXPECT_FALSE(o.vm.takeFocus(*first)) << "another row leaves the focus tag alone";
    EXPECT_EQ(o.vm.focusTagId(), second);
    EXPECT_TRUE(o.vm.takeFocus(*second));
    EXPECT_EQ(o.vm.focusTagId(), std::nullopt);
    EXPECT_FALSE(o.vm.takeFocus(*second)) << "only once";
    EXPECT_EQ(focus.count(), 3);
    EXPECT_EQ(o.pushes, 2);
}

TEST(TagsSettingsVM, CommittingANameRenamesOrPutsItBack)
{
    struct Case {
        const char* name;
        QString edited;
        QString shown;      // what the field shows afterwards
        QString tagName;    // the tag's name afterwards
        bool saved;
    };
    const QList<Case> cases = {
        {"spaces around are trimmed", "  Work \n", "  Work \n", "Work", true},
        {"cleared field gets the name back", "", "Beta", "Beta", false},
        {"only white space gets the name back", " \t ", "Beta", "Beta", false},
        {"unchanged sends nothing", "Beta", "Beta", "Beta", false},
        {"unchanged once trimmed sends nothing", " Beta ", "Beta", "Beta", false},
        {"a case change is a rename", "beta", "beta", "beta", true},
    };
    for (const Case& c : cases) {
        Offline o;
        EXPECT_EQ(o.vm.commitName("b", c.edited), c.shown) << c.name;
        EXPECT_EQ(o.mgr.tag("b")->name, c.tagName) << c.name;
        EXPECT_EQ(o.mgr.tag("b")->color, "#E5484D") << c.name;
        EXPECT_EQ(o.pushes, c.saved ? 1 : 0) << c.name;
        EXPECT_EQ(o.mgr.isDirty(), c.saved) << c.name;
    }
}

TEST(TagsSettingsVM, ColourDeleteAndReorderGoThroughTheManager)
{
    Offline o;
    o.vm.setColor("b", "#E5484D");
    EXPECT_EQ(o.pushes, 1) << "the colour the tag already has is still sent";
    o.vm.setColor("b", "#30A46C");
    EXPECT_EQ(o.mgr.tag("b")->color, "#30A46C");

    // The third row to the top: orders follow the new sequence, the list is saved, and the first
    // filter chord now toggles the moved tag.
    o.vm.moveTags({2}, 0);
    EXPECT_EQ(show(o.mgr.tags()), show({t("c", "Gamma", 0), t("a", "Alpha", 1), t("b", "Beta", 2, "#30A46C")}));
    EXPECT_TRUE(o.mgr.isDirty());
    EXPECT_EQ(o.pushes, 3);
    o.mgr.toggleFilter(0);
    EXPECT_EQ(o.mgr.activeFilter(), QString("c"));

    o.vm.deleteTag("a");
    EXPECT_EQ(show(o.mgr.tags()), show({t("c", "Gamma", 0), t("b", "Beta", 1, "#30A46C")}));
    EXPECT_EQ(o.pushes, 4);
}

}  // namespace
