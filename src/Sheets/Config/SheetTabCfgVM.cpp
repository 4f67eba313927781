/*
 * Holds the editing state of the tab settings in two places. Name, frozen panes, row height, font
 * size and anchor date are written to the shared copies at once, while the default column format,
 * auto date and auto archive are staged in members until confirm() writes them out. opened() has
 * to run first to load the staged members from the copies. Setters report through touched(), which
 * emits changed() for the view to reread.
 */
#include "Sheets/Config/SheetTabCfgVM.h"

#include "Sheets/FormulaEngine.h"

#include <algorithm>

// Takes the inputs by value and moves them in. Without caller-supplied copies it points at its own
// fallback, so the methods below can dereference copies unchecked. A caller's copies are not owned
// and must outlive this object.
SheetTabCfgVM::SheetTabCfgVM(SheetTabCfgInputs inputs, QObject* parent) : QObject(parent), m_in(std::move(inputs))
{
    if (!m_in.copies) m_in.copies = &m_fallback;
}

QString SheetTabCfgVM::anchorText(const QDate& day)
{
    return SheetData::dayText(day);
}

std::optional<QDate> SheetTabCfgVM::parseAnchor(const QString& text)
{
    return SheetData::parseDay(text);
}

// Loads the staged members from the copies. A setting that is absent there leaves its members as
// they are rather than resetting them.
void SheetTabCfgVM::opened()
{
    SheetTabCfgCopies& c = *m_in.copies;
    if (c.autoDate) {
        m_autoDateEnabled = true;
        m_autoDateCol = c.autoDate->col;
        m_autoDateFillGaps = c.autoDate->fillGaps;
        m_autoDateStartRow = c.autoDate->startRow;
        if (c.autoDate->anchor) {
            // Only a stored anchor that parses replaces the date, and its text is then kept
            // exactly as stored.
            if (auto day = parseAnchor(*c.autoDate->anchor)) {
                c.anchorDate = *day;
                m_anchorDateText = *c.autoDate->anchor;
            }
        }
    }
    // Has to follow the block above: it fills the text from the date only if no usable stored
    // anchor supplied one.
    if (m_anchorDateText.isEmpty()) m_anchorDateText = anchorText(c.anchorDate);
    if (c.autoArchive) {
        m_archiveEnabled = true;
        m_archiveCol = c.autoArchive->col;
        m_archiveCondType = c.autoArchive->condType;
        m_archiveCondVal = c.autoArchive->condVal;
    }
    if (c.defaultColCfg) {
        const SheetColCfg& d = *c.defaultColCfg;
        m_defColType = d.type;
        SheetFmt f;
        // An absent category is read as auto_; applyToBindings() does the reverse and leaves auto_
        // out.
        f.cat = d.fmtCat.value_or(SheetFmtCat::auto_);
        f.decimals = d.decimals;
        f.thousandSep = d.thousandSep;
        f.currCode = d.currCode;
        f.datePattern = d.datePattern;
        f.timePattern = d.timePattern;
        f.negStyle = d.negStyle;
        f.durationFmt = d.durationFmt;
        f.isLink = d.isLink;
        m_defColFmt = f;
        m_defColSelectOpts = d.opts.value_or(QList<SheetSelectOpt>{});
        m_defColStartRow = d.startRow;
    }
    // Taken after all loading, so the snapshot holds the loaded values and not the state before
    // them.
    m_orig = currentSnap();
    emit changed();
}

// The values are matched to Snap's members by position, so a new or moved member must change in
// both places. The anchor is represented by its text, not by the date.
SheetTabCfgVM::Snap SheetTabCfgVM::currentSnap() const
{
    const SheetTabCfgCopies& c = *m_in.copies;
    return Snap{c.tabName,         c.frozenRowEnabled,   c.frozenColEnabled, c.rowHeight,         c.fontSize,
                m_defColType,      m_defColFmt,          m_defColSelectOpts, m_defColStartRow,    m_autoDateEnabled,
                m_autoDateCol,     m_autoDateFillGaps,   m_autoDateStartRow, m_anchorDateText,    m_archiveEnabled,
                m_archiveCol,      m_archiveCondType,    m_archiveCondVal};
}

// Emits without comparing old and new values, so setting the same value again also notifies.
void SheetTabCfgVM::touched()
{
    emit changed();
}

void SheetTabCfgVM::setTabName(const QString& name)
{
    m_in.copies->tabName = name;
    touched();
}

void SheetTabCfgVM::setFrozenRow(bool on)
{
    m_in.copies->frozenRowEnabled = on;
    touched();
}

void SheetTabCfgVM::setFrozenCol(bool on)
{
    m_in.copies->frozenColEnabled = on;
    touched();
}

// A negative direction means down; zero and positive both count as up.
bool SheetTabCfgVM::canStepRowHeight(int direction) const
{
    const int v = m_in.copies->rowHeight;
    return direction < 0 ? v > minRowHeight : v < maxRowHeight;
}

void SheetTabCfgVM::stepRowHeight(int direction)
{
    if (!canStepRowHeight(direction)) return;
    const int v = m_in.copies->rowHeight + (direction < 0 ? -rowHeightStep : rowHeightStep);
    // A step can overshoot when the distance to the limit is not a multiple of the step. If the
    // step were 4 and the maximum 60, a height of 58 would reach 62 and be cut to 60.
    m_in.copies->rowHeight = std::clamp(v, int(minRowHeight), int(maxRowHeight));
    touched();
}

bool SheetTabCfgVM::canStepFontSize(int direction) const
{
    const int v = m_in.copies->fontSize;
    return direction < 0 ? v > minFontSize : v < maxFontSize;
}

void SheetTabCfgVM::stepFontSize(int direction)
{
    if (!canStepFontSize(direction)) return;
    // No clamp is needed: a whole number strictly inside the limit cannot pass it by moving 1.
    m_in.copies->fontSize += direction < 0 ? -1 : 1;
    touched();
}

// Sets date and text together, so both agree after a pick. An invalid date changes neither and
// sends no signal.
void SheetTabCfgVM::setAnchorDate(const QDate& day)
{
    if (!day.isValid()) return;
    m_in.copies->anchorDate = day;
    m_anchorDateText = anchorText(day);
    touched();
}

// Offers only date columns if there are some, otherwise every column, so the choice is empty only
// for a tab without columns. With four columns of which index 2 is a date the result is 2; with no
// date column, or no column settings at all, it is 0, 1, 2, 3.
QList<int> SheetTabCfgVM::dateColumnChoices() const
{
    const SheetMeta& meta = m_in.tab.meta;
    QList<int> all;
    QList<int> dates;
    for (int i = 0; i < meta.cols; ++i) {
        all << i;
        if (meta.colCfg) {
            auto it = meta.colCfg->constFind(FormulaEngine::colLetters(i));
            if (it != meta.colCfg->constEnd() && it->type == SheetColType::date) dates << i;
        }
    }
    return dates.isEmpty() ? all : dates;
}

void SheetTabCfgVM::setAutoDateEnabled(bool on)
{
    m_autoDateEnabled = on;
    touched();
}

void SheetTabCfgVM::setAutoDateCol(int col)
{
    m_autoDateCol = col;
    touched();
}

void SheetTabCfgVM::setAutoDateFillGaps(bool on)
{
    m_autoDateFillGaps = on;
    touched();
}

bool SheetTabCfgVM::canStepAutoDateStartRow(int direction) const
{
    return direction < 0 ? m_autoDateStartRow > minAutoDateStartRow : m_autoDateStartRow < maxAutoDateStartRow;
}

void SheetTabCfgVM::stepAutoDateStartRow(int direction)
{
    if (!canStepAutoDateStartRow(direction)) return;
    m_autoDateStartRow += direction < 0 ? -1 : 1;
    touched();
}

// Text and date may differ while typing. What gets saved is the date, so confirming with
// unfinished text stores the last valid day.
void SheetTabCfgVM::setAnchorDateText(const QString& text)
{
    m_anchorDateText = text;
    // Text that is no day is left as typed; the anchor keeps its last valid date.
    if (auto day = parseAnchor(text)) m_in.copies->anchorDate = *day;
    touched();
}

void SheetTabCfgVM::toggleAnchorPicker()
{
    m_showAnchorPicker = !m_showAnchorPicker;
    touched();
}

void SheetTabCfgVM::anchorPickerDismissed()
{
    // A dismissal that arrives after toggleAnchorPicker() has already closed the picker does
    // nothing and sends no extra signal.
    if (!m_showAnchorPicker) return;
    m_showAnchorPicker = false;
    touched();
}

QList<int> SheetTabCfgVM::archiveColumnChoices() const
{
    QList<int> out;
    for (int i = 0; i < m_in.tab.meta.cols; ++i) out << i;
    return out;
}

void SheetTabCfgVM::setArchiveEnabled(bool on)
{
    m_archiveEnabled = on;
    touched();
}

void SheetTabCfgVM::setArchiveCol(int col)
{
    m_archiveCol = col;
    touched();
}

void SheetTabCfgVM::setArchiveCondType(SheetAutoArchiveCondType type)
{
    m_archiveCondType = type;
    touched();
}

void SheetTabCfgVM::setArchiveCondVal(const QString& text)
{
    m_archiveCondVal = text;
    touched();
}

void SheetTabCfgVM::setDefColType(SheetColType type)
{
    // Hands over pointers to the type, format and options together, so the helper can keep the
    // three consistent when the type changes.
    SheetCfgEdit::selectType({&m_defColType, &m_defColFmt, &m_defColSelectOpts}, type);
    touched();
}

void SheetTabCfgVM::selectCategory(SheetFmtCat cat)
{
    SheetCfgEdit::selectCategory(m_defColFmt, cat);
    touched();
}

// Changes the category alone, leaving the rest of the format untouched, whereas selectCategory()
// goes through the shared helper.
void SheetTabCfgVM::setDateCategory(SheetFmtCat cat)
{
    m_defColFmt.cat = cat;
    touched();
}

void SheetTabCfgVM::stepDecimals(int delta)
{
    SheetCfgEdit::stepDecimals(m_defColFmt, delta);
    touched();
}

void SheetTabCfgVM::setThousandSep(bool on)
{
    m_defColFmt.thousandSep = on;
    touched();
}

void SheetTabCfgVM::setCurrCode(const QString& code)
{
    m_defColFmt.currCode = code;
    touched();
}

void SheetTabCfgVM::setDatePattern(const QString& pattern)
{
    m_defColFmt.datePattern = pattern;
    touched();
}

void SheetTabCfgVM::setTimePattern(const QString& pattern)
{
    m_defColFmt.timePattern = pattern;
    touched();
}

void SheetTabCfgVM::setNegStyle(SheetNegStyle style)
{
    m_defColFmt.negStyle = style;
    touched();
}

void SheetTabCfgVM::setDurationFmt(SheetDurationFmt f)
{
    m_defColFmt.durationFmt = f;
    touched();
}

void SheetTabCfgVM::setLink(bool on)
{
    SheetCfgEdit::setLink(m_defColFmt, on);
    touched();
}

void SheetTabCfgVM::addOption()
{
    SheetCfgEdit::addOption(m_defColSelectOpts);
    touched();
}

void SheetTabCfgVM::removeOption(int row)
{
    SheetCfgEdit::removeOption(m_defColSelectOpts, row);
    touched();
}

void SheetTabCfgVM::renameOption(int row, const QString& label)
{
    SheetCfgEdit::renameOption(m_defColSelectOpts, row, label);
    touched();
}

void SheetTabCfgVM::pickOptionColor(int row, const QString& color)
{
    SheetCfgEdit::recolorOption(m_defColSelectOpts, row, color, m_defColorPopIdx);
    touched();
}

void SheetTabCfgVM::toggleColorPop(int row)
{
    SheetCfgEdit::toggleColorPop(m_defColorPopIdx, row);
    touched();
}

void SheetTabCfgVM::colorPopDismissed()
{
    // Tests whether a row is held, not its number, so row 0 counts as an open popup.
    if (!m_defColorPopIdx) return;
    m_defColorPopIdx.reset();
    touched();
}

void SheetTabCfgVM::stepStartRowDown()
{
    SheetCfgEdit::stepStartRowDown(m_defColStartRow);
    touched();
}

void SheetTabCfgVM::stepStartRowUp()
{
    SheetCfgEdit::stepStartRowUp(m_defColStartRow);
    touched();
}

// Writes the staged members to the copies. A feature that is switched off is removed from them, so
// its column and other details are not stored.
void SheetTabCfgVM::applyToBindings()
{
    SheetTabCfgCopies& c = *m_in.copies;
    if (m_autoDateEnabled)
        c.autoDate = SheetAutoDate{m_autoDateCol, m_autoDateFillGaps, m_autoDateStartRow, anchorText(c.anchorDate)};
    else
        c.autoDate.reset();
    // An empty condition value is saved as "30", whatever the condition type; the staged text
    // itself stays empty.
    if (m_archiveEnabled)
        c.autoArchive = SheetAutoArchive{m_archiveCol, m_archiveCondType,
                                         m_archiveCondVal.isEmpty() ? QStringLiteral("30") : m_archiveCondVal};
    else
        c.autoArchive.reset();
    // Starts from a fresh configuration, so nothing from the earlier default column settings
    // carries over.
    SheetColCfg d;
    d.type = m_defColType;
    d.startRow = m_defColStartRow;
    if (m_defColFmt.cat != SheetFmtCat::auto_) d.fmtCat = m_defColFmt.cat;
    d.decimals = m_defColFmt.decimals;
    d.thousandSep = m_defColFmt.thousandSep;
    d.currCode = m_defColFmt.currCode;
    d.datePattern = m_defColFmt.datePattern;
    d.timePattern = m_defColFmt.timePattern;
    d.negStyle = m_defColFmt.negStyle;
    d.durationFmt = m_defColFmt.durationFmt;
    d.isLink = m_defColFmt.isLink;
    // An empty option list is stored as absent, which opened() reads back as an empty list.
    if (!m_defColSelectOpts.isEmpty()) d.opts = m_defColSelectOpts;
    // Settings equal to the defaults are stored as no configuration at all. This check needs every
    // field filled in first.
    if (d.isDefault()) c.defaultColCfg.reset();
    else c.defaultColCfg = d;
}

// The copies are complete before changed() goes out and before the callback runs, so both can read
// final values. The callback is optional.
void SheetTabCfgVM::confirm()
{
    applyToBindings();
    touched();
    if (m_in.onDismiss) m_in.onDismiss();
}

// Restores nothing itself: the staged members are simply not written, while values already placed
// in the copies stay there unless the callback replaces them.
void SheetTabCfgVM::cancel()
{
    if (m_in.onCancel) m_in.onCancel();
}

#include "moc_SheetTabCfgVM.cpp"
