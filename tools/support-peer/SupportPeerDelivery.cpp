/*
 * Turns a PeerAnswer into bytes on a socket, either at once or after a wait. An answer enters
 * through deliver, which parks it in m_held or starts a timer when its spec asks for that, and
 * comes back to deliver once the wait is over. From there write sends the head and writeBody the
 * body, piece by piece from the event loop, then closes the connection. Sockets are kept as
 * QPointer since a client may be gone before its answer is due.
 */
#include "SupportPeerDelivery.h"

#include <QTimer>

namespace {

QString key(const char* s)
{
    return QString::fromLatin1(s);
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

// Hold is looked at before delay, so with both set the delay starts to run at the release.
void PeerDelivery::deliver(QPointer<QTcpSocket> socket, PeerAnswer a)
{
    if (const QString tag = a.spec.value(key("hold")).toString(); !tag.isEmpty()) {
        // Without this removal a released answer would be parked again, and the loop in release
        // would never end.
        a.spec.remove(key("hold"));
        m_held.append({tag, socket, a});
        return;
    }
    if (const int delayMs = a.spec.value(key("delay_ms")).toInt(0); delayMs > 0) {
        a.spec.remove(key("delay_ms"));
        QTimer::singleShot(delayMs, this, [this, socket, a] { deliver(socket, a); });
        return;
    }
    write(socket, a);
}

int PeerDelivery::release(const QString& tag)
{
    int n = 0;
    // The index stays put after takeAt, as the next answer has moved into that place.
    for (qsizetype i = 0; i < m_held.size();) {
        if (!tag.isEmpty() && m_held[i].tag != tag) {
            ++i;
            continue;
        }
        const Held h = m_held.takeAt(i);
        deliver(h.socket, h.answer);
        ++n;
    }
    return n;
}

int PeerDelivery::heldCount() const
{
    int n = 0;
    for (const Held& h : m_held)
        if (h.socket && h.socket->state() == QAbstractSocket::ConnectedState) ++n;
    return n;
}

void PeerDelivery::clear()
{
    for (const Held& h : m_held)
        if (h.socket) h.socket->abort();
    m_held.clear();
}

void PeerDelivery::write(QPointer<QTcpSocket> socket, const PeerAnswer& a)
{
    if (!socket) return;
    const QJsonObject& spec = a.spec;
    if (spec.value(key("close")).toBool()) {
        socket->abort();
        return;
    }
    const bool chunked = spec.value(key("chunked")).toBool();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    head += "Content-Type: " + a.contentType + "\r\n";
    head += "Connection: close\r\n";
    if (chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (a.status != 204 && a.status != 304) {
        // An "announce" of 10 with a 4-byte body leaves the client 6 bytes short when the
        // connection closes.
        const qint64 length = spec.contains(key("announce")) ? spec.value(key("announce")).toInteger()
                                                             : qint64(a.body.size());
        head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    const QJsonObject headers = spec.value(key("headers")).toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        head += it.key().toUtf8() + ": " + it.value().toString().toUtf8() + "\r\n";
    head += "\r\n";
    socket->write(head);
    const QByteArray body = a.status == 204 || a.status == 304 ? QByteArray() : a.body;
    writeBody(socket, body, chunked, spec.value(key("chunk_size")).toInt(0), spec.value(key("chunk_delay_ms")).toInt(0));
}

void PeerDelivery::writeBody(QPointer<QTcpSocket> socket, QByteArray rest, bool chunked, int chunkSize, int delayMs)
{
    if (!socket) return;
    // A 10-byte body with a chunk size of 4 goes out as 4, 4 and 2; size 0 sends it whole.
    const qsizetype n = chunkSize > 0 ? std::min<qsizetype>(chunkSize, rest.size()) : rest.size();
    const QByteArray piece = rest.left(n);
    rest.remove(0, n);
    // An empty piece is skipped because a zero-length chunk would end a chunked body. Sizes are in
    // hex: 26 bytes give "1a".
    if (!piece.isEmpty()) {
        if (chunked) socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else socket->write(piece);
    }
    if (rest.isEmpty()) {
        if (chunked) socket->write("0\r\n\r\n");
        socket->flush();
        // Unlike abort, this lets bytes still waiting be written before the socket closes.
        socket->disconnectFromHost();
        return;
    }
    QTimer::singleShot(std::max(delayMs, 0), this, [this, socket, rest, chunked, chunkSize, delayMs] {
        writeBody(socket, rest, chunked, chunkSize, delayMs);
    });
}

#include "moc_SupportPeerDelivery.cpp"
