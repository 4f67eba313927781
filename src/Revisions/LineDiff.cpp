/*
 * Makes, reads, applies and merges line-based changes. For a patch, lines become integers,
 * myersOps finds a short edit script over them, and writeHunks prints it under headers with line
 * numbers and counts. parseHunks reads that form back strictly, and applyPatch replays it forwards
 * or in reverse, holding context and deleted lines against the base. merge3 stands apart: it
 * compares canonical keys by position and uses no edit script. diffChangesFromPatch reads a patch
 * leniently, for display.
 */
#include "Revisions/LineDiff.h"

#include "Revisions/LineTable.h"

#include <algorithm>
#include <vector>

using namespace RevisionsDetail;

namespace LineDiff {

namespace {

using Kind = Op::Kind;

struct IndexedOp {
    Kind kind;
    int index;  // into the old lines for equal and delete, into the new lines for insert
};

// Each map of diagonals is kept as it stood before a step of the search, with only the
// entries the step can read: before step d those are the diagonals -(d - 1) to d - 1 of
// parity d - 1. A diagonal never written reads as 0. The maps go into blocks that are never
// moved, so a long search neither copies its trace around nor reserves it all up front.
class Trace {
public:
    // Must be called once for each d, in order from 0, because at() uses d as an index into
    // m_start. Step d adds d entries; step 0 adds none but still needs its start.
    void record(int d, const std::vector<int>& v, int offset)
    {
        const size_t need = size_t(std::max(d, 0));
        // A new block is opened when the entries would not fit the reserved room, so one step's
        // entries stay contiguous and push_back never reallocates.
        if (m_blocks.empty() || m_blocks.back().capacity() - m_blocks.back().size() < need) {
            m_blocks.emplace_back();
            m_blocks.back().reserve(std::max<size_t>(kBlock, need));
        }
        std::vector<int>& block = m_blocks.back();
        m_start.push_back({m_blocks.size() - 1, block.size()});
        for (int k = -(d - 1); k <= d - 1; k += 2) block.push_back(v[size_t(offset + k)]);
    }
    int at(int d, int k) const
    {
        if (d == 0) return 0;
        // Step 3 stores diagonals -2, 0 and 2 in places 0, 1 and 2, so k = 2 reads place (2 + 2) /
        // 2 = 2. Other diagonals have no place and must be sorted out first.
        if (k < -(d - 1) || k > d - 1 || ((k + d - 1) & 1) != 0) return 0;
        const auto [block, start] = m_start[size_t(d)];
        return m_blocks[block][start + size_t((k + d - 1) / 2)];
    }

private:
    static constexpr size_t kBlock = 16384;
    std::vector<std::vector<int>> m_blocks;
    std::vector<std::pair<size_t, size_t>> m_start;
};

// Finds a shortest script by trying d = 0, 1, 2 edits in turn; v holds the furthest old index x
// reached on each diagonal k = x - y. For a = {1, 2} and b = {1, 3}, d = 0 passes the shared 1 and
// d = 2 reaches the end, giving equal 0, delete 1, insert 1. The result is nullopt when more than
// maxEditDistance edits are needed.
std::optional<std::vector<IndexedOp>> myersOps(const std::vector<int>& a, const std::vector<int>& b,
                                               int maxEditDistance)
{
    const int n = int(a.size());
    const int m = int(b.size());
    std::vector<IndexedOp> ops;
    if (n + m == 0) return ops;

    // n + m edits always suffice, so a larger limit is cut to that, with the sum taken in 64 bits
    // against overflow. A negative distance counts as 0, which accepts only equal inputs.
    const int limit = int(std::min<qint64>(qint64(n) + m, std::max(maxEditDistance, 0)));
    const int offset = limit + 1;
    std::vector<int> v(size_t(2 * limit + 3), 0);
    Trace trace;
    int found = -1;
    for (int d = 0; d <= limit && found < 0; ++d) {
        trace.record(d, v, offset);
        // Step d writes diagonals of its own parity and reads those of the other, so v can be
        // updated in place.
        for (int k = -d; k <= d; k += 2) {
            // Down inserts a line of b; the other move deletes a line of a. The neighbour that got
            // further wins and a tie goes to the delete. The edges k = -d and k = d have just one
            // neighbour to come from.
            const bool down = k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]);
            int x = down ? v[size_t(offset + k + 1)] : v[size_t(offset + k - 1)] + 1;
            int y = x - k;
            while (x < n && y < m && y >= 0 && a[size_t(x)] == b[size_t(y)]) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) return std::nullopt;

    // Walks back from the end, undoing the matches of step d and then its single edit, so
    // operations are gathered last first and need the reversal below.
    int x = n;
    int y = m;
    for (int d = found; d >= 0; --d) {
        if (d == 0) {
            while (x > 0 && y > 0) {
                ops.push_back({Kind::equal, --x});
                --y;
            }
            break;
        }
        const int k = x - y;
        // Has to repeat the choice the search made, ties included, from the values as they stood
        // before step d; v itself has since been overwritten.
        const bool down = k == -d || (k != d && trace.at(d, k - 1) < trace.at(d, k + 1));
        const int prevK = down ? k + 1 : k - 1;
        const int prevX = trace.at(d, prevK);
        const int prevY = prevX - prevK;
        while (x > prevX && y > prevY && x > 0 && y > 0) {
            ops.push_back({Kind::equal, --x});
            --y;
        }
        if (down) {
            if (y - 1 >= 0 && y - 1 < m) ops.push_back({Kind::insert, y - 1});
        } else {
            if (x - 1 >= 0 && x - 1 < n) ops.push_back({Kind::delete_, x - 1});
        }
        x = prevX;
        y = prevY;
    }
    std::reverse(ops.begin(), ops.end());
    return ops;
}

QString headerLine(qint64 oldStart, qint64 oldCount, qint64 newStart, qint64 newCount)
{
    return QStringLiteral("@@ -%1,%2 +%3,%4 @@").arg(oldStart).arg(oldCount).arg(newStart).arg(newCount);
}

// Writes the hunks of an edit script; `lineOf` gives the text of an operation's line.
template <typename LineOf>
QString writeHunks(const std::vector<IndexedOp>& ops, LineOf lineOf, qsizetype capacity)
{
    struct BodyLine {
        QChar prefix;
        QStringView line;
    };
    LineWriter out(capacity);
    std::vector<BodyLine> body;
    qint64 oldCounter = 0;
    qint64 newCounter = 0;
    size_t at = 0;
    while (at < ops.size()) {
        if (ops[at].kind == Kind::equal) {
            ++oldCounter;
            ++newCounter;
            ++at;
            continue;
        }
        const qint64 oldStart = oldCounter + 1;
        const qint64 newStart = newCounter + 1;
        qint64 oldCount = 0;
        qint64 newCount = 0;
        int trailingContext = 0;
        body.clear();
        for (; at < ops.size(); ++at) {
            const IndexedOp& op = ops[at];
            if (op.kind == Kind::delete_) {
                body.push_back({u'-', lineOf(op)});
                ++oldCount;
                ++oldCounter;
                trailingContext = 0;
            } else if (op.kind == Kind::insert) {
                body.push_back({u'+', lineOf(op)});
                ++newCount;
                ++newCounter;
                trailingContext = 0;
            } else if (trailingContext == 3) {
                break;  // this equal line continues outside the hunk
            } else {
                body.push_back({u' ', lineOf(op)});
                ++oldCount;
                ++newCount;
                ++oldCounter;
                ++newCounter;
                ++trailingContext;
            }
        }
        // No context after the last change of a hunk; the counters keep those lines consumed.
        while (body.size() > 1 && body.back().prefix == u' ') {
            body.pop_back();
            --oldCount;
            --newCount;
        }
        out.append(headerLine(oldStart, oldCount, newStart, newCount));
        for (const BodyLine& line : body) out.append(line.prefix, line.line);
    }
    return out.take();
}

// Each operation gets a line of its own in lines, so the index means the same for every kind and
// hunkText need not test it.
std::vector<IndexedOp> toIndexed(const QList<Op>& ops, QStringList& lines)
{
    std::vector<IndexedOp> out;
    out.reserve(size_t(ops.size()));
    for (const Op& op : ops) {
        out.push_back({op.kind, int(lines.size())});
        lines.append(op.line);
    }
    return out;
}

// Reads an unsigned decimal number at `at`, moving past it; nothing when there is no digit or
// the value does not fit.
std::optional<qint64> readNumber(QStringView line, qsizetype& at)
{
    const qsizetype begin = at;
    qint64 value = 0;
    while (at < line.size() && line[at] >= u'0' && line[at] <= u'9') {
        const int digit = line[at].unicode() - u'0';
        // Tested before multiplying, as signed overflow is undefined. After 922337203685477580 a
        // digit 7 still fits qint64, a digit 8 does not.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
        ++at;
    }
    if (at == begin) return std::nullopt;
    return value;
}

bool readLiteral(QStringView line, qsizetype& at, QStringView literal)
{
    if (line.mid(at).startsWith(literal)) {
        at += literal.size();
        return true;
    }
    return false;
}

// The whole line must be "@@ -a,b +c,d @@" with decimal numbers.
std::optional<Hunk> parseHeader(QStringView line)
{
    Hunk hunk;
    qsizetype at = 0;
    if (!readLiteral(line, at, u"@@ -")) return std::nullopt;
    auto oldStart = readNumber(line, at);
    if (!oldStart || !readLiteral(line, at, u",")) return std::nullopt;
    auto oldCount = readNumber(line, at);
    if (!oldCount || !readLiteral(line, at, u" +")) return std::nullopt;
    auto newStart = readNumber(line, at);
    if (!newStart || !readLiteral(line, at, u",")) return std::nullopt;
    auto newCount = readNumber(line, at);
    if (!newCount || !readLiteral(line, at, u" @@") || at != line.size()) return std::nullopt;
    // Line numbers start at 1, while a count may be 0 for a pure insertion or deletion.
    if (*oldStart < 1 || *newStart < 1) return std::nullopt;
    hunk.oldStart = *oldStart;
    hunk.oldCount = *oldCount;
    hunk.newStart = *newStart;
    hunk.newCount = *newCount;
    return hunk;
}

}  // namespace

std::optional<QList<Op>> myersDiff(const QStringList& oldLines, const QStringList& newLines, int maxEditDistance)
{
    Interner interner;
    std::vector<int> a;
    std::vector<int> b;
    a.reserve(size_t(oldLines.size()));
    b.reserve(size_t(newLines.size()));
    for (const QString& line : oldLines) a.push_back(interner.id(line));
    for (const QString& line : newLines) b.push_back(interner.id(line));
    auto ops = myersOps(a, b, maxEditDistance);
    if (!ops) return std::nullopt;
    QList<Op> out;
    out.reserve(qsizetype(ops->size()));
    for (const IndexedOp& op : *ops) {
        out.append(Op{op.kind, op.kind == Kind::insert ? newLines[op.index] : oldLines[op.index]});
    }
    return out;
}

QString hunkText(const QList<Op>& ops)
{
    QStringList lines;
    const std::vector<IndexedOp> indexed = toIndexed(ops, lines);
    qsizetype capacity = 0;
    for (const QString& line : lines) capacity += line.size() + 2;
    return writeHunks(indexed, [&](const IndexedOp& op) { return QStringView(lines[op.index]); }, capacity);
}

// An empty result means that no line changed, not that the patch failed; texts too far apart still
// get a patch.
std::optional<QString> makePatch(const QString& oldText, const QString& newText)
{
    // Views into the two texts, which outlive the patch writing.
    const QList<QStringView> oldLines = splitLineViews(oldText);
    const QList<QStringView> newLines = splitLineViews(newText);
    ViewInterner interner;
    const std::vector<int> a = interner.ids(oldLines);
    const std::vector<int> b = interner.ids(newLines);

    std::optional<std::vector<IndexedOp>> ops = myersOps(a, b, kMaxEditDistance);
    if (!ops) {
        // Too different to search further: one hunk that replaces the whole body.
        ops.emplace();
        ops->reserve(size_t(oldLines.size() + newLines.size()));
        for (int i = 0; i < int(oldLines.size()); ++i) ops->push_back({Kind::delete_, i});
        for (int j = 0; j < int(newLines.size()); ++j) ops->push_back({Kind::insert, j});
    }
    const bool changed =
        std::any_of(ops->begin(), ops->end(), [](const IndexedOp& op) { return op.kind != Kind::equal; });
    if (!changed) return std::nullopt;
    return writeHunks(
        *ops, [&](const IndexedOp& op) { return op.kind == Kind::insert ? newLines[op.index] : oldLines[op.index]; },
        oldText.size() + newText.size() + oldLines.size() + newLines.size() + 64);
}

std::optional<QList<Hunk>> parseHunks(const QString& patch)
{
    QList<Hunk> hunks;
    if (patch.isEmpty()) return hunks;
    const QList<QStringView> lines = QStringView(patch).split(u'\n');
    const qsizetype last = lines.size() - 1;
    qsizetype at = 0;
    while (at < lines.size()) {
        // A final line feed leaves an empty last piece after the split, which is not a line of the
        // patch.
        if (at == last && lines[at].isEmpty()) break;
        std::optional<Hunk> hunk = parseHeader(lines[at]);
        if (!hunk) return std::nullopt;
        ++at;
        qint64 oldLines = 0;
        qint64 newLines = 0;
        // Body lines carry a prefix, so a text line that starts with @@ appears as +@@ or the like
        // and is not taken for a header.
        while (at < lines.size() && !lines[at].startsWith(u"@@")) {
            const QStringView line = lines[at];
            if (line.isEmpty()) {
                if (at == last) break;
                return std::nullopt;
            }
            const QString rest = line.mid(1).toString();
            switch (line.front().unicode()) {
            case u'-':
                hunk->ops.append(Op{Kind::delete_, rest});
                ++oldLines;
                break;
            case u'+':
                hunk->ops.append(Op{Kind::insert, rest});
                ++newLines;
                break;
            case u' ':
                hunk->ops.append(Op{Kind::equal, rest});
                ++oldLines;
                ++newLines;
                break;
            default:
                return std::nullopt;
            }
            ++at;
        }
        // Context counts on both sides: one context line, one delete and two inserts need the
        // counts 2 and 3.
        if (hunk->ops.isEmpty() || oldLines != hunk->oldCount || newLines != hunk->newCount) return std::nullopt;
        hunks.append(std::move(*hunk));
    }
    return hunks;
}

// Rebuilds the target in one pass, with position as the first base line not yet consumed. A
// mismatch gives up the whole patch, so no partly patched text is returned. In reverse the two
// start numbers swap roles and inserts become deletes.
std::optional<QString> applyPatch(const QString& patch, const QString& base, bool reverse)
{
    const std::optional<QList<Hunk>> hunks = parseHunks(patch);
    if (!hunks) return std::nullopt;
    const QList<QStringView> baseLines = splitLineViews(base);
    LineWriter out(base.size() + patch.size());
    qsizetype position = 0;
    for (const Hunk& hunk : *hunks) {
        const qint64 fromStart = reverse ? hunk.newStart : hunk.oldStart;
        const qint64 toStart = reverse ? hunk.oldStart : hunk.newStart;
        qint64 index = fromStart - 1;
        // Hunks must be in order and must not overlap. An index equal to the line count is
        // allowed, since lines can be added after the last one.
        if (index < position || index > baseLines.size()) return std::nullopt;
        for (qsizetype i = position; i < index; ++i) out.append(baseLines[i]);
        // The output so far must agree with the header too. After a first hunk -2,1 +2,2, one
        // starting at -10 finds 1 + 2 + 7 = 10 lines written and must say +11.
        if (toStart != out.count() + 1) return std::nullopt;
        for (const Op& op : hunk.ops) {
            Kind kind = op.kind;
            if (reverse && kind != Kind::equal) kind = kind == Kind::delete_ ? Kind::insert : Kind::delete_;
            if (kind == Kind::insert) {
                out.append(op.line);
                continue;
            }
            // The base line has to be identical, code unit for code unit, and at this very place;
            // no nearby match is tried.
            if (index >= baseLines.size() || baseLines[index] != op.line) return std::nullopt;
            if (kind == Kind::equal) out.append(op.line);
            ++index;
        }
        position = qsizetype(index);
    }
    for (qsizetype i = position; i < baseLines.size(); ++i) out.append(baseLines[i]);
    return out.take();
}

// Compares line i of the three texts with one another, without aligning them first. Where one side
// differs from the base, its line is taken; where both differ and disagree, a conflict block is
// written and the merge still runs to the end.
MergeResult merge3(const QString& base, const QString& local, const QString& remote)
{
    const QStringList b = splitLines(base);
    const QStringList l = splitLines(local);
    const QStringList r = splitLines(remote);
    auto keys = [](const QStringList& lines) {
        QStringList out;
        out.reserve(lines.size());
        for (const QString& line : lines) out.append(canonicalKey(line));
        return out;
    };
    const QStringList bk = keys(b);
    const QStringList lk = keys(l);
    const QStringList rk = keys(r);

    MergeResult result;
    QStringList out;
    // A null pointer leaves that side's part empty, meaning it has no line here. Each call writes
    // its own block, so two conflicting lines in a row give two blocks.
    auto conflict = [&](const QString* localLine, const QString* remoteLine) {
        out.append(QStringLiteral("<<<<<<< LOCAL"));
        if (localLine) out.append(*localLine);
        out.append(QStringLiteral("======="));
        if (remoteLine) out.append(*remoteLine);
        out.append(QStringLiteral(">>>>>>> REMOTE"));
        result.conflict = true;
    };

    qsizetype ib = 0;
    qsizetype il = 0;
    qsizetype ir = 0;
    while (true) {
        const bool hasB = ib < b.size();
        const bool hasL = il < l.size();
        const bool hasR = ir < r.size();
        if (!hasB && !hasL && !hasR) break;
        if (hasB && hasL && hasR) {
            const bool bl = bk[ib] == lk[il];
            const bool lr = lk[il] == rk[ir];
            const bool br = bk[ib] == rk[ir];
            // Agreement of the two sides comes first, so the same change on both is no conflict.
            // For base a, local a and remote c, bl holds and c is taken.
            if (lr) out.append(l[il]);
            else if (bl) out.append(r[ir]);
            else if (br) out.append(l[il]);
            else conflict(&l[il], &r[ir]);
            ++ib, ++il, ++ir;
        } else if (hasB && hasL) {
            // Remote has ended here. An unchanged local line is dropped, which accepts the
            // removal; a changed one is a conflict with an empty remote part.
            if (bk[ib] != lk[il]) conflict(&l[il], nullptr);
            ++ib, ++il;
        } else if (hasB && hasR) {
            if (bk[ib] != rk[ir]) conflict(nullptr, &r[ir]);
            ++ib, ++ir;
        } else if (hasB) {
            // Both sides end before this base line: they agree that it is gone.
            ++ib;
        } else if (hasL && hasR) {
            if (lk[il] == rk[ir]) out.append(l[il]);
            else conflict(&l[il], &r[ir]);
            ++il, ++ir;
        } else if (hasL) {
            // A line beyond the end of both other texts is marked as a conflict, though just one
            // side has it.
            conflict(&l[il], nullptr);
            ++il;
        } else {
            conflict(nullptr, &r[ir]);
            ++ir;
        }
    }
    result.text = out.join(u'\n');
    return result;
}

}  // namespace LineDiff

// Unlike parseHunks, this checks no counts and skips lines with an unknown prefix. The lines @@
// -2,1 +2,1 @@, -b and +x give a delete run b with starts 2 and 2, then an insert run x without
// starts, which lets charDiffLines pair the two.
QList<DiffChange> diffChangesFromPatch(const QString& patch)
{
    QList<DiffChange> out;
    // The header of the hunk whose first run is still to come: that run starts where it says.
    std::optional<LineDiff::Hunk> pending;
    for (QStringView line : QStringView(patch).split(u'\n')) {
        if (line.startsWith(u"@@")) {
            pending = LineDiff::parseHeader(line);
            continue;
        }
        // Passes over the empty piece after a final line feed; a blank text line still has its
        // prefix and is kept.
        if (line.isEmpty()) continue;
        DiffChangeType type;
        switch (line.front().unicode()) {
        case u'-': type = DiffChangeType::delete_; break;
        case u'+': type = DiffChangeType::insert; break;
        case u' ': type = DiffChangeType::equal; break;
        default: continue;
        }
        const QString rest = line.mid(1).toString();
        if (pending) {
            // Runs never join across hunks: the lines between them are not in the patch.
            out.append(DiffChange{type, rest, pending->oldStart, pending->newStart});
            pending.reset();
        } else if (!out.isEmpty() && out.last().type == type) {
            out.last().text += u'\n';
            out.last().text += rest;
        } else {
            out.append(DiffChange{type, rest});
        }
    }
    return out;
}
