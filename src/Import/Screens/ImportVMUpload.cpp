// The upload: every selected item becomes a new password record with its own file key, its
// title, link and tags sealed under the Account Key and its secret fields sealed with the file
// key; the records go to the server in batches, and a report says what was stored and what not.

#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Core/FileKeyMgr.h"
#include "Import/Screens/ImportVM.h"
#include "Import/Screens/ImportVMParts.h"
#include "Items/ItemVMCore.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Passwords/PswdsVM.h"

#include <sodium.h>

#include <algorithm>

using namespace importvm;

namespace {

struct BuiltBatch {
    QList<ImportItem> sent;
    PlainArray records;
    PlainArray raw;
    // Beside `sent`: the record's wrapped file key, fresh for every record, by which a stored
    // record is recognised in the server's list.
    QList<QByteArray> keys;
};

// The record of one item, with its sealed body appended to `raw`; nothing when any step of the
// sealing fails. The details are sealed under the Account Key or the item is not sent at all.
std::optional<PlainMap> buildRecord(const ImportItem& item, PlainArray& raw, QList<QByteArray>& keys)
{
    const QString title = item.isDuplicate ? item.title + QStringLiteral(" (") + ui("Imported") + QStringLiteral(")")
                                           : item.title;
    QByteArray fileKey(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fileKey.data()));
    const auto wipeKey = qScopeGuard([&] { sodium_memzero(fileKey.data(), size_t(fileKey.size())); });
    const std::optional<PlainMap> wrapped = FileKeyMgr::shared().wrapFileKey(fileKey);
    if (!wrapped) return std::nullopt;
    PlainMap visible{{QStringLiteral("title"), title}, {QStringLiteral("url"), item.url}};
    if (!item.tags.isEmpty()) {
        PlainArray tags;
        for (const QString& t : item.tags) tags.emplace_back(t);
        visible[QStringLiteral("tags")] = std::move(tags);
    }
    const std::optional<QByteArray> packedVisible = Tervin::pack(visible);
    if (!packedVisible) return std::nullopt;
    const std::optional<QByteArray> packedKey = Tervin::pack(*wrapped);
    if (!packedKey) return std::nullopt;
    const std::optional<QByteArray> body = itemcore::sealedWithFileKey(
        PlainMap{{QStringLiteral("username"), item.username},
                 {QStringLiteral("password"), item.password},
                 {QStringLiteral("note"), item.notes}},
        fileKey);
    if (!body) return std::nullopt;
    const UploadPlain sealed = CryptoMgr::shared().encDataPlainForUpload(false, *packedVisible, {}, {});
    if (sealed.failure || !sealed.includeDataPlain || !sealed.isAkSealed) return std::nullopt;
    PlainMap record{{QStringLiteral("type"), QStringLiteral("password")},
                    {QStringLiteral("data_plain"), sealed.dataPlain},
                    {QStringLiteral("data_filekey"), *packedKey},
                    {QStringLiteral("data_enc__"), qint64(raw.size())},
                    {QStringLiteral("flags"), PlainArray{PlainValue(QStringLiteral("ak")), PlainValue(QStringLiteral("encv2"))}}};
    raw.emplace_back(*body);
    keys << *packedKey;
    return record;
}

ImportReport::FailedItem failed(const ImportItem& item, const char* reason)
{
    return ImportReport::FailedItem{QUuid::createUuid(), item.title, item.url, ui(reason)};
}

ImportReport::FailedItem unconfirmed(const ImportItem& item)
{
    ImportReport::FailedItem f = failed(item, "Not confirmed by the server: import the file again to add it if it is missing");
    f.outcomeUnknown = true;
    return f;
}

// The ids of the records the server says it stored.
QSet<QString> confirmedIds(const PlainMap& reply)
{
    QSet<QString> ids;
    const PlainArray* metas = plainArray(reply, QStringLiteral("file_metas_added"));
    if (!metas) return ids;
    for (const PlainValue& v : *metas)
        if (const PlainMap* m = v.mapPtr())
            if (const std::optional<QString> id = plainText(*m, QStringLiteral("id"))) ids.insert(*id);
    return ids;
}

}  // namespace

void ImportVM::startImport(PswdsVM* pswdsVM)
{
    const AppSessionFields session = AppServices::session();
    if (!session.isAuthenticated) return;
    const bool devServer = api().useDevServer();
    m_fileSlot.cancel();
    m_dupSlot.cancel();
    m_importSlot.cancel();
    const qint64 generation = nextGeneration();
    QPointer<ImportVM> self(this);
    QPointer<API> apiPtr(&api());
    std::function<bool()> runCheck = [self, generation, session, devServer, apiPtr] {
        if (!self || !apiPtr || self->m_generation != generation) return false;
        const AppSessionFields now = AppServices::session();
        return now.isAuthenticated && now.sessionId == session.sessionId && now.currAppId == session.currAppId &&
               now.currSafeId == session.currSafeId && apiPtr->useDevServer() == devServer;
    };
    QList<ImportItem> selected;
    // Every row chosen (the usual case): the rows themselves, shared, rather than a copy of each.
    if (std::all_of(m_items.cbegin(), m_items.cend(), [](const ImportItem& i) { return i.isSelected; })) {
        selected = m_items;
    } else {
        for (const ImportItem& i : std::as_const(m_items))
            if (i.isSelected) selected << i;
    }
    if (selected.isEmpty()) {
        setState(ImportState::error(ui("No items selected")));
        return;
    }
    // Titles, links and tags are sealed under the Account Key or not sent: without the key there
    // is nothing to upload.
    if (CryptoMgr::shared().accountKey().isEmpty()) {
        error(QStringLiteral("無 Account Key，拒絕匯入"));
        setState(ImportState::error(noAccountKeyText()));
        return;
    }
    setState(ImportState::of(ImportState::Kind::importing));
    setProgress(0);
    const CancelToken token = m_importSlot.replace(generation);
    // Leaving the screen stops the run between batches; cancelling it cuts that wait short too.
    m_importStop = CancelToken();
    const CancelToken stop = m_importStop;
    token.onCancel([stop] { stop.cancel(); });
    [](QPointer<ImportVM> self, QList<ImportItem> selected, QPointer<PswdsVM> pswds, qint64 generation,
       std::function<bool()> runCheck, CancelToken token, CancelToken stop) -> QCoro::Task<void> {
        if (!self) co_return;
        auto run = self->performImport(std::move(selected), pswds, generation, std::move(runCheck), token, stop);
        co_await std::move(run);
        if (self) self->m_importSlot.release(generation);
    }(self, std::move(selected), QPointer<PswdsVM>(pswdsVM), generation, std::move(runCheck), token, stop);
}

QCoro::Task<void> ImportVM::performImport(QList<ImportItem> selected, QPointer<PswdsVM> pswdsVM, qint64 generation,
                                          std::function<bool()> runCheck, CancelToken token, CancelToken stop)
{
    QPointer<ImportVM> self(this);
    const qsizetype total = selected.size();
    qint64 importedCount = 0;
    QList<ImportReport::FailedItem> failures;
    const auto check = [&] { return !token.isCancelled() && runCheck(); };
    const auto interrupted = [&](qsizetype from, const QList<ImportItem>& before = {}) {
        if (self) self->finishInterruptedImport(before + selected.mid(from), generation, importedCount, failures);
    };
    if (!check()) co_return interrupted(0);
    for (qsizetype start = 0; start < total; start += importBatchSize) {
        const qsizetype end = std::min(start + importBatchSize, total);
        if (start > 0 && !check()) co_return interrupted(start);
        if (start > 0 && stop.isCancelled()) {
            info(QStringLiteral("匯入畫面已離開，停止後續匯入：已匯入 %1 筆，未匯入 %2 筆")
                     .arg(importedCount)
                     .arg(total - importedCount));
            // What was stored shows in the passwords list, and the next import of the file
            // compares against it.
            auto reload = reloadList(pswdsVM);
            co_await std::move(reload);
            if (!self) co_return;
            if (!check()) co_return interrupted(start);
            co_return finishInterruptedImport(selected.mid(start), generation, importedCount, failures, true);
        }
        BuiltBatch batch;
        for (qsizetype i = start; i < end; ++i) {
            if (std::optional<PlainMap> record = buildRecord(selected[i], batch.raw, batch.keys)) {
                batch.records.emplace_back(std::move(*record));
                batch.sent << selected[i];
            } else {
                failures << failed(selected[i], "Encryption failed");
            }
        }
        if (!batch.records.empty()) {
            setCurrImportItem(ui("Batch %1-%2").arg(start + 1).arg(end));
            API::RequestOptions options;
            options.action = QStringLiteral("file_add");
            options.params = PlainMap{{QStringLiteral("list"), std::move(batch.records)}};
            options.raw = std::move(batch.raw);
            options.cancel = token;
            auto sending = api().sendLocked(std::move(options), runCheck);
            std::optional<ServerWait> waiting(std::in_place, *this);
            const API::RequestOutcome outcome = co_await std::move(sending);
            waiting.reset();
            if (!self) co_return;
            // A failed request may still have been stored (the answer was lost on the way), and
            // fewer confirmations than records do not say which records they confirm: either way
            // the server's list tells, each stored record under its id with the wrapped file key
            // that only this record has.
            qsizetype confirmed = 0;
            const char* missingReason = "Server error";
            if (!outcome.ok()) {
                if (!check()) co_return interrupted(end, batch.sent);
                error(QStringLiteral("批次匯入失敗：") + outcome.error().textForm());
            } else {
                confirmed = confirmedIds(outcome.value()).size();
                missingReason = "Server rejected";
            }
            if (outcome.ok() && confirmed >= batch.sent.size()) {
                importedCount += batch.sent.size();
            } else {
                auto settling = storedKeys(token);
                const std::optional<QSet<QByteArray>> stored = co_await std::move(settling);
                if (!self) co_return;
                if (!check()) co_return interrupted(end, batch.sent);
                for (qsizetype i = 0; i < batch.sent.size(); ++i) {
                    if (!stored) failures << unconfirmed(batch.sent[i]);
                    else if (stored->contains(batch.keys[i])) ++importedCount;
                    else failures << failed(batch.sent[i], missingReason);
                }
            }
            if (!check()) co_return interrupted(end);
        }
        setProgress(double(end) / double(total));
        if (start + importBatchSize < total) {
            SleepAwaiter pause = sleepFor(importBatchDelayMs, stop);
            const bool slept = co_await pause;
            if (!self) co_return;
            if (!slept && token.isCancelled()) {
                info(QStringLiteral("批次等待已取消，停止後續匯入"));
                co_return interrupted(end);
            }
        }
    }
    auto reload = reloadList(pswdsVM);
    co_await std::move(reload);
    if (!self) co_return;
    if (!check()) co_return interrupted(total);
    setState(ImportState::complete(ImportReport{importedCount, failures, m_skippedExactDups}));
}

QCoro::Task<void> ImportVM::reloadList(QPointer<PswdsVM> pswdsVM)
{
    // The list is asked of the server, not answered from the API's copy from before the run.
    api().setCachedFullList(std::nullopt);
    if (!pswdsVM) co_return;
    auto reload = pswdsVM->loadPswds(false);
    const ServerWait waiting(*this);
    (void)co_await std::move(reload);
}

QCoro::Task<std::optional<QSet<QByteArray>>> ImportVM::storedKeys(CancelToken token)
{
    QPointer<ImportVM> self(this);
    auto listing = api().fileList(true, token);
    std::optional<ServerWait> waiting(std::in_place, *this);
    const APIResult<API::FileListResp> list = co_await std::move(listing);
    waiting.reset();
    if (!self) co_return std::nullopt;
    if (!list.ok()) {
        warn(QStringLiteral("無法讀取清單確認批次結果：") + list.error().textForm());
        co_return std::nullopt;
    }
    QSet<QByteArray> keys;
    for (const PlainMap& row : list.value().list) {
        if (!plainText(row, QStringLiteral("id"))) continue;
        if (const std::optional<QByteArray> key = plainBytes(row, QStringLiteral("data_filekey"))) keys.insert(*key);
    }
    co_return keys;
}

void ImportVM::finishInterruptedImport(const QList<ImportItem>& remaining, qint64 generation, qint64 importedCount,
                                       QList<ImportReport::FailedItem> failures, bool screenLeft)
{
    if (generation != m_generation) return;
    if (!screenLeft && importedCount == 0 && failures.isEmpty()) {
        setState(ImportState::error(ui("Import stopped because the account or server changed.")));
        return;
    }
    const char* reason = screenLeft ? "Not imported: the import stopped" : "Interrupted: account or server changed";
    for (const ImportItem& i : remaining) failures << failed(i, reason);
    ImportReport report{importedCount, std::move(failures), m_skippedExactDups};
    report.stopped = screenLeft;
    // The user is elsewhere now: told at once, and by the report when the screen is back.
    if (screenLeft) showWarningBanner(stoppedBannerText(report));
    setState(ImportState::complete(std::move(report)));
}

QString ImportVM::stoppedText(const ImportReport& report)
{
    // The same counts as the report's boxes: the server may hold the ones it did not confirm.
    const qint64 unconfirmed = std::count_if(report.failedItems.cbegin(), report.failedItems.cend(),
                                             [](const ImportReport::FailedItem& f) { return f.outcomeUnknown; });
    const qint64 notImported = report.failedItems.size() - unconfirmed;
    const qint64 total = report.importedCount + report.failedItems.size();
    const QString rest = ui("Import the same file again to add the rest; the ones already imported are skipped.");
    if (unconfirmed == 0)
        return ui("Import stopped when its screen was left: %1 of %2 passwords imported, %3 not imported.")
                   .arg(report.importedCount)
                   .arg(total)
                   .arg(notImported) +
               u' ' + rest;
    return ui("Import stopped when its screen was left: %1 of %2 passwords imported, %3 not imported, %4 not "
              "confirmed by the server.")
               .arg(report.importedCount)
               .arg(total)
               .arg(notImported)
               .arg(unconfirmed) +
           u' ' + rest;
}

QString ImportVM::stoppedBannerText(const ImportReport& report)
{
    return ui("Import stopped: %1 of %2 passwords imported.")
        .arg(report.importedCount)
        .arg(report.importedCount + report.failedItems.size());
}
