// Cell commits and typed input, cell timers, and the shared date formatters and duration
// reading of the editing session.

#include "Sheets/SheetEditVM.h"

#include "Sheets/SheetFmt.h"
#include "Sheets/SheetText.h"

#include "Core/AppServices.h"
#include "Platform/Clock.h"
#include "Platform/PrivateText.h"

#include <QRegularExpression>

#include <cmath>

// ---- Shared formatters ----------------------------------------------------------------------

const SheetDateFormatter& SheetEditVM::dayFormatter()
{
    // Built on the first call and shared from then on, like the other formatters below.
    static const SheetDateFormatter f(SheetDateFmt::dayPattern);
    return f;
}

const SheetDateFormatter& SheetEditVM::timeFormatter()
{
    static const SheetDateFormatter f(SheetDateFmt::timePattern);
    return f;
}

const SheetDateFormatter& SheetEditVM::dateTimeFormatter()
{
    static const SheetDateFormatter f(SheetDateFmt::dateTimePattern);
    return f;
}

// The order decides how an ambiguous date is read, since parseDateInput takes the first pattern
// that fits: 3/4/2024 is tried as March 4 before April 3.
const QList<SheetDateFormatter>& SheetEditVM::inputDateFormatters()
{
    static const QList<SheetDateFormatter> list{
        SheetDateFormatter(QStringLiteral("yyyy-MM-dd")), SheetDateFormatter(QStringLiteral("yyyy/MM/dd")),
        SheetDateFormatter(QStringLiteral("yyyy.MM.dd")), SheetDateFormatter(QStringLiteral("M/d/yyyy")),
        SheetDateFormatter(QStringLiteral("d/M/yyyy")),   SheetDateFormatter(QStringLiteral("yyyyMMdd")),
        SheetDateFormatter(QStringLiteral("yyyy-M-d")),   SheetDateFormatter(QStringLiteral("M-d-yyyy"))};
    return list;
}

// Reads a duration in seconds from one of three forms: a plain number, whole amounts with units in
// the order h, m, s, or two or three parts split by colons. So 90, 1m30s and 1:30 all give 90, and
// 1:02:03 gives 3723. Other text gives nothing.
std::optional<double> SheetEditVM::parseDurationText(const QString& input)
{
    const QString text = SheetText::trimBlanks(input).toLower();
    // A stored duration must be finite: "inf" or "1e400" is no duration.
    auto raised = [](double v) -> std::optional<double> {
        // Negative and not-a-number durations become 0 instead of being refused.
        if (std::isnan(v) || v < 0) return 0.0;
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    };
    if (auto v = SheetText::cNumber(text)) return raised(*v);

    static const QRegularExpression units(QStringLiteral("^([0-9]+h)?([0-9]+m)?([0-9]+s)?$"));
    const auto match = units.match(text);
    // Every part of the pattern is optional, so it matches empty text too, which must not pass as
    // a duration of 0.
    if (match.hasMatch() && !text.isEmpty()) {
        double total = 0;
        const double weight[] = {3600, 60, 1};
        for (int g = 1; g <= 3; ++g) {
            const QString part = match.captured(g);
            if (part.isEmpty()) continue;
            // The captured part still ends in its unit letter, which is cut off before the
            // conversion.
            total += part.chopped(1).toDouble() * weight[g - 1];
        }
        // A run of digits too long for a double converts to infinity.
        if (!std::isfinite(total)) return std::nullopt;
        return total;
    }

    // Empty parts are dropped, so a leading colon is ignored. Parts are not held below 60: 1:90
    // gives 150.
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    QList<double> vals;
    for (const QString& p : pieces) {
        auto v = SheetText::cNumber(p);
        if (!v) return std::nullopt;
        vals.append(*v);
    }
    const double total = pieces.size() == 2 ? vals[0] * 60 + vals[1] : vals[0] * 3600 + vals[1] * 60 + vals[2];
    return raised(total);
}

// ---- Cell commits ---------------------------------------------------------------------------

void SheetEditVM::writeCommitValue(const SheetCellVal& value, int row, int col, bool withHistory, bool withRecompute,
                                   bool withExpand, bool stopsTimerOnCell, const std::function<void()>& beforeChange)
{
    // Runs before the sheet is touched, because applyBatchEdits records the undo step of its batch
    // in here.
    if (beforeChange) beforeChange();
    if (withHistory) {
        // Typing a duration over a running timer's own cell replaces what the timer would write.
        if (stopsTimerOnCell && m_runningTimer && m_runningTimer->tabIdx == m_sheet.activeTabIdx
            && m_runningTimer->cellRef == CellRef{row, col})
            setRunningTimer(std::nullopt);
        recordHistory();
    }
    // Growth comes after the history step, so that undo takes back the added rows and columns
    // along with the value.
    ensureCellExists(row, col);
    mutateSheet([&](SheetData& s) { s.setCell(row, col, s.cell(row, col).withValue(value)); });
    if (withExpand) autoExpand(row, col);
    if (withRecompute) recomputeFormulas();
}

// Checks typed text against the column's type and writes it if it fits. The returned text is what
// the cell should show afterwards: the old text after a refusal, otherwise the accepted form,
// which can differ from what was typed.
QString SheetEditVM::commitCell(const QString& text, int row, int col, bool withHistory, bool withRecompute,
                                bool withExpand, const std::function<void()>& beforeChange)
{
    const SheetColType kind = m_sheet.colTypeAt(row, col);
    const QString trimmed = SheetText::trimBlanks(text);
    const QString oldText = m_sheet.cell(row, col).rawText();
    if (!editable()) return oldText;

    // Blanks at the ends count as a change only in text columns. Unchanged text returns before the
    // write and so takes no history step.
    const QString compared = kind == SheetColType::text ? text : trimmed;
    if (compared == oldText) return compared;

    auto write = [&](const SheetCellVal& v) {
        writeCommitValue(v, row, col, withHistory, withRecompute, withExpand, kind == SheetColType::timer, beforeChange);
    };
    // Blank input clears the cell in a column of any type, ahead of the type checks and the
    // validation rule.
    if (trimmed.isEmpty()) {
        write(SheetCellVal::empty());
        return QString();
    }

    switch (kind) {
    case SheetColType::number: {
        // A formula is accepted in a number column before the number check, which would refuse it.
        if (trimmed.startsWith(QLatin1Char('='))) {
            write(SheetCellVal::parse(trimmed));
            return trimmed;
        }
        // Group separators are dropped, so 1,234.5 is stored as 1234.5.
        QString cleaned = trimmed;
        cleaned.remove(QLatin1Char(','));
        cleaned.remove(QLatin1Char(' '));
        // A number no note body can hold ("inf", "1e400") is no number either.
        if (!SheetText::finiteNumber(cleaned)) {
            showWarningBanner(QStringLiteral("Invalid number"));
            return oldText;
        }
        write(SheetCellVal::parse(cleaned));
        return cleaned;
    }
    case SheetColType::timer: {
        const auto seconds = parseDurationText(trimmed);
        if (!seconds) {
            showWarningBanner(QStringLiteral("Invalid duration"));
            return oldText;
        }
        // The cell keeps plain seconds, while the returned text uses the column's duration format:
        // 1:30 stores 90.
        write(SheetCellVal::number(*seconds));
        return formatDuration(m_sheet.activeTab().meta.fmt(col).durationFmt, *seconds);
    }
    case SheetColType::date: {
        const auto canonical = parseDateInput(trimmed, col);
        if (!canonical) {
            showWarningBanner(QStringLiteral("Invalid date format"));
            return oldText;
        }
        // Stored as text in the column's own pattern, whichever input pattern was typed.
        write(SheetCellVal::text(*canonical));
        return *canonical;
    }
    case SheetColType::text:
    case SheetColType::checkbox:
    case SheetColType::select: break;
    }

    // Only text, checkbox and select columns get here, since the cases above return. Frozen rows
    // are exempt from the rule. A strict rule refuses the value; any other mode shows a notice and
    // the value is still written.
    if (row >= m_sheet.frozenRowCount()) {
        if (const auto rule = m_sheet.activeTab().meta.validation(col)) {
            const SheetValidation::Outcome outcome = SheetValidation::check(text, *rule);
            if (!outcome.passed) {
                // A rule's own message is the user's text, as sealed as the sheet it belongs to.
                const auto said = [&outcome](const QString& otherwise) {
                    return outcome.msg ? PrivateText(QStringLiteral("%1"), {*outcome.msg}) : PrivateText(otherwise);
                };
                if (rule->mode == SheetValidMode::strict) {
                    showWarningBanner(said(QStringLiteral("Invalid input")));
                    return oldText;
                }
                showInfoBanner(said(QStringLiteral("Value may be invalid")));
            }
        }
    }
    SheetCellVal value = SheetCellVal::parse(text);
    // Text columns keep what was typed, blanks included; numbers and formulas still read as such.
    if (kind == SheetColType::text && value.kind() == SheetCellVal::Kind::text) value = SheetCellVal::text(text);
    write(value);
    return m_sheet.cell(row, col).rawText();
}

// The first input pattern that reads the text wins, and the column's format picks the output: date
// with time, time alone, or the day for every other format.
std::optional<QString> SheetEditVM::parseDateInput(const QString& text, int col) const
{
    const SheetFmtCat cat = m_sheet.activeTab().meta.fmt(col).cat;
    const SheetDateFormatter& out = cat == SheetFmtCat::dateTime ? dateTimeFormatter()
                                    : cat == SheetFmtCat::time   ? timeFormatter()
                                                                 : dayFormatter();
    for (const SheetDateFormatter& in : inputDateFormatters()) {
        if (const auto d = in.date(text)) return out.string(*d);
    }
    return std::nullopt;
}

// Adds just enough columns and rows to hold the cell, stopping at the limits of a tab. Beyond a
// limit the cell still does not exist afterwards. Columns are added first, so that the new rows
// are created at the full width.
void SheetEditVM::ensureCellExists(int row, int col)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    if (row < m_sheet.activeRowCount() && col < m_sheet.activeColCount()) return;
    if (col >= m_sheet.activeColCount() && m_sheet.activeColCount() < SheetData::maxCols) {
        mutateSheet([col](SheetData& s) {
            while (col >= s.activeColCount() && s.activeColCount() < SheetData::maxCols) s.insertCol(s.activeColCount());
        });
    }
    if (row >= m_sheet.activeRowCount() && m_sheet.activeRowCount() < SheetData::maxRows) {
        mutateSheet([row](SheetData& s) {
            SheetTab& t = s.activeTab();
            while (row >= t.data.size() && t.data.size() < SheetData::maxRows) t.data.append(SheetRow(t.meta.cols));
        });
    }
}

// Making room for a cell is not to count as an edit. If the sheet had no changes before, the grown
// sheet is kept as a reference and the change flag is worked out again. If there were changes
// already, they stay flagged.
void SheetEditVM::growToCell(int row, int col)
{
    const bool unchanged = !m_hasChanges;
    ensureCellExists(row, col);
    autoExpand(row, col);
    if (!unchanged || !m_hasChanges) return;
    m_grownOrig = m_sheet;
    updateHasChanges();
}

void SheetEditVM::autoExpand(int row, int col)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // Using the last column adds one more, so there is a free column after the data until the
    // limit is reached.
    if (col >= m_sheet.activeColCount() - 1 && m_sheet.activeColCount() < SheetData::maxCols)
        mutateSheet([](SheetData& s) { s.insertCol(s.activeColCount()); });
    const int rows = m_sheet.activeRowCount();
    if (row >= rows - autoExpandThreshold && rows < SheetData::maxRows) {
        // Adds a whole block of rows once the cell lies within one block of the end, or fewer
        // where the limit is closer: with 3 rows left to the limit, at most 3 are added.
        const int n = std::min(autoExpandThreshold, SheetData::maxRows - rows);
        mutateSheet([n](SheetData& s) {
            for (int i = 0; i < n; ++i) s.insertRow(s.activeRowCount());
        });
        refillAutoDate();
    }
}

// Writes the value as given, without the type checks and validation rules of commitCell. History
// is recorded before the cell is created, so both belong to one step.
void SheetEditVM::setSelectedCellValue(const SheetCellVal& value)
{
    if (!editable() || !m_selectedCell) return;
    const CellRef at = *m_selectedCell;
    recordHistory();
    ensureCellExists(at.row, at.col);
    mutateSheet([&](SheetData& s) { s.setCell(at.row, at.col, s.cell(at.row, at.col).withValue(value)); });
    autoExpand(at.row, at.col);
    recomputeFormulas();
}

// The text is not parsed, so 12 set this way stays text. Missing or empty text clears the cell.
void SheetEditVM::setSelectedCellText(const std::optional<QString>& text)
{
    setSelectedCellValue(!text || text->isEmpty() ? SheetCellVal::empty() : SheetCellVal::text(*text));
}

void SheetEditVM::setSelectedCellFormula(const QString& formula)
{
    setSelectedCellValue(SheetCellVal::formula(formula));
}

void SheetEditVM::toggleCheckbox(int row, int col)
{
    if (!editable()) return;
    recordHistory();
    const SheetCellVal old = m_sheet.cell(row, col).inner();
    ensureCellExists(row, col);
    // Anything but a number other than zero (not-a-number counts as other) becomes checked.
    const bool checked = old.kind() == SheetCellVal::Kind::number && !(old.num() == 0);
    // So 5 becomes 0, while 0, an empty cell and text become 1.
    const SheetCellVal next = SheetCellVal::number(checked ? 0 : 1);
    mutateSheet([&](SheetData& s) { s.setCell(row, col, s.cell(row, col).withValue(next)); });
    autoExpand(row, col);
    recomputeFormulas();
}

void SheetEditVM::moveSelectionDown()
{
    // On the last row the selection stays where it is; no row is added.
    if (!m_selectedCell || m_selectedCell->row + 1 >= m_sheet.activeRowCount()) return;
    setSelectedCell(CellRef{m_selectedCell->row + 1, m_selectedCell->col});
}

// ---- Cell timers ----------------------------------------------------------------------------

void SheetEditVM::startTimer(int row, int col)
{
    if (!editable()) return;
    // Only one timer runs at a time. Stopping the old one writes its total before the cell is read
    // below, so a timer started again on the same cell goes on from that total. A cell that holds
    // no number starts from 0.
    if (m_runningTimer) stopTimer();
    const SheetCellVal v = m_sheet.cell(row, col).inner();
    const double base = v.kind() == SheetCellVal::Kind::number ? v.num() : 0;
    setRunningTimer(SheetRunningTimer{CellRef{row, col}, m_sheet.activeTabIdx, Clock::shared().now(), base});
}

void SheetEditVM::stopTimer()
{
    if (!m_runningTimer) return;
    // Works on a copy, because writeTimerValue clears the running timer before it records history.
    // The timer is cleared here as well, for the case where the write returns early.
    const SheetRunningTimer timer = *m_runningTimer;
    writeTimerValue(timer, true, timer.totalAt(Clock::shared().now()));
    setRunningTimer(std::nullopt);
}

// Writes the time so far without an undo step and lets the timer run on. It restarts from the
// written total at the same instant, so no time is lost or counted twice: with base 60 and 30
// seconds run, it writes 90 and goes on from 90. If the write is refused, the timer ends.
void SheetEditVM::flushRunningTimer()
{
    if (!m_runningTimer) return;
    const SheetRunningTimer timer = *m_runningTimer;
    const QDateTime now = Clock::shared().now();
    const double total = timer.totalAt(now);
    if (writeTimerValue(timer, false, total)) setRunningTimer(SheetRunningTimer{timer.cellRef, timer.tabIdx, now, total});
    else setRunningTimer(std::nullopt);
}

// Writes into the timer's own tab, which need not be the one on show. The cell helpers all work on
// the active tab, so that tab is made active for the write and the former one is set back
// afterwards. Returns false, before any switch, if the sheet is not editable or the tab index no
// longer fits.
bool SheetEditVM::writeTimerValue(const SheetRunningTimer& timer, bool withHistory, double seconds)
{
    if (!editable() || timer.tabIdx < 0 || timer.tabIdx >= m_sheet.tabs.size()) return false;
    const int active = m_sheet.activeTabIdx;
    mutateSheet([&](SheetData& s) { s.activeTabIdx = timer.tabIdx; });
    if (withHistory) {
        if (m_runningTimer && m_runningTimer->tabIdx == timer.tabIdx && m_runningTimer->cellRef == timer.cellRef)
            setRunningTimer(std::nullopt);
        // Recorded while the timer's tab is active and before its cell changes.
        recordHistory();
    }
    const CellRef at = timer.cellRef;
    ensureCellExists(at.row, at.col);
    mutateSheet([&](SheetData& s) { s.setCell(at.row, at.col, s.cell(at.row, at.col).withValue(SheetCellVal::number(seconds))); });
    autoExpand(at.row, at.col);
    // Set back only after the growth, which also acts on the active tab.
    mutateSheet([active](SheetData& s) { s.activeTabIdx = active; });
    recomputeFormulas();
    return true;
}
