// The passwords screen's view state over the real view model: the keyboard selection in the flat
// list, where a password opens, groups and their shortcuts, the highlighted rows and the empty
// list's texts.

#include "PswdScreensFixture.h"

namespace pswdscreenstest {
namespace {

class PswdsScreenVMTest : public PswdScreensFixture {
protected:
    void SetUp() override
    {
        PswdScreensFixture::SetUp();
        if (HasFatalFailure()) return;
        panes = std::make_unique<DetailPanes>(&vm->lists());
        screen = std::make_unique<PswdsScreenVM>(*vm, *panes, api.get(), tags.get());
    }
    void TearDown() override
    {
        screen.reset();
        panes.reset();
        PswdScreensFixture::TearDown();
    }
    void search(const QString& text)
    {
        screen->setSearchText(text);
        ASSERT_TRUE(driveUntil([&] { return vm->searchQuery() == text; }, 200));
    }
    std::unique_ptr<DetailPanes> panes;
    std::unique_ptr<PswdsScreenVM> screen;
};

TEST_F(PswdsScreenVMTest, KeyboardSelectionWalksTheFlatListAndFollowsItsChanges)
{
    const QList<PswdItem> flat = vm->filteredPswds();
    ASSERT_EQ(flat.size(), 4);
    // Down on a fresh screen moves from position 0 to the second item; Up stops at the first.
    screen->selectNext();
    EXPECT_EQ(screen->selectedPswdIndex(), 1);
    EXPECT_EQ(screen->selectedPswd()->id, flat[1].id);
    screen->selectPrevious();
    screen->selectPrevious();
    EXPECT_EQ(screen->selectedPswdIndex(), 0);
    EXPECT_EQ(screen->selectedPswd()->id, flat[0].id);
    for (int i = 0; i < 6; ++i) screen->selectNext();
    EXPECT_EQ(screen->selectedPswdIndex(), 3);

    // A shorter list clamps the position and selects the item there, so Return opens it.
    search(QStringLiteral("bank"));
    ASSERT_EQ(idsOf(vm->filteredPswds()), QStringList{"b1"});
    EXPECT_EQ(screen->selectedPswdIndex(), 0);
    EXPECT_EQ(screen->selectedPswd()->id, QStringLiteral("b1"));
    screen->openSelection();
    EXPECT_EQ(leftTabs(), QStringList{"password_b1"});
    EXPECT_EQ(leftSelected(), QStringLiteral("password_b1"));

    // An empty list keeps the position at 0 and the last selection.
    search(QStringLiteral("nothing-matches"));
    EXPECT_EQ(screen->selectedPswdIndex(), 0);
    EXPECT_EQ(screen->listState(), PswdsScreenVM::ListState::empty);
}

TEST_F(PswdsScreenVMTest, OpeningChoosesThePaneAndKeepsTheLeftSelection)
{
    screen->openPswd("b1", false);
    EXPECT_EQ(leftTabs(), QStringList{"password_b1"});
    EXPECT_EQ(panes->focusedPane(), PaneId::left);

    // Option: the split comes into being with the item; the left pane keeps showing its tab.
    screen->openPswd("c1", true);
    EXPECT_EQ(leftTabs(), QStringList{"password_b1"});
    EXPECT_EQ(rightTabs(), QStringList{"password_c1"});
    EXPECT_EQ(leftSelected(), QStringLiteral("password_b1"));
    EXPECT_EQ(rightSelected(), QStringLiteral("password_c1"));
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
    EXPECT_EQ(screen->selectedTabFileId(), QStringLiteral("c1"));

    // While the right pane has focus a new item opens there too.
    screen->openPswd("a2", false);
    EXPECT_EQ(rightTabs(), (QStringList{"password_c1", "password_a2"}));

    // An open tab is selected where it is, whatever was asked and whichever pane had focus.
    struct Case {
        const char* id;
        bool inSplit;
        PaneId focusBefore;
        PaneId expectedPane;
    };
    for (const Case& c : {Case{"b1", true, PaneId::right, PaneId::left}, Case{"c1", false, PaneId::left, PaneId::right},
                          Case{"c1", true, PaneId::left, PaneId::right}}) {
        panes->setFocusedPane(c.focusBefore);
        screen->openPswd(c.id, c.inSplit);
        EXPECT_EQ(panes->focusedPane(), c.expectedPane) << c.id;
        EXPECT_EQ(vm->lists().selectedTabId(c.expectedPane), QStringLiteral("password_") + c.id);
    }
    EXPECT_EQ(leftTabs().size() + rightTabs().size(), 3);

    // An unknown item opens nothing, in either pane, and leaves the focus alone.
    panes->setFocusedPane(PaneId::right);
    screen->openPswd("missing", true);
    EXPECT_EQ(leftTabs().size() + rightTabs().size(), 3);
    EXPECT_EQ(panes->focusedPane(), PaneId::right);
}

TEST_F(PswdsScreenVMTest, GroupsOpenTheirTabAndSingletonsTheirPassword)
{
    const int example = groupIndex("example.com");
    const int bank = groupIndex("example.org");
    ASSERT_GE(example, 0);
    ASSERT_GE(bank, 0);
    ASSERT_EQ(vm->groupedPswds().size(), 3);

    // Nine numbered rows while no tab is open.
    EXPECT_TRUE(screen->showShortcuts());
    for (int pos = 0; pos < 11; ++pos) EXPECT_EQ(screen->shortcutNumber(pos), pos < 9 ? pos + 1 : 0) << pos;

    screen->openGroupAt(99);
    EXPECT_TRUE(leftTabs().isEmpty());
    screen->openGroupAt(example);
    EXPECT_EQ(leftTabs(), QStringList{"pswdgroup_example.com"});
    EXPECT_EQ(screen->selectedGroupDomain(), QStringLiteral("example.com"));
    EXPECT_FALSE(screen->showShortcuts());
    EXPECT_EQ(screen->shortcutNumber(0), 0);
    screen->openGroupAt(bank);
    EXPECT_EQ(leftTabs(), (QStringList{"pswdgroup_example.com", "password_b1"}));
    EXPECT_EQ(screen->selectedPswd()->id, QStringLiteral("b1"));

    // Return in the search field: the first group, a group tab for several.
    search(QStringLiteral("mail"));
    screen->openFirstResult();
    EXPECT_EQ(leftSelected(), QStringLiteral("pswdgroup_example.com"));
    search(QStringLiteral("wifi"));
    screen->openFirstResult();
    EXPECT_EQ(leftSelected(), QStringLiteral("password_c1"));
    search(QStringLiteral("zzz"));
    const QStringList before = leftTabs();
    screen->openFirstResult();
    EXPECT_EQ(leftTabs(), before);
}

TEST_F(PswdsScreenVMTest, RowsStandForTheTabTheUserLooksAt)
{
    const QList<PswdGroup> groups = vm->groupedPswds();
    const PswdGroup& example = groups[groupIndex("example.com")];
    const PswdGroup& bank = groups[groupIndex("example.org")];

    screen->openPswd("a1", false);  // a password of a group of two has no row of its own
    EXPECT_TRUE(screen->isGroupSelected(example));
    EXPECT_FALSE(screen->isGroupSelected(bank));
    screen->openGroup("example.com");
    EXPECT_TRUE(screen->isGroupSelected(example));
    EXPECT_EQ(screen->selectedTabFileId(), QStringLiteral("example.com"));

    // The right pane counts only while it has the focus.
    screen->openPswd("b1", true);
    EXPECT_TRUE(screen->isGroupSelected(bank));
    panes->setFocusedPane(PaneId::left);
    EXPECT_FALSE(screen->isGroupSelected(bank));
    EXPECT_TRUE(screen->isGroupSelected(example)) << "the left pane's group tab is still selected";
}

TEST_F(PswdsScreenVMTest, TheEmptyListSaysWhyItIsEmpty)
{
    struct Case {
        bool filter, search;
        const char *symbol, *title, *subtitle;
    };
    for (const Case& c : {Case{true, true, "tag", "No matching items", "Nothing matches the tag filter and search"},
                          Case{true, false, "tag", "No matching items", "Nothing matches the tag filter"},
                          Case{false, true, "magnifyingglass", "No passwords found", "Try adjusting your search terms"},
                          Case{false, false, "key.fill", "No passwords yet", "Click + to add your first password"}}) {
        const PswdsScreenVM::EmptyTexts t = PswdsScreenVM::emptyTexts(c.filter, c.search);
        EXPECT_EQ(t.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        EXPECT_EQ(t.subtitle, QString::fromUtf8(c.subtitle));
        EXPECT_EQ(t.showsClearFilter, c.filter);
    }
}

}  // namespace
}  // namespace pswdscreenstest
