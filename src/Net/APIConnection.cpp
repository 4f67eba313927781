// The clock check, the handshake and the sealed ping of the server client.

#include "Net/API.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <cmath>

// Declared outside the unnamed namespace on purpose: inside it they would get internal linkage and
// name different functions. The opened box is a pair of maps; ping reads the status from the first
// and the data from the second.
std::optional<QByteArray> decodeServerKey(const QString& text);
std::optional<std::pair<PlainMap, PlainMap>> openServerBox(const QByteArray& box, const QByteArray& nonce,
                                                          const QString& serverEncPkText);

namespace {

const QString kInvalidTime = QStringLiteral("Server returned invalid time data.");
const QString kConnInvalidFormat = QStringLiteral("Server returned invalid response format.");

QNetworkRequest octetRequest(const QUrl& url)
{
    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    req.setRawHeader("Accept", "application/octet-stream");
    return req;
}

}  // namespace

// Every way to false shows its own banner, so a caller need not add one. There is no session check
// in here; handshake makes its own once this returns.
QCoro::Task<bool> API::clockCheck(CancelToken cancel)
{
    const FetchResult f = co_await fetchData(QNetworkRequest(endpointUrl(clockPath)), "GET", QByteArray(),
                                             FetchLimit::standard, FetchPolicy::normal, 60'000, cancel);
    if (!f.ok()) {
        // An oversized answer means that the server was reached, so it is reported as bad data and
        // not as a failed connection.
        if (f.error->kind == FetchError::Kind::tooLarge) {
            logError(QStringLiteral("[API] 時鐘回應超過控制訊息上限，已中止"));
            showWarningBanner(kInvalidTime);
        } else {
            showWarningBanner(QStringLiteral("Unable to connect to server for clock check."));
        }
        co_return false;
    }
    if (!f.response || f.response->status != 200) {
        showWarningBanner(QStringLiteral("Server returned an error during clock check."));
        co_return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.body, &parseError);
    // On a document that is no object this yields an empty object, and the lookups give undefined
    // values. They can therefore stand before the combined check that rejects such a reply.
    const QJsonObject obj = doc.object();
    const QJsonValue res = obj.value(QStringLiteral("_res"));
    const QJsonValue ts = obj.value(QStringLiteral("ts"));
    // The bound of 9.2e18 in the check below lies just under the 64-bit maximum of about 9.22e18.
    // It has to hold before the cast further down, because converting a double outside the range
    // to an integer is undefined.
    const double tsValue = ts.toDouble();
    // An integral number that fits 64 bits; a fraction or a text is no time.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !res.isString()
        || res.toString() != QLatin1String("ok") || !ts.isDouble() || std::floor(tsValue) != tsValue
        || std::fabs(tsValue) >= 9.2e18) {
        showWarningBanner(kInvalidTime);
        co_return false;
    }
    const qint64 now = Clock::shared().nowMs() / 1000;  // truncated toward zero
    qint64 diff = 0;
    // The difference is device minus server, so it is positive when the device is ahead. A device
    // at 1000 against a server at 1700 gives -700 and is refused, while -600 passes. The builtin
    // returns true on overflow, so a wrapped difference never gets compared.
    if (__builtin_sub_overflow(now, qint64(tsValue), &diff) || diff < -maxClockDriftSec || diff > maxClockDriftSec) {
        showWarningBanner(
            QStringLiteral("Your device clock is more than 10 minutes off. Please check your time settings."));
        co_return false;
    }
    // The limits are uneven: a device may lag by up to 600 seconds but lead by only 180. This
    // branch therefore sees leads of 181 to 600, larger ones having been refused above.
    if (diff > maxClockAheadSec) {
        showDangerBanner(QString::asprintf(
            "Your device clock is %lld seconds ahead of server time. Please sync your clock.", (long long)diff));
        co_return false;
    }
    co_return true;
}

// Obtains a temporary connection id, in a fixed order: an existing id ends it at once with
// success, then come the clock check, the device's public keys, the request and the storing of the
// id.
QCoro::Task<bool> API::handshake(QString name, CancelToken cancel)
{
    const SessionGuard guard = makeSessionGuard({}, cancel);
    const std::optional<QString> token = connectionToken();
    if (!guard()) co_return false;
    if (token) {
        setHttpConnected(true);
        co_return true;
    }
    // From here on the token is known to be empty, so the comparison in stillOurs fails as soon as
    // any id has been stored.
    const bool clockOk = co_await clockCheck(cancel);
    // Silent after a change of session, and when another handshake issued an id meanwhile.
    const auto stillOurs = [&] { return guard() && connectionToken() == token; };
    // Asked before the clock result is looked at, so that an outdated handshake ends without
    // logging a failure that no longer concerns the session.
    if (!stillOurs()) co_return false;
    if (!clockOk) {
        logError(QStringLiteral("[API] 時鐘檢查失敗，已中止 handshake"));
        co_return false;
    }

    NetDeviceKeys& keys = NetServices::deviceKeys();
    const auto signPk = keys.signPk();
    const auto encPk = keys.encPk();
    std::optional<QByteArray> body;
    // The body stays empty when either public key is missing, which leads to the banner below
    // before anything is sent.
    if (signPk && encPk) {
        body = Tervin::pack(PlainMap{
            {QStringLiteral("sign_pk"), *signPk},
            {QStringLiteral("enc_pk"), *encPk},
            {QStringLiteral("app_tag"), QStringLiteral("mirvanta_macos")},
            {QStringLiteral("name"), name},
            {QStringLiteral("app_data"), true},
            {QStringLiteral("ap"), true},
        });
    }
    if (!body) {
        showDangerBanner(QStringLiteral("Encryption keys are not ready. Please restart the app."));
        co_return false;
    }

    const FetchResult f = co_await fetchData(octetRequest(endpointUrl(handshakePath)), "POST", *body,
                                             FetchLimit::standard, FetchPolicy::normal, 60'000, cancel);
    // Comes before the error handling for the same reason: an outdated attempt must not show
    // banners to the new session.
    if (!stillOurs()) co_return false;
    if (!f.ok()) {
        if (f.error->kind == FetchError::Kind::tooLarge) {
            logError(QStringLiteral("[API] Handshake 回應超過控制訊息上限，已中止"));
            showDangerBanner(kConnInvalidFormat);
        } else {
            showDangerBanner(QStringLiteral("Unable to connect to server. Please check your internet connection."));
        }
        co_return false;
    }
    if (!f.response) {
        showDangerBanner(kConnInvalidFormat);
        co_return false;
    }
    if (f.response->status != 200) {
        showDangerBanner(httpStatusMessage(f.response->status));
        co_return false;
    }
    const auto map = unpackReplyMap(f.body, false);
    if (!map) co_return false;
    // No seal is checked on this reply, hence verified is false, and the attempt is 0 because
    // there is no earlier sending. The delay is unused, as both "handled" and "resend" end the
    // handshake.
    const auto [delay, kind] = handleServerError(*map, false, 0, false, false);
    Q_UNUSED(delay);
    if (kind != ServerErrorKind::notAnError) {
        // The handshake never resends, whatever the verdict.
        const auto code = plainText(*map, QStringLiteral("code"));
        if (code && *code == QLatin1String("server_error"))
            showWarningBanner(QStringLiteral("Server error. Please try again later."));
        co_return false;
    }
    const auto tmpId = plainText(*map, QStringLiteral("tmp_id"));
    if (!tmpId) {
        showDangerBanner(QStringLiteral("Server returned invalid connection data."));
        co_return false;
    }
    // The id is stored before the connected flag is raised, so that whatever reacts to the flag
    // already finds the id.
    keys.setTmpConnId(*tmpId);
    logSuccess(QStringLiteral("[API] 握手完成，已建立臨時連線"));
    setHttpConnected(true);
    showSuccessBanner(QStringLiteral("Connected to server."));
    co_return true;
}

// A sealed round trip that is true only when the reply's seal verifies and its box holds "pong".
// It shows no banners itself and does not go through the locked send, so it takes no part in
// resends.
QCoro::Task<bool> API::ping(CancelToken cancel)
{
    const SessionGuard guard = makeSessionGuard({}, cancel);
    if (!guard()) co_return false;
    NetDeviceKeys& keys = NetServices::deviceKeys();
    const auto token = connectionToken();
    if (!token) co_return false;
    const auto envelope = keys.sealKps(*token, QStringLiteral("ping"), PlainMap{}, std::nullopt);
    if (!envelope) co_return false;

    const FetchResult f = co_await fetchData(octetRequest(endpointUrl(actionPath)), "POST", *envelope,
                                             FetchLimit::standard, FetchPolicy::normal, 60'000, cancel);
    // Handled before the guard is asked, so a transport failure is noted for the nearby side even
    // if the session changed meanwhile.
    if (!f.ok()) {
        const auto k = f.error->kind;
        // Cancellation and oversize say nothing about reachability.
        if (k != FetchError::Kind::cancelled && k != FetchError::Kind::tooLarge)
            NetServices::nearby().noteServerFailure();
        co_return false;
    }
    if (!guard()) co_return false;
    if (!f.response || f.response->status != 200) co_return false;
    const auto map = MsgPack::unpack(f.body, false);
    if (!map) co_return false;
    const PlainMap* kps = plainMap(*map, QStringLiteral("kps"));
    const auto seal = plainBytes(*map, QStringLiteral("seal"));
    if (!kps || !seal) co_return false;
    // The seal is checked over bytes, but unpacking left only a map. Packing it again with sorted
    // keys gives a fixed form that does not depend on the order in which the reply listed its
    // entries.
    const auto packed = Tervin::packSorted(*kps);
    if (!packed) co_return false;
    const auto [encPkText, signPkText] = serverPublicKeys();
    const auto signKey = decodeServerKey(signPkText);
    if (!signKey) {
        logError(QStringLiteral("[verifySeal] 無法取得伺服器簽章公鑰"));
        co_return false;
    }
    // The signature is checked before the box is opened, so nothing from an unverified reply
    // reaches the decryption.
    if (!keys.verifySeal(*seal, *packed, *signKey)) co_return false;
    const auto box = plainBytes(*kps, QStringLiteral("box"));
    const auto nonce = plainBytes(*kps, QStringLiteral("n"));
    if (!box || !nonce) co_return false;
    const auto opened = openServerBox(*box, *nonce, encPkText);
    if (!opened) co_return false;
    const auto status = plainText(opened->first, QStringLiteral("status"));
    // A missing status is accepted and only a different one is refused; the data, in contrast,
    // must be present and equal "pong".
    if (status && *status != QLatin1String("ok")) co_return false;
    const auto data = plainText(opened->second, QStringLiteral("data"));
    if (!data || *data != QLatin1String("pong")) co_return false;

    // Reached only after all checks, so a bare status 200 from something other than the server
    // does not count as a good reply.
    noteGoodServerReply();
    co_return true;
}
