// Notes that other users share with this user: the read-only test, the permission check before
// every write, the sharing fields of open tabs after a full list, what a revoked or vanished share
// removes; and ticking a checkbox of a rendered note, which saves through the ordinary update.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DecCache.h"

#include <QPointer>

using namespace notes;
using K = DetailTabType::Kind;

namespace {

const QString kReadOnly = QStringLiteral("r");

// The note item behind a tab of the kinds that carry one (new-item and group tabs carry none).
const NoteItem* noteItemOf(const DetailTabType& t)
{
    return isClosableKind(t) ? t.noteItem() : nullptr;
}

}  // namespace

// ---- read-only test and the write check ---------------------------------------------------------

NoteData NotesVM::withListShareFields(const NoteData& data) const
{
    const std::optional<NoteItem> listed = listedNote(data.item.id);
    if (!listed) return data;
    return data.refreshingShareFields(*listed).value_or(data);
}

bool NotesVM::isReadOnlyShare(const NoteData& data) const
{
    return withListShareFields(data).item.sharePerm == std::optional<QString>(kReadOnly);
}

QCoro::Task<SharedWritePermission> NotesVM::ensureSharedWritePermission(NoteItem item)
{
    const QString fileId = item.id;
    if (const std::optional<NoteItem> listed = listedNote(fileId)) {
        if (listed->sharePerm == std::optional<QString>(kReadOnly)) {
            warn(QStringLiteral("清單為唯讀，不送出寫入：") + fileId);
            co_return showWriteRefusal(SharedWritePermission::denied);
        }
        co_return SharedWritePermission::allowed;
    }
    if (!item.shareId) co_return SharedWritePermission::allowed;

    info(QStringLiteral("shared-in 檔案不在清單中，寫入前重新載入清單確認權限：") + fileId);
    QPointer<NotesVM> self(this);
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    api().setCachedFullList(std::nullopt);
    const ListLoadResult reload = co_await loadNotes(true);
    if (!self || !isSessionCurrent(safeId, epoch)) co_return SharedWritePermission::unconfirmed;
    if (!reload.ok) {
        warn(QStringLiteral("無法確認分享權限（重新載入失敗），不送出寫入：") + fileId);
        co_return showWriteRefusal(SharedWritePermission::unconfirmed);
    }
    if (const std::optional<NoteItem> listed = listedNote(fileId)) {
        if (listed->sharePerm == std::optional<QString>(kReadOnly)) {
            warn(QStringLiteral("重新載入後確認唯讀，不送出寫入：") + fileId);
            co_return showWriteRefusal(SharedWritePermission::denied);
        }
        co_return SharedWritePermission::allowed;
    }
    if (reload.rawFullIds && !reload.rawFullIds->contains(fileId)) {
        warn(QStringLiteral("伺服器完整清單已沒有這個 shared-in 檔案，不送出寫入：") + fileId);
        co_return showWriteRefusal(SharedWritePermission::denied);
    }
    warn(QStringLiteral("無法確認分享權限（重新載入後仍不在解密後的清單），不送出寫入：") + fileId);
    co_return showWriteRefusal(SharedWritePermission::unconfirmed);
}

// ---- sharing fields of open tabs ----------------------------------------------------------------

void NotesVM::refreshOpenTabShareFields()
{
    QHash<QString, const NoteItem*> byId;
    for (const NoteItem& n : std::as_const(m_allItems))
        if (!byId.contains(n.id)) byId.insert(n.id, &n);
    QSet<QString> seen;
    QList<NoteData> refreshed;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            if (t.kind() != K::note) continue;
            const NoteData& d = *t.noteData();
            if (seen.contains(d.item.id)) continue;
            seen.insert(d.item.id);
            const NoteItem* listed = byId.value(d.item.id);
            if (!listed || listed->shareFields() == d.item.shareFields()) continue;
            NoteData copy = d;
            copy.item.setShareFields(listed->shareFields());
            refreshed << copy;
        }
    }
    for (const NoteData& d : std::as_const(refreshed)) updateTabData(d.item.id, d);
}

// ---- revoked and vanished shares ----------------------------------------------------------------

void NotesVM::removeRevokedSharedNotes(const QStringList& shareIds)
{
    const QSet<QString> revoked(shareIds.begin(), shareIds.end());
    const auto isRevoked = [&](const NoteItem& n) { return n.shareId && revoked.contains(*n.shareId); };
    QList<std::pair<QString, QString>> gone;  // file id, share id
    const auto collect = [&](const QString& fileId, const NoteItem& n) {
        if (!isRevoked(n)) return;
        for (const auto& g : std::as_const(gone))
            if (g.first == fileId) return;
        gone.append({fileId, *n.shareId});
    };
    for (const NoteItem& n : std::as_const(m_allItems)) collect(n.id, n);
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()})
        for (const DetailTabType& t : *tabs)
            if (const NoteItem* item = noteItemOf(t)) collect(t.itemId(), *item);
    if (gone.isEmpty()) return;
    info(QStringLiteral("共享撤銷，移除 %1 個筆記").arg(gone.size()));
    QSet<QString> ids;
    for (const auto& g : std::as_const(gone)) ids.insert(g.first);
    m_allItems.removeIf([&](const NoteItem& n) { return ids.contains(n.id); });
    for (const auto& g : std::as_const(gone)) removeLocalCacheEntry(g.first);
    publishItems();
    applyFilter();
    // The note is gone from this user's view, not deleted: what the user typed stays in its
    // draft, never thrown away by someone else's decision.
    for (const auto& [fileId, shareId] : std::as_const(gone)) closeTabsKeepingDraft(fileId, shareId);
    showInfoBanner(ui("Shared note removed"));
}

void NotesVM::closeTabsKeepingDraft(const QString& fileId, const std::optional<QString>& shareId)
{
    closeTabs(fileId, shareId.value_or(QString()));
}

void NotesVM::closeVanishedSharedNotes(const QSet<QString>& fullIds)
{
    QList<std::pair<QString, QString>> vanished;
    QSet<QString> seen;
    for (const DetailTabList* tabs : {&detailTabs(), &splitTabs()}) {
        for (const DetailTabType& t : *tabs) {
            const NoteItem* item = noteItemOf(t);
            if (!item || !item->shareId || fullIds.contains(t.itemId()) || seen.contains(t.itemId())) continue;
            seen.insert(t.itemId());
            vanished.append({t.itemId(), *item->shareId});
        }
    }
    if (vanished.isEmpty()) return;
    info(QStringLiteral("伺服器完整清單已不含 %1 個 shared-in 筆記，關閉分頁").arg(vanished.size()));
    for (const auto& [fileId, shareId] : std::as_const(vanished)) {
        // The user's unsaved edit outlives the tab: a note missing from a list is no proof
        // that it was deleted.
        closeTabsKeepingDraft(fileId, shareId);
        removeLocalCacheEntry(fileId);
    }
}

// ---- checkboxes ---------------------------------------------------------------------------------

QCoro::Task<void> NotesVM::toggleCheckbox(QString fileId, int lineIndex, bool checked)
{
    QPointer<NotesVM> self(this);
    const std::optional<NoteData> shown = tabNoteData(fileId);
    if (!shown) {
        warn(QStringLiteral("toggleCheckbox：找不到 ") + fileId + QStringLiteral(" 的分頁"));
        co_return;
    }
    if (shown->item.isDecFailed) {
        warn(QStringLiteral("拒絕預留位置項 checkbox toggle id=") + fileId);
        co_return;
    }
    if (isReadOnlyShare(*shown)) {
        warn(QStringLiteral("唯讀筆記不接受 checkbox toggle id=") + fileId);
        co_return;
    }
    QStringList lines = shown->content.split(u'\n');
    if (lineIndex < 0 || lineIndex >= lines.size()) {
        error(QStringLiteral("lineIndex 無效：") + QString::number(lineIndex));
        co_return;
    }
    const QString from = checked ? QStringLiteral("- [ ]") : QStringLiteral("- [x]");
    const QString to = checked ? QStringLiteral("- [x]") : QStringLiteral("- [ ]");
    if (!lines[lineIndex].contains(from)) {
        warn(QStringLiteral("第 ") + QString::number(lineIndex) + QStringLiteral(" 行不含預期格式"));
        co_return;
    }
    lines[lineIndex].replace(from, to);
    NoteData changed = *shown;
    changed.content = lines.join(u'\n');

    const qint64 applyGen = tabApplyGeneration(fileId);
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    updateTabData(fileId, changed);
    const FileWriteOutcome outcome = co_await updateNote(*shown, shown->item.title, changed.content);
    if (!self) co_return;
    if (outcome.kind == FileWriteOutcome::Kind::updated) {
        NoteData saved = changed;
        saved.item.version = outcome.result.version;
        saved.item.updatedAt = outcome.result.updatedAt;
        saved.item.isDecFailed = false;
        saved.item.metadataTrust = MetadataTrust::unverified;
        if (const std::optional<PlainMap> keys = DecCache::shared().fileKey(fileId)) saved.fileKeyData = *keys;
        updateTabData(fileId, saved);
        co_return;
    }
    // A server copy that reached the tab during the save stays; so does a new sign-in's tab.
    if (isSessionCurrent(safeId, epoch) && tabApplyGeneration(fileId) == applyGen) updateTabData(fileId, *shown);
}
