#pragma once

// The stand-in server: the client's HTTP endpoints on loopback, with records in memory and a
// control endpoint ("POST /_control", JSON) through which tests queue misbehaviour.

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpSocket>

#include <functional>
#include <map>
#include <optional>

class PeerServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    PeerServer();
    // With the keys of an earlier run (a stand-in that keeps its state).
    PeerServer(peer::BoxKeys box, peer::SignKeys sign);

    const peer::BoxKeys& boxKeys() const { return m_box; }
    const peer::SignKeys& signKeys() const { return m_sign; }
    // Runs one control command; the answer always holds "ok".
    QJsonObject control(const QJsonObject& cmd);
    // Roles answer the actions and control commands the server does not handle itself.
    void addRole(PeerRole* role) { m_roles.append(role); }
    // Adds rows to the served record list, replacing rows with the same "id".
    void upsertRecords(const QJsonArray& rows);
    // Drops rows from the served list; their ids join "deleted".
    void removeRecords(const QStringList& ids);
    // The next list version (the current one plus one when it reads as a number).
    QString nextListVer();
    // Pending shares listed after those set through the control interface.
    // The served list, its revisions and AppData, as kept across restarts; and their return.
    QJsonObject saved() const;
    void restore(const QJsonObject& state);
    // Told after every action and control command that may have changed what the stand-in holds,
    // before its answer is delivered.
    void setOnChange(std::function<void()> fn) { m_onChange = std::move(fn); }
    // The pending shares listed to one device after those set through the control interface.
    void setSharePendingSource(std::function<QJsonArray(const QString& deviceId)> source) { m_pendingSource = std::move(source); }
    // The served list's rows as one device receives them.
    void setListView(std::function<QJsonArray(const QJsonArray& rows, const QString& deviceId)> view) { m_listView = std::move(view); }
    // (encryption public key, signing public key) of a registered connection token.
    std::optional<std::pair<QByteArray, QByteArray>> deviceKeys(const QString& token) const
    {
        auto it = m_devices.find(token);
        if (it == m_devices.end()) return std::nullopt;
        return std::make_pair(it->second.encPk, it->second.signPk);
    }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Device {
        QByteArray encPk;
        QByteArray signPk;
        QString name;
    };
    struct Rule {
        QString match;  // an action name, an endpoint path ("/clock", "/user_get_pk", ...) or "*" (actions only)
        int times = 1;  // -1: every matching request
        QJsonObject spec;
    };
    // One answer: the status, the body and how to deliver it.
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QJsonObject spec;  // delivery options of a queued rule (delays, lengths, chunks)
    };

    std::optional<QJsonObject> takeRule(const QString& match, bool exact = false);
    Answer answerFromRule(const QJsonObject& spec, const QString& action, const Device* device);
    Answer sealedAnswer(const QJsonObject& body, const QJsonObject& header, const QString& action,
                        const Device& device, const QString& tamper = {});
    static Answer plainAnswer(const QJsonObject& map, int status = 200);

    Answer handleClock();
    Answer handleHandshake(const QByteArray& body, QJsonObject& logEntry);
    Answer handleAction(const QByteArray& body, QJsonObject& logEntry);
    Answer handleEndpoint(const QString& path, bool post, const QByteArray& body);
    QJsonObject actionBody(const QString& action, const QJsonObject& params, const QJsonArray& raw, const QString& deviceId);

    void deliver(QPointer<QTcpSocket> socket, Answer answer);
    void writeBody(QPointer<QTcpSocket> socket, QByteArray rest, bool chunked, int chunkSize, int delayMs);

    peer::BoxKeys m_box;
    peer::SignKeys m_sign;
    std::map<QString, Device> m_devices;  // by connection token ("tmp.1001", "app.7")
    int m_nextTmp = 1001;
    QList<Rule> m_rules;
    QList<std::pair<QPointer<QTcpSocket>, Answer>> m_held;  // answers kept back by "held" rules
    QList<PeerRole*> m_roles;
    QJsonArray m_log;
    std::optional<qint64> m_clockTs;

    // Records and AppData kept in memory.
    QJsonArray m_records;
    // Position of each record id in m_records, built on first use after the list was replaced
    // or shortened: a bulk import writes record by record, and a scan per write made storing
    // ten thousand records quadratic.
    std::optional<QHash<QString, qsizetype>> m_recordIndex;
    QJsonArray m_deleted;
    QJsonArray m_sharePending;
    std::function<QJsonArray(const QString&)> m_pendingSource;
    std::function<QJsonArray(const QJsonArray&, const QString&)> m_listView;
    std::function<void()> m_onChange;
    QJsonValue m_listVer = QStringLiteral("1");
    QJsonObject m_revisions;     // file id -> revision rows
    QJsonObject m_revisionData;  // revision id -> encrypted revision row
    QJsonValue m_accountKey;     // "b64:..." once distributed
    QString m_filekeyStatus = QStringLiteral("safe_auth_required");
    QJsonValue m_appFilekey;
    QJsonObject m_appData{{QStringLiteral("ver"), 0}, {QStringLiteral("file_id"), QStringLiteral("appdata-1")}};
    QString m_apName;
};
