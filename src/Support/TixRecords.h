#pragma once

// The support host's ticket replies and the records the ticket screens show. Every reply is one
// JSON object, read first as the envelope {"_res", "code", "msg"} and, when "_res" is "ok", a
// second time from the same bytes as the operation's own reply. Decoding is strict (see
// JsonReader): a record with one missing, null or mistyped required value is refused whole.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

struct TixEnvelope {
    QString res;
    std::optional<QString> code;
    std::optional<QString> msg;

    static std::optional<TixEnvelope> decode(const QByteArray& body);
};

// One row of the ticket list; identified by `uuid`.
struct TixItem {
    QString uuid;
    QString category;
    QString title;
    QString status;
    qint64 tsA = 0;  // created, seconds since 1970 UTC
    qint64 tsM = 0;  // last changed
    bool operator==(const TixItem&) const = default;
};

// One message of a ticket's conversation; identified by `id`. An `authorType` of exactly
// "admin" is a message of support; anything else is the user's own.
struct TixComment {
    QString id;
    QString authorType;
    QString authorId;
    QString content;
    qint64 tsA = 0;
    bool operator==(const TixComment&) const = default;
};

struct TixDetail {
    QString uuid;
    QString category;
    QString title;
    QString content;
    QString status;
    qint64 tsA = 0;
    qint64 tsM = 0;
    QList<TixComment> comments;  // in the order received
    bool operator==(const TixDetail&) const = default;
};

struct TixListResp {
    QString res;
    QList<TixItem> results;
    static std::optional<TixListResp> decode(const QByteArray& body);
};

struct TixDetailResp {
    QString res;
    TixDetail ticket;
    static std::optional<TixDetailResp> decode(const QByteArray& body);
};

struct TixResp {
    QString res;
    QString message;
    QString uuid;
    static std::optional<TixResp> decode(const QByteArray& body);
};

// The reply to a new message has nothing to read: any reply that passed the envelope is one.
struct TixCommentResp {
    static std::optional<TixCommentResp> decode(const QByteArray&) { return TixCommentResp{}; }
};

Q_DECLARE_METATYPE(TixItem)
Q_DECLARE_METATYPE(TixDetail)
