#pragma once

// The AppData records: one per paired device, as each device keeps its own unlock key, encrypted
// under that device's AppData file key that the Safe releases to it, with a version that every
// write must name ("app_get_data", "app_set_data"). A write naming another version is refused as
// a version conflict.
//
// Control (POST /_control); "device" names the record's device, by default the one paired last:
//   {"cmd":"appdata_set","device"?,"ver"?:n,"file_id"?:text,"unlock_key"?:b64 (stored encrypted,
//    null: no key), "data_encrypted"?: any JSON value sent as it is,
//    "form"?:"inline"|"raw"|"raw_out_of_range", "conflicts"?:n}   the next n writes meet a
//        version conflict (another writer wins)
//   {"cmd":"appdata_state","device"?} -> {"ver","file_id","writes","has_key","unlock_key":b64 (decrypted)}

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QHash>

class PeerSafe;

class PeerAppData : public PeerRole {
public:
    explicit PeerAppData(PeerSafe& safe);

    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;
    QJsonObject saved() const override;
    void restore(const QJsonObject& state) override;

private:
    struct Record {
        qint64 ver = 0;
        QString fileId;
        QJsonValue dataEncrypted;  // as sent: "b64:..." or anything a test put there
        QString form = QStringLiteral("inline");
        int conflicts = 0;
        int writes = 0;
    };
    // The record of `deviceId`, made empty on first use.
    Record& recordOf(const QString& deviceId);
    QString addressed(const QJsonObject& cmd) const;

    PeerSafe& m_safe;
    QHash<QString, Record> m_records;  // by device
    int m_nextFile = 0;
};
