// The decisions another version leaves to the user: rows, columns and tabs that one side took
// away while the other changed them, a tab's name and settings both sides changed, every one at
// once, and what waits kept in an edit's draft across a restart.

#include "Sheets/SheetEditVM.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

std::optional<SheetLineConflict> SheetEditVM::lineConflictAt(bool column, int index) const
{
    if (m_sheet.tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_sheet.activeTab().id;
    for (const SheetLineConflict& l : m_lineConflicts)
        if (l.tabId == tabId && l.column == column && l.index == index) return l;
    return std::nullopt;
}

void SheetEditVM::keepLine(bool column, int index)
{
    const std::optional<SheetLineConflict> line = lineConflictAt(column, index);
    if (!line || !editable()) return;
    // The line stays as it is: the decision no longer waits, and nothing of the sheet changes.
    takeDecision(line->tabId, [&](SheetTabWaiting& w) { w.lines.removeAll(*line); });
}

void SheetEditVM::takeDecision(const QString& tabId, const std::function<void(SheetTabWaiting&)>& change)
{
    recordHistoryOf(m_sheet.tabIndexOf(tabId));
    QList<SheetTabWaiting> waiting = m_waiting;
    for (SheetTabWaiting& w : waiting)
        if (w.tabId == tabId) change(w);
    setWaiting(std::move(waiting));
}

void SheetEditVM::deleteLine(bool column, int index)
{
    if (!editable() || !lineConflictAt(column, index)) return;
    // An edit like any other (undoable); the mark goes with its line.
    if (column) {
        deleteCol(index);
        return;
    }
    const int col = m_selectedCell ? m_selectedCell->col : 0;
    setSelectedCell(CellRef{index, col});
    deleteRow();
}

std::optional<SheetTabConflict> SheetEditVM::tabConflictOf(const QString& tabId) const
{
    for (const SheetTabConflict& t : m_tabConflicts)
        if (t.tabId == tabId) return t;
    return std::nullopt;
}

void SheetEditVM::keepTab(const QString& tabId)
{
    if (!tabConflictOf(tabId) || !editable()) return;
    takeDecision(tabId, [](SheetTabWaiting& w) { w.tab.reset(); });
}

void SheetEditVM::deleteTabOf(const QString& tabId)
{
    if (!editable() || !tabConflictOf(tabId)) return;
    const int i = m_sheet.tabIndexOf(tabId);
    if (i < 0 || m_sheet.tabs.size() < 2) return;
    deleteTab(i);
}

void SheetEditVM::decideAll(bool mine)
{
    if (!editable() || !holdsDisplacedValues()) return;
    SheetData next = m_sheet;
    QStringList gone;
    for (const SheetTabWaiting& w : std::as_const(m_waiting)) {
        const int i = next.tabIndexOf(w.tabId);
        if (i < 0) continue;
        // The user's side: their values back, what they took away gone. The other device's: its
        // values stay, and what it took away goes.
        const SheetTab decided = SheetDecisions::without(SheetDecisions::withSide(next.tabs[i], w, mine),
                                                         SheetDecisions::linesTaken(w.lines, mine));
        m_history.push(i, next.tabs[i], w);
        next.tabs[i] = decided;
        // The tabs the side not taken had kept go.
        if (w.tab && w.tab->takenLocally == mine) gone << w.tabId;
    }
    placeSheet(std::move(next), {});
    if (m_selectedCell && (m_selectedCell->row >= m_sheet.activeRowCount() || m_selectedCell->col >= m_sheet.activeColCount()))
        setSelectedCell(CellRef{std::min(m_selectedCell->row, std::max(m_sheet.activeRowCount() - 1, 0)),
                                std::min(m_selectedCell->col, std::max(m_sheet.activeColCount() - 1, 0))});
    for (const QString& id : std::as_const(gone))
        if (const int i = m_sheet.tabIndexOf(id); i >= 0 && m_sheet.tabs.size() > 1) deleteTab(i);
    recomputeFormulas();
    rebuildMergeMap();
    syncUndoFlags();
}

// ---- A tab's name and settings --------------------------------------------------------------

QList<SheetTabFieldsConflict> SheetEditVM::tabFieldsConflicts() const
{
    QList<SheetTabFieldsConflict> out;
    for (const SheetTabWaiting& w : m_waiting) {
        if (!w.myFields || !w.theirFields) continue;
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

void SheetEditVM::decideTabFields(const QString& tabId, bool mine)
{
    const int i = m_sheet.tabIndexOf(tabId);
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
    QJsonObject o;
    for (const auto& [key, tabs] : {std::pair{"mine", &mine}, std::pair{"theirs", &theirs}}) {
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
                              {QStringLiteral("takenHere"), l.takenLocally}});
    o.insert(QStringLiteral("lines"), ls);
    QJsonArray ts;
    for (const SheetTabConflict& t : tabs)
        ts.append(QJsonObject{{QStringLiteral("tab"), t.tabId}, {QStringLiteral("takenHere"), t.takenLocally}});
    o.insert(QStringLiteral("tabs"), ts);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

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
    const auto tabIdOf = [](const QJsonObject& e) -> std::optional<QString> {
        const QJsonValue v = e.value(QStringLiteral("tab"));
        if (!v.isString() || v.toString().isEmpty() || !e.value(QStringLiteral("takenHere")).isBool()) return std::nullopt;
        return v.toString();
    };
    for (const QJsonValue& v : o.value(QStringLiteral("lines")).toArray()) {
        const QJsonObject e = v.toObject();
        const std::optional<QString> tab = tabIdOf(e);
        const QJsonValue index = e.value(QStringLiteral("index"));
        if (!tab || !e.value(QStringLiteral("column")).isBool() || !index.isDouble() || index.toInt(-1) < 0) return std::nullopt;
        out.lines << SheetLineConflict{*tab, e.value(QStringLiteral("column")).toBool(), index.toInt(),
                                       e.value(QStringLiteral("takenHere")).toBool()};
    }
    for (const QJsonValue& v : o.value(QStringLiteral("tabs")).toArray()) {
        const QJsonObject e = v.toObject();
        const std::optional<QString> tab = tabIdOf(e);
        if (!tab) return std::nullopt;
        out.tabs << SheetTabConflict{*tab, e.value(QStringLiteral("takenHere")).toBool()};
    }
    return out;
}

SheetWaitingDecisions SheetEditVM::waitingDecisions() const
{
    SheetWaitingDecisions out;
    for (const SheetTabWaiting& w : m_waiting) {
        const int i = m_sheet.tabIndexOf(w.tabId);
        if (i < 0 || (w.cells.isEmpty() && !w.myFields)) continue;
        out.mine << SheetDecisions::withSide(m_sheet.tabs[i], w, true);
        out.theirs << SheetDecisions::withSide(m_sheet.tabs[i], w, false);
    }
    out.lines = m_lineConflicts;
    out.tabs = m_tabConflicts;
    return out;
}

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
    const auto of = [&](const QString& tabId) -> SheetTabWaiting& { return SheetDecisions::waitingFor(restored, tabId); };
    for (const SheetTab& mine : waiting.mine) {
        const int i = held.tabIndexOf(mine.id);
        if (i < 0) continue;
        const SheetTab& shown = held.tabs[i];
        const auto theirsIt = std::find_if(waiting.theirs.cbegin(), waiting.theirs.cend(), [&](const SheetTab& t) { return t.id == mine.id; });
        const SheetTab& theirs = theirsIt == waiting.theirs.cend() ? shown : *theirsIt;
        SheetTabWaiting& w = of(mine.id);
        if (mine.name != theirs.name || !(mine.meta == theirs.meta)) {
            w.myFields = SheetTabFields{mine.name, mine.meta};
            w.theirFields = SheetTabFields{theirs.name, theirs.meta};
        }
        // Cells by their place in the drafted sheet, which both sides were written of: data rows
        // and archived rows alike.
        const auto cellsOf = [&](const QList<SheetRow>& shownRows, const QList<SheetRow>& myRows,
                                 const QList<SheetRow>& theirRows, bool archived) {
            if (myRows.size() != shownRows.size() || theirRows.size() != shownRows.size()) return;
            for (int r = 0; r < shownRows.size(); ++r) {
                const int cols = int(std::min({shownRows[r].size(), myRows[r].size(), theirRows[r].size()}));
                for (int c = 0; c < cols; ++c)
                    if (!(myRows[r][c] == theirRows[r][c]))
                        w.cells << SheetCellConflict{mine.id, CellRef{r, c}, myRows[r][c], theirRows[r][c], archived};
            }
        };
        cellsOf(shown.data, mine.data, theirs.data, false);
        const QList<SheetRow> none;
        cellsOf(shown.archive.value_or(none), mine.archive.value_or(none), theirs.archive.value_or(none), true);
    }
    for (const SheetLineConflict& l : waiting.lines) {
        const int t = held.tabIndexOf(l.tabId);
        const int count = t < 0 ? 0 : l.column ? held.tabs[t].meta.cols : int(held.tabs[t].data.size());
        if (l.index < count) of(l.tabId).lines << l;
    }
    for (const SheetTabConflict& t : waiting.tabs)
        if (held.tabIndexOf(t.tabId) >= 0) of(t.tabId).tab = t;
    for (SheetTabWaiting& w : restored) w.normalize();
    placeSheet(std::move(held), std::move(restored));
    resetHistory();
    if (newer) applyRemote(*newer);
    recomputeFormulas();
    rebuildMergeMap();
}
