/*
 * Supplies the choices, labels and edit steps for a sheet's column formats, select options,
 * conditional rules and validation. The functions keep no state between calls: they work on values
 * the caller owns, and the edits change those in place. Unset optionals stand for defaults, such
 * as two decimals or start row 1, and several edits go back to unset rather than store the
 * default. The predicates tell which controls apply to a format or an operator, and the lists also
 * provide starting values, so their order matters.
 */
#include "Sheets/Config/SheetCfgEdit.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetText.h"

#include <algorithm>

namespace SheetCfgEdit {

const QStringList& datePatterns()
{
    // Built on the first call and shared afterwards, so callers can hold the reference. The other
    // pattern, code and colour lists below work the same way.
    static const QStringList list{
        QStringLiteral("yyyy-MM-dd"),       QStringLiteral("M/d/yyyy"),         QStringLiteral("d MMM yyyy"),
        QStringLiteral("MMMM d, yyyy"),     QStringLiteral("dd/MM/yyyy"),       QStringLiteral("EEE, yyyy-MM-dd"),
        QStringLiteral("EEE, M/d/yyyy"),    QStringLiteral("EEE, d MMM yyyy"),  QStringLiteral("yyyy-MM-dd EEE"),
        QStringLiteral("M/d/yyyy EEE"),     QStringLiteral("d MMM yyyy EEE"),   QStringLiteral("yyyy-MM-dd (EEE)"),
        QStringLiteral("M/d/yyyy (EEE)"),   QStringLiteral("d MMM yyyy (EEE)")};
    return list;
}

const QStringList& timePatterns()
{
    static const QStringList list{QStringLiteral("HH:mm"), QStringLiteral("h:mm a"), QStringLiteral("HH:mm:ss")};
    return list;
}

const QStringList& currencyCodes()
{
    static const QStringList list{QStringLiteral("USD"), QStringLiteral("EUR"), QStringLiteral("GBP"),
                                  QStringLiteral("JPY"), QStringLiteral("CNY"), QStringLiteral("KRW"),
                                  QStringLiteral("TWD"), QStringLiteral("HKD"), QStringLiteral("CAD"),
                                  QStringLiteral("AUD"), QStringLiteral("CHF"), QStringLiteral("SGD")};
    return list;
}

// addOption() hands these colours out in this order.
const QStringList& optionPalette()
{
    static const QStringList list{QStringLiteral("#4ECDC4"), QStringLiteral("#FF6B6B"), QStringLiteral("#45B7D1"),
                                  QStringLiteral("#F7DC6F"), QStringLiteral("#BB8FCE"), QStringLiteral("#85C1E2"),
                                  QStringLiteral("#F8B88B"), QStringLiteral("#ABEBC6")};
    return list;
}

// The first entry is the background newRule() gives a fresh rule.
const QStringList& rulePalette()
{
    static const QStringList list{QStringLiteral("#FFCCCC"), QStringLiteral("#FFE0B2"), QStringLiteral("#FFF9C4"),
                                  QStringLiteral("#C8E6C9"), QStringLiteral("#B3E5FC"), QStringLiteral("#D1C4E9"),
                                  QStringLiteral("#F8BBD0"), QStringLiteral("#FFFFFF")};
    return list;
}

// The first operator of each list is the one newRule() starts with, so reordering a list changes
// that default.
QList<SheetCondOp> opsFor(SheetColType type)
{
    using O = SheetCondOp;
    const QList<O> numeric{O::gt, O::gte, O::lt, O::lte, O::eq, O::neq, O::between, O::notBetween, O::isEmpty, O::notEmpty};
    switch (type) {
    case SheetColType::text: return {O::contains, O::notContains, O::startsWith, O::endsWith, O::isEmpty, O::notEmpty};
    case SheetColType::number:
    case SheetColType::timer: return numeric;
    case SheetColType::checkbox: return {O::isChecked, O::notChecked};
    case SheetColType::date: return {O::gt, O::gte, O::lt, O::lte, O::between, O::isEmpty, O::notEmpty};
    case SheetColType::select: return {O::eq, O::neq, O::isEmpty, O::notEmpty};
    }
    // Reached only by a value that no case names.
    return numeric;
}

QString typeLabel(SheetColType type)
{
    // Indexed by the enum's numeric value: the texts must stay in the order of the enumerators,
    // and a new enumerator needs an entry here, or the read goes past the end. The same holds for
    // the tables in the functions below.
    static const char* const labels[] = {"Text", "Number", "Checkbox", "Date", "Select", "Timer"};
    return sheetLocalized(labels[int(type)]);
}

QString label(SheetFmtCat cat)
{
    static const char* const labels[] = {"Automatic", "Number",   "Currency", "Percent",   "Scientific",
                                         "Accounting", "Date",    "Time",     "Date Time", "Duration"};
    return sheetLocalized(labels[int(cat)]);
}

QString label(SheetNegStyle style)
{
    static const char* const labels[] = {"Minus Sign", "Parentheses", "Red with Minus", "Red with Parentheses"};
    return sheetLocalized(labels[int(style)]);
}

QString label(SheetValidType type)
{
    static const char* const labels[] = {"Number Range", "Whole Number", "Text Length",
                                         "Text Pattern", "Date Range",   "Allowed List"};
    return sheetLocalized(labels[int(type)]);
}

QString durationSample(SheetDurationFmt f)
{
    static const char* const samples[] = {"3:05:02", "3:05", "3h 5m"};
    return QString::fromLatin1(samples[int(f)]);
}

QList<SheetFmtCat> numberCategories()
{
    return {SheetFmtCat::number, SheetFmtCat::currency, SheetFmtCat::percent, SheetFmtCat::scientific,
            SheetFmtCat::accounting};
}

QString categoryButtonLabel(SheetFmtCat cat)
{
    // On the category buttons the number category reads "Plain", while label() calls it "Number".
    if (cat == SheetFmtCat::number) return sheetLocalized("Plain");
    return label(cat);
}

QList<SheetFmtCat> dateCategories()
{
    return {SheetFmtCat::date, SheetFmtCat::time, SheetFmtCat::dateTime};
}

QString colLabel(const QSet<int>& cols)
{
    // A QSet has no order, so the columns are sorted before they are named.
    QList<int> sorted(cols.begin(), cols.end());
    std::sort(sorted.begin(), sorted.end());
    if (sorted.isEmpty()) return {};
    if (sorted.size() == 1) return FormulaEngine::colLetters(sorted.front());
    // The columns are distinct, so the span equals the count only when there is no gap. Columns 1,
    // 2 and 3 give 3 - 1 + 1 = 3 and become one range; 0 and 2 give 3 against a count of 2 and are
    // listed one by one.
    if (sorted.back() - sorted.front() + 1 == sorted.size())
        return FormulaEngine::colLetters(sorted.front()) + QChar(0x2013) + FormulaEngine::colLetters(sorted.back());
    QStringList parts;
    for (int c : sorted) parts << FormulaEngine::colLetters(c);
    return parts.join(QStringLiteral(", "));
}

QString ruleSummary(const SheetCondRule& rule)
{
    QString s = shortLabel(rule.op);
    // Without a first value the second is ignored. With "3" and "8" the summary is the operator's
    // label followed by "3 ~ 8".
    if (!rule.v) return s;
    s += QLatin1Char(' ') + *rule.v;
    if (rule.v2) s += QStringLiteral(" ~ ") + *rule.v2;
    return s;
}

void selectType(const TypeFmtRefs& refs, SheetColType type)
{
    // Choosing the current type again must not reset a format the user has adjusted.
    if (*refs.type == type) return;
    *refs.type = type;
    // Starts from a blank format, so decimals, currency or patterns of the old type do not carry
    // over.
    SheetFmt f;
    switch (type) {
    case SheetColType::number: f.cat = SheetFmtCat::number; break;
    case SheetColType::date: f.cat = SheetFmtCat::date; break;
    case SheetColType::timer: f.cat = SheetFmtCat::duration; break;
    default: f.cat = SheetFmtCat::auto_; break;
    }
    *refs.fmt = f;
    // Text, number and date keep the options, so a column that returns to select finds them again.
    // Select gets the default options only when it has none.
    if (type == SheetColType::checkbox || type == SheetColType::timer) refs.opts->clear();
    else if (type == SheetColType::select && refs.opts->isEmpty()) *refs.opts = SheetSelectOpt::defaultOpts();
}

void selectCategory(SheetFmt& fmt, SheetFmtCat cat)
{
    // The other fields stay as they are, so a currency code chosen earlier survives a change of
    // category; USD fills in only where none is set.
    fmt.cat = cat;
    if ((cat == SheetFmtCat::currency || cat == SheetFmtCat::accounting) && !fmt.currCode)
        fmt.currCode = QStringLiteral("USD");
}

bool showsNumberOptions(const SheetFmt& fmt)
{
    return numberCategories().contains(fmt.cat);
}

bool showsThousandSep(const SheetFmt& fmt)
{
    // This leaves number, currency and accounting.
    return showsNumberOptions(fmt) && fmt.cat != SheetFmtCat::percent && fmt.cat != SheetFmtCat::scientific;
}

bool showsCurrency(const SheetFmt& fmt)
{
    return fmt.cat == SheetFmtCat::currency || fmt.cat == SheetFmtCat::accounting;
}

bool showsDatePattern(const SheetFmt& fmt)
{
    return fmt.cat == SheetFmtCat::date || fmt.cat == SheetFmtCat::dateTime;
}

bool showsTimePattern(const SheetFmt& fmt)
{
    return fmt.cat == SheetFmtCat::time || fmt.cat == SheetFmtCat::dateTime;
}

int shownDecimals(const SheetFmt& fmt)
{
    // An unset count is shown as 2 but not stored.
    return fmt.decimals.value_or(2);
}

void stepDecimals(SheetFmt& fmt, int delta)
{
    // A step past either limit is ignored rather than clamped. From an unset count a step of +1
    // stores 3.
    const int v = shownDecimals(fmt) + delta;
    if (v < minDecimals || v > maxDecimals) return;
    fmt.decimals = v;
}

void setLink(SheetFmt& fmt, bool on)
{
    // Off is stored as unset, so a link switched off equals one that was not set at all.
    if (on) fmt.isLink = true;
    else fmt.isLink.reset();
}

void addOption(QList<SheetSelectOpt>& opts)
{
    const QStringList& palette = optionPalette();
    // The colours repeat after eight: with 8 options present, 8 % 8 = 0 gives the ninth the first
    // colour again.
    opts.append({QString(), palette[int(opts.size() % palette.size())]});
}

void removeOption(QList<SheetSelectOpt>& opts, int row)
{
    // A row that no longer exists is ignored, here and in the rename and recolour steps.
    if (row < 0 || row >= opts.size()) return;
    opts.removeAt(row);
}

void renameOption(QList<SheetSelectOpt>& opts, int row, const QString& label)
{
    if (row < 0 || row >= opts.size()) return;
    opts[row].label = label;
}

void recolorOption(QList<SheetSelectOpt>& opts, int row, const QString& color, std::optional<int>& popIdx)
{
    if (row >= 0 && row < opts.size()) opts[row].color = color;
    // The colour popup closes even when the row was out of range.
    popIdx.reset();
}

void toggleColorPop(std::optional<int>& popIdx, int row)
{
    // An unset index equals no row, so with no popup open the given row's popup opens.
    if (popIdx == row) popIdx.reset();
    else popIdx = row;
}

// Treats an index outside the list, such as one left over after an option was removed, as no open
// popup. The caller's index itself is not changed.
std::optional<int> openColorPop(const QList<SheetSelectOpt>& opts, const std::optional<int>& popIdx)
{
    if (popIdx && *popIdx >= 0 && *popIdx < opts.size()) return popIdx;
    return std::nullopt;
}

bool canStepStartRowDown(const std::optional<int>& row)
{
    // Unset means row 1, which has nothing below it, so a step down needs at least row 2.
    return row && *row >= 2;
}

bool canStepStartRowUp(const std::optional<int>& row)
{
    return !row || *row < maxStartRow;
}

void stepStartRowDown(std::optional<int>& row)
{
    if (!canStepStartRowDown(row)) return;
    const int v = row.value_or(1) - 1;
    // Row 1 is written as unset: 3 becomes 2, and 2 becomes unset.
    if (v >= 2) row = v;
    else row.reset();
}

void stepStartRowUp(std::optional<int>& row)
{
    // The last step allowed goes from maxStartRow - 1 to maxStartRow. An unset row counts as 1 and
    // becomes 2.
    if (row && *row > maxStartRow - 1) return;
    row = row.value_or(1) + 1;
}

bool startRowCoversAll(const std::optional<int>& row)
{
    // A stored 1 means the same as unset, although stepStartRowDown() does not produce it.
    return !row || *row == 1;
}

QString startRowLabel(const std::optional<int>& row)
{
    return sheetLocalized("Row") + QLatin1Char(' ') + QString::number(row.value_or(1));
}

SheetCondRule newRule(SheetColType type)
{
    SheetCondRule r;
    // A text column starts with contains and a checkbox column with isChecked; gt is the fallback
    // for an empty list.
    r.op = opsFor(type).value(0, SheetCondOp::gt);
    r.bgColor = rulePalette().front();
    return r;
}

bool ruleTakesValue(SheetCondOp op)
{
    return op != SheetCondOp::isEmpty && op != SheetCondOp::notEmpty && op != SheetCondOp::isChecked
           && op != SheetCondOp::notChecked;
}

bool ruleTakesSecondValue(SheetCondOp op)
{
    return op == SheetCondOp::between || op == SheetCondOp::notBetween;
}

void setRuleText(std::optional<QString>& field, const QString& text)
{
    // An emptied field becomes unset, so ruleSummary() leaves the value out instead of adding a
    // blank.
    if (text.isEmpty()) field.reset();
    else field = text;
}

void setRuleFlag(std::optional<bool>& field, bool on)
{
    if (on) field = true;
    else field.reset();
}

SheetValidation newValidation()
{
    return SheetValidation{};
}

std::optional<QStringList> parseAllowedList(const QString& text)
{
    QStringList out;
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) out << SheetText::trimBlanks(piece);
    // A text that is empty or holds nothing but commas gives no list at all, while "a,b,,c" gives
    // a, b and c.
    if (out.isEmpty()) return std::nullopt;
    return out;
}

QString allowedListText(const std::optional<QStringList>& list)
{
    // The blank after each comma is trimmed away again when parseAllowedList() reads the text
    // back.
    return list ? list->join(QStringLiteral(", ")) : QString();
}

}  // namespace SheetCfgEdit
