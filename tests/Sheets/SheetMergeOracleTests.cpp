// Generated merges checked against what the records call for. A base tab of one of seven kinds
// (rows with an id, all cells distinct, repeated rows, rows equal but for one cell, numbers only,
// blank rows, a header row), a third of them with the blank rows below and columns beside the
// records that a sheet saved from the editor keeps; on each side 1 to 6 operations of the sheet
// model (row insert, delete, archive and move, column insert, delete and move, cell edits), each
// tracked by the identity of the record and the column it touched. On those kept in the editor, a
// value typed into the last column grows a blank one beside it, as the editor does. An oracle that
// knows those identities says what the merge must hold: every edit on its own record and column,
// nothing taken away on one side and untouched on the other back, nothing twice, the archive in
// its own columns (an archived row keeps the values of columns deleted after it was archived). A merge is right by
// any history that gives the same three sheets as the one generated, with as many changes: one that
// swaps records (or columns) a side shows alike (copies in the base, or ones that differ only where
// the side took away or typed over both); one that reads a record taken away with a new one typed
// in at its place as that record rewritten; and, on a side that also moved, inserted, deleted or
// archived, one that reads a record or column it shows nothing of as taken away with a new one in
// its place. Columns are read as rewritten in place as records are; columns put in and base
// columns blank in every record as one another (nothing but the side's typing shows in either);
// the columns both sides put in beside the records, where each ends with an empty one (the
// editor's blank column), as one another in order where no record holds two values there; and
// records put in and blank base records kept or taken away as one another where that makes
// fewer changes.
//
// Four figures are counted, over all cases and over those whose base has no repeated or blank
// rows (and apart, those that differ from these by the editor's blank rows and columns only):
// merges that differ from the records without a conflict (silent), merges that differ
// with one (a value lost or misplaced under a flag), conflicts the records do not call for on a
// merge that is right, and conflicts that name nothing the user could find and decide.
//
// A fixed range of seeds runs in the suite; MV_SHEET_MERGE_SEED0 starts another range and
// MV_SHEET_MERGE_CASES sets its length, MV_SHEET_MERGE_SEED shows the one case of a seed, and
// MV_SHEET_MERGE_LIST names every case of a figure.

#include "AsanOptions.h"
#include "SheetCellBuilders.h"
#include "Sheets/SheetDecisions.h"
#include "Sheets/SheetMerge.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace mergeoracle {
namespace {

using sheettest::N;
using sheettest::T;

enum class BaseKind { ids, distinct, repeated, allButOne, numbers, blankRows, header, count };

constexpr int kNewRecord = 1000;  // records and columns a side adds get ids from here on
constexpr int kNewColumn = 100;

// One side's sheet with the identity of each of its rows and columns.
struct Tracked {
    SheetData sheet;
    QList<int> rows;               // record of each data row
    QList<int> cols;               // column of each data column
    QList<int> archived;           // record of each archived row
    QList<QList<int>> archivedIn;  // the columns each archived row keeps
    std::map<std::pair<int, int>, SheetCellVal> edits;  // (record, column) -> value written
    int made = 0;
    int records = 0;  // records this side made
    bool structural = false;  // a row or column inserted, deleted, archived or moved
    QStringList log;          // the operations, to show a failing case
};

struct Oracle {
    // Records by id: their base cells by column id.
    std::map<std::pair<int, int>, SheetCellVal> baseCells;
    int rows = 0, cols = 0;
    // A record's base value in a column (nothing for a record or column a side made).
    SheetCellVal base(int rec, int c) const
    {
        const auto it = baseCells.find({rec, c});
        return it == baseCells.end() ? SheetCellVal() : it->second;
    }
};

SheetCellVal baseValue(BaseKind kind, int r, int c, QRandomGenerator& rng)
{
    const auto below = [&](int n) { return int(rng.bounded(n)); };
    switch (kind) {
    case BaseKind::ids: return c == 0 ? T(QStringLiteral("id%1").arg(r)) : N(below(2));
    case BaseKind::distinct: return T(QStringLiteral("r%1c%2").arg(r).arg(c));
    case BaseKind::repeated: return T(QStringLiteral("v%1c%2").arg(r % 2).arg(c));
    case BaseKind::allButOne: return c == 1 ? T(QStringLiteral("x%1").arg(r)) : T(QStringLiteral("same%1").arg(c));
    case BaseKind::numbers: return N(r * 10 + below(10) + 100 * c);
    case BaseKind::blankRows: return r % 3 == 1 ? SheetCellVal() : T(QStringLiteral("b%1c%2").arg(r).arg(c));
    case BaseKind::header: return r == 0 ? T(QStringLiteral("H%1").arg(c)) : c == 0 ? N(r) : T(QStringLiteral("k"));
    case BaseKind::count: break;
    }
    return {};
}

bool isBlankRow(const SheetRow& row)
{
    return std::all_of(row.cbegin(), row.cend(), [](const SheetCellVal& v) { return v.isEmpty(); });
}

// One random operation of the sheet model on a side, tracked. On a sheet kept in the editor
// (`grows`), a value typed into the last column grows a blank column beside it, as the editor
// does once that column is selected.
void randomOp(Tracked& t, int side, BaseKind kind, QRandomGenerator& rng, quint32 seed, bool grows)
{
    const auto below = [&](int n) { return int(rng.bounded(n)); };
    SheetData& d = t.sheet;
    SheetTab& tab = d.tabs[0];
    const int nRows = int(tab.data.size()), nCols = tab.meta.cols;
    const auto value = [&] {
        const int n = ++t.made;
        return kind == BaseKind::numbers ? N(100000 * (side + 1) + seed % 1000 * 10 + n)
                                         : T(QStringLiteral("%1%2.%3").arg(QChar(side == 0 ? u'L' : u'R')).arg(seed).arg(n));
    };
    const auto forget = [&](const auto& gone) {
        for (auto it = t.edits.begin(); it != t.edits.end();) it = gone(it->first) ? t.edits.erase(it) : std::next(it);
    };
    const auto grow = [&](int c) {
        if (!grows || c != nCols - 1) return;
        d.insertColAdjustingMerges(nCols);
        t.cols << kNewColumn * (side + 1) + t.made++;
        t.log << QStringLiteral("a column grown");
    };
    const int op = below(9);
    t.structural = t.structural || op <= 6;
    switch (op) {
    case 0: {  // a new record, typed into
        const int at = below(nRows + 1);
        d.insertRowAdjustingMerges(at);
        const int rec = kNewRecord * (side + 1) + t.records++;
        t.rows.insert(at, rec);
        const int c = below(nCols);
        const SheetCellVal v = value();
        tab.data[at][c] = v;
        t.edits[{rec, t.cols[c]}] = v;
        t.log << QStringLiteral("insert row %1, cell %2 = %3").arg(at).arg(c).arg(v.rawText());
        grow(c);
        break;
    }
    case 1: {
        if (nRows < 2) break;
        const int at = below(nRows);
        const int rec = t.rows.takeAt(at);
        d.deleteRowAdjustingMerges(at);
        t.log << QStringLiteral("delete row %1").arg(at);
        forget([&](const std::pair<int, int>& k) { return k.first == rec; });
        break;
    }
    case 2: {
        if (nRows < 2) break;
        const int at = below(nRows);
        t.archived << t.rows.takeAt(at);
        t.archivedIn << t.cols;
        d.archiveRow(at);
        t.log << QStringLiteral("archive row %1").arg(at);
        break;
    }
    case 3: {  // moved (another client may)
        const int from = below(nRows), to = below(nRows);
        tab.data.move(from, to);
        t.rows.move(from, to);
        t.log << QStringLiteral("move row %1 to %2").arg(from).arg(to);
        break;
    }
    case 4: {
        const int at = below(nCols + 1);
        d.insertColAdjustingMerges(at);
        t.cols.insert(at, kNewColumn * (side + 1) + t.made++);
        t.log << QStringLiteral("insert column %1").arg(at);
        break;
    }
    case 5: {
        if (nCols < 2) break;
        const int at = below(nCols);
        const int col = t.cols.takeAt(at);
        d.deleteColAdjustingMerges(at);
        t.log << QStringLiteral("delete column %1").arg(at);
        // Archived rows keep their cells; the data rows lose this one.
        forget([&](const std::pair<int, int>& k) { return k.second == col && t.rows.contains(k.first); });
        break;
    }
    case 6: {
        const int from = below(nCols), to = below(nCols);
        for (SheetRow& row : tab.data) row.move(from, to);
        tab.meta.colW.move(from, to);
        t.cols.move(from, to);
        t.log << QStringLiteral("move column %1 to %2").arg(from).arg(to);
        break;
    }
    default: {
        const int r = below(nRows), c = below(nCols);
        const SheetCellVal v = value();
        tab.data[r][c] = v;
        t.edits[{t.rows[r], t.cols[c]}] = v;
        t.log << QStringLiteral("cell %1,%2 = %3").arg(r).arg(c).arg(v.rawText());
        grow(c);
        break;
    }
    }
}

// Every reading of the identities `all` as one another but the one they have, each as the
// identity each then reads as; those from `fresh` on (put in by a side) in their own order, since
// which new one is which changes nothing.
void eachReading(std::vector<int> all, int fresh, const std::function<void(const std::function<int(int)>&)>& f)
{
    std::sort(all.begin(), all.end());
    std::vector<int> reading = all;
    while (std::next_permutation(reading.begin(), reading.end())) {
        std::vector<int> news;
        for (const int x : reading)
            if (x >= fresh) news.push_back(x);
        if (!std::is_sorted(news.cbegin(), news.cend())) continue;
        std::map<int, int> readAs;
        for (size_t k = 0; k < all.size(); ++k) readAs[all[k]] = reading[k];
        f([&](int x) { return readAs.count(x) > 0 ? readAs.at(x) : x; });
    }
}

// A side's history with each of its columns read as the one `map` names.
Tracked columnsReadAs(const Tracked& t, const std::function<int(int)>& map)
{
    Tracked alt = t;
    for (int& c : alt.cols) c = map(c);
    for (QList<int>& in : alt.archivedIn)
        for (int& c : in) c = map(c);
    alt.edits.clear();
    for (const auto& [k, v] : t.edits) alt.edits[{k.first, map(k.second)}] = v;
    return alt;
}

// What is compared: every data row as the sorted values it holds, every column likewise (so
// that neither the order of rows nor that of columns counts, but a value on another record or
// in another column does), and every archived row as it is stored.
struct Shape {
    QList<QStringList> rows, cols, archived;
    bool operator==(const Shape&) const = default;
};

QString textOfCell(const SheetCellVal& v) { return QString::number(int(v.kind())) + u':' + v.rawText(); }

Shape shapeOf(const QList<SheetRow>& data, int nCols, const QList<SheetRow>& archive)
{
    Shape s;
    QList<QStringList> cols(nCols);
    for (const SheetRow& row : data) {
        QStringList r;
        for (int c = 0; c < nCols; ++c) {
            const SheetCellVal v = row.value(c);
            if (v.kind() == SheetCellVal::Kind::empty) continue;
            r << textOfCell(v);
            cols[c] << textOfCell(v);
        }
        r.sort();
        if (!r.isEmpty()) s.rows << r;
    }
    for (QStringList& c : cols) {
        c.sort();
        if (!c.isEmpty()) s.cols << c;
    }
    for (const SheetRow& row : archive) {
        QStringList r;
        for (const SheetCellVal& v : row) r << textOfCell(v);
        while (!r.isEmpty() && r.last() == textOfCell(SheetCellVal())) r.removeLast();
        s.archived << r;
    }
    std::sort(s.rows.begin(), s.rows.end());
    std::sort(s.cols.begin(), s.cols.end());
    std::sort(s.archived.begin(), s.archived.end());
    return s;
}

std::string describe(const SheetData& d)
{
    QString out;
    const auto rows = [&](const QList<SheetRow>& list) {
        for (const SheetRow& row : list) {
            QStringList cells;
            for (const SheetCellVal& v : row) cells << (v.isEmpty() ? QStringLiteral("_") : v.rawText());
            out += cells.join(u'|') + u'\n';
        }
    };
    rows(d.tabs[0].data);
    out += QStringLiteral("--\n");
    rows(d.tabs[0].archive.value_or(QList<SheetRow>()));
    return out.toStdString();
}

std::string describe(const QList<QStringList>& rows)
{
    QString out;
    for (const QStringList& r : rows) out += r.join(u'|') + u'\n';
    return out.toStdString();
}

// The subsets of `count` items a check tries: all of them first (the likeliest), then every other
// subset of the first `few`; each as the indexes it holds.
QList<QList<qsizetype>> subsetsToTry(qsizetype count, int few)
{
    QList<QList<qsizetype>> out;
    if (count == 0) return out;
    QList<qsizetype> all;
    for (qsizetype k = 0; k < count; ++k) all << k;
    out << all;
    const qsizetype n = std::min<qsizetype>(count, few);
    for (qint64 mask = 1; mask < (qint64(1) << n); ++mask) {
        if (n == count && mask == (qint64(1) << n) - 1) continue;  // all of them, tried first
        QList<qsizetype> some;
        for (qsizetype k = 0; k < n; ++k)
            if (mask & (qint64(1) << k)) some << k;
        out << some;
    }
    return out;
}

// The places the merge's conflicts name, to show a failing case.
std::string describeConflicts(const SheetMergeResult& m)
{
    QString out;
    for (const SheetCellConflict& c : m.cells)
        out += QStringLiteral("cell %1%2,%3 mine %4 kept %5\n").arg(c.archived ? u"archived " : u"").arg(c.cell.row)
                   .arg(c.cell.col).arg(c.local.rawText(), c.kept.rawText());
    for (const SheetLineConflict& l : m.lines)
        out += QStringLiteral("%1%2 %3 kept, taken %4\n").arg(l.archived ? u"archived " : u"", l.column ? u"column" : u"row")
                   .arg(l.index).arg(l.takenLocally ? u"here" : u"there");
    for (const SheetGuessConflict& g : m.guesses)
        out += QStringLiteral("guess %1%2 %3 may be the other's %4\n").arg(g.archived ? u"archived " : u"", g.column ? u"column" : u"row")
                   .arg(g.index).arg(g.otherIndex);
    return out.toStdString();
}

// Whether a side's identities give its sheet cell for cell: each data row its record's base
// values in its columns with the side's edits over them, each archived row likewise in the
// columns it was stored in.
bool rendersAs(const Oracle& o, const Tracked& t, const SheetData& sheet)
{
    const SheetTab& tab = sheet.tabs[0];
    const auto cellOf = [&](int rec, int c) {
        const auto it = t.edits.find({rec, c});
        return it != t.edits.end() ? it->second : o.base(rec, c);
    };
    const auto same = [&](const SheetRow& row, int rec, const QList<int>& cols) {
        for (qsizetype c = 0; c < std::max<qsizetype>(row.size(), cols.size()); ++c)
            if (!(row.value(c) == (c < cols.size() ? cellOf(rec, cols[c]) : SheetCellVal()))) return false;
        return true;
    };
    if (tab.data.size() != t.rows.size()) return false;
    for (qsizetype i = 0; i < t.rows.size(); ++i)
        if (!same(tab.data[i], t.rows[i], t.cols)) return false;
    const QList<SheetRow> archive = tab.archive.value_or(QList<SheetRow>());
    if (archive.size() != t.archived.size()) return false;
    for (qsizetype i = 0; i < t.archived.size(); ++i)
        if (!same(archive[i], t.archived[i], t.archivedIn[i])) return false;
    return true;
}

struct Expected {
    Shape shape;
    bool conflict = false;
};

// What the merge must give, from the identities: records kept where they are, archived or gone;
// columns kept or gone; each cell its base value with each side's edit over it (the remote one
// where both wrote the same cell, a conflict).
Expected expectedMerge(const Oracle& o, const Tracked& l, const Tracked& r)
{
    Expected out;
    const Tracked* sides[2] = {&l, &r};
    enum class Where { data, archived, gone };
    const auto whereOn = [](const Tracked& t, int rec) {
        return t.rows.contains(rec) ? Where::data : t.archived.contains(rec) ? Where::archived : Where::gone;
    };
    const auto changedRow = [](const Tracked& t, int rec) {
        for (const auto& [k, v] : t.edits)
            if (k.first == rec) return true;
        return false;
    };
    // A column a side took away stays when the other side wrote into it on one of its data rows.
    QList<int> cols;
    for (int c = 0; c < o.cols; ++c) {
        const bool inL = l.cols.contains(c), inR = r.cols.contains(c);
        if (inL && inR) {
            cols << c;
            continue;
        }
        if (!inL && !inR) continue;
        const Tracked& keeper = inL ? l : r;
        bool written = false;
        for (const auto& [k, v] : keeper.edits) written |= k.second == c && keeper.rows.contains(k.first);
        if (written) {
            cols << c;
            out.conflict = true;
        }
    }
    // A column both sides show is one, even one each put in (see marginReadAsOne).
    for (const Tracked* t : sides)
        for (const int c : t->cols)
            if (c >= kNewColumn && !cols.contains(c)) cols << c;

    const auto cellOf = [&](int rec, int col) {
        const auto at = [&](const Tracked& t) -> std::optional<SheetCellVal> {
            const auto it = t.edits.find({rec, col});
            return it == t.edits.end() ? std::nullopt : std::optional<SheetCellVal>(it->second);
        };
        const std::optional<SheetCellVal> lv = at(l), rv = at(r);
        if (lv && rv && !(*lv == *rv)) out.conflict = true;
        if (rv) return *rv;
        if (lv) return *lv;
        return o.base(rec, col);
    };

    QList<SheetRow> data, archive;
    for (int rec = 0; rec < o.rows; ++rec) {
        const Where wl = whereOn(l, rec), wr = whereOn(r, rec);
        Where w = Where::data;
        if (wl == Where::gone || wr == Where::gone) {
            // Taken away on one side: gone, unless the other side changed it.
            const Where other = wl == Where::gone ? wr : wl;
            const bool changed = other != Where::gone && changedRow(wl == Where::gone ? r : l, rec);
            w = changed ? other : Where::gone;
            out.conflict |= changed;
        } else if (wl == Where::archived || wr == Where::archived) {
            w = Where::archived;
        }
        if (w == Where::gone) continue;
        if (w == Where::data) {
            SheetRow row;
            for (const int c : cols) row << cellOf(rec, c);
            data << row;
            continue;
        }
        // Archived: in the columns the archiving side keeps it in (the local one's when both did).
        // The other side's edits of columns it has no cell for follow its cells, the base's
        // columns first, then the other side's own in its order, where the remote side made them;
        // the local side's wait to be taken back. Either way a conflict.
        const bool byLocal = wl == Where::archived;
        const Tracked& a = byLocal ? l : r;
        const Tracked& other = byLocal ? r : l;
        const QList<int> layout = a.archivedIn[a.archived.indexOf(rec)];
        SheetRow row;
        for (const int c : layout) row << cellOf(rec, c);
        QList<int> extra;
        for (const auto& [k, v] : other.edits)
            if (k.first == rec && !layout.contains(k.second) && (k.second < o.cols || other.cols.contains(k.second))) extra << k.second;
        std::sort(extra.begin(), extra.end(), [&](int x, int y) {
            if ((x < o.cols) != (y < o.cols)) return x < o.cols;
            return x < o.cols ? x < y : other.cols.indexOf(x) < other.cols.indexOf(y);
        });
        for (const int c : extra) row << (byLocal ? other.edits.at({rec, c}) : SheetCellVal());
        for (const auto& [k, v] : other.edits)
            if (k.first == rec && !layout.contains(k.second)) out.conflict = true;
        archive << row;
    }
    // New records: as their side has them, in the merged columns.
    for (const Tracked* t : sides) {
        for (const int rec : t->rows) {
            if (rec < kNewRecord) continue;
            SheetRow row;
            for (const int c : cols) row << cellOf(rec, c);
            // Typed into a column the other side took away: that column stays (see above) or
            // the value is lost, a conflict.
            for (const auto& [k, v] : t->edits)
                if (k.first == rec && !cols.contains(k.second)) out.conflict = true;
            data << row;
        }
        for (int i = 0; i < t->archived.size(); ++i) {
            if (t->archived[i] < kNewRecord) continue;
            SheetRow row;
            for (const int c : t->archivedIn[i]) row << cellOf(t->archived[i], c);
            archive << row;
        }
    }
    out.shape = shapeOf(data, int(cols.size()), archive);
    return out;
}

// The four figures, over some cases.
struct Figures {
    int cases = 0;
    int silent = 0;     // the merge differs from the records, and no conflict says so
    int flagged = 0;    // it differs, and a conflict is raised: a value lost or misplaced under a flag
    int offered = 0;    // it differs, and the decisions it names offer the records' reading
    int blind = 0;      // of the flagged, those whose conflict names nothing: as silent to the user
    int needless = 0;   // a conflict on a merge that is right, where the records call for none
    int unnamed = 0;    // a conflict that names no place the user could find
    int conflicts = 0;  // every conflict raised
};

struct Tally {
    // Every case; those whose base has no repeated or blank rows; and of those, the ones where
    // neither side's own changes leave a record nothing that tells it (see openBySide).
    Figures all, clean, told;
    // Bases with no repeated or blank rows among their records but with the editor's padding.
    Figures padded;
    int blankOnly = 0;   // differing only in a blank row archived or not (no value at stake)
    int misnamed = 0;    // a named cell whose merged value is not the one the conflict gives
};

// Whether the merge names anything of what it raises: a cell, a line, a tab, a guess, a tab's
// name or settings the user's side had otherwise, or the user's tabs of a merge it could not use.
bool namesSomething(const SheetMergeResult& m)
{
    if (!m.cells.isEmpty() || !m.lines.isEmpty() || !m.tabs.isEmpty() || !m.guesses.isEmpty()) return true;
    if (m.keptRemote) return !m.localBack.isEmpty();
    for (const SheetTab& back : m.localBack) {
        const int i = m.sheet.tabIndexOf(back.id);
        if (i >= 0 && (back.name != m.sheet.tabs[i].name || !(back.meta == m.sheet.tabs[i].meta))) return true;
    }
    return false;
}

// The named cells that do not describe the merged sheet.
int misnamedCells(const SheetMergeResult& m)
{
    int n = 0;
    for (const SheetCellConflict& c : m.cells) {
        const int i = m.sheet.tabIndexOf(c.tabId);
        const QList<SheetRow> rows = i < 0 ? QList<SheetRow>() : c.archived ? m.sheet.tabs[i].archive.value_or(QList<SheetRow>())
                                                                             : m.sheet.tabs[i].data;
        if (c.cell.row < 0 || c.cell.row >= rows.size() || !(rows[c.cell.row].value(c.cell.col) == c.kept) || c.local == c.kept)
            ++n;
    }
    return n;
}

// Whether a side's own changes leave a base record or column nothing that tells it from another,
// or from a new one: in the columns it kept, a record it kept holds the same as another base
// record (or nothing), or it rewrote every value of a record or of a column while it also inserted,
// deleted, archived or moved rows or columns (nothing but a place tells it then, and places
// moved); or two base columns hold the same in every record it kept.
bool openBySide(const Oracle& o, const Tracked& t)
{
    QList<int> recs, cols;
    for (const int rec : t.rows)
        if (rec < o.rows) recs << rec;
    for (const int rec : t.archived)
        if (rec < o.rows) recs << rec;
    for (const int c : t.cols)
        if (c < o.cols) cols << c;
    const auto cell = [&](int rec, int c) { return o.baseCells.at({rec, c}); };
    // A record told by what it kept: a value, in a column the side kept and left as it was, that
    // no other base record holds in that column.
    for (const int rec : recs) {
        bool told = false;
        for (const int c : cols) {
            if (cell(rec, c).isEmpty() || t.edits.count({rec, c}) > 0) continue;
            bool own = true;
            for (int other = 0; other < o.rows && own; ++other) own = other == rec || !(cell(other, c) == cell(rec, c));
            told = told || own;
        }
        if (t.structural && !told) return true;
    }
    // A column told likewise: in a record kept among the data rows, a value left as it was that no
    // other base column holds for that record.
    for (const int c : cols) {
        bool held = false, told = false;
        for (const int rec : t.rows) {
            if (rec >= o.rows || cell(rec, c).isEmpty()) continue;
            held = true;
            if (t.edits.count({rec, c}) > 0) continue;
            bool own = true;
            for (int other = 0; other < o.cols && own; ++other) own = other == c || !(cell(rec, other) == cell(rec, c));
            told = told || own;
        }
        if (t.structural && held && !told) return true;
    }
    // A record it kept that holds, in the columns it kept, what another base record holds.
    for (const int a : recs) {
        for (int b = 0; b < o.rows; ++b) {
            if (b == a) continue;
            bool same = true;
            for (const int c : cols) same = same && cell(a, c) == cell(b, c);
            if (same) return true;
        }
    }
    // (Columns are told by the data rows only: an archived row keeps the columns it was stored
    // with, whatever the side did to them since.)
    for (int a = 0; a < o.cols; ++a) {
        for (int b = a + 1; b < o.cols; ++b) {
            if (!cols.contains(a) && !cols.contains(b)) continue;
            bool same = true;
            for (const int rec : t.rows)
                if (rec < o.rows) same = same && cell(rec, a) == cell(rec, b);
            if (same) return true;
        }
    }
    return false;
}

void runCase(quint32 seed, Tally& tally, bool show)
{
    QRandomGenerator rng(seed);
    const auto below = [&](int n) { return int(rng.bounded(n)); };
    const BaseKind kind = BaseKind(seed % quint32(BaseKind::count));
    Oracle o;
    o.rows = 3 + below(6);
    o.cols = 2 + below(4);
    // A sheet saved from the editor keeps the blank rows below its records and the blank columns
    // beside them that a new sheet starts with: a third of the bases carry some. They are drawn
    // apart so that the other bases stay the cases they were.
    QRandomGenerator padding(seed ^ 0x9e3779b9u);
    const bool padded = padding.bounded(3) == 0;
    const int padRows = padded ? int(padding.bounded(3)) : 0;
    const int padCols = padded ? (padRows == 0 ? 1 : int(padding.bounded(2))) : 0;
    const int records = o.rows, columns = o.cols;
    o.rows += padRows;
    o.cols += padCols;
    SheetData base = SheetData::makeDefault(o.rows, o.cols);
    base.tabs[0].id = QStringLiteral("tab");
    for (int rr = 0; rr < o.rows; ++rr) {
        for (int c = 0; c < o.cols; ++c) {
            const SheetCellVal v = rr < records && c < columns ? baseValue(kind, rr, c, rng) : SheetCellVal();
            base.tabs[0].data[rr][c] = v;
            o.baseCells[{rr, c}] = v;
        }
    }
    // Whether the base leaves the records' identities open: rows held twice, or blank rows
    // among the records (the padding is counted apart).
    bool open = false;
    for (int a = 0; a < records; ++a) {
        const SheetRow& row = base.tabs[0].data[a];
        open |= isBlankRow(row);
        for (int b = a + 1; b < records; ++b) open |= row == base.tabs[0].data[b];
    }
    Tracked sides[2];
    for (int s = 0; s < 2; ++s) {
        sides[s].sheet = base;
        for (int rr = 0; rr < o.rows; ++rr) sides[s].rows << rr;
        for (int c = 0; c < o.cols; ++c) sides[s].cols << c;
        for (int n = 1 + below(6); n > 0; --n) randomOp(sides[s], s, kind, rng, seed, padded);
    }
    const Expected want = expectedMerge(o, sides[0], sides[1]);
    // Histories worked out for one case at most (the likeliest first), to keep the check quick.
    int budget = 3000;
    // Records a side shows alike are told apart by nothing in the three sheets: records the base
    // holds alike (copies, blank rows), or records that differ only where the side shows neither
    // (it took away or typed over what told them apart). Any history that swaps such records on that
    // side gives the same sheets with as many changes, and a merge is as right by any of those
    // histories as by the one generated. (Worked out only where the history generated does not
    // settle the case.)
    const auto swappedHistories = [&](const Tracked& l, const Tracked& r) {
        const Tracked* ts[2] = {&l, &r};
        QList<Expected> out;
        // Per side, the classes of base records it shows alike, and of base columns alike in the
        // records it holds.
        struct Classes {
            int side;
            QList<QList<int>> alike, perm;
            bool columns = false;
        };
        QList<Classes> all;
        for (int sd = 0; sd < 2; ++sd) {
            const Tracked& t = *ts[sd];
            // Whether the side's sheet shows a record's base value in a column: the record is
            // among its data rows with the column kept, or archived with the column in its row,
            // and the side did not type over it.
            const auto shows = [&](int rec, int c) {
                if (t.edits.count({rec, c}) > 0) return false;
                if (const qsizetype at = t.archived.indexOf(rec); at >= 0) return t.archivedIn[at].contains(c);
                return t.rows.contains(rec) && t.cols.contains(c);
            };
            // Two records (or two columns) are alike to the side where, wherever the base tells
            // them apart, the side shows neither: read the other way round, its sheet is the
            // same, with as many changes.
            const auto alikeRecords = [&](int a, int b) {
                for (int c = 0; c < o.cols; ++c)
                    if (!(o.baseCells.at({a, c}) == o.baseCells.at({b, c})) && (shows(a, c) || shows(b, c))) return false;
                return true;
            };
            // The classes of `n` items, each pair of a class alike (two or more in it), added
            // to `all`; only items the side holds start one.
            const auto addClasses = [&](int n, const auto& same, const auto& held, bool columns) {
                Classes cl{sd, {}, {}, columns};
                for (const bool heldOnes : {true, false}) {
                    for (int a = 0; a < n; ++a) {
                        if (held(a) != heldOnes) continue;
                        bool placed = false;
                        for (QList<int>& c : cl.alike) {
                            if (placed || !std::all_of(c.cbegin(), c.cend(), [&](int x) { return same(x, a); })) continue;
                            c << a;
                            placed = true;
                        }
                        if (!placed && heldOnes) cl.alike << QList<int>{a};
                    }
                }
                for (QList<int>& c : cl.alike) std::sort(c.begin(), c.end());
                cl.alike.removeIf([](const QList<int>& c) { return c.size() < 2; });
                cl.perm = cl.alike;
                if (!cl.alike.isEmpty()) all << cl;
            };
            addClasses(o.rows, alikeRecords, [&](int rec) { return t.rows.contains(rec) || t.archived.contains(rec); }, false);
            // Base columns alike in the base records among the side's data rows, but where it
            // typed over both (or over the one it kept): which of them it kept, moved or took
            // away, nothing in its sheet tells. (An archived row keeps the columns it was stored
            // in, whatever the side did to them since: it tells nothing of the columns now.)
            const auto showsInData = [&](int rec, int c) { return t.cols.contains(c) && t.edits.count({rec, c}) == 0; };
            addClasses(o.cols, [&](int a, int b) {
                for (const int rec : t.rows)
                    if (rec < o.rows && !(o.baseCells.at({rec, a}) == o.baseCells.at({rec, b})) &&
                        (showsInData(rec, a) || showsInData(rec, b)))
                        return false;
                return true;
            }, [&](int c) { return t.cols.contains(c); }, true);
            // A column the side put in and typed nothing into is as blank as a base column blank
            // in every record that the side took away: which of them it holds, nothing tells.
            for (const int n : t.cols) {
                if (n < o.cols) continue;
                if (std::any_of(t.edits.cbegin(), t.edits.cend(), [&](const auto& e) { return e.first.second == n; })) continue;
                for (int c = 0; c < o.cols; ++c) {
                    bool blank = !t.cols.contains(c);
                    for (int rec = 0; rec < o.rows && blank; ++rec) blank = o.base(rec, c).isEmpty();
                    if (!blank) continue;
                    const auto in = [&](const Classes& cl) {
                        for (qsizetype k = 0; k < cl.alike.size(); ++k)
                            if (cl.alike[k].contains(c)) return k;
                        return qsizetype(-1);
                    };
                    Classes* mine = nullptr;
                    qsizetype at = -1;
                    for (Classes& cl : all)
                        if (cl.side == sd && cl.columns && (at = in(cl)) >= 0) mine = &cl;
                    if (mine) mine->alike[at] << n, mine->perm[at] << n;
                    else all << Classes{sd, {{c, n}}, {{c, n}}, true};
                    break;
                }
            }
        }
        if (all.isEmpty()) return out;
        const auto relabelled = [&](int sd) {
            Tracked t = *ts[sd];
            std::map<int, int> to, toCol;
            for (const Classes& cl : std::as_const(all)) {
                if (cl.side != sd) continue;
                for (qsizetype k = 0; k < cl.alike.size(); ++k)
                    for (qsizetype i = 0; i < cl.alike[k].size(); ++i) (cl.columns ? toCol : to)[cl.alike[k][i]] = cl.perm[k][i];
            }
            const auto map = [&](int rec) { return to.count(rec) ? to.at(rec) : rec; };
            const auto mapCol = [&](int c) { return toCol.count(c) ? toCol.at(c) : c; };
            for (int& rec : t.rows) rec = map(rec);
            for (int& rec : t.archived) rec = map(rec);
            // The columns as they are now, and what was typed. A row archived with every base
            // column the side still has may have been archived before the columns were read
            // otherwise, and keeps the columns it was stored in; one without some of them was
            // archived after, and reads them otherwise too.
            for (int& c : t.cols) c = mapCol(c);
            QSet<int> storedBefore;
            for (qsizetype i = 0; i < t.archived.size(); ++i) {
                const bool before = std::all_of(t.cols.cbegin(), t.cols.cend(), [&](int c) {
                    return c >= o.cols || t.archivedIn[i].contains(c);
                });
                if (before) storedBefore << ts[sd]->archived[i];
                else
                    for (int& c : t.archivedIn[i]) c = mapCol(c);
            }
            std::map<std::pair<int, int>, SheetCellVal> edits;
            for (const auto& [k, v] : t.edits)
                edits[{map(k.first), storedBefore.contains(k.first) ? k.second : mapCol(k.second)}] = v;
            t.edits = std::move(edits);
            return t;
        };
        // A history read otherwise counts only where it gives the side's sheet as it is.
        const auto another = [&] {
            const Tracked a = relabelled(0), b = relabelled(1);
            if (rendersAs(o, a, l.sheet) && rendersAs(o, b, r.sheet)) out << expectedMerge(o, a, b);
        };
        // Every relabelling within the classes, as an odometer over their permutations, where
        // they are few; otherwise every one that swaps one or two pairs of them (a merge that
        // reads alike items otherwise than generated mostly swaps one pair).
        constexpr qint64 kAll = 400, kSwapped = 2000;
        qint64 total = 1;
        for (const Classes& cl : std::as_const(all))
            for (const QList<int>& c : cl.alike)
                for (qsizetype k = 2; k <= c.size() && total <= kAll; ++k) total *= k;
        if (total <= kAll) {
            for (qint64 guard = 0; guard < kAll && budget > 0; ++guard, --budget) {
                bool turned = false;
                for (Classes& cl : all) {
                    for (QList<int>& p : cl.perm)
                        if ((turned = std::next_permutation(p.begin(), p.end()))) break;
                    if (turned) break;
                }
                if (!turned) break;
                another();
            }
            return out;
        }
        struct Swap {
            qsizetype cl, list, i, j;
        };
        QList<Swap> swaps;
        for (qsizetype c = 0; c < all.size(); ++c)
            for (qsizetype l = 0; l < all[c].alike.size(); ++l)
                for (qsizetype i = 0; i < all[c].alike[l].size(); ++i)
                    for (qsizetype j = i + 1; j < all[c].alike[l].size(); ++j) swaps << Swap{c, l, i, j};
        const auto apply = [&](const Swap& w) { std::swap(all[w.cl].perm[w.list][w.i], all[w.cl].perm[w.list][w.j]); };
        qint64 made = 0;
        for (qsizetype a = 0; a < swaps.size() && made < kSwapped && budget > 0; ++a) {
            for (qsizetype b = a; b < swaps.size() && made < kSwapped && budget > 0; ++b, --budget) {
                for (Classes& cl : all) cl.perm = cl.alike;
                apply(swaps[a]);
                if (b != a) apply(swaps[b]);
                another();
                ++made;
            }
        }
        return out;
    };
    // A record a side took away, with a new one put in at its place (between the same two records
    // it kept, nothing else taken away there), reads as that record rewritten: the sheets are the
    // same. Each side's records so read are another history of it.
    const auto rewrittenInPlace = [&](const Tracked& t) -> std::optional<Tracked> {
        Tracked out = t;
        bool any = false;
        for (int rec = 0; rec < o.rows; ++rec) {
            if (t.rows.contains(rec) || t.archived.contains(rec)) continue;
            int prev = rec - 1, next = rec + 1;
            while (prev >= 0 && !t.rows.contains(prev)) --prev;
            while (next < o.rows && !t.rows.contains(next)) ++next;
            bool alone = true;
            for (int other = prev + 1; other < next && alone; ++other)
                alone = other == rec || t.archived.contains(other);
            const qsizetype from = prev >= 0 ? out.rows.indexOf(prev) : -1;
            const qsizetype to = next < o.rows ? out.rows.indexOf(next) : out.rows.size();
            if (!alone || to - from != 2 || out.rows[from + 1] < kNewRecord) continue;
            const int added = out.rows[from + 1];
            out.rows[from + 1] = rec;
            for (const int c : t.cols) {
                const auto typed = t.edits.find({added, c});
                const SheetCellVal now = typed == t.edits.end() ? SheetCellVal() : typed->second;
                const SheetCellVal was = o.base(rec, c);
                if (!(now == was)) out.edits[{rec, c}] = now;
            }
            for (auto it = out.edits.begin(); it != out.edits.end();) it = it->first.first == added ? out.edits.erase(it) : std::next(it);
            any = true;
        }
        return any ? std::optional<Tracked>(out) : std::nullopt;
    };
    // Columns likewise: a column a side took away, with a new one put in at its place (between
    // the same two columns it kept, nothing else taken away there), reads as that column
    // rewritten where that gives the side's sheet cell for cell (a blank column typed into, say).
    const auto columnsRewrittenInPlace = [&](const Tracked& t) -> std::optional<Tracked> {
        Tracked out = t;
        bool any = false;
        for (int c = 0; c < o.cols; ++c) {
            if (t.cols.contains(c)) continue;
            int prev = c - 1, next = c + 1;
            while (prev >= 0 && !t.cols.contains(prev)) --prev;
            while (next < o.cols && !t.cols.contains(next)) ++next;
            if (next - prev != 2) continue;
            const qsizetype from = prev >= 0 ? out.cols.indexOf(prev) : -1;
            const qsizetype to = next < o.cols ? out.cols.indexOf(next) : out.cols.size();
            if (to - from != 2 || out.cols[from + 1] < kNewColumn) continue;
            const int added = out.cols[from + 1];
            out.cols[from + 1] = c;
            // Every row that shows the new column: the data rows, and those archived since.
            QList<int> showing = t.rows;
            for (qsizetype i = 0; i < t.archived.size(); ++i)
                if (t.archivedIn[i].contains(added)) showing << t.archived[i];
            for (const int rec : std::as_const(showing)) {
                const auto typed = t.edits.find({rec, added});
                const SheetCellVal now = typed == t.edits.end() ? SheetCellVal() : typed->second;
                if (!(now == o.base(rec, c))) out.edits[{rec, c}] = now;
                else out.edits.erase({rec, c});
            }
            for (auto it = out.edits.begin(); it != out.edits.end();) it = it->first.second == added ? out.edits.erase(it) : std::next(it);
            for (QList<int>& in : out.archivedIn)
                if (const qsizetype at = in.indexOf(added); at >= 0) in[at] = c;
            any = true;
        }
        if (!any || !rendersAs(o, out, t.sheet)) return std::nullopt;
        return out;
    };
    // And the other way round: a record a side kept or archived but shows nothing of (every base
    // value of it in the columns its row has rewritten, or no such column left), on a side that
    // also inserted, deleted, archived or moved rows or columns, reads as that record taken away
    // and a new row typed in where it stands. Any of those records may be read so.
    const auto rewrittenWhole = [&](const Tracked& t, int side) {
        QList<Tracked> out;
        if (!t.structural) return out;
        QList<int> whole;
        // (An archived row shows the columns it was stored in.)
        const auto showsNothing = [&](int rec, const QList<int>& cols) {
            for (const int c : cols) {
                if (c >= o.cols || o.baseCells.at({rec, c}).isEmpty()) continue;
                const auto typed = t.edits.find({rec, c});
                if (typed == t.edits.end() || typed->second == o.baseCells.at({rec, c})) return false;
            }
            return true;
        };
        for (const int rec : t.rows)
            if (rec < o.rows && showsNothing(rec, t.cols)) whole << rec;
        for (qsizetype i = 0; i < t.archived.size(); ++i)
            if (t.archived[i] < o.rows && showsNothing(t.archived[i], t.archivedIn[i])) whole << t.archived[i];
        for (const QList<qsizetype>& some : subsetsToTry(whole.size(), 4)) {
            Tracked alt = t;
            for (const qsizetype k : some) {
                const int rec = whole[k], added = kNewRecord * (side + 1) + 500 + int(k);
                const qsizetype archivedAt = t.archived.indexOf(rec);
                const QList<int> shown = archivedAt >= 0 ? t.archivedIn[archivedAt] : t.cols;
                if (archivedAt >= 0) alt.archived[archivedAt] = added;
                else alt.rows[alt.rows.indexOf(rec)] = added;
                for (auto it = alt.edits.begin(); it != alt.edits.end();) {
                    if (it->first.first != rec) {
                        ++it;
                        continue;
                    }
                    if (shown.contains(it->first.second)) alt.edits[{added, it->first.second}] = it->second;
                    it = alt.edits.erase(it);
                }
            }
            out << alt;
        }
        return out;
    };
    // The same of a column: one a side kept but shows nothing of in its data rows (every base
    // value of it in the records it kept rewritten), on a side that also changed rows or columns,
    // reads as that column taken away and a new one put in where it stands. (Its archived rows
    // keep the column as they were stored.)
    const auto rewrittenWholeColumns = [&](const Tracked& t, int side) {
        QList<Tracked> out;
        if (!t.structural) return out;
        QList<int> whole;
        for (const int c : t.cols) {
            if (c >= o.cols) continue;
            bool shows = false;
            for (const int rec : t.rows) {
                if (rec >= o.rows || o.baseCells.at({rec, c}).isEmpty()) continue;
                const auto typed = t.edits.find({rec, c});
                shows = shows || typed == t.edits.end() || typed->second == o.baseCells.at({rec, c});
            }
            if (!shows) whole << c;
        }
        for (const QList<qsizetype>& some : subsetsToTry(whole.size(), 3)) {
            Tracked alt = t;
            for (const qsizetype k : some) {
                const int c = whole[k], added = kNewColumn * (side + 1) + 50 + int(k);
                alt.cols[alt.cols.indexOf(c)] = added;
                for (auto it = alt.edits.begin(); it != alt.edits.end();) {
                    if (it->first.second != c || !t.rows.contains(it->first.first)) {
                        ++it;
                        continue;
                    }
                    alt.edits[{it->first.first, added}] = it->second;
                    it = alt.edits.erase(it);
                }
            }
            out << alt;
        }
        return out;
    };
    // How many changes a side's history makes, as its sheet shows them: cells typed, records and
    // columns taken away, and those moved (out of the longest run in the base's order).
    const auto changesOf = [&](const Tracked& t) {
        const auto moved = [](const QList<int>& ids, int below) {
            std::vector<int> tails;
            int n = 0;
            for (const int x : ids) {
                if (x >= below) continue;
                ++n;
                const auto it = std::lower_bound(tails.begin(), tails.end(), x);
                if (it == tails.end()) tails.push_back(x);
                else *it = x;
            }
            return n - int(tails.size());
        };
        int n = int(t.edits.size()) + moved(t.rows, o.rows) + moved(t.cols, o.cols);
        for (int rec = 0; rec < o.rows; ++rec) n += t.rows.contains(rec) || t.archived.contains(rec) ? 0 : 1;
        for (int c = 0; c < o.cols; ++c) n += t.cols.contains(c) ? 0 : 1;
        return n;
    };
    // Rows and columns told only together: two columns read the other way round, or the base
    // columns the side has read in the order they stand (none moved), each data row then the
    // base record it shows with the fewest cells typed over (its own where as good). A history
    // so read that gives the side's sheet cell for cell with no more changes is as good.
    const auto readJointly = [&](const Tracked& t) {
        QList<Tracked> out;
        const QList<SheetRow>& shown = t.sheet.tabs[0].data;
        const int before = changesOf(t);
        QList<QList<int>> readings;
        for (int a = 0; a < o.cols; ++a) {
            if (!t.cols.contains(a)) continue;
            for (int b = 0; b < o.cols; ++b) {
                if (b == a || (t.cols.contains(b) && b < a)) continue;
                QList<int> cols = t.cols;
                for (int& c : cols) c = c == a ? b : c == b ? a : c;
                readings << cols;
            }
        }
        QList<int> inOrder = t.cols, kept;
        for (const int c : t.cols)
            if (c < o.cols) kept << c;
        std::sort(kept.begin(), kept.end());
        for (qsizetype p = 0, k = 0; p < inOrder.size(); ++p)
            if (inOrder[p] < o.cols) inOrder[p] = kept[k++];
        if (inOrder != t.cols) readings << inOrder;
        for (const QList<int>& cols : std::as_const(readings)) {
            {
                Tracked alt = t;
                alt.cols = cols;
                QSet<int> taken;
                for (const int rec : t.archived) taken << rec;
                std::map<std::pair<int, int>, SheetCellVal> edits;
                for (const auto& [k, v] : t.edits)
                    if (t.archived.contains(k.first)) edits[k] = v;
                for (qsizetype j = 0; j < t.rows.size(); ++j) {
                    const auto cost = [&](int rec) {
                        int n = 0;
                        for (qsizetype p = 0; p < alt.cols.size(); ++p)
                            n += shown[j].value(p) == o.base(rec, alt.cols[p]) ? 0 : 1;
                        return n;
                    };
                    int best = t.rows[j];
                    if (best < kNewRecord) {
                        int bestCost = taken.contains(best) ? INT_MAX : cost(best);
                        for (int rec = 0; rec < o.rows; ++rec) {
                            if (taken.contains(rec) || rec == t.rows[j]) continue;
                            if (const int c = cost(rec); c < bestCost) best = rec, bestCost = c;
                        }
                        if (bestCost == INT_MAX) break;
                    }
                    taken << best;
                    alt.rows[j] = best;
                    for (qsizetype p = 0; p < alt.cols.size(); ++p)
                        if (!(shown[j].value(p) == o.base(best, alt.cols[p]))) edits[{best, alt.cols[p]}] = shown[j].value(p);
                }
                alt.edits = std::move(edits);
                // Every base column the side has now was there when each row was archived.
                const bool stood = std::all_of(alt.archivedIn.cbegin(), alt.archivedIn.cend(), [&](const QList<int>& in) {
                    return std::all_of(alt.cols.cbegin(), alt.cols.cend(), [&](int c) { return c >= o.cols || in.contains(c); });
                });
                if (stood && rendersAs(o, alt, t.sheet) && changesOf(alt) <= before) out << alt;
            }
        }
        return out;
    };
    // Blank base records the side kept (blank, or typed into) or took away, and records it put
    // in: read as one another (a blank record typed into where the history put a new one in, the
    // new one put in blank, or never), where that history makes fewer changes (the blank one
    // moved or taken away in the history generated, say). Not where it makes as many: a row put
    // in beside a blank one and typed into is a new record.
    const auto blankTypedInto = [&](const Tracked& t) {
        QList<Tracked> out;
        std::vector<int> all;
        for (int rec = 0; rec < o.rows; ++rec) {
            bool blank = !t.archived.contains(rec);
            for (int c = 0; c < o.cols && blank; ++c) blank = o.base(rec, c).isEmpty();
            if (blank) all.push_back(rec);
        }
        const size_t olds = all.size();
        for (const int rec : t.rows)
            if (rec >= kNewRecord) all.push_back(rec);
        if (olds == 0 || all.size() == olds || all.size() > 6) return out;
        const int before = changesOf(t);
        eachReading(all, kNewRecord, [&](const std::function<int(int)>& map) {
            Tracked alt = t;
            for (int& rec : alt.rows) rec = map(rec);
            alt.edits.clear();
            for (const auto& [k, v] : t.edits) alt.edits[{map(k.first), k.second}] = v;
            if (changesOf(alt) < before && rendersAs(o, alt, t.sheet)) out << alt;
        });
        return out;
    };
    // Base columns blank in every record and the columns a side put in show nothing but the
    // side's typing: which of them is which nothing in the sheets tells. Any reading of them as one
    // another (a blank column typed into and one grown beside it, or a column put in before the
    // blank one; a blank one moved or taken away, or one put in elsewhere) gives the side's sheet
    // cell for cell, and counts where it makes no more changes.
    const auto blankColumnsRead = [&](const Tracked& t) {
        QList<Tracked> out;
        std::vector<int> olds, all;
        for (int c = 0; c < o.cols; ++c) {
            bool blank = true;
            for (int rec = 0; rec < o.rows && blank; ++rec) blank = o.base(rec, c).isEmpty();
            if (blank) olds.push_back(c);
        }
        if (olds.empty()) return out;
        all = olds;
        const auto addNew = [&](int c) {
            if (c >= kNewColumn && std::find(all.cbegin(), all.cend(), c) == all.cend()) all.push_back(c);
        };
        for (const int c : t.cols) addNew(c);
        for (const QList<int>& in : t.archivedIn)
            for (const int c : in) addNew(c);
        if (all.size() == olds.size() || all.size() > 6) return out;
        const int before = changesOf(t);
        eachReading(all, kNewColumn, [&](const std::function<int(int)>& map) {
            const Tracked alt = columnsReadAs(t, map);
            if (changesOf(alt) <= before && rendersAs(o, alt, t.sheet)) out << alt;
        });
        return out;
    };
    // An archived row keeps its cells in the columns as they stood when it was archived, and only
    // their values tell those columns: where two of its cells hold one value, either may be the
    // column the other side changed (the columns may have been moved before and back after).
    // Each such pair read the other way round gives the side's sheet as well.
    const auto archivedAlike = [&](const Tracked& t, int sd) {
        QList<Tracked> out;
        const Tracked& other = sides[1 - sd];
        for (qsizetype i = 0; i < t.archived.size(); ++i) {
            const QList<int>& in = t.archivedIn[i];
            for (const auto& [k, v] : other.edits) {
                const qsizetype p = k.first == t.archived[i] ? in.indexOf(k.second) : -1;
                for (qsizetype q = 0; p >= 0 && q < in.size(); ++q) {
                    if (q == p) continue;
                    Tracked alt = t;
                    std::swap(alt.archivedIn[i][p], alt.archivedIn[i][q]);
                    if (rendersAs(o, alt, t.sheet)) out << alt;
                }
            }
        }
        return out;
    };
    // Both sides ending with an empty column put in is the editor's blank column beside the
    // records, put in on each device: the columns each put in after the last base column stand at
    // the same places, and nothing else tells them apart. The remote side's are read as the local
    // side's, one by one, where no record holds two values in one.
    const auto marginReadAsOne = [&](const Tracked& r) -> std::optional<Tracked> {
        const auto trailing = [](const Tracked& t) {
            QList<int> out;
            for (qsizetype p = t.cols.size(); p-- > 0 && t.cols[p] >= kNewColumn;) out.prepend(t.cols[p]);
            return out;
        };
        const auto emptyIn = [](const Tracked& t, int c) {
            for (const auto& [k, v] : t.edits)
                if (k.second == c && t.rows.contains(k.first) && !v.isEmpty()) return false;
            return true;
        };
        const Tracked& l = sides[0];
        const QList<int> mine = trailing(l), theirs = trailing(r);
        if (mine.isEmpty() || theirs.isEmpty() || !emptyIn(l, mine.back()) || !emptyIn(r, theirs.back())) return std::nullopt;
        std::map<int, int> readAs;
        for (qsizetype n = 0; n < std::min(mine.size(), theirs.size()); ++n) {
            for (const auto& [k, v] : r.edits) {
                if (k.second != theirs[n] || !r.rows.contains(k.first) || !l.rows.contains(k.first)) continue;
                const auto it = l.edits.find({k.first, mine[n]});
                if (it != l.edits.end() && !it->second.isEmpty() && !v.isEmpty() && !(it->second == v)) return std::nullopt;
            }
            readAs[theirs[n]] = mine[n];
        }
        return columnsReadAs(r, [&](int c) { return readAs.count(c) > 0 ? readAs.at(c) : c; });
    };
    const auto otherHistories = [&] {
        QList<Tracked> each[2];
        for (int sd = 0; sd < 2; ++sd) {
            each[sd] << sides[sd];
            if (const std::optional<Tracked> t = rewrittenInPlace(sides[sd])) each[sd] << *t;
            if (const std::optional<Tracked> t = columnsRewrittenInPlace(sides[sd])) each[sd] << *t;
            const QList<Tracked> whole = rewrittenWhole(sides[sd], sd);
            each[sd] << whole << rewrittenWholeColumns(sides[sd], sd) << readJointly(sides[sd]) << blankTypedInto(sides[sd])
                     << blankColumnsRead(sides[sd]) << archivedAlike(sides[sd], sd);
            // Each reading of the remote side's records with its margin read as the local one's.
            if (sd == 1)
                for (const Tracked& t : QList<Tracked>(each[sd]))
                    if (const std::optional<Tracked> m = marginReadAsOne(t)) each[sd] << *m;
            // Rows and columns both shown nothing of: every one of each read as new at once.
            if (!whole.isEmpty())
                if (const QList<Tracked> both = rewrittenWholeColumns(whole.front(), sd); !both.isEmpty()) each[sd] << both.front();
        }
        // Each pair of them as it is first, then with the items the sides show alike swapped.
        QList<Expected> out;
        for (const Tracked& l : each[0])
            for (const Tracked& r : each[1]) out << expectedMerge(o, l, r);
        budget -= int(out.size());
        for (const Tracked& l : each[0])
            for (const Tracked& r : each[1])
                if (budget > 0) out << swappedHistories(l, r);
        return out;
    };
    const bool openSide = openBySide(o, sides[0]) || openBySide(o, sides[1]);
    const SheetMergeResult m = sheetThreeWayMerge(base, sides[0].sheet, sides[1].sheet);
    const SheetTab& t = m.sheet.tabs[0];
    const Shape got = m.keptRemote ? Shape() : shapeOf(t.data, t.meta.cols, t.archive.value_or(QList<SheetRow>()));
    // A merge that differs only in a blank row archived (or not) loses and misplaces no value.
    const auto withoutBlankArchived = [](Shape sh) {
        sh.archived.removeIf([](const QStringList& r) { return r.isEmpty(); });
        return sh;
    };
    // Records that leave a tab no column call for what no tab can be: the remote version, with the
    // user's tab offered back, is what the merge can give.
    const bool noColumns = want.shape.cols.isEmpty() && want.shape.rows.isEmpty();
    const bool settled = m.keptRemote ? noColumns && (!m.conflict || want.conflict)
                                      : withoutBlankArchived(got) == withoutBlankArchived(want.shape) && (!m.conflict || want.conflict);
    const QList<Expected> wants = settled ? QList<Expected>{want} : otherHistories();
    // The history the merge gives, of those the sheets cannot tell apart (the one generated first).
    const auto matching = [&](const Shape& sh) -> const Expected* {
        for (const Expected& w : wants)
            if (withoutBlankArchived(sh) == withoutBlankArchived(w.shape)) return &w;
        return nullptr;
    };
    const Expected* met = m.keptRemote ? (noColumns ? &want : nullptr) : matching(got);
    const bool differs = !met;
    // Whether the decisions the merge names reach a tab some history calls for, other than the
    // one merged: the user takes the other reading of some of its guesses, each taken as the
    // editor takes it (a merge of that reading with the tab as it is, from the merged tab, the
    // tab as it is prevailing); or takes away some of the rows and columns it kept against the
    // other side's taking them away (nothing lost there: the user is asked whether they stay).
    const auto decisionsReach = [&] {
        const auto reaches = [&](const SheetTab& tab) {
            const Shape sh = shapeOf(tab.data, tab.meta.cols, tab.archive.value_or(QList<SheetRow>()));
            return !(withoutBlankArchived(sh) == withoutBlankArchived(got)) && matching(sh);
        };
        const qsizetype n = std::min<qsizetype>(m.guesses.size(), 5);
        for (int subset = 1; subset < (1 << n); ++subset) {
            SheetData now = m.sheet;
            for (qsizetype k = 0; k < n; ++k) {
                if (!(subset & (1 << k))) continue;
                SheetData other = m.sheet;
                other.tabs[0] = m.guesses[k].reading;
                now = sheetThreeWayMerge(m.sheet, other, now).sheet;
            }
            if (reaches(now.tabs[0])) return true;
        }
        const qsizetype lines = std::min<qsizetype>(m.lines.size(), 5);
        for (int subset = 1; subset < (1 << lines); ++subset) {
            QList<SheetLineConflict> taken;
            for (qsizetype k = 0; k < lines; ++k)
                if (subset & (1 << k)) taken << m.lines[k];
            if (reaches(SheetDecisions::without(m.sheet.tabs[0], taken))) return true;
        }
        return false;
    };
    // A merge that differs, whose decisions offer the records' reading.
    const bool offered = differs && decisionsReach();
    if (met && !m.keptRemote && !(got == met->shape)) ++tally.blankOnly;
    // A conflict is called for where a history the merge gives calls for one, or where its
    // decisions offer another tab that some history calls for: the sheets leave the choice open.
    const bool calledFor = std::any_of(wants.cbegin(), wants.cend(), [&](const Expected& w) {
        return w.conflict && (m.keptRemote || withoutBlankArchived(got) == withoutBlankArchived(w.shape));
    }) || (met && (!m.guesses.isEmpty() || !m.lines.isEmpty()) && decisionsReach());
    const bool unnamed = m.conflict && !namesSomething(m);
    tally.misnamed += misnamedCells(m);
    const char* figure = nullptr;
    for (Figures* f : {&tally.all, open || padded ? nullptr : &tally.clean, open || padded || openSide ? nullptr : &tally.told,
                       open || !padded ? nullptr : &tally.padded}) {
        if (!f) continue;
        ++f->cases;
        f->conflicts += m.conflict ? 1 : 0;
        f->unnamed += unnamed ? 1 : 0;
        if (differs && !m.conflict) ++f->silent, figure = "silent";
        else if (offered) ++f->offered, figure = figure ? figure : "offered by a decision";
        else if (differs) ++f->flagged, f->blind += unnamed ? 1 : 0, figure = "lost under a flag";
        else if (m.conflict && !calledFor) ++f->needless, figure = "needless conflict";
    }
    if (unnamed) figure = "conflict naming nothing";
    if (!figure) return;
    if (qEnvironmentVariableIsSet("MV_SHEET_MERGE_LIST"))
        std::printf("%s: seed %u kind %d%s\n", figure, seed, int(kind),
                    open ? " (repeated or blank rows)" : padded ? " (padded)" : openSide ? " (left open by a side)" : "");
    if (!show) return;
    ADD_FAILURE() << "seed " << seed << " (base kind " << int(kind) << "): " << figure << "\n"
                  << "expected rows:\n" << describe(want.shape.rows) << "got rows:\n" << describe(got.rows)
                  << "expected columns:\n" << describe(want.shape.cols) << "got columns:\n" << describe(got.cols)
                  << "base:\n" << describe(base) << "local (" << sides[0].log.join(u"; ").toStdString() << "):\n"
                  << describe(sides[0].sheet) << "remote (" << sides[1].log.join(u"; ").toStdString() << "):\n"
                  << describe(sides[1].sheet) << "merged (" << (m.conflict ? "conflict" : "no conflict") << ", "
                  << m.cells.size() << " cells, " << m.lines.size() << " lines, " << m.guesses.size() << " guesses):\n"
                  << describe(m.sheet) << "expected archive:\n" << describe(want.shape.archived) << "got archive:\n"
                  << describe(got.archived) << "records call for a conflict: " << want.conflict << "\n"
                  << describeConflicts(m);
}

void print(const char* what, const Figures& f)
{
    const auto pct = [&](int n) { return f.cases ? 100.0 * n / f.cases : 0.0; };
    std::printf("%s: %d merges; silent %d; lost or misplaced under a flag %d (%d of them under one naming nothing; and %d "
                "more whose decisions named offer the records' reading); conflicts not called for %d (%.2f%%); conflicts "
                "naming nothing %d; %d conflicts in all (%.2f%%)\n",
                what, f.cases, f.silent, f.flagged, f.blind, f.offered, f.needless, pct(f.needless), f.unnamed,
                f.conflicts, pct(f.conflicts));
}

}  // namespace

// The suite's seeds: where the base has no repeated or blank rows and neither side left a record
// nothing that tells it, every merge is what the records call for (or a guess it names offers
// it); no conflict anywhere names nothing, and few are raised where the records call for none.
// MV_SHEET_MERGE_SEED0 and MV_SHEET_MERGE_CASES run another range (its figures printed, not
// bounded); MV_SHEET_MERGE_SEED shows one case.
TEST(SheetMergeOracle, GeneratedMergesKeepEveryRecord)
{
#ifdef MV_ASAN
    // The sanitizer build looks for memory faults, which the first fifth of the seeds meets as
    // well; all of them, ten times slower there, would run past a test's time limit. The bounds
    // below hold for any first part of the seeds as for all of them.
    constexpr int kSuiteCases = 600;
#else
    constexpr int kSuiteCases = 3000;
#endif
    const int only = qEnvironmentVariableIntValue("MV_SHEET_MERGE_SEED");
    const bool range = qEnvironmentVariableIsSet("MV_SHEET_MERGE_SEED0") || qEnvironmentVariableIsSet("MV_SHEET_MERGE_CASES");
    const quint32 first = only > 0 ? quint32(only) : range ? quint32(qEnvironmentVariableIntValue("MV_SHEET_MERGE_SEED0")) : 1;
    const int cases = only > 0 ? 1 : range ? qEnvironmentVariableIntValue("MV_SHEET_MERGE_CASES") : kSuiteCases;
    Tally tally;
    for (int k = 0; k < cases; ++k) runCase(first + quint32(k), tally, only > 0);
    std::printf("seeds %u to %u\n", first, first + quint32(cases) - 1);
    print("all bases", tally.all);
    print("bases without repeated or blank rows", tally.clean);
    print("of those, records told on both sides", tally.told);
    print("bases like those but with blank rows or columns beside the records", tally.padded);
    std::printf("%d more differ only in a blank row archived or not; %d named cells misdescribed\n", tally.blankOnly, tally.misnamed);
    EXPECT_EQ(tally.misnamed, 0);
    EXPECT_EQ(tally.all.unnamed, 0);
    if (only > 0 || range) return;
    EXPECT_EQ(tally.all.cases, kSuiteCases);
    EXPECT_EQ(tally.told.silent, 0);
    EXPECT_EQ(tally.told.flagged, 0);
    // Where a side left records alike, a few choices are still made silently (rows told apart
    // only by columns of ones and zeros, copies a side moved past each other): no more than these
    // seeds show now.
    EXPECT_LE(tally.clean.silent, 2);
    EXPECT_LE(tally.all.silent, 5);
    // And a few lose or misplace a value under a flag: no more than these seeds show now either.
    EXPECT_LE(tally.clean.flagged, 10);
    EXPECT_LE(tally.all.flagged, 17);
    // Bases that differ from those only by the blank rows and columns the editor keeps beside
    // the records: no more than these seeds show now.
    EXPECT_LE(tally.padded.silent, 2);
    EXPECT_LE(tally.padded.flagged, 5);
    EXPECT_LE(tally.all.needless * 20, tally.all.cases);
}

}  // namespace mergeoracle
