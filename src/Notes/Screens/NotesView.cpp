#include "Notes/Screens/NotesView.h"

#include "Tabs/TabLook.h"
#include "Items/Views/ItemListColumnV.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/ScreenKeys.h"
#include "Tags/TagsMgr.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>
#include <QToolButton>

NotesView::NotesView(NotesVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("notesScreen"));
    setAccessibleName(tr("Notes"));
    detail.lists = &vm.lists();
    detail.notesVM = &vm;
    detail.pswdsVM = nullptr;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    row->addWidget(split);
    m_detail = new DetailAreaV(detail, split);
    m_detail->setMinimumWidth(400);
    m_screen = new NotesScreenVM(vm, *m_detail->panes(), api, tags, this);
    ItemListColumnV::Config column;
    column.prefix = QStringLiteral("notes");
    column.newLabel = tr("New Note");
    column.newButtonName = QStringLiteral("newNoteButton");
    column.loadingText = tr("Loading notes...");
    column.emptySymbol = QStringLiteral("note.text");
    column.onNew = [this] { m_screen->openNewNoteTab(false); };
    column.onRefresh = [this] { m_screen->refresh(); };
    column.onSearchChanged = [this](const QString& text) { m_screen->setSearchText(text); };
    column.onSearchReturn = [this] { m_screen->openFirstMatch(); };
    column.onClearFilter = [this] { m_screen->tags().setActiveFilter(std::nullopt); };
    m_column = new ItemListColumnV(std::move(column), m_screen->tags(), split);
    m_newSheet = new QToolButton(m_column);
    m_newSheet->setObjectName(QStringLiteral("newSheetButton"));
    TabLook::setSymbolFace(m_newSheet, QStringLiteral("▦"));
    m_newSheet->setToolTip(tr("New Sheet"));
    m_newSheet->setAccessibleName(tr("New Sheet"));
    connect(m_newSheet, &QToolButton::clicked, this, [this] { m_screen->openNewNoteTab(true); });
    m_column->addToolbarWidget(m_newSheet);
    m_list = new NotesList(*m_screen, m_column);
    m_column->setList(m_list);
    split->addWidget(m_column);
    split->addWidget(m_detail);
    split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    split->setSizes({260, 840});

    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(u"⌘T", [this] { m_screen->openNewNoteTab(false); });
    m_keys->bindDesigned(u"⌘R", [this] { m_screen->refresh(); }, [this] { return !m_screen->isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_column->searchField()->setFocus(Qt::ShortcutFocusReason); });
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        m_keys->bindDesigned(designed, [this, i] { m_screen->openNoteAtPosition(i); },
                             [this] { return m_screen->showShortcuts(); });
    }

    connect(m_screen, &NotesScreenVM::changed, this, &NotesView::refresh);
    refresh();
}

NotesView::~NotesView() = default;

QLineEdit* NotesView::searchField() const { return m_column->searchField(); }
QPushButton* NotesView::newNoteButton() const { return m_column->newButton(); }
QToolButton* NotesView::refreshButton() const { return m_column->refreshButton(); }
QToolButton* NotesView::clearSearchButton() const { return m_column->clearSearchButton(); }
QWidget* NotesView::loadingView() const { return m_column->loadingView(); }
QWidget* NotesView::emptyView() const { return m_column->emptyView(); }
QLabel* NotesView::emptyTitle() const { return m_column->emptyTitle(); }
QLabel* NotesView::emptySubtitle() const { return m_column->emptySubtitle(); }
QPushButton* NotesView::clearFilterButton() const { return m_column->clearFilterButton(); }

void NotesView::refresh()
{
    m_column->setRefreshEnabled(!m_screen->isLoading());
    m_column->setSearchText(m_screen->searchText());
    switch (m_screen->listState()) {
    case NotesScreenVM::ListState::loading:
        m_column->showLoading();
        break;
    case NotesScreenVM::ListState::empty: {
        const NoteRowFormat::EmptyTexts t =
            NoteRowFormat::emptyTexts(m_screen->tags().activeFilter().has_value(), !m_screen->searchText().isEmpty());
        m_column->showEmpty(t.symbol, t.title, t.subtitle, t.showsClearFilter);
        break;
    }
    case NotesScreenVM::ListState::list:
        m_column->showList();
        break;
    }
}

void NotesView::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<NotesView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible()) self->m_screen->appear();
        },
        Qt::QueuedConnection);
}

#include "moc_NotesView.cpp"
