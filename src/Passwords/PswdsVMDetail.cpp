// A password's secret fields: fetched from the local caches or released by the Safe (one
// password, or a whole domain group at once), decrypted and cached; cancelling a wait; and the
// save gate's re-read of the server copy.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Core/MapLookup.h"
#include "Net/API.h"
#include "Passwords/PswdsVMParts.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QPointer>

using namespace pswds;

namespace {

// Turns decrypted bodies into password records and runs the batch request for a group of ids.
// fetchGroupDetails sends one request; a "done" reply is parsed at once, while
// "safe_auth_required" waits for a push if the WebSocket is connected and polls otherwise. Each
// successful path goes through parseBatchPswdDetails, which fills the caches, and then
// withGroupListFields. The view model may be destroyed during a wait, so the QPointer is tested
// after a co_await before members are used again.
const QString kAction = QStringLiteral("file_req_enc_data");

struct SecretFields {
    QString username, password, notes;
};

// The three secret fields of a decrypted body, each under its long key or its alias.
std::optional<SecretFields> secretFields(const PlainMap& body)
{
    const auto u = mapString(QStringLiteral("username"), QStringLiteral("u"), body);
    const auto p = mapString(QStringLiteral("password"), QStringLiteral("p"), body);
    const auto n = mapString(QStringLiteral("note"), QStringLiteral("n"), body);
    // One missing field rejects the whole body, so no caller gets a record where a blank stands in
    // for a value that did not arrive.
    if (!u || !p || !n) return std::nullopt;
    return SecretFields{*u, *p, *n};
}

std::optional<QString> replyStatus(const PlainMap& reply)
{
    return plainText(reply, QStringLiteral("status"));
}

// Puts a pushed result back into the shape of a reply map, so that parseBatchPswdDetails handles
// pushed, polled and immediate results alike.
PlainMap rebuiltReply(const DecHelper::DecResult& r, PlainArray list)
{
    PlainArray raw;
    for (const QByteArray& b : r.raw) raw.emplace_back(b);
    return {{QStringLiteral("status"), r.status}, {QStringLiteral("list"), std::move(list)}, {QStringLiteral("raw"), std::move(raw)}};
}

}  // namespace

// ---- one password ---------------------------------------------------------------------------------

PswdData PswdKind::fromCache(const PswdItem& listed, const LocalDecCacheEntry& entry, const PlainMap& keys)
{
    // The user name comes from the cache entry, the other list fields from the listed item. No
    // version is compared here, so pairing the entry with the right item is up to the caller.
    PswdData d;
    d.item = listed;
    d.item.username = entry.u;
    d.password = entry.p;
    d.notes = entry.n;
    d.fileKeyData = keys;
    return d;
}

std::optional<PswdData> PswdKind::withBody(const PswdItem& item, const PlainMap& body)
{
    const std::optional<SecretFields> fields = secretFields(body);
    if (!fields) return std::nullopt;
    // Unlike fromCache, this leaves fileKeyData unset, and the version stays that of the item
    // passed in.
    PswdData d;
    d.item = item;
    d.item.username = fields->username;
    d.password = fields->password;
    d.notes = fields->notes;
    return d;
}

std::optional<bool> PswdKind::bodyMatches(const PlainMap& body, const PswdData& base)
{
    const std::optional<SecretFields> fields = secretFields(body);
    // Three outcomes: nullopt means the body could not be read, which is not the same as false, a
    // real difference. An optional holding false still tests as true in a plain if, so callers
    // must look at the value too.
    if (!fields) return std::nullopt;
    return utf8BytesEqual(fields->username, base.item.username) && utf8BytesEqual(fields->password, base.password)
           && utf8BytesEqual(fields->notes, base.notes);
}

QCoro::Task<std::optional<PswdData>> PswdsVM::fetchPswdDetails(QString fileId, PlainMap fileKeyData)
{
    co_return co_await fetchPswdDetails(fileId, std::optional<PlainMap>(std::move(fileKeyData)), {});
}

PswdData PswdsVM::applySnapshot(const EditSnapshot& values, const PswdData& record)
{
    // Starting from a copy keeps the id, version, sharing fields and keys of the record; only the
    // six editable fields are replaced.
    PswdData d = record;
    d.item.title = values.title;
    d.item.username = values.username;
    d.item.url = values.url;
    d.item.tags = values.tags;
    d.password = values.password;
    d.notes = values.notes;
    return d;
}

// ---- a domain group at once ------------------------------------------------------------------

QCoro::Task<std::optional<QHash<QString, PswdData>>> PswdsVM::fetchGroupDetails(QStringList fileIds, CancelToken cancel)
{
    using Out = std::optional<QHash<QString, PswdData>>;
    if (fileIds.isEmpty()) co_return Out{};
    QPointer<PswdsVM> self(this);
    const PlainMap request{{QStringLiteral("ids"), textArray(fileIds)}};
    const QSet<QString> requested(fileIds.begin(), fileIds.end());
    const std::optional<QString> safeId = currSafeId();
    // The Safe id and epoch are read before the first wait. Read afterwards, they would describe
    // the new session and the later comparison could not notice a change.
    const qint64 epoch = m_sessionEpoch;

    API::RequestOptions options;
    options.action = kAction;
    options.params = request;
    options.cancel = cancel;
    API* client = &api();
    const API::RequestOutcome outcome = co_await client->sendLocked(std::move(options));
    if (!self) co_return Out{};
    if (!outcome.ok()) {
        error(QStringLiteral("批次取得失敗：") + outcome.error().textForm());
        showDangerBanner(ui("Failed to fetch password details"));
        co_return Out{};
    }
    const PlainMap& reply = outcome.value();
    const std::optional<QString> status = replyStatus(reply);
    if (!status) {
        error(QStringLiteral("批次回應缺少 status"));
        showDangerBanner(ui("Invalid response from server"));
        co_return Out{};
    }
    // The parse finishes before the inner wait begins, so the caches are already filled while the
    // list fields are being aligned.
    if (*status == QLatin1String("done")) co_return co_await withGroupListFields(parseBatchPswdDetails(reply, requested));
    if (*status == QLatin1String("denied")) {
        error(QStringLiteral("批次解密請求被拒絕"));
        showDangerBanner(ui("Decryption request was denied"));
        co_return Out{};
    }
    if (*status != QLatin1String("safe_auth_required")) {
        error(QStringLiteral("無法辨識的批次狀態：") + *status);
        showDangerBanner(ui("Unknown status from server"));
        co_return Out{};
    }
    info(QStringLiteral("批次等待 Safe 授權：%1 個").arg(fileIds.size()));
    // Authorization can take long enough for the session to change meanwhile. The lambda uses this
    // object, so it is called only after self has been tested.
    const auto stillCurrent = [&]() {
        if (isSessionCurrent(safeId, epoch)) return true;
        info(QStringLiteral("工作階段已變更，捨棄批次授權結果"));
        return false;
    };
    if (ws().state() == WsState::connected) {
        const std::optional<DecHelper::DecResult> pushed =
            co_await DecHelper::waitForDecPushBatch(requested, request, pushWaitSeconds, cancel, client);
        if (!self) co_return Out{};
        if (!pushed) {
            showDangerBanner(ui("Timeout waiting for authorization"));
            co_return Out{};
        }
        if (pushed->status != QLatin1String("done")) {
            showDangerBanner(ui("Authorization denied"));
            co_return Out{};
        }
        info(QStringLiteral("批次已授權"));
        // Must come before the parse, which writes to the caches: a result released for the
        // earlier session would otherwise be stored under the current one.
        if (!stillCurrent()) co_return Out{};
        PlainArray list;
        for (const PlainMap& m : pushed->list) list.emplace_back(m);
        co_return co_await withGroupListFields(parseBatchPswdDetails(rebuiltReply(*pushed, std::move(list)), requested));
    }
    // The label carries the count and not the ids, for example "batch(3)" for three passwords.
    const QString label = QStringLiteral("batch(%1)").arg(fileIds.size());
    info(QStringLiteral("WebSocket 未連線，以輪詢等待批次授權：") + label);
    const std::optional<PlainMap> polled =
        co_await DecHelper::pollDecResult(label, request, pollAttempts, pollIntervalSeconds, cancel, client);
    if (!self) co_return Out{};
    if (!polled) {
        showDangerBanner(ui("Timeout waiting for authorization"));
        co_return Out{};
    }
    if (!stillCurrent()) co_return Out{};
    co_return co_await withGroupListFields(parseBatchPswdDetails(*polled, requested));
}

QCoro::Task<std::optional<QHash<QString, PswdData>>> PswdsVM::withGroupListFields(
    std::optional<QHash<QString, PswdData>> records)
{
    if (!records) co_return records;
    QPointer<PswdsVM> self(this);
    // Each card's title, link and tags are those of the version of its secret fields: a card
    // opened for editing must not carry older fields under a newer version.
    QHash<QString, PswdData> out;
    // The records are a by-value parameter kept in the coroutine frame, so the iterator stays
    // valid across each wait.
    for (auto it = records->cbegin(); it != records->cend(); ++it) {
        std::optional<PswdData> aligned = co_await withListFieldsOfItsVersion(it.value());
        if (!self) co_return std::nullopt;
        // A record that cannot be aligned is left out and the others are kept: of three with one
        // failure, two are returned. If none remain the result is nullopt, not an empty map.
        if (aligned) out.insert(it.key(), std::move(*aligned));
    }
    if (out.isEmpty()) co_return std::nullopt;
    co_return out;
}

std::optional<QHash<QString, PswdData>> PswdsVM::parseBatchPswdDetails(const PlainMap& reply,
                                                                      const QSet<QString>& requestedIds)
{
    const std::optional<QHash<QString, VerifiedDecContext>> contexts =
        DecHelper::decodeBatchDecReply(reply, DecHelper::rawBlobs(reply), requestedIds);
    if (!contexts) {
        error(QStringLiteral("批次回應無法取得任何解密內容"));
        return std::nullopt;
    }
    QHash<QString, PswdData> out;
    QList<QPair<QString, LocalDecCacheEntry>> entries;
    for (auto it = contexts->cbegin(); it != contexts->cend(); ++it) {
        const QString& fileId = it.key();
        const VerifiedDecContext& ctx = it.value();
        const std::optional<SecretFields> fields = secretFields(ctx.encData);
        if (!fields) {
            error(QStringLiteral("批次回應缺少密碼欄位：") + fileId);
            // One unusable body costs only its own password; the rest of the batch goes on.
            continue;
        }
        const std::optional<PswdItem> listed = firstListed(fileId, true);
        PswdData d;
        if (listed) d.item = *listed;
        // Set explicitly because an id that is not listed starts from a default item.
        d.item.id = fileId;
        d.item.username = fields->username;
        // The reply's version wins, then the listed one, then 1. With 7 in the reply and 5 listed
        // the record gets 7; without a reply version it gets 5.
        d.item.version = ctx.ver.value_or(listed ? listed->version : 1);
        std::optional<PointInTime> changed = ctx.tsM ? FileParser::parseTimestamp(&*ctx.tsM) : std::nullopt;
        // A missing or unreadable time falls back to the listed time, then to distantPast.
        d.item.updatedAt = changed.value_or(listed ? listed->updatedAt : distantPast);
        d.password = fields->password;
        d.notes = fields->notes;
        d.fileKeyData = ctx.decParams();
        DecCache::shared().store(fileId, d.fileKeyData);
        // Built only after the version and secret fields are set, since the entry is made from
        // them. Entries are collected and written in one call after the loop.
        entries << qMakePair(fileId, PswdKind::cacheEntry(d, d.item.version));
        out.insert(fileId, d);
    }
    if (!entries.isEmpty()) localCache().putEntries(entries);
    if (out.isEmpty()) return std::nullopt;
    return out;
}

void PswdsVM::cancelGroupDecryptRequest(const QStringList& fileIds)
{
    if (!fileIds.isEmpty()) api().withdrawDecRequests(fileIds);
}

// ---- the save gate ------------------------------------------------------------------------------

void PswdsVM::startSaveBaseFollowUp(const QString& fileId, const PlainMap& heldParams, const std::function<bool()>& check)
{
    // The open tab takes the server's copy, so that the user edits on top of what it holds.
    [](QPointer<PswdsVM> self, QString fileId, PlainMap params, std::function<bool()> check) -> QCoro::Task<void> {
        // The lambda captures nothing and takes its values as parameters, which are copied into
        // the coroutine frame. Captures would die with the temporary lambda while the fetch is
        // still suspended.
        if (!self || !check()) co_return;
        const std::optional<PswdData> fetched = co_await self->fetchPswdDetails(fileId, params, check);
        // The check is asked again because its answer may have changed during the fetch.
        if (!self || !fetched || !check()) co_return;
        if (!self->tabData(fileId)) co_return;
        // Not silent, so a newer or different copy is announced. If the tab is being edited,
        // applyRemoteUpdate merges the copy into the edit instead of replacing it.
        self->applyRemoteUpdate(fileId, *fetched, false);
    }(QPointer<PswdsVM>(this), fileId, heldParams, check);
}
