#pragma once

// The simulated Safe: the phone that holds the user's keys. It has its own X25519 key pair, the
// Account Key and one AppData file key per device, pairs with the desktop clients of its account
// (each its own device, with keys of its own), and answers each device's key-release requests
// ("file_req_enc_data" for items, "app_req_filekey" for the AppData file key) the way the user
// decides on the phone: approved, denied, or never answered, delivered as a push to the device
// that asked or left for that device's next request. What it releases is boxed to the asking
// device's key.
//
// Release modes: "auto" (approved at once, as if the user tapped Allow), "reply" (released in
// the first reply), "manual" (held until a control command decides), "silent" (never answered),
// "deny" (refused in the first reply). Held and answered requests are kept per device and item
// id (and "app" for the AppData file key); an answer left for polling is given to the next
// request of that device that asks for it.
//
// Control (POST /_control):
//   {"cmd":"safe_pair","device":"app.7"} -> {"safe_id","safe_enc_pk":b64,"account_key_box":b64}
//        the Account Key boxed to the device (24-byte nonce + box), as the pairing carries it; the
//        devices paired before stay paired
//   {"cmd":"safe_state"} -> {"safe_id","device","devices","safe_enc_pk","mode",
//        "pending":[{"device","kind","ids"}]}   "device": the one paired last, which control
//        commands address unless they name one
//   {"cmd":"safe_mode","mode":"auto"|"reply"|"manual"|"silent"|"deny","deliver"?:"push"|"poll",
//    "raw"?:bool}   raw: byte fields travel as raw blobs ("data_enc__", "data_filekey__")
//   {"cmd":"safe_release","decision":"approve"|"deny","kind"?:"file"|"app","ids"?:[...],
//    "device"?,"deliver"?:"push"|"poll"} -> {"resolved":n,"pushed":n}   decides held requests
//        (of every device unless one is named; all when no ids are given); a push that reaches
//        no open socket is left for polling
//   {"cmd":"safe_answer","decision":"approve"|"deny","kind"?,"ids"?,"device"?,"deliver"?} the same
//        for requests that were never held: an answer arriving after the device gave up

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QHash>
#include <QStringList>

class PeerSafe : public PeerRole {
public:
    // What the Safe knows of an item: its file key and its body.
    struct Item {
        QByteArray fileKey;
        QJsonObject body;
        QJsonValue ver;
        QJsonValue tsM;
    };
    using ItemLookup = std::function<std::optional<Item>(const QString& id)>;
    // A list row as one device receives it (its file-key box made for that device).
    using RowView = std::function<QJsonObject(const QJsonObject& row, const QString& deviceId)>;

    explicit PeerSafe(PeerHost host);

    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;
    QJsonObject saved() const override;
    void restore(const QJsonObject& state) override;

    // Takes over a Safe identity made elsewhere (the pairing role's, which the device was given
    // at pairing), so that one Safe pairs, writes the records and releases their keys.
    void adoptIdentity(const peer::BoxKeys& keys, const QByteArray& accountKey, const QString& safeId);
    // Pairs with a registered device (the pairing role calls this too); the devices paired
    // before stay paired.
    bool pair(const QString& deviceId);
    bool isPaired(const QString& deviceId) const { return !deviceId.isEmpty() && m_devices.contains(deviceId); }
    // The release mode now and after every reset ("--safe auto-approve" sets "auto").
    void setDefaultMode(const QString& mode) { m_mode = m_defaultMode = mode; }
    void setItemLookup(ItemLookup lookup) { m_items = std::move(lookup); }
    void setRowView(RowView view) { m_rowView = std::move(view); }

    const peer::BoxKeys& keys() const { return m_keys; }
    const QByteArray& accountKey() const { return m_accountKey; }
    // The key of one device's AppData record (made when first asked for).
    QByteArray appFileKey(const QString& deviceId);
    const QString& safeId() const { return m_safeId; }
    // The device paired last: the one control commands address unless they name another.
    QString device() const { return m_devices.isEmpty() ? QString() : m_devices.last(); }
    // Every paired device, in the order they paired.
    const QStringList& devices() const { return m_devices; }
    std::optional<QByteArray> deviceEncPk(const QString& deviceId) const;
    const PeerHost& host() const { return m_host; }

    // A push to every paired device but `except` (the device whose write it reports), rows under
    // "list" as each device receives them. Answers the number of sockets it reached.
    int pushToDevices(const QString& action, const QJsonObject& body, const QString& except = {}) const;
    // The rows of the served list as `deviceId` receives them (unchanged for a device this Safe
    // did not pair).
    QJsonArray rowsFor(const QJsonArray& rows, const QString& deviceId) const;

    // The packed file-key record of `fileKey` boxed from `sender` to `deviceId` (by default the
    // device paired last), naming the sender under "apEncPk" unless `nameSender` is false;
    // nothing without that device.
    std::optional<QByteArray> fileKeyRecord(const QByteArray& fileKey, const peer::BoxKeys& sender,
                                            bool nameSender = true, const QString& deviceId = {}) const;
    // The same for any device's public key.
    static QByteArray keyRecord(const QByteArray& fileKey, const QByteArray& devicePk, const peer::BoxKeys& sender,
                                bool nameSender = true);

private:
    struct Request {
        QString device;
        QString kind;  // "file" or "app"
        QStringList ids;
        bool hasFilekey = false;
    };
    struct Answer {
        QJsonObject body;
        QJsonArray raw;
    };
    Answer approved(const Request& r);
    static Answer denied(const Request& r);
    // Adds a byte field, inline or as an index into `raw`.
    void putBytes(QJsonObject& map, const QString& key, const QByteArray& bytes, QJsonArray& raw) const;
    // Answers held (or, with `unheld`, never held) requests; counts resolved and pushed.
    QJsonObject decide(const QJsonObject& cmd, bool unheld);
    std::optional<QJsonObject> takeReady(const Request& r);
    QJsonObject releaseReply(Request r);

    PeerHost m_host;
    peer::BoxKeys m_keys;
    QByteArray m_accountKey;
    QHash<QString, QByteArray> m_appFileKeys;  // by device
    QString m_safeId = QStringLiteral("safe-1");
    QStringList m_devices;
    QString m_defaultMode = QStringLiteral("manual");
    QString m_mode = m_defaultMode;
    QString m_deliver = QStringLiteral("push");
    bool m_raw = false;
    QList<Request> m_held;
    QHash<QString, Answer> m_ready;  // by device + "\n" + "file:<id>" or "app"
    ItemLookup m_items;
    RowView m_rowView;
};
