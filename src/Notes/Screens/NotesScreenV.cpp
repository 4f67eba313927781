/*
 * Builds the notes screen, a list pane beside the detail area, and ties both to one NotesScreenVM.
 * Buttons, keys and the search field call that view model; its change signal runs refresh(), which
 * copies the state back into the widgets and picks the loading, empty or list page. This fixes the
 * order of construction: the detail area supplies the panes the view model needs, and the list
 * pane connects its widgets to the view model. The view model's appear() runs when the screen is
 * shown, not when it is built.
 */
#include "Notes/Screens/NotesScreenV.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteRowFormat.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NotesListV.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Tabs/ScreenKeys.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagFilterBarV.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {


// Wraps its text, so a long translation grows downwards instead of forcing the narrow list pane
// wider.
QLabel* label(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// The secondary text colour of `source`'s palette (the screen's, so that a repeat does not fade
// the colour again).
void setSecondary(QWidget* w, const QWidget* source)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, TabLook::secondary(source));
    w->setPalette(p);
}

}  // namespace

NotesScreenV::NotesScreenV(NotesVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("notesScreen"));
    setAccessibleName(tr("Notes"));
    // Set here whatever the caller passed, so that the detail area works on the same notes view
    // model as the list. The inputs are a copy, so the caller's own are untouched.
    detail.lists = &vm.lists();
    detail.notesVM = &vm;
    detail.pswdsVM = nullptr;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    row->addWidget(split);
    // With the splitter as parent the area already takes a place in it, ahead of the list pane.
    // The addWidget() calls below move it to second place, which puts the list first.
    m_detail = new DetailAreaV(detail, split);
    m_detail->setMinimumWidth(400);
    m_screen = new NotesScreenVM(vm, *m_detail->panes(), api, tags, this);
    QWidget* listPane = buildListPane();
    split->addWidget(listPane);
    split->addWidget(m_detail);
    // Index 1 is the detail area: it takes up the width gained when the window grows, and the list
    // pane stays as it is.
    split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    split->setSizes({260, 840});

    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(u"⌘T", [this] { m_screen->openNewNoteTab(false); });
    // The condition mirrors the refresh button, which refresh() disables during loading.
    m_keys->bindDesigned(u"⌘R", [this] { m_screen->refresh(); }, [this] { return !m_screen->isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    // The position i counts from 0 and the digit is i + 1: ⌘1 opens position 0 and ⌘9 position 8,
    // the same numbers that NoteRowFormat::shortcutNumber() gives the rows. The condition reads
    // the same showShortcuts() flag, so keys and printed numbers agree.
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        m_keys->bindDesigned(designed, [this, i] { m_screen->openNoteAtPosition(i); },
                             [this] { return m_screen->showShortcuts(); });
    }

    connect(m_screen, &NotesScreenVM::changed, this, &NotesScreenV::refresh);
    // The signal reports later changes; the state at start has to be shown by hand.
    refresh();
}

NotesScreenV::~NotesScreenV() = default;

// Stacks the toolbar, the search row and the three pages in one column. m_screen must exist before
// the call, because the connections, the tag filter and the list use it at once. Which page shows,
// and the texts of the empty page, are left to refresh().
QWidget* NotesScreenV::buildListPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("notesListPane"));
    pane->setMinimumWidth(160);
    // Below the limit the user can drag the divider freely; the starting width of 260 lies inside
    // this range.
    pane->setMaximumWidth(280);
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Toolbar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    m_newNote = new QPushButton(QStringLiteral("+ ") + tr("New Note"), pane);
    m_newNote->setObjectName(QStringLiteral("newNoteButton"));
    m_newNote->setAccessibleName(tr("New Note"));
    m_newNote->setToolTip(tr("New Note (%1)").arg(NoteScreenLook::hint(u"⌘T")));
    m_newNote->setFont(TabLook::font(pane, 13, true));
    m_newNote->setCursor(Qt::PointingHandCursor);
    {
        QPalette p = m_newNote->palette();
        p.setColor(QPalette::Button, TabLook::withAlpha(TabLook::accent(pane), 0.85));
        p.setColor(QPalette::ButtonText, Qt::white);
        m_newNote->setPalette(p);
    }
    connect(m_newNote, &QPushButton::clicked, this, [this] { m_screen->openNewNoteTab(false); });
    bar->addWidget(m_newNote);
    m_newSheet = new QToolButton(pane);
    m_newSheet->setObjectName(QStringLiteral("newSheetButton"));
    m_newSheet->setText(QStringLiteral("▦"));
    m_newSheet->setToolTip(tr("New Sheet"));
    m_newSheet->setAccessibleName(tr("New Sheet"));
    connect(m_newSheet, &QToolButton::clicked, this, [this] { m_screen->openNewNoteTab(true); });
    bar->addWidget(m_newSheet);
    bar->addStretch(1);
    m_refresh = new QToolButton(pane);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setText(QStringLiteral("↻"));
    m_refresh->setToolTip(tr("Refresh (%1)").arg(NoteScreenLook::hint(u"⌘R")));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_screen->refresh(); });
    bar->addWidget(m_refresh);
    col->addLayout(bar);

    // Search bar.
    auto* search = new QWidget(pane);
    search->setObjectName(QStringLiteral("notesSearchBar"));
    auto* sr = new QHBoxLayout(search);
    sr->setContentsMargins(12, 0, 12, 8);
    sr->setSpacing(6);
    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), 12, search);
    glass->setColor(TabLook::secondary(search));
    glass->setFixedSize(14, 14);
    sr->addWidget(glass);
    m_search = new QLineEdit(search);
    m_search->setObjectName(QStringLiteral("notesSearchField"));
    m_search->setPlaceholderText(tr("Search (%1)").arg(NoteScreenLook::hint(u"⇧⌘F")));
    m_search->setAccessibleName(tr("Search"));
    m_search->setFont(TabLook::font(search, 12));
    m_search->installEventFilter(this);
    // One half of a two-way link: typing goes to the view model here, and text the view model
    // holds comes back in refresh().
    connect(m_search, &QLineEdit::textChanged, m_screen, &NotesScreenVM::setSearchText);
    connect(m_search, &QLineEdit::returnPressed, m_screen, &NotesScreenVM::openFirstMatch);
    sr->addWidget(m_search, 1);
    m_clear = new QToolButton(search);
    m_clear->setObjectName(QStringLiteral("clearSearchButton"));
    m_clear->setText(QStringLiteral("✕"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setAutoRaise(true);
    // Emptying the field emits textChanged, which clears the view model's search text as well, so
    // no second call is needed.
    connect(m_clear, &QToolButton::clicked, this, [this] { m_search->clear(); });
    sr->addWidget(m_clear);
    auto* filter = new TagFilterBarV(m_screen->tags(), search);
    filter->setObjectName(QStringLiteral("notesTagFilter"));
    sr->addWidget(filter);
    col->addWidget(search);
    col->addWidget(NoteScreenLook::divider(pane));

    m_stack = new QStackedWidget(pane);
    // Loading.
    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(QStringLiteral("notesLoadingView"));
    {
        auto* lc = new QVBoxLayout(m_loading);
        lc->addStretch(1);
        auto* busy = new QProgressBar(m_loading);
        // A minimum and maximum of 0 make Qt show a moving busy indicator instead of a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(120);
        busy->setAccessibleName(tr("Loading notes..."));
        lc->addWidget(busy, 0, Qt::AlignHCenter);
        m_loadingText = label(tr("Loading notes..."), TabLook::font(m_loading, 14), m_loading);
        lc->addWidget(m_loadingText);
        lc->addStretch(1);
    }
    m_stack->addWidget(m_loading);
    // Empty.
    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("notesEmptyView"));
    {
        auto* ec = new QVBoxLayout(m_empty);
        ec->setContentsMargins(16, 60, 16, 16);
        ec->setSpacing(8);
        m_emptySymbol = new SymbolView(QStringLiteral("note.text"), 48, m_empty);
        m_emptySymbol->setFixedSize(56, 56);
        ec->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
        // Title and subtitle start empty, since they depend on the filter and the search;
        // refresh() sets them before it shows this page.
        m_emptyTitle = label(QString(), TabLook::font(m_empty, 18, true), m_empty);
        ec->addWidget(m_emptyTitle);
        m_emptySubtitle = label(QString(), TabLook::font(m_empty, 14), m_empty);
        ec->addWidget(m_emptySubtitle);
        m_clearFilter = new QPushButton(tr("Clear Filter"), m_empty);
        m_clearFilter->setObjectName(QStringLiteral("clearFilterButton"));
        m_clearFilter->setAccessibleName(tr("Clear Filter"));
        // Removes the tag filter and leaves the search text alone, so a search may still narrow
        // the list afterwards.
        connect(m_clearFilter, &QPushButton::clicked, this, [this] { m_screen->tags().setActiveFilter(std::nullopt); });
        ec->addWidget(m_clearFilter, 0, Qt::AlignHCenter);
        ec->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    m_list = new NotesListV(*m_screen, m_stack);
    m_stack->addWidget(m_list);
    col->addWidget(m_stack, 1);
    // Lets eventFilter() see clicks on the two pages that hold no rows; the list page is not
    // watched.
    for (QWidget* w : {m_loading, m_empty}) w->installEventFilter(this);
    // Comes after the pages, because it colours labels and a symbol created above.
    restyle();
    return pane;
}

// Takes the colours from the screen's palette and sets them on the children. A palette set on a
// child sends its change event to that child, so this does not run the screen's changeEvent()
// again.
void NotesScreenV::restyle()
{
    setSecondary(m_loadingText, this);
    setSecondary(m_emptySubtitle, this);
    m_emptySymbol->setColor(TabLook::secondary(this));
}

void NotesScreenV::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Colours derived from the palette follow a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && m_emptySymbol) restyle();
}

void NotesScreenV::refresh()
{
    m_refresh->setEnabled(!m_screen->isLoading());
    m_clear->setVisible(!m_screen->searchText().isEmpty());
    // Setting equal text again would throw the cursor to the end while the user types in the
    // middle. A real difference does emit textChanged, but that only hands the view model the text
    // it already has.
    if (m_search->text() != m_screen->searchText()) m_search->setText(m_screen->searchText());
    switch (m_screen->listState()) {
    case NotesScreenVM::ListState::loading:
        m_stack->setCurrentWidget(m_loading);
        break;
    case NotesScreenVM::ListState::empty: {
        const NoteRowFormat::EmptyTexts t =
            NoteRowFormat::emptyTexts(m_screen->tags().activeFilter().has_value(), !m_screen->searchText().isEmpty());
        m_emptySymbol->setSymbol(t.symbol);
        m_emptyTitle->setText(t.title);
        m_emptySubtitle->setText(t.subtitle);
        m_clearFilter->setVisible(t.showsClearFilter);
        m_stack->setCurrentWidget(m_empty);
        break;
    }
    case NotesScreenVM::ListState::list:
        m_stack->setCurrentWidget(m_list);
        break;
    }
}

void NotesScreenV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<NotesScreenV> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Between the show event and this turn the screen may have been destroyed, which the
            // guarded pointer catches, or hidden again, which the visibility test catches.
            if (self && self->isVisible()) self->m_screen->appear();
        },
        Qt::QueuedConnection);
}

bool NotesScreenV::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape leaves the field but keeps the search text. Returning true stops the event here,
        // so the field does not handle the key as well.
        m_search->clearFocus();
        return true;
    }
    if ((watched == m_loading || watched == m_empty) && event->type() == QEvent::MouseButtonPress) {
        // Takes the focus away only when the search field holds it. The click is not consumed and
        // goes on to the page.
        if (QWidget* f = QApplication::focusWidget(); f == m_search) f->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}
