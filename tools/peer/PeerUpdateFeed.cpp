/*
 * Serves a release feed, and the file it announces, over loopback HTTP. The constructor makes the
 * key pair and registers the routes; listen() then binds the port that the generated URLs embed,
 * so it has to run before feedUrl() or the feed's own link can be used. The feed is built and
 * signed anew at each request from the current members, so a changed release, length or fault
 * shows at the next request.
 */
#include "PeerUpdateFeed.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>

#include <sodium.h>

PeerUpdateFeed::PeerUpdateFeed() : m_server(std::make_unique<QHttpServer>())
{
    // A negative result means libsodium cannot be used: no keys are made and no routes are
    // registered.
    if (sodium_init() < 0) return;
    m_pk.resize(crypto_sign_PUBLICKEYBYTES);
    m_sk.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(m_pk.data()), reinterpret_cast<unsigned char*>(m_sk.data()));
    m_server->route(QStringLiteral("/appcast.xml"), [this](const QHttpServerRequest& request) {
        ++m_feedRequests;
        // Decoded in full, so an encoded ampersand inside a value looks the same as a separator
        // here.
        m_lastQuery = request.url().query(QUrl::FullyDecoded);
        return QHttpServerResponse("application/rss+xml", feedXml());
    });
    m_server->route(QStringLiteral("/update.bin"), [this]() {
        ++m_fileRequests;
        if (m_fault == Fault::missingFile)
            return QHttpServerResponse("text/plain", QByteArray("no such file"), QHttpServerResponder::StatusCode::NotFound);
        QByteArray body = m_file;
        // body is a copy, so m_file keeps its size and feedXml() goes on announcing and signing
        // the file without these four bytes.
        if (m_fault == Fault::longerThanAnnounced) body += "tail";
        return QHttpServerResponse("application/octet-stream", body);
    });
    m_server->route(QStringLiteral("/moved.bin"), [this]() {
        QHttpServerResponse moved(QHttpServerResponder::StatusCode::Found);
        // A client that follows this is counted by the /update.bin route, since the redirect
        // itself counts nothing.
        moved.setHeader("Location", QStringLiteral("http://127.0.0.1:%1/update.bin").arg(m_port).toUtf8());
        return moved;
    });
}

PeerUpdateFeed::~PeerUpdateFeed()
{
    sodium_memzero(m_sk.data(), size_t(m_sk.size()));
}

quint16 PeerUpdateFeed::listen(quint16 port)
{
    // With port 0 the system picks a free port, so the bound one is kept, not the argument.
    m_port = quint16(m_server->listen(QHostAddress::LocalHost, port));
    return m_port;
}

QString PeerUpdateFeed::feedUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(m_port);
}

void PeerUpdateFeed::setRelease(const QString& version, const QString& displayVersion, const QByteArray& file)
{
    m_version = version;
    m_displayVersion = displayVersion;
    m_file = file;
}

QByteArray PeerUpdateFeed::sign(const QString& version, qint64 length, const QByteArray& bytes,
                                const QByteArray& secretKey)
{
    // The line feeds keep the fields apart: version 99000 with a 23-byte file gives the lines
    // "mirvanta-update", "99000" and "23", then the file's bytes.
    const QByteArray head = QByteArrayLiteral("mirvanta-update\n") + version.toUtf8() + '\n' +
                            QByteArray::number(length) + '\n';
    crypto_sign_state state;
    crypto_sign_init(&state);
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(head.constData()), quint64(head.size()));
    crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(bytes.constData()), quint64(bytes.size()));
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_final_create(&state, reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
    sodium_memzero(&state, sizeof state);
    return sig;
}

QByteArray PeerUpdateFeed::feedXml() const
{
    QByteArray signedBytes = m_file;
    // Flips the lowest bit of the first byte in a copy, so '#' (0x23) is signed as 0x22 while the
    // file is served unchanged. An empty file has no byte to flip.
    if (m_fault == Fault::badSignature && !signedBytes.isEmpty()) signedBytes[0] = char(signedBytes[0] ^ 0x01);
    // A negative length means none was set; 0 is announced as given.
    const qint64 length = m_announcedLength >= 0 ? m_announcedLength : m_file.size();
    // Relabelled: a file genuinely signed as an older release, announced under this version.
    const QString signedVersion = m_fault == Fault::relabelled ? QStringLiteral("1") : m_version;
    const QByteArray sig = sign(signedVersion, length, signedBytes, m_sk).toBase64();
    const QString path = m_fault == Fault::redirectToHttp ? QStringLiteral("/moved.bin") : QStringLiteral("/update.bin");
    // A link set through setLink() wins over the path chosen above, the redirect included.
    const QByteArray link =
        (m_link.isEmpty() ? QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path) : m_link).toUtf8();
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\"><channel><title>Mirvanta</title>\n"
           "<item><title>Mirvanta " + m_displayVersion.toUtf8() + "</title>"
           "<description>Fixes and improvements</description>"
           "<enclosure url=\"" + link + "\" length=\"" + QByteArray::number(length) +
           "\" type=\"application/octet-stream\" version=\"" + m_version.toUtf8() + "\" displayVersion=\"" +
           m_displayVersion.toUtf8() + "\" edSignature=\"" + sig + "\"/></item>\n"
           "</channel></rss>\n";
}
