/*
 * Lays a section's list column out beside its detail area, binds the section's keys and decides
 * where the keyboard goes. A subclass calls makeColumn before setList, and before anything that
 * reaches into the column, since those use the column pointer unchecked. Two remembered values
 * steer the keyboard: m_placed, the widget that had the focus after the last placement, and
 * m_keyboardEntry, the pane through which Tab enters the detail area. Showing the section queues
 * screenAppears for a later turn of the event loop.
 */
#include "Items/Views/ItemSectionV.h"

#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabBarV.h"
#include "Tabs/DetailTabView.h"
#include "Tabs/ScreenKeys.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>

ItemSectionV::ItemSectionV(DetailAreaV::Inputs detail, DetailTabLists* lists, NotesTabsVM* notesVM,
                           PswdsTabsVM* pswdsVM, QWidget* parent)
    : QWidget(parent)
{
    // The inputs came by value, so filling in the section's own lists and view models leaves the
    // caller's copy as it was.
    detail.lists = lists;
    detail.notesVM = notesVM;
    detail.pswdsVM = pswdsVM;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setChildrenCollapsible(false);
    row->addWidget(m_split);
    m_detail = new DetailAreaV(detail, m_split);
    m_detail->setMinimumWidth(400);
    m_keys = new ScreenKeys(this);
}

ItemSectionV::~ItemSectionV() = default;

ItemListColumnV* ItemSectionV::makeColumn(ItemListColumnV::Config config, TagsMgr& tags)
{
    m_column = new ItemListColumnV(std::move(config), tags, m_split);
    return m_column;
}

void ItemSectionV::setList(QWidget* list)
{
    m_list = list;
    m_column->setList(list);
    // A splitter takes in children created with it as parent, so the detail area is already there
    // ahead of the column. Adding a widget again moves it to the end; adding the column and then
    // the detail area puts them at 0 and 1, which the stretch factor and the sizes rely on.
    m_split->addWidget(m_column);
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    m_split->setSizes({260, 840});
}

void ItemSectionV::bindSectionKeys(const SectionKeys& keys)
{
    m_keys->bindDesigned(u"⌘T", keys.onNew);
    // The condition is passed as a function, so the loading state is not fixed at binding time.
    // The callbacks are copied because keys is only a reference.
    m_keys->bindDesigned(u"⌘R", keys.onRefresh, [isLoading = keys.isLoading] { return !isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_column->searchField()->setFocus(Qt::ShortcutFocusReason); });
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        // Positions count from 0: ⌘1 calls openAt(0) and ⌘9 calls openAt(8).
        m_keys->bindDesigned(designed, [openAt = keys.openAt, i] { openAt(i); }, keys.showShortcuts);
    }
}

QList<QWidget*> ItemSectionV::keyboardRegions()
{
    DetailPanes* panes = m_detail->panes();
    QWidget* focus = window()->focusWidget();
    // Calling this also updates the entry pane, but only while the focus is outside the detail
    // area. If the keyboard entered at the left pane and moved to the right one, left still comes
    // first; following the focused pane instead would swap the order in mid-tabbing.
    if (!focus || !m_detail->isAncestorOf(focus)) m_keyboardEntry = panes->focusedPane();
    const PaneId first = m_keyboardEntry;
    const PaneId second = first == PaneId::left ? PaneId::right : PaneId::left;
    return {m_column,
            m_detail->pane(first)->contentArea(),
            m_detail->pane(first)->tabBar(),
            m_detail->pane(second)->contentArea(),
            m_detail->pane(second)->tabBar(),
            m_detail};
}

void ItemSectionV::placeKeyboard(bool unlessMoved)
{
    if (unlessMoved) {
        // No focus at all counts as not moved. If the placed widget has been destroyed, m_placed
        // is null and any focus counts as moved.
        if (QWidget* focus = window()->focusWidget(); focus && focus != m_placed) return;
    }
    DetailPanes* panes = m_detail->panes();
    const DetailTabLists& lists = panes->lists();
    PaneId pane = panes->focusedPane();
    if (!lists.selectedTab(pane)) pane = pane == PaneId::left ? PaneId::right : PaneId::left;
    if (lists.selectedTab(pane)) {
        panes->requestContentKeyboard(pane);
    } else if (m_list && m_list->isVisibleTo(m_column)) {
        // Gives the list a current row only when it has none, so an earlier position is kept. The
        // visibility test is relative to the column, so it also works while the whole section is
        // hidden.
        if (auto* rows = qobject_cast<QAbstractItemView*>(m_list); rows && rows->model() && !rows->currentIndex().isValid() &&
                                                                     rows->model()->rowCount() > 0)
            rows->setCurrentIndex(rows->model()->index(0, 0));
        m_list->setFocus(Qt::OtherFocusReason);
    } else {
        // No list yet (it is loading): the keyboard waits on the column and goes on to the list
        // when it shows.
        m_column->setFocus(Qt::OtherFocusReason);
    }
    // Records the widget that really has the focus, which may differ from the one asked, for the
    // later comparisons.
    m_placed = window()->focusWidget();
}

void ItemSectionV::listShown()
{
    QWidget* focus = window()->focusWidget();
    // Acts only if the keyboard was parked on the column and is still there. The placement starts
    // afresh, so a tab selected in the meantime wins over the list.
    if (m_placed && m_placed == m_column && focus == m_column) placeKeyboard();
}

QLineEdit* ItemSectionV::searchField() const { return m_column->searchField(); }
QToolButton* ItemSectionV::refreshButton() const { return m_column->refreshButton(); }
QToolButton* ItemSectionV::clearSearchButton() const { return m_column->clearSearchButton(); }
QWidget* ItemSectionV::loadingView() const { return m_column->loadingView(); }
QWidget* ItemSectionV::emptyView() const { return m_column->emptyView(); }
QLabel* ItemSectionV::emptyTitle() const { return m_column->emptyTitle(); }
QLabel* ItemSectionV::emptySubtitle() const { return m_column->emptySubtitle(); }
QPushButton* ItemSectionV::clearFilterButton() const { return m_column->clearFilterButton(); }
QLabel* ItemSectionV::refreshFailedNote() const { return m_column->refreshFailedNote(); }

void ItemSectionV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<ItemSectionV> self(this);
    // Each show event queues its own call, so screenAppears can run many times over the section's
    // life. A section hidden again before its turn comes is skipped.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible()) self->screenAppears();
        },
        Qt::QueuedConnection);
}

#include "moc_ItemSectionV.cpp"
