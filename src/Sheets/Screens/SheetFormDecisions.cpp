// The decisions another device's version left to the user in the sheet editor: the row, column
// or tab of the selection that one side took away while the other changed it, and the question
// a save or leaving asks while any decision waits.

#include "Sheets/Screens/SheetFormVM.h"

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetDecisions.h"

#include <QHash>
#include <QStringList>

#include <algorithm>

namespace {

// Finds which unsettled difference between two devices' versions of a sheet to offer for the
// current cell or tab, carries out the user's choice on m_edit, and puts the waiting differences
// into words. The getters look the conflicts up in m_edit anew on each call, so an action works on
// what is selected at that moment. barDecision ranks what they find, and decideOnBar asks it again
// before passing the choice to the matching action. answerDecisions either settles everything at
// once and saves, or leads to the first open place through showFirstDecision.
QString decisionCellName(const CellRef& cell)
{
    // Rows count from zero inside and from one on screen, so a cell with row 4 gets a name ending
    // in 5.
    return FormulaEngine::colLetters(cell.col) + QString::number(cell.row + 1);
}

QString decisionShown(const SheetCellVal& v)
{
    const QString text = v.inner().rawText();
    return text.isEmpty() ? SheetFormVM::tr("(empty)") : text;
}

}  // namespace

// Returns a copy, so a caller can go on using it after the edit has removed the conflict from
// m_edit's list.
std::optional<SheetLineConflict> SheetFormVM::selectedLineConflict() const
{
    if (m_edit->showArchive()) {
        // The archive has no selection: its first row that waits is the one offered.
        if (m_edit->sheet().tabs.isEmpty()) return std::nullopt;
        const QString tabId = m_edit->sheet().activeTab().id;
        for (const SheetLineConflict& l : m_edit->lineConflicts())
            if (l.archived && l.tabId == tabId) return l;
        return std::nullopt;
    }
    const std::optional<CellRef> sel = decisionCell();
    if (!sel) return std::nullopt;
    // The row goes before the column. If both the row and the column of the cell wait, the
    // column's conflict is found here once the row's is settled.
    if (std::optional<SheetLineConflict> row = m_edit->lineConflictAt(false, sel->row)) return row;
    return m_edit->lineConflictAt(true, sel->col);
}

// A real selection wins. Without one, the previous cell stands in while it is still shown, so a
// decision offered for it does not vanish when the cell is deselected.
std::optional<CellRef> SheetFormVM::decisionCell() const
{
    if (const std::optional<CellRef>& sel = m_edit->selectedCell()) return sel;
    if (m_prevCell && isPrevCellShown() && !m_edit->showArchive()) return m_prevCell;
    return std::nullopt;
}

// Looks for a guess with a place first: in the archive an archived row, elsewhere the cell's row
// and then its column. If none is found, either view falls back to a guess that has no line here.
std::optional<SheetGuessConflict> SheetFormVM::selectedGuess() const
{
    if (m_edit->sheet().tabs.isEmpty()) return std::nullopt;
    const QString tabId = m_edit->sheet().activeTab().id;
    if (m_edit->showArchive()) {
        for (const SheetGuessConflict& g : m_edit->guessConflicts())
            if (g.archived && !g.column && g.index >= 0 && g.tabId == tabId) return g;
    } else if (const std::optional<CellRef> sel = decisionCell()) {
        if (std::optional<SheetGuessConflict> row = m_edit->guessConflictAt(false, false, sel->row)) return row;
        if (std::optional<SheetGuessConflict> col = m_edit->guessConflictAt(true, false, sel->col)) return col;
    }
    // Index -1 asks for a guess that belongs to no line of this sheet, so no selection could lead
    // to it.
    return m_edit->guessConflictAt(false, false, -1);
}

// An index below zero means that side has no known line, which gives four wordings. A row with
// index 2 and otherIndex 4 reads "Row 3 here may be the other device's row 5".
QString SheetFormVM::guessName(const SheetGuessConflict& g)
{
    const auto line = [&](int index) {
        if (g.column) return tr("column %1").arg(FormulaEngine::colLetters(index));
        return g.archived ? tr("archived row %1").arg(index + 1) : tr("row %1").arg(index + 1);
    };
    QString here = line(g.index);
    // The name opens the sentence here, while line() gives it in lower case for use further in.
    // With index -1 the capitalised text is built but not used by the returns below.
    here[0] = here[0].toUpper();
    if (g.index >= 0 && g.otherIndex >= 0) return tr("%1 here may be the other device's %2").arg(here, line(g.otherIndex));
    if (g.index >= 0)
        return g.column ? tr("%1 here may be another of the other device's columns").arg(here)
                        : tr("%1 here may be another of the other device's rows").arg(here);
    if (g.otherIndex >= 0) return tr("The other device's %1 may be kept here otherwise").arg(line(g.otherIndex));
    return g.column ? tr("A column of this tab may be paired otherwise with the other device's")
                    : tr("A row of this tab may be paired otherwise with the other device's");
}

// Shows at most six cells of a record. Eight cells with the last one blank leave seven used, so
// six are shown and then "…". If all are blank, one still remains and reads "(empty)", which keeps
// it apart from a record that was left out.
QString SheetFormVM::readingText(const QList<SheetCellVal>& cells)
{
    if (cells.isEmpty()) return tr("(left out)");
    // The blank cells at its end say nothing of the record.
    int used = int(cells.size());
    while (used > 1 && cells[used - 1].inner().rawText().isEmpty()) --used;
    constexpr int kShown = 6;
    QStringList out;
    for (int i = 0; i < std::min(used, kShown); ++i) out << decisionShown(cells[i]);
    if (used > kShown) out << QStringLiteral("…");
    return out.join(QStringLiteral(", "));
}

void SheetFormVM::keepSelectedLine()
{
    const std::optional<SheetLineConflict> line = selectedLineConflict();
    if (!line) return;
    m_edit->keepLine(line->column, line->index, line->archived);
    notify();
}

void SheetFormVM::deleteSelectedLine()
{
    const std::optional<SheetLineConflict> line = selectedLineConflict();
    if (!line) return;
    // What was typed goes into its cell first, so that it goes with the line or stays with its own.
    commitCellEditor();
    m_edit->deleteLine(line->column, line->index, line->archived);
    // The deletion may have put other content under the selection, so the field is loaded again
    // from the sheet.
    syncEditorText();
    notify();
}

void SheetFormVM::decideSelectedGuess(bool other)
{
    // The guess is copied before the typed text is committed, so the choice applies to the one
    // that was offered even if the commit changes the list.
    const std::optional<SheetGuessConflict> g = selectedGuess();
    if (!g) return;
    // What was typed goes into its cell first, so that the reading taken keeps it.
    commitCellEditor();
    if (other) m_edit->takeOtherReading(g->column, g->archived, g->index);
    else m_edit->keepGuess(g->column, g->archived, g->index);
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
    // The lambda holds the local conflict by reference, so changeTabs has to run it before
    // returning, not keep it for later.
    changeTabs([&] { m_edit->deleteTabOf(tab->tabId); });
}

std::optional<SheetTabFieldsConflict> SheetFormVM::activeTabFieldsConflict() const
{
    if (m_edit->sheet().tabs.isEmpty() || m_edit->showArchive()) return std::nullopt;
    return m_edit->tabFieldsConflictOf(m_edit->sheet().activeTab().id);
}

// Offers one decision at a time, and exactly one member of the result is set. The order is line,
// guess with a place, tab, guess without a place, tab fields. With a guess at index -1 and a tab
// conflict both waiting, the tab is asked about first.
std::optional<SheetFormVM::BarDecision> SheetFormVM::barDecision() const
{
    // A conflict on the selected cell itself comes before all of these, so the bar offers nothing
    // while one is there.
    if (selectedConflict()) return std::nullopt;
    if (std::optional<SheetLineConflict> line = selectedLineConflict()) return BarDecision{line, {}, {}, {}};
    const std::optional<SheetGuessConflict> guess = selectedGuess();
    if (guess && guess->index >= 0) return BarDecision{{}, {}, {}, guess};
    if (std::optional<SheetTabConflict> tab = activeTabConflict()) return BarDecision{{}, tab, {}, {}};
    if (guess) return BarDecision{{}, {}, {}, guess};
    if (std::optional<SheetTabFieldsConflict> fields = activeTabFieldsConflict()) return BarDecision{{}, {}, fields, {}};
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
    } else if (d->guess) {
        // The flag is turned round because decideSelectedGuess takes true for the other device's
        // reading, while the first choice keeps this one.
        decideSelectedGuess(!first);
    } else {
        // Reached only when fields is set, since barDecision fills one member and the other three
        // are tested above. These calls go straight to m_edit, so the notify has to follow here.
        first ? m_edit->keepMyTabFields(d->fields->tabId) : m_edit->keepTheirTabFields(d->fields->tabId);
        notify();
    }
}

// The request flag alone is not enough: once no displaced value is left, or the sheet is read
// only, the question goes away even if m_askDecisions is still set.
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
        // An index below zero means the tab is not in the sheet, so the place is given without a
        // tab name instead of reading outside the list.
        if (sheet.tabs.size() < 2 || i < 0) return what;
        return tr("%1, %2").arg(sheet.tabs[i].name, what);
    };
    QStringList out;
    for (const SheetCellConflict& c : m_edit->cellConflicts()) {
        const QString place = c.archived ? tr("Archived %1").arg(decisionCellName(c.cell)) : decisionCellName(c.cell);
        // The three texts are filled in by one arg call. Chained calls would search the values
        // already inserted, and a cell holding "%2" would then be replaced as well.
        out << onTab(c.tabId, tr("%1: your value %2, the other device's %3").arg(place, decisionShown(c.local), decisionShown(c.kept)));
    }
    for (const SheetLineConflict& l : m_edit->lineConflicts()) {
        const QString name = l.column     ? tr("Column %1").arg(FormulaEngine::colLetters(l.index))
                             : l.archived ? tr("Archived row %1").arg(l.index + 1)
                                          : tr("Row %1").arg(l.index + 1);
        out << onTab(l.tabId, l.takenLocally ? tr("%1: deleted here, changed on another device").arg(name)
                                             : tr("%1: changed here, deleted on another device").arg(name));
    }
    for (const SheetGuessConflict& g : m_edit->guessConflicts())
        out << onTab(g.tabId, tr("%1: this reading %2; the other %3").arg(guessName(g), readingText(g.merged), readingText(g.other)));
    for (const SheetTabFieldsConflict& t : m_edit->tabFieldsConflicts()) {
        const QString name = tr("Tab “%1”").arg(t.keptName);
        // Name and settings are separate flags, so one tab can add two entries to the list.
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

// Maps a tab's id to its summary. A tab with nothing to say gets no entry, so a missing key means
// no mark.
QHash<QString, QString> SheetFormVM::tabMarks() const
{
    QHash<QString, QString> out;
    for (const SheetTabWaiting& w : m_edit->waitingTabs()) {
        int cells = 0, archivedCells = 0, rows = 0, archivedRows = 0, cols = 0;
        for (const SheetCellConflict& c : w.cells) ++(c.archived ? archivedCells : cells);
        // The column test comes first, so a column conflict counts as a column whatever its
        // archived flag says.
        for (const SheetLineConflict& l : w.lines) ++(l.column ? cols : l.archived ? archivedRows : rows);
        QStringList what;
        // Zero adds nothing, one uses the wording without a number, and three rows give "3 rows
        // deleted on one device and changed on the other". The texts arrive as plain pointers, so
        // the calls below mark them with QT_TR_NOOP for the translation tools to find.
        const auto counted = [&what](int n, const char* one, const char* many) {
            if (n == 1) what << tr(one);
            if (n > 1) what << tr(many).arg(n);
        };
        counted(cells, QT_TR_NOOP("a cell changed on one device and on the other"),
                QT_TR_NOOP("%1 cells changed on one device and on the other"));
        counted(archivedCells, QT_TR_NOOP("an archived cell changed on one device and on the other"),
                QT_TR_NOOP("%1 archived cells changed on one device and on the other"));
        counted(rows, QT_TR_NOOP("a row deleted on one device and changed on the other"),
                QT_TR_NOOP("%1 rows deleted on one device and changed on the other"));
        counted(archivedRows, QT_TR_NOOP("an archived row deleted on one device and changed on the other"),
                QT_TR_NOOP("%1 archived rows deleted on one device and changed on the other"));
        counted(cols, QT_TR_NOOP("a column deleted on one device and changed on the other"),
                QT_TR_NOOP("%1 columns deleted on one device and changed on the other"));
        if (!w.guesses.isEmpty()) what << tr("rows or columns paired by a guess");
        if (const std::optional<SheetTabFieldsConflict> f = m_edit->tabFieldsConflictOf(w.tabId)) {
            if (f->name) what << tr("renamed on one device and on the other");
            if (f->settings) what << tr("its settings changed on one device and on the other");
        }
        if (w.tab) what << tr("deleted on one device and changed on the other");
        if (!what.isEmpty()) out.insert(w.tabId, what.join(QStringLiteral("; ")));
    }
    return out;
}

void SheetFormVM::answerDecisions(DecisionAnswer answer)
{
    if (!showDecisionQuestion()) return;
    // Read before the flag is cleared and the close request is answered, because the branches
    // below depend on the state in which the question was asked.
    const bool leaving = decisionQuestionLeaves();
    m_askDecisions = false;
    switch (answer) {
    case DecisionAnswer::dontSave:
        if (leaving) {
            discardAndClose();
            break;
        }
        // Without a close under way there is nothing to discard and leave, so this answer acts
        // like review.
        [[fallthrough]];
    case DecisionAnswer::review:
        // showCloseConfirm() also keeps the question up, so the request to close is withdrawn
        // before the user is taken to the decision.
        if (leaving) cancelCloseRequest();
        showFirstDecision();
        break;
    case DecisionAnswer::mine:
    case DecisionAnswer::theirs:
        // Typed text has to be in its cell before everything is decided and saved, or the save
        // would miss it.
        commitCellEditor();
        m_edit->decideAll(answer == DecisionAnswer::mine);
        syncEditorText();
        if (leaving) saveAndClose();
        else save();
        break;
    }
    notify();
}

QString SheetFormVM::conflictPlace(const SheetCellConflict& c) const
{
    return c.archived ? tr("Archived %1").arg(decisionCellName(c.cell)) : cellRefLabel();
}

// Tells whether the sheet now holds this device's value at the conflict's place by comparing the
// cell itself. A tab that is gone gives false.
bool SheetFormVM::conflictShowsMine(const SheetCellConflict& c) const
{
    const int i = m_edit->sheet().tabIndexOf(c.tabId);
    return i >= 0 && SheetDecisions::cellOf(m_edit->sheet().tabs[i], c.cell, c.archived) == c.local;
}

// Takes the first entry of the first list that is not empty: cells, lines, guesses, tab fields,
// then tabs. Only the first three can name a cell; for the others, switching to the tab is enough.
void SheetFormVM::showFirstDecision()
{
    QString tabId;
    std::optional<CellRef> at;
    // A decision on an archived row is offered in the archive view.
    bool archive = false;
    if (!m_edit->cellConflicts().isEmpty()) {
        const SheetCellConflict& c = m_edit->cellConflicts().first();
        tabId = c.tabId;
        archive = c.archived;
        at = c.cell;
    } else if (!m_edit->lineConflicts().isEmpty()) {
        const SheetLineConflict& l = m_edit->lineConflicts().first();
        tabId = l.tabId;
        archive = l.archived;
        // A line is reached through its first cell: column 2 selects row 0, column 2, and row 5
        // selects row 5, column 0. selectedLineConflict then finds the line from that cell.
        at = l.column ? CellRef{0, l.index} : CellRef{l.index, 0};
    } else if (!m_edit->guessConflicts().isEmpty()) {
        const SheetGuessConflict& g = m_edit->guessConflicts().first();
        tabId = g.tabId;
        archive = g.archived && g.index >= 0;
        // A guess without a line leaves the cell unset. selectedGuess still offers it on the tab
        // through its fallback.
        if (g.index >= 0) at = g.column ? CellRef{0, g.index} : CellRef{g.index, 0};
    } else if (const QList<SheetTabFieldsConflict> fields = m_edit->tabFieldsConflicts(); !fields.isEmpty()) {
        tabId = fields.first().tabId;
    } else if (!m_edit->tabConflicts().isEmpty()) {
        tabId = m_edit->tabConflicts().first().tabId;
    }
    const int i = m_edit->sheet().tabIndexOf(tabId);
    if (i < 0) return;
    // Also runs for the tab already active when the archive is open, since the decision may lie
    // outside the archive. The archive view is turned on only after this switch.
    if (i != m_edit->sheet().activeIdx() || m_edit->showArchive()) switchTab(i);
    if (archive) {
        m_edit->setShowArchive(true);
        return;
    }
    if (at) {
        // The order matters: text typed in the old cell is stored before the selection moves, and
        // the field is loaded from the new cell afterwards.
        commitCellEditor();
        select(*at);
        syncEditorText();
    }
    // The user reviews from the keyboard as well: it goes to the grid, on the decision.
    m_gridFocused = true;
    notify();
}
