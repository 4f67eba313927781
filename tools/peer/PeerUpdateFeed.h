#pragma once

// The stand-in's release feed: on its own loopback port it serves an RSS feed announcing one
// release ("/appcast.xml") and the release's file ("/update.bin"), signed the way releases are
// (Ed25519ph over "mirvanta-update" LF, version LF, length LF, then the file) with a key of its
// own. Its faults are chosen per test: a signature over other bytes, an older release's signed file
// relabelled as this version, a file longer than announced, a missing file, a link that redirects
// to plain http. Uses only Qt and libsodium, so tests build it in directly.

#include <QByteArray>
#include <QString>

#include <memory>

class QHttpServer;

class PeerUpdateFeed {
public:
    enum class Fault { none, badSignature, relabelled, longerThanAnnounced, missingFile, redirectToHttp };
    // The build number the feed announces unless told otherwise: above any build a try-out runs,
    // so "Check Update" finds it.
    static constexpr int trialBuild = 99000;

    // A fresh signing key pair.
    PeerUpdateFeed();
    ~PeerUpdateFeed();

    // Answers the port, 0 when it cannot listen.
    quint16 listen(quint16 port = 0);
    QString feedUrl() const;
    QByteArray publicKey() const { return m_pk; }

    // `version`: the release's build number; `displayVersion`: what the user reads.
    void setRelease(const QString& version, const QString& displayVersion, const QByteArray& file);
    void setFault(Fault fault) { m_fault = fault; }
    // Announce this length instead of the file's (the signature follows the announcement).
    void setAnnouncedLength(qint64 length) { m_announcedLength = length; }
    // Point the release's link elsewhere (a test's own server).
    void setLink(const QString& url) { m_link = url; }
    int feedRequests() const { return m_feedRequests; }
    int fileRequests() const { return m_fileRequests; }
    QString lastFeedQuery() const { return m_lastQuery; }

    QByteArray feedXml() const;
    // The release signature over the announcement and the file.
    static QByteArray sign(const QString& version, qint64 length, const QByteArray& bytes, const QByteArray& secretKey);

private:
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    QByteArray m_pk;
    QByteArray m_sk;
    QString m_version = QString::number(trialBuild);
    QString m_displayVersion = QStringLiteral("99.0.0");
    QByteArray m_file = "#!/bin/sh\necho updated\n";
    Fault m_fault = Fault::none;
    qint64 m_announcedLength = -1;
    QString m_link;
    int m_feedRequests = 0;
    int m_fileRequests = 0;
    QString m_lastQuery;
};
