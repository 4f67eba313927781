#include "Sheets/SheetTextDiff.h"

#include "Sheets/SheetTextForm.h"

#include "Revisions/LineDiff.h"

#include <algorithm>

namespace {

// The text of the sheet when the text holds all of it, else nothing.
std::optional<QString> wholeText(const SheetData& sheet)
{
    QString text = sheetToText(sheet);
    const auto back = sheetFromText(text);
    if (!back || !(*back == sheet)) return std::nullopt;
    return text;
}

const std::optional<SheetColCfg>* defaultColCfgOf(const SheetData& sheet, const QString& tabId)
{
    static const std::optional<SheetColCfg> none;
    for (const SheetTab& t : sheet.tabs) {
        if (t.id == tabId) return &t.meta.defaultColCfg;
    }
    return &none;
}

const SheetTab* tabWithId(const SheetData& sheet, const QString& tabId)
{
    for (const SheetTab& t : sheet.tabs)
        if (t.id == tabId) return &t;
    return nullptr;
}

SheetCellVal cellOf(const SheetTab& tab, int row, int col)
{
    if (row >= tab.data.size() || col >= tab.data[row].size()) return SheetCellVal::empty();
    return tab.data[row][col];
}

// The cells that both sides changed differently and that hold something other than the local
// value after the merge.
QList<SheetCellConflict> lostLocalCells(const SheetData& base, const SheetData& local, const SheetData& remote,
                                        const SheetData& merged)
{
    QList<SheetCellConflict> out;
    for (const SheetTab& m : merged.tabs) {
        const SheetTab* b = tabWithId(base, m.id);
        const SheetTab* l = tabWithId(local, m.id);
        const SheetTab* r = tabWithId(remote, m.id);
        if (!b || !l || !r) continue;
        qsizetype rows = 0;
        for (const SheetTab* t : {b, l, r, &m}) rows = std::max(rows, t->data.size());
        for (int row = 0; row < rows; ++row) {
            qsizetype cols = 0;
            for (const SheetTab* t : {b, l, r, &m})
                if (row < t->data.size()) cols = std::max(cols, t->data[row].size());
            for (int col = 0; col < cols; ++col) {
                const SheetCellVal mine = cellOf(*l, row, col);
                const SheetCellVal was = cellOf(*b, row, col);
                const SheetCellVal theirs = cellOf(*r, row, col);
                const SheetCellVal kept = cellOf(m, row, col);
                if (mine == was || theirs == was || mine == theirs || kept == mine) continue;
                out << SheetCellConflict{m.id, CellRef{row, col}, mine, kept};
            }
        }
    }
    return out;
}

// The text form cannot hold an archive beyond what its reader builds.
bool archivesFitTextForm(const SheetData& sheet)
{
    for (const SheetTab& t : sheet.tabs) {
        if (t.archive && t.archive->size() > sheetTextMaxArchiveRows) return false;
    }
    return true;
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
    const SheetMergeResult keepRemote{remote, true, {}, true};
    if (!archivesFitTextForm(base) || !archivesFitTextForm(local) || !archivesFitTextForm(remote)) return keepRemote;

    const LineDiff::MergeResult lines = LineDiff::merge3(sheetToText(base), sheetToText(local), sheetToText(remote));
    auto merged = sheetFromText(lines.text);
    if (!merged) return keepRemote;

    bool conflict = lines.conflict;
    // The text form leaves out each tab's settings for new columns; they merge tab by tab.
    for (SheetTab& tab : merged->tabs) {
        const auto& b = *defaultColCfgOf(base, tab.id);
        const auto& l = *defaultColCfgOf(local, tab.id);
        const auto& r = *defaultColCfgOf(remote, tab.id);
        if (l == b) {
            tab.meta.defaultColCfg = r;
        } else {
            tab.meta.defaultColCfg = l;
            if (!(r == b) && !(r == l)) conflict = true;
        }
    }

    // A merge can put together what no single edit could (two merged ranges that now overlap,
    // a row beyond its tab); such a sheet must never reach a note body.
    for (const SheetTab& tab : merged->tabs) {
        if (!SheetTab::isWithinLimits(tab)) return keepRemote;
    }
    QList<SheetCellConflict> cells = lostLocalCells(base, local, remote, *merged);
    return {*merged, conflict || !cells.isEmpty(), std::move(cells), false};
}
