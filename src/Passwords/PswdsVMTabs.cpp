// The password tabs of both detail panes: opening, loading into a detail, edit or error tab,
// retrying, closing when a password goes away, domain-group tabs, new-password tabs with the
// routing after a save, and the saved tabs with their restore.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Passwords/PswdsVMParts.h"
#include "Records/DraftMgr.h"
#include "Records/UnlockMgr.h"

#include <QPointer>

using namespace pswds;

namespace {

const QString kGroupTabPrefix = QStringLiteral("pswdgroup_");

// The first tab in `tabs` satisfying `pred`, or -1.
template <class Pred>
qsizetype findTab(const DetailTabList& tabs, Pred pred)
{
    for (qsizetype i = 0; i < tabs.size(); ++i)
        if (pred(tabs[i])) return i;
    return -1;
}

bool isGroupRecord(const TabStateMgr::SavedTab& r)
{
    return r.fileType == QLatin1String("pswdgroup") && r.rootDomain && !r.rootDomain->isEmpty();
}

}  // namespace

// ---- opening and loading --------------------------------------------------------------------------

void PswdsVM::openPswd(const QString& fileId, bool restoreEditing)
{
    if (restoreEditing && !m_restoringEditFileIds.contains(fileId)) {
        m_restoringEditFileIds.insert(fileId);
        Q_EMIT tabStateChanged();
    }
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = firstShownFileTab(m_lists.tabs(pane), fileId);
        if (i < 0) continue;
        setPaneSelection(pane, m_lists.tabs(pane)[i].id());
        return;
    }
    const std::optional<PswdItem> item = firstListed(fileId);
    if (!item) {
        warn(QStringLiteral("無法開啟分頁，密碼不存在：") + fileId);
        return;
    }
    DetailTabList tabs = detailTabs();
    const DetailTabType tab = DetailTabType::loadingPswd(*item);
    tabs << tab;
    setPaneTabs(PaneId::left, std::move(tabs));
    setPaneSelection(PaneId::left, tab.id());
    startTabLoad(fileId, *item);
    postTabStateChanged();
}

void PswdsVM::startTabLoad(const QString& fileId, const PswdItem& item)
{
    const TabLoad load{++m_tabLoadSeq, CancelToken()};
    m_pendingFetchTasks.insert(fileId, load);
    [](QPointer<PswdsVM> self, QString fileId, PswdItem item, TabLoad load) -> QCoro::Task<void> {
        std::optional<PswdData> data;
        if (self) data = co_await self->loadPswdData(fileId);
        // A cancelled load (its tab closed or retried) leaves the tabs as they are now.
        if (!self || load.cancel.isCancelled()) co_return;
        self->finishTabLoad(fileId, item, data, load.id);
    }(QPointer<PswdsVM>(this), fileId, item, load);
}

void PswdsVM::finishTabLoad(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data,
                            quint64 taskId)
{
    if (const auto it = m_pendingFetchTasks.constFind(fileId); it != m_pendingFetchTasks.constEnd() && it->id == taskId)
        m_pendingFetchTasks.erase(it);
    applyLoadResult(fileId, item, data);
}

void PswdsVM::applyTabLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data)
{
    removePendingFetchTask(fileId);
    applyLoadResult(fileId, item, data);
}

void PswdsVM::applyLoadResult(const QString& fileId, const PswdItem& item, const std::optional<PswdData>& data)
{
    const auto isLoadingTab = [&](const DetailTabType& t) {
        return (t.kind() == K::loadingPswd || t.kind() == K::loadingNote) && t.itemId() == fileId;
    };
    PaneId pane = PaneId::left;
    qsizetype at = findTab(detailTabs(), isLoadingTab);
    if (at < 0) {
        pane = PaneId::right;
        at = findTab(splitTabs(), isLoadingTab);
    }
    if (at < 0) return;

    std::optional<DetailTabType> replacement;
    if (!data) {
        std::optional<PswdItem> current = firstListed(fileId);
        if (!current && !m_hasLoadedListOnce) current = item;
        if (current) replacement = DetailTabType::errorPswd(*current, ui("Failed to load password"));
    } else {
        const PswdData shown = withListShareFields(*data);
        if (!m_restoringEditFileIds.contains(fileId)) {
            replacement = DetailTabType::pswd(shown);
        } else if (shown.item.sharePerm == std::optional<QString>(QStringLiteral("r"))) {
            m_restoringEditFileIds.remove(fileId);
            replacement = DetailTabType::pswd(shown);
        } else if (unlock().isUnlocked()) {
            m_restoringEditFileIds.remove(fileId);
            replacement = DetailTabType::editPswd(restoreEditDraft(shown));
        } else {
            replacement = DetailTabType::errorPswd(shown.item, ui("Authorization failed. Please ensure your Safe device is online."));
        }
    }
    if (!replacement) {
        m_restoringEditFileIds.remove(fileId);
        closeTabs(fileId);
    } else {
        DetailTabList tabs = m_lists.tabs(pane);
        tabs[at] = *replacement;
        setPaneTabs(pane, std::move(tabs));
    }
    Q_EMIT tabStateChanged();
    postTabStateChanged();
}

void PswdsVM::retryTab(const QString& fileId)
{
    unlock().retryIfFailed();
    const auto isErrorTab = [&](const DetailTabType& t) {
        return (t.kind() == K::errorPswd || t.kind() == K::errorNote) && t.itemId() == fileId;
    };
    PaneId pane = PaneId::left;
    qsizetype at = findTab(detailTabs(), isErrorTab);
    if (at < 0) {
        pane = PaneId::right;
        at = findTab(splitTabs(), isErrorTab);
    }
    if (at < 0) {
        warn(QStringLiteral("找不到要重試的錯誤分頁：") + fileId);
        return;
    }
    const std::optional<PswdItem> item = firstListed(fileId);
    if (!item) {
        warn(QStringLiteral("無法重試，密碼不存在：") + fileId);
        return;
    }
    if (const auto it = m_pendingFetchTasks.find(fileId); it != m_pendingFetchTasks.end()) {
        const CancelToken old = it->cancel;
        m_pendingFetchTasks.erase(it);
        old.cancel();
    }
    DetailTabList tabs = m_lists.tabs(pane);
    tabs[at] = DetailTabType::loadingPswd(*item);
    setPaneTabs(pane, std::move(tabs));
    postTabStateChanged();
    startTabLoad(fileId, *item);
}

void PswdsVM::closeTabs(const QString& fileId, const std::optional<QString>& keepDraftShareId)
{
    if (keepDraftShareId) m_absentKeptDrafts.insert(fileId, *keepDraftShareId);
    bool closedAny = false;
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        if (!tabsContainFile(tabs, fileId)) continue;
        QSet<QString> closedIds;
        tabs.removeIf([&](const DetailTabType& t) {
            if (!isClosableKind(t) || t.itemId() != fileId) return false;
            closedIds.insert(t.id());
            return true;
        });
        const std::optional<QString> selected = m_lists.selectedTabId(pane);
        const bool moveSelection = selected && closedIds.contains(*selected);
        const std::optional<QString> first = tabs.isEmpty() ? std::nullopt : std::optional<QString>(tabs.first().id());
        setPaneTabs(pane, std::move(tabs));
        if (moveSelection) setPaneSelection(pane, first);
        closedAny = true;
    }
    if (!closedAny) return;
    endEditing(fileId);
    postTabStateChanged();
}

void PswdsVM::openGroupTab(const QString& rootDomain)
{
    const QString tabId = kGroupTabPrefix + rootDomain;
    if (indexOfTab(detailTabs(), tabId) >= 0) {
        setPaneSelection(PaneId::left, tabId);
        return;
    }
    DetailTabList tabs = detailTabs();
    tabs << DetailTabType::pswdGroup(rootDomain);
    setPaneTabs(PaneId::left, std::move(tabs));
    setPaneSelection(PaneId::left, tabId);
    postTabStateChanged();
}

// ---- new-password tabs and routing after a save --------------------------------------------------

void PswdsVM::openNewPswdTab(PaneId pane)
{
    const PaneId target = pane == PaneId::right && !splitTabs().isEmpty() ? PaneId::right : PaneId::left;
    const DetailTabType tab = DetailTabType::newPswd(NewTabState::fresh());
    DetailTabList tabs = m_lists.tabs(target);
    tabs << tab;
    setPaneTabs(target, std::move(tabs));
    setPaneSelection(target, tab.id());
    postTabStateChanged();
}

void PswdsVM::openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, PaneId pane)
{
    // From a domain group: the split pane when asked, opening it if it is not shown yet.
    const DetailTabType tab = DetailTabType::newPswd(NewTabState::fresh(false, prefillTitle, prefillUrl));
    DetailTabList tabs = m_lists.tabs(pane);
    tabs << tab;
    setPaneTabs(pane, std::move(tabs));
    setPaneSelection(pane, tab.id());
    postTabStateChanged();
}

void PswdsVM::openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit)
{
    const PaneId pane = inSplit ? PaneId::right : PaneId::left;
    if (prefillTitle.isEmpty() && prefillUrl.isEmpty()) openNewPswdTab(pane);
    else openNewPswdTab(prefillTitle, prefillUrl, pane);
}

namespace {

// The pane and position of the new-password tab with that uuid (the primary pane first).
std::optional<std::pair<PaneId, qsizetype>> findNewTab(const DetailTabLists& lists, const QString& uuid)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        const qsizetype i = findTab(lists.tabs(pane), [&](const DetailTabType& t) {
            return t.kind() == DetailTabType::Kind::newPswd && t.newTab()->uuid == uuid;
        });
        if (i >= 0) return std::make_pair(pane, i);
    }
    return std::nullopt;
}

}  // namespace

void PswdsVM::updateNewPswdTab(const QString& uuid, const std::optional<QString>& title,
                               const std::optional<bool>& hasUnsavedChanges)
{
    const auto at = findNewTab(m_lists, uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    NewTabState state = *tabs[at->second].newTab();
    if (title) state.title = *title;
    if (hasUnsavedChanges) state.hasUnsavedChanges = *hasUnsavedChanges;
    tabs[at->second] = DetailTabType::newPswd(state);
    setPaneTabs(at->first, std::move(tabs));
}

void PswdsVM::closeNewPswdTab(const QString& uuid)
{
    const auto at = findNewTab(m_lists, uuid);
    if (!at) return;
    const auto [pane, i] = *at;
    DetailTabList tabs = m_lists.tabs(pane);
    tabs.removeAt(i);
    std::optional<QString> next;
    if (i < tabs.size()) next = tabs[i].id();
    else if (!tabs.isEmpty()) next = tabs.last().id();
    setPaneTabs(pane, std::move(tabs));
    setPaneSelection(pane, next);
    postTabStateChanged();
}

void PswdsVM::convertNewPswdToDetail(const QString& uuid, const PswdData& data)
{
    const auto at = findNewTab(m_lists, uuid);
    if (!at) return;
    DetailTabList tabs = m_lists.tabs(at->first);
    tabs[at->second] = DetailTabType::pswd(data);
    setPaneTabs(at->first, std::move(tabs));
    setPaneSelection(at->first, QStringLiteral("password_") + data.item.id);
}

void PswdsVM::convertEditToDetail(const PswdData& data)
{
    const PswdData shown = withListShareFields(data);
    bool replaced = false;
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = findTab(tabs, [&](const DetailTabType& t) {
            return t.kind() == K::editPswd && t.itemId() == data.item.id;
        });
        if (i < 0) continue;
        tabs[i] = DetailTabType::pswd(shown);
        setPaneTabs(pane, std::move(tabs));
        replaced = true;
    }
    if (replaced) endEditing(data.item.id);
}

void PswdsVM::closeEditTab(const QString& fileId)
{
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = findTab(tabs, [&](const DetailTabType& t) { return t.kind() == K::editPswd && t.itemId() == fileId; });
        if (i < 0) continue;
        const QString closedId = tabs[i].id();
        tabs.removeAt(i);
        const std::optional<QString> first = tabs.isEmpty() ? std::nullopt : std::optional<QString>(tabs.first().id());
        const bool wasSelected = m_lists.selectedTabId(pane) == std::optional<QString>(closedId);
        setPaneTabs(pane, std::move(tabs));
        if (wasSelected) setPaneSelection(pane, first);
    }
    postTabStateChanged();
}

void PswdsVM::routeAfterSave(const std::optional<QString>& newTabUuid, const PswdData& data)
{
    const QString key = groupKey(data.item);
    if (pswdsInGroup(key).size() < 2) {
        if (newTabUuid) convertNewPswdToDetail(*newTabUuid, data);
        else convertEditToDetail(data);
        return;
    }
    if (newTabUuid) {
        closeNewPswdTab(*newTabUuid);
    } else {
        closeEditTab(data.item.id);
        endEditing(data.item.id);
    }
    openGroupTab(key);
}

// ---- saved tabs ---------------------------------------------------------------------------------

QList<PswdsVM::SavedTab> PswdsVM::savedTabs(const DetailTabList& tabs) const
{
    return TabStateMgr::savedTabs(tabs, true, m_restoringEditFileIds);
}

QList<PswdsVM::SavedTab> PswdsVM::savedDetailTabs() const
{
    return savedTabs(detailTabs());
}

QList<PswdsVM::SavedTab> PswdsVM::savedSplitTabs() const
{
    return savedTabs(splitTabs());
}

bool PswdsVM::restoreTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        if (isGroupRecord(r)) {
            if (!pswdsInGroup(*r.rootDomain).isEmpty()) openGroupTab(*r.rootDomain);
        } else if (firstListed(r.fileId)) {
            openPswd(r.fileId, r.isEditing);
        } else if (r.isEditing) {
            // The password was deleted elsewhere: its unsaved edit has nothing left to apply to.
            if (const std::optional<QString> key = editDraftKey(r.fileId)) drafts().deleteDraft(*key);
        }
    }
    if (selectedId && indexOfTab(detailTabs(), *selectedId) >= 0) setPaneSelection(PaneId::left, *selectedId);
    return true;
}

bool PswdsVM::restoreSplitTabs(const QList<SavedTab>& records, const std::optional<QString>& selectedId)
{
    if (records.isEmpty()) return true;
    if (!m_hasLoadedListOnce) return false;
    for (const SavedTab& r : records) {
        if (isGroupRecord(r)) {
            const QString tabId = kGroupTabPrefix + *r.rootDomain;
            if (pswdsInGroup(*r.rootDomain).isEmpty() || indexOfTab(detailTabs(), tabId) >= 0 ||
                indexOfTab(splitTabs(), tabId) >= 0)
                continue;
            DetailTabList tabs = splitTabs();
            tabs << DetailTabType::pswdGroup(*r.rootDomain);
            setPaneTabs(PaneId::right, std::move(tabs));
            postTabStateChanged();
            continue;
        }
        const std::optional<PswdItem> item = firstListed(r.fileId);
        if (!item) continue;
        // A password is never restored into both panes.
        if (firstShownFileTab(splitTabs(), r.fileId) >= 0 || firstShownFileTab(detailTabs(), r.fileId) >= 0) continue;
        if (r.isEditing) {
            m_restoringEditFileIds.insert(r.fileId);
            Q_EMIT tabStateChanged();
        }
        DetailTabList tabs = splitTabs();
        tabs << DetailTabType::loadingPswd(*item);
        setPaneTabs(PaneId::right, std::move(tabs));
        postTabStateChanged();
        startTabLoad(r.fileId, *item);
    }
    if (selectedId && indexOfTab(splitTabs(), *selectedId) >= 0) setPaneSelection(PaneId::right, *selectedId);
    return true;
}

void PswdsVM::retryFailedRestoredEditTabs()
{
    if (!unlock().isUnlocked()) return;
    QStringList retry;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if ((t.kind() == K::errorPswd || t.kind() == K::errorNote) && m_restoringEditFileIds.contains(t.itemId()) &&
                !retry.contains(t.itemId()))
                retry << t.itemId();
        }
    }
    for (const QString& fileId : std::as_const(retry)) retryTab(fileId);
}

// ---- what the detail panes call -----------------------------------------------------------------

std::optional<PswdItem> PswdsVM::listedPswd(const QString& fileId) const
{
    return firstListed(fileId);
}

bool PswdsVM::isGroupLoading(const QString& rootDomain) const
{
    return m_groupLoadingDomains.contains(rootDomain);
}
