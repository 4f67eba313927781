#include "Sheets/SheetMerge.h"

#include "Sheets/FormulaEngine.h"

#include "Revisions/LineDiff.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace {

// One place both sides may have changed: the remote value when only it changed (or both alike),
// the local one when only it changed; both changed differently, the remote value prevails and
// the local one is what an undo of the merge gives back. True for such a clash.
template <typename V> bool mergePlace(const V& base, const V& local, const V& remote, V& merged, V& back)
{
    if (local == base) {
        merged = back = remote;
        return false;
    }
    if (remote == base || remote == local) {
        merged = back = local;
        return false;
    }
    merged = remote;
    back = local;
    return true;
}

// ---- Rows and columns as items to match ------------------------------------------------------

// A text that tells cells apart (value, style and span). Only a hint for matching: cells are
// compared by value wherever the merge decides something.
void appendCellKey(QString& out, const SheetCellVal& c)
{
    out += QChar(u'a' + int(c.kind()));
    switch (c.kind()) {
    case SheetCellVal::Kind::text:
    case SheetCellVal::Kind::formula: out += c.str(); break;
    case SheetCellVal::Kind::number: {
        // The bits of the number (a zero of either sign as one): writing it as text would cost
        // more than all the rest of a merge.
        const double d = c.num() == 0 ? 0.0 : c.num();
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int k = 0; k < 4; ++k) out += QChar(char16_t(bits >> (16 * k)));
        break;
    }
    case SheetCellVal::Kind::empty: break;
    case SheetCellVal::Kind::styled:
    case SheetCellVal::Kind::merge:
        appendCellKey(out, c.inner());
        if (const std::optional<SheetCellStyle>& st = c.style()) {
            out += QString::number(st->align ? int(*st->align) : -1);
            out += st->textColor.value_or(QString()) + u'/' + st->bgColor.value_or(QString());
        }
        if (c.kind() == SheetCellVal::Kind::merge) out += QStringLiteral("%1x%2").arg(c.cs()).arg(c.rs());
        break;
    }
    out += QChar(0x1f);
}

// A row or a column of one version of a tab.
struct Item {
    QString key;             // equal rows (columns) have equal keys
    bool blank = true;       // holds nothing, so nothing tells it from another blank one
    std::vector<size_t> values;  // its non-empty cells, hashed and sorted: what an edit leaves of it
    bool emptyKey = true;    // its key holds no value, so an equal key tells nothing
};

// Adds a cell to what an item holds; `key` is the cell's key (appendCellKey), or nothing to
// make it here.
void addValue(Item& item, const SheetCellVal& c, QStringView key = {})
{
    if (c.kind() == SheetCellVal::Kind::empty) return;
    if (key.isNull()) {
        QString k;
        appendCellKey(k, c);
        item.values.push_back(qHash(k));
    } else {
        item.values.push_back(qHash(key));
    }
    item.blank = false;
}

// The values two items share, each counted as `weigh` says.
template <typename Weigh> int sharedValues(const Item& a, const Item& b, Weigh weigh)
{
    int n = 0;
    auto i = a.values.cbegin(), j = b.values.cbegin();
    while (i != a.values.cend() && j != b.values.cend()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            n += weigh(*i);
            ++i;
            ++j;
        }
    }
    return n;
}

// How many values of `a` item `b` still holds.
int keptValues(const Item& a, const Item& b)
{
    return sharedValues(a, b, [](size_t) { return 1; });
}

// How much of base item `a` side item `b` still is: the cells they share. A blank base item may
// have become anything (typed into), so it matches a little; a blank side item in the place of
// one that held something is rather a new one (inserted where one was taken away).
int affinity(const Item& a, const Item& b)
{
    if (a.blank) return 1;
    if (b.blank) return 0;
    return 2 * keptValues(a, b);
}

// Which side item each base item became, and back; a pair out of the order of the others (a
// row moved, or archived) is marked moved, and one paired only by its place though it keeps
// none of the base item's values is marked rewritten (nothing but its place says it is that one).
struct Match {
    std::vector<int> toSide;
    std::vector<int> toBase;
    std::vector<char> moved;
    std::vector<char> rewritten;
    // Base items paired with a side item that keeps as much of another base item left unpaired
    // (the pair, and that other one): which of the two the side item is, only its place says.
    std::vector<std::pair<int, int>> placeOnly;
    // Set when a blank row was taken for one of several blank base rows: which, only a guess says.
    bool blankGuessed = false;
    // Base items next to each other whose side items keep as much of the neighbour as of their
    // own: shifted by one, the pairing would keep as much.
    std::vector<std::pair<int, int>> shifts;
    Match(int base, int side)
        : toSide(size_t(base), -1), toBase(size_t(side), -1), moved(size_t(side), 0), rewritten(size_t(side), 0)
    {
    }
    void pair(int b, int s)
    {
        toSide[size_t(b)] = s;
        toBase[size_t(s)] = b;
    }
};

// A gap bigger than this many pairs to weigh is left to the later steps: only a huge archive
// gets there.
constexpr qint64 kGapCells = 1'000'000;
// Up to this many pairs of data rows, a side that took a column away is read both with and
// without that column, and where the two readings differ, the merge marks a guess.
constexpr qint64 kBothReadingsCells = 40'000;

// How many of the base items `among` hold each value.
QHash<size_t, int> valueCounts(const std::vector<Item>& base, const std::vector<int>& among)
{
    QHash<size_t, int> seen;
    for (const int b : among) {
        const std::vector<size_t>& v = base[size_t(b)].values;
        for (size_t k = 0; k < v.size(); ++k)
            if (k == 0 || v[k] != v[k - 1]) ++seen[v[k]];
    }
    return seen;
}

// What two items share, weighed: a value that no other base item in question holds (an id, a
// name) tells far more than one many hold (a quantity of 1, a status).
constexpr int kRareValue = 8;
int weightedShared(const Item& a, const Item& b, const QHash<size_t, int>& seen)
{
    return sharedValues(a, b, [&](size_t v) { return seen.value(v) == 1 ? kRareValue : 1; });
}

// The values two items share that no other base item in question holds.
int rareShared(const Item& a, const Item& b, const QHash<size_t, int>& seen)
{
    return sharedValues(a, b, [&](size_t v) { return seen.value(v) == 1 ? 1 : 0; });
}

// Pairs the base items `bs` with the side items `ss` (each in order, none paired yet, none
// equal): each side item with the base item it keeps most of, in order; of pairings that keep as
// much, the one with the most pairs at the same place in the gap (items changed where they stand).
// `loose` are the base items unpaired when the gaps were found, inside the gap or out.
void pairGap(const std::vector<Item>& base, const std::vector<Item>& side, const std::vector<int>& bs,
             const std::vector<int>& ss, const QHash<size_t, int>& seen, const QHash<size_t, int>& heldOnlyBy,
             const std::vector<int>& loose, Match& m)
{
    const int p = int(bs.size());
    const int q = int(ss.size());
    if (p == 0 || q == 0 || qint64(p + 1) * (q + 1) > kGapCells) return;
    // A side item that holds a value only one unpaired base item outside the gap held is rather
    // that one moved, unless it shares such a value with a base item here. And one that holds a
    // value only one unpaired base item held anywhere is rather that one (moved, or changed where
    // the order cannot show it) than a blank one typed into.
    std::vector<char> claimed(size_t(q), 0), tellsAnother(size_t(q), 0);
    for (int j = 0; j < q && !heldOnlyBy.isEmpty(); ++j) {
        for (const size_t v : side[size_t(ss[size_t(j)])].values) {
            const int x = heldOnlyBy.value(v, -1);
            if (x < 0) continue;
            if (std::find(bs.cbegin(), bs.cend(), x) == bs.cend()) claimed[size_t(j)] = 1;
            if (m.toSide[size_t(x)] < 0) tellsAnother[size_t(j)] = 1;
        }
    }
    // A side item that keeps more of an unpaired base item outside the gap than of one here, and
    // nothing only one here held, is rather that one moved.
    std::vector<int> outside;  // base items unpaired outside the gap
    for (const int x : loose)
        if (m.toSide[size_t(x)] < 0 && !base[size_t(x)].blank && !std::binary_search(bs.cbegin(), bs.cend(), x))
            outside.push_back(x);
    std::vector<int> keptOutside(size_t(q), 0);
    if (qint64(outside.size()) * q <= kGapCells) {
        for (int j = 0; j < q; ++j) {
            const Item& sideItem = side[size_t(ss[size_t(j)])];
            for (const int x : outside)
                keptOutside[size_t(j)] = std::max(keptOutside[size_t(j)], keptValues(base[size_t(x)], sideItem));
        }
    }
    // Which values of each base item here no other base item in question holds, looked up once:
    // every pair below walks them.
    std::vector<std::vector<char>> rare(static_cast<size_t>(p));
    for (int i = 0; i < p; ++i) {
        const std::vector<size_t>& v = base[size_t(bs[size_t(i)])].values;
        rare[size_t(i)].resize(v.size());
        for (size_t k = 0; k < v.size(); ++k) rare[size_t(i)][k] = seen.value(v[k]) == 1 ? 1 : 0;
    }
    // The values base item i shares with a side item: those no other base item holds, and all.
    const auto shared = [&](int i, const Item& b) {
        const std::vector<size_t>& av = base[size_t(bs[size_t(i)])].values;
        const std::vector<char>& r = rare[size_t(i)];
        int rareCount = 0, all = 0;
        size_t x = 0, y = 0;
        while (x < av.size() && y < b.values.size()) {
            if (av[x] < b.values[y]) {
                ++x;
            } else if (b.values[y] < av[x]) {
                ++y;
            } else {
                rareCount += r[x];
                ++all;
                ++x;
                ++y;
            }
        }
        return std::pair{rareCount, all};
    };
    // What a pair is worth: what it keeps first, being in place second. Each pair is weighed
    // once, however often the steps below ask.
    const qint64 inPlace = 1;
    const qint64 kept = qint64(std::min(p, q)) + 1;
    std::vector<qint64> weighed(size_t(p) * size_t(q), -1);
    const auto weigh = [&](int i, int j) -> qint64 {
        const Item &a = base[size_t(bs[size_t(i)])], &b = side[size_t(ss[size_t(j)])];
        if (claimed[size_t(j)] &&
            sharedValues(a, b, [&](size_t v) { return heldOnlyBy.value(v, -1) == bs[size_t(i)] ? 1 : 0; }) == 0)
            return 0;
        if (a.blank && tellsAnother[size_t(j)]) return 0;
        if (a.blank || b.blank) return affinity(a, b) > 0 ? kept + (i == j ? inPlace : 0) : 0;
        const auto [rareCount, all] = shared(i, b);
        if (keptOutside[size_t(j)] > all && rareCount == 0) return 0;
        const qint64 w = qint64(kRareValue) * rareCount + (all - rareCount);
        return w > 0 ? 2 * w * kept + (i == j ? inPlace : 0) : 0;
    };
    const auto worth = [&](int i, int j) -> qint64 {
        qint64& w = weighed[size_t(i) * size_t(q) + size_t(j)];
        if (w < 0) w = weigh(i, j);
        return w;
    };
    const auto at = [&](int i, int j) { return size_t(i) * size_t(q + 1) + size_t(j); };
    std::vector<qint64> best(size_t(p + 1) * size_t(q + 1), 0);
    for (int i = p - 1; i >= 0; --i) {
        for (int j = q - 1; j >= 0; --j) {
            qint64 v = std::max(best[at(i + 1, j)], best[at(i, j + 1)]);
            if (const qint64 w = worth(i, j); w > 0) v = std::max(v, w + best[at(i + 1, j + 1)]);
            best[at(i, j)] = v;
        }
    }
    int i = 0, j = 0;
    std::vector<std::pair<int, int>> pairs;
    while (i < p && j < q) {
        const qint64 w = worth(i, j);
        if (w > 0 && best[at(i, j)] == w + best[at(i + 1, j + 1)]) {
            m.pair(bs[size_t(i)], ss[size_t(j)]);
            pairs.emplace_back(i++, j++);
        } else if (best[at(i, j)] == best[at(i + 1, j)]) {
            ++i;
        } else {
            ++j;
        }
    }
    // A side item that keeps more of a base item the order left unpaired here than of the one
    // it was paired with, and nothing only that one held, is rather the other one, moved.
    std::vector<int> leftHere;
    for (const int x : bs)
        if (m.toSide[size_t(x)] < 0) leftHere.push_back(x);
    std::erase_if(pairs, [&](const std::pair<int, int>& pr) {
        const Item &a = base[size_t(bs[size_t(pr.first)])], &sideItem = side[size_t(ss[size_t(pr.second)])];
        if (a.blank || shared(pr.first, sideItem).first > 0) return false;
        const int own = keptValues(a, sideItem);
        for (const int x : leftHere) {
            if (keptValues(base[size_t(x)], sideItem) <= own) continue;
            m.toSide[size_t(bs[size_t(pr.first)])] = -1;
            m.toBase[size_t(ss[size_t(pr.second)])] = -1;
            return true;
        }
        return false;
    });
    // A side item that keeps as much of a base item left unpaired as of the one it was paired
    // with is told from it only by its place: rewritten, as far as the pair goes.
    for (const auto& [pi, pj] : pairs) {
        const qint64 own = worth(pi, pj) - (pi == pj ? inPlace : 0);
        // A blank one typed into is as much a row of one value rewritten, taken for new.
        const bool typedIntoBlank = base[size_t(bs[size_t(pi)])].blank && !side[size_t(ss[size_t(pj)])].blank;
        for (int k = 0; k < p; ++k) {
            if (m.toSide[size_t(bs[size_t(k)])] >= 0) continue;
            const Item& other = base[size_t(bs[size_t(k)])];
            const bool oneRewritten = typedIntoBlank && other.values.size() == 1 &&
                                      keptValues(other, side[size_t(ss[size_t(pj)])]) == 0;
            if (!oneRewritten && worth(k, pj) - (k == pj ? inPlace : 0) != own) continue;
            m.placeOnly.emplace_back(bs[size_t(pi)], bs[size_t(k)]);
            m.rewritten[size_t(ss[size_t(pj)])] = 1;
        }
        // Paired with its neighbour instead, the side item would keep as much: the match shifted
        // by one is as good.
        for (const int nb : {pi - 1, pi + 1}) {
            if (nb < 0 || nb >= p || base[size_t(bs[size_t(nb)])].blank) continue;
            if (worth(nb, pj) - (nb == pj ? inPlace : 0) >= own) m.shifts.emplace_back(bs[size_t(pi)], bs[size_t(nb)]);
        }
        // Or of one outside the gap, where the side item keeps nothing that only the one it was
        // paired with held (its telling values rewritten): it may be that one, moved.
        const Item &a = base[size_t(bs[size_t(pi)])], &sideItem = side[size_t(ss[size_t(pj)])];
        const int held = keptValues(a, sideItem);
        if (held == 0 || held == int(a.values.size())) continue;
        for (const int x : outside) {
            if (keptValues(base[size_t(x)], sideItem) < held) continue;
            m.placeOnly.emplace_back(bs[size_t(pi)], x);
            m.rewritten[size_t(ss[size_t(pj)])] = 1;
        }
    }
}

// Pairs equal items of a stretch of base items [b0, b1) and side items [s0, s1) in order, by the
// line diff of their keys. Equal neighbours give the line diff a choice, and it takes the first:
// an anchor moves over its equal neighbours to keep the offset of the anchor before it (a copy
// edited in place stays the copy at that place). Items whose keys hold no value anchor nothing.
void pairEqualInOrder(std::span<const Item> base, std::span<const Item> side, int b0, int b1, int s0, int s1,
                      int bOff, int sOff, Match& m)
{
    if (b1 <= b0 || s1 <= s0) return;
    if (b1 - b0 == s1 - s0) {
        // As many on both sides: nothing here was inserted or taken away, so what is equal at
        // its place is that item (the rest is paired by what it keeps, or by place, later).
        for (int k = 0; k < b1 - b0; ++k)
            if (!base[size_t(b0 + k)].emptyKey && base[size_t(b0 + k)].key == side[size_t(s0 + k)].key)
                m.pair(bOff + b0 + k, sOff + s0 + k);
        return;
    }
    QStringList bk, sk;
    for (int i = b0; i < b1; ++i) bk << base[size_t(i)].key;
    for (int j = s0; j < s1; ++j) sk << side[size_t(j)].key;
    std::vector<std::pair<int, int>> anchors;
    if (const std::optional<QList<LineDiff::Op>> ops = LineDiff::myersDiff(bk, sk)) {
        int i = 0, j = 0;
        for (const LineDiff::Op& op : *ops) {
            switch (op.kind) {
            case LineDiff::Op::Kind::equal:
                if (!base[size_t(b0 + i)].emptyKey) anchors.emplace_back(i, j);
                ++i;
                ++j;
                break;
            case LineDiff::Op::Kind::delete_: ++i; break;
            case LineDiff::Op::Kind::insert: ++j; break;
            }
        }
    }
    const int nb = b1 - b0, ns = s1 - s0;
    for (size_t k = 0; k < anchors.size(); ++k) {
        auto& [i, j] = anchors[k];
        const int want = k > 0 ? anchors[k - 1].first - anchors[k - 1].second : 0;
        const int loB = k > 0 ? anchors[k - 1].first + 1 : 0, loS = k > 0 ? anchors[k - 1].second + 1 : 0;
        const int hiB = k + 1 < anchors.size() ? anchors[k + 1].first : nb;
        const int hiS = k + 1 < anchors.size() ? anchors[k + 1].second : ns;
        while (i - j < want && i + 1 < hiB && bk[i + 1] == bk[i]) ++i;
        while (i - j > want && i - 1 >= loB && bk[i - 1] == bk[i]) --i;
        while (i - j > want && j + 1 < hiS && sk[j + 1] == sk[j]) ++j;
        while (i - j < want && j - 1 >= loS && sk[j - 1] == sk[j]) --j;
    }
    for (const auto& [i, j] : anchors) m.pair(bOff + b0 + i, sOff + s0 + j);
}

// Matches a stretch of base items with a stretch of side items, in order, by equal items only.
// Items whose key is there once on each side anchor the rest (the longest run of them in the
// same order; the others are moved, and found as such later); between two anchors, items with
// keys that repeat are placed by those anchors.
void matchInOrder(std::span<const Item> base, std::span<const Item> side, int bOff, int sOff, Match& m)
{
    const int nb = int(base.size());
    const int ns = int(side.size());
    if (nb == 0 || ns == 0) return;
    bool same = nb == ns;
    for (int k = 0; same && k < nb; ++k) same = base[size_t(k)].key == side[size_t(k)].key;
    if (same) {
        for (int k = 0; k < nb; ++k) m.pair(bOff + k, sOff + k);
        return;
    }
    QHash<QStringView, int> bCount, sAt;
    for (const Item& i : base)
        if (!i.emptyKey) ++bCount[i.key];
    for (int j = 0; j < ns; ++j) {
        if (side[size_t(j)].emptyKey) continue;
        const auto it = sAt.find(side[size_t(j)].key);
        if (it == sAt.end()) sAt.insert(side[size_t(j)].key, j);
        else *it = -1;
    }
    // The unique pairs in base order, and the longest run of them rising on the side.
    std::vector<std::pair<int, int>> unique;
    for (int i = 0; i < nb; ++i) {
        if (base[size_t(i)].emptyKey || bCount.value(base[size_t(i)].key) != 1) continue;
        if (const int j = sAt.value(base[size_t(i)].key, -1); j >= 0) unique.emplace_back(i, j);
    }
    std::vector<int> tails, prev(unique.size(), -1);
    for (int k = 0; k < int(unique.size()); ++k) {
        const auto pos = std::lower_bound(tails.begin(), tails.end(), unique[size_t(k)].second,
                                          [&](int t, int j) { return unique[size_t(t)].second < j; });
        if (pos != tails.begin()) prev[size_t(k)] = *(pos - 1);
        if (pos == tails.end()) tails.push_back(k);
        else *pos = k;
    }
    std::vector<std::pair<int, int>> anchors;
    for (int k = tails.empty() ? -1 : tails.back(); k >= 0; k = prev[size_t(k)]) anchors.push_back(unique[size_t(k)]);
    std::reverse(anchors.begin(), anchors.end());
    anchors.emplace_back(nb, ns);
    int pb = 0, ps = 0;
    for (const auto& [ab, as] : anchors) {
        pairEqualInOrder(base, side, pb, ab, ps, as, bOff, sOff, m);
        if (ab < nb) m.pair(bOff + ab, sOff + as);
        pb = ab + 1;
        ps = as + 1;
    }
}

// Calls `stretch` with the unpaired base and side items between each two items paired in order
// (moved ones aside), in order.
void forEachStretch(const Match& m, const std::function<void(const std::vector<int>&, const std::vector<int>&)>& stretch)
{
    const int nb = int(m.toSide.size());
    const int ns = int(m.toBase.size());
    int pb = -1, ps = -1;
    const auto one = [&](int b1, int s1) {
        std::vector<int> bs, ss;
        for (int b = pb + 1; b < b1; ++b)
            if (m.toSide[size_t(b)] < 0) bs.push_back(b);
        for (int s = ps + 1; s < s1; ++s)
            if (m.toBase[size_t(s)] < 0) ss.push_back(s);
        if (!bs.empty() && !ss.empty()) stretch(bs, ss);
    };
    for (int b = 0; b < nb; ++b) {
        const int s = m.toSide[size_t(b)];
        if (s < 0 || m.moved[size_t(s)] || s <= ps) continue;
        one(b, s);
        pb = b;
        ps = s;
    }
    one(nb, ns);
}

// Base items no side item matched in order, paired with an unmatched side item of the same key
// elsewhere (blank ones never): moved, or archived, as they were.
void pairEqualMoves(const std::vector<Item>& base, const std::vector<Item>& side,
                    const std::function<QString(bool isBase, int i)>& keyOf, Match& m)
{
    QHash<QString, QList<int>> loose;
    for (int s = 0; s < int(side.size()); ++s)
        if (m.toBase[size_t(s)] < 0 && !side[size_t(s)].blank) loose[keyOf(false, s)] << s;
    if (loose.isEmpty()) return;
    for (int b = 0; b < int(base.size()); ++b) {
        if (m.toSide[size_t(b)] >= 0 || base[size_t(b)].blank) continue;
        const auto it = loose.find(keyOf(true, b));
        if (it == loose.end() || it->isEmpty()) continue;
        const int s = it->takeFirst();
        m.pair(b, s);
        m.moved[size_t(s)] = 1;
    }
}

// What is left between two items paired in order, by what each keeps of the other.
void pairByWhatItKeeps(const std::vector<Item>& base, const std::vector<Item>& side, Match& m)
{
    // The values that one unpaired base item alone holds, by that item.
    std::vector<int> loose;
    for (int b = 0; b < int(base.size()); ++b)
        if (m.toSide[size_t(b)] < 0) loose.push_back(b);
    const QHash<size_t, int> counts = valueCounts(base, loose);
    QHash<size_t, int> heldOnlyBy;
    for (const int b : loose)
        for (const size_t v : base[size_t(b)].values)
            if (counts.value(v) == 1) heldOnlyBy.insert(v, b);
    forEachStretch(m, [&](const std::vector<int>& bs, const std::vector<int>& ss) {
        pairGap(base, side, bs, ss, counts, heldOnlyBy, loose, m);
    });
}

// Last, what is still left between two items paired in order, where both sides have as many:
// by place (items rewritten where they stand). A side item that keeps none of the values of the
// one in its place and holds fewer, where that one held several, is rather a new one (inserted
// where one was taken away: a blank one, or one typed into once); one that held a single value
// was emptied. Unless `certain` (the side moved nothing and has as many items as
// the base), a pair that keeps none of the base item's values is marked rewritten.
void pairByPlace(const std::vector<Item>& base, const std::vector<Item>& side, Match& m, bool certain = true,
                 const std::vector<int>* keepable = nullptr)
{
    forEachStretch(m, [&](const std::vector<int>& bs, const std::vector<int>& ss) {
        if (bs.size() != ss.size()) return;
        for (size_t k = 0; k < bs.size(); ++k) {
            const Item &a = base[size_t(bs[k])], &b = side[size_t(ss[k])];
            const size_t held = keepable ? size_t((*keepable)[size_t(bs[k])]) : a.values.size();
            if (a.values.size() > 1 && affinity(a, b) == 0 && b.values.size() < held) continue;
            m.pair(bs[k], ss[k]);
            m.rewritten[size_t(ss[k])] = !certain && !a.blank && affinity(a, b) == 0;
        }
    });
}

// Then what is left by what it keeps: a base item and a side item each of which holds more than
// half of the other's values, and neither of which is as close to another: moved and changed.
// With `archivedFrom` (the marks of base and side rows), a base data row and a side archived row
// need only share a value. A column needs only hold more than half of the smaller one: rows
// taken away or added leave it fewer or more values.
void pairChangedMoves(const std::vector<Item>& base, const std::vector<Item>& side, Match& m,
                      std::optional<std::pair<int, int>> archivedFrom = std::nullopt, bool columns = false)
{
    std::vector<int> bs, ss;
    for (int b = 0; b < int(base.size()); ++b)
        if (m.toSide[size_t(b)] < 0 && !base[size_t(b)].blank) bs.push_back(b);
    for (int s = 0; s < int(side.size()); ++s)
        if (m.toBase[size_t(s)] < 0 && !side[size_t(s)].blank) ss.push_back(s);
    if (bs.empty() || ss.empty() || qint64(bs.size()) * qint64(ss.size()) > kGapCells) return;
    const size_t n = ss.size();
    const QHash<size_t, int> seen = valueCounts(base, bs);
    std::vector<int> shared(bs.size() * n), weighed(bs.size() * n);
    for (size_t i = 0; i < bs.size(); ++i) {
        for (size_t j = 0; j < n; ++j) {
            shared[i * n + j] = affinity(base[size_t(bs[i])], side[size_t(ss[j])]) / 2;
            weighed[i * n + j] = weightedShared(base[size_t(bs[i])], side[size_t(ss[j])], seen);
        }
    }
    // The one best partner of an item among those not paired yet, or none when two are as close.
    // Copies (base items alike) tie with no harm: the first stands for them all, and which copy
    // is which is weighed later (placeCopies).
    const auto bestOf = [&](size_t count, const std::function<int(size_t)>& value,
                            const std::function<bool(size_t, size_t)>& copies = {}) -> std::optional<size_t> {
        std::optional<size_t> best;
        bool tied = false;
        for (size_t k = 0; k < count; ++k) {
            if (value(k) < 0) continue;
            if (best && value(k) == value(*best) && !(copies && copies(*best, k))) tied = true;
            if (!best || value(k) > value(*best)) {
                best = k;
                tied = false;
            }
        }
        return tied ? std::nullopt : best;
    };
    // Rounds: a pair told in one round takes its items out of the others' choices, so that an
    // item as close to two until one of them is told for another is told in the next.
    std::vector<char> bTaken(bs.size(), 0), sTaken(n, 0);
    constexpr int kRounds = 8;
    for (int round = 0, told = 1; told > 0 && round < kRounds; ++round) {
        told = 0;
        for (size_t i = 0; i < bs.size(); ++i) {
            if (bTaken[i]) continue;
            const std::optional<size_t> j = bestOf(n, [&](size_t k) { return sTaken[k] ? -1 : weighed[i * n + k]; },
                                                   [&](size_t x, size_t y) {
                                                       return !side[size_t(ss[x])].emptyKey &&
                                                              side[size_t(ss[x])].key == side[size_t(ss[y])].key;
                                                   });
            if (!j) continue;
            const int c = shared[i * n + *j];
            // Keeping more than half tells it, and so does keeping half with a value no other base
            // item holds.
            const bool rare = weighed[i * n + *j] >= kRareValue;
            // A row archived here is one of the rows the side had, so keeping anything of a row
            // taken away from its data rows tells it.
            const bool archivedHere = archivedFrom && ss[*j] > archivedFrom->second && bs[i] < archivedFrom->first;
            const int nb = int(base[size_t(bs[i])].values.size()), ns = int(side[size_t(ss[*j])].values.size());
            const bool half = rare && 2 * c >= std::min(nb, ns);
            if (c == 0 || (!archivedHere && !half && 2 * c <= (columns ? std::min(nb, ns) : std::max(nb, ns)))) continue;
            const auto alike = [&](size_t x, size_t y) {
                return !base[size_t(bs[x])].emptyKey && base[size_t(bs[x])].key == base[size_t(bs[y])].key;
            };
            if (bestOf(bs.size(), [&](size_t k) { return bTaken[k] ? -1 : weighed[k * n + *j]; }, alike) != i) continue;
            m.pair(bs[i], ss[*j]);
            m.moved[size_t(ss[*j])] = 1;
            bTaken[i] = sTaken[*j] = 1;
            ++told;
        }
    }
}

// ---- Putting the items of both sides in one order ---------------------------------------------

// One item of the merge: the base item and each side's item it comes from (-1: none).
struct Triple {
    int b = -1;
    int l = -1;
    int r = -1;
};

struct SequenceMerge {
    std::vector<Triple> items;
    // An item one side took away and the other changed: it stays.
    bool conflict = false;
    // Such items, by their base item, with whether the local side took it away.
    QHash<int, bool> keptAgainst;
};

// The merged order of the items of both sides. A base item stays at its place unless a side
// took it away (it goes, but for a change of the other side: then it stays, as that side has
// it, and it is a conflict) or moved it (it goes where that side put it; moved on both sides,
// where the local side put it unless `remoteMoveWins`). What a side inserted or moved goes after
// the base item it follows on that side; where both sides put items after the same one, the
// remote ones come first, and an item new on both sides alike (by `newKey`) is one item.
SequenceMerge mergeSequence(int nBase, const Match& l, const Match& r,
                            const std::function<bool(bool local, int b)>& changed,
                            const std::function<QString(bool local, int s)>& newKey,
                            const std::function<bool(int b)>& remoteMoveWins)
{
    enum class Where { gone, inPlace, atLocal, atRemote };
    SequenceMerge out;
    std::vector<Where> where(size_t(nBase), Where::gone);
    for (int b = 0; b < nBase; ++b) {
        const int li = l.toSide[size_t(b)];
        const int ri = r.toSide[size_t(b)];
        const bool lMoved = li >= 0 && l.moved[size_t(li)];
        const bool rMoved = ri >= 0 && r.moved[size_t(ri)];
        Where w = Where::inPlace;
        if (li < 0 && ri < 0) {
            w = Where::gone;
        } else if (li < 0 || ri < 0) {
            // Taken away on one side: it goes, unless the other side changed it.
            const bool keep = changed(li >= 0, b);
            w = !keep ? Where::gone : lMoved ? Where::atLocal : rMoved ? Where::atRemote : Where::inPlace;
            out.conflict |= keep;
            if (keep) out.keptAgainst.insert(b, li < 0);
        } else if (lMoved && rMoved) {
            w = remoteMoveWins(b) ? Where::atRemote : Where::atLocal;
        } else if (lMoved) {
            w = Where::atLocal;
        } else if (rMoved) {
            w = Where::atRemote;
        }
        where[size_t(b)] = w;
    }
    // Slot k holds what a side put after base item k - 1 (slot 0: before the first).
    std::vector<std::vector<int>> lSlots(size_t(nBase) + 1), rSlots(size_t(nBase) + 1);
    const auto fill = [&](const Match& m, Where movedHere, std::vector<std::vector<int>>& gaps) {
        int anchor = -1;
        for (int s = 0; s < int(m.toBase.size()); ++s) {
            const int b = m.toBase[size_t(s)];
            if (b >= 0 && !m.moved[size_t(s)]) {
                anchor = b;
                continue;
            }
            if (b >= 0 && where[size_t(b)] != movedHere) continue;
            gaps[size_t(anchor + 1)].push_back(s);
        }
    };
    fill(l, Where::atLocal, lSlots);
    fill(r, Where::atRemote, rSlots);

    const auto fromLocal = [&](int s) {
        const int b = l.toBase[size_t(s)];
        return Triple{b, s, b >= 0 ? r.toSide[size_t(b)] : -1};
    };
    const auto fromRemote = [&](int s) {
        const int b = r.toBase[size_t(s)];
        return Triple{b, b >= 0 ? l.toSide[size_t(b)] : -1, s};
    };
    const auto emitSlot = [&](size_t k) {
        const std::vector<int>& ls = lSlots[k];
        const std::vector<int>& rs = rSlots[k];
        std::optional<QList<LineDiff::Op>> ops;
        if (!ls.empty() && !rs.empty()) {
            // Moved items are never alike: each has a key of its own.
            const auto keyOf = [&](bool local, int s) {
                const Match& m = local ? l : r;
                return m.toBase[size_t(s)] >= 0 ? QStringLiteral("\x02%1/%2").arg(int(local)).arg(s) : newKey(local, s);
            };
            QStringList rk, lk;
            for (int s : rs) rk << keyOf(false, s);
            for (int s : ls) lk << keyOf(true, s);
            ops = LineDiff::myersDiff(rk, lk);
        }
        if (!ops) {
            for (int s : rs) out.items.push_back(fromRemote(s));
            for (int s : ls) out.items.push_back(fromLocal(s));
            return;
        }
        size_t i = 0, j = 0;
        for (const LineDiff::Op& op : *ops) {
            switch (op.kind) {
            case LineDiff::Op::Kind::equal: out.items.push_back(Triple{-1, ls[j++], rs[i++]}); break;
            case LineDiff::Op::Kind::delete_: out.items.push_back(fromRemote(rs[i++])); break;
            case LineDiff::Op::Kind::insert: out.items.push_back(fromLocal(ls[j++])); break;
            }
        }
    };
    emitSlot(0);
    for (int b = 0; b < nBase; ++b) {
        if (where[size_t(b)] == Where::inPlace) out.items.push_back(Triple{b, l.toSide[size_t(b)], r.toSide[size_t(b)]});
        emitSlot(size_t(b) + 1);
    }
    return out;
}

// ---- One version of a tab --------------------------------------------------------------------

// A tab's rows as one list: its data rows, a mark, then its archived rows (so that archiving a
// row is moving it past the mark). Archived rows keep the columns they were archived with (the
// editor's column edits leave the archive alone): a row archived in this merge is read through
// the layout it was stored in, told from its values (see archivedLayouts).
struct Grid {
    const SheetTab& tab;
    int dataRows = 0;
    int cols = 0;
    int rows = 0;  // data rows, the mark and archived rows
    // The column each cell of a row archived in this merge was stored in: a base column, -2 - c
    // for the side's added column c, -1 for one that neither the base nor the side has now. Each
    // such row has its layout first, then any others that fit its values as well; `layoutOf`
    // indexes `layouts` (-1: the row is read in the side's columns).
    std::vector<int> layoutOf;
    std::vector<std::vector<std::vector<int>>> layouts;
    const Match* colMatch = nullptr;
    explicit Grid(const SheetTab& t)
        : tab(t), dataRows(int(t.data.size())), cols(std::max(t.meta.cols, 0)),
          rows(dataRows + 1 + int(t.archive ? t.archive->size() : 0)), layoutOf(size_t(rows), -1)
    {
    }
    int mark() const { return dataRows; }
    const SheetRow& stored(int row) const
    {
        static const SheetRow none;
        if (row == dataRows) return none;
        return row < dataRows ? tab.data[row] : (*tab.archive)[row - dataRows - 1];
    }
    bool hasLayout(int row) const { return layoutOf[size_t(row)] >= 0; }
    const std::vector<int>& layout(int row) const { return layouts[size_t(layoutOf[size_t(row)])].front(); }
    std::span<const std::vector<int>> otherLayouts(int row) const
    {
        if (!hasLayout(row)) return {};
        return std::span(layouts[size_t(layoutOf[size_t(row)])]).subspan(1);
    }
    void setLayouts(int row, std::vector<std::vector<int>> fitting)
    {
        layoutOf[size_t(row)] = int(layouts.size());
        layouts.push_back(std::move(fitting));
    }
    // The cell a row stores for column `code` of `lay` (nothing: it has none).
    const SheetCellVal* inLayout(int row, const std::vector<int>& lay, int code) const
    {
        static const SheetCellVal none;
        const SheetRow& r = stored(row);
        for (size_t p = 0; p < lay.size(); ++p)
            if (lay[p] == code) return qsizetype(p) < r.size() ? &r[qsizetype(p)] : &none;
        return nullptr;
    }
    const SheetCellVal& cell(int row, int col) const
    {
        static const SheetCellVal none;
        if (col < 0 || col >= cols) return none;
        if (hasLayout(row) && colMatch) {
            const int bc = colMatch->toBase[size_t(col)];
            const SheetCellVal* v = inLayout(row, layout(row), bc >= 0 ? bc : -2 - col);
            return v ? *v : none;
        }
        const SheetRow& r = stored(row);
        return col < r.size() ? r[col] : none;
    }
    // What a row of this side holds in base column `bc`; nothing when it has no such column.
    const SheetCellVal* baseCell(int row, int bc) const
    {
        if (hasLayout(row)) return inLayout(row, layout(row), bc);
        const int c = colMatch ? colMatch->toSide[size_t(bc)] : bc;
        return c >= 0 && c < cols ? &cell(row, c) : nullptr;
    }
    // Whether a row of this side holds anything in a column the base did not have.
    bool holdsNew(int row) const
    {
        if (hasLayout(row)) {
            const SheetRow& r = stored(row);
            const std::vector<int>& lay = layout(row);
            for (qsizetype p = 0; p < r.size(); ++p)
                if ((p >= qsizetype(lay.size()) || lay[size_t(p)] < 0) && !r[p].isEmpty()) return true;
            return false;
        }
        for (int c = 0; c < cols; ++c)
            if ((!colMatch || colMatch->toBase[size_t(c)] < 0) && !cell(row, c).isEmpty()) return true;
        return false;
    }
    std::optional<double> width(int col) const
    {
        if (col >= tab.meta.colW.size()) return std::nullopt;
        return tab.meta.colW[col];
    }
    std::optional<SheetColCfg> colCfg(int col) const
    {
        const SheetColCfg* cfg = tab.meta.colEntry(col);
        return cfg ? std::optional<SheetColCfg>(*cfg) : std::nullopt;
    }
};

// Adds a row's cells to its item (empty ones left out, so that a column inserted empty changes
// no row's key).
void addCells(Item& item, const std::function<const SheetCellVal&(qsizetype)>& cell, qsizetype n)
{
    item.key.reserve(n * 12);
    item.values.reserve(size_t(n));
    for (qsizetype c = 0; c < n; ++c) {
        const SheetCellVal& v = cell(c);
        if (v.kind() == SheetCellVal::Kind::empty) continue;
        const qsizetype from = item.key.size();
        appendCellKey(item.key, v);
        addValue(item, v, QStringView(item.key).mid(from));
    }
    item.emptyKey = item.blank;
    std::sort(item.values.begin(), item.values.end());
}

// The rows of a version as items; with `from` (another version, and its items), a row this
// version shares with it as stored (one not changed since) takes its item from there.
std::vector<Item> rowItems(const Grid& g, const Grid* from = nullptr, const std::vector<Item>* fromItems = nullptr)
{
    std::vector<Item> out(size_t(g.rows));
    QHash<const SheetCellVal*, int> shared;
    if (from) {
        for (int i = 0; i < from->rows; ++i)
            if (const SheetCellVal* d = from->stored(i).constData(); i != from->mark() && d) shared.insert(d, i);
    }
    for (int i = 0; i < g.rows; ++i) {
        Item& item = out[size_t(i)];
        if (i == g.mark()) {
            item.key = QStringLiteral("\x01");
            item.emptyKey = false;
            continue;
        }
        const SheetRow& row = g.stored(i);
        if (const int at = shared.value(row.constData(), -1); at >= 0 && (at < from->mark()) == (i < g.mark())) {
            item = (*fromItems)[size_t(at)];
            continue;
        }
        addCells(item, [&](qsizetype c) -> const SheetCellVal& { return row[c]; },
                 i < g.mark() ? std::min<qsizetype>(row.size(), g.cols) : row.size());
    }
    return out;
}

// Whether a side's archived row was stored in the base's columns, as far as its length tells (a
// row archived before a column change keeps as many cells as the columns it had): nothing when
// either would do.
std::optional<bool> storedInBaseColumns(const Grid& base, const Grid& side, int s)
{
    const qsizetype n = side.stored(s).size();
    if (base.cols == side.cols || (n != base.cols && n != side.cols)) return std::nullopt;
    return n == base.cols;
}

// The columns base and side both have (base column, side column), in the base's order, and
// those the side added.
std::pair<std::vector<std::pair<int, int>>, std::vector<int>> columnsOf(const Grid& base, const Grid& side,
                                                                         const Match& cols)
{
    std::vector<std::pair<int, int>> shared;
    for (int c = 0; c < base.cols; ++c)
        if (const int sc = cols.toSide[size_t(c)]; sc >= 0) shared.emplace_back(c, sc);
    std::vector<int> added;
    for (int sc = 0; sc < side.cols; ++sc)
        if (cols.toBase[size_t(sc)] < 0) added.push_back(sc);
    return {shared, added};
}

// Whether side row `s` is a data row, or an archived row past those the base had archived
// already (they keep their places at the start of the archive).
bool newHere(const Grid& base, const Grid& side, int s)
{
    return s < side.mark() || (s > side.mark() && s - side.mark() - 1 >= base.rows - base.mark() - 1);
}

// The rows of base and side as items read through a column match: a row's cells in the base
// columns the side kept, in the base's order, then those the side added, so that a column moved,
// inserted or taken away changes no row. Rows the base had archived are read as stored; a row
// archived since in the columns its length says it was archived with.
// `bItems` and `sItems` are the rows' items as stored, which the rows read as stored keep.
void rowItemsThrough(const Grid& base, const Grid& side, const Match& cols, const std::vector<Item>& bItems,
                     const std::vector<Item>& sItems, std::vector<Item>& bOut, std::vector<Item>& sOut)
{
    const auto [shared, added] = columnsOf(base, side, cols);
    const SheetCellVal none;
    const auto at = [&](const SheetRow& r, int c) -> const SheetCellVal& { return c < r.size() ? r[c] : none; };
    bOut = bItems;
    for (int i = 0; i < base.dataRows; ++i) {
        Item item;
        const SheetRow& row = base.stored(i);
        addCells(item, [&, &shared = shared](qsizetype k) -> const SheetCellVal& { return at(row, shared[size_t(k)].first); },
                 qsizetype(shared.size()));
        bOut[size_t(i)] = std::move(item);
    }
    sOut = sItems;
    for (int s = 0; s < side.rows; ++s) {
        if (!newHere(base, side, s)) continue;
        const SheetRow& row = side.stored(s);
        const bool inBase = s > side.mark() && storedInBaseColumns(base, side, s).value_or(false);
        Item item;
        const auto cell = [&, &shared = shared, &added = added](qsizetype k) -> const SheetCellVal& {
            if (k < qsizetype(shared.size())) return at(row, inBase ? shared[size_t(k)].first : shared[size_t(k)].second);
            return inBase ? none : at(row, added[size_t(k) - shared.size()]);
        };
        addCells(item, cell, qsizetype(shared.size() + added.size()));
        sOut[size_t(s)] = std::move(item);
    }
}

// Matches the rows of a side with those of the base, in order: data rows with data rows and
// archived rows with archived rows, the marks with each other, then what is left by place.
// Moved rows come later, once the columns are matched.
Match matchRows(const Grid& base, const std::vector<Item>& bItems, const Grid& side, const std::vector<Item>& sItems)
{
    Match m(base.rows, side.rows);
    const std::span<const Item> b(bItems), s(sItems);
    matchInOrder(b.first(size_t(base.dataRows)), s.first(size_t(side.dataRows)), 0, 0, m);
    m.pair(base.mark(), side.mark());
    matchInOrder(b.subspan(size_t(base.mark()) + 1), s.subspan(size_t(side.mark()) + 1), base.mark() + 1,
                 side.mark() + 1, m);
    // Exact copies anywhere (moved, archived) before anything is paired by what it keeps or by
    // its place: a value repeated down a column must not make one record another.
    pairEqualMoves(bItems, sItems, [&](bool isBase, int i) { return (isBase ? bItems : sItems)[size_t(i)].key; }, m);
    pairByWhatItKeeps(bItems, sItems, m);
    return m;
}

// Whether a side changed base row `b` (its row `s`): a cell of a column both have, or anything
// in a column the side added.
bool rowChanged(const Grid& base, const Grid& side, const Match& cols, int b, int s)
{
    // A data row archived in this change keeps the columns it had then, those the side took away
    // from its data rows since included: a cell changed there is a change too.
    if (s > side.mark() && b < base.mark() && side.hasLayout(s)) {
        const SheetRow& row = side.stored(s);
        const std::vector<int>& lay = side.layout(s);
        for (qsizetype p = 0; p < row.size(); ++p) {
            const int bc = p < qsizetype(lay.size()) ? lay[size_t(p)] : -1;
            if (bc >= 0 ? !(row[p] == base.cell(b, bc)) : !row[p].isEmpty()) return true;
        }
        return false;
    }
    for (int c = 0; c < side.cols; ++c) {
        const int bc = cols.toBase[size_t(c)];
        if (bc < 0 ? side.cell(s, c).kind() != SheetCellVal::Kind::empty : !(side.cell(s, c) == base.cell(b, bc)))
            return true;
    }
    return false;
}

// Whether a match pairs every one of `nBase` base items with the side item at its place.
bool pairedInPlace(const Match& m, int nBase, int nSide)
{
    if (nBase != nSide) return false;
    for (int i = 0; i < nBase; ++i)
        if (m.toSide[size_t(i)] != i) return false;
    return true;
}

// The layout (see Grid) of a row of `n` cells stored in the base's `cols` columns.
std::vector<int> inBaseColumns(int n, int cols)
{
    std::vector<int> lay(size_t(n), -1);
    for (int p = 0; p < n && p < cols; ++p) lay[size_t(p)] = p;
    return lay;
}

// The layouts (see Grid) a row archived in this change may have been stored in: side row `s`,
// base row `b`. Columns moved, inserted or taken away before the row was archived shaped its
// cells, those after left it alone, and nothing records which came first; so the row is read
// through whichever layouts put the most of its cells on base values equal to them: the base's
// columns and the side's present ones where the row has as many cells, and one told cell by
// cell (a value the base row holds in one column alone places its cell there, the others take
// the columns left, in the base's order or the side's). The likeliest first: `prefer` (an exact
// copy in the base's columns, true, or in the side's), then the base's, the side's, the others.
std::vector<std::vector<int>> archivedLayouts(const Grid& base, int b, const Grid& side, int s, const Match& cols,
                                              std::optional<bool> prefer)
{
    const SheetRow& row = side.stored(s);
    const int n = int(row.size());
    std::vector<std::vector<int>> found;
    const std::vector<int> inBase = inBaseColumns(n, base.cols);
    std::vector<int> inSide(size_t(n), -1);
    for (int p = 0; p < n && p < side.cols; ++p) inSide[size_t(p)] = cols.toBase[size_t(p)] >= 0 ? cols.toBase[size_t(p)] : -2 - p;
    const bool sideFirst = prefer && !*prefer && n == side.cols;
    if (sideFirst) found.push_back(inSide);
    if (n == base.cols) found.push_back(inBase);
    if (n == side.cols && !sideFirst) found.push_back(inSide);
    std::vector<int> told(size_t(n), -1);
    std::vector<char> used(size_t(base.cols), 0);
    for (int p = 0; p < n; ++p) {
        if (row[p].isEmpty()) continue;
        int at = -1, count = 0;
        for (int c = 0; c < base.cols; ++c) {
            if (base.cell(b, c) == row[p]) {
                at = c;
                ++count;
            }
        }
        if (count == 1 && !used[size_t(at)]) {
            told[size_t(p)] = at;
            used[size_t(at)] = 1;
        }
    }
    std::vector<int> added;
    for (int c = 0; c < side.cols; ++c)
        if (cols.toBase[size_t(c)] < 0) added.push_back(-2 - c);
    std::vector<int> unused;
    for (int c = 0; c < base.cols; ++c)
        if (!used[size_t(c)]) unused.push_back(c);
    // The columns left over in the base's order, in the side's, and, where the side moved,
    // added or took away columns, turned round: a cell whose value several of them held may
    // have been in any of them, and each turn puts each elsewhere.
    std::vector<std::vector<int>> orders{unused, unused};
    const auto place = [&](int c) { const int sc = cols.toSide[size_t(c)]; return sc >= 0 ? sc : side.cols + c; };
    std::stable_sort(orders[1].begin(), orders[1].end(), [&](int x, int y) { return place(x) < place(y); });
    const bool colsStand = pairedInPlace(cols, base.cols, side.cols);
    constexpr size_t kFewTurns = 8;
    for (size_t turn = 1; !colsStand && turn < unused.size() && turn <= kFewTurns; ++turn) {
        orders.push_back(unused);
        std::rotate(orders.back().begin(), orders.back().begin() + qsizetype(turn), orders.back().end());
    }
    for (std::vector<int>& left : orders) {
        left.insert(left.end(), added.cbegin(), added.cend());
        // An empty cell left over takes a column that was empty too, or one the side added: given
        // a column that held something, it would read as that value taken out (the column was
        // rather taken away before the row was archived).
        std::vector<int> lay = told;
        for (int p = 0; p < n; ++p) {
            if (lay[size_t(p)] >= 0) continue;
            const bool empty = row[p].isEmpty();
            const auto it = std::find_if(left.begin(), left.end(), [&](int code) {
                return !empty || code < 0 || base.cell(b, code).isEmpty();
            });
            if (it == left.end()) continue;
            lay[size_t(p)] = *it;
            left.erase(it);
        }
        found.push_back(std::move(lay));
    }
    const auto score = [&](const std::vector<int>& lay) {
        int k = 0;
        for (int p = 0; p < n; ++p)
            k += !row[p].isEmpty() && lay[size_t(p)] >= 0 && base.cell(b, lay[size_t(p)]) == row[p] ? 1 : 0;
        return k;
    };
    int best = -1;
    for (const std::vector<int>& lay : found) best = std::max(best, score(lay));
    std::vector<std::vector<int>> out;
    for (std::vector<int>& lay : found)
        if (score(lay) == best && std::find(out.cbegin(), out.cend(), lay) == out.cend()) out.push_back(std::move(lay));
    return out;
}

bool isBlankRow(const SheetRow& row)
{
    return std::all_of(row.cbegin(), row.cend(), [](const SheetCellVal& v) { return v.isEmpty(); });
}

// Blank rows nothing tells apart: a blank data row the side has elsewhere (moved) or in its
// archive (archived in this change) is one of the blank base rows it no longer has where they
// were, taken in order; which one, where there were several, only a guess says.
void pairBlankRows(const Grid& base, Grid& side, Match& rows)
{
    std::vector<int> blanks;
    for (int b = 0; b < base.mark(); ++b)
        if (rows.toSide[size_t(b)] < 0 && isBlankRow(base.stored(b))) blanks.push_back(b);
    size_t next = 0;
    for (int s = 0; s < side.rows && next < blanks.size(); ++s) {
        if (!newHere(base, side, s)) continue;
        if (rows.toBase[size_t(s)] >= 0 || !isBlankRow(side.stored(s))) continue;
        rows.pair(blanks[next++], s);
        rows.moved[size_t(s)] = 1;
        rows.blankGuessed = rows.blankGuessed || blanks.size() > 1;
        // Blank, it holds nothing a layout could misplace: read in the base's columns.
        if (s > side.mark()) side.setLayouts(s, {inBaseColumns(int(side.stored(s).size()), base.cols)});
    }
}

// Rows no side row matched in order, paired with a side row elsewhere that holds the same in
// every column (a column the side took away left aside, one it added empty), or that keeps most
// of it. A row the side archived may have kept the base's columns.
void findRowMoves(const Grid& base, const std::vector<Item>& bItems, Grid& side, const std::vector<Item>& sItems,
                  const Match& cols, Match& rows)
{
    const auto [shared, added] = columnsOf(base, side, cols);
    side.colMatch = &cols;
    // A row's cells in the columns both have, then in those the side added; a side's row read in
    // its own columns or, with `baseColumns`, in the base's.
    const auto key = [&, &shared = shared, &added = added](const Grid& g, int row, bool isBase, bool baseColumns) {
        const SheetRow& r = g.stored(row);
        const auto at = [&](int i) { return i < r.size() ? r[i] : SheetCellVal::empty(); };
        QString k;
        for (const auto& [bc, sc] : shared) appendCellKey(k, at(isBase || baseColumns ? bc : sc));
        for (const int sc : added) appendCellKey(k, isBase || baseColumns ? SheetCellVal::empty() : at(sc));
        return k;
    };
    const auto canBeIn = [&](int s, bool baseColumns) {
        const std::optional<bool> stored = storedInBaseColumns(base, side, s);
        return !stored || *stored == baseColumns;
    };
    // The side's unmatched rows by their keys, each archived one in both columns.
    QHash<QString, QList<std::pair<int, bool>>> loose;
    std::vector<std::optional<bool>> decided(size_t(side.rows));
    for (int s = 0; s < side.rows; ++s) {
        if (rows.toBase[size_t(s)] >= 0 || sItems[size_t(s)].blank) continue;
        if (s < side.mark() || canBeIn(s, false)) loose[key(side, s, false, false)] << std::pair{s, false};
        if (s > side.mark() && canBeIn(s, true)) loose[key(side, s, false, true)] << std::pair{s, true};
    }
    for (int b = 0; b < base.rows; ++b) {
        if (rows.toSide[size_t(b)] >= 0 || bItems[size_t(b)].blank) continue;
        const auto it = loose.find(key(base, b, true, false));
        if (it == loose.end()) continue;
        while (!it->isEmpty() && rows.toBase[size_t(it->first().first)] >= 0) it->removeFirst();
        if (it->isEmpty()) continue;
        const auto [s, baseColumns] = it->takeFirst();
        rows.pair(b, s);
        rows.moved[size_t(s)] = 1;
        decided[size_t(s)] = baseColumns;
    }
    pairChangedMoves(bItems, sItems, rows, std::pair{base.mark(), side.mark()});
    // Every row archived in this change is read through the layout it was stored in.
    for (int s = side.mark() + 1; s < side.rows; ++s) {
        const int b = rows.toBase[size_t(s)];
        if (b < 0 || b >= base.mark()) continue;
        std::optional<bool> prefer = decided[size_t(s)];
        if (!prefer && side.stored(s) == base.stored(b)) prefer = true;
        side.setLayouts(s, archivedLayouts(base, b, side, s, cols, prefer));
    }
}

// Columns by their contents: the cells of the data rows base and side share, so that rows
// inserted or taken away elsewhere change no column (archived rows keep the columns they had).
Match matchCols(const Grid& base, const Grid& side, const Match& rows)
{
    std::vector<Item> bItems(size_t(base.cols)), sItems(size_t(side.cols));
    // What a column holds is told cell by cell with the record of the cell (a base row, or none
    // the other has), so that two columns of like values are told apart by where they hold
    // them; `plain` holds the values alone, for a column whose rows all moved.
    std::vector<std::vector<size_t>> bPlain(size_t(base.cols)), sPlain(size_t(side.cols));
    // How many values a base column holds in the data rows the side kept: all it can keep.
    std::vector<int> keepable(size_t(base.cols), 0);
    const auto add = [](Item& item, std::vector<size_t>& plain, const SheetCellVal& v, qint64 record, bool inKey) {
        QString k;
        appendCellKey(k, v);
        if (v.kind() != SheetCellVal::Kind::empty) {
            item.values.push_back(qHashMulti(0, k, record));
            plain.push_back(qHash(k));
            item.blank = false;
        }
        if (!inKey) return;
        item.key += k;
        item.emptyKey = item.emptyKey && v.kind() == SheetCellVal::Kind::empty;
    };
    const qint64 none = qint64(base.rows) + 1;
    for (int c = 0; c < base.cols; ++c) {
        Item& item = bItems[size_t(c)];
        for (int i = 0; i < base.dataRows; ++i) {
            const int s = rows.toSide[size_t(i)];
            const bool both = s >= 0 && s < side.dataRows;
            add(item, bPlain[size_t(c)], base.cell(i, c), both ? i : -1 - i, both);
            keepable[size_t(c)] += both && !base.cell(i, c).isEmpty() ? 1 : 0;
        }
        std::sort(item.values.begin(), item.values.end());
        std::sort(bPlain[size_t(c)].begin(), bPlain[size_t(c)].end());
    }
    // The side's key in the order of the base rows.
    std::vector<int> baseOrder;
    for (int i = 0; i < base.dataRows; ++i)
        if (const int s = rows.toSide[size_t(i)]; s >= 0 && s < side.dataRows) baseOrder.push_back(s);
    for (int c = 0; c < side.cols; ++c) {
        Item& item = sItems[size_t(c)];
        for (const int s : baseOrder) {
            const SheetCellVal& v = side.cell(s, c);
            appendCellKey(item.key, v);
            item.emptyKey = item.emptyKey && v.kind() == SheetCellVal::Kind::empty;
        }
        for (int s = 0; s < side.dataRows; ++s) {
            const int b = rows.toBase[size_t(s)];
            add(item, sPlain[size_t(c)], side.cell(s, c), b >= 0 && b < base.dataRows ? b : none + s, false);
        }
        std::sort(item.values.begin(), item.values.end());
        std::sort(sPlain[size_t(c)].begin(), sPlain[size_t(c)].end());
    }
    Match m(base.cols, side.cols);
    matchInOrder(bItems, sItems, 0, 0, m);
    pairEqualMoves(bItems, sItems, [&](bool isBase, int c) { return (isBase ? bItems : sItems)[size_t(c)].key; }, m);
    // A column that holds the same values in other rows (its rows moved as well) is moved too,
    // and so is one that keeps most of a column elsewhere, before anything is paired by place.
    pairEqualMoves(bItems, sItems, [&](bool isBase, int c) {
        const std::vector<size_t>& v = (isBase ? bPlain : sPlain)[size_t(c)];
        return QString(reinterpret_cast<const QChar*>(v.data()), qsizetype(v.size() * sizeof(size_t) / sizeof(QChar)));
    }, m);
    pairByWhatItKeeps(bItems, sItems, m);
    pairChangedMoves(bItems, sItems, m, std::nullopt, true);
    pairByPlace(bItems, sItems, m, true, &keepable);
    return m;
}

// The rows and the columns of a side matched with those of the base: rows in order, exact copies
// anywhere, by what they keep; then the columns; then rows moved or archived across a column
// change, and last what is left by place.
// The side's grid reads its archived rows through `cols`, so the match stays where it is made.
struct SideMatch {
    // A side that took a column away is read as it stands and, on a tab small enough, also
    // without that column in the base's rows (`readWithout`): the base rows and columns that the
    // two readings place apart are a guess.
    std::optional<int> readWithout;
    // The column a large tab's rows were read without, leading alone.
    std::optional<int> ledWithout;
    std::vector<int> pairedWithoutColumn;
    std::vector<int> placedWithoutColumn;
    Match rows;
    // The columns stand as in the base (but for the one a large tab was read without).
    bool colsStand;
    Match cols;
    std::vector<Item> baseRows;  // the base rows as this side's rows were matched with them
    // Base columns the match moved where keeping them in order would explain as much.
    std::vector<int> orderGuessed;
    // `without`: the reading of the base's rows without that column, alone.
    SideMatch(const Grid& base, const std::vector<Item>& bItems, Grid& side, const std::vector<Item>& sItems,
              std::optional<int> without = std::nullopt)
        : rows(firstRows(base, bItems, side, sItems, without, readWithout, ledWithout)),
          colsStand(columnsStand(base, side, rows, ledWithout)),
          cols(colsStand ? standing(base.cols, ledWithout) : matchCols(base, side, rows))
    {
        // The columns known to stand but for the one taken away: the rows are read through them
        // once, and nothing else of them is asked.
        const bool colsKnown = ledWithout && colsStand;
        // The other reading is made on a copy: matching sets the layouts of the side's archived rows.
        std::optional<Grid> otherSide;
        if (readWithout) otherSide.emplace(side);
        // Columns moved, inserted or taken away change the rows as stored: the rows are matched
        // again through the columns, and the columns once more through those rows.
        std::vector<Item> bThrough, sThrough;
        const std::vector<Item>*bUse = &bItems, *sUse = &sItems;
        // Rows the first match could only tell by their places chose the columns too: that
        // guess stands however well the rows match through those columns.
        std::vector<std::pair<int, int>> guessedFirst = rows.shifts;
        for (int pass = 0; pass < 2 && !pairedInPlace(cols, base.cols, side.cols); ++pass) {
            rowItemsThrough(base, side, cols, bItems, sItems, bThrough, sThrough);
            bUse = &bThrough;
            sUse = &sThrough;
            rows = roughRows(base, bThrough, side, sThrough);
            rows.shifts.insert(rows.shifts.end(), guessedFirst.cbegin(), guessedFirst.cend());
            if (colsKnown) break;
            Match again = matchCols(base, side, rows);
            if (again.toSide == cols.toSide) break;
            cols = std::move(again);
        }
        // Columns the match moved may as well have stayed in order: where the same columns in
        // the base's order, with the rows matched through them, keep as many cells, nothing moved.
        if (std::any_of(cols.moved.cbegin(), cols.moved.cend(), [](char m) { return m != 0; })) {
            Match ordered = inBaseOrder(cols);
            std::vector<Item> bOrdered, sOrdered;
            rowItemsThrough(base, side, ordered, bItems, sItems, bOrdered, sOrdered);
            Match orderedRows = roughRows(base, bOrdered, side, sOrdered);
            orderedRows.shifts.insert(orderedRows.shifts.end(), guessedFirst.cbegin(), guessedFirst.cend());
            const int keptOrdered = keptCells(base, side, orderedRows, ordered), keptMoved = keptCells(base, side, rows, cols);
            // As many: which of the two the side did, only a guess says.
            if (keptOrdered == keptMoved) {
                for (int c = 0; c < base.cols; ++c)
                    if (ordered.toSide[size_t(c)] != cols.toSide[size_t(c)]) orderGuessed.push_back(c);
            }
            if (keptOrdered > keptMoved) {
                cols = std::move(ordered);
                rows = std::move(orderedRows);
                bThrough = std::move(bOrdered);
                sThrough = std::move(sOrdered);
                bUse = &bThrough;
                sUse = &sThrough;
            }
        }
        findRowMoves(base, *bUse, side, *sUse, cols, rows);
        baseRows = *bUse;
        bool rowsInPlace = base.rows == side.rows && base.dataRows == side.dataRows;
        for (int i = 0; rowsInPlace && i < base.rows; ++i) {
            const int s = rows.toSide[size_t(i)];
            rowsInPlace = s < 0 || (s == i && !rows.moved[size_t(s)]);
        }
        pairByPlace(*bUse, *sUse, rows, rowsInPlace);
        // Where the side took away columns until a row holds a single value, that value rewritten
        // where it stands may as well be a row put in the place of one taken away.
        if (rowsInPlace && bUse != &bItems) {
            for (int i = 0; i < base.dataRows; ++i) {
                const int s = rows.toSide[size_t(i)];
                if (s >= 0 && (*bUse)[size_t(i)].values.size() == 1 && bItems[size_t(i)].values.size() > 1 &&
                    affinity((*bUse)[size_t(i)], (*sUse)[size_t(s)]) == 0)
                    rows.rewritten[size_t(s)] = 1;
            }
        }
        pairBlankRows(base, side, rows);
        if (otherSide) {
            const SideMatch other(base, bItems, *otherSide, sItems, readWithout);
            for (int i = 0; i < base.rows; ++i)
                if (other.rows.toSide[size_t(i)] != rows.toSide[size_t(i)]) pairedWithoutColumn.push_back(i);
            for (int c = 0; c < base.cols; ++c)
                if (other.cols.toSide[size_t(c)] != cols.toSide[size_t(c)]) placedWithoutColumn.push_back(c);
        }
    }
    // The columns stand where they were when a data row the side kept as it was holds a value in
    // every column, no two alike: no column can have moved, come or gone without changing it.
    // With `without`, the same for the base's columns but that one, which the side took away.
    static bool columnsStand(const Grid& base, const Grid& side, const Match& rows, std::optional<int> without = std::nullopt)
    {
        if (side.cols != base.cols - (without ? 1 : 0)) return false;
        for (int i = 0; i < base.dataRows; ++i) {
            const int s = rows.toSide[size_t(i)];
            if (s < 0 || s >= side.dataRows || rows.moved[size_t(s)]) continue;
            SheetRow row = base.stored(i);
            if (row.size() != base.cols) continue;
            if (without) row.removeAt(*without);
            if (!(row == side.stored(s))) continue;
            bool distinct = true;
            for (int c = 0; c < side.cols && distinct; ++c) {
                distinct = !row[c].isEmpty();
                for (int d = 0; d < c && distinct; ++d) distinct = !(row[c] == row[d]);
            }
            if (distinct) return true;
        }
        return false;
    }
    static Match standing(int n, std::optional<int> without = std::nullopt)
    {
        Match m(n, n - (without ? 1 : 0));
        for (int i = 0; i < n; ++i)
            if (i != without) m.pair(i, without && i > *without ? i - 1 : i);
        return m;
    }
    // The rows before the columns are known. Where the side has fewer columns, a column it took
    // away changed every row's key: rows of few distinct values (ones and zeros) are then told
    // apart by what they keep only as far as their values go, not where they hold them. The
    // base's rows without one column, where that makes more of the side's rows exact copies of
    // them, tell the copies (the rows kept as they were, but for that column). On a small tab
    // both readings are made, the one as the side stands leading (`compareWithout` names the
    // column); on a large one the reading as it stands would weigh every row against every
    // other, at many times the cost of the whole merge, and the one without the column leads alone.
    static Match firstRows(const Grid& base, const std::vector<Item>& bItems, const Grid& side,
                           const std::vector<Item>& sItems, std::optional<int> without, std::optional<int>& compareWithout,
                           std::optional<int>& ledWithout)
    {
        if (without) return roughRows(base, withoutColumn(base, bItems, *without), side, sItems);
        const std::optional<int> taken = columnTakenAway(base, bItems, side, sItems);
        if (!taken) return roughRows(base, bItems, side, sItems);
        if (qint64(base.dataRows) * side.dataRows > kBothReadingsCells) {
            ledWithout = taken;
            return roughRows(base, withoutColumn(base, bItems, *taken), side, sItems);
        }
        compareWithout = taken;
        return roughRows(base, bItems, side, sItems);
    }
    // The column whose taking away from the base's rows makes the most of the side's rows exact
    // copies of them, where that is more than with every column.
    static std::optional<int> columnTakenAway(const Grid& base, const std::vector<Item>& bItems, const Grid& side,
                                              const std::vector<Item>& sItems)
    {
        if (side.cols >= base.cols || base.cols < 2) return std::nullopt;
        // How many of the side's rows are exact copies of base rows keyed so (each base row
        // copied once), told by a hash of the keys alone, so that trying every column costs
        // neither matching nor a key written anew: a polynomial hash of a key without one cell's
        // part comes from the hashes of the key's prefixes. Only the winner is matched in full.
        constexpr quint64 kMul = 1099511628211ULL;
        const auto hashOf = [&](QStringView key) {
            quint64 h = 0;
            for (const QChar ch : key) h = h * kMul + ch.unicode() + 1;
            return h;
        };
        QHash<quint64, int> sideKeys;
        for (int s = 0; s < side.rows; ++s)
            if (s != side.mark() && !sItems[size_t(s)].emptyKey) ++sideKeys[hashOf(sItems[size_t(s)].key)];
        const auto copies = [&](const std::function<quint64(int)>& baseKey) {
            QHash<quint64, int> left = sideKeys;
            int n = 0;
            for (int i = 0; i < base.rows; ++i) {
                if (i == base.mark() || bItems[size_t(i)].emptyKey) continue;
                const auto it = left.find(baseKey(i));
                if (it != left.end() && *it > 0) {
                    --*it;
                    ++n;
                }
            }
            return n;
        };
        // Each data row: where each cell's part of its key starts (an empty cell has none), and
        // the hash of every prefix of the key.
        struct RowKey {
            std::vector<qsizetype> at;
            std::vector<quint64> prefix;
        };
        std::vector<RowKey> keys(size_t(base.dataRows));
        std::vector<quint64> power(1, 1);
        for (int i = 0; i < base.dataRows; ++i) {
            const SheetRow& row = base.stored(i);
            const qsizetype n = std::min<qsizetype>(row.size(), base.cols);
            RowKey& rk = keys[size_t(i)];
            rk.at.resize(size_t(n) + 1);
            QString k;
            for (qsizetype c = 0; c < n; ++c) {
                rk.at[size_t(c)] = k.size();
                if (!row[c].isEmpty()) appendCellKey(k, row[c]);
            }
            rk.at[size_t(n)] = k.size();
            // Made as the row's item was; should they ever differ, the row is tried whole.
            if (k != bItems[size_t(i)].key) {
                rk.at.clear();
                continue;
            }
            rk.prefix.resize(size_t(k.size()) + 1, 0);
            for (qsizetype x = 0; x < k.size(); ++x) rk.prefix[size_t(x) + 1] = rk.prefix[size_t(x)] * kMul + k[x].unicode() + 1;
            while (power.size() <= size_t(k.size())) power.push_back(power.back() * kMul);
        }
        std::vector<quint64> whole(size_t(base.rows));
        for (int i = 0; i < base.rows; ++i) whole[size_t(i)] = hashOf(bItems[size_t(i)].key);
        int best = copies([&](int i) { return whole[size_t(i)]; });
        int taken = -1;
        // A column the side took away: each one the base has, tried in turn on every row.
        for (int d = 0; d < base.cols; ++d) {
            const int n = copies([&](int i) {
                if (i >= base.dataRows || d + 1 >= qsizetype(keys[size_t(i)].at.size())) return whole[size_t(i)];
                const RowKey& rk = keys[size_t(i)];
                const size_t cut = size_t(rk.at[size_t(d)]), resume = size_t(rk.at[size_t(d) + 1]), end = rk.prefix.size() - 1;
                const quint64 tail = rk.prefix[end] - rk.prefix[resume] * power[end - resume];
                return rk.prefix[cut] * power[end - resume] + tail;
            });
            if (n > best) {
                best = n;
                taken = d;
            }
        }
        if (taken < 0) return std::nullopt;
        return taken;
    }
    // The base's items with the data rows' cells of column `d` left out.
    static std::vector<Item> withoutColumn(const Grid& base, const std::vector<Item>& bItems, int d)
    {
        std::vector<Item> without = bItems;
        for (int i = 0; i < base.dataRows; ++i) {
            const SheetRow& row = base.stored(i);
            const qsizetype n = std::min<qsizetype>(row.size(), base.cols);
            Item item;
            addCells(item, [&](qsizetype c) -> const SheetCellVal& { return row[c < d ? c : c + 1]; }, d < n ? n - 1 : n);
            without[size_t(i)] = std::move(item);
        }
        return without;
    }
    // The rows as far as they tell before the columns are known: the columns are matched by them.
    static Match roughRows(const Grid& base, const std::vector<Item>& bItems, const Grid& side,
                           const std::vector<Item>& sItems)
    {
        Match m = matchRows(base, bItems, side, sItems);
        pairChangedMoves(bItems, sItems, m);
        return m;
    }
    // The base columns `cols` paired, paired in their own order with the side columns it paired.
    static Match inBaseOrder(const Match& cols)
    {
        Match m(int(cols.toSide.size()), int(cols.toBase.size()));
        std::vector<int> bs;
        for (int c = 0; c < int(cols.toSide.size()); ++c)
            if (cols.toSide[size_t(c)] >= 0) bs.push_back(c);
        size_t k = 0;
        for (int sc = 0; sc < int(cols.toBase.size()); ++sc)
            if (cols.toBase[size_t(sc)] >= 0) m.pair(bs[k++], sc);
        return m;
    }
    // How many base cells the side's data rows paired with base data rows still hold, through
    // `cols`.
    static int keptCells(const Grid& base, const Grid& side, const Match& rows, const Match& cols)
    {
        int n = 0;
        for (int i = 0; i < base.dataRows; ++i) {
            const int s = rows.toSide[size_t(i)];
            if (s < 0 || s >= side.dataRows) continue;
            for (int c = 0; c < base.cols; ++c) {
                const int sc = cols.toSide[size_t(c)];
                n += sc >= 0 && !base.cell(i, c).isEmpty() && base.cell(i, c) == side.cell(s, sc) ? 1 : 0;
            }
        }
        return n;
    }
    SideMatch(const SideMatch&) = delete;
    SideMatch& operator=(const SideMatch&) = delete;
};

// Where the data rows and the columns of `from` are in `to`, a later version of the same tab
// (-1: taken away), matched as a merge matches a side with its base; nothing when every row and
// column kept its place.
std::optional<SheetMergeResult::Places> placesOf(const SheetTab& from, const SheetTab& to)
{
    if (from == to) return std::nullopt;
    const Grid f(from);
    Grid t(to);
    const std::vector<Item> fItems = rowItems(f), tItems = rowItems(t);
    const SideMatch side(f, fItems, t, tItems);
    const Match &rows = side.rows, &cols = side.cols;
    SheetMergeResult::Places places{to.id, QList<int>(f.dataRows, -1), QList<int>(f.cols, -1)};
    bool moved = false;
    for (int i = 0; i < f.dataRows; ++i) {
        const int s = rows.toSide[size_t(i)];
        places.rows[i] = s >= 0 && s < t.dataRows ? s : -1;
        moved |= places.rows[i] != i;
    }
    for (int c = 0; c < f.cols; ++c) {
        places.cols[c] = cols.toSide[size_t(c)];
        moved |= places.cols[c] != c;
    }
    if (!moved) return std::nullopt;
    return places;
}

// Whether a side changed base column `b` (its column `s`): a cell of a data row both have,
// anything in a data row the side added, or the column's settings.
bool colChanged(const Grid& base, const Grid& side, const Match& rows, int b, int s)
{
    if (!(side.colCfg(s) == base.colCfg(b))) return true;
    for (int i = 0; i < side.dataRows; ++i) {
        const int bi = rows.toBase[size_t(i)];
        if (bi < 0 ? side.cell(i, s).kind() != SheetCellVal::Kind::empty : !(side.cell(i, s) == base.cell(bi, b)))
            return true;
    }
    return false;
}

// A rule on a column, moved to the column's place in the merge; a rule whose column the merge
// took away goes with it, and one whose column was never there stays as it was.
template <typename Rule>
std::optional<Rule> ruleInMerge(const std::optional<Rule>& rule, const Grid& g, const std::vector<int>& colPlaces)
{
    if (!rule || rule->col < 0 || rule->col >= g.cols) return rule;
    const int at = colPlaces[size_t(rule->col)];
    if (at < 0) return std::nullopt;
    Rule moved = *rule;
    moved.col = at;
    return moved;
}

// A merged range shrunk to one cell is an ordinary cell that keeps the range's style.
SheetCellVal withSpans(const SheetCellVal& anchor, int cs, int rs)
{
    if (cs > 1 || rs > 1) return SheetCellVal::merge(anchor.inner(), cs, rs, anchor.style());
    const std::optional<SheetCellStyle>& st = anchor.style();
    if (st && st->hasAnyField()) return SheetCellVal::styled(anchor.inner(), *st);
    return anchor.inner();
}

// A row as stored, both sides may have changed: a side's row as a whole when only it changed,
// else cell by cell. True when both changed a cell differently.
bool mergeStoredRow(const SheetRow& was, const SheetRow* mine, const SheetRow* theirs, SheetRow& merged, SheetRow& back)
{
    if (!mine || !theirs) {
        merged = back = mine ? *mine : theirs ? *theirs : was;
        return false;
    }
    if (*mine == was || *theirs == was || *mine == *theirs) return mergePlace(was, *mine, *theirs, merged, back);
    const qsizetype n = std::max({was.size(), mine->size(), theirs->size()});
    merged = back = SheetRow(n);
    bool clash = false;
    for (qsizetype c = 0; c < n; ++c)
        clash |= mergePlace(was.value(c), mine->value(c), theirs->value(c), merged[c], back[c]);
    return clash;
}

// A data row of the base that a side archived in this change (`t` its base row and its rows on
// the sides), merged in the layout the archiving side stored it in (the local one when both
// did): each cell from the versions that have its column, the other side's read through its own
// layout where it archived the row too. True when the sides clashed on a cell, or when the other
// side changed a cell of the row the archived row has no column for. `guessed` is set when
// another layout that fits the row as well would put a change elsewhere: a change of the other
// side's in a column the layouts place apart, or, for the other side's archived row, a column
// they read apart.
bool mergeArchivedRow(const Grid& b, const Triple& t, const Grid& l, const Grid& r, SheetRow& merged, SheetRow& back,
                      bool& guessed)
{
    const bool byLocal = t.l > l.mark();
    const Grid& a = byLocal ? l : r;
    const Grid& o = byLocal ? r : l;
    const int at = byLocal ? t.l : t.r, ot = byLocal ? t.r : t.l;
    const SheetRow& stored = a.stored(at);
    static const std::vector<int> none;
    const std::vector<int>& lay = a.hasLayout(at) ? a.layout(at) : none;
    merged = back = SheetRow(stored.size());
    bool clash = false;
    std::vector<char> held(size_t(b.cols), 0);
    const auto changedThere = [&](int bc) {
        const SheetCellVal* v = ot >= 0 ? o.baseCell(ot, bc) : nullptr;
        return v && !(*v == b.cell(t.b, bc));
    };
    for (qsizetype p = 0; p < stored.size(); ++p) {
        const int bc = p < qsizetype(lay.size()) ? lay[size_t(p)] : -1;
        const SheetCellVal was = bc >= 0 ? b.cell(t.b, bc) : SheetCellVal::empty();
        SheetCellVal theirs = was;
        if (bc >= 0) {
            held[size_t(bc)] = 1;
            if (const SheetCellVal* v = ot >= 0 ? o.baseCell(ot, bc) : nullptr) theirs = *v;
        }
        const SheetCellVal& mine = stored[p];
        clash |= byLocal ? mergePlace(was, mine, theirs, merged[p], back[p]) : mergePlace(was, theirs, mine, merged[p], back[p]);
    }
    // Where another layout fits as well, a change the other side made lands by a guess.
    const auto posOf = [](const std::vector<int>& in, int bc) { return std::find(in.cbegin(), in.cend(), bc) - in.cbegin(); };
    for (const std::vector<int>& alt : a.otherLayouts(at))
        for (int bc = 0; bc < b.cols && !guessed; ++bc) guessed = posOf(alt, bc) != posOf(lay, bc) && changedThere(bc);
    for (const std::vector<int>& alt : ot > o.mark() ? o.otherLayouts(ot) : std::span<const std::vector<int>>()) {
        for (int bc = 0; bc < b.cols && !guessed; ++bc) {
            const SheetCellVal *x = o.inLayout(ot, alt, bc), *y = o.baseCell(ot, bc);
            guessed = (x == nullptr) != (y == nullptr) || (x && !(*x == *y));
        }
    }
    if (ot < 0) return clash;
    for (int bc = 0; bc < b.cols; ++bc)
        if (!held[size_t(bc)] && changedThere(bc)) clash = true;
    return clash || o.holdsNew(ot);
}

// What a side did with base item `i`: 0 took it away, 1 left it in place, 2 moved it, 3 changed it.
int fateOf(const Match& m, int i, const std::function<bool(int)>& changed)
{
    const int s = m.toSide[size_t(i)];
    if (s < 0) return 0;
    if (changed(i)) return 3;
    return m.moved[size_t(s)] ? 2 : 1;
}

// Whether a side item told from a base item left unpaired only by its place (`placeOnly`), or
// from its neighbour (`shifts`), is a guess that counts: the other side treated the two base
// items differently. With `leftPairedLater` the one left unpaired counts even where a later step
// took it for another side item, moved (two columns as close to each side column: which of the
// two moved is as much a guess); with `pairedLaterByGuess`, where that later pairing is a guess.
bool placeGuessed(const Match& side, const Match& other, const std::function<bool(int)>& otherChanged,
                  bool leftPairedLater = false, const std::function<bool(int)>& pairedLaterByGuess = {})
{
    for (const auto& [paired, next] : side.shifts) {
        if (side.toSide[size_t(paired)] < 0) continue;
        if (fateOf(other, paired, otherChanged) != fateOf(other, next, otherChanged)) return true;
    }
    for (const auto& [paired, left] : side.placeOnly) {
        if (side.toSide[size_t(paired)] < 0) continue;
        if (!leftPairedLater && side.toSide[size_t(left)] >= 0 && !(pairedLaterByGuess && pairedLaterByGuess(left))) continue;
        if (fateOf(other, paired, otherChanged) != fateOf(other, left, otherChanged)) return true;
    }
    return false;
}

// Base rows that hold the same in the columns a side kept (`bItems`, read through them) are
// told apart on that side only by their places. Where the side moved (or archived) one copy and
// took another away, the moved one is taken for the copy the other side still has, so that the
// copy gone is the one both took away. True when what the side did is not the same for every
// copy while the other side did not treat them all alike either (`otherChanged` says which it
// changed): which copy is which is then a guess.
bool placeCopies(const Grid& b, const std::vector<Item>& bItems, Match& side, const Match& other, const Grid& sideGrid,
                 const Grid& otherGrid, const std::function<bool(int)>& sideChanged,
                 const std::function<bool(int)>& otherChanged)
{
    const int sideMark = sideGrid.mark(), otherMark = otherGrid.mark();
    // Blank ones (the side took away every column they held anything in) are alike too.
    QHash<QStringView, std::vector<int>> groups;
    for (int i = 0; i < b.rows; ++i)
        if (i != b.mark()) groups[bItems[size_t(i)].key].push_back(i);
    bool guessed = false;
    for (const std::vector<int>& group : std::as_const(groups)) {
        if (group.size() < 2) continue;
        for (const int i : group) {
            const int s = side.toSide[size_t(i)];
            if (s < 0 || !side.moved[size_t(s)] || other.toSide[size_t(i)] >= 0) continue;
            for (const int j : group) {
                if (side.toSide[size_t(j)] >= 0 || other.toSide[size_t(j)] < 0) continue;
                side.toSide[size_t(i)] = -1;
                side.pair(j, s);
                break;
            }
        }
        // Where both archived a copy, whether it is the same copy or two, nothing tells.
        const auto archived = [](const Match& m, int i, int mark) { return m.toSide[size_t(i)] > mark; };
        bool sideArchived = false, otherArchived = false;
        for (const int i : group) {
            sideArchived = sideArchived || archived(side, i, sideMark);
            otherArchived = otherArchived || archived(other, i, otherMark);
        }
        guessed = guessed || (sideArchived && otherArchived);
        // What a side did with a copy; one archived is not one moved among the data rows, and
        // copies archived in different layouts (before and after a column came, went or moved)
        // hold their cells in different columns.
        const auto what = [&](const Match& m, const Grid& g, int i, const std::function<bool(int)>& changed) {
            if (!archived(m, i, g.mark()) || changed(i)) return std::pair{fateOf(m, i, changed), std::vector<int>{}};
            const int s = m.toSide[size_t(i)];
            return std::pair{4, g.hasLayout(s) ? g.layout(s) : std::vector<int>(g.stored(s).size(), -1)};
        };
        bool sideAlike = true, otherAlike = true;
        for (const int i : group) {
            sideAlike = sideAlike && what(side, sideGrid, i, sideChanged) == what(side, sideGrid, group[0], sideChanged);
            otherAlike = otherAlike &&
                         what(other, otherGrid, i, otherChanged) == what(other, otherGrid, group[0], otherChanged) &&
                         what(other, otherGrid, i, otherChanged).first != 3;
        }
        guessed = guessed || (!sideAlike && !otherAlike);
    }
    return guessed;
}

// The base data rows a side kept among its data rows, each with its row there.
std::vector<std::pair<int, int>> keptDataRows(const Grid& b, const Grid& side, const Match& rows)
{
    std::vector<std::pair<int, int>> kept;
    for (int i = 0; i < b.dataRows; ++i)
        if (const int s = rows.toSide[size_t(i)]; s >= 0 && s < side.dataRows) kept.emplace_back(i, s);
    return kept;
}

// Whether what a side did with two columns is a guess: two base columns that held the same in
// every row the side kept are told apart there only by their places, so where the side took
// one away and kept the other, or put them the other way round, either may be the one it took
// or moved. A guess that counts when the other side treats the two differently (keeps one,
// changes one, or puts them the other way round).
bool columnGuessed(const Grid& b, const Grid& side, const SideMatch& m, const Match& otherCols, const Match& otherRows,
                   int otherMark, const std::function<bool(int)>& otherChanged)
{
    const std::vector<std::pair<int, int>> kept = keptDataRows(b, side, m.rows);
    for (int c = 0; c < b.cols; ++c) {
        for (int c2 = c + 1; c2 < b.cols; ++c2) {
            const int sc = m.cols.toSide[size_t(c)], sc2 = m.cols.toSide[size_t(c2)];
            // Either kept, or the two put the other way round, or one of them moved past others:
            // the other of the two may be the one that moved.
            const bool different = (sc < 0) != (sc2 < 0) ||
                                   (sc >= 0 && sc2 >= 0 && (sc > sc2 || m.cols.moved[size_t(sc)] || m.cols.moved[size_t(sc2)]));
            // A row whose cells in both the side rewrote tells them apart no more.
            const auto holds = [&](int i, int s, int bc, int sideCol) {
                return sideCol >= 0 && side.cell(s, sideCol) == b.cell(i, bc);
            };
            bool same = true;
            for (const auto& [i, s] : kept)
                same = same && (b.cell(i, c) == b.cell(i, c2) || (!holds(i, s, c, sc) && !holds(i, s, c2, sc2)));
            if (!same) continue;
            // Kept in order, the two may still have changed places unseen, where the side took
            // away every row that told them apart (a header row).
            bool toldInBase = false;
            for (int i = 0; i < b.dataRows && !toldInBase; ++i) toldInBase = !(b.cell(i, c) == b.cell(i, c2));
            if (!different && !(toldInBase && sc >= 0 && sc2 >= 0)) continue;
            const bool oc = otherCols.toSide[size_t(c)] >= 0, oc2 = otherCols.toSide[size_t(c2)] >= 0;
            if (oc != oc2 || (oc && otherChanged(c)) || (oc2 && otherChanged(c2))) return true;
            // Or puts them the other way round: where each of the side's changes lands turns on it.
            if (oc && oc2 && otherCols.toSide[size_t(c)] > otherCols.toSide[size_t(c2)]) return true;
            // Or archived a row in which the side changed either: the archived row keeps the base
            // columns, so which of the two holds the change turns on it.
            for (const auto& [i, s] : kept) {
                if (otherRows.toSide[size_t(i)] <= otherMark) continue;
                const auto changedAt = [&, &i = i, &s = s](int bc, int sideCol) { return sideCol >= 0 && !(side.cell(s, sideCol) == b.cell(i, bc)); };
                if (changedAt(c, sc) || changedAt(c2, sc2)) return true;
            }
        }
    }
    return false;
}

// Whether a column a side kept is told from one it took away only by a guess: in the rows the
// side kept, the column taken away holds as many of the side column's values as the one it was
// paired with, and could stand where it stands (or stands elsewhere, where the other side
// treats the two differently). Which of the two the side took away decides where each of its
// rows' values go.
bool columnTakenByGuess(const Grid& b, const Grid& side, const SideMatch& m, const Match& otherCols,
                        const std::function<bool(int)>& otherChanged)
{
    const std::vector<std::pair<int, int>> kept = keptDataRows(b, side, m.rows);
    const auto agree = [&](int bc, int sc) {
        int n = 0;
        for (const auto& [i, s] : kept) n += b.cell(i, bc) == side.cell(s, sc) ? 1 : 0;
        return n;
    };
    for (int c = 0; c < b.cols; ++c) {
        const int sc = m.cols.toSide[size_t(c)];
        if (sc < 0) continue;
        const int own = agree(c, sc);
        if (own == int(kept.size())) continue;
        // The column taken away could stand where the side column stands: between the base
        // columns of its neighbours on the side.
        int lo = -1, hi = b.cols;
        for (int k = sc - 1; k >= 0 && lo < 0; --k) lo = m.cols.toBase[size_t(k)];
        for (int k = sc + 1; k < side.cols && hi == b.cols; ++k)
            if (m.cols.toBase[size_t(k)] >= 0) hi = m.cols.toBase[size_t(k)];
        for (int gone = 0; gone < b.cols; ++gone) {
            if (m.cols.toSide[size_t(gone)] >= 0 || agree(gone, sc) < own) continue;
            if (gone > lo && gone < hi) return true;
            // Standing elsewhere, it would have been moved too: a guess only where the other side
            // treats the two differently or changed either.
            const bool oc = otherCols.toSide[size_t(c)] >= 0, og = otherCols.toSide[size_t(gone)] >= 0;
            if (oc != og || (oc && otherChanged(c)) || (og && otherChanged(gone))) return true;
        }
    }
    return false;
}

// Whether the columns a side may have moved or kept in order (as well explained either way) are
// ones the other side took away or changed: where its change lands turns on the guess.
bool orderGuessed(const SideMatch& m, const Match& otherCols, const std::function<bool(int)>& otherChanged)
{
    return std::any_of(m.orderGuessed.cbegin(), m.orderGuessed.cend(),
                       [&](int c) { return otherCols.toSide[size_t(c)] < 0 || otherChanged(c); });
}

struct TabMerge {
    SheetTab tab;
    // The merged tab with the local side back where the remote side prevailed; set only then.
    std::optional<SheetTab> back;
    QList<SheetCellConflict> cells;
    bool conflict = false;
    QList<SheetLineConflict> lines;
    // Where the local rows and columns went; set only when one moved.
    std::optional<SheetMergeResult::Places> places;
    // A change of one side that no longer fits the other's (a merged range over a row taken
    // away): the merged tab cannot be used.
    bool misfit = false;
};

// How many of the first `cols` cells two rows hold alike, and not empty.
int sameCellsAt(const SheetRow& a, const SheetRow& b, int cols)
{
    int n = 0;
    for (int c = 0; c < cols; ++c) n += !a.value(c).isEmpty() && a.value(c) == b.value(c) ? 1 : 0;
    return n;
}

// Whether a side inserted, deleted, archived or moved no row and no column of the tab: as many
// rows and columns and the same archive, and of the rows it changed (a few), none is closer to
// another changed row of the base than to its own (moved there), and none holds a value of its
// base row in another column where that value was not (its columns moved; a header row shows
// that even where the columns below are alike).
bool standsStill(const SheetTab& base, const SheetTab& side)
{
    constexpr size_t kFewRows = 64;
    if (side.data.size() != base.data.size() || side.meta.cols != base.meta.cols || !(side.archive == base.archive))
        return false;
    std::vector<int> changed;
    for (int i = 0; i < base.data.size(); ++i) {
        if (side.data[i] == base.data[i]) continue;
        changed.push_back(i);
        if (changed.size() > kFewRows) return false;
    }
    const int cols = side.meta.cols;
    const auto sameCells = [&](const SheetRow& a, const SheetRow& b) { return sameCellsAt(a, b, cols); };
    for (const int i : changed) {
        const SheetRow &now = side.data[i], &was = base.data[i];
        for (int c = 0; c < cols; ++c) {
            const SheetCellVal v = now.value(c);
            if (v.isEmpty() || v == was.value(c)) continue;
            for (int d = 0; d < cols; ++d)
                if (d != c && v == was.value(d) && !(now.value(d) == was.value(d))) return false;
        }
        const int own = sameCells(now, was);
        for (const int j : changed)
            if (j != i && sameCells(now, base.data[j]) > own) return false;
    }
    return true;
}

// Where nothing moved, a row that held several values and keeps none of them on one side, or a
// column emptied of several, may as well have been taken away there and a new one put in its
// place: where the other side changed it, which of the two the other side's change belongs to
// only a guess could say.
bool rewrittenWholeInPlace(const SheetTab& base, const SheetTab& local, const SheetTab& remote)
{
    const int cols = base.meta.cols;
    std::vector<int> changed[2];
    const SheetTab* sides[2] = {&local, &remote};
    for (int i = 0; i < base.data.size(); ++i)
        for (int k = 0; k < 2; ++k)
            if (!(sides[k]->data[i] == base.data[i])) changed[k].push_back(i);
    const auto cellChanged = [&](int k, int i, int c) { return !(sides[k]->data[i].value(c) == base.data[i].value(c)); };
    for (int k = 0; k < 2; ++k) {
        const int o = 1 - k;
        // A column the side emptied whole may as well be one it took away and put a new one in
        // its place: rows told apart only by it are copies there.
        std::vector<char> emptied(size_t(cols), 0);
        for (int c = 0; c < cols; ++c) {
            bool held = false, holds = false;
            for (int i = 0; i < base.data.size() && !holds; ++i) {
                held = held || !base.data[i].value(c).isEmpty();
                holds = !sides[k]->data[i].value(c).isEmpty();
            }
            emptied[size_t(c)] = held && !holds;
        }
        const auto copies = [&](int i, int j) {
            for (int c = 0; c < cols; ++c)
                if (!emptied[size_t(c)] && !(base.data[i].value(c) == base.data[j].value(c))) return false;
            return true;
        };
        // A row the side changed that keeps as many cells of a row rewritten whole as of its own
        // may as well be that row, moved where its own was taken away.
        const auto kept = [&](int s, int b) { return sameCellsAt(sides[k]->data[s], base.data[b], cols); };
        const auto mayBe = [&](int j, int i) {
            return j != i && !(sides[k]->data[j] == base.data[j]) && kept(j, j) > 0 && kept(j, i) >= kept(j, j);
        };
        // Rows: several values, none kept, while the other side changed one of its cells, or of a
        // copy of it (which copy the side took away is as much a guess), or of a row that may be it.
        for (const int i : changed[k]) {
            if (std::none_of(changed[o].cbegin(), changed[o].cend(),
                             [&](int j) { return j == i || copies(i, j) || mayBe(j, i); }))
                continue;
            int held = 0;
            bool keeps = false;
            for (int c = 0; c < cols && !keeps; ++c) {
                if (base.data[i].value(c).isEmpty()) continue;
                ++held;
                keeps = !cellChanged(k, i, c);
            }
            if (!keeps && held > 1) return true;
        }
        // Columns emptied of several values (a column rewritten whole is rather that column,
        // its values typed over), while the other side changed one of its cells.
        for (int c = 0; c < cols; ++c) {
            int lost = 0;
            bool holds = false;
            for (const int i : changed[k]) {
                lost += !base.data[i].value(c).isEmpty() && cellChanged(k, i, c) ? 1 : 0;
                holds = holds || !sides[k]->data[i].value(c).isEmpty();
            }
            if (holds || lost < 2) continue;
            const bool otherChanged = std::any_of(changed[o].cbegin(), changed[o].cend(), [&](int i) { return cellChanged(o, i, c); });
            if (!otherChanged) continue;
            int held = 0;
            for (const SheetRow& row : base.data) held += row.value(c).isEmpty() ? 0 : 1;
            if (held == lost) return true;
        }
    }
    return false;
}

// Every item paired with itself on both sides.
SequenceMerge inPlaceSequence(int n)
{
    SequenceMerge out;
    out.items.reserve(size_t(n));
    for (int i = 0; i < n; ++i) out.items.push_back(Triple{i, i, i});
    return out;
}

// Whether which record a row is was left to a guess that the other side's change turns on, in
// the rows as each side's match and the merged order (`merged`) have them. `changedOn(local, i)`
// says whether that side changed base row `i`.
bool rowsGuessed(const Grid& b, const std::vector<Item>& bRows, const SideMatch& lMatch, const SideMatch& rMatch,
                 const std::vector<Item>& lItems, const std::vector<Item>& rItems, int lMark, int rMark,
                 const std::vector<Triple>& merged, const std::function<bool(bool, int)>& changedOn)
{
    const Match &lRows = lMatch.rows, &rRows = rMatch.rows;
    struct Side {
        const Match& rows;
        const Match& other;
        bool local;
        const std::vector<Item>& items;
        const std::vector<Item>& through;  // the base rows as this side's rows were matched with them
        int mark;
        bool ownRows;  // a row of its own that holds something
    };
    const auto ownRows = [](const Match& side, const std::vector<Item>& items) {
        for (size_t k = 0; k < side.toBase.size(); ++k)
            if (side.toBase[k] < 0 && !items[k].blank) return true;
        return false;
    };
    const Side sides[] = {{lRows, rRows, true, lItems, lMatch.baseRows, lMark, ownRows(lRows, lItems)},
                          {rRows, lRows, false, rItems, rMatch.baseRows, rMark, ownRows(rRows, rItems)}};
    // The other side changed, moved or archived base row `i`.
    const auto touched = [&](const Side& side, int i) {
        const int s = side.other.toSide[size_t(i)];
        return s >= 0 && (side.other.moved[size_t(s)] || changedOn(!side.local, i));
    };
    // A blank row one side typed into may as well be one it inserted where it took the blank one
    // away, and a row of its own one it typed into the blank one it took away: where the other
    // side changed, moved or archived that blank row, which of the two its change belongs to only
    // a guess could say.
    for (int i = 0; i < b.dataRows; ++i) {
        if (!isBlankRow(b.stored(i))) continue;
        for (const Side& side : sides)
            if (touched(side, i) && (side.rows.toSide[size_t(i)] >= 0 ? changedOn(side.local, i) : side.ownRows)) return true;
    }
    // A row that only its place tells for the base row it replaces, which the other side changed
    // or moved: the other side's change may belong to a row that is gone.
    for (const Triple& t : merged) {
        if (t.b < 0 || t.l < 0 || t.r < 0) continue;
        if ((lRows.rewritten[size_t(t.l)] && touched(sides[0], t.b)) || (rRows.rewritten[size_t(t.r)] && touched(sides[1], t.b)))
            return true;
    }
    // Where a side has, between the same two rows, both rows of its own and base rows it took
    // away, and the other side changed, moved or archived one of those, that one may be among the
    // side's own rows, rewritten.
    for (const Side& side : sides) {
        bool guessed = false;
        forEachStretch(side.rows, [&](const std::vector<int>& bs, const std::vector<int>& ss) {
            const bool own = std::any_of(ss.cbegin(), ss.cend(), [&](int s) { return !side.items[size_t(s)].blank; });
            for (const int i : bs) guessed = guessed || (own && touched(side, i));
        });
        if (guessed) return true;
    }
    // A base row both sides took away, where each has rows of its own, may be one that both
    // rewrote whole (each of its values changed, or a blank one typed into): one record, changed
    // on both sides, or two.
    if (sides[0].ownRows && sides[1].ownRows) {
        for (int i = 0; i < b.dataRows; ++i)
            if (lRows.toSide[size_t(i)] < 0 && rRows.toSide[size_t(i)] < 0) return true;
    }
    // A row a side took away, where it has a row of its own among its data rows that holds as
    // many values and none of them, may be that row rewritten whole and moved: where the other
    // side archived it, whether it stays as the side has it or goes to the archive is a guess.
    for (const Side& side : sides) {
        if (!side.ownRows) continue;
        const int otherMark = side.local ? rMark : lMark;
        for (int i = 0; i < b.dataRows; ++i) {
            if (side.rows.toSide[size_t(i)] >= 0 || side.other.toSide[size_t(i)] <= otherMark) continue;
            const Item& was = side.through[size_t(i)];
            if (was.values.size() < 2) continue;
            for (int s = 0; s < side.mark; ++s) {
                const Item& own = side.items[size_t(s)];
                if (side.rows.toBase[size_t(s)] < 0 && own.values.size() == was.values.size() &&
                    keptValues(was, own) == 0)
                    return true;
            }
        }
    }
    // And a base row that holds a single value in the columns a side kept is rewritten whole by
    // one edit: where the side took it away and has a row of its own, while the other side
    // changed, moved or archived it, or took it away too, that row may be it.
    for (const Side& side : sides) {
        if (!side.ownRows) continue;
        for (int i = 0; i < b.dataRows; ++i)
            if (side.rows.toSide[size_t(i)] < 0 && side.through[size_t(i)].values.size() == 1 &&
                (touched(side, i) || side.other.toSide[size_t(i)] < 0))
                return true;
    }
    // A row of a side's own anywhere that holds a value only one base row held, where the side
    // took that row away and the other side changed, moved or archived it, may be that row, moved
    // and rewritten. A row of its own in its archive was one of its data rows: any value it
    // shares with such a base row may make it that row.
    std::vector<int> dataRows(size_t(b.dataRows));
    std::iota(dataRows.begin(), dataRows.end(), 0);
    const QHash<size_t, int> seen = valueCounts(bRows, dataRows);
    // And a row of its own that keeps half or more of such a base row's values (none of them
    // telling) may be that row, rewritten where the side moved others around it.
    for (const Side& side : sides) {
        QSet<size_t> rare, any;
        std::vector<int> gone;
        for (int i = 0; i < b.dataRows; ++i) {
            if (side.rows.toSide[size_t(i)] >= 0 || bRows[size_t(i)].blank || !touched(side, i)) continue;
            gone.push_back(i);
            for (const size_t v : bRows[size_t(i)].values) {
                any.insert(v);
                if (seen.value(v) == 1) rare.insert(v);
            }
        }
        if (gone.empty()) continue;
        for (int s = 0; s < int(side.items.size()); ++s) {
            if (side.rows.toBase[size_t(s)] >= 0) continue;
            const Item& own = side.items[size_t(s)];
            const QSet<size_t>& telling = s > side.mark ? any : rare;
            for (const size_t v : own.values)
                if (telling.contains(v)) return true;
            if (own.blank) continue;
            for (const int i : gone) {
                const Item& was = side.through[size_t(i)];
                if (2 * keptValues(was, own) >= int(was.values.size())) return true;
            }
        }
    }
    return false;
}

// Two edits of one tab from a common base: rows and columns matched and merged as records, then
// each cell, the name and every setting on its own.
TabMerge mergeTab(const SheetTab& bt, const SheetTab& lt, const SheetTab& rt)
{
    TabMerge out;
    if (lt == bt) {
        out.tab = rt;
        out.places = placesOf(lt, rt);
        return out;
    }
    if (rt == bt || rt == lt) {
        out.tab = lt;
        return out;
    }
    const Grid b(bt);
    Grid l(lt), r(rt);
    SequenceMerge rows, cols;
    std::optional<SideMatch> lMatch, rMatch;
    if (standsStill(bt, lt) && standsStill(bt, rt)) {
        // The common case: cell edits only. Rows and columns pair where they stand.
        rows = inPlaceSequence(b.rows);
        cols = inPlaceSequence(b.cols);
        out.conflict = rewrittenWholeInPlace(bt, lt, rt);
    } else {
        const std::vector<Item> bRows = rowItems(b), lItems = rowItems(l, &b, &bRows), rItems = rowItems(r, &b, &bRows);
        lMatch.emplace(b, bRows, l, lItems);
        rMatch.emplace(b, bRows, r, rItems);
        const Match &lRows = lMatch->rows, &lCols = lMatch->cols, &rRows = rMatch->rows, &rCols = rMatch->cols;
        const auto changedOn = [&](bool local, int i) {
            return local ? rowChanged(b, l, lCols, i, lRows.toSide[size_t(i)]) : rowChanged(b, r, rCols, i, rRows.toSide[size_t(i)]);
        };
        const auto colChangedOn = [&](bool local, int c) {
            return local ? colChanged(b, l, lRows, c, lCols.toSide[size_t(c)]) : colChanged(b, r, rRows, c, rCols.toSide[size_t(c)]);
        };
        // A base row a later step took for a side row moved elsewhere, where that row keeps none
        // of the values only that base row held (they were rewritten): that pairing is a guess too.
        std::vector<int> dataRows(size_t(b.dataRows));
        std::iota(dataRows.begin(), dataRows.end(), 0);
        const auto laterByGuess = [&](const SideMatch& side, const std::vector<Item>& sideItems) {
            return [&side, &sideItems, &dataRows, seen = std::optional<QHash<size_t, int>>()](int i) mutable {
                const int s = side.rows.toSide[size_t(i)];
                if (s < 0 || !side.rows.moved[size_t(s)]) return false;
                if (!seen) seen = valueCounts(side.baseRows, dataRows);
                return rareShared(side.baseRows[size_t(i)], sideItems[size_t(s)], *seen) == 0;
            };
        };
        const auto onLocal = [&](int i) { return changedOn(true, i); };
        const auto onRemote = [&](int i) { return changedOn(false, i); };
        // A row the other side took away, changed or moved, or a column it changed, where a side's
        // two readings (with and without a column it took away) differ on it.
        const auto pairingGuessed = [&](const SideMatch& side, const Match& other, const std::function<bool(int)>& otherChanged) {
            return std::any_of(side.pairedWithoutColumn.cbegin(), side.pairedWithoutColumn.cend(), [&](int i) {
                const int s = other.toSide[size_t(i)];
                return s < 0 || other.moved[size_t(s)] || otherChanged(i);
            });
        };
        const auto placingGuessed = [&](const SideMatch& side, bool otherLocal) {
            return std::any_of(side.placedWithoutColumn.cbegin(), side.placedWithoutColumn.cend(),
                               [&](int c) { return colChangedOn(otherLocal, c); });
        };
        // Every test runs, in this order: placing the copies moves rows of the match.
        const std::initializer_list<bool> guesses{
            pairingGuessed(*lMatch, rRows, onRemote),
            pairingGuessed(*rMatch, lRows, onLocal),
            placingGuessed(*lMatch, false),
            placingGuessed(*rMatch, true),
            placeCopies(b, lMatch->baseRows, lMatch->rows, rMatch->rows, l, r, onLocal, onRemote),
            placeCopies(b, rMatch->baseRows, rMatch->rows, lMatch->rows, r, l, onRemote, onLocal),
            placeGuessed(lMatch->rows, rMatch->rows, onRemote, false, laterByGuess(*lMatch, lItems)),
            placeGuessed(rMatch->rows, lMatch->rows, onLocal, false, laterByGuess(*rMatch, rItems)),
            placeGuessed(lCols, rCols, [&](int c) { return colChangedOn(false, c); }, true),
            placeGuessed(rCols, lCols, [&](int c) { return colChangedOn(true, c); }, true),
            columnGuessed(b, l, *lMatch, rCols, rRows, r.mark(), [&](int c) { return colChangedOn(false, c); }),
            columnGuessed(b, r, *rMatch, lCols, lRows, l.mark(), [&](int c) { return colChangedOn(true, c); }),
            columnTakenByGuess(b, l, *lMatch, rCols, [&](int c) { return colChangedOn(false, c); }),
            columnTakenByGuess(b, r, *rMatch, lCols, [&](int c) { return colChangedOn(true, c); }),
            orderGuessed(*lMatch, rCols, [&](int c) { return colChangedOn(false, c); }),
            orderGuessed(*rMatch, lCols, [&](int c) { return colChangedOn(true, c); })};
        const bool guessed = std::find(guesses.begin(), guesses.end(), true) != guesses.end();

        // Columns first: a row new on both sides is one row when it holds the same in every column
        // of the merge. A column new on both sides is one column when both are empty.
        cols = mergeSequence(
            b.cols, lCols, rCols, colChangedOn,
            [&](bool local, int s) {
                const Grid& g = local ? l : r;
                for (int i = 0; i < g.dataRows; ++i)
                    if (g.cell(i, s).kind() != SheetCellVal::Kind::empty) return QStringLiteral("\x03%1/%2").arg(int(local)).arg(s);
                return QStringLiteral("\x03");
            },
            [](int) { return false; });
        rows = mergeSequence(
            b.rows, lRows, rRows, changedOn,
            [&](bool local, int s) {
                QString key;
                // An archived row keeps its cells as stored, in columns the merge may not have:
                // alike only where all of them are.
                if (const Grid& g = local ? l : r; s > g.mark()) {
                    key = QStringLiteral("\x04");
                    for (const SheetCellVal& c : g.stored(s)) appendCellKey(key, c);
                    return key;
                }
                for (const Triple& c : cols.items) {
                    const int sc = local ? c.l : c.r;
                    appendCellKey(key, sc >= 0 ? (local ? l : r).cell(s, sc) : SheetCellVal::empty());
                }
                return key;
            },
            // Archived on one side and moved among the data rows on the other: archived.
            [&](int i) { return rRows.toSide[size_t(i)] > r.mark() && lRows.toSide[size_t(i)] < l.mark(); });
        out.conflict = cols.conflict || rows.conflict || guessed || lRows.blankGuessed || rRows.blankGuessed ||
                       rowsGuessed(b, bRows, *lMatch, *rMatch, lItems, rItems, l.mark(), r.mark(), rows.items, changedOn);
    }

    SheetTab& m = out.tab;
    SheetTab k;
    m.id = k.id = rt.id;
    bool clash = mergePlace(bt.name, lt.name, rt.name, m.name, k.name);

    // The cells, each from the versions that have both its row and its column; the rows before
    // the mark are the data rows, those after it the archive.
    const int nCols = int(cols.items.size());
    const int markAt = int(std::find_if(rows.items.cbegin(), rows.items.cend(),
                                        [&](const Triple& t) { return t.b == b.mark(); })
                           - rows.items.cbegin());
    // Which version each data cell came from (0 base, 1 local, 2 remote), for the spans of
    // merged ranges; in the merge, and in what an undo of it gives back.
    const Grid* const versions[] = {&b, &l, &r};
    std::vector<quint8> mFrom(size_t(markAt) * size_t(nCols), 0), kFrom = mFrom;
    const auto fromAt = [&](int i, int c) { return size_t(i) * size_t(nCols) + size_t(c); };
    // With the columns where they were on every side, a row only one side changed is that side's
    // row as it stands.
    bool colsStand = b.cols == nCols && l.cols == nCols && r.cols == nCols;
    for (int c = 0; colsStand && c < nCols; ++c) {
        const Triple& ci = cols.items[size_t(c)];
        colsStand = ci.b == c && ci.l == c && ci.r == c;
    }
    QList<SheetRow> mRows, kRows;
    for (int i = 0; i < int(rows.items.size()); ++i) {
        if (i == markAt) continue;
        const Triple& ri = rows.items[size_t(i)];
        if (i > markAt && (ri.b < 0 || ri.b > b.mark())) {
            // A row that was archived before (or is new in the archive) keeps its own columns:
            // merged as a whole, or cell by cell where both sides changed it.
            SheetRow mr, kr;
            clash |= mergeStoredRow(ri.b >= 0 ? b.stored(ri.b) : SheetRow(), ri.l >= 0 ? &l.stored(ri.l) : nullptr,
                                    ri.r >= 0 ? &r.stored(ri.r) : nullptr, mr, kr);
            mRows << mr;
            kRows << kr;
            continue;
        }
        if (i > markAt) {
            // Archived in this change: the row keeps the columns it has on the side that archived
            // it, and takes the other side's edits of those columns.
            SheetRow mr, kr;
            bool guessed = false;
            clash |= mergeArchivedRow(b, ri, l, r, mr, kr, guessed);
            out.conflict |= guessed;
            mRows << mr;
            kRows << kr;
            continue;
        }
        if (colsStand && ri.b >= 0 && ri.l >= 0 && ri.r >= 0) {
            const SheetRow &was = b.stored(ri.b), &mine = l.stored(ri.l), &theirs = r.stored(ri.r);
            const bool whole = was.size() == nCols && mine.size() == nCols && theirs.size() == nCols;
            if (whole && (mine == was || theirs == was || theirs == mine)) {
                const bool remoteRow = mine == was;
                mRows << (remoteRow ? theirs : mine);
                kRows << (remoteRow ? theirs : mine);
                std::fill_n(mFrom.begin() + qsizetype(fromAt(i, 0)), nCols, quint8(remoteRow ? 2 : 1));
                std::fill_n(kFrom.begin() + qsizetype(fromAt(i, 0)), nCols, quint8(remoteRow ? 2 : 1));
                continue;
            }
        }
        SheetRow mr(nCols), kr(nCols);
        for (int c = 0; c < nCols; ++c) {
            const Triple& ci = cols.items[size_t(c)];
            const bool inB = ri.b >= 0 && ci.b >= 0, inL = ri.l >= 0 && ci.l >= 0, inR = ri.r >= 0 && ci.r >= 0;
            const SheetCellVal& was = inB ? b.cell(ri.b, ci.b) : SheetCellVal::empty();
            const SheetCellVal& mine = inL ? l.cell(ri.l, ci.l) : was;
            const SheetCellVal& theirs = inR ? r.cell(ri.r, ci.r) : was;
            if (!inL && !inR) {
                // Its row gone on one side and its column on the other: taken away by both.
                continue;
            }
            if (mergePlace(was, inL ? mine : theirs, inR ? theirs : mine, mr[c], kr[c])) {
                clash = clash || i > markAt;
                if (i < markAt) out.cells << SheetCellConflict{m.id, CellRef{i, c}, mine, theirs};
            }
            if (i < markAt) {
                mFrom[fromAt(i, c)] = inR && mr[c] == theirs ? 2 : inL && mr[c] == mine ? 1 : 0;
                kFrom[fromAt(i, c)] = inL && kr[c] == mine ? 1 : inR && kr[c] == theirs ? 2 : 0;
            }
        }
        mRows << mr;
        kRows << kr;
    }
    m.data = mRows.mid(0, markAt);
    k.data = kRows.mid(0, markAt);
    const QList<SheetRow> mArchive = mRows.mid(markAt), kArchive = kRows.mid(markAt);

    // Merged ranges reach over the rows and columns they reached over where they come from,
    // wherever those are now: grown by what the other side inserted inside, shrunk by what it
    // took away.
    std::vector<int> placesOfRows[3], placesOfCols[3];
    for (int v = 0; v < 3; ++v) {
        placesOfRows[v] = std::vector<int>(size_t(versions[v]->rows), -1);
        placesOfCols[v] = std::vector<int>(size_t(versions[v]->cols), -1);
        for (int i = 0; i < markAt; ++i) {
            const Triple& t = rows.items[size_t(i)];
            if (const int at = v == 0 ? t.b : v == 1 ? t.l : t.r; at >= 0) placesOfRows[v][size_t(at)] = i;
        }
        for (int c = 0; c < nCols; ++c) {
            const Triple& t = cols.items[size_t(c)];
            if (const int at = v == 0 ? t.b : v == 1 ? t.l : t.r; at >= 0) placesOfCols[v][size_t(at)] = c;
        }
    }
    const auto reach = [](const std::vector<int>& places, int first, int span, int at) {
        int last = at;
        for (int x = first; x < first + span && x < int(places.size()); ++x) last = std::max(last, places[size_t(x)]);
        return last - at + 1;
    };
    for (const auto& [data, from] : {std::pair{&m.data, &mFrom}, std::pair{&k.data, &kFrom}}) {
        for (int i = 0; i < markAt; ++i) {
            for (int c = 0; c < nCols; ++c) {
                // Read before written: a row taken whole from a side stays shared until a span
                // in it changes.
                const SheetCellVal& cell = std::as_const(*data)[i][c];
                if (cell.kind() != SheetCellVal::Kind::merge) continue;
                const int v = (*from)[fromAt(i, c)];
                const Triple& ri = rows.items[size_t(i)];
                const Triple& ci = cols.items[size_t(c)];
                const int sr = v == 0 ? ri.b : v == 1 ? ri.l : ri.r;
                const int sc = v == 0 ? ci.b : v == 1 ? ci.l : ci.r;
                // A range that does not fit where it comes from is left as it is (the limits of
                // the merged tab are checked at the end).
                if (sr < 0 || sc < 0 || sr + cell.rs() > versions[v]->dataRows || sc + cell.cs() > versions[v]->cols)
                    continue;
                const int cs = reach(placesOfCols[v], sc, cell.cs(), c), rs = reach(placesOfRows[v], sr, cell.rs(), i);
                // A range a side made or grew over rows or columns the other side took away no
                // longer fits: it is not cut down to what is left without a word.
                const bool madeHere = v != 0 && !(ri.b >= 0 && ci.b >= 0 && cell == b.cell(ri.b, ci.b));
                if (madeHere && (cs < cell.cs() || rs < cell.rs())) out.misfit = true;
                if (cs != cell.cs() || rs != cell.rs()) {
                    SheetCellVal spanned = withSpans(cell, cs, rs);
                    (*data)[i][c] = std::move(spanned);
                }
            }
        }
    }

    // Column settings follow their columns.
    SheetMeta &mm = m.meta, &km = k.meta;
    const SheetMeta &bm = bt.meta, &lm = lt.meta, &rm = rt.meta;
    mm.cols = km.cols = nCols;
    QMap<QString, SheetColCfg> mCfg, kCfg;
    for (int c = 0; c < nCols; ++c) {
        const Triple& ci = cols.items[size_t(c)];
        const auto one = [&](auto read, auto& mv, auto& kv) {
            using V = std::decay_t<decltype(mv)>;
            const V was = ci.b >= 0 ? read(b, ci.b) : V();
            const V mine = ci.l >= 0 ? read(l, ci.l) : was;
            const V theirs = ci.r >= 0 ? read(r, ci.r) : was;
            return mergePlace(was, ci.l >= 0 ? mine : theirs, ci.r >= 0 ? theirs : mine, mv, kv);
        };
        std::optional<double> mw, kw;
        clash |= one([](const Grid& g, int x) { return g.width(x); }, mw, kw);
        mm.colW << mw.value_or(100.0);
        km.colW << kw.value_or(100.0);
        std::optional<SheetColCfg> mc, kc;
        clash |= one([](const Grid& g, int x) { return g.colCfg(x); }, mc, kc);
        if (mc) mCfg.insert(FormulaEngine::colLetters(c), *mc);
        if (kc) kCfg.insert(FormulaEngine::colLetters(c), *kc);
    }
    // A tab without settings for its columns keeps that (absent or empty) as the sides left it.
    const bool cfgPresent = lm.colCfg.has_value() == bm.colCfg.has_value() ? rm.colCfg.has_value() : lm.colCfg.has_value();
    if (!mCfg.isEmpty() || cfgPresent) mm.colCfg = mCfg;
    if (!kCfg.isEmpty() || cfgPresent) km.colCfg = kCfg;
    clash |= mergePlace(ruleInMerge(bm.autoDate, b, placesOfCols[0]), ruleInMerge(lm.autoDate, l, placesOfCols[1]),
                        ruleInMerge(rm.autoDate, r, placesOfCols[2]), mm.autoDate, km.autoDate);
    clash |= mergePlace(ruleInMerge(bm.autoArchive, b, placesOfCols[0]), ruleInMerge(lm.autoArchive, l, placesOfCols[1]),
                        ruleInMerge(rm.autoArchive, r, placesOfCols[2]), mm.autoArchive, km.autoArchive);
    clash |= mergePlace(bm.frozenRows, lm.frozenRows, rm.frozenRows, mm.frozenRows, km.frozenRows);
    clash |= mergePlace(bm.frozenCols, lm.frozenCols, rm.frozenCols, mm.frozenCols, km.frozenCols);
    clash |= mergePlace(bm.rowHeight, lm.rowHeight, rm.rowHeight, mm.rowHeight, km.rowHeight);
    clash |= mergePlace(bm.fontSize, lm.fontSize, rm.fontSize, mm.fontSize, km.fontSize);
    // The settings for new columns keep the local value when both sides changed them; the local
    // side is then not displaced, but the two sides still clashed.
    if (lm.defaultColCfg == bm.defaultColCfg) {
        mm.defaultColCfg = km.defaultColCfg = rm.defaultColCfg;
    } else {
        mm.defaultColCfg = km.defaultColCfg = lm.defaultColCfg;
        if (!(rm.defaultColCfg == bm.defaultColCfg) && !(rm.defaultColCfg == lm.defaultColCfg)) out.conflict = true;
    }

    // The archive: its rows as merged, present when it holds rows or as the sides left it.
    const bool archivePresent = lt.archive.has_value() == bt.archive.has_value() ? rt.archive.has_value()
                                                                                : lt.archive.has_value();
    if (!mArchive.isEmpty() || archivePresent) {
        m.archive = mArchive;
        k.archive = kArchive;
    }

    // The rows and columns kept against one side's removal, where they are in the merge.
    for (int i = 0; i < markAt; ++i)
        if (const auto it = rows.keptAgainst.constFind(rows.items[size_t(i)].b); it != rows.keptAgainst.cend())
            out.lines << SheetLineConflict{m.id, false, i, *it};
    for (int c = 0; c < nCols; ++c)
        if (const auto it = cols.keptAgainst.constFind(cols.items[size_t(c)].b); it != cols.keptAgainst.cend())
            out.lines << SheetLineConflict{m.id, true, c, *it};

    out.conflict |= clash || !out.cells.isEmpty();
    if (clash || !out.cells.isEmpty()) out.back = std::move(k);

    SheetMergeResult::Places places{m.id, QList<int>(l.dataRows, -1), QList<int>(l.cols, -1)};
    for (int i = 0; i < markAt; ++i)
        if (const int s = rows.items[size_t(i)].l; s >= 0 && s < l.dataRows) places.rows[s] = i;
    for (int c = 0; c < nCols; ++c)
        if (const int s = cols.items[size_t(c)].l; s >= 0) places.cols[s] = c;
    const auto inPlace = [](const QList<int>& at) {
        for (int k = 0; k < at.size(); ++k)
            if (at[k] != k) return false;
        return true;
    };
    if (!inPlace(places.rows) || !inPlace(places.cols)) out.places = std::move(places);
    return out;
}

// Tabs by their id; a repeated id counts its repeats, so that every tab has a key of its own.
struct KeyedTabs {
    QStringList keys;
    QHash<QString, const SheetTab*> tabs;
    QString activeKey;
};

KeyedTabs keyedTabs(const SheetData& sheet)
{
    KeyedTabs out;
    QHash<QString, int> seen;
    for (const SheetTab& t : sheet.tabs) {
        const int n = seen[t.id]++;
        const QString key = n == 0 ? t.id : t.id + QChar(0) + QString::number(n);
        out.keys << key;
        out.tabs.insert(key, &t);
    }
    if (!sheet.tabs.isEmpty()) out.activeKey = out.keys[sheet.activeIdx()];
    return out;
}

}  // namespace

SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote)
{
    const auto oneSide = [](const SheetData& sheet) {
        SheetMergeResult out;
        out.sheet = sheet;
        return out;
    };
    if (local == base) {
        SheetMergeResult out = oneSide(remote);
        out.localPlaces = sheetPlaces(local, remote);
        return out;
    }
    if (remote == base || remote == local) return oneSide(local);

    const KeyedTabs b = keyedTabs(base), l = keyedTabs(local), r = keyedTabs(remote);
    SheetMergeResult out;
    // The tabs that stay, each merged from its three versions. A tab one side deleted goes,
    // unless the other side changed it: then it stays as that side has it.
    QHash<QString, TabMerge> kept;
    for (const KeyedTabs* side : {&l, &r}) {
        const KeyedTabs& other = side == &l ? r : l;
        for (const QString& key : side->keys) {
            if (kept.contains(key)) continue;
            const SheetTab& mine = *side->tabs.value(key);
            const SheetTab* was = b.tabs.value(key);
            const SheetTab* theirs = other.tabs.value(key);
            if (!theirs && was && mine == *was) continue;
            if (!theirs) {
                kept.insert(key, TabMerge{mine, std::nullopt, {}, was != nullptr, {}, std::nullopt});
                if (was) out.tabs << SheetTabConflict{mine.id, side == &r};
                continue;
            }
            // A tab both sides added under one id meets as if it had been empty before.
            SheetTab empty;
            empty.id = mine.id;
            kept.insert(key, side == &l ? mergeTab(was ? *was : empty, mine, *theirs)
                                        : mergeTab(was ? *was : empty, *theirs, mine));
        }
    }
    // In the remote order, each tab only the local side has placed after the tab it follows there.
    QStringList order;
    for (const QString& key : r.keys)
        if (kept.contains(key)) order << key;
    qsizetype at = 0;
    for (const QString& key : l.keys) {
        if (!kept.contains(key)) continue;
        const qsizetype i = order.indexOf(key);
        if (i >= 0) {
            at = i + 1;
        } else {
            order.insert(at, key);
            ++at;
        }
    }
    for (const QString& key : std::as_const(order)) {
        const TabMerge& m = *kept.constFind(key);
        out.sheet.tabs << m.tab;
        if (m.back) out.localBack << *m.back;
        if (m.places) out.localPlaces << *m.places;
        out.cells << m.cells;
        out.lines << m.lines;
        out.conflict |= m.conflict;
    }
    // The active tab is where the user looks: it follows its tab, and the local choice stands
    // unless only the remote side changed it.
    const QString active = l.activeKey == b.activeKey ? r.activeKey : l.activeKey;
    if (order == r.keys && active == r.activeKey) out.sheet.activeTabIdx = remote.activeTabIdx;
    else if (order == l.keys && active == l.activeKey) out.sheet.activeTabIdx = local.activeTabIdx;
    else out.sheet.activeTabIdx = int(std::max<qsizetype>(order.indexOf(active), 0));

    // Cells both sides changed can put together what no single edit could (two merged ranges
    // that now overlap), and a merged range one side made may no longer fit the other's rows;
    // such a sheet must never reach a note body. The remote version is given instead, with the
    // user's version of each of its tabs as what an undo gives back.
    bool misfit = false;
    for (const TabMerge& m : std::as_const(kept)) misfit = misfit || m.misfit;
    for (const SheetTab& tab : std::as_const(out.sheet.tabs)) {
        if (!misfit && SheetTab::isWithinLimits(tab)) continue;
        SheetMergeResult fallback;
        fallback.sheet = remote;
        fallback.conflict = true;
        fallback.keptRemote = true;
        for (const QString& key : r.keys) {
            const SheetTab* mine = l.tabs.value(key);
            if (mine && !(*mine == *r.tabs.value(key))) fallback.localBack << *mine;
        }
        return fallback;
    }
    return out;
}

QList<SheetMergeResult::Places> sheetPlaces(const SheetData& from, const SheetData& to)
{
    QList<SheetMergeResult::Places> out;
    for (const SheetTab& tab : from.tabs) {
        const int i = to.tabIndexOf(tab.id);
        if (i < 0) continue;
        if (std::optional<SheetMergeResult::Places> p = placesOf(tab, to.tabs[i])) out << std::move(*p);
    }
    return out;
}

std::optional<CellRef> SheetMergeResult::placeInMerge(const QString& tabId, const CellRef& local) const
{
    return sheetPlaceIn(localPlaces, tabId, local);
}

std::optional<CellRef> sheetPlaceIn(const QList<SheetMergeResult::Places>& places, const QString& tabId,
                                    const CellRef& local)
{
    for (const SheetMergeResult::Places& p : places) {
        if (p.tabId != tabId) continue;
        const int row = local.row >= 0 && local.row < p.rows.size() ? p.rows[local.row] : -1;
        const int col = local.col >= 0 && local.col < p.cols.size() ? p.cols[local.col] : -1;
        if (row < 0 || col < 0) return std::nullopt;
        return CellRef{row, col};
    }
    return local;
}
