/*
 * Builds the passwords section and keeps its widgets in step with PswdsScreenVM. Input goes one
 * way, from buttons, keys and the search field into the view model; its changed() signal comes
 * back to refresh(), which reads the whole state again and picks the page of the stack. The
 * constructor's order is binding: the detail area supplies the panes the view model needs, and the
 * view model must exist before the list column connects to it. Loading the data is left to
 * appear(), called one event-loop turn after the screen is shown.
 */
#include "Passwords/Screens/PswdsScreenV.h"

#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdListV.h"
#include "Tabs/ScreenKeys.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabLook.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagFilterBarV.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Parses the designed shortcut, folds it and renders the folded sequence, so labels and tooltips
// name the folded keys and not the designed symbols.
QString pswdsScreenHint(QStringView designed)
{
    return KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(designed)));
}

QLabel* pswdsScreenLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    return l;
}

// Changes the text colour only; the rest of the widget's palette stays. The colour is looked up
// from the source widget, not from the one being coloured.
void pswdsScreenSecondary(QWidget* w, const QWidget* source)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, TabLook::secondary(source));
    w->setPalette(p);
}

}  // namespace

PswdsScreenV::PswdsScreenV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("passwordsScreen"));
    setAccessibleName(tr("Passwords"));
    // The inputs were passed by value, so these overrides stay in this copy. They must be set
    // before DetailAreaV is built from it below.
    detail.lists = &vm.lists();
    detail.notesVM = nullptr;
    detail.pswdsVM = &vm;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    row->addWidget(split);
    m_detail = new DetailAreaV(detail, split);
    m_detail->setMinimumWidth(400);
    // Needs the panes of the detail area just built, and must itself exist before buildListPane(),
    // which connects to it and hands it to the list.
    m_screen = new PswdsScreenVM(vm, *m_detail->panes(), api, tags, this);
    m_listPane = buildListPane();
    // The detail area was created with the splitter as its parent and so is already inside; adding
    // both in this order puts the list column to its left.
    split->addWidget(m_listPane);
    split->addWidget(m_detail);
    // Index 1 is the detail area: it takes the extra width when the window grows.
    split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    split->setSizes({260, 840});

    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(u"⌘T", [this] { m_screen->openNewPswdTab(); });
    // The key follows the same condition as the Refresh button, which refresh() disables during a
    // load.
    m_keys->bindDesigned(u"⌘R", [this] { m_screen->refresh(); }, [this] { return !m_screen->isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    // The list's keyboard selection answers only while the list column has the focus, so the
    // arrows and Return keep their meaning inside the detail panes.
    m_keys->bind(QKeySequence(Qt::Key_Up), [this] { m_screen->selectPrevious(); }, [this] { return listHasFocus(); });
    m_keys->bind(QKeySequence(Qt::Key_Down), [this] { m_screen->selectNext(); }, [this] { return listHasFocus(); });
    // Return inside the search field is left to its returnPressed signal, which opens the first
    // result; without the exception this binding would claim the key there too.
    m_keys->bind(QKeySequence(Qt::Key_Return), [this] { m_screen->openSelection(); },
                 [this] { return listHasFocus() && QApplication::focusWidget() != m_search; });
    // Digits count from one and positions from zero: i = 0 binds ⌘1 to the first group, i = 8
    // binds ⌘9 to the ninth. Each callback captures its own copy of i.
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        m_keys->bindDesigned(designed, [this, i] { m_screen->openGroupAt(i); },
                             [this] { return m_screen->showShortcuts(); });
    }

    // Connected only now because refresh() touches widgets that buildListPane() creates; the
    // direct call then shows the state the view model already has.
    connect(m_screen, &PswdsScreenVM::changed, this, &PswdsScreenV::refresh);
    refresh();
}

PswdsScreenV::~PswdsScreenV() = default;

bool PswdsScreenV::listHasFocus() const
{
    const QWidget* f = QApplication::focusWidget();
    // The column itself is tested separately, since isAncestorOf() does not count a widget as its
    // own ancestor. Without any focus widget the answer is false.
    return f && (f == m_listPane || m_listPane->isAncestorOf(f));
}

// Creates the widgets that refresh() and restyle() use, so neither may run before it. It returns
// the finished column, which the constructor places in the splitter.
QWidget* PswdsScreenV::buildListPane()
{
    auto* pane = new QWidget(this);
    pane->setObjectName(QStringLiteral("pswdsListPane"));
    pane->setMinimumWidth(160);
    // The upper bound also limits the splitter handle; the starting width of 260 set in the
    // constructor lies within 160 to 280.
    pane->setMaximumWidth(280);
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Toolbar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 8);
    bar->setSpacing(8);
    m_newPswd = new QPushButton(QStringLiteral("+ ") + tr("New Password") + QStringLiteral(" ") + pswdsScreenHint(u"⌘T"), pane);
    m_newPswd->setObjectName(QStringLiteral("newPswdButton"));
    m_newPswd->setAccessibleName(tr("New Password"));
    m_newPswd->setToolTip(tr("New Password (%1)").arg(pswdsScreenHint(u"⌘T")));
    m_newPswd->setFont(TabLook::font(pane, 13, true));
    m_newPswd->setCursor(Qt::PointingHandCursor);
    {
        QPalette p = m_newPswd->palette();
        p.setColor(QPalette::Button, TabLook::withAlpha(TabLook::accent(pane), 0.85));
        p.setColor(QPalette::ButtonText, Qt::white);
        m_newPswd->setPalette(p);
    }
    connect(m_newPswd, &QPushButton::clicked, this, [this] { m_screen->openNewPswdTab(); });
    bar->addWidget(m_newPswd);
    bar->addStretch(1);
    m_refresh = new QToolButton(pane);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setText(QStringLiteral("↻"));
    m_refresh->setToolTip(tr("Refresh (%1)").arg(pswdsScreenHint(u"⌘R")));
    m_refresh->setAccessibleName(m_refresh->toolTip());
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_screen->refresh(); });
    bar->addWidget(m_refresh);
    col->addLayout(bar);

    // Search box.
    auto* search = new QWidget(pane);
    search->setObjectName(QStringLiteral("pswdsSearchBar"));
    auto* sr = new QHBoxLayout(search);
    sr->setContentsMargins(12, 0, 12, 8);
    sr->setSpacing(6);
    auto* glass = new SymbolView(QStringLiteral("magnifyingglass"), 12, search);
    glass->setColor(TabLook::secondary(search));
    glass->setFixedSize(14, 14);
    sr->addWidget(glass);
    m_search = new QLineEdit(search);
    m_search->setObjectName(QStringLiteral("pswdsSearchField"));
    m_search->setPlaceholderText(tr("Search (%1)").arg(pswdsScreenHint(u"⇧⌘F")));
    m_search->setAccessibleName(tr("Search"));
    m_search->setFont(TabLook::font(search, 12));
    // The filter sees Escape before the field does, see eventFilter().
    m_search->installEventFilter(this);
    // textChanged also fires for changes made in code, so clearing the field with the button
    // reaches the view model by this same path.
    connect(m_search, &QLineEdit::textChanged, m_screen, &PswdsScreenVM::setSearchText);
    connect(m_search, &QLineEdit::returnPressed, m_screen, &PswdsScreenVM::openFirstResult);
    sr->addWidget(m_search, 1);
    m_clear = new QToolButton(search);
    m_clear->setObjectName(QStringLiteral("clearSearchButton"));
    m_clear->setText(QStringLiteral("✕"));
    m_clear->setToolTip(tr("Clear search"));
    m_clear->setAccessibleName(tr("Clear search"));
    m_clear->setAutoRaise(true);
    connect(m_clear, &QToolButton::clicked, this, [this] { m_search->clear(); });
    sr->addWidget(m_clear);
    auto* filter = new TagFilterBarV(m_screen->tags(), search);
    filter->setObjectName(QStringLiteral("pswdsTagFilter"));
    sr->addWidget(filter);
    col->addWidget(search);
    auto* divider = new QFrame(pane);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    col->addWidget(divider);

    m_stack = new QStackedWidget(pane);
    // Loading.
    m_loading = new QWidget(m_stack);
    m_loading->setObjectName(QStringLiteral("pswdsLoadingView"));
    {
        auto* lc = new QVBoxLayout(m_loading);
        lc->setSpacing(16);
        lc->addStretch(1);
        auto* busy = new QProgressBar(m_loading);
        // An empty range from 0 to 0 makes Qt show a busy indicator without a percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(120);
        busy->setAccessibleName(tr("Loading passwords..."));
        lc->addWidget(busy, 0, Qt::AlignHCenter);
        m_loadingText = pswdsScreenLabel(tr("Loading passwords..."), TabLook::font(m_loading, 14), m_loading);
        lc->addWidget(m_loadingText);
        lc->addStretch(1);
    }
    m_stack->addWidget(m_loading);
    // Empty.
    m_empty = new QWidget(m_stack);
    m_empty->setObjectName(QStringLiteral("pswdsEmptyView"));
    {
        auto* ec = new QVBoxLayout(m_empty);
        ec->setContentsMargins(16, 60, 16, 16);
        ec->setSpacing(8);
        m_emptySymbol = new SymbolView(QStringLiteral("key.fill"), 48, m_empty);
        m_emptySymbol->setFixedSize(56, 56);
        ec->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
        // Title and subtitle start empty; refresh() fills them whenever the empty page is to be
        // shown.
        m_emptyTitle = pswdsScreenLabel(QString(), TabLook::font(m_empty, 18, true), m_empty);
        m_emptyTitle->setObjectName(QStringLiteral("pswdsEmptyTitle"));
        ec->addWidget(m_emptyTitle);
        m_emptySubtitle = pswdsScreenLabel(QString(), TabLook::font(m_empty, 14), m_empty);
        ec->addWidget(m_emptySubtitle);
        m_clearFilter = new QPushButton(tr("Clear Filter"), m_empty);
        m_clearFilter->setObjectName(QStringLiteral("clearFilterButton"));
        m_clearFilter->setAccessibleName(tr("Clear Filter"));
        // Removes the tag filter alone; a search text stays and can keep the list empty.
        connect(m_clearFilter, &QPushButton::clicked, this, [this] { m_screen->tags().setActiveFilter(std::nullopt); });
        ec->addWidget(m_clearFilter, 0, Qt::AlignHCenter);
        ec->addStretch(1);
    }
    m_stack->addWidget(m_empty);
    m_list = new PswdListV(*m_screen, m_stack);
    m_stack->addWidget(m_list);
    col->addWidget(m_stack, 1);
    // These two pages have nothing to take the focus on a click, so the filter watches their mouse
    // presses to release the search field.
    for (QWidget* w : {m_loading, m_empty}) w->installEventFilter(this);
    // Comes last because it colours labels and the symbol made above.
    restyle();
    return pane;
}

void PswdsScreenV::restyle()
{
    // Colours are read from the screen itself, whose palette change triggers this method. Setting
    // them changes only the children's palettes, so it does not trigger itself again.
    pswdsScreenSecondary(m_loadingText, this);
    pswdsScreenSecondary(m_emptySubtitle, this);
    m_emptySymbol->setColor(TabLook::secondary(this));
}

void PswdsScreenV::changeEvent(QEvent* e)
{
    // The base class handles the event first. The null test below covers a palette change that
    // arrives before buildListPane() has made the symbol.
    QWidget::changeEvent(e);
    // Colours derived from the palette follow a switch between light and dark.
    if (e->type() == QEvent::PaletteChange && m_emptySymbol) restyle();
}

void PswdsScreenV::refresh()
{
    m_refresh->setEnabled(!m_screen->isLoading());
    m_clear->setVisible(!m_screen->searchText().isEmpty());
    // Written only when the texts differ: setText() moves the cursor to the end, which would
    // disturb typing in the middle of a word, as each keystroke can come back here through
    // changed().
    if (m_search->text() != m_screen->searchText()) m_search->setText(m_screen->searchText());
    switch (m_screen->listState()) {
    case PswdsScreenVM::ListState::loading:
        m_stack->setCurrentWidget(m_loading);
        break;
    case PswdsScreenVM::ListState::empty: {
        // The texts depend on both the tag filter and the search, so they are fetched anew each
        // time and not only when the page changes.
        const PswdsScreenVM::EmptyTexts t = m_screen->currentEmptyTexts();
        m_emptySymbol->setSymbol(t.symbol);
        m_emptyTitle->setText(t.title);
        m_emptySubtitle->setText(t.subtitle);
        m_clearFilter->setVisible(t.showsClearFilter);
        m_stack->setCurrentWidget(m_empty);
        break;
    }
    case PswdsScreenVM::ListState::list:
        m_stack->setCurrentWidget(m_list);
        break;
    }
}

void PswdsScreenV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<PswdsScreenV> self(this);
    // Visibility is asked again on that later turn, so a screen hidden in the meantime does not
    // call appear(). The QPointer covers one destroyed by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible()) self->m_screen->appear();
        },
        Qt::QueuedConnection);
}

bool PswdsScreenV::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Escape leaves the field but keeps its text. Returning true consumes the key, so neither
        // the field nor its parents handle it.
        m_search->clearFocus();
        return true;
    }
    if ((watched == m_loading || watched == m_empty) && event->type() == QEvent::MouseButtonPress) {
        // Only the search field gives up the focus. The event is not consumed and goes on to the
        // base class.
        if (QWidget* f = QApplication::focusWidget(); f == m_search) f->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}
