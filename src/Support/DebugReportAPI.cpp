/*
 * Sends a log text to the support endpoint and gives back either a six-digit report code or a
 * typed failure. send checks the cooldown, the text and the endpoint before anything goes out,
 * posts the JSON, then has decodeResp read the reply. An accepted report stores a cooldown
 * deadline in UserDefaults, which cooldownRemaining reads on the next attempt, so the wait also
 * outlasts this object. Log text is cut to its budget in UTF-8 bytes, keeping the end.
 */
#include "Support/DebugReportAPI.h"

#include "Core/Utf8.h"
#include "Net/BoundedFetch.h"
#include "Platform/UserDefaults.h"
#include "Support/SupportConfig.h"
#include "Support/SupportJson.h"
#include "Support/SupportServices.h"
#include "Support/Utf8Tail.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>

namespace {

// The number is the seconds to wait for cooldown and the HTTP status for http; the other cases
// leave it at 0.
DebugReportAPI::SendResult failure(DebugReportAPI::SendErr::Case c, qint64 number = 0, QString text = {})
{
    return {std::nullopt, DebugReportAPI::SendErr{c, number, std::move(text)}};
}

QString readFailure(const QString& why)
{
    return QStringLiteral("The reply could not be read: ") + why + QLatin1Char('.');
}

}  // namespace

QString DebugReportAPI::SendErr::caseName(Case c)
{
    switch (c) {
    case Case::cooldown: return QStringLiteral("cooldown");
    case Case::http: return QStringLiteral("http");
    case Case::server: return QStringLiteral("server");
    case Case::network: return QStringLiteral("network");
    case Case::malformed: return QStringLiteral("malformed");
    }
    return {};
}

// Only an object with a readable "_res" decodes. The "code" field may be an integer, which fills
// code, or a string, which fills errorCode; otherwise both stay empty and send decides what that
// means.
std::optional<DebugReportAPI::Resp> DebugReportAPI::decodeResp(const QByteArray& body, QString* error)
{
    QString why;
    const auto o = JsonReader::parseObject(body, &why);
    JsonReader r;
    Resp out;
    if (o) out.res = r.text(*o, QStringLiteral("_res"));
    if (!o || !r.ok()) {
        // Without an object the reason comes from the parser, otherwise from the reader that
        // failed on the field.
        if (error) *error = o ? r.error() : why;
        return std::nullopt;
    }
    const QJsonValue code = o->value(QStringLiteral("code"));
    if (auto n = JsonReader::exactInt64(code)) out.code = *n;
    else if (code.isString()) out.errorCode = code.toString();
    return out;
}

DebugReportAPI& DebugReportAPI::shared()
{
    // Never deleted, so the reference stays usable even while other statics are destroyed at exit.
    static DebugReportAPI* instance = new DebugReportAPI(SupportConfig::origin());
    return *instance;
}

void DebugReportAPI::reloadShared()
{
    // Assigns into the existing object, so references from shared() stay good and see the new
    // endpoint. send uses m_endpoint only before its co_await, so a request under way keeps its
    // address.
    shared() = DebugReportAPI(SupportConfig::origin());
}

DebugReportAPI::DebugReportAPI(const QString& origin)
{
    // An empty origin leaves the URL invalid, which send reports as a network failure.
    if (!origin.isEmpty()) m_endpoint = QUrl(origin + QStringLiteral("/debug"), QUrl::StrictMode);
}

// Whole seconds until the stored deadline, or 0 when sending is allowed. Although const, it may
// rewrite the stored deadline.
qint64 DebugReportAPI::cooldownRemaining() const
{
    UserDefaults& defaults = UserDefaults::shared();
    const double stored = defaults.doubleValue(cooldownKey, 0);
    const double now = Clock::shared().nowSeconds();
    if (std::isnan(stored)) return 0;
    // Rounds up so the wait never ends early: a deadline of 1000.5 at time 970.2 gives 31. A
    // missing deadline reads as 0 and counts as long past.
    const double remaining = std::ceil(stored - now);
    if (remaining < 1) return 0;
    if (remaining > double(cooldownSeconds)) {
        // The clock was set back since the deadline was written: count the full cooldown from
        // now, and store it so that it runs out 60 s from now.
        defaults.set(cooldownKey, now + double(cooldownSeconds));
        return cooldownSeconds;
    }
    return qint64(remaining);
}

QCoro::Task<DebugReportAPI::SendResult> DebugReportAPI::send(QString logs, CancelToken cancel)
{
    if (const qint64 wait = cooldownRemaining(); wait != 0) co_return failure(SendErr::Case::cooldown, wait);
    if (logs.isEmpty()) co_return failure(SendErr::Case::malformed);
    if (!m_endpoint.isValid() || m_endpoint.host().isEmpty())
        co_return failure(SendErr::Case::network, 0, QStringLiteral("No support host is configured."));

    const SupportSession session = SupportServices::session();
    // An id or nickname that is not set goes out as an empty string, so the keys are always
    // present. The log budget counts bytes before JSON escaping.
    const QJsonObject req{{QStringLiteral("app"), appIdentifier},
                          {QStringLiteral("platform"), QStringLiteral("macos")},
                          {QStringLiteral("app_version"), SupportServices::versionWithBuild()},
                          {QStringLiteral("safe_id"), session.currSafeId.value_or(QString())},
                          {QStringLiteral("nickname"), session.nickname.value_or(QString())},
                          {QStringLiteral("logs"), truncateLogs(logs, logBudgetBytes)}};

    QNetworkRequest request(m_endpoint);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // The log text goes to this address only: a redirect is an answer, not followed.
    const FetchResult fetched = co_await fetchData(request, "POST", QJsonDocument(req).toJson(QJsonDocument::Compact),
                                                   FetchLimit::standard, FetchPolicy::control, 30'000, cancel);
    if (!fetched.ok()) {
        switch (fetched.error->kind) {
        case FetchError::Kind::tooLarge:
        case FetchError::Kind::badServerResponse:  // no HTTP answer at all
            co_return failure(SendErr::Case::malformed);
        default:
            co_return failure(SendErr::Case::network, 0, fetched.error->description);
        }
    }
    if (!fetched.response) co_return failure(SendErr::Case::malformed);
    // Any other status ends here, other 2xx codes and redirects included, and the body is not
    // read.
    if (fetched.response->status != 200) co_return failure(SendErr::Case::http, fetched.response->status);

    QString why;
    const auto resp = decodeResp(fetched.body, &why);
    if (!resp) co_return failure(SendErr::Case::network, 0, readFailure(why));
    // The range check also makes the cast to int below fit. An "ok" with code 42 ends as a server
    // failure with "invalid_response".
    if (resp->res == QLatin1String("ok") && resp->code && *resp->code >= 100000 && *resp->code <= 999999) {
        // Only an accepted report starts the cooldown; after a failure the user can try again at
        // once.
        UserDefaults::shared().set(cooldownKey, Clock::shared().nowSeconds() + double(cooldownSeconds));
        co_return SendResult{int(*resp->code), std::nullopt};
    }
    co_return failure(SendErr::Case::server, 0, resp->errorCode.value_or(QStringLiteral("invalid_response")));
}

QString DebugReportAPI::truncateLogs(const QString& text, qint64 maxBytes)
{
    const QByteArray bytes = text.toUtf8();
    if (qint64(bytes.size()) <= maxBytes) return text;
    // The note counts toward the budget: with 100 bytes allowed and a note of 20, 80 bytes of log
    // remain. If the note alone does not fit, it is dropped.
    const qint64 noteBytes = truncationNote.toUtf8().size();
    if (maxBytes < noteBytes) return utf8Tail(bytes, maxBytes);
    return truncationNote + utf8Tail(bytes, maxBytes - noteBytes);
}

QString DebugReportAPI::utf8Tail(const QByteArray& bytes, qint64 maxBytes)
{
    if (maxBytes <= 0) return {};
    const qsizetype keep = qsizetype(std::min<qint64>(maxBytes, bytes.size()));
    // A cut at a byte count can fall inside a multi-byte character, which the strict decoding
    // below would refuse; a refusal gives an empty string.
    const qsizetype start = validUtf8SuffixStart(bytes, bytes.size() - keep);
    return decodeUtf8Strict(bytes.mid(start)).value_or(QString());
}
