// The three-way sheet merge takes any three sheets within a tab's limits (the body's reader and
// the editor see to it that only such sheets reach it). The input is three sheet text forms
// separated by lines of "=====". Whatever they hold, the merge ends, gives a sheet whose tabs
// keep the limits (or the remote sheet unchanged), names conflicting cells inside the merged
// tabs, and gives back tabs of the merged tabs' rows and columns.

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

bool withinLimits(const SheetData& s)
{
    return std::all_of(s.tabs.cbegin(), s.tabs.cend(), [](const SheetTab& t) { return SheetTab::isWithinLimits(t); });
}

const SheetTab* tabWithId(const SheetData& s, const QString& id)
{
    for (const SheetTab& t : s.tabs)
        if (t.id == id) return &t;
    return nullptr;
}

void check(const SheetData& base, const SheetData& local, const SheetData& remote)
{
    const SheetMergeResult m = sheetThreeWayMerge(base, local, remote);
    if (m.keptRemote) {
        require(m.conflict && m.sheet == remote);
        return;
    }
    require(withinLimits(m.sheet));
    require(m.conflict || (m.cells.isEmpty() && m.localBack.isEmpty()));
    for (const SheetCellConflict& c : m.cells) {
        const SheetTab* t = tabWithId(m.sheet, c.tabId);
        require(t && c.cell.row >= 0 && c.cell.row < t->data.size() && c.cell.col >= 0 && c.cell.col < t->meta.cols);
        require(t->data[c.cell.row][c.cell.col] == c.kept);
    }
    for (const SheetTab& back : m.localBack) {
        const SheetTab* t = tabWithId(m.sheet, back.id);
        require(t && back.data.size() == t->data.size() && back.meta.cols == t->meta.cols);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList parts = text.split(QStringLiteral("\n=====\n"));
    if (parts.size() != 3) return 0;
    QList<SheetData> sheets;
    for (const QString& part : parts) {
        const std::optional<SheetData> s = sheetFromText(part);
        if (!s || !withinLimits(*s)) return 0;
        sheets << *s;
    }
    check(sheets[0], sheets[1], sheets[2]);
    check(sheets[0], sheets[2], sheets[1]);
    // Every side may be the base of the others.
    check(sheets[1], sheets[0], sheets[2]);
    return 0;
}
