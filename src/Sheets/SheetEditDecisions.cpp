// The decisions another version leaves to the user: rows, archived rows, columns and tabs that one
// side took away while the other changed them, pairings only guessed, a tab's name and settings
// both sides changed, every one at once, and what waits kept in an edit's draft across a restart.

#include "Sheets/SheetEditVM.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// A guess in an edit's draft: its place, and in one sheet the tab it was made on, its other
// reading and the cells of both readings (as two rows), each tab under a name of its own.
const QString kGuessFrom = QStringLiteral("from");
const QString kGuessReading = QStringLiteral("reading");
const QString kGuessCells = QStringLiteral("cells");

// Borrows the sheet format to store one guess: the tab it was made on, the other reading and a
// small tab of cells become three tabs of one sheet, kept as text inside the entry. Their order
// matters, since guessFromJSON reads them back by position. Gives nothing when that sheet cannot
// be written, and the draft's decisions are then not written at all.
std::optional<QJsonObject> guessToJSON(const SheetGuessWaiting& w)
{
    const SheetGuessConflict& g = w.guess;
    SheetTab from = w.from, reading = g.reading, cells = w.from;
    from.id = kGuessFrom;
    reading.id = kGuessReading;
    cells.id = kGuessCells;
    cells.data = {g.merged, g.other};
    cells.archive.reset();
    // The cells tab is as wide as the longer reading, with at least one column even when both are
    // empty. With 3 merged and 5 other cells it gets 5 columns and the first row is padded by 2.
    // The counts 3 and 5 stored beside the sheet let the reader cut the padding off again.
    cells.meta = SheetMeta::makeDefault(int(std::max<qsizetype>({g.merged.size(), g.other.size(), 1})));
    for (SheetRow& row : cells.data) row.resize(cells.meta.cols);
    SheetData s;
    s.tabs = {from, reading, cells};
    const std::optional<QString> text = SheetData::toJSON(s);
    if (!text) return std::nullopt;
    return QJsonObject{{QStringLiteral("tab"), g.tabId},
                       {QStringLiteral("column"), g.column},
                       {QStringLiteral("archived"), g.archived},
                       {QStringLiteral("index"), g.index},
                       {QStringLiteral("otherIndex"), g.otherIndex},
                       {QStringLiteral("merged"), int(g.merged.size())},
                       {QStringLiteral("other"), int(g.other.size())},
                       {QStringLiteral("sheet"), *text}};
}

// Reverses guessToJSON. A missing field, a wrong type or a sheet of another shape gives nothing,
// and the whole set of decisions is then refused.
std::optional<SheetGuessWaiting> guessFromJSON(const QJsonObject& e)
{
    const QJsonValue tab = e.value(QStringLiteral("tab")), text = e.value(QStringLiteral("sheet"));
    if (!tab.isString() || tab.toString().isEmpty() || !text.isString() || !e.value(QStringLiteral("column")).isBool() ||
        !e.value(QStringLiteral("archived")).isBool())
        return std::nullopt;
    // A missing or non-integer value reads as -2, which keeps it apart from -1, a value both
    // places may hold. The two counts must be zero or more.
    const auto count = [&](const char* key) { return e.value(QLatin1String(key)).toInt(-2); };
    if (count("index") < -1 || count("otherIndex") < -1 || count("merged") < 0 || count("other") < 0) return std::nullopt;
    const std::optional<SheetData> s = SheetData::fromJSON(text.toString());
    if (!s || s->tabs.size() != 3 || s->tabs[2].data.size() != 2) return std::nullopt;
    SheetGuessWaiting w;
    SheetGuessConflict& g = w.guess;
    g.tabId = tab.toString();
    g.column = e.value(QStringLiteral("column")).toBool();
    g.archived = e.value(QStringLiteral("archived")).toBool();
    g.index = count("index");
    g.otherIndex = count("otherIndex");
    // Cuts each row back to its stored count, which drops the padding added for storage.
    g.merged = s->tabs[2].data[0].mid(0, count("merged"));
    g.other = s->tabs[2].data[1].mid(0, count("other"));
    g.reading = s->tabs[1];
    // The tabs carried storage names inside the entry, so both get the id of the tab they belong
    // to again.
    g.reading.id = g.tabId;
    w.from = s->tabs[0];
    w.from.id = g.tabId;
    return w;
}

}  // namespace

// Searches the active tab only. Row 3, column 3 and archived row 3 are three different places, so
// both flags must match as well as the index. The result is a copy and stays usable after the
// waits change.
std::optional<SheetLineConflict> SheetEditVM::lineConflictAt(bool column, int index, bool archived) const
{
    if (m_sheet.tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_sheet.activeTab().id;
    for (const SheetLineConflict& l : m_lineConflicts)
        if (l.tabId == tabId && l.column == column && l.archived == archived && l.index == index) return l;
    return std::nullopt;
}

void SheetEditVM::keepLine(bool column, int index, bool archived)
{
    const std::optional<SheetLineConflict> line = lineConflictAt(column, index, archived);
    if (!line || !editable()) return;
    // The line stays as it is: the decision no longer waits, and nothing of the sheet changes.
    takeDecision(line->tabId, [&](SheetTabWaiting& w) { w.lines.removeAll(*line); });
}

// Records history before anything changes, so that undo can bring the decision back, then changes
// a copy of the waits and puts the whole list in place at once. A history step is taken even when
// the change finds nothing to do, so callers first make sure that the decision exists and the
// sheet is editable.
void SheetEditVM::takeDecision(const QString& tabId, const std::function<void(SheetTabWaiting&)>& change)
{
    recordHistoryOf(m_sheet.tabIndexOf(tabId));
    QList<SheetTabWaiting> waiting = m_waiting;
    for (SheetTabWaiting& w : waiting)
        if (w.tabId == tabId) change(w);
    setWaiting(std::move(waiting));
}

// Carries out a removal the other side of the conflict asked for, and only where such a decision
// waits on the active tab. The archived flag is tested first, so the column flag counts only for
// lines outside the archive.
void SheetEditVM::deleteLine(bool column, int index, bool archived)
{
    if (!editable() || !lineConflictAt(column, index, archived)) return;
    // An edit like any other (undoable); the mark goes with its line.
    if (archived) {
        const std::optional<QList<SheetRow>>& kept = m_sheet.activeTab().archive;
        // A tab without an archive, or an index past its end, is left alone before any history
        // step is taken.
        if (!kept || index >= kept->size()) return;
        recordHistory();
        mutateSheet([index](SheetData& s) { s.activeTab().archive->removeAt(index); }, LineShift{true, index, -1, true});
        return;
    }
    if (column) {
        deleteCol(index);
        return;
    }
    // deleteRow takes no index and works from the selection, so the selection moves to the row
    // first. Its column is kept, or column 0 is used when nothing was selected.
    const int col = m_selectedCell ? m_selectedCell->col : 0;
    setSelectedCell(CellRef{index, col});
    deleteRow();
}

// Finds the tab by id, so it need not be the active one, unlike the lookups for lines and guesses.
std::optional<SheetTabConflict> SheetEditVM::tabConflictOf(const QString& tabId) const
{
    for (const SheetTabConflict& t : m_tabConflicts)
        if (t.tabId == tabId) return t;
    return std::nullopt;
}

void SheetEditVM::keepTab(const QString& tabId)
{
    if (!tabConflictOf(tabId) || !editable()) return;
    // Only the question about the tab itself is cleared; lines, cells and guesses waiting on the
    // same tab go on waiting.
    takeDecision(tabId, [](SheetTabWaiting& w) { w.tab.reset(); });
}

void SheetEditVM::deleteTabOf(const QString& tabId)
{
    if (!editable() || !tabConflictOf(tabId)) return;
    const int i = m_sheet.tabIndexOf(tabId);
    // The last tab of a sheet is not deleted here, and its decision then goes on waiting.
    if (i < 0 || m_sheet.tabs.size() < 2) return;
    deleteTab(i);
}

// A guess with a negative index is matched by tab and index alone, whatever flags are passed. From
// index 0 up the flags must match too, so a guess about row 2 is not taken for one about column 2
// or archived row 2.
std::optional<SheetGuessConflict> SheetEditVM::guessConflictAt(bool column, bool archived, int index) const
{
    if (m_sheet.tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_sheet.activeTab().id;
    for (const SheetGuessConflict& g : m_guessConflicts)
        if (g.tabId == tabId && g.index == index && (index < 0 || (g.column == column && g.archived == archived))) return g;
    return std::nullopt;
}

void SheetEditVM::keepGuess(bool column, bool archived, int index)
{
    decideGuess(column, archived, index, false);
}

void SheetEditVM::takeOtherReading(bool column, bool archived, int index)
{
    decideGuess(column, archived, index, true);
}

// Both answers to a guess end here. Keeping the shown reading only clears the wait; taking the
// other one also rewrites the tab. takeDecision records history before that rewrite, so the step
// holds the tab as it was.
void SheetEditVM::decideGuess(bool column, bool archived, int index, bool other)
{
    const std::optional<SheetGuessConflict> g = guessConflictAt(column, archived, index);
    if (!g || !editable()) return;
    const SheetTabWaiting w = waitingOf(g->tabId);
    // The conflict found by place lacks the tab the guess was made on. The matching entry among
    // the waits has it, and withReading is given that entry.
    const auto it = std::find_if(w.guesses.cbegin(), w.guesses.cend(), [&](const SheetGuessWaiting& o) { return o.guess == *g; });
    if (it == w.guesses.cend()) return;
    const SheetGuessWaiting taken = *it;
    // An edit like any other (undoable), whichever reading is taken: the decision goes with it.
    takeDecision(g->tabId, [&](SheetTabWaiting& o) { o.guesses.removeAll(taken); });
    if (other) {
        const int i = m_sheet.tabIndexOf(g->tabId);
        const SheetTab read = SheetDecisions::withReading(m_sheet.tabs[i], taken);
        if (!(read == m_sheet.tabs[i])) mutateSheet([&](SheetData& s) { s.tabs[i] = read; });
        // The other reading can have fewer rows or columns. With row 9 selected and 8 rows left,
        // the selection moves to row 7; with no rows left it goes to row 0.
        if (m_selectedCell && (m_selectedCell->row >= m_sheet.activeRowCount() || m_selectedCell->col >= m_sheet.activeColCount()))
            setSelectedCell(CellRef{std::min(m_selectedCell->row, std::max(m_sheet.activeRowCount() - 1, 0)),
                                    std::min(m_selectedCell->col, std::max(m_sheet.activeColCount() - 1, 0))});
        recomputeFormulas();
    }
    rebuildMergeMap();
    syncUndoFlags();
}

// Settles all the waits for one side. The decided tabs are built in a copy of the sheet, which
// placeSheet then puts in place with an empty list of waits. A wait whose tab is not in the sheet
// is skipped.
void SheetEditVM::decideAll(bool mine)
{
    if (!editable() || !holdsDisplacedValues()) return;
    SheetData next = m_sheet;
    // A tab ends up here when the side taken is the one that removed it: removed on this device
    // and mine is true, or removed on the other and mine is false.
    QStringList gone;
    for (const SheetTabWaiting& w : std::as_const(m_waiting)) {
        // Values are written before lines are taken out, because a cell is held by its row and
        // column in the tab as shown. Removing row 2 first would send a value meant for row 5 to
        // the wrong row.
        const int i = next.tabIndexOf(w.tabId);
        if (i < 0) continue;
        // The user's side: their values back, what they took away gone. The other device's: its
        // values stay, and what it took away goes.
        SheetTab decided = SheetDecisions::without(SheetDecisions::withSide(next.tabs[i], w, mine),
                                                   SheetDecisions::linesTaken(w.lines, mine));
        // The pairings stay as shown on the user's side, and are read the other way on the other.
        if (!mine)
            for (const SheetGuessWaiting& g : w.guesses) decided = SheetDecisions::withReading(decided, g);
        // History gets the tab together with its waits, and must get them before the next line
        // overwrites the tab in the copy.
        m_history.push(i, next.tabs[i], w);
        next.tabs[i] = decided;
        // The tabs the side not taken had kept go.
        if (w.tab && w.tab->takenLocally == mine) gone << w.tabId;
    }
    placeSheet(std::move(next), {});
    if (m_selectedCell && (m_selectedCell->row >= m_sheet.activeRowCount() || m_selectedCell->col >= m_sheet.activeColCount()))
        setSelectedCell(CellRef{std::min(m_selectedCell->row, std::max(m_sheet.activeRowCount() - 1, 0)),
                                std::min(m_selectedCell->col, std::max(m_sheet.activeColCount() - 1, 0))});
    // Each tab is looked up by id again, since a deletion moves the ones after it: once tab 1
    // goes, the old tab 3 is tab 2. The size check leaves the last tab in place even if its side
    // had removed it.
    for (const QString& id : std::as_const(gone))
        if (const int i = m_sheet.tabIndexOf(id); i >= 0 && m_sheet.tabs.size() > 1) deleteTab(i);
    recomputeFormulas();
    rebuildMergeMap();
    syncUndoFlags();
}

// ---- A tab's name and settings --------------------------------------------------------------

QList<SheetTabFieldsConflict> SheetEditVM::tabFieldsConflicts() const
{
    // Worked out from the waits at each call, so there is no second list to keep in step with
    // them.
    QList<SheetTabFieldsConflict> out;
    for (const SheetTabWaiting& w : m_waiting) {
        if (!w.myFields || !w.theirFields) continue;
        // The two flags tell which part differs: a tab that was only renamed gives name true and
        // settings false.
        const bool name = w.myFields->name != w.theirFields->name;
        const bool settings = !(w.myFields->meta == w.theirFields->meta);
        out << SheetTabFieldsConflict{w.tabId, w.myFields->name, w.theirFields->name, name, settings};
    }
    return out;
}

std::optional<SheetTabFieldsConflict> SheetEditVM::tabFieldsConflictOf(const QString& tabId) const
{
    for (const SheetTabFieldsConflict& c : tabFieldsConflicts())
        if (c.tabId == tabId) return c;
    return std::nullopt;
}

void SheetEditVM::keepMyTabFields(const QString& tabId)
{
    decideTabFields(tabId, true);
}

void SheetEditVM::keepTheirTabFields(const QString& tabId)
{
    decideTabFields(tabId, false);
}

// Writes name and settings of the chosen side as a pair, even where only one of them differs.
// Nothing happens unless both sides are held for the tab.
void SheetEditVM::decideTabFields(const QString& tabId, bool mine)
{
    const int i = m_sheet.tabIndexOf(tabId);
    // A copy of the waits, so the chosen side outlives the reset of both sides below.
    const SheetTabWaiting w = waitingOf(tabId);
    if (!editable() || i < 0 || !w.myFields || !w.theirFields) return;
    const SheetTabFields fields = mine ? *w.myFields : *w.theirFields;
    // An edit like any other, whichever side the tab shows: the decision goes with it.
    takeDecision(tabId, [](SheetTabWaiting& o) {
        o.myFields.reset();
        o.theirFields.reset();
    });
    mutateSheet([&](SheetData& s) {
        s.tabs[i].name = fields.name;
        s.tabs[i].meta = fields.meta;
    });
    recomputeFormulas();
    rebuildMergeMap();
}

// ---- Decisions kept across a restart ------------------------------------------------------------

std::optional<QString> SheetWaitingDecisions::toJSON() const
{
    // Each side is stored as the text of a full sheet, so its tabs go through the ordinary sheet
    // writer. One side or guess that cannot be written makes the whole result nothing, and no
    // partial draft comes out.
    QJsonObject o;
    for (const auto& [key, tabs] : {std::pair{"mine", &mine}, std::pair{"theirs", &theirs}}) {
        // An empty side is left out, and fromJSON reads the absent key as an empty list. Inside
        // this loop tabs is the side at hand, not the member of that name, which is written
        // further down.
        if (tabs->isEmpty()) continue;
        SheetData s;
        s.tabs = *tabs;
        const std::optional<QString> text = SheetData::toJSON(s);
        if (!text) return std::nullopt;
        o.insert(QString::fromLatin1(key), *text);
    }
    QJsonArray ls;
    for (const SheetLineConflict& l : lines)
        ls.append(QJsonObject{{QStringLiteral("tab"), l.tabId},
                              {QStringLiteral("column"), l.column},
                              {QStringLiteral("index"), l.index},
                              {QStringLiteral("takenHere"), l.takenLocally},
                              {QStringLiteral("archived"), l.archived}});
    // Written even when empty, because fromJSON refuses a draft that has no array of lines or of
    // tabs.
    o.insert(QStringLiteral("lines"), ls);
    QJsonArray gs;
    for (const SheetGuessWaiting& g : guesses) {
        const std::optional<QJsonObject> e = guessToJSON(g);
        if (!e) return std::nullopt;
        gs.append(*e);
    }
    o.insert(QStringLiteral("guesses"), gs);
    QJsonArray ts;
    for (const SheetTabConflict& t : tabs)
        ts.append(QJsonObject{{QStringLiteral("tab"), t.tabId}, {QStringLiteral("takenHere"), t.takenLocally}});
    o.insert(QStringLiteral("tabs"), ts);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Reads all or nothing: a single malformed entry refuses the whole draft, so the caller does not
// get a part of the decisions as if it were all of them.
std::optional<SheetWaitingDecisions> SheetWaitingDecisions::fromJSON(const QString& json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    SheetWaitingDecisions out;
    for (const auto& [key, tabs] : {std::pair{"mine", &out.mine}, std::pair{"theirs", &out.theirs}}) {
        const QJsonValue m = o.value(QString::fromLatin1(key));
        if (m.isUndefined()) continue;
        if (!m.isString()) return std::nullopt;
        const std::optional<SheetData> s = SheetData::fromJSON(m.toString());
        if (!s) return std::nullopt;
        *tabs = s->tabs;
    }
    if (!o.value(QStringLiteral("lines")).isArray() || !o.value(QStringLiteral("tabs")).isArray()) return std::nullopt;
    // Shared by line and tab entries, which both need a non-empty tab id and a boolean for the
    // side. An entry that is no object reads as an empty one and fails here.
    const auto tabIdOf = [](const QJsonObject& e) -> std::optional<QString> {
        const QJsonValue v = e.value(QStringLiteral("tab"));
        if (!v.isString() || v.toString().isEmpty() || !e.value(QStringLiteral("takenHere")).isBool()) return std::nullopt;
        return v.toString();
    };
    for (const QJsonValue& v : o.value(QStringLiteral("lines")).toArray()) {
        const QJsonObject e = v.toObject();
        const std::optional<QString> tab = tabIdOf(e);
        const QJsonValue index = e.value(QStringLiteral("index"));
        const QJsonValue archived = e.value(QStringLiteral("archived"));
        // toInt gives -1 for a fraction such as 2.5, so only whole numbers from 0 up pass. An
        // absent archived flag is accepted and read as false.
        if (!tab || !e.value(QStringLiteral("column")).isBool() || !index.isDouble() || index.toInt(-1) < 0 ||
            !(archived.isUndefined() || archived.isBool()))
            return std::nullopt;
        out.lines << SheetLineConflict{*tab, e.value(QStringLiteral("column")).toBool(), index.toInt(),
                                       e.value(QStringLiteral("takenHere")).toBool(), archived.toBool(false)};
    }
    // A draft written before guesses were kept has none.
    const QJsonValue guesses = o.value(QStringLiteral("guesses"));
    if (!guesses.isUndefined() && !guesses.isArray()) return std::nullopt;
    // An absent value turns into an empty array, so the loop then does not run.
    for (const QJsonValue& v : guesses.toArray()) {
        const std::optional<SheetGuessWaiting> g = guessFromJSON(v.toObject());
        if (!g) return std::nullopt;
        out.guesses << *g;
    }
    for (const QJsonValue& v : o.value(QStringLiteral("tabs")).toArray()) {
        const QJsonObject e = v.toObject();
        const std::optional<QString> tab = tabIdOf(e);
        if (!tab) return std::nullopt;
        out.tabs << SheetTabConflict{*tab, e.value(QStringLiteral("takenHere")).toBool()};
    }
    return out;
}

// Turns the waits into the form a draft keeps. A tab with cells or fields in conflict is stored
// twice in full, once with each side's values, and restoreWaiting finds the conflicts again by
// comparing the two. Lines, guesses and tab removals are kept as plain entries.
SheetWaitingDecisions SheetEditVM::waitingDecisions() const
{
    SheetWaitingDecisions out;
    for (const SheetTabWaiting& w : m_waiting) {
        const int i = m_sheet.tabIndexOf(w.tabId);
        // Tabs that wait only on lines, guesses or their own removal need no copies of both sides.
        if (i < 0 || (w.cells.isEmpty() && !w.myFields)) continue;
        out.mine << SheetDecisions::withSide(m_sheet.tabs[i], w, true);
        out.theirs << SheetDecisions::withSide(m_sheet.tabs[i], w, false);
    }
    out.lines = m_lineConflicts;
    out.tabs = m_tabConflicts;
    for (const SheetTabWaiting& w : m_waiting) out.guesses << w.guesses;
    return out;
}

// Rebuilds an editing session from a draft. The waits are gathered per tab in a local list,
// checked against the drafted sheet, and put in place together with it. A sheet that is not
// editable is left as it is.
void SheetEditVM::restoreWaiting(const SheetData& base, const SheetData& drafted, const SheetWaitingDecisions& waiting,
                                 const std::optional<SheetData>& newer)
{
    if (!editable()) return;
    m_origSheet = base;
    m_grownOrig.reset();
    SheetData held = drafted;
    held.holdStoredSizes();
    held.activeTabIdx = held.activeIdx();
    // The draft's decisions wait on its sheet as they did when it was written; what no longer
    // fits it (a tab or line that is not there) does not. A draft written before both sides were
    // kept holds the other device's side as the sheet shows it.
    QList<SheetTabWaiting> restored;
    // Gives the waits of one tab, adding an entry at the first request. The reference points into
    // the list, so it must not be used after a later call that may add another entry.
    const auto of = [&](const QString& tabId) -> SheetTabWaiting& { return SheetDecisions::waitingFor(restored, tabId); };
    for (const SheetTab& mine : waiting.mine) {
        const int i = held.tabIndexOf(mine.id);
        if (i < 0) continue;
        const SheetTab& shown = held.tabs[i];
        const auto theirsIt = std::find_if(waiting.theirs.cbegin(), waiting.theirs.cend(), [&](const SheetTab& t) { return t.id == mine.id; });
        const SheetTab& theirs = theirsIt == waiting.theirs.cend() ? shown : *theirsIt;
        SheetTabWaiting& w = of(mine.id);
        // One difference is enough to hold both name and settings, for decideTabFields writes them
        // as a pair.
        if (mine.name != theirs.name || !(mine.meta == theirs.meta)) {
            w.myFields = SheetTabFields{mine.name, mine.meta};
            w.theirFields = SheetTabFields{theirs.name, theirs.meta};
        }
        // Cells by their place in the drafted sheet, which both sides were written of: data rows
        // and archived rows alike.
        const auto cellsOf = [&](const QList<SheetRow>& shownRows, const QList<SheetRow>& myRows,
                                 const QList<SheetRow>& theirRows, bool archived) {
            // Places agree only while all three lists have the same number of rows. Otherwise no
            // cell of this list is held, rather than one paired with the wrong row.
            if (myRows.size() != shownRows.size() || theirRows.size() != shownRows.size()) return;
            for (int r = 0; r < shownRows.size(); ++r) {
                // Rows may differ in length: with 6, 6 and 4 cells only the first 4 are compared.
                const int cols = int(std::min({shownRows[r].size(), myRows[r].size(), theirRows[r].size()}));
                // Both sides were written from one shown tab, so they differ just where a conflict
                // waited. Mine 5 against theirs 7 at row 2, column 1 becomes a conflict again;
                // equal cells give none.
                for (int c = 0; c < cols; ++c)
                    if (!(myRows[r][c] == theirRows[r][c]))
                        w.cells << SheetCellConflict{mine.id, CellRef{r, c}, myRows[r][c], theirRows[r][c], archived};
            }
        };
        cellsOf(shown.data, mine.data, theirs.data, false);
        const QList<SheetRow> none;
        cellsOf(shown.archive.value_or(none), mine.archive.value_or(none), theirs.archive.value_or(none), true);
    }
    // A missing tab counts as -1, which drops all its entries, even a guess at index -1, since -1
    // is not less than -1. In a tab that exists such a guess passes, while a line at index 5 needs
    // at least 6 lines.
    const auto lineCount = [&](const QString& tabId, bool column, bool archived) {
        const int t = held.tabIndexOf(tabId);
        if (t < 0) return -1;
        const SheetTab& tab = held.tabs[t];
        return column ? tab.meta.cols : archived ? int(tab.archive.value_or(QList<SheetRow>()).size()) : int(tab.data.size());
    };
    for (const SheetLineConflict& l : waiting.lines)
        if (l.index < lineCount(l.tabId, l.column, l.archived)) of(l.tabId).lines << l;
    for (const SheetGuessWaiting& g : waiting.guesses)
        if (g.guess.index < lineCount(g.guess.tabId, g.guess.column, g.guess.archived)) of(g.guess.tabId).guesses << g;
    for (const SheetTabConflict& t : waiting.tabs)
        if (held.tabIndexOf(t.tabId) >= 0) of(t.tabId).tab = t;
    for (SheetTabWaiting& w : restored) w.normalize();
    // Moves the drafted sheet away, so the checks that read it must all come before this.
    placeSheet(std::move(held), std::move(restored));
    resetHistory();
    // The newer sheet is applied last, once the base, the drafted sheet and its decisions are in
    // place and the history has been reset.
    if (newer) applyRemote(*newer);
    recomputeFormulas();
    rebuildMergeMap();
}
