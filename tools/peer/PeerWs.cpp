/*
 * Sorts incoming TCP connections by their first request and runs a sealed message channel over
 * those that become WebSockets. A socket stays with onFirstBytes until its request can be judged;
 * then it is answered, handed to the HTTP server or passed through handleUpgrade to m_wsServer,
 * which returns it to onWebSocket. From there onMessage opens and logs what a device sends, while
 * sendPush seals what goes out, separately for each recipient. The control commands change the
 * state these paths share: queued refusals, device keys, held pushes, the clock and the logs.
 */
#include "PeerWs.h"
#include "PeerText.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

#include <sodium.h>

using namespace peer;

namespace {

// Header names match without regard to case and the first match wins. A missing header reads as
// empty, so an absent "Content-Length" later counts as 0.
struct RequestHead {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    qsizetype headLength = 0;
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
        return {};
    }
};

// Gives nothing both for a head that is still incomplete and for a request line with fewer than
// three parts. The caller can't tell the two apart and waits for more bytes in either case.
std::optional<RequestHead> parseHead(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() < 3) return std::nullopt;
    RequestHead h;
    h.method = first[0];
    h.target = first[1];
    // Counts the blank line too, so the body starts exactly here. For "GET /ws HTTP/1.1", "Host:
    // a" and the blank line, end is 25 and headLength 29.
    h.headLength = end + 4;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Cuts at the first colon, so "Host: localhost:80" keeps its port in the value. Lines
        // without a colon or without a name are dropped.
        if (colon > 0) h.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return h;
}

// Reduces a request target to the path the handlers compare: "/v3/ws?sig=x" and "/ws" both give
// "/ws", and a bare "/v3" gives "/".
QString endpointOf(const QByteArray& target)
{
    QString path = QUrl(QString::fromLatin1(target)).path();
    if (path.startsWith(QLatin1String("/v3"))) path = path.mid(3);
    if (path.isEmpty()) path = QStringLiteral("/");
    return path;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

PeerWs::PeerWs(const BoxKeys& box, const SignKeys& sign, QObject* parent)
    : QTcpServer(parent), m_box(box), m_sign(sign),
      m_wsServer(QStringLiteral("mirvanta-peer"), QWebSocketServer::NonSecureMode)
{
    // m_wsServer never listens itself. Its sockets come from handleUpgrade, and this signal
    // reports those whose handshake is done.
    connect(&m_wsServer, &QWebSocketServer::newConnection, this, &PeerWs::onWebSocket);
}

PeerWs::~PeerWs() = default;

// Returns the port really bound, so a caller passing 0 learns which one the system picked; a
// return of 0 means listening failed. The HTTP server takes its sockets from this object's pending
// queue, which handOn fills.
quint16 PeerWs::listenFor(QAbstractHttpServer& http, const QHostAddress& address, quint16 port)
{
    if (!listen(address, port)) return 0;
    m_http = &http;
    http.bind(this);
    return serverPort();
}

// Doesn't queue the socket as pending, as the base class would, because the HTTP server must not
// see it before its first request has been judged.
void PeerWs::incomingConnection(qintptr handle)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(handle)) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onFirstBytes(socket); });
    // Frees a socket that closes while it still belongs here. Both handovers have to remove this
    // connection, since the new owner then decides the lifetime.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Runs again on each readyRead until the request can be judged. Returning early without consuming
// anything is how it waits for more.
void PeerWs::onFirstBytes(QTcpSocket* socket)
{
    // Peek only: a request that is not ours reaches the HTTP server byte for byte.
    const QByteArray bytes = socket->peek(socket->bytesAvailable());
    const auto head = parseHead(bytes);
    if (!head) {
        // Bounds the wait: a peer that sends more than 64 KiB without a usable head is cut off.
        if (bytes.size() > 64 * 1024) socket->abort();
        return;
    }
    const QString path = endpointOf(head->target);
    const bool upgrade = head->header("Upgrade").toLower() == "websocket";
    const qint64 length = head->header("Content-Length").toLongLong();
    if (head->method == "POST" && (path == QLatin1String("/_ws_control") || path == QLatin1String("/_control"))
        && bytes.size() < head->headLength + length)
        return;  // wait for the whole body
    // The decision is made once per connection. Left connected, later bytes would be judged here
    // again although the socket has been answered or has a new owner.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (upgrade && path == QLatin1String("/ws")) {
        handleUpgrade(socket, head->target);
        return;
    }
    if (head->method == "POST" && path == QLatin1String("/_ws_control")) {
        // Up to here the bytes were only peeked at, so the head has to be consumed for the next
        // read to start at the body.
        socket->read(head->headLength);
        const QByteArray body = socket->read(length);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        const QJsonObject out = doc.isObject() ? control(doc.object())
                                               : QJsonObject{{str("ok"), false}, {str("error"), str("not json")}};
        answer(socket, 200, QJsonDocument(out).toJson(QJsonDocument::Compact), "application/json");
        return;
    }
    // Works on the peeked copy, so the HTTP server still receives the whole request. The device
    // keys are in place here before that server has handled the command.
    if (head->method == "POST" && path == QLatin1String("/_control"))
        mirrorControl(bytes.mid(head->headLength, length));
    handOn(socket);
}

// Gives the socket up completely: no handlers of this object, no automatic deletion and no parent.
// The signal is emitted by hand because this happens well after the connection was accepted.
void PeerWs::handOn(QTcpSocket* socket)
{
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    socket->setParent(nullptr);
    addPendingConnection(socket);
    Q_EMIT newConnection();
    // The HTTP server listens for readyRead from now on; the bytes already here are still unread.
    if (socket->bytesAvailable() > 0) Q_EMIT socket->readyRead();
}

// Runs the two device commands here as well and discards the result, since the HTTP server gives
// the answer. A body that is not a JSON object yields an empty name and does nothing.
void PeerWs::mirrorControl(const QByteArray& body)
{
    const QJsonObject cmd = QJsonDocument::fromJson(body).object();
    const QString name = cmd.value(str("cmd")).toString();
    if (name == QLatin1String("add_device") || name == QLatin1String("forget_devices")) control(cmd);
}

// Ends the connection after one response. disconnectFromHost lets pending bytes go out first, and
// the disconnected handler set in incomingConnection then deletes the socket, so this is for
// sockets still owned here.
void PeerWs::answer(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType,
                    const QList<QPair<QByteArray, QByteArray>>& extra)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + (status == 200 ? QByteArray("OK") : reasonOf(status))
                     + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : extra) out += k + ": " + v + "\r\n";
    out += "\r\n" + body;
    socket->write(out);
    socket->flush();
    socket->disconnectFromHost();
}

// The token has to be read before the signature is verified, because it selects the key to verify
// with. It is returned only once the signature opens and the time fits; otherwise `why` holds the
// reason.
std::optional<QString> PeerWs::checkSignature(const QString& sigText, QString& why) const
{
    // URL-safe base64 without padding of crypto_sign's combined form over "token.seconds".
    auto decoded = QByteArray::fromBase64Encoding(sigText.toLatin1(),
                                                  QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // The signature comes first in the combined form, so anything not longer than
    // crypto_sign_BYTES carries no message.
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok
        || decoded.decoded.size() <= int(crypto_sign_BYTES)) {
        why = str("bad sig encoding");
        return std::nullopt;
    }
    const QByteArray& sm = decoded.decoded;
    const QByteArray claimed = sm.mid(int(crypto_sign_BYTES));
    // Tokens contain dots themselves, so the last one separates the time: "app.7.1700000000" gives
    // the token "app.7" and the time 1700000000. A missing dot or an empty token is refused.
    const qsizetype dot = claimed.lastIndexOf('.');
    if (dot <= 0) {
        why = str("bad message");
        return std::nullopt;
    }
    const QString token = QString::fromUtf8(claimed.left(dot));
    bool ok = false;
    const qint64 ts = claimed.mid(dot + 1).toLongLong(&ok);
    const auto dev = device(token);
    // crypto_sign_open reads a fixed number of key bytes through a bare pointer, so a key of
    // another length must be stopped here.
    if (!ok || !dev || dev->signPk.size() != int(crypto_sign_PUBLICKEYBYTES)) {
        why = str("unknown device");
        return std::nullopt;
    }
    QByteArray message(sm.size(), '\0');
    unsigned long long mlen = 0;
    if (crypto_sign_open(reinterpret_cast<unsigned char*>(message.data()), &mlen,
                         reinterpret_cast<const unsigned char*>(sm.constData()), quint64(sm.size()),
                         reinterpret_cast<const unsigned char*>(dev->signPk.constData()))
        != 0) {
        why = str("bad signature");
        return std::nullopt;
    }
    const qint64 now = m_clockTs.value_or(QDateTime::currentSecsSinceEpoch());
    // Both ends are included: with now at 1000, times from 700 to 1300 pass. A "clock_ts" set by
    // control takes the place of the system clock.
    if (ts < now - 300 || ts > now + 300) {
        why = str("stale signature");
        return std::nullopt;
    }
    return token;
}

// Checks the signature first even when a refusal is queued, so the log entry can name the device.
// The refusal still decides the outcome, whether or not the signature was good.
void PeerWs::handleUpgrade(QTcpSocket* socket, const QByteArray& target)
{
    const QUrlQuery query(QUrl(QString::fromLatin1(target)));
    const QString sig = query.queryItemValue(str("sig"), QUrl::FullyDecoded);
    QString why;
    const auto id = checkSignature(sig, why);
    QJsonObject entry{{str("id"), id.value_or(QString())}};
    if (!m_refusals.isEmpty()) {
        Refusal r = m_refusals.first();
        // `r` is a copy because the queue entry may be removed here. With times 2 the first
        // upgrade leaves 1 and the second removes the entry; a count of 0 or less is not counted
        // down and stays until "reset".
        if (r.times > 0 && --m_refusals.first().times == 0) m_refusals.removeFirst();
        QList<QPair<QByteArray, QByteArray>> extra;
        if (r.retryAfter) extra.append({"Retry-After", r.retryAfter->toUtf8()});
        entry.insert(str("result"), QString::number(r.status));
        m_upgrades.append(entry);
        if (r.status == 0) return;  // held: the upgrade is never answered
        answer(socket, r.status, {}, "text/plain", extra);
        return;
    }
    if (!id) {
        entry.insert(str("result"), why);
        m_upgrades.append(entry);
        answer(socket, 401, why.toUtf8());
        return;
    }
    entry.insert(str("result"), str("accepted"));
    m_upgrades.append(entry);
    // The same release as in handOn. The request is still unread, so the WebSocket server can do
    // its handshake from the first byte.
    disconnect(socket, nullptr, this, nullptr);
    disconnect(socket, &QTcpSocket::disconnected, socket, nullptr);
    socket->setParent(nullptr);
    m_wsServer.handleConnection(socket);
}

void PeerWs::onWebSocket()
{
    while (m_wsServer.hasPendingConnections()) {
        QWebSocket* ws = m_wsServer.nextPendingConnection();
        if (!ws) break;
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(quint64(maxMessageBytes));
        QString why;
        const QString sig = QUrlQuery(ws->requestUrl()).queryItemValue(str("sig"), QUrl::FullyDecoded);
        // The id found in handleUpgrade does not travel with the socket, so it is derived again
        // from the request URL. The check can fail this time, for example when the device was
        // forgotten in between.
        const auto id = checkSignature(sig, why);
        if (!id) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated);
            ws->deleteLater();
            continue;
        }
        // Must come before the "connected" push, because sendPush finds its recipients in m_conns.
        m_conns.append(Conn{*id, ws});
        const QString token = *id;
        connect(ws, &QWebSocket::binaryMessageReceived, this, [this, token](const QByteArray& m) { onMessage(token, m); });
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, token](const QString& m) { onMessage(token, m.toUtf8()); });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] {
            for (qsizetype i = 0; i < m_conns.size(); ++i)
                if (m_conns[i].socket == ws) m_conns.removeAt(i--);
            ws->deleteLater();
        });
        if (m_autoConnected) sendPush(token, str("connected"), {});
        if (m_onOpen) m_onOpen(token);
    }
}

// Verifies the seal over the sorted packing of "kps" before opening the box inside it. Each
// message leaves one log entry, with the decoded action and params or with the stage that failed.
void PeerWs::onMessage(const QString& id, const QByteArray& bytes)
{
    QJsonObject entry{{str("id"), id}};
    auto oh = unpackOne(bytes);
    const msgpack::object* kps = oh ? mapGet(oh->get(), "kps") : nullptr;
    const auto sealBytes = oh ? bytesOf(mapGet(oh->get(), "seal")) : std::nullopt;
    const auto dev = device(id);
    // The error "seal" also covers bytes that don't unpack, missing parts and a device whose keys
    // are no longer known.
    if (!kps || kps->type != msgpack::type::MAP || !sealBytes || !dev
        || !verifySeal(*sealBytes, packSorted(*kps), dev->signPk)) {
        entry.insert(str("error"), str("seal"));
        m_received.append(entry);
        return;
    }
    entry.insert(str("kps_id"), textOf(mapGet(*kps, "id")).value_or(QString()));
    const auto boxBytes = bytesOf(mapGet(*kps, "box"));
    const auto nonce = bytesOf(mapGet(*kps, "n"));
    const auto plain = boxBytes && nonce ? openBox(*boxBytes, *nonce, dev->encPk, m_box.sk) : std::nullopt;
    auto inner = plain ? unpackOne(*plain) : std::nullopt;
    const msgpack::object* header = inner ? mapGet(inner->get(), "header") : nullptr;
    const msgpack::object* params = inner ? mapGet(inner->get(), "body") : nullptr;
    const auto action = header ? textOf(mapGet(*header, "to")) : std::nullopt;
    // Likewise "box" stands for a box that does not open as well as for contents without a "to" in
    // the header or without a body.
    if (!action || !params) {
        entry.insert(str("error"), str("box"));
        m_received.append(entry);
        return;
    }
    entry.insert(str("action"), *action);
    entry.insert(str("params"), toJson(*params));
    m_received.append(entry);
    // Any other mode, such as "none", leaves the ping unanswered. The reply goes through sendPush,
    // so it can be held back like other pushes.
    if (*action == QLatin1String("ping")) {
        if (m_pongMode == QLatin1String("ping_ok")) sendPush(id, str("ping"), {{str("_res"), str("ok")}});
        else if (m_pongMode == QLatin1String("pong")) sendPush(id, str("pong"), {});
    }
}

// Boxes the message for one device, then signs the packed map holding box, nonce and raw list. The
// raw list thus lies outside the box but under the seal. "plain" skips the envelope altogether and
// sends just the packed body.
QByteArray PeerWs::sealedPush(const QString& action, const QJsonObject& body, const QJsonObject& extraHeader,
                              const QJsonArray& raw, const Device& device, const QString& tamper) const
{
    if (tamper == QLatin1String("plain")) return packJson(body);
    auto [boxBytes, nonce] = boxedMessage(action, body, extraHeader, device.encPk, m_box.sk,
                                          tamper == QLatin1String("box_other_key"));
    QJsonObject kps{{str("box"), str("b64:") + QString::fromLatin1(b64(boxBytes))},
                    {str("n"), str("b64:") + QString::fromLatin1(b64(nonce))}};
    if (!raw.isEmpty()) kps.insert(str("raw"), raw);
    const QByteArray kpsBytes = packJson(kps);  // keys sorted: the form that is signed
    QByteArray sealBytes = seal(kpsBytes, m_sign);
    // Flips one bit after signing, so the box stays intact and only the seal fails.
    if (tamper == QLatin1String("seal")) sealBytes[10] = char(sealBytes[10] ^ 0x01);
    msgpack::sbuffer out;
    Packer pk(out);
    pk.pack_map(2);
    pk.pack(std::string("kps"));
    // Already packed, so the bytes are written straight into the buffer. Packing them again would
    // wrap them as a value, and the signed bytes have to appear unchanged.
    out.write(kpsBytes.constData(), std::size_t(kpsBytes.size()));
    pk.pack(std::string("seal"));
    pk.pack_bin(uint32_t(sealBytes.size()));
    pk.pack_bin_body(sealBytes.constData(), uint32_t(sealBytes.size()));
    return QByteArray(out.data(), int(out.size()));
}

// A device without an entry is not held. A non-empty list holds exactly the actions it names, even
// "ping"; an empty one holds everything except the channel's own three.
bool PeerWs::isHeld(const QString& id, const QString& action) const
{
    const auto it = m_holds.constFind(id);
    if (it == m_holds.cend()) return false;
    if (!it->isEmpty()) return it->contains(action);
    // The channel's own messages keep it open.
    return action != QLatin1String("connected") && action != QLatin1String("ping") && action != QLatin1String("pong");
}

// An empty id means every open connection. Holding is decided per connection and stored under that
// connection's id, so a push to all can go out to some devices and wait for others.
void PeerWs::sendPush(const QString& id, const QString& action, const QJsonObject& body, const QJsonObject& header,
                      const QJsonArray& raw, const QString& tamper)
{
    for (const Conn& c : m_conns) {
        if (!isOpen(c) || (!id.isEmpty() && c.id != id)) continue;
        if (isHeld(c.id, action)) {
            m_heldPushes.append(HeldPush{c.id, action, body, header, raw, tamper});
            continue;
        }
        const auto dev = device(c.id);
        // Keys are looked up at sending time, so a released push is sealed with the keys known
        // then. A connection whose device has none is skipped.
        if (!dev) continue;
        c.socket->sendBinaryMessage(sealedPush(action, body, header, raw, *dev, tamper));
    }
}

// Keys registered through control take precedence over those the lookup knows for the same id.
std::optional<PeerWs::Device> PeerWs::device(const QString& id) const
{
    if (auto it = m_devices.find(id); it != m_devices.end()) return it->second;
    if (m_lookup) {
        if (auto keys = m_lookup(id)) return Device{keys->first, keys->second};
    }
    return std::nullopt;
}

QJsonObject PeerWs::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(str("cmd")).toString();
    QJsonObject out{{str("ok"), true}};
    if (name == QLatin1String("push")) {
        int sent = 0;
        // Counts matching open connections before sending, so those whose push is then held are
        // included in "sent".
        for (const Conn& c : m_conns)
            if (isOpen(c) && (cmd.value(str("id")).toString().isEmpty() || c.id == cmd.value(str("id")).toString())) ++sent;
        sendPush(cmd.value(str("id")).toString(), cmd.value(str("action")).toString(), cmd.value(str("body")).toObject(),
                 cmd.value(str("header")).toObject(), cmd.value(str("raw")).toArray(), cmd.value(str("tamper")).toString());
        out.insert(str("sent"), sent);
    } else if (name == QLatin1String("drop")) {
        const QString id = cmd.value(str("id")).toString();
        const auto code = QWebSocketProtocol::CloseCode(cmd.value(str("code")).toInt(1011));
        // Iterates over a copy, because closing a socket can run the disconnected handler, which
        // removes entries from m_conns.
        const QList<Conn> conns = m_conns;
        for (const Conn& c : conns) {
            if (!c.socket || (!id.isEmpty() && c.id != id)) continue;
            if (cmd.value(str("abort")).toBool()) c.socket->abort();
            else c.socket->close(code);
        }
    } else if (name == QLatin1String("refuse")) {
        Refusal r;
        r.status = cmd.value(str("status")).toInt(503);
        if (cmd.contains(str("retry_after"))) r.retryAfter = cmd.value(str("retry_after")).toString();
        r.times = cmd.value(str("times")).toInt(1);
        m_refusals.append(r);
    } else if (name == QLatin1String("set")) {
        if (cmd.contains(str("auto_connected"))) m_autoConnected = cmd.value(str("auto_connected")).toBool();
        if (cmd.contains(str("pong"))) m_pongMode = cmd.value(str("pong")).toString();
        if (cmd.contains(str("clock_ts"))) {
            // Null goes back to the system clock, while leaving "clock_ts" out keeps the current
            // setting.
            if (cmd.value(str("clock_ts")).isNull()) m_clockTs.reset();
            else m_clockTs = cmd.value(str("clock_ts")).toInteger();
        }
    } else if (name == QLatin1String("add_device")) {
        m_devices[cmd.value(str("id")).toString()] =
            Device{QByteArray::fromBase64(cmd.value(str("enc_pk")).toString().toLatin1()),
                   QByteArray::fromBase64(cmd.value(str("sign_pk")).toString().toLatin1())};
    } else if (name == QLatin1String("forget_devices")) {
        // Open sockets stay open, but unless the lookup knows the device, its pushes are skipped
        // and its messages are logged as "seal" errors.
        m_devices.clear();
    } else if (name == QLatin1String("hold_pushes")) {
        QStringList actions;
        for (const QJsonValue& v : cmd.value(str("actions")).toArray()) actions << v.toString();
        // Replaces an earlier hold of the same device. Without "actions" the stored list is empty,
        // which isHeld reads as holding every ordinary push.
        m_holds.insert(cmd.value(str("id")).toString(), actions);
    } else if (name == QLatin1String("release_pushes")) {
        const QString id = cmd.value(str("id")).toString();
        // The hold has to go before the pushes are sent again, or sendPush would put them straight
        // back into m_heldPushes.
        if (id.isEmpty()) m_holds.clear();
        else m_holds.remove(id);
        QList<HeldPush> due;
        // Takes the due pushes out in stored order, oldest first, and leaves other devices' pushes
        // in place.
        for (qsizetype i = 0; i < m_heldPushes.size(); ++i)
            if (id.isEmpty() || m_heldPushes[i].id == id) due.append(m_heldPushes.takeAt(i--));
        for (const HeldPush& p : std::as_const(due)) sendPush(p.id, p.action, p.body, p.header, p.raw, p.tamper);
        out.insert(str("released"), int(due.size()));
    } else if (name == QLatin1String("log")) {
        out.insert(str("received"), m_received);
        out.insert(str("upgrades"), m_upgrades);
        QJsonArray open;
        for (const Conn& c : m_conns)
            if (isOpen(c)) open.append(c.id);
        out.insert(str("open"), open);
        QJsonArray held;
        for (const HeldPush& p : std::as_const(m_heldPushes)) held.append(QJsonObject{{str("id"), p.id}, {str("action"), p.action}});
        out.insert(str("held_pushes"), held);
    } else if (name == QLatin1String("reset")) {
        m_refusals.clear();
        m_received = QJsonArray();
        m_upgrades = QJsonArray();
        m_autoConnected = true;
        m_pongMode = str("ping_ok");
        m_clockTs.reset();
        m_holds.clear();
        m_heldPushes.clear();
        const QList<Conn> conns = m_conns;
        m_conns.clear();
        for (const Conn& c : conns) {
            if (!c.socket) continue;
            // With the handlers disconnected, abort no longer reaches the one that would free the
            // socket, so it is deleted explicitly below. m_conns was emptied beforehand for the
            // same reason.
            c.socket->disconnect(this);
            c.socket->abort();
            c.socket->deleteLater();
        }
    } else {
        out.insert(str("ok"), false);
        out.insert(str("error"), str("unknown command"));
    }
    return out;
}

#include "moc_PeerWs.cpp"
