// The decisions another version leaves to the user: rows, columns and tabs that one side took
// away while the other changed them, kept until the user keeps or deletes them.

#include "Sheets/SheetEditVM.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>

namespace {

// A tab in a sheet of its own, for the operations and matches that work on sheets.
SheetData decisionSheetOf(const SheetTab& tab)
{
    SheetData s;
    s.tabs = {tab};
    return s;
}

// The tab without the rows and columns `lines` name (by their place in it).
SheetTab decisionTabWithout(const SheetTab& tab, const QList<SheetLineConflict>& lines)
{
    if (lines.isEmpty()) return tab;
    QList<int> rows, cols;
    for (const SheetLineConflict& l : lines) (l.column ? cols : rows) << l.index;
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::sort(cols.begin(), cols.end(), std::greater<>());
    SheetData s = decisionSheetOf(tab);
    for (const int r : rows)
        if (r >= 0 && r < s.activeRowCount() && s.activeRowCount() > 1) s.deleteRowAdjustingMerges(r);
    for (const int c : cols)
        if (c >= 0 && c < s.activeColCount() && s.activeColCount() > 1) s.deleteColAdjustingMerges(c);
    return s.tabs.first();
}

QList<SheetLineConflict> decisionLinesWhere(const QList<SheetLineConflict>& lines, bool takenLocally)
{
    QList<SheetLineConflict> out;
    for (const SheetLineConflict& l : lines)
        if (l.takenLocally == takenLocally) out << l;
    return out;
}

// Where a row or column of a tab is after the moves `places` name: -1 when it was taken away.
int decisionPlaceIn(const QList<SheetMergeResult::Places>& places, const QString& tabId, bool column, int index)
{
    for (const SheetMergeResult::Places& p : places) {
        if (p.tabId != tabId) continue;
        const QList<int>& at = column ? p.cols : p.rows;
        return index >= 0 && index < at.size() ? at[index] : -1;
    }
    return index;
}

}  // namespace

SheetTab SheetDisplacedTab::userSide() const
{
    // What the user had taken away goes again; what the user changed is in `mine` already.
    return decisionTabWithout(mine, decisionLinesWhere(lines, true));
}

QList<SheetLineConflict> SheetEditVM::followedLines(const SheetDisplacedTab& d, const SheetTab& now)
{
    if (d.lines.isEmpty()) return {};
    const QList<SheetMergeResult::Places> places = sheetPlaces(decisionSheetOf(d.kept), decisionSheetOf(now));
    QList<SheetLineConflict> out;
    for (SheetLineConflict l : d.lines) {
        l.index = decisionPlaceIn(places, d.kept.id, l.column, l.index);
        l.tabId = now.id;
        const int count = l.column ? now.meta.cols : int(now.data.size());
        if (l.index >= 0 && l.index < count && !out.contains(l)) out << l;
    }
    return out;
}

void SheetEditVM::addLineDecisions(QList<SheetDisplacedTab>& waiting, const SheetData& next,
                                   const QList<SheetLineConflict>& lines)
{
    for (const SheetLineConflict& l : lines) {
        const int t = next.tabIndexOf(l.tabId);
        if (t < 0) continue;
        auto it = std::find_if(waiting.begin(), waiting.end(), [&](const SheetDisplacedTab& d) { return d.kept.id == l.tabId; });
        if (it == waiting.end()) {
            waiting << SheetDisplacedTab{next.tabs[t], next.tabs[t], {}};
            it = waiting.end() - 1;
        }
        if (!it->lines.contains(l)) it->lines << l;
    }
}

QList<SheetLineConflict> SheetEditVM::carriedLines(const SheetData& next, const std::optional<SheetMergeResult>& merged) const
{
    QList<SheetLineConflict> out = merged ? merged->lines : QList<SheetLineConflict>{};
    for (const SheetLineConflict& was : std::as_const(m_lineConflicts)) {
        SheetLineConflict l = was;
        l.index = decisionPlaceIn(m_remotePlaces, l.tabId, l.column, l.index);
        const int t = next.tabIndexOf(l.tabId);
        if (t < 0 || l.index < 0) continue;
        const int count = l.column ? next.tabs[t].meta.cols : int(next.tabs[t].data.size());
        if (l.index >= count) continue;
        // The same line kept again by this merge is one decision.
        const bool again = std::any_of(out.cbegin(), out.cend(), [&](const SheetLineConflict& o) {
            return o.tabId == l.tabId && o.column == l.column && o.index == l.index;
        });
        if (!again) out << l;
    }
    return out;
}

QList<SheetTabConflict> SheetEditVM::carriedTabs(const SheetData& next, const std::optional<SheetMergeResult>& merged) const
{
    QList<SheetTabConflict> out = merged ? merged->tabs : QList<SheetTabConflict>{};
    for (const SheetTabConflict& was : std::as_const(m_tabConflicts)) {
        if (next.tabIndexOf(was.tabId) < 0) continue;
        const bool again = std::any_of(out.cbegin(), out.cend(), [&](const SheetTabConflict& o) { return o.tabId == was.tabId; });
        if (!again) out << was;
    }
    return out;
}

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
    if (!line) return;
    // The line stays as it is: the decision no longer waits, and nothing of the sheet changes.
    QList<SheetDisplacedTab> displaced = m_displaced;
    for (SheetDisplacedTab& d : displaced)
        if (d.kept.id == line->tabId) d.lines.removeAll(*line);
    displaced.removeIf([](const SheetDisplacedTab& d) { return d.kept == d.mine && d.lines.isEmpty(); });
    setDisplaced(std::move(displaced));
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
    if (!tabConflictOf(tabId)) return;
    m_tabConflicts.removeIf([&](const SheetTabConflict& t) { return t.tabId == tabId; });
    setDisplaced(m_displaced);
}

void SheetEditVM::deleteTabOf(const QString& tabId)
{
    if (!editable() || !tabConflictOf(tabId)) return;
    const int i = m_sheet.tabIndexOf(tabId);
    if (i < 0 || m_sheet.tabs.size() < 2) return;
    m_tabConflicts.removeIf([&](const SheetTabConflict& t) { return t.tabId == tabId; });
    deleteTab(i);
}

void SheetEditVM::decideAll(bool mine)
{
    if (!editable() || !holdsDisplacedValues()) return;
    SheetData next = m_sheet;
    for (const SheetDisplacedTab& d : std::as_const(m_displaced)) {
        const int i = next.tabIndexOf(d.kept.id);
        if (i < 0) continue;
        // The user's side: their values back, what they took away gone. The other device's: its
        // values stay, and what it took away goes.
        const SheetTab decided = mine ? d.userSide() : decisionTabWithout(d.kept, decisionLinesWhere(d.lines, false));
        if (!(decided == next.tabs[i])) m_history.push(i, next.tabs[i]);
        next.tabs[i] = decided;
    }
    // The tabs the side not taken had kept go.
    QStringList gone;
    for (const SheetTabConflict& t : std::as_const(m_tabConflicts))
        if (t.takenLocally == mine) gone << t.tabId;
    m_displaced.clear();
    m_tabConflicts.clear();
    assignSheet(std::move(next));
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
    for (const SheetDisplacedTab& d : m_displaced) {
        const bool name = d.kept.name != d.mine.name;
        const bool settings = !(d.kept.meta == d.mine.meta);
        if (name || settings) out << SheetTabFieldsConflict{d.kept.id, d.mine.name, d.kept.name, name, settings};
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
    if (!editable()) return;
    const int i = m_sheet.tabIndexOf(tabId);
    const auto d = std::find_if(m_displaced.cbegin(), m_displaced.cend(), [&](const SheetDisplacedTab& w) { return w.kept.id == tabId; });
    if (i < 0 || d == m_displaced.cend()) return;
    const QString name = d->mine.name;
    const SheetMeta meta = d->mine.meta;
    recordHistory();
    // The tab no longer holds the other device's name and settings: the decision goes with this
    // change.
    mutateSheet([&](SheetData& s) {
        s.tabs[i].name = name;
        s.tabs[i].meta = meta;
    });
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::keepTheirTabFields(const QString& tabId)
{
    QList<SheetDisplacedTab> displaced = m_displaced;
    for (SheetDisplacedTab& d : displaced) {
        if (d.kept.id != tabId) continue;
        d.mine.name = d.kept.name;
        d.mine.meta = d.kept.meta;
    }
    displaced.removeIf([](const SheetDisplacedTab& d) { return d.kept == d.mine && d.lines.isEmpty(); });
    setDisplaced(std::move(displaced));
}

// ---- Decisions kept across a restart ------------------------------------------------------------

std::optional<QString> SheetWaitingDecisions::toJSON() const
{
    QJsonObject o;
    if (!mine.isEmpty()) {
        SheetData s;
        s.tabs = mine;
        const std::optional<QString> tabs = SheetData::toJSON(s);
        if (!tabs) return std::nullopt;
        o.insert(QStringLiteral("mine"), *tabs);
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
    if (const QJsonValue m = o.value(QStringLiteral("mine")); !m.isUndefined()) {
        if (!m.isString()) return std::nullopt;
        const std::optional<SheetData> s = SheetData::fromJSON(m.toString());
        if (!s) return std::nullopt;
        out.mine = s->tabs;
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
    for (const SheetDisplacedTab& d : m_displaced) out.mine << d.mine;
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
    m_displaced.clear();
    m_tabConflicts.clear();
    SheetData held = drafted;
    held.holdStoredSizes();
    assignSheet(held);
    clampActiveTab();
    updateHasChanges();
    // The draft's decisions wait on its sheet as they did when it was written; what no longer
    // fits it (a tab or line that is not there) does not.
    SheetMergeResult was;
    was.sheet = m_sheet;
    was.localBack = waiting.mine;
    for (const SheetLineConflict& l : waiting.lines) {
        const int t = m_sheet.tabIndexOf(l.tabId);
        const int count = t < 0 ? 0 : l.column ? m_sheet.tabs[t].meta.cols : int(m_sheet.tabs[t].data.size());
        if (l.index < count) was.lines << l;
    }
    for (const SheetTabConflict& t : waiting.tabs)
        if (m_sheet.tabIndexOf(t.tabId) >= 0) was.tabs << t;
    holdDisplaced(was);
    if (newer) applyRemote(*newer);
    recomputeFormulas();
    rebuildMergeMap();
}
