/*
 * Keeps the strip's own state (the rename, the delete question, the marks) and turns user input
 * into calls to the owner's actions. Selecting, renaming or deleting changes no tab here: the
 * owner acts on the call and brings the result back through setTabs(), which emits changed() when
 * something visible differs. An action left unset is skipped.
 */
#include "Sheets/Screens/SheetTabBarVM.h"

#include <tuple>

namespace {

// Spaces and tabs at both ends go; line breaks are not whitespace here.
QString sheetTabTrimBlanks(const QString& text)
{
    // "  Q1\n" becomes "Q1\n", since the line break stops the scan from the end. Text of blanks
    // alone comes out empty.
    qsizetype from = 0;
    qsizetype to = text.size();
    const auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return text.mid(from, to - from);
}

}  // namespace

SheetTabBarVM::SheetTabBarVM(bool isEditable, Actions actions, QObject* parent)
    : QObject(parent), m_editable(isEditable), m_act(std::move(actions))
{
}

void SheetTabBarVM::setMarkedTabs(const QHash<QString, QString>& why)
{
    if (why == m_marked) return;
    m_marked = why;
    Q_EMIT changed();
}

void SheetTabBarVM::setTabs(const QList<SheetTab>& tabs, int activeIdx, bool showArchive)
{
    // The owner hands the tabs over on every change of its sheet; the strip only cares for what
    // it shows, and redrawing it would end a rename in progress.
    const auto shown = [](const QList<SheetTab>& list) {
        QList<std::tuple<QString, QString, qsizetype>> out;
        // -1 tells a tab without an archive from one whose archive is empty (0). Changes to cells
        // alone compare equal, so m_tabs then keeps its older copy: rely on it only for ids, names
        // and archive sizes.
        for (const SheetTab& t : list) out.append({t.id, t.name, t.archive ? t.archive->size() : -1});
        return out;
    };
    if (activeIdx == m_activeIdx && showArchive == m_showArchive && shown(tabs) == shown(m_tabs)) return;
    const bool activeMoved = activeIdx != m_activeIdx;
    m_tabs = tabs;
    m_activeIdx = activeIdx;
    m_showArchive = showArchive;
    // Another tab became active while a name was being typed: the typed name is kept.
    if (activeMoved && m_renamingIdx) commitRename(*m_renamingIdx);
    Q_EMIT changed();
}

int SheetTabBarVM::archiveCount() const
{
    if (m_activeIdx < 0 || m_activeIdx >= m_tabs.size()) return 0;
    const std::optional<QList<SheetRow>>& archive = m_tabs[m_activeIdx].archive;
    return archive ? int(archive->size()) : 0;
}

void SheetTabBarVM::add()
{
    if (m_editable && m_act.onAdd) m_act.onAdd();
}

void SheetTabBarVM::selectTab(int index)
{
    if (m_editable && m_act.setShowArchive) m_act.setShowArchive(false);
    if (m_act.setActiveIdx) m_act.setActiveIdx(index);
}

void SheetTabBarVM::startRename(int index)
{
    if (!m_editable || index < 0 || index >= m_tabs.size()) return;
    m_renamingIdx = index;
    m_renameText = m_tabs[index].name;
    Q_EMIT changed();
}

void SheetTabBarVM::setRenameText(const QString& text)
{
    m_renameText = text;
}

void SheetTabBarVM::commitRename(int index)
{
    const QString name = sheetTabTrimBlanks(m_renameText);
    const bool wasRenaming = m_renamingIdx.has_value();
    // The rename is closed before the owner is called, because onRename may lead straight back
    // into setTabs(), which would commit an open rename again. A blank name just ends the rename.
    m_renamingIdx.reset();
    m_renameText.clear();
    if (!name.isEmpty() && m_act.onRename) m_act.onRename(index, name);
    if (wasRenaming) Q_EMIT changed();
}

void SheetTabBarVM::cancelRename()
{
    m_renamingIdx.reset();
    m_renameText.clear();
    Q_EMIT changed();
}

void SheetTabBarVM::endRenameAfterClick(std::optional<int> notedIdx, bool focusInTextEditor)
{
    // With tab 1 noted at the click and tab 2 being renamed by now, the newer rename goes on.
    if (!notedIdx || m_renamingIdx != notedIdx || focusInTextEditor) return;
    cancelRename();
}

void SheetTabBarVM::requestDelete(int index)
{
    if (!offersDelete()) return;
    m_pendingDeleteIdx = index;
    m_showDeleteConfirm = true;
    Q_EMIT changed();
}

void SheetTabBarVM::confirmDelete()
{
    // Copied out and cleared first, so the question is already closed if onDelete hands new tabs
    // back at once.
    const std::optional<int> pending = m_pendingDeleteIdx;
    m_pendingDeleteIdx.reset();
    m_showDeleteConfirm = false;
    if (pending && m_act.onDelete) m_act.onDelete(*pending);
    Q_EMIT changed();
}

void SheetTabBarVM::cancelDelete()
{
    m_pendingDeleteIdx.reset();
    m_showDeleteConfirm = false;
    Q_EMIT changed();
}

void SheetTabBarVM::toggleArchive()
{
    // m_showArchive itself changes only when the owner answers through setTabs().
    if (m_act.setShowArchive) m_act.setShowArchive(!m_showArchive);
}

#include "moc_SheetTabBarVM.cpp"
