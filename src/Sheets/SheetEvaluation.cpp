// Whole-tab evaluation with an explicit work stack, and the crash guard around it.

#include "Sheets/FormulaEngine.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace FormulaEngine {

// Walks references depth first with an explicit stack: a formula that defers on another cell stays
// stacked and is evaluated again from the start once that cell has a result. Cancellation returns
// empty Results, as does a sheet without formulas, so callers must check the flag to tell them
// apart.
Results evaluateSheet(const FormulaSheetSnapshot& snap, const std::function<void(const CellRef&)>& onCellStart,
                      qint64 perFormulaLimit, qint64 perEvaluationLimit, const std::function<void(qint64)>& onCharge,
                      const std::atomic<bool>* cancel)
{
    auto cancelled = [cancel] { return cancel && cancel->load(std::memory_order_relaxed); };
    EvalBudget budget(perFormulaLimit, perEvaluationLimit, onCharge);

    QList<CellRef> formulaCells;
    for (int r = 0; r < snap.rowCount; ++r) {
        if (cancelled()) return {};
        // The declared counts may exceed the stored rows and cells, so both loops also stop at the
        // real sizes.
        if (r >= int(snap.cells.size())) break;
        const auto& row = snap.cells[size_t(r)];
        for (int c = 0; c < snap.colCount && c < int(row.size()); ++c) {
            if (row[size_t(c)].kind == FormulaSheetSnapshot::Cell::Kind::formula) formulaCells.append(CellRef{r, c});
        }
    }

    Results results;
    results.reserve(formulaCells.size());
    // Holds the same cells as stack, for quick cycle lookups; waitingSets keeps one entry per
    // stacked cell, so all three must be pushed and popped together.
    QSet<CellRef> onStack;
    QSet<CellRef> blocked;
    QList<CellRef> stack;
    QList<QSet<CellRef>> waitingSets;

    for (const CellRef& first : formulaCells) {
        if (results.contains(first)) continue;
        stack = {first};
        waitingSets = {QSet<CellRef>()};
        onStack.insert(first);
        while (!stack.isEmpty()) {
            // Taken by value because top is still needed after removeLast.
            const CellRef top = stack.last();
            if (cancelled()) return {};
            if (results.contains(top)) {
                stack.removeLast();
                onStack.remove(top);
                for (const CellRef& w : waitingSets.takeLast()) blocked.remove(w);
                continue;
            }
            EvalContext ctx;
            ctx.blocked = &blocked;
            ctx.budget = &budget;
            ctx.cancel = cancel;
            if (onCellStart) onCellStart(top);
            if (cancelled() || results.contains(top)) continue;
            // While the shared budget is spent, cells get errLimit without being evaluated, so the
            // walk still gives each formula cell an entry.
            if (budget.exhausted) {
                results.insert(top, Result::error(errLimit));
                continue;
            }
            ctx.visiting.insert(top);
            ctx.depth = 2;
            ctx.current = top;
            Result value = evalFormula(snap.cellAt(top.row, top.col).str, snap, ctx, results);
            ctx.current.reset();
            ctx.depth = 0;
            ctx.visiting.remove(top);
            if (budget.exhausted) value = Result::error(errLimit);
            if (!ctx.deferred) {
                // A value computed after cancellation may be cut short; it is never kept.
                if (cancelled()) return {};
                results.insert(top, value);
                continue;
            }
            const CellRef d = *ctx.deferred;
            // A deferred cell already on the stack closes a cycle. With A1 = B1 and B1 = A1, B1
            // defers on A1 while the stack is A1, B1; A1 gets errCirc, B1 runs again with that
            // entry in results, and A1 is then popped without another evaluation.
            if (onStack.contains(d)) {
                results.insert(d, Result::error(errCirc));
                continue;
            }
            stack.append(d);
            waitingSets.append(ctx.waiting);
            onStack.insert(d);
            // These stay blocked until d is popped, when its waitingSets entry is taken off.
            for (const CellRef& w : ctx.waiting) blocked.insert(w);
        }
    }
    if (cancelled()) return {};
    return results;
}

// ---- Crash guard ----------------------------------------------------------------------------

namespace {

struct GuardState {
    // Also covers the read, change and write of the stored list, so that concurrent workers don't
    // lose each other's ids.
    QMutex lock;
    QMap<QString, int> counts;
    quint64 generation = 0;
    QSet<QString> interrupted;
};

GuardState& guard()
{
    static GuardState state;
    return state;
}

QStringList readList(UserDefaults& defaults)
{
    return defaults.stringArray(evalInProgressKey).value_or(QStringList());
}

}  // namespace

quint64 beginEvalGuard(const QString& fileId, UserDefaults& defaults)
{
    GuardState& g = guard();
    QMutexLocker locker(&g.lock);
    g.counts[fileId] += 1;
    QStringList list = readList(defaults);
    if (!list.contains(fileId)) {
        list.append(fileId);
        defaults.set(evalInProgressKey, list);
        // Written through at once: the mark is only useful if it survives a crash.
        defaults.sync();
    }
    return g.generation;
}

// Needs the generation that beginEvalGuard returned; a run started before clearEvalInProgress is
// ignored here, or it would lower the count of a newer run. With two runs on one file the count
// goes 2, 1, and the stored mark is removed only when the second ends.
void endEvalGuard(const QString& fileId, UserDefaults& defaults, quint64 generation)
{
    GuardState& g = guard();
    QMutexLocker locker(&g.lock);
    if (generation != g.generation) return;
    auto it = g.counts.find(fileId);
    if (it == g.counts.end() || it.value() <= 0) return;
    if (it.value() > 1) {
        it.value() -= 1;
        return;
    }
    g.counts.erase(it);
    QStringList list = readList(defaults);
    list.removeAll(fileId);
    if (list.isEmpty()) defaults.remove(evalInProgressKey);
    else defaults.set(evalInProgressKey, list);
    defaults.sync();
}

// Must run before the first beginEvalGuard of the session, since ids of running evaluations would
// otherwise be reported as interrupted. Each call replaces the set that wasEvalInterrupted reads.
QSet<QString> consumeInterruptedEvalFileIds(UserDefaults& defaults)
{
    GuardState& g = guard();
    QMutexLocker locker(&g.lock);
    const QStringList list = readList(defaults);
    const QSet<QString> ids(list.cbegin(), list.cend());
    defaults.remove(evalInProgressKey);
    defaults.sync();
    g.interrupted = ids;
    if (!ids.isEmpty())
        logWarning(QStringLiteral("[FormulaEngine] formula evaluation did not finish last time for %1 sheet(s); "
                                  "their tabs are not reopened")
                       .arg(ids.size()));
    return ids;
}

// Raising the generation makes the pending endEvalGuard calls do nothing; the interrupted set is
// kept.
void clearEvalInProgress(UserDefaults& defaults)
{
    GuardState& g = guard();
    QMutexLocker locker(&g.lock);
    g.generation += 1;
    g.counts.clear();
    defaults.remove(evalInProgressKey);
    defaults.sync();
}

bool wasEvalInterrupted(const QString& fileId)
{
    GuardState& g = guard();
    QMutexLocker locker(&g.lock);
    return g.interrupted.contains(fileId);
}

}  // namespace FormulaEngine
