// An open pop-over is laid beside its cell again whenever its own height changes (the date
// picker's month with five or six week rows, the timer starting) or the viewport is resized, so
// its bottom is never cut off and a pop-over above its cell never grows over it.

#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Sheets/FormulaEngine.h"
#include "Sheets/Grid/SheetDatePicker.h"
#include "Sheets/Grid/SheetGridView.h"

namespace {

using namespace gridtest;

struct PopoverPlaceFixture : ::testing::Test {
    VirtualClock clock;
    std::unique_ptr<SheetGridView> grid;

    PopoverPlaceFixture() { Clock::setShared(&clock); }
    ~PopoverPlaceFixture() override
    {
        grid.reset();
        Clock::setShared(nullptr);
    }
    void show(SheetColType type, const SheetCellVal& value, QSize size)
    {
        SheetData d = numbered(30, 3);
        SheetColCfg cfg;
        cfg.type = type;
        d.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{FormulaEngine::colLetters(1), cfg}};
        d.setCell(1, 1, value);
        SheetGridView::Inputs in;
        in.sheet = d;
        in.mergeMap = SheetMergeMap::build(d);
        in.activeTabIdx = d.activeIdx();
        grid = std::make_unique<SheetGridView>();
        grid->setInputs(std::move(in));
        grid->resize(size);
        grid->show();
    }
    QPoint expectedPos() const
    {
        return SheetGridPopover::placement(grid->overlayCellFrame(), QSizeF(grid->popover()->size()),
                                           QSizeF(grid->viewport()->size()))
            .toPoint();
    }
    void setViewportHeight(int h)
    {
        grid->resize(grid->width(), grid->height() - grid->viewport()->height() + h);
        ASSERT_EQ(grid->viewport()->height(), h);
    }
};

TEST_F(PopoverPlaceFixture, TheDatePickerIsPlacedAgainAsItsMonthGrowsAndTheViewportShrinks)
{
    show(SheetColType::date, SheetCellVal::text(QStringLiteral("2026-05-10")), {700, 900});
    grid->requestOverlay({SheetGridOverlayType::date, {1, 1}});
    auto* picker = qobject_cast<SheetCustomDatePicker*>(grid->popover());
    ASSERT_TRUE(picker);
    // The shortest and tallest months of a year.
    int shortest = picker->height();
    int tallest = picker->height();
    for (int i = 0; i < 12; ++i) {
        picker->stepMonth(1);
        shortest = std::min(shortest, picker->height());
        tallest = std::max(tallest, picker->height());
    }
    ASSERT_LT(shortest, tallest) << "some month needs another week row";

    // A viewport where the short months fit below the cell and the tall ones do not.
    const double below = grid->overlayCellFrame().bottom();
    setViewportHeight(int(below) + (shortest + tallest) / 2);
    EXPECT_EQ(picker->pos(), expectedPos()) << "placed again for the new viewport";
    for (int i = 0; i < 12; ++i) {
        picker->stepMonth(1);
        SCOPED_TRACE(picker->dispMonth());
        EXPECT_EQ(picker->pos(), expectedPos());
        const bool fitsBelow = below + picker->height() <= grid->viewport()->height();
        if (fitsBelow) {
            EXPECT_EQ(picker->y(), int(below));
        }
        EXPECT_LE(picker->geometry().bottom(), grid->viewport()->height()) << "its bottom with OK is not cut off";
    }
}

}  // namespace
