// The editing session as a whole: construction, change tracking, tabs, undo across tabs,
// formula publishing, newer server versions, read-only bodies and the save guard.

#include "SheetEditTestKit.h"

#include "Sheets/SheetTextDiff.h"
#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <QSignalSpy>

#include <limits>

using namespace sheettest;

namespace {

class SheetEditSession : public SheetEditTest {};

SheetData twoTabs()
{
    SheetData d = sheetWith(3, 3, {{0, 0, N(1)}});
    SheetData second = sheetWith(3, 3, {{1, 1, T(QStringLiteral("b"))}});
    second.tabs[0].name = QStringLiteral("Second");
    d.tabs.append(second.tabs[0]);
    return d;
}

}  // namespace

TEST_F(SheetEditSession, NewSheetStartsClean)
{
    SheetEditVM vm(std::optional<QString>{});
    ASSERT_EQ(vm.sheet().tabs.size(), 1);
    EXPECT_EQ(vm.sheet().tabs[0].name, QStringLiteral("Sheet 1"));
    EXPECT_EQ(vm.sheet().activeRowCount(), 5);
    EXPECT_EQ(vm.sheet().activeColCount(), 3);
    EXPECT_FALSE(vm.hasChanges());
    EXPECT_FALSE(vm.canUndo());
    EXPECT_FALSE(vm.canRedo());
    EXPECT_FALSE(vm.isReadOnly());
    EXPECT_TRUE(vm.formulaResults().isEmpty());
    EXPECT_EQ(vm.origSheet(), vm.sheet());
}

// A body this version cannot read opens read-only: nothing it shows may be saved or drafted
// over the stored note, and a readable newer version lifts the restriction.
TEST_F(SheetEditSession, UnreadableBodyOpensReadOnly)
{
    SheetData tooLong = sheetWith(3, 2);
    const QString longBody = body(tooLong).replace(QStringLiteral("[[null,null],[null,null],[null,null]]"),
                                                   QStringLiteral("[") + QStringLiteral("[],").repeated(500)
                                                       + QStringLiteral("[]]"));
    const QString newerShape = body(tooLong).replace(QStringLiteral("\"cols\":2"), QStringLiteral("\"columns\":2"));
    const QString bodies[] = {QStringLiteral("not json"), QStringLiteral("{}"), QStringLiteral("[1,2]"), longBody,
                              newerShape};
    for (const QString& b : bodies) {
        ASSERT_FALSE(SheetData::fromJSON(b)) << b.left(60).toStdString();
        shell.warningBanners.clear();
        SheetEditVM vm(b, QStringLiteral("file-1"));
        EXPECT_TRUE(shell.warningBanners.isEmpty()) << "the banner comes after construction";
        vc->runDue();
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Sheet format error")});
        EXPECT_TRUE(vm.isReadOnly());
        EXPECT_FALSE(vm.readOnlyReason().isEmpty());
        EXPECT_FALSE(vm.hasChanges());
        EXPECT_EQ(vm.sheet().activeRowCount(), 5);
        EXPECT_EQ(vm.sheet().activeColCount(), 3);

        EXPECT_EQ(vm.commitCell(QStringLiteral("x"), 0, 0), QString());
        vm.setSelectedCell(CellRef{0, 0});
        vm.setSelectedCellText(QStringLiteral("y"));
        vm.insertRow();
        vm.addTab();
        vm.startTimer(0, 0);
        EXPECT_FALSE(vm.hasChanges());
        EXPECT_FALSE(vm.canUndo());
        EXPECT_FALSE(vm.runningTimer());
        EXPECT_FALSE(vm.beginSave());
        EXPECT_FALSE(vm.draftBody());
    }

    SheetEditVM vm(QStringLiteral("not json"), QStringLiteral("file-1"));
    const SheetData readable = sheetWith(2, 2, {{0, 0, T(QStringLiteral("ok"))}});
    vm.applyRemote(readable);
    EXPECT_FALSE(vm.isReadOnly());
    EXPECT_EQ(vm.sheet(), readable);
    EXPECT_TRUE(vm.beginSave().has_value());
}

// The placeholder shown for an unreadable body is not the note: the helpers that commits and
// the screen call directly refuse to change it too.
TEST_F(SheetEditSession, ReadOnlyPlaceholderRefusesEveryChange)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(noonMarch15());
    const struct {
        const char* what;
        std::function<void(SheetEditVM&)> change;
    } cases[] = {
        {"ensureCellExists", [](SheetEditVM& vm) { vm.ensureCellExists(20, 10); }},
        {"autoExpand", [](SheetEditVM& vm) { vm.autoExpand(4, 2); }},
        {"ensureColCfg", [](SheetEditVM& vm) { vm.ensureColCfg(1); }},
        {"writeTimerValue", [&](SheetEditVM& vm) { vm.writeTimerValue({CellRef{0, 0}, 0, now, 5}, true, 5); }},
        {"recordHistory", [](SheetEditVM& vm) { vm.recordHistory(); }},
    };
    for (const auto& c : cases) {
        SheetEditVM vm(QStringLiteral("not json"), QStringLiteral("file-1"));
        ASSERT_TRUE(vm.isReadOnly());
        const SheetData placeholder = vm.sheet();
        c.change(vm);
        EXPECT_EQ(vm.sheet(), placeholder) << c.what;
        EXPECT_FALSE(vm.sheet().activeTab().meta.colCfg) << c.what;
        EXPECT_FALSE(vm.hasChanges()) << c.what;
        EXPECT_FALSE(vm.canUndo()) << c.what;
    }
}

// A readable newer version replaces the placeholder outright: there is nothing of the user's
// in it to merge, so no merge banner, no kept local version, and no changes afterwards.
TEST_F(SheetEditSession, ReadOnlyPlaceholderGivesWayToAReadableVersion)
{
    const SheetData remote = sheetWith(2, 2, {{0, 0, T(QStringLiteral("ok"))}});
    const std::function<void(SheetEditVM&)> before[] = {
        // what the screen does on its own while the placeholder is shown
        [](SheetEditVM& vm) {
            vm.ensureCellExists(8, 4);
            vm.autoExpand(0, 2);
        },
        // a base handed over by the owner is no local edit either
        [](SheetEditVM& vm) { vm.setOrigSheet(sheetWith(4, 4, {{1, 1, T(QStringLiteral("old"))}})); },
    };
    for (const auto& prepare : before) {
        SheetEditVM vm(QStringLiteral("not json"), QStringLiteral("file-1"));
        vc->runDue();
        shell.warningBanners.clear();
        prepare(vm);
        vm.applyRemote(remote);
        EXPECT_FALSE(vm.isReadOnly());
        EXPECT_EQ(vm.sheet(), remote);
        EXPECT_EQ(vm.origSheet(), remote);
        EXPECT_FALSE(vm.hasChanges());
        EXPECT_TRUE(shell.warningBanners.isEmpty()) << shell.warningBanners.join(u',').toStdString();
        EXPECT_TRUE(shell.infoBanners.isEmpty()) << shell.infoBanners.join(u',').toStdString();
        EXPECT_FALSE(vm.unmergedLocal());
        EXPECT_EQ(vm.draftBody(), body(remote));
    }
}

// Corners are taken as the screen reports them; the rectangle between them is listed only as
// far as a tab can reach, however far away a corner lies.
TEST_F(SheetEditSession, SelectionRectangleStopsAtTheTabLimits)
{
    constexpr int far = std::numeric_limits<int>::max();
    constexpr int lowest = std::numeric_limits<int>::min();
    const struct {
        CellRef from;
        CellRef to;
        qsizetype cells;  // the anchor included
    } cases[] = {
        {{1, 1}, {3, 2}, 6},  // ordinary selections are listed whole
        {{3, 2}, {1, 1}, 6},
        {{0, 0}, {SheetData::maxRows - 1, SheetData::maxCols - 1}, SheetData::maxRows * SheetData::maxCols},
        {{0, 0}, {600, 60}, SheetData::maxRows * SheetData::maxCols},
        {{2, 1}, {-3, -9}, 3 * 2},
        {{0, 0}, {far, far}, SheetData::maxRows * SheetData::maxCols},
        {{lowest, lowest}, {1, 1}, 2 * 2 + 1},
    };
    SheetEditVM vm(body(sheetWith(5, 3)), QStringLiteral("f"));
    for (const auto& c : cases) {
        vm.setSelectedCell(c.from);
        vm.setSelectionEnd(c.to);
        const QSet<CellRef> sel = vm.selectedCells();
        EXPECT_EQ(sel.size(), c.cells) << c.to.row << "," << c.to.col;
        EXPECT_TRUE(sel.contains(c.from));
        for (const CellRef& cell : sel) {
            if (cell == c.from) continue;
            EXPECT_TRUE(cell.row >= 0 && cell.row < SheetData::maxRows && cell.col >= 0 && cell.col < SheetData::maxCols)
                << cell.row << "," << cell.col;
        }
    }
}

TEST_F(SheetEditSession, OpenTimeAutomationCountsOnlyArchivingAsAChange)
{
    // Two rows older than a week are archived at open: that shows as an unsaved change.
    SheetData archived = sheetWith(4, 2,
                                   {{0, 0, T(dayText(-10))}, {1, 0, T(dayText(-9))}, {2, 0, T(dayText(-1))}, {3, 0, T(dayText(0))}});
    archived.activeTab().meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::olderThanDays, QStringLiteral("7")};
    SheetEditVM a(body(archived), QStringLiteral("file-a"));
    EXPECT_TRUE(a.didAutoArchiveOnOpen());
    EXPECT_TRUE(a.hasChanges());
    EXPECT_EQ(a.sheet().activeRowCount(), 2);
    EXPECT_EQ(a.sheet().activeTab().archive->size(), 2);
    EXPECT_EQ(a.origSheet().activeRowCount(), 4);

    // Dates added at open belong to the loaded version.
    SheetData dated = sheetWith(2, 2, {{0, 0, T(dayText(-3))}});
    dated.activeTab().meta.autoDate = SheetAutoDate{0, true, 1, std::nullopt};
    dated.activeTab().meta.autoArchive = SheetAutoArchive{1, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")};
    SheetEditVM d(body(dated), QStringLiteral("file-d"));
    EXPECT_FALSE(d.didAutoArchiveOnOpen());
    EXPECT_FALSE(d.hasChanges());
    EXPECT_EQ(d.sheet().cell(1, 0), T(dayText(-2)));
    EXPECT_EQ(d.sheet().cell(2, 0), T(dayText(-1)));
    EXPECT_EQ(d.sheet().cell(3, 0), T(dayText(0)));
    EXPECT_EQ(d.origSheet(), d.sheet());
}

TEST_F(SheetEditSession, TabsSwitchAddAndDelete)
{
    SheetEditVM vm(body(twoTabs()), QStringLiteral("file-t"));
    vm.switchTab(1);
    EXPECT_TRUE(vm.hasChanges()) << "the active tab is part of the sheet";
    vm.switchTab(0);
    EXPECT_FALSE(vm.hasChanges());
    vm.switchTab(2);
    vm.switchTab(-1);
    EXPECT_EQ(vm.sheet().activeTabIdx, 0);

    vm.commitCell(QStringLiteral("5"), 2, 2);
    ASSERT_TRUE(vm.canUndo());
    vm.addTab();
    EXPECT_EQ(vm.sheet().tabs.size(), 3);
    EXPECT_EQ(vm.sheet().tabs[2].name, QStringLiteral("Sheet 3"));
    EXPECT_EQ(vm.sheet().activeTabIdx, 2);
    EXPECT_EQ(vm.sheet().activeRowCount(), 5);
    EXPECT_EQ(vm.sheet().activeColCount(), 3);
    EXPECT_FALSE(vm.canUndo());

    // Names follow the count, not the names already there.
    vm.deleteTab(1);
    vm.addTab();
    EXPECT_EQ(vm.sheet().tabs[2].name, QStringLiteral("Sheet 3"));
    EXPECT_EQ(vm.sheet().tabs[1].name, QStringLiteral("Sheet 3"));

    vm.renameTab(0, QString());
    EXPECT_EQ(vm.sheet().tabs[0].name, QString());
    vm.deleteTab(9);
    EXPECT_EQ(vm.sheet().tabs.size(), 3);

    SheetEditVM single(std::optional<QString>{});
    single.deleteTab(0);
    EXPECT_EQ(single.sheet().tabs.size(), 1);
    EXPECT_EQ(shell.infoBanners, QStringList{QStringLiteral("Cannot delete last tab")});
}

TEST_F(SheetEditSession, SwitchingToTheActiveTabRestoresItsRememberedCell)
{
    SheetEditVM vm(body(twoTabs()), QStringLiteral("file-pos"));
    vm.setSelectedCell(CellRef{2, 1});
    vm.switchTab(1);
    EXPECT_FALSE(vm.selectedCell());
    vm.setSelectedCell(CellRef{1, 2});
    vm.setShowArchive(true);
    vm.switchTab(0);
    EXPECT_EQ(vm.selectedCell(), (CellRef{2, 1}));
    EXPECT_FALSE(vm.showArchive());
    vm.switchTab(0);
    EXPECT_EQ(vm.selectedCell(), (CellRef{2, 1}));

    // Deleting a tab shifts the indices, so the file's positions are forgotten.
    vm.deleteTab(1);
    EXPECT_FALSE(SheetCellPosMgr::shared().position(safeId, QStringLiteral("file-pos"), 0));
}

TEST_F(SheetEditSession, RunningTimerFollowsTabDeletion)
{
    SheetData three = twoTabs();
    three.tabs.append(sheetWith(3, 3).tabs[0]);
    {
        SheetEditVM vm(body(three), QStringLiteral("file-x"));
        vm.switchTab(2);
        vm.startTimer(0, 0);
        vm.deleteTab(0);
        ASSERT_TRUE(vm.runningTimer());
        EXPECT_EQ(vm.runningTimer()->tabIdx, 1);
        EXPECT_EQ(vm.runningTimer()->cellRef, (CellRef{0, 0}));
    }
    SheetEditVM vm(body(three), QStringLiteral("file-x"));
    vm.switchTab(2);
    vm.startTimer(0, 0);
    vc->advance(5'000);
    vm.deleteTab(2);
    EXPECT_FALSE(vm.runningTimer());
    for (const SheetTab& t : vm.sheet().tabs) EXPECT_NE(t.data[0][0], N(5));
}

TEST_F(SheetEditSession, UndoAndRedoAcrossTabs)
{
    SheetEditVM vm(body(twoTabs()), QStringLiteral("file-u"));
    vm.undo();
    EXPECT_EQ(vm.sheet(), vm.origSheet());

    vm.switchTab(1);
    vm.commitCell(QStringLiteral("7"), 4, 2);  // grows the tab to 10 rows and 4 columns
    ASSERT_EQ(vm.sheet().tabs[1].data.size(), 10);
    vm.switchTab(0);
    vm.setSelectedCell(CellRef{8, 3});
    vm.setSelectionEnd(CellRef{9, 3});
    vm.setExtraSelectedCells({CellRef{0, 0}});
    vm.setIsEditingCell(true);

    vm.undo();
    EXPECT_EQ(vm.sheet().activeTabIdx, 1);
    EXPECT_EQ(vm.sheet().tabs[1], vm.origSheet().tabs[1]);
    EXPECT_EQ(vm.selectedCell(), (CellRef{2, 2})) << "moved inside the restored 3 x 3 tab";
    EXPECT_FALSE(vm.selectionEnd());
    EXPECT_TRUE(vm.extraSelectedCells().isEmpty());
    EXPECT_FALSE(vm.isEditingCell());
    EXPECT_FALSE(vm.canUndo());
    EXPECT_TRUE(vm.canRedo());

    vm.redo();
    EXPECT_EQ(vm.sheet().tabs[1].data[4][2], N(7));
    EXPECT_TRUE(vm.canUndo());
    EXPECT_FALSE(vm.canRedo());
}

TEST_F(SheetEditSession, NewerServerVersions)
{
    const SheetData base = sheetWith(3, 3, {{0, 0, N(1)}, {1, 1, N(2)}});
    auto remoteWith = [&](int r, int c, const SheetCellVal& v) {
        SheetData s = base;
        s.setCell(r, c, v);
        return s;
    };

    {  // no local change: the remote version is simply adopted
        SheetEditVM vm(body(base), QStringLiteral("f"));
        vm.applyRemote(remoteWith(1, 1, N(20)));
        EXPECT_EQ(vm.sheet(), remoteWith(1, 1, N(20)));
        EXPECT_EQ(vm.origSheet(), vm.sheet());
        EXPECT_FALSE(vm.hasChanges());
        EXPECT_TRUE(shell.infoBanners.isEmpty());
        EXPECT_TRUE(shell.warningBanners.isEmpty());
    }
    {  // changes in different cells merge
        SheetEditVM vm(body(base), QStringLiteral("f"));
        vm.commitCell(QStringLiteral("10"), 0, 0, true, true, false);
        vm.applyRemote(remoteWith(1, 1, N(20)));
        EXPECT_EQ(vm.sheet().cell(0, 0), N(10));
        EXPECT_EQ(vm.sheet().cell(1, 1), N(20));
        EXPECT_TRUE(vm.hasChanges());
        EXPECT_FALSE(vm.canUndo());
        EXPECT_EQ(shell.infoBanners, QStringList{QStringLiteral("Content merged automatically")});
    }
    {  // the same cell changed on both sides: the remote value, and a warning
        SheetEditVM vm(body(base), QStringLiteral("f"));
        vm.commitCell(QStringLiteral("10"), 0, 0, true, true, false);
        vm.applyRemote(remoteWith(0, 0, N(30)));
        EXPECT_EQ(vm.sheet().cell(0, 0), N(30));
        EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
        EXPECT_FALSE(vm.unmergedLocal());
    }
}

// Two merges that are each valid overlap once put together: that sheet is never taken; the
// remote version is, and the local one is handed over to be kept.
TEST_F(SheetEditSession, MergeThatBreaksTheTabLimitsKeepsTheRemoteVersion)
{
    const SheetData base = sheetWith(4, 4);
    SheetData remote = base;
    remote.setCell(1, 1, SheetCellVal::merge(T(QStringLiteral("r")), 2, 2));
    ASSERT_TRUE(SheetTab::isWithinLimits(remote.tabs[0]));

    SheetEditVM vm(body(base), QStringLiteral("f"));
    vm.setSelectedCell(CellRef{0, 0});
    vm.setSelectionEnd(CellRef{1, 1});
    vm.mergeCells();
    ASSERT_EQ(vm.sheet().cell(0, 0).kind(), SheetCellVal::Kind::merge);
    const SheetData local = vm.sheet();

    vm.applyRemote(remote);
    EXPECT_EQ(vm.sheet(), remote);
    EXPECT_FALSE(vm.hasChanges());
    EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Conflict detected, please resolve manually")});
    ASSERT_TRUE(vm.unmergedLocal());
    EXPECT_EQ(*vm.takeUnmergedLocal(), local);
    EXPECT_FALSE(vm.unmergedLocal());
    EXPECT_TRUE(SheetData::fromJSON(*vm.draftBody()).has_value());
}

TEST_F(SheetEditSession, FormulaResultsComeFromTheLatestRequestOnly)
{
    SheetEditVM vm(body(sheetWith(3, 3, {{0, 0, N(2)}, {0, 1, F(QStringLiteral("=A1*3"))}})), QStringLiteral("file-f"));
    ASSERT_TRUE(waitForResults(vm, [](const auto& r) { return r.value(CellRef{0, 1}) == FormulaEngine::Result::number(6); }));

    int published = 0;
    QObject::connect(&vm, &SheetEditVM::formulaResultsChanged, [&] { ++published; });
    vm.commitCell(QStringLiteral("4"), 0, 0);
    vm.commitCell(QStringLiteral("5"), 0, 0);
    ASSERT_TRUE(waitForResults(vm, [](const auto& r) { return r.value(CellRef{0, 1}) == FormulaEngine::Result::number(15); }));
    mvtest::processEvents();
    EXPECT_EQ(published, 1) << "the first request was superseded";
    EXPECT_EQ(vm.formulaResults().value(CellRef{0, 1}), FormulaEngine::Result::number(15));
    EXPECT_FALSE(vm.isErrCell(0, 1));

    vm.commitCell(QStringLiteral("=1/0"), 2, 0, true, true, false);
    ASSERT_TRUE(waitForResults(vm, [](const auto& r) { return r.contains(CellRef{2, 0}); }));
    EXPECT_TRUE(vm.isErrCell(2, 0));
    EXPECT_TRUE(mvtest::runUntil([&] { return !defaults.defaults().contains(FormulaEngine::evalInProgressKey); }));
}

TEST_F(SheetEditSession, SessionReleasedDuringEvaluationPublishesNothing)
{
    SheetData heavy = SheetData::makeDefault(500, 50);
    for (int r = 0; r < 499; ++r) {
        for (int c = 0; c < 50; ++c)
            heavy.setCell(r, c, F(QStringLiteral("=SUM(A%1:AX500)+%2").arg(r + 2).arg(FormulaEngine::colLetters(c) + QString::number(r + 2))));
    }
    auto* vm = new SheetEditVM(body(heavy), QStringLiteral("file-gone"));
    QPointer<SheetEditVM> watch(vm);
    delete vm;
    EXPECT_FALSE(watch);
    // The cancelled run ends and clears its crash-guard mark; nothing touches the dead session.
    EXPECT_TRUE(mvtest::runUntil([&] { return !defaults.defaults().contains(FormulaEngine::evalInProgressKey); }, 30'000));
}

// One save at a time; what was sent becomes the base, and edits made meanwhile stay changes.
TEST_F(SheetEditSession, OneSaveAtATime)
{
    SheetEditVM vm(body(sheetWith(3, 3)), QStringLiteral("file-s"));
    vm.setColType(1, SheetColType::timer);
    vm.startTimer(0, 1);
    vc->advance(12'000);

    const auto ticket = vm.beginSave();
    ASSERT_TRUE(ticket);
    EXPECT_TRUE(vm.isSaving());
    EXPECT_EQ(SheetData::fromJSON(ticket->body)->cell(0, 1), N(12)) << "the running timer is flushed into the body";
    EXPECT_FALSE(vm.beginSave()) << "a second save while one runs sends nothing";

    vm.commitCell(QStringLiteral("late"), 2, 0, true, true, false);
    vm.finishSave(*ticket, true);
    EXPECT_FALSE(vm.isSaving());
    EXPECT_EQ(vm.origSheet(), ticket->sheet);
    EXPECT_TRUE(vm.hasChanges());

    const auto again = vm.beginSave();
    ASSERT_TRUE(again);
    vm.finishSave(*ticket, true);  // a stale ticket ends nothing
    EXPECT_TRUE(vm.isSaving());
    vm.finishSave(*again, false);
    EXPECT_FALSE(vm.isSaving());
    EXPECT_TRUE(vm.hasChanges()) << "a failed save leaves the base as it was";
}

// The road of a sheet note through the session and back: a real body in, edits, the body
// out, and the diff that a save would send, replayed by the patch tool on the old text form.
TEST_F(SheetEditSession, EditedBodyTravelsAsATextDiff)
{
    SheetData start = sheetWith(4, 3, {{0, 0, T(QStringLiteral("Item | price"))}, {1, 1, N(9.5)}});
    setCol(start, 1, colOf(SheetColType::number));
    SheetEditVM vm(body(start), QStringLiteral("file-road"));
    vm.commitCell(QStringLiteral("1,234.5"), 2, 1);
    vm.setSelectedCell(CellRef{0, 0});
    vm.setCellBgColor(0, 0, QStringLiteral("#FFEE00"));
    vm.insertRow();

    const auto saved = vm.beginSave();
    ASSERT_TRUE(saved);
    const auto reread = SheetData::fromJSON(saved->body);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, vm.sheet());
    const auto diff = sheetTextDiff(vm.origSheet(), *reread);
    ASSERT_TRUE(diff);
    EXPECT_EQ(LineDiff::applyPatch(*diff, sheetToText(vm.origSheet())), sheetToText(*reread));
}
