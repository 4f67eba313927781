// A note's body: from the sealed local cache when it holds the listed version with its key, else
// released by the Safe (at once, or after the user approved on the phone, pushed or polled),
// decrypted and written back to both caches; one shared fetch per note for the tab loads, and
// the cancelling of fetches when their tabs close or the sign-in ends.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Core/MapLookup.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Core/MsgPack.h"
#include "Records/ItemWrites.h"
#include "Tabs/DetailTabType.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QPointer>

using namespace notes;
using K = DetailTabType::Kind;

namespace {

const QString kAction = QStringLiteral("file_req_enc_data");
constexpr int kPushWaitSeconds = 60;
constexpr int kPollAttempts = 30;
constexpr int kPollIntervalSeconds = 2;

// The first note of `list` with the id.
std::optional<NoteItem> findNote(const QList<NoteItem>& list, const QString& fileId)
{
    for (const NoteItem& n : list)
        if (n.id == fileId) return n;
    return std::nullopt;
}

// A note body in a decrypted record: "note", its alias "n", else "c".
std::optional<QString> noteBody(const PlainMap& body)
{
    if (std::optional<QString> text = mapString(QStringLiteral("note"), QStringLiteral("n"), body)) return text;
    return plainText(body, QStringLiteral("c"));
}

}  // namespace

// ---- the shared fetch ---------------------------------------------------------------------------

QCoro::Task<std::optional<NoteData>> NotesVM::loadNoteData(QString fileId, std::optional<PlainMap> fileKeyData, bool dedupe)
{
    if (fileKeyData) co_return co_await fetchNoteDetails(fileId, fileKeyData, {});
    if (!dedupe) co_return co_await fetchNoteDetails(fileId, std::nullopt, {});

    QPointer<NotesVM> self(this);
    if (const auto it = m_detailFetchTasks.constFind(fileId); it != m_detailFetchTasks.constEnd()) {
        const std::optional<std::optional<NoteData>> v = co_await it->result.waiter();
        co_return v ? *v : std::nullopt;
    }
    const SharedFetch entry{QUuid::createUuid(), CancelToken(), SharedResult<std::optional<NoteData>>()};
    m_detailFetchTasks.insert(fileId, entry);
    [](QPointer<NotesVM> self, QString fileId, SharedFetch entry) -> QCoro::Task<void> {
        std::optional<NoteData> out;
        if (self) out = co_await self->fetchNoteDetails(fileId, std::nullopt, {}, entry.cancel);
        entry.result.set(out);
    }(self, fileId, entry);
    const std::optional<std::optional<NoteData>> v = co_await entry.result.waiter();
    if (self) {
        // A cancel or a logout may have removed the entry, and a later fetch put its own there.
        if (const auto it = m_detailFetchTasks.constFind(fileId); it != m_detailFetchTasks.constEnd() && it->id == entry.id)
            m_detailFetchTasks.erase(it);
    }
    co_return v ? *v : std::nullopt;
}

// ---- one fetch ----------------------------------------------------------------------------------

QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString fileId, PlainMap fileKeyData)
{
    co_return co_await fetchNoteDetails(fileId, std::optional<PlainMap>(std::move(fileKeyData)), {});
}

QCoro::Task<std::optional<NoteData>> NotesVM::fetchNoteDetails(QString fileId, std::optional<PlainMap> fileKeyData,
                                                                std::function<bool()> callerCheck, CancelToken cancel)
{
    QPointer<NotesVM> self(this);
    const auto notFound = [&fileId]() -> std::optional<NoteData> {
        error(QStringLiteral("筆記不在清單中：") + fileId);
        showDangerBanner(ui("Note not found"));
        return std::nullopt;
    };

    // The session stamp: a result that arrives after the sign-in it was asked for is dropped.
    const std::optional<QString> safeId = currSafeId();
    const qint64 epoch = m_sessionEpoch;
    std::optional<PlainMap> params = fileKeyData;
    if (!fileKeyData) {
        (void)co_await unlock().waitForUnlock(cancel);
        if (!self || !isSessionCurrent(safeId, epoch)) co_return std::nullopt;
        if (unlock().isUnlocked()) {
            const std::optional<NoteItem> listed = findNote(m_items, fileId);
            const std::optional<LocalDecCacheEntry> entry =
                listed && unlock().isUnlocked() ? localCache().store().entry(fileId) : std::nullopt;
            if (entry && entry->t == QLatin1String("note") && entry->v == listed->version) {
                if (const std::optional<PlainMap> cached = cachedDecParams(*entry, fileId))
                    co_return NoteData{*listed, entry->n, *cached};
            }
        }
        params = DecCache::shared().fileKey(fileId);
    }
    const std::optional<NoteItem> item = findNote(m_items, fileId);
    if (!item) co_return notFound();

    PlainMap request{{QStringLiteral("ids"), PlainArray{fileId}}};
    if (params && plainBytes(*params, QStringLiteral("fk"))) request[QStringLiteral("has_filekey")] = true;

    API::RequestOptions options;
    options.action = kAction;
    options.params = request;
    options.allowNearby = !callerCheck;
    options.cancel = cancel;
    API* client = &api();
    // The locked send holds the request lock for this one request and checks the session guard
    // before taking it and after giving it back.
    const API::RequestOutcome outcome = co_await client->sendLocked(std::move(options), callerCheck);
    if (!self) co_return std::nullopt;
    if (!outcome.ok()) {
        error(QStringLiteral("取得筆記詳細資料失敗：") + outcome.error().textForm());
        showDangerBanner(ui("Failed to fetch note details"));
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
    if (callerCheck && *status != QLatin1String("done")) {
        warn(QStringLiteral("僅限伺服器的讀取未完成，不等待授權：status=") + *status + QStringLiteral(" ") + fileId);
        co_return std::nullopt;
    }
    if (*status == QLatin1String("done")) {
        if (!isSessionCurrent(safeId, epoch)) co_return std::nullopt;
        co_return parseNoteDetails(reply, *item, params);
    }
    if (*status == QLatin1String("denied")) {
        error(QStringLiteral("Safe 裝置拒絕了解密請求：") + fileId);
        showDangerBanner(ui("Decryption request was denied"));
        co_return std::nullopt;
    }
    if (*status != QLatin1String("safe_auth_required")) {
        error(QStringLiteral("無法辨識的狀態：") + *status);
        showDangerBanner(ui("Unknown status from server"));
        co_return std::nullopt;
    }

    if (ws().state() == WsState::connected) {
        info(QStringLiteral("等待 Safe 以推送授權：") + fileId);
        const std::optional<DecHelper::DecResult> pushed =
            co_await DecHelper::waitForDecPush(fileId, request, kPushWaitSeconds, cancel, client);
        // A release that arrives after the sign-in ended goes into no cache and no tab.
        if (!self || !isSessionCurrent(safeId, epoch)) co_return std::nullopt;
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
        co_return parsePushedDetails(*pushed, fileId, *item);
    }
    info(QStringLiteral("WebSocket 未連線，以輪詢等待授權：") + fileId);
    const std::optional<PlainMap> polled =
        co_await DecHelper::pollDecResult(fileId, request, kPollAttempts, kPollIntervalSeconds, cancel, client);
    if (!self || !isSessionCurrent(safeId, epoch)) co_return std::nullopt;
    if (!polled) {
        showDangerBanner(ui("Timeout waiting for authorization"));
        co_return std::nullopt;
    }
    co_return parseNoteDetails(*polled, *item, std::nullopt);
}

std::optional<NoteData> NotesVM::parsePushedDetails(const WsMgr::DecResult& result, const QString& fileId,
                                                    const NoteItem& item)
{
    for (const PlainMap& m : result.list) {
        if (plainText(m, QStringLiteral("id")) != std::optional<QString>(fileId)) continue;
        PlainArray raw;
        for (const QByteArray& b : result.raw) raw.emplace_back(b);
        const PlainMap reply{{QStringLiteral("status"), result.status},
                             {QStringLiteral("list"), PlainArray{m}},
                             {QStringLiteral("raw"), std::move(raw)}};
        return parseNoteDetails(reply, item, std::nullopt);
    }
    error(QStringLiteral("推送結果不含此檔案：") + fileId);
    return std::nullopt;
}

std::optional<NoteData> NotesVM::parseNoteDetails(const PlainMap& reply, const NoteItem& item,
                                                  const std::optional<PlainMap>& fileKeyData)
{
    const std::optional<VerifiedDecContext> ctx =
        DecHelper::decodeDecReply(reply, DecHelper::rawBlobs(reply), item.id, fileKeyData);
    if (!ctx) {
        error(QStringLiteral("無法取得解密內容：") + item.id);
        return std::nullopt;
    }
    const std::optional<QString> body = noteBody(ctx->encData);
    if (!body) {
        error(QStringLiteral("無法從解密資料讀取筆記內容：") + item.id);
        return std::nullopt;
    }
    NoteData d;
    d.item = item;
    d.item.version = ctx->ver.value_or(item.version);
    if (ctx->tsM) d.item.updatedAt = FileParser::parseTimestamp(&*ctx->tsM).value_or(item.updatedAt);
    d.content = *body;
    d.fileKeyData = ctx->decParams();
    DecCache::shared().store(item.id, d.fileKeyData);
    const LocalDecCacheEntry entry{QString(), QString(), *body, QStringLiteral("note"), d.item.version,
                                   plainBytes(d.fileKeyData, QStringLiteral("fk")),
                                   plainBytes(d.fileKeyData, QStringLiteral("nd"))};
    localCache().performStoreWrite(LocalDecCache::upsertEntry(ctx->fileId, entry));
    return d;
}

// ---- cancelling ---------------------------------------------------------------------------------

void NotesVM::cancelServerDecRequestTask(const QString& fileId)
{
    api().withdrawDecRequests({fileId});
}

void NotesVM::cancelServerRevisionDecRequestTask(const QString& fileId)
{
    cancelServerDecRequestTask(fileId);
}
