// Batch edits (paste, clearing, fills), fill down and right, the fill-handle drag, and moving
// a formula's references with its copy.

#include "Sheets/SheetEditVM.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Halves away from zero.
qint64 roundHalfAway(double x)
{
    // std::round takes 2.5 to 3 and -2.5 to -3, so a date fill rounds alike in both directions.
    return qint64(std::round(x));
}

}  // namespace

// Commits many cells as one edit and returns true only if at least one was really written.
// History, growth and recalculation are switched off in the single commits and done once for the
// batch. Text that commitCell rejects, or that equals what the cell holds, counts as no change.
bool SheetEditVM::applyBatchEdits(const QHash<CellRef, QString>& edits)
{
    if (!editable() || edits.isEmpty()) return false;
    const SheetMergeMap map = SheetMergeMap::build(m_sheet);
    QList<std::pair<CellRef, QString>> sorted;
    sorted.reserve(edits.size());
    for (auto it = edits.cbegin(); it != edits.cend(); ++it) sorted.append({it.key(), it.value()});
    // A hash has no fixed order; sorting by row, then column, makes the commits run in the same
    // order every time.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });

    // The whole batch is one undo step, taken just before the first cell that really changes.
    bool recorded = false;
    bool changedThis = false;
    // commitCell calls this only when it is about to write, so a batch that changes nothing leaves
    // no undo step.
    const std::function<void()> beforeChange = [&] {
        if (!recorded) {
            recordHistory();
            recorded = true;
        }
        changedThis = true;
    };
    bool changed = false;
    int maxRow = -1;
    int maxCol = -1;
    for (const auto& [at, text] : sorted) {
        if (at.row < 0 || at.col < 0 || at.row >= SheetData::maxRows || at.col >= SheetData::maxCols) continue;
        // A cell hidden under a merge takes no value; its text in the batch is dropped.
        if (map.coveredBy(at)) continue;
        changedThis = false;
        commitCell(text, at.row, at.col, false, false, false, beforeChange);
        if (!changedThis) continue;
        changed = true;
        maxRow = std::max(maxRow, at.row);
        maxCol = std::max(maxCol, at.col);
    }
    if (!changed) return false;
    // Grows from the furthest row and column written, which need not belong to the same cell.
    autoExpand(maxRow, maxCol);
    recomputeFormulas();
    return true;
}

// Returns first row, last row, first column and last column, in that order, cut to what a tab can
// hold. A selection wholly outside the limits comes out with its minimum above its maximum and
// gives nothing.
std::optional<std::array<int, 4>> SheetEditVM::selectionBoundsInLimits() const
{
    const auto b = SheetMergeMap::bounds(selectedCells());
    if (!b) return std::nullopt;
    const std::array<int, 4> in{std::max((*b)[0], 0), std::min((*b)[1], SheetData::maxRows - 1), std::max((*b)[2], 0),
                                std::min((*b)[3], SheetData::maxCols - 1)};
    if (in[0] > in[1] || in[2] > in[3]) return std::nullopt;
    return in;
}

// Copies the first row down, or the first column to the right, over the rest of the selection. All
// texts are read before one is written. With B1 to B3 selected and =A1 in B1, filling down gives
// =A2 and =A3. A selection one line deep has nothing to fill.
void SheetEditVM::fillSelection(bool right)
{
    const auto b = selectionBoundsInLimits();
    if (!b) return;
    const auto [minR, maxR, minC, maxC] = *b;
    QHash<CellRef, QString> edits;
    if (!right) {
        if (minR == maxR) return;
        for (int r = minR + 1; r <= maxR; ++r) {
            for (int c = minC; c <= maxC; ++c) edits.insert(CellRef{r, c}, shiftedCellText(minR, c, r, c));
        }
    } else {
        if (minC == maxC) return;
        for (int r = minR; r <= maxR; ++r) {
            for (int c = minC + 1; c <= maxC; ++c) edits.insert(CellRef{r, c}, shiftedCellText(r, minC, r, c));
        }
    }
    applyBatchEdits(edits);
}

void SheetEditVM::fillDragged(int row, int col)
{
    // Cells beyond the limits are never written, so a drag past them ends at the last cell a
    // tab can hold; every range below then stays within a full tab.
    const auto b = selectionBoundsInLimits();
    if (!b) return;
    const auto [minR, maxR, minC, maxC] = *b;
    const int toRow = std::clamp(row, 0, SheetData::maxRows - 1);
    const int toCol = std::clamp(col, 0, SheetData::maxCols - 1);
    const int rowDist = toRow < minR ? minR - toRow : std::max(toRow - maxR, 0);
    const int colDist = toCol < minC ? minC - toCol : toCol - maxC;
    // Inside the selection the row distance is 0 and the column distance 0 or less, so dropping
    // the handle there does nothing.
    if (rowDist <= 0 && colDist <= 0) return;
    // Ties fill vertically. The fill runs along one axis and repeats across the other.
    const bool vertical = !(colDist > rowDist);
    auto at = [vertical](int along, int across) { return vertical ? CellRef{along, across} : CellRef{across, along}; };
    const int alongMin = vertical ? minR : minC;
    const int alongMax = vertical ? maxR : maxC;
    const int acrossMin = vertical ? minC : minR;
    const int acrossMax = vertical ? maxC : maxR;
    const int target = vertical ? toRow : toCol;
    // The range joins the selection and the dragged part, in either direction. With rows 2 to 4
    // selected, a drag to row 7 runs from 2 to 7 and fills 5 to 7; a drag to row 0 runs from 0 to
    // 4 and fills 0 and 1.
    const int from = std::min(target, alongMin);
    const int to = std::max(target, alongMax);

    QHash<CellRef, QString> edits;
    for (int x = acrossMin; x <= acrossMax; ++x) {
        QList<CellRef> sources;
        for (int a = alongMin; a <= alongMax; ++a) sources.append(at(a, x));
        for (int a = from; a <= to; ++a) {
            if (a >= alongMin && a <= alongMax) continue;
            const CellRef cell = at(a, x);
            edits.insert(cell, fillValue(sources, cell.row, cell.col, vertical));
        }
    }
    const CellRef topLeft = at(from, acrossMin);
    const CellRef bottomRight = at(to, acrossMax);
    // When no cell changed, the selection stays as it was; otherwise it grows to cover the source
    // and the filled cells.
    if (!applyBatchEdits(edits)) return;
    setSelectedCell(topLeft);
    setSelectionEnd(bottomRight);
    setExtraSelectedCells({});
}

// Works out one filled cell from the selected cells on its line. Two or more numbers, or two or
// more days, continue as a series; a single cell or a mixed line is repeated. The distance is
// counted from the first source, so it is negative when filling up or left.
QString SheetEditVM::fillValue(const QList<CellRef>& sources, int row, int col, bool vertical) const
{
    const int n = int(sources.size());
    if (n == 0) return QString();
    const CellRef first = sources.first();
    const int d = vertical ? row - first.row : col - first.col;
    QList<SheetCellVal> values;
    values.reserve(n);
    for (const CellRef& s : sources) values.append(m_sheet.cell(s.row, s.col).inner());

    auto copyOf = [&](int index) {
        const CellRef src = sources[index];
        return shiftedCellText(src.row, src.col, row, col);
    };
    if (n >= 2) {
        const bool numbers = std::all_of(values.cbegin(), values.cend(),
                                         [](const SheetCellVal& v) { return v.kind() == SheetCellVal::Kind::number; });
        if (numbers) {
            const double a = values.first().num();
            const double z = values.last().num();
            // The step comes from the first and last number alone. For 2, 4, 9 it is 7 / 2 = 3.5,
            // so the cell after them, at distance 3, gets 2 + 3.5 * 3 = 12.5.
            return SheetCellVal::numberText(a + (z - a) / (n - 1) * d);
        }
        QList<QDate> days;
        for (const SheetCellVal& v : values) {
            if (v.kind() != SheetCellVal::Kind::text) break;
            const auto t = dayFormatter().date(v.str());
            if (!t) break;
            days.append(t->date());
        }
        // The loop stops at the first value that is no day, so the counts agree only if every
        // source is one.
        if (days.size() == n) {
            const double step = double(days.first().daysTo(days.last())) / (n - 1);
            // For January 1, 2 and 4 the step is 3 / 2 = 1.5 days. At distance 3 that makes 4.5,
            // rounded to 5, which gives January 6.
            const QDate target = days.first().addDays(roundHalfAway(d * step));
            const QDateTime start = target.startOfDay();
            if (!target.isValid() || !start.isValid()) return copyOf(0);
            return dayFormatter().string(start);
        }
    }
    // The remainder of a negative number is negative in C++, so n is added and the remainder taken
    // again. With 3 sources, distance 4 repeats source 1 and distance -1 repeats source 2, the
    // last.
    return copyOf(((d % n) + n) % n);
}

// Only text that begins with an equals sign has its references moved; anything else is copied as
// it stands.
QString SheetEditVM::shiftedCellText(int sourceRow, int sourceCol, int row, int col) const
{
    const QString text = m_sheet.cell(sourceRow, sourceCol).rawText();
    if (!text.startsWith(QLatin1Char('='))) return text;
    return shiftRefs(text, row - sourceRow, col - sourceCol);
}

const QRegularExpression& SheetEditVM::refRegex()
{
    // The look-behind keeps a match from starting inside a longer name: RATE12 has four letters
    // before its digits and is left whole.
    static const QRegularExpression re(QStringLiteral("(?<![A-Za-z0-9_])([A-Za-z]{1,3})([0-9]{1,7})"));
    return re;
}

// Moves the references in a formula by the given rows and columns: =A1+B2, one row down and two
// columns right, becomes =C2+D3. A formula over the length limit is returned unchanged.
QString SheetEditVM::shiftRefs(const QString& formula, int rowDelta, int colDelta)
{
    if (formula.size() > FormulaEngine::maxFormulaLength || !refRegex().isValid()) return formula;
    QList<QRegularExpressionMatch> matches;
    for (auto it = refRegex().globalMatch(formula); it.hasNext();) matches.append(it.next());
    QString out = formula;
    // Last to first, so that a replacement does not move the matches before it.
    for (auto m = matches.crbegin(); m != matches.crend(); ++m) {
        const auto ref = FormulaEngine::parseCellRef(m->capturedView(0));
        if (!ref) continue;
        // Widened to 64 bits so that the sum cannot overflow before the range check. A reference
        // that would leave the sheet keeps its old text, while the others still move.
        const qint64 r = qint64(ref->row) + rowDelta;
        const qint64 c = qint64(ref->col) + colDelta;
        if (r < 0 || r >= SheetData::maxRows || c < 0 || c >= SheetData::maxCols) continue;
        // Rows count from 0 in the code and from 1 in the formula text.
        out.replace(m->capturedStart(0), m->capturedLength(0), FormulaEngine::colLetters(int(c)) + QString::number(r + 1));
    }
    return out;
}
