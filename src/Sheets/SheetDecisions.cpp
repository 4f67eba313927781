#include "Sheets/SheetDecisions.h"

#include <algorithm>
#include <functional>
#include <tuple>

namespace {

SheetData decisionSheetOf(const SheetTab& tab)
{
    SheetData s;
    s.tabs = {tab};
    return s;
}

// The rows a cell decision is on: the tab's data rows, or its archived rows with `archived`.
const QList<SheetRow>& decisionRowsOf(const SheetTab& tab, bool archived)
{
    static const QList<SheetRow> none;
    return archived ? (tab.archive ? *tab.archive : none) : tab.data;
}

bool decisionCellIn(const SheetTab& tab, const CellRef& at, bool archived = false)
{
    const QList<SheetRow>& rows = decisionRowsOf(tab, archived);
    return at.row >= 0 && at.row < rows.size() && at.col >= 0 && at.col < rows[at.row].size();
}

SheetCellVal decisionCellOf(const SheetTab& tab, const CellRef& at, bool archived = false)
{
    if (!decisionCellIn(tab, at, archived)) return SheetCellVal::empty();
    return decisionRowsOf(tab, archived)[at.row][at.col];
}

// Where a cell decision's record is after `map`: an archived row keeps its own columns (no change
// of the data columns moves them).
CellRef decisionCellAfter(const SheetCellConflict& c, const SheetLineMap& map)
{
    return c.archived ? CellRef{map.archivedOf(c.cell.row), c.cell.col} : CellRef{map.rowOf(c.cell.row), map.colOf(c.cell.col)};
}

int decisionLineCount(const SheetTab& tab, bool column, bool archived = false)
{
    return column ? tab.meta.cols : int(decisionRowsOf(tab, archived).size());
}

// The archived rows of a tab as the data rows of a tab of their own, for matching them as rows
// are matched: as wide as the widest of them (an archived row keeps the columns it was stored with).
SheetTab decisionArchiveAsRows(const SheetTab& tab, const QString& id, int cols)
{
    SheetTab out = tab;
    out.id = id;
    out.data = tab.archive.value_or(QList<SheetRow>());
    out.archive.reset();
    out.meta.cols = cols;
    for (SheetRow& row : out.data) row.resize(cols);
    return out;
}

int decisionWidestArchivedRow(const SheetTab& tab)
{
    int cols = 1;
    for (const SheetRow& row : decisionRowsOf(tab, true)) cols = std::max(cols, int(row.size()));
    return cols;
}

}  // namespace

void SheetTabWaiting::normalize()
{
    const auto lineKey = [](bool column, bool archived, int index) { return std::tuple(column, archived, index); };
    for (SheetCellConflict& c : cells) c.tabId = tabId;
    cells.removeIf([](const SheetCellConflict& c) { return c.local == c.kept; });
    std::sort(cells.begin(), cells.end(), [](const SheetCellConflict& a, const SheetCellConflict& b) {
        return std::tuple(a.archived, a.cell.row, a.cell.col) < std::tuple(b.archived, b.cell.row, b.cell.col);
    });
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const SheetCellConflict& a, const SheetCellConflict& b) {
                                return a.archived == b.archived && a.cell == b.cell;
                            }),
                cells.end());
    for (SheetLineConflict& l : lines) l.tabId = tabId;
    std::sort(lines.begin(), lines.end(), [&](const SheetLineConflict& a, const SheetLineConflict& b) {
        return lineKey(a.column, a.archived, a.index) < lineKey(b.column, b.archived, b.index);
    });
    lines.erase(std::unique(lines.begin(), lines.end(),
                            [&](const SheetLineConflict& a, const SheetLineConflict& b) {
                                return lineKey(a.column, a.archived, a.index) == lineKey(b.column, b.archived, b.index);
                            }),
                lines.end());
    for (SheetGuessWaiting& g : guesses) g.guess.tabId = tabId;
    const auto guessKey = [&](const SheetGuessWaiting& g) { return lineKey(g.guess.column, g.guess.archived, g.guess.index); };
    std::stable_sort(guesses.begin(), guesses.end(),
                     [&](const SheetGuessWaiting& a, const SheetGuessWaiting& b) { return guessKey(a) < guessKey(b); });
    // Two guesses about one row or column are one decision; those the tab alone names are each their own.
    guesses.erase(std::unique(guesses.begin(), guesses.end(),
                              [&](const SheetGuessWaiting& a, const SheetGuessWaiting& b) {
                                  return a.guess.index >= 0 && guessKey(a) == guessKey(b);
                              }),
                  guesses.end());
    if (!myFields || !theirFields || *myFields == *theirFields) {
        myFields.reset();
        theirFields.reset();
    }
    if (tab) tab->tabId = tabId;
}

SheetLineMap SheetLineMap::shifted(bool rows, int at, int delta, int count)
{
    QList<int> places(count);
    for (int i = 0; i < count; ++i) {
        if (delta < 0 && i == at) places[i] = -1;
        else places[i] = (delta > 0 ? i >= at : i > at) ? i + delta : i;
    }
    SheetLineMap m;
    (rows ? m.rows : m.cols) = std::move(places);
    return m;
}

SheetLineMap SheetLineMap::archivedRowDeleted(int at, int count)
{
    SheetLineMap m;
    m.archived = shifted(true, at, -1, count).rows;
    return m;
}

SheetLineMap SheetLineMap::between(const SheetTab& from, const SheetTab& to)
{
    SheetLineMap m = archiveBetween(from, to);
    if (from.data.size() == to.data.size() && from.meta.cols == to.meta.cols) return m;
    SheetTab target = to;
    target.id = from.id;
    const QList<SheetMergeResult::Places> places = sheetPlaces(decisionSheetOf(from), decisionSheetOf(target));
    if (!places.isEmpty()) {
        m.rows = places.first().rows;
        m.cols = places.first().cols;
    }
    return m;
}

SheetLineMap SheetLineMap::archiveBetween(const SheetTab& from, const SheetTab& to)
{
    const QList<SheetRow>& was = decisionRowsOf(from, true);
    const QList<SheetRow>& now = decisionRowsOf(to, true);
    SheetLineMap m;
    // Rows archived since (added at its end) leave the archived rows where they were.
    if (now.size() >= was.size() && std::equal(was.cbegin(), was.cend(), now.cbegin())) return m;
    if (now.isEmpty()) {
        m.archived = QList<int>(was.size(), -1);
        return m;
    }
    const int cols = std::max(decisionWidestArchivedRow(from), decisionWidestArchivedRow(to));
    const QString id = QStringLiteral("archive");
    const QList<SheetMergeResult::Places> places = sheetPlaces(decisionSheetOf(decisionArchiveAsRows(from, id, cols)),
                                                               decisionSheetOf(decisionArchiveAsRows(to, id, cols)));
    if (!places.isEmpty()) m.archived = places.first().rows;
    return m;
}

namespace SheetDecisions {

SheetTabWaiting& waitingFor(QList<SheetTabWaiting>& list, const QString& tabId)
{
    for (SheetTabWaiting& w : list)
        if (w.tabId == tabId) return w;
    list << SheetTabWaiting{tabId, {}, {}, {}, {}, {}, {}};
    return list.last();
}

void join(QList<SheetTabWaiting>& into, const QList<SheetTabWaiting>& add)
{
    for (const SheetTabWaiting& a : add) {
        auto it = std::find_if(into.begin(), into.end(), [&](const SheetTabWaiting& w) { return w.tabId == a.tabId; });
        if (it == into.end()) {
            into << a;
            continue;
        }
        it->cells << a.cells;
        it->lines << a.lines;
        it->guesses << a.guesses;
        if (a.myFields) {
            it->myFields = a.myFields;
            it->theirFields = a.theirFields;
        }
        if (a.tab) it->tab = a.tab;
        it->normalize();
    }
}

SheetTabWaiting moved(const SheetTabWaiting& w, const SheetLineMap& map, const SheetTab& now)
{
    SheetTabWaiting out = w;
    out.tabId = now.id;
    out.cells.clear();
    for (SheetCellConflict c : w.cells) {
        c.cell = decisionCellAfter(c, map);
        if (decisionCellIn(now, c.cell, c.archived)) out.cells << c;
    }
    out.lines.clear();
    for (SheetLineConflict l : w.lines) {
        l.index = map.lineOf(l.column, l.archived, l.index);
        if (l.index >= 0 && l.index < decisionLineCount(now, l.column, l.archived)) out.lines << l;
    }
    out.guesses.clear();
    for (SheetGuessWaiting g : w.guesses) {
        // One the tab alone names stays with its tab; one on a row or column goes with it.
        if (g.guess.index >= 0) {
            g.guess.index = map.lineOf(g.guess.column, g.guess.archived, g.guess.index);
            if (g.guess.index < 0 || g.guess.index >= decisionLineCount(now, g.guess.column, g.guess.archived)) continue;
        }
        out.guesses << g;
    }
    out.normalize();
    return out;
}

SheetTabWaiting followEdit(const SheetTabWaiting& w, const SheetTab& was, const SheetTab& now, const SheetLineMap& map)
{
    SheetTabWaiting out = moved(w, map, now);
    // A cell the change wrote holds what the user put there: that decision is made.
    out.cells.clear();
    for (SheetCellConflict c : w.cells) {
        const CellRef at = decisionCellAfter(c, map);
        if (!decisionCellIn(now, at, c.archived) || !(decisionCellOf(was, c.cell, c.archived) == decisionCellOf(now, at, c.archived)))
            continue;
        c.cell = at;
        out.cells << c;
    }
    if (w.myFields && w.theirFields && !(was.name == now.name && was.meta == now.meta)) {
        SheetTabFields mine = *w.myFields, theirs = *w.theirFields;
        // A name the user gave is the decision on the name.
        if (was.name != now.name) mine.name = theirs.name = now.name;
        // Both sides' settings take what the change set (the user's decision on those), on the
        // tab's columns as they are now.
        mine.meta = carriedMeta(mine.meta, was, now);
        theirs.meta = carriedMeta(theirs.meta, was, now);
        out.myFields = mine;
        out.theirFields = theirs;
    }
    out.normalize();
    return out;
}

SheetTab withSide(const SheetTab& shown, const SheetTabWaiting& w, bool mine)
{
    SheetTab out = shown;
    for (const SheetCellConflict& c : w.cells) {
        if (!decisionCellIn(out, c.cell, c.archived)) continue;
        QList<SheetRow>& rows = c.archived ? *out.archive : out.data;
        rows[c.cell.row][c.cell.col] = mine ? c.local : c.kept;
    }
    if (const std::optional<SheetTabFields>& f = mine ? w.myFields : w.theirFields) {
        out.name = f->name;
        out.meta = f->meta;
    }
    return out;
}

SheetTab without(const SheetTab& tab, const QList<SheetLineConflict>& lines)
{
    if (lines.isEmpty()) return tab;
    QList<int> rows, cols, archived;
    for (const SheetLineConflict& l : lines) (l.column ? cols : l.archived ? archived : rows) << l.index;
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::sort(cols.begin(), cols.end(), std::greater<>());
    std::sort(archived.begin(), archived.end(), std::greater<>());
    SheetData s = decisionSheetOf(tab);
    if (QList<SheetRow>* kept = s.tabs.first().archive ? &*s.tabs.first().archive : nullptr)
        for (const int r : archived)
            if (r >= 0 && r < kept->size()) kept->removeAt(r);
    for (const int r : rows)
        if (r >= 0 && r < s.activeRowCount() && s.activeRowCount() > 1) s.deleteRowAdjustingMerges(r);
    for (const int c : cols)
        if (c >= 0 && c < s.activeColCount() && s.activeColCount() > 1) s.deleteColAdjustingMerges(c);
    return s.tabs.first();
}

SheetTab withReading(const SheetTab& now, const SheetGuessWaiting& g)
{
    SheetTab reading = g.guess.reading;
    reading.id = now.id;
    if (now == g.from) return reading;
    // The reading as one side's change of the tab the guess was made on, and the user's changes
    // since as the other's: where both changed one cell, the user's later value stays.
    SheetTab from = g.from;
    from.id = now.id;
    const SheetMergeResult r = sheetThreeWayMerge(decisionSheetOf(from), decisionSheetOf(reading), decisionSheetOf(now));
    if (r.keptRemote || r.sheet.tabs.size() != 1) return reading;
    return r.sheet.tabs.first();
}

SheetCellVal cellOf(const SheetTab& tab, const CellRef& at, bool archived)
{
    return decisionCellOf(tab, at, archived);
}

QList<SheetLineConflict> linesTaken(const QList<SheetLineConflict>& lines, bool takenLocally)
{
    QList<SheetLineConflict> out;
    for (const SheetLineConflict& l : lines)
        if (l.takenLocally == takenLocally) out << l;
    return out;
}

SheetMeta carriedMeta(const SheetMeta& meta, const SheetTab& was, const SheetTab& now)
{
    if (was.meta == now.meta) return meta;
    if (meta == was.meta) return now.meta;
    // The change as another side's edit of the tab that holds `meta`: what it set (and the columns
    // it moved) prevail, the rest stays.
    SheetTab held = was;
    held.meta = meta;
    SheetTab target = now;
    target.id = was.id;
    const SheetMergeResult r = sheetThreeWayMerge(decisionSheetOf(was), decisionSheetOf(held), decisionSheetOf(target));
    if (r.keptRemote || r.sheet.tabs.size() != 1) return now.meta;
    return r.sheet.tabs.first().meta;
}

}  // namespace SheetDecisions
