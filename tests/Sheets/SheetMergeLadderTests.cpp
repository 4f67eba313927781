// The steps of the matching ladder, each on its own contract: anchors unique on each side and
// the stretches between them, copies anywhere, likeness over all that is left, place last; each
// only adds pairs, and records the ties it breaks. Items are written "a|b|c": the values they
// hold ("_" holds nothing), wherever they stand.

#include "Sheets/SheetMergeLadder.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <vector>

namespace mergeladder {
namespace {

// "a|b": an item of those values; "~a|b": one that holds them only in a reading of its values
// alone (a row whose cells are in columns the side took away), blank in order.
SheetMatchItem itemOf(const QString& text)
{
    const bool loose = text.startsWith(u'~');
    SheetMatchReading r;
    for (const QString& v : text.mid(loose ? 1 : 0).split(u'|'))
        if (v != u"_" && !v.isEmpty()) r.values.push_back(quint64(qHash(v, 7)) | 1);
    if (!loose) {
        r.seal();
        return SheetMatchItem{{r}};
    }
    r.loose = true;
    r.seal();
    SheetMatchReading inOrder;
    inOrder.seal();
    return SheetMatchItem{{inOrder, r}};
}

SheetMatchItems itemsOf(const QStringList& texts)
{
    SheetMatchItems out;
    for (const QString& t : texts) out.push_back(itemOf(t));
    return out;
}

// The base item of each side item (-1: none).
std::vector<int> partners(const SheetMatch& m)
{
    return m.toBase;
}

SheetMatchSpan whole(const SheetMatchItems& b, const SheetMatchItems& s)
{
    return SheetMatchSpan{0, int(b.size()), 0, int(s.size())};
}

struct Case {
    const char* name;
    QStringList base, side;
    std::vector<int> toBase;  // what the step pairs, per side item
};

}  // namespace

// Anchors: items there once on each side pair in the longest run of the same order; a unique
// item out of that order (moved) is left for the copies; equal neighbours of an anchor grow
// with it; the stretches between anchors are matched again with uniqueness counted in them;
// a stretch without such items pairs its equal items in order. Blank items never anchor.
TEST(SheetMergeLadder, AnchorsAreItemsThereOnceInOrder)
{
    const Case cases[] = {
        {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, {0, 1, 2}},
        {"one inserted and one taken away", {"a", "b", "c"}, {"a", "n", "c"}, {0, -1, 2}},
        {"a unique item moved is no anchor", {"a", "b", "c", "d"}, {"d", "a", "b", "c"}, {-1, 0, 1, 2}},
        {"equal neighbours grow with their anchor", {"a", "x", "x", "b"}, {"a", "x", "x", "b"}, {0, 1, 2, 3}},
        {"unique again between two anchors", {"a", "x", "b", "x", "c"}, {"a", "x", "b", "c"}, {0, 1, 2, 4}},
        {"repeats left between anchors pair in order", {"a", "x", "y", "x", "b"}, {"a", "x", "x", "b"}, {0, 1, 3, 4}},
        {"no anchor at all: equal items in order", {"x", "y", "x", "y"}, {"y", "x", "y"}, {1, 2, 3}},
        {"blank items pair with blank ones, never anchor", {"a", "_", "_", "b"}, {"a", "_", "b"}, {0, 1, 3}},
        {"a changed item is left for later steps", {"a", "b|1", "c"}, {"a", "b|2", "c"}, {0, -1, 2}},
    };
    for (const Case& c : cases) {
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        sheetMatchAnchors(b, s, whole(b, s), m);
        EXPECT_EQ(partners(m), c.toBase) << c.name;
        EXPECT_TRUE(m.recorded.empty()) << c.name;
    }
}

// Every step only adds pairs: what an earlier step paired stays, and the rest is matched around
// it.
TEST(SheetMergeLadder, StepsOnlyAddPairs)
{
    const SheetMatchItems b = itemsOf({"a", "b", "c", "d"}), s = itemsOf({"a", "c", "b", "d"});
    SheetMatch m(4, 4);
    m.pair(1, 1);  // b with c: whatever a step would think of it
    sheetMatchLadder(b, s, {whole(b, s)}, m, {}, true);
    EXPECT_EQ(m.toSide[1], 1);
    EXPECT_EQ(m.toSide[0], 0);
    EXPECT_EQ(m.toSide[3], 3);
    EXPECT_FALSE(m.pair(0, 2)) << "a paired item takes no other";
}

// A stretch without anchors too large to weigh in full pairs its equal items by a walk in order:
// a worse pairing than the longest common run, never none.
TEST(SheetMergeLadder, AHugeStretchWithoutAnchorsStillPairs)
{
    QStringList base, side;
    for (int i = 0; i < 1200; ++i) base << (i % 2 ? QStringLiteral("x") : QStringLiteral("y"));
    for (int i = 0; i < 1100; ++i) side << (i % 3 ? QStringLiteral("x") : QStringLiteral("y"));
    const SheetMatchItems b = itemsOf(base), s = itemsOf(side);
    SheetMatch m(int(b.size()), int(s.size()));
    sheetMatchAnchors(b, s, whole(b, s), m);
    int paired = 0, inOrder = 0, last = -1;
    for (int j = 0; j < int(s.size()); ++j) {
        const int i = m.toBase[size_t(j)];
        if (i < 0) continue;
        ++paired;
        EXPECT_EQ(base[i], side[j]);
        inOrder += i > last ? 1 : 0;
        last = i;
    }
    EXPECT_GT(paired, 700);
    EXPECT_EQ(inOrder, paired);
}

// Copies: an item equal to an unpaired one anywhere (moved, or archived into another span)
// pairs; of several copies the one between the same pairs as the side item goes first and no
// tie is left; where nothing tells them apart, the tie is recorded with the other copy.
TEST(SheetMergeLadder, CopiesPairAnywhere)
{
    // Two spans: data (0..3 | 0..2) and archive (4 | 3..4).
    const SheetMatchItems b = itemsOf({"a", "x|1", "b", "c", "old"});
    const SheetMatchItems s = itemsOf({"a", "b", "c", "old", "x|1"});
    const std::vector<SheetMatchSpan> spans{{0, 4, 0, 3}, {4, 5, 3, 5}};
    SheetMatch m(5, 5);
    for (const SheetMatchSpan& sp : spans) sheetMatchAnchors(b, s, sp, m);
    ASSERT_EQ(m.toBase[4], -1);
    sheetMatchCopies(b, s, spans, m);
    EXPECT_EQ(m.toBase[4], 1) << "archived: paired with the data row it was";
    EXPECT_TRUE(m.recorded.empty());

    // Two copies the side took away, one copy elsewhere: which it is, nothing tells.
    const SheetMatchItems b2 = itemsOf({"x", "a", "x", "b"});
    const SheetMatchItems s2 = itemsOf({"a", "b", "x"});
    const std::vector<SheetMatchSpan> span2{{0, 4, 0, 2}, {4, 4, 2, 3}};
    SheetMatch m2(4, 3);
    for (const SheetMatchSpan& sp : span2) sheetMatchAnchors(b2, s2, sp, m2);
    sheetMatchCopies(b2, s2, span2, m2);
    ASSERT_EQ(m2.toBase[2], 0);
    ASSERT_EQ(m2.swaps().size(), 1u);
    EXPECT_EQ(m2.swaps()[0], (SheetMatchTie{0, 2, 2, -1}));

    // An item whose copy holds more of its values goes first: a data row that is a copy of two
    // base rows only through the columns left (its first reading) must not take the base row an
    // archived row holds whole.
    const auto readings = [](std::initializer_list<const char*> texts) {
        SheetMatchItem it;
        for (const char* t : texts) it.readings.push_back(itemOf(QString::fromLatin1(t)).readings.front());
        return it;
    };
    const SheetMatchItems b4{readings({"k", "k|1"}), readings({"k", "k|3"})};
    const SheetMatchItems s4{readings({"k"}), readings({"k", "k|1"})};
    SheetMatch m4(2, 2);
    sheetMatchCopies(b4, s4, {whole(b4, s4)}, m4);
    EXPECT_EQ(m4.toBase, (std::vector<int>{1, 0}));

    // Copies through the columns kept (the first reading), told apart by a value only one of
    // them holds among its values alone (an archived row's id, in a column the side took away):
    // no tie.
    const auto withLoose = [](const char* inOrder, const char* alone) {
        SheetMatchItem it{{itemOf(QString::fromLatin1(inOrder)).readings.front()}};
        it.readings.push_back(itemOf(u'~' + QString::fromLatin1(alone)).readings.back());
        return it;
    };
    const SheetMatchItems b5{withLoose("0@1|0@2", "id1|0|0|0"), withLoose("0@1|0@2", "id2|0|0|0")};
    const SheetMatchItems s5{withLoose("0@1|0@2", "id1|0|0")};
    SheetMatch m5(2, 1);
    sheetMatchCopies(b5, s5, {whole(b5, s5)}, m5);
    EXPECT_EQ(m5.toBase[0], 0);
    EXPECT_TRUE(m5.recorded.empty()) << "told by its id";
    // The same, the copy it holds the id of not the first: that one is taken, not the first.
    const SheetMatchItems b6{withLoose("0@1|0@2", "id1|0|0|0"), withLoose("0@1|0@2", "id2|0|0|0"),
                             withLoose("0@1|0@2", "id3|0|0|0")};
    const SheetMatchItems s6{withLoose("0@1|0@2", "id3|0|0")};
    SheetMatch m6(3, 1);
    sheetMatchCopies(b6, s6, {whole(b6, s6)}, m6);
    EXPECT_EQ(m6.toBase[0], 2) << "told by its id";
    EXPECT_TRUE(m6.recorded.empty());

    // The copy in the same gap is told by its place: no tie.
    const SheetMatchItems b3 = itemsOf({"x", "a", "x", "b"});
    const SheetMatchItems s3 = itemsOf({"a", "x", "b"});
    SheetMatch m3(4, 3);
    m3.pair(1, 0);
    m3.pair(3, 2);
    sheetMatchCopies(b3, s3, {whole(b3, s3)}, m3);
    EXPECT_EQ(m3.toBase[1], 2);
    EXPECT_TRUE(m3.recorded.empty());
}

// Likeness, over everything still unpaired at once: a pair that shares a value no other item of
// either side holds is told anywhere (moved and changed); one that shares only values many hold
// is not (only its place could tell it, later); of two candidates as close, the one in order with
// the pairs around it wins without a tie, and two alike anywhere leave a tie.
TEST(SheetMergeLadder, LikenessOverAllThatIsLeft)
{
    const SheetMatchItems b = itemsOf({"id1|open|3", "id2|open|4", "id3|open|5"});
    const SheetMatchItems s = itemsOf({"id3|done|9", "x|open|7", "y|z|4"});
    SheetMatch m(3, 3);
    sheetMatchLikeness(b, s, {whole(b, s)}, m);
    EXPECT_EQ(m.toBase[0], 2) << "moved and changed, told by its id";
    EXPECT_EQ(m.toBase[1], -1) << "a shared status tells nothing";
    EXPECT_EQ(m.toBase[2], 1) << "a value no other item on either side holds tells it";

    // A value only copies in the base hold tells as a value one item holds: half of what the
    // side item holds (the rest typed over) pairs it with one of them.
    const SheetMatchItems b3 = itemsOf({"1@0|0@1|0@2", "1@0|0@1|0@2", "0@0|1@1|1@2"});
    const SheetMatchItems s3 = itemsOf({"1@0|L"});
    SheetMatch m3(3, 1);
    sheetMatchLikeness(b3, s3, {whole(b3, s3)}, m3);
    EXPECT_TRUE(m3.toBase[0] == 0 || m3.toBase[0] == 1) << m3.toBase[0];

    // Two base items as close to one side item: a tie.
    const SheetMatchItems b2 = itemsOf({"k|1|2", "k|1|2|3"});
    const SheetMatchItems s2 = itemsOf({"k|1|2|9"});
    SheetMatch m2(2, 1);
    sheetMatchLikeness(b2, s2, {SheetMatchSpan{0, 2, 0, 1}}, m2);
    ASSERT_EQ(m2.toBase[0], 0);
    EXPECT_EQ(m2.swaps(), (std::vector<SheetMatchTie>{{0, 0, 1, -1}}));

    // Columns by their cells in the rows told ("value@row") and by their values alone: as close
    // by the values alone, the one closer in the rows told takes the side item, nearer its place
    // or not; the other is as good a tie still.
    const auto twoReadings = [](const QString& told, const QString& alone) {
        return SheetMatchItem{{itemOf(told).readings.front(), itemOf(alone).readings.front()}};
    };
    const SheetMatchItems bc{twoReadings("1@0|1@1|0@2|1@3", "1|1|0|1"), twoReadings("1@0|0@1|1@2|0@3", "1|0|1|0"),
                             twoReadings("0@0|1@1|1@2|0@3", "0|1|1|0")};
    const SheetMatchItems sc{twoReadings("1@0|L@1|1@2|0@3", "1|L|1|0")};
    SheetMatch mc(3, 1);
    sheetMatchLikeness(bc, sc, {whole(bc, sc)}, mc);
    EXPECT_EQ(mc.toBase[0], 1) << "closer in the rows told";
    EXPECT_EQ(mc.swaps(), (std::vector<SheetMatchTie>{{1, 0, 2, -1}}));
}

// Left over (columns): an item unpaired on each side pairs where it keeps at least half of the
// side item's values, the one sharing most first; as good another leaves a tie; less is a new
// item and one taken away.
TEST(SheetMergeLadder, LeftoversKeepingHalfPair)
{
    const Case cases[] = {
        {"half kept, the rest typed over", {"a", "0@1|1@2", "c"}, {"0@1|L", "a", "c"}, {1, 0, 2}},
        {"less than half kept", {"a", "0@1|1@2|1@3"}, {"0@1|L|M", "a"}, {-1, 0}},
        {"the one sharing most", {"0@1|5@2|6@3", "0@1|1@2|1@3"}, {"0@1|1@2|L"}, {1}},
        {"nothing shared", {"a", "x"}, {"a", "y"}, {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        for (int k = 0; k < int(s.size()); ++k)
            if (c.toBase[size_t(k)] >= 0 && (s[size_t(k)].readings.front().key == b[size_t(c.toBase[size_t(k)])].readings.front().key))
                m.pair(c.toBase[size_t(k)], k);
        sheetMatchLeftovers(b, s, m);
        EXPECT_EQ(partners(m), c.toBase);
    }
    const SheetMatchItems b = itemsOf({"0@1|1@2", "0@1|2@2"}), s = itemsOf({"0@1|L"});
    SheetMatch m(2, 1);
    sheetMatchLeftovers(b, s, m);
    EXPECT_EQ(m.toBase[0], 0);
    EXPECT_EQ(m.swaps(), (std::vector<SheetMatchTie>{{0, 0, 1, -1}}));
}

// Place: between two pairs in order, what keeps a little pairs in order; where the side left the
// span as it was, an item that keeps nothing but holds as much is the one at its place
// rewritten, and a blank base item pairs with what stands at its place; elsewhere such a pair is
// left unmade as a tie; a new item with fewer values than the one it replaced is new.
TEST(SheetMergeLadder, PlaceLast)
{
    struct PlaceCase {
        const char* name;
        QStringList base, side;
        bool shapeKept;
        std::vector<int> toBase;
        std::vector<SheetMatchTie> ties;
        bool blankTakesAny = false;
    };
    const PlaceCase cases[] = {
        {"kept a common value", {"a", "s|1|t", "b"}, {"a", "s|2|u", "b"}, false, {0, 1, 2}, {}},
        {"rewritten where nothing moved", {"a", "p|q", "b"}, {"a", "x|y", "b"}, true, {0, 1, 2}, {}},
        {"rewritten where things moved: a tie", {"a", "p|q", "b"}, {"a", "x|y", "b"}, false, {0, -1, 2}, {{1, -1, -1, 1}}},
        {"fewer values in place of several: a new one", {"a", "p|q|r", "b"}, {"a", "n", "b"}, true, {0, -1, 2}, {}},
        {"a blank row with what stands at its place", {"a", "_", "b"}, {"a", "n", "b"}, true, {0, 1, 2}, {}},
        // A row inserted beside it leaves the gap with more items, the rewritten one still a tie.
        {"rewritten beside a row inserted: a tie", {"a", "p|q", "b"}, {"a", "x|y", "_", "b"}, false, {0, -1, -1, 2},
         {{1, -1, -1, 1}}},
        {"rewritten beside a row deleted: a tie", {"a", "p|q", "r|t", "b"}, {"a", "x|y", "b"}, false, {0, -1, 3},
         {{1, -1, -1, 1}}},
        // A blank row typed into beside a row put in and typed into: either may be it.
        {"a blank row beside one put in, both typed into: a tie", {"a", "_", "b"}, {"a", "n", "m", "b"}, true, {0, 1, -1, 2},
         {{1, 1, -1, 2}}, true},
        {"a blank row typed into where a record beside it went: or that record rewritten", {"a", "p", "_", "b"}, {"a", "x", "b"}, false,
         {0, 2, 3}, {{2, 1, 1, -1}}, true},
        {"a blank row beside one typed into: still blank, no tie", {"a", "_", "b"}, {"a", "n", "_", "b"}, true, {0, -1, 1, 2}, {},
         true},
    };
    for (const PlaceCase& c : cases) {
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        m.pair(0, 0);
        m.pair(int(b.size()) - 1, int(s.size()) - 1);
        sheetMatchPlace(b, s, {whole(b, s)}, m, c.shapeKept, c.blankTakesAny);
        EXPECT_EQ(partners(m), c.toBase) << c.name;
        EXPECT_EQ(m.swaps(), c.ties) << c.name;
    }
}

// Copies alike on the side (rows read through the columns it kept) paired in order leave the last
// base copy over; the side's archived row keeps the value of a column taken away since that tells
// its own copy, further up: the run between shifts onto the copy left over, in order still.
TEST(SheetMergeLadder, CopiesHeldElsewhereAreFreedForTheirOwn)
{
    SheetMatchItems b;
    for (int k = 0; k < 5; ++k) {
        SheetMatchItem it = itemOf(QStringLiteral("k|s"));
        it.readings.push_back(itemOf(QStringLiteral("~k|x%1|s").arg(k)).readings.back());
        b.push_back(it);
    }
    SheetMatchRules rules;
    rules.closeByNature = [](int, int si) { return si == 4; };
    const struct {
        const char* name;
        SheetMatchItems side;
        std::vector<int> toBase;
    } cases[] = {
        {"the archived item keeps the id of a copy paired", itemsOf({"k|s", "k|s", "k|s", "k|s", "~k|x2|s|r"}), {0, 1, 3, 4, 2}},
        // Keeping as much of two copies tells neither.
        {"as much of two copies", itemsOf({"k|s", "k|s", "k|s", "k|s", "~k|s|r"}), {0, 1, 2, 3, -1}},
    };
    for (const auto& c : cases) {
        SheetMatch m(int(b.size()), int(c.side.size()));
        for (int k = 0; k < 4; ++k) m.pair(k, k);
        sheetMatchCopiesHeldElsewhere(b, c.side, {whole(b, c.side)}, m, rules);
        EXPECT_EQ(partners(m), c.toBase) << c.name;
    }
    // Through the whole ladder, the archived item (a span of its own) read in order is a copy of
    // the one the data copies left over, so the copies step would pair the two: it takes its own
    // first.
    {
        SheetMatchItems side = itemsOf({"k|s", "k|s", "k|s", "k|s", "k|s"});
        side[4].readings.push_back(itemOf(QStringLiteral("~k|x2|s|r")).readings.back());
        SheetMatch m(int(b.size()), int(side.size()));
        sheetMatchLadder(b, side, {SheetMatchSpan{0, 5, 0, 4}, SheetMatchSpan{5, 5, 4, 5}}, m, rules, false);
        EXPECT_EQ(partners(m), (std::vector<int>{0, 1, 3, 4, 2})) << "the archived item read in order as the copy left over";
    }
}

// Copies in order that could as well have taken the copy next to theirs take the one that lets
// the place step pair what is left: a copy rewritten where it stands (sharing a value with the
// copies), not one taken away while a new one was put in further on.
TEST(SheetMergeLadder, CopiesSlideTowardsWhatOnlyItsPlaceTells)
{
    {
        const SheetMatchItems b = itemsOf({"h", "s|k", "k", "k", "k"});
        const SheetMatchItems s = itemsOf({"h", "r|k", "k", "x", "k", "y|k"});
        SheetMatch m(int(b.size()), int(s.size()));
        sheetMatchLadder(b, s, {whole(b, s)}, m, SheetMatchRules{}, false);
        EXPECT_EQ(partners(m), (std::vector<int>{0, 1, 2, -1, 3, 4})) << "one pair of copies";
    }
    // A run of copies (rows read through the columns a side kept, each told by its own value
    // only among its values alone), the first and the last rewritten but for a common value, a
    // new one put in after the first: the copies are the five between them, the run shifted.
    SheetMatchItems b;
    for (int k = 0; k < 7; ++k) {
        SheetMatchItem it = itemOf(QStringLiteral("k|s"));
        it.readings.push_back(itemOf(QStringLiteral("~k|x%1|s").arg(k)).readings.back());
        b.push_back(it);
    }
    const SheetMatchItems s = itemsOf({"a|s", "n", "k|s", "k|s", "k|s", "k|s", "k|s", "b|s"});
    SheetMatchRules rules;
    rules.blankTakesAny = true;
    rules.alikeInOrderTie = true;
    rules.looseEndsTie = true;
    SheetMatch m(int(b.size()), int(s.size()));
    sheetMatchLadder(b, s, {whole(b, s)}, m, rules, false);
    EXPECT_EQ(partners(m), (std::vector<int>{0, -1, 1, 2, 3, 4, 5, 6})) << "a run of copies";
}

// The blank item last in the base (the blank column beside a table's records) is still at its
// place where the side typed into it, every other item at its own; a blank item last on the side
// where the base's held values is no such thing, and leaves the place step nothing to go by.
TEST(SheetMergeLadder, ABlankLastItemTypedIntoStaysAtItsPlace)
{
    const struct {
        const char* name;
        QStringList base, side;
        std::vector<int> toBase;
    } cases[] = {
        {"the base's blank last item typed into", {"a", "p|q", "_"}, {"a", "p|q", "n"}, {0, 1, 2}},
        {"a blank last item on the side only", {"a", "p", "r"}, {"a", "x", "_"}, {0, -1, -1}},
    };
    for (const auto& c : cases) {
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        for (int k = 0; k < int(b.size()) && k < int(s.size()); ++k)
            if (c.base[k] == c.side[k]) m.pair(k, k);
        sheetMatchPlace(b, s, {whole(b, s)}, m, true);
        EXPECT_EQ(partners(m), c.toBase) << c.name;
    }
}

// Margin: the blank items the base ends with pair in order with those after the side's last
// pair, where the side ends with a blank one and has more items after its last pair than the base
// after its own, or as many with those that held values not rewritten where they stand (the
// margin typed into, and one grown beside it). Not where those are rewritten, the side has fewer,
// ends with a value, or the base ends with no blank item.
TEST(SheetMergeLadder, TheMarginTypedIntoIsTheMargin)
{
    const struct {
        const char* name;
        QStringList base, side;
        int paired;  // items paired in order before the step
        std::vector<int> toBase;
    } cases[] = {
        {"typed into, one grown", {"a", "b", "_"}, {"a", "b", "n", "_"}, 2, {0, 1, 2, -1}},
        {"two blank, the first typed into, one grown", {"a", "_", "_"}, {"a", "n", "_", "_"}, 1, {0, 1, 2, -1}},
        {"a column taken away before it", {"a", "b", "_"}, {"a", "n", "_", "_"}, 1, {0, 2, -1, -1}},
        {"as many as the base after the last pair, the one before taken away", {"a", "b|c", "_"}, {"a", "n", "_"}, 1,
         {0, 2, -1}},
        {"as many, the one before rewritten where it stands", {"a", "b|c", "_"}, {"a", "n|m", "_"}, 1, {0, -1, -1}},
        {"grown twice, both typed into", {"a", "_"}, {"a", "n", "m", "_"}, 1, {0, 1, -1, -1}},
        {"as many items: left to the place step", {"a", "_"}, {"a", "n"}, 1, {0, -1}},
        {"the side ends with a value", {"a", "_"}, {"a", "_", "n"}, 1, {0, -1, -1}},
        {"no blank item last in the base", {"a", "b"}, {"a", "n", "_"}, 1, {0, -1, -1}},
    };
    for (const auto& c : cases) {
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        for (int k = 0; k < c.paired; ++k) m.pair(k, k);
        sheetMatchMargin(b, s, m, SheetMatchRules{});
        EXPECT_EQ(partners(m), c.toBase) << c.name;
    }
}

// A row that holds values only in columns the side took away shows nothing to the side's rows:
// where the side has as many rows at least, its place tells it (it is the row typed into there);
// with fewer, nothing does, and it stays unpaired.
TEST(SheetMergeLadder, ARowOfColumnsTakenAwayIsToldByItsPlaceOnly)
{
    const Case cases[] = {
        {"as many rows", {"a", "~p|q", "~r", "b"}, {"a", "n", "_", "b"}, {0, 1, 2, 3}},
        {"fewer rows", {"a", "~p|q", "~r", "b"}, {"a", "n", "b"}, {0, -1, 3}},
        {"more rows (blank ones grown below)", {"a", "~p|q", "~r", "b"}, {"a", "n", "_", "_", "b"}, {0, 1, 2, -1, 3}},
    };
    for (const Case& c : cases) {
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        m.pair(0, 0);
        m.pair(int(b.size()) - 1, int(s.size()) - 1);
        sheetMatchPlace(b, s, {whole(b, s)}, m, false, true);
        EXPECT_EQ(partners(m), c.toBase) << c.name;
    }
}

// A gap too large to weigh in full is weighed near its diagonal: items that keep a little of
// the base items at their places still pair.
TEST(SheetMergeLadder, AHugeGapStillPairsByWhatItKeeps)
{
    QStringList base, side;
    base << QStringLiteral("start");
    side << QStringLiteral("start");
    for (int i = 0; i < 1200; ++i) {
        base << QStringLiteral("r%1|v%1").arg(i);
        side << QStringLiteral("r%1|w%1").arg(i);
    }
    base << QStringLiteral("end");
    side << QStringLiteral("end");
    const SheetMatchItems b = itemsOf(base), s = itemsOf(side);
    SheetMatch m(int(b.size()), int(s.size()));
    m.pair(0, 0);
    m.pair(int(b.size()) - 1, int(s.size()) - 1);
    sheetMatchPlace(b, s, {whole(b, s)}, m, false);
    int paired = 0;
    for (int j = 1; j + 1 < int(s.size()); ++j) paired += m.toBase[size_t(j)] == j ? 1 : 0;
    EXPECT_EQ(paired, 1200);
}

// Moves are derived from the pairs: the longest run in the same order stays, every other pair,
// and every pair across spans (a row archived), moved.
TEST(SheetMergeLadder, MovesAreDerivedFromThePairs)
{
    SheetMatch m(5, 5);
    m.pair(0, 1);
    m.pair(1, 2);
    m.pair(2, 3);
    m.pair(3, 0);  // moved to the top
    m.pair(4, 4);
    EXPECT_EQ(sheetMatchMoves(m, {SheetMatchSpan{0, 5, 0, 5}}), (std::vector<char>{1, 0, 0, 0, 0}));
    // Across spans: base 4 (data) with side 4 (archive).
    EXPECT_EQ(sheetMatchMoves(m, {SheetMatchSpan{0, 4, 0, 4}, SheetMatchSpan{4, 5, 4, 5}}),
              (std::vector<char>{1, 0, 0, 0, 0}));
    SheetMatch a(2, 2);
    a.pair(0, 1);
    a.pair(1, 0);
    EXPECT_EQ(sheetMatchMoves(a, {SheetMatchSpan{0, 1, 0, 1}, SheetMatchSpan{1, 2, 1, 2}}), (std::vector<char>{1, 1}));
}

// A tie's other reading swaps the partners of its two pairs, or makes the pair it left unmade.
TEST(SheetMergeLadder, ATieReadTheOtherWay)
{
    SheetMatch m(3, 3);
    m.pair(0, 0);
    m.pair(1, 1);
    const SheetMatch swapped = m.swapped(SheetMatchTie{0, 0, 1, 1});
    EXPECT_EQ(swapped.toSide, (std::vector<int>{1, 0, -1}));
    const SheetMatch moved = m.swapped(SheetMatchTie{0, 0, 2, -1});
    EXPECT_EQ(moved.toSide, (std::vector<int>{-1, 1, 0}));
    const SheetMatch made = m.swapped(SheetMatchTie{2, -1, -1, 2});
    EXPECT_EQ(made.toSide, (std::vector<int>{0, 1, 2}));
}

// The whole ladder records the ties between equal neighbours once every step is done: an item
// paired next to an unpaired one of the same content could as well have been that one.
TEST(SheetMergeLadder, EqualNeighboursLeaveATie)
{
    const SheetMatchItems b = itemsOf({"a", "x", "x", "b"}), s = itemsOf({"a", "x", "b"});
    SheetMatch m(4, 3);
    sheetMatchLadder(b, s, {whole(b, s)}, m, {}, false);
    EXPECT_EQ(m.toBase, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(m.swaps(), (std::vector<SheetMatchTie>{{1, 1, 2, -1}}));
}

// Copies in the base are told apart by their order alone: whichever step paired them (one edited
// paired by likeness, the others in order), the side items that took copies of one content take
// them in order, so the one edited is the copy at its place among them.
TEST(SheetMergeLadder, CopiesInTheBaseTakeTheirPartnersInOrder)
{
    // The base alternates two contents; the side moved a row up, archived none, and edited the
    // third copy of "p|q".
    const SheetMatchItems b = itemsOf({"p|q", "r|s", "p|q", "r|s", "p|q", "r|s"});
    const SheetMatchItems s = itemsOf({"r|s", "p|q", "p|q", "p|Q", "r|s"});
    SheetMatch m(int(b.size()), int(s.size()));
    sheetMatchLadder(b, s, {whole(b, s)}, m, {}, false);
    const std::vector<int> copies{m.toBase[1], m.toBase[2], m.toBase[3]};
    EXPECT_EQ(copies, (std::vector<int>{0, 2, 4}));
}

// Items a side's reading makes equal (the values that told them apart are gone from it) are
// interchangeable: which of them was left unpaired is a choice the ladder made, recorded as a
// tie against each one paired, not only its neighbour. Copies in the base itself are told by
// nothing: only their order, so only the neighbour's tie stands.
// Copies on the side (rows left alike once a telling column went) are as close to each base
// item one of them may be: they take those in order, which moves nothing.
TEST(SheetMergeLadder, CopiesOnTheSideTakeTheirPartnersInOrder)
{
    const SheetMatchItems b = itemsOf({"id0|1|0|1|0", "id1|1|0|1|0", "id2|0|1|0|1", "id3|1|1|0|1", "id4|0|1|1|0",
                                       "id5|0|0|0|1", "id6|1|0|0|0"});
    const SheetMatchItems s = itemsOf({"1|0|1|0", "1|0|1|0", "_", "L|1|0|1", "1|1|0|L", "0|1|1|0", "0|0|0|1", "1|0|0|0"});
    SheetMatch m(int(b.size()), int(s.size()));
    sheetMatchLadder(b, s, {whole(b, s)}, m, {}, false);
    EXPECT_LT(m.toSide[5], m.toSide[6]);
    EXPECT_LT(m.toSide[0], m.toSide[1]);
}

TEST(SheetMergeLadder, EqualItemsOfAnotherRoleLeaveATie)
{
    const auto told = [](const char* shared, const char* own) {
        SheetMatchItem it = itemOf(QString::fromLatin1(shared));
        SheetMatchReading loose = itemOf(QString::fromLatin1(shared) + u'|' + QString::fromLatin1(own)).readings.front();
        loose.loose = true;
        it.readings.push_back(loose);
        return it;
    };
    struct TieCase {
        const char* name;
        SheetMatchItems base;
        bool inOrderToo;  // SheetMatchRules::alikeInOrderTie
        std::vector<SheetMatchTie> ties;
    };
    const SheetMatchItems s = itemsOf({"a", "a", "a"});
    const TieCase cases[] = {
        {"rows told apart by a column the side took away",
         {told("a", "x0"), told("a", "x1"), told("a", "x2"), told("a", "x3")}, false,
         {{2, 2, 3, -1}, {0, 0, 3, -1}, {1, 1, 3, -1}}},
        {"the same, and which of those paired in order took which partner",
         {told("a", "x0"), told("a", "x1"), told("a", "x2"), told("a", "x3")}, true,
         {{2, 2, 3, -1}, {0, 0, 3, -1}, {1, 1, 3, -1}, {0, 0, 1, 1}, {0, 0, 2, 2}, {1, 1, 2, 2}}},
        {"copies in the base", itemsOf({"a", "a", "a", "a"}), true, {{2, 2, 3, -1}}},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        SheetMatch m(int(c.base.size()), int(s.size()));
        SheetMatchRules rules;
        rules.alikeInOrderTie = c.inOrderToo;
        sheetMatchLadder(c.base, s, {whole(c.base, s)}, m, rules, false);
        EXPECT_EQ(m.toBase, (std::vector<int>{0, 1, 2}));
        std::vector<SheetMatchTie> ties = m.swaps(), want = c.ties;
        const auto order = [](const SheetMatchTie& x, const SheetMatchTie& y) {
            return std::tie(x.b1, x.s1, x.b2, x.s2) < std::tie(y.b1, y.s1, y.b2, y.s2);
        };
        std::sort(ties.begin(), ties.end(), order);
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(ties, want);
    }
}

// Loose ends: of what no step paired, a side item and the base item sharing the most values with
// it (the side item moved and rewritten, or a new one where the other was taken away) are a pair
// left unmade, where the rules ask for it.
TEST(SheetMergeLadder, LooseEndsSharingTheMostAreAPairLeftUnmade)
{
    struct LooseCase {
        const char* name;
        QStringList base, side;
        bool rule;
        std::vector<SheetMatchTie> ties;
    };
    const LooseCase cases[] = {
        // Likeness tells neither (two items on each side share the value), the place step pairs
        // the two in one gap, and the two left share it alone.
        {"moved and rewritten but for a value many held", {"a|0|1|1", "c|0|3|3", "b|0|2|2", "d|0|4|4"},
         {"R|0|9|9", "a|0|1|1", "S|0|8|8", "b|0|2|2"}, true, {{3, -1, -1, 0}}},
        {"without the rule", {"a|0|1|1", "c|0|3|3", "b|0|2|2", "d|0|4|4"}, {"R|0|9|9", "a|0|1|1", "S|0|8|8", "b|0|2|2"},
         false, {}},
        {"two side items share it: either may be that one", {"a|0|1|1", "c|0|3|3", "b|0|2|2", "d|0|4|4"},
         {"R|0|9|9", "T|0|7|7", "a|0|1|1", "S|0|8|8", "b|0|2|2"}, true, {{3, -1, -1, 0}, {3, -1, -1, 1}}},
        {"nothing shared", {"a|0|1|1", "c|0|3|3", "b|0|2|2", "d|1|4|4"}, {"R|0|9|9", "a|0|1|1", "S|0|8|8", "b|0|2|2"},
         true, {}},
    };
    for (const LooseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SheetMatchItems b = itemsOf(c.base), s = itemsOf(c.side);
        SheetMatch m(int(b.size()), int(s.size()));
        SheetMatchRules rules;
        rules.looseEndsTie = c.rule;
        sheetMatchLadder(b, s, {whole(b, s)}, m, rules, false);
        EXPECT_EQ(m.toBase[0], -1);
        EXPECT_EQ(m.swaps(), c.ties);
    }
}

}  // namespace mergeladder
