#pragma once

// The stand-in server's WebSocket endpoint ("/v3/ws" on the same port as the HTTP endpoints).
//
// PeerWs owns the listening socket. It reads the head of each connection's first request
// without consuming it: an upgrade to "/ws" is handled here (the signed "?sig=" query is
// checked, a queued refusal answers 503 with "Retry-After", otherwise the socket goes to a
// QWebSocketServer), "POST /_ws_control" is answered here, and every other request is handed on
// unchanged to the HTTP server. Requests to the HTTP control endpoint that register or forget
// devices are mirrored, so a device paired through "add_device" can open the socket as well.
//
// Control ("POST /_ws_control", JSON; the answer always holds "ok"):
//   {"cmd":"push","id":"app.7"?,"action":"file_list_updated","body":{...},"header":{...}?,
//    "raw":["b64:..."]?,"tamper":"seal"|"box_other_key"|"plain"?}  sealed push to one or all
//   {"cmd":"drop","id"?,"code":1011?,"abort":true?}   close (or abort) open sockets
//   {"cmd":"refuse","status":503,"retry_after":"90"?,"times":1}   refuse the next upgrades
//                                        (status 0: hold them unanswered)
//   {"cmd":"set","auto_connected":bool?,"pong":"ping_ok"|"pong"|"none"?,"clock_ts":n|null?}
//   {"cmd":"add_device","id","enc_pk","sign_pk"}, {"cmd":"forget_devices"}
//   {"cmd":"hold_pushes","id":"app.8","actions"?:["file_list_updated"]}   pushes to that device
//        (those actions; without them every push but "connected", "ping" and "pong") are kept
//        back, as a push that is late or lost on its way
//   {"cmd":"release_pushes","id"?} -> {"released":n}   the device's (or every device's) pushes
//        go out as they were kept, oldest first, and are no longer held
//   {"cmd":"log"} -> {"received":[{"id","action","params","raw"}],"upgrades":[{"id","result"}],
//                     "open":[ids],"held_pushes":[{"id","action"}]}
//   {"cmd":"reset"}  rules, log, holds and settings back to the start (devices stay)

#include "PeerCodec.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class PeerWs : public QTcpServer {
    Q_OBJECT
public:
    // The frame cap of the client, kept here too so a push over it is refused by the client,
    // not by the stand-in.
    static constexpr qint64 maxMessageBytes = 8 * 1024 * 1024;

    PeerWs(const peer::BoxKeys& box, const peer::SignKeys& sign, QObject* parent = nullptr);
    ~PeerWs() override;

    // Listens and passes every request that is not its own to `http`.
    quint16 listenFor(QAbstractHttpServer& http, const QHostAddress& address, quint16 port);

    QJsonObject control(const QJsonObject& cmd);

    // Devices known elsewhere (those registered by the HTTP handshake): (encryption public key,
    // signing public key) of a connection token, or nothing.
    using DeviceLookup = std::function<std::optional<std::pair<QByteArray, QByteArray>>(const QString& id)>;
    void setDeviceLookup(DeviceLookup lookup) { m_lookup = std::move(lookup); }
    // Told the connection token of every socket that opens (after its "connected" push).
    void setOnOpen(std::function<void(const QString& id)> onOpen) { m_onOpen = std::move(onOpen); }

protected:
    void incomingConnection(qintptr handle) override;

private:
    struct Device {
        QByteArray encPk;
        QByteArray signPk;
    };
    struct Refusal {
        int status = 503;
        std::optional<QString> retryAfter;
        int times = 1;
    };
    struct Conn {
        QString id;
        QPointer<QWebSocket> socket;
    };
    struct HeldPush {
        QString id, action;
        QJsonObject body, header;
        QJsonArray raw;
        QString tamper;
    };

    static bool isOpen(const Conn& c) { return c.socket && c.socket->state() == QAbstractSocket::ConnectedState; }
    std::optional<Device> device(const QString& id) const;
    void onFirstBytes(QTcpSocket* socket);
    void handOn(QTcpSocket* socket);
    void handleUpgrade(QTcpSocket* socket, const QByteArray& target);
    void answer(QTcpSocket* socket, int status, const QByteArray& body,
                const QByteArray& contentType = "text/plain", const QList<QPair<QByteArray, QByteArray>>& extra = {});
    std::optional<QString> checkSignature(const QString& sigText, QString& why) const;
    void onWebSocket();
    void onMessage(const QString& id, const QByteArray& bytes);
    QByteArray sealedPush(const QString& action, const QJsonObject& body, const QJsonObject& header,
                          const QJsonArray& raw, const Device& device, const QString& tamper) const;
    void sendPush(const QString& id, const QString& action, const QJsonObject& body, const QJsonObject& header = {},
                  const QJsonArray& raw = {}, const QString& tamper = {});
    void mirrorControl(const QByteArray& body);
    bool isHeld(const QString& id, const QString& action) const;

    peer::BoxKeys m_box;
    peer::SignKeys m_sign;
    QPointer<QAbstractHttpServer> m_http;
    QWebSocketServer m_wsServer;
    std::map<QString, Device> m_devices;
    DeviceLookup m_lookup;
    std::function<void(const QString&)> m_onOpen;
    QList<Refusal> m_refusals;
    QList<Conn> m_conns;
    QHash<QString, QStringList> m_holds;  // device -> the actions held (empty: every push)
    QList<HeldPush> m_heldPushes;
    QList<QString> m_pendingIds;  // ids of upgrades handed to the WebSocket server, in order
    QJsonArray m_received;
    QJsonArray m_upgrades;
    bool m_autoConnected = true;
    QString m_pongMode = QStringLiteral("ping_ok");
    std::optional<qint64> m_clockTs;
};
