#pragma once

// Shared plumbing of the diff tools: splitting texts into lines, turning lines (or characters)
// into small integer ids so that the comparison rule is decided once per item, and the
// longest-common-subsequence walk used by the line diff, the character diff and the merge.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace RevisionsDetail {

// Splits at U+000A only; a text with k line feeds gives k + 1 lines (the empty text one empty line).
QStringList splitLines(const QString& text);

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
