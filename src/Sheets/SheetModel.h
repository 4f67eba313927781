#pragma once

// The content of a spreadsheet note: tabs of typed cells with their column settings, frozen
// panes, sizes and automation rules. Every type here is a plain value; the operations on the
// active tab clamp `activeTabIdx` on use and silently do nothing when a guard fails.

#include "Sheets/CellRef.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <optional>

// ---- Enumerations ---------------------------------------------------------------------------
// Stored as their case names. `auto` is a C++ keyword, so that one case is spelled `auto_` in
// code; its stored name is still "auto".

enum class SheetColType { text, number, checkbox, date, select, timer };
enum class SheetFmtCat { auto_, number, currency, percent, scientific, accounting, date, time, dateTime, duration };
enum class SheetDurationFmt { hms, hm, readable };
enum class SheetNegStyle { minus, parens, redMinus, redParens };
enum class SheetCellAlign { left, center, right };
enum class SheetCondOp {
    gt, gte, lt, lte, eq, neq, between, notBetween,
    contains, notContains, startsWith, endsWith, isEmpty, notEmpty, isChecked, notChecked
};
enum class SheetValidType { numRange, wholeNum, textLen, textRegex, dateRange, oneOf };
enum class SheetValidMode { strict, warning };
enum class SheetAutoArchiveCondType { olderThanDays, olderThanMonths, valueEquals };

// Case names and all cases, in declaration order, for every enumeration above.
template <typename E> struct SheetEnumInfo;
#define MV_SHEET_ENUM_INFO(E, N)                                                                   \
    template <> struct SheetEnumInfo<E> {                                                          \
        static const std::array<const char*, N>& names();                                          \
        static constexpr int count = N;                                                            \
    };
MV_SHEET_ENUM_INFO(SheetColType, 6)
MV_SHEET_ENUM_INFO(SheetFmtCat, 10)
MV_SHEET_ENUM_INFO(SheetDurationFmt, 3)
MV_SHEET_ENUM_INFO(SheetNegStyle, 4)
MV_SHEET_ENUM_INFO(SheetCellAlign, 3)
MV_SHEET_ENUM_INFO(SheetCondOp, 16)
MV_SHEET_ENUM_INFO(SheetValidType, 6)
MV_SHEET_ENUM_INFO(SheetValidMode, 2)
MV_SHEET_ENUM_INFO(SheetAutoArchiveCondType, 3)
#undef MV_SHEET_ENUM_INFO

template <typename E> QString caseName(E e)
{
    return QString::fromLatin1(SheetEnumInfo<E>::names()[size_t(e)]);
}
// The case whose name equals the text exactly (case-sensitive), or nothing.
template <typename E> std::optional<E> caseFromName(const QString& name)
{
    const auto& names = SheetEnumInfo<E>::names();
    for (size_t i = 0; i < names.size(); ++i) {
        if (name == QLatin1String(names[i])) return E(i);
    }
    return std::nullopt;
}
template <typename E> QList<E> allCases()
{
    QList<E> out;
    for (int i = 0; i < SheetEnumInfo<E>::count; ++i) out.append(E(i));
    return out;
}

// A user-facing English text in the current language (the English text is its own key).
QString sheetLocalized(const char* english);

// Localised labels shown by the rule editor, the rule list and the tab settings.
QString label(SheetCondOp op);
QString shortLabel(SheetCondOp op);
QString label(SheetAutoArchiveCondType type);

// ---- Cell values ----------------------------------------------------------------------------

struct SheetCellStyle {
    std::optional<SheetCellAlign> align;
    std::optional<QString> textColor;
    std::optional<QString> bgColor;
    bool hasAnyField() const { return align || textColor || bgColor; }
    bool operator==(const SheetCellStyle&) const = default;
};

class SheetCellVal {
public:
    enum class Kind : quint8 { text, number, formula, styled, merge, empty };

    SheetCellVal() = default;  // empty
    static SheetCellVal text(const QString& s);
    static SheetCellVal number(double d);
    static SheetCellVal formula(const QString& f);
    // `inner` must be a plain value (text, number, formula or empty).
    static SheetCellVal styled(const SheetCellVal& inner, const SheetCellStyle& style);
    static SheetCellVal merge(const SheetCellVal& inner, int cs, int rs, std::optional<SheetCellStyle> style = {});
    static SheetCellVal empty() { return {}; }

    Kind kind() const { return m_kind; }
    bool isPlain() const { return m_kind != Kind::styled && m_kind != Kind::merge; }
    // Payloads; each is meaningful only for its own case.
    const QString& str() const { return m_str; }  // text and formula
    double num() const { return m_num; }          // number
    const SheetCellVal& inner() const;            // styled and merge; the cell itself otherwise
    const std::optional<SheetCellStyle>& style() const;  // styled (always set) and merge
    int cs() const;                               // merge (1 otherwise)
    int rs() const;                               // merge (1 otherwise)

    QString rawText() const;
    bool isEmpty() const { return inner().m_kind == Kind::empty; }
    bool isFormula() const { return inner().m_kind == Kind::formula; }
    // The plain value `v` in this cell's wrapper.
    SheetCellVal withValue(const SheetCellVal& v) const;
    SheetCellVal withStyle(const std::optional<SheetCellStyle>& style) const;

    static QString numberText(double d);
    // Reads typed text; never fails.
    static SheetCellVal parse(const QString& typed);

    bool operator==(const SheetCellVal& o) const;

private:
    struct Box;
    Kind m_kind = Kind::empty;
    double m_num = 0;
    QString m_str;
    std::shared_ptr<const Box> m_box;  // immutable, so sharing keeps value semantics
};

using SheetRow = QList<SheetCellVal>;

// ---- Column and tab settings ----------------------------------------------------------------

struct SheetSelectOpt {
    QString label;
    QString color;
    bool operator==(const SheetSelectOpt&) const = default;

    // The options a column gets when it first becomes a select column.
    static QList<SheetSelectOpt> defaultOpts();
};

struct SheetCondStyle {
    std::optional<QString> bgColor;
    std::optional<QString> textColor;
    std::optional<bool> bold;
    std::optional<bool> italic;
    bool operator==(const SheetCondStyle&) const = default;
};

namespace SheetDisplayHelper {
// What a grid cell shows: the text and an optional text colour ("#RRGGBB") that overrides the
// cell's own.
struct DisplayVal {
    QString text;
    std::optional<QString> textColor;
    bool operator==(const DisplayVal&) const = default;
};
}  // namespace SheetDisplayHelper

// A column's display format as one value.
struct SheetFmt {
    SheetFmtCat cat = SheetFmtCat::auto_;
    std::optional<int> decimals;
    std::optional<bool> thousandSep;
    std::optional<QString> currCode;
    std::optional<QString> datePattern;
    std::optional<QString> timePattern;
    std::optional<SheetNegStyle> negStyle;
    std::optional<SheetDurationFmt> durationFmt;
    std::optional<bool> isLink;
    bool operator==(const SheetFmt&) const = default;

    // Display text of a plain value (text, number, formula or empty) under a format; never fails.
    static SheetDisplayHelper::DisplayVal format(const SheetCellVal& plain, const SheetFmt& fmt);
    static QString currencySymbol(const QString& code);
    // Reads "yyyy-MM-dd", an internet date-time, "yyyy-MM-dd HH:mm" or "yyyy-MM-dd HH:mm:ss"
    // (local time), the first that reads the whole text.
    static std::optional<QDateTime> parseDate(const QString& text);
};

struct SheetCondRule {
    SheetCondOp op = SheetCondOp::gt;
    std::optional<QString> v;
    std::optional<QString> v2;
    std::optional<QString> bgColor;
    std::optional<QString> textColor;
    std::optional<bool> bold;
    std::optional<bool> italic;
    bool operator==(const SheetCondRule&) const = default;

    // As on a number column: the comparison operators compare numbers only.
    bool matches(const SheetCellVal& plain) const;
    // As on a column of the type: on date columns the comparisons read both sides as dates
    // (whole days when either side is a day), and off number and timer columns "=" and "≠"
    // compare the exact texts when either side is no number (select options are texts).
    bool matches(const SheetCellVal& plain, SheetColType colType) const;
    // The style of the first rule, in list order, that matches the plain value.
    static std::optional<SheetCondStyle> firstMatch(const SheetCellVal& plain, const QList<SheetCondRule>& rules);
    static std::optional<SheetCondStyle> firstMatch(const SheetCellVal& plain, const QList<SheetCondRule>& rules,
                                                    SheetColType colType);
};

struct SheetValidation {
    SheetValidType type = SheetValidType::numRange;
    SheetValidMode mode = SheetValidMode::strict;
    std::optional<QString> min;
    std::optional<QString> max;
    std::optional<QString> pattern;
    std::optional<QStringList> list;
    std::optional<QString> msg;
    bool operator==(const SheetValidation&) const = default;

    // Patterns come with the sheet, and shared sheets come from other people: a pattern longer
    // than this does not count as a pattern, and one match may take at most this many steps of
    // the regular-expression engine; a match that runs out of steps counts as no match.
    static constexpr int maxPatternLength = 1000;
    static constexpr int patternMatchLimit = 100'000;

    struct Outcome {
        bool passed = true;
        std::optional<QString> msg;  // the rule's message when broken
    };
    // Judges typed text against the rule; the caller acts on the mode.
    static Outcome check(const QString& typed, const SheetValidation& rule);
};

struct SheetColCfg {
    SheetColType type = SheetColType::text;
    std::optional<int> startRow;
    std::optional<SheetCellAlign> align;
    std::optional<SheetFmtCat> fmtCat;
    std::optional<int> decimals;
    std::optional<bool> thousandSep;
    std::optional<QString> currCode;
    std::optional<QString> datePattern;
    std::optional<QString> timePattern;
    std::optional<SheetNegStyle> negStyle;
    std::optional<SheetDurationFmt> durationFmt;
    std::optional<bool> isLink;
    std::optional<QList<SheetSelectOpt>> opts;
    std::optional<QList<SheetCondRule>> condFmt;
    std::optional<SheetValidType> validType;
    std::optional<SheetValidMode> validMode;
    std::optional<QString> validMin;
    std::optional<QString> validMax;
    std::optional<QString> validPattern;
    std::optional<QStringList> validList;
    std::optional<QString> validMsg;
    bool operator==(const SheetColCfg&) const = default;

    bool isDefault() const;
};

struct SheetAutoDate {
    int col = 0;
    bool fillGaps = true;
    int startRow = 1;
    std::optional<QString> anchor;
    bool operator==(const SheetAutoDate&) const = default;
};

struct SheetAutoArchive {
    int col = 0;
    SheetAutoArchiveCondType condType = SheetAutoArchiveCondType::valueEquals;
    QString condVal;
    bool operator==(const SheetAutoArchive&) const = default;
};

struct SheetMeta {
    static constexpr int defaultRowHeight = 36;
    static constexpr int defaultFontSize = 13;
    // Row heights and font sizes read from a stored tab are held to these ranges: a tab written
    // elsewhere must not be able to make every row a pixel high or a glyph fill the window.
    static constexpr int minRowHeight = 12;
    static constexpr int maxRowHeight = 400;
    static constexpr int minFontSize = 6;
    static constexpr int maxFontSize = 96;

    int cols = 0;
    QList<double> colW;
    std::optional<QMap<QString, SheetColCfg>> colCfg;
    std::optional<int> frozenRows;
    std::optional<int> frozenCols;
    std::optional<int> rowHeight;
    std::optional<int> fontSize;
    std::optional<SheetAutoDate> autoDate;
    std::optional<SheetAutoArchive> autoArchive;
    std::optional<SheetColCfg> defaultColCfg;
    bool operator==(const SheetMeta&) const = default;

    // Per-column lookups by the column's letters.
    const SheetColCfg* colEntry(int col) const;
    SheetColType colType(int col) const;
    QList<SheetSelectOpt> selectOpts(int col) const;
    QList<SheetCondRule> condRules(int col) const;
    std::optional<SheetCellAlign> align(int col) const;
    SheetFmt fmt(int col) const;
    std::optional<SheetValidation> validation(int col) const;
    bool isBeforeStartRow(int row, int col) const;

    // Holds a stored row height and font size to their ranges (absent stays absent).
    void holdStoredSizes();

    static SheetMeta makeDefault(int cols);
};

struct SheetTab {
    QString id;
    QString name;
    SheetMeta meta;
    QList<SheetRow> data;
    std::optional<QList<SheetRow>> archive;
    bool operator==(const SheetTab&) const = default;

    // Every structural limit a stored tab must keep (column and row counts, merges).
    static bool isWithinLimits(const SheetTab& tab);
};

// ---- The sheet ------------------------------------------------------------------------------

struct SheetData {
    static constexpr int maxRows = 500;
    static constexpr int maxCols = 50;

    QList<SheetTab> tabs;
    int activeTabIdx = 0;
    bool operator==(const SheetData&) const = default;

    // Note body (JSON with sorted keys). toJSON gives nothing for a non-finite number;
    // fromJSON gives nothing for an unreadable body or a tab that breaks a limit.
    static std::optional<QString> toJSON(const SheetData& sheet);
    static std::optional<QByteArray> toJSONBytes(const SheetData& sheet);
    static std::optional<SheetData> fromJSON(const QString& body);
    static std::optional<SheetData> fromJSONBytes(const QByteArray& utf8);

    static SheetData makeDefault(int rows, int cols);
    // A new tab id: an upper-case UUID text.
    static QString newTabId();
    // Every tab's stored sizes held to their ranges (see SheetMeta::holdStoredSizes).
    void holdStoredSizes();
    // Gives each tab whose id an earlier tab already has an id of its own: the id with "-2",
    // "-3"... after it, the first that no tab has. The same stored tabs get the same ids on every
    // device and every reading, so a tab is one tab to the merge, the editor and the stored body.
    // Returns whether any id changed.
    bool makeTabIdsUnique();

    // Active tab (index clamped).
    int activeIdx() const;
    // The index of the first tab with the id, or -1.
    int tabIndexOf(const QString& id) const;
    // Makes the tab that `shown` has active the active one here too (found by its id), when this
    // sheet has it: another version of the sheet shown in its place keeps the user on that tab.
    void showTabOf(const SheetData& shown);
    // A sheet always has a tab; a value built without one reads as an empty tab and ignores
    // every change.
    const SheetTab& activeTab() const;
    SheetTab& activeTab() { return tabs[activeIdx()]; }

    int activeRowCount() const;
    int activeColCount() const;
    int frozenRowCount() const;
    int frozenColCount() const;
    SheetColType colTypeAt(int row, int col) const;
    SheetCellVal cell(int row, int col) const;
    void setCell(int row, int col, const SheetCellVal& value);
    SheetMeta activeMeta() const;

    // Structural operations on the active tab.
    void insertRow(int pos);
    void deleteRow(int row);
    void insertCol(int pos);
    void deleteCol(int col);
    void insertRowAdjustingMerges(int pos);
    void deleteRowAdjustingMerges(int row);
    void insertColAdjustingMerges(int pos);
    void deleteColAdjustingMerges(int col);
    void archiveRow(int row);
    void deleteTab(int index);

    // Automation rules of the active tab; `now` is injected so that the rules can be tested.
    void applyAutoArchive(const QDateTime& now);
    void applyAutoArchive();
    void appendAutoDateRows(const QDateTime& now);
    void appendAutoDateRows();
    void fillAutoDates(int col, const QDate& anchor, int startRow);
    int lastUsedRow() const;

    // The shared "yyyy-MM-dd" day form (fixed pattern, never the user's locale).
    static QString dayText(const QDate& day);
    static std::optional<QDate> parseDay(const QString& text);

private:
    void shiftMergesForRowInsert(int pos);
    void shiftMergesForRowDelete(int row);
    void shiftMergesForColInsert(int pos);
    void shiftMergesForColDelete(int col);
};
