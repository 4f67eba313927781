// Column settings, tab settings, cell styles and the remembered cell position.

#include "Sheets/SheetEditVM.h"

#include "Sheets/SheetCellPosMgr.h"

#include <algorithm>

// ---- Column settings ------------------------------------------------------------------------

void SheetEditVM::setColWidth(int col, double width)
{
    if (!editable() || col < 0 || col >= m_sheet.activeColCount()) return;
    mutateSheet([&](SheetData& s) {
        // The width list may be shorter than the column count, so it is filled up to the column
        // first. With one stored width and col 3, three entries of 100 are appended, and the last
        // of them is then overwritten.
        QList<double>& widths = s.activeTab().meta.colW;
        while (widths.size() <= col) widths.append(100.0);
        widths[col] = width;
    });
}

// First half of a pair with pruneColCfg: it makes sure that the map and the column's entry exist,
// so that a change can dereference both. It does not check the column's range; its callers do that
// beforehand.
void SheetEditVM::ensureColCfg(int col)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    const QString key = FormulaEngine::colLetters(col);
    mutateSheet([&](SheetData& s) {
        auto& cfg = s.activeTab().meta.colCfg;
        if (!cfg) cfg = QMap<QString, SheetColCfg>();
        if (!cfg->contains(key)) cfg->insert(key, SheetColCfg{});
    });
}

// Second half of the pair: run after a change, it drops the entry again if the change left nothing
// but defaults. A column without an entry, or with one that still says something, returns before
// any mutation.
void SheetEditVM::pruneColCfg(int col)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    const QString key = FormulaEngine::colLetters(col);
    const auto& cfg = m_sheet.activeTab().meta.colCfg;
    if (!cfg || !cfg->contains(key) || !cfg->value(key).isDefault()) return;
    // A column back to the default has no entry, and a tab without entries has no settings map.
    mutateSheet([&](SheetData& s) {
        auto& map = s.activeTab().meta.colCfg;
        map->remove(key);
        if (map->isEmpty()) map.reset();
    });
}

// The common path for column settings: create the entry, let the callback edit it in place, then
// prune it. The callback sees the column's present settings, so what it does not assign stays as
// it was.
void SheetEditVM::changeColCfg(int col, const std::function<void(SheetColCfg&)>& change)
{
    if (!editable() || col < 0 || col >= m_sheet.activeColCount()) return;
    ensureColCfg(col);
    const QString key = FormulaEngine::colLetters(col);
    // The optional map is dereferenced without a test here, which holds because ensureColCfg has
    // just created it under the same guards.
    mutateSheet([&](SheetData& s) { change((*s.activeTab().meta.colCfg)[key]); });
    pruneColCfg(col);
}

void SheetEditVM::setColType(int col, SheetColType type)
{
    if (!editable() || col < 0 || col >= m_sheet.activeColCount()) return;
    ensureColCfg(col);
    const QString key = FormulaEngine::colLetters(col);
    mutateSheet([&](SheetData& s) { (*s.activeTab().meta.colCfg)[key].type = type; });
    const SheetColCfg& entry = (*m_sheet.activeTab().meta.colCfg)[key];
    // A select column needs something to choose from, so missing or empty options are replaced by
    // the default ones. Options that are already there stay, and this method does not clear them
    // when the column changes to another type.
    if (type == SheetColType::select && (!entry.opts || entry.opts->isEmpty()))
        mutateSheet([&](SheetData& s) { (*s.activeTab().meta.colCfg)[key].opts = SheetSelectOpt::defaultOpts(); });
    pruneColCfg(col);
}

void SheetEditVM::setColSelectOpts(int col, const QList<SheetSelectOpt>& opts)
{
    // An empty list is stored as an empty list, not as no value. A later setColType to select
    // treats both alike and puts the default options in.
    changeColCfg(col, [&](SheetColCfg& c) { c.opts = opts; });
}

void SheetEditVM::setColFmt(int col, const SheetFmt& fmt)
{
    // The format replaces the earlier one as a whole: each field below is assigned even when the
    // new format leaves it unset, so no decimals or currency of the old format linger.
    changeColCfg(col, [&](SheetColCfg& c) {
        // The automatic category is stored as no value, so choosing it takes the column's category
        // away instead of recording one.
        c.fmtCat = fmt.cat == SheetFmtCat::auto_ ? std::nullopt : std::optional(fmt.cat);
        c.decimals = fmt.decimals;
        c.thousandSep = fmt.thousandSep;
        c.currCode = fmt.currCode;
        c.datePattern = fmt.datePattern;
        c.timePattern = fmt.timePattern;
        c.negStyle = fmt.negStyle;
        c.durationFmt = fmt.durationFmt;
        c.isLink = fmt.isLink;
    });
}

void SheetEditVM::setColCondRules(int col, const QList<SheetCondRule>& rules)
{
    // An empty rule list is stored as no value, so removing the last rule leaves no trace in the
    // entry.
    changeColCfg(col, [&](SheetColCfg& c) { c.condFmt = rules.isEmpty() ? std::nullopt : std::optional(rules); });
}

void SheetEditVM::setColValidation(int col, const std::optional<SheetValidation>& rule)
{
    // Without a rule, all the validation fields are cleared together; with one, all are
    // overwritten. Limits or a message from an earlier rule therefore cannot mix with the new one.
    changeColCfg(col, [&](SheetColCfg& c) {
        c.validType = rule ? std::optional(rule->type) : std::nullopt;
        c.validMode = rule ? std::optional(rule->mode) : std::nullopt;
        c.validMin = rule ? rule->min : std::nullopt;
        c.validMax = rule ? rule->max : std::nullopt;
        c.validPattern = rule ? rule->pattern : std::nullopt;
        c.validList = rule ? rule->list : std::nullopt;
        c.validMsg = rule ? rule->msg : std::nullopt;
    });
}

void SheetEditVM::setColStartRow(int col, std::optional<int> startRow)
{
    changeColCfg(col, [&](SheetColCfg& c) { c.startRow = startRow; });
}

// ---- Tab settings ---------------------------------------------------------------------------

void SheetEditVM::setFrozenRows(int count)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // At least one row always stays unfrozen.
    const int v = std::min(count, std::max(m_sheet.activeRowCount(), 1) - 1);
    // Zero and negative counts remove the setting. With 5 rows a request for 9 is stored as 4;
    // with a single row the cap is 0, so nothing is frozen.
    mutateSheet([v](SheetData& s) { s.activeTab().meta.frozenRows = v < 1 ? std::nullopt : std::optional(v); });
}

void SheetEditVM::setFrozenCols(int count)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // One column stays unfrozen, as with rows. A tab without columns gives -1 here, which the next
    // step turns into no value.
    const int v = std::min(count, m_sheet.activeColCount() - 1);
    mutateSheet([v](SheetData& s) { s.activeTab().meta.frozenCols = v < 1 ? std::nullopt : std::optional(v); });
}

void SheetEditVM::setRowHeight(int height)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    mutateSheet([height](SheetData& s) {
        // The default height is stored as no value, so the tab goes on following the default
        // instead of pinning its present number. The font size below works the same way.
        s.activeTab().meta.rowHeight = height == SheetMeta::defaultRowHeight ? std::nullopt : std::optional(height);
    });
}

void SheetEditVM::setFontSize(int size)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    mutateSheet([size](SheetData& s) {
        s.activeTab().meta.fontSize = size == SheetMeta::defaultFontSize ? std::nullopt : std::optional(size);
    });
}

void SheetEditVM::setDefaultColCfg(const std::optional<SheetColCfg>& cfg)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    mutateSheet([&](SheetData& s) {
        s.activeTab().meta.defaultColCfg = cfg && !cfg->isDefault() ? cfg : std::nullopt;
    });
}

// ---- Cell styles ----------------------------------------------------------------------------

void SheetEditVM::styleCell(int row, int col, const std::function<void(SheetCellStyle&)>& change)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // Recorded before ensureCellExists, since the history takes the tab as it stands: undo then
    // also takes back any growth made for this cell.
    recordHistory();
    const SheetCellVal cell = m_sheet.cell(row, col);
    // The callback starts from the cell's present style, or a blank one, so changing one property
    // keeps the others.
    SheetCellStyle style = cell.style().value_or(SheetCellStyle{});
    change(style);
    ensureCellExists(row, col);
    // The cell is read again because ensureCellExists ran in between; the new style goes onto the
    // value the sheet holds now.
    mutateSheet([&](SheetData& s) { s.setCell(row, col, s.cell(row, col).withStyle(style)); });
}

void SheetEditVM::setCellAlign(int row, int col, std::optional<SheetCellAlign> align)
{
    // The column's own alignment is no style of the cell: the cell then follows its column.
    if (align && align == m_sheet.activeTab().meta.align(col)) align.reset();
    styleCell(row, col, [&](SheetCellStyle& st) { st.align = align; });
}

void SheetEditVM::setCellTextColor(int row, int col, const std::optional<QString>& color)
{
    styleCell(row, col, [&](SheetCellStyle& st) { st.textColor = color; });
}

void SheetEditVM::setCellBgColor(int row, int col, const std::optional<QString>& color)
{
    styleCell(row, col, [&](SheetCellStyle& st) { st.bgColor = color; });
}

// ---- Remembered cell position ---------------------------------------------------------------

void SheetEditVM::saveCellPos()
{
    // setSelectedCell calls this on each change. Clearing the selection stops here and leaves the
    // remembered position alone, which lets switchTab clear the selection first and restore the
    // new tab's position afterwards.
    if (!m_selectedCell || !m_fileId) return;
    const QString safe = currentSafeId();
    if (safe.isEmpty()) return;
    SheetCellPosMgr::shared().remember(safe, *m_fileId, m_sheet.activeIdx(),
                                       {m_selectedCell->row, m_selectedCell->col});
}

void SheetEditVM::restoreCellPos()
{
    // A selection that already exists wins over the remembered one.
    if (m_selectedCell || !m_fileId) return;
    const QString safe = currentSafeId();
    if (safe.isEmpty()) return;
    const auto pos = SheetCellPosMgr::shared().position(safe, *m_fileId, m_sheet.activeIdx());
    // The sheet may have shrunk since the position was stored. Row 40 in a tab that now has 12
    // rows selects nothing; it is not moved to the last row.
    if (!pos || pos->row < 0 || pos->col < 0 || pos->row >= m_sheet.activeRowCount()
        || pos->col >= m_sheet.activeColCount())
        return;
    setSelectedCell(CellRef{pos->row, pos->col});
}

void SheetEditVM::flushSavedCellPos()
{
    if (!m_fileId) return;
    const QString safe = currentSafeId();
    if (safe.isEmpty()) return;
    // The key is built from the safe and the file, without the tab index that remembering a
    // position takes.
    SheetCellPosMgr::shared().writeNow(SheetCellPosMgr::storeKey(safe, *m_fileId));
}
