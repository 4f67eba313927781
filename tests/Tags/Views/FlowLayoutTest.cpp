// The wrapping layout: its size for a proposal and the placement of its items, as pure functions
// over tables of item sizes, and the same answers from the Qt layout over real chips.

#include "ViewsTestSupport.h"

#include "Tags/Views/FlowLayout.h"
#include "Tags/Views/TagChip.h"

#include <QWidget>

#include <optional>

namespace {

// Pins down a wrapping layout on two levels. Tables of hand-worked cases first run through the
// static functions `sizeThatFits` and `placements`, which need no widgets. Real chips then supply
// their size hints to those same functions, and the results become the expected values for the Qt
// layout. The wrapping rules are therefore stated only in the tables, while the widget tests check
// agreement and the treatment of hidden items.
struct SizeCase {
    const char* name;
    QList<QSize> items;
    int spacing;
    // No value means unlimited room and a single row; 0 is a real width, at which every item after
    // the first wraps.
    std::optional<int> width;
    QSize want;
};

// With a width given, the result reports that width even when an item is wider: the 300 wide item
// in 100 still gives 100. Only the height depends on the wrapping. At 78 the rows are 20 and 10
// high, so 20 + 8 + 10 = 38; at 77 the second item wraps too and the height is 54.
TEST(FlowLayout, SizeThatFitsAProposal)
{
    const QList<QSize> three = {{30, 10}, {40, 20}, {50, 10}};
    const QList<SizeCase> cases = {
        {"no items, no width", {}, 8, std::nullopt, {0, 0}},
        {"no items, a width", {}, 8, 120, {120, 0}},
        {"no width: one row with a trailing gap", three, 8, std::nullopt, {30 + 8 + 40 + 8 + 50 + 8, 20}},
        {"width 0: the first stays, every other starts a row", three, 8, 0, {0, 10 + 8 + 20 + 8 + 10}},
        {"all fit in one row", three, 8, 200, {200, 20}},
        // 30+8+40 = 78: the second item ends exactly at the edge and stays.
        {"an item ending exactly at the edge stays", three, 8, 78, {78, 20 + 8 + 10}},
        {"one short of the edge wraps", three, 8, 77, {77, 10 + 8 + 20 + 8 + 10}},
        {"an item wider than the width keeps its own row", {{10, 5}, {300, 7}, {10, 5}}, 4, 100, {100, 5 + 4 + 7 + 4 + 5}},
        {"row height is the tallest of the row", {{10, 5}, {10, 30}, {10, 5}, {80, 6}}, 2, 40, {40, 30 + 2 + 6}},
        {"spacing 0", three, 0, 70, {70, 20 + 0 + 10}},
    };
    for (const SizeCase& c : cases) EXPECT_EQ(FlowLayout::sizeThatFits(c.items, c.spacing, c.width), c.want) << c.name;
}

struct PlaceCase {
    const char* name;
    QList<QSize> items;
    QRect bounds;
    QList<QRect> want;
};

// In the wrap case the second item ends at 30 + 8 + 40 = 78, within 80. The third would start at
// 86, so it goes to the left edge at y = 20 + 8 = 28, below the tallest item of the row.
TEST(FlowLayout, PlacesItemsLeftToRightAndWraps)
{
    const QList<PlaceCase> cases = {
        {"nothing", {}, {0, 0, 100, 50}, {}},
        {"one row from the bounds' corner", {{30, 10}, {20, 16}}, {5, 7, 100, 50}, {{5, 7, 30, 10}, {43, 7, 20, 16}}},
        {"wrap; rows top-aligned, row gap = item gap",
         {{30, 10}, {40, 20}, {50, 12}},
         {0, 0, 80, 0},
         {{0, 0, 30, 10}, {38, 0, 40, 20}, {0, 28, 50, 12}}},
        {"ending exactly at the right edge stays", {{40, 10}, {32, 10}}, {10, 0, 80, 0}, {{10, 0, 40, 10}, {58, 0, 32, 10}}},
        {"too wide for any row: own row, not shrunk",
         {{20, 10}, {200, 10}, {20, 10}},
         {0, 0, 100, 0},
         {{0, 0, 20, 10}, {0, 18, 200, 10}, {0, 36, 20, 10}}},
        {"zero width: one item per row", {{20, 10}, {20, 12}}, {0, 0, 0, 0}, {{0, 0, 20, 10}, {0, 18, 20, 12}}},
    };
    // Only the width of the bounds limits placement: several cases pass a height of 0 and still
    // expect full rows.
    for (const PlaceCase& c : cases) EXPECT_EQ(FlowLayout::placements(c.items, c.bounds, 8), c.want) << c.name;
}

// The Qt layout over chips: its height for a table of widths agrees with the pure answer, and the
// chips land where the placement says.
TEST(FlowLayout, LaysOutChipsOverATableOfWidths)
{
    viewstest::useAppLook();
    const QList<QList<const char*>> chipSets = {
        {"Work"},
        {"Work", "Home", "Errands", "Long tag name for wrapping", "x"},
        {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"},
    };
    for (const auto& names : chipSets) {
        QWidget holder;
        auto* flow = new FlowLayout(&holder, 8);
        QList<TagChip*> chips;
        QList<QSize> sizes;
        for (const char* n : names) {
            auto* chip = new TagChip(Tag{QString::fromUtf8(n), QString::fromUtf8(n), "#30A46C", 0}, {}, &holder);
            flow->addWidget(chip);
            chips << chip;
            // Sizes are collected in the order the chips are added, so index i means the same chip
            // in `chips`, `sizes` and `places`.
            sizes << chip->sizeHint();
        }
        EXPECT_EQ(flow->sizeHint(), FlowLayout::sizeThatFits(sizes, 8, std::nullopt));
        for (int width : {0, 40, 90, 150, 260, 1000}) {
            const int want = FlowLayout::sizeThatFits(sizes, 8, width).height();
            EXPECT_EQ(flow->heightForWidth(width), want) << names.size() << " chips at " << width;
            holder.resize(std::max(width, flow->minimumSize().width()), want);
            // Set after the resize, so the width under test decides the final positions, even
            // where the holder is kept wider by the layout's minimum.
            flow->setGeometry(QRect(0, 0, width, want));
            const QList<QRect> places = FlowLayout::placements(sizes, QRect(0, 0, width, want), 8);
            for (qsizetype i = 0; i < chips.size(); ++i) EXPECT_EQ(chips.at(i)->geometry(), places.at(i)) << i;
        }
        // More width never needs more height.
        EXPECT_GE(flow->heightForWidth(60), flow->heightForWidth(600));
    }
}

// A hidden item takes no place.
TEST(FlowLayout, HiddenItemsTakeNoPlace)
{
    QWidget holder;
    auto* flow = new FlowLayout(&holder, 4);
    auto* a = new TagChip(Tag{"a", "Alpha", "#E5484D", 0}, {}, &holder);
    auto* b = new TagChip(Tag{"b", "Beta", "#E5484D", 1}, {}, &holder);
    flow->addWidget(a);
    flow->addWidget(b);
    holder.show();
    a->hide();
    flow->setGeometry(QRect(0, 0, 300, 40));
    EXPECT_EQ(b->geometry().topLeft(), QPoint(0, 0));
    // The 4 is the trailing gap of the one visible chip; the hidden one adds neither its width nor
    // a gap.
    EXPECT_EQ(flow->sizeHint().width(), b->sizeHint().width() + 4);
}

}  // namespace
