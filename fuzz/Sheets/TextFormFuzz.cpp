// The sheet text form's reader takes any text (damaged lines, conflict markers, claimed counts
// far beyond a tab). Whatever the text, it gives a sheet whose tabs keep the sizes of a tab, whose
// text reads back to the same text once written, and which merges without breaking a limit of a
// tab when it keeps them.

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetTextForm.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool ok)
{
    if (!ok) std::abort();
}

void requireRows(const QList<SheetRow>& rows, int cols, int limit)
{
    require(!rows.isEmpty() && rows.size() <= limit);
    for (const SheetRow& r : rows) require(r.size() == cols);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto sheet = sheetFromText(text);
    require(sheet.has_value() && !sheet->tabs.isEmpty());
    for (const SheetTab& t : sheet->tabs) {
        const SheetMeta& m = t.meta;
        require(m.cols >= 1 && m.cols <= SheetData::maxCols && m.colW.size() >= m.cols);
        requireRows(t.data, m.cols, SheetData::maxRows);
        if (t.archive) requireRows(*t.archive, m.cols, sheetTextMaxArchiveRows);
        require(!m.rowHeight || (*m.rowHeight >= SheetMeta::minRowHeight && *m.rowHeight <= SheetMeta::maxRowHeight));
        require(!m.fontSize || (*m.fontSize >= SheetMeta::minFontSize && *m.fontSize <= SheetMeta::maxFontSize));
        require(!m.defaultColCfg);
    }

    // Written once, the text is a fixed point of reading and writing.
    const QString once = sheetToText(*sheetFromText(sheetToText(*sheet)));
    require(sheetToText(*sheetFromText(once)) == once);

    // Sheets that reach a merge are within the limits of a tab (the body's reader and the editor
    // see to it); from such sheets the merge never builds one beyond them.
    const SheetData reread = *sheetFromText(once);
    const auto withinLimits = [](const SheetData& s) {
        return std::all_of(s.tabs.cbegin(), s.tabs.cend(), [](const SheetTab& t) { return SheetTab::isWithinLimits(t); });
    };
    if (withinLimits(*sheet) && withinLimits(reread)) {
        const SheetMergeResult merged = sheetThreeWayMerge(*sheet, *sheet, reread);
        require(merged.keptRemote || withinLimits(merged.sheet));
    }
    return 0;
}
