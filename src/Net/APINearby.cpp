// The Bluetooth road of the request pipeline: while the server is unreachable, the Nearby
// manager may carry a few key-release actions to the phone, whose answers become the same
// outcomes a server reply would give. A Bluetooth reply carries no server seal, so it counts as
// unverified: it never logs out, clears keys or causes a resend.

#include "Net/API.h"

#include "Core/AppServices.h"
#include "Core/MsgPack.h"
#include "Net/KPS.h"
#include "NearbyProtocol/NearbyKpsBridge.h"
#include "NearbyProtocol/NearbyMessages.h"

namespace {

const QString kNearbyUnreachable = QStringLiteral("Unable to reach server. Please check your internet connection.");
const QString kNotOverBluetooth = QStringLiteral("Not available over Bluetooth while the server is unreachable");

}  // namespace

// Returns nullopt only when the manager did not take the action. Every other path gives a finished
// outcome, be it a body or an error.
QCoro::Task<std::optional<API::RequestOutcome>> API::nearbyRoad(const RequestOptions& o)
{
    NetNearby& nearby = NetServices::nearby();
    const bool offline = NetServices::connection().isHttpOffline();
    const NetNearby::SendResult sent = nearby.trySend(o.action, offline, o.attempt == 0, o.params, o.raw);
    switch (sent.kind) {
    case NetNearby::SendResult::Kind::notTaken: co_return std::nullopt;
    case NetNearby::SendResult::Kind::packingFailure:
        showDangerBanner(QStringLiteral("Failed to pack message data."));
        co_return RequestOutcome(APIErr::crypto());
    case NetNearby::SendResult::Kind::pending: break;
    }
    // The coroutine is suspended here, so the manager's generation and the caller's state can both
    // change before it resumes; the two checks below cover that. A cancelled result skips the
    // generation check, since turning it into turnedOff would show a banner for a cancelled
    // request.
    NearbyRequestResult result = co_await nearby.awaitResult(sent.handle, o.cancel);
    // A result from before the manager moved to a new generation is never used.
    if (result.kind != NearbyRequestResult::Kind::cancelled && nearby.currentGeneration() != sent.generation)
        result = NearbyRequestResult::of(NearbyRequestResult::Kind::turnedOff);
    // Tested before the result is translated, because resultFromNearby shows banners: a request
    // whose guard no longer holds ends as aborted without one.
    if (o.guard && !o.guard()) co_return RequestOutcome(APIErr::aborted());
    co_return resultFromNearby(result, o.quiet);
}

API::NearbyInnerRequest API::makeNearbyInner(const QString& action, const PlainMap& params,
                                             const std::optional<PlainArray>& raw)
{
    // Whole seconds, rounded down: 1999 ms gives 1.
    const qint64 ts = Clock::shared().nowMs() / 1000;
    const NearbyValue body = NearbyKpsBridge::nearbyValue(PlainValue(params));
    NearbyInnerRequest out;
    out.inner = NearbyInner::encode(action, ts, body);
    // The raw list travels beside the encoded inner part and is not included in it.
    out.raw = NearbyKpsBridge::rawList(raw);
    return out;
}

API::RequestOutcome API::resultFromNearby(const NearbyRequestResult& result, bool quiet)
{
    using Kind = NearbyRequestResult::Kind;
    // Shared ending for a lost exchange: the user sees one fixed text, while the error keeps the
    // specific description for the caller.
    const auto lost = [quiet](const QString& description) {
        if (!quiet) showDangerBanner(kNearbyUnreachable);
        return RequestOutcome(APIErr::network(description));
    };
    switch (result.kind) {
    case Kind::response: {
        // A response without a message, or with one that is not a resp, is treated like a dropped
        // connection.
        if (!result.message || result.message->kind != NearbyAppMessage::Kind::resp)
            return lost(connectionLostDescription());
        std::optional<PlainMap> map;
        try {
            map = MsgPack::unpack(NearbyKpsBridge::kpsMessage(result.message->inner, result.message->raw), true);
        } catch (const std::exception&) {
            // Unpacking throws on bad data; an empty map then leads to the same malformed result
            // as a missing header or body.
            map.reset();
        }
        const PlainMap* header = map ? plainMap(*map, QStringLiteral("header")) : nullptr;
        const PlainMap* body = map ? plainMap(*map, QStringLiteral("body")) : nullptr;
        if (!header || !body) {
            if (!quiet) showDangerBanner(QStringLiteral("Server response format error."));
            return APIErr::malformed();
        }
        return resultFromNearbyReply(*header, *body, quiet);
    }
    case Kind::timedOut: return lost(timedOutDescription());
    case Kind::failed:
    case Kind::sessionEnded: return lost(connectionLostDescription());
    // Built as a made-up reply so that the wording and the error come from one place. The empty
    // header passes as status ok, and as the body has no msg the error is
    // server("nearby_unavailable").
    case Kind::turnedOff:
        // The reply below shows the Bluetooth banner (always, also when quiet).
        return resultFromNearbyReply(PlainMap{}, PlainMap{{QStringLiteral("_res"), QStringLiteral("err")},
                                                          {QStringLiteral("code"), QStringLiteral("nearby_unavailable")}},
                                     quiet);
    // No banner here, even when the request is not quiet.
    case Kind::cancelled: return APIErr::network(cancelledDescription());
    }
    return APIErr::network(connectionLostDescription());
}

// The checks run from the outside in: header status first, then the Bluetooth refusal, then the
// general error rules. The body is returned as a success only if all three find nothing.
API::RequestOutcome API::resultFromNearbyReply(const PlainMap& header, const PlainMap& body, bool quiet)
{
    const auto msg = plainText(body, QStringLiteral("msg"));
    const auto code = plainText(body, QStringLiteral("code"));
    // A missing status counts as ok, so only an explicit other value fails here.
    const QString status = plainText(header, QStringLiteral("status")).value_or(QStringLiteral("ok"));
    if (status != QLatin1String("ok")) {
        const QString message = msg.value_or(QStringLiteral("_err"));
        if (!quiet) showDangerBanner(message);
        return APIErr::server(message);
    }
    const auto res = plainText(body, QStringLiteral("_res"));
    // Must come before handleServerError, so that this code gets its own banner. It is the one
    // banner in this method that ignores quiet.
    if (res && *res == QLatin1String("err") && code && *code == QLatin1String("nearby_unavailable")) {
        showDangerBanner(kNotOverBluetooth);
        return APIErr::server(msg.value_or(QStringLiteral("nearby_unavailable")));
    }
    // Only the kind is used. The delay is dropped, as nothing on this road waits and sends again.
    const auto [delay, kind] = handleServerError(body, true, 0, false, false);
    Q_UNUSED(delay);
    if (kind == ServerErrorKind::notAnError) return RequestOutcome::success(body);
    // Only an automatic try-later gets the busy banner and the fixed try_later text; any other
    // falls through to the last line.
    if (const auto t = KPS::parseTryLater(code); t && t->automatic) {
        if (!quiet) showWarningBanner(QStringLiteral("Server is busy. Please try again later."));
        return APIErr::server(QStringLiteral("try_later"));
    }
    // The text is msg if present, else code, else the fixed words: a body with only code "x" gives
    // server("x").
    return APIErr::server(msg ? *msg : code ? *code : QStringLiteral("Unknown error"));
}
