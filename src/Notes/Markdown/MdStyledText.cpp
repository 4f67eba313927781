/*
 * Keeps rendered text as one string plus a sorted list of runs, each holding only its start and
 * the id of an attribute set in a pool. New or changed attributes go through `intern`, so altering
 * a run means copying its pool entry, changing the copy and storing the id that comes back. Range
 * edits first split the runs at the range's edges, after which each run inside can be changed as a
 * whole. Lookups by position use binary search over the run starts, so those must stay in
 * ascending order. Texts made by `emptySibling` share the pool and can exchange ids.
 */
#include "Notes/Markdown/MdStyledText.h"

#include <algorithm>

namespace {

size_t hashColor(const QColor& c)
{
    return c.isValid() ? size_t(c.rgba64()) : 0x9e3779b9u;
}

size_t hashAttrs(const MdAttrs& a)
{
    // The small fields are packed side by side into 32 bits. `checkboxChecked + 1` turns -1, 0, 1
    // into 0, 1, 2, so that an absent checkbox does not set every high bit. Body font with base
    // paragraph and nothing else packs to 1 | 1 << 8 = 257.
    size_t h = size_t(a.font) | size_t(a.para) << 8 | size_t(a.attachment) << 16 | size_t(a.underline) << 24 |
               size_t(a.strike) << 25 | size_t(a.codeBlock) << 26 | size_t(a.inlineCode) << 27 |
               size_t(a.checkboxChecked + 1) << 28;
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    for (int v : {a.srcLine, a.checkboxLine, a.secret, a.secretIdx, a.eye, a.table, a.row, a.col}) mix(size_t(v));
    for (const QColor* c : {&a.fg, &a.bg, &a.strikeColor, &a.codeBlockBg, &a.codeBlockBorder, &a.inlineCodeBorder}) {
        mix(hashColor(*c));
    }
    if (!a.link.isEmpty()) mix(qHash(a.link));
    return h;
}

}  // namespace

MdStyledText::MdStyledText() : m_pool(std::make_shared<Pool>())
{
    intern(MdAttrs{});
}

// The hash only narrows the search: different attributes may share one, so each candidate is
// compared in full before its id is reused. Ids are positions in the deque, where adding at the
// end leaves references to older entries valid, including those handed out by `attrsAt` and
// `runAttrs`.
quint32 MdStyledText::intern(const MdAttrs& attrs)
{
    const size_t h = hashAttrs(attrs);
    const auto [first, last] = m_pool->index.equal_range(h);
    for (auto it = first; it != last; ++it) {
        if (m_pool->attrs[it->second] == attrs) return it->second;
    }
    const auto id = quint32(m_pool->attrs.size());
    m_pool->attrs.push_back(attrs);
    m_pool->index.emplace(h, id);
    return id;
}

void MdStyledText::append(QStringView s, const MdAttrs& attrs)
{
    // An empty piece must not add a run: it would have no characters and share its start with the
    // next one.
    if (s.isEmpty()) return;
    // The common case appends with the attributes of the last run.
    if (m_runs.empty() || !(m_pool->attrs[m_runs.back().id] == attrs)) m_runs.push_back(Run{length(), intern(attrs)});
    m_text.append(s);
}

// The id is taken as it is, so it must come from this text or from one that shares its pool.
void MdStyledText::appendRun(QStringView s, quint32 id)
{
    if (s.isEmpty()) return;
    if (m_runs.empty() || m_runs.back().id != id) m_runs.push_back(Run{length(), id});
    m_text.append(s);
}

// With `sameForSameAttrs`, `done` maps each old id to its new one and `change` runs only for the
// first run with that id. The change must then not depend on the start it is given, because later
// runs take over the result unseen.
void MdStyledText::changeEveryRun(const std::function<void(int, MdAttrs&)>& change, bool sameForSameAttrs)
{
    std::unordered_map<quint32, quint32> done;
    for (Run& run : m_runs) {
        if (sameForSameAttrs) {
            if (const auto it = done.find(run.id); it != done.end()) {
                run.id = it->second;
                continue;
            }
        }
        MdAttrs changed = m_pool->attrs[run.id];
        change(run.start, changed);
        const quint32 id = intern(changed);
        // Recorded before `run.id` is overwritten, since the old id is the key.
        if (sameForSameAttrs) done.emplace(run.id, id);
        run.id = id;
    }
}

MdStyledText MdStyledText::emptySibling() const
{
    MdStyledText out(m_pool);
    out.secretValues = secretValues;
    out.tables = tables;
    return out;
}

void MdStyledText::reserve(qsizetype characters, size_t runs)
{
    m_text.reserve(characters);
    m_runs.reserve(runs);
}

// With runs starting at 0, 5 and 9, position 7 finds the run at 9 as the first one beyond it and
// steps back to index 1. An empty run list also gives 0, so callers check for that before using
// the index.
size_t MdStyledText::runIndexAt(int pos) const
{
    // Last run whose start is at or before pos.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), pos,
                               [](int p, const Run& r) { return p < r.start; });
    return it == m_runs.begin() ? 0 : size_t(it - m_runs.begin() - 1);
}

// Both halves keep the same id, so a split alone changes no attributes. At the ends of the text,
// or where a run already starts, nothing is inserted and no empty run can arise.
void MdStyledText::splitAt(int pos)
{
    if (pos <= 0 || pos >= length() || m_runs.empty()) return;
    const size_t i = runIndexAt(pos);
    if (m_runs[i].start == pos) return;
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(i) + 1, Run{pos, m_runs[i].id});
}

void MdStyledText::modify(int from, int len, const std::function<void(MdAttrs&)>& change)
{
    from = std::max(0, from);
    const int to = std::min(length(), from + std::max(0, len));
    if (from >= to) return;
    splitAt(from);
    splitAt(to);
    // The index is looked up after both splits, as each may insert a run and shift those behind
    // it.
    for (size_t i = runIndexAt(from); i < m_runs.size() && m_runs[i].start < to; ++i) {
        MdAttrs changed = m_pool->attrs[m_runs[i].id];
        change(changed);
        m_runs[i].id = intern(changed);
    }
}

void MdStyledText::modifyEach(const std::vector<MdRange>& ranges, const std::function<void(size_t, MdAttrs&)>& change)
{
    // Split the runs at every range edge in one pass, then change the runs inside each range.
    std::vector<int> edges;
    edges.reserve(ranges.size() * 2);
    for (const MdRange& r : ranges) {
        const int from = std::max(0, r.location);
        const int to = std::min(length(), from + std::max(0, r.length));
        if (from >= to) continue;
        edges.push_back(from);
        edges.push_back(to);
    }
    if (edges.empty()) return;
    std::sort(edges.begin(), edges.end());
    // Ranges that touch or repeat give the same edge twice, which would make an empty run. For
    // runs at 0 and 10 in 20 characters, ranges 3 to 7 and 7 to 12 leave edges 3, 7, 12 and runs
    // at 0, 3, 7, 10, 12.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<Run> split;
    split.reserve(m_runs.size() + edges.size());
    auto edge = edges.begin();
    for (size_t i = 0; i < m_runs.size(); ++i) {
        split.push_back(m_runs[i]);
        // `runEnd` reads `m_runs`, which therefore stays untouched until the split list is
        // complete.
        const int end = runEnd(i);
        while (edge != edges.end() && *edge <= m_runs[i].start) ++edge;
        for (; edge != edges.end() && *edge < end; ++edge) split.push_back(Run{*edge, m_runs[i].id});
    }
    m_runs = std::move(split);

    for (size_t k = 0; k < ranges.size(); ++k) {
        const int from = std::max(0, ranges[k].location);
        const int to = std::min(length(), from + std::max(0, ranges[k].length));
        if (from >= to) continue;
        // Every range now starts and ends on a run edge. Only ids change in this loop, so no later
        // range needs another split.
        for (size_t i = runIndexAt(from); i < m_runs.size() && m_runs[i].start < to; ++i) {
            MdAttrs changed = m_pool->attrs[m_runs[i].id];
            change(k, changed);
            m_runs[i].id = intern(changed);
        }
    }
}

// A position outside the text, its length included, gives default attributes and an empty run. The
// default object is static so that the returned reference stays valid.
const MdAttrs& MdStyledText::attrsAt(int pos, MdRange* run) const
{
    static const MdAttrs kNone;
    if (m_runs.empty() || pos < 0 || pos >= length()) {
        if (run) *run = {};
        return kNone;
    }
    const size_t i = runIndexAt(pos);
    if (run) *run = {m_runs[i].start, runEnd(i) - m_runs[i].start};
    return m_pool->attrs[m_runs[i].id];
}

// Neighbouring runs are joined when `key` agrees, even if their other attributes differ, so a
// secret split by another mark is still reported once. `visit` must not change this text, because
// the walk keeps indices into its runs.
void MdStyledText::enumerate(const std::function<int(const MdAttrs&)>& key, int absent,
                             const std::function<void(MdRange, int)>& visit) const
{
    size_t i = 0;
    while (i < m_runs.size()) {
        const int value = key(m_pool->attrs[m_runs[i].id]);
        size_t j = i + 1;
        while (j < m_runs.size() && key(m_pool->attrs[m_runs[j].id]) == value) ++j;
        if (value != absent) visit({m_runs[i].start, runEnd(j - 1) - m_runs[i].start}, value);
        i = j;
    }
}

MdRange MdStyledText::longestRange(int pos, const std::function<int(const MdAttrs&)>& key) const
{
    if (m_runs.empty() || pos < 0 || pos >= length()) return {};
    const size_t i = runIndexAt(pos);
    const int value = key(m_pool->attrs[m_runs[i].id]);
    size_t first = i;
    while (first > 0 && key(m_pool->attrs[m_runs[first - 1].id]) == value) --first;
    size_t last = i;
    while (last + 1 < m_runs.size() && key(m_pool->attrs[m_runs[last + 1].id]) == value) ++last;
    return {m_runs[first].start, runEnd(last) - m_runs[first].start};
}

void MdStyledText::replace(MdRange range, const MdStyledText& with)
{
    range.location = std::clamp(range.location, 0, length());
    const int end = std::clamp(range.end(), range.location, length());
    // After these two splits every run lies wholly inside or wholly outside the range, and whole
    // runs can be erased.
    splitAt(range.location);
    splitAt(end);
    // Runs wholly inside the range go; the replacement's runs come in their place, shifted.
    auto first = std::lower_bound(m_runs.begin(), m_runs.end(), range.location,
                                  [](const Run& r, int p) { return r.start < p; });
    auto last = std::lower_bound(first, m_runs.end(), end, [](const Run& r, int p) { return r.start < p; });
    // Replacing 3 characters by 5 gives 2, so a run that started at 10 behind the range now starts
    // at 12. Only the old tail is shifted; the new runs are placed by `range.location` instead.
    const int delta = with.length() - (end - range.location);
    for (auto it = last; it != m_runs.end(); ++it) it->start += delta;
    std::vector<Run> inserted;
    inserted.reserve(with.m_runs.size());
    for (const Run& r : with.m_runs) {
        // An id means something only within its own pool, so runs from a text with another pool
        // are interned here first.
        inserted.push_back(Run{r.start + range.location, with.m_pool == m_pool ? r.id : intern(with.m_pool->attrs[r.id])});
    }
    const auto at = m_runs.erase(first, last);
    m_runs.insert(at, inserted.begin(), inserted.end());
    m_text.replace(range.location, end - range.location, with.m_text);
}

std::vector<std::pair<QString, MdAttrs>> MdStyledText::segments() const
{
    std::vector<std::pair<QString, MdAttrs>> out;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const QString piece = m_text.mid(m_runs[i].start, runEnd(i) - m_runs[i].start);
        const MdAttrs& a = m_pool->attrs[m_runs[i].id];
        // Splits can leave neighbours with equal attributes; they are joined here, so the segments
        // don't show where earlier edits cut.
        if (!out.empty() && out.back().second == a) {
            out.back().first += piece;
        } else {
            out.emplace_back(piece, a);
        }
    }
    return out;
}
