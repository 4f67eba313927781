/*
 * Drives the grid widgets with synthetic mouse and key events and checks what they report, where
 * they place things and what they paint. Most tests build a sheet, turn it into inputs, show a
 * grid and compare one text log, so the order between different signals is checked along with
 * their content. The fixture only records: nothing reported is written back to the sheet, so a
 * test that needs the host's answer passes new inputs itself. Time stands still on a virtual clock
 * until a test advances it, which makes delayed publishing and running timers exact. Expected
 * positions rest on a letter strip 30 points high, a row number strip 38 wide, and default cells
 * of 100 by 36.
 */
#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Grid/SheetMergeIcons.h"
#include "Sheets/Grid/SheetTimerOverlay.h"
#include "Sheets/Grid/SheetDatePicker.h"
#include "Sheets/Grid/SheetGridCells.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

using namespace gridtest;

using Log = QStringList;

// An editable grid on the virtual clock, logging every signal as text.
struct GridFixture : ::testing::Test {
    VirtualClock clock;
    std::unique_ptr<SheetGridView> grid;
    // One list for all signals, in the order they arrive. show() does not clear it, so a test with
    // several phases clears it between them.
    Log log;

    GridFixture() { Clock::setShared(&clock); }
    ~GridFixture() override
    {
        // Destroys the grid while the virtual clock is still the shared one; the member itself
        // would be destroyed only after the clock had been taken out.
        grid.reset();
        Clock::setShared(nullptr);
    }

    static QString cellText(CellRef c) { return QStringLiteral("%1,%2").arg(c.row).arg(c.col); }

    // Replaces any earlier grid, so pointers taken from that one must be fetched again. Signals
    // are connected after the grid is shown, which keeps whatever it emits while being set up out
    // of the log.
    SheetGridView& show(SheetGridView::Inputs in, QSize size = {700, 500})
    {
        grid = std::make_unique<SheetGridView>();
        grid->setInputs(std::move(in));
        grid->resize(size);
        grid->show();
        SheetGridView* g = grid.get();
        // Makes a slot that logs a name and a cell. The slot keeps the bare pointer, so the name
        // has to be a string literal or something else that outlives the grid.
        const auto cell = [this](const char* name) {
            return [this, name](CellRef c) { log << QStringLiteral("%1 %2").arg(QLatin1String(name), cellText(c)); };
        };
        const auto index = [this](const char* name) {
            return [this, name](int i) { log << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(i); };
        };
        QObject::connect(g, &SheetGridView::cellTapped, cell("tap"));
        QObject::connect(g, &SheetGridView::cellShiftTapped, cell("shift"));
        QObject::connect(g, &SheetGridView::cellCmdTapped, cell("cmd"));
        QObject::connect(g, &SheetGridView::cellDragStarted, cell("dragStart"));
        QObject::connect(g, &SheetGridView::cellDragChanged, cell("drag"));
        QObject::connect(g, &SheetGridView::checkboxToggled, cell("toggle"));
        QObject::connect(g, &SheetGridView::fillDragEnded, cell("fill"));
        QObject::connect(g, &SheetGridView::rowHeaderTapped, index("row"));
        QObject::connect(g, &SheetGridView::colHeaderTapped, index("col"));
        QObject::connect(g, &SheetGridView::colHeaderShiftTapped, index("colShift"));
        QObject::connect(g, &SheetGridView::colHeaderCmdTapped, index("colCmd"));
        QObject::connect(g, &SheetGridView::cellDoubleTapped,
                         [this](CellRef c, double x) { log << QStringLiteral("double %1 %2").arg(cellText(c)).arg(x); });
        QObject::connect(g, &SheetGridView::colWidthChanged,
                         [this](int c, double w) { log << QStringLiteral("width %1 %2").arg(c).arg(w); });
        QObject::connect(g, &SheetGridView::inlineTextEdited, [this](const QString& t) { log << QStringLiteral("text ") + t; });
        // Editor commands are logged as their enum number; tests build the expected entry with the
        // same cast.
        QObject::connect(g, &SheetGridView::inlineEditCmd, [this](SheetInlineEditCmd c) { log << QStringLiteral("cmd %1").arg(int(c)); });
        QObject::connect(g, &SheetGridView::selectChanged, [this](int r, int c, const QString& t) {
            // The brackets keep an empty value visible: clearing a choice reads "select 2,1 []".
            log << QStringLiteral("select %1 [%2]").arg(cellText({r, c}), t);
        });
        QObject::connect(g, &SheetGridView::timerStarted, [this](int r, int c) { log << "timerStart " + cellText({r, c}); });
        QObject::connect(g, &SheetGridView::timerStopped, [this](int r, int c) { log << "timerStop " + cellText({r, c}); });
        QObject::connect(g, &SheetGridView::timerChanged, [this](int r, int c, double s) {
            log << QStringLiteral("timerSet %1 %2").arg(cellText({r, c})).arg(s);
        });
        QObject::connect(g, &SheetGridView::dateChanged, [this](int r, int c, const QString& t) {
            log << QStringLiteral("date %1 %2").arg(cellText({r, c}), t);
        });
        QObject::connect(g, &SheetGridView::overlayDismissed, [this] { log << QStringLiteral("dismissed"); });
        return *g;
    }

    // The merge map is derived from the sheet as it is now, so merges must be made before this
    // call. Selection, editing and timer fields keep their defaults for the test to fill in.
    static SheetGridView::Inputs inputsOf(const SheetData& d)
    {
        SheetGridView::Inputs in;
        in.sheet = d;
        in.mergeMap = SheetMergeMap::build(d);
        in.activeTabIdx = d.activeIdx();
        return in;
    }

    QPoint center(CellRef c) const { return cellCenter(*grid, c); }
    // Takes the horizontal scroll only, because the letter strip moves sideways with the columns
    // and never up or down.
    QPoint headerCenter(int col) const { return grid->gridGeometry().colHeaderRect(col, grid->scrollPosition().x()).center().toPoint(); }
};

Qt::KeyboardModifiers cmdMod()
{
    // Asks the key map for the modifier instead of naming one, so the tests hold on platforms
    // where Command is a different Qt modifier.
    return KeyMap::platformModifiers(KeyMap::Command);
}

SheetData typedSheet(int rows, int cols, int col, SheetColType type)
{
    SheetData d = numbered(rows, cols);
    SheetColCfg cfg;
    cfg.type = type;
    auto& map = d.activeTab().meta.colCfg;
    // The column settings are optional and keyed by column letters, so column 1 is stored under
    // "B". The map has to exist before the insert.
    if (!map) map = QMap<QString, SheetColCfg>();
    map->insert(FormulaEngine::colLetters(col), cfg);
    return d;
}

void setCfg(SheetData& d, int col, const SheetColCfg& cfg)
{
    // Unlike typedSheet(), this works on an existing sheet and takes complete settings. Settings
    // already stored for the column are replaced.
    auto& map = d.activeTab().meta.colCfg;
    if (!map) map = QMap<QString, SheetColCfg>();
    map->insert(FormulaEngine::colLetters(col), cfg);
}

// ---- Layout ----------------------------------------------------------------------------------

TEST(SheetGridViewLayout, ColumnsAndRowsFillTheViewportWithPadding)
{
    const SheetData three = SheetData::makeDefault(10, 3);
    // The row number strip takes 38 of the 500 points. The larger of the columns that fill the
    // rest and one more than the sheet has wins: 5 against 4 here, while at 200 points it is 2
    // against 4.
    EXPECT_EQ(SheetGridView::columnWidths(three, true, 500).size(), 5);   // ceil(462 / 100)
    EXPECT_EQ(SheetGridView::columnWidths(three, true, 200).size(), 4);   // N + 1
    EXPECT_EQ(SheetGridView::columnWidths(three, false, 2000).size(), 3);
    // The letter strip takes 30 points: (400 - 30) / 36 rounds up to 11, less than the 10 rows
    // plus 5 spare ones. At 1000 points 970 / 36 rounds up to 27, which is more than 15.
    EXPECT_EQ(SheetGridView::gridRowCount(three, true, 400, 36), 15);     // max(11, 10 + 5)
    EXPECT_EQ(SheetGridView::gridRowCount(three, true, 1000, 36), 27);
    EXPECT_EQ(SheetGridView::gridRowCount(three, false, 1000, 36), 10);
    // An empty sheet still gets the 5 spare rows, since 70 / 36 rounds up to only 2.
    EXPECT_EQ(SheetGridView::gridRowCount(SheetData::makeDefault(0, 3), true, 100, 36), 5);
    // A zero stored height does not turn the row count into a division by zero.
    EXPECT_EQ(SheetGridView::gridRowCount(three, true, 400, 0), 15);
    SheetData stored = three;
    stored.activeTab().meta.colW = {150, 60};
    // Two widths are stored for three columns. The third column and the padding column after it
    // fall back to 100.
    EXPECT_EQ(SheetGridView::columnWidths(stored, true, 200), (QList<double>{150, 60, 100, 100}));
}

TEST_F(GridFixture, FrozenBandsStayPutWhileTheRestScrolls)
{
    SheetData d = numbered(60, 12);
    d.activeTab().meta.frozenRows = 2;
    d.activeTab().meta.frozenCols = 1;
    d.activeTab().meta.colW = {120};
    show(inputsOf(d));
    // 30 + 2 * 36 for the two frozen rows; the next check is 38 + 120 for the one frozen column.
    EXPECT_DOUBLE_EQ(grid->gridGeometry().frozenBottom(), 102);
    EXPECT_DOUBLE_EQ(grid->gridGeometry().scrollLeft(), 158);
    grid->setScrollPosition({200, 300});
    EXPECT_EQ(grid->cellViewportRect({0, 0}).topLeft(), QPointF(38, 30));
    // Row 1 is frozen, so its top stays at 30 + 36 = 66 despite the vertical scroll. Columns 1 and
    // 2 put the cell 200 points past the frozen edge, and the horizontal scroll takes exactly that
    // back.
    EXPECT_EQ(grid->cellViewportRect({1, 3}).topLeft(), QPointF(158 + 200 - 200, 66));
    EXPECT_EQ(grid->cellViewportRect({20, 0}).topLeft(), QPointF(38, 30 + 20 * 36 - 300));
    // The scroll state reports the offset of the content, so scrolling down by 300 gives a
    // negative number.
    EXPECT_EQ(grid->scrollState()->verticalOffset(), -300);
    EXPECT_TRUE(grid->scrollState()->isScrolledDown());
}

// ---- Clicks ----------------------------------------------------------------------------------

TEST_F(GridFixture, ClicksAndHeaderClicksGoThroughTheKeyMap)
{
    show(inputsOf(numbered(5, 3)));
    click(*grid, center({1, 1}));
    click(*grid, center({2, 1}), Qt::ShiftModifier);
    // With both modifiers held, Command wins over Shift, for cells as for the letter headers
    // below.
    click(*grid, center({3, 2}), cmdMod() | Qt::ShiftModifier);
    click(*grid, center({7, 4}));  // a padding cell is still a click
    click(*grid, grid->gridGeometry().rowHeaderRect(2, 0).center().toPoint());
    click(*grid, grid->gridGeometry().rowHeaderRect(6, 0).center().toPoint());  // padding row: nothing
    click(*grid, headerCenter(0));
    click(*grid, headerCenter(1), Qt::ShiftModifier);
    click(*grid, headerCenter(2), cmdMod() | Qt::ShiftModifier);
    click(*grid, headerCenter(3));  // the empty column after the table: nothing
    EXPECT_EQ(log, (Log{"tap 1,1", "shift 2,1", "cmd 3,2", "tap 7,4", "row 2", "col 0", "colShift 1", "colCmd 2"}));
}

TEST_F(GridFixture, ADisplayOnlyGridReportsNoGesture)
{
    // Column 1 holds checkboxes so that the click on its centre would toggle one if the grid were
    // editable.
    SheetGridView::Inputs in = inputsOf(typedSheet(5, 3, 1, SheetColType::checkbox));
    in.isEditable = false;
    show(in);
    click(*grid, center({1, 0}));
    click(*grid, center({1, 1}));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, center({2, 0}));
    click(*grid, headerCenter(0));
    click(*grid, grid->gridGeometry().rowHeaderRect(1, 0).center().toPoint());
    EXPECT_TRUE(log.isEmpty()) << log.join(" | ").toStdString();
    // A display-only grid gets no padding either: its size is that of the sheet, however large the
    // view.
    EXPECT_EQ(grid->gridGeometry().colCount(), 3);
    EXPECT_EQ(grid->gridGeometry().rowCount(), 5);
}

TEST_F(GridFixture, CheckboxSymbolsTapThenToggle)
{
    SheetData d = typedSheet(6, 3, 2, SheetColType::checkbox);
    d.activeTab().meta.frozenRows = 1;
    show(inputsOf(d));
    click(*grid, center({4, 2}));
    // The tap comes before the toggle, so a host has the cell selected by the time it is told to
    // change it.
    EXPECT_EQ(log, (Log{"tap 4,2", "toggle 4,2"}));
    log.clear();
    // 40 points from the centre is still inside the column, which reaches 50 to each side, but
    // clear of the symbol.
    click(*grid, center({4, 2}) + QPoint(40, 0));  // beside the symbol: a plain click
    EXPECT_EQ(log, (Log{"tap 4,2"}));
    log.clear();
    // Double clicks: a checkbox cell below the header rows reports none; the header row does.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, center({3, 2}) + QPoint(40, 0));
    // Row 0 is the frozen row, which counts as a header: there the checkbox column behaves like
    // any other cell.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, center({0, 2}) + QPoint(40, 0));
    EXPECT_FALSE(log.contains("double 3,2 " + QString::number(0)));
    // mouseDClick() also sends ordinary presses, and these log taps. Filtering by the signal's
    // name leaves them out of the comparison.
    EXPECT_TRUE(log.filter(QStringLiteral("double 3,2")).isEmpty());
    EXPECT_EQ(log.filter(QStringLiteral("double 0,2")).size(), 1);
}

TEST_F(GridFixture, DoubleClicksReportTheCaretFromTheTextInset)
{
    show(inputsOf(numbered(5, 3)));
    const QRectF r = grid->cellViewportRect({1, 1});
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(int(r.left()) + 5, int(r.center().y())));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(int(r.left()) + 60, int(r.center().y())));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, center({6, 1}));  // padding row
    // The caret position is measured from the text inset 8 points inside the cell: 60 - 8 gives
    // 52, while 5 - 8 would be negative and is held at 0. The padding row adds no entry.
    EXPECT_EQ(log.filter(QStringLiteral("double")), (Log{"double 1,1 0", "double 1,1 52"}));
}

// ---- Drags -----------------------------------------------------------------------------------

TEST_F(GridFixture, DragSelectionReportsStartThenEachNewCell)
{
    show(inputsOf(numbered(8, 4)));
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(150, 80));  // (1, 1)
    // Still inside the pressed cell, so it adds no change entry. Entries follow cells, not mouse
    // moves.
    QTest::mouseMove(grid->viewport(), QPoint(151, 81));
    QTest::mouseMove(grid->viewport(), QPoint(200, 120));                        // (2, 1)
    QTest::mouseMove(grid->viewport(), QPoint(260, 200));                        // (4, 2)
    QTest::mouseMove(grid->viewport(), QPoint(265, 205));                        // same cell
    // Left of x 38 there is no cell. A selection drag ignores such a point and keeps its last
    // cell, where a fill drag would clamp it to column 0.
    QTest::mouseMove(grid->viewport(), QPoint(20, 205));                         // over the row numbers
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(20, 205));
    EXPECT_EQ(log, (Log{"tap 1,1", "dragStart 1,1", "drag 2,1", "drag 4,2"}));
    log.clear();
    // A drag that starts in the letter strip reports nothing.
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, QPoint(150, 10));
    QTest::mouseMove(grid->viewport(), QPoint(260, 200));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, QPoint(260, 200));
    // Only drag entries are ruled out here; whatever else a press on a letter may log is left
    // open.
    EXPECT_TRUE(log.filter(QStringLiteral("drag")).isEmpty());
}

TEST_F(GridFixture, FillHandleDragsOnOneAxisAndReportsTheTarget)
{
    SheetGridView::Inputs in = inputsOf(numbered(10, 4));
    in.selectedCell = CellRef{1, 1};
    in.selectedCells = {{1, 1}};
    show(in);
    const std::optional<QPointF> handle = grid->fillHandleCenter();
    ASSERT_TRUE(handle);
    // The right edge of column 1 and the bottom edge of row 1, that is, the corner of the selected
    // cell.
    EXPECT_EQ(*handle, QPointF(38 + 200, 30 + 72));
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, handle->toPoint());
    // Moving straight down settles the axis. The next point lies 50 to the left and 90 below the
    // handle, and the target still keeps the selection's column.
    QTest::mouseMove(grid->viewport(), handle->toPoint() + QPoint(0, 40));
    QTest::mouseMove(grid->viewport(), center({4, 1}));
    EXPECT_EQ(grid->fillTargetCell(), (CellRef{4, 1}));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, center({4, 1}));
    // No tap is logged, although the handle sits on the corner of a cell: a press on it belongs to
    // the fill drag alone.
    EXPECT_EQ(log, (Log{"fill 4,1"}));
    EXPECT_EQ(grid->fillTargetCell(), std::nullopt);
    // Scrolled so that the corner lies under the frozen column: no handle.
    SheetData d = numbered(10, 12);
    d.activeTab().meta.frozenCols = 1;
    in = inputsOf(d);
    in.selectedCells = {{1, 1}};
    grid->setInputs(in);
    // The corner moves from x 238 to 88, left of the frozen edge at 138.
    grid->setScrollPosition({150, 0});
    EXPECT_EQ(grid->fillHandleCenter(), std::nullopt);
}

TEST_F(GridFixture, CellsUnderViewportPointsForTheFillDrag)
{
    SheetGridView::Inputs in = inputsOf(numbered(30, 6));
    // The height in the inputs is the one used for layout, so y 75 gives (75 - 30) / 20, which is
    // row 2.
    in.rowHeight = 20;
    show(in, {500, 300});
    EXPECT_EQ(grid->cellAtViewportPoint({250, 75}), (CellRef{2, 2}));
    // Points over the header strips are clamped to the first row or column instead of giving no
    // cell, so a fill drag keeps a target when the mouse strays there.
    EXPECT_EQ(grid->cellAtViewportPoint({250, 10}), (CellRef{0, 2}));
    EXPECT_EQ(grid->cellAtViewportPoint({10, 75}), (CellRef{2, 0}));
    EXPECT_EQ(grid->cellAtViewportPoint({490, 75}), (CellRef{2, 4}));
    grid->setScrollPosition({0, 40});
    // The scroll is added before dividing: (75 - 30 + 40) / 20 is row 4.
    EXPECT_EQ(grid->cellAtViewportPoint({250, 75}), (CellRef{4, 2}));
}

// ---- Column resizing -------------------------------------------------------------------------

TEST_F(GridFixture, ResizingIsHeldBetweenFiftyAndSixHundred)
{
    show(inputsOf(numbered(4, 3)), {900, 400});
    const QPoint edge(38 + 100 - 3, 15);  // inside column 0's handle
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(grid->viewport(), edge + QPoint(-1, 0));  // under the 2-point minimum
    // Until the mouse has moved far enough no column counts as being resized, so a plain click on
    // the handle changes no width.
    EXPECT_EQ(grid->resizingCol(), std::nullopt);
    QTest::mouseMove(grid->viewport(), edge + QPoint(-400, 0));
    EXPECT_EQ(grid->resizingCol(), 0);
    // 100 - 400 would be negative; the proposed width stops at the lower bound.
    EXPECT_DOUBLE_EQ(grid->resizeProposedW(), 50);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, edge + QPoint(-400, 0));
    // Column 0 is still 100 wide here, because its new width was only logged and never passed back
    // in. That is why column 1 still ends at 238.
    const QPoint edge1(38 + 200 + 3, 15);  // column 1's handle reaches 6 points past its edge
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, edge1);
    QTest::mouseMove(grid->viewport(), edge1 + QPoint(600, 0));
    // 100 + 600 is 700, held at the upper bound.
    EXPECT_DOUBLE_EQ(grid->resizeProposedW(), 600);
    EXPECT_FALSE(grabViewport(*grid).isNull());  // the guide paints
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, edge1 + QPoint(600, 0));
    EXPECT_EQ(log, (Log{"width 0 50", "width 1 600"}));
    EXPECT_EQ(grid->resizingCol(), std::nullopt);
    // Auto-fit: an empty column gives 50.
    log.clear();
    SheetData empty = SheetData::makeDefault(3, 3);
    grid->setInputs(inputsOf(empty));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, QPoint(38 + 300 - 3, 15));
    // Looks for one entry instead of comparing the whole log, as the presses within a double click
    // may add others.
    EXPECT_TRUE(log.contains("width 2 50")) << log.join(" | ").toStdString();
}

// ---- In-cell editor --------------------------------------------------------------------------

struct EditorFixture : GridFixture {
    // Taken from the grid that open() shows; calling show() again replaces that grid and makes
    // this pointer stale.
    SheetInlineCellEditor* editor = nullptr;

    void open(const QString& text, SheetColType type = SheetColType::text)
    {
        SheetGridView::Inputs in = inputsOf(typedSheet(5, 3, 1, type));
        in.selectedCell = CellRef{1, 1};
        in.selectedCells = {{1, 1}};
        in.isEditingCell = true;
        in.inlineEditText = text;
        in.inlineFocusToken = 1;
        show(in);
        editor = grid->inlineEditor();
        // A fatal assertion leaves only this helper, not the test that called it, so the test
        // would go on after a failure here.
        ASSERT_TRUE(editor->isVisible());
        // Runs what opening the editor left due, so the tests start typing with that already done.
        clock.runDue();
    }
};

TEST_F(EditorFixture, ReturnPublishesTypedTextBeforeCommitting)
{
    open(QString());
    QTest::keyClicks(editor, QStringLiteral("abc"));
    EXPECT_TRUE(log.isEmpty());  // coalesced
    QTest::keyClick(editor, Qt::Key_Return);
    // The order matters: a host that commits on the command must already have the last typed text,
    // or it would store the older one.
    EXPECT_EQ(log, (Log{"text abc", QStringLiteral("cmd %1").arg(int(SheetInlineEditCmd::commit))}));
}

TEST_F(EditorFixture, TypingIsPublishedAfterOneFrame)
{
    open(QString());
    QTest::keyClicks(editor, QStringLiteral("xy"));
    // Nothing is published until the virtual time passes, and two keystrokes within the delay give
    // one entry.
    clock.advance(SheetInlineCellEditor::publishDelayMs);
    EXPECT_EQ(log, (Log{"text xy"}));
}

TEST_F(EditorFixture, EscapeDropsUnpublishedTyping)
{
    open(QStringLiteral("old"));
    QTest::keyClicks(editor, QStringLiteral("zz"));
    QTest::keyClick(editor, Qt::Key_Escape);
    // Lets time go on, so that a publish still pending after Escape would show up in the log.
    clock.advance(100);
    EXPECT_EQ(log, (Log{QStringLiteral("cmd %1").arg(int(SheetInlineEditCmd::cancel))}));
}

TEST_F(EditorFixture, OptionReturnHoldsALineBreakAndSendsNothing)
{
    open(QStringLiteral("one"));
    // The typed text has to follow "one", and a freshly filled text field has its cursor at the
    // start.
    editor->moveCursor(QTextCursor::End);
    const Qt::KeyboardModifiers option = KeyMap::platformModifiers(KeyMap::Option);
    QTest::keyClick(editor, Qt::Key_Return, option);
    QTest::keyClick(editor, Qt::Key_Return, option | Qt::ShiftModifier);
    QTest::keyClicks(editor, QStringLiteral("two"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("one\n\ntwo"));
    EXPECT_TRUE(log.filter(QStringLiteral("cmd")).isEmpty());
    QTest::keyClick(editor, Qt::Key_Return);
    // Only the first entry is compared; the commit command follows it. Since the clock has not
    // moved, nothing was published earlier.
    EXPECT_EQ(log.first(), QStringLiteral("text one\n\ntwo"));
}

TEST_F(EditorFixture, ShiftReturnTabAndShiftTabMoveTheEdit)
{
    open(QStringLiteral("v"));
    // The fixture does not answer commands, so the editor stays open and all three keys reach the
    // same one.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(editor, Qt::Key_Tab);
    // Qt reports Shift+Tab as Key_Backtab with Shift held, not as Key_Tab.
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(log.filter(QStringLiteral("cmd")),
              (Log{QStringLiteral("cmd %1").arg(int(SheetInlineEditCmd::commitPrevious)),
                   QStringLiteral("cmd %1").arg(int(SheetInlineEditCmd::tab)),
                   QStringLiteral("cmd %1").arg(int(SheetInlineEditCmd::shiftTab))}));
}

TEST_F(EditorFixture, HostTextWaitsWhileTypingIsUnpublished)
{
    open(QStringLiteral("a"));
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("b"));
    // Starts from the grid's current inputs, so that the text is the one thing that differs.
    SheetGridView::Inputs in = grid->inputs();
    in.inlineEditText = QStringLiteral("host");
    grid->setInputs(in);
    // Host text must not overwrite keystrokes the host has not heard of yet. Once they are
    // published, it is taken over again.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("ab"));
    clock.advance(SheetInlineCellEditor::publishDelayMs);
    in.inlineEditText = QStringLiteral("later");
    grid->setInputs(in);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("later"));
}

TEST_F(EditorFixture, NotShownForCheckboxSelectOrDateCells)
{
    for (SheetColType t : {SheetColType::checkbox, SheetColType::select, SheetColType::date}) {
        SheetGridView::Inputs in = inputsOf(typedSheet(5, 3, 1, t));
        in.selectedCell = CellRef{1, 1};
        in.isEditingCell = true;
        in.inlineEditText = QStringLiteral("x");
        show(in);
        // The editor stays hidden although the inputs ask for editing: the column's type overrules
        // them.
        EXPECT_FALSE(grid->inlineEditor()->isVisible()) << int(t);
    }
}

// ---- Pop-overs -------------------------------------------------------------------------------

struct PopoverFixture : GridFixture {
    SheetData selectSheet()
    {
        SheetData d = numbered(20, 4);
        SheetColCfg cfg;
        cfg.type = SheetColType::select;
        cfg.opts = QList<SheetSelectOpt>{{"Red", "#FF0000"}, {"Green", "#00FF00"}, {"Blue", "#0000FF"}};
        setCfg(d, 1, cfg);
        // Green is option 1. The other cells of the column keep the numbers they were filled with,
        // which match no option.
        d.setCell(2, 1, T(QStringLiteral("Green")));
        return d;
    }
};

TEST_F(PopoverFixture, SelectListChoosesByKeysFromAnywhereAndClearsTheCurrentValue)
{
    show(inputsOf(selectSheet()));
    grid->requestOverlay({SheetGridOverlayType::select, {2, 1}});
    auto* list = qobject_cast<SheetSelectOverlayContent*>(grid->popover());
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(list->isKeyMonitorInstalled());
    EXPECT_EQ(list->highlightIdx(), 1);
    // Keys reach the list through the application filter, whichever widget has them.
    QTest::keyClick(grid.get(), Qt::Key_Down, cmdMod());
    EXPECT_EQ(list->highlightIdx(), 2);
    QTest::keyClick(grid.get(), Qt::Key_Down);
    // Down on the last option stays there; the highlight does not wrap round to the first.
    EXPECT_EQ(list->highlightIdx(), 2);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_EQ(log, (Log{"select 2,1 [Blue]", "dismissed"}));
    EXPECT_FALSE(grid->hasOpenOverlay());
    log.clear();
    grid->requestOverlay({SheetGridOverlayType::select, {2, 1}});
    list = qobject_cast<SheetSelectOverlayContent*>(grid->popover());
    // The choice of Blue was only logged, so the sheet still holds Green. Clicking the current
    // value removes it, which is reported as an empty text.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(1).center().toPoint());
    EXPECT_EQ(log, (Log{"select 2,1 []", "dismissed"}));
    log.clear();
    grid->requestOverlay({SheetGridOverlayType::select, {3, 1}});  // holds a number: no current value
    list = qobject_cast<SheetSelectOverlayContent*>(grid->popover());
    // With no matching option the highlight starts at the first one, so Return has something to
    // choose.
    EXPECT_EQ(list->highlightIdx(), 0);
    QTest::keyClick(grid.get(), Qt::Key_Escape);
    EXPECT_EQ(log, (Log{"dismissed"}));
    // Reads the list after Escape has closed it, so the object has to outlive its own dismissal.
    EXPECT_FALSE(list->isKeyMonitorInstalled());
}

TEST_F(PopoverFixture, TheSelectListsOptionsAreAccessibleItems)
{
    show(inputsOf(selectSheet()));
    grid->requestOverlay({SheetGridOverlayType::select, {2, 1}});
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid->popover());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* green = list->child(1);
    EXPECT_EQ(green->role(), QAccessible::ListItem);
    EXPECT_EQ(green->text(QAccessible::Name), QStringLiteral("Green"));
    // Selected marks the option the cell holds now.
    EXPECT_TRUE(green->state().selected);
    EXPECT_EQ(list->indexOfChild(green), 1);
    // The accessible press ends like a key or a click: the value is reported first, then the
    // dismissal.
    list->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(log, (Log{"select 2,1 [Blue]", "dismissed"}));
}

TEST_F(PopoverFixture, PlacementFollowsTheAnchorAndTheViewportEdges)
{
    SheetData d = selectSheet();
    d.activeTab().meta.colW = {300, 100, 100, 100};
    show(inputsOf(d), {700, 400});
    // Scrolled before the list opens, because scrolling an open one closes it.
    grid->setScrollPosition({120, 0});
    grid->requestOverlay({SheetGridOverlayType::select, {2, 1}});
    EXPECT_EQ(grid->overlayCellFrame(), QRectF(218, 102, 100, 36));  // 38 + 300 - 120
    // The list hangs from the lower left corner of the cell: 102 + 36 = 138.
    EXPECT_EQ(grid->popover()->geometry().topLeft(), QPoint(218, 138));
    // Above the cell when the list does not fit below; never above the top.
    EXPECT_EQ(SheetGridPopover::placement({50, 300, 100, 36}, {100, 120}, {700, 376}), QPointF(50, 180));
    EXPECT_EQ(SheetGridPopover::placement({50, 80, 100, 36}, {100, 400}, {700, 376}), QPointF(50, 0));
    EXPECT_EQ(SheetGridPopover::placement({600, 40, 100, 36}, {220, 240}, {700, 600}), QPointF(480, 76));
}

TEST_F(PopoverFixture, ScrollingClosesAnOpenPopoverOnce)
{
    show(inputsOf(selectSheet()));
    grid->requestOverlay({SheetGridOverlayType::select, {2, 1}});
    // One pixel is enough, and moving the bar from code counts like scrolling by hand.
    grid->horizontalScrollBar()->setValue(1);
    EXPECT_EQ(log, (Log{"dismissed"}));
    EXPECT_FALSE(grid->hasOpenOverlay());
    EXPECT_EQ(grid->popover(), nullptr);
}

TEST_F(PopoverFixture, TimerStartsStopsAndConfirmsOnTheInjectedClock)
{
    SheetData d = typedSheet(5, 3, 1, SheetColType::timer);
    d.setCell(1, 1, N(3725));
    show(inputsOf(d));
    grid->requestOverlay({SheetGridOverlayType::timer, {1, 1}});
    auto* timer = qobject_cast<SheetTimerOverlayContent*>(grid->popover());
    ASSERT_NE(timer, nullptr);
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The display leaves the hour unpadded,
    // while the fields pad each part to two digits.
    EXPECT_EQ(timer->displayText(), QStringLiteral("1:02:05"));
    EXPECT_EQ(timer->hoursField()->text(), QStringLiteral("01"));
    EXPECT_EQ(timer->minutesField()->text(), QStringLiteral("02"));
    EXPECT_EQ(timer->secondsField()->text(), QStringLiteral("05"));
    // Space in a field starts the timer and types nothing.
    QTest::keyClick(timer->minutesField(), Qt::Key_Space);
    EXPECT_EQ(log, (Log{"timerStart 1,1", "dismissed"}));
    EXPECT_EQ(timer->isVisible(), false);
    log.clear();

    // The session's timer runs on the cell: live display, Space stops.
    SheetGridView::Inputs in = grid->inputs();
    // Started 5 seconds ago with 60 already counted, so the display shows 65 seconds, and 66 once
    // the clock moves on by one.
    in.runningTimer = SheetRunningTimer{{1, 1}, 0, clock.now().addSecs(-5), 60};
    grid->setInputs(in);
    grid->requestOverlay({SheetGridOverlayType::timer, {1, 1}});
    timer = qobject_cast<SheetTimerOverlayContent*>(grid->popover());
    EXPECT_EQ(timer->displayText(), QStringLiteral("0:01:05"));
    clock.advance(1000);
    EXPECT_EQ(timer->displayText(), QStringLiteral("0:01:06"));
    QTest::keyClick(grid.get(), Qt::Key_Return);  // consumed, nothing while running
    // Neither a set time nor a dismissal: Return confirms a manual entry, and there is none while
    // the timer runs.
    EXPECT_TRUE(log.isEmpty());
    QTest::keyClick(grid.get(), Qt::Key_Space, cmdMod());
    EXPECT_EQ(log, (Log{"timerStop 1,1", "dismissed"}));
    log.clear();

    // Manual entry: 1, empty, 30 gives 3630; an unreadable field disables Confirm.
    in.runningTimer.reset();
    grid->setInputs(in);
    grid->requestOverlay({SheetGridOverlayType::timer, {1, 1}});
    timer = qobject_cast<SheetTimerOverlayContent*>(grid->popover());
    timer->hoursField()->setText(QStringLiteral("x"));
    EXPECT_FALSE(timer->confirmButton()->isEnabled());
    // Return follows the button: with Confirm disabled it reports nothing and leaves the pop-over
    // open for correction.
    QTest::keyClick(grid.get(), Qt::Key_Return);
    EXPECT_TRUE(log.isEmpty());
    timer->hoursField()->setText(QStringLiteral("1"));
    timer->minutesField()->clear();
    timer->secondsField()->setText(QStringLiteral("30"));
    QTest::keyClick(grid.get(), Qt::Key_Return);
    // 1 * 3600 + 0 + 30: an empty field counts as zero, unlike an unreadable one.
    EXPECT_EQ(log, (Log{"timerSet 1,1 3630", "dismissed"}));
}

TEST_F(PopoverFixture, RunningTimerCellsRedrawOncePerSecond)
{
    SheetData d = typedSheet(5, 3, 1, SheetColType::timer);
    SheetGridView::Inputs in = inputsOf(d);
    in.runningTimer = SheetRunningTimer{{1, 1}, 0, clock.now(), 0};
    show(in);
    // The count covers everything waiting on the clock, so this also shows that an idle grid
    // schedules nothing besides the redraw.
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_EQ(clock.nextDueInMs(), 1000);
    in.runningTimer.reset();
    grid->setInputs(in);
    // Without a running timer the redraw must be cancelled, not merely left to run out.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(PopoverFixture, SelectionChangesCloseTheDatePickerUnlessItsOwnCell)
{
    SheetData d = typedSheet(5, 3, 1, SheetColType::date);
    SheetGridView::Inputs in = inputsOf(d);
    in.selectedCell = CellRef{1, 1};
    show(in);
    grid->requestOverlay({SheetGridOverlayType::date, {1, 1}});
    in.selectedCell = CellRef{1, 1};
    in.selectedCells = {{1, 1}};
    // The set of selected cells changed but the selected cell did not, so the picker stays open.
    grid->setInputs(in);
    EXPECT_TRUE(grid->hasOpenOverlay());
    // Another cell of the same date column closes it just as well: the cell counts, not the column
    // type.
    in.selectedCell = CellRef{2, 1};
    grid->setInputs(in);
    EXPECT_FALSE(grid->hasOpenOverlay());
    EXPECT_EQ(log, (Log{"dismissed"}));
}

// ---- Renders ---------------------------------------------------------------------------------

TEST_F(GridFixture, RendersFrozenBandsMergesSelectionAndConditionalColours)
{
    SheetData d = numbered(40, 10);
    d.activeTab().meta.frozenRows = 1;
    d.activeTab().meta.frozenCols = 1;
    d.setCell(0, 3, SheetCellVal::styled(T(QStringLiteral("head")), SheetCellStyle{{}, {}, QStringLiteral("#FF0000")}));
    // Covers rows 3 and 4 in columns 2 and 3. The sample below is taken in the opposite corner, at
    // (4, 3), where the fill shows only if the block is painted as one.
    mergeAt(d, 3, 2, 2, 2, T(QStringLiteral("m")), SheetCellStyle{{}, {}, QStringLiteral("#00FF00")});
    SheetColCfg sel;
    sel.type = SheetColType::select;
    sel.opts = QList<SheetSelectOpt>{{"Hot", "#AA00AA"}};
    setCfg(d, 5, sel);
    d.setCell(2, 5, T(QStringLiteral("Hot")));
    SheetGridView::Inputs in = inputsOf(d);
    in.condStyle = [](int r, int c) -> std::optional<SheetCondStyle> {
        if (r == 6 && c == 1) return SheetCondStyle{QStringLiteral("#0000FF"), {}, {}, {}};
        return std::nullopt;
    };
    in.selectedCell = CellRef{2, 5};
    in.selectedCells = {{2, 5}};
    in.formulaRefCells = {{6, 4}};
    show(in, {900, 500});
    for (const QPalette& pal : {lightPalette(), darkPalette()}) {
        grid->setPalette(pal);
        // The same grid serves both palettes, and the previous round left it scrolled.
        grid->setScrollPosition({0, 0});
        QImage img = grabViewport(*grid);
        EXPECT_GT(distinctColours(img), 4);
        EXPECT_TRUE(near(img.pixelColor(cellCorner(*grid, {0, 3})), QColor(0xFF0000)));
        EXPECT_TRUE(near(img.pixelColor(grid->gridGeometry().cellRect({4, 3}, {}).center().toPoint()), QColor(0x00FF00)));
        EXPECT_TRUE(near(img.pixelColor(cellCorner(*grid, {6, 1})), QColor(0x0000FF)));
        // A selected select cell keeps its option colour.
        EXPECT_TRUE(near(img.pixelColor(cellCorner(*grid, {2, 5}) + QPoint(3, 3)), QColor(0xAA00AA)));
        // The formula reference has its orange outline.
        const QRectF ref = grid->cellViewportRect({6, 4});
        EXPECT_TRUE(near(img.pixelColor(QPoint(int(ref.left() + 1), int(ref.top() + 1))), SheetGridLook::orange(pal), 40));
        // Scrolled: the frozen row's red cell moves only sideways, the frozen column stays.
        grid->setScrollPosition({100, 200});
        img = grabViewport(*grid);
        EXPECT_TRUE(near(img.pixelColor(cellCorner(*grid, {0, 3})), QColor(0xFF0000)));
        EXPECT_EQ(grid->cellViewportRect({0, 3}).top(), 30);
        // Column 1 slid under the frozen column, which is drawn over it.
        EXPECT_EQ(grid->cellViewportRect({6, 1}).left(), 38);
        // At this scroll the blue cell starts at 138 - 100 = 38, exactly behind the frozen column.
        // The wider tolerance makes the check stricter, since even a colour close to blue would
        // fail.
        EXPECT_FALSE(near(img.pixelColor(cellCorner(*grid, {6, 1})), QColor(0x0000FF), 60));
        // The frozen column's cells stay at x 38 while the rows scroll under the band.
        EXPECT_TRUE(near(img.pixelColor(QPoint(45, 80)), SheetGridLook::surface(pal)));
    }
}

TEST(SheetCellLookColours, AFillTheUserChoseKeepsItsTextReadableInBothAppearances)
{
    // A cell's own fill and text colours are the user's; only a text colour left as it comes is
    // chosen, and on the user's fill it is the one that reads there, not the appearance's.
    const auto styled = [](std::optional<QString> text, std::optional<QString> fill) {
        // The style takes the text colour second and the fill third; leaving one out means the
        // user did not choose it.
        return SheetCellVal::styled(T(QStringLiteral("x")), SheetCellStyle{{}, std::move(text), std::move(fill)});
    };
    const struct {
        const char* what;
        SheetCellVal cell;
        std::optional<SheetCondStyle> cond;
        bool dark;
        // An invalid colour means no fill is expected, and the appearance's surface is compared
        // instead.
        QColor background;
        QColor text;
    } cases[] = {
        {"pale fill, dark appearance", styled({}, "#FFCCCC"), {}, true, QColor(0xFFCCCC), Qt::black},
        {"pale fill, light appearance", styled({}, "#FFCCCC"), {}, false, QColor(0xFFCCCC), Qt::black},
        {"deep fill, light appearance", styled({}, "#1A237E"), {}, false, QColor(0x1A237E), Qt::white},
        {"chosen text on a pale fill stays", styled("#FF0000", "#FFF9C4"), {}, true, QColor(0xFFF9C4), QColor(0xFF0000)},
        {"rule's pale fill, dark appearance", T(QStringLiteral("x")), SheetCondStyle{"#C8E6C9", {}, {}, {}}, true,
         QColor(0xC8E6C9), Qt::black},
        {"no fill follows the appearance", T(QStringLiteral("x")), {}, true, {}, Qt::white},
    };
    for (const auto& c : cases) {
        SheetData d = SheetData::makeDefault(2, 2);
        d.setCell(0, 0, c.cell);
        SheetGridCellInputs in;
        in.sheet = d;
        // The rule is copied into the function and answers for whichever cell is asked about; the
        // test looks at cell (0, 0) alone.
        if (c.cond) in.condStyle = [cond = *c.cond](int, int) { return std::optional<SheetCondStyle>(cond); };
        const QPalette pal = c.dark ? darkPalette() : lightPalette();
        // The look is worked out without a widget, so the colours are compared exactly, with no
        // painting or smoothing in between.
        const SheetCellLook look = sheetCellLook(in, SheetGridColumnContext{}, 0, 0, QString(), SheetCellMode::editable, pal, 0);
        if (c.background.isValid()) EXPECT_EQ(look.background, c.background) << c.what;
        else EXPECT_EQ(look.background, SheetGridLook::surface(pal)) << c.what;
        EXPECT_EQ(look.textColor, c.text) << c.what;
    }
}

// ---- Accessibility ---------------------------------------------------------------------------

TEST_F(GridFixture, TheEditableGridIsATableOfItsSheetCells)
{
    SheetGridView::Inputs in = inputsOf(numbered(4, 3));
    in.selectedCells = {{1, 2}};
    show(in);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(grid.get());
    ASSERT_NE(iface->tableInterface(), nullptr);
    EXPECT_EQ(iface->tableInterface()->rowCount(), 4);     // not the padding rows
    EXPECT_EQ(iface->tableInterface()->columnCount(), 3);
    // The filler writes the row digit and then the column digit, so "12" is row 1, column 2.
    EXPECT_EQ(iface->tableInterface()->cellAt(1, 2)->text(QAccessible::Name), QStringLiteral("12"));
    EXPECT_TRUE(iface->tableInterface()->cellAt(1, 2)->state().selected);
    // childAt() takes screen coordinates, hence the mapping from the viewport.
    QAccessibleInterface* at = iface->childAt(grid->viewport()->mapToGlobal(center({3, 1})).x(),
                                             grid->viewport()->mapToGlobal(center({3, 1})).y());
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->text(QAccessible::Name), QStringLiteral("31"));
}

// ---- Archive ---------------------------------------------------------------------------------

TEST(SheetArchiveGrid, EmptyArchivesShowTheEmptyState)
{
    const SheetMeta meta = SheetMeta::makeDefault(3);
    // A missing archive and one without rows look the same to the user.
    EXPECT_TRUE(SheetArchiveGridView(meta, std::nullopt).showsEmptyState());
    EXPECT_TRUE(SheetArchiveGridView(meta, QList<SheetRow>{}).showsEmptyState());
    EXPECT_FALSE(SheetArchiveGridView(meta, QList<SheetRow>{{T("a")}}).showsEmptyState());
}

TEST(SheetArchiveGrid, CellsAreFormattedByColumnWithoutEvaluation)
{
    SheetMeta meta = SheetMeta::makeDefault(3);
    SheetColCfg num;
    num.type = SheetColType::number;
    num.fmtCat = SheetFmtCat::number;
    num.negStyle = SheetNegStyle::redMinus;
    meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), num}};
    meta.rowHeight = 80;
    meta.frozenRows = 1;
    // The rows are shorter than the three columns on purpose: reading past the end of a row, or
    // past the last row, has to give an empty text.
    const QList<SheetRow> rows = {{N(-5), F(QStringLiteral("=1+1"))}, {T("short")}};
    const auto neg = SheetArchiveGridView::cellDisplayVal(meta, rows, 0, 0);
    EXPECT_EQ(neg.textColor, QStringLiteral("#CC0000"));
    // Archived formulas show their source, not the result 2.
    EXPECT_EQ(SheetArchiveGridView::cellDisplayVal(meta, rows, 0, 1).text, QStringLiteral("=1+1"));
    EXPECT_EQ(SheetArchiveGridView::cellDisplayVal(meta, rows, 1, 2).text, QString());
    EXPECT_EQ(SheetArchiveGridView::cellDisplayVal(meta, rows, 5, 0).text, QString());

    SheetArchiveGridView view(meta, rows);
    view.resize(600, 400);
    view.show();
    SheetGridView& g = *view.grid();
    EXPECT_DOUBLE_EQ(g.gridGeometry().rowHeight(), 36);   // whatever the tab says
    EXPECT_EQ(g.gridGeometry().rowCount(), 2);
    // The frozen row count is taken from the tab, unlike its row height of 80.
    EXPECT_EQ(g.gridGeometry().frozenRows(), 1);
    int reports = 0;
    QObject::connect(&g, &SheetGridView::cellTapped, [&](CellRef) { ++reports; });
    QObject::connect(&g, &SheetGridView::cellDoubleTapped, [&](CellRef, double) { ++reports; });
    click(g, cellCenter(g, {0, 0}));
    QTest::mouseDClick(g.viewport(), Qt::LeftButton, {}, cellCenter(g, {1, 0}));
    g.requestOverlay({SheetGridOverlayType::select, {0, 0}});
    // Clicks, double clicks and overlay requests are all dropped, so the archive cannot be edited
    // through its grid.
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(g.hasOpenOverlay());
}

// ---- Merge icons -----------------------------------------------------------------------------

TEST(SheetMergeIcon, MergeArrowsMeetTheDividerUnmergeArrowsPointOut)
{
    const auto render = [](void (*paint)(QPainter&, const QColor&)) {
        // Drawn at four times the size, so that samples can tell quarter units of the icon apart.
        QImage img(SheetMergeIcon::width * 4, SheetMergeIcon::height * 4, QImage::Format_ARGB32);
        // A new QImage has undefined pixels; without the fill the alpha checks would read
        // leftovers.
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.scale(4, 4);
        paint(p, Qt::black);
        return img;
    };
    const QImage merge = render(&SheetMergeIcon::paint);
    const QImage unmerge = render(&SheetUnmergeIcon::paint);
    // Takes icon coordinates and scales them up. The alpha threshold lets a partly covered edge
    // pixel count as ink.
    const auto inked = [](const QImage& img, double x, double y) { return qAlpha(img.pixel(int(x * 4), int(y * 4))) > 60; };
    EXPECT_TRUE(inked(merge, 9, 4));      // the divider
    EXPECT_TRUE(inked(merge, 9, 10));
    EXPECT_FALSE(inked(unmerge, 9, 4));   // none in the unmerge icon
    // Sampled just outside the tips: 6.9 * 4 is cut to pixel 27, the last one before x 7. A tip
    // that stopped short of the divider's side would leave it blank.
    EXPECT_TRUE(inked(merge, 6.9, 7));    // arrow tips at x 7 and 11
    EXPECT_TRUE(inked(merge, 11.1, 7));
    // Here the samples lie just inside the outer ends: 3.1 * 4 gives pixel 12, the first one from
    // x 3 on.
    EXPECT_TRUE(inked(unmerge, 3.1, 7));  // and at x 3 and 15
    EXPECT_TRUE(inked(unmerge, 14.9, 7));
    EXPECT_FALSE(inked(unmerge, 9, 7));   // the middle stays open
}

}  // namespace
