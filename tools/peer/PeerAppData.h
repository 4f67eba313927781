#pragma once

// The AppData record of the paired device: the unlock key, encrypted under the AppData file key
// that the Safe releases, with a version that every write must name ("app_get_data",
// "app_set_data"). A write naming another version is refused as a version conflict.
//
// Control (POST /_control):
//   {"cmd":"appdata_set","ver"?:n,"file_id"?:text,"unlock_key"?:b64 (stored encrypted, null: no key),
//    "data_encrypted"?: any JSON value sent as it is, "form"?:"inline"|"raw"|"raw_out_of_range",
//    "conflicts"?:n}   the next n writes meet a version conflict (another writer wins)
//   {"cmd":"appdata_state"} -> {"ver","file_id","writes","has_key","unlock_key":b64 (decrypted)}

#include "PeerCodec.h"
#include "PeerRole.h"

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
    PeerSafe& m_safe;
    qint64 m_ver = 0;
    QString m_fileId = QStringLiteral("appdata-1");
    QJsonValue m_dataEncrypted;  // as sent: "b64:..." or anything a test put there
    QString m_form = QStringLiteral("inline");
    int m_conflicts = 0;
    int m_writes = 0;
};
