#pragma once

// The formula engine: cell references, the formula language (numbers, references, + - * /,
// unary minus, parentheses and one aggregate call), evaluation of a whole tab within fixed work
// budgets, and the crash guard that remembers sheets whose evaluation never finished.
//
// Problems are values, never exceptions: an error result carries one of the codes below and
// travels on through references, aggregates and arithmetic.

#include "Sheets/CellRef.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <atomic>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class UserDefaults;
struct SheetData;

// An immutable copy of a tab's cells, taken so that evaluation can run on another thread.
struct FormulaSheetSnapshot {
    struct Cell {
        enum class Kind : quint8 { text, number, formula, empty };
        Kind kind = Kind::empty;
        double num = 0;
        QString str;  // text, or the formula as stored (with its "=")
    };

    int rowCount = 0;
    int colCount = 0;
    std::vector<std::vector<Cell>> cells;

    FormulaSheetSnapshot() = default;
    // The active tab of the sheet, styles and spans removed.
    explicit FormulaSheetSnapshot(const SheetData& sheet);

    const Cell& cellAt(int row, int col) const;
};

namespace FormulaEngine {

inline const QString errParse = QStringLiteral("#PARSE!");
inline const QString errEmpty = QStringLiteral("#EMPTY!");
inline const QString errValue = QStringLiteral("#VALUE!");
inline const QString errDiv0 = QStringLiteral("#DIV/0!");
inline const QString errCirc = QStringLiteral("#CIRC!");
inline const QString errLimit = QStringLiteral("#LIMIT!");
inline const QString errDepth = QStringLiteral("#DEPTH!");
// Internal: the attempt gives way to a deferred cell / the evaluation was cancelled. Neither
// ever appears in a returned results map.
inline const QString errDefer = QStringLiteral("#DEFER!");
inline const QString errCancelled = QStringLiteral("#CANCELLED!");

constexpr int maxFormulaLength = 2000;  // UTF-16 code units
constexpr int maxNesting = 64;
constexpr int maxRefCol = 50;
constexpr int maxRefRow = 500;
// The limits both evaluating screens pass.
constexpr qint64 defaultPerFormulaLimit = 100'000;
constexpr qint64 defaultPerEvaluationLimit = 20'000'000;

struct Result {
    enum class Kind : quint8 { number, text, error };
    Kind kind = Kind::number;
    double num = 0;
    QString str;  // text, or the error code

    static Result number(double d) { return {Kind::number, d, {}}; }
    static Result text(const QString& s) { return {Kind::text, 0, s}; }
    static Result error(const QString& code) { return {Kind::error, 0, code}; }
    bool isError() const { return kind == Kind::error; }
    bool isNumber() const { return kind == Kind::number; }
    bool isText() const { return kind == Kind::text; }
    bool operator==(const Result& o) const { return kind == o.kind && num == o.num && str == o.str; }
};

using Results = QHash<CellRef, Result>;

// The range-cell budget of one sheet evaluation, shared by all of its formulas.
class EvalBudget {
public:
    enum class Charge { ok, formulaLimit, evaluationLimit };

    EvalBudget(qint64 perFormulaLimit, qint64 perEvaluationLimit, std::function<void(qint64)> onCharge = {})
        : perFormulaLimit(perFormulaLimit), perEvaluationLimit(perEvaluationLimit), onCharge(std::move(onCharge)) {}

    Charge charge(qint64 n, qint64& formulaCells);

    const qint64 perFormulaLimit;
    const qint64 perEvaluationLimit;
    const std::function<void(qint64)> onCharge;
    qint64 evaluationCells = 0;
    bool exhausted = false;
};

// The mutable state of one top-level attempt.
struct EvalContext {
    QSet<CellRef> visiting;
    int depth = 0;
    std::optional<CellRef> current;
    std::optional<CellRef> deferred;
    QSet<CellRef> waiting;
    const QSet<CellRef>* blocked = nullptr;  // read-only, owned by the work stack
    EvalBudget* budget = nullptr;
    qint64 formulaCells = 0;
    // The cancellation flag of the running evaluation (none: never cancelled).
    const std::atomic<bool>* cancel = nullptr;

    bool isCancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    bool isBlocked(const CellRef& r) const { return blocked && blocked->contains(r); }
};

struct Token {
    enum class Kind : quint8 { number, cellRef, op, lparen, rparen, invalid };
    Kind kind = Kind::invalid;
    double num = 0;
    CellRef ref;
    QChar op;
};

// ---- References ----
QString colLetters(int index);
int colIndex(QStringView letters);
std::optional<CellRef> parseCellRef(QStringView text);
QList<CellRef> rangeCells(int row1, int col1, int row2, int col2);
QSet<CellRef> referencedCells(const QString& formula);

// ---- Evaluation ----
Result evalFormula(const QString& text, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results);
Result resolveRef(const CellRef& ref, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results);
std::optional<Result> evalAggregate(const QString& body, const FormulaSheetSnapshot& snap, EvalContext& ctx,
                                    Results& results);
struct ArgsFailure {};
struct ArgsRefused {};
using ArgList = std::variant<QList<Result>, ArgsFailure, ArgsRefused>;
ArgList evalArgs(const QString& args, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results);
QList<Token> tokenize(const QString& body);
int maxParenDepth(const QList<Token>& tokens);

// Every formula cell of the snapshot, in reading order, with deferral on an explicit stack so
// that chains of any length evaluate in bounded native depth. Runs synchronously; returns an
// empty map as soon as it sees the cancellation flag set.
Results evaluateSheet(const FormulaSheetSnapshot& snap, const std::function<void(const CellRef&)>& onCellStart,
                      qint64 perFormulaLimit, qint64 perEvaluationLimit,
                      const std::function<void(qint64)>& onCharge = {}, const std::atomic<bool>* cancel = nullptr);

// ---- Crash guard ----
// The user-defaults key listing the sheets whose evaluation is under way.
inline const QString evalInProgressKey = QStringLiteral("FormulaEvalInProgressFileIds");
quint64 beginEvalGuard(const QString& fileId, UserDefaults& defaults);
void endEvalGuard(const QString& fileId, UserDefaults& defaults, quint64 generation);
QSet<QString> consumeInterruptedEvalFileIds(UserDefaults& defaults);
void clearEvalInProgress(UserDefaults& defaults);
bool wasEvalInterrupted(const QString& fileId);

}  // namespace FormulaEngine
