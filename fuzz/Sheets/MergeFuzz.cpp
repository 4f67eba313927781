// The three-way sheet merge takes any three sheets within a tab's limits (the body's reader and
// the editor see to it that only such sheets reach it). The input is three sheet text forms
// separated by lines of "=====". Whatever they hold, the merge ends, gives a sheet whose tabs
// keep the limits (or the remote sheet unchanged), each with an id of its own, raises a conflict
// exactly when it names something, names conflicting cells (data or archived) as the merged tabs
// hold them, names lines and guesses inside the merged tabs, and gives back tabs of the merged
// tabs' rows and columns.

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include <QSet>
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
    QSet<QString> ids;
    for (const SheetTab& t : m.sheet.tabs) ids.insert(t.id);
    require(ids.size() == m.sheet.tabs.size());
    bool named = !m.cells.isEmpty() || !m.lines.isEmpty() || !m.tabs.isEmpty() || !m.guesses.isEmpty();
    for (const SheetTab& back : m.localBack) {
        const SheetTab* t = tabWithId(m.sheet, back.id);
        require(t && back.data.size() == t->data.size() && back.meta.cols == t->meta.cols &&
                back.archive.value_or(QList<SheetRow>()).size() == t->archive.value_or(QList<SheetRow>()).size());
        named = named || back.name != t->name || !(back.meta == t->meta);
    }
    require(m.conflict == named);
    for (const SheetCellConflict& c : m.cells) {
        const SheetTab* t = tabWithId(m.sheet, c.tabId);
        require(t != nullptr);
        const QList<SheetRow> rows = c.archived ? t->archive.value_or(QList<SheetRow>()) : t->data;
        require(c.cell.row >= 0 && c.cell.row < rows.size() && c.cell.col >= 0);
        require(c.archived || c.cell.col < t->meta.cols);
        require(rows[c.cell.row].value(c.cell.col) == c.kept && !(c.local == c.kept));
    }
    for (const SheetLineConflict& l : m.lines) {
        const SheetTab* t = tabWithId(m.sheet, l.tabId);
        require(t != nullptr);
        const qsizetype count = l.column ? t->meta.cols : l.archived ? t->archive.value_or(QList<SheetRow>()).size() : t->data.size();
        require(l.index >= 0 && l.index < count);
    }
    for (const SheetGuessConflict& g : m.guesses) {
        const SheetTab* t = tabWithId(m.sheet, g.tabId);
        require(t != nullptr && SheetTab::isWithinLimits(g.reading));
        const qsizetype count = g.column ? t->meta.cols : g.archived ? t->archive.value_or(QList<SheetRow>()).size() : t->data.size();
        require(g.index >= -1 && g.index < count);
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
