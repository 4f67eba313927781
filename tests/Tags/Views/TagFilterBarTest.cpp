// The tag filter bar: what it shows for the manager's tags and filter, what its menu and clear
// button write, that the window chords appear in the menu as text only, and that it draws in
// both palettes.

#include "ViewsTestSupport.h"

#include "Platform/KeyMap.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagFilterBarV.h"

#include <QAction>
#include <QMenu>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <optional>

namespace {

using viewstest::Look;

QList<Tag> tagList(int n)
{
    QList<Tag> out;
    for (int i = 0; i < n; ++i) out << Tag{QStringLiteral("t%1").arg(i), QStringLiteral("Tag %1").arg(i), "#0091FF", i};
    return out;
}

// The tag items of the menu (after "Tags" and the divider).
QList<QAction*> tagItems(QMenu* menu)
{
    QList<QAction*> out;
    for (QAction* a : menu->actions())
        if (a->data().isValid()) out << a;
    return out;
}

QAction* allItem(QMenu* menu)
{
    return menu->actions().value(0);
}

struct Bar {
    Bar() { mgr.setPushStarter([] {}); }
    TagsMgr mgr;
    std::optional<TagFilterBarV> bar;
    TagFilterBarV& make()
    {
        bar.emplace(mgr);
        return *bar;
    }
};

TEST(TagFilterBar, ShowsTheFilterStateOfTheManager)
{
    struct Case {
        const char* name;
        int tags;
        std::optional<QString> filter;
        bool visible, clearVisible;
        QString label;
        int checkedItem;  // -1: "Tags", -2: none, else the tag item
    };
    const QList<Case> cases = {
        {"no tags, stale filter: nothing at all", 0, QString("t1"), false, false, "Tags", -1 - 1},
        {"no filter", 3, std::nullopt, true, false, "Tags", -1},
        {"filter on the second tag", 3, QString("t1"), true, true, "Tag 1", 1},
        {"filter naming no tag", 3, QString("gone"), true, true, "Tags", -2},
    };
    for (const Case& c : cases) {
        Bar b;
        b.mgr.setTags(tagList(c.tags));
        b.mgr.setActiveFilter(c.filter);
        TagFilterBarV& bar = b.make();
        bar.show();
        EXPECT_EQ(bar.menuButton()->isVisible(), c.visible) << c.name;
        if (!c.visible) {
            EXPECT_EQ(bar.sizeHint().width(), 0) << c.name;
        }
        EXPECT_EQ(bar.clearButton()->isVisible(), c.clearVisible) << c.name;
        EXPECT_EQ(bar.labelText(), c.label) << c.name;
        if (!c.visible) continue;
        QMenu* menu = bar.menu();
        EXPECT_EQ(allItem(menu)->text(), "Tags");
        EXPECT_EQ(allItem(menu)->isChecked(), c.checkedItem == -1) << c.name;
        const QList<QAction*> items = tagItems(menu);
        ASSERT_EQ(items.size(), c.tags);
        for (int i = 0; i < items.size(); ++i) EXPECT_EQ(items.at(i)->isChecked(), i == c.checkedItem) << c.name << " item " << i;
    }
}

TEST(TagFilterBar, MenuAndClearButtonWriteTheFilter)
{
    Bar b;
    b.mgr.setTags(tagList(3));
    TagFilterBarV& bar = b.make();
    bar.show();
    QSignalSpy changes(&b.mgr, &TagsMgr::activeFilterChanged);
    const auto choose = [&](int item) {
        QMenu* menu = bar.menu();
        (item < 0 ? allItem(menu) : tagItems(menu).at(item))->trigger();
    };
    choose(2);
    EXPECT_EQ(b.mgr.activeFilter(), QString("t2"));
    choose(0);
    EXPECT_EQ(b.mgr.activeFilter(), QString("t0")) << "another tag replaces the filter in one step";
    EXPECT_EQ(changes.count(), 2);
    choose(0);
    EXPECT_EQ(b.mgr.activeFilter(), std::nullopt) << "the filtering tag again clears it";
    choose(1);
    choose(-1);
    EXPECT_EQ(b.mgr.activeFilter(), std::nullopt) << "\"Tags\" clears";

    b.mgr.setActiveFilter(QString("t1"));
    ASSERT_TRUE(bar.clearButton()->isVisible());
    EXPECT_EQ(bar.clearButton()->accessibleName(), "Clear Filter");
    QTest::mouseClick(bar.clearButton(), Qt::LeftButton);
    EXPECT_EQ(b.mgr.activeFilter(), std::nullopt);
    EXPECT_FALSE(bar.clearButton()->isVisible());
    // From the keyboard: focus and Space.
    b.mgr.setActiveFilter(QString("t1"));
    bar.clearButton()->setFocus();
    QTest::keyClick(bar.clearButton(), Qt::Key_Space);
    EXPECT_EQ(b.mgr.activeFilter(), std::nullopt);
    // No tag list edit and no save from the bar.
    EXPECT_FALSE(b.mgr.isDirty());
}

// The first nine tag items show the window's chords as text; none is bound, and the bar owns no
// shortcut, so the window's key router stays the one owner of those chords.
TEST(TagFilterBar, ChordsAreMenuTextOnly)
{
    Bar b;
    QList<Tag> tags = tagList(11);
    tags[4].name = "Fish & Chips";
    b.mgr.setTags(tags);
    TagFilterBarV& bar = b.make();
    const QList<QAction*> items = tagItems(bar.menu());
    ASSERT_EQ(items.size(), 11);
    for (int i = 0; i < items.size(); ++i) {
        const QString text = items.at(i)->text();
        if (i < 9) {
            const QString hint = KeyMap::hint("window.tagFilter" + std::to_string(i + 1));
            EXPECT_FALSE(hint.isEmpty());
            EXPECT_TRUE(text.endsWith(QLatin1Char('\t') + hint)) << text.toStdString();
        } else {
            EXPECT_FALSE(text.contains(QLatin1Char('\t'))) << "item " << i << " has no chord";
        }
        EXPECT_TRUE(items.at(i)->shortcut().isEmpty()) << "item " << i << " binds a shortcut";
    }
    EXPECT_TRUE(items.at(4)->text().startsWith("Fish && Chips\t")) << "an ampersand is shown, not taken as a mnemonic";
    EXPECT_TRUE(bar.findChildren<QShortcut*>().isEmpty());
    EXPECT_EQ(bar.menuButton()->toolTip(), "Filter by Tag (" + KeyMap::hint("window.tagFilter1") + "..9)");
    EXPECT_EQ(bar.menuButton()->accessibleName(), "Filter by Tag");
}

// A long tag name is cut in the label (at most 90 wide) and shown whole in the menu.
TEST(TagFilterBar, LongNamesAreCutInTheLabelOnly)
{
    Bar b;
    const QString name = QString("A very long tag name ").repeated(5);
    b.mgr.setTags({Tag{"long", name, "#6E56CF", 0}});
    TagFilterBarV& bar = b.make();
    const int bare = bar.menuButton()->sizeHint().width();
    b.mgr.setActiveFilter(QString("long"));
    EXPECT_LE(bar.menuButton()->sizeHint().width(), 4 + 8 + 4 + TagFilterBarV::labelMaxWidth + 4);
    EXPECT_NE(bar.menuButton()->sizeHint().width(), bare);
    EXPECT_TRUE(tagItems(bar.menu()).first()->text().startsWith(name));
}

TEST(TagFilterBar, DrawsInBothPalettes)
{
    Bar b;
    b.mgr.setTags(tagList(2));
    TagFilterBarV& bar = b.make();
    for (bool filtered : {false, true}) {
        b.mgr.setActiveFilter(filtered ? std::optional<QString>("t1") : std::nullopt);
        for (Look look : {Look::light, Look::dark}) {
            viewstest::applyLook(bar, look);
            bar.adjustSize();
            bar.show();
            const QImage image = viewstest::expectDraws(bar, filtered ? "filtered bar" : "bar");
            if (filtered) {
                EXPECT_GT(viewstest::pixelsNear(image, QColor("#0091FF"), 40), 0) << "the tag's colour dot";
            }
        }
    }
}

}  // namespace
