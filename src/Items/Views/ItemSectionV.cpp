#include "Items/Views/ItemSectionV.h"

#include "Tabs/ScreenKeys.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSplitter>

ItemSectionV::ItemSectionV(DetailAreaV::Inputs detail, DetailTabLists* lists, NotesTabsVM* notesVM,
                           PswdsTabsVM* pswdsVM, QWidget* parent)
    : QWidget(parent)
{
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
    m_column->setList(list);
    m_split->addWidget(m_column);
    m_split->addWidget(m_detail);
    m_split->setStretchFactor(1, 1);
    // The list starts wider than its ideal 200 so that the toolbar's labels fit this platform's fonts.
    m_split->setSizes({260, 840});
}

void ItemSectionV::bindSectionKeys(const SectionKeys& keys)
{
    m_keys->bindDesigned(u"⌘T", keys.onNew);
    m_keys->bindDesigned(u"⌘R", keys.onRefresh, [isLoading = keys.isLoading] { return !isLoading(); });
    m_keys->bindDesigned(u"⇧⌘F", [this] { m_column->searchField()->setFocus(Qt::ShortcutFocusReason); });
    for (int i = 0; i < 9; ++i) {
        const QString designed = QStringLiteral("⌘") + QString::number(i + 1);
        m_keys->bindDesigned(designed, [openAt = keys.openAt, i] { openAt(i); }, keys.showShortcuts);
    }
}

QLineEdit* ItemSectionV::searchField() const { return m_column->searchField(); }
QToolButton* ItemSectionV::refreshButton() const { return m_column->refreshButton(); }
QToolButton* ItemSectionV::clearSearchButton() const { return m_column->clearSearchButton(); }
QWidget* ItemSectionV::loadingView() const { return m_column->loadingView(); }
QWidget* ItemSectionV::emptyView() const { return m_column->emptyView(); }
QLabel* ItemSectionV::emptyTitle() const { return m_column->emptyTitle(); }
QLabel* ItemSectionV::emptySubtitle() const { return m_column->emptySubtitle(); }
QPushButton* ItemSectionV::clearFilterButton() const { return m_column->clearFilterButton(); }

void ItemSectionV::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // On the next turn: the screen shows as soon as the session is signed in, while the restore
    // of the session is still filling in the identity that requests are checked against.
    QPointer<ItemSectionV> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->isVisible()) self->screenAppears();
        },
        Qt::QueuedConnection);
}

#include "moc_ItemSectionV.cpp"
