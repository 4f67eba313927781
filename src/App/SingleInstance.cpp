#include "App/SingleInstance.h"

#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString kInstanceTag = QStringLiteral("[SingleInstance] ");

// A folder (not a link to one) of this user that nobody else may enter.
bool isPrivateFolder(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool isSameUser(qintptr descriptor)
{
    const std::optional<uint> uid = SingleInstance::peerUid(descriptor);
    return uid && *uid == uint(::geteuid());
}

}  // namespace

SingleInstance::SingleInstance(QString path, QObject* parent) : QObject(parent), m_name(std::move(path)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    return nameFor(UserDefaults::defaultPath());
}

QString SingleInstance::nameFor(const QString& defaultsPath)
{
    const QString folder = socketFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
    if (folder.isEmpty()) return {};
    const QByteArray digest =
        QCryptographicHash::hash(defaultsPath.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/mirvanta-") + QString::fromLatin1(digest);
}

QString SingleInstance::socketFolder(const QString& runtimeDir, const QString& tempDir)
{
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir)) {
        const QString clean = QDir::cleanPath(runtimeDir);
        if (isPrivateFolder(clean)) return clean;
    }
    if (tempDir.isEmpty() || !QDir::isAbsolutePath(tempDir)) return {};
    const QString own = QDir::cleanPath(tempDir) + QStringLiteral("/mirvanta-") + QString::number(::geteuid());
    // Made by us with owner-only access, or already there: then it must pass the same test, so a
    // folder another user planted is never used.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(own) ? own : QString();
}

std::optional<uint> SingleInstance::peerUid(qintptr socketDescriptor)
{
    if (socketDescriptor < 0) return std::nullopt;
    const int fd = int(socketDescriptor);
#if defined(Q_OS_LINUX)
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return uint(cred.uid);
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
    return uint(uid);
#endif
}

bool SingleInstance::deliverToRunning(const QString& path, const QStringList& links, int timeoutMs)
{
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) return false;
    if (!isSameUser(socket.socketDescriptor())) {
        socket.abort();
        logWarning(kInstanceTag + QStringLiteral("the socket %1 belongs to another user; it is not handed anything").arg(path));
        return false;
    }
    for (const QString& link : links) {
        const QByteArray line = link.toUtf8();
        if (line.size() > maxLineBytes || line.contains('\n')) continue;
        socket.write(line + '\n');
    }
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(timeoutMs)) {
    }
    // Only a running instance that is not quitting answers.
    const QByteArray ack(ackLine);
    QByteArray answer;
    while (answer.size() < ack.size() && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(timeoutMs)))
        answer += socket.read(ack.size() - answer.size());
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return answer == ack;
}

void SingleInstance::close()
{
    if (!m_server) return;
    m_server->close();  // removes the socket file
    delete m_server;
    m_server = nullptr;
}

bool SingleInstance::listen()
{
    m_heldByRunning = false;
    if (m_name.isEmpty()) {
        logWarning(kInstanceTag + QStringLiteral("no private folder for the instance socket; this start runs on its own"));
        return false;
    }
    // Starts of this user set up one at a time: two starts at once would otherwise both find
    // nobody listening, and the later one's socket would replace the earlier one's, leaving two
    // clients. A start that waits here then finds the other one listening. A lock left by a start
    // that died is taken over.
    QLockFile setup(m_name + QStringLiteral(".lock"));
    if (!setup.tryLock(setupLockWaitMs))
        logWarning(kInstanceTag + QStringLiteral("another start held the set-up lock too long; going on without it"));
    // Ask first: listening replaces a socket file that is in use.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500) && isSameUser(probe.socketDescriptor())) {
            m_heldByRunning = true;
            return false;
        }
    }
    // Whatever is left is the socket file of a client that crashed.
    QLocalServer::removeServer(m_name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_name)) {
        logWarning(kInstanceTag + QStringLiteral("cannot listen on %1 (%2); this start runs on its own")
                              .arg(m_name, m_server->errorString()));
        delete m_server;
        m_server = nullptr;
        return false;
    }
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
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!isSameUser(socket->socketDescriptor())) {
            // Not one of ours: dropped before a byte is read.
            logWarning(kInstanceTag + QStringLiteral("refused a connection of another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->write(ackLine);
        Q_EMIT activationRequested();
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
        if (socket->bytesAvailable() > 0) drain();
    }
}

#include "moc_SingleInstance.cpp"
