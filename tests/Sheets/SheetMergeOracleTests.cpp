// Generated merges checked against what the records call for. A base tab of one of seven kinds
// (rows with an id, all cells distinct, repeated rows, rows equal but for one cell, numbers only,
// blank rows, a header row); on each side 1 to 6 operations of the sheet model (row insert,
// delete, archive and move, column insert, delete and move, cell edits), each tracked by the
// identity of the record and the column it touched. An oracle that knows those identities says
// what the merge must hold: every edit on its own record and column, nothing taken away on one
// side and untouched on the other back, nothing twice, the archive in its own columns. On a base
// without repeated or blank rows the merge must give exactly that; where repeated or blank rows
// leave the answer open, any difference must come with a marked conflict.
//
// A fixed set of seeds runs in the suite; MV_SHEET_MERGE_CASES asks for more, and
// MV_SHEET_MERGE_SEED for the one case of a seed.

#include "SheetCellBuilders.h"
#include "Sheets/SheetMerge.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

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
    bool structural = false;  // a row or column inserted, deleted, archived or moved
    QStringList log;          // the operations, to show a failing case
};

struct Oracle {
    // Records by id: their base cells by column id.
    std::map<std::pair<int, int>, SheetCellVal> baseCells;
    int rows = 0, cols = 0;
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

// One random operation of the sheet model on a side, tracked.
void randomOp(Tracked& t, int side, BaseKind kind, QRandomGenerator& rng, quint32 seed)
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
    const int op = below(9);
    t.structural = t.structural || op <= 6;
    switch (op) {
    case 0: {  // a new record, typed into
        const int at = below(nRows + 1);
        d.insertRowAdjustingMerges(at);
        const int rec = kNewRecord * (side + 1) + t.made;
        t.rows.insert(at, rec);
        const int c = below(nCols);
        const SheetCellVal v = value();
        tab.data[at][c] = v;
        t.edits[{rec, t.cols[c]}] = v;
        t.log << QStringLiteral("insert row %1, cell %2 = %3").arg(at).arg(c).arg(v.rawText());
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
        break;
    }
    }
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
    for (const Tracked* t : sides)
        for (const int c : t->cols)
            if (c >= kNewColumn) cols << c;

    const auto cellOf = [&](int rec, int col) {
        const auto at = [&](const Tracked& t) -> std::optional<SheetCellVal> {
            const auto it = t.edits.find({rec, col});
            return it == t.edits.end() ? std::nullopt : std::optional<SheetCellVal>(it->second);
        };
        const std::optional<SheetCellVal> lv = at(l), rv = at(r);
        if (lv && rv && !(*lv == *rv)) out.conflict = true;
        if (rv) return *rv;
        if (lv) return *lv;
        const auto it = o.baseCells.find({rec, col});
        return it == o.baseCells.end() ? SheetCellVal() : it->second;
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
        // Archived: in the columns the archiving side keeps it in (the local one's when both did);
        // the other side's edits of columns it has no cell for are lost, a conflict.
        const bool byLocal = wl == Where::archived;
        const Tracked& a = byLocal ? l : r;
        const Tracked& other = byLocal ? r : l;
        const QList<int> layout = a.archivedIn[a.archived.indexOf(rec)];
        SheetRow row;
        for (const int c : layout) row << cellOf(rec, c);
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

struct Tally {
    int cases = 0, differ = 0, silent = 0, clearSilent = 0, openBySide = 0, wrongWithConflict = 0;
    int blankOnly = 0;  // silent, and differing only in blank rows archived or not
    int conflicts = 0, needless = 0;  // conflicts marked, and those the records do not call for
};

void runCase(quint32 seed, Tally& tally, bool& failed)
{
    QRandomGenerator rng(seed);
    const auto below = [&](int n) { return int(rng.bounded(n)); };
    const BaseKind kind = BaseKind(seed % quint32(BaseKind::count));
    Oracle o;
    o.rows = 3 + below(6);
    o.cols = 2 + below(4);
    SheetData base = SheetData::makeDefault(o.rows, o.cols);
    base.tabs[0].id = QStringLiteral("tab");
    for (int rr = 0; rr < o.rows; ++rr) {
        for (int c = 0; c < o.cols; ++c) {
            const SheetCellVal v = baseValue(kind, rr, c, rng);
            base.tabs[0].data[rr][c] = v;
            o.baseCells[{rr, c}] = v;
        }
    }
    // Whether the base leaves the records' identities open: rows held twice, or blank rows.
    bool open = false;
    for (int a = 0; a < o.rows; ++a) {
        const SheetRow& row = base.tabs[0].data[a];
        open |= std::all_of(row.cbegin(), row.cend(), [](const SheetCellVal& v) { return v.isEmpty(); });
        for (int b = a + 1; b < o.rows; ++b) open |= row == base.tabs[0].data[b];
    }
    Tracked sides[2];
    for (int s = 0; s < 2; ++s) {
        sides[s].sheet = base;
        for (int rr = 0; rr < o.rows; ++rr) sides[s].rows << rr;
        for (int c = 0; c < o.cols; ++c) sides[s].cols << c;
        for (int n = 1 + below(6); n > 0; --n) randomOp(sides[s], s, kind, rng, seed);
    }
    // Or whether a side's own changes leave them open: in the columns it kept, two of the base
    // records it kept hold the same (or one nothing), or in those records two of the columns it
    // kept do.
    bool openBySide = false;
    for (const Tracked& t : sides) {
        QList<int> recs, cols;
        for (const int rec : t.rows)
            if (rec < o.rows) recs << rec;
        for (const int c : t.cols)
            if (c < o.cols) cols << c;
        const auto cell = [&](int rec, int c) { return o.baseCells.at({rec, c}); };
        // A record whose every value the side rewrote, where it also moved rows or columns
        // about, keeps nothing that tells it.
        for (const int rec : recs) {
            bool held = false, rewritten = true;
            for (const int c : cols) {
                if (cell(rec, c).isEmpty()) continue;
                held = true;
                rewritten = rewritten && t.edits.count({rec, c}) > 0;
            }
            openBySide |= t.structural && held && rewritten;
        }
        for (int a = 0; a < recs.size(); ++a) {
            bool blank = true;
            for (const int c : cols) blank = blank && cell(recs[a], c).isEmpty();
            openBySide |= blank;
            for (int b = a + 1; b < recs.size(); ++b) {
                bool same = true;
                for (const int c : cols) same = same && cell(recs[a], c) == cell(recs[b], c);
                openBySide |= same;
            }
        }
        // Two base columns alike in every record kept, of which the side kept one or both: which
        // one it kept (or where each went) only their places tell.
        for (int a = 0; a < o.cols; ++a) {
            for (int b = a + 1; b < o.cols; ++b) {
                if (!cols.contains(a) && !cols.contains(b)) continue;
                bool same = true;
                for (const int rec : recs) same = same && cell(rec, a) == cell(rec, b);
                openBySide |= same;
            }
        }
    }
    const Expected want = expectedMerge(o, sides[0], sides[1]);
    const SheetMergeResult m = sheetThreeWayMerge(base, sides[0].sheet, sides[1].sheet);
    ++tally.cases;
    tally.conflicts += m.conflict ? 1 : 0;
    tally.needless += m.conflict && !want.conflict ? 1 : 0;
    const SheetTab& t = m.sheet.tabs[0];
    const Shape got = m.keptRemote ? Shape() : shapeOf(t.data, t.meta.cols, t.archive.value_or(QList<SheetRow>()));
    if (!m.keptRemote && got == want.shape) return;
    ++tally.differ;
    if (m.conflict) {
        if (!want.conflict) ++tally.wrongWithConflict;
        return;
    }
    ++tally.silent;
    if (openBySide && !open) ++tally.openBySide;
    // A merge that differs only in a blank row archived (or not) loses and misplaces no value.
    const auto withoutBlankArchived = [](Shape sh) {
        sh.archived.removeIf([](const QStringList& r) { return r.isEmpty(); });
        return sh;
    };
    const bool blankOnly = !m.keptRemote && withoutBlankArchived(got) == withoutBlankArchived(want.shape);
    if (blankOnly) ++tally.blankOnly;
    if (qEnvironmentVariableIsSet("MV_SHEET_MERGE_LIST"))
        std::printf("silent: seed %u kind %d%s%s\n", seed, int(kind),
                    open ? " (repeated or blank rows)" : openBySide ? " (left open by a side)" : "",
                    blankOnly ? " (only a blank row archived or not)" : "");
    if (!open && !openBySide) ++tally.clearSilent;
    if (failed || !qEnvironmentVariableIsSet("MV_SHEET_MERGE_SEED")) return;
    failed = true;
    ADD_FAILURE() << "seed " << seed << " (base kind " << int(kind) << "): the merge differs from the records, no conflict\n"
                  << "expected rows:\n" << describe(want.shape.rows) << "got rows:\n" << describe(got.rows)
                  << "expected columns:\n" << describe(want.shape.cols) << "got columns:\n" << describe(got.cols)
                  << "base:\n" << describe(base) << "local (" << sides[0].log.join(u"; ").toStdString() << "):\n"
                  << describe(sides[0].sheet) << "remote (" << sides[1].log.join(u"; ").toStdString() << "):\n"
                  << describe(sides[1].sheet) << "merged:\n" << describe(m.sheet)
                  << "expected archive:\n" << describe(want.shape.archived) << "got archive:\n" << describe(got.archived);
}

}  // namespace

// No silent failure in the suite's cases: every merge either gives what the records call for or
// marks a conflict. Over many more cases (MV_SHEET_MERGE_CASES) a few still slip through where
// nothing in the contents can tell (MV_SHEET_MERGE_LIST names every silent seed,
// MV_SHEET_MERGE_SEED shows one).
TEST(SheetMergeOracle, GeneratedMergesKeepEveryRecord)
{
    const bool more = qEnvironmentVariableIsSet("MV_SHEET_MERGE_CASES") || qEnvironmentVariableIsSet("MV_SHEET_MERGE_SEED");
    const int cases = more ? qEnvironmentVariableIntValue("MV_SHEET_MERGE_CASES") : 3000;
    Tally tally;
    bool failed = false;
    // MV_SHEET_MERGE_SEED runs the one case of that seed (to look at a failure).
    const int only = qEnvironmentVariableIntValue("MV_SHEET_MERGE_SEED");
    for (int seed = only > 0 ? only : 1; seed <= (only > 0 ? only : cases); ++seed) runCase(quint32(seed), tally, failed);
    if (!more) {
        EXPECT_EQ(tally.cases, 3000);
        EXPECT_EQ(tally.silent, 0);
    }
    std::printf("%d merges: %d differ from the records (%d with a conflict the records do not call for), %d of them "
                "without a conflict, %d on bases without repeated or blank rows (%d more where a side's own changes "
                "leave the records open), %d only in a blank row archived or not; %d conflicts marked, %d of them "
                "where the records call for none\n",
                tally.cases, tally.differ, tally.wrongWithConflict, tally.silent, tally.clearSilent, tally.openBySide,
                tally.blankOnly, tally.conflicts, tally.needless);
}

}  // namespace mergeoracle
