// The sheet tab strip keeps its background through rebuilds (a rename, a tab switch): one opaque
// tint of its surroundings, darker in the light appearance and lighter in the dark one.

#include "Sheets/Screens/SheetTabBarView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Two tabs, so that the test has a second one to switch to. The second is a copy of the default
// tab with its own id and name, which keeps the two apart.
QList<SheetTab> stripTabs()
{
    SheetData s = SheetData::makeDefault(2, 2);
    SheetTab second = s.tabs[0];
    second.id = QStringLiteral("T2");
    second.name = QStringLiteral("Later");
    s.tabs.append(second);
    return s.tabs;
}

TEST(SheetTabStripLook, TheBackgroundStaysOneTintOfItsSurroundingsThroughRenames)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget host;
        QPalette pal = host.palette();
        const QColor window = dark ? QColor(0x2b2b2b) : QColor(0xececec);
        pal.setColor(QPalette::Window, window);
        host.setPalette(pal);
        QString renamed;
        SheetTabBarVM::Actions a;
        a.setActiveIdx = [](int) {};
        a.setShowArchive = [](bool) {};
        a.onAdd = [] {};
        // The new name is only recorded here and not put back into the tabs, so the later setTabs
        // calls bring the old name again.
        a.onRename = [&](int, const QString& name) { renamed = name; };
        a.onDelete = [](int) {};
        auto* strip = new SheetTabBarView(true, a, &host);
        strip->setTabs(stripTabs(), 0, false);
        host.resize(500, 36);
        strip->resize(500, 36);
        host.show();
        // Taken after the first build and the show; this colour is what every later step is
        // compared with.
        const QColor first = strip->palette().color(QPalette::Window);
        EXPECT_EQ(first.alpha(), 255) << "opaque";
        if (dark) {
            EXPECT_GT(first.lightness(), window.lightness());
        } else {
            EXPECT_LT(first.lightness(), window.lightness());
        }
        // Rename the first tab through its menu, then switch tabs: each step rebuilds the strip.
        QMenu* menu = strip->contextMenuFor(0);
        ASSERT_NE(menu, nullptr);
        QAction* rename = menu->findChild<QAction*>(QStringLiteral("renameTabAction"));
        ASSERT_NE(rename, nullptr);
        rename->trigger();
        // The rename action is a child of the menu and goes with it, so it has to be triggered
        // before the menu is deleted.
        delete menu;
        ASSERT_NE(strip->renameField(), nullptr);
        // The strip now holds an open name field, and its background must be the same as without
        // one.
        EXPECT_EQ(strip->palette().color(QPalette::Window), first);
        // With the old name selected, the typed text replaces it; otherwise the recorded name
        // could hold parts of both.
        strip->renameField()->selectAll();
        QTest::keyClicks(strip->renameField(), QStringLiteral("Now"));
        QTest::keyClick(strip->renameField(), Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(renamed, QStringLiteral("Now"));
        EXPECT_EQ(strip->palette().color(QPalette::Window), first) << "after the rename";
        // Selecting tab 1 and then tab 0 ends on the first selection again, after two more changes
        // of content.
        strip->setTabs(stripTabs(), 1, false);
        strip->setTabs(stripTabs(), 0, false);
        EXPECT_EQ(strip->palette().color(QPalette::Window), first) << "after more rebuilds";
    }
}

}  // namespace
