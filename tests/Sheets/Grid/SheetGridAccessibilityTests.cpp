// The grids as assistive technology sees them: the table reports the cell the keyboard is on as
// its focused child; the column and row headers are in the tree and pressing one does what a
// click does; cell interfaces made for one table are dropped when the grid shows another; taking
// the focus announces the cell the keyboard is on, after the table itself.

#include "AccessibleEventLog.h"
#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Grid/SheetRevisionDiffV.h"

#include <QAccessible>

namespace {

using namespace gridtest;

struct AccessibleGridFixture : ::testing::Test {
    VirtualClock clock;
    std::unique_ptr<SheetGridView> grid;
    SheetGridView::Inputs in;
    QStringList taps;

    AccessibleGridFixture() { Clock::setShared(&clock); }
    ~AccessibleGridFixture() override
    {
        grid.reset();
        Clock::setShared(nullptr);
    }
    void show(const SheetData& d)
    {
        in.sheet = d;
        in.mergeMap = SheetMergeMap::build(d);
        in.activeTabIdx = d.activeIdx();
        grid = std::make_unique<SheetGridView>();
        grid->setInputs(in);
        grid->resize(700, 500);
        grid->show();
        grid->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        grid->setFocus();
        QObject::connect(grid.get(), &SheetGridView::colHeaderTapped, [this](int c) { taps << QStringLiteral("col %1").arg(c); });
        QObject::connect(grid.get(), &SheetGridView::rowHeaderTapped, [this](int r) { taps << QStringLiteral("row %1").arg(r); });
    }
    void select(CellRef c)
    {
        in.selectedCell = c;
        in.selectedCells = {c};
        grid->setInputs(in);
    }
    QAccessibleInterface* table() const { return QAccessible::queryAccessibleInterface(grid.get()); }
};

TEST_F(AccessibleGridFixture, TheTableReportsTheCellTheKeyboardIsOnAsItsFocus)
{
    show(numbered(5, 4));
    select({1, 1});
    select({1, 2});
    QAccessibleInterface* focused = table()->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, table()->tableInterface()->cellAt(1, 2));
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(focused->state().focusable);
    EXPECT_FALSE(table()->tableInterface()->cellAt(1, 1)->state().focused);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("12"));
    // The announcement names the focused cell by its place among the table's children.
    EXPECT_EQ(table()->indexOfChild(focused), 1 * 4 + 2);
    EXPECT_EQ(table()->child(1 * 4 + 2), focused);

    // Without the focus the selection still moves, but no cell claims the focus.
    grid->clearFocus();
    select({3, 0});
    EXPECT_EQ(table()->focusChild(), nullptr);
    EXPECT_FALSE(table()->tableInterface()->cellAt(3, 0)->state().focused);
    EXPECT_TRUE(table()->tableInterface()->cellAt(3, 0)->state().selected);
    grid->setFocus();
    EXPECT_EQ(table()->focusChild(), table()->tableInterface()->cellAt(3, 0));
}

TEST_F(AccessibleGridFixture, HeadersAreInTheTreeAndPressingOneActsLikeAClick)
{
    show(numbered(3, 4));
    QAccessibleInterface* t = table();
    ASSERT_EQ(t->childCount(), 3 * 4 + 4 + 3);
    QAccessibleInterface* colD = t->child(3 * 4 + 3);
    ASSERT_NE(colD, nullptr);
    EXPECT_EQ(colD->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(colD->text(QAccessible::Name), QStringLiteral("D"));
    EXPECT_EQ(t->indexOfChild(colD), 3 * 4 + 3);
    QAccessibleInterface* row2 = t->child(3 * 4 + 4 + 1);
    ASSERT_NE(row2, nullptr);
    EXPECT_EQ(row2->role(), QAccessible::RowHeader);
    EXPECT_EQ(row2->text(QAccessible::Name), QStringLiteral("2"));
    EXPECT_EQ(colD->parent(), t);

    // A cell names its headers.
    QAccessibleTableCellInterface* cell = t->tableInterface()->cellAt(1, 3)->tableCellInterface();
    ASSERT_EQ(cell->columnHeaderCells().size(), 1);
    EXPECT_EQ(cell->columnHeaderCells().first(), colD);
    ASSERT_EQ(cell->rowHeaderCells().size(), 1);
    EXPECT_EQ(cell->rowHeaderCells().first(), row2);

    // Pressing opens what a click opens (the editor opens the column's settings).
    ASSERT_NE(colD->actionInterface(), nullptr);
    colD->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    row2->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, (QStringList{"col 3", "row 1"}));

    // Under the pointer, a painted header is its header.
    const QPoint letter = grid->viewport()->mapToGlobal(
        grid->gridGeometry().colHeaderRect(3, grid->scrollPosition().x()).center().toPoint());
    EXPECT_EQ(t->childAt(letter.x(), letter.y()), colD);
}

TEST_F(AccessibleGridFixture, CellInterfacesDoNotOutliveTheirTable)
{
    SheetData d = numbered(4, 3);
    SheetTab second = SheetData::makeDefault(2, 2).tabs[0];
    second.id = QStringLiteral("second");
    d.tabs.append(second);
    show(d);
    QAccessibleTableInterface* t = table()->tableInterface();
    QAccessibleInterface* old = t->cellAt(1, 1);
    const QAccessible::Id oldId = QAccessible::uniqueId(old);
    const QAccessible::Id oldBeyond = QAccessible::uniqueId(t->cellAt(3, 2));
    const QAccessible::Id oldHeader = QAccessible::uniqueId(table()->child(4 * 3));

    // Another tab of the same sheet.
    in.sheet.tabs[0].id = QStringLiteral("first");
    in.sheet.activeTabIdx = 1;
    in.activeTabIdx = 1;
    in.mergeMap = SheetMergeMap::build(in.sheet);
    grid->setInputs(in);
    EXPECT_EQ(t->rowCount(), 2);
    EXPECT_EQ(t->cellAt(3, 2), nullptr);
    QAccessibleInterface* now = t->cellAt(1, 1);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(oldId), nullptr) << "the old cell is gone";
    EXPECT_EQ(QAccessible::accessibleInterface(oldBeyond), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(oldHeader), nullptr);
}

TEST(SheetGridAccessibility, TheReadGridsFocusedCellAndHeadersSelectLines)
{
    SheetReadGridView grid;
    SheetReadGridView::Inputs in;
    in.sheet = numbered(3, 3);
    in.mergeMap = SheetMergeMap::build(in.sheet);
    grid.setInputs(in);
    grid.resize(500, 300);
    grid.show();
    QList<std::pair<QString, CellRef>> calls;
    QObject::connect(&grid, &SheetReadGridView::cellTapped, [&](CellRef c) { calls.append({"tap", c}); });
    QObject::connect(&grid, &SheetReadGridView::cellShiftTapped, [&](CellRef c) { calls.append({"shift", c}); });
    in.selectedCell = CellRef{2, 1};
    grid.setInputs(in);
    QAccessibleInterface* t = QAccessible::queryAccessibleInterface(&grid);
    EXPECT_EQ(grid.accessibleCurrentCell(), (CellRef{2, 1}));
    QAccessibleInterface* colB = t->child(9 + 1);
    ASSERT_NE(colB, nullptr);
    colB->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(calls, (QList<std::pair<QString, CellRef>>{{"tap", {0, 1}}, {"shift", {2, 1}}}));
}

// A header offers the press only on a grid that acts on it: the editable grid opens settings and
// the read grid selects the line, while the read-only editor grid and the comparison of two
// versions do nothing with it.
TEST(SheetGridAccessibility, HeadersOfferThePressOnlyWhereTheGridActsOnIt)
{
    VirtualClock clock;
    Clock::setShared(&clock);
    const SheetData d = numbered(3, 3);
    const auto editorGrid = [&](bool editable) {
        auto grid = std::make_unique<SheetGridView>();
        SheetGridView::Inputs in;
        in.sheet = d;
        in.mergeMap = SheetMergeMap::build(d);
        in.isEditable = editable;
        grid->setInputs(in);
        return grid;
    };
    SheetReadGridView::Inputs readIn;
    readIn.sheet = d;
    readIn.mergeMap = SheetMergeMap::build(d);
    auto readGrid = std::make_unique<SheetReadGridView>();
    readGrid->setInputs(readIn);
    SheetData later = d;
    later.setCell(1, 1, SheetCellVal::text(QStringLiteral("changed")));
    SheetRevisionDiffV diff(d, later, PaneId::left, QString());

    const auto editable = editorGrid(true);
    const auto readOnly = editorGrid(false);
    const struct {
        const char* name;
        SheetGridCanvas* grid;
        bool pressable;
    } cases[] = {{"editable", editable.get(), true},
                 {"read-only", readOnly.get(), false},
                 {"read grid", readGrid.get(), true},
                 {"revision diff", diff.grid(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* t = QAccessible::queryAccessibleInterface(c.grid);
        ASSERT_NE(t, nullptr);
        const int cells = t->tableInterface()->rowCount() * t->tableInterface()->columnCount();
        const int cols = t->tableInterface()->columnCount();
        ASSERT_GT(cells, 0);
        for (QAccessibleInterface* header : {t->child(cells), t->child(cells + cols)}) {
            ASSERT_NE(header, nullptr);
            QAccessibleActionInterface* action = header->actionInterface();
            EXPECT_EQ(action != nullptr, c.pressable) << header->text(QAccessible::Name).toStdString();
            if (action) {
                EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
            }
        }
    }
    Clock::setShared(nullptr);
}

TEST_F(AccessibleGridFixture, TakingTheFocusAnnouncesTheCellAfterTheTable)
{
    a11ytest::AccessibleEventLog log;
    show(numbered(5, 4));
    grid->clearFocus();
    log.clear();
    // Without the focus a move is a selection only.
    select({2, 1});
    EXPECT_TRUE(log.of(grid.get(), QAccessible::Focus).isEmpty());
    const QList<a11ytest::AccessibleEventRecord> selections = log.of(grid.get(), QAccessible::Selection);
    ASSERT_EQ(selections.size(), 1);
    EXPECT_EQ(selections[0].name, QStringLiteral("21"));
    EXPECT_TRUE(selections[0].selected);

    // Qt announces the grid itself as it takes the focus; the cell comes after it, so a screen
    // reader settles on the cell and says it.
    log.clear();
    grid->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const a11ytest::AccessibleEventRecord* last = log.lastFocus();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->object, grid.get());
    EXPECT_EQ(last->child, 2 * 4 + 1);
    EXPECT_EQ(last->role, QAccessible::Cell);
    EXPECT_EQ(last->name, QStringLiteral("21"));
    EXPECT_EQ(std::pair(last->row, last->col), std::pair(2, 1));
    EXPECT_TRUE(last->focused);
}

}  // namespace
