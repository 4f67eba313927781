/*
 * Sends one WebSocket upgrade request over plain TCP or TLS and hands back the status and headers
 * of the answer. start() builds the request, onConnected() writes it, onReadyRead() gathers bytes
 * up to the blank line, and finish() gives the parsed head, or nothing, to the callback. Answer,
 * socket error and timeout all end in finish(), where m_finished lets the first one through. That
 * flag is not reset, so an object serves a single start().
 */
#include "Net/WsUpgradeProbe.h"

#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

#include <sodium.h>

std::optional<QByteArray> UpgradeResponseHead::header(const QByteArray& name) const
{
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return std::nullopt;
}

std::optional<UpgradeResponseHead> parseUpgradeResponseHead(const QByteArray& bytes)
{
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) return std::nullopt;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    if (lines.isEmpty()) return std::nullopt;
    // "HTTP/1.x SP 3DIGIT [SP reason]"
    const QByteArray statusLine = lines.first().trimmed();
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/1.") || parts[1].size() != 3) return std::nullopt;
    bool ok = false;
    const int status = parts[1].toInt(&ok);
    // Three characters may still be a signed number: "-99" converts without error and is refused
    // by the range.
    if (!ok || status < 100 || status > 599) return std::nullopt;
    UpgradeResponseHead head;
    head.status = status;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The cut at the blank line took the carriage return of the last header line; the earlier
        // lines still have theirs.
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // A line without a colon or with an empty name voids the whole head, not just that header.
        if (colon <= 0) return std::nullopt;
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return head;
}

qint64 retryAfterMinWaitSec(const std::optional<QByteArray>& value)
{
    if (!value) return 1;
    const QByteArray t = value->trimmed();
    // "7" and "+7" give 7, "0" and "-5" give 1, "120" gives 60; "1.5" or a date fails the pattern
    // and gives 1.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    if (t.isEmpty() || !decimal.match(QString::fromLatin1(t)).hasMatch()) return 1;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok) {
        // Too long for 64 bits: a huge positive wait is capped, a huge negative one is invalid.
        return t.startsWith('-') ? 1 : 60;
    }
    if (v < 1) return 1;
    return std::min<qint64>(v, 60);
}

bool isBusyUpgradeError(const QString& errorText)
{
    static const QRegularExpression busy(QStringLiteral("(^|[^0-9])503([^0-9]|$)"));
    return busy.match(errorText).hasMatch();
}

WsUpgradeProbe::WsUpgradeProbe() = default;

WsUpgradeProbe::~WsUpgradeProbe()
{
    cancel();
}

void WsUpgradeProbe::start(const QUrl& url, qint64 timeoutMs, Done done)
{
    m_done = std::move(done);
    const bool tls = url.scheme() == QLatin1String("wss");
    if ((!tls && url.scheme() != QLatin1String("ws")) || url.host().isEmpty()) {
        QPointer<WsUpgradeProbe> self(this);
        // Posted through the clock, so that done does not run while the caller is still inside
        // start().
        Clock::shared().schedule(0, [self] {
            if (self) self->finish(std::nullopt);
        });
        return;
    }
    QByteArray key(16, '\0');
    randombytes_buf(key.data(), std::size_t(key.size()));
    const int port = url.port(tls ? 443 : 80);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if ((tls && port != 443) || (!tls && port != 80)) host += ':' + QByteArray::number(port);
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    m_request = "GET " + target + " HTTP/1.1\r\nHost: " + host
                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key.toBase64()
                + "\r\nSec-WebSocket-Version: 13\r\n\r\n";

    if (tls) {
        // Default verification of the server certificate, as for every other request.
        auto* ssl = new QSslSocket(this);
        m_socket = ssl;
        // Waits for encrypted, not connected: the request line carries the signed query and must
        // not leave before the handshake is done.
        QObject::connect(ssl, &QSslSocket::encrypted, this, &WsUpgradeProbe::onConnected);
        QObject::connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>&) { finish(std::nullopt); });
        ssl->connectToHostEncrypted(url.host(), quint16(port));
    } else {
        m_socket = new QTcpSocket(this);
        QObject::connect(m_socket, &QTcpSocket::connected, this, &WsUpgradeProbe::onConnected);
        m_socket->connectToHost(url.host(), quint16(port));
    }
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &WsUpgradeProbe::onReadyRead);
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // The server may close right after its answer: use what arrived.
        onReadyRead();
        finish(parseUpgradeResponseHead(m_buffer));
    });
    QPointer<WsUpgradeProbe> self(this);
    m_timer = Clock::shared().schedule(timeoutMs, [self] {
        if (!self) return;
        self->m_timer = 0;
        self->finish(std::nullopt);
    });
}

void WsUpgradeProbe::onConnected()
{
    if (m_socket) m_socket->write(m_request);
    m_request.fill('\0');
    m_request.clear();
}

void WsUpgradeProbe::onReadyRead()
{
    if (!m_socket || m_finished) return;
    // Takes at most maxHeadBytes + 4 bytes in all, 16388, which leaves room for a full-size head
    // and its blank line.
    m_buffer += m_socket->read(maxHeadBytes + 4 - m_buffer.size());
    if (m_buffer.contains("\r\n\r\n")) {
        finish(parseUpgradeResponseHead(m_buffer));
    } else if (m_buffer.size() > maxHeadBytes) {
        finish(std::nullopt);
    }
}

void WsUpgradeProbe::finish(std::optional<UpgradeResponseHead> head)
{
    if (m_finished) return;
    m_finished = true;
    // cancel() clears m_done, so the callback is moved out first; it runs last, once the timer and
    // socket are released.
    Done done = std::move(m_done);
    cancel();
    if (done) done(std::move(head));
}

void WsUpgradeProbe::cancel()
{
    m_finished = true;
    m_done = nullptr;
    if (m_timer) Clock::shared().cancel(m_timer);
    m_timer = 0;
    if (m_socket) {
        // abort() can emit signals at once, so the connections go first. The socket may be the one
        // whose signal led here, hence deleteLater() and not delete.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_request.clear();
}

#include "moc_WsUpgradeProbe.cpp"
