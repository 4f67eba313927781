#pragma once

// One role of the stand-in (the Safe, the record store, AppData, ...). The HTTP server asks its
// roles, in the order they were added, to answer each sealed action (after the queued rules),
// each POST on a path it does not serve itself (after the queued rules for that exact path) and
// each control command it does not know itself; the first answer wins.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// The plain HTTP answer of an endpoint a role serves itself (outside the sealed actions).
struct PeerHttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/octet-stream";
    QJsonObject headers;  // extra response headers (name: text)
};

class PeerRole {
public:
    virtual ~PeerRole() = default;
    // The body of the sealed reply to `action` sent by device `deviceId`, or nothing when the
    // action is not this role's. Byte strings the body points to by index go under "raw".
    virtual std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                              const QString& deviceId)
    {
        return std::nullopt;
    }
    // The answer to a POST on `path` ("/user_get_pk") that the server does not serve itself, or
    // nothing when the path is not this role's.
    virtual std::optional<PeerHttpReply> endpoint(const QString& path, const QByteArray& body) { return std::nullopt; }
    // The answer to a GET of `url` that the server does not serve itself, or nothing.
    virtual std::optional<PeerHttpReply> get(const QUrl& url) { return std::nullopt; }
    // The answer to a control command, or nothing when the command is not this role's.
    virtual std::optional<QJsonObject> control(const QJsonObject& cmd) { return std::nullopt; }
    // Back to the start ({"cmd":"reset"}): queued behaviour and logs are forgotten.
    virtual void reset() {}
    // What the role keeps across restarts (with --state-dir), and its return from that form.
    virtual QJsonObject saved() const { return {}; }
    virtual void restore(const QJsonObject& state) {}
};

// What the roles need of the rest of the stand-in.
struct PeerHost {
    // The encryption public key of a registered connection token ("app.7").
    std::function<std::optional<QByteArray>(const QString& deviceId)> deviceEncPk;
    // A sealed push to one device (empty id: every open socket); "raw" goes into the frame.
    // Answers the number of sockets it reached.
    std::function<int(const QString& deviceId, const QString& action, const QJsonObject& body, const QJsonArray& raw)>
        push;
    // Adds rows to the served record list, replacing rows with the same "id".
    std::function<void(const QJsonArray& rows)> upsertRecords;
    // Drops rows from the served record list and names their ids under "deleted".
    std::function<void(const QStringList& ids)> removeRecords;
    // Moves the served list version on and answers the new one.
    std::function<QString()> nextListVer;
    // A record of the served list was written (true: removed for good) through the record writes.
    std::function<void(const QString& id, bool removed)> written;
};
