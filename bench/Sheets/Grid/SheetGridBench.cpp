// Painting a full tab (500 x 50, 5,000 formulas) while scrolling by one screen and while the
// selection moves, beside the same display texts in a plain table view painted the same way.
// The grid's display function formats every drawn cell from the formula results on each paint,
// as the sheet editor's does.

#include "GeneratedSheets.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/SheetFmt.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include <benchmark/benchmark.h>

namespace {

// Times how long a sheet grid and a plain QTableView take to draw the same cells, first scrolling
// screen by screen and then moving the selection. A shared fixture evaluates the sheet once and
// keeps the results and display texts, which the grid's callbacks and the table's model reach
// through raw pointers. Each benchmark makes its own widget, then per iteration changes the
// position or selection and renders the viewport straight into an image, without waiting for the
// event loop.
constexpr int formulaCount = 5'000;
const QSize viewSize(1200, 800);

struct Fixture {
    SheetData sheet = sheetbench::generated(formulaCount);
    FormulaEngine::Results results;
    QList<QStringList> texts;  // the same display texts, for the table view

    Fixture()
    {
        results = FormulaEngine::evaluateSheet(FormulaSheetSnapshot(sheet), {}, FormulaEngine::defaultPerFormulaLimit,
                                               FormulaEngine::defaultPerEvaluationLimit);
        for (int r = 0; r < sheetbench::rows; ++r) {
            QStringList row;
            for (int c = 0; c < sheetbench::cols; ++c) row << SheetDisplayHelper::displayVal(sheet, results, r, c).text;
            texts << row;
        }
    }
    static Fixture& shared()
    {
        // Lives until the program ends, which keeps the raw pointers handed to grids and models
        // valid for as long as any benchmark runs.
        static Fixture f;
        return f;
    }
};

// Reads the texts through a pointer it does not own. A valid parent has no rows or columns, since
// a table has no child items, and roles other than the display text get an empty value, so the
// view falls back to its default look.
class TextModel : public QAbstractTableModel {
public:
    explicit TextModel(const QList<QStringList>* texts) : m_texts(texts) {}
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_texts->size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : sheetbench::cols; }
    QVariant data(const QModelIndex& i, int role) const override
    {
        if (role != Qt::DisplayRole) return {};
        return (*m_texts)[i.row()][i.column()];
    }

private:
    const QList<QStringList>* m_texts;
};

std::unique_ptr<SheetGridView> makeGrid()
{
    Fixture& f = Fixture::shared();
    auto grid = std::make_unique<SheetGridView>();
    SheetGridView::Inputs in;
    in.sheet = f.sheet;
    in.formulaResults = f.results;
    in.mergeMap = SheetMergeMap::build(f.sheet);
    const SheetData* sheet = &f.sheet;
    const FormulaEngine::Results* results = &f.results;
    in.displayVal = [sheet, results](int r, int c) { return SheetDisplayHelper::displayVal(*sheet, *results, r, c); };
    // Results are keyed by cell, and a cell without an entry, such as a plain number, is not an
    // error.
    in.isErrCell = [results](int r, int c) {
        const auto it = results->constFind({r, c});
        return it != results->constEnd() && it->isError();
    };
    in.condStyle = [sheet](int r, int c) { return SheetDisplayHelper::condStyle(*sheet, r, c); };
    grid->setInputs(std::move(in));
    grid->resize(viewSize);
    grid->show();
    return grid;
}

// The view does not own the model, so callers declare the model first; the table is then destroyed
// before it.
std::unique_ptr<QTableView> makeTable(TextModel& model)
{
    auto table = std::make_unique<QTableView>();
    table->setModel(&model);
    table->horizontalHeader()->setDefaultSectionSize(100);
    table->verticalHeader()->setDefaultSectionSize(36);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->resize(viewSize);
    table->show();
    return table;
}

// Renders the whole viewport, as a scroll by one screen repaints it.
void renderInto(QWidget* viewport, QImage& img)
{
    QPainter p(&img);
    viewport->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_gridScrollByScreen(benchmark::State& state)
{
    auto grid = makeGrid();
    QImage img(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    const double page = grid->viewport()->height() - 30;
    double y = 0;
    for (auto _ : state) {
        y += page;
        // Wraps to the top once past the scroll range, so the loop keeps moving instead of
        // repainting the bottom. A viewport 770 high gives steps of 740.
        if (y > grid->verticalScrollBar()->maximum()) y = 0;
        grid->setScrollPosition({0, y});
        renderInto(grid->viewport(), img);
    }
}
BENCHMARK(BM_gridScrollByScreen)->Unit(benchmark::kMillisecond);

void BM_tableViewScrollByScreen(benchmark::State& state)
{
    TextModel model(&Fixture::shared().texts);
    auto table = makeTable(model);
    QImage img(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // Whole rows per screen, with 36 being the row height set in makeTable(); the two must change
    // together. A viewport 770 high gives 21 rows, and the scroll bar counts in rows under the
    // view's default per-item scrolling.
    const int page = table->viewport()->height() / 36;
    int row = 0;
    for (auto _ : state) {
        row += page;
        if (row >= sheetbench::rows) row = 0;
        table->verticalScrollBar()->setValue(row);
        renderInto(table->viewport(), img);
    }
}
BENCHMARK(BM_tableViewScrollByScreen)->Unit(benchmark::kMillisecond);

void BM_gridSelectionChange(benchmark::State& state)
{
    auto grid = makeGrid();
    QImage img(grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    SheetGridView::Inputs in = grid->inputs();
    int i = 0;
    for (auto _ : state) {
        // Visits (0, 0), (1, 3), (2, 6), (3, 0) and so on, repeating after 15 steps. Rows stay
        // below 15 and columns below 9, near the top left corner, so the selection moves without
        // any need to scroll.
        const CellRef cell{(i % 15), (i * 3) % 9};
        ++i;
        in.selectedCell = cell;
        in.selectedCells = {cell};
        // The inputs are passed without a move because the next iteration changes the selection in
        // the same object. Handing them over is part of the measured time.
        grid->setInputs(in);
        renderInto(grid->viewport(), img);
    }
}
BENCHMARK(BM_gridSelectionChange)->Unit(benchmark::kMillisecond);

void BM_tableViewSelectionChange(benchmark::State& state)
{
    TextModel model(&Fixture::shared().texts);
    auto table = makeTable(model);
    QImage img(table->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        const QModelIndex at = model.index(i % 15, (i * 3) % 9);
        ++i;
        // Replaces the previous selection, so one cell is selected at a time, following the same
        // path as in the grid benchmark.
        table->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
        renderInto(table->viewport(), img);
    }
}
BENCHMARK(BM_tableViewSelectionChange)->Unit(benchmark::kMillisecond);

}  // namespace
