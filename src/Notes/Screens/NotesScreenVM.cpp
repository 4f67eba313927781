/*
 * Turns row clicks, the search field's Return, position keys and new-tab requests into a chosen
 * row and changed tab lists. Existing notes open through openNote by id, while a new note or sheet
 * is appended to a pane's list here. When the filtered notes change, the chosen row is fitted to
 * them before changed() is emitted, so listeners do not draw with a stale row.
 */
#include "Notes/Screens/NotesScreenVM.h"

#include "Notes/NotesVM.h"
#include "Tabs/DetailPanes.h"


NotesScreenVM::NotesScreenVM(NotesVM& vm, DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent)
    : ItemScreenVMOf(vm, panes, api, tags, parent)
{
    connect(&m_vm, &NotesVM::filteredNotesChanged, this, [this] {
        syncSelection();
        Q_EMIT changed();
    });
}

bool NotesScreenVM::filteredListIsEmpty() const
{
    return m_vm.filteredNotes().isEmpty();
}

void NotesScreenVM::selectAndOpen(int position, const NoteItem& note, bool inSplit)
{
    m_selectedNoteIndex = position;
    m_selectedNote = note;
    Q_EMIT selectionChanged();
    openNote(note.id, inSplit);
}

void NotesScreenVM::openFirstMatch()
{
    const QList<NoteItem>& notes = m_vm.filteredNotes();
    if (notes.isEmpty()) return;
    m_selectedNote = notes.first();
    m_selectedNoteIndex = 0;
    Q_EMIT selectionChanged();
    openNote(notes.first().id, false);
}

void NotesScreenVM::openNoteAtPosition(int position)
{
    const QList<NoteItem>& notes = m_vm.filteredNotes();
    // With three notes, position 2 opens the last and position 3 does nothing. The chosen row is
    // left alone either way.
    if (position < 0 || position >= notes.size()) return;
    openNote(notes[position].id, false);
}

void NotesScreenVM::openNewNoteTab(bool isSheet)
{
    const DetailTabType tab = DetailTabType::newNote(NewTabState::fresh(isSheet));
    DetailTabLists& lists = m_vm.lists();
    // Focus alone is not enough: while the right pane has no tabs, the new tab goes left.
    const PaneId pane =
        (!lists.tabs(PaneId::right).isEmpty() && panes().focusedPane() == PaneId::right) ? PaneId::right : PaneId::left;
    DetailTabList tabs = lists.tabs(pane);
    tabs << tab;
    lists.setTabs(pane, tabs);
    // Selected by id, so the tab must already be in the stored list.
    lists.setSelectedTabId(pane, tab.id());
}

void NotesScreenVM::syncSelection()
{
    keepRowInRange(m_vm.filteredNotes(), m_selectedNoteIndex, m_selectedNote);
    Q_EMIT selectionChanged();
}

#include "moc_NotesScreenVM.cpp"
