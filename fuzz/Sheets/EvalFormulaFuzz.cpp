// Formulas are typed by users and arrive in shared sheets. The input is a small tab: one cell
// text per line, filled in reading order into 6 rows of 4 columns. Every formula cell must end
// with a result, and the internal codes must never leak out.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList lines = text.split(QLatin1Char('\n'));
    SheetData sheet = SheetData::makeDefault(6, 4);
    int formulas = 0;
    for (int i = 0; i < lines.size() && i < 24; ++i) {
        const SheetCellVal v = SheetCellVal::parse(lines[i]);
        if (v.isFormula()) ++formulas;
        sheet.setCell(i / 4, i % 4, v);
    }
    // The first line is also read as a formula as stored, without the typed-input rules.
    if (!lines.isEmpty()) {
        FormulaEngine::referencedCells(lines[0]);
        FormulaEngine::tokenize(lines[0]);
    }
    const FormulaSheetSnapshot snap(sheet);
    const auto results = FormulaEngine::evaluateSheet(snap, {}, 60, 400);
    if (results.size() != formulas) std::abort();
    for (const auto& r : results) {
        if (r.isError() && (r.str == FormulaEngine::errDefer || r.str == FormulaEngine::errCancelled)) std::abort();
    }
    return 0;
}
