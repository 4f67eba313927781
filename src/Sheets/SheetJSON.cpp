// The note body of a spreadsheet: the JSON text of a SheetData, written compact with sorted
// keys, and read back with the structural limits of every tab enforced.

#include "Sheets/SheetModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// ---- Writing --------------------------------------------------------------------------------

struct EncodeFailure {};

// Writes four hex digits, highest first, so unit 0x1f becomes 001f after the prefix. Meant for one
// UTF-16 unit, not for a code point above 0xFFFF.
void appendEscape(QByteArray& out, unsigned unit)
{
    static const char hexDigits[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.append(hexDigits[(unit >> shift) & 15]);
}

// Has no one-byte form, so code points below 0x80 must be written by the caller. Each branch
// writes the lead byte and the middle bytes, and the last six bits are shared at the end: U+20AC
// gives E2, 82 and then AC.
void appendUtf8(QByteArray& out, char32_t cp)
{
    if (cp < 0x800) {
        out.append(char(0xC0 | (cp >> 6)));
    } else if (cp < 0x10000) {
        out.append(char(0xE0 | (cp >> 12)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
    } else {
        out.append(char(0xF0 | (cp >> 18)));
        out.append(char(0x80 | ((cp >> 12) & 0x3F)));
        out.append(char(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.append(char(0x80 | (cp & 0x3F)));
}

// UTF-8 with JSON escapes. A lone surrogate (which a stored body can carry as a "\ud800" escape)
// has no UTF-8 form: it is written back as the same escape, so a save keeps what was read.
void appendString(QByteArray& out, const QString& s)
{
    out.append('"');
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default:
                // JSON forbids raw control characters in strings, and those without a short escape
                // need the numeric one.
                if (c < 0x20) {
                    appendEscape(out, c);
                } else {
                    out.append(char(c));
                }
            }
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1].unicode())) {
            // Both halves of the pair become one four-byte character, so the second half is
            // skipped. Encoding the halves separately would not be valid UTF-8.
            appendUtf8(out, QChar::surrogateToUcs4(c, s[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendEscape(out, c);
        } else {
            appendUtf8(out, c);
        }
    }
    out.append('"');
}

// The standalone form of appendString, in the shape that opt and arrayJson take as an encoder.
QByteArray stringJson(const QString& s)
{
    QByteArray out;
    appendString(out, s);
    return out;
}

// Shortest text that reads back as the same double; NaN and the infinities have no JSON form.
QByteArray numberJson(double d)
{
    // The exception ends the whole encoding in toJSONBytes, so a sheet with such a number yields
    // no body at all instead of one with a changed value.
    if (!std::isfinite(d)) throw EncodeFailure{};
    // Both zeros compare equal to 0, so the sign bit decides. The sign survives a round trip only
    // together with restoreNegativeZeros on the reading side.
    if (d == 0) return std::signbit(d) ? QByteArrayLiteral("-0.0") : QByteArrayLiteral("0");
    char buf[64];
    // The output does not depend on the locale, and the shortest form of a double fits well within
    // the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return QByteArray(buf, r.ptr - buf);
}

QByteArray intJson(qint64 v)
{
    return QByteArray::number(v);
}

QByteArray boolJson(bool b)
{
    return b ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
}

// An object whose members are sorted by key when it is finished.
class Obj {
public:
    // The value must already be finished JSON, as it is copied in unescaped; only the key is
    // escaped later. Keys must be distinct, since duplicates would both be written.
    void add(const QString& key, QByteArray value) { m_members.emplace_back(key, std::move(value)); }
    // An absent field leaves no key at all, which the reader's optional turns back into an absent
    // field.
    template <typename T, typename F> void opt(const QString& key, const std::optional<T>& v, F&& enc)
    {
        if (v) add(key, enc(*v));
    }
    // Sorting makes the output independent of the order of the add calls, so equal sheets give
    // equal bytes.
    QByteArray finish()
    {
        // Keys are compared as text, not as numbers: among the column settings "10" comes before
        // "2".
        std::sort(m_members.begin(), m_members.end(),
                  [](const auto& a, const auto& b) { return QString::compare(a.first, b.first) < 0; });
        QByteArray out("{");
        bool first = true;
        for (auto& [k, v] : m_members) {
            if (!first) out.append(',');
            first = false;
            appendString(out, k);
            out.append(':');
            out.append(v);
        }
        out.append('}');
        return out;
    }

private:
    std::vector<std::pair<QString, QByteArray>> m_members;
};

// Keeps the list's order, which carries meaning for rows, cells and conditional rules.
template <typename T, typename F> QByteArray arrayJson(const QList<T>& list, F&& enc)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out.append(',');
        out.append(enc(list[i]));
    }
    out.append(']');
    return out;
}

// Enum values are stored by name, not by number. toEnum looks the name up again, so a name that
// changes makes bodies already stored unreadable at that field.
template <typename E> QByteArray enumJson(E e)
{
    return stringJson(caseName(e));
}

// The style keys go directly into the wrapper object next to "v", not into an object of their own;
// readStyleKeys expects them there.
void addStyleKeys(Obj& o, const SheetCellStyle& st)
{
    o.opt(QStringLiteral("align"), st.align, enumJson<SheetCellAlign>);
    o.opt(QStringLiteral("textColor"), st.textColor, stringJson);
    o.opt(QStringLiteral("bgColor"), st.bgColor, stringJson);
}

// Each kind has its own JSON shape, and readCell tells the object forms apart by their keys alone.
// A formula has "f", a styled cell has "v" and style keys, and a merge has "v" with both "cs" and
// "rs". A wrapper calls this function again for its inner value.
QByteArray cellJson(const SheetCellVal& c)
{
    switch (c.kind()) {
    case SheetCellVal::Kind::empty: return QByteArrayLiteral("null");
    case SheetCellVal::Kind::text: return stringJson(c.str());
    case SheetCellVal::Kind::number: return numberJson(c.num());
    case SheetCellVal::Kind::formula: {
        Obj o;
        o.add(QStringLiteral("f"), stringJson(c.str()));
        return o.finish();
    }
    case SheetCellVal::Kind::styled: {
        Obj o;
        o.add(QStringLiteral("v"), cellJson(c.inner()));
        // Relies on a styled cell having a style; the merge case below has to test for it because
        // there it is optional.
        addStyleKeys(o, *c.style());
        return o.finish();
    }
    case SheetCellVal::Kind::merge: {
        Obj o;
        o.add(QStringLiteral("v"), cellJson(c.inner()));
        o.add(QStringLiteral("cs"), intJson(c.cs()));
        o.add(QStringLiteral("rs"), intJson(c.rs()));
        if (c.style()) addStyleKeys(o, *c.style());
        return o.finish();
    }
    }
    return QByteArrayLiteral("null");
}

// Rows are written with the length they have and are not padded to the column count.
QByteArray rowsJson(const QList<SheetRow>& rows)
{
    return arrayJson(rows, [](const SheetRow& r) { return arrayJson(r, cellJson); });
}

QByteArray condRuleJson(const SheetCondRule& r)
{
    Obj o;
    o.add(QStringLiteral("operator"), enumJson(r.op));
    o.opt(QStringLiteral("v"), r.v, stringJson);
    o.opt(QStringLiteral("v2"), r.v2, stringJson);
    o.opt(QStringLiteral("bgColor"), r.bgColor, stringJson);
    o.opt(QStringLiteral("textColor"), r.textColor, stringJson);
    o.opt(QStringLiteral("bold"), r.bold, boolJson);
    o.opt(QStringLiteral("italic"), r.italic, boolJson);
    return o.finish();
}

QByteArray colCfgJson(const SheetColCfg& c)
{
    Obj o;
    // Text is the default type and is left out; readColCfg fills it in again when the key is
    // missing.
    if (c.type != SheetColType::text) o.add(QStringLiteral("type"), enumJson(c.type));
    o.opt(QStringLiteral("startRow"), c.startRow, intJson);
    o.opt(QStringLiteral("align"), c.align, enumJson<SheetCellAlign>);
    o.opt(QStringLiteral("fmtCat"), c.fmtCat, enumJson<SheetFmtCat>);
    o.opt(QStringLiteral("decimals"), c.decimals, intJson);
    o.opt(QStringLiteral("thousandSep"), c.thousandSep, boolJson);
    o.opt(QStringLiteral("currCode"), c.currCode, stringJson);
    o.opt(QStringLiteral("datePattern"), c.datePattern, stringJson);
    o.opt(QStringLiteral("timePattern"), c.timePattern, stringJson);
    o.opt(QStringLiteral("negStyle"), c.negStyle, enumJson<SheetNegStyle>);
    o.opt(QStringLiteral("durationFmt"), c.durationFmt, enumJson<SheetDurationFmt>);
    o.opt(QStringLiteral("isLink"), c.isLink, boolJson);
    o.opt(QStringLiteral("opts"), c.opts, [](const QList<SheetSelectOpt>& l) {
        return arrayJson(l, [](const SheetSelectOpt& s) {
            Obj so;
            so.add(QStringLiteral("label"), stringJson(s.label));
            so.add(QStringLiteral("color"), stringJson(s.color));
            return so.finish();
        });
    });
    o.opt(QStringLiteral("condFmt"), c.condFmt, [](const QList<SheetCondRule>& l) { return arrayJson(l, condRuleJson); });
    o.opt(QStringLiteral("validType"), c.validType, enumJson<SheetValidType>);
    o.opt(QStringLiteral("validMode"), c.validMode, enumJson<SheetValidMode>);
    o.opt(QStringLiteral("validMin"), c.validMin, stringJson);
    o.opt(QStringLiteral("validMax"), c.validMax, stringJson);
    o.opt(QStringLiteral("validPattern"), c.validPattern, stringJson);
    o.opt(QStringLiteral("validList"), c.validList, [](const QStringList& l) { return arrayJson(l, stringJson); });
    o.opt(QStringLiteral("validMsg"), c.validMsg, stringJson);
    return o.finish();
}

// The column count and the widths are written unconditionally because readMeta refuses a tab
// without them.
QByteArray metaJson(const SheetMeta& m)
{
    Obj o;
    o.add(QStringLiteral("cols"), intJson(m.cols));
    o.add(QStringLiteral("colW"), arrayJson(m.colW, numberJson));
    // An empty settings map is written as an empty object, which keeps it distinct from no
    // settings at all.
    if (m.colCfg) {
        Obj cfg;
        for (auto it = m.colCfg->cbegin(); it != m.colCfg->cend(); ++it) cfg.add(it.key(), colCfgJson(it.value()));
        o.add(QStringLiteral("colCfg"), cfg.finish());
    }
    o.opt(QStringLiteral("frozenRows"), m.frozenRows, intJson);
    o.opt(QStringLiteral("frozenCols"), m.frozenCols, intJson);
    o.opt(QStringLiteral("rowHeight"), m.rowHeight, intJson);
    o.opt(QStringLiteral("fontSize"), m.fontSize, intJson);
    o.opt(QStringLiteral("autoDate"), m.autoDate, [](const SheetAutoDate& a) {
        Obj ao;
        ao.add(QStringLiteral("col"), intJson(a.col));
        ao.add(QStringLiteral("fillGaps"), boolJson(a.fillGaps));
        ao.add(QStringLiteral("startRow"), intJson(a.startRow));
        ao.opt(QStringLiteral("anchor"), a.anchor, stringJson);
        return ao.finish();
    });
    o.opt(QStringLiteral("autoArchive"), m.autoArchive, [](const SheetAutoArchive& a) {
        Obj ao;
        ao.add(QStringLiteral("col"), intJson(a.col));
        ao.add(QStringLiteral("condType"), enumJson(a.condType));
        ao.add(QStringLiteral("condVal"), stringJson(a.condVal));
        return ao.finish();
    });
    o.opt(QStringLiteral("defaultColCfg"), m.defaultColCfg, colCfgJson);
    return o.finish();
}

// The four keys added here are all required by readTab; only the archive may be missing.
QByteArray tabJson(const SheetTab& t)
{
    Obj o;
    o.add(QStringLiteral("id"), stringJson(t.id));
    o.add(QStringLiteral("name"), stringJson(t.name));
    o.add(QStringLiteral("meta"), metaJson(t.meta));
    o.add(QStringLiteral("data"), rowsJson(t.data));
    o.opt(QStringLiteral("archive"), t.archive, rowsJson);
    return o.finish();
}

// ---- Reading --------------------------------------------------------------------------------

// A decoding failure of the whole body. The texts name the broken rule for whoever debugs a
// body; they reach no user and no log.
struct DecodeFailure {
    QString description;
};

// Being marked as not returning lets callers use a value right after the check that guards it, as
// toEnum does.
[[noreturn]] void fail(const QString& why = QString())
{
    throw DecodeFailure{why};
}

// An explicit null counts the same as a missing key. A required field therefore fails on null, and
// an optional one is simply absent.
bool isAbsent(const QJsonObject& o, const QString& key)
{
    auto it = o.constFind(key);
    return it == o.constEnd() || it->isNull();
}

// Accepts any number without a fraction, so 3.0 reads as 3 while 3.5 and the string "3" fail. The
// clamp comes before the cast because casting an out-of-range double to int is undefined; 1e10
// becomes 2147483647.
int toInt(const QJsonValue& v)
{
    if (!v.isDouble()) fail();
    const double d = v.toDouble();
    if (!std::isfinite(d) || d != std::trunc(d)) fail();
    // Integers beyond the range of the fields are held at its ends; every such value is out of
    // every limit anyway, and readers clamp the rest on use.
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

double toDouble(const QJsonValue& v)
{
    if (!v.isDouble()) fail();
    const double d = v.toDouble();
    if (!std::isfinite(d)) fail();
    return d;
}

// The type is checked first because Qt's own conversion would quietly return an empty string for a
// number or an object. The readers below are strict for the same reason.
QString toStr(const QJsonValue& v)
{
    if (!v.isString()) fail();
    return v.toString();
}

bool toBool(const QJsonValue& v)
{
    if (!v.isBool()) fail();
    return v.toBool();
}

QJsonObject toObj(const QJsonValue& v)
{
    if (!v.isObject()) fail();
    return v.toObject();
}

QJsonArray toArr(const QJsonValue& v)
{
    if (!v.isArray()) fail();
    return v.toArray();
}

// An unknown name is a failure and not a default, even in an optional field.
template <typename E> E toEnum(const QJsonValue& v)
{
    auto e = caseFromName<E>(toStr(v));
    if (!e) fail();
    return *e;
}

// The reader passed in decides the type check; this adds only the rule that the key must be there.
template <typename T, typename F> T required(const QJsonObject& o, const QString& key, F&& read)
{
    if (isAbsent(o, key)) fail();
    return read(o.value(key));
}

// Only absence is forgiven. A key that is present with the wrong type still fails through read.
template <typename T, typename F> std::optional<T> optional(const QJsonObject& o, const QString& key, F&& read)
{
    if (isAbsent(o, key)) return std::nullopt;
    return read(o.value(key));
}

// Runs `read` and turns its failure into nothing: one "try" of the cell forms.
template <typename F> auto attempt(F&& read) -> std::optional<decltype(read())>
{
    // Catches decoding failures only. It belongs where another reading or a loss of settings is
    // acceptable; elsewhere a failure is meant to travel up to fromJSONBytes and refuse the body.
    try {
        return read();
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

// Yields a style with no fields set when no key is present, so callers have to ask hasAnyField.
SheetCellStyle readStyleKeys(const QJsonObject& o)
{
    SheetCellStyle st;
    st.align = optional<SheetCellAlign>(o, QStringLiteral("align"), toEnum<SheetCellAlign>);
    st.textColor = optional<QString>(o, QStringLiteral("textColor"), toStr);
    st.bgColor = optional<QString>(o, QStringLiteral("bgColor"), toStr);
    return st;
}

// Tries the object forms in a fixed order: merge, styled, formula, then empty. The order matters
// because a merge may carry style keys as well and would lose its spans if it were read as styled.
// For example, "v" with "cs" 2, "rs" 1 and "align" is a merge two columns wide that has an
// alignment.
SheetCellVal readCell(const QJsonValue& v)
{
    if (v.isNull()) return SheetCellVal::empty();
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        // A merge object: both span keys present as integers.
        auto spans = attempt([&] {
            return std::make_pair(optional<int>(o, QStringLiteral("cs"), toInt),
                                  optional<int>(o, QStringLiteral("rs"), toInt));
        });
        // If either span is missing, null or not an integer, the object is no merge and the later
        // forms get their turn.
        if (spans && spans->first && spans->second) {
            // Tests for the key itself, not with isAbsent, because a null "v" is valid and means
            // an empty inner cell.
            if (!o.contains(QStringLiteral("v"))) fail();
            const SheetCellVal inner = readCell(o.value(QStringLiteral("v")));
            // Not wrapped in attempt: once both spans are there, a style key of the wrong type
            // fails the body, whereas without the spans it only stops the object from counting as
            // styled.
            const SheetCellStyle st = readStyleKeys(o);
            const int cs = *spans->first;
            const int rs = *spans->second;
            // Spans start at 1 and cannot exceed the largest sheet. Whether they fit this
            // particular tab is decided later in isWithinLimits.
            if (cs < 1 || cs > SheetData::maxCols || rs < 1 || rs > SheetData::maxRows)
                fail(QStringLiteral("合併跨度超出表格範圍"));
            // A wrapper holds a plain value only. The rest of the code counts on that when it
            // takes the inner value in a single step.
            if (!inner.isPlain()) fail(QStringLiteral("合併格不得巢狀包裝"));
            // Without any style field the merge gets no style instead of an empty one, so saving
            // it again adds no keys.
            return SheetCellVal::merge(inner, cs, rs, st.hasAnyField() ? std::optional(st) : std::nullopt);
        }
        // A styled object: at least one style key, each of its own type.
        auto style = attempt([&] { return readStyleKeys(o); });
        if (style && style->hasAnyField()) {
            if (!o.contains(QStringLiteral("v"))) fail();
            const SheetCellVal inner = readCell(o.value(QStringLiteral("v")));
            if (!inner.isPlain()) fail(QStringLiteral("樣式格不得巢狀包裝"));
            return SheetCellVal::styled(inner, *style);
        }
        // A formula object: every member a string, one of them "f".
        bool allStrings = true;
        // One member that is not a string disqualifies the object: "f" beside a number reads as an
        // empty cell, while "f" beside another string is still a formula.
        for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
            if (!it->isString()) {
                allStrings = false;
                break;
            }
        }
        if (allStrings && o.contains(QStringLiteral("f"))) return SheetCellVal::formula(o.value(QStringLiteral("f")).toString());
        // An object of no known form costs only this cell and not the whole body. Booleans and
        // arrays end the same way below.
        return SheetCellVal::empty();
    }
    if (v.isDouble()) return SheetCellVal::number(toDouble(v));
    if (v.isString()) return SheetCellVal::text(v.toString());
    return SheetCellVal::empty();
}

// Each row and each cell keeps its position, including cells read as empty. restoreNegativeZeros
// depends on this to find the same cell in the marked body. One failing cell aborts the whole
// read.
QList<SheetRow> readRows(const QJsonValue& v)
{
    QList<SheetRow> rows;
    const QJsonArray arr = toArr(v);
    rows.reserve(arr.size());
    for (const QJsonValue& rv : arr) {
        const QJsonArray cells = toArr(rv);
        SheetRow row;
        row.reserve(cells.size());
        for (const QJsonValue& cv : cells) row.append(readCell(cv));
        rows.append(std::move(row));
    }
    return rows;
}

// A single entry that is not a string fails the list instead of being skipped.
QStringList readStringList(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& s : toArr(v)) out.append(toStr(s));
    return out;
}

// Only the operator is required. A rule with missing operands loads and is dealt with when it is
// matched.
SheetCondRule readCondRule(const QJsonValue& v)
{
    const QJsonObject o = toObj(v);
    SheetCondRule r;
    r.op = required<SheetCondOp>(o, QStringLiteral("operator"), toEnum<SheetCondOp>);
    r.v = optional<QString>(o, QStringLiteral("v"), toStr);
    r.v2 = optional<QString>(o, QStringLiteral("v2"), toStr);
    r.bgColor = optional<QString>(o, QStringLiteral("bgColor"), toStr);
    r.textColor = optional<QString>(o, QStringLiteral("textColor"), toStr);
    r.bold = optional<bool>(o, QStringLiteral("bold"), toBool);
    r.italic = optional<bool>(o, QStringLiteral("italic"), toBool);
    return r;
}

// What a failure here costs depends on the caller: under "colCfg" the tab loses its column
// settings, but under "defaultColCfg" the body is refused.
SheetColCfg readColCfg(const QJsonValue& v)
{
    const QJsonObject o = toObj(v);
    SheetColCfg c;
    c.type = optional<SheetColType>(o, QStringLiteral("type"), toEnum<SheetColType>).value_or(SheetColType::text);
    c.startRow = optional<int>(o, QStringLiteral("startRow"), toInt);
    c.align = optional<SheetCellAlign>(o, QStringLiteral("align"), toEnum<SheetCellAlign>);
    c.fmtCat = optional<SheetFmtCat>(o, QStringLiteral("fmtCat"), toEnum<SheetFmtCat>);
    c.decimals = optional<int>(o, QStringLiteral("decimals"), toInt);
    c.thousandSep = optional<bool>(o, QStringLiteral("thousandSep"), toBool);
    c.currCode = optional<QString>(o, QStringLiteral("currCode"), toStr);
    c.datePattern = optional<QString>(o, QStringLiteral("datePattern"), toStr);
    c.timePattern = optional<QString>(o, QStringLiteral("timePattern"), toStr);
    c.negStyle = optional<SheetNegStyle>(o, QStringLiteral("negStyle"), toEnum<SheetNegStyle>);
    c.durationFmt = optional<SheetDurationFmt>(o, QStringLiteral("durationFmt"), toEnum<SheetDurationFmt>);
    c.isLink = optional<bool>(o, QStringLiteral("isLink"), toBool);
    c.opts = optional<QList<SheetSelectOpt>>(o, QStringLiteral("opts"), [](const QJsonValue& a) {
        QList<SheetSelectOpt> out;
        // An option needs both its label and its colour, and one incomplete option fails the whole
        // list.
        for (const QJsonValue& e : toArr(a)) {
            const QJsonObject so = toObj(e);
            out.append({required<QString>(so, QStringLiteral("label"), toStr),
                        required<QString>(so, QStringLiteral("color"), toStr)});
        }
        return out;
    });
    c.condFmt = optional<QList<SheetCondRule>>(o, QStringLiteral("condFmt"), [](const QJsonValue& a) {
        QList<SheetCondRule> out;
        for (const QJsonValue& e : toArr(a)) out.append(readCondRule(e));
        return out;
    });
    c.validType = optional<SheetValidType>(o, QStringLiteral("validType"), toEnum<SheetValidType>);
    c.validMode = optional<SheetValidMode>(o, QStringLiteral("validMode"), toEnum<SheetValidMode>);
    c.validMin = optional<QString>(o, QStringLiteral("validMin"), toStr);
    c.validMax = optional<QString>(o, QStringLiteral("validMax"), toStr);
    c.validPattern = optional<QString>(o, QStringLiteral("validPattern"), toStr);
    c.validList = optional<QStringList>(o, QStringLiteral("validList"), readStringList);
    c.validMsg = optional<QString>(o, QStringLiteral("validMsg"), toStr);
    return c;
}

// The column count and the widths are required. The number of widths is not compared with the
// column count here.
SheetMeta readMeta(const QJsonValue& v)
{
    const QJsonObject o = toObj(v);
    SheetMeta m;
    m.cols = required<int>(o, QStringLiteral("cols"), toInt);
    for (const QJsonValue& w : required<QJsonArray>(o, QStringLiteral("colW"), toArr)) m.colW.append(toDouble(w));
    if (!isAbsent(o, QStringLiteral("colCfg"))) {
        // Broken column settings cost the tab its settings, not its cells.
        m.colCfg = attempt([&] {
            QMap<QString, SheetColCfg> map;
            const QJsonObject cfg = toObj(o.value(QStringLiteral("colCfg")));
            for (auto it = cfg.constBegin(); it != cfg.constEnd(); ++it) map.insert(it.key(), readColCfg(it.value()));
            return map;
        });
    }
    m.frozenRows = optional<int>(o, QStringLiteral("frozenRows"), toInt);
    m.frozenCols = optional<int>(o, QStringLiteral("frozenCols"), toInt);
    m.rowHeight = optional<int>(o, QStringLiteral("rowHeight"), toInt);
    m.fontSize = optional<int>(o, QStringLiteral("fontSize"), toInt);
    m.autoDate = optional<SheetAutoDate>(o, QStringLiteral("autoDate"), [](const QJsonValue& a) {
        const QJsonObject ao = toObj(a);
        SheetAutoDate d;
        // Missing members fall back to column 0, filled gaps and start row 1. A member of the
        // wrong type still fails the body.
        d.col = optional<int>(ao, QStringLiteral("col"), toInt).value_or(0);
        d.fillGaps = optional<bool>(ao, QStringLiteral("fillGaps"), toBool).value_or(true);
        d.startRow = optional<int>(ao, QStringLiteral("startRow"), toInt).value_or(1);
        d.anchor = optional<QString>(ao, QStringLiteral("anchor"), toStr);
        return d;
    });
    m.autoArchive = optional<SheetAutoArchive>(o, QStringLiteral("autoArchive"), [](const QJsonValue& a) {
        const QJsonObject ao = toObj(a);
        SheetAutoArchive r;
        // All three members are required here, unlike those of the automatic date, so an
        // incomplete archive rule fails the body instead of running with guessed values.
        r.col = required<int>(ao, QStringLiteral("col"), toInt);
        r.condType = required<SheetAutoArchiveCondType>(ao, QStringLiteral("condType"), toEnum<SheetAutoArchiveCondType>);
        r.condVal = required<QString>(ao, QStringLiteral("condVal"), toStr);
        return r;
    });
    m.defaultColCfg = optional<SheetColCfg>(o, QStringLiteral("defaultColCfg"), readColCfg);
    return m;
}

// Checks shapes and types only. Sizes and merges are tested afterwards, and ids that occur twice
// are settled in fromJSONBytes.
SheetTab readTab(const QJsonValue& v)
{
    const QJsonObject o = toObj(v);
    SheetTab t;
    t.id = required<QString>(o, QStringLiteral("id"), toStr);
    t.name = required<QString>(o, QStringLiteral("name"), toStr);
    t.meta = required<SheetMeta>(o, QStringLiteral("meta"), readMeta);
    t.data = required<QList<SheetRow>>(o, QStringLiteral("data"), readRows);
    t.archive = optional<QList<SheetRow>>(o, QStringLiteral("archive"), readRows);
    return t;
}

// ---- Negative zero ----------------------------------------------------------------------------

// The JSON reader keeps every integral number as an integer, so a negative zero ("-0.0" as the
// writer puts it, or "-0", "-0e0") reads as a plain 0 and a cell that showed "-0" would show
// "0" after reopening. Bodies rarely hold one: the raw bytes are searched for such literals, and
// only when there are some is the body read a second time with each of them turned into -1,
// which marks where they were.

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// What may stand right before a value: an array or a member opens, or white space.
bool canPrecedeValue(char c)
{
    switch (c) {
    case '[':
    case ',':
    case ':':
    case ' ':
    case '\t':
    case '\n':
    case '\r': return true;
    default: return false;
    }
}

// The end of a literal at `at` that reads as a negative zero ("-0", then a fraction of zeros
// only, then any exponent), or nothing. The literal must stand where a value can start: the
// same bytes inside a string are also taken, which only changes that string in the marked copy.
std::optional<qsizetype> negativeZeroEnd(QByteArrayView json, qsizetype at)
{
    // This turns away the minus of an exponent: in 1e-05 the character before it is an "e".
    if (at > 0 && !canPrecedeValue(json[at - 1])) return std::nullopt;
    // Relies on the caller having seen the minus and the zero at this place.
    qsizetype i = at + 2;  // past "-0"
    const qsizetype n = json.size();
    if (i < n && json[i] == '.') {
        ++i;
        const qsizetype digits = i;
        while (i < n && json[i] == '0') ++i;
        // A point with no zero after it is not taken. That covers both "-0." and "-0.5", which is
        // a real value.
        if (i == digits) return std::nullopt;
    }
    if (i < n && (json[i] == 'e' || json[i] == 'E')) {
        ++i;
        if (i < n && (json[i] == '+' || json[i] == '-')) ++i;
        const qsizetype digits = i;
        while (i < n && json[i] >= '0' && json[i] <= '9') ++i;
        // An exponent needs at least one digit, but its size is irrelevant because zero times any
        // power of ten is still zero.
        if (i == digits) return std::nullopt;
    }
    // A number that goes on is not zero: in "-0.05" the scan stops at the 5.
    if (i < n && isNumberChar(json[i])) return std::nullopt;
    return i;
}

// The body with every negative-zero literal replaced by -1; nothing when it holds none.
std::optional<QByteArray> negativeZerosMarked(const QByteArray& json)
{
    std::optional<QByteArray> marked;
    // Index of the first byte not yet carried over to the marked copy.
    qsizetype copied = 0;
    // A search for the minus sign alone runs at the speed of memchr; few bodies hold many.
    for (qsizetype at = json.indexOf('-'); at >= 0; at = json.indexOf('-', at + 1)) {
        if (at + 1 >= json.size() || json[at + 1] != '0') continue;
        const auto end = negativeZeroEnd(json, at);
        if (!end) continue;
        if (!marked) marked.emplace().reserve(json.size());
        marked->append(json.constData() + copied, at - copied).append("-1");
        copied = *end;
        // The loop goes on searching from at + 1, which is then the first byte after the literal.
        at = *end - 1;
    }
    // Adds what follows the last literal; without it the marked body would be cut short and would
    // not parse.
    if (marked) marked->append(json.constData() + copied, json.size() - copied);
    return marked;
}

// A zero read from `read` whose place in the marked body holds no zero was a negative zero.
bool wasNegativeZero(double read, const QJsonValue& marked)
{
    // Both conditions are needed: an ordinary 0 is still 0 in the marked body, and an ordinary -1
    // was not read as 0. The type test keeps a place of another shape from counting.
    return read == 0 && marked.isDouble() && marked.toDouble() != 0;
}

// Walks both versions by position. The extra bounds guard against a marked body that did not
// parse, which yields empty arrays and so changes nothing.
void restoreNegativeZeros(QList<SheetRow>& rows, const QJsonValue& marked)
{
    const QJsonArray markedRows = marked.toArray();
    for (qsizetype r = 0; r < rows.size() && r < markedRows.size(); ++r) {
        const QJsonArray markedCells = markedRows[r].toArray();
        SheetRow& row = rows[r];
        for (qsizetype c = 0; c < row.size() && c < markedCells.size(); ++c) {
            const SheetCellVal inner = row[c].inner();
            // Only numbers can have lost a sign; a text such as "-0" is kept as it is.
            if (inner.kind() != SheetCellVal::Kind::number) continue;
            // A wrapped number stands under the wrapper's "v".
            const QJsonValue at = row[c].isPlain() ? markedCells[c] : markedCells[c].toObject().value(QStringLiteral("v"));
            if (wasNegativeZero(inner.num(), at)) row[c] = row[c].withValue(SheetCellVal::number(-0.0));
        }
    }
}

// Covers the places that hold doubles: the cells of data and archive, and the column widths. The
// other numbers are read as int, which has no negative zero. Tabs are matched by position, so it
// must run while they still have the order of the body.
void restoreNegativeZeros(SheetData& sheet, const QByteArray& marked)
{
    const QJsonArray tabs = QJsonDocument::fromJson(marked).object().value(QStringLiteral("tabs")).toArray();
    for (qsizetype i = 0; i < sheet.tabs.size() && i < tabs.size(); ++i) {
        SheetTab& tab = sheet.tabs[i];
        const QJsonObject markedTab = tabs[i].toObject();
        restoreNegativeZeros(tab.data, markedTab.value(QStringLiteral("data")));
        if (tab.archive) restoreNegativeZeros(*tab.archive, markedTab.value(QStringLiteral("archive")));
        const QJsonArray widths = markedTab.value(QStringLiteral("meta")).toObject().value(QStringLiteral("colW")).toArray();
        for (qsizetype k = 0; k < tab.meta.colW.size() && k < widths.size(); ++k) {
            if (wasNegativeZero(tab.meta.colW[k], widths[k])) tab.meta.colW[k] = -0.0;
        }
    }
}

}  // namespace

// Gives nothing when a cell or a column width is not finite; no partial body leaves this function.
std::optional<QByteArray> SheetData::toJSONBytes(const SheetData& sheet)
{
    try {
        Obj o;
        o.add(QStringLiteral("activeTabIdx"), intJson(sheet.activeTabIdx));
        o.add(QStringLiteral("tabs"), arrayJson(sheet.tabs, tabJson));
        return o.finish();
    } catch (const EncodeFailure&) {
        return std::nullopt;
    }
}

std::optional<QString> SheetData::toJSON(const SheetData& sheet)
{
    auto bytes = toJSONBytes(sheet);
    if (!bytes) return std::nullopt;
    // Loses nothing, because appendString has already turned lone surrogates into escapes and the
    // bytes are valid UTF-8.
    return QString::fromUtf8(*bytes);
}

// Parses, decodes, checks the limits, and only then repairs: signs of zero, tab ids and stored
// sizes. Any failure in the first three steps gives nothing, so a caller gets either a complete
// sheet or none.
std::optional<SheetData> SheetData::fromJSONBytes(const QByteArray& utf8)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    SheetData sheet;
    try {
        const QJsonObject o = doc.object();
        sheet.activeTabIdx = required<int>(o, QStringLiteral("activeTabIdx"), toInt);
        for (const QJsonValue& t : required<QJsonArray>(o, QStringLiteral("tabs"), toArr)) sheet.tabs.append(readTab(t));
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
    // A sheet needs at least one tab, since an active tab must exist.
    if (sheet.tabs.isEmpty()) return std::nullopt;
    // One tab beyond the limits refuses the whole body, as dropping it alone would lose data at
    // the next save.
    for (const SheetTab& t : sheet.tabs) {
        if (!SheetTab::isWithinLimits(t)) return std::nullopt;
    }
    // Comes after the limit check, so a body about to be refused is not parsed a second time.
    if (const auto marked = negativeZerosMarked(utf8)) restoreNegativeZeros(sheet, *marked);
    sheet.makeTabIdsUnique();
    // Row height and font size come from other devices: every reader gets them in range.
    sheet.holdStoredSizes();
    return sheet;
}

std::optional<SheetData> SheetData::fromJSON(const QString& body)
{
    return fromJSONBytes(body.toUtf8());
}

// Checks the grid size first and then the merges. Rows may be shorter than the column count but
// not longer. Each merge must lie fully inside the grid, overlap no other merge and hide no
// content.
bool SheetTab::isWithinLimits(const SheetTab& tab)
{
    const int cols = tab.meta.cols;
    const qsizetype rows = tab.data.size();
    if (cols < 1 || cols > SheetData::maxCols || rows > SheetData::maxRows) return false;
    for (const SheetRow& r : tab.data) {
        if (r.size() > cols) return false;
    }
    // Holds every position that belongs to some merge, its top left cell included, so that two
    // merges cannot claim the same cell.
    QSet<CellRef> covered;
    for (int j = 0; j < rows; ++j) {
        const SheetRow& row = tab.data[j];
        for (int k = 0; k < row.size(); ++k) {
            const SheetCellVal& c = row[k];
            if (c.kind() != SheetCellVal::Kind::merge) continue;
            const int cs = c.cs();
            const int rs = c.rs();
            // Sums in 64 bits because a span near the int limit would overflow. A merge at column
            // 3 with span 2 in a tab of 4 columns gives 5 > 4 and is refused. It must precede the
            // loops, which index the rows without a further check.
            if (cs < 1 || rs < 1 || qint64(k) + cs > cols || qint64(j) + rs > rows) return false;
            for (int a = 0; a < rs; ++a) {
                for (int b = 0; b < cs; ++b) {
                    const CellRef pos{j + a, k + b};
                    // Stopping at the first overlap also bounds the work: no position is entered
                    // twice, so all merges together cost at most one visit per grid cell.
                    if (covered.contains(pos)) return false;
                    covered.insert(pos);
                    // The top left cell holds the merge itself, so the test for emptiness does not
                    // apply to it.
                    if (a == 0 && b == 0) continue;
                    const SheetRow& target = tab.data[j + a];
                    // A position past the end of a short row counts as empty. A styled cell is
                    // refused here even if its inner value is empty, because its kind is styled.
                    if (k + b < target.size() && target[k + b].kind() != SheetCellVal::Kind::empty) return false;
                }
            }
        }
    }
    return true;
}
