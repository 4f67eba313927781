#pragma once

// The stand-in support host: the ticket API (tickets kept per owner id) and the debug-report
// upload, plus "POST /_control" (JSON) through which tests queue answers of their choosing, hold
// and release answers, read the request log and play the support staff. With a state file the
// tickets are kept across restarts: every change is written before the answer that tells of it.

#include "SupportPeerDelivery.h"

#include <QAbstractHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <optional>

class SupportPeer : public QAbstractHttpServer {
    Q_OBJECT
public:
    SupportPeer();
    QJsonObject control(const QJsonObject& cmd);
    // Keeps the tickets in `path` (readable by the owner only), starting from what it holds; an
    // error text when the file is there but does not read as the stand-in's state (it then starts
    // with no tickets).
    std::optional<QString> keepStateIn(const QString& path);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Comment {
        QString id, authorType, authorId, content;
        qint64 tsA = 0;
    };
    struct Ticket {
        QString uuid, owner, category, title, content, status;
        qint64 tsA = 0, tsM = 0;
        QList<Comment> comments;
    };
    struct Rule {
        QString match;  // "list", "detail", "create", "comment", "debug", a path, or "*"
        int times = 1;  // -1: every matching request
        QJsonObject spec;
    };

    // The operation of a request: "list", "detail", "create", "comment", "debug" or "".
    static QString operationOf(const QString& method, const QString& path, QString* uuid);
    std::optional<QJsonObject> takeRule(const QString& operation, const QString& path);
    PeerAnswer answerFromRule(const QJsonObject& spec) const;

    QJsonObject list(const QString& owner) const;
    QJsonObject detail(const QString& owner, const QString& uuid) const;
    QJsonObject create(const QJsonObject& body);
    QJsonObject comment(const QString& uuid, const QJsonObject& body);
    QJsonObject debugReport(const QJsonObject& body);
    static QJsonObject ticketJson(const Ticket& t, bool withConversation);
    Ticket* find(const QString& uuid);
    qint64 now() const;
    // Writes the tickets to the state file, if there is one.
    void saveState() const;

    PeerDelivery m_delivery;
    QList<Rule> m_rules;
    QJsonArray m_log;
    QMap<QString, Ticket> m_tickets;  // by lower-case uuid
    std::optional<qint64> m_now;
    int m_nextCode = 100000;
    int m_nextComment = 1;
    QString m_stateFile;
};
