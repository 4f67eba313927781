#pragma once

// Shared plumbing of the diff tools: splitting texts into lines, turning lines (or characters)
// into small integer ids so that the comparison rule is decided once per item, and the
// longest-common-subsequence walk used by the line diff, the character diff and the merge.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <utility>
#include <vector>

namespace RevisionsDetail {

// Splits at U+000A only; a text with k line feeds gives k + 1 lines (the empty text one empty line).
QStringList splitLines(const QString& text);

// The same lines as views into `text`, which must outlive them.
QList<QStringView> splitLineViews(const QString& text);

// Joins lines with U+000A into one preallocated text.
class LineWriter {
public:
    explicit LineWriter(qsizetype capacity) { m_text.reserve(capacity); }
    void append(QStringView line)
    {
        if (m_count++ > 0) m_text += u'\n';
        m_text += line;
    }
    void append(QChar prefix, QStringView line)
    {
        if (m_count++ > 0) m_text += u'\n';
        m_text += prefix;
        m_text += line;
    }
    template <typename Lines>
    void appendAll(const Lines& lines)
    {
        for (const auto& line : lines) append(line);
    }
    qsizetype count() const { return m_count; }
    QString take() { return std::move(m_text); }

private:
    QString m_text;
    qsizetype m_count = 0;
};

// The key under which two items count as equal when canonically equivalent spellings must match.
QString canonicalKey(const QString& text);

// Gives every distinct key a dense id, in order of first appearance.
class Interner {
public:
    int id(const QString& key);
    int count() const { return int(m_ids.size()); }

private:
    QHash<QString, int> m_ids;
};

// The same for exact comparison of views; the viewed texts must outlive the interner. An open
// addressing table over a plain byte hash: interning is most of the cost of a patch of a long
// note, and this keeps it a fraction of what a general hash map costs.
class ViewInterner {
public:
    int id(QStringView key);
    int count() const { return int(m_keys.size()); }
    std::vector<int> ids(const QList<QStringView>& keys);

private:
    void grow();

    struct Slot {
        std::uint32_t hash = 0;
        int index = -1;  // -1 for empty, else an index into m_keys
    };
    std::vector<QStringView> m_keys;
    std::vector<std::uint32_t> m_hashes;
    std::vector<Slot> m_slots;
};

enum class Step : std::uint8_t { equal, insert, delete_ };

// Whether a table of (m + 1) x (n + 1) cells fits into `limit` cells, written so that nothing
// overflows for any m and n.
bool tableFits(qint64 m, qint64 n, qint64 limit);

// Walks the longest-common-subsequence table of `a` (old) and `b` (new) back from the end and
// gives the steps in forward order. Matches are taken first; on a tie between the two
// neighbours the walk takes the insertion, so a replaced block lists its deletions first.
// Both sides must be non-empty and the table must fit the caller's bound. `idCount` is one past
// the largest id used.
std::vector<Step> lcsSteps(const std::vector<int>& a, const std::vector<int>& b, int idCount);

}  // namespace RevisionsDetail
