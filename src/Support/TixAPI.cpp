/*
 * Talks to the support host about tickets: lists them, creates one, fetches one and adds a
 * comment. Each operation first takes the account and its owner id from requestContext(), then
 * awaits send(), which builds the request, runs a TixExchange and checks the reply's envelope.
 * Except for comments, a helper then decodes the record from the raw body. Last,
 * checkAccountUnchanged() drops the outcome if the account is no longer the one that asked.
 * Failures come back as APIErr values.
 */
#include "Support/TixAPI.h"

#include "Core/Keychain.h"
#include "Core/Utf8.h"
#include "Platform/AppLogger.h"
#include "Support/SupportConfig.h"
#include "Support/SupportJson.h"
#include "Support/SupportServices.h"
#include "Support/TixExchange.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

namespace {

const QString kTag = QStringLiteral("[TixAPI] ");

// Keeps no cookie and offers none: ticket requests carry no state but the owner id.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Every string of the body must survive encoding unchanged: a broken UTF-16 text (a lone
// surrogate) would be altered on the way, so it makes the body unencodable instead.
bool encodable(const QJsonObject& body)
{
    // Looks at keys and top-level strings but not inside nested values; that is enough for the
    // bodies built here, whose values are all strings.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (!it.key().isValidUtf16()) return false;
        if (it.value().isString() && !it.value().toString().isValidUtf16()) return false;
    }
    return true;
}

QString decodingFailedLine()
{
    return kTag + QStringLiteral("Response decoding failed: operation_error");
}

// Reads the body a second time: send() took only the envelope from it, this takes the fields of
// one kind of record.
template <class R>
APIResult<R> decodeRecord(const QByteArray& body)
{
    if (auto record = R::decode(body)) return APIResult<R>::success(std::move(*record));
    logError(decodingFailedLine());
    return APIErr::malformed();
}

}  // namespace

QString TixAPI::OwnerID::errorTypeName() const
{
    if (storageErr) return QStringLiteral("SecureStorageErr");
    if (deviceErr) return QStringLiteral("DeviceIDError");
    return {};
}

// `baseURL` is put straight before paths such as "/tickets", so it must not end in a slash.
// Without a `session` the shared ticketSession() is used.
TixAPI::TixAPI(QString baseURL, Keychain& store, AccountProvider account, QNetworkAccessManager* session)
    : m_baseURL(std::move(baseURL)), m_session(session ? session : &ticketSession()), m_store(store),
      m_account(std::move(account))
{
}

TixAPI& TixAPI::shared()
{
    // The origin is read once, on the first call, so a later SupportConfig::reload() or override
    // does not change this instance. The account is asked for anew through the lambda.
    static TixAPI* instance = new TixAPI(SupportConfig::origin(), Keychain::shared(), [] {
        return TixAccountScope::current();
    });
    return *instance;
}

QNetworkAccessManager& TixAPI::ticketSession()
{
    static QNetworkAccessManager* nam = [] {
        auto* m = new QNetworkAccessManager();
        if (QCoreApplication::instance()) m->moveToThread(QCoreApplication::instance()->thread());
        m->setCookieJar(new NoCookieJar(m));
        // A redirect is not followed, so the owner id and the ticket text are not passed on to
        // another host.
        m->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m->setTransferTimeout(0);  // the time-outs run on the shared clock
        return m;
    }();
    return *nam;
}

QString TixAPI::platformText()
{
    // With version 1.4.2 and build 87 this gives "macOS 1.4.2 (87)"; without version information,
    // "macOS Unknown (Unknown)".
    return QStringLiteral("macOS ") + SupportServices::versionNumber() + QStringLiteral(" (")
        + SupportServices::buildNumber() + QStringLiteral(")");
}

// ---- owner id --------------------------------------------------------------------------------

TixAPI::OwnerID TixAPI::ownerID(const TixAccountScope& scope)
{
    // Finds the owner id of the account, or creates it on first use. Creation happens only when
    // the read succeeds and finds nothing.
    const QString key = TixOwnerID::storageKey(scope);
    SecureStorage& storage = m_store.storage();
    const StorageReadResult stored = storage.read(key);
    // A failed read must not lead on to creation: the id may exist, and a new one written over it
    // would cut the account off from its tickets.
    if (!stored.ok()) return {std::nullopt, stored.error, std::nullopt};
    if (stored.value) {
        const auto text = decodeUtf8Strict(*stored.value);
        if (text && TixOwnerID::isValid(*text)) return {*text, std::nullopt, std::nullopt};
        // Left in place: replacing it would lose the account's tickets for good.
        return {std::nullopt, std::nullopt, DeviceIDError::invalidStored};
    }

    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray bytes = fresh.toUtf8();
    if (!m_store.checkWrite(storage.commit({{key, bytes}}, {})))
        return {std::nullopt, std::nullopt, DeviceIDError::notPersisted};
    // The id is used only if storage gives the same bytes back. Otherwise a ticket could be filed
    // under an id that the next call no longer finds.
    const StorageReadResult back = storage.read(key);
    if (!back.ok()) return {std::nullopt, back.error, std::nullopt};
    if (!back.value || *back.value != bytes) return {std::nullopt, std::nullopt, DeviceIDError::notPersisted};
    logInfo(kTag + QStringLiteral("已建立工單擁有者識別碼"));
    return {fresh, std::nullopt, std::nullopt};
}

std::optional<TixAPI::Context> TixAPI::requestContext(APIErr& refusal)
{
    // The account comes first, since the owner id is stored per account. `refusal` is set only
    // when nothing is returned, and has the same kind of error as a code sent by the host.
    const auto scope = m_account();
    if (!scope) {
        logWarning(kTag + QStringLiteral("未登入帳號，已拒絕請求"));
        refusal = APIErr::server(QStringLiteral("not_logged_in"));
        return std::nullopt;
    }
    const OwnerID owner = ownerID(*scope);
    if (!owner.ok()) {
        logError(kTag + QStringLiteral("工單擁有者無法使用，已拒絕請求 type=") + owner.errorTypeName());
        refusal = APIErr::server(QStringLiteral("device_id_unavailable"));
        return std::nullopt;
    }
    return Context{*scope, *owner.id};
}

// Asks for the account again after the wait. If account A sent the request and B is signed in now,
// or nobody is, the result is replaced by aborted, errors included. What the host did is not
// undone: a ticket may exist although createTicket() reports aborted. Switching to B and back to A
// goes unnoticed.
template <class T>
APIResult<T> TixAPI::checkAccountUnchanged(const TixAccountScope& start, APIResult<T> result)
{
    const auto now = m_account();
    if (now && *now == start) return result;
    logInfo(kTag + QStringLiteral("帳號已於請求期間變更，已捨棄回應"));
    return APIErr::aborted();
}

// ---- the exchange ----------------------------------------------------------------------------

QCoro::Task<APIResult<QByteArray>> TixAPI::send(QString urlText, QString deviceId, std::optional<QJsonObject> body,
                                                std::optional<qint64> limit, CancelToken cancel)
{
    // Arguments come by value so that they stay valid while the coroutine is suspended. With an
    // empty base URL the text is just "/tickets", which is relative, so the call ends here as
    // malformed.
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) co_return APIErr::malformed();

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);
    std::optional<QByteArray> payload;
    if (body) {
        if (!encodable(*body)) {
            logError(kTag + QStringLiteral("Request encoding failed: operation_error"));
            co_return APIErr::malformed();
        }
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        request.setRawHeader("Content-Type", "application/json");
    } else {
        // Requests without a body name the app and the owner in headers; posts carry the owner
        // in the body instead.
        request.setRawHeader("X-Vemra-App", "Mirvanta");
        request.setRawHeader("X-Vemra-Device-ID", deviceId.toUtf8());
    }

    // createTicket() and addComment() pass no limit and get the default; the list and the detail
    // bring their own. The exchange lives in the coroutine frame, so it stays alive through the
    // wait below.
    TixExchange exchange(limit.value_or(defaultLimit));
    exchange.start(*m_session, request, payload, cancel);
    const TixExchangeOutcome out = co_await exchange.outcome();

    // Only the body kind goes on to decoding. A time-out and a failed exchange both become network
    // errors, and an oversized reply counts as malformed.
    switch (out.kind) {
    case TixExchangeOutcome::Kind::timedOut:
        logError(kTag + QStringLiteral("Request failed: operation_error"));
        co_return APIErr::network(QStringLiteral("timeout"));
    case TixExchangeOutcome::Kind::failed:
        logError(kTag + QStringLiteral("Request failed: operation_error"));
        co_return APIErr::network(out.description);
    case TixExchangeOutcome::Kind::httpStatus:
        co_return APIErr::http(out.status);
    case TixExchangeOutcome::Kind::tooLarge:
        co_return APIErr::malformed();
    case TixExchangeOutcome::Kind::body:
        break;
    }

    // The envelope is judged before the record, since an error reply need not hold the record's
    // fields. "err" with a code returns that code as a server error; "err" with no code or an
    // empty one, or any other word but "ok", is malformed.
    const auto envelope = TixEnvelope::decode(out.body);
    if (!envelope) {
        logError(decodingFailedLine());
        co_return APIErr::malformed();
    }
    if (envelope->res == QLatin1String("err")) {
        if (envelope->code && !envelope->code->isEmpty()) co_return APIErr::server(*envelope->code);
        co_return APIErr::malformed();
    }
    if (envelope->res != QLatin1String("ok")) co_return APIErr::malformed();
    co_return APIResult<QByteArray>::success(out.body);
}

// ---- the four operations ---------------------------------------------------------------------

APIResult<QList<TixItem>> TixAPI::listFrom(const APIResult<QByteArray>& reply)
{
    if (!reply.ok()) return reply.error();
    const APIResult<TixListResp> record = decodeRecord<TixListResp>(reply.value());
    if (!record.ok()) return record.error();
    return APIResult<QList<TixItem>>::success(record.value().results);
}

APIResult<QString> TixAPI::createdUuid(const APIResult<QByteArray>& reply)
{
    if (!reply.ok()) return reply.error();
    const APIResult<TixResp> record = decodeRecord<TixResp>(reply.value());
    if (!record.ok()) return record.error();
    // Checked here so that the uuid handed out is one ticketDetail() and addComment() accept. It
    // is returned as the host wrote it, letter case included.
    if (!parseUuidText(record.value().uuid)) return APIErr::malformed();
    return APIResult<QString>::success(record.value().uuid);
}

// A reply whose uuid is not canonical text parses to nothing, which differs from any `requested`
// id, so it is refused too.
APIResult<TixDetail> TixAPI::checkDetail(const APIResult<QByteArray>& reply, const QUuid& requested)
{
    if (!reply.ok()) return reply.error();
    const APIResult<TixDetailResp> record = decodeRecord<TixDetailResp>(reply.value());
    if (!record.ok()) return record.error();
    // The same ticket in either letter case; a reply about another ticket is refused.
    if (parseUuidText(record.value().ticket.uuid) != requested) return APIErr::malformed();
    return APIResult<TixDetail>::success(record.value().ticket);
}

QCoro::Task<APIResult<QList<TixItem>>> TixAPI::listTickets(CancelToken cancel)
{
    APIErr refusal;
    const auto ctx = requestContext(refusal);
    if (!ctx) co_return refusal;
    const APIResult<QByteArray> reply =
        co_await send(m_baseURL + QStringLiteral("/tickets"), ctx->ownerId, std::nullopt, listLimit, cancel);
    co_return checkAccountUnchanged(ctx->scope, listFrom(reply));
}

QCoro::Task<APIResult<QString>> TixAPI::createTicket(QString category, QString title, QString content,
                                                     std::optional<QString> email, CancelToken cancel)
{
    APIErr refusal;
    const auto ctx = requestContext(refusal);
    if (!ctx) co_return refusal;
    QJsonObject body{{QStringLiteral("app"), QStringLiteral("Mirvanta")},
                     {QStringLiteral("device_id"), ctx->ownerId},
                     {QStringLiteral("platform"), platformText()},
                     {QStringLiteral("category"), category},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("content"), content}};
    // The key is left out altogether when there is no email, not sent as null.
    if (email) body.insert(QStringLiteral("email"), *email);
    const APIResult<QByteArray> reply =
        co_await send(m_baseURL + QStringLiteral("/ticket"), ctx->ownerId, body, std::nullopt, cancel);
    co_return checkAccountUnchanged(ctx->scope, createdUuid(reply));
}

QCoro::Task<APIResult<TixDetail>> TixAPI::ticketDetail(QString uuid, CancelToken cancel)
{
    // Checked before the account is asked for, so a bad uuid neither creates an owner id nor
    // reaches the URL. Past this point the text holds just hexadecimal digits and hyphens and
    // needs no escaping in the path.
    const auto requested = parseUuidText(uuid);
    if (!requested) co_return APIErr::malformed();
    APIErr refusal;
    const auto ctx = requestContext(refusal);
    if (!ctx) co_return refusal;
    const APIResult<QByteArray> reply =
        co_await send(m_baseURL + QStringLiteral("/ticket/") + uuid, ctx->ownerId, std::nullopt, detailLimit, cancel);
    co_return checkAccountUnchanged(ctx->scope, checkDetail(reply, *requested));
}

QCoro::Task<APIResult<TixAPI::Done>> TixAPI::addComment(QString uuid, QString content, CancelToken cancel)
{
    if (!parseUuidText(uuid)) co_return APIErr::malformed();
    APIErr refusal;
    const auto ctx = requestContext(refusal);
    if (!ctx) co_return refusal;
    // The ticket is named by the path; the body adds the owner and the text.
    const QJsonObject body{{QStringLiteral("device_id"), ctx->ownerId}, {QStringLiteral("content"), content}};
    const APIResult<QByteArray> reply = co_await send(m_baseURL + QStringLiteral("/ticket/") + uuid
                                                          + QStringLiteral("/comment"),
                                                      ctx->ownerId, body, std::nullopt, cancel);
    // Any "ok" answers a comment: its record has nothing to read.
    APIResult<Done> result = reply.ok() ? APIResult<Done>::success(Done{}) : APIResult<Done>(reply.error());
    co_return checkAccountUnchanged(ctx->scope, std::move(result));
}
