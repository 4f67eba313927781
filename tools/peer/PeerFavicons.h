#pragma once

// The icon service of the stand-in: GET /favicon?domain=<host> answers a small PNG for the hosts
// of the demo vault (a square in a colour of its own per host) and 404 for any other host. The
// query as received is kept, so tests can read what a client sent ({"cmd":"favicon_log"}).
// Redirect rules ({"cmd":"favicon_redirect","domain":..., "to":...}) make the answer for one host
// a 302 to another address, once.

#include "PeerRole.h"

#include <QHash>
#include <QUrl>

class PeerFavicons : public PeerRole {
public:
    std::optional<PeerHttpReply> get(const QUrl& url) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;

    // A PNG of one colour, `edge` pixels square.
    static QByteArray solidPng(int edge, quint32 rgb);

private:
    QStringList m_log;
    QHash<QString, QString> m_redirects;
};
