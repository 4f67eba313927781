#include "Notes/Markdown/MdStyledText.h"

#include <algorithm>

void MdStyledText::append(QStringView s, const MdAttrs& attrs)
{
    if (s.isEmpty()) return;
    if (m_runs.empty() || !(m_runs.back().attrs == attrs)) m_runs.push_back(Run{length(), attrs});
    m_text.append(s);
}

size_t MdStyledText::runIndexAt(int pos) const
{
    // Last run whose start is at or before pos.
    auto it = std::upper_bound(m_runs.begin(), m_runs.end(), pos,
                               [](int p, const Run& r) { return p < r.start; });
    return it == m_runs.begin() ? 0 : size_t(it - m_runs.begin() - 1);
}

void MdStyledText::splitAt(int pos)
{
    if (pos <= 0 || pos >= length() || m_runs.empty()) return;
    const size_t i = runIndexAt(pos);
    if (m_runs[i].start == pos) return;
    m_runs.insert(m_runs.begin() + std::ptrdiff_t(i) + 1, Run{pos, m_runs[i].attrs});
}

void MdStyledText::modify(int from, int len, const std::function<void(MdAttrs&)>& change)
{
    from = std::max(0, from);
    const int to = std::min(length(), from + std::max(0, len));
    if (from >= to) return;
    splitAt(from);
    splitAt(to);
    for (size_t i = runIndexAt(from); i < m_runs.size() && m_runs[i].start < to; ++i) change(m_runs[i].attrs);
}

const MdAttrs& MdStyledText::attrsAt(int pos, MdRange* run) const
{
    static const MdAttrs kNone;
    if (m_runs.empty() || pos < 0 || pos >= length()) {
        if (run) *run = {};
        return kNone;
    }
    const size_t i = runIndexAt(pos);
    if (run) *run = {m_runs[i].start, runEnd(i) - m_runs[i].start};
    return m_runs[i].attrs;
}

void MdStyledText::enumerate(const std::function<int(const MdAttrs&)>& key, int absent,
                             const std::function<void(MdRange, int)>& visit) const
{
    size_t i = 0;
    while (i < m_runs.size()) {
        const int value = key(m_runs[i].attrs);
        size_t j = i + 1;
        while (j < m_runs.size() && key(m_runs[j].attrs) == value) ++j;
        if (value != absent) visit({m_runs[i].start, runEnd(j - 1) - m_runs[i].start}, value);
        i = j;
    }
}

MdRange MdStyledText::longestRange(int pos, const std::function<int(const MdAttrs&)>& key) const
{
    if (m_runs.empty() || pos < 0 || pos >= length()) return {};
    const size_t i = runIndexAt(pos);
    const int value = key(m_runs[i].attrs);
    size_t first = i;
    while (first > 0 && key(m_runs[first - 1].attrs) == value) --first;
    size_t last = i;
    while (last + 1 < m_runs.size() && key(m_runs[last + 1].attrs) == value) ++last;
    return {m_runs[first].start, runEnd(last) - m_runs[first].start};
}

void MdStyledText::replace(MdRange range, const MdStyledText& with)
{
    range.location = std::clamp(range.location, 0, length());
    const int end = std::clamp(range.end(), range.location, length());
    splitAt(range.location);
    splitAt(end);
    // Runs wholly inside the range go; the replacement's runs come in their place, shifted.
    auto first = std::lower_bound(m_runs.begin(), m_runs.end(), range.location,
                                  [](const Run& r, int p) { return r.start < p; });
    auto last = std::lower_bound(first, m_runs.end(), end, [](const Run& r, int p) { return r.start < p; });
    const int delta = with.length() - (end - range.location);
    for (auto it = last; it != m_runs.end(); ++it) it->start += delta;
    std::vector<Run> inserted;
    inserted.reserve(with.m_runs.size());
    for (const Run& r : with.m_runs) inserted.push_back(Run{r.start + range.location, r.attrs});
    const auto at = m_runs.erase(first, last);
    m_runs.insert(at, inserted.begin(), inserted.end());
    m_text.replace(range.location, end - range.location, with.m_text);
}

std::vector<std::pair<QString, MdAttrs>> MdStyledText::segments() const
{
    std::vector<std::pair<QString, MdAttrs>> out;
    for (size_t i = 0; i < m_runs.size(); ++i) {
        const QString piece = m_text.mid(m_runs[i].start, runEnd(i) - m_runs[i].start);
        if (!out.empty() && out.back().second == m_runs[i].attrs) {
            out.back().first += piece;
        } else {
            out.emplace_back(piece, m_runs[i].attrs);
        }
    }
    return out;
}
