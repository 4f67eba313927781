#pragma once

// Short builders of cell values, shared by every sheet test.

#include "Sheets/SheetModel.h"

namespace sheettest {

inline SheetCellVal T(const QString& s) { return SheetCellVal::text(s); }
inline SheetCellVal N(double d) { return SheetCellVal::number(d); }
inline SheetCellVal F(const QString& f) { return SheetCellVal::formula(f); }

// A tab whose cell (r, c) holds the number r * 10 + c.
inline SheetData numbered(int rows, int cols)
{
    SheetData d = SheetData::makeDefault(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) d.setCell(r, c, N(r * 10 + c));
    }
    return d;
}

// The raw texts of column `col`, top to bottom.
inline QStringList columnTexts(const SheetData& d, int col = 0)
{
    QStringList out;
    for (int r = 0; r < d.activeRowCount(); ++r) out << d.cell(r, col).rawText();
    return out;
}

}  // namespace sheettest
