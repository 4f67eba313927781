/*
 * Turns a received message into either an opened header and body or a classified error that has
 * been reported to the user. openReply() runs the steps in a fixed order: unpack, sort out plain
 * error maps, verify the seal, open the box, then look for an error inside. errFromMap() and
 * parseTryLater() classify server errors, and reportOpenErr() decides between log, banner and
 * logout. The verified flag records whether an error came from inside a sealed message, and the
 * strong reactions depend on it.
 */
#include "Net/KPS.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Net/API.h"
#include "Packages/Tervin/Tervin.h"
#include "Platform/AppLogger.h"

#include <QStringList>

#include <limits>
#include <map>

// Declared at global scope on purpose: inside KPS these lines would name different functions and
// the calls would not link.
std::optional<QByteArray> decodeServerKey(const QString& text);
std::optional<std::pair<PlainMap, PlainMap>> openServerBox(const QByteArray& box, const QByteArray& nonce,
                                                          const QString& serverEncPkText);

namespace KPS {

namespace {

constexpr qint64 oneDayMs = 86'400'000;

const QString kKpsFormatError = QStringLiteral("Server response format error.");

QString kpsBoolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

}  // namespace

// Reads a delay out of an error code. "try_later_auto 5 seconds" gives automatic with 5000 ms, and
// repeated spaces are tolerated. Text that does not fit the pattern yields nothing, and
// errFromMap() then treats it as an ordinary server error.
std::optional<TryLater> parseTryLater(const std::optional<QString>& code)
{
    if (!code) return std::nullopt;
    const QStringList parts = code->split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 3) return std::nullopt;
    TryLater out;
    if (parts[0] == QLatin1String("try_later_auto")) out.automatic = true;
    else if (parts[0] != QLatin1String("try_later")) return std::nullopt;
    // Base-10 digits only (no sign), fitting 64 bits.
    const QString& count = parts[1];
    // toLongLong() alone would also accept a sign, so the characters are checked first.
    for (const QChar c : count)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qint64 n = count.toLongLong(&ok, 10);
    // A count too large for 64 bits is refused here, not capped.
    if (!ok || n < 0) return std::nullopt;
    const QString& unit = parts[2];
    if (unit == QLatin1String("millisecond") || unit == QLatin1String("milliseconds")) {
        out.delayMs = std::min(n, oneDayMs);
    } else if (unit == QLatin1String("second") || unit == QLatin1String("seconds")) {
        // The comparison comes before the multiplication because a huge count times 1000 would
        // overflow. 86400 seconds gives exactly 86,400,000 ms; 86401 and above take the cap
        // without being multiplied.
        out.delayMs = n > oneDayMs / 1000 ? oneDayMs : std::min(n * 1000, oneDayMs);
    } else {
        return std::nullopt;
    }
    return out;
}

QString waitText(qint64 delayMs)
{
    // Below one second a decimal is kept, since rounding to whole seconds could show 0: 300 ms
    // reads "0.3", while 2600 ms reads "3".
    const double seconds = double(delayMs) / 1000.0;
    if (seconds < 1.0) return QString::asprintf("Please wait %.1f seconds before trying again", seconds);
    return QString::asprintf("Please wait %.0f seconds before trying again", seconds);
}

// A known code wins over the server's own message. An unknown code stays visible in brackets: code
// "x_1" with message "Full" gives "[x_1] Full", and "[x_1]" alone without a message. An empty code
// counts as none, which leaves the message or the fallback text.
QString errorMessage(const std::optional<QString>& code, const std::optional<QString>& msg)
{
    static const std::map<QString, QString> table = {
        {QStringLiteral("too_many_attempts"), QStringLiteral("Too many attempts. Please try later.")},
        {QStringLiteral("sign_invalid"), QStringLiteral("Sign key invalid. Please log in again.")},
        {QStringLiteral("hash_mismatch"), QStringLiteral("Hash not match")},
        {QStringLiteral("verification_code_error"), QStringLiteral("Verification code error")},
        {QStringLiteral("alias_in_use"), QStringLiteral("This alias is used by an existing user")},
        {QStringLiteral("safeid_alias_mismatch"), QStringLiteral("This email or mobile is not linked to that Safe ID.")},
        {QStringLiteral("registered_already"), QStringLiteral("Registered ID already")},
        {QStringLiteral("user_not_active"), QStringLiteral("User is not activated yet")},
        {QStringLiteral("alias_forbid_24hours"), QStringLiteral("This alias is forbidden to use in 24 hours")},
        {QStringLiteral("ap_404"), QStringLiteral("Access point does not exist")},
        {QStringLiteral("app_404"), QStringLiteral("Access point does not exist")},
        {QStringLiteral("share_blocked"), QStringLiteral("You have been blocked from sharing.")},
        {QStringLiteral("share_2fa_denied"), QStringLiteral("2FA items cannot be shared.")},
        {QStringLiteral("file_access_deny"), QStringLiteral("You no longer have permission to edit this item.")},
        {QStringLiteral("app_delegated_bound_other_safe"), QStringLiteral("This SSO request was approved by another Safe.")},
        {QStringLiteral("app_delegated_already_processed"),
         QStringLiteral("This SSO request was already completed. Start a new login request.")},
        {QStringLiteral("app_delegated_expired"), QStringLiteral("SSO request expired")},
        {QStringLiteral("app_auth_result_too_large"),
         QStringLiteral("SSO result is too large. Start a new login request with fewer permissions.")},
        {QStringLiteral("binding_enc_identity_conflict"),
         QStringLiteral("This device is already paired. Remove the old entry from the device list, then scan again.")},
        {QStringLiteral("server_error"), QStringLiteral("Server error. Please try again later.")},
        {QStringLiteral("fail to open data"), QStringLiteral("Server data unavailable. DEV server may not be initialized.")},
    };
    const QString m = msg.value_or(QString());
    if (code && !code->isEmpty()) {
        auto it = table.find(*code);
        if (it != table.end()) return it->second;
        return m.isEmpty() ? u'[' + *code + u']' : u'[' + *code + QStringLiteral("] ") + m;
    }
    return m.isEmpty() ? QStringLiteral("Unknown server error") : m;
}

// Only decrypts, with the first key of the server pair, and does not look at the seal. openReply()
// therefore calls it after verifySeal() has succeeded.
std::optional<Msg> openBox(const QByteArray& box, const QByteArray& nonce)
{
    const auto opened = openServerBox(box, nonce, API::shared().serverPublicKeys().first);
    if (!opened) return std::nullopt;
    return Msg{opened->first, opened->second};
}

// The caller states where the map came from: openReply() passes false for a plain map, replyErr()
// passes true for a decrypted body. The code keeps its full text in the try-later cases too.
OpenErr errFromMap(const PlainMap& map, bool verified)
{
    OpenErr e;
    e.code = plainText(map, QStringLiteral("code"));
    e.msg = plainText(map, QStringLiteral("msg"));
    e.verified = verified;
    if (const auto t = parseTryLater(e.code)) {
        e.kind = t->automatic ? OpenErr::Case::tryLaterAuto : OpenErr::Case::tryLater;
        e.delayMs = t->delayMs;
    } else {
        e.kind = OpenErr::Case::serverErr;
    }
    return e;
}

std::optional<OpenErr> replyErr(const PlainMap& header, const PlainMap& body)
{
    // A missing status counts as "ok", so a body whose "_res" is "err" must still be caught below.
    // In both cases code and msg are taken from the body, not from the header.
    const QString status = plainText(header, QStringLiteral("status")).value_or(QStringLiteral("ok"));
    if (status != QLatin1String("ok")) return errFromMap(body, true);
    const auto res = plainText(body, QStringLiteral("_res"));
    if (res && *res == QLatin1String("err")) return errFromMap(body, true);
    return std::nullopt;
}

static void reportFormat()
{
    logError(QStringLiteral("[KPS] 回應格式錯誤，缺少 kps 或 seal"));
    showDangerBanner(kKpsFormatError);
}

// Also used when "box" or "n" is missing from a correctly sealed map, so the same banner covers a
// box that is absent and one that does not open.
static void reportDecrypt()
{
    logError(QStringLiteral("[KPS] 解密失敗"));
    showDangerBanner(QStringLiteral("Encryption key mismatch. Please use recovery to restore your account."));
}

// Has side effects on every call, so an error should pass through once. The errors openReply()
// returns after a report have had their banner already; handing them in again would show it twice.
OpenErr reportOpenErr(const OpenErr& err)
{
    switch (err.kind) {
    // The automatic form is only logged; the user sees a wait text just for the plain try_later.
    case OpenErr::Case::tryLaterAuto:
        logWarning(QStringLiteral("[KPS] 伺服器忙碌，try_later_auto：%1 毫秒，驗章：").arg(err.delayMs)
                   + kpsBoolText(err.verified));
        break;
    case OpenErr::Case::tryLater:
        logWarning(QStringLiteral("[KPS] 伺服器忙碌，try_later：%1 毫秒").arg(err.delayMs));
        showDangerBanner(waitText(err.delayMs));
        break;
    case OpenErr::Case::serverErr: {
        const QString code = err.code.value_or(QString());
        // Anyone able to answer in plain text could claim these codes, so without a seal they
        // cause neither a banner nor a logout. The same sign_invalid from inside a sealed message
        // reaches the logout branch below.
        if (!err.verified && (code == QLatin1String("sign_invalid") || code == QLatin1String("app_404")
                              || code == QLatin1String("ap_404"))) {
            logWarning(QStringLiteral("[KPS] 未驗證身份錯誤，保留金鑰並交由 HTTP 確認"));
            break;
        }
        logError(QStringLiteral("[KPS] 伺服器傳回錯誤"));
        // No banner and no clearing here: the error goes back with its code, and the caller acts
        // on it.
        if (code == QLatin1String("tmpid_expired")) {
            logWarning(QStringLiteral("[KPS] tmpid_expired：交由呼叫方比對後清除"));
        } else if (err.verified && code == QLatin1String("sign_invalid")) {
            showDangerBanner(errorMessage(err.code, err.msg));
            AppServices::logout(1, true);
        } else if (err.verified) {
            showDangerBanner(errorMessage(err.code, err.msg));
        } else {
            // Unverified text is not shown to the user; a fixed sentence replaces the code and
            // message received.
            showDangerBanner(QStringLiteral("Server error. Please try again later."));
        }
        break;
    }
    case OpenErr::Case::malformed: reportFormat(); break;
    case OpenErr::Case::sealFailed:
        logError(QStringLiteral("[KPS] seal 驗證失敗"));
        showDangerBanner(QStringLiteral("Server signature verification failed. Data may be compromised."));
        break;
    case OpenErr::Case::decryptFailed: reportDecrypt(); break;
    }
    return err;
}

OpenResult openReply(const QByteArray& data, const std::function<bool()>& callerCheck)
{
    const auto fail = [](OpenErr::Case c) {
        OpenErr e;
        e.kind = c;
        return OpenResult{std::nullopt, e};
    };
    API& api = API::shared();
    const API::SessionGuard guard = api.makeSessionGuard(callerCheck);
    // The guard is asked again after the seal check and after decryption, each time before the
    // outcome is reported. Without that, a message of an ended session could raise a banner or log
    // out the one that followed.
    if (!guard()) return fail(OpenErr::Case::malformed);

    const auto map = MsgPack::unpack(data, true);
    if (!map) {
        reportFormat();
        return fail(OpenErr::Case::malformed);
    }
    // Tested before "kps" and "seal" are required, because a plain error map carries neither and
    // would otherwise be reported as a format error.
    const auto res = plainText(*map, QStringLiteral("_res"));
    if (res && *res == QLatin1String("err")) return OpenResult{std::nullopt, reportOpenErr(errFromMap(*map, false))};

    const PlainMap* kps = plainMap(*map, QStringLiteral("kps"));
    const auto seal = plainBytes(*map, QStringLiteral("seal"));
    // The seal covers the sorted packing, so "kps" is packed anew and its order on the wire does
    // not matter. An empty result stands for three cases: no "kps", no "seal", or a map that could
    // not be packed.
    const auto packed = kps && seal ? Tervin::packSorted(*kps) : std::nullopt;
    if (!packed) {
        reportFormat();
        return fail(OpenErr::Case::malformed);
    }

    const auto [encPkText, signPkText] = api.serverPublicKeys();
    // Stays false when the signing key cannot be decoded, so a missing key ends as sealFailed and
    // the box is never opened.
    bool valid = false;
    if (const auto signKey = decodeServerKey(signPkText)) {
        valid = NetServices::deviceKeys().verifySeal(*seal, *packed, *signKey);
    } else {
        logError(QStringLiteral("[verifySeal] 無法取得伺服器簽章公鑰"));
    }
    if (!guard()) return fail(OpenErr::Case::malformed);
    if (!valid) {
        OpenErr e;
        e.kind = OpenErr::Case::sealFailed;
        return OpenResult{std::nullopt, reportOpenErr(e)};
    }

    // Both fields are read from "kps", the part the seal covers, and not from the outer map.
    const auto box = plainBytes(*kps, QStringLiteral("box"));
    const auto nonce = box ? plainBytes(*kps, QStringLiteral("n")) : std::nullopt;
    if (!box || !nonce) {
        reportDecrypt();
        return fail(OpenErr::Case::decryptFailed);
    }
    const auto msg = openBox(*box, *nonce);
    if (!guard()) return fail(OpenErr::Case::malformed);
    if (!msg) {
        reportDecrypt();
        return fail(OpenErr::Case::decryptFailed);
    }
    // The box has opened, but the server may have sealed an error in it; this is where verified
    // errors arise.
    if (const auto err = replyErr(msg->header, msg->body)) return OpenResult{std::nullopt, reportOpenErr(*err)};

    // Only the names of unexpected body fields are logged, never their values: a body with "_res",
    // "data" and "foo" logs [foo].
    QStringList extra;
    for (const auto& [key, value] : msg->body) {
        if (key != QLatin1String("_res") && key != QLatin1String("reqId") && key != QLatin1String("data"))
            extra << key;
    }
    extra.sort();
    logInfo(QStringLiteral("[KPS] 動作：") + plainText(msg->header, QStringLiteral("from")).value_or(QStringLiteral("?"))
            + QStringLiteral("，額外欄位：[") + extra.join(QStringLiteral(", ")) + u']');
    return OpenResult{msg, std::nullopt};
}

}  // namespace KPS
