#pragma once

// What both settings panels share: the fixed choices they offer, the names they show, and the
// edits of a column's type, format, select options and format start row. The edits work on
// values the panel owns (the column panel's copies, the tab panel's new-column default).

#include "Sheets/SheetModel.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace SheetCfgEdit {

// ---- Fixed choices --------------------------------------------------------------------------
const QStringList& datePatterns();     // fourteen, in offering order
const QStringList& timePatterns();
const QStringList& currencyCodes();
const QStringList& optionPalette();    // the eight colours of select options
const QStringList& rulePalette();      // the eight swatches of the rule editor
QList<SheetCondOp> opsFor(SheetColType type);

// ---- Names ----------------------------------------------------------------------------------
QString typeLabel(SheetColType type);
QString label(SheetFmtCat cat);
QString label(SheetNegStyle style);
QString label(SheetValidType type);
QString durationSample(SheetDurationFmt f);
// The number categories offered to number columns, with their button texts.
QList<SheetFmtCat> numberCategories();
QString categoryButtonLabel(SheetFmtCat cat);
QList<SheetFmtCat> dateCategories();

// "C", "A–C", "A, C", or empty for no columns.
QString colLabel(const QSet<int>& cols);
// The rule list's text of a rule: the short operator label, then " v", then " ~ v2".
QString ruleSummary(const SheetCondRule& rule);

// ---- Type and format ------------------------------------------------------------------------
struct TypeFmtRefs {
    SheetColType* type = nullptr;
    SheetFmt* fmt = nullptr;
    QList<SheetSelectOpt>* opts = nullptr;
};

// The type buttons: a new type drops every format field and resets the options as the type needs.
void selectType(const TypeFmtRefs& refs, SheetColType type);
// The category buttons: only the category changes, and money categories get a currency code.
void selectCategory(SheetFmt& fmt, SheetFmtCat cat);
bool showsThousandSep(const SheetFmt& fmt);
bool showsCurrency(const SheetFmt& fmt);
bool showsNumberOptions(const SheetFmt& fmt);
bool showsDatePattern(const SheetFmt& fmt);
bool showsTimePattern(const SheetFmt& fmt);
constexpr int minDecimals = 0;
constexpr int maxDecimals = 10;
int shownDecimals(const SheetFmt& fmt);
void stepDecimals(SheetFmt& fmt, int delta);
void setLink(SheetFmt& fmt, bool on);

// ---- Select options -------------------------------------------------------------------------
void addOption(QList<SheetSelectOpt>& opts);
// Each edit of one row ignores a row that no longer names an option, so a row whose option was
// just deleted never reads or writes past the list.
void removeOption(QList<SheetSelectOpt>& opts, int row);
void renameOption(QList<SheetSelectOpt>& opts, int row, const QString& label);
void recolorOption(QList<SheetSelectOpt>& opts, int row, const QString& color, std::optional<int>& popIdx);
void toggleColorPop(std::optional<int>& popIdx, int row);
// The pop-over index when it names a row that still exists, else nothing.
std::optional<int> openColorPop(const QList<SheetSelectOpt>& opts, const std::optional<int>& popIdx);

// ---- Format start row -----------------------------------------------------------------------
constexpr int maxStartRow = 500;
bool canStepStartRowDown(const std::optional<int>& row);
bool canStepStartRowUp(const std::optional<int>& row);
void stepStartRowDown(std::optional<int>& row);
void stepStartRowUp(std::optional<int>& row);
bool startRowCoversAll(const std::optional<int>& row);
QString startRowLabel(const std::optional<int>& row);

// ---- Rule editing ---------------------------------------------------------------------------
SheetCondRule newRule(SheetColType type);
bool ruleTakesValue(SheetCondOp op);
bool ruleTakesSecondValue(SheetCondOp op);
// Empty text stores nothing; anything else is stored as typed.
void setRuleText(std::optional<QString>& field, const QString& text);
// On stores true; off stores nothing (never false).
void setRuleFlag(std::optional<bool>& field, bool on);

// ---- Validation -----------------------------------------------------------------------------
SheetValidation newValidation();
// The allowed-values text split at commas: empty pieces dropped, each piece trimmed of blanks.
std::optional<QStringList> parseAllowedList(const QString& text);
QString allowedListText(const std::optional<QStringList>& list);

}  // namespace SheetCfgEdit
