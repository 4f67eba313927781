#pragma once

// The simulated Safe: the phone that holds the user's keys. It has its own X25519 key pair and
// the Account Key, pairs with one device of the stand-in, boxes the Account Key and file keys to
// that device, and answers "app_req_account_key" for it.
//
// Control (POST /_control):
//   {"cmd":"safe_pair","device":"app.7"} -> {"safe_id","safe_enc_pk":b64,"account_key_box":b64}
//        the Account Key boxed to the device (24-byte nonce + box), as the pairing carries it
//   {"cmd":"safe_state"} -> {"safe_id","device","safe_enc_pk"}

#include "PeerCodec.h"
#include "PeerRole.h"

class PeerSafe : public PeerRole {
public:
    explicit PeerSafe(PeerHost host);

    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;

    const peer::BoxKeys& keys() const { return m_keys; }
    const QByteArray& accountKey() const { return m_accountKey; }
    const QString& safeId() const { return m_safeId; }
    const QString& device() const { return m_device; }
    std::optional<QByteArray> deviceEncPk() const;
    const PeerHost& host() const { return m_host; }

    // The packed file-key record of `fileKey` boxed from `sender` to the paired device, naming
    // the sender under "apEncPk" unless `nameSender` is false; nothing without a paired device.
    std::optional<QByteArray> fileKeyRecord(const QByteArray& fileKey, const peer::BoxKeys& sender,
                                            bool nameSender = true) const;

private:
    PeerHost m_host;
    peer::BoxKeys m_keys;
    QByteArray m_accountKey;
    QString m_safeId = QStringLiteral("safe-1");
    QString m_device;
};
