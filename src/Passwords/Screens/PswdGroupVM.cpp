/*
 * Runs the batch decryption behind a site's group tab and turns its answer into cards. loadGroup()
 * starts a coroutine under a fresh cancel token, applyFetchResult() stores the decrypted passwords
 * or an error, and state() derives from those fields what there is to show. The group's membership
 * is not kept here but asked from PswdsVM by root domain at each use, while the decrypted copies
 * stay in m_pswdDataList. Deleting and leaving a share run as coroutines too, and they drop the
 * card only after success.
 */
#include "Passwords/Screens/PswdGroupVM.h"

#include "Passwords/PswdsVM.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Tabs/TabNotifications.h"

#include <QCoreApplication>

namespace {

// The tab kinds that stand for a password itself (view, edit, loading and error, of either
// family, matched by the item they carry).
bool pswdGroupIsItemTab(const DetailTabType& t)
{
    using K = DetailTabType::Kind;
    switch (t.kind()) {
    case K::pswd:
    case K::note:
    case K::editPswd:
    case K::editNote:
    case K::loadingPswd:
    case K::loadingNote:
    case K::errorPswd:
    case K::errorNote:
        return true;
    default:
        return false;
    }
}

}  // namespace

PswdGroupVM::PswdGroupVM(PswdsVM& vm, QString rootDomain, std::function<void()> onClose, QObject* parent)
    : QObject(parent), m_vm(vm), m_rootDomain(std::move(rootDomain)), m_onClose(std::move(onClose))
{
    // Count and cards both depend on the listed passwords, so a change of the list is passed on as
    // a change of this object.
    connect(&m_vm, &PswdsVM::pswdsChanged, this, &PswdGroupVM::changed);
    connect(&m_vm.lists(), &DetailTabLists::tabsChanged, this, [this](PaneId pane) {
        if (pane == PaneId::left) syncCards(m_vm.detailTabs());
    });
}

PswdGroupVM::~PswdGroupVM()
{
    // Leaving the tab withdraws a request still waiting at the Safe.
    cancelFetch();
}

QStringList PswdGroupVM::groupFileIds() const
{
    QStringList ids;
    for (const PswdItem& item : m_vm.pswdsInGroup(m_rootDomain)) ids << item.id;
    return ids;
}

int PswdGroupVM::pswdCount() const
{
    return int(m_vm.pswdsInGroup(m_rootDomain).size());
}

QList<PswdData> PswdGroupVM::cards() const
{
    return m_vm.refreshGroupData(m_pswdDataList);
}

PswdGroupVM::State PswdGroupVM::state() const
{
    // The order of the tests matters: a reload keeps the old cards in m_pswdDataList, so loading
    // and failure must be asked first or the old cards would hide them.
    if (m_isLoading) return State::loading;
    if (m_loadErr) return State::failed;
    if (!m_pswdDataList.isEmpty()) return State::cards;
    return State::empty;
}

void PswdGroupVM::loadGroup()
{
    const QStringList ids = groupFileIds();
    // With nothing listed there is nothing to decrypt, so the initial loading state ends here
    // without a request.
    if (ids.isEmpty()) {
        m_isLoading = false;
        Q_EMIT changed();
        return;
    }
    // Must come before the two steps below. m_isLoading still has its former value here: it starts
    // true, so even the first load withdraws a pending request, while a reload after a finished
    // load does not. It also removes the group's loading mark, which insertGroupLoading() then
    // sets anew.
    cancelFetch();
    m_isLoading = true;
    m_loadErr.reset();
    m_vm.insertGroupLoading(m_rootDomain);
    CancelToken token;
    m_fetch = token;
    Q_EMIT changed();
    // Everything is passed as a parameter, not captured: parameters are copied into the coroutine
    // frame, while captures would die with the temporary lambda at the end of this statement. The
    // QPointers show whether either object went away during the wait.
    [](QPointer<PswdGroupVM> self, QPointer<PswdsVM> vm, QStringList ids, CancelToken token) -> QCoro::Task<void> {
        if (!vm) co_return;
        std::optional<QHash<QString, PswdData>> result = co_await vm->fetchGroupDetails(ids, token);
        // A cancelled or superseded load leaves the pane alone.
        if (!self || token.isCancelled()) co_return;
        // A token that was not cancelled is still the one in m_fetch, because a newer load cancels
        // the older one before replacing it.
        self->m_fetch.reset();
        self->applyFetchResult(result, ids);
    }(QPointer<PswdGroupVM>(this), QPointer<PswdsVM>(&m_vm), ids, token);
}

void PswdGroupVM::applyFetchResult(const std::optional<QHash<QString, PswdData>>& result, const QStringList& fileIds)
{
    m_isLoading = false;
    m_vm.removeGroupLoading(m_rootDomain);
    if (!result) {
        m_loadErr = QCoreApplication::translate("PswdGroupDetailV", "Failed to decrypt passwords");
        Q_EMIT changed();
        return;
    }
    QList<PswdData> list;
    for (const QString& id : fileIds)
        if (auto it = result->constFind(id); it != result->cend()) list << *it;
    m_pswdDataList = list;
    if (list.size() < fileIds.size()) {
        const QString line =
            QStringLiteral("[PswdGroupDetailV] 部分解密: %1/%2").arg(list.size()).arg(fileIds.size());
        logWarning(line);
    }
    Q_EMIT changed();
}

void PswdGroupVM::cancelFetch()
{
    if (m_fetch) {
        m_fetch->cancel();
        m_fetch.reset();
    }
    m_vm.removeGroupLoading(m_rootDomain);
    // The request is withdrawn only while a load is under way; after an answer m_isLoading is
    // false and the call is left out.
    if (m_isLoading) m_vm.cancelGroupDecryptRequest(groupFileIds());
}

void PswdGroupVM::cancelAndClose()
{
    cancelFetch();
    if (m_onClose) m_onClose();
}

void PswdGroupVM::addPassword()
{
    const QList<PswdItem> items = m_vm.pswdsInGroup(m_rootDomain);
    // The new password copies title and address from the first listed one; an empty group offers
    // only its root domain as the address.
    const QString title = items.isEmpty() ? QString() : items.first().title;
    const QString url = items.isEmpty() ? m_rootDomain : items.first().url;
    m_vm.openNewPswdTab(title, url, PaneId::left);
}

void PswdGroupVM::syncCards(const DetailTabList& tabs)
{
    const QStringList ids = groupFileIds();
    if (ids.isEmpty() || m_pswdDataList.isEmpty()) return;
    bool touched = false;
    for (const DetailTabType& t : tabs) {
        if (t.kind() != DetailTabType::Kind::pswd || !t.pswdData()) continue;
        const PswdData& tabData = *t.pswdData();
        if (!ids.contains(tabData.item.id)) continue;
        for (PswdData& d : m_pswdDataList) {
            if (d.item.id != tabData.item.id) continue;
            // Only a strictly newer version replaces a card: version 5 in a tab replaces 4, an
            // equal one changes nothing and so sends no signal.
            if (d.item.version < tabData.item.version) {
                d = tabData;
                touched = true;
            }
            break;
        }
    }
    if (touched) Q_EMIT changed();
}

void PswdGroupVM::openEditTab(const PswdData& data)
{
    DetailTabLists& lists = m_vm.lists();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        for (const DetailTabType& t : lists.tabs(pane)) {
            // A view tab counts as well, so Edit selects it where it is instead of opening an
            // editor beside it. The left pane is searched first.
            if (pswdGroupIsItemTab(t) && t.itemId() == data.item.id) {
                lists.setSelectedTabId(pane, t.id());
                return;
            }
        }
    }
    DetailTabList tabs = lists.tabs(PaneId::left);
    const DetailTabType tab = DetailTabType::editPswd(data);
    tabs << tab;
    lists.setTabs(PaneId::left, tabs);
    lists.setSelectedTabId(PaneId::left, tab.id());
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

void PswdGroupVM::openRevisionTab(const PswdData& data)
{
    DetailTabLists& lists = m_vm.lists();
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        for (const DetailTabType& t : lists.tabs(pane)) {
            if (t.kind() == DetailTabType::Kind::revisionPswd && t.itemId() == data.item.id) {
                lists.setSelectedTabId(pane, t.id());
                return;
            }
        }
    }
    DetailTabList tabs = lists.tabs(PaneId::left);
    const DetailTabType tab = DetailTabType::revisionPswd(data);
    tabs << tab;
    // The tab has to be in the list before its id is selected.
    lists.setTabs(PaneId::left, tabs);
    lists.setSelectedTabId(PaneId::left, tab.id());
}

void PswdGroupVM::deletePassword(const PswdData& data)
{
    const QString fileId = data.item.id;
    const bool sharedIn = data.item.shareId.has_value();
    [](QPointer<PswdGroupVM> self, QPointer<PswdsVM> vm, QString fileId, bool sharedIn) -> QCoro::Task<void> {
        if (!vm) co_return;
        const bool ok = sharedIn ? co_await vm->exitShare(fileId) : co_await vm->deletePswd(fileId);
        // The wait may have outlived either object, so both are checked again before the card and
        // the tabs are touched.
        if (!ok || !self || !vm) co_return;
        self->m_pswdDataList.removeIf([&](const PswdData& d) { return d.item.id == fileId; });
        vm->closeTabs(fileId);
        Q_EMIT self->changed();
        if (self->m_pswdDataList.isEmpty() && self->m_onClose) self->m_onClose();
    }(QPointer<PswdGroupVM>(this), QPointer<PswdsVM>(&m_vm), fileId, sharedIn);
}

#include "moc_PswdGroupVM.cpp"
