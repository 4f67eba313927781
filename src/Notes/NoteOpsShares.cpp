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

// The note item behind a tab of the kinds that carry one (new-item and group tabs carry none).
const NoteItem* noteItemOf(const DetailTabType& t)
{
    return isClosableKind(t) ? t.noteItem() : nullptr;
}

}  // namespace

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
