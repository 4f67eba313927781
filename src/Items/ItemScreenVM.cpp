/*
 * Joins a list's view model to the two tab panes: it passes search text on, works out what the
 * list shows, and decides in which pane an item opens. List data and loading come through virtual
 * methods that the derived template forwards to the view model. Tab, selection, focus and tag
 * filter changes all end in the one `changed` signal, after which the view reads the state afresh.
 */
#include "Items/ItemScreenVM.h"

#include "Items/ItemVMCore.h"
#include "Net/API.h"
#include "Platform/NotificationHub.h"
#include "Records/ListSearch.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

namespace {

// The first view, edit, loading or error tab of the file in the list.
std::optional<QString> primaryTabOf(const DetailTabList& tabs, const QString& fileId)
{
    const qsizetype i = itemcore::firstContentTab(tabs, fileId);
    if (i < 0) return std::nullopt;
    return tabs[i].id();
}

}  // namespace

ItemScreenVM::ItemScreenVM(DetailPanes& panes, API* api, TagsMgr* tags, QObject* parent)
    : QObject(parent), m_panes(panes), m_api(api ? api : &API::shared()), m_tags(tags ? tags : &TagsMgr::shared())
{
    connect(&m_panes.lists(), &DetailTabLists::tabsChanged, this, &ItemScreenVM::changed);
    connect(&m_panes.lists(), &DetailTabLists::selectionChanged, this, &ItemScreenVM::changed);
    connect(&m_panes, &DetailPanes::focusedPaneChanged, this, &ItemScreenVM::changed);
    connect(m_tags, &TagsMgr::activeFilterChanged, this, &ItemScreenVM::changed);
}

void ItemScreenVM::setSearchText(const QString& text)
{
    if (text == m_searchText) return;
    // Stored before the query is sent and the signals go out, so a listener that reads
    // searchText() gets the new text.
    m_searchText = text;
    sendSearchText(text);
    Q_EMIT searchTextChanged();
    Q_EMIT changed();
}

std::optional<QString> ItemScreenVM::selectedTabFileId() const
{
    const DetailTabLists& lists = m_panes.lists();
    const bool right = m_panes.focusedPane() == PaneId::right && lists.selectedTabId(PaneId::right);
    const PaneId pane = right ? PaneId::right : PaneId::left;
    const std::optional<QString> selected = lists.selectedTabId(pane);
    if (!selected) return std::nullopt;
    // A selected id that matches no tab in the pane gives no item.
    for (const DetailTabType& t : lists.tabs(pane))
        if (t.id() == *selected) return t.itemId();
    return std::nullopt;
}

QStringList ItemScreenVM::searchTokens() const
{
    return ::searchTokens(searchQuery());
}

ItemScreenVM::ListState ItemScreenVM::listState() const
{
    if (isListLoading()) return ListState::loading;
    // The order matters: with five items loaded, a failed refresh falls through to `list`, or to
    // `empty` when the filter hides all five.
    if (listRefreshFailed() && listHoldsNothing()) return ListState::failed;
    if (filteredListIsEmpty()) return ListState::empty;
    return ListState::list;
}

bool ItemScreenVM::showShortcuts() const
{
    const DetailTabLists& lists = itemLists();
    return lists.tabs(PaneId::left).isEmpty() && lists.tabs(PaneId::right).isEmpty();
}

void ItemScreenVM::appear()
{
    initialLoadIfNeeded();
    // A query left from an earlier showing that the empty field no longer shows.
    if (m_searchText.isEmpty() && !searchQuery().isEmpty()) sendSearchText(QString());
}

void ItemScreenVM::openItem(const QString& fileId, bool inSplit)
{
    DetailTabLists& lists = itemLists();
    // The left pane is searched first, so an item open in both panes is shown on the left.
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        if (const std::optional<QString> open = primaryTabOf(lists.tabs(pane), fileId)) {
            lists.setSelectedTabId(pane, *open);
            m_panes.setFocusedPane(pane);
            // Chosen again from the list, an item whose load failed is tried again.
            if (itemcore::showsFailedLoad(lists.tabs(pane), fileId)) retryFailedLoad(fileId);
            return;
        }
    }
    const bool right = inSplit || (!lists.tabs(PaneId::right).isEmpty() && m_panes.focusedPane() == PaneId::right);
    // Read before openListed(), which may select the new tab on the left and so lose the earlier
    // selection.
    const std::optional<QString> leftSelection = lists.selectedTabId(PaneId::left);
    openListed(fileId);
    if (!right) {
        m_panes.setFocusedPane(PaneId::left);
        return;
    }
    // The item always opens on the left first and is then moved; with no tab found there, nothing
    // moves.
    const std::optional<QString> opened = primaryTabOf(lists.tabs(PaneId::left), fileId);
    if (!opened) return;
    m_panes.moveTab(*opened, -1, true);
    // The old selection is restored only if its tab still exists and is no longer the selected
    // one. With A selected on the left and B opened in the split, A is selected again once B has
    // moved.
    if (leftSelection && indexOfTab(lists.tabs(PaneId::left), *leftSelection) >= 0
        && lists.selectedTabId(PaneId::left) != leftSelection) {
        lists.setSelectedTabId(PaneId::left, leftSelection);
        NotificationHub::shared().post(TabNotifications::tabStateChanged);
    }
}

void ItemScreenVM::refresh()
{
    if (isListLoading()) return;
    // The cached list is dropped before the reload is asked for, so that the reload does not find
    // the old one.
    m_api->setCachedFullList(std::nullopt);
    reloadList();
}

#include "moc_ItemScreenVM.cpp"
