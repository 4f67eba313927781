/*
 * Carries out the sharing requests and seals file keys for their recipients. Accepting, rejecting
 * and sending all pass through guardedAction, which hands a named action to the server client; the
 * key lookup builds its own POST and has readLookupReply sort the answer. To send a share, a
 * caller first needs the recipient's public key, which fetchRecipientPk returns and sendShare
 * takes; sendShare then has sealFileKey encrypt the file key before any request leaves. Failures
 * come back as false or an empty optional, with details going to the log and, in some cases, a
 * banner.
 */
#include "Sharing/ShareAPI.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Net/BoundedFetch.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"
#include "Platform/SecureBytes.h"

#include <QNetworkRequest>
#include <QUrl>

#include <sodium.h>

namespace {

const QString kShareAccept = QStringLiteral("share_accept");
const QString kShareReject = QStringLiteral("share_reject");
const QString kShareSend = QStringLiteral("share_send");
const QString kUnreachable = QStringLiteral("Unable to reach server. Please check your internet connection.");
const QString kEncryptionError = QStringLiteral("Encryption error");

// Gives libsodium the unsigned pointer it expects. It points into `b`, so it is valid only while
// `b` lives unchanged.
const unsigned char* u8(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// `path` appended to the base as a path component (".../v3" + "/user_get_pk").
QUrl endpoint(QUrl base, const QString& path)
{
    QString p = base.path();
    // Without this, a base path "/v3/" would give "/v3//user_get_pk". `path` has to bring its own
    // leading slash.
    if (p.endsWith(u'/')) p.chop(1);
    base.setPath(p + path);
    return base;
}

}  // namespace

ShareAPI::ShareAPI(API* api) : m_api(api) {}

ShareAPI& ShareAPI::shared()
{
    static ShareAPI instance;
    return instance;
}

API& ShareAPI::api() const
{
    return m_api ? *m_api : API::shared();
}

// An empty result means that the guard turned false, while a result holding an error means that
// the request itself failed; sendShare stays silent on the first and logs the second. The
// arguments are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<std::optional<APIResult<PlainMap>>> ShareAPI::guardedAction(QString action, PlainMap params,
                                                                         std::function<bool()> guard)
{
    if (!guard()) co_return std::nullopt;
    API::RequestOptions o;
    o.action = std::move(action);
    o.params = std::move(params);
    // `guard` is passed on without a move because it is needed again after the wait.
    APIResult<PlainMap> out = co_await api().sendLocked(std::move(o), guard);
    if (!guard()) co_return std::nullopt;
    co_return out;
}

QCoro::Task<bool> ShareAPI::acceptShares(QStringList shareIds)
{
    PlainArray ids;
    for (const QString& id : shareIds) ids.emplace_back(id);
    PlainMap params{{QStringLiteral("ids"), std::move(ids)}};
    const auto out = co_await guardedAction(kShareAccept, std::move(params), api().makeSessionGuard());
    if (!out || !out->ok()) co_return false;
    qsizetype accepted = 0;
    if (const PlainArray* list = plainArray(out->value(), QStringLiteral("accepted"))) {
        // One entry that is not a text voids the whole list: the count stays 0 and the call
        // returns false. An empty list passes the test but also counts 0.
        const bool allTexts = std::all_of(list->begin(), list->end(), [](const PlainValue& v) { return v.isText(); });
        if (allTexts) accepted = qsizetype(list->size());
    }
    logInfo(QStringLiteral("[ShareAPI] 已接受 %1 個分享").arg(accepted));
    co_return accepted > 0;
}

QCoro::Task<bool> ShareAPI::rejectShares(QString shareId, bool block)
{
    // The single id travels as a list of one, under the same "ids" key that acceptShares uses.
    PlainMap params{{QStringLiteral("ids"), PlainArray{PlainValue(shareId)}}, {QStringLiteral("block"), block}};
    const auto out = co_await guardedAction(kShareReject, std::move(params), api().makeSessionGuard());
    if (!out || !out->ok()) co_return false;
    logInfo(QStringLiteral("[ShareAPI] 已拒絕分享 ") + shareId + QStringLiteral("，block=")
            + (block ? QStringLiteral("true") : QStringLiteral("false")));
    co_return true;
}

QCoro::Task<std::optional<RecipientPk>> ShareAPI::fetchRecipientPk(QString safeId, Check isCurrent)
{
    const auto guard = api().makeSessionGuard(std::move(isCurrent));
    if (!guard()) co_return std::nullopt;
    const auto body = Tervin::pack(PlainMap{{QStringLiteral("safe_id"), safeId}});
    if (!body) {
        logError(QStringLiteral("[ShareAPI] 無法封裝 user_get_pk 請求"));
        co_return std::nullopt;
    }

    QNetworkRequest request(endpoint(api().baseUrl(), userGetPkPath));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setRawHeader("Accept", "application/octet-stream");
    // The lookup follows no redirect: a key must come from the server asked, never from
    // wherever a redirect points.
    const FetchResult fetched =
        co_await fetchData(request, QByteArrayLiteral("POST"), *body, FetchLimit::standard, FetchPolicy::control,
                           lookupTimeoutMs);
    // Tested ahead of the error and status branches, since those raise banners.
    if (!guard()) co_return std::nullopt;
    if (fetched.error) {
        // An oversized reply proves that the server was reached, so it is only logged and does not
        // raise the "unable to reach" banner.
        if (fetched.error->kind == FetchError::Kind::tooLarge) {
            logError(QStringLiteral("[ShareAPI] user_get_pk 回應超過控制訊息上限，已中止"));
            co_return std::nullopt;
        }
        logError(QStringLiteral("[ShareAPI] user_get_pk 網路錯誤：") + fetched.error->description);
        showDangerBanner(kUnreachable);
        co_return std::nullopt;
    }
    // A missing response counts as status 0 and so fails the test for 200.
    const int status = fetched.response ? fetched.response->status : 0;
    if (status != 200) {
        logError(QStringLiteral("[ShareAPI] user_get_pk HTTP 狀態碼：%1").arg(status));
        showDangerBanner(kUnreachable);
        co_return std::nullopt;
    }
    LookupReply reply = readLookupReply(fetched.body, safeId);
    // Only a user error raises a banner here; a reply that is unreadable or incomplete is just
    // logged. Both end in an empty result.
    switch (reply.kind) {
    case LookupReply::Kind::found: co_return std::move(reply.recipient);
    case LookupReply::Kind::userError:
        logError(QStringLiteral("[ShareAPI] user_get_pk 錯誤：") + reply.code);
        showDangerBanner(QStringLiteral("User not found"));
        break;
    case LookupReply::Kind::unreadable: logError(QStringLiteral("[ShareAPI] 無法解包 user_get_pk 回應")); break;
    case LookupReply::Kind::incomplete: logError(QStringLiteral("[ShareAPI] user_get_pk 缺少 nick 或 enc_pk")); break;
    }
    co_return std::nullopt;
}

// `out` starts as unreadable, so the first early return needs to set nothing. The "err" test has
// to come before the fields are read, or an error reply without them would be reported as
// incomplete.
ShareAPI::LookupReply ShareAPI::readLookupReply(const QByteArray& body, const QString& safeId)
{
    LookupReply out;
    const auto reply = MsgPack::unpack(body);
    if (!reply) return out;
    if (plainText(*reply, QStringLiteral("_res")) == QLatin1String("err")) {
        out.kind = LookupReply::Kind::userError;
        out.code = plainText(*reply, QStringLiteral("code")).value_or(QStringLiteral("unknown"));
        return out;
    }
    auto nick = plainText(*reply, QStringLiteral("nick"));
    // The key's length is not looked at here; sealFileKey refuses a key of the wrong size.
    auto encPk = plainBytes(*reply, QStringLiteral("enc_pk"));
    if (!nick || !encPk) {
        out.kind = LookupReply::Kind::incomplete;
        return out;
    }
    out.kind = LookupReply::Kind::found;
    out.recipient = RecipientPk{safeId, std::move(*nick), std::move(*encPk)};
    return out;
}

std::optional<QByteArray> ShareAPI::sealFileKey(const PlainMap& fileKeyData, const QByteArray& recipientEncPk) const
{
    auto fk = plainBytes(fileKeyData, QStringLiteral("fk"));
    const auto nd = plainBytes(fileKeyData, QStringLiteral("nd"));
    if (!fk || !nd) {
        logError(QStringLiteral("[ShareAPI] fileKeyData 缺少 fk 或 nd"));
        return std::nullopt;
    }
    // A fresh nonce is drawn for each call. The buffer can start uninitialized because
    // randombytes_buf fills all of it.
    QByteArray keyNonce(crypto_secretbox_NONCEBYTES, Qt::Uninitialized);
    randombytes_buf(keyNonce.data(), std::size_t(keyNonce.size()));
    auto packed = Tervin::pack(PlainMap{{QStringLiteral("k"), *fk}, {QStringLiteral("nk"), keyNonce}, {QStringLiteral("nd"), *nd}});
    wipeByteArray(*fk);
    if (!packed) {
        logError(QStringLiteral("[ShareAPI] 無法封裝 filekey 字典"));
        return std::nullopt;
    }
    // A sealed box is longer than its message by crypto_box_SEALBYTES, 48 bytes: a 32-byte
    // one-time public key and a 16-byte tag. A packed map of 100 bytes therefore needs 148.
    QByteArray sealed(packed->size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    // crypto_box_seal takes the public key as a bare pointer and reads 32 bytes from it, so the
    // size test must come first; && then skips the call for a key of any other length.
    const bool ok = recipientEncPk.size() == qsizetype(crypto_box_PUBLICKEYBYTES)
                    && crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()), u8(*packed),
                                       quint64(packed->size()), u8(recipientEncPk))
                           == 0;
    wipeByteArray(*packed);  // it holds the file key in the clear
    if (!ok) {
        logError(QStringLiteral("[ShareAPI] 無法加密 filekey"));
        return std::nullopt;
    }
    return sealed;
}

QCoro::Task<bool> ShareAPI::sendShare(QString fileId, PlainMap fileKeyData, QString recipientId,
                                      QByteArray recipientEncPk, QString perm, Check isCurrent)
{
    const auto guard = api().makeSessionGuard(std::move(isCurrent));
    // Stops an outdated call before any key is sealed.
    if (!guard()) co_return false;
    // Only the two permissions a recipient can be given ever go out.
    if (perm != QLatin1String("r") && perm != QLatin1String("rw")) {
        logError(QStringLiteral("[ShareAPI] 分享權限無效，未送出：") + perm);
        co_return false;
    }
    const auto sealed = sealFileKey(fileKeyData, recipientEncPk);
    // sealFileKey has already logged the exact cause; this adds the message for the user.
    if (!sealed) {
        logError(QStringLiteral("[ShareAPI] 無法封裝分享用 filekey"));
        showDangerBanner(kEncryptionError);
        co_return false;
    }
    PlainMap file{{QStringLiteral("file_id"), fileId}, {QStringLiteral("perm"), perm},
                  {QStringLiteral("share_data_filekey"), *sealed}};
    PlainMap params{{QStringLiteral("recipient_id"), recipientId}, {QStringLiteral("files"), PlainArray{std::move(file)}}};
    // The guard made at the start goes along, so the request stays bound to the session and caller
    // that began the share.
    const auto out = co_await guardedAction(kShareSend, std::move(params), guard);
    if (!out) co_return false;
    if (!out->ok()) {
        logError(QStringLiteral("[ShareAPI] share_send 失敗：") + out->error().textForm());
        co_return false;
    }
    const PlainValue* countValue = plainFind(out->value(), QStringLiteral("count"));
    // A missing "count" and one that does not convert to an integer both end up empty here and are
    // treated as a malformed reply. A readable count of 0 is a different case: it is logged and
    // then reported as a server error below.
    const auto count = countValue ? countValue->toInt64() : std::nullopt;
    if (!count) {
        logError(QStringLiteral("[ShareAPI] share_send 回應缺少 count"));
        showDangerBanner(QStringLiteral("Server returned invalid response format."));
        co_return false;
    }
    logInfo(QStringLiteral("[ShareAPI] 已分享給 ") + recipientId + QStringLiteral("，數量：") + QString::number(*count));
    if (*count > 0) co_return true;
    showDangerBanner(QStringLiteral("Server error. Please try again later."));
    co_return false;
}
