// The endpoint methods of the server client: the record list, revisions, the Access Point and
// AppData actions and the record actions. Each builds its parameter map, sends it through the
// locked send and checks the reply's shape.

#include "Net/API.h"

#include "Core/MsgPack.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

// "list" as a list of string-keyed maps, or nothing.
std::optional<PlainRows> rowsOf(const PlainMap& body, const QString& key)
{
    // Copies the rows and leaves the reply untouched, so it also works on a const body. A missing
    // key or a value that is no array gives nothing, while an empty array gives an empty list; the
    // callers treat only the first as a malformed reply. One member that is not a map rejects the
    // whole list.
    const PlainArray* list = plainArray(body, key);
    if (!list) return std::nullopt;
    PlainRows rows;
    rows.reserve(list->size());
    for (const PlainValue& v : *list) {
        const PlainMap* m = v.mapPtr();
        if (!m) return std::nullopt;
        rows.push_back(*m);
    }
    return rows;
}

// The same, moved out of the reply: a full list is tens of MiB, and the reply is done with once
// its rows are taken. A list with a member that is not a map is left whole.
std::optional<PlainRows> takeRowsOf(PlainMap& body, const QString& key)
{
    const auto found = body.find(key);
    if (found == body.end()) return std::nullopt;
    PlainArray* list = found->second.arrayPtr();
    if (!list) return std::nullopt;
    // All members are checked before the first one is moved. Checking inside the moving loop would
    // leave the reply half emptied when, say, the third member turned out to be no map.
    for (const PlainValue& v : *list)
        if (!v.isMap()) return std::nullopt;
    PlainRows rows;
    rows.reserve(list->size());
    for (PlainValue& v : *list) rows.push_back(std::move(*v.mapPtr()));
    // Drops the moved-from maps, so the reply keeps an empty array under the key and not a row of
    // hollow entries.
    list->clear();
    return rows;
}

// Reads a whole decimal number with an optional sign: "+12" gives 12 and "-3" gives -3, while
// "1.5" and an empty text give nothing. The pattern runs first because toLongLong skips leading
// blanks by itself. Digits beyond 64 bits pass the pattern but fail the conversion, and also give
// nothing.
std::optional<qint64> signedDecimal(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}


}  // namespace

// The common way into the locked send for most endpoints here. The arguments are taken by value
// because a coroutine keeps its parameters in its own frame; references could dangle once the
// caller's temporaries are gone. The guard and deadline fields stay unset, as the locked send
// fills them, and the caller's check travels beside the options.
QCoro::Task<API::RequestOutcome> API::sendAction(QString action, PlainMap params, std::optional<PlainArray> raw,
                                                 bool quiet, SessionGuard check, CancelToken cancel)
{
    RequestOptions o;
    o.action = std::move(action);
    o.params = std::move(params);
    o.raw = std::move(raw);
    o.quiet = quiet;
    o.attempt = 0;
    o.nested = false;
    o.allowNearby = true;
    o.cancel = std::move(cancel);
    co_return co_await sendLocked(std::move(o), std::move(check));
}

// Answers from the packed cache when there is one and no full fetch is forced; that answer carries
// only the rows and the version. Otherwise it fetches the list, checks every row, decrypts, and
// moves the cache and the version on only when the decryption reports its state as committed.
QCoro::Task<APIResult<API::FileListResp>> API::fileList(bool forceFull, CancelToken cancel)
{
    if (!forceFull && m_cachedFullList) {
        FileListResp cached;
        cached.list = m_cachedFullList->unpack();
        cached.listVer = m_currListVer;
        co_return APIResult<FileListResp>::success(std::move(cached));
    }
    // Read before the first suspension, so that a change of the generation during any later wait
    // shows in the comparison at the end.
    const qint64 genAtStart = m_fileListStateGen;
    const auto failed = [](const APIErr& e) {
        logError(QStringLiteral("[API] file_list 失敗：") + e.textForm());
        return APIResult<FileListResp>::failure(e);
    };
    // The same guard is handed to the send as the caller's check and asked again after it, since
    // the session can change while the request is under way.
    const SessionGuard guard = makeSessionGuard({}, cancel);
    if (!guard()) co_return failed(APIErr::aborted());
    RequestOutcome out = co_await sendAction(QString::fromUtf8("file_list"), {}, std::nullopt, false, guard, cancel);
    if (!guard()) co_return failed(APIErr::aborted());
    if (!out.ok()) co_return failed(out.error());
    // A reference into the outcome, which is deliberately not const: the rows are moved out of it
    // below, so the outcome must stay alive until then.
    PlainMap& body = out.value();

    auto list = takeRowsOf(body, QStringLiteral("list"));
    if (!list) co_return APIErr::malformed();
    // The ids are gathered from the rows as the server sent them, because the decryption below
    // takes the rows over. One empty row or one without a text id fails the whole reply, before
    // any member of the client has changed.
    QSet<QString> rawIds;
    for (const PlainMap& row : *list) {
        const auto id = plainText(row, QStringLiteral("id"));
        if (row.empty() || !id) co_return APIErr::malformed();
        rawIds.insert(*id);
    }

    // The version is kept as text whatever type it came in: "42" and 42 both become "42". The
    // unsigned branch catches integers that toInt64 declines. Any other type leaves the version
    // unset without failing the reply.
    std::optional<QString> listVer;
    if (const PlainValue* v = plainFind(body, QStringLiteral("list_ver"))) {
        if (const QString* t = v->textPtr()) listVer = *t;
        else if (const auto i = v->toInt64()) listVer = QString::number(*i);
        else if (const quint64* u = v->uintPtr()) listVer = QString::number(*u);
    }
    QStringList deleted;
    if (const PlainArray* d = plainArray(body, QStringLiteral("deleted"))) {
        for (const PlainValue& v : *d) {
            if (!v.isText()) {
                // One member that is not text voids the whole deletion list: "a", 5, "b" yields an
                // empty list and not just "a". The rest of the reply still counts.
                deleted.clear();
                break;
            }
            deleted << *v.textPtr();
        }
    }
    // Unlike the main list, pending shares are optional: a missing or misshapen array becomes an
    // empty list and not an error.
    PlainRows pendingRows = takeRowsOf(body, QStringLiteral("share_pending")).value_or(PlainRows{});

    if (!NetServices::deviceKeys().hasAccountKey()) co_await NetServices::connection().ensureAccountKey();

    NetLightEnc& light = NetServices::lightEnc();
    auto [rows, committed] = light.decryptOwnedList(std::move(*list), 0);
    // Only the rows are taken from this result. Its flag is dropped, so the commit decision below
    // rests on the main list alone.
    auto pending = light.decryptOwnedList(std::move(pendingRows), 3).first;
    // When the state was not persisted, version and cache stay as they were and a later sync can
    // retry from the old point. The caller still receives the decrypted rows of this reply.
    if (committed) {
        if (listVer) {
            m_currListVer = listVer;
            m_hasInitialFileListLoaded = true;
        }
        // Packed from the rows without moving them, since they are still counted in the log and
        // handed to the response below.
        m_cachedFullList.emplace(rows);
    } else {
        logError(QStringLiteral("[API] trustState 未能持久化，不推進 list_ver／快取，下次同步重試"));
    }
    logSuccess(QStringLiteral("[API] file_list：%1 個項目，%2 個已刪除，待處理分享：%3")
                   .arg(rows.size())
                   .arg(deleted.size())
                   .arg(pending.size()));
    // Posted even when no share is pending, and before the list is moved into the response; the
    // variant holds its own copy.
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"), QVariant::fromValue(pending));

    FileListResp resp;
    resp.list = std::move(rows);
    resp.deleted = deleted;
    resp.listVer = listVer;
    resp.isIncremental = false;
    resp.sharePending = std::move(pending);
    // The raw ids are given out only if the generation is still the one seen at the start.
    // Otherwise the field stays unset, as it does for a cached answer, and the caller has no id
    // set to compare against.
    if (m_fileListStateGen == genAtStart) resp.rawFullIds = rawIds;
    co_return APIResult<FileListResp>::success(std::move(resp));
}

QCoro::Task<APIResult<API::ChainAwareRevisions>> API::fileRevisionsChainAware(QString fileId, qint64 lastVer,
                                                                               CancelToken cancel)
{
    const PlainMap params{{QStringLiteral("file_id"), fileId},
                          {QStringLiteral("last_ver"), lastVer},
                          {QStringLiteral("inc_diff"), true},
                          {QStringLiteral("chain_aware"), true}};
    const auto failed = [](const APIErr& e) {
        logError(QStringLiteral("[API] file_revisions（chain_aware）失敗：") + e.textForm());
        return APIResult<ChainAwareRevisions>::failure(e);
    };
    const SessionGuard guard = makeSessionGuard({}, cancel);
    if (!guard()) co_return failed(APIErr::aborted());
    const RequestOutcome out = co_await sendAction(QString::fromUtf8("file_revisions"), params, std::nullopt, false, guard, cancel);
    if (!guard()) co_return failed(APIErr::aborted());
    if (!out.ok()) co_return failed(out.error());
    const PlainMap& body = out.value();
    const auto list = rowsOf(body, QStringLiteral("list"));
    if (!list) {
        logError(QStringLiteral("[API] file_revisions 回應格式無效"));
        co_return APIErr::malformed();
    }
    ChainAwareRevisions r;
    // Rows are decrypted one by one in the server's order, each with the file id asked for, so the
    // result has as many rows as the reply.
    for (const PlainMap& row : *list) r.rows.push_back(NetServices::lightEnc().decryptRecord(row, fileId));
    // Accepts 17 as well as "17". A text such as "1.5" or another type leaves the field unset, and
    // the revisions are returned all the same.
    if (const PlainValue* v = plainFind(body, QStringLiteral("oldest_ver"))) {
        if (const auto i = v->toInt64()) r.oldestVer = *i;
        else if (const QString* t = v->textPtr()) r.oldestVer = signedDecimal(*t);
    }
    // Stays optional so that a reply without the verdict can be told from one that says false.
    r.chainOk = plainBool(body, QStringLiteral("chain_ok"));
    co_return APIResult<ChainAwareRevisions>::success(std::move(r));
}

QCoro::Task<API::RequestOutcome> API::appUpdate(QString name)
{
    PlainMap params;
    std::optional<PlainArray> raw;
    if (const auto sealed = NetServices::deviceKeys().encNameWithAK(name)) {
        logInfo(QStringLiteral("[API] app_update: 傳 name_enc（AK 加密）"));
        // Exactly one of the two name keys is sent. In the sealed form the map holds only 0 under
        // the key, and the bytes travel as the element at position 0 of the raw array; appSetData
        // sends its data the same way.
        params[QStringLiteral("name_enc__")] = 0;
        raw = PlainArray{PlainValue(*sealed)};
    } else {
        logInfo(QStringLiteral("[API] app_update: 無 AK，退回明文 name"));
        params[QStringLiteral("name")] = name;
    }
    co_return co_await sendAction(QString::fromUtf8("app_update"), params, raw, false, {});
}

// Sent with the quiet flag, unlike the other actions here. A failed request and a key not yet
// handed out both give nothing; only the log level tells them apart.
QCoro::Task<std::optional<QByteArray>> API::appReqAccountKey()
{
    const RequestOutcome out = co_await sendAction(QString::fromUtf8("app_req_account_key"), {}, std::nullopt, true, {});
    if (!out.ok()) {
        logWarning(QStringLiteral("[API] app_req_account_key 失敗：") + out.error().textForm());
        co_return std::nullopt;
    }
    const auto key = plainBytes(out.value(), QStringLiteral("account_key_for_ap"));
    if (!key || key->isEmpty()) {
        logInfo(QStringLiteral("[API] app_req_account_key: AK 尚未分發"));
        co_return std::nullopt;
    }
    co_return key;
}

QCoro::Task<API::RequestOutcome> API::appReqFilekey(SessionGuard check)
{
    co_return co_await sendAction(QString::fromUtf8("app_req_filekey"), {}, std::nullopt, false, std::move(check));
}

QCoro::Task<API::RequestOutcome> API::appGetData(SessionGuard check)
{
    co_return co_await sendAction(QString::fromUtf8("app_get_data"), {}, std::nullopt, false, std::move(check));
}

QCoro::Task<API::RequestOutcome> API::appSetData(QByteArray dataEnc, qint64 ver, SessionGuard check)
{
    // "ver" travels as decimal text, not as an integer.
    const PlainMap params{{QStringLiteral("data_enc__"), 0}, {QStringLiteral("ver"), QString::number(ver)}};
    std::optional<PlainArray> raw = PlainArray{PlainValue(dataEnc)};
    co_return co_await sendAction(QString::fromUtf8("app_set_data"), params, std::move(raw), false, std::move(check));
}

// The outcome is not passed on: a failure ends as a warning in the log, and the caller learns
// nothing of it.
QCoro::Task<void> API::fileReqEncDataCancel(QStringList ids)
{
    PlainMap params{{QStringLiteral("ids"), textArray(ids)}};
    const RequestOutcome out =
        co_await sendAction(QString::fromUtf8("file_req_enc_data_cancel"), std::move(params), std::nullopt, false, {});
    if (!out.ok()) logWarning(QStringLiteral("[API] 無法取消解密請求：") + out.error().textForm());
}

void API::withdrawDecRequests(const QStringList& ids)
{
    // The lambda captures nothing and takes everything as parameters. Captures live in the lambda
    // object, which is gone at the end of this statement, while parameters are kept in the
    // coroutine's frame across suspensions.
    [](QPointer<API> api, QStringList ids) -> QCoro::Task<void> {
        if (api) co_await api->fileReqEncDataCancel(ids);
    }(QPointer<API>(this), ids);
}

QCoro::Task<API::RequestOutcome> API::fileDelete(QString fileId, bool leaveShare)
{
    RequestOptions options;
    options.action = QStringLiteral("file_delete");
    // The action takes a list of ids, so the single id is wrapped in an array of one.
    options.params = PlainMap{{QStringLiteral("ids"), PlainArray{fileId}},
                              {QStringLiteral("del_type"), leaveShare ? QStringLiteral("permanent") : QStringLiteral("soft")}};
    co_return co_await sendLocked(std::move(options));
}

QCoro::Task<APIResult<PlainRows>> API::fileRevisions(QString fileId, std::optional<qint64> lastVer, bool incDiff,
                                                     CancelToken cancel)
{
    PlainMap params{{QStringLiteral("file_id"), fileId}};
    // Optional parameters are left out rather than sent as null or false: without a version and
    // without differences, the map holds the file id alone.
    if (lastVer) params[QStringLiteral("last_ver")] = *lastVer;
    if (incDiff) params[QStringLiteral("inc_diff")] = true;
    const RequestOutcome out = co_await sendAction(QString::fromUtf8("file_revisions"), params, std::nullopt, false, {}, cancel);
    if (!out.ok()) {
        logError(QStringLiteral("[API] file_revisions 失敗：") + out.error().textForm());
        co_return out.error();
    }
    const auto list = rowsOf(out.value(), QStringLiteral("list"));
    if (!list) {
        logError(QStringLiteral("[API] file_revisions 回應格式無效"));
        co_return APIErr::malformed();
    }
    PlainRows rows;
    for (const PlainMap& row : *list) rows.push_back(NetServices::lightEnc().decryptRecord(row, fileId));
    co_return APIResult<PlainRows>::success(std::move(rows));
}

QCoro::Task<APIResult<std::optional<PlainMap>>> API::fileListItem(QString fileId, CancelToken cancel)
{
    // The empty map asks for the whole list; the one record is picked here.
    const RequestOutcome out = co_await sendAction(QString::fromUtf8("file_list"), {}, std::nullopt, false, {}, cancel);
    if (!out.ok()) {
        logError(QStringLiteral("[API] file_list（單項）失敗：") + out.error().textForm());
        co_return out.error();
    }
    const auto list = rowsOf(out.value(), QStringLiteral("list"));
    if (!list) co_return APIErr::malformed();
    PlainRows kept;
    for (const PlainMap& row : *list) {
        const auto id = plainText(row, QStringLiteral("id"));
        // A row without a text id fails the lookup even when the wanted record was already found
        // in an earlier row.
        if (!id) co_return APIErr::malformed();
        if (*id == fileId) kept.push_back(row);
    }
    // A record that is not in the list is a success with no value, so callers can tell "gone" from
    // "request failed". Only the matching rows go on to decryption, and neither the cached list
    // nor its version is touched.
    if (kept.empty()) co_return APIResult<std::optional<PlainMap>>::success(std::nullopt);
    const PlainRows decrypted = NetServices::lightEnc().decryptList(kept, 3).first;
    // The id is looked for again in the decrypted rows instead of taking the first one, so an
    // empty or different result ends as "not found".
    for (const PlainMap& row : decrypted) {
        if (plainText(row, QStringLiteral("id")) == fileId)
            co_return APIResult<std::optional<PlainMap>>::success(row);
    }
    co_return APIResult<std::optional<PlainMap>>::success(std::nullopt);
}

QCoro::Task<APIResult<PlainRows>> API::fileReqEncRevisionData(QStringList revisionIds, CancelToken cancel)
{
    PlainMap params{{QStringLiteral("revision_ids"), textArray(revisionIds)}};
    const RequestOutcome out = co_await sendAction(QString::fromUtf8("file_req_enc_revision_data"), std::move(params),
                                                   std::nullopt, false, {}, cancel);
    if (!out.ok()) {
        logError(QStringLiteral("[API] file_req_enc_revision_data 失敗：") + out.error().textForm());
        co_return out.error();
    }
    const auto list = rowsOf(out.value(), QStringLiteral("list"));
    if (!list) {
        logError(QStringLiteral("[API] file_req_enc_revision_data 回應格式無效"));
        co_return APIErr::malformed();
    }
    // The rows go back just as the server sent them; unlike fileRevisions, nothing is decrypted
    // here.
    co_return APIResult<PlainRows>::success(*list);
}
