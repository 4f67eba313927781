#include "Revisions/LineTable.h"

#include <QHashSeed>

#include <algorithm>
#include <bit>
#include <cstring>

namespace RevisionsDetail {

QStringList splitLines(const QString& text)
{
    return text.split(u'\n', Qt::KeepEmptyParts);
}

QList<QStringView> splitLineViews(const QString& text)
{
    QList<QStringView> lines;
    const QStringView all(text);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = all.indexOf(u'\n', from);
        if (at < 0) break;
        lines.append(all.mid(from, at - from));
        from = at + 1;
    }
    lines.append(all.mid(from));
    return lines;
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

namespace {

// A multiply-and-rotate hash over 8 bytes at a time; only for the table below, never stored.
// Seeded per process, like Qt's own hashes, so that texts from elsewhere cannot be built to
// collide.
std::uint32_t lineHash(QStringView key)
{
    static const std::uint64_t seed = 0x243f6a8885a308d3ULL ^ std::uint64_t(QHashSeed::globalSeed());
    const char* bytes = reinterpret_cast<const char*>(key.utf16());
    size_t size = size_t(key.size()) * sizeof(char16_t);
    std::uint64_t h = seed ^ size;
    constexpr std::uint64_t kMul = 0x9e3779b97f4a7c15ULL;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        h = std::rotl((h ^ word) * kMul, 29);
        bytes += 8;
        size -= 8;
    }
    if (size > 0) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, size);
        h = std::rotl((h ^ word) * kMul, 29);
    }
    h ^= h >> 32;
    h *= kMul;
    return std::uint32_t(h >> 32);
}

}  // namespace

int ViewInterner::id(QStringView key)
{
    if ((m_keys.size() + 1) * 2 > m_slots.size()) grow();
    const std::uint32_t hash = lineHash(key);
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        Slot& entry = m_slots[slot];
        if (entry.index < 0) {
            entry = Slot{hash, int(m_keys.size())};
            m_keys.push_back(key);
            m_hashes.push_back(hash);
            return entry.index;
        }
        if (entry.hash == hash && m_keys[size_t(entry.index)] == key) return entry.index;
    }
}

void ViewInterner::grow()
{
    std::size_t size = std::max<std::size_t>(64, m_slots.size() * 2);
    while (size < (m_keys.size() + 1) * 2) size *= 2;
    m_slots.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
        std::size_t slot = m_hashes[i] & mask;
        while (m_slots[slot].index >= 0) slot = (slot + 1) & mask;
        m_slots[slot] = Slot{m_hashes[i], int(i)};
    }
}

std::vector<int> ViewInterner::ids(const QList<QStringView>& keys)
{
    std::vector<int> out;
    out.reserve(size_t(keys.size()));
    for (QStringView key : keys) out.push_back(id(key));
    return out;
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
    // is j minus the count of 1 bits below j. The walk
    // back reads exactly the cells of the plain table, so its choices are the same.
    const size_t m = a.size();
    const size_t n = b.size();
    const size_t words = (n + 63) / 64;

    // Match masks only for items that occur in the old side: at most m masks of n bits, which
    // the table bound keeps small, however many distinct lines the new side has. Counted first
    // so that the masks are allocated once.
    constexpr int kAbsent = -2;
    std::vector<int> maskOf(size_t(std::max(idCount, 0)), kAbsent);
    for (int id : a) maskOf[size_t(id)] = -1;
    int maskCount = 0;
    for (size_t j = 0; j < n; ++j) {
        int& slot = maskOf[size_t(b[j])];
        if (slot == -1) slot = maskCount++;
    }
    std::vector<std::uint64_t> masks(size_t(maskCount) * words, 0);
    for (size_t j = 0; j < n; ++j) {
        const int slot = maskOf[size_t(b[j])];
        if (slot >= 0) masks[size_t(slot) * words + j / 64] |= std::uint64_t(1) << (j % 64);
    }

    std::vector<std::uint64_t> rows((m + 1) * words);
    std::fill(rows.begin(), rows.begin() + std::ptrdiff_t(words), ~std::uint64_t(0));
    for (size_t i = 1; i <= m; ++i) {
        const std::uint64_t* prev = rows.data() + (i - 1) * words;
        std::uint64_t* cur = rows.data() + i * words;
        const int slot = maskOf[size_t(a[i - 1])];
        if (slot < 0) {  // no match anywhere in the new side: the row repeats
            std::copy(prev, prev + words, cur);
            continue;
        }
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

    // The walk reads two cells per step, in rows i and i - 1, while j only falls. Each row is
    // read through a cursor that keeps the count of 1 bits of the words before its position,
    // so a read costs the words it moves over: O(m * words + n) for the whole walk.
    struct RowCursor {
        const std::uint64_t* row = nullptr;
        size_t word = 0;
        qint64 before = 0;
        qint64 cell(size_t j)
        {
            const size_t w = j / 64;
            while (word < w) before += std::popcount(row[word++]);
            while (word > w) before -= std::popcount(row[--word]);
            const unsigned r = unsigned(j % 64);
            const qint64 set = before + (r != 0 ? std::popcount(row[w] & ((std::uint64_t(1) << r) - 1)) : 0);
            return qint64(j) - set;
        }
    };
    auto cursorAt = [&](size_t i) { return RowCursor{rows.data() + i * words, 0, 0}; };

    std::vector<Step> steps;
    steps.reserve(m + n);
    size_t i = m;
    size_t j = n;
    RowCursor here = cursorAt(i);
    RowCursor above = cursorAt(i > 0 ? i - 1 : 0);
    auto stepUp = [&]() {
        --i;
        here = above;
        above = cursorAt(i > 0 ? i - 1 : 0);
    };
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
            steps.push_back(Step::equal);
            stepUp();
            --j;
        } else if (j > 0 && (i == 0 || here.cell(j - 1) >= above.cell(j))) {
            steps.push_back(Step::insert);
            --j;
        } else {
            steps.push_back(Step::delete_);
            stepUp();
        }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

}  // namespace RevisionsDetail
