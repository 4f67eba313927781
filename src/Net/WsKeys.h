#pragma once

// What the WebSocket manager needs of the device keys beyond the request pipeline's
// NetDeviceKeys: a combined-form Ed25519 signature for the signed connection URL, and the
// Account Key steps of the catch-up after a permanent connection comes up. The default is
// CryptoMgr::shared(); tests install their own (nullptr restores the default).

#include <QByteArray>
#include <QString>

#include <optional>

class WsKeys {
public:
    virtual ~WsKeys() = default;
    // crypto_sign combined form (64-byte signature followed by the message) with the device's
    // signing key; nothing when the key is missing or signing fails.
    virtual std::optional<QByteArray> signCombined(const QByteArray& message) = 0;
    virtual bool hasAccountKey() const = 0;
    virtual QByteArray safeEncPk() const = 0;
    // The opened Account Key; the caller wipes its copy.
    virtual std::optional<QByteArray> openAccountKeyBox(const QByteArray& box, const QByteArray& senderPk) = 0;
    virtual bool storeAccountKey(const QByteArray& key) = 0;
    virtual void setAccountKey(const QByteArray& key) = 0;
    virtual std::optional<QString> decNameWithAK(const QByteArray& blob) = 0;

    static WsKeys& current();
    static void install(WsKeys* keys);
};
