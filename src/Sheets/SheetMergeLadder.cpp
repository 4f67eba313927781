#include "Sheets/SheetMergeLadder.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace {

quint64 mixBits(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The span that holds item `x` of the base (`onBase`) or of the side; -1 for none.
int spanOf(const std::vector<SheetMatchSpan>& spans, int x, bool onBase)
{
    for (size_t k = 0; k < spans.size(); ++k) {
        const SheetMatchSpan& sp = spans[k];
        if (onBase ? (x >= sp.base0 && x < sp.base1) : (x >= sp.side0 && x < sp.side1)) return int(k);
    }
    return -1;
}

const SheetMatchReading& primary(const SheetMatchItem& item)
{
    static const SheetMatchReading none;
    return item.readings.empty() ? none : item.readings.front();
}

// Equal first readings (two blank items are equal: nothing tells them apart; an item that holds
// values only in other readings equals none).
bool sameKey(const SheetMatchItem& a, const SheetMatchItem& b)
{
    return primary(a).key == primary(b).key && (primary(a).key != 0 || (a.blank() && b.blank()));
}

// Whether an item's first reading can be equal to another's at all.
bool comparable(const SheetMatchItem& a)
{
    return primary(a).key != 0 || a.blank();
}

bool allowed(const SheetMatchRules& rules, int b, int s)
{
    return !rules.canPair || rules.canPair(b, s);
}

// The longest run of `pairs` (sorted by their first member) rising in the second: their indices.
std::vector<size_t> longestRising(const std::vector<std::pair<int, int>>& pairs)
{
    std::vector<size_t> tails, prev(pairs.size(), SIZE_MAX);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto pos = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                          [&](size_t t, int j) { return pairs[t].second < j; });
        if (pos != tails.begin()) prev[k] = *(pos - 1);
        if (pos == tails.end()) tails.push_back(k);
        else *pos = k;
    }
    std::vector<size_t> out;
    for (size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = prev[k]) out.push_back(k);
    std::reverse(out.begin(), out.end());
    return out;
}

// Up to this many cells the equal items of a stretch without anchors are paired by their longest
// common run; a larger stretch (only a huge archive of copies gets there) by a greedy walk that
// pairs fewer but never none.
constexpr qint64 kCommonRunCells = 1'000'000;

// The equal items of two stretches (unpaired items, in order), in order: the longest common
// run of their keys, or a greedy one past kCommonRunCells. Blank items are left to the place
// step, where they pair by where they stand (with `blankTakesAny`, with whatever stands there).
void pairEqualInOrder(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<int>& bs,
                      const std::vector<int>& ss, SheetMatch& m, bool blankTakesAny)
{
    // What each item compares by: equal numbers for the items sameKey() finds equal (blank ones
    // by a number no key has: keys are odd), 0 for an item equal to none.
    const auto compared = [](const SheetMatchItem& a) -> quint64 {
        return primary(a).key != 0 ? primary(a).key : a.blank() ? 2 : 0;
    };
    std::vector<quint64> kb(bs.size()), ks(ss.size());
    for (size_t i = 0; i < bs.size(); ++i) {
        const SheetMatchItem& a = base[size_t(bs[i])];
        kb[i] = blankTakesAny && a.blank() ? 0 : compared(a);
    }
    for (size_t j = 0; j < ss.size(); ++j) ks[j] = compared(side[size_t(ss[j])]);
    const auto match = [&](size_t i, size_t j) { return kb[i] != 0 && kb[i] == ks[j]; };
    size_t lo = 0, hiB = bs.size(), hiS = ss.size();
    while (lo < hiB && lo < hiS && match(lo, lo)) {
        m.pair(bs[lo], ss[lo]);
        ++lo;
    }
    while (hiB > lo && hiS > lo && match(hiB - 1, hiS - 1)) {
        m.pair(bs[hiB - 1], ss[hiS - 1]);
        --hiB;
        --hiS;
    }
    const size_t p = hiB - lo, q = hiS - lo;
    if (p == 0 || q == 0) return;
    // Nothing to pair where no item of one is equal to one of the other.
    std::vector<quint64> sideKeys(ks.cbegin() + qsizetype(lo), ks.cbegin() + qsizetype(hiS));
    std::sort(sideKeys.begin(), sideKeys.end());
    bool any = false;
    for (size_t i = lo; i < hiB && !any; ++i) any = kb[i] != 0 && std::binary_search(sideKeys.cbegin(), sideKeys.cend(), kb[i]);
    if (!any) return;
    if (qint64(p + 1) * qint64(q + 1) <= kCommonRunCells) {
        // The most pairs first; of as many, the most that keep the offset the stretch starts at
        // (items edited where they stand, rows added at the end).
        const qint64 want = qint64(bs[lo]) - ss[lo];
        const qint64 pairWorth = qint64(std::min(p, q)) + 1;
        const auto worth = [&](size_t i, size_t j) {
            return pairWorth + (qint64(bs[lo + i]) - ss[lo + j] == want ? 1 : 0);
        };
        std::vector<qint64> run((p + 1) * (q + 1), 0);
        const auto at = [&](size_t i, size_t j) -> qint64& { return run[i * (q + 1) + j]; };
        for (size_t i = p; i-- > 0;) {
            for (size_t j = q; j-- > 0;) {
                at(i, j) = std::max({at(i + 1, j), at(i, j + 1), match(lo + i, lo + j) ? at(i + 1, j + 1) + worth(i, j) : 0});
            }
        }
        size_t i = 0, j = 0;
        while (i < p && j < q) {
            if (match(lo + i, lo + j) && at(i, j) == at(i + 1, j + 1) + worth(i, j)) {
                m.pair(bs[lo + i], ss[lo + j]);
                ++i;
                ++j;
            } else if (at(i, j) == at(i + 1, j)) {
                ++i;
            } else {
                ++j;
            }
        }
        return;
    }
    // Each base item takes the next side item of its key past the last one taken.
    QHash<quint64, std::vector<size_t>> where;
    for (size_t j = q; j-- > 0;)
        if (comparable(side[size_t(ss[lo + j])])) where[primary(side[size_t(ss[lo + j])]).key].push_back(j);
    size_t next = 0;
    for (size_t i = 0; i < p; ++i) {
        if (!comparable(base[size_t(bs[lo + i])]) || (blankTakesAny && base[size_t(bs[lo + i])].blank())) continue;
        const auto it = where.find(primary(base[size_t(bs[lo + i])]).key);
        if (it == where.end()) continue;
        std::vector<size_t>& js = *it;
        while (!js.empty() && js.back() < next) js.pop_back();
        if (js.empty()) continue;
        const size_t j = js.back();
        js.pop_back();
        m.pair(bs[lo + i], ss[lo + j]);
        next = j + 1;
    }
}

// The anchors of one stretch of unpaired items and, recursively, of the stretches between them.
void anchorStretch(const SheetMatchItems& base, const SheetMatchItems& side, std::vector<int> bs, std::vector<int> ss,
                   SheetMatch& m, bool blankTakesAny)
{
    struct Stretch {
        std::vector<int> bs, ss;
    };
    std::vector<Stretch> todo;
    todo.push_back(Stretch{std::move(bs), std::move(ss)});
    while (!todo.empty()) {
        Stretch st = std::move(todo.back());
        todo.pop_back();
        if (st.bs.empty() || st.ss.empty()) continue;
        QHash<quint64, int> bCount, sAt;
        for (const int b : st.bs)
            if (!base[size_t(b)].blank()) ++bCount[primary(base[size_t(b)]).key];
        for (size_t j = 0; j < st.ss.size(); ++j) {
            const SheetMatchItem& it = side[size_t(st.ss[j])];
            if (it.blank()) continue;
            const auto found = sAt.find(primary(it).key);
            if (found == sAt.end()) sAt.insert(primary(it).key, int(j));
            else *found = -1;
        }
        std::vector<std::pair<int, int>> unique;  // positions in st.bs and st.ss
        for (size_t i = 0; i < st.bs.size(); ++i) {
            const SheetMatchItem& it = base[size_t(st.bs[i])];
            if (it.blank() || bCount.value(primary(it).key) != 1) continue;
            if (const int j = sAt.value(primary(it).key, -1); j >= 0) unique.emplace_back(int(i), j);
        }
        if (unique.empty()) {
            pairEqualInOrder(base, side, st.bs, st.ss, m, blankTakesAny);
            continue;
        }
        std::vector<std::pair<int, int>> anchors;
        for (const size_t k : longestRising(unique)) anchors.push_back(unique[k]);
        // Each anchor grows over the equal items around it, up to the next anchor's reach.
        int prevB = -1, prevS = -1;
        std::vector<std::pair<int, int>> reach;  // per anchor, the first and last positions paired
        for (size_t k = 0; k < anchors.size(); ++k) {
            auto [i, j] = anchors[k];
            m.pair(st.bs[size_t(i)], st.ss[size_t(j)]);
            int fi = i, fj = j;
            while (fi - 1 > prevB && fj - 1 > prevS && sameKey(base[size_t(st.bs[size_t(fi - 1)])], side[size_t(st.ss[size_t(fj - 1)])])) {
                --fi;
                --fj;
                m.pair(st.bs[size_t(fi)], st.ss[size_t(fj)]);
            }
            const int nextB = k + 1 < anchors.size() ? anchors[k + 1].first : int(st.bs.size());
            const int nextS = k + 1 < anchors.size() ? anchors[k + 1].second : int(st.ss.size());
            int li = i, lj = j;
            while (li + 1 < nextB && lj + 1 < nextS && sameKey(base[size_t(st.bs[size_t(li + 1)])], side[size_t(st.ss[size_t(lj + 1)])])) {
                ++li;
                ++lj;
                m.pair(st.bs[size_t(li)], st.ss[size_t(lj)]);
            }
            reach.emplace_back(fi, fj);
            reach.emplace_back(li, lj);
            prevB = li;
            prevS = lj;
        }
        // The stretches before, between and after the anchors.
        int fromB = 0, fromS = 0;
        for (size_t k = 0; k <= anchors.size(); ++k) {
            const int toB = k < anchors.size() ? reach[2 * k].first : int(st.bs.size());
            const int toS = k < anchors.size() ? reach[2 * k].second : int(st.ss.size());
            Stretch gap;
            for (int i = fromB; i < toB; ++i) gap.bs.push_back(st.bs[size_t(i)]);
            for (int j = fromS; j < toS; ++j) gap.ss.push_back(st.ss[size_t(j)]);
            if (!gap.bs.empty() && !gap.ss.empty()) todo.push_back(std::move(gap));
            if (k < anchors.size()) {
                fromB = reach[2 * k + 1].first + 1;
                fromS = reach[2 * k + 1].second + 1;
            }
        }
    }
}

bool readsAlike(const SheetMatchItem& x, const SheetMatchItem& a, const SheetMatchItem& b);

// The ties the pairing of a span leaves: where unpaired items next to a pair (between it and the
// next pair, on the same side) equal the pair's own, the pair could as well have taken one of
// those.
void recordSlides(const SheetMatchItems& base, const SheetMatchItems& side, const SheetMatchSpan& span, SheetMatch& m)
{
    // Walks one side of the span: runs of unpaired items between paired ones.
    const auto walk = [&](bool onBase) {
        const SheetMatchItems& items = onBase ? base : side;
        const int from = onBase ? span.base0 : span.side0, to = onBase ? span.base1 : span.side1;
        const auto partner = [&](int x) { return onBase ? m.toSide[size_t(x)] : m.toBase[size_t(x)]; };
        int prevPaired = -1;
        std::vector<int> run;
        const auto close = [&](int nextPaired) {
            for (const int bound : {prevPaired, nextPaired}) {
                if (bound < 0 || items[size_t(bound)].blank()) continue;
                const int other = partner(bound);
                const SheetMatchItem& partnerItem = onBase ? side[size_t(other)] : base[size_t(other)];
                for (const int x : run) {
                    // Equal as read in order, but the partner may tell them apart otherwise (an
                    // archived row by a value of a column the side took away).
                    if (!sameKey(items[size_t(x)], items[size_t(bound)]) ||
                        !readsAlike(partnerItem, items[size_t(x)], items[size_t(bound)]))
                        continue;
                    if (onBase) m.tie(bound, other, x, true);
                    else m.tie(other, bound, x, false);
                    break;
                }
            }
            run.clear();
        };
        for (int x = from; x < to; ++x) {
            if (partner(x) < 0) {
                run.push_back(x);
                continue;
            }
            close(x);
            prevPaired = x;
        }
        close(-1);
    };
    walk(true);
    walk(false);
}

// How many values two readings share (repeats counted as often as both hold them).
int sharedValues(std::vector<quint64> a, std::vector<quint64> b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    int n = 0;
    for (auto i = a.cbegin(), j = b.cbegin(); i != a.cend() && j != b.cend();) {
        if (*i < *j) ++i;
        else if (*j < *i) ++j;
        else ++n, ++i, ++j;
    }
    return n;
}

// Whether `x` reads as `a` exactly as well as it reads as `b`, reading by reading: nothing it
// holds tells the two apart.
bool readsAlike(const SheetMatchItem& x, const SheetMatchItem& a, const SheetMatchItem& b)
{
    if (a.readings.size() != b.readings.size()) return false;
    for (const SheetMatchReading& rx : x.readings) {
        for (size_t k = 0; k < a.readings.size(); ++k) {
            const SheetMatchReading &ra = a.readings[k], &rb = b.readings[k];
            if (ra.loose != rb.loose) return false;
            if (ra.loose != rx.loose) continue;
            if ((ra.key == rx.key) != (rb.key == rx.key)) return false;
            if (ra.key != rb.key && sharedValues(ra.values, rx.values) != sharedValues(rb.values, rx.values)) return false;
        }
    }
    return true;
}

// The ties among items of one content on one side (equal first readings): which of them went
// elsewhere (another span, or nowhere) and which stayed paired in order, nothing but the order
// of the steps chose, where their partners read as either alike. The other side may have treated
// them differently, so each such choice is a tie, wherever in the ladder it was made. Items of
// one role are weighed against each other only with `alikeInOrderTie` (otherwise which of equal
// items in order took which partner, their order tells); of the others, the nearest
// kEqualChoices on each side.
constexpr int kEqualChoices = 6;

// Whether two items hold the same in every reading.
bool sameReadings(const SheetMatchItem& a, const SheetMatchItem& b)
{
    if (a.readings.size() != b.readings.size()) return false;
    for (size_t k = 0; k < a.readings.size(); ++k)
        if (a.readings[k].key != b.readings[k].key || a.readings[k].loose != b.readings[k].loose) return false;
    return true;
}

void recordEqualChoices(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                        const SheetMatchRules& rules, SheetMatch& m)
{
    for (const bool onBase : {true, false}) {
        const SheetMatchItems& items = onBase ? base : side;
        const SheetMatchItems& others = onBase ? side : base;
        const auto partner = [&](int x) { return onBase ? m.toSide[size_t(x)] : m.toBase[size_t(x)]; };
        // Where an item's partner is: the span it is in, or none (-1).
        const auto role = [&](int x) {
            const int p = partner(x);
            return p >= 0 ? spanOf(spans, p, !onBase) : -1;
        };
        // The items by content, in order within each: one sort, no table of lists.
        std::vector<std::pair<quint64, int>> byKey;
        byKey.reserve(items.size());
        for (int x = 0; x < int(items.size()); ++x)
            if (!items[size_t(x)].blank() && primary(items[size_t(x)]).key != 0) byKey.emplace_back(primary(items[size_t(x)]).key, x);
        std::sort(byKey.begin(), byKey.end());
        // The pair of `x` taken by `y`, and the partner of `y` (if any) by `x`.
        const auto record = [&](int x, int y) {
            const int px = partner(x), py = partner(y);
            if (px < 0) return;
            // Copies in the base are told by nothing at all: which of them a side kept where,
            // their order says, and the merge of either reading keeps the same records.
            const int bx = onBase ? x : px, by = onBase ? y : py;
            if (by >= 0 && sameReadings(base[size_t(bx)], base[size_t(by)])) return;
            const auto may = [&](int a, int p) { return p < 0 || allowed(rules, onBase ? a : p, onBase ? p : a); };
            if (!may(y, px) || !may(x, py)) return;
            const SheetMatchItem &ix = items[size_t(x)], &iy = items[size_t(y)];
            if (!readsAlike(others[size_t(px)], ix, iy) || (py >= 0 && !readsAlike(others[size_t(py)], ix, iy))) return;
            if (onBase) m.tie(x, px, y, true);
            else m.tie(px, x, y, false);
        };
        // Of alike items of one role, which took which partner their order tells, unless one of
        // them moved: which of them moved is as likely the other way round.
        const std::vector<char> moved = rules.alikeInOrderTie ? std::vector<char>() : sheetMatchMoves(m, spans);
        const auto movedAt = [&](int x) {
            const int sx = onBase ? partner(x) : x;
            return sx >= 0 && moved[size_t(sx)] != 0;
        };
        std::vector<int> members, roles;
        for (size_t from = 0; from < byKey.size();) {
            size_t to = from + 1;
            while (to < byKey.size() && byKey[to].first == byKey[from].first) ++to;
            members.clear();
            for (size_t k = from; k < to; ++k) members.push_back(byKey[k].second);
            from = to;
            if (members.size() < 2) continue;
            roles.resize(members.size());
            for (size_t k = 0; k < members.size(); ++k) roles[k] = role(members[k]);
            for (size_t k = 0; k < members.size(); ++k) {
                // The nearest few of another role on each side.
                for (const int dir : {-1, 1}) {
                    int found = 0;
                    for (qsizetype o = qsizetype(k) + dir; o >= 0 && o < qsizetype(members.size()) && found < kEqualChoices; o += dir) {
                        if (!rules.alikeInOrderTie && roles[size_t(o)] == roles[k] && !movedAt(members[k])
                            && !movedAt(members[size_t(o)]))
                            continue;
                        ++found;
                        record(members[k], members[size_t(o)]);
                    }
                }
            }
        }
    }
}

// The values of each reading of some items, sorted (repeats kept), for comparing items value by
// value: only for the few items a step weighs pair by pair.
class SortedReadings {
public:
    SortedReadings(const SheetMatchItems& items, const std::vector<int>& among) : m_at(items.size(), -1)
    {
        for (const int i : among) {
            if (m_at[size_t(i)] >= 0) continue;
            m_at[size_t(i)] = int(m_sorted.size());
            std::vector<std::vector<quint64>> readings;
            for (const SheetMatchReading& r : items[size_t(i)].readings) {
                readings.push_back(r.values);
                std::sort(readings.back().begin(), readings.back().end());
            }
            m_sorted.push_back(std::move(readings));
        }
    }
    // The sorted values of reading `r` of item `i` (one of those given).
    const std::vector<quint64>& of(int i, size_t r) const { return m_sorted[size_t(m_at[size_t(i)])][r]; }

private:
    std::vector<int> m_at;
    std::vector<std::vector<std::vector<quint64>>> m_sorted;
};

// The rarity of each value among the base items `among`: how many of their readings hold it.
QHash<quint64, int> holders(const SheetMatchItems& base, const SortedReadings& sorted, const std::vector<int>& among)
{
    QHash<quint64, int> out;
    for (const int b : among) {
        for (size_t r = 0; r < base[size_t(b)].readings.size(); ++r) {
            const std::vector<quint64>& values = sorted.of(b, r);
            for (size_t k = 0; k < values.size(); ++k)
                if (k == 0 || values[k] != values[k - 1]) ++out[values[k]];
        }
    }
    return out;
}

// The values the readings of the base items in question hold, for finding what a side item
// shares with them: each value with the readings that hold it (the item, which reading, how many
// times), how many base readings hold it (its rarity, as holders() counts it), and how many
// readings of the side items in question hold it too. An open-addressing table: the values are
// hashes already. Readings need not be sorted.
class ValueTable {
public:
    struct Holder {
        int item, reading, count;
        bool loose;
    };
    struct Slot {
        quint64 value = 0;
        int held = 0;      // base readings that hold it
        int kinds = 0;     // of those, readings of base items not copies of one counted before
        int heldHere = 0;  // side readings that hold it
        int start = 0;     // its first holder in holders()
        // The reading last counted (each reading walked has a number of its own), and how many
        // times it holds the value so far.
        int seenIn = -1;
        int seen = 0;
        bool used = false;
    };

    ValueTable(const SheetMatchItems& base, const std::vector<int>& bs, const SheetMatchItems& side, const std::vector<int>& ss)
    {
        size_t cells = 0, sideCells = 0;
        for (const int b : bs)
            for (const SheetMatchReading& r : base[size_t(b)].readings) cells += r.values.size();
        for (const int s : ss)
            for (const SheetMatchReading& r : side[size_t(s)].readings) sideCells += r.values.size();
        size_t capacity = 16;
        while (capacity < cells + cells / 2 + 1) capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
        // The slot of every value walked, in the order walked, so that each is looked up once.
        std::vector<int> baseSlots;
        baseSlots.reserve(cells);
        m_sideSlots.reserve(sideCells);
        // Base items that are copies of one before them (the same in every reading): a value
        // only copies hold tells a pair as well as one a single item holds.
        QSet<quint64> contents;
        std::vector<char> copy(base.size(), 0);
        for (const int b : bs) {
            quint64 h = 0x51ed27;
            for (const SheetMatchReading& r : base[size_t(b)].readings) h = (h ^ r.key ^ quint64(r.loose)) * 0x100000001b3ULL;
            if (contents.contains(h)) copy[size_t(b)] = 1;
            else contents.insert(h);
        }
        walk(base, bs, [&](quint64 v, int reading, int item, int) {
            Slot& slot = place(v);
            if (slot.seenIn != reading) {
                ++slot.held;
                slot.kinds += copy[size_t(item)] ? 0 : 1;
            }
            slot.seenIn = reading;
            baseSlots.push_back(int(&slot - m_slots.data()));
        });
        walk(side, ss, [&](quint64 v, int reading, int, int) {
            Slot* slot = find(v);
            m_sideSlots.push_back(slot ? int(slot - m_slots.data()) : -1);
            if (!slot) return;
            if (slot->seenIn != reading) ++slot->heldHere;
            slot->seenIn = reading;
        });
        int next = 0;
        for (Slot& slot : m_slots) {
            if (!slot.used) continue;
            slot.start = next;
            next += slot.held;
            slot.held = 0;
        }
        m_holders.resize(size_t(next));
        size_t k = 0;
        walk(base, bs, [&](quint64, int reading, int item, int r) {
            Slot& slot = m_slots[size_t(baseSlots[k++])];
            if (slot.seenIn == reading) {
                ++m_holders[size_t(slot.start + slot.held - 1)].count;
                return;
            }
            slot.seenIn = reading;
            m_holders[size_t(slot.start + slot.held++)] = Holder{item, r, 1, base[size_t(item)].readings[size_t(r)].loose};
        });
    }
    // The slot of the k-th value of the side items in question, in order (item by item, reading
    // by reading), when the base items hold it.
    const Slot* sideSlot(size_t k) const { return m_sideSlots[k] < 0 ? nullptr : &m_slots[size_t(m_sideSlots[k])]; }
    // The slot of a value the base items hold, or nothing.
    const Slot* find(quint64 v) const
    {
        for (size_t i = indexOf(v);; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            if (!slot.used) return nullptr;
            if (slot.value == v) return &slot;
        }
    }
    const Holder* holders(const Slot& slot) const { return m_holders.data() + slot.start; }
    // A side reading walked value by value: each time it holds a value the base items hold,
    // how many times it has held it so far within the reading.
    int nextReading() { return m_walked++; }
    int seenAgain(const Slot& found, int reading)
    {
        Slot& slot = m_slots[size_t(&found - m_slots.data())];
        if (slot.seenIn != reading) {
            slot.seenIn = reading;
            slot.seen = 0;
        }
        return ++slot.seen;
    }

private:
    // Calls f(value, reading number, item, reading) for every value of every reading.
    template <typename F> void walk(const SheetMatchItems& items, const std::vector<int>& among, F&& f)
    {
        for (const int i : among) {
            const std::vector<SheetMatchReading>& readings = items[size_t(i)].readings;
            for (size_t r = 0; r < readings.size(); ++r) {
                const int reading = m_walked++;
                for (const quint64 v : readings[r].values) f(v, reading, i, int(r));
            }
        }
    }
    size_t indexOf(quint64 v) const { return size_t((v * 0x9e3779b97f4a7c15ULL) >> 20) & m_mask; }
    Slot* find(quint64 v) { return const_cast<Slot*>(std::as_const(*this).find(v)); }
    Slot& place(quint64 v)
    {
        for (size_t i = indexOf(v);; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot.used = true;
                slot.value = v;
                return slot;
            }
            if (slot.value == v) return slot;
        }
    }

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    std::vector<Holder> m_holders;
    std::vector<int> m_sideSlots;
    int m_walked = 0;
};

// What two readings share: all values, those no other base item in question holds, and of
// those, the ones no other side item in question holds either (`heldHere`, when given).
struct Shared {
    int all = 0;
    int rare = 0;
    int rareBoth = 0;
};

Shared sharedOf(const std::vector<quint64>& a, const std::vector<quint64>& b, const QHash<quint64, int>& held)
{
    Shared out;
    auto i = a.cbegin(), j = b.cbegin();
    while (i != a.cend() && j != b.cend()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++out.all;
            out.rare += held.value(*i) == 1 ? 1 : 0;
            ++i;
            ++j;
        }
    }
    return out;
}

// A value no other base item holds counts for this many that others hold too.
constexpr int kRareValue = 8;

int weightOf(const Shared& s)
{
    return kRareValue * s.rare + (s.all - s.rare);
}

// The best of the readings of side item `s` against those of base item `b` (their values sorted
// in `sortedBase` and `sortedSide`).
Shared bestReading(const SheetMatchItems& base, const SortedReadings& sortedBase, int b, const SheetMatchItems& side,
                   const SortedReadings& sortedSide, int s, const QHash<quint64, int>& held)
{
    Shared best;
    const std::vector<SheetMatchReading>& ofBase = base[size_t(b)].readings;
    const std::vector<SheetMatchReading>& ofSide = side[size_t(s)].readings;
    for (size_t rs = 0; rs < ofSide.size(); ++rs) {
        for (size_t rb = 0; rb < ofBase.size(); ++rb) {
            if (ofBase[rb].loose != ofSide[rs].loose) continue;
            const Shared sh = sharedOf(sortedBase.of(b, rb), sortedSide.of(s, rs), held);
            if (weightOf(sh) > weightOf(best)) best = sh;
        }
    }
    return best;
}

}  // namespace

// ---- Items and pairs ---------------------------------------------------------------------------

void SheetMatchReading::seal()
{
    // The sum of the values' mixed bits: the same for the same values in any order.
    quint64 sum = 0;
    for (const quint64 v : values) sum += mixBits(v);
    key = values.empty() ? 0 : (mixBits(sum ^ quint64(values.size())) | 1);
}

bool SheetMatchItem::blank() const
{
    return std::all_of(readings.cbegin(), readings.cend(), [](const SheetMatchReading& r) { return r.values.empty(); });
}

bool SheetMatchItem::blankInOrder() const
{
    return std::all_of(readings.cbegin(), readings.cend(), [](const SheetMatchReading& r) { return r.loose || r.values.empty(); });
}

bool SheetMatch::pair(int b, int s)
{
    if (b < 0 || s < 0 || b >= int(toSide.size()) || s >= int(toBase.size()) || basePaired(b) || sidePaired(s)) return false;
    toSide[size_t(b)] = s;
    toBase[size_t(s)] = b;
    return true;
}

std::vector<SheetMatchTie> SheetMatch::swaps() const
{
    std::vector<SheetMatchTie> out;
    std::set<std::tuple<int, int, int, int>> seen;
    const auto add = [&](const SheetMatchTie& t) {
        if (seen.insert({t.b1, t.s1, t.b2, t.s2}).second) out.push_back(t);
    };
    for (const Recorded& r : recorded) {
        if (r.unmade) {
            if (!basePaired(r.b) && !sidePaired(r.s)) add(SheetMatchTie{r.b, -1, -1, r.s});
            continue;
        }
        if (r.b < 0 || r.s < 0 || toSide[size_t(r.b)] != r.s) continue;
        SheetMatchTie t{r.b, r.s, -1, -1};
        if (r.other >= 0 && r.otherIsBase) {
            t.b2 = r.other;
            t.s2 = toSide[size_t(r.other)];
        } else if (r.other >= 0) {
            t.s2 = r.other;
            t.b2 = toBase[size_t(r.other)];
        }
        if (t.b2 == t.b1 || t.s2 == t.s1) continue;
        // The same swap seen from its other pair.
        if (t.b2 >= 0 && t.s2 >= 0 && t.b2 < t.b1) t = SheetMatchTie{t.b2, t.s2, t.b1, t.s1};
        add(t);
    }
    return out;
}

SheetMatch SheetMatch::swapped(const SheetMatchTie& tie) const
{
    SheetMatch out = *this;
    out.recorded.clear();
    for (const int b : {tie.b1, tie.b2})
        if (b >= 0 && out.toSide[size_t(b)] >= 0) out.toBase[size_t(out.toSide[size_t(b)])] = -1, out.toSide[size_t(b)] = -1;
    for (const int s : {tie.s1, tie.s2})
        if (s >= 0 && out.toBase[size_t(s)] >= 0) out.toSide[size_t(out.toBase[size_t(s)])] = -1, out.toBase[size_t(s)] = -1;
    out.pair(tie.b1, tie.s2);
    out.pair(tie.b2, tie.s1);
    return out;
}

// ---- The steps ---------------------------------------------------------------------------------

void sheetMatchAnchors(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatchSpan span, SheetMatch& m,
                       bool blankTakesAny)
{
    std::vector<int> bs, ss;
    for (int b = span.base0; b < span.base1; ++b)
        if (!m.basePaired(b)) bs.push_back(b);
    for (int s = span.side0; s < span.side1; ++s)
        if (!m.sidePaired(s)) ss.push_back(s);
    anchorStretch(base, side, std::move(bs), std::move(ss), m, blankTakesAny);
}

namespace {

// Where each unpaired item stands among the pairs in order: the gap it is in (between two pairs
// in order within a span) and its place in that gap; -1 for paired items.
struct GapPlaces {
    std::vector<int> baseGap, sideGap, baseAt, sideAt;
    bool together(int b, int s) const { return baseGap[size_t(b)] >= 0 && baseGap[size_t(b)] == sideGap[size_t(s)]; }
    int offset(int b, int s) const { return std::abs(baseAt[size_t(b)] - sideAt[size_t(s)]); }
};

GapPlaces gapPlaces(const SheetMatch& m, const std::vector<SheetMatchSpan>& spans)
{
    GapPlaces g;
    g.baseGap.assign(m.toSide.size(), -1);
    g.sideGap.assign(m.toBase.size(), -1);
    g.baseAt.assign(m.toSide.size(), 0);
    g.sideAt.assign(m.toBase.size(), 0);
    int id = 0;
    for (const SheetMatchSpan& span : spans) {
        std::vector<std::pair<int, int>> pairs;
        for (int b = span.base0; b < span.base1; ++b)
            if (const int s = m.toSide[size_t(b)]; s >= span.side0 && s < span.side1) pairs.emplace_back(b, s);
        std::vector<std::pair<int, int>> inOrder;
        for (const size_t k : longestRising(pairs)) inOrder.push_back(pairs[k]);
        inOrder.emplace_back(span.base1, span.side1);
        int pb = span.base0, ps = span.side0;
        for (const auto& [nb, ns] : inOrder) {
            int at = 0;
            for (int b = pb; b < nb; ++b)
                if (!m.basePaired(b)) g.baseGap[size_t(b)] = id, g.baseAt[size_t(b)] = at++;
            at = 0;
            for (int s = ps; s < ns; ++s)
                if (!m.sidePaired(s)) g.sideGap[size_t(s)] = id, g.sideAt[size_t(s)] = at++;
            ++id;
            pb = nb + 1;
            ps = ns + 1;
        }
    }
    return g;
}

// An item's reading of its values alone, if it has one.
const std::vector<quint64>* looseOf(const SheetMatchItem& item)
{
    for (const SheetMatchReading& r : item.readings)
        if (r.loose) return &r.values;
    return nullptr;
}

// An item's values alone, sorted (none where it has no such reading).
std::vector<quint64> sortedLoose(const SheetMatchItem& item)
{
    const std::vector<quint64>* l = looseOf(item);
    std::vector<quint64> out = l ? *l : std::vector<quint64>{};
    std::sort(out.begin(), out.end());
    return out;
}

// Whether `x` holds a value (read by values alone) that one of `a` and `b` holds and the other
// does not: a copy through the columns a side kept is then told by a value of one it took away
// (an archived row by its id, say), however alike the two read in the columns kept.
bool heldByOneOnly(const SheetMatchItem& x, const SheetMatchItem& a, const SheetMatchItem& b)
{
    const std::vector<quint64>* lx = looseOf(x);
    if (!lx || !looseOf(a) || !looseOf(b)) return false;
    // Sorted, for long items (columns of many rows).
    const std::vector<quint64> sa = sortedLoose(a), sb = sortedLoose(b);
    return std::any_of(lx->cbegin(), lx->cend(), [&](quint64 v) {
        return std::binary_search(sa.cbegin(), sa.cend(), v) != std::binary_search(sb.cbegin(), sb.cend(), v);
    });
}

// How many of the values `x` holds (read by values alone) the sorted values `a` hold too.
int looseHeld(const SheetMatchItem& x, const std::vector<quint64>& a)
{
    const std::vector<quint64>* lx = looseOf(x);
    if (!lx) return 0;
    return int(std::count_if(lx->cbegin(), lx->cend(), [&](quint64 v) { return std::binary_search(a.cbegin(), a.cend(), v); }));
}

int looseHeld(const SheetMatchItem& x, const SheetMatchItem& a)
{
    return looseOf(a) ? looseHeld(x, sortedLoose(a)) : 0;
}

}  // namespace

void sheetMatchCopies(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                      SheetMatch& m, const SheetMatchRules& rules)
{
    QHash<quint64, std::vector<int>> byKey;  // unpaired base items by each of their keys, in order
    for (int b = 0; b < int(base.size()); ++b) {
        if (m.basePaired(b) || base[size_t(b)].blank()) continue;
        for (const SheetMatchReading& r : base[size_t(b)].readings) {
            if (r.values.empty()) continue;  // an empty reading is a copy of nothing
            std::vector<int>& list = byKey[r.key];
            if (list.empty() || list.back() != b) list.push_back(b);
        }
    }
    if (byKey.isEmpty()) return;
    const GapPlaces gaps = gapPlaces(m, spans);
    // Per key, the first pair this step made with it: a later side item of the key that finds no
    // base item left may as well have been that one.
    QHash<quint64, std::pair<int, int>> firstPair;
    // Side items whose copy holds more values go first: an item that is a copy of a row only
    // through fewer columns must not take the base item another is a whole copy of.
    const auto fullest = [&](int s) {
        size_t n = 0;
        for (const SheetMatchReading& r : side[size_t(s)].readings)
            if (!r.values.empty() && byKey.contains(r.key)) n = std::max(n, r.values.size());
        return n;
    };
    std::vector<std::pair<size_t, int>> order;
    for (int s = 0; s < int(side.size()); ++s)
        if (!m.sidePaired(s) && !side[size_t(s)].blank()) order.emplace_back(fullest(s), s);
    std::stable_sort(order.begin(), order.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    for (const auto& [full, s] : order) {
        if (full == 0) continue;
        int chosen = -1;
        quint64 chosenKey = 0;
        bool chosenTogether = false;
        // The reading that finds a copy with the most of the item's values tells it (a reading
        // through fewer columns leaves out what may tell the copies apart); of readings as full,
        // the first (a copy as stored before one by values moved about).
        size_t chosenValues = 0;
        for (const SheetMatchReading& r : side[size_t(s)].readings) {
            if (chosen >= 0 && r.values.size() <= chosenValues) continue;
            const auto it = r.values.empty() ? byKey.cend() : byKey.constFind(r.key);
            if (it == byKey.cend()) continue;
            // Of copies as much in order, the first, unless a value the reading leaves out tells
            // another (an archived row by the value of a column the side took away since): the
            // first few such copies are weighed by every value the item holds.
            constexpr int kCopiesWeighed = 8;
            int found = -1, foundHeld = -1, weighed = 0;
            bool foundTogether = false;
            for (const int b : *it) {
                if (m.basePaired(b) || !allowed(rules, b, s)) continue;
                const bool together = gaps.together(b, s);
                if (found >= 0 && together != foundTogether) {
                    if (!together) continue;
                    found = -1;
                }
                if (found < 0) {
                    found = b, foundTogether = together, foundHeld = -1;
                    continue;
                }
                if (weighed >= kCopiesWeighed) continue;
                ++weighed;
                if (foundHeld < 0) foundHeld = looseHeld(side[size_t(s)], base[size_t(found)]);
                if (const int held = looseHeld(side[size_t(s)], base[size_t(b)]); held > foundHeld) found = b, foundHeld = held;
            }
            if (found < 0) continue;
            chosen = found;
            chosenKey = r.key;
            chosenTogether = foundTogether;
            chosenValues = r.values.size();
        }
        if (chosen < 0) {
            for (const SheetMatchReading& r : side[size_t(s)].readings) {
                if (r.values.empty()) continue;
                if (const auto it = firstPair.constFind(r.key); it != firstPair.cend()) {
                    m.tie(it->first, it->second, s, false);
                    break;
                }
            }
            continue;
        }
        m.pair(chosen, s);
        if (!firstPair.contains(chosenKey)) firstPair.insert(chosenKey, {chosen, s});
        // Another base item of the same content still unpaired, as much in order, was as good.
        for (const int b : byKey.value(chosenKey)) {
            if (b == chosen || m.basePaired(b) || !allowed(rules, b, s) || gaps.together(b, s) != chosenTogether ||
                heldByOneOnly(side[size_t(s)], base[size_t(chosen)], base[size_t(b)]))
                continue;
            m.tie(chosen, s, b, true);
            break;
        }
    }
}

void sheetMatchCopiesHeldElsewhere(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                                   SheetMatch& m, const SheetMatchRules& rules)
{
    if (!rules.closeByNature) return;
    // Only a copy left unpaired beside one paired can be taken instead.
    bool leftBeside = false;
    for (const SheetMatchSpan& sp : spans) {
        for (int b = sp.base0; b < sp.base1 && !leftBeside; ++b) {
            if (m.basePaired(b) || base[size_t(b)].blank()) continue;
            for (const int n : {b - 1, b + 1})
                leftBeside = leftBeside || (n >= sp.base0 && n < sp.base1 && m.basePaired(n) && sameKey(base[size_t(n)], base[size_t(b)]));
        }
    }
    if (!leftBeside) return;
    // Each base item's values alone, sorted, once it is weighed.
    std::vector<std::optional<std::vector<quint64>>> sorted(base.size());
    const auto held = [&](int s, int b) {
        std::optional<std::vector<quint64>>& sb = sorted[size_t(b)];
        if (!sb) sb = sortedLoose(base[size_t(b)]);
        return looseHeld(side[size_t(s)], *sb);
    };
    for (int s = 0; s < int(side.size()); ++s) {
        if (m.sidePaired(s) || side[size_t(s)].blank() || !looseOf(side[size_t(s)])) continue;
        // The one base item keeping more of its values than any other.
        int best = -1, bestHeld = 0;
        bool alone = false;
        for (int b = 0; b < int(base.size()); ++b) {
            if (!allowed(rules, b, s) || !rules.closeByNature(b, s)) continue;
            const int kept = held(s, b);
            if (kept > bestHeld) best = b, bestHeld = kept, alone = true;
            else if (kept == bestHeld) alone = false;
        }
        if (!alone || !m.basePaired(best)) continue;
        const int at = spanOf(spans, best, true);
        if (at < 0) continue;
        const SheetMatchSpan* sp = &spans[size_t(at)];
        // Along the copies of it paired in order, the nearest one left unpaired.
        for (const int dir : {1, -1}) {
            int k = best + dir;
            bool inOrder = true;
            while (k >= sp->base0 && k < sp->base1 && sameKey(base[size_t(k)], base[size_t(best)]) && m.basePaired(k)) {
                inOrder = inOrder && (m.toSide[size_t(k)] - m.toSide[size_t(k - dir)]) * dir > 0;
                k += dir;
            }
            if (!inOrder || k < sp->base0 || k >= sp->base1 || m.basePaired(k) || !sameKey(base[size_t(k)], base[size_t(best)]) ||
                !allowed(rules, k, m.toSide[size_t(k - dir)]))
                continue;
            for (int x = k - dir; x != best - dir; x -= dir) {
                const int partner = m.toSide[size_t(x)];
                m.toSide[size_t(x)] = -1;
                m.toBase[size_t(partner)] = -1;
                m.pair(x + dir, partner);
            }
            m.pair(best, s);
            break;
        }
    }
}

void sheetMatchLikeness(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                        SheetMatch& m, const SheetMatchRules& rules)
{
    std::vector<int> bs;
    for (int b = 0; b < int(base.size()); ++b)
        if (!m.basePaired(b) && !base[size_t(b)].blank()) bs.push_back(b);
    if (bs.empty()) return;
    std::vector<int> ss;
    for (int s = 0; s < int(side.size()); ++s)
        if (!m.sidePaired(s) && !side[size_t(s)].blank()) ss.push_back(s);
    if (ss.empty()) return;
    const GapPlaces gaps = gapPlaces(m, spans);
    ValueTable table(base, bs, side, ss);
    struct Candidate {
        int b, s, weight;
        int inOrder;  // the weight of their first readings (those in order) alone
        bool together;
        int offset;
        // As good as the first of a group `o`: as close, and as much in order with the pairs
        // around it; or, for columns, out of order but closer in their first readings (a column
        // the side moved, which the cells of the rows told keep better, against one in order).
        bool asGood(const Candidate& o, bool movedByCells) const
        {
            return weight == o.weight && (together == o.together || (movedByCells && inOrder > o.inOrder));
        }
    };
    std::vector<Candidate> candidates;
    // Per side item, what it shares with each base item it shares a value with: one Shared per
    // pair of their readings, from `slot[b]` on (the base item's readings by the side item's).
    std::vector<int> slot(base.size(), -1);
    std::vector<Shared> shared;
    std::vector<int> touched;
    size_t walkedValues = 0;  // values of the side items walked so far, as the table walked them
    for (const int s : ss) {
        const SheetMatchItem& item = side[size_t(s)];
        const size_t readings = item.readings.size();
        touched.clear();
        shared.clear();
        for (size_t rs = 0; rs < readings; ++rs) {
            const SheetMatchReading& r = item.readings[rs];
            const int walked = table.nextReading();
            for (size_t n = 0; n < r.values.size(); ++n) {
                const ValueTable::Slot* found = table.sideSlot(walkedValues++);
                if (!found) continue;
                // The how-manieth time this reading holds the value: it shares it with each base
                // reading that holds it as many times at least.
                const int here = table.seenAgain(*found, walked);
                // A value no other base item in question holds, and, of those, one no other side
                // item in question holds either.
                const bool rare = found->kinds == 1;
                const bool rareBoth = rare && found->heldHere == 1;
                const ValueTable::Holder* first = table.holders(*found);
                for (const ValueTable::Holder* e = first; e != first + found->held; ++e) {
                    if (e->count < here || e->loose != r.loose) continue;
                    int& at = slot[size_t(e->item)];
                    if (at < 0) {
                        at = int(shared.size());
                        shared.resize(shared.size() + base[size_t(e->item)].readings.size() * readings);
                        touched.push_back(e->item);
                    }
                    Shared& sh = shared[size_t(at) + size_t(e->reading) * readings + rs];
                    ++sh.all;
                    sh.rare += rare ? 1 : 0;
                    sh.rareBoth += rareBoth ? 1 : 0;
                }
            }
        }
        for (const int b : touched) {
            const size_t at = size_t(slot[size_t(b)]);
            slot[size_t(b)] = -1;
            if (!allowed(rules, b, s)) continue;
            const std::vector<SheetMatchReading>& theirs = base[size_t(b)].readings;
            // The best of their readings' pairs (the first of as good ones), and its size.
            Shared sh;
            int size = 0, inOrder = 0;
            for (size_t rs = 0; rs < readings; ++rs) {
                for (size_t rb = 0; rb < theirs.size(); ++rb) {
                    if (theirs[rb].loose != item.readings[rs].loose) continue;
                    const Shared& x = shared[at + rb * readings + rs];
                    if (rb == 0 && rs == 0) inOrder = weightOf(x);
                    if (weightOf(x) > weightOf(sh)) {
                        sh = x;
                        size = int(std::max(theirs[rb].values.size(), item.readings[rs].values.size()));
                    }
                }
            }
            if (sh.all == 0) continue;
            // The sizes of the two readings that shared most.
            int nb = 0, ns = 0;
            for (const SheetMatchReading& rb : theirs) nb = std::max(nb, int(rb.values.size()));
            for (const SheetMatchReading& rs : item.readings) ns = std::max(ns, int(rs.values.size()));
            const bool close = rules.closeByNature && rules.closeByNature(b, s);
            // A value no other unpaired item of either side holds tells the pair; so does one no
            // other base item holds with half their values, or more than half of all of them.
            const bool tells = close || sh.rareBoth > 0 || (sh.rare > 0 && (rules.rareTells || 2 * sh.all >= std::min(nb, ns))) ||
                               2 * sh.all > size;
            if (tells)
                candidates.push_back(
                    Candidate{b, s, weightOf(sh), inOrder, gaps.together(b, s), gaps.together(b, s) ? gaps.offset(b, s) : std::abs(b - s)});
        }
    }
    if (candidates.empty()) return;
    // The closest first; of pairs as close, those closer in their first readings (a column by
    // its cells in the rows told, before its values alone), then those nearest each other's
    // place. The others as close are ties still.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& x, const Candidate& y) {
        if (x.weight != y.weight) return x.weight > y.weight;
        if (x.together != y.together) return x.together;
        if (x.inOrder != y.inOrder) return x.inOrder > y.inOrder;
        if (x.offset != y.offset) return x.offset < y.offset;
        return std::pair{x.b, x.s} < std::pair{y.b, y.s};
    });
    // Within each group as good, the candidates of each item, to find one as good.
    size_t groupStart = 0;
    QHash<int, std::vector<size_t>> byBase, bySide;
    for (size_t k = 0; k < candidates.size(); ++k) {
        if (k == groupStart) {
            byBase.clear();
            bySide.clear();
            size_t end = k;
            while (end < candidates.size() && candidates[end].asGood(candidates[k], rules.rareTells)) {
                byBase[candidates[end].b].push_back(end);
                bySide[candidates[end].s].push_back(end);
                ++end;
            }
            groupStart = end;
        }
        const Candidate& c = candidates[k];
        if (!m.pair(c.b, c.s)) continue;
        for (const size_t o : byBase.value(c.b)) {
            if (o == k || m.sidePaired(candidates[o].s)) continue;
            m.tie(c.b, c.s, candidates[o].s, false);
            break;
        }
        for (const size_t o : bySide.value(c.s)) {
            if (o == k || m.basePaired(candidates[o].b)) continue;
            m.tie(c.b, c.s, candidates[o].b, true);
            break;
        }
    }
}

namespace {

// Whether side item `b`, keeping nothing of base item `a`, reads as `a` rewritten where it stands:
// it holds as many values, or `a` held one value at most anywhere (emptied); a side item that
// holds fewer where the base one held several is rather a new one put in its place.
bool rewritten(const SheetMatchItem& a, const SheetMatchItem& b)
{
    // Counted in the first reading that holds something of `a` (the one in order, or, where that
    // one is empty, the next), the same reading of `b`.
    size_t k = 0;
    while (k + 1 < a.readings.size() && a.readings[k].values.empty()) ++k;
    const size_t was = k < a.readings.size() ? a.readings[k].values.size() : 0;
    const size_t now = k < b.readings.size() ? b.readings[k].values.size() : 0;
    size_t held = 0;  // all it held, in any reading (places the side no longer has included)
    for (const SheetMatchReading& r : a.readings) held = std::max(held, r.values.size());
    return now >= was || held <= 1;
}

// A gap of more than this many pairs to weigh is weighed only near the straight line through
// it: a worse pairing, never none.
constexpr qint64 kGapCells = 1'000'000;

}  // namespace

void sheetMatchPlace(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                     SheetMatch& m, bool shapeKept, bool blankTakesAny)
{
    const std::vector<SheetMatchGap> gaps = sheetMatchGaps(m, spans);
    std::vector<int> loose;
    for (const SheetMatchGap& g : gaps) loose.insert(loose.end(), g.base.cbegin(), g.base.cend());
    std::vector<int> weighedSide;
    for (const SheetMatchGap& g : gaps) weighedSide.insert(weighedSide.end(), g.side.cbegin(), g.side.cend());
    const SortedReadings sortedBase(base, loose), sortedSide(side, weighedSide);
    const QHash<quint64, int> held = holders(base, sortedBase, loose);
    const auto weight = [&](int b, int s) {
        return weightOf(bestReading(base, sortedBase, b, side, sortedSide, s, held));
    };
    // The spans the side left as they were: as many items, and every pair at its place. Blank
    // items after a span's last one that holds anything are no items of it (a table grown below
    // its records, or trimmed back).
    const auto told = [](const SheetMatchItems& items, int from, int to) {
        while (to > from && items[size_t(to - 1)].blank()) --to;
        return to;
    };
    std::vector<char> still(spans.size(), 0);
    for (size_t k = 0; k < spans.size(); ++k) {
        const SheetMatchSpan& sp = spans[k];
        const int base1 = told(base, sp.base0, sp.base1), side1 = told(side, sp.side0, sp.side1);
        // (As many items as stored count too where the side's blank ones last are fewer: a blank
        // item last in the base that the side typed into.)
        bool same = shapeKept && (base1 - sp.base0 == side1 - sp.side0 ||
                                  (sp.base1 - sp.base0 == sp.side1 - sp.side0 && side1 - sp.side0 > base1 - sp.base0));
        for (int b = sp.base0; same && b < base1; ++b) {
            const int s = m.toSide[size_t(b)];
            same = s < 0 || s - sp.side0 == b - sp.base0;
        }
        for (int s = sp.side0; same && s < side1; ++s) {
            const int b = m.toBase[size_t(s)];
            same = b < 0 || b - sp.base0 == s - sp.side0;
        }
        still[k] = same ? 1 : 0;
    }
    const auto stillAt = [&](int b) {
        const int k = spanOf(spans, b, true);
        return k >= 0 && still[size_t(k)] != 0;
    };
    for (const SheetMatchGap& g : gaps) {
        const int p = int(g.base.size()), q = int(g.side.size());
        const bool asMany = p == q;
        const bool byPlace = asMany && stillAt(g.base.front());
        // What a pair is worth: what it keeps first, standing at the same place second. Where
        // both sides have as many items, one that keeps nothing still pairs with the one at its
        // place when it is that one rewritten (it holds as much), or that one emptied of the one
        // value it had; a blank base item with whatever stands at its place (typed into).
        // (The extras a pair gets, at most 4 each, add up to less than one pair's worth.)
        const qint64 kept = 4 * qint64(std::min(p, q)) + 2;
        const auto worth = [&](int i, int j) -> qint64 {
            const SheetMatchItem &a = base[size_t(g.base[size_t(i)])], &b = side[size_t(g.side[size_t(j)])];
            // A base item that holds values only in a reading of them alone (a row whose cells
            // are all in columns the side took away) shows nothing to a side item in order.
            const bool bLoose = std::any_of(b.readings.cbegin(), b.readings.cend(),
                                            [](const SheetMatchReading& r) { return r.loose && !r.values.empty(); });
            const bool aBlank = bLoose ? a.blank() : a.blankInOrder(), bBlank = b.blank();
            // A blank base item pairs with a blank one, or (`blankTakesAny`) with whatever stands
            // there, best at its own place. One that holds values the side can no longer show
            // is told by its place only where the side has as many items there at least (blank
            // rows grown below count; with fewer, which of them went nothing tells).
            if (aBlank && !a.blank() && q < p) return 0;
            // Of the items there, a blank one first for one blank in the base: a row typed into
            // beside blank ones is as likely new, and the blank rows a table keeps below its
            // records stay blank.
            if (aBlank && bBlank) return kept + (a.blank() ? 3 : 0) + (i == j ? 1 : 0);
            if (aBlank && blankTakesAny) return kept + (i == j ? 1 : 0);
            const int w = aBlank || bBlank ? 0 : weight(g.base[size_t(i)], g.side[size_t(j)]);
            if (w > 0) return 2 * qint64(w) * kept + (i == j ? 1 : 0);
            return byPlace && i == j && rewritten(a, b) ? 1 : 0;
        };
        // Otherwise an item that keeps nothing of the one at its place may be that one rewritten
        // or emptied as well as a new one in its place: a tie, the pair left unmade.
        if (asMany) {
            for (int k = 0; k < p; ++k) {
                const SheetMatchItem &a = base[size_t(g.base[size_t(k)])], &b = side[size_t(g.side[size_t(k)])];
                if (a.blank() || worth(k, k) > 0) continue;
                if (!b.blank() && weight(g.base[size_t(k)], g.side[size_t(k)]) > 0) continue;
                if (rewritten(a, b)) m.tieUnmade(g.base[size_t(k)], g.side[size_t(k)]);
            }
        }
        // The table of the gap: all of it, or, past kGapCells, the cells near the line from
        // corner to corner (each row a stretch of columns around it).
        const bool full = qint64(p) * qint64(q) <= kGapCells;
        const int band = full ? q : std::max(8, int(kGapCells / (2 * qint64(std::max(p, 1)))));
        std::vector<int> lo(size_t(p) + 1, 0), hi(size_t(p) + 1, 0);
        std::vector<size_t> start(size_t(p) + 2, 0);
        for (int i = 0; i <= p; ++i) {
            const int centre = p > 0 ? int(qint64(i) * q / p) : 0;
            lo[size_t(i)] = full ? 0 : std::max(0, centre - band);
            hi[size_t(i)] = full ? q : std::min(q, centre + band);
            start[size_t(i) + 1] = start[size_t(i)] + size_t(hi[size_t(i)] - lo[size_t(i)] + 1);
        }
        std::vector<qint64> table(start[size_t(p) + 1], 0), weighed(start[size_t(p) + 1], -1);
        const auto cell = [&](int i, int j) -> qint64 {
            return j < lo[size_t(i)] || j > hi[size_t(i)] ? -1 : qint64(start[size_t(i)] + size_t(j - lo[size_t(i)]));
        };
        // best(i, j): the most the items from i and j on are worth (0 outside the table).
        const auto best = [&](int i, int j) -> qint64 {
            if (i >= p || j >= q) return 0;
            const qint64 at = cell(i, j);
            return at < 0 ? 0 : table[size_t(at)];
        };
        const auto worthAt = [&](int i, int j) -> qint64 {
            const qint64 at = cell(i, j);
            if (at < 0) return worth(i, j);
            qint64& w = weighed[size_t(at)];
            if (w < 0) w = worth(i, j);
            return w;
        };
        for (int i = p - 1; i >= 0; --i) {
            for (int j = std::min(hi[size_t(i)], q - 1); j >= lo[size_t(i)]; --j) {
                qint64 v = std::max(best(i + 1, j), best(i, j + 1));
                if (const qint64 w = worthAt(i, j); w > 0) v = std::max(v, w + best(i + 1, j + 1));
                table[size_t(cell(i, j))] = v;
            }
        }
        int i = 0, j = 0;
        std::vector<std::pair<int, int>> made;
        while (i < p && j < q) {
            const qint64 w = worthAt(i, j);
            if (w > 0 && best(i, j) == w + best(i + 1, j + 1)) {
                m.pair(g.base[size_t(i)], g.side[size_t(j)]);
                made.emplace_back(i++, j++);
            } else if (best(i, j) == best(i + 1, j)) {
                ++i;
            } else {
                ++j;
            }
        }
        // Where the gap holds more or fewer items on the side, an item that holds something and
        // kept nothing of any base item may still be one of those left unpaired, rewritten, as
        // well as a new one: read in order among the items left that hold something, each such
        // pair is a tie left unmade too.
        if (!asMany) {
            std::vector<int> ub, us;
            for (const int b : g.base)
                if (!m.basePaired(b) && !base[size_t(b)].blank()) ub.push_back(b);
            for (const int sd : g.side)
                if (!m.sidePaired(sd) && !side[size_t(sd)].blank()) us.push_back(sd);
            const size_t n = std::min(ub.size(), us.size());
            for (size_t k = 0; k < n; ++k) {
                const int b = ub[k], sd = us[k];
                if (weight(b, sd) == 0 && rewritten(base[size_t(b)], side[size_t(sd)])) m.tieUnmade(b, sd);
            }
            // So may an item typed into a blank base item there be the first of those, rewritten
            // (a record rewritten where a blank row was taken away, as well as a record taken
            // away and the blank row typed into): a tie with that one.
            for (const auto& [pi, pj] : made) {
                const int b = g.base[size_t(pi)], sd = g.side[size_t(pj)];
                if (!base[size_t(b)].blank() || side[size_t(sd)].blank()) continue;
                for (const int o : ub) {
                    if (m.basePaired(o) || weight(o, sd) != 0 || !rewritten(base[size_t(o)], side[size_t(sd)])) continue;
                    m.tie(b, sd, o, true);
                    break;
                }
            }
        }
        // Ties: another item of the gap left unpaired that this pair's side (base) item keeps as
        // much of; or, for a pair told only by its place, none at all (it may be a new item). A
        // blank base item typed into may as well be any other item typed into beside it, that
        // one new (blank rows below the records, a row put in among them); one still blank
        // beside it is the blank item already (see worth).
        for (const auto& [pi, pj] : made) {
            const qint64 own = worth(pi, pj) - (pi == pj ? 1 : 0);
            const int b = g.base[size_t(pi)], s = g.side[size_t(pj)];
            if (own <= 1) continue;
            const bool typedInto = base[size_t(b)].blank();
            for (int k = 0; k < p && !typedInto; ++k) {
                if (k == pi || m.basePaired(g.base[size_t(k)])) continue;
                if (worth(k, pj) - (k == pj ? 1 : 0) == own) {
                    m.tie(b, s, g.base[size_t(k)], true);
                    break;
                }
            }
            for (int k = 0; k < q; ++k) {
                if (k == pj || m.sidePaired(g.side[size_t(k)])) continue;
                if (worth(pi, k) - (pi == k ? 1 : 0) == own) {
                    m.tie(b, s, g.side[size_t(k)], false);
                    break;
                }
            }
        }
    }
}

// ---- Moves and gaps ----------------------------------------------------------------------------

namespace {

// The pairs within a span, by base item, and which of them are in order.
struct InOrder {
    std::vector<std::pair<int, int>> pairs;
    std::vector<char> kept;
};

InOrder inOrderOf(const SheetMatch& m, const SheetMatchSpan& span)
{
    InOrder out;
    for (int b = span.base0; b < span.base1; ++b) {
        const int s = m.toSide[size_t(b)];
        if (s >= span.side0 && s < span.side1) out.pairs.emplace_back(b, s);
    }
    out.kept.assign(out.pairs.size(), 0);
    for (const size_t k : longestRising(out.pairs)) out.kept[k] = 1;
    return out;
}

}  // namespace

std::vector<char> sheetMatchMoves(const SheetMatch& m, const std::vector<SheetMatchSpan>& spans)
{
    std::vector<char> moved(m.toBase.size(), 0);
    for (size_t s = 0; s < m.toBase.size(); ++s) moved[s] = m.toBase[s] >= 0 ? 1 : 0;
    for (const SheetMatchSpan& span : spans) {
        const InOrder o = inOrderOf(m, span);
        for (size_t k = 0; k < o.pairs.size(); ++k)
            if (o.kept[k]) moved[size_t(o.pairs[k].second)] = 0;
    }
    return moved;
}

std::vector<SheetMatchGap> sheetMatchGaps(const SheetMatch& m, const std::vector<SheetMatchSpan>& spans)
{
    std::vector<SheetMatchGap> out;
    for (const SheetMatchSpan& span : spans) {
        const InOrder o = inOrderOf(m, span);
        int pb = span.base0 - 1, ps = span.side0 - 1;
        const auto one = [&](int b1, int s1) {
            SheetMatchGap g;
            for (int b = pb + 1; b < b1; ++b)
                if (!m.basePaired(b)) g.base.push_back(b);
            for (int s = ps + 1; s < s1; ++s)
                if (!m.sidePaired(s)) g.side.push_back(s);
            if (!g.base.empty() && !g.side.empty()) out.push_back(std::move(g));
        };
        for (size_t k = 0; k < o.pairs.size(); ++k) {
            if (!o.kept[k]) continue;
            one(o.pairs[k].first, o.pairs[k].second);
            pb = o.pairs[k].first;
            ps = o.pairs[k].second;
        }
        one(span.base1, span.side1);
    }
    return out;
}

namespace {

// Copies are told apart by nothing but their order: whichever steps paired them (in order, as
// copies found elsewhere, by likeness to an edited one), the items that took the copies of one
// content, within one span on each side, take them in order. Copies in the base (`ofBase`) take
// side items so; copies on the side, base items (each partner as close to one copy as to the
// other, so the order that moves nothing is the one to take).
void orderCopies(const SheetMatchItems& items, bool ofBase, const std::vector<SheetMatchSpan>& spans,
                 const SheetMatchRules& rules, SheetMatch& m)
{
    std::vector<int>& to = ofBase ? m.toSide : m.toBase;
    std::vector<int>& from = ofBase ? m.toBase : m.toSide;
    const auto contentHash = [&](int x) {
        quint64 h = 0;
        for (const SheetMatchReading& r : items[size_t(x)].readings) h = h * 0x9e3779b97f4a7c15ULL + r.key + (r.loose ? 1 : 0);
        return h;
    };
    struct Held {
        quint64 key;
        int ownSpan, partnerSpan, x;
        bool operator<(const Held& o) const
        {
            return std::tie(key, ownSpan, partnerSpan, x) < std::tie(o.key, o.ownSpan, o.partnerSpan, o.x);
        }
    };
    std::vector<Held> held;
    for (int x = 0; x < int(items.size()); ++x) {
        const int y = to[size_t(x)];
        if (y < 0 || items[size_t(x)].blank()) continue;
        held.push_back(Held{contentHash(x), spanOf(spans, x, ofBase), spanOf(spans, y, !ofBase), x});
    }
    std::sort(held.begin(), held.end());
    std::vector<int> xs, ys;
    for (size_t first = 0; first < held.size();) {
        size_t last = first + 1;
        while (last < held.size() && held[last].key == held[first].key && held[last].ownSpan == held[first].ownSpan
               && held[last].partnerSpan == held[first].partnerSpan
               && sameReadings(items[size_t(held[last].x)], items[size_t(held[first].x)]))
            ++last;
        xs.clear();
        ys.clear();
        for (size_t k = first; k < last; ++k) xs.push_back(held[k].x), ys.push_back(to[size_t(held[k].x)]);
        first = last;
        if (xs.size() < 2 || std::is_sorted(ys.begin(), ys.end())) continue;
        std::sort(ys.begin(), ys.end());
        bool may = true;
        for (size_t k = 0; k < xs.size() && may; ++k) may = ofBase ? allowed(rules, xs[k], ys[k]) : allowed(rules, ys[k], xs[k]);
        if (!may) continue;
        for (size_t k = 0; k < xs.size(); ++k) to[size_t(xs[k])] = ys[k], from[size_t(ys[k])] = xs[k];
    }
}

// Of what no step paired, a side item and the unpaired base items that share the most values
// with it, where they are one or two: the side item may be one of them rewritten (moved, or left
// with too little of it for likeness) as well as a new one beside them taken away. As likely as
// not: a pair left unmade with each.
void recordLooseEnds(const SheetMatchItems& base, const SheetMatchItems& side, const SheetMatchRules& rules, SheetMatch& m)
{
    // Per value of each reading (by the reading's place), the unpaired items holding it.
    QHash<std::pair<size_t, quint64>, std::vector<int>> inBase, inSide;
    const auto collect = [](const SheetMatchItems& items, const std::function<bool(int)>& paired, auto& into) {
        for (int i = 0; i < int(items.size()); ++i) {
            if (paired(i) || items[size_t(i)].blank()) continue;
            const std::vector<SheetMatchReading>& rs = items[size_t(i)].readings;
            for (size_t k = 0; k < rs.size(); ++k) {
                if (rs[k].loose) continue;
                for (const quint64 v : rs[k].values) {
                    std::vector<int>& list = into[{k, v}];
                    if (list.empty() || list.back() != i) list.push_back(i);
                }
            }
        }
    };
    collect(base, [&](int b) { return m.basePaired(b); }, inBase);
    if (inBase.isEmpty()) return;
    collect(side, [&](int s) { return m.sidePaired(s); }, inSide);
    // Per unpaired side item, the values it shares with each unpaired base item; a value many
    // hold tells nothing (and would make the pairs many).
    constexpr size_t kFewHolders = 4;
    QHash<std::pair<int, int>, int> sharedBy;
    for (auto it = inSide.cbegin(); it != inSide.cend(); ++it) {
        const auto b = inBase.constFind(it.key());
        if (b == inBase.cend() || b->size() > kFewHolders || it->size() > kFewHolders) continue;
        for (const int sd : *it)
            for (const int bi : *b)
                if (allowed(rules, bi, sd)) ++sharedBy[{bi, sd}];
    }
    std::map<int, std::vector<std::pair<int, int>>> bySide;  // side item -> (count, base item)
    for (auto it = sharedBy.cbegin(); it != sharedBy.cend(); ++it) bySide[it.key().second].push_back({it.value(), it.key().first});
    constexpr size_t kFewCandidates = 2;
    for (auto& [sd, list] : bySide) {
        std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
        size_t n = 0;
        while (n < list.size() && list[n].first == list.front().first) ++n;
        if (n > kFewCandidates) continue;
        for (size_t k = 0; k < n; ++k) m.tieUnmade(list[k].second, sd);
    }
}

}  // namespace

void sheetMatchMargin(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatch& m, const SheetMatchRules& rules)
{
    int first = int(base.size());
    while (first > 0 && base[size_t(first - 1)].blank() && !m.basePaired(first - 1)) --first;
    const int blanks = int(base.size()) - first;
    if (blanks == 0 || side.empty() || !side.back().blank()) return;
    // The side's items after its last pair: more than the base's blank ones last (it grew), and
    // no fewer than the base's after its own pair. Where they are as many, those of the base that
    // held values may stand rewritten where they are, which is the place step's reading; a
    // column put in and typed into holds fewer than the one taken away.
    int after = int(side.size()), baseAfter = first;
    while (after > 0 && !m.sidePaired(after - 1)) --after;
    while (baseAfter > 0 && !m.basePaired(baseAfter - 1)) --baseAfter;
    const int grown = int(side.size()) - after, held = int(base.size()) - baseAfter;
    if (grown <= blanks || grown < held) return;
    if (grown == held) {
        bool inPlace = true;
        for (int k = 0; k < held - blanks && inPlace; ++k) inPlace = rewritten(base[size_t(baseAfter + k)], side[size_t(after + k)]);
        if (inPlace) return;
    }
    for (int k = 0; k < blanks; ++k)
        if (allowed(rules, first + k, after + k)) m.pair(first + k, after + k);
}

void sheetMatchLeftovers(const SheetMatchItems& base, const SheetMatchItems& side, SheetMatch& m)
{
    struct Candidate {
        int shared, b, s;
    };
    std::vector<Candidate> candidates;
    for (int s = 0; s < int(side.size()); ++s) {
        if (m.sidePaired(s) || side[size_t(s)].readings.empty()) continue;
        const std::vector<quint64>& sv = side[size_t(s)].readings.front().values;
        if (sv.empty()) continue;
        for (int b = 0; b < int(base.size()); ++b) {
            if (m.basePaired(b) || base[size_t(b)].readings.empty()) continue;
            const int shared = sharedValues(base[size_t(b)].readings.front().values, sv);
            if (shared > 0 && 2 * shared >= int(sv.size())) candidates.push_back(Candidate{shared, b, s});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
        return x.shared != y.shared ? x.shared > y.shared : std::pair{x.b, x.s} < std::pair{y.b, y.s};
    });
    for (size_t k = 0; k < candidates.size(); ++k) {
        const Candidate& c = candidates[k];
        if (!m.pair(c.b, c.s)) continue;
        for (size_t o = k + 1; o < candidates.size() && candidates[o].shared == c.shared; ++o) {
            const Candidate& d = candidates[o];
            if (d.s == c.s && !m.basePaired(d.b)) {
                m.tie(c.b, c.s, d.b, true);
                break;
            }
            if (d.b == c.b && !m.sidePaired(d.s)) {
                m.tie(c.b, c.s, d.s, false);
                break;
            }
        }
    }
}

namespace {

// Before the place step: pairs of copies that could as well have taken unpaired copies next to
// them take those instead where the place step then pairs more. A pair (see recordSlides()), or
// a run of base copies paired in order, shifted along the copies beside it: the copy it leaves
// stands between the same pairs as a side item only its place tells (a row rewritten where it
// stands), rather than one taken away while a new one was put in elsewhere.
void slideCopiesTowardsThePlaces(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                                 SheetMatch& m, bool shapeKept, bool blankTakesAny)
{
    // Only with something left unpaired on both sides can the place step pair more.
    const auto leftOver = [](const SheetMatchItems& items, const std::vector<int>& partners) {
        for (size_t k = 0; k < items.size(); ++k)
            if (partners[k] < 0 && !items[k].blank()) return true;
        return false;
    };
    if (!leftOver(base, m.toSide) || !leftOver(side, m.toBase)) return;
    std::vector<SheetMatch> trials;
    // The slides as recordSlides() finds them, taken back out of the ties recorded.
    const size_t recorded = m.recorded.size();
    for (const SheetMatchSpan& span : spans) recordSlides(base, side, span, m);
    const std::vector<SheetMatch::Recorded> slides(m.recorded.begin() + qsizetype(recorded), m.recorded.end());
    m.recorded.resize(recorded);
    constexpr size_t kTrials = 8;
    for (const SheetMatch::Recorded& r : slides) {
        if (trials.size() >= kTrials) break;
        SheetMatch trial = m;
        trial.toSide[size_t(r.b)] = -1;
        trial.toBase[size_t(r.s)] = -1;
        if (r.otherIsBase ? trial.pair(r.other, r.s) : trial.pair(r.b, r.other)) trials.push_back(std::move(trial));
    }
    // Runs of base copies paired in order, each shifted as far as copies beside it go.
    constexpr int kShift = 8;
    for (const SheetMatchSpan& span : spans) {
        for (int b0 = span.base0; b0 < span.base1 && trials.size() < kTrials;) {
            if (m.toSide[size_t(b0)] < 0 || base[size_t(b0)].blank()) {
                ++b0;
                continue;
            }
            int b1 = b0 + 1;
            while (b1 < span.base1 && m.toSide[size_t(b1)] > m.toSide[size_t(b1 - 1)] && sameKey(base[size_t(b1)], base[size_t(b0)]))
                ++b1;
            const int run = b1 - b0;
            const auto copyAt = [&](int b) { return b >= span.base0 && b < span.base1 && sameKey(base[size_t(b)], base[size_t(b0)]); };
            for (const int dir : {-1, 1}) {
                for (int d = dir; std::abs(d) <= kShift && trials.size() < kTrials; d += dir) {
                    // The copy the run takes next at its end: unpaired, alike for its partner.
                    const int end = dir < 0 ? b0 : b1 - 1, next = end + d;
                    if (!copyAt(next) || m.basePaired(next) || !readsAlike(side[size_t(m.toSide[size_t(end)])], base[size_t(next)], base[size_t(end)]))
                        break;
                    if (run == 1 && std::abs(d) == 1) continue;  // a single pair's slide is tried above
                    SheetMatch trial = m;
                    std::vector<int> partners;
                    for (int b = b0; b < b1; ++b) {
                        partners.push_back(trial.toSide[size_t(b)]);
                        trial.toBase[size_t(trial.toSide[size_t(b)])] = -1;
                        trial.toSide[size_t(b)] = -1;
                    }
                    for (int k = 0; k < run; ++k) trial.pair(b0 + d + k, partners[size_t(k)]);
                    trials.push_back(std::move(trial));
                }
            }
            b0 = b1;
        }
    }
    if (trials.empty()) return;
    const auto placed = [&](SheetMatch trial) {
        sheetMatchPlace(base, side, spans, trial, shapeKept, blankTakesAny);
        return trial;
    };
    const auto pairs = [](const SheetMatch& x) {
        return int(std::count_if(x.toBase.cbegin(), x.toBase.cend(), [](int b) { return b >= 0; }));
    };
    int best = pairs(placed(m));
    std::optional<SheetMatch> chosen;
    for (SheetMatch& t : trials)
        if (const int n = pairs(placed(t)); n > best) best = n, chosen = std::move(t);
    if (chosen) m = std::move(*chosen);
}

}  // namespace

void sheetMatchLadder(const SheetMatchItems& base, const SheetMatchItems& side, const std::vector<SheetMatchSpan>& spans,
                      SheetMatch& m, const SheetMatchRules& rules, bool shapeKept)
{
    for (const SheetMatchSpan& span : spans) sheetMatchAnchors(base, side, span, m, rules.blankTakesAny || rules.margin);
    // An archived row read through the columns the side kept may equal the copy left unpaired
    // where it keeps more of one paired in order (a value of a column taken away since): it
    // takes its own before the copies step would pair it with that one, and after it as well.
    sheetMatchCopiesHeldElsewhere(base, side, spans, m, rules);
    sheetMatchCopies(base, side, spans, m, rules);
    sheetMatchCopiesHeldElsewhere(base, side, spans, m, rules);
    sheetMatchLikeness(base, side, spans, m, rules);
    if (rules.margin) sheetMatchMargin(base, side, m, rules);
    slideCopiesTowardsThePlaces(base, side, spans, m, shapeKept, rules.blankTakesAny || rules.margin);
    sheetMatchPlace(base, side, spans, m, shapeKept, rules.blankTakesAny || rules.margin);
    // Blank items left over pair with blank ones anywhere, in order (a blank row moved, or
    // archived): nothing tells one from another, so no tie.
    std::vector<int> blankBase;
    for (int b = 0; b < int(base.size()); ++b)
        if (!m.basePaired(b) && base[size_t(b)].blank()) blankBase.push_back(b);
    size_t next = 0;
    for (int s = 0; s < int(side.size()) && next < blankBase.size(); ++s) {
        if (m.sidePaired(s) || !side[size_t(s)].blank()) continue;
        for (size_t k = next; k < blankBase.size(); ++k) {
            if (!allowed(rules, blankBase[k], s)) continue;
            m.pair(blankBase[k], s);
            next = k + 1;
            break;
        }
    }
    orderCopies(base, true, spans, rules, m);
    orderCopies(side, false, spans, rules, m);
    // Where an item paired in order has an equal one unpaired next to it, the pair could as well
    // have taken that one: known only once every step has paired what it could.
    for (const SheetMatchSpan& span : spans) recordSlides(base, side, span, m);
    // Which of several equal items took which partner, whichever step chose it.
    recordEqualChoices(base, side, spans, rules, m);
    if (rules.looseEndsTie) recordLooseEnds(base, side, rules, m);
}
