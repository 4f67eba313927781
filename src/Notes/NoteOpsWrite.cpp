// The writes of a note: creation (the one place that builds the note record), the save gate that
// re-reads the server body before a body change is written, the write core of every save of an
// existing note with the plain save around it, and deleting a note or leaving a shared one.
// A note's details (title, tags) reach the server sealed or not at all.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Core/MapLookup.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Packages/Tervin/Tervin.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/TrustGate.h"
#include "Revisions/LineDiff.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetTextDiff.h"

#include <QPointer>


using namespace notes;

namespace {

// The details of a note record: the title, the subtype when there is one, the tags when any.
PlainMap metadataMap(const QString& title, const std::optional<QString>& subType, const QStringList& tags)
{
    PlainMap m{{QStringLiteral("title"), title}};
    if (subType) m[QStringLiteral("subType")] = *subType;
    if (!tags.isEmpty()) m[QStringLiteral("tags")] = textArray(tags);
    return m;
}

// The diff a body change travels with: the line diff of the two sheets' text forms for a
// spreadsheet whose both bodies parse, else the line diff of the two texts.
std::optional<QString> bodyDiff(const NoteItem& item, const QString& oldText, const QString& newText)
{
    if (item.isSheet()) {
        const std::optional<SheetData> before = SheetData::fromJSON(oldText);
        const std::optional<SheetData> after = before ? SheetData::fromJSON(newText) : std::nullopt;
        if (before && after) return sheetTextDiff(*before, *after);
    }
    return LineDiff::makePatch(oldText, newText);
}

}  // namespace

// ---- creation -----------------------------------------------------------------------------------

QCoro::Task<std::optional<NoteData>> NotesVM::createNote(QString title, QString content, std::optional<QString> subType,
                                                         QStringList tags, std::optional<QString> createToken)
{
    QPointer<NotesVM> self(this);
    const auto fail = [](const QString& log) -> std::optional<NoteData> {
        error(log);
        showDangerBanner(ui("Failed to create note"));
        return std::nullopt;
    };
    PlainMap metadata = metadataMap(title, subType, tags);
    if (createToken) metadata[createTokenKey] = *createToken;
    const itemcore::CreateBuild build = buildCreate(metadata, PlainMap{{QStringLiteral("note"), content}});
    if (build.refused) co_return std::nullopt;
    if (!build.request) co_return fail(build.failLog);
    const QByteArray& fileKey = build.request->fileKey;
    const QByteArray& nonce = build.request->nonce;

    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    API::RequestOptions options;
    options.action = QStringLiteral("file_add");
    options.params = PlainMap{{QStringLiteral("list"), PlainArray{build.request->record}}};
    options.raw = PlainArray{build.request->encBody};
    const API::RequestOutcome outcome = co_await api().sendLocked(std::move(options));
    if (!self) co_return std::nullopt;
    if (!outcome.ok()) co_return fail(QStringLiteral("建立筆記失敗：") + outcome.error().textForm());
    if (!isSessionCurrent(safeId, epoch)) {
        warn(QStringLiteral("筆記已建立，但工作階段已結束，不寫入本機狀態"));
        co_return std::nullopt;
    }
    info(QStringLiteral("筆記已建立"));
    showSuccessBanner(ui("Note created"));

    const PlainMap& reply = outcome.value();
    const PlainMap* meta = itemcore::addedMeta(reply);
    const std::optional<QString> newId = meta ? plainText(*meta, QStringLiteral("id")) : std::nullopt;
    if (!newId) {
        error(QStringLiteral("無法從回應取得新建檔案資訊，回應鍵：") + itemcore::replyKeys(reply));
        api().setCachedFullList(std::nullopt);
        (void)co_await loadNotes(false);
        co_return std::nullopt;
    }
    const std::optional<qint64> replyVer = DecHelper::intValue(plainFind(*meta, QStringLiteral("ver")));
    NoteItem item;
    item.id = *newId;
    item.title = title;
    item.createdAt = FileParser::parseTimestamp(plainFind(*meta, QStringLiteral("ts_a"))).value_or(distantPast);
    item.updatedAt = FileParser::parseTimestamp(plainFind(*meta, QStringLiteral("ts_m"))).value_or(distantPast);
    item.version = replyVer.value_or(1);
    item.subtype = subType;
    item.tags = tags;
    item.isDecFailed = false;
    item.metadataTrust = MetadataTrust::unverified;
    const PlainMap keyData{{QStringLiteral("fk"), fileKey}, {QStringLiteral("nd"), nonce}};
    DecCache::shared().store(*newId, keyData);
    cacheWrittenCopy(!newId->isEmpty() && replyVer, *newId,
                     LocalDecCacheEntry{QString(), QString(), content, QStringLiteral("note"), replyVer.value_or(0),
                                        fileKey, nonce});
    listCreated(item);
    publishItems();
    applyFilter();
    co_return NoteData{item, content, keyData};
}

// ---- editor saves -------------------------------------------------------------------------------

QCoro::Task<std::optional<FileUpdateResult>> NotesVM::saveFromEditor(NoteData n, QString title, QString content,
                                                                     QStringList tags)
{
    const QString id = n.item.id;
    if (n.item.isDecFailed) {
        warn(QStringLiteral("拒絕儲存解密失敗的佔位筆記：") + id);
        co_return std::nullopt;
    }
    if (isDeletedEdit(id)) {
        // Nothing is written into a note deleted elsewhere: its edit keeps the text until the
        // user keeps it as a new note or lets it go.
        warn(QStringLiteral("筆記已被其他裝置刪除，不寫入：") + id);
        showWarningBanner(n.item.isSheet() ? ui("This spreadsheet was deleted on another device")
                                           : ui("This note was deleted on another device"));
        co_return std::nullopt;
    }
    info((n.item.isSheet() ? QStringLiteral("更新表格：%1 v%2") : QStringLiteral("更新筆記：%1 v%2")).arg(id).arg(n.item.version));
    QPointer<NotesVM> self(this);
    const NoteUpdateResult r = co_await writeNoteUpdate(n, title, content, tags, false);
    if (!self) co_return std::nullopt;
    switch (r.kind) {
    case NoteUpdateResult::Kind::success:
        // The write core answers the base's own version when there was nothing to write.
        showSuccessBanner(r.result.version == n.item.version ? ui("No changes to save") : ui("Note updated"));
        co_return r.result;
    case NoteUpdateResult::Kind::versionConflict:
        if (n.item.isSheet()) {
            // A sheet merges cell by cell in its editing session: the newer version goes there
            // the way a pushed one does, and the user saves the merge.
            warn(QStringLiteral("版本衝突，將伺服器版本帶入表格編輯：") + id);
            co_await handleTabUpdate(id, false);
            if (self && m_editingBase.value(id).item.version <= n.item.version)
                showDangerBanner(ui("Version conflict: please refresh and try again"));
            co_return std::nullopt;
        }
        warn(QStringLiteral("版本衝突，嘗試自動合併：") + id);
        co_return co_await autoMergeVersionConflict(id, n, title, content, tags);
    case NoteUpdateResult::Kind::accessDenied:
    case NoteUpdateResult::Kind::permUnconfirmed:
        co_return std::nullopt;
    case NoteUpdateResult::Kind::failure:
        showDangerBanner(ui("Failed to update note"));
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

NoteData NotesVM::savedNote(const NoteData& from, const QString& title, const QString& content, const QStringList& tags,
                            const FileUpdateResult& r)
{
    NoteData n = from;
    n.item.title = r.merged ? r.merged->title : title;
    n.item.tags = r.merged ? r.merged->tags : tags;
    n.item.version = r.version;
    n.item.updatedAt = r.updatedAt;
    n.item.isDecFailed = false;
    n.item.metadataTrust = MetadataTrust::unverified;
    n.content = r.merged ? r.merged->content : content;
    if (std::optional<PlainMap> keys = DecCache::shared().fileKey(from.item.id)) n.fileKeyData = *keys;
    return n;
}

// ---- the save gate ------------------------------------------------------------------------------

void NotesVM::startSaveBaseFollowUp(const QString& fileId, const PlainMap& heldParams, const std::function<bool()>& check)
{
    // The open tab takes the server's copy, so that the user edits on top of what it holds.
    [](QPointer<NotesVM> self, QString fileId, PlainMap params, std::function<bool()> check) -> QCoro::Task<void> {
        if (!self || !check()) co_return;
        const std::optional<NoteData> fetched = co_await self->fetchNoteDetails(fileId, params, check);
        if (!self || !fetched || !check()) co_return;
        // A spreadsheet is never replaced under its open editor.
        if (fetched->item.isSheet() && self->m_editingFileIds.contains(fileId)) {
            showDangerBanner(ui("Version conflict: please refresh and try again"));
            co_return;
        }
        if (!self->tabNoteData(fileId)) co_return;
        self->applyRemoteUpdate(fileId, *fetched, false);
    }(QPointer<NotesVM>(this), fileId, heldParams, check);
}

// ---- the plain save -----------------------------------------------------------------------------

QCoro::Task<FileWriteOutcome> NotesVM::updateNote(NoteData data, QString title, QString content)
{
    QPointer<NotesVM> self(this);
    if (data.item.isDecFailed) {
        warn(QStringLiteral("拒絕儲存解密失敗的佔位項目：") + data.item.id);
        co_return FileWriteOutcome::failed();
    }
    const WriteRun run = co_await writeNoteRun(data, title, content, std::nullopt, false);
    if (!self) co_return FileWriteOutcome::failed();
    using R = NoteUpdateResult::Kind;
    switch (run.result.kind) {
    case R::success:
        showSuccessBanner(title == data.item.title && content == data.content ? ui("No changes to save")
                                                                              : ui("Note updated"));
        co_return FileWriteOutcome::updated(run.result.result);
    case R::versionConflict:
        showDangerBanner(ui("Version conflict: please refresh and try again"));
        co_return FileWriteOutcome::failed();
    case R::accessDenied:
        co_return FileWriteOutcome::accessDenied();
    case R::permUnconfirmed:
        co_return FileWriteOutcome::permUnconfirmed();
    case R::failure:
        break;
    }
    // A refusal that told the user why needs no second, vaguer banner.
    if (!run.reported) showDangerBanner(ui("Failed to update note"));
    co_return FileWriteOutcome::failed();
}

// ---- the write core -----------------------------------------------------------------------------

QCoro::Task<NotesVM::NoteUpdateResult> NotesVM::writeNoteUpdate(NoteData base, QString title, QString content,
                                                                std::optional<QStringList> tags, bool isMergeWrite)
{
    const WriteRun run = co_await writeNoteRun(std::move(base), title, content, std::move(tags), isMergeWrite);
    co_return run.result;
}

QCoro::Task<NotesVM::WriteRun> NotesVM::writeNoteRun(NoteData base, QString title, QString content,
                                                      std::optional<QStringList> tags, bool isMergeWrite)
{
    QPointer<NotesVM> self(this);
    const NoteItem& item = base.item;
    const QString fileId = item.id;
    const auto failure = [](const QString& log) {
        error(log);
        return WriteRun{NoteUpdateResult::failure(), false};
    };
    info(QStringLiteral("更新筆記：") + fileId + QStringLiteral(" v") + QString::number(item.version));

    const SharedWritePermission permission = co_await ensureSharedWritePermission(item);
    if (!self) co_return WriteRun{NoteUpdateResult::failure(), false};
    if (permission == SharedWritePermission::denied) co_return WriteRun{NoteUpdateResult::accessDenied(), true};
    if (permission == SharedWritePermission::unconfirmed) co_return WriteRun{NoteUpdateResult::permUnconfirmed(), true};

    // What decides whether something is written compares exact text, never canonical forms:
    // a change of normalisation alone is a change the server must receive.
    const bool bodyChanged = content != base.content;
    if (bodyChanged) {
        const SaveBaseVerdict verdict = co_await saveBaseCheck(base);
        if (!self || verdict != SaveBaseVerdict::pass) co_return WriteRun{NoteUpdateResult::failure(), false};
    }
    const MetadataTrust live = TrustGate::shared().registry.value(fileId, MetadataTrust::unverified);
    if (live == MetadataTrust::quarantined || (isMergeWrite && live == MetadataTrust::unverified)) {
        warn(QStringLiteral("C5：寫入核心拒絕送出，即時信任=") + live.rawValue() + QStringLiteral("：") + fileId);
        co_return WriteRun{NoteUpdateResult::failure(), false};
    }
    const QStringList newTags = tags.value_or(item.tags);
    const bool metaChanged = title != item.title || newTags != item.tags;
    if (!metaChanged && !bodyChanged)
        co_return WriteRun{NoteUpdateResult::success(FileUpdateResult{item.version, item.updatedAt, std::nullopt}), false};

    std::optional<itemcore::UpdateBody> newBody;
    if (bodyChanged)
        newBody = itemcore::UpdateBody{PlainMap{{QStringLiteral("note"), content}}, bodyDiff(item, base.content, content)};
    itemcore::UpdateBuild build =
        buildUpdate(item, base.fileKeyData,
                    metaChanged ? std::optional<PlainMap>(metadataMap(title, item.subtype, newTags)) : std::nullopt, newBody);
    if (build.refused) co_return WriteRun{NoteUpdateResult::failure(), true};
    if (!build.request) co_return failure(build.failLog);

    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    API::RequestOptions options;
    options.action = QStringLiteral("file_update");
    options.params = std::move(build.request->params);
    options.raw = std::move(build.request->raw);
    // The locked send holds the request lock for this request alone: a caller never takes it
    // around the send, which would wait on itself.
    const API::RequestOutcome outcome = co_await api().sendLocked(std::move(options));
    if (!self) co_return WriteRun{NoteUpdateResult::failure(), false};
    if (!outcome.ok()) {
        const QString text = outcome.error().textForm();
        if (text.contains(QLatin1String("file_ver_conflict"))) {
            warn(QStringLiteral("偵測到版本衝突：") + fileId);
            co_return WriteRun{NoteUpdateResult::versionConflict(), false};
        }
        if (text.contains(QLatin1String("file_access_deny"))) {
            warn(QStringLiteral("伺服器拒絕寫入（無編輯權限）：") + fileId);
            co_return WriteRun{NoteUpdateResult::accessDenied(), false};
        }
        co_return failure(QStringLiteral("更新筆記失敗：") + text);
    }
    if (!isSessionCurrent(safeId, epoch)) {
        warn(QStringLiteral("筆記已更新，但工作階段已結束，不寫入本機狀態：") + fileId);
        co_return WriteRun{NoteUpdateResult::failure(), false};
    }
    info(QStringLiteral("筆記已更新：") + fileId);
    const PlainMap& reply = outcome.value();
    const std::optional<qint64> replyVer = DecHelper::intValue(plainFind(reply, QStringLiteral("ver")));
    const qint64 newVersion = replyVer.value_or(item.version + 1);
    const PointInTime changed =
        FileParser::parseTimestamp(plainFind(reply, QStringLiteral("ts_m"))).value_or(distantPast);

    // The server's own push of this version (or a later one) can arrive before the reply; its
    // entry has been judged by the trust gate, so the write's unjudged entry does not replace it.
    // Otherwise the echo of the user's own save would read as unverified news under an open edit.
    if (const qsizetype at = listedIndex(fileId); at >= 0 && m_allItems[at].version < newVersion) {
        NoteItem entry;
        entry.id = fileId;
        entry.title = title;
        entry.createdAt = item.createdAt;
        entry.updatedAt = changed;
        entry.version = newVersion;
        entry.flags = item.flags;
        entry.subtype = item.subtype;
        entry.tags = newTags;
        entry.setShareFields(m_allItems[at].shareFields());
        entry.isDecFailed = false;
        entry.metadataTrust = MetadataTrust::unverified;
        m_allItems[at] = entry;
        publishItems();
        applyFilter();
    }
    const std::optional<QString> receipt = plainText(reply, QStringLiteral("id"));
    NoteData written = base;
    written.content = content;
    cacheWrittenCopy(replyVer && receipt && !receipt->isEmpty() && *receipt == fileId, fileId,
                     NoteKind::cacheEntry(written, replyVer.value_or(0)));
    co_return WriteRun{NoteUpdateResult::success(FileUpdateResult{newVersion, changed, std::nullopt}), false};
}
