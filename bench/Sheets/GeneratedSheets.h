#pragma once

// Generated full tabs (500 x 50) shared by the sheet benchmarks.
//
// The generated formulas form a DAG. Every third column holds chains: each cell adds 1 to the
// one below, so the first cell of a column pulls in a chain as deep as the formula rows and
// goes through deferral. The next column sums a 10 x 5 block of the rows above; the next adds
// two cells of other columns in rows above. Chains refer only to chains, so nothing cycles.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <algorithm>

namespace sheetbench {

constexpr int rows = 500;
constexpr int cols = 50;

inline QString ref(int r, int c)
{
    return FormulaEngine::colLetters(c) + QString::number(r + 1);
}

inline QString formulaAt(int r, int c)
{
    switch (c % 3) {
    case 0: return r + 1 < rows ? QStringLiteral("=%1+1").arg(ref(r + 1, c)) : QStringLiteral("=1");
    case 1: {
        if (r == 0) return QStringLiteral("=SUM(1,2)");
        const int c0 = std::clamp(c - 5, 0, cols - 5);
        return QStringLiteral("=SUM(%1:%2)").arg(ref(std::max(r - 10, 0), c0), ref(r - 1, c0 + 4));
    }
    default:
        if (r == 0) return QStringLiteral("=2");
        return QStringLiteral("=%1+%2*2").arg(ref(r - 1, (c + 17) % cols), ref(r / 2, (c * 7) % cols));
    }
}

// The first `formulas` cells in reading order hold formulas, the rest numbers.
inline SheetData generated(int formulas)
{
    SheetData d = SheetData::makeDefault(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int i = r * cols + c;
            d.setCell(r, c, i < formulas ? SheetCellVal::formula(formulaAt(r, c)) : SheetCellVal::number(i % 97));
        }
    }
    return d;
}

// A note body's worth of tab: a third formulas, the rest numbers, with text and styled cells.
inline SheetData fullBody()
{
    SheetData d = generated(rows * cols / 3);
    for (int r = 0; r < rows; r += 3) {
        d.setCell(r, 1, SheetCellVal::text(QStringLiteral("row %1 note ünïcode").arg(r)));
        d.setCell(r, 2, SheetCellVal::styled(SheetCellVal::number(r * 1.25),
                                             SheetCellStyle{SheetCellAlign::right, QStringLiteral("#112233"), std::nullopt}));
    }
    return d;
}

}  // namespace sheetbench
