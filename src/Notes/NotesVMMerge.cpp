// The automatic merge of a save that met a newer server version: the server copy is read again
// from its list entry and its body, its trust and the revision chain from the editor's base are
// checked, title and content are merged three ways, and the clean merge is saved once on top of
// the server version.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Revisions/ThreeWayMerge.h"

#include <QPointer>

using namespace notes;
using NoteChainRecovery::Reason;

namespace {

// Used by the exits that leave the user's text unsaved for a reason other than trust: no merge
// context, a failed server read, a failed revision request, a conflict the edit did not take up,
// or a second version conflict after the merged write.
void showConflictBanner()
{
    showDangerBanner(ui("Version conflict: please refresh and try again"));
}

// Kept apart from the conflict banner because its text tells the user that the draft stays, and
// does not ask for a refresh.
void showTrustBanner()
{
    showDangerBanner(ui("This note's server data could not be verified, so your draft was kept and not merged"));
}

}  // namespace

std::optional<qint64> NotesVM::intValue(const PlainValue* value)
{
    return DecHelper::intValue(value);
}

// Returns a result only when the merged note was written and the edit is still the same one;
// nullopt covers every other end, with any banner already shown here or in the methods it calls.
// The parameters are taken by value so that they live in the coroutine frame while it is
// suspended.
QCoro::Task<std::optional<FileUpdateResult>> NotesVM::autoMergeVersionConflict(QString fileId, NoteData local,
                                                                               QString title, QString content,
                                                                               std::optional<QStringList> tags)
{
    // The view model can be destroyed while a request is pending, so self is tested after each
    // co_await before a member is used again.
    QPointer<NotesVM> self(this);
    const auto baseIt = m_editingBase.constFind(fileId);
    // The conditions run left to right, so captureMergeContext is called only for a file that has
    // an editing base, is not a sheet and passes hasHeldParams. A missing context of either kind
    // ends in the same banner below.
    const std::optional<MergeContext> context =
        baseIt != m_editingBase.cend() && !local.item.isSheet() && SaveBase::hasHeldParams(local.fileKeyData)
            ? captureMergeContext(fileId)
            : std::nullopt;
    if (!context) {
        error(QStringLiteral("合併前提不足（缺 editingBase／fileKey，或為表格／未登入）"));
        showConflictBanner();
        co_return std::nullopt;
    }
    // Copied before the first co_await, since a change to m_editingBase during a suspension could
    // invalidate the iterator and replace the base this merge started from.
    const NoteData base = *baseIt;
    // These two dereferences have no check of their own and rely on the hasHeldParams condition
    // above.
    const QByteArray fileKey = *plainBytes(local.fileKeyData, QStringLiteral("fk"));
    const QByteArray nonce = *plainBytes(local.fileKeyData, QStringLiteral("nd"));
    // A named value: a temporary built inside an awaited call is not safe in a coroutine here.
    const std::function<bool()> stillCurrent = [self, context = *context, fileId] {
        return self && self->isMergeContextCurrent(context, fileId);
    };

    // Runs at most twice, since the continue below needs firstAttempt. A retryable reason on pass
    // one reads everything again; the same reason on pass two goes on to chain recovery.
    for (bool firstAttempt = true;; firstAttempt = false) {
        const std::optional<AuthoritativeRemote> remote =
            co_await fetchAuthoritativeRemote(fileId, local.fileKeyData, stillCurrent);
        if (!self) co_return std::nullopt;
        // Worked out before the result is looked at, so that a failed read shows its banner only
        // while the same edit is still open.
        const bool current = isMergeContextCurrent(*context, fileId);
        if (!remote) {
            if (current) showConflictBanner();
            co_return std::nullopt;
        }
        if (!current) co_return std::nullopt;
        if (trustBlocked(QStringLiteral("合併前"), fileId, remote->trust, remote->data.item.isDecFailed))
            co_return std::nullopt;

        // The rows are asked for from the version the edit started on, because the replay has to
        // lead from that base to the server copy just read.
        APIResult<API::ChainAwareRevisions> revisions = co_await api().fileRevisionsChainAware(fileId, base.item.version);
        if (!self || !isMergeContextCurrent(*context, fileId)) co_return std::nullopt;
        if (!revisions.ok()) {
            showConflictBanner();
            co_return std::nullopt;
        }
        const API::ChainAwareRevisions& chain = revisions.value();
        for (const PlainMap& row : chain.rows) {
            // A row without this text passes; a value other than "verified" in a single row stops
            // the whole merge, before the replay uses the rows.
            const std::optional<QString> rowTrust = plainText(row, QStringLiteral("_md_trust"));
            if (rowTrust && *rowTrust != QLatin1String("verified")) {
                warn(QStringLiteral("C5：版本列含未驗證元資料，保留草稿不合併：") + fileId);
                showTrustBanner();
                co_return std::nullopt;
            }
        }

        const ReplayResult replay = replayRevisionChain(base.content, base.item.version, remote->data, chain.rows,
                                                        chain.chainOk, fileKey, nonce);
        // A string means that the replay succeeded. Its text is not used further: the merge takes
        // the server side from remote, and the replay only decides whether it may go ahead.
        if (std::holds_alternative<QString>(replay)) {
            co_return co_await mergeAndResave(fileId, base, *remote, title, content, tags, *context);
        }
        const Reason reason = std::get<Reason>(replay);
        // The list entry, the body and the revisions come from separate requests, so the server
        // may have moved on between them. A fresh snapshot can clear such a mismatch.
        if (firstAttempt && retryableChainReasons().contains(reason)) {
            info(QStringLiteral("鏈檢查未通過（") + NoteChainRecovery::reasonName(reason)
                 + QStringLiteral("），重取快照再試：") + fileId);
            continue;
        }
        if (trustBlocked(QStringLiteral("進入恢復前"), fileId, remote->trust, remote->data.item.isDecFailed))
            co_return std::nullopt;
        if (isMergeContextCurrent(*context, fileId)) enterChainRecovery(fileId, *remote, reason);
        co_return std::nullopt;
    }
}

// Builds one server copy from two reads, the list entry and then the body, and returns it only if
// both name the same file and version. The trust comes from the list entry.
QCoro::Task<std::optional<AuthoritativeRemote>> NotesVM::fetchAuthoritativeRemote(QString fileId, PlainMap fileKeyData,
                                                                                 std::function<bool()> stillCurrent)
{
    QPointer<NotesVM> self(this);
    for (bool reread = false;; reread = true) {
        APIResult<std::optional<PlainMap>> listed = co_await api().fileListItem(fileId);
        if (!self) co_return std::nullopt;
        const std::optional<PlainMap> entry = listed.ok() ? listed.value() : std::nullopt;
        const std::optional<qint64> ver =
            entry ? intValue(plainFind(*entry, QStringLiteral("ver"))) : std::optional<qint64>();
        const QList<NoteItem> items = ver ? parseList({*entry}) : QList<NoteItem>{};
        // The order matters: a failed request, a missing entry or a missing ver leaves items
        // empty, and the tests before items.first() stop it from being called on an empty list.
        if (!ver || items.isEmpty() || items.first().id != fileId || items.first().isDecFailed
            || items.first().version != *ver) {
            error(QStringLiteral("權威清單項無效：") + fileId);
            co_return std::nullopt;
        }
        const NoteItem item = items.first();
        // An empty stillCurrent is allowed and means that no such check is made.
        if (stillCurrent && !stillCurrent()) co_return std::nullopt;

        const std::optional<NoteData> body = co_await fetchNoteDetails(fileId, fileKeyData, stillCurrent);
        if (!self || !body) co_return std::nullopt;
        // With v7 in the list and v8 in the body, a save landed in between, so both are read
        // again. A second mismatch gives up, which keeps a busy file from looping here.
        if (body->item.id != fileId || body->item.version != *ver) {
            warn(QStringLiteral("清單與本文版本不一致（v%1 vs v%2），重取：").arg(*ver).arg(body->item.version) + fileId);
            if (reread) co_return std::nullopt;
            continue;
        }
        // The item fields, such as title and tags, come from the list entry, while the content and
        // key data come from the body.
        co_return AuthoritativeRemote{NoteData{item, body->content, body->fileKeyData}, FileParser::parseTrust(*entry)};
    }
}

QCoro::Task<std::optional<FileUpdateResult>> NotesVM::mergeAndResave(QString fileId, NoteData base,
                                                                     AuthoritativeRemote remote, QString title,
                                                                     QString content, std::optional<QStringList> tags,
                                                                     MergeContext context)
{
    QPointer<NotesVM> self(this);
    // Refers into this coroutine's own parameter, so it stays valid across the write below.
    const NoteItem& server = remote.data.item;
    const std::optional<ThreeWayMerge::Result> titleMerge = ThreeWayMerge::merge(base.item.title, title, server.title);
    const bool titleConflict = titleMerge && titleMerge->conflict;
    if (titleConflict) warn(QStringLiteral("標題發生合併衝突"));
    const std::optional<ThreeWayMerge::Result> contentMerge =
        ThreeWayMerge::merge(base.content, content, remote.data.content);
    const bool contentConflict = contentMerge && contentMerge->conflict;
    if (contentConflict) warn(QStringLiteral("內容發生合併衝突"));
    if (titleConflict || contentConflict) {
        // Nothing is saved over a change the user has not seen. The server copy just read reaches
        // the edit the way a pushed one does (both sides of a line both changed, the rest merged),
        // and the next save builds on its version.
        if (!isMergeContextCurrent(context, fileId)) co_return std::nullopt;
        applyRemoteUpdate(fileId, remote.data, false);
        // Without an edit tab to take it (or with a copy it would not take), the user is asked
        // to refresh as before.
        if (m_editingBase.value(fileId).item.version != server.version) showConflictBanner();
        co_return std::nullopt;
    }
    const QString mergedTitle = titleMerge ? titleMerge->text : title;
    const QString mergedContent = contentMerge ? contentMerge->text : content;
    // Tags merge against the same base: what either side added or removed is kept.
    const QStringList mergedTags = ThreeWayMerge::mergeTags(base.item.tags, tags.value_or(base.item.tags), server.tags);
    // The last check before the write, made on the same server copy that the merge used.
    if (trustBlocked(QStringLiteral("寫入前"), fileId, remote.trust, server.isDecFailed)) co_return std::nullopt;

    info(QStringLiteral("自動合併成功，改用伺服器版本 v%1 重試").arg(server.version));
    const NoteUpdateResult written = co_await writeNoteUpdate(remote.data, mergedTitle, mergedContent, mergedTags, true);
    if (!self) co_return std::nullopt;
    // A run whose edit or sign-in ended while it was saving reports only a merge the server holds.
    if (written.kind != NoteUpdateResult::Kind::success && !isMergeContextCurrent(context, fileId)) co_return std::nullopt;
    switch (written.kind) {
    case NoteUpdateResult::Kind::success: {
        // Starts from the server item so that fields outside the merge keep the server's values.
        // The trust is not carried over, because this combination was put together here and not
        // read back from the server.
        NoteItem item = server;
        item.title = mergedTitle;
        item.updatedAt = written.result.updatedAt;
        item.version = written.result.version;
        item.tags = mergedTags;
        item.isDecFailed = false;
        item.metadataTrust = MetadataTrust::unverified;
        showWarningBanner(ui("Auto-merged with server changes"));
        // The banner comes before this check because the server already holds the merge. Storing a
        // base after the edit has ended could put back an entry that endEditing removed.
        if (!isMergeContextCurrent(context, fileId)) {
            warn(QStringLiteral("合併已落庫，但編輯期已結束，不更新編輯基準：") + fileId);
            co_return std::nullopt;
        }
        // A key cached by now is preferred to the one read before the write.
        const PlainMap keyData = DecCache::shared().fileKey(fileId).value_or(remote.data.fileKeyData);
        // The base moves along with the write: if server v7 was merged and saved as v8, the next
        // save starts from v8 and the merged text.
        updateEditingBase(fileId, NoteData{item, mergedContent, keyData});
        co_return FileUpdateResult{written.result.version, written.result.updatedAt,
                                   MergedNote{mergedTitle, mergedContent, item.tags}};
    }
    // The merged write is not repeated, so a server that keeps changing cannot hold the save in a
    // loop.
    case NoteUpdateResult::Kind::versionConflict:
        error(QStringLiteral("合併後版本衝突仍然存在"));
        showConflictBanner();
        co_return std::nullopt;
    case NoteUpdateResult::Kind::failure:
        showDangerBanner(ui("Failed to update note"));
        co_return std::nullopt;
    // Only a log line is written here, with no banner from this method.
    case NoteUpdateResult::Kind::accessDenied:
    case NoteUpdateResult::Kind::permUnconfirmed:
        warn(QStringLiteral("合併重試因分享權限未送出或被拒：") + fileId);
        co_return std::nullopt;
    }
    co_return std::nullopt;
}
