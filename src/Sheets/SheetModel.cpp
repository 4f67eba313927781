/*
 * Implements the value types of a sheet: cells, column settings and the basic access to the active
 * tab. A cell is either plain or a wrapper whose shared box holds one plain value with a style and
 * span, and the factories keep it one level deep. Column settings are found through colEntry(),
 * with defaults where a column has no entry. Reads and writes of cells go through the clamped
 * active tab index and check their position first.
 */
#include "Sheets/SheetModel.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetText.h"

#include <QCoreApplication>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cmath>

// ---- Enumeration names ----------------------------------------------------------------------

#define MV_NAMES(E, N, ...)                                                                        \
    const std::array<const char*, N>& SheetEnumInfo<E>::names()                                    \
    {                                                                                              \
        static const std::array<const char*, N> n{__VA_ARGS__};                                    \
        return n;                                                                                  \
    }
// Each list must follow the declaration order of its enumeration, because caseName() and
// caseFromName() convert between position and case. These names are also the stored form, so
// changing one makes sheets already saved with it unreadable under the new name.
MV_NAMES(SheetColType, 6, "text", "number", "checkbox", "date", "select", "timer")
MV_NAMES(SheetFmtCat, 10, "auto", "number", "currency", "percent", "scientific", "accounting", "date", "time",
         "dateTime", "duration")
MV_NAMES(SheetDurationFmt, 3, "hms", "hm", "readable")
MV_NAMES(SheetNegStyle, 4, "minus", "parens", "redMinus", "redParens")
MV_NAMES(SheetCellAlign, 3, "left", "center", "right")
MV_NAMES(SheetCondOp, 16, "gt", "gte", "lt", "lte", "eq", "neq", "between", "notBetween", "contains", "notContains",
         "startsWith", "endsWith", "isEmpty", "notEmpty", "isChecked", "notChecked")
MV_NAMES(SheetValidType, 6, "numRange", "wholeNum", "textLen", "textRegex", "dateRange", "oneOf")
MV_NAMES(SheetValidMode, 2, "strict", "warning")
MV_NAMES(SheetAutoArchiveCondType, 3, "olderThanDays", "olderThanMonths", "valueEquals")
#undef MV_NAMES

QString sheetLocalized(const char* english)
{
    return QCoreApplication::translate("Localizable", english);
}

QString label(SheetCondOp op)
{
    // Indexed by the value of the operator, so the order must match SheetCondOp.
    static const char* const labels[] = {"Greater Than", "Greater or Equal", "Less Than", "Less or Equal",
                                         "Equal To", "Not Equal", "Between", "Not Between",
                                         "Contains", "Not Contains", "Starts With", "Ends With",
                                         "Is Empty", "Not Empty", "Is Checked", "Not Checked"};
    return sheetLocalized(labels[int(op)]);
}

QString shortLabel(SheetCondOp op)
{
    // The comparison symbols are the same in every language.
    switch (op) {
    case SheetCondOp::gt: return QStringLiteral(">");
    case SheetCondOp::gte: return QStringLiteral("≥");
    case SheetCondOp::lt: return QStringLiteral("<");
    case SheetCondOp::lte: return QStringLiteral("≤");
    case SheetCondOp::eq: return QStringLiteral("=");
    case SheetCondOp::neq: return QStringLiteral("≠");
    // The range, text and checkbox operators have no symbol and use the full localised label.
    default: return label(op);
    }
}

QString label(SheetAutoArchiveCondType type)
{
    static const char* const labels[] = {"Older Than Days", "Older Than Months", "Value Equals"};
    return sheetLocalized(labels[int(type)]);
}

// ---- SheetCellVal ---------------------------------------------------------------------------

struct SheetCellVal::Box {
    // Always plain, since styled() and merge() unwrap what they are given before boxing it.
    SheetCellVal val;
    std::optional<SheetCellStyle> style;
    int cs = 1;
    int rs = 1;
};

SheetCellVal SheetCellVal::text(const QString& s)
{
    SheetCellVal v;
    v.m_kind = Kind::text;
    v.m_str = s;
    return v;
}

SheetCellVal SheetCellVal::number(double d)
{
    SheetCellVal v;
    v.m_kind = Kind::number;
    v.m_num = d;
    return v;
}

SheetCellVal SheetCellVal::formula(const QString& f)
{
    SheetCellVal v;
    v.m_kind = Kind::formula;
    v.m_str = f;
    return v;
}

SheetCellVal SheetCellVal::styled(const SheetCellVal& inner, const SheetCellStyle& style)
{
    SheetCellVal v;
    v.m_kind = Kind::styled;
    // inner.inner() strips a wrapper from the argument, so wrappers never nest; a style or span
    // the argument carried is dropped.
    v.m_box = std::make_shared<const Box>(Box{inner.inner(), style, 1, 1});
    return v;
}

SheetCellVal SheetCellVal::merge(const SheetCellVal& inner, int cs, int rs, std::optional<SheetCellStyle> style)
{
    SheetCellVal v;
    v.m_kind = Kind::merge;
    v.m_box = std::make_shared<const Box>(Box{inner.inner(), std::move(style), cs, rs});
    return v;
}

const SheetCellVal& SheetCellVal::inner() const
{
    // For a wrapper the reference points into the box, so it must not outlive the last cell that
    // shares that box.
    return m_box ? m_box->val : *this;
}

const std::optional<SheetCellStyle>& SheetCellVal::style() const
{
    // Gives plain cells something lasting to return by reference.
    static const std::optional<SheetCellStyle> none;
    return m_box ? m_box->style : none;
}

int SheetCellVal::cs() const
{
    return m_box ? m_box->cs : 1;
}

int SheetCellVal::rs() const
{
    return m_box ? m_box->rs : 1;
}

QString SheetCellVal::rawText() const
{
    const SheetCellVal& v = inner();
    // inner() has already removed any wrapper, so only an empty cell reaches the default branch.
    switch (v.m_kind) {
    case Kind::text:
    case Kind::formula: return v.m_str;
    case Kind::number: return numberText(v.m_num);
    default: return QString();
    }
}

SheetCellVal SheetCellVal::withValue(const SheetCellVal& v) const
{
    // Only the value of v is taken. A styled merge with cs 2 and rs 3 that receives a number stays
    // a styled merge with cs 2 and rs 3, whatever wrapper v had.
    if (m_kind == Kind::merge) return merge(v, cs(), rs(), style());
    if (m_kind == Kind::styled) return styled(v, *style());
    return v.inner();
}

SheetCellVal SheetCellVal::withStyle(const std::optional<SheetCellStyle>& s) const
{
    const SheetCellVal& plain = inner();
    // A style without any field counts as no style: a styled cell then falls back to its plain
    // value, while a merge keeps its span and only loses the style.
    if (s && s->hasAnyField()) {
        if (m_kind == Kind::merge) return merge(plain, cs(), rs(), s);
        return styled(plain, *s);
    }
    if (m_kind == Kind::merge) return merge(plain, cs(), rs(), std::nullopt);
    return plain;
}

QString SheetCellVal::numberText(double d)
{
    // Non-finite values are named here, before the whole-number test and the fixed formatting
    // below, which are meant for finite numbers.
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Whole numbers below 1e15 in size are written without a decimal point, so 3.0 gives "3".
    if (d == std::trunc(d) && std::fabs(d) < 1e15) return SheetText::fixed(d, 0);
    // At most six decimals are kept, then trailing zeros go: 2.5 becomes "2.500000" and then
    // "2.5". The point stops the trimming, so zeros of the whole part survive; 0.0000001 ends as
    // "0." and then "0".
    QString s = SheetText::fixed(d, 6);
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
    return s;
}

SheetCellVal SheetCellVal::parse(const QString& typed)
{
    // The trimmed text is what gets stored, so outer blanks are lost for plain text as well.
    const QString t = SheetText::trimBlanks(typed);
    if (t.isEmpty()) return empty();
    if (t.startsWith(QLatin1Char('='))) {
        QString f = t;
        // Full-width parentheses and commas, as East Asian input methods type them, become their
        // ASCII forms before the formula is stored.
        f.replace(QChar(0xFF08), QLatin1Char('('));
        f.replace(QChar(0xFF09), QLatin1Char(')'));
        f.replace(QChar(0xFF0C), QLatin1Char(','));
        return formula(f);
    }
    // "inf", "nan" or "1e400" would make a number that no note body can hold, so such text
    // stays text.
    if (auto d = SheetText::finiteNumber(t)) return number(*d);
    return text(t);
}

bool SheetCellVal::operator==(const SheetCellVal& o) const
{
    if (m_kind != o.m_kind) return false;
    switch (m_kind) {
    case Kind::text:
    case Kind::formula: return m_str == o.m_str;
    case Kind::number: return m_num == o.m_num;
    case Kind::empty: return true;
    case Kind::styled:
    case Kind::merge:
        // Copies of a cell share their box, so this settles the common case without comparing the
        // contents. Both boxes exist here, because only styled() and merge() produce these kinds
        // and both set one.
        if (m_box == o.m_box) return true;
        return m_box->val == o.m_box->val && m_box->style == o.m_box->style && m_box->cs == o.m_box->cs
            && m_box->rs == o.m_box->rs;
    }
    return false;
}

QList<SheetSelectOpt> SheetSelectOpt::defaultOpts()
{
    // The labels are translated at the time of the call and are ordinary text from then on; they
    // do not follow a later change of language.
    return {{sheetLocalized("To Do"), QStringLiteral("#4ECDC4")},
            {sheetLocalized("Working"), QStringLiteral("#FF6B6B")},
            {sheetLocalized("Done"), QStringLiteral("#45B7D1")}};
}

// ---- Column settings ------------------------------------------------------------------------

bool SheetColCfg::isDefault() const
{
    return *this == SheetColCfg{};
}

const SheetColCfg* SheetMeta::colEntry(int col) const
{
    if (!colCfg) return nullptr;
    // Settings are keyed by column letters, not by index, so moving a column means moving its key
    // too. The returned pointer refers into the map and holds only until colCfg changes.
    auto it = colCfg->constFind(FormulaEngine::colLetters(col));
    return it == colCfg->constEnd() ? nullptr : &it.value();
}

SheetColType SheetMeta::colType(int col) const
{
    const SheetColCfg* e = colEntry(col);
    // A column without an entry is a text column.
    return e ? e->type : SheetColType::text;
}

QList<SheetSelectOpt> SheetMeta::selectOpts(int col) const
{
    const SheetColCfg* e = colEntry(col);
    return e && e->opts ? *e->opts : QList<SheetSelectOpt>{};
}

QList<SheetCondRule> SheetMeta::condRules(int col) const
{
    const SheetColCfg* e = colEntry(col);
    return e && e->condFmt ? *e->condFmt : QList<SheetCondRule>{};
}

std::optional<SheetCellAlign> SheetMeta::align(int col) const
{
    const SheetColCfg* e = colEntry(col);
    return e ? e->align : std::nullopt;
}

SheetFmt SheetMeta::fmt(int col) const
{
    SheetFmt f;
    const SheetColCfg* e = colEntry(col);
    if (!e) return f;
    // Only the category has a fallback; the other fields stay absent when unset, so the formatter
    // can tell "not set" from a chosen value.
    f.cat = e->fmtCat.value_or(SheetFmtCat::auto_);
    f.decimals = e->decimals;
    f.thousandSep = e->thousandSep;
    f.currCode = e->currCode;
    f.datePattern = e->datePattern;
    f.timePattern = e->timePattern;
    f.negStyle = e->negStyle;
    f.durationFmt = e->durationFmt;
    f.isLink = e->isLink;
    return f;
}

std::optional<SheetValidation> SheetMeta::validation(int col) const
{
    const SheetColCfg* e = colEntry(col);
    // The type decides whether a rule exists at all: limits, pattern or list stored without it are
    // ignored. A rule without a mode is strict.
    if (!e || !e->validType) return std::nullopt;
    SheetValidation v;
    v.type = *e->validType;
    v.mode = e->validMode.value_or(SheetValidMode::strict);
    v.min = e->validMin;
    v.max = e->validMax;
    v.pattern = e->validPattern;
    v.list = e->validList;
    v.msg = e->validMsg;
    return v;
}

bool SheetMeta::isBeforeStartRow(int row, int col) const
{
    const SheetColCfg* e = colEntry(col);
    if (!e || !e->startRow) return false;
    const int n = *e->startRow;
    // startRow counts from 1 while row counts from 0: with startRow 3, rows 0 and 1 lie before the
    // start and row 2 is the first one in. Values below 2 exclude nothing.
    return n >= 2 && row < n - 1;
}

void SheetMeta::holdStoredSizes()
{
    // The order of the bounds matters to std::clamp, so each minimum must stay no larger than its
    // maximum.
    if (rowHeight) rowHeight = std::clamp(*rowHeight, minRowHeight, maxRowHeight);
    if (fontSize) fontSize = std::clamp(*fontSize, minFontSize, maxFontSize);
}

SheetMeta SheetMeta::makeDefault(int cols)
{
    SheetMeta m;
    m.cols = std::max(cols, 0);
    // One width per column, so colW starts with exactly cols entries.
    for (int i = 0; i < m.cols; ++i) m.colW.append(100.0);
    return m;
}

// ---- SheetData basics -----------------------------------------------------------------------

SheetData SheetData::makeDefault(int rows, int cols)
{
    SheetTab tab;
    tab.id = newTabId();
    tab.name = sheetLocalized("Sheet 1");
    tab.meta = SheetMeta::makeDefault(cols);
    // Holds cols empty cells; a negative count is treated as zero, as in SheetMeta::makeDefault().
    SheetRow row(std::max(cols, 0));
    for (int r = 0; r < rows; ++r) tab.data.append(row);
    SheetData d;
    d.tabs.append(tab);
    return d;
}

QString SheetData::newTabId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void SheetData::holdStoredSizes()
{
    for (SheetTab& t : tabs) t.meta.holdStoredSizes();
}

bool SheetData::makeTabIdsUnique()
{
    QSet<QString> ids;
    // All ids are gathered before any is changed, so that a new id cannot collide with one
    // belonging to a later tab.
    for (const SheetTab& t : std::as_const(tabs)) ids.insert(t.id);
    // Equal counts mean there are no duplicates, and the tabs are left untouched.
    if (ids.size() == tabs.size()) return false;
    QSet<QString> given;
    for (SheetTab& t : tabs) {
        // The first tab with an id keeps it and only later ones are renamed. With the ids A, A,
        // A-2 the second tab finds A-2 taken and becomes A-3, while the third keeps A-2.
        if (given.contains(t.id)) {
            for (int n = 2;; ++n) {
                const QString id = t.id + QLatin1Char('-') + QString::number(n);
                if (ids.contains(id)) continue;
                t.id = id;
                ids.insert(id);
                break;
            }
        }
        given.insert(t.id);
    }
    return true;
}

int SheetData::activeIdx() const
{
    // Must come first: with no tabs the upper bound below would be -1, and std::clamp requires it
    // not to be under the lower one.
    if (tabs.isEmpty()) return 0;
    return std::clamp(activeTabIdx, 0, int(tabs.size()) - 1);
}

int SheetData::tabIndexOf(const QString& id) const
{
    for (int i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) return i;
    return -1;
}

void SheetData::showTabOf(const SheetData& shown)
{
    if (shown.tabs.isEmpty()) return;
    // When the shown tab is not in this sheet, the current index stays as it is.
    if (const int i = tabIndexOf(shown.activeTab().id); i >= 0) activeTabIdx = i;
}

const SheetTab& SheetData::activeTab() const
{
    // Stands in for a missing tab, so reads on a sheet without tabs see zero rows and columns.
    static const SheetTab none;
    return tabs.isEmpty() ? none : tabs[activeIdx()];
}

int SheetData::activeRowCount() const
{
    return int(activeTab().data.size());
}

int SheetData::activeColCount() const
{
    return activeTab().meta.cols;
}

int SheetData::frozenRowCount() const
{
    const SheetTab& t = activeTab();
    if (!t.meta.frozenRows) return 0;
    // At least one row always stays unfrozen: with 5 rows, a stored 9 gives 4, and a tab with a
    // single row gives 0. Negative values count as 0.
    return std::min(std::max(*t.meta.frozenRows, 0), std::max(int(t.data.size()) - 1, 0));
}

int SheetData::frozenColCount() const
{
    const SheetTab& t = activeTab();
    if (!t.meta.frozenCols) return 0;
    // The same rule as for rows, measured against the column count of the settings rather than the
    // length of any row.
    return std::min(std::max(*t.meta.frozenCols, 0), std::max(t.meta.cols - 1, 0));
}

SheetColType SheetData::colTypeAt(int row, int col) const
{
    // Frozen rows act as headings, so their cells are text whatever type the column has.
    if (row < frozenRowCount()) return SheetColType::text;
    return activeTab().meta.colType(col);
}

SheetCellVal SheetData::cell(int row, int col) const
{
    const SheetTab& t = activeTab();
    if (row < 0 || row >= t.data.size() || col < 0 || col >= t.meta.cols) return {};
    const SheetRow& r = t.data[row];
    // The position is inside the tab but the stored row ends earlier; such a cell reads as empty.
    if (col >= r.size()) return {};
    return r[col];
}

void SheetData::setCell(int row, int col, const SheetCellVal& value)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    if (row < 0 || row >= t.data.size() || col < 0 || col >= t.meta.cols) return;
    // A short row is padded with empty cells up to the column: writing column 4 of a row with 2
    // cells appends 3 and then assigns the last. Reading never pads.
    SheetRow& r = t.data[row];
    while (r.size() <= col) r.append(SheetCellVal());
    r[col] = value;
}

SheetMeta SheetData::activeMeta() const
{
    return activeTab().meta;
}

QString SheetData::dayText(const QDate& day)
{
    // An invalid day gives an empty text. Otherwise the parts are zero-padded, so 5 March 2024
    // gives "2024-03-05", and for four-digit years the texts sort in date order.
    if (!day.isValid()) return QString();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}
