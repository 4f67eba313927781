// The sheet text form is read from line merges of sheets that came from the server and from
// other devices. Whatever the text, the reader gives a sheet whose tabs keep the limits of a
// tab, whose text reads back to the same text once written, and which merges without breaking
// a limit.

#include "Sheets/SheetTextDiff.h"
#include "Sheets/SheetTextForm.h"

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

    const SheetMergeResult merged = sheetThreeWayMerge(*sheet, *sheet, *sheetFromText(once));
    if (!merged.keptRemote) {
        for (const SheetTab& t : merged.sheet.tabs) require(SheetTab::isWithinLimits(t));
    }
    return 0;
}
