#include "Notes/Screens/NotesScreenVM.h"

#include "Net/API.h"
#include "Notes/NotesVM.h"
#include "Platform/NotificationHub.h"
#include "Records/ListSearch.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QPointer>

namespace {

// The first view, edit, loading or error tab of the file in the list.
std::optional<QString> primaryTabId(const DetailTabList& tabs, const QString& fileId)
{
    const qsizetype i = itemcore::firstContentTab(tabs, fileId);
    if (i < 0) return std::nullopt;
    return tabs[i].id();
}

std::optional<QString> itemOfSelected(const DetailTabList& tabs, const std::optional<QString>& selected)
{
    if (!selected) return std::nullopt;
    for (const DetailTabType& t : tabs)
        if (t.id() == *selected) return t.itemId();
    return std::nullopt;
}

}  // namespace

NotesScreenVM::NotesScreenVM(NotesVM& vm, DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent)
    : QObject(parent), m_vm(vm), m_panes(panes), m_api(api ? api : &API::shared()),
      m_tags(tags ? tags : &TagsMgr::shared())
{
    connect(&m_vm, &NotesVM::filteredNotesChanged, this, [this] {
        syncSelection();
        Q_EMIT changed();
    });
    connect(&m_vm, &NotesVM::isLoadingChanged, this, &NotesScreenVM::changed);
    connect(&m_vm, &NotesVM::searchQueryChanged, this, &NotesScreenVM::changed);
    connect(&m_panes.lists(), &DetailTabLists::tabsChanged, this, &NotesScreenVM::changed);
    connect(&m_panes.lists(), &DetailTabLists::selectionChanged, this, &NotesScreenVM::changed);
    connect(&m_panes, &DetailPanes::focusedPaneChanged, this, &NotesScreenVM::changed);
    connect(m_tags, &TagsMgr::activeFilterChanged, this, &NotesScreenVM::changed);
}

void NotesScreenVM::setSearchText(const QString& text)
{
    if (text == m_searchText) return;
    m_searchText = text;
    m_vm.sendSearchText(text);
    Q_EMIT searchTextChanged();
    Q_EMIT changed();
}

std::optional<QString> NotesScreenVM::selectedTabFileId() const
{
    const DetailTabLists& lists = m_panes.lists();
    if (m_panes.focusedPane() == PaneId::right && lists.selectedTabId(PaneId::right))
        return itemOfSelected(lists.tabs(PaneId::right), lists.selectedTabId(PaneId::right));
    return itemOfSelected(lists.tabs(PaneId::left), lists.selectedTabId(PaneId::left));
}

QStringList NotesScreenVM::searchTokens() const
{
    return ::searchTokens(m_vm.searchQuery());
}

bool NotesScreenVM::isLoading() const
{
    return m_vm.isLoading();
}

NotesScreenVM::ListState NotesScreenVM::listState() const
{
    if (m_vm.isLoading()) return ListState::loading;
    if (m_vm.filteredNotes().isEmpty()) return ListState::empty;
    return ListState::list;
}

bool NotesScreenVM::showShortcuts() const
{
    return m_vm.detailTabs().isEmpty() && m_vm.splitTabs().isEmpty();
}

void NotesScreenVM::appear()
{
    m_vm.initialLoadIfNeeded();
    // A query left from an earlier showing that the empty field no longer shows.
    if (m_searchText.isEmpty() && !m_vm.searchQuery().isEmpty()) m_vm.sendSearchText(QString());
}

void NotesScreenVM::openNote(const QString& fileId, bool inSplit)
{
    DetailTabLists& lists = m_vm.lists();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        if (const std::optional<QString> open = primaryTabId(lists.tabs(pane), fileId)) {
            lists.setSelectedTabId(pane, *open);
            m_panes.setFocusedPane(pane);
            return;
        }
    }
    const bool right = inSplit || (!lists.tabs(PaneId::right).isEmpty() && m_panes.focusedPane() == PaneId::right);
    const std::optional<QString> leftSelection = lists.selectedTabId(PaneId::left);
    m_vm.openNote(fileId, false);
    if (!right) {
        m_panes.setFocusedPane(PaneId::left);
        return;
    }
    const std::optional<QString> opened = primaryTabId(lists.tabs(PaneId::left), fileId);
    if (!opened) return;
    m_panes.moveTab(*opened, -1, true);
    if (leftSelection && indexOfTab(lists.tabs(PaneId::left), *leftSelection) >= 0
        && lists.selectedTabId(PaneId::left) != leftSelection) {
        lists.setSelectedTabId(PaneId::left, leftSelection);
        NotificationHub::shared().post(TabNotifications::tabStateChanged);
    }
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
    if (position < 0 || position >= notes.size()) return;
    openNote(notes[position].id, false);
}

void NotesScreenVM::openNewNoteTab(bool isSheet)
{
    const DetailTabType tab = DetailTabType::newNote(NewTabState::fresh(isSheet));
    DetailTabLists& lists = m_vm.lists();
    const PaneId pane =
        (!lists.tabs(PaneId::right).isEmpty() && m_panes.focusedPane() == PaneId::right) ? PaneId::right : PaneId::left;
    DetailTabList tabs = lists.tabs(pane);
    tabs << tab;
    lists.setTabs(pane, tabs);
    lists.setSelectedTabId(pane, tab.id());
}

void NotesScreenVM::refresh()
{
    if (m_vm.isLoading()) return;
    m_api->setCachedFullList(std::nullopt);
    [](QPointer<NotesVM> vm) -> QCoro::Task<void> {
        if (vm) co_await vm->loadNotes(false);
    }(QPointer<NotesVM>(&m_vm));
}

void NotesScreenVM::syncSelection()
{
    const QList<NoteItem>& notes = m_vm.filteredNotes();
    const int n = int(notes.size());
    if (m_selectedNoteIndex >= n) m_selectedNoteIndex = n > 0 ? n - 1 : 0;
    if (n > 0) m_selectedNote = notes[m_selectedNoteIndex];
    Q_EMIT selectionChanged();
}

#include "moc_NotesScreenVM.cpp"
