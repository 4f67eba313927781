#include "App/SingleInstance.h"

#include "Platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), m_name(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    return nameFor(UserDefaults::defaultPath());
}

QString SingleInstance::nameFor(const QString& defaultsPath)
{
    const QByteArray digest =
        QCryptographicHash::hash(defaultsPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("mirvanta-") + QString::fromLatin1(digest);
}

bool SingleInstance::deliverToRunning(const QString& name, const QStringList& links, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) return false;
    for (const QString& link : links) {
        const QByteArray line = link.toUtf8();
        if (line.size() > maxLineBytes || line.contains('\n')) continue;
        socket.write(line + '\n');
    }
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(timeoutMs)) {
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    // Ask first: listening with owner-only access replaces a socket file that is in use.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500)) return false;
    }
    // Whatever is left is the socket file of a client that crashed.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) return false;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    return true;
}

QStringList SingleInstance::takeLines(QByteArray& buffer, bool& overflow)
{
    QStringList lines;
    overflow = false;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer.indexOf('\n', start);
        if (end < 0) break;
        const qsizetype len = end - start;
        if (len > 0 && len <= maxLineBytes) {
            const QByteArray line = buffer.mid(start, len);
            const QString text = QString::fromUtf8(line);
            // Bytes that are not UTF-8 do not survive the round trip: such a line is dropped.
            if (text.toUtf8() == line) lines << text;
        }
        start = end + 1;
    }
    buffer.remove(0, start);
    if (buffer.size() > maxLineBytes) {
        overflow = true;
        buffer.clear();
    }
    return lines;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        auto count = std::make_shared<int>(0);
        QPointer<SingleInstance> self(this);
        const auto drain = [self, socket, buffer, count] {
            buffer->append(socket->readAll());
            bool overflow = false;
            const QStringList lines = takeLines(*buffer, overflow);
            for (const QString& line : lines) {
                if (++*count > maxLinesPerConnection) {
                    overflow = true;
                    break;
                }
                if (self) Q_EMIT self->linkReceived(line);
            }
            if (overflow) socket->abort();
        };
        connect(socket, &QLocalSocket::readyRead, this, drain);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0) drain();
    }
}
