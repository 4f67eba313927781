// A cell both this edit and a newer server version changed: the cell takes the server's value,
// and the user's stays within reach (one Undo, or the cell's own offer) until the user decides.

#include "SheetEditTestKit.h"

#include <functional>

namespace sheettest {
namespace {

class SheetConflictCells : public SheetEditTest {
protected:
    // B2 typed as 500 here; the other device's version has B2 = 600 and A3 = "theirs".
    void typeThenMeet(SheetEditVM& vm) { typeThenMeet(vm, base); }
    void typeThenMeet(SheetEditVM& vm, const SheetData& from)
    {
        vm.commitCell(QStringLiteral("500"), 1, 1, true, true, false);
        SheetData remote = from;
        remote.setCell(1, 1, N(600));
        remote.setCell(2, 0, T(QStringLiteral("theirs")));
        shell.warningBanners.clear();
        vm.applyRemote(remote);
    }
    const SheetData base = sheetWith(3, 3, {{0, 0, N(1)}, {1, 1, N(2)}});
};

}  // namespace

TEST_F(SheetConflictCells, OneUndoGivesTheUserValuesBack)
{
    SheetEditVM vm(body(base), QStringLiteral("f"));
    typeThenMeet(vm);
    EXPECT_EQ(vm.sheet().cell(1, 1), N(600)) << "the server's value shows";
    EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
    ASSERT_TRUE(vm.canUndo()) << "the user's value is within reach";

    vm.undo();
    EXPECT_EQ(vm.sheet().cell(1, 1), N(500));
    EXPECT_EQ(vm.sheet().cell(2, 0), T(QStringLiteral("theirs"))) << "the rest of the server's version stays";
    EXPECT_TRUE(vm.hasChanges());
    vm.redo();
    EXPECT_EQ(vm.sheet().cell(1, 1), N(600));
}

TEST_F(SheetConflictCells, TheCellShowsItsConflictAndOffersTheUserValue)
{
    {  // taken back from the cell
        SheetEditVM vm(body(base), QStringLiteral("f"));
        typeThenMeet(vm);
        ASSERT_EQ(vm.cellConflicts().size(), 1);
        const std::optional<SheetCellConflict> c = vm.cellConflictAt(1, 1);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->local, N(500));
        EXPECT_EQ(c->kept, N(600));
        EXPECT_FALSE(vm.cellConflictAt(2, 0)) << "only the cell both sides changed";
        vm.keepMine(1, 1);
        EXPECT_EQ(vm.sheet().cell(1, 1), N(500));
        EXPECT_TRUE(vm.cellConflicts().isEmpty());
        vm.undo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(600)) << "taking the value back is an edit like any other";
    }
    {  // the server's value kept
        SheetEditVM vm(body(base), QStringLiteral("f"));
        typeThenMeet(vm);
        vm.keepTheirs(1, 1);
        EXPECT_TRUE(vm.cellConflicts().isEmpty());
        EXPECT_EQ(vm.sheet().cell(1, 1), N(600));
    }
    {  // typed over: the user decided
        SheetEditVM vm(body(base), QStringLiteral("f"));
        typeThenMeet(vm);
        vm.commitCell(QStringLiteral("550"), 1, 1, true, true, false);
        EXPECT_TRUE(vm.cellConflicts().isEmpty());
    }
    {  // a cell of another tab: marked on its own tab only
        SheetData two = base;
        SheetTab second = two.tabs[0];
        second.id = QStringLiteral("second");
        second.name = QStringLiteral("Second");
        two.tabs << second;
        SheetEditVM vm(body(two), QStringLiteral("f"));
        typeThenMeet(vm, two);
        ASSERT_TRUE(vm.cellConflictAt(1, 1));
        vm.switchTab(1);
        EXPECT_FALSE(vm.cellConflictAt(1, 1));
        EXPECT_EQ(vm.cellConflicts().size(), 1);
    }
}

TEST_F(SheetConflictCells, TheMergeNamesEveryCellWhoseLocalValueItDidNotKeep)
{
    SheetData local = base;
    local.setCell(0, 0, N(10));  // both changed differently
    local.setCell(0, 1, N(11));  // only here
    local.setCell(1, 1, N(12));  // both changed alike
    SheetData remote = base;
    remote.setCell(0, 0, N(20));
    remote.setCell(1, 1, N(12));
    remote.setCell(2, 2, N(22));  // only there
    const SheetMergeResult r = sheetThreeWayMerge(base, local, remote);
    EXPECT_TRUE(r.conflict);
    ASSERT_EQ(r.cells.size(), 1);
    EXPECT_EQ(r.cells[0], (SheetCellConflict{base.tabs[0].id, CellRef{0, 0}, N(10), N(20)}));
    EXPECT_EQ(r.sheet.cell(0, 1), N(11));
    EXPECT_EQ(r.sheet.cell(2, 2), N(22));
}

// The banner after another device's version tells the truth: a merge of different cells (one of
// them filled where it was empty) is automatic, and the user is asked to resolve only what the
// screen offers back.
TEST_F(SheetConflictCells, TheBannerAsksOnlyForWhatTheScreenOffers)
{
    struct Case {
        const char* name;
        std::function<void(SheetEditVM&)> local;
        std::function<void(SheetData&)> remote;
        QString banner;
        bool warning;
    };
    const Case cases[] = {
        {"a cell filled here, another changed there", [](SheetEditVM& vm) { vm.commitCell("new", 2, 2, true, true, false); },
         [](SheetData& s) { s.setCell(0, 0, N(10)); }, "Content merged automatically", false},
        {"a cell emptied here, another filled there", [](SheetEditVM& vm) { vm.commitCell("", 0, 0, true, true, false); },
         [](SheetData& s) { s.setCell(2, 1, T("theirs")); }, "Content merged automatically", false},
        {"the same cell on both sides", [](SheetEditVM& vm) { vm.commitCell("500", 1, 1, true, true, false); },
         [](SheetData& s) { s.setCell(1, 1, N(600)); }, "Conflict detected, please resolve manually", true},
        {"the tab renamed on both sides", [](SheetEditVM& vm) { vm.renameTab(0, "Mine"); },
         [](SheetData& s) { s.tabs[0].name = "Theirs"; }, "Conflict detected, please resolve manually", true},
    };
    for (const Case& c : cases) {
        SheetEditVM vm(body(base), QStringLiteral("f"));
        c.local(vm);
        SheetData remote = base;
        c.remote(remote);
        shell.warningBanners.clear();
        shell.infoBanners.clear();
        vm.applyRemote(remote);
        EXPECT_EQ(c.warning ? shell.warningBanners : shell.infoBanners, QStringList{c.banner}) << c.name;
        EXPECT_EQ(c.warning ? shell.infoBanners : shell.warningBanners, QStringList{}) << c.name;
        // Whatever the banner asks to resolve, one Undo gives the user's side back.
        EXPECT_EQ(vm.canUndo(), c.warning) << c.name;
    }

    // The tab's name both sides changed: the other device's name shows, one Undo brings the
    // user's back with the rest of the other device's version.
    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.renameTab(0, QStringLiteral("Mine"));
    SheetData remote = base;
    remote.tabs[0].name = QStringLiteral("Theirs");
    remote.setCell(2, 2, N(9));
    vm.applyRemote(remote);
    EXPECT_EQ(vm.sheet().tabs[0].name, QStringLiteral("Theirs"));
    ASSERT_TRUE(vm.canUndo());
    vm.undo();
    EXPECT_EQ(vm.sheet().tabs[0].name, QStringLiteral("Mine"));
    EXPECT_EQ(vm.sheet().cell(2, 2), N(9));
}

// The user's value of B2 (500) lost to another version's (600): it waits, and keeps the edit
// changed, until the user decides; later versions, tabs added or deleted and the sheet put back
// keep it waiting and one Undo away, and that Undo does not decide it either.
TEST_F(SheetConflictCells, TheUserValueWaitsUntilTheUserDecides)
{
    struct Case {
        const char* name;
        std::function<void(SheetEditVM&, SheetData& server)> then;
        bool waits;
        SheetCellVal shown;  // B2 once `then` is done
    };
    const SheetData two = [&] {
        SheetData s = base;
        SheetTab second = s.tabs[0];
        second.id = QStringLiteral("second");
        second.name = QStringLiteral("Second");
        s.tabs << second;
        return s;
    }();
    const Case cases[] = {
        {"another version changes another cell", [](SheetEditVM& vm, SheetData& server) {
             server.setCell(0, 2, N(7));
             vm.applyRemote(server);
         }, true, N(600)},
        {"another version changes the cell again", [](SheetEditVM& vm, SheetData& server) {
             server.setCell(1, 1, N(700));
             vm.applyRemote(server);
         }, true, N(700)},
        {"a tab added", [](SheetEditVM& vm, SheetData&) { vm.addTab(); }, true, N(600)},
        {"another tab deleted", [](SheetEditVM& vm, SheetData&) { vm.deleteTab(1); }, true, N(600)},
        {"the sheet put back", [](SheetEditVM& vm, SheetData&) { vm.replaceSheet(vm.sheet()); }, true, N(600)},
        {"the other value kept", [](SheetEditVM& vm, SheetData&) { vm.keepTheirs(1, 1); }, false, N(600)},
        {"typed over", [](SheetEditVM& vm, SheetData&) { vm.commitCell(QStringLiteral("550"), 1, 1, true, true, false); },
         false, N(550)},
        {"taken back", [](SheetEditVM& vm, SheetData&) { vm.keepMine(1, 1); }, false, N(500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SheetEditVM vm(body(two), QStringLiteral("f"));
        typeThenMeet(vm, two);
        ASSERT_TRUE(vm.holdsDisplacedValues());
        SheetData server = two;
        server.setCell(1, 1, N(600));
        server.setCell(2, 0, T(QStringLiteral("theirs")));
        c.then(vm, server);
        vm.switchTab(0);
        EXPECT_EQ(vm.sheet().cell(1, 1), c.shown);
        EXPECT_EQ(vm.holdsDisplacedValues(), c.waits);
        EXPECT_EQ(vm.cellConflictAt(1, 1).has_value(), c.waits);
        if (!c.waits) continue;
        EXPECT_EQ(vm.cellConflictAt(1, 1)->local, N(500));
        // One Undo at the bottom of the history shows it; the decision still waits, now with
        // the other device's value within reach.
        while (vm.canUndo()) vm.undo();
        EXPECT_EQ(vm.sheet().cell(1, 1), N(500));
        EXPECT_TRUE(vm.holdsDisplacedValues()) << "the Undo made the decision";
        ASSERT_TRUE(vm.cellConflictAt(1, 1));
        EXPECT_EQ(vm.cellConflictAt(1, 1)->kept, c.shown);
    }
}

// Another device's version never moves the user to another tab, and staying on one's tab is no
// change against it.
TEST_F(SheetConflictCells, AnotherVersionKeepsTheUserOnTheirTab)
{
    SheetData two = base;
    SheetTab second = two.tabs[0];
    second.id = QStringLiteral("second");
    two.tabs << second;
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "with a change here" : "with nothing changed here");
        SheetEditVM vm(body(two), QStringLiteral("f"));
        if (edited) vm.commitCell(QStringLiteral("5"), 0, 0, true, true, false);
        SheetData remote = two;
        remote.activeTabIdx = 1;
        remote.tabs[1].data[0][0] = N(9);
        vm.applyRemote(remote);
        EXPECT_EQ(vm.sheet().activeTabIdx, 0);
        EXPECT_EQ(vm.sheet().tabs[1].data[0][0], N(9));
        EXPECT_EQ(vm.hasChanges(), edited);
    }
}

}  // namespace sheettest
