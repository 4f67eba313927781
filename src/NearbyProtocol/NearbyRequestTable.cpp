/*
 * Moves each request from waiting to outcomes when it is answered, cancelled, timed out or
 * finished with the whole table. All these endings pass through end, which removes the waiting
 * entry and appends one outcome with its action. Outcomes stay open to change until takeOutcomes
 * hands them over, because finishAll may replace results that a stronger ending overrides.
 */
#include "NearbyProtocol/NearbyRequestTable.h"

NearbyRequestResult NearbyRequestResult::response(NearbyAppMessage m, NearbyInner i)
{
    NearbyRequestResult r;
    r.kind = Kind::response;
    r.message = std::move(m);
    r.inner = std::move(i);
    return r;
}

NearbyRequestResult NearbyRequestResult::timedOut(std::optional<QString> cancelAction)
{
    NearbyRequestResult r;
    r.kind = Kind::timedOut;
    r.cancelAction = std::move(cancelAction);
    return r;
}

NearbyRequestResult NearbyRequestResult::failed(NearbyFailure f)
{
    NearbyRequestResult r;
    r.kind = Kind::failed;
    r.failure = f;
    return r;
}

NearbyRequestResult NearbyRequestResult::of(Kind k)
{
    NearbyRequestResult r;
    r.kind = k;
    return r;
}

bool NearbyRequestResult::operator==(const NearbyRequestResult& o) const
{
    if (kind != o.kind)
        return false;
    // Only the fields that belong to the kind are compared; the others don't affect equality.
    switch (kind) {
    case Kind::response: return message == o.message && inner == o.inner;
    case Kind::timedOut: return cancelAction == o.cancelAction;
    case Kind::failed: return failure == o.failure;
    default: return true;
    }
}

std::optional<NearbyEndStrength> nearbyEndStrengthFromRaw(quint8 raw)
{
    if (raw <= 4)
        return NearbyEndStrength(raw);
    return std::nullopt;
}

std::optional<QString> nearbyCancelAction(const QString& action)
{
    static const QMap<QString, QString> table = {
        {QStringLiteral("file_req_enc_data"), QStringLiteral("file_req_enc_data_cancel")}};
    const auto it = table.constFind(action);
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

bool NearbyRequestTable::registerRequest(const QByteArray& reqId, const QString& action, quint64 nowMs)
{
    if (waiting.contains(reqId))
        return false;
    // An id whose outcome hasn't been taken yet is still in use, so two outcomes with one id can't
    // sit in the list together.
    for (const auto& o : outcomes)
        if (o.reqId == reqId)
            return false;
    waiting.insert(reqId, Waiting{action, nowMs});
    return true;
}

void NearbyRequestTable::end(const QByteArray& reqId, const NearbyRequestResult& result)
{
    // take gives a default entry with an empty action for an unknown id, so callers must make sure
    // the id is waiting.
    const Waiting w = waiting.take(reqId);
    outcomes.append(NearbyRequestOutcome{reqId, w.action, result});
}

bool NearbyRequestTable::recordResponse(const QByteArray& reqId, const NearbyAppMessage& message,
                                        const NearbyInner& inner)
{
    if (!waiting.contains(reqId)) {
        // An answer that comes after its request timed out or was cancelled is counted here too,
        // as the id is no longer waiting.
        ++unmatchedResponses;
        return false;
    }
    end(reqId, NearbyRequestResult::response(message, inner));
    return true;
}

bool NearbyRequestTable::cancel(const QByteArray& reqId)
{
    if (!waiting.contains(reqId))
        return false;
    end(reqId, NearbyRequestResult::of(NearbyRequestResult::Kind::cancelled));
    return true;
}

void NearbyRequestTable::noteProgress(quint64 nowMs)
{
    // Progress restarts the idle time of all waiting requests, not of a single one.
    for (auto& w : waiting)
        w.lastProgressMs = nowMs;
}

void NearbyRequestTable::expire(quint64 nowMs)
{
    // QMap keys iterate in unsigned byte order, a proper prefix first.
    QList<QByteArray> expired;
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        // A clock that went back counts as no idle time: progress at 500 and now 400 gives 0
        // instead of a huge wrapped number.
        const quint64 idle = nowMs >= it->lastProgressMs ? nowMs - it->lastProgressMs : 0;
        if (idle >= idleTimeoutMs)
            expired.append(it.key());
    }
    // Done after the scan because end removes entries from the map being walked. The action is
    // read while its entry still exists.
    for (const auto& id : expired)
        end(id, NearbyRequestResult::timedOut(nearbyCancelAction(waiting.value(id).action)));
}

void NearbyRequestTable::finishAll(const NearbyRequestResult& result, NearbyEndStrength strength)
{
    using K = NearbyRequestResult::Kind;
    const bool mild = strength == NearbyEndStrength::none || strength == NearbyEndStrength::normal;
    // Untaken outcomes are weighed against the strength. Responses and sessionEnded give way to
    // timeout and above, timedOut to failure and above, failed only to turnedOff; turnedOff and
    // cancelled stay. A timedOut that stays loses its cancel action.
    for (auto& o : outcomes) {
        bool replace = false, dropCancel = false;
        switch (o.result.kind) {
        case K::response:
        case K::sessionEnded: replace = !mild; break;
        case K::timedOut:
            if (mild || strength == NearbyEndStrength::timeout)
                dropCancel = true;
            else
                replace = true;
            break;
        case K::failed: replace = strength == NearbyEndStrength::turnedOff; break;
        case K::turnedOff:
        case K::cancelled: break;
        }
        if (replace)
            o.result = result;
        else if (dropCancel)
            o.result = NearbyRequestResult::timedOut(std::nullopt);
    }
    // Waiting requests are ended after the loop above, so they get the given result as it is. The
    // keys are copied because end changes the map.
    const QList<QByteArray> ids = waiting.keys();
    for (const auto& id : ids)
        end(id, result);
    waiting.clear();
}

QList<NearbyRequestOutcome> NearbyRequestTable::takeOutcomes()
{
    QList<NearbyRequestOutcome> out;
    out.swap(outcomes);
    return out;
}
