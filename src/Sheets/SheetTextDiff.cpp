#include "Sheets/SheetTextDiff.h"

#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

// The text of the sheet when the text holds all of it, else nothing.
std::optional<QString> wholeText(const SheetData& sheet)
{
    QString text = sheetToText(sheet);
    const auto back = sheetFromText(text);
    if (!back || !(*back == sheet)) return std::nullopt;
    return text;
}

// ---- Merging sheets --------------------------------------------------------------------------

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

// A count both sides may have grown or shrunk (rows, columns): a one-sided change is kept, and
// two different ones give the larger, which holds what either side put there.
int mergeCount(qsizetype base, qsizetype local, qsizetype remote)
{
    if (local == base) return int(remote);
    if (remote == base) return int(local);
    return int(std::max(local, remote));
}

// A cell of a tab by its place; outside the tab's grid, an empty cell.
SheetCellVal cellAt(const SheetTab& tab, int row, int col)
{
    if (row >= tab.data.size() || col >= tab.meta.cols || col >= tab.data[row].size()) return SheetCellVal::empty();
    return tab.data[row][col];
}

std::optional<double> widthAt(const SheetMeta& meta, int col)
{
    if (col >= meta.colW.size()) return std::nullopt;
    return meta.colW[col];
}

// The column widths, one column at a time; a width missing inside the list is the default one.
void mergeWidths(const SheetMeta& b, const SheetMeta& l, const SheetMeta& r, SheetMeta& merged, SheetMeta& back,
                 bool& clash)
{
    const qsizetype n = std::max({b.colW.size(), l.colW.size(), r.colW.size()});
    QList<std::optional<double>> m(n), k(n);
    for (int i = 0; i < n; ++i) clash |= mergePlace(widthAt(b, i), widthAt(l, i), widthAt(r, i), m[i], k[i]);
    const auto toList = [](const QList<std::optional<double>>& ws) {
        qsizetype end = ws.size();
        while (end > 0 && !ws[end - 1]) --end;
        QList<double> out;
        for (qsizetype i = 0; i < end; ++i) out << ws[i].value_or(100.0);
        return out;
    };
    merged.colW = toList(m);
    back.colW = toList(k);
}

// The settings of the columns, column by column (by their letters).
void mergeColCfg(const SheetMeta& b, const SheetMeta& l, const SheetMeta& r, SheetMeta& merged, SheetMeta& back,
                 bool& clash)
{
    if (l.colCfg == b.colCfg || r.colCfg == b.colCfg || l.colCfg == r.colCfg) {
        clash |= mergePlace(b.colCfg, l.colCfg, r.colCfg, merged.colCfg, back.colCfg);
        return;
    }
    const auto entry = [](const SheetMeta& m, const QString& key) -> std::optional<SheetColCfg> {
        if (!m.colCfg || !m.colCfg->contains(key)) return std::nullopt;
        return m.colCfg->value(key);
    };
    QStringList keys;
    for (const SheetMeta* m : {&b, &l, &r})
        if (m->colCfg) keys << m->colCfg->keys();
    keys.removeDuplicates();
    QMap<QString, SheetColCfg> m, k;
    for (const QString& key : keys) {
        std::optional<SheetColCfg> mv, kv;
        clash |= mergePlace(entry(b, key), entry(l, key), entry(r, key), mv, kv);
        if (mv) m.insert(key, *mv);
        if (kv) k.insert(key, *kv);
    }
    // Both sides changed them, so at least one holds a map.
    merged.colCfg = m;
    back.colCfg = k;
}

// A row of an archive as a bucket key: equal rows share it (so does the odd unequal pair, told
// apart by comparing).
QString rowKey(const SheetRow& row)
{
    QString key;
    for (const SheetCellVal& c : row) {
        const SheetCellVal& v = c.inner();
        key += QChar(u'0' + int(v.kind()));
        if (v.kind() == SheetCellVal::Kind::number) key += QString::number(v.num() == 0 ? 0.0 : v.num(), 'g', 17);
        else key += v.str();
        key += QChar(0x1f);
    }
    return key;
}

// Rows as a multiset: each row taken out at most once.
class RowBag {
public:
    void add(const SheetRow& row) { m_rows[rowKey(row)] << row; }
    bool take(const SheetRow& row)
    {
        const auto it = m_rows.find(rowKey(row));
        if (it == m_rows.end()) return false;
        const qsizetype i = it->indexOf(row);
        if (i < 0) return false;
        it->removeAt(i);
        return true;
    }

private:
    QHash<QString, QList<SheetRow>> m_rows;
};

// Archived rows are records that each side moves in or takes out: the remote rows without those
// the local side took out, then the rows the local side added. Nothing either side archived is
// lost, and two different changes of one row keep both.
std::optional<QList<SheetRow>> mergeArchive(const SheetTab& b, const SheetTab& l, const SheetTab& r)
{
    if (l.archive == b.archive) return r.archive;
    if (r.archive == b.archive || r.archive == l.archive) return l.archive;
    const QList<SheetRow> base = b.archive.value_or(QList<SheetRow>());
    const QList<SheetRow> local = l.archive.value_or(QList<SheetRow>());
    RowBag inLocal, inBase, takenOut;
    for (const SheetRow& row : local) inLocal.add(row);
    for (const SheetRow& row : base) {
        inBase.add(row);
        if (!inLocal.take(row)) takenOut.add(row);
    }
    QList<SheetRow> out;
    for (const SheetRow& row : r.archive.value_or(QList<SheetRow>()))
        if (!takenOut.take(row)) out << row;
    for (const SheetRow& row : local)
        if (!inBase.take(row)) out << row;
    return out;
}

struct TabMerge {
    SheetTab tab;
    // The merged tab with the local side back where the remote side prevailed; set only then.
    std::optional<SheetTab> back;
    QList<SheetCellConflict> cells;
    bool conflict = false;
};

// Two edits of one tab from a common base: its name and every setting on its own, each cell by
// its place, the rows and columns grown to hold every cell either side wrote.
TabMerge mergeTab(const SheetTab& b, const SheetTab& l, const SheetTab& r)
{
    TabMerge out;
    if (l == b) {
        out.tab = r;
        return out;
    }
    if (r == b || r == l) {
        out.tab = l;
        return out;
    }
    SheetTab& m = out.tab;
    SheetTab k;
    m.id = k.id = r.id;
    bool clash = mergePlace(b.name, l.name, r.name, m.name, k.name);
    const SheetMeta &bm = b.meta, &lm = l.meta, &rm = r.meta;
    SheetMeta &mm = m.meta, &km = k.meta;
    mergeWidths(bm, lm, rm, mm, km, clash);
    mergeColCfg(bm, lm, rm, mm, km, clash);
    clash |= mergePlace(bm.frozenRows, lm.frozenRows, rm.frozenRows, mm.frozenRows, km.frozenRows);
    clash |= mergePlace(bm.frozenCols, lm.frozenCols, rm.frozenCols, mm.frozenCols, km.frozenCols);
    clash |= mergePlace(bm.rowHeight, lm.rowHeight, rm.rowHeight, mm.rowHeight, km.rowHeight);
    clash |= mergePlace(bm.fontSize, lm.fontSize, rm.fontSize, mm.fontSize, km.fontSize);
    clash |= mergePlace(bm.autoDate, lm.autoDate, rm.autoDate, mm.autoDate, km.autoDate);
    clash |= mergePlace(bm.autoArchive, lm.autoArchive, rm.autoArchive, mm.autoArchive, km.autoArchive);
    // The settings for new columns keep the local value when both sides changed them; the local
    // side is then not displaced, but the two sides still clashed.
    if (lm.defaultColCfg == bm.defaultColCfg) {
        mm.defaultColCfg = km.defaultColCfg = rm.defaultColCfg;
    } else {
        mm.defaultColCfg = km.defaultColCfg = lm.defaultColCfg;
        if (!(rm.defaultColCfg == bm.defaultColCfg) && !(rm.defaultColCfg == lm.defaultColCfg)) out.conflict = true;
    }
    m.archive = k.archive = mergeArchive(b, l, r);

    int rows = mergeCount(b.data.size(), l.data.size(), r.data.size());
    int cols = mergeCount(bm.cols, lm.cols, rm.cols);
    const qsizetype allRows = std::max({b.data.size(), l.data.size(), r.data.size()});
    const int allCols = std::max({bm.cols, lm.cols, rm.cols});
    QHash<CellRef, SheetCellVal> merged, back;
    for (int row = 0; row < allRows; ++row) {
        for (int col = 0; col < allCols; ++col) {
            const SheetCellVal was = cellAt(b, row, col), mine = cellAt(l, row, col), theirs = cellAt(r, row, col);
            SheetCellVal mv, kv;
            if (mergePlace(was, mine, theirs, mv, kv)) out.cells << SheetCellConflict{m.id, CellRef{row, col}, mine, theirs};
            if (mv.kind() != SheetCellVal::Kind::empty || kv.kind() != SheetCellVal::Kind::empty) {
                rows = std::max(rows, row + 1);
                cols = std::max(cols, col + 1);
            }
            if (mv.kind() != SheetCellVal::Kind::empty) merged.insert(CellRef{row, col}, mv);
            if (kv.kind() != SheetCellVal::Kind::empty) back.insert(CellRef{row, col}, kv);
        }
    }
    mm.cols = km.cols = cols;
    for (SheetMeta* meta : {&mm, &km})
        while (meta->colW.size() < cols) meta->colW.append(100.0);
    m.data = k.data = QList<SheetRow>(rows, SheetRow(cols));
    for (auto it = merged.cbegin(); it != merged.cend(); ++it) m.data[it.key().row][it.key().col] = it.value();
    for (auto it = back.cbegin(); it != back.cend(); ++it) k.data[it.key().row][it.key().col] = it.value();

    out.conflict |= clash || !out.cells.isEmpty();
    if (clash || !out.cells.isEmpty()) out.back = std::move(k);
    return out;
}

// Tabs by their id; a repeated id counts its repeats, so that every tab has a key of its own.
struct KeyedTabs {
    QStringList keys;
    QHash<QString, const SheetTab*> tabs;
    QString activeKey;
};

KeyedTabs keyedTabs(const SheetData& sheet)
{
    KeyedTabs out;
    QHash<QString, int> seen;
    for (const SheetTab& t : sheet.tabs) {
        const int n = seen[t.id]++;
        const QString key = n == 0 ? t.id : t.id + QChar(0) + QString::number(n);
        out.keys << key;
        out.tabs.insert(key, &t);
    }
    if (!sheet.tabs.isEmpty()) out.activeKey = out.keys[sheet.activeIdx()];
    return out;
}

}  // namespace

std::optional<QString> sheetTextDiff(const SheetData& oldSheet, const SheetData& newSheet)
{
    const auto a = wholeText(oldSheet);
    if (!a) return std::nullopt;
    const auto b = wholeText(newSheet);
    if (!b) return std::nullopt;
    return LineDiff::makePatch(*a, *b);
}

SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote)
{
    const auto oneSide = [](const SheetData& sheet) {
        SheetMergeResult out;
        out.sheet = sheet;
        return out;
    };
    if (local == base) return oneSide(remote);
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
                kept.insert(key, TabMerge{mine, std::nullopt, {}, was != nullptr});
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
        out.cells << m.cells;
        out.conflict |= m.conflict;
    }
    // The active tab is where the user looks: it follows its tab, and the local choice stands
    // unless only the remote side changed it.
    const QString active = l.activeKey == b.activeKey ? r.activeKey : l.activeKey;
    if (order == r.keys && active == r.activeKey) out.sheet.activeTabIdx = remote.activeTabIdx;
    else if (order == l.keys && active == l.activeKey) out.sheet.activeTabIdx = local.activeTabIdx;
    else out.sheet.activeTabIdx = int(std::max<qsizetype>(order.indexOf(active), 0));

    // Cells both sides changed can put together what no single edit could (two merged ranges
    // that now overlap); such a sheet must never reach a note body. The remote version is given
    // instead, with the user's version of each of its tabs as what an undo gives back.
    for (const SheetTab& tab : std::as_const(out.sheet.tabs)) {
        if (SheetTab::isWithinLimits(tab)) continue;
        SheetMergeResult fallback{remote, true, {}, true, {}};
        for (const QString& key : r.keys) {
            const SheetTab* mine = l.tabs.value(key);
            if (mine && !(*mine == *r.tabs.value(key))) fallback.localBack << *mine;
        }
        return fallback;
    }
    return out;
}
