/*
 * Reads go through layers: loadData chooses a private or a shared fetch, fetchDetails joins the
 * released body with the list fields of its version, fetchReleased asks the local cache and then
 * the server, and parseDetails decodes a reply and fills both caches. The view model can be
 * destroyed and the sign-in can change during a wait, so the coroutines hold a QPointer and, where
 * a result belongs to one sign-in, a stamp of Safe id and m_sessionEpoch taken before waiting.
 * Saves pass through saveBaseCheck, which compares the held base with the server's body, and
 * deletions change the list only after the server has agreed.
 */
#pragma once

// An item's secret fields: from the sealed local cache when it holds the listed version with its
// key, else released by the Safe (at once, or after the user approved on the phone, pushed or
// polled) and decrypted; one shared fetch per item for the tab loads. Included by ItemVMCore.h.

#include "Items/ItemVMCore.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/ItemWrites.h"

// Callers asking for the same file at the same time share one entry in m_detailFetchTasks: the
// first starts the fetch and later ones await its result. A call with its own key data, or with
// dedupe off, runs a fetch that no other caller sees. An empty result stands for failure, refusal
// and cancellation alike.
template <class VM, class Kind>
QCoro::Task<std::optional<typename Kind::Data>> ItemVMCore<VM, Kind>::loadData(QString fileId,
                                                                             std::optional<PlainMap> fileKeyData,
                                                                             bool dedupe)
{
    if (fileKeyData) co_return co_await fetchDetails(fileId, fileKeyData, {});
    if (!dedupe) co_return co_await fetchDetails(fileId, std::nullopt, {});

    QPointer<VM> self(&vm());
    if (const auto it = m_detailFetchTasks.constFind(fileId); it != m_detailFetchTasks.constEnd()) {
        // The outer optional comes from the waiter and the inner one from the fetch; both empty
        // cases become one nullopt. The iterator is used only to get the waiter, because the hash
        // may change during the wait.
        const std::optional<std::optional<Data>> v = co_await it->result.waiter();
        co_return v ? *v : std::nullopt;
    }
    const SharedFetch entry{QUuid::createUuid(), CancelToken(), SharedResult<std::optional<Data>>()};
    // The entry goes in before the coroutine below starts. That coroutine runs at once up to its
    // first wait, and a second caller arriving from then on must find the entry.
    m_detailFetchTasks.insert(fileId, entry);
    // The fetch runs in its own coroutine, so it does not depend on the caller that began it. Its
    // state is passed as parameters, which live in the coroutine frame; captures would die with
    // the temporary lambda.
    [](QPointer<VM> self, QString fileId, SharedFetch entry) -> QCoro::Task<void> {
        std::optional<Data> out;
        if (self) out = co_await self->fetchDetails(fileId, std::nullopt, {}, entry.cancel);
        // Set even when the view model is gone and out is empty, or the waiters would be left
        // hanging.
        entry.result.set(out);
    }(self, fileId, entry);
    const std::optional<std::optional<Data>> v = co_await entry.result.waiter();
    if (self) {
        // A cancel or a logout may have removed the entry, and a later fetch put its own there.
        if (const auto it = m_detailFetchTasks.constFind(fileId); it != m_detailFetchTasks.constEnd() && it->id == entry.id)
            m_detailFetchTasks.erase(it);
    }
    co_return v ? *v : std::nullopt;
}

// The same serverOnlyCheck goes to both steps, so a read tied to a condition stays tied to it
// while the list row is read again. An empty function means no such condition.
template <class VM, class Kind>
QCoro::Task<std::optional<typename Kind::Data>> ItemVMCore<VM, Kind>::fetchDetails(QString fileId,
                                                                                  std::optional<PlainMap> fileKeyData,
                                                                                  std::function<bool()> serverOnlyCheck,
                                                                                  CancelToken cancel)
{
    QPointer<VM> self(&vm());
    std::optional<Data> d = co_await fetchReleased(fileId, std::move(fileKeyData), serverOnlyCheck, std::move(cancel));
    if (!self || !d) co_return d;
    co_return co_await withListFieldsOfItsVersion(std::move(*d), serverOnlyCheck);
}

// Handles a body that is newer than the list, which happens when the release overtakes the list
// update. With the list at v4 and the body at v5 the row is read again: a row at v5 is merged as
// it is, while a row still at v4, or a failed read, gives merged data marked v4.
template <class VM, class Kind>
QCoro::Task<std::optional<typename Kind::Data>> ItemVMCore<VM, Kind>::withListFieldsOfItsVersion(Data d,
                                                                                                std::function<bool()> check)
{
    const QString fileId = d.item.id;
    std::optional<Item> listed = listedItem(fileId);
    // A list at the same or a higher version needs no new row: with the list at v7 and the body at
    // v6 the data goes back unchanged as v6.
    if (!listed || listed->version >= d.item.version) co_return d;
    QPointer<VM> self(&vm());
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    info(QStringLiteral("清單落後於本文（v%1 < v%2），重新讀取清單項：").arg(listed->version).arg(d.item.version) + fileId);
    const APIResult<std::optional<PlainMap>> row = co_await api().fileListItem(fileId);
    if (!self || !isSessionCurrent(safeId, epoch) || (check && !check())) co_return std::nullopt;
    if (row.ok() && row.value() && isOfKind(*row.value())) {
        if (const std::optional<Item> fresh = vm().changedItem(*row.value()); fresh && fresh->id == fileId) {
            // The index is looked up again because the list may have changed during the wait. Only
            // a strictly newer row is written, so an update that came in meanwhile is not
            // overwritten by an older one.
            if (const qsizetype i = listedIndex(fileId); i >= 0 && m_allItems[i].version < fresh->version) {
                // What the body adds to a listed item (a password's user name) is of the same
                // version only when the two agree.
                m_allItems[i] = fresh->version == d.item.version ? Kind::withListFields(d, *fresh).item : *fresh;
                vm().publishItems();
                vm().runFilters();
            }
            listed = fresh;
        }
    }
    // Read before d is moved from in the next statement.
    const qint64 bodyVersion = d.item.version;
    Data out = Kind::withListFields(std::move(d), *listed);
    if (listed->version != bodyVersion) {
        warn(QStringLiteral("清單項與本文版本仍不一致（v%1 vs v%2），以較舊版本為基準：").arg(listed->version).arg(bodyVersion)
             + fileId);
        // A row at v6 with a body at v5 gives 5, and a row at v4 with that body gives 4, so the
        // result does not claim a version that one of its two parts has not reached.
        out.item.version = std::min(listed->version, bodyVersion);
    }
    co_return out;
}

// Tries the sources in order: the sealed local cache, a direct answer from the server, then a
// release by the Safe. Key data given by the caller skips the unlock wait and the cache. The
// request's status decides the rest: done is parsed at once, safe_auth_required leads to the wait,
// and other values end the read.
template <class VM, class Kind>
QCoro::Task<std::optional<typename Kind::Data>> ItemVMCore<VM, Kind>::fetchReleased(QString fileId,
                                                                                   std::optional<PlainMap> fileKeyData,
                                                                                   std::function<bool()> serverOnlyCheck,
                                                                                   CancelToken cancel)
{
    QPointer<VM> self(&vm());
    const auto notFound = [&fileId]() -> std::optional<Data> {
        error(Kind::notListedLog + fileId);
        showDangerBanner(ui(Kind::notListedBanner));
        return std::nullopt;
    };

    // The session stamp, taken before the first wait: a result that arrives after the sign-in it
    // was asked for is dropped.
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    std::optional<PlainMap> params = fileKeyData;
    if (!fileKeyData) {
        (void)co_await unlock().waitForUnlock(cancel);
        if (!self || !isSessionCurrent(safeId, epoch)) co_return std::nullopt;
        // The outcome of the wait is ignored on purpose: while still locked, the cache is passed
        // over and the read goes on to the server.
        if (unlock().isUnlocked()) {
            const std::optional<Item> listed = publishedItem(fileId);
            const std::optional<LocalDecCacheEntry> entry = listed ? localCache().store().entry(fileId) : std::nullopt;
            // Kind and version must both match. An entry at v3 for an item listed at v4 is passed
            // over, and so is one whose parameters cachedDecParams cannot give.
            if (entry && entry->t == QLatin1String(Kind::cacheType) && entry->v == listed->version) {
                if (const std::optional<PlainMap> cached = cachedDecParams(*entry, fileId))
                    co_return Kind::fromCache(*listed, *entry, *cached);
            }
        }
        params = DecCache::shared().fileKey(fileId);
    }
    // Looked up after the unlock wait, since the item may have left the list by then. This copy
    // supplies the fields that the body is joined to.
    const std::optional<Item> item = publishedItem(fileId);
    if (!item) co_return notFound();

    PlainMap request{{QStringLiteral("ids"), PlainArray{fileId}}};
    // Announced only when the key bytes are really there, because the direct reply is then decoded
    // with these same params.
    if (params && plainBytes(*params, QStringLiteral("fk"))) request[QStringLiteral("has_filekey")] = true;

    API::RequestOptions options;
    options.action = QStringLiteral("file_req_enc_data");
    options.params = request;
    options.allowNearby = !serverOnlyCheck;
    options.cancel = cancel;
    API* client = &api();
    // The locked send holds the request lock for this one request and checks the session guard
    // before taking it and after giving it back.
    const API::RequestOutcome outcome = co_await client->sendLocked(std::move(options), serverOnlyCheck);
    if (!self) co_return std::nullopt;
    if (!outcome.ok()) {
        error(Kind::fetchFailedLog + outcome.error().textForm());
        showDangerBanner(ui(Kind::fetchFailedBanner));
        co_return std::nullopt;
    }
    const PlainMap& reply = outcome.value();
    const std::optional<QString> status = plainText(reply, QStringLiteral("status"));
    if (!status) {
        error(QStringLiteral("回應缺少 status：") + fileId);
        showDangerBanner(ui("Invalid response from server"));
        co_return std::nullopt;
    }
    // A read that must come from the server alone never waits for the Safe.
    if (serverOnlyCheck && *status != QLatin1String("done")) {
        warn(QStringLiteral("僅限伺服器的讀取未完成，不等待授權：status=") + *status + QStringLiteral(" ") + fileId);
        co_return std::nullopt;
    }
    if (*status == QLatin1String("done")) {
        // Checked before parsing, because parseDetails writes to both caches.
        if (!isSessionCurrent(safeId, epoch)) co_return std::nullopt;
        co_return parseDetails(reply, *item, params);
    }
    if (*status == QLatin1String("denied")) {
        error(Kind::deniedLog + fileId);
        showDangerBanner(ui("Decryption request was denied"));
        co_return std::nullopt;
    }
    if (*status != QLatin1String("safe_auth_required")) {
        error(QStringLiteral("無法辨識的狀態：") + *status);
        showDangerBanner(ui("Unknown status from server"));
        co_return std::nullopt;
    }

    // A release that arrives after the sign-in ended goes into no cache and no tab. Where the kind
    // asks for it, it is dropped as soon as the wait ends, without a word; else once it is read,
    // with a log line.
    const auto endedAtOnce = [&]() { return Kind::dropsEndedReleaseAtOnce && !isSessionCurrent(safeId, epoch); };
    // For a kind that drops at once this is true without a test: endedAtOnce has already run after
    // the same wait, and nothing is awaited in between.
    const auto stillCurrent = [&]() {
        if (Kind::dropsEndedReleaseAtOnce || isSessionCurrent(safeId, epoch)) return true;
        info(QStringLiteral("工作階段已變更，捨棄授權結果：") + fileId);
        return false;
    };
    if (ws().state() == WsState::connected) {
        info(QStringLiteral("等待 Safe 以推送授權：") + fileId);
        const std::optional<DecHelper::DecResult> pushed =
            co_await DecHelper::waitForDecPush(fileId, request, pushWaitSeconds, cancel, client);
        // The self test must come first, since endedAtOnce reads members of the view model.
        if (!self || endedAtOnce()) co_return std::nullopt;
        if (!pushed) {
            showDangerBanner(ui("Timeout waiting for authorization"));
            co_return std::nullopt;
        }
        if (pushed->status != QLatin1String("done")) {
            error(QStringLiteral("授權被拒絕：") + fileId);
            showDangerBanner(ui("Authorization denied"));
            co_return std::nullopt;
        }
        info(QStringLiteral("Safe 已授權：") + fileId);
        // A push can list several files. An entry without an id compares as nullopt and so does
        // not match.
        const auto entry = std::find_if(pushed->list.begin(), pushed->list.end(), [&](const PlainMap& m) {
            return plainText(m, QStringLiteral("id")) == std::optional<QString>(fileId);
        });
        if (entry == pushed->list.end()) {
            error(QStringLiteral("推送結果不含此檔案：") + fileId);
            co_return std::nullopt;
        }
        if (!stillCurrent()) co_return std::nullopt;
        PlainArray raw;
        for (const QByteArray& b : pushed->raw) raw.emplace_back(b);
        // The push is put back into the shape of a server reply, so that parseDetails has one
        // format to read. The list is narrowed to this file, while the blobs are passed on
        // complete and in their order.
        const PlainMap rebuilt{{QStringLiteral("status"), pushed->status},
                               {QStringLiteral("list"), PlainArray{*entry}},
                               {QStringLiteral("raw"), std::move(raw)}};
        co_return parseDetails(rebuilt, *item, std::nullopt);
    }
    info(QStringLiteral("WebSocket 未連線，以輪詢等待授權：") + fileId);
    const std::optional<PlainMap> polled =
        co_await DecHelper::pollDecResult(fileId, request, pollAttempts, pollIntervalSeconds, cancel, client);
    if (!self || endedAtOnce()) co_return std::nullopt;
    if (!polled) {
        showDangerBanner(ui("Timeout waiting for authorization"));
        co_return std::nullopt;
    }
    if (!stillCurrent()) co_return std::nullopt;
    co_return parseDetails(*polled, *item, std::nullopt);
}

// Nothing is cached until the reply has been decoded and the body read, so a failure in either
// leaves both caches as they were.
template <class VM, class Kind>
std::optional<typename Kind::Data> ItemVMCore<VM, Kind>::parseDetails(const PlainMap& reply, const Item& item,
                                                                    const std::optional<PlainMap>& fileKeyData)
{
    const std::optional<VerifiedDecContext> ctx =
        DecHelper::decodeDecReply(reply, DecHelper::rawBlobs(reply), item.id, fileKeyData);
    if (!ctx) {
        error(QStringLiteral("無法取得解密內容：") + item.id);
        return std::nullopt;
    }
    std::optional<Data> d = Kind::withBody(item, ctx->encData);
    if (!d) {
        error(Kind::bodyUnreadableLog + item.id);
        return std::nullopt;
    }
    // The reply's own version wins over the listed one. With the item listed at v4 and a reply at
    // v5 the data becomes v5, which is what later makes withListFieldsOfItsVersion read the row
    // again.
    d->item.version = ctx->ver.value_or(item.version);
    if (ctx->tsM) d->item.updatedAt = FileParser::parseTimestamp(&*ctx->tsM).value_or(item.updatedAt);
    d->fileKeyData = ctx->decParams();
    DecCache::shared().store(item.id, d->fileKeyData);
    // Stored under the version just set, and only after fileKeyData is filled, since the entry is
    // built from d. fetchReleased uses the entry only while the list shows that same version.
    localCache().performStoreWrite(LocalDecCache::upsertEntry(item.id, Kind::cacheEntry(*d, d->item.version)));
    return d;
}

// Without a matching receipt the cache keeps what it had; an older entry is then passed over by
// the version test in fetchReleased.
template <class VM, class Kind>
void ItemVMCore<VM, Kind>::cacheWrittenCopy(bool receiptMatches, const QString& fileId, const LocalDecCacheEntry& entry)
{
    if (receiptMatches) localCache().performStoreWrite(LocalDecCache::upsertEntry(fileId, entry));
    else logWarning(QStringLiteral("[LocalDecCache] 寫入回執缺失或 id 不符，略過本機快取：") + fileId);
}

// ---- the save gate ------------------------------------------------------------------------------

template <class VM, class Kind>
QCoro::Task<SaveBaseVerdict> ItemVMCore<VM, Kind>::saveBaseCheck(Data base)
{
    // The server's body is fetched with the key data held by the base; a base without it goes
    // through without a comparison.
    if (!SaveBase::hasHeldParams(base.fileKeyData)) co_return SaveBaseVerdict::pass;
    QPointer<VM> self(&vm());
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    // Captures by value, because the follow-up below receives this check and may call it after
    // this coroutine has ended.
    const std::function<bool()> check = [self, safeId, epoch] { return self && self->isSessionCurrent(safeId, epoch); };
    const QString fileId = base.item.id;

    const std::optional<std::pair<qint64, PlainMap>> server =
        co_await SaveBase::fetchSaveBase(api(), fileId, base.fileKeyData, check);
    // Tested before the missing result, so that a fetch cut short by the end of the sign-in is
    // reported as a changed session and not as unverifiable.
    if (!check()) co_return SaveBaseVerdict::sessionChanged;
    if (!server) co_return SaveBaseVerdict::unverifiable;
    const std::optional<bool> same = Kind::bodyMatches(server->second, base);
    if (!same) co_return SaveBaseVerdict::unverifiable;
    // Only equal versions with different bodies are a mismatch. A base at v5 against a server at
    // v6 passes here whatever the bodies hold; v5 against v5 passes only if the bodies agree.
    if (server->first != base.item.version) co_return SaveBaseVerdict::pass;
    if (*same) co_return SaveBaseVerdict::pass;
    warn(QStringLiteral("存檔門：本機基底與伺服器同版本 v") + QString::number(server->first)
         + QStringLiteral(" 而正文不同，不送出：") + fileId);
    vm().startSaveBaseFollowUp(fileId, base.fileKeyData, check);
    co_return SaveBaseVerdict::baseMismatch;
}

// ---- deleting and leaving shares ----------------------------------------------------------------

template <class VM, class Kind>
QCoro::Task<bool> ItemVMCore<VM, Kind>::deleteWith(QString fileId, bool leaveShare)
{
    QPointer<VM> self(&vm());
    const API::RequestOutcome outcome = co_await api().fileDelete(fileId, leaveShare);
    if (!self) co_return false;
    // On failure the item stays in the list and in the local cache, since the server still has it
    // as far as is known here.
    if (!outcome.ok()) {
        error((leaveShare ? Kind::exitShareFailedLog : Kind::deleteFailedLog) + outcome.error().textForm());
        showDangerBanner(leaveShare ? ui("Failed to exit share") : ui(Kind::deleteFailedBanner));
        co_return false;
    }
    info(Kind::deletedLog(leaveShare, fileId));
    showSuccessBanner(leaveShare ? ui(Kind::leftShareBanner) : ui(Kind::deletedBanner));
    // The item is taken out here without waiting for a reload; publishing and filtering must
    // follow, as they do after the other changes to m_allItems.
    m_allItems.removeIf([&](const Item& i) { return i.id == fileId; });
    vm().publishItems();
    vm().runFilters();
    removeLocalCacheEntry(fileId);
    co_return true;
}
