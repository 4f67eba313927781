/*
 * Builds the notes section around one NotesScreenVM, a Qt child of the view. The column's
 * callbacks, the toolbar's sheet button and the section keys pass input to that object, and its
 * changed signal comes back to refresh, which redraws the column. The view takes loading, search
 * and filter state from the screen object and keeps no copy.
 */
#include "Notes/Screens/NotesView.h"

#include "Tabs/TabLook.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Tabs/DetailPanes.h"
#include "Tags/TagsMgr.h"

#include <QToolButton>

NotesView::NotesView(NotesVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : ItemSectionV(std::move(detail), &vm.lists(), &vm, nullptr, parent)
{
    setObjectName(QStringLiteral("notesScreen"));
    setAccessibleName(tr("Notes"));
    // Made before the column, because makeColumn already needs its tags. The panes come from the
    // detail area of the base class, which is built by now.
    m_screen = new NotesScreenVM(vm, *detailArea()->panes(), api, tags, this);
    ItemListColumnV::Config column;
    column.prefix = QStringLiteral("notes");
    column.newLabel = tr("New Note");
    column.newButtonName = QStringLiteral("newNoteButton");
    column.loadingText = tr("Loading notes...");
    column.emptySymbol = QStringLiteral("note.text");
    column.loadFailedTitle = tr("Failed to load notes");
    column.refreshFailedText = tr("Could not refresh. Showing notes as last loaded.");
    column.onNew = [this] { m_screen->openNewNoteTab(false); };
    column.onRefresh = [this] { m_screen->refresh(); };
    column.onSearchChanged = [this](const QString& text) { m_screen->setSearchText(text); };
    column.onSearchReturn = [this] { m_screen->openFirstMatch(); };
    column.onClearFilter = [this] { m_screen->tags().setActiveFilter(std::nullopt); };
    ItemListColumnV* listColumn = makeColumn(std::move(column), m_screen->tags());
    m_newSheet = new QToolButton(listColumn);
    m_newSheet->setObjectName(QStringLiteral("newSheetButton"));
    TabLook::setSymbolFace(m_newSheet, QStringLiteral("▦"));
    m_newSheet->setToolTip(tr("New Sheet"));
    m_newSheet->setAccessibleName(tr("New Sheet"));
    connect(m_newSheet, &QToolButton::clicked, this, [this] { m_screen->openNewNoteTab(true); });
    listColumn->addToolbarWidget(m_newSheet);
    m_list = new NotesList(*m_screen, listColumn);
    setList(m_list);

    // Matched by position: new note, refresh, is loading, open at position, shortcuts shown. The
    // two state entries are functions, so they answer with the state at the time of the call.
    bindSectionKeys({[this] { m_screen->openNewNoteTab(false); }, [this] { m_screen->refresh(); },
                     [this] { return m_screen->isLoading(); }, [this](int i) { m_screen->openNoteAtPosition(i); },
                     [this] { return m_screen->showShortcuts(); }});

    connect(m_screen, &NotesScreenVM::changed, this, &NotesView::refresh);
    // The signal reports later changes only, so the state at construction is drawn by hand, once
    // the list is in place.
    refresh();
}

NotesView::~NotesView() = default;

QPushButton* NotesView::newNoteButton() const { return column()->newButton(); }

void NotesView::refresh()
{
    showColumnState(*m_screen, [this] {
        // An empty list is worded by its cause: an active tag filter, a search text, both or
        // neither.
        return NoteRowFormat::emptyTexts(m_screen->tags().activeFilter().has_value(), !m_screen->searchText().isEmpty());
    });
}

void NotesView::screenAppears()
{
    m_screen->appear();
}

#include "moc_NotesView.cpp"
