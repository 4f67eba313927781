#include "Tabs/DetailPanes.h"

#include "Platform/NotificationHub.h"
#include "Tabs/DetailViewportStore.h"
#include "Tabs/TabNotifications.h"

namespace {

void postPanesTabStateChanged()
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

// The selection after the tab at `removedAt` left a pane whose selection was `selected`.
std::optional<QString> selectionAfterRemoval(const DetailTabList& remaining, const std::optional<QString>& selected,
                                             const QString& removedId, qsizetype removedAt)
{
    if (remaining.isEmpty()) return std::nullopt;
    if (selected && *selected == removedId) return remaining[std::min(removedAt, remaining.size() - 1)].id();
    return selected;
}

}  // namespace

std::optional<DetailTabType> DetailTabLists::selectedTab(PaneId pane) const
{
    const std::optional<QString>& sel = selectedTabId(pane);
    if (!sel) return std::nullopt;
    for (const DetailTabType& t : tabs(pane)) {
        if (t.id() == *sel) return t;
    }
    return std::nullopt;
}

void DetailTabLists::setTabs(PaneId pane, DetailTabList tabs)
{
    DetailTabList& target = pane == PaneId::left ? m_left : m_right;
    // Tabs equal by their items' equality may still carry news that it leaves out (the sharing
    // state, the link, the key material): the new values are kept either way, and a change of the
    // sharing state is told like any other (a header shows the recipients of a note just shared).
    bool changed = !(target == tabs);
    for (qsizetype i = 0; !changed && i < tabs.size(); ++i) changed = !target[i].sameSharing(tabs[i]);
    target = std::move(tabs);
    if (changed) Q_EMIT tabsChanged(pane);
}

void DetailTabLists::setSelectedTabId(PaneId pane, std::optional<QString> tabId)
{
    std::optional<QString>& target = pane == PaneId::left ? m_leftSelected : m_rightSelected;
    if (target == tabId) return;
    target = std::move(tabId);
    Q_EMIT selectionChanged(pane);
}

DetailPanes::DetailPanes(DetailTabLists* lists, QObject* parent) : QObject(parent), m_lists(lists) {}

void DetailPanes::setFocusedPane(PaneId pane)
{
    if (pane == m_focusedPane) return;
    m_focusedPane = pane;
    Q_EMIT focusedPaneChanged(pane);
}

void DetailPanes::setDraggedTabId(std::optional<QString> tabId)
{
    if (tabId == m_draggedTabId) return;
    m_draggedTabId = std::move(tabId);
    Q_EMIT draggedTabIdChanged();
}

void DetailPanes::openTab(const DetailTabType& tab, bool inSplit)
{
    const QString id = tab.id();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        for (const DetailTabType& t : m_lists->tabs(pane)) {
            const bool same = t.id() == id || (tab.isPrimary() && t.isPrimary() && t.itemId() == tab.itemId() &&
                                               t.isPasswordKind() == tab.isPasswordKind());
            if (same) {
                m_lists->setSelectedTabId(pane, t.id());
                setFocusedPane(pane);
                return;
            }
        }
    }
    const PaneId target = (inSplit || (hasSplit() && m_focusedPane == PaneId::right)) ? PaneId::right : PaneId::left;
    DetailTabList tabs = m_lists->tabs(target);
    tabs << tab;
    m_lists->setTabs(target, tabs);
    m_lists->setSelectedTabId(target, id);
    setFocusedPane(target);
    postPanesTabStateChanged();
}

bool DetailPanes::moveTab(const QString& tabId, int index, bool toRight)
{
    const PaneId source = toRight ? PaneId::left : PaneId::right;
    const PaneId target = otherPane(source);
    DetailTabList from = m_lists->tabs(source);
    const qsizetype at = indexOfTab(from, tabId);
    if (at < 0) return false;
    const DetailTabType moved = from.takeAt(at);
    DetailTabList to = m_lists->tabs(target);
    if (index < 0 || index >= to.size()) {
        to << moved;
    } else {
        to.insert(index, moved);
    }
    const std::optional<QString> sourceSelection =
        selectionAfterRemoval(from, m_lists->selectedTabId(source), tabId, at);
    // The tab joins the target pane before it leaves the source pane: at no moment is it in
    // neither pane, so the screen it leaves does not take it for closed (an edit would end
    // there, with its live text and its draft), and the screen it gets attaches to the same
    // edit session.
    // Where the tab was scrolled to and where its editor's caret stood go with it, before the
    // screen in the target pane is built and reads them.
    DetailViewportStore::shared().carry(DetailViewportKey::of(source, tabId), DetailViewportKey::of(target, tabId));
    m_lists->setTabs(target, to);
    m_lists->setTabs(source, from);
    m_lists->setSelectedTabId(target, tabId);
    m_lists->setSelectedTabId(source, sourceSelection);
    setFocusedPane(target);
    requestContentKeyboard(target);
    postPanesTabStateChanged();
    return true;
}

void DetailPanes::moveSelectedTabToOtherPane()
{
    const PaneId source = m_focusedPane == PaneId::right ? PaneId::right : PaneId::left;
    const std::optional<QString> selected = m_lists->selectedTabId(source);
    if (!selected) return;
    moveTab(*selected, -1, source == PaneId::left);
}

void DetailPanes::emptyPane(PaneId pane)
{
    m_lists->setTabs(pane, {});
    m_lists->setSelectedTabId(pane, std::nullopt);
}

void DetailPanes::focusRightPaneFirstTab()
{
    setFocusedPane(PaneId::right);
    const DetailTabList& right = m_lists->tabs(PaneId::right);
    m_lists->setSelectedTabId(PaneId::right, right.isEmpty() ? std::nullopt : std::optional(right.first().id()));
    requestContentKeyboard(PaneId::right);
}

void DetailPanes::focusLeftPaneLastTab()
{
    setFocusedPane(PaneId::left);
    const DetailTabList& left = m_lists->tabs(PaneId::left);
    m_lists->setSelectedTabId(PaneId::left, left.isEmpty() ? std::nullopt : std::optional(left.last().id()));
    requestContentKeyboard(PaneId::left);
}

#include "moc_DetailPanes.cpp"
