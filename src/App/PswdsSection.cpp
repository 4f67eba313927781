#include "App/PswdsSection.h"

#include "Passwords/PswdsVM.h"

#include <QPointer>

PswdsSection::PswdsSection(PswdsVM& vm, QObject* parent) : QObject(parent), m_vm(vm)
{
    connect(&m_vm, &PswdsVM::pswdsChanged, this, [this] {
        const int count = itemCount();
        if (count != m_count) {
            m_count = count;
            Q_EMIT m_events.itemCountChanged();
        }
        Q_EMIT m_events.itemsChanged();
    });
    connect(&m_vm, &PswdsVM::hasLoadedListOnceChanged, this, [this] {
        if (m_vm.hasLoadedListOnce()) Q_EMIT m_events.listLoadedOnce();
    });
}

DetailTabLists& PswdsSection::lists()
{
    return m_vm.lists();
}

bool PswdsSection::hasLoadedListOnce() const
{
    return m_vm.hasLoadedListOnce();
}

bool PswdsSection::isLoading() const
{
    return m_vm.isLoading();
}

bool PswdsSection::hasPerformedInitialLoad() const
{
    return m_vm.hasPerformedInitialLoad();
}

void PswdsSection::initialLoadIfNeeded()
{
    m_vm.initialLoadIfNeeded();
}

int PswdsSection::itemCount() const
{
    return int(m_vm.pswds().size());
}

bool PswdsSection::listsItem(const QString& fileId) const
{
    return m_vm.listedPswd(fileId).has_value();
}

QSet<QString> PswdsSection::allItemIds() const
{
    QSet<QString> ids;
    for (const PswdItem& p : m_vm.allPswds()) ids.insert(p.id);
    return ids;
}

QSet<QString> PswdsSection::absentKeptDrafts() const
{
    QSet<QString> ids;
    for (auto it = m_vm.absentKeptDrafts().cbegin(); it != m_vm.absentKeptDrafts().cend(); ++it) ids.insert(it.key());
    return ids;
}

bool PswdsSection::restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId)
{
    return pane == PaneId::left ? m_vm.restoreTabs(tabs, selectedId) : m_vm.restoreSplitTabs(tabs, selectedId);
}

QList<WindowSection::SavedTab> PswdsSection::savedTabs(PaneId pane) const
{
    return pane == PaneId::left ? m_vm.savedDetailTabs() : m_vm.savedSplitTabs();
}

void PswdsSection::openItem(const QString& fileId)
{
    m_vm.openPswd(fileId, false);
}

std::optional<DetailTabType> PswdsSection::loadingRevisionTab(const QString& fileId) const
{
    const std::optional<PswdItem> item = m_vm.listedPswd(fileId);
    if (!item) return std::nullopt;
    return DetailTabType::loadingRevisionPswd(*item);
}

QCoro::Task<std::optional<DetailTabType>> PswdsSection::loadRevisionTab(QString fileId)
{
    QPointer<PswdsVM> vm(&m_vm);
    const std::optional<PswdData> data = co_await m_vm.loadPswdData(fileId);
    if (!vm || !data) co_return std::nullopt;
    co_return DetailTabType::revisionPswd(*data);
}

int PswdsSection::groupSize(const QString& rootDomain) const
{
    return int(m_vm.pswdsInGroup(rootDomain).size());
}

void PswdsSection::retryFailedRestoredEditTabs()
{
    m_vm.retryFailedRestoredEditTabs();
}

void PswdsSection::openNewTab(PaneId pane)
{
    m_vm.openNewPswdTab(pane);
}

#include "moc_PswdsSection.cpp"
