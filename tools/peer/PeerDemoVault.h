#pragma once

// A small demo vault for a try-out: a few notes, passwords and one spreadsheet, written as a
// Safe writes its records. Each record's metadata (title, tags, site) is sealed with the Account
// Key and flagged "ak"; its body is sealed with a file key of its own, and the file key is boxed
// by the Safe user to itself in the record's file-key map. The stand-in keeps the bodies and
// file keys beside the list for the roles that release them.

#include "PeerCodec.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <map>

class PeerDemoVault {
public:
    struct Item {
        QString id;
        QString type;  // "note" or "password"
        QJsonObject meta;  // plain metadata before sealing
        QJsonObject body;  // plain body before sealing
        QByteArray fileKey;
        QByteArray dataEnc;  // the sealed body (nonce in front)
        QJsonObject record;  // the list record as the server lists it
    };

    // The demo items sealed for the Safe identity (user keys and Account Key).
    PeerDemoVault(const peer::BoxKeys& safeUser, const QByteArray& accountKey, qint64 nowSec);

    const std::map<QString, Item>& items() const { return m_items; }
    QJsonArray records() const;

    // nonce (24) + crypto_secretbox_easy: the sealed form of metadata and bodies.
    static QByteArray secretboxSeal(const QByteArray& plain, const QByteArray& key);

private:
    void add(const QString& id, const QString& type, QJsonObject meta, QJsonObject body, qint64 nowSec);

    const peer::BoxKeys& m_user;
    QByteArray m_accountKey;
    std::map<QString, Item> m_items;
};
