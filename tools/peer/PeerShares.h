#pragma once

// Sharing between users of the stand-in: the public keys of other users, looked up by Safe ID
// ("POST /user_get_pk", plain MessagePack outside the sealed envelope), and the share actions of
// the paired device ("share_accept", "share_reject", "share_send"). Sent shares are kept as they
// arrived, sealed file key included, for a test to open with the recipient's secret key.
//
// Control (POST /_control):
//   {"cmd":"users_put","users":[{"safe_id","nick","enc_pk":"b64:..."}]}   users known by Safe ID
//   {"cmd":"shares_pending","ids":[...]}   incoming shares that "share_accept" accepts
//   {"cmd":"shares_state"} -> {"sent":[{"recipient_id","file_id","perm","share_data_filekey"}],
//                              "accepted":[ids],"rejected":[{"id","block"}],"lookups":[safe ids]}
//
// "share_send" to an unknown Safe ID answers {"_res":"err","code":"user_not_found"}; otherwise
// {"count": the number of files}. "/user_get_pk" for an unknown Safe ID answers
// {"_res":"err","code":"user_not_found"} with status 200.

#include "PeerCodec.h"
#include "PeerRole.h"

#include <QHash>
#include <QSet>

class PeerShares : public PeerRole {
public:
    std::optional<QJsonObject> answer(const QString& action, const QJsonObject& params, const QJsonArray& raw,
                                      const QString& deviceId) override;
    std::optional<PeerHttpReply> endpoint(const QString& path, const QByteArray& body) override;
    std::optional<QJsonObject> control(const QJsonObject& cmd) override;
    void reset() override;

private:
    struct User {
        QString nick;
        QString encPk;  // "b64:..."
    };
    QHash<QString, User> m_users;  // by Safe ID
    QSet<QString> m_pending;
    QJsonArray m_sent;
    QJsonArray m_accepted;
    QJsonArray m_rejected;
    QJsonArray m_lookups;
};
