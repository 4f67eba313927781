#include "Passwords/Screens/PswdsV.h"

#include "Items/Views/ItemListColumnV.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/ScreenKeys.h"
#include "Tags/TagsMgr.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>

PswdsV::PswdsV(PswdsVM& vm, DetailAreaV::Inputs detail, API* api, TagsMgr* tags, QWidget* parent)
    : QWidget(parent), m_vm(vm)
{
    setObjectName(QStringLiteral("passwordsScreen"));
    setAccessibleName(tr("Passwords"));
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
    m_screen = new PswdsScreenVM(vm, *m_detail->panes(), api, tags, this);
    ItemListColumnV::Config column;
    column.prefix = QStringLiteral("pswds");
    column.newLabel = tr("New Password");
    column.newButtonName = QStringLiteral("newPswdButton");
    column.hintOnNewButton = true;
    column.loadingText = tr("Loading passwords...");
    column.emptySymbol = QStringLiteral("key.fill");
    column.onNew = [this] { m_screen->openNewPswdTab(); };
    column.onRefresh = [this] { m_screen->refresh(); };
    column.onSearchChanged = [this](const QString& text) { m_screen->setSearchText(text); };
    column.onSearchReturn = [this] { m_screen->openFirstResult(); };
    column.onClearFilter = [this] { m_screen->tags().setActiveFilter(std::nullopt); };
    m_listPane = new ItemListColumnV(std::move(column), m_screen->tags(), split);
    m_list = new PswdGroupList(*m_screen, m_listPane);
    m_listPane->setList(m_list);
    split->addWidget(m_listPane);
    split->addWidget(m_detail);
    split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    split->setSizes({260, 840});

    m_keys = new ScreenKeys(this);
    m_keys->bindDesigned(u"⌘T", [this] { m_screen->openNewPswdTab(); });
    m_keys->bindDesigned(u"⌘R", [this] { m_screen->refresh(); }, [this] { return !m_screen->isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_listPane->searchField()->setFocus(Qt::ShortcutFocusReason); });
    // The list's keyboard selection answers only while the list column has the focus, so the
    // arrows and Return keep their meaning inside the detail panes.
    m_keys->bind(QKeySequence(Qt::Key_Up), [this] { m_screen->selectPrevious(); }, [this] { return listHasFocus(); });
    m_keys->bind(QKeySequence(Qt::Key_Down), [this] { m_screen->selectNext(); }, [this] { return listHasFocus(); });
    m_keys->bind(QKeySequence(Qt::Key_Return), [this] { m_screen->openSelection(); },
                 [this] { return listHasFocus() && QApplication::focusWidget() != m_listPane->searchField(); });
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        m_keys->bindDesigned(designed, [this, i] { m_screen->openGroupAt(i); },
                             [this] { return m_screen->showShortcuts(); });
    }

    connect(m_screen, &PswdsScreenVM::changed, this, &PswdsV::refresh);
    refresh();
}

PswdsV::~PswdsV() = default;

bool PswdsV::listHasFocus() const
{
    const QWidget* f = QApplication::focusWidget();
    return f && (f == m_listPane || m_listPane->isAncestorOf(f));
}

QLineEdit* PswdsV::searchField() const { return m_listPane->searchField(); }
QPushButton* PswdsV::newPswdButton() const { return m_listPane->newButton(); }
QToolButton* PswdsV::refreshButton() const { return m_listPane->refreshButton(); }
QToolButton* PswdsV::clearSearchButton() const { return m_listPane->clearSearchButton(); }
QWidget* PswdsV::loadingView() const { return m_listPane->loadingView(); }
QWidget* PswdsV::emptyView() const { return m_listPane->emptyView(); }
QLabel* PswdsV::emptyTitle() const { return m_listPane->emptyTitle(); }
QLabel* PswdsV::emptySubtitle() const { return m_listPane->emptySubtitle(); }
QPushButton* PswdsV::clearFilterButton() const { return m_listPane->clearFilterButton(); }

void PswdsV::refresh()
{
    m_listPane->setRefreshEnabled(!m_screen->isLoading());
    m_listPane->setSearchText(m_screen->searchText());
    switch (m_screen->listState()) {
    case PswdsScreenVM::ListState::loading:
        m_listPane->showLoading();
        break;
    case PswdsScreenVM::ListState::empty: {
        const PswdsScreenVM::EmptyTexts t = m_screen->currentEmptyTexts();
        m_listPane->showEmpty(t.symbol, t.title, t.subtitle, t.showsClearFilter);
        break;
    }
    case PswdsScreenVM::ListState::list:
        m_listPane->showList();
        break;
    }
}

void PswdsV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<PswdsV> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible()) self->m_screen->appear();
        },
        Qt::QueuedConnection);
}

#include "moc_PswdsV.cpp"
