#pragma once

// Follows every request this Mac sent over one channel until it ends, and keeps each ending
// until the owner takes it. No timers of its own: time comes in as nowMs.

#include "NearbyProtocol/NearbyMessages.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct NearbyRequestResult {
    enum class Kind { response, timedOut, failed, turnedOff, sessionEnded, cancelled };
    Kind kind = Kind::sessionEnded;
    std::optional<NearbyAppMessage> message;  // response
    std::optional<NearbyInner> inner;         // response
    std::optional<QString> cancelAction;      // timedOut
    NearbyFailure failure = NearbyFailure::malformed;  // failed

    static NearbyRequestResult response(NearbyAppMessage m, NearbyInner i);
    static NearbyRequestResult timedOut(std::optional<QString> cancelAction);
    static NearbyRequestResult failed(NearbyFailure f);
    static NearbyRequestResult of(Kind k);
    bool operator==(const NearbyRequestResult& o) const;
};

struct NearbyRequestOutcome {
    QByteArray reqId;
    QString action;
    NearbyRequestResult result;
    bool operator==(const NearbyRequestOutcome& o) const
    {
        return reqId == o.reqId && action == o.action && result == o.result;
    }
};

enum class NearbyEndStrength : quint8 { none = 0, normal = 1, timeout = 2, failure = 3, turnedOff = 4 };
std::optional<NearbyEndStrength> nearbyEndStrengthFromRaw(quint8 raw);

// The cancel action of an action that has one.
std::optional<QString> nearbyCancelAction(const QString& action);

class NearbyRequestTable {
public:
    struct Waiting {
        QString action;
        quint64 lastProgressMs = 0;
    };

    explicit NearbyRequestTable(quint64 idleTimeoutMs = 0) : idleTimeoutMs(idleTimeoutMs) {}

    quint64 idleTimeoutMs = 0;
    QMap<QByteArray, Waiting> waiting;  // ordered by unsigned byte order, a prefix first
    QList<NearbyRequestOutcome> outcomes;
    int unmatchedResponses = 0;

    bool registerRequest(const QByteArray& reqId, const QString& action, quint64 nowMs);
    bool recordResponse(const QByteArray& reqId, const NearbyAppMessage& message, const NearbyInner& inner);
    bool cancel(const QByteArray& reqId);
    void noteProgress(quint64 nowMs);
    void expire(quint64 nowMs);
    void finishAll(const NearbyRequestResult& result, NearbyEndStrength strength);
    QList<NearbyRequestOutcome> takeOutcomes();

private:
    void end(const QByteArray& reqId, const NearbyRequestResult& result);
};
