#pragma once

// The phone's pairing role. With auto-approve, a client that opens the push channel under a
// temporary id is taken as waiting on its QR screen and is "scanned" at once: the stand-in
// answers with the push "app_auth_result" a scanning Safe sends (the Access Point id, the Safe
// user's nickname and public key, the capabilities, full access and the Account Key boxed to the
// client's key) and registers the client's keys under "app.<id>". Every client it pairs gets an
// id of its own and stays paired: several desktop clients share the one Safe.
//
// With a state file, the Safe's identity (its user keys, Account Key, Safe id), the server's
// own keys and the paired Access Points survive a restart of the stand-in, so a client that
// keeps its pairing can go on where it stopped.
//
// Control (POST /_control):
//   {"cmd":"pairing_scan","tmp":"tmp.1001"} -> {"device":"app.3"}   the Safe scans the QR code of
//        a client registered under that temporary id, as it does by itself with auto-approve

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class PeerServer;
class PeerWs;

class PeerPairing : public QObject, public PeerRole {
    Q_OBJECT
public:
    struct SafeIdentity {
        peer::BoxKeys user;   // the Safe user's X25519 pair
        QByteArray accountKey;  // 32 bytes
        qint64 safeId = 0;
        QString nickname;
    };
    // Server keys and Safe identity from `stateFile` when it holds them, else fresh ones.
    struct State {
        peer::BoxKeys serverBox;
        peer::SignKeys serverSign;
        SafeIdentity safe;
        qint64 nextAppId = 1;
        QJsonObject devices;  // token -> {"enc_pk", "sign_pk"} (base64)
    };
    static State loadOrCreate(const QString& stateFile);

    PeerPairing(State state, PeerServer& server, PeerWs& ws, bool autoApprove, QString stateFile,
                QObject* parent = nullptr);

    const SafeIdentity& safe() const { return m_state.safe; }
    // The "app_auth_result" body for a client whose encryption public key is `devicePk`.
    QJsonObject authResult(qint64 appId, const QByteArray& devicePk) const;
    // Scans the QR code of the waiting client `tmpToken` ("tmp.1001"): the Access Point token it
    // is paired under, or nothing when the client is unknown.
    std::optional<QString> approve(const QString& tmpToken);
    // Told the Access Point token ("app.7") of every client this role pairs.
    void setOnPaired(std::function<void(const QString& appToken)> fn) { m_onPaired = std::move(fn); }
    // The Access Point tokens of the kept state, in the order they were paired.
    QStringList pairedDevices() const;

    std::optional<QJsonObject> control(const QJsonObject& cmd) override;

private:
    void save() const;

    State m_state;
    PeerServer& m_server;
    PeerWs& m_ws;
    bool m_autoApprove;
    QString m_stateFile;
    std::function<void(const QString&)> m_onPaired;
};
