// The writes of a password: update (one at a time per password), create, delete, and leaving a
// password someone shares with the user. Each reports success and failure itself with one
// banner and returns a plain result; tabs and edit state are the callers' concern.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Passwords/FaviconCache.h"
#include "Passwords/PswdsVMParts.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Revisions/LineDiff.h"
#include "Revisions/ThreeWayMerge.h"

#include <QPointer>


using namespace pswds;

namespace {

PlainMap metadataMap(const QString& title, const QString& storedUrl, const QStringList& tags)
{
    PlainMap m{{QStringLiteral("title"), title}, {QStringLiteral("url"), storedUrl}};
    if (!tags.isEmpty()) m[QStringLiteral("tags")] = textArray(tags);
    return m;
}

PlainMap bodyMap(const QString& username, const QString& password, const QString& notes)
{
    return {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}, {QStringLiteral("note"), notes}};
}

// The copy a save leaves on the server: what the next save of the same password builds on.
PswdData savedCopy(const PswdData& base, PswdEditSnapshot values, const FileUpdateResult& result)
{
    values.url = PswdsVM::writtenUrl(values.url, base.item.url);
    PswdData saved = PswdsVM::applySnapshot(values, base);
    saved.item.version = result.version;
    saved.item.updatedAt = result.updatedAt;
    return saved;
}

}  // namespace

QString PswdsVM::storedUrl(const QString& typed)
{
    return FaviconCache::host(typed).value_or(typed);
}

QString PswdsVM::writtenUrl(const QString& typed, const QString& held)
{
    // A link left as the record holds it (a full address another device wrote, say) is no change
    // and is written back as it is; only a link the user changed is shortened to its host.
    return typed == held ? held : storedUrl(typed);
}

QString PswdsVM::bodyDiffText(const QString& username, const QString& password, const QString& notes)
{
    QStringList lines{QStringLiteral("U:") + username, QStringLiteral("P:") + password};
    for (const QString& line : notes.split(u'\n')) lines << QStringLiteral("N:") + line;
    return lines.join(u'\n');
}

// ---- update -------------------------------------------------------------------------------------

QCoro::Task<FileWriteOutcome> PswdsVM::updatePswd(PswdData data, QString title, QString url, QString username,
                                                  QString password, QString notes)
{
    co_return co_await updatePswd(std::move(data), title, url, username, password, notes, std::nullopt);
}

QCoro::Task<FileWriteOutcome> PswdsVM::updatePswd(PswdData base, QString title, QString url, QString username,
                                                  QString password, QString notes, std::optional<QStringList> tags)
{
    QPointer<PswdsVM> self(this);
    const QString fileId = base.item.id;
    if (isDeletedEdit(fileId)) {
        // Nothing is written into a password deleted elsewhere: its edit keeps the values until
        // the user keeps them as a new password or lets them go.
        warn(QStringLiteral("密碼已被其他裝置刪除，不寫入：") + fileId);
        showWarningBanner(ui("This password was deleted on another device"));
        co_return FileWriteOutcome::failed();
    }
    const EditSnapshot values{title, url, username, password, notes, tags.value_or(base.item.tags)};
    // The session stamp: a save still waiting when the sign-in ends is never sent in the next one.
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    // One save at a time per password. Save pressed again while the same values are being
    // written joins that write; values typed meanwhile are written after it, on top of it.
    while (m_runningSaves.contains(fileId)) {
        const SaveRun running = m_runningSaves.value(fileId);
        const std::optional<FileWriteOutcome> out = co_await running.done.waiter();
        if (!self) co_return FileWriteOutcome::failed();
        if (!isSessionCurrent(safeId, epoch)) {
            warn(QStringLiteral("工作階段已變更，不送出排隊中的儲存：") + fileId);
            co_return FileWriteOutcome::failed();
        }
        if (running.values == values) co_return out.value_or(FileWriteOutcome::failed());
        if (out && out->kind == FileWriteOutcome::Kind::updated) base = savedCopy(base, running.values, out->result);
    }
    const SaveRun run{values, SharedResult<FileWriteOutcome>()};
    m_runningSaves.insert(fileId, run);
    const FileWriteOutcome outcome = co_await writeUpdate(base, values);
    if (self) m_runningSaves.remove(fileId);
    run.done.set(outcome);
    co_return outcome;
}

QCoro::Task<FileWriteOutcome> PswdsVM::writeUpdate(PswdData base, EditSnapshot values)
{
    QPointer<PswdsVM> self(this);
    const PswdItem& item = base.item;
    const QString fileId = item.id;
    const auto fail = [](const QString& log) {
        error(log);
        showDangerBanner(ui("Failed to update password"));
        return FileWriteOutcome::failed();
    };
    if (item.isDecFailed) {
        warn(QStringLiteral("拒絕儲存解密失敗的佔位項目：") + fileId);
        co_return FileWriteOutcome::failed();
    }
    // Conflict blocks (a draft of an older client's merge, or typed) never become the secret
    // itself; the refusal names the field and is short enough to be read whole.
    const auto blocked = [](const QString& value, const QString& held) {
        return value != held && ThreeWayMerge::hasConflictBlock(value) && !ThreeWayMerge::hasConflictBlock(held);
    };
    const bool userBlocked = blocked(values.username, item.username);
    if (userBlocked || blocked(values.password, base.password)) {
        warn(QStringLiteral("使用者名稱或密碼仍有合併衝突標記，不送出：") + fileId);
        showDangerBanner(userBlocked ? ui("Resolve the conflict in the username first")
                                     : ui("Resolve the conflict in the password first"));
        co_return FileWriteOutcome::failed();
    }

    const SharedWriteCheck check = co_await checkSharedInWrite(item);
    if (!self) co_return FileWriteOutcome::failed();
    if (check == SharedWriteCheck::denied) co_return FileWriteOutcome::accessDenied();
    if (check == SharedWriteCheck::unconfirmed) co_return FileWriteOutcome::permUnconfirmed();

    const bool bodyChanged = values.username != item.username || values.password != base.password || values.notes != base.notes;
    if (bodyChanged) {
        const SaveBaseVerdict verdict = co_await saveBaseCheck(base);
        if (!self) co_return FileWriteOutcome::failed();
        if (verdict != SaveBaseVerdict::pass) {
            showDangerBanner(ui("Failed to update password"));
            co_return FileWriteOutcome::failed();
        }
    }
    const QString stored = writtenUrl(values.url, item.url);
    const bool metaChanged = values.title != item.title || stored != item.url || values.tags != item.tags;
    if (!bodyChanged && !metaChanged) {
        showSuccessBanner(ui("No changes to save"));
        co_return FileWriteOutcome::updated({item.version, item.updatedAt, std::nullopt});
    }

    std::optional<itemcore::UpdateBody> newBody;
    if (bodyChanged)
        newBody = itemcore::UpdateBody{bodyMap(values.username, values.password, values.notes),
                                       LineDiff::makePatch(bodyDiffText(item.username, base.password, base.notes),
                                                           bodyDiffText(values.username, values.password, values.notes))};
    itemcore::UpdateBuild build =
        buildUpdate(item, base.fileKeyData,
                    metaChanged ? std::optional<PlainMap>(metadataMap(values.title, stored, values.tags)) : std::nullopt,
                    newBody);
    if (build.refused) co_return FileWriteOutcome::failed();
    if (!build.request) co_return fail(build.failLog);

    API::RequestOptions options;
    options.action = QStringLiteral("file_update");
    options.params = std::move(build.request->params);
    options.raw = std::move(build.request->raw);
    const API::RequestOutcome outcome = co_await api().sendLocked(std::move(options));
    if (!self) co_return FileWriteOutcome::failed();
    if (!outcome.ok()) {
        const QString text = outcome.error().textForm();
        if (text.contains(QLatin1String("file_access_deny"))) {
            warn(QStringLiteral("伺服器拒絕寫入（無編輯權限）：") + fileId);
            co_return FileWriteOutcome::accessDenied();
        }
        if (text.contains(QLatin1String("file_ver_conflict"))) {
            // Another device wrote a newer version. It reaches the open tab the way a pushed one
            // does: an edit merges it (the user's changes and the other device's, both sides of a
            // line both changed), and the next save builds on it. Only a write that no edit takes
            // up (a version restored from the history) has failed.
            warn(QStringLiteral("版本衝突，將伺服器版本帶入分頁：") + fileId);
            co_await handleTabUpdate(fileId, false);
            if (!self) co_return FileWriteOutcome::failed();
            const auto edit = m_editingBase.constFind(fileId);
            if (edit == m_editingBase.cend() || edit->item.version <= item.version)
                showDangerBanner(ui("Failed to update password"));
            co_return FileWriteOutcome::failed();
        }
        co_return fail(QStringLiteral("更新密碼失敗：") + text);
    }
    const PlainMap& reply = outcome.value();
    info(QStringLiteral("密碼已更新：") + fileId);
    showSuccessBanner(ui("Password updated"));
    const std::optional<qint64> replyVer = DecHelper::intValue(plainFind(reply, QStringLiteral("ver")));
    const qint64 newVersion = replyVer.value_or(item.version + 1);
    const std::optional<PointInTime> changed = FileParser::parseTimestamp(plainFind(reply, QStringLiteral("ts_m")));

    if (const std::optional<PswdItem> listed = firstListed(fileId)) {
        PswdItem entry;
        entry.id = fileId;
        entry.title = values.title;
        entry.username = values.username;
        entry.url = stored;
        entry.createdAt = item.createdAt;
        entry.updatedAt = changed.value_or(distantPast);
        entry.version = newVersion;
        entry.flags = item.flags;
        entry.tags = values.tags;
        entry.setShareFields(listed->shareFields());
        entry.isDecFailed = false;
        entry.metadataTrust = MetadataTrust::unverified;
        replaceListItem(entry);
        publishItems();
        applyFilters();
    }
    const std::optional<QString> receipt = plainText(reply, QStringLiteral("id"));
    cacheWrittenCopy(receipt && !receipt->isEmpty() && *receipt == fileId && replyVer, fileId,
                     PswdKind::cacheEntry(applySnapshot(values, base), replyVer.value_or(0)));
    co_return FileWriteOutcome::updated({newVersion, changed.value_or(distantPast), std::nullopt});
}

// ---- create -------------------------------------------------------------------------------------

QCoro::Task<std::optional<PswdData>> PswdsVM::createPswd(QString title, QString url, QString username,
                                                         QString password, QString notes, QStringList tags,
                                                         std::optional<QString> createToken)
{
    QPointer<PswdsVM> self(this);
    const auto fail = [](const QString& log) -> std::optional<PswdData> {
        error(log);
        showDangerBanner(ui("Failed to create password"));
        return std::nullopt;
    };
    const QString stored = storedUrl(url);
    PlainMap metadata = metadataMap(title, stored, tags);
    if (createToken) metadata[createTokenKey] = *createToken;
    const itemcore::CreateBuild build = buildCreate(metadata, bodyMap(username, password, notes));
    if (build.refused) co_return std::nullopt;
    if (!build.request) co_return fail(build.failLog);
    const QByteArray& fileKey = build.request->fileKey;
    const QByteArray& nonce = build.request->nonce;

    API::RequestOptions options;
    options.action = QStringLiteral("file_add");
    options.params = PlainMap{{QStringLiteral("list"), PlainArray{build.request->record}}};
    options.raw = PlainArray{build.request->encBody};
    const API::RequestOutcome outcome = co_await api().sendLocked(std::move(options));
    if (!self) co_return std::nullopt;
    if (!outcome.ok()) co_return fail(QStringLiteral("建立密碼失敗：") + outcome.error().textForm());
    const PlainMap& reply = outcome.value();

    const PlainMap* meta = itemcore::addedMeta(reply);
    const std::optional<QString> newId = meta ? plainText(*meta, QStringLiteral("id")) : std::nullopt;
    if (!newId) {
        // Without the new id the password cannot be shown or saved again as itself: the list
        // reload shows what the server holds, and the user is not told it was created.
        error(QStringLiteral("無法從回應取得新檔案資訊，回應鍵：") + itemcore::replyKeys(reply));
        showDangerBanner(ui("Failed to create password"));
        api().setCachedFullList(std::nullopt);
        (void)co_await loadPswds(false);
        co_return std::nullopt;
    }
    info(QStringLiteral("密碼已建立：") + *newId);
    showSuccessBanner(ui("Password created"));
    const std::optional<qint64> replyVer = DecHelper::intValue(plainFind(*meta, QStringLiteral("ver")));
    PswdItem item;
    item.id = *newId;
    item.title = title;
    item.username = username;
    item.url = stored;
    item.createdAt = FileParser::parseTimestamp(plainFind(*meta, QStringLiteral("ts_a"))).value_or(distantPast);
    item.updatedAt = FileParser::parseTimestamp(plainFind(*meta, QStringLiteral("ts_m"))).value_or(distantPast);
    item.version = replyVer.value_or(1);
    item.tags = tags;
    item.isDecFailed = false;
    item.metadataTrust = MetadataTrust::unverified;
    const PlainMap params{{QStringLiteral("fk"), fileKey}, {QStringLiteral("nd"), nonce}};
    DecCache::shared().store(*newId, params);
    cacheWrittenCopy(!newId->isEmpty() && replyVer, *newId,
                     LocalDecCacheEntry{username, password, notes, QStringLiteral("pswd"), replyVer.value_or(0), fileKey,
                                        nonce});
    listCreated(item);
    // The server's push of the new row can list it before the reply comes, from metadata that
    // holds no user name: the row takes the one just written.
    if (std::optional<PswdItem> listed = firstListed(*newId);
        listed && listed->version == item.version && listed->username != item.username) {
        listed->username = item.username;
        replaceListItem(*listed);
    }
    publishItems();
    applyFilters();
    co_return PswdData{item, password, notes, params};
}

// ---- delete and leave share -------------------------------------------------------------------

