// The decisions another device's version left to the user in the sheet editor: the row, column
// or tab of the selection that one side took away while the other changed it, and the question
// a save or leaving asks while any decision waits.

#include "Sheets/Screens/SheetFormVM.h"

#include "Sheets/FormulaEngine.h"

namespace {

QString decisionCellName(const CellRef& cell)
{
    return FormulaEngine::colLetters(cell.col) + QString::number(cell.row + 1);
}

}  // namespace

std::optional<SheetLineConflict> SheetFormVM::selectedLineConflict() const
{
    const std::optional<CellRef> sel = m_edit->selectedCell();
    if (!sel || m_edit->showArchive()) return std::nullopt;
    if (std::optional<SheetLineConflict> row = m_edit->lineConflictAt(false, sel->row)) return row;
    return m_edit->lineConflictAt(true, sel->col);
}

void SheetFormVM::keepSelectedLine()
{
    const std::optional<SheetLineConflict> line = selectedLineConflict();
    if (!line) return;
    m_edit->keepLine(line->column, line->index);
    notify();
}

void SheetFormVM::deleteSelectedLine()
{
    const std::optional<SheetLineConflict> line = selectedLineConflict();
    if (!line) return;
    // What was typed goes into its cell first, so that it goes with the line or stays with its own.
    commitCellEditor();
    m_edit->deleteLine(line->column, line->index);
    syncEditorText();
    notify();
}

std::optional<SheetTabConflict> SheetFormVM::activeTabConflict() const
{
    if (m_edit->sheet().tabs.isEmpty()) return std::nullopt;
    return m_edit->tabConflictOf(m_edit->sheet().activeTab().id);
}

void SheetFormVM::keepActiveTab()
{
    const std::optional<SheetTabConflict> tab = activeTabConflict();
    if (!tab) return;
    m_edit->keepTab(tab->tabId);
    notify();
}

void SheetFormVM::deleteActiveTab()
{
    const std::optional<SheetTabConflict> tab = activeTabConflict();
    if (!tab) return;
    changeTabs([&] { m_edit->deleteTabOf(tab->tabId); });
}

std::optional<SheetTabFieldsConflict> SheetFormVM::activeTabFieldsConflict() const
{
    if (m_edit->sheet().tabs.isEmpty() || m_edit->showArchive()) return std::nullopt;
    return m_edit->tabFieldsConflictOf(m_edit->sheet().activeTab().id);
}

std::optional<SheetFormVM::BarDecision> SheetFormVM::barDecision() const
{
    if (selectedConflict()) return std::nullopt;
    if (std::optional<SheetLineConflict> line = selectedLineConflict()) return BarDecision{line, {}, {}};
    if (std::optional<SheetTabConflict> tab = activeTabConflict()) return BarDecision{{}, tab, {}};
    if (std::optional<SheetTabFieldsConflict> fields = activeTabFieldsConflict()) return BarDecision{{}, {}, fields};
    return std::nullopt;
}

void SheetFormVM::decideOnBar(bool first)
{
    const std::optional<BarDecision> d = barDecision();
    if (!d) return;
    if (d->line) {
        first ? keepSelectedLine() : deleteSelectedLine();
    } else if (d->tab) {
        first ? keepActiveTab() : deleteActiveTab();
    } else {
        first ? m_edit->keepMyTabFields(d->fields->tabId) : m_edit->keepTheirTabFields(d->fields->tabId);
        notify();
    }
}

bool SheetFormVM::showDecisionQuestion() const
{
    return (m_askDecisions || showCloseConfirm()) && m_edit->holdsDisplacedValues() && !m_edit->isReadOnly();
}

QStringList SheetFormVM::waitingDecisions() const
{
    const SheetData& sheet = m_edit->sheet();
    // On a sheet of several tabs each place says its tab.
    const auto onTab = [&](const QString& tabId, const QString& what) {
        const int i = sheet.tabIndexOf(tabId);
        if (sheet.tabs.size() < 2 || i < 0) return what;
        return tr("%1, %2").arg(sheet.tabs[i].name, what);
    };
    const auto shown = [](const SheetCellVal& v) {
        const QString text = v.inner().rawText();
        return text.isEmpty() ? tr("(empty)") : text;
    };
    QStringList out;
    for (const SheetCellConflict& c : m_edit->cellConflicts())
        out << onTab(c.tabId, tr("%1: your value %2, the other device's %3").arg(decisionCellName(c.cell), shown(c.local), shown(c.kept)));
    for (const SheetLineConflict& l : m_edit->lineConflicts()) {
        const QString name = l.column ? tr("Column %1").arg(FormulaEngine::colLetters(l.index)) : tr("Row %1").arg(l.index + 1);
        out << onTab(l.tabId, l.takenLocally ? tr("%1: deleted here, changed on another device").arg(name)
                                             : tr("%1: changed here, deleted on another device").arg(name));
    }
    for (const SheetTabFieldsConflict& t : m_edit->tabFieldsConflicts()) {
        const QString name = tr("Tab “%1”").arg(t.keptName);
        if (t.name) out << tr("%1: your name “%2”, the other device's “%3”").arg(name, t.mineName, t.keptName);
        if (t.settings) out << tr("%1: its settings, changed here and on another device").arg(name);
    }
    for (const SheetTabConflict& t : m_edit->tabConflicts()) {
        const int i = sheet.tabIndexOf(t.tabId);
        const QString name = tr("Tab “%1”").arg(i < 0 ? QString() : sheet.tabs[i].name);
        out << (t.takenLocally ? tr("%1: deleted here, changed on another device").arg(name)
                               : tr("%1: changed here, deleted on another device").arg(name));
    }
    return out;
}

void SheetFormVM::answerDecisions(DecisionAnswer answer)
{
    if (!showDecisionQuestion()) return;
    const bool leaving = decisionQuestionLeaves();
    m_askDecisions = false;
    switch (answer) {
    case DecisionAnswer::dontSave:
        if (leaving) {
            discardAndClose();
            break;
        }
        [[fallthrough]];
    case DecisionAnswer::review:
        if (leaving) cancelCloseRequest();
        showFirstDecision();
        break;
    case DecisionAnswer::mine:
    case DecisionAnswer::theirs:
        commitCellEditor();
        m_edit->decideAll(answer == DecisionAnswer::mine);
        syncEditorText();
        if (leaving) saveAndClose();
        else save();
        break;
    }
    notify();
}

void SheetFormVM::showFirstDecision()
{
    QString tabId;
    std::optional<CellRef> at;
    if (!m_edit->cellConflicts().isEmpty()) {
        tabId = m_edit->cellConflicts().first().tabId;
        at = m_edit->cellConflicts().first().cell;
    } else if (!m_edit->lineConflicts().isEmpty()) {
        const SheetLineConflict& l = m_edit->lineConflicts().first();
        tabId = l.tabId;
        at = l.column ? CellRef{0, l.index} : CellRef{l.index, 0};
    } else if (const QList<SheetTabFieldsConflict> fields = m_edit->tabFieldsConflicts(); !fields.isEmpty()) {
        tabId = fields.first().tabId;
    } else if (!m_edit->tabConflicts().isEmpty()) {
        tabId = m_edit->tabConflicts().first().tabId;
    }
    const int i = m_edit->sheet().tabIndexOf(tabId);
    if (i < 0) return;
    if (i != m_edit->sheet().activeIdx() || m_edit->showArchive()) switchTab(i);
    if (at) {
        commitCellEditor();
        select(*at);
        syncEditorText();
    }
}
