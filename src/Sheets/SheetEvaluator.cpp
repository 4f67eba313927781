/*
 * Runs a sheet's formulas on the global thread pool and hands the results back through a
 * coroutine, keeping only the newest request. Starting a run, cancelling or destroying the
 * evaluator sets the previous run's flag and raises the generation, and the superseded run then
 * yields nullopt. Only the flag is atomic, so calls on one evaluator belong on one thread.
 */
#include "Sheets/SheetEvaluator.h"

#include "Platform/UserDefaults.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

struct SheetEvaluator::State {
    quint64 generation = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};

SheetEvaluator::SheetEvaluator() : d(std::make_shared<State>()) {}

SheetEvaluator::~SheetEvaluator()
{
    cancel();
}

void SheetEvaluator::cancel()
{
    if (d->cancel) d->cancel->store(true);
    d->generation += 1;
}

quint64 SheetEvaluator::generation() const
{
    return d->generation;
}

QCoro::Task<std::optional<FormulaEngine::Results>> SheetEvaluator::evaluate(const SheetData& sheet,
                                                                             const QString& fileId,
                                                                             UserDefaults* defaults)
{
    // The state outlives this object if the owner goes away while the work runs.
    std::shared_ptr<State> state = d;
    if (state->cancel) state->cancel->store(true);
    const quint64 myGeneration = ++state->generation;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    state->cancel = flag;

    UserDefaults* store = defaults ? defaults : &UserDefaults::shared();
    const qint64 perFormula = perFormulaLimit;
    const qint64 perEvaluation = perEvaluationLimit;
    // Copying the sheet only shares its rows; the snapshot itself is built on the worker.
    const SheetData copy = sheet;

    // The lambda copies fileId and uses no members, but holds store as a bare pointer, so the
    // defaults object must outlive the worker.
    QFuture<FormulaEngine::Results> future = QtConcurrent::run(QThreadPool::globalInstance(), [=]() {
        const bool guarded = !fileId.isEmpty();
        const quint64 token = guarded ? FormulaEngine::beginEvalGuard(fileId, *store) : 0;
        const FormulaSheetSnapshot snapshot(copy);
        FormulaEngine::Results results =
            FormulaEngine::evaluateSheet(snapshot, {}, perFormula, perEvaluation, {}, flag.get());
        // A cancelled evaluateSheet returns normally and so reaches this too, leaving no mark
        // behind.
        if (guarded) FormulaEngine::endEvalGuard(fileId, *store, token);
        return results;
    });
    FormulaEngine::Results results = co_await future;
    // Turns the empty Results of a cancelled run into nullopt.
    if (flag->load() || state->generation != myGeneration) co_return std::nullopt;
    co_return results;
}
