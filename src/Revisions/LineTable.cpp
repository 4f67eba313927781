#include "Revisions/LineTable.h"

#include <algorithm>
#include <bit>

namespace RevisionsDetail {

QStringList splitLines(const QString& text)
{
    return text.split(u'\n', Qt::KeepEmptyParts);
}

QString canonicalKey(const QString& text)
{
    // Plain ASCII is its own decomposition; skipping the normaliser keeps large notes cheap.
    for (QChar c : text) {
        if (c.unicode() >= 0x80) return text.normalized(QString::NormalizationForm_D);
    }
    return text;
}

int Interner::id(const QString& key)
{
    auto it = m_ids.constFind(key);
    if (it != m_ids.constEnd()) return it.value();
    const int next = int(m_ids.size());
    m_ids.insert(key, next);
    return next;
}

bool tableFits(qint64 m, qint64 n, qint64 limit)
{
    return m < limit && n < limit && m < limit / (n + 1);
}

std::vector<Step> lcsSteps(const std::vector<int>& a, const std::vector<int>& b, int idCount)
{
    // The table L[i][j] (length of the longest common subsequence of the first i old and the
    // first j new items) is kept one bit per cell: bit j of row i is 0 exactly when
    // L[i][j + 1] = L[i][j] + 1. A row then follows from the previous one with a few word
    // operations (the bit-vector recurrence of Allison and Dix, in Hyyrö's form), and any cell
    // is j minus the count of 1 bits below j, read through per-word prefix counts. The walk
    // back reads exactly the cells of the plain table, so its choices are the same.
    const size_t m = a.size();
    const size_t n = b.size();
    const size_t words = (n + 63) / 64;

    // Match masks only for items that occur in the old side: at most m masks of n bits, which
    // the table bound keeps small, however many distinct lines the new side has.
    constexpr int kAbsent = -2;
    std::vector<int> maskOf(size_t(std::max(idCount, 0)), kAbsent);
    for (int id : a) maskOf[size_t(id)] = -1;
    std::vector<std::uint64_t> masks;
    for (size_t j = 0; j < n; ++j) {
        int& slot = maskOf[size_t(b[j])];
        if (slot == kAbsent) continue;
        if (slot < 0) {
            slot = int(masks.size() / words);
            masks.resize(masks.size() + words, 0);
        }
        masks[size_t(slot) * words + j / 64] |= std::uint64_t(1) << (j % 64);
    }

    std::vector<std::uint64_t> rows((m + 1) * words);
    std::vector<std::uint32_t> ones((m + 1) * (words + 1));
    std::fill(rows.begin(), rows.begin() + std::ptrdiff_t(words), ~std::uint64_t(0));
    for (size_t w = 0; w <= words; ++w) ones[w] = std::uint32_t(64 * w);

    for (size_t i = 1; i <= m; ++i) {
        const std::uint64_t* prev = rows.data() + (i - 1) * words;
        std::uint64_t* cur = rows.data() + i * words;
        const int slot = maskOf[size_t(a[i - 1])];
        if (slot < 0) {  // no match anywhere in the new side: the row repeats
            std::copy(prev, prev + words, cur);
        } else {
            const std::uint64_t* mask = masks.data() + size_t(slot) * words;
            std::uint64_t carry = 0;
            for (size_t w = 0; w < words; ++w) {
                const std::uint64_t v = prev[w];
                const std::uint64_t u = v & mask[w];
                const std::uint64_t s1 = v + u;
                const std::uint64_t c1 = s1 < v ? 1 : 0;
                const std::uint64_t s2 = s1 + carry;
                const std::uint64_t c2 = s2 < s1 ? 1 : 0;
                carry = c1 | c2;
                cur[w] = s2 | (v & ~mask[w]);
            }
        }
        std::uint32_t* count = ones.data() + i * (words + 1);
        count[0] = 0;
        for (size_t w = 0; w < words; ++w) count[w + 1] = count[w] + std::uint32_t(std::popcount(cur[w]));
    }

    auto cell = [&](size_t i, size_t j) -> qint64 {
        const size_t w = j / 64;
        const unsigned r = unsigned(j % 64);
        qint64 set = ones[i * (words + 1) + w];
        if (r != 0) set += std::popcount(rows[i * words + w] & ((std::uint64_t(1) << r) - 1));
        return qint64(j) - set;
    };

    std::vector<Step> steps;
    steps.reserve(m + n);
    size_t i = m;
    size_t j = n;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
            steps.push_back(Step::equal);
            --i;
            --j;
        } else if (j > 0 && (i == 0 || cell(i, j - 1) >= cell(i - 1, j))) {
            steps.push_back(Step::insert);
            --j;
        } else {
            steps.push_back(Step::delete_);
            --i;
        }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

}  // namespace RevisionsDetail
