// The read-only sheet detail's state without a server: the picked tab survives a reload of the
// same body and is dropped when the body changes, tab switches clear the selection and the
// archive view, arrows skip cells covered by merges and stay inside the table, and the copy of a
// selection uses the display rules (raw text in header rows, formatted numbers below).

#include "Sheets/Screens/SheetDetailVM.h"
#include "Sheets/Screens/SheetHooks.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

// Wraps a sheet as a note whose body is the sheet's JSON. The default id stays the same from call
// to call, so two notes built here count as two states of one note.
NoteData sheetNote(const SheetData& s, const QString& id = QStringLiteral("d1"))
{
    NoteData d;
    d.item.id = id;
    d.item.title = QStringLiteral("Detail");
    d.item.subtype = QStringLiteral("sheet");
    d.content = *SheetData::toJSON(s);
    return d;
}

// Two tabs of different sizes with ids set by hand. The test of the picked tab needs two calls to
// give the same body, so the ids must not depend on what makeDefault assigns.
SheetData twoTabs()
{
    SheetData s = SheetData::makeDefault(4, 4);
    s.tabs[0].id = QStringLiteral("A");
    SheetTab b = SheetData::makeDefault(3, 3).tabs[0];
    b.id = QStringLiteral("B");
    b.name = QStringLiteral("Second");
    s.tabs.append(b);
    return s;
}

}  // namespace

TEST(SheetDetailVM, APickedTabLastsWhileTheBodyStaysTheSame)
{
    SheetDetailVM vm(sheetNote(twoTabs()));
    // A selection and an open archive are set up first, so that the tab switch has something to
    // clear.
    vm.cellTapped({1, 1});
    vm.setShowArchive(true);
    vm.selectTab(1);
    EXPECT_EQ(vm.activeTabIdx(), 1);
    EXPECT_FALSE(vm.selectedCell()) << "a tab switch clears the selection";
    EXPECT_FALSE(vm.showArchive()) << "and leaves the archive";

    NoteData renamed = sheetNote(twoTabs());
    renamed.item.title = QStringLiteral("Renamed");
    vm.setNoteData(renamed);
    EXPECT_EQ(vm.activeTabIdx(), 1) << "a metadata change keeps the picked tab";

    SheetData changed = twoTabs();
    // The edit is in the first tab while the second is picked: a change anywhere in the body drops
    // the pick, not just one in the tab on screen.
    changed.tabs[0].data[0][0] = SheetCellVal::text(QStringLiteral("new"));
    vm.setNoteData(sheetNote(changed));
    EXPECT_EQ(vm.activeTabIdx(), 0) << "a new body shows its own active tab";
    // The pick itself is gone, rather than being set to tab 0.
    EXPECT_FALSE(vm.tabPick());
}

TEST(SheetDetailVM, ArrowsSkipMergedCellsAndStayInTheTable)
{
    SheetData s = SheetData::makeDefault(3, 5);
    // The merge is 2 columns wide and 1 row high, so the cell at (0,1) also covers (0,2), and one
    // step to the right must land on (0,3).
    s.tabs[0].data[0][1] = SheetCellVal::merge(SheetCellVal::text(QStringLiteral("wide")), 2, 1);
    SheetDetailVM vm(sheetNote(s));
    vm.setGridFocused(true);
    const auto press = [&vm](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return vm.handleKeyEvent(QKeyEvent(QEvent::KeyPress, key, mods));
    };
    vm.cellTapped({0, 1});
    ASSERT_TRUE(press(Qt::Key_Right));
    EXPECT_EQ(vm.selectedCell(), (CellRef{0, 3})) << "the covered cell is skipped";
    vm.cellTapped({0, 4});
    // The key counts as handled even though the selection cannot move.
    ASSERT_TRUE(press(Qt::Key_Right));
    EXPECT_EQ(vm.selectedCell(), (CellRef{0, 4})) << "nothing moves at the last column";
    vm.cellTapped({1, 0});
    // With three rows, the first press takes the corner from row 1 to row 2, and the second has
    // nowhere left to go.
    ASSERT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
    ASSERT_TRUE(press(Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_EQ(vm.selectionEnd(), (CellRef{2, 0})) << "the corner stays on the last row";
    vm.setGridFocused(false);
    EXPECT_FALSE(press(Qt::Key_Up)) << "keys pass while the grid has no focus";
}

TEST(SheetDetailVM, CopyUsesTheDisplayRules)
{
    SheetData s = SheetData::makeDefault(3, 2);
    SheetTab& t = s.tabs[0];
    // One frozen row makes row 0 the header, so the two equal fives below in column B fall under
    // different copy rules.
    t.meta.frozenRows = 1;
    SheetColCfg money;
    money.type = SheetColType::number;
    money.fmtCat = SheetFmtCat::currency;
    money.currCode = QStringLiteral("USD");
    t.meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), money}};
    t.data[0][1] = SheetCellVal::number(5);
    t.data[1][1] = SheetCellVal::number(5);
    t.data[2][0] = SheetCellVal::formula(QStringLiteral("=1/0"));
    QStringList copied;
    // The hook is shared by the whole process and this one writes to a local list, so it has to be
    // replaced by an empty one before the list goes away.
    SheetHooks::setSensitiveCopy([&copied](const QString& text) { copied << text; });
    SheetDetailVM vm(sheetNote(s));
    vm.copySelection();
    EXPECT_TRUE(copied.isEmpty()) << "nothing selected, nothing copied";
    vm.cellTapped({0, 1});
    // The selection covers column B in rows 0 and 1, which gives one line per row.
    vm.cellShiftTapped({1, 1});
    vm.copySelection();
    ASSERT_EQ(copied.size(), 1);
    const QStringList lines = copied.last().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("5")) << "a header row copies its raw text";
    // The exact currency text is left open: the line must differ from the raw "5" but still
    // contain it.
    EXPECT_NE(lines[1], QStringLiteral("5")) << "below it the currency format applies";
    EXPECT_TRUE(lines[1].contains(QStringLiteral("5")));
    SheetHooks::setSensitiveCopy({});
}
