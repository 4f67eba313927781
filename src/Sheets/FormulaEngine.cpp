/*
 * Evaluates cell formulas against a snapshot of the active tab and finds the cells a formula
 * mentions. evalFormula() first tries the body as one aggregate call and otherwise tokenizes it
 * and runs a recursive descent parser. Both ways read cells through resolveRef(), which calls
 * evalFormula() again for formula cells and stores finished values in the shared Results. The
 * EvalContext passed along carries the cells being visited, the nesting depth, the budget and a
 * possible deferral, and each level must restore what it changed. Errors are ordinary Result
 * values, and a formula nested too deeply unwinds with errDefer after naming the cell to evaluate
 * first.
 */
#include "Sheets/FormulaEngine.h"

#include "Sheets/SheetModel.h"
#include "Sheets/SheetText.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace FormulaEngine {

// ---- References -----------------------------------------------------------------------------

QString colLetters(int index)
{
    // Indexes count from 0 and a negative one gives an empty string. Up to 701 there are at most
    // two letters: 27 gives 27 / 26 - 1 = 0 and 27 % 26 = 1, so "AB", and 701 gives "ZZ".
    if (index < 0) return QString();
    if (index < 26) return QString(QChar(u'A' + index));
    if (index < 26 * 27) return QString(QChar(u'A' + index / 26 - 1)) + QChar(u'A' + index % 26);
    // Beyond "ZZ" the same letter counting simply goes on ("AAA"...); no tab gets there.
    QString out;
    // Letters have no zero digit, so the count starts at 1 and takes 1 off before each division.
    // Index 702 starts as 703, then 27, then 1, each with remainder 0, which makes "AAA". The
    // 64-bit type keeps the + 1 from overflowing at the largest int.
    qint64 n = qint64(index) + 1;
    while (n > 0) {
        const int rem = int((n - 1) % 26);
        out.prepend(QChar(u'A' + rem));
        n = (n - 1) / 26;
    }
    return out;
}

// The inverse of colLetters(): "AB" is 1 * 26 + 2 = 28, less 1 is 27. Characters outside A to Z
// are skipped, so "A1" gives 0, and text without letters gives -1.
int colIndex(QStringView letters)
{
    const QString up = letters.toString().toUpper();
    qint64 value = 0;
    for (QChar c : up) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) continue;
        value = value * 26 + (c.unicode() - 'A' + 1);
        // Stops long input before the value can overflow; the result is then simply a very large
        // index.
        if (value > 99'999) break;
    }
    return int(value - 1);
}

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Returns a view into the caller's text, which must outlive it. Text of nothing but blanks gives
// an empty view.
QStringView trimSpacesTabs(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isSpaceOrTab(s[b])) ++b;
    while (e > b && isSpaceOrTab(s[e - 1])) --e;
    return s.mid(b, e - b);
}

}  // namespace

// Reads letters followed by a row number, in either case and with blanks around it, and returns
// indexes counted from 0: "b12" becomes row 11, column 1.
std::optional<CellRef> parseCellRef(QStringView text)
{
    const QString up = trimSpacesTabs(text).toString().toUpper();
    if (up.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    qint64 col = 0;
    while (i < up.size() && up[i].isLetter()) {
        const QChar c = up[i];
        // isLetter() also accepts letters of other alphabets, which are no column names and are
        // turned down here.
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return std::nullopt;
        // Checked before the multiplication, so a long run of letters cannot overflow the column.
        if (col > 99'999) return std::nullopt;
        col = col * 26 + (c.unicode() - 'A' + 1);
        ++i;
    }
    // Text without leading letters leaves the column at 0 and fails here as well.
    if (col < 1 || col > maxRefCol) return std::nullopt;
    const auto row = SheetText::cInteger(QStringView(up).mid(i));
    if (!row || *row < 1 || *row > maxRefRow) return std::nullopt;
    return CellRef{int(*row - 1), int(col - 1)};
}

// The corners may come in any order and both are included, row by row: B2 to A1 gives A1, B1, A2,
// B2. The size is not limited here, so a caller with ranges from user text has to bound them
// first, as referencedCells() does.
QList<CellRef> rangeCells(int row1, int col1, int row2, int col2)
{
    QList<CellRef> out;
    const int r0 = std::min(row1, row2), r1 = std::max(row1, row2);
    const int c0 = std::min(col1, col2), c1 = std::max(col1, col2);
    out.reserve(qsizetype(r1 - r0 + 1) * (c1 - c0 + 1));
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) out.append(CellRef{r, c});
    }
    return out;
}

// Scans the text for references instead of parsing it, so the result does not depend on whether
// the formula can be evaluated. Ranges are taken first, then single cells outside them:
// "=A1:B2+C3" gives the four cells of the range and C3.
QSet<CellRef> referencedCells(const QString& formula)
{
    QSet<CellRef> out;
    if (formula.size() > maxFormulaLength) return out;
    const QString text = formula.startsWith(QLatin1Char('=')) ? formula.mid(1) : formula;

    static const QRegularExpression rangeRe(QStringLiteral("([A-Za-z]{1,3}\\d{1,7})[ \\t]*:[ \\t]*([A-Za-z]{1,3}\\d{1,7})"));
    static const QRegularExpression singleRe(QStringLiteral("([A-Za-z]{1,3})(\\d{1,7})"));

    QList<std::pair<qsizetype, qsizetype>> spans;
    QSet<CellRange> seen;
    qint64 total = 0;
    if (rangeRe.isValid()) {
        auto it = rangeRe.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            // Recorded before the ends are checked, so the ends of a range that is turned down are
            // not picked up as single cells later.
            spans.append({m.capturedStart(), m.capturedEnd()});
            const QStringList sides = m.captured(0).split(QLatin1Char(':'));
            if (sides.size() != 2) continue;
            const auto a = parseCellRef(sides[0]);
            const auto b = parseCellRef(sides[1]);
            if (!a || !b) continue;
            // Counts a range each time it is written, before the check for repeats: two mentions
            // of a 60,000-cell range make 120,000. Above 100,000 the answer is an empty set, not a
            // partial one, and this is decided before the range is expanded.
            total += qint64(std::abs(a->row - b->row) + 1) * (std::abs(a->col - b->col) + 1);
            if (total > 100'000) return {};
            const CellRange range{*a, *b};
            if (seen.contains(range)) continue;
            seen.insert(range);
            for (const CellRef& c : rangeCells(a->row, a->col, b->row, b->col)) out.insert(c);
        }
    }
    if (singleRe.isValid()) {
        auto it = singleRe.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            const qsizetype s = m.capturedStart();
            const qsizetype e = m.capturedEnd();
            // Both intervals leave out their end, so a reference that starts right where a range
            // stops does not overlap it.
            const bool overlaps = std::any_of(spans.cbegin(), spans.cend(),
                                              [&](const auto& sp) { return s < sp.second && sp.first < e; });
            if (overlaps) continue;
            if (auto r = parseCellRef(m.captured(0))) out.insert(*r);
        }
    }
    return out;
}

// ---- Budget ---------------------------------------------------------------------------------

EvalBudget::Charge EvalBudget::charge(qint64 n, qint64& formulaCells)
{
    // Books n cells against the formula's own count and the count for the whole evaluation, or
    // books nothing. The formula limit is tested first, so one oversized range is refused without
    // using up the evaluation for others. Comparing the remainder with n avoids adding a large n
    // to the counters. With 10 cells left, 10 pass and 11 are refused.
    if (exhausted) return Charge::evaluationLimit;
    if (perFormulaLimit - formulaCells < n) return Charge::formulaLimit;
    if (perEvaluationLimit - evaluationCells < n) {
        // Stays set, so later charges fail at once and resolveRef() stops evaluating further
        // formula cells.
        exhausted = true;
        return Charge::evaluationLimit;
    }
    formulaCells += n;
    evaluationCells += n;
    if (onCharge) onCharge(n);
    return Charge::ok;
}

// ---- Tokenizer ------------------------------------------------------------------------------

namespace {

// Joins a surrogate pair into one code point, so letters beyond the 16-bit range are classified
// properly. An empty view gives 0, and a lone surrogate is returned as it stands.
char32_t firstCodePoint(QStringView g)
{
    if (g.isEmpty()) return 0;
    if (g[0].isHighSurrogate() && g.size() > 1 && g[1].isLowSurrogate()) return QChar::surrogateToUcs4(g[0], g[1]);
    return g[0].unicode();
}

bool isLetterChar(QStringView g)
{
    return QChar::isLetter(firstCodePoint(g));
}

bool isNumberChar(QStringView g)
{
    return QChar::isNumber(firstCodePoint(g));
}

}  // namespace

// Drops white space and turns the rest into tokens. A run that cannot be read still adds a token,
// with its kind left as constructed, so it keeps its place in the sequence and does not vanish.
QList<Token> tokenize(const QString& body)
{
    // Characters are user-perceived characters: a letter followed by a combining mark is one.
    QList<QStringView> chars;
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, body);
        qsizetype prev = 0;
        while (finder.toNextBoundary() != -1) {
            const qsizetype pos = finder.position();
            if (pos > prev) chars.append(QStringView(body).mid(prev, pos - prev));
            prev = pos;
        }
    }
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < chars.size()) {
        const QStringView g = chars[i];
        if (SheetText::isWhiteSpace(firstCodePoint(g))) {
            ++i;
            continue;
        }
        Token t;
        // Compared as a full character, so a bracket or operator carrying a combining mark does
        // not match and ends in the last branch.
        if (g == u"(") {
            t.kind = Token::Kind::lparen;
            ++i;
        } else if (g == u")") {
            t.kind = Token::Kind::rparen;
            ++i;
        } else if (g == u"+" || g == u"-" || g == u"*" || g == u"/") {
            t.kind = Token::Kind::op;
            t.op = g[0];
            ++i;
        } else if (isLetterChar(g)) {
            // Letters and digits are gathered together so that "AB12" reaches parseCellRef() as
            // one piece; a word such as "SUM" is one token too, though not a reference.
            QString run;
            while (i < chars.size() && (isLetterChar(chars[i]) || isNumberChar(chars[i]))) run += chars[i++];
            if (auto ref = parseCellRef(run)) {
                t.kind = Token::Kind::cellRef;
                t.ref = *ref;
            }
        } else if (isNumberChar(g) || g == u".") {
            // Takes digits and points without judging them: "1.2.3" is a single run, and cNumber()
            // decides on the whole of it.
            QString run;
            while (i < chars.size() && (isNumberChar(chars[i]) || chars[i] == u".")) run += chars[i++];
            if (auto d = SheetText::cNumber(run)) {
                t.kind = Token::Kind::number;
                t.num = *d;
            }
        } else {
            ++i;
        }
        tokens.append(t);
    }
    return tokens;
}

// Deepest bracket nesting, known before parsing so that evalFormula() can limit the recursion in
// advance. "((1)+(2))" gives 2. The depth never falls below 0, so a stray ")" does not hide the
// brackets after it.
int maxParenDepth(const QList<Token>& tokens)
{
    int depth = 0;
    int best = 0;
    for (const Token& t : tokens) {
        if (t.kind == Token::Kind::lparen) best = std::max(best, ++depth);
        else if (t.kind == Token::Kind::rparen) depth = std::max(depth - 1, 0);
    }
    return best;
}

// ---- Parser ---------------------------------------------------------------------------------

namespace {

// Names the cell to evaluate first and records the others under evaluation as waiting for it. The
// deferred cell is taken out of that set, since it must not wait for itself.
void raiseDeferral(EvalContext& ctx, const CellRef& cell)
{
    ctx.deferred = cell;
    ctx.waiting = ctx.visiting;
    ctx.waiting.remove(cell);
}

// One method per precedence level: expr() adds terms, term() multiplies factors, and factor()
// reads a single operand or goes back to expr() for brackets. The loops group from the left, so 10
// - 4 - 3 is 3. Tokens, snapshot, context and results are held by reference and must outlive the
// parser.
struct Parser {
    const QList<Token>& tokens;
    qsizetype pos = 0;
    const FormulaSheetSnapshot& snap;
    EvalContext& ctx;
    Results& results;

    const Token* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }
    // Takes two operators because both binary levels have two; factor() passes the minus twice to
    // ask for just one.
    bool peekOp(char a, char b) const
    {
        const Token* t = peek();
        return t && t->kind == Token::Kind::op && (t->op == QLatin1Char(a) || t->op == QLatin1Char(b));
    }

    // Combines two operands; nothing when the loop goes on with a number.
    static std::optional<Result> combine(Result& left, const Result& right, QChar op)
    {
        // Errors come before the type check and the left one wins, so a failed operand keeps its
        // own message instead of turning into errValue.
        if (left.isError()) return left;
        if (right.isError()) return right;
        if (left.isText() || right.isText()) return Result::error(errValue);
        switch (op.unicode()) {
        case '+': left.num = left.num + right.num; break;
        case '-': left.num = left.num - right.num; break;
        case '*': left.num = left.num * right.num; break;
        case '/':
            if (right.num == 0) return Result::error(errDiv0);
            left.num = left.num / right.num;
            break;
        }
        return std::nullopt;
    }

    Result expr()
    {
        Result left = term();
        while (peekOp('+', '-')) {
            const QChar op = tokens[pos++].op;
            const Result right = term();
            if (auto done = combine(left, right, op)) return *done;
        }
        return left;
    }

    Result term()
    {
        Result left = factor();
        while (peekOp('*', '/')) {
            const QChar op = tokens[pos++].op;
            const Result right = factor();
            if (auto done = combine(left, right, op)) return *done;
        }
        return left;
    }

    Result factor()
    {
        const Token* t = peek();
        if (!t) return Result::error(errParse);
        switch (t->kind) {
        case Token::Kind::number: ++pos; return Result::number(t->num);
        case Token::Kind::cellRef: {
            const CellRef ref = t->ref;
            ++pos;
            return resolveRef(ref, snap, ctx, results);
        }
        case Token::Kind::op: {
            if (t->op != QLatin1Char('-')) return Result::error(errParse);
            // Counts a run of minus signs in a loop, so a long run costs one level of recursion.
            // An odd count flips the sign: "--5" is 5 and "---5" is -5. A leading plus is not
            // accepted.
            int count = 0;
            while (peekOp('-', '-')) {
                ++pos;
                ++count;
            }
            Result v = factor();
            if (v.isText()) return Result::error(errValue);
            if (v.isNumber() && count % 2 == 1) v.num = -v.num;
            return v;
        }
        case Token::Kind::lparen: {
            ++pos;
            Result v = expr();
            const Token* close = peek();
            if (!close || close->kind != Token::Kind::rparen) return Result::error(errParse);
            ++pos;
            return v;
        }
        default: return Result::error(errParse);
        }
    }
};

// Removes one leading "=", trims, and turns full-width brackets and commas into the plain ones
// that the aggregate check and the tokenizer compare with.
QString normalizedBody(const QString& text)
{
    QStringView body(text);
    if (body.startsWith(QLatin1Char('='))) body = body.mid(1);
    QString out = SheetText::trimBlanks(body.toString());
    out.replace(QChar(0xFF08), QLatin1Char('('));
    out.replace(QChar(0xFF09), QLatin1Char(')'));
    out.replace(QChar(0xFF0C), QLatin1Char(','));
    return out;
}

}  // namespace

Result evalFormula(const QString& text, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results)
{
    if (text.size() > maxFormulaLength) return Result::error(errParse);
    const QString body = normalizedBody(text);
    if (body.isEmpty()) return Result::error(errEmpty);
    // Empty means the body is no aggregate call and goes on to the parser; an aggregate that
    // failed comes back as an error and ends here.
    if (auto agg = evalAggregate(body, snap, ctx, results)) return *agg;
    const QList<Token> tokens = tokenize(body);
    if (tokens.isEmpty()) return Result::error(errParse);
    const int p = maxParenDepth(tokens);
    // The brackets are added to the depth already reached before any parsing is done. With fewer
    // than two cells being visited, starting over elsewhere would gain no depth, so the formula
    // itself is too deep. Otherwise the current cell is deferred, to be evaluated with fewer
    // levels above it.
    if (ctx.depth + p > maxNesting) {
        if (ctx.visiting.size() < 2 || !ctx.current) return Result::error(errDepth);
        raiseDeferral(ctx, *ctx.current);
        return Result::error(errDefer);
    }
    ctx.depth += p;
    Parser parser{tokens, 0, snap, ctx, results};
    Result r = parser.expr();
    ctx.depth -= p;
    // Tokens left behind a finished expression, as in "1 2", are a syntax error.
    if (parser.pos < tokens.size()) return Result::error(errParse);
    return r;
}

// The order of the checks matters. Cancelling and deferral come first so that unwinding does no
// more work, and stored results come before the cycle tests. A cell met again while it is still
// being visited is a cycle: with A1 = B1 and B1 = A1, the second visit to A1 gives errCirc.
Result resolveRef(const CellRef& ref, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results)
{
    if (ctx.isCancelled()) return Result::error(errCancelled);
    if (ctx.deferred) return Result::error(errDefer);
    if (auto it = results.constFind(ref); it != results.constEnd()) return *it;
    if (ctx.visiting.contains(ref)) return Result::error(errCirc);
    if (ctx.isBlocked(ref)) return Result::error(errCirc);
    const FormulaSheetSnapshot::Cell& cell = snap.cellAt(ref.row, ref.col);
    switch (cell.kind) {
    case FormulaSheetSnapshot::Cell::Kind::text: return Result::text(cell.str);
    case FormulaSheetSnapshot::Cell::Kind::number: return Result::number(cell.num);
    // An empty cell counts as 0, so "=A1+1" is 1 when A1 is empty.
    case FormulaSheetSnapshot::Cell::Kind::empty: return Result::number(0);
    case FormulaSheetSnapshot::Cell::Kind::formula: break;
    }
    // Plain values were returned above and stay readable after the budget has run out; only
    // formula cells are refused, and the refusal is stored for the next reader.
    if (ctx.budget->exhausted) {
        const Result limit = Result::error(errLimit);
        results.insert(ref, limit);
        return limit;
    }
    // Each formula cell entered costs two levels. When they no longer fit, the innermost cell
    // being evaluated is deferred if others are waiting above it; otherwise the referenced cell
    // is.
    if (ctx.depth + 2 > maxNesting) {
        const CellRef chosen = (ctx.visiting.size() > 1 && ctx.current) ? *ctx.current : ref;
        raiseDeferral(ctx, chosen);
        return Result::error(errDefer);
    }
    // The nested formula gets its own current cell and a per-formula count starting at 0, so its
    // ranges do not use up the caller's limit. The count for the whole evaluation lives in the
    // budget and keeps growing.
    const std::optional<CellRef> savedCurrent = ctx.current;
    const qint64 savedFormulaCells = ctx.formulaCells;
    ctx.visiting.insert(ref);
    ctx.depth += 2;
    ctx.current = ref;
    ctx.formulaCells = 0;
    Result r = evalFormula(cell.str, snap, ctx, results);
    ctx.formulaCells = savedFormulaCells;
    ctx.current = savedCurrent;
    ctx.depth -= 2;
    ctx.visiting.remove(ref);
    if (ctx.budget->exhausted) r = Result::error(errLimit);
    // While a deferral is being unwound, r is just a placeholder. Storing it would make later
    // readers take it for the cell's final value.
    if (!ctx.deferred) results.insert(ref, r);
    return r;
}

std::optional<Result> evalAggregate(const QString& body, const FormulaSheetSnapshot& snap, EvalContext& ctx,
                                    Results& results)
{
    static const QString names[] = {QStringLiteral("SUM"), QStringLiteral("AVG"), QStringLiteral("AVERAGE"),
                                    QStringLiteral("COUNT"), QStringLiteral("MIN"), QStringLiteral("MAX")};
    if (!body.endsWith(QLatin1Char(')'))) return std::nullopt;
    const QString upper = body.toUpper();
    for (const QString& name : names) {
        // The bracket is part of the match, so a longer word that merely begins with one of the
        // names is not taken for it.
        if (!upper.startsWith(name + QLatin1Char('('))) continue;
        const qsizetype from = name.size() + 1;
        // What remains between the brackets: "SUM(A1,B2)" has 10 characters, from is 4 and len is
        // 5, which leaves "A1,B2".
        const qsizetype len = body.size() - from - 1;
        if (len < 0) continue;
        // The call's own "(" and ")" must stand as characters of their own, not carry a mark.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, body);
        finder.setPosition(from);
        if (!finder.isAtBoundary()) continue;
        finder.setPosition(body.size() - 1);
        if (!finder.isAtBoundary()) continue;

        const ArgList args = evalArgs(body.mid(from, len), snap, ctx, results);
        if (std::holds_alternative<ArgsFailure>(args)) return Result::error(errParse);
        if (std::holds_alternative<ArgsRefused>(args)) return Result::error(errLimit);
        const QList<Result>& values = std::get<QList<Result>>(args);
        // The first error in argument order is the answer, for COUNT as well as for the sums.
        for (const Result& v : values) {
            if (v.isError()) return v;
        }
        double sum = 0;
        qint64 count = 0;
        std::optional<double> lo, hi;
        // Text is passed over without an error and without being counted: 1, "x" and 2 give a sum
        // of 3 and an average of 1.5. With no numbers at all, each function returns 0.
        for (const Result& v : values) {
            if (!v.isNumber()) continue;
            sum += v.num;
            ++count;
            if (!lo || v.num < *lo) lo = v.num;
            if (!hi || v.num > *hi) hi = v.num;
        }
        if (name == QLatin1String("SUM")) return Result::number(sum);
        if (name == QLatin1String("AVG") || name == QLatin1String("AVERAGE"))
            return Result::number(count ? sum / double(count) : 0);
        if (name == QLatin1String("COUNT")) return Result::number(double(count));
        if (name == QLatin1String("MIN")) return Result::number(lo.value_or(0));
        return Result::number(hi.value_or(0));
    }
    return std::nullopt;
}

// Splits at each comma and reads a part as a range, a cell or a number, in that order. Expressions
// and nested calls are not understood here and make the list fail.
ArgList evalArgs(const QString& args, const FormulaSheetSnapshot& snap, EvalContext& ctx, Results& results)
{
    QList<Result> values;
    for (QStringView raw : QStringView(args).split(QLatin1Char(','))) {
        if (ctx.isCancelled()) return ArgsFailure{};
        // The values gathered so far are incomplete, which does no harm: resolveRef() keeps
        // nothing while a deferral is pending.
        if (ctx.deferred) return values;
        const QStringView part = trimSpacesTabs(raw);
        const auto sides = part.split(QLatin1Char(':'));
        if (sides.size() == 2) {
            const auto a = parseCellRef(sides[0]);
            const auto b = parseCellRef(sides[1]);
            if (a && b) {
                // The whole range is paid for before its first cell is read: A1:C10 costs 10 * 3 =
                // 30. Cells named one by one are not charged.
                const qint64 n = qint64(std::abs(b->row - a->row) + 1) * (std::abs(b->col - a->col) + 1);
                if (ctx.budget->charge(n, ctx.formulaCells) != EvalBudget::Charge::ok) return ArgsRefused{};
                const int r0 = std::min(a->row, b->row), r1 = std::max(a->row, b->row);
                const int c0 = std::min(a->col, b->col), c1 = std::max(a->col, b->col);
                // Same order as rangeCells(), but without building the list first, so a cancel or
                // deferral can stop in the middle of a large range.
                for (int r = r0; r <= r1; ++r) {
                    for (int c = c0; c <= c1; ++c) {
                        values.append(resolveRef(CellRef{r, c}, snap, ctx, results));
                        if (ctx.isCancelled()) return ArgsFailure{};
                        if (ctx.deferred) return values;
                    }
                }
                continue;
            }
        }
        if (auto ref = parseCellRef(part)) {
            values.append(resolveRef(*ref, snap, ctx, results));
            continue;
        }
        if (auto d = SheetText::cNumber(part)) {
            values.append(Result::number(*d));
            continue;
        }
        // Blank parts are skipped, so "1,,2" holds two values.
        if (part.isEmpty()) continue;
        return ArgsFailure{};
    }
    return values;
}

}  // namespace FormulaEngine

// ---- Snapshot -------------------------------------------------------------------------------

FormulaSheetSnapshot::FormulaSheetSnapshot(const SheetData& sheet)
{
    // A sheet without tabs leaves the snapshot without cells, and cellAt() then answers each
    // request with its empty cell.
    if (sheet.tabs.isEmpty()) return;
    const SheetTab& tab = sheet.activeTab();
    rowCount = int(tab.data.size());
    colCount = std::max(tab.meta.cols, 0);
    cells.resize(size_t(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        const SheetRow& row = tab.data[r];
        std::vector<Cell>& out = cells[size_t(r)];
        // Rows get the column count from the tab's metadata: a shorter row is padded with default
        // cells, and anything beyond that count is left out.
        out.resize(size_t(colCount));
        for (int c = 0; c < colCount && c < row.size(); ++c) {
            const SheetCellVal& v = row[c].inner();
            Cell& cell = out[size_t(c)];
            switch (v.kind()) {
            case SheetCellVal::Kind::text: cell.kind = Cell::Kind::text; cell.str = v.str(); break;
            case SheetCellVal::Kind::number: cell.kind = Cell::Kind::number; cell.num = v.num(); break;
            case SheetCellVal::Kind::formula: cell.kind = Cell::Kind::formula; cell.str = v.str(); break;
            default: break;
            }
        }
    }
}

// Positions outside the snapshot, negative ones included, give a shared default cell, so callers
// need no bounds check of their own. Other references point into the snapshot and last as long as
// it does.
const FormulaSheetSnapshot::Cell& FormulaSheetSnapshot::cellAt(int row, int col) const
{
    static const Cell emptyCell;
    if (row < 0 || row >= int(cells.size())) return emptyCell;
    const auto& r = cells[size_t(row)];
    if (col < 0 || col >= int(r.size())) return emptyCell;
    return r[size_t(col)];
}
