/*
 * Serves icons that are drawn in memory on request, with no image files behind them. A host's
 * colour comes from a hash of its name, so it is the same in every run. Each icon request is
 * logged first, then checked for a waiting redirect, and only then against the list of known
 * hosts, so a redirect also works for a host outside that list. Control commands add redirects and
 * read the log; a reset empties both.
 */
#include "PeerFavicons.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QUrlQuery>
#include <QtEndian>

namespace {

const QStringList& demoFaviconHosts()
{
    static const QStringList hosts = {QStringLiteral("mail.example.com"), QStringLiteral("bank.example.org"),
                                      QStringLiteral("example.com"), QStringLiteral("example.org")};
    return hosts;
}

// The CRC-32 that PNG asks for: reflected polynomial, register starting at all ones, result
// inverted. Over the four bytes "IEND" alone it gives 0xAE426082.
quint32 pngCrc(const QByteArray& data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) c = table[(c ^ quint8(ch)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

QByteArray pngBe32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// The length counts the data alone, while the checksum covers type and data. An empty chunk is
// therefore 12 bytes: zero length, type, CRC.
QByteArray pngChunk(const char* type, const QByteArray& data)
{
    const QByteArray typed = QByteArray(type) + data;
    return pngBe32(quint32(data.size())) + typed + pngBe32(pngCrc(typed));
}

}  // namespace

QByteArray PeerFavicons::solidPng(int edge, quint32 rgb)
{
    QByteArray ihdr = pngBe32(quint32(edge)) + pngBe32(quint32(edge));
    ihdr += char(8);  // bit depth
    ihdr += char(2);  // truecolour
    // Compression method, filter method and no interlacing; they bring the header to its required
    // 13 bytes.
    ihdr += QByteArray(3, '\0');
    QByteArray raw;
    // Each row is one filter byte plus three bytes per pixel: an edge of 16 gives 16 * (1 + 48) =
    // 784 bytes.
    for (int y = 0; y < edge; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < edge; ++x) {
            raw += char((rgb >> 16) & 0xFF);
            raw += char((rgb >> 8) & 0xFF);
            raw += char(rgb & 0xFF);
        }
    }
    // qCompress puts a four-byte length before the zlib stream PNG wants.
    const QByteArray zlib = qCompress(raw).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", zlib) + pngChunk("IEND", {});
}

std::optional<PeerHttpReply> PeerFavicons::get(const QUrl& url)
{
    QString path = url.path();
    // "/v3/favicon" and "/favicon" are the same request.
    if (path.startsWith(QLatin1String("/v3"))) path = path.mid(3);
    if (path != QLatin1String("/favicon")) return std::nullopt;
    const QString raw = url.query(QUrl::FullyEncoded);
    // Logged before any decision, so queries that end in a 302 or 404 are kept too.
    m_log << raw;
    const QString domain = QUrlQuery(url).queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded);
    if (auto it = m_redirects.find(domain); it != m_redirects.end()) {
        PeerHttpReply r;
        r.status = 302;
        r.contentType = "text/plain";
        r.headers = QJsonObject{{QStringLiteral("Location"), it.value()}};
        // Erasing makes the rule work once. It must come after it.value() is read, since it ends
        // the iterator's life.
        m_redirects.erase(it);
        return r;
    }
    if (!demoFaviconHosts().contains(domain)) {
        PeerHttpReply r;
        r.status = 404;
        r.body = "no icon";
        r.contentType = "text/plain";
        return r;
    }
    const QByteArray digest = QCryptographicHash::hash(domain.toUtf8(), QCryptographicHash::Sha256);
    // The first three digest bytes become red, green and blue: 12 34 56 gives 0x123456. The quint8
    // casts stop a byte of 0x80 or more from being sign-extended over the other channels.
    const quint32 rgb = (quint32(quint8(digest[0])) << 16) | (quint32(quint8(digest[1])) << 8) | quint8(digest[2]);
    PeerHttpReply r;
    r.body = solidPng(16, rgb);
    r.contentType = "image/png";
    return r;
}

std::optional<QJsonObject> PeerFavicons::control(const QJsonObject& cmd)
{
    const QString name = cmd.value(QStringLiteral("cmd")).toString();
    if (name == QLatin1String("favicon_log"))
        return QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("queries"), QJsonArray::fromStringList(m_log)}};
    if (name == QLatin1String("favicon_redirect")) {
        // A second rule for the same host replaces the first one.
        m_redirects.insert(cmd.value(QStringLiteral("domain")).toString(), cmd.value(QStringLiteral("to")).toString());
        return QJsonObject{{QStringLiteral("ok"), true}};
    }
    return std::nullopt;
}

void PeerFavicons::reset()
{
    m_log.clear();
    m_redirects.clear();
}
