#pragma once

// The application messages of an established session (requests from the Mac, replies and pushes
// from the phone, the two resume messages) and the header-and-body inner message they carry.
// Readers are direction-aware: each side accepts only the kinds that travel towards it.

#include "NearbyProtocol/NearbyPrimitives.h"
#include "NearbyProtocol/NearbyRecord.h"
#include "NearbyProtocol/NearbyValue.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

struct NearbyInner {
    QString action;
    NearbyValue ts;    // an integer
    NearbyValue body;  // a map

    // {"header": {"ts": ts, "to": action}, "body": body}. Throws malformed.
    static QByteArray encode(const QString& action, qint64 ts, const NearbyValue& body);
    // Reads "to" in direction a2s and "from" in direction s2a. Throws malformed.
    static NearbyInner decode(const QByteArray& bytes, NearbyDirection direction);

    bool operator==(const NearbyInner& o) const { return action == o.action && ts == o.ts && body == o.body; }
};

class NearbyAppMessage {
public:
    enum class Kind { req, list, resp, push, resume, resumeGone };

    static NearbyAppMessage req(QByteArray reqId, QByteArray inner, QList<QByteArray> raw, bool resend,
                                QByteArray bootId);
    static NearbyAppMessage list(QByteArray reqId, QByteArray inner,
                                 std::vector<std::pair<QByteArray, QByteArray>> manifest);
    static NearbyAppMessage resp(QByteArray reqId, QByteArray inner, QList<QByteArray> raw);
    static NearbyAppMessage push(QByteArray inner, QList<QByteArray> raw);
    static NearbyAppMessage resume(QByteArray msgId, quint64 offset, QByteArray digest);
    static NearbyAppMessage resumeGone(QByteArray msgId);

    Kind kind = Kind::resumeGone;
    QByteArray reqId;
    QByteArray inner;
    QList<QByteArray> raw;
    bool resend = false;
    QByteArray bootId;
    std::vector<std::pair<QByteArray, QByteArray>> manifest;
    QByteArray msgId;
    quint64 offset = 0;
    QByteArray digest;

    // The wire name of the kind ("req", ..., "resume_gone").
    static QByteArray kindName(Kind k);

    // Throws malformed. The writer checks nothing; the reader checks everything.
    QByteArray encode() const;

    struct Decoded;
    static Decoded decode(const QByteArray& bytes, NearbyDirection direction);

    // Equal when both encodings are equal bytes (two messages that both fail to encode too).
    bool operator==(const NearbyAppMessage& o) const;
};

struct NearbyAppMessage::Decoded {
    NearbyAppMessage message;
    std::optional<NearbyInner> inner;  // absent for resume and resume_gone
};

// The rules of every kind, built once.
const NearbyRules& nearbyMessageRules(NearbyAppMessage::Kind kind);
