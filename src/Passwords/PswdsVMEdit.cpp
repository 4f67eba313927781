// Edit state, edit drafts and merges with newer server copies; the sharing fields shown in tabs,
// the write check of passwords shared with the user, and what a revoked or vanished share
// removes.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Passwords/PswdsVMParts.h"
#include "Platform/PrivateText.h"
#include "Records/DraftMgr.h"
#include "Revisions/ThreeWayMerge.h"

#include <QCoreApplication>
#include <QPointer>

using namespace pswds;

namespace {

// Scalar rule: the side that changed wins; when both changed, the user's side stays and the
// field is in conflict unless both made the same change.
template <class T>
T mergeScalar(const T& base, const T& local, const T& remote, bool& conflict)
{
    if (local == base) return remote;
    if (remote == base) return local;
    if (local != remote) conflict = true;
    return local;
}

// Text rule: a line merge; when all three are equal, `unchanged`.
QString mergeText(const QString& base, const QString& local, const QString& remote, const QString& unchanged,
                  bool& conflict)
{
    const std::optional<ThreeWayMerge::Result> r = ThreeWayMerge::merge(base, local, remote);
    if (!r) return unchanged;
    if (r->conflict) conflict = true;
    return r->text;
}

// A user name, a password or the notes never become a text of conflict blocks: where both sides
// changed the same part differently the user's value stays in the form and the other side's waits
// in `waiting` for the user's choice (a choice already waiting stays unless the other side now
// holds what the form holds). Otherwise the merged value (the notes merge line by line), and
// `conflict` says nothing here.
QString mergeOneValue(const QString& base, const QString& local, const QString& remote, const QString& unchanged,
                      std::optional<QString>& waiting, bool& conflict)
{
    bool clash = false;
    const QString merged = mergeText(base, local, remote, unchanged, clash);
    if (clash) {
        waiting = remote;
        conflict = true;
        return local;
    }
    if (merged == remote) waiting.reset();
    return merged;
}

PrivateText titled(const char* format, const QString& title)
{
    return PrivateText(ui(format), {title});
}

}  // namespace

// ---- edit mode ----------------------------------------------------------------------------------

void PswdsVM::endEditing(const QString& fileId)
{
    m_editingFileIds.remove(fileId);
    m_editingBase.remove(fileId);
    m_editingHasChanges.remove(fileId);
    m_editingLive.remove(fileId);
    m_editingChoices.remove(fileId);
    forgetDeletedEdit(fileId);
    if (const std::optional<QString> key = editDraftKey(fileId); key && !m_absentKeptDrafts.contains(fileId))
        drafts().deleteDraft(*key);
    editStateTouched();
}

void PswdsVM::updateTabData(const QString& fileId, const PswdData& data)
{
    const PswdData shown = withListShareFields(data);
    for (PaneId pane : {PaneId::left, PaneId::right}) {
        DetailTabList tabs = m_lists.tabs(pane);
        const qsizetype i = firstShownFileTab(tabs, fileId);
        // An edit in progress is never overwritten.
        if (i < 0 || tabs[i].kind() == K::editPswd) continue;
        tabs[i] = DetailTabType::pswd(shown);
        setPaneTabs(pane, std::move(tabs));
    }
    // What a tab shows may differ only in fields the tab lists do not compare (sharing, keys).
    Q_EMIT tabStateChanged();
}

PswdData PswdsVM::restoreEditDraft(const PswdData& current)
{
    const QString id = current.item.id;
    beginEditing(current);
    const std::optional<QString> safeId = currSafeId();
    const std::optional<DraftMgr::PswdEditDraft> draft = safeId ? drafts().loadPswdEditDraft(id, *safeId) : std::nullopt;
    if (!draft) {
        m_editingHasChanges.insert(id, false);
        editStateTouched();
        return current;
    }
    const EditSnapshot drafted{draft->title, draft->url, draft->username, draft->password, draft->notes, draft->tags};
    const EditSnapshot server = EditSnapshot::of(current);
    EditSnapshot merged = drafted;
    PswdEditChoices choices;
    bool conflict = false;
    if (current.item.version != draft->baseVer) {
        merged.title = mergeScalar(draft->baseTitle, drafted.title, server.title, conflict);
        merged.url = mergeScalar(draft->baseUrl, drafted.url, server.url, conflict);
        merged.tags = ThreeWayMerge::mergeTags(draft->baseTags, drafted.tags, server.tags);
        merged.username = mergeOneValue(draft->baseUsername, drafted.username, server.username, server.username,
                                        choices.username, conflict);
        merged.password = mergeOneValue(draft->basePswd, drafted.password, server.password, server.password,
                                        choices.password, conflict);
        merged.notes =
            mergeOneValue(draft->baseNotes, drafted.notes, server.notes, server.notes, choices.notes, conflict);
    }
    const bool hasChanges = merged != server;
    m_editingBase.insert(id, current);
    m_editingLive.insert(id, merged);
    if (choices.isEmpty()) m_editingChoices.remove(id);
    else m_editingChoices.insert(id, choices);
    m_editingHasChanges.insert(id, hasChanges);
    editStateTouched();
    if (conflict) {
        setPendingMergeConflict(MergeConflict{QUuid::createUuid(), id, merged.title, applySnapshot(drafted, current),
                                              current, merged.notes});
        showWarningBanner(titled("Merge conflict in '%1' - please resolve", merged.title));
    } else if (!hasChanges) {
        if (const std::optional<QString> key = editDraftKey(id)) drafts().deleteDraft(*key);
    }
    info(QStringLiteral("已還原未儲存的編輯：") + id);
    return current;
}

void PswdsVM::applyRemoteUpdate(const QString& fileId, const PswdData& remote, bool silent)
{
    if (remote.item.id != fileId) return;
    const auto base = m_editingBase.constFind(fileId);
    // An older copy never replaces a newer base.
    if (base != m_editingBase.constEnd() && remote.item.version < base->item.version) return;
    // The same version fetched again (a detail's refresh, the echo of the user's own save) is
    // applied, but is no news: the banner is for a newer or different server copy.
    const std::optional<PswdData> held = base != m_editingBase.constEnd() ? std::optional<PswdData>(*base) : tabData(fileId);
    // With nothing of it held (its tab closed meanwhile) there is nothing shown to announce.
    if (!held || (remote.item.version <= held->item.version && EditSnapshot::of(remote) == EditSnapshot::of(*held)))
        silent = true;
    if (!m_editingFileIds.contains(fileId)) {
        updateTabData(fileId, remote);
        if (!silent) showInfoBanner(titled("'%1' updated from server", remote.item.title));
        return;
    }
    if (base == m_editingBase.constEnd()) {
        warn(QStringLiteral("編輯中的檔案缺少基底資料，顯示衝突：") + fileId);
        setPendingMergeConflict(MergeConflict{QUuid::createUuid(), fileId, remote.item.title,
                                              tabData(fileId).value_or(remote), remote, std::nullopt});
        return;
    }
    const EditSnapshot baseValues = EditSnapshot::of(*base);
    const std::optional<PswdData> shown = tabData(fileId);
    if (!shown) {
        updateTabData(fileId, remote);
        return;
    }
    const auto live = m_editingLive.constFind(fileId);
    const PswdData local = live != m_editingLive.constEnd() ? applySnapshot(*live, *shown) : *shown;
    const EditSnapshot mine = EditSnapshot::of(local);
    const EditSnapshot theirs = EditSnapshot::of(remote);
    bool conflict = false;
    EditSnapshot merged;
    PswdEditChoices choices = m_editingChoices.value(fileId);
    merged.username =
        mergeOneValue(baseValues.username, mine.username, theirs.username, mine.username, choices.username, conflict);
    merged.password =
        mergeOneValue(baseValues.password, mine.password, theirs.password, mine.password, choices.password, conflict);
    merged.notes = mergeOneValue(baseValues.notes, mine.notes, theirs.notes, mine.notes, choices.notes, conflict);
    merged.title = mine.title == baseValues.title ? theirs.title : mine.title;
    merged.url = mine.url == baseValues.url ? theirs.url : mine.url;
    merged.tags = ThreeWayMerge::mergeTags(baseValues.tags, mine.tags, theirs.tags);

    m_editingBase.insert(fileId, remote);
    m_editingLive.insert(fileId, merged);
    if (choices.isEmpty()) m_editingChoices.remove(fileId);
    else m_editingChoices.insert(fileId, choices);
    m_editingHasChanges.insert(fileId, merged != theirs);
    editStateTouched();
    switchTabToEdit(fileId, remote);
    if (conflict) {
        warn(QStringLiteral("偵測到合併衝突：") + fileId);
        setPendingMergeConflict(MergeConflict{QUuid::createUuid(), fileId, remote.item.title, local, remote, merged.notes});
        showWarningBanner(titled("Merge conflict in '%1' - please resolve", remote.item.title));
    } else {
        info(QStringLiteral("已合併伺服器的變更：") + fileId);
        if (!silent) showInfoBanner(titled("'%1' updated from server", remote.item.title));
    }
}

void PswdsVM::settleEditChoice(const QString& fileId, PswdChoiceField field)
{
    const auto it = m_editingChoices.find(fileId);
    if (it == m_editingChoices.end() || !it->of(field)) return;
    it->of(field).reset();
    if (it->isEmpty()) m_editingChoices.erase(it);
    editStateTouched();
}

QCoro::Task<void> PswdsVM::handleTabUpdate(QString fileId, bool silent)
{
    QPointer<PswdsVM> self(this);
    std::optional<PlainMap> keys;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        const qsizetype i = firstShownFileTab(*tabs, fileId);
        if (i < 0) continue;
        if (const PswdData* d = (*tabs)[i].pswdData()) keys = d->fileKeyData;
        break;
    }
    const std::optional<PswdData> data = co_await fetchPswdDetails(fileId, keys, {});
    if (!self) co_return;
    if (!data) {
        warn(QStringLiteral("分頁更新時取得遠端資料失敗：") + fileId);
        co_return;
    }
    applyRemoteUpdate(fileId, *data, silent);
}

// ---- edits of passwords deleted elsewhere -------------------------------------------------------

QCoro::Task<void> PswdsVM::keepDeletedEditAsNew(QString fileId)
{
    if (deletedEditState(fileId) != DeletedEdits::State::waiting) co_return;
    const std::optional<PswdData> shown = tabData(fileId);
    if (!shown) co_return;
    const EditSnapshot values = m_editingLive.value(fileId, EditSnapshot::of(*shown));
    if (values.title.trimmed().isEmpty()) {
        showInfoBanner(QCoreApplication::translate("PswdFormVM", "A password needs a title before it can be saved"));
        co_return;
    }
    co_await keepDeletedEditAs(
        fileId, createPswd(values.title, values.url, values.username, values.password, values.notes, values.tags));
}

// ---- sharing fields and read-only shares --------------------------------------------------------

void PswdsVM::removeRevokedSharedIn(const QStringList& shareIds)
{
    const QSet<QString> revoked(shareIds.begin(), shareIds.end());
    QStringList ids;
    const auto isRevoked = [&](const PswdItem& p) { return p.shareId && revoked.contains(*p.shareId); };
    for (const PswdItem& p : std::as_const(m_allItems))
        if (isRevoked(p) && !ids.contains(p.id)) ids << p.id;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            const std::optional<PswdItem> item = isClosableKind(t) ? pswdItemOf(t) : std::nullopt;
            if (item && isRevoked(*item) && !ids.contains(t.itemId())) ids << t.itemId();
        }
    }
    discardKeptDrafts(revoked, QSet<QString>(ids.begin(), ids.end()));
    if (ids.isEmpty()) return;
    info(QStringLiteral("共享撤銷，移除 %1 個密碼").arg(ids.size()));
    m_allItems.removeIf([&](const PswdItem& p) { return ids.contains(p.id); });
    publishItems();
    applyFilters();
    for (const QString& id : std::as_const(ids)) removeLocalCacheEntry(id);
    for (const QString& id : std::as_const(ids)) closeTabs(id);
    showInfoBanner(ui("Shared password removed"));
}

void PswdsVM::discardKeptDrafts(const QSet<QString>& shareIds, const QSet<QString>& fileIds)
{
    QStringList gone;
    for (auto it = m_absentKeptDrafts.cbegin(); it != m_absentKeptDrafts.cend(); ++it)
        if (shareIds.contains(it.value()) || fileIds.contains(it.key())) gone << it.key();
    for (const QString& fileId : std::as_const(gone)) {
        m_absentKeptDrafts.remove(fileId);
        if (const std::optional<QString> key = editDraftKey(fileId)) drafts().deleteDraft(*key);
    }
}

