/*
 * Forwards the main window's section calls to PswdsVM and keeps no state here. A reopened revision
 * takes two steps: loadingRevisionTab gives a placeholder from the listed item, and
 * loadRevisionTab gives the real tab once the data is loaded.
 */
#include "App/PswdsSection.h"

#include <QPointer>

bool PswdsSection::listsItem(const QString& fileId) const
{
    return m_vm.listedPswd(fileId).has_value();
}

bool PswdsSection::restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId)
{
    return pane == PaneId::left ? m_vm.restoreTabs(tabs, selectedId) : m_vm.restoreSplitTabs(tabs, selectedId);
}

std::optional<DetailTabType> PswdsSection::loadingRevisionTab(const QString& fileId) const
{
    const std::optional<PswdItem> item = m_vm.listedPswd(fileId);
    if (!item) return std::nullopt;
    return DetailTabType::loadingRevisionPswd(*item);
}

QCoro::Task<std::optional<DetailTabType>> PswdsSection::loadRevisionTab(QString fileId)
{
    // The view model may be deleted during the await, so the guard is tested before the result is
    // used, and no member is touched afterwards.
    QPointer<PswdsVM> vm(&m_vm);
    const std::optional<PswdData> data = co_await m_vm.loadPswdData(fileId);
    if (!vm || !data) co_return std::nullopt;
    co_return DetailTabType::revisionPswd(*data);
}

int PswdsSection::groupSize(const QString& rootDomain) const
{
    return int(m_vm.pswdsInGroup(rootDomain).size());
}

void PswdsSection::openNewTab(PaneId pane)
{
    m_vm.openNewPswdTab(pane);
}

#include "moc_PswdsSection.cpp"
