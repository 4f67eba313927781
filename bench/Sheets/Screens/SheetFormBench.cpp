// The sheet editor on a full tab (500 x 50, 5,000 formulas):
// - typing a value into a cell through the editor (the in-cell editor's commit) until the grid
//   shows the recomputed results, beside one evaluation of the sheet and one repaint of a screen;
// - the same through the whole editor widget (toolbar, tab strip, grid) as the user sees it;
// - pasting 10,000 cells through the editor's paste, beside applyBatchEdits of the same edits;
// - pasting 50 MB of tabs, of which only what fits in the tab is taken.

#include "GeneratedSheets.h"

#include "Notes/NotesVM.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetScreens.h"
#include "Sheets/SheetFmt.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int formulaCount = 5'000;
const QSize viewSize(1200, 800);

QString sheetBody()
{
    static const QString body = *SheetData::toJSON(sheetbench::generated(formulaCount));
    return body;
}

// Kept for the whole run and never destroyed: its sessions must not outlive the application.
NotesVM& notesVM()
{
    static NotesVM* vm = new NotesVM;
    return *vm;
}

// A fresh editing session of the generated sheet each time (the view model keeps sessions by id).
NoteData benchNote(const QString& prefix)
{
    static int n = 0;
    const QString uuid = prefix + QString::number(++n);
    NoteData d;
    d.item.id = uuid;
    d.item.title = QStringLiteral("Bench");
    d.item.subtype = QStringLiteral("sheet");
    d.content = sheetBody();
    notesVM().clearEditingLiveState(uuid);
    return d;
}

std::unique_ptr<SheetFormVM> makeForm(const QString& prefix)
{
    SheetFormVM::Inputs in;
    in.noteData = benchNote(prefix);
    return std::make_unique<SheetFormVM>(notesVM(), in);
}

// Sleeps in the event loop until the results are published, as the editor does between events:
// a busy wait would take a core from the evaluation it waits for.
void waitForResults(SheetEditVM& edit, quint64 seen)
{
    while (edit.property("bench_gen").toULongLong() == seen) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void render(SheetGridView& grid, QImage& img)
{
    QPainter p(&img);
    grid.viewport()->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
}

void BM_typeValueToRepaintedResult(benchmark::State& state)
{
    auto form = makeForm(QStringLiteral("bench-type"));
    SheetEditVM& edit = form->edit();
    quint64 gen = 0;
    QObject::connect(&edit, &SheetEditVM::formulaResultsChanged, &edit, [&edit, &gen] { edit.setProperty("bench_gen", ++gen); });
    edit.setProperty("bench_gen", gen);
    waitForResults(edit, 0);
    SheetGridView grid;
    grid.resize(viewSize);
    grid.show();
    // The screen is painted once per keystroke, by render() below, as in the evaluation-and-repaint
    // benchmark; the repaint the grid schedules for itself would otherwise run as well, inside the
    // next keystroke's wait.
    grid.viewport()->setUpdatesEnabled(false);
    QImage img(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (auto _ : state) {
        const quint64 before = gen;
        // A number cell below the formula rows that the sums read.
        form->cellTapped(CellRef{120, 1});
        form->startInlineEdit(true, QString::number(++i), std::nullopt);
        form->handleInlineCmd(SheetInlineEditCmd::commit);
        waitForResults(edit, before);
        grid.setInputs(SheetGridView::inputsFrom(edit));
        render(grid, img);
    }
}
BENCHMARK(BM_typeValueToRepaintedResult)->Unit(benchmark::kMillisecond);

// The same keystroke through the editor widget: every change the editing session announces
// reaches the toolbar, the tab strip and the grid; the grid repaints as it does on screen (after
// the commit, inside the wait, and once more for the results, at once).
void BM_typeValueInTheEditorToRepaintedResult(benchmark::State& state)
{
    DetailContentContext c(DetailTabType::editNote(benchNote(QStringLiteral("bench-editor"))));
    c.notesVM = &notesVM();
    std::unique_ptr<SheetFormView> editor(static_cast<SheetFormView*>(SheetScreens::make(c)));
    editor->resize(viewSize + QSize(0, 200));
    editor->show();
    SheetFormVM& form = *editor->formVM();
    SheetEditVM& edit = form.edit();
    quint64 gen = 0;
    QObject::connect(&edit, &SheetEditVM::formulaResultsChanged, &edit, [&edit, &gen] { edit.setProperty("bench_gen", ++gen); });
    edit.setProperty("bench_gen", gen);
    waitForResults(edit, 0);
    SheetGridView& grid = *editor->grid();
    int i = 0;
    for (auto _ : state) {
        const quint64 before = gen;
        form.cellTapped(CellRef{120, 1});
        form.startInlineEdit(true, QString::number(++i), std::nullopt);
        form.handleInlineCmd(SheetInlineEditCmd::commit);
        waitForResults(edit, before);
        grid.viewport()->repaint();
    }
    editor.reset();
    notesVM().endEditing(c.tab.noteData()->item.id);
}
BENCHMARK(BM_typeValueInTheEditorToRepaintedResult)->Unit(benchmark::kMillisecond);

void BM_evaluateOnceAndRepaintScreen(benchmark::State& state)
{
    const SheetData sheet = sheetbench::generated(formulaCount);
    SheetGridView grid;
    grid.resize(viewSize);
    grid.show();
    QImage img(grid.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        FormulaEngine::Results results = FormulaEngine::evaluateSheet(
            FormulaSheetSnapshot(sheet), {}, FormulaEngine::defaultPerFormulaLimit, FormulaEngine::defaultPerEvaluationLimit);
        SheetGridView::Inputs in;
        in.sheet = sheet;
        in.formulaResults = results;
        const SheetData* s = &sheet;
        const FormulaEngine::Results* r = &results;
        in.displayVal = [s, r](int row, int col) { return SheetDisplayHelper::displayVal(*s, *r, row, col); };
        grid.setInputs(std::move(in));
        render(grid, img);
    }
}
BENCHMARK(BM_evaluateOnceAndRepaintScreen)->Unit(benchmark::kMillisecond);

// 10,000 cells: 200 rows by 50 columns of numbers.
QString pasteBlock()
{
    QStringList lines;
    for (int r = 0; r < 200; ++r) {
        QStringList parts;
        for (int c = 0; c < sheetbench::cols; ++c) parts << QString::number(r * 7 + c);
        lines << parts.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void BM_pasteTenThousandCells(benchmark::State& state)
{
    const QString text = pasteBlock();
    for (auto _ : state) {
        state.PauseTiming();
        auto form = makeForm(QStringLiteral("bench-paste"));
        state.ResumeTiming();
        form->pasteText(text, 250, 0);
        state.PauseTiming();
        notesVM().endEditing(form->sessionId());
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_pasteTenThousandCells)->Unit(benchmark::kMillisecond);

// 50 MB of clipboard text: 26 million tabs on a million lines, far beyond a tab's 500 x 50 cells.
void BM_pasteFiftyMegabytesOfTabs(benchmark::State& state)
{
    const QString line = QString(25, QLatin1Char('\t'));
    QString text;
    text.reserve(26 * 1'000'000);
    for (int i = 0; i < 1'000'000; ++i) text += line + QLatin1Char('\n');
    for (auto _ : state) {
        state.PauseTiming();
        auto form = makeForm(QStringLiteral("bench-paste-huge"));
        state.ResumeTiming();
        form->pasteText(text, 0, 0);
        state.PauseTiming();
        notesVM().endEditing(form->sessionId());
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_pasteFiftyMegabytesOfTabs)->Unit(benchmark::kMillisecond);

void BM_applyBatchEditsOfTheSameCells(benchmark::State& state)
{
    QHash<CellRef, QString> edits;
    for (int r = 0; r < 200; ++r)
        for (int c = 0; c < sheetbench::cols; ++c) edits.insert(CellRef{250 + r, c}, QString::number(r * 7 + c));
    for (auto _ : state) {
        state.PauseTiming();
        auto form = makeForm(QStringLiteral("bench-batch"));
        state.ResumeTiming();
        form->edit().applyBatchEdits(edits);
        state.PauseTiming();
        notesVM().endEditing(form->sessionId());
        form.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_applyBatchEditsOfTheSameCells)->Unit(benchmark::kMillisecond);

}  // namespace
