#include "Passwords/Screens/PswdsScreenVM.h"

#include "Net/API.h"
#include "Passwords/PswdsVM.h"
#include "Platform/NotificationHub.h"
#include "Records/ListSearch.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

QString pswdsScreenText(const char* text)
{
    return QCoreApplication::translate("PswdsV", text);
}

// The first view, edit, loading or error tab of the file in the list.
std::optional<QString> pswdPrimaryTabId(const DetailTabList& tabs, const QString& fileId)
{
    const qsizetype i = itemcore::firstContentTab(tabs, fileId);
    if (i < 0) return std::nullopt;
    return tabs[i].id();
}

const DetailTabType* pswdSelectedTabIn(const DetailTabList& tabs, const std::optional<QString>& selected)
{
    if (!selected) return nullptr;
    for (const DetailTabType& t : tabs)
        if (t.id() == *selected) return &t;
    return nullptr;
}

}  // namespace

PswdsScreenVM::EmptyTexts PswdsScreenVM::emptyTexts(bool tagFilterActive, bool hasSearchText)
{
    EmptyTexts t;
    t.symbol = tagFilterActive ? QStringLiteral("tag")
                               : (hasSearchText ? QStringLiteral("magnifyingglass") : QStringLiteral("key.fill"));
    t.showsClearFilter = tagFilterActive;
    if (tagFilterActive) {
        t.title = pswdsScreenText("No matching items");
        t.subtitle = hasSearchText ? pswdsScreenText("Nothing matches the tag filter and search")
                                   : pswdsScreenText("Nothing matches the tag filter");
    } else if (hasSearchText) {
        t.title = pswdsScreenText("No passwords found");
        t.subtitle = pswdsScreenText("Try adjusting your search terms");
    } else {
        t.title = pswdsScreenText("No passwords yet");
        t.subtitle = pswdsScreenText("Click + to add your first password");
    }
    return t;
}

PswdsScreenVM::PswdsScreenVM(PswdsVM& vm, DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent)
    : QObject(parent), m_vm(vm), m_panes(panes), m_api(api ? api : &API::shared()),
      m_tags(tags ? tags : &TagsMgr::shared())
{
    connect(&m_vm, &PswdsVM::filtersChanged, this, [this] {
        clampSelection();
        Q_EMIT groupsChanged();
        Q_EMIT changed();
    });
    connect(&m_vm, &PswdsVM::isLoadingChanged, this, &PswdsScreenVM::changed);
    connect(&m_vm, &PswdsVM::searchQueryChanged, this, &PswdsScreenVM::changed);
    connect(&m_panes.lists(), &DetailTabLists::tabsChanged, this, &PswdsScreenVM::changed);
    connect(&m_panes.lists(), &DetailTabLists::selectionChanged, this, &PswdsScreenVM::changed);
    connect(&m_panes, &DetailPanes::focusedPaneChanged, this, &PswdsScreenVM::changed);
    connect(m_tags, &TagsMgr::activeFilterChanged, this, &PswdsScreenVM::changed);
}

void PswdsScreenVM::setSearchText(const QString& text)
{
    if (text == m_searchText) return;
    m_searchText = text;
    m_vm.sendSearchText(text);
    Q_EMIT searchTextChanged();
    Q_EMIT changed();
}

std::optional<QString> PswdsScreenVM::selectedTabFileId() const
{
    const DetailTabLists& lists = m_panes.lists();
    const bool right = m_panes.focusedPane() == PaneId::right && lists.selectedTabId(PaneId::right);
    const PaneId pane = right ? PaneId::right : PaneId::left;
    const DetailTabType* t = pswdSelectedTabIn(lists.tabs(pane), lists.selectedTabId(pane));
    if (!t) return std::nullopt;
    return t->itemId();
}

std::optional<QString> PswdsScreenVM::selectedGroupDomain() const
{
    const DetailTabLists& lists = m_panes.lists();
    const DetailTabType* t = pswdSelectedTabIn(lists.tabs(PaneId::left), lists.selectedTabId(PaneId::left));
    if (!t || t->kind() != DetailTabType::Kind::pswdGroup) return std::nullopt;
    return t->rootDomain();
}

bool PswdsScreenVM::isGroupSelected(const PswdGroup& group) const
{
    if (group.items.size() == 1) return selectedTabFileId() == group.items.first().id;
    if (selectedGroupDomain() == group.rootDomain) return true;
    const std::optional<QString> fileId = selectedTabFileId();
    if (!fileId) return false;
    for (const PswdItem& item : group.items)
        if (item.id == *fileId) return true;
    return false;
}

QStringList PswdsScreenVM::searchTokens() const
{
    return ::searchTokens(m_vm.searchQuery());
}

bool PswdsScreenVM::isLoading() const
{
    return m_vm.isLoading();
}

PswdsScreenVM::ListState PswdsScreenVM::listState() const
{
    if (m_vm.isLoading()) return ListState::loading;
    if (m_vm.filteredPswds().isEmpty()) return ListState::empty;
    return ListState::list;
}

PswdsScreenVM::EmptyTexts PswdsScreenVM::currentEmptyTexts() const
{
    return emptyTexts(m_tags->activeFilter().has_value(), !m_searchText.isEmpty());
}

bool PswdsScreenVM::showShortcuts() const
{
    return m_vm.detailTabs().isEmpty() && m_vm.splitTabs().isEmpty();
}

int PswdsScreenVM::shortcutNumber(int position) const
{
    return showShortcuts() && position >= 0 && position < 9 ? position + 1 : 0;
}

void PswdsScreenVM::appear()
{
    m_vm.initialLoadIfNeeded();
    // A query left from an earlier showing that the empty field no longer shows.
    if (m_searchText.isEmpty() && !m_vm.searchQuery().isEmpty()) m_vm.sendSearchText(QString());
}

void PswdsScreenVM::openPswd(const QString& fileId, bool inSplit)
{
    DetailTabLists& lists = m_vm.lists();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        if (const std::optional<QString> open = pswdPrimaryTabId(lists.tabs(pane), fileId)) {
            lists.setSelectedTabId(pane, *open);
            m_panes.setFocusedPane(pane);
            return;
        }
    }
    const bool right = inSplit || (!lists.tabs(PaneId::right).isEmpty() && m_panes.focusedPane() == PaneId::right);
    const std::optional<QString> leftSelection = lists.selectedTabId(PaneId::left);
    m_vm.openPswd(fileId, false);
    if (!right) {
        m_panes.setFocusedPane(PaneId::left);
        return;
    }
    const std::optional<QString> opened = pswdPrimaryTabId(lists.tabs(PaneId::left), fileId);
    if (!opened) return;
    m_panes.moveTab(*opened, -1, true);
    if (leftSelection && indexOfTab(lists.tabs(PaneId::left), *leftSelection) >= 0
        && lists.selectedTabId(PaneId::left) != leftSelection) {
        lists.setSelectedTabId(PaneId::left, leftSelection);
        NotificationHub::shared().post(TabNotifications::tabStateChanged);
    }
}

void PswdsScreenVM::selectAndOpen(const PswdItem& item, bool inSplit)
{
    m_selectedPswd = item;
    Q_EMIT selectionChanged();
    openPswd(item.id, inSplit);
}

void PswdsScreenVM::openGroup(const QString& rootDomain)
{
    m_vm.openGroupTab(rootDomain);
}

void PswdsScreenVM::openGroupOrItem(const PswdGroup& group)
{
    if (group.items.size() > 1) {
        m_vm.openGroupTab(group.rootDomain);
    } else if (group.items.size() == 1) {
        m_selectedPswd = group.items.first();
        Q_EMIT selectionChanged();
        openPswd(group.items.first().id, false);
    }
}

void PswdsScreenVM::openGroupAt(int position)
{
    const QList<PswdGroup>& groups = m_vm.groupedPswds();
    if (position < 0 || position >= groups.size()) return;
    openGroupOrItem(groups[position]);
}

void PswdsScreenVM::openFirstResult()
{
    const QList<PswdGroup>& groups = m_vm.groupedPswds();
    if (groups.isEmpty()) return;
    openGroupOrItem(groups.first());
}

void PswdsScreenVM::openNewPswdTab()
{
    m_vm.openNewPswdTab(m_panes.focusedPane() == PaneId::right ? PaneId::right : PaneId::left);
}

void PswdsScreenVM::refresh()
{
    if (m_vm.isLoading()) return;
    m_api->setCachedFullList(std::nullopt);
    [](QPointer<PswdsVM> vm) -> QCoro::Task<void> {
        if (vm) co_await vm->loadPswds(false);
    }(QPointer<PswdsVM>(&m_vm));
}

void PswdsScreenVM::selectPrevious()
{
    const QList<PswdItem>& list = m_vm.filteredPswds();
    if (list.isEmpty()) return;
    m_selectedPswdIndex = qMax(m_selectedPswdIndex - 1, 0);
    m_selectedPswd = list[m_selectedPswdIndex];
    Q_EMIT selectionChanged();
}

void PswdsScreenVM::selectNext()
{
    const QList<PswdItem>& list = m_vm.filteredPswds();
    if (list.isEmpty()) return;
    m_selectedPswdIndex = qMin(m_selectedPswdIndex + 1, int(list.size()) - 1);
    m_selectedPswd = list[m_selectedPswdIndex];
    Q_EMIT selectionChanged();
}

void PswdsScreenVM::openSelection()
{
    if (m_selectedPswd) openPswd(m_selectedPswd->id, false);
}

void PswdsScreenVM::clampSelection()
{
    const QList<PswdItem>& list = m_vm.filteredPswds();
    const int n = int(list.size());
    if (m_selectedPswdIndex >= n) m_selectedPswdIndex = n > 0 ? n - 1 : 0;
    if (n > 0) m_selectedPswd = list[m_selectedPswdIndex];
    Q_EMIT selectionChanged();
}

#include "moc_PswdsScreenVM.cpp"
