/*
 * Decides what the password list shows when it is empty, which row counts as selected, and what a
 * click, a key or a shortcut opens. Two views of the same data are used: rows and position
 * shortcuts work on groupedPswds(), while the arrow keys walk the flat filteredPswds(). The
 * keyboard selection is an index together with a copy of the item, so a change of the filters has
 * to bring both back into range before anyone is told.
 */
#include "Passwords/Screens/PswdsScreenVM.h"

#include "Passwords/PswdsVM.h"
#include "Tabs/DetailPanes.h"
#include "Tags/TagsMgr.h"

#include <QCoreApplication>

namespace {

QString pswdsScreenText(const char* text)
{
    // The translation context is a fixed name, so the strings are looked up under PswdsV and not
    // under this class.
    return QCoreApplication::translate("PswdsV", text);
}

const DetailTabType* pswdSelectedTabIn(const DetailTabList& tabs, const std::optional<QString>& selected)
{
    // No selection and an id that matches no tab both give null. The result points into the given
    // list and is valid only as long as that list is.
    if (!selected) return nullptr;
    for (const DetailTabType& t : tabs)
        if (t.id() == *selected) return &t;
    return nullptr;
}

}  // namespace

PswdsScreenVM::EmptyTexts PswdsScreenVM::emptyTexts(bool tagFilterActive, bool hasSearchText)
{
    EmptyTexts t;
    // The tag filter outranks the search: with both active the tag symbol and title are used, and
    // the search shows only in the subtitle.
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
    : ItemScreenVMOf(vm, panes, api, tags, parent)
{
    connect(&m_vm, &PswdsVM::filtersChanged, this, [this] {
        // Clamps before the other signals, so that their listeners find a selection that fits the
        // new list.
        clampSelection();
        Q_EMIT groupsChanged();
        Q_EMIT changed();
    });
}

bool PswdsScreenVM::filteredListIsEmpty() const
{
    return m_vm.filteredPswds().isEmpty();
}

std::optional<QString> PswdsScreenVM::selectedGroupDomain() const
{
    const DetailTabLists& lists = panes().lists();
    // Only the left pane is looked at; a group tab selected elsewhere does not count.
    const DetailTabType* t = pswdSelectedTabIn(lists.tabs(PaneId::left), lists.selectedTabId(PaneId::left));
    if (!t || t->kind() != DetailTabType::Kind::pswdGroup) return std::nullopt;
    return t->rootDomain();
}

bool PswdsScreenVM::isGroupSelected(const PswdGroup& group) const
{
    // A group of one is matched by its password. A larger group is selected by its own tab or by
    // the tab of one of its members.
    if (group.items.size() == 1) return selectedTabFileId() == group.items.first().id;
    if (selectedGroupDomain() == group.rootDomain) return true;
    const std::optional<QString> fileId = selectedTabFileId();
    if (!fileId) return false;
    for (const PswdItem& item : group.items)
        if (item.id == *fileId) return true;
    return false;
}

PswdsScreenVM::EmptyTexts PswdsScreenVM::currentEmptyTexts() const
{
    return emptyTexts(tags().activeFilter().has_value(), !searchText().isEmpty());
}

int PswdsScreenVM::shortcutNumber(int position) const
{
    // Position 0 gives 1 and position 8 gives 9; 0 means that the row has no shortcut.
    return showShortcuts() && position >= 0 && position < 9 ? position + 1 : 0;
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
    // Several passwords open the group tab, a single one opens directly and becomes the keyboard
    // selection. A group without items does nothing.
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
    // A shortcut can name a position beyond the last group, such as ⌘7 with four groups; it is
    // ignored.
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
    m_vm.openNewPswdTab(panes().focusedPane() == PaneId::right ? PaneId::right : PaneId::left);
}

void PswdsScreenVM::selectPrevious()
{
    const QList<PswdItem>& list = m_vm.filteredPswds();
    if (list.isEmpty()) return;
    // Stops at the first row without wrapping; an index of -1 also lands on 0.
    m_selectedPswdIndex = qMax(m_selectedPswdIndex - 1, 0);
    m_selectedPswd = list[m_selectedPswdIndex];
    Q_EMIT selectionChanged();
}

void PswdsScreenVM::selectNext()
{
    const QList<PswdItem>& list = m_vm.filteredPswds();
    if (list.isEmpty()) return;
    // Stops at the last row: with five items, index 4 stays 4. From -1 the first step selects row
    // 0.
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
    keepRowInRange(m_vm.filteredPswds(), m_selectedPswdIndex, m_selectedPswd);
    // Sent even if the selection stayed the same.
    Q_EMIT selectionChanged();
}

#include "moc_PswdsScreenVM.cpp"
