#pragma once

// The stand-in's release feed: on its own loopback port it serves an RSS feed announcing one
// release ("/appcast.xml") and the release's file ("/update.bin"), signed with an Ed25519 key of
// its own. Its faults are chosen per test: a signature over other bytes, a file longer than
// announced, a missing file. Uses only Qt and libsodium, so tests build it in directly.

#include <QByteArray>
#include <QString>

#include <memory>

class QHttpServer;

class PeerUpdateFeed {
public:
    enum class Fault { none, badSignature, longerThanAnnounced, missingFile };

    // A fresh signing key pair.
    PeerUpdateFeed();
    ~PeerUpdateFeed();

    // Answers the port, 0 when it cannot listen.
    quint16 listen(quint16 port = 0);
    QString feedUrl() const;
    QByteArray publicKey() const { return m_pk; }

    void setRelease(const QString& version, const QString& displayVersion, const QByteArray& file);
    void setFault(Fault fault) { m_fault = fault; }
    int feedRequests() const { return m_feedRequests; }
    QString lastFeedQuery() const { return m_lastQuery; }

    QByteArray feedXml() const;
    static QByteArray sign(const QByteArray& bytes, const QByteArray& secretKey);

private:
    std::unique_ptr<QHttpServer> m_server;
    quint16 m_port = 0;
    QByteArray m_pk;
    QByteArray m_sk;
    QString m_version = QStringLiteral("99.0.0");
    QString m_displayVersion = QStringLiteral("99.0.0");
    QByteArray m_file = "#!/bin/sh\necho updated\n";
    Fault m_fault = Fault::none;
    int m_feedRequests = 0;
    QString m_lastQuery;
};
