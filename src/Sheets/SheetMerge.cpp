#include "Sheets/SheetMerge.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetMergeLadder.h"

#include "Revisions/LineDiff.h"

#include <QHash>
#include <QMap>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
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

// ---- Cells as hashes -------------------------------------------------------------------------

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
}

quint64 mixHash(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The hash of what appendCellKey() writes, without writing it.
quint64 cellKeyHash(const SheetCellVal& c)
{
    quint64 h = mixHash(quint64(c.kind()) + 0x3c);
    switch (c.kind()) {
    case SheetCellVal::Kind::text:
    case SheetCellVal::Kind::formula: return mixHash(h ^ quint64(qHash(QStringView(c.str()))));
    case SheetCellVal::Kind::number: {
        const double d = c.num() == 0 ? 0.0 : c.num();
        quint64 bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        return mixHash(h ^ bits);
    }
    case SheetCellVal::Kind::empty: return h;
    case SheetCellVal::Kind::styled:
    case SheetCellVal::Kind::merge:
        h = mixHash(h ^ cellKeyHash(c.inner()));
        if (const std::optional<SheetCellStyle>& st = c.style()) {
            h = mixHash(h ^ quint64(st->align ? int(*st->align) + 2 : 1));
            h = mixHash(h ^ quint64(qHash(QStringView(st->textColor.value_or(QString())))));
            h = mixHash(h ^ quint64(qHash(QStringView(st->bgColor.value_or(QString())))));
        }
        if (c.kind() == SheetCellVal::Kind::merge) h = mixHash(h ^ (quint64(quint32(c.cs())) << 32 | quint32(c.rs())));
        return h;
    }
    return h;
}

// The hash of a cell's value; 0 for a cell that holds nothing.
quint64 cellHash(const SheetCellVal& c)
{
    if (c.kind() == SheetCellVal::Kind::empty) return 0;
    return cellKeyHash(c) | 1;
}

// A cell's hash where it stands (a column, a record, a place in a stored row).
quint64 placedHash(quint64 cell, qint64 code)
{
    return mixHash(cell ^ mixHash(quint64(code) + 0x51ab));
}

// ---- One version of a tab --------------------------------------------------------------------

// A tab's rows as one list: its data rows, a mark, then its archived rows (so that archiving a
// row is moving it past the mark), with the hash of every stored cell.
struct Grid {
    const SheetTab& tab;
    int dataRows = 0;
    int cols = 0;
    int rows = 0;  // data rows, the mark and archived rows
    std::vector<std::vector<quint64>> hashes;
    // Rows stored as in `from` (shared, unchanged since) take their hashes from there.
    explicit Grid(const SheetTab& t, const Grid* from = nullptr)
        : tab(t), dataRows(int(t.data.size())), cols(std::max(t.meta.cols, 0)),
          rows(dataRows + 1 + int(t.archive ? t.archive->size() : 0)), hashes(size_t(rows))
    {
        QHash<const SheetCellVal*, int> shared;
        if (from) {
            for (int i = 0; i < from->rows; ++i)
                if (const SheetCellVal* d = from->stored(i).constData(); i != from->mark() && d) shared.insert(d, i);
        }
        for (int i = 0; i < rows; ++i) {
            if (i == mark()) continue;
            const SheetRow& row = stored(i);
            if (const int at = shared.value(row.constData(), -1); at >= 0 && from->stored(at).size() == row.size()) {
                hashes[size_t(i)] = from->hashes[size_t(at)];
                continue;
            }
            std::vector<quint64>& h = hashes[size_t(i)];
            h.reserve(size_t(row.size()));
            for (const SheetCellVal& c : row) h.push_back(cellHash(c));
        }
    }
    int mark() const { return dataRows; }
    bool archived(int row) const { return row > dataRows; }
    const SheetRow& stored(int row) const
    {
        static const SheetRow none;
        if (row == dataRows) return none;
        return row < dataRows ? tab.data[row] : (*tab.archive)[row - dataRows - 1];
    }
    // The stored cell at a place of a row (empty past its end).
    const SheetCellVal& at(int row, int pos) const
    {
        static const SheetCellVal none;
        const SheetRow& r = stored(row);
        return pos >= 0 && pos < r.size() ? r[pos] : none;
    }
    // Whether a row holds nothing (the mark counts as blank).
    bool blank(int row) const
    {
        const std::vector<quint64>& h = hashes[size_t(row)];
        return std::all_of(h.cbegin(), h.cend(), [](quint64 x) { return x == 0; });
    }
    quint64 hashAt(int row, int pos) const
    {
        const std::vector<quint64>& h = hashes[size_t(row)];
        return pos >= 0 && size_t(pos) < h.size() ? h[size_t(pos)] : 0;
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

bool isBlankRow(const SheetRow& row)
{
    return std::all_of(row.cbegin(), row.cend(), [](const SheetCellVal& v) { return v.isEmpty(); });
}

// ---- A side matched with the base ------------------------------------------------------------

// The rows and columns of a side paired with those of the base, the moves derived from them,
// and for each row the side archived in this change (a base data row now in its archive) the
// layout it was stored in: the base column of each stored cell (a base column, -2 - c for the
// side's added column c, -1 for one neither has now), with the other layouts that fit its
// values as well.
struct SideMatch {
    SheetMatch rows{0, 0};
    SheetMatch cols{0, 0};
    std::vector<char> rowMoved, colMoved;
    std::vector<char> laidOut;
    std::vector<std::vector<int>> layout;
    std::vector<std::vector<std::vector<int>>> alsoFits;
    std::vector<SheetMatchTie> rowTies, colTies;
    // Other readings of the columns, each through the rows as stored read another way where they
    // tie, that read the side as well: nothing in it tells which.
    std::vector<SheetMatch> colsAsWell;
    // A blank base row both sides typed into otherwise, read as two new rows: by the side's row.
    QHash<int, int> splitFrom;

    int code(int sideCol) const
    {
        const int bc = cols.toBase[size_t(sideCol)];
        return bc >= 0 ? bc : -2 - sideCol;
    }
};

// A side's rows read against the base through its match.
struct SideView {
    const Grid& g;
    const SideMatch& m;

    // The cell a row stores for column `code` of `lay` (nothing: it has none).
    const SheetCellVal* inLayout(int row, const std::vector<int>& lay, int code) const
    {
        for (size_t p = 0; p < lay.size(); ++p)
            if (lay[p] == code) return &g.at(row, int(p));
        return nullptr;
    }
    // What a row holds in base column `bc`; nothing when it has no such column.
    const SheetCellVal* baseCell(int row, int bc) const
    {
        if (m.laidOut[size_t(row)]) return inLayout(row, m.layout[size_t(row)], bc);
        const int c = m.cols.toSide[size_t(bc)];
        return c >= 0 && c < g.cols ? &g.at(row, c) : nullptr;
    }
    // Whether a row holds anything in a column the base did not have.
    bool holdsNew(int row) const
    {
        const SheetRow& r = g.stored(row);
        if (m.laidOut[size_t(row)]) {
            const std::vector<int>& lay = m.layout[size_t(row)];
            for (qsizetype p = 0; p < r.size(); ++p)
                if ((p >= qsizetype(lay.size()) || lay[size_t(p)] < 0) && !r[p].isEmpty()) return true;
            return false;
        }
        for (int c = 0; c < g.cols && c < r.size(); ++c)
            if (m.cols.toBase[size_t(c)] < 0 && !r[c].isEmpty()) return true;
        return false;
    }
};

std::vector<SheetMatchSpan> rowSpans(const Grid& b, const Grid& s)
{
    return {SheetMatchSpan{0, b.mark(), 0, s.mark()}, SheetMatchSpan{b.mark(), b.mark() + 1, s.mark(), s.mark() + 1},
            SheetMatchSpan{b.mark() + 1, b.rows, s.mark() + 1, s.rows}};
}

SheetMatchRules rowRules(const Grid& b, const Grid& s)
{
    SheetMatchRules rules;
    rules.canPair = [bm = b.mark(), sm = s.mark()](int bi, int si) { return (bi == bm) == (si == sm); };
    // A row archived here is one of the rows the side had: any value it keeps tells it.
    rules.closeByNature = [bm = b.mark(), sm = s.mark()](int bi, int si) { return bi < bm && si > sm; };
    rules.blankTakesAny = true;
    rules.alikeInOrderTie = true;
    rules.looseEndsTie = true;
    return rules;
}

// A place of a stored row that a reading leaves out.
constexpr qint64 kIgnored = std::numeric_limits<qint64>::min();

// The mark between data rows and archive: a value of its own, so that it is never blank.
constexpr quint64 kMarkValue = 0x6d61726b;

SheetMatchItem markItem()
{
    SheetMatchReading r;
    r.values = {kMarkValue};
    r.seal();
    return SheetMatchItem{{r}};
}

// The rows as stored, each by the values it holds wherever they stand: before the columns are
// known, a column moved or inserted changes no row.
SheetMatchItems rowsAsStored(const Grid& g)
{
    SheetMatchItems out(size_t(g.rows));
    for (int i = 0; i < g.rows; ++i) {
        if (i == g.mark()) {
            out[size_t(i)] = markItem();
            continue;
        }
        SheetMatchReading r;
        r.values.reserve(g.hashes[size_t(i)].size());
        for (const quint64 h : g.hashes[size_t(i)])
            if (h) r.values.push_back(h);
        r.seal();
        out[size_t(i)].readings.push_back(std::move(r));
    }
    return out;
}

// The rows read through a column match: a base data row by its cells in the columns the side
// kept, a side data row by its cells in the base's columns and the ones it added, archived rows
// as stored; a side's archived row also in the base's columns and in its own, as it may have
// been stored in either.
void rowsThroughColumns(const Grid& b, const Grid& s, const SheetMatch& cols, SheetMatchItems& bOut, SheetMatchItems& sOut)
{
    const auto reading = [](const Grid& g, int row, const auto& code) {
        SheetMatchReading r;
        const std::vector<quint64>& h = g.hashes[size_t(row)];
        r.values.reserve(h.size());
        for (size_t p = 0; p < h.size(); ++p) {
            if (!h[p]) continue;
            const qint64 c = code(int(p));
            if (c != kIgnored) r.values.push_back(placedHash(h[p], c));
        }
        r.seal();
        return r;
    };
    bOut.assign(size_t(b.rows), SheetMatchItem{});
    sOut.assign(size_t(s.rows), SheetMatchItem{});
    const auto asStored = [](int pos) { return qint64(pos); };
    const auto keptBaseColumn = [&](int pos) { return pos < b.cols && cols.toSide[size_t(pos)] >= 0 ? qint64(pos) : kIgnored; };
    const auto sideColumn = [&](int pos) {
        if (pos >= s.cols) return kIgnored;
        const int bc = cols.toBase[size_t(pos)];
        return qint64(bc >= 0 ? bc : -2 - pos);
    };
    // The values alone: what tells a row archived after columns moved, in a layout neither the
    // base nor the side has now, from the data row it was.
    const auto loose = [](const Grid& g, int row) {
        SheetMatchReading r;
        r.values.reserve(g.hashes[size_t(row)].size());
        for (const quint64 h : g.hashes[size_t(row)])
            if (h) r.values.push_back(h);
        r.loose = true;
        r.seal();
        return r;
    };
    for (int i = 0; i < b.rows; ++i) {
        if (i == b.mark()) {
            bOut[size_t(i)] = markItem();
        } else if (i < b.mark()) {
            std::vector<SheetMatchReading>& rs = bOut[size_t(i)].readings;
            rs.reserve(2);
            rs.push_back(reading(b, i, keptBaseColumn));
            rs.push_back(loose(b, i));
        } else {
            bOut[size_t(i)].readings.push_back(reading(b, i, asStored));
        }
    }
    for (int j = 0; j < s.rows; ++j) {
        if (j == s.mark()) {
            sOut[size_t(j)] = markItem();
            continue;
        }
        std::vector<SheetMatchReading>& rs = sOut[size_t(j)].readings;
        if (j < s.mark()) {
            rs.push_back(reading(s, j, sideColumn));
            continue;
        }
        SheetMatchReading all[] = {reading(s, j, asStored), reading(s, j, keptBaseColumn), reading(s, j, sideColumn), loose(s, j)};
        for (SheetMatchReading& r : all) {
            const bool again = std::any_of(rs.cbegin(), rs.cend(), [&](const SheetMatchReading& x) { return x.key == r.key; });
            if (!again && (rs.empty() || !r.values.empty())) rs.push_back(std::move(r));
        }
    }
}

// Whether a side has as many data rows, archived rows and columns as the base: then an item that
// keeps nothing of the one at its place, where every other item kept its place, is that one
// rewritten (or emptied).
bool sameShape(const Grid& b, const Grid& s)
{
    // Blank data rows below the last that holds anything are no records (the editor stores the
    // table as far as it was grown): a side that grew or trimmed them kept the shape.
    const auto records = [](const Grid& g) {
        int n = g.dataRows;
        while (n > 0 && g.blank(n - 1)) --n;
        return n;
    };
    return records(b) == records(s) && b.rows - b.dataRows == s.rows - s.dataRows && b.cols == s.cols;
}

// Whether base row `i` holds the value of cell `p` of a stored row in as many columns as the row
// holds it: then those columns are the ones the row holds it in.
bool heldAsOften(const Grid& b, int i, const SheetRow& row, qsizetype p)
{
    int cells = 0, holders = 0;
    for (qsizetype o = 0; o < row.size(); ++o) cells += row[o] == row[p] ? 1 : 0;
    for (int c = 0; c < b.cols; ++c) holders += b.at(i, c) == row[p] ? 1 : 0;
    return holders == cells;
}

// The base columns a side surely took away, by the rows it archived in this change (paired in
// `rows` with base data rows): such a row was stored with every column the tab had then, and a
// base column the side still has was there all along. A row whose every cell holds a value its
// base row holds in as many columns as the row holds it (in one column alone where the row holds
// it once), or, empty, stands for a column empty in that row (the blank columns the editor keeps
// on the right), tells those columns exactly; a base column not among them that held a value in
// the row was gone when it was archived, and cannot be one the side has now. (Columns alike in
// the data rows are told apart so by a header row archived.)
std::vector<char> columnsArchivedWithout(const Grid& b, const Grid& s, const SheetMatch& rows)
{
    std::vector<char> gone(size_t(b.cols), 0);
    std::vector<char> in(size_t(b.cols), 0);
    for (int j = s.mark() + 1; j < s.rows; ++j) {
        const int i = rows.toBase[size_t(j)];
        if (i < 0 || i >= b.dataRows) continue;
        const SheetRow& row = s.stored(j);
        std::fill(in.begin(), in.end(), 0);
        int told = 0, empty = 0;
        bool exact = true;
        for (qsizetype p = 0; p < row.size() && exact; ++p) {
            if (row[p].isEmpty()) {
                ++empty;
                continue;
            }
            // A value the base row holds in several columns tells them all where the row holds
            // it as many times.
            exact = heldAsOften(b, i, row, p);
            for (int c = 0; c < b.cols && exact; ++c)
                if (b.at(i, c) == row[p] && !in[size_t(c)]) in[size_t(c)] = 1, ++told;
        }
        // The empty cells are at most the columns empty in the base row (or added since).
        int emptyInBase = 0;
        for (int c = 0; c < b.cols; ++c) emptyInBase += b.at(i, c).isEmpty() ? 1 : 0;
        if (!exact || told == 0 || empty > emptyInBase + (s.cols > b.cols ? s.cols - b.cols : 0)) continue;
        for (int c = 0; c < b.cols; ++c)
            if (!in[size_t(c)] && !b.at(i, c).isEmpty()) gone[size_t(c)] = 1;
    }
    return gone;
}

// The base columns a row the side archived in this change shows it had then, where the row holds
// as many cells as the side has columns: a value the base row holds in as many columns as the
// row holds it tells those columns (in one column alone where the row holds it once).
std::vector<char> columnsArchivedWith(const Grid& b, const Grid& s, const SheetMatch& rows)
{
    std::vector<char> with(size_t(b.cols), 0);
    for (int j = s.mark() + 1; j < s.rows; ++j) {
        const int i = rows.toBase[size_t(j)];
        if (i < 0 || i >= b.dataRows) continue;
        const SheetRow& row = s.stored(j);
        if (row.size() != s.cols) continue;
        for (qsizetype p = 0; p < row.size(); ++p) {
            if (row[p].isEmpty() || !heldAsOften(b, i, row, p)) continue;
            for (int c = 0; c < b.cols; ++c)
                if (b.at(i, c) == row[p]) with[size_t(c)] = 1;
        }
    }
    return with;
}

// The columns by their cells in the data rows base and side share, each cell tagged with its
// record, so that columns of like values are told apart by where they hold them; and, as a second
// reading, by their values alone, for a column whose rows all moved; a column left over on each
// side that keeps half its values is that one, partly rewritten. A base column in `gone` pairs
// with none of the side's.
SheetMatch matchColumns(const Grid& b, const Grid& s, const SheetMatch& rows, const std::vector<char>& gone = {},
                        bool throughArchived = false, const std::vector<int>& tags = {})
{
    const auto tagOf = [&](int i) { return tags.empty() ? i : tags[size_t(i)]; };
    SheetMatchItems bItems(size_t(b.cols)), sItems(size_t(s.cols));
    for (SheetMatchItems* items : {&bItems, &sItems}) {
        const size_t rows = size_t(items == &bItems ? b.dataRows : s.dataRows);
        for (SheetMatchItem& it : *items) {
            it.readings.resize(2);
            for (SheetMatchReading& r : it.readings) r.values.reserve(rows);
        }
    }
    // With `throughArchived`, a row the side archived in this change with as many cells as it
    // has columns is read as stored in the columns it has now.
    const auto archivedAsNow = [&](int j) {
        return throughArchived && j > s.mark() && j < s.rows && rows.toBase[size_t(j)] >= 0 &&
               rows.toBase[size_t(j)] < b.dataRows && s.stored(j).size() == s.cols;
    };
    for (int i = 0; i < b.dataRows; ++i) {
        const int j = rows.toSide[size_t(i)];
        const bool both = j >= 0 && (j < s.dataRows || archivedAsNow(j));
        for (int c = 0; c < b.cols; ++c) {
            const quint64 h = b.hashAt(i, c);
            if (!h) continue;
            if (both) bItems[size_t(c)].readings[0].values.push_back(placedHash(h, tagOf(i)));
            bItems[size_t(c)].readings[1].values.push_back(h);
        }
    }
    for (int j = 0; j < s.dataRows; ++j) {
        const int i = rows.toBase[size_t(j)];
        const bool both = i >= 0 && i < b.dataRows;
        for (int c = 0; c < s.cols; ++c) {
            const quint64 h = s.hashAt(j, c);
            if (!h) continue;
            if (both) sItems[size_t(c)].readings[0].values.push_back(placedHash(h, tagOf(i)));
            sItems[size_t(c)].readings[1].values.push_back(h);
        }
    }
    for (int j = s.mark() + 1; j < s.rows; ++j) {
        if (!archivedAsNow(j)) continue;
        for (int c = 0; c < s.cols; ++c)
            if (const quint64 h = s.hashAt(j, c)) sItems[size_t(c)].readings[0].values.push_back(placedHash(h, tagOf(rows.toBase[size_t(j)])));
    }
    for (SheetMatchItems* items : {&bItems, &sItems})
        for (SheetMatchItem& it : *items)
            for (SheetMatchReading& r : it.readings) r.seal();
    SheetMatch m(b.cols, s.cols);
    // A column that keeps nothing of the one at its place, every other column at its own, is
    // that one rewritten, whatever happened to the rows; unless a row the side archived in this
    // change holds more cells than the side has columns: it had a column more then, so it put
    // one in and took one away, and the two need not be one.
    bool widerOnce = false;
    for (int j = s.mark() + 1; j < s.rows && !widerOnce; ++j)
        widerOnce = rows.toBase[size_t(j)] >= 0 && rows.toBase[size_t(j)] < b.dataRows && s.stored(j).size() > s.cols;
    SheetMatchRules rules;
    rules.rareTells = true;
    rules.margin = true;
    if (std::find(gone.cbegin(), gone.cend(), 1) == gone.cend()) {
        sheetMatchLadder(bItems, sItems, {SheetMatchSpan{0, b.cols, 0, s.cols}}, m, rules, b.cols == s.cols && !widerOnce);
        sheetMatchLeftovers(bItems, sItems, m);
        return m;
    }
    // Without the columns gone: the others matched as if those were never there.
    std::vector<int> kept;
    SheetMatchItems keptItems;
    for (int c = 0; c < b.cols; ++c)
        if (!gone[size_t(c)]) kept.push_back(c), keptItems.push_back(std::move(bItems[size_t(c)]));
    const int n = int(kept.size());
    SheetMatch few(n, s.cols);
    sheetMatchLadder(keptItems, sItems, {SheetMatchSpan{0, n, 0, s.cols}}, few, rules, n == s.cols && !widerOnce);
    sheetMatchLeftovers(keptItems, sItems, few);
    for (int k = 0; k < n; ++k)
        if (const int sc = few.toSide[size_t(k)]; sc >= 0) m.pair(kept[size_t(k)], sc);
    for (const SheetMatch::Recorded& r : few.recorded) {
        SheetMatch::Recorded at = r;
        at.b = r.b >= 0 ? kept[size_t(r.b)] : -1;
        if (r.otherIsBase && r.other >= 0) at.other = kept[size_t(r.other)];
        m.recorded.push_back(at);
    }
    return m;
}

// The layouts (see SideMatch) a row archived in this change may have been stored in: side row
// `s`, base row `b`. Columns moved, inserted or taken away before the row was archived shaped its
// cells, those after left it alone, and nothing records which came first; so the row is read
// through whichever layouts put the most of its cells on base values equal to them: the base's
// columns, the side's present ones, and one told cell by cell (a value the base row holds in one
// column alone places its cell there, the others take the columns left, in the base's order or
// the side's). The likeliest first: the one of the two whose count of cells the row has.
std::vector<std::vector<int>> archivedLayouts(const Grid& base, int b, const Grid& side, int s, const SideMatch& m)
{
    const SheetRow& row = side.stored(s);
    const int n = int(row.size());
    std::vector<std::vector<int>> found;
    std::vector<int> inBase(size_t(n), -1), inSide(size_t(n), -1);
    for (int p = 0; p < n && p < base.cols; ++p) inBase[size_t(p)] = p;
    for (int p = 0; p < n && p < side.cols; ++p) inSide[size_t(p)] = m.code(p);
    if (n == side.cols && n != base.cols) {
        found.push_back(inSide);
        found.push_back(inBase);
    } else {
        found.push_back(inBase);
        found.push_back(inSide);
    }
    std::vector<int> told(size_t(n), -1);
    std::vector<char> used(size_t(base.cols), 0);
    for (int p = 0; p < n; ++p) {
        if (row[p].isEmpty()) continue;
        int at = -1, count = 0;
        for (int c = 0; c < base.cols; ++c) {
            if (base.at(b, c) == row[p]) {
                at = c;
                ++count;
            }
        }
        if (count == 1 && !used[size_t(at)]) {
            told[size_t(p)] = at;
            used[size_t(at)] = 1;
        }
    }
    // What a cell counts for a layout that puts it on column `code`: on its base value, for;
    // empty on a column that held a value, against (that reading has the value taken out, where
    // the column may rather have come after the row's values were stored).
    const auto cellWorth = [&](int p, int code) {
        const SheetCellVal& was = code >= 0 ? base.at(b, code) : SheetCellVal();
        return !row[p].isEmpty() && was == row[p] ? 2 : row[p].isEmpty() && !was.isEmpty() ? -1 : 0;
    };
    // The side's present columns, with those it took away put back beside the base columns
    // around them (after the one before, or before the one after: columns put in between tell
    // nothing of which), and less some it put in where they are more than the row's cells:
    // columns put in or taken away after the row was stored leave it alone, so where nothing
    // moved, its cells stand as those columns do. A layout where that order puts every told cell
    // on its own column (columns it put in left out first where a told cell says so).
    std::vector<std::vector<int>> presentOrders;
    for (const bool beforeNext : {false, true}) {
        std::vector<int> order;
        for (int c = 0; c < side.cols; ++c) order.push_back(m.code(c));
        for (int c = 0; c < base.cols; ++c) {
            if (m.cols.toSide[size_t(c)] >= 0) continue;
            auto at = order.end();
            if (beforeNext) {
                for (int next = c + 1; next < base.cols && at == order.end(); ++next)
                    if (m.cols.toSide[size_t(next)] >= 0) at = std::find(order.begin(), order.end(), next);
            } else if (c > 0) {
                at = std::find(order.begin(), order.end(), c - 1);
                at = at == order.end() ? order.begin() : std::next(at);
            } else {
                at = order.begin();
            }
            order.insert(at, c);
        }
        presentOrders.push_back(order);
        // best[p][k]: the most the cells from p on can count, standing on the columns from k on;
        // kNone where they cannot.
        const int q = int(order.size());
        if (q < n) continue;
        constexpr int kNone = std::numeric_limits<int>::min() / 2;
        const auto canTake = [&](int p, int k) { return told[size_t(p)] < 0 || told[size_t(p)] == order[size_t(k)]; };
        const auto canSkip = [&](int p, int k) { return order[size_t(k)] < 0 && q - k > n - p; };
        std::vector<std::vector<int>> best(size_t(n) + 1, std::vector<int>(size_t(q) + 1, kNone));
        best[size_t(n)][size_t(q)] = 0;
        for (int p = n; p >= 0; --p) {
            for (int k = q - 1; k >= 0; --k) {
                int v = kNone;
                if (p < n && canTake(p, k) && best[size_t(p) + 1][size_t(k) + 1] > kNone)
                    v = cellWorth(p, order[size_t(k)]) + best[size_t(p) + 1][size_t(k) + 1];
                if (canSkip(p, k) && best[size_t(p)][size_t(k) + 1] > kNone) v = std::max(v, best[size_t(p)][size_t(k) + 1]);
                best[size_t(p)][size_t(k)] = v;
            }
        }
        if (best[0][0] == kNone) continue;
        std::vector<int> lay;
        for (int p = 0, k = 0; p < n; ++k) {
            if (canTake(p, k) && best[size_t(p) + 1][size_t(k) + 1] > kNone &&
                best[size_t(p)][size_t(k)] == cellWorth(p, order[size_t(k)]) + best[size_t(p) + 1][size_t(k) + 1])
                lay.push_back(order[size_t(k)]), ++p;
        }
        found.push_back(std::move(lay));
    }
    std::vector<int> added;
    for (int c = 0; c < side.cols; ++c)
        if (m.cols.toBase[size_t(c)] < 0) added.push_back(-2 - c);
    std::vector<int> unused;
    for (int c = 0; c < base.cols; ++c)
        if (!used[size_t(c)]) unused.push_back(c);
    // The columns left over in the base's order, in the side's, and, where the side moved, added
    // or took away columns, turned round: a cell whose value several of them held may have been
    // in any of them, and each turn puts each elsewhere.
    std::vector<std::vector<int>> orders{unused, unused};
    const auto place = [&](int c) {
        const int sc = m.cols.toSide[size_t(c)];
        return sc >= 0 ? sc : side.cols + c;
    };
    std::stable_sort(orders[1].begin(), orders[1].end(), [&](int x, int y) { return place(x) < place(y); });
    // And those with the columns the side put in, all as they stand now.
    std::vector<int> asTheyStand = unused;
    asTheyStand.insert(asTheyStand.end(), added.cbegin(), added.cend());
    const auto stands = [&](int code) { return code < 0 ? -2 - code : place(code); };
    std::stable_sort(asTheyStand.begin(), asTheyStand.end(), [&](int x, int y) { return stands(x) < stands(y); });
    bool colsStand = base.cols == side.cols;
    for (int c = 0; colsStand && c < base.cols; ++c) colsStand = m.cols.toSide[size_t(c)] == c;
    constexpr size_t kFewTurns = 8;
    for (size_t turn = 1; !colsStand && turn < unused.size() && turn <= kFewTurns; ++turn) {
        orders.push_back(unused);
        std::rotate(orders.back().begin(), orders.back().begin() + qsizetype(turn), orders.back().end());
    }
    for (std::vector<int>& left : orders) left.insert(left.end(), added.cbegin(), added.cend());
    orders.push_back(std::move(asTheyStand));
    for (std::vector<int>& left : orders) {
        // An empty cell left over takes a column that was empty too, or one the side added: given
        // a column that held something, it would read as that value taken out.
        std::vector<int> lay = told;
        for (int p = 0; p < n; ++p) {
            if (lay[size_t(p)] >= 0) continue;
            const bool empty = row[p].isEmpty();
            const auto it = std::find_if(left.begin(), left.end(),
                                         [&](int code) { return !empty || code < 0 || base.at(b, code).isEmpty(); });
            if (it == left.end()) continue;
            lay[size_t(p)] = *it;
            left.erase(it);
        }
        found.push_back(std::move(lay));
    }
    // A layout counts what its cells do.
    const auto score = [&](const std::vector<int>& lay) {
        int k = 0;
        for (int p = 0; p < n; ++p)
            if (lay[size_t(p)] >= 0) k += cellWorth(p, lay[size_t(p)]);
        return k;
    };
    int best = std::numeric_limits<int>::min();
    for (const std::vector<int>& lay : found) best = std::max(best, score(lay));
    // Where the side moved no column, a layout whose cells of base columns stand out of their
    // present order has columns moved before the row was stored and back since: where one as
    // good keeps that order and differs from it only in which columns its empty cells stand on,
    // that one fits rather. (Not for a blank row, whose layouts tell nothing of it but which
    // record the other side's typing is; nor where values differ, as columns alike may have
    // moved unseen.)
    const auto inPresentOrder = [&](const std::vector<int>& lay) {
        return std::any_of(presentOrders.cbegin(), presentOrders.cend(), [&](const std::vector<int>& order) {
            auto from = order.cbegin();
            for (const int code : lay) {
                if (code < 0) continue;
                from = std::find(from, order.cend(), code);
                if (from == order.cend()) return false;
                ++from;
            }
            return true;
        });
    };
    const bool noneMoved = std::none_of(m.colMoved.cbegin(), m.colMoved.cend(), [](char x) { return x != 0; });
    std::vector<std::vector<int>> out;
    for (std::vector<int>& lay : found)
        if (score(lay) == best && std::find(out.cbegin(), out.cend(), lay) == out.cend()) out.push_back(std::move(lay));
    const bool blank = std::all_of(row.cbegin(), row.cend(), [](const SheetCellVal& v) { return v.isEmpty(); });
    const auto sameValuesPlaced = [&](const std::vector<int>& x, const std::vector<int>& y) {
        for (int p = 0; p < n; ++p)
            if (!row[p].isEmpty() && x[size_t(p)] != y[size_t(p)]) return false;
        return true;
    };
    if (noneMoved && !blank) {
        std::vector<std::vector<int>> inOrder;
        for (const std::vector<int>& lay : out)
            if (inPresentOrder(lay)) inOrder.push_back(lay);
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const std::vector<int>& lay) {
                                     return !inPresentOrder(lay) &&
                                            std::any_of(inOrder.cbegin(), inOrder.cend(),
                                                        [&](const std::vector<int>& kept) { return sameValuesPlaced(lay, kept); });
                                 }),
                  out.end());
    }
    return out;
}

// The moves of a side's match and the layouts of the rows it archived in this change.
void deriveFromPairs(const Grid& b, const Grid& s, SideMatch& m)
{
    m.rowMoved = sheetMatchMoves(m.rows, rowSpans(b, s));
    m.colMoved = sheetMatchMoves(m.cols, {SheetMatchSpan{0, b.cols, 0, s.cols}});
    m.laidOut.assign(size_t(s.rows), 0);
    m.layout.assign(size_t(s.rows), {});
    m.alsoFits.assign(size_t(s.rows), {});
    for (int j = s.mark() + 1; j < s.rows; ++j) {
        const int i = m.rows.toBase[size_t(j)];
        if (i < 0 || i >= b.mark()) continue;
        std::vector<std::vector<int>> lays = archivedLayouts(b, i, s, j, m);
        m.laidOut[size_t(j)] = 1;
        m.layout[size_t(j)] = lays.front();
        lays.erase(lays.begin());
        m.alsoFits[size_t(j)] = std::move(lays);
    }
}

// A row the side archived that holds every value of one base data row, and no other row of
// either holds the same: that row, whatever columns the side has now. Read through the columns,
// the rows lose the values of columns the side took away, and rows alike in the others would
// take each other's archived copies.
void pairWholeArchivedCopies(const Grid& b, const Grid& s, const SheetMatchItems& bItems, const SheetMatchItems& sItems,
                             SheetMatch& m)
{
    const auto looseKey = [](const SheetMatchItem& item) -> std::optional<quint64> {
        for (const SheetMatchReading& r : item.readings)
            if (r.loose && !r.values.empty()) return r.key;
        return std::nullopt;
    };
    QHash<quint64, int> inBase, inSide;  // loose key -> its only row, or -1 for several
    for (int i = 0; i < b.mark(); ++i)
        if (const auto k = looseKey(bItems[size_t(i)])) inBase[*k] = inBase.contains(*k) ? -1 : i;
    if (inBase.isEmpty()) return;
    for (int j = s.mark() + 1; j < s.rows; ++j)
        if (const auto k = looseKey(sItems[size_t(j)])) inSide[*k] = inSide.contains(*k) ? -1 : j;
    // A data row of the side holding the same is as much that base row.
    for (int j = 0; j < s.mark(); ++j) {
        SheetMatchReading r;
        for (const quint64 h : s.hashes[size_t(j)])
            if (h) r.values.push_back(h);
        r.seal();
        if (const auto it = inSide.find(r.key); it != inSide.end()) *it = -1;
    }
    for (auto it = inSide.cbegin(); it != inSide.cend(); ++it) {
        const int i = inBase.value(it.key(), -1);
        if (it.value() >= 0 && i >= 0) m.pair(i, it.value());
    }
}

// Blank rows the side archived beyond those the base's archive holds, where its data has fewer
// blank rows than the base's: as many of those (the last ones first; nothing tells them apart).
// A row put in is typed into before it is archived, so these are no new rows; left to the
// ladder, a blank base row would pair with whatever the side typed at its place instead.
void pairArchivedBlankRows(const Grid& b, const Grid& s, SheetMatch& m)
{
    const auto count = [](const Grid& g, int from, int to) {
        int n = 0;
        for (int i = from; i < to; ++i) n += g.blank(i) ? 1 : 0;
        return n;
    };
    int inBaseArchive = count(b, b.mark() + 1, b.rows);
    int fewer = count(b, 0, b.mark()) - count(s, 0, s.mark());
    int data = b.mark() - 1;
    for (int j = s.mark() + 1; j < s.rows && fewer > 0; ++j) {
        if (m.sidePaired(j) || !s.blank(j)) continue;
        if (inBaseArchive > 0) {
            --inBaseArchive;
            continue;
        }
        while (data >= 0 && (m.basePaired(data) || !b.blank(data))) --data;
        if (data < 0) return;
        m.pair(data--, j);
        --fewer;
    }
}

// The rows of a side matched with the base's through its columns (as matched), and what follows
// from the pairs.
void matchRowsThrough(const Grid& b, const Grid& s, SideMatch& m)
{
    SheetMatchItems bItems, sItems;
    rowsThroughColumns(b, s, m.cols, bItems, sItems);
    m.rows = SheetMatch(b.rows, s.rows);
    m.rows.pair(b.mark(), s.mark());
    pairWholeArchivedCopies(b, s, bItems, sItems, m.rows);
    pairArchivedBlankRows(b, s, m.rows);
    sheetMatchLadder(bItems, sItems, rowSpans(b, s), m.rows, rowRules(b, s), sameShape(b, s));
    m.rowTies = m.rows.swaps();
    m.colTies = m.cols.swaps();
    deriveFromPairs(b, s, m);
}

// Each base column by what it holds in the data rows `rows` pairs and where (0: nothing there),
// sorted.
std::vector<quint64> columnKeysThrough(const Grid& b, const SheetMatch& rows)
{
    std::vector<quint64> cols(size_t(b.cols), 0);
    for (int i = 0; i < b.dataRows; ++i) {
        if (rows.toSide[size_t(i)] < 0) continue;
        for (int c = 0; c < b.cols; ++c)
            if (const quint64 h = b.hashAt(i, c)) cols[size_t(c)] += mixHash(placedHash(h, i));
    }
    std::sort(cols.begin(), cols.end());
    return cols;
}

// The data rows a side holds cell for cell as the base does, each there once on both sides, but
// for one column the side took away or put in (found by which one most rows read as kept without
// it), where they are at least half of the side's rows and tell every column from the others:
// enough to read the columns through, without matching the rows as stored first. A side that
// moved columns, or took away or put in more, is matched in full.
std::optional<SheetMatch> rowsKeptWhole(const Grid& b, const Grid& s)
{
    const int d = b.cols - s.cols;
    if (d < -1 || d > 1 || s.dataRows == 0 || b.dataRows == 0) return std::nullopt;
    // A row's cells by their places, leaving out the one at `skip` (the later ones move up).
    const auto key = [](const Grid& g, int row, int skip) {
        quint64 sum = 0;
        const std::vector<quint64>& h = g.hashes[size_t(row)];
        for (int p = 0; p < int(h.size()); ++p)
            if (h[size_t(p)] && p != skip) sum += mixHash(placedHash(h[size_t(p)], p > skip && skip >= 0 ? p - 1 : p));
        return sum ? sum | 1 : 0;
    };
    // key -> its only row, or -1 for several
    const auto keysOf = [&](const Grid& g, int skip, std::vector<quint64>& keys) {
        QHash<quint64, int> only;
        only.reserve(g.dataRows);
        keys.assign(size_t(g.dataRows), 0);
        for (int i = 0; i < g.dataRows; ++i)
            if (const quint64 k = keys[size_t(i)] = key(g, i, skip)) only[k] = only.contains(k) ? -1 : i;
        return only;
    };
    int skipBase = -1, skipSide = -1;
    if (d != 0) {
        // The longer one's column that, left out, makes the most rows read as the other's.
        const Grid& longer = d > 0 ? b : s;
        std::vector<quint64> unused;
        const QHash<quint64, int> shorter = keysOf(d > 0 ? s : b, -1, unused);
        std::vector<int> votes(size_t(longer.cols), 0);
        // Each row's keys without each of its columns at once: the cells before it at their
        // places, and those after it one place up.
        std::vector<quint64> before, after;
        for (int i = 0; i < longer.dataRows; ++i) {
            const std::vector<quint64>& h = longer.hashes[size_t(i)];
            const int n = int(h.size());
            before.assign(size_t(n) + 1, 0);
            after.assign(size_t(n) + 1, 0);
            for (int p = 0; p < n; ++p)
                before[size_t(p) + 1] = before[size_t(p)] + (h[size_t(p)] ? mixHash(placedHash(h[size_t(p)], p)) : 0);
            for (int p = n - 1; p >= 1; --p)
                after[size_t(p)] = after[size_t(p) + 1] + (h[size_t(p)] ? mixHash(placedHash(h[size_t(p)], p - 1)) : 0);
            for (int c = 0; c < longer.cols; ++c) {
                const quint64 sum = c < n ? before[size_t(c)] + after[size_t(c) + 1] : before[size_t(n)];
                if (sum && shorter.value(sum | 1, -1) >= 0) ++votes[size_t(c)];
            }
        }
        const int best = int(std::max_element(votes.cbegin(), votes.cend()) - votes.cbegin());
        (d > 0 ? skipBase : skipSide) = best;
    }
    std::vector<quint64> baseKeys, sideKeys;
    const QHash<quint64, int> inBase = keysOf(b, skipBase, baseKeys), inSide = keysOf(s, skipSide, sideKeys);
    SheetMatch m(b.rows, s.rows);
    m.pair(b.mark(), s.mark());
    int kept = 0;
    for (int j = 0; j < s.dataRows; ++j) {
        const quint64 k = sideKeys[size_t(j)];
        if (!k || inSide.value(k) != j) continue;
        const int i = inBase.value(k, -1);
        if (i >= 0 && m.pair(i, j)) ++kept;
    }
    if (2 * kept < s.dataRows) return std::nullopt;
    // They tell the columns only where each base column holds something in them, and not what
    // another holds.
    const std::vector<quint64> cols = columnKeysThrough(b, m);
    if (cols.empty() || cols.front() == 0 || std::adjacent_find(cols.cbegin(), cols.cend()) != cols.cend()) return std::nullopt;
    return m;
}

// Whether two base columns hold the same in every data row `rows` pairs.
bool columnsAlikeThrough(const Grid& b, const SheetMatch& rows)
{
    const std::vector<quint64> cols = columnKeysThrough(b, rows);
    return std::adjacent_find(cols.cbegin(), cols.cend()) != cols.cend();
}

// Pairs of the base columns `cols` pairs (up to `most`) that the data rows `rows` pairs do not
// tell apart from the two the other way round. With `alike`, two that hold the same in each of
// those rows. Otherwise two that differ in some, where in each of those rows where they differ,
// their values swapped give another base row, in the columns `cols` pairs: columns that mirror
// each other over rows that mirror each other read the same rows kept whole either way; only the
// side's other rows may tell which.
std::vector<std::pair<int, int>> columnsUntoldThrough(const Grid& b, const SheetMatch& rows, const SheetMatch& cols, size_t most,
                                                      bool alike)
{
    std::vector<std::pair<int, int>> out;
    std::vector<int> held;
    for (int i = 0; i < b.dataRows; ++i)
        if (rows.toSide[size_t(i)] >= 0 && !b.blank(i)) held.push_back(i);
    if (!alike && held.size() < 2) return out;
    // A cheap key of a row's values by column: two rows of one key are only likely the same, and
    // a pair found by a clash is weighed like any other, so it costs time, never a reading.
    const auto at = [](quint64 h, int c) { return h ? (h ^ (quint64(c) * 0x9e3779b97f4a7c15ULL)) * 0xbf58476d1ce4e5b9ULL : 0; };
    std::vector<quint64> keys(size_t(b.dataRows), 0), known;
    if (!alike) {
        for (int i = 0; i < b.dataRows; ++i)
            for (int c = 0; c < b.cols; ++c)
                if (cols.toSide[size_t(c)] >= 0) keys[size_t(i)] += at(b.hashAt(i, c), c);
        known = keys;
        std::sort(known.begin(), known.end());
    }
    for (int x = 0; x < b.cols && out.size() < most; ++x) {
        if (cols.toSide[size_t(x)] < 0) continue;
        for (int y = x + 1; y < b.cols && out.size() < most; ++y) {
            if (cols.toSide[size_t(y)] < 0) continue;
            bool differs = false, mirrored = true;
            for (const int i : held) {
                const quint64 hx = b.hashAt(i, x), hy = b.hashAt(i, y);
                if (hx == hy) continue;
                differs = true;
                if (alike) break;
                const quint64 swapped = keys[size_t(i)] - at(hx, x) - at(hy, y) + at(hy, x) + at(hx, y);
                if (!std::binary_search(known.cbegin(), known.cend(), swapped)) {
                    mirrored = false;
                    break;
                }
            }
            if (alike ? !differs : differs && mirrored) out.emplace_back(x, y);
        }
    }
    return out;
}

// How many cells of the base's data rows a side's match finds unchanged: in a data row and a
// column it pairs, the same value, not empty.
int cellsKept(const Grid& b, const Grid& s, const SideMatch& m)
{
    int n = 0;
    for (int i = 0; i < b.dataRows; ++i) {
        const int j = m.rows.toSide[size_t(i)];
        if (j < 0 || j >= s.dataRows) continue;
        for (int c = 0; c < b.cols; ++c) {
            const int k = m.cols.toSide[size_t(c)];
            if (k >= 0 && b.hashAt(i, c) && b.hashAt(i, c) == s.hashAt(j, k)) ++n;
        }
    }
    return n;
}

// The base columns the rows a side archived in this change show it took away (see
// columnsArchivedWithout), where its match pairs one of them; otherwise none.
std::optional<std::vector<char>> pairedColumnsArchivedWithout(const Grid& b, const Grid& s, const SideMatch& m)
{
    if (s.rows - s.mark() - 1 == 0) return std::nullopt;
    std::vector<char> gone = columnsArchivedWithout(b, s, m.rows);
    for (int c = 0; c < b.cols; ++c)
        if (gone[size_t(c)] && m.cols.toSide[size_t(c)] >= 0) return gone;
    return std::nullopt;
}

// Where a side's match pairs a base column that a row it archived in this change shows it took
// away, the columns are read again through the rows as matched, without that one, and the rows
// again through them.
void honourArchivedColumns(const Grid& b, const Grid& s, SideMatch& m)
{
    const std::optional<std::vector<char>> gone = pairedColumnsArchivedWithout(b, s, m);
    if (!gone) return;
    m.cols = matchColumns(b, s, m.rows, *gone);
    matchRowsThrough(b, s, m);
}

// Whether a match holds the pair of a tie's reading: base item `b` with side item `s`, or, with no
// base item, `s` unpaired (or none).
bool pairHolds(const SheetMatch& m, int b, int s)
{
    if (b >= 0) return m.toSide[size_t(b)] == s;
    return s < 0 || m.toBase[size_t(s)] < 0;
}

// How many cells of side row `s` differ from base row `b` as the side's match reads them (counted
// up to `enough`): a cell of a column both have that differs, anything in a column the side
// added; for a row it archived in this change, each cell against the base value its layout puts
// it on.
int cellsDiffering(const Grid& base, const SideView& side, int b, int s, int enough = std::numeric_limits<int>::max())
{
    int n = 0;
    if (side.m.laidOut[size_t(s)]) {
        const SheetRow& row = side.g.stored(s);
        const std::vector<int>& lay = side.m.layout[size_t(s)];
        for (qsizetype p = 0; p < row.size() && n < enough; ++p) {
            const int bc = p < qsizetype(lay.size()) ? lay[size_t(p)] : -1;
            n += (bc >= 0 ? !(row[p] == base.at(b, bc)) : !row[p].isEmpty()) ? 1 : 0;
        }
        return n;
    }
    for (int c = 0; c < side.g.cols && n < enough; ++c) {
        const int bc = side.m.cols.toBase[size_t(c)];
        n += (bc < 0 ? !side.g.at(s, c).isEmpty() : !(side.g.at(s, c) == base.at(b, bc))) ? 1 : 0;
    }
    return n;
}

// How many changes a side's match reads: the cells its data rows paired with the base's, and the
// rows it archived in this change, differ in (see cellsDiffering); each value of a row it reads
// as new (in its data, or put in and archived); each base data row and column it reads as taken
// away; and each it reads as moved.
int cellsChanged(const Grid& b, const Grid& s, const SideMatch& m)
{
    const SideView side{s, m};
    int n = 0;
    for (const std::vector<char>* moved : {&m.rowMoved, &m.colMoved})
        n += int(std::count(moved->cbegin(), moved->cend(), 1));
    for (int i = 0; i < b.dataRows; ++i) n += m.rows.toSide[size_t(i)] < 0 ? 1 : 0;
    for (int c = 0; c < b.cols; ++c) n += m.cols.toSide[size_t(c)] < 0 ? 1 : 0;
    for (int j = 0; j < s.rows; ++j) {
        const int i = m.rows.toBase[size_t(j)];
        if (i < 0 && j != s.mark()) {
            for (const quint64 h : s.hashes[size_t(j)]) n += h ? 1 : 0;
        } else if (i >= 0 && i < b.dataRows && (j < s.dataRows || m.laidOut[size_t(j)])) {
            n += cellsDiffering(b, side, i, j);
        }
    }
    // A row archived in this change whose cells stand in an order of the base's columns that is
    // neither the base's nor the side's now was stored while columns stood otherwise, moved
    // there and back since: each such order counts as a move.
    std::vector<std::vector<int>> orders;
    for (int j = s.mark() + 1; j < s.rows; ++j) {
        if (!m.laidOut[size_t(j)] || m.rows.toBase[size_t(j)] < 0) continue;
        const SheetRow& row = s.stored(j);
        const std::vector<int>& lay = m.layout[size_t(j)];
        std::vector<int> order;
        for (size_t p = 0; p < lay.size() && p < size_t(row.size()); ++p)
            if (lay[p] >= 0 && !row[qsizetype(p)].isEmpty()) order.push_back(lay[p]);
        bool inBase = true, inPresent = true;
        int last = -1;
        for (size_t k = 0; k < order.size(); ++k) {
            inBase = inBase && (k == 0 || order[k - 1] < order[k]);
            if (const int at = m.cols.toSide[size_t(order[k])]; at >= 0) {
                inPresent = inPresent && at > last;
                last = at;
            }
        }
        if (!inBase && !inPresent && std::find(orders.cbegin(), orders.cend(), order) == orders.cend()) orders.push_back(std::move(order));
    }
    return n + int(orders.size());
}

// The base data rows the side's rows as stored pair in ties with each other (data rows on both
// sides), whichever way each tie goes: each tagged in `tags` with the first of its group, and
// paired in `grouped` as stored where its group holds more than one.
void groupTiedRows(const Grid& b, const Grid& s, const SheetMatch& stored, std::vector<int>& tags, SheetMatch& grouped)
{
    const auto root = [&](int x) {
        while (tags[size_t(x)] != x) x = tags[size_t(x)];
        return x;
    };
    for (const SheetMatchTie& t : stored.swaps()) {
        if (t.b1 < 0 || t.b2 < 0 || t.s1 < 0 || t.s2 < 0 || t.b1 >= b.dataRows || t.b2 >= b.dataRows || t.s1 >= s.dataRows ||
            t.s2 >= s.dataRows)
            continue;
        const int x = root(t.b1), y = root(t.b2);
        if (x != y) tags[size_t(std::max(x, y))] = std::min(x, y);
    }
    std::vector<int> members(size_t(b.rows), 0);
    for (int i = 0; i < b.rows; ++i) ++members[size_t(tags[size_t(i)] = root(i))];
    for (int i = 0; i < b.dataRows; ++i)
        if (members[size_t(tags[size_t(i)])] > 1 && stored.toSide[size_t(i)] >= 0) grouped.pair(i, stored.toSide[size_t(i)]);
}

// Matches a side's rows and columns with the base's: the rows as stored, the columns through
// them, then the rows again through the columns. Where most rows are kept whole, the columns are
// read through those; where the rows leave the columns open, through the likelier of two
// readings.
SideMatch matchSide(const Grid& b, const Grid& s)
{
    // A reading of the columns, with the rows matched through it; and whether a reading finds
    // much of the side changed (an eighth of its cells or more).
    const auto through = [&](SheetMatch cols) {
        SideMatch m;
        m.cols = std::move(cols);
        matchRowsThrough(b, s, m);
        return m;
    };
    const auto muchChanged = [&](int changed) { return 8 * changed >= s.dataRows * s.cols; };
    // Each pair of base columns of `swaps` the other way round in a reading, the rows read
    // through them again: the reading that keeps the most of the base's cells (or as many with
    // the fewest changes) stands, and those as good are offered with it. Whether one stood.
    const auto weighSwaps = [&](SideMatch& out, const std::vector<std::pair<int, int>>& swaps) {
        if (swaps.empty()) return false;
        struct Trial {
            SideMatch m;
            int kept, changed;
        };
        std::vector<Trial> trials;
        for (const auto& [x, y] : swaps) {
            std::vector<int> to = out.cols.toSide;
            std::swap(to[size_t(x)], to[size_t(y)]);
            SheetMatch cols(b.cols, s.cols);
            for (int c = 0; c < b.cols; ++c)
                if (to[size_t(c)] >= 0) cols.pair(c, to[size_t(c)]);
            SideMatch other = through(std::move(cols));
            honourArchivedColumns(b, s, other);
            const int kept = cellsKept(b, s, other), changed = cellsChanged(b, s, other);
            trials.push_back(Trial{std::move(other), kept, changed});
        }
        int kept = cellsKept(b, s, out), changed = cellsChanged(b, s, out);
        std::optional<size_t> best;
        for (size_t k = 0; k < trials.size(); ++k) {
            if (trials[k].kept > kept || (trials[k].kept == kept && trials[k].changed < changed)) {
                best = k;
                kept = trials[k].kept;
                changed = trials[k].changed;
            }
        }
        if (best) std::swap(out, trials[*best].m);
        for (size_t k = 0; k < trials.size(); ++k) {
            if (k == best || trials[k].kept != kept || trials[k].changed != changed) continue;
            const auto again = [&](const SheetMatch& m) { return m.toBase == trials[k].m.cols.toBase; };
            if (!again(out.cols) && std::none_of(out.colsAsWell.cbegin(), out.colsAsWell.cend(), again))
                out.colsAsWell.push_back(std::move(trials[k].m.cols));
        }
        return best.has_value();
    };
    constexpr size_t kMirroredTried = 4;
    SideMatch out;
    if (const std::optional<SheetMatch> whole = rowsKeptWhole(b, s)) {
        out = through(matchColumns(b, s, *whole));
        honourArchivedColumns(b, s, out);
        weighSwaps(out, columnsUntoldThrough(b, *whole, out.cols, kMirroredTried, false));
        std::erase_if(out.colsAsWell, [&](const SheetMatch& m) { return m.toBase == out.cols.toBase; });
        // Rows of ones and zeros may read whole with columns moved too (another row's cells,
        // by chance): where the reading moves a column, the side is matched in full.
        if (std::find(out.colMoved.cbegin(), out.colMoved.cend(), 1) == out.colMoved.cend()) return out;
        out = SideMatch();
    }
    const std::vector<SheetMatchSpan> spans = rowSpans(b, s);
    const SheetMatchRules rules = rowRules(b, s);
    SheetMatch stored(b.rows, s.rows);
    stored.pair(b.mark(), s.mark());
    sheetMatchLadder(rowsAsStored(b), rowsAsStored(s), spans, stored, rules, sameShape(b, s));
    // The columns are read through the rows told for certain: a row paired by a guess may be
    // another, and would read its columns through that one. Where no data row is told for
    // certain, through the rows as guessed: a column read through no row at all holds only its
    // values wherever they stand, and a row taken away would make it look replaced.
    SheetMatch told = stored;
    for (const SheetMatchTie& t : stored.swaps()) {
        for (const int x : {t.b1, t.b2})
            if (x >= 0 && told.toSide[size_t(x)] >= 0) told.toBase[size_t(told.toSide[size_t(x)])] = -1, told.toSide[size_t(x)] = -1;
        for (const int x : {t.s1, t.s2})
            if (x >= 0 && told.toBase[size_t(x)] >= 0) told.toSide[size_t(told.toBase[size_t(x)])] = -1, told.toBase[size_t(x)] = -1;
    }
    // (A blank row told tells no column.)
    bool anyTold = false, anyKept = false;
    for (int i = 0; i < b.dataRows && !anyTold; ++i) anyTold = told.toSide[size_t(i)] >= 0 && !b.blank(i);
    for (int j = 0; j < s.dataRows && !anyKept; ++j) anyKept = stored.toBase[size_t(j)] >= 0;
    // Data rows tied with each other, whichever way the tie goes, hold their values in the
    // columns together: read as one group (each tagged with the group, not its record), they
    // still tell the columns, whichever of them is which.
    std::vector<int> tags(size_t(b.rows));
    std::iota(tags.begin(), tags.end(), 0);
    SheetMatch grouped = told;
    if (anyTold) groupTiedRows(b, s, stored, tags, grouped);
    out = through(matchColumns(b, s, anyTold ? grouped : stored, {}, false, tags));
    // Two readings of the columns may each be right where the rows leave them open: where the
    // rows told for certain hold two base columns alike (they cannot say which is which, the rows
    // as guessed may), and where no row is told for certain (the rows as guessed may be others,
    // and the columns' values alone, wherever they stand, may say more). The columns are read
    // the other way too, the rows matched through them again, and of the two readings the one
    // that finds more of the base's cells where the side has them is kept.
    const bool throughGuessed = anyTold && !(told.toBase == stored.toBase) && columnsAlikeThrough(b, told);
    // Where the other finds as many, neither is likelier: it is offered as well.
    if (throughGuessed || !anyTold) {
        SideMatch other = through(matchColumns(b, s, throughGuessed ? stored : SheetMatch(b.rows, s.rows)));
        const int kept = cellsKept(b, s, other), keptBefore = cellsKept(b, s, out);
        if (kept > keptBefore) {
            out = std::move(other);
        } else if (kept == keptBefore) {
            // Through the rows as guessed, as many kept with fewer changes reads the side better
            // too. (Where no row is told, the swaps below weigh that from the reading the rows
            // give.)
            const int changed = cellsChanged(b, s, other), changedBefore = cellsChanged(b, s, out);
            if (throughGuessed && changed < changedBefore) out = std::move(other);
            else if (changed == changedBefore && !(other.cols.toBase == out.cols.toBase)) out.colsAsWell.push_back(std::move(other.cols));
        }
    }
    // Where the reading finds much of the side changed, the columns' values alone, wherever they
    // stand, may say more, read again through the rows that reading finds (by where the rows
    // hold their values too): that reading is kept where it reads fewer changes.
    if (anyTold) {
        if (const int changed = cellsChanged(b, s, out); muchChanged(changed)) {
            const SideMatch alone = through(matchColumns(b, s, SheetMatch(b.rows, s.rows)));
            SideMatch other = through(matchColumns(b, s, alone.rows));
            if (cellsChanged(b, s, other) < changed) out = std::move(other);
        }
    }
    // The rows the side archived in this change, read as stored in the columns it has now, are
    // a third reading (they are all that tells the columns where the side kept no data row of
    // the base, and they may tell columns its data rows hold alike): kept where it finds more
    // cells unchanged, or as many with fewer changed.
    if (s.rows > s.mark() + 1) {
        SideMatch other = through(matchColumns(b, s, anyTold ? grouped : stored, {}, true, tags));
        const int kept = cellsKept(b, s, other), keptBefore = cellsKept(b, s, out);
        // Where the side kept data rows, the rows archived may have been stored before columns
        // were put in or taken away: a reading through them that pairs other columns than the
        // first (a column put in read as one taken away, rewritten) leaves the first as likely.
        bool samePaired = true;
        for (int c = 0; c < s.cols && samePaired; ++c) samePaired = (other.cols.toBase[size_t(c)] < 0) == (out.cols.toBase[size_t(c)] < 0);
        for (int c = 0; c < b.cols && samePaired; ++c) samePaired = (other.cols.toSide[size_t(c)] < 0) == (out.cols.toSide[size_t(c)] < 0);
        if (kept > keptBefore || (kept == keptBefore && cellsChanged(b, s, other) < cellsChanged(b, s, out))) {
            if (anyKept && !samePaired) {
                SheetMatch first = std::move(out.cols);
                out = std::move(other);
                out.colsAsWell.push_back(std::move(first));
            } else {
                out = std::move(other);
            }
        }
    }
    honourArchivedColumns(b, s, out);
    // And where the reading still finds much of the side changed, the same columns paired in
    // the order they stand (none moved) are tried as well, and kept where that reads fewer
    // changes: columns nothing tells apart are likelier kept where they were. The ties the
    // reading left stay, about the pairs as this one has them.
    if (const int changed = cellsChanged(b, s, out); muchChanged(changed)) {
        std::vector<int> bs, ss;
        for (int c = 0; c < b.cols; ++c)
            if (out.cols.toSide[size_t(c)] >= 0) bs.push_back(c), ss.push_back(out.cols.toSide[size_t(c)]);
        std::sort(ss.begin(), ss.end());
        SheetMatch inOrder(b.cols, s.cols);
        bool moved = false;
        for (size_t k = 0; k < bs.size(); ++k) {
            inOrder.pair(bs[k], ss[k]);
            moved = moved || out.cols.toSide[size_t(bs[k])] != ss[k];
        }
        if (moved) {
            SideMatch other = through(std::move(inOrder));
            for (const SheetMatchTie& t : out.colTies) {
                if (pairHolds(other.cols, t.b1, t.s1) && pairHolds(other.cols, t.b2, t.s2)) other.colTies.push_back(t);
                else if (pairHolds(other.cols, t.b1, t.s2) && pairHolds(other.cols, t.b2, t.s1))
                    other.colTies.push_back(SheetMatchTie{t.b1, t.s2, t.b2, t.s1});
            }
            if (cellsChanged(b, s, other) < changed) out = std::move(other);
        }
    }
    // Where no data row is told for certain, or those told hold two base columns alike, a tie of
    // the rows as stored taken the other way may read other columns, and with them the rows, as
    // well as the reading kept.
    if (!anyTold || throughGuessed) {
        constexpr size_t kStoredTiesTried = 4;
        const std::vector<SheetMatchTie> ties = stored.swaps();
        const int kept = cellsKept(b, s, out), changed = cellsChanged(b, s, out);
        for (size_t k = 0; k < ties.size() && k < kStoredTiesTried; ++k) {
            SideMatch other = through(matchColumns(b, s, stored.swapped(ties[k])));
            honourArchivedColumns(b, s, other);
            const bool asWell = cellsKept(b, s, other) == kept && cellsChanged(b, s, other) == changed;
            const auto again = [&](const SheetMatch& m) { return m.toBase == other.cols.toBase; };
            if (asWell && !again(out.cols) && std::none_of(out.colsAsWell.cbegin(), out.colsAsWell.cend(), again))
                out.colsAsWell.push_back(std::move(other.cols));
        }
    }
    // Where the rows told hold two columns alike, those two the other way round, the rows read
    // through them again, may fit the side better, or as well.
    if (throughGuessed) weighSwaps(out, columnsUntoldThrough(b, told, out.cols, kMirroredTried, true));
    // Where no data row is told for certain, two of the columns the other way round (or one
    // column read as another the reading left unpaired), the rows read through them again, may
    // fit the side better, or as well: nothing else tells them apart. A reading two such steps
    // away (a column moved past another, and a third read as one left unpaired) is reached from
    // the better reading one step gives: the steps are taken again from it, a few times.
    if (!anyTold) {
        constexpr int kColumnsSwapped = 8;
        constexpr int kSwapRounds = 3;
        for (int round = 0; round < kSwapRounds; ++round) {
            std::vector<int> paired;
            for (int c = 0; c < b.cols && int(paired.size()) < kColumnsSwapped; ++c)
                if (out.cols.toSide[size_t(c)] >= 0) paired.push_back(c);
            std::vector<std::pair<int, int>> swaps;
            for (size_t x = 0; x < paired.size(); ++x)
                for (size_t y = x + 1; y < paired.size(); ++y) swaps.emplace_back(paired[x], paired[y]);
            for (const int x : paired)
                for (int y = 0; y < b.cols && y < kColumnsSwapped; ++y)
                    if (out.cols.toSide[size_t(y)] < 0) swaps.emplace_back(x, y);
            if (!weighSwaps(out, swaps)) break;
        }
    }
    // A row archived in this change with as many cells as the side has columns, where the
    // reading pairs each of them with a base column (none put in, so none taken away since),
    // was stored in the columns the side has now: a column it shows the side had then is one
    // the side has. A reading without it takes the tie it recorded that pairs it, if one does.
    if (s.rows > s.mark() + 1 && !out.colTies.empty()) {
        const std::vector<char> with = columnsArchivedWith(b, s, out.rows);
        const auto leavesOut = [&](const SheetMatch& cols) {
            for (int c = 0; c < s.cols; ++c)
                if (cols.toBase[size_t(c)] < 0) return false;
            for (int c = 0; c < b.cols; ++c)
                if (with[size_t(c)] && cols.toSide[size_t(c)] < 0) return true;
            return false;
        };
        if (leavesOut(out.cols)) {
            for (const SheetMatchTie& t : out.colTies) {
                SideMatch other = out;
                other.cols = out.cols.swapped(t);
                if (leavesOut(other.cols)) continue;
                matchRowsThrough(b, s, other);
                other.colTies = out.colTies;
                out = std::move(other);
                break;
            }
        }
    }
    std::erase_if(out.colsAsWell, [&](const SheetMatch& m) { return m.toBase == out.cols.toBase; });
    return out;
}

// A side that moved nothing: every row and column paired with itself.
SideMatch inPlaceMatch(const Grid& b, const Grid& s)
{
    SideMatch out;
    out.rows = SheetMatch(b.rows, s.rows);
    for (int i = 0; i < b.rows; ++i) out.rows.pair(i, i);
    out.cols = SheetMatch(b.cols, s.cols);
    for (int c = 0; c < b.cols; ++c) out.cols.pair(c, c);
    deriveFromPairs(b, s, out);
    return out;
}

// How many of the first `cols` cells two rows hold alike, and not empty.
int sameCellsAt(const SheetRow& a, const SheetRow& b, int cols)
{
    int n = 0;
    for (int c = 0; c < cols; ++c) n += !a.value(c).isEmpty() && a.value(c) == b.value(c) ? 1 : 0;
    return n;
}

// Whether a side inserted, deleted, archived or moved no row and no column of the tab, as far as
// a quick look tells: as many rows and columns and the same archive, no column emptied of the
// several values it held, and of the rows it changed (a few), each keeps a value of its own where
// it was (or holds as many as it did, rewritten), is no closer to another changed row of the base
// than to its own, holds no more values only other changed rows held than values in their places
// (rows and columns moved both), and holds no value of its base row in another column where that
// value was not (its columns moved). Otherwise the ladder matches the side.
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
    // A column emptied of the several values it held may as well be one taken away and an empty
    // one put in its place: the ladder tells.
    std::vector<int> held(size_t(cols), 0), holds(size_t(cols), 0);
    for (int i = 0; i < base.data.size(); ++i) {
        for (int c = 0; c < cols; ++c) {
            held[size_t(c)] += base.data[i].value(c).isEmpty() ? 0 : 1;
            holds[size_t(c)] += side.data[i].value(c).isEmpty() ? 0 : 1;
        }
    }
    for (int c = 0; c < cols; ++c)
        if (held[size_t(c)] > 1 && holds[size_t(c)] == 0) return false;
    const auto valuesOf = [&](const SheetRow& r) {
        int n = 0;
        for (int c = 0; c < cols; ++c) n += r.value(c).isEmpty() ? 0 : 1;
        return n;
    };
    // The changed base rows holding each value, in any column.
    QHash<quint64, std::vector<int>> holders;
    for (const int i : changed) {
        for (int c = 0; c < cols; ++c) {
            const SheetCellVal v = base.data[i].value(c);
            if (v.isEmpty()) continue;
            std::vector<int>& at = holders[cellKeyHash(v)];
            if (at.empty() || at.back() != i) at.push_back(i);
        }
    }
    for (const int i : changed) {
        const SheetRow &now = side.data[i], &was = base.data[i];
        const int own = sameCellsAt(now, was, cols);
        if (own == 0 && valuesOf(now) < valuesOf(was) && valuesOf(was) > 1) return false;
        // A row that holds more values only other changed rows held than values in their
        // places is another row moved here (with its columns moved too, nothing else shows it).
        int elsewhere = 0;
        for (int c = 0; c < cols; ++c) {
            const SheetCellVal v = now.value(c);
            if (v.isEmpty() || v == was.value(c)) continue;
            const auto it = holders.constFind(cellKeyHash(v));
            if (it != holders.cend() && std::find(it->cbegin(), it->cend(), i) == it->cend()) ++elsewhere;
        }
        if (elsewhere > own) return false;
        for (int c = 0; c < cols; ++c) {
            const SheetCellVal v = now.value(c);
            if (v.isEmpty() || v == was.value(c)) continue;
            for (int d = 0; d < cols; ++d)
                if (d != c && v == was.value(d) && !(now.value(d) == was.value(d))) return false;
        }
        for (const int j : changed)
            if (j != i && sameCellsAt(now, base.data[j], cols) > own) return false;
    }
    return true;
}

// ---- Putting the items of both sides in one order ---------------------------------------------

// One item of the merge: the base item and each side's item it comes from (-1: none).
struct Triple {
    int b = -1;
    int l = -1;
    int r = -1;
    bool atTheEnd = false;  // new on both sides, one by where both put it (see mergeSequence)
};

struct SequenceMerge {
    std::vector<Triple> items;
    // Items one side took away and the other changed (they stay), by their base item, with
    // whether the local side took it away.
    QHash<int, bool> keptAgainst;
};

// The lines of `from` and `to` too far apart for the shortest edit script, met in order: each
// line of `to` meets the next equal line of `from` past the last one met. A worse script than
// the shortest, never one that meets nothing.
QList<LineDiff::Op> alikeInOrder(const QStringList& from, const QStringList& to)
{
    QHash<QString, std::vector<qsizetype>> where;  // each line's places in `from`, last first
    for (qsizetype i = from.size(); i-- > 0;) where[from[i]].push_back(i);
    QList<LineDiff::Op> out;
    qsizetype next = 0;
    const auto op = [](LineDiff::Op::Kind kind, const QString& text) {
        LineDiff::Op o;
        o.kind = kind;
        o.line = text;
        return o;
    };
    for (const QString& line : to) {
        std::vector<qsizetype>* at = nullptr;
        if (const auto it = where.find(line); it != where.end()) at = &*it;
        while (at && !at->empty() && at->back() < next) at->pop_back();
        if (!at || at->empty()) {
            out << op(LineDiff::Op::Kind::insert, line);
            continue;
        }
        const qsizetype i = at->back();
        at->pop_back();
        for (; next < i; ++next) out << op(LineDiff::Op::Kind::delete_, from[next]);
        out << op(LineDiff::Op::Kind::equal, line);
        next = i + 1;
    }
    for (; next < from.size(); ++next) out << op(LineDiff::Op::Kind::delete_, from[next]);
    return out;
}

// A side's pairs and moves, for the merged order.
struct Paired {
    const SheetMatch& m;
    const std::vector<char>& moved;
    bool isMoved(int s) const { return moved[size_t(s)] != 0; }
};

// The merged order of the items of both sides. A base item stays at its place unless a side
// took it away (it goes, but for a change of the other side: then it stays, as that side has
// it, and it is a conflict, unless `noRecord` says it held nothing) or moved it (it goes where
// that side put it; moved on both sides, where the local side put it unless `remoteMoveWins`).
// What a side inserted or moved goes after the base item it follows on that side; where both
// sides put items after the same one, the remote ones come first, and an item new on both sides
// alike (by `newKey`) is one item. After the last base item, where `oneAtTheEnd` takes every
// pair of the items both sides put there, in order, those are one item each.
SequenceMerge mergeSequence(int nBase, const Paired& l, const Paired& r,
                            const std::function<bool(bool local, int b)>& changed,
                            const std::function<QString(bool local, int s)>& newKey,
                            const std::function<bool(int b)>& remoteMoveWins, const std::function<bool(int b)>& noRecord,
                            const std::function<bool(int ls, int rs)>& oneAtTheEnd = {})
{
    enum class Where { gone, inPlace, atLocal, atRemote };
    SequenceMerge out;
    std::vector<Where> where(size_t(nBase), Where::gone);
    for (int b = 0; b < nBase; ++b) {
        const int li = l.m.toSide[size_t(b)];
        const int ri = r.m.toSide[size_t(b)];
        const bool lMoved = li >= 0 && l.isMoved(li);
        const bool rMoved = ri >= 0 && r.isMoved(ri);
        Where w = Where::inPlace;
        if (li < 0 && ri < 0) {
            w = Where::gone;
        } else if (li < 0 || ri < 0) {
            // Taken away on one side: it goes, unless the other side changed it.
            const bool keep = changed(li >= 0, b);
            w = !keep ? Where::gone : lMoved ? Where::atLocal : rMoved ? Where::atRemote : Where::inPlace;
            if (keep && !noRecord(b)) out.keptAgainst.insert(b, li < 0);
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
    const auto fill = [&](const Paired& p, Where movedHere, std::vector<std::vector<int>>& gaps) {
        int anchor = -1;
        for (int s = 0; s < int(p.m.toBase.size()); ++s) {
            const int b = p.m.toBase[size_t(s)];
            if (b >= 0 && !p.isMoved(s)) {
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
        const int b = l.m.toBase[size_t(s)];
        return Triple{b, s, b >= 0 ? r.m.toSide[size_t(b)] : -1};
    };
    const auto fromRemote = [&](int s) {
        const int b = r.m.toBase[size_t(s)];
        return Triple{b, b >= 0 ? l.m.toSide[size_t(b)] : -1, s};
    };
    const auto emitSlot = [&](size_t k) {
        const std::vector<int>& ls = lSlots[k];
        const std::vector<int>& rs = rSlots[k];
        if (oneAtTheEnd && k == size_t(nBase) && !ls.empty() && !rs.empty()) {
            const auto allNew = [](const Paired& p, const std::vector<int>& items) {
                return std::all_of(items.cbegin(), items.cend(), [&](int s) { return p.m.toBase[size_t(s)] < 0; });
            };
            const size_t both = std::min(ls.size(), rs.size());
            bool one = allNew(l, ls) && allNew(r, rs);
            for (size_t n = 0; n < both && one; ++n) one = oneAtTheEnd(ls[n], rs[n]);
            if (one) {
                for (size_t n = 0; n < both; ++n) out.items.push_back(Triple{-1, ls[n], rs[n], true});
                for (size_t n = both; n < rs.size(); ++n) out.items.push_back(fromRemote(rs[n]));
                for (size_t n = both; n < ls.size(); ++n) out.items.push_back(fromLocal(ls[n]));
                return;
            }
        }
        std::optional<QList<LineDiff::Op>> ops;
        if (!ls.empty() && !rs.empty()) {
            // Moved items are never alike: each has a key of its own.
            const auto keyOf = [&](bool local, int s) {
                const SheetMatch& m = local ? l.m : r.m;
                return m.toBase[size_t(s)] >= 0 ? QStringLiteral("\x02%1/%2").arg(int(local)).arg(s) : newKey(local, s);
            };
            QStringList rk, lk;
            for (int s : rs) rk << keyOf(false, s);
            for (int s : ls) lk << keyOf(true, s);
            ops = LineDiff::myersDiff(rk, lk);
            if (!ops) ops = alikeInOrder(rk, lk);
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
        if (where[size_t(b)] == Where::inPlace) out.items.push_back(Triple{b, l.m.toSide[size_t(b)], r.m.toSide[size_t(b)]});
        emitSlot(size_t(b) + 1);
    }
    return out;
}

// ---- What a side changed -------------------------------------------------------------------

// Whether a side changed base row `b` (its row `s`): a cell of a column both have, anything in
// a column the side added, or, for a row it archived in this change, a cell of the columns the
// row was stored with.
bool rowChanged(const Grid& base, const SideView& side, int b, int s)
{
    if (!side.m.laidOut[size_t(s)] && (base.archived(b) || side.g.archived(s))) return !(side.g.stored(s) == base.stored(b));
    return cellsDiffering(base, side, b, s, 1) > 0;
}

// Whether a side changed base column `b` (its column `s`): a cell of a data row both have,
// anything in a data row the side added, or the column's settings.
bool colChanged(const Grid& base, const SideView& side, int b, int s)
{
    if (!(side.g.colCfg(s) == base.colCfg(b))) return true;
    for (int i = 0; i < side.g.dataRows; ++i) {
        const int bi = side.m.rows.toBase[size_t(i)];
        const bool baseData = bi >= 0 && bi < base.dataRows;
        if (!baseData ? !side.g.at(i, s).isEmpty() : !(side.g.at(i, s) == base.at(bi, b))) return true;
    }
    return false;
}

// ---- Merging a tab whose rows and columns are matched -----------------------------------------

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

// A row as stored (archived before this change, or new in the archive), both sides may have
// changed: a side's row as a whole when only it changed, else cell by cell.
void mergeStoredRow(const SheetRow& was, const SheetRow* mine, const SheetRow* theirs, SheetRow& merged, SheetRow& back)
{
    if (!mine || !theirs) {
        merged = back = mine ? *mine : theirs ? *theirs : was;
        return;
    }
    if (*mine == was || *theirs == was || *mine == *theirs) {
        mergePlace(was, *mine, *theirs, merged, back);
        return;
    }
    const qsizetype n = std::max({was.size(), mine->size(), theirs->size()});
    merged = back = SheetRow(n);
    for (qsizetype c = 0; c < n; ++c) mergePlace(was.value(c), mine->value(c), theirs->value(c), merged[c], back[c]);
}

// A data row of the base that a side archived in this change (`t` its base row and its rows on
// the sides), merged in the layout the archiving side stored it in (the local one when both
// did): each cell from the versions that have its column, the other side's read through its own
// layout where it archived the row too. A change of the other side in a column the archived row
// has no cell for is not dropped: it follows the row's cells, after them (the local side's
// change there waits to be taken back, as a cell the remote side prevailed on).
void mergeArchivedRow(const Grid& b, const Triple& t, const SideView& l, const SideView& r, const std::vector<Triple>& cols,
                      SheetRow& merged, SheetRow& back)
{
    const bool byLocal = t.l > l.g.mark();
    const SideView& a = byLocal ? l : r;
    const SideView& o = byLocal ? r : l;
    const int at = byLocal ? t.l : t.r, ot = byLocal ? t.r : t.l;
    const SheetRow& stored = a.g.stored(at);
    const std::vector<int>& lay = a.m.layout[size_t(at)];
    merged = back = SheetRow(stored.size());
    std::vector<char> held(size_t(b.cols), 0), heldAdded(size_t(o.g.cols), 0);
    // The other side's cell of a column both sides put in beside the records, which the merge
    // made one. (Columns new on both sides and one because both are empty in the data rows tell
    // nothing of which an archived row's cell stood in.)
    const auto theirsAdded = [&](int archivingCol) -> const SheetCellVal* {
        for (const Triple& c : cols) {
            const int mine = byLocal ? c.l : c.r, oc = byLocal ? c.r : c.l;
            if (!c.atTheEnd || mine != archivingCol || oc < 0) continue;
            heldAdded[size_t(oc)] = 1;
            return o.m.laidOut[size_t(ot)] ? o.inLayout(ot, o.m.layout[size_t(ot)], -2 - oc) : &o.g.at(ot, oc);
        }
        return nullptr;
    };
    for (qsizetype p = 0; p < stored.size(); ++p) {
        const int bc = p < qsizetype(lay.size()) ? lay[size_t(p)] : -1;
        const SheetCellVal was = bc >= 0 ? b.at(t.b, bc) : SheetCellVal::empty();
        SheetCellVal theirs = was;
        if (bc >= 0) {
            held[size_t(bc)] = 1;
            if (const SheetCellVal* v = ot >= 0 ? o.baseCell(ot, bc) : nullptr) theirs = *v;
        } else if (bc <= -2 && ot >= 0) {
            if (const SheetCellVal* v = theirsAdded(-2 - bc)) theirs = *v;
        }
        const SheetCellVal& mine = stored[p];
        if (byLocal) mergePlace(was, mine, theirs, merged[p], back[p]);
        else mergePlace(was, theirs, mine, merged[p], back[p]);
    }
    if (ot < 0) return;
    // The other side's changes the archived row has no column for: in the base's columns first,
    // then in those the other side added, in its order.
    const auto follow = [&](const SheetCellVal& v) {
        merged << (byLocal ? v : SheetCellVal::empty());
        back << (byLocal ? SheetCellVal::empty() : v);
    };
    for (int bc = 0; bc < b.cols; ++bc) {
        if (held[size_t(bc)]) continue;
        if (const SheetCellVal* v = o.baseCell(ot, bc); v && !(*v == b.at(t.b, bc))) follow(*v);
    }
    for (int oc = 0; oc < o.g.cols; ++oc) {
        if (o.m.cols.toBase[size_t(oc)] >= 0 || heldAdded[size_t(oc)]) continue;
        const SheetCellVal* v = o.m.laidOut[size_t(ot)] ? o.inLayout(ot, o.m.layout[size_t(ot)], -2 - oc) : &o.g.at(ot, oc);
        if (v && !v->isEmpty()) follow(*v);
    }
}

// A merge of a tab, before its guesses are weighed.
struct TabMerge {
    SheetTab tab;
    // The merged tab with the local side back where the remote side prevailed; set only then.
    std::optional<SheetTab> back;
    QList<SheetCellConflict> cells;
    QList<SheetLineConflict> lines;
    QList<SheetGuessConflict> guesses;
    // Where the local rows and columns went; set only when one moved.
    std::optional<SheetMergeResult::Places> places;
    // A change of one side that no longer fits the other's (a merged range over a row taken
    // away): the merged tab cannot be used.
    bool misfit = false;
    // The rows (the mark among them) and columns in merged order, and where the mark is.
    std::vector<Triple> rows, cols;
    int markAt = 0;
    bool named() const
    {
        return !cells.isEmpty() || !lines.isEmpty() || !guesses.isEmpty() ||
               (back && (back->name != tab.name || !(back->meta == tab.meta)));
    }
};

// The cells of the two tabs (of the same rows and columns) that differ, as conflicts.
QList<SheetCellConflict> differingCells(const SheetTab& merged, const SheetTab& back)
{
    QList<SheetCellConflict> out;
    const auto rows = [&](const QList<SheetRow>& m, const QList<SheetRow>& k, bool archived) {
        for (int i = 0; i < m.size() && i < k.size(); ++i) {
            const qsizetype n = std::max(m[i].size(), k[i].size());
            for (int c = 0; c < n; ++c)
                if (!(m[i].value(c) == k[i].value(c)))
                    out << SheetCellConflict{merged.id, CellRef{i, c}, k[i].value(c), m[i].value(c), archived};
        }
    };
    rows(merged.data, back.data, false);
    rows(merged.archive.value_or(QList<SheetRow>()), back.archive.value_or(QList<SheetRow>()), true);
    return out;
}

// Two edits of one tab from a common base, with each side's rows and columns matched: rows and
// columns merged as records, then each cell, the name and every setting on its own.
TabMerge mergeMatched(const Grid& b, const Grid& lg, const Grid& rg, const SideMatch& lm, const SideMatch& rm)
{
    TabMerge out;
    const SheetTab &bt = b.tab, &lt = lg.tab, &rt = rg.tab;
    const SideView l{lg, lm}, r{rg, rm};
    const auto changedOn = [&](bool local, int i) {
        return local ? rowChanged(b, l, i, lm.rows.toSide[size_t(i)]) : rowChanged(b, r, i, rm.rows.toSide[size_t(i)]);
    };
    const auto colChangedOn = [&](bool local, int c) {
        return local ? colChanged(b, l, c, lm.cols.toSide[size_t(c)]) : colChanged(b, r, c, rm.cols.toSide[size_t(c)]);
    };
    // Columns first: a row new on both sides is one row when it holds the same in every column
    // of the merge. A column new on both sides is one column when both are empty.
    const auto emptyColumn = [](const Grid& g, int s) {
        for (int i = 0; i < g.dataRows; ++i)
            if (g.at(i, s).kind() != SheetCellVal::Kind::empty) return false;
        return true;
    };
    // Both sides ending with an empty column put in since, where the base ends with a column
    // that holds something, is the editor's blank column beside the records, put in on each
    // device and typed into there: the columns each put in after the last of the base's are the
    // same places, one by one, unless a record holds two values in one. (A base that keeps the
    // blank column has it paired as its own; and where a side took a base column away, or
    // rewrote one whole, a column it has there may be that one.)
    const auto keptEvery = [&](const SideMatch& m) {
        return std::none_of(m.cols.toSide.cbegin(), m.cols.toSide.cend(), [](int s) { return s < 0; });
    };
    const bool bothGrewTheMargin = b.cols > 0 && !emptyColumn(b, b.cols - 1) && keptEvery(lm) && keptEvery(rm) &&
                                   lg.cols > b.cols && rg.cols > b.cols &&
                                   lm.cols.toBase[size_t(lg.cols - 1)] < 0 &&
                                   rm.cols.toBase[size_t(rg.cols - 1)] < 0 && emptyColumn(lg, lg.cols - 1) &&
                                   emptyColumn(rg, rg.cols - 1);
    // (A blank row both typed into, read as two new rows, is one record here: its two values
    // would otherwise stand in one column on two rows.)
    const auto sameMarginColumn = [&](int ls, int rs) {
        for (int i = 0; i < lg.dataRows; ++i) {
            const int bi = lm.rows.toBase[size_t(i)] >= 0 ? lm.rows.toBase[size_t(i)] : lm.splitFrom.value(i, -1);
            int ri = bi >= 0 && bi < b.dataRows ? rm.rows.toSide[size_t(bi)] : -1;
            for (auto it = rm.splitFrom.cbegin(); ri < 0 && bi >= 0 && it != rm.splitFrom.cend(); ++it)
                if (it.value() == bi) ri = it.key();
            if (ri < 0 || ri >= rg.dataRows) continue;
            const SheetCellVal &mine = lg.at(i, ls), &theirs = rg.at(ri, rs);
            if (!mine.isEmpty() && !theirs.isEmpty() && !(mine == theirs)) return false;
        }
        return true;
    };
    const SequenceMerge cols = mergeSequence(
        b.cols, Paired{lm.cols, lm.colMoved}, Paired{rm.cols, rm.colMoved}, colChangedOn,
        [&](bool local, int s) {
            const Grid& g = local ? lg : rg;
            return emptyColumn(g, s) ? QStringLiteral("\x03") : QStringLiteral("\x03%1/%2").arg(int(local)).arg(s);
        },
        [](int) { return false; }, [](int) { return false; },
        bothGrewTheMargin ? std::function<bool(int, int)>(sameMarginColumn) : std::function<bool(int, int)>());
    const SequenceMerge rows = mergeSequence(
        b.rows, Paired{lm.rows, lm.rowMoved}, Paired{rm.rows, rm.rowMoved}, changedOn,
        [&](bool local, int s) {
            QString key;
            // An archived row keeps its cells as stored, in columns the merge may not have:
            // alike only where all of them are.
            if (const Grid& g = local ? lg : rg; g.archived(s)) {
                key = QStringLiteral("\x04");
                for (const SheetCellVal& c : g.stored(s)) appendCellKey(key, c), key += QChar(0x1f);
                return key;
            }
            for (const Triple& c : cols.items) {
                const int sc = local ? c.l : c.r;
                appendCellKey(key, sc >= 0 ? (local ? lg : rg).at(s, sc) : SheetCellVal::empty());
                key += QChar(0x1f);
            }
            return key;
        },
        // Archived on one side and moved among the data rows on the other: archived.
        [&](int i) { return rg.archived(rm.rows.toSide[size_t(i)]) && lm.rows.toSide[size_t(i)] < lg.mark(); },
        // A blank row is no record: typed into on one side and taken away on the other, the
        // typed row stays as a new one, with nothing to decide.
        [&](int i) { return i < b.mark() && isBlankRow(b.stored(i)); });
    out.rows = rows.items;
    out.cols = cols.items;

    SheetTab& m = out.tab;
    SheetTab k;
    m.id = k.id = rt.id;
    mergePlace(bt.name, lt.name, rt.name, m.name, k.name);

    // The cells, each from the versions that have both its row and its column; the rows before
    // the mark are the data rows, those after it the archive.
    const int nCols = int(cols.items.size());
    const int markAt = int(std::find_if(rows.items.cbegin(), rows.items.cend(), [&](const Triple& t) { return t.b == b.mark(); })
                           - rows.items.cbegin());
    out.markAt = markAt;
    // Which version each data cell came from (0 base, 1 local, 2 remote), for the spans of
    // merged ranges; in the merge, and in what an undo of it gives back.
    const Grid* const versions[] = {&b, &lg, &rg};
    std::vector<quint8> mFrom(size_t(markAt) * size_t(nCols), 0), kFrom = mFrom;
    const auto fromAt = [&](int i, int c) { return size_t(i) * size_t(nCols) + size_t(c); };
    // With the columns where they were on every side, a row only one side changed is that side's
    // row as it stands.
    bool colsStand = b.cols == nCols && lg.cols == nCols && rg.cols == nCols;
    for (int c = 0; colsStand && c < nCols; ++c) {
        const Triple& ci = cols.items[size_t(c)];
        colsStand = ci.b == c && ci.l == c && ci.r == c;
    }
    QList<SheetRow> mRows, kRows;
    for (int i = 0; i < int(rows.items.size()); ++i) {
        if (i == markAt) continue;
        const Triple& ri = rows.items[size_t(i)];
        if (i > markAt && (ri.b < 0 || b.archived(ri.b))) {
            // A row that was archived before (or is new in the archive) keeps its own columns.
            SheetRow mr, kr;
            mergeStoredRow(ri.b >= 0 ? b.stored(ri.b) : SheetRow(), ri.l >= 0 ? &lg.stored(ri.l) : nullptr,
                           ri.r >= 0 ? &rg.stored(ri.r) : nullptr, mr, kr);
            mRows << mr;
            kRows << kr;
            continue;
        }
        if (i > markAt) {
            // Archived in this change: the row keeps the columns it has on the side that archived
            // it, and takes the other side's edits of those columns.
            SheetRow mr, kr;
            mergeArchivedRow(b, ri, l, r, cols.items, mr, kr);
            mRows << mr;
            kRows << kr;
            continue;
        }
        if (colsStand && ri.b >= 0 && ri.l >= 0 && ri.r >= 0) {
            const SheetRow &was = b.stored(ri.b), &mine = lg.stored(ri.l), &theirs = rg.stored(ri.r);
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
            const SheetCellVal& was = inB ? b.at(ri.b, ci.b) : SheetCellVal::empty();
            const SheetCellVal& mine = inL ? lg.at(ri.l, ci.l) : was;
            const SheetCellVal& theirs = inR ? rg.at(ri.r, ci.r) : was;
            // Its row gone on one side and its column on the other, both kept for the other's
            // change: the cell as it was.
            if (!inL && !inR) {
                mr[c] = kr[c] = was;
                continue;
            }
            mergePlace(was, inL ? mine : theirs, inR ? theirs : mine, mr[c], kr[c]);
            mFrom[fromAt(i, c)] = inR && mr[c] == theirs ? 2 : inL && mr[c] == mine ? 1 : 0;
            kFrom[fromAt(i, c)] = inL && kr[c] == mine ? 1 : inR && kr[c] == theirs ? 2 : 0;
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
                const bool madeHere = v != 0 && !(ri.b >= 0 && ci.b >= 0 && cell == b.at(ri.b, ci.b));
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
    const SheetMeta &bm = bt.meta, &lmeta = lt.meta, &rmeta = rt.meta;
    mm.cols = km.cols = nCols;
    QMap<QString, SheetColCfg> mCfg, kCfg;
    for (int c = 0; c < nCols; ++c) {
        const Triple& ci = cols.items[size_t(c)];
        const auto one = [&](auto read, auto& mv, auto& kv) {
            using V = std::decay_t<decltype(mv)>;
            const V was = ci.b >= 0 ? read(b, ci.b) : V();
            const V mine = ci.l >= 0 ? read(lg, ci.l) : was;
            const V theirs = ci.r >= 0 ? read(rg, ci.r) : was;
            mergePlace(was, ci.l >= 0 ? mine : theirs, ci.r >= 0 ? theirs : mine, mv, kv);
        };
        std::optional<double> mw, kw;
        one([](const Grid& g, int x) { return g.width(x); }, mw, kw);
        mm.colW << mw.value_or(100.0);
        km.colW << kw.value_or(100.0);
        std::optional<SheetColCfg> mc, kc;
        one([](const Grid& g, int x) { return g.colCfg(x); }, mc, kc);
        if (mc) mCfg.insert(FormulaEngine::colLetters(c), *mc);
        if (kc) kCfg.insert(FormulaEngine::colLetters(c), *kc);
    }
    // A tab without settings for its columns keeps that (absent or empty) as the sides left it.
    const bool cfgPresent = lmeta.colCfg.has_value() == bm.colCfg.has_value() ? rmeta.colCfg.has_value()
                                                                              : lmeta.colCfg.has_value();
    if (!mCfg.isEmpty() || cfgPresent) mm.colCfg = mCfg;
    if (!kCfg.isEmpty() || cfgPresent) km.colCfg = kCfg;
    mergePlace(ruleInMerge(bm.autoDate, b, placesOfCols[0]), ruleInMerge(lmeta.autoDate, lg, placesOfCols[1]),
               ruleInMerge(rmeta.autoDate, rg, placesOfCols[2]), mm.autoDate, km.autoDate);
    mergePlace(ruleInMerge(bm.autoArchive, b, placesOfCols[0]), ruleInMerge(lmeta.autoArchive, lg, placesOfCols[1]),
               ruleInMerge(rmeta.autoArchive, rg, placesOfCols[2]), mm.autoArchive, km.autoArchive);
    mergePlace(bm.frozenRows, lmeta.frozenRows, rmeta.frozenRows, mm.frozenRows, km.frozenRows);
    mergePlace(bm.frozenCols, lmeta.frozenCols, rmeta.frozenCols, mm.frozenCols, km.frozenCols);
    mergePlace(bm.rowHeight, lmeta.rowHeight, rmeta.rowHeight, mm.rowHeight, km.rowHeight);
    mergePlace(bm.fontSize, lmeta.fontSize, rmeta.fontSize, mm.fontSize, km.fontSize);
    // The settings for new columns are a setting like the others: the remote one prevails where
    // both changed them, and the user's waits to be taken back.
    mergePlace(bm.defaultColCfg, lmeta.defaultColCfg, rmeta.defaultColCfg, mm.defaultColCfg, km.defaultColCfg);

    // The archive: its rows as merged, present when it holds rows or as the sides left it.
    const bool archivePresent = lt.archive.has_value() == bt.archive.has_value() ? rt.archive.has_value()
                                                                                : lt.archive.has_value();
    if (!mArchive.isEmpty() || archivePresent) {
        m.archive = mArchive;
        k.archive = kArchive;
    }

    // The rows and columns kept against one side's removal, where they are in the merge.
    for (int i = 0; i < int(rows.items.size()); ++i) {
        if (i == markAt) continue;
        if (const auto it = rows.keptAgainst.constFind(rows.items[size_t(i)].b); it != rows.keptAgainst.cend())
            out.lines << SheetLineConflict{m.id, false, i < markAt ? i : i - markAt - 1, *it, i > markAt};
    }
    for (int c = 0; c < nCols; ++c)
        if (const auto it = cols.keptAgainst.constFind(cols.items[size_t(c)].b); it != cols.keptAgainst.cend())
            out.lines << SheetLineConflict{m.id, true, c, *it};

    // What the user would have back: named cell by cell, as the merged tab has them.
    if (!(k == m)) {
        out.cells = differingCells(m, k);
        out.back = std::move(k);
    }

    SheetMergeResult::Places places{m.id, QList<int>(lg.dataRows, -1), QList<int>(lg.cols, -1)};
    for (int i = 0; i < markAt; ++i)
        if (const int s = rows.items[size_t(i)].l; s >= 0 && s < lg.dataRows) places.rows[s] = i;
    for (int c = 0; c < nCols; ++c)
        if (const int s = cols.items[size_t(c)].l; s >= 0) places.cols[s] = c;
    const auto inPlace = [](const QList<int>& at) {
        for (int x = 0; x < at.size(); ++x)
            if (at[x] != x) return false;
        return true;
    };
    if (!inPlace(places.rows) || !inPlace(places.cols)) out.places = std::move(places);
    return out;
}

// ---- Guesses ---------------------------------------------------------------------------------

// Whether two merged tabs hold the same records: the same rows (data and archived) and columns,
// whatever their order.
bool sameRecords(const SheetTab& a, const SheetTab& b)
{
    if (a.meta.cols != b.meta.cols || a.data.size() != b.data.size()) return false;
    if (a.archive.value_or(QList<SheetRow>()).size() != b.archive.value_or(QList<SheetRow>()).size()) return false;
    const auto keys = [](const QList<SheetRow>& rows) {
        QStringList out;
        for (const SheetRow& row : rows) {
            QString k;
            for (const SheetCellVal& c : row) appendCellKey(k, c), k += QChar(0x1f);
            out << k;
        }
        out.sort();
        return out;
    };
    if (keys(a.data) != keys(b.data)) return false;
    if (keys(a.archive.value_or(QList<SheetRow>())) != keys(b.archive.value_or(QList<SheetRow>()))) return false;
    // The columns: each as its cells down the data rows, whatever the order of the columns.
    QList<SheetRow> ac, bc;
    for (int c = 0; c < a.meta.cols; ++c) {
        SheetRow x, y;
        for (const SheetRow& row : a.data) x << row.value(c);
        for (const SheetRow& row : b.data) y << row.value(c);
        ac << x;
        bc << y;
    }
    return keys(ac) == keys(bc);
}

// The cells of a merged row or column.
QList<SheetCellVal> cellsOf(const SheetTab& t, bool column, bool archived, int index)
{
    if (index < 0) return {};
    if (column) {
        QList<SheetCellVal> out;
        for (const SheetRow& row : t.data) out << row.value(index);
        return out;
    }
    const QList<SheetRow>& rows = archived ? *t.archive : t.data;
    return index < rows.size() ? rows[index] : QList<SheetCellVal>();
}

// Where the item of a version (`local` side, or remote, its index `at`) is in a merge's rows or
// columns: the data row (or archived row, `archived` set) or the column; -1 when gone.
int placeIn(const TabMerge& m, bool column, bool local, int at, bool& archived)
{
    archived = false;
    const std::vector<Triple>& items = column ? m.cols : m.rows;
    for (int x = 0; x < int(items.size()); ++x) {
        if ((local ? items[size_t(x)].l : items[size_t(x)].r) != at) continue;
        if (column || x < m.markAt) return x;
        archived = true;
        return x - m.markAt - 1;
    }
    return -1;
}

// Another reading of one side's match: a tie the ladder broke, taken the other way (rows or
// columns), or another layout that fits a row archived in this change as well.
struct Reading {
    bool local = true;
    bool column = false;
    SheetMatchTie tie;
    int row = -1;  // a layout's row; -1 for a tie
    std::vector<int> layout;
    std::optional<SheetMatch> cols;  // a whole other reading of the columns
};

// Whether a reading still applies to a side's match: its pairs are as the tie has them (or the
// row is laid out otherwise than it says).
bool applies(const SideMatch& side, const Reading& r)
{
    if (r.row >= 0) return side.layout[size_t(r.row)] != r.layout;
    if (r.cols) return side.cols.toBase != r.cols->toBase;
    const SheetMatch& m = r.column ? side.cols : side.rows;
    return pairHolds(m, r.tie.b1, r.tie.s1) && pairHolds(m, r.tie.b2, r.tie.s2);
}

// The side's match as the reading has it, and the reading that gives the match back.
SideMatch readOtherwise(const Grid& b, const Grid& sg, const SideMatch& side, Reading& r)
{
    SideMatch alt = side;
    if (r.row >= 0) {
        std::swap(alt.layout[size_t(r.row)], r.layout);
        return alt;
    }
    if (r.cols) {
        alt.cols = *r.cols;
        matchRowsThrough(b, sg, alt);
        alt.colTies = side.colTies;
        alt.colsAsWell = side.colsAsWell;
        r.cols = side.cols;
        return alt;
    }
    if (r.column) {
        alt.cols = side.cols.swapped(r.tie);
        matchRowsThrough(b, sg, alt);
        // The rows as this reading has them are the ones its ties are about.
        alt.colTies = side.colTies;
    } else {
        alt.rows = side.rows.swapped(r.tie);
        deriveFromPairs(b, sg, alt);
        alt.rowTies = side.rowTies;
        alt.colTies = side.colTies;
    }
    r.tie = SheetMatchTie{r.tie.b1, r.tie.s2, r.tie.b2, r.tie.s1};
    return alt;
}

// What a side did with a base item, as far as a tie between two of them can turn on it: what
// became of it, and what its row or column holds there.
struct Fate {
    enum Kind { none, gone, stays, moved, archived, changed } kind = none;
    QString content;
    bool operator==(const Fate&) const = default;
};

Fate fateOn(const Grid& b, const Grid& og, const SideMatch& other, bool column, int bi)
{
    Fate f;
    if (bi < 0) return f;
    const SheetMatch& om = column ? other.cols : other.rows;
    const int s = om.toSide[size_t(bi)];
    if (s < 0) {
        f.kind = Fate::gone;
        return f;
    }
    const SideView ov{og, other};
    if (column) {
        for (int i = 0; i < og.dataRows; ++i) appendCellKey(f.content, og.at(i, s)), f.content += QChar(0x1f);
    } else {
        for (const SheetCellVal& c : og.stored(s)) appendCellKey(f.content, c), f.content += QChar(0x1f);
    }
    if (column ? colChanged(b, ov, bi, s) : rowChanged(b, ov, bi, s)) f.kind = Fate::changed;
    else if (!column && og.archived(s) && !b.archived(bi)) f.kind = Fate::archived;
    else f.kind = (column ? other.colMoved : other.rowMoved)[size_t(s)] ? Fate::moved : Fate::stays;
    return f;
}

// How many rows of a tab hold something (data and archive): records a reading keeps.
int recordsHeld(const SheetTab& t)
{
    int n = 0;
    for (const QList<SheetRow>* rows : {&t.data, t.archive ? &*t.archive : nullptr}) {
        if (!rows) continue;
        for (const SheetRow& row : *rows) n += isBlankRow(row) ? 0 : 1;
    }
    return n;
}

// Up to this many other readings of a tab are merged, and up to this many times a reading that
// keeps more is taken instead of the first.
constexpr int kTiesWeighed = 64;
constexpr int kReadingsTaken = 4;

// The other readings of both sides' matches that merge otherwise. Where one keeps more records
// than the merge (a row the sides kept that the merge's reading lets go), the merge takes it
// instead; the others are named in `merged`: for each, the row or column of the
// user's sheet it concerns, the other device's it may be instead, and its cells in both readings.
void weighTies(const Grid& b, const Grid& lg, const Grid& rg, SideMatch lm, SideMatch rm, TabMerge& merged)
{
    std::vector<Reading> readings;
    for (const bool local : {true, false}) {
        const SideMatch& side = local ? lm : rm;
        for (const bool column : {false, true})
            for (const SheetMatchTie& t : column ? side.colTies : side.rowTies) readings.push_back(Reading{local, column, t, -1, {}, {}});
        const Grid& sg = local ? lg : rg;
        for (int s = sg.mark() + 1; s < sg.rows; ++s)
            for (const std::vector<int>& lay : side.alsoFits[size_t(s)]) readings.push_back(Reading{local, false, {}, s, lay, {}});
        for (const SheetMatch& cols : side.colsAsWell) readings.push_back(Reading{local, true, {}, -1, {}, cols});
    }
    if (readings.empty()) return;
    int weighed = 0;
    // The reading's merge, where it merges otherwise and counts (nothing else).
    const auto weigh = [&](Reading& r, SideMatch& alt) -> std::optional<TabMerge> {
        const SideMatch& side = r.local ? lm : rm;
        const SideMatch& other = r.local ? rm : lm;
        const Grid& sg = r.local ? lg : rg;
        const Grid& og = r.local ? rg : lg;
        if (weighed >= kTiesWeighed || !applies(side, r)) return std::nullopt;
        if (r.row >= 0) {
            // A layout counts where the other side still has the row (its changes land by it); a
            // reading taken before may have left the row no base row at all.
            const int bi = side.rows.toBase[size_t(r.row)];
            if (bi < 0 || other.rows.toSide[size_t(bi)] < 0) return std::nullopt;
        } else if (!r.column && fateOn(b, og, other, false, r.tie.b1) == fateOn(b, og, other, false, r.tie.b2)) {
            // A row tie counts where the other side treated the two rows differently; a column
            // tie reads this side's rows otherwise too, so it is weighed whatever the other did.
            return std::nullopt;
        }
        ++weighed;
        alt = readOtherwise(b, sg, side, r);
        // A reading of the columns that keeps a column the rows the side archived show it took
        // away reads values into a column that is gone: neither taken nor offered.
        if (r.column && pairedColumnsArchivedWithout(b, sg, alt)) return std::nullopt;
        TabMerge again = r.local ? mergeMatched(b, lg, rg, alt, rm) : mergeMatched(b, lg, rg, lm, alt);
        if (again.misfit || !SheetTab::isWithinLimits(again.tab) || sameRecords(again.tab, merged.tab)) return std::nullopt;
        return again;
    };
    for (int taken = 0; taken < kReadingsTaken; ++taken) {
        bool took = false;
        for (Reading& r : readings) {
            // (A whole other reading of the columns is only offered: what it keeps of the rows
            // follows from columns nothing tells apart.)
            if (r.cols) continue;
            Reading tried = r;
            SideMatch alt;
            std::optional<TabMerge> again = weigh(tried, alt);
            if (!again || recordsHeld(again->tab) <= recordsHeld(merged.tab)) continue;
            (r.local ? lm : rm) = std::move(alt);
            merged = std::move(*again);
            r = tried;  // now the reading that gives the first one back
            took = true;
            break;
        }
        if (!took) break;
    }
    const auto add = [&](SheetGuessConflict g) {
        for (const SheetGuessConflict& o : std::as_const(merged.guesses))
            if (o.column == g.column && o.archived == g.archived && o.index == g.index) return;
        merged.guesses << std::move(g);
    };
    // Names the guess of another reading's merge: the row or column of the user's sheet it is
    // about (or, where the user has none there, the remote one) and the other device's it may be.
    const auto name = [&](bool column, int userItem, int otherItem, int remoteItem, const TabMerge& again, bool archiveToo = false) {
        bool archived = false, archivedAgain = false;
        int at = -1, atAgain = -1;
        if (userItem >= 0) {
            at = placeIn(merged, column, true, userItem, archived);
            atAgain = placeIn(again, column, true, userItem, archivedAgain);
        }
        if (at < 0 && atAgain < 0 && remoteItem >= 0) {
            // The user has no item there: the remote one names the place.
            at = placeIn(merged, column, false, remoteItem, archived);
            atAgain = placeIn(again, column, false, remoteItem, archivedAgain);
        }
        if (at < 0 && atAgain < 0) return;
        SheetGuessConflict g;
        g.tabId = merged.tab.id;
        g.column = column;
        // Left out of the merge, it is named by the tab alone (index -1).
        g.archived = at >= 0 ? archived : archivedAgain;
        g.index = at;
        g.otherIndex = otherItem >= 0 && (column || otherItem < rg.mark()) ? otherItem : -1;
        g.merged = cellsOf(merged.tab, column, archived, at);
        g.other = cellsOf(again.tab, column, archivedAgain, atAgain);
        g.reading = again.tab;
        // Alike in both readings, and kept alike (in the data rows or in the archive), the guess
        // changes nothing of it: the tie was about another row.
        if (g.merged == g.other && at >= 0 && atAgain >= 0 && archived == archivedAgain) {
            // A column read otherwise may change only what the rows archived hold of it (a
            // value of a column taken away since, kept, or the side's change to it): the guess is
            // then about the first archived row it changes.
            if (!column || !archiveToo) return;
            const QList<SheetRow> none, &mine = merged.tab.archive ? *merged.tab.archive : none,
                                        &theirs = again.tab.archive ? *again.tab.archive : none;
            if (mine.size() != theirs.size()) return;
            int k = 0;
            while (k < mine.size() && mine[k] == theirs[k]) ++k;
            if (k == mine.size()) return;
            g.column = false;
            g.archived = true;
            g.index = k;
            g.otherIndex = -1;
            g.merged = mine[k];
            g.other = theirs[k];
        }
        add(std::move(g));
    };
    // The item of a side a tie is about: the one whose partner the other reading changes.
    const auto itemOf = [](const SheetMatchTie& t) { return t.s1 >= 0 ? t.s1 : t.s2; };
    // How many changes each side's match as taken reads (counted once, where a column reading
    // asks).
    std::optional<int> changesAsTaken[2];
    const auto changesOf = [&](bool local) {
        std::optional<int>& n = changesAsTaken[local ? 0 : 1];
        if (!n) n = cellsChanged(b, local ? lg : rg, local ? lm : rm);
        return *n;
    };
    for (Reading r : readings) {
        SideMatch alt;
        const Reading asGiven = r;
        const std::optional<TabMerge> again = weigh(r, alt);
        if (!again) continue;
        const bool column = asGiven.column;
        // The row or column of the user's sheet the guess is about, and the other device's it may
        // be: this side's item whose partner the other reading changes, and the other side's
        // item of its partner there; for a layout, the archived row itself.
        int userItem = -1, otherItem = -1, remoteItem = -1;
        if (asGiven.row >= 0) {
            (asGiven.local ? userItem : remoteItem) = asGiven.row;
        } else {
            // This side's item and the base item the other reading pairs it with: for a whole
            // reading of the columns, the first column it pairs otherwise.
            int mine = -1, againBase = -1;
            if (asGiven.cols) {
                const SheetMatch& now = (asGiven.local ? lm : rm).cols;
                for (int c = 0; c < int(now.toBase.size()) && mine < 0; ++c)
                    if (now.toBase[size_t(c)] != asGiven.cols->toBase[size_t(c)]) mine = c;
                againBase = mine >= 0 ? asGiven.cols->toBase[size_t(mine)] : -1;
            } else {
                mine = itemOf(asGiven.tie);
                againBase = asGiven.tie.s1 >= 0 ? asGiven.tie.b2 : asGiven.tie.b1;
            }
            const SheetMatch& userMatch = column ? lm.cols : lm.rows;
            const SheetMatch& remoteMatch = column ? rm.cols : rm.rows;
            userItem = asGiven.local ? mine : againBase >= 0 ? userMatch.toSide[size_t(againBase)] : -1;
            otherItem = !asGiven.local ? mine : againBase >= 0 ? remoteMatch.toSide[size_t(againBase)] : -1;
            if (!asGiven.local) remoteItem = mine;
        }
        // (A reading that changes only rows archived is offered where it reads the side with
        // as few changes: otherwise the archive would be a guess wherever columns alike are.)
        const bool asFew = column && cellsChanged(b, asGiven.local ? lg : rg, alt) <= changesOf(asGiven.local);
        name(column, userItem, otherItem, remoteItem, *again, asFew);
    }
    // A base row both sides may have rewritten whole (each left a tie on it): each reading alone
    // may keep the same records, where both together make one row of the two, whose cells then
    // clash. The two readings together are weighed as one guess.
    const auto on = [](const SheetMatchTie& t, int x) { return x >= 0 && (t.b1 == x || t.b2 == x); };
    for (const Reading& l : readings) {
        if (!l.local || l.column || l.row >= 0) continue;
        for (const Reading& r : readings) {
            if (r.local || r.column || r.row >= 0 || (!on(r.tie, l.tie.b1) && !on(r.tie, l.tie.b2))) continue;
            if (weighed >= kTiesWeighed || !applies(lm, l) || !applies(rm, r)) continue;
            ++weighed;
            Reading lr = l, rr = r;
            const TabMerge again = mergeMatched(b, lg, rg, readOtherwise(b, lg, lm, lr), readOtherwise(b, rg, rm, rr));
            if (again.misfit || !SheetTab::isWithinLimits(again.tab) || sameRecords(again.tab, merged.tab)) continue;
            name(false, itemOf(l.tie), itemOf(r.tie), itemOf(r.tie), again);
        }
    }
}

// A blank row both sides typed into otherwise, where a side inserted rows: each is as likely a
// row of its own put there as the blank one typed into, so they are two new rows (the blank one
// gone on both), not one row whose cells clash.
void splitRowsTypedOnBothSides(const Grid& b, const Grid& l, const Grid& r, SideMatch& lm, SideMatch& rm)
{
    if (l.dataRows <= b.dataRows && r.dataRows <= b.dataRows) return;
    bool split = false;
    for (int i = 0; i < b.mark(); ++i) {
        const int li = lm.rows.toSide[size_t(i)], ri = rm.rows.toSide[size_t(i)];
        if (li < 0 || ri < 0 || li >= l.mark() || ri >= r.mark() || !isBlankRow(b.stored(i))) continue;
        if (isBlankRow(l.stored(li)) || isBlankRow(r.stored(ri)) || l.stored(li) == r.stored(ri)) continue;
        lm.rows.toSide[size_t(i)] = lm.rows.toBase[size_t(li)] = -1;
        rm.rows.toSide[size_t(i)] = rm.rows.toBase[size_t(ri)] = -1;
        lm.splitFrom.insert(li, i);
        rm.splitFrom.insert(ri, i);
        split = true;
    }
    if (!split) return;
    deriveFromPairs(b, l, lm);
    deriveFromPairs(b, r, rm);
}

// Two edits of one tab from a common base: rows and columns matched, merged as records, and the
// ties of the matching weighed.
TabMerge mergeTab(const SheetTab& bt, const SheetTab& lt, const SheetTab& rt)
{
    if (lt == bt) {
        TabMerge out;
        out.tab = rt;
        return out;
    }
    if (rt == bt || rt == lt) {
        TabMerge out;
        out.tab = lt;
        return out;
    }
    const Grid b(bt), l(lt, &b), r(rt, &b);
    const bool still = standsStill(bt, lt) && standsStill(bt, rt);
    SideMatch lm = still ? inPlaceMatch(b, l) : matchSide(b, l);
    SideMatch rm = still ? inPlaceMatch(b, r) : matchSide(b, r);
    if (!still) splitRowsTypedOnBothSides(b, l, r, lm, rm);
    TabMerge out = mergeMatched(b, l, r, lm, rm);
    if (!still) weighTies(b, l, r, lm, rm, out);
    return out;
}

// Where the data rows and the columns of `from` are in `to`, a later version of the same tab
// (-1: taken away), matched as a merge matches a side with its base; nothing when every row and
// column kept its place.
std::optional<SheetMergeResult::Places> placesOf(const SheetTab& from, const SheetTab& to)
{
    if (from == to) return std::nullopt;
    const Grid f(from), t(to, &f);
    const SideMatch side = standsStill(from, to) ? inPlaceMatch(f, t) : matchSide(f, t);
    SheetMergeResult::Places places{to.id, QList<int>(f.dataRows, -1), QList<int>(f.cols, -1)};
    bool moved = false;
    for (int i = 0; i < f.dataRows; ++i) {
        const int s = side.rows.toSide[size_t(i)];
        places.rows[i] = s >= 0 && s < t.dataRows ? s : -1;
        moved |= places.rows[i] != i;
    }
    for (int c = 0; c < f.cols; ++c) {
        places.cols[c] = side.cols.toSide[size_t(c)];
        moved |= places.cols[c] != c;
    }
    if (!moved) return std::nullopt;
    return places;
}

// Tabs by their id (ids made unique first, as every reader makes them).
struct KeyedTabs {
    QStringList keys;
    QHash<QString, const SheetTab*> tabs;
    QString activeKey;
};

KeyedTabs keyedTabs(const SheetData& sheet)
{
    KeyedTabs out;
    for (const SheetTab& t : sheet.tabs) {
        out.keys << t.id;
        out.tabs.insert(t.id, &t);
    }
    if (!sheet.tabs.isEmpty()) out.activeKey = out.keys[sheet.activeIdx()];
    return out;
}

}  // namespace

SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote)
{
    // A sheet built with two tabs of one id meets as the readers would give it: each tab its own.
    SheetData uniqueBase = base, uniqueLocal = local, uniqueRemote = remote;
    const bool baseRenamed = uniqueBase.makeTabIdsUnique();
    const bool localRenamed = uniqueLocal.makeTabIdsUnique();
    const bool remoteRenamed = uniqueRemote.makeTabIdsUnique();
    if (baseRenamed || localRenamed || remoteRenamed) return sheetThreeWayMerge(uniqueBase, uniqueLocal, uniqueRemote);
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
                TabMerge alone;
                alone.tab = mine;
                kept.insert(key, alone);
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
        out.guesses << m.guesses;
        out.conflict = out.conflict || m.named();
    }
    out.conflict = out.conflict || !out.tabs.isEmpty();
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
