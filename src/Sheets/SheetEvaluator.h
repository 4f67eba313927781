#pragma once

// Runs the formula evaluation of a sheet's active tab off the GUI thread. A new call cancels
// the one still running; a superseded or cancelled call gives nothing, so its owner never
// publishes a stale result. While an evaluation runs, the sheet's file id is marked in the
// crash guard.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

class SheetEvaluator {
public:
    SheetEvaluator();
    ~SheetEvaluator();
    SheetEvaluator(const SheetEvaluator&) = delete;
    SheetEvaluator& operator=(const SheetEvaluator&) = delete;

    // Call and await on the GUI thread. The defaults store for the crash guard is the shared one
    // unless given; an empty file id is not guarded.
    QCoro::Task<std::optional<FormulaEngine::Results>> evaluate(const SheetData& sheet, const QString& fileId,
                                                                 UserDefaults* defaults = nullptr);
    // Cancels the running evaluation; its call gives nothing.
    void cancel();
    quint64 generation() const;

    qint64 perFormulaLimit = FormulaEngine::defaultPerFormulaLimit;
    qint64 perEvaluationLimit = FormulaEngine::defaultPerEvaluationLimit;

private:
    struct State;
    std::shared_ptr<State> d;
};
