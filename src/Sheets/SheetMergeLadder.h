#pragma once

// The matching of one version's rows (or columns) with those of the base it was edited from, as
// one ladder of steps. Each step only pairs items that are still unpaired, so a later step never
// undoes an earlier one, and each records the ties it breaks where it breaks them (two
// candidates as good as each other for one item): whether a tie matters is decided afterwards,
// by one rule, from what the other side did. The steps, in the order the merge runs them:
//   1. anchors: items there once on each side, in order (the longest run of them in the same
//      order), grown over equal neighbours, and the stretches between them matched the same
//      way, with uniqueness counted again inside each; where a stretch has no such item, its
//      equal items in order;
//   2. copies: items equal to an unpaired item anywhere (moved, or archived);
//   3. likeness: what is still unpaired, all at once, by the values two items share, a value
//      only one base item holds counting for more than one many hold;
//   4. place: between two items paired in order, what keeps a little of the other, or what
//      stands at the same place where both sides have as many items; an item rewritten whole
//      beside rows inserted or deleted is a tie left unmade.
// Once the steps are done, copies in the base (told apart by their order alone) take the side
// items that hold them in order, within one span on each side, and copies on the side the base
// items so; an item paired next to an unpaired one of the same content records that tie too
// (which of equal neighbours it is, only their places say). Which items moved is derived from the
// pairs afterwards (sheetMatchMoves()); no step marks one.
// Pure functions over values; any thread.

#include <QtGlobal>

#include <functional>
#include <vector>

// One way to read an item: the hashes of what it holds (in any order, repeats kept) and a key
// equal for equal contents, whatever their order. An item without values is blank: it holds
// nothing that tells it apart.
struct SheetMatchReading {
    quint64 key = 0;
    std::vector<quint64> values;
    // A reading of the values alone, wherever they stand: compared only with another such.
    bool loose = false;
    // Fills `key` from `values`.
    void seal();
};

// A row or column of one version. The first reading is the one in order (anchors compare it);
// an archived row may have more readings (the columns it may have been stored in), any of which
// makes a copy or a likeness.
struct SheetMatchItem {
    std::vector<SheetMatchReading> readings;
    bool blank() const;
    // Blank but for readings of its values alone, which only another item's such reading
    // compares with.
    bool blankInOrder() const;
};

using SheetMatchItems = std::vector<SheetMatchItem>;

// A stretch of base items [base0, base1) and side items [side0, side1), matched in order with
// each other (the data rows of both versions, their archived rows, or all columns).
struct SheetMatchSpan {
    int base0 = 0, base1 = 0, side0 = 0, side1 = 0;
};

// A tie a step broke: base item `b1` was paired with side item `s1` where the other reading
// would pair `b1` with `s2` and `b2` with `s1` (any may be -1: then the item it would pair stays
// unpaired; a pair left unmade is {b, -1, -1, s}). Resolved once the ladder is done
// (SheetMatch::swaps()).
struct SheetMatchTie {
    int b1 = -1, s1 = -1, b2 = -1, s2 = -1;
    bool operator==(const SheetMatchTie&) const = default;
};

struct SheetMatch {
    std::vector<int> toSide;  // per base item, its side item or -1
    std::vector<int> toBase;  // per side item, its base item or -1
    // Ties as recorded: the pair chosen and the item that was as good (a base item when
    // `otherIsBase`, else a side item).
    // With `unmade`, the pair of `b` and `s` was as likely as none, and the step left both
    // unpaired.
    struct Recorded {
        int b = -1, s = -1, other = -1;
        bool otherIsBase = false;
        bool unmade = false;
    };
    std::vector<Recorded> recorded;

    SheetMatch(int base, int side) : toSide(size_t(base), -1), toBase(size_t(side), -1) {}
    // Pairs two unpaired items; false (and nothing done) when either is paired already.
    bool pair(int b, int s);
    bool basePaired(int b) const { return toSide[size_t(b)] >= 0; }
    bool sidePaired(int s) const { return toBase[size_t(s)] >= 0; }
    void tie(int b, int s, int other, bool otherIsBase) { recorded.push_back(Recorded{b, s, other, otherIsBase, false}); }
    void tieUnmade(int b, int s) { recorded.push_back(Recorded{b, s, -1, false, true}); }
    // Every recorded tie as the two readings it chose between, with the partners the items have
    // now; ties whose pair no longer stands, and repeats, left out.
    std::vector<SheetMatchTie> swaps() const;
    // The pairing with the tie's other reading.
    SheetMatch swapped(const SheetMatchTie& tie) const;
};

// Which pairs may be made at all, and which need only share a value to count as alike (a base
// data row and a row the side archived: archiving a row moves it, so any value it keeps tells
// it). Both default to everything, and to nothing.
struct SheetMatchRules {
    std::function<bool(int b, int s)> canPair;
    std::function<bool(int b, int s)> closeByNature;
    // Whether one value no other base item holds tells a pair anywhere (columns, whose values
    // are tagged with their records: two columns holding one record's value alike are rarely
    // two).
    bool rareTells = false;
    // Whether blank base items are left to the place step, there to pair with whatever stands at
    // their place (rows: a blank row typed into is that row; what a side changed of its records
    // is told first).
    bool blankTakesAny = false;
    // Whether, of items a side reads alike, two paired in order are a tie too (which of them took
    // which partner): for rows, whose ties count only where the other side treated the two
    // differently. Otherwise (columns, whose ties are weighed whatever the other side did) their
    // order tells, unless one of them moved: which of them moved is as likely the other way round.
    bool alikeInOrderTie = false;
    // Whether an unpaired side item and the one or two unpaired base items that share the most
    // values with it are pairs left unmade (rows: one rewritten, or moved and rewritten, reads as
    // well as one taken away and a new one put in).
    bool looseEndsTie = false;
    // Whether the blank items a table ends with are its margin, grown as it is typed into
    // (columns: the editor puts a blank one beside the last column once that one is selected):
    // blank base items then anchor nothing, are read by sheetMatchMargin, and otherwise take what
    // stands at their place.
    bool margin = false;
};

// Before the place step (with `margin`): the blank items the base ends with, all left unpaired,
// pair in order with the items that follow the side's last one paired, where the side ends with
// a blank one and has more items after its last pair than the base after its own, or as many and
// the base's items there that held values are not all rewritten where they stand (taken away,
// rather, with the blank one after them typed into). A blank last item typed into is that item,
// and the blank one after it the margin grown beside it, rather than a new item put in before
// the blank one: nothing else tells the two apart, and the first is what typing into the margin
// does.
void sheetMatchMargin(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatch& m, const SheetMatchRules& rules);

// After the ladder (columns): an item left unpaired on each side that shares at least half of
// the side item's values (in its first reading) with a base item left unpaired is that one,
// partly rewritten, rather than one taken away and a new one: the best of them for both, a tie
// recorded where another is as good.
void sheetMatchLeftovers(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatch& m);

// Step 1 on one stretch (recursively on the stretches between its anchors); with
// `blankTakesAny` (see SheetMatchRules) blank base items are left unpaired but next to an anchor.
void sheetMatchAnchors(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatchSpan span, SheetMatch& m,
                       bool blankTakesAny = false);
// Step 2 over all items. Of several copies, the one between the same two items paired in order
// (within a span) as the side item goes first: the order tells it, no tie.
void sheetMatchCopies(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                      SheetMatch& m, const SheetMatchRules& rules = {});
// Step 2b: a side item of another kind than the base's (see closeByNature: a row the side
// archived) keeping more values of one base item than of any other, where that one is a copy
// paired in order and a copy beside that run is left unpaired: the run shifts by one onto the
// copy left, in order still, and the item takes its own (copies read alike on the side, and
// which of them went is told only by the item that keeps a value of a column taken away since).
// Run before step 2 as well, where such an item would equal the copy left unpaired.
void sheetMatchCopiesHeldElsewhere(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                                   SheetMatch& m, const SheetMatchRules& rules = {});
// Step 3 over all items: pairs whose likeness tells them anywhere (they share a value no other
// base item holds, with half of their values, or more than half of all of them), the closest
// first; of pairs as close, one in order with the pairs around it first (no tie, but where
// `rareTells` one out of order that is closer in the items' first readings: a column moved,
// whose cells in the rows told say so, against one in order), then the one closer in the items'
// first readings, then the one nearest its place.
void sheetMatchLikeness(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                        SheetMatch& m, const SheetMatchRules& rules = {});
// Step 4 between the items paired in order within each span. A blank base item pairs with a
// blank one, or with `blankTakesAny` with whatever stands there, best at its own place (a blank
// one first, where the base item is blank in all its readings); one blank only in order (see
// SheetMatchItem::blankInOrder()) does so only where the gap has as many items on the side at
// least, and shows its values to a side item read loose. Items
// that keep nothing of each other pair by their place only in a span the side left as it was (as
// many items, every pair at its place) where `shapeKept` says the side kept the base's shape
// elsewhere too (as many rows and columns); otherwise such a pair is left unmade, and recorded as
// a tie.
void sheetMatchPlace(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                     SheetMatch& m, bool shapeKept, bool blankTakesAny = false);

// The side items whose pairs are out of the order of the others (the longest run of pairs in the
// same order within each span stays; pairs across spans are moves too); per side item.
std::vector<char> sheetMatchMoves(const SheetMatch& m, const std::vector<SheetMatchSpan>& spans);

// The unpaired base and side items between each two items paired in order within a span, in
// order, where both sides have some.
struct SheetMatchGap {
    std::vector<int> base, side;
};
std::vector<SheetMatchGap> sheetMatchGaps(const SheetMatch& m, const std::vector<SheetMatchSpan>& spans);

// All four steps in order over the spans (before the place step, copies paired in order take the
// equal copies beside them instead where the place step then pairs more: a copy rewritten at
// its place, rather than one taken away and a new one put in); then blank items left over pair
// with blank ones anywhere (nothing tells them apart), and the ties between equal neighbours are
// recorded; with
// `looseEndsTie` (see SheetMatchRules), so are the pairs left unmade among what no step paired.
void sheetMatchLadder(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                      SheetMatch& m, const SheetMatchRules& rules, bool shapeKept);
